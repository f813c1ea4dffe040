/*
 * Handles a playing sound's lifetime, its stopping, its start settings and the estimate of a
 * stream's current movie frame. The atomic mixer pointer tells whether the instance is listed, and
 * both stopping and destruction go through it.
 */
#include "sound/SoundInstance.h"

#include "core/MemoryHeap.h"
#include "player/CorePlayer.h"
#include "player/TagReader.h"
#include "sound/SoundDescription.h"
#include "sound/SoundMixer.h"
#include "sound/SoundSource.h"

namespace tvx {

SoundInstance::SoundInstance(CorePlayer* owningPlayer)
    : player(owningPlayer), root_(owningPlayer ? owningPlayer->GetCollector() : nullptr, &soundObject, sizeof soundObject) {}

SoundInstance::~SoundInstance() {
    // Deleted while listed (by a holder that did not count itself): taken out without the removal pass,
    // which would drop the mixer's reference and delete it a second time.
    if (SoundMixer* listed = mixer.load(std::memory_order_acquire)) listed->Forget(this);
    delete source;
    if (positionLink) positionLink->Release();
    for (uint8_t* block : laneBlocks) FreeMemory(block);
    FreeMemory(carry);
}

void SoundInstance::Release() {
    // The count starts at zero, so a holder must call AddRef before its Release can delete
    // anything.
    if (references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

void SoundInstance::Stop() {
    SoundMixer* listed = mixer.load(std::memory_order_acquire);
    if (!listed) return;
    // Set before the release store, so a thread that sees stop also sees the fade; an earlier stop
    // keeps its own choice.
    if (SoundFadeScope::Active() && !IsStopped()) fadeOnStop = 1;
    stop.store(1, std::memory_order_release);
    // Removal may drop the last reference, so no member is touched afterwards.
    listed->RemoveStopped();
}

int32_t SoundInstance::GetStreamFrame() const {
    if (!IsListed() || !sound || sound->sampleCount == 0) return 0;
    int32_t elapsed = 0;
    if (!starved.load(std::memory_order_relaxed)) {
        elapsed = MillisecondsBetween(PlayerMilliseconds(), lastDoneTime.load(std::memory_order_relaxed));
        elapsed = elapsed < 0 ? 0 : elapsed > 63 ? 63 : elapsed;
    }
    // About 44 samples pass per millisecond: 20 ms at 22050 Hz adds 440 frames to the finished
    // buffers' count.
    int64_t frames = played.load(std::memory_order_relaxed) + ((elapsed * 44) >> SoundRateShift(sound->format));
    int64_t perFrame = sound->sampleCount;
    return static_cast<int32_t>((frames + perFrame / 2) / perFrame);
}

void SoundInstance::SetSoundInfo(const SoundInfo& info) {
    syncFlags = info.syncFlags;
    // Fields absent from the record keep their present values.
    if (info.hasInPoint) inPoint = static_cast<int32_t>(info.inPoint);
    if (info.hasOutPoint) outPoint = static_cast<int32_t>(info.outPoint);
    if (info.hasLoops) loops = info.loopCount;
    if (info.hasEnvelope) {
        envelope.count = info.pointCount < SoundEnvelope::kMaxPoints ? info.pointCount : SoundEnvelope::kMaxPoints;
        for (int i = 0; i < envelope.count; ++i) envelope.points[i] = info.points[i];
    }
}

}  // namespace tvx
