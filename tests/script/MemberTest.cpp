/*
 * Exercises how script objects store, find, watch and delete members, and how arrays keep their
 * length in step with their elements. Several tests run a short way and the general way on twin
 * objects, turn each outcome into a text and compare the texts, so the general way itself is the
 * standard. Native callbacks record what they saw in gLog, which is reset before each test and
 * again wherever preparation could have added calls. Versions, hooks, the fast-path switch and the
 * abort flag belong to the player and outlast a loop round, so the loops set or restore them as
 * they go.
 */
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "ScriptFixture.h"
#include "net/SecurityContext.h"
#include "script/ClipObject.h"
#include "script/WatchRecord.h"

namespace tvx {
namespace {

// What the native test functions saw.
struct CallLog {
  int calls = 0;
  // One vector for each argument position, holding raw value words: args[1][0] is the second
  // argument of the first call that had one. Calls with fewer arguments leave the later vectors
  // shorter.
  std::vector<uint32_t> args[4];
  ScriptValue answer;  // returned by the callback when set
  bool hasAnswer = false;
  // The property that ReassigningSetter writes. It must be set before that setter runs.
  ScriptValue reassignName;
};
// Shared by the native functions below, which are handed nothing but their NativeCall.
CallLog gLog;

// Serves as getter, setter and watcher alike. A prepared answer wins; otherwise a call with three
// or more arguments returns the third, which for a watcher is the new value, so the assignment
// goes through unchanged. With fewer arguments the result stays as it came.
void RecordingNative(NativeCall* call) {
  ++gLog.calls;
  for (int i = 0; i < call->argc && i < 4; ++i) gLog.args[i].push_back(call->args[i].word);
  if (gLog.hasAnswer) {
    call->result = gLog.answer;
  } else if (call->argc >= 3) {
    call->result = call->args[2];  // a watcher that keeps the new value
  }
}

// A setter that assigns its own property again.
void ReassigningSetter(NativeCall* call) {
  ++gLog.calls;
  ScriptObject* self = call->thisValue.GetObjectPointer();
  // This store reaches the same setter again. Nothing here ends the recursion: it is the runtime's
  // own guard that must cut it.
  if (self && call->argc >= 1) self->SetMember(gLog.reassignName, call->args[0], 0);
}

// An access hook that refuses one object.
const ScriptObject* gRefused = nullptr;
bool RefusesOne(const ScriptObject* object, int) { return object != gRefused; }

class MemberTest : public ScriptFixture {
 protected:
  // A fresh log also drops an answer or a reassign name left by an earlier test, which would
  // otherwise change what RecordingNative returns.
  void SetUp() override { gLog = CallLog(); }
  ScriptObject* NewArray() { return player.CreateArray(0); }
  // An entry without a name string gives an empty text, so describing an object does not depend on
  // its having one.
  static std::string OwnNamesOf(ScriptProperty* e) {
    ScriptString* s = e->NameString();
    std::string n;
    for (int i = 0; s != nullptr && i < s->length; ++i) n += static_cast<char>(s->GetWideText()[i]);
    return n;
  }
  // Gives the names in the iterator's order, and hidden entries are among them: an array's length
  // carries kDontEnum and is still listed. Callers compare the whole vector, so the order of the
  // entries is part of what they check.
  std::vector<std::string> OwnNames(ScriptObject* o) {
    std::vector<std::string> names;
    PropertyIterator it;
    it.Start(o, false);
    while (ScriptProperty* e = it.Next()) {
      ScriptString* s = e->NameString();
      std::string n;
      for (int i = 0; i < s->length; ++i) n += static_cast<char>(s->GetWideText()[i]);
      names.push_back(n);
    }
    return names;
  }
};

// ---- member set ----

// AppendMember stands for SetMember where a name is most likely new: twin objects given the same store,
// one through each, must end alike (own entries with values and marks, length, prototype link, handler
// mask, object flags), and setters and watchers on the way must see the same calls.
TEST_F(MemberTest, AppendMemberStoresAsSetMemberDoes) {
  // The state both twins are brought into before the store under test. kValueRefused differs from
  // the rest: it leaves the object alone and makes the access hook refuse the assigned value.
  enum Prep {
    kNone, kPresent, kPresentUpper, kPresentReadOnly, kProtoAccessor, kWatched, kLength3, kValueRefused
  };
  struct Case {
    const char* what;
    bool array;
    Prep prep;
    const char* name;
    uint32_t flags;
    // True stores an object, as the prototype link and the refused values need; false stores the
    // integer 42.
    bool objectValue;
  };
  // The cases list no expected result. What SetMember does to the first twin is the standard for
  // AppendMember on the second, so a new case needs a description, a preparation and a store, and
  // no outcome.
  const Case cases[] = {
      {"a new name", false, kNone, "m", 0, false},
      {"a new name with marks", false, kNone, "m", kDontEnum | kDontDelete | kVisibleFrom8 | kVisibleBelow6, false},
      {"a duplicate", false, kPresent, "m", 0, false},
      {"a duplicate in another case", false, kPresentUpper, "m", 0, false},
      {"a read-only duplicate", false, kPresentReadOnly, "m", 0, false},
      {"a read-only duplicate assigned anyway", false, kPresentReadOnly, "m", kAssignReadOnly, false},
      {"a name with an inherited setter", false, kProtoAccessor, "p", 0, false},
      {"another name below a prototype with accessors", false, kProtoAccessor, "q", 0, false},
      {"a watched name", false, kWatched, "m", 0, false},
      {"the prototype link", false, kNone, "__proto__", kDontEnum | kDontDelete, true},
      {"__resolve", false, kNone, "__resolve", 0, true},
      {"another name of two underscores", false, kNone, "__x", 0, false},
      {"a handler name", false, kNone, "onEnterFrame", 0, false},
      {"an element past the end", true, kNone, "5", 0, false},
      {"an element within the length", true, kLength3, "1", 0, false},
      {"an element at the end", true, kLength3, "3", 0, false},
      {"length", true, kNone, "length", 0, false},
      {"an index with a leading zero", true, kNone, "07", 0, false},
      {"a text older movies read as an index", true, kNone, "7x", 0, false},
      {"a named member of an array", true, kNone, "x", 0, false},
      {"an object value the sandbox refuses", false, kValueRefused, "m", 0, true},
      {"an object value of an array the sandbox refuses", true, kValueRefused, "2", 0, true},
  };
  // Puts the state that can be observed into one text, so that a mismatch prints both sides in
  // full. Values and links go in as raw words and addresses, which agree only if both twins hold
  // the very same object.
  auto describe = [&](ScriptObject* o) {
    std::string d;
    PropertyIterator it;
    it.Start(o, false);
    while (ScriptProperty* e = it.Next())
      d += OwnNamesOf(e) + "=" + std::to_string(e->value.ResolvedWord()) + "/" + std::to_string(e->GetFlags()) + " ";
    d += "length " + std::to_string(o->GetLength());
    d += " proto " + std::to_string(reinterpret_cast<uintptr_t>(o->GetProto()));
    d += " link " + std::to_string(reinterpret_cast<uintptr_t>(o->protoLink.get()));
    d += " mask " + std::to_string(o->handlerMask) + " flags " + std::to_string(o->flags);
    d += " calls " + std::to_string(gLog.calls);
    for (const auto& a : gLog.args)
      for (uint32_t w : a) d += " " + std::to_string(w);
    return d;
  };
  // Names match without regard to case at version 6 and with it at version 8. Storing m over an
  // existing M therefore replaces an entry in one round and adds one in the other.
  for (int version : {8, 6}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + " at version " + std::to_string(version));
      SetVersions(version, version);
      // The prototype, the callbacks and the target are made once for both twins. One set for each
      // twin would have other addresses, and the described texts would differ for that reason
      // alone.
      ScriptObject* proto = NewObject();
      ScriptObject* getter = NativeFunction(RecordingNative, 1);
      ScriptObject* setter = NativeFunction(RecordingNative, 2);
      ScriptObject* watcher = NativeFunction(RecordingNative, 3);
      if (c.prep == kProtoAccessor) {
        ASSERT_TRUE(proto->AddProperty(Name("p"), Obj(getter), Obj(setter), 0));
      }
      ScriptObject* target = NewObject();
      const ScriptValue value = c.objectValue ? Obj(target) : Int(42);
      std::string outcome[2];
      for (int twin = 0; twin < 2; ++twin) {
        ScriptObject* o = c.array ? NewArray() : NewObject();
        if (c.prep == kProtoAccessor) o->SetProto(Obj(proto), 0);
        if (c.prep == kPresent) Set(o, "m", Int(1));
        if (c.prep == kPresentUpper) Set(o, "M", Int(1));
        if (c.prep == kPresentReadOnly) Set(o, "m", Int(1), kReadOnly);
        if (c.prep == kWatched) {
          ASSERT_TRUE(o->Watch(Name("m"), Obj(watcher), ScriptValue(), true));
        }
        if (c.prep == kLength3) o->SetLength(3, true);
        // Emptied after the preparation, so that the calls in the description come from the store
        // under test.
        gLog = CallLog();
        // The access hook refuses the value only: storing it leaves the member undefined.
        gRefused = c.prep == kValueRefused ? target : nullptr;
        if (c.prep == kValueRefused) player.canAccessHook = RefusesOne;
        ScriptProperty* e = twin == 0 ? o->SetMember(Name(c.name), value, c.flags)
                                      : o->AppendMember(Name(c.name), value, c.flags);
        player.canAccessHook = nullptr;
        // The returned entry is put in words because its address differs between the twins. The
        // result is none, an entry of the object itself, or one found on its prototype, as with an
        // inherited setter.
        outcome[twin] = (e == nullptr ? "none " : o->OwnsEntry(e) ? "own " : "inherited ") + describe(o);
      }
      EXPECT_EQ(outcome[1], outcome[0]);
    }
  }
}


