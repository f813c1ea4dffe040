// The AMF0 codec against byte images written out by hand, round trips of script graphs, and hostile input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "../globals/GlobalsFixture.h"
#include "ScriptWords.h"
#include "remote/AmfCodec.h"
#include "remote/ByteBuffer.h"
#include "script/DateValue.h"
#include "script/NativeCall.h"
#include "script/ScriptObject.h"

namespace tvx {
namespace {

using builder::EmitWords;
using Bytes = std::vector<uint8_t>;

class AmfCodecTest : public GlobalsFixture {
public:
    void SetUp() override { Boot(Version()); }
    virtual int Version() const { return 8; }
    // Runs words (variables land on the level).
    void Words(const std::string& words) {
        ActionAssembler a;
        EmitWords(a, words);
        Run(a);
    }
    ScriptValue VarValue(const char* name) {
        ScriptProperty* p = Level()->FindPropertyByRule(Name(name));
        return p != nullptr ? p->value.Resolved() : ScriptValue();
    }
    // Natives run the codec inside the movie's context: its _global and class registry.
    struct InContext {
        explicit InContext(AmfCodecTest* t) : test(t), saved(t->player.currentContext) {
            t->player.currentContext = &t->context;
        }
        ~InContext() { test->player.currentContext = saved; }
        AmfCodecTest* test;
        SecurityContext* saved;
    };
    Bytes Write(ScriptValue v, bool strict = false, bool* error = nullptr) {
        InContext scope(this);
        AmfCodec codec;
        codec.InitWriter(&player, strict);
        AmfSlot slot;
        slot.value.InitCopy(v);
        codec.Transfer(&slot, true);
        if (error != nullptr) *error = codec.buffer.error;
        return Bytes(codec.buffer.data, codec.buffer.data + codec.buffer.position);
    }
    Bytes WriteVar(const char* name, bool strict = false) { return Write(VarValue(name), strict); }
    // Reads one value into the level variable "r"; answers the marker and the error flag.
    int32_t Read(const Bytes& bytes, bool* error = nullptr) {
        InContext scope(this);
        AmfCodec codec;
        codec.InitReader(bytes.data(), static_cast<int32_t>(bytes.size()), &player, false);
        AmfSlot slot;
        int32_t marker = codec.Transfer(&slot, true);
        if (error != nullptr) *error = codec.buffer.error;
        Level()->SetMemberByName("r", slot.value, 0);
        return marker;
    }
    std::string Eval(const std::string& expression) {
        Words("'e' " + expression + " setvar");
        return Var("e");
    }
};

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
Bytes Text(const std::string& s) {
    Bytes out{static_cast<uint8_t>(s.size() >> 8), static_cast<uint8_t>(s.size())};
    out.insert(out.end(), s.begin(), s.end());
    return out;
}
const Bytes kOne{0x00, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0};
const Bytes kEnd{0, 0, 9};

TEST_F(AmfCodecTest, ScalarsAreWrittenAsTheMarkerTableSays) {
    Words("'one' 1 setvar 't' true setvar 'n' null setvar 'u' undefined setvar 's' 'ab' setvar 'clip' $a setvar");
    EXPECT_EQ(WriteVar("one"), kOne);
    EXPECT_EQ(WriteVar("t"), (Bytes{1, 1}));
    EXPECT_EQ(WriteVar("n"), (Bytes{5}));
    EXPECT_EQ(WriteVar("u"), (Bytes{6}));
    EXPECT_EQ(WriteVar("clip"), (Bytes{6}));
    EXPECT_EQ(WriteVar("s"), (Bytes{2, 0, 2, 'a', 'b'}));
    for (const AmfMarkerInfo& m : kAmfMarkers) EXPECT_EQ(&m - kAmfMarkers, m.marker) << m.name;
}

TEST_F(AmfCodecTest, StringsChooseTheShortOrLongFormAt65536Bytes) {
    ScriptValue v;
    std::string s(65535, 'q');
    v.SetString(&player, s.c_str(), 8);
    Bytes shortForm = Write(v);
    ASSERT_EQ(shortForm.size(), 3u + 65535u);
    EXPECT_EQ((Bytes{shortForm[0], shortForm[1], shortForm[2]}), (Bytes{2, 0xFF, 0xFF}));
    s.push_back('q');
    v.SetString(&player, s.c_str(), 8);
    Bytes longForm = Write(v);
    ASSERT_EQ(longForm.size(), 5u + 65536u);
    EXPECT_EQ((Bytes{longForm[0], longForm[1], longForm[2], longForm[3], longForm[4]}), (Bytes{12, 0, 1, 0, 0}));
    EXPECT_EQ(Read(longForm), kAmfLongString);
    EXPECT_EQ(Eval("$r .length"), "number:65536");
}

TEST_F(AmfCodecTest, ObjectsWriteSharedPartsAsReferencesAndSkipFunctionsAndShadowedNames) {
    // o = {x: s, y: s, f: function}, s = {}; o's prototype defines x and z, enumerable.
    Words("'s' 0 makeObject setvar 'p' 'x' 5 'z' 6 2 makeObject setvar "
          "'o' 'x' $s 'y' $s 2 makeObject setvar $o '__proto__' $p set $o 'f' 'trace' getVariable set");
        // makeObject defines its pairs last first: y, then x.
    Bytes expected = Cat({{3}, Text("y"), {3}, kEnd, Text("x"), {7, 0, 1}, Text("z"), {0, 0x40, 0x18, 0, 0, 0, 0, 0, 0},
                          kEnd});
    EXPECT_EQ(WriteVar("o"), expected);
}

// The change events of a remote shared object's data: members marked changed and not yet sent become a
// change (3) or, holding null or undefined, a delete (10) with their lengths; they are then marked sent,
// and the next call writes nothing.
TEST_F(AmfCodecTest, SharedObjectChangesAreWrittenOnceAsChangeAndDeleteEvents) {
    // makeObject defines its pairs last first: g, d, c, then keep.
    Words("'data' 'keep' 1 'c' 'ab' 'd' null 'g' undefined 4 makeObject setvar");
    ScriptObject* data = VarValue("data").GetObjectPointer();
    ASSERT_NE(data, nullptr);
    for (const char* name : {"c", "d", "g"}) data->FindPropertyByRule(Name(name))->SetCellFlags(1);
    data->FindPropertyByRule(Name("keep"))->SetCellFlags(3);  // changed, but already sent
    InContext scope(this);
    AmfCodec codec;
    codec.InitWriter(&player, false);
    EXPECT_TRUE(codec.WriteSharedObjectChanges(data, true));
    const Bytes written(codec.buffer.data, codec.buffer.data + codec.buffer.position);
    const Bytes change = Cat({Text("c"), {2, 0, 2, 'a', 'b'}});
    const Bytes expected = Cat({{10, 0, 0, 0, 3}, Text("g"), {10, 0, 0, 0, 3}, Text("d"),
                                {3, 0, 0, 0, uint8_t(change.size())}, change});
    EXPECT_EQ(written, expected);
    for (const char* name : {"c", "d", "g"}) EXPECT_EQ(data->FindPropertyByRule(Name(name))->GetCellFlags(), 2) << name;
    EXPECT_EQ(data->FindPropertyByRule(Name("keep"))->GetCellFlags(), 3);
    AmfCodec again;
    again.InitWriter(&player, false);
    EXPECT_FALSE(again.WriteSharedObjectChanges(data, true));
    EXPECT_EQ(again.buffer.position, 0);
}

TEST_F(AmfCodecTest, ArraysAreStrictOnlyWhenAskedAndAllIndexed) {
    Words("'a' 'trace' getVariable true 1 3 makeArray setvar 'b' 1 1 makeArray setvar $b 'x' 2 set");
    // [1, true, function]: the function becomes undefined in a strict array.
    EXPECT_EQ(WriteVar("a", true), Cat({{10, 0, 0, 0, 3}, kOne, {1, 1}, {6}}));
    EXPECT_EQ(WriteVar("a", false), Cat({{8, 0, 0, 0, 3}, Text("0"), kOne, Text("1"), {1, 1}, kEnd}));
    EXPECT_EQ(WriteVar("b", true)[0], kAmfEcmaArray);
    Bytes strict = Cat({{10, 0, 0, 0, 2}, kOne, {1, 1}});
    EXPECT_EQ(Read(strict), kAmfStrictArray);
    EXPECT_EQ(Eval("$r .length"), "number:2");
    EXPECT_EQ(Eval("$r 0 getMember"), "number:1");
    EXPECT_EQ(Eval("$r 1 getMember"), "bool:true");
    EXPECT_EQ(Eval("$r 'Array' getVariable instanceOf"), "bool:true");
}

// Which member names keep an Array strict: names of decimal digits only, whatever they parse to.
TEST_F(AmfCodecTest, OnlyNamesOfDigitsKeepAnArrayStrict) {
    struct Case {
        const char* name;
        uint8_t marker;
    };
    const Case cases[] = {{"0", kAmfStrictArray},  {"05", kAmfStrictArray}, {"-5", kAmfEcmaArray},
                          {"+5", kAmfEcmaArray},   {" 5", kAmfEcmaArray},   {"5 ", kAmfEcmaArray},
                          {"5x", kAmfEcmaArray},   {"x", kAmfEcmaArray}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("name '") + c.name + "'");
        ScriptObject* a = player.CreateArray(0);
        ScriptValue v;
        v.ReplaceWithObject(a);
        ScriptValue name;
        player.InternCString(&name, c.name, 8);
        ScriptValue yes;
        yes.SetBool(1);
        a->SetMember(name, yes, 0);
        EXPECT_EQ(Write(v, true).at(0), c.marker);
        v.Clear();
    }
}

TEST_F(AmfCodecTest, TypedObjectsFindTheirRegisteredClass) {
    Bytes typed = Cat({{16}, Text("Pt"), Text("x"), kOne, kEnd});
    // Unregistered: an Object instance for version 8.
    EXPECT_EQ(Read(typed), kAmfTypedObject);
    EXPECT_EQ(Eval("$r 'Object' getVariable instanceOf"), "bool:true");
    EXPECT_EQ(Eval("$r .x"), "number:1");
    // Registered: the class's prototype, and its constructor runs after the members are set.
    ActionAssembler a;
    a.PushString("Pt");
    builder::EmitFunction(a, {}, "^made @x 1 + set");
    a.Op("setVariable");
    EmitWords(a, "$Pt 'Pt' 2 $Object 'registerClass' call pop");
    Run(a);
    Read(typed);
    EXPECT_EQ(Eval("$r $Pt instanceOf"), "bool:true");
    EXPECT_EQ(Eval("$r .made"), "number:2");
    // And the writer names the class of such an instance.
    EXPECT_EQ(WriteVar("r"), Cat({{16}, Text("Pt"), Text("x"), kOne, Text("made"), {0, 0x40, 0, 0, 0, 0, 0, 0, 0}, kEnd}));
}

class AmfCodecVersion6Test : public AmfCodecTest {
public:
    int Version() const override { return 6; }
};

TEST_F(AmfCodecVersion6Test, TypedObjectsOfOldMoviesStayBareWhenUnregistered) {
    Bytes typed = Cat({{16}, Text("Nope"), kEnd});
    Read(typed);
    ScriptObject* r = ObjectVar("r");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->GetProto(), nullptr);
}

