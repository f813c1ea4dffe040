// Edit-text fields placed in a movie and drawn into a frame: the frame box against Cairo filling and
// stroking the same rectangle, glyphs of embedded fonts against Cairo filling the same outlines under
// the same chain of matrices, and device-font text against FreeType rendering the same string.
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include <gtest/gtest.h>
#include FT_FREETYPE_H

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "ShapeScene.h"
#include "ShapeTags.h"
#include "TimelineTags.h"
#include "bitmap/BitmapCacheView.h"
#include "core/MemoryHeap.h"
#include "bitmap/BitmapData.h"
#include "host/OffscreenBuffer.h"
#include "sys/CodePageConverter.h"
#include "sys/DeviceFonts.h"
#include "player/CorePlayer.h"
#include "player/DisplayObject.h"
#include "player/DisplayRoot.h"
#include "player/FrameRender.h"
#include "player/MovieStream.h"
#include "render/FillRecord.h"
#include "render/GlyphRunFill.h"
#include "render/RasterEdge.h"
#include "render/RenderState.h"
#include "script/NativeCall.h"
#include "text/GlyphCache.h"
#include "text/TextFieldEngine.h"
#include "text/TextRenderSettings.h"

namespace tvx {
namespace {

using builder::Rgba;
using testing::Affine;
using testing::CairoOracle;
using testing::Geometry;

constexpr int kW = 420, kH = 150;
constexpr uint16_t kFieldFlags = 0x0001 | 0x0008 | 0x0080;  // font, read-only, text

Geometry Shift(Geometry g, double dx, double dy) {
    for (testing::ShapeContour& c : g) {
        c.x += dx, c.y += dy;
        for (testing::Seg& s : c.segs) s.cx += dx, s.cy += dy, s.x += dx, s.y += dy;
    }
    return g;
}

// Glyph outlines in em units (1024), baseline at y 0: a triangle, a disc, a bulging block.
const std::vector<std::pair<uint16_t, Geometry>>& Glyphs() {
    static const std::vector<std::pair<uint16_t, Geometry>> glyphs = {
        {'A', {{0, 0, {{false, 0, 0, 600, 0}, {false, 0, 0, 300, -900}, {false, 0, 0, 0, 0}}}}},
        {'B', Shift(testing::Circle(350), 0, -700)},
        {'C', {{0, -800, {{false, 0, 0, 500, -800}, {true, 700, -400, 500, 0}, {false, 0, 0, 0, 0}, {false, 0, 0, 0, -800}}}}},
        {' ', {}},
        // The bullet: a square 400 units wide, from 100 to 500 above the baseline.
        {0x2022, {{0, -500, {{false, 0, 0, 0, -100}, {false, 0, 0, 400, -100}, {false, 0, 0, 400, -500},
                              {false, 0, 0, 0, -500}}}}},
    };
    return glyphs;
}
constexpr int16_t kAdvance = 700, kSpaceAdvance = 300, kAscent = 900, kDescent = 250;

builder::FontDesc OutlineFont(uint8_t extraFlags) {
    builder::FontDesc font;
    font.id = 1;
    font.flags = uint8_t(0x80 | 0x04 | extraFlags);  // layout, 16-bit codes (the bullet's is above 255)
    font.name = "Shapes";
    for (const auto& [code, g] : Glyphs()) {
        font.codes.push_back(code);
        std::vector<uint8_t> bytes = {0x10};
        if (!g.empty()) {
            const std::vector<uint8_t> records = builder::ShapeRecordBytes(11, testing::Records(g), 1, 0);
            bytes.insert(bytes.end(), records.begin(), records.end());
        } else {
            bytes.push_back(0);
        }
        font.glyphShapes.push_back(bytes);
        font.advances.push_back(code == ' ' ? kSpaceAdvance : kAdvance);
        font.bounds.push_back({0, 0, 0, 0});
    }
    font.ascent = kAscent;
    font.descent = kDescent;
    return font;
}

// Cairo fills the glyphs of a line of text at 512 twips (half the em) under the chain, black, the pen
// starting at x twips and the baseline at 40 + 450 twips, as a field's first line puts them.
void FillLine(CairoOracle* oracle, const std::vector<Affine>& chain, const std::string& text, int32_t pen) {
    const int32_t baseline = 40 + kAscent * 512 / 1024;
    for (char code : text) {
        for (const auto& [glyphCode, g] : Glyphs()) {
            if (glyphCode != uint16_t(code) || g.empty()) continue;
            Affine glyph;
            glyph.a = glyph.d = 0x8000;
            glyph.tx = pen, glyph.ty = baseline;
            std::vector<Affine> full = chain;
            full.push_back(glyph);
            oracle->Fill(g, full, Rgba{0, 0, 0});
        }
        pen += (code == ' ' ? kSpaceAdvance : kAdvance) / 2;
    }
}

struct FieldScene {
    int version = 8;
    bool outlines = true;
    uint8_t fontFlags = 0;
    uint16_t extraFlags = 0;
    uint16_t height = 512;
    std::string text;
    std::string deviceFace = "DejaVu Sans";
    builder::RectDesc bounds{0, 4000, 0, 1200};
    Affine place = Affine::Place(0, 1, 400, 600);
    std::vector<Affine> outer;  // sprites around the field, outermost first
    std::optional<builder::ColorTransformDesc> tint;  // of the outermost placement
    std::optional<uint8_t> blendMode;                 // of the outermost placement
    std::optional<Rgba> background;                   // of the stage
    bool advanced = false;                            // glyphs through the advanced renderer
};

struct Drawn {
    CorePlayer player;
    OffscreenBuffer target{nullptr, kW, kH, SurfaceFormat::Argb32, nullptr, 0};
    TextFieldEngine* field = nullptr;

    // The glyph cache belongs to the process's host record and remembers the player that made it.
    ~Drawn() { GlyphCache::DestroyForHost(player.Host()); }

