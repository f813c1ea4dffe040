// One message of the chunk-stream protocol: an eleven-byte header laid out as a tag header of a TVV video
// file (type; payload length, three bytes; timestamp bits 23..0, three bytes, then bits 31..24; stream
// id, three bytes; all big-endian), so that a file writer or reader copies the header as it stands, and a
// growable payload block of capacity + 4 bytes whose four bytes past the capacity are always zero.
// Growth reports failure (false, nothing changed) instead of faulting.
#pragma once
#include <atomic>
#include <cstdint>

namespace tvx {

class MessageBuffer {
public:
    static constexpr uint32_t kDefaultCapacity = 1024;
    static constexpr int kHeaderSize = 11;

    explicit MessageBuffer(uint32_t capacity = kDefaultCapacity);
    ~MessageBuffer() {
        Destroy();
        live_.fetch_sub(1, std::memory_order_relaxed);
    }
    MessageBuffer(const MessageBuffer&) = delete;
    MessageBuffer& operator=(const MessageBuffer&) = delete;

    // Frees the block; the buffer is then empty with no capacity.
    void Destroy();

    void SetType(uint8_t type) { header_[0] = type; }
    uint8_t Type() const { return header_[0]; }
    void SetLength(uint32_t n);
    uint32_t Length() const;
    void SetTimestamp(uint32_t t);
    uint32_t Timestamp() const;
    void SetStreamId(uint32_t id);
    uint32_t StreamId() const;
    // The eleven header bytes, as a TVV tag header.
    const uint8_t* Header() const { return header_; }

    // A new block of capacity + 4 bytes (the trailing four zero), keeping min(old, new) bytes; it may
    // shrink. False, with nothing changed, when memory ran out.
    bool Reserve(uint32_t capacity);
    // The payload length becomes n, reserving first when n exceeds the capacity.
    bool Resize(uint32_t n);
    // Appends n bytes, growing to exactly the new length when needed.
    bool Append(const uint8_t* bytes, uint32_t n);
    // A new buffer with the same block contents and header (null when memory ran out).
    MessageBuffer* Clone() const;
    // 1 video (type 9), 0 audio (type 8), 2 anything else.
    int MediaKind() const;
    // Buffers in existence: the player's own heap hides a lost one from the leak checker, this does not.
    static int64_t Live() { return live_.load(std::memory_order_relaxed); }

    uint32_t Capacity() const { return capacity_; }
    uint8_t* Data() { return data_; }
    const uint8_t* Data() const { return data_; }

private:
    uint32_t capacity_ = 0;
    uint8_t header_[kHeaderSize] = {};
    uint8_t* data_ = nullptr;
    static inline std::atomic<int64_t> live_{0};
};

}  // namespace tvx
