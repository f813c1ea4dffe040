/*
 * Exercises the bitmap pixel store: its creation and row sizes, lock counting, fetches by point,
 * bilinear and smooth filtering, external pixel sources, views of an offscreen surface and byte
 * order swapping. A typical test creates a buffer, writes its bits, locks it, samples it and
 * releases it; sampling before the lock yields 0. Filtered positions are 16.16 fixed point, while
 * point fetches take whole pixels, and coordinates outside the buffer are clamped to its edge.
 * Filter results are checked against a simple reference calculation, and the vector fetches
 * against the plain ones.
 */
#include "render/PixelBuffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <set>

#include "host/OffscreenBuffer.h"
#include "render/BitmapSampler.h"
#include "render/RasterTables.h"

namespace tvx {
namespace {

// Fills all 256 entries whatever the count says, so a test can ask for a count below or far above
// the real size. Blue equals the index, which makes the entries distinct, and alpha is 255
// throughout.
ColorTable MakeTable(uint32_t count) {
    ColorTable t{};
    t.count = count;
    for (uint32_t i = 0; i < 256; ++i) {
        t.entries[i][0] = uint8_t(i);
        t.entries[i][1] = uint8_t(255 - i);
        t.entries[i][2] = uint8_t(i * 7);
        t.entries[i][3] = 255;
    }
    return t;
}

// A locked 32-bit buffer filled from a generator of premultiplied colours.
struct Argb32Buffer {
    PixelBuffer buffer;
    // Uses EXPECT rather than ASSERT because the fatal form returns from its function and cannot
    // be used in a constructor. The same seed gives the same pixels again.
    Argb32Buffer(int32_t w, int32_t h, uint32_t seed) {
        EXPECT_TRUE(buffer.Create(BitmapFormat::Argb32, w, h, nullptr, false));
        std::mt19937 rng(seed);
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < w; ++x) {
                uint8_t* p = buffer.bits + y * buffer.rowBytes + 4 * x;
                const uint8_t a = uint8_t(rng() % 3 == 0 ? 255 : rng());
                // Taking the remainder by a + 1 keeps a colour at or below its alpha, as
                // premultiplied pixels require; alpha 0 gives colour 0.
                for (int k = 0; k < 3; ++k) p[k] = uint8_t(a ? rng() % (a + 1) : 0);
                p[3] = a;
            }
        }
        // The fetches read through the locked pointer, so the buffer stays locked until the
        // destructor releases it.
        buffer.Lock();
    }
    ~Argb32Buffer() { buffer.Release(); }
    uint32_t Channel(int32_t x, int32_t y, int k) const { return buffer.bits[y * buffer.rowBytes + 4 * x + k]; }
};

// Extracts one 16-bit lane: 0 is blue, 1 green, 2 red and 3 alpha.
uint32_t Lane(PixelLanes p, int k) { return uint32_t(p >> (16 * k)) & 0xffff; }

// Rows are rounded up to whole bytes and then to a multiple of 4. 33 pixels of 1 bit need 5 bytes
// and take 8; 3 pixels of 16 bits need 6 and take 8. An unknown format gives 0.
TEST(PixelBuffer, RowBytes) {
    EXPECT_EQ(PixelBuffer::RowBytes(BitmapFormat::Index1, 1), 4);
    EXPECT_EQ(PixelBuffer::RowBytes(BitmapFormat::Index1, 33), 8);
    EXPECT_EQ(PixelBuffer::RowBytes(BitmapFormat::Index2, 17), 8);
    EXPECT_EQ(PixelBuffer::RowBytes(BitmapFormat::Index4, 9), 8);
    EXPECT_EQ(PixelBuffer::RowBytes(BitmapFormat::Index8, 5), 8);
    EXPECT_EQ(PixelBuffer::RowBytes(BitmapFormat::Rgb555, 3), 8);
    EXPECT_EQ(PixelBuffer::RowBytes(BitmapFormat::Argb32, 3), 12);
    EXPECT_EQ(PixelBuffer::RowBytes(BitmapFormat::External, 3), 12);
    EXPECT_EQ(PixelBuffer::RowBytes(BitmapFormat(7), 10), 0);
}

