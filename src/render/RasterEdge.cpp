/*
 * Fits straight and quadratic segments into the 16-bit sub-pixel range and stores them as edges.
 * ClipSegmentToEdgeRange passes a fitting segment through unchanged; anything else goes to
 * ClipLine, or to ClipCurve, which halves the curve until a part fits or its chord can go to
 * ClipLine. Both add their pieces to a PieceSink laid over the caller's array. SetSegment narrows
 * one set of coordinates and works out straightness itself from SegmentFlatness, without seeing a
 * piece's straight flag.
 */
#include "render/RasterEdge.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace tvx {

namespace {

int16_t Saturate16(int32_t v) { return int16_t(std::clamp(v, kEdgeCoordMin, kEdgeCoordMax)); }

bool FitsRange(const int32_t* c, int n) {
    for (int i = 0; i < n; ++i)
        if (c[i] < kEdgeCoordMin || c[i] > kEdgeCoordMax) return false;
    return true;
}

struct PieceSink {
    EdgePiece* out;
    int max;
    int count;
    void Add(double x0, double y0, double cx, double cy, double x1, double y1, bool straight) {
        // A full array drops further pieces silently, and the count stays at max.
        if (count >= max) return;
        EdgePiece& p = out[count++];
        const double v[6] = {x0, y0, cx, cy, x1, y1};
        for (int i = 0; i < 6; ++i) p.coords[i] = int32_t(std::lround(std::clamp(v[i], double(kEdgeCoordMin), double(kEdgeCoordMax))));
        p.straight = straight;
    }
    void AddLine(double x0, double y0, double x1, double y1) {
        Add(x0, y0, (x0 + x1) / 2, (y0 + y1) / 2, x1, y1, true);
    }
};

// A straight piece: the part above or below the range is dropped (no band reaches it); the
// parts left or right of it are laid on the limit, where they still toggle fills.
void ClipLine(double x0, double y0, double x1, double y1, PieceSink& sink) {
    const double lo = kEdgeCoordMin, hi = kEdgeCoordMax;
    // Leaving here for a horizontal line also keeps xAtY from dividing by zero.
    if (y0 == y1) return;
    if ((y0 < lo && y1 < lo) || (y0 > hi && y1 > hi)) return;
    auto xAtY = [&](double y) { return x0 + (x1 - x0) * (y - y0) / (y1 - y0); };
    double ay = std::clamp(y0, lo, hi), by = std::clamp(y1, lo, hi);
    double ax = (ay == y0) ? x0 : xAtY(ay), bx = (by == y1) ? x1 : xAtY(by);
    x0 = ax; y0 = ay; x1 = bx; y1 = by;
    // Cut at the vertical limits, in order along the piece.
    double ts[4] = {0, 1, 1, 1};
    int n = 1;
    for (double limit : {lo, hi}) {
        if ((x0 < limit) != (x1 < limit) && x0 != x1) ts[n++] = (limit - x0) / (x1 - x0);
    }
    // A line running right to left meets hi first: from x = 40000 to -40000 the lo cut is at about
    // 0.91 and the hi cut at about 0.09, so they are swapped to ascend.
    if (n == 3 && ts[2] < ts[1]) std::swap(ts[1], ts[2]);
    ts[n] = 1;
    for (int i = 0; i < n; ++i) {
        double ta = ts[i], tb = ts[i + 1];
        if (tb <= ta) continue;
        double pax = x0 + (x1 - x0) * ta, pay = y0 + (y1 - y0) * ta;
        double pbx = x0 + (x1 - x0) * tb, pby = y0 + (y1 - y0) * tb;
        // After the cuts no piece straddles a limit, so its midpoint tells which side it lies on.
        double mid = (pax + pbx) / 2;
        if (mid < lo) pax = pbx = lo;
        else if (mid > hi) pax = pbx = hi;
        // Such a piece would round to zero height, while an edge needs y0 < y1.
        if (std::lround(pay) == std::lround(pby)) continue;
        sink.AddLine(pax, pay, pbx, pby);
    }
}

void ClipCurve(const double* s, int depth, PieceSink& sink) {
    double minX = std::min({s[0], s[2], s[4]}), maxX = std::max({s[0], s[2], s[4]});
    double minY = std::min({s[1], s[3], s[5]}), maxY = std::max({s[1], s[3], s[5]});
    const double lo = kEdgeCoordMin, hi = kEdgeCoordMax;
    if (maxY < lo || minY > hi) return;
    if (minX >= lo && maxX <= hi && minY >= lo && maxY <= hi) {
        sink.Add(s[0], s[1], s[2], s[3], s[4], s[5], false);
        return;
    }
    // Depth 4 allows at most 16 parts, and ClipLine cuts each into at most three, which gives the
    // 48 of kMaxEdgePieces.
    if (maxX < lo || minX > hi || depth >= 4) {
        // Wholly beside the range, or small enough: the chord stands in for it.
        ClipLine(s[0], s[1], s[4], s[5], sink);
        return;
    }
    // Halves the curve at its middle parameter; both halves share mx, my, so no gap opens between
    // them.
    double ax = (s[0] + s[2]) / 2, ay = (s[1] + s[3]) / 2;
    double bx = (s[2] + s[4]) / 2, by = (s[3] + s[5]) / 2;
    double mx = (ax + bx) / 2, my = (ay + by) / 2;
    const double first[6] = {s[0], s[1], ax, ay, mx, my};
    const double second[6] = {mx, my, bx, by, s[4], s[5]};
    ClipCurve(first, depth + 1, sink);
    ClipCurve(second, depth + 1, sink);
}

}  // namespace

int32_t SegmentFlatness(const int32_t s[6]) {
    int32_t a = std::abs(((s[0] + s[4]) >> 1) - s[2]);
    int32_t b = std::abs(((s[1] + s[5]) >> 1) - s[3]);
    // Approximates the distance as the longer offset plus half the shorter: offsets 4 and 2 give 4
    // + 2 - 1 = 5.
    return a + b - (std::min(a, b) >> 1);
}

void RasterEdge::SetSegment(const int32_t s[6]) {
    x0 = Saturate16(s[0]);
    y0 = Saturate16(s[1]);
    cx = Saturate16(s[2]);
    cy = Saturate16(s[3]);
    x1 = Saturate16(s[4]);
    y1 = Saturate16(s[5]);
    // An offset of 1 on one axis still counts as straight; 1 on both axes gives 2 and stays a
    // curve.
    lineFlag = SegmentFlatness(s) <= 1 ? 1 : 0;
}

int ClipSegmentToEdgeRange(const int32_t segment[6], bool straight, EdgePiece* out, int maxPieces) {
    if (maxPieces <= 0) return 0;
    if (FitsRange(segment, 6)) {
        for (int i = 0; i < 6; ++i) out[0].coords[i] = segment[i];
        out[0].straight = straight;
        return 1;
    }
    PieceSink sink{out, maxPieces, 0};
    double s[6];
    for (int i = 0; i < 6; ++i) s[i] = segment[i];
    if (straight) ClipLine(s[0], s[1], s[4], s[5], sink);
    else ClipCurve(s, 0, sink);
    return sink.count;
}

}  // namespace tvx
