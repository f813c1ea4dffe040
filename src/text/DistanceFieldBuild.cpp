// Building a distance field from a glyph outline: the outline's edges in the unit square with their
// feature groups and corners, exact signed distances on a sample grid (nearest feature for the
// magnitude, the non-zero winding rule for the sign), and adaptive subdivision into plain, two-edge
// and corner cells.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "core/FloatMath.h"
#include "core/MemoryHeap.h"
#include "text/DistanceField.h"

namespace tvx {

namespace {

// The memset in BuildField fills the marker array with 0xff bytes, which reads back as this value
// until a grid point has been sampled.
constexpr uint16_t kNoFeature = 0xFFFF;
// Leaf markers and feature ids share the FieldBuilder's markers array. The largest group number is
// 32764, whose ids 65528 and 65529 stay below 0xFFFB (65531), so one comparison tells the two
// apart.
constexpr uint16_t kPlainLeaf = 0xFFFE, kTwoEdgeLeaf = 0xFFFD, kCornerLeaf = 0xFFFC, kNegativeCornerLeaf = 0xFFFB;
// Group k has ids 2k and 2k + 1; ids stay below the cell markers.
constexpr int32_t kMostGroups = 32765;
// Counted in floats. Offsets into the workspace are stored in float grid entries, which hold whole
// numbers of this size exactly.
constexpr int32_t kWorkspaceEntries = 16384;
// Squared search radius in field units. An edge farther than 2 from the point is not found, and
// the distance then stays at 2 with no feature.
constexpr double kStartRadiusSquared = 4.0;

struct Vec {
    double x = 0, y = 0;
};
inline Vec Sub(Vec a, Vec b) { return {a.x - b.x, a.y - b.y}; }
inline double Dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y; }
// Positive when b lies counter-clockwise of a with y pointing up. The side tests in GroupDistance
// and the corner tests in PrepareEdges depend on this sign.
inline double Cross(Vec a, Vec b) { return a.x * b.y - a.y * b.x; }
inline double Length(Vec a) { return std::sqrt(Dot(a, a)); }

// One mapped edge with its distance coefficients precomputed. Edges stay in contour order, because
// contours and groups are runs of neighbouring indices, while the box hierarchy sorts a separate
// index array.
struct EdgeRecord {
    int32_t kind = 0;  // 0 line, 1 quadratic curve
    float bx0 = 0, bx1 = 0, by0 = 0, by1 = 0;
    // An even id stands for the smooth part of a group and an odd id for the corner that ends it.
    // An end gets the odd id only where the outline really turns, otherwise it carries the even id
    // of a group.
    uint16_t interiorId = kNoFeature, startId = kNoFeature, endId = kNoFeature;
    Vec start, end, control;
    // Unit vectors, so a dot product with direction is a length along the line. Both stay zero
    // when the line has no length.
    Vec direction, back;  // lines
    double length = 0;
    // With these the curve is start + 2At + Bt^2, and half its derivative is A + Bt.
    Vec A, B, C;  // curves: control - start, end - 2 control + start, control - end
    // Coefficients of the closest-point cubic. With d = start - p, setting (d + 2At + Bt^2) . (A +
    // Bt) to zero gives B.B t^3 + 3 A.B t^2 + (2 A.A + d.B) t + d.A, so only the terms with d
    // depend on the point.
    double k2A2 = 0, k3AB = 0, kB2 = 0;
    int32_t contour = 0;
    // Set for the whole contour by ContourReversed. It flips the sign in GroupDistance and swaps
    // the two sides of a joint.
    uint8_t reversed = 0;

    Vec PointAt(double t) const {
        const double u = 1 - t;
        return {u * u * start.x + 2 * t * u * control.x + t * t * end.x, u * u * start.y + 2 * t * u * control.y + t * t * end.y};
    }
    // Tangent at the start pointing into the edge, and at the end pointing back into it.
    Vec StartTangent() const {
        if (kind == 0) return direction;
        // A control point lying on the start leaves A zero and without a direction, so the chord
        // is used instead. EndTangentBack does the same at the other end.
        return (A.x != 0 || A.y != 0) ? A : Sub(end, start);
    }
    Vec EndTangentBack() const {
        if (kind == 0) return back;
        return (C.x != 0 || C.y != 0) ? C : Sub(start, end);
    }
};

// What happens where a group ends, indexed by that group's number. a and b are the even ids of the
// groups on the two sides, and d1 and d2 are unit vectors from the corner into them. A smooth
// group change keeps kind 0 and leaves the rest at defaults, apart from the position.
struct JointRecord {
    uint16_t a = kNoFeature, b = kNoFeature;
    float x = 0, y = 0;
    float d1x = 0, d1y = 0, d2x = 0, d2y = 0;
    int32_t kind = 0;  // 0 none, 1 corner of positive distance, 2 of negative distance
};

// direction is +1 where the outline goes up through the row and -1 where it goes down.
struct Crossing {
    float x;
    int8_t direction;
};

template <class T>
T* AllocArray(size_t n) {
    if (n == 0) n = 1;
    if (n > (size_t(1) << 40) / sizeof(T)) return nullptr;
    return static_cast<T*>(AllocateMemory(sizeof(T) * n));
}

// Real roots of a3 t^3 + a2 t^2 + a1 t + a0 = 0 (lower degrees when the leading terms vanish).
int32_t SolveCubic(double a3, double a2, double a1, double a0, double roots[3]) {
    const double scale = std::fabs(a2) + std::fabs(a1) + std::fabs(a0);
    int32_t n = 0;
    // A leading term this small against the others would make the divisions by a3 blow up, so the
    // equation is solved one degree lower. Nearly straight curves end up here because their B is
    // close to zero.
    if (std::fabs(a3) <= 1e-9 * scale || a3 == 0) {
        if (std::fabs(a2) <= 1e-12 * (std::fabs(a1) + std::fabs(a0)) || a2 == 0) {
            if (a1 == 0) return 0;
            roots[0] = -a0 / a1;
            return 1;
        }
        const double disc = a1 * a1 - 4 * a2 * a0;
        if (disc < 0) return 0;
        const double s = std::sqrt(disc);
        // Adding s with the sign of a1 avoids subtracting two nearly equal numbers. The other root
        // then follows from the product of the roots, a0 / a2. For t^2 - 3t + 2, s is 1 and q is
        // 2, which gives the roots 2 / 1 = 2 and 2 / 2 = 1.
        const double q = -0.5 * (a1 + (a1 >= 0 ? s : -s));
        roots[n++] = q / a2;
        if (q != 0) roots[n++] = a0 / q;
        return n;
    }
    const double b = a2 / a3, c = a1 / a3, d = a0 / a3;
    // Substituting t = x - b/3 removes the square term and leaves x^3 + px + q = 0. The sign of
    // disc then tells one real root from three.
    const double p = c - b * b / 3.0, q = 2.0 / 27.0 * b * b * b - b * c / 3.0 + d;
    const double disc = q * q / 4.0 + p * p * p / 27.0;
    if (disc > 0) {
        const double s = std::sqrt(disc);
        roots[n++] = std::cbrt(-q / 2 + s) + std::cbrt(-q / 2 - s) - b / 3.0;
    } else {
        // Three real roots, by the cosine form. For t^3 - 6t^2 + 11t - 6, p is -1 and q is 0, so
        // phi is a right angle and the loop yields 3, 2 and 1. When r is zero, the guard avoids
        // dividing by it and the three results coincide at -b/3.
        const double r = std::sqrt(std::max(0.0, -p / 3.0));
        const double cosine = r > 0 ? std::clamp(-q / (2.0 * r * r * r), -1.0, 1.0) : 0.0;
        const double phi = std::acos(cosine);
        const double pi3 = 1.0471975511965976;
        for (int k = 0; k < 3; ++k) roots[n++] = 2 * r * std::cos(phi / 3.0 - 2.0 * pi3 * k) - b / 3.0;
    }
    // One Newton step on each root keeps the closed forms' cancellations out of the distances.
    for (int32_t i = 0; i < n; ++i) {
        const double t = roots[i];
        const double f = ((a3 * t + a2) * t + a1) * t + a0, df = (3 * a3 * t + 2 * a2) * t + a1;
        // The slope vanishes at a repeated root, where the step cannot be taken and the closed
        // form stands.
        if (df != 0) {
            const double next = t - f / df;
            if (std::isfinite(next)) roots[i] = next;
        }
    }
    return n;
}

struct BoxNode {
    float x0, x1, y0, y1;
    int32_t left, right;  // children, or -1 for a leaf
    int32_t first, count; // leaves: a range of the sorted edge indices
};

// Zero inside the box. It is a lower bound for the distance to whatever the box encloses, which is
// what makes skipping a box valid. For the unit box and the point (1.3, -0.4), dx is 0.3 and dy is
// 0.4, giving 0.25.
double BoxDistanceSquared(float x0, float x1, float y0, float y1, Vec p) {
    const double dx = p.x < x0 ? x0 - p.x : p.x > x1 ? p.x - x1 : 0;
    const double dy = p.y < y0 ? y0 - p.y : p.y > y1 ? p.y - y1 : 0;
    return dx * dx + dy * dy;
}

// Owns its four arrays and frees them on destruction, so it is handed around by pointer or
// reference and must not be copied. PrepareEdges fills it, and the query methods leave it
// unchanged.
struct EdgeSet {
    EdgeRecord* edges = nullptr;
    int32_t edgeCount = 0;
    JointRecord* joints = nullptr;
    int32_t groupCount = 0;
    int32_t* order = nullptr;  // edge indices in box-hierarchy order
    BoxNode* nodes = nullptr;
    int32_t nodeCount = 0;

