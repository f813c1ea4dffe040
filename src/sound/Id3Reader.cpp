/*
 * Walks an ID3v2 tag of version 2.3 or 2.4 and hands out its text, URL and comment frames as
 * UTF-8. Init checks the header, copies the body into tag_ and sets the version and start
 * position, and NextFrame then advances position_ frame by frame. For each wanted frame TakeBody
 * strips and unpacks the content and DecodeText converts it into text_. The reader owns that
 * string, and a later NextFrame or Init may free it, so callers must copy what they keep.
 */
#include "sound/Id3Reader.h"

#include <zlib.h>

#include <cstring>

#include "core/MemoryHeap.h"

namespace tvx {

namespace {

// Each byte carries seven bits, so 00 00 02 01 is 2 * 128 + 1 = 257.
uint32_t SynchSafe(const uint8_t* p) {
    return (uint32_t{p[0]} & 0x7F) << 21 | (uint32_t{p[1]} & 0x7F) << 14 | (uint32_t{p[2]} & 0x7F) << 7 |
           (uint32_t{p[3]} & 0x7F);
}

uint32_t BigEndian32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

// Undoes unsynchronisation (a 00 after FF is dropped) into out, which holds count bytes; answers the
// bytes written.
size_t Resynchronise(const uint8_t* in, size_t count, uint8_t* out) {
    size_t n = 0;
    for (size_t i = 0; i < count; ++i) {
        // The test looks at the input, not the output, so only one zero is dropped after an FF: FF
        // 00 00 becomes FF 00.
        if (i > 0 && in[i] == 0 && in[i - 1] == 0xFF) continue;
        out[n++] = in[i];
    }
    return n;
}

// Writes one to four bytes without a terminator and returns how many: E9 becomes C3 A9.
size_t PutUtf8(char* out, uint32_t c) {
    if (c < 0x80) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<char>(0xC0 | c >> 6);
        out[1] = static_cast<char>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = static_cast<char>(0xE0 | c >> 12);
        out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | c >> 18);
    out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (c & 0x3F));
    return 4;
}

// Bytes a text of an encoding takes up to and including its terminator (the whole when none).
size_t TextExtent(int encoding, const uint8_t* bytes, size_t count) {
    if (encoding == 1 || encoding == 2) {
        // Steps by whole units, so in 01 00 00 41 the two zeros in the middle, which belong to
        // different units, are not taken for a terminator.
        for (size_t i = 0; i + 1 < count; i += 2) {
            if (bytes[i] == 0 && bytes[i + 1] == 0) return i + 2;
        }
        return count;
    }
    const void* nul = std::memchr(bytes, 0, count);
    return nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - bytes) + 1 : count;
}

}  // namespace

Id3Reader::~Id3Reader() {
    FreeFrame();
    FreeMemory(tag_);
}

void Id3Reader::FreeFrame() {
    FreeMemory(frame_);
    frame_ = nullptr;
    FreeMemory(text_);
    text_ = nullptr;
}

uint32_t Id3Reader::TagSize(const uint8_t* data, size_t length) {
    if (!data || length < 10 || data[0] != 'I' || data[1] != 'D' || data[2] != '3') return 0;
    if (data[3] != 3 && data[3] != 4) return 0;
    // Only the flag bits 80, 40 and 10 are accepted; a tag with any other bit set is refused.
    if (data[5] & 0x2F) return 0;
    // The stored size leaves out the ten header bytes, so a stored 257 gives 267.
    return SynchSafe(data + 6) + 10;
}

