/*
 * Exercises a script object's property table, its index and the standalone name table, mostly by
 * storing a few entries and comparing capacity, fill and order with figures worked out by hand.
 * Tests write with SetMember or the fixture's Set and read back with Get or Enumerate, which
 * reports live names in table order. How names match depends on versions held by the player, so a
 * test calls SetVersions before the lookups whose case rule matters. The last test replaces
 * hand-worked figures with a plain list that takes the same random operations as the object.
 */
#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "ScriptFixture.h"
#include "script/NameTable.h"

namespace tvx {
namespace {

class PropertyTableTest : public ScriptFixture {
 protected:
  // Walks the object with a PropertyIterator and returns the names in the order it yields them, so
  // callers can check order as well as content. Entries marked kDontEnum are dropped here, not by
  // the iterator, unless skipDontEnum is false.
  std::vector<std::string> Enumerate(ScriptObject* o, bool skipDontEnum = true) {
    std::vector<std::string> names;
    PropertyIterator it;
    it.Start(o, false);
    while (ScriptProperty* e = it.Next()) {
      if (skipDontEnum && (e->GetFlags() & kDontEnum)) continue;
      ScriptString* s = e->NameString();
      std::string n;
      // Each wide unit is cut to one char, which keeps the name intact only for ASCII names such
      // as those used here.
      for (int i = 0; i < s->length; ++i) n += static_cast<char>(s->GetWideText()[i]);
      names.push_back(n);
    }
    return names;
  }
};

// A table asked for 3 or 2 entries gets 4. Growing to 8 by adding properties makes no index; the
// ninth property does, with 16 slots. An object created for 8 has its index at once, while still
// empty.
TEST_F(PropertyTableTest, SmallObjectsGetAnIndexWithTheirNinthProperty) {
  ScriptObject* o = NewObject(3);
  EXPECT_EQ(o->capacity, 4u);
  EXPECT_FALSE(o->index);
  const char* names[] = {"a", "b", "c", "d", "e", "f", "g", "h", "i"};
  for (int i = 0; i < 8; ++i) Set(o, names[i], Int(i));
  EXPECT_FALSE(o->index);
  EXPECT_EQ(o->capacity, 8u);
  Set(o, "i", Int(8));
  ASSERT_TRUE(o->index);
  EXPECT_EQ(o->index->capacity, 16u);
  // Eight of these properties were stored before the index existed, so finding them shows that
  // building it took in the earlier entries too.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(Get(o, names[i]).GetIntValue(), i) << names[i];

  ScriptObject* big = NewObject(8);
  EXPECT_TRUE(big->index);
  ScriptObject* two = NewObject(2);
  EXPECT_EQ(two->capacity, 4u);
}

// Traces one table of 4 slots: a, b, c, d fill it, and deleting b and c leaves used at 4 with 2
// live. Storing e squeezes out the holes, giving a, d, e; f takes the last slot, and g finds 4 of
// 4 live, so the capacity doubles to 8.
TEST_F(PropertyTableTest, HolesAreSkippedAndAFullTableCompactsBeforeItGrows) {
  ScriptObject* o = NewObject(0);
  Set(o, "a", Int(1));
  Set(o, "b", Int(2));
  Set(o, "c", Int(3));
  Set(o, "d", Int(4));
  EXPECT_EQ(o->used, 4u);
  EXPECT_TRUE(o->DeleteProperty(Name("b")));
  EXPECT_TRUE(o->DeleteProperty(Name("c")));
  EXPECT_EQ(o->used, 4u);  // holes stay until the table is full
  EXPECT_EQ(Enumerate(o), (std::vector<std::string>{"a", "d"}));
  // Kept to show that compaction reuses the same storage; a reallocation of equal capacity would
  // pass the capacity check alone.
  ScriptProperty* before = o->Table();
  Set(o, "e", Int(5));  // full: 2 of 4 live, so compacted in place
  EXPECT_EQ(o->Table(), before);
  EXPECT_EQ(o->capacity, 4u);
  EXPECT_EQ(o->used, 3u);
  EXPECT_EQ(Enumerate(o), (std::vector<std::string>{"a", "d", "e"}));
  Set(o, "f", Int(6));
  Set(o, "g", Int(7));  // full with 4 live: doubled
  EXPECT_EQ(o->capacity, 8u);
  EXPECT_EQ(Enumerate(o), (std::vector<std::string>{"a", "d", "e", "f", "g"}));
  EXPECT_EQ(Get(o, "g").GetIntValue(), 7);
}

// Compaction moves entries, so the index must follow them: p1 goes from slot 1 to 0 and p15 from
// slot 15 to 7, and x then takes slot 8, which makes used 9. Stale index positions would lose the
// odd names or bring back deleted even ones.
TEST_F(PropertyTableTest, CompactionKeepsTheIndexConsistent) {
  ScriptObject* o = NewObject(16);
  char name[16];
  for (int i = 0; i < 16; ++i) {
    snprintf(name, sizeof name, "p%d", i);
    Set(o, name, Int(i));
  }
  for (int i = 0; i < 16; i += 2) {
    snprintf(name, sizeof name, "p%d", i);
    EXPECT_TRUE(o->DeleteProperty(Name(name)));
  }
  Set(o, "x", Int(99));  // compacts: 8 of 16 live
  EXPECT_EQ(o->capacity, 16u);
  EXPECT_EQ(o->used, 9u);
  for (int i = 0; i < 16; ++i) {
    snprintf(name, sizeof name, "p%d", i);
    ScriptProperty* e = o->FindPropertyByRule(Name(name));
    if (i % 2) {
      ASSERT_TRUE(e) << name;
      EXPECT_EQ(e->value.GetIntValue(), i);
    } else {
      EXPECT_FALSE(e) << name;
    }
  }
  EXPECT_EQ(Get(o, "x").GetIntValue(), 99);
}

// Below version 7 names match without regard to case, from 7 on exactly. The rule is applied at
// lookup, so a property stored under one rule stays in the table and is judged by the other once
// the versions change.
TEST_F(PropertyTableTest, CaseRuleFollowsTheLookupMovie) {
  ScriptObject* o = NewObject(0);
  SetVersions(6, 6);
  Set(o, "Foo", Int(1));
  EXPECT_EQ(Get(o, "foo").GetIntValue(), 1);
  EXPECT_EQ(Get(o, "FOO").GetIntValue(), 1);
  Set(o, "fOO", Int(2));  // the same property, keeping its first spelling
  EXPECT_EQ(Enumerate(o), (std::vector<std::string>{"Foo"}));
  EXPECT_EQ(Get(o, "Foo").GetIntValue(), 2);

  SetVersions(7, 7);
  // "foo" no longer matches "Foo", so the store that follows adds a second property instead of
  // overwriting the value 2.
  EXPECT_FALSE(o->FindPropertyByRule(Name("foo")));
  Set(o, "foo", Int(3));
  EXPECT_EQ(Enumerate(o), (std::vector<std::string>{"Foo", "foo"}));
  EXPECT_EQ(Get(o, "Foo").GetIntValue(), 2);
  EXPECT_EQ(Get(o, "foo").GetIntValue(), 3);
}

// Five names stay live: A, a, B, b and C. Under the older rule A and a are equal, and an index
// rebuilt then must still hold both entries, or one of them could not be found when the exact rule
// returns.
TEST_F(PropertyTableTest, NamesDifferingInCaseStayReachableThroughAnIndexRebuiltUnderTheOtherRule) {
  ScriptObject* o = NewObject(8);
  SetVersions(7, 7);
  const char* names[] = {"A", "a", "B", "b", "C", "c", "D", "d"};
  for (int i = 0; i < 8; ++i) Set(o, names[i], Int(i));
  o->DeleteProperty(Name("D"));
  o->DeleteProperty(Name("d"));
  o->DeleteProperty(Name("c"));
  SetVersions(6, 6);  // older code fills the table: it is compacted under the case-insensitive rule
  Set(o, "x", Int(10));
  Set(o, "y", Int(11));
  Set(o, "z", Int(12));
  SetVersions(7, 7);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Get(o, names[i]).GetIntValue(), i) << names[i];
}

// SetFlags adds to the flags already there and ClearFlags removes just the ones given. kDontEnum
// needs no cell, but adding kReadOnly creates one, and the entry must still report its flags and
// its name afterwards.
TEST_F(PropertyTableTest, AttributesAndTheirCell) {
  ScriptObject* o = NewObject(0);
  ScriptProperty* e = o->SetMember(Name("x"), Int(1), kDontEnum);
  ASSERT_TRUE(e);
  EXPECT_FALSE(e->HasCell());  // DontEnum fits inline
  EXPECT_EQ(e->GetFlags(), kDontEnum);
  e->SetFlags(kReadOnly);
  EXPECT_TRUE(e->HasCell());
  EXPECT_EQ(e->GetFlags(), kDontEnum | kReadOnly);
  EXPECT_EQ(e->NameString(), Name("x").GetStringPointer());
  e->ClearFlags(kDontEnum | kReadOnly);
  EXPECT_EQ(e->GetFlags(), 0);
  e->SetFlags(kVisibleFrom8 | kDontDelete);
  EXPECT_TRUE(e->IsHiddenFromVersion7());
  EXPECT_TRUE(e->IsPermanent());
  e->SetCellFlags(6);
  EXPECT_TRUE(e->GetCellFlag1());
  EXPECT_TRUE(e->GetCellFlag2());

  ScriptProperty* plain = o->SetMember(Name("y"), Int(1), 0);
  plain->SetCellFlags(0);
  EXPECT_FALSE(plain->HasCell());  // a zero mark makes no cell
  // x is listed again because its kDontEnum was cleared above.
  EXPECT_EQ(Enumerate(o), (std::vector<std::string>{"x", "y"}));
}

// Refusals show in the return value: DeleteProperty gives false for a kDontDelete or an absent
// name, and SetMember gives null for a kReadOnly one and leaves the old value. Passing
// kAssignReadOnly lets the store through.
TEST_F(PropertyTableTest, DontDeleteAndReadOnly) {
  ScriptObject* o = NewObject(0);
  o->SetMember(Name("p"), Int(1), kDontDelete);
  EXPECT_FALSE(o->DeleteProperty(Name("p")));
  EXPECT_EQ(Get(o, "p").GetIntValue(), 1);
  o->SetMember(Name("r"), Int(1), kReadOnly);
  EXPECT_EQ(o->SetMember(Name("r"), Int(2), 0), nullptr);
  EXPECT_EQ(Get(o, "r").GetIntValue(), 1);
  EXPECT_NE(o->SetMember(Name("r"), Int(3), kAssignReadOnly), nullptr);
  EXPECT_EQ(Get(o, "r").GetIntValue(), 3);
  EXPECT_FALSE(o->DeleteProperty(Name("absent")));
}

TEST_F(PropertyTableTest, ProtoVisibilityByVersion) {
  ScriptObject* o = NewObject(0);
  ScriptObject* p = NewObject(0);
  struct Case {
    uint32_t mark;
    int version;
    bool visible;
  } cases[] = {
      {0, 5, true},
      {kVisibleFrom8, 7, false},
      {kVisibleFrom8, 8, true},
      {kVisibleFrom7, 6, false},
      {kVisibleFrom7, 7, true},
      {kVisibleFrom6, 5, false},
      {kVisibleFrom6, 6, true},
  };
  for (const Case& c : cases) {
    // Version 8 sees __proto__ whatever mark the previous round left on it, so the entry can be
    // found and marked anew.
    SetVersions(8, 8);
    o->SetProto(Obj(p), 0);
    ScriptProperty* e = o->FindPropertyByRule(Name("__proto__"));
    ASSERT_TRUE(e);
    // SetFlags only adds, so marks from an earlier round must go first or they would mix with this
    // case's mark.
    e->ClearFlags(kVisibleFrom6 | kVisibleFrom7 | kVisibleFrom8);
    e->SetFlags(c.mark);
    // Just the running code's version varies; the lookup version stays 8, so the name matches in
    // the same way in every case.
    SetVersions(c.version, 8);
    EXPECT_EQ(o->GetProto() == p, c.visible) << c.mark << " v" << c.version;
  }
  // __proto__ is neither enumerable nor deletable.
  SetVersions(8, 8);
  EXPECT_FALSE(o->DeleteProperty(Name("__proto__")));
  EXPECT_TRUE(Enumerate(o).empty());
}

// Storing a name the object lacks walks its prototypes in search of a setter. With 300 linked
// objects the walk hits its limit of 256 and sets scriptAbort; cut after chain[200], it ends
// normally.
TEST_F(PropertyTableTest, PrototypeWalksStopAfter256AndAbortScripts) {
  std::vector<ScriptObject*> chain;
  for (int i = 0; i < 300; ++i) {
    chain.push_back(NewObject(0));
    kept[i] = Obj(chain.back());  // the vector itself is not seen by the collector
  }
  for (int i = 0; i + 1 < 300; ++i) chain[i]->SetProto(Obj(chain[i + 1]), 0);
  chain[299]->flags |= kObjectHasAccessors;  // would supply a setter if the walk reached it
  EXPECT_FALSE(player.scriptAbort);
  chain[0]->SetMember(Name("x"), Int(1), 0);
  EXPECT_TRUE(player.scriptAbort);
  // Reset by hand, or the check after the second store would see the abort of the first.
  player.scriptAbort = false;
  // A chain of 200 is walked to its end without aborting.
  chain[200]->SetProto(ScriptValue(ScriptValue::kNull), 0);
  // Uses a new name, since x was already tried on this object.
  chain[0]->SetMember(Name("y"), Int(1), 0);
  EXPECT_FALSE(player.scriptAbort);
}

// While the hook denies access, a lookup and a store both return null. The hook is removed before
// the last read, which shows that the refused store left 1 in place.
TEST_F(PropertyTableTest, AnotherDomainFindsNothing) {
  ScriptObject* o = NewObject(0);
  Set(o, "secret", Int(1));
  player.canAccessHook = [](const ScriptObject*, int) { return false; };
  EXPECT_EQ(o->FindProperty(Name("secret"), true), nullptr);
  EXPECT_EQ(o->SetMember(Name("secret"), Int(2), 0), nullptr);
  player.canAccessHook = nullptr;
  EXPECT_EQ(Get(o, "secret").GetIntValue(), 1);
}

// GetProto skips the table of an object that never took a name beginning "__"; a __proto__ written
// in any case, or kept past other names, must still be found, and the access check still made.
TEST_F(PropertyTableTest, ThePrototypeIsFoundUnderEitherCaseRuleAndTheAccessCheckStays) {
  ScriptObject* p = NewObject(0);
  ScriptValue pv = ScriptValue::Pointer(p, ScriptValue::kTagObject);
  ScriptObject* plain = NewObject(0);
  Set(plain, "a", Int(1));
  Set(plain, "_b", Int(2));
  EXPECT_EQ(plain->GetProto(), nullptr);
  ScriptObject* exact = NewObject(0);
  Set(exact, "a", Int(1));
  exact->SetMember(Name("__proto__"), pv, 0);
  EXPECT_EQ(exact->GetProto(), p);
  // Older movies compare names without case: "__PROTO__" is the prototype there.
  SetVersions(6, 6);
  ScriptObject* folded = NewObject(0);
  folded->SetMember(Name("__PROTO__"), pv, 0);
  EXPECT_EQ(folded->GetProto(), p);
  SetVersions(8, 8);
  EXPECT_EQ(folded->GetProto(), nullptr) << "under the exact rule the name is another one";
  // Static so that the lambda can count without capturing anything; it is set to 0 separately
  // because a static keeps its value if the test runs again in the same process.
  static int asked;
  asked = 0;
  player.canAccessHook = [](const ScriptObject*, int) {
    ++asked;
    return false;
  };
  // This object has no prototype, so null proves nothing by itself; the count shows that the check
  // took place.
  EXPECT_EQ(plain->GetProto(), nullptr);
  EXPECT_EQ(asked, 1) << "the check is made as when the table is searched";
  // Here a prototype does exist, so null comes from the refusal.
  EXPECT_EQ(exact->GetProto(), nullptr);
  EXPECT_EQ(asked, 2);
  player.canAccessHook = nullptr;
}

// The limit for 16 slots is 12.8 entries. With 11 stored, the extra one makes 12 (75%) and the
// table stays; with 12 stored, it makes 13 (81%) and the table doubles to 32, where every earlier
// entry must still be found.
TEST_F(PropertyTableTest, NameTableGrowsAt80Percent) {
  for (uint32_t preset : {11u, 12u}) {
    NameTable* t = NameTable::Create(gc, 16);
    ASSERT_EQ(t->capacity, 16u);
    char name[16];
    for (uint32_t i = 0; i < preset; ++i) {
      snprintf(name, sizeof name, "n%u", i);
      ASSERT_TRUE(t->Insert(Name(name), 8 * (i + 1), true));
    }
    EXPECT_EQ(t->capacity, 16u);
    t->Insert(Name("extra"), 8, true);
    EXPECT_EQ(t->capacity, preset == 12 ? 32u : 16u) << preset;
    for (uint32_t i = 0; i < preset; ++i) {
      snprintf(name, sizeof name, "n%u", i);
      // No stored value is 0, so a Lookup that reports success without writing its result is
      // caught.
      uint32_t v = 0;
      EXPECT_TRUE(t->Lookup(Name(name), &v, true));
      EXPECT_EQ(v, 8 * (i + 1));
    }
  }
}

// The last argument of Lookup and Remove selects exact matching when true. A capacity of 3 is
// rounded up to 4, so the 50 rounds below also take the table through growth with removal marks in
// it.
TEST_F(PropertyTableTest, NameTableCaseAndRemoval) {
  NameTable* t = NameTable::Create(gc, 3);
  EXPECT_EQ(t->capacity, 4u);
  // A capacity past the largest 32-bit power of two is refused, not looped on.
  EXPECT_EQ(NameTable::Create(gc, 0x80000001u), nullptr);
  EXPECT_EQ(PropertyIndex::Create(gc, 0), nullptr);
  t->Insert(Name("Key"), 16, true);
  uint32_t v = 0;
  EXPECT_FALSE(t->Lookup(Name("key"), &v, true));
  EXPECT_TRUE(t->Lookup(Name("KEY"), &v, false));
  EXPECT_EQ(v, 16u);
  EXPECT_TRUE(t->Remove(Name("kEy"), false));
  EXPECT_FALSE(t->Lookup(Name("Key"), &v, true));
  EXPECT_FALSE(t->Remove(Name("Key"), true));
  // The second Remove found nothing, so it must not add to the count.
  EXPECT_EQ(t->removed, 1u);
  // Removal marks never stop a probe: many removes and inserts keep everything findable.
  char name[16];
  for (int round = 0; round < 50; ++round) {
    snprintf(name, sizeof name, "r%d", round);
    t->Insert(Name(name), 8, true);
    // Rounds divisible by 3 keep their entry, the others remove it at once.
    if (round % 3) t->Remove(Name(name), true);
  }
  for (int round = 0; round < 50; ++round) {
    snprintf(name, sizeof name, "r%d", round);
    EXPECT_EQ(t->Lookup(Name(name), &v, true), round % 3 == 0) << name;
  }
  NameTableCursor c{0, t};
  int live = 0;
  while (c.NextValue()) ++live;
  // Rounds 0, 3, 6 up to 48 stay, which makes 17; Key was removed before.
  EXPECT_EQ(live, 17);
}

// Model: an ordered list of live properties; without case, names match ignoring ASCII case.
struct ModelProperty {
  // The spelling of the first store; later stores in another case change only the value, as in the
  // object.
  std::string name;
  int value;
};

// Sizes are compared first, so b[i] stays in range in the loop. The casts to unsigned char are
// needed because tolower is undefined for negative values other than EOF.
bool ModelNamesEqual(const std::string& a, const std::string& b, bool cs) {
  if (cs) return a == b;
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Runs 4000 steps for each case rule and starting capacity: about half store, three in ten look up
// and two in ten delete. Capacities 0 and 8 start without and with an index, so both forms are
// covered.
TEST_F(PropertyTableTest, RandomOperationsAgreeWithAReferenceModelInBothCaseModes) {
  const char* bases[] = {"alpha", "beta", "gamma", "x", "y", "onLoad", "length", "Zed", "k1", "k2",
                         "k3",    "k4",   "k5",    "k6", "k7", "k8",   "k9",     "k10", "k11", "k12",
                         "k13",   "k14",  "k15",   "k16", "k17", "k18", "k19",   "k20", "k21", "k22"};
  for (int version : {6, 7}) {
    SetVersions(version, version);
    bool cs = version >= 7;
    for (uint32_t startCapacity : {0u, 8u, 40u}) {
      ScriptObject* o = NewObject(startCapacity);
      std::vector<ModelProperty> model;
      // A fixed seed makes a failing step repeatable. It must not be 0, because this xorshift
      // generator would then return 0 forever.
      uint32_t rng = 12345 + version * 7 + startCapacity;
      auto next = [&] {
        rng ^= rng << 13;
        rng ^= rng >> 17;
        rng ^= rng << 5;
        return rng;
      };
      for (int step = 0; step < 4000; ++step) {
        std::string name = bases[next() % 30];
        // Vary the letter case of some names.
        if (next() % 3 == 0)
          for (char& ch : name)
            if (next() % 2) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        auto found = model.end();
        // At most one entry can match, since a name is added to the model only when none does.
        for (auto it = model.begin(); it != model.end(); ++it)
          if (ModelNamesEqual(it->name, name, cs)) found = it;
        uint32_t op = next() % 10;
        if (op < 5) {
          int value = static_cast<int>(next() % 100000);
          ASSERT_NE(o->SetMember(Name(name.c_str()), Int(value), 0), nullptr);
          if (found != model.end())
            found->value = value;
          else
            model.push_back({name, value});
        } else if (op < 8) {
          ScriptProperty* e = o->FindPropertyByRule(Name(name.c_str()));
          ASSERT_EQ(e != nullptr, found != model.end()) << name << " step " << step;
          if (e) {
            ASSERT_EQ(e->value.GetIntValue(), found->value) << name;
          }
        } else {
          bool deleted = o->DeleteProperty(Name(name.c_str()));
          ASSERT_EQ(deleted, found != model.end()) << name << " step " << step;
          // Erasing keeps the order of the rest, and a name stored again goes to the end, which is
          // the order Enumerate must give.
          if (found != model.end()) model.erase(found);
        }
        // Full comparison of names and order, made at steps 0, 97, 194 and so on to limit the
        // cost.
        if (step % 97 == 0) {
          std::vector<std::string> expected;
          for (auto& p : model) expected.push_back(p.name);
          ASSERT_EQ(Enumerate(o), expected) << "step " << step;
        }
      }
    }
  }
}

}  // namespace
}  // namespace tvx