    uint32_t Pixel(int x, int y) const {
        uint32_t v;
        std::memcpy(&v, target.Row(y) + 4 * x, 4);
        return v;
    }
    // Renders again (after the test changed the field).
    void Redraw() {
        for (int y = 0; y < kH; ++y) std::memset(target.Row(y), 0xFF, 4 * kW);
        ASSERT_TRUE(RenderMovieFrame(&player, -1, &target, 4));
    }
    // Loads a movie and renders its first frame.
    void Play(builder::MovieBuilder& movie) {
        const std::vector<uint8_t> bytes = movie.Build();
        player.rootLevel->PushData(bytes.data(), int32_t(bytes.size()));
        player.rootLevel->Finish();
        Redraw();
    }
};

// Pairs a mask with the instance it masks, as setMask does.
void PairAsMask(DisplayObject* mask, DisplayObject* masked) {
    mask->SetMask(masked);
    mask->flags |= DisplayObject::kMaskOwner;
    masked->SetMask(mask);
}

// The scene's font (id 1) and field (id 2).
void AddFieldTags(builder::MovieBuilder& movie, const FieldScene& s) {
    if (s.outlines) {
        movie.AddTag(kTagFont2, builder::FontBody(OutlineFont(s.fontFlags)));
    } else {
        movie.AddTag(kTagFont2, builder::FontBody(builder::FixedAdvanceFont(1, s.deviceFace, {'a'}, 500, 800, 200)));
    }
    builder::EditTextFields field;
    field.id = 2;
    field.bounds = s.bounds;
    field.flags = uint16_t(kFieldFlags | s.extraFlags | (s.outlines ? 0x0100 : 0));
    field.fontId = 1;
    field.height = s.height;
    field.text = s.text;
    movie.AddTag(kTagEditText, builder::EditTextBody(field));
}

void Load(Drawn* out, const FieldScene& s) {
    builder::MovieBuilder movie;
    movie.SetVersion(uint8_t(s.version));
    movie.SetStageSize(kW, kH);
    if (s.background) movie.AddTag(9, builder::TagWriter().Rgb(s.background->r, s.background->g, s.background->b).Data());
    AddFieldTags(movie, s);
    // Each sprite holds the next; the innermost holds the field.
    uint16_t holder = 2;
    std::vector<Affine> placements = s.outer;
    placements.push_back(s.place);
    for (size_t k = placements.size() - 1; k > 0; --k) {
        builder::MovieBuilder sprite;
        builder::AddPlace(sprite, builder::PlaceDesc{.depth = 1, .character = holder, .matrix = placements[k].Record()});
        sprite.ShowFrame();
        const uint16_t id = uint16_t(10 + k);
        builder::AddSprite(movie, id, sprite);
        holder = id;
    }
    builder::PlaceDesc outermost{.depth = 1, .character = holder, .matrix = placements[0].Record(), .colorTransform = s.tint};
    outermost.blendMode = s.blendMode;
    builder::AddPlace(movie, outermost, s.blendMode.has_value());
    movie.ShowFrame();
    const std::vector<uint8_t> bytes = movie.Build();
    out->player.rootLevel->PushData(bytes.data(), int32_t(bytes.size()));
    out->player.rootLevel->Finish();
    for (int y = 0; y < kH; ++y) std::memset(out->target.Row(y), 0xFF, 4 * kW);
    ASSERT_TRUE(RenderMovieFrame(&out->player, 0, &out->target, 4));
    DisplayObject* d = out->player.rootLevel->owner->firstChild;
    while (d && d->firstChild) d = d->firstChild;
    ASSERT_TRUE(d && d->props->textField);
    out->field = d->props->textField;
    if (s.advanced) {
        // As TextField.antiAliasType = "advanced" asks.
        TextRenderSettings* settings = d->GetTextRenderSettings();
        ASSERT_NE(settings, nullptr);
        settings->antiAliasType = 1;
        out->Redraw();
        ASSERT_TRUE(out->field->advancedText);
    }
}

uint32_t Packed(Rgba c) { return uint32_t(c.r) | uint32_t(c.g) << 8 | uint32_t(c.b) << 16 | uint32_t(c.a) << 24; }

int ChannelDiff(uint32_t a, uint32_t b) {
    int worst = 0;
    for (int s = 0; s < 24; s += 8) worst = std::max(worst, std::abs(int((a >> s) & 0xff) - int((b >> s) & 0xff)));
    return worst;
}

// The frame of a field at (30, 20) to (130, 70) pixels: the background fills it, the one-pixel border
// covers the columns and rows the frame's edges lie on, both in the colours the instance's colour
// transform makes of them. Device fonts write the pixels themselves, outline fields go through the
// rasterizer (its stroke rounds the corners by half a pixel).
TEST(FieldDraw, TheFrameIsFilledAndOutlinedOnItsEdgePixels) {
    const Rgba border{200, 30, 40}, background{10, 120, 230};
    builder::ColorTransformDesc tint;
    tint.hasMultiply = tint.hasAdd = true;
    tint.redMul = 128, tint.blueAdd = 20;
    for (bool tinted : {false, true})
        for (bool outlines : {true, false}) {
            SCOPED_TRACE(std::string(outlines ? "outlines" : "device") + (tinted ? " tinted" : ""));
            FieldScene scene;
            scene.outlines = outlines;
            scene.extraFlags = 0x0800;  // border, which brings the background with it
            scene.bounds = {0, 2000, 0, 1000};
            scene.place = Affine::Place(0, 1, 600, 400);
            if (tinted) scene.tint = tint;
            Drawn drawn;
            Load(&drawn, scene);
            ASSERT_TRUE(drawn.field->flags & kFieldBackground);
            drawn.field->borderColor = Packed(border);
            drawn.field->backgroundColor = Packed(background);
            drawn.Redraw();

            auto shown = [&](Rgba c) {
                if (!tinted) return c;
                auto ch = [](int v, int m, int a) { return uint8_t(std::clamp(((v * m) >> 8) + a, 0, 255)); };
                return Rgba{ch(c.r, tint.redMul, 0), c.g, ch(c.b, 256, tint.blueAdd)};
            };
            const Rgba b = shown(border), g = shown(background);
            CairoOracle oracle(kW, kH, 4);
            cairo_t* cr = oracle.Context();
            cairo_save(cr);
            cairo_set_source_rgb(cr, g.r / 255.0, g.g / 255.0, g.b / 255.0);
            cairo_rectangle(cr, 30, 20, 100, 50);
            cairo_fill(cr);
            cairo_set_source_rgb(cr, b.r / 255.0, b.g / 255.0, b.b / 255.0);
            cairo_set_line_width(cr, 1);
            cairo_set_line_join(cr, outlines ? CAIRO_LINE_JOIN_ROUND : CAIRO_LINE_JOIN_MITER);
            cairo_rectangle(cr, 30.5, 20.5, 100, 50);
            cairo_stroke(cr);
            cairo_restore(cr);
            // The corner pixels of the outline stroke are joined by the stroke builder's own rounding.
            auto corner = [](int x, int y) { return (x == 30 || x == 130) && (y == 20 || y == 70); };
            int worst = 0;
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x) {
                    if (outlines && corner(x, y)) continue;
                    worst = std::max(worst, ChannelDiff(drawn.Pixel(x, y), oracle.Pixel(x, y)));
                }
            EXPECT_LE(worst, 1);
            EXPECT_EQ(drawn.Pixel(80, 20), 0xFF000000u | b.r << 16 | b.g << 8 | b.b);
            EXPECT_EQ(drawn.Pixel(130, 45), 0xFF000000u | b.r << 16 | b.g << 8 | b.b);
            EXPECT_EQ(drawn.Pixel(80, 45), 0xFF000000u | g.r << 16 | g.g << 8 | g.b);
            EXPECT_EQ(drawn.Pixel(131, 45), 0xFFFFFFFFu);
        }
}

// Embedded glyphs land where the font's advances and ascent put them (at 512 twips, half the em:
// pen from 40 twips inside the frame, baseline at 40 + 450), through every matrix of the instance
// chain, and cover what Cairo covers filling the same outlines.
TEST(FieldDraw, EmbeddedGlyphsCoverTheirOutlinesUnderTheInstanceChain) {
    struct Case {
        const char* name;
        std::vector<Affine> outer;
        Affine place;
    } cases[] = {
        {"placed", {}, Affine::Place(0, 1, 400, 600)},
        {"scaled and turned", {Affine::Place(30, 1.5, 2400, -600)}, Affine::Place(0, 1, 400, 600)},
        {"scaled down inside a turned sprite", {Affine::Place(-20, 1, 800, 1400)}, Affine::Place(10, 0.75, 200, 300)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FieldScene scene;
        scene.text = "AB CAB";
        scene.outer = c.outer;
        scene.place = c.place;
        Drawn drawn;
        Load(&drawn, scene);
        ASSERT_EQ(drawn.field->lineCount, 1);

        CairoOracle oracle(kW, kH, 4);
        std::vector<Affine> chain = c.outer;
        chain.push_back(c.place);
        FillLine(&oracle, chain, "AB CAB", 40);
        int interior = 0, differing = 0, inked = 0;
        double sum = 0;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const int diff = ChannelDiff(drawn.Pixel(x, y), oracle.Pixel(x, y));
                sum += diff;
                inked += (drawn.Pixel(x, y) & 0xFF) < 128;
                if (oracle.NearEdge(x, y)) continue;
                ++interior;
                differing += diff > 1;
            }
        EXPECT_EQ(differing, 0);
        EXPECT_GT(interior, kW * kH / 2);
        EXPECT_LT(sum / (kW * kH), 0.5);
        EXPECT_GT(inked, 300);
        EXPECT_TRUE(drawn.field->HasGlyphLists());
        drawn.field->ReleaseGlyphLists();
        EXPECT_FALSE(drawn.field->HasGlyphLists());
    }
}

// Small-text fonts sit on whole pixels from version 7: the pen starts on a pixel (40 twips rounds to
// 40, the baseline 490 to 500) and every advance of 350 twips becomes 360. Each "C" has vertical
// edges at its left side (440 + pen twips) and where its bulge turns (250 twips further), 4
// sub-pixels to the pixel.
TEST(FieldDraw, SmallTextSnapsToWholePixelsFromVersionSeven) {
    struct Case {
        int version;
        uint8_t fontFlags;
        std::vector<int32_t> sides;
        int32_t bottom;
    } cases[] = {
        {7, 0x20, {88, 138, 160, 210, 232, 282}, 220},
        {6, 0x20, {88, 138, 158, 208, 228, 278}, 218},
        {8, 0x00, {88, 138, 158, 208, 228, 278}, 218},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        FieldScene scene;
        scene.version = c.version;
        scene.fontFlags = c.fontFlags;
        scene.text = "CCC";
        Drawn drawn;
        Load(&drawn, scene);
        std::vector<int32_t> sides;
        int32_t bottom = 0;
        for (const RasterEdge* e = drawn.field->glyphEdges[1]; e; e = e->next) {
            bottom = std::max<int32_t>(bottom, e->y1);
            if (e->x0 == e->x1 && e->y0 != e->y1) sides.push_back(e->x0);
        }
        EXPECT_EQ(bottom, c.bottom);
        std::sort(sides.begin(), sides.end());
        EXPECT_EQ(sides, c.sides);
    }
}

// A field given new text is drawn again at the next display update, as a field made with that text.
TEST(FieldDraw, NewTextIsDrawnAtTheNextUpdate) {
    FieldScene scene;
    scene.text = "AB";
    Drawn drawn;
    Load(&drawn, scene);
    DisplayRoot* display = drawn.player.display;
    display->stageView.ClearInvalidRects();
    drawn.field->SetText("CA", false);
    display->UpdateInvalidRegions();
    ASSERT_GT(display->stageView.invalid.count, 0);
    display->DrawInvalidRects();
    scene.text = "CA";
    Drawn fresh;
    Load(&fresh, scene);
    int differing = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) differing += drawn.Pixel(x, y) != fresh.Pixel(x, y);
    EXPECT_EQ(differing, 0);
}

