// Static text with device fonts: runs and device advances, and glyph runs drawn through fontconfig
// and FreeType landing where FreeType itself puts the same glyphs.
#include "render/DeviceText.h"

#include <ft2build.h>
#include <gtest/gtest.h>
#include FT_FREETYPE_H

#include <cstring>
#include <vector>

#include "core/TransformMatrix.h"
#include "host/OffscreenBuffer.h"
#include "core/MemoryHeap.h"
#include "sys/DeviceFonts.h"

namespace tvx {
namespace {

// The limit counts bytes. With the flag false, 200 units are cut at 126 and the remaining 74 fit
// in one more run. With it true the cut comes at 63 units, half as many, so a unit then takes two
// bytes.
TEST(DeviceTextTest, RunsOfAtMost126Bytes) {
    EXPECT_EQ(DeviceRunLength(200, false), 126);
    EXPECT_EQ(DeviceRunLength(200 - 126, false), 74);
    EXPECT_EQ(DeviceRunLength(200, true), 63);
    EXPECT_EQ(DeviceRunLength(0, false), 0);
}

// Advances of 208 twips at 0.05 pixels per twip, 10.4 pixels each: the fixed product rounds at
// bit 15 (positions 10, 21, 31, 42, 52), the float one truncates (10, 20, 31, 41, 52).
TEST(DeviceTextTest, DeviceAdvancesFromRunningTotals) {
    const int32_t advances[5] = {208, 208, 208, 208, 208};
    int32_t out[5];
    TransformMatrix fixed;
    // 0.05 in 16.16 form is 3276.8, stored as 3277, so 208 twips come to about 10.4006 pixels.
    fixed.a.fixed = 3277;
    DeviceAdvances(advances, 5, fixed, false, out);
    // Each output is the difference between neighbouring rounded positions: 21 - 10 = 11, then 31
    // - 21 = 10. The error therefore never builds up and the five add up to 52, where rounding
    // each 10.4 alone would give 50.
    EXPECT_EQ(std::vector<int32_t>(out, out + 5), (std::vector<int32_t>{10, 11, 10, 11, 10}));
    TransformMatrix real;
    real.SetFloatIdentity();
    // The float nearest to 0.05 lies slightly above it, so the fifth total does not drop below 52
    // before truncation.
    real.a.real = 0.05f;
    DeviceAdvances(advances, 5, real, true, out);
    EXPECT_EQ(std::vector<int32_t>(out, out + 5), (std::vector<int32_t>{10, 10, 11, 10, 11}));
}

TEST(DeviceTextTest, GenericNamesAndInstalledFamilies) {
    EXPECT_STREQ(MapDeviceFontName("_sans"), "sans-serif");
    EXPECT_STREQ(MapDeviceFontName("_serif"), "serif");
    EXPECT_STREQ(MapDeviceFontName("_typewriter"), "monospace");
    // A name outside the generic ones passes through unchanged.
    EXPECT_STREQ(MapDeviceFontName("Verdana"), "Verdana");
    EXPECT_TRUE(DeviceFontFamilyExists("DejaVu Sans"));
    EXPECT_TRUE(DeviceFontFamilyExists("dejavu sans"));
    // Fontconfig's matching offers a substitute for an unknown name, so the check has to tell a
    // real family from a fallback.
    EXPECT_FALSE(DeviceFontFamilyExists("No Such Family Here"));
}

// A run drawn through the device-font layer covers exactly what FreeType renders for the same
// face, size and pen positions.
TEST(DeviceTextTest, GlyphsLandWhereFreeTypePutsThem) {
    DeviceFont* font = DeviceFont::Open("DejaVu Sans", false, false);
    ASSERT_NE(font, nullptr);
    constexpr int kW = 160, kH = 40;
    OffscreenBuffer target(nullptr, kW, kH, SurfaceFormat::Argb32, nullptr, 0);
    // Starting from zero makes the alpha byte left after drawing equal to the glyph coverage
    // alone.
    for (int y = 0; y < kH; ++y) std::memset(target.Row(y), 0, 4 * kW);
    const char* text = "Hiya, World";
    std::vector<uint32_t> codes(text, text + std::strlen(text));
    std::vector<int32_t> advances(codes.size());
    // Advances cycle through 11, 12 and 13, independent of the font's own metrics. That is tight
    // for a wide letter such as W at size 24, so neighbouring glyphs can overlap.
    for (size_t i = 0; i < codes.size(); ++i) advances[i] = 11 + int32_t(i % 3);
    font->DrawRun(target.DevicePixelsOf(), 4, 28, 24, 1.0, 0x000000, codes.data(), int32_t(codes.size()), advances.data());

    FT_Library library;
    ASSERT_EQ(FT_Init_FreeType(&library), 0);
    FT_Face face;
    // Opening the very file the device font reports keeps both sides on the same outlines,
    // whatever fontconfig chose.
    ASSERT_EQ(FT_New_Face(library, font->Path(), 0, &face), 0);
    FT_Set_Pixel_Sizes(face, 24, 24);
    std::vector<int> coverage(size_t(kW) * kH, 0);
    int pen = 4;
    for (size_t i = 0; i < codes.size(); ++i) {
        // Each load overwrites the face's single glyph slot, so the bitmap has to be used up
        // before the next character is loaded.
        ASSERT_EQ(FT_Load_Char(face, codes[i], FT_LOAD_RENDER), 0);
        const FT_Bitmap& b = face->glyph->bitmap;
        for (unsigned y = 0; y < b.rows; ++y)
            for (unsigned x = 0; x < b.width; ++x) {
                // FreeType measures bitmap_top upward from the baseline while rows count downward,
                // hence the subtraction: with the baseline at 28, a top of 18 starts at row 10.
                const int tx = pen + face->glyph->bitmap_left + int(x), ty = 28 - face->glyph->bitmap_top + int(y);
                if (tx < 0 || tx >= kW || ty < 0 || ty >= kH) continue;
                int& c = coverage[size_t(ty) * kW + tx];
                const int k = b.buffer[y * b.pitch + x];
                // Two coverages of 128 give 256 - 64 = 192, and a full 255 stays 255 whatever is
                // laid over it.
                c = c + k - (c * k + 127) / 255;  // the same lay-over of alpha for touching glyphs
            }
        pen += advances[i];
    }
    int covered = 0, worst = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const int ours = target.Row(y)[4 * x + 3];
            worst = std::max(worst, std::abs(ours - coverage[size_t(y) * kW + x]));
            covered += ours > 0;
        }
    EXPECT_LE(worst, 1);
    // Two blank pictures would also agree, so a minimum of inked pixels is required as well.
    EXPECT_GT(covered, 200);
    // The face goes before the library, because closing the library also destroys the faces still
    // open in it.
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    // Teardown takes two steps: the destructor is called by hand, then the memory goes back
    // through FreeMemory.
    font->~DeviceFont();
    FreeMemory(font);
}

// Glyphs drawn again come from the coverage the face keeps, at each of two sizes in turn, and a clip
// (including a run starting left of the buffer) cuts them exactly: inside it each pixel is what FreeType
// renders, outside it nothing changes.
TEST(DeviceTextTest, KeptCoverageLandsAsFreeTypeRendersItInsideTheClip) {
    DeviceFont* font = DeviceFont::Open("DejaVu Sans", false, false);
    ASSERT_NE(font, nullptr);
    constexpr int kW = 120, kH = 48;
    FT_Library library;
    ASSERT_EQ(FT_Init_FreeType(&library), 0);
    FT_Face face;
    ASSERT_EQ(FT_New_Face(library, font->Path(), 0, &face), 0);
    const std::vector<uint32_t> codes = {'W', 'a', 'g', 'y', '@', 'W'};
    const std::vector<int32_t> advances(codes.size(), 17);
    // The sizes alternate 24, 30, 24, 30, 24, so each is drawn again after the other has been in
    // use. The fourth clip reaches past the 120 by 48 buffer.
    struct Case {
        int32_t size, originX, left, top, right, bottom;
    } cases[] = {{24, 4, 0, 0, kW, kH}, {30, -6, 0, 0, kW, kH}, {24, -6, 17, 12, 90, 30},
                 {30, 4, 5, 20, 200, 100}, {24, 4, 0, 0, kW, kH}};
    // By the second round the same font object has already drawn every glyph at both sizes.
    for (int round = 0; round < 2; ++round) {
        for (const Case& c : cases) {
            std::vector<uint8_t> pixels(size_t(kW) * kH * 4, 0);
            DeviceTextCanvas canvas;
            canvas.pixels = DevicePixels{pixels.data(), kW * 4, kW, kH};
            canvas.left = c.left, canvas.top = c.top, canvas.right = c.right, canvas.bottom = c.bottom;
            font->DrawRun(canvas, c.originX, 36, c.size, 1.0, 0x000000, codes.data(), int32_t(codes.size()),
                          advances.data());
            std::vector<int> coverage(size_t(kW) * kH, 0);
            FT_Set_Pixel_Sizes(face, c.size, c.size);
            int pen = c.originX;
            for (uint32_t code : codes) {
                ASSERT_EQ(FT_Load_Char(face, code, FT_LOAD_RENDER), 0);
                const FT_Bitmap& b = face->glyph->bitmap;
                for (unsigned y = 0; y < b.rows; ++y)
                    for (unsigned x = 0; x < b.width; ++x) {
                        const int tx = pen + face->glyph->bitmap_left + int(x), ty = 36 - face->glyph->bitmap_top + int(y);
                        // The expected area is the clip cut down to the buffer, with right and
                        // bottom exclusive: the fourth case keeps x 5 to 119 and y 20 to 47.
                        if (tx < std::max(0, c.left) || tx >= std::min(kW, c.right) || ty < std::max(0, c.top) ||
                            ty >= std::min(kH, c.bottom))
                            continue;
                        int& v = coverage[size_t(ty) * kW + tx];
                        const int k = b.buffer[y * b.pitch + x];
                        v = v + k - (v * k + 127) / 255;
                    }
                pen += 17;
            }
            int worst = 0, covered = 0;
            // The whole buffer is compared. Outside the clip the expected value is 0, so ink that
            // leaks there counts as an error too.
            for (size_t i = 0; i < coverage.size(); ++i) {
                worst = std::max(worst, std::abs(int(pixels[i * 4 + 3]) - coverage[i]));
                covered += pixels[i * 4 + 3] > 0;
            }
            EXPECT_LE(worst, 1) << "size " << c.size << " clip " << c.left << "," << c.top << " round " << round;
            EXPECT_GT(covered, 100) << "size " << c.size << " clip " << c.left << "," << c.top;
        }
    }
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    font->~DeviceFont();
    FreeMemory(font);
}

// Runs drawn through the kept faces look exactly like runs drawn with a face opened for the same
// name and style, across more names and styles than are kept at once and back again.
TEST(DeviceTextTest, KeptFacesMatchFreshlyOpenedOnes) {
    constexpr int kW = 120, kH = 32;
    const char* names[3] = {"DejaVu Sans", "DejaVu Serif", "DejaVu Sans Mono"};
    const uint8_t text[] = "Wave 42";
    // The terminating zero is left out, giving 7 characters.
    const int32_t count = int32_t(sizeof(text) - 1);
    std::vector<uint32_t> codes(text, text + count);
    std::vector<int32_t> advances(size_t(count), 13);
    auto blank = [&](OffscreenBuffer& b) {
        for (int y = 0; y < kH; ++y) std::memset(b.Row(y), 0xff, 4 * kW);
    };
    for (int round = 0; round < 2; ++round) {
        for (const char* name : names) {
            // Bits 2 and 4 are the two style flags given to Open below. Their four combinations
            // with three names make twelve faces per round.
            for (uint8_t style : {uint8_t(0), uint8_t(2), uint8_t(4), uint8_t(6)}) {
                DeviceFontRequest request;
                request.Build(24, name, int32_t(std::strlen(name)), style, false);
                OffscreenBuffer kept(nullptr, kW, kH, SurfaceFormat::Argb32, nullptr, 0);
                OffscreenBuffer fresh(nullptr, kW, kH, SurfaceFormat::Argb32, nullptr, 0);
                blank(kept), blank(fresh);
                DeviceTextCanvas canvas;
                canvas.pixels = kept.DevicePixelsOf();
                canvas.right = kW, canvas.bottom = kH;
                // Despite its name this call draws the run into the kept buffer. Position, size,
                // colour and advances must match the DrawRun call below, or the comparison means
                // nothing.
                MeasureDeviceFont(canvas, request, 22, 0x10000, 3, 24, 0x203040, text, count, false, advances.data());
                DeviceFont* font = DeviceFont::Open(name, style & 2, style & 4);
                ASSERT_NE(font, nullptr);
                font->DrawRun(fresh.DevicePixelsOf(), 3, 24, 22, 1.0, 0x203040, codes.data(), count, advances.data());
                font->~DeviceFont();
                FreeMemory(font);
                int differing = 0, inked = 0;
                for (int y = 0; y < kH; ++y) {
                    // Counts rows that differ in any byte, with no tolerance, unlike the
                    // comparisons against FreeType.
                    differing += std::memcmp(kept.Row(y), fresh.Row(y), 4 * kW) != 0;
                    // The background is all 0xff, so a first byte with another value marks a pixel
                    // the text has touched.
                    for (int x = 0; x < kW; ++x) inked += kept.Row(y)[4 * x] != 0xff;
                }
                EXPECT_EQ(differing, 0) << name << " style " << int(style) << " round " << round;
                EXPECT_GT(inked, 100) << name << " style " << int(style);
            }
        }
    }
    // The faces used through MeasureDeviceFont are never handed to the test, so they are released
    // together here, while each fresh face was freed in its own pass.
    ReleaseDeviceFontCache();
}

}  // namespace
}  // namespace tvx
