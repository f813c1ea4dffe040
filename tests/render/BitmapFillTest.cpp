// Bitmap fills drawn through the rasterizer: wrapping and clamping on small fixtures whose
// colours are worked out here, every sampler's arithmetic, area averaging, colour tables, the
// resolvers' per-pixel sampler, and the picture against Cairo drawing the same image pattern.
#include "render/BitmapFill.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <set>

#include "PaintScene.h"
#include "core/MemoryHeap.h"
#include "render/BitmapSampler.h"
#include "render/PixelBuffer.h"
#include "render/RasterTables.h"
#include "render/RowResolver.h"

namespace tvx {
namespace {

using testing::PaintScene;

// A 32-bit bitmap of premultiplied 0xAARRGGBB words.
struct Bitmap {
    PixelBuffer buffer;
    Bitmap(int w, int h, const std::vector<uint32_t>& pixels, BitmapFormat format = BitmapFormat::Argb32) {
        buffer.Init();
        EXPECT_TRUE(buffer.Create(format, w, h, nullptr, false));
        for (int y = 0; y < h; ++y) std::memcpy(buffer.bits + y * buffer.rowBytes, &pixels[size_t(y) * w], 4 * size_t(w));
    }
    Bitmap(int w, int h, const std::vector<uint16_t>& pixels) {
        buffer.Init();
        EXPECT_TRUE(buffer.Create(BitmapFormat::Rgb555, w, h, nullptr, false));
        for (int y = 0; y < h; ++y) std::memcpy(buffer.bits + y * buffer.rowBytes, &pixels[size_t(y) * w], 2 * size_t(w));
    }
    ~Bitmap() { buffer.Release(); }
};

// Device pixels to bitmap pixels: u = (x - ox) / scale, v = (y - oy) / scale, in 16.16.
TransformMatrix Inverse(double scale, double ox, double oy) {
    TransformMatrix m;
    m.a.fixed = m.d.fixed = int32_t(std::lround(65536 / scale));
    m.tx = int32_t(std::lround(-ox / scale * 65536));
    m.ty = int32_t(std::lround(-oy / scale * 65536));
    m.mode = 2;
    return m;
}

// Device pixels to bitmap pixels shrunk by scale and turned by angle, from a fixed odd origin.
TransformMatrix Turned(double scale, double angle, int32_t tx, int32_t ty) {
    TransformMatrix m;
    m.a.fixed = int32_t(std::lround(std::cos(angle) / scale * 65536));
    m.b.fixed = int32_t(std::lround(std::sin(angle) / scale * 65536));
    m.c.fixed = -m.b.fixed, m.d.fixed = m.a.fixed;
    m.tx = tx, m.ty = ty;
    m.mode = 3;
    return m;
}

struct BitmapScene : PaintScene {
    BitmapScene(int w, int h, int scale, int version, uint32_t quality, bool vector = true, int format = 8,
                int selector = 1)
        : PaintScene(w, h, scale, vector, format, selector) {
        renderer.movieVersion = version;
        renderer.qualityFlags = quality;
    }
    FillRecord* AddBitmap(PixelBuffer* pixels, uint16_t type, const TransformMatrix& inverse, bool transparent,
                          std::vector<testing::Point2> polygon = {}) {
        FillRecord* f = NewFill(kFillBitmap);
        auto* b = new (AllocateMemory(sizeof(BitmapFillData))) BitmapFillData();
        b->type = type;
        b->pixels = pixels;
        b->inverseDeviceMatrix = inverse;
        f->payload = b;
        f->transparent = transparent;
        Add(f, polygon);
        return f;
    }
};

uint32_t Opaque(uint32_t rgb) { return 0xff000000u | rgb; }

const std::vector<uint32_t> kQuad = {Opaque(0xff0000), Opaque(0x00ff00), Opaque(0x0000ff), Opaque(0xffff00),
                                     Opaque(0x00ffff), Opaque(0xff00ff), Opaque(0x808080), Opaque(0x102030),
                                     Opaque(0x405060), Opaque(0x708090), Opaque(0xa0b0c0), Opaque(0xd0e0f0)};

// A repeating 4 x 3 bitmap at scale 1 shows the pattern again exactly every 4 pixels across and 3
// down, moved by its origin, on every span; a clipped one repeats its edge pixels outward on all
// four sides. Point sampled, in both movie-version forms of the offsets, at scales 1 and 4.
TEST(BitmapFillTest, RepeatingWrapsAndClippedClampsToEdgePixels) {
    for (int version : {7, 8}) {
        for (int scale : {1, 4}) {
            for (uint16_t type : {0x40, 0x41}) {
                SCOPED_TRACE(::testing::Message() << "version " << version << " scale " << scale << " type " << type);
                Bitmap bmp(4, 3, kQuad);
                BitmapScene scene(40, 30, scale, version, 0);
                scene.AddBitmap(&bmp.buffer, type, Inverse(1, 13, 9), false);
                scene.Draw();
                for (int y = 0; y < 30; ++y) {
                    for (int x = 0; x < 40; ++x) {
                        int bx = x - 13, by = y - 9;
                        if (type == 0x40) bx = ((bx % 4) + 4) % 4, by = ((by % 3) + 3) % 3;
                        else bx = std::clamp(bx, 0, 3), by = std::clamp(by, 0, 2);
                        ASSERT_EQ(scene.Pixel(x, y), kQuad[size_t(by) * 4 + bx]) << x << "," << y;
                    }
                }
            }
        }
    }
}

// Point-sampled 8-bit indexed and 5-5-5 bitmaps covering a 32-bit target are written straight
// into its rows: every pixel is the source pixel the offset and the wrap select, decoded here from
// the colour table (padding past the count is transparent black) and the 5-bit expansion.
TEST(BitmapFillTest, DirectConversionIntoThirtyTwoBitRows) {
    auto widen = [](uint32_t k) -> uint32_t { return k == 0 ? 0 : k == 12 ? 95 : k == 28 ? 223 : 8 * k + 7; };
    ColorTable table{};
    table.count = 5;
    for (uint32_t i = 0; i < 5; ++i) {
        table.entries[i][0] = uint8_t(40 * i), table.entries[i][1] = uint8_t(7 * i);
        table.entries[i][2] = uint8_t(255 - 30 * i), table.entries[i][3] = 255;
    }
    const uint8_t indexes[6] = {0, 1, 2, 3, 4, 9};
    const uint16_t fives[6] = {12 << 10 | 28 << 5 | 1, 31 << 10, 31, 3 << 5, 0x7fff, 0};
    for (BitmapFormat format : {BitmapFormat::Index8, BitmapFormat::Rgb555}) {
        PixelBuffer buffer;
        buffer.Init();
        ASSERT_TRUE(buffer.Create(format, 3, 2, format == BitmapFormat::Index8 ? &table : nullptr, false));
        for (int y = 0; y < 2; ++y) {
            if (format == BitmapFormat::Index8) std::memcpy(buffer.bits + y * buffer.rowBytes, indexes + 3 * y, 3);
            else std::memcpy(buffer.bits + y * buffer.rowBytes, fives + 3 * y, 6);
        }
        BitmapScene scene(17, 9, 4, 7, 0);
        FillRecord* f = scene.AddBitmap(&buffer, 0x40, Inverse(1, 5, 4), false);
        f->Prepare();
        EXPECT_NE(static_cast<BitmapFillData*>(f->payload)->convert, nullptr);
        scene.Draw();
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 17; ++x) {
                const int i = ((y - 4) % 2 + 2) % 2 * 3 + ((x - 5) % 3 + 3) % 3;
                uint32_t want;
                if (format == BitmapFormat::Index8) {
                    const uint8_t* e = table.entries[indexes[i]];
                    want = indexes[i] < 5 ? uint32_t(e[3]) << 24 | uint32_t(e[2]) << 16 | uint32_t(e[1]) << 8 | e[0] : 0;
                } else {
                    const uint32_t v = fives[i];
                    want = 0xff000000u | widen(v >> 10 & 31) << 16 | widen(v >> 5 & 31) << 8 | widen(v & 31);
                }
                ASSERT_EQ(scene.Pixel(x, y), want) << int(format) << " " << x << "," << y;
            }
        f->Release();  // unlocks the pixels before they go
        buffer.Release();
    }
}

// The worked sampler examples: 1/16 pixel right of a red-0 pixel whose neighbour is red 255 reads
// red 15 with 256 levels and 0 with the 8 x 8 grid; a 5-5-5 red field of 12 reads 95 and 28
// reads 223; the repeat wrap blends the last column with the first.
TEST(BitmapFillTest, SamplerArithmetic) {
    Bitmap bmp(3, 2, std::vector<uint32_t>{Opaque(0x000000), Opaque(0xff0000), Opaque(0x00ff00), Opaque(0x000000), Opaque(0xff0000),
                      Opaque(0x00ff00)});
    bmp.buffer.Lock();
    BitmapSampler s;
    s.buffer = &bmp.buffer;
    s.weights = GetPlatformContext().bilinearWeights;
    PixelLanes out[2];
    SampleBilinear8Run(s, 0x1000, 0, 1, out);
    EXPECT_EQ(LaneRed(out[0]), 15u);
    SampleBilinearRun(s, 0x1000, 0, 1, out);
    EXPECT_EQ(LaneRed(out[0]), 0u);
    // Halfway between the last column (green) and the first (black): the wrap.
    SampleBilinear8Run(s, 0x28000, 0, 1, out);
    EXPECT_EQ(LaneGreen(out[0]), 127u);
    EXPECT_EQ(LaneAlpha(out[0]), 255u);
    SampleBilinearRun(s, 0x28000, 0, 1, out);
    EXPECT_EQ(LaneGreen(out[0]), 127u);
    bmp.buffer.Unlock();

    Bitmap five(2, 1, std::vector<uint16_t>{uint16_t(12 << 10), uint16_t(28 << 10 | 31)});
    five.buffer.Lock();
    s.buffer = &five.buffer;
    SamplePointRun(s, 0, 0, 2, out);
    EXPECT_EQ(out[0], MakePixelLanes(0, 0, 95, 255));
    EXPECT_EQ(out[1], MakePixelLanes(255, 0, 223, 255));
    five.buffer.Unlock();
}

// The vector form of the version-8 bilinear sampler of 32-bit sources gives the plain form's bytes:
// premultiplied pixels of every alpha, runs of every length stepping both ways and along both axes,
// through the wrap of the last column and row, and every fraction of both axes.
TEST(BitmapFillTest, VectorBilinearMatchesThePlainForm) {
    constexpr int kW = 11, kH = 7;
    std::vector<uint32_t> pixels(kW * kH);
    uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
    for (uint32_t& p : pixels) {
        const uint32_t alpha = next() & 0xff;
        p = alpha << 24 | (next() % (alpha + 1)) << 16 | (next() % (alpha + 1)) << 8 | (next() % (alpha + 1));
    }
    pixels[3] = 0xffffffff, pixels[4] = 0;
    Bitmap bmp(kW, kH, pixels);
    bmp.buffer.Lock();
    BitmapSampler s;
    s.buffer = &bmp.buffer;
    s.samplingFlags = 2;
    int compared = 0;
    for (int trial = 0; trial < 1500; ++trial) {
        s.xStep = int32_t(next() % 0x30000) - 0x18000;
        s.yStep = trial % 3 == 0 ? 0 : int32_t(next() % 0x20000) - 0x10000;
        const int32_t count = 1 + int32_t(next() % 37);
        // A start from which every position of the run stays inside the bitmap.
        int64_t u = int64_t(next()) % (int64_t(kW) << 16), v = int64_t(next()) % (int64_t(kH) << 16);
        const int64_t ue = u + int64_t(s.xStep) * (count - 1), ve = v + int64_t(s.yStep) * (count - 1);
        if (ue < 0 || ue >= int64_t(kW) << 16 || ve < 0 || ve >= int64_t(kH) << 16) continue;
        PixelLanes plain[40], vector[40];
        s.vector = 0;
        SampleBilinear8Run(s, u, v, count, plain);
        s.vector = 1;
        SampleBilinear8Run(s, u, v, count, vector);
        for (int i = 0; i < count; ++i) ASSERT_EQ(vector[i], plain[i]) << trial << " pixel " << i;
        compared += count;
    }
    EXPECT_GT(compared, 1000);
    // Long runs along one row pair, both ways, across the wrap column.
    for (int trial = 0; trial < 60; ++trial) {
        s.xStep = int32_t(next() % 1400) - 700;
        s.yStep = 0;
        const int32_t count = 384 + int32_t(next() % 600);
        int64_t u = int64_t(next()) % (int64_t(kW) << 16), v = int64_t(next()) % (int64_t(kH) << 16);
        const int64_t ue = u + int64_t(s.xStep) * (count - 1);
        if (ue < 0 || ue >= int64_t(kW) << 16) continue;
        PixelLanes plain[1000], vector[1000];
        s.vector = 0;
        SampleBilinear8Run(s, u, v, count, plain);
        s.vector = 1;
        SampleBilinear8Run(s, u, v, count, vector);
        for (int i = 0; i < count; ++i) ASSERT_EQ(vector[i], plain[i]) << "long " << trial << " pixel " << i;
        compared += count;
    }
    EXPECT_GT(compared, 10000);
    bmp.buffer.Unlock();
    // Long runs that step over a column or more per pixel, in a bitmap wide enough for them.
    std::vector<uint32_t> wide(700 * 2);
    for (uint32_t& p : wide) {
        const uint32_t alpha = next() & 0xff;
        p = alpha << 24 | (next() % (alpha + 1)) << 16 | (next() % (alpha + 1)) << 8 | (next() % (alpha + 1));
    }
    Bitmap wideBmp(700, 2, wide);
    wideBmp.buffer.Lock();
    s.buffer = &wideBmp.buffer;
    for (const int32_t step : {0x10000, 0x10001, 0x11a3f, -0x10000, -0x1234f}) {
        s.xStep = step;
        const int32_t count = 400;
        const int64_t u = step > 0 ? 0x1234 + (int64_t(299 - 400 * (step - 0x10000) / 0x10000) << 16) : (int64_t(699) << 16) + 0xfedc;
        const int64_t ue = u + int64_t(step) * (count - 1);
        ASSERT_TRUE(ue >= 0 && ue < int64_t(700) << 16) << step;
        PixelLanes plain[400], vector[400];
        s.vector = 0;
        SampleBilinear8Run(s, u, 0x8765, count, plain);
        s.vector = 1;
        SampleBilinear8Run(s, u, 0x8765, count, vector);
        for (int i = 0; i < count; ++i) ASSERT_EQ(vector[i], plain[i]) << "wide " << step << " pixel " << i;
    }
    wideBmp.buffer.Unlock();
    s.buffer = &bmp.buffer;
    bmp.buffer.Lock();
    // Every fraction pair at one spot, against the same pixel pair.
    s.xStep = 0x100, s.yStep = 0;
    for (int fy = 0; fy < 256; ++fy) {
        PixelLanes plain[256], vector[256];
        const int64_t v = (int64_t(kH - 1) << 16) | (fy << 8);
        s.vector = 0;
        SampleBilinear8Run(s, int64_t(kW - 2) << 16, v, 256, plain);
        s.vector = 1;
        SampleBilinear8Run(s, int64_t(kW - 2) << 16, v, 256, vector);
        for (int i = 0; i < 256; ++i) ASSERT_EQ(vector[i], plain[i]) << fy << " " << i;
    }
    bmp.buffer.Unlock();
}

// Smoothed 32-bit fills written straight into 32-bit rows give the bytes of the sampler and row
// writer path, for repeating and clipped fills, scaled up, down and turned.
TEST(BitmapFillTest, DirectBilinearRowsMatchTheSamplerPath) {
    constexpr int kW = 13, kH = 9, kWidth = 600;
    std::vector<uint32_t> pixels(kW * kH);
    uint32_t seed = 777;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
    for (uint32_t& p : pixels) {
        const uint32_t alpha = next() & 0xff;
        p = alpha << 24 | (next() % (alpha + 1)) << 16 | (next() % (alpha + 1)) << 8 | (next() % (alpha + 1));
    }
    Bitmap bmp(kW, kH, pixels);
    struct Case {
        double scale, angle;
        uint16_t type;
    };
    const Case cases[] = {{3.7, 0, 0x40}, {1.3, 0, 0x41}, {0.8, 0, 0x40}, {2.5, 0.3, 0x40}, {1.7, -2.0, 0x41}, {41, 0, 0x40}};
    for (const Case& c : cases) {
        const TransformMatrix m = Turned(c.scale, c.angle, 0x3a7c1, -0x1b355);
        std::vector<uint32_t> frames[2];
        for (int direct = 0; direct < 2; ++direct) {
            // Wide enough for runs of one row pair longer than a few hundred pixels.
            BitmapScene scene(kWidth, 37, 4, 8, 1);
            FillRecord* f = scene.AddBitmap(&bmp.buffer, c.type, m, false, {{2.5, 1.25}, {kWidth - 3, 3}, {kWidth - 5.5, 35}, {4, 30.75}});
            f->Prepare();
            auto* data = static_cast<BitmapFillData*>(f->payload);
            ASSERT_NE(data->convert, nullptr) << c.scale;
            if (!direct) data->convert = nullptr;
            scene.renderer.Flush();
            for (int y = 0; y < 37; ++y)
                for (int x = 0; x < kWidth; ++x) frames[direct].push_back(scene.Pixel(x, y));
            f->Release();
        }
        for (size_t i = 0; i < frames[0].size(); ++i) ASSERT_EQ(frames[1][i], frames[0][i]) << c.scale << " pixel " << i;
        EXPECT_GT(std::set<uint32_t>(frames[1].begin(), frames[1].end()).size(), 100u) << c.scale;
    }
}

// Point-sampled fills written straight into 8-bit palette and 16-bit rows give the bytes of the
// sampler and row-writer path: 8-bit indexed (indexes past the colour count too), 5-5-5 (fields 12
// and 28 among them) and 32-bit sources, nearest and dithered, repeating and clipped, scaled and
// turned. Error diffusion into a palette keeps the sampler path.
TEST(BitmapFillTest, DirectNarrowRowsMatchTheSamplerPath) {
    constexpr int kW = 11, kH = 7, kWidth = 150, kHeight = 23;
    uint32_t seed = 4242;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
    ColorTable table{};
    table.count = 200;
    for (uint32_t i = 0; i < 200; ++i)
        for (int k = 0; k < 3; ++k) table.entries[i][k] = uint8_t(next());
    for (uint32_t i = 0; i < 200; ++i) table.entries[i][3] = 255;
    PixelBuffer sources[3];
    const BitmapFormat formats[3] = {BitmapFormat::Index8, BitmapFormat::Rgb555, BitmapFormat::Argb32};
    for (int k = 0; k < 3; ++k) {
        sources[k].Init();
        ASSERT_TRUE(sources[k].Create(formats[k], kW, kH, k == 0 ? &table : nullptr, false));
        for (int y = 0; y < kH; ++y) {
            uint8_t* row = sources[k].bits + y * sources[k].rowBytes;
            for (int x = 0; x < kW; ++x) {
                if (k == 0) {
                    row[x] = uint8_t(next() % 210);
                } else if (k == 1) {
                    const uint16_t v = uint16_t((x + y) % 5 == 0 ? 12 << 10 | 28 << 5 | 12 : next() & 0x7fff);
                    std::memcpy(row + 2 * x, &v, 2);
                } else {
                    const uint32_t v = 0xff000000u | (next() & 0xffffff);
                    std::memcpy(row + 4 * x, &v, 4);
                }
            }
        }
    }
    struct Target {
        SurfaceFormat format;
        int selector;
    };
    const Target targets[] = {{SurfaceFormat::Palette8, 0}, {SurfaceFormat::Palette8, 1}, {SurfaceFormat::Rgb555, 0},
                              {SurfaceFormat::Rgb555, 1},   {SurfaceFormat::Rgb565, 0},   {SurfaceFormat::Rgb565, 1}};
    struct Case {
        double scale, angle;
        uint16_t type;
    };
    const Case cases[] = {{1, 0, 0x42}, {2.3, 0.4, 0x43}, {0.7, 0, 0x42}, {3.1, -1.1, 0x42}, {1.6, 0, 0x43}};
    for (const Target& t : targets) {
        for (int k = 0; k < 3; ++k) {
            for (const Case& c : cases) {
                SCOPED_TRACE(::testing::Message() << "target " << int(t.format) << " selector " << t.selector
                                                  << " source " << k << " scale " << c.scale);
                const TransformMatrix m = Turned(c.scale, c.angle, 0x5a7c1, -0x2b355);
                std::vector<uint8_t> frames[2];
                for (int direct = 0; direct < 2; ++direct) {
                    BitmapScene scene(kWidth, kHeight, 4, 8, 1, true, int(t.format), t.selector);
                    FillRecord* f = scene.AddBitmap(&sources[k], c.type, m, false,
                                                    {{1.5, 0.25}, {kWidth - 2, 2}, {kWidth - 4.5, kHeight - 1}, {3, kHeight - 2.5}});
                    f->Prepare();
                    auto* data = static_cast<BitmapFillData*>(f->payload);
                    ASSERT_NE(data->convert, nullptr);
                    if (!direct) data->convert = nullptr;
                    scene.renderer.Flush();
                    frames[direct] = scene.Bytes();
                    f->Release();
                }
                ASSERT_EQ(frames[1], frames[0]);
                std::set<uint32_t> values;
                const size_t bytes = t.format == SurfaceFormat::Palette8 ? 1 : 2;
                for (size_t i = 0; i + bytes <= frames[1].size(); i += bytes)
                    values.insert(bytes == 1 ? frames[1][i] : uint32_t(frames[1][i] | frames[1][i + 1] << 8));
                EXPECT_GT(values.size(), 15u);
            }
        }
    }
    BitmapScene diffusion(20, 4, 4, 8, 1, true, int(SurfaceFormat::Palette8), 2);
    FillRecord* f = diffusion.AddBitmap(&sources[2], 0x42, Inverse(1, 0, 0), false);
    f->Prepare();
    EXPECT_EQ(static_cast<BitmapFillData*>(f->payload)->convert, nullptr);
    for (PixelBuffer& b : sources) b.Release();
}

// Area averaging, for a bitmap drawn at half size from a pixel boundary: the first column and
// row weigh 255/256, the last 0. An opaque fill leaves alpha-0 pixels out; a transparent one
// counts them, so colour and alpha drop with their weight.
TEST(BitmapFillTest, AreaAverageWeightsAndTransparentPixels) {
    const uint32_t red = Opaque(0xff0000), clear = 0;
    Bitmap bmp(4, 4, std::vector<uint32_t>{red, clear, red, clear, clear, red, clear, red, red, clear, red, clear, clear, red, clear, red});
    bmp.buffer.Lock();
    for (uint8_t vector : {0, 1}) {
        BitmapSampler s;
        s.buffer = &bmp.buffer;
        s.samplingFlags = 4;
        s.vector = vector;
        s.xStep = s.d = 0x20000;
        PixelLanes out;
        SampleAreaAverageRun(s, 0, 0, 1, &out);
        // Opaque red, exactly: with the reciprocal 2^24 / 510 rounded down it would be 254, and
        // no longer opaque.
        EXPECT_EQ(out, MakePixelLanes(0, 0, 255, 255)) << int(vector);
        s.transparent = 1;
        SampleAreaAverageRun(s, 0, 0, 1, &out);
        // Footprint columns and rows 0..2 with weights 255, 256, 0: pixel (0,0) w 254, (1,1) w 256,
        // (0,1) and (1,0) clear with 255 each; red pixels weigh 510 of 1020, half.
        EXPECT_EQ(out, MakePixelLanes(0, 0, 127, 127)) << int(vector);
    }
    bmp.buffer.Unlock();
}

// A flat opaque picture shrunk keeps its colour and stays opaque in every pixel, those averaged in
// the bitmap's interior and those at and beyond its clipped edges alike, in both forms, repeating
// and clipped, straight and turned.
TEST(BitmapFillTest, ReducedFlatPictureKeepsItsColour) {
    const uint32_t colour = Opaque(0x3c80c9);
    Bitmap bmp(9, 7, std::vector<uint32_t>(63, colour));
    for (uint16_t type : {0x40, 0x41}) {
        for (double turn : {0.0, 0.35}) {
            for (bool vector : {false, true}) {
                BitmapScene scene(30, 20, 4, 8, 5, vector);
                TransformMatrix m = Inverse(0.43, 6.2, 3.9);
                m.c.fixed = int32_t(std::lround(m.a.fixed * std::sin(turn)));
                m.b.fixed = -m.c.fixed;
                scene.AddBitmap(&bmp.buffer, type, m, false);
                scene.Draw();
                for (int y = 0; y < 20; ++y)
                    for (int x = 0; x < 30; ++x)
                        ASSERT_EQ(scene.Pixel(x, y), colour) << "type " << type << " turn " << turn << " vector " << vector << " at " << x << "," << y;
            }
        }
    }
}

// An external source of given 0xAARRGGBB words.
class WordSource : public ExternalPixelSource {
public:
    WordSource(std::vector<uint32_t> words, int width) : words_(std::move(words)), width_(width) {}
    bool GetPixel32(int32_t x, int32_t y, uint32_t* out) override {
        *out = words_[size_t(y) * width_ + x];
        return true;
    }

private:
    std::vector<uint32_t> words_;
    int width_;
};

// A texel as blue, green, red and alpha, read from the buffer's bytes by the rules of its format.
std::array<uint32_t, 4> TexelChannels(const PixelBuffer& b, int x, int y) {
    uint32_t word = 0;
    const uint8_t* row = b.lockedBits + int64_t(b.rowBytes) * y;
    auto entry = [&](uint32_t index) {
        uint32_t e = 0;
        if (index < b.colorTable->count) std::memcpy(&e, b.colorTable->entries[index], 4);
        return e;
    };
    if (b.format == BitmapFormat::External) {
        b.externalSource->GetPixel32(x, y, &word);
    } else if (b.format == BitmapFormat::Argb32) {
        std::memcpy(&word, row + 4 * x, 4);
    } else if (b.format == BitmapFormat::Index8) {
        word = entry(row[x]);
    } else if (b.format == BitmapFormat::Index4) {
        word = entry(x % 2 ? row[x / 2] & 15 : row[x / 2] >> 4);
    } else if (b.format == BitmapFormat::Index2) {
        word = entry(row[x / 4] >> (2 * (3 - x % 4)) & 3);
    } else if (b.format == BitmapFormat::Index1) {
        word = entry(row[x / 8] >> (7 - x % 8) & 1);
    } else {
        const uint32_t q = row[2 * x] | row[2 * x + 1] << 8;
        auto widen = [](uint32_t k) { return k == 0 ? 0u : k == 12 ? 95u : k == 28 ? 223u : 8 * k + 7; };
        return {widen(q & 31), widen(q >> 5 & 31), widen(q >> 10 & 31), 255};
    }
    return {word & 255, word >> 8 & 255, word >> 16 & 255, word >> 24};
}

// The box average of the footprint [u, u + su] x [v, v + sv], worked out texel by texel: edge
// columns and rows weigh the 256ths they cover (the first one 255 at most), a texel the product
// of its column's and row's weights in 256ths; repeating fills wrap the texels, clipped ones clamp.
PixelLanes BoxAverage(const PixelBuffer& b, const BitmapSampler& s, int64_t u, int64_t v) {
    const int64_t su = std::max(std::abs(s.xStep), std::abs(s.c)), sv = std::max(std::abs(s.yStep), std::abs(s.d));
    auto cover = [](int64_t i, int64_t start, int64_t extent) -> uint64_t {
        const int64_t first = start >> 16, last = (start + extent) >> 16;
        if (i == first) return 255 - (start >> 8 & 255);
        if (i == last) return (start + extent) >> 8 & 255;
        return 256;
    };
    auto place = [&](int64_t i, int64_t size) {
        return s.clipped ? std::min(std::max<int64_t>(i, 0), size - 1) : ((i % size) + size) % size;
    };
    uint64_t sum[4] = {}, total = 0;
    for (int64_t y = v >> 16; y <= (v + sv) >> 16; ++y) {
        for (int64_t x = u >> 16; x <= (u + su) >> 16; ++x) {
            const auto c = TexelChannels(b, int(place(x, b.width)), int(place(y, b.height)));
            if (c[3] == 0 && !s.transparent) continue;
            const uint64_t weight = cover(x, u, su) * cover(y, v, sv) / 256;
            for (int k = 0; k < 4; ++k) sum[k] += c[k] * weight;
            total += weight;
        }
    }
    if (sum[3] == 0) {
        if (total && s.transparent) return 0;
        const auto c = TexelChannels(b, int(std::clamp<int64_t>(u >> 16, 0, b.width - 1)), int(std::clamp<int64_t>(v >> 16, 0, b.height - 1)));
        return MakePixelLanes(c[0], c[1], c[2], c[3]);
    }
    uint32_t out[4];
    for (int k = 0; k < 4; ++k)
        out[k] = uint32_t(total < 0x10000 ? sum[k] * ((0x1000000 + total - 1) / total) >> 24 : sum[k] / total);
    return MakePixelLanes(out[0], out[1], out[2], out[3]);
}

// Preparation: a one-to-one matrix with no fractional offset is point sampled although smoothing
// is allowed; a scaled one is smoothed; the never-smoothed styles and external sources never are.
TEST(BitmapFillTest, SmoothingChoice) {
    Bitmap bmp(4, 3, kQuad);
    struct Case {
        double scale, ox;
        uint16_t type;
        int version;
        uint8_t smoothed;
    };
    const Case cases[] = {{1, 5, 0x40, 8, 0}, {1, 5.5, 0x40, 8, 1}, {1, 5.5, 0x40, 7, 0},
                          {2, 5, 0x40, 8, 1}, {2, 5, 0x42, 8, 0},   {2, 5, 0x41, 6, 1}};
    for (const Case& c : cases) {
        BitmapScene scene(16, 16, 1, c.version, 1);
        FillRecord* f = scene.AddBitmap(&bmp.buffer, c.type, Inverse(c.scale, c.ox, 0), false);
        f->Prepare();
        EXPECT_EQ(static_cast<BitmapFillData*>(f->payload)->samplingFlags & 1, c.smoothed)
            << c.scale << " " << c.ox << " " << c.type << " v" << c.version;
    }
}

// Colour-mapped pixels whose index is at or past the colour count read transparent black, never
// the table's unused entries; a fill without usable pixels becomes a solid in its colour.
TEST(BitmapFillTest, IndexesPastTheColourCountAndMissingPixels) {
    ColorTable table{};
    table.count = 2;
    for (int i = 0; i < 256; ++i) table.entries[i][0] = table.entries[i][3] = 0x77;  // not to be read
    table.entries[0][2] = 200, table.entries[0][3] = 255;
    PixelBuffer buffer;
    buffer.Init();
    ASSERT_TRUE(buffer.Create(BitmapFormat::Index8, 4, 1, &table, false));
    const uint8_t indexes[4] = {0, 1, 2, 255};
    std::memcpy(buffer.bits, indexes, 4);
    buffer.Lock();
    PixelLanes p;
    buffer.SamplePoint(2, 0, &p);
    EXPECT_EQ(p, 0u);
    buffer.SamplePoint(0, 0, &p);
    EXPECT_EQ(p, MakePixelLanes(0x77, 0, 200, 255));
    BitmapSampler s;
    s.buffer = &buffer;
    PixelLanes run[4];
    SamplePointRun(s, 0, 0, 4, run);
    EXPECT_EQ(run[1], MakePixelLanes(0x77, 0, 0, 0x77));
    EXPECT_EQ(run[2], 0u);
    EXPECT_EQ(run[3], 0u);
    buffer.Unlock();
    buffer.Release();

    PixelBuffer empty;
    empty.Init();
    BitmapScene scene(8, 8, 1, 8, 0);
    FillRecord* f = scene.NewFill(kFillBitmap);
    auto* b = new (AllocateMemory(sizeof(BitmapFillData))) BitmapFillData();
    b->pixels = &empty;
    f->payload = b;
    f->color = MakePixelLanes(1, 2, 3, 255);
    f->Prepare();
    EXPECT_EQ(f->kind, kFillSolid);
    EXPECT_EQ(f->color, MakePixelLanes(1, 2, 3, 255));
}

// A colour transform reaches bitmap pixels through the fill's table: halving red and adding
// to blue, and a transparent pixel staying transparent under an alpha adder.
TEST(BitmapFillTest, ColourTransformTable) {
    Bitmap bmp(2, 1, std::vector<uint32_t>{Opaque(0xc08040), 0});
    BitmapScene scene(2, 1, 1, 8, 0);
    FillRecord* f = scene.AddBitmap(&bmp.buffer, 0x41, Inverse(1, 0, 0), true);
    auto* b = static_cast<BitmapFillData*>(f->payload);
    b->colorTransform.redMultiplier = 128;
    b->colorTransform.blueAdder = 20;
    b->colorTransform.alphaAdder = 30;
    b->colorTransform.UpdateFlags();
    f->ReleasePaint();
    scene.Draw();
    EXPECT_EQ(scene.Pixel(0, 0), 0xff608054u);
    EXPECT_EQ(scene.Pixel(1, 0), 0u);
}

// Cairo draws the same image under the same scale with nearest and bilinear filters. Version 8
// samples pixel centres as Cairo does: nearest sampling gives the same pixels away from the
// shape's edges, bilinear a small mean difference.
TEST(BitmapFillTest, PicturesMatchCairosImagePatterns) {
    std::vector<uint32_t> pixels(16 * 12);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 16; ++x) pixels[size_t(y) * 16 + x] = Opaque(uint32_t((x * 16) << 16 | (y * 21) << 8 | ((x ^ y) * 15)));
    for (bool smooth : {false, true}) {
        Bitmap bmp(16, 12, pixels);
        const double scale = 2.5, ox = 3.25, oy = 2.75;
        BitmapScene scene(48, 36, 4, 8, smooth ? 1 : 0);
        // The fill matrix as a movie would give it: scale and offset in bitmap pixels.
        TransformMatrix m;
        m.a.fixed = m.d.fixed = int32_t(std::lround(65536 / scale));
        m.tx = int32_t(std::lround(-ox / scale * 65536));
        m.ty = int32_t(std::lround(-oy / scale * 65536));
        scene.AddBitmap(&bmp.buffer, 0x40, m, false);
        scene.Draw();

        cairo_surface_t* image = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(pixels.data()),
                                                                     CAIRO_FORMAT_ARGB32, 16, 12, 64);
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 48, 36);
        cairo_t* cr = cairo_create(surface);
        cairo_pattern_t* pattern = cairo_pattern_create_for_surface(image);
        cairo_matrix_t pm;
        cairo_matrix_init(&pm, 1 / scale, 0, 0, 1 / scale, -ox / scale, -oy / scale);
        cairo_pattern_set_matrix(pattern, &pm);
        cairo_pattern_set_extend(pattern, CAIRO_EXTEND_REPEAT);
        cairo_pattern_set_filter(pattern, smooth ? CAIRO_FILTER_BILINEAR : CAIRO_FILTER_NEAREST);
        cairo_set_source(cr, pattern);
        cairo_paint(cr);
        cairo_surface_flush(surface);
        const uint8_t* data = cairo_image_surface_get_data(surface);
        double total = 0;
        int exactMisses = 0;
        for (int y = 0; y < 36; ++y)
            for (int x = 0; x < 48; ++x) {
                uint32_t theirs;
                std::memcpy(&theirs, data + y * cairo_image_surface_get_stride(surface) + 4 * x, 4);
                const uint32_t ours = scene.Pixel(x, y);
                for (int k = 0; k < 32; k += 8) total += std::abs(int((ours >> k) & 0xff) - int((theirs >> k) & 0xff));
                exactMisses += ours != theirs;
            }
        if (!smooth) {
            EXPECT_EQ(exactMisses, 0);
        } else {
            // Seams wrap differently: Cairo blends the last column into the first as well.
            EXPECT_LT(total / (48 * 36 * 4), 2.0);
        }
        cairo_pattern_destroy(pattern);
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
        cairo_surface_destroy(image);
    }
}

