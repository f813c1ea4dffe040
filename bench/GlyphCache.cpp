// The advanced text path beside FreeType on DejaVu Sans: distance fields built per glyph at levels 3, 4
// and 7 (peer: FreeType loading and rendering the glyph at 12 and 48 pixels), glyph images rendered from
// cached fields at 12, 24 and 48 pixels (peer: FreeType rendering the same outline at that size), and a
// 100-glyph static text drawn with warm caches (peer: FreeType rendering its 100 glyphs). Counters give
// the bytes of fields and images and the tables' totals after a 1,000-glyph page against their budgets.
// Times are the thread's processor time, medians over the iterations; ratio = ours / FreeType's.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "DejaVuFont.h"
#include "PeerTiming.h"
#include "core/MemoryHeap.h"
#include "host/OffscreenBuffer.h"
#include "host/PlatformContext.h"
#include "player/CorePlayer.h"
#include "player/DisplayObject.h"
#include "player/FrameRender.h"
#include "player/MovieStream.h"
#include "player/TagTable.h"
#include "render/GlyphRunFill.h"
#include "text/GlyphCache.h"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace tvx {
namespace {

// These 52 letters are the work of one timed run in the field and image benchmarks, which divide
// by their number to get figures per glyph.
const std::string kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// Built on the first call and shared from then on, with one FT_Face. A pixel size set on that face
// stays until the next setting, so the FreeType peers set theirs in each run.
testing::DejaVu& Font() {
    static testing::DejaVu font;
    return font;
}

// A letter's outline as the glyph cache reads one: 1024 to the em, y up.
GlyphOutline* OutlineOf(uint32_t code) {
    const FT_Outline* o = Font().Load(code);
    // The number of segments is known after the walk alone, and add appends without comparing it
    // with the capacity, so this size must cover all the calls the walk makes.
    GlyphOutline* out = GlyphOutline::Create(o->n_points * 2 + o->n_contours + 2);
    out->code = code;
    // The box starts inside out, so the first segment sets all four sides.
    out->xmin = out->ymin = 1e30f, out->xmax = out->ymax = -1e30f;
    auto add = [out](int32_t kind, std::pair<int32_t, int32_t> p, std::pair<int32_t, int32_t> c) {
        // The font has 2048 units to the em, so halving gives 1024: 1434 becomes 717. Kind 0
        // starts a contour, 1 is a line and 2 a curve with its control point in cx, cy; the first
        // two repeat the end point there.
        OutlineSegment s{kind, p.first * 0.5f, p.second * 0.5f, c.first * 0.5f, c.second * 0.5f};
        out->segments[out->segmentCount++] = s;
        // A curve's control point counts towards the box. The curve stays within the hull of its
        // points, so the box holds it but can be too large: ends at 100 with a control at 140
        // reach just 120.
        out->xmin = std::fmin(out->xmin, std::fmin(s.x, kind == 2 ? s.cx : s.x));
        out->xmax = std::fmax(out->xmax, std::fmax(s.x, kind == 2 ? s.cx : s.x));
        out->ymin = std::fmin(out->ymin, std::fmin(s.y, kind == 2 ? s.cy : s.y));
        out->ymax = std::fmax(out->ymax, std::fmax(s.y, kind == 2 ? s.cy : s.y));
    };
    // The walk hands a curve's control point over before its end point, while add takes the end
    // point first.
    testing::WalkOutline(
        o, [&](auto p) { add(0, p, p), ++out->contourCount; }, [&](auto p) { add(1, p, p); },
        [&](auto c, auto p) { add(2, p, c); });
    return out;
}

// Builds the outlines on the first call and returns the same vector afterwards. The benchmarks
// share the pointers, so a caller must not free them.
const std::vector<GlyphOutline*>& Outlines() {
    static std::vector<GlyphOutline*> outlines = [] {
        std::vector<GlyphOutline*> v;
        for (unsigned char c : kLetters) v.push_back(OutlineOf(c));
        return v;
    }();
    return outlines;
}

// FreeType loading and rendering every letter at a pixel size.
void FreeTypeLoadAndRender(int px) {
    FT_Face face = Font().face;
    FT_Set_Pixel_Sizes(face, 0, FT_UInt(px));
    // Each load replaces the bitmap in the face's glyph slot, so there is nothing to free between
    // letters.
    for (unsigned char c : kLetters) FT_Load_Char(face, c, FT_LOAD_RENDER | FT_LOAD_NO_HINTING);
}

void BM_FieldBuild(benchmark::State& state) {
    const int level = int(state.range(0));
    FieldBuildSettings settings;
    settings.level = level;
    double bytes = 0;
    const std::vector<double> ms = MedianDrawTimes(state, {
        [&] {
            // Reset in each run, so that the total after the timing is that of one run and not of
            // all of them.
            bytes = 0;
            for (GlyphOutline* o : Outlines()) {
                uint8_t* field = DistanceFieldRenderer::BuildField(0, o, settings);
                // The size is read from the field itself, so this comes before the free. Building,
                // measuring and freeing are all within the timed part.
                bytes += DistanceFieldRenderer::FieldSize(0, field);
                DistanceFieldRenderer::FreeIfNotNull(0, field);
            }
        },
        [] { FreeTypeLoadAndRender(12); },
        [] { FreeTypeLoadAndRender(48); },
    });
    const double n = double(kLetters.size());
    state.counters["us_per_glyph"] = ms[0] * 1e3 / n;
    state.counters["freetype12_us"] = ms[1] * 1e3 / n;
    state.counters["freetype48_us"] = ms[2] * 1e3 / n;
    state.counters["ratio_to_freetype12"] = ms[0] / ms[1];
    state.counters["ratio_to_freetype48"] = ms[0] / ms[2];
    state.counters["bytes_per_field"] = bytes / n;
}
BENCHMARK(BM_FieldBuild)->Arg(3)->Arg(4)->Arg(7)->Iterations(20)->Unit(benchmark::kMicrosecond);

// Every letter's outline scaled to px and placed at a quarter-pixel origin, in FreeType's 26.6 units,
// with a bitmap to render it into.
struct ScaledLetters {
    std::vector<FT_Outline> outlines;
    std::vector<unsigned char> buffer;
    int side;
    // Twice the pixel size plus a margin: 12 gives a bitmap 28 pixels a side, 48 gives 100.
    explicit ScaledLetters(int px) : side(px * 2 + 4) {
        buffer.resize(size_t(side) * side);
        for (unsigned char c : kLetters) {
            const FT_Outline* source = Font().Load(c);
            FT_Outline o;
            // The letter gets point arrays of its own, because the next Load can replace the
            // outline that source points to. FT_Outline_Copy needs equal counts on both sides.
            FT_Outline_New(Font().library, source->n_points, source->n_contours, &o);
            FT_Outline_Copy(source, &o);
            for (int i = 0; i < o.n_points; ++i) {
                // At 12 pixels, x = 1024 becomes 2.25 + 6 = 8.25 pixels, stored as 528. The
                // baseline lies 0.4 of the size above the bottom, which leaves room for
                // descenders.
                o.points[i].x = FT_Pos(std::lround((2.25 + source->points[i].x * px / 2048.0) * 64));
                o.points[i].y = FT_Pos(std::lround((px * 0.4 + source->points[i].y * px / 2048.0) * 64));
            }
            // Copies the struct but not its arrays, which the destructor frees. A ScaledLetters
            // must therefore not be copied, or both copies would free the same points.
            outlines.push_back(o);
        }
    }
    ~ScaledLetters() {
        for (FT_Outline& o : outlines) FT_Outline_Done(Font().library, &o);
    }
    void Render() {
        for (FT_Outline& o : outlines) {
            // The letters share one bitmap, so the previous one is wiped first; the wipe counts in
            // FreeType's time.
            std::memset(buffer.data(), 0, buffer.size());
            testing::RenderOutline(Font().library, &o, buffer.data(), side, side);
        }
    }
};

void BM_ImageRender(benchmark::State& state) {
    const int px = int(state.range(0));
    FieldBuildSettings settings;
    // Sizes 12 and 24 use level 4 and size 48 uses level 7.
    settings.level = px >= 28 ? 7 : 4;
    std::vector<uint8_t*> fields;
    // Built before the timing starts, so the runs measure layout and rendering without the
    // building of fields.
    for (GlyphOutline* o : Outlines()) fields.push_back(DistanceFieldRenderer::BuildField(0, o, settings));
    ScaledLetters peer(px);
    GlyphRenderParams p;
    p.size = float(px);
    p.x = 10.25f, p.y = 20.0f;
    p.gridFit = 0;
    double bytes = 0;
    // Takes the renderer as a parameter, so both walks are timed with the same layout, allocation
    // and release around them.
    auto renderAll = [&](void (*render)(uint32_t, const uint8_t*, const GlyphLayout&, GlyphImage*)) {
        bytes = 0;
        for (uint8_t* field : fields) {
            GlyphLayout layout;
            // The layout gives the image its width and height and then guides the render, so it
            // comes first.
            DistanceFieldRenderer::Layout(0, field, p, &layout);
            GlyphImage* image = GlyphImage::Create(0, uint16_t(layout.width), uint16_t(layout.height), 11);
            render(0, field, layout, image);
            bytes += double(image->BlockSize());
            // The image is not kept: a reference is taken and dropped before the next field, after
            // its size has been read.
            image->AddRef(), image->Release();
        }
    };
    // The leaf walk the cache uses, the plain per-pixel walk that defines its bytes, and FreeType.
    const std::vector<double> ms = MedianDrawTimes(state, {
        [&] { renderAll(DistanceFieldRenderer::RenderImage); },
        [&] { peer.Render(); },
        [&] { renderAll(DistanceFieldRenderer::RenderImagePlain); },
    });
    for (uint8_t* field : fields) DistanceFieldRenderer::FreeIfNotNull(0, field);
    const double n = double(kLetters.size());
    state.counters["us_per_glyph"] = ms[0] * 1e3 / n;
    state.counters["freetype_us"] = ms[1] * 1e3 / n;
    state.counters["ratio_to_freetype"] = ms[0] / ms[1];
    state.counters["plain_walk_ratio_to_freetype"] = ms[2] / ms[1];
    state.counters["bytes_per_image"] = bytes / n;
}
BENCHMARK(BM_ImageRender)->Arg(12)->Arg(24)->Arg(48)->Iterations(50)->Unit(benchmark::kMicrosecond);

// A version-8 movie whose static text draws the lines on the advanced path.
std::vector<uint8_t> TextMovie(const std::vector<std::pair<std::string, int>>& lines, int width, int height) {
    builder::MovieBuilder movie;
    movie.SetVersion(8);
    movie.SetStageSize(width, height);
    std::string all;
    for (const auto& l : lines) all += l.first;
    // Filled while the font is built from all the lines' letters, and read below to turn each
    // character into its glyph index. The font tag must therefore be made before the text records.
    std::map<uint32_t, uint16_t> index;
    movie.AddTag(kTagFont3, builder::FontBody(testing::DejaVuFont3(Font(), 1, all, &index)));
    builder::StaticTextDesc text;
    text.id = 2;
    // Bounds are in twips, 20 to the pixel: a width of 1400 gives 28000.
    text.bounds = {0, width * 20, 0, height * 20};
    int baseline = 0;
    for (const auto& [string, twips] : lines) {
        builder::StaticTextRecord r;
        r.font = 1;
        r.height = uint16_t(twips);
        r.color = builder::Rgba{0, 0, 0, 255};
        r.x = 40;
        // Each line moves down by 1.25 times its height: 240 twips give 300, or 15 pixels.
        baseline += twips * 5 / 4;
        r.y = int16_t(baseline);
        // The advance is scaled from 2048 units to the line's height and rounded per glyph: 1024
        // units at 240 twips are 120, or 6 pixels.
        for (unsigned char c : string)
            r.glyphs.push_back({index[c], int32_t(std::lround(Font().Advance(c) * twips / 2048.0))});
        text.records.push_back(r);
    }
    movie.AddTag(kTagStaticText, builder::StaticTextBody(text));
    movie.AddTag(kTagTextRenderSettings, builder::TagWriter().U16(2).U8(0x48).U32(0).U32(0).Data());
    builder::AddPlace(movie, {.depth = 1, .character = 2});
    movie.ShowFrame();
    return movie.Build();
}

// Steps through the alphabet by 7, which shares no factor with 52, so all the letters come up
// before one repeats. From 0 it begins A, H, O, V, c.
std::string Letters(size_t n, size_t from = 0) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += kLetters[(from + i * 7) % kLetters.size()];
    return s;
}

