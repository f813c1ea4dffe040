#include "core/ValueArray.h"

#include <gtest/gtest.h>

#include "core/PageHeap.h"

namespace tvx {
namespace {

TEST(ValueArrayTest, PushPopAndGrowth) {
  ValueArray a(nullptr);
  EXPECT_EQ(a.Pop().word, ScriptValue::kUndefined);  // empty yields undefined
  EXPECT_EQ(a.Capacity(), 0u);
  for (int i = 0; i < 128; ++i) ASSERT_TRUE(a.Push(ScriptValue::FromInteger(i)));
  EXPECT_EQ(a.Capacity(), 128u);
  const void* before = a.RangeStart();
  EXPECT_EQ(a.RangeSize(), 512u);
  ASSERT_TRUE(a.Push(ScriptValue::FromInteger(128)));
  EXPECT_EQ(a.Capacity(), 256u);
  EXPECT_EQ(a.RangeSize(), 1024u);
  EXPECT_NE(a.RangeStart(), before);  // the root range follows the new storage
  EXPECT_EQ(a.RangeStart(), a.Data());
  // Every slot beyond the count holds undefined, and the values survived the move.
  for (uint32_t i = a.Count(); i < a.Capacity(); ++i) ASSERT_EQ(a.Data()[i].word, ScriptValue::kUndefined);
  for (int i = 128; i >= 0; --i) ASSERT_EQ(a.Pop().word, ScriptValue::FromInteger(i).word);
  EXPECT_EQ(a.Count(), 0u);
  EXPECT_EQ(a.Data()[0].word, ScriptValue::kUndefined);  // popped slots go back to undefined
  EXPECT_EQ(a.Pop().word, ScriptValue::kUndefined);
}

struct DeathNotice : CollectorWeakRef {
  DeathNotice(GarbageCollector* gc, void* target, bool* died) : CollectorWeakRef(gc, target), died(died) {}
  void TargetDied() override { *died = true; }
  bool* died;
};

TEST(ValueArrayTest, ValuesInTheArrayStayAliveAcrossGrowth) {
  PageHeap pageHeap;
  GarbageCollector gc(&pageHeap);
  gc.SetScanStack(false);  // only the array may keep the objects alive
  bool firstDied = false, lastDied = false;
  void* first = gc.Alloc(16, kCollectZero);
  void* last = gc.Alloc(16, kCollectZero);
  DeathNotice firstNotice(&gc, first, &firstDied), lastNotice(&gc, last, &lastDied);
  {
    ValueArray stack(&gc);
    auto objectValue = [](void* p) {
      return ScriptValue::FromWord(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)) | ScriptValue::kTagObject);
    };
    ASSERT_TRUE(stack.Push(objectValue(first)));
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(stack.Push(ScriptValue::FromInteger(i)));  // grows twice
    ASSERT_TRUE(stack.Push(objectValue(last)));
    first = last = nullptr;
    gc.Collect();
    EXPECT_FALSE(firstDied);
    EXPECT_FALSE(lastDied);
    stack.Pop();  // the slot goes back to undefined: nothing holds `last` now
    gc.Collect();
    EXPECT_TRUE(lastDied);
    EXPECT_FALSE(firstDied);
  }
  gc.Collect();  // the destroyed array is no root any more
  EXPECT_TRUE(firstDied);
}

}  // namespace
}  // namespace tvx
