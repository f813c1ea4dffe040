// Circular byte queue (socket output). One byte always stays free, so that
// read == write means empty; a full ring doubles.
#pragma once
#include <cstdint>

namespace tvx {

class ByteRing {
 public:
  // No storage (every PutByte fails) when the first allocation fails.
  explicit ByteRing(uint32_t capacity);
  ~ByteRing() { FreeBuffer(); }
  ByteRing(const ByteRing&) = delete;
  ByteRing& operator=(const ByteRing&) = delete;

  // False without storage or when a full ring cannot grow.
  bool PutByte(uint8_t byte);
  // The queued bytes as at most two pieces (all zero when empty).
  void GetReadableSpans(const uint8_t** first, uint32_t* firstLength, const uint8_t** second,
                        uint32_t* secondLength) const;
  // False when fewer than n bytes are queued.
  bool Consume(uint32_t n);
  void FreeBuffer();

  uint32_t Queued() const { return write_ >= read_ ? write_ - read_ : capacity_ - read_ + write_; }
  uint32_t Capacity() const { return capacity_; }
  uint32_t ReadIndex() const { return read_; }
  uint32_t WriteIndex() const { return write_; }

 private:
  bool Grow();

  uint8_t* data_ = nullptr;
  uint32_t capacity_ = 0;
  uint32_t read_ = 0;
  uint32_t write_ = 0;
};

}  // namespace tvx