    ~EdgeSet() {
        FreeMemory(edges);
        FreeMemory(joints);
        FreeMemory(order);
        FreeMemory(nodes);
    }

    // Builds the node for order[first .. first + count) and returns its index. A parent takes its
    // index before its children, so the root is node 0, where NearestFeature starts.
    int32_t BuildNodes(int32_t first, int32_t count) {
        const int32_t at = nodeCount++;
        BoxNode& n = nodes[at];
        // The box starts inside out, so the first edge sets all four sides.
        n.x0 = n.y0 = 1e30f, n.x1 = n.y1 = -1e30f;
        for (int32_t i = first; i < first + count; ++i) {
            const EdgeRecord& e = edges[order[i]];
            n.x0 = std::min(n.x0, e.bx0), n.x1 = std::max(n.x1, e.bx1);
            n.y0 = std::min(n.y0, e.by0), n.y1 = std::max(n.y1, e.by1);
        }
        n.first = first, n.count = count, n.left = n.right = -1;
        if (count <= 4) return at;
        // Split along the longer side at the median of the box centres.
        const bool alongX = (n.x1 - n.x0) >= (n.y1 - n.y0);
        // The sums are twice the box centres, which orders them the same way. Breaking ties by
        // index gives equal centres a fixed order, so the hierarchy does not depend on how the
        // sort treats them.
        std::sort(order + first, order + first + count, [this, alongX](int32_t a, int32_t b) {
            const EdgeRecord &ea = edges[a], &eb = edges[b];
            const float ca = alongX ? ea.bx0 + ea.bx1 : ea.by0 + ea.by1, cb = alongX ? eb.bx0 + eb.bx1 : eb.by0 + eb.by1;
            return ca != cb ? ca < cb : a < b;
        });
        // Halving the count rather than the space keeps the height logarithmic even when many
        // centres coincide. Five edges split into 2 and 3, so neither child is ever empty.
        const int32_t half = count / 2;
        const int32_t left = BuildNodes(first, half);
        const int32_t right = BuildNodes(first + half, count - half);
        nodes[at].left = left, nodes[at].right = right;
        return at;
    }

    bool BuildHierarchy() {
        order = AllocArray<int32_t>(size_t(edgeCount));
        // Both children of a split hold at least one edge, so there are fewer than 2 * edgeCount
        // nodes.
        nodes = AllocArray<BoxNode>(size_t(edgeCount) * 2 + 1);
        if (!order || !nodes) return false;
        for (int32_t i = 0; i < edgeCount; ++i) order[i] = i;
        BuildNodes(0, edgeCount);
        return true;
    }

    // Squared distance from p to an edge, its feature id and the closest point's parameter (-1 start,
    // 2 end, else inside).
    double EdgeDistanceSquared(const EdgeRecord& e, Vec p, uint16_t* feature, double* where) const {
        if (e.kind == 0) {
            const Vec sp = Sub(p, e.start);
            const double t = Dot(sp, e.direction);
            // Here t is a length, not a fraction. For a line from (0, 0) to (0.5, 0) and p = (0.2,
            // 0.3), t is 0.2, the squared distance is 0.09 and the parameter is 0.2 / 0.5 = 0.4.
            if (e.length > 0 && t > 0 && t < e.length) {
                const double c = Cross(sp, e.direction);
                *feature = e.interiorId;
                *where = t / e.length;
                return c * c;
            }
            // A line without length has a zero direction, so t is 0 and it is measured as its
            // start point.
            if (t <= 0) {
                *feature = e.startId;
                *where = -1;
                return Dot(sp, sp);
            }
            const Vec ep = Sub(p, e.end);
            *feature = e.endId;
            *where = 2;
            return Dot(ep, ep);
        }
        // Both end points are candidates before the cubic is solved. The roots therefore only have
        // to cover the open interval between them, and on a tie the earlier candidate keeps its
        // feature id.
        const Vec d = Sub(e.start, p);
        double best = Dot(d, d);
        *feature = e.startId;
        *where = -1;
        const Vec ep = Sub(p, e.end);
        const double toEnd = Dot(ep, ep);
        if (toEnd < best) best = toEnd, *feature = e.endId, *where = 2;
        double roots[3];
        const int32_t n = SolveCubic(e.kB2, e.k3AB, e.k2A2 + Dot(d, e.B), Dot(d, e.A), roots);
        for (int32_t i = 0; i < n; ++i) {
            const double t = roots[i];
            // Written as a negation so that a NaN root is skipped as well.
            if (!(t > 0 && t < 1)) continue;
            const Vec q = Sub(e.PointAt(t), p);
            const double d2 = Dot(q, q);
            if (d2 < best) best = d2, *feature = e.interiorId, *where = t;
        }
        return best;
    }

