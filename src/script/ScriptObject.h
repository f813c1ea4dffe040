// Script objects: an ordered property table, its hash index, a prototype link,
// a native kind and a copy-on-write extension record.
#pragma once
#include <atomic>
#include <cstdint>

#include "core/GarbageCollector.h"
#include "script/NativeCall.h"
#include "script/ScriptValue.h"

namespace tvx {

class ClipObjectRef;
class ClipRef;
class CorePlayer;
class DisplayObject;
class NameTable;
class SecurityContext;
class Timeline;
class WatchTable;
struct WatchRecord;

// Property attributes.
enum PropertyAttribute : uint32_t {
  kDontEnum = 0x0001,
  kDontDelete = 0x0002,
  kReadOnly = 0x0004,
  kAssignReadOnly = 0x0040,    // SetMember flag: store even when ReadOnly; never stored
  kVisibleFrom6 = 0x0080,
  kVisibleBelow6 = 0x0100,
  kNoInheritedSetter = 0x0200,  // SetMember flag: skip the prototype setter search
  kVisibleFrom7 = 0x0400,
  kWatched = 0x0800,
  kVisibleFrom8 = 0x1000,
};

// Native kinds this layer relies on.
enum : uint8_t { kNativeKindArray = 7, kNativeKindSound = 9 };

// Object flag bits.
// kObjectIsSuper: a super reference, whose inner value is the object it stands for.
// kObjectArgumentsPending: a call's locals whose "arguments" entry waits for its accessor, defined
// when something first finds the entry (DefineArgumentsAccessor).
// kObjectMayHaveProto: some name beginning "__" was added, so that __proto__ may be among the names;
// without it GetProto need not look.
enum : uint8_t {
  kObjectHasAccessors = 0x01,
  kObjectNativeAccessorsBound = 0x02,
  kObjectHasResolve = 0x04,
  kObjectIsSuper = 0x08,
  kObjectArgumentsPending = 0x10,
  kObjectMayHaveProto = 0x20,
};

// Attributes beyond the two inline bits live here; the entry's name word then points to it.
struct PropertyAttributeCell {
  uint32_t name;
  uint8_t mark;
  uint8_t pad;
  uint16_t attributes;
};

// A property table entry: the value, then the name word (name pointer | DontDelete<<1 | DontEnum,
// or cell pointer | 4 | inline bits).
struct ScriptProperty {
  ScriptValue value;
  uint32_t nameWord;

  bool HasCell() const { return (nameWord & 4) != 0; }
  PropertyAttributeCell* Cell() const {
    return HasCell() ? static_cast<PropertyAttributeCell*>(WordToPointer(nameWord & ~7u)) : nullptr;
  }
  // The name string's address (through the cell); 0 for a hole.
  uint32_t NamePointer() const { return HasCell() ? Cell()->name : (nameWord & ~7u); }
  ScriptString* NameString() const { return static_cast<ScriptString*>(WordToPointer(NamePointer())); }
  bool IsLive() const { return NamePointer() != 0; }
  void GetName(ScriptValue* out) const;
  ScriptValue Name() const {
    uint32_t p = NamePointer();
    return ScriptValue(p ? (p | ScriptValue::kTagName) : ScriptValue::kUndefined);
  }

  uint16_t GetFlags() const;
  // An entry added in the same step took a new shape for its object, which no remembered path can
  // hold: marking it needs no move of the attribute epoch.
  void SetFlags(uint32_t bits, bool entryJustAdded = false);
  void ClearFlags(uint32_t bits);
  bool IsPermanent() const { return (nameWord & kDontDelete) != 0; }
  bool IsWatched() const { return (GetFlags() & kWatched) != 0; }
  bool IsHiddenFromVersion6() const { return (GetFlags() & kVisibleFrom7) != 0; }
  bool IsHiddenFromVersion7() const { return (GetFlags() & kVisibleFrom8) != 0; }
  uint8_t GetCellFlags() const { return HasCell() ? Cell()->mark : 0; }
  bool GetCellFlag1() const { return (GetCellFlags() & 2) != 0; }
  bool GetCellFlag2() const { return (GetCellFlags() & 4) != 0; }
  void SetCellFlags(uint8_t mark);
  void SetCellFlagBit0();
  bool MakeExtensionCell();

