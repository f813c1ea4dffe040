/*
 * Mixes the sounds being played into a set of buffers that are refilled as the device hands them
 * back. AddSound checks an instance and appends it to a linked list; FillBuffers then has
 * MixBuffer render each listed sound in its own format, convert it to the device's and add it to
 * the block. For each queued buffer the mixer also keeps every sound's share and the unclipped
 * totals, so that a sound can later be faded, taken out or put back in audio the device has not
 * reached. Stopping has two steps: an instance is flagged, and RemoveStopped unlinks and releases
 * it outside a mix. The list and the buffers are guarded by the host's recursive sound lock, which
 * a stream callback may take again from within a mix.
 */
#include "sound/SoundMixer.h"

#include <cstring>
#include <mutex>
#include <vector>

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

// Silence is 0 for signed 16-bit samples but 0x80, the midpoint, for unsigned 8-bit ones. The test
// on frames keeps a negative count from turning into a huge size.
void FillSilence(uint8_t* out, int64_t frames, uint32_t format) {
    if (frames > 0) {
        std::memset(out, SoundIs16Bit(format) ? 0 : 0x80, static_cast<size_t>(frames * SoundBytesPerFrame(format)));
    }
}

// A device sample as a signed value, and back with clipping.
int32_t SampleAt(const uint8_t* p, int32_t i, bool wide) {
    // An 8-bit byte is moved around zero so that samples can be added: 0x80 gives 0, 0x00 gives
    // -128, 0xFF gives 127.
    return wide ? reinterpret_cast<const int16_t*>(p)[i] : static_cast<int32_t>(p[i]) - 0x80;
}