    // Magnitude and feature of the nearest edge feature.
    double NearestFeature(Vec p, uint16_t* feature) const {
        double best = kStartRadiusSquared;
        *feature = kNoFeature;
        int32_t stack[64];
        int32_t top = 0;
        stack[top++] = 0;
        while (top > 0) {
            const BoxNode& n = nodes[stack[--top]];
            // The box is tested when it is popped, not when it is pushed, because best may have
            // shrunk in between. The test uses >=, so an equally near edge does not replace the
            // feature found first.
            if (BoxDistanceSquared(n.x0, n.x1, n.y0, n.y1, p) >= best) continue;
            if (n.left < 0) {
                for (int32_t i = n.first; i < n.first + n.count; ++i) {
                    uint16_t f;
                    double where;
                    const double d2 = EdgeDistanceSquared(edges[order[i]], p, &f, &where);
                    if (d2 < best) best = d2, *feature = f;
                }
                continue;
            }
            const BoxNode &l = nodes[n.left], &r = nodes[n.right];
            const double dl = BoxDistanceSquared(l.x0, l.x1, l.y0, l.y1, p), dr = BoxDistanceSquared(r.x0, r.x1, r.y0, r.y1, p);
            if (top > 60) continue;  // never deeper than the hierarchy's height
            // The nearer child is walked first.
            if (dl <= dr) stack[top++] = n.right, stack[top++] = n.left;
            else stack[top++] = n.left, stack[top++] = n.right;
        }
        // With nothing inside the start radius this returns 2, and the feature stays kNoFeature.
        return std::sqrt(best);
    }

    // Crossings of the line at height y with every edge, appended to out (room for 2 per edge).
    int32_t Crossings(double y, Crossing* out) const {
        int32_t n = 0;
        for (int32_t i = 0; i < edgeCount; ++i) {
            const EdgeRecord& e = edges[i];
            // For a curve the box encloses the control point too, so this lets through curves that
            // the row misses. The root range test below drops those.
            if (y < e.by0 || y > e.by1) continue;
            if (e.kind == 0) {
                // A horizontal line does not change the winding from left to right, and its height
                // difference would be a zero divisor.
                if (e.end.y == e.start.y) continue;
                const double t = (y - e.start.y) / (e.end.y - e.start.y);
                out[n++] = Crossing{float(e.start.x + t * (e.end.x - e.start.x)), int8_t(e.direction.y > 0 ? 1 : -1)};
                continue;
            }
            // start.y + 2 A.y t + B.y t^2 = y
            double roots[3];
            // The zero cubic term sends SolveCubic down its quadratic branch, which returns at
            // most two roots. The callers' buffer sizes rely on that.
            const int32_t k = SolveCubic(0, e.B.y, 2 * e.A.y, e.start.y - y, roots);
            for (int32_t r = 0; r < k; ++r) {
                const double t = roots[r];
                if (!(t >= 0 && t <= 1)) continue;
                const double slope = 2 * e.A.y + 2 * e.B.y * t;
                // With zero slope the curve touches the row at its turning point without passing
                // through it, so the winding does not change.
                if (slope == 0) continue;
                out[n++] = Crossing{float(e.PointAt(t).x), int8_t(slope > 0 ? 1 : -1)};
            }
        }
        return n;
    }

