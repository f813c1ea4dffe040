/*
 * Keeps one script string per distinct text in an open-addressed hash table, so that two names can
 * be compared by address. Text is hashed and probed for by FindInterned; on a miss, the slot it
 * reports goes to AddInternEntry, which stores the string there. A slot number holds only until
 * the table is rebuilt, which a probe may do before it starts, so it is used at once. Init has to
 * succeed before any lookup, because the empty string it makes is the answer for empty text and
 * for failed allocations. Sweep later drops the strings that the collector left unmarked.
 */
#include "script/InternTable.h"

#include <cstring>

#include "core/GarbageCollector.h"
#include "core/MemoryHeap.h"
#include "core/NumberText.h"
#include "core/ScriptString.h"
#include "core/TextEncoding.h"
#include "player/CorePlayer.h"
#include "script/ScriptObject.h"
#include "text/DoubleByteText.h"

namespace tvx {

namespace {

// The position is the event number used by clipEvents_, so the order must stay as it is: onDragOut
// sits at 16, which is kLastHandlerEvent.
const char* const kClipEventNames[kClipEventCount] = {
    "onLoad",      "onEnterFrame", "onUnload",  "onMouseMove",     "onMouseDown",    "onMouseUp",
    "onKeyDown",   "onKeyUp",      "onData",    "onInitialize",    "onPress",        "onRelease",
    "onReleaseOutside", "onRollOver", "onRollOut", "onDragOver",   "onDragOut",      "",
    "onConstruct", "onChanged",    "onScroller", "onLoadStart",    "onLoadComplete", "onLoadError",
    "onLoadProgress", "onLoadInit",
};

// An entry is a string's address with three hint bits in its low end, so a used slot is above both
// markers and one comparison with kDeletedSlot tells them apart.
constexpr uint32_t kEmptySlot = 0;
constexpr uint32_t kDeletedSlot = 1;

int32_t WideLength(const uint16_t* text) {
  int32_t n = 0;
  while (text[n]) ++n;
  return n;
}

// The text hash leaves its low bits to the last few characters, and decimal
// digits fill only ten of sixteen values per nibble: names that differ in their
// digits crowd a few home slots. Spreading the hash over the table by a
// multiplicative step keeps probe sequences short.
uint32_t HomeSlot(uint32_t hash, uint32_t mask) { return ((hash * 0x9E3779B9u) >> 7) & mask; }

// Clears the hint bits that AddInternEntry puts into the low end of the address; this relies on
// strings being aligned to eight bytes.
ScriptString* SlotString(uint32_t entry) { return static_cast<ScriptString*>(WordToPointer(entry & ~7u)); }

}  // namespace

InternTable::InternTable(CorePlayer* player) : player_(player) {}

// Only the two arrays are owned here; the strings they point to belong to the collector.
InternTable::~InternTable() {
  FreeMemory(slots_);
  FreeMemory(intCache_);
}

bool InternTable::Init() {
  FreeMemory(slots_);
  FreeMemory(intCache_);
  live_ = deleted_ = 0;
  // The size must be a power of two, since probes wrap with slotCount_ - 1 as a mask; rebuilding
  // keeps it or doubles it.
  slotCount_ = 1024;
  intCacheSize_ = 100;
  slots_ = static_cast<uint32_t*>(AllocateMemory(slotCount_ * sizeof(uint32_t)));
  intCache_ = static_cast<uint32_t*>(AllocateMemory(intCacheSize_ * sizeof(uint32_t)));
  if (!slots_ || !intCache_) return false;
  std::memset(slots_, 0, slotCount_ * sizeof(uint32_t));
  std::memset(intCache_, 0, intCacheSize_ * sizeof(uint32_t));

  static const uint16_t kNoText[1] = {0};
  ScriptString* empty = NewString(kNoText, 0);
  if (!empty) return false;
  // Set before any name is interned, because the interning methods fall back on it.
  emptyString_.setRaw(empty);
  ScriptValue ignored;
  // Entered by hand, since FindInterned answers empty text without looking into the table.
  AddInternEntry(&ignored, empty, FindInternSlot(kNoText, HashWideText(kNoText)));

  StandardNames& s = standard_;
  // The names the player's own members use come first.
  InternCString(&s.version, "$version", 8);
  InternCString(&s.prototype, "prototype", 8);
  InternCString(&s.proto, "__proto__", 8);
  struct {
    ScriptValue* slot;
    const char* text;
  } names[] = {
      {&s.typeNull, "null"},
      {&s.typeUndefined, "undefined"},
      {&s.typeBoolean, "boolean"},
      {&s.typeString, "string"},
      {&s.typeObject, "object"},
      {&s.typeMovieClip, "movieclip"},
      {&s.typeFunction, "function"},
      {&s.typeNumber, "number"},
      {&s.falseName, "false"},
      {&s.trueName, "true"},
      {&s.callee, "callee"},
      {&s.caller, "caller"},
      {&s.prototype, "prototype"},
      {&s.thisName, "this"},
      {&s.superName, "super"},
      {&s.object, "Object"},
      {&s.constructor, "constructor"},
      {&s.proto, "__proto__"},
      {&s.arguments, "arguments"},
      {&s.constructorHidden, "__constructor__"},
      {&s.function, "Function"},
      {&s.resolve, "__resolve"},
      {&s.length, "length"},
      {&s.scroll, "scroll"},
      {&s.version, "$version"},
      {&s.global, "_global"},
      {&s.parent, "_parent"},
      {&s.hitArea, "hitArea"},
      {&s.root, "_root"},
      {&s.maxscroll, "maxscroll"},
      {&s.listeners, "_listeners"},
      {&s.deleteStream, "deleteStream"},
      {&s.array, "Array"},
      {&s.movieClipClass, "MovieClip"},
      {&s.stringClass, "String"},
      {&s.numberClass, "Number"},
      {&s.booleanClass, "Boolean"},
  };
  // The three names interned above come up again here; the lookup finds their entries and sets the
  // same value.
  for (auto& n : names) InternCString(n.slot, n.text, 8);
  for (int i = 0; i < kClipEventCount; ++i) InternCString(&clipEvents_[i], kClipEventNames[i], 8);
  return true;
}

uint32_t InternTable::HashWideText(const uint16_t* text) {
  uint32_t h = 0;
  // The shift by 28 is done on a signed value, so a set top bit also flips the upper bits of the
  // result. For "ab" the hash goes from 0x61 to 0x610 ^ 0x62 = 0x672.
  for (; *text; ++text) h = static_cast<uint32_t>(static_cast<int32_t>(h) >> 28) ^ (h << 4) ^ *text;
  return h;
}

ScriptString* InternTable::NewString(const uint16_t* text, int32_t length) {
  return ScriptString::Create(player_->GetCollector(), text, length, player_->CurrentVersion() < 6);
}

// Returns the slot that holds the text or, failing that, the slot where it should go. The caller
// tells the two apart by looking at the entry.
int32_t InternTable::FindInternSlot(const uint16_t* text, uint32_t hash) {
  // Rebuilds once the used slots, deleted ones included, would pass four fifths: with 1024 slots,
  // when 819 are taken. The table doubles if more than half of it is live; otherwise a rebuild at
  // the same size just clears out the deleted markers. This comes before the mask is computed
  // because it changes slotCount_.
  if (4 * static_cast<int64_t>(slotCount_) < 5 * static_cast<int64_t>(live_ + deleted_ + 1))
    RehashInternTable(slotCount_ < 2 * live_ ? 2 * slotCount_ : slotCount_);
  bool oldMovie = player_->CurrentVersion() < 6;
  uint32_t mask = static_cast<uint32_t>(slotCount_) - 1;
  uint32_t index = HomeSlot(hash, mask);
  uint32_t step = 7;
  int32_t firstDeleted = -1;
  uint32_t low = text[0] & 7;
  // Names of one family share their first letter: a shorter name cannot be equal, which spares most
  // comparisons. (A longer one can: a string holding a zero unit compares equal up to it.)
  const int32_t length = WideStringLength(text);
  // The loop ends only at a match or an empty slot, so the table must never be completely full.
  for (;;) {
    uint32_t entry = slots_[index];
    if (entry == kEmptySlot) return firstDeleted >= 0 ? firstDeleted : static_cast<int32_t>(index);
    if (entry == kDeletedSlot) {
      // The first deleted slot is remembered for reuse, but the search goes on, as the text may
      // still be stored further along.
      if (firstDeleted < 0) firstDeleted = static_cast<int32_t>(index);
    } else if ((entry & 7) == low && SlotString(entry)->length >= length &&
               SlotString(entry)->CompareWide(text, oldMovie) == 0) {
      return static_cast<int32_t>(index);
    }
    // The step grows by one each time, giving offsets 7, 15, 24 and so on from the home slot.
    // RehashInternTable has to follow the same path, or entries it placed would not be found.
    index = (index + step) & mask;
    ++step;
  }
}

void InternTable::RehashInternTable(int32_t count) {
  uint32_t* fresh = static_cast<uint32_t*>(AllocateMemory(count * sizeof(uint32_t)));
  if (!fresh) return;  // keep the old table: it still has room, only more slowly
  std::memset(fresh, 0, count * sizeof(uint32_t));
  uint32_t* old = slots_;
  int32_t oldCount = slotCount_;
  slots_ = fresh;
  slotCount_ = count;
  deleted_ = 0;
  uint32_t mask = static_cast<uint32_t>(count) - 1;
  for (int32_t i = 0; i < oldCount; ++i) {
    uint32_t entry = old[i];
    // Empty and deleted slots are left behind, which is why deleted_ could be reset to zero.
    if (entry <= kDeletedSlot) continue;
    const uint16_t* text = SlotString(entry)->GetWideText();
    uint32_t index = HomeSlot(HashWideText(text), mask);
    uint32_t step = 7;
    // No texts are compared here: the entries are already distinct, so the first empty slot will
    // do.
    while (fresh[index] != kEmptySlot) {
      index = (index + step) & mask;
      ++step;
    }
    fresh[index] = entry;
  }
  FreeMemory(old);
}

namespace {

// The parse wraps digits past 32 bits: a longer number is a plain name, never an element index of its
// wrapped value (49 ones would name an element near 1.6e9 and stretch an array's length there).
bool FitsInt32(const uint16_t* text) {
  int64_t value = 0;
  bool negative = false;
  for (; *text; ++text) {
    if (*text == '-') negative = true;
    // The caller has already had the text accepted by the integer parse, so other characters are
    // simply passed over.
    if (*text < '0' || *text > '9') continue;
    value = value * 10 + (*text - '0');
    // Stopping here also keeps the 64-bit sum from overflowing on a long run of digits. Exactly
    // 2147483648 gets through to the return, which accepts it only with a minus sign.
    if (value > (int64_t{1} << 31)) return false;
  }
  return negative || value < (int64_t{1} << 31);
}

}  // namespace

void InternTable::AddInternEntry(ScriptValue* out, ScriptString* s, int32_t slot) {
  // A reused deleted slot moves from one count to the other, so live_ + deleted_ stays the number
  // of slots that are not empty.
  if (slots_[slot] == kDeletedSlot) --deleted_;
  const uint16_t* text = s->GetWideText();
  // The low three bits of the first character let a probe reject most other strings without
  // reading them.
  slots_[slot] = PointerToWord(s) | (text[0] & 7);
  ++live_;
  int32_t n;
  // A name that reads as a decimal integer carries its value in auxBlock: "42" gets 42, while
  // "3000000000" gets none. A block the string already has is left alone.
  if (text[0] && !s->auxBlock && ParseIntegerRadixWide(text, &n, 10, true) && FitsInt32(text)) {
    int32_t* extra = static_cast<int32_t*>(AllocateMemory(sizeof(int32_t)));
    if (extra) {
      *extra = n;
      s->auxBlock = extra;
    }
  }
  out->word = PointerToWord(s) | ScriptValue::kTagName;
  // May intern the lower-case twin, which can rebuild the slots: done last.
  s->ResolveCaseFolded(player_);
}

// On empty or null text this returns true without setting *slot, so callers may use the slot only
// after false.
bool InternTable::FindInterned(ScriptValue* out, const uint16_t* text, int32_t* slot) {
  if (!text || !text[0]) {
    out->word = PointerToWord(emptyString_.get()) | ScriptValue::kTagName;
    return true;
  }
  *slot = FindInternSlot(text, HashWideText(text));
  if (slots_[*slot] > kDeletedSlot) {
    // The hint bits are replaced by the name tag; a raw entry is not a valid script value.
    out->word = (slots_[*slot] & ~7u) | ScriptValue::kTagName;
    return true;
  }
  return false;
}

void InternTable::InternWideString(ScriptValue* out, const uint16_t* text) {
  int32_t slot;
  if (FindInterned(out, text, &slot)) return;
  ScriptString* s = NewString(text, WideLength(text));
  if (!s) {
    out->word = PointerToWord(emptyString_.get()) | ScriptValue::kTagName;
    return;
  }
  AddInternEntry(out, s, slot);
}

void InternTable::InternStringValue(ScriptValue* out, ScriptString* string) {
  const uint16_t* text = string ? string->GetWideText() : nullptr;
  int32_t slot;
  if (FindInterned(out, text, &slot)) return;
  // The caller's own string becomes the interned one, with no copy made. A null string never gets
  // here, as FindInterned has answered it with the empty name.
  AddInternEntry(out, string, slot);
}

void InternTable::InternCString(ScriptValue* out, const char* text, int version) {
  if (!text || !*text) {
    out->word = PointerToWord(emptyString_.get()) | ScriptValue::kTagName;
    return;
  }
  int32_t bytes = static_cast<int32_t>(std::strlen(text));
  uint16_t stackUnits[256];
  // Neither decoding yields more units than there are bytes, so one unit per byte plus a
  // terminator is enough; 255 bytes just fit the stack buffer.
  uint16_t* units = bytes < 256 ? stackUnits : static_cast<uint16_t*>(AllocateMemory(2 * bytes + 2));
  if (!units) {
    out->word = PointerToWord(emptyString_.get()) | ScriptValue::kTagName;
    return;
  }
  int32_t n;
  if (version > 5) {
    n = DecodeUtf8Text(text, bytes, units, bytes);
  } else {
    // Older movies: bytes of the system code page, a double-byte character one unit.
    n = WidenDoubleByteTextInto(text, bytes, units);
  }
  units[n] = 0;
  InternWideString(out, units);
  if (units != stackUnits) FreeMemory(units);
}

void InternTable::IntToName(ScriptValue* out, int32_t n) {
  auto internDecimal = [&](int32_t value) {
    uint16_t units[34];
    IntegerToStringWide(value, units, 10);
    InternWideString(out, units);
  };
  if (n < 0) {
    internDecimal(n);
    return;
  }
  if (n >= intCacheSize_) {
    // The cache grows by a quarter at a time, and only when that step covers n: from 100 entries,
    // 110 grows it to 125, while 130 is interned without being cached.
    int32_t candidate = intCacheSize_ * 5 / 4;
    if (n < candidate && n < 1000000) {
      uint32_t* grown = static_cast<uint32_t*>(AllocateMemory(candidate * sizeof(uint32_t)));
      if (!grown) {
        internDecimal(n);
        return;
      }
      std::memcpy(grown, intCache_, intCacheSize_ * sizeof(uint32_t));
      // Zero marks a number with no cached name, so the new tail must be cleared.
      std::memset(grown + intCacheSize_, 0, (candidate - intCacheSize_) * sizeof(uint32_t));
      FreeMemory(intCache_);
      intCache_ = grown;
      intCacheSize_ = candidate;
    } else {
      internDecimal(n);
      return;
    }
  }
  if (intCache_[n]) {
    out->word = intCache_[n] | ScriptValue::kTagName;
    return;
  }
  internDecimal(n);
  intCache_[n] = out->word & ~7u;
}

// Compares addresses first and then text, for names that are not the interned string itself. Init
// must have filled clipEvents_.
int InternTable::ClipEventIndexOfName(ScriptValue name) const {
  ScriptString* s = name.GetStringPointer();
  if (!s) return -1;
  for (int i = 0; i <= kLastHandlerEvent; ++i) {
    ScriptString* e = clipEvents_[i].GetStringPointer();
    if (e == s || (e->length == s->length && e->Compare(s) == 0)) return i;
  }
  return -1;
}

int InternTable::FindClipEventIndex(ScriptValue name) const {
  ScriptString* s = name.GetStringPointer();
  if (!s) return -1;
  // Comparing case-folded twins makes this lookup ignore case, unlike ClipEventIndexOfName.
  uint32_t twin = CaseFoldedTwin(PointerToWord(s));
  for (int i = 0; i < kClipEventCount; ++i) {
    ScriptString* e = clipEvents_[i].GetStringPointer();
    uint32_t et = CaseFoldedTwin(PointerToWord(e));
    if (et == twin) return i;
    ScriptString* a = static_cast<ScriptString*>(WordToPointer(et));
    ScriptString* b = static_cast<ScriptString*>(WordToPointer(twin));
    if (a->length == b->length && a->CompareWide(b->GetWideText(), b->oldMovie) == 0) return i;
  }
  return -1;
}

void InternTable::Sweep() {
  GarbageCollector* gc = player_->GetCollector();
  for (int32_t i = 0; i < slotCount_; ++i) {
    uint32_t entry = slots_[i];
    if (entry <= kDeletedSlot || gc->IsMarked(SlotString(entry))) continue;
    // The slot becomes deleted rather than empty, because an empty one would cut short the probe
    // for any entry placed beyond it.
    slots_[i] = kDeletedSlot;
    --live_;
    ++deleted_;
  }
  for (int32_t i = 0; i < intCacheSize_; ++i) {
    // The cache holds plain addresses that do not keep strings alive, so it has to let go of them
    // here as well.
    if (intCache_[i] && !gc->IsMarked(WordToPointer(intCache_[i]))) intCache_[i] = 0;
  }
}

}  // namespace tvx
