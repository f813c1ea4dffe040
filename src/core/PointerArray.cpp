#include "core/PointerArray.h"

#include <cstring>

#include "core/MemoryHeap.h"

namespace tvx {

bool PointerArray::Reserve(int32_t n) {
  if (n <= Capacity()) return true;
  if (n <= capacity_) {
    // The slots freed at the front are enough: the elements move back to the start.
    std::memmove(items_, items_ + offset_, static_cast<size_t>(count_) * sizeof(Element));
    offset_ = 0;
    return true;
  }
  int64_t grown = ((static_cast<int64_t>(capacity_) * 7 >> 2) + 8) & ~int64_t{7};
  if (grown > INT32_MAX / static_cast<int64_t>(sizeof(Element))) return false;
  Element* fresh = static_cast<Element*>(AllocateMemory(static_cast<size_t>(grown) * sizeof(Element)));
  if (!fresh) return false;
  if (count_ > 0) std::memcpy(fresh, items_ + offset_, static_cast<size_t>(count_) * sizeof(Element));
  FreeMemory(items_);
  items_ = fresh;
  offset_ = 0;
  capacity_ = static_cast<int32_t>(grown);
  return true;
}

PointerArray::Element PointerArray::At(int32_t index) const {
  if (index < 0 || index >= count_) return 0;
  return items_[offset_ + index];
}

bool PointerArray::InsertAt(int32_t index, Element element) {
  if (index < 0 || index > count_) return false;
  if (offset_ > 0 && index < count_ - index) {
    // Into a free slot at the front: the elements before the index move one place forward.
    --offset_;
    Element* first = items_ + offset_;
    std::memmove(first, first + 1, static_cast<size_t>(index) * sizeof(Element));
    first[index] = element;
    ++count_;
    return true;
  }
  // One growth step always covers one more element; a failed step must not be
  // followed by a write past the capacity.
  if (!Reserve(count_ + 1) || count_ + 1 > Capacity()) return false;
  Element* first = items_ + offset_;
  std::memmove(first + index + 1, first + index, static_cast<size_t>(count_ - index) * sizeof(Element));
  first[index] = element;
  ++count_;
  return true;
}

int32_t PointerArray::Append(Element element) { return InsertAt(count_, element) ? count_ - 1 : -1; }

PointerArray::Element PointerArray::RemoveAt(int32_t index) {
  if (index < 0 || index >= count_) return 0;
  Element* first = items_ + offset_;
  Element removed = first[index];
  if (index < count_ - 1 - index) {
    std::memmove(first + 1, first, static_cast<size_t>(index) * sizeof(Element));
    ++offset_;
  } else {
    std::memmove(first + index, first + index + 1, static_cast<size_t>(count_ - index - 1) * sizeof(Element));
  }
  if (--count_ == 0) offset_ = 0;
  return removed;
}

void PointerArray::Clear() {
  FreeMemory(items_);
  items_ = nullptr;
  count_ = capacity_ = offset_ = 0;
}

}  // namespace tvx
