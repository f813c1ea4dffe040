#include "remote/NetStream.h"

#include <cstring>

#include "player/CharacterRecord.h"
#include "player/CorePlayer.h"
#include "player/DisplayObject.h"
#include "player/MovieStream.h"
#include "remote/AttachedAudio.h"
#include "remote/MessageBuffer.h"
#include "remote/NetConnection.h"
#include "remote/NetSession.h"
#include "remote/ProgressiveReader.h"
#include "script/ScriptObject.h"
#include "video/VideoDecoder.h"

namespace tvx {

namespace {

uint32_t Now() { return static_cast<uint32_t>(PlayerMilliseconds()); }
int32_t Diff(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b); }

constexpr uint8_t kCommandMessage = 20;
constexpr int32_t kChannelWeight = 10;

void PutString(std::vector<uint8_t>& out, const char* text) {
    const size_t n = std::strlen(text);
    out.push_back(2);
    out.push_back(static_cast<uint8_t>(n >> 8));
    out.push_back(static_cast<uint8_t>(n));
    out.insert(out.end(), text, text + n);
}

void PutNumber(std::vector<uint8_t>& out, double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    out.push_back(0);
    for (int i = 7; i >= 0; --i) out.push_back(static_cast<uint8_t>(bits >> (i * 8)));
}

}  // namespace

NetStream::VideoDecoderMaker NetStream::makeVideoDecoder = &CreateStreamVideoDecoder;

const char* const NetStream::kReservedHandlers[13] = {"publish", "play",        "receiveAudio", "receiveVideo", "pause",
                                                      "seek",    "close",       "attachAudio",  "attachVideo",  "send",
                                                      "call",    "onStatus",    "setBufferTime"};

NetStream::NetStream(CorePlayer* player, NetConnection* connection, ScriptObject* object)
    : player_(player), connection_(connection), object_(object), buffer_(this, player) {
    NetSession* session = connection ? connection->session : nullptr;
    if (session) {
        for (MessageChannel*& c : channels_) {
            c = new MessageChannel(session->NextChannelId());
            c->HoldForStreamId();
            session->AddStreamChannel(c, kChannelWeight);
        }
        // Live media: past the session's bound the oldest sound and pictures go.
        channels_[0]->media = channels_[1]->media = true;
        // A publisher's audio and video leave from its queue when one is set.
        channels_[0]->SetPull(&NetStream::PullPublished, this, PublishQueue::kAudio);
        channels_[1]->SetPull(&NetStream::PullPublished, this, PublishQueue::kVideo);
        publishQueue_.SetWake([](void* s) { static_cast<NetSession*>(s)->Wake(); }, session);
    }
}

NetStream::~NetStream() {
    Destroy();
    ClearImmediate();
}

NetStream* NetStream::OfObject(ScriptObject* object) {
    if (object == nullptr || object->nativeKind != kNativeKind || !object->HasPrivateExtension()) return nullptr;
    return static_cast<NetStream*>(WordToPointer(object->Extension()->nativeData.word));
}

void NetStream::Finalize(ScriptObject*, uint32_t nativeData) {
    auto* stream = static_cast<NetStream*>(WordToPointer(nativeData));
    if (!stream) return;
    stream->object_ = nullptr;
    if (stream->connection_) stream->connection_->RemoveStream(stream);
    delete stream;
}

// ---- the session's side ----

void NetStream::ReceiveMedia(MessageBuffer* m) {
    if (!m) return;
    const uint8_t type = m->Type();
    if (buffer_.BufferTime() != 0 && (type == 8 || type == 9 || type == 18)) {
        buffer_.Enqueue(m);
    } else {
        // Unbuffered sound plays on the user-interface thread, at the next service, in arrival order.
        QueueImmediate(m);
    }
}

void NetStream::ReceiveUserControl(uint32_t event) {
    switch (event) {
        case 0:
            buffer_.Reset(false);
            break;
        case 1:
        case 2:
            buffer_.MarkEnded();
            liveEnded_ = true;
            break;
        case 4:
            buffer_.SetRecorded(true);
            // A recording plays buffered: 100 ms unless the movie chose a time. The change touches the
            // stream's queues and channels, so it waits for the next service on the user-interface thread.
            if (buffer_.BufferTime() == 0) deferredBufferTime_ = 100;
            break;
        case 5:
            buffer_.SetRecorded(false);
            break;
        default:
            break;
    }
}

