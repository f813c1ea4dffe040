/*
 * Turns messages into chunk-stream bytes and cuts such bytes back into messages. On the writing
 * side a message becomes one full header, then its payload in slices, each later slice behind a
 * short continuation header. On the reading side Feed buffers whatever arrives and parses chunk by
 * chunk; each channel remembers its last header fields and partial payload, so messages on
 * different channels may interleave. Finished messages queue up until Take collects them.
 */
#include "ChunkWire.h"

namespace tvx::test {

namespace {

// Big-endian read of n bytes, at most 4 for the result to fit; the caller has checked that they
// exist. The cast to uint8_t keeps bytes of 0x80 and above from sign-extending into the higher
// bits.
uint32_t Be(const std::string& s, size_t at, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | static_cast<uint8_t>(s[at + i]);
    return v;
}

std::string Be24(uint32_t v) {
    std::string s(3, '\0');
    s[0] = static_cast<char>(v >> 16);
    s[1] = static_cast<char>(v >> 8);
    s[2] = static_cast<char>(v);
    return s;
}

}  // namespace

std::string WireU32(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (24 - 8 * i));
    return s;
}

std::string WireU16(uint32_t v) {
    std::string s(2, '\0');
    s[0] = static_cast<char>(v >> 8);
    s[1] = static_cast<char>(v);
    return s;
}

std::string WireBasicHeader(int format, uint32_t channel) {
    std::string s;
    const char top = static_cast<char>(format << 6);
    if (channel >= 2 && channel <= 63) {
        s += static_cast<char>(top | static_cast<char>(channel));
    } else if (channel >= 64 && channel <= 319) {
        s += top;
        s += static_cast<char>(channel - 64);
    } else {
        // The three-byte form puts the low byte first: channel 1000 is 936 above 64, sent as 168
        // then 3, since 3 * 256 + 168 = 936.
        s += static_cast<char>(top | 1);
        s += static_cast<char>((channel - 64) % 256);
        s += static_cast<char>((channel - 64) / 256);
    }
    return s;
}

std::string WireHeader0(uint32_t channel, uint32_t timestamp, uint32_t length, uint8_t type, uint32_t streamId) {
    std::string s = WireBasicHeader(0, channel);
    const bool extended = timestamp >= 0xFFFFFF;
    s += Be24(extended ? 0xFFFFFF : timestamp);
    s += Be24(length);
    s += static_cast<char>(type);
    // The stream id goes low byte first, unlike the other header fields.
    for (int i = 0; i < 4; ++i) s += static_cast<char>(streamId >> (8 * i));
    if (extended) s += WireU32(timestamp);
    return s;
}

// 300 bytes at chunk size 128 go out as 128, 128 and 44, with two format 3 headers between them.
// An empty payload still yields its header. With a payload, chunkSize must be above 0 or the loop
// never advances.
std::string WireMessageBytes(const WireMessage& m, uint32_t chunkSize) {
    std::string s = WireHeader0(m.channel, m.timestamp, static_cast<uint32_t>(m.payload.size()), m.type, m.streamId);
    size_t done = 0;
    for (;;) {
        const size_t n = std::min<size_t>(chunkSize, m.payload.size() - done);
        s.append(m.payload, done, n);
        done += n;
        if (done >= m.payload.size()) break;
        s += WireBasicHeader(3, m.channel);
        // ParseChunk expects the extended timestamp again on continuation chunks, because the
        // channel's remembered field is still 0xFFFFFF.
        if (m.timestamp >= 0xFFFFFF) s += WireU32(m.timestamp);
    }
    return s;
}

std::string WireControl(uint8_t type, const std::string& payload) {
    WireMessage m;
    m.channel = 2;
    m.type = type;
    m.payload = payload;
    return WireMessageBytes(m, 0x7FFFFFFF);
}

