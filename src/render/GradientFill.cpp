/*
 * Colours the pixels of linear, radial and focal gradient fills by turning a pixel's position into
 * an index into a colour ramp. PrepareGradientFill must succeed before painting, since it obtains
 * the ramp and picks the painters; ReleaseGradientFill gives the ramp back. The span functions
 * send only their first pixel through the inverse device matrix and step on from there, while the
 * samplers transform each pixel by itself. The index is brought into 0 to 256 by the spread rule
 * or, in the padded radial walk, by the walk's own limits. Plain and SSE2 forms stand side by
 * side, and the renderer's useVectorPaths chooses between them.
 */
#include "render/GradientFill.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include <emmintrin.h>

#include "core/MemoryHeap.h"
#include "core/Point.h"
#include "core/TransformMatrix.h"
#include "host/PlatformContext.h"
#include "player/CorePlayer.h"
#include "player/GradientRampCache.h"
#include "render/FillRecord.h"
#include "render/PixelBlend.h"
#include "render/RowResolver.h"
#include "render/ScanlineRenderer.h"
#include "render/ShapeBuilder.h"

namespace tvx {

namespace {

GradientFillData* DataOf(FillRecord* fill) { return static_cast<GradientFillData*>(fill->payload); }

// The spread sits in bits 2 and 3. SpreadIndices below takes 1 as reflect, 2 as repeat, and both 0
// and 3 as pad.
int32_t SpreadOf(const GradientFillData* g) { return (g->spreadAndInterpolation >> 2) & 3; }

// The index must already lie in 0 to 256. Padding can yield 256 itself, so the ramp needs 257
// entries, not 256.
PixelLanes RampColor(const GradientRamp* ramp, int32_t index) {
    const uint8_t* e = ramp->entries[index];
    return MakePixelLanes(e[0], e[1], e[2], e[3]);
}

// Repacks the fill's stops into the record a ramp is looked up by or built from. Stops past
// kMaxStops are dropped, which bounds the loop that fills the record's arrays.
GradientRecord RecordOf(const GradientFillData& g) {
    GradientRecord r;
    r.stopCount = std::min<uint8_t>(g.stopCount, GradientRecord::kMaxStops);
    for (int i = 0; i < r.stopCount; ++i) {
        r.ratios[i] = g.ratios[i];
        // The lowest byte goes first: 0x40302010 is stored as 0x10, 0x20, 0x30, 0x40.
        for (int k = 0; k < 4; ++k) r.colors[i][k] = uint8_t(g.colors[i] >> (8 * k));
    }
    return r;
}

// A double held to a range an int32 can take before it is converted.
int32_t ClampToIndexRange(double v) { return int32_t(std::clamp(v, -1073741824.0, 1073741824.0)); }

// The first pixel of a span in gradient-square units x 256.
Point SpanStart(const FillRecord* fill, const GradientFillData* g, int32_t x0) {
    // Pixel coordinates carry 8 fraction bits into the transform. On the way out, the edge of the
    // gradient square lies at 4194304 (2^22), and the shifts by 14 and 15 further down depend on
    // that scale.
    const Point p{x0 * 256, fill->renderer->pixelRow * 256};
    Point out;
    TransformPointFixedSimd(g->inverseDeviceMatrix, p, &out);
    return out;
}

// Forward differences of the distance along the ray from the focal point through the pixel,
// in the unit square; f is the focal point on the x axis.
struct FocalWalk {
    // The ramp ratio of a pixel is u + sqrt(D). u is linear in x, so one difference du carries it
    // along; D is quadratic, so it needs a first difference D1 that itself grows by the constant
    // D2.
    double u, du, D, D1, D2;

