/*
 * Moves pixels between a target's row bytes and the four-lane form, with functions chosen by
 * surface format. InstallRowAccess puts the readers, writers and palette conversions into the
 * context's tables, and a renderer carries its choice in rowReader, rowWriter and pixelConverter.
 * Writers of palette formats hand the colours to pixelConverter and store the indexes it gives.
 * Pixels are located through rowAddress and xOrigin and dither patterns through pixelRow, so these
 * must describe the current row before a call. The functions that work directly on 32-bit rows
 * compare the renderer's function pointers first and return false when they don't fit.
 */
#include "render/PixelRows.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>
#include <cwchar>

#include "host/PlatformContext.h"
#include "render/PixelBlend.h"
#include "render/ScanlineRenderer.h"

namespace tvx {

const uint8_t kDitherPalette[8][8] = {
    {0, 8, 0, 8, 1, 9, 15, 7},   {10, 6, 2, 14, 11, 7, 3, 13}, {4, 14, 10, 2, 5, 15, 11, 1},
    {12, 4, 12, 6, 13, 3, 5, 9}, {1, 9, 15, 7, 2, 10, 0, 6},   {11, 7, 3, 13, 12, 8, 4, 12},
    {5, 15, 9, 1, 6, 14, 10, 0}, {13, 3, 11, 5, 14, 2, 4, 8}};
// Each entry is 0 or 7, less than half of the 16 values that one 4-bit level spans.
// ConvertDiffusion adds it when choosing a level but leaves it out of the error it passes on.
const uint8_t kDiffusionNoise[8][8] = {
    {7, 0, 0, 7, 0, 7, 7, 0}, {0, 7, 0, 7, 0, 7, 0, 7}, {0, 7, 7, 0, 7, 0, 7, 7}, {0, 7, 7, 0, 7, 0, 7, 7},
    {7, 0, 7, 0, 0, 7, 0, 7}, {0, 7, 0, 7, 7, 0, 7, 0}, {7, 7, 0, 7, 0, 7, 0, 0}, {0, 7, 7, 0, 7, 0, 7, 7}};


namespace {

inline uint8_t* PixelAt(ScanlineRenderer* r, int32_t x, int bytes) {
    return r->rowAddress + int64_t(x + r->xOrigin) * bytes;
}

// ---- readers ----

void ReadPalette(ScanlineRenderer* r, int32_t x0, int32_t x1, PixelLanes* out) {
    static const int kBits[4] = {1, 2, 4, 8};
    const int bpp = kBits[int(r->pixelFormat)];
    for (int32_t x = x0; x < x1; ++x) {
        const int64_t bit = int64_t(x + r->xOrigin) * bpp;
        // The leftmost pixel sits in the highest bits of its byte. With 2 bits per pixel, pixel 5
        // starts at bit 10: byte 1, shifted right by 8 - 2 - 2 = 4, then masked with 3.
        const uint32_t index = (r->rowAddress[bit >> 3] >> (8 - bpp - (bit & 7))) & ((1u << bpp) - 1);
        // Without a palette the pixel reads as 0 in all four lanes, alpha included.
        const uint8_t* e = r->paletteEntries ? r->paletteEntries + 4 * index : nullptr;
        *out++ = e ? MakePixelLanes(e[0], e[1], e[2], e[3]) : 0;
    }
}

void Read555(ScanlineRenderer* r, int32_t x0, int32_t x1, PixelLanes* out) {
    const uint8_t* p = PixelAt(r, x0, 2);
    for (int32_t x = x0; x < x1; ++x, p += 2) {
        // The low byte comes first in memory. Bit 15 has no effect, because WidenFiveBits masks v
        // >> 10 to five bits.
        const uint32_t v = p[0] | (p[1] << 8);
        *out++ = MakePixelLanes(WidenFiveBits(v), WidenFiveBits(v >> 5), WidenFiveBits(v >> 10), 255);
    }
}

void Read565(ScanlineRenderer* r, int32_t x0, int32_t x1, PixelLanes* out) {
    const uint8_t* p = PixelAt(r, x0, 2);
    for (int32_t x = x0; x < x1; ++x, p += 2) {
        const uint32_t v = p[0] | (p[1] << 8);
        *out++ = MakePixelLanes(WidenFiveBits(v), WidenSixBits((v >> 5) & 63), WidenFiveBits(v >> 11), 255);
    }
}

void Read24(ScanlineRenderer* r, int32_t x0, int32_t x1, PixelLanes* out) {
    const uint8_t* p = PixelAt(r, x0, 3);
    for (int32_t x = x0; x < x1; ++x, p += 3) *out++ = MakePixelLanes(p[0], p[1], p[2], 255);
}

void Read32Opaque(ScanlineRenderer* r, int32_t x0, int32_t x1, PixelLanes* out) {
    const uint8_t* p = PixelAt(r, x0, 4);
    for (int32_t x = x0; x < x1; ++x, p += 4) *out++ = MakePixelLanes(p[0], p[1], p[2], 255);
}

void Read32(ScanlineRenderer* r, int32_t x0, int32_t x1, PixelLanes* out) {
    const uint8_t* p = PixelAt(r, x0, 4);
    for (int32_t x = x0; x < x1; ++x, p += 4) *out++ = MakePixelLanes(p[0], p[1], p[2], p[3]);
}

// The bytes blue, green, red, alpha widened to lanes: two pixels per register.
template <bool kOpaque>
void Read32Vector(ScanlineRenderer* r, int32_t x0, int32_t x1, PixelLanes* out) {
    const uint8_t* p = PixelAt(r, x0, 4);
    const __m128i zero = _mm_setzero_si128();
    const __m128i opaque = _mm_set_epi16(255, 0, 0, 0, 255, 0, 0, 0);
    // _mm_set_epi16 lists the highest lane first, so the 0 entries here and the 255 entries above
    // fall on lanes 3 and 7, the alphas of the two pixels.
    const __m128i keepColour = _mm_set_epi16(0, -1, -1, -1, 0, -1, -1, -1);
    int32_t n = x1 - x0;
    for (; n >= 2; n -= 2, p += 8, out += 2) {
        // The load takes exactly eight bytes, two pixels, so the loop never reads beyond the
        // requested pixels; an odd last one is read byte by byte below.
        __m128i v = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero);
        if (kOpaque) v = _mm_or_si128(_mm_and_si128(v, keepColour), opaque);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
    }
    if (n > 0) *out = MakePixelLanes(p[0], p[1], p[2], kOpaque ? 255 : p[3]);
}

// ---- palette conversions ----

void ConvertNearest(ScanlineRenderer* r, int32_t x0, int32_t x1, const PixelLanes* run, uint8_t* out) {
    // Lane8 takes only the low byte of a lane, so the run must hold resolved colours of 0..255.
    // The three top nibbles form a 12-bit index: red, green, blue from high to low.
    for (int32_t x = x0; x < x1; ++x, ++run)
        *out++ = NearestPaletteIndex(r->inverseTable, Lane8(*run, 2), Lane8(*run, 1), Lane8(*run, 0));
}

void ConvertOrdered(ScanlineRenderer* r, int32_t x0, int32_t x1, const PixelLanes* run, uint8_t* out) {
    // The pattern is tied to pixelRow and x, not to where a run starts, so neighbouring runs join
    // without a seam. A channel of 100 with dither 12 gives 112 >> 4 = 7, where the plain cut
    // gives 6.
    const uint8_t* dither = kDitherPalette[r->pixelRow & 7];
    for (int32_t x = x0; x < x1; ++x, ++run)
        *out++ = OrderedPaletteIndex(r->inverseTable, Lane8(*run, 2), Lane8(*run, 1), Lane8(*run, 0), dither[x & 7]);
}

void ConvertDiffusion(ScanlineRenderer* r, int32_t x0, int32_t x1, const PixelLanes* run, uint8_t* out) {
    // If the error rows can't be had, the run still gets valid indexes, only without diffusion.
    if (!r->EnsureDitherRows()) {
        ConvertNearest(r, x0, x1, run, out);
        return;
    }
    const uint8_t* noise = kDiffusionNoise[r->pixelRow & 7];
    for (int32_t x = x0; x < x1; ++x, ++run) {
        // Position 0 is the spare left of the row's first pixel.
        const int64_t pos = int64_t(x) + std::abs(r->xOrigin) + 1;
        // Each pixel adds error to positions pos - 1 and pos + 1, so both neighbours must lie
        // inside the error rows. A pixel outside that range gets index 0 and passes no error on.
        if (pos < 1 || pos + 1 >= r->ditherRowLength) {
            *out++ = 0;
            continue;
        }
        int32_t* e = r->ditherCurrent + 3 * pos;
        const int32_t n = noise[x & 7];
        const int32_t c[3] = {int32_t(Lane8(*run, 2)), int32_t(Lane8(*run, 1)), int32_t(Lane8(*run, 0))};
        int32_t v[3];
        // Accumulated error can push the sum below 0 or above 255, so the level is clamped before
        // it indexes the 16 x 16 x 16 table.
        for (int k = 0; k < 3; ++k) v[k] = std::clamp((n + c[k] + e[k]) >> 4, 0, 15);
        const uint32_t index = r->inverseTable[(v[0] << 8) | (v[1] << 4) | v[2]];
        *out++ = uint8_t(index);
        const uint8_t* entry = r->paletteEntries + 4 * index;
        // Palette entries are stored blue, green, red; they are turned round here to match the
        // red, green, blue order of c and e.
        const int32_t chosen[3] = {entry[2], entry[1], entry[0]};
        int32_t* below = r->ditherNext + 3 * pos;
        for (int k = 0; k < 3; ++k) {
            // Half of the error goes to the pixel on the right, a quarter each to the one below
            // left and the one below. For a channel of 100 with no error so far and a chosen entry
            // of 96, err is 4 and the shares are 2, 1 and 1. The shares are added to what is
            // there, so this function relies on the rows being advanced and cleared between pixel
            // rows elsewhere.
            const int32_t err = c[k] + e[k] - chosen[k];
            e[3 + k] += err >> 1;
            below[k - 3] += err >> 2;
            below[k] += err >> 2;
        }
    }
}

// ---- writers ----

void WritePackedPalette(ScanlineRenderer* r, int32_t x0, int32_t x1, const PixelLanes* run) {
    static const int kBits[3] = {1, 2, 4};
    const int bpp = kBits[int(r->pixelFormat)];
    uint8_t indexes[kCompositeChunk];
    for (int32_t c0 = x0; c0 < x1; c0 += kCompositeChunk) {
        const int32_t c1 = std::min(x1, c0 + int32_t(kCompositeChunk));
        // Cutting the run into chunks doesn't change the result: the converter gets the real x for
        // its pattern, and the error that diffusion carries to the right lives in ditherCurrent,
        // not in a local.
        r->pixelConverter(r, c0, c1, run + (c0 - x0), indexes);
        for (int32_t x = c0; x < c1; ++x) {
            const int64_t bit = int64_t(x + r->xOrigin) * bpp;
            const int shift = int(8 - bpp - (bit & 7));
            const uint8_t mask = uint8_t(((1u << bpp) - 1) << shift);
            uint8_t& byte = r->rowAddress[bit >> 3];
            // Several pixels share a byte, so only the bits under the mask change. With 2 bits per
            // pixel at bit 10 the shift is 4 and the mask 0x30. An index too large for the format
            // loses its high bits.
            byte = uint8_t((byte & ~mask) | ((indexes[x - c0] << shift) & mask));
        }
    }
}

void Write8(ScanlineRenderer* r, int32_t x0, int32_t x1, const PixelLanes* run) {
    // One index is one byte here, so the converter writes straight into the row with no buffer
    // between.
    r->pixelConverter(r, x0, x1, run, PixelAt(r, x0, 1));
}

template <bool k565>
void Write16(ScanlineRenderer* r, int32_t x0, int32_t x1, const PixelLanes* run) {
    uint8_t* p = PixelAt(r, x0, 2);
    const uint8_t* dither = kOrderedDither4x4[r->pixelRow & 3];
    const bool dithered = r->conversionSelector != 0;
    for (int32_t x = x0; x < x1; ++x, ++run, p += 2) {
        // A channel of 100 with dither 5 is stored as 105 >> 3 = 13; undithered it is 12. The
        // dither value stays below 8, one step of a 5-bit channel, so it raises a channel by one
        // level at most.
        const uint32_t d = dithered ? dither[x & 3] : 0;
        const uint32_t red = Lane8(*run, 2), green = Lane8(*run, 1), blue = Lane8(*run, 0);
        const uint16_t v = k565 ? Pack565Dithered(red, green, blue, d) : Pack555Dithered(red, green, blue, d);
        std::memcpy(p, &v, 2);
    }
}

void Write24(ScanlineRenderer* r, int32_t x0, int32_t x1, const PixelLanes* run) {
    uint8_t* p = PixelAt(r, x0, 3);
    for (int32_t x = x0; x < x1; ++x, ++run, p += 3) {
        p[0] = uint8_t(Lane8(*run, 0));
        p[1] = uint8_t(Lane8(*run, 1));
        p[2] = uint8_t(Lane8(*run, 2));
    }
}

void Write32(ScanlineRenderer* r, int32_t x0, int32_t x1, const PixelLanes* run) {
    uint8_t* p = PixelAt(r, x0, 4);
    for (int32_t x = x0; x < x1; ++x, ++run, p += 4) {
        // The lanes are joined by shifts without masking, so each must be 0..255: a larger one
        // would put bits into the channel above. The vector writer saturates instead.
        const uint32_t v = PackLanesToPixel(*run);
        std::memcpy(p, &v, 4);
    }
}

// ---- vector writers: two pixels per register, each lane saturated to a byte ----

void Write32Vector(ScanlineRenderer* r, int32_t x0, int32_t x1, const PixelLanes* run) {
    uint8_t* p = PixelAt(r, x0, 4);
    int32_t n = x1 - x0;
    for (; n >= 4; n -= 4, run += 4, p += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(run));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(run + 2));
        // Sixteen lanes become sixteen bytes in the same order, which is already the blue, green,
        // red, alpha layout in memory. A lane of 300 is stored as 255.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(a, b));
    }
    for (; n > 0; --n, ++run, p += 4) {
        // The last one to three pixels are loaded singly, so nothing beyond the end of the run is
        // read and nothing beyond the row span is written.
        const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(run));
        const int32_t v = _mm_cvtsi128_si32(_mm_packus_epi16(a, a));
        std::memcpy(p, &v, 4);
    }
}