  // Stores the plain name pointer (attribute bits dropped), with the barrier.
  void SetName(ScriptValue name);
  // As SetName but without barrier or counting, for a decoder filling a fresh entry.
  void SetNameFromValue(ScriptValue name);
  // Empties the entry: value released, cell freed, name word 0.
  void Clear();
};
using PropertySlot = ScriptProperty;
static_assert(sizeof(ScriptProperty) == 8, "a property entry is two words");

// Open-addressing index over a property table: slot numbers, -1 empty, -2 removed.
class PropertyIndex : public CollectedObject {
 public:
  static constexpr int32_t kEmpty = -1;
  static constexpr int32_t kRemoved = -2;
  static PropertyIndex* Create(GarbageCollector* collector, uint32_t capacity);
  ~PropertyIndex() override;

  bool Insert(ScriptProperty* table, int32_t entry, bool caseSensitive);
  bool Remove(ScriptProperty* table, ScriptValue name, bool caseSensitive);
  bool Lookup(const ScriptProperty* table, ScriptValue name, int32_t* out, bool caseSensitive) const;
  uint32_t Find(const ScriptProperty* table, uint32_t name, bool caseSensitive) const;
  bool Grow(ScriptProperty* table);
  void Reset();
  int32_t* Entries() const { return entries.get(); }

  GcPointer<int32_t> entries;
  uint32_t capacity = 0;
  uint32_t count = 0;
  uint32_t removed = 0;
};

// Walks a property table's whole capacity, skipping holes.
struct PropertyIterator {
  int32_t index = -1;
  int32_t end = -1;
  int32_t step = 1;
  ScriptProperty* table = nullptr;
  void Start(const ScriptObject* object, bool backwards);
  ScriptProperty* Next();
};

// The interface list of a prototype: a count, then that many values.
struct ScriptValueList {
  uint32_t count;
  ScriptValue values[1];
  static ScriptValueList* Create(GarbageCollector* collector, const ScriptValue* values, uint32_t n);
};

// Rarely used fields, shared read-only until an object first writes one.
struct ScriptObjectExtension {
  int32_t serialIndex;
  void* soundLink;
  GcPointer<WatchTable> watchTable;
  ScriptValue boundName;
  GcPointer<ClipObjectRef> objectRef;
  GcPointer<ClipRef> clipRef;
  char* text;
  NativeDispatcher nativeDispatcher;
  NativeFinalizer nativeFinalizer;
  ScriptValue nativeData;
  void* sharedObjectLinks;
  GcPointer<ScriptValueList> interfaces;

  void FillDefaults();
  static ScriptObjectExtension* SharedDefault();
};

// A value no object's shape has held yet.
uint64_t NextObjectShape();
// Moves on whenever some property's visibility marks or watch change: remembered lookups that saw
// those marks are no longer trusted. Read on every remembered lookup, so inline.
extern std::atomic<uint64_t> propertyAttributeEpoch;
inline uint64_t PropertyAttributeEpoch() { return propertyAttributeEpoch.load(std::memory_order_relaxed); }
// A handler bit set, or an entry a prototype lookup may find replaced, without a new shape: the
// prototype chains' handler masks kept while the masks may be stale are forgotten.
void NoteHandlerChainChange();

class ScriptObject : public RefCountedObject {
 public:
  ScriptObject(CorePlayer* player, uint32_t capacity);
  ~ScriptObject() override;

  // Virtual operations.
  virtual bool IsFunction() const { return Extension()->nativeDispatcher != nullptr; }
  virtual DisplayObject* GetDisplayObject() const { return nullptr; }
  // The timeline a clip's root object stands for; null for plain objects and functions.
  virtual Timeline* GetTimeline() const { return nullptr; }
  // Whether the object may ever stand for a clip (a clip's root object, even one whose clip is gone).
  virtual bool MayStandForClip() const { return false; }
  // Where an object keeps the reference values of it hold, when not in its extension (a clip's object,
  // which every value naming the clip needs: an extension of its own for each would cost an allocation).
  virtual GcPointer<ClipObjectRef>* OwnObjectRef() { return nullptr; }

