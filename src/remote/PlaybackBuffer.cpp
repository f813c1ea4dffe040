#include "remote/PlaybackBuffer.h"

#include "host/PlatformContext.h"
#include "player/CorePlayer.h"
#include "remote/MessageBuffer.h"
#include "sound/Mp3Decoder.h"
#include "sound/MixerExclusion.h"
#include "sound/SoundInstance.h"
#include "sound/SoundMixer.h"
#include "sound/SoundSource.h"

namespace tvx {

namespace {

using Hold = std::lock_guard<std::recursive_mutex>;

uint32_t Now() { return static_cast<uint32_t>(PlayerMilliseconds()); }

// a - b for timestamps that may wrap.
int32_t Diff(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b); }

std::recursive_mutex* SoundLockOf(CorePlayer* player) {
    return player && player->Host() ? &player->Host()->soundLock : nullptr;
}

// Samples of every whole MP3 frame whose header lies in the bytes, and the first one's rate.
uint32_t Mp3BlockSamples(const uint8_t* p, uint32_t n, int32_t* rate) {
    uint32_t samples = 0;
    uint32_t at = 0;
    *rate = 0;
    while (at + 4 <= n) {
        Mp3FrameInfo info;
        if (!ParseMp3FrameHeader(p + at, &info) || info.frameLengthBits < 32) {
            ++at;
            continue;
        }
        const uint32_t length = static_cast<uint32_t>(info.frameLengthBits / 8);
        if (at + length > n) break;
        samples += static_cast<uint32_t>(info.samplesPerFrame);
        if (*rate == 0) *rate = info.sampleRate;
        at += length;
    }
    return samples;
}

}  // namespace

PlaybackBuffer::PlaybackBuffer(PlaybackOwner* owner, CorePlayer* player) : owner_(owner), player_(player) {
    format_.Set(0x0E, 0, true);
}

PlaybackBuffer::~PlaybackBuffer() {
    StopSound();
    Hold hold(lock_);
    FreeQueuesLocked();
}

// ---- queues ----

void PlaybackBuffer::Push(int32_t kind, MessageBuffer* m) {
    queues_[kind].push_back(m);
    heldBytes_ += m->Capacity() + MessageBuffer::kHeaderSize;
}

MessageBuffer* PlaybackBuffer::Pop(int32_t kind) {
    if (queues_[kind].empty()) return nullptr;
    MessageBuffer* m = queues_[kind].front();
    queues_[kind].pop_front();
    heldBytes_ -= m->Capacity() + MessageBuffer::kHeaderSize;
    return m;
}

void PlaybackBuffer::UpdateSaturation() {
    const int64_t limit = static_cast<int64_t>(bufferTime_) + kMaxAheadMs;
    saturated_.store(heldBytes_ > kMaxHeldBytes || SpanLocked() > limit, std::memory_order_relaxed);
}

void PlaybackBuffer::FreeQueuesLocked() {
    for (auto& q : queues_) {
        for (MessageBuffer* m : q) delete m;
        q.clear();
    }
    heldBytes_ = 0;
    for (MessageBuffer* m : consumed_) delete m;
    consumed_.clear();
    delete current_;
    current_ = nullptr;
    saturated_.store(false, std::memory_order_relaxed);
}

int32_t PlaybackBuffer::SpanLocked() const {
    bool any = false;
    uint32_t oldest = 0, newest = 0;
    for (const auto& q : queues_) {
        if (q.empty()) continue;
        const uint32_t head = q.front()->Timestamp();
        const uint32_t tail = q.back()->Timestamp();
        if (!any || Diff(head, oldest) < 0) oldest = head;
        if (!any || Diff(tail, newest) > 0) newest = tail;
        any = true;
    }
    return any ? Diff(newest, oldest) : 0;
}

uint32_t PlaybackBuffer::OldestHeadLocked() const {
    bool any = false;
    uint32_t oldest = 0;
    for (const auto& q : queues_) {
        if (q.empty()) continue;
        const uint32_t head = q.front()->Timestamp();
        if (!any || Diff(head, oldest) < 0) oldest = head;
        any = true;
    }
    return oldest;
}

