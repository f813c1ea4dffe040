// Containers that cannot grow report it and never write past their storage.
#include <gtest/gtest.h>

#include "AllocationFailure.h"
#include "core/ByteRing.h"
#include "core/HashTable.h"
#include "core/PointerArray.h"
#include "core/ValueArray.h"
#include "render/LayerStack.h"

namespace tvx {
namespace {

TEST(ContainerGrowthFailureTest, WrapperReallyFails) {
  AllocationFailureScope fail(0);
  PointerArray a;  // its first Reserve cannot allocate
  EXPECT_EQ(a.Capacity(), 0);
  EXPECT_EQ(a.Append(1), -1);
}

TEST(ContainerGrowthFailureTest, ValueArrayPushFailsWithoutWriting) {
  ValueArray a(nullptr);
  {
    AllocationFailureScope fail(0);
    EXPECT_FALSE(a.Push(ScriptValue::FromInteger(1)));
    EXPECT_EQ(a.Count(), 0u);
    EXPECT_EQ(a.Capacity(), 0u);
  }
  for (int i = 0; i < 128; ++i) ASSERT_TRUE(a.Push(ScriptValue::FromInteger(i)));
  const void* storage = a.RangeStart();
  {
    AllocationFailureScope fail(0);
    EXPECT_FALSE(a.Push(ScriptValue::FromInteger(128)));  // would be the 129th
  }
  EXPECT_EQ(a.Count(), 128u);
  EXPECT_EQ(a.Capacity(), 128u);
  EXPECT_EQ(a.RangeStart(), storage);
  EXPECT_EQ(a.Pop().word, ScriptValue::FromInteger(127).word);
  ASSERT_TRUE(a.Push(ScriptValue::FromInteger(7)));
  ASSERT_TRUE(a.Push(ScriptValue::FromInteger(8)));  // grows now that memory is back
  EXPECT_EQ(a.Capacity(), 256u);
}

TEST(ContainerGrowthFailureTest, PointerArrayInsertFailsWithoutWriting) {
  PointerArray a;
  for (int i = 0; i < 8; ++i) ASSERT_EQ(a.Append(i + 100), i);
  {
    AllocationFailureScope fail(0);
    EXPECT_FALSE(a.InsertAt(0, 1));  // the 9th element needs a growth step
    EXPECT_EQ(a.Append(1), -1);
    EXPECT_FALSE(a.Reserve(9));
  }
  EXPECT_EQ(a.Count(), 8);
  EXPECT_EQ(a.Capacity(), 8);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(a.At(i), PointerArray::Element(i + 100));
  EXPECT_TRUE(a.InsertAt(0, 1));
  EXPECT_EQ(a.Capacity(), 16);
}

TEST(ContainerGrowthFailureTest, HashTableAndRingKeepTheirContents) {
  StringHashTable none(8, 0);
  {
    AllocationFailureScope fail(0);
    StringHashTable noBuckets(8, 0);
    EXPECT_EQ(noBuckets.BucketCount(), 0u);
    EXPECT_FALSE(noBuckets.Insert("a", 1));
    EXPECT_FALSE(none.Insert("a", 1));  // no bucket array
  }
  EXPECT_EQ(none.EntryCount(), 0u);
  // The buckets come with the first insert that can have them, of the size asked.
  EXPECT_TRUE(none.Insert("a", 1));
  EXPECT_EQ(none.BucketCount(), 8u);
  HashTable::Value found = 0;
  EXPECT_TRUE(none.Lookup("a", &found));
  EXPECT_EQ(found, 1u);

  HashTable t(4, 0);
  ASSERT_TRUE(t.Insert(1, 10));
  {
    AllocationFailureScope fail(1);  // the entry succeeds, the rehash does not
    ASSERT_TRUE(t.Insert(2, 20));
  }
  EXPECT_EQ(t.BucketCount(), 4u);
  HashTable::Value v = 0;
  EXPECT_TRUE(t.Lookup(1, &v));
  EXPECT_TRUE(t.Lookup(2, &v));
  EXPECT_EQ(v, 20u);
  ASSERT_TRUE(t.Insert(3, 30));  // the next insert rehashes
  EXPECT_EQ(t.BucketCount(), 8u);

  ByteRing r(4);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(r.PutByte(uint8_t(i)));
  {
    AllocationFailureScope fail(0);
    EXPECT_FALSE(r.PutByte(3));
  }
  EXPECT_EQ(r.Queued(), 3u);
  EXPECT_EQ(r.Capacity(), 4u);
  ASSERT_TRUE(r.PutByte(3));
  EXPECT_EQ(r.Capacity(), 8u);
}

}  // namespace
}  // namespace tvx

namespace tvx {
namespace {

TEST(ContainerGrowthFailureTest, LayerCellThatCannotBeAllocatedIsReported) {
  LayerStack s;
  s.count = 2;
  ColorTransformRecord t;
  t.alphaMultiplier = 128;
  t.UpdateFlags();
  {
    AllocationFailureScope fail(0);
    EXPECT_EQ(s.ResetCell(0), nullptr);
    EXPECT_FALSE(s.SetCell(0, &t));
  }
  EXPECT_EQ(s.cells[0], nullptr);
  LayerStack other;
  other.count = 2;
  ASSERT_TRUE(other.SetCell(0, &t));
  ASSERT_TRUE(other.SetCell(1, &t));
  {
    AllocationFailureScope fail(1);
    EXPECT_FALSE(s.Assign(other));  // the second cell fails: that level has no transform
  }
  EXPECT_EQ(s.count, 2);
  ASSERT_NE(s.cells[0], nullptr);
  EXPECT_EQ(s.cells[1], nullptr);
  s.FreeCells();
  other.FreeCells();
}

}  // namespace
}  // namespace tvx