bool NetStream::Saturated() {
    if (buffer_.Saturated()) return true;
    return immediate_.HeldBytes() > PlaybackBuffer::kMaxHeldBytes;
}

// ---- the playback buffer's side ----

bool NetStream::PausedProgressive() { return paused_.load() != 0 && readerSet_.load(); }

void NetStream::SendBufferStatus(const char* code) { SendStatus(code, "status", nullptr, nullptr); }

void NetStream::SetTimeResync() {
    std::lock_guard<std::recursive_mutex> hold(timeLock_);
    timeResync_ = true;
}

// ---- sinks ----

void NetStream::AddSink(void* sink, MediaSource** backPointer, bool exclusive) {
    std::lock_guard<std::recursive_mutex> hold(videoLock_);
    if (exclusive) videoSinks_.Clear();
    videoSinks_.Add(sink, backPointer);
    if (backPointer) *backPointer = this;
}

void NetStream::RemoveSink(void* sink) {
    std::lock_guard<std::recursive_mutex> hold(videoLock_);
    videoSinks_.Remove(sink);
}

void NetStream::AddAudioSink(void* clip, MediaSource** backPointer, bool exclusive) {
    std::lock_guard<std::recursive_mutex> hold(sinkLock_);
    if (exclusive) audioSinks_.Clear();
    audioSinks_.Add(clip, backPointer);
    if (backPointer) *backPointer = this;
    UpdateSoundTarget();
}

void NetStream::RemoveAudioSink(void* clip) {
    std::lock_guard<std::recursive_mutex> hold(sinkLock_);
    audioSinks_.Remove(clip);
    UpdateSoundTarget();
}

void NetStream::UpdateSoundTarget() {
    // The buffered sound is one mixer sound: the newest clip that attached it gives its volume and pan.
    const SinkList::Node* first = audioSinks_.Head();
    buffer_.SetSoundTarget(first ? static_cast<Timeline*>(first->sink) : nullptr);
}

// ---- buffer time ----

void NetStream::SetStreamId(double id) {
    if (streamId_ != 0 || !(id >= 1 && id < static_cast<double>(kMaxStreamId) + 1)) return;
    streamId_ = static_cast<uint32_t>(id);
    publishQueue_.SetStreamId(streamId_);
    // Attached before the waiting commands leave: the server's answers to them must find the stream.
    if (connection_ && connection_->session) {
        connection_->session->AttachStream(streamId_, this);
        attached_ = true;
    }
    for (MessageChannel* c : channels_)
        if (c) c->SetStreamId(streamId_);
    SendSetBufferLength();
}

void NetStream::SendSetBufferLength() {
    NetSession* session = connection_ ? connection_->session : nullptr;
    if (!session || streamId_ == 0) return;
    const uint32_t id = streamId_, ms = bufferTime_;
    const uint8_t bytes[10] = {0,
                               3,
                               static_cast<uint8_t>(id >> 24),
                               static_cast<uint8_t>(id >> 16),
                               static_cast<uint8_t>(id >> 8),
                               static_cast<uint8_t>(id),
                               static_cast<uint8_t>(ms >> 24),
                               static_cast<uint8_t>(ms >> 16),
                               static_cast<uint8_t>(ms >> 8),
                               static_cast<uint8_t>(ms)};
    session->Sender().QueueUserControl(bytes, 10);
    session->Wake();
}

void NetStream::SetBufferTime(uint32_t ms) {
    if (ms > 0x7FFFFFFF) ms = 0x7FFFFFFF;
    if (ms == bufferTime_) return;
    const uint32_t old = bufferTime_;
    // Going unbuffered: what waits for its time moves to the unbuffered path before the buffer empties.
    if (old > 0 && ms == 0) {
        std::deque<MessageBuffer*> data = buffer_.TakeQueue(PlaybackBuffer::kData);
        std::deque<MessageBuffer*> video = buffer_.TakeQueue(PlaybackBuffer::kVideo);
        immediate_.Adopt(data, video);
    }
    bufferTime_ = ms;
    ApplyBufferTime(ms, false);
    if (connection_) {
        SendSetBufferLength();
        if (connection_->nullAddress) buffer_.MarkEnded();
    }
    if (ms == 0)
        if (AttachedAudio* out = SoundOutput()) out->Stop();
    if (old == 0 && ms != 0) {
        buffer_.SetWaitKeyFrame(false);
        std::deque<MessageBuffer*> moved[2];
        immediate_.TakeAll(moved);
        for (auto& list : moved)
            for (MessageBuffer* m : list) buffer_.Append(m);
    }
}

