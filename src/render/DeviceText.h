// The arithmetic of static text drawn with device fonts: runs of at most 126 code bytes, and the
// device advance of each glyph from the running total of its text advances, so that truncation
// errors do not add up along a run.
#pragma once
#include <cstdint>

namespace tvx {

class DisplayObject;
struct DeviceTextCanvas;
struct RenderState;
struct TransformMatrix;

constexpr int32_t kDeviceRunBytes = 126;

// Glyphs of the next run: at most 126 narrow codes or 63 wide ones.
int32_t DeviceRunLength(int32_t glyphsLeft, bool wideCodes);
// Device advances of a run from its text advances through the text-to-device matrix's x scale:
// float players truncate the product, others take the 16.16 product rounded at bit 15.
void DeviceAdvances(const int32_t* advances, int32_t count, const TransformMatrix& m, bool floatPlayer, int32_t* out);

// Lays a colour (alpha << 24 | red << 16 | green << 8 | blue) over the pixels of [left, right) x
// [top, bottom) inside the canvas's clip, as device text lays its glyphs.
void FillCanvasRect(const DeviceTextCanvas& canvas, int32_t left, int32_t top, int32_t right, int32_t bottom,
                    uint32_t argb);

// Draws a static text instance (first text form) with the system's fonts into the canvas. False,
// having drawn nothing, when it must be drawn from its outlines instead: turned or mirrored, a font
// without its information, a font the system has by name, or one not marked for device drawing.
// For a printed page (toPage) the state's matrix is in the page's units and no renderer takes part.
bool DrawDeviceText(DisplayObject* instance, const RenderState& state, const DeviceTextCanvas& canvas,
                    bool toPage = false);

}  // namespace tvx