    FocalWalk(double gx, double gy, double a, double b, int32_t focal) {
        // At a focal point of 256 or -256, f * f would be 1 and k would divide by zero. Stopping
        // at 250 keeps k at about 21.6 or less.
        const double f = std::clamp<int32_t>(focal, -250, 250) / 256.0;
        const double k = 1.0 / (1.0 - f * f);
        // X is measured from the focal point, not from the centre. The steps are divided by 2^30
        // rather than 2^22 because one pixel moves the coordinate by the matrix term over 256.
        const double X = gx / 4194304.0 - f, Y = gy / 4194304.0;
        const double dx = a / 1073741824.0, dy = b / 1073741824.0;
        // Example: focal 128 gives f = 0.5 and k = 4/3. At the right edge of the circle X = 0.5
        // and Y = 0, so u = 1/3, D = 1/9 + 1/3 = 4/9, and u + sqrt(D) = 1, the end of the ramp.
        u = X * k * f;
        du = k * f * dx;
        D = u * u + (X * X + Y * Y) * k;
        // This is D one pixel on minus D here, with u + du, X + dx and Y + dy multiplied out. It
        // must be computed from the starting u, X and Y, before any step is taken.
        D1 = du * du + 2 * du * u + (dx * dx + dy * dy) * k + 2 * (dy * Y + X * dx) * k;
        D2 = 2 * (dx * dx + dy * dy) * k + 2 * du * du;
    }
};

// The same ratio as FocalWalk's u + sqrt(D), worked out directly for one point with no state
// carried from a neighbour. A is u, and the root is taken exactly.
int32_t FocalIndex(double px, double py, int32_t focal) {
    const double f = std::clamp<int32_t>(focal, -250, 250) / 256.0;
    const double X = px / 4194304.0 - f, Y = py / 4194304.0;
    const double k = 1.0 / (1.0 - f * f);
    const double A = X * k * f;
    return ClampToIndexRange(std::nearbyint(256.0 * (A + std::sqrt(A * A + k * (X * X + Y * Y)))));
}

}  // namespace

// Gets the ramp and sets both painters; the painters are assigned only once a ramp exists. It
// returns false when the fill has no payload or no ramp could be had.
bool PrepareGradientFill(FillRecord* fill) {
    GradientFillData* g = DataOf(fill);
    if (!g) return false;
    // A ramp already held is reused without looking at the stops again, so changed stops or a
    // changed spread take effect only after ReleaseGradientFill.
    if (!g->ramp) {
        const GradientRecord record = RecordOf(*g);
        const uint8_t mode = g->spreadAndInterpolation;
        CorePlayer* player = fill->renderer->player;
        if (player && player->gradientRamps) {
            g->ramp = player->gradientRamps->Get(record, mode);
            // ownsRamp decides how the ramp is given back: 0 returns it to the player's cache, 1
            // frees it. It has to be set together with the pointer.
            g->ownsRamp = 0;
        } else {
            // A renderer outside any player keeps a ramp of its own.
            auto* ramp = static_cast<GradientRamp*>(AllocateMemory(sizeof(GradientRamp)));
            if (ramp) BuildGradientRamp(ramp, record, mode);
            g->ramp = ramp;
            g->ownsRamp = 1;
        }
        if (!g->ramp) return false;
    }
    fill->directPainter = GradientDirectPainter;
    // Only a fill with neither transparency nor layers may overwrite the buffer. Otherwise the
    // colours are computed aside and blended in.
    const bool opaque = !fill->transparent && !fill->layers;
    if (fill->renderer->useVectorPaths) fill->compositingPainter = opaque ? PaintGradientSpanMmx : BlendGradientSpanMmx;
    else fill->compositingPainter = opaque ? PlainGradientPainter : BlendingGradientPainter;
    return true;
}

// Calling it again is harmless, because the pointer is cleared and a null ramp returns at once. A
// cached ramp goes back to the cache it came from and must not be freed here.
void ReleaseGradientFill(FillRecord* fill) {
    GradientFillData* g = DataOf(fill);
    if (!g || !g->ramp) return;
    auto* ramp = static_cast<GradientRamp*>(g->ramp);
    if (g->ownsRamp) {
        FreeMemory(ramp);
    } else if (CorePlayer* player = fill->renderer ? fill->renderer->player : nullptr) {
        if (player->gradientRamps) player->gradientRamps->Release(ramp);
    }
    g->ramp = nullptr;
}

// Without a ramp nothing is written, so out keeps what it held. The other span functions behave
// the same way.
void ComputeLinearGradientSpan(FillRecord* fill, int32_t x0, int32_t x1, PixelLanes* out) {
    GradientFillData* g = DataOf(fill);
    const auto* ramp = static_cast<const GradientRamp*>(g->ramp);
    if (!ramp) return;
    const Point p = SpanStart(fill, g, x0);
    const int32_t spread = SpreadOf(g);
    // One pixel is 256 input units and the matrix term has 16 fraction bits, so the step is a *
    // 256 / 65536, which is a >> 8.
    const int32_t step = g->inverseDeviceMatrix.a.fixed >> 8;
    int32_t gx = p.x;
    // The square runs from -4194304 to 4194304; shifted by 15 that is -128 to 128, and adding 128
    // gives 0 to 256. The centre, gx = 0, lands on 128.
    for (int32_t x = x0; x < x1; ++x, gx += step) out[x - x0] = RampColor(ramp, ApplyGradientSpread((gx >> 15) + 128, spread));
}

void ComputeRadialGradientSpan(FillRecord* fill, int32_t x0, int32_t x1, PixelLanes* out) {
    GradientFillData* g = DataOf(fill);
    // The walk below stops at index 256 and so can only pad. Reflect and repeat need indices
    // beyond the circle, which the focal form delivers; for a plain radial fill it uses a focal
    // point of 0.
    if (SpreadOf(g) == 1 || SpreadOf(g) == 2) {
        ComputeFocalGradientSpan(fill, x0, x1, out);
        return;
    }
    const auto* ramp = static_cast<const GradientRamp*>(g->ramp);
    if (!ramp) return;
    const uint16_t* squares = fill->renderer->displayTables->squares;
    const Point p = SpanStart(fill, g, x0);
    const int32_t sx = g->inverseDeviceMatrix.a.fixed >> 8, sy = g->inverseDeviceMatrix.b.fixed >> 8;
    int32_t gx = p.x, gy = p.y;
    // The length shifted by 14 puts the circle's edge at 256. This is only the starting guess: the
    // walk corrects it against the table for the first pixel too.
    int32_t index = std::min(VectorLength(p) >> 14, 256);
    int32_t change = 0;
    for (int32_t x = x0; x < x1; ++x, gx += sx, gy += sy) {
        // Far outside the circle a unit can reach 2^17, whose square does not fit 32 bits, hence
        // the 64-bit sums.
        const int64_t ux = gx >> 14, uy = gy >> 14;
        const int64_t d2 = ux * ux + uy * uy;
        const int32_t previous = index;
        // The guess assumes the index moves as much as it did for the previous pixel: after 100
        // then 103 it starts at 106. The clamp keeps the table lookups in range.
        if (x != x0) index = std::clamp(index + change, 0, 256);
        // The integer square root walks from where the last pixel's change points.
        while (index > 0 && d2 < squares[index]) --index;
        while (index <= 255 && d2 > squares[index + 1]) ++index;
        // The first pixel has no predecessor, so change stays 0 until the second one.
        if (x != x0) change = index - previous;
        out[x - x0] = RampColor(ramp, index);
    }
}

namespace {

constexpr int32_t kFocalVectorSpan = 256;

// The roots of a focal span two at a time, with the plain walk's arithmetic in each lane: the exact
// roots of alternate 16-pixel blocks pairwise, then the Newton blocks pairwise, each from the exact
// root just before it; so the values are those of the plain walk, bit for bit.
void FocalRootsVector(FocalWalk w, int32_t n, double* r, double* u) {
    // Needs 1 to 256 pixels, the size of this buffer. D must be stepped through in order first;
    // the roots can then be taken in any order that respects the Newton chains.
    alignas(16) double D[kFocalVectorSpan + 1];
    for (int32_t i = 0; i < n; ++i) {
        // Rounding in the accumulated differences can push D slightly below zero near the focal
        // point, and its root would then be NaN.
        D[i] = std::max(w.D, 0.0);
        u[i] = w.u;
        w.u += w.du;
        w.D += w.D1;
        w.D1 += w.D2;
    }
    // Blocks are counted from the end of the span, as in the plain walk. For n = 40, pixel 0 and
    // pixels 9 to 24 are exact, while 1 to 8 and 25 to 39 are Newton pixels.
    auto exact = [n](int32_t i) { return i == 0 || ((n - i) & 16); };
    int32_t pending = -1;
    for (int32_t i = 0; i < n; ++i) {
        if (!exact(i)) continue;
        if (pending < 0) {
            pending = i;
            continue;
        }
        alignas(16) double roots[2];
        _mm_store_pd(roots, _mm_sqrt_pd(_mm_set_pd(D[i], D[pending])));
        r[pending] = roots[0], r[i] = roots[1];
        pending = -1;
    }
    // An odd number of exact pixels leaves one without a partner.
    if (pending >= 0) r[pending] = std::sqrt(D[pending]);
    // Newton blocks: [start, end) after an exact pixel.
    int32_t starts[kFocalVectorSpan / 16 + 2], ends[kFocalVectorSpan / 16 + 2], blocks = 0;
    for (int32_t i = 1; i < n; ++i) {
        if (exact(i)) continue;
        // A Newton block opens at pixel 1 or right after an exact pixel, so r[start - 1] is
        // already filled in when the chain begins. With n = 40 the blocks are [1, 9) and [25, 40).
        if (i == 1 || exact(i - 1)) starts[blocks] = i, ends[blocks++] = i;
        ++ends[blocks - 1];
    }
    const __m128d half = _mm_set1_pd(0.5), zero = _mm_setzero_pd();
    for (int32_t b = 0; b < blocks; b += 2) {
        const int32_t sa = starts[b], la = ends[b] - sa;
        const int32_t sb = b + 1 < blocks ? starts[b + 1] : 0, lb = b + 1 < blocks ? ends[b + 1] - sb : 0;
        // Each lane is seeded with the exact root just before its block. With an odd number of
        // blocks the second lane has length 0 and gets a dummy 1.0.
        __m128d prev = _mm_set_pd(lb ? r[sb - 1] : 1.0, r[sa - 1]);
        for (int32_t k = 0; k < std::max(la, lb); ++k) {
            // A lane past its block runs on harmless values and stores nothing.
            const __m128d d = _mm_set_pd(k < lb ? D[sb + k] : 1.0, k < la ? D[sa + k] : 1.0);
            // While both blocks run, the previous roots are used as they are. Once one has ended,
            // its lane is replaced by 1.0 so it cannot divide by zero or drift.
            const __m128d p = k < la && k < lb ? prev : _mm_set_pd(k < lb ? _mm_cvtsd_f64(_mm_unpackhi_pd(prev, prev)) : 1.0,
                                                                   k < la ? _mm_cvtsd_f64(prev) : 1.0);
            // Two Newton steps, in the same order of operations as the plain walk; regrouping them
            // would change the last bits.
            __m128d t = _mm_mul_pd(_mm_add_pd(_mm_div_pd(d, p), p), half);
            t = _mm_mul_pd(_mm_add_pd(_mm_div_pd(d, t), t), half);
            // A root that reached 0 starts again from the exact one.
            const __m128d restart = _mm_cmple_pd(p, zero);
            // Where the previous root was 0 the division gave infinity or NaN. The mask discards
            // that lane's result and takes the square root instead, matching the plain walk's r <=
            // 0 test.
            t = _mm_or_pd(_mm_and_pd(restart, _mm_sqrt_pd(d)), _mm_andnot_pd(restart, t));
            alignas(16) double out[2];
            _mm_store_pd(out, t);
            if (k < la) r[sa + k] = out[0];
            if (k < lb) r[sb + k] = out[1];
            prev = t;
        }
    }
}

}  // namespace

// Walks the span with FocalWalk and takes a root per pixel, mostly by refining the previous
// pixel's root. Which pixels get an exact root depends on x1, so cutting a span elsewhere can
// change the last bits of a root.
void ComputeFocalGradientSpan(FillRecord* fill, int32_t x0, int32_t x1, PixelLanes* out) {
    GradientFillData* g = DataOf(fill);
    const auto* ramp = static_cast<const GradientRamp*>(g->ramp);
    if (!ramp) return;
    const Point p = SpanStart(fill, g, x0);
    const TransformMatrix& m = g->inverseDeviceMatrix;
    const int32_t spread = SpreadOf(g);
    // Any type other than 0x13 is treated as having its focal point at the centre. Then f = 0, u
    // stays 0 and the ratio is the plain distance, which is what the radial forms rely on when
    // they hand over.
    FocalWalk w(p.x, p.y, m.a.fixed, m.b.fixed, g->type == 0x13 ? g->focalPoint : 0);
    double r = 0;
    for (int32_t x = x0; x < x1; ++x) {
        const double D = std::max(w.D, 0.0);
        // An exact root in alternate blocks of 16 pixels keeps the Newton steps from drifting.
        if (x == x0 || ((x1 - x) & 16) || r <= 0) {
            r = std::sqrt(D);
        } else {
            // Each line is one Newton step toward sqrt(D) from the neighbour's root. For D = 4.41
            // and r = 2 the first gives 2.1025 and the second about 2.1000015.
            r = (D / r + r) * 0.5;
            r = (D / r + r) * 0.5;
        }
        // The ratio may lie well beyond 1, so it is held to a range int32 can take before
        // conversion; the spread rule then brings it to a ramp entry.
        const int32_t index = ClampToIndexRange(std::nearbyint((r + w.u) * 256.0));
        out[x - x0] = RampColor(ramp, ApplyGradientSpread(index, spread));
        w.u += w.du;
        w.D += w.D1;
        w.D1 += w.D2;
    }
}

namespace {

// The spread rule on four indices at once.
inline __m128i SpreadIndices(__m128i index, int32_t spread) {
    // Must agree with ApplyGradientSpread, because the vector spans use that function for their
    // leftover pixels.
    const __m128i low = _mm_set1_epi32(0xff);
    if (spread == 1) {
        const __m128i high = _mm_set1_epi32(0x100);
        // Bit 8 tells odd periods from even ones, and odd ones run backwards: 300 has it set with
        // low byte 44, giving 255 - 44 = 211. It holds for negatives too, where -1 becomes 0 and
        // -2 becomes 1.
        const __m128i reflected = _mm_cmpeq_epi32(_mm_and_si128(index, high), high);
        return _mm_and_si128(_mm_xor_si128(index, _mm_and_si128(reflected, low)), low);
    }
    // Two's complement makes the mask wrap negatives correctly: 300 becomes 44 and -1 becomes 255.
    // An index of 256 returns to 0.
    if (spread == 2) return _mm_and_si128(index, low);
    // Pad: negatives to 0, then at most 256.
    index = _mm_andnot_si128(_mm_srai_epi32(index, 31), index);
    // The result can be 256 here, unlike in the other two modes, which end at 255.
    const __m128i last = _mm_set1_epi32(256);
    const __m128i past = _mm_cmpgt_epi32(index, last);
    return _mm_or_si128(_mm_and_si128(past, last), _mm_andnot_si128(past, index));
}

// The ramp entries of four indices widened to lanes, two pixels to a register.
inline void StoreRampColors(const GradientRamp* ramp, __m128i index, PixelLanes* out) {
    // SSE2 has no gathered load, so the indices go through memory and the entries are fetched one
    // by one. All four indices must be within the ramp, even those of pixels the caller will
    // discard.
    alignas(16) int32_t at[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(at), index);
    int32_t e[4];
    for (int k = 0; k < 4; ++k) std::memcpy(&e[k], ramp->entries[at[k]], 4);
    // The first index goes into the lowest lane so that pixels are stored in order from left to
    // right.
    const __m128i packed = _mm_set_epi32(e[3], e[2], e[1], e[0]), zero = _mm_setzero_si128();
    // Interleaving with zero widens each byte to a 16-bit lane. Four pixels are always written, 32
    // bytes in all, so a caller with fewer left must pass a temporary.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(packed, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2), _mm_unpackhi_epi8(packed, zero));
}

// Four lanes of a coordinate stepping by step from start.
inline __m128i Steps(int32_t start, int32_t step) {
    return _mm_add_epi32(_mm_set1_epi32(start), _mm_set_epi32(3 * step, 2 * step, step, 0));
}

// Coordinate of pixel i of a span, wrapping in 32 bits as the plain walk's sums do.
inline int32_t StepsOn(int32_t start, int32_t step, int32_t i) { return int32_t(uint32_t(start) + uint32_t(step) * uint32_t(i)); }

}  // namespace

void ComputeLinearGradientSpanVector(FillRecord* fill, int32_t x0, int32_t x1, PixelLanes* out) {
    GradientFillData* g = DataOf(fill);
    const auto* ramp = static_cast<const GradientRamp*>(g->ramp);
    if (!ramp) return;
    const Point p = SpanStart(fill, g, x0);
    const int32_t spread = SpreadOf(g);
    const int32_t step = g->inverseDeviceMatrix.a.fixed >> 8;
    const int32_t n = x1 - x0;
    __m128i gx = Steps(p.x, step);
    // The factor of four is applied unsigned so that a steep matrix wraps instead of overflowing a
    // signed int.
    const __m128i step4 = _mm_set1_epi32(int32_t(uint32_t(step) * 4)), middle = _mm_set1_epi32(128);
    int32_t i = 0;
    for (; i + 4 <= n; i += 4, gx = _mm_add_epi32(gx, step4))
        StoreRampColors(ramp, SpreadIndices(_mm_add_epi32(_mm_srai_epi32(gx, 15), middle), spread), out + i);
    // The last one to three pixels are computed from the span's start, which equals the running
    // sum because both wrap modulo 2^32.
    for (; i < n; ++i) out[i] = RampColor(ramp, ApplyGradientSpread((StepsOn(p.x, step, i) >> 15) + 128, spread));
}

void ComputeRadialGradientSpanVector(FillRecord* fill, int32_t x0, int32_t x1, PixelLanes* out) {
    GradientFillData* g = DataOf(fill);
    if (SpreadOf(g) == 1 || SpreadOf(g) == 2) {
        ComputeFocalGradientSpanVector(fill, x0, x1, out);
        return;
    }
    const auto* ramp = static_cast<const GradientRamp*>(g->ramp);
    if (!ramp) return;
    const uint16_t* squares = fill->renderer->displayTables->squares;
    const Point p = SpanStart(fill, g, x0);
    const int32_t sx = g->inverseDeviceMatrix.a.fixed >> 8, sy = g->inverseDeviceMatrix.b.fixed >> 8;
    int32_t index = std::min(VectorLength(p) >> 14, 256);
    int32_t change = 0;
    // The walk of the plain form, pixel by pixel: it depends on where the last pixel ended.
    auto walk = [&](int32_t d2, bool first) {
        const int32_t previous = index;
        if (!first) index = std::clamp(index + change, 0, 256);
        while (index > 0 && d2 < squares[index]) --index;
        while (index <= 255 && d2 > squares[index + 1]) ++index;
        if (!first) change = index - previous;
        return index;
    };
    const int32_t n = x1 - x0;
    __m128i gx = Steps(p.x, sx), gy = Steps(p.y, sy);
    const __m128i stepX = _mm_set1_epi32(int32_t(uint32_t(sx) * 4)), stepY = _mm_set1_epi32(int32_t(uint32_t(sy) * 4));
    // Units of 64 past 257 square beyond every table entry, so they are held there and the
    // squared distances of four pixels come from one multiply-add in 16-bit lanes.
    const __m128i most = _mm_set1_epi16(257), least = _mm_set1_epi16(-257);
    int32_t i = 0;
    for (; i + 4 <= n; i += 4, gx = _mm_add_epi32(gx, stepX), gy = _mm_add_epi32(gy, stepY)) {
        // The low four lanes hold x and the high four hold y. Packing saturates to 16 bits, so
        // distant pixels stay far away instead of wrapping back toward the centre.
        __m128i units = _mm_packs_epi32(_mm_srai_epi32(gx, 14), _mm_srai_epi32(gy, 14));
        units = _mm_max_epi16(_mm_min_epi16(units, most), least);
        // Pairing each x with its y lets the multiply-add return x * x + y * y. With both held to
        // 257 the sum is at most 132098.
        const __m128i pairs = _mm_unpacklo_epi16(units, _mm_srli_si128(units, 8));
        alignas(16) int32_t d2[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(d2), _mm_madd_epi16(pairs, pairs));
        alignas(16) int32_t at[4];
        // The walk stays sequential because ties depend on direction: a distance equal to a table
        // entry stops one index lower when approached from below than from above. Taking pixels
        // out of order could change colours.
        for (int k = 0; k < 4; ++k) at[k] = walk(d2[k], i + k == 0);
        StoreRampColors(ramp, _mm_load_si128(reinterpret_cast<const __m128i*>(at)), out + i);
    }
    for (; i < n; ++i) {
        const int64_t ux = StepsOn(p.x, sx, i) >> 14, uy = StepsOn(p.y, sy, i) >> 14;
        // 2^20 lies above any 16-bit table entry, so the cap changes no comparison while making
        // the value fit the walk's 32-bit argument.
        const int64_t d2 = std::min<int64_t>(ux * ux + uy * uy, 1 << 20);
        out[i] = RampColor(ramp, walk(int32_t(d2), i == 0));
    }
}

void ComputeFocalGradientSpanVector(FillRecord* fill, int32_t x0, int32_t x1, PixelLanes* out) {
    if (x1 - x0 > kFocalVectorSpan) {
        // Longer than the root buffers: the exact roots fall where they fall from the span's end,
        // so the span is walked whole by the plain form (the painters never ask for one).
        ComputeFocalGradientSpan(fill, x0, x1, out);
        return;
    }
    GradientFillData* g = DataOf(fill);
    const auto* ramp = static_cast<const GradientRamp*>(g->ramp);
    // An empty span must leave here, because FocalRootsVector reads and stores pixel 0
    // unconditionally.
    if (!ramp || x1 <= x0) return;
    const Point p = SpanStart(fill, g, x0);
    const TransformMatrix& m = g->inverseDeviceMatrix;
    const int32_t spread = SpreadOf(g);
    FocalWalk w(p.x, p.y, m.a.fixed, m.b.fixed, g->type == 0x13 ? g->focalPoint : 0);
    const int32_t n = x1 - x0;
    alignas(16) double roots[kFocalVectorSpan + 4], offsets[kFocalVectorSpan + 4];
    FocalRootsVector(w, n, roots, offsets);
    // The last group reads whole fours, so up to three slots past n are used. Zeroing them gives
    // index 0, which is valid for the ramp lookup, and those colours are not copied out.
    for (int32_t k = n; k < n + 4; ++k) roots[k] = offsets[k] = 0;
    const __m128d scale = _mm_set1_pd(256.0), lowest = _mm_set1_pd(-1073741824.0), highest = _mm_set1_pd(1073741824.0);
    auto indices = [&](int32_t i) {
        // Held to the range before rounding: the bounds are whole, so it is the same as after.
        __m128d v = _mm_mul_pd(_mm_add_pd(_mm_load_pd(roots + i), _mm_load_pd(offsets + i)), scale);
        // The conversion leaves two integers in the low half of the register, which is why two
        // results are joined below to make four.
        return _mm_cvtpd_epi32(_mm_min_pd(_mm_max_pd(v, lowest), highest));
    };
    for (int32_t i = 0; i < n; i += 4) {
        const __m128i index = _mm_unpacklo_epi64(indices(i), indices(i + 2));
        if (i + 4 <= n) {
            StoreRampColors(ramp, SpreadIndices(index, spread), out + i);
        } else {
            PixelLanes rest[4];
            StoreRampColors(ramp, SpreadIndices(index, spread), rest);
            // out has room for n pixels only, so the unused part of the group stays in the
            // temporary.
            std::copy(rest, rest + (n - i), out + i);
        }
    }
}

// Types 0x12 and 0x13 are radial and focal; anything else is drawn as linear.
void ComputeGradientSpan(FillRecord* fill, int32_t x0, int32_t x1, PixelLanes* out) {
    const bool vector = fill->renderer->useVectorPaths;
    switch (DataOf(fill)->type) {
        case 0x12:
            (vector ? ComputeRadialGradientSpanVector : ComputeRadialGradientSpan)(fill, x0, x1, out);
            break;
        case 0x13:
            (vector ? ComputeFocalGradientSpanVector : ComputeFocalGradientSpan)(fill, x0, x1, out);
            break;
        default: (vector ? ComputeLinearGradientSpanVector : ComputeLinearGradientSpan)(fill, x0, x1, out); break;
    }
}

// Computes one pixel from scratch, with no stepping and an exact root. When there is no payload or
// ramp, *out is left untouched, and SampleGradientFillRun relies on that.
void SampleGradientFillPlain(FillRecord* fill, int32_t x, PixelLanes* out) {
    GradientFillData* g = DataOf(fill);
    const auto* ramp = g ? static_cast<const GradientRamp*>(g->ramp) : nullptr;
    if (!ramp) return;
    Point p;
    TransformPointFixedSimd(g->inverseDeviceMatrix, Point{x * 256, fill->renderer->pixelRow * 256}, &p);
    int32_t index;
    // No switch to the focal form is needed here: the length is not limited to 256, so the spread
    // rule can reflect or repeat it directly.
    if (g->type == 0x12) index = VectorLength(p) >> 14;
    else if (g->type == 0x13) index = FocalIndex(p.x, p.y, g->focalPoint);
    else index = (p.x >> 15) + 128;
    *out = RampColor(ramp, ApplyGradientSpread(index, SpreadOf(g)));
}

void SampleGradientFillVector(FillRecord* fill, int32_t x, PixelLanes* out) {
    GradientFillData* g = DataOf(fill);
    const auto* ramp = g ? static_cast<const GradientRamp*>(g->ramp) : nullptr;
    if (!ramp) return;
    const __m128i p = TransformPointFixedVector(g->inverseDeviceMatrix, x * 256, fill->renderer->pixelRow * 256);
    __m128i index;
    if (g->type == 0x12) {
        const Point q{_mm_cvtsi128_si32(p), _mm_cvtsi128_si32(_mm_srli_si128(p, 4))};
        index = _mm_cvtsi32_si128(VectorLength(q) >> 14);
    } else if (g->type == 0x13) {
        // The ratio along the ray from the focal point through the point, x and y side by side.
        const double f = std::clamp<int32_t>(g->focalPoint, -250, 250) / 256.0;
        // Only the low lane, x, is shifted by the focal point; _mm_set_sd leaves zero in the upper
        // one, so y is unchanged.
        const __m128d xy = _mm_sub_pd(_mm_div_pd(_mm_cvtepi32_pd(p), _mm_set1_pd(4194304.0)), _mm_set_sd(f));
        const __m128d squares = _mm_mul_pd(xy, xy);
        const __m128d k = _mm_set_sd(1.0 / (1.0 - f * f));
        const __m128d a = _mm_mul_sd(_mm_mul_sd(xy, k), _mm_set_sd(f));
        const __m128d distance = _mm_mul_sd(k, _mm_add_sd(squares, _mm_unpackhi_pd(squares, squares)));
        // From here only the low lane matters. The term order follows FocalIndex, with a in the
        // place of A.
        const __m128d root = _mm_sqrt_sd(a, _mm_add_sd(_mm_mul_sd(a, a), distance));
        __m128d ratio = _mm_mul_sd(_mm_set_sd(256.0), _mm_add_sd(a, root));
        ratio = _mm_min_sd(_mm_max_sd(ratio, _mm_set_sd(-1073741824.0)), _mm_set_sd(1073741824.0));
        index = _mm_cvtpd_epi32(ratio);
    } else {
        // The y lane is carried through the same arithmetic but is not read; only the lowest lane
        // selects the entry.
        index = _mm_add_epi32(_mm_srai_epi32(p, 15), _mm_set1_epi32(128));
    }
    int32_t entry;
    std::memcpy(&entry, ramp->entries[_mm_cvtsi128_si32(SpreadIndices(index, SpreadOf(g)))], 4);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(_mm_cvtsi32_si128(entry), _mm_setzero_si128()));
}

