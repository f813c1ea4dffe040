/*
 * Converts 4:2:0 YUV pictures to RGB pixels, and RGB pictures to YUV planes. For decoding, the
 * constructor fills three tables of packed lanes; a pixel is the sum of one entry from each,
 * limited by PackLanes and then fitted to the alpha plane if there is one. Whole 32-bit frames and
 * 32-bit spans go to the vector code unless the table form is set, while 24-bit frames, single
 * pixels and 16-bit output use the tables. Encoding has its own fixed-point tables, shared by all
 * converters and built on first use.
 */
#include "video/YuvConverter.h"

#include <algorithm>
#include <new>

#include "host/CpuFeatures.h"
#include "video/CodecAlloc.h"
#include "video/YuvConverterVector.h"

namespace tvx {

namespace {

// The two chroma entries together add 512 to a lane, which over three lanes is 0x80200800; this is
// its 32-bit negative, so adding it subtracts.
constexpr uint32_t kLaneBias = 0x7fdff800;  // takes back the 256 each chroma entry adds to every lane

int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

uint32_t Lanes(int32_t red, int32_t green, int32_t blue) {
    return uint32_t(red) << 22 | (uint32_t(green) & 0x3ff) << 12 | (uint32_t(blue) & 0x3ff) << 2;
}

// Limits each 10-bit lane of a table sum to 0..255 and packs the pixel with alpha 0xff.
uint32_t PackLanes(uint32_t s) {
    // The tables keep a lane within -256..511, so bit 8 set means out of range, and bit 9 then
    // tells negative from too large. A negative lane has borrowed one from the lane above;
    // clearing it and adding at bit 8 carries that one back. Blue -1 reads 1023, becomes 0, and
    // green rises by one. Hence the order blue, green, red: a lane can be judged only after the
    // lane below has paid back.
    if (s & 0x40100400) {
        if (s & 0x400) s = (s & 0x800) ? (s & 0xfffffc00) + 0x400 : s | 0x3ff;
        if (s & 0x100000) s = (s & 0x200000) ? (s & 0xfff003ff) + 0x100000 : s | 0xffc00;
        if (s & 0x40000000) s = (s & 0x80000000) ? (s & 0xc00fffff) + 0x40000000 : (s | 0x3ff00000) & 0x3fffffff;
    }
    return 0xff000000u | ((s >> 22) & 0xff) << 16 | ((s >> 12) & 0xff) << 8 | ((s >> 2) & 0xff);
}

// Alpha samples take the colour as already premultiplied: no channel may exceed the alpha.
uint32_t ApplyAlpha(uint32_t argb, uint32_t a) {
    if (a == 0) return 0;
    // Channels are limited, not scaled: 200, 100, 50 with alpha 100 becomes 100, 100, 50.
    const uint32_t r = std::min((argb >> 16) & 0xff, a), g = std::min((argb >> 8) & 0xff, a),
                   b = std::min(argb & 0xff, a);
    return a << 24 | r << 16 | g << 8 | b;
}

uint16_t To16(uint32_t argb, int32_t format) {
    // Green keeps five bits in both layouts, so white is 0xFFDF in format 5 and 0x7FFF otherwise;
    // the alpha is dropped.
    const uint32_t r = (argb >> 19) & 0x1f, g = (argb >> 11) & 0x1f, b = (argb >> 3) & 0x1f;
    return format == 5 ? uint16_t(r << 11 | g << 6 | b) : uint16_t(r << 10 | g << 5 | b);
}

// One sample of a plane, limited to 0..255 for 16-bit planes.
inline int32_t Sample(const YuvPlanes& p, const void* plane, int32_t stride, int32_t x, int32_t y) {
    if (p.eightBit) return static_cast<const uint8_t*>(plane)[int64_t(y) * stride + x];
    return Clamp(static_cast<const int16_t*>(plane)[int64_t(y) * stride + x], 0, 255);
}

bool HasPicture(const YuvPlanes* p) { return p && p->y && p->u && p->v && p->width > 0 && p->height > 0; }

// The rounding of the conversion tables: half away from zero, then truncation.
int32_t RoundAway(double v) { return int32_t(v < 0 ? v - 0.5 : v + 0.5); }

struct RgbTables {
    int32_t yr[256], yg[256], yb[256], cbr[256], cbg[256], cbb[256], crg[256], crb[256];
};

// The factors are scaled by 256, so sums of entries are shifted right by 8. White gives 16763 +
// 32910 + 6391 = 56064, which shifts to 219, and the 16 added later makes 235. Its chroma entries
// sum to 0 and end as 128.
const RgbTables& ForwardTables() {
    static const RgbTables tables = [] {
        RgbTables t;
        for (int i = 0; i < 256; ++i) {
            t.yr[i] = RoundAway(65.738 * i);
            t.yg[i] = RoundAway(129.057 * i);
            t.yb[i] = RoundAway(25.064 * i);
            t.cbr[i] = RoundAway(-37.945 * i);
            t.cbg[i] = RoundAway(-74.494 * i);
            t.cbb[i] = RoundAway(112.439 * i);  // also Cr from red
            t.crg[i] = RoundAway(-94.154 * i);
            t.crb[i] = RoundAway(-18.285 * i);
        }
        return t;
    }();
    return tables;
}

}  // namespace

YuvConverter::YuvConverter() {
    for (int32_t i = 0; i < 256; ++i) {
        const int32_t y = Clamp(i, 16, 235);
        // The 0.5 matters at the top: for 235 the product is 65279.958, which without it would
        // shift down to 254 instead of 255.
        const int32_t v = int32_t((y - 16) * 298.082 + 0.5) >> 8;
        lumaTable[i] = Lanes(v, v, v);
        const int32_t c = Clamp(i - 128, -112, 112);
        // Chroma offsets go down to -226, so the added 256 keeps each lane positive and packing
        // cannot borrow. The largest blue sum, 255 + 256 + 481 = 992, still fits the 1024 values
        // of a lane.
        crTable[i] = Lanes((int32_t(408.583 * c + 128) >> 8) + 256, (int32_t(-208.12 * c + 128) >> 8) + 256, 256);
        cbTable[i] = Lanes(256, (int32_t(-100.291 * c + 128) >> 8) + 256, (int32_t(516.411 * c + 0.5) >> 8) + 256);
    }
    form = BestForm();
}

YuvConverter* YuvConverter::Create() {
    void* block = CodecAlloc(sizeof(YuvConverter));
    return block ? new (block) YuvConverter() : nullptr;
}

void YuvConverter::Destroy(YuvConverter* converter) {
    if (!converter) return;
    // Create used placement new, so the destructor is called by hand before the memory goes back.
    converter->~YuvConverter();
    CodecFree(converter);
}

YuvConverter::Form YuvConverter::BestForm() {
    // Every 64-bit processor has SSE2; AVX2 where the processor offers it.
    static const Form best = YuvVectorHasAvx2() ? kAvx2Form : kSse2Form;
    return best;
}

uint32_t YuvConverter::PixelFromTables(int32_t y, int32_t u, int32_t v) const {
    // Y 16 with neutral chroma 128 sums to 512 in each lane, and the bias brings that to 0, black.
    // The masks keep every index inside its table.
    return PackLanes(lumaTable[y & 0xff] + crTable[v & 0xff] + cbTable[u & 0xff] + kLaneBias);
}

int32_t YuvConverter::ConvertFrame(const YuvPlanes* planes, const VideoImageDescriptor* target) const {
    // The order sets the answer: a missing picture or descriptor gives 0 before the kind is looked
    // at, and another kind gives 50 even when bits is null.
    if (!HasPicture(planes) || !target) return 0;
    if (target->kind != VideoImageDescriptor::kRgb24 && target->kind != VideoImageDescriptor::kRgb32)
        return kStatusUnsupported;
    if (!target->bits) return 0;
    const YuvPlanes& p = *planes;
    const int32_t width = std::min(p.width, target->width), height = std::min(p.height, target->height);
    if (width <= 0 || height <= 0) return 0;
    const bool rgb32 = target->kind == VideoImageDescriptor::kRgb32;
    for (int32_t row = 0; row < height; ++row) {
        uint8_t* out = target->bits + int64_t(target->rowBytes) * (target->bottomUp ? height - 1 - row : row);
        if (rgb32 && form != kTableForm) {
            YuvVectorSpan(p, 0, row, width, reinterpret_cast<uint32_t*>(out), *this, form);
            continue;
        }
        for (int32_t x = 0; x < width; ++x) {
            uint32_t argb = PixelFromTables(Sample(p, p.y, p.yStride, x, row), Sample(p, p.u, p.uvStride, x / 2, row / 2),
                                            Sample(p, p.v, p.uvStride, x / 2, row / 2));
            if (rgb32) {
                if (p.alpha && p.eightBit) argb = ApplyAlpha(argb, p.alpha[int64_t(row) * p.alphaStride + x]);
                reinterpret_cast<uint32_t*>(out)[x] = argb;
            } else {
                out[3 * x] = uint8_t(argb);
                out[3 * x + 1] = uint8_t(argb >> 8);
                out[3 * x + 2] = uint8_t(argb >> 16);
            }
        }
    }
    return 0;
}

void YuvConverter::GetSpan32(const YuvPlanes* planes, int32_t x, int32_t y, int32_t count, uint32_t* out) const {
    if (count <= 0) return;
    if (!HasPicture(planes)) {
        std::fill(out, out + count, 0xff000000u);
        return;
    }
    const YuvPlanes& p = *planes;
    // The fraction is dropped, so x 0x00038000 is column 3. Nothing below clips the span, which is
    // why the caller must keep it inside the picture.
    const int32_t px = x >> 16, py = y >> 16;
    if (form != kTableForm) {
        YuvVectorSpan(p, px, py, count, out, *this, form);
        return;
    }
    for (int32_t i = 0; i < count; ++i) {
        const int32_t cx = px + i;
        uint32_t argb = PixelFromTables(Sample(p, p.y, p.yStride, cx, py), Sample(p, p.u, p.uvStride, cx / 2, py / 2),
                                        Sample(p, p.v, p.uvStride, cx / 2, py / 2));
        if (p.alpha && p.eightBit) argb = ApplyAlpha(argb, p.alpha[int64_t(py) * p.alphaStride + cx]);
        out[i] = argb;
    }
}

// x and y are whole pixels here, not 16.16 as in the span calls, and the tables are used whatever
// form holds.
void YuvConverter::GetPixel32(const YuvPlanes* planes, int32_t x, int32_t y, uint32_t* out) const {
    if (!HasPicture(planes)) {
        *out = 0xff000000u;
        return;
    }
    const YuvPlanes& p = *planes;
    uint32_t argb = PixelFromTables(Sample(p, p.y, p.yStride, x, y), Sample(p, p.u, p.uvStride, x / 2, y / 2),
                                    Sample(p, p.v, p.uvStride, x / 2, y / 2));
    if (p.alpha && p.eightBit) argb = ApplyAlpha(argb, p.alpha[int64_t(y) * p.alphaStride + x]);
    *out = argb;
}

void YuvConverter::GetSpan16(const YuvPlanes* planes, int32_t x, int32_t y, int32_t count, uint16_t* out,
                             int32_t format) const {
    const int32_t px = x >> 16, py = y >> 16;
    for (int32_t i = 0; i < count; ++i) {
        uint32_t argb = 0;
        if (HasPicture(planes)) GetPixel32(planes, px + i, py, &argb);
        // GetPixel32 gives 0 only for a fully transparent sample, since opaque black is
        // 0xff000000; both end as 0 here.
        out[i] = argb ? To16(argb, format) : 0;
    }
}

void YuvConverter::GetPixel16(const YuvPlanes* planes, int32_t x, int32_t y, uint16_t* out, int32_t format) const {
    if (!HasPicture(planes)) {
        *out = 0;
        return;
    }
    uint32_t argb = 0;
    GetPixel32(planes, x, y, &argb);
    *out = To16(argb, format);
}

bool YuvConverter::ConvertRgb24ToYuv(const VideoImageDescriptor* input, int32_t w16, int32_t h16, uint8_t* yPlane,
                                     uint8_t* uPlane, uint8_t* vPlane) const {
    // Null and kind are tested here because ConvertRgbToYuv reads the input at once and relies on
    // the pixel size it is given.
    return input && input->kind == VideoImageDescriptor::kRgb24 &&
           ConvertRgbToYuv(input, 3, w16, h16, yPlane, uPlane, vPlane);
}

bool YuvConverter::ConvertRgb32ToYuv(const VideoImageDescriptor* input, int32_t w16, int32_t h16, uint8_t* yPlane,
                                     uint8_t* uPlane, uint8_t* vPlane) const {
    return input && input->kind == VideoImageDescriptor::kRgb32 &&
           ConvertRgbToYuv(input, 4, w16, h16, yPlane, uPlane, vPlane);
}

bool YuvConverter::ConvertRgbToYuv(const VideoImageDescriptor* input, int32_t bpp, int32_t w16, int32_t h16,
                                   uint8_t* yPlane, uint8_t* uPlane, uint8_t* vPlane) const {
    const int32_t w = input->width, h = input->height;
    // Odd output sizes are refused because chroma would not fit: 5 columns need 3 chroma samples,
    // but a w16 of 5 gives rows of 2. The planes are still untouched at this point.
    if (w <= 0 || h <= 0 || !input->bits || w > w16 || h > h16 || (w16 & 1) || (h16 & 1)) return false;
    const RgbTables& t = ForwardTables();
    auto row = [&](int32_t r) {
        return input->bits + int64_t(input->rowBytes) * (input->bottomUp ? h - 1 - r : r);
    };
    // Luminance, every input pixel; then padding columns and rows repeat the last ones.
    for (int32_t r = 0; r < h; ++r) {
        const uint8_t* in = row(r);
        uint8_t* out = yPlane + int64_t(r) * w16;
        for (int32_t x = 0; x < w; ++x) {
            const uint8_t* px = in + int64_t(x) * bpp;
            out[x] = uint8_t(((t.yr[px[2]] + t.yg[px[1]] + t.yb[px[0]]) >> 8) + 16);
        }
        std::fill(out + w, out + w16, out[w - 1]);
    }
    // The row copied is already padded to w16, so the corner is filled as well.
    for (int32_t r = h; r < h16; ++r) std::copy(yPlane + int64_t(h - 1) * w16, yPlane + int64_t(h) * w16, yPlane + int64_t(r) * w16);
    // Chrominance from the channel means of each 2 x 2 block (a pair, or one pixel, at odd edges).
    const int32_t cw = w16 / 2, ch = h16 / 2, usedW = (w + 1) / 2, usedH = (h + 1) / 2;
    for (int32_t by = 0; by < usedH; ++by) {
        const int32_t rows = 2 * by + 1 < h ? 2 : 1;
        uint8_t* uOut = uPlane + int64_t(by) * cw;
        uint8_t* vOut = vPlane + int64_t(by) * cw;
        for (int32_t bx = 0; bx < usedW; ++bx) {
            const int32_t cols = 2 * bx + 1 < w ? 2 : 1;
            int32_t sum[3] = {0, 0, 0};
            for (int32_t dy = 0; dy < rows; ++dy)
                for (int32_t dx = 0; dx < cols; ++dx) {
                    const uint8_t* px = row(2 * by + dy) + int64_t(2 * bx + dx) * bpp;
                    for (int c = 0; c < 3; ++c) sum[c] += px[c];
                }
            // The shift divides by the pixels summed, 1, 2 or 4. In a 5 x 5 picture a right-edge
            // block above the corner has one column and two rows, so the shift is 1.
            const int shift = (rows == 2) + (cols == 2);
            const int32_t b = sum[0] >> shift, g = sum[1] >> shift, r = sum[2] >> shift;
            uOut[bx] = uint8_t(((t.cbr[r] + t.cbg[g] + t.cbb[b]) >> 8) + 128);
            vOut[bx] = uint8_t(((t.cbb[r] + t.crg[g] + t.crb[b]) >> 8) + 128);
        }
        std::fill(uOut + usedW, uOut + cw, uOut[usedW - 1]);
        std::fill(vOut + usedW, vOut + cw, vOut[usedW - 1]);
    }
    // With 5 input rows and h16 16, chroma rows 0 to 2 are computed and rows 3 to 7 repeat row 2.
    for (int32_t by = usedH; by < ch; ++by) {
        std::copy(uPlane + int64_t(usedH - 1) * cw, uPlane + int64_t(usedH) * cw, uPlane + int64_t(by) * cw);
        std::copy(vPlane + int64_t(usedH - 1) * cw, vPlane + int64_t(usedH) * cw, vPlane + int64_t(by) * cw);
    }
    return true;
}

uint32_t CpuFeatureFlags() {
    const CpuidAnswers cpu = ReadCpuid();
    // Without an answer from the processor the word is 0, so both tests below report their feature
    // as absent.
    return cpu.available ? cpu.featuresEdx : 0;
}

bool CpuHasMmx() { return (CpuFeatureFlags() >> 23) & 1; }

bool CpuHasSse() { return (CpuFeatureFlags() >> 25) & 1; }

}  // namespace tvx