TEST(PixelBuffer, CreateAndAlphaOfColourTable) {
    PixelBuffer b;
    ColorTable t = MakeTable(4);
    t.entries[9][3] = 0;  // past the count: not a colour of the table
    ASSERT_TRUE(b.Create(BitmapFormat::Index8, 5, 2, &t, false));
    EXPECT_EQ(b.hasAlpha, 0);
    EXPECT_EQ(b.rowBytes, 8);
    EXPECT_EQ(b.colorTable->count, 4u);
    EXPECT_EQ(b.colorTable->entries[9][3], 0);  // entries past the count are cleared
    b.Release();
    // Entry 3 is the last one inside the count of 4, so an alpha just below 255 there is enough to
    // set hasAlpha, unlike the clear entry 9 above.
    t.entries[3][3] = 254;
    ASSERT_TRUE(b.Create(BitmapFormat::Index8, 5, 2, &t, true));
    EXPECT_EQ(b.hasAlpha, 1);
    // With the last argument true the same 5-pixel row takes 16 bytes instead of 8.
    EXPECT_EQ(b.rowBytes, 16);
    b.Release();
    EXPECT_EQ(b.bits, nullptr);
    EXPECT_EQ(b.colorTable, nullptr);

    // A count past 256 is limited, not copied past the table.
    ColorTable big = MakeTable(100000);
    ASSERT_TRUE(b.Create(BitmapFormat::Index4, 3, 3, &big, false));
    EXPECT_EQ(b.colorTable->count, 256u);
    b.Release();

    // Create refuses zero and negative sizes, unknown formats and sizes past 32 bits. 0x10000000
    // pixels of 4 bytes times 0x100 rows is 2^38 bytes, whose low 32 bits are all 0, so a 32-bit
    // product would look like an empty buffer.
    EXPECT_FALSE(b.Create(BitmapFormat::Argb32, 0, 10, nullptr, false));
    EXPECT_FALSE(b.HasPixels());
    EXPECT_FALSE(b.Create(BitmapFormat::Argb32, -4, 10, nullptr, false));
    EXPECT_FALSE(b.Create(BitmapFormat::Argb32, 0x10000000, 0x100, nullptr, false));
    EXPECT_FALSE(b.Create(BitmapFormat(9), 10, 10, nullptr, false));
    // An external bitmap is created successfully but owns no bits, since its pixels come from a
    // source object.
    EXPECT_TRUE(b.Create(BitmapFormat::External, 10, 10, nullptr, false));
    EXPECT_EQ(b.bits, nullptr);
    b.Release();
}

TEST(PixelBuffer, LockCounting) {
    PixelBuffer b;
    ASSERT_TRUE(b.Create(BitmapFormat::Argb32, 2, 2, nullptr, false));
    EXPECT_EQ(b.lockedBits, nullptr);
    // Locks nest: the pointer remains set until the unlock that matches the first lock.
    b.Lock();
    b.Lock();
    EXPECT_EQ(b.lockedBits, b.bits);
    b.Unlock();
    EXPECT_EQ(b.lockedBits, b.bits);
    b.Unlock();
    EXPECT_EQ(b.lockedBits, nullptr);
    b.Unlock();  // one too many leaves the count at 0
    EXPECT_EQ(b.lockCount, 0);
    // An unlocked buffer is never read.
    PixelLanes p = 123;
    // The nonzero start value of p shows that the fetch stores 0 rather than leaving its output
    // alone.
    b.SamplePoint(0, 0, &p);
    EXPECT_EQ(p, 0u);
    b.Release();
}

