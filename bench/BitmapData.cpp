// BitmapData's pixel methods and bitmap caching, each beside its peer in the same run (the median of each
// side, timed in turn in the thread's processor time): copyPixels (plain, through an alpha bitmap, merging)
// and fillRect on 1024 x 1024 premultiplied pixels beside pixman compositing the same surfaces (SRC, SRC
// with an IN mask, OVER, a solid fill); threshold beside pixman's SRC copy of the area as a bandwidth scale;
// floodFill at 2880 x 2880 (one colour everywhere, and a serpentine of one-pixel walls) beside OpenCV's
// 4-connected cv::floodFill, each run checked to fill every reachable pixel; perlinNoise (512 x 512, 8
// octaves, 4 channels, fractal) alone; and 100 moving clips of 50 curved edges each, cached against
// uncached. Counters: megapixels a second or milliseconds of each side and the ratio ours / peer's.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "MovieBuilder.h"
#include "PeerTiming.h"
#include "ShapeTags.h"
#include "TagWriter.h"
#include "TimelineTags.h"
#include "bitmap/BitmapCacheView.h"
#include "bitmap/BitmapData.h"
#include "host/OffscreenBuffer.h"
#include "player/CorePlayer.h"
#include "player/DisplayObject.h"
#include "player/DisplayRoot.h"
#include "player/FrameRender.h"
#include "player/MovieStream.h"
#include "player/TagTable.h"

