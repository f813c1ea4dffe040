#include "script/ScriptValue.h"

#include <cmath>
#include <cstring>

#include "core/CharBuffer.h"
#include "core/GarbageCollector.h"
#include "core/MemoryHeap.h"
#include "core/ScriptString.h"
#include "core/TextEncoding.h"
#include "player/CorePlayer.h"
#include "script/ClipRef.h"
#include "script/NumberBoxes.h"
#include "script/ScriptObject.h"

namespace tvx {

void AddObjectRef(RefCountedObject* object) { object->AddRef(); }

void ReleaseObjectRef(RefCountedObject* object) {
  GarbageCollector* gc = CollectorOfObject(object);
  // Inside a sweep, a dead object may be releasing another dead one whose memory
  // is already gone; only survivors keep counts worth maintaining.
  if (gc && gc->IsCollecting() && !gc->IsMarked(object)) return;
  object->Release();
}

CorePlayer* PlayerOfObject(const void* collected) {
  GarbageCollector* gc = CollectorOfObject(collected);
  return gc ? static_cast<CorePlayer*>(gc->Owner()) : nullptr;
}

GarbageCollector* CollectorOfObject(const void* collected) {
  return collected ? GarbageCollector::CollectorOf(collected) : nullptr;
}

// Both find the collector from the address by the interior lookup: a field or an entry may lie on a
// later page of a large object (a big constant pool, property or name table), which has no header.
void BarrierForContainer(const void* container, uint32_t word) {
  GarbageCollector::WriteBarrierAt(container, WordToPointer(word & ~7u));
}

void BarrierForField(const void* field, uint32_t word) {
  GarbageCollector::WriteBarrierAt(field, WordToPointer(word & ~7u));
}

uint32_t ScriptValue::ResolvedWord() const {
  if ((word & 7) != kTagCell) return word;
  return static_cast<const ValueCell*>(WordToPointer(word & ~7u))->value.word;
}

uint32_t ScriptValue::GetType() const {
  uint32_t w = ResolvedWord();
  uint32_t tag = w & 7;
  return tag == kTagSpecial ? (w & 0x1F) : tag;
}

double ScriptValue::GetNumber() const {
  uint32_t w = ResolvedWord();
  if ((w & 7) == kTagInteger) return static_cast<double>(static_cast<int32_t>(w) >> 3);
  if ((w & 7) == kTagDouble) return *static_cast<const double*>(WordToPointer(w & ~7u));
  return 0.0;
}

bool ScriptValue::IsNonEmptyName() const {
  uint32_t w = ResolvedWord();
  if ((w & 7) != kTagName || (w & ~7u) == 0) return false;
  return static_cast<ScriptString*>(WordToPointer(w & ~7u))->length != 0;
}

ScriptObject* ScriptValue::GetObjectPointer() const {
  uint32_t w = ResolvedWord();
  return (w & 7) == kTagObject ? static_cast<ScriptObject*>(WordToPointer(w & ~7u)) : nullptr;
}

ScriptString* ScriptValue::GetStringPointer() const {
  uint32_t w = ResolvedWord();
  uint32_t t = w & 7;
  return (t == kTagString || t == kTagName) ? static_cast<ScriptString*>(WordToPointer(w & ~7u)) : nullptr;
}

namespace {
thread_local uint64_t numberBoxes = 0;
}  // namespace

uint64_t NumberBoxesMade() { return numberBoxes; }

void MakeNumberValue(ScriptValue* out, double x, GarbageCollector* collector) {
  // Round to nearest as the script engine's control word does; only exact
  // integers of the 29-bit range take the integer form (-0.0 compares equal to 0).
  if (x >= ScriptValue::kIntMin && x <= ScriptValue::kIntMax) {
    int32_t n = static_cast<int32_t>(std::nearbyint(x));
    if (static_cast<double>(n) == x) {
      out->word = static_cast<uint32_t>(n) << 3;
      return;
    }
  }
  double* box = collector ? static_cast<double*>(collector->Alloc(sizeof(double), 0)) : nullptr;
  if (!box) {
    // Out of collector memory: NaN is the one number that needs no storage to mean "no value".
    out->word = ScriptValue::kUndefined;
    return;
  }
  *box = x;
  ++numberBoxes;
  out->word = PointerToWord(box) | ScriptValue::kTagDouble;
}

uint32_t NumberToUint32(double x) {
  if (std::isnan(x) || std::isinf(x)) return 0;
  double m = std::floor(std::fabs(x));
  if (x < 0) m = -m;
  if (std::fabs(m) > 4294967295.0) m = std::fmod(m, 4294967296.0);
  if (m < 0) m += 4294967296.0;
  return static_cast<uint32_t>(static_cast<int64_t>(m));
}

void ScriptValue::SetNumber(double x, CorePlayer* player) {
  MakeNumberValue(this, x, player ? player->GetCollector() : nullptr);
}

void ScriptValue::SetInt(int32_t n, CorePlayer* player) {
  if ((static_cast<int32_t>(static_cast<uint32_t>(n) << 3) >> 3) == n) {
    word = static_cast<uint32_t>(n) << 3;
    return;
  }
  SetNumber(static_cast<double>(n), player);
}

// The one decoding of 8-bit movie text: code-page text (double-byte characters one unit each) below
// version 6, UTF-8 from 6 on.
static ScriptString* NewStringFromText(CorePlayer* player, const char* text, int version) {
  return ScriptStringRef(player, text, version).string;
}

void ScriptValue::SetString(CorePlayer* player, const char* text, int version) {
  if (version <= 5 && !text) return;
  ScriptString* s = NewStringFromText(player, text, version);
  word = PointerToWord(s) | kTagString;
}

void ScriptValue::SetStringFromBuffer(CorePlayer* player, const CharBuffer& buffer, int version) {
  ScriptString* s = NewStringFromText(player, buffer.Data(), version);
  word = PointerToWord(s) | kTagString;
}

void StoreValueThroughCell(ScriptValue* slot, const ScriptValue& value) {
  if (ValueCell* cell = slot->GetCell()) {
    ScriptValue::SetCellValue(cell, value);
    return;
  }
  ScriptValue plain(value.ResolvedWord());
  slot->Assign(&plain);
}

ScriptValue* NewUndefinedValueArray(GarbageCollector* collector, uint32_t count) {
  ScriptValue* values = static_cast<ScriptValue*>(collector->Alloc(count * sizeof(ScriptValue), 3));
  if (!values) return nullptr;
  for (uint32_t i = 0; i < count; ++i) values[i].word = ScriptValue::kUndefined;
  return values;
}

void ScriptValue::SetStringObject(ScriptString* string) { word = PointerToWord(string) | kTagString; }

void ScriptValue::SetObject(ScriptObject* object) {
  if (!object) {
    word = kUndefined;
    return;
  }
  CorePlayer* player = object->Player();
  if (player && !player->MayAccessObject(object, 0)) {
    word = kUndefined;
    return;
  }
  if (object->GetDisplayObject()) {
    ClipObjectRef* ref = object->GetObjectRef();
    word = ref ? (PointerToWord(ref) | kTagClip) : kUndefined;
    return;
  }
  word = PointerToWord(object) | kTagObject;
}

void ScriptValue::SetNewObject(CorePlayer* player) { SetObject(player->CreateScriptObject(0)); }
void ScriptValue::SetNewArray(CorePlayer* player) { SetObject(player->CreateArray(0)); }

void ScriptValue::Clear() {
  ReleaseObject();
  word = kUndefined;
}

void ScriptValue::ReleaseObject() const {
  ScriptObject* o = GetObjectPointer();
  if (o) ReleaseObjectRef(o);
}

void ScriptValue::ReplaceWithObject(ScriptObject* object) {
  Clear();
  if (object) AddObjectRef(object);
  SetObject(object);
}

void ScriptValue::ReplaceWithNewObject(CorePlayer* player) { ReplaceWithObject(player->CreateScriptObject(0)); }
void ScriptValue::ReplaceWithNewArray(CorePlayer* player) { ReplaceWithObject(player->CreateArray(0)); }

void ScriptValue::TraceStore() {
  // Only a stored pointer needs the barrier, and its collector can tell whether
  // this slot lies in collector memory.
  uint32_t tag = word & 7;
  if (tag == kTagInteger || tag == kTagSpecial) return;
  GarbageCollector::WriteBarrierAt(this, WordToPointer(word & ~7u));
}

void ScriptValue::InitCopy(const ScriptValue& source) {
  ScriptObject* o = source.GetObjectPointer();
  if (o) {
    word = kUndefined;
    ReplaceWithObject(o);
    return;
  }
  word = source.word;
}

void ScriptValue::Assign(const ScriptValue* source) {
  if (source == this) return;
  // Take the source first: clearing this slot may drop the last reference it names.
  ScriptValue copy;
  copy.InitCopy(*source);
  Clear();
  word = copy.word;
}

void ScriptValue::AssignWithBarrier(const ScriptValue* source) {
  if (source->word) BarrierForField(this, source->word);
  Assign(source);
}

const uint16_t* ScriptValue::GetWideText() const {
  ScriptString* s = GetStringPointer();
  return s ? s->GetWideText() : nullptr;
}

char* ScriptValue::CopyText() const {
  ScriptString* s = GetStringPointer();
  if (!s) {
    char* empty = static_cast<char*>(AllocateMemory(1));
    if (empty) empty[0] = 0;
    return empty;
  }
  return s->length ? s->ToText() : nullptr;
}

char* ScriptValue::CopyUtf8Text() const {
  ScriptString* s = GetStringPointer();
  if (!s) {
    char* empty = static_cast<char*>(AllocateMemory(1));
    if (empty) empty[0] = 0;
    return empty;
  }
  return s->length ? s->ToUtf8() : nullptr;
}

DisplayObject* ScriptValue::ToDisplayObject() const {
  uint32_t w = ResolvedWord();
  ScriptObject* o = nullptr;
  if ((w & 7) == kTagClip) {
    o = static_cast<ClipRef*>(WordToPointer(w & ~7u))->Resolve(false);
  } else if ((w & 7) == kTagObject) {
    o = static_cast<ScriptObject*>(WordToPointer(w & ~7u));
  }
  return o ? o->GetDisplayObject() : nullptr;
}

double ScriptValue::ToNumber(ScriptValue value, int mode, CorePlayer* player) {
  uint32_t w = value.ResolvedWord();
  if ((w & 7) == kTagInteger) return static_cast<double>(static_cast<int32_t>(w) >> 3);
  if ((w & 7) == kTagDouble) return *static_cast<const double*>(WordToPointer(w & ~7u));
  uint32_t tag = w & 7;
  bool pointer = tag == kTagClip || tag == kTagString || tag == kTagName || tag == kTagObject;
  if (!player && pointer && (w & ~7u)) player = PlayerOfObject(WordToPointer(w & ~7u));
  if (!player) {
    // No player to ask: the plain conversions that do not depend on a movie version.
    if (w == kTrue) return 1.0;
    if (w == kFalse || w == kNull) return 0.0;
    return std::nan("");
  }
  return player->ValueToNumber(ScriptValue(w), mode);
}

int32_t ScriptValue::ToInteger(ScriptValue value) {
  uint32_t w = value.ResolvedWord();
  if ((w & 7) == kTagInteger) return static_cast<int32_t>(w) >> 3;
  return static_cast<int32_t>(NumberToUint32(ToNumber(ScriptValue(w), 0)));
}

void ScriptValue::SetCellValue(ValueCell* cell, const ScriptValue& value) {
  ScriptValue copy;
  copy.InitCopy(ScriptValue(value.ResolvedWord()));
  cell->value.Clear();
  cell->value.word = copy.word;
  BarrierForContainer(cell, copy.word);
}

void ScriptValue::BindToCell(CorePlayer* player, ScriptValue name) {
  if (name.GetType() != kTagName) {
    if (Tag() == kTagCell) word = GetCell()->value.word;  // the cell's reference moves to the slot
    return;
  }
  ValueCell* cell = static_cast<ValueCell*>(player->GetCollector()->Alloc(sizeof(ValueCell), 3));
  if (!cell) return;
  cell->name.word = kUndefined;
  cell->value.word = kUndefined;
  if (Tag() == kTagCell) {
    // The old cell may still be referenced (the bound-variable table): it keeps
    // its own reference and the new cell takes another.
    cell->value.InitCopy(GetCell()->value);
  } else {
    // The slot's own reference moves into the cell, so the counts stay as they were.
    cell->value.word = word;
  }
  BarrierForContainer(cell, cell->value.word);
  BarrierForContainer(cell, name.word);
  cell->name.word = name.ResolvedWord();
  word = PointerToWord(cell) | kTagCell;
}

void ScriptValue::BindToCellWithBarrier(CorePlayer* player, ScriptValue name) {
  BindToCell(player, name);
  BarrierForField(this, word);
}

void ScriptValue::GetCellName(ScriptValue* out) const {
  ValueCell* cell = GetCell();
  out->word = cell ? cell->name.word : kUndefined;
}

}  // namespace tvx
