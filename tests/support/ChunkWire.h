// The test suite's own reader and writer of the chunk stream, written apart from the player's engine so
// that a fault in one is not mirrored in the other. The reader takes bytes in any pieces and gives whole
// messages with the channel they came on; the writer cuts a message into a format-0 chunk and format-3
// continuations, or lays out any header a test wants to script.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tvx::test {

struct WireMessage {
    uint32_t channel = 0;
    uint8_t type = 0;
    uint32_t streamId = 0;
    uint32_t timestamp = 0;
    std::string payload;
};

class ChunkWireReader {
public:
    // skip: handshake bytes to pass over before the first chunk (1 + 2 * 1536 for a client's side).
    explicit ChunkWireReader(size_t skip = 0) : skip_(skip) {}

    // Takes bytes; parses every chunk that is whole. A set-chunk-size message on channel 2 applies to
    // the chunks after it.
    void Feed(const std::string& bytes) { Feed(bytes.data(), bytes.size()); }
    void Feed(const char* bytes, size_t count);
    std::vector<WireMessage> Take();
    bool Failed() const { return failed_; }
    uint32_t chunkSize = 128;
    // Each chunk in arrival order: its format, channel and the stream offset just past it.
    struct Chunk {
        int format;
        uint32_t channel;
        size_t end;
    };
    std::vector<Chunk> chunks;
    size_t Consumed() const { return consumed_; }

private:
    struct Channel {
        uint32_t field = 0;     // the 24-bit timestamp field as last read
        uint32_t extended = 0;  // the extended timestamp as last read
        uint32_t length = 0;
        uint8_t type = 0;
        uint32_t streamId = 0;
        uint32_t clock = 0;  // absolute timestamp of the last message begun
        bool open = false;
        std::string partial;
    };
    // Parses one chunk at the start of the pending bytes; false when it is not all there.
    bool ParseChunk();

    size_t skip_;
    size_t consumed_ = 0;
    std::string pending_;
    size_t at_ = 0;  // first unparsed byte of pending_
    std::map<uint32_t, Channel> channels_;
    std::vector<WireMessage> out_;
    bool failed_ = false;
};

// The basic header of a chunk: 1, 2 or 3 bytes by channel id.
std::string WireBasicHeader(int format, uint32_t channel);
// A format-0 header (timestamp as given, with the extended field when it is 0xFFFFFF or more).
std::string WireHeader0(uint32_t channel, uint32_t timestamp, uint32_t length, uint8_t type, uint32_t streamId);
// The whole message: a format-0 chunk, then format-3 continuations (repeating the extended timestamp).
std::string WireMessageBytes(const WireMessage& m, uint32_t chunkSize);
// A control message on channel 2 with the payload as given.
std::string WireControl(uint8_t type, const std::string& payload);
std::string WireU32(uint32_t v);
std::string WireU16(uint32_t v);

}  // namespace tvx::test
