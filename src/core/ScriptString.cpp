/*
 * Keeps script text in garbage-collected nodes and joins appended pieces lazily. Appending links a
 * node to its prefix and borrows the suffix's units; methods that need the whole text call Flatten
 * first, which replaces the chain by one 0-terminated buffer. The length is right on a chained
 * node too, but text covers the whole string only after flattening. ScriptStringRef sits on top:
 * it treats a null pointer as empty, clamps ranges and passes the work down. Since buffers can be
 * shared between nodes, a change of case is made on a fresh copy.
 */
#include "core/ScriptString.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "core/CString.h"
#include "core/MemoryHeap.h"
#include "core/TextEncoding.h"
#include "player/CorePlayer.h"
#include "text/DoubleByteText.h"

namespace tvx {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int32_t kStackDecodeBytes = 255;

// The size includes one unit for the terminator, which the caller writes. Widening before adding
// one keeps a length of INT32_MAX from overflowing int32_t.
uint16_t* AllocText(GarbageCollector* collector, int32_t length) {
  return static_cast<uint16_t*>(collector->Alloc((size_t(length) + 1) * 2, 0));
}

// Three-way comparison of two whole strings, zero units included: a 0 unit ends neither.
int CompareUnits(const uint16_t* p, int32_t pLength, const uint16_t* q, int32_t qLength) {
  // When the common part agrees, the shorter string sorts first: 'a' against 'a' plus a 0 unit
  // compares one unit and gives -1.
  int32_t common = pLength < qLength ? pLength : qLength;
  for (int32_t i = 0; i < common; ++i) {
    if (p[i] != q[i]) return int(p[i]) - int(q[i]);
  }
  return pLength == qLength ? 0 : (pLength < qLength ? -1 : 1);
}

bool AnyUnitAbove127(const uint16_t* units, int32_t length) {
  for (int32_t i = 0; i < length; ++i) {
    if (units[i] > 127) return true;
  }
  return false;
}

// The cast is unchecked, so the collector's owner must be a CorePlayer or null.
CorePlayer* PlayerOf(const ScriptString* s) {
  return static_cast<CorePlayer*>(s->Collector()->Owner());
}

// Without a player the result is a null reference, which still reads as empty.
ScriptStringRef EmptyOf(const ScriptString* s) {
  CorePlayer* player = PlayerOf(s);
  return ScriptStringRef(player ? player->EmptyString() : nullptr);
}

}  // namespace

// A length of 0 still gets its own buffer holding just the terminator, and text is not read then,
// so it may be null.
ScriptString* ScriptString::Create(GarbageCollector* collector, const uint16_t* text, int32_t length,
                                   bool oldMovie) {
  if (!collector || length < 0) return nullptr;
  ScriptString* s = new (collector) ScriptString();
  if (!s) return nullptr;
  uint16_t* units = AllocText(collector, length);
  if (!units) return nullptr;  // the empty node is garbage for the next sweep
  if (length > 0) std::memcpy(units, text, size_t(length) * 2);
  units[length] = 0;
  s->StoreText(units);
  s->length = length;
  s->oldMovie = oldMovie;
  return s;
}

// Only the suffix is flattened; the prefix may stay a chain, so an append costs no copy of what
// was built before. For "abc" + "de" the new node has length 5 and points at the units of "de";
// its own part is 5 - 3 = 2 units.
ScriptString* ScriptString::ScriptStringConcat(ScriptString* prefix, ScriptString* suffix) {
  if (!prefix || !suffix || !suffix->Flatten()) return nullptr;
  // Added in 64 bits, so a total beyond INT32_MAX is refused instead of wrapping to a negative
  // length.
  if (int64_t(prefix->length) + suffix->length > INT32_MAX) return nullptr;
  ScriptString* s = new (prefix, 0) ScriptString();
  if (!s) return nullptr;
  s->StorePrefix(prefix);
  s->StoreText(suffix->text);
  s->length = prefix->length + suffix->length;
  s->oldMovie = prefix->oldMovie;
  return s;
}