// StoreClassOfNew stands for the two appends that give a new object its class: twin objects, one given
// the class through each, must end alike; the short way must be taken for plainly new objects (else it
// is never exercised) and refused, with nothing stored, wherever an append would see something.
TEST_F(MemberTest, StoreClassOfNewStoresAsTwoAppendsDo) {
  enum Prep {
    kNone, kMember, kConstructor, kConstructorUpper, kProtoMember, kLinked, kWatched, kOtherSandbox, kTwoMembers,
    kClip, kClipBound
  };
  struct Case {
    const char* what;
    bool array;
    Prep prep;
    bool functionFlag;
    // The version matters in two of the cases. At 6 CONSTRUCTOR counts as the same name as
    // constructor, so the short way must be refused; at 8 it is another member and does no harm. A
    // new array qualifies at 8 only.
    bool shortAt8, shortAt6;  // whether the short way is expected
  };
  const Case cases[] = {
      {"a new object", false, kNone, false, true, true},
      {"a new function's prototype marks", false, kNone, true, true, true},
      {"a new array (its length only)", true, kNone, false, true, false},
      {"an object with one member", false, kMember, false, true, true},
      {"an object holding constructor", false, kConstructor, false, false, false},
      {"an object holding CONSTRUCTOR", false, kConstructorUpper, false, true, false},
      {"an object holding __proto__", false, kProtoMember, false, false, false},
      {"an object with a prototype", false, kLinked, false, false, false},
      {"a watched object", false, kWatched, false, false, false},
      {"an object of another sandbox", false, kOtherSandbox, false, false, false},
      {"an object with two members", false, kTwoMembers, false, false, false},
      // A clip's object: its members may be shown by bound text fields, which only the long way tells.
      {"a new clip's object, no text field bound anywhere", false, kClip, false, true, true},
      {"a new clip's object while text fields are bound", false, kClipBound, false, false, false},
  };
  // The clip objects below are created on this timeline, which lives until the test returns.
  MovieStream timeline(&player);
  auto describe = [&](ScriptObject* o) {
    std::string d;
    PropertyIterator it;
    it.Start(o, false);
    while (ScriptProperty* e = it.Next())
      d += OwnNamesOf(e) + "=" + std::to_string(e->value.ResolvedWord()) + "/" +
           std::to_string(e->GetFlags()) + " ";
    d += "length " + std::to_string(o->GetLength());
    d += " proto " + std::to_string(reinterpret_cast<uintptr_t>(o->GetProto()));
    d += " link " + std::to_string(reinterpret_cast<uintptr_t>(o->protoLink.get()));
    d += " mask " + std::to_string(o->handlerMask) + " flags " + std::to_string(o->flags);
    return d;
  };
  // The class is stored while the object's sandbox runs, but for one case whose object is of another.
  SecurityContext* const saved = player.currentContext;
  // Both contexts are locals of the test. The player and the objects must not point to them after
  // it ends, so each twin's round puts the current context back and clears the object's own.
  SecurityContext own(SecurityContext::kLocalTrusted), other(SecurityContext::kLocalWithFile);
  for (int version : {8, 6}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + " at version " + std::to_string(version));
      SetVersions(version, version);
      ScriptObject* cls = NativeFunction(RecordingNative, 1);
      ScriptObject* proto = NewObject();
      ScriptObject* oldProto = NewObject();
      ScriptObject* watcher = NativeFunction(RecordingNative, 3);
      // The same marks go to the short way and to the two appends; a difference here would show as
      // a difference between the twins.
      const uint32_t protoFlags =
          kDontEnum | kDontDelete | (c.functionFlag ? static_cast<uint32_t>(kVisibleFrom6) : 0u);
      std::string outcome[2];
      for (int twin = 0; twin < 2; ++twin) {
        const bool clip = c.prep == kClip || c.prep == kClipBound;
        ScriptObject* o = clip ? ClipObject::Create(&timeline, &player) : NewObject();
        kept[0] = Obj(o);
        player.hasVariableBindings = c.prep == kClipBound;
        if (c.array) {
          // As CreateArray leaves it before the class is attached.
          o->AppendMember(player.Names().Standard().length, Int(0), kDontEnum | kDontDelete);
          o->nativeKind = kNativeKindArray;
        }
        if (c.prep == kMember || c.prep == kTwoMembers) Set(o, "m", Int(1));
        if (c.prep == kTwoMembers) Set(o, "n", Int(2));
        if (c.prep == kConstructor) Set(o, "constructor", Int(1));
        if (c.prep == kConstructorUpper) Set(o, "CONSTRUCTOR", Int(1));
        if (c.prep == kProtoMember) Set(o, "__proto__", Int(1));
        if (c.prep == kLinked) o->SetProto(Obj(oldProto), 0);
        if (c.prep == kWatched) {
          ASSERT_TRUE(o->Watch(Name("m"), Obj(watcher), ScriptValue(), true));
        }
        o->SetSecurityContext(c.prep == kOtherSandbox ? &other : &own);
        player.currentContext = &own;
        if (twin == 0) {
          o->AppendMember(player.Names().Standard().constructor, Obj(cls), kDontEnum | kDontDelete);
          o->AppendMember(player.Names().Standard().proto, Obj(proto), protoFlags);
        } else {
          // Taken before the attempt because a refusal must leave no half-stored class behind: the
          // two ordinary appends follow on the same object and would meet it.
          const std::string before = describe(o);
          const bool taken = o->StoreClassOfNew(&player, Obj(cls), Obj(proto), protoFlags);
          EXPECT_EQ(taken, version == 8 ? c.shortAt8 : c.shortAt6);
          if (!taken) {
            EXPECT_EQ(describe(o), before);
            o->AppendMember(player.Names().Standard().constructor, Obj(cls), kDontEnum | kDontDelete);
            o->AppendMember(player.Names().Standard().proto, Obj(proto), protoFlags);
          }
        }
        // Both settings belong to the player, so they go back before the next twin is prepared; a
        // binding flag left on would spoil the clip case that expects none.
        player.currentContext = saved;
        player.hasVariableBindings = false;
        outcome[twin] = describe(o);
        o->SetSecurityContext(nullptr);
        // The clip object may live on after the test's local timeline is gone, so the tie between
        // them is cut while both exist.
        if (clip) static_cast<ClipObject*>(o)->ForgetTimeline();
      }
      EXPECT_EQ(outcome[1], outcome[0]);
    }
  }
}