    // Signed distance from p to the edges of one feature group (-1 when none is near).
    double GroupDistance(Vec p, uint16_t group) const {
        int32_t first = -1;
        double firstCentre = kStartRadiusSquared;
        // The edge with the nearest box centre is only a first guess. Its distance gives the bound
        // that lets the second loop skip most far edges by their boxes.
        for (int32_t i = 0; i < edgeCount; ++i) {
            const EdgeRecord& e = edges[i];
            if (e.interiorId != group) continue;
            const Vec c{0.5 * (double(e.bx0) + e.bx1), 0.5 * (double(e.by0) + e.by1)};
            const double d2 = Dot(Sub(c, p), Sub(c, p));
            if (d2 < firstCentre) firstCentre = d2, first = i;
        }
        if (first < 0) return -1.0;
        auto measure = [&](const EdgeRecord& e, double* signedDistance) {
            uint16_t f;
            double where;
            const double d2 = EdgeDistanceSquared(e, p, &f, &where);
            Vec q, tangent;
            if (where < 0) {
                q = e.start, tangent = e.kind == 0 ? e.direction : e.A;
            } else if (where > 1) {
                q = e.end, tangent = e.kind == 0 ? e.direction : Sub(e.end, e.control);
            } else if (e.kind == 0) {
                q = {e.start.x + where * e.length * e.direction.x, e.start.y + where * e.length * e.direction.y};
                tangent = e.direction;
            } else {
                // Half the derivative. Only the sign of the cross product is used, so the
                // tangent's length does not matter.
                q = e.PointAt(where), tangent = {e.A.x + where * e.B.x, e.A.y + where * e.B.y};
            }
            // Positive to the right of the edge's direction. For an upward tangent (0, 1) and p
            // one unit to the right of q, the product is 1.
            const double side = Cross(Sub(p, q), tangent);
            *signedDistance = side >= 0 ? std::sqrt(d2) : -std::sqrt(d2);
            return d2;
        };
        double best;
        double bestSquare = measure(edges[first], &best);
        for (int32_t i = 0; i < edgeCount; ++i) {
            const EdgeRecord& e = edges[i];
            if (i == first || e.interiorId != group) continue;
            if (BoxDistanceSquared(e.bx0, e.bx1, e.by0, e.by1, p) > bestSquare) continue;
            double value;
            const double d2 = measure(e, &value);
            if (d2 < bestSquare) bestSquare = d2, best = value;
        }
        // A group stays within one contour, so the flag of any of its edges holds for all of them.
        return edges[first].reversed ? -best : best;
    }
};

// Winding number of the crossings left of (or at) x.
int32_t WindingAt(const Crossing* c, int32_t n, double x) {
    int32_t w = 0;
    for (int32_t i = 0; i < n; ++i)
        if (c[i].x <= x) w += c[i].direction;
    return w;
}

// Frees the buffer on each way out of the functions that use it.
struct ProbeScratch {
    Crossing* crossings = nullptr;
    ~ProbeScratch() { FreeMemory(crossings); }
};

// Contours running against the fill they bound (Algorithms of the reversed flag).
uint8_t ContourReversed(const EdgeSet& set, int32_t first, int32_t last, Crossing* scratch) {
    float ymin = 1e30f, ymax = -1e30f;
    for (int32_t i = first; i <= last; ++i) ymin = std::min(ymin, set.edges[i].by0), ymax = std::max(ymax, set.edges[i].by1);
    // A contour without height has no row that could cut it properly.
    if (!(ymax > ymin)) return 0;
    const int64_t lo = int64_t(double(ymin) * 65536.0), hi = int64_t(double(ymax) * 65536.0);
    // Bisects from 0.5 towards the contour's height range in steps of 1/65536. For a range of 0.1
    // to 0.2, lo is 6553 and hi is 13107, so u goes 32768, 16384, 8192 and the probe lies at
    // 0.125. A range too thin to be hit ends the loop once step reaches 0.
    int64_t u = 32768, step = 32768;
    while ((u < lo || u > hi) && step > 0) {
        step /= 2;
        u += u < lo ? step : -step;
    }
    const double y = double(u) / 65536.0;
    const int32_t n = set.Crossings(y, scratch);
    // The contour's own crossings, after everyone's in the scratch.
    EdgeSet own;
    own.edges = set.edges + first;
    own.edgeCount = last - first + 1;
    const int32_t ownCount = own.Crossings(y, scratch + n);
    // Otherwise the destructor of own would free an array that belongs to set.
    own.edges = nullptr;  // borrowed
    float leftmost = 0;
    bool found = false;
    for (int32_t i = 0; i < ownCount; ++i)
        if (!found || scratch[n + i].x < leftmost) leftmost = scratch[n + i].x, found = true;
    if (!found) return 0;
    std::stable_sort(scratch, scratch + n, [](const Crossing& a, const Crossing& b) { return a.x < b.x; });
    // The winding just left of the contour tells whether it lies in a filled area. If it does, the
    // sign of the winding decides the flag. If not, the contour's own leftmost crossing decides:
    // going up there means the fill is on the right, so the contour is not reversed.
    int32_t w = 0;
    for (int32_t i = 0; i < n; ++i)
        if (scratch[i].x < leftmost) w += scratch[i].direction;
    if (w < 0) return 1;
    if (w > 0) return 0;
    for (int32_t i = 0; i < n; ++i)
        if (scratch[i].x >= leftmost) return scratch[i].direction < 0 ? 1 : 0;
    return 0;
}

// Works in passes that need each other's results: map the segments to edges and contours, flag
// reversed contours by cutting the finished edges, group the edges using those flags, then build
// the box hierarchy. It returns false for non-finite input, an outline without edges, too many
// groups or a failed allocation.
bool PrepareEdges(const GlyphOutline& outline, float scale, float xOffset, float yOffset, EdgeSet* set) {
    set->edges = AllocArray<EdgeRecord>(size_t(outline.segmentCount));
    if (!set->edges) return false;
    int32_t* contourLast = AllocArray<int32_t>(size_t(outline.segmentCount) + 1);
    int32_t* contourFirst = AllocArray<int32_t>(size_t(outline.segmentCount) + 1);
    // Declared before the null test, so that if only one of the two allocations succeeded it is
    // still released.
    struct Holder {
        int32_t* a;
        int32_t* b;
        ~Holder() { FreeMemory(a), FreeMemory(b); }
    } holder{contourLast, contourFirst};
    if (!contourLast || !contourFirst) return false;
    // Rounding to float and back means the float boxes hold the edge coordinates exactly, so a box
    // cannot cut off the end of its edge.
    auto mapX = [&](float x) { return double(float(double(scale) * x + xOffset)); };
    auto mapEndY = [&](float y) {
        const double v = double(float(double(scale) * y + yOffset));
        // Cuts heights down to multiples of 1/65536 and then adds about two thirds of such a step,
        // so 0.5 becomes 0.50001. Grid rows and probe rows are themselves multiples of 1/65536, so
        // they pass beside the vertices. A row through a shared vertex could count it for both
        // edges.
        return double(float(std::trunc(v * 65536.0) / 65536.0 + 0.00001));
    };
    int32_t contours = 0;
    Vec pen;
    float prevX = 0, prevY = 0;
    bool open = false;
    for (int32_t i = 0; i < outline.segmentCount; ++i) {
        const OutlineSegment& s = outline.segments[i];
        if (!std::isfinite(s.x) || !std::isfinite(s.y) || !std::isfinite(s.cx) || !std::isfinite(s.cy)) return false;
        if (s.kind == 0) {
            // A contour is recorded only if it received edges, so several moves in a row leave no
            // empty entry behind.
            if (open && set->edgeCount > contourFirst[contours]) contourLast[contours++] = set->edgeCount - 1;
            contourFirst[contours] = set->edgeCount;
            open = true;
            pen = {mapX(s.x), mapEndY(s.y)};
            prevX = s.x, prevY = s.y;
            continue;
        }
        if (!open) {
            contourFirst[contours] = set->edgeCount;
            open = true;
        }
        // Compared in outline units before mapping. A segment that returns to its own start point,
        // curves included, adds no edge.
        if (s.x == prevX && s.y == prevY) continue;
        prevX = s.x, prevY = s.y;
        EdgeRecord& e = set->edges[set->edgeCount];
        e = EdgeRecord();
        // The mapped end of one edge becomes the start of the next bit for bit, so rounding cannot
        // open gaps between them.
        e.start = pen;
        e.end = {mapX(s.x), mapEndY(s.y)};
        e.contour = contours;
        if (s.kind == 2) {
            e.kind = 1;
            e.control = {double(float(double(scale) * s.cx + xOffset)), double(float(double(scale) * s.cy + yOffset))};
            e.A = Sub(e.control, e.start);
            e.C = Sub(e.control, e.end);
            e.B = {e.end.x - 2 * e.control.x + e.start.x, e.end.y - 2 * e.control.y + e.start.y};
            e.k2A2 = 2 * Dot(e.A, e.A);
            e.k3AB = 3 * Dot(e.A, e.B);
            e.kB2 = Dot(e.B, e.B);
            // The curve stays within the triangle of its three points, so this box encloses it
            // without solving for its extremes.
            e.bx0 = float(std::min({e.start.x, e.end.x, e.control.x}));
            e.bx1 = float(std::max({e.start.x, e.end.x, e.control.x}));
            e.by0 = float(std::min({e.start.y, e.end.y, e.control.y}));
            e.by1 = float(std::max({e.start.y, e.end.y, e.control.y}));
        } else {
            e.kind = 0;
            const Vec d = Sub(e.end, e.start);
            e.length = Length(d);
            // Mapping and snapping can collapse a line that was distinct in outline units, hence
            // the check before dividing.
            if (e.length > 0) e.direction = {d.x / e.length, d.y / e.length};
            e.back = {-e.direction.x, -e.direction.y};
            e.bx0 = float(std::min(e.start.x, e.end.x)), e.bx1 = float(std::max(e.start.x, e.end.x));
            e.by0 = float(std::min(e.start.y, e.end.y)), e.by1 = float(std::max(e.start.y, e.end.y));
        }
        pen = e.end;
        ++set->edgeCount;
    }
    // No closing edge is added. The passes below treat the last edge as meeting the first, so each
    // contour in the outline has to return to its start.
    if (open && set->edgeCount > contourFirst[contours]) contourLast[contours++] = set->edgeCount - 1;
    if (set->edgeCount == 0) return false;

    // Reversed flags: all edges are cut by each contour's probe line.
    ProbeScratch scratch;
    // ContourReversed stores the crossings of all edges and behind them those of one contour, at
    // up to two per edge each.
    scratch.crossings = AllocArray<Crossing>(size_t(set->edgeCount) * 4 + 4);
    if (!scratch.crossings) return false;
    for (int32_t c = 0; c < contours; ++c) {
        const uint8_t reversed = ContourReversed(*set, contourFirst[c], contourLast[c], scratch.crossings);
        for (int32_t i = contourFirst[c]; i <= contourLast[c]; ++i) set->edges[i].reversed = reversed;
    }

    // Feature groups: straight continuations share one group; corners end groups with a joint.
    set->joints = AllocArray<JointRecord>(size_t(set->edgeCount));
    if (!set->joints) return false;
    // The tangents compared at a vertex both point away from it, so a straight continuation has
    // cosine -1. This limit lets the direction change by up to 3.6 degrees before the vertex
    // counts as a corner.
    const double straight = -std::cos(0.06283185307);
    // Compares the group's first direction with the reversed last one, so 0.7071 allows a total
    // turn of up to 135 degrees. Without it, a round contour would be one group running all the
    // way around.
    const double turned = 0.70710678;
    auto cosine = [](Vec a, Vec b) {
        const double dot = Dot(a, b);
        // A zero vector gives 0, which is above the straight limit, so an edge without direction
        // ends its group in a corner.
        if (dot == 0) return 0.0;
        const double l = Length(a) * Length(b);
        return l > 0 ? dot / l : 0.0;
    };
    auto unit = [](Vec v) {
        const double l = Length(v);
        return l > 0 ? Vec{v.x / l, v.y / l} : Vec{};
    };
    int32_t groups = 0;
    for (int32_t c = 0; c < contours; ++c) {
        const int32_t first = contourFirst[c], last = contourLast[c];
        if (groups >= kMostGroups) return false;
        int32_t group = groups++;
        const int32_t contourGroup = group;
        int32_t groupFirstEdge = first;
        set->edges[first].interiorId = uint16_t(2 * group);
        for (int32_t i = first; i <= last; ++i) {
            EdgeRecord& e = set->edges[i];
            const bool closing = i == last;
            EdgeRecord& n = set->edges[closing ? first : i + 1];
            const Vec ve = e.EndTangentBack(), vn = n.StartTangent();
            const double cos1 = cosine(ve, vn);
            const double cos2 = cosine(set->edges[groupFirstEdge].StartTangent(), n.EndTangentBack());
            // The closing vertex is excluded, because the contour's first group already has its
            // number. Even a smooth closing vertex therefore ends the current group.
            if (cos1 <= straight && cos2 <= turned && !closing) {
                n.interiorId = uint16_t(2 * group);
                e.endId = n.startId = uint16_t(2 * group);
                continue;
            }
            int32_t next = contourGroup;
            if (!closing) {
                if (groups >= kMostGroups) return false;
                next = groups++;
                n.interiorId = uint16_t(2 * next);
            }
            // Each group ends exactly once and has at least one edge, so the joints array with one
            // slot per edge is large enough.
            JointRecord& j = set->joints[group];
            j = JointRecord();
            j.x = float(e.end.x), j.y = float(e.end.y);
            // A smooth vertex where the group merely became too long or the contour closes. The
            // two ends keep the even ids of their groups, and the joint stays kind 0, so no corner
            // cell is built on it.
            if (cos1 <= straight) {
                e.endId = uint16_t(2 * group);
                n.startId = uint16_t(2 * next);
            } else {
                // Swapping the sides of a reversed contour puts the fill on the same side for each
                // joint, so the sign tests on d1 and d2 need no further case.
                const Vec d1 = unit(e.reversed ? vn : ve), d2 = unit(e.reversed ? ve : vn);
                j.a = uint16_t(2 * (e.reversed ? next : group));
                j.b = uint16_t(2 * (e.reversed ? group : next));
                j.d1x = float(d1.x), j.d1y = float(d1.y), j.d2x = float(d2.x), j.d2y = float(d2.y);
                // For an upward edge followed by one to the right, d1 is (0, -1), d2 is (1, 0) and
                // the product is -1. That is an outward corner, whose nearest points lie outside
                // the fill, so the kind is 2.
                j.kind = (double(j.d2x) * j.d1y - double(j.d2y) * j.d1x) <= 0 ? 2 : 1;
                e.endId = n.startId = uint16_t(2 * group + 1);
            }
            group = next;
            groupFirstEdge = closing ? first : i + 1;
        }
    }
    set->groupCount = groups;
    return set->BuildHierarchy();
}

// Samples the outline on demand and decides the cell tree in BuildCell, then WriteCell repeats the
// same walk to write it out. The grid and marker entry at a cell's centre carry the decision
// between the two passes. This works because a cell's centre is not a sample of any neighbouring
// cell.
struct FieldBuilder {
    const EdgeSet* set = nullptr;
    int32_t level = 4;
    int32_t n = 0;  // grid side in samples
    double tolerance = 0.0002, secondTolerance = 0;
    // Exact distances, NaN where not yet computed. At the centre of an accepted special cell the
    // entry is replaced by its workspace offset.
    float* grid = nullptr;
    uint16_t* markers = nullptr;
    float* workspace = nullptr;
    int32_t workspaceCount = 0;
    // The crossings of each grid row are kept after first use, because the samples on a row share
    // them and finding them means visiting all edges.
    Crossing** rowCrossings = nullptr;
    int32_t* rowCrossingCount = nullptr;
    Crossing* crossingScratch = nullptr;
    int64_t cellCount = 0, leafSamples = 0;
    bool failed = false;

