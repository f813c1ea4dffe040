// The publishing side of NetStream: the camera's frames, the microphone's sound and send's data become
// messages with stream timestamps, sent on the stream's channels or through its publish queue.
#include <cstring>

#include "player/CorePlayer.h"
#include "remote/AmfCodec.h"
#include "remote/CameraList.h"
#include "remote/MessageBuffer.h"
#include "remote/MicrophoneList.h"
#include "remote/NetConnection.h"
#include "remote/NetStream.h"
#include "script/NativeCall.h"
#include "sys/SystemClock.h"
#include "video/H263VideoEncoder.h"

namespace tvx {

namespace {

// The mask keeps the clock in 31 bits, so a reading stays non-negative as a signed number; it
// starts again from 0 after 2147483647 ms, about 24.8 days.
uint32_t WallMs() { return MillisecondClock() & 0x7fffffffu; }

// The camera's codec byte: what a snapshot's closing one-byte message carries.
constexpr uint8_t kCameraCodec = 2;

// A sound message of length 0, which PlaybackBuffer::FeedSound plays as silence. It has no stream
// id yet: the caller sets one before sending it.
MessageBuffer* EmptyAudio(uint32_t timestamp) {
    auto* m = new MessageBuffer(16);
    m->SetType(8);
    m->SetTimestamp(timestamp);
    m->SetLength(0);
    return m;
}

}  // namespace

// Only the change from off to on restarts the origin and the clock; a repeated on leaves the
// running time alone, and off leaves the last time readable.
void NetStream::SetPublishing(bool on) {
    if (on && !publishing_) {
        publishOrigin_ = WallMs() / 1000.0;
        publishClock_.Reset();
    }
    publishing_ = on;
}

// Sets the stream's time to the seconds since publishing began: with the origin at 10.0 and the
// wall clock at 12500 ms, time_ becomes 2.5.
void NetStream::UpdatePublishTime(bool countFrame) {
    {
        // The lock covers the write to time_ alone and is released before CountFrame runs.
        std::lock_guard<std::recursive_mutex> hold(timeLock_);
        time_ = WallMs() / 1000.0 - publishOrigin_;
    }
    if (countFrame) CountFrame();
}

// A plain function with an untyped first argument, so it can serve as a callback; self must have
// been a NetStream pointer when it was turned into void*.
MessageBuffer* NetStream::PullPublished(void* self, int32_t kind) {
    return static_cast<NetStream*>(self)->publishQueue_.Take(kind, WallMs());
}

// Gives the message away on every path, so callers must not touch it afterwards. A queue with a
// limit comes before the channel; with neither, the message is deleted. Kind 0 is sound and 1 is
// video.
void NetStream::SendMedia(MessageBuffer* message, int32_t kind) {
    if (publishQueue_.Limit() != 0) {
        publishQueue_.Add(message, WallMs());
    } else if (channels_[kind] != nullptr) {
        channels_[kind]->Enqueue(message);
    } else {
        delete message;
    }
}

// False means the frame was turned away before encoding; true means the encoder was given it, even
// if no message came out.
bool NetStream::EncodeCameraFrame(const CameraFrameSpec& frame, int32_t* similarity) {
    const uint32_t id = publishQueue_.StreamId();
    if (!publishing_ || id == 0 || channels_[1] == nullptr) return false;
    // Without a queue a frame leaves only when the previous one has left the channel.
    if (publishQueue_.Limit() == 0 && !channels_[1]->Dry()) return false;
    if (encoder_ == nullptr) encoder_ = new H263VideoEncoder;
    MessageBuffer* m = encoder_->Encode(frame, similarity);
    // No message was made, so the clock, the frame count and an armed snapshot stay as they are,
    // and the snapshot waits for the next encoded frame.
    if (m == nullptr) return true;
    const uint32_t now = publishClock_.Now(WallMs());
    m->SetType(9);
    m->SetStreamId(id);
    m->SetTimestamp(now);
    MessageBuffer* closing = nullptr;
    // State 1 is a snapshot armed by AttachCamera, 2 one whose frame has been handed on, 0 none.
    // With a length of 5000 and a frame at 1200, the closing message is stamped 6200, which gives
    // the picture its duration.
    if (snapshotState_ == 1) {
        if (snapshotLength_ > 0) {
            closing = new MessageBuffer(16);
            closing->SetType(9);
            closing->SetStreamId(id);
            closing->SetTimestamp(now + static_cast<uint32_t>(snapshotLength_));
            if (closing->Resize(1)) {
                closing->Data()[0] = kCameraCodec;
            } else {
                delete closing;
                closing = nullptr;
            }
        }
        snapshotState_ = 2;
    }
    // The picture goes before its closing message, which has the later timestamp.
    SendMedia(m, 1);
    if (closing != nullptr) SendMedia(closing, 1);
    UpdatePublishTime(true);
    return true;
}

void NetStream::ReportPublishStatus() {
    PublishQueue::Event events[2];
    const int32_t n = publishQueue_.ReportBufferStatus(WallMs(), events);
    for (int32_t i = 0; i < n; ++i)
        SendStatus(events[i] == PublishQueue::kFull ? "NetStream.Buffer.Full" : "NetStream.Buffer.Empty", "status",
                   nullptr, nullptr);
}

// Answers true once per snapshot: the state is cleared here, so the next call returns false.
bool NetStream::SnapshotTaken() {
    if (snapshotState_ != 2) return false;
    snapshotState_ = 0;
    snapshotLength_ = 0;
    return true;
}

void NetStream::DeliverMicrophoneAudio(MessageBuffer* message) {
    const uint32_t id = publishQueue_.StreamId();
    if (!publishing_ || id == 0) {
        delete message;
        return;
    }
    message->SetType(8);
    message->SetStreamId(id);
    // Read before SendMedia, which may delete the message.
    const uint32_t timestamp = message->Timestamp();
    const bool empty = message->Length() == 0;
    SendMedia(message, 0);
    UpdatePublishTime(false);
    // Video and data follow the sound's clock while it flows.
    publishClock_.Sync(empty ? PublishQueue::kUnset : timestamp, WallMs());
}

void NetStream::AttachMicrophone(NativeCall* call) {
    Microphone* next = nullptr;
    if (connection_ != nullptr && call->argc > 0 && player_->microphones != nullptr)
        next = player_->microphones->FindByScriptObject(player_->ValueToObject(call->args[0].Resolved()));
    // A null argument object always detaches, while the microphone already attached is left
    // running.
    if (next == nullptr || next != microphone_) {
        const bool had = microphone_ != nullptr;
        if (microphone_ != nullptr) microphone_->RemoveStream(this);
        microphone_ = nullptr;
        if (next != nullptr) next->AddStream(this, &microphone_);
        if (had) {
            // The sound that was publishing ends.
            MessageBuffer* m = EmptyAudio(publishClock_.Now(WallMs()));
            m->SetStreamId(publishQueue_.StreamId());
            SendMedia(m, 0);
            UpdatePublishTime(false);
        }
    }
    publishClock_.Sync(PublishQueue::kUnset, WallMs());
}

// A call without an argument or a connection keeps the current camera; an argument that is no
// camera detaches it.
void NetStream::AttachCamera(NativeCall* call) {
    if (connection_ == nullptr || call->argc < 1) return;
    Camera* next = player_->cameras != nullptr
                       ? player_->cameras->FindByScriptObject(player_->ValueToObject(call->args[0].Resolved()))
                       : nullptr;
    if (next != nullptr && static_cast<MediaSource*>(next) == camera_) return;
    if (camera_ != nullptr) static_cast<Camera*>(camera_)->RemoveStream(this);
    camera_ = nullptr;
    snapshotLength_ = 0;
    snapshotState_ = 0;
    if (next == nullptr) return;
    if (call->argc > 1) {
        snapshotLength_ = MediaInteger(player_, call->args[1]);
        // Zero means continuous video. A negative length still arms the snapshot, but its frame
        // gets no closing message.
        snapshotState_ = snapshotLength_ != 0 ? 1 : 0;
    }
    next->AddStream(this, &camera_);
}

void NetStream::DetachPublishers() {
    if (camera_ != nullptr) static_cast<Camera*>(camera_)->RemoveStream(this, false);
    camera_ = nullptr;
    if (microphone_ != nullptr) microphone_->RemoveStream(this);
    microphone_ = nullptr;
    // The next camera frame makes a new encoder, so no state carries over from the old one.
    delete encoder_;
    encoder_ = nullptr;
}

// Data goes straight to its own channel, bypassing the publish queue. All the arguments are
// written into one message, and an encoding error sends nothing.
void NetStream::SendData(NativeCall* call) {
    if (mode_ != kPublishing || call->argc < 1 || channels_[2] == nullptr) return;
    AmfCodec codec;
    codec.InitWriter(player_, false);
    for (int32_t i = 0; i < call->argc; ++i) {
        AmfSlot slot;
        slot.value.InitCopy(call->args[i].Resolved());
        codec.Transfer(&slot, false);
    }
    codec.ClearReferences();
    if (codec.buffer.error) return;
    auto* m = new MessageBuffer(static_cast<uint32_t>(codec.buffer.position) + 16);
    if (m->Data() == nullptr || !m->Resize(static_cast<uint32_t>(codec.buffer.position))) {
        delete m;
        return;
    }
    std::memcpy(m->Data(), codec.buffer.data, static_cast<size_t>(codec.buffer.position));
    m->SetType(0x12);
    m->SetStreamId(streamId_);
    m->SetTimestamp(publishClock_.Now(WallMs()));
    channels_[2]->Enqueue(m);
    UpdatePublishTime(false);
}

}  // namespace tvx
