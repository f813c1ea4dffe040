// Most-significant-bit-first reader over one packet. The packet is copied into a buffer with eight zero
// bytes after it, so peeking a whole word near the end never reads past the packet; a read beyond the
// packet's bits records error 4 instead.
#pragma once
#include <cstddef>
#include <cstdint>

#include "video/H263Tables.h"

namespace tvx {

class H263BitReader {
public:
    static constexpr int kRanOut = 4;
    static constexpr int kInvalidCode = 12;

    H263BitReader() = default;
    ~H263BitReader();
    H263BitReader(const H263BitReader&) = delete;
    H263BitReader& operator=(const H263BitReader&) = delete;

    // Copies the packet; false when memory ran out. The error is cleared.
    bool Start(const uint8_t* data, size_t length);

    uint64_t BitsLeft() const { return position_ <= totalBits_ ? totalBits_ - position_ : 0; }
    int Error() const { return error_; }
    void SetError(int error) {
        if (!error_) error_ = error;
    }
    void ClearError() { error_ = 0; }

    // The next 32 bits (zeros past the end), not consumed.
    uint32_t Peek32() const {
        const uint8_t* p = data_ + (position_ >> 3);
        const uint64_t word = (uint64_t(p[0]) << 56) | (uint64_t(p[1]) << 48) | (uint64_t(p[2]) << 40) |
                              (uint64_t(p[3]) << 32) | (uint64_t(p[4]) << 24);
        return static_cast<uint32_t>(word << (position_ & 7) >> 32);
    }
    // n bits, 1..25; 0 with error 4 when the packet has fewer left (nothing is consumed then).
    uint32_t Read(int n) {
        if (position_ + static_cast<uint64_t>(n) > totalBits_) {
            SetError(kRanOut);
            position_ = totalBits_;
            return 0;
        }
        const uint32_t v = Peek32() >> (32 - n);
        position_ += static_cast<uint64_t>(n);
        return v;
    }
    int ReadSigned(int n) {
        const uint32_t v = Read(n);
        return static_cast<int>(v << (32 - n)) >> (32 - n);
    }
    // One code of a lookup tree: its symbol, or -1 with error 12 (no such code) or 4 (ran out).
    int ReadCode(const H263TreeEntry* root) {
        const uint32_t bits = Peek32();
        const H263TreeEntry* node = root;
        int shift = 24;
        for (;;) {
            const H263TreeEntry& e = node[(bits >> shift) & 0xff];
            if (e.next) {
                node = e.next;
                shift -= 8;
                continue;
            }
            if (e.length == 0) {
                SetError(kInvalidCode);
                return -1;
            }
            if (position_ + e.length > totalBits_) {
                SetError(kRanOut);
                position_ = totalBits_;
                return -1;
            }
            position_ += e.length;
            return e.symbol;
        }
    }

private:
    uint8_t* data_ = nullptr;
    size_t capacity_ = 0;
    uint64_t totalBits_ = 0;
    uint64_t position_ = 0;
    int error_ = 0;
};

}  // namespace tvx