    ~FieldBuilder() {
        if (rowCrossings)
            for (int32_t i = 0; i < n; ++i) FreeMemory(rowCrossings[i]);
        FreeMemory(rowCrossings);
        FreeMemory(rowCrossingCount);
        FreeMemory(crossingScratch);
        FreeMemory(grid);
        FreeMemory(markers);
        FreeMemory(workspace);
    }

    double Coordinate(int32_t index) const { return double(index) / double(n - 1); }

    // Exact signed distance at a grid point, computed once.
    float At(int32_t col, int32_t row) {
        const size_t k = size_t(row) * size_t(n) + size_t(col);
        if (!std::isnan(grid[k])) return grid[k];
        const Vec p{Coordinate(col), Coordinate(row)};
        uint16_t feature;
        const double magnitude = set->NearestFeature(p, &feature);
        if (!rowCrossings[row]) {
            const int32_t count = set->Crossings(p.y, crossingScratch);
            rowCrossings[row] = AllocArray<Crossing>(size_t(count));
            if (!rowCrossings[row]) {
                // The flag stops further cells from being built and makes BuildField return null,
                // so the zero returned here does not reach a field.
                failed = true;
                return 0;
            }
            std::memcpy(rowCrossings[row], crossingScratch, sizeof(Crossing) * size_t(count));
            rowCrossingCount[row] = count;
        }
        const int32_t w = WindingAt(rowCrossings[row], rowCrossingCount[row], p.x);
        // Positive inside the fill and negative outside.
        grid[k] = float(w != 0 ? magnitude : -magnitude);
        markers[k] = feature;
        return grid[k];
    }

