// Static text drawn with the system's fonts: the glyphs land where FreeType itself puts the same
// face at the same size and pen positions; texts whose fonts the system has by name, fonts not marked
// for device drawing, and turned instances are drawn from their outlines instead.
#include <ft2build.h>
#include <gtest/gtest.h>
#include FT_FREETYPE_H

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <cstring>
#include <string>
#include <vector>

#include "ShapeScene.h"
#include "TimelineTags.h"
#include "core/MemoryHeap.h"
#include "host/OffscreenBuffer.h"
#include "sys/DeviceFonts.h"
#include "player/CorePlayer.h"
#include "player/DisplayObject.h"
#include "player/FrameRender.h"
#include "player/MovieStream.h"

namespace tvx {
namespace {

constexpr int kW = 200, kH = 72;
constexpr const char* kAbsentFace = "Tvx Absent Face";
const char kCodes[] = "Hiya!";

// A glyph outline: the left half of the em, so that outline drawing is visible.
std::vector<uint8_t> HalfEmGlyph() {
    std::vector<uint8_t> bytes = {0x10};
    const std::vector<uint8_t> records =
        builder::ShapeRecordBytes(11, testing::Records(testing::Rectangle(0, -1024, 512, 0)), 1, 0);
    bytes.insert(bytes.end(), records.begin(), records.end());
    return bytes;
}

struct Drawn {
    CorePlayer player;
    OffscreenBuffer target{nullptr, kW, kH, SurfaceFormat::Argb32, nullptr, 0};
    DisplayObject* text = nullptr;
};

// A font (first form) of five glyphs with its information, and a black static text of one record:
// height 480 twips (24 pixels), baseline at (5, 50) pixels, 300 twips (15 pixels) per glyph.
void DrawText(Drawn* out, const std::string& face, uint8_t infoFlags, const std::vector<uint32_t>& glyphs,
              const builder::MatrixDesc& placement = builder::MatrixDesc()) {
    builder::MovieBuilder movie;
    movie.SetVersion(8);
    movie.SetStageSize(kW, kH);
    movie.AddTag(kTagFont, builder::FirstFontBody(1, std::vector<std::vector<uint8_t>>(5, HalfEmGlyph())));
    builder::FontInfoDesc info;
    info.fontId = 1;
    info.name = face;
    info.flags = infoFlags;
    info.codes.assign(kCodes, kCodes + 5);
    movie.AddTag(kTagFontInfo, builder::FontInfoBody(info));
    builder::StaticTextDesc text;
    text.id = 2;
    text.bounds = {0, kW * 20, 0, kH * 20};
    builder::StaticTextRecord record;
    record.font = 1;
    record.height = 480;
    record.color = builder::Rgba{0, 0, 0};
    record.x = 100;
    record.y = 1000;
    for (uint32_t g : glyphs) record.glyphs.push_back({g, 300});
    text.records.push_back(record);
    movie.AddTag(kTagStaticText, builder::StaticTextBody(text));
    builder::AddPlace(movie, builder::PlaceDesc{.depth = 1, .character = 2, .matrix = placement});
    movie.ShowFrame();
    const std::vector<uint8_t> bytes = movie.Build();
    out->player.rootLevel->PushData(bytes.data(), int32_t(bytes.size()));
    out->player.rootLevel->Finish();
    for (int y = 0; y < kH; ++y) std::memset(out->target.Row(y), 0x55, 4 * kW);
    ASSERT_TRUE(RenderMovieFrame(&out->player, 0, &out->target, 4));
    DisplayObject* level = out->player.rootLevel->owner;
    ASSERT_TRUE(level && level->firstChild);
    out->text = level->firstChild;
}

// FreeType's own rendering of the codes, laid over white in black at the given pen positions.
std::vector<int> FreeTypeOverWhite(const char* path, const std::vector<std::pair<char, int>>& pens) {
    std::vector<int> coverage(size_t(kW) * kH, 0);
    FT_Library library;
    EXPECT_EQ(FT_Init_FreeType(&library), 0);
    FT_Face face;
    EXPECT_EQ(FT_New_Face(library, path, 0, &face), 0);
    FT_Set_Pixel_Sizes(face, 24, 24);
    for (auto [code, pen] : pens) {
        EXPECT_EQ(FT_Load_Char(face, FT_ULong(uint8_t(code)), FT_LOAD_RENDER), 0);
        const FT_Bitmap& b = face->glyph->bitmap;
        for (unsigned y = 0; y < b.rows; ++y)
            for (unsigned x = 0; x < b.width; ++x) {
                const int tx = pen + face->glyph->bitmap_left + int(x), ty = 50 - face->glyph->bitmap_top + int(y);
                if (tx < 0 || tx >= kW || ty < 0 || ty >= kH) continue;
                int& c = coverage[size_t(ty) * kW + tx];
                const int k = b.buffer[y * b.pitch + x];
                c = c + k - (c * k + 127) / 255;
            }
    }
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    std::vector<int> grey(coverage.size());
    for (size_t i = 0; i < coverage.size(); ++i) grey[i] = 255 - coverage[i];
    return grey;
}

// Glyph 9 is past the font's five: it is left out with its advance, so "a" follows "i" directly.
TEST(DeviceTextDraw, GlyphsLandWhereFreeTypePutsThem) {
    ASSERT_FALSE(DeviceFontFamilyExists(kAbsentFace));
    Drawn drawn;
    DrawText(&drawn, kAbsentFace, 0x10, {0, 1, 9, 2, 3, 4});
    const CharacterRecord* c = drawn.text->character;
    EXPECT_EQ(c->type.text.deviceTextState, TextData::kDeviceUsable);
    EXPECT_EQ(drawn.text->cachedEdges, nullptr) << "no outline was built";

    DeviceFont* font = DeviceFont::Open(kAbsentFace, false, false);
    ASSERT_NE(font, nullptr);
    const std::vector<int> expected =
        FreeTypeOverWhite(font->Path(), {{'H', 5}, {'i', 20}, {'y', 35}, {'a', 50}, {'!', 65}});
    font->~DeviceFont();
    FreeMemory(font);
    int worst = 0, inked = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const uint8_t* p = drawn.target.Row(y) + 4 * x;
            const int want = expected[size_t(y) * kW + x];
            for (int k = 0; k < 3; ++k) worst = std::max(worst, std::abs(int(p[k]) - want));
            EXPECT_EQ(p[3], 255);
            inked += p[0] < 128;
        }
    EXPECT_LE(worst, 1);
    EXPECT_GT(inked, 60);
}

// The outline path is kept for fonts the system has by name, fonts whose flags do not mark them
// for device drawing, and instances turned by their matrix (which are not even probed).
TEST(DeviceTextDraw, OtherTextsAreDrawnFromTheirOutlines) {
    builder::MatrixDesc turned;
    turned.hasRotate = true;
    turned.rotateSkew0 = 0x10000, turned.rotateSkew1 = -0x10000;
    turned.hasScale = true;
    turned.scaleX = turned.scaleY = 0;
    turned.tx = 2000;
    struct Case {
        const char* face;
        uint8_t flags;
        builder::MatrixDesc placement;
        uint32_t state;
    } cases[] = {{"DejaVu Sans", 0x10, builder::MatrixDesc(), TextData::kDeviceUnusable},
                 {kAbsentFace, 0x00, builder::MatrixDesc(), TextData::kDeviceUnusable},
                 {kAbsentFace, 0x30, builder::MatrixDesc(), TextData::kDeviceUnusable},
                 {kAbsentFace, 0x10, turned, TextData::kDeviceUndecided}};
    for (const Case& c : cases) {
        Drawn drawn;
        DrawText(&drawn, c.face, c.flags, {0, 1, 2}, c.placement);
        EXPECT_EQ(drawn.text->character->type.text.deviceTextState, c.state) << c.face << " " << int(c.flags);
        EXPECT_NE(drawn.text->cachedEdges, nullptr) << c.face << " " << int(c.flags);
    }
}

}  // namespace
}  // namespace tvx
