/*
 * Computes with integer rectangles whose edges are inclusive, so one of zero width or height still
 * holds points. Emptiness is a separate state, with kEmpty in all four fields; Offset, Inset,
 * Scale, Intersect and Union test for it first, which keeps the marker from entering the
 * arithmetic as a coordinate. Inset, Scale and Intersect turn a result with crossed edges into
 * that state.
 */
#include "core/Rect.h"

#include <algorithm>

#include "core/Interpolation.h"

namespace tvx {

void Rect::SetEmpty() { xmin = xmax = ymin = ymax = kEmpty; }

void Rect::SetHuge() {
  xmin = ymin = kHugeMin;
  xmax = ymax = kHugeMax;
}

// Any two opposite corners will do: sorting each axis gives the min <= max order that the
// containment and overlap tests count on.
void Rect::SetFromCorners(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  xmin = std::min(x1, x2);
  xmax = std::max(x1, x2);
  ymin = std::min(y1, y2);
  ymax = std::max(y1, y2);
}

void Rect::SetFromPoints(const Point& p, const Point& q) { SetFromCorners(p.x, p.y, q.x, q.y); }

void Rect::Offset(int32_t dx, int32_t dy) {
  if (IsEmpty()) return;
  xmin += dx;
  xmax += dx;
  ymin += dy;
  ymax += dy;
}

// Corners 0 to 3 go round from (xmin, ymax); 4 to 7 are edge midpoints, each between corners which
// - 4 and the next; any other value gives the centre. The shift rounds down, so edges -3 and 0
// have their middle at -2.
void Rect::GetAnchorPoint(int which, Point* out) const {
  int32_t mx = (xmin + xmax) >> 1, my = (ymin + ymax) >> 1;
  switch (which) {
    case 0: *out = {xmin, ymax}; break;
    case 1: *out = {xmax, ymax}; break;
    case 2: *out = {xmax, ymin}; break;
    case 3: *out = {xmin, ymin}; break;
    case 4: *out = {mx, ymax}; break;
    case 5: *out = {xmax, my}; break;
    case 6: *out = {mx, ymin}; break;
    case 7: *out = {xmin, my}; break;
    default: *out = {mx, my}; break;
  }
}

void Rect::IncludePoint(const Point& point) {
  if (IsEmpty()) {
    xmin = xmax = point.x;
    ymin = ymax = point.y;
    return;
  }
  xmin = std::min(xmin, point.x);
  xmax = std::max(xmax, point.x);
  ymin = std::min(ymin, point.y);
  ymax = std::max(ymax, point.y);
}

bool Rect::ContainsPoint(const Point& point) const {
  // The empty marker is a real coordinate; an empty rectangle contains nothing.
  if (IsEmpty()) return false;
  return point.x >= xmin && point.x <= xmax && point.y >= ymin && point.y <= ymax;
}

int32_t Rect::DiagonalLength() const { return VectorLength({Width(), Height()}); }

void Rect::Inset(int32_t n) {
  if (IsEmpty()) return;
  xmin += n;
  xmax -= n;
  ymin += n;
  ymax -= n;
  // Edges 0 and 10 inset by 5 meet at 5 and stay a valid zero-width rectangle; by 6 they cross (6
  // and 4) and it becomes empty.
  if (xmax < xmin || ymax < ymin) SetEmpty();
}

void Rect::Inflate(int32_t n) { Inset(-n); }

void Rect::Scale(int32_t n) {
  if (IsEmpty()) return;
  xmin *= n;
  xmax *= n;
  ymin *= n;
  ymax *= n;
  // A negative factor swaps the edges: 10..20 times -1 gives -10..-20, hence empty rather than
  // mirrored.
  if (xmax < xmin || ymax < ymin) SetEmpty();
}

void Rect::Intersect(const Rect& a, const Rect& b, Rect* out) {
  if (a.IsEmpty() || b.IsEmpty()) {
    out->SetEmpty();
    return;
  }
  // Built in a local, so out may be a or b.
  Rect r{std::max(a.xmin, b.xmin), std::min(a.xmax, b.xmax), std::max(a.ymin, b.ymin),
         std::min(a.ymax, b.ymax)};
  if (r.xmax < r.xmin || r.ymax < r.ymin) r.SetEmpty();
  *out = r;
}

bool Rect::Overlaps(const Rect& a, const Rect& b) {
  if (a.IsEmpty() || b.IsEmpty()) return false;
  // Touching counts: 0..10 and 10..20 overlap, matching the zero-width result Intersect gives for
  // them.
  return !(b.xmin > a.xmax || b.xmax < a.xmin || b.ymin > a.ymax || b.ymax < a.ymin);
}

bool Rect::ContainsRect(const Rect& outer, const Rect& inner) {
  if (outer.IsEmpty() || inner.IsEmpty()) return false;
  return inner.xmin >= outer.xmin && inner.xmax <= outer.xmax && inner.ymin >= outer.ymin &&
         inner.ymax <= outer.ymax;
}

bool Rect::NearlyEquals(const Rect& a, const Rect& b, int32_t tolerance) {
  if (a.IsEmpty() || b.IsEmpty()) return a.IsEmpty() == b.IsEmpty();
  auto near = [tolerance](int32_t p, int32_t q) {
    int64_t d = static_cast<int64_t>(p) - q;
    return (d < 0 ? -d : d) <= tolerance;
  };
  return near(a.xmin, b.xmin) && near(a.xmax, b.xmax) && near(a.ymin, b.ymin) &&
         near(a.ymax, b.ymax);
}

int32_t Rect::Distance(const Rect& a, const Rect& b) {
  // On each axis at most one difference is positive, and overlap leaves 0. Gaps of 3 and 4 give a
  // distance of 5.
  int32_t dx = std::max({0, b.xmin - a.xmax, a.xmin - b.xmax});
  int32_t dy = std::max({0, b.ymin - a.ymax, a.ymin - b.ymax});
  return VectorLength({dx, dy});
}

void Rect::Union(const Rect& a, const Rect& b, Rect* out) {
  if (a.IsEmpty()) {
    *out = b;
    return;
  }
  if (b.IsEmpty()) {
    *out = a;
    return;
  }
  *out = Rect{std::min(a.xmin, b.xmin), std::max(a.xmax, b.xmax), std::min(a.ymin, b.ymin),
              std::max(a.ymax, b.ymax)};
}

namespace {
// delta x size / reference in wrapping 32-bit arithmetic, truncating; a reference of
// -1 negates rather than trapping on the one quotient that does not fit.
int32_t ScaledDelta(int32_t delta, int32_t size, int32_t reference) {
  int32_t product = static_cast<int32_t>(static_cast<uint32_t>(delta) * static_cast<uint32_t>(size));
  // A reference without extent would divide by zero; with 1 the delta is simply multiplied by
  // size.
  if (reference == 0) reference = 1;
  if (reference == -1) return static_cast<int32_t>(0u - static_cast<uint32_t>(product));
  return product / reference;
}
}  // namespace

void Rect::ApplyScaledDelta(const Rect& reference, const Rect& moved, Rect* target) {
  // Sizes are read before any edge moves, since the new xmin would change the width used for xmax.
  // With reference 0..100, moved 10..120 and target 0..50, the target becomes 5..60.
  int32_t w = target->Width(), h = target->Height();
  int32_t rw = reference.Width(), rh = reference.Height();
  target->xmin += ScaledDelta(moved.xmin - reference.xmin, w, rw);
  target->xmax += ScaledDelta(moved.xmax - reference.xmax, w, rw);
  target->ymin += ScaledDelta(moved.ymin - reference.ymin, h, rh);
  target->ymax += ScaledDelta(moved.ymax - reference.ymax, h, rh);
}

void Rect::Lerp(const Rect& start, const Rect& end, int32_t t, Rect* out) {
  *out = Rect{LerpField32(start.xmin, end.xmin, t), LerpField32(start.xmax, end.xmax, t),
              LerpField32(start.ymin, end.ymin, t), LerpField32(start.ymax, end.ymax, t)};
}

}  // namespace tvx
