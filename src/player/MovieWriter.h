// Writes the small in-memory movies the player makes for loaded images and MP3 sound: little-endian
// fields, bit records, and tags whose headers are filled in when they end.
#pragma once
#include <cstdint>

namespace tvx {

struct MovieWriter {
    int32_t bitsFree = 8;
    uint32_t partialByte = 0;
    uint8_t* data = nullptr;  // from the program's allocator; the writer's owner frees it
    int32_t length = 0;
    int32_t capacity = 0;
    int32_t tagCode = 0;
    int32_t tagStart = 0;
    bool longHeader = false;

    MovieWriter() = default;
    ~MovieWriter();
    MovieWriter(const MovieWriter&) = delete;
    MovieWriter& operator=(const MovieWriter&) = delete;

    // Room for n more bytes; false when memory ran out (the write that asked is then skipped).
    bool Reserve(int32_t n);
    void PutU8(uint32_t v);
    void PutU16(uint32_t v);
    void PutU32(uint32_t v);
    void PutBytes(const uint8_t* bytes, int32_t count);
    // The low n bits of the value, most significant first.
    void PutBits(uint32_t value, int32_t n);
    // Completes a partial byte with zero bits.
    void FlushBits();
    // A tag's header is written as placeholder bytes (2, or 6 for the long form) and filled by EndTag.
    void BeginTag(int32_t code, bool longForm);
    void EndTag();
    // A rectangle record whose fields are at least 15 bits wide.
    void PutRect(int32_t xmin, int32_t xmax, int32_t ymin, int32_t ymax);
    // A straight edge along one axis.
    void PutStraightEdge(int32_t delta, bool vertical);
    // Scale 20 on both axes: one bitmap pixel per 20 twips.
    void PutBitmapMatrix();
    // The u32 file length at offset 4, once everything is written.
    void SetFileLength();
};

// Bits needed for the magnitude of a value (0 for 0).
int32_t SignificantBits(uint32_t value);

}  // namespace tvx
