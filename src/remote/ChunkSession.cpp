/*
 * Turns queued messages into interleaved chunks and offers them to a write function that may take
 * only part. SendStep drives output: it finishes the handshake, then repeatedly picks a channel,
 * builds a chunk header, writes header and data, and settles the channel's progress. current_,
 * state_ and the piece counters keep an unfinished chunk between calls, so a later step continues
 * at the exact byte. HandleReceiverEvent feeds the other direction in: the server's handshake
 * block unlocks the last handshake part, and acknowledgements and bandwidth messages move the
 * limit tested before a new chunk starts. Control messages travel through the same scheduler, on a
 * built-in channel.
 */
#include "remote/ChunkSession.h"

#include <cmath>
#include <cstring>

#include "core/MemoryHeap.h"
#include "sys/SystemClock.h"

namespace tvx {

namespace {

// Reads big-endian, whatever the host's byte order: 00 00 01 00 gives 256.
uint32_t U32At(const uint8_t* at) {
    return uint32_t{at[0]} << 24 | uint32_t{at[1]} << 16 | uint32_t{at[2]} << 8 | at[3];
}

void PutU32(uint8_t* at, uint32_t v) {
    at[0] = static_cast<uint8_t>(v >> 24);
    at[1] = static_cast<uint8_t>(v >> 16);
    at[2] = static_cast<uint8_t>(v >> 8);
    at[3] = static_cast<uint8_t>(v);
}

// Keeps 31 bits of the clock. Differences between two readings must be masked the same way, so
// that they stay right when the clock passes the top.
uint32_t MaskedClock() { return MillisecondClock() & 0x7FFFFFFF; }

// Header bytes after the basic header, by format.
constexpr uint32_t kHeaderLength[4] = {11, 7, 3, 0};

// Copies the payload, so the caller's bytes may live on the stack. The new message belongs to the
// caller; null means it could not be made.
MessageBuffer* NewControlMessage(uint8_t type, const uint8_t* payload, uint32_t length) {
    auto* message = new MessageBuffer(length);
    if (!message || !message->Data()) {
        delete message;
        return nullptr;
    }
    if (length) std::memcpy(message->Data(), payload, length);
    message->SetType(type);
    message->SetLength(length);
    return message;
}

// Stores a timestamp or delta as a header does: values from 0xFFFFFF on go to the extended field.
void StoreTimestamp(ChunkChannel* channel, uint32_t value) {
    // The test includes 0xFFFFFF itself, because that value in the 24-bit field is the mark that
    // four more bytes follow. BeginChunk looks only at this mark to decide whether to append them.
    if (value >= kChunkExtendedTimestamp) {
        channel->SetHeaderU24(ChunkChannel::kTimestampAt, kChunkExtendedTimestamp);
        channel->SetHeaderExtended(value);
    } else {
        channel->SetHeaderU24(ChunkChannel::kTimestampAt, value);
        channel->SetHeaderExtended(0);
    }
}

}  // namespace

// The control channel is an ordinary list member whose source is this session's own queues. Its
// weight goes into totalWeight_ like that of any other channel.
ChunkSession::ChunkSession() {
    control_ = new ChunkChannel;
    control_->id = kChunkControlChannel;
    control_->source = &ChunkSession::NextControlMessage;
    control_->sourceContext = this;
    control_->weight = kControlWeight;
    channels_ = control_;
    totalWeight_ = kControlWeight;
}

// The queues go first, since their nodes and messages are owned apart from the channels. The
// control channel is freed by the loop, being the head of the list.
ChunkSession::~ChunkSession() {
    ResetQueues();
    while (ChunkChannel* channel = channels_) {
        channels_ = channel->next;
        delete channel;
    }
    FreeMemory(hello_);
    FreeMemory(echo_);
}

void ChunkSession::AddChannel(ChunkChannel* channel, int32_t weight, void* sourceArgument) {
    std::lock_guard<std::mutex> hold(lock_);
    // PickChannel divides by a share computed from the weight, so a weight below 1 would give a
    // zero or negative share and break the ordering of scores.
    channel->weight = weight < 1 ? 1 : weight;
    channel->sourceArgument = sourceArgument;
    // The walk steps past control_ whatever its id, which keeps it at the head. List order matters
    // because PickChannel settles equal scores in favour of the earlier channel.
    ChunkChannel** link = &channels_;
    while (*link && (*link == control_ || (*link)->id < channel->id)) link = &(*link)->next;
    channel->next = *link;
    *link = channel;
    totalWeight_ += channel->weight;
}

// Only sets a flag, because the output thread may be in the middle of a chunk of this channel. The
// control channel is refused: control_ would dangle and control messages would have no way out.
void ChunkSession::MarkChannelForRemoval(ChunkChannel* channel) {
    std::lock_guard<std::mutex> hold(lock_);
    if (channel != control_) channel->removalRequested = true;
}

ChunkChannel* ChunkSession::FindChannel(uint32_t id) {
    for (ChunkChannel* c = channels_; c; c = c->next)
        if (c->id == id) return c;
    return nullptr;
}

// Takes ownership of the message and appends it, so urgent messages leave in the order queued.
// Call it with lock_ held; the mutex is not recursive.
void ChunkSession::QueueUrgentLocked(MessageBuffer* message) {
    if (!message) return;
    auto* node = new QueueNode{nullptr, message};
    if (!node) {
        delete message;
        return;
    }
    QueueNode** link = &urgent_;
    while (*link) link = &(*link)->next;
    *link = node;
}

void ChunkSession::QueueU32Locked(uint8_t type, uint32_t value) {
    uint8_t payload[4];
    PutU32(payload, value);
    QueueUrgentLocked(NewControlMessage(type, payload, 4));
}

void ChunkSession::QueueControl(MessageBuffer* message) {
    std::lock_guard<std::mutex> hold(lock_);
    QueueUrgentLocked(message);
}

// The bytes are copied into a message before the lock is taken. Fewer than two bytes can never
// match a queued event, so such a message is simply appended.
void ChunkSession::QueueUserControl(const uint8_t* bytes, uint32_t count) {
    MessageBuffer* message = NewControlMessage(kChunkUserControl, bytes, count);
    if (!message) return;
    std::lock_guard<std::mutex> hold(lock_);
    // A newer event of a kind (for a stream's events, of that stream) replaces one not yet sent: a server
    // that pings while it reads nothing, or a movie that sets its buffer time every frame, would otherwise
    // grow the queue without end. Only the newest of them means anything.
    const uint32_t key = count >= 6 && bytes[0] == 0 && bytes[1] <= 5 ? 6 : 2;
    // With six bytes or more, 00 03 00 00 00 01 replaces only a waiting event with those same six
    // bytes, while an event starting 00 07 is matched on those two bytes alone. The newer message
    // takes over the old node and so keeps its place in the queue.
    for (QueueNode* node = userControl_; node && count >= key; node = node->next) {
        MessageBuffer* queued = node->message;
        // The length test comes first so that memcmp does not read past a shorter queued message.
        if (queued->Length() >= key && std::memcmp(queued->Data(), bytes, key) == 0) {
            delete queued;
            node->message = message;
            return;
        }
    }
    auto* node = new QueueNode{nullptr, message};
    if (!node) {
        delete message;
        return;
    }
    QueueNode** link = &userControl_;
    while (*link) link = &(*link)->next;
    *link = node;
}

// Only queues the request. Our own chunks keep the old size until the message has been written
// whole, when AfterControlSent switches sendChunkSize_.
void ChunkSession::SendSetChunkSize(uint32_t size) {
    if (size < 1) size = 1;
    if (size > kChunkMaxChunkSize) size = kChunkMaxChunkSize;
    std::lock_guard<std::mutex> hold(lock_);
    QueueU32Locked(kChunkSetChunkSize, size);
    if (size > requestedChunkSize_) requestedChunkSize_ = size;
}

void ChunkSession::SendWindowSize(uint32_t size) {
    std::lock_guard<std::mutex> hold(lock_);
    QueueU32Locked(kChunkWindowSize, size);
}

// Takes ownership of the acknowledgement. pendingAck_ points at a message still owned by the
// urgent queue, so it is valid only until NextControlMessage takes that message out.
void ChunkSession::QueueAcknowledgementLocked(MessageBuffer* ack) {
    if (!ack) return;
    ack->SetType(kChunkAcknowledgement);
    if (pendingAck_ && ack->Length() >= 4 && pendingAck_->Capacity() >= 4) {
        // One acknowledgement waiting is enough: it carries the newest count.
        std::memcpy(pendingAck_->Data(), ack->Data(), 4);
        delete ack;
    } else {
        QueueUrgentLocked(ack);
        pendingAck_ = ack;
    }
    // Set even when a waiting message was merely updated; FlowGateOpen relies on it to let the
    // acknowledgement past a closed gate.
    ackQueued_ = true;
}

// Takes lock_ itself, so it must not be called from code that already holds it. Handshake
// progress, byte counts and limits stay as they are.
void ChunkSession::ResetQueues() {
    std::lock_guard<std::mutex> hold(lock_);
    for (QueueNode** queue : {&urgent_, &userControl_}) {
        while (QueueNode* node = *queue) {
            *queue = node->next;
            delete node->message;
            delete node;
        }
    }
    pendingAck_ = nullptr;
    ackQueued_ = false;
    current_ = nullptr;
    state_ = 2;
    pieceDone_ = pieceWanted_ = 0;
    // Each channel's recentSends is the number of its entries in ring_, so both are cleared
    // together. Clearing one alone would skew the scores.
    for (ChunkChannel* c = channels_; c; c = c->next) c->recentSends = 0;
    std::memset(ring_, 0, sizeof ring_);
    ringIndex_ = 0;
}

// Called by PickChannel as the control channel's source, with lock_ already held by SendStep, so
// it must not lock again. User-control events wait until the urgent queue is empty. The returned
// message is deleted in AfterChunk.
MessageBuffer* ChunkSession::NextControlMessage(void* context, void*, uint32_t* streamId, uint32_t* timestamp) {
    auto* self = static_cast<ChunkSession*>(context);
    QueueNode** queue = self->urgent_ ? &self->urgent_ : &self->userControl_;
    QueueNode* node = *queue;
    if (!node) return nullptr;
    *queue = node->next;
    MessageBuffer* message = node->message;
    delete node;
    // Once taken for sending, the acknowledgement is no longer updated in place.
    if (message == self->pendingAck_) self->pendingAck_ = nullptr;
    *streamId = message->StreamId();
    *timestamp = message->Timestamp();
    return message;
}

// Runs only from PickChannel, when current_ is null, so no chunk in progress can refer to a
// channel deleted here.
void ChunkSession::RemoveMarkedChannels() {
    bool removed = false;
    for (ChunkChannel** link = &channels_; *link;) {
        ChunkChannel* channel = *link;
        if (!channel->removalRequested) {
            link = &channel->next;
            continue;
        }
        *link = channel->next;
        // Once data of a message has gone out, the server holds a partial message for this chunk
        // stream; the abort tells it to drop that part. With bytesDone at 0 there is nothing to
        // drop.
        if (channel->message && channel->bytesDone > 0) QueueU32Locked(kChunkAbort, channel->id);
        totalWeight_ -= channel->weight;
        delete channel;
        removed = true;
    }
    if (removed) {
        // The ring still holds ids of deleted channels, and a later channel could reuse one and
        // lose counts it never gained. Everyone therefore restarts from zero.
        for (ChunkChannel* c = channels_; c; c = c->next) c->recentSends = 0;
        std::memset(ring_, 0, sizeof ring_);
        ringIndex_ = 0;
    }
}

// Chooses the channel with the fewest recent chunks relative to its weight. For example, weights
// 30 and 10 score equally after 3 and 1 recent chunks. The choice is made per chunk, so a long
// message is interleaved with those of other channels.
ChunkChannel* ChunkSession::PickChannel() {
    RemoveMarkedChannels();
    // exhausted lasts for this call only: it marks channels whose source had nothing, so the loop
    // ends once each has either been served or ruled out.
    for (ChunkChannel* c = channels_; c; c = c->next) c->exhausted = false;
    for (;;) {
        ChunkChannel* best = nullptr;
        double bestScore = 0;
        for (ChunkChannel* c = channels_; c; c = c->next) {
            if (c->exhausted) continue;
            const double score = c->recentSends / (static_cast<double>(c->weight) / static_cast<double>(totalWeight_));
            if (!best || score < bestScore) {
                best = c;
                bestScore = score;
            }
        }
        if (!best) return nullptr;
        // A channel in the middle of a message keeps it and is not asked for another, so its bytes
        // stay in order.
        if (!best->message) {
            uint32_t streamId = 0;
            uint32_t timestamp = 0;
            MessageBuffer* message =
                best->source ? best->source(best->sourceContext, best->sourceArgument, &streamId, &timestamp) : nullptr;
            if (!message) {
                {
                    // The idle flag has the channel's own lock, since it is not covered by the
                    // session's.
                    std::lock_guard<std::mutex> hold(best->lock);
                    best->idle = true;
                }
                best->exhausted = true;
                continue;
            }
            // With a base of 5000, a source time of 5040 goes out as 40.
            best->message = message;
            best->streamId = streamId;
            // Control messages carry their own times; every other source counts from the session's start.
            best->timestamp = best == control_ ? timestamp : timestamp - timestampBase_;
            best->bytesDone = 0;
        }
        // The new pick is counted before the one from kRingSize picks ago is dropped, so scores
        // reflect a sliding window of 100 chunks. An entry of 0 means an unused slot.
        ++best->recentSends;
        if (const uint32_t old = ring_[ringIndex_]) {
            if (ChunkChannel* loser = FindChannel(old); loser && loser->recentSends > 0) --loser->recentSends;
        }
        ring_[ringIndex_] = best->id;
        ringIndex_ = (ringIndex_ + 1) % kRingSize;
        return best;
    }
}

// Builds the smallest header the server can complete from the previous one on this channel, and
// sets the size of the data piece. channel->header mirrors what the server remembers, so it must
// change only together with the format that sends the change.
void ChunkSession::BeginChunk(ChunkChannel* channel) {
    MessageBuffer* message = channel->message;
    const uint32_t length = message->Length();
    // Format 3 carries no message header. It serves every continuation chunk, and also a new
    // message whose length, type, stream and delta all repeat.
    uint8_t format = 3;
    if (channel->bytesDone == 0) {
        const uint32_t timestamp = channel->timestamp;
        const uint32_t previous = channel->previousTimestamp;
        const uint8_t type = message->Type();
        // A delta needs an earlier time and cannot be negative, so a first message, a step back in
        // time or another stream gets the full header.
        if (channel->streamId == channel->HeaderStreamId() && previous != 0 && timestamp >= previous) {
            const uint32_t delta = timestamp - previous;
            if (length == channel->HeaderU24(ChunkChannel::kLengthAt) &&
                type == channel->header[ChunkChannel::kTypeAt]) {
                // Messages of equal length and type at 1000, 1020 and 1040 show the steps: the
                // first stores 1000 in format 0, the second has delta 20 and uses format 2, the
                // third finds 20 already stored and stays at format 3.
                if (channel->HeaderTimestamp() != delta) {
                    format = 2;
                    StoreTimestamp(channel, delta);
                }
            } else {
                format = 1;
                channel->SetHeaderU24(ChunkChannel::kLengthAt, length);
                channel->header[ChunkChannel::kTypeAt] = type;
                StoreTimestamp(channel, delta);
            }
        } else {
            format = 0;
            channel->SetHeaderU24(ChunkChannel::kLengthAt, length);
            channel->header[ChunkChannel::kTypeAt] = type;
            channel->SetHeaderStreamId(channel->streamId);
            StoreTimestamp(channel, timestamp);
        }
    }
    uint8_t* at = chunkHeader_;
    const uint32_t id = channel->id;
    // Low six bits of 0 or 1 announce one or two further id bytes. Id 100 becomes 0 and then 36;
    // id 400 becomes 1, then 336 as 0x50, 0x01, low byte first.
    if (id < 64) {
        *at++ = static_cast<uint8_t>(format << 6 | id);
    } else if (id < 320) {
        *at++ = static_cast<uint8_t>(format << 6);
        *at++ = static_cast<uint8_t>(id - 64);
    } else {
        *at++ = static_cast<uint8_t>(format << 6 | 1);
        *at++ = static_cast<uint8_t>((id - 64) & 0xFF);
        *at++ = static_cast<uint8_t>((id - 64) >> 8);
    }
    std::memcpy(at, channel->header + ChunkChannel::kTimestampAt, kHeaderLength[format]);
    at += kHeaderLength[format];
    // Tested for continuation chunks too, so each chunk of a message with an extended time repeats
    // the four bytes.
    if (channel->HeaderU24(ChunkChannel::kTimestampAt) == kChunkExtendedTimestamp) {
        std::memcpy(at, channel->header + ChunkChannel::kExtendedAt, 4);
        at += 4;
    }
    pieceDone_ = 0;
    pieceWanted_ = static_cast<uint32_t>(at - chunkHeader_);
    // A 300-byte message at chunk size 128 goes out as 128, 128 and 44. An empty message gives 0,
    // so its header alone completes it.
    const uint32_t missing = length - channel->bytesDone;
    dataWanted_ = missing < sendChunkSize_ ? missing : sendChunkSize_;
    state_ = 3;
}

// Returns true once the whole piece is out. On a short write pieceDone_ keeps the position, so the
// next call must pass the same start pointer.
bool ChunkSession::WritePiece(const uint8_t* bytes, bool* progress) {
    while (pieceDone_ < pieceWanted_) {
        const int32_t want = static_cast<int32_t>(pieceWanted_ - pieceDone_);
        int32_t put = write_ ? write_(writeContext_, bytes + pieceDone_, want) : 0;
        // The answer is clamped to 0..want, so a wrong count cannot move the position backwards or
        // past the piece. bytesSent_ grows by headers as well as data, which the flow limits are
        // measured against.
        if (put < 0) put = 0;
        if (put > want) put = want;
        pieceDone_ += static_cast<uint32_t>(put);
        bytesSent_ += put;
        if (put > 0) *progress = true;
        if (put < want) return false;
    }
    return true;
}

// Applies what a control message means for our own side only after its last byte is out. The
// server reads chunks at the new size from that point on, so switching earlier would break its
// parsing.
void ChunkSession::AfterControlSent(MessageBuffer* message) {
    if (message->Length() < 4) return;
    if (message->Type() == kChunkSetChunkSize) {
        const uint32_t size = U32At(message->Data());
        if (size >= 1 && size <= kChunkMaxChunkSize) sendChunkSize_ = size;
    } else if (message->Type() == kChunkAcknowledgement) {
        // A newer acknowledgement may have been queued while this one was being written; the gate
        // must then stay open for it.
        ackQueued_ = pendingAck_ != nullptr;
    }
}

// Returns a finished data message to SendStep's caller, or null when the message has more to send
// or was a control message, which is deleted here.
MessageBuffer* ChunkSession::AfterChunk(ChunkChannel* channel) {
    current_ = nullptr;
    state_ = 2;
    channel->bytesDone += dataWanted_;
    MessageBuffer* message = channel->message;
    const uint32_t length = message->Length();
    if (channel->bytesDone < length) {
        if (message->Type() == 8) {
            // Audio cut into chunks would stutter: ask for chunks that hold a whole sound message.
            const uint32_t size = length < 1024 ? length : 1024;
            // A 300-byte audio message at size 128 asks for 300 after its first chunk.
            // requestedChunkSize_ stops its later chunks from queueing the same request while the
            // first still waits.
            if (sendChunkSize_ < size && requestedChunkSize_ < size) {
                QueueU32Locked(kChunkSetChunkSize, size);
                requestedChunkSize_ = size;
            }
        }
        return nullptr;
    }
    // Updated only when the message is complete, since the next message's delta counts from this
    // one's time.
    channel->previousTimestamp = channel->timestamp;
    channel->message = nullptr;
    channel->bytesDone = 0;
    if (channel == control_) {
        AfterControlSent(message);
        delete message;
        return nullptr;
    }
    return message;
}

// Moves through three states: 1 writes the version byte and our block, 2 writes the echo of the
// server's block, 3 is done. False means to try again in a later step; the Left counters preserve
// the position. Bytes written here are not added to bytesSent_.
bool ChunkSession::ChunkHandshake(bool* progress) {
    if (handshakeState_ == 1) {
        if (!hello_) {
            hello_ = static_cast<uint8_t*>(AllocateMemory(1 + kChunkHandshakeBlock));
            if (!hello_) return false;
            // Clears the whole block, since only the clock and every second byte from offset 8 are
            // filled in below.
            std::memset(hello_, 0, 1 + kChunkHandshakeBlock);
            hello_[0] = 3;
            uint8_t* c1 = hello_ + 1;
            const uint32_t clock = MaskedClock();
            PutU32(c1, clock);
            uint32_t value = clock & 0xFF;
            for (int i = 8; i < kChunkHandshakeBlock; i += 2) {
                // Each value is derived from the one before, starting at the clock's low byte:
                // from 0 the bytes run 1, 118, 239.
                value = (value * 117 + 1) & 0xFF;
                c1[i] = static_cast<uint8_t>(value);
            }
            helloLeft_ = 1 + kChunkHandshakeBlock;
        }
        while (helloLeft_ > 0) {
            const uint8_t* from = hello_ + (1 + kChunkHandshakeBlock - helloLeft_);
            int32_t put = write_ ? write_(writeContext_, from, static_cast<int32_t>(helloLeft_)) : 0;
            if (put <= 0) return false;
            if (static_cast<uint32_t>(put) > helloLeft_) put = static_cast<int32_t>(helloLeft_);
            helloLeft_ -= static_cast<uint32_t>(put);
            *progress = true;
        }
        FreeMemory(hello_);
        hello_ = nullptr;
        helloSent_ = true;
        handshakeState_ = 2;
    }
    if (handshakeState_ == 2) {
        if (!echo_) return false;  // S1 has not arrived
        while (echoLeft_ > 0) {
            const uint8_t* from = echo_ + (kChunkHandshakeBlock - echoLeft_);
            int32_t put = write_ ? write_(writeContext_, from, static_cast<int32_t>(echoLeft_)) : 0;
            if (put <= 0) return false;
            if (static_cast<uint32_t>(put) > echoLeft_) put = static_cast<int32_t>(echoLeft_);
            echoLeft_ -= static_cast<uint32_t>(put);
            *progress = true;
        }
        FreeMemory(echo_);
        echo_ = nullptr;
        handshakeState_ = 3;
    }
    return handshakeState_ == 3;
}

// A waiting acknowledgement opens the gate, since the server may itself be holding back until it
// arrives. Otherwise ten times the bandwidth is allowed beyond the limit: with the initial values,
// chunks start up to 2750000 bytes sent.
bool ChunkSession::FlowGateOpen() const {
    if (!flowControl_ || ackQueued_) return true;
    return bytesSent_ <= sendLimit_ + 10 * bandwidthLimit_;
}

// Holds lock_ throughout, including during calls to the write function and the channels' sources,
// so neither may call back into a locking method of this session.
MessageBuffer* ChunkSession::SendStep(bool* progress) {
    *progress = false;
    std::lock_guard<std::mutex> hold(lock_);
    if (handshakeState_ != 3 && !ChunkHandshake(progress)) return nullptr;
    for (;;) {
        // A chunk not yet begun on the wire is given up when its channel is going away.
        if (current_ && current_->removalRequested && state_ == 3 && pieceDone_ == 0) current_ = nullptr;
        if (!current_) {
            // Tested only between chunks. Stopping inside one would leave the server waiting for
            // the rest of it and block every other channel.
            if (!FlowGateOpen()) return nullptr;
            ChunkChannel* channel = PickChannel();
            if (!channel) return nullptr;
            current_ = channel;
            BeginChunk(channel);
        }
        ChunkChannel* channel = current_;
        // Basic header, message header and extended time lie together in chunkHeader_ and go out
        // as one piece, so the state steps straight from 3 to 5. A step resumed at 5 skips the
        // header.
        if (state_ == 3) {
            if (!WritePiece(chunkHeader_, progress)) return nullptr;
            pieceDone_ = 0;
            pieceWanted_ = dataWanted_;
            state_ = 5;
        }
        // bytesDone moves only in AfterChunk, so the start pointer is the same on each resumed
        // call.
        if (!WritePiece(channel->message->Data() + channel->bytesDone, progress)) return nullptr;
        pieceDone_ = pieceWanted_ = 0;
        if (MessageBuffer* done = AfterChunk(channel)) return done;
    }
}

// Copies the server's block and overwrites its second four bytes with the elapsed time. The copy
// is needed because it may wait here until our own hello has been written in full.
void ChunkSession::PrepareEcho(const uint8_t* block, uint32_t elapsed) {
    if (!echo_) echo_ = static_cast<uint8_t*>(AllocateMemory(kChunkHandshakeBlock));
    if (!echo_) return;
    std::memcpy(echo_, block, kChunkHandshakeBlock);
    PutU32(echo_ + 4, elapsed);
    echoLeft_ = kChunkHandshakeBlock;
}

// The echoed block begins with the clock value we sent. If that was 9800, the clock now reads
// 10000 and the field is 50, latency is 150, rate 30720 and budget 30720 + 37 * 30 = 31830.
void ChunkSession::MeasureLink(const uint8_t* block) {
    const uint32_t sent = U32At(block);
    const uint32_t field = U32At(block + 4);
    latency_ = static_cast<int64_t>((MaskedClock() - sent) & 0x7FFFFFFF) - field;
    // A field of 0 would divide by zero, so a fixed rate stands in for it.
    const int64_t rate = field == 0 ? 128000000 : std::llround(1536.0 / field * 1000.0);
    int64_t budget = rate + (latency_ / 4) * (rate / 1000);
    // Latency can come out negative when the field exceeds the round trip; the floor keeps the
    // budget positive.
    linkBudget_ = budget < 1000 ? 1000 : budget;
}

// Computes the new sendLimit_ from what the server has confirmed and how fast we sent since its
// last count. The limit is an absolute position on the bytesSent_ scale.
void ChunkSession::OnAcknowledgement(uint32_t acked) {
    const uint32_t now = MaskedClock();
    const int64_t sent = bytesSent_;
    const int64_t limit = bandwidthLimit_;
    const uint32_t previousAcked = ackedCount_;
    const int64_t sentSince = sent - sentAtPreviousAck_;
    sentAtPreviousAck_ = sent;
    ackedCount_ = acked;
    // A count going down means one of two things. On a wrap, 4294970000 bytes sent becomes 2704;
    // on a restart, 520000 sent with 500000 previously acknowledged becomes 20000.
    if (acked < previousAcked) {
        if (previousAcked >= ChunkReceiver::kAckRestart) {
            // A count that high never restarts, so the server's 32-bit count wrapped: ours steps back by
            // the same amount. Restarting from the old count would leave bytes counted as unacknowledged
            // for good, one window's worth more with every wrap.
            bytesSent_ = sent - (int64_t{1} << 32);
        } else {
            // The server's count restarted: count ours from the same point.
            bytesSent_ = sent - previousAcked;
            sendLimit_ = 0;
        }
        // The next acknowledgement measures what went out since this one in the same terms.
        sentAtPreviousAck_ = bytesSent_;
    }
    const int64_t elapsed = (now - previousAckTime_) & 0x7FFFFFFF;
    // Both factors stay below 2^31, so the product fits in 64 bits.
    const int64_t allowed = limit * elapsed / 1000;
    const int64_t excess = sentSince > allowed ? sentSince - allowed : 0;
    previousAckTime_ = now;
    // With limit 250000, 200000 sent and 100000 acknowledged, room is 150000. If those bytes went
    // out in 200 ms, 50000 were allowed and excess is 150000, so a is 25001, b is 100000 and the
    // limit becomes 300000.
    const int64_t room = static_cast<int64_t>(acked) + limit - bytesSent_;
    if (room < 0) {
        sendLimit_ = 0;
    } else {
        const int64_t a = room - limit / 2 + 1;
        const int64_t b = limit - excess;
        sendLimit_ = a > b ? a : b;
    }
    sendLimit_ += bytesSent_;
}

void ChunkSession::SetBandwidth(uint32_t incoming, uint32_t outgoing, uint8_t limitType) {
    std::lock_guard<std::mutex> hold(lock_);
    SetBandwidthLocked(incoming, outgoing, limitType);
}

// Needs lock_ held. The incoming value governs our own sending; the outgoing value is only sent to
// the server as its limit. Zero skips either half.
void ChunkSession::SetBandwidthLocked(uint32_t incoming, uint32_t outgoing, uint8_t limitType) {
    // A limit of 0 would allow one chunk per acknowledgement; it is taken as no change.
    if (incoming >= 1) {
        int64_t value = incoming < 1000 ? 1000 : incoming;
        if (value > kMaxLimit) value = kMaxLimit;
        const int64_t old = bandwidthLimit_;
        if (limitType == 0) {
            bandwidthLimit_ = value;
            peerHard_ = true;
            peerBandwidth_ = value;
        } else if (limitType == 1) {
            // Type 1 can lower the limit but not raise it, and it clears peerHard_, so a following
            // type 2 has no effect until another type 0 arrives.
            if (value < bandwidthLimit_) bandwidthLimit_ = value;
            peerHard_ = false;
            peerBandwidth_ = value;
        } else if (limitType == 2) {
            if (peerHard_ && value != bandwidthLimit_) bandwidthLimit_ = value;
        }
        if (bandwidthLimit_ != old) {
            // A changed limit grants one further window at once, without waiting for the next
            // acknowledgement, and the new window size is announced to the server.
            sendLimit_ += bandwidthLimit_;
            QueueU32Locked(kChunkWindowSize, static_cast<uint32_t>(bandwidthLimit_));
        }
    }
    if (outgoing >= 1) {
        int64_t value = outgoing < 1000 ? 1000 : outgoing;
        if (value > kMaxLimit) value = kMaxLimit;
        uint8_t payload[5];
        PutU32(payload, static_cast<uint32_t>(value));
        payload[4] = limitType;
        QueueUrgentLocked(NewControlMessage(kChunkPeerBandwidth, payload, 5));
    }
}

// Only the acknowledgement to send changes hands here; other messages are read and stay with the
// caller. Lengths are checked before the payload is read: four bytes for a count, five for a
// bandwidth with its type.
bool ChunkSession::HandleReceiverEvent(const ChunkEvent& event) {
    std::lock_guard<std::mutex> hold(lock_);
    switch (event.kind) {
        case ChunkEvent::kSendAcknowledgement:
            QueueAcknowledgementLocked(event.message);
            return true;
        case ChunkEvent::kAcknowledgement:
            if (!event.message || event.message->Length() < 4) return false;
            OnAcknowledgement(U32At(event.message->Data()));
            return true;
        case ChunkEvent::kServerVersion:
            return event.value >= 3;
        case ChunkEvent::kServerBlock:
            PrepareEcho(event.block, event.value);
            // Without memory for the echo the handshake could never finish, so this ends the
            // session.
            return echo_ != nullptr;
        case ChunkEvent::kServerEcho:
            MeasureLink(event.block);
            return true;
        case ChunkEvent::kPeerBandwidth:
            if (!event.message || event.message->Length() < 5) return false;
            // Passing 0 as outgoing keeps the server's limit from being answered with one of ours.
            SetBandwidthLocked(U32At(event.message->Data()), 0, event.message->Data()[4]);
            return true;
        case ChunkEvent::kWindowSize:
            windowSize_ = event.value > kMaxLimit ? static_cast<uint32_t>(kMaxLimit) : event.value;
            return true;
        default:
            return false;
    }
}

// The getters take the lock because the sending and receiving threads change these values. Each
// result is a snapshot; two calls in a row may belong to different moments.
int64_t ChunkSession::BandwidthLimit() {
    std::lock_guard<std::mutex> hold(lock_);
    return bandwidthLimit_;
}
int64_t ChunkSession::SendLimit() {
    std::lock_guard<std::mutex> hold(lock_);
    return sendLimit_;
}
int64_t ChunkSession::BytesSent() {
    std::lock_guard<std::mutex> hold(lock_);
    return bytesSent_;
}
uint32_t ChunkSession::SendChunkSize() {
    std::lock_guard<std::mutex> hold(lock_);
    return sendChunkSize_;
}
int32_t ChunkSession::HandshakeState() {
    std::lock_guard<std::mutex> hold(lock_);
    return handshakeState_;
}
uint32_t ChunkSession::WindowSize() {
    std::lock_guard<std::mutex> hold(lock_);
    return windowSize_;
}
int64_t ChunkSession::LinkBudget() {
    std::lock_guard<std::mutex> hold(lock_);
    return linkBudget_;
}
int64_t ChunkSession::Latency() {
    std::lock_guard<std::mutex> hold(lock_);
    return latency_;
}
// Stays true while the acknowledgement is being written, not just while it waits in the queue.
bool ChunkSession::AcknowledgementQueued() {
    std::lock_guard<std::mutex> hold(lock_);
    return ackQueued_;
}
// Counts both queues. A message already handed to the control channel is no longer included, even
// if its bytes are still going out.
int32_t ChunkSession::QueuedControlMessages() {
    std::lock_guard<std::mutex> hold(lock_);
    int32_t n = 0;
    for (QueueNode* q : {urgent_, userControl_})
        for (; q; q = q->next) ++n;
    return n;
}

}  // namespace tvx
