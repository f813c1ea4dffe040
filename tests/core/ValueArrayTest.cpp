#include "core/ValueArray.h"

#include <gtest/gtest.h>

namespace tvx {
namespace {

TEST(ValueArrayTest, PushPopAndGrowth) {
  ValueArray a;
  EXPECT_EQ(a.Pop().word, ScriptValue::kUndefined);  // empty yields undefined
  EXPECT_EQ(a.Capacity(), 0u);
  for (int i = 0; i < 128; ++i) ASSERT_TRUE(a.Push(ScriptValue::FromInteger(i)));
  EXPECT_EQ(a.Capacity(), 128u);
  const void* before = a.RootStart();
  EXPECT_EQ(a.RootSize(), 512u);
  ASSERT_TRUE(a.Push(ScriptValue::FromInteger(128)));
  EXPECT_EQ(a.Capacity(), 256u);
  EXPECT_EQ(a.RootSize(), 1024u);
  EXPECT_NE(a.RootStart(), before);  // the root range follows the new storage
  EXPECT_EQ(a.RootStart(), a.Data());
  // Every slot beyond the count holds undefined, and the values survived the move.
  for (uint32_t i = a.Count(); i < a.Capacity(); ++i) ASSERT_EQ(a.Data()[i].word, ScriptValue::kUndefined);
  for (int i = 128; i >= 0; --i) ASSERT_EQ(a.Pop().word, ScriptValue::FromInteger(i).word);
  EXPECT_EQ(a.Count(), 0u);
  EXPECT_EQ(a.Data()[0].word, ScriptValue::kUndefined);  // popped slots go back to undefined
  EXPECT_EQ(a.Pop().word, ScriptValue::kUndefined);
}

}  // namespace
}  // namespace tvx
