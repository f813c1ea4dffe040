/*
 * Turns a gradient's stops into a table of 257 colours. The walk takes the entries in rising order
 * and holds the pair of stops around the current one, so it counts on rising ratios. Mixing is
 * done on colours without premultiplication, in linear light when the mode asks for it; the way
 * back from linear and then the premultiplication follow, in that order.
 */
#include "render/GradientRamp.h"

#include <cmath>

namespace tvx {

namespace {

struct Color {
    int32_t c[4];  // red, green, blue, alpha
};

int32_t ToLinear(int32_t channel) {
    float v = static_cast<float>(channel) / 255.0f;
    float l = v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
    return static_cast<int32_t>(l * 255.0f);
}

int32_t FromLinear(int32_t channel) {
    float v = static_cast<float>(channel) / 255.0f;
    float s = v <= 0.0031308f ? v * 12.92f : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
    return static_cast<int32_t>(s * 255.0f);
}

Color StopColor(const GradientRecord& record, int stop, bool linear) {
    Color k;
    for (int i = 0; i < 4; ++i) k.c[i] = record.colors[stop][i];
    if (linear) {
        for (int i = 0; i < 3; ++i) k.c[i] = ToLinear(k.c[i]);
    }
    return k;
}

}  // namespace

void BuildGradientRamp(GradientRamp* out, const GradientRecord& record, uint8_t mode) {
    if (!out) return;
    bool linear = (mode & 3) == kGradientLinearRgb;
    int stops = record.stopCount > GradientRecord::kMaxStops ? GradientRecord::kMaxStops : record.stopCount;
    Color c0{}, c1{};
    int32_t r0 = 0, r1 = 256;
    int next = 0;
    // Both ends start as the first stop, so entries up to its ratio are flat; without stops the
    // zero colours leave the whole ramp transparent.
    if (stops > 0) {
        c0 = c1 = StopColor(record, 0, linear);
        r1 = record.ratios[0];
        next = 1;
    }
    for (int32_t i = 0; i < GradientRamp::kEntries; ++i) {
        // Only one stop is passed per entry.
        if (r1 < i) {
            r0 = r1;
            c0 = c1;
            if (next < stops) {
                r1 = record.ratios[next];
                c1 = StopColor(record, next, linear);
                ++next;
            } else {
                // Both ends now hold the last stop's colour, so the remaining entries are flat.
                r1 = 256;
            }
        }
        int32_t w0 = r1 - i, w1 = i - r0, t = w0 + w1;
        Color e;
        // Between ratios 100 and 200, entry 150 weighs both stops by 50. A first ratio of 0 makes
        // t zero at entry 0, which must not divide.
        for (int k = 0; k < 4; ++k) e.c[k] = t < 1 ? c0.c[k] : (c1.c[k] * w1 + c0.c[k] * w0) / t;
        if (linear) {
            for (int k = 0; k < 3; ++k) e.c[k] = FromLinear(e.c[k]);
        }
        int32_t alpha = e.c[3];
        if (alpha == 0) {
            e.c[0] = e.c[1] = e.c[2] = 0;
        } else if (alpha != 255) {
            // Channel 255 at alpha 128 becomes 255 * 129 >> 8 = 128.
            for (int k = 0; k < 3; ++k) e.c[k] = (e.c[k] * (alpha + 1)) >> 8;
        }
        out->entries[i][0] = static_cast<uint8_t>(e.c[2]);
        out->entries[i][1] = static_cast<uint8_t>(e.c[1]);
        out->entries[i][2] = static_cast<uint8_t>(e.c[0]);
        out->entries[i][3] = static_cast<uint8_t>(alpha);
    }
}

}  // namespace tvx
