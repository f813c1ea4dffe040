// BitmapData methods with random arguments on a few bitmaps.
//
// Input: byte 0 gives the bitmaps' formats (bit k set: bitmap k opaque) and bytes 1-6 their sizes (1..40
// each way); then records of 16 bytes: an operation, the bitmaps it reads and writes, and its arguments
// (rectangles, points, colours, seeds, counts), taken as they come, hostile values included.
// Checks: the sanitizers watch every pixel read and written; after every operation each transparent bitmap
// still holds premultiplied words (no colour byte above its alpha) and each opaque bitmap alpha 255.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "FuzzCheck.h"
#include "bitmap/BitmapData.h"
#include "bitmap/FilterSurface.h"
#include "host/OffscreenBuffer.h"

namespace {

// The header layout depends on this count: the sizes take two bytes for each bitmap from byte 1,
// so three bitmaps end at byte 6 and the records start at byte 7. A change here must also move the
// two literal 7s in the entry function.
constexpr int kBitmaps = 3;
// The furthest read of an operation ends at byte 15, as I(12) and P(14) do. A shorter tail of the
// input is ignored.
constexpr size_t kRecord = 16;

// A view of one record. The offsets overlap freely, so one byte can feed several arguments of an
// operation.
struct Args {
    const uint8_t* p;
    int32_t I(int k) const {
        // Copied because records start at odd addresses relative to the input, where a direct
        // 32-bit load could be misaligned.
        int32_t v;
        std::memcpy(&v, p + k, 4);
        return v;
    }
    // A small signed number near the bitmaps, or a hostile one now and then.
    int32_t Coord(int k) const {
        // Bytes 0x80 and 0x7F become the two ends of the int32 range; the others stay as -127 to
        // 126.
        const int8_t v = static_cast<int8_t>(p[k]);
        if (v == -128) return INT32_MIN;
        if (v == 127) return INT32_MAX;
        return v;
    }
    tvx::Rect R(int k) const {
        // The sums are made in 64 bits because x and w can both be INT32_MAX; the cast then wraps.
        // Rectangles may come out inverted: x 10 with w -3 gives xmin 10 and xmax 7.
        const int32_t x = Coord(k), y = Coord(k + 1), w = Coord(k + 2), h = Coord(k + 3);
        return tvx::Rect{x, static_cast<int32_t>(int64_t(x) + w), y, static_cast<int32_t>(int64_t(y) + h)};
    }
    tvx::Point P(int k) const { return tvx::Point{Coord(k), Coord(k + 1)}; }
};

void CheckStored(const tvx::BitmapData& b) {
    if (!b.IsValid()) return;
    for (int32_t y = 0; y < b.Height(); ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(b.surface->Row(y));
        for (int32_t x = 0; x < b.Width(); ++x) {
            const uint32_t w = row[x], a = w >> 24;
            if (!b.Transparent()) {
                FUZZ_CHECK(a == 255);
            } else {
                FUZZ_CHECK(((w >> 16) & 255) <= a && ((w >> 8) & 255) <= a && (w & 255) <= a);
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 7 || size > 1 << 14) return 0;
    tvx::BitmapData* bitmaps[kBitmaps];
    for (int i = 0; i < kBitmaps; ++i) {
        const int32_t w = 1 + data[1 + 2 * i] % 40, h = 1 + data[2 + 2 * i] % 40;
        // The product wraps: the fills are 0x80402010, 0x00804020 and 0x80C06030. The last two
        // have colour bytes above their alpha, so a transparent bitmap passes CheckStored only if
        // they are premultiplied on the way in.
        bitmaps[i] = new tvx::BitmapData(nullptr, w, h, !(data[0] & (1 << i)), 0x80402010u * uint32_t(i + 1));
        if (!bitmaps[i]->IsValid()) return 0;
    }
    for (size_t at = 7; at + kRecord <= size; at += kRecord) {
        const Args a{data + at};
        // Both picks can land on the same bitmap (bytes 1 and 4 both give 1), so operations also
        // run with source and destination overlapping.
        tvx::BitmapData& dst = *bitmaps[a.p[1] % kBitmaps];
        tvx::BitmapData& src = *bitmaps[a.p[2] % kBitmaps];
        const uint32_t color = static_cast<uint32_t>(a.I(8));
        switch (a.p[0] % 16) {
            case 0: dst.FillRect(a.R(3), color); break;
            case 1: dst.SetPixel32(a.Coord(3), a.Coord(4), color); break;
            case 2: dst.SetPixel(a.Coord(3), a.Coord(4), color); break;
            case 3: {
                const tvx::BitmapData& alpha = *bitmaps[a.p[7] % kBitmaps];
                const bool useAlpha = (a.p[12] & 1) && alpha.Transparent();
                dst.CopyPixels(src.surface, a.R(3), a.P(12 + 1), useAlpha ? alpha.surface : nullptr, a.P(14), a.p[15] & 1);
                break;
            }
            case 4: dst.Scroll(a.Coord(3), a.Coord(4)); break;
            case 5:
                // Calls given a bare surface get the colour through StoredColor; a raw 0x00FFFFFF
                // written to a transparent bitmap would fail CheckStored. The mask always covers
                // alpha and green, never red.
                src.Threshold(dst.surface, a.R(3), a.P(12), static_cast<uint32_t>(a.I(8)), dst.StoredColor(color),
                              0xFF00FF00u | a.p[14], a.p[15] % 7, a.p[7] & 1);
                break;
            case 6: {
                uint32_t tables[4][256];
                const uint32_t* pointers[4];
                for (int c = 0; c < 4; ++c) {
                    // Entries wrap and are not premultiplied, so the mapping has to restore that
                    // itself. A clear bit in byte 7 passes null for that table.
                    for (int k = 0; k < 256; ++k) tables[c][k] = color * uint32_t(k + c) + uint32_t(a.I(12));
                    pointers[c] = (a.p[7] >> c) & 1 ? tables[c] : nullptr;
                }
                src.PaletteMap(dst.surface, a.R(3), a.P(12), pointers);
                break;
            }
            case 7: {
                // The first and third factors can reach 256 (255 + 1), the others stop at 255.
                const uint32_t m[4] = {uint32_t(a.p[8]) + (a.p[12] & 1), a.p[9], uint32_t(a.p[10]) + 1, a.p[11]};
                dst.Merge(src.surface, a.R(3), a.P(12), m);
                break;
            }
            case 8: dst.CopyChannel(src.surface, a.R(3), a.P(12), a.p[14] & 15, a.p[15] & 15); break;
            case 9:
                tvx::BitmapData::PixelDissolve(src.surface, a.R(3), dst.surface, a.P(12), static_cast<uint32_t>(a.I(8)),
                                               a.Coord(14) * 37, dst.StoredColor(static_cast<uint32_t>(a.I(11))));
                break;
            case 10: {
                tvx::Rect changed;
                tvx::BitmapData::FloodFill(dst.surface, a.Coord(3), a.Coord(4), dst.StoredColor(color), &changed);
                break;
            }
            case 11: {
                tvx::Rect out;
                tvx::BitmapData::GetColorBoundsRect(dst.surface, static_cast<uint32_t>(a.I(3)), color, a.p[7] & 1, &out);
                // Each edge is tested against one limit only, so an empty or inverted result still
                // passes.
                FUZZ_CHECK(out.xmin >= 0 && out.xmax <= dst.Width() && out.ymin >= 0 && out.ymax <= dst.Height());
                break;
            }
            case 12:
                dst.HitTestRect(a.p[3], a.P(4), a.R(8));
                dst.HitTestPoint(a.p[3], a.P(4), a.P(12));
                dst.HitTestBitmap(a.p[3], a.P(4), src, a.p[6], a.P(14));
                break;
            case 13: dst.Noise(a.R(3), a.I(8), a.I(12) >> (a.p[7] & 31), a.Coord(7), a.p[14], a.p[15] & 1); break;
            case 14: {
                const double bases[4] = {0.0, 1e-300, 7.5, -1e308};
                double offsets[32];
                // Signs alternate: I(8) of 10 gives 0, -10, 20, -30 and so on.
                for (int k = 0; k < 32; ++k) offsets[k] = (k & 1 ? -1.0 : 1.0) * double(a.I(8)) * k;
                dst.PerlinNoise(bases[a.p[3] & 3] + a.p[4], bases[a.p[5] & 3] + a.p[6], a.Coord(7), a.I(8), a.p[12] & 1,
                                a.p[12] & 2, a.p[13], a.p[14] & 1, offsets, offsets);
                break;
            }
            default: {
                tvx::TransformMatrix m;
                m.SetFloatIdentity();
                // Sixteenths give scales from -8 to just under 8, with 16 as 1.0; zero bytes make
                // singular matrices.
                m.a.real = float(int8_t(a.p[3])) / 16.0f;
                m.b.real = float(int8_t(a.p[4])) / 64.0f;
                m.c.real = float(int8_t(a.p[5])) / 64.0f;
                m.d.real = float(int8_t(a.p[6])) / 16.0f;
                m.tx = a.Coord(12);
                m.ty = a.Coord(13);
                tvx::ColorTransformRecord ct;
                ct.alphaMultiplier = int16_t(a.p[14]);
                ct.redAdder = int16_t(int8_t(a.p[15]));
                ct.UpdateFlags();
                if (a.p[7] & 1) {
                    dst.DrawBitmap(src, m, (a.p[7] & 2) ? &ct : nullptr, a.R(8), a.p[7] & 4);
                } else {
                    dst.ColorTransform(a.R(8), ct);
                }
                break;
            }
        }
        // All bitmaps are checked, not just dst, so a stray write into another one shows too.
        for (tvx::BitmapData* b : bitmaps) CheckStored(*b);
        // 0xFF is also operation 15, so the disposal follows a draw or colour transform. Later
        // records can still pick this bitmap.
        if (a.p[0] == 0xFF) dst.Dispose();
    }
    for (tvx::BitmapData* b : bitmaps) b->Release();
    return 0;
}