void PutSample(uint8_t* p, int32_t i, int32_t v, bool wide) {
    if (wide) {
        reinterpret_cast<int16_t*>(p)[i] = static_cast<int16_t>(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
    } else {
        // The bias goes back on before the clipping: a sum of 200 becomes 328 and is stored as
        // 255, a sum of -200 becomes -72 and is stored as 0.
        v += 0x80;
        p[i] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
}

// Both strings must be non-null. Testing only a for its end is enough, because that test is
// reached only when the folded bytes of a and b are equal.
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

// Counts the fade scopes open on this thread, so scopes can nest and a scope on one thread does
// not make another thread's stops fade.
thread_local int32_t tFadeScopes = 0;

// A sound flagged to stop; within a SoundFadeScope its end fades out.
void MarkStopped(SoundInstance* s) {
    // Only the first stop decides about the fade: a sound already flagged keeps its choice. The
    // choice is written before the release store of the stop flag, so whoever sees the flag sees
    // the choice too.
    if (tFadeScopes > 0 && !s->IsStopped()) s->fadeOnStop = 1;
    s->stop.store(1, std::memory_order_release);
}

// The level (32768 = full) c frames into a fade out of n frames.
int32_t FadeOutLevel(int32_t c, int32_t n) { return c >= n ? 0 : static_cast<int32_t>((int64_t{n - c} << 15) / n); }

}  // namespace

SoundFadeScope::SoundFadeScope() { ++tFadeScopes; }
SoundFadeScope::~SoundFadeScope() { --tFadeScopes; }
bool SoundFadeScope::Active() { return tFadeScopes > 0; }

// Takes format, buffer count and size from the device. The count is held between 2 and
// kMaxBuffers, the size of the arrays. No memory is allocated and no device opened until a sound
// is admitted.
SoundMixer::SoundMixer(PlatformContext* host, MixerWaveOut* waveOut) : host_(host), waveOut_(waveOut) {
    uint32_t format = 0;
    int32_t bufferBytes = 8192;
    waveOut_->QueryDevice(&format, &bufferCount_, &bufferBytes);
    if (bufferCount_ < 2) bufferCount_ = 2;
    if (bufferCount_ > kMaxBuffers) bufferCount_ = kMaxBuffers;
    deviceFormat_ = format & 0x0F;
    bufferBytes_ = bufferBytes;
    // The block length counts frames at the rate whose shift is 0, which lets one length serve
    // sounds of every rate. With 8192 bytes, 4 bytes a frame and a shift of 1 it is 2048 << 1 =
    // 4096; a sound of shift 2 then renders 1024 frames for a block.
    blockLength_ = (bufferBytes / SoundBytesPerFrame(deviceFormat_)) << SoundRateShift(deviceFormat_);
    for (int i = 0; i < kMaxBuffers; ++i) headers_[i].index = i;
    firstTick_ = true;
    deviceStarting_ = true;
}

SoundMixer::~SoundMixer() { Shutdown(); }

// ---- admission and removal ----

bool SoundMixer::PrepareSound(SoundInstance* s) {
    // Makes an instance ready before it is linked. False means that it must not be listed, which
    // is also the normal result for a stop request and for a sound that may not overlap itself.
    // AddSound calls this with the lock held.
    const SoundDescription* sound = s->sound;
    if (!sound || !IsSupportedSoundFormat(sound->format)) return false;
    // A stream block of no frames would make no progress and divide by zero in the stream position.
    if (s->IsStream() && sound->sampleCount == 0) return false;
    // An instance admitted a second time keeps its source; the Start calls below begin it afresh.
    if (!s->source) s->source = CreateSoundSource(SoundCodecOf(sound->format));
    if (!s->source) return false;
    for (int32_t& tally : s->bufferFrames) tally = 0;
    // Streams leave here: in and out points, loops and the end position are for event sounds only.
    // A stream gets its frames from its callback in MixStream.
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
    // With this flag a sound is refused while another instance of the same description still
    // plays. Instances already flagged to stop do not count.
    if ((s->syncFlags & 1) && IsSoundPlaying(sound)) return false;
    int shift = SoundRateShift(sound->format);
    // In and out points count frames at shift 0 and are brought to the sound's own rate: an in
    // point of 8000 at shift 1 becomes 4000.
    s->position = s->inPoint >> shift;
    int32_t out = s->outPoint >> shift;
    // The comparison is unsigned, so a negative out point counts as huge and falls back to the
    // sound's full length, just as one past the end does.
    s->end = static_cast<uint32_t>(out) < sound->sampleCount ? out : static_cast<int32_t>(sound->sampleCount);
    s->envelopePosition = 0;
    // An empty range is refused here. MixEvent relies on it: each loop must have at least one
    // frame, or its loop would repeat without filling anything.
    if (s->position >= s->end || s->position < 0) return false;
    s->source->Start(sound, true);
    // Decoding into no buffer moves the source forward to the in point, since Start begins at the
    // first frame.
    s->source->Decode(nullptr, s->position);
    return true;
}

// Returns 1 when the sound was listed, 0 when it was refused, was listed already or only asked for
// others to stop. A listed sound holds one reference until RemoveStopped lets it go.
int SoundMixer::AddSound(SoundInstance* s, int32_t movieVersion) {
    if (!s || s->IsListed()) return 0;
    // The whole admission holds the lock: the mixer thread may admit sounds from a stream callback
    // while the user-interface thread does.
    SoundLock hold(host_->soundLock);
    // Two limits apply: kMaxMixed sounds in all, and 8 from movies of version 7 or lower, which
    // binds only newcomers of such versions. Flagged instances are left out, as they are not mixed
    // any more.
    int32_t all = 0, old = 0;
    for (SoundInstance* i = instances_; i; i = i->next) {
        if (i->IsStopped()) continue;
        ++all;
        if (i->movieVersion <= 7) ++old;
    }
    if ((old >= 8 && movieVersion <= 7) || all >= kMaxMixed) {
        // A stop request must work even when the mixer is full. PrepareSound, which normally
        // carries it out, is not reached on this path.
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
    // New sounds go to the end. If a stream callback admits one during a mix, the walk in
    // MixBuffer still comes to it and it starts in the same buffer.
    SoundInstance** tail = &instances_;
    while (*tail) tail = &(*tail)->next;
    *tail = s;
    s->mixer.store(this, std::memory_order_release);
    // The device is opened by the first sound that needs it. If that fails nothing can play, so
    // every listed sound is dropped, this one with the reference just taken.
    if (!IsDeviceOpen() && !OpenDevice()) {
        FlagAll();
        RemoveStopped();
        return 0;
    }
    return 1;
}

// Takes no lock and unlinks nothing: the callers here hold the lock and call RemoveStopped
// afterwards.
void SoundMixer::FlagInstancesOf(const SoundDescription* sound) {
    for (SoundInstance* i = instances_; i; i = i->next) {
        if (i->sound == sound) MarkStopped(i);
    }
}

void SoundMixer::FlagAll() {
    for (SoundInstance* i = instances_; i; i = i->next) MarkStopped(i);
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

// A null name stops all sounds of the owner. With a name, only those whose record has an export
// name equal to it, apart from case; a sound without a record or export name is then left playing.
void SoundMixer::StopSoundsOf(const void* owner, const char* name) {
    {
        SoundLock hold(host_->soundLock);
        for (SoundInstance* i = instances_; i; i = i->next) {
            if (i->owner != owner) continue;
            if (name) {
                const char* linkage = i->soundRecord ? i->soundRecord->exportName : nullptr;
                if (!linkage || !SameNameIgnoringCase(linkage, name)) continue;
            }
            MarkStopped(i);
        }
    }
    RemoveStopped();
}

void SoundMixer::StopPlayer(CorePlayer* player) {
    {
        SoundLock hold(host_->soundLock);
        for (SoundInstance* i = instances_; i; i = i->next) {
            if (i->player != player) continue;
            // Cleared before the removal, so that RemoveStopped queues no completion on the
            // player.
            i->notify = 0;
            MarkStopped(i);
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
            // A negative id stands for every character of the movie; otherwise both movie and id
            // must match, since ids are compared only within one movie.
            if (!r || r->ownerMovie != movie || (id >= 0 && r->id != id)) continue;
            i->notify = 0;
            MarkStopped(i);
        }
    }
    RemoveStopped();
}

bool SoundMixer::IsSoundPlaying(const SoundDescription* sound) {
    // PrepareSound gets here with the lock already held by AddSound, which works because the mutex
    // is recursive.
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

// Unlinks an instance at once, whatever is being mixed: no completion is queued, no fade is made
// and Release is not called, unlike in RemoveStopped.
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
    // The walk goes by the address of the link rather than by node, so the head of the list is
    // removed like any other entry. After a removal the link stays where it is, since it already
    // points to the next instance.
    for (SoundInstance** link = &instances_; *link;) {
        SoundInstance* s = *link;
        if (!s->IsStopped()) {
            link = &s->next;
            continue;
        }
        if (s->notify && s->soundObject && s->player) s->player->QueueSoundComplete(s->soundObject);
        // The fade needs the instance's lane blocks, so it comes before Release, which may end the
        // instance.
        if (s->fadeOnStop) {
            s->fadeOnStop = 0;
            FadeOutEnd(s);
        }
        *link = s->next;
        // The flag is cleared so that the same instance can be admitted again by AddSound.
        s->stop.store(0, std::memory_order_release);
        s->next = nullptr;
        s->mixer.store(nullptr, std::memory_order_release);
        s->Release();
    }
}

// For a timeline that is no longer to be followed: its sounds take the volume of the player's root
// level instead. If the root itself is the one, the target becomes null, and RenderInstance then
// applies no transform at all, not even the player's global one.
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
    // Buffers from an earlier opening are used again while the block size is unchanged.
    // FreeBuffers sets deviceFrames_ to 0, which makes this test fail and forces a new allocation.
    if (frames == deviceFrames_ && waveBuffers_[0]) return true;
    FreeBuffers();
    deviceFrames_ = frames;
    // The size is cut to whole frames: 8194 bytes at 4 bytes a frame become 2048 frames and 8192
    // bytes.
    bufferBytes_ = frames * SoundBytesPerFrame(deviceFormat_);
    // Room for a full block at shift 0 in 16-bit stereo, 4 bytes a frame. A sound is decoded and
    // converted in the same scratch buffer, so it must hold the larger of the two forms.
    scratchBytes_ = blockLength_ * 4;
    for (int32_t i = 0; i < bufferCount_; ++i) {
        waveBuffers_[i] = static_cast<uint8_t*>(AllocateMemory(static_cast<size_t>(bufferBytes_)));
        if (!waveBuffers_[i]) break;
        headers_[i] = WaveBufferHeader{false, waveBuffers_[i], bufferBytes_, i};
        waveOut_->ClearHeader(&headers_[i]);
    }
    // Two buffers are enough to play. Any that could not be allocated stay null, and FillBuffers
    // passes over them.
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
    for (int32_t*& sums : sums_) {
        FreeMemory(sums);
        sums = nullptr;
    }
    FreeMemory(laneScratch_);
    laneScratch_ = nullptr;
    deviceFrames_ = 0;
}

// Raises the number of buffers in use by one, up to kMaxBuffers. The new buffer is not in use, so
// the next tick fills it. The higher count stays for later openings.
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
    // Without this the count left from the last idle spell would make FillBuffers close the device
    // again after its first empty mix.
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
    // The exchange lets only one caller see the device as open, so a second CloseDevice does not
    // close it again.
    bool wasOpen = deviceOpen_.exchange(false, std::memory_order_acq_rel);
    if (wasOpen) waveOut_->Close();
    // Buffers still queued at the close may never be reported as done. Marking them free lets the
    // next opening fill them all.
    for (int i = 0; i < kMaxBuffers; ++i) headers_[i].inUse = false;
}

void SoundMixer::Shutdown() {
    StopAll();
    {
        // The device is closed before the buffers are freed, as it may still be reading those in
        // its queue.
        SoundLock hold(host_->soundLock);
        CloseDevice();
        FreeBuffers();
    }
    waveOut_->EndPeriod();
}

// ---- the tick ----

void SoundMixer::FillBuffers() {
    // A cheap test without the lock; the exchange below decides. The recursive lock would let the
    // same thread in again from a stream callback, so the flag is what keeps a tick from starting
    // inside another.
    if (!IsDeviceOpen() || host_->mixingInProgress.load(std::memory_order_acquire)) return;
    SoundLock hold(host_->soundLock);
    if (host_->mixingInProgress.exchange(true, std::memory_order_acq_rel)) return;
    int32_t filled = 0;
    // The second pass picks up buffers that the device gave back while the first was mixing.
    for (int pass = 0; pass < 2 && IsDeviceOpen(); ++pass) {
        for (int32_t i = 0; i < bufferCount_; ++i) {
            WaveBufferHeader& h = headers_[i];
            if (h.inUse || !waveBuffers_[i]) continue;
            waveOut_->Unprepare(&h);
            MixBuffer(i);
            h.inUse = true;
            waveOut_->Write(&h);
            // Bytes queued after a master fade began; FadeOutPending needs them to work out how
            // far the device has come.
            if (fadeWatched_) fadeWritten_ += h.bytes;
            ++filled;
        }
    }
    // The first tick after opening finds every buffer free, which does not mean that the device
    // ran dry. Later, with 4 buffers, filling 3 or more in one tick does.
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

// Makes the buffer free for FillBuffers and credits each sound with the frames it had in it. The
// tally is zeroed as it is credited, so no frame counts twice.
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

// Lends one buffer per sound from a pool that MixBuffer starts over for each block. Buffers are
// allocated on first use, and later hold the samples of an earlier block, so whoever renders must
// fill the whole length.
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

// Renders one block of a stream, drawing on the frames the callback has made available and asking
// for more when they run out. It works in the sound's own format and rate; a block that cannot be
// filled ends in silence.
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
                // A starved source that makes nothing ends the round with available untouched, so
                // these frames are not lost but tried again in the next block.
                if (made == 0 && s->starved.load(std::memory_order_relaxed)) break;
                // A source short of data leaves silence behind, never the scratch buffer's old samples.
                if (made >= 0 && made < n) FillSilence(out + static_cast<int64_t>(made) * bpf, n - made, format);
            }
            // Frames mixed while starved are not credited, so the stream's played count stands
            // still instead of running ahead of the data.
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
                // The shift turns the sound's frames into frames at shift 0, the unit that
                // MixEvent stores in the position too.
                if (s->positionLink) s->positionLink->position.fetch_add(perFrame << SoundRateShift(format), std::memory_order_relaxed);
            } else {
                s->silence = 1;
                // With no data there are two cases. A pending seek with a negative value gives
                // that many frames of silence, so -300 makes 300; any other pending seek gives
                // none, and the callback is asked again. Without a seek, one movie frame's worth
                // of silence keeps the stream in time.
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
    // A stream's first block rises from nothing to full level over 11025 frames at shift 0, or
    // over the whole block if that is shorter.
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
        // Set directly rather than through MarkStopped, as a stream that has played out needs no
        // fade. The block just rendered is still mixed, because MixBuffer tests the flag before
        // rendering.
        s->notify = 1;
        s->stop.store(1, std::memory_order_release);
    }
}