ScriptString* ScriptString::ScriptStringPart(ScriptString* source, int32_t start, int32_t count) {
  if (!source || !source->Flatten()) return nullptr;
  // Subtracting avoids overflow in start + count. With length 5 and start 3, count may be at most
  // 2; start 5 with count 0 is a valid empty part.
  if (start < 0 || count < 0 || start > source->length || count > source->length - start) return nullptr;
  return Create(source->Collector(), source->text + start, count, source->oldMovie);
}

// Only the two system-heap blocks are released here; text and the linked nodes belong to the
// collector.
ScriptString::~ScriptString() {
  FreeMemory(auxBlock);
  FreeMemory(utf8);
}

void ScriptString::StoreText(uint16_t* units) {
  text = units;
  GarbageCollector::WriteBarrierAt(&text, units, Collector());
}

void ScriptString::StorePrefix(ScriptString* node) {
  prefix = ToWord(node);
  GarbageCollector::WriteBarrierAt(&prefix, node, Collector());
}

void ScriptString::StoreCaseFolded(ScriptString* twin) {
  caseFolded = ToWord(twin);
  GarbageCollector::WriteBarrierAt(&caseFolded, twin, Collector());
}

// Walks from the last piece back to the first, using each prefix's length as the write position.
// For "abc" + "de" + "f" it writes "f" at 5, "de" at 3, then "abc" at 0. The inner nodes stay as
// they are, since other strings may still build on them.
bool ScriptString::Flatten() {
  if (prefix == 0) return true;
  uint16_t* joined = AllocText(Collector(), length);
  if (!joined) return false;
  joined[length] = 0;
  // Each node holds its own part after its prefix; the first flat node holds
  // everything before that.
  for (ScriptString* node = this; node; node = node->Prefix()) {
    ScriptString* before = node->Prefix();
    if (!before) {
      std::memcpy(joined, node->text, size_t(node->length) * 2);
      break;
    }
    std::memcpy(joined + before->length, node->text, size_t(node->length - before->length) * 2);
  }
  // The fields change only now, after the one step that can fail. With prefix at 0, text is taken
  // for the whole string, so the joined buffer must be in place first.
  StoreText(joined);
  prefix = 0;
  return true;
}

const uint16_t* ScriptString::GetWideText() { return Flatten() ? text : nullptr; }

bool ScriptString::HasUnitAbove127() {
  return Flatten() && AnyUnitAbove127(text, length);
}

// A failed flatten counts as unequal. The empty cases return early, so they need no memory and
// ignore the oldMovie flag.
int ScriptString::Compare(ScriptString* other) {
  if (other == this) return 0;
  if (!other) return length;
  if (length == 0) return other->length != 0 ? 1 : 0;
  if (other->length == 0) return -1;
  if (!Flatten() || !other->Flatten()) return 1;
  // Codes up to 127 mean the same in both encodings. Above that, equal numbers can stand for
  // different characters, so strings of mixed origin differ without a look at the units.
  if (oldMovie != other->oldMovie && (AnyUnitAbove127(text, length) || AnyUnitAbove127(other->text, other->length))) {
    return 1;
  }
  return CompareUnits(text, length, other->text, other->length);
}

int ScriptString::CompareWide(const uint16_t* other, bool otherOldMovie) {
  if (!other) return length;
  int32_t otherLength = WideStringLength(other);
  if (length == 0) return otherLength != 0 ? 1 : 0;
  if (otherLength == 0) return -1;
  if (!Flatten()) return 1;
  if (bool(oldMovie) != otherOldMovie &&
      (AnyUnitAbove127(text, length) || AnyUnitAbove127(other, otherLength))) {
    return 1;
  }
  // The qualifier is needed: inside the class the plain name finds this member instead.
  return tvx::CompareWide(text, other);
}

// Null means either an empty string or a failure, so a caller that must tell them apart has to
// check the length.
char* ScriptString::ToText() {
  if (length == 0) return nullptr;
  if (oldMovie) return Flatten() ? NarrowToDoubleByteText(text, 0, length) : nullptr;
  return ToUtf8();
}