// The reader stores each member as an assignment would, whatever the input repeats or the prototypes hold.
TEST_F(AmfCodecTest, MembersReadKeepTheRulesOfAnAssignment) {
    const Bytes two{0, 0x40, 0, 0, 0, 0, 0, 0, 0};
    const Bytes three{0, 0x40, 0x08, 0, 0, 0, 0, 0, 0};
    // A name met twice keeps its first place and takes its last value: written again, it is there once.
    bool error = true;
    ASSERT_EQ(Read(Cat({{3}, Text("a"), kOne, Text("b"), two, Text("a"), three, kEnd}), &error), kAmfObject);
    EXPECT_FALSE(error);
    EXPECT_EQ(WriteVar("r"), Cat({{3}, Text("a"), three, Text("b"), two, kEnd}));
    // An ECMA array's index past its count moves the length, and its twin entry is overwritten.
    ASSERT_EQ(Read(Cat({{8, 0, 0, 0, 1}, Text("4"), kOne, Text("0"), two, Text("4"), three, kEnd})), kAmfEcmaArray);
    EXPECT_EQ(Eval("$r .length"), "number:5");
    EXPECT_EQ(WriteVar("r"), Cat({{8, 0, 0, 0, 5}, Text("4"), three, Text("0"), two, kEnd}));
    // A strict array's elements, the second a reference to the array itself.
    ASSERT_EQ(Read(Cat({{10, 0, 0, 0, 3}, kOne, {7, 0, 0}, two})), kAmfStrictArray);
    EXPECT_EQ(Eval("$r 1 getMember $r strictEquals"), "bool:true");
    EXPECT_EQ(WriteVar("r", true), Cat({{10, 0, 0, 0, 3}, kOne, {7, 0, 0}, two}));
    // __proto__ in the input is the object's prototype.
    ASSERT_EQ(Read(Cat({{3}, Text("__proto__"), {3}, Text("k"), kOne, kEnd, kEnd})), kAmfObject);
    EXPECT_EQ(Eval("$r .k"), "number:1");
    // A setter on Object's prototype takes the store of its name, and the object gets no member of it.
    ActionAssembler a;
    a.PushString("setX");
    builder::EmitFunction(a, {"v"}, "'seen' $v setvar");
    a.Op("setVariable");
    a.PushString("getX");
    builder::EmitFunction(a, {}, "");
    a.Op("setVariable");
    EmitWords(a, "$setX $getX 'x' 3 $Object .prototype 'addProperty' call pop");
    Run(a);
    ASSERT_EQ(Read(Cat({{3}, Text("x"), three, Text("y"), two, kEnd})), kAmfObject);
    EXPECT_EQ(Eval("$seen"), "number:3");
    EXPECT_EQ(Eval("$r .y"), "number:2");
    EXPECT_EQ(ObjectVar("r")->FindProperty(Name("x"), true), nullptr);
}

