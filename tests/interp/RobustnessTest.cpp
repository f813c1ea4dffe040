// Byte code that an author would not write: damaged records, huge literals and random blocks. Every run
// must end with the player idle, the collector's marks consistent and runaway loops stopped by the
// time-out question.
#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>

#include <string>
#include <vector>

#include "ActionAssembler.h"
#include "RandomActions.h"
#include "core/GarbageCollector.h"
#include "core/ScriptString.h"
#include "core/ValueArray.h"
#include "sys/SystemClock.h"
#include "support/SteppingClock.h"
#include "net/SecurityContext.h"
#include "player/CorePlayer.h"
#include "player/MovieStream.h"
#include "script/ActionList.h"
#include "script/ConstantPool.h"
#include "script/ScriptObject.h"
#include "script/ScriptValue.h"

namespace tvx {
namespace {

using builder::ActionAssembler;
using builder::PushItem;

using JumpingClock = testing::SteppingClock;
using testing::AnsweringPlayer;

class RobustnessTest : public ::testing::Test {
protected:
    JumpingClock clock{1000};
    AnsweringPlayer player;
    SecurityContext context{0};
    std::vector<std::vector<uint8_t>> code;

    void SetUp() override {
        player.movieStarted = true;
        player.rootLevel = nullptr;
        player.lookupMovie = nullptr;
        player.GetCollector()->SetVerifyAfterMark(true);
    }
    bool Queue(const std::vector<uint8_t>& bytes) {
        code.push_back(bytes);
        const std::vector<uint8_t>& b = code.back();
        return player.MainList()->QueueActions(&player, b.data(), static_cast<int32_t>(b.size()),
                                               reinterpret_cast<uintptr_t>(b.data()), nullptr, -1, &context);
    }
    // Runs the code as a frame-level block with the stack kept for the test.
    void RunKept(const ActionAssembler& a, int version = 8) {
        player.SetCurrentVersion(static_cast<uint8_t>(version));
        ASSERT_TRUE(Queue(a.Build()));
        player.RunActions(1);
    }
    ScriptObject* TopObject() {
        ValueArray* stack = player.OperandStack();
        return stack->Count() > 0 ? stack->Data()[stack->Count() - 1].GetObjectPointer() : nullptr;
    }
    void ExpectMarksConsistentDuringMarking() {
        GarbageCollector* gc = player.GetCollector();
        gc->StartIncrementalMark();
        gc->FinishCollection();
        gc->Collect();
        EXPECT_EQ(gc->Stats().verifyFailures, 0u);
    }
};

// Pushes n values with as few push records as the 16-bit record length allows.
void PushMany(ActionAssembler& a, const std::vector<PushItem>& items) {
    for (size_t at = 0; at < items.size(); at += 2000) {
        a.Push(std::vector<PushItem>(items.begin() + at, items.begin() + std::min(items.size(), at + 2000)));
    }
}

// Objects, arrays and constant pools large enough that their tables span several collector pages, written
// while the collector marks: stores into the later pages must find their collector too.
TEST_F(RobustnessTest, LargeTablesTakeStoresOnEveryPage) {
    constexpr int kEntries = 1500;
    GarbageCollector* gc = player.GetCollector();
    gc->SetStepEntryLimit(1);

    std::vector<PushItem> pairs;
    for (int i = 0; i < kEntries; ++i) {
        pairs.push_back(PushItem::String("p" + std::to_string(i)));
        pairs.push_back(PushItem::Int(i));
    }
    pairs.push_back(PushItem::Int(kEntries));
    ActionAssembler object;
    PushMany(object, pairs);
    object.Op("makeObject");
    gc->StartIncrementalMark();
    RunKept(object);
    ScriptObject* o = TopObject();
    ASSERT_NE(o, nullptr);
    ScriptValue name;
    player.InternCString(&name, "p1499", 8);
    ScriptProperty* last = o->FindPropertyByRule(name);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(ScriptValue::ToInteger(last->value), 1499);
    ExpectMarksConsistentDuringMarking();

    std::vector<PushItem> values;
    for (int i = 0; i < kEntries; ++i) values.push_back(PushItem::Double(i + 0.5));
    values.push_back(PushItem::Int(kEntries));
    ActionAssembler array;
    PushMany(array, values);
    array.Op("makeArray");
    gc->StartIncrementalMark();
    RunKept(array);
    ASSERT_NE(TopObject(), nullptr);
    EXPECT_EQ(TopObject()->GetLength(), kEntries);
    ExpectMarksConsistentDuringMarking();

    std::vector<std::string> names;
    for (int i = 0; i < kEntries; ++i) names.push_back("n" + std::to_string(i));
    ActionAssembler pool;
    pool.ConstantPool(names).Push({PushItem::Constant16(kEntries - 1)});
    gc->StartIncrementalMark();
    RunKept(pool);
    ValueArray* stack = player.OperandStack();
    ASSERT_GT(stack->Count(), 0u);
    char* text = player.ValueToString(stack->Data()[stack->Count() - 1]);
    EXPECT_STREQ(text, "n1499");
    FreeMemory(text);
    ExpectMarksConsistentDuringMarking();
}

// A pool record of a few bytes may declare 65,535 names. The declared indexes still read the empty name,
// but the pool holds one shared entry for them, not 65,535 names interned at every run of the record.
TEST_F(RobustnessTest, APoolDeclaringMoreNamesThanItHoldsStaysSmall) {
    struct Case {
        std::vector<uint8_t> payload;
        uint32_t stored;
    } cases[] = {
        {{0xFF, 0xFF}, 0},
        {{0xFF, 0xFF, 'a', 0, 'b'}, 2},  // the second name is cut by the payload's end
        {{0xFF, 0xFF, 'a', 0, 0}, 2},
        {{2, 0, 'a', 0, 'b', 0, 'c', 0}, 2},
    };
    GarbageCollector* gc = player.GetCollector();
    for (const Case& c : cases) {
        const int32_t length = static_cast<int32_t>(c.payload.size());
        EXPECT_EQ(ConstantPool::StoredCountOf(c.payload.data(), length), c.stored);
        ConstantPool* pool = ConstantPool::Create(gc, ConstantPool::StoredCountOf(c.payload.data(), length));
        ASSERT_NE(pool, nullptr);
        pool->Load(c.payload.data(), length, 8, &player);
        EXPECT_LE(gc->ObjectSize(pool), 64u);
        const uint32_t declared = ConstantPool::CountOf(c.payload.data(), length);
        ScriptValue v;
        EXPECT_TRUE(pool->Get(declared - 1, &v));
        char* text = player.ValueToString(v);
        EXPECT_STREQ(text, declared == 2 ? "b" : "");
        FreeMemory(text);
        EXPECT_FALSE(pool->Get(declared, &v));
        EXPECT_TRUE(v.IsUndefined());
        if (c.stored > 0) {
            EXPECT_TRUE(pool->Get(0, &v));
            text = player.ValueToString(v);
            EXPECT_STREQ(text, "a");
            FreeMemory(text);
        }
    }
}

// What every finished outermost run leaves behind.
void ExpectIdle(CorePlayer& player, const char* where) {
    EXPECT_EQ(player.interpreterDepth, 0) << where;
    EXPECT_EQ(player.topFrame, nullptr) << where;
    EXPECT_EQ(player.frameDepth, 0) << where;
    EXPECT_EQ(player.OperandStack()->Count(), 0u) << where;
    EXPECT_EQ(player.thrownValues->Count(), 0u) << where;
}

// Both ways of joining strings: one past 65,535 units makes the next action check the time, and a loop
// that keeps doubling a string is stopped before it takes all memory, even while the clock stands still.
TEST_F(RobustnessTest, GrowingStringsMeetTheTimeCheckAndALengthLimit) {
    for (const char* op : {"concatenate", "add"}) {
        SCOPED_TRACE(op);
        clock.step = 20000;
        ActionAssembler once;
        once.PushString(std::string(40000, 'x')).Op("duplicate").Op(op).PushInt(1).Op("pop");
        player.SetCurrentVersion(8);
        ASSERT_TRUE(Queue(once.Build()));
        player.actionCounter = 0;
        player.RunActions(0);
        EXPECT_EQ(player.questions, 1);
        EXPECT_TRUE(player.scriptAbort);
        player.ResetActionQueues();
        player.questions = 0;

        clock.step = 0;
        player.stringLengthLimit = 1 << 20;  // the default is 16 times more: the same rule, sooner
        ActionAssembler doubling;
        doubling.PushString("null").Label("top").Op("duplicate").Op(op).Jump("top");
        ASSERT_TRUE(Queue(doubling.Build()));
        player.RunActions(0);
        EXPECT_EQ(player.questions, 0);
        EXPECT_TRUE(player.scriptAbort);
        ExpectIdle(player, op);
        player.ResetActionQueues();
        code.clear();
    }
}

// Both joins grow a string through append nodes: 30,000 joins leave one unflattened node whose text,
// read once, is every piece in order, in old movies' text as in new ones'.
TEST_F(RobustnessTest, JoinsBuildLongStringsByAppending) {
    clock.step = 0;
    constexpr int kJoins = 30000;
    for (int version : {5, 8}) {
        for (const char* op : {"concatenate", "add"}) {
            SCOPED_TRACE(std::string(op) + " version " + std::to_string(version));
            ActionAssembler a;
            a.PushInt(0).StoreRegister(0).Op("pop").PushString("").StoreRegister(1).Op("pop");
            a.Label("top").Push({PushItem::Register(1), PushItem::String("ab")}).Op(op).StoreRegister(1).Op("pop");
            a.Push({PushItem::Register(1), PushItem::Register(0)}).Op(op).StoreRegister(1).Op("pop");
            a.Push({PushItem::Register(0)}).Op("increment").StoreRegister(0);
            a.Push({PushItem::Int(kJoins / 2)}).Op("less").If("top");
            a.Push({PushItem::Register(1)});
            RunKept(a, version);
            ASSERT_EQ(player.OperandCount(), 1);
            ScriptString* s = player.OperandStack()->Data()[0].GetStringPointer();
            ASSERT_NE(s, nullptr);
            EXPECT_NE(s->Prefix(), nullptr) << "each join made a flat copy";
            std::string expected;
            for (int i = 0; i < kJoins / 2; ++i) expected += "ab" + std::to_string(i);
            ASSERT_EQ(s->length, static_cast<int32_t>(expected.size()));
            const uint16_t* units = s->GetWideText();
            ASSERT_NE(units, nullptr);
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), units));
            EXPECT_EQ(s->oldMovie, version < 6 ? 1 : 0);
            player.DropValue();
            player.ResetActionQueues();
        }
    }
}

