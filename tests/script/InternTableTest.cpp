/*
 * Checks how text and integers become interned name values, and how the objects that use such
 * names keep and release what they hold. The first tests compare names by value or read the
 * table's counters. The later ones build script objects by hand and look at class attachment, the
 * shared extension record, references, scope entries and reference counts. They work through the
 * fixture's player, so a changed version, global object or access hook affects the lines that
 * follow. Tests that collect must decide beforehand what is reachable, through a CollectorRoot, a
 * counted reference or the stack scan switch.
 */
#include <set>
#include <string>
#include <vector>

#include "ScriptFixture.h"
#include "script/ClipRef.h"
#include "script/InternTable.h"
#include "script/ScopeEntry.h"

namespace tvx {
namespace {

class InternTableTest : public ScriptFixture {
 protected:
  // The table belongs to the player, which interns names of its own, so the counters include more
  // than a test has added.
  InternTable& names() { return player.Names(); }
  // Narrows each 16-bit unit to a char, so it suits the ASCII names used here. The value must hold
  // a string, as the pointer is read without a test.
  std::string Text(ScriptValue v) {
    ScriptString* s = v.GetStringPointer();
    std::string out;
    for (int i = 0; i < s->length; ++i) out += static_cast<char>(s->GetWideText()[i]);
    return out;
  }
};

TEST_F(InternTableTest, SameTextSameNameAndEmptyIsShared) {
  ScriptValue a = Name("hello"), b = Name("hello");
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.Tag(), ScriptValue::kTagName);
  EXPECT_NE(Name("hello"), Name("Hello"));
  // Empty text has one string object, kept by the player. Narrow and 16-bit input must both lead
  // to that very pointer.
  EXPECT_EQ(Name("").GetStringPointer(), player.EmptyString());
  ScriptValue w;
  static const uint16_t kEmpty[1] = {0};
  player.InternWideString(&w, kEmpty);
  EXPECT_EQ(w.GetStringPointer(), player.EmptyString());
  // Interning an existing string object keeps the table's string.
  ScriptValue s;
  // The text is already in the table through a, so the name made from this separate string object
  // must be a's and not a second entry.
  s.SetString(&player, "hello", 8);
  ScriptValue viaValue;
  player.InternStringValue(&viaValue, s.GetStringPointer());
  EXPECT_EQ(viaValue, a);
  // Nothing has interned this text before, so the table has no string to prefer and takes the one
  // it is given as its entry.
  ScriptValue fresh;
  fresh.SetString(&player, "brand-new", 8);
  player.InternStringValue(&viaValue, fresh.GetStringPointer());
  EXPECT_EQ(viaValue.GetStringPointer(), fresh.GetStringPointer());  // no copy
}

TEST_F(InternTableTest, HighCharactersDifferBetweenOldAndNewMovies) {
  // The same visible word is written with a one-byte character for version 5 and as UTF-8 for
  // version 6; the two must not become one name.
  player.SetCurrentVersion(5);
  ScriptValue old;
  player.InternCString(&old, "caf\xE9", 5);
  player.SetCurrentVersion(6);
  ScriptValue modern;
  player.InternCString(&modern, "caf\xC3\xA9", 6);
  EXPECT_NE(old, modern);
  player.SetCurrentVersion(5);
  // ASCII bytes read alike in both encodings, so a name interned at version 5 is found again at
  // version 8.
  ScriptValue asciiOld;
  player.InternCString(&asciiOld, "plain", 5);
  player.SetCurrentVersion(8);
  EXPECT_EQ(asciiOld, Name("plain"));
}

TEST_F(InternTableTest, DecimalNamesCarryTheirInteger) {
  struct Case {
    const char* text;
    bool hasInteger;
    int32_t value;
  } cases[] = {{"12", true, 12},  {"-7", true, -7},    {" 12", true, 12}, {"12 ", false, 0},
               {"1.5", false, 0}, {"abc", false, 0},   {"0", true, 0},     {"+3", true, 3}};
  // A text that reads as an integer has that integer stored behind auxBlock; otherwise the pointer
  // is null. The cases accept a leading space and a sign, but no trailing space, fraction or
  // letters.
  for (const Case& c : cases) {
    ScriptString* s = Name(c.text).GetStringPointer();
    EXPECT_EQ(s->auxBlock != nullptr, c.hasInteger) << c.text;
    // EXPECT_EQ lets the test go on after a mismatch, so the pointer is tested again before it is
    // read.
    if (s->auxBlock && c.hasInteger) {
      EXPECT_EQ(*s->auxBlock, c.value) << c.text;
    }
  }
}

TEST_F(InternTableTest, IntegerNameCacheGrowsAQuarterAtATime) {
  ScriptValue n;
  player.IntToName(&n, -1);
  EXPECT_EQ(Text(n), "-1");
  EXPECT_EQ(names().IntCacheSize(), 100);
  player.IntToName(&n, 7);
  EXPECT_EQ(n, Name("7"));
  EXPECT_TRUE(names().IsIntCached(7));
  // One growth step adds a quarter: 100 + 25 = 125 slots. Index 125 lies just outside and leaves
  // the cache at 100, while index 124 is the last that fits and makes it grow.
  player.IntToName(&n, 125);
  EXPECT_EQ(names().IntCacheSize(), 100);
  EXPECT_FALSE(names().IsIntCached(125));
  player.IntToName(&n, 124);
  EXPECT_EQ(names().IntCacheSize(), 125);
  EXPECT_TRUE(names().IsIntCached(124));
  player.IntToName(&n, 200);  // beyond the next quarter: not cached
  EXPECT_EQ(Text(n), "200");
  EXPECT_FALSE(names().IsIntCached(200));
  EXPECT_EQ(names().IntCacheSize(), 125);
  // Grown step by step the cache stops growing for indices of 1,000,000 and more.
  for (int32_t i = 125; i < 1100000; i += 1 + i / 8) player.IntToName(&n, i);
  int32_t size = names().IntCacheSize();
  // The loop's steps of about an eighth stay within the quarter that the cache may grow by. A last
  // growth from below 1,000,000 slots cannot pass 1,250,000, which gives the bound.
  EXPECT_LE(size, 1250000);
  // Index size is the first one past the end. Neither it nor 5000000 may enlarge the cache, yet
  // the name must still have the right text.
  player.IntToName(&n, size);
  player.IntToName(&n, 5000000);
  EXPECT_EQ(names().IntCacheSize(), size);
  EXPECT_EQ(Text(n), "5000000");
}

TEST_F(InternTableTest, ManyNamesStayDistinctAcrossRehashes) {
  std::set<uint32_t> seen;
  // Names nothing refers to may be collected while the table grows: keep them reachable.
  std::vector<ScriptValue> kept(20000);
  // The root is given the address and byte size of the vector's storage, so the vector has its
  // full size beforehand and must not reallocate while the root exists.
  CollectorRoot root(gc, kept.data(), kept.size() * sizeof(ScriptValue));
  for (int i = 0; i < 20000; ++i) {
    std::string t = "name" + std::to_string(i * 7919);
    kept[i] = Name(t.c_str());
    // A failed insertion means that two different texts were given the same word.
    EXPECT_TRUE(seen.insert(kept[i].word).second) << t;
  }
  // A table at most four fifths full needs 20000 * 5 / 4 = 25000 slots for these names. The next
  // line checks the same limit against the actual live count.
  EXPECT_GE(names().SlotCount(), 20000 * 5 / 4);
  EXPECT_LE(names().LiveCount() * 5, names().SlotCount() * 4);
  for (int i = 0; i < 20000; i += 97) {
    std::string t = "name" + std::to_string(i * 7919);
    EXPECT_EQ(Text(Name(t.c_str())), t);
  }
  const uint16_t ab[] = {0x61, 0x62, 0};
  // The first unit is shifted by four bits before the second is mixed in: 0x610 ^ 0x62 = 0x672.
  // The closing zero takes no part.
  EXPECT_EQ(InternTable::HashWideText(ab), static_cast<uint32_t>((0x61 << 4) ^ 0x62));
}

TEST_F(InternTableTest, ClipEventNames) {
  // This lookup ignores case and gives the empty name an index of its own, 17.
  // ClipEventIndexOfName below does neither.
  EXPECT_EQ(player.FindClipEventIndex(Name("onLoad")), 0);
  EXPECT_EQ(player.FindClipEventIndex(Name("ONLOAD")), 0);
  EXPECT_EQ(player.FindClipEventIndex(Name("")), 17);
  EXPECT_EQ(player.FindClipEventIndex(Name("onLoadInit")), 25);
  EXPECT_EQ(player.FindClipEventIndex(Name("onWhatever")), -1);
  // Handler names are matched exactly and only for the events clips have handler methods for.
  struct {
    const char* name;
    int index;
  } handlers[] = {{"onLoad", 0}, {"ONLOAD", -1}, {"onload", -1}, {"onDragOut", 16},
                  {"", -1},      {"onConstruct", -1}, {"onLoadInit", -1}, {"onWhatever", -1}};
  for (const auto& h : handlers) EXPECT_EQ(player.ClipEventIndexOfName(Name(h.name)), h.index) << h.name;
  ScriptValue n;
  player.GetClipEventName(&n, 12);
  EXPECT_EQ(n, Name("onReleaseOutside"));
}

TEST_F(InternTableTest, CaseFoldedTwins) {
  ScriptValue upper = Name("MixedCase");
  ScriptValue lower = Name("mixedcase");
  EXPECT_NE(upper, lower);
  // The fold works on the word without its low three bits. A name already in lower case is its own
  // twin, so both spellings arrive at one common key.
  EXPECT_EQ(CaseFoldedTwin(upper.word & ~7u), lower.word & ~7u);
  EXPECT_EQ(CaseFoldedTwin(lower.word & ~7u), lower.word & ~7u);
  EXPECT_TRUE(NamesEqual(upper, lower));
  EXPECT_FALSE(NamesEqual(upper, Name("other")));
}

// ---- object makers, extension record, references ----

TEST_F(InternTableTest, AttachClassGivesConstructorAndProto) {
  ScriptObject* global = NewObject();
  player.SetGlobalObject(global);
  ScriptObject* cls = NewObject();
  ScriptObject* proto = NewObject();
  Set(cls, "prototype", Obj(proto));
  Set(global, "Array", Obj(cls));
  ScriptObject* a = player.CreateArray(2);
  EXPECT_EQ(a->capacity, 5u);
  EXPECT_EQ(a->GetProto(), proto);
  EXPECT_EQ(Get(a, "constructor").GetObjectPointer(), cls);
  EXPECT_EQ(a->FindPropertyByRule(Name("constructor"))->GetFlags(), kDontEnum | kDontDelete);

  ScriptObject* f = NewObject();
  player.AttachClassByName(f, "Array", true);
  EXPECT_TRUE(f->FindPropertyByRule(Name("__proto__"))->GetFlags() & kVisibleFrom6);

  ScriptObject* o = NewObject();
  ScriptObject* oldProto = NewObject();
  o->SetProto(Obj(oldProto), 0);
  // A class that the global object lacks changes nothing: no constructor is stored, and the
  // prototype set before stays.
  player.AttachClassByName(o, "Missing", false);
  EXPECT_FALSE(o->FindPropertyByRule(Name("constructor")));
  EXPECT_EQ(o->GetProto(), oldProto);
  player.SetGlobalObject(nullptr);
}

// Only the addresses of these two matter: they serve as a handler and a finalizer that differ from
// null.
void NoopNative(NativeCall*) {}
void NoopFinalizer(ScriptObject*, uint32_t) {}

TEST_F(InternTableTest, ExtensionRecordIsCopiedOnFirstWrite) {
  ScriptObject* a = NewObject();
  ScriptObject* b = NewObject();
  // Objects with nothing of their own share this record. A write must first give the object a
  // private one, or the change would show in unrelated objects.
  ScriptObjectExtension* shared = ScriptObjectExtension::SharedDefault();
  EXPECT_EQ(a->Extension(), shared);
  a->SetSerialIndex(-1);  // the default: no private record
  a->SetNativeHandler(nullptr);
  a->SetBoundName(ScriptValue());
  a->SetExtensionText(nullptr);
  EXPECT_EQ(a->Extension(), shared);
  a->SetNativeHandler(NoopNative);
  b->SetNativeHandler(NoopNative);
  EXPECT_NE(a->Extension(), shared);
  EXPECT_NE(b->Extension(), shared);
  EXPECT_NE(a->Extension(), b->Extension());
  EXPECT_TRUE(a->IsFunction());
  EXPECT_EQ(shared->nativeDispatcher, nullptr);
  EXPECT_EQ(shared->serialIndex, -1);
  EXPECT_TRUE(shared->boundName.IsUndefined());

  ScriptObject* c = NewObject();
  // Asking for the links is enough to give the object a private record, though nothing has been
  // stored yet.
  EXPECT_NE(c->GetExtensionLinks(), nullptr);
  EXPECT_NE(c->Extension(), shared);

  // Sound links only for Sound objects.
  ScriptObject* d = NewObject();
  int dummy;
  d->SetSoundLink(&dummy);
  EXPECT_EQ(d->Extension(), shared);
  d->nativeKind = kNativeKindSound;
  d->SetSoundLink(&dummy);
  EXPECT_EQ(d->Extension()->soundLink, &dummy);

  d->SetExtensionText("hello");
  EXPECT_STREQ(d->Extension()->text, "hello");
  d->SetNativeFinalizer(NoopFinalizer);
  d->SetNativeData(12);
  EXPECT_EQ(d->Extension()->nativeData.word, 12u);
}

TEST_F(InternTableTest, InterfacesAreSetOnce) {
  ScriptObject* proto = NewObject();
  ScriptObject* i1 = NewObject();
  ScriptObject* i2 = NewObject();
  ScriptValue values[2] = {Obj(i1), Int(3)};
  // An empty list does not use up the one chance to set the interfaces, and it leaves the shared
  // record in place.
  proto->SetInterfaces(values, 0);
  EXPECT_EQ(proto->GetInterfaceCount(), 0u);
  EXPECT_EQ(proto->Extension(), ScriptObjectExtension::SharedDefault());
  proto->SetInterfaces(values, 2);
  EXPECT_EQ(proto->GetInterfaceCount(), 2u);
  EXPECT_EQ(proto->GetInterface(0), i1);
  EXPECT_EQ(proto->GetInterface(1), nullptr);  // not an object
  EXPECT_EQ(proto->GetInterface(5), nullptr);
  // The list holds a counted reference to the interface object.
  EXPECT_EQ(i1->RefCount(), 1u);
  ScriptValue other[1] = {Obj(i2)};
  proto->SetInterfaces(other, 1);
  EXPECT_EQ(proto->GetInterface(0), i1);
}

TEST_F(InternTableTest, ReferencesOfPlainObjects) {
  ScriptObject* o = NewObject();
  ClipRef* r = o->GetClipRef();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Path(), nullptr);  // a plain object has no path
  EXPECT_EQ(r->Resolve(false), o);
  EXPECT_EQ(o->GetClipRef(), r);
  ClipObjectRef* strong = o->GetObjectRef();
  ASSERT_TRUE(strong);
  EXPECT_EQ(strong->Strong(), o);
  // The hook now refuses every object. Resolve(false) obeys it, while Resolve(true) passes it by;
  // after Detach even true finds nothing.
  player.canAccessHook = [](const ScriptObject*, int) { return false; };
  EXPECT_EQ(r->Resolve(false), nullptr);
  EXPECT_EQ(r->Resolve(true), o);
  player.canAccessHook = nullptr;
  r->Detach();
  EXPECT_EQ(r->Resolve(true), nullptr);
}

