// Thin floating-point functions of the script engine's Math and of number conversion,
// and the written-out conversions from double to int that x86 defines and C++ does not.
#pragma once
#include <cstdint>

namespace tvx {

double GetNaN();       // the quiet NaN 0x7FF8000000000000
double GetInfinity();  // positive infinity
// +1 for positive infinity, -1 for negative infinity, 0 otherwise.
int IsInfinite(double x);
bool IsNaN(double x);
// False when either is NaN or only one is infinite; +0 equals -0.
bool DoublesEqual(double a, double b);
// NaN when b is 0, else the remainder of a / b with the sign of a.
double ModuloOrNaN(double a, double b);
double TruncateDouble(double x);  // toward zero
double RoundHalfUp(double x);     // floor(x + 0.5)

// Nearest integer, halves to even. NaN and values outside int32 give 0x80000000,
// the processor's "integer indefinite".
int32_t RoundDoubleToInt(double x);
int32_t RoundFloatToInt(float x);
// Truncation toward zero with the same indefinite result for NaN and out-of-range values.
int32_t TruncateDoubleToInt(double x);

double Floor(double x);
double Ceiling(double x);
double AbsoluteValue(double x);
double SquareRoot(double x);
double Cosine(double x);
double Sine(double x);
double Tangent(double x);
double ArcTangent(double y);
double ArcTangent2(double y, double x);
double NaturalLog(double x);
double ArcSine(double x);
double ArcCosine(double x);
double Exponential(double x);
// Mantissa in [0.5, 1) and the power of two; 0, infinities and NaN come back unchanged
// with exponent 0.
double SplitExponent(double x, int32_t* exponent);
double Power(double x, double y);

// Integer noise, all in wrapping 32-bit arithmetic.
int32_t HashNoiseInteger(int32_t x);
// The smallest power of two at least n and at least 2; 0 when it does not fit 32 bits.
uint32_t RoundUpToPowerOfTwo(uint32_t n);

}  // namespace tvx
