// A plain growable buffer of 16-bit units for native code. Storage is
// zero-filled when it grows, so the unit after the text is 0 while
// length < capacity.
#pragma once
#include <cstdint>

namespace tvx {

class ScriptString;

class WideBuffer {
 public:
  explicit WideBuffer(int32_t capacity = 0);
  ~WideBuffer();
  WideBuffer(const WideBuffer&) = delete;
  WideBuffer& operator=(const WideBuffer&) = delete;

  // New zero-filled storage of n units (n below the length is refused); false
  // when it cannot be had, and the buffer stays as it was.
  bool Reserve(int32_t n);
  // Appends grow to twice the capacity (plus what is appended); false, with
  // nothing appended, when memory ran out.
  bool AppendChar(uint16_t unit);
  bool AppendChars(const uint16_t* units, int32_t n);
  bool AppendString(ScriptString* s);

  uint16_t* data = nullptr;
  int32_t capacity = 0;
  int32_t length = 0;

 private:
  bool GrowFor(int32_t n, int64_t wanted);
};

}  // namespace tvx
