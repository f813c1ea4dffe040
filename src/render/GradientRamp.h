// Colour ramps of gradient fills: 257 premultiplied entries (blue, green, red, alpha) built from a
// gradient's stops, shared through the player's ramp cache.
#pragma once
#include <cstdint>

namespace tvx {

struct GradientRecord {
    static constexpr int kMaxStops = 16;
    uint8_t stopCount = 0;
    uint8_t ratios[kMaxStops] = {};
    // Bytes red, green, blue, alpha in memory order, not premultiplied.
    uint8_t colors[kMaxStops][4] = {};
};

// Mode bits 0-1: interpolation (1 = in linear RGB); bits 2-3: spread.
constexpr uint8_t kGradientLinearRgb = 1;

struct GradientRamp {
    static constexpr int kEntries = 257;
    uint8_t entries[kEntries][4];  // blue, green, red, alpha; premultiplied
};

// Fills the 257 entries; entry i is the colour at ratio i. A null output does nothing.
void BuildGradientRamp(GradientRamp* out, const GradientRecord& record, uint8_t mode);

}  // namespace tvx
