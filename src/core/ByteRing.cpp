/*
 * Queues bytes in one block that wraps round. PutByte stores at write_ and calls Grow when the
 * ring is full; GetReadableSpans lends out the queued bytes without copying them, and Consume then
 * drops those that were used. The spans point into data_, so they end with the next PutByte that
 * grows the ring or with FreeBuffer.
 */
#include "core/ByteRing.h"

#include <cstring>

#include "core/MemoryHeap.h"

namespace tvx {

ByteRing::ByteRing(uint32_t capacity) {
  // A ring of one byte could hold nothing and would never be seen as full.
  if (capacity < 2) capacity = 2;
  data_ = static_cast<uint8_t*>(AllocateMemory(capacity));
  if (data_) capacity_ = capacity;
}

void ByteRing::FreeBuffer() {
  FreeMemory(data_);
  data_ = nullptr;
  capacity_ = read_ = write_ = 0;
}

// With capacity 4, read_ 3 and write_ 2, three bytes are queued: one is copied from the tail, then
// two from the start, which gives capacity 8, read_ 0 and write_ 3. A failed allocation leaves the
// old block in use.
bool ByteRing::Grow() {
  if (capacity_ > UINT32_MAX / 2) return false;
  uint32_t capacity = capacity_ * 2;
  uint8_t* fresh = static_cast<uint8_t*>(AllocateMemory(capacity));
  if (!fresh) return false;
  uint32_t queued = Queued();
  if (read_ <= write_) {
    std::memcpy(fresh, data_ + read_, queued);
  } else {
    uint32_t tail = capacity_ - read_;
    std::memcpy(fresh, data_ + read_, tail);
    std::memcpy(fresh + tail, data_, write_);
  }
  FreeMemory(data_);
  data_ = fresh;
  capacity_ = capacity;
  read_ = 0;
  write_ = queued;
  return true;
}

bool ByteRing::PutByte(uint8_t byte) {
  if (!data_) return false;
  // Grow moves write_, so the byte is stored only after it.
  if ((write_ + 1) % capacity_ == read_ && !Grow()) return false;
  data_[write_] = byte;
  write_ = write_ + 1 == capacity_ ? 0 : write_ + 1;
  return true;
}

void ByteRing::GetReadableSpans(const uint8_t** first, uint32_t* firstLength, const uint8_t** second,
                                uint32_t* secondLength) const {
  *first = *second = nullptr;
  *firstLength = *secondLength = 0;
  if (read_ == write_) return;
  *first = data_ + read_;
  if (read_ < write_) {
    *firstLength = write_ - read_;
    return;
  }
  *firstLength = capacity_ - read_;
  if (write_ > 0) {
    *second = data_;
    *secondLength = write_;
  }
}

bool ByteRing::Consume(uint32_t n) {
  if (n > Queued()) return false;
  // The sum needs 64 bits in a very large ring. The test keeps Consume(0) on a ring without
  // storage from dividing by zero.
  if (capacity_ != 0) read_ = static_cast<uint32_t>((static_cast<uint64_t>(read_) + n) % capacity_);
  return true;
}

}  // namespace tvx