TEST(PixelBuffer, PointFetchOfEveryFormat) {
    ColorTable t = MakeTable(256);
    struct Case {
        BitmapFormat format;
        int bitsPerPixel;
    } cases[] = {{BitmapFormat::Index1, 1}, {BitmapFormat::Index2, 2}, {BitmapFormat::Index4, 4},
                 {BitmapFormat::Index8, 8}};
    for (const Case& c : cases) {
        PixelBuffer b;
        const int32_t w = 13, h = 3;
        ASSERT_TRUE(b.Create(c.format, w, h, &t, false));
        // The indexes are ORed in below, so the bits have to start at 0.
        std::memset(b.bits, 0, size_t(b.rowBytes * h));
        // Write index (x + y) mod 2^bits at each pixel, leftmost pixel in the top bits.
        const int mask = (1 << c.bitsPerPixel) - 1;
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < w; ++x) {
                // For 2 bits per pixel and x = 5 the bit offset is 10, so the index goes into byte
                // 1, shifted left by 8 - 2 - 2 = 4.
                const int bit = x * c.bitsPerPixel;
                const int shift = 8 - c.bitsPerPixel - bit % 8;
                b.bits[y * b.rowBytes + bit / 8] |= uint8_t(((x + y) & mask) << shift);
            }
        }
        b.Lock();
        for (int32_t y = -1; y <= h; ++y) {
            // The loops run past all four sides, to check the clamping along with the unpacking.
            for (int32_t x = -2; x <= w + 1; ++x) {
                const int32_t cx = x < 0 ? 0 : x >= w ? w - 1 : x, cy = y < 0 ? 0 : y >= h ? h - 1 : y;
                // The expected index comes from the clamped position. At x = -2, y = 1 that is
                // column 0, row 1, so index 1.
                const uint8_t* e = t.entries[(cx + cy) & mask];
                PixelLanes p;
                b.SamplePoint(x, y, &p);
                EXPECT_EQ(p, MakePixelLanes(e[0], e[1], e[2], e[3])) << int(c.format) << " " << x << "," << y;
            }
        }
        b.Release();
    }

    PixelBuffer b;
    ASSERT_TRUE(b.Create(BitmapFormat::Rgb555, 2, 1, nullptr, false));
    // Red is in bits 10 to 14, green in 5 to 9 and blue in 0 to 4; the values 12, 28 and 31 must
    // widen to 95, 223 and 255.
    const uint16_t v = uint16_t(12 << 10 | 28 << 5 | 31);
    std::memcpy(b.bits + 2, &v, 2);
    b.Lock();
    PixelLanes p;
    // Column 5 is clamped to column 1, the pixel written at byte offset 2.
    b.SamplePoint(5, 0, &p);
    EXPECT_EQ(p, MakePixelLanes(255, 223, 95, 255));
    b.Release();

    ASSERT_TRUE(b.Create(BitmapFormat::Argb32, 1, 1, nullptr, false));
    // The bytes lie in memory as blue, green, red, alpha, the same order as the lanes.
    const uint8_t argb[4] = {1, 2, 3, 4};
    std::memcpy(b.bits, argb, 4);
    b.Lock();
    b.SamplePoint(-7, 9, &p);
    EXPECT_EQ(p, MakePixelLanes(1, 2, 3, 4));
    b.Release();
}

// An external source whose pixels tell which position was asked for: blue is x, green is y, red is
// 0 and alpha 255. The destructor adds to a counter owned by the test, which therefore has to
// outlive the object.
class GradientSource : public ExternalPixelSource {
public:
    explicit GradientSource(int* deleted) : deleted_(deleted) {}
    ~GradientSource() override { ++*deleted_; }
    bool GetPixel32(int32_t x, int32_t y, uint32_t* out) override {
        *out = 0xFF000000u | uint32_t(y) << 8 | uint32_t(x);
        return true;
    }

private:
    int* deleted_;
};

TEST(PixelBuffer, ExternalSource) {
    int deleted = 0;
    PixelBuffer b;
    ASSERT_TRUE(b.Create(BitmapFormat::External, 10, 8, nullptr, false));
    b.externalSource = new GradientSource(&deleted);
    // One reference stands for the buffer and one for the test, so the first Release must leave
    // the object alive.
    b.externalSource->refCount = 2;
    PixelLanes p;
    b.SamplePoint(20, 3, &p);
    // Column 20 of a bitmap 10 wide is clamped to 9 before the source is asked.
    EXPECT_EQ(p, MakePixelLanes(9, 3, 0, 255));
    int32_t weights[64][4];
    FillBilinearWeights(weights);
    // Bilinear on an external source takes the one pixel, unweighted.
    b.SampleBilinear(4 << 16 | 0x8000, 2 << 16 | 0x8000, &p, weights);
    EXPECT_EQ(p, MakePixelLanes(4, 2, 0, 255));
    ExternalPixelSource* source = b.externalSource;
    b.Release();
    EXPECT_EQ(deleted, 0);
    EXPECT_EQ(source->refCount, 1);
    // Handing the object back lets the next Release drop the last reference, and that deletes it.
    b.externalSource = source;
    b.Release();
    EXPECT_EQ(deleted, 1);
}

