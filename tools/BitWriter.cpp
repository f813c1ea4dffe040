/*
 * Packs values bit by bit through a one-byte accumulator and works out the field widths a caller
 * needs before writing.
 */
#include "BitWriter.h"

namespace tvx::builder {

void BitWriter::WriteUBits(uint32_t value, int n) {
    for (int i = n - 1; i >= 0; --i) {
        pending_ = (pending_ << 1) | ((value >> i) & 1u);
        if (++pendingCount_ == 8) {
            out_.push_back(static_cast<uint8_t>(pending_));
            pending_ = 0;
            pendingCount_ = 0;
        }
    }
}

void BitWriter::Flush() {
    if (pendingCount_ > 0) {
        // Moves the pending bits to the top of the byte: 101 becomes 10100000. With none pending
        // nothing is added, so repeated calls, the destructor's included, do no harm.
        out_.push_back(static_cast<uint8_t>(pending_ << (8 - pendingCount_)));
        pending_ = 0;
        pendingCount_ = 0;
    }
}

int BitWriter::SBitsNeeded(std::initializer_list<int32_t> values) {
    int needed = 0;
    for (int32_t v : values) {
        if (v == 0) continue;
        // A value v fits n signed bits when -2^(n-1) <= v < 2^(n-1).
        uint32_t magnitude = v < 0 ? ~static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
        // Starts at 1 for the sign bit. 4 takes 4 bits, while -4 is inverted to 3 and takes 3.
        int bits = 1;
        while (magnitude) {
            ++bits;
            magnitude >>= 1;
        }
        if (bits > needed) needed = bits;
    }
    return needed;
}

int BitWriter::UBitsNeeded(std::initializer_list<uint32_t> values) {
    int needed = 0;
    for (uint32_t v : values) {
        int bits = 0;
        while (v) {
            ++bits;
            v >>= 1;
        }
        if (bits > needed) needed = bits;
    }
    return needed;
}

}  // namespace tvx::builder
