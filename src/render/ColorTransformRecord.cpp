/*
 * Combines colour transforms and applies them to runs of colour words, packed colours and gradient
 * records. The flags word steers the work: at zero the applying methods and Concatenate skip the
 * arithmetic, so the flags must match the terms before any of them runs. Concatenate refreshes
 * them itself after merging two sets of terms.
 */
#include "render/ColorTransformRecord.h"

namespace tvx {
namespace {

// Gives what ApplyChannel gives with a multiplier of 256: 200 plus 100 stops at 255, and 20 minus
// 50 stops at 0.
uint16_t AddClamped(uint32_t c, int16_t adder) {
  int32_t v = static_cast<int32_t>(c) + adder;
  return static_cast<uint16_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Composition of two channels with truncating shifts, stored back into 16 bits.
void ConcatChannel(int16_t* mul, int16_t* add, int16_t otherMul, int16_t otherAdd) {
  // The new adder needs the old multiplier, so it is read before either store. With 128 and 10
  // here and 128 and 20 in the other, the adder becomes 10 + 10 = 20 and the multiplier 64; a
  // channel of 200 then gives 50 + 20 = 70, as it does in two steps through 120.
  int32_t m = *mul;
  *add = static_cast<int16_t>(*add + ((otherAdd * m) >> 8));
  *mul = static_cast<int16_t>((otherMul * m) >> 8);
}

}  // namespace

void ColorTransformRecord::SetIdentity() { *this = ColorTransformRecord{}; }

void ColorTransformRecord::UpdateFlags() {
  // Starting from zero drops a bit whose terms are back at identity, as when multipliers 512 and
  // 128 combine to 256.
  flags = 0;
  if (alphaMultiplier != 256 || redMultiplier != 256 || greenMultiplier != 256 ||
      blueMultiplier != 256) {
    flags |= kHasMultiply;
  }
  if (alphaAdder != 0 || redAdder != 0 || greenAdder != 0 || blueAdder != 0) flags |= kHasAdd;
}

bool ColorTransformRecord::IsEqual(const ColorTransformRecord& x, const ColorTransformRecord& y) {
  return x.flags == y.flags && x.alphaMultiplier == y.alphaMultiplier &&
         x.alphaAdder == y.alphaAdder && x.redMultiplier == y.redMultiplier &&
         x.redAdder == y.redAdder && x.greenMultiplier == y.greenMultiplier &&
         x.greenAdder == y.greenAdder && x.blueMultiplier == y.blueMultiplier &&
         x.blueAdder == y.blueAdder;
}

bool ColorTransformRecord::IsAlphaOnly() const {
  return redMultiplier == 256 && greenMultiplier == 256 && blueMultiplier == 256 &&
         alphaAdder == 0 && redAdder == 0 && greenAdder == 0 && blueAdder == 0 &&
         alphaMultiplier >= 0 && alphaMultiplier <= 256;
}

bool ColorTransformRecord::MayReduceAlpha() const {
  // Each alpha term is judged alone, so true is cautious: multiplier 128 with adder 128 still
  // turns 255 into 127 + 128 = 255.
  return flags != 0 && (alphaMultiplier < 256 || alphaAdder < 0);
}

void ColorTransformRecord::Concatenate(const ColorTransformRecord& other) {
  if (other.flags == 0) return;
  if (flags == 0) {
    *this = other;
    return;
  }
  ConcatChannel(&alphaMultiplier, &alphaAdder, other.alphaMultiplier, other.alphaAdder);
  ConcatChannel(&redMultiplier, &redAdder, other.redMultiplier, other.redAdder);
  ConcatChannel(&greenMultiplier, &greenAdder, other.greenMultiplier, other.greenAdder);
  ConcatChannel(&blueMultiplier, &blueAdder, other.blueMultiplier, other.blueAdder);
  UpdateFlags();
}

void ColorTransformRecord::ApplyToColorWords(ColorWords* run, int count) const {
  if (flags == 0) return;
  if (flags & kHasMultiply) {
    for (int i = 0; i < count; ++i) {
      ColorWords& w = run[i];
      w.alpha = ApplyChannel(w.alpha, alphaMultiplier, alphaAdder);
      w.red = ApplyChannel(w.red, redMultiplier, redAdder);
      w.green = ApplyChannel(w.green, greenMultiplier, greenAdder);
      w.blue = ApplyChannel(w.blue, blueMultiplier, blueAdder);
    }
    return;
  }
  // With no multiply bit the multipliers count as 256, so adding alone is enough.
  for (int i = 0; i < count; ++i) {
    ColorWords& w = run[i];
    w.alpha = AddClamped(w.alpha, alphaAdder);
    w.red = AddClamped(w.red, redAdder);
    w.green = AddClamped(w.green, greenAdder);
    w.blue = AddClamped(w.blue, blueAdder);
  }
}

void ColorTransformRecord::TransformColor(uint32_t* out, uint32_t color) const {
  if (flags == 0) {
    *out = color;
    return;
  }
  uint32_t r = ApplyChannel(color & 0xff, redMultiplier, redAdder);
  uint32_t g = ApplyChannel((color >> 8) & 0xff, greenMultiplier, greenAdder);
  uint32_t b = ApplyChannel((color >> 16) & 0xff, blueMultiplier, blueAdder);
  uint32_t a = ApplyChannel(color >> 24, alphaMultiplier, alphaAdder);
  *out = a << 24 | b << 16 | g << 8 | r;
}

void ColorTransformRecord::ApplyToGradient(uint8_t* gradient) const {
  if (flags == 0) return;
  if (gradient[0] > kMaxGradientStops) gradient[0] = kMaxGradientStops;
  // The 16 ratio bytes are present whatever the count, so stops start at byte 17 even when there
  // are two.
  uint8_t* stop = gradient + 1 + kMaxGradientStops;
  for (int i = 0; i < gradient[0]; ++i, stop += 4) {
    stop[3] = ApplyChannel(stop[3], alphaMultiplier, alphaAdder);
    stop[0] = ApplyChannel(stop[0], redMultiplier, redAdder);
    stop[1] = ApplyChannel(stop[1], greenMultiplier, greenAdder);
    stop[2] = ApplyChannel(stop[2], blueMultiplier, blueAdder);
  }
}

}  // namespace tvx
