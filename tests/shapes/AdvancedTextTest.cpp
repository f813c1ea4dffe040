// Text on the advanced anti-aliasing path: DejaVu Sans outlines read through FreeType become a font of
// the third font tag in a version-8 movie with a static text and a field; a movie script sets the font's
// tuning table (cutoffs of half a pixel each way), and every glyph image drawn is compared with FreeType
// rendering the same outline at the same size and sub-pixel origin. Then the glyph cache's counters as
// text is drawn again, moved and resized.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "../globals/ClipFixture.h"
#include "support/DejaVuFont.h"
#include "ShapeTags.h"
#include "TimelineTags.h"
#include "host/OffscreenBuffer.h"
#include "host/PlatformContext.h"
#include "player/FrameRender.h"
#include "render/EdgeBuilder.h"
#include "render/FillRecord.h"
#include "render/GlyphRunFill.h"
#include "render/ScanlineRenderer.h"
#include "render/ShapeBuilder.h"
#include "script/NativeCall.h"
#include "text/GlyphCache.h"
#include "text/TextRenderSettings.h"
#include "text/TextFieldEngine.h"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace tvx {
namespace {

constexpr int kW = 480, kH = 200;
constexpr uint16_t kFontId = 1, kTextId = 2, kFieldId = 3, kClipId = 4;
const char kText[] = "Hello, world";

using testing::DejaVu;

struct AdvancedMovie {
    std::vector<int> sizes = {240, 320, 480, 960};  // twips, one line each
    uint8_t settings = 0x40;                    // advanced, grid fit none
    bool field = true;
    bool inCachedClip = false;  // the static text inside a clip drawn through a bitmap cache
};

std::vector<uint8_t> BuildMovie(DejaVu& ft, const AdvancedMovie& wanted) {
    builder::MovieBuilder movie;
    movie.SetVersion(8);
    movie.SetStageSize(kW, kH);
    std::map<uint32_t, uint16_t> index;
    const builder::FontDesc font = testing::DejaVuFont3(ft, kFontId, kText, &index);
    movie.AddTag(kTagFont3, builder::FontBody(font));
    builder::StaticTextDesc text;
    text.id = kTextId;
    text.bounds = {0, kW * 20, 0, kH * 20};
    int baseline = 20;
    for (int twips : wanted.sizes) {
        const double px = twips / 20.0;
        builder::StaticTextRecord r;
        r.font = kFontId;
        r.height = uint16_t(twips);
        r.color = builder::Rgba{0, 0, 0, 255};
        r.x = int16_t(200);
        baseline += int(px * 5 / 4);
        r.y = int16_t(baseline * 20);
        for (const char* p = kText; *p; ++p) {
            const uint32_t code = uint8_t(*p);
            // Advances in whole twips, as an authoring tool writes them.
            r.glyphs.push_back({index[code], int32_t(std::lround(ft.Advance(code) * twips / 2048.0))});
        }
        text.records.push_back(r);
    }
    movie.AddTag(kTagStaticText, builder::StaticTextBody(text));
    movie.AddTag(kTagTextRenderSettings, builder::TagWriter().U16(kTextId).U8(wanted.settings).U32(0).U32(0).Data());
    if (wanted.inCachedClip) {
        builder::MovieBuilder clip;
        builder::AddPlace(clip, {.depth = 1, .character = kTextId});
        clip.ShowFrame();
        builder::AddSprite(movie, kClipId, clip);
        builder::PlaceDesc place{.depth = 1, .character = kClipId};
        place.cacheAsBitmap = 1;
        builder::AddPlace(movie, place, true);
    } else {
        builder::AddPlace(movie, {.depth = 1, .character = kTextId});
    }
    if (wanted.field) {
        builder::EditTextFields f;
        f.id = kFieldId;
        f.bounds = {0, 6000, 0, 800};
        f.flags = 0x0001 | 0x0008 | 0x0080 | 0x0100;  // font, read-only, text, embedded outlines
        f.fontId = kFontId;
        f.height = 480;
        f.text = kText;
        movie.AddTag(kTagEditText, builder::EditTextBody(f));
        movie.AddTag(kTagTextRenderSettings, builder::TagWriter().U16(kFieldId).U8(wanted.settings).U32(0).U32(0).Data());
        builder::AddPlace(movie, {.depth = 2, .character = kFieldId, .matrix = builder::MatrixDesc::Translate(4800, 2400),
                                  .name = "f"});
    }
    movie.ShowFrame();
    return movie.Build();
}

class AdvancedTextTest : public ClipFixture {
public:
    DejaVu ft;
    OffscreenBuffer target{nullptr, kW, kH, SurfaceFormat::Argb32, nullptr, 0};

