// The two-symbol range decoder of VP6-style frames. Bytes past the end of its buffer read as zero,
// so a cut frame decodes to something defined instead of reading past the data.
#pragma once
#include <cstddef>
#include <cstdint>

namespace tvx {

struct BoolDecoder {
    uint32_t range = 255;
    uint32_t value = 0;
    int count = 8;
    uint32_t position = 0;
    const uint8_t* buffer = nullptr;
    uint32_t length = 0;

    void Init(const uint8_t* bytes, uint32_t size) {
        buffer = bytes;
        length = size;
        range = 255;
        value = 0;
        for (uint32_t i = 0; i < 4; ++i) value = (value << 8) | ByteAt(i);
        count = 8;
        position = 4;
    }
    uint8_t ByteAt(uint32_t i) const { return i < length ? buffer[i] : 0; }

    int DecodeBool(int probability) {
        uint32_t split = 1 + (((range - 1) * static_cast<uint32_t>(probability)) >> 8);
        uint32_t bigsplit = split << 24;
        int bit;
        if (value >= bigsplit) {
            bit = 1;
            range -= split;
            value -= bigsplit;
        } else {
            bit = 0;
            range = split;
        }
        if (range < 128) {
            // All the doublings at once (at most seven, so at most one new byte): the byte that the
            // count reaching zero brings in is shifted by the doublings left after it.
            int shift = __builtin_clz(range) - 24;
            range <<= shift;
            value <<= shift;
            count -= shift;
            if (count <= 0) {
                value |= static_cast<uint32_t>(ByteAt(position++)) << -count;
                count += 8;
            }
        }
        return bit;
    }

    // Equiprobable decision: one normalising step whatever the outcome, so the range can reach 256.
    int DecodeBool128() {
        uint32_t split = (range + 1) >> 1;
        uint32_t bigsplit = split << 24;
        int bit;
        if (value >= bigsplit) {
            bit = 1;
            range = (range - split) << 1;
            value = (value - bigsplit) << 1;
        } else {
            bit = 0;
            range = split << 1;
            value <<= 1;
        }
        if (--count == 0) {
            value |= ByteAt(position++);
            count = 8;
        }
        return bit;
    }

    uint32_t ReadBits(int n) {
        uint32_t v = 0;
        while (n-- > 0) v = (v << 1) | static_cast<uint32_t>(DecodeBool128());
        return v;
    }

    // A model probability sent as seven bits: 2 v, or 1 for v = 0.
    int ReadProbability7() {
        uint32_t v = ReadBits(7);
        return v ? static_cast<int>(v << 1) : 1;
    }
};

// Most-significant-first bit reader of the Huffman coefficient variant: 32-bit big-endian words,
// zeros past the end.
struct Vp6HuffmanBitReader {
    int bitsLeft = 0;
    uint32_t window = 0;
    const uint8_t* next = nullptr;
    const uint8_t* end = nullptr;

    void Init(const uint8_t* bytes, uint32_t size) {
        bitsLeft = 0;
        window = 0;
        next = bytes;
        end = bytes + size;
    }
    uint32_t ReadBit() {
        if (bitsLeft == 0) {
            uint32_t w = 0;
            for (int i = 0; i < 4; ++i) {
                w = (w << 8) | (next < end ? *next : 0);
                if (next < end) ++next;
            }
            window = w;
            bitsLeft = 32;
        }
        --bitsLeft;
        return (window >> bitsLeft) & 1;
    }
    uint32_t ReadBits(int n) {
        uint32_t v = 0;
        while (n-- > 0) v = (v << 1) | ReadBit();
        return v;
    }
};

}  // namespace tvx