// Straightforward bilinear on the same 8 x 8 grid: corners clamped into the buffer.
PixelLanes ReferenceBilinear(const Argb32Buffer& src, int32_t x, int32_t y, const int32_t (*weights)[4]) {
    const int32_t w = src.buffer.width, h = src.buffer.height;
    auto clampX = [&](int32_t v) { return v < 0 ? 0 : v >= w ? w - 1 : v; };
    auto clampY = [&](int32_t v) { return v < 0 ? 0 : v >= h ? h - 1 : v; };
    // The top three bits of the x fraction pick one of 8 groups and those of the y fraction an
    // entry within it. An x fraction of 0x8000 with y fraction 0 gives 4 x 8 + 0 = 32.
    const int32_t* e = weights[((x & 0xffff) >> 13) * 8 + ((y & 0xffff) >> 13)];
    // The shift rounds down for negative positions too: -0x8000 gives pixel -1, whose right
    // neighbour is column 0.
    const int32_t ix = x >> 16, iy = y >> 16;
    // The corners go left to right, then down, and must stay in the order of the four weights.
    const int32_t xs[4] = {clampX(ix), clampX(ix + 1), clampX(ix), clampX(ix + 1)};
    const int32_t ys[4] = {clampY(iy), clampY(iy), clampY(iy + 1), clampY(iy + 1)};
    uint32_t out[4];
    for (int k = 0; k < 4; ++k) {
        uint32_t sum = 0;
        for (int i = 0; i < 4; ++i) sum += src.Channel(xs[i], ys[i], k) * uint32_t(e[i]);
        // The weights are in eighths, so the sum is divided by 8, rounding down.
        out[k] = sum / 8;
    }
    return MakePixelLanes(out[0], out[1], out[2], out[3]);
}

TEST(PixelBuffer, BilinearFetchMatchesStraightforwardBilinear) {
    int32_t weights[64][4];
    FillBilinearWeights(weights);
    // Sizes one pixel wide or tall make neighbouring corners fall on the same column or row.
    for (auto [w, h] : {std::pair{7, 5}, std::pair{1, 4}, std::pair{6, 1}, std::pair{2, 2}}) {
        Argb32Buffer src(w, h, uint32_t(w * 31 + h));
        std::mt19937 rng(5);
        for (int i = 0; i < 4000; ++i) {
            // Positions reach from two pixels before the buffer to two pixels beyond it.
            const int32_t x = int32_t(rng() % uint32_t((w + 4) << 16)) - (2 << 16);
            const int32_t y = int32_t(rng() % uint32_t((h + 4) << 16)) - (2 << 16);
            PixelLanes p;
            src.buffer.SampleBilinear(x, y, &p, weights);
            ASSERT_EQ(p, ReferenceBilinear(src, x, y, weights)) << w << "x" << h << " at " << x << "," << y;
        }
    }
}