    void SetUp() override {
        ASSERT_NE(ft.face, nullptr) << testing::kDejaVuSansPath;
        // The cache belongs to the process's host record: each test starts without one.
        GlyphCache::DestroyForHost(player.Host());
    }
    void TearDown() override {
        GlyphCache::DestroyForHost(player.Host());
        ClipFixture::TearDown();
    }
    void LoadMovie(const AdvancedMovie& wanted, bool ownTable = true) {
        stage.Load(BuildMovie(ft, wanted));
        BootContext(stage.level.GetSecurityContext());
        player.movieStarted = true;
        if (!ownTable) return;
        // Cutoffs of half a pixel each way at every size: coverage then follows the pixel's distance.
        Words("'fontSize' 6 'insideCutoff' 0.5 'outsideCutoff' -0.5 3 makeObject "
              "'fontSize' 200 'insideCutoff' 0.5 'outsideCutoff' -0.5 3 makeObject 2 makeArray "
              "'dark' 'normal' 'DejaVu~Sans' 4 $tavro .text .TextRenderer 'setAdvancedAntialiasingTable' call pop");
    }
    void Draw() {
        for (int y = 0; y < kH; ++y) std::memset(target.Row(y), 0xFF, 4 * kW);
        ASSERT_TRUE(RenderMovieFrame(&player, -1, &target, 4));
    }
    GlyphCache* Cache() { return player.Host()->glyphCache; }
    static GlyphRunState* RunOf(FillRecord* list) {
        for (FillRecord* f = list; f; f = f->next)
            if (f->kind == kFillGlyph || f->kind == kFillGlyphTransform) return GlyphRunOf(f);
        return nullptr;
    }
    GlyphRunState* TextRun() {
        DisplayObject* text = stage.ChildAt(1);
        return text ? RunOf(text->cachedFills) : nullptr;
    }
    GlyphRunState* FieldRun() {
        DisplayObject* field = stage.ChildAt(2);
        return field && field->props->textField ? RunOf(field->props->textField->glyphFills[1]) : nullptr;
    }
};

struct GlyphComparison {
    double mean = 0;
    int worst = 0;
    int boxError = 0;  // largest distance between the two ink boxes' edges, pixels
};

// The entry's image against FreeType rendering the same outline at the entry's size and origin, over
// the image's rectangle grown by two pixels.
GlyphComparison Compare(DejaVu& ft, const GlyphEntry& e) {
    GlyphComparison out;
    const int left = e.left - 2, top = e.top - 2, w = e.right - e.left + 4, h = e.bottom - e.top + 4;
    std::vector<uint8_t> theirs(size_t(w) * h, 0);
    const FT_Outline* source = ft.Load(e.code);
    FT_Outline outline;
    FT_Outline_New(ft.library, source->n_points, source->n_contours, &outline);
    FT_Outline_Copy(source, &outline);
    const double scale = (e.size / 4.0) / 2048.0;
    // Bitmap coordinates: x from the box's left, y up from the box's bottom.
    const double ox = e.x - left, oy = e.y + (top + h);
    for (int i = 0; i < outline.n_points; ++i) {
        outline.points[i].x = FT_Pos(std::lround((ox + source->points[i].x * scale) * 64));
        outline.points[i].y = FT_Pos(std::lround((oy + source->points[i].y * scale) * 64));
    }
    testing::RenderOutline(ft.library, &outline, theirs.data(), w, h);
    FT_Outline_Done(ft.library, &outline);
    const int iw = e.image->width, ih = e.image->height;
    auto ours = [&](int col, int row) -> int {
        const int c = col - 2, r = row - 2;  // image coordinates, rows from the top
        if (c < 0 || r < 0 || c >= iw || r >= ih) return 0;
        return e.image->pixels[size_t(ih - 1 - r) * iw + c];
    };
    int64_t total = 0, counted = 0;
    int box[2][4] = {{w, 0, h, 0}, {w, 0, h, 0}};  // xmin, xmax, ymin, ymax of ink
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            const int a = ours(c, r), b = theirs[size_t(r) * w + c];
            if (a || b) total += std::abs(a - b), ++counted;
            out.worst = std::max(out.worst, std::abs(a - b));
            for (int k = 0; k < 2; ++k)
                if ((k ? b : a) >= 128) {
                    box[k][0] = std::min(box[k][0], c), box[k][1] = std::max(box[k][1], c);
                    box[k][2] = std::min(box[k][2], r), box[k][3] = std::max(box[k][3], r);
                }
        }
    out.mean = counted ? double(total) / double(counted) : 0;
    for (int k = 0; k < 4; ++k) out.boxError = std::max(out.boxError, std::abs(box[0][k] - box[1][k]));
    return out;
}