void NetStream::ApplyBufferTime(uint32_t ms, bool reset) {
    buffer_.SetBufferTime(ms);
    if (reset) publishQueue_.SetLimit(ms == 0 ? 0 : ms < 500 ? 500 : ms);
    if (reset || ms == 0) {
        skippedTime_ = 0;
        // A closed (or restarted, or unbuffered) stream's sound stops where the device is.
        buffer_.SilenceAndReset(true);
    }
    if (mode_ == kPlaying && ms != 0) immediate_.SetMode(false);
}

// ---- unbuffered path ----

void NetStream::PlayAudioNow(MessageBuffer* m) {
    std::lock_guard<std::recursive_mutex> hold(sinkLock_);
    if (m->Length() > 0) {
        const uint32_t codec = m->Data()[0] >> 4;
        if (codec > 6) {
            delete m;
            return;
        }
        audioCodec = codec;
        liveSound_ = true;
        lastLiveTimestamp_ = m->Timestamp();
    }
    UpdateTimeFromMessage(m->Timestamp());
    if (audioSinks_.Count() == 0) {
        if (!audioOutput_) audioOutput_ = new AttachedAudio(player_);
        audioOutput_->PlayMessage(m, player_ ? &player_->globalSoundTransform : nullptr);
        return;
    }
    // The clips that attached the sound play it, each through its own output; all but the last get a copy.
    for (const SinkList::Node* n = audioSinks_.Head(); n; n = n->next) {
        MessageBuffer* piece = n->next ? m->Clone() : m;
        if (!piece) continue;
        static_cast<MovieStream*>(static_cast<Timeline*>(n->sink))->GetAudioStream(piece, this);
    }
}

void NetStream::QueueImmediate(MessageBuffer* m) { immediate_.Queue(m); }

void NetStream::ClearImmediate() { immediate_.Clear(); }

MessageBuffer* NetStream::TakeImmediate(int32_t list, bool limitToAudio, uint32_t audioPosition) {
    return immediate_.Take(list, limitToAudio, audioPosition);
}

// The sound plays through the clips that attached it, else through the stream's own output: the first
// clip's output gives the position.
AttachedAudio* NetStream::SoundOutput() {
    std::lock_guard<std::recursive_mutex> hold(sinkLock_);
    if (const SinkList::Node* n = audioSinks_.Head()) {
        auto* clip = static_cast<Timeline*>(n->sink);
        return clip->audioOutputFor == this ? clip->audioOutput : nullptr;
    }
    return audioOutput_;
}

bool NetStream::AudioPlaying() {
    AttachedAudio* out = SoundOutput();
    return out && out->IsActive();
}

uint32_t NetStream::AudioPosition() {
    AttachedAudio* out = SoundOutput();
    return out ? out->Position() : 0;
}

// ---- per-frame services ----