// AttachClass remembers its lookups of the class between objects; what it attaches must still be what
// the global object and the class hold now, whatever scripts did to them in between: each step changes
// them, then a new object's class and prototype must be the ones found by looking them up afresh.
TEST_F(MemberTest, AttachClassFollowsChangesOfTheClassBetweenObjects) {
  ScriptObject* global = player.GetGlobalObject(true);
  ASSERT_NE(global, nullptr);
  // Kept so that a later step can put the real class back after the global entry has held another
  // one.
  const ScriptValue original = Get(global, "Object");
  ASSERT_TRUE(original.IsObject());
  ScriptObject* other = NativeFunction(RecordingNative, 1);
  // A class without a prototype attaches nothing, so the replacement needs one before it can take
  // the place of Object.
  Set(other, "prototype", Obj(NewObject()));
  struct Step {
    const char* what;
    std::function<void()> change;
    const char* className;
    int version;
  };
  // The steps build on one another and cannot be reordered freely: the prototype is deleted from
  // the class that an earlier step made global, for example. The two requests for object differ in
  // version alone, so a lookup remembered under the case-blind rule of 6 must not answer at 8.
  const Step steps[] = {
      {"the first object", [] {}, "Object", 8},
      {"the same again", [] {}, "Object", 8},
      {"the global entry given another class", [&] { Set(global, "Object", Obj(other)); }, "Object", 8},
      {"that class given another prototype", [&] { Set(other, "prototype", Obj(NewObject())); }, "Object", 8},
      {"its prototype deleted", [&] { other->DeleteProperty(Name("prototype")); }, "Object", 8},
      {"its prototype added again", [&] { Set(other, "prototype", Obj(NewObject())); }, "Object", 8},
      {"a global name added", [&] { Set(global, "unrelatedGlobal", Int(1)); }, "Object", 8},
      {"the original class back", [&] { Set(global, "Object", original); }, "Object", 8},
      {"the class asked for in another case by an older movie", [] {}, "object", 6},
      {"the same name at 8, where case counts", [] {}, "object", 8},
      {"another class", [] {}, "Array", 8},
      {"the global entry deleted", [&] { global->DeleteProperty(Name("Array")); }, "Array", 8},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    SetVersions(step.version, step.version);
    step.change();
    // Looked up afresh, as the test sees them.
    ScriptProperty* c = global->FindPropertyByRule(Name(step.className));
    ScriptObject* cls = c != nullptr ? c->value.GetObjectPointer() : nullptr;
    ScriptProperty* p = cls != nullptr ? cls->FindPropertyByRule(Name("prototype")) : nullptr;
    // The class counts only together with its prototype. If either is missing, both expected
    // values are undefined and the new object must stay empty.
    const ScriptValue expectedClass = p != nullptr ? Obj(cls) : ScriptValue();
    const ScriptValue expectedProto = p != nullptr ? ScriptValue(p->value.ResolvedWord()) : ScriptValue();
    ScriptObject* o = NewObject();
    player.AttachClass(o, Name(step.className), false);
    EXPECT_EQ(Get(o, "constructor").word, expectedClass.word);
    EXPECT_EQ(Get(o, "__proto__").word, expectedProto.word);
    // used is 2 when constructor and __proto__ were stored and 0 when nothing was. A class
    // attached by halves would leave 1.
    EXPECT_EQ(o->used, p != nullptr ? 2u : 0u);
  }
}

// Names of digits past 32 bits are plain names: an Array's length does not move to their wrapped value.
TEST_F(MemberTest, NamesOfDigitsPast32BitsAreNoElements) {
  struct Case {
    const char* name;
    int32_t length;
  };
  // The length is the index plus one, so 2147483646 is the highest element: its length 2147483647
  // just fits 32 signed bits. For 2147483647 the length would not fit, and the name stays a plain
  // one. Cut to 32 bits, 4294967297 would become 1 and give a length of 2; the expected 0 rules
  // that out.
  const Case cases[] = {{"2147483646", 2147483647}, {"2147483647", 0},    {"2147483648", 0},
                        {"4294967297", 0},           {"1111111111111111111111111111111111111111111111111", 0},
                        {"12", 13},                  {"-2147483648", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptObject* a = NewArray();
    Set(a, c.name, Int(1));
    EXPECT_EQ(a->GetLength(), c.length);
    EXPECT_EQ(Get(a, c.name).GetIntValue(), 1);
  }
}

TEST_F(MemberTest, VersionMarksAreClearedByOlderCodeThatAssigns) {
  ScriptObject* o = NewObject();
  SetVersions(8, 8);
  ScriptProperty* e = o->SetMember(Name("m"), Int(1), kVisibleFrom6 | kVisibleFrom8);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->GetFlags() & (kVisibleFrom6 | kVisibleFrom8), kVisibleFrom6 | kVisibleFrom8);
  // An assignment clears the marks that would hide the member from the code making it. At version
  // 7 the mark for 8 goes and the one for 6 stays; at version 5 that one goes too. Otherwise the
  // older code could not see the value it had just stored.
  SetVersions(7, 8);
  o->SetMember(Name("m"), Int(2), 0);
  EXPECT_EQ(e->GetFlags() & (kVisibleFrom6 | kVisibleFrom8), static_cast<uint16_t>(kVisibleFrom6));
  SetVersions(5, 8);
  o->SetMember(Name("m"), Int(3), 0);
  EXPECT_EQ(e->GetFlags() & (kVisibleFrom6 | kVisibleFrom7 | kVisibleFrom8), 0);
  // Passing the mark keeps it.
  SetVersions(5, 8);
  // The mark is passed again with the second store, and so it survives although version 5 is
  // current.
  ScriptProperty* k = o->SetMember(Name("k"), Int(1), kVisibleFrom6);
  o->SetMember(Name("k"), Int(2), kVisibleFrom6);
  EXPECT_TRUE(k->GetFlags() & kVisibleFrom6);
  // The below-6 mark goes with any assignment.
  ScriptProperty* b = o->SetMember(Name("b"), Int(1), kVisibleBelow6);
  EXPECT_FALSE(b->GetFlags() & kVisibleBelow6);
}

TEST_F(MemberTest, InheritedSetterReceivesTheValueAndNothingIsStored) {
  ScriptObject* proto = NewObject();
  ScriptObject* o = NewObject();
  o->SetProto(Obj(proto), 0);
  ScriptObject* getter = NativeFunction(RecordingNative, 1);
  ScriptObject* setter = NativeFunction(RecordingNative, 2);
  ASSERT_TRUE(proto->AddProperty(Name("p"), Obj(getter), Obj(setter), 0));
  gLog = CallLog();
  ScriptProperty* e = o->SetMember(Name("p"), Int(42), 0);
  EXPECT_EQ(gLog.calls, 1);
  ASSERT_EQ(gLog.args[0].size(), 1u);
  EXPECT_EQ(ScriptValue(gLog.args[0][0]).GetIntValue(), 42);
  // The result is the entry the store acted on, here the prototype's accessor. Callers cannot take
  // it for granted that a returned entry belongs to the object they assigned to.
  EXPECT_TRUE(proto->OwnsEntry(e));
  EXPECT_FALSE(o->FindProperty(Name("p"), true));  // nothing stored in the object itself
  EXPECT_TRUE(Get(proto, "p").IsUndefined());

  // An own accessor: the setter is called and the value stored as well.
  ScriptObject* own = NewObject();
  ASSERT_TRUE(own->AddProperty(Name("q"), Obj(getter), Obj(setter), 0));
  gLog = CallLog();
  own->SetMember(Name("q"), Int(7), 0);
  EXPECT_EQ(gLog.calls, 1);
  // The 7 comes from the entry itself: with no answer prepared and no arguments, RecordingNative
  // as a getter would supply nothing.
  EXPECT_EQ(Get(own, "q").GetIntValue(), 7);

  // With 0x200 the prototype is not searched: an own property is made.
  o->SetMember(Name("p"), Int(5), kNoInheritedSetter);
  EXPECT_EQ(Get(o, "p").GetIntValue(), 5);
}

TEST_F(MemberTest, GetterWithoutSetterOnAPrototypeStoresNothing) {
  ScriptObject* proto = NewObject();
  ScriptObject* o = NewObject();
  o->SetProto(Obj(proto), 0);
  ScriptObject* getter = NativeFunction(RecordingNative, 1);
  // Null in the setter's place makes a property that can be read but not assigned. Undefined would
  // not do, as AddProperty refuses it.
  ASSERT_TRUE(proto->AddProperty(Name("ro"), Obj(getter), ScriptValue(ScriptValue::kNull), 0));
  gLog = CallLog();
  ScriptProperty* e = o->SetMember(Name("ro"), Int(1), 0);
  ASSERT_TRUE(e);
  // An inherited accessor without a setter still stops the store: the prototype's entry is
  // returned, and the object gets no member of its own that would hide it.
  EXPECT_TRUE(proto->OwnsEntry(e));
  EXPECT_EQ(gLog.calls, 0);
  EXPECT_FALSE(o->FindProperty(Name("ro"), true));
  EXPECT_TRUE(Get(proto, "ro").IsUndefined());
}

