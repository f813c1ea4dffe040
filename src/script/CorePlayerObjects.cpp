// The player's makers of values and objects.
#include <cstring>

#include "core/GarbageCollector.h"
#include "player/CorePlayer.h"
#include "script/ClassMovieTexts.h"
#include "script/LiteralTexts.h"
#include "script/ClipRef.h"
#include "script/FrameStack.h"
#include "core/ScriptString.h"
#include "core/ValueArray.h"
#include "player/CharacterRecord.h"
#include "player/DisplayObject.h"
#include "player/MovieStream.h"
#include "script/NumberFormat.h"
#include "script/ScriptObject.h"

#include <cmath>
#include <new>

namespace tvx {

// Forgets the interned names nothing marked, before each sweep.
class PlayerCollectorObserver : public CollectorObserver {
 public:
  PlayerCollectorObserver(GarbageCollector* collector, CorePlayer* player)
      : CollectorObserver(collector), player_(player) {}
  void BeforeSweep() override { player_->SweepInternTables(); }

 private:
  CorePlayer* player_;
};

void CorePlayer::InitScriptEngine() {
  collectorObserver_ = new PlayerCollectorObserver(collector_, this);
  operands_ = new ValueArray(collector_);
  frameStack = FrameStack::Create(this, collector_);
  thrownValues = new ValueArray(collector_);
  names_.Init();
}

void CorePlayer::DestroyScriptEngine() {
  delete frameStack;
  frameStack = nullptr;
  delete operands_;
  operands_ = nullptr;
  delete thrownValues;
  delete literalTexts;
  literalTexts = nullptr;
  delete classMovieTexts;
  classMovieTexts = nullptr;
  delete domainObjects_;
  domainObjects_ = nullptr;
  thrownValues = nullptr;
  delete collectorObserver_;
  collectorObserver_ = nullptr;
  global_ = nullptr;
  argumentsAccessors[0] = argumentsAccessors[1] = nullptr;
}

int CorePlayer::LookupVersion() const {
  if (!lookupMovie) return CurrentVersion();
  return lookupMovie->GetOwnVersion();
}

const char* CorePlayer::NameText(ScriptValue name) const {
  if (name.Tag() != ScriptValue::kTagName) return nullptr;
  ScriptString* s = name.GetStringPointer();
  if (!s) return nullptr;
  if (!s->length) return "";
  // The string keeps its UTF-8 form once made; the copy handed out here is not needed.
  if (s->utf8 == nullptr) FreeMemory(s->ToUtf8());
  return s->utf8;
}

void CorePlayer::SetGlobalObject(ScriptObject* global) {
  // The field lies in the player, which the collector scans as a root.
  if (global) AddObjectRef(global);
  if (global_) ReleaseObjectRef(global_);
  global_ = global;
}

void CorePlayer::MakeNumberValue(ScriptValue* out, double x) { tvx::MakeNumberValue(out, x, collector_); }

void CorePlayer::NumberToStringValue(ScriptValue* out, double x) {
  if (std::isnan(x) && LookupVersion() == 7) x = 0;
  uint16_t text[256];
  NumberToWideString(x, text, 0, 15);
  InternWideString(out, text);
}

void CorePlayer::TypeOf(ScriptValue* out, ScriptValue value) {
  const StandardNames& sn = names_.Standard();
  switch (value.GetType()) {
    case ScriptValue::kTagInteger:
    case ScriptValue::kTagDouble:
      *out = sn.typeNumber;
      return;
    case ScriptValue::kUndefined:
      *out = sn.typeUndefined;
      return;
    case ScriptValue::kNull:
      *out = sn.typeNull;
      return;
    case ScriptValue::kBoolean:
      *out = sn.typeBoolean;
      return;
    case ScriptValue::kTagString:
    case ScriptValue::kTagName:
      *out = sn.typeString;
      return;
    case ScriptValue::kTagObject:
      *out = value.GetObjectPointer()->IsFunction() ? sn.typeFunction : sn.typeObject;
      return;
    case ScriptValue::kTagClip: {
      // Buttons, text fields and videos are clips to the display list but objects to scripts.
      DisplayObject* instance = value.ToDisplayObject();
      uint8_t kind = instance && instance->character ? instance->character->kind : static_cast<uint8_t>(kCharSprite);
      bool plainObject = kind == kCharButton || kind == kCharEditText || kind == kCharVideo;
      *out = plainObject ? sn.typeObject : sn.typeMovieClip;
      return;
    }
    default:
      out->word = ScriptValue::kUndefined;
      return;
  }
}

ScriptObject* CorePlayer::CreateScriptObject(uint32_t capacity) {
  ScriptObject* o = collector_ ? new (collector_) ScriptObject(this, capacity) : nullptr;
  if (!o) return nullptr;
  if (!o->Table()) {
    delete o;
    return nullptr;
  }
  o->SetSecurityContext(currentContext);
  o->SetSecondSecurityContext(currentSecondContext);
  return o;
}

ScriptObject* CorePlayer::CreateArray(uint32_t count) {
  ScriptObject* o = CreateScriptObject(count + 3);
  if (!o) return nullptr;
  // Its length entry is stored before it becomes an array, when no length rule applies to the store.
  ScriptValue zero;
  zero.SetInt(0, this);
  o->AppendMember(names_.Standard().length, zero, kDontEnum | kDontDelete);
  o->nativeKind = kNativeKindArray;
  AttachClass(o, names_.Standard().array, false);
  return o;
}

namespace {

// AttachClass's two lookups (the class in the global object, its "prototype" entry), remembered for
// the next object of the same class. The answer is used only while it is the one the lookups would give:
// the same global object with the same shape (no name added or removed, no sandbox moved; shapes are
// never given twice, so a global made later at the same address is told apart), the class entry holding
// the same class object, and that object with the same shape; and only under the sandbox the lookups
// were made under, with no hook set (the lookups ask no access question, but an answer is not carried
// from one sandbox into another: clips' objects, made under their movie's sandbox, meet _global's
// classes made under a copy of it). Nothing remembered is read unless the global object it came from is
// the live one asked about.
class ClassLookup {
 public:
  bool Find(CorePlayer* player, ScriptObject* global, ScriptValue className, ScriptObject** cls,
            ScriptProperty** proto) {
    const bool cs = player->IsLookupCaseSensitive();
    const uint32_t name = className.ResolvedWord();
    SecurityContext* running = player->currentContext;
    if (global == global_ && global->shape == globalShape_ && name == name_ && cs == caseSensitive_ &&
        classEntry_->value.GetObjectPointer() == class_ && class_->shape == classShape_ && running == context_ &&
        player->canAccessHook == nullptr) {
      *cls = class_;
      *proto = protoEntry_;
      return true;
    }
    global_ = nullptr;
    ScriptProperty* c = global->FindPropertyByRule(className);
    ScriptObject* found = c ? c->value.GetObjectPointer() : nullptr;
    ScriptProperty* p = found ? found->FindPropertyByRule(player->Names().Standard().prototype) : nullptr;
    if (!p) return false;
    *cls = found;
    *proto = p;
    global_ = global;
    globalShape_ = global->shape;
    name_ = name;
    caseSensitive_ = cs;
    classEntry_ = c;
    class_ = found;
    classShape_ = found->shape;
    protoEntry_ = p;
    context_ = running;
    return true;
  }
  bool Holds(uint32_t name) const { return global_ != nullptr && name_ == name; }