void SampleGradientFill(FillRecord* fill, int32_t x, PixelLanes* out) {
    if (fill->renderer->useVectorPaths) SampleGradientFillVector(fill, x, out);
    else SampleGradientFillPlain(fill, x, out);
}

// Gives a run the same coordinates the one-pixel sampler would, four pixels at a time. It differs
// from the span functions, which step with a shortened increment.
void SampleGradientFillRun(FillRecord* fill, int32_t x0, int32_t x1, PixelLanes* out) {
    GradientFillData* g = DataOf(fill);
    const auto* ramp = g ? static_cast<const GradientRamp*>(g->ramp) : nullptr;
    if (!ramp || !fill->renderer->useVectorPaths) {
        // A fill without a ramp keeps its colour, as the one-pixel sampler leaves it.
        for (int32_t x = x0; x < x1; ++x) {
            PixelLanes c = fill->color;
            SampleGradientFill(fill, x, &c);
            out[x - x0] = c;
        }
        return;
    }
    const TransformMatrix& m = g->inverseDeviceMatrix;
    const int32_t n = x1 - x0, spread = SpreadOf(g);
    // The one-pixel transform's sums before their shift, kept whole: pixel i adds i times the x
    // term, so the run gets exactly each pixel's own rounding.
    const int64_t row = int64_t(fill->renderer->pixelRow) * 256, column = int64_t(x0) * 256;
    // 0x8000 is half of the 16 bits shifted away later, so the shift rounds to nearest. It is
    // added once, since stepping preserves it.
    const uint64_t sumX = uint64_t(m.a.fixed * column + m.c.fixed * row + 0x8000);
    const uint64_t sumY = uint64_t(m.b.fixed * column + m.d.fixed * row + 0x8000);
    // The step keeps its low bits, unlike the a >> 8 of the spans. For a = 511 the span step is 1,
    // while here each pixel adds 511 * 256 = 130816, or about 1.996 after the shift.
    const uint64_t stepX = uint64_t(int64_t(m.a.fixed) * 256), stepY = uint64_t(int64_t(m.b.fixed) * 256);
    __m128i x01 = _mm_set_epi64x(int64_t(sumX + stepX), int64_t(sumX)), x23 = _mm_set_epi64x(int64_t(sumX + 3 * stepX), int64_t(sumX + 2 * stepX));
    __m128i y01 = _mm_set_epi64x(int64_t(sumY + stepY), int64_t(sumY)), y23 = _mm_set_epi64x(int64_t(sumY + 3 * stepY), int64_t(sumY + 2 * stepY));
    const __m128i fourX = _mm_set1_epi64x(int64_t(4 * stepX)), fourY = _mm_set1_epi64x(int64_t(4 * stepY));
    // Bits 16..47 of four sums, plus the translation.
    auto coordinates = [](__m128i low, __m128i high, int32_t t) {
        // A logical shift is enough although the sums are signed: the shuffle keeps just the low
        // 32 bits of each, so the zeros shifted in at the top are dropped.
        const __m128i a = _mm_shuffle_epi32(_mm_srli_epi64(low, 16), _MM_SHUFFLE(3, 1, 2, 0));
        const __m128i b = _mm_shuffle_epi32(_mm_srli_epi64(high, 16), _MM_SHUFFLE(3, 1, 2, 0));
        return _mm_add_epi32(_mm_unpacklo_epi64(a, b), _mm_set1_epi32(t));
    };
    const double f = std::clamp<int32_t>(g->focalPoint, -250, 250) / 256.0;
    const __m128d focal = _mm_set1_pd(f), k = _mm_set1_pd(1.0 / (1.0 - f * f)), unit = _mm_set1_pd(4194304.0);
    const __m128d scale = _mm_set1_pd(256.0), lowest = _mm_set1_pd(-1073741824.0), highest = _mm_set1_pd(1073741824.0);
    // The one-pixel sampler's focal arithmetic, two pixels side by side.
    auto focalIndices = [&](__m128i px, __m128i py) {
        const __m128d X = _mm_sub_pd(_mm_div_pd(_mm_cvtepi32_pd(px), unit), focal);
        const __m128d Y = _mm_div_pd(_mm_cvtepi32_pd(py), unit);
        const __m128d a = _mm_mul_pd(_mm_mul_pd(X, k), focal);
        const __m128d distance = _mm_mul_pd(k, _mm_add_pd(_mm_mul_pd(X, X), _mm_mul_pd(Y, Y)));
        const __m128d root = _mm_sqrt_pd(_mm_add_pd(_mm_mul_pd(a, a), distance));
        const __m128d ratio = _mm_mul_pd(scale, _mm_add_pd(a, root));
        return _mm_cvtpd_epi32(_mm_min_pd(_mm_max_pd(ratio, lowest), highest));
    };
    // Blocks of pixels: their coordinates, then their indices, then their colours.
    constexpr int32_t kBlock = 64;
    for (int32_t b0 = 0; b0 < n; b0 += kBlock) {
        // Blocks are 64 pixels, a multiple of four, so only the last block can end in a partial
        // group. The sums advance by whole groups and would fall out of step otherwise.
        const int32_t count = std::min(kBlock, n - b0);
        alignas(16) int32_t xs[kBlock], ys[kBlock], at[kBlock];
        for (int32_t i = 0; i < count; i += 4) {
            _mm_store_si128(reinterpret_cast<__m128i*>(xs + i), coordinates(x01, x23, m.tx));
            _mm_store_si128(reinterpret_cast<__m128i*>(ys + i), coordinates(y01, y23, m.ty));
            x01 = _mm_add_epi64(x01, fourX), x23 = _mm_add_epi64(x23, fourX);
            y01 = _mm_add_epi64(y01, fourY), y23 = _mm_add_epi64(y23, fourY);
        }
        // The count is rounded up to whole groups, whose coordinates were all stored above, so the
        // entries read for a partial group are initialised.
        if (g->type == 0x12) VectorLengths(xs, ys, (count + 3) & ~3, at);
        for (int32_t i = 0; i < count; i += 4) {
            const __m128i px = _mm_load_si128(reinterpret_cast<const __m128i*>(xs + i));
            __m128i index;
            if (g->type == 0x12) {
                index = _mm_srai_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(at + i)), 14);
            } else if (g->type == 0x13) {
                const __m128i py = _mm_load_si128(reinterpret_cast<const __m128i*>(ys + i));
                // The shift by 8 bytes brings pixels 2 and 3 into the low half, where the integer
                // to double conversion takes its input.
                index = _mm_unpacklo_epi64(focalIndices(px, py), focalIndices(_mm_srli_si128(px, 8), _mm_srli_si128(py, 8)));
            } else {
                index = _mm_add_epi32(_mm_srai_epi32(px, 15), _mm_set1_epi32(128));
            }
            PixelLanes* to = out + b0 + i;
            if (i + 4 <= count) {
                StoreRampColors(ramp, SpreadIndices(index, spread), to);
            } else {
                PixelLanes rest[4];
                StoreRampColors(ramp, SpreadIndices(index, spread), rest);
                std::copy(rest, rest + (count - i), to);
            }
        }
    }
}