TEST_F(MemberTest, AnAccessorHiddenFromOlderCodeIsDroppedWhenOlderCodeAssigns) {
  ScriptObject* o = NewObject();
  ScriptObject* getter = NativeFunction(RecordingNative, 1);
  ScriptObject* setter = NativeFunction(RecordingNative, 2);
  ASSERT_TRUE(o->AddProperty(Name("a"), Obj(getter), Obj(setter), kVisibleFrom8));
  SetVersions(7, 7);
  gLog = CallLog();
  o->SetMember(Name("a"), Int(3), kVisibleFrom8);
  // Code at version 7 cannot see an accessor marked for 8, so its assignment must not run the
  // setter either. It replaces the accessor by a plain value.
  EXPECT_EQ(gLog.calls, 0);
  EXPECT_EQ(Get(o, "a").GetIntValue(), 3);
  EXPECT_FALSE(o->FindPropertyByRule(Name("a"))->IsWatched());
  // The watch record itself is still there, which is why it can be read here; it has merely lost
  // its getter.
  EXPECT_TRUE(o->FindWatch(Name("a"))->getter.IsUndefined());
}

TEST_F(MemberTest, WatchCallbackResultReplacesTheValue) {
  ScriptObject* o = NewObject();
  ScriptObject* cb = NativeFunction(RecordingNative);
  ScriptValue user = Int(77);
  ASSERT_TRUE(o->Watch(Name("w"), Obj(cb), user, true));
  // The answer differs from the assigned 3, so finding 5 afterwards shows that the callback's
  // result decides what is stored.
  gLog.answer = Int(5);
  gLog.hasAnswer = true;
  o->SetMember(Name("w"), Int(3), 0);
  EXPECT_EQ(Get(o, "w").GetIntValue(), 5);
  // The callback saw (name, old, new, user data).
  ASSERT_EQ(gLog.calls, 1);
  EXPECT_EQ(ScriptValue(gLog.args[0][0]), Name("w"));
  EXPECT_TRUE(ScriptValue(gLog.args[1][0]).IsUndefined());
  EXPECT_EQ(ScriptValue(gLog.args[2][0]).GetIntValue(), 3);
  EXPECT_EQ(ScriptValue(gLog.args[3][0]).GetIntValue(), 77);
  // The callback's arguments and result must be off the operand stack again, or later operations
  // would take them for their own.
  EXPECT_EQ(player.OperandCount(), 0);
}

TEST_F(MemberTest, AnAbortedAssignmentSkipsTheWatcherAndStoresTheValue) {
  // The abort comes from a prototype walk too long for the store, or was already set.
  for (bool longChain : {true, false}) {
    SCOPED_TRACE(longChain ? "long prototype chain" : "abort already set");
    player.scriptAbort = false;
    gLog = CallLog();
    ScriptObject* o = NewObject();
    kept[0] = Obj(o);
    if (longChain) {
      ScriptObject* link = o;
      // Makes kMaxProtoSteps + 1 links, one more than the limit, so that the store's own walk
      // along the chain raises the abort.
      for (int i = 0; i <= kMaxProtoSteps; ++i) {
        ScriptObject* p = NewObject();
        link->SetProto(Obj(p), 0);
        link = p;
      }
    }
    ScriptObject* assigned = NewObject();
    kept[1] = Obj(assigned);
    ASSERT_TRUE(o->Watch(Name("w"), Obj(NativeFunction(RecordingNative)), ScriptValue(), true));
    // Raised last, so that making the objects and placing the watch still happen without the
    // abort.
    if (!longChain) player.scriptAbort = true;
    const uint32_t countBefore = assigned->RefCount();
    o->SetMember(Name("w"), Obj(assigned), 0);
    EXPECT_TRUE(player.scriptAbort);
    EXPECT_EQ(gLog.calls, 0) << "no watcher runs under the abort";
    EXPECT_EQ(Get(o, "w"), Obj(assigned)) << "the property holds the assigned value, not its name";
    // The one reference added is the property's own. A larger count would mean that the skipped
    // callback had left a reference behind.
    EXPECT_EQ(assigned->RefCount(), countBefore + 1);
    EXPECT_EQ(player.OperandCount(), 0);
  }
  player.scriptAbort = false;
}

// A getter read while the abort stands (it stays set until another movie is opened): no getter runs and
// its call leaves nothing, so the read takes nothing of what its caller holds on the operand stack, on
// the walk along the chain as on a remembered path.
TEST_F(MemberTest, AGetterReadUnderTheAbortTakesNothingOfTheCallersStack) {
  // The abort has to be obeyed on both ways of reading, so the same steps run with the fast paths
  // off and on.
  for (bool fast : {false, true}) {
    SCOPED_TRACE(fast ? "fast paths" : "general way");
    player.scriptFastPaths = fast;
    player.scriptAbort = false;
    gLog = CallLog();
    gLog.answer = Int(5);
    gLog.hasAnswer = true;
    ScriptObject* o = NewObject();
    kept[0] = Obj(o);
    ASSERT_TRUE(o->AddProperty(Name("p"), Obj(NativeFunction(RecordingNative, 1)), ScriptValue(ScriptValue::kNull), 0));
    ScriptValue out;
    // This read without the abort shows that the getter works and leaves the stack empty. It also
    // lets the fast round remember the path that the second read then meets.
    ASSERT_TRUE(player.GetMember(o, Name("p"), &out, 0, nullptr));
    EXPECT_EQ(out.GetIntValue(), 5);
    ASSERT_EQ(player.OperandCount(), 0);
    // These two stand for operands that a caller still needs. If the read popped a result that the
    // getter never pushed, the 12 on top would be lost.
    ASSERT_TRUE(player.PushValue(Int(11)));
    ASSERT_TRUE(player.PushValue(Int(12)));
    player.scriptAbort = true;
    // Overwrites the 5 of the first read, so that the undefined found below must have come from
    // the second one.
    out = Int(0);
    player.GetMember(o, Name("p"), &out, 0, nullptr);
    EXPECT_EQ(gLog.calls, 1) << "no getter runs under the abort";
    EXPECT_TRUE(out.IsUndefined());
    ASSERT_EQ(player.OperandCount(), 2);
    EXPECT_EQ(player.OperandStack()->Data()[1].GetIntValue(), 12);
    EXPECT_EQ(player.OperandStack()->Data()[0].GetIntValue(), 11);
    // Clears the two operands away, because the next round expects an empty stack after its first
    // read.
    player.DropValue();
    player.DropValue();
  }
  player.scriptAbort = false;
}

TEST_F(MemberTest, WatchBeforeCreationSeesThePrototypesValueAsOld) {
  ScriptObject* proto = NewObject();
  ScriptObject* o = NewObject();
  o->SetProto(Obj(proto), 0);
  Set(proto, "v", Int(11));
  ScriptObject* cb = NativeFunction(RecordingNative);
  // The object has no v of its own yet; the watch waits for the name. When the store creates it,
  // the old value passed to the callback is the prototype's 11, which is what a read would have
  // given until then.
  ASSERT_TRUE(o->Watch(Name("v"), Obj(cb), ScriptValue(), true));
  o->SetMember(Name("v"), Int(12), 0);
  ASSERT_EQ(gLog.calls, 1);
  EXPECT_EQ(ScriptValue(gLog.args[1][0]).GetIntValue(), 11);
  EXPECT_EQ(Get(o, "v").GetIntValue(), 12);
}

