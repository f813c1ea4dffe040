// The script value word and the stores that keep the collector informed.
#pragma once
#include <cassert>
#include <cstddef>
#include <cstdint>

namespace tvx {

class CharBuffer;
class CorePlayer;
class DisplayObject;
class GarbageCollector;
class RefCountedObject;
class ScriptObject;
class ScriptString;
struct ValueCell;

inline uint32_t PointerToWord(const void* p) {
  assert(reinterpret_cast<uintptr_t>(p) <= 0xFFFFFFFFu && "collected objects live below 4 GB");
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}
inline void* WordToPointer(uint32_t w) { return reinterpret_cast<void*>(static_cast<uintptr_t>(w)); }

// Collected objects live below 4 GB, so a reference between them is one 32-bit word.
template <class T>
struct GcPointer {
  uint32_t word = 0;
  T* get() const { return reinterpret_cast<T*>(static_cast<uintptr_t>(word)); }
  T* operator->() const { return get(); }
  explicit operator bool() const { return word != 0; }
  void setRaw(T* p) { word = PointerToWord(p); }
};


void AddObjectRef(RefCountedObject* object);
void ReleaseObjectRef(RefCountedObject* object);

struct ScriptValue {
  enum Tag : uint32_t {
    kTagInteger = 0,
    kTagDouble = 1,
    kTagSpecial = 2,
    kTagClip = 3,
    kTagString = 4,
    kTagName = 5,
    kTagObject = 6,
    kTagCell = 7,
  };
  // Type codes of the specials (the five low bits of a tag-2 word).
  static constexpr uint32_t kUndefined = 0x02;
  static constexpr uint32_t kNull = 0x0A;
  static constexpr uint32_t kBoolean = 0x12;
  static constexpr uint32_t kFalse = 0x12;
  static constexpr uint32_t kTrue = 0x32;
  static constexpr int32_t kIntMin = -268435456;
  static constexpr int32_t kIntMax = 268435455;

  uint32_t word;

  constexpr ScriptValue() : word(kUndefined) {}
  constexpr explicit ScriptValue(uint32_t w) : word(w) {}

  static ScriptValue FromWord(uint32_t w) { return ScriptValue(w); }
  static ScriptValue Pointer(const void* p, Tag tag) { return ScriptValue(PointerToWord(p) | tag); }

  uint32_t Tag() const { return word & 7; }
  // The word itself, or the inner word of the cell it names (cells never nest).
  uint32_t ResolvedWord() const;
  ScriptValue Resolved() const { return ScriptValue(ResolvedWord()); }
  static ScriptValue FromInteger(int32_t v) { return ScriptValue(static_cast<uint32_t>(v) << 3); }
  // This word with its tag bits cleared (no cell is looked through).
  void* RawPointer() const { return WordToPointer(word & ~7u); }

  // Type tests; all look through a cell.
  uint32_t GetType() const;
  bool IsNumber() const { return (ResolvedWord() & 7) <= kTagDouble; }
  bool IsInteger() const { return (ResolvedWord() & 7) == kTagInteger; }
  double GetNumber() const;
  bool IsString() const { uint32_t t = ResolvedWord() & 7; return t == kTagString || t == kTagName; }
  bool IsInternedString() const { return (ResolvedWord() & 7) == kTagName; }
  bool IsNull() const { return ResolvedWord() == kNull; }
  bool IsUndefined() const { return ResolvedWord() == kUndefined; }
  bool IsNullOrUndefined() const { uint32_t w = ResolvedWord(); return w == kNull || w == kUndefined; }
  bool IsBoolean() const { return GetType() == kBoolean; }
  bool IsObject() const { return (ResolvedWord() & 7) == kTagObject; }
  bool IsNonEmptyName() const;
  // The value's pointer part, looking through a cell.
  void* UntaggedPointer() const { return WordToPointer(ResolvedWord() & ~7u); }
  ScriptObject* GetObjectPointer() const;  // null unless type 6
  ScriptString* GetStringPointer() const;  // null unless type 4 or 5
  ValueCell* GetCell() const { return Tag() == kTagCell ? static_cast<ValueCell*>(WordToPointer(word & ~7u)) : nullptr; }
  int32_t GetIntValue() const { return static_cast<int32_t>(ResolvedWord()) >> 3; }

  // Setters for an empty slot.
  void SetUndefined() { word = kUndefined; }
  void SetNull() { word = kNull; }
  void SetBool(int flag) { word = flag ? kTrue : kFalse; }
  void SetNumber(double x, CorePlayer* player);
  void SetInt(int32_t n, CorePlayer* player);
  void SetIntForward(int32_t n, CorePlayer* player) { SetInt(n, player); }
  void SetString(CorePlayer* player, const char* text, int version);
  void SetStringFromBuffer(CorePlayer* player, const CharBuffer& buffer, int version);
  void SetStringObject(ScriptString* string);
  void SetObject(ScriptObject* object);
  void SetNewObject(CorePlayer* player);
  void SetNewArray(CorePlayer* player);

