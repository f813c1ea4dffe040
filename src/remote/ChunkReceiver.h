// The receiving half of the chunk-stream engine: reads the server's side of the handshake, then turns
// chunks into whole messages, handling the protocol's own control messages (channel 2) inside.
//
// Contracts a caller relies on:
// - It never blocks: it asks its read function for bytes, and a short answer ends the call; the next
//   call resumes the same piece. One thread (the session's input thread) drives it.
// - Whatever the server sends, memory stays bounded: a message may announce at most kMaxMessageLength
//   bytes and grows with its data, at most kMaxPartialMessages channels may hold a partly received message
//   and all of them together at most kMaxPartialBytes. Past any bound, and on any malformed control
//   message or chunk size outside 1..kChunkMaxChunkSize, the error flag is set: the receiver returns
//   nothing from then on and its owner ends the session.
// - Events go to the owner's event function on the receiving thread (see ChunkEvent).
#pragma once
#include <cstdint>

#include "remote/ChunkChannel.h"
#include "remote/MessageBuffer.h"

namespace tvx {

struct ChunkEvent {
    enum Kind : int32_t {
        kSendAcknowledgement = 1,  // message: a u32 count the owner must queue as type 3 (owner takes it)
        kAcknowledgement = 2,      // message: an acknowledgement from the server
        kNoHandshakeBlocks = 3,    // the server's version is below 3: nothing more of the handshake
        kUserControl = 5,          // message: a user-control message
        kServerVersion = 6,        // value: the server's version byte
        kServerBlock = 7,          // block: S1; value: milliseconds between its first and last byte
        kServerEcho = 8,           // block: S2, the server's echo of C1
        kPeerBandwidth = 9,        // message: a set-peer-bandwidth message
        kWindowSize = 10,          // value: the window acknowledgement size
    };
    int32_t kind = 0;
    MessageBuffer* message = nullptr;
    const uint8_t* block = nullptr;  // kChunkHandshakeBlock bytes
    uint32_t value = 0;
};

constexpr int32_t kChunkHandshakeBlock = 1536;

class ChunkReceiver {
public:
    // Returns the bytes copied into buffer, 0..count; a negative answer is taken as 0.
    using ReadFunction = int32_t (*)(void* context, uint8_t* buffer, int32_t count);
    // Returns whether the owner accepted the event (the receiver does not look).
    using EventFunction = bool (*)(void* context, const ChunkEvent& event);

    static constexpr uint32_t kMaxMessageLength = 0xA00000;
    static constexpr uint64_t kMaxPartialBytes = 64u << 20;
    static constexpr int32_t kMaxPartialMessages = 256;
    static constexpr uint32_t kAckRestart = 0xF0000000u;

    ChunkReceiver();
    ~ChunkReceiver();
    ChunkReceiver(const ChunkReceiver&) = delete;
    ChunkReceiver& operator=(const ChunkReceiver&) = delete;

    void SetReadFunction(ReadFunction function, void* context) {
        read_ = function;
        readContext_ = context;
    }
    void SetEventFunction(EventFunction function, void* context) {
        event_ = function;
        eventContext_ = context;
    }

    // Runs until a data message is whole (returned, owned by the caller; *more true: call again), the
    // read function comes up short or the error flag is set (null, *more false).
    MessageBuffer* Receive(bool* more);
    // Raises a kSendAcknowledgement event when more than window >> shift bytes arrived since the last.
    void SendAckIfDue(int shift);
    // Frees every channel with its partial message (the session ended).
    void FreeChannels();

    bool Error() const { return error_; }
    void SetError() { error_ = true; }
    void DisableAcknowledgements() { acksEnabled_ = false; }
    uint32_t ChunkSize() const { return chunkSize_; }
    uint32_t Window() const { return window_; }
    uint32_t BytesReceived() const { return bytesReceived_; }
    uint8_t ServerVersion() const { return serverVersion_; }
    bool HandshakeDone() const { return serverVersion_ != 0 && handshakeLeft_ == 0; }
    int32_t PartialMessages() const { return partialMessages_; }
    uint64_t PartialBytes() const { return partialBytes_; }
    // Tests set the counts to reach the restart point without sending 4 GB.
    void SetByteCounts(uint32_t received, uint32_t lastAck) {
        bytesReceived_ = received;
        bytesAtLastAck_ = lastAck;
    }

private:
    // Reads into to[done..wanted); true when the piece is complete.
    bool ReadPiece(uint8_t* to);
    bool ReadHandshake();
    ChunkChannel* FindChannel(uint32_t id, bool create);
    void ForgetMessage(ChunkChannel* channel);
    bool StartMessage(ChunkChannel* channel);
    bool GrowMessage(ChunkChannel* channel, uint32_t need);
    void HandleControl(MessageBuffer* message);
    void Raise(const ChunkEvent& event);
    void Fail() { error_ = true; }

    ReadFunction read_ = nullptr;
    void* readContext_ = nullptr;
    EventFunction event_ = nullptr;
    void* eventContext_ = nullptr;

    // Channels by id, in pages of 256 made on demand, so that a lookup costs the same on every id.
    ChunkChannel** pages_[kChunkMaxChannelId / 256 + 1] = {};
    ChunkChannel* current_ = nullptr;
    int32_t state_ = 1;
    uint32_t pieceDone_ = 0;
    uint32_t pieceWanted_ = 0;
    uint8_t basic_[3] = {};
    uint8_t format_ = 0;
    uint32_t chunkSize_ = 128;

    uint8_t serverVersion_ = 0;
    uint32_t handshakeLeft_ = 2 * kChunkHandshakeBlock;
    uint8_t* block_ = nullptr;
    uint32_t blockStart_ = 0;

    uint32_t window_ = 250000;
    uint32_t bytesAtLastAck_ = 0;
    uint32_t bytesReceived_ = 0;
    bool acksEnabled_ = true;
    bool error_ = false;

    int32_t partialMessages_ = 0;
    uint64_t partialBytes_ = 0;
};

}  // namespace tvx