// Bitmap and gradient shapes with partly covered pixels give the same bytes through the plain
// and the vector resolver.
TEST(BitmapFillTest, PlainAndVectorResolversAgree) {
    std::vector<uint8_t> frames[2];
    for (int vector = 0; vector < 2; ++vector) {
        Bitmap bmp(4, 3, kQuad);
        BitmapScene scene(48, 40, 4, 8, 5, vector != 0);
        for (int i = 0; i < 6; ++i) {
            TransformMatrix m = Inverse(0.7 + 0.45 * i, 3 * i, 2 * i);
            m.c.fixed = 9000 * (i - 2);
            const double x = 2 + 7.3 * i, y = 1 + 5.1 * i;
            scene.AddBitmap(&bmp.buffer, uint16_t(0x40 + (i & 1)), m, i % 3 == 2,
                            {{x, y}, {x + 15.5, y + 4.25}, {x + 3.75, y + 17}});
        }
        scene.Draw();
        frames[vector] = scene.Bytes();
    }
    EXPECT_EQ(frames[0], frames[1]);
}

// Random texels of a source format: premultiplied 32-bit words, 5-5-5 words, or indexes of which
// some lie past the colour table's count (the table holds transparent colours too).
struct RandomSource {
    PixelBuffer buffer;
    ColorTable table{};
    RandomSource(BitmapFormat format, int w, int h, std::mt19937& rng) {
        table.count = 200;
        for (int i = 0; i < 256; ++i) {
            const uint32_t alpha = i % 5 == 0 ? 255 : rng() & 0xff;
            table.entries[i][3] = uint8_t(alpha);
            for (int k = 0; k < 3; ++k) table.entries[i][k] = uint8_t(rng() % (alpha + 1));
        }
        buffer.Init();
        EXPECT_TRUE(buffer.Create(format, w, h, &table, false));
        // Entries past the count must never be read, whatever the table holds there.
        if (buffer.colorTable)
            for (int i = 200; i < 256; ++i) std::memset(buffer.colorTable->entries[i], 0x5a, 4);
        for (int y = 0; y < h; ++y) {
            uint8_t* row = buffer.bits + int64_t(y) * buffer.rowBytes;
            if (format == BitmapFormat::Argb32) {
                for (int x = 0; x < w; ++x) {
                    const uint32_t alpha = rng() & 0xff;
                    const uint32_t v = alpha << 24 | (rng() % (alpha + 1)) << 16 | (rng() % (alpha + 1)) << 8 | (rng() % (alpha + 1));
                    std::memcpy(row + 4 * x, &v, 4);
                }
            } else {
                for (int k = 0; k < std::abs(buffer.rowBytes); ++k) row[k] = uint8_t(rng());
            }
        }
        buffer.Lock();
    }
    ~RandomSource() {
        buffer.Unlock();
        buffer.Release();
    }
};

