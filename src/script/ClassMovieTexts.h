// The strings the class-definition movie's pushes make, kept by the player across boots: every domain
// runs the same bytes of the same process-wide buffer, so a text at a position makes its string once
// per player, and the name it stands for once, rather than once a boot (about a tenth of a boot was
// decoding and interning the same literals again).
// Positions are added and never replaced or dropped, so every kept string stays in the root for as long
// as the player lives and a word the tables hold always names a live string.
#pragma once
#include <atomic>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "core/GarbageCollector.h"
#include "core/ValueArray.h"
#include "script/GlobalObject.h"

namespace tvx {

class ScriptString;

class ClassMovieTexts {
public:
    static constexpr uint32_t kSlots = 4096;  // a power of two; the movie's top level pushes ~1,600 texts

    explicit ClassMovieTexts(GarbageCollector* collector);
    ClassMovieTexts(const ClassMovieTexts&) = delete;
    ClassMovieTexts& operator=(const ClassMovieTexts&) = delete;

    // The string word kept for the text at offset under the version, or 0; *bytes is then the text's
    // length with its terminator.
    uint32_t Find(uint32_t offset, int version, uint32_t* bytes) const;
    // Keeps the string made for the text (nothing once the table is three quarters full).
    void Keep(uint32_t offset, int version, uint32_t bytes, uint32_t stringWord);
    // The name a kept string was made into, or 0; KeepName remembers it (kept strings only).
    uint32_t NameOf(uint32_t stringWord) const;
    void KeepName(uint32_t stringWord, uint32_t nameWord);

    // A kept string read as a list of names (the binding natives' comma-separated lists), split and
    // interned once under a lookup version: each name with its version attribute and its place k.
    struct ListedName {
        uint32_t name;
        uint32_t attribute;
        int32_t k;
    };
    const std::vector<ListedName>* ListOf(uint32_t stringWord, int lookupVersion) const;
    // Keeps the list of a kept string; each of its names must have been rooted as it was interned.
    void KeepList(uint32_t stringWord, int lookupVersion, std::vector<ListedName> names);
    void RootName(uint32_t nameWord) { (void)listNames_.Push(ScriptValue(nameWord)); }

private:
    struct Position {
        uint32_t offset;  // + 1: 0 is an empty slot
        uint16_t bytes;
        uint8_t version;
        uint16_t kept;  // the index of its words
    };
    // The index of a kept string word's words, or -1.
    int32_t IndexOfString(uint32_t stringWord) const;

    Position positions_[kSlots] = {};
    // By string word: the index of its words + 1 (0 empty).
    uint16_t byString_[kSlots] = {};
    uint32_t used_ = 0;
    // What the collector sees, in the order kept (the root covers the used part only): each string and
    // the name it was made into.
    struct Kept {
        uint32_t string;
        uint32_t name;
    };
    Kept words_[kSlots] = {};
    CollectorRoot root_;
    struct List {
        int version;
        std::vector<ListedName> names;
    };
    std::unordered_map<uint32_t, List> lists_;
    ValueArray listNames_;  // keeps the lists' names alive
};

// Where the inflated class-definition movie lies once it does (GlobalObject.cpp).
extern std::atomic<const uint8_t*> classMovieBytes;

// The offset of p in the class-definition movie's buffer, or -1 when p lies elsewhere (or the movie was
// never inflated). Inline: every push of a text asks.
inline int32_t ClassMovieOffset(const uint8_t* p) {
    const uint8_t* movie = classMovieBytes.load(std::memory_order_relaxed);
    if (movie == nullptr || p < movie || p >= movie + kBuiltinClassMovieInflatedSize) return -1;
    return static_cast<int32_t>(p - movie);
}

}  // namespace tvx
