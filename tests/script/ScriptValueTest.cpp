#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "ScriptFixture.h"
#include "core/CharBuffer.h"
#include "core/MemoryHeap.h"
#include "script/WatchRecord.h"
#include "sys/CodePageConverter.h"

namespace tvx {
namespace {

using SV = ScriptValue;
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

class ScriptValueTest : public ScriptFixture {};

TEST_F(ScriptValueTest, NumbersTakeTheIntegerFormOnlyWhenExactAndIn29Bits) {
  struct Case {
    double x;
    bool integer;
  } cases[] = {
      {0.0, true},          {-0.0, true},          {1.0, true},         {-1.0, true},
      {268435455.0, true},  {-268435456.0, true},  {268435456.0, false}, {-268435457.0, false},
      {0.5, false},         {-2.5, false},         {1e10, false},       {kNaN, false},
      {kInf, false},        {-kInf, false},        {4.9e-324, false},   {2147483648.0, false},
  };
  for (const Case& c : cases) {
    SV v;
    v.SetNumber(c.x, &player);
    EXPECT_EQ(v.Tag() == SV::kTagInteger, c.integer) << c.x;
    EXPECT_TRUE(v.IsNumber());
    double back = v.GetNumber();
    if (std::isnan(c.x)) {
      EXPECT_TRUE(std::isnan(back));
    } else {
      EXPECT_EQ(back, c.x);
    }
  }
  SV negZero;
  negZero.SetNumber(-0.0, &player);
  EXPECT_EQ(negZero.word, 0u);  // the integer 0, so no negative zero survives
  EXPECT_FALSE(std::signbit(negZero.GetNumber()));
}

// An integer joined to a text reads as its decimal digits (std::to_string as the oracle) in a string made
// for the running movie's version, cached small integers and the rest alike, at both ends of the
// integer form's range.
TEST_F(ScriptValueTest, IntegersJoinedToATextReadAsTheirDecimalDigits) {
  const int32_t numbers[] = {0, 1, 9, 10, 99, 255, 256, 1000, 9999, 10000, 123456, -1, -10, -9999, 268435455, -268435456};
  for (int version : {5, 6, 8}) {
    player.SetCurrentVersion(static_cast<uint8_t>(version));
    for (int32_t n : numbers) {
      ScriptValue prefix;
      prefix.SetString(&player, "c", version);
      ScriptValue joined;
      player.ConcatenateValues(&joined, prefix, Int(n));
      kept[0] = joined;
      ASSERT_TRUE(joined.IsString()) << n;
      char* text = joined.CopyText();
      EXPECT_STREQ(text, ("c" + std::to_string(n)).c_str()) << n << ", version " << version;
      FreeMemory(text);
      ScriptValue alone;
      player.ValueToStringObject(&alone, Int(n));
      kept[1] = alone;
      ScriptString* s = alone.GetStringPointer();
      ASSERT_NE(s, nullptr);
      EXPECT_EQ(s->length, static_cast<int32_t>(std::to_string(n).size())) << n;
      EXPECT_EQ(s->oldMovie != 0, version < 6) << n << ", version " << version;
    }
  }
}

// A text joined with an integer ('c' + i) makes the same string whether the join takes its shortcut (a
// flat text made for the running version, one string at once) or the two conversions and an append
// node: the same units (the text's, then std::to_string's digits), length and old-movie mark, for texts
// of every kind: a name, a plain string, one with a unit past ASCII, an append node, the empty string and
// one made for the other side of version 6.
TEST_F(ScriptValueTest, ATextJoinedWithAnIntegerIsTheSameStringEitherWay) {
  const int32_t numbers[] = {0, 7, -1, 12345, 268435455, -268435456};
  auto unitsOf = [](ScriptValue v) {
    ScriptString* s = v.GetStringPointer();
    return s ? std::u16string(reinterpret_cast<const char16_t*>(s->GetWideText()), size_t(s->length)) : u"<none>";
  };
  for (int version : {5, 6, 8}) {
    player.SetCurrentVersion(static_cast<uint8_t>(version));
    const int other = version < 6 ? 8 : 5;
    struct Text {
      const char* what;
      std::function<ScriptValue()> make;
    };
    const Text texts[] = {
        {"a name", [&] { return Name("c"); }},
        {"a string", [&] { SV v; v.SetString(&player, "clip_", version); return v; }},
        {"past ASCII", [&] { SV v; v.SetString(&player, "\xC3\xA9t\xC3\xA9", version); return v; }},
        {"an append node", [&] { SV a, b, j; a.SetString(&player, "ab", version); b.SetString(&player, "cd", version);
                                 player.ConcatenateValues(&j, a, b); return j; }},
        {"the empty string", [&] { SV v; v.SetString(&player, "", version); return v; }},
        {"made for the other side of 6", [&] { SV v; v.SetString(&player, "x", other); return v; }},
    };
    for (const Text& t : texts) {
      for (int32_t n : numbers) {
        ScriptValue joined[2];
        for (int fast = 0; fast < 2; ++fast) {
          player.scriptFastPaths = fast != 0;
          kept[2] = t.make();
          player.ConcatenateValues(&joined[fast], kept[2], Int(n));
          kept[fast] = joined[fast];
        }
        player.scriptFastPaths = true;
        // The text as the player reads it, then the digits.
        kept[2] = t.make();
        const std::string digits = std::to_string(n);
        const std::u16string expected = unitsOf(kept[2]) + std::u16string(digits.begin(), digits.end());
        for (int fast = 0; fast < 2; ++fast) {
          ASSERT_TRUE(joined[fast].IsString()) << t.what << " " << n;
          EXPECT_TRUE(unitsOf(joined[fast]) == expected) << t.what << " " << n << ", version " << version << ", fast " << fast;
        }
        ScriptString* a = joined[0].GetStringPointer();
        ScriptString* b = joined[1].GetStringPointer();
        EXPECT_EQ(a->length, b->length) << t.what << " " << n;
        EXPECT_EQ(a->oldMovie, b->oldMovie) << t.what << " " << n << ", version " << version;
      }
    }
  }
}

// Old movies' text under a double-byte code page: each lead and trail byte pair is one unit
// (lead << 8 | trail), whichever path makes the string.
TEST_F(ScriptValueTest, DoubleByteTextOfOldMoviesIsOneUnitPerCharacterOnEveryPath) {
  SetSystemAnsiCodePage(932);
  player.SetCurrentVersion(5);
  struct Case {
    const char* text;
    std::u16string units;
  } cases[] = {
      {"a\x82\xA0" "b", u"a\x82A0" u"b"},
      {"\x93\xFA\x96\x7B", u"\x93FA\x967B"},           // two double-byte characters
      {"\x83\x5C" "x", u"\x835C" u"x"},                   // a trail byte that is also ASCII
      {"z\x82", u"z\x0082"},                              // a lead byte with nothing after it
  };
  auto unitsOf = [](ScriptString* s) {
    return s ? std::u16string(reinterpret_cast<const char16_t*>(s->GetWideText()), size_t(s->length))
             : u"<null>";
  };
  for (const Case& c : cases) {
    SV set;
    set.SetString(&player, c.text, 5);
    CharBuffer buffer;
    buffer.SetText(c.text);
    SV fromBuffer;
    fromBuffer.SetStringFromBuffer(&player, buffer, 5);
    SV name;
    player.InternCString(&name, c.text, 5);
    ScriptStringRef ref(&player, c.text, 5);
    EXPECT_EQ(unitsOf(set.GetStringPointer()), c.units) << c.text;
    EXPECT_EQ(unitsOf(fromBuffer.GetStringPointer()), c.units) << c.text;
    EXPECT_EQ(unitsOf(name.GetStringPointer()), c.units) << c.text;
    EXPECT_EQ(unitsOf(ref.string), c.units) << c.text;
    EXPECT_TRUE(ScriptStringRef(set.GetStringPointer()).Equals(ref)) << c.text;
    EXPECT_TRUE(ScriptStringRef(name.GetStringPointer()).Equals(ref)) << c.text;
  }
  SetSystemAnsiCodePage(0);
}

TEST_F(ScriptValueTest, SetIntBoxesWhatDoesNotSurviveTheShift) {
  struct Case {
    int32_t n;
    bool integer;
  } cases[] = {{0, true},          {-268435456, true}, {268435455, true},          {268435456, false},
               {-268435457, false}, {INT32_MAX, false}, {INT32_MIN, false}};
  for (const Case& c : cases) {
    SV v;
    v.SetInt(c.n, &player);
    EXPECT_EQ(v.Tag() == SV::kTagInteger, c.integer) << c.n;
    EXPECT_EQ(v.GetNumber(), static_cast<double>(c.n));
  }
}

// Reference model of the 32-bit conversion, worked in exact 64-bit integers
// wherever the double is small enough to hold one.
int32_t ReferenceToInt32(double d) {
  if (std::isnan(d) || std::isinf(d)) return 0;
  double t = std::trunc(d);
  if (std::fabs(t) < 9.2e18) {
    int64_t i = static_cast<int64_t>(t);
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(i)));
  }
  return static_cast<int32_t>(static_cast<uint32_t>(std::fmod(std::fmod(t, 4294967296.0) + 4294967296.0,
                                                              4294967296.0)));
}