// Strict arrays nested in one another may each claim all the bytes left: the reader's tables start small
// whatever the claims, so a few KB never make a table per level as long as the input.
TEST_F(AmfCodecTest, ClaimedCountsDoNotSizeTheTablesOfNestedArrays) {
    const int depth = 400, filler = 1000;
    const int total = 5 * depth + filler;
    Bytes input;
    for (int i = 0; i < depth; ++i) {
        const uint32_t left = static_cast<uint32_t>(total - 5 * (i + 1));
        input.insert(input.end(), {10, static_cast<uint8_t>(left >> 24), static_cast<uint8_t>(left >> 16),
                                   static_cast<uint8_t>(left >> 8), static_cast<uint8_t>(left)});
    }
    input.insert(input.end(), filler, 6);
    bool error = false;
    ASSERT_EQ(Read(input, &error), kAmfStrictArray);
    EXPECT_TRUE(error);  // the innermost array claims more elements than there are
    ScriptObject* a = ObjectVar("r");
    int levels = 0;
    uint32_t largest = 0;
    while (a != nullptr) {
        ++levels;
        largest = std::max(largest, a->capacity);
        ScriptProperty* first = a->FindPropertyByRule(Name("0"));
        a = first != nullptr ? first->value.Resolved().GetObjectPointer() : nullptr;
        if (a != nullptr && a->nativeKind != kNativeKindArray) a = nullptr;
    }
    EXPECT_EQ(levels, depth);
    // The innermost holds the filler it read; the others hold one element each.
    EXPECT_LE(largest, 2048u);
    EXPECT_GE(largest, static_cast<uint32_t>(filler));
}