// A loop of push records of 32,000 items each: the stack stops at its depth limit and the scripts stop
// with it, and the items count toward the time check as actions would.
TEST_F(RobustnessTest, LongPushesMeetTheStackLimitAndTheTimeCheck) {
    const std::vector<PushItem> many(32000, PushItem::Null());
    constexpr uint32_t kLimit = CorePlayer::kMaxOperandDepth;

    // 40 runs of the record: 1,280,000 values, more than the stack may hold, in 80 actions.
    ActionAssembler loop;
    loop.PushInt(0).StoreRegister(0).Op("pop").Label("top");
    loop.Push(many).Push({PushItem::Register(0), PushItem::Int(1)}).Op("add").StoreRegister(0);
    loop.Push({PushItem::Int(40)}).Op("less").If("top");
    RunKept(loop);
    EXPECT_TRUE(player.scriptAbort) << "the push the stack could not take stops the scripts";
    EXPECT_LE(player.OperandStack()->Capacity(), kLimit);
    EXPECT_EQ(player.OperandCount(), 0) << "an abort empties the stack";
    EXPECT_EQ(player.questions, 0) << "the clock never passed the limit";
    player.ResetActionQueues();
    code.clear();

    // A value pushed on behalf of a native caller is refused the same way.
    ValueArray* stack = player.OperandStack();
    while (stack->Count() < kLimit) ASSERT_TRUE(player.PushValue(ScriptValue()));
    EXPECT_FALSE(player.scriptAbort);
    EXPECT_FALSE(player.PushValue(ScriptValue()));
    EXPECT_TRUE(player.scriptAbort);
    player.ResetActionQueues();
    player.PushPendingValue(ScriptValue());
    EXPECT_EQ(player.OperandCount(), static_cast<int>(kLimit));
    EXPECT_TRUE(player.scriptAbort);
    while (stack->Count() > 0) player.DropValue();
    player.ResetActionQueues();

    // Three records of 32,000 items reach the 65,536th counted step: the time check falls inside the
    // third record, and with the clock past the limit the question stops the scripts there.
    clock.step = 20000;
    player.actionCounter = 0;
    ActionAssembler three;
    three.Push(many).Push(many).Push(many).PushInt(7);
    RunKept(three);
    EXPECT_EQ(player.questions, 1);
    EXPECT_TRUE(player.scriptAbort);
    EXPECT_EQ(player.OperandCount(), 0);
    player.ResetActionQueues();
}