TEST_F(ScriptValueTest, ToIntegerOfHardValues) {
  struct Case {
    double x;
    int32_t expected;
  } cases[] = {
      {1e10, 1410065408},    {4294967296.5, 0},          {-1.5, -1},        {2147483648.0, INT32_MIN},
      {kNaN, 0},             {kInf, 0},                  {-kInf, 0},        {-0.0, 0},
      {-1.0, -1},            {4294967295.0, -1},         {-4294967297.0, -1}, {2147483647.5, INT32_MAX},
      {-2147483649.0, INT32_MAX}, {1e300, 0},            {0.999, 0},        {-268435457.0, -268435457},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SV::ToInteger(Num(c.x)), c.expected) << c.x;
    EXPECT_EQ(ReferenceToInt32(c.x), c.expected) << c.x;  // the table itself agrees with the model
  }
  EXPECT_EQ(NumberToUint32(-1.0), 4294967295u);
  EXPECT_EQ(NumberToUint32(4294967296.5), 0u);
  EXPECT_EQ(NumberToUint32(kNaN), 0u);
  // Integers and specials.
  EXPECT_EQ(SV::ToInteger(Int(-268435456)), -268435456);
  EXPECT_EQ(SV::ToInteger(SV(SV::kTrue)), 1);
  EXPECT_EQ(SV::ToInteger(SV(SV::kUndefined)), 0);
}