TEST_F(AmfCodecTest, ReferencesOutsideTheTableLeaveTheSlotAlone) {
    Bytes bad = Cat({{3}, Text("a"), {7, 0, 9}, Text("b"), {7, 0, 0}, kEnd});
    bool error = true;
    Read(bad, &error);
    EXPECT_FALSE(error);
    EXPECT_EQ(Eval("$r .a"), "undefined");
    EXPECT_EQ(Eval("$r .b $r strictEquals"), "bool:true");
}

// A graph with every kind of member, read back and written again: the second image equals the first.
TEST_F(AmfCodecTest, NestedGraphsSurviveARoundTrip) {
    std::string big(70000, 'L');
    Words("'d' 0 'Date' newf setvar "
          "'shared' 'k' 'v' 1 makeObject setvar "
          "'g' 'n' -2.5 'e' '\xC3\xA9' 'nul' null 'list' $shared 3 null 3 makeArray "
          "'when' $d 'one' $shared 'two' $shared 7 makeObject setvar $g 'self' $g set");
    SetDateTimeValue(ObjectVar("d"), 1234567890123.0, &player);
    ScriptValue longText;
    longText.SetString(&player, big.c_str(), 8);
    ObjectVar("g")->SetMemberByName("long", longText, 0);
    Bytes first = WriteVar("g", true);
    bool error = true;
    ASSERT_EQ(Read(first, &error), kAmfObject);
    ASSERT_FALSE(error);
    EXPECT_EQ(WriteVar("r", true), first);
    EXPECT_EQ(Eval("$r .self $r strictEquals"), "bool:true");
    EXPECT_EQ(Eval("$r .one $r .two strictEquals"), "bool:true");
    EXPECT_EQ(Eval("$r .list 2 getMember $r .one strictEquals"), "bool:true");
    EXPECT_EQ(Eval("$r .e .length"), "number:1");
    EXPECT_EQ(Eval("$r .long .length"), "number:70000");
    double t = 0;
    ScriptProperty* when = ObjectVar("r")->FindPropertyByRule(Name("when"));
    ASSERT_TRUE(GetDateTimeValue(when->value.Resolved().GetObjectPointer(), &t));
    EXPECT_EQ(t, 1234567890123.0);
    EXPECT_EQ(Eval("$r .when 'Date' getVariable instanceOf"), "bool:true");
}