TEST_F(AdvancedTextTest, GlyphsMatchFreeTypeRenderingTheSameOutlines) {
    LoadMovie({});
    Draw();
    for (GlyphRunState* run : {TextRun(), FieldRun()}) {
        ASSERT_NE(run, nullptr);
        std::map<int, std::pair<double, int>> bySize;  // summed means and glyphs per size
        for (int32_t i = 0; i < run->glyphCount; ++i) {
            const GlyphEntry& e = run->glyphs[i];
            if (e.code == ' ') continue;
            ASSERT_NE(e.image, nullptr) << char(e.code) << " at " << e.size / 4.0;
            const GlyphComparison c = Compare(ft, e);
            SCOPED_TRACE(std::string(1, char(e.code)) + " at " + std::to_string(e.size / 4.0) + " px");
            // A glyph's own mean is looser: small glyphs are mostly edge, where a distance ramp and an
            // area differ most (a comma at 12 pixels is about 2 by 4 pixels).
            EXPECT_LE(c.mean, 24.0);
            EXPECT_LE(c.worst, 128);
            EXPECT_LE(c.boxError, 1);
            bySize[e.size].first += c.mean;
            ++bySize[e.size].second;
        }
        EXPECT_EQ(bySize.size(), run == FieldRun() ? 1u : 4u);
        for (const auto& [size, sum] : bySize) {
            EXPECT_EQ(sum.second, 11) << size / 4.0;  // every glyph of the text but the blank
            EXPECT_LE(sum.first / sum.second, 16.0) << size / 4.0;
        }
    }
    // The field's glyphs land on the stage: its "H" darkens pixels where its image has ink.
    GlyphRunState* field = FieldRun();
    const GlyphEntry& h = field->glyphs[0];
    int dark = 0;
    for (int y = h.top; y < h.bottom; ++y)
        for (int x = h.left; x < h.right; ++x) {
            uint32_t v;
            std::memcpy(&v, target.Row(y) + 4 * x, 4);
            const uint8_t coverage = h.image->pixels[size_t(h.bottom - 1 - y) * h.image->width + (x - h.left)];
            if (coverage == 255) {
                // The layer's blend of black at full coverage leaves 1 of 255 (its shifts floor).
                EXPECT_LE(v & 0xffffff, 0x010101u) << x << "," << y;
                ++dark;
            }
        }
    EXPECT_GT(dark, 20);
}

// Static texts at depths 1, 2, ... each with its own settings tag (or none), and a font per name.
struct SettingsMovie {
    int version = 8;
    std::vector<std::optional<uint8_t>> texts;
    struct Font {
        std::string name;
        uint8_t flags = 0;
        std::optional<uint8_t> zonesHint;  // an alignment-zones tag with this table hint
    };
    std::vector<Font> fonts;
};

std::vector<uint8_t> BuildSettingsMovie(const SettingsMovie& wanted) {
    builder::MovieBuilder movie;
    movie.SetVersion(uint8_t(wanted.version));
    for (size_t i = 0; i < wanted.fonts.size(); ++i) {
        builder::FontDesc font = builder::FixedAdvanceFont(uint16_t(100 + i), wanted.fonts[i].name, {'a'}, 500, 800, 200);
        font.flags = uint8_t(font.flags | wanted.fonts[i].flags);
        movie.AddTag(kTagFont2, builder::FontBody(font));
        if (wanted.fonts[i].zonesHint)
            movie.AddTag(kTagFontAlignmentZones,
                         builder::FontAlignmentZonesBody(uint16_t(100 + i), *wanted.fonts[i].zonesHint, {{{}, 0}}));
    }
    for (size_t i = 0; i < wanted.texts.size(); ++i) {
        builder::StaticTextDesc text;
        text.id = uint16_t(10 + i);
        text.bounds = {0, 200, 0, 200};
        movie.AddTag(kTagStaticText, builder::StaticTextBody(text));
        if (wanted.texts[i])
            movie.AddTag(kTagTextRenderSettings, builder::TagWriter().U16(text.id).U8(*wanted.texts[i]).U32(0).U32(0).Data());
        builder::AddPlace(movie, {.depth = uint16_t(1 + i), .character = text.id});
    }
    movie.ShowFrame();
    return movie.Build();
}

