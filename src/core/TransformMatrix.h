// 2-D affine matrix whose linear terms are 16.16 fixed point (mode 0, the movie
// format's own form) or single-precision floats (mode 1, version-8 code). Any
// operation that meets a float matrix computes in floats.
#pragma once
#include <cstdint>

#include "core/Point.h"
#include "core/Rect.h"

namespace tvx {

class CorePlayer;

// One linear term: which member is meaningful depends on the matrix mode.
union MatrixTerm {
  int32_t fixed;
  float real;
};

struct TransformMatrix {
  static constexpr int32_t kFixedMode = 0;
  static constexpr int32_t kFloatMode = 1;

  // x' = a x + c y + tx, y' = b x + d y + ty.
  MatrixTerm a{0x10000};
  MatrixTerm b{0};
  MatrixTerm c{0};
  MatrixTerm d{0x10000};
  int32_t tx = 0;  // twips in both modes
  int32_t ty = 0;
  int32_t mode = kFixedMode;

  bool IsFloat() const { return mode == kFloatMode; }

  // Float identity for a player running version-8 code, else fixed identity.
  void SetIdentity(const CorePlayer* player);
  void SetFixedIdentity();
  void SetFloatIdentity();
  // Stored in the current mode; fixed terms are value x 65536 truncated toward zero.
  void Set(double a, double b, double c, double d, int32_t tx, int32_t ty);
  double GetA() const { return GetTerm(a); }
  double GetB() const { return GetTerm(b); }
  double GetC() const { return GetTerm(c); }
  double GetD() const { return GetTerm(d); }
  // Fixed terms are value x 65536 rounded through single precision to the nearest.
  void SetA(double v) { SetTerm(&a, v); }
  void SetB(double v) { SetTerm(&b, v); }
  void SetC(double v) { SetTerm(&c, v); }
  void SetD(double v) { SetTerm(&d, v); }
  void ToFloatMode();
  void ToFixedMode();
  void SetScale(int32_t sx, int32_t sy);  // 16.16, mode 0
  void SetScaleFloat(float sx, float sy);  // mode 1
  void SetRotation(int32_t angle);          // 16.16 degrees, mode 0
  void SetRotationFloat(double degrees);    // mode 1

  bool IsPositiveScaleOnly() const;
  // Linear terms within 1/4096 of the identity; the translation is not looked at.
  bool IsNearlyIdentity() const;
  bool IsRotatedOrSkewed() const;

  // All six stored words compared as integers; the mode is not compared.
  static bool NearlyEquals(const TransformMatrix& m1, const TransformMatrix& m2, int32_t tolerance);
  static bool NearlyEqualsFloat(const TransformMatrix& m1, const TransformMatrix& m2, float tolerance);
  // Converts both matrices in place to the player's mode, then compares a..d.
  static bool NearlyEqualsLinear(TransformMatrix* m1, TransformMatrix* m2, int32_t tolerance,
                                 const CorePlayer* player);

  void TransformPoint(const Point& point, Point* out) const;
  void TransformVector(const Point& vector, Point* out) const;
  // Bounds of the four transformed corners; empty stays empty.
  void TransformRect(const Rect& rect, Rect* out) const;
  // Length of (d, d) transformed, over sqrt 2; at least 1 when d > 0.
  int32_t TransformDistance(int32_t d) const;

  // out = first then second. Two fixed matrices give a fixed result; otherwise both
  // inputs are converted to float mode in place and the result is float.
  static void Concat(TransformMatrix* first, TransformMatrix* second, TransformMatrix* out);
  // Always in floats on converted copies; the inputs are left alone.
  static void ConcatToFloat(const TransformMatrix& first, const TransformMatrix& second,
                            TransformMatrix* out);
  // A singular matrix inverts to the player's identity.
  static void Invert(const TransformMatrix& m, TransformMatrix* out, const CorePlayer* player);
  // Maps `from` onto `to` without rotation: x from the xmin edges, y from the ymax edges.
  static void SetRectToRect(const Rect& from, const Rect& to, TransformMatrix* out,
                            const CorePlayer* player);
  // Scales and rotation (16.16 degrees) of the linear part; skewed when the matrix
  // differs from scale-then-rotate by more than 1/16.
  static void GetScaleAndRotation(const TransformMatrix& m, Point* scales, int32_t* rotation,
                                  bool* skewed);
  // Interpolation by a 16.16 ratio in the player's mode; inputs of the other mode are
  // converted in place.
  static void Lerp(TransformMatrix* start, TransformMatrix* end, int32_t t, TransformMatrix* out,
                   const CorePlayer* player);

 private:
  double GetTerm(MatrixTerm term) const { return IsFloat() ? static_cast<double>(term.real) : term.fixed / 65536.0; }
  void SetTerm(MatrixTerm* term, double v);
};

// All-float copy of a matrix, for callers that work in floats.
struct FloatMatrix {
  float a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

  static FloatMatrix FromMatrix(const TransformMatrix& m);
  void TransformPoint(const FloatPoint& point, FloatPoint* out) const;
};

}  // namespace tvx
