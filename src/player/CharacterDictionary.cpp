#include "player/CharacterDictionary.h"

#include "player/MovieStream.h"
#include "sound/MixerExclusion.h"

namespace tvx {

CharacterRecord* CharacterDictionary::FindOwn(uint16_t id) const {
    for (CharacterRecord* r = buckets_[id & 0x7F]; r; r = r->next) {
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
    CharacterRecord* r = CharacterRecord::Allocate();
    if (!r) return nullptr;
    r->Init(owner_, id, kCharShape, 0);
    r->next = buckets_[id & 0x7F];
    buckets_[id & 0x7F] = r;
    return r;
}

void CharacterDictionary::Free(uint16_t id) {
    MixerExclusion hold(owner_ ? owner_->MixerLock() : nullptr);
    CharacterRecord** link = &buckets_[id & 0x7F];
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
    MixerExclusion hold(owner_ ? owner_->MixerLock() : nullptr);
    for (CharacterRecord*& head : buckets_) {
        while (head) {
            CharacterRecord* r = head;
            head = r->next;
            CharacterRecord::Destroy(r);
        }
    }
}

}  // namespace tvx
