/*
 * Reads and writes big-endian values at a moving position. Reads get their bytes from Take, which
 * does the bounds check, and appends go through WriteBytes, which asks Reserve for room. A tag is
 * written by BeginTag, which puts down a zeroed header, then the body, then EndTag, which fills
 * the header in. The open tag's start and form are kept in single fields, so tags cannot be
 * nested.
 */
#include "remote/ByteBuffer.h"

#include <climits>
#include <cstring>

#include "core/MemoryHeap.h"

namespace tvx {

// Overwrites data without freeing it, so a buffer that may own a block has to go through Destroy
// instead.
void ByteBuffer::InitWriter() {
    error = false;
    ownsData = true;
    data = nullptr;
    position = 0;
    limit = 0;
    openTagCode = 0;
    openTagStart = 0;
    openTagLong = false;
}

// The bytes are not copied and must outlive the reader. Casting away const does not let appends
// through, since Reserve refuses a buffer that does not own its data. A negative length reads as
// empty, and an earlier error is cleared.
void ByteBuffer::InitReader(const uint8_t* bytes, int32_t length) {
    Destroy();
    ownsData = false;
    data = const_cast<uint8_t*>(bytes);
    limit = length > 0 ? length : 0;
}

void ByteBuffer::Destroy() {
    if (ownsData && data != nullptr) FreeMemory(data);
    // Resets data to null, so a second Destroy, such as the destructor's, frees nothing.
    InitWriter();
}

bool ByteBuffer::Reserve(int32_t n) {
    if (!ownsData || n < 0) return false;
    // Summed in 64 bits, so a large n cannot wrap round and seem to fit.
    int64_t need = static_cast<int64_t>(position) + n;
    if (need <= limit) return true;
    // Keeps need + 1024, the capacity used for a large request, within int32_t.
    if (need > INT32_MAX - 1024) return false;
    // Growing by half keeps the copies of a long write linear: steps of a fixed size made writing an array
    // of millions of elements copy the buffer thousands of times.
    int64_t capacity = limit <= 65536 ? static_cast<int64_t>(limit) * 2 : static_cast<int64_t>(limit) + limit / 2;
    // From empty, a 100-byte write gets 256 bytes and a 5000-byte write gets 6024. Further growth
    // doubles up to a limit of 65536 and then adds half, so 131072 becomes 196608.
    if (capacity < 256) capacity = 256;
    if (capacity < need) capacity = need + 1024;
    uint8_t* block = static_cast<uint8_t*>(AllocateMemory(static_cast<size_t>(capacity)));
    if (block == nullptr) return false;
    if (data != nullptr) {
        // Only the bytes before position have been written, so only they are carried over. Had the
        // allocation failed, the old block would still be intact.
        if (position > 0) std::memcpy(block, data, static_cast<size_t>(position));
        FreeMemory(data);
    }
    data = block;
    limit = static_cast<int32_t>(capacity);
    return true;
}

const uint8_t* ByteBuffer::Take(int64_t n) {
    if (n < 0 || n > Remaining()) {
        // With 3 bytes left, ReadU32 sets error, moves position on by 4 and yields 0. Remaining is
        // then 0, so later reads of one or more bytes fail too.
        error = true;
        int64_t moved = static_cast<int64_t>(position) + n;
        position = moved > INT32_MAX ? INT32_MAX : static_cast<int32_t>(moved);
        return nullptr;
    }
    const uint8_t* at = data + position;
    position += static_cast<int32_t>(n);
    return at;
}

uint32_t ByteBuffer::ReadU8() {
    const uint8_t* p = Take(1);
    return p != nullptr ? p[0] : 0;
}

uint32_t ByteBuffer::ReadU16() {
    const uint8_t* p = Take(2);
    return p != nullptr ? (static_cast<uint32_t>(p[0]) << 8) | p[1] : 0;
}

uint32_t ByteBuffer::ReadU32() {
    const uint8_t* p = Take(4);
    if (p == nullptr) return 0;
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

double ByteBuffer::ReadDouble() {
    const uint8_t* p = Take(8);
    if (p == nullptr) return 0.0;
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits = (bits << 8) | p[i];
    double v;
    // Copying the bits turns them into a double without breaking the aliasing rules.
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

char* ByteBuffer::ReadString(int32_t marker, int32_t* length) {
    // Held in 64 bits because a u32 length can exceed int32_t. Once Take has accepted it, it is no
    // larger than limit, so the casts below lose nothing.
    int64_t n = marker == 2 ? ReadU16() : ReadU32();
    const uint8_t* p = Take(n);
    // A length past the end still gives an allocated empty string, with error set; null is
    // returned only when memory runs out.
    if (p == nullptr) n = 0;
    char* text = static_cast<char*>(AllocateMemory(static_cast<size_t>(n) + 1));
    if (text == nullptr) {
        error = true;
        if (length != nullptr) *length = 0;
        return nullptr;
    }
    if (n > 0) std::memcpy(text, p, static_cast<size_t>(n));
    text[n] = 0;
    if (length != nullptr) *length = static_cast<int32_t>(n);
    return text;
}

void ByteBuffer::Skip(int64_t n) { Take(n); }

// The source must not lie inside this buffer's own block, because Reserve may free that block
// before the copy.
void ByteBuffer::WriteBytes(const uint8_t* bytes, int32_t n) {
    if (n <= 0 || !Reserve(n)) return;
    std::memcpy(data + position, bytes, static_cast<size_t>(n));
    position += n;
}

void ByteBuffer::WriteU8(uint32_t v) {
    uint8_t b = static_cast<uint8_t>(v);
    WriteBytes(&b, 1);
}

void ByteBuffer::WriteU16(uint32_t v) {
    uint8_t b[2] = {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
    WriteBytes(b, 2);
}

void ByteBuffer::WriteU32(uint32_t v) {
    uint8_t b[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                    static_cast<uint8_t>(v)};
    WriteBytes(b, 4);
}

void ByteBuffer::WriteDouble(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    uint8_t b[8];
    for (int i = 7; i >= 0; --i, bits >>= 8) b[i] = static_cast<uint8_t>(bits);
    WriteBytes(b, 8);
}

void ByteBuffer::WriteStringBytes(const char* text, int32_t n, int32_t marker) {
    if (marker != 2 && marker != 12) return;
    int32_t header = marker == 2 ? 2 : 4;
    // Length and bytes go in together or not at all.
    if (n < 0 || !Reserve(header + n)) return;
    if (marker == 2)
        WriteU16(static_cast<uint32_t>(n));
    else
        WriteU32(static_cast<uint32_t>(n));
    WriteBytes(reinterpret_cast<const uint8_t*>(text), n);
}

void ByteBuffer::WriteString(const char* text, int32_t marker) {
    size_t n = text != nullptr ? std::strlen(text) : 0;
    // Leaves room for the length field to be added without overflow. A longer text is not written
    // at all, and a null one is written as empty.
    if (n > INT32_MAX / 2) return;
    WriteStringBytes(text != nullptr ? text : "", static_cast<int32_t>(n), marker);
}

// Pass longForm for a body of 63 bytes or more: the short header has six bits for the length, and
// ReadTagHeader takes 63 there as the sign that a u32 length follows.
void ByteBuffer::BeginTag(int32_t code, bool longForm) {
    openTagCode = code;
    openTagStart = position;
    openTagLong = longForm;
    WriteU16(0);
    if (longForm) WriteU32(0);
}

void ByteBuffer::PatchU32(int32_t at, uint32_t v) {
    if (at < 0 || at + 4 > position) return;
    data[at] = static_cast<uint8_t>(v >> 24);
    data[at + 1] = static_cast<uint8_t>(v >> 16);
    data[at + 2] = static_cast<uint8_t>(v >> 8);
    data[at + 3] = static_cast<uint8_t>(v);
}

void ByteBuffer::EndTag() {
    int32_t end = position;
    int32_t header = openTagLong ? 6 : 2;
    if (end - openTagStart < header) return;  // the header itself was never written
    uint32_t body = static_cast<uint32_t>(end - openTagStart - header);
    // The code sits above the low six bits. Code 1 with a 4-byte body gives 0x0044; in long form
    // the word is 0x007F and the length follows it.
    uint32_t word = openTagLong ? (static_cast<uint32_t>(openTagCode) << 6) | 0x3F
                                : (static_cast<uint32_t>(openTagCode) << 6) | body;
    data[openTagStart] = static_cast<uint8_t>(word >> 8);
    data[openTagStart + 1] = static_cast<uint8_t>(word);
    if (openTagLong) PatchU32(openTagStart + 2, body);
    openTagCode = 0;
}

int32_t ByteBuffer::ReadTagHeader(uint32_t* length) {
    uint32_t word = ReadU16();
    if (error) {
        *length = 0;
        return -1;
    }
    *length = word & 0x3F;
    // Reverses EndTag: 0x0044 gives code 1 and length 4, while 0x007F gives code 1 and takes its
    // length from the next four bytes.
    if (*length == 0x3F) *length = ReadU32();
    return static_cast<int32_t>(word >> 6);
}

}  // namespace tvx
