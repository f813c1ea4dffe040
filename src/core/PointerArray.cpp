#include "core/PointerArray.h"

#include <cstring>

#include "core/MemoryHeap.h"

namespace tvx {

bool PointerArray::Reserve(int32_t n) {
  if (n <= capacity_) return true;
  int64_t grown = ((static_cast<int64_t>(capacity_) * 7 >> 2) + 8) & ~int64_t{7};
  if (grown > INT32_MAX / static_cast<int64_t>(sizeof(Element))) return false;
  Element* fresh = static_cast<Element*>(AllocateMemory(static_cast<size_t>(grown) * sizeof(Element)));
  if (!fresh) return false;
  if (count_ > 0) std::memcpy(fresh, items_, static_cast<size_t>(count_) * sizeof(Element));
  FreeMemory(items_);
  items_ = fresh;
  capacity_ = static_cast<int32_t>(grown);
  return true;
}

PointerArray::Element PointerArray::At(int32_t index) const {
  if (index < 0 || index >= count_) return 0;
  return items_[index];
}

bool PointerArray::InsertAt(int32_t index, Element element) {
  if (index < 0 || index > count_) return false;
  // One growth step always covers one more element; a failed step must not be
  // followed by a write past the capacity.
  if (!Reserve(count_ + 1) || count_ + 1 > capacity_) return false;
  std::memmove(items_ + index + 1, items_ + index, static_cast<size_t>(count_ - index) * sizeof(Element));
  items_[index] = element;
  ++count_;
  return true;
}

int32_t PointerArray::Append(Element element) { return InsertAt(count_, element) ? count_ - 1 : -1; }

PointerArray::Element PointerArray::RemoveAt(int32_t index) {
  if (index < 0 || index >= count_) return 0;
  Element removed = items_[index];
  std::memmove(items_ + index, items_ + index + 1, static_cast<size_t>(count_ - index - 1) * sizeof(Element));
  --count_;
  return removed;
}

void PointerArray::Clear() {
  FreeMemory(items_);
  items_ = nullptr;
  count_ = capacity_ = 0;
}

}  // namespace tvx
