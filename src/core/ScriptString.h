// The strings that movie scripts see: collected objects holding 16-bit text,
// UTF-16 for movies of version 6 and later, byte codes of the system code
// page (a double-byte character is one unit lead << 8 | trail) for older ones.
// Appending makes a node that points at its prefix; the text is joined on the
// first read, so strings built piece by piece are not copied quadratically.
#pragma once
#include <cstdint>

#include "core/GarbageCollector.h"

namespace tvx {

class CorePlayer;

class ScriptString : public CollectedObject {
 public:
  // A flat string of length units copied from text; null when the collector
  // has no memory for it.
  static ScriptString* Create(GarbageCollector* collector, const uint16_t* text, int32_t length,
                              bool oldMovie);
  // The node of prefix + suffix, beside prefix; shares the suffix's (flattened)
  // text; the flag is the prefix's.
  static ScriptString* ScriptStringConcat(ScriptString* prefix, ScriptString* suffix);
  // count units of source from start, copied; the flag is the source's.
  static ScriptString* ScriptStringPart(ScriptString* source, int32_t start, int32_t count);
  ~ScriptString() override;

  // Joins an append chain into this node's own text; false (and nothing
  // changed) when the memory cannot be had.
  bool Flatten();
  bool IsFlat() const { return prefix == 0; }
  // The whole text, 0-terminated; null only when flattening failed.
  const uint16_t* GetWideText();

  // Zero when equal (the sign has no further meaning). Strings of old and new
  // movies never compare equal when either holds a unit above 127.
  int Compare(ScriptString* other);
  int CompareWide(const uint16_t* other, bool otherOldMovie);

  // New 8-bit texts (AllocateMemory), null for an empty string: ToText gives
  // system-code-page bytes for old-movie strings and UTF-8 otherwise; ToUtf8
  // gives UTF-8 whatever the flag (cached after the first call).
  char* ToText();
  char* ToUtf8();

  // Sets the case-folded twin: this string when it has no upper-case letter
  // and nothing beyond ASCII, else the player's interned lower-case form.
  void ResolveCaseFolded(CorePlayer* player);

  ScriptString* Prefix() const { return FromWord(prefix); }
  ScriptString* CaseFolded() const { return FromWord(caseFolded); }
  bool HasUnitAbove127();

  // Fields in the order of the record. Collected references are 32-bit words
  // (every collected object lies below 2 GB) stored through the write barrier.
  uint32_t prefix = 0;
  // Owned by the string: the name table keeps a decimal string's value here.
  int32_t* auxBlock = nullptr;
  char* utf8 = nullptr;
  int32_t length = 0;
  uint32_t caseFolded = 0;
  uint8_t oldMovie = 0;
  // Made for a text of the class-definition movie and kept by the player (ClassMovieTexts).
  uint8_t classMovieText = 0;
  // length + 1 units (0-terminated) in collector memory without flags; in an
  // unflattened node only this node's own part (length - prefix length units).
  uint16_t* text = nullptr;

 private:
  ScriptString() = default;
  static ScriptString* FromWord(uint32_t word) {
    return reinterpret_cast<ScriptString*>(uintptr_t(word));
  }
  static uint32_t ToWord(const void* object) { return uint32_t(reinterpret_cast<uintptr_t>(object)); }
  void StoreText(uint16_t* units);
  void StorePrefix(ScriptString* node);
  void StoreCaseFolded(ScriptString* twin);
};

// The handle native code and script values hold. A null string reads as empty.
class ScriptStringRef {
 public:
  ScriptStringRef() = default;
  explicit ScriptStringRef(ScriptString* s) : string(s) {}
  // The player's shared empty string for null or empty text. Below version 6
  // the bytes are system-code-page text (double-byte pairs become one unit),
  // from 6 on UTF-8.
  ScriptStringRef(CorePlayer* player, const char* text, int movieVersion);
  static ScriptStringRef FromWide(CorePlayer* player, const uint16_t* text, int movieVersion);
  void SetEmpty(CorePlayer* player);

  bool Equals(const ScriptStringRef& other) const { return Compare(other) == 0; }
  int Compare(const ScriptStringRef& other) const;
  // An empty side gives the other string itself; else a new append node.
  ScriptStringRef Append(const ScriptStringRef& other) const;
  // Units start..end-1 (end -1: the length); the shared empty string for an
  // empty range. An end beyond the length is taken as the length.
  ScriptStringRef Substring(int32_t start, int32_t end) const;
  bool RegionEquals(int32_t start, int32_t end, const ScriptStringRef& other) const;
  ScriptStringRef ToUpperCase() const;
  ScriptStringRef ToLowerCase() const;
  // NaN for a negative index; at or beyond the length 0 for old-movie strings
  // and NaN for others.
  double CodeAt(int32_t index) const;
  // Units against the bytes of text (signed) until either ends.
  bool MatchesText(const char* text) const;
  // Offset of unit from start, -1 when absent or when it is the last unit.
  int32_t FindCharFrom(uint16_t unit, int32_t start) const;

  int32_t Length() const { return string ? string->length : 0; }

  ScriptString* string = nullptr;

 private:
  ScriptStringRef ChangeCase(bool upper) const;
};

}  // namespace tvx