// Sends colours straight to the row writer, with no compositing buffer from the caller. Long spans
// are cut to fit the stack buffer, and each piece starts its walk afresh from its own first pixel.
void GradientDirectPainter(FillRecord* fill, int32_t x0, int32_t x1) {
    ScanlineRenderer* r = fill->renderer;
    PixelLanes buffer[kCompositeChunk];
    for (int32_t c0 = x0; c0 < x1; c0 += kCompositeChunk) {
        const int32_t c1 = std::min(x1, c0 + kCompositeChunk);
        ComputeGradientSpan(fill, c0, c1, buffer);
        r->rowWriter(r, c0, c1, buffer);
    }
}

void PlainGradientPainter(FillRecord* fill, int32_t x0, int32_t x1, PixelLanes* buffer) {
    ComputeGradientSpan(fill, x0, x1, buffer);
}

// The span must not exceed kCompositeChunk pixels, the size of the local buffer; the caller has to
// cut longer ones.
void BlendingGradientPainter(FillRecord* fill, int32_t x0, int32_t x1, PixelLanes* buffer) {
    PixelLanes local[kCompositeChunk];
    ComputeGradientSpan(fill, x0, x1, local);
    BlendFillRun(fill, local, buffer, x1 - x0);
}

// The same choice by type as ComputeGradientSpan, without testing useVectorPaths again:
// PrepareGradientFill installs it only when that flag is set.
void PaintGradientSpanMmx(FillRecord* fill, int32_t x0, int32_t x1, PixelLanes* buffer) {
    switch (DataOf(fill)->type) {
        case 0x12: ComputeRadialGradientSpanVector(fill, x0, x1, buffer); break;
        case 0x13: ComputeFocalGradientSpanVector(fill, x0, x1, buffer); break;
        default: ComputeLinearGradientSpanVector(fill, x0, x1, buffer); break;
    }
}

void BlendGradientSpanMmx(FillRecord* fill, int32_t x0, int32_t x1, PixelLanes* buffer) {
    PixelLanes local[kCompositeChunk];
    PaintGradientSpanMmx(fill, x0, x1, local);
    // Transparency 0, which reaches this painter when the fill has layers, and 1 both use the
    // vector blend. Values from 2 up go through BlendFillRun, which also receives the fill itself.
    if (fill->transparent < 2) BlendOverRunVector(local, buffer, x1 - x0);
    else BlendFillRun(fill, local, buffer, x1 - x0);
}

}  // namespace tvx