void Write24Vector(ScanlineRenderer* r, int32_t x0, int32_t x1, const PixelLanes* run) {
    uint8_t* p = PixelAt(r, x0, 3);
    int32_t n = x1 - x0;
    for (; n >= 2; n -= 2, run += 2, p += 6) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(run));
        alignas(16) uint8_t bytes[16];
        _mm_store_si128(reinterpret_cast<__m128i*>(bytes), _mm_packus_epi16(a, a));
        // After packing, the first pixel occupies bytes 0..3 and the second 4..7. Copying three
        // bytes of each drops the alphas and leaves the byte after the last pixel untouched.
        std::memcpy(p, bytes, 3);
        std::memcpy(p + 3, bytes + 4, 3);
    }
    if (n > 0) {
        const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(run));
        const int32_t v = _mm_cvtsi128_si32(_mm_packus_epi16(a, a));
        std::memcpy(p, &v, 3);
    }
}

// Both 16-bit packings: each channel plus its dither (green plus half of it in 5-6-5),
// saturated at 255, then cut to 5 or 6 bits.
template <bool k565>
void Write16Vector(ScanlineRenderer* r, int32_t x0, int32_t x1, const PixelLanes* run) {
    uint8_t* p = PixelAt(r, x0, 2);
    const uint8_t* dither = kOrderedDither4x4[r->pixelRow & 3];
    const bool dithered = r->conversionSelector != 0;
    const __m128i max = _mm_set1_epi16(255);
    int32_t x = x0;
    for (; x + 2 <= x1; x += 2, run += 2, p += 4) {
        const int16_t d0 = dithered ? dither[x & 3] : 0, d1 = dithered ? dither[(x + 1) & 3] : 0;
        const int16_t g0 = k565 ? d0 / 2 : d0, g1 = k565 ? d1 / 2 : d1;
        // _mm_setr_epi16 lists the lowest lane first, so the values go to blue, green, red and
        // alpha in turn; alpha gets no dither.
        const __m128i add = _mm_setr_epi16(d0, g0, d0, 0, d1, g1, d1, 0);
        __m128i v = _mm_adds_epu16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(run)), add);
        // Limiting to 255 before the shifts keeps a bright channel at its top level: 252 + 6 = 258
        // would otherwise shift to 32 and spill out of five bits.
        v = _mm_min_epi16(v, max);
        alignas(16) uint16_t lanes[8];
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes), v);
        for (int k = 0; k < 2; ++k) {
            const uint16_t* l = lanes + 4 * k;
            const uint16_t out = k565 ? uint16_t(((l[2] >> 3) << 11) | ((l[1] >> 2) << 5) | (l[0] >> 3))
                                      : uint16_t(((l[2] >> 3) << 10) | ((l[1] >> 3) << 5) | (l[0] >> 3));
            std::memcpy(p + 2 * k, &out, 2);
        }
    }
    // The odd last pixel keeps its real x, so the scalar writer picks the dither column that
    // follows on.
    if (x < x1) Write16<k565>(r, x, x1, run);
}

}  // namespace