// A frame made wider is drawn again over its old and new area, its old right border gone, as a field
// defined that wide; the mouse finds it over the new part.
TEST(FieldDraw, AResizedFrameIsDrawnAgainWhole) {
    FieldScene scene;
    scene.extraFlags = 0x0800;
    scene.bounds = {0, 2000, 0, 1000};
    scene.place = Affine::Place(0, 1, 600, 400);
    Drawn drawn;
    Load(&drawn, scene);
    DisplayRoot* display = drawn.player.display;
    DisplayObject* instance = drawn.field->instance;
    display->stageView.ClearInvalidRects();
    EXPECT_EQ(display->FindMouseTargetAt(Point{150, 45}, false), nullptr);
    drawn.field->SetFrame(Rect{0, 3000, 0, 1000});
    instance->Invalidate();
    display->UpdateInvalidRegions();
    display->DrawInvalidRects();
    EXPECT_EQ(display->FindMouseTargetAt(Point{150, 45}, false), instance);
    scene.bounds = {0, 3000, 0, 1000};
    Drawn fresh;
    Load(&fresh, scene);
    int differing = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) differing += drawn.Pixel(x, y) != fresh.Pixel(x, y);
    EXPECT_EQ(differing, 0);
}

// FreeType's own rendering of codes at a pixel size, black laid over white, pens advancing by
// FreeType's hinted advances.
std::vector<int> FreeTypeLine(const char* path, int pixels, int x, int baseline, const std::vector<uint32_t>& codes) {
    std::vector<int> coverage(size_t(kW) * kH, 0);
    FT_Library library;
    EXPECT_EQ(FT_Init_FreeType(&library), 0);
    FT_Face face;
    EXPECT_EQ(FT_New_Face(library, path, 0, &face), 0);
    FT_Set_Pixel_Sizes(face, pixels, pixels);
    int pen = x;
    for (uint32_t code : codes) {
        EXPECT_EQ(FT_Load_Char(face, code, FT_LOAD_RENDER), 0);
        const FT_Bitmap& b = face->glyph->bitmap;
        for (unsigned row = 0; row < b.rows; ++row)
            for (unsigned col = 0; col < b.width; ++col) {
                const int tx = pen + face->glyph->bitmap_left + int(col), ty = baseline - face->glyph->bitmap_top + int(row);
                if (tx < 0 || tx >= kW || ty < 0 || ty >= kH) continue;
                int& k = coverage[size_t(ty) * kW + tx];
                const int g = b.buffer[row * b.pitch + col];
                k = k + g - (k * g + 127) / 255;
            }
        pen += int((face->glyph->advance.x + 32) >> 6);
    }
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    for (int& k : coverage) k = 255 - k;
    return coverage;
}

int FreeTypeAscent(const char* path, int pixels) {
    FT_Library library;
    EXPECT_EQ(FT_Init_FreeType(&library), 0);
    FT_Face face;
    EXPECT_EQ(FT_New_Face(library, path, 0, &face), 0);
    FT_Set_Pixel_Sizes(face, pixels, pixels);
    const int ascent = int((face->size->metrics.ascender + 32) >> 6);
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    return ascent;
}

// Device-font text is written where FreeType puts the same glyphs: from the view's left edge (two
// pixels inside the frame) at the field's pixel size, which follows the instance's scale; old movies'
// bytes are read in the system code page.
TEST(FieldDraw, DeviceTextLandsWhereFreeTypePutsIt) {
    struct Case {
        int version;
        std::string text;
        std::vector<uint32_t> codes;
        double scale;
    } cases[] = {
        {8, "Hiya, World", {'H', 'i', 'y', 'a', ',', ' ', 'W', 'o', 'r', 'l', 'd'}, 1.0},
        {8, "Hiya, World", {'H', 'i', 'y', 'a', ',', ' ', 'W', 'o', 'r', 'l', 'd'}, 2.0},
        {5, "\x80 Euro", {0x20AC, ' ', 'E', 'u', 'r', 'o'}, 1.0},
    };
    SetSystemAnsiCodePage(1252);
    DeviceFont* font = DeviceFont::Open("DejaVu Sans", false, false);
    ASSERT_NE(font, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + " at " + std::to_string(c.scale));
        FieldScene scene;
        scene.version = c.version;
        scene.outlines = false;
        scene.height = 480;
        scene.text = c.text;
        scene.bounds = {0, 3600, 0, 1000};
        scene.place = Affine::Place(0, c.scale, 400, 200);
        Drawn drawn;
        Load(&drawn, scene);
        const int pixels = int(24 * c.scale), inset = int(2 * c.scale);
        const std::vector<int> expected =
            FreeTypeLine(font->Path(), pixels, 20 + inset, 10 + inset + FreeTypeAscent(font->Path(), pixels), c.codes);
        int worst = 0, inked = 0;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const uint32_t p = drawn.Pixel(x, y);
                const int want = expected[size_t(y) * kW + x];
                for (int s = 0; s < 24; s += 8) worst = std::max(worst, std::abs(int((p >> s) & 0xFF) - want));
                inked += (p & 0xFF) < 128;
            }
        EXPECT_LE(worst, 1);
        EXPECT_GT(inked, 60 * c.scale * c.scale);
    }
    font->~DeviceFont();
    FreeMemory(font);
    SetSystemAnsiCodePage(0);
}

// The face fontconfig's sorted list for a family gives a character: the first font of the list whose
// character set has it, as a file and face index; empty when no installed font has it.
struct FallbackFace {
    std::string file;
    int index = 0;
};
FallbackFace FontconfigFaceFor(const char* family, uint32_t code) {
    FcPattern* p = FcNameParse(reinterpret_cast<const FcChar8*>(family));
    FcPatternAddInteger(p, FC_WEIGHT, FC_WEIGHT_REGULAR);
    FcPatternAddInteger(p, FC_SLANT, FC_SLANT_ROMAN);
    FcConfigSubstitute(nullptr, p, FcMatchPattern);
    FcDefaultSubstitute(p);
    FcResult result;
    FcFontSet* sorted = FcFontSort(nullptr, p, FcTrue, nullptr, &result);
    FcPatternDestroy(p);
    FallbackFace found;
    for (int i = 0; sorted != nullptr && i < sorted->nfont && found.file.empty(); ++i) {
        FcCharSet* cs = nullptr;
        FcChar8* f = nullptr;
        if (FcPatternGetCharSet(sorted->fonts[i], FC_CHARSET, 0, &cs) != FcResultMatch || !FcCharSetHasChar(cs, code) ||
            FcPatternGetString(sorted->fonts[i], FC_FILE, 0, &f) != FcResultMatch)
            continue;
        found.file = reinterpret_cast<const char*>(f);
        FcPatternGetInteger(sorted->fonts[i], FC_INDEX, 0, &found.index);
    }
    if (sorted != nullptr) FcFontSetDestroy(sorted);
    return found;
}

