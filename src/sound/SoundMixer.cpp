#include "sound/SoundMixer.h"

#include <cstring>
#include <mutex>

#include "core/CString.h"
#include "core/MemoryHeap.h"
#include "host/PlatformContext.h"
#include "player/CharacterRecord.h"
#include "player/CorePlayer.h"
#include "player/DisplayObject.h"
#include "player/DisplayRoot.h"
#include "player/MovieStream.h"
#include "player/Timeline.h"
#include "sound/SoundControl.h"
#include "sound/SoundDescription.h"
#include "sound/SoundInstance.h"
#include "sound/SoundSource.h"

namespace tvx {

namespace {

using SoundLock = std::lock_guard<std::recursive_mutex>;

void FillSilence(uint8_t* out, int64_t frames, uint32_t format) {
    if (frames > 0) {
        std::memset(out, SoundIs16Bit(format) ? 0 : 0x80, static_cast<size_t>(frames * SoundBytesPerFrame(format)));
    }
}

bool SameNameIgnoringCase(const char* a, const char* b) {
    for (;; ++a, ++b) {
        if (kLowerCaseTable.Fold(static_cast<uint8_t>(*a)) != kLowerCaseTable.Fold(static_cast<uint8_t>(*b))) {
            return false;
        }
        if (!*a) return true;
    }
}

// The clip kinds whose timelines carry a sound transform: sprites, load targets and level instances.
bool IsClipKind(uint8_t kind) { return kind == kCharSprite || kind == kCharClipLoadTarget || kind == kCharLevelInstance; }

}  // namespace

SoundMixer::SoundMixer(PlatformContext* host, MixerWaveOut* waveOut) : host_(host), waveOut_(waveOut) {
    uint32_t format = 0;
    int32_t bufferBytes = 8192;
    waveOut_->QueryDevice(&format, &bufferCount_, &bufferBytes);
    if (bufferCount_ < 2) bufferCount_ = 2;
    if (bufferCount_ > kMaxBuffers) bufferCount_ = kMaxBuffers;
    deviceFormat_ = format & 0x0F;
    bufferBytes_ = bufferBytes;
    blockLength_ = (bufferBytes / SoundBytesPerFrame(deviceFormat_)) << SoundRateShift(deviceFormat_);
    for (int i = 0; i < kMaxBuffers; ++i) headers_[i].index = i;
    firstTick_ = true;
    deviceStarting_ = true;
}

SoundMixer::~SoundMixer() { Shutdown(); }

// ---- admission and removal ----

bool SoundMixer::PrepareSound(SoundInstance* s) {
    const SoundDescription* sound = s->sound;
    if (!sound || !IsSupportedSoundFormat(sound->format)) return false;
    // A stream block of no frames would make no progress and divide by zero in the stream position.
    if (s->IsStream() && sound->sampleCount == 0) return false;
    if (!s->source) s->source = CreateSoundSource(SoundCodecOf(sound->format));
    if (!s->source) return false;
    for (int32_t& tally : s->bufferFrames) tally = 0;
    if (s->IsStream()) {
        s->lastDoneTime.store(PlayerMilliseconds(), std::memory_order_relaxed);
        s->source->Start(sound, true);
        return true;
    }
    if (s->syncFlags & 2) {
        // A stop sound never plays itself.
        FlagInstancesOf(sound);
        RemoveStopped();
        return false;
    }
    if ((s->syncFlags & 1) && IsSoundPlaying(sound)) return false;
    int shift = SoundRateShift(sound->format);
    s->position = s->inPoint >> shift;
    int32_t out = s->outPoint >> shift;
    s->end = static_cast<uint32_t>(out) < sound->sampleCount ? out : static_cast<int32_t>(sound->sampleCount);
    s->envelopePosition = 0;
    if (s->position >= s->end || s->position < 0) return false;
    s->source->Start(sound, true);
    s->source->Decode(nullptr, s->position);
    return true;
}

int SoundMixer::AddSound(SoundInstance* s, int32_t movieVersion) {
    if (!s || s->IsListed()) return 0;
    // The whole admission holds the lock: the mixer thread may admit sounds from a stream callback
    // while the user-interface thread does.
    SoundLock hold(host_->soundLock);
    int32_t all = 0, old = 0;
    for (SoundInstance* i = instances_; i; i = i->next) {
        if (i->IsStopped()) continue;
        ++all;
        if (i->movieVersion <= 7) ++old;
    }
    if ((old >= 8 && movieVersion <= 7) || all >= kMaxMixed) {
        if (!s->IsStream() && (s->syncFlags & 2) && s->sound) {
            FlagInstancesOf(s->sound);
            RemoveStopped();
        }
        return 0;
    }
    if (!PrepareSound(s)) return 0;
    s->movieVersion = movieVersion;
    s->previousFrameValid = 0;
    RemoveStopped();
    s->AddRef();
    s->next = nullptr;
    SoundInstance** tail = &instances_;
    while (*tail) tail = &(*tail)->next;
    *tail = s;
    s->mixer.store(this, std::memory_order_release);
    if (!IsDeviceOpen() && !OpenDevice()) {
        FlagAll();
        RemoveStopped();
        return 0;
    }
    return 1;
}

void SoundMixer::FlagInstancesOf(const SoundDescription* sound) {
    for (SoundInstance* i = instances_; i; i = i->next) {
        if (i->sound == sound) i->stop.store(1, std::memory_order_release);
    }
}

void SoundMixer::FlagAll() {
    for (SoundInstance* i = instances_; i; i = i->next) i->stop.store(1, std::memory_order_release);
}

void SoundMixer::StopAll() {
    {
        SoundLock hold(host_->soundLock);
        FlagAll();
    }
    RemoveStopped();
}

void SoundMixer::StopSound(const SoundDescription* sound) {
    {
        SoundLock hold(host_->soundLock);
        FlagInstancesOf(sound);
    }
    RemoveStopped();
}

void SoundMixer::StopSoundsOf(const void* owner, const char* name) {
    {
        SoundLock hold(host_->soundLock);
        for (SoundInstance* i = instances_; i; i = i->next) {
            if (i->owner != owner) continue;
            if (name) {
                const char* linkage = i->soundRecord ? i->soundRecord->exportName : nullptr;
                if (!linkage || !SameNameIgnoringCase(linkage, name)) continue;
            }
            i->stop.store(1, std::memory_order_release);
        }
    }
    RemoveStopped();
}

void SoundMixer::StopPlayer(CorePlayer* player) {
    {
        SoundLock hold(host_->soundLock);
        for (SoundInstance* i = instances_; i; i = i->next) {
            if (i->player != player) continue;
            i->notify = 0;
            i->stop.store(1, std::memory_order_release);
        }
        // A mix cannot be running here (the lock is held by this thread, outside the tick), so the
        // removal below is not deferred and nothing of the player stays listed.
    }
    RemoveStopped();
}

void SoundMixer::StopCharacterSounds(const MovieStream* movie, int32_t id) {
    {
        SoundLock hold(host_->soundLock);
        for (SoundInstance* i = instances_; i; i = i->next) {
            const CharacterRecord* r = i->soundRecord;
            if (!r || r->ownerMovie != movie || (id >= 0 && r->id != id)) continue;
            i->notify = 0;
            i->stop.store(1, std::memory_order_release);
        }
    }
    RemoveStopped();
}

bool SoundMixer::IsSoundPlaying(const SoundDescription* sound) {
    SoundLock hold(host_->soundLock);
    for (SoundInstance* i = instances_; i; i = i->next) {
        if (i->sound == sound && !i->IsStopped()) return true;
    }
    return false;
}

int32_t SoundMixer::Count() {
    SoundLock hold(host_->soundLock);
    int32_t n = 0;
    for (SoundInstance* i = instances_; i; i = i->next) n += i->IsStopped() ? 0 : 1;
    return n;
}

void SoundMixer::Forget(SoundInstance* s) {
    SoundLock hold(host_->soundLock);
    for (SoundInstance** link = &instances_; *link; link = &(*link)->next) {
        if (*link == s) {
            *link = s->next;
            break;
        }
    }
    s->next = nullptr;
    s->mixer.store(nullptr, std::memory_order_release);
}

void SoundMixer::RemoveStopped() {
    SoundLock hold(host_->soundLock);
    // The tick is walking the list (this is the mixer thread, re-entering from a stream callback):
    // flagged instances are not mixed, and the next pass outside the tick removes them.
    if (mixing_) return;
    for (SoundInstance** link = &instances_; *link;) {
        SoundInstance* s = *link;
        if (!s->IsStopped()) {
            link = &s->next;
            continue;
        }
        if (s->notify && s->soundObject && s->player) s->player->QueueSoundComplete(s->soundObject);
        *link = s->next;
        s->stop.store(0, std::memory_order_release);
        s->next = nullptr;
        s->mixer.store(nullptr, std::memory_order_release);
        s->Release();
    }
}

void SoundMixer::RetargetTimeline(Timeline* timeline) {
    SoundLock hold(host_->soundLock);
    for (SoundInstance* i = instances_; i; i = i->next) {
        if (i->transformTarget != timeline) continue;
        Timeline* root = i->player ? i->player->rootLevel : nullptr;
        i->transformTarget = root == timeline ? nullptr : root;
    }
}

// ---- device ----

bool SoundMixer::SetupBuffers() {
    int32_t frames = blockLength_ >> SoundRateShift(deviceFormat_);
    if (frames == deviceFrames_ && waveBuffers_[0]) return true;
    FreeBuffers();
    deviceFrames_ = frames;
    bufferBytes_ = frames * SoundBytesPerFrame(deviceFormat_);
    scratchBytes_ = blockLength_ * 4;
    for (int32_t i = 0; i < bufferCount_; ++i) {
        waveBuffers_[i] = static_cast<uint8_t*>(AllocateMemory(static_cast<size_t>(bufferBytes_)));
        if (!waveBuffers_[i]) break;
        headers_[i] = WaveBufferHeader{false, waveBuffers_[i], bufferBytes_, i};
        waveOut_->ClearHeader(&headers_[i]);
    }
    return waveBuffers_[0] && waveBuffers_[1];
}

void SoundMixer::FreeBuffers() {
    for (int i = 0; i < kMaxBuffers; ++i) {
        FreeMemory(waveBuffers_[i]);
        waveBuffers_[i] = nullptr;
        headers_[i] = WaveBufferHeader{false, nullptr, 0, i};
    }
    for (uint8_t*& scratch : scratchBuffers_) {
        FreeMemory(scratch);
        scratch = nullptr;
    }
    deviceFrames_ = 0;
}

bool SoundMixer::AddBuffer() {
    if (bufferCount_ >= kMaxBuffers) return false;
    int32_t i = bufferCount_;
    if (!waveBuffers_[i]) {
        waveBuffers_[i] = static_cast<uint8_t*>(AllocateMemory(static_cast<size_t>(bufferBytes_)));
        if (!waveBuffers_[i]) return false;
        headers_[i] = WaveBufferHeader{false, waveBuffers_[i], bufferBytes_, i};
        waveOut_->ClearHeader(&headers_[i]);
    }
    ++bufferCount_;
    return true;
}

bool SoundMixer::OpenDevice() {
    if (IsDeviceOpen()) return true;
    opening_ = true;
    idleMixes_ = 0;
    if (!SetupBuffers()) {
        CloseDevice();
        opening_ = false;
        return false;
    }
    if (waveOut_->Open(this, deviceFormat_, blockLength_)) {
        deviceOpen_.store(true, std::memory_order_release);
        SoundLock hold(host_->soundLock);
        deviceStarting_ = false;
    }
    opening_ = false;
    firstTick_ = true;
    return IsDeviceOpen();
}

void SoundMixer::CloseDevice() {
    bool wasOpen = deviceOpen_.exchange(false, std::memory_order_acq_rel);
    if (wasOpen) waveOut_->Close();
    for (int i = 0; i < kMaxBuffers; ++i) headers_[i].inUse = false;
}

void SoundMixer::Shutdown() {
    StopAll();
    {
        SoundLock hold(host_->soundLock);
        CloseDevice();
        FreeBuffers();
    }
    waveOut_->EndPeriod();
}

// ---- the tick ----

void SoundMixer::FillBuffers() {
    if (!IsDeviceOpen() || host_->mixingInProgress.load(std::memory_order_acquire)) return;
    SoundLock hold(host_->soundLock);
    if (host_->mixingInProgress.exchange(true, std::memory_order_acq_rel)) return;
    int32_t filled = 0;
    for (int pass = 0; pass < 2 && IsDeviceOpen(); ++pass) {
        for (int32_t i = 0; i < bufferCount_; ++i) {
            WaveBufferHeader& h = headers_[i];
            if (h.inUse || !waveBuffers_[i]) continue;
            waveOut_->Unprepare(&h);
            MixBuffer(i);
            h.inUse = true;
            waveOut_->Write(&h);
            ++filled;
        }
    }
    if (firstTick_) {
        firstTick_ = false;
    } else if (filled >= bufferCount_ - 1) {
        // The device had run dry, or nearly: one buffer more from now on.
        AddBuffer();
    }
    // Closed while the lock is held, so that no admission on the other thread sees half a close.
    if (idleMixes_ > bufferCount_) CloseDevice();
    host_->mixingInProgress.store(false, std::memory_order_release);
}

void SoundMixer::OnBufferDone(int32_t index) {
    if (index < 0 || index >= kMaxBuffers) return;
    headers_[index].inUse = false;
    int32_t now = PlayerMilliseconds();
    for (SoundInstance* i = instances_; i; i = i->next) {
        i->played.fetch_add(i->bufferFrames[index], std::memory_order_relaxed);
        i->bufferFrames[index] = 0;
        i->lastDoneTime.store(now, std::memory_order_relaxed);
    }
}

uint8_t* SoundMixer::GetScratchBuffer() {
    if (scratchUsed_ >= kMaxMixed) return nullptr;
    uint8_t*& scratch = scratchBuffers_[scratchUsed_];
    if (!scratch) {
        scratch = static_cast<uint8_t*>(AllocateMemory(static_cast<size_t>(scratchBytes_)));
        if (!scratch) return nullptr;
        std::memset(scratch, 0, static_cast<size_t>(scratchBytes_));
    }
    ++scratchUsed_;
    return scratch;
}

void SoundMixer::MixStream(SoundInstance* s, int32_t index, uint8_t* out) {
    const SoundDescription* sound = s->sound;
    uint32_t format = sound->format;
    int32_t bpf = SoundBytesPerFrame(format);
    int32_t remaining = blockLength_ >> SoundRateShift(format);
    int32_t perFrame = static_cast<int32_t>(sound->sampleCount);
    uint8_t* start = out;
    s->bufferFrames[index] = 0;
    // Each round either consumes frames or asks the callback; a callback that keeps making nothing
    // available (seeks without data) must not hold the lock forever.
    int idleRounds = 0;
    while (remaining > 0) {
        int32_t n = remaining < s->available ? remaining : s->available;
        if (n > 0) {
            idleRounds = 0;
            if (s->silence) {
                FillSilence(out, n, format);
            } else {
                int32_t made = s->source->Decode(out, n);
                if (made == 0 && s->starved.load(std::memory_order_relaxed)) break;
                // A source short of data leaves silence behind, never the scratch buffer's old samples.
                if (made >= 0 && made < n) FillSilence(out + static_cast<int64_t>(made) * bpf, n - made, format);
            }
            if (!s->starved.load(std::memory_order_relaxed)) s->bufferFrames[index] += n;
            out += static_cast<int64_t>(n) * bpf;
            remaining -= n;
            s->available -= n;
        }
        if (s->available <= 0) {
            s->available = 0;
            if (++idleRounds > 8) break;
            int delivered = s->streamCallback(s);
            s->starved.store(delivered == 0 ? 1 : 0, std::memory_order_relaxed);
            if (s->available > 0) {
                s->silence = 0;
                if (s->positionLink) s->positionLink->position.fetch_add(perFrame << SoundRateShift(format), std::memory_order_relaxed);
            } else {
                s->silence = 1;
                if (s->seekPending) {
                    s->seekPending = 0;
                    if (s->blockSeek < 0) s->available = -s->blockSeek;
                } else {
                    s->available = perFrame;
                }
            }
        }
    }
    // Whatever was not filled (a starved decode, a callback that made nothing) is silence, never
    // what the scratch buffer held before.
    FillSilence(out, remaining, format);
    if (s->firstMix) {
        SoundEnvelope fadeIn;
        fadeIn.count = 2;
        fadeIn.points[0] = {0, 0, 0};
        fadeIn.points[1] = {static_cast<uint32_t>(blockLength_ < 11025 ? blockLength_ : 11025), 32768, 32768};
        ApplyEnvelope(format, start, blockLength_, 0, fadeIn);
        s->firstMix = 0;
    }
    // The End tag may be read together with the last block: the stream ends once that block is played.
    SoundControl* control = s->streamTimeline ? s->streamTimeline->soundControl : nullptr;
    if (control && control->streamEnded && (s->available <= 0 || s->silence)) {
        s->notify = 1;
        s->stop.store(1, std::memory_order_release);
    }
}

void SoundMixer::MixEvent(SoundInstance* s, uint8_t* out) {
    const SoundDescription* sound = s->sound;
    uint32_t format = sound->format;
    int shift = SoundRateShift(format);
    int32_t bpf = SoundBytesPerFrame(format);
    int32_t remaining = blockLength_ >> shift;
    while (remaining > 0) {
        int32_t n = s->end - s->position;
        if (n > remaining) n = remaining;
        if (n <= 0) {
            if (--s->loops > 0) {
                s->position = s->inPoint >> shift;
                s->source->Start(sound, true);
                s->source->Decode(nullptr, s->position);
                continue;
            }
            if (s->soundRecord && s->soundRecord->ownerMovie) s->notify = 1;
            FillSilence(out, remaining, format);
            s->stop.store(1, std::memory_order_release);
            return;
        }
        s->source->Decode(out, n);
        s->position += n;
        if (s->positionLink) s->positionLink->position.store(s->position << shift, std::memory_order_relaxed);
        out += static_cast<int64_t>(n) * bpf;
        remaining -= n;
    }
}

SoundTransform TimelineSoundTransform(const Timeline* target, const CorePlayer* player) {
    SoundTransform t;
    if (target && !target->owner) {
        if (target->soundControl) ConcatSoundTransform(&t, t, target->soundControl->transform);
    } else if (target) {
        const DisplayObject* top = target->displayRoot ? target->displayRoot->rootInstance : nullptr;
        for (const DisplayObject* o = target->owner; o && o != top; o = o->parent) {
            if (!o->character || !IsClipKind(o->character->kind) || !o->timeline) continue;
            if (o->timeline->soundControl) ConcatSoundTransform(&t, t, o->timeline->soundControl->transform);
        }
    }
    if (player) ConcatSoundTransform(&t, t, player->globalSoundTransform);
    return t;
}

SoundTransform SoundMixer::TransformOf(const SoundInstance* s) const {
    return TimelineSoundTransform(s->transformTarget, s->player);
}

void SoundMixer::MixBuffer(int32_t index) {
    mixing_ = true;
    scratchUsed_ = 0;
    uint8_t* mixed[kMaxMixed];
    int32_t count = 0;
    int deviceShift = SoundRateShift(deviceFormat_);
    for (SoundInstance* s = instances_; s; s = s->next) {
        if (s->IsStopped()) continue;
        uint8_t* scratch = GetScratchBuffer();
        if (!scratch) continue;  // no memory, or 32 mixed already: this instance sits the buffer out
        uint32_t format = s->sound->format;
        int32_t bpf = SoundBytesPerFrame(format);
        int32_t frames = blockLength_ >> SoundRateShift(format);
        if (s->IsStream()) {
            MixStream(s, index, scratch);
        } else {
            MixEvent(s, scratch);
        }
        uint8_t last[4] = {};
        std::memcpy(last, scratch + static_cast<int64_t>(frames - 1) * bpf, static_cast<size_t>(bpf));
        if (!s->previousFrameValid) {
            std::memcpy(s->previousFrame, scratch, static_cast<size_t>(bpf));
            s->previousFrameValid = 1;
        }
        ConvertSampleFormat(scratch, blockLength_, format & 0x0F, deviceFormat_, s->previousFrame);
        std::memcpy(s->previousFrame, last, sizeof last);
        if (s->envelope.count > 0) {
            ApplyEnvelope(deviceFormat_, scratch, blockLength_, s->envelopePosition, s->envelope);
            s->envelopePosition += blockLength_;
        }
        if (s->transformTarget) {
            ApplySoundTransform(reinterpret_cast<int16_t*>(scratch), blockLength_ >> deviceShift, deviceFormat_,
                                TransformOf(s));
        }
        mixed[count++] = scratch;
    }
    idleMixes_ = count == 0 ? idleMixes_ + 1 : 0;
    Sum(waveBuffers_[index], mixed, count);
    scratchUsed_ = 0;
    mixing_ = false;
}

void SoundMixer::Sum(uint8_t* out, uint8_t* const* scratch, int32_t count) {
    int32_t samples = deviceFrames_ * (SoundIsStereo(deviceFormat_) ? 2 : 1);
    bool wide = SoundIs16Bit(deviceFormat_);
    if (count == 0) {
        std::memset(out, wide ? 0 : 0x80, static_cast<size_t>(bufferBytes_));
        return;
    }
    if (count == 1) {
        std::memcpy(out, scratch[0], static_cast<size_t>(bufferBytes_));
        return;
    }
    // Summed through the accumulator in chunks, so that each sample is clipped once.
    for (int32_t at = 0; at < samples; at += kAccumulatorSize) {
        int32_t n = samples - at < kAccumulatorSize ? samples - at : kAccumulatorSize;
        std::memset(accumulator_, 0, sizeof(int32_t) * static_cast<size_t>(n));
        for (int32_t k = 0; k < count; ++k) {
            if (wide) {
                const int16_t* in = reinterpret_cast<const int16_t*>(scratch[k]) + at;
                for (int32_t i = 0; i < n; ++i) accumulator_[i] += in[i];
            } else {
                const uint8_t* in = scratch[k] + at;
                for (int32_t i = 0; i < n; ++i) accumulator_[i] += in[i] - 0x80;
            }
        }
        if (wide) {
            int16_t* o = reinterpret_cast<int16_t*>(out) + at;
            for (int32_t i = 0; i < n; ++i) {
                int32_t v = accumulator_[i];
                o[i] = static_cast<int16_t>(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
            }
        } else {
            uint8_t* o = out + at;
            for (int32_t i = 0; i < n; ++i) {
                int32_t v = accumulator_[i] + 0x80;
                o[i] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
            }
        }
    }
}

}  // namespace tvx