namespace {

// The target's row access is the vector 32-bit pair that the fused forms stand for.
bool HasVectorRowAccess32(const ScanlineRenderer* r) {
    // The function pointers are compared, not just the format. A renderer whose reader is
    // BlankRowReader or TransparentRowReader fails here, as it must: those ignore the bytes in the
    // row, while the fused forms would composite over them.
    if (r->rowWriter != Write32Vector) return false;
    if (r->pixelFormat == SurfaceFormat::Rgb32) return r->rowReader == Read32Vector<true>;
    if (r->pixelFormat == SurfaceFormat::Argb32) return r->rowReader == Read32Vector<false>;
    return false;
}

// Each source over two pixels of d, as SolidOverRunVector lays it.
inline __m128i LayOver(__m128i d, const __m128i* sources, const __m128i* factors, int32_t count) {
    // The product is at most 255 x 256 = 65280, so its low 16 bits are all of it, and the shift
    // must be the logical one. Sums aren't saturated between colours; they stay within 255 because
    // a premultiplied channel never exceeds its alpha.
    for (int32_t k = 0; k < count; ++k) d = _mm_add_epi16(sources[k], _mm_srli_epi16(_mm_mullo_epi16(d, factors[k]), 8));
    return d;
}

}  // namespace

bool LaySolidsOverRow32(ScanlineRenderer* r, int32_t x0, int32_t x1, const PixelLanes* colors, int32_t count) {
    // The check comes before any store, so after false the caller can still take the separate
    // read, composite and write path. The limit on count also protects the two fixed arrays below.
    if (!HasVectorRowAccess32(r) || count > kMaxFusedSolids) return false;
    __m128i sources[kMaxFusedSolids], factors[kMaxFusedSolids];
    for (int32_t k = 0; k < count; ++k) {
        sources[k] = _mm_set1_epi64x(int64_t(colors[k]));
        // Alpha 0 gives factor 256, which returns the destination exactly; alpha 255 gives factor
        // 1, which shifts every byte down to 0 and leaves the source alone.
        factors[k] = _mm_set1_epi16(int16_t(256 - LaneAlpha(colors[k])));
    }
    const bool opaqueRead = r->pixelFormat == SurfaceFormat::Rgb32;
    const __m128i zero = _mm_setzero_si128();
    const __m128i opaque = _mm_set_epi16(255, 0, 0, 0, 255, 0, 0, 0);
    const __m128i keepColour = _mm_set_epi16(0, -1, -1, -1, 0, -1, -1, -1);
    // For Rgb32 the fourth byte is replaced by 255 before compositing, as Read32Vector<true> does;
    // otherwise the stored bytes would depend on what that byte happened to hold.
    auto widen = [&](__m128i v) { return opaqueRead ? _mm_or_si128(_mm_and_si128(v, keepColour), opaque) : v; };
    uint8_t* p = PixelAt(r, x0, 4);
    int32_t n = x1 - x0;
    if (count == 1) {
        // One colour, the usual case: eight pixels a step without the loop over colours.
        const __m128i source = sources[0], factor = factors[0];
        auto over = [&](__m128i d) { return _mm_add_epi16(source, _mm_srli_epi16(_mm_mullo_epi16(widen(d), factor), 8)); };
        for (; n >= 8; n -= 8, p += 32) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
            const __m128i a0 = over(_mm_unpacklo_epi8(a, zero)), a1 = over(_mm_unpackhi_epi8(a, zero));
            const __m128i b0 = over(_mm_unpacklo_epi8(b, zero)), b1 = over(_mm_unpackhi_epi8(b, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(a0, a1));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 16), _mm_packus_epi16(b0, b1));
        }
    }
    // Takes the up to seven pixels left by the single-colour loop, or the whole row when there are
    // several colours.
    for (; n >= 4; n -= 4, p += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i lo = LayOver(widen(_mm_unpacklo_epi8(v, zero)), sources, factors, count);
        const __m128i hi = LayOver(widen(_mm_unpackhi_epi8(v, zero)), sources, factors, count);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(lo, hi));
    }
    for (; n > 0; --n, p += 4) {
        int32_t packed;
        std::memcpy(&packed, p, 4);
        // Only the low four lanes hold the pixel. The upper half is computed too, but the 32-bit
        // extraction below drops it.
        const __m128i d = LayOver(widen(_mm_unpacklo_epi8(_mm_cvtsi32_si128(packed), zero)), sources, factors, count);
        packed = _mm_cvtsi128_si32(_mm_packus_epi16(d, d));
        std::memcpy(p, &packed, 4);
    }
    return true;
}

