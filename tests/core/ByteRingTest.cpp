#include "core/ByteRing.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <vector>

namespace tvx {
namespace {

std::vector<uint8_t> Contents(const ByteRing& r) {
  const uint8_t *a, *b;
  uint32_t na, nb;
  r.GetReadableSpans(&a, &na, &b, &nb);
  std::vector<uint8_t> out(a, a + na);
  if (b) out.insert(out.end(), b, b + nb);
  return out;
}

TEST(ByteRingTest, CapacityGrowthAndSpans) {
  ByteRing r(8);
  for (int i = 0; i < 7; ++i) ASSERT_TRUE(r.PutByte(uint8_t(i)));
  EXPECT_EQ(r.Capacity(), 8u);  // 7 bytes fill a ring of 8
  ASSERT_TRUE(r.PutByte(7));
  EXPECT_EQ(r.Capacity(), 16u);
  EXPECT_EQ(r.ReadIndex(), 0u);
  EXPECT_EQ(Contents(r), (std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_FALSE(r.Consume(9));
  ASSERT_TRUE(r.Consume(8));
  EXPECT_EQ(r.ReadIndex(), r.WriteIndex());  // exactly n queued empties the ring
  const uint8_t *a, *b;
  uint32_t na, nb;
  r.GetReadableSpans(&a, &na, &b, &nb);
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(na + nb, 0u);

  // Wrapped contents come out as two pieces, and growing keeps their order.
  ByteRing w(8);
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(w.PutByte(uint8_t(i)));
  ASSERT_TRUE(w.Consume(5));
  for (int i = 6; i < 10; ++i) ASSERT_TRUE(w.PutByte(uint8_t(i)));
  w.GetReadableSpans(&a, &na, &b, &nb);
  EXPECT_EQ(na, 3u);
  EXPECT_EQ(nb, 2u);
  for (int i = 10; i < 13; ++i) ASSERT_TRUE(w.PutByte(uint8_t(i)));  // 8th queued byte grows
  EXPECT_EQ(w.Capacity(), 16u);
  EXPECT_EQ(Contents(w), (std::vector<uint8_t>{5, 6, 7, 8, 9, 10, 11, 12}));

  // Write index exactly at the end: one piece up to the end, no second piece.
  ByteRing e(4);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(e.PutByte(uint8_t(i)));
  ASSERT_TRUE(e.Consume(1));
  ASSERT_TRUE(e.PutByte(3));  // write wraps to 0
  e.GetReadableSpans(&a, &na, &b, &nb);
  EXPECT_EQ(na, 3u);
  EXPECT_EQ(b, nullptr);

  r.FreeBuffer();
  EXPECT_FALSE(r.PutByte(1));
}

TEST(ByteRingTest, AgreesWithAQueue) {
  ByteRing r(8);
  std::deque<uint8_t> ref;
  std::mt19937 rng(4);
  for (int i = 0; i < 20000; ++i) {
    if (rng() % 3 != 0) {
      uint8_t v = uint8_t(rng());
      ASSERT_TRUE(r.PutByte(v));
      ref.push_back(v);
    } else {
      uint32_t n = rng() % 6;
      ASSERT_EQ(r.Consume(n), n <= ref.size());
      if (n <= ref.size()) ref.erase(ref.begin(), ref.begin() + n);
    }
    ASSERT_EQ(r.Queued(), ref.size());
  }
  EXPECT_EQ(Contents(r), std::vector<uint8_t>(ref.begin(), ref.end()));
}

}  // namespace
}  // namespace tvx
