// Glyph-coverage fills: grey coverage blended with the glyph colour, per-channel coverage that
// changes the colour below and keeps its alpha, overlapping glyphs, rows between lines, spans
// painted out of order, and both resolvers.
#include "render/GlyphRunFill.h"

#include <gtest/gtest.h>

#include "PaintScene.h"

namespace tvx {
namespace {

using testing::PaintScene;

const float kParams[7] = {16, 0, 0, 0.5f, -0.56f, 1, 0};

// A grey image whose coverage at (x, y) counted from the top is f(x, y).
template <class F>
GlyphImage* GreyImage(int w, int h, F f) {
    GlyphImage* image = GlyphImage::Create(0, uint16_t(w), uint16_t(h), 0);
    image->AddRef();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) image->pixels[size_t(h - 1 - y) * w + x] = uint8_t(f(x, y));
    return image;
}

GlyphEntry Glyph(int left, int top, GlyphImage* image, uint32_t color) {
    GlyphEntry e;
    e.left = int16_t(left);
    e.right = int16_t(left + image->width);
    e.top = int16_t(top);
    e.bottom = int16_t(top + image->height);
    e.color = color;
    e.image = image;
    return e;
}

// The blend of one grey coverage value, worked out here.
uint32_t Grey(uint32_t d, uint32_t c, uint32_t a, uint32_t k) { return uint32_t(int(d) + ((int(c) - int((d * a) >> 8)) * int(k) >> 8)); }

struct GlyphScene : PaintScene {
    FillRecord* glyphs;
    explicit GlyphScene(int scale, uint8_t kind = kFillGlyph, bool vector = true) : PaintScene(40, 24, scale, vector) {
        FillRecord* background = NewFill(kFillSolid);
        background->color = MakePixelLanes(255, 255, 255, 255);
        Add(background);
        glyphs = NewFill(kind);
        glyphs->transparent = 1;
        glyphs->color = MakePixelLanes(0, 255, 0, 255);
    }
    GlyphRunState* Run() { return GlyphRunOf(glyphs); }
};

// Two overlapping grey glyphs on white, the second (larger key) laid after the first, and a gap
// between two lines of text where nothing is painted.
TEST(GlyphRunFillTest, GreyCoverageBlendsGlyphColours) {
    GlyphScene scene(1);
    GlyphImage* a = GreyImage(6, 5, [](int x, int y) { return 40 * x + 7 * y; });
    GlyphImage* b = GreyImage(5, 5, [](int x, int) { return 255 - 30 * x; });
    GlyphImage* c = GreyImage(4, 3, [](int, int) { return 200; });
    const uint32_t red = 0xffc01010u, blue = 0x80000060u;
    ASSERT_TRUE(scene.Run()->AddGlyph(Glyph(3, 2, a, red), kParams));
    ASSERT_TRUE(scene.Run()->AddGlyph(Glyph(6, 4, b, blue), kParams));
    ASSERT_TRUE(scene.Run()->AddGlyph(Glyph(20, 12, c, red), kParams));
    a->Release(), b->Release(), c->Release();  // the fill holds them now
    scene.Add(scene.glyphs, {{0, 0}, {40, 0}, {40, 24}, {0, 24}});
    scene.Draw();
    for (int y = 0; y < 24; ++y) {
        for (int x = 0; x < 40; ++x) {
            uint32_t ch[4] = {255, 255, 255, 255};  // blue, green, red, alpha
            auto lay = [&](uint32_t color, uint32_t k) {
                const uint32_t A = color >> 24;
                const uint32_t C[4] = {color & 0xff, (color >> 8) & 0xff, (color >> 16) & 0xff, A};
                for (int i = 0; i < 4; ++i) ch[i] = Grey(ch[i], C[i], A, k);
            };
            if (x >= 3 && x < 9 && y >= 2 && y < 7) lay(red, 40 * (x - 3) + 7 * (y - 2));
            if (x >= 6 && x < 11 && y >= 4 && y < 9) lay(blue, 255 - 30 * (x - 6));
            if (x >= 20 && x < 24 && y >= 12 && y < 15) lay(red, 200);
            const uint32_t expected = ch[3] << 24 | ch[2] << 16 | ch[1] << 8 | ch[0];
            ASSERT_EQ(scene.Pixel(x, y), expected) << x << "," << y;
        }
    }
}

// Per-channel coverage over an opaque background changes red, green and blue by their own
// coverages and leaves alpha 255; a skip word passes over pixels.
TEST(GlyphRunFillTest, ChannelCoverageKeepsAlpha) {
    for (int scale : {1, 4}) {
        GlyphScene scene(scale, kFillGlyphTransform);
        GlyphImage* image = GlyphImage::Create(1, 4, 1, 0);
        image->AddRef();
        // One word per pixel: word 1 skips pixels 6 and 7, so word 2 (which would darken) is never read.
        const uint32_t words[4] = {0x00ff8000u, 0x01000000u, 0x00ffffffu, 0x00204060u};
        std::memcpy(image->pixels, words, sizeof(words));
        ASSERT_TRUE(scene.Run()->AddGlyph(Glyph(5, 3, image, 0xff000000u), kParams));
        image->Release();
        scene.Add(scene.glyphs, {{0, 0}, {40, 0}, {40, 24}, {0, 24}});
        scene.Draw();
        // Black text (A = 255, colour 0): each channel d becomes d - (d x 255 >> 8) x k >> 8.
        auto ch = [](uint32_t k) { return uint32_t(255 + ((0 - int((255 * 255) >> 8)) * int(k) >> 8)); };
        EXPECT_EQ(scene.Pixel(5, 3), 0xff000000u | ch(0xff) << 16 | ch(0x80) << 8 | ch(0)) << scale;
        EXPECT_EQ(scene.Pixel(6, 3), 0xffffffffu) << scale;
        EXPECT_EQ(scene.Pixel(7, 3), 0xffffffffu) << scale;
        EXPECT_EQ(scene.Pixel(8, 3), 0xff000000u | ch(0x20) << 16 | ch(0x40) << 8 | ch(0x60)) << scale;
        EXPECT_EQ(scene.Pixel(5, 4), 0xffffffffu) << scale;
    }
}

// Spans painted right to left on one row still find their glyphs: the walk steps back from
// where the last span stopped.
TEST(GlyphRunFillTest, SpansOutOfOrderFindTheirGlyphs) {
    GlyphScene scene(1);
    GlyphRunState* run = scene.Run();
    for (int i = 0; i < 5; ++i) {
        GlyphImage* image = GreyImage(3, 2, [](int, int) { return 255; });
        run->AddGlyph(Glyph(2 + 7 * i, 1, image, 0xff000000u | uint32_t(40 * i)), kParams);
        image->Release();
    }
    scene.glyphs->Prepare();
    scene.renderer.SelectRow(1);
    PixelLanes right[8] = {}, left[8] = {};
    scene.glyphs->compositingPainter(scene.glyphs, 30, 38, right);
    scene.glyphs->compositingPainter(scene.glyphs, 0, 8, left);
    EXPECT_EQ(LaneAlpha(right[0]), Grey(0, 255, 255, 255));  // glyph 4 at 30..33
    EXPECT_EQ(LaneBlue(right[0]), Grey(0, 160, 255, 255));
    EXPECT_EQ(LaneAlpha(left[2]), Grey(0, 255, 255, 255));  // glyph 0 at 2..5
    EXPECT_EQ(LaneBlue(left[2]), 0u);
    EXPECT_EQ(LaneAlpha(left[6]), 0u);
}

// Glyph fills over partly covered pixels give the same bytes through both resolvers.
TEST(GlyphRunFillTest, PlainAndVectorResolversAgree) {
    std::vector<uint8_t> frames[2];
    for (int vector = 0; vector < 2; ++vector) {
        for (uint8_t kind : {kFillGlyph, kFillGlyphTransform}) {
            GlyphScene scene(4, kind, vector != 0);
            for (int i = 0; i < 4; ++i) {
                GlyphImage* image = kind == kFillGlyph ? GreyImage(7, 6, [i](int x, int y) { return (31 * x + 17 * y + 50 * i) & 255; })
                                                               : GlyphImage::Create(1, 7, 6, 0);
                if (kind == kFillGlyphTransform) {
                    image->AddRef();
                    for (int k = 0; k < 42; ++k) {
                        const uint32_t w = uint32_t(k * 0x030507 + i * 0x111111) & 0x00ffffff;
                        std::memcpy(image->pixels + 4 * k, &w, 4);
                    }
                }
                scene.Run()->AddGlyph(Glyph(3 + 8 * i, 2 + 3 * i, image, 0xc0804020u), kParams);
                image->Release();
            }
            scene.Add(scene.glyphs, {{1.25, 1.5}, {38.75, 2.25}, {36.5, 22.75}, {2, 21.5}});
            scene.Draw();
            const std::vector<uint8_t> bytes = scene.Bytes();
            frames[vector].insert(frames[vector].end(), bytes.begin(), bytes.end());
        }
    }
    EXPECT_EQ(frames[0], frames[1]);
}

}  // namespace
}  // namespace tvx
