#include "core/ValueArray.h"

#include "core/MemoryHeap.h"

namespace tvx {

ValueArray::~ValueArray() {
  ScriptValue* old = storage_;
  storage_ = nullptr;
  capacity_ = count_ = 0;
  SetRange(nullptr, 0);  // the collector must stop scanning before the storage goes
  FreeMemory(old);
}

bool ValueArray::Grow(uint32_t capacity) {
  if (capacity > UINT32_MAX / 4) return false;  // the root range is counted in bytes
  ScriptValue* fresh = static_cast<ScriptValue*>(AllocateMemory(static_cast<size_t>(capacity) * 4));
  if (!fresh) return false;
  for (uint32_t i = 0; i < capacity; ++i) fresh[i] = ScriptValue{};
  for (uint32_t i = 0; i < count_; ++i) fresh[i] = storage_[i];
  ScriptValue* old = storage_;
  storage_ = fresh;
  capacity_ = capacity;
  SetRange(storage_, static_cast<size_t>(capacity) * 4);
  FreeMemory(old);
  return true;
}

bool ValueArray::GrowForPush() {
  if (capacity_ > UINT32_MAX / 2) return false;
  return Grow(capacity_ == 0 ? kFirstCapacity : capacity_ * 2);
}

}  // namespace tvx