// Renders one block of an event sound, going back to the in point as often as its loop count
// allows. One block may hold several rounds of a short sound.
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
            // The count is of plays, not of repeats: 3 plays the range three times, and 1 or 0
            // plays it once.
            if (--s->loops > 0) {
                s->position = s->inPoint >> shift;
                s->source->Start(sound, true);
                s->source->Decode(nullptr, s->position);
                continue;
            }
            if (s->soundRecord && s->soundRecord->ownerMovie) s->notify = 1;
            FillSilence(out, remaining, format);
            // What was rendered before the end is still heard from this buffer; later blocks leave
            // the sound out, and RemoveStopped unlinks it.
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

// Joins the sound transforms that apply to a timeline. One without an owner gives its own;
// otherwise those of the owner and of each clip above it are joined, up to but not including the
// root instance. The player's global transform comes last, and is the only one when there is no
// target.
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

// Produces one full device block of a sound in scratch: decoded first, then converted in place,
// then shaped by its envelope and finally by its timeline's transform.
void SoundMixer::RenderInstance(SoundInstance* s, int32_t index, uint8_t* scratch) {
    const int deviceShift = SoundRateShift(deviceFormat_);
    uint32_t format = s->sound->format;
    int32_t bpf = SoundBytesPerFrame(format);
    int32_t frames = blockLength_ >> SoundRateShift(format);
    if (s->IsStream()) {
        MixStream(s, index, scratch);
    } else {
        MixEvent(s, scratch);
    }
    // The block's last frame is saved before the conversion overwrites it. It becomes the frame
    // before the next block, so that the conversion can join the two. Four bytes hold the largest
    // frame, 16-bit stereo.
    uint8_t last[4] = {};
    std::memcpy(last, scratch + static_cast<int64_t>(frames - 1) * bpf, static_cast<size_t>(bpf));
    // The first block has no frame before it, so its own first frame stands in.
    if (!s->previousFrameValid) {
        std::memcpy(s->previousFrame, scratch, static_cast<size_t>(bpf));
        s->previousFrameValid = 1;
    }
    ConvertSampleFormat(scratch, blockLength_, format & 0x0F, deviceFormat_, s->previousFrame);
    std::memcpy(s->previousFrame, last, sizeof last);
    if (s->envelope.count > 0) {
        ApplyEnvelope(deviceFormat_, scratch, blockLength_, s->envelopePosition, s->envelope);
        // The envelope moves on by whole blocks and is reset only in PrepareSound, so it runs
        // across loops instead of starting over with each.
        s->envelopePosition += blockLength_;
    }
    if (s->transformTarget) {
        ApplySoundTransform(reinterpret_cast<int16_t*>(scratch), blockLength_ >> deviceShift, deviceFormat_,
                            TransformOf(s));
    }
}

