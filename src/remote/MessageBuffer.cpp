/*
 * Packs message fields into big-endian header bytes and manages the payload block behind them.
 * Length lives only in the header, while capacity_ tells how much the block can hold; Resize and
 * Append keep the two in step by reserving before they store a new length. The count of live
 * buffers rises in the constructor and falls in the destructor.
 */
#include "remote/MessageBuffer.h"

#include <cstring>

#include "core/MemoryHeap.h"

namespace tvx {

namespace {

void Put24(uint8_t* at, uint32_t v) {
    at[0] = static_cast<uint8_t>(v >> 16);
    at[1] = static_cast<uint8_t>(v >> 8);
    at[2] = static_cast<uint8_t>(v);
}

uint32_t Get24(const uint8_t* at) { return uint32_t{at[0]} << 16 | uint32_t{at[1]} << 8 | at[2]; }

// A block for capacity bytes and the four zero bytes after them; null when memory ran out.
uint8_t* NewBlock(uint32_t capacity) {
    auto* block = static_cast<uint8_t*>(AllocateMemory(size_t{capacity} + 4));
    if (block) std::memset(block + capacity, 0, 4);
    return block;
}

}  // namespace

MessageBuffer::MessageBuffer(uint32_t capacity) {
    live_.fetch_add(1, std::memory_order_relaxed);
    data_ = NewBlock(capacity);
    // A constructor cannot return failure, so a capacity of 0 and null data tell the caller that
    // memory ran out.
    capacity_ = data_ ? capacity : 0;
}

void MessageBuffer::Destroy() {
    FreeMemory(data_);
    data_ = nullptr;
    capacity_ = 0;
}

void MessageBuffer::SetLength(uint32_t n) { Put24(header_ + 1, n); }
uint32_t MessageBuffer::Length() const { return Get24(header_ + 1); }

void MessageBuffer::SetTimestamp(uint32_t t) {
    Put24(header_ + 4, t);
    // The top byte goes last: 0x12345678 is stored as 34 56 78 12.
    header_[7] = static_cast<uint8_t>(t >> 24);
}

uint32_t MessageBuffer::Timestamp() const { return Get24(header_ + 4) | uint32_t{header_[7]} << 24; }

void MessageBuffer::SetStreamId(uint32_t id) { Put24(header_ + 8, id); }
uint32_t MessageBuffer::StreamId() const { return Get24(header_ + 8); }

bool MessageBuffer::Reserve(uint32_t capacity) {
    uint8_t* block = NewBlock(capacity);
    if (!block) return false;
    // The smaller capacity bounds the copy, so shrinking cannot overrun the new block or touch its
    // four zero bytes.
    if (data_) std::memcpy(block, data_, capacity < capacity_ ? capacity : capacity_);
    FreeMemory(data_);
    data_ = block;
    capacity_ = capacity;
    return true;
}

bool MessageBuffer::Resize(uint32_t n) {
    if (n > capacity_ && !Reserve(n)) return false;
    SetLength(n);
    return true;
}

bool MessageBuffer::Append(const uint8_t* bytes, uint32_t n) {
    const uint32_t length = Length();
    // The header holds 24 bits of length.
    if (n > 0xFFFFFF - length) return false;
    if (length + n > capacity_ && !Reserve(length + n)) return false;
    SetLength(length + n);
    if (n) std::memcpy(data_ + length, bytes, n);
    return true;
}

MessageBuffer* MessageBuffer::Clone() const {
    auto* copy = new MessageBuffer(kDefaultCapacity);
    if (!copy) return nullptr;
    // The copy starts with the default capacity and grows only for a larger source, so it may hold
    // more than the original, never less.
    if (!copy->data_ || (capacity_ > copy->capacity_ && !copy->Reserve(capacity_))) {
        delete copy;
        return nullptr;
    }
    if (data_) std::memcpy(copy->data_, data_, capacity_);
    std::memcpy(copy->header_, header_, kHeaderSize);
    return copy;
}

int MessageBuffer::MediaKind() const { return Type() == 9 ? 1 : Type() == 8 ? 0 : 2; }

}  // namespace tvx