TEST_F(AdvancedTextTest, TheEffectiveRendererFollowsTheTagTheVersionAndTheOverride) {
    // No tag; renderer bits 1; renderer bits 3; renderer bits 2 (not advanced anywhere); a tag cut short.
    for (int version : {7, 8}) {
        SCOPED_TRACE(version);
        GlyphCache::DestroyForHost(player.Host());
        testing::Stage movie;
        movie.Load(BuildSettingsMovie({.version = version, .texts = {std::nullopt, 0x40, 0xC0, 0x80}}));
        const bool expected[4] = {false, true, version >= 8, false};
        for (int i = 0; i < 4; ++i) EXPECT_EQ(UsesAdvancedAntiAliasing(movie.ChildAt(1 + i)), expected[i]) << i;
        // The override through the native (no binding in the class script): on, off, default.
        for (const char* value : {"on", "off", "default"}) {
            ScriptValue arg;
            arg.SetString(&movie.player, value, 8);
            NativeCall call{&movie.player, nullptr, 1, &arg, 0, ScriptValue(), ScriptValue(), 3};
            movie.player.lookupMovie = &movie.level;
            TextRenderer::Dispatch(&call);
            arg.Clear();
            for (int i = 0; i < 4; ++i) {
                const bool want = value[1] == 'n' ? true : value[1] == 'f' ? false : expected[i];
                EXPECT_EQ(UsesAdvancedAntiAliasing(movie.ChildAt(1 + i)), want) << value << " " << i;
            }
        }
        movie.player.lookupMovie = nullptr;
        GlyphCache::DestroyForHost(player.Host());
    }
    // A settings tag shorter than its nine bytes is ignored.
    builder::MovieBuilder shortTag;
    shortTag.SetVersion(8);
    builder::StaticTextDesc text;
    text.id = 10;
    shortTag.AddTag(kTagStaticText, builder::StaticTextBody(text));
    shortTag.AddTag(kTagTextRenderSettings, builder::TagWriter().U16(10).U8(0x40).U32(0).U16(0).Data());
    shortTag.ShowFrame();
    testing::Stage cut;
    cut.Load(shortTag.Build());
    EXPECT_EQ(cut.level.dictionary.Find(10)->type.text.renderSettings, nullptr);
}

TEST_F(AdvancedTextTest, FontsFindTheirTablesByNameStyleAndHint) {
    stage.Load(BuildSettingsMovie({.texts = {0x40},
                                   .fonts = {{"Arial", 0x01}, {"Zzz"}, {"Yyy", 0, 1}, {"Xxx", 0, 2}, {"Georgia", 0x02}}}));
    GlyphCache* cache = GlyphCache::ForPlayer(&player);
    auto table = [&](uint16_t id) { return cache->ResolveFontTable(&stage.level, stage.level.dictionary.Find(id)); };
    struct Case {
        uint16_t font;
        const char* name;
        int32_t style;
    } cases[] = {
        {100, "Arial", 0},        // no bold Arial: the normal one
        {101, "Courier New", 0},  // unknown, without zones: hint 0
        {102, "Arial", 0},        // hint 1
        {103, "Arial Black", 0},  // hint 2
        {104, "Georgia", 2},      // italic Georgia has its own rows
    };
    for (const Case& c : cases) {
        const AntiAliasTable* t = table(c.font);
        ASSERT_NE(t, nullptr) << c.font;
        EXPECT_STREQ(t->name, c.name) << c.font;
        EXPECT_EQ(t->style, c.style) << c.font;
    }
    // Courier New carries set H: its first dark row, 6 points, is 0.25 / -0.53.
    EXPECT_FLOAT_EQ(table(101)->Row(0)->insideCutoff, 0.25f);
}

TEST_F(AdvancedTextTest, AnEmptyScriptTableLeavesTheWorkingDefaultRow) {
    stage.Load(BuildSettingsMovie({.texts = {0x40}, .fonts = {{"Arial", 0x01}}}));
    BootContext(stage.level.GetSecurityContext());
    player.movieStarted = true;
    Words("0 makeArray 'other' 'bold' 'Arial' 4 $tavro .text .TextRenderer 'setAdvancedAntialiasingTable' call pop");
    GlyphCache* cache = GlyphCache::ForPlayer(&player);
    const AntiAliasTable* t = cache->ResolveFontTable(&stage.level, stage.level.dictionary.Find(100));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->style, 1);
    EXPECT_EQ(t->RowCount(), 0);
    const AntiAliasTableRow *lower, *upper;
    SelectRows(t, stage.ChildAt(1), 12.0f, 0, &lower, &upper);
    EXPECT_EQ(lower, &WorkingDefaultRow());
    EXPECT_EQ(upper, nullptr);
}