// The carry holds audio already rendered in the device's format but not yet in a buffer. Whole
// blocks are added until it has the bytes needed: with an empty carry, blocks of 8192 and a need
// of 10000, two are rendered and 16384 bytes held. On false, what was carried before is still
// there.
bool SoundMixer::FillCarry(SoundInstance* s, int32_t index, int32_t need) {
    while (s->carryBytes < need) {
        if (!laneScratch_) laneScratch_ = static_cast<uint8_t*>(AllocateMemory(static_cast<size_t>(scratchBytes_)));
        if (!laneScratch_) return false;
        const int32_t grown = s->carryBytes + bufferBytes_;
        if (grown > s->carryCapacity) {
            // The old carry is freed only once the larger one is allocated and filled, so a failed
            // allocation loses nothing.
            auto* bigger = static_cast<uint8_t*>(AllocateMemory(static_cast<size_t>(grown)));
            if (!bigger) return false;
            if (s->carryBytes) std::memcpy(bigger, s->carry, static_cast<size_t>(s->carryBytes));
            FreeMemory(s->carry);
            s->carry = bigger;
            s->carryCapacity = grown;
        }
        // The block's frames go with the carry: the buffer's own count is the caller's to set.
        const int32_t credited = s->bufferFrames[index];
        RenderInstance(s, index, laneScratch_);
        std::memcpy(s->carry + s->carryBytes, laneScratch_, static_cast<size_t>(bufferBytes_));
        s->carryBytes += bufferBytes_;
        s->carryFrames += s->bufferFrames[index];
        s->bufferFrames[index] = credited;
    }
    return true;
}

// Moves up to count bytes from the front of the carry to out, and pads with silence if there are
// fewer. It returns the played frames that belong to them: taking 4096 of 8192 bytes that stand
// for 2048 frames gives 1024.
int32_t SoundMixer::TakeCarry(SoundInstance* s, uint8_t* out, int32_t count) {
    const int32_t n = s->carryBytes < count ? s->carryBytes : count;
    std::memcpy(out, s->carry, static_cast<size_t>(n));
    if (n < count) std::memset(out + n, SoundIs16Bit(deviceFormat_) ? 0 : 0x80, static_cast<size_t>(count - n));
    // The carry's frames are spread evenly over its bytes.
    const auto frames = static_cast<int32_t>(s->carryBytes > 0 ? int64_t{s->carryFrames} * n / s->carryBytes : 0);
    // The rest moves to the front; the ranges may overlap, hence memmove.
    std::memmove(s->carry, s->carry + n, static_cast<size_t>(s->carryBytes - n));
    s->carryBytes -= n;
    s->carryFrames -= frames;
    return frames;
}