// The area-averaging sampler in both forms against the box average worked out here: every source
// format that reaches it, translucent texels and texels of alpha 0 under both alpha rules, repeating
// footprints wrapping past either edge and clipped ones clamped to the edge texels, footprints of
// odd sizes, turned, and wider or taller than the vector form's groups of four columns.
TEST(BitmapFillTest, AreaAverageMatchesABoxAverageWorkedOutHere) {
    std::mt19937 rng(41);
    constexpr int kW = 29, kH = 17;
    int compared = 0, clear = 0;
    for (BitmapFormat format : {BitmapFormat::Argb32, BitmapFormat::Index8, BitmapFormat::Rgb555, BitmapFormat::Index4,
                                BitmapFormat::Index2, BitmapFormat::Index1, BitmapFormat::External}) {
        RandomSource source(format == BitmapFormat::External ? BitmapFormat::Argb32 : format, kW, kH, rng);
        PixelBuffer external;
        external.Init();
        if (format == BitmapFormat::Argb32 || format == BitmapFormat::External) {
            // A quarter of the texels fully transparent.
            std::vector<uint32_t> words(size_t(kW) * kH);
            for (int y = 0; y < kH; ++y) {
                for (int x = 0; x < kW; ++x) {
                    uint8_t* texel = source.buffer.lockedBits + int64_t(y) * source.buffer.rowBytes + 4 * x;
                    if (rng() % 4 == 0) std::memset(texel, 0, 4);
                    std::memcpy(&words[size_t(y) * kW + x], texel, 4);
                }
            }
            if (format == BitmapFormat::External) {
                ASSERT_TRUE(external.Create(BitmapFormat::External, kW, kH, nullptr, false));
                external.externalSource = new WordSource(words, kW);
            }
        }
        const PixelBuffer& b = format == BitmapFormat::External ? external : source.buffer;
        for (uint8_t clipped : {0, 1}) {
            for (uint8_t transparent : {0, 1}) {
                for (int trial = 0; trial < 150; ++trial) {
                    BitmapSampler s;
                    s.buffer = &b;
                    s.samplingFlags = 7;
                    s.clipped = clipped;
                    s.transparent = transparent;
                    auto reduced = [&]() { return int32_t(0x10001 + rng() % 0x8ffff) * (rng() % 4 == 0 ? -1 : 1); };
                    s.xStep = reduced(), s.d = reduced();
                    if (trial % 3 == 0) s.yStep = int32_t(rng() % 0x60000) - 0x30000, s.c = int32_t(rng() % 0x60000) - 0x30000;
                    // Every tenth a long run along one row, in several chunks of looked-up columns.
                    const bool longRun = trial % 15 == 1;
                    if (longRun) {
                        s.yStep = 0, s.xStep = int32_t(0x10001 + rng() % 0x2ffff) * (trial % 30 == 1 ? -1 : 1);
                        s.d = int32_t(0x10000 + rng() % 0x30000);
                    }
                    const int32_t count = longRun ? 100 + int32_t(rng() % 200) : 1 + int32_t(rng() % 6);
                    const int64_t u = int64_t(rng() % (5 * kW << 16)) - (2 * kW << 16);
                    const int64_t v = int64_t(rng() % (5 * kH << 16)) - (2 * kH << 16);
                    PixelLanes got[2][300];
                    for (uint8_t vector : {0, 1}) {
                        s.vector = vector;
                        SampleAreaAverageRun(s, u, v, count, got[vector]);
                    }
                    for (int i = 0; i < count; ++i) {
                        const PixelLanes expected = BoxAverage(b, s, u + int64_t(s.xStep) * i, v + int64_t(s.yStep) * i);
                        for (int vector : {0, 1})
                            ASSERT_EQ(got[vector][i], expected) << "format " << int(format) << " clipped " << int(clipped) << " transparent "
                                                                << int(transparent) << " trial " << trial << " pixel " << i << " vector " << vector;
                        clear += expected == 0;
                        ++compared;
                    }
                }
            }
        }
        external.Release();
    }
    EXPECT_GT(compared, 30000);
    // Some footprints hold only texels of alpha 0.
    EXPECT_GT(clear, 0);
}