TEST_F(ScriptValueTest, ToNumberOfNumbersIsExact) {
  const double values[] = {0.0, -1.0, 268435455.0, 268435456.0, 0.1, -1e300, 4.9e-324, kInf, -kInf};
  for (double x : values) EXPECT_EQ(SV::ToNumber(Num(x), 0), x) << x;
  EXPECT_TRUE(std::isnan(SV::ToNumber(Num(kNaN), 0)));
  // Through a cell.
  SV bound = Num(2.5);
  bound.BindToCell(&player, Name("b"));
  EXPECT_EQ(SV::ToNumber(bound, 0), 2.5);
  EXPECT_EQ(SV::ToInteger(bound), 2);
  // Other kinds go to the player's conversion.
  EXPECT_EQ(SV::ToNumber(SV(SV::kTrue), 0, &player), 1.0);
  EXPECT_EQ(SV::ToNumber(SV(SV::kFalse), 0, &player), 0.0);
}

TEST_F(ScriptValueTest, ToIntegerAgreesWithTheModelOnRandomDoubles) {
  uint64_t s = 88172645463325252ull;
  for (int i = 0; i < 20000; ++i) {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    double mag = std::ldexp(static_cast<double>(s % 1000003) / 1000003.0, static_cast<int>(s >> 58));
    double x = (s & 1) ? -mag * 1e3 : mag * 1e3;
    ASSERT_EQ(SV::ToInteger(Num(x)), ReferenceToInt32(x)) << x;
  }
}