// One field, four scripts: "Aあ가中" in DejaVu Sans. Each character is drawn by the face fontconfig's
// fallback list gives it (DejaVu itself for the Latin letter), as that face draws it alone at that place,
// pens advancing by each face's own advance, all on the field's baseline.
TEST(FieldDraw, EachCharacterOfAMixedLineComesFromTheFaceThatHasIt) {
    const uint32_t codes[] = {'A', 0x3042, 0xAC00, 0x4E2D};
    const char* family = "DejaVu Sans";
    std::vector<FallbackFace> faces;
    for (uint32_t code : codes) {
        faces.push_back(FontconfigFaceFor(family, code));
        if (faces.back().file.empty()) GTEST_SKIP() << "no installed font has U+" << std::hex << code << " (scripts/install-deps)";
    }
    DeviceFont* font = DeviceFont::Open(family, false, false);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(faces[0].file, font->Path()) << "the Latin letter is the face's own";
    FieldScene scene;
    scene.outlines = false;
    scene.deviceFace = family;
    scene.height = 480;
    scene.text = "A\xE3\x81\x82\xEA\xB0\x80\xE4\xB8\xAD";
    scene.bounds = {0, 3600, 0, 1000};
    scene.place = Affine::Place(0, 1, 400, 200);
    Drawn drawn;
    Load(&drawn, scene);
    constexpr int kPixels = 24;
    const int baseline = 10 + 2 + FreeTypeAscent(font->Path(), kPixels);
    std::vector<int> coverage(size_t(kW) * kH, 0);
    FT_Library library;
    ASSERT_EQ(FT_Init_FreeType(&library), 0);
    int pen = 20 + 2;
    std::vector<int> lefts;
    for (size_t i = 0; i < faces.size(); ++i) {
        SCOPED_TRACE(faces[i].file);
        FT_Face face;
        ASSERT_EQ(FT_New_Face(library, faces[i].file.c_str(), faces[i].index, &face), 0);
        FT_Set_Pixel_Sizes(face, kPixels, kPixels);
        // A real glyph, not the missing-glyph box.
        EXPECT_NE(FT_Get_Char_Index(face, codes[i]), 0u);
        ASSERT_EQ(FT_Load_Char(face, codes[i], FT_LOAD_RENDER), 0);
        const FT_Bitmap& b = face->glyph->bitmap;
        for (unsigned row = 0; row < b.rows; ++row)
            for (unsigned col = 0; col < b.width; ++col) {
                const int tx = pen + face->glyph->bitmap_left + int(col), ty = baseline - face->glyph->bitmap_top + int(row);
                if (tx < 0 || tx >= kW || ty < 0 || ty >= kH) continue;
                int& k = coverage[size_t(ty) * kW + tx];
                const int g = b.buffer[row * b.pitch + col];
                k = k + g - (k * g + 127) / 255;
            }
        lefts.push_back(pen);
        pen += int((face->glyph->advance.x + 32) >> 6);
        FT_Done_Face(face);
    }
    FT_Done_FreeType(library);
    lefts.push_back(pen);
    int worst = 0;
    std::vector<int> inked(faces.size(), 0);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const uint32_t p = drawn.Pixel(x, y);
            const int want = 255 - coverage[size_t(y) * kW + x];
            for (int s = 0; s < 24; s += 8) worst = std::max(worst, std::abs(int((p >> s) & 0xFF) - want));
            for (size_t i = 0; i < faces.size(); ++i) inked[i] += (p & 0xFF) < 128 && x >= lefts[i] && x < lefts[i + 1];
        }
    EXPECT_LE(worst, 1);
    for (size_t i = 0; i < faces.size(); ++i) EXPECT_GT(inked[i], 20) << "character " << i << " from " << faces[i].file;
    // The field measures what it draws: its text is as wide as the four advances.
    EXPECT_EQ(drawn.field->GetTextWidth(), pen - 22);
    font->~DeviceFont();
    FreeMemory(font);
}

// A device-font field inside a clip masked by script, or inside a clip's scroll window that has no cache
// surface, is cut to the mask or the window: no ink right of its edge, ink left of it. A shape drawn after
// the field in the same clip is still cut by it, whose edges go back to the renderer after the text.
TEST(FieldDraw, DeviceTextUnderAScriptMaskOrScrollWindowIsCutToIt) {
  for (bool window : {false, true}) {
    SCOPED_TRACE(window ? "a scroll window" : "a script mask");
    builder::MovieBuilder movie;
    movie.SetVersion(8);
    movie.SetStageSize(kW, kH);
    movie.AddTag(kTagFont2, builder::FontBody(builder::FixedAdvanceFont(1, "DejaVu Sans", {'a'}, 500, 800, 200)));
    builder::EditTextFields field;
    field.id = 2;
    field.bounds = {0, 7600, 0, 1000};
    field.flags = kFieldFlags;
    field.fontId = 1;
    field.height = 480;
    field.text = "Hiya World Hiya World Hiya World";
    movie.AddTag(kTagEditText, builder::EditTextBody(field));
    auto solid = [&](uint16_t id, const Geometry& g, Rgba color) {
        builder::ShapeDesc shape;
        shape.styles.fills = {builder::FillStyleDesc::Solid(color)};
        shape.records = testing::Records(g);
        movie.AddTag(32, builder::ShapeBody(32, id, testing::BoundsOf(g), shape));
    };
    solid(3, testing::Rectangle(0, 0, 7600, 600), {220, 0, 0, 255});
    solid(4, testing::Rectangle(0, 0, 3000, 2400), {0, 0, 255, 255});
    builder::MovieBuilder holder;
    builder::AddPlace(holder, builder::PlaceDesc{.depth = 1, .character = 2});
    builder::AddPlace(holder, builder::PlaceDesc{.depth = 2, .character = 3, .matrix = Affine::Place(0, 1, 0, 1200).Record()});
    holder.ShowFrame();
    builder::AddSprite(movie, 10, holder);
    builder::MovieBuilder mask;
    builder::AddPlace(mask, builder::PlaceDesc{.depth = 1, .character = 4});
    mask.ShowFrame();
    builder::AddSprite(movie, 11, mask);
    builder::AddPlace(movie, builder::PlaceDesc{.depth = 1, .character = 10, .matrix = Affine::Place(0, 1, 400, 200).Record()});
    builder::AddPlace(movie, builder::PlaceDesc{.depth = 2, .character = 11, .matrix = Affine::Place(0, 1, 400, 200).Record()});
    movie.ShowFrame();
    Drawn drawn;
    drawn.Play(movie);
    DisplayObject* clip = drawn.player.rootLevel->owner->firstChild;
    ASSERT_TRUE(clip && clip->nextSibling);
    DisplayObject* maskClip = clip->nextSibling;
    if (window) {
        // The window the mask would cover, set as the scrollRect setter does; nothing asks for a surface.
        maskClip->flags &= ~DisplayObject::kVisible;
        BitmapCacheView* cache = clip->EnsureBitmapCache();
        ASSERT_NE(cache, nullptr);
        cache->requestedFlags |= BitmapCacheView::kScrollRect;
        cache->scrollWidth = 3000, cache->scrollHeight = 2400;
        cache->redrawByte = 1;
        clip->Invalidate();
    } else {
        PairAsMask(maskClip, clip);
    }
    drawn.Redraw();
    if (window) {
        ASSERT_FALSE(clip->props->bitmapCache->active);
    }
    // The mask covers pixels 20 to 170 across and 10 to 130 down; the text runs from x 22 on rows 12 to
    // 60, the red bar covers rows 70 to 100.
    int inkInside = 0, inkOutside = 0, redInside = 0, redOutside = 0;
    for (int y = 10; y < 60; ++y)
        for (int x = 20; x < 400; ++x) {
            const bool ink = (drawn.Pixel(x, y) & 0xFF) < 160;
            if (x < 170) inkInside += ink;
            if (x >= 171) inkOutside += ink;
        }
    for (int y = 72; y < 98; ++y)
        for (int x = 20; x < 400; ++x) {
            // The target's words hold alpha, red, green, blue from the top byte down.
            const bool red = drawn.Pixel(x, y) == 0xFFDC0000u;
            if (x < 169) redInside += red;
            if (x >= 171) redOutside += !(drawn.Pixel(x, y) == 0xFFFFFFFFu);
        }
    EXPECT_GT(inkInside, 50);
    EXPECT_EQ(inkOutside, 0);
    EXPECT_EQ(redInside, 149 * 26);
    EXPECT_EQ(redOutside, 0);
  }
}

