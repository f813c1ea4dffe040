// The 32-bit script value word: the low three bits are a tag, the rest an integer,
// a special code or an 8-byte-aligned 32-bit address. This header holds only the
// inline type tests; the script engine builds the rest of the value operations.
#pragma once
#include <cstdint>
#include <cstring>

namespace tvx {

struct ScriptValue {
  // Tags (low three bits).
  static constexpr uint32_t kTagInteger = 0;
  static constexpr uint32_t kTagDouble = 1;  // address of a collector block holding a double
  static constexpr uint32_t kTagSpecial = 2;
  static constexpr uint32_t kTagClip = 3;
  static constexpr uint32_t kTagString = 4;
  static constexpr uint32_t kTagName = 5;    // interned string
  static constexpr uint32_t kTagObject = 6;
  static constexpr uint32_t kTagCell = 7;    // bound cell: second word is the value
  // Special values, identified by their low five bits; bit 5 is a boolean's truth.
  static constexpr uint32_t kUndefined = 0x02;
  static constexpr uint32_t kNull = 0x0A;
  static constexpr uint32_t kBoolean = 0x12;
  static constexpr uint32_t kFalse = 0x12;
  static constexpr uint32_t kTrue = 0x32;

  uint32_t word = kUndefined;

  static ScriptValue FromWord(uint32_t w) { return ScriptValue{w}; }
  static ScriptValue FromInteger(int32_t v) { return ScriptValue{static_cast<uint32_t>(v) << 3}; }

  uint32_t Tag() const { return word & 7; }
  // This word with its tag bits cleared, as a native pointer (no cell is looked through).
  void* RawPointer() const { return reinterpret_cast<void*>(static_cast<uintptr_t>(word & ~uint32_t{7})); }
  // A bound cell stands for its inner value; cells never nest.
  ScriptValue Resolved() const {
    if (Tag() != kTagCell) return *this;
    uint32_t inner;
    std::memcpy(&inner, static_cast<const char*>(RawPointer()) + 4, 4);
    return ScriptValue{inner};
  }
  // The value's word with its tag bits cleared, as a native pointer.
  void* UntaggedPointer() const { return Resolved().RawPointer(); }
  // The tag, or the five-bit code of a special value (both booleans give 0x12).
  uint32_t GetType() const {
    ScriptValue v = Resolved();
    return v.Tag() == kTagSpecial ? (v.word & 0x1F) : v.Tag();
  }
  bool IsNumber() const { return GetType() <= kTagDouble; }
  // The double of a number value: the integer shifted right by three, or the boxed double.
  double GetNumber() const {
    ScriptValue v = Resolved();
    if (v.Tag() == kTagInteger) return static_cast<int32_t>(v.word) >> 3;
    double d;
    std::memcpy(&d, v.RawPointer(), sizeof d);
    return d;
  }
  bool IsString() const {
    uint32_t t = GetType();
    return t == kTagString || t == kTagName;
  }
  bool IsInternedString() const { return GetType() == kTagName; }
  bool IsNull() const { return GetType() == kNull; }
  bool IsNullOrUndefined() const {
    uint32_t t = GetType();
    return t == kNull || t == kUndefined;
  }
};

}  // namespace tvx