void BM_WarmDraw100Glyphs(benchmark::State& state) {
    CorePlayer player;
    // Drops the glyph cache the host may already hold, so the benchmark fills its own.
    GlyphCache::DestroyForHost(player.Host());
    const std::string text = Letters(100);
    const std::vector<uint8_t> bytes = TextMovie({{text, 240}}, 1400, 40);
    player.rootLevel->PushData(bytes.data(), int32_t(bytes.size()));
    player.rootLevel->Finish();
    OffscreenBuffer target{nullptr, 1400, 40, SurfaceFormat::Rgb32, nullptr, 0};
    // This draw is not timed; it fills the caches that the timed frames then find warm.
    RenderMovieFrame(&player, -1, &target, 4);
    DisplayObject* instance = player.rootLevel->owner->firstChild;
    FT_Face face = Font().face;
    const std::vector<double> ms = MedianDrawTimes(state, {
        [&] {
            // The text's glyphs are queued again and found in the caches; the frame is drawn.
            instance->ReleaseRenderCache();
            RenderMovieFrame(&player, -1, &target, 4);
        },
        [&] {
            // 12 pixels match the text's 240 twips.
            FT_Set_Pixel_Sizes(face, 0, 12);
            for (unsigned char c : text) FT_Load_Char(face, c, FT_LOAD_RENDER | FT_LOAD_NO_HINTING);
        },
    });
    state.counters["us"] = ms[0] * 1e3;
    state.counters["freetype_us"] = ms[1] * 1e3;
    state.counters["ratio_to_freetype"] = ms[0] / ms[1];
    GlyphCache::DestroyForHost(player.Host());
}
BENCHMARK(BM_WarmDraw100Glyphs)->Iterations(200)->Unit(benchmark::kMicrosecond);