// More than 65,536 objects: those past index 65535 cannot be named by a u16 and are written whole, and
// the reader's table stays in step so the references below that index still mean the same objects.
TEST_F(AmfCodecTest, ObjectsPastTheU16RangeAreWrittenWhole) {
    ScriptObject* list = player.CreateArray(0);
    ScriptValue listValue;
    listValue.ReplaceWithObject(list);
    Level()->SetMemberByName("big", listValue, 0);
    for (int i = 0; i < 65537; ++i) {
        ScriptValue o;
        o.ReplaceWithNewObject(&player);
        list->PushElement(o, 0);
        o.Clear();
    }
    // The array is index 0, its elements 1..65537: element 65534 has index 65535, element 65536 index 65537.
    ScriptValue low, high;
    list->GetElement(65534, &low);
    list->GetElement(65536, &high);
    list->PushElement(low, 0);
    list->PushElement(high, 0);
    Bytes image = WriteVar("big", true);
    size_t n = image.size();
    // The last two elements: a reference to 65535, then an empty object written whole.
    EXPECT_EQ((Bytes(image.end() - 7, image.end())), (Bytes{7, 0xFF, 0xFF, 3, 0, 0, 9}));
    ASSERT_GT(n, 7u);
    bool error = true;
    Read(image, &error);
    ASSERT_FALSE(error);
    EXPECT_EQ(Eval("$r 65537 getMember $r 65534 getMember strictEquals"), "bool:true");
    EXPECT_EQ(Eval("$r 65538 getMember $r 65536 getMember strictEquals"), "bool:false");
    EXPECT_EQ(Eval("$r .length"), "number:65539");
}

// A long write grows the buffer by half each time, so the copies stay linear in its length: 16 MB in
// 1 KB writes moves the block a few dozen times, not once per 64 KB (256 times).
TEST(ByteBufferTest, LongWritesGrowTheBlockGeometrically) {
    ByteBuffer buffer;
    const std::vector<uint8_t> chunk(1024, 0x5A);
    const uint8_t* block = nullptr;
    int moves = 0;
    for (int i = 0; i < 16 * 1024; ++i) {
        buffer.WriteBytes(chunk.data(), int32_t(chunk.size()));
        if (buffer.data != block) ++moves, block = buffer.data;
    }
    ASSERT_EQ(buffer.position, 16 << 20);
    EXPECT_EQ(buffer.data[(16 << 20) - 1], 0x5A);
    EXPECT_LT(moves, 40);
}

