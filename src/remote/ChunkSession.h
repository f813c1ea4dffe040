// The sending half of the chunk-stream engine: the client side of the handshake, fair scheduling of the
// channels' messages into chunks with header compression, and flow control against the server's
// acknowledgements and bandwidth limits.
//
// Contracts a caller relies on:
// - It never blocks: it offers bytes to its write function, and a short answer ends the step; the next
//   step resumes the same piece. Flow control only withholds the next chunk.
// - Everything but the channels' idle flags is guarded by one lock, so the owner's user-interface thread
//   may add channels and queue control messages while its output thread sends and its input thread hands
//   over receiver events.
// - After AddChannel the session owns the channel; it deletes it at the first pick after
//   MarkChannelForRemoval (sending an abort when a message was cut) and on destruction.
// - Limits that arrive from the server are bounded (bandwidth and window at most kMaxLimit) and all flow
//   arithmetic is 64-bit, so no server value can close the gate for good or turn a count negative. The
//   server's 32-bit acknowledged count may wrap or restart; ours follows it either way without drifting.
#pragma once
#include <cstdint>
#include <mutex>

#include "remote/ChunkChannel.h"
#include "remote/ChunkReceiver.h"
#include "remote/MessageBuffer.h"

namespace tvx {

class ChunkSession {
public:
    // Returns the bytes accepted, 0..count; a negative answer is taken as 0.
    using WriteFunction = int32_t (*)(void* context, const uint8_t* bytes, int32_t count);

    static constexpr int32_t kRingSize = 100;
    static constexpr int32_t kControlWeight = 1000;
    static constexpr int64_t kMaxLimit = 0x7FFFFFFF;

    ChunkSession();
    ~ChunkSession();
    ChunkSession(const ChunkSession&) = delete;
    ChunkSession& operator=(const ChunkSession&) = delete;

    void SetWriteFunction(WriteFunction function, void* context) {
        write_ = function;
        writeContext_ = context;
    }
    void SetTimestampBase(uint32_t base) { timestampBase_ = base; }
    void SetFlowControl(bool enabled) { flowControl_ = enabled; }

    // The channel's id must be set and unique; it is linked in id order.
    void AddChannel(ChunkChannel* channel, int32_t weight, void* sourceArgument);
    void MarkChannelForRemoval(ChunkChannel* channel);

    // Writes chunks until a data message has gone out whole (returned: the caller owns it again), the
    // write function comes up short, flow control holds or nothing is left. *progress: a byte went out.
    MessageBuffer* SendStep(bool* progress);
    // Receiver events other than user control; false when the session must end (an unusable version).
    bool HandleReceiverEvent(const ChunkEvent& event);

    // Urgent control messages (the session takes them); user-control messages built from their bytes.
    void QueueControl(MessageBuffer* message);
    void QueueUserControl(const uint8_t* bytes, uint32_t count);
    void SendSetChunkSize(uint32_t size);
    void SendWindowSize(uint32_t size);
    void SetBandwidth(uint32_t incoming, uint32_t outgoing, uint8_t limitType);
    void ResetQueues();

    // Inspection, for the owner's pacing and for tests.
    int64_t BandwidthLimit();
    int64_t SendLimit();
    int64_t BytesSent();
    uint32_t SendChunkSize();
    int32_t HandshakeState();
    uint32_t WindowSize();
    int64_t LinkBudget();
    int64_t Latency();
    bool AcknowledgementQueued();
    // Tests and the owner's diagnostics: how many control messages wait.
    int32_t QueuedControlMessages();

private:
    struct QueueNode {
        QueueNode* next;
        MessageBuffer* message;
    };

    static MessageBuffer* NextControlMessage(void* context, void* argument, uint32_t* streamId,
                                             uint32_t* timestamp);
    void QueueUrgentLocked(MessageBuffer* message);
    void QueueU32Locked(uint8_t type, uint32_t value);
    void QueueAcknowledgementLocked(MessageBuffer* ack);
    bool ChunkHandshake(bool* progress);
    bool WritePiece(const uint8_t* bytes, bool* progress);
    ChunkChannel* PickChannel();
    void RemoveMarkedChannels();
    void BeginChunk(ChunkChannel* channel);
    MessageBuffer* AfterChunk(ChunkChannel* channel);
    void AfterControlSent(MessageBuffer* message);
    void PrepareEcho(const uint8_t* block, uint32_t elapsed);
    void MeasureLink(const uint8_t* block);
    void OnAcknowledgement(uint32_t acked);
    void SetBandwidthLocked(uint32_t incoming, uint32_t outgoing, uint8_t limitType);
    ChunkChannel* FindChannel(uint32_t id);
    bool FlowGateOpen() const;

    std::mutex lock_;
    WriteFunction write_ = nullptr;
    void* writeContext_ = nullptr;

    ChunkChannel* channels_ = nullptr;
    ChunkChannel* control_ = nullptr;
    ChunkChannel* current_ = nullptr;
    uint32_t ring_[kRingSize] = {};
    int32_t ringIndex_ = 0;
    int64_t totalWeight_ = 0;

    // The chunk being written: state (2 basic header, 3 message header, 4 extended timestamp, 5 data),
    // the header bytes in one block, and how far the current piece got.
    int32_t state_ = 2;
    uint8_t chunkHeader_[3 + 11 + 4] = {};
    uint32_t pieceDone_ = 0;
    uint32_t pieceWanted_ = 0;
    uint32_t dataWanted_ = 0;
    uint32_t sendChunkSize_ = 128;
    // The largest chunk size already asked for, so that one message does not queue it twice.
    uint32_t requestedChunkSize_ = 128;

    QueueNode* urgent_ = nullptr;
    QueueNode* userControl_ = nullptr;
    // The acknowledgement waiting in the urgent queue, updated in place by a newer count.
    MessageBuffer* pendingAck_ = nullptr;

    int32_t handshakeState_ = 1;
    uint8_t* hello_ = nullptr;  // C0 and C1
    uint32_t helloLeft_ = 0;
    uint8_t* echo_ = nullptr;   // C2
    uint32_t echoLeft_ = kChunkHandshakeBlock;
    bool helloSent_ = false;

    uint32_t timestampBase_ = 0;

    bool flowControl_ = true;
    int64_t bandwidthLimit_ = 250000;
    uint32_t ackedCount_ = 0;
    int64_t bytesSent_ = 0;
    bool ackQueued_ = false;
    int64_t sentAtPreviousAck_ = 0;
    int64_t sendLimit_ = 250000;
    uint32_t previousAckTime_ = 0;
    int64_t peerBandwidth_ = 0;
    bool peerHard_ = false;
    uint32_t windowSize_ = 0;

    int64_t linkBudget_ = 1000;
    int64_t latency_ = 0;
};

}  // namespace tvx