// Device text is not drawn turned: a rotated field leaves its pixels alone.
TEST(FieldDraw, TurnedDeviceFieldsDrawNothing) {
    FieldScene scene;
    scene.outlines = false;
    scene.height = 480;
    scene.text = "Hiya";
    scene.extraFlags = 0x0800;
    scene.place = Affine::Place(15, 1, 1200, 400);
    Drawn drawn;
    Load(&drawn, scene);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) ASSERT_EQ(drawn.Pixel(x, y), 0xFFFFFFFFu) << x << "," << y;
}

// The 8-bit and 16-bit forms the device takes: double-byte codes as lead and trail bytes; old movies
// always go narrow, newer ones only with ASCII.
TEST(FieldDraw, NarrowAndWideTextOfARun) {
    const CharEntry run[] = {{'A', 0, 0}, {0x82A0, 0, 0}, {0xE9, 0, 0}};
    int32_t length = 0;
    char* narrow = FieldTextRenderer::MakeNarrowText(run, 3, &length);
    ASSERT_NE(narrow, nullptr);
    EXPECT_EQ(length, 4);
    EXPECT_EQ(std::string(narrow, 5), std::string("A\x82\xA0\xE9\0", 5));
    FreeMemory(narrow);
    uint16_t* wide = FieldTextRenderer::MakeWideText(run, 3);
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(wide), 4), std::u16string(u"A\x82A0\xE9\0", 4));
    FreeMemory(wide);

    TextFieldEngine engine(nullptr, nullptr);
    engine.renderer.currentVersion = 5;
    EXPECT_TRUE(engine.renderer.CanUseNarrowText(run, 3));
    engine.renderer.currentVersion = 6;
    EXPECT_FALSE(engine.renderer.CanUseNarrowText(run, 3));
    EXPECT_TRUE(engine.renderer.CanUseNarrowText(run, 1));
}

}  // namespace
}  // namespace tvx

namespace tvx {
namespace {

// Underlines and bullets, positions worked by hand. The field sits at (400, 608) twips, its text at 512
// twips (half the em): the view starts 40 twips in, a bullet paragraph is indented 720 more, so the pen
// starts at 760 (device 1160 twips, 58 px) and "AB" ends 700 twips later (93 px). The baseline is at
// 40 + 450 (device 1098 twips); the descent is 125, so the underline's row is 1098 + 62 = 1160 twips: pixel
// row 58, one pixel high. The bullet stands 360 twips left of the pen (device 800 twips, 40 px), its square
// 200 twips wide from 250 to 50 twips above the baseline (rows 42.4 to 52.4).
TEST(FieldDraw, UnderlinesAndBulletsSitWhereTheLineMetricsPutThem) {
    for (int version : {7, 8}) {
        SCOPED_TRACE(version);
        FieldScene scene;
        scene.version = version;
        scene.extraFlags = 0x0200 | 0x0020 | 0x0040;  // HTML, multiline, word wrap
        scene.place = Affine::Place(0, 1, 400, 608);
        Drawn drawn;
        Load(&drawn, scene);
        drawn.field->SetText(R"(<li><font color="#FF0000"><u>AB</u> CCCC CCCC CCCC</font></li>)", true);
        drawn.Redraw();
        ASSERT_GE(drawn.field->lineCount, 2) << "the item wraps";
        const uint32_t red = 0xFFFF0000u, white = 0xFFFFFFFFu;
        for (int x : {58, 75, 92}) {
            EXPECT_EQ(drawn.Pixel(x, 58), red) << x;
            EXPECT_EQ(drawn.Pixel(x, 57), white) << x;
            EXPECT_EQ(drawn.Pixel(x, 59), white) << x;
        }
        EXPECT_EQ(drawn.Pixel(57, 58), white) << "the underline starts with the segment";
        EXPECT_EQ(drawn.Pixel(94, 58), white) << "and ends with it";
        // Black below version 8, the line's colour from 8.
        const uint32_t mark = version >= 8 ? red : 0xFF000000u;
        EXPECT_EQ(drawn.Pixel(41, 45), mark);
        EXPECT_EQ(drawn.Pixel(49, 51), mark);
        EXPECT_EQ(drawn.Pixel(51, 45), white);
        EXPECT_EQ(drawn.Pixel(41, 41), white);
        // The wrapped line below has no bullet: its rows are 575 twips (28.75 px) further down.
        for (int y = 71; y <= 81; ++y) EXPECT_EQ(drawn.Pixel(45, y), white) << y;
    }
}

}  // namespace
}  // namespace tvx

namespace tvx {
namespace {

int Channel(uint32_t v, int shift) { return int((v >> shift) & 0xFF); }

// "Hiya World" in a device font, the field's frame at (20, 10) pixels, 180 x 50, turned by degrees.
FieldScene DeviceLine(int degrees = 0, uint16_t extraFlags = 0) {
    FieldScene s;
    s.outlines = false;
    s.height = 480;
    s.text = "Hiya World";
    s.extraFlags = extraFlags;
    s.bounds = {0, 3600, 0, 1000};
    s.place = Affine::Place(degrees, 1, 400, 200);
    return s;
}

// Device text under a colour transform that halves alpha is drawn into a buffer of the field's own and
// composited: every pixel (text, background, border) lies half way between the opaque drawing, which the
// test above checks against FreeType, and the white stage. Turned, it still draws nothing.
TEST(FieldDraw, DeviceTextUnderHalfAlphaIsCompositedHalfWay) {
    builder::ColorTransformDesc half;
    half.hasMultiply = true;
    half.alphaMul = 128;
    auto scene = [](int degrees) { return DeviceLine(degrees, 0x0800); };  // border and background
    Drawn opaque;
    Load(&opaque, scene(0));
    opaque.field->borderColor = 0xFF2040C0u;
    opaque.field->backgroundColor = 0xFFF0E020u;
    opaque.Redraw();
    FieldScene faded = scene(0);
    faded.tint = half;
    Drawn drawn;
    Load(&drawn, faded);
    drawn.field->borderColor = 0xFF2040C0u;
    drawn.field->backgroundColor = 0xFFF0E020u;
    drawn.Redraw();
    ASSERT_NE(drawn.field->offscreen, nullptr) << "composited, not written into the stage";
    int worst = 0, inked = 0, covered = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const uint32_t o = opaque.Pixel(x, y), p = drawn.Pixel(x, y);
            inked += Channel(o, 0) < 100 && Channel(o, 16) < 100;
            covered += o != 0xFFFFFFFFu;
            for (int s = 0; s < 24; s += 8) {
                const int want = 255 - ((255 - Channel(o, s)) * 128 + 128) / 256;
                worst = std::max(worst, std::abs(Channel(p, s) - want));
            }
        }
    EXPECT_LE(worst, 2);
    EXPECT_GT(inked, 60);
    // The frame from (20, 10) to (200, 60), its right and bottom border pixels included.
    EXPECT_EQ(covered, 181 * 51);
    EXPECT_NE(drawn.Pixel(200, 35), 0xFFFFFFFFu);
    EXPECT_EQ(drawn.Pixel(201, 35), 0xFFFFFFFFu);

    FieldScene turned = scene(15);
    turned.tint = half;
    Drawn none;
    Load(&none, turned);
    int touched = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) touched += none.Pixel(x, y) != 0xFFFFFFFFu;
    EXPECT_EQ(touched, 0);
}

// Device text in a blend group is blended with what lies below: inverting a blue stage where the text
// covers it, whether the field itself or the clip holding it inverts. The coverage comes from the same
// field drawn plainly on white.
TEST(FieldDraw, DeviceTextInABlendGroupInvertsWhatLiesBelow) {
    for (bool inClip : {false, true}) {
        SCOPED_TRACE(inClip ? "the clip inverts" : "the field inverts");
        FieldScene scene = DeviceLine();
        if (inClip) scene.outer = {Affine::Place(0, 1, 0, 0)};
        Drawn plain;
        Load(&plain, scene);
        scene.blendMode = 10;  // invert
        scene.background = Rgba{0, 0, 255};
        Drawn inverted;
        Load(&inverted, scene);
        int worst = 0, inked = 0;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const int k = 255 - Channel(plain.Pixel(x, y), 16);
                inked += k > 128;
                const uint32_t p = inverted.Pixel(x, y);
                worst = std::max({worst, std::abs(Channel(p, 16) - k), std::abs(Channel(p, 8) - k),
                                  std::abs(Channel(p, 0) - (255 - k))});
            }
        EXPECT_LE(worst, 2);
        EXPECT_GT(inked, 60);
    }
}

