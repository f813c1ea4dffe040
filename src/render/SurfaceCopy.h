// Copying a rectangle of pixels between surfaces of any two formats that have a row converter,
// optionally through an alpha mask taken from a third surface.
#pragma once
#include <cstdint>

#include "core/Point.h"
#include "core/Rect.h"

namespace tvx {

class OffscreenBuffer;

int32_t GetBytesPerPixel(const OffscreenBuffer& surface);
// Address of the pixel at a point; bottom-up surfaces count rows from the end of their memory.
// The step from one row to the next (negative for bottom-up surfaces) goes to rowStep.
uint8_t* GetPixelAddress(const OffscreenBuffer& surface, const Point& point, int32_t* rowStep);

// Clips the first rectangle to the first surface and moves the second by the same amounts
// (scaled by the ratio of their sizes), then clips the second to the second surface and moves
// the first back likewise. False when nothing remains.
bool ClipCopyRects(const OffscreenBuffer& first, const OffscreenBuffer& second, Rect* firstRect, Rect* secondRect);

// Copies the source rectangle to the destination point, blending premultiplied sources and
// dithering into 16-bit targets. With an alpha surface and point, every source pixel is first
// scaled by the alpha of the matching mask pixel. noBlend copies 32-bit premultiplied pixels
// as they are. The clipped destination rectangle goes to written (empty when nothing is left
// inside the surfaces). False when nothing was copied: nothing inside the surfaces, no
// converter for the pair, a surface without pixels, or no memory for a row buffer.
bool CopySurfacePixels(OffscreenBuffer& source, OffscreenBuffer& destination, const Rect& sourceRect,
                       const Point& destinationPoint, OffscreenBuffer* alphaSurface, const Point* alphaPoint,
                       bool noBlend, Rect* written);

}  // namespace tvx
