/*
 * Collects encoded tags in one byte stream and wraps it as a movie file or a sprite body. AddTag
 * and AddRaw append in call order; the build methods leave the builder unchanged, so they can be
 * called repeatedly. Signature, declared length and frame count can be overridden, and the header
 * then need not match the content. The two free functions at the end handle zlib compression, one
 * of them for movies followed by long runs of zeros.
 */
#include "MovieBuilder.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>

namespace tvx::builder {

// The short form packs code and length in 16 bits: code 9 with length 3 gives 9 * 64 + 3 = 0x0243.
// A length field of 63 marks the long form, so a body of exactly 63 bytes needs it too.
std::vector<uint8_t> EncodeTagHeader(int code, uint32_t length, bool forceLong) {
    TagWriter w;
    if (!forceLong && length < 63) {
        w.U16((static_cast<uint32_t>(code) << 6) | length);
    } else {
        w.U16((static_cast<uint32_t>(code) << 6) | 63).U32(length);
    }
    return w.Data();
}

MovieBuilder& MovieBuilder::AddTag(int code, const std::vector<uint8_t>& body, bool forceLong) {
    std::vector<uint8_t> header = EncodeTagHeader(code, static_cast<uint32_t>(body.size()), forceLong);
    tags_.insert(tags_.end(), header.begin(), header.end());
    tags_.insert(tags_.end(), body.begin(), body.end());
    return *this;
}

// No header is added, so the bytes must bring their own if they are to read as tags.
MovieBuilder& MovieBuilder::AddRaw(const std::vector<uint8_t>& bytes) {
    tags_.insert(tags_.end(), bytes.begin(), bytes.end());
    return *this;
}

std::vector<uint8_t> MovieBuilder::BuildUncompressed() const {
    TagWriter body;
    body.Rect(frameRect_);
    body.U16(frameRate_);
    body.U16(frameCount_ ? *frameCount_ : static_cast<uint32_t>(shownFrames_));
    body.Bytes(tags_);
    if (endTag_) body.Bytes(EncodeTagHeader(tvx::kTagEnd, 0));

    TagWriter file;
    if (signature_) {
        file.Bytes(*signature_);
    } else {
        file.Bytes("XVT", 3);
    }
    file.U8(version_);
    // Counts the 8 header bytes as well as the body. Build keeps this value, so a compressed file
    // still declares its unpacked size.
    file.U32(declaredLength_ ? *declaredLength_ : static_cast<uint32_t>(8 + body.Size()));
    file.Bytes(body.Data());
    return file.Data();
}

std::vector<uint8_t> MovieBuilder::BuildSpriteBody(uint16_t id) const {
    TagWriter body;
    body.U16(id).U16(frameCount_ ? *frameCount_ : static_cast<uint32_t>(shownFrames_));
    body.Bytes(tags_);
    if (endTag_) body.Bytes(EncodeTagHeader(tvx::kTagEnd, 0));
    return body.Data();
}

std::vector<uint8_t> MovieBuilder::Build() const {
    std::vector<uint8_t> plain = BuildUncompressed();
    if (!compressed_) return plain;
    std::vector<uint8_t> rest(plain.begin() + 8, plain.end());
    std::vector<uint8_t> out(plain.begin(), plain.begin() + 8);
    // Only the default signature gets the compressed mark; one set by the caller is kept as given.
    if (!signature_) out[0] = 'C';
    std::vector<uint8_t> packed = ZlibCompress(rest);
    out.insert(out.end(), packed.begin(), packed.end());
    return out;
}

std::vector<uint8_t> ZlibCompress(const std::vector<uint8_t>& bytes, int level) {
    // compressBound gives the worst case; compress2 then lowers size to the bytes really used.
    uLongf size = compressBound(static_cast<uLong>(bytes.size()));
    std::vector<uint8_t> out(size);
    int rc = compress2(out.data(), &size, bytes.data(), static_cast<uLong>(bytes.size()), level);
    if (rc != Z_OK) {
        std::fprintf(stderr, "ZlibCompress: zlib error %d\n", rc);
        std::abort();
    }
    out.resize(size);
    return out;
}

std::vector<uint8_t> ZeroPaddedCompressedMovie(const std::vector<uint8_t>& plainMovie, uint64_t zeroBytes) {
    constexpr uint32_t kBlock = 1u << 20;
    z_stream z{};
    if (plainMovie.size() < 8 || deflateInit(&z, 9) != Z_OK) std::abort();
    std::vector<uint8_t> out(plainMovie.begin(), plainMovie.begin() + 8);
    out[0] = 'C';
    const uint64_t whole = plainMovie.size() + zeroBytes;
    // Stores the low 32 bits of the unpacked size, lowest byte first.
    for (int i = 0; i < 4; ++i) out[4 + i] = uint8_t(whole >> (8 * i));
    // Each step is flushed whole, so that the block of zeros after a flush deflates to the same bytes
    // every time: the second such block is the one repeated.
    auto step = [&](const uint8_t* in, uInt n, int flush) {
        std::vector<uint8_t> produced;
        uint8_t chunk[1 << 16];
        z.next_in = const_cast<Bytef*>(in);
        z.avail_in = n;
        // A full chunk may mean more output is waiting, so deflate is called until it leaves room.
        do {
            z.next_out = chunk;
            z.avail_out = sizeof chunk;
            if (deflate(&z, flush) == Z_STREAM_ERROR) std::abort();
            produced.insert(produced.end(), chunk, chunk + (sizeof chunk - z.avail_out));
        } while (z.avail_out == 0);
        return produced;
    };
    std::vector<uint8_t> head = step(plainMovie.data() + 8, uInt(plainMovie.size() - 8), Z_FULL_FLUSH);
    out.insert(out.end(), head.begin(), head.end());
    const std::vector<uint8_t> zeros(kBlock, 0);
    uLong adler = adler32(1, plainMovie.data() + 8, uInt(plainMovie.size() - 8));
    const uLong blockAdler = adler32(1, zeros.data(), kBlock);
    std::vector<uint8_t> first, repeated;
    uint64_t left = zeroBytes;
    for (int made = 0; left >= kBlock; ++made, left -= kBlock) {
        // At most two whole blocks are deflated: 3.5 MiB of zeros makes first, repeated, one copy
        // of repeated, and half a MiB for the tail.
        if (made < 2) (made == 0 ? first : repeated) = step(zeros.data(), kBlock, Z_FULL_FLUSH);
        out.insert(out.end(), made == 0 ? first.begin() : repeated.begin(), made == 0 ? first.end() : repeated.end());
        // Combining checksums gives the Adler-32 of all the zeros without reading them again for
        // each copy.
        adler = adler32_combine(adler, blockAdler, kBlock);
    }
    std::vector<uint8_t> tail = step(zeros.data(), uInt(left), Z_FINISH);
    adler = adler32_combine(adler, adler32(1, zeros.data(), uInt(left)), z_off_t(left));
    deflateEnd(&z);
    // The trailer zlib wrote counts the zeros it saw; the stream holds more of them.
    if (tail.size() < 4) std::abort();
    // zlib stores its checksum highest byte first in the last four bytes of the stream.
    for (int i = 0; i < 4; ++i) tail[tail.size() - 4 + i] = uint8_t(adler >> (24 - 8 * i));
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

}  // namespace tvx::builder