TEST(PixelBuffer, BilinearFetchAtTheEdges) {
    int32_t weights[64][4];
    FillBilinearWeights(weights);
    PixelBuffer b;
    ASSERT_TRUE(b.Create(BitmapFormat::Argb32, 3, 1, nullptr, false));
    const uint32_t row[3] = {0xFF000010u, 0xFF000080u, 0xFF0000F0u};
    std::memcpy(b.bits, row, 12);
    b.Lock();
    PixelLanes p;
    // Columns -1 and 0 both clamp to column 0, so the mix of the two is that column's own value.
    b.SampleBilinear(-0x8000, 0, &p, weights);  // x = -0.5: column 0 only
    EXPECT_EQ(Lane(p, 0), 0x10u);
    b.SampleBilinear((3 << 16) - 0x8000, 0, &p, weights);  // x = width - 0.5: the last column only
    EXPECT_EQ(Lane(p, 0), 0xF0u);
    b.SampleBilinear((1 << 16) + 0x8000, 0, &p, weights);  // halfway between columns 1 and 2
    // Halfway means four eighths of each: (128 x 4 + 240 x 4) / 8 = 184.
    EXPECT_EQ(Lane(p, 0), (0x80u * 4 + 0xF0u * 4) / 8);
    b.Release();

    // A 1 x 1 buffer gives its one pixel for every coordinate and every fetch.
    ASSERT_TRUE(b.Create(BitmapFormat::Argb32, 1, 1, nullptr, false));
    std::memcpy(b.bits, row + 1, 4);
    b.Lock();
    BitmapSampler reduced;
    // A step of three pixels makes this sampler reduce the image, unlike the default one used in
    // the loop.
    reduced.xStep = 0x30000;
    for (int32_t c : {-0x123456, 0, 0x8000, 0x7fff0000}) {
        // None of the listed values is INT32_MIN, whose negation would overflow.
        b.SampleBilinear(c, -c, &p, weights);
        EXPECT_EQ(p, MakePixelLanes(0x80, 0, 0, 255));
        b.SampleSmooth(c, c, &p, BitmapSampler());
        EXPECT_EQ(p, MakePixelLanes(0x80, 0, 0, 255));
        b.SamplePoint(c, c, &p);
        EXPECT_EQ(p, MakePixelLanes(0x80, 0, 0, 255));
    }
    b.SampleSmooth(0, 0, &p, reduced);
    EXPECT_EQ(p, MakePixelLanes(0x80, 0, 0, 255));
    b.Release();
}

TEST(PixelBuffer, SmoothFetchWithinOnePixelIsBilinearIn256ths) {
    Argb32Buffer src(9, 6, 77);
    std::mt19937 rng(6);
    BitmapSampler s;  // one-to-one
    // Steps of 0.75 and -1.0 pixel keep the footprint within one pixel, so the smooth fetch
    // interpolates instead of averaging; the sign of a step must not matter for that.
    s.xStep = 0xC000;
    s.d = -0x10000;
    for (int i = 0; i < 4000; ++i) {
        const int32_t x = int32_t(rng() % (13u << 16)) - (2 << 16);
        const int32_t y = int32_t(rng() % (10u << 16)) - (2 << 16);
        PixelLanes p;
        src.buffer.SampleSmooth(x, y, &p, s);
        // Exact bilinear at the position rounded down to 1/256 pixel, corners clamped.
        const double fx = ((x >> 8) & 0xff) / 256.0, fy = ((y >> 8) & 0xff) / 256.0;
        // 8 and 5 are the last column and row of the 9 x 6 buffer.
        auto cx = [&](int32_t v) { return v < 0 ? 0 : v > 8 ? 8 : v; };
        auto cy = [&](int32_t v) { return v < 0 ? 0 : v > 5 ? 5 : v; };
        const int32_t ix = x >> 16, iy = y >> 16;
        for (int k = 0; k < 4; ++k) {
            // This is the ordinary bilinear sum in floating point, without the reduction to
            // eighths used by the plain bilinear fetch.
            const double v = src.Channel(cx(ix), cy(iy), k) * (1 - fx) * (1 - fy) +
                             src.Channel(cx(ix + 1), cy(iy), k) * fx * (1 - fy) +
                             src.Channel(cx(ix), cy(iy + 1), k) * (1 - fx) * fy +
                             src.Channel(cx(ix + 1), cy(iy + 1), k) * fx * fy;
            // Three weights truncated to 256ths (the fourth takes the rest), the result truncated.
            ASSERT_NEAR(double(Lane(p, k)), v, 3.5) << x << "," << y << " #" << k;
        }
    }
}

