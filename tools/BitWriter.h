// Bit-packed fields of movie records, most significant bit first, for the movie builder.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace tvx::builder {

// Appends bit fields to a byte vector. Bits fill each byte from its top bit down; Flush() pads the
// last partial byte with zero bits, so byte writes may follow.
class BitWriter {
public:
    explicit BitWriter(std::vector<uint8_t>& out) : out_(out) {}
    ~BitWriter() { Flush(); }

    // Writes the low n bits of value (n = 0..32); higher bits of value are ignored.
    void WriteUBits(uint32_t value, int n);
    // Two's complement of value in n bits; the caller makes sure value fits (see SBitsNeeded).
    void WriteSBits(int32_t value, int n) { WriteUBits(static_cast<uint32_t>(value), n); }
    void WriteBit(bool bit) { WriteUBits(bit ? 1 : 0, 1); }
    // Pads to the next byte boundary with zero bits.
    void Flush();
    // Bits written into the byte not yet complete (0..7).
    int PendingBits() const { return pendingCount_; }

    // Smallest field width that holds every value as signed (at least 1 bit for a nonzero set; 0 when all
    // values are 0) / unsigned.
    static int SBitsNeeded(std::initializer_list<int32_t> values);
    static int UBitsNeeded(std::initializer_list<uint32_t> values);

private:
    std::vector<uint8_t>& out_;
    uint32_t pending_ = 0;  // bits not yet written, right-aligned
    int pendingCount_ = 0;  // 0..7
};

}  // namespace tvx::builder