void SoundMixer::MixFromCarry(SoundInstance* s, int32_t index, uint8_t* out) {
    // If the carry cannot be filled for want of memory, TakeCarry makes up the difference with
    // silence.
    FillCarry(s, index, bufferBytes_);
    s->bufferFrames[index] = TakeCarry(s, out, bufferBytes_);
}

// Keeps a copy of what this sound adds to the buffer. Only with it can the exact samples be
// subtracted later. False means that the sound plays on but cannot be taken out of this buffer.
bool SoundMixer::KeepLane(SoundInstance* s, int32_t index, const uint8_t* part) {
    if (!s->laneBlocks[index]) s->laneBlocks[index] = static_cast<uint8_t*>(AllocateMemory(static_cast<size_t>(bufferBytes_)));
    if (!s->laneBlocks[index]) return false;
    std::memcpy(s->laneBlocks[index], part, static_cast<size_t>(bufferBytes_));
    s->inBuffer[index] = 1;
    s->lastBuffer = index;
    return true;
}

void SoundMixer::MixBuffer(int32_t index) {
    // While this is set RemoveStopped does nothing, so a stream callback that stops sounds cannot
    // unlink the instance the loop stands on.
    mixing_ = true;
    scratchUsed_ = 0;
    uint8_t* mixed[kMaxMixed];
    SoundInstance* lanes[kMaxMixed];
    int32_t count = 0, laneCount = 0;
    bool held = false;
    for (SoundInstance* s = instances_; s; s = s->next) {
        if (s->IsStopped()) continue;
        // The buffer is about to be overwritten, so the sound's earlier share in it no longer
        // counts.
        s->inBuffer[index] = 0;
        if (s->holdable && s->held) {
            // Paused: sits the buffer out, and keeps the device open for its return.
            s->bufferFrames[index] = 0;
            held = true;
            continue;
        }
        uint8_t* scratch = GetScratchBuffer();
        if (!scratch) continue;  // no memory, or 32 mixed already: this instance sits the buffer out
        // Carried audio comes before anything not yet rendered. Rendering directly here would play
        // the sound out of order.
        if (s->holdable && s->carryBytes > 0) {
            MixFromCarry(s, index, scratch);
        } else {
            RenderInstance(s, index, scratch);
        }
        // Every sound keeps its lane: a person's stop fades its end out of the buffers mixed ahead.
        if (KeepLane(s, index, scratch)) lanes[laneCount++] = s;
        mixed[count++] = scratch;
    }
    // Counts empty mixes in a row. FillBuffers closes the device once they exceed the number of
    // buffers, by which time each buffer that held sound has been played. A held sound keeps the
    // count at 0.
    idleMixes_ = count == 0 && !held ? idleMixes_ + 1 : 0;
    // A held sound will be put back into this buffer when it resumes: it keeps its sums too.
    if ((laneCount == 0 && !held) || !SumKeeping(index, mixed, count)) {
        // Without the sums a part cannot be taken out again.
        for (int32_t k = 0; k < laneCount; ++k) lanes[k]->inBuffer[index] = 0;
        Sum(waveBuffers_[index], mixed, count);
    }
    scratchUsed_ = 0;
    mixing_ = false;
}

// Mixes as Sum does but keeps the totals before clipping. With 30000 and 10000 the output is 32767
// and the total 40000; taking the second sound out later leaves 30000, where the clipped output
// would have given 22767.
bool SoundMixer::SumKeeping(int32_t index, uint8_t* const* scratch, int32_t count) {
    const int32_t samples = deviceFrames_ * (SoundIsStereo(deviceFormat_) ? 2 : 1);
    if (!sums_[index]) sums_[index] = static_cast<int32_t*>(AllocateMemory(sizeof(int32_t) * static_cast<size_t>(samples)));
    int32_t* sums = sums_[index];
    if (!sums) return false;
    const bool wide = SoundIs16Bit(deviceFormat_);
    std::memset(sums, 0, sizeof(int32_t) * static_cast<size_t>(samples));
    for (int32_t k = 0; k < count; ++k)
        for (int32_t i = 0; i < samples; ++i) sums[i] += SampleAt(scratch[k], i, wide);
    // Clipped as Sum clips: the same bytes.
    for (int32_t i = 0; i < samples; ++i) PutSample(waveBuffers_[index], i, sums[i], wide);
    return true;
}

namespace {

// Passed from buffer to buffer while TakeBack walks the queue: the bytes removed, in playing
// order, and the played frames that go with them.
struct TakeBackState {
    SoundMixer* mixer;
    SoundInstance* sound;
    std::vector<uint8_t> taken;
    int32_t frames = 0;
    // Within a SoundFadeScope: frames of the fade (0 for none), and those faded so far.
    int32_t fadeFrames = 0;
    int32_t faded = 0;
};

}  // namespace