TEST(PixelBuffer, SmoothFetchAveragesTheFootprintWhenReduced) {
    // 4 x 4 checkerboard of opaque white and opaque black pixels, read at half size.
    PixelBuffer b;
    ASSERT_TRUE(b.Create(BitmapFormat::Argb32, 4, 4, nullptr, false));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            const uint32_t v = (x + y) & 1 ? 0xFFFFFFFFu : 0xFF000000u;
            std::memcpy(b.bits + y * b.rowBytes + 4 * x, &v, 4);
        }
    b.Lock();
    BitmapSampler half;
    // One step on the target covers two source pixels in either direction.
    half.xStep = 0x20000;
    half.d = 0x20000;
    PixelLanes p;
    // Footprint from (1, 1) to (3, 3): first columns and rows weigh 255/256, the last 0.
    b.SampleSmooth(1 << 16, 1 << 16, &p, half);
    // Pixels (1,1) black, (2,1) white, (1,2) white, (2,2) black weigh 254, 255, 255, 256.
    EXPECT_EQ(Lane(p, 3), 255u);
    // The two white pixels weigh 255 + 255 = 510 out of 254 + 255 + 255 + 256 = 1020, so the
    // average is half of 255. One unit is allowed for rounding.
    EXPECT_NEAR(double(Lane(p, 0)), 127.5, 1.0);
    EXPECT_EQ(Lane(p, 0), Lane(p, 1));
    b.Release();

    // Opaque red beside pixels of alpha 0: a fill that is not transparent skips them.
    ASSERT_TRUE(b.Create(BitmapFormat::Argb32, 4, 1, nullptr, false));
    const uint32_t row[4] = {0xFFFF0000u, 0, 0xFFFF0000u, 0};
    std::memcpy(b.bits, row, 16);
    b.Lock();
    BitmapSampler quarter;
    // A step of four pixels spans the whole row, two red pixels and two clear ones.
    quarter.xStep = 0x40000;
    b.SampleSmooth(0, 0, &p, quarter);
    // The clear pixels count neither in the sum nor in its divisor, so the red stays pure and
    // opaque.
    EXPECT_EQ(p, MakePixelLanes(0, 0, 255, 255));
    quarter.transparent = 1;
    b.SampleSmooth(0, 0, &p, quarter);
    // Now the clear pixels take part: half of the footprint is covered, so alpha is about 127, and
    // red equals it because the result is premultiplied.
    EXPECT_NEAR(double(Lane(p, 3)), 127.5, 1.0);
    EXPECT_EQ(Lane(p, 2), Lane(p, 3));
    EXPECT_EQ(Lane(p, 0), 0u);

    // Only transparent pixels: transparent black for a transparent fill, the nearest pixel
    // otherwise.
    b.SampleSmooth(1 << 16, 0, &p, quarter);
    b.SampleSmooth(3 << 16, 0, &p, quarter);
    EXPECT_EQ(p, 0u);
    quarter.transparent = 0;
    // The nearest pixel here is column 3, which is itself 0, so both rules end in the same value.
    b.SampleSmooth(3 << 16, 0, &p, quarter);
    EXPECT_EQ(p, 0u);
    b.Release();

    // A footprint far larger than the buffer neither wraps nor reads outside it.
    ASSERT_TRUE(b.Create(BitmapFormat::Argb32, 2, 2, nullptr, false));
    // With all pixels equal, the average is 0x80 whatever weights the fetch arrives at.
    const uint32_t grey[4] = {0xFF808080u, 0xFF808080u, 0xFF808080u, 0xFF808080u};
    std::memcpy(b.bits, grey, 16);
    b.Lock();
    BitmapSampler huge;
    // Steps at the limits of 32 bits make the footprint's far corner overflow unless it is worked
    // out in a wider type or limited first.
    huge.xStep = 0x7fffffff;
    huge.d = INT32_MIN;
    b.SampleSmooth(0x7fff0000, -5 << 16, &p, huge);
    b.SampleSmooth(-(1 << 16), -(1 << 16), &p, huge);
    EXPECT_EQ(p, MakePixelLanes(0x80, 0x80, 0x80, 255));
    b.Release();
}