    void CellSamples(int32_t col, int32_t row, int32_t step, float s[9], uint16_t m[9]) {
        for (int32_t j = 0; j < 3; ++j)
            for (int32_t i = 0; i < 3; ++i) {
                // At has to run before the marker is read, since it is what fills the marker in.
                // The samples run row by row, so s[4] is the centre.
                s[3 * j + i] = At(col + i * step, row + j * step);
                m[3 * j + i] = markers[size_t(row + j * step) * size_t(n) + size_t(col + i * step)];
            }
    }

    bool TrySpecialCell(int32_t col, int32_t row, int32_t step, const float s[9], const uint16_t m[9]);
    void BuildCell(int32_t lev, int32_t col, int32_t row);
    void WriteCell(int32_t lev, int32_t col, int32_t row, uint8_t* block, uint32_t wordAt, uint32_t* next);
};

// Tries to describe the cell by two edge groups, with or without the corner between them, each
// group as its own biquadratic patch. It returns false without storing anything unless the nine
// samples and the four test points all agree with that description.
bool FieldBuilder::TrySpecialCell(int32_t col, int32_t row, int32_t step, const float s[9], const uint16_t m[9]) {
    uint16_t interior[2] = {kNoFeature, kNoFeature};
    int32_t interiorCount = 0;
    uint16_t vertex = kNoFeature;
    for (int32_t i = 0; i < 9; ++i) {
        const uint16_t id = m[i];
        // Also rejects kNoFeature, which a sample has when no edge was in reach.
        if (id >= kNegativeCornerLeaf) return false;
        if (id & 1) {
            if (vertex != kNoFeature && vertex != id) return false;
            vertex = id;
        } else if (id != interior[0] && id != interior[1]) {
            if (interiorCount == 2) return false;
            interior[interiorCount++] = id;
        }
    }
    const JointRecord* corner = nullptr;
    uint16_t a, b;
    // A sample nearest to a corner names the joint directly, and that joint's two groups must
    // account for all other samples.
    if (vertex != kNoFeature) {
        const int32_t g = (vertex - 1) / 2;
        if (g >= set->groupCount) return false;
        corner = &set->joints[g];
        if (corner->kind == 0) return false;
        a = corner->a, b = corner->b;
        for (int32_t i = 0; i < interiorCount; ++i)
            if (interior[i] != a && interior[i] != b) return false;
    } else {
        if (interiorCount < 2) return false;
        a = interior[0], b = interior[1];
        // A joint is stored under the group that ends there, which may be either of the two. A
        // match sets a and b to the joint's own order, so that a goes with d1 and b with d2.
        for (uint16_t id : {interior[0], interior[1]}) {
            const JointRecord& j = set->joints[id / 2];
            if (j.kind != 0 && ((j.a == a && j.b == b) || (j.a == b && j.b == a))) {
                corner = &j;
                vertex = uint16_t(id + 1);
                a = j.a, b = j.b;
                break;
            }
        }
    }
    float ga[9], gb[9];
    Vec points[9];
    for (int32_t j = 0; j < 3; ++j)
        for (int32_t i = 0; i < 3; ++i) points[3 * j + i] = {Coordinate(col + i * step), Coordinate(row + j * step)};
    for (int32_t i = 0; i < 9; ++i) {
        // Where a group is the nearest feature, the exact sample already is its distance, so only
        // the other group has to be measured. A sample nearest to the corner has the same distance
        // to both.
        if (m[i] == a) ga[i] = s[i], gb[i] = float(set->GroupDistance(points[i], b));
        else if (m[i] == b) ga[i] = float(set->GroupDistance(points[i], a)), gb[i] = s[i];
        else ga[i] = gb[i] = s[i];
    }
    const double cx = corner ? corner->x : 0, cy = corner ? corner->y : 0;
    auto dots = [&](Vec p, double* dot1, double* dot2) {
        const Vec q{p.x - cx, p.y - cy};
        *dot1 = corner->d1x * q.x + corner->d1y * q.y;
        *dot2 = corner->d2x * q.x + corner->d2y * q.y;
    };
    // Signed distances to the straight lines through the corner along d1 and d2, positive on the
    // filled side of an outward corner. With d1 = (0, -1), d2 = (1, 0) and a point at (0.1, -0.2)
    // from the corner, they are 0.1 and 0.2.
    auto cornerTerms = [&](Vec p, double* t1, double* t2) {
        const Vec q{p.x - cx, p.y - cy};
        *t1 = q.y * corner->d1x - q.x * corner->d1y;
        *t2 = q.x * corner->d2y - q.y * corner->d2x;
    };
    if (corner) {
        for (int32_t i = 0; i < 9; ++i) {
            double dot1, dot2, t1, t2;
            dots(points[i], &dot1, &dot2);
            cornerTerms(points[i], &t1, &t2);
            // Behind the corner the distance to a group bends round its end point, which a
            // biquadratic patch follows poorly. Continuing the edge along its tangent keeps the
            // patch smooth there.
            if (dot1 < 0 && std::fabs(t1) < std::fabs(ga[i])) ga[i] = float(t1);
            if (dot2 < 0 && std::fabs(t2) < std::fabs(gb[i])) gb[i] = float(t2);
            const bool p1 = dot1 > 0, p2 = dot2 > 0;
            // Each sample's nearest feature must match the region it lies in: the corner when it
            // is behind both edges, the one edge it is alongside, or the nearer of the two when it
            // is ahead of both.
            if (!p1 && !p2 && m[i] != vertex) return false;
            if (!p1 && p2 && m[i] != b) return false;
            if (p1 && !p2 && m[i] != a) return false;
            if (p1 && p2) {
                if (m[i] == a && std::fabs(gb[i]) < std::fabs(ga[i])) return false;
                if (m[i] == b && std::fabs(ga[i]) < std::fabs(gb[i])) return false;
            }
        }
    }
    // The cell must reconstruct each group and the exact distance at its quarter points.
    for (int32_t qj = 0; qj < 2; ++qj)
        for (int32_t qi = 0; qi < 2; ++qi) {
            const float u = qi ? 0.75f : 0.25f, v = qj ? 0.75f : 0.25f;
            // Cells tried here are above the last level, so step is at least 2 and even. With a
            // step of 4 the cell spans 8 intervals and the test points lie at offsets 2 and 6.
            const int32_t gc = col + (qi ? 3 : 1) * step / 2, gr = row + (qj ? 3 : 1) * step / 2;
            const Vec p{Coordinate(gc), Coordinate(gr)};
            double da = set->GroupDistance(p, a), db = set->GroupDistance(p, b);
            const float va = DistanceFieldRenderer::BiquadraticCell(ga, u, v);
            const float vb = DistanceFieldRenderer::BiquadraticCell(gb, u, v);
            double value;
            if (corner) {
                double dot1, dot2, t1, t2;
                dots(p, &dot1, &dot2);
                cornerTerms(p, &t1, &t2);
                if (dot1 <= 0 && std::fabs(t1) < std::fabs(da)) da = t1;
                if (dot2 <= 0 && std::fabs(t2) < std::fabs(db)) db = t2;
                if (dot1 <= 0 && dot2 <= 0) {
                    const double d = std::sqrt((p.x - cx) * (p.x - cx) + (p.y - cy) * (p.y - cy));
                    value = corner->kind == 2 ? -d : d;
                } else if (dot1 <= 0) {
                    value = vb;
                } else if (dot2 <= 0) {
                    value = va;
                } else {
                    value = double(vb) * vb < double(va) * va ? vb : va;
                }
            } else {
                value = std::fabs(vb) < std::fabs(va) ? vb : va;
            }
            // The comparisons are negated so that a NaN rejects the cell.
            if (!(std::fabs(va - da) <= tolerance) || !(std::fabs(vb - db) <= tolerance)) return false;
            if (!(std::fabs(value - At(gc, gr)) <= tolerance)) return false;
        }
    // Accepted: the grids (and the corner) go to the workspace.
    const int32_t at = workspaceCount;
    std::memcpy(workspace + at, ga, sizeof(ga));
    std::memcpy(workspace + at + 9, gb, sizeof(gb));
    workspaceCount += 18;
    uint16_t marker = kTwoEdgeLeaf;
    if (corner) {
        const float extra[6] = {float(cx), float(cy), corner->d1x, corner->d1y, corner->d2x, corner->d2y};
        std::memcpy(workspace + workspaceCount, extra, sizeof(extra));
        workspaceCount += 6;
        marker = corner->kind == 1 ? kCornerLeaf : kNegativeCornerLeaf;
    }
    const size_t centre = size_t(row + step) * size_t(n) + size_t(col + step);
    // Overwrites the sample with the workspace offset for WriteCell. The sample is no longer
    // needed, as this cell is not divided further.
    grid[centre] = float(at);
    markers[centre] = marker;
    leafSamples += corner ? 24 : 18;
    return true;
}

void FieldBuilder::BuildCell(int32_t lev, int32_t col, int32_t row) {
    if (failed) return;
    ++cellCount;
    // Half the cell's side in grid intervals. It halves with each level and reaches 1 at the last,
    // where no grid points remain for a finer test.
    const int32_t step = (n - 1) >> (lev + 1);
    float s[9];
    uint16_t m[9];
    CellSamples(col, row, step, s, m);
    const size_t centre = size_t(row + step) * size_t(n) + size_t(col + step);
    const double halfSide = double(step) / double(n - 1);
    // The distance to the outline changes by at most the length moved, and no point of the cell is
    // farther from the centre than halfSide times the root of two. Beyond that the outline does
    // not enter the cell. For the root, halfSide is 0.5 and the limit is about 0.707.
    bool leaf = lev >= level || std::fabs(s[4]) > halfSide * 1.4142136 + secondTolerance;
    if (!leaf) {
        double error = 0;
        for (int32_t qj = 0; qj < 2; ++qj)
            for (int32_t qi = 0; qi < 2; ++qi) {
                // These four points are the centres of the possible children, so their exact
                // values are reused if the cell is divided.
                const float exact = At(col + (qi ? 3 : 1) * step / 2, row + (qj ? 3 : 1) * step / 2);
                const float approx = DistanceFieldRenderer::BiquadraticCell(s, qi ? 0.75f : 0.25f, qj ? 0.75f : 0.25f);
                error = std::max(error, std::fabs(double(approx) - exact));
            }
        leaf = error < tolerance;
    }
    if (leaf) {
        markers[centre] = kPlainLeaf;
        leafSamples += 9;
        return;
    }
    // 24 floats is the most one special cell takes. Once the workspace is nearly full, such cells
    // are divided instead.
    if (workspace && workspaceCount < kWorkspaceEntries - 24 && TrySpecialCell(col, row, step, s, m)) return;
    // Children run left to right, then by rising row. WriteCell must visit them in the same order
    // for the words to match the cells.
    for (int32_t k = 0; k < 4; ++k) BuildCell(lev + 1, col + (k & 1) * step, row + (k >> 1) * step);
}

int16_t ToSample(double v, double unit) {
    // Cuts towards zero and clamps. With a unit of 32768, 0.5 becomes 16384, while 1.0 would be
    // 32768 and is held at 32767.
    const double scaled = std::trunc(v * unit);
    if (!(scaled > -32768.0)) return -32768;  // NaN too
    if (scaled > 32767.0) return 32767;
    return int16_t(scaled);
}

// Writes one cell's word at wordAt and appends its data at next. The offsets advance exactly by
// what BuildCell counted, so they stay within the block.
void FieldBuilder::WriteCell(int32_t lev, int32_t col, int32_t row, uint8_t* block, uint32_t wordAt, uint32_t* next) {
    const int32_t step = (n - 1) >> (lev + 1);
    const size_t centre = size_t(row + step) * size_t(n) + size_t(col + step);
    const uint16_t marker = lev >= level ? kPlainLeaf : markers[centre];
    uint32_t word;
    auto put16 = [&](double v, double unit) {
        const int16_t s = ToSample(v, unit);
        std::memcpy(block + *next, &s, 2);
        *next += 2;
    };
    if (marker == kPlainLeaf) {
        // A word holds the cell type in its top byte and the data offset below it. An inner cell
        // leaves the type 0 and points at its children's words.
        word = 1u << 24 | *next;
        for (int32_t j = 0; j < 3; ++j)
            for (int32_t i = 0; i < 3; ++i) put16(grid[size_t(row + j * step) * size_t(n) + size_t(col + i * step)], 32768.0);
    } else if (marker == kTwoEdgeLeaf || marker == kCornerLeaf || marker == kNegativeCornerLeaf) {
        const uint32_t type = marker == kTwoEdgeLeaf ? 2 : marker == kCornerLeaf ? 3 : 4;
        word = type << 24 | *next;
        const float* w = workspace + int32_t(grid[centre]);
        for (int32_t i = 0; i < 18; ++i) put16(w[i], 32768.0);
        if (type != 2) {
            put16(w[18], 32768.0), put16(w[19], 32768.0);
            // Direction components reach 1.0, which the distance unit would clamp. At 16384 both 1
            // and -1 are stored exactly.
            for (int32_t i = 20; i < 24; ++i) put16(w[i], 16384.0);
        }
    } else {
        // The four child words are reserved together before any child is written, because the
        // children append their own data at next.
        const uint32_t children = *next;
        *next += 16;
        word = children;
        for (int32_t k = 0; k < 4; ++k)
            WriteCell(lev + 1, col + (k & 1) * step, row + (k >> 1) * step, block, children + 4 * uint32_t(k), next);
    }
    std::memcpy(block + wordAt, &word, 4);
}

}  // namespace