  CorePlayer* Player() const { return PlayerOfObject(this); }
  ScriptObjectExtension* Extension() const { return extension; }
  bool HasPrivateExtension() const { return extension != ScriptObjectExtension::SharedDefault(); }

  // Lookups.
  ScriptProperty* FindProperty(ScriptValue name, bool caseSensitive) const;
  ScriptProperty* FindPropertyExact(ScriptValue name);
  ScriptProperty* FindPropertyByRule(ScriptValue name) const;
  ScriptProperty* FindPropertyNoCase(const char* text) const;
  ScriptProperty* GetMemberByName(const char* text) const;
  ScriptProperty* FindResolve() const;
  ScriptObject* GetProto() const;
  // The object the inner value stands in for: a clip reference's script object, an object itself; else null.
  ScriptObject* GetInnerObject() const;
  ScriptObject* AsPlainFunction() { return IsFunction() && !Extension()->nativeDispatcher ? this : nullptr; }
  bool IsCaseSensitive() const;  // the case rule of the lookup movie

  // Table upkeep.
  ScriptProperty* AddEntry(ScriptValue name, uint32_t attributes, bool caseSensitive);
  bool DeleteProperty(ScriptValue name);
  void ClearProperties();
  ScriptProperty* Table() const { return table.get(); }
  bool OwnsEntry(const ScriptProperty* e) const { return e >= table.get() && e < table.get() + capacity; }

  // Security contexts.
  void Reshape() { shape = NextObjectShape(); }
  void SetSecurityContext(SecurityContext* context);
  void SetSecondSecurityContext(SecurityContext* context);
  SecurityContext* GetSecurityContext() const {
    return secondSecurityContext ? secondSecurityContext : securityContext;
  }
  bool HasSecurityContext() const { return securityContext != nullptr; }

  // Extension record (copy on write).
  ScriptObjectExtension* MakeExtensionPrivate();
  void SetSerialIndex(int32_t index);
  void SetSoundLink(void* link);
  void SetWatchTable(WatchTable* table);
  void SetBoundName(ScriptValue name);
  void SetObjectRef(ClipObjectRef* ref);
  void StoreClipRef(ClipRef* ref);
  void SetExtensionText(const char* text);
  void SetNativeHandler(NativeDispatcher dispatcher);
  void SetNativeFinalizer(NativeFinalizer finalizer);
  void SetNativeData(uint32_t data);
  void** GetExtensionLinks();
  void SetInterfaces(const ScriptValue* values, uint32_t n);
  ScriptObject* GetInterface(uint32_t i) const;
  uint32_t GetInterfaceCount() const;
  ClipObjectRef* GetObjectRef();
  ClipRef* GetClipRef();