TEST_F(AdvancedTextTest, MaxLevelTakesOnly3_4And7AndDropsEveryCachedGlyph) {
    LoadMovie({.sizes = {240}, .field = false});
    Draw();
    GlyphCache* cache = Cache();
    ASSERT_GT(cache->fieldTable->entries, 0u);
    ASSERT_GT(cache->imageTable->entries, 0u);
    Words("$tavro .text .TextRenderer 'maxLevel' 5 set");
    EXPECT_EQ(stage.level.glyphMaxLevel, 4);
    EXPECT_GT(cache->fieldTable->entries, 0u);
    Words("$tavro .text .TextRenderer 'maxLevel' 7.9 set");
    EXPECT_EQ(stage.level.glyphMaxLevel, 7);
    EXPECT_EQ(cache->fieldTable->entries, 0u);
    EXPECT_EQ(cache->imageTable->entries, 0u);
    Words("'level' $tavro .text .TextRenderer .maxLevel setvar");
    EXPECT_EQ(Var("level"), "number:7");
    // The next drawing builds its fields at level 7.
    Draw();
    EXPECT_TRUE(cache->HasField(FontOutlineHash(stage.level.dictionary.Find(kFontId)), 'H', 7));
}

TEST_F(AdvancedTextTest, SubpixelImagesOnlyWhereTheDestinationIsOpaque) {
    LoadMovie({.sizes = {480}, .field = false});
    GlyphCache::ForPlayer(&player)->lcdOption = 1;  // forced: Linux reports no sub-pixel smoothing
    OffscreenBuffer opaque{nullptr, kW, kH, SurfaceFormat::Rgb32, nullptr, 0};
    ASSERT_TRUE(RenderMovieFrame(&player, -1, &opaque, 4));
    GlyphRunState* run = TextRun();
    ASSERT_NE(run, nullptr);
    ASSERT_NE(run->glyphs[0].image, nullptr);
    EXPECT_TRUE(run->glyphs[0].image->PerChannel());
    // The H's stems are inked in all three channels in their middle, and their edges colour the
    // channels apart (a third of a pixel between samples).
    const GlyphImage* h = run->glyphs[0].image;
    int full = 0, fringe = 0;
    for (int i = 0; i < h->width * h->height; ++i) {
        uint32_t w;
        std::memcpy(&w, h->pixels + 4 * i, 4);
        if (w >> 24) continue;  // a skip word
        full += (w & 0xffffff) == 0xffffff;
        fringe += ((w >> 16) & 0xff) != (w & 0xff);
    }
    EXPECT_GE(full, 8);
    EXPECT_GE(fringe, 20);
    stage.ChildAt(1)->ReleaseRenderCache();
    Draw();  // into 32-bit pixels with alpha: grey
    ASSERT_NE(TextRun()->glyphs[0].image, nullptr);
    EXPECT_FALSE(TextRun()->glyphs[0].image->PerChannel());
}

// A bitmap cache's surface keeps alpha: text drawn into it is grey though the stage is opaque.
TEST_F(AdvancedTextTest, TextInATransparentBitmapCacheGetsGreyImages) {
    LoadMovie({.sizes = {480}, .field = false, .inCachedClip = true});
    GlyphCache::ForPlayer(&player)->lcdOption = 1;
    OffscreenBuffer opaque{nullptr, kW, kH, SurfaceFormat::Rgb32, nullptr, 0};
    ASSERT_TRUE(RenderMovieFrame(&player, -1, &opaque, 4));
    DisplayObject* clip = stage.ChildAt(1);
    ASSERT_NE(clip, nullptr);
    ASSERT_NE(clip->props->bitmapCache, nullptr);
    ASSERT_NE(clip->firstChild, nullptr);
    GlyphRunState* run = RunOf(clip->firstChild->cachedFills);
    ASSERT_NE(run, nullptr);
    ASSERT_GT(run->glyphCount, 0);
    int drawn = 0;
    for (int i = 0; i < run->glyphCount; ++i) {
        if (!run->glyphs[i].image) continue;
        ++drawn;
        EXPECT_FALSE(run->glyphs[i].image->PerChannel()) << i;
    }
    EXPECT_GT(drawn, 5);
    EXPECT_EQ(run->lcd, 0);
}