 private:
  ScriptObject* global_ = nullptr;
  uint64_t globalShape_ = 0;
  uint32_t name_ = 0;
  bool caseSensitive_ = false;
  ScriptProperty* classEntry_ = nullptr;
  ScriptObject* class_ = nullptr;
  uint64_t classShape_ = 0;
  ScriptProperty* protoEntry_ = nullptr;
  SecurityContext* context_ = nullptr;
};

// A few classes at once (Object and Array alternate in decoded data); per thread, as players are.
thread_local ClassLookup classLookups[4];
thread_local uint32_t nextClassLookup = 0;

ClassLookup* ClassLookupFor(ScriptValue className) {
  const uint32_t name = className.ResolvedWord();
  for (ClassLookup& lookup : classLookups)
    if (lookup.Holds(name)) return &lookup;
  return &classLookups[nextClassLookup++ % 4];
}

}  // namespace

void CorePlayer::AttachClass(ScriptObject* object, ScriptValue className, bool functionFlag) {
  SecurityContext* saved = currentContext;
  currentContext = object->securityContext;
  ScriptObject* global = GetGlobalObject(true);
  ScriptObject* cls = nullptr;
  ScriptProperty* proto = nullptr;
  if (global && ClassLookupFor(className)->Find(this, global, className, &cls, &proto)) {
    ScriptValue clsValue = ScriptValue::Pointer(cls, ScriptValue::kTagObject);
    const ScriptValue protoValue(proto->value.ResolvedWord());
    const uint32_t protoFlags =
        kDontEnum | kDontDelete | (functionFlag ? static_cast<uint32_t>(kVisibleFrom6) : 0u);
    // Most objects get their class when just made: both names are new to them.
    if (!object->StoreClassOfNew(this, clsValue, protoValue, protoFlags)) {
      object->AppendMember(names_.Standard().constructor, clsValue, kDontEnum | kDontDelete);
      object->AppendMember(names_.Standard().proto, protoValue, protoFlags);
    }
  }
  currentContext = saved;
}

void CorePlayer::ClassNameValue(ScriptValue* out, const char* className) {
  // Every function and prototype the boot makes asks for one of these: interning the text again each
  // time was a fifth of the work of binding a native.
  const StandardNames& s = names_.Standard();
  if (std::strcmp(className, "Object") == 0) {
    *out = s.object;
  } else if (std::strcmp(className, "Function") == 0) {
    *out = s.function;
  } else {
    InternCString(out, className, LookupVersion());
  }
}

void CorePlayer::AttachClassByName(ScriptObject* object, const char* className, bool functionFlag) {
  ScriptValue name;
  ClassNameValue(&name, className);
  AttachClass(object, name, functionFlag);
}

bool CorePlayer::MayAccessObject(const ScriptObject* object, int option) {
  // With no sandbox running every object may be reached (CanAccessObject's answer, asked without its
  // queries): natives called by the player (timers, events) meet this on every call.
  if (currentContext == nullptr && canAccessHook == nullptr) return true;
  if (object && currentContext) {
    // Objects of the running context, or of another context of the same domain, are its own.
    SecurityContext* owner = object->GetSecurityContext();
    if (owner == currentContext) return true;
    if (owner != nullptr && owner->DomainRecord() == currentContext->DomainRecord()) return true;
  }
  return CanAccessObject(object, option);
}

}  // namespace tvx