TEST_F(ScriptValueTest, SpecialsAndBooleans) {
  SV t, f;
  t.SetBool(7);
  f.SetBool(0);
  EXPECT_EQ(t.word, 0x32u);
  EXPECT_EQ(f.word, 0x12u);
  EXPECT_EQ(t.GetType(), SV::kBoolean);
  EXPECT_EQ(f.GetType(), SV::kBoolean);
  EXPECT_EQ(t.GetBoolean(), 1);
  EXPECT_EQ(f.GetBoolean(), 0);
  SV u;
  EXPECT_TRUE(u.IsUndefined());
  EXPECT_EQ(SV(0).GetType(), SV::kTagInteger);  // a zero word is the integer 0
  SV n;
  n.ReplaceWithNull();
  EXPECT_TRUE(n.IsNull());
  EXPECT_TRUE(n.IsNullOrUndefined());
}

TEST_F(ScriptValueTest, ReferenceCountStopsAt65535AndSticks) {
  ScriptObject* o = NewObject();
  for (int i = 0; i < 65535; ++i) AddObjectRef(o);
  EXPECT_EQ(o->RefCount(), 0xFFFFu);
  EXPECT_FALSE(o->IsSticky());
  AddObjectRef(o);
  EXPECT_EQ(o->RefCount(), 0xFFFFu);
  EXPECT_TRUE(o->IsSticky());
  uint32_t before = gc->ZeroCountEntries();
  for (int i = 0; i < 70000; ++i) ReleaseObjectRef(o);
  EXPECT_EQ(o->RefCount(), 0xFFFFu);
  EXPECT_EQ(gc->ZeroCountEntries(), before);
  EXPECT_FALSE(o->IsInZeroCountTable());
}

TEST_F(ScriptValueTest, CountReachingZeroQueuesTheObjectOnce) {
  ScriptObject* o = NewObject();
  SV slot;
  slot.ReplaceWithObject(o);
  EXPECT_EQ(o->RefCount(), 1u);
  uint32_t before = gc->ZeroCountEntries();
  slot.Clear();
  EXPECT_TRUE(slot.IsUndefined());
  EXPECT_EQ(gc->ZeroCountEntries(), before + 1);
  EXPECT_TRUE(o->IsInZeroCountTable());
  EXPECT_EQ(o->RefCount(), 0u);
  // Rising and falling again while queued does not queue it twice.
  slot.ReplaceWithObject(o);
  slot.Clear();
  EXPECT_EQ(gc->ZeroCountEntries(), before + 1);
}

TEST_F(ScriptValueTest, AssignCopiesWithCountsAndSelfAssignIsANoOp) {
  ScriptObject* o = NewObject();
  SV a, b;
  a.ReplaceWithObject(o);
  b.Assign(&a);
  EXPECT_EQ(o->RefCount(), 2u);
  b.Assign(&b);
  EXPECT_EQ(o->RefCount(), 2u);
  EXPECT_EQ(b.GetObjectPointer(), o);
  b.Assign(&a);  // same object again: count unchanged
  EXPECT_EQ(o->RefCount(), 2u);
  SV i = Int(5);
  b.Assign(&i);
  EXPECT_EQ(o->RefCount(), 1u);
  EXPECT_EQ(b.GetIntValue(), 5);
  a.Clear();
}

