#include "core/PointerArray.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace tvx {
namespace {

TEST(PointerArrayTest, GrowthSteps) {
  PointerArray a;
  EXPECT_EQ(a.Capacity(), 8);  // Reserve(16) on an empty array takes one step only
  int32_t expected[] = {8, 16, 32, 64, 120, 216, 384};
  int step = 0;
  for (int i = 0; i < 384; ++i) {
    ASSERT_EQ(a.Append(PointerArray::Element(i + 1)), i);
    if (a.Capacity() != expected[step]) {  // a growth step happened
      ++step;
      ASSERT_EQ(a.Capacity(), expected[step]) << "after " << i + 1;
      if (step == 1) {
        EXPECT_EQ(i + 1, 9);  // the 9th element grows to 16
      }
      if (step == 2) {
        EXPECT_EQ(i + 1, 17);  // the 17th to 32
      }
    }
  }
  EXPECT_EQ(step, 6);
  a.Clear();
  EXPECT_EQ(a.Count(), 0);
  EXPECT_EQ(a.Capacity(), 0);
  ASSERT_EQ(a.Append(5), 0);
  EXPECT_EQ(a.Capacity(), 8);
}

TEST(PointerArrayTest, IndexRules) {
  PointerArray a;
  EXPECT_FALSE(a.InsertAt(1, 7));  // count + 1
  EXPECT_FALSE(a.InsertAt(-1, 7));
  EXPECT_TRUE(a.InsertAt(0, 7));
  EXPECT_TRUE(a.InsertAt(0, 6));
  EXPECT_TRUE(a.InsertAt(2, 9));
  EXPECT_FALSE(a.InsertAt(4, 1));
  EXPECT_EQ(a.At(0), 6u);
  EXPECT_EQ(a.At(2), 9u);
  EXPECT_EQ(a.At(3), 0u);
  EXPECT_EQ(a.At(-1), 0u);
  EXPECT_EQ(a.RemoveAt(3), 0u);
  EXPECT_EQ(a.RemoveAt(1), 7u);
  EXPECT_EQ(a.Count(), 2);
  EXPECT_EQ(a.At(1), 9u);
}

TEST(PointerArrayTest, AgreesWithAVector) {
  PointerArray a;
  std::vector<PointerArray::Element> ref;
  std::mt19937 rng(8);
  for (int i = 0; i < 5000; ++i) {
    int32_t index = int32_t(rng() % (ref.size() + 2)) - 1;
    if (rng() % 3 != 0) {
      bool ok = index >= 0 && index <= int32_t(ref.size());
      ASSERT_EQ(a.InsertAt(index, i), ok);
      if (ok) ref.insert(ref.begin() + index, PointerArray::Element(i));
    } else {
      bool ok = index >= 0 && index < int32_t(ref.size());
      ASSERT_EQ(a.RemoveAt(index), ok ? ref[index] : 0u);
      if (ok) ref.erase(ref.begin() + index);
    }
    ASSERT_EQ(a.Count(), int32_t(ref.size()));
    ASSERT_LE(a.Count(), a.Capacity());
  }
  for (size_t i = 0; i < ref.size(); ++i) ASSERT_EQ(a.At(int32_t(i)), ref[i]);
}

// Used as a queue (appended at the end, removed at the front) the array keeps its order and reuses the
// slots freed at the front instead of growing.
TEST(PointerArrayTest, AQueueReusesTheFreedFront) {
  PointerArray a;
  std::vector<PointerArray::Element> ref;
  for (int i = 1; i <= 20000; ++i) {
    ASSERT_GE(a.Append(PointerArray::Element(i)), 0);
    ref.push_back(PointerArray::Element(i));
    if (ref.size() > 50) {
      ASSERT_EQ(a.RemoveAt(0), ref.front());
      ref.erase(ref.begin());
    }
    ASSERT_LE(a.Count(), a.Capacity());
  }
  EXPECT_LE(a.Capacity(), 120);
  for (size_t i = 0; i < ref.size(); ++i) ASSERT_EQ(a.At(int32_t(i)), ref[i]);
}

}  // namespace
}  // namespace tvx
