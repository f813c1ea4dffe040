/*
 * Checks fixed-point interpolation and pixel blending. Small tables hold results worked out by
 * hand, while the random loops compare with a slower reference computed in the test itself, from
 * engines with fixed seeds so that a failure repeats. Ratios are 16.16 fixed point, so 0 gives the
 * start value, 0x8000 the middle and 0x10000 the end.
 */
#include "core/Interpolation.h"

#include <gtest/gtest.h>

#include <random>

#include "core/Rect.h"
#include "core/TransformMatrix.h"
#include "player/CorePlayer.h"

namespace tvx {
namespace {

// A ratio outside 0 to 0x10000 is clamped: -5 gives the start and 0x20000 the end. Each byte
// rounds to nearest by itself, so 255 * 1 / 65536 becomes 0 and 255 * 65535 / 65536, about
// 254.996, becomes 255.
TEST(InterpolationTest, LerpRgbaBytes) {
  struct Case {
    uint32_t start, end;
    int32_t t;
    uint32_t expected;
  } cases[] = {
      {200, 100, 0x8000, 150},
      {200, 100, 0x10000, 100},
      {200, 100, 0, 200},
      {0x11223344, 0xffeeddcc, -5, 0x11223344},
      {0x11223344, 0xffeeddcc, 0x20000, 0xffeeddcc},
      {0x00ff00ff, 0xff00ff00, 0x8000, 0x80808080},  // 127.5 rounds up both ways
      {0, 255, 1, 0},
      {0, 255, 0xffff, 255},
  };
  for (const Case& k : cases) EXPECT_EQ(LerpRgba(k.start, k.end, k.t), k.expected) << std::hex << k.start;
}

TEST(InterpolationTest, FieldsAndColorWords) {
  Rect out;
  // 0x4000 is a quarter of the way: 0 to 100 gives 25, and 100 to 300 gives 150.
  Rect::Lerp(Rect{0, 100, 0, 100}, Rect{100, 300, 100, 300}, 0x4000, &out);
  EXPECT_EQ(out.xmin, 25);
  EXPECT_EQ(out.xmax, 150);
  // Against a double reference over the whole 32-bit range.
  std::mt19937 rng(9);
  // With both ends kept to half the range, e - s still fits in 32 bits.
  std::uniform_int_distribution<int32_t> value(INT32_MIN / 2, INT32_MAX / 2), ratio(0, 0x10000);
  for (int i = 0; i < 10000; ++i) {
    int32_t s = value(rng), e = value(rng), t = ratio(rng);
    double exact = s + (double(e) - s) * t / 65536.0;
    // Half a unit allows a tie to round either way, but no other error.
    ASSERT_NEAR(LerpField32(s, e, t), exact, 0.5 + 1e-9);
  }
  uint16_t a[4] = {0, 100, 65535, 10}, b[4] = {65535, 0, 0, 10}, w[4];
  LerpColorWords(a, b, 0x8000, w);
  EXPECT_EQ(w[0], 32768);
  EXPECT_EQ(w[1], 50);
  EXPECT_EQ(w[2], 32768);
  EXPECT_EQ(w[3], 10);
}

TEST(InterpolationTest, MatrixLerpFollowsThePlayerMode) {
  // The order of the calls below matters: Lerp may switch the mode of its input matrices in place,
  // so each call starts from what the previous one left.
  CorePlayer v8, v7;
  v7.SetCurrentVersion(7);
  TransformMatrix start, end, out;
  start.Set(1, 0, 0, 1, 0, 0);
  end.Set(3, 1, 0, 2, 100, -100);
  TransformMatrix::Lerp(&start, &end, 0x8000, &out, &v8);
  EXPECT_EQ(out.mode, TransformMatrix::kFloatMode);
  EXPECT_EQ(start.mode, TransformMatrix::kFloatMode);
  EXPECT_EQ(end.mode, TransformMatrix::kFloatMode);
  EXPECT_EQ(out.a.real, 2.0f);
  EXPECT_EQ(out.b.real, 0.5f);
  EXPECT_EQ(out.d.real, 1.5f);
  EXPECT_EQ(out.tx, 50);
  EXPECT_EQ(out.ty, -50);
  // An older movie turns float inputs back to fixed.
  TransformMatrix::Lerp(&start, &end, 0x4000, &out, &v7);
  EXPECT_EQ(start.mode, TransformMatrix::kFixedMode);
  EXPECT_EQ(out.mode, TransformMatrix::kFixedMode);
  // A quarter from 1 to 3 is 1.5, which is 0x18000 in 16.16.
  EXPECT_EQ(out.a.fixed, 0x18000);
  EXPECT_EQ(out.b.fixed, 0x4000);
  EXPECT_EQ(out.tx, 25);
  TransformMatrix::Lerp(&start, &end, 0x10000, &out, nullptr);
  EXPECT_EQ(out.a.fixed, end.a.fixed);
  EXPECT_EQ(out.ty, end.ty);
}

TEST(InterpolationTest, PixelWordsAndOverBlend) {
  uint16_t words[4];
  // The lowest byte goes to word 0, the highest to word 3.
  UnpackPixelToWords(0xa1b2c3d4, words);
  EXPECT_EQ(words[0], 0xd4);
  EXPECT_EQ(words[3], 0xa1);
  EXPECT_EQ(PackWordsToPixel(words), 0xa1b2c3d4u);

  std::mt19937 rng(21);
  for (int i = 0; i < 5000; ++i) {
    // 0 to 256 inclusive; 256 removes the destination completely.
    uint32_t alpha = rng() % 257;
    // Premultiplied pixels whose sum stays within a byte per channel.
    uint32_t dst = 0, src = 0;
    for (int sh = 0; sh < 32; sh += 8) {
      uint32_t s = rng() % 256;
      uint32_t d = rng() % 256;
      uint32_t scaled = d * (256 - alpha) >> 8;
      // Trimming the source keeps each sum within its byte; a carry would spill into the next
      // channel and spoil the comparison.
      if (scaled + s > 255) s = 255 - scaled;
      dst |= d << sh;
      src |= s << sh;
    }
    uint32_t expected = 0;
    for (int sh = 0; sh < 32; sh += 8) {
      expected |= ((((dst >> sh) & 0xff) * (256 - alpha) >> 8) + ((src >> sh) & 0xff)) << sh;
    }
    ASSERT_EQ(CompositePixelOver(dst, src, alpha), expected);
  }
  EXPECT_EQ(CompositePixelOver(0xffffffff, 0x12345678, 256), 0x12345678u);
  EXPECT_EQ(CompositePixelOver(0x10ff2030, 0x01000102, 0), 0x11ff2132u);
  uint32_t d = 0x80808080, s = 0x10101010;
  // Per channel 0x80 * 128 >> 8 is 0x40, plus 0x10 gives 0x50.
  CompositePixelOverInPlace(&d, &s, 128);
  EXPECT_EQ(d, 0x50505050u);
}

}  // namespace
}  // namespace tvx