// Returns a newly allocated block that belongs to the caller, or null if the outline is unusable,
// memory runs out or the field would be too large.
uint8_t* DistanceFieldRenderer::BuildField(uint32_t, const GlyphOutline* outline, const FieldBuildSettings& settings) {
    if (!outline || outline->segmentCount <= 0 || !outline->segments) return nullptr;
    if (!std::isfinite(outline->xmin) || !std::isfinite(outline->xmax) || !std::isfinite(outline->ymin) ||
        !std::isfinite(outline->ymax) || !std::isfinite(outline->emSize))
        return nullptr;
    int32_t level = settings.level;
    if (level > 14) level = 15;
    if (level < 0) level = 0;
    float scale, xOffset, yOffset;
    NormalizeOutline(outline->xmin, outline->ymin, outline->xmax, outline->ymax, &scale, &xOffset, &yOffset);
    if (!std::isfinite(scale) || !std::isfinite(xOffset) || !std::isfinite(yOffset)) return nullptr;
    EdgeSet set;
    if (!PrepareEdges(*outline, scale, xOffset, yOffset, &set)) return nullptr;

    FieldBuilder b;
    b.set = &set;
    b.level = level;
    // Two intervals for each finest cell, so level 4 gives 16 cells and 33 samples per side. The
    // highest level, 15, gives 65536 intervals, which matches the step that end point heights are
    // snapped to.
    b.n = (1 << (level + 1)) + 1;
    b.tolerance = settings.tolerance;
    b.secondTolerance = settings.secondTolerance;
    const size_t cells = size_t(b.n) * size_t(b.n);
    b.grid = AllocArray<float>(cells);
    b.markers = AllocArray<uint16_t>(cells);
    b.rowCrossings = AllocArray<Crossing*>(size_t(b.n));
    b.rowCrossingCount = AllocArray<int32_t>(size_t(b.n));
    b.crossingScratch = AllocArray<Crossing>(size_t(set.edgeCount) * 2 + 2);
    if (!b.grid || !b.markers || !b.rowCrossings || !b.rowCrossingCount || !b.crossingScratch) return nullptr;
    const float unset = std::nanf("");
    for (size_t i = 0; i < cells; ++i) b.grid[i] = unset;
    std::memset(b.markers, 0xff, sizeof(uint16_t) * cells);
    std::memset(b.rowCrossings, 0, sizeof(Crossing*) * size_t(b.n));
    // Without a workspace the field is built of plain cells only.
    b.workspace = AllocArray<float>(kWorkspaceEntries);
    b.BuildCell(0, 0, 0);
    if (b.failed) return nullptr;
    // Samples take two bytes, each cell adds a four-byte word, and 36 samples' worth is set aside
    // for the header. A field of one plain cell takes 2 * (9 + 36 + 2) = 94 bytes.
    const int64_t bytes = 2 * (b.leafSamples + 36 + 2 * b.cellCount);
    if (bytes >= int64_t(kLargestField)) return nullptr;
    auto* block = static_cast<uint8_t*>(AllocateMemory(size_t(bytes)));
    if (!block) return nullptr;
    // The zone slots whose mask bit is clear are not written below, so they read as zero.
    std::memset(block, 0, size_t(bytes));
    auto put32 = [block](uint32_t at, uint32_t v) { std::memcpy(block + at, &v, 4); };
    auto putF = [block](uint32_t at, float v) { std::memcpy(block + at, &v, 4); };
    put32(0, kMagic);
    put32(4, uint32_t(bytes));
    put32(8, kRootOffset);
    put32(12, uint32_t(b.cellCount));
    put32(16, outline->code);
    putF(20, scale);
    putF(24, scale * outline->emSize);
    putF(28, xOffset);
    putF(32, yOffset);
    putF(36, scale * outline->xmin + xOffset);
    putF(40, scale * outline->ymin + yOffset);
    putF(44, scale * outline->xmax + xOffset);
    putF(48, scale * outline->ymax + yOffset);
    // Alignment values in outline units and their mask.
    const uint32_t mask = outline->zoneMask & 3;
    // Each entry of zones packs two values: bit 0 of the mask covers the low halves and bit 1 the
    // high halves.
    if (mask & 1) {
        putF(52, DecodeZoneValue(outline->zones[0] & 0xffff));
        putF(60, DecodeZoneValue(outline->zones[1] & 0xffff));
    }
    if (mask & 2) {
        putF(56, DecodeZoneValue(outline->zones[0] >> 16));
        putF(64, DecodeZoneValue(outline->zones[1] >> 16));
    }
    put32(68, mask);
    // Cell data begins right behind the root's word, which WriteCell fills in once the tree below
    // it is written.
    uint32_t next = kRootOffset + 4;
    b.WriteCell(0, 0, 0, block, kRootOffset, &next);
    return block;
}