  // Member get and set.
  ScriptProperty* SetMember(ScriptValue name, ScriptValue value, uint32_t flags);
  ScriptProperty* SetMemberByName(const char* name, ScriptValue value, uint32_t flags);
  // SetMember for a name the object most likely lacks (a decoder filling an object it has just made):
  // the same store, without the general path's work when nothing can see it. Anything out of the way (a
  // name already present, an accessor on the prototype chain, a watched, tracked or clip object, the
  // names the player reacts to) goes through SetMember.
  ScriptProperty* AppendMember(ScriptValue name, ScriptValue value, uint32_t flags);
  // The class members of an object just made (constructor, then __proto__ with protoFlags), stored as
  // two AppendMember calls would store them. False, with nothing stored, when the object is not plainly
  // new (members besides its length, a prototype, a watch, another sandbox...): the caller appends.
  bool StoreClassOfNew(CorePlayer* player, ScriptValue cls, ScriptValue proto, uint32_t protoFlags);
  // The __proto__ of an object with no member yet (a native function just made), stored as SetProto
  // stores it. False, with nothing stored, unless the object is that plain (see StoreClassOfNew).
  bool StoreProtoOfNew(CorePlayer* player, ScriptValue proto, uint32_t protoFlags);
  bool SetNumberMember(const char* name, double x);
  bool SetBoolMember(const char* name, int flag);
  bool SetStringMember(ScriptValue name, const char* text);
  bool SetStringMemberByName(const char* name, const char* text);
  bool SetProto(ScriptValue value, uint32_t flags);
  void SetSlotValue(ScriptProperty* entry, const ScriptValue& value);
  // SetSlotValue for an entry AddEntry has just made, given the player this object belongs to.
  void StoreNewEntryValue(CorePlayer* player, ScriptProperty* entry, ScriptValue value);
  // Records an assigned clip member in the player's bound-variable table (its cell bound to the path).
  void NoteBoundVariable(CorePlayer* player, ScriptProperty* entry, ScriptValue name, bool cs);
  int32_t GetLength() const;
  void GetElement(int32_t n, ScriptValue* out) const;
  uint32_t GetHandlerMask() const;
  void UpdateHandlerMask();

  // Arrays.
  void SetLength(int32_t n, bool create);
  // plainChain: the caller knows the object an array with no watch whose prototype chain holds no
  // accessor (NativeCall::thisStoresPlain): the new element is appended (AppendMember).
  void PushElement(ScriptValue value, uint32_t flags, bool plainChain = false);
  void PopElement(ScriptValue* out);
  // The two ends of a plain native array worked in place (see ScriptArray.cpp); false, with nothing done,
  // for anything else, which PushElement and PopElement take the general way. Push asks plainChain of its
  // caller.
  // *lengthAfter: the length as GetLength reads it once the store is done.
  bool PushPlainElement(CorePlayer* player, ScriptValue value, int32_t* lengthAfter);
  bool PopPlainElement(CorePlayer* player, ScriptValue* out);
  // SetLength and SetElement (plainChain asked of the caller) on such an array, likewise.
  bool SetPlainLength(CorePlayer* player, int32_t n);
  bool SetPlainElement(CorePlayer* player, int32_t index, ScriptValue value, int32_t* lengthAfter);
  // Shift's whole work on such an array whose elements move one by one (see ShiftElement).
  bool ShiftPlainElement(CorePlayer* player, ScriptValue* out);
  // Array's push, unshift and shift: the values appended (or stored at the front after the elements
  // are moved up), the length given back as GetLength reads it afterwards; shift gives element 0 and
  // moves the rest down. plainChain as for PushElement.
  int32_t PushElements(const ScriptValue* values, int32_t count, bool plainChain);
  int32_t UnshiftElements(const ScriptValue* values, int32_t count, bool plainChain);
  void ShiftElement(ScriptValue* out);
  // Whether a copy of source's elements onto the end of this array may read them in place and append
  // them as PushElement does with plainChain: both plain native arrays, reached quietly, and no accessor
  // or access question on this array's chain; *sourceLength: source's length. ElementInPlace then reads
  // element index of such a source of that length as GetElement would.
  bool CopiesPlainlyFrom(CorePlayer* player, ScriptObject* source, int32_t* sourceLength);
  ScriptValue ElementInPlace(CorePlayer* player, int32_t index, int32_t length);
  // plainChain as for PushElement: the element, gone once deleted, is stored anew by AppendMember.
  void SetElement(int32_t index, ScriptValue value, bool plainChain = false);
  void MoveElement(int32_t from, int32_t to);
  void MoveArrayElements(int32_t k);
  // Indices of the elements in [lo, hi) that exist, ascending, in a new block (AllocateMemory) of
  // *count entries; null when there are none or memory ran out. For walks of sparse arrays.
  int32_t* ExistingElementIndices(int64_t lo, int64_t hi, uint32_t* count) const;