TEST_F(MemberTest, WatchSurvivesDeletionAndUnwatchRefusesAccessors) {
  ScriptObject* o = NewObject();
  ScriptObject* cb = NativeFunction(RecordingNative);
  Set(o, "d", Int(1));
  ASSERT_TRUE(o->Watch(Name("d"), Obj(cb), ScriptValue(), true));
  EXPECT_TRUE(o->FindPropertyByRule(Name("d"))->IsWatched());
  // Deletion removes the entry but not its watch record, so creating the name again on the next
  // line calls the watcher.
  EXPECT_TRUE(o->DeleteProperty(Name("d")));
  o->SetMember(Name("d"), Int(2), 0);
  EXPECT_EQ(gLog.calls, 1);
  EXPECT_TRUE(o->Unwatch(Name("d")));
  EXPECT_FALSE(o->FindPropertyByRule(Name("d"))->IsWatched());
  o->SetMember(Name("d"), Int(3), 0);
  EXPECT_EQ(gLog.calls, 1);
  // The watch is already gone, and Unwatch reports that it found nothing to remove.
  EXPECT_FALSE(o->Unwatch(Name("d")));

  ScriptObject* getter = NativeFunction(RecordingNative, 1);
  ASSERT_TRUE(o->AddProperty(Name("acc"), Obj(getter), ScriptValue(ScriptValue::kNull), 0));
  ASSERT_TRUE(o->Watch(Name("acc"), Obj(cb), ScriptValue(), true));
  // The accessor lives in the same record as the watch, so dropping the record would take the
  // getter along. Unwatch refuses as long as a getter is there.
  EXPECT_FALSE(o->Unwatch(Name("acc")));
  EXPECT_NE(o->FindWatch(Name("acc")), nullptr);
  // Deleting drops the accessor; the watch stays.
  EXPECT_TRUE(o->DeleteProperty(Name("acc")));
  WatchRecord* r = o->FindWatch(Name("acc"));
  ASSERT_NE(r, nullptr);
  // Deleting the member empties the getter, and what remains is a plain watch, which the next line
  // can remove.
  EXPECT_TRUE(r->getter.IsUndefined());
  EXPECT_TRUE(o->Unwatch(Name("acc")));
}

TEST_F(MemberTest, WatchAndAddPropertyCheckTheirArguments) {
  ScriptObject* o = NewObject();
  ScriptObject* f = NativeFunction(RecordingNative);
  ScriptObject* plain = NewObject();
  // An empty name cannot be watched, and the callback must be a function; a plain object or a
  // number is refused.
  EXPECT_FALSE(o->Watch(Name(""), Obj(f), ScriptValue(), true));
  EXPECT_FALSE(o->Watch(Name("a"), Obj(plain), ScriptValue(), true));
  EXPECT_FALSE(o->Watch(Name("a"), Int(1), ScriptValue(), true));
  // The setter must be a function or exactly null, and the getter must be a function.
  EXPECT_FALSE(o->AddProperty(Name("a"), Obj(f), Int(3), 0));
  EXPECT_FALSE(o->AddProperty(Name("a"), Obj(f), ScriptValue(), 0));  // undefined is not null
  EXPECT_FALSE(o->AddProperty(Name("a"), Obj(plain), ScriptValue(ScriptValue::kNull), 0));
  EXPECT_FALSE(o->FindPropertyByRule(Name("a")));  // nothing was created
  // The failed calls must leave no trace. The object still uses the shared default record, so no
  // watch record was made for it.
  EXPECT_EQ(o->Extension(), ScriptObjectExtension::SharedDefault());
  EXPECT_TRUE(o->AddProperty(Name("a"), Obj(f), Obj(f), kDontEnum));
  EXPECT_TRUE(o->flags & kObjectHasAccessors);
  // The creating store passes 0x200, which is kept with the attributes.
  EXPECT_EQ(o->FindPropertyByRule(Name("a"))->GetFlags(), kDontEnum | kWatched | kNoInheritedSetter);
}

TEST_F(MemberTest, SetterReentryIsCutByTheBusyFlagBelow7AndAfter64NestedCallsFrom7) {
  for (int version : {6, 7}) {
    SetVersions(version, version);
    ScriptObject* o = NewObject();
    ScriptObject* getter = NativeFunction(RecordingNative, 1);
    ScriptObject* setter = NativeFunction(ReassigningSetter, 2);
    ASSERT_TRUE(o->AddProperty(Name("s"), Obj(getter), Obj(setter), 0));
    gLog = CallLog();
    gLog.reassignName = Name("s");
    o->SetMember(Name("s"), Int(9), 0);
    // At 7 the first call and 64 nested ones make 65. At 6 the busy flag is up during the first
    // call, so the nested store does not reach the setter and the count stays 1.
    EXPECT_EQ(gLog.calls, version >= 7 ? 65 : 1) << version;
    EXPECT_EQ(Get(o, "s").GetIntValue(), 9);
    WatchRecord* r = o->FindWatch(Name("s"));
    // Both guards must be back at zero once the stores have unwound. If one were left up, a later
    // assignment would find the setter partly or wholly blocked.
    EXPECT_EQ(r->nesting, 0);
    EXPECT_EQ(r->busy, 0);
    EXPECT_EQ(player.OperandCount(), 0);
  }
}

TEST_F(MemberTest, HandlerMaskAndPrototypeLink) {
  ScriptObject* o = NewObject();
  EXPECT_FALSE(player.handlerMasksDirty);
  Set(o, "onEnterFrame", Int(1));
  EXPECT_TRUE(player.handlerMasksDirty);
  // The bit number is the clip event's index: onEnterFrame has bit 1 and onLoad has bit 0.
  EXPECT_EQ(o->handlerMask, 1u << 1);
  Set(o, "onload", Int(1));  // handler names are matched with their case
  EXPECT_EQ(o->handlerMask, 1u << 1);
  Set(o, "onLoadInit", Int(1));  // a loader event: clips have no handler method for it
  EXPECT_EQ(o->handlerMask, 1u << 1);
  Set(o, "onLoad", Int(1));
  EXPECT_EQ(o->handlerMask, (1u << 1) | 1u);
  EXPECT_TRUE(o->DeleteProperty(Name("onEnterFrame")));
  // Deleting a handler takes away its own bit and no other: 3 becomes 1.
  EXPECT_EQ(o->handlerMask, 1u);

  ScriptObject* child = NewObject();
  player.handlerMasksDirty = false;
  child->SetProto(Obj(o), 0);
  EXPECT_EQ(child->protoLink.get(), o);
  EXPECT_TRUE(player.handlerMasksDirty);  // the new chain carries a handler
  EXPECT_EQ(child->GetHandlerMask(), 1u);
  // With the flag down, GetHandlerMask gives the bits stored in the child, still 0, without asking
  // the chain. UpdateHandlerMask then adds the prototype's bit to the stored mask, and the answer
  // is 1 even with the flag down.
  player.handlerMasksDirty = false;
  EXPECT_EQ(child->GetHandlerMask(), 0u);
  child->UpdateHandlerMask();
  EXPECT_EQ(child->GetHandlerMask(), 1u);
  EXPECT_EQ(o->RefCount(), 2u);  // the __proto__ value and the prototype link
  // A number cannot serve as a prototype, so the link is cleared. Both references to o go with
  // this store, the replaced __proto__ value and the link.
  child->SetProto(Int(1), 0);
  EXPECT_FALSE(child->protoLink);
  EXPECT_EQ(o->RefCount(), 0u);
}