// Measures arbitrary points without a grid, using the same edges, nearest-feature search and
// winding rule as the field samples, so the two can be compared. xy holds coordinate pairs in the
// normalized space of the field. out is left untouched when it returns false.
bool DistanceFieldRenderer::ExactDistance(const GlyphOutline* outline, const float* xy, int32_t count, float* out) {
    if (!outline || outline->segmentCount <= 0 || !outline->segments) return false;
    float scale, xOffset, yOffset;
    NormalizeOutline(outline->xmin, outline->ymin, outline->xmax, outline->ymax, &scale, &xOffset, &yOffset);
    EdgeSet set;
    if (!PrepareEdges(*outline, scale, xOffset, yOffset, &set)) return false;
    ProbeScratch scratch;
    scratch.crossings = AllocArray<Crossing>(size_t(set.edgeCount) * 2 + 2);
    if (!scratch.crossings) return false;
    for (int32_t i = 0; i < count; ++i) {
        const Vec p{xy[2 * i], xy[2 * i + 1]};
        uint16_t feature;
        const double magnitude = set.NearestFeature(p, &feature);
        // The points need not share rows, so the crossings are found anew for each and the one
        // buffer is reused.
        const int32_t n = set.Crossings(p.y, scratch.crossings);
        out[i] = float(WindingAt(scratch.crossings, n, p.x) != 0 ? magnitude : -magnitude);
    }
    return true;
}

}  // namespace tvx