// Booting `_global` runs thousands of actions of the class-definition movie. A time check inside them
// asks nothing (a yes would leave the classes half built for the rest of the movie), and a run already
// stopped boots nothing and leaves no frame on the stack.
TEST_F(RobustnessTest, TheBootRunsWholeAndAStoppedRunBootsNothing) {
    clock.step = 20000;
    player.scriptAbort = true;
    EXPECT_EQ(player.GetGlobalObject(true), nullptr);
    EXPECT_EQ(player.topFrame, nullptr);
    EXPECT_EQ(player.frameDepth, 0);
    player.ResetActionQueues();

    player.actionCounter = 0xFFFF - 100;  // the counter wraps early in the boot
    ActionAssembler a;
    a.PushString("Array").Op("getVariable");
    a.PushString("Key").Op("getVariable").PushString("addListener").Op("getMember");
    RunKept(a);
    EXPECT_EQ(player.questions, 0);
    EXPECT_FALSE(player.scriptAbort);
    ASSERT_EQ(player.OperandCount(), 2);
    // The broadcasters get their members near the end of the movie.
    EXPECT_NE(TopObject(), nullptr);
    player.DropValue();
    EXPECT_NE(TopObject(), nullptr);
    player.DropValue();
    EXPECT_EQ(player.topFrame, nullptr);
}