int32_t PlaybackBuffer::BufferedSpan() {
    Hold hold(lock_);
    return SpanLocked();
}

uint64_t PlaybackBuffer::HeldBytes() {
    Hold hold(lock_);
    return heldBytes_;
}

void PlaybackBuffer::Enqueue(MessageBuffer* m) {
    if (!m) return;
    Hold hold(lock_);
    if (ignoreInput_ || bufferTime_ == 0) {
        delete m;
        return;
    }
    const int32_t kind = m->MediaKind();
    if (kind == kAudio && m->Length() > 0) {
        const uint32_t codec = SoundCodecOf(m->Data()[0]);
        if (codec > kCodecSpeech) {
            delete m;
            return;
        }
        if (codec == kCodecSpeech8k || codec == kCodecSpeech16k) {
            bool converted = false;
            m = conversion_.ConvertSpeech(m, &converted);
            if (!converted) {
                delete m;
                return;
            }
        }
    }
    if (kind == kVideo && m->Length() > 0) {
        const int frameType = m->Data()[0] >> 4;
        if (waitKeyFrame_ && frameType != 1) {
            delete m;
            return;
        }
        if (frameType == 1) waitKeyFrame_ = 0;
    }
    Push(kind, m);
    ended_ = 0;
    if (buffering_) {
        const int32_t span = SpanLocked();
        const bool emptyAudio = kind == kAudio && m->Length() == 0;
        if (span >= static_cast<int64_t>(bufferTime_) || (emptyAudio && span >= 40 && !recorded_)) {
            buffering_ = 0;
            fullSince_ = Now();
        }
    }
    if (kind == kAudio) soundPending_ = 1;
    UpdateSaturation();
}

void PlaybackBuffer::Append(MessageBuffer* m) {
    if (!m) return;
    Hold hold(lock_);
    Push(m->MediaKind(), m);
    UpdateSaturation();
}

std::deque<MessageBuffer*> PlaybackBuffer::TakeQueue(int32_t kind) {
    Hold hold(lock_);
    std::deque<MessageBuffer*> taken;
    while (MessageBuffer* m = Pop(kind)) taken.push_back(m);
    UpdateSaturation();
    return taken;
}

// ---- clock ----

int32_t PlaybackBuffer::QueuedAudioMsLocked() const {
    if (!sound_) return 0;
    const int64_t pending = static_cast<int64_t>(samplesFed_) - sound_->played.load(std::memory_order_relaxed);
    if (pending <= 0) return 0;
    return static_cast<int32_t>(((pending << SoundRateShift(format_.format)) / 441) * 10);
}

int32_t PlaybackBuffer::MixerLeadMs() {
    // The mixer adds buffers under the sound lock when the device ran nearly dry.
    MixerExclusion exclusion(SoundLockOf(player_));
    const SoundMixer* mixer = player_ && player_->Host() ? player_->Host()->soundMixer : nullptr;
    return mixer ? DeviceBufferMs() * mixer->BufferCount() : 0;
}

bool PlaybackBuffer::WantsAudio(int32_t aheadMs) {
    Hold hold(lock_);
    const auto& q = queues_[kAudio];
    if (q.empty()) return sound_ != nullptr;
    return Diff(q.back()->Timestamp(), q.front()->Timestamp()) < static_cast<int64_t>(bufferTime_) + aheadMs;
}

int32_t PlaybackBuffer::DeviceBufferMs() const {
    const SoundMixer* mixer = player_ && player_->Host() ? player_->Host()->soundMixer : nullptr;
    return mixer ? static_cast<int32_t>(static_cast<int64_t>(mixer->BlockLength()) * 10 / 441) : 0;
}

