#include "render/GradientFill.h"

#include <algorithm>
#include <cmath>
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

int32_t SpreadOf(const GradientFillData* g) { return (g->spreadAndInterpolation >> 2) & 3; }

PixelLanes RampColor(const GradientRamp* ramp, int32_t index) {
    const uint8_t* e = ramp->entries[index];
    return MakePixelLanes(e[0], e[1], e[2], e[3]);
}

GradientRecord RecordOf(const GradientFillData& g) {
    GradientRecord r;
    r.stopCount = std::min<uint8_t>(g.stopCount, GradientRecord::kMaxStops);
    for (int i = 0; i < r.stopCount; ++i) {
        r.ratios[i] = g.ratios[i];
        for (int k = 0; k < 4; ++k) r.colors[i][k] = uint8_t(g.colors[i] >> (8 * k));
    }
    return r;
}

// A double held to a range an int32 can take before it is converted.
int32_t ClampToIndexRange(double v) { return int32_t(std::clamp(v, -1073741824.0, 1073741824.0)); }

// The first pixel of a span in gradient-square units x 256.
Point SpanStart(const FillRecord* fill, const GradientFillData* g, int32_t x0) {
    const Point p{x0 * 256, fill->renderer->pixelRow * 256};
    Point out;
    TransformPointFixedSimd(g->inverseDeviceMatrix, p, &out);
    return out;
}

// Forward differences of the distance along the ray from the focal point through the pixel,
// in the unit square; f is the focal point on the x axis.
struct FocalWalk {
    double u, du, D, D1, D2;

    FocalWalk(double gx, double gy, double a, double b, int32_t focal) {
        const double f = std::clamp<int32_t>(focal, -250, 250) / 256.0;
        const double k = 1.0 / (1.0 - f * f);
        const double X = gx / 4194304.0 - f, Y = gy / 4194304.0;
        const double dx = a / 1073741824.0, dy = b / 1073741824.0;
        u = X * k * f;
        du = k * f * dx;
        D = u * u + (X * X + Y * Y) * k;
        D1 = du * du + 2 * du * u + (dx * dx + dy * dy) * k + 2 * (dy * Y + X * dx) * k;
        D2 = 2 * (dx * dx + dy * dy) * k + 2 * du * du;
    }
};

int32_t FocalIndex(double px, double py, int32_t focal) {
    const double f = std::clamp<int32_t>(focal, -250, 250) / 256.0;
    const double X = px / 4194304.0 - f, Y = py / 4194304.0;
    const double k = 1.0 / (1.0 - f * f);
    const double A = X * k * f;
    return ClampToIndexRange(std::nearbyint(256.0 * (A + std::sqrt(A * A + k * (X * X + Y * Y)))));
}

}  // namespace

