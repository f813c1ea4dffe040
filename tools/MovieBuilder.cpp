#include "MovieBuilder.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>

namespace tvx::builder {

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
    if (!signature_) out[0] = 'C';
    std::vector<uint8_t> packed = ZlibCompress(rest);
    out.insert(out.end(), packed.begin(), packed.end());
    return out;
}

std::vector<uint8_t> ZlibCompress(const std::vector<uint8_t>& bytes, int level) {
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

}  // namespace tvx::builder