uint32_t PlaybackBuffer::ClockLocked(uint32_t now) {
    if (firstAudioTimestamp_ >= 0 && sound_) {
        if (frozenClock_ >= 0) return static_cast<uint32_t>(frozenClock_);
        const uint32_t clock = SoundClockLocked(now, owner_ && owner_->PausedProgressive());
        if (clockFloor_ >= 0) {
            if (Diff(clock, static_cast<uint32_t>(clockFloor_)) < 0) return static_cast<uint32_t>(clockFloor_);
            // Until the sound fed after a resume is heard, the device credits buffers that are only partly
            // the stream's: the floor follows the clock up, so that it never reads less than it did.
            const bool settling = settleUntil_ >= 0 && Diff(static_cast<uint32_t>(settleUntil_),
                                                            static_cast<uint32_t>(sound_->played.load(std::memory_order_relaxed))) > 0;
            if (!settling) settleUntil_ = -1;
            clockFloor_ = settling ? clock : -1;
        }
        return clock;
    }
    if (startWallTime_ < 0) return startTimestamp_;
    return now - static_cast<uint32_t>(startWallTime_) + startTimestamp_;
}

uint32_t PlaybackBuffer::SoundClockLocked(uint32_t now, bool paused) {
    {
        const int64_t played = sound_->played.load(std::memory_order_relaxed);
        double clock = static_cast<double>(firstAudioTimestamp_) +
                       static_cast<double>(played << SoundRateShift(format_.format)) * 10.0 / 441.0 - clockAdjustment_;
        // The time since the sound last advanced: the mixer marks every buffer done, played or silent, so
        // a sound that stopped (no more audio came, or receiveAudio(false)) keeps the time its count last
        // moved, and the clock goes on by the wall until the next audio message sets it again.
        if (played != lastPlayed_ || advancedAt_ < 0) {
            lastPlayed_ = played;
            advancedAt_ = sound_->lastDoneTime.load(std::memory_order_relaxed);
        }
        int32_t since = Diff(now, static_cast<uint32_t>(advancedAt_));
        if (since < 0) since = 0;
        // Drained once the last sound fed has been heard: before, the clock still follows the sound.
        const bool drained = ended_ && queues_[kAudio].empty() && Diff(samplesFed_, static_cast<uint32_t>(played)) <= 0;
        // While fed sound waits in the device behind buffers mixed before it (a start after a seek or a
        // resume), its count stands still for several buffers: run on by at most one buffer's time, or the
        // clock runs ahead and steps back at the first count.
        // Nor past the end of the sound fed: the last buffer may be only partly the stream's.
        const int32_t pending = Diff(samplesFed_, static_cast<uint32_t>(played));
        if (!drained && !audioStarved_ && pending > 0) {
            const int32_t bufferMs = DeviceBufferMs();
            const auto pendingMs =
                static_cast<int32_t>(((static_cast<int64_t>(pending) << SoundRateShift(format_.format)) * 10) / 441);
            if (bufferMs > 0 && since > bufferMs) since = bufferMs;
            if (since > pendingMs) since = pendingMs;
        }
        if (!paused) clock += since;
        if (drained) clock += since;
        return static_cast<uint32_t>(static_cast<int64_t>(clock));
    }
}

void PlaybackBuffer::SetPaused(bool paused) {
    // The mixer's lock before the buffer's, as everywhere.
    MixerExclusion exclusion(SoundLockOf(player_));
    SoundMixer* mixer = player_ && player_->Host() ? player_->Host()->soundMixer : nullptr;
    Hold hold(lock_);
    const uint32_t now = Now();
    const uint32_t fedBefore = samplesFed_;
    // The sound stops where the device is: what the mixer had put in the buffers the device has not
    // taken comes back out; resumed, it goes back in from where the device is.
    if (sound_ && mixer) mixer->HoldSound(sound_, paused);
    if (paused) {
        if (frozenClock_ >= 0 || firstAudioTimestamp_ < 0 || !sound_) return;
        uint32_t clock = SoundClockLocked(now, false);
        if (clockFloor_ >= 0 && Diff(clock, static_cast<uint32_t>(clockFloor_)) < 0) clock = static_cast<uint32_t>(clockFloor_);
        clockFloor_ = -1;
        settleUntil_ = -1;
        frozenClock_ = clock;
        return;
    }
    if (frozenClock_ < 0) return;
    const uint32_t frozen = static_cast<uint32_t>(frozenClock_);
    frozenClock_ = -1;
    if (!sound_ || firstAudioTimestamp_ < 0) return;
    // The sound goes on from the sample heard last, so the clock goes on from its played count. The
    // picture stood a little ahead of it (the wall time since the last buffer): the clock never reads
    // less than there until the sound fed before the pause has been heard.
    lastPlayed_ = sound_->played.load(std::memory_order_relaxed);
    advancedAt_ = now;
    clockFloor_ = frozen;
    settleUntil_ = fedBefore;
}