TEST_F(InternTableTest, ScopeEntriesHoldTheirObjectUntilTrimmedOrDestroyed) {
  ScriptObject* outer = NewObject();
  ScriptObject* with = NewObject();
  ScopeEntry* base = ScopeEntry::Create(outer, nullptr, 0, 0);
  ASSERT_TRUE(base);
  EXPECT_EQ(outer->RefCount(), 1u);
  // This reference is the test's own. It lets the count of base be read after block has given up
  // its reference: 2 falls to 1.
  AddObjectRef(base);
  ScopeEntry* block = ScopeEntry::Create(with, base, 100, 150);
  EXPECT_EQ(base->RefCount(), 2u);
  EXPECT_EQ(with->RefCount(), 1u);
  EXPECT_EQ(block->GetObject(), with);
  EXPECT_EQ(block->TrimToPosition(150), block);  // the end is inside
  EXPECT_EQ(with->RefCount(), 1u);
  EXPECT_EQ(block->TrimToPosition(151), base);
  EXPECT_EQ(block->rangeStart, 0u);
  EXPECT_EQ(with->RefCount(), 0u);
  // Position 99 lies before the old start of 100, but rangeStart is 0 after the trim. The call
  // gives block itself and must not release the object again.
  EXPECT_EQ(block->TrimToPosition(99), block);  // trimmed once only
  // An explicit destructor call ends the entry without freeing its memory, so the counts can be
  // checked at once, but block must not be used afterwards.
  block->~ScopeEntry();  // a trimmed with block gave its reference back already
  EXPECT_EQ(with->RefCount(), 0u);
  EXPECT_EQ(base->RefCount(), 1u);

  // A with block destroyed before it was trimmed still drops its reference.
  ScriptObject* w2 = NewObject();
  ScopeEntry* untrimmed = ScopeEntry::Create(w2, nullptr, 10, 20);
  EXPECT_EQ(w2->RefCount(), 1u);
  untrimmed->~ScopeEntry();
  EXPECT_EQ(w2->RefCount(), 0u);
}