namespace tvx {
namespace {

constexpr int kSide = 1024;

struct Bitmap {
    BitmapData* b;
    explicit Bitmap(int w, int h, bool transparent = true, uint32_t fill = 0) : b(new BitmapData(nullptr, w, h, transparent, fill)) {}
    ~Bitmap() { b->Release(); }
    OffscreenBuffer* s() const { return b->surface; }
};

void FillPattern(const Bitmap& bitmap, uint32_t seed) {
    OffscreenBuffer* s = bitmap.s();
    for (int y = 0; y < s->height; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(s->Row(y));
        for (int x = 0; x < s->width; ++x) {
            seed = seed * 1103515245u + 12345u;
            const uint32_t a = (x / 64 + y / 64) & 1 ? 255 : (seed >> 24);
            const uint32_t c = seed >> 8;
            row[x] = a << 24 | (((c >> 16) & 255) * a / 255) << 16 | (((c >> 8) & 255) * a / 255) << 8 |
                     ((c & 255) * a / 255);
        }
    }
}

pixman_image_t* PixmanOf(OffscreenBuffer* s) {
    return pixman_image_create_bits(PIXMAN_a8r8g8b8, s->width, s->height, reinterpret_cast<uint32_t*>(s->Row(0)),
                                    s->rowStride);
}

double Mpx(double ms, double pixels) { return pixels / 1e6 / (ms / 1e3); }

void Report(benchmark::State& state, const std::vector<double>& m, double pixels) {
    state.counters["ours_mpx_s"] = Mpx(m[0], pixels);
    state.counters["peer_mpx_s"] = Mpx(m[1], pixels);
    state.counters["ratio"] = m[0] / m[1];
}

// 0 plain (SRC), 1 through an alpha bitmap (SRC with an IN mask), 2 merging (OVER).
void BM_CopyPixels(benchmark::State& state) {
    const int mode = int(state.range(0));
    Bitmap source(kSide, kSide), alpha(kSide, kSide), ours(kSide, kSide), theirs(kSide, kSide);
    FillPattern(source, 1), FillPattern(alpha, 2), FillPattern(ours, 3), FillPattern(theirs, 3);
    pixman_image_t* s = PixmanOf(source.s());
    pixman_image_t* m = PixmanOf(alpha.s());
    pixman_image_t* d = PixmanOf(theirs.s());
    const Rect whole{0, kSide, 0, kSide};
    const std::vector<double> t = MedianDrawTimes(
        state, {[&] {
                    ours.b->CopyPixels(source.s(), whole, Point{0, 0}, mode == 1 ? alpha.s() : nullptr, Point{0, 0},
                                       mode == 2);
                },
                [&] {
                    pixman_image_composite32(mode == 2 ? PIXMAN_OP_OVER : PIXMAN_OP_SRC, s, mode == 1 ? m : nullptr, d,
                                             0, 0, 0, 0, 0, 0, kSide, kSide);
                }});
    pixman_image_unref(s), pixman_image_unref(m), pixman_image_unref(d);
    Report(state, t, double(kSide) * kSide);
}
BENCHMARK(BM_CopyPixels)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(21);

void BM_FillRect(benchmark::State& state) {
    Bitmap ours(kSide, kSide), theirs(kSide, kSide);
    pixman_image_t* d = PixmanOf(theirs.s());
    const pixman_color_t red{0x8000, 0, 0, 0x8000};
    pixman_image_t* solid = pixman_image_create_solid_fill(&red);
    const Rect whole{0, kSide, 0, kSide};
    const std::vector<double> t = MedianDrawTimes(
        state, {[&] { ours.b->FillRect(whole, 0x80FF0000u); },
                [&] { pixman_image_composite32(PIXMAN_OP_SRC, solid, nullptr, d, 0, 0, 0, 0, 0, 0, kSide, kSide); }});
    pixman_image_unref(d), pixman_image_unref(solid);
    Report(state, t, double(kSide) * kSide);
}
BENCHMARK(BM_FillRect)->Unit(benchmark::kMillisecond)->Iterations(21);

void BM_Threshold(benchmark::State& state) {
    Bitmap source(kSide, kSide), ours(kSide, kSide), theirs(kSide, kSide);
    FillPattern(source, 4);
    pixman_image_t* s = PixmanOf(source.s());
    pixman_image_t* d = PixmanOf(theirs.s());
    const Rect whole{0, kSide, 0, kSide};
    const std::vector<double> t = MedianDrawTimes(
        state, {[&] {
                    source.b->Threshold(ours.s(), whole, Point{0, 0}, 0x80000000u, 0xFF00FF00u, 0xFF000000u,
                                        kThresholdGreaterEqual, true);
                },
                [&] { pixman_image_composite32(PIXMAN_OP_SRC, s, nullptr, d, 0, 0, 0, 0, 0, 0, kSide, kSide); }});
    pixman_image_unref(s), pixman_image_unref(d);
    Report(state, t, double(kSide) * kSide);
}
BENCHMARK(BM_Threshold)->Unit(benchmark::kMillisecond)->Iterations(21);

// 0: one colour everywhere; 1: a serpentine of one-pixel walls, every other column a wall open at one end.
void BM_FloodFill(benchmark::State& state) {
    cv::setNumThreads(1);
    constexpr int kBig = 2880;
    const bool serpentine = state.range(0) == 1;
    Bitmap ours(kBig, kBig, false, 0xFF000000u);
    cv::Mat theirs(kBig, kBig, CV_8UC1);
    uint32_t colour = 0xFF000001u;
    auto reset = [&] {
        for (int y = 0; y < kBig; ++y) {
            auto* row = reinterpret_cast<uint32_t*>(ours.s()->Row(y));
            auto* peer = theirs.ptr<uint8_t>(y);
            for (int x = 0; x < kBig; ++x) {
                const bool wall = serpentine && (x & 1) && (((x >> 1) & 1) ? y != 0 : y != kBig - 1);
                row[x] = wall ? 0xFFFFFFFFu : 0xFF000000u;
                peer[x] = wall ? 255 : 0;
            }
        }
    };
    reset();
    int64_t expected = 0;
    for (int y = 0; y < kBig; ++y)
        for (int x = 0; x < kBig; ++x) expected += reinterpret_cast<uint32_t*>(ours.s()->Row(y))[x] == 0xFF000000u;
    // Each run fills with a new colour, so that every run fills the whole reachable area again.
    const std::vector<double> t = MedianDrawTimes(
        state, {[&] {
                    ++colour;
                    Rect changed;
                    BitmapData::FloodFill(ours.s(), 0, 0, colour, &changed);
                },
                [&] {
                    const cv::Scalar c(double(1 + (colour & 127)));
                    cv::floodFill(theirs, cv::Point(0, 0), c, nullptr, cv::Scalar(), cv::Scalar(), 4);
                }});
    int64_t filled = 0;
    for (int y = 0; y < kBig; ++y)
        for (int x = 0; x < kBig; ++x) filled += reinterpret_cast<uint32_t*>(ours.s()->Row(y))[x] == colour;
    if (filled != expected) state.SkipWithError("the fill missed reachable pixels");
    Report(state, t, double(expected));
}
BENCHMARK(BM_FloodFill)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(7);

void BM_PerlinNoise(benchmark::State& state) {
    Bitmap b(512, 512);
    double offsets[8] = {};
    for (auto _ : state) b.b->PerlinNoise(64, 64, 8, 7, false, true, 15, false, offsets, offsets);
}
BENCHMARK(BM_PerlinNoise)->Unit(benchmark::kMillisecond)->Iterations(5);

// 100 clips of one shape of 50 curved edges (a star of curves), placed in a 10 x 10 grid.
std::vector<uint8_t> ClipsMovie(bool cached) {
    using namespace builder;
    MovieBuilder movie;
    movie.SetVersion(8);
    movie.SetStageSize(640, 480).SetFrameRate(0x1800);
    movie.AddTag(kTagBackgroundColor, TagWriter().Rgb(255, 255, 255));
    ShapeDesc star;
    star.styles.fills = {FillStyleDesc::Solid({30, 120, 200})};
    ShapeRecord start = ShapeRecord::Move(400, 0);
    start.fill0 = 1;
    star.records = {start};
    constexpr double kPi = 3.14159265358979;
    int32_t px = 400, py = 0;
    for (int i = 1; i <= 50; ++i) {
        const double a = 2 * kPi * i / 50, c = 2 * kPi * (i - 0.5) / 50;
        const int32_t x = int32_t(400 * std::cos(a)), y = int32_t(400 * std::sin(a));
        const int32_t cx = int32_t((i & 1 ? 600 : 250) * std::cos(c)), cy = int32_t((i & 1 ? 600 : 250) * std::sin(c));
        star.records.push_back(ShapeRecord::Curve(cx - px, cy - py, x - cx, y - cy));
        px = x, py = y;
    }
    movie.AddTag(32, ShapeBody(32, 1, {-600, 600, -600, 600}, star));
    MovieBuilder sprite;
    PlaceDesc inner;
    inner.depth = 1, inner.character = 1;
    AddPlace(sprite, inner);
    sprite.ShowFrame();
    AddSprite(movie, 2, sprite);
    for (int i = 0; i < 100; ++i) {
        PlaceDesc place;
        place.depth = uint16_t(i + 1), place.character = 2;
        place.matrix = MatrixDesc::Translate(800 + (i % 10) * 1200, 800 + (i / 10) * 900);
        if (cached) place.cacheAsBitmap = 1;
        AddPlace(movie, place, true);
    }
    movie.ShowFrame();
    return movie.Build();
}

struct MovingClips {
    CorePlayer player;
    OffscreenBuffer target{nullptr, 640, 480, SurfaceFormat::Rgb32, nullptr, 4};
    int32_t step = 0;
    explicit MovingClips(bool cached) {
        const std::vector<uint8_t> bytes = ClipsMovie(cached);
        player.rootLevel->PushData(bytes.data(), int32_t(bytes.size()));
        player.rootLevel->Finish();
        RenderMovieFrame(&player, 0, &target, 4);
    }
    // Every clip moves 3 pixels, back and forth.
    void Frame() {
        const int32_t dx = (step++ / 10) & 1 ? -60 : 60;
        for (DisplayObject* c = player.rootLevel->owner->firstChild; c; c = c->nextSibling) {
            c->matrix.tx += dx;
            c->Invalidate();
        }
        player.display->DrawInvalidRects();
        player.display->ClearScreenRects();
    }
};

void BM_MovingClips(benchmark::State& state) {
    MovingClips cached(true), plain(false);
    const std::vector<double> t = MedianDrawTimes(state, {[&] { cached.Frame(); }, [&] { plain.Frame(); }});
    state.counters["cached_ms"] = t[0];
    state.counters["uncached_ms"] = t[1];
    state.counters["ratio"] = t[0] / t[1];
}
BENCHMARK(BM_MovingClips)->Unit(benchmark::kMillisecond)->Iterations(41);

}  // namespace
}  // namespace tvx

BENCHMARK_MAIN();