void PlaybackBuffer::SilenceSound() {
    MixerExclusion exclusion(SoundLockOf(player_));
    SoundMixer* mixer = player_ && player_->Host() ? player_->Host()->soundMixer : nullptr;
    Hold hold(lock_);
    if (sound_ && mixer) mixer->SilenceSound(sound_);
}

void PlaybackBuffer::SilenceAndReset(bool ignoreInput) {
    MixerExclusion exclusion(SoundLockOf(player_));
    SilenceSound();
    Reset(ignoreInput);
}

void PlaybackBuffer::ShiftWallClock(uint32_t ms) {
    Hold hold(lock_);
    if (startWallTime_ >= 0) startWallTime_ += ms;
}

uint32_t PlaybackBuffer::Clock() {
    Hold hold(lock_);
    return ClockLocked(Now());
}

bool PlaybackBuffer::SoundClock(uint32_t* ms) {
    Hold hold(lock_);
    if (firstAudioTimestamp_ < 0 || !sound_) return false;
    *ms = ClockLocked(Now());
    return true;
}

// ---- taking messages ----

MessageBuffer* PlaybackBuffer::Dequeue(int32_t kind) {
    Hold hold(lock_);
    return DequeueLocked(kind, Now());
}

MessageBuffer* PlaybackBuffer::TakeOldest(int32_t kind) {
    if (kind < 0 || kind > 2) return nullptr;
    Hold hold(lock_);
    MessageBuffer* m = Pop(kind);
    if (!m) return nullptr;
    // Shown now: it is not shown ahead of the buffer's end too.
    showFirstFrame_ = 0;
    lastShown_ = m->Timestamp();
    UpdateSaturation();
    return m;
}

MessageBuffer* PlaybackBuffer::DequeueLocked(int32_t kind, uint32_t now) {
    if (bufferTime_ == 0 || kind < 0 || kind > 2) return nullptr;
    MessageBuffer* result = nullptr;
    if (buffering_ && showFirstFrame_) {
        if (kind == kVideo) {
            if (!queues_[kVideo].empty()) {
                showFirstFrame_ = 0;
                // Only a key frame is shown ahead: any other frame would be decoded twice, now and when it
                // leaves the buffer, the second time predicting from itself (frames moved in from the
                // unbuffered queue start with inter frames).
                const MessageBuffer* first = queues_[kVideo].front();
                if (first->Length() > 0 && (first->Data()[0] >> 4) == 1) result = first->Clone();
            }
        } else if (!queues_[kind].empty() || !queues_[kAudio].empty()) {
            // time shows where the buffered data starts
            uint32_t oldest = 0;
            bool any = false;
            for (int32_t k : {kind, static_cast<int32_t>(kAudio)}) {
                if (queues_[k].empty()) continue;
                const uint32_t t = queues_[k].front()->Timestamp();
                if (!any || Diff(t, oldest) < 0) oldest = t;
                any = true;
            }
            lastShown_ = oldest;
        }
    } else if (!buffering_) {
        showFirstFrame_ = 0;
    }
    if (!result) {
        if (buffering_ && !ended_ && !(kind == kData && queues_[kVideo].empty())) return nullptr;
        auto& q = queues_[kind];
        if (q.empty()) return nullptr;
        if (kind != kAudio && startWallTime_ < 0 && !(firstAudioTimestamp_ >= 0 && sound_)) {
            // Queued sound sets the clock once it plays: a cue queued beside it must wait for it, not
            // start the wall clock at its own timestamp and run at once.
            if (!queues_[kAudio].empty() || (sound_ && firstAudioTimestamp_ < 0)) return nullptr;
            startWallTime_ = now;
            startTimestamp_ = OldestHeadLocked();
        }
        if (kind == kData) {
            if (Diff(ClockLocked(now), q.front()->Timestamp()) >= 0) result = Pop(kData);
        } else if (kind == kAudio) {
            if (!audioStarved_ ||
                Diff(ClockLocked(now) + static_cast<uint32_t>(QueuedAudioMsLocked()), q.front()->Timestamp()) >= 0)
                result = Pop(kAudio);
        } else {
            const uint32_t clock = ClockLocked(now);
            while (!q.empty() && Diff(clock, q.front()->Timestamp()) >= 0) {
                delete result;
                result = Pop(kVideo);
                if (result->Length() == 0 || (result->Data()[0] >> 4) != 3) break;
            }
        }
        UpdateSaturation();
    }
    if (result) {
        if (queues_[0].empty() && queues_[1].empty() && queues_[2].empty()) {
            if (emptySince_ < 0) emptySince_ = now;
            if (!sound_) startWallTime_ = -1;
        }
        lastShown_ = result->Timestamp();
    }
    return result;
}