// Removes one sound from one queued buffer, from the device's position to the end. The other
// sounds stay as they are, since the output is made anew from the totals.
void SoundMixer::TakeBackFrom(void* context, WaveBufferHeader* h, int32_t takenBytes) {
    auto* state = static_cast<TakeBackState*>(context);
    SoundMixer* mixer = state->mixer;
    SoundInstance* s = state->sound;
    const int32_t i = h->index;
    if (i < 0 || i >= kMaxBuffers || !s->inBuffer[i] || !s->laneBlocks[i] || !mixer->sums_[i]) return;
    s->inBuffer[i] = 0;
    const int32_t bytes = mixer->bufferBytes_;
    if (h->bytes != bytes) return;
    // From the first whole frame the device has not taken.
    const int32_t bpf = SoundBytesPerFrame(mixer->deviceFormat_);
    // Rounded up to a whole frame: at 4 bytes a frame, 4097 bytes taken give 4100, so the frame
    // being read is left alone.
    const int32_t from = (takenBytes + bpf - 1) / bpf * bpf;
    if (from >= bytes) return;
    const bool wide = SoundIs16Bit(mixer->deviceFormat_);
    const int32_t width = wide ? 2 : 1;
    const uint8_t* part = s->laneBlocks[i];
    int32_t* sums = mixer->sums_[i];
    for (int32_t k = from / width; k < bytes / width; ++k) {
        int32_t gone = SampleAt(part, k, wide);
        // Faded: what the device plays first keeps a falling share of the sound.
        if (state->fadeFrames > 0) {
            // The fade runs on from buffer to buffer. At frame 25 of 100 the level is 24576, so of
            // a sample of 1000 only 250 are removed and 750 are still heard.
            const int32_t c = state->faded + (k * width - from) / bpf;
            gone -= (gone * FadeOutLevel(c, state->fadeFrames)) >> 15;
        }
        sums[k] -= gone;
        PutSample(h->data, k, sums[k], wide);
    }
    state->faded += (bytes - from) / bpf;
    // The part not yet played takes its share of the credit along: with 1000 frames credited and
    // half of the buffer left, 500 move and 500 stay to be counted when the buffer is done.
    const auto frames = static_cast<int32_t>(int64_t{s->bufferFrames[i]} * (bytes - from) / bytes);
    s->bufferFrames[i] -= frames;
    state->frames += frames;
    // The samples are kept at full level, so after a fade the sound resumes from where the fade
    // began, not from where it ended.
    state->taken.insert(state->taken.end(), part + from, part + bytes);
}

// Takes a sound out of everything the device has not played. With keep the audio goes to the front
// of the carry to be heard later; without it both that audio and the carry are dropped.
void SoundMixer::TakeBack(SoundInstance* s, bool keep) {
    TakeBackState state{this, s, {}, 0};
    if (SoundFadeScope::Active()) state.fadeFrames = FadeFrames();
    if (IsDeviceOpen()) waveOut_->VisitQueued(&SoundMixer::TakeBackFrom, &state);
    if (!keep) {
        s->carryBytes = 0;
        s->carryFrames = 0;
        return;
    }
    if (state.taken.empty()) return;
    // What was taken back plays before what the carry held already (mixed later).
    const auto taken = static_cast<int32_t>(state.taken.size());
    const int32_t need = taken + s->carryBytes;
    if (need > s->carryCapacity) {
        auto* grown = static_cast<uint8_t*>(AllocateMemory(static_cast<size_t>(need)));
        if (!grown) return;
        // A sound with nothing carried has no carry buffer yet: memcpy from null is undefined even for 0 bytes.
        if (s->carryBytes > 0) std::memcpy(grown, s->carry, static_cast<size_t>(s->carryBytes));
        FreeMemory(s->carry);
        s->carry = grown;
        s->carryCapacity = need;
    }
    // The old carry moves up to make room in front. The regions may overlap, so this has to be
    // memmove, and it must come before the copy that fills the gap.
    std::memmove(s->carry + taken, s->carry, static_cast<size_t>(s->carryBytes));
    std::memcpy(s->carry, state.taken.data(), state.taken.size());
    s->carryBytes = need;
    s->carryFrames += state.frames;
}

namespace {

struct PutBackState {
    SoundMixer* mixer;
    SoundInstance* sound;
    // Once set, the remaining buffers of the queue are passed over.
    bool stopped = false;
};

}  // namespace

// Adds a resumed sound to one queued buffer, the reverse of TakeBackFrom. A buffer that the device
// has taken completely is skipped without ending the run.
void SoundMixer::PutBackInto(void* context, WaveBufferHeader* h, int32_t takenBytes) {
    auto* state = static_cast<PutBackState*>(context);
    SoundMixer* mixer = state->mixer;
    SoundInstance* s = state->sound;
    const int32_t i = h->index;
    const int32_t bytes = mixer->bufferBytes_;
    // Only into a run of buffers from the device's position on: a buffer that cannot take the sound
    // ends it, or the sound would skip that buffer's worth.
    if (state->stopped) return;
    if (i < 0 || i >= kMaxBuffers || h->bytes != bytes || !mixer->sums_[i] || s->inBuffer[i]) {
        state->stopped = true;
        return;
    }
    const int32_t bpf = SoundBytesPerFrame(mixer->deviceFormat_);
    const int32_t from = (takenBytes + bpf - 1) / bpf * bpf;
    if (from >= bytes) return;
    if (!s->laneBlocks[i]) s->laneBlocks[i] = static_cast<uint8_t*>(AllocateMemory(static_cast<size_t>(bytes)));
    uint8_t* part = s->laneBlocks[i];
    if (!part || !mixer->FillCarry(s, i, bytes - from)) {
        state->stopped = true;
        return;
    }
    const bool wide = SoundIs16Bit(mixer->deviceFormat_);
    // The share before the device's position is silent, since the sound was not heard there; the
    // lane then matches what was really added to the totals.
    std::memset(part, wide ? 0 : 0x80, static_cast<size_t>(from));
    s->bufferFrames[i] = mixer->TakeCarry(s, part + from, bytes - from);
    s->inBuffer[i] = 1;
    const int32_t width = wide ? 2 : 1;
    int32_t* sums = mixer->sums_[i];
    for (int32_t k = from / width; k < bytes / width; ++k) {
        sums[k] += SampleAt(part, k, wide);
        PutSample(h->data, k, sums[k], wide);
    }
}