// Runs the samplers with or without the byte-multiply forms for a scope, then puts back what the
// processor test chose; never turns them on where the processor lacks them.
struct ByteMultiplyForm {
    explicit ByteMultiplyForm(uint8_t on) : saved(gByteMultiplyFlag) { gByteMultiplyFlag = on ? saved : 0; }
    ~ByteMultiplyForm() { gByteMultiplyFlag = saved; }
    uint8_t saved;
};

// The vector forms of the older 8 x 8 bilinear sampler (every format) and of the version-8 sampler of
// looked-up and external sources against their plain forms: random texels, steps and runs, both alpha rules,
// across the wrap column and row.
TEST(BitmapFillTest, VectorSamplersOfEverySourceMatchThePlainForms) {
    std::mt19937 rng(23);
    constexpr int kW = 13, kH = 6;
    int compared = 0;
    // Both forms of the enlarged older-grid run: with the processor's byte multiplies and without.
    for (uint8_t bytes : {0, 1}) {
        ByteMultiplyForm form(bytes);
        for (BitmapFormat format : {BitmapFormat::Argb32, BitmapFormat::Index8, BitmapFormat::Rgb555, BitmapFormat::Index4,
                                    BitmapFormat::Index1, BitmapFormat::External}) {
            const bool external = format == BitmapFormat::External;
            RandomSource source(external ? BitmapFormat::Argb32 : format, kW, kH, rng);
            // An external source of the same texels, read through its interface.
            PixelBuffer outside;
            outside.Init();
            if (external) {
                std::vector<uint32_t> words(size_t(kW) * kH);
                for (int y = 0; y < kH; ++y) std::memcpy(&words[size_t(y) * kW], source.buffer.lockedBits + int64_t(y) * source.buffer.rowBytes, 4 * kW);
                ASSERT_TRUE(outside.Create(BitmapFormat::External, kW, kH, nullptr, false));
                outside.externalSource = new WordSource(words, kW);
            }
            // Looked-up sources keep their rows across runs, here taken in random order.
            LookedUpRows* rows = format == BitmapFormat::Argb32 ? nullptr : MakeLookedUpRows(kW);
            for (int version8 = 0; version8 < 2; ++version8) {
                for (uint8_t transparent : {0, 1}) {
                    BitmapSampler s;
                    s.buffer = external ? &outside : &source.buffer;
                    s.rows = rows;
                    s.transparent = transparent;
                    s.samplingFlags = version8 ? 2 : 0;
                    s.weights = GetPlatformContext().bilinearWeights;
                    const auto run = version8 ? SampleBilinear8Run : SampleBilinearRun;
                    for (int trial = 0; trial < 400; ++trial) {
                        s.xStep = int32_t(rng() % 0x30000) - 0x18000;
                        s.yStep = trial % 3 == 0 ? 0 : int32_t(rng() % 0x20000) - 0x10000;
                        const int32_t count = 1 + int32_t(rng() % 37);
                        const int64_t u = rng() % (int64_t(kW) << 16), v = rng() % (int64_t(kH) << 16);
                        const int64_t ue = u + int64_t(s.xStep) * (count - 1), ve = v + int64_t(s.yStep) * (count - 1);
                        if (ue < 0 || ue >= int64_t(kW) << 16 || ve < 0 || ve >= int64_t(kH) << 16) continue;
                        PixelLanes plain[40], vector[40];
                        s.vector = 0;
                        run(s, u, v, count, plain);
                        s.vector = 1;
                        run(s, u, v, count, vector);
                        for (int i = 0; i < count; ++i)
                            ASSERT_EQ(vector[i], plain[i]) << "format " << int(format) << " version-8 " << version8 << " transparent "
                                                           << int(transparent) << " trial " << trial << " pixel " << i;
                        compared += count;
                    }
                    // Long runs along one row pair, both ways, across the wrap column.
                    for (int trial = 0; trial < 40; ++trial) {
                        s.xStep = int32_t(rng() % 1400) - 700;
                        s.yStep = 0;
                        const int32_t count = 384 + int32_t(rng() % 600);
                        const int64_t u = rng() % (int64_t(kW) << 16), v = rng() % (int64_t(kH) << 16);
                        const int64_t ue = u + int64_t(s.xStep) * (count - 1);
                        if (ue < 0 || ue >= int64_t(kW) << 16) continue;
                        PixelLanes plain[1000], vector[1000];
                        s.vector = 0;
                        run(s, u, v, count, plain);
                        s.vector = 1;
                        run(s, u, v, count, vector);
                        for (int i = 0; i < count; ++i)
                            ASSERT_EQ(vector[i], plain[i]) << "long, format " << int(format) << " trial " << trial << " pixel " << i;
                        compared += count;
                    }
                }
            }
            FreeMemory(rows);
            outside.Release();
        }
    }
    EXPECT_GT(compared, 36000);
}

