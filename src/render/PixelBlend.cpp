/*
 * Does the arithmetic of compositing on premultiplied pixels held as four 16-bit lanes: blue,
 * green, red and alpha from the low end up. Plain source-over has a scalar and a two-pixel vector
 * form, picked by a global flag; the other blend states go through BlendPixels one pixel at a
 * time. Colour transforms are split in two: BuildChannelTable prepares a lookup per channel, and
 * TransformPixelRow applies the finished tables to a run. The spare upper byte of each lane gives
 * products room, and it has to be cleared again after a shift.
 */
#include "render/PixelBlend.h"

#include <emmintrin.h>

#include <algorithm>

#include "render/RasterTables.h"

namespace tvx {

namespace {

// Division by 255 as the blend formulas write it.
inline int32_t D(int32_t x) { return (x + (x >> 8) + 1) >> 8; }

inline int32_t Channel(PixelLanes p, int lane) { return int32_t((p >> (16 * lane)) & 0xffff); }


// Overlay and hardlight share both formulas and differ only in whose half decides. With both
// pixels opaque and overlay chosen, source 100 over destination 200 takes the high branch and
// gives 188; over destination 50 it takes the low one and gives 39.
int32_t OverlayChannel(int32_t s, int32_t d, int32_t sA, int32_t dA, bool chooseBySource) {
    const bool high = chooseBySource ? s > sA / 2 : d > dA / 2;
    if (high) return D((sA - 2 * s) * d + (s - sA) * dA) + s + d;
    return D((2 * d - dA + 255) * s + (255 - sA) * d);
}

}  // namespace

const char* const kBlendStateNames[15] = {"opaque", "normal",  "layer",  "multiply", "screen",
                                          "lighten", "darken", "difference", "add", "subtract",
                                          "invert", "alpha",   "erase",  "overlay",  "hardlight"};

void BlendOverRunPlain(const PixelLanes* source, PixelLanes* destination, int32_t count) {
    for (int32_t i = 0; i < count; ++i) destination[i] = LanesOver(source[i], destination[i]);
}

void SolidOverRunPlain(PixelLanes color, PixelLanes* destination, int32_t count) {
    const PixelLanes factor = 256 - LaneAlpha(color);
    // The mask drops the bits that the shift brings down from the lane above. An opaque colour has
    // factor 1, which shifts every byte to zero, so the destination is replaced; alpha 0 has
    // factor 256 and keeps it whole.
    for (int32_t i = 0; i < count; ++i) destination[i] = color + (((destination[i] * factor) >> 8) & kLaneByteMask);
}

// Two pixels per register. The lane products stay below 65536, so the low 16 bits of each
// product are the whole product and a logical shift gives the masked plain result.
void BlendOverRunVector(const PixelLanes* source, PixelLanes* destination, int32_t count) {
    const __m128i k256 = _mm_set1_epi16(256);
    int32_t i = 0;
    for (; i + 2 <= count; i += 2) {
        // Unaligned loads, since a run may start at any pixel.
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(destination + i));
        // Each pixel's alpha (lane 3) spread over its four lanes.
        const __m128i alpha = _mm_shufflehi_epi16(_mm_shufflelo_epi16(s, 0xff), 0xff);
        const __m128i scaled = _mm_srli_epi16(_mm_mullo_epi16(d, _mm_sub_epi16(k256, alpha)), 8);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + i), _mm_add_epi16(s, scaled));
    }
    // An odd count leaves one pixel, which takes the scalar form.
    if (i < count) destination[i] = LanesOver(source[i], destination[i]);
}

void SolidOverRunVector(PixelLanes color, PixelLanes* destination, int32_t count) {
    const __m128i s = _mm_set1_epi64x(int64_t(color));
    const __m128i factor = _mm_set1_epi16(int16_t(256 - LaneAlpha(color)));
    int32_t i = 0;
    for (; i + 2 <= count; i += 2) {
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(destination + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + i),
                         _mm_add_epi16(s, _mm_srli_epi16(_mm_mullo_epi16(d, factor), 8)));
    }
    if (i < count) destination[i] = LanesOver(color, destination[i]);
}

void BlendOverRun(const PixelLanes* source, PixelLanes* destination, int32_t count) {
    if (gVectorFlag) BlendOverRunVector(source, destination, count);
    else BlendOverRunPlain(source, destination, count);
}

void SolidOverRun(PixelLanes color, PixelLanes* destination, int32_t count) {
    if (gVectorFlag) SolidOverRunVector(color, destination, count);
    else SolidOverRunPlain(color, destination, count);
}