// TextField's version-8 properties over the field's settings: names compare exactly, a change of the
// renderer takes the field off the advanced path, and thickness keeps what a script gives (NaN as 0).
TEST_F(AdvancedTextTest, TextFieldPropertiesReadAndWriteTheSettings) {
    LoadMovie({.sizes = {240}});
    Draw();
    TextFieldEngine* field = stage.ChildAt(2)->props->textField;
    ASSERT_TRUE(field->advancedText);
    Words("'a' $f .gridFitType setvar $f 'gridFitType' 'Pixel' set 'b' $f .gridFitType setvar "
          "$f 'gridFitType' 'pixel' set 'c' $f .gridFitType setvar 'd' $f .antiAliasType setvar "
          "$f 'thickness' 150 set 'e' $f .thickness setvar $f 'sharpness' 0 0 / set 'g' $f .sharpness setvar");
    EXPECT_EQ(Var("a"), "string:none");
    EXPECT_EQ(Var("b"), "string:none");
    EXPECT_EQ(Var("c"), "string:pixel");
    EXPECT_EQ(Var("d"), "string:advanced");
    EXPECT_EQ(Var("e"), "number:150");
    EXPECT_EQ(Var("g"), "number:0");
    EXPECT_EQ(stage.ChildAt(2)->GetTextRenderSettings()->gridFitType, 1);
    Words("$f 'antiAliasType' 'normal' set 'h' $f .antiAliasType setvar");
    EXPECT_EQ(Var("h"), "string:normal");
    Draw();
    EXPECT_FALSE(field->advancedText);
    EXPECT_EQ(FieldRun(), nullptr);
}

// A field's pen moves in floats; under pixel grid fitting each glyph but a space moves it along the
// eighth-pixel grid its origins snap to, and the field measures what it draws. A field scaled by 1.3 at
// each grid fit: DejaVu's 'l' (569 of 2048 units) at 24 px is 8.6686 device pixels, fitted 8.625.
TEST_F(AdvancedTextTest, FieldGlyphAdvancesFollowTheGridFit) {
    const struct {
        const char* gridFit;
        double grid;  // device pixels the origins snap to
        bool fitted;
    } cases[] = {{"pixel", 0.125, true}, {"none", 0.25, false}, {"subpixel", 0.25, false}};
    LoadMovie({.sizes = {240}}, false);
    DisplayObject* f = stage.ChildAt(2);
    ASSERT_NE(f, nullptr);
    f->matrix.SetScaleFloat(1.3f, 1.3f);
    f->matrix.tx = 4800, f->matrix.ty = 2400;
    const double exactL = 569.0 / 2048.0 * 24.0 * 20.0;  // twips of the field
    for (const auto& c : cases) {
        SCOPED_TRACE(c.gridFit);
        Words(std::string("$f 'gridFitType' '") + c.gridFit + "' set");
        f->ReleaseRenderCache();
        Draw();
        GlyphRunState* run = FieldRun();
        ASSERT_NE(run, nullptr);
        ASSERT_EQ(run->glyphCount, 11);  // "Hello, world" less its space
        for (int i = 0; i < run->glyphCount; ++i) {
            const double phase = (run->glyphs[i].x - (c.fitted ? 0.5 : 0.0)) / c.grid;
            EXPECT_NEAR(phase, std::round(phase), 1e-3) << i;
        }
        // The measured advance of the second 'l' of "world" (characters 10 and 11) against its drawn step.
        TextFieldEngine* field = f->props->textField;
        ASSERT_TRUE(field->advancedText);
        const double measured = field->GetCharX(0, 11, nullptr, true) - field->GetCharX(0, 10, nullptr, true);
        const double drawn = (run->glyphs[10].x - run->glyphs[9].x) * 20.0 / 1.3;
        if (c.fitted) {
            EXPECT_NEAR(measured * 1.3 / 20.0, 8.625, 1e-4);
            EXPECT_NEAR(drawn, measured, 1e-3);
        } else {
            EXPECT_NEAR(measured, exactL, 1e-3);
            EXPECT_NEAR(drawn, measured, c.grid * 20.0 / 1.3 + 1e-3);
        }
    }
}