// Smoothed fills of every other source written straight into 32-bit rows (the older grid of any
// format, version-8 samples of indexed and 5-5-5 sources) give the bytes of the sampler and
// row-writer path, repeating and clipped, enlarged, reduced and turned.
TEST(BitmapFillTest, DirectSmoothRowsOfEverySourceMatchTheSamplerPath) {
    struct Source {
        BitmapFormat format;
        int version;
    } sources[] = {{BitmapFormat::Index8, 8}, {BitmapFormat::Rgb555, 8}, {BitmapFormat::Argb32, 7},
                   {BitmapFormat::Index8, 7}, {BitmapFormat::Rgb555, 7}, {BitmapFormat::Index4, 7}};
    struct Case {
        double scale, angle;
        uint16_t type;
    } cases[] = {{3.7, 0, 0x40}, {1.3, 0, 0x41}, {0.8, 0, 0x40}, {1.7, -2.0, 0x41}, {23, 0.1, 0x40}};
    std::mt19937 rng(57);
    constexpr int kWidth = 300, kHeight = 21;
    for (uint8_t bytes : {0, 1}) {
        ByteMultiplyForm form(bytes);
        for (const Source& src : sources) {
            RandomSource source(src.format, 13, 9, rng);
            for (const Case& c : cases) {
                const TransformMatrix m = Turned(c.scale, c.angle, 0x3a7c1, -0x1b355);
                std::vector<uint32_t> frames[2];
                for (int direct = 0; direct < 2; ++direct) {
                    BitmapScene scene(kWidth, kHeight, 4, src.version, 1);
                    FillRecord* f = scene.AddBitmap(&source.buffer, c.type, m, false,
                                                    {{2.5, 1.25}, {kWidth - 3, 3}, {kWidth - 5.5, kHeight - 1}, {4, kHeight - 2.25}});
                    f->Prepare();
                    auto* data = static_cast<BitmapFillData*>(f->payload);
                    ASSERT_NE(data->convert, nullptr) << int(src.format) << " version " << src.version << " scale " << c.scale;
                    // The sampler path looks up its own rows for every run: an oracle for the kept ones.
                    if (!direct) data->convert = nullptr, data->sampler.rows = nullptr;
                    scene.renderer.Flush();
                    for (int y = 0; y < kHeight; ++y)
                        for (int x = 0; x < kWidth; ++x) frames[direct].push_back(scene.Pixel(x, y));
                    f->Release();
                }
                for (size_t i = 0; i < frames[0].size(); ++i)
                    ASSERT_EQ(frames[1][i], frames[0][i]) << int(src.format) << " version " << src.version << " scale " << c.scale << " pixel " << i;
                EXPECT_GT(std::set<uint32_t>(frames[1].begin(), frames[1].end()).size(), 100u) << c.scale;
            }
        }
    }
}