// Expects both pixels premultiplied. The colour states compute three lanes and share the alpha
// rule, while alpha and erase return early and use nothing of the source but its alpha.
PixelLanes BlendPixels(PixelLanes s, PixelLanes d, uint8_t state) {
    const int32_t sA = Channel(s, 3), dA = Channel(d, 3);
    int32_t out[4];
    // The over rule for alpha, unless a state says otherwise.
    int32_t alpha = dA == 255 ? 255 : sA + D((255 - sA) * dA);
    switch (state) {
        case kBlendMultiply:
        case kBlendScreen:
        case kBlendLighten:
        case kBlendDarken:
        case kBlendDifference:
        case kBlendAdd:
        case kBlendSubtract:
        case kBlendInvert:
        case kBlendOverlay:
        case kBlendHardlight:
            for (int lane = 0; lane < 3; ++lane) {
                const int32_t sc = Channel(s, lane), dc = Channel(d, lane);
                int32_t v = 0;
                switch (state) {
                    // The extra terms let each colour through where the other pixel is
                    // transparent: with dc and dA zero this is D(sc * 255), which is sc.
                    case kBlendMultiply: v = D(sc * (dc + 255 - dA) + (255 - sA) * dc); break;
                    case kBlendScreen: v = sc + dc - D(sc * dc); break;
                    case kBlendLighten: v = std::max(sc + D((255 - sA) * dc), dc + D((255 - dA) * sc)); break;
                    case kBlendDarken: v = std::min(sc + D((255 - sA) * dc), dc + D((255 - dA) * sc)); break;
                    // For opaque pixels this is the absolute difference: 200 and 50 give 250 - 2 *
                    // 50 = 150.
                    case kBlendDifference: v = sc + dc - 2 * D(std::min(sc * dA, dc * sA)); break;
                    case kBlendAdd: v = std::min(255, sc + dc); break;
                    case kBlendSubtract: v = std::max(0, dc - sc); break;
                    // Only the source's alpha counts here, not its colour: at sA 255 a destination
                    // of 200 becomes 55.
                    case kBlendInvert: v = dc + sA - 2 * D(dc * sA); break;
                    case kBlendOverlay: v = OverlayChannel(sc, dc, sA, dA, false); break;
                    default: v = OverlayChannel(sc, dc, sA, dA, true); break;
                }
                out[lane] = v;
            }
            // These two states add the alphas and stop at 255 in place of the over rule.
            if (state == kBlendAdd || state == kBlendSubtract) alpha = std::min(255, sA + dA);
            out[3] = alpha;
            return MakePixelLanes(uint32_t(out[0]) & 0xffff, uint32_t(out[1]) & 0xffff, uint32_t(out[2]) & 0xffff,
                                  uint32_t(out[3]) & 0xffff);
        case kBlendAlpha:
        case kBlendErase: {
            // D(sA * 256) stretches 0..255 to 0..256, so source alpha 255 gives 256 and leaves the
            // destination unchanged. Erase uses the complement: the same alpha gives 0 and clears
            // it.
            const int32_t f = state == kBlendAlpha ? D(sA * 256) : D((255 - sA) * 256);
            // Alpha is scaled along with the colours, which keeps the pixel premultiplied.
            return ((d * PixelLanes(f)) >> 8) & kLaneByteMask;
        }
        default:
            return LanesOver(s, d);
    }
}

// With constantSource only source[0] is read, so a single pixel is enough for a run of any length.
void BlendPixelRun(const PixelLanes* source, PixelLanes* destination, int32_t count, uint8_t state,
                   bool constantSource) {
    for (int32_t i = 0; i < count; ++i)
        destination[i] = BlendPixels(constantSource ? source[0] : source[i], destination[i], state);
}

void BuildChannelTable(int32_t multiplier, int32_t adder, uint8_t* out) {
    // v runs in 1/256 steps, so multiplier 256 means 1.0. Adder 10 with multiplier 128 starts at
    // 2560 and reaches 15360 at entry 100, which stores 60. Sums outside the byte range are
    // clamped to 0 or 255.
    int32_t v = adder * 256;
    for (int i = 0; i < 256; ++i) {
        out[i] = v < 0 ? 0 : v > 0xffff ? 255 : uint8_t(v >> 8);
        v += multiplier;
    }
}

void TransformPixelRow(const ColorTransformTable& table, PixelLanes* run, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        const PixelLanes p = run[i];
        // The lanes are wider than a byte and the tables have 256 entries, so the indices are
        // masked.
        const uint32_t b = LaneBlue(p) & 0xff, g = LaneGreen(p) & 0xff, r = LaneRed(p) & 0xff,
                       a = LaneAlpha(p) & 0xff;
        switch (table.mode) {
            case 0:
                run[i] = MakePixelLanes(table.blue[b], table.green[g], table.red[r], table.alpha[a]);
                break;
            case 3: {
                // Held to 0..256 so that no lane product spills into the next lane.
                const PixelLanes m = PixelLanes(std::clamp<int32_t>(table.terms[3], 0, 256));
                // One factor for all lanes keeps the pixel premultiplied: 128 halves colours and
                // alpha alike. The clamp means this mode can fade a pixel but not brighten it.
                run[i] = ((p * m) >> 8) & kLaneByteMask;
                break;
            }
            default: {
                const uint32_t na = table.alpha[a];
                // Tables from PrepareTable map alpha 0 to 0, so for them a transparent pixel ends
                // here and the reciprocal of alpha 0 is not used.
                if (na == 0) {
                    run[i] = 0;
                    break;
                }
                auto channel = [&](uint32_t c, const uint8_t* t) {
                    // The tables apply to plain colours, so the premultiplication is undone first;
                    // at alpha 255 there is nothing to undo.
                    const uint32_t u = a < 255 ? ((c * kUnpremultiplyReciprocals[a]) >> 8) & 0xff : c;
                    // Premultiplies again with the new alpha: a looked-up 200 at alpha 127 becomes
                    // 200 * 128 >> 8 = 100.
                    return (uint32_t(t[u]) * (na + 1)) >> 8;
                };
                run[i] = MakePixelLanes(channel(b, table.blue), channel(g, table.green), channel(r, table.red), na);
                break;
            }
        }
    }
}

}  // namespace tvx
