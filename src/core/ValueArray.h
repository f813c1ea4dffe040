// Growable array of script values whose storage the collector scans as a root
// (the player's operand stack is one). Slots beyond the count hold undefined.
#pragma once
#include <cstdint>

#include "core/GarbageCollector.h"
#include "script/ScriptValue.h"

namespace tvx {

class ValueArray : public CollectorRoot {
 public:
  static constexpr uint32_t kFirstCapacity = 128;

  // Without a collector the array keeps nothing alive (for native-only use and tests).
  explicit ValueArray(GarbageCollector* collector) : CollectorRoot(collector, nullptr, 0) {}
  ~ValueArray() override;
  ValueArray(const ValueArray&) = delete;
  ValueArray& operator=(const ValueArray&) = delete;

  // False, with nothing stored, when the array had to grow and could not.
  // Inline: the interpreter pushes and pops on every action.
  [[nodiscard]] bool Push(ScriptValue value) {
    if (count_ >= capacity_ && !GrowForPush()) return false;
    storage_[count_++] = value;
    return true;
  }
  // The last value, its slot set back to undefined; undefined when empty.
  ScriptValue Pop() {
    if (count_ == 0) return ScriptValue{};
    ScriptValue v = storage_[--count_];
    storage_[count_] = ScriptValue{};
    return v;
  }

  // Drops the last n values (n <= Count()), their slots set back to undefined.
  void Drop(uint32_t n) {
    while (n-- > 0) storage_[--count_] = ScriptValue{};
  }

  uint32_t Count() const { return count_; }
  uint32_t Capacity() const { return capacity_; }
  ScriptValue* Data() { return storage_; }
  const ScriptValue* Data() const { return storage_; }

 private:
  // New storage of `capacity` slots filled with undefined, the old values copied, and
  // the root range moved to it. On failure nothing changes and false is returned.
  bool Grow(uint32_t capacity);
  // Room for one more value, doubling the storage; false when it cannot grow.
  bool GrowForPush();

  uint32_t count_ = 0;
  uint32_t capacity_ = 0;
  ScriptValue* storage_ = nullptr;
};

}  // namespace tvx
