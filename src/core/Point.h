// Points and vectors in twips, and the fixed-point lengths and angles that go with them.
#pragma once
#include <cstdint>

namespace tvx {

struct Point {
  int32_t x = 0;
  int32_t y = 0;
};

struct FloatPoint {
  float x = 0;
  float y = 0;
};

// |a - b| <= tolerance.
bool NearlyEqual(double a, double b, double tolerance);
// Each coordinate times a 16.16 scale.
void ScalePoint(const Point& point, int32_t scale, Point* out);
// q + (p - q) x t per coordinate: t = 0 gives q, t = 1.0 (16.16) gives p.
void LerpPoint(const Point& p, const Point& q, int32_t t, Point* out);
// Octagonal estimate |x| + |y| - min(|x|, |y|) / 2, saturating at 0x7fffffff.
int32_t PointLengthEstimate(const Point& v);
int32_t PointDistanceEstimate(const Point& p, const Point& q);
// Fixed-point length, accurate to about one unit in 2^16 of the larger component;
// saturates at 0x7fffffff.
int32_t VectorLength(const Point& v);
// VectorLength of count points given by coordinates, the same values at a lower cost each.
void VectorLengths(const int32_t* xs, const int32_t* ys, int32_t count, int32_t* out);
int32_t PointDistance(const Point& p, const Point& q);
float FloatVectorLength(const FloatPoint& v);
// Angle of p (minus the origin when one is given) in 16.16 degrees, (-180, 180].
int32_t PointAngle(const Point& p, const Point* origin);
// (length x cos, length x sin) plus the origin; length and angle 16.16.
void PolarToPoint(int32_t length, int32_t angle, const Point* origin, Point* out);
// Rescales v in place to the given length; a zero vector is left alone.
void NormalizeVector(Point* v, int32_t length);

}  // namespace tvx
