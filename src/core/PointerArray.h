// Growable array of machine words (pointers or small values) with insertion and
// removal by index. The elements themselves are never freed here.
#pragma once
#include <cstdint>

namespace tvx {

class PointerArray {
 public:
  using Element = uintptr_t;

  PointerArray() { (void)Reserve(16); }
  ~PointerArray() { Clear(); }
  PointerArray(const PointerArray&) = delete;
  PointerArray& operator=(const PointerArray&) = delete;

  // When n exceeds the capacity, takes exactly one growth step, whatever n is
  // (capacity x 7 / 4 + 8, rounded down to a multiple of 8). False when that step
  // could not be allocated; the array is then unchanged.
  [[nodiscard]] bool Reserve(int32_t n);
  int32_t Count() const { return count_; }
  // Elements that fit from the first one to the end of the storage.
  int32_t Capacity() const { return capacity_ - offset_; }
  // 0 for an index outside 0..count-1.
  Element At(int32_t index) const;
  // False, with nothing changed, for an index outside 0..count or when the array
  // cannot grow.
  bool InsertAt(int32_t index, Element element);
  // The new index, or -1 on failure.
  int32_t Append(Element element);
  // The removed element, or 0 for an index outside 0..count-1. The shorter side moves: removing from
  // either end takes constant time.
  Element RemoveAt(int32_t index);
  // Frees the storage; count and capacity become 0.
  void Clear();

 private:
  int32_t count_ = 0;
  int32_t capacity_ = 0;  // elements the storage holds
  int32_t offset_ = 0;    // free slots before the first element, left by removals at the front
  Element* items_ = nullptr;
};

}  // namespace tvx