// Pixel grid fitting gives way to sub-pixel placement while a centred or right auto-sized field, or a
// paragraph aligned otherwise than left, is drawn; the field's own setting stays pixel.
TEST_F(AdvancedTextTest, AlignedFieldTextIsPlacedOnSubpixels) {
    const struct {
        const char* script;
        int gridFit;
    } cases[] = {{"", 1},
                 {"$f 'autoSize' 'center' set", 2},
                 {"$f 'autoSize' 'right' set", 2},
                 {"$f 'autoSize' 'left' set", 1},
                 {"$f 'autoSize' 'center' set $f 'gridFitType' 'none' set", 0}};
    LoadMovie({.sizes = {240}}, false);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        Words(std::string("$f 'gridFitType' 'pixel' set $f 'autoSize' 'none' set ") + c.script);
        stage.ChildAt(2)->ReleaseRenderCache();
        Draw();
        GlyphRunState* run = FieldRun();
        ASSERT_NE(run, nullptr);
        EXPECT_EQ(run->gridFit, c.gridFit);
        // Quarter-pixel origins under sub-pixel placement, eighths (plus a half) under pixel fitting.
        for (int i = 0; i < run->glyphCount; ++i) {
            const double phase = run->glyphs[i].x * (c.gridFit == 1 ? 8 : 4);
            EXPECT_NEAR(phase, std::round(phase), 1e-3) << i;
        }
        const TextRenderSettings* settings = stage.ChildAt(2)->GetTextRenderSettings();
        EXPECT_EQ(settings->GetGridFitType(), c.gridFit == 2 ? 1 : c.gridFit);
    }
}

// Images are rendered as the rasterizer's rows reach their glyphs: a target that shows only the upper
// lines leaves the glyphs below without images, and a taller one renders them.
TEST_F(AdvancedTextTest, MissingImagesAreRenderedOnlyWhereRowsReachThem) {
    LoadMovie({.field = false});
    constexpr int kShort = 60;
    OffscreenBuffer upper{nullptr, kW, kShort, SurfaceFormat::Argb32, nullptr, 0};
    ASSERT_TRUE(RenderMovieFrame(&player, -1, &upper, 4));
    GlyphRunState* run = TextRun();
    ASSERT_NE(run, nullptr);
    ASSERT_EQ(run->glyphCount, 44);  // four lines of eleven
    int above = 0, below = 0;
    for (int i = 0; i < run->glyphCount; ++i) {
        const GlyphEntry& e = run->glyphs[i];
        if (e.bottom <= kShort) {
            EXPECT_NE(e.image, nullptr) << i;
            ++above;
        } else if (e.top >= kShort) {
            EXPECT_EQ(e.image, nullptr) << i;
            EXPECT_EQ(e.renderTried, 0) << i;
            ++below;
        }
    }
    EXPECT_GE(above, 11);
    EXPECT_GE(below, 22);
    const uint32_t rendered = Cache()->imagesRendered;
    Draw();
    for (int i = 0; i < run->glyphCount; ++i) EXPECT_NE(run->glyphs[i].image, nullptr) << i;
    EXPECT_GT(Cache()->imagesRendered, rendered);
}

// Glyphs are queued only for an instance that scripts reach: the same glyph through a run renderer of
// the static text's own is queued while the text sits in its timeline, and not once it is cut off.
TEST_F(AdvancedTextTest, GlyphsOfAnInstanceNoScriptReachesAreNotQueued) {
    LoadMovie({.sizes = {480}, .field = false});
    Draw();
    DisplayObject* text = stage.ChildAt(1);
    ASSERT_NE(text, nullptr);
    ScanlineRenderer* renderer = text->GetRenderer();
    ASSERT_NE(renderer, nullptr);
    CharacterRecord* font = stage.level.dictionary.Find(kFontId);
    ASSERT_NE(font, nullptr);
    FillRecord* fills = nullptr;
    RasterEdge* edges = nullptr;
    TransformMatrix m;
    m.SetScaleFloat(float(renderer->scale), float(renderer->scale));
    GlyphRunRenderer run(Cache(), text, m, renderer, &fills, &edges, 8);
    int32_t counter = 1;
    ASSERT_NE(run.PrepareRun(Rect{0, 4000, 0, 4000}, m, false, &counter), nullptr);
    GlyphRunState* state = GlyphRunOf(run.fill);
    ASSERT_NE(state, nullptr);
    run.DrawGlyph(font, 'H', 0xFF000000u, 480, 200, 600);
    EXPECT_EQ(state->glyphCount, 1);
    // Out of its timeline and its parent: no clip takes its actions, and it has no script object.
    DisplayObject* parent = text->parent;
    Timeline* timeline = text->timeline;
    text->SetTimeline(nullptr);
    text->parent = nullptr;
    run.DrawGlyph(font, 'H', 0xFF000000u, 480, 400, 600);
    text->parent = parent;
    text->SetTimeline(timeline);
    EXPECT_EQ(state->glyphCount, 1);
    run.DrawGlyph(font, 'e', 0xFF000000u, 480, 400, 600);
    EXPECT_EQ(state->glyphCount, 2);
    FreeEdgeList(&edges);
    FreeFillList(&fills);
}

