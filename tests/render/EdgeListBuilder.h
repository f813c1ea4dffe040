// Test and benchmark helper: hand-made edge lists from polygons and quadratic paths in
// sub-pixels, a surface of any destination format, and the same paths drawn by Cairo.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

#include "host/OffscreenBuffer.h"
#include "render/FillRecord.h"
#include "render/RasterEdge.h"

namespace tvx::testing {

struct Point2 {
    double x, y;
};

// One closed contour: a start point then segments; a segment with hasControl is quadratic.
struct PathSegment {
    // AddContour reads it only when hasControl is set; Polygon leaves it at (0, 0).
    Point2 control;
    Point2 end;
    bool hasControl;
};
struct Contour {
    Point2 start;
    std::vector<PathSegment> segments;
};

// The list must hold at least one point, because front() on an empty vector is undefined. The
// extra last segment returns to the first point, so three points give three segments.
inline Contour Polygon(const std::vector<Point2>& points) {
    Contour c{points.front(), {}};
    for (size_t i = 1; i < points.size(); ++i) c.segments.push_back({{0, 0}, points[i], false});
    c.segments.push_back({{0, 0}, points.front(), false});
    return c;
}

// Owns the edges it makes.
class EdgeListBuilder {
public:
    // The newest edge comes first. The links point into edges_, so the list is usable only while
    // the builder lives and until Clear.
    RasterEdge* head = nullptr;
    int edgeCount = 0;

    void Clear() {
        edges_.clear();
        head = nullptr;
        edgeCount = 0;
    }

    // Every coordinate is rounded to whole sub-pixels.
    void AddContour(const Contour& c, FillRecord* fillA, FillRecord* fillB, uint8_t rule) {
        Point2 pen = c.start;
        for (const PathSegment& s : c.segments) {
            if (s.hasControl) AddCurve(pen, s.control, s.end, fillA, fillB, rule, 0);
            else AddLine(pen, s.end, fillA, fillB, rule);
            pen = s.end;
        }
    }

    void AddLine(Point2 a, Point2 b, FillRecord* fillA, FillRecord* fillB, uint8_t rule) {
        // A line uses the same six-value layout as a curve, with its midpoint in the control slot.
        const int32_t seg[6] = {R(a.x), R(a.y), R((a.x + b.x) / 2), R((a.y + b.y) / 2), R(b.x), R(b.y)};
        Emit(seg, true, fillA, fillB, rule);
    }

    // Split at the y extremum and in halves until at most 256 sub-pixels tall.
    void AddCurve(Point2 a, Point2 c, Point2 b, FillRecord* fillA, FillRecord* fillB, uint8_t rule, int depth) {
        // This is the second difference of y. Zero means y changes evenly along the curve, so
        // there is no extremum to split at. With y values 0, 100, 0 it is -200, and t = -100 /
        // -200 = 0.5.
        const double denom = a.y - 2 * c.y + b.y;
        if (depth < 16 && denom != 0) {
            const double t = (a.y - c.y) / denom;
            // After a split each half has its extremum at an end, so the margin stops rounding
            // noise from splitting it there again.
            if (t > 1e-6 && t < 1 - 1e-6) {
                SplitAt(a, c, b, t, fillA, fillB, rule, depth);
                return;
            }
        }
        // A curve with y values 0, 500, 1000 halves twice into four pieces 250 tall. The depth
        // limit bounds the recursion whatever the size.
        if (depth < 16 && std::fabs(b.y - a.y) > 256) {
            SplitAt(a, c, b, 0.5, fillA, fillB, rule, depth);
            return;
        }
        const int32_t seg[6] = {R(a.x), R(a.y), R(c.x), R(c.y), R(b.x), R(b.y)};
        Emit(seg, false, fillA, fillB, rule);
    }

private:
    static int32_t R(double v) { return int32_t(std::lround(v)); }

    // De Casteljau subdivision at t. Both halves get the same point m, so they round to the same
    // sub-pixel and leave no gap.
    void SplitAt(Point2 a, Point2 c, Point2 b, double t, FillRecord* fa, FillRecord* fb, uint8_t rule, int depth) {
        const Point2 ac{a.x + (c.x - a.x) * t, a.y + (c.y - a.y) * t};
        const Point2 cb{c.x + (b.x - c.x) * t, c.y + (b.y - c.y) * t};
        const Point2 m{ac.x + (cb.x - ac.x) * t, ac.y + (cb.y - ac.y) * t};
        AddCurve(a, ac, m, fa, fb, rule, depth + 1);
        AddCurve(m, cb, b, fa, fb, rule, depth + 1);
    }

    void Emit(const int32_t seg[6], bool straight, FillRecord* fillA, FillRecord* fillB, uint8_t rule) {
        EdgePiece pieces[kMaxEdgePieces];
        const int n = ClipSegmentToEdgeRange(seg, straight, pieces, kMaxEdgePieces);
        for (int i = 0; i < n; ++i) {
            int32_t s[6];
            std::memcpy(s, pieces[i].coords, sizeof s);
            int8_t direction = 1;
            // Stored edges run towards larger y, and direction keeps the way the path went. From
            // (10, 50) to (20, 5) becomes (20, 5) to (10, 50) with -1. The control point stays
            // put, since swapping the ends gives the same curve.
            if (s[1] > s[5]) {
                std::swap(s[0], s[4]);
                std::swap(s[1], s[5]);
                direction = -1;
            }
            // A piece that is flat after rounding spans no height, so it gets no edge and is not
            // counted.
            if (s[1] == s[5]) continue;
            if (!pieces[i].straight) {
                // Keep the control point within the edge's rows.
                s[3] = std::max(s[1], std::min(s[5], s[3]));
            }
            RasterEdge& e = edges_.emplace_back();
            e.SetSegment(s);
            if (pieces[i].straight) e.lineFlag = 1;
            e.fillA = fillA;
            e.fillB = fillB;
            e.edgeRule = rule;
            e.direction = direction;
            e.next = head;
            head = &e;
            ++edgeCount;
        }
    }

    // A deque, because adding at its end leaves earlier elements where they are; head and the next
    // links rely on that.
    std::deque<RasterEdge> edges_;
};

// A surface with its own pixels.
struct TestSurface {
    OffscreenBuffer buffer;

    TestSurface(int32_t width, int32_t height, int32_t format, bool bottomUp = false)
        : buffer(nullptr, width, height, SurfaceFormat(format), nullptr, bottomUp ? 4 : 0) {}
    // Here y counts from the top in both layouts. In a bottom-up buffer 4 rows high, y = 0 is
    // stored row 3.
    uint8_t* Row(int32_t y) const {
        return buffer.bits + size_t(buffer.bottomUp ? buffer.height - 1 - y : y) * buffer.rowStride;
    }
    // Meant for 4-byte pixels; the coordinates are not checked. Copying the bytes avoids an
    // aliased or misaligned read.
    uint32_t Pixel32(int32_t x, int32_t y) const {
        uint32_t v;
        std::memcpy(&v, Row(y) + 4 * x, 4);
        return v;
    }
    uint16_t Pixel16(int32_t x, int32_t y) const {
        uint16_t v;
        std::memcpy(&v, Row(y) + 2 * x, 2);
        return v;
    }
    void Fill32(uint32_t v) {
        for (int32_t y = 0; y < buffer.height; ++y)
            for (int32_t x = 0; x < buffer.width; ++x) std::memcpy(Row(y) + 4 * x, &v, 4);
    }
};

}  // namespace tvx::testing