// The cached text is not refreshed, so the units must not change after the first call. The caller
// gets its own copy, because the cached one is freed with the string.
char* ScriptString::ToUtf8() {
  if (length == 0) return nullptr;
  if (!utf8) {
    if (!Flatten()) return nullptr;
    utf8 = Utf16ToUtf8(text, false);
    if (!utf8) return nullptr;
  }
  return DuplicateString(utf8);
}

void ScriptString::ResolveCaseFolded(CorePlayer* player) {
  if (!Flatten()) return;
  bool folds = false;
  // "abc1" folds to itself, while any unit above 127 takes the longer way even if it is already
  // lower case.
  for (int32_t i = 0; i < length && !folds; ++i) folds = text[i] > 127 || (text[i] >= 'A' && text[i] <= 'Z');
  if (!folds) {
    StoreCaseFolded(this);
    return;
  }
  ScriptStringRef lower = ScriptStringRef(this).ToLowerCase();
  // On failure the twin stays unset, so a later call can try again.
  if (!lower.string) return;
  ScriptString* twin = player->InternString(lower.string);
  if (!twin) return;
  // The twin is its own folded form, so folding it again leads back to the same node.
  twin->StoreCaseFolded(twin);
  StoreCaseFolded(twin);
}

// ---- ScriptStringRef ----

ScriptStringRef::ScriptStringRef(CorePlayer* player, const char* text, int movieVersion) {
  if (!text || !*text) {
    string = player->EmptyString();
    return;
  }
  int32_t count = int32_t(std::strlen(text));
  if (movieVersion < 6) {
    uint16_t* codes = WidenDoubleByteText(text, 0, count);
    // A failed conversion leaves string null, which reads as empty.
    if (!codes) return;
    string = ScriptString::Create(player->GetCollector(), codes, WideStringLength(codes), true);
    FreeMemory(codes);
    return;
  }
  // UTF-8 never needs more units than bytes: a 4-byte sequence gives two units. So count units are
  // enough, and texts of up to 255 bytes need no heap buffer.
  uint16_t onStack[kStackDecodeBytes];
  uint16_t* units = count <= kStackDecodeBytes
                        ? onStack
                        : static_cast<uint16_t*>(AllocateMemory(size_t(count) * 2));
  if (!units) return;
  int32_t n = DecodeUtf8Text(text, count, units, count);
  if (n > 0 && units[n - 1] == 0) --n;  // a sequence cut short at the end
  string = n == 0 ? player->EmptyString()
                  : ScriptString::Create(player->GetCollector(), units, n, false);
  if (units != onStack) FreeMemory(units);
}

ScriptStringRef ScriptStringRef::FromWide(CorePlayer* player, const uint16_t* text, int movieVersion) {
  if (!text || text[0] == 0) return ScriptStringRef(player->EmptyString());
  return ScriptStringRef(
      ScriptString::Create(player->GetCollector(), text, WideStringLength(text), movieVersion < 6));
}

void ScriptStringRef::SetEmpty(CorePlayer* player) { string = player->EmptyString(); }

// Null and zero-length strings are equal from either side, because ScriptString::Compare returns
// the length for a null argument.
int ScriptStringRef::Compare(const ScriptStringRef& other) const {
  if (!string) return other.Length() != 0 ? 1 : 0;
  return string->Compare(other.string);
}

ScriptStringRef ScriptStringRef::Append(const ScriptStringRef& other) const {
  // Past these two tests both strings are non-null, and no node is made for an empty piece.
  if (Length() == 0) return other;
  if (other.Length() == 0) return *this;
  return ScriptStringRef(ScriptString::ScriptStringConcat(string, other.string));
}