#ifdef TVX_ASAN
constexpr int kBlocksPerVersion = 160;
constexpr int kMoviesPerVersion = 8;
#else
constexpr int kBlocksPerVersion = 2000;
constexpr int kMoviesPerVersion = 40;
#endif

// Random well-formed blocks for each version, run one at a time while the collector marks in small steps.
// A run may only stop early through the time-out question, asked once 65,536 actions have run.
TEST_F(RobustnessTest, RandomBlocksLeaveThePlayerIdle) {
    clock.step = 20000;  // every reading is past the 15 s limit: the first time check asks
    // A low limit keeps blocks that keep growing a string fast and still takes the limit's path.
    player.stringLengthLimit = 4096;
    GarbageCollector* gc = player.GetCollector();
    gc->SetStepEntryLimit(4);
    const uint32_t sweepsBefore = gc->Stats().sweeps;
    int asked = 0;
    int endless = 0;
    for (int version = 4; version <= 8; ++version) {
        builder::SeededChoices choices(0x5EED0000u + static_cast<uint64_t>(version));
        builder::RandomActionWriter writer(choices);
        for (int i = 0; i < kBlocksPerVersion; ++i) {
            std::vector<uint8_t> bytes = writer.Block(24);
            endless += writer.LastBlockHasEndlessLoop();
            if (i % 64 == 0) {
                // Each collection ends (and is verified) before the next starts, whether the runs' allocations
                // finished its marking or not: how far they get depends on how long sweeping steps take.
                gc->FinishCollection();
                gc->StartIncrementalMark();
            }
            player.SetCurrentVersion(static_cast<uint8_t>(version));
            ASSERT_TRUE(Queue(bytes));
            int questionsBefore = player.questions;
            // The count runs across runs; most runs start near its wrap so that a runaway loop costs 4,096
            // actions rather than 65,536.
            player.actionCounter = i % 16 == 0 ? 0 : 0xF000;
            player.RunActions(0);
            std::string where = "version " + std::to_string(version) + " block " + std::to_string(i);
            ExpectIdle(player, where.c_str());
            int questions = player.questions - questionsBefore;
            ASSERT_LE(questions, 1) << where;
            // The host's yes stops the run; so may the recursion limit. An abort closes the lists.
            if (questions == 1) {
                EXPECT_TRUE(player.scriptAbort) << where;
                ++asked;
            }
            if (player.scriptAbort) {
                EXPECT_TRUE(player.MainList()->busy) << where;
                player.ResetActionQueues();
            }
            EXPECT_TRUE(player.MainList()->IsEmpty()) << where;
            if (::testing::Test::HasFailure()) return;
            code.clear();
        }
    }
    gc->StartIncrementalMark();
    gc->FinishCollection();
    EXPECT_EQ(gc->Stats().verifyFailures, 0u);
    // Marking was interleaved with the runs: every collection started along the way finished and was verified.
    EXPECT_GE(gc->Stats().sweeps, sweepsBefore + 5 * ((kBlocksPerVersion + 63) / 64));
    // The generator does make loops that only the time-out ends, and some of them run.
    EXPECT_GT(endless, 0);
    EXPECT_GT(asked, 0);
}

