/*
 * Serialises media tags into an in-memory TVV byte stream and parses such a stream back into tags.
 * The constructor writes the file header once; each Add then appends one complete record and keeps
 * a copy of the tag, so the bytes and the tag list stay in step. ReadTvv walks the same layout
 * using the stored lengths. DataCall builds a payload that can be passed to Data. Multi-byte
 * fields are big-endian.
 */
#include "TvvWriter.h"

#include <cstring>

namespace tvx::builder {

namespace {

void Put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

void Put24(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 16; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

uint32_t Get32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
}

uint32_t Get24(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t{b[at]} << 16 | uint32_t{b[at + 1]} << 8 | b[at + 2];
}

}  // namespace

TvvWriter::TvvWriter(uint8_t flags, uint32_t headerSize) {
    bytes_ = {'T', 'V', 'V', 1, flags};
    Put32(bytes_, headerSize);
    while (bytes_.size() < headerSize) bytes_.push_back(0);
    // The size field before the first tag is zero because no tag precedes it; ReadTvv skips it
    // with header + 4.
    Put32(bytes_, 0);
}

void TvvWriter::Add(const TvvTag& tag) {
    const size_t start = bytes_.size();
    bytes_.push_back(tag.type);
    Put24(bytes_, static_cast<uint32_t>(tag.payload.size()));
    // The low 24 bits go first and the top byte follows: 0x01000002 is stored as 00 00 02 01.
    Put24(bytes_, tag.timestamp & 0xFFFFFF);
    bytes_.push_back(static_cast<uint8_t>(tag.timestamp >> 24));
    Put24(bytes_, 0);
    bytes_.insert(bytes_.end(), tag.payload.begin(), tag.payload.end());
    // Counts the 11 header bytes plus the payload, but not this field: a 5-byte payload gives 16.
    Put32(bytes_, static_cast<uint32_t>(bytes_.size() - start));
    tags_.push_back(tag);
}

bool ReadTvv(const std::vector<uint8_t>& b, std::vector<TvvTag>* tags) {
    if (b.size() < 9 || b[0] != 'T' || b[1] != 'V' || b[2] != 'V') return false;
    const uint32_t header = Get32(b, 5);
    if (header < 9 || static_cast<size_t>(header) + 4 > b.size()) return false;
    size_t at = header + 4;
    while (at + 11 <= b.size()) {
        const uint32_t length = Get24(b, at + 1);
        // A tag cut off at the end stops the walk, yet the result is still true and the earlier
        // tags stay.
        if (at + 11 + length + 4 > b.size()) break;
        TvvTag tag;
        tag.type = b[at];
        tag.timestamp = Get24(b, at + 4) | uint32_t{b[at + 7]} << 24;
        tag.payload.assign(b.begin() + static_cast<long>(at + 11), b.begin() + static_cast<long>(at + 11 + length));
        tags->push_back(std::move(tag));
        at += 11 + length + 4;
    }
    return true;
}

std::vector<uint8_t> DataCall(const std::string& handler, const std::vector<AmfArg>& args) {
    std::vector<uint8_t> out;
    auto text = [&](const std::string& s) {
        out.push_back(2);
        out.push_back(static_cast<uint8_t>(s.size() >> 8));
        out.push_back(static_cast<uint8_t>(s.size()));
        out.insert(out.end(), s.begin(), s.end());
    };
    text(handler);
    for (const AmfArg& a : args) {
        if (a.isText) {
            text(a.text);
            continue;
        }
        uint64_t bits;
        // Copies the double's bit pattern so it can be shifted out high byte first: 0.5 starts 3F
        // E0.
        std::memcpy(&bits, &a.number, sizeof bits);
        out.push_back(0);
        for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(bits >> shift));
    }
    return out;
}

}  // namespace tvx::builder
