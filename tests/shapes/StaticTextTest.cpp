// Static text drawn from font outlines: glyphs the font lacks are skipped without moving the
// pen, and outlines whose offsets leave the font's data are not read.
#include <gtest/gtest.h>

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <set>

#include "ShapeScene.h"
#include "TimelineTags.h"
#include "host/OffscreenBuffer.h"
#include "player/CorePlayer.h"
#include "player/DisplayObject.h"
#include "player/FrameRender.h"
#include "player/MovieStream.h"
#include "render/RasterEdge.h"

namespace tvx {
namespace {

// A glyph: the left-hand square of the em (1024 units), fill style 1 on its left.
std::vector<uint8_t> SquareGlyph() {
    std::vector<uint8_t> bytes = {0x10};  // one fill bit, no line bits
    const std::vector<uint8_t> records =
        builder::ShapeRecordBytes(11, testing::Records(testing::Rectangle(0, -1024, 512, 0)), 1, 0);
    bytes.insert(bytes.end(), records.begin(), records.end());
    return bytes;
}

struct TextDesc {
    uint16_t font;
    std::vector<uint32_t> glyphs;
    int32_t advance;
};

// A static text (tag 11) of one record: font, colour, x 200, y 2000, height 400 twips.
builder::TagWriter TextBody(uint16_t id, const TextDesc& t) {
    builder::TagWriter w;
    w.U16(id).Rect({0, 8000, 0, 4000}).Matrix(builder::MatrixDesc());
    w.U8(4).U8(12);  // glyph and advance bits
    w.U8(0x8f).U16(t.font).Rgb(10, 20, 30).S16(200).S16(2000).U16(400).U8(uint32_t(t.glyphs.size()));
    {
        builder::BitWriter bits = w.Bits();
        for (uint32_t g : t.glyphs) {
            bits.WriteUBits(g, 4);
            bits.WriteSBits(t.advance, 12);
        }
    }
    w.U8(0);
    return w;
}

// The x of every vertical glyph side, in sub-pixels of scale 4.
std::set<int> RenderSides(const builder::FontDesc& font, const TextDesc& text, bool corruptGlyph1 = false) {
    builder::MovieBuilder movie;
    movie.SetStageSize(240, 180);
    std::vector<uint8_t> body = builder::FontBody(font).Data();
    if (corruptGlyph1) {
        // The offset table follows id, flags, language, the name and the glyph count; its third
        // entry, where glyph 1 ends, now lies far past the font.
        const size_t table = 2 + 1 + 1 + 1 + font.name.size() + 2;
        body[table + 4] = 0xf0;
        body[table + 5] = 0xff;
    }
    movie.AddTag(font.code, body);
    movie.AddTag(kTagStaticText, TextBody(3, text));
    builder::AddPlace(movie, builder::PlaceDesc{.depth = 1, .character = 3, .matrix = builder::MatrixDesc()});
    movie.ShowFrame();
    const std::vector<uint8_t> bytes = movie.Build();
    CorePlayer player;
    player.rootLevel->PushData(bytes.data(), int32_t(bytes.size()));
    player.rootLevel->Finish();
    OffscreenBuffer target(nullptr, 240, 180, SurfaceFormat::Argb32, nullptr, 0);
    EXPECT_TRUE(RenderMovieFrame(&player, 0, &target, 4));
    std::set<int> sides;
    DisplayObject* level = player.rootLevel->owner;
    if (!level || !level->firstChild) return sides;
    for (RasterEdge* e = level->firstChild->cachedEdges; e; e = e->next) {
        EXPECT_EQ(e->edgeRule, kEdgeRuleWinding);
        if (e->x0 == e->x1) sides.insert(e->x0);
    }
    return sides;
}

builder::FontDesc TwoGlyphFont() {
    builder::FontDesc font;
    font.id = 1;
    font.name = "Sq";
    font.codes = {'a', 'b'};
    font.glyphShapes = {SquareGlyph(), SquareGlyph()};
    return font;
}

TEST(StaticTextTest, GlyphsAreDrawnAtTheirAdvances) {
    // 400 / 1024 of the em: squares 200 twips wide, 40 sub-pixels; advances of 600 twips.
    EXPECT_EQ(RenderSides(TwoGlyphFont(), {1, {0, 1}, 600}), (std::set<int>{40, 80, 160, 200}));
}

TEST(StaticTextTest, GlyphsTheFontLacksAreSkippedWithoutAdvance) {
    EXPECT_EQ(RenderSides(TwoGlyphFont(), {1, {0, 2, 9, 1}, 600}), (std::set<int>{40, 80, 160, 200}));
    builder::FontDesc empty = TwoGlyphFont();
    empty.codes.clear();
    empty.glyphShapes.clear();
    EXPECT_TRUE(RenderSides(empty, {1, {0, 1, 0}, 600}).empty());
}

TEST(StaticTextTest, AnOutlineOutsideTheFontDataIsNotRead) {
    // Glyph 1 runs past the font's data: it draws nothing but keeps its advance.
    EXPECT_EQ(RenderSides(TwoGlyphFont(), {1, {0, 1, 0}, 600}, true), (std::set<int>{40, 80, 280, 320}));
}

}  // namespace
}  // namespace tvx