// ---- sound ----

int PlaybackBuffer::FeedSoundCallback(SoundInstance* instance) {
    auto* self = static_cast<PlaybackBuffer*>(const_cast<void*>(instance->owner));
    return self && self->FeedSound(instance) ? 1 : 0;
}

void PlaybackBuffer::TakeFormat(uint8_t formatByte, uint32_t payloadLength) {
    if (formatByte != format_.format) {
        format_.Set(formatByte, static_cast<int32_t>(payloadLength), true);
        mp3Frames_.Reset();
        if (sound_) {
            delete sound_->source;
            sound_->source = CreateSoundSource(SoundCodecOf(formatByte));
        }
        if (owner_) owner_->SetAudioCodec(formatByte >> 4);
    }
}

bool PlaybackBuffer::FeedSound(SoundInstance* instance) {
    Hold hold(lock_);
    if (instance != sound_) return false;
    // A paused stream's sound is held by the mixer, which asks nothing of it meanwhile.
    const int shift = SoundRateShift(format_.format);
    MessageBuffer* m = DequeueLocked(kAudio, Now());
    if (current_) consumed_.push_back(current_);
    current_ = m;
    if (m && m->Length() == 0) {
        // An empty message: the source is silent; the silence counts as played time.
        audioStarved_ = 1;
        instance->available = 0;
        samplesFed_ += format_.sampleCount;
        return true;
    }
    if (!m) {
        if (format_.sampleCount == 0) format_.sampleCount = static_cast<uint32_t>(2205 >> shift);
        instance->available = 0;
        if (audioStarved_) {
            samplesFed_ += format_.sampleCount;
            return true;
        }
        if (!buffering_) {
            buffering_ = 1;
            emptySince_ = Now();
        }
        return false;
    }
    const uint32_t timestamp = m->Timestamp();
    int32_t played = instance->played.load(std::memory_order_relaxed);
    if (firstAudioTimestamp_ < 0) firstAudioTimestamp_ = timestamp;
    if (audioStarved_) {
        // Timing starts over from this message; the fed and played counts meet.
        firstAudioTimestamp_ = timestamp;
        clockAdjustment_ = 0;
        if (static_cast<int64_t>(samplesFed_) > played) {
            instance->played.store(static_cast<int32_t>(samplesFed_), std::memory_order_relaxed);
        } else {
            samplesFed_ = static_cast<uint32_t>(played);
        }
        audioStarved_ = 0;
    }
    const uint8_t formatByte = m->Data()[0];
    const uint32_t payload = m->Length() - 1;
    TakeFormat(formatByte, payload);
    format_.Set(formatByte, static_cast<int32_t>(payload), false);
    if (SoundCodecOf(formatByte) == kCodecMp3) {
        // Frames of another rate than the format's are converted to it by the source: counted as it makes
        // them.
        int32_t rate = 0;
        const uint32_t decoded = Mp3BlockSamples(m->Data() + 1, payload, &rate);
        format_.sampleCount = mp3Frames_.Next(decoded, rate, formatByte);
    }
    format_.data = m->Data() + 1;
    format_.dataLength = payload;
    if (instance->source) instance->source->Start(&format_, SoundCodecOf(formatByte) != kCodecMp3);
    instance->available = static_cast<int32_t>(format_.sampleCount);
    // The clock reads this message's timestamp where its samples start.
    const int newShift = SoundRateShift(format_.format);
    clockAdjustment_ = static_cast<double>(firstAudioTimestamp_) +
                       static_cast<double>(static_cast<int64_t>(samplesFed_) << newShift) * 10.0 / 441.0 -
                       static_cast<double>(timestamp);
    samplesFed_ += format_.sampleCount;
    if (format_.sampleCount == 0) {
        // A block that holds no whole frame plays as one block of silence.
        format_.sampleCount = static_cast<uint32_t>(2205 >> newShift);
    }
    return true;
}

