// The colour conversion against the BT.601 studio-range formulas, its fixed examples, the alpha rule,
// the 16-bit forms, odd sizes and the encoding direction.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "video/YuvConverter.h"

namespace tvx {
namespace {

// Ties the converter's lifetime to the test's scope, so a failed ASSERT, which returns early,
// still destroys it. A holder must not be copied, since both copies would destroy the same
// converter.
struct ConverterHolder {
    YuvConverter* c = YuvConverter::Create();
    ~ConverterHolder() { YuvConverter::Destroy(c); }
};

// BT.601 studio range to full-range RGB, from the luma weights 0.299 and 0.114.
void Bt601(int y, int u, int v, double* r, double* g, double* b) {
    // Clamping comes before scaling: a luma of 0 counts as 16 and gives 0, while 235 gives 219 *
    // 255 / 219 = 255.
    const double yy = (std::clamp(y, 16, 235) - 16) * 255.0 / 219.0;
    // The chroma range 16..240 lies evenly around 128, so cb and cr run from -127.5 to 127.5.
    const double cb = (std::clamp(u, 16, 240) - 128) * 255.0 / 224.0;
    const double cr = (std::clamp(v, 16, 240) - 128) * 255.0 / 224.0;
    *r = yy + 1.402 * cr;
    *g = yy - 1.772 * 0.114 / 0.587 * cb - 1.402 * 0.299 / 0.587 * cr;
    *b = yy + 1.772 * cb;
}

// Clamping before rounding keeps the result in 0..255, as a colour channel must be.
int Rounded(double v) { return int(std::lround(std::clamp(v, 0.0, 255.0))); }

// A picture of given planes (8-bit or 16-bit samples) kept alive with its descriptor.
struct Picture {
    int w, h;
    // The descriptor points into these vectors. Their samples may be changed after construction,
    // but resizing one would leave planes with a dangling pointer, and a copied Picture would
    // still point at the original's samples.
    std::vector<uint8_t> y8, u8, v8, a8;
    std::vector<int16_t> y16, u16, v16;
    YuvPlanes planes;

