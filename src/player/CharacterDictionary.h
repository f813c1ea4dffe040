// The characters a movie defines, by id: 128 buckets keyed by the id's low 7 bits, each a list through the
// records' next links, newest first. A second definition of an id is ignored. The buckets come with the
// first definition: the timelines of sprites and script clips define nothing of their own.
#pragma once
#include <atomic>
#include <cstdint>

#include "player/CharacterRecord.h"

namespace tvx {

class CharacterDictionary {
public:
    static constexpr int kBuckets = 128;

    explicit CharacterDictionary(MovieStream* owner) : owner_(owner) {}
    ~CharacterDictionary();
    CharacterDictionary(const CharacterDictionary&) = delete;
    CharacterDictionary& operator=(const CharacterDictionary&) = delete;

    // The record with the id, import aliases resolved; null when absent or when an alias stands for nothing.
    CharacterRecord* Find(uint16_t id) const;
    // The record itself, aliases not followed.
    CharacterRecord* FindOwn(uint16_t id) const;
    // A new record (kind 0, tag 0) linked at its bucket's head; null when the id exists or memory ran out.
    CharacterRecord* Create(uint16_t id);
    // Removes and destroys every record with the id.
    void Free(uint16_t id);
    // Drops the decoded pixels of every bitmap that nothing else holds; they decode again on next use.
    void ReleaseBitmaps();
    // Destroys every record.
    void FreeAll();
    // Stops every sound playing one of these characters (id -1: any): the mixer thread reads their
    // records and the movie's data, which go next.
    void StopPlayingSounds(int32_t id = -1);

    // Every record, bucket by bucket, for walks that do not change the dictionary.
    template <class F>
    void ForEach(F&& visit) const {
        CharacterRecord* const* buckets = buckets_.load(std::memory_order_acquire);
        if (!buckets) return;
        for (int i = 0; i < kBuckets; ++i) {
            for (CharacterRecord* r = buckets[i]; r; r = r->next) visit(r);
        }
    }

private:
    MovieStream* owner_;
    // Published once, under the mixer's lock, to readers on either thread.
    std::atomic<CharacterRecord**> buckets_{nullptr};
};

}  // namespace tvx