TEST_F(InternTableTest, UnreachedNamesAreForgottenAtTheSweep) {
  ScriptValue keep;
  keep.ReplaceWithNewObject(&player);
  CollectorRoot root(gc, &keep, sizeof keep);
  keep.GetObjectPointer()->SetMember(Name("kept"), Int(1), 0);
  Name("transient");
  ScriptValue n;
  player.IntToName(&n, 42);
  EXPECT_TRUE(names().IsIntCached(42));
  int32_t live = names().LiveCount();
  // For this one collection, registered roots and the runtime's own references must do the
  // keeping. The word in n goes stale with it and is not read until IntToName sets it again.
  gc->SetScanStack(false);  // the names above are still on the stack
  gc->Collect();
  gc->SetScanStack(true);
  EXPECT_LT(names().LiveCount(), live);
  EXPECT_GT(names().DeletedCount(), 0);
  // The integer cache must forget the name along with the table, or it would hand out a string
  // that is gone.
  EXPECT_FALSE(names().IsIntCached(42));
  // Names still referenced and the player's own names survive; forgotten texts intern anew.
  ScriptObject* o = keep.GetObjectPointer();
  EXPECT_EQ(Get(o, "kept").GetIntValue(), 1);
  EXPECT_EQ(Name("length"), player.Names().Standard().length);
  EXPECT_EQ(Text(Name("transient")), "transient");
  player.IntToName(&n, 42);
  EXPECT_EQ(Text(n), "42");
  int32_t before = names().DeletedCount();
  Name("another-new-name");
  EXPECT_LE(names().DeletedCount(), before);  // a deleted slot may be reused
}

