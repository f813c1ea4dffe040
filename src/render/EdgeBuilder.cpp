/*
 * Cuts line and curve segments into edge records that the rasterizer can take, and can widen the
 * bounds of fills on the way. FlattenQuadCurve turns a segment downwards and splits curves until
 * they are monotonic in y and small; SplitPair sends the halves back through it, with depth
 * limiting the nesting. Finished pieces go to WidenFillBounds when flags ask for it, then to Emit,
 * which fits them into 16-bit coordinates and puts them at the head of the caller's list. Fills,
 * edge rule and width must be set on the builder before segments are fed in, because Emit copies
 * them into the edges.
 */
#include "render/EdgeBuilder.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

#include "core/FixedMath.h"
#include "core/MemoryHeap.h"
#include "render/FillRecord.h"
#include "render/RasterEdge.h"

namespace tvx {

namespace {

// Clamped coordinates stay 64 units inside the 14-bit range that Emit tests (-16384..16383), and
// the print limits stay 128 inside the 16-bit range.
constexpr int32_t kRangeLo = -16320, kRangeHi = 16319;
constexpr int32_t kPrintLo = -32640, kPrintHi = 32639;

// a + (b - a) t for a 16.16 t, rounded; 64-bit so that far coordinates do not wrap.
int32_t Mix(int32_t a, int32_t b, int32_t t) {
    // For example a = 10, b = 13, t = 0x8000 gives 11.5, rounded up to 12.
    return int32_t(a + ((int64_t(b - int64_t(a)) * t + 0x8000) >> 16));
}

}  // namespace

// Both parts share the point (mx, my), so no gap opens between them. The outputs must not be the
// input itself, because s is still read after *first is written. Halving a line from 0 to 100 with
// control 50 gives controls 25 and 75, so each half keeps its midpoint as control.
void SplitCurveAt(const CurveSegment& s, int32_t t, CurveSegment* first, CurveSegment* second) {
    const int32_t ax = Mix(s.x0, s.cx, t), ay = Mix(s.y0, s.cy, t);
    const int32_t bx = Mix(s.cx, s.x1, t), by = Mix(s.cy, s.y1, t);
    const int32_t mx = Mix(ax, bx, t), my = Mix(ay, by, t);
    *first = CurveSegment{s.x0, s.y0, ax, ay, mx, my, s.isLine};
    *second = CurveSegment{mx, my, bx, by, s.x1, s.y1, s.isLine};
}

void SplitCurveHalf(const CurveSegment& s, CurveSegment* first, CurveSegment* second) {
    SplitCurveAt(s, 0x8000, first, second);
}

void CurveControlBounds(const CurveSegment& s, Rect* out) {
    out->xmin = std::min({s.x0, s.cx, s.x1});
    out->xmax = std::max({s.x0, s.cx, s.x1});
    out->ymin = std::min({s.y0, s.cy, s.y1});
    out->ymax = std::max({s.y0, s.cy, s.y1});
}

void CurveBounds(const CurveSegment& s, Rect* out) {
    out->xmin = std::min(s.x0, s.x1);
    out->xmax = std::max(s.x0, s.x1);
    out->ymin = std::min(s.y0, s.y1);
    out->ymax = std::max(s.y0, s.y1);
    if (s.isLine) return;
    // The extremum of each coordinate, where the derivative is 0 inside the curve.
    auto extremum = [](int32_t p0, int32_t p1, int32_t p2, int32_t* lo, int32_t* hi) {
        const double d = double(p0) - 2.0 * p1 + p2;
        if (d == 0) return;
        // Points 0, 100, 0 give d = -200, t = 0.5 and an extremum of 50, where the control point
        // alone would suggest 100. If d is 0 the coordinate runs evenly and its ends already bound
        // it.
        const double t = (double(p0) - p1) / d;
        if (t <= 0 || t >= 1) return;
        const double v = (1 - t) * (1 - t) * p0 + 2 * t * (1 - t) * p1 + t * t * p2;
        *lo = std::min(*lo, int32_t(std::floor(v)));
        *hi = std::max(*hi, int32_t(std::ceil(v)));
    };
    extremum(s.x0, s.cx, s.x1, &out->xmin, &out->xmax);
    extremum(s.y0, s.cy, s.y1, &out->ymin, &out->ymax);
}

RasterEdge* NewRasterEdge() {
    void* block = AllocateMemory(sizeof(RasterEdge));
    return block ? new (block) RasterEdge() : nullptr;
}

void FreeEdgeList(RasterEdge** head) {
    for (RasterEdge* e = *head; e;) {
        // The link must be read before the edge that holds it is freed.
        RasterEdge* next = e->next;
        FreeMemory(e);
        e = next;
    }
    *head = nullptr;
}

void EdgeBuilder::SplitPair(const CurveSegment& first, const CurveSegment& second) {
    if (depth + 1 > kMaxDepth) return;  // too deep: the piece is dropped
    // Raised for both halves and lowered again, depth counts nesting rather than pieces, so one
    // builder can take any number of segments.
    ++depth;
    FlattenQuadCurve(first);
    FlattenQuadCurve(second);
    --depth;
}

void EdgeBuilder::FlattenQuadCurve(const CurveSegment& input) {
    CurveSegment s = input;
    int32_t shift = 14;
    int8_t direction = 1;
    if (printMode) {
        // Print mode neither turns nor splits the segment, and it allows the full 16-bit range.
        shift = 15;
    } else {
        if (s.y0 > s.y1) {
            std::swap(s.x0, s.x1);
            std::swap(s.y0, s.y1);
            // The edge runs downwards from here on; direction alone remembers that it was drawn
            // upwards.
            direction = -1;
        }
        if (s.isLine) {
            if (s.y0 == s.y1) return;
        } else {
            CurveSegment first, second;
            bool splitAtExtremum = false;
            if (s.cy < s.y0) {
                // An overshoot of one or two units is flattened onto the end point instead of
                // costing a split.
                if (s.y0 - s.cy < 3) s.cy = s.y0;
                else splitAtExtremum = true;
            } else if (s.cy > s.y1) {
                if (s.cy - s.y1 < 3) s.cy = s.y1;
                else splitAtExtremum = true;
            }
            if (splitAtExtremum) {
                // The cut falls where y turns. For y values 0, 100, 0 it is at one half, giving 0
                // to 50 and 50 to 0. The untouched input is split, not the turned s, so each part
                // finds its own direction: here 1 and -1.
                const int32_t t = FixedDiv(input.y0 - input.cy, input.y0 - 2 * input.cy + input.y1);
                SplitCurveAt(input, t, &first, &second);
                SplitPair(first, second);
                return;
            }
            // Only curves are cut to size. One with y values 0, 500, 1000 is halved to 500 and
            // then to 250 units of height.
            if (s.y1 - s.y0 > 256 || (version >= 8 && std::abs(s.x1 - s.x0) > 256)) {
                SplitCurveHalf(input, &first, &second);
                SplitPair(first, second);
                return;
            }
            if (s.y0 == s.y1) return;
        }
    }
    if (flags) {
        // Bounds are widened before Emit fits the piece into its range, so they cover the real
        // outline, not the clamped one.
        WidenFillBounds(s);
        if (flags & kBoundsOnly) return;
    }
    Emit(s, shift, direction);
}

void EdgeBuilder::WidenFillBounds(const CurveSegment& piece) {
    CurveSegment mapped = piece;
    // Mapping the three points maps the whole curve, as the transform is affine. Only the bounds
    // use the result; the edges keep the unmapped coordinates.
    if (hasMatrix) {
        Point p;
        matrix.TransformPoint(Point{piece.x0, piece.y0}, &p);
        mapped.x0 = p.x, mapped.y0 = p.y;
        matrix.TransformPoint(Point{piece.cx, piece.cy}, &p);
        mapped.cx = p.x, mapped.cy = p.y;
        matrix.TransformPoint(Point{piece.x1, piece.y1}, &p);
        mapped.x1 = p.x, mapped.y1 = p.y;
    }
    Rect b;
    CurveBounds(mapped, &b);
    for (FillRecord* f : {fill0, fill1}) {
        if (!f || (f->kind != kFillBitmap && f->kind != kFillGradient)) continue;
        Rect* rects = f->GetEdgeBounds();
        if (!rects) continue;
        if (flags & kWidenFirstBounds) Rect::Union(rects[0], b, &rects[0]);
        if (flags & kWidenSecondBounds) Rect::Union(rects[1], b, &rects[1]);
    }
}

void EdgeBuilder::Emit(const CurveSegment& piece, int32_t shift, int8_t direction) {
    const int32_t lo = printMode ? kPrintLo : kRangeLo, hi = printMode ? kPrintHi : kRangeHi;
    const int32_t rangeMin = -(1 << shift), rangeMax = (1 << shift) - 1;
    CurveSegment s = piece;
    const int32_t coords[6] = {s.x0, s.y0, s.cx, s.cy, s.x1, s.y1};
    bool inRange = true;
    for (int32_t v : coords) inRange = inRange && v >= rangeMin && v <= rangeMax;
    if (!inRange) {
        Rect r;
        CurveControlBounds(piece, &r);
        // A piece wholly above or below the range is dropped.
        if (r.ymax < lo || r.ymin > hi) return;
        auto vertical = [&](int32_t x) {
            // A piece wholly left or right of the range still covers its rows, so it becomes an
            // upright edge on the border instead of vanishing. One near x = -20000 with y from 0
            // to 100 ends up at x = -16320 with the same height.
            s.x0 = s.cx = s.x1 = x;
            s.y0 = std::max(piece.y0, lo);
            s.y1 = std::min(piece.y1, hi);
            s.cy = (s.y0 + s.y1) / 2;
        };
        if (r.xmax < lo) {
            vertical(lo);
        } else if (r.xmin > hi) {
            vertical(hi);
        } else if (depth < kMaxDepth) {
            CurveSegment first, second;
            SplitCurveHalf(piece, &first, &second);
            ++depth;
            FlattenQuadCurve(first);
            FlattenQuadCurve(second);
            --depth;
            return;
        } else {
            // With no depth left for halving, the piece is replaced by a chord with its ends held
            // inside the range.
            s.x0 = std::clamp(piece.x0, lo, hi);
            s.x1 = std::clamp(piece.x1, lo, hi);
            s.cx = (s.x0 + s.x1) / 2;
            s.y0 = std::max(piece.y0, lo);
            s.y1 = std::min(piece.y1, hi);
            s.cy = (s.y0 + s.y1) / 2;
        }
    }
    if (!printMode && s.y0 >= s.y1 && !inRange) return;
    RasterEdge* e = NewRasterEdge();
    if (!e) return;
    e->x0 = int16_t(s.x0), e->y0 = int16_t(s.y0);
    e->cx = int16_t(s.cx), e->cy = int16_t(s.cy);
    e->x1 = int16_t(s.x1), e->y1 = int16_t(s.y1);
    if (piece.isLine) {
        e->lineFlag = 1;
    } else {
        const int32_t a = std::abs(((piece.x0 + piece.x1) >> 1) - piece.cx);
        const int32_t b = std::abs(((piece.y0 + piece.y1) >> 1) - piece.cy);
        // A curve counts as straight when its control lies within about one unit of the chord's
        // midpoint, by the estimate larger plus half the smaller. Offsets 1 and 0 give 1, a line;
        // 1 and 1 give 2, still a curve.
        e->lineFlag = a + b - (std::min(a, b) >> 1) <= 1;
    }
    e->edgeRule = uint8_t(edgeKind);
    e->direction = direction;
    e->userValue = edgeWidth;
    e->fillA = fill0;
    e->fillB = fill1;
    e->next = *listHead;
    *listHead = e;
    ++edgesMade;
}

// The corners are transformed before the sides are built, so rotated boxes work too. Under an
// identity matrix the horizontal sides yield no edge, which leaves the right side with direction 1
// and the left with -1.
void AddRectangleEdges(const TransformMatrix& m, const Rect& r, FillRecord* fill, int32_t version, RasterEdge** edges) {
    const Point corners[4] = {{r.xmin, r.ymin}, {r.xmax, r.ymin}, {r.xmax, r.ymax}, {r.xmin, r.ymax}};
    Point device[4];
    for (int32_t k = 0; k < 4; ++k) m.TransformPoint(corners[k], &device[k]);
    EdgeBuilder builder(version, edges);
    builder.fill0 = fill;
    builder.edgeKind = kEdgeRuleOneFill;
    for (int32_t k = 0; k < 4; ++k) {
        const Point& a = device[k];
        // The remainder leads the last side back to the first corner and closes the outline.
        const Point& b = device[(k + 1) % 4];
        CurveSegment s;
        s.x0 = a.x, s.y0 = a.y, s.x1 = b.x, s.y1 = b.y;
        s.cx = int32_t((int64_t(a.x) + b.x) / 2), s.cy = int32_t((int64_t(a.y) + b.y) / 2);
        s.isLine = 1;
        builder.FlattenQuadCurve(s);
    }
}

}  // namespace tvx