    Picture(int width, int height, bool eightBit, uint32_t seed, bool alpha = false) : w(width), h(height) {
        std::mt19937 rng(seed);
        // Chroma sizes round up so that an odd last column or row has its own sample: a width of
        // 17 needs 9 chroma columns.
        const int cw = (w + 1) / 2, ch = (h + 1) / 2;
        auto fill8 = [&](std::vector<uint8_t>& p, size_t n) {
            p.resize(n);
            for (auto& s : p) s = uint8_t(rng());
        };
        planes.width = w;
        planes.height = h;
        planes.eightBit = eightBit;
        planes.yStride = w + 3;  // strides wider than the picture
        planes.uvStride = cw + 1;
        if (eightBit) {
            fill8(y8, size_t(planes.yStride) * h);
            fill8(u8, size_t(planes.uvStride) * ch);
            fill8(v8, size_t(planes.uvStride) * ch);
            planes.y = y8.data();
            planes.u = u8.data();
            planes.v = v8.data();
            if (alpha) {
                fill8(a8, size_t(w) * h);
                // Every seventh alpha sample, starting with the first, becomes 0, so even the
                // narrowest picture contains a fully transparent pixel.
                for (size_t i = 0; i < a8.size(); i += 7) a8[i] = 0;
                planes.alpha = a8.data();
                planes.alphaStride = w;
            }
        } else {
            auto fill16 = [&](std::vector<int16_t>& p, size_t n) {
                p.resize(n);
                // The 16-bit samples start out in 0..255 as well; a test that wants values outside
                // this range writes them afterwards.
                for (auto& s : p) s = int16_t(rng() % 256);
            };
            fill16(y16, size_t(planes.yStride) * h);
            fill16(u16, size_t(planes.uvStride) * ch);
            fill16(v16, size_t(planes.uvStride) * ch);
            planes.y = y16.data();
            planes.u = u16.data();
            planes.v = v16.data();
        }
    }
    int Y(int x, int yy) const {
        // Strides count samples, not bytes, so the same index expression serves both the 8-bit and
        // the 16-bit vectors.
        return planes.eightBit ? y8[yy * planes.yStride + x] : y16[yy * planes.yStride + x];
    }
    int U(int x, int yy) const {
        // The row is halved before it is multiplied by the stride, so two rows share one chroma
        // row: pixel (5, 3) reads column 2 of chroma row 1.
        return planes.eightBit ? u8[yy / 2 * planes.uvStride + x / 2] : u16[yy / 2 * planes.uvStride + x / 2];
    }
    int V(int x, int yy) const {
        return planes.eightBit ? v8[yy / 2 * planes.uvStride + x / 2] : v16[yy / 2 * planes.uvStride + x / 2];
    }
};

// Runs through all 256 * 256 * 256 sample triples and keeps the largest error per channel. The
// limits are checked after the loops, so a bad table gives one message per channel instead of one
// per triple.
TEST(YuvConverter, TableFormWithinBt601OverEverySample) {
    ConverterHolder h;
    int worst[3] = {0, 0, 0};
    for (int y = 0; y < 256; ++y)
        for (int u = 0; u < 256; ++u)
            for (int v = 0; v < 256; ++v) {
                const uint32_t p = h.c->PixelFromTables(y, u, v);
                double r, g, b;
                Bt601(y, u, v, &r, &g, &b);
                worst[0] = std::max(worst[0], std::abs(int((p >> 16) & 0xff) - Rounded(r)));
                worst[1] = std::max(worst[1], std::abs(int((p >> 8) & 0xff) - Rounded(g)));
                worst[2] = std::max(worst[2], std::abs(int(p & 0xff) - Rounded(b)));
                ASSERT_EQ(p >> 24, 0xffu);
            }
    EXPECT_LE(worst[0], 1);
    EXPECT_LE(worst[1], 2);
    EXPECT_LE(worst[2], 2);
}

TEST(YuvConverter, FixedExamples) {
    ConverterHolder h;
    // Two cases can be followed through Bt601. For {16, 0, 128}, u is clamped to 16, cb is -127.5,
    // green is about 43.9 and rounds to 0x2c, and blue falls below 0. For {235, 128, 255}, v is
    // clamped to 240 and green is about 255 - 91 = 164, or 0xa4.
    struct Case {
        int y, u, v;
        uint32_t argb;
    } cases[] = {
        {16, 128, 128, 0xff000000}, {235, 128, 128, 0xffffffff}, {235, 128, 255, 0xffffa4ff},
        {16, 0, 128, 0xff002c00},   {0, 128, 128, 0xff000000},   {255, 128, 128, 0xffffffff},
    };
    for (const Case& c : cases) EXPECT_EQ(h.c->PixelFromTables(c.y, c.u, c.v), c.argb) << c.y << " " << c.u << " " << c.v;
    // Out-of-range luminance reads as its limit for every chroma pair.
    for (int u = 0; u < 256; u += 17)
        for (int v = 0; v < 256; v += 13) {
            EXPECT_EQ(h.c->PixelFromTables(0, u, v), h.c->PixelFromTables(16, u, v));
            EXPECT_EQ(h.c->PixelFromTables(255, u, v), h.c->PixelFromTables(235, u, v));
        }
}

// The whole-picture conversion of every form and size gives each pixel from its own samples.
TEST(YuvConverter, FramesOfOddSizesAndBothOrders) {
    ConverterHolder h;
    struct Size {
        int w, h;
    } sizes[] = {{1, 1}, {3, 5}, {17, 9}, {2, 2}};
    for (bool eightBit : {true, false})
        for (const Size& s : sizes)
            for (int bottomUp : {0, 1}) {
                // The seed depends on the size alone, so the top-down and bottom-up passes convert
                // the same samples.
                Picture pic(s.w, s.h, eightBit, s.w * 31 + s.h);
                // Each 32-bit row has 8 spare bytes, and the 0xAB fill makes a write past the
                // pixels visible.
                const int rowBytes = s.w * 4 + 8;
                std::vector<uint8_t> out(size_t(rowBytes) * s.h, 0xAB), out24(size_t(s.w * 3 + 1) * s.h, 0xAB);
                VideoImageDescriptor d{VideoImageDescriptor::kRgb32, s.w, s.h, bottomUp, rowBytes, out.data()};
                ASSERT_EQ(h.c->ConvertFrame(&pic.planes, &d), 0);
                VideoImageDescriptor d24{VideoImageDescriptor::kRgb24, s.w, s.h, bottomUp, s.w * 3 + 1, out24.data()};
                ASSERT_EQ(h.c->ConvertFrame(&pic.planes, &d24), 0);
                for (int y = 0; y < s.h; ++y)
                    for (int x = 0; x < s.w; ++x) {
                        // Bottom-up storage puts picture row 0 last: with a height of 5 it is
                        // found in stored row 4.
                        const int row = bottomUp ? s.h - 1 - y : y;
                        uint32_t got;
                        std::memcpy(&got, &out[size_t(row) * rowBytes + 4 * x], 4);
                        const uint32_t want = h.c->PixelFromTables(pic.Y(x, y), pic.U(x, y), pic.V(x, y));
                        ASSERT_EQ(got, want) << s.w << "x" << s.h << " at " << x << "," << y;
                        const uint8_t* p24 = &out24[size_t(row) * (s.w * 3 + 1) + 3 * x];
                        // The 24-bit form stores blue, green, red; put together from the lowest
                        // byte up, they equal the 32-bit pixel without its alpha.
                        ASSERT_EQ(p24[0] | p24[1] << 8 | p24[2] << 16, int(want & 0xffffff));
                        uint32_t pixel;
                        // GetPixel32 takes whole pixel coordinates, whereas the span calls take
                        // 16.16 positions.
                        h.c->GetPixel32(&pic.planes, x, y, &pixel);
                        ASSERT_EQ(pixel, want);
                    }
                // Padding past each row is untouched.
                for (int y = 0; y < s.h; ++y) EXPECT_EQ(out[size_t(y) * rowBytes + 4 * s.w], 0xAB);
            }
}

TEST(YuvConverter, AlphaPlaneLimitsTheChannels) {
    ConverterHolder h;
    Picture pic(6, 4, true, 7, true);
    // planes.alpha points at this vector, so the writes reach the converter; they also replace the
    // zeros that the constructor scattered.
    for (uint8_t& a : pic.a8) a = 128;
    // Index 5 is the last pixel of the top row, which puts the transparent case inside the span
    // compared at the end as well.
    pic.a8[5] = 0;
    // Bright samples, so that limiting matters.
    for (uint8_t& s : pic.y8) s = 235;
    // The nonzero fill shows that a transparent pixel is really written as 0 and not just skipped.
    std::vector<uint32_t> out(24, 0x12345678);
    VideoImageDescriptor d{VideoImageDescriptor::kRgb32, 6, 4, 0, 24, reinterpret_cast<uint8_t*>(out.data())};
    ASSERT_EQ(h.c->ConvertFrame(&pic.planes, &d), 0);
    for (int i = 0; i < 24; ++i) {
        if (i == 5) {
            EXPECT_EQ(out[i], 0u);
            continue;
        }
        EXPECT_EQ(out[i] >> 24, 128u);
        for (int shift : {0, 8, 16}) EXPECT_LE((out[i] >> shift) & 0xff, 128u) << i;
    }
    uint32_t span[6];
    // The picture was converted top-down, so the span of row 0 must equal the first six pixels of
    // out.
    h.c->GetSpan32(&pic.planes, 0, 0, 6, span);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(span[i], out[i]);
}

TEST(YuvConverter, StatusAndMissingPicture) {
    ConverterHolder h;
    Picture pic(4, 4, true, 3);
    uint32_t out[16];
    std::fill(out, out + 16, 0x5a5a5a5au);
    // The kind 4 is one that ConvertFrame refuses; the descriptor is otherwise usable and becomes
    // valid once kind is set below.
    VideoImageDescriptor d{4, 4, 4, 0, 16, reinterpret_cast<uint8_t*>(out)};
    EXPECT_EQ(h.c->ConvertFrame(&pic.planes, &d), YuvConverter::kStatusUnsupported);
    d.kind = VideoImageDescriptor::kRgb32;
    YuvPlanes empty;
    // A missing picture or descriptor counts as success with nothing drawn. The fill is checked
    // after all four calls, so it also covers the refused kind.
    EXPECT_EQ(h.c->ConvertFrame(&empty, &d), 0);
    EXPECT_EQ(h.c->ConvertFrame(nullptr, &d), 0);
    EXPECT_EQ(h.c->ConvertFrame(&pic.planes, nullptr), 0);
    for (uint32_t w : out) EXPECT_EQ(w, 0x5a5a5a5au);
    uint32_t span[3] = {1, 2, 3};
    // Spans behave differently from whole pictures here: without a picture they overwrite the
    // caller's buffer, with opaque black in 32 bits and 0 in 16 bits.
    h.c->GetSpan32(&empty, 0, 0, 3, span);
    for (uint32_t w : span) EXPECT_EQ(w, 0xff000000u);
    uint16_t span16[3] = {1, 2, 3};
    h.c->GetSpan16(&empty, 0, 0, 3, span16, 5);
    for (uint16_t w : span16) EXPECT_EQ(w, 0);
    uint32_t pixel = 1;
    h.c->GetPixel32(nullptr, 0, 0, &pixel);
    EXPECT_EQ(pixel, 0xff000000u);
    uint16_t pixel16 = 1;
    h.c->GetPixel16(nullptr, 0, 0, &pixel16, 4);
    EXPECT_EQ(pixel16, 0);
}

TEST(YuvConverter, SixteenBitFormsCutTheChannels) {
    ConverterHolder h;
    Picture pic(9, 3, false, 11);
    // Format 4 packs the channels as 5-5-5 with the top bit clear. Format 5 puts red at bit 11 and
    // green at bit 6, with bit 5 left clear.
    for (int format : {4, 5})
        for (int y = 0; y < 3; ++y) {
            uint16_t span[9];
            // Only the integer parts of the 16.16 position count.
            h.c->GetSpan16(&pic.planes, 0x8000, (y << 16) | 0xffff, 9, span, format);
            for (int x = 0; x < 9; ++x) {
                uint32_t argb;
                h.c->GetPixel32(&pic.planes, x, y, &argb);
                // Each channel loses its low three bits by truncation, not rounding: 255 becomes
                // 31, and 7 becomes 0.
                const uint32_t r = (argb >> 19) & 31, g = (argb >> 11) & 31, b = (argb >> 3) & 31;
                const uint16_t want = format == 4 ? uint16_t(r << 10 | g << 5 | b) : uint16_t(r << 11 | g << 6 | b);
                EXPECT_EQ(span[x], want);
                // The unused bit must stay 0: white is 0x7fff in format 4 and 0xffdf in format 5,
                // because green carries five bits in both.
                EXPECT_EQ(span[x] & (format == 4 ? 0x8000 : 0x20), 0);
                uint16_t one;
                h.c->GetPixel16(&pic.planes, x, y, &one, format);
                EXPECT_EQ(one, want);
            }
        }
}

// BT.601 forward: full-range RGB to studio-range YCbCr.
void ForwardBt601(double r, double g, double b, double* y, double* cb, double* cr) {
    *y = 16 + (65.481 * r + 128.553 * g + 24.966 * b) / 255.0;
    *cb = 128 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255.0;
    *cr = 128 + (112.0 * r - 93.786 * g - 18.214 * b) / 255.0;
}

TEST(YuvConverter, RgbToYuvWithinOneOverEveryColour) {
    ConverterHolder h;
    // Each colour as a uniform 2 x 2 picture, one row of 256 blocks per (r, g).
    std::vector<uint8_t> in(2 * 512 * 3);
    // One conversion gives two luma rows of 512 samples and a single chroma row of 256, one chroma
    // sample per blue value.
    std::vector<uint8_t> yp(512 * 2), up(256), vp(256);
    int worst[3] = {0, 0, 0};
    for (int r = 0; r < 256; ++r)
        for (int g = 0; g < 256; ++g) {
            for (int b = 0; b < 256; ++b)
                for (int dy = 0; dy < 2; ++dy)
                    for (int dx = 0; dx < 2; ++dx) {
                        // Blue value b fills columns 2b and 2b + 1 of both rows. The four pixels
                        // under a chroma sample are thus equal, and averaging them cannot add an
                        // error of its own.
                        uint8_t* p = &in[size_t(dy) * 512 * 3 + (2 * b + dx) * 3];
                        p[0] = uint8_t(b), p[1] = uint8_t(g), p[2] = uint8_t(r);
                    }
            VideoImageDescriptor d{VideoImageDescriptor::kRgb24, 512, 2, 0, 512 * 3, in.data()};
            ASSERT_TRUE(h.c->ConvertRgb24ToYuv(&d, 512, 2, yp.data(), up.data(), vp.data()));
            for (int b = 0; b < 256; ++b) {
                double y, cb, cr;
                ForwardBt601(r, g, b, &y, &cb, &cr);
                // One luma sample stands for its block: the top left one, at column 2b of the
                // first row.
                worst[0] = std::max(worst[0], std::abs(yp[2 * b] - int(std::lround(y))));
                worst[1] = std::max(worst[1], std::abs(up[b] - int(std::lround(cb))));
                worst[2] = std::max(worst[2], std::abs(vp[b] - int(std::lround(cr))));
            }
        }
    EXPECT_LE(worst[0], 1);
    EXPECT_LE(worst[1], 1);
    EXPECT_LE(worst[2], 1);
}

TEST(YuvConverter, RgbToYuvPadsAndPairsOddEdges) {
    ConverterHolder h;
    // One pixel fills the whole 16 x 16 and 8 x 8 planes.
    uint8_t one[4] = {40, 200, 90, 0};
    std::vector<uint8_t> yp(256, 0), up(64, 0), vp(64, 0);
    VideoImageDescriptor d{VideoImageDescriptor::kRgb32, 1, 1, 0, 4, one};
    ASSERT_TRUE(h.c->ConvertRgb32ToYuv(&d, 16, 16, yp.data(), up.data(), vp.data()));
    double y, cb, cr;
    // The bytes in memory are blue 40, green 200, red 90, so the arguments appear in the reverse
    // order here.
    ForwardBt601(90, 200, 40, &y, &cb, &cr);
    for (uint8_t s : yp) EXPECT_NEAR(s, y, 1.0);
    for (uint8_t s : up) EXPECT_NEAR(s, cb, 1.0);
    for (uint8_t s : vp) EXPECT_NEAR(s, cr, 1.0);
    EXPECT_FALSE(h.c->ConvertRgb24ToYuv(&d, 16, 16, yp.data(), up.data(), vp.data()));  // kind 3 is not 24-bit

    // 3 x 3, bottom-up, 24-bit: the odd column and row take their chroma from pairs, the corner alone.
    // Column c has blue 60 c, row r (top to bottom) has red 100 r; green 0.
    std::vector<uint8_t> in(3 * 10);
    // A row takes 10 bytes: three pixels of 3 bytes and one byte of padding.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            uint8_t* p = &in[size_t(2 - r) * 10 + 3 * c];  // stored bottom-up
            p[0] = uint8_t(60 * c), p[1] = 0, p[2] = uint8_t(100 * r);
        }
    VideoImageDescriptor d3{VideoImageDescriptor::kRgb24, 3, 3, 1, 10, in.data()};
    std::vector<uint8_t> y4(16), u4(4), v4(4);
    ASSERT_TRUE(h.c->ConvertRgb24ToYuv(&d3, 4, 4, y4.data(), u4.data(), v4.data()));
    auto chroma = [&](int r, int b, int* u, int* v) {
        double yy, cbb, crr;
        ForwardBt601(r, 0, b, &yy, &cbb, &crr);
        *u = int(std::lround(cbb));
        *v = int(std::lround(crr));
    };
    // Block 0 averages rows 0 and 1 (red 0 and 100, so 50) and columns 0 and 1 (blue 0 and 60, so
    // 30). Block 1 has column 2 alone, blue 120; block 2 has row 2 alone, red 200; block 3 is the
    // single corner pixel.
    struct Block {
        int index, red, blue;
    } blocks[] = {{0, 50, 30}, {1, 50, 120}, {2, 200, 30}, {3, 200, 120}};
    for (const Block& b : blocks) {
        int u, v;
        chroma(b.red, b.blue, &u, &v);
        EXPECT_NEAR(u4[b.index], u, 1) << b.index;
        EXPECT_NEAR(v4[b.index], v, 1) << b.index;
    }
    // The last column and row are repeated into the padding.
    for (int r = 0; r < 4; ++r) EXPECT_EQ(y4[r * 4 + 3], y4[r * 4 + 2]);
    for (int c = 0; c < 4; ++c) EXPECT_EQ(y4[12 + c], y4[8 + c]);
    // A target width of 2 cannot hold the 3-pixel picture, and the call must report that by
    // returning false.
    EXPECT_FALSE(h.c->ConvertRgb24ToYuv(&d3, 2, 4, y4.data(), u4.data(), v4.data()));
}

// The vector forms against the table form, byte for byte, over random planes of every width from 1 to
// 48, both sample forms, with and without alpha; whole pictures and spans from every column.
TEST(YuvConverter, VectorFormsGiveTheTableFormsBytes) {
    // One converter is pinned to the table form as the reference, while the other takes each
    // vector form in turn.
    ConverterHolder table, vector;
    table.c->form = YuvConverter::kTableForm;
    std::vector<YuvConverter::Form> forms = {YuvConverter::kSse2Form};
    // SSE2 belongs to every x86-64 processor and is tested unconditionally; AVX2 is added only
    // where BestForm chooses it, as its instructions would fault on a processor without them.
    if (YuvConverter::BestForm() == YuvConverter::kAvx2Form) forms.push_back(YuvConverter::kAvx2Form);
    for (YuvConverter::Form form : forms)
        for (int w = 1; w <= 48; ++w)
            for (int kind = 0; kind < 3; ++kind) {
                vector.c->form = form;
                // Kind 0 is 8-bit without alpha, kind 1 is 16-bit, and kind 2 is 8-bit with alpha.
                const bool eightBit = kind != 1, alpha = kind == 2;
                const int h = 3;
                Picture pic(w, h, eightBit, uint32_t(w * 7 + kind), alpha);
                if (!eightBit)  // samples outside 0..255 are limited alike
                    for (size_t i = 0; i < pic.y16.size(); i += 5) pic.y16[i] = int16_t(i % 2 ? -300 : 700);
                std::vector<uint32_t> a(size_t(w) * h), b(size_t(w) * h);
                VideoImageDescriptor da{VideoImageDescriptor::kRgb32, w, h, 1, w * 4, reinterpret_cast<uint8_t*>(a.data())};
                VideoImageDescriptor db{VideoImageDescriptor::kRgb32, w, h, 1, w * 4, reinterpret_cast<uint8_t*>(b.data())};
                ASSERT_EQ(table.c->ConvertFrame(&pic.planes, &da), 0);
                ASSERT_EQ(vector.c->ConvertFrame(&pic.planes, &db), 0);
                ASSERT_EQ(a, b) << "form " << form << " width " << w << " kind " << kind;
                // An odd start falls in the middle of a chroma pair: from x = 1, the first pixel
                // uses chroma column 0 alone and the next two use column 1. The length w - x makes
                // each span end at the picture's edge.
                for (int x = 0; x < w; ++x) {
                    std::vector<uint32_t> sa(size_t(w - x)), sb(size_t(w - x));
                    // Row 2 is the last of three, so its chroma row serves no second luma row.
                    table.c->GetSpan32(&pic.planes, x << 16, 2 << 16, w - x, sa.data());
                    vector.c->GetSpan32(&pic.planes, x << 16, 2 << 16, w - x, sb.data());
                    ASSERT_EQ(sa, sb) << "form " << form << " width " << w << " kind " << kind << " from " << x;
                }
            }
}

// MMX and SSE are part of the x86-64 baseline, so the test can demand them outright, unlike AVX2,
// which is an optional extension.
TEST(CpuFeatures, EveryX86_64ProcessorHasMmxAndSse) {
    EXPECT_NE(CpuFeatureFlags(), 0u);
    EXPECT_TRUE(CpuHasMmx());
    EXPECT_TRUE(CpuHasSse());
}

}  // namespace
}  // namespace tvx
