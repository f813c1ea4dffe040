#include "render/EdgeClip.h"

#include <algorithm>
#include <cmath>

#include "core/FloatMath.h"
#include "core/MemoryHeap.h"
#include "render/EdgeBuilder.h"
#include "render/RasterEdge.h"

namespace tvx {

namespace {

struct Vec {
    double x, y;
};

// The edge's ends in the order it was drawn.
void DrawnEnds(const RasterEdge& e, Vec* from, Vec* control, Vec* to) {
    const Vec top{double(e.x0), double(e.y0)}, bottom{double(e.x1), double(e.y1)};
    *from = e.direction < 0 ? bottom : top;
    *to = e.direction < 0 ? top : bottom;
    *control = Vec{double(e.cx), double(e.cy)};
}

int32_t ToUnits(double v) { return RoundDoubleToInt(std::clamp(v, -1073741824.0, 1073741824.0)); }

// Window coordinates: (s, t) with origin + s * side1 + t * side2 the point.
class Window {
public:
    Window(const Point& origin, const Point& side1, const Point& side2)
        : ox_(origin.x), oy_(origin.y), ux_(side1.x), uy_(side1.y), vx_(side2.x), vy_(side2.y),
          det_(ux_ * vy_ - uy_ * vx_) {}
    bool Flat() const { return det_ == 0; }
    Vec ToWindow(const Vec& p) const {
        const double dx = p.x - ox_, dy = p.y - oy_;
        return Vec{(dx * vy_ - dy * vx_) / det_, (ux_ * dy - uy_ * dx) / det_};
    }
    static bool Inside(const Vec& w) { return w.x >= 0 && w.x <= 1 && w.y >= 0 && w.y <= 1; }
    // A point inside stays where it is; one outside goes onto the window's edge.
    Vec Place(const Vec& p) const {
        const Vec w = ToWindow(p);
        if (Inside(w)) return p;
        const double s = std::clamp(w.x, 0.0, 1.0), t = std::clamp(w.y, 0.0, 1.0);
        return Vec{ox_ + s * ux_ + t * vx_, oy_ + s * uy_ + t * vy_};
    }

private:
    double ox_, oy_, ux_, uy_, vx_, vy_, det_;
};

// A straight piece from a to b cut where it crosses the window's sides; each part, lying wholly on one
// side of every side, is moved as a whole (the move is affine there) and emitted.
void ClipLine(const Window& window, const Vec& a, const Vec& b, EdgeBuilder* out) {
    const Vec wa = window.ToWindow(a), wb = window.ToWindow(b);
    double cuts[6];
    int n = 0;
    cuts[n++] = 0;
    for (const double edge : {0.0, 1.0}) {
        for (const auto& [from, to] : {std::pair{wa.x, wb.x}, std::pair{wa.y, wb.y}}) {
            if ((from < edge && to > edge) || (from > edge && to < edge)) cuts[n++] = (edge - from) / (to - from);
        }
    }
    cuts[n++] = 1;
    // At most four crossings: put them in order in place.
    for (int i = 2; i < n - 1; ++i) {
        for (int k = i; k > 1 && cuts[k] < cuts[k - 1]; --k) std::swap(cuts[k], cuts[k - 1]);
    }
    auto at = [&](double u) { return u == 0 ? a : u == 1 ? b : Vec{a.x + (b.x - a.x) * u, a.y + (b.y - a.y) * u}; };
    Vec start = window.Place(at(cuts[0]));
    for (int k = 1; k < n; ++k) {
        const Vec end = window.Place(at(cuts[k]));
        CurveSegment s;
        s.x0 = ToUnits(start.x), s.y0 = ToUnits(start.y);
        s.x1 = ToUnits(end.x), s.y1 = ToUnits(end.y);
        s.cx = int32_t((int64_t(s.x0) + s.x1) / 2), s.cy = int32_t((int64_t(s.y0) + s.y1) / 2);
        s.isLine = 1;
        out->FlattenQuadCurve(s);
        start = end;
    }
}

}  // namespace

double EnclosedArea(const RasterEdge* first, const RasterEdge* stop) {
    double area = 0;
    for (const RasterEdge* e = first; e && e != stop; e = e->next) {
        const double x0 = e->x0, y0 = e->y0, x1 = e->x1, y1 = e->y1;
        // The integral of x dy from top to bottom; a curve adds two thirds of its control triangle.
        double piece = (x0 + x1) / 2 * (y1 - y0);
        if (!e->lineFlag) {
            const double cx = e->cx, cy = e->cy;
            piece += (x0 * cy - cx * y0 + cx * y1 - x1 * cy + x1 * y0 - x0 * y1) / 3;
        }
        area += e->direction < 0 ? -piece : piece;
    }
    return area;
}

void TurnClockwise(RasterEdge* first, const RasterEdge* stop) {
    if (EnclosedArea(first, stop) >= 0) return;
    for (RasterEdge* e = first; e && e != stop; e = e->next) e->direction = int8_t(-e->direction);
}

void ClipEdgesToParallelogram(RasterEdge** list, const Point& origin, const Point& side1, const Point& side2,
                              int32_t version) {
    const Window window(origin, side1, side2);
    if (window.Flat()) {
        FreeEdgeList(list);
        return;
    }
    RasterEdge* kept = nullptr;
    RasterEdge* e = *list;
    *list = nullptr;
    while (e) {
        RasterEdge* next = e->next;
        Vec from, control, to;
        DrawnEnds(*e, &from, &control, &to);
        if (Window::Inside(window.ToWindow(from)) && Window::Inside(window.ToWindow(to)) &&
            (e->lineFlag || Window::Inside(window.ToWindow(control)))) {
            e->next = kept;
            kept = e;
            e = next;
            continue;
        }
        EdgeBuilder builder(version, &kept);
        builder.fill0 = e->fillA;
        builder.fill1 = e->fillB;
        builder.edgeKind = e->edgeRule;
        builder.edgeWidth = e->userValue;
        // A curve becomes straight pieces no more than about a quarter of a sub-pixel off it.
        int32_t pieces = 1;
        if (!e->lineFlag) {
            const double bend = std::hypot(control.x - (from.x + to.x) / 2, control.y - (from.y + to.y) / 2);
            pieces = std::clamp(int32_t(std::ceil(std::sqrt(2 * bend))), 1, 64);
        }
        Vec start = from;
        for (int32_t k = 1; k <= pieces; ++k) {
            Vec end = to;
            if (k < pieces) {
                const double u = double(k) / pieces, v = 1 - u;
                end = Vec{v * v * from.x + 2 * u * v * control.x + u * u * to.x,
                          v * v * from.y + 2 * u * v * control.y + u * u * to.y};
            }
            ClipLine(window, start, end, &builder);
            start = end;
        }
        // The pieces carry the drawn sense themselves; only the rule and fills are the edge's.
        FreeMemory(e);
        e = next;
    }
    *list = kept;
}

}  // namespace tvx