// Distinct glyphs of the text with outlines: H e l o , w r d.
constexpr uint32_t kOutlinedGlyphs = 8;

TEST_F(AdvancedTextTest, DrawingAgainReusesFieldsAndImagesAndMovesReuseWholePixels) {
    LoadMovie({.sizes = {480}, .field = false});
    Draw();
    GlyphCache* cache = Cache();
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(cache->fieldsBuilt, kOutlinedGlyphs);
    EXPECT_EQ(cache->fieldTable->entries, kOutlinedGlyphs);
    const uint32_t images = cache->imagesRendered;
    // One image per glyph and phase: the three l's may sit at different quarter pixels.
    EXPECT_GE(images, kOutlinedGlyphs);
    EXPECT_LE(images, 11u);
    EXPECT_EQ(cache->imageTable->entries, images);
    DisplayObject* text = stage.ChildAt(1);
    const int16_t firstLeft = TextRun()->glyphs[0].left;
    struct Step {
        const char* what;
        int32_t dx;  // twips
        bool newImages;
    } steps[] = {{"drawn again", 0, false}, {"one pixel right", 20, false}, {"a quarter pixel more", 5, true}};
    int32_t moved = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const uint32_t before = cache->imagesRendered, hits = cache->imageTable->hits;
        text->matrix.tx += step.dx;
        moved += step.dx;
        text->ReleaseRenderCache();
        Draw();
        EXPECT_EQ(cache->fieldsBuilt, kOutlinedGlyphs);  // fields do not depend on position
        if (step.newImages) {
            EXPECT_GT(cache->imagesRendered, before);
        } else {
            EXPECT_EQ(cache->imagesRendered, before);
            EXPECT_EQ(cache->imageTable->hits, hits + 11);
            EXPECT_EQ(TextRun()->glyphs[0].left, firstLeft + moved / 20);
        }
    }
}

// The cache belongs to the host record, not to the player that first asked for it: a later player on the
// same host renders through it after the first is gone (the address checker sees any use of the old one).
TEST_F(AdvancedTextTest, TheCacheOutlivesThePlayerThatMadeIt) {
    {
        CorePlayer first;
        ASSERT_EQ(first.Host(), player.Host());
        ASSERT_NE(GlyphCache::ForPlayer(&first), nullptr);
    }
    LoadMovie({.sizes = {480}, .field = false});
    Draw();
    ASSERT_NE(Cache(), nullptr);
    EXPECT_GE(Cache()->imagesRendered, kOutlinedGlyphs);
}

TEST_F(AdvancedTextTest, GlyphsFrom28PixelsUseTheFinestLevelAndDropTheCoarseField) {
    // 555 twips are 27.75 pixels, the largest quarter-pixel size below 28.
    LoadMovie({.sizes = {555, 560}, .field = false});
    Draw();
    GlyphCache* cache = Cache();
    CharacterRecord* font = stage.level.dictionary.Find(kFontId);
    const uint32_t hash = FontOutlineHash(font);
    ASSERT_NE(hash, 0u);
    // Both levels were built, the coarse one first; the fine field then replaced it.
    EXPECT_EQ(cache->fieldsBuilt, 2 * kOutlinedGlyphs);
    EXPECT_TRUE(cache->HasField(hash, 'H', 7));
    EXPECT_FALSE(cache->HasField(hash, 'H', 4));
    EXPECT_EQ(cache->fieldTable->entries, kOutlinedGlyphs);
    // A smaller size now finds the fine field instead of building a coarse one.
    GlyphKey key;
    EXPECT_NE(cache->FindField(font, hash, 'e', 4, 4, &key), nullptr);
    EXPECT_EQ(cache->fieldsBuilt, 2 * kOutlinedGlyphs);
}

}  // namespace
}  // namespace tvx
