// Signatures of the rasterizer's per-format and per-rule routines, which live in the
// process-wide display tables and are copied into a renderer when its target is bound.
// Pixel ranges are half-open: x0 included, x1 excluded, in pixels of the current row.
#pragma once
#include <cstdint>

#include "render/PixelLanes.h"

namespace tvx {

class ScanlineRenderer;
struct FillRecord;
struct ActiveEdge;

// Destination row readers and writers (one per destination pixel format).
using RowReader = void (*)(ScanlineRenderer* renderer, int32_t x0, int32_t x1, PixelLanes* out);
using RowWriter = void (*)(ScanlineRenderer* renderer, int32_t x0, int32_t x1, const PixelLanes* run);
// Palette targets: a run of pixels to palette indexes, one byte per pixel.
using PixelConverter = void (*)(ScanlineRenderer* renderer, int32_t x0, int32_t x1, const PixelLanes* run,
                                uint8_t* indexes);
// A fill painting pixels x0..x1 of the current row on its own.
using SpanPainter = void (*)(FillRecord* fill, int32_t x0, int32_t x1);
// A fill laid over a buffer of pixels (buffer[0] is pixel x0).
using CompositingPainter = void (*)(FillRecord* fill, int32_t x0, int32_t x1, PixelLanes* buffer);
// The colour of a fill at one pixel of the renderer's current row.
using FillSampler = void (*)(FillRecord* fill, int32_t x, PixelLanes* out);
// What an edge does to the active fills when the sweep crosses it.
using CrossingHandler = void (*)(ScanlineRenderer* renderer, ActiveEdge* edge);

constexpr int kDestinationFormatCount = 9;
constexpr int kEdgeRuleCount = 3;

}  // namespace tvx
