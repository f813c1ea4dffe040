/*
 * Checks how the 32-bit word of a ScriptValue is classified and read back. The first test feeds
 * fixed words through a table and needs no memory behind them; the second puts a real double and
 * several cells into one low page and reads them through the same accessors. That page has to stay
 * mapped until the last check, which is why its owner lives as long as the test body.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>

#include "script/ScriptValue.h"

namespace tvx {
namespace {

// Values carry 32-bit addresses: blocks for boxed doubles and cells live below 2 GB.
class LowMemory {
 public:
  LowMemory() {
    // MAP_32BIT asks for the low 2 GB, so the cast in Address() loses no bits. The page is
    // aligned, so offsets that are multiples of 8 leave the three tag bits clear.
    void* p = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    base_ = p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
  }
  ~LowMemory() {
    if (base_) munmap(base_, 4096);
  }
  uint8_t* At(size_t offset) { return base_ + offset; }
  uint32_t Address(size_t offset) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(At(offset))); }
  bool ok() const { return base_ != nullptr; }

 private:
  uint8_t* base_;
};

TEST(ScriptValueTypeTest, TagsAndSpecials) {
  struct Case {
    uint32_t word, type;
    bool number, string, interned, null, nullOrUndefined;
  } cases[] = {
      {ScriptValue::FromInteger(-5).word, 0, true, false, false, false, false},
      {0, 0, true, false, false, false, false},  // a zero word is the integer 0
      {0x02, 0x02, false, false, false, false, true},
      {0x0A, 0x0A, false, false, false, true, true},
      {0x12, 0x12, false, false, false, false, false},
      {0x32, 0x12, false, false, false, false, false},  // both booleans have type 0x12
      {0x1000 | 4, 4, false, true, false, false, false},
      {0x1000 | 5, 5, false, true, true, false, false},
      {0x1000 | 6, 6, false, false, false, false, false},
      {0x1000 | 3, 3, false, false, false, false, false},
  };
  // Nothing is mapped at 0x1000, so the pointer rows must be answered from the tag alone.
  for (const Case& k : cases) {
    ScriptValue v{k.word};
    EXPECT_EQ(v.GetType(), k.type) << std::hex << k.word;
    EXPECT_EQ(v.IsNumber(), k.number) << std::hex << k.word;
    EXPECT_EQ(v.IsString(), k.string) << std::hex << k.word;
    EXPECT_EQ(v.IsInternedString(), k.interned) << std::hex << k.word;
    EXPECT_EQ(v.IsNull(), k.null) << std::hex << k.word;
    EXPECT_EQ(v.IsNullOrUndefined(), k.nullOrUndefined) << std::hex << k.word;
  }
  EXPECT_EQ(ScriptValue{}.word, ScriptValue::kUndefined);
  // The two limits are -2^28 and 2^28 - 1: 29 signed bits remain beside a three-bit tag.
  EXPECT_EQ(ScriptValue::FromInteger(-268435456).GetNumber(), -268435456);
  EXPECT_EQ(ScriptValue::FromInteger(268435455).GetNumber(), 268435455);
  EXPECT_EQ(ScriptValue{0x1000 | 6}.UntaggedPointer(), reinterpret_cast<void*>(0x1000));
}

TEST(ScriptValueTypeTest, BoxedDoublesAndCellsAreLookedThrough) {
  LowMemory low;
  ASSERT_TRUE(low.ok());
  double d = -2.5;
  std::memcpy(low.At(0), &d, 8);
  ScriptValue boxed{low.Address(0) | ScriptValue::kTagDouble};
  EXPECT_TRUE(boxed.IsNumber());
  EXPECT_EQ(boxed.GetNumber(), -2.5);

  // A cell: bound name first, value second.
  auto cell = [&](size_t offset, uint32_t inner) {
    // Eight bytes for each cell, so offsets 8, 16, 24 and so on neither overlap each other nor the
    // double at 0.
    uint32_t words[2] = {0x2000 | ScriptValue::kTagName, inner};
    std::memcpy(low.At(offset), words, 8);
    return ScriptValue{low.Address(offset) | ScriptValue::kTagCell};
  };
  // Two hops: the cell gives the boxed word, whose address gives -2.5.
  EXPECT_EQ(cell(8, boxed.word).GetNumber(), -2.5);
  EXPECT_EQ(cell(16, ScriptValue::FromInteger(42).word).GetNumber(), 42);
  EXPECT_TRUE(cell(24, ScriptValue::kNull).IsNull());
  EXPECT_EQ(cell(32, ScriptValue::kTrue).GetType(), ScriptValue::kBoolean);
  EXPECT_TRUE(cell(40, 0x3000 | ScriptValue::kTagName).IsInternedString());
  EXPECT_EQ(cell(48, 0x3000 | ScriptValue::kTagObject).UntaggedPointer(), reinterpret_cast<void*>(0x3000));
  EXPECT_NE(cell(56, 0).GetType(), ScriptValue::kTagCell);  // type 7 never shows
}

}  // namespace
}  // namespace tvx