// The resolvers' per-pixel bitmap sampler in both forms, each with the samplers its renderer
// picks, over pixels inside, at the edges of and beyond clipped and repeating bitmaps, for every
// sampling choice and a colour transform.
TEST(BitmapFillTest, PerPixelSamplerFormsAndRunsAgree) {
    struct Case {
        BitmapFormat format;
        uint16_t type;
        int version;
        uint32_t quality;
        double scale, turn;
        bool transparent, tinted;
    } cases[] = {
        {BitmapFormat::Argb32, 0x41, 8, 1, 3.7, 0.0, false, false}, {BitmapFormat::Argb32, 0x40, 8, 1, 2.3, 0.4, true, false},
        {BitmapFormat::Argb32, 0x41, 8, 5, 0.6, 0.2, false, false}, {BitmapFormat::Argb32, 0x41, 8, 1, 0.7, -0.3, true, false},
        {BitmapFormat::Index8, 0x41, 8, 1, 1.9, 1.1, true, false},  {BitmapFormat::Index8, 0x40, 7, 1, 4.1, 0.0, false, true},
        {BitmapFormat::Rgb555, 0x40, 8, 1, 2.6, -2.0, false, false}, {BitmapFormat::Rgb555, 0x41, 7, 1, 3.1, 0.5, true, false},
        {BitmapFormat::Argb32, 0x41, 7, 1, 2.9, 0.0, false, false}, {BitmapFormat::Index8, 0x41, 8, 0, 1.7, 0.9, false, true},
        {BitmapFormat::Argb32, 0x40, 8, 5, 0.45, 0.0, true, false},
        // Positions past 32 bits within a row, which the one-pixel transform wraps.
        {BitmapFormat::Argb32, 0x40, 8, 1, 0.0004, 0.3, false, false}, {BitmapFormat::Index8, 0x41, 8, 0, 0.0007, 0.0, false, false},
    };
    std::mt19937 rng(31);
    int distinct = 0;
    for (const Case& c : cases) {
        RandomSource source(c.format, 9, 7, rng);
        TransformMatrix m = Inverse(c.scale, 11.3, 6.8);
        const double ca = std::cos(c.turn), sa = std::sin(c.turn);
        m.a.fixed = int32_t(std::lround(65536 * ca / c.scale)), m.d.fixed = m.a.fixed;
        m.b.fixed = int32_t(std::lround(-65536 * sa / c.scale)), m.c.fixed = -m.b.fixed;
        constexpr int kRows = 16;
        PixelLanes colours[2][kRows][90];
        for (int vector = 0; vector < 2; ++vector) {
            BitmapScene scene(64, 48, 4, c.version, c.quality, vector != 0);
            FillRecord* f = scene.AddBitmap(&source.buffer, c.type, m, c.transparent);
            auto* b = static_cast<BitmapFillData*>(f->payload);
            if (c.tinted) {
                b->colorTransform.redMultiplier = 200, b->colorTransform.greenAdder = 40;
                b->colorTransform.UpdateFlags();
            }
            f->Prepare();
            for (int row = 0; row < kRows; ++row) {
                scene.renderer.pixelRow = row == 0 ? -9 : 2 * row - 1;
                for (int x = 0; x < 90; ++x) SampleBitmapFill(f, x - 20, &colours[vector][row][x]);
                // The run sampler over stretches of every length up to 37 gives the same pixels.
                PixelLanes runs[90];
                for (int x = 0; x < 90;) {
                    const int end = std::min(90, x + 1 + int(rng() % 37));
                    SampleBitmapFillRun(f, x - 20, end - 20, runs + x);
                    x = end;
                }
                for (int x = 0; x < 90; ++x)
                    ASSERT_EQ(runs[x], colours[vector][row][x]) << "format " << int(c.format) << " type " << c.type << " version "
                                                                << c.version << " scale " << c.scale << " run pixel " << x - 20;
            }
        }
        std::set<PixelLanes> seen;
        for (int row = 0; row < kRows; ++row) {
            for (int x = 0; x < 90; ++x) {
                ASSERT_EQ(colours[1][row][x], colours[0][row][x])
                    << "format " << int(c.format) << " type " << c.type << " version " << c.version << " scale " << c.scale
                    << " row " << row << " pixel " << x - 20;
                seen.insert(colours[0][row][x]);
            }
        }
        distinct += int(seen.size());
    }
    // Enough different colours that a fill showing nothing could not pass.
    EXPECT_GT(distinct, 600);
}

}  // namespace
}  // namespace tvx