bool LayColorRunOver32(ScanlineRenderer* r, int32_t x0, int32_t x1, const PixelLanes* colors) {
    if (!HasVectorRowAccess32(r)) return false;
    const bool opaqueRead = r->pixelFormat == SurfaceFormat::Rgb32;
    const __m128i zero = _mm_setzero_si128();
    const __m128i opaque = _mm_set_epi16(255, 0, 0, 0, 255, 0, 0, 0);
    const __m128i keepColour = _mm_set_epi16(0, -1, -1, -1, 0, -1, -1, -1);
    uint8_t* p = PixelAt(r, x0, 4);
    int32_t x = x0;
    // Four pixels a step; those whose alpha is 0 keep their bytes.
    const __m128i full = _mm_set1_epi16(256);
    for (; x + 4 <= x1; x += 4, p += 16, colors += 4) {
        const __m128i c01 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(colors));
        const __m128i c23 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(colors + 2));
        // Selector 0xff copies lane 3 of each half over that half, so each pixel's alpha stands in
        // all four of its lanes.
        const __m128i a01 = _mm_shufflehi_epi16(_mm_shufflelo_epi16(c01, 0xff), 0xff);
        const __m128i a23 = _mm_shufflehi_epi16(_mm_shufflelo_epi16(c23, 0xff), 0xff);
        // The comparison gives 0xffff for transparent pixels, which the signed pack reads as -1
        // and keeps as 0xff. The unsigned pack would turn it into 0 and lose the mask.
        const __m128i keep = _mm_packs_epi16(_mm_cmpeq_epi16(a01, zero), _mm_cmpeq_epi16(a23, zero));
        // Whole pixels their fills drew leave nothing here: such stretches are passed over.
        if (_mm_movemask_epi8(keep) == 0xffff) continue;
        const __m128i destination = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i d01 = _mm_unpacklo_epi8(destination, zero), d23 = _mm_unpackhi_epi8(destination, zero);
        if (opaqueRead) {
            d01 = _mm_or_si128(_mm_and_si128(d01, keepColour), opaque);
            d23 = _mm_or_si128(_mm_and_si128(d23, keepColour), opaque);
        }
        const __m128i o01 = _mm_add_epi16(c01, _mm_srli_epi16(_mm_mullo_epi16(d01, _mm_sub_epi16(full, a01)), 8));
        const __m128i o23 = _mm_add_epi16(c23, _mm_srli_epi16(_mm_mullo_epi16(d23, _mm_sub_epi16(full, a23)), 8));
        // Transparent pixels take their old bytes back whole. For Rgb32 this matters even though
        // nothing is drawn: the composited form would have a fourth byte of 255.
        const __m128i out = _mm_or_si128(_mm_and_si128(keep, destination), _mm_andnot_si128(keep, _mm_packus_epi16(o01, o23)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), out);
    }
    for (; x < x1; ++x, p += 4) {
        // The colour is taken before the alpha test, so that skipping a pixel still moves the run
        // and the row on together.
        const PixelLanes c = *colors++;
        const uint32_t a = LaneAlpha(c);
        if (a == 0) continue;
        int32_t packed;
        std::memcpy(&packed, p, 4);
        __m128i d = _mm_unpacklo_epi8(_mm_cvtsi32_si128(packed), zero);
        if (opaqueRead) d = _mm_or_si128(_mm_and_si128(d, keepColour), opaque);
        const __m128i o = _mm_add_epi16(_mm_cvtsi64_si128(int64_t(c)),
                                        _mm_srli_epi16(_mm_mullo_epi16(d, _mm_set1_epi16(int16_t(256 - a))), 8));
        packed = _mm_cvtsi128_si32(_mm_packus_epi16(o, o));
        std::memcpy(p, &packed, 4);
    }
    return true;
}

