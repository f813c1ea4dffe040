/*
 * Keeps 16-bit text in one heap block, which the appends grow so that at least one zero unit
 * follows the text. Each append checks for room, then GrowFor picks the new capacity and leaves
 * allocation and copying to Reserve. A failed growth changes nothing, because the old block is
 * freed only after the new one has been filled.
 */
#include "core/WideBuffer.h"

#include <cstring>

#include "core/MemoryHeap.h"
#include "core/ScriptString.h"

namespace tvx {

WideBuffer::WideBuffer(int32_t n) { Reserve(n); }

WideBuffer::~WideBuffer() { FreeMemory(data); }

bool WideBuffer::Reserve(int32_t n) {
  if (n < length || n < 0) return false;
  uint16_t* fresh = nullptr;
  if (n > 0) {
    fresh = static_cast<uint16_t*>(AllocateMemory(size_t(n) * 2));
    if (!fresh) return false;
    std::memset(fresh, 0, size_t(n) * 2);
    if (length > 0) std::memcpy(fresh, data, size_t(length) * 2);
  }
  FreeMemory(data);
  data = fresh;
  capacity = n;
  return true;
}

// Grows to `wanted` units, but always enough for n more units and the 0 after
// them: doubling an empty buffer's capacity alone would give nothing.
bool WideBuffer::GrowFor(int32_t n, int64_t wanted) {
  // One unit for an empty buffer arrives with wanted 0, needs 0 + 1 + 1 = 2 and so gets capacity
  // 2.
  int64_t needed = int64_t(length) + n + 1;
  if (wanted < needed) wanted = needed;
  // Half of INT32_MAX units keeps the size in bytes within int32_t too.
  if (wanted > INT32_MAX / 2) return false;
  return Reserve(int32_t(wanted));
}

bool WideBuffer::AppendChar(uint16_t unit) {
  if (length + 1 >= capacity && !GrowFor(1, int64_t(capacity) * 2)) return false;
  data[length++] = unit;
  return true;
}

bool WideBuffer::AppendChars(const uint16_t* units, int32_t n) {
  if (!units || n <= 0) return n == 0;
  if (length + int64_t(n) >= capacity && !GrowFor(n, n + int64_t(capacity) * 2)) return false;
  std::memcpy(data + length, units, size_t(n) * 2);
  length += n;
  return true;
}

bool WideBuffer::AppendString(ScriptString* s) {
  if (!s) return true;
  const uint16_t* units = s->GetWideText();
  if (!units) return false;
  int32_t n = s->length;
  if (n == 0) return true;
  if (capacity <= length + int64_t(n) && !GrowFor(n, n + int64_t(capacity) * 2)) return false;
  std::memcpy(data + length, units, size_t(n) * 2);
  length += n;
  return true;
}

}  // namespace tvx