void ChunkWireReader::Feed(const char* bytes, size_t count) {
    pending_.append(bytes, count);
    // The bytes to skip may span several calls; they still count in consumed_, so chunk offsets
    // include them.
    if (skip_ > 0) {
        const size_t n = std::min(skip_, pending_.size());
        pending_.erase(0, n);
        skip_ -= n;
        consumed_ += n;
    }
    while (!failed_ && at_ < pending_.size() && ParseChunk()) {
    }
    // Erasing only once half the buffer is parsed means no more bytes are moved down than were
    // parsed.
    if (at_ > 0 && at_ * 2 >= pending_.size()) {
        pending_.erase(0, at_);
        at_ = 0;
    }
}

std::vector<WireMessage> ChunkWireReader::Take() {
    std::vector<WireMessage> taken;
    taken.swap(out_);
    return taken;
}

// Parses one chunk or nothing: on false, at_ and the channel's values are unchanged, so the same
// chunk is tried again from its first byte when more arrives.
bool ChunkWireReader::ParseChunk() {
    const std::string& b = pending_;
    size_t at = at_;
    const int format = static_cast<uint8_t>(b[at]) >> 6;
    const uint32_t low = static_cast<uint8_t>(b[at]) & 0x3F;
    uint32_t id = low;
    if (low == 0) {
        if (b.size() < at + 2) return false;
        id = 64 + static_cast<uint8_t>(b[at + 1]);
        at += 2;
    } else if (low == 1) {
        if (b.size() < at + 3) return false;
        id = 64 + static_cast<uint8_t>(b[at + 1]) + 256 * static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2]));
        at += 3;
    } else {
        at += 1;
    }
    static const size_t kLength[4] = {11, 7, 3, 0};
    if (b.size() < at + kLength[format]) return false;
    Channel& channel = channels_[id];
    // Work on copies, as the chunk may still prove incomplete; fields that a shorter header omits
    // keep the channel's last values.
    uint32_t field = channel.field, extended = channel.extended, length = channel.length, streamId = channel.streamId;
    uint8_t type = channel.type;
    if (format <= 2) field = Be(b, at, 3);
    if (format <= 1) {
        length = Be(b, at + 3, 3);
        type = static_cast<uint8_t>(b[at + 6]);
    }
    if (format == 0) {
        streamId = 0;
        for (int i = 0; i < 4; ++i) streamId |= uint32_t{static_cast<uint8_t>(b[at + 7 + i])} << (8 * i);
    }
    at += kLength[format];
    if (field == 0xFFFFFF) {
        if (b.size() < at + 4) return false;
        extended = Be(b, at, 4);
        at += 4;
    }
    const size_t have = channel.open ? channel.partial.size() : 0;
    const size_t n = std::min<size_t>(chunkSize, length - have);
    if (b.size() < at + n) return false;
    channel.field = field;
    channel.extended = extended;
    channel.length = length;
    channel.type = type;
    channel.streamId = streamId;
    const uint32_t stamp = field == 0xFFFFFF ? extended : field;
    if (!channel.open) {
        // Only a message's first chunk moves the clock. After format 0 at 1000, format 1 with 20
        // gives 1020, and a format 3 that starts another message adds 20 again: 1040.
        channel.clock = format == 0 ? stamp : channel.clock + stamp;
        channel.open = true;
        channel.partial.clear();
        // Whole at once: a message grown by doubling copies its bytes twice over.
        channel.partial.reserve(length);
    }
    channel.partial.append(b, at, n);
    at += n;
    if (channel.partial.size() == channel.length) {
        WireMessage m;
        m.channel = id;
        m.type = channel.type;
        m.streamId = channel.streamId;
        m.timestamp = channel.clock;
        m.payload.swap(channel.partial);
        channel.open = false;
        // A new chunk size applies from the next chunk on, on every channel, so it must be taken
        // before parsing continues.
        if (id == 2 && m.type == 1 && m.payload.size() >= 4) chunkSize = Be(m.payload, 0, 4);
        if (chunkSize == 0) failed_ = true;
        out_.push_back(std::move(m));
    }
    consumed_ += at - at_;
    at_ = at;
    chunks.push_back({format, id, consumed_});
    return true;
}

}  // namespace tvx::test