void PlaybackBuffer::StopSound() {
    std::recursive_mutex* soundLock = SoundLockOf(player_);
    MixerExclusion exclusion(soundLock);
    SoundInstance* s = nullptr;
    {
        Hold hold(lock_);
        s = sound_;
        sound_ = nullptr;
    }
    if (!s) return;
    if (s->IsListed()) s->Stop();
    s->owner = nullptr;
    s->sound = nullptr;
    s->Release();
}

void PlaybackBuffer::SetSoundTarget(Timeline* clip) {
    // The mixer reads the target while it mixes.
    MixerExclusion exclusion(SoundLockOf(player_));
    Hold hold(lock_);
    soundTarget_ = clip;
    if (sound_) sound_->transformTarget = clip;
}

void PlaybackBuffer::ServiceSound() {
    std::recursive_mutex* soundLock = SoundLockOf(player_);
    MixerExclusion exclusion(soundLock);
    SoundMixer* mixer = player_ && player_->Host() ? player_->Host()->soundMixer : nullptr;
    Hold hold(lock_);
    for (MessageBuffer* m : consumed_) delete m;
    consumed_.clear();
    if (sound_ && !sound_->IsListed()) {
        // The mixer let the sound go: it is made again when audio comes.
        sound_->owner = nullptr;
        sound_->sound = nullptr;
        sound_->Release();
        sound_ = nullptr;
    }
    if (!soundPending_ || (buffering_ && !ended_) || sound_) {
        if (sound_) soundPending_ = 0;
        return;
    }
    soundPending_ = 0;
    auto* s = new SoundInstance(player_);
    s->AddRef();
    s->owner = this;
    s->sound = &format_;
    s->streamCallback = &PlaybackBuffer::FeedSoundCallback;
    // Paused, it waits in the mixer for the resume (SetPaused releases it); either way it can be taken
    // back out of the device's buffers.
    s->holdable = 1;
    s->held = owner_ && owner_->PausedProgressive() ? 1 : 0;
    if (format_.sampleCount == 0) format_.sampleCount = static_cast<uint32_t>(2205 >> SoundRateShift(format_.format));
    // The sound starts in the first queued message's format.
    if (!queues_[kAudio].empty() && queues_[kAudio].front()->Length() > 0) {
        const MessageBuffer* first = queues_[kAudio].front();
        TakeFormat(first->Data()[0], first->Length() - 1);
    }
    s->transformTarget = soundTarget_;
    sound_ = s;
    const int32_t version = player_ ? player_->CurrentVersion() : 8;
    if (!mixer || !mixer->AddSound(s, version)) {
        sound_ = nullptr;
        s->owner = nullptr;
        s->sound = nullptr;
        s->Release();
        for (MessageBuffer* m : queues_[kAudio]) {
            heldBytes_ -= m->Capacity() + MessageBuffer::kHeaderSize;
            delete m;
        }
        queues_[kAudio].clear();
        UpdateSaturation();
    }
}

bool PlaybackBuffer::HasQueued() {
    Hold hold(lock_);
    return !queues_[0].empty() || !queues_[1].empty() || !queues_[2].empty();
}

