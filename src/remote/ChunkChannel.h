// One chunk-stream channel as either half of the engine keeps it: the message being sent or assembled on
// it, and the last header written or read on it, against which the next header is compressed or expanded.
// The sending half also keeps the channel's message source, its share of the send slots and the idle flag
// its owner polls.
#pragma once
#include <cstdint>
#include <mutex>

#include "remote/MessageBuffer.h"

namespace tvx {

// The message types the engine produces or consumes itself on channel 2 (stream 0).
enum ChunkControlType : uint8_t {
    kChunkSetChunkSize = 1,
    kChunkAbort = 2,
    kChunkAcknowledgement = 3,
    kChunkUserControl = 4,
    kChunkWindowSize = 5,
    kChunkPeerBandwidth = 6,
};

constexpr uint32_t kChunkControlChannel = 2;
// Channel ids travel in at most three bytes: 64 + 255 + 255 * 256.
constexpr uint32_t kChunkMaxChannelId = 65599;
// The largest chunk size either side accepts or sends: no chunk outgrows the largest message.
constexpr uint32_t kChunkMaxChunkSize = 0xFFFFFF;
constexpr uint32_t kChunkExtendedTimestamp = 0xFFFFFF;

struct ChunkChannel {
    // Returns the next message to send (owned by the session until it is handed back) or null, with the
    // message's stream id and timestamp.
    using Source = MessageBuffer* (*)(void* context, void* argument, uint32_t* streamId, uint32_t* timestamp);

    // Offsets into the header bytes, laid out as on the wire from the timestamp on.
    static constexpr int kTimestampAt = 0;
    static constexpr int kLengthAt = 3;
    static constexpr int kTypeAt = 6;
    static constexpr int kStreamIdAt = 7;  // little-endian
    static constexpr int kExtendedAt = 11;
    static constexpr int kHeaderBytes = 15;

    ChunkChannel* next = nullptr;
    Source source = nullptr;
    void* sourceContext = nullptr;
    void* sourceArgument = nullptr;
    int32_t weight = 1;
    int32_t recentSends = 0;
    bool exhausted = false;
    bool removalRequested = false;
    // Set under `lock` when the source had nothing; the channel's owner reads and clears it.
    bool idle = false;
    std::mutex lock;

    MessageBuffer* message = nullptr;
    uint32_t streamId = 0;
    uint32_t timestamp = 0;
    uint32_t bytesDone = 0;
    uint32_t id = 0;
    // Sending: timestamp of the last message sent whole. Receiving: the running absolute timestamp.
    uint32_t previousTimestamp = 0;
    uint8_t header[kHeaderBytes] = {};

    ChunkChannel() = default;
    ~ChunkChannel() { delete message; }
    ChunkChannel(const ChunkChannel&) = delete;
    ChunkChannel& operator=(const ChunkChannel&) = delete;

    uint32_t HeaderU24(int at) const {
        return uint32_t{header[at]} << 16 | uint32_t{header[at + 1]} << 8 | header[at + 2];
    }
    void SetHeaderU24(int at, uint32_t v) {
        header[at] = static_cast<uint8_t>(v >> 16);
        header[at + 1] = static_cast<uint8_t>(v >> 8);
        header[at + 2] = static_cast<uint8_t>(v);
    }
    uint32_t HeaderStreamId() const {
        return header[kStreamIdAt] | uint32_t{header[kStreamIdAt + 1]} << 8 |
               uint32_t{header[kStreamIdAt + 2]} << 16 | uint32_t{header[kStreamIdAt + 3]} << 24;
    }
    void SetHeaderStreamId(uint32_t v) {
        for (int i = 0; i < 4; ++i) header[kStreamIdAt + i] = static_cast<uint8_t>(v >> (8 * i));
    }
    uint32_t HeaderExtended() const {
        return uint32_t{header[kExtendedAt]} << 24 | uint32_t{header[kExtendedAt + 1]} << 16 |
               uint32_t{header[kExtendedAt + 2]} << 8 | header[kExtendedAt + 3];
    }
    void SetHeaderExtended(uint32_t v) {
        for (int i = 0; i < 4; ++i) header[kExtendedAt + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
    }
    // The timestamp or delta the header stands for: the extended value when the 24-bit field is full.
    uint32_t HeaderTimestamp() const {
        const uint32_t field = HeaderU24(kTimestampAt);
        return field == kChunkExtendedTimestamp ? HeaderExtended() : field;
    }
};

}  // namespace tvx
