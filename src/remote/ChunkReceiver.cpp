/*
 * Turns a byte stream that arrives in arbitrary portions into whole messages. Receive first drives
 * ReadHandshake to its end, then loops through five states: first byte, rest of the basic header,
 * message header, extended timestamp, payload. Each state reads one piece through ReadPiece, and
 * state_, current_ and the piece counters live in the object, so a call that runs short resumes at
 * the same byte. Partial messages stay on their channels, which lets chunks of different channels
 * interleave. Messages of channel 2 go to HandleControl instead of the caller.
 */
#include "remote/ChunkReceiver.h"

#include <cstring>

#include "core/MemoryHeap.h"
#include "sys/SystemClock.h"

namespace tvx {

namespace {

uint32_t U32At(const uint8_t* at) {
    return uint32_t{at[0]} << 24 | uint32_t{at[1]} << 16 | uint32_t{at[2]} << 8 | at[3];
}

// Header bytes after the basic header, by format.
constexpr uint32_t kHeaderLength[4] = {11, 7, 3, 0};

}  // namespace

// Without the handshake block the error flag is set at once, so Receive returns before anything
// could be read into a null block_.
ChunkReceiver::ChunkReceiver() {
    block_ = static_cast<uint8_t*>(AllocateMemory(kChunkHandshakeBlock));
    if (!block_) error_ = true;
}

ChunkReceiver::~ChunkReceiver() {
    FreeChannels();
    FreeMemory(block_);
}

// Deleting a channel also deletes its partial message, so both tallies go back to zero together
// with the pages.
void ChunkReceiver::FreeChannels() {
    for (ChunkChannel**& page : pages_) {
        if (!page) continue;
        for (int i = 0; i < 256; ++i) delete page[i];
        FreeMemory(page);
        page = nullptr;
    }
    current_ = nullptr;
    partialMessages_ = 0;
    partialBytes_ = 0;
}

// The high bits of the id choose the page and the low eight the slot: id 586 is slot 74 of page 2.
// The id must not exceed kChunkMaxChannelId, whose page, 256, is the last one. Without create an
// unknown id gives null and allocates nothing.
ChunkChannel* ChunkReceiver::FindChannel(uint32_t id, bool create) {
    ChunkChannel**& page = pages_[id >> 8];
    if (!page) {
        if (!create) return nullptr;
        page = static_cast<ChunkChannel**>(AllocateMemory(256 * sizeof(ChunkChannel*)));
        if (!page) return nullptr;
        std::memset(page, 0, 256 * sizeof(ChunkChannel*));
    }
    ChunkChannel*& slot = page[id & 0xFF];
    if (!slot && create) {
        slot = new ChunkChannel;
        if (slot) slot->id = id;
    }
    return slot;
}

// Only kSendAcknowledgement hands its message over, so with no event function it is deleted here.
// The messages of other events stay with HandleControl, which deletes them after the call; a
// handler must not keep them.
void ChunkReceiver::Raise(const ChunkEvent& event) {
    if (event_) {
        event_(eventContext_, event);
    } else if (event.kind == ChunkEvent::kSendAcknowledgement) {
        delete event.message;
    }
}

// The argument is the start of the piece, not of the gap: pieceDone_ supplies the offset, so a
// resumed call must pass the same buffer. A piece of zero bytes is complete without a read, which
// the header states rely on. False means either too few bytes yet or, with the error flag set, an
// impossible count.
bool ChunkReceiver::ReadPiece(uint8_t* to) {
    while (pieceDone_ < pieceWanted_) {
        const int32_t want = static_cast<int32_t>(pieceWanted_ - pieceDone_);
        int32_t got = read_ ? read_(readContext_, to + pieceDone_, want) : 0;
        if (got < 0) got = 0;
        if (got > want) {
            Fail();
            return false;
        }
        bytesReceived_ += static_cast<uint32_t>(got);
        pieceDone_ += static_cast<uint32_t>(got);
        if (got < want) return false;
    }
    return true;
}

// The server's version byte, then (version 3) S1 and S2. False while bytes are missing or on an error.
bool ChunkReceiver::ReadHandshake() {
    if (serverVersion_ == 0) {
        uint8_t version = 0;
        pieceDone_ = 0;
        pieceWanted_ = 1;
        if (!ReadPiece(&version)) return false;
        pieceDone_ = pieceWanted_ = 0;
        if (version == 0) {
            // Zero would read as "not yet known"; no server sends it.
            Fail();
            return false;
        }
        serverVersion_ = version;
        // A version above 3 is still reported to the owner; the error check after the event then
        // ends the handshake.
        if (version > 3) Fail();
        ChunkEvent e;
        e.kind = ChunkEvent::kServerVersion;
        e.value = version;
        Raise(e);
        if (error_) return false;
        if (version < 3) {
            acksEnabled_ = false;
            handshakeLeft_ = 0;
            ChunkEvent done;
            done.kind = ChunkEvent::kNoHandshakeBlocks;
            Raise(done);
            return true;
        }
    }
    while (handshakeLeft_ > 0) {
        const bool first = handshakeLeft_ > static_cast<uint32_t>(kChunkHandshakeBlock);
        // Progress is kept in handshakeLeft_, which starts at 3072 for both blocks. With 3000
        // left, S1 is under way and 1536 - (3000 - 1536) = 72 of its bytes are in; with exactly
        // 1536 left, S2 starts at 0.
        const uint32_t blockDone = kChunkHandshakeBlock - (handshakeLeft_ - (first ? kChunkHandshakeBlock : 0));
        pieceDone_ = blockDone;
        pieceWanted_ = kChunkHandshakeBlock;
        const bool whole = ReadPiece(block_);
        // The clock starts when the first bytes of S1 arrive, so waiting for a silent server does
        // not count.
        if (first && blockDone == 0 && pieceDone_ > 0) blockStart_ = MillisecondClock();
        handshakeLeft_ -= pieceDone_ - blockDone;
        if (!whole) {
            pieceDone_ = pieceWanted_ = 0;
            return false;
        }
        // Both blocks share block_: S2 overwrites S1, so the handler has to take what it needs
        // from S1 during the event.
        ChunkEvent e;
        e.block = block_;
        if (first) {
            e.kind = ChunkEvent::kServerBlock;
            e.value = MillisecondClock() - blockStart_;
        } else {
            e.kind = ChunkEvent::kServerEcho;
        }
        Raise(e);
        if (error_) return false;
    }
    pieceDone_ = pieceWanted_ = 0;
    return true;
}

// The capacity is subtracted before the delete, since partialBytes_ counts allocated capacity, not
// received bytes. The channel keeps its header and running timestamp, against which the next
// compressed header is still expanded.
void ChunkReceiver::ForgetMessage(ChunkChannel* channel) {
    if (!channel->message) return;
    partialBytes_ -= channel->message->Capacity();
    --partialMessages_;
    delete channel->message;
    channel->message = nullptr;
    channel->bytesDone = 0;
}

bool ChunkReceiver::StartMessage(ChunkChannel* channel) {
    const uint32_t length = channel->HeaderU24(ChunkChannel::kLengthAt);
    if (length > kMaxMessageLength || partialMessages_ >= kMaxPartialMessages) return false;
    // The block grows with the data: an announced length costs nothing until its bytes arrive.
    const uint32_t capacity = length < MessageBuffer::kDefaultCapacity ? length : MessageBuffer::kDefaultCapacity;
    if (partialBytes_ + capacity > kMaxPartialBytes) return false;
    auto* message = new MessageBuffer(capacity);
    if (!message || !message->Data()) {
        delete message;
        return false;
    }
    // The header's time is added once per message, not per chunk. A format 0 header of 1000
    // follows a reset to 0 and gives 1000; a format 2 delta of 20 then gives 1020, and a format 3
    // header starting another message reuses the 20 for 1040.
    channel->previousTimestamp += channel->HeaderTimestamp();
    message->SetType(channel->header[ChunkChannel::kTypeAt]);
    message->SetTimestamp(channel->previousTimestamp);
    message->SetStreamId(channel->HeaderStreamId());
    message->SetLength(length);
    channel->message = message;
    channel->bytesDone = 0;
    ++partialMessages_;
    partialBytes_ += message->Capacity();
    return true;
}

// Doubling keeps the number of reallocations low, and the cap avoids room beyond the announced
// length. For a length of 5000 and a capacity of 1000, a need of 1100 gives 2000 and a need of
// 3000 gives 3000. The caller's need never exceeds the length, so the cap still covers it.
bool ChunkReceiver::GrowMessage(ChunkChannel* channel, uint32_t need) {
    MessageBuffer* message = channel->message;
    const uint32_t old = message->Capacity();
    if (need <= old) return true;
    uint64_t grown = uint64_t{old} * 2;
    if (grown < need) grown = need;
    if (grown > message->Length()) grown = message->Length();
    if (partialBytes_ - old + grown > kMaxPartialBytes) return false;
    const uint32_t length = message->Length();
    if (!message->Reserve(static_cast<uint32_t>(grown))) return false;
    message->SetLength(length);
    partialBytes_ = partialBytes_ - old + grown;
    return true;
}

MessageBuffer* ChunkReceiver::Receive(bool* more) {
    *more = false;
    if (error_) return nullptr;
    if ((serverVersion_ == 0 || handshakeLeft_ > 0) && !ReadHandshake()) return nullptr;
    for (;;) {
        if (error_) return nullptr;
        switch (state_) {
            case 1: {
                if (current_) {
                    Fail();
                    return nullptr;
                }
                pieceWanted_ = 1;
                if (!ReadPiece(basic_)) return nullptr;
                format_ = basic_[0] >> 6;
                const uint8_t field = basic_[0] & 0x3F;
                // The first byte is already counted in pieceDone_, so these totals include it:
                // state 2 reads one more byte, two more, or none when the field itself is the id.
                pieceWanted_ = field == 0 ? 2 : field == 1 ? 3 : 1;
                state_ = 2;
                break;
            }
            case 2: {
                if (!ReadPiece(basic_)) return nullptr;
                const uint8_t field = basic_[0] & 0x3F;
                uint32_t id = field;
                if (field == 0) id = 64 + basic_[1];
                if (field == 1) id = 64 + basic_[1] + 256u * basic_[2];
                current_ = FindChannel(id, true);
                if (!current_) {
                    Fail();
                    return nullptr;
                }
                // A format 0 header carries an absolute time; from zero, the addition in
                // StartMessage yields just that value.
                if (format_ == 0) current_->previousTimestamp = 0;
                pieceDone_ = 0;
                // Shorter formats overwrite only the front of the stored header. Format 1 leaves
                // the stream id of the previous header, format 2 also the length and type, and
                // format 3 everything.
                pieceWanted_ = kHeaderLength[format_];
                state_ = 3;
                break;
            }
            case 3: {
                if (!ReadPiece(current_->header + ChunkChannel::kTimestampAt)) return nullptr;
                pieceDone_ = 0;
                // The stored field is tested even after format 3, which read nothing: if the
                // channel's last header had an extended timestamp, four bytes are expected again.
                pieceWanted_ = current_->HeaderU24(ChunkChannel::kTimestampAt) == kChunkExtendedTimestamp ? 4 : 0;
                state_ = 4;
                break;
            }
            case 4: {
                if (!ReadPiece(current_->header + ChunkChannel::kExtendedAt)) return nullptr;
                // A channel that already holds a message is continuing it, so this chunk starts
                // none and adds no time.
                if (!current_->message && !StartMessage(current_)) {
                    Fail();
                    return nullptr;
                }
                const uint32_t missing = current_->message->Length() - current_->bytesDone;
                pieceDone_ = 0;
                // With a chunk size of 128, a message of 300 bytes arrives as pieces of 128, 128
                // and 44.
                pieceWanted_ = missing < chunkSize_ ? missing : chunkSize_;
                if (!GrowMessage(current_, current_->bytesDone + pieceWanted_)) {
                    Fail();
                    return nullptr;
                }
                state_ = 5;
                break;
            }
            case 5: {
                ChunkChannel* channel = current_;
                if (!ReadPiece(channel->message->Data() + channel->bytesDone)) {
                    // Keep the bytes of a short read: the piece resumes after them next call.
                    return nullptr;
                }
                channel->bytesDone += pieceWanted_;
                pieceDone_ = pieceWanted_ = 0;
                state_ = 1;
                // Clearing current_ before the message is handled means a control message may
                // abort any channel without leaving a stale pointer here.
                current_ = nullptr;
                MessageBuffer* message = channel->message;
                if (channel->bytesDone < message->Length()) break;
                channel->message = nullptr;
                channel->bytesDone = 0;
                partialBytes_ -= message->Capacity();
                --partialMessages_;
                if (channel->id == kChunkControlChannel) {
                    HandleControl(message);
                    break;
                }
                *more = true;
                return message;
            }
        }
    }
}

// Owns the message and deletes it on every path. It runs between chunks, so a new chunk size
// applies from the next chunk on, whichever channel that belongs to.
void ChunkReceiver::HandleControl(MessageBuffer* message) {
    const uint32_t length = message->Length();
    const uint8_t* payload = message->Data();
    const uint8_t type = message->Type();
    // Each type's fields must all be there: a short message would read what the block held before.
    const uint32_t need = type == kChunkUserControl ? 2 : type == kChunkPeerBandwidth ? 5 : 4;
    if (type < kChunkSetChunkSize || type > kChunkPeerBandwidth || length < need) {
        Fail();
        delete message;
        return;
    }
    const uint32_t value = type == kChunkUserControl ? 0 : U32At(payload);
    ChunkEvent e;
    e.message = message;
    switch (type) {
        case kChunkSetChunkSize:
            if (value < 1 || value > kChunkMaxChunkSize) {
                Fail();
                break;
            }
            chunkSize_ = value;
            break;
        case kChunkAbort:
            if (value <= kChunkMaxChannelId) {
                // An abort for a channel never seen must not create one, and one without a partial
                // message changes nothing.
                if (ChunkChannel* channel = FindChannel(value, false)) ForgetMessage(channel);
            }
            break;
        case kChunkAcknowledgement:
            e.kind = ChunkEvent::kAcknowledgement;
            Raise(e);
            break;
        case kChunkUserControl:
            e.kind = ChunkEvent::kUserControl;
            Raise(e);
            break;
        case kChunkWindowSize: {
            window_ = value;
            ChunkEvent w;
            w.kind = ChunkEvent::kWindowSize;
            w.value = value;
            Raise(w);
            // A new window may already be overdue, so half of it is the limit here: for 250000,
            // the acknowledgement goes out once more than 125000 bytes have arrived since the
            // last.
            SendAckIfDue(1);
            break;
        }
        case kChunkPeerBandwidth:
            e.kind = ChunkEvent::kPeerBandwidth;
            Raise(e);
            break;
    }
    delete message;
}

// The count sent is the running total, handshake bytes included, not the bytes since the last
// acknowledgement.
void ChunkReceiver::SendAckIfDue(int shift) {
    if (!acksEnabled_ || bytesReceived_ - bytesAtLastAck_ <= (window_ >> shift)) return;
    if (bytesReceived_ >= kAckRestart) {
        // The count restarts, so the 32-bit field never wraps on a long session.
        const uint32_t since = bytesReceived_ - bytesAtLastAck_;
        // With the last acknowledgement at 4026000000 and 4026531840 bytes received, which is
        // kAckRestart, both counts become 531840 and that is the value sent.
        bytesReceived_ = since;
        bytesAtLastAck_ = since;
    }
    bytesAtLastAck_ = bytesReceived_;
    auto* ack = new MessageBuffer(4);
    if (!ack || !ack->Data()) {
        delete ack;
        return;
    }
    uint8_t* p = ack->Data();
    p[0] = static_cast<uint8_t>(bytesReceived_ >> 24);
    p[1] = static_cast<uint8_t>(bytesReceived_ >> 16);
    p[2] = static_cast<uint8_t>(bytesReceived_ >> 8);
    p[3] = static_cast<uint8_t>(bytesReceived_);
    ack->SetType(kChunkAcknowledgement);
    ack->SetLength(4);
    ChunkEvent e;
    e.kind = ChunkEvent::kSendAcknowledgement;
    e.message = ack;
    Raise(e);
}

}  // namespace tvx