// The same kind of code as the tags of movies that play a few frames.
TEST_F(RobustnessTest, RandomMoviesPlayWithoutFault) {
    clock.step = 20000;
    for (int version = 4; version <= 8; ++version) {
        builder::SeededChoices choices(0x3000u + static_cast<uint64_t>(version));
        builder::RandomActionWriter writer(choices);
        for (int m = 0; m < kMoviesPerVersion; ++m) {
            std::vector<std::vector<uint8_t>> blocks;
            for (uint32_t n = 1 + choices.Below(6); n > 0; --n) blocks.push_back(writer.Block(10));
            std::vector<uint8_t> movie = builder::MovieOfActionBlocks(version, blocks);
            AnsweringPlayer moviePlayer;
            moviePlayer.stringLengthLimit = 4096;
            moviePlayer.GetCollector()->SetVerifyAfterMark(true);
            moviePlayer.rootLevel->PushData(movie.data(), static_cast<int32_t>(movie.size()));
            moviePlayer.rootLevel->Finish();
            std::string where = "version " + std::to_string(version) + " movie " + std::to_string(m);
            ASSERT_TRUE(moviePlayer.movieStarted) << where;
            for (int frame = 0; frame < 3 + static_cast<int>(blocks.size()); ++frame) {
                moviePlayer.RunFrame(false);
                ExpectIdle(moviePlayer, where.c_str());
            }
            EXPECT_FALSE(moviePlayer.quitRequested) << where;
            moviePlayer.GetCollector()->Collect();
            EXPECT_EQ(moviePlayer.GetCollector()->Stats().verifyFailures, 0u) << where;
            if (::testing::Test::HasFailure()) return;
        }
    }
}

}  // namespace
}  // namespace tvx
