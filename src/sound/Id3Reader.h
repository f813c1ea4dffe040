// The reader of ID3 version 2.3 and 2.4 tags at the start of MP3 data: the header test, then the text,
// URL and comment frames one at a time, as UTF-8 text.
//
// Contract: the reader never reads outside the data it was given nor past a frame's announced end, and
// allocates only what the data can fill: a tag body no larger than the data, a decompressed frame no
// larger than 16 MB nor than its compressed bytes can inflate to. A malformed frame ends the list;
// frames already read stay valid until the next call.
#pragma once
#include <cstddef>
#include <cstdint>

namespace tvx {

class Id3Reader {
public:
    // Largest tag or decompressed frame taken.
    static constexpr uint32_t kMaxBytes = 16u << 20;

    Id3Reader() = default;
    ~Id3Reader();
    Id3Reader(const Id3Reader&) = delete;
    Id3Reader& operator=(const Id3Reader&) = delete;

    // The size of the tag a header announces (the 10 header bytes included), or 0 when the first bytes
    // are no version 2.3 or 2.4 header this reader takes.
    static uint32_t TagSize(const uint8_t* data, size_t length);

    // Takes a tag over the data; false when there is none or the data does not hold all of it.
    bool Init(const uint8_t* data, size_t length);

    // The next used frame: its 4-character id and its text (UTF-8, NUL-terminated, owned by the reader
    // until the next call). false when no frame is left.
    bool NextFrame(char id[5], const char** text);

    // Text of an encoding (0 Latin-1, 1 UTF-16 with an optional FF FE mark, 2 UTF-16 big-endian, 3
    // UTF-8) as UTF-8 up to its first NUL, into a buffer of 6 bytes per input byte plus 2. *used
    // receives the input bytes taken, terminator included. Null when memory ran out.
    static char* DecodeText(int encoding, const uint8_t* bytes, size_t count, size_t* used);

private:
    void FreeFrame();
    // A frame's body in plain form (unsynchronisation undone, decompressed); false ends the frames.
    bool TakeBody(const uint8_t* raw, size_t size, uint32_t flags, const uint8_t** body, size_t* bodySize,
                  bool* used);

    uint8_t* tag_ = nullptr;  // the frames area, unsynchronisation of a version 2.3 tag undone
    size_t tagLength_ = 0;
    size_t position_ = 0;
    int version_ = 0;
    bool unsync_ = false;
    uint8_t* frame_ = nullptr;  // a frame body made plain
    char* text_ = nullptr;
};

}  // namespace tvx