bool PrepareGradientFill(FillRecord* fill) {
    GradientFillData* g = DataOf(fill);
    if (!g) return false;
    if (!g->ramp) {
        const GradientRecord record = RecordOf(*g);
        const uint8_t mode = g->spreadAndInterpolation;
        CorePlayer* player = fill->renderer->player;
        if (player && player->gradientRamps) {
            g->ramp = player->gradientRamps->Get(record, mode);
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
    fill->compositingPainter =
        !fill->transparent && !fill->layers ? PlainGradientPainter : BlendingGradientPainter;
    return true;
}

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

void ComputeLinearGradientSpan(FillRecord* fill, int32_t x0, int32_t x1, PixelLanes* out) {
    GradientFillData* g = DataOf(fill);
    const auto* ramp = static_cast<const GradientRamp*>(g->ramp);
    if (!ramp) return;
    const Point p = SpanStart(fill, g, x0);
    const int32_t spread = SpreadOf(g);
    const int32_t step = g->inverseDeviceMatrix.a.fixed >> 8;
    int32_t gx = p.x;
    for (int32_t x = x0; x < x1; ++x, gx += step) out[x - x0] = RampColor(ramp, ApplyGradientSpread((gx >> 15) + 128, spread));
}

void ComputeRadialGradientSpan(FillRecord* fill, int32_t x0, int32_t x1, PixelLanes* out) {
    GradientFillData* g = DataOf(fill);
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
    int32_t index = std::min(VectorLength(p) >> 14, 256);
    int32_t change = 0;
    for (int32_t x = x0; x < x1; ++x, gx += sx, gy += sy) {
        const int64_t ux = gx >> 14, uy = gy >> 14;
        const int64_t d2 = ux * ux + uy * uy;
        const int32_t previous = index;
        if (x != x0) index = std::clamp(index + change, 0, 256);
        // The integer square root walks from where the last pixel's change points.
        while (index > 0 && d2 < squares[index]) --index;
        while (index <= 255 && d2 > squares[index + 1]) ++index;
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
    alignas(16) double D[kFocalVectorSpan + 1];
    for (int32_t i = 0; i < n; ++i) {
        D[i] = std::max(w.D, 0.0);
        u[i] = w.u;
        w.u += w.du;
        w.D += w.D1;
        w.D1 += w.D2;
    }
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
    if (pending >= 0) r[pending] = std::sqrt(D[pending]);
    // Newton blocks: [start, end) after an exact pixel.
    int32_t starts[kFocalVectorSpan / 16 + 2], ends[kFocalVectorSpan / 16 + 2], blocks = 0;
    for (int32_t i = 1; i < n; ++i) {
        if (exact(i)) continue;
        if (i == 1 || exact(i - 1)) starts[blocks] = i, ends[blocks++] = i;
        ++ends[blocks - 1];
    }
    const __m128d half = _mm_set1_pd(0.5), zero = _mm_setzero_pd();
    for (int32_t b = 0; b < blocks; b += 2) {
        const int32_t sa = starts[b], la = ends[b] - sa;
        const int32_t sb = b + 1 < blocks ? starts[b + 1] : 0, lb = b + 1 < blocks ? ends[b + 1] - sb : 0;
        __m128d prev = _mm_set_pd(lb ? r[sb - 1] : 1.0, r[sa - 1]);
        for (int32_t k = 0; k < std::max(la, lb); ++k) {
            // A lane past its block runs on harmless values and stores nothing.
            const __m128d d = _mm_set_pd(k < lb ? D[sb + k] : 1.0, k < la ? D[sa + k] : 1.0);
            const __m128d p = k < la && k < lb ? prev : _mm_set_pd(k < lb ? _mm_cvtsd_f64(_mm_unpackhi_pd(prev, prev)) : 1.0,
                                                                   k < la ? _mm_cvtsd_f64(prev) : 1.0);
            __m128d t = _mm_mul_pd(_mm_add_pd(_mm_div_pd(d, p), p), half);
            t = _mm_mul_pd(_mm_add_pd(_mm_div_pd(d, t), t), half);
            // A root that reached 0 starts again from the exact one.
            const __m128d restart = _mm_cmple_pd(p, zero);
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

void ComputeFocalGradientSpan(FillRecord* fill, int32_t x0, int32_t x1, PixelLanes* out) {
    GradientFillData* g = DataOf(fill);
    const auto* ramp = static_cast<const GradientRamp*>(g->ramp);
    if (!ramp) return;
    const Point p = SpanStart(fill, g, x0);
    const TransformMatrix& m = g->inverseDeviceMatrix;
    const int32_t spread = SpreadOf(g);
    FocalWalk w(p.x, p.y, m.a.fixed, m.b.fixed, g->type == 0x13 ? g->focalPoint : 0);
    if (fill->renderer->useVectorPaths && x1 - x0 <= kFocalVectorSpan && x1 > x0) {
        double roots[kFocalVectorSpan], offsets[kFocalVectorSpan];
        FocalRootsVector(w, x1 - x0, roots, offsets);
        for (int32_t i = 0; i < x1 - x0; ++i) {
            const int32_t index = ClampToIndexRange(std::nearbyint((roots[i] + offsets[i]) * 256.0));
            out[i] = RampColor(ramp, ApplyGradientSpread(index, spread));
        }
        return;
    }
    double r = 0;
    for (int32_t x = x0; x < x1; ++x) {
        const double D = std::max(w.D, 0.0);
        // An exact root in alternate blocks of 16 pixels keeps the Newton steps from drifting.
        if (x == x0 || ((x1 - x) & 16) || r <= 0) {
            r = std::sqrt(D);
        } else {
            r = (D / r + r) * 0.5;
            r = (D / r + r) * 0.5;
        }
        const int32_t index = ClampToIndexRange(std::nearbyint((r + w.u) * 256.0));
        out[x - x0] = RampColor(ramp, ApplyGradientSpread(index, spread));
        w.u += w.du;
        w.D += w.D1;
        w.D1 += w.D2;
    }
}

void ComputeGradientSpan(FillRecord* fill, int32_t x0, int32_t x1, PixelLanes* out) {
    switch (DataOf(fill)->type) {
        case 0x12: ComputeRadialGradientSpan(fill, x0, x1, out); break;
        case 0x13: ComputeFocalGradientSpan(fill, x0, x1, out); break;
        default: ComputeLinearGradientSpan(fill, x0, x1, out); break;
    }
}

void SampleGradientFill(FillRecord* fill, int32_t x, PixelLanes* out) {
    GradientFillData* g = DataOf(fill);
    const auto* ramp = g ? static_cast<const GradientRamp*>(g->ramp) : nullptr;
    if (!ramp) return;
    Point p;
    TransformPointFixedSimd(g->inverseDeviceMatrix, Point{x * 256, fill->renderer->pixelRow * 256}, &p);
    int32_t index;
    if (g->type == 0x12) index = VectorLength(p) >> 14;
    else if (g->type == 0x13) index = FocalIndex(p.x, p.y, g->focalPoint);
    else index = (p.x >> 15) + 128;
    *out = RampColor(ramp, ApplyGradientSpread(index, SpreadOf(g)));
}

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

void BlendingGradientPainter(FillRecord* fill, int32_t x0, int32_t x1, PixelLanes* buffer) {
    PixelLanes local[kCompositeChunk];
    ComputeGradientSpan(fill, x0, x1, local);
    BlendFillRun(fill, local, buffer, x1 - x0);
}

}  // namespace tvx