TEST_F(ScriptValueTest, CellsAreLookedThroughAndCopiedByKind) {
  ScriptObject* o = NewObject();
  SV slot;
  slot.ReplaceWithObject(o);
  slot.BindToCell(&player, Name("path"));
  EXPECT_EQ(slot.Tag(), SV::kTagCell);
  EXPECT_EQ(slot.GetType(), SV::kTagObject);
  EXPECT_EQ(slot.GetObjectPointer(), o);
  EXPECT_EQ(o->RefCount(), 1u);  // the slot's reference moved into the cell
  SV name;
  slot.GetCellName(&name);
  EXPECT_EQ(name, Name("path"));

  // Copying an object held in a cell stores the plain object.
  SV copy;
  copy.InitCopy(slot);
  EXPECT_EQ(copy.Tag(), SV::kTagObject);
  EXPECT_EQ(o->RefCount(), 2u);

  // Copying a cell that holds a non-object copies the cell word itself.
  SV num = Int(9);
  num.BindToCell(&player, Name("n"));
  SV numCopy;
  numCopy.InitCopy(num);
  EXPECT_EQ(numCopy.word, num.word);
  EXPECT_EQ(numCopy.GetIntValue(), 9);

  // Unbinding (a non-name) gives the slot the inner value back.
  num.BindToCell(&player, Int(1));
  EXPECT_EQ(num.Tag(), SV::kTagInteger);
  SV none;
  num.GetCellName(&none);
  EXPECT_TRUE(none.IsUndefined());

  // A cell's value is replaced with counting.
  ScriptObject* p = NewObject();
  SV pv = Obj(p);
  SV::SetCellValue(slot.GetCell(), pv);
  EXPECT_EQ(o->RefCount(), 1u);
  EXPECT_EQ(p->RefCount(), 1u);
  EXPECT_EQ(slot.GetObjectPointer(), p);
}

TEST_F(ScriptValueTest, StringsByVersion) {
  SV keep = Int(3);
  keep.SetString(&player, nullptr, 5);
  EXPECT_EQ(keep.GetIntValue(), 3);  // left as it was
  SV empty;
  empty.SetString(&player, nullptr, 6);
  EXPECT_EQ(empty.GetStringPointer(), player.EmptyString());
  EXPECT_EQ(empty.CopyText(), nullptr);  // length 0 gives no text

  SV s;
  s.SetString(&player, "h\xC3\xA9llo", 6);
  EXPECT_EQ(s.Tag(), SV::kTagString);
  EXPECT_EQ(s.GetStringPointer()->length, 5);
  EXPECT_EQ(s.GetWideText()[1], 0xE9);
  char* text = s.CopyUtf8Text();
  EXPECT_STREQ(text, "h\xC3\xA9llo");
  FreeMemory(text);

  SV old;
  old.SetString(&player, "h\xE9", 5);  // a code-page byte is one unit
  EXPECT_EQ(old.GetStringPointer()->length, 2);
  EXPECT_EQ(old.GetWideText()[1], 0xE9);
}

TEST_F(ScriptValueTest, NamesAreNonEmptyInternedStrings) {
  EXPECT_TRUE(Name("x").IsNonEmptyName());
  EXPECT_FALSE(Name("").IsNonEmptyName());
  SV str;
  str.SetString(&player, "x", 8);
  EXPECT_FALSE(str.IsNonEmptyName());
  EXPECT_TRUE(str.IsString());
  EXPECT_FALSE(Int(1).IsNonEmptyName());
}

TEST_F(ScriptValueTest, SetObjectRefusedByTheSandboxGivesUndefined) {
  ScriptObject* o = NewObject();
  player.canAccessHook = [](const ScriptObject*, int) { return false; };
  SV v;
  v.SetObject(o);
  EXPECT_TRUE(v.IsUndefined());
  player.canAccessHook = nullptr;
  v.SetObject(o);
  EXPECT_EQ(v.GetObjectPointer(), o);
  SV n;
  n.SetObject(nullptr);
  EXPECT_TRUE(n.IsUndefined());
}