  // Watches and accessors.
  bool Watch(ScriptValue name, ScriptValue callback, ScriptValue userData, bool caseSensitive);
  bool Unwatch(ScriptValue name);
  bool AddProperty(ScriptValue name, ScriptValue getter, ScriptValue setter, uint32_t flags);
  // The accessor pair of entry e; added: e was added in this step (see ScriptProperty::SetFlags).
  bool AttachAccessors(ScriptProperty* e, bool added, ScriptValue name, ScriptValue getter, ScriptValue setter,
                       uint32_t attributes, uint32_t tableSlots);
  WatchRecord* FindWatch(ScriptValue name) const;
  void CallWatcher(WatchRecord* record, ScriptProperty* entry, ScriptValue* value, bool created);
  void DropWatchOnDelete(ScriptValue name);
  // "arguments" of a call frame's locals: an accessor over the running frame's arguments object.
  // With the fast paths on, the entry is made now and the accessor when something first finds it.
  bool DefineArgumentsAccessor();
  // Every lookup passes what it found through here: a pending "arguments" entry gets its accessor
  // before anyone reads its value or attributes.
  ScriptProperty* Settled(ScriptProperty* e) const {
    if ((flags & kObjectArgumentsPending) && e != nullptr) SettleArgumentsAt(e);
    return e;
  }
  // For walks over the whole table that look at attributes: the pending accessor is defined first.
  void SettleArguments() const;
  bool DefineNativeAccessor(const char* name, NativeDispatcher dispatcher, int32_t getter, int32_t setter,
                            uint32_t attributes);

  // Fields, in the order the design gives them.
  ScriptValue innerValue;
  GcPointer<ScriptObject> protoLink;
  GcPointer<ScriptProperty> cache;
  GcPointer<PropertyIndex> index;
  GcPointer<ScriptProperty> table;
  uint32_t used = 0;
  uint32_t capacity = 0;
  uint8_t flags = 0;
  uint8_t nativeKind = 0;
  uint32_t handlerMask = 0;
  // Security contexts are native records of the sandbox, so these are full pointers.
  SecurityContext* securityContext = nullptr;
  SecurityContext* secondSecurityContext = nullptr;
  // The shared default comes from the program's allocator, so this is a full pointer.
  ScriptObjectExtension* extension = nullptr;
  // Taken afresh whenever what a lookup passing through this object could find changes: a name
  // added, the prototype or the sandbox replaced. Never given twice, so that an object made later at
  // the same address is told apart; remembered lookup paths compare it.
  uint64_t shape = NextObjectShape();

 private:
  bool RebuildTable(bool caseSensitive);
  ScriptProperty* FindPropertyUnsettled(ScriptValue name, bool caseSensitive) const;
  ScriptProperty* FindPropertyExactUnsettled(ScriptValue name);
  void SettleArgumentsAt(ScriptProperty* e) const;
  bool AttachArgumentsAccessor(ScriptProperty* e);
  ScriptProperty* LookupForSet(ScriptValue name, bool caseSensitive);
  // After entry e (named __proto__) was stored: the link the walks follow, and the handler masks.
  void NoteProtoStored(CorePlayer* player, ScriptProperty* e);
  uint32_t ComputeHandlerMask() const;
  void DeleteElementsFrom(int32_t first, int32_t end);
};

// Native accessor: two native function objects as getter and setter of a name.
bool AddNativeAccessor(ScriptObject* object, ScriptValue name, NativeDispatcher dispatcher, int32_t getter,
                       int32_t setter, uint32_t attributes);
// Binds a packed list of names (NUL-separated, ended by an empty name) once per prototype.
bool AddNativeAccessors(ScriptObject* object, const char* names, NativeDispatcher dispatcher, int32_t base);

// Case-insensitive name equality: the same case-folded twin.
bool NamesEqual(ScriptValue a, ScriptValue b);
// Case-folded twin of an interned name's string (the string itself when unresolved).
uint32_t CaseFoldedTwin(uint32_t namePointer);

// Maximum prototype steps of a walk before scripts are aborted.
constexpr int kMaxProtoSteps = 256;

}  // namespace tvx
