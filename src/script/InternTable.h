// Interned names: one string per distinct text, so that names compare by address.
#pragma once
#include <cstdint>

#include "script/ScriptValue.h"

namespace tvx {

class CorePlayer;
class ScriptString;

constexpr int kClipEventCount = 26;
constexpr int kLastHandlerEvent = 16;  // events above have no handler methods on clip objects

// Names the engine itself looks up; interned once at start-up, in this field order.
struct StandardNames {
  // typeof results
  ScriptValue typeNull, typeUndefined, typeBoolean, typeString, typeObject, typeMovieClip, typeFunction,
      typeNumber;
  ScriptValue falseName, trueName, callee, caller, prototype, thisName, superName, object, constructor, proto,
      arguments, constructorHidden, function, resolve, length, scroll, version, global, parent, hitArea, root,
      maxscroll, listeners, deleteStream;
  ScriptValue array;
  ScriptValue movieClipClass;  // "MovieClip": the class every placed sprite without its own takes
  // the classes primitives are wrapped with
  ScriptValue stringClass, numberClass, booleanClass;
};

class InternTable {
 public:
  explicit InternTable(CorePlayer* player);
  ~InternTable();
  InternTable(const InternTable&) = delete;
  InternTable& operator=(const InternTable&) = delete;

  // Allocates the slots and the integer cache and interns the standard names.
  bool Init();

  void InternWideString(ScriptValue* out, const uint16_t* text);
  void InternStringValue(ScriptValue* out, ScriptString* string);
  void InternCString(ScriptValue* out, const char* text, int version);
  void IntToName(ScriptValue* out, int32_t n);
  // The name of the text when one is interned already (true, with out set); nothing is added.
  bool FindName(ScriptValue* out, const uint16_t* text) {
    int32_t slot;
    return text != nullptr && text[0] != 0 && FindInterned(out, text, &slot);
  }
  void GetClipEventName(ScriptValue* out, int index) const { *out = clipEvents_[index]; }
  int FindClipEventIndex(ScriptValue name) const;
  // The event a handler name stands for: case counts, and only events 0..16 have handlers; -1 else.
  int ClipEventIndexOfName(ScriptValue name) const;
  // Before-sweep step: forget strings nothing marked.
  void Sweep();

  ScriptString* EmptyString() const { return emptyString_.get(); }
  const StandardNames& Standard() const { return standard_; }

  // Introspection for tests and statistics.
  int32_t SlotCount() const { return slotCount_; }
  int32_t LiveCount() const { return live_; }
  int32_t DeletedCount() const { return deleted_; }
  int32_t IntCacheSize() const { return intCacheSize_; }
  bool IsIntCached(int32_t n) const { return n >= 0 && n < intCacheSize_ && intCache_[n] != 0; }

  static uint32_t HashWideText(const uint16_t* text);

 private:
  int32_t FindInternSlot(const uint16_t* text, uint32_t hash);
  void RehashInternTable(int32_t count);
  void AddInternEntry(ScriptValue* out, ScriptString* string, int32_t slot);
  // True with out set when text is empty or already interned; otherwise *slot is where it goes.
  bool FindInterned(ScriptValue* out, const uint16_t* text, int32_t* slot);
  ScriptString* NewString(const uint16_t* text, int32_t length);

  CorePlayer* player_;
  uint32_t* intCache_ = nullptr;
  int32_t intCacheSize_ = 100;
  uint32_t* slots_ = nullptr;
  int32_t slotCount_ = 1024;
  int32_t live_ = 0;
  int32_t deleted_ = 0;
  GcPointer<ScriptString> emptyString_;
  ScriptValue clipEvents_[kClipEventCount];
  StandardNames standard_;
};

}  // namespace tvx