bool NetStream::ServiceVideo() {
    if (mode_ == kPublishing) ReportPublishStatus();
    std::lock_guard<std::recursive_mutex> hold(videoLock_);
    DropWhileClosed();
    // Read before the sound is taken: the end comes after the stream's last message.
    const bool ended = liveEnded_.exchange(false);
    // Unbuffered sound first: it plays as it arrived. While its server is asked to pause, what still comes
    // was sent before the server heard it: dropped, as the buffer ignores its input, or the outputs the
    // pause silenced would sound again.
    const bool serverPaused = paused_ && !reader_;
    for (MessageBuffer* m : immediate_.TakeSound()) {
        if (serverPaused) {
            delete m;
        } else {
            PlayAudioNow(m);
        }
    }
    if (ended && liveSound_ && immediate_.Mode()) {
        // Nothing more comes: an empty message lets the live output play what it holds back below its
        // target, and the data waiting for that sound's position goes on.
        liveSound_ = false;
        auto* empty = new MessageBuffer(0);
        empty->SetType(8);
        empty->SetTimestamp(lastLiveTimestamp_);
        PlayAudioNow(empty);
    }
    if (reader_ && paused_ && !reader_->showNextFrame) return false;
    MessageBuffer* frame = nullptr;
    const bool immediate = immediate_.Mode();
    if (immediate) {
        const bool limit = AudioPlaying();
        const uint32_t position = AudioPosition();
        for (int32_t i = 0; i < kMaxFramesPerTick; ++i) {
            MessageBuffer* m = TakeImmediate(ImmediateQueue::kMedia, limit, position);
            if (!m) break;
            if (frame) {
                ShowVideoFrame(frame, true);
                skippedTime_ += static_cast<uint32_t>(Diff(m->Timestamp(), frame->Timestamp()));
                delete frame;
            }
            frame = m;
        }
    } else if (bufferTime_ != 0) {
        buffer_.ReportBufferStatus();
        buffer_.ServiceSound();
        const int32_t version = player_ ? player_->CurrentVersion() : 8;
        const int32_t most = paused_ && version >= 8 ? 1 : kMaxFramesPerTick;
        // The picture a seek owes while paused shows whatever the clock says: with sound, the clock waits
        // for the sound, which is held until the play goes on.
        const bool owed = reader_ && paused_ && reader_->showNextFrame;
        if (owed) frame = buffer_.TakeOldest(PlaybackBuffer::kVideo);
        for (int32_t i = 0; i < most && !owed; ++i) {
            MessageBuffer* m = buffer_.Dequeue(PlaybackBuffer::kVideo);
            if (!m) break;
            if (frame) {
                ShowVideoFrame(frame, true);
                delete frame;
            }
            frame = m;
        }
        UpdateTimeFromBuffer();
        buffer_.ReportBufferStatus();
    }
    if (deferredBufferTime_ != 0) {
        const uint32_t ms = deferredBufferTime_;
        deferredBufferTime_ = 0;
        if (bufferTime_ == 0) SetBufferTime(ms);
    }
    if (frame) {
        CountFrame();
    } else {
        std::lock_guard<std::mutex> lock(fpsLock_);
        if (frameCount_ >= kFpsRing && Diff(Now(), lastFrameTime_) > 4000) {
            currentFps_ = 0;
            frameCount_ = 0;
            decodedFrames = 0;
        }
    }
    if (!frame) return false;
    UpdateTimeFromMessage(frame->Timestamp());
    if (ShowVideoFrame(frame, false)) {
        shownTimestamp_ = frame->Timestamp();
        if (firstShownTimestamp_ < 0) firstShownTimestamp_ = shownTimestamp_;
    }
    if (reader_ && paused_ && reader_->showNextFrame) {
        // The frame a seek owed while paused is shown: the pause goes on from here.
        pauseStart_ = Now();
        reader_->pauseOrigin = static_cast<int64_t>(Now()) - frame->Timestamp();
        reader_->showNextFrame = false;
    }
    delete frame;
    return true;
}

bool NetStream::ShowVideoFrame(MessageBuffer* frame, bool decodeOnly) {
    if (!frame || frame->Length() == 0 || !frame->Data()) return false;
    const uint8_t frameByte = frame->Data()[0];
    const int32_t codec = frameByte & 0x0F;
    videoCodec = static_cast<uint32_t>(codec);
    std::lock_guard<std::recursive_mutex> hold(videoLock_);
    bool taken = false;
    for (const SinkList::Node* n = videoSinks_.Head(); n; n = n->next) {
        DisplayObject* d = static_cast<Timeline*>(n->sink)->owner;
        if (!d || !d->character || d->character->kind != kCharVideo) continue;
        if (videoDecoder_ && decoderCodec_ != codec) ReleaseDecoder();
        if (!videoDecoder_) {
            videoDecoder_ = makeVideoDecoder(codec);
            decoderCodec_ = codec;
            // No decoder for the codec: the Video shows what it showed.
            if (!videoDecoder_) return taken;
        }
        if (d->props->videoSource != videoDecoder_) {
            VideoDecoder* old = d->props->videoSource;
            d->SetVideoSource(videoDecoder_);
            if (d->props->videoSource == videoDecoder_) {
                videoDecoder_->AddReference();
                if (old) old->DropReference();
            }
        }
        const bool decoded = videoDecoder_->DecodePacket(decodeOnly ? nullptr : d, frame, true);
        if (decoded && !decodeOnly) {
            if (PixelBuffer* surface = d->props->videoFrame) surface->blank = 0;
            if ((frameByte >> 4) == 1) d->SetVideoFrameNumber(0);
        }
        // A new picture in the same surface: the fill is made again from it.
        d->ReleaseRenderCache();
        d->Invalidate();
        taken = true;
    }
    return taken;
}

void NetStream::ReleaseDecoder() {
    std::lock_guard<std::recursive_mutex> hold(videoLock_);
    if (videoDecoder_) videoDecoder_->DropReference();
    videoDecoder_ = nullptr;
    decoderCodec_ = -1;
}