bool StoreColorRow32(ScanlineRenderer* r, int32_t x0, int32_t x1, PixelLanes color) {
    // Only the writer is checked, because the row is overwritten without being read; a renderer
    // with a blank reader may therefore use this too.
    if (r->rowWriter != Write32Vector) return false;
    const __m128i c = _mm_set1_epi64x(int64_t(color));
    // The colour is packed once, saturated as in Write32Vector, into four equal pixels that the
    // loops below only have to store.
    const __m128i pixels = _mm_packus_epi16(c, c);
    uint8_t* p = PixelAt(r, x0, 4);
    int32_t n = x1 - x0;
    if (n >= 64) {
        // The C library's fill of 4-byte units takes the widest stores the processor has.
        std::wmemset(reinterpret_cast<wchar_t*>(p), wchar_t(_mm_cvtsi128_si32(pixels)), size_t(n));
        return true;
    }
    for (; n >= 4; n -= 4, p += 16) _mm_storeu_si128(reinterpret_cast<__m128i*>(p), pixels);
    const int32_t v = _mm_cvtsi128_si32(pixels);
    for (; n > 0; --n, p += 4) std::memcpy(p, &v, 4);
    return true;
}

// Both readers leave the renderer unused and never look at its row, so they can run while the
// target's memory still holds stale content.
void BlankRowReader(ScanlineRenderer*, int32_t x0, int32_t x1, PixelLanes* out) {
    for (int32_t x = x0; x < x1; ++x) *out++ = MakePixelLanes(255, 255, 255, 255);
}