ScriptStringRef ScriptStringRef::Substring(int32_t start, int32_t end) const {
  if (!string) return *this;
  int32_t length = string->length;
  // For "hello", (-2, 3) becomes 0..3 and gives "hel"; (1, -1) gives "ello"; (4, 2) is reversed
  // and gives the empty string.
  if (end == -1 || end > length) end = length;  // never read past the text
  if (start < 0) start = 0;
  if (length == 0 || start == end || start >= length || end - start <= 0) return EmptyOf(string);
  return ScriptStringRef(ScriptString::ScriptStringPart(string, start, end - start));
}

bool ScriptStringRef::RegionEquals(int32_t start, int32_t end, const ScriptStringRef& other) const {
  int32_t length = Length();
  if (end == -1 || end > length) end = length;
  if (start < 0) start = 0;
  if (length == 0 || start == end || start >= length) return other.Length() == 0;
  int32_t region = end - start;
  if (region != other.Length()) return false;
  if (region <= 0) return other.Length() == 0;
  // Two new-movie strings are compared in place. Otherwise the region is copied out, so that
  // Equals applies its rule for units above 127.
  if (!string->oldMovie && !other.string->oldMovie) {
    const uint16_t* mine = string->GetWideText();
    const uint16_t* theirs = other.string->GetWideText();
    return mine && theirs && CompareUnits(mine + start, region, theirs, region) == 0;
  }
  ScriptStringRef part(ScriptString::ScriptStringPart(string, start, region));
  return part.string && part.Equals(other);
}

ScriptStringRef ScriptStringRef::ChangeCase(bool upper) const {
  if (Length() == 0) return *this;
  const uint16_t* units = string->GetWideText();
  if (!units) return ScriptStringRef();
  ScriptString* copy = ScriptString::Create(string->Collector(), units, string->length, string->oldMovie);
  if (!copy) return ScriptStringRef();
  const CaseFoldTable& table = upper ? kUpperCaseTable : kLowerCaseTable;
  // Bounded by the length, not by a 0 unit: strings may hold zero units anywhere.
  uint16_t* p = copy->text;
  uint16_t* end = p + copy->length;
  // The table handles units up to the first one above 127, and the wide functions take everything
  // from there on, later ASCII included.
  for (; p < end && *p <= 127; ++p) *p = table.Fold(uint8_t(*p));
  if (p < end) {
    if (upper) {
      ToUpperCaseWide(p, size_t(end - p));
    } else {
      ToLowerCaseWide(p, size_t(end - p));
    }
  }
  return ScriptStringRef(copy);
}

ScriptStringRef ScriptStringRef::ToUpperCase() const { return ChangeCase(true); }

ScriptStringRef ScriptStringRef::ToLowerCase() const { return ChangeCase(false); }

double ScriptStringRef::CodeAt(int32_t index) const {
  if (index < 0) return kNaN;
  // A null string has no flag and gives NaN, like a new-movie string.
  if (index >= Length()) return string && string->oldMovie ? 0 : kNaN;
  const uint16_t* units = string->GetWideText();
  return units ? units[index] : kNaN;
}

bool ScriptStringRef::MatchesText(const char* text) const {
  if (!text || Length() == 0) return true;
  const uint16_t* units = string->GetWideText();
  if (!units) return false;
  // Running out on either side is a match, so "ab" matches "abc" and the reverse. A byte 0xE9
  // widens to 0xFFE9 and so does not match the unit 0x00E9.
  for (; *units && *text; ++units, ++text) {
    // Bytes widen with their sign, as 8-bit names are widened elsewhere.
    if (*units != uint16_t(int16_t(int8_t(*text)))) return false;
  }
  return true;
}

int32_t ScriptStringRef::FindCharFrom(uint16_t unit, int32_t start) const {
  int32_t length = Length();
  if (start < 0 || start >= length) return -1;
  const uint16_t* units = string->GetWideText();
  if (!units) return -1;
  for (int32_t i = start; i < length; ++i) {
    // The result counts from start, not from the beginning: in "x.a.b" a search for the dot from 2
    // finds index 3 and returns 1. In "ab." the dot is last, so the answer is -1.
    if (units[i] == unit) return i == length - 1 ? -1 : i - start;
  }
  return -1;
}

}  // namespace tvx
