// Byte code that an author would not write: damaged records, huge literals and random blocks. Every run
// must end with the player idle, the collector's marks consistent and runaway loops stopped by the
// time-out question.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ActionAssembler.h"
#include "core/GarbageCollector.h"
#include "core/ValueArray.h"
#include "host/sys/SystemClock.h"
#include "net/SecurityContext.h"
#include "player/CorePlayer.h"
#include "script/ActionList.h"
#include "script/ScriptObject.h"
#include "script/ScriptValue.h"

namespace tvx {
namespace {

using builder::ActionAssembler;
using builder::PushItem;

// Milliseconds that jump by a step at every reading, so that the first time check finds the limit passed.
class JumpingClock : public ClockSource {
public:
    JumpingClock() { SetClockSource(this); }
    ~JumpingClock() override { SetClockSource(nullptr); }
    uint64_t Ticks() override { return ms += step; }
    uint64_t TicksPerSecond() override { return 1000; }
    uint64_t ms = 1000;
    uint64_t step = 0;
};

class AnsweringPlayer : public CorePlayer {
public:
    bool AskAbortScript() override {
        ++questions;
        return true;
    }
    int questions = 0;
};

class RobustnessTest : public ::testing::Test {
protected:
    JumpingClock clock;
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

}  // namespace
}  // namespace tvx