// A page of 1,000 glyphs at sizes from 10 to 19 pixels: what the caches hold afterwards.
void BM_CacheAfterAPage(benchmark::State& state) {
    for (auto _ : state) {
        CorePlayer player;
        GlyphCache::DestroyForHost(player.Host());
        std::vector<std::pair<std::string, int>> lines;
        // Heights run from 200 to 380 twips, or 10 to 19 pixels. Each line of 100 holds all 52
        // letters, so the page has 520 different pairs of letter and size. The baselines add up to
        // 3625 twips, about 181 pixels, well inside the 400 of the stage.
        for (int i = 0; i < 10; ++i) lines.push_back({Letters(100, size_t(i) * 5), 200 + 20 * i});
        const std::vector<uint8_t> bytes = TextMovie(lines, 1800, 400);
        player.rootLevel->PushData(bytes.data(), int32_t(bytes.size()));
        player.rootLevel->Finish();
        OffscreenBuffer target{nullptr, 1800, 400, SurfaceFormat::Rgb32, nullptr, 0};
        RenderMovieFrame(&player, -1, &target, 4);
        // Read after the frame is drawn and before DestroyForHost, which ends the cache's life.
        GlyphCache* cache = player.Host()->glyphCache;
        state.counters["field_table_bytes"] = double(cache->fieldTable->used);
        state.counters["field_budget"] = double(cache->fieldBudget);
        state.counters["image_table_bytes"] = double(cache->imageTable->used);
        state.counters["image_budget"] = double(cache->imageBudget);
        state.counters["fields"] = double(cache->fieldTable->entries);
        state.counters["images"] = double(cache->imageTable->entries);
        GlyphCache::DestroyForHost(player.Host());
    }
}
// One iteration is enough, since the counters report sizes and not times.
BENCHMARK(BM_CacheAfterAPage)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tvx

BENCHMARK_MAIN();
