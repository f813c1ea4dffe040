// Operations on the pixel form: laying pixels over others, the blend states, and colour
// transforms applied to runs through channel tables.
#pragma once
#include <cstdint>

#include "render/PixelLanes.h"

namespace tvx {

// Spans are composited in chunks of this many pixels.
constexpr int32_t kCompositeChunk = 224;

enum BlendState : uint8_t {
    kBlendOpaque = 0,
    kBlendNormal = 1,
    kBlendLayer = 2,
    kBlendMultiply = 3,
    kBlendScreen = 4,
    kBlendLighten = 5,
    kBlendDarken = 6,
    kBlendDifference = 7,
    kBlendAdd = 8,
    kBlendSubtract = 9,
    kBlendInvert = 10,
    kBlendAlpha = 11,
    kBlendErase = 12,
    kBlendOverlay = 13,
    kBlendHardlight = 14,
};

// The names of the blend states, as scripts and files spell them.
extern const char* const kBlendStateNames[15];

// destination = source over destination, pixel by pixel (the vector form when the process's
// vector flag is set; both give the same pixels).
void BlendOverRun(const PixelLanes* source, PixelLanes* destination, int32_t count);
void BlendOverRunPlain(const PixelLanes* source, PixelLanes* destination, int32_t count);
void BlendOverRunVector(const PixelLanes* source, PixelLanes* destination, int32_t count);
// The same with one source colour.
void SolidOverRun(PixelLanes color, PixelLanes* destination, int32_t count);
void SolidOverRunPlain(PixelLanes color, PixelLanes* destination, int32_t count);
void SolidOverRunVector(PixelLanes color, PixelLanes* destination, int32_t count);
// One pixel in a blend state.
PixelLanes BlendPixels(PixelLanes source, PixelLanes destination, uint8_t state);
// A run in a blend state; with constantSource the source is one pixel used for every one.
void BlendPixelRun(const PixelLanes* source, PixelLanes* destination, int32_t count, uint8_t state,
                   bool constantSource);

// out[i] = clamp((adder x 256 + i x multiplier) >> 8) to 0..255.
void BuildChannelTable(int32_t multiplier, int32_t adder, uint8_t* out);

// A colour transform prepared for runs of pixels.
struct ColorTransformTable {
    uint8_t red[256];
    uint8_t green[256];
    uint8_t blue[256];
    uint8_t alpha[256];
    uint8_t mode;  // 0 alpha stays 255, 1 general (premultiplied), 3 alpha only
    // Multipliers of blue, green, red, alpha, then adders of blue, green, red, alpha.
    int16_t terms[8];
};

void TransformPixelRow(const ColorTransformTable& table, PixelLanes* run, int32_t count);

}  // namespace tvx
