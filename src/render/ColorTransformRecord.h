// The colour transform of the whole system: 8.8 multipliers (256 = 1.0) and adders
// per channel. A channel c becomes ((c x m) >> 8) + a, clamped to 0..255.
#pragma once
#include <cstdint>

#include "render/ColorWords.h"

namespace tvx {

struct ColorTransformRecord {
  static constexpr uint32_t kHasMultiply = 1;  // some multiplier is not 256
  static constexpr uint32_t kHasAdd = 2;       // some adder is not 0
  static constexpr int kMaxGradientStops = 16;

  // 0 means identity: the transform is skipped whatever the terms hold. Code that
  // writes terms directly calls UpdateFlags afterwards.
  uint32_t flags = 0;
  int16_t alphaMultiplier = 256;
  int16_t alphaAdder = 0;
  int16_t redMultiplier = 256;
  int16_t redAdder = 0;
  int16_t greenMultiplier = 256;
  int16_t greenAdder = 0;
  int16_t blueMultiplier = 256;
  int16_t blueAdder = 0;

  void SetIdentity();
  void UpdateFlags();
  // Flags and all eight terms equal.
  static bool IsEqual(const ColorTransformRecord& x, const ColorTransformRecord& y);
  // Only the alpha multiplier (0..256) differs from identity; flags not consulted.
  bool IsAlphaOnly() const;
  // True when the transform can make opaque pixels translucent.
  bool MayReduceAlpha() const;
  // This becomes the transform that applies `other` first and then this one.
  void Concatenate(const ColorTransformRecord& other);
  void ApplyToColorWords(ColorWords* run, int count) const;
  // Packed colour alpha << 24 | blue << 16 | green << 8 | red.
  void TransformColor(uint32_t* out, uint32_t color) const;
  // Gradient record: stop count, 16 ratio bytes, then red, green, blue, alpha per
  // stop. A stop count above 16 is lowered to 16 in the record.
  void ApplyToGradient(uint8_t* gradient) const;

  // Clamped channel arithmetic, shared with the code that builds lookup tables.
  static uint8_t ApplyChannel(uint32_t c, int16_t multiplier, int16_t adder) {
    int32_t v = (static_cast<int32_t>(c) * multiplier >> 8) + adder;
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
  }
};

}  // namespace tvx