void NetStream::DropWhileClosed() {
    if (!closed_) return;
    // A closed stream plays nothing more until it plays again: a message still on its way would open its
    // live outputs again, and nothing would close them.
    ClearImmediate();
    liveEnded_ = false;
    liveSound_ = false;
}

bool NetStream::ServiceData() {
    DropWhileClosed();
    MessageBuffer* m = nullptr;
    const bool immediate = immediate_.Mode();
    if (immediate) {
        m = TakeImmediate(ImmediateQueue::kData, AudioPlaying(), AudioPosition());
    } else {
        if (bufferTime_ == 0) return false;
        if (paused_ && !buffer_.DataWhilePaused()) return false;
        m = buffer_.Dequeue(PlaybackBuffer::kData);
        if (m) buffer_.SetDataWhilePaused(false);
    }
    if (!m) return false;
    UpdateTimeFromMessage(m->Timestamp());
    InvokeHandler(m);
    delete m;
    return true;
}

// ---- time ----

void NetStream::UpdateTimeFromMessage(uint32_t timestamp) {
    const double t = timestamp / 1000.0;
    const bool immediate = immediate_.Mode();
    // Read before the time lock: the input thread takes the buffer's lock and then the time lock (a stream
    // begin resets the buffer, which asks for a time resync), so the other order could deadlock.
    const bool buffering = buffer_.Buffering();
    const bool audio = immediate && AudioPlaying();
    const double position = audio ? AudioPosition() / 1000.0 : 0;
    std::lock_guard<std::recursive_mutex> hold(timeLock_);
    if (!timeResync_ && bufferTime_ != 0 && buffering) {
        if (t > time_) time_ = t;
    } else if (!audio) {
        time_ = t;
        if (!buffering) timeResync_ = false;
    } else {
        time_ = t > position ? t : position;
    }
}

void NetStream::UpdateTimeFromBuffer() {
    // While the stream's sound plays, time is where it is heard: the last message taken is the mixer's
    // queue (a few blocks) ahead of that, and moves in steps of whole messages.
    uint32_t heard = 0;
    if (buffer_.SoundClock(&heard)) {
        UpdateTimeFromMessage(heard);
        return;
    }
    const int64_t shown = buffer_.LastShownTimestamp();
    if (shown < 0) return;
    UpdateTimeFromMessage(static_cast<uint32_t>(shown));
}

double NetStream::Time() {
    std::lock_guard<std::recursive_mutex> hold(timeLock_);
    return time_;
}

void NetStream::CountFrame() {
    std::lock_guard<std::mutex> hold(fpsLock_);
    const uint32_t now = Now();
    frameTimes_[frameCount_ % kFpsRing] = now;
    ++frameCount_;
    decodedFrames = frameCount_;
    lastFrameTime_ = now;
    if (frameCount_ >= kFpsRing) {
        uint32_t oldest = frameTimes_[0], newest = frameTimes_[0];
        for (uint32_t t : frameTimes_) {
            if (Diff(t, oldest) < 0) oldest = t;
            if (Diff(t, newest) > 0) newest = t;
        }
        const int32_t span = Diff(newest, oldest);
        if (span > 0) currentFps_ = 16000.0 / span;
    }
}

double NetStream::CurrentFps() {
    std::lock_guard<std::mutex> hold(fpsLock_);
    return currentFps_;
}

int32_t NetStream::BufferLength() {
    if (mode_ == kPublishing) return static_cast<int32_t>(publishQueue_.Span() & 0x7FFFFFFF);
    return mode_ == kPlaying ? buffer_.BufferedSpan() : 0;
}

int32_t NetStream::LiveDelayMs() {
    const int32_t sound = audioOutput_ ? audioOutput_->QueuedMs() : 0;
    const int32_t video = immediate_.MediaSpanMs();
    return sound > video ? sound : video;
}

// ---- closing ----

void NetStream::SendCommand(MessageBuffer* m, bool force) {
    if (!m) return;
    if (!connection_ || !connection_->session || !channels_[2]) {
        delete m;
        return;
    }
    m->SetType(kCommandMessage);
    m->SetStreamId(streamId_);
    m->SetTimestamp(static_cast<uint32_t>(PlayerMilliseconds()));
    // Past the session's bound the command is dropped, as a server that reads nothing would never see it.
    channels_[2]->Enqueue(m, force);
}

