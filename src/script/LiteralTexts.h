// The strings that push records' literal texts make, kept per code position: a loop pushing the same
// text makes its string once, and the name it stands for once. A position is trusted for the block
// bounds and code epoch its string was made under (what the fused records trust, ForgetDecodedCode)
// and for the version whose decoding made it; anything else makes the string again, as a push without
// the keeping would.
// The kept words are a collector root of their own.
#pragma once
#include <cstdint>

#include "core/GarbageCollector.h"
#include "script/ActionList.h"
#include "script/ScriptValue.h"

namespace tvx {

class LiteralTexts {
public:
    static constexpr uint32_t kPositions = 128;
    static constexpr uint32_t kStrings = 64;

    explicit LiteralTexts(GarbageCollector* collector);
    LiteralTexts(const LiteralTexts&) = delete;
    LiteralTexts& operator=(const LiteralTexts&) = delete;

    // The string kept for the text at pos, or 0; *after is then past the text's terminator.
    uint32_t Find(const uint8_t* pos, const ActionBlock* block, uint32_t epoch, int version, const uint8_t** after) const {
        const Position& p = positions_[PositionIndex(pos)];
        if (p.pos != pos || p.begin != block->begin || p.size != block->size || p.epoch != epoch || p.version != version)
            return 0;
        *after = pos + p.bytes;
        return words_.strings[PositionIndex(pos)];
    }
    // Keeps the string (a string value's word, not 0) made for the text at pos, bytes long with its
    // terminator.
    void Keep(const uint8_t* pos, const ActionBlock* block, uint32_t epoch, int version, uint32_t bytes,
              uint32_t stringWord);

    // The name a kept string was made into, or 0.
    uint32_t NameOf(uint32_t stringWord) const {
        const uint32_t i = StringIndex(stringWord);
        return words_.named[i] == stringWord ? words_.names[i] : 0;
    }
    bool IsKept(uint32_t stringWord) const { return words_.named[StringIndex(stringWord)] == stringWord; }
    // Remembers the name of a kept string (nothing for any other string).
    void KeepName(uint32_t stringWord, uint32_t nameWord) {
        const uint32_t i = StringIndex(stringWord);
        if (words_.named[i] == stringWord) words_.names[i] = nameWord;
    }

    // Every kept word is let go (for tests and for code the player no longer runs).
    void Clear();

    // The slot a text at pos is kept in. Mixed: functions of one movie lie at even steps apart (48, 128
    // bytes), which the address's low bits alone would fold into a few slots, their texts made again at
    // every call.
    static uint32_t PositionIndex(const uint8_t* pos) {
        uint64_t x = reinterpret_cast<uintptr_t>(pos);
        x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
        x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
        return static_cast<uint32_t>((x ^ (x >> 31)) >> 57) % kPositions;
    }

private:
    struct Position {
        const uint8_t* pos;
        const uint8_t* begin;  // the block's bounds
        int32_t size;
        uint32_t epoch;
        uint16_t bytes;
        uint8_t version;
    };
    static uint32_t StringIndex(uint32_t word) { return (word >> 4) % kStrings; }

    Position positions_[kPositions] = {};
    // What the collector sees: the strings by position, and the strings' names by string.
    struct Words {
        uint32_t strings[kPositions];
        uint32_t named[kStrings];
        uint32_t names[kStrings];
    } words_ = {};
    CollectorRoot root_;
};

}  // namespace tvx