void TransparentRowReader(ScanlineRenderer*, int32_t x0, int32_t x1, PixelLanes* out) {
    std::fill(out, out + (x1 - x0), PixelLanes(0));
}

// Slots are SurfaceFormat numbers, so the tables must follow any change to that enum. The flag
// affects only readers 7 and 8; the vector writers are filled in either way. The fused forms that
// read the row need a renderer using both the vector reader and the vector writer.
void InstallRowAccess(PlatformContext& c, bool vectorReaders) {
    for (int f = 0; f <= 3; ++f) c.rowReaders[f] = ReadPalette;
    c.rowReaders[4] = Read555;
    c.rowReaders[5] = Read565;
    c.rowReaders[6] = Read24;
    c.rowReaders[7] = vectorReaders ? Read32Vector<true> : Read32Opaque;
    c.rowReaders[8] = vectorReaders ? Read32Vector<false> : Read32;

    c.pixelConverters[0] = ConvertNearest;
    c.pixelConverters[1] = ConvertOrdered;
    c.pixelConverters[2] = ConvertDiffusion;

    for (int f = 0; f <= 2; ++f) c.rowWriters[f] = WritePackedPalette;
    c.rowWriters[3] = Write8;
    c.rowWriters[4] = Write16<false>;
    c.rowWriters[5] = Write16<true>;
    c.rowWriters[6] = Write24;
    // Both 32-bit formats have the same byte layout, so they share a writer; they differ only in
    // whether reading trusts the fourth byte.
    c.rowWriters[7] = c.rowWriters[8] = Write32;

    // Starts as a copy, so that palette formats, which have no vector writer, still find a working
    // one here. The copy must come after rowWriters is filled and before the slots below are
    // replaced.
    for (int f = 0; f < kDestinationFormatCount; ++f) c.vectorRowWriters[f] = c.rowWriters[f];
    c.vectorRowWriters[4] = Write16Vector<false>;
    c.vectorRowWriters[5] = Write16Vector<true>;
    c.vectorRowWriters[6] = Write24Vector;
    c.vectorRowWriters[7] = c.vectorRowWriters[8] = Write32Vector;
}

}  // namespace tvx