// While the masks may be stale (a handler was set somewhere this frame), an object's mask is its own
// bits and its prototypes' as they are at the asking: each change of the chain below shows at once,
// although what a chain gave is kept between askings. Exact and case-blind lookups alike.
TEST_F(MemberTest, AStaleMaskFollowsEveryChangeOfThePrototypeChain) {
  for (int version : {6, 8}) {
    SetVersions(version, version);
    // The bits are worked out from the names at run time, so the test does not rest on the order
    // of the events.
    const uint32_t load = 1u << player.ClipEventIndexOfName(Name("onLoad"));
    const uint32_t enterFrame = 1u << player.ClipEventIndexOfName(Name("onEnterFrame"));
    const uint32_t mouseMove = 1u << player.ClipEventIndexOfName(Name("onMouseMove"));
    const uint32_t unload = 1u << player.ClipEventIndexOfName(Name("onUnload"));
    ScriptObject* o = NewObject();
    ScriptObject* p1 = NewObject();
    ScriptObject* p2 = NewObject();
    ScriptObject* p3 = NewObject();
    ScriptObject* objects[] = {o, p1, p2, p3};
    for (int i = 0; i < 4; ++i) kept[i] = Obj(objects[i]);
    Set(p3, "onMouseMove", Int(1));
    o->SetProto(Obj(p1), 0);
    p1->SetProto(Obj(p2), 0);
    // Raised for the whole run of steps, so that each answer must show the chain as it is at that
    // moment.
    player.handlerMasksDirty = true;
    // A new instance of the first prototype, as a class's next clip: it meets the chain kept for p1.
    ScriptObject* fresh = nullptr;
    auto instance = [&] {
      fresh = NewObject();
      kept[4] = Obj(fresh);
      fresh->SetProto(Obj(p1), 0);
    };
    struct Step {
      const char* what;
      std::function<void()> change;
      uint32_t mask;  // o's (or the fresh instance's), asked twice
      bool ofInstance = false;
    };
    // The steps build on one another, and the expected mask joins the bits of the object and of
    // the prototypes it then has. p3 holds onMouseMove, so that bit shows only while p1 leads to
    // p3. Clearing the object's properties removes its __proto__ as well, hence 0 although p1 and
    // p2 still hold handlers.
    const Step steps[] = {
        {"none yet", [] {}, 0},
        {"the last prototype gains onEnterFrame", [&] { Set(p2, "onEnterFrame", Int(1)); }, enterFrame},
        {"the first gains onLoad", [&] { Set(p1, "onLoad", Int(1)); }, enterFrame | load},
        {"the last loses onEnterFrame", [&] { p2->DeleteProperty(Name("onEnterFrame")); }, load},
        {"the first takes another prototype", [&] { p1->SetProto(Obj(p3), 0); }, load | mouseMove},
        {"the first's prototype becomes a number", [&] { Set(p1, "__proto__", Int(3)); }, load},
        {"and the last prototype again", [&] { p1->SetProto(Obj(p2), 0); }, load},
        {"a name no handler is written", [&] { Set(p2, "onenterframe", Int(1)); }, load},
        // Without case, the store finds the entry just made: the bit comes with no new name.
        {"the handler's own name is written", [&] { Set(p2, "onEnterFrame", Int(2)); }, load | enterFrame},
        {"a new instance of the first prototype", instance, load | enterFrame, true},
        {"the object itself gains onUnload", [&] { Set(o, "onUnload", Int(1)); }, load | enterFrame | unload},
        {"the object's properties are cleared", [&] { o->ClearProperties(); }, 0},
    };
    for (const Step& step : steps) {
      step.change();
      ScriptObject* asked = step.ofInstance ? fresh : o;
      EXPECT_EQ(asked->GetHandlerMask(), step.mask) << step.what << ", version " << version;
      // The second asking may be answered from what the first one kept, and both must give the
      // same mask.
      EXPECT_EQ(asked->GetHandlerMask(), step.mask) << step.what << " (asked again), version " << version;
    }
    // The masks brought up to date keep what was last found.
    player.handlerMasksDirty = false;
    // Changes the chain after the flag was lowered by hand, so an earlier answer for p1 must not
    // return once the flag is up again. The object lost its prototype in the last step and
    // therefore gets it anew below.
    p1->SetProto(Obj(p3), 0);
    player.handlerMasksDirty = true;
    o->SetProto(Obj(p1), 0);
    EXPECT_EQ(o->GetHandlerMask(), load | mouseMove) << version;
    // Stores the joined bits, load from p1 and mouseMove from p3, in the object itself, so that
    // the answer holds when the flag goes down.
    o->UpdateHandlerMask();
    player.handlerMasksDirty = false;
    EXPECT_EQ(o->GetHandlerMask(), load | mouseMove) << version;
    for (int i = 0; i < 5; ++i) kept[i] = ScriptValue();
  }
}

TEST_F(MemberTest, ResolveFlag) {
  ScriptObject* o = NewObject();
  ScriptObject* f = NativeFunction(RecordingNative);
  Set(o, "__resolve", Obj(f));
  // The object's flag has to follow the member both ways: up when __resolve is stored, down when
  // it is deleted.
  EXPECT_TRUE(o->flags & kObjectHasResolve);
  EXPECT_NE(o->FindResolve(), nullptr);
  EXPECT_TRUE(o->DeleteProperty(Name("__resolve")));
  EXPECT_FALSE(o->flags & kObjectHasResolve);
}

TEST_F(MemberTest, ConvenienceSetters) {
  ScriptObject* o = NewObject();
  EXPECT_TRUE(o->SetNumberMember("n", 2.5));
  EXPECT_TRUE(o->SetBoolMember("b", 1));
  EXPECT_TRUE(o->SetStringMemberByName("s", "text"));
  EXPECT_EQ(Get(o, "n").GetNumber(), 2.5);
  // The integer 1 passed to SetBoolMember is stored as the boolean true and not as a number.
  EXPECT_EQ(Get(o, "b").word, ScriptValue::kTrue);
  EXPECT_EQ(Get(o, "s").GetStringPointer()->length, 4);
  ASSERT_TRUE(o->GetMemberByName("s"));
  SetVersions(6, 6);
  EXPECT_TRUE(o->FindPropertyNoCase("N"));
}

// ---- arrays ----

TEST_F(MemberTest, NewArrayHasAHiddenPermanentLengthOfZero) {
  ScriptObject* a = NewArray();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->nativeKind, kNativeKindArray);
  EXPECT_EQ(a->GetLength(), 0);
  ScriptProperty* len = a->FindPropertyByRule(Name("length"));
  ASSERT_TRUE(len);
  EXPECT_EQ(len->GetFlags(), kDontEnum | kDontDelete);
  // The kDontDelete mark makes deletion fail, so the length entry cannot be taken from the array
  // this way.
  EXPECT_FALSE(a->DeleteProperty(Name("length")));
}

TEST_F(MemberTest, AssigningElementsRaisesLength) {
  ScriptObject* a = NewArray();
  Set(a, "0", Int(1));
  Set(a, "1", Int(2));
  EXPECT_EQ(a->GetLength(), 2);
  // The length is the highest index plus one, so storing 5 gives 6 although 2 to 4 are missing.
  // Filling 3 afterwards changes nothing.
  Set(a, "5", Int(6));
  EXPECT_EQ(a->GetLength(), 6);
  Set(a, "3", Int(4));
  EXPECT_EQ(a->GetLength(), 6);
  SetVersions(6, 6);
  // At version 6 the leading digits are enough: 9x counts as index 9 and the length becomes 10. At
  // 7 the whole name must be a number, so 20y is a plain member, and -3 is no index.
  Set(a, "9x", Int(1));
  EXPECT_EQ(a->GetLength(), 10);
  SetVersions(7, 7);
  Set(a, "20y", Int(1));
  EXPECT_EQ(a->GetLength(), 10);
  Set(a, "-3", Int(1));
  EXPECT_EQ(a->GetLength(), 10);
  // The largest integer name does not wrap the length to a negative number.
  Set(a, "2147483647", Int(1));
  EXPECT_EQ(a->GetLength(), 10);
  EXPECT_EQ(Get(a, "5").GetIntValue(), 6);
}

TEST_F(MemberTest, AssigningLengthRemovesElements) {
  ScriptObject* a = NewArray();
  for (int i = 0; i < 3; ++i) a->PushElement(Int(i), 0);
  EXPECT_EQ(a->GetLength(), 3);
  // Storing a smaller length deletes the elements from the new length on, here 1 and 2. The length
  // entry is listed first because it was made with the array.
  Set(a, "length", Int(1));
  EXPECT_EQ(a->GetLength(), 1);
  EXPECT_EQ(OwnNames(a), (std::vector<std::string>{"length", "0"}));

  ScriptObject* b = NewArray();
  for (int i = 0; i < 4; ++i) b->PushElement(Int(i), 0);
  // The cut goes by the whole part, 2, so elements 0 and 1 stay, while the length itself still
  // reads as 2.5.
  Set(b, "length", Num(2.5));
  EXPECT_EQ(Get(b, "length").GetNumber(), 2.5);  // the value itself is stored
  EXPECT_EQ(OwnNames(b), (std::vector<std::string>{"length", "0", "1"}));

  ScriptObject* c = NewArray();
  for (int i = 0; i < 3; ++i) c->PushElement(Int(i), 0);
  // A negative length is kept as it was given, and it removes all the elements.
  c->SetLength(-5, false);
  EXPECT_EQ(c->GetLength(), -5);
  EXPECT_EQ(OwnNames(c), (std::vector<std::string>{"length"}));
}

