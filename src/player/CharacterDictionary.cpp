#include "player/CharacterDictionary.h"

#include <cstring>

#include "core/MemoryHeap.h"
#include "host/PlatformContext.h"
#include "player/CorePlayer.h"
#include "player/MovieStream.h"
#include "sound/SoundMixer.h"
#include "sound/MixerExclusion.h"

namespace tvx {

CharacterDictionary::~CharacterDictionary() {
    FreeAll();
    FreeMemory(buckets_.load(std::memory_order_relaxed));
}

CharacterRecord* CharacterDictionary::FindOwn(uint16_t id) const {
    CharacterRecord* const* buckets = buckets_.load(std::memory_order_acquire);
    if (!buckets) return nullptr;
    for (CharacterRecord* r = buckets[id & 0x7F]; r; r = r->next) {
        if (r->id == id) return r;
    }
    return nullptr;
}

CharacterRecord* CharacterDictionary::Find(uint16_t id) const {
    const CharacterRecord* r = FindOwn(id);
    // An alias chain can only be as long as the records that exist; a longer walk is a cycle.
    for (int hops = 0; r && r->kind == kCharImportAlias; ++hops) {
        if (hops > 0xFFFF) return nullptr;
        r = r->AliasTarget();
    }
    return const_cast<CharacterRecord*>(r);
}

CharacterRecord* CharacterDictionary::Create(uint16_t id) {
    // A streaming sound defines sounds from the mixer thread.
    MixerExclusion hold(owner_ ? owner_->MixerLock() : nullptr);
    if (FindOwn(id)) return nullptr;
    CharacterRecord** buckets = buckets_.load(std::memory_order_relaxed);
    if (!buckets) {
        buckets = static_cast<CharacterRecord**>(AllocateMemory(kBuckets * sizeof(CharacterRecord*)));
        if (!buckets) return nullptr;
        std::memset(buckets, 0, kBuckets * sizeof(CharacterRecord*));
        buckets_.store(buckets, std::memory_order_release);
    }
    CharacterRecord* r = CharacterRecord::Allocate();
    if (!r) return nullptr;
    r->Init(owner_, id, kCharShape, 0);
    r->next = buckets[id & 0x7F];
    buckets[id & 0x7F] = r;
    return r;
}

void CharacterDictionary::StopPlayingSounds(int32_t id) {
    if (!owner_ || !owner_->player || !buckets_.load(std::memory_order_acquire)) return;
    PlatformContext* host = owner_->player->Host();
    if (host && host->soundMixer) host->soundMixer->StopCharacterSounds(owner_, id);
}

void CharacterDictionary::Free(uint16_t id) {
    MixerExclusion hold(owner_ ? owner_->MixerLock() : nullptr);
    CharacterRecord** buckets = buckets_.load(std::memory_order_relaxed);
    if (!buckets) return;
    // Under the lock, so a stream reading ahead starts none of them in between.
    StopPlayingSounds(id);
    CharacterRecord** link = &buckets[id & 0x7F];
    while (*link) {
        CharacterRecord* r = *link;
        if (r->id == id) {
            *link = r->next;
            CharacterRecord::Destroy(r);
        } else {
            link = &r->next;
        }
    }
}

void CharacterDictionary::ReleaseBitmaps() {
    ForEach([](CharacterRecord* r) {
        // A locked buffer is being drawn from.
        if (r->kind == kCharBitmap && r->type.bitmap.lockCount == 0) r->type.bitmap.Release();
    });
}

void CharacterDictionary::FreeAll() {
    // Nothing was ever defined here: no lock to take, no buckets to walk.
    if (!buckets_.load(std::memory_order_acquire)) return;
    MixerExclusion hold(owner_ ? owner_->MixerLock() : nullptr);
    StopPlayingSounds();
    CharacterRecord** buckets = buckets_.load(std::memory_order_relaxed);
    for (int i = 0; i < kBuckets; ++i) {
        CharacterRecord*& head = buckets[i];
        while (head) {
            CharacterRecord* r = head;
            head = r->next;
            CharacterRecord::Destroy(r);
        }
    }
}

}  // namespace tvx