int gFinalized = 0;
void CountFinalized(ScriptObject*, uint32_t) { ++gFinalized; }

TEST_F(ScriptValueTest, StoresWhileMarkingReportTheStoredObject) {
  gFinalized = 0;
  SV holderSlot;
  holderSlot.ReplaceWithObject(NewObject(64));  // room enough: the stores below allocate nothing
  CollectorRoot root(gc, &holderSlot, sizeof holderSlot);
  ScriptObject* holder = holderSlot.GetObjectPointer();
  ScriptObject* children[20];
  SV* names = kept + 20;  // rooted: only the children are left to the barrier
  for (int i = 0; i < 20; ++i) {
    children[i] = NewObject();
    kept[i] = Obj(children[i]);  // reachable while more is allocated
    children[i]->SetNativeFinalizer(CountFinalized);
    children[i]->SetMember(Name("payload"), Int(i), 0);
    char name[16];
    snprintf(name, sizeof name, "child%d", i);
    names[i] = Name(name);
  }
  gc->Collect();  // ends any collection the allocations above started
  for (int i = 0; i < 20; ++i) kept[i] = SV();  // from here on nothing reaches the children
  gc->SetScanStack(false);  // nor the stack: nothing below allocates
  gc->StartIncrementalMark();  // roots and, within its step, the holder are scanned: black
  ASSERT_TRUE(gc->IsMarking());
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(gc->IsWhite(children[i]));
  for (int i = 0; i < 20; ++i) {
    holder->SetMember(names[i], Obj(children[i]), 0);
    EXPECT_FALSE(gc->IsWhite(children[i])) << i;  // the barrier queued it
  }
  gc->FinishCollection();
  EXPECT_EQ(gFinalized, 0);
  for (int i = 0; i < 20; ++i) {
    char name[16];
    snprintf(name, sizeof name, "child%d", i);
    ScriptObject* child = Get(holder, name).GetObjectPointer();
    ASSERT_EQ(child, children[i]) << name;
    EXPECT_EQ(Get(child, "payload").GetIntValue(), i);
  }
  // Dropping the holder lets the next collection take all of it.
  holderSlot.Clear();
  gc->Collect();
  EXPECT_EQ(gFinalized, 20);
}

// A watch record already scanned takes new values through its barrier: a second watch of the same name
// (new user data) and accessors set again on a watched name (a new getter) store objects made during the
// marking, white, into the black record. Without the barrier they are swept while the record still names
// them, and the verification after marking counts the hidden reference.
TEST_F(ScriptValueTest, AScannedWatchRecordKeepsTheValuesStoredIntoIt) {
  for (bool accessors : {false, true}) {
    SCOPED_TRACE(accessors ? "a getter set again on a watched name" : "a watch made again with new user data");
    gFinalized = 0;
    gc->SetVerifyAfterMark(true);
    SV holderSlot;
    holderSlot.ReplaceWithObject(NewObject(8));
    CollectorRoot root(gc, &holderSlot, sizeof holderSlot);
    ScriptObject* holder = holderSlot.GetObjectPointer();
    kept[0] = Obj(NativeFunction([](NativeCall*) {}));  // the first callback and getter, kept apart
    // The property, the table and the record exist before the marking: the store below allocates nothing.
    ASSERT_TRUE(holder->Watch(Name("p"), kept[0], Int(1), holder->IsCaseSensitive()));
    if (accessors) {
        ASSERT_TRUE(holder->AddProperty(Name("p"), kept[0], SV(SV::kNull), 0));
    }
    WatchRecord* record = holder->FindWatch(Name("p"));
    ASSERT_NE(record, nullptr);
    gc->Collect();  // ends any collection the allocations above started
    const uint32_t failures = gc->Stats().verifyFailures;
    gc->SetScanStack(false);  // only the roots and the record may hold what is made below
    gc->StartIncrementalMark();
    ASSERT_TRUE(gc->IsMarking());
    ASSERT_TRUE(gc->IsMarked(record)) << "the record is scanned within the first step";
    ScriptObject* fresh = accessors ? NativeFunction([](NativeCall*) {}) : NewObject();
    kept[1] = Obj(fresh);  // rooted while it is made; the roots are read again only at the last pause
    fresh->SetNativeFinalizer(CountFinalized);
    ASSERT_TRUE(gc->IsMarking());
    ASSERT_TRUE(gc->IsWhite(fresh));
    if (accessors) {
      ASSERT_TRUE(holder->AddProperty(Name("p"), Obj(fresh), SV(SV::kNull), 0));
    } else {
      ASSERT_TRUE(holder->Watch(Name("p"), kept[0], Obj(fresh), holder->IsCaseSensitive()));
    }
    ASSERT_EQ(holder->FindWatch(Name("p")), record);
    ASSERT_TRUE(gc->IsMarking());
    kept[1] = SV();  // from here only the record holds it
    EXPECT_FALSE(gc->IsWhite(fresh)) << "the store did not report the stored object";
    gc->FinishCollection();
    EXPECT_EQ(gFinalized, 0) << "swept while the record names it";
    EXPECT_EQ(gc->Stats().verifyFailures, failures);
    EXPECT_EQ((accessors ? record->getter : record->userData).GetObjectPointer(), fresh);
    kept[0] = SV();
    holderSlot.Clear();
    gc->Collect();
    EXPECT_EQ(gFinalized, 1) << "it went with the holder";
    gc->SetScanStack(true);
    gc->SetVerifyAfterMark(false);
  }
}

