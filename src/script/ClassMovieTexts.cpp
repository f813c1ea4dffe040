#include "script/ClassMovieTexts.h"

namespace tvx {

namespace {

uint32_t Spread(uint32_t key) { return (key * 0x9E3779B9u) >> 20; }  // 12 bits: kSlots

// A position's home slot keeps the code's order (a text every ~37 bytes of the movie, at least 5 apart):
// a boot's pushes, met in that order, walk the table forward instead of missing the cache at each one.
uint32_t HomeOfOffset(uint32_t offset) { return (offset >> 4) & (ClassMovieTexts::kSlots - 1); }

}  // namespace

static_assert(ClassMovieTexts::kSlots == 1u << 12, "Spread gives 12 bits");

ClassMovieTexts::ClassMovieTexts(GarbageCollector* collector) : root_(collector, words_, 0), listNames_(collector) {}

uint32_t ClassMovieTexts::Find(uint32_t offset, int version, uint32_t* bytes) const {
    for (uint32_t i = HomeOfOffset(offset);; i = (i + 1) & (kSlots - 1)) {
        const Position& p = positions_[i];
        if (p.offset == 0) return 0;
        if (p.offset == offset + 1) {
            if (p.version != version) return 0;
            *bytes = p.bytes;
            return words_[p.kept].string;
        }
    }
}

void ClassMovieTexts::Keep(uint32_t offset, int version, uint32_t bytes, uint32_t stringWord) {
    if (stringWord == 0 || bytes > 0xFFFF || 4 * (used_ + 1) > 3 * kSlots) return;
    uint32_t i = HomeOfOffset(offset);
    // A position kept under another version stays as it is: that version's pushes keep finding it.
    while (positions_[i].offset != 0) {
        if (positions_[i].offset == offset + 1) return;
        i = (i + 1) & (kSlots - 1);
    }
    uint32_t s = Spread(stringWord >> 3);
    while (byString_[s] != 0) s = (s + 1) & (kSlots - 1);
    const uint32_t k = used_++;
    words_[k] = {stringWord, 0};
    root_.SetRange(words_, used_ * sizeof(Kept));
    positions_[i] = {offset + 1, static_cast<uint16_t>(bytes), static_cast<uint8_t>(version), static_cast<uint16_t>(k)};
    byString_[s] = static_cast<uint16_t>(k + 1);
}

int32_t ClassMovieTexts::IndexOfString(uint32_t stringWord) const {
    for (uint32_t s = Spread(stringWord >> 3);; s = (s + 1) & (kSlots - 1)) {
        uint16_t k = byString_[s];
        if (k == 0) return -1;
        if (words_[k - 1].string == stringWord) return k - 1;
    }
}

uint32_t ClassMovieTexts::NameOf(uint32_t stringWord) const {
    int32_t k = IndexOfString(stringWord);
    return k >= 0 ? words_[k].name : 0;
}

void ClassMovieTexts::KeepName(uint32_t stringWord, uint32_t nameWord) {
    int32_t k = IndexOfString(stringWord);
    if (k >= 0) words_[k].name = nameWord;
}

const std::vector<ClassMovieTexts::ListedName>* ClassMovieTexts::ListOf(uint32_t stringWord, int lookupVersion) const {
    auto it = lists_.find(stringWord);
    return it != lists_.end() && it->second.version == lookupVersion ? &it->second.names : nullptr;
}

void ClassMovieTexts::KeepList(uint32_t stringWord, int lookupVersion, std::vector<ListedName> names) {
    // Only a kept string's list: its word can name no other string while the player lives.
    if (IndexOfString(stringWord) < 0 || lists_.count(stringWord) != 0) return;
    lists_.emplace(stringWord, List{lookupVersion, std::move(names)});
}

}  // namespace tvx
