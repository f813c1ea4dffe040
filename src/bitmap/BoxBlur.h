// The one blurring primitive of every blurred effect: a box blur along rows with a fractional box width,
// repeated for a number of passes, writing its result transposed so that a second call on the result
// blurs the other direction and restores the orientation.
//
// The fractional width is kept exact to 1/m pixel by a fixed-point unit weight m (m x r lies in [64, 128)
// for 32-bit pixels, [128, 256) for alpha bytes); the end pixels of the box weigh f < m. Radii are clamped
// to 254 and to half the row, so that no read leaves the row and no channel sum leaves 16 bits. A radius
// that is not a number blurs nothing.
#pragma once
#include <cstdint>

#include "core/Rect.h"

namespace tvx {

// 32-bit premultiplied pixels: row r of width pixels starts r x sourceStride bytes after source; pixel x
// of row r goes to destination + r x 4 + x x pixelStep (bytes). passes <= 0 writes nothing. False when a
// scratch row could not be allocated (nothing written).
bool BoxBlur(const uint8_t* source, int32_t sourceStride, uint8_t* destination, int32_t pixelStep, int32_t width,
             int32_t rows, double radius, int32_t passes);
// The same on bytes: pixel x of row r goes to destination + r + x x pixelStep.
bool BoxBlurAlpha(const uint8_t* source, int32_t sourceStride, uint8_t* destination, int32_t pixelStep,
                  int32_t width, int32_t rows, double radius, int32_t passes);

// The parts of the rectangle outside the clip, at most four (left, right, top, bottom strips, each only
// when not empty); the whole rectangle when they do not overlap (touching counts as overlap). Returns
// their number.
int32_t SubtractRect(const Rect& clip, const Rect& rect, Rect pieces[4]);

}  // namespace tvx