// Pauses or resumes a sound. A pause pulls its queued audio back into the carry, and a resume puts
// it into the buffers still waiting, so both take effect at the device's position and not a
// queue's length later. For a sound not listed here only its state changes.
void SoundMixer::HoldSound(SoundInstance* s, bool hold) {
    if (!s || !s->holdable) return;
    SoundLock lock(host_->soundLock);
    if (hold == (s->held != 0)) return;
    if (hold) {
        if (s->mixer.load(std::memory_order_acquire) == this) TakeBack(s, true);
        s->held = 1;
        return;
    }
    s->held = 0;
    // The time the sound stood still is not time it played.
    s->lastDoneTime.store(PlayerMilliseconds(), std::memory_order_relaxed);
    if (s->mixer.load(std::memory_order_acquire) != this || !IsDeviceOpen()) return;
    // It goes on from where the device is, not behind the buffers mixed while it was held.
    for (int32_t i = 0; i < kMaxBuffers; ++i) s->inBuffer[i] = 0;
    PutBackState state{this, s};
    // FillCarry may run the stream callback, and a stop made there must not remove this sound
    // while it is in use. The old value is put back in case the call comes from within a mix.
    const bool wasMixing = mixing_;
    mixing_ = true;
    // Rendered before the device's queue is held (as much as the queue may hold), so that the device's
    // callback waits for no decoding, only for the copies.
    FillCarry(s, 0, bufferCount_ * bufferBytes_);
    if (SoundFadeScope::Active()) {
        // It starts again as a stream starts, faded in.
        const bool wide = SoundIs16Bit(deviceFormat_);
        const int32_t width = wide ? 2 : 1, bpf = SoundBytesPerFrame(deviceFormat_), n = FadeFrames();
        for (int32_t k = 0; k < s->carryBytes / width; ++k) {
            // Samples are turned into frames so that both channels get the same level: in 16-bit
            // stereo, samples 4 and 5 are both frame 2. The level rises from 0 to full over n
            // frames.
            const int32_t c = k * width / bpf;
            if (c >= n) break;
            PutSample(s->carry, k, (SampleAt(s->carry, k, wide) * (32768 - FadeOutLevel(c, n))) >> 15, wide);
        }
    }
    waveOut_->VisitQueued(&SoundMixer::PutBackInto, &state);
    mixing_ = wasMixing;
}

// Drops what is queued and carried but leaves the sound listed, so it goes on with whatever is
// rendered next.
void SoundMixer::SilenceSound(SoundInstance* s) {
    if (!s || !s->holdable) return;
    SoundLock lock(host_->soundLock);
    if (s->mixer.load(std::memory_order_acquire) == this) TakeBack(s, false);
}

int32_t SoundMixer::FadeFrames() const {
    // As long as the fade-in of a stream's first block.
    const int32_t n = (blockLength_ < 11025 ? blockLength_ : 11025) >> SoundRateShift(deviceFormat_);
    // At least 1, because a length of 0 means no fade at all in TakeBackState.
    return n > 0 ? n : 1;
}

namespace {

// Shared by the two fades below. The end of a single sound uses the sound and the length; the
// master fade uses the counters, with end at -1 until the fade is found to finish within the
// queue.
struct FadeState {
    SoundMixer* mixer;
    SoundInstance* sound;
    int32_t fadeFrames;
    int32_t faded = 0;  // frames of the queue passed so far (the master fade)
    int64_t queued = 0, end = -1;  // bytes of the queue from the device's position, and to the fade's end
};

}  // namespace

// Fades a stopped sound at the end of the last buffer it was mixed into. Its audio in earlier
// buffers plays on at full level.
void SoundMixer::FadeOutEndIn(void* context, WaveBufferHeader* h, int32_t takenBytes) {
    auto* state = static_cast<FadeState*>(context);
    SoundMixer* mixer = state->mixer;
    SoundInstance* s = state->sound;
    const int32_t i = h->index, bytes = mixer->bufferBytes_;
    if (i != s->lastBuffer || i < 0 || i >= kMaxBuffers || !s->inBuffer[i] || !s->laneBlocks[i] || !mixer->sums_[i] ||
        h->bytes != bytes)
        return;
    const bool wide = SoundIs16Bit(mixer->deviceFormat_);
    const int32_t width = wide ? 2 : 1, bpf = SoundBytesPerFrame(mixer->deviceFormat_);
    const int32_t frames = bytes / bpf, n = state->fadeFrames < frames ? state->fadeFrames : frames;
    const int32_t from = (takenBytes + bpf - 1) / bpf * bpf;
    // The buffer's last n frames: the sound falls to nothing where it would have stopped.
    const uint8_t* part = s->laneBlocks[i];
    int32_t* sums = mixer->sums_[i];
    for (int32_t k = from / width; k < bytes / width; ++k) {
        // Counts from the start of the fade and is negative before it. With 16384 frames in the
        // buffer and a fade of 11025, the first 5359 are left as they are.
        const int32_t c = k * width / bpf - (frames - n);
        if (c < 0) continue;
        int32_t gone = SampleAt(part, k, wide);
        gone -= (gone * FadeOutLevel(c, n)) >> 15;
        sums[k] -= gone;
        PutSample(h->data, k, sums[k], wide);
    }
    // The share no longer matches what is in the totals, so the buffer must not be used to
    // subtract this sound again.
    s->inBuffer[i] = 0;
}

