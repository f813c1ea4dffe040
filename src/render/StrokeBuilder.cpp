/*
 * Turns a path of lines and quadratic curves into outline edges and hands them to the base class's
 * FlattenQuadCurve. SetWidth comes first, then StrokeSegment for the segments in path order, then
 * FinishPath, which closes the outline or caps it. Thin strokes are two copies of the segment
 * shifted by whole sub-pixels; thick ones are offset along their normals, with sharply bending
 * curves halved first. Both routes emit the left side backwards and the right side forwards, and
 * link to the ends kept in previous_. When printing without line flags, segments skip all this and
 * are flattened as they are.
 */
#include "render/StrokeBuilder.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/FixedMath.h"
#include "render/RasterEdge.h"

namespace tvx {

namespace {

constexpr int32_t kNoPoint = int32_t(0x80000000);
constexpr int32_t kDegree = 0x10000;

// Puts the control point at the middle of the chord, so that code reading a tangent from it also
// works for lines. The sums are 64-bit so that two large coordinates cannot overflow.
CurveSegment Line(const Point& a, const Point& b) {
    CurveSegment s;
    s.x0 = a.x, s.y0 = a.y, s.x1 = b.x, s.y1 = b.y;
    s.cx = int32_t((int64_t(a.x) + b.x) >> 1), s.cy = int32_t((int64_t(a.y) + b.y) >> 1);
    s.isLine = 1;
    return s;
}

Point Start(const CurveSegment& s) { return {s.x0, s.y0}; }
Point End(const CurveSegment& s) { return {s.x1, s.y1}; }

// Holds the result within 2^30 either way, so the cast to int32_t cannot overflow.
int32_t Round(double v) { return int32_t(std::clamp(std::lround(v), -(1L << 30), 1L << 30)); }

}  // namespace

// Compares per axis, so the tolerance is a square and not a circle; 0 asks for equal points. The
// differences are 64-bit so that points far apart do not overflow.
bool PointsNear(const Point& a, const Point& b, int32_t tolerance) {
    return std::abs(int64_t(a.x) - b.x) <= tolerance && std::abs(int64_t(a.y) - b.y) <= tolerance;
}

bool CurveNeedsSplit(const CurveSegment& s) {
    if (s.isLine || CurveFlatness(s) <= 1) return false;
    const double ax = double(s.cx) - s.x0, ay = double(s.cy) - s.y0;
    const double bx = double(s.x1) - s.cx, by = double(s.y1) - s.cy;
    const double la = std::hypot(ax, ay), lb = std::hypot(bx, by);
    // A control point on an end leaves one leg without a direction, so there is no turn to
    // measure.
    if (la == 0 || lb == 0) return false;
    // Tangents turning by more than about 30 degrees make the offset drift from a quadratic.
    return (ax * bx + ay * by) < 0.866 * la * lb;
}

void OffsetCurve(const CurveSegment& s, const Point& start, const Point& end, CurveSegment* out) {
    out->x0 = start.x, out->y0 = start.y, out->x1 = end.x, out->y1 = end.y;
    out->isLine = 0;
    // The control point sits where the offset tangents at both ends meet.
    double ax = double(s.cx) - s.x0, ay = double(s.cy) - s.y0;
    double bx = double(s.x1) - s.cx, by = double(s.y1) - s.cy;
    // A control point lying on an end gives no tangent there, so the chord's direction stands in.
    if (ax == 0 && ay == 0) ax = double(s.x1) - s.x0, ay = double(s.y1) - s.y0;
    if (bx == 0 && by == 0) bx = double(s.x1) - s.x0, by = double(s.y1) - s.y0;
    const double cross = ax * by - ay * bx;
    const double mx = (double(start.x) + end.x) / 2, my = (double(start.y) + end.y) / 2;
    if (cross != 0) {
        // Solves start + t x a for the point on the end tangent. For the curve (0,0) (100,0)
        // (100,100) with offset ends (0,10) and (90,100), cross is 10000 and t is 0.9, which puts
        // the control point at (90,10).
        const double t = ((double(end.x) - start.x) * by - (double(end.y) - start.y) * bx) / cross;
        const double x = start.x + t * ax, y = start.y + t * ay;
        // A control point far off (nearly parallel ends) would make a spike; the chord is closer.
        const double reach = std::abs(double(end.x) - start.x) + std::abs(double(end.y) - start.y);
        // The distance is measured from the chord's middle as a sum over both axes. A chord 100
        // long on one axis admits a control point up to 204 away; past that the middle is used, as
        // for parallel tangents.
        if (std::abs(x - mx) + std::abs(y - my) <= 2 * reach + 4) {
            out->cx = Round(x), out->cy = Round(y);
            return;
        }
    }
    out->cx = Round(mx), out->cy = Round(my);
}

void ReverseCurve(const CurveSegment& in, CurveSegment* out) {
    // The copy lets in and out be the same segment. Swapping the ends is enough, since a quadratic
    // keeps its control point when run backwards.
    const CurveSegment s = in;
    *out = s;
    out->x0 = s.x1, out->y0 = s.y1, out->x1 = s.x0, out->y1 = s.y0;
}

int32_t CurveFlatness(const CurveSegment& s) {
    const int32_t coords[6] = {s.x0, s.y0, s.cx, s.cy, s.x1, s.y1};
    return SegmentFlatness(coords);
}

StrokeBuilder::StrokeBuilder(int32_t movieVersion, RasterEdge** list, int32_t scale, uint16_t flags,
                             uint16_t limit)
    : EdgeBuilder(movieVersion, list), lineFlags(flags), miterLimit(limit), scale_(scale > 0 ? scale : 1) {
    // Sides and joins overlap where a path turns. The winding rule can keep such overlaps filled
    // where an even-odd rule would cut holes.
    edgeKind = kEdgeRuleWinding;
}

// Also drops the state of a path in progress without capping it, so FinishPath must run before the
// width changes.
void StrokeBuilder::SetWidth(int32_t w, FillRecord* fill) {
    fill0 = fill;
    fill1 = nullptr;
    started_ = false;
    hasLastPoint_ = false;
    lastPoint_ = {kNoPoint, kNoPoint};
    // The lower bound is one full pixel at the current scale, so the rounding down below cannot
    // reach zero.
    int32_t width = std::clamp(w, scale_, kMaxWidth);
    if (printing && lineFlags == 0) {
        width_ = width;
        edgeWidth = uint16_t(width);
        return;
    }
    // Decided before the width is rounded. At scale 4 the width is at least 4 and so is thick; at
    // scale 2 a width of 2 or 3 stays thin.
    thick_ = width > 3;
    // Hinted widths are cut to whole pixels: at scale 4 a width of 11 becomes 8.
    if (Hinting()) {
        if (scale_ == 4) width &= ~3;
        else if (scale_ == 2) width &= ~1;
    }
    width_ = width;
}

// Moves a coordinate to a pixel centre for an odd width in pixels and to a pixel border for an
// even one, so that both sides of an axis-aligned stroke land on borders. At scale 4, v = 9
// becomes 10 for width 4, with sides at 8 and 12, and becomes 8 for width 8.
int32_t StrokeBuilder::HintValue(int32_t v) const {
    if (scale_ == 4) return (width_ / 4) & 1 ? (v & ~3) + 2 : (v + 2) & ~3;
    if (scale_ == 2) return (width_ / 2) & 1 ? v | 1 : (v + 1) & ~1;
    return v;
}

void StrokeBuilder::HintPoint(int32_t* x, int32_t* y) const {
    *x = HintValue(*x);
    *y = HintValue(*y);
}

void StrokeBuilder::StrokeSegment(const CurveSegment& segment) {
    if (printing && lineFlags == 0) {
        FlattenQuadCurve(segment);
        return;
    }
    // Three equal points give no direction to offset along, so the segment is dropped before it
    // changes any state.
    if (segment.x0 == segment.cx && segment.cx == segment.x1 && segment.y0 == segment.cy && segment.cy == segment.y1)
        return;
    // The same condition as Simple(), by which FinishPath picks its way of closing. The two must
    // stay in step, or a path would be ended in the other route's manner.
    if (!thick_ && (!Hinting() || scale_ == 1)) {
        if (segment.isLine) StrokeThinLine(segment);
        else StrokeThinCurve(segment);
    } else if (scale_ == 1) {
        StrokeThickSegment(segment);
    } else {
        CurveSegment s = segment;
        if (Hinting()) {
            HintPoint(&s.x0, &s.y0);
            HintPoint(&s.cx, &s.cy);
            HintPoint(&s.x1, &s.y1);
        } else if (s.isLine) {
            // One-, two- and three-pixel lines along an axis land on the pixel grid, so that
            // they draw solid rather than as two half-covered rows.
            const int32_t pixels = width_ / scale_;
            if (width_ % scale_ == 0 && pixels >= 1 && pixels <= 3) {
                // Lines of three pixels or less keep their place. At scale 4 a line must be longer
                // than 12 sub-pixels to be snapped.
                const int32_t longer = 3 * scale_;
                const bool centre = pixels & 1;
                // The mask works because the scale is a power of two. At scale 4, v = 9 goes to 10
                // for one or three pixels and to 8 for two.
                auto snap = [&](int32_t v) {
                    const int32_t mask = scale_ - 1;
                    return centre ? (v & ~mask) + scale_ / 2 : (v + scale_ / 2) & ~mask;
                };
                if (s.x0 == s.x1 && std::abs(int64_t(s.y1) - s.y0) > longer) {
                    s.x0 = snap(s.x0), s.x1 = snap(s.x1);
                } else if (s.y0 == s.y1 && std::abs(int64_t(s.x1) - s.x0) > longer) {
                    s.y0 = snap(s.y0), s.y1 = snap(s.y1);
                }
            }
        }
        // A segment that snapping shrinks to a point is left to draw as a dot.
        if (s.x0 != s.x1 || s.y0 != s.y1 || s.cx != s.x0 || s.cy != s.y0) StrokeThickSegment(s);
    }
    // Recorded even when snapping left nothing to stroke, so that FinishPath still knows where to
    // put the dot.
    hasLastPoint_ = true;
    lastPoint_ = {segment.x1, segment.y1};
}

void StrokeBuilder::Emit(const CurveSegment& s) {
    if (outline) outline->push_back(s);
    FlattenQuadCurve(s);
}

void StrokeBuilder::EmitEdge(const Point& a, const Point& b) { Emit(Line(a, b)); }

// Halves a strongly bending curve, then offsets the piece to both sides and joins it to the piece
// before. The halves are stroked in path order because the join relies on previous_ being the end
// just left.
void StrokeBuilder::StrokeThickSegment(const CurveSegment& s) {
    // The bound ends the halving even for curves that go on bending: five levels give at most 32
    // pieces, counted from a depth of 0.
    if (CurveNeedsSplit(s) && depth < 5) {
        CurveSegment first, second;
        SplitCurveHalf(s, &first, &second);
        ++depth;
        StrokeThickSegment(first);
        StrokeThickSegment(second);
        --depth;
        return;
    }
    const int32_t hw = width_ / 2;
    // The normal is the tangent (tx, ty) turned to (ty, -tx). For a line from (0,0) to (100,0) of
    // width 8 it is scaled to (0,-4), so the left side starts at (0,-4) and the right side at
    // (0,4).
    Point ns{s.cy - s.y0, s.x0 - s.cx};
    // With the control point on the start there is no tangent, so the chord gives the normal; the
    // end normal below does the same.
    if (ns.x == 0 && ns.y == 0) ns = {s.y1 - s.y0, s.x0 - s.x1};
    Point ne = ns;
    if (!s.isLine) {
        ne = {s.y1 - s.cy, s.cx - s.x1};
        if (ne.x == 0 && ne.y == 0) ne = {s.y1 - s.y0, s.x0 - s.x1};
    }
    NormalizeVector(&ns, hw);
    NormalizeVector(&ne, hw);
    const Point start = Start(s), end = End(s);
    const Point l0{start.x + ns.x, start.y + ns.y}, r0{start.x - ns.x, start.y - ns.y};
    const Point l1{end.x + ne.x, end.y + ne.y}, r1{end.x - ne.x, end.y - ne.y};
    const bool miter = Join() == kMiterJoin;
    if (s.isLine) {
        // The left side runs from end to start and the right side from start to end, so that with
        // the joins and caps they form one loop in a single direction.
        EmitEdge(l1, l0);
        EmitEdge(r0, r1);
        // Kept in path direction, not in emitted direction, because MiterJoin extends the sides
        // forwards and backwards from the vertex.
        if (miter) currentLeft_ = Line(l0, l1), currentRight_ = Line(r0, r1);
    } else {
        CurveSegment left, right, reversed;
        OffsetCurve(s, l0, l1, &left);
        OffsetCurve(s, r0, r1, &right);
        ReverseCurve(left, &reversed);
        Emit(reversed);
        Emit(right);
        if (miter) currentLeft_ = left, currentRight_ = right;
    }
    if (started_) {
        const Ends& p = previous_;
        // Grid snapping can shift one segment and not its neighbour, so the new start may miss the
        // previous end. Bevel and miter joins need a common vertex; without one, arcs around the
        // previous end bridge the gap.
        const bool atVertex = PointsNear(start, p.centre, 0);
        switch (Join()) {
        case kBevelJoin:
            if (atVertex) {
                EmitEdge(l0, p.left);
                EmitEdge(p.right, r0);
                break;
            }
            [[fallthrough]];
        case kRoundStyle:
            RoundArc(l0, p.left, p.centre);
            RoundArc(p.right, r0, p.centre);
            break;
        case kMiterJoin:
            if (atVertex) {
                MiterJoin(previousLeft_, currentLeft_, p.centre, true);
                MiterJoin(previousRight_, currentRight_, p.centre, false);
            } else {
                RoundArc(l0, p.left, p.centre);
                RoundArc(p.right, r0, p.centre);
            }
            break;
        default:
            break;
        }
    } else {
        // The first ends, and the first sides for a miter, are held until FinishPath, which either
        // joins them to the last segment or caps them.
        pathStart_ = {l0, start, r0};
        started_ = true;
        firstLeft_ = currentLeft_, firstRight_ = currentRight_;
    }
    // Must follow the join, which still needs the sides and ends of the segment before.
    if (miter) previousLeft_ = currentLeft_, previousRight_ = currentRight_;
    previous_ = {l1, end, r1};
}

// Draws the arc from a to b around c in the direction of falling angle, as up to four quadratics.
// Both sides of a joint come here, and the checks on the sweep decide which of them is rounded.
void StrokeBuilder::RoundArc(const Point& a, const Point& b, const Point& c) {
    if (PointDistanceEstimate(a, b) <= 4) {
        EmitEdge(a, b);
        return;
    }
    int64_t from = PointAngle(a, &c);
    const int64_t to = PointAngle(b, &c);
    constexpr int64_t kTurn = 360LL * kDegree;
    // Adds whole turns until from is not below to. From 10 to 350 degrees, from becomes 370 and
    // the sweep is 20.
    if (from < to) from += kTurn * ((to - from - 1) / kTurn + 1);
    const int64_t sweep = from - to;
    // The two sides of a joint sweep in opposite senses, so a turn of 30 degrees gives 30 on the
    // outer side and 330 on the inner one. The inner side gets a straight edge, as does a sweep
    // too small to show.
    if (sweep <= kDegree || sweep > 180 * kDegree) {
        EmitEdge(a, b);
        return;
    }
    // Rounds up to pieces of about 45 degrees: 90 gives 2, 100 gives 3, and the largest sweep of
    // 180 gives 4, which just fills controls.
    const int32_t n = std::max<int32_t>(1, int32_t((sweep + 44 * kDegree) / (45 * kDegree)));
    const int32_t step = int32_t(sweep / n);
    // Control points lie outside the circle, where the tangents at the ends of a piece cross. For
    // steps of 45 degrees and a half width of 100 that is 100 / cos 22.5, about 108.
    const int32_t r = FixedDiv(width_ / 2, FixedCos(step / 2, 16, 16));
    Point controls[4];
    for (int32_t k = 0; k < n; ++k)
        PolarToPoint(r, int32_t(from - step / 2 - int64_t(k) * step), &c, &controls[k]);
    Point pen = a;
    for (int32_t k = 0; k < n; ++k) {
        // The middle of two neighbouring control points lies on the circle, so the pieces meet
        // smoothly. The last piece ends exactly on b, which leaves no rounding gap in the loop.
        const Point next = k == n - 1 ? b
                                      : Point{int32_t((int64_t(controls[k].x) + controls[k + 1].x) >> 1),
                                              int32_t((int64_t(controls[k].y) + controls[k + 1].y) >> 1)};
        CurveSegment piece;
        piece.x0 = pen.x, piece.y0 = pen.y, piece.cx = controls[k].x, piece.cy = controls[k].y;
        piece.x1 = next.x, piece.y1 = next.y, piece.isLine = 0;
        Emit(piece);
        pen = next;
    }
}

// Pushes the edge from a to b outwards by half its length. With a = (100,4) and b = (100,-4), h is
// (0,-4) and the corners are (104,4) and (104,-4).
void StrokeBuilder::SquareCap(const Point& a, const Point& b) {
    const Point h{(b.x - a.x) / 2, (b.y - a.y) / 2};
    const Point pa{a.x - h.y, a.y + h.x}, pb{b.x - h.y, b.y + h.x};
    EmitEdge(a, pa);
    EmitEdge(pa, pb);
    EmitEdge(pb, b);
}

void StrokeBuilder::MiterJoin(const CurveSegment& p, const CurveSegment& q, const Point& v, bool reversed) {
    CurveSegment pp = p, qq = q, unused;
    // A curved side is cut near the joint, and the chord of the short piece serves as its tangent
    // there.
    if (!p.isLine) SplitCurveAt(p, 0xf000, &unused, &pp);
    if (!q.isLine) SplitCurveAt(q, 0x1000, &qq, &unused);
    const Point pEnd = End(pp), qStart = Start(qq);
    Point path[4] = {pEnd, qStart};
    int count = 2;
    const double dpx = double(pp.x1) - pp.x0, dpy = double(pp.y1) - pp.y0;
    const double dqx = double(qq.x1) - qq.x0, dqy = double(qq.y1) - qq.y0;
    const double cross = dqy * dpx - dpy * dqx;
    if (cross != 0) {
        const double ex = double(pp.x0) - qq.x0, ey = double(pp.y0) - qq.y0;
        const double s = (ey * dqx - ex * dqy) / cross;
        const double u = (ey * dpx - ex * dpy) / cross;
        // The crossing lies past the end of p and before the start of q on the outer side of the
        // turn. Otherwise path keeps its two points and the gap closes with a straight edge.
        if (s > 1 && u < 0) {
            const double mx = std::round(pp.x0 + s * dpx), my = std::round(pp.y0 + s * dpy);
            // Twice the distance from vertex to tip, to compare with the limit times the full
            // width. A right angle at width 20 gives about 28.3; a limit of 3.0 allows 60, so the
            // tip stays.
            const double length = 2 * std::hypot(v.x - mx, v.y - my);
            // The file's limit is held so that a miter tip stays near its vertex.
            const double limit = std::min<double>(double(miterLimit) * width_ / 256, kMaxMiterLength);
            if (length <= limit) {
                path[0] = pEnd, path[1] = {Round(mx), Round(my)}, path[2] = qStart;
                count = 3;
            } else {
                // Cuts the tip square to the line from vertex to tip, at half the limit from the
                // vertex. For length 80 and limit 60, k is 0.75 and the cut lies 30 out instead of
                // 40. The two sides are then extended to that cut.
                const double k = limit / length;
                const double cx = mx + (1 - k) * (v.x - mx), cy = my + (1 - k) * (v.y - my);
                const double dx = my - v.y, dy = v.x - mx;
                auto meet = [&](double px, double py, double ddx, double ddy, Point* out) {
                    const double den = dy * ddx - dx * ddy;
                    if (den == 0) return false;
                    const double t = ((py - cy) * dx - (px - cx) * dy) / den;
                    out->x = Round(px + t * ddx), out->y = Round(py + t * ddy);
                    return true;
                };
                Point q1, q2;
                if (meet(pp.x0, pp.y0, dpx, dpy, &q1) && meet(qq.x0, qq.y0, dqx, dqy, &q2)) {
                    path[0] = pEnd, path[1] = q1, path[2] = q2, path[3] = qStart;
                    count = 4;
                }
            }
        }
    }
    // The path was built from p to q, but the left side is emitted backwards and needs the points
    // in the opposite order.
    if (reversed) std::reverse(path, path + count);
    for (int i = 0; i + 1 < count; ++i) EmitEdge(path[i], path[i + 1]);
}

void StrokeBuilder::FinishPath() {
    if (printing && lineFlags == 0) return;
    const bool simple = Simple();
    if (started_) {
        const Ends& s = pathStart_;
        const Ends& p = previous_;
        // The path counts as closed when its first and last centres are equal, compared after any
        // snapping. The first segment is then joined on as if it followed the last one.
        if (!(lineFlags & kNoClose) && PointsNear(s.centre, p.centre, 0)) {
            const int32_t join = Join();
            if (simple || join == kBevelJoin) {
                EmitEdge(s.left, p.left);
                EmitEdge(p.right, s.right);
            } else if (join == kRoundStyle) {
                RoundArc(s.left, p.left, p.centre);
                RoundArc(p.right, s.right, p.centre);
            } else if (join == kMiterJoin) {
                MiterJoin(previousLeft_, firstLeft_, p.centre, true);
                MiterJoin(previousRight_, firstRight_, p.centre, false);
            }
        } else if (simple) {
            EmitEdge(s.left, s.right);
            EmitEdge(p.right, p.left);
        } else {
            // The end cap runs from right to left and the start cap from left to right, which
            // carries on the direction of the sides and closes the loop.
            switch (EndCap()) {
            case kRoundStyle: RoundArc(p.right, p.left, p.centre); break;
            case kNoCap: EmitEdge(p.right, p.left); break;
            case kSquareCap: SquareCap(p.right, p.left); break;
            default: break;
            }
            switch (StartCap()) {
            case kRoundStyle: RoundArc(s.left, s.right, s.centre); break;
            case kNoCap: EmitEdge(s.left, s.right); break;
            case kSquareCap: SquareCap(s.left, s.right); break;
            default: break;
            }
        }
    } else if (hasLastPoint_) {
        // A path of one point: a dot.
        const Point d = lastPoint_;
        // The two halves add up to the full width when it is odd: 5 splits into 2 and 3.
        const int32_t hw = width_ / 2, ho = width_ - hw;
        if (simple) {
            if (EndCap() == kNoCap) return;
            EmitEdge({d.x - hw, d.y - hw}, {d.x - hw, d.y + ho});
            EmitEdge({d.x + ho, d.y + ho}, {d.x + ho, d.y - hw});
        } else {
            // Top and bottom of the dot. The start cap's style shapes one half between them and
            // the end cap's style the other, so the two may differ.
            Point t{d.x, d.y - hw}, bm{d.x, d.y + ho};
            if (Hinting() && scale_ > 1) {
                HintPoint(&t.x, &t.y);
                HintPoint(&bm.x, &bm.y);
            }
            switch (StartCap()) {
            case kRoundStyle: RoundArc(t, bm, d); break;
            case kSquareCap: EmitEdge({t.x - hw, t.y}, {bm.x - hw, bm.y}); break;
            default: break;
            }
            switch (EndCap()) {
            case kRoundStyle: RoundArc(bm, t, d); break;
            case kSquareCap: EmitEdge({bm.x + ho, bm.y}, {t.x + ho, t.y}); break;
            default: break;
            }
        }
    }
    // The width and fill stay set, so another path can follow without a new SetWidth.
    started_ = false;
    hasLastPoint_ = false;
}

void StrokeBuilder::StrokeThinLine(const CurveSegment& s) { StrokeThinCopies(s); }

void StrokeBuilder::StrokeThinCurve(const CurveSegment& s) {
    // Past the depth bound (a curve that rounding keeps from getting flatter) the piece draws
    // as its chord.
    if (depth >= kMaxThinDepth) {
        StrokeThinCopies(Line(Start(s), End(s)));
        return;
    }
    if (CurveFlatness(s) > 2) {
        const int32_t ax = s.cx - s.x0, ay = s.cy - s.y0, bx = s.x1 - s.cx, by = s.y1 - s.cy;
        const bool steepA = std::abs(ay) > std::abs(ax), steepB = std::abs(by) > std::abs(bx);
        const bool flipX = (ax > 0 && bx < 0) || (ax < 0 && bx > 0);
        const bool flipY = (ay > 0 && by < 0) || (ay < 0 && by > 0);
        // The copies of a piece shift along one axis, picked from its chord. A curve that changes
        // between flat and steep, or doubles back in x or y, is halved until its pieces suit a
        // single axis.
        if (steepA != steepB || flipX || flipY) {
            CurveSegment first, second;
            SplitCurveHalf(s, &first, &second);
            ++depth;
            StrokeThinCurve(first);
            StrokeThinCurve(second);
            --depth;
            return;
        }
    }
    StrokeThinCopies(s);
}

// Shifts two copies across the main direction, in x for steep segments and in y for flat ones, so
// that they lie width_ sub-pixels apart: 1 and 0, 1 and 1, or 1 and 2. The sign puts the left copy
// on the side where the thick route's normal points.
void StrokeBuilder::StrokeThinCopies(const CurveSegment& s) {
    const int64_t dy = int64_t(s.y1) - s.y0, dx = int64_t(s.x0) - s.x1;
    const bool steep = std::abs(dy) > std::abs(dx);
    const int64_t d = steep ? dy : dx;
    const int32_t sign = d > 0 ? 1 : d < 0 ? -1 : 0;
    int32_t leftMove = 0, rightMove = 0;
    switch (width_) {
    case 1:
        if (sign > 0) leftMove = sign;
        else rightMove = -sign;
        break;
    case 2: leftMove = sign, rightMove = -sign; break;
    case 3: leftMove = sign, rightMove = -2 * sign; break;
    default: break;
    }
    CurveSegment left = s, right = s;
    auto move = [&](CurveSegment* c, int32_t by) {
        if (steep) c->x0 += by, c->cx += by, c->x1 += by;
        else c->y0 += by, c->cy += by, c->y1 += by;
    };
    move(&left, leftMove);
    move(&right, rightMove);
    CurveSegment reversed;
    ReverseCurve(left, &reversed);
    Emit(reversed);
    Emit(right);
    const Point ls = Start(left), rs = Start(right);
    // Thin segments are linked by straight edges whatever the join style.
    if (started_) {
        EmitEdge(ls, previous_.left);
        EmitEdge(previous_.right, rs);
    } else {
        pathStart_ = {ls, Start(s), rs};
        started_ = true;
    }
    previous_ = {End(left), End(s), End(right)};
}

}  // namespace tvx