// The vector forms of the three fetches give the plain forms' bytes: every format (colour tables
// with translucent entries and indexes past the count, texels of alpha 0), buffers one pixel wide
// or tall, positions inside, at the edges and far outside, footprints within a pixel, reduced ones
// partly outside the buffer, wider than a row and larger than the vector form takes, both alpha rules.
TEST(PixelBuffer, VectorFetchesGiveThePlainBytes) {
    std::mt19937 rng(77);
    int32_t weights[64][4];
    FillBilinearWeights(weights);
    ColorTable table{};
    // Random Index8 bytes go up to 255, so many of them point past these 150 entries.
    table.count = 150;
    for (auto& e : table.entries) {
        e[3] = uint8_t(rng() % 3 == 0 ? 0 : rng());
        // Colours are kept at or below alpha here as well; about a third of the entries have alpha
        // 0.
        for (int k = 0; k < 3; ++k) e[k] = uint8_t(rng() % (e[3] + 1));
    }
    struct Shape {
        BitmapFormat format;
        int32_t w, h;
    } shapes[] = {{BitmapFormat::Argb32, 23, 9},  {BitmapFormat::Argb32, 1, 5},   {BitmapFormat::Argb32, 300, 2},
                  {BitmapFormat::Index8, 17, 6},  {BitmapFormat::Index8, 6, 1},   {BitmapFormat::Rgb555, 13, 7},
                  {BitmapFormat::Index4, 11, 4},  {BitmapFormat::Index2, 9, 3},   {BitmapFormat::Index1, 19, 5},
                  {BitmapFormat::External, 10, 8}};
    int compared = 0;
    std::set<PixelLanes> seen;
    for (const Shape& shape : shapes) {
        PixelBuffer b;
        int deleted = 0;
        ASSERT_TRUE(b.Create(shape.format, shape.w, shape.h, &table, false));
        if (shape.format == BitmapFormat::External) {
            b.externalSource = new GradientSource(&deleted);
        } else {
            // Padding bytes at the row ends get random values too, so a fetch that strayed into
            // them would be likely to change a result.
            for (int32_t i = 0; i < b.rowBytes * shape.h; ++i) b.bits[i] = uint8_t(rng());
            if (shape.format == BitmapFormat::Argb32) {
                // Premultiplied, a quarter of the texels clear.
                for (int32_t i = 0; i < shape.w * shape.h; ++i) {
                    uint8_t* t = b.bits + (i / shape.w) * b.rowBytes + 4 * (i % shape.w);
                    if (rng() % 4 == 0) t[3] = 0;
                    // For a clear texel this is a remainder by 1, which turns all its colours to
                    // 0.
                    for (int k = 0; k < 3; ++k) t[k] = uint8_t(t[k] % (t[3] + 1));
                }
            }
        }
        b.Lock();
        const int64_t spanX = int64_t(shape.w) << 16, spanY = int64_t(shape.h) << 16;
        for (int trial = 0; trial < 600; ++trial) {
            // Positions run from two widths before the buffer to two widths after its right edge,
            // and likewise for the height.
            int32_t x = int32_t(int64_t(rng() % (5 * spanX)) - 2 * spanX), y = int32_t(int64_t(rng() % (5 * spanY)) - 2 * spanY);
            // Every 50th trial goes to the ends of the 32-bit range: x is INT32_MIN at trial 50
            // and INT32_MAX - 5 at trial 100, while y is INT32_MAX at multiples of 150 and seven
            // pixels above the buffer otherwise.
            if (trial % 50 == 0) x = trial % 100 ? INT32_MIN : INT32_MAX - 5, y = trial % 150 ? -(7 << 16) : INT32_MAX;
            BitmapSampler s;
            // Odd trials are transparent, so step cases 1 and 3 below run with that rule and cases
            // 0 and 2 with the other.
            s.transparent = uint8_t(trial & 1);
            // Gives a step between -most and +most, both included.
            auto step = [&](int32_t most) { return int32_t(int64_t(rng() % (2 * int64_t(most) + 1)) - most); };
            // The cases grow from steps of at most one pixel, through 6 and 18 pixels, to 288
            // pixels or INT32_MIN. The last is taken when trial % 8 is 3; trials with remainder 7
            // get the random wide step.
            switch (trial % 4) {
                case 0: s.xStep = step(0x10000), s.yStep = step(0x8000), s.c = step(0x10000), s.d = step(0x10000); break;
                case 1: s.xStep = step(0x60000), s.d = step(0x50000); break;
                case 2: s.xStep = step(0x120000), s.yStep = step(0x30000), s.c = step(0x30000), s.d = step(0x40000); break;
                default: s.xStep = trial % 8 == 3 ? INT32_MIN : step(0x1200000), s.d = step(0x90000); break;
            }
            PixelLanes plain, vector;
            // The point fetch takes whole pixels, so the 16.16 position is shifted down first.
            b.SamplePoint(x >> 16, y >> 16, &plain);
            b.SamplePointVector(x >> 16, y >> 16, &vector);
            ASSERT_EQ(vector, plain) << "point, format " << int(shape.format) << " trial " << trial;
            b.SampleBilinear(x, y, &plain, weights);
            b.SampleBilinearVector(x, y, &vector, weights);
            ASSERT_EQ(vector, plain) << "bilinear, format " << int(shape.format) << " trial " << trial;
            b.SampleSmooth(x, y, &plain, s);
            b.SampleSmoothVector(x, y, &vector, s);
            ASSERT_EQ(vector, plain) << "smooth, format " << int(shape.format) << " " << shape.w << "x" << shape.h << " trial " << trial
                                     << " at " << x << "," << y << " steps " << s.xStep << " " << s.yStep << " " << s.c << " " << s.d;
            seen.insert(plain);
            compared += 3;
        }
        b.Release();
    }
    // Ten shapes of 600 trials with three fetches make 18000 comparisons. Together with the count
    // of distinct results this guards against a run that passes because little was compared or the
    // pixels were all alike.
    EXPECT_GT(compared, 15000);
    EXPECT_GT(seen.size(), 500u);
}