TEST_F(MemberTest, PushAndPop) {
  ScriptObject* a = NewArray();
  ScriptValue out = Int(123);
  a->PopElement(&out);
  EXPECT_EQ(out.GetIntValue(), 123);  // empty: unchanged
  ScriptObject* plain = NewObject();
  plain->PopElement(&out);
  EXPECT_EQ(out.GetIntValue(), 123);  // no length: unchanged

  // A plain object without a length is treated as empty: the value goes to index 0, and a length
  // with the marks of an array's is created.
  plain->PushElement(Int(10), 0);
  EXPECT_EQ(Get(plain, "0").GetIntValue(), 10);
  ScriptProperty* len = plain->FindPropertyByRule(Name("length"));
  ASSERT_TRUE(len);
  EXPECT_EQ(len->value.GetIntValue(), 1);
  EXPECT_EQ(len->GetFlags(), kDontEnum | kDontDelete);
  plain->PushElement(Int(11), 0);
  plain->PopElement(&out);
  EXPECT_EQ(out.GetIntValue(), 11);
  EXPECT_FALSE(plain->FindPropertyByRule(Name("1")));
  EXPECT_EQ(plain->GetLength(), 2);  // a plain object keeps its length

  a->PushElement(Int(1), 0);
  a->PushElement(Int(2), 0);
  // Unlike the plain object above, whose length stays at 2, an array gives up the popped place and
  // its length falls to 1.
  a->PopElement(&out);
  EXPECT_EQ(out.GetIntValue(), 2);
  EXPECT_EQ(a->GetLength(), 1);
  ScriptValue e0;
  a->GetElement(0, &e0);
  EXPECT_EQ(e0.GetIntValue(), 1);
  // A missing element leaves the output as it was, so a caller has to preset the value it wants in
  // that case.
  ScriptValue keep = Int(5);
  a->GetElement(1, &keep);
  EXPECT_EQ(keep.GetIntValue(), 5);
}

// Push, pop, an element stored by unshift and the length set work a plain array's entries in place while
// the fast paths are on: twin arrays, one worked each way, must end alike (entries with values and marks,
// length, what pop and shift gave, the setter's and watcher's calls, the access test's questions),
// whatever makes the general way's rules matter.
TEST_F(MemberTest, PushAndPopInPlaceEndAsTheGeneralWayDoes) {
  // The state both twins are brought into before the operations. The states are chosen to make
  // some rule of the general way matter, such as watched or marked entries, odd lengths, inherited
  // setters or a refused access.
  enum Prep { kNone, kLengthDouble, kLengthText, kLengthNegative, kLengthWatched, kPermanentAtEnd, kProtoSetter,
              kRefused, kNamedMembers, kLengthAtSmallIntTop, kHoles, kElementFlags, kElementWatched, kProtoSetterAtZero,
              kFarElement, kRefusedEmpty };
  struct Case {
    const char* what;
    Prep prep;
  };
  const Case cases[] = {
      {"a plain array", kNone},
      {"a length that is a double", kLengthDouble},
      {"a length that is a text", kLengthText},
      {"a negative length", kLengthNegative},
      {"a watched length", kLengthWatched},
      {"a permanent element where the next push goes", kPermanentAtEnd},
      {"a setter on the prototype for the next element", kProtoSetter},
      {"an array the access test refuses", kRefused},
      {"an array with named members past eight entries", kNamedMembers},
      {"a length one short of what a small integer holds", kLengthAtSmallIntTop},
      {"elements deleted in the middle, leaving holes", kHoles},
      {"elements marked hidden, read-only and permanent", kElementFlags},
      {"a watched element", kElementWatched},
      {"a setter on the prototype for element 0", kProtoSetterAtZero},
      {"an element far past the others", kFarElement},
      {"an emptied array the access test refuses", kRefusedEmpty},
  };
  // Static, so that the hook below can count in it without capturing anything.
  static int questions;
  auto refuses = [](const ScriptObject*, int) {
    ++questions;
    return false;
  };
  auto describe = [&](ScriptObject* o, ScriptValue popped) {
    std::string d;
    PropertyIterator it;
    it.Start(o, false);
    while (ScriptProperty* e = it.Next())
      d += OwnNamesOf(e) + "=" + std::to_string(e->value.ResolvedWord()) + "/" + std::to_string(e->GetFlags()) + " ";
    // The length is read through its entry because some cases make it a double or a text.
    // GetLength would turn that into an integer and hide a difference in the stored value.
    ScriptProperty* length = o->FindPropertyByRule(Name("length"));
    d += "length " + (length ? std::to_string(length->value.ResolvedWord()) : std::string("none"));
    d += " popped " + std::to_string(popped.ResolvedWord()) + " calls " + std::to_string(gLog.calls);
    for (const auto& a : gLog.args)
      for (uint32_t w : a) d += " " + std::to_string(w);
    return d;
  };
  for (int version : {8, 6}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + " at version " + std::to_string(version));
      SetVersions(version, version);
      ScriptObject* proto = NewObject();
      ScriptObject* getter = NativeFunction(RecordingNative, 1);
      ScriptObject* setter = NativeFunction(RecordingNative, 2);
      ScriptObject* watcher = NativeFunction(RecordingNative, 3);
      if (c.prep == kProtoSetter) {
        ASSERT_TRUE(proto->AddProperty(Name("2"), Obj(getter), Obj(setter), 0));
      }
      if (c.prep == kProtoSetterAtZero) {
        ASSERT_TRUE(proto->AddProperty(Name("0"), Obj(getter), Obj(setter), 0));
      }
      // Passed to the calls that run as Array's natives do; it is false for both prototype
      // setters. The single pushes and element stores before them test kProtoSetter alone, so the
      // setter for element 0 meets two different settings.
      const bool plain = c.prep != kProtoSetter && c.prep != kProtoSetterAtZero;
      std::string outcome[2];
      int asked[2] = {0, 0};
      for (int twin = 0; twin < 2; ++twin) {
        // Twin 0 goes the general way and gives the standard; twin 1 runs with the fast paths on.
        player.scriptFastPaths = twin == 1;
        ScriptObject* a = NewArray();
        kept[0] = Obj(a);
        // Two elements bring the length to 2. The next push therefore goes to index 2, where
        // kProtoSetter has its accessor.
        a->PushElement(Int(10), 0);
        a->PushElement(Int(11), 0);
        if (c.prep == kProtoSetter || c.prep == kProtoSetterAtZero) a->SetProto(Obj(proto), 0);
        if (c.prep == kLengthDouble) Set(a, "length", Num(2.5));
        if (c.prep == kLengthText) Set(a, "length", Name("2"));
        if (c.prep == kLengthNegative) a->SetLength(-1, true);
        // One push takes the length to kIntMax, and the second must go past what a small integer
        // value holds.
        if (c.prep == kLengthAtSmallIntTop) a->SetLength(ScriptValue::kIntMax - 1, true);
        if (c.prep == kLengthWatched) {
          ASSERT_TRUE(a->Watch(Name("length"), Obj(watcher), ScriptValue(), true));
        }
        if (c.prep == kPermanentAtEnd) {
          // Storing index 3 raises the length to 4. Setting it back to 2 cannot remove a permanent
          // element, so this one lies where the second push will land.
          Set(a, "3", Int(30), kDontDelete);
          a->SetLength(2, true);
        }
        if (c.prep == kNamedMembers) {
          // With the length and two elements, these eight names make eleven entries.
          for (const char* n : {"a", "b", "c", "d", "e", "f", "g", "h"}) Set(a, n, Int(1));
        }
        if (c.prep == kHoles) {
          // Four pushes make the length 6; the two deletions then leave elements 0, 2, 4 and 5,
          // with gaps at 1 and 3.
          for (int i = 2; i < 6; ++i) a->PushElement(Int(i), 0);
          a->DeleteProperty(Name("3"));
          a->DeleteProperty(Name("1"));
        }
        if (c.prep == kElementFlags) {
          Set(a, "x", Int(7));
          a->FindPropertyByRule(Name("0"))->SetFlags(kDontEnum | kReadOnly);
          a->FindPropertyByRule(Name("1"))->SetFlags(kDontDelete);
        }
        if (c.prep == kElementWatched) {
          ASSERT_TRUE(a->Watch(Name("1"), Obj(watcher), ScriptValue(), true));
        }
        if (c.prep == kFarElement) Set(a, "40", Int(4));
        if (c.prep == kRefusedEmpty) a->SetLength(0, true);
        gLog = CallLog();
        questions = 0;
        // Installed after the preparation, so the questions counted are those of the operations
        // under test.
        if (c.prep == kRefused || c.prep == kRefusedEmpty) player.canAccessHook = refuses;
        ScriptValue popped = Int(-1);
        // Pushes past the permanent element and the setter's index, pops back over both.
        a->PushElement(Int(12), 0, c.prep != kProtoSetter);
        a->PushElement(Int(13), 0, c.prep != kProtoSetter);
        // Three pops after two pushes go one below the starting length. A plain array runs from
        // 10, 11, 12, 13 down to 10 alone, and popped ends as 11.
        a->PopElement(&popped);
        a->PopElement(&popped);
        a->PopElement(&popped);
        a->PushElement(Int(14), 0, c.prep != kProtoSetter);
        // unshift(20) and shift() as Array's natives make them, then the length set longer and shorter.
        a->MoveArrayElements(1);
        a->SetElement(0, Int(20), c.prep != kProtoSetter);
        ScriptValue shifted = Int(-1);
        a->GetElement(0, &shifted);
        a->MoveArrayElements(-1);
        a->SetLength(a->GetLength() + 3, true);
        a->SetLength(1, true);
        a->SetLength(0, true);
        a->MoveArrayElements(1);
        a->SetElement(0, Int(30), c.prep != kProtoSetter);
        // Push, unshift and shift as Array's natives run them, with the lengths they give: pushes of
        // several values and none, an unshift onto elements, shifts that move the rest down, down to an
        // empty array and one shift past it, and an unshift onto the emptied array.
        const ScriptValue values[3] = {Int(40), Int(41), Int(42)};
        std::string steps;
        steps += " " + std::to_string(a->PushElements(values, 3, plain));
        steps += " " + std::to_string(a->PushElements(values, 0, plain));
        steps += " " + std::to_string(a->UnshiftElements(values, 2, plain));
        auto names = [&](ScriptObject* o) {
          std::string joined;
          for (const std::string& n : OwnNames(o)) joined += n + ",";
          return joined;
        };
        auto shift = [&] {
          ScriptValue out = Int(-1);
          a->ShiftElement(&out);
          steps += " s" + std::to_string(out.ResolvedWord()) + "/" + std::to_string(a->GetLength()) + " [" +
                   names(a) + "]";
        };
        // For a plain array the 30 left from before and the three pushed values make a length of
        // 4. Pushing nothing keeps it, and unshifting two values makes 6. Six of these eight
        // shifts take a value and the rest meet an empty array.
        for (int k = 0; k < 8; ++k) shift();
        steps += " " + std::to_string(a->UnshiftElements(values + 1, 1, plain));
        steps += " " + std::to_string(a->UnshiftElements(values, 0, plain));
        // Shifts of an array whose length reaches far past its elements: the missing ones stay missing.
        a->SetElement(30, Int(5), plain);
        // Storing index 30 has made the length 31 with few elements below it. Two shifts bring the
        // 5 down to index 28 and must not create entries for the gaps.
        shift();
        shift();
        player.canAccessHook = nullptr;
        asked[twin] = questions;
        outcome[twin] = describe(a, popped) + " shifted " + std::to_string(shifted.ResolvedWord()) + steps;
        kept[0] = ScriptValue();
      }
      player.scriptFastPaths = true;
      EXPECT_EQ(outcome[1], outcome[0]);
      // The number of questions has to match as well. A short way that left out the access test
      // could give the same entries and still break the rule that access is asked for.
      EXPECT_EQ(asked[1], asked[0]);
      if (c.prep == kRefused) {
        EXPECT_GT(asked[1], 0) << "the access test is asked as on the general way";
      }
    }
  }
}