TEST_F(AmfCodecTest, HostileInputIsRefusedWithoutHarm) {
    struct Case {
        const char* what;
        Bytes bytes;
    };
    Bytes deep;
    for (int i = 0; i < 100000; ++i) {
        deep.push_back(3);
        deep.push_back(0);
        deep.push_back(1);
        deep.push_back('a');
    }
    Bytes deepArrays;
    for (int i = 0; i < 100000; ++i) deepArrays.insert(deepArrays.end(), {10, 0, 0, 0, 1});
    const Case cases[] = {
        {"nesting 100,000 deep", deep},
        {"strict arrays nested 100,000 deep", deepArrays},
        {"a strict count of 2^32-1", {10, 0xFF, 0xFF, 0xFF, 0xFF, 5}},
        {"a strict count above the bytes left", {10, 0, 0, 0, 4, 5, 5, 5}},
        {"an ECMA count above 2^31-1", Cat({{8, 0x80, 0, 0, 0}, kEnd})},
        {"a string longer than the block", {2, 0xFF, 0xFF, 'a'}},
        {"a long string of 4 GB", {12, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"a truncated double", {0, 0x3F, 0xF0}},
        {"an object without its end", Cat({{3}, Text("a"), kOne})},
    };
    for (const Case& c : cases) {
        bool error = false;
        Read(c.bytes, &error);
        EXPECT_TRUE(error) << c.what;
    }
    // Unknown markers store nothing and are handed back.
    bool error = true;
    Words("'r' 7 setvar");
    EXPECT_EQ(Read({99}, &error), 99);
    EXPECT_FALSE(error);
    // A date far beyond the calendar's range (a double near 1e300) reads as an invalid date, and its
    // text comes back at once.
    ASSERT_EQ(Read({11, 0x7E, 0x37, 0xE4, 0x3C, 0x88, 0x00, 0x75, 0x9C, 0, 0}, &error), kAmfDate);
    EXPECT_FALSE(error);
    double t = 0;
    ASSERT_TRUE(GetDateTimeValue(VarValue("r").GetObjectPointer(), &t));
    EXPECT_TRUE(std::isnan(t));
    EXPECT_EQ(Eval("0 $r 'toString' call"), "string:Invalid Date");
}

// A getter that runs while an array is written (the writer asks each plain object for its constructor)
// writes an object of that array with writers of its own, as a flush of a shared object would, and adds an
// element to the array. Each writer keeps to its own references.
struct FlushDuringWrite {
    CorePlayer* player = nullptr;
    ScriptObject* shared = nullptr;
    ScriptObject* array = nullptr;
    Bytes value, data;
    int calls = 0;
};
FlushDuringWrite* gFlush = nullptr;

void FlushingGetter(NativeCall* call) {
    FlushDuringWrite& f = *gFlush;
    ++f.calls;
    AmfCodec alone;
    alone.InitWriter(f.player, false);
    AmfSlot slot;
    slot.value.InitCopy(ScriptValue::Pointer(f.shared, ScriptValue::kTagObject));
    alone.Transfer(&slot, true);
    f.value.assign(alone.buffer.data, alone.buffer.data + alone.buffer.position);
    AmfCodec section;
    section.InitWriter(f.player, false);
    section.WriteSharedObjectData(f.shared, 0);
    section.ClearReferences();
    f.data.assign(section.buffer.data, section.buffer.data + section.buffer.position);
    ScriptValue seven;
    seven.SetInt(7, f.player);
    ScriptValue name;
    f.player->IntToName(&name, 50);
    f.array->SetMember(name, seven, 0);
    call->result.ReplaceWithUndefined();
}

TEST_F(AmfCodecTest, AWriterStartedByAGetterKeepsToItsOwnReferences) {
    // a = [d, o], a[99] = d: a long array with holes; o's constructor is read through the getter.
    Words("'d' 'k' 1 1 makeObject setvar 'o' 0 makeObject setvar 'a' $o $d 2 makeArray setvar $a 99 $d set");
    ASSERT_EQ(Eval("$a .length"), "number:100");
    FlushDuringWrite f;
    f.player = &player;
    f.shared = ObjectVar("d");
    f.array = ObjectVar("a");
    gFlush = &f;
    ScriptObject* getter = player.CreateScriptObject(0);
    getter->SetNativeHandler(FlushingGetter);
    ScriptValue getterValue;
    getterValue.ReplaceWithObject(getter);
    ASSERT_TRUE(ObjectVar("o")->AddProperty(Name("constructor"), getterValue, ScriptValue(ScriptValue::kNull), kDontEnum));
    const Bytes image = WriteVar("a", true);
    gFlush = nullptr;
    getterValue.Clear();
    EXPECT_EQ(f.calls, 1);
    const Bytes d = Cat({{3}, Text("k"), kOne, kEnd});
    // The getter's writers start from nothing: d is written whole, not as the outer writer's index 1.
    EXPECT_EQ(f.value, d);
    EXPECT_EQ(f.data, Cat({{0, 0, 0, 0}, Text("k"), kOne, {0}}));
    // The outer image: its own count, d at index 1, o at 2, the element the getter added, and d at 99
    // still a reference although the getter's writers entered and cleared d in their tables.
    Bytes expected = Cat({{10, 0, 0, 0, 100}, d, {3}, kEnd});
    expected.insert(expected.end(), 48, 6);
    expected.insert(expected.end(), {0, 0x40, 0x1C, 0, 0, 0, 0, 0, 0});
    expected.insert(expected.end(), 48, 6);
    expected.insert(expected.end(), {7, 0, 1});
    EXPECT_EQ(image, expected);
}

// Long arrays with few elements: the holes between them are written as undefined and the elements in
// their places, at either end and in runs, as a dense walk would write them.
TEST_F(AmfCodecTest, SparseArraysWriteTheirHolesAsUndefined) {
    struct Case {
        std::vector<int> present;
        int length;
    };
    const Case cases[] = {
        {{}, 200}, {{0}, 200}, {{199}, 200}, {{0, 1, 2, 100, 199}, 200}, {{65, 66}, 67}, {{5}, 70000},
    };
    for (const Case& c : cases) {
        ScriptObject* list = player.CreateArray(0);
        ScriptValue listValue;
        listValue.ReplaceWithObject(list);
        for (int i : c.present) {
            ScriptValue name, v;
            player.IntToName(&name, i);
            v.SetInt(i + 1, &player);
            list->SetMember(name, v, 0);
        }
        list->SetLength(c.length, true);
        Bytes expected{10, uint8_t(c.length >> 24), uint8_t(c.length >> 16), uint8_t(c.length >> 8), uint8_t(c.length)};
        for (int i = 0; i < c.length; ++i) {
            bool here = std::find(c.present.begin(), c.present.end(), i) != c.present.end();
            if (!here) {
                expected.push_back(6);
                continue;
            }
            const double x = i + 1;
            uint64_t bits = 0;
            std::memcpy(&bits, &x, 8);
            expected.push_back(0);
            for (int shift = 56; shift >= 0; shift -= 8) expected.push_back(uint8_t(bits >> shift));
        }
        EXPECT_EQ(Write(listValue, true), expected) << c.length << " elements, " << c.present.size() << " present";
        listValue.Clear();
    }
    // Holes no buffer can hold (2^31 - 1 elements): the writer reports the image as bad at once, rather
    // than one that claims elements it did not write.
    ScriptObject* huge = player.CreateArray(0);
    ScriptValue hugeValue;
    hugeValue.ReplaceWithObject(huge);
    ScriptValue one;
    one.SetInt(1, &player);
    huge->PushElement(one, 0);
    huge->SetLength(0x7FFFFFFF, true);
    bool error = false;
    Write(hugeValue, true, &error);
    EXPECT_TRUE(error);
    hugeValue.Clear();
}

TEST_F(AmfCodecTest, TheWriterRefusesGraphsDeeperThanAReaderTakes) {
    ScriptObject* top = player.CreateScriptObject(0);
    ScriptValue topValue;
    topValue.ReplaceWithObject(top);
    ScriptObject* at = top;
    for (int i = 0; i < AmfCodec::kMaxDepth + 10; ++i) {
        ScriptValue inner;
        inner.ReplaceWithNewObject(&player);
        at->SetMemberByName("a", inner, 0);
        at = inner.GetObjectPointer();
        inner.Clear();
    }
    bool error = false;
    Write(topValue, false, &error);
    EXPECT_TRUE(error);
    topValue.Clear();
}

}  // namespace
}  // namespace tvx
