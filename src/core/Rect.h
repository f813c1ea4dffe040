// Axis-aligned rectangle in twips or pixels, with an explicit empty state.
#pragma once
#include <cstdint>

#include "core/Point.h"

namespace tvx {

struct Rect {
  // An empty rectangle has all four fields set to this; only xmin is ever tested.
  static constexpr int32_t kEmpty = 0x7ffffff;
  static constexpr int32_t kHugeMin = -4194304;
  static constexpr int32_t kHugeMax = 4194303;

  int32_t xmin = kEmpty;
  int32_t xmax = kEmpty;
  int32_t ymin = kEmpty;
  int32_t ymax = kEmpty;

  bool IsEmpty() const { return xmin == kEmpty; }
  int32_t Width() const { return xmax - xmin; }
  int32_t Height() const { return ymax - ymin; }

  void SetEmpty();
  // The largest rectangle, meaning "everything".
  void SetHuge();
  void SetFromCorners(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
  void SetFromPoints(const Point& p, const Point& q);
  // Moves a non-empty rectangle.
  void Offset(int32_t dx, int32_t dy);
  // 0 (xmin, ymax), 1 (xmax, ymax), 2 (xmax, ymin), 3 (xmin, ymin), 4..7 the middles
  // of the ymax, xmax, ymin and xmin edges, anything else the centre.
  void GetAnchorPoint(int which, Point* out) const;
  // An empty rectangle becomes the point.
  void IncludePoint(const Point& point);
  bool ContainsPoint(const Point& point) const;
  int32_t DiagonalLength() const;
  // Moves every edge inward (outward for Inflate) by n; inverted becomes empty.
  void Inset(int32_t n);
  void Inflate(int32_t n);
  // Multiplies all four fields by n; inverted becomes empty.
  void Scale(int32_t n);

  // Touching edges give a non-empty result of zero width.
  static void Intersect(const Rect& a, const Rect& b, Rect* out);
  // Touching rectangles overlap; an empty a overlaps nothing.
  static bool Overlaps(const Rect& a, const Rect& b);
  static bool ContainsRect(const Rect& outer, const Rect& inner);
  static bool NearlyEquals(const Rect& a, const Rect& b, int32_t tolerance);
  // Length of the gap between the two rectangles (0 on an axis where they overlap).
  static int32_t Distance(const Rect& a, const Rect& b);
  static void Union(const Rect& a, const Rect& b, Rect* out);
  // Moves each edge of target by (moved - reference edge) x target size / reference size.
  static void ApplyScaledDelta(const Rect& reference, const Rect& moved, Rect* target);
  // Each field start + (end - start) x t, t in 16.16; empty rectangles are not special.
  static void Lerp(const Rect& start, const Rect& end, int32_t t, Rect* out);
};

}  // namespace tvx