TEST_F(MemberTest, MovingElements) {
  ScriptObject* a = NewArray();
  for (int i = 0; i < 3; ++i) a->PushElement(Int(10 + i), 0);
  // Moving up by 2 takes the elements from 0 to 2 to the places 2 to 4. The two places opened at
  // the front are real entries that hold undefined, not gaps.
  a->MoveArrayElements(2);
  EXPECT_EQ(a->GetLength(), 5);
  for (int i = 0; i < 2; ++i) {
    ScriptProperty* e = a->FindPropertyByRule(Name(std::to_string(i).c_str()));
    ASSERT_TRUE(e);
    EXPECT_TRUE(e->value.IsUndefined());
  }
  // Index i now holds what was at i - 2, that is 10 + (i - 2) = 8 + i.
  for (int i = 2; i < 5; ++i) EXPECT_EQ(Get(a, std::to_string(i).c_str()).GetIntValue(), 8 + i);
  // Moving down by the whole length pushes everything off the front and leaves an empty array.
  a->MoveArrayElements(-5);
  EXPECT_EQ(a->GetLength(), 0);

  ScriptObject* b = NewArray();
  for (int i = 0; i < 4; ++i) b->PushElement(Int(i), 0);
  b->MoveArrayElements(-1);  // shift
  EXPECT_EQ(b->GetLength(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Get(b, std::to_string(i).c_str()).GetIntValue(), i + 1);
  EXPECT_FALSE(b->FindPropertyByRule(Name("3")));

  // Element-wise moves on an indexed array keep the index right.
  ScriptObject* c = player.CreateArray(20);
  for (int i = 0; i < 12; ++i) c->PushElement(Int(i), 0);
  c->MoveElement(3, 7);
  EXPECT_EQ(Get(c, "7").GetIntValue(), 3);
  // The source still has its value, so MoveElement copies, and a caller who wants the old place
  // empty must delete it.
  EXPECT_EQ(Get(c, "3").GetIntValue(), 3);
  c->MoveElement(50, 4);  // from a missing element: undefined
  ASSERT_TRUE(c->FindPropertyByRule(Name("4")));
  EXPECT_TRUE(Get(c, "4").IsUndefined());
  c->SetElement(0, Int(-1));
  EXPECT_EQ(Get(c, "0").GetIntValue(), -1);
}

TEST_F(MemberTest, WatcherOfLengthIsCalledEvenForTheSameLength) {
  ScriptObject* a = NewArray();
  ScriptObject* cb = NativeFunction(RecordingNative);
  ASSERT_TRUE(a->Watch(Name("length"), Obj(cb), ScriptValue(), true));
  // The length is 0 already, but the store may not be skipped as making no change, because the
  // watcher has to hear of it.
  a->SetLength(0, false);
  EXPECT_EQ(gLog.calls, 1);
  EXPECT_EQ(ScriptValue(gLog.args[2][0]).GetIntValue(), 0);
}

TEST_F(MemberTest, HugeLengthChangesWalkTheTableInsteadOfEveryIndex) {
  ScriptObject* a = NewArray();
  Set(a, "0", Int(1));
  Set(a, "7", Int(2));
  Set(a, "2147483646", Int(3));
  // A named member is no element and must survive the cut of the length.
  Set(a, "tag", Int(4));
  EXPECT_EQ(a->GetLength(), 2147483647);
  // The time limit checked at the end is part of the test. Walking about two billion indices one
  // at a time, instead of the few entries that exist, could not be expected to meet it.
  auto start = std::chrono::steady_clock::now();
  Set(a, "length", Int(1));
  EXPECT_EQ(OwnNames(a), (std::vector<std::string>{"length", "0", "tag"}));
  EXPECT_EQ(a->GetLength(), 1);

  // Shifting a sparse array with a huge length moves what exists and nothing else.
  ScriptObject* s = NewArray();
  Set(s, "1", Int(10));
  Set(s, "1000000000", Int(20));
  // The length before is 1000000001, so the move gives 1000000003. The 10 goes from index 1 to 3
  // and the 20 from 1000000000 to 1000000002.
  s->MoveArrayElements(2);
  EXPECT_EQ(s->GetLength(), 1000000003);
  EXPECT_EQ(Get(s, "3").GetIntValue(), 10);
  EXPECT_EQ(Get(s, "1000000002").GetIntValue(), 20);
  EXPECT_FALSE(s->FindPropertyByRule(Name("1000000000")));
  EXPECT_TRUE(s->FindPropertyByRule(Name("0")));  // the two new slots exist, undefined
  EXPECT_TRUE(Get(s, "1").IsUndefined());
  // Moving down by 3 drops the two undefined places and the gap at index 2. The 10 goes from 3 to
  // 0, the 20 from 1000000002 to 999999999, and the length becomes 1000000000.
  s->MoveArrayElements(-3);
  EXPECT_EQ(s->GetLength(), 1000000000);
  EXPECT_EQ(Get(s, "0").GetIntValue(), 10);
  EXPECT_EQ(Get(s, "999999999").GetIntValue(), 20);
  EXPECT_FALSE(s->FindPropertyByRule(Name("1000000002")));  // beyond the new length
  // Unshifting a full-length array never wraps the length negative and loses the elements.
  ScriptObject* full = NewArray();
  Set(full, "2147483646", Int(1));
  full->MoveArrayElements(1);
  // The array was at the largest 32-bit length already, so the move leaves it there instead of
  // adding 1.
  EXPECT_EQ(full->GetLength(), 2147483647);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(seconds, 2.0);
}

}  // namespace
}  // namespace tvx