TEST_F(ScriptValueTest, TypeOfResults) {
  ScriptObject* o = NewObject();
  ScriptObject* f = NativeFunction([](NativeCall*) {});
  SV s;
  s.SetString(&player, "a", 8);
  struct Case {
    SV v;
    const char* expected;
  } cases[] = {
      {Int(1), "number"},        {Num(0.5), "number"},  {SV(), "undefined"},      {SV(SV::kNull), "null"},
      {SV(SV::kTrue), "boolean"}, {s, "string"},        {Name("n"), "string"},    {Obj(o), "object"},
      {Obj(f), "function"},
  };
  for (const Case& c : cases) {
    SV out;
    player.TypeOf(&out, c.v);
    EXPECT_EQ(out, Name(c.expected)) << c.expected;  // the interned constants compare by address
  }
}

TEST_F(ScriptValueTest, NumberNamesAndSmallHelpers) {
  ScriptValue out;
  player.NumberToStringValue(&out, 12);
  EXPECT_EQ(out, Name("12"));
  player.NumberToStringValue(&out, 0.5);
  EXPECT_EQ(out, Name("0.5"));
  SetLookupVersion(7);
  player.NumberToStringValue(&out, kNaN);
  EXPECT_EQ(out, Name("0"));
  SetLookupVersion(6);
  player.NumberToStringValue(&out, kNaN);
  EXPECT_EQ(out, Name("NaN"));

  ScriptValue* regs = NewUndefinedValueArray(gc, 5);
  ASSERT_TRUE(regs);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(regs[i].IsUndefined());

  // Through a cell the value lands in the cell; the slot keeps its binding.
  SV slot = Int(1);
  slot.BindToCell(&player, Name("v"));
  SV cellWord = slot;
  StoreValueThroughCell(&slot, Int(2));
  EXPECT_EQ(slot.word, cellWord.word);
  EXPECT_EQ(slot.GetIntValue(), 2);
  SV plain = Int(1);
  StoreValueThroughCell(&plain, Int(3));
  EXPECT_EQ(plain.GetIntValue(), 3);

  CharBuffer text("buffered");
  SV fromBuffer;
  fromBuffer.SetStringFromBuffer(&player, text, 8);
  EXPECT_EQ(fromBuffer.GetStringPointer()->length, 8);
}

}  // namespace
}  // namespace tvx