// A device-font field drawn into a bitmap, where there is no device canvas, is composited there: the
// bitmap holds the stage's pixels of the field, moved to the bitmap's origin.
TEST(FieldDraw, DeviceTextDrawnIntoABitmapMatchesTheStage) {
    Drawn drawn;
    Load(&drawn, DeviceLine(0, 0x0800));
    drawn.field->backgroundColor = 0xFFF0E020u;
    drawn.Redraw();
    void* block = AllocateMemory(sizeof(BitmapData));
    ASSERT_NE(block, nullptr);
    auto* bitmap = new (block) BitmapData(&drawn.player, 200, 60, false, 0xFFFFFFFFu);
    ASSERT_TRUE(bitmap->IsValid());
    NativeCall call{};
    call.player = &drawn.player;
    TransformMatrix identity;
    identity.SetIdentity(&drawn.player);
    EXPECT_EQ(bitmap->DrawDisplayObject(drawn.field->instance, identity, nullptr, Rect{0, 200, 0, 60}, &call), 0);
    int worst = 0, inked = 0;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 200; ++x) {
            uint32_t p;
            std::memcpy(&p, bitmap->surface->Row(y) + 4 * x, 4);
            const uint32_t want = x < 181 && y < 51 ? drawn.Pixel(x + 20, y + 10) : 0xFFFFFFFFu;
            worst = std::max(worst, ChannelDiff(p, want));
            inked += (p & 0xFF) < 100;
        }
    EXPECT_LE(worst, 1);
    EXPECT_GT(inked, 60);
    bitmap->Release();
}

// Outline text scrolled sideways is cut to the view: the field's glyphs, pens moved left by the scroll,
// filled by Cairo inside a clip of the view rectangle under the same matrices. Upright on the advanced
// path (version 8) and the outline path (version 7), and turned.
TEST(FieldDraw, OutlineTextScrolledSidewaysIsCutToTheView) {
    struct Case {
        const char* name;
        int version;
        bool advanced;
        Affine place;
    } cases[] = {
        {"advanced", 8, true, Affine::Place(0, 1, 400, 600)},
        {"outlines", 8, false, Affine::Place(0, 1, 400, 600)},
        {"turned", 7, false, Affine::Place(12, 1, 800, 300)},
    };
    const std::string text = "ABCABCABCABC";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FieldScene scene;
        scene.version = c.version;
        scene.advanced = c.advanced;
        scene.text = text;
        scene.bounds = {0, 3000, 0, 1200};
        scene.place = c.place;
        Drawn drawn;
        Load(&drawn, scene);
        ASSERT_GT(drawn.field->GetMaxHScroll(), 1000);
        // Half a glyph in: the first glyph straddles the view's left edge.
        drawn.field->SetHScroll(1000 + kAdvance / 4);
        const int32_t hscroll = drawn.field->hscroll;
        ASSERT_GT(hscroll, 1000);
        drawn.Redraw();

        CairoOracle oracle(kW, kH, 4);
        const std::vector<Affine> chain = {c.place};
        oracle.PushClip(testing::Rectangle(40, 40, 2960, 1160), chain);
        FillLine(&oracle, chain, text, 40 - hscroll);
        oracle.PopClip();
        int differing = 0, inked = 0;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                inked += (drawn.Pixel(x, y) & 0xFF) < 128;
                if (oracle.NearEdge(x, y)) continue;
                differing += ChannelDiff(drawn.Pixel(x, y), oracle.Pixel(x, y)) > 1;
            }
        EXPECT_EQ(differing, 0);
        EXPECT_GT(inked, 300);
    }
}

// A redraw of a band of the stage builds only the lines that cross it and gives the pixels of a whole
// drawing: outline glyphs of the other lines are not made, device text and its composite are cut to it.
TEST(FieldDraw, ARedrawnBandDrawsOnlyTheLinesItCrosses) {
    builder::ColorTransformDesc half;
    half.hasMultiply = true;
    half.alphaMul = 128;
    struct Case {
        const char* name;
        bool outlines;
        bool faded;
    } cases[] = {{"outlines", true, false}, {"device", false, false}, {"device composited", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FieldScene scene;
        scene.outlines = c.outlines;
        scene.height = c.outlines ? 512 : 480;
        scene.text = c.outlines ? "AAA\rBBB\rCCC\rAAA" : "Hiya\rWorld\rHiya\rWorld";
        scene.extraFlags = 0x0020;  // multiline
        scene.bounds = {0, 4000, 0, 2400};
        scene.place = Affine::Place(0, 1, 400, 600);
        if (c.faded) scene.tint = half;
        Drawn whole;
        Load(&whole, scene);
        ASSERT_EQ(whole.field->lineCount, 4);
        Drawn banded;
        Load(&banded, scene);
        // Rows 92 to 116: inside the third line (rows 89.5 to 118.25 for the outlines).
        for (int y = 0; y < kH; ++y) std::memset(banded.target.Row(y), 0x80, 4 * kW);
        DisplayRoot* display = banded.player.display;
        display->stageView.ClearInvalidRects();
        display->stageView.AddInvalidRect(Rect{0, kW * 4, 92 * 4, 116 * 4}, false);
        display->DrawInvalidRects();
        int inBand = 0, outside = 0;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                if (y >= 92 && y < 116) {
                    inBand += banded.Pixel(x, y) != whole.Pixel(x, y);
                } else {
                    outside += banded.Pixel(x, y) != 0x80808080u;
                }
            }
        EXPECT_EQ(inBand, 0);
        EXPECT_EQ(outside, 0);
        if (c.outlines) {
            int edges = 0;
            for (const RasterEdge* e = banded.field->glyphEdges[1]; e; e = e->next) {
                ++edges;
                EXPECT_GE(std::min(e->y0, e->y1), 358);
                EXPECT_LE(std::max(e->y0, e->y1), 473);
            }
            EXPECT_GT(edges, 0);
        }
    }
}

}  // namespace
}  // namespace tvx

