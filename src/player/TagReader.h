// The cursor over a movie's buffered bytes: tag headers, bit fields and the format's primitive records.
#pragma once
#include <cstdint>

#include "core/Rect.h"
#include "core/TransformMatrix.h"
#include "render/ColorTransformRecord.h"
#include "render/ColorWords.h"
#include "sound/SoundEnvelope.h"

namespace tvx {

struct SoundInfo {
    static constexpr int kMaxEnvelopePoints = 8;
    int syncFlags = 0;  // bit 0: do not start when already playing; bit 1: stop the sound
    uint32_t inPoint = 0, outPoint = 0;
    int loopCount = 0;
    int pointCount = 0;  // as read from the file; at most kMaxEnvelopePoints are stored
    SoundEnvelopePoint points[kMaxEnvelopePoints];
    bool hasInPoint = false, hasOutPoint = false, hasLoops = false, hasEnvelope = false;
};

// A plain record with no virtual functions: every timeline embeds one and short-lived copies are made on
// the stack. Field and record reads never reach the current tag's end or dataEnd: bytes and bits beyond
// them come out as zero, so a short tag cannot borrow the next tag's bytes. PastTagEnd says a field was
// cut short. Only tag headers are read beyond the current tag.
// Tag-level results: -1 the tag has not all arrived yet, -2 the data is corrupt.
struct TagReader {
    static constexpr int32_t kNoLimit = -1;
    static constexpr int32_t kInitialTagEnd = 0x20000000;

    const uint8_t* data = nullptr;  // the movie's bytes; positions are file offsets
    int32_t position = 0;           // next byte to read
    uint32_t bitBuffer = 0;         // unread bits, left-aligned
    int32_t bitCount = 0;           // valid bits in bitBuffer, 0..32
    int32_t tagStart = 0;
    int32_t tagEnd = kInitialTagEnd;
    int32_t tagCode = -1;
    int32_t version = 0;         // movie version the data is read under
    int32_t limit = 0x7FFFFFFF;  // highest position a read may start at; kNoLimit for none
    int32_t dataEnd = 0;         // bytes of data that exist and may be read

    // Positions and limits are as the movie's; a negative limit leaves the previous one.
    void Init(const uint8_t* bytes, int32_t pos, int32_t movieVersion, int32_t newLimit, int32_t readableEnd);
    // The movie buffer grew (more bytes arrived).
    void SetDataEnd(int32_t readableEnd) { dataEnd = readableEnd; }

    // Tag code 0..1023 with tagStart/tagEnd set and the position at the contents; -1 when the header or
    // the contents lie beyond availableEnd (reader unchanged); -2 when corrupt.
    int ReadTagHeader(int32_t availableEnd);

    uint32_t ReadU8();
    uint32_t ReadU16();
    int32_t ReadS16() { return static_cast<int16_t>(ReadU16()); }
    uint32_t ReadU32();
    // A field read so far reached beyond the current tag: it was missing and came out as zero.
    bool PastTagEnd() const { return position > tagEnd; }
    // Bytes of the current tag from the position that exist in the buffer (never negative).
    int32_t TagBytesLeft() const {
        int32_t end = ReadEnd();
        return position < end ? end - position : 0;
    }

    // A u16 that must lie before the limit (when one is set); 0 without moving otherwise.
    uint32_t ReadU16Bounded();

    uint32_t ReadUBits(int n);
    int32_t ReadSBits(int n);
    bool ReadBit();
    void ResetBits() { bitBuffer = 0, bitCount = 0; }
    void UnreadWholeBytes();

    void ReadRect(Rect* out);
    // a, b, c, d 16.16 fixed point, mode 0.
    void ReadMatrix(TransformMatrix* out);
    void ReadColorXform(ColorTransformRecord* out, bool withAlpha);
    // Alpha 255 when not read.
    void ReadRgb(ColorWords* out, bool withAlpha);
    // Red in bits 0-7, green 8-15, blue 16-23, alpha 24-31.
    void ReadPackedRgba(uint32_t* out, bool withAlpha);

    // Zero-terminated string at the position; moves past its terminator, or to the tag's end (or dataEnd)
    // when there is none. A string the tag's end cuts gives null, since its text would run on into the
    // next tag; at dataEnd the buffer's spare zero byte terminates it.
    const char* ReadString();
    void SkipString() { ReadString(); }
    // A copy from AllocateMemory that the caller frees with FreeMemory; null when memory ran out.
    char* ReadStringCopy();
    // The same, never reading at or past the limit; null (nothing moves) when the position is negative or
    // beyond the limit, and null (moved to the tag's end) when the tag's end cuts the string.
    const char* ReadStringBounded();
    void SkipStringBounded() { ReadStringBounded(); }
    char* ReadStringBoundedCopy();

    // Copies at most n bytes of the current tag's contents; returns the number copied.
    int32_t ReadBytes(void* buffer, int32_t n);

    // With out null the record is only read past.
    void ReadSoundInfo(SoundInfo* out);

private:
    int32_t ReadEnd() const { return tagEnd < dataEnd ? tagEnd : dataEnd; }
    uint8_t ByteAt(int32_t pos) const { return pos >= 0 && pos < ReadEnd() ? data[pos] : 0; }
    // Tag headers lie outside the tag before them.
    uint8_t HeaderByteAt(int32_t pos) const { return pos >= 0 && pos < dataEnd ? data[pos] : 0; }
    void Refill();
    // End of a bounded read: the smallest of the limit (when one is set), the tag's end and dataEnd.
    int32_t BoundedEnd() const;
};

}  // namespace tvx
