// Gradient and bitmap fill styles read from movies: shapes whose fills are a lossless bitmap (32-bit
// and colour-mapped) and a linear gradient, drawn headless and checked pixel by pixel against the
// colours worked out here from the same bitmap and stops.
#include <gtest/gtest.h>

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <cmath>
#include <cstring>

#include "BitmapTags.h"
#include "ShapeScene.h"
#include "ShapeTags.h"
#include "TimelineTags.h"
#include "host/OffscreenBuffer.h"
#include "player/CorePlayer.h"
#include "player/FrameRender.h"
#include "player/MovieStream.h"

namespace tvx {
namespace {

using builder::FillStyleDesc;
using builder::MatrixDesc;
using builder::PlaceDesc;
using builder::ShapeDesc;
using testing::BoundsOf;
using testing::Records;
using testing::Rectangle;

constexpr int kWidth = 120, kHeight = 90;

struct Player {
    CorePlayer player;
    OffscreenBuffer target{nullptr, kWidth, kHeight, SurfaceFormat::Argb32, nullptr, 0};
    explicit Player(const std::vector<uint8_t>& bytes) {
        player.rootLevel->PushData(bytes.data(), int32_t(bytes.size()));
        player.rootLevel->Finish();
    }
    uint32_t Pixel(int x, int y) const {
        uint32_t v;
        std::memcpy(&v, target.bits + y * target.rowStride + 4 * x, 4);
        return v;
    }
};

void AddShape(builder::MovieBuilder& movie, uint16_t id, int x0, int y0, int x1, int y1, const FillStyleDesc& fill) {
    ShapeDesc s;
    s.styles.fills = {fill};
    s.records = Records(Rectangle(x0, y0, x1, y1));
    movie.AddTag(32, builder::ShapeBody(32, id, BoundsOf(Rectangle(x0, y0, x1, y1)), s));
}

MatrixDesc Scale(int32_t s, int32_t tx, int32_t ty) {
    MatrixDesc m = MatrixDesc::Translate(tx, ty);
    m.hasScale = true;
    m.scaleX = m.scaleY = s;
    return m;
}

// A 4 x 3 bitmap drawn 5 pixels per bitmap pixel, clipped (edge pixels stretch to the shape's
// edges) and repeating, from a 32-bit tag and a colour-mapped one; and a black-to-white linear
// gradient 80 pixels wide.
TEST(PaintMovieTest, BitmapAndGradientFillStylesDraw) {
    const std::vector<uint32_t> colors = {0xffff0000, 0xff00ff00, 0xff0000ff, 0xffffff00, 0xff00ffff, 0xffff00ff,
                                          0xff808080, 0xff102030, 0xff405060, 0xff708090, 0xffa0b0c0, 0xffd0e0f0};
    for (int format : {5, 3}) {
        SCOPED_TRACE(format);
        builder::MovieBuilder movie;
        movie.SetStageSize(kWidth, kHeight);
        builder::LosslessBitmap bmp{.id = 7, .format = format, .width = 4, .height = 3};
        if (format == 5) {
            bmp.pixels = colors;
        } else {
            bmp.colorTable = colors;
            for (uint32_t i = 0; i < 12; ++i) bmp.pixels.push_back(i);
        }
        movie.AddTag(bmp.TagCode(), bmp.Body(), true);
        // Bitmap pixel (0, 0) at stage pixel (10, 10); 100 twips per bitmap pixel. The unsmoothed kinds, since
        // at high quality the stage smooths the others.
        AddShape(movie, 1, 0, 0, 1000, 800, FillStyleDesc::Bitmap(0x43, 7, Scale(100 << 16, 200, 200)));
        AddShape(movie, 2, 1200, 0, 2200, 800, FillStyleDesc::Bitmap(0x42, 7, Scale(100 << 16, 1200, 0)));
        // The gradient square's 32768 units over 1600 twips, centred at x = 800.
        const builder::GradientStop black{0, {0, 0, 0, 255}}, white{255, {255, 255, 255, 255}};
        AddShape(movie, 3, 0, 1000, 1600, 1600,
                 FillStyleDesc::Gradient(0x10, Scale(int32_t(std::lround(1600.0 / 32768 * 65536)), 800, 0), {black, white}));
        for (uint16_t id = 1; id <= 3; ++id) builder::AddPlace(movie, PlaceDesc{.depth = id, .character = id});
        movie.ShowFrame();
        Player p(movie.Build());
        ASSERT_TRUE(RenderMovieFrame(&p.player, 0, &p.target, 4));
        for (int y = 1; y < 39; ++y) {
            for (int x = 1; x < 49; ++x) {
                // Version 8 samples pixel centres: device pixel x reads bitmap column (x - 10 + 0.5) / 5.
                const int bx = std::clamp(int(std::floor((x - 10 + 0.5) / 5)), 0, 3);
                const int by = std::clamp(int(std::floor((y - 10 + 0.5) / 5)), 0, 2);
                ASSERT_EQ(p.Pixel(x, y), colors[size_t(by) * 4 + bx]) << "clipped " << x << "," << y;
                const int rx = int(std::floor((x + 60 - 60 + 0.5) / 5)) % 4, ry = int(std::floor((y + 0.5) / 5)) % 3;
                ASSERT_EQ(p.Pixel(x + 60, y), colors[size_t(ry) * 4 + rx]) << "repeating " << x << "," << y;
            }
        }
        for (int x = 1; x < 79; ++x) {
            // Ramp index (x / 80) x 256 of a grey ramp whose entry i is grey i.
            const double index = x * 256.0 / 80;
            const int grey = int(p.Pixel(x, 65) & 0xff);
            EXPECT_NEAR(grey, std::min(index, 255.0), 1.5) << x;
            EXPECT_EQ(p.Pixel(x, 65) >> 24, 0xffu);
        }
    }
}

}  // namespace
}  // namespace tvx