namespace tvx {
namespace {

// The fitting each queued advanced glyph of the field's text was placed with, in drawing order.
std::vector<int> GlyphFits(TextFieldEngine* field) {
    std::vector<int> fits;
    for (FillRecord* f = field->glyphFills[1]; f; f = f->next) {
        if (f->kind != kFillGlyph && f->kind != kFillGlyphTransform) continue;
        const GlyphRunState* run = GlyphRunOf(f);
        for (int32_t i = 0; run && i < run->glyphCount; ++i) fits.push_back(run->glyphs[i].gridFit);
    }
    return fits;
}

// Advanced glyphs of a field fitted to whole pixels (the default) keep that fitting on the left; a
// paragraph aligned otherwise, or a field sized about its centre or right edge, is fitted to sub-pixels
// while it is drawn, and the field's own setting is what it was afterwards.
TEST(FieldDraw, AlignedTextIsFittedToSubPixels) {
    struct Case {
        const char* name;
        const char* html;
        int32_t autoSize;
        std::vector<int> fits;
    } cases[] = {
        {"left", "<p>AB</p><p>CA</p>", 0, {1, 1, 1, 1}},
        {"right then left", "<p align=\"right\">AB</p><p>CA</p>", 0, {2, 2, 1, 1}},
        {"centre", "<p align=\"center\">AB</p>", 0, {2, 2}},
        {"sized about the centre", "<p>AB</p>", 2, {2, 2}},
        {"sized from the left", "<p>AB</p>", 1, {1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FieldScene scene;
        scene.extraFlags = 0x0200 | 0x0020;  // HTML, multiline
        scene.bounds = {0, 4000, 0, 2400};
        scene.advanced = true;
        Drawn drawn;
        Load(&drawn, scene);
        drawn.field->SetText(c.html, true);
        if (c.autoSize) drawn.field->SetAutoSize(c.autoSize);
        drawn.Redraw();
        ASSERT_TRUE(drawn.field->advancedText);
        std::vector<int> fits = GlyphFits(drawn.field);
        std::sort(fits.begin(), fits.end(), std::greater<int>());
        EXPECT_EQ(fits, c.fits);
        const TextRenderSettings* settings = drawn.field->instance->GetTextRenderSettings();
        ASSERT_NE(settings, nullptr);
        EXPECT_EQ(settings->GetGridFitType(), 1);
    }
}

}  // namespace
}  // namespace tvx

namespace tvx {
namespace {

// A selection wider than the view, the text scrolled sideways: the black box runs from the view's left
// edge (22 px) to its right edge (168 px) and no further, and the selected glyphs on it are white. Every
// pixel of the box's rows is a grey between the two; the columns just outside the view stay white.
TEST(FieldDraw, ASelectionIsWhiteOnBlackCutToTheView) {
    for (bool outlines : {true, false}) {
        SCOPED_TRACE(outlines ? "outlines" : "device");
        FieldScene scene = outlines ? FieldScene() : DeviceLine();
        scene.version = outlines ? 7 : 8;
        scene.text = outlines ? "ABCABCABCABC" : "Hiya World Hiya World Hiya World";
        scene.bounds = {0, 3000, 0, 1200};
        scene.place = Affine::Place(0, 1, 400, 600);
        Drawn drawn;
        Load(&drawn, scene);
        const int32_t length = int32_t(scene.text.size());
        drawn.field->SetHScroll(drawn.field->GetMaxHScroll() / 2);
        ASSERT_GT(drawn.field->hscroll, 0);
        drawn.field->selectionBegin = 0;
        drawn.field->selectionEnd = length;
        drawn.Redraw();
        int black = 0, white = 0, coloured = 0, outside = 0;
        for (int y = 34; y < 53; ++y) {
            for (int x = 22; x < 168; ++x) {
                const uint32_t p = drawn.Pixel(x, y);
                const int r = Channel(p, 16), g = Channel(p, 8), b = Channel(p, 0);
                coloured += r != g || g != b;
                black += r < 16;
                white += r > 240;
            }
            outside += drawn.Pixel(21, y) != 0xFFFFFFFFu;
            outside += drawn.Pixel(168, y) != 0xFFFFFFFFu;
        }
        EXPECT_EQ(coloured, 0);
        EXPECT_EQ(outside, 0);
        EXPECT_GT(black, 500);
        EXPECT_GT(white, 300);
        // The box reaches both edges of the view.
        for (int x : {22, 167}) {
            int column = 0;
            for (int y = 34; y < 53; ++y) column += Channel(drawn.Pixel(x, y), 16) < 16;
            EXPECT_GT(column, 3) << x;
        }
    }
}

}  // namespace
}  // namespace tvx

// ---- fields as masks ----

namespace tvx {
namespace {

// How a field masks: as a clip layer over what follows it, or paired with a clip as setMask pairs them.
enum class MaskBy { kClipLayer, kScript };

// The scene's field masking a block of colour covering the stage: the field as a clip layer at depth 1
// clipping the block's clip at depth 2, or the field at depth 2 made the mask of the block's clip at 1.
void LoadMasking(Drawn* out, const FieldScene& s, MaskBy by, Rgba block) {
    builder::MovieBuilder movie;
    movie.SetVersion(uint8_t(s.version));
    movie.SetStageSize(kW, kH);
    AddFieldTags(movie, s);
    builder::ShapeDesc shape;
    shape.styles.fills = {builder::FillStyleDesc::Solid(block)};
    const Geometry cover = testing::Rectangle(0, 0, kW * 20, kH * 20);
    shape.records = testing::Records(cover);
    movie.AddTag(32, builder::ShapeBody(32, 3, testing::BoundsOf(cover), shape));
    builder::MovieBuilder holder;
    builder::AddPlace(holder, builder::PlaceDesc{.depth = 1, .character = 3});
    holder.ShowFrame();
    builder::AddSprite(movie, 10, holder);
    if (by == MaskBy::kClipLayer) {
        builder::AddPlace(movie, builder::PlaceDesc{.depth = 1, .character = 2, .matrix = s.place.Record(), .clipDepth = 2});
        builder::AddPlace(movie, builder::PlaceDesc{.depth = 2, .character = 10});
    } else {
        builder::AddPlace(movie, builder::PlaceDesc{.depth = 1, .character = 10});
        builder::AddPlace(movie, builder::PlaceDesc{.depth = 2, .character = 2, .matrix = s.place.Record()});
    }
    movie.ShowFrame();
    out->Play(movie);
    DisplayObject* first = out->player.rootLevel->owner->firstChild;
    ASSERT_TRUE(first && first->nextSibling);
    DisplayObject* fieldInstance = by == MaskBy::kClipLayer ? first : first->nextSibling;
    ASSERT_TRUE(fieldInstance->props->textField);
    out->field = fieldInstance->props->textField;
    if (by == MaskBy::kScript) {
        PairAsMask(fieldInstance, first);
        out->Redraw();
    }
}

// The glyphs of a line as one outline in field twips (at 512 twips, the baseline 40 + 450 down), the
// pen starting at pen.
Geometry LineOutline(const std::string& text, int32_t pen) {
    const double baseline = 40 + kAscent * 512 / 1024;
    Geometry line;
    for (char code : text) {
        for (const auto& [glyphCode, g] : Glyphs()) {
            if (glyphCode != uint16_t(code)) continue;
            for (testing::ShapeContour c : g) {
                c.x = pen + c.x / 2, c.y = baseline + c.y / 2;
                for (testing::Seg& s : c.segs) {
                    s.cx = pen + s.cx / 2, s.cy = baseline + s.cy / 2;
                    s.x = pen + s.x / 2, s.y = baseline + s.y / 2;
                }
                line.push_back(c);
            }
        }
        pen += (code == ' ' ? kSpaceAdvance : kAdvance) / 2;
    }
    return line;
}

// An embedded-font field masks with what it draws: the blue block shows exactly where Cairo, clipping
// to the same glyph outlines under the same matrix, fills it. The field masks as a clip layer and by
// script, upright and turned; with its background on, the whole frame shows (the glyphs, one of which
// turns the other way round, leave no holes in it); scrolled sideways, the text is cut to the view.
TEST(FieldDraw, AnEmbeddedFontFieldMasksWithItsGlyphsAndFrame) {
    struct Case {
        const char* name;
        MaskBy by;
        Affine place;
        uint16_t extraFlags;
        int32_t hscroll;
    } cases[] = {
        {"clip layer", MaskBy::kClipLayer, Affine::Place(0, 1, 400, 600), 0, 0},
        {"script mask, turned", MaskBy::kScript, Affine::Place(12, 1.5, 800, 200), 0, 0},
        {"with its background", MaskBy::kClipLayer, Affine::Place(0, 1, 400, 600), 0x0800, 0},
        {"scrolled sideways, turned", MaskBy::kClipLayer, Affine::Place(12, 1, 800, 300), 0, 1000 + kAdvance / 4},
    };
    const Rgba blue{0, 0, 255};
    const std::string text = "ABCABCABCABC";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FieldScene scene;
        scene.text = text;
        scene.extraFlags = c.extraFlags;
        scene.bounds = {0, 3000, 0, 1200};
        scene.place = c.place;
        Drawn drawn;
        LoadMasking(&drawn, scene, c.by, blue);
        if (c.hscroll) {
            ASSERT_GT(drawn.field->GetMaxHScroll(), c.hscroll);
            // As the hscroll setter does: the instance changed, and its mask is made again.
            drawn.field->SetHScroll(c.hscroll);
            drawn.field->instance->Invalidate();
            drawn.Redraw();
        }
        CairoOracle oracle(kW, kH, 4);
        const std::vector<Affine> chain = {c.place};
        if (c.extraFlags) {
            // The frame, its border stroked half a pixel beyond it.
            oracle.PushClip(testing::Rectangle(-10, -10, 3010, 1210), chain);
        } else {
            // The text runs past the view, which cuts it as it cuts the drawing.
            oracle.PushClip(testing::Rectangle(40, 40, 2960, 1160), chain);
            oracle.PushClip(LineOutline(text, 40 - c.hscroll), chain);
        }
        oracle.Fill(testing::Rectangle(0, 0, kW * 20, kH * 20), {}, blue);
        oracle.PopClip();
        if (!c.extraFlags) oracle.PopClip();
        int differing = 0, shown = 0, interior = 0;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                shown += drawn.Pixel(x, y) == 0xFF0000FFu;
                if (oracle.NearEdge(x, y)) continue;
                ++interior;
                differing += ChannelDiff(drawn.Pixel(x, y), oracle.Pixel(x, y)) > 1;
            }
        EXPECT_EQ(differing, 0);
        EXPECT_GT(interior, kW * kH / 2);
        EXPECT_GT(shown, c.extraFlags ? 5000 : 300);
        // The mask takes the mouse exactly where it lets the block show: at the centre of every pixel
        // wholly shown, and of no pixel left white.
        DisplayObject* mask = drawn.field->instance;
        RenderState parents;
        mask->GetConcatenatedMatrix(&parents);
        int missed = 0, stray = 0;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const uint32_t p = drawn.Pixel(x, y);
                if (p != 0xFF0000FFu && p != 0xFFFFFFFFu) continue;
                const bool hit = mask->HitTestShapeTree(parents, Point{4 * x + 2, 4 * y + 2}, true, nullptr) == mask;
                missed += p == 0xFF0000FFu && !hit;
                stray += p == 0xFFFFFFFFu && hit;
            }
        EXPECT_EQ(missed, 0);
        EXPECT_EQ(stray, 0);
    }
}

// A device-font field masks with the outlines of the installed font's glyphs, as FreeType renders
// them where the field draws them, cut to the view (the text runs past it): the block's coverage is
// FreeType's within the rasterizer's anti-aliasing. Scaled, the glyphs are those of the larger size.
TEST(FieldDraw, ADeviceFontFieldMasksWithTheInstalledGlyphOutlines) {
    struct Case {
        const char* name;
        MaskBy by;
        double scale;
    } cases[] = {{"clip layer", MaskBy::kClipLayer, 1.0}, {"script mask, scaled", MaskBy::kScript, 2.0}};
    DeviceFont* font = DeviceFont::Open("DejaVu Sans", false, false);
    ASSERT_NE(font, nullptr);
    const std::string text = "Hiya World Hiya World Hiya World";
    std::vector<uint32_t> codes(text.begin(), text.end());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FieldScene scene;
        scene.outlines = false;
        scene.height = 480;
        scene.text = text;
        scene.bounds = {0, 3600, 0, 1000};
        scene.place = Affine::Place(0, c.scale, 400, 200);
        Drawn drawn;
        LoadMasking(&drawn, scene, c.by, Rgba{0, 0, 255});
        const int pixels = int(24 * c.scale), inset = int(2 * c.scale);
        const int left = 20 + inset, top = 10 + inset;
        const int right = 20 + int(180 * c.scale) - inset, bottom = 10 + int(50 * c.scale) - inset;
        std::vector<int> expected = FreeTypeLine(font->Path(), pixels, left, top + FreeTypeAscent(font->Path(), pixels), codes);
        int worst = 0, full = 0;
        double sum = 0;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                // Red and green fall where blue shows through; blue stays.
                const bool inView = x >= left && x < right && y >= top && y < bottom;
                const int want = inView ? expected[size_t(y) * kW + x] : 255;
                const uint32_t p = drawn.Pixel(x, y);
                ASSERT_EQ(Channel(p, 0), 255) << x << "," << y;
                const int diff = std::abs(Channel(p, 16) - want);
                worst = std::max(worst, diff);
                if (inView) sum += diff;
                full += Channel(p, 16) == 0;
            }
        // The rasterizer holds each edge on its grid of quarter pixels and samples it on four rows and
        // columns a pixel: an edge moves a pixel's coverage by up to a quarter (64 levels) from FreeType's
        // exact area, a little more where two edges or a corner share a pixel. A glyph one pixel off
        // would differ by about 16 levels on average over the view, not 3.
        EXPECT_LE(worst, 96);
        EXPECT_LT(sum / ((right - left) * (bottom - top)), 3.0);
        EXPECT_GT(full, 150 * c.scale * c.scale);
        // Nothing right of the view: the text runs past it.
        for (int y = 0; y < kH; ++y)
            for (int x = right; x < kW; ++x) ASSERT_EQ(drawn.Pixel(x, y), 0xFFFFFFFFu) << x << "," << y;
    }
    font->~DeviceFont();
    FreeMemory(font);
}

