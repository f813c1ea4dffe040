/*
 * Decodes the movie's buffered bytes through one moving cursor. ReadTagHeader fixes a tag's
 * bounds, and the field, bit and record reads then take its contents in file order, with position
 * advancing even where a missing byte reads as zero. Bits are fetched four bytes at a time, so
 * position runs ahead of them: a bit record starts with ResetBits and ends with UnreadWholeBytes
 * to put it back on the next unread byte. Strings come out either as pointers into the buffer or
 * as copies the caller owns.
 */
#include "player/TagReader.h"

#include <cstring>

#include "core/MemoryHeap.h"

namespace tvx {

void TagReader::Init(const uint8_t* bytes, int32_t pos, int32_t movieVersion, int32_t newLimit,
                     int32_t readableEnd) {
    data = bytes;
    position = pos;
    version = movieVersion;
    // No tag has been read yet, so this high end leaves dataEnd as the working bound for fields
    // that come before the first tag.
    tagEnd = kInitialTagEnd;
    bitBuffer = 0;
    bitCount = 0;
    if (newLimit >= 0) limit = newLimit;
    dataEnd = readableEnd;
}

int TagReader::ReadTagHeader(int32_t availableEnd) {
    if (position < 0 || (limit != kNoLimit && position > limit)) return -2;
    int32_t start = position;
    if (availableEnd - start < 2) return -1;
    uint32_t header = HeaderByteAt(start) | (HeaderByteAt(start + 1) << 8);
    // Sums are 64-bit because a long length near 2^31 added to the position would overflow 32 bits
    // and could pass the end check below.
    int64_t contents = start + 2;
    // The low six bits hold the length and the upper ten the code: 0x0243 is tag 9 with 3 bytes of
    // contents. A length of 63 means the real one follows in 32 bits.
    int64_t length = header & 0x3F;
    if (length == 63) {
        if (availableEnd - contents < 4) return -1;
        uint32_t longLength = HeaderByteAt(start + 2) | (HeaderByteAt(start + 3) << 8) |
                              (HeaderByteAt(start + 4) << 16) | (static_cast<uint32_t>(HeaderByteAt(start + 5)) << 24);
        contents += 4;
        // A length with its top bit set cannot be a size. The position moves past the header, but
        // the tag fields keep the previous tag's values.
        if (static_cast<int32_t>(longLength) < 0) {
            position = static_cast<int32_t>(contents);
            return -2;
        }
        length = longLength;
    }
    int64_t end = contents + length;
    // Nothing has been stored up to here, so the same call can be repeated from the same position
    // once more bytes have arrived.
    if (end > availableEnd) return -1;
    position = static_cast<int32_t>(contents);
    tagStart = start;
    tagEnd = static_cast<int32_t>(end);
    tagCode = static_cast<int32_t>(header >> 6);
    return tagCode;
}

uint32_t TagReader::ReadU8() {
    return ByteAt(position++);
}

uint32_t TagReader::ReadU16() {
    uint32_t v = ByteAt(position) | (ByteAt(position + 1) << 8);
    position += 2;
    return v;
}

uint32_t TagReader::ReadU32() {
    uint32_t v = ByteAt(position) | (ByteAt(position + 1) << 8) | (ByteAt(position + 2) << 16) |
                 (static_cast<uint32_t>(ByteAt(position + 3)) << 24);
    position += 4;
    return v;
}

uint32_t TagReader::ReadU16Bounded() {
    if (position < 0 || (limit != kNoLimit && static_cast<int64_t>(position) + 2 > limit)) return 0;
    return ReadU16();
}

// Replaces the whole bit buffer, so it may be called only when no unread bits remain. The first
// byte goes to the top, since bits are taken from the high end.
void TagReader::Refill() {
    bitBuffer = (static_cast<uint32_t>(ByteAt(position)) << 24) | (ByteAt(position + 1) << 16) |
                (ByteAt(position + 2) << 8) | ByteAt(position + 3);
    bitCount = 32;
    position += 4;
}

// Reads up to 32 bits, high bit first, across at most one refill. With 101 left and n = 5, high is
// 101, n becomes 2, the result starts as 10100 and the next two bits fill its low end.
uint32_t TagReader::ReadUBits(int n) {
    if (n <= 0) return 0;
    if (n > 32) n = 32;
    uint32_t result = 0;
    if (bitCount < n) {
        // The k bits left form the high part of the result.
        int k = bitCount;
        uint32_t high = k ? bitBuffer >> (32 - k) : 0;
        n -= k;
        // With no bits left n can still be 32 here, and shifting a 32-bit value by 32 is
        // undefined; the other tests for 0 and 32 guard their shifts likewise.
        result = n == 32 ? 0 : high << n;
        Refill();
    }
    uint32_t low = bitBuffer >> (32 - n);
    bitBuffer = n == 32 ? 0 : bitBuffer << n;
    bitCount -= n;
    return result | low;
}

int32_t TagReader::ReadSBits(int n) {
    if (n <= 0) return 0;
    if (n > 32) n = 32;
    uint32_t v = ReadUBits(n);
    // Copies the sign bit into all higher bits: the five bits 11011 read as 27 and become -5. A
    // full 32-bit value already has its sign in place.
    if (n < 32 && (v >> (n - 1)) & 1) v |= ~0u << n;
    return static_cast<int32_t>(v);
}

bool TagReader::ReadBit() {
    if (bitCount == 0) Refill();
    bool bit = (bitBuffer >> 31) != 0;
    bitBuffer <<= 1;
    --bitCount;
    return bit;
}

// Gives back the bytes fetched but not touched. A rectangle with 9-bit fields uses 41 bits of the
// 64 fetched; 23 remain, two bytes go back, and the position ends 6 bytes after the start. The 7
// padding bits stay in the buffer until ResetBits drops them.
void TagReader::UnreadWholeBytes() {
    while (bitCount >= 8) {
        --position;
        bitCount -= 8;
    }
}

void TagReader::ReadRect(Rect* out) {
    ResetBits();
    int n = static_cast<int>(ReadUBits(5));
    out->xmin = ReadSBits(n);
    out->xmax = ReadSBits(n);
    out->ymin = ReadSBits(n);
    out->ymax = ReadSBits(n);
    UnreadWholeBytes();
}

void TagReader::ReadMatrix(TransformMatrix* out) {
    ResetBits();
    // Scale and skew are each optional in the data, so the identity values are set first: 0x10000
    // is 1.0 in 16.16. The translation is always present.
    out->a.fixed = out->d.fixed = 0x10000;
    out->b.fixed = out->c.fixed = 0;
    if (ReadBit()) {
        int n = static_cast<int>(ReadUBits(5));
        out->a.fixed = ReadSBits(n);
        out->d.fixed = ReadSBits(n);
    }
    if (ReadBit()) {
        int n = static_cast<int>(ReadUBits(5));
        out->b.fixed = ReadSBits(n);
        out->c.fixed = ReadSBits(n);
    }
    int n = static_cast<int>(ReadUBits(5));
    out->tx = ReadSBits(n);
    out->ty = ReadSBits(n);
    out->mode = TransformMatrix::kFixedMode;
    UnreadWholeBytes();
}

// The multiply terms come before the add terms in the data, although the flag for the add terms is
// read first. withAlpha must match the record, or each term after the first missing or extra alpha
// is read from the wrong bits.
void TagReader::ReadColorXform(ColorTransformRecord* out, bool withAlpha) {
    ResetBits();
    uint32_t flags = ReadUBits(2);  // first bit: add terms, second bit: multiply terms
    out->flags = flags;
    int n = static_cast<int>(ReadUBits(4));
    out->alphaMultiplier = 256;
    out->alphaAdder = 0;
    if (flags & 1) {
        out->redMultiplier = static_cast<int16_t>(ReadSBits(n));
        out->greenMultiplier = static_cast<int16_t>(ReadSBits(n));
        out->blueMultiplier = static_cast<int16_t>(ReadSBits(n));
        if (withAlpha) out->alphaMultiplier = static_cast<int16_t>(ReadSBits(n));
    } else {
        out->redMultiplier = out->greenMultiplier = out->blueMultiplier = 256;
    }
    if (flags & 2) {
        out->redAdder = static_cast<int16_t>(ReadSBits(n));
        out->greenAdder = static_cast<int16_t>(ReadSBits(n));
        out->blueAdder = static_cast<int16_t>(ReadSBits(n));
        if (withAlpha) out->alphaAdder = static_cast<int16_t>(ReadSBits(n));
    } else {
        out->redAdder = out->greenAdder = out->blueAdder = 0;
    }
    UnreadWholeBytes();
}

void TagReader::ReadRgb(ColorWords* out, bool withAlpha) {
    out->red = static_cast<uint16_t>(ReadU8());
    out->green = static_cast<uint16_t>(ReadU8());
    out->blue = static_cast<uint16_t>(ReadU8());
    out->alpha = withAlpha ? static_cast<uint16_t>(ReadU8()) : 255;
}

void TagReader::ReadPackedRgba(uint32_t* out, bool withAlpha) {
    // Separate declarators are evaluated in order; as operands of one expression the reads could
    // happen in any order and swap the colours.
    uint32_t r = ReadU8(), g = ReadU8(), b = ReadU8();
    uint32_t a = withAlpha ? ReadU8() : 255;
    *out = r | (g << 8) | (b << 16) | (a << 24);
}

// The result points into the movie's buffer and is valid only as long as that memory is.
const char* TagReader::ReadString() {
    int32_t start = position;
    if (start < 0) return nullptr;
    int32_t end = ReadEnd();
    while (position < end && data[position] != 0) ++position;
    if (position < end) {
        ++position;  // the terminator
        return reinterpret_cast<const char*>(data + start);
    }
    if (tagEnd < dataEnd) return nullptr;  // cut by the tag's end
    return start < dataEnd ? reinterpret_cast<const char*>(data + start) : "";
}

int32_t TagReader::BoundedEnd() const {
    int32_t end = ReadEnd();
    return limit != kNoLimit && limit < end ? limit : end;
}

const char* TagReader::ReadStringBounded() {
    if (position < 0 || (limit != kNoLimit && position > limit)) return nullptr;
    int32_t start = position;
    int32_t end = BoundedEnd();
    bool terminated = false;
    while (position < end && !terminated) terminated = data[position++] == 0;
    if (!terminated && tagEnd < dataEnd && position >= tagEnd) return nullptr;
    return start < dataEnd ? reinterpret_cast<const char*>(data + start) : "";
}

static char* CopyRange(const uint8_t* data, int32_t start, int32_t end) {
    // The range may or may not include the terminator; the copy always has one.
    int32_t length = 0;
    while (start + length < end && data[start + length] != 0) ++length;
    char* copy = static_cast<char*>(AllocateMemory(static_cast<size_t>(length) + 1));
    if (!copy) return nullptr;
    // The reader's data may still be null when the length is zero, and memcpy must not be given a
    // null pointer even for no bytes.
    if (length) std::memcpy(copy, data + start, static_cast<size_t>(length));
    copy[length] = 0;
    return copy;
}

char* TagReader::ReadStringCopy() {
    int32_t start = position;
    if (start < 0) return nullptr;
    // Called only to move the position; its result is ignored. A string cut by the tag's end
    // therefore still gives the text up to the cut, where ReadString gives null.
    ReadString();
    int32_t end = ReadEnd();
    // The start is clamped too, since earlier reads may have left the position beyond the tag.
    return CopyRange(data, start < end ? start : end, position < end ? position : end);
}

char* TagReader::ReadStringBoundedCopy() {
    int32_t start = position;
    if (start < 0 || (limit != kNoLimit && start > limit)) return nullptr;
    // A copy is terminated whatever cut the string.
    ReadStringBounded();
    int32_t end = ReadEnd();
    return CopyRange(data, start < end ? start : end, position < end ? position : end);
}

int32_t TagReader::ReadBytes(void* buffer, int32_t n) {
    int32_t count = n < tagEnd - position ? n : tagEnd - position;
    if (position < 0 || count <= 0) return 0;
    // A request that would cross the limit copies nothing and does not move, whereas the tag's end
    // and dataEnd only shorten it: 16 bytes asked with 10 left in the tag give 10.
    if (limit != kNoLimit && static_cast<int64_t>(position) + count > limit) return 0;
    if (position + count > dataEnd) count = dataEnd - position;  // tagEnd is already in count
    if (count <= 0) return 0;
    std::memcpy(buffer, data + position, static_cast<size_t>(count));
    position += count;
    return count;
}

void TagReader::ReadSoundInfo(SoundInfo* out) {
    uint32_t flags = ReadU8();
    SoundInfo scratch;
    // A null out takes the same path through a scratch record, so the position ends in the same
    // place either way.
    SoundInfo* info = out ? out : &scratch;
    *info = SoundInfo();
    info->syncFlags = static_cast<int>(flags >> 4);
    if (flags & 1) {
        info->hasInPoint = true;
        info->inPoint = ReadU32();
    }
    if (flags & 2) {
        info->hasOutPoint = true;
        info->outPoint = ReadU32();
    }
    if (flags & 4) {
        info->hasLoops = true;
        info->loopCount = static_cast<int>(ReadU16());
    }
    if (flags & 8) {
        info->hasEnvelope = true;
        int count = static_cast<int>(ReadU8());
        info->pointCount = count;
        for (int i = 0; i < count; ++i) {
            if (i < SoundInfo::kMaxEnvelopePoints) {
                SoundEnvelopePoint& p = info->points[i];
                p.position = ReadU32();
                p.leftLevel = static_cast<uint16_t>(ReadU16());
                p.rightLevel = static_cast<uint16_t>(ReadU16());
            } else {
                // Points beyond the array are stepped over, 4 bytes of position and 2 for each
                // level. With a count of 10, eight are stored and 16 bytes skipped, so the next
                // field is still found; loops over points must stop at kMaxEnvelopePoints, not
                // pointCount.
                position += 8;
            }
        }
    }
}

}  // namespace tvx
