#include "sound/SoundMixer.h"

#include <mutex>

#include "core/MemoryHeap.h"
#include "host/PlatformContext.h"
#include "player/CorePlayer.h"
#include "player/Timeline.h"
#include "sound/SoundInstance.h"

namespace tvx {

SoundMixer::~SoundMixer() { FreeMemory(entries_); }

bool SoundMixer::Play(SoundInstance* sound, CorePlayer* player, ClipRef* completion) {
    std::lock_guard<std::mutex> hold(host_->soundLock);
    if (count_ == capacity_) {
        int32_t capacity = capacity_ ? capacity_ * 2 : 8;
        auto* grown = static_cast<Entry*>(AllocateMemory(sizeof(Entry) * static_cast<size_t>(capacity)));
        if (!grown) return false;
        for (int32_t i = 0; i < count_; ++i) grown[i] = entries_[i];
        FreeMemory(entries_);
        entries_ = grown;
        capacity_ = capacity;
    }
    entries_[count_++] = Entry{sound, player, completion, false};
    sound->inMixer = true;
    sound->stopRequested = false;
    return true;
}

void SoundMixer::MarkFinished(SoundInstance* sound) {
    std::lock_guard<std::mutex> hold(host_->soundLock);
    for (int32_t i = 0; i < count_; ++i) {
        if (entries_[i].sound == sound) entries_[i].finished = true;
    }
}

void SoundMixer::RemoveAt(int32_t i) {
    entries_[i].sound->inMixer = false;
    for (int32_t j = i + 1; j < count_; ++j) entries_[j - 1] = entries_[j];
    --count_;
}

void SoundMixer::RemoveStopped() {
    std::lock_guard<std::mutex> hold(host_->soundLock);
    for (int32_t i = 0; i < count_;) {
        Entry e = entries_[i];
        if (!e.finished && !e.sound->stopRequested) {
            ++i;
            continue;
        }
        RemoveAt(i);
        if (e.finished && e.completion && e.player) e.player->QueueSoundComplete(e.completion);
    }
}

void SoundMixer::StopSoundsOf(Timeline* timeline) {
    std::lock_guard<std::mutex> hold(host_->soundLock);
    for (int32_t i = 0; i < count_;) {
        if (entries_[i].sound->owner == timeline) {
            RemoveAt(i);
        } else {
            ++i;
        }
    }
}

bool SoundMixer::Contains(const SoundInstance* sound) const {
    for (int32_t i = 0; i < count_; ++i) {
        if (entries_[i].sound == sound) return true;
    }
    return false;
}

}  // namespace tvx