bool Id3Reader::Init(const uint8_t* data, size_t length) {
    // The previous tag goes first, so after a refused header tag_ is null and NextFrame finds
    // nothing.
    FreeFrame();
    FreeMemory(tag_);
    tag_ = nullptr;
    tagLength_ = position_ = 0;
    uint32_t size = TagSize(data, length);
    if (size == 0 || size > length || size > kMaxBytes) return false;
    version_ = data[3];
    unsync_ = (data[5] & 0x80) != 0;
    size_t bodyLength = size - 10;
    tag_ = static_cast<uint8_t*>(AllocateMemory(bodyLength + 1));
    if (!tag_) return false;
    // A version 2.3 tag is unsynchronised as a whole, its frame sizes counting the plain bytes; version
    // 2.4 undoes it frame by frame.
    if (unsync_ && version_ == 3) {
        tagLength_ = Resynchronise(data + 10, bodyLength, tag_);
    } else {
        std::memcpy(tag_, data + 10, bodyLength);
        tagLength_ = bodyLength;
    }
    if (data[5] & 0x40) {
        if (tagLength_ < 4) return false;
        uint32_t extended = version_ == 4 ? SynchSafe(tag_) : BigEndian32(tag_);
        // Version 2.4 counts the size field in the extended header, version 2.3 does not.
        uint64_t skip = version_ == 4 ? extended : uint64_t{extended} + 4;
        // The 64-bit sum keeps FFFFFFFF + 4 from wrapping to 3, so such a size fails here.
        // Anything below 4 would leave position_ inside the size field.
        if (skip < 4 || skip > tagLength_) return false;
        position_ = static_cast<size_t>(skip);
    }
    return true;
}

// Returning true with *used false means pass over this frame and go on; returning false means
// memory or decompression failed, and NextFrame ends the walk. skip adds up the extra fields that
// stand before the content.
bool Id3Reader::TakeBody(const uint8_t* raw, size_t size, uint32_t flags, const uint8_t** body,
                         size_t* bodySize, bool* used) {
    bool compressed, frameUnsync = false;
    size_t skip = 0;
    uint64_t plainSize = 0;
    *used = true;
    if (version_ == 4) {
        // Any flag outside the known set makes the frame unusable, since its effect on the layout
        // is unknown.
        if (flags & ~0x704Fu) *used = false;
        frameUnsync = (flags & 0x02) || unsync_;
        compressed = (flags & 0x08) != 0;
        if (flags & 0x40) ++skip;
        if (flags & 0x04) {
            ++skip;
            *used = false;
        }
        if (flags & 0x01) skip += 4;
    } else {
        if (flags & ~0xE0E0u) *used = false;
        compressed = (flags & 0x80) != 0;
        if (compressed) {
            // Too short for its decompressed size: skipped below with the other short frames.
            plainSize = size >= 4 ? BigEndian32(raw) : 0;
            skip += 4;
        }
        if (flags & 0x40) {
            ++skip;
            *used = false;
        }
        if (flags & 0x20) ++skip;
    }
    // A frame shorter than the fields its flags announce is passed over.
    if (skip > size) {
        *used = false;
        return true;
    }
    if (!*used) return true;
    const uint8_t* p = raw + skip;
    size_t n = size - skip;
    // This also frees text_, so the string from the previous frame ends here.
    FreeFrame();
    // Done after the extra fields are cut off. Version 2.3 is excluded because Init already did it
    // for the whole tag.
    if (frameUnsync && version_ == 4) {
        frame_ = static_cast<uint8_t*>(AllocateMemory(n + 1));
        if (!frame_) return false;
        n = Resynchronise(p, n, frame_);
        p = frame_;
    }
    if (compressed) {
        if (version_ == 4) {
            // The size comes from the data-length field when there is one; else from what it inflates to.
            plainSize = (flags & 0x01) && size >= skip && skip >= 4 ? SynchSafe(raw + skip - 4) : 0;
        }
        // Never more than the compressed bytes can fill (deflate expands at most about 1032 times).
        uint64_t most = static_cast<uint64_t>(n) * 1032 + 64;
        // For 100 compressed bytes the limit is 103264, unless kMaxBytes is lower. A declared size
        // above it is refused before anything is allocated.
        if (most > kMaxBytes) most = kMaxBytes;
        uint64_t capacity = plainSize ? plainSize : most;
        if (capacity > most) return false;
        uint8_t* out = static_cast<uint8_t*>(AllocateMemory(static_cast<size_t>(capacity) + 1));
        if (!out) return false;
        uLongf outLength = static_cast<uLongf>(capacity);
        int rc = uncompress(out, &outLength, p, static_cast<uLong>(n));
        // p may point into frame_, so the old buffer can be freed only after uncompress has read
        // it.
        FreeMemory(frame_);
        frame_ = out;
        if (rc != Z_OK || (plainSize && outLength != plainSize)) return false;
        p = out;
        n = outLength;
    }
    *body = p;
    *bodySize = n;
    return true;
}