void NetStream::SendPlainCommand(const char* name, bool withNumber, double number) {
    std::vector<uint8_t> bytes;
    PutString(bytes, name);
    PutNumber(bytes, 0);
    bytes.push_back(5);
    if (withNumber) PutNumber(bytes, number);
    auto* m = new MessageBuffer(static_cast<uint32_t>(bytes.size()));
    if (!m->Data()) {
        delete m;
        return;
    }
    std::memcpy(m->Data(), bytes.data(), bytes.size());
    m->SetLength(static_cast<uint32_t>(bytes.size()));
    // The server frees what it keeps for the stream only when told: that goes past the bound.
    SendCommand(m, std::strcmp(name, "deleteStream") == 0);
}

void NetStream::Close() {
    StopReader();
    ApplyBufferTime(bufferTime_, true);
    StopLiveOutputs();
    if ((mode_ == kPlaying || mode_ == kPublishing) && connection_ && !connection_->nullAddress)
        SendPlainCommand("closeStream", false, 0);
    {
        std::lock_guard<std::recursive_mutex> hold(timeLock_);
        time_ = 0;
    }
    paused_ = 0;
    mode_ = kIdle;
    closed_ = true;
    shownTimestamp_ = firstShownTimestamp_ = -1;
    ended_ = false;
    SetPublishing(false);
    {
        std::lock_guard<std::mutex> hold(fpsLock_);
        currentFps_ = 0;
        frameCount_ = 0;
        decodedFrames = 0;
        std::memset(frameTimes_, 0, sizeof frameTimes_);
    }
    immediate_.SetMode(false);
    videoCodec = 0;
    audioCodec = 0;
}

void NetStream::StopLiveOutputs() {
    // A closed stream's unbuffered sound stops, as its buffered sound does, and the outputs let their
    // devices go: left open, a closed stream held a sound device until it was collected. The next
    // message opens them again.
    std::lock_guard<std::recursive_mutex> hold(sinkLock_);
    if (audioOutput_) audioOutput_->Stop();
    for (const SinkList::Node* n = audioSinks_.Head(); n; n = n->next) {
        auto* clip = static_cast<Timeline*>(n->sink);
        if (clip->audioOutputFor == this && clip->audioOutput) clip->audioOutput->Stop();
    }
}

void NetStream::FlushLiveOutputs() {
    std::lock_guard<std::recursive_mutex> hold(sinkLock_);
    if (audioOutput_) audioOutput_->Flush();
    for (const SinkList::Node* n = audioSinks_.Head(); n; n = n->next) {
        auto* clip = static_cast<Timeline*>(n->sink);
        if (clip->audioOutputFor == this && clip->audioOutput) clip->audioOutput->Flush();
    }
}

void NetStream::ReleaseChannels() {
    NetSession* session = connection_ ? connection_->session : nullptr;
    // The sender may still hold the channels: they stop asking this stream's queue first.
    for (MessageChannel* c : channels_)
        if (c) c->SetPull(nullptr, nullptr, 0);
    if (session && attached_) session->DetachStream(this);
    attached_ = false;
    for (MessageChannel*& c : channels_) {
        if (!c) continue;
        if (session) {
            session->RetireChannel(c);
        } else {
            delete c;
        }
        c = nullptr;
    }
}

void NetStream::Destroy() {
    // The camera and microphone stop feeding the stream before its channels go.
    DetachPublishers();
    if (connection_) {
        // The input thread lets go of the stream before anything is taken apart.
        NetSession* session = connection_->session;
        if (session && attached_) session->DetachStream(this);
        attached_ = false;
        Close();
        if (!connection_->nullAddress && streamId_ != 0) {
            SendPlainCommand("deleteStream", true, streamId_);
            // What the stream's channel still holds leaves through the connection's, in order.
            if (session && channels_[2]) channels_[2]->MoveOutgoingTo(session->Channel());
        }
        ReleaseChannels();
        connection_ = nullptr;
    } else {
        buffer_.Reset(true);
    }
    if (object_ && OfObject(object_) == this) object_->SetNativeData(0);
    object_ = nullptr;
    StopReader();
    delete audioOutput_;
    audioOutput_ = nullptr;
    std::lock_guard<std::recursive_mutex> hold(videoLock_);
    videoSinks_.Clear();
    ReleaseDecoder();
    std::lock_guard<std::recursive_mutex> sinks(sinkLock_);
    audioSinks_.Clear();
    UpdateSoundTarget();
}

}  // namespace tvx
