/*
 * Builds a movie in one growing byte buffer, appending at length and going back only to fill in
 * headers whose sizes are known later. Whole-byte writes go straight to the buffer, while bit
 * writes gather in partialByte until eight are ready, so FlushBits has to run before a byte write
 * that follows bits. Each write asks Reserve for room and is dropped if there is none. One tag is
 * open at a time, since its start and code sit in single fields.
 */
#include "player/MovieWriter.h"

#include <cstring>

#include "core/MemoryHeap.h"

namespace tvx {

int32_t SignificantBits(uint32_t value) {
    int32_t n = 0;
    for (; value; value >>= 1) ++n;
    return n;
}

MovieWriter::~MovieWriter() { FreeMemory(data); }

// A failed call leaves the old buffer, length and capacity as they were. Capacity starts at 256
// and doubles, then grows by 65536 once it is above that: 131072 becomes 196608. The sums are in
// 64 bits so they can't wrap before the limit test.
bool MovieWriter::Reserve(int32_t n) {
    if (n < 0) return false;
    if (int64_t(length) + n <= capacity) return true;
    int64_t grown = capacity > 65536 ? int64_t(capacity) + 65536 : int64_t(capacity) * 2;
    if (grown < 256) grown = 256;
    if (grown < int64_t(length) + n) grown = int64_t(length) + n + 1024;
    if (grown > 0x7FFFFFFF) return false;
    auto* bigger = static_cast<uint8_t*>(AllocateMemory(size_t(grown)));
    if (!bigger) return false;
    if (length) std::memcpy(bigger, data, size_t(length));
    FreeMemory(data);
    data = bigger;
    capacity = int32_t(grown);
    return true;
}

void MovieWriter::PutU8(uint32_t v) {
    if (Reserve(1)) data[length++] = uint8_t(v);
}

void MovieWriter::PutU16(uint32_t v) {
    if (!Reserve(2)) return;
    data[length++] = uint8_t(v);
    data[length++] = uint8_t(v >> 8);
}

void MovieWriter::PutU32(uint32_t v) {
    if (!Reserve(4)) return;
    for (int s = 0; s < 32; s += 8) data[length++] = uint8_t(v >> s);
}

void MovieWriter::PutBytes(const uint8_t* bytes, int32_t count) {
    if (count <= 0 || !Reserve(count)) return;
    std::memcpy(data + length, bytes, size_t(count));
    length += count;
}

// Splits the value wherever a byte fills. With 2 bits free, writing 5 in 3 bits puts binary 10 at
// the end of the current byte and the last 1 at the top of the next.
void MovieWriter::PutBits(uint32_t value, int32_t n) {
    while (n > 0) {
        const int32_t take = n < bitsFree ? n : bitsFree;
        const uint32_t bits = (value >> (n - take)) & ((1u << take) - 1);
        partialByte |= bits << (bitsFree - take);
        bitsFree -= take;
        n -= take;
        if (bitsFree == 0) {
            PutU8(partialByte);
            partialByte = 0;
            bitsFree = 8;
        }
    }
}

void MovieWriter::FlushBits() {
    if (bitsFree == 8) return;
    PutU8(partialByte);
    partialByte = 0;
    bitsFree = 8;
}

void MovieWriter::BeginTag(int32_t code, bool longForm) {
    tagCode = code;
    tagStart = length;
    longHeader = longForm;
    for (int i = 0; i < (longForm ? 6 : 2); ++i) PutU8(0);
}

void MovieWriter::EndTag() {
    const int32_t header = longHeader ? 6 : 2;
    if (tagStart + header > length) return;  // the placeholder itself was not written
    const uint32_t body = uint32_t(length - tagStart - header);
    uint8_t* h = data + tagStart;
    // Code and length share one 16-bit word, low byte first: code 2 with a 5-byte body in the
    // short form gives 0x85, 0x00.
    const uint32_t first = uint32_t(tagCode) << 6 | (longHeader ? 0x3F : (body < 0x3F ? body : 0x3F));
    h[0] = uint8_t(first);
    h[1] = uint8_t(first >> 8);
    if (longHeader)
        for (int s = 0; s < 4; ++s) h[2 + s] = uint8_t(body >> (8 * s));
    tagCode = 0;
}

void MovieWriter::PutRect(int32_t xmin, int32_t xmax, int32_t ymin, int32_t ymax) {
    uint32_t largest = 0;
    for (int32_t v : {xmin, xmax, ymin, ymax}) {
        // Negating as unsigned keeps the lowest int32_t from overflowing.
        const uint32_t magnitude = v < 0 ? 0u - uint32_t(v) : uint32_t(v);
        if (magnitude > largest) largest = magnitude;
    }
    // The extra bit holds the sign: 20000 needs 15 bits, so the fields are 16 wide.
    int32_t bits = SignificantBits(largest) + 1;
    if (bits < 15) bits = 15;
    PutBits(uint32_t(bits), 5);
    for (int32_t v : {xmin, xmax, ymin, ymax}) PutBits(uint32_t(v), bits);
    FlushBits();
}

void MovieWriter::PutStraightEdge(int32_t delta, bool vertical) {
    const int32_t bits = SignificantBits(delta < 0 ? 0u - uint32_t(delta) : uint32_t(delta)) + 1;
    PutBits(1, 1);
    PutBits(1, 1);
    // The width is stored less 2: a delta of 300 takes 10 bits and stores 8.
    PutBits(uint32_t(bits - 2), 4);
    PutBits(0, 1);
    PutBits(vertical ? 1 : 0, 1);
    PutBits(uint32_t(delta), bits);
}

void MovieWriter::PutBitmapMatrix() {
    static const uint8_t kScaleTwenty[7] = {0xD9, 0x40, 0x00, 0x05, 0x00, 0x00, 0x00};
    PutBytes(kScaleTwenty, 7);
}

void MovieWriter::SetFileLength() {
    if (length < 8) return;
    for (int s = 0; s < 4; ++s) data[4 + s] = uint8_t(uint32_t(length) >> (8 * s));
}

}  // namespace tvx