TEST(PixelBuffer, WrapsBottomUpSurface) {
    OffscreenBuffer surface(nullptr, 3, 4, SurfaceFormat::Argb32, nullptr, 4);
    ASSERT_TRUE(surface.Lock());
    // Memory row 3 is row 0 of a bottom-up surface.
    for (int memoryRow = 0; memoryRow < 4; ++memoryRow) {
        // The blue lane records the row's place in memory, so a fetch reveals which row it read.
        const uint32_t v = 0xFF000000u | uint32_t(memoryRow);
        std::memcpy(surface.bits + memoryRow * surface.rowStride, &v, 4);
    }
    PixelBuffer view;
    view.WrapSurface(&surface, 3, 4);
    EXPECT_TRUE(view.HasPixels());
    EXPECT_EQ(view.hasAlpha, 1);
    // Rows of 12 bytes are walked backwards, so the view starts at the last memory row and steps
    // by -12.
    EXPECT_EQ(view.rowBytes, -12);
    PixelLanes p;
    view.SamplePoint(0, 0, &p);
    EXPECT_EQ(Lane(p, 0), 3u);
    view.SamplePoint(0, 3, &p);
    EXPECT_EQ(Lane(p, 0), 0u);
    // Lock counting does not touch a wrapped view.
    view.Unlock();
    // 36 is three rows of 12 bytes, the start of memory row 3; the extra Unlock must not clear
    // this pointer.
    EXPECT_EQ(view.lockedBits, surface.bits + 36);
    // A view asked larger than its surface is limited to it.
    view.WrapSurface(&surface, 50, 50);
    EXPECT_EQ(view.width, 3);
    EXPECT_EQ(view.height, 4);
    view.Release();
    // The view borrows the surface's memory, so releasing it must not free or clear the surface's
    // own bits.
    EXPECT_NE(surface.bits, nullptr);

    OffscreenBuffer sixteen(nullptr, 3, 4, SurfaceFormat::Rgb565, nullptr, 4);
    view.WrapSurface(&sixteen, 3, 4);
    EXPECT_FALSE(view.HasPixels());
    surface.Unlock();
}

TEST(PixelBuffer, SwapPixelByteOrder) {
    uint8_t a[6] = {1, 2, 3, 4, 5, 6};
    // Mode 4 swaps the bytes of each 16-bit pair, working in whole groups of 4 bytes; the last two
    // bytes do not fill a group and stay as they were.
    SwapPixelByteOrder(a, 6, 4);
    const uint8_t expected4[6] = {2, 1, 4, 3, 5, 6};
    EXPECT_EQ(std::memcmp(a, expected4, 6), 0);
    uint8_t b[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    // Mode 5 reverses each group of 4 bytes and again leaves the odd ninth byte alone.
    SwapPixelByteOrder(b, 9, 5);
    const uint8_t expected5[9] = {4, 3, 2, 1, 8, 7, 6, 5, 9};
    EXPECT_EQ(std::memcmp(b, expected5, 9), 0);
    // Mode 3 changes nothing, so the result of the previous call must still be there.
    SwapPixelByteOrder(b, 9, 3);
    EXPECT_EQ(std::memcmp(b, expected5, 9), 0);
}

}  // namespace
}  // namespace tvx