bool PlaybackBuffer::HasSound() {
    Hold hold(lock_);
    return sound_ != nullptr;
}

// ---- state ----

void PlaybackBuffer::Reset(bool ignoreInput) {
    StopSound();
    Hold hold(lock_);
    FreeQueuesLocked();
    soundPending_ = 0;
    firstAudioTimestamp_ = -1;
    format_.Set(0x0E, 0, true);
    mp3Frames_.Reset();
    clockAdjustment_ = 0;
    samplesFed_ = 0;
    lastPlayed_ = -1;
    advancedAt_ = -1;
    frozenClock_ = -1;
    clockFloor_ = -1;
    settleUntil_ = -1;
    audioStarved_ = 0;
    emptySince_ = -1;
    fullSince_ = -1;
    ended_ = 0;
    flushPending_ = 0;
    buffering_ = 1;
    showFirstFrame_ = 1;
    waitKeyFrame_ = 1;
    ignoreInput_ = ignoreInput ? 1 : 0;
    startWallTime_ = -1;
    startTimestamp_ = 0;
    lastShown_ = -1;
    dataWhilePaused_ = 1;
    if (owner_) owner_->SetTimeResync();
}

void PlaybackBuffer::MarkEnded() {
    Hold hold(lock_);
    if (!ended_) flushPending_ = 1;
    ended_ = 1;
    ignoreInput_ = 0;
}

void PlaybackBuffer::ReportBufferStatus() {
    const char* codes[3] = {};
    int count = 0;
    {
        Hold hold(lock_);
        const uint32_t now = Now();
        if (lastReport_ >= 0 && Diff(now, static_cast<uint32_t>(lastReport_)) < kReportIntervalMs) return;
        if (emptySince_ < 0 && fullSince_ < 0 && !flushPending_) return;
        const bool emptyFirst = emptySince_ >= 0 && fullSince_ >= 0 &&
                                Diff(static_cast<uint32_t>(emptySince_), static_cast<uint32_t>(fullSince_)) < 0;
        if (emptyFirst) {
            codes[count++] = "NetStream.Buffer.Empty";
            codes[count++] = "NetStream.Buffer.Full";
        } else {
            if (fullSince_ >= 0) codes[count++] = "NetStream.Buffer.Full";
            if (emptySince_ >= 0) codes[count++] = "NetStream.Buffer.Empty";
        }
        emptySince_ = -1;
        fullSince_ = -1;
        if (flushPending_) {
            flushPending_ = 0;
            codes[count++] = "NetStream.Buffer.Flush";
        }
        lastReport_ = now;
    }
    for (int i = 0; i < count; ++i)
        if (owner_) owner_->SendBufferStatus(codes[i]);
}

void PlaybackBuffer::SetBufferTime(uint32_t ms) {
    Hold hold(lock_);
    bufferTime_ = ms;
    UpdateSaturation();
}

uint32_t PlaybackBuffer::BufferTime() {
    Hold hold(lock_);
    return bufferTime_;
}

void PlaybackBuffer::SetRecorded(bool recorded) {
    Hold hold(lock_);
    recorded_ = recorded ? 1 : 0;
}

bool PlaybackBuffer::Recorded() {
    Hold hold(lock_);
    return recorded_ != 0;
}

bool PlaybackBuffer::Buffering() {
    Hold hold(lock_);
    return buffering_ != 0;
}

bool PlaybackBuffer::Ended() {
    Hold hold(lock_);
    return ended_ != 0;
}

void PlaybackBuffer::SetWaitKeyFrame(bool wait) {
    Hold hold(lock_);
    waitKeyFrame_ = wait ? 1 : 0;
}

int64_t PlaybackBuffer::LastShownTimestamp() {
    Hold hold(lock_);
    return lastShown_;
}

bool PlaybackBuffer::DataWhilePaused() {
    Hold hold(lock_);
    return dataWhilePaused_ != 0;
}

void PlaybackBuffer::SetDataWhilePaused(bool value) {
    Hold hold(lock_);
    dataWhilePaused_ = value ? 1 : 0;
}

}  // namespace tvx