int gDestroyed = 0;
// A finalizer is a plain function with no captured state, so the count lives outside it and the
// test sets it to zero first.
void CountDestroyed(ScriptObject*, uint32_t) { ++gDestroyed; }

TEST_F(InternTableTest, ObjectsWhoseCountFallsToZeroDieAtTheSafePointWithWhatOnlyTheyHeld) {
  gDestroyed = 0;
  ScriptValue slot;
  slot.ReplaceWithNewObject(&player);
  ScriptObject* outer = slot.GetObjectPointer();
  outer->SetNativeFinalizer(CountDestroyed);
  ScriptObject* inner = NewObject();
  inner->SetNativeFinalizer(CountDestroyed);
  outer->SetMember(Name("inner"), Obj(inner), 0);
  EXPECT_EQ(inner->RefCount(), 1u);
  ScriptObject* shared = NewObject();
  shared->SetNativeFinalizer(CountDestroyed);
  ScriptValue sharedSlot;
  sharedSlot.ReplaceWithObject(shared);
  // shared now has two holders, outer and sharedSlot, whereas inner has outer alone. This
  // difference decides which of them dies with outer.
  outer->SetMember(Name("shared"), Obj(shared), 0);
  slot.Clear();
  EXPECT_EQ(gDestroyed, 0);  // only queued
  // Destroying outer takes inner's count to zero, and the same call must deal with that as well.
  gc->ReapZeroCountTable();
  EXPECT_EQ(gDestroyed, 2);  // outer, then inner whose last reference it held
  EXPECT_EQ(shared->RefCount(), 1u);
  sharedSlot.Clear();
  gc->ReapZeroCountTable();
  EXPECT_EQ(gDestroyed, 3);
}

}  // namespace
}  // namespace tvx