bool Id3Reader::NextFrame(char id[5], const char** text) {
    while (tag_ && position_ + 10 <= tagLength_) {
        const uint8_t* h = tag_ + position_;
        // A zero where a frame id should start marks the padding, so no frames follow.
        if (h[0] == 0) return false;
        uint32_t size = version_ == 4 ? SynchSafe(h + 4) : BigEndian32(h + 4);
        uint32_t flags = uint32_t{h[8]} << 8 | h[9];
        // The loop condition guarantees ten bytes after position_, so the subtraction cannot wrap.
        if (size > tagLength_ - position_ - 10) return false;
        const uint8_t* raw = h + 10;
        // Moving on before any of the tests below lets each continue reach the next frame instead
        // of reading this one again.
        position_ += 10 + size;
        std::memcpy(id, h, 4);
        id[4] = 0;
        bool isText = id[0] == 'T', url = id[0] == 'W', comment = std::memcmp(id, "COMM", 4) == 0;
        if (!isText && !url && !comment) continue;
        const uint8_t* body = nullptr;
        size_t n = 0;
        bool used = false;
        if (!TakeBody(raw, size, flags, &body, &n, &used)) {
            // Puts the position at the end, so further calls also return false.
            position_ = tagLength_;
            return false;
        }
        if (!used) continue;
        // COMM, TXXX and WXXX carry a description before the actual text.
        bool twoStrings = comment || std::memcmp(id + 1, "XXX", 3) == 0;
        int encoding = 0;
        // URL frames other than WXXX are Latin-1 text without an encoding byte.
        if (!url || twoStrings) {
            if (n < 1) continue;
            encoding = body[0];
            if (encoding > 3) continue;
            ++body;
            --n;
        }
        if (comment) {
            if (n < 3) continue;  // the language
            body += 3;
            n -= 3;
        }
        if (twoStrings) {
            // Without a terminator the description takes everything, and the text comes out empty.
            size_t description = TextExtent(encoding, body, n);
            body += description;
            n -= description;
            // In WXXX the encoding byte covers the description only; the URL itself is Latin-1.
            if (url) encoding = 0;
        }
        size_t taken = 0;
        FreeMemory(text_);
        text_ = DecodeText(encoding, body, n, &taken);
        if (!text_) continue;
        *text = text_;
        return true;
    }
    return false;
}

char* Id3Reader::DecodeText(int encoding, const uint8_t* bytes, size_t count, size_t* used) {
    // Six bytes per input byte is ample: a Latin-1 byte needs at most two and a two-byte unit at
    // most three, so the writes below need no bounds checks.
    uint64_t capacity = static_cast<uint64_t>(count) * 6 + 2;
    if (capacity > SIZE_MAX / 2) return nullptr;
    char* out = static_cast<char*>(AllocateMemory(static_cast<size_t>(capacity)));
    if (!out) return nullptr;
    size_t n = 0, i = 0;
    if (encoding == 1 || encoding == 2) {
        bool little = false;
        if (encoding == 1 && count >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
            little = true;
            i = 2;
        }
        uint32_t high = 0;  // a waiting high surrogate
        for (; i + 1 < count; i += 2) {
            uint32_t u = little ? (uint32_t{bytes[i + 1]} << 8 | bytes[i]) : (uint32_t{bytes[i]} << 8 | bytes[i + 1]);
            if (u == 0) {
                i += 2;
                break;
            }
            // A high surrogate waits for its partner: D83D then DE00 gives 10000 + F400 + 200 =
            // 1F600. A surrogate without a partner produces no output.
            if (u >= 0xD800 && u < 0xDC00) {
                high = u;
                continue;
            }
            if (u >= 0xDC00 && u < 0xE000) {
                if (high) n += PutUtf8(out + n, 0x10000 + ((high - 0xD800) << 10) + (u - 0xDC00));
                high = 0;
                continue;
            }
            high = 0;
            n += PutUtf8(out + n, u);
        }
    } else {
        for (; i < count; ++i) {
            if (bytes[i] == 0) {
                ++i;
                break;
            }
            if (encoding == 3) {
                // Encoding 3 is already UTF-8 and is copied byte by byte without validation.
                out[n++] = static_cast<char>(bytes[i]);
            } else {
                n += PutUtf8(out + n, bytes[i]);
            }
        }
    }
    out[n] = 0;
    // The count includes the terminator when one was found.
    if (used) *used = i < count ? i : count;
    return out;
}

}  // namespace tvx