  // Clear first, then set.
  void Clear();
  void ReplaceWithNumber(double x, CorePlayer* player) { Clear(); SetNumber(x, player); }
  void ReplaceWithInt(int32_t n, CorePlayer* player) { Clear(); SetInt(n, player); }
  void ReplaceWithBool(int flag) { Clear(); SetBool(flag); }
  void ReplaceWithNull() { Clear(); SetNull(); }
  void ReplaceWithUndefined() { Clear(); }
  void ReplaceWithString(CorePlayer* player, const char* text, int version) { Clear(); SetString(player, text, version); }
  void ReplaceWithStringFromBuffer(CorePlayer* player, const CharBuffer& b, int version) {
    Clear();
    SetStringFromBuffer(player, b, version);
  }
  void ReplaceWithStringObject(ScriptString* s) { Clear(); SetStringObject(s); }
  void ReplaceWithObject(ScriptObject* object);
  void ReplaceWithNewObject(CorePlayer* player);
  void ReplaceWithNewArray(CorePlayer* player);

  // Replace forms for slots that may lie inside collector memory.
  void ReplaceWithNumberTraced(double x, CorePlayer* player) { ReplaceWithNumber(x, player); TraceStore(); }
  void ReplaceWithStringTraced(CorePlayer* player, const char* text, int version) {
    ReplaceWithString(player, text, version);
    TraceStore();
  }
  void ReplaceWithStringFromBufferTraced(CorePlayer* player, const CharBuffer& b, int version) {
    ReplaceWithStringFromBuffer(player, b, version);
    TraceStore();
  }
  void ReplaceWithStringObjectTraced(ScriptString* s) { ReplaceWithStringObject(s); TraceStore(); }
  void ReplaceWithObjectTraced(ScriptObject* o) { ReplaceWithObject(o); TraceStore(); }

  // Copies with reference counting.
  void InitCopy(const ScriptValue& source);
  void Assign(const ScriptValue* source);
  void AssignWithBarrier(const ScriptValue* source);
  void ReleaseObject() const;

  int GetBoolean() const { return static_cast<int32_t>(ResolvedWord()) >> 5; }
  void GetPointer(uint32_t* out) const { *out = ResolvedWord() & ~7u; }
  const uint16_t* GetWideText() const;
  char* CopyText() const;
  char* CopyUtf8Text() const;
  DisplayObject* ToDisplayObject() const;

  static double ToNumber(ScriptValue value, int mode, CorePlayer* player = nullptr);
  static int32_t ToInteger(ScriptValue value);

  // Cells: a slot bound to a name holds a cell {name, value}.
  void BindToCell(CorePlayer* player, ScriptValue name);
  void BindToCellWithBarrier(CorePlayer* player, ScriptValue name);
  void GetCellName(ScriptValue* out) const;
  static void SetCellValue(ValueCell* cell, const ScriptValue& value);

  bool operator==(const ScriptValue& o) const { return word == o.word; }
  bool operator!=(const ScriptValue& o) const { return word != o.word; }

  void TraceStore();
};
static_assert(sizeof(ScriptValue) == 4, "a script value is one 32-bit word");

// A bound cell: the name the value is bound to, then the value.
struct ValueCell {
  ScriptValue name;
  ScriptValue value;
};

// The player whose collector owns the page of a collected object; null when none.
CorePlayer* PlayerOfObject(const void* collected);
GarbageCollector* CollectorOfObject(const void* collected);

// Reports a store into a field of a collector object while the collector marks.
void BarrierForField(const void* field, uint32_t word);
void BarrierForContainer(const void* container, uint32_t word);

// Pointer-field store helpers for collector objects.
template <class T>
T* StoreGcPointer(GcPointer<T>* field, T* p) {
  if (p) BarrierForField(field, PointerToWord(p));
  field->setRaw(p);
  return p;
}
template <class T>
void StoreCountedRef(GcPointer<T>* field, T* p) {
  T* old = field->get();
  if (p) AddObjectRef(p);  // taken first so that storing the same object never frees it
  if (old) ReleaseObjectRef(old);
  if (p) BarrierForField(field, PointerToWord(p));
  field->setRaw(p);
}
template <class T>
void StoreCountedRefIfChanged(GcPointer<T>* field, T* p) {
  if (field->get() != p) StoreCountedRef(field, p);
}
template <class T>
void ReleaseCountedRef(GcPointer<T>* field) {
  if (field->get()) ReleaseObjectRef(field->get());
}

// Stores a value into a slot; a slot bound to a cell gets the value in its cell.
void StoreValueThroughCell(ScriptValue* slot, const ScriptValue& value);
// Releases the field's old object, stores the new one and adds a reference.
template <class T>
T* AssignCountedRef(GcPointer<T>* field, T* p) {
  StoreCountedRef(field, p);
  return p;
}
// A collector block of count values, every one undefined; null without memory.
ScriptValue* NewUndefinedValueArray(GarbageCollector* collector, uint32_t count);

// Number normalisation: the integer form when exact, else a boxed double.
void MakeNumberValue(ScriptValue* out, double x, GarbageCollector* collector);
// NaN and infinities give 0; else the low 32 bits of the truncated value, modulo 2^32.
uint32_t NumberToUint32(double x);

}  // namespace tvx