void SoundMixer::FadeOutEnd(SoundInstance* s) {
    // A held sound has been taken out of the queue already, and a sound never mixed has no buffer
    // to fade in.
    if (s->held || s->lastBuffer < 0 || !IsDeviceOpen()) return;
    FadeState state{this, s, FadeFrames()};
    waveOut_->VisitQueued(&SoundMixer::FadeOutEndIn, &state);
}

// Fades the finished mix of one queued buffer, whatever sounds are in it. Beyond the fade's length
// the level is 0, so the rest of the queue becomes silent.
void SoundMixer::FadeOutQueuedIn(void* context, WaveBufferHeader* h, int32_t takenBytes) {
    auto* state = static_cast<FadeState*>(context);
    SoundMixer* mixer = state->mixer;
    const bool wide = SoundIs16Bit(mixer->deviceFormat_);
    const int32_t width = wide ? 2 : 1, bpf = SoundBytesPerFrame(mixer->deviceFormat_);
    const int32_t from = (takenBytes + bpf - 1) / bpf * bpf;
    const int32_t i = h->index;
    int32_t* sums = i >= 0 && i < kMaxBuffers && h->bytes == mixer->bufferBytes_ ? mixer->sums_[i] : nullptr;
    for (int32_t k = from / width; k < h->bytes / width; ++k) {
        const int32_t c = state->faded + (k * width - from) / bpf;
        const int32_t level = FadeOutLevel(c, state->fadeFrames);
        const int32_t v = (SampleAt(h->data, k, wide) * level) >> 15;
        PutSample(h->data, k, v, wide);
        // The totals are scaled along with the output, so that a later change to this buffer
        // starts from the faded mix. They can go far beyond 16 bits, hence the 64-bit product.
        if (sums) sums[k] = (sums[k] * static_cast<int64_t>(level)) >> 15;
    }
    const int32_t frames = (h->bytes - from) / bpf;
    // Notes where the fade ends, in bytes from the device's position at the start. With 4-byte
    // frames, a fade of 1500 frames and 1000 frames (4000 bytes) already passed, the end is 4000 +
    // 500 * 4 = 6000.
    if (state->end < 0 && state->faded + frames >= state->fadeFrames)
        state->end = state->queued + int64_t{state->fadeFrames - state->faded} * bpf;
    state->faded += frames;
    state->queued += h->bytes - from;
}

// Silences a player in one of two ways. If all sounds are its own, the queued mix itself is faded
// from the device's position, and FadeOutPending can tell when that is over. Otherwise the others
// must go on, so only the player's sounds are faded.
void SoundMixer::FadeOutPlayer(CorePlayer* player) {
    {
        SoundLock hold(host_->soundLock);
        bool others = false;
        for (SoundInstance* i = instances_; i; i = i->next)
            if (!i->IsStopped() && i->player != player) others = true;
        if (!others && IsDeviceOpen() && !mixing_) {
            // Everything the device still has to play is the player's: it fades out from where the
            // device is, and the rest is silence.
            FadeState state{this, nullptr, FadeFrames()};
            waveOut_->VisitQueued(&SoundMixer::FadeOutQueuedIn, &state);
            // If the queue is shorter than the fade, no end was found and there is nothing to wait
            // for.
            fadeWatched_ = state.end > 0;
            fadeQueued_ = state.queued;
            fadeEnd_ = state.end;
            fadeWritten_ = 0;
            for (SoundInstance* i = instances_; i; i = i->next) {
                if (i->player != player) continue;
                i->notify = 0;
                // Flagged directly, not through MarkStopped: with fadeOnStop set, RemoveStopped
                // would subtract the sound's full-level share from a mix that is already faded.
                // StopPlayer below leaves the choice alone, as the sound is stopped by then.
                i->stop.store(1, std::memory_order_release);
            }
        }
    }
    // Otherwise each of the player's sounds fades out at its end.
    SoundFadeScope fading;
    StopPlayer(player);
}

namespace {

void CountQueued(void* context, WaveBufferHeader* h, int32_t takenBytes) {
    *static_cast<int64_t*>(context) += h->bytes - takenBytes;
}

}  // namespace

// Tells whether the device is still playing the fade started by FadeOutPlayer. Once the end is
// passed or the device is closed, the watch is dropped and later calls return false.
bool SoundMixer::FadeOutPending() {
    SoundLock hold(host_->soundLock);
    if (!fadeWatched_ || !IsDeviceOpen()) return fadeWatched_ = false;
    int64_t queued = 0;
    waveOut_->VisitQueued(&CountQueued, &queued);
    // The device takes the queue in order: what it took since the fade is what left the queue.
    const int64_t taken = fadeQueued_ + fadeWritten_ - queued;
    fadeWatched_ = taken < fadeEnd_;
    return fadeWatched_;
}

// The plain mix, for buffers whose totals are not kept. No sounds give silence and a single one is
// copied, as it needs no clipping.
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
                // Clipping waits until all sounds are added. Clipped after each one, 30000 + 10000
                // - 20000 would give 12767 instead of 20000.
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