// With its border on, a device-font field masks with its frame, the right and bottom border pixels
// included, whole: the glyphs inside it leave no holes.
TEST(FieldDraw, ADeviceFontFieldWithItsFrameMasksWithTheFrame) {
    for (MaskBy by : {MaskBy::kClipLayer, MaskBy::kScript}) {
        SCOPED_TRACE(by == MaskBy::kClipLayer ? "clip layer" : "script mask");
        Drawn drawn;
        LoadMasking(&drawn, DeviceLine(0, 0x0800), by, Rgba{0, 0, 255});
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const bool inside = x >= 20 && x <= 200 && y >= 10 && y <= 60;
                ASSERT_EQ(drawn.Pixel(x, y), inside ? 0xFF0000FFu : 0xFFFFFFFFu) << x << "," << y;
            }
    }
}

// Device-font text clipped by a timeline clip layer, or by a script mask, is cut by its shape, not by its
// bounds: a triangle whose corners lie across the text. Off the triangle's edges the stage shows
// FreeType's text inside it and white outside, as Cairo fills the triangle.
TEST(FieldDraw, DeviceTextUnderAClipLayerOrMaskIsCutByItsShape) {
    DeviceFont* font = DeviceFont::Open("DejaVu Sans", false, false);
    ASSERT_NE(font, nullptr);
    const Geometry triangle = {{400, 100, {{false, 0, 0, 4000, 600}, {false, 0, 0, 800, 1300}, {false, 0, 0, 400, 100}}}};
    for (MaskBy by : {MaskBy::kClipLayer, MaskBy::kScript}) {
        SCOPED_TRACE(by == MaskBy::kClipLayer ? "clip layer" : "script mask");
        builder::MovieBuilder movie;
        movie.SetVersion(8);
        movie.SetStageSize(kW, kH);
        AddFieldTags(movie, DeviceLine());
        builder::ShapeDesc shape;
        shape.styles.fills = {builder::FillStyleDesc::Solid({0, 160, 0, 255})};
        shape.records = testing::Records(triangle);
        movie.AddTag(32, builder::ShapeBody(32, 3, testing::BoundsOf(triangle), shape));
        builder::MovieBuilder holder;
        builder::AddPlace(holder, builder::PlaceDesc{.depth = 1, .character = 2, .matrix = Affine::Place(0, 1, 400, 200).Record()});
        holder.ShowFrame();
        builder::AddSprite(movie, 10, holder);
        if (by == MaskBy::kClipLayer) {
            builder::AddPlace(movie, builder::PlaceDesc{.depth = 1, .character = 3, .clipDepth = 2});
            builder::AddPlace(movie, builder::PlaceDesc{.depth = 2, .character = 10});
        } else {
            builder::AddPlace(movie, builder::PlaceDesc{.depth = 1, .character = 10});
            builder::AddPlace(movie, builder::PlaceDesc{.depth = 2, .character = 3});
        }
        movie.ShowFrame();
        Drawn drawn;
        drawn.Play(movie);
        if (by == MaskBy::kScript) {
            DisplayObject* clip = drawn.player.rootLevel->owner->firstChild;
            ASSERT_TRUE(clip && clip->nextSibling);
            PairAsMask(clip->nextSibling, clip);
            drawn.Redraw();
        }
        const std::vector<int> text24 = FreeTypeLine(font->Path(), 24, 22, 12 + FreeTypeAscent(font->Path(), 24), {'H', 'i', 'y', 'a', ' ', 'W', 'o', 'r', 'l', 'd'});
        CairoOracle oracle(kW, kH, 4);
        oracle.Fill(triangle, {}, Rgba{0, 0, 0});
        int worst = 0, inkInside = 0, inkCut = 0;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                if (oracle.NearEdge(x, y)) continue;
                const bool inside = (oracle.Pixel(x, y) & 0xFF) < 128;
                const int ink = text24[size_t(y) * kW + x];
                const uint32_t p = drawn.Pixel(x, y);
                const int want = inside ? ink : 255;
                for (int s = 0; s < 24; s += 8) worst = std::max(worst, std::abs(Channel(p, s) - want));
                inkInside += inside && ink < 128;
                inkCut += !inside && ink < 128;
            }
        EXPECT_LE(worst, 2);
        EXPECT_GT(inkInside, 40);
        // Text the triangle's bounds would have let through.
        EXPECT_GT(inkCut, 40);
    }
    font->~DeviceFont();
    FreeMemory(font);
}

}  // namespace
}  // namespace tvx
