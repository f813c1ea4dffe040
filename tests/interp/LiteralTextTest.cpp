// Literal texts of push records are made once per code position while that code stays: the strings
// kept are a collector root, and code written anew at the same place pushes its own texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ActionAssembler.h"
#include "core/GarbageCollector.h"
#include "core/ScriptString.h"
#include "net/SecurityContext.h"
#include "player/CorePlayer.h"
#include "script/ActionList.h"
#include "script/LiteralTexts.h"

namespace tvx {
namespace {

using builder::ActionAssembler;
using builder::PushItem;

// A started player without a movie running blocks of the version.
struct LiteralRig {
    CorePlayer player;
    SecurityContext context{0};
    explicit LiteralRig(int version) {
        player.movieStarted = true;
        player.rootLevel = nullptr;
        player.lookupMovie = nullptr;
        player.SetCurrentVersion(static_cast<uint8_t>(version));
    }
    void Run(const std::vector<uint8_t>& code) {
        ASSERT_TRUE(player.MainList()->QueueActions(&player, code.data(), static_cast<int32_t>(code.size()),
                                                    reinterpret_cast<uintptr_t>(code.data()), nullptr, -1, &context));
        player.RunActions(1);
    }
    std::vector<uint32_t> TakeStack() {
        std::vector<uint32_t> words;
        ValueArray& stack = *player.OperandStack();
        for (uint32_t i = 0; i < stack.Count(); ++i) words.push_back(stack.Data()[i].word);
        while (stack.Count() > 0) player.DropValue();
        return words;
    }
};

std::string TextOf(uint32_t word) {
    ScriptString* s = ScriptValue(word).GetStringPointer();
    if (s == nullptr) return "(none)";
    std::string out;
    const uint16_t* units = s->GetWideText();
    for (int32_t i = 0; i < s->length; ++i) out.push_back(static_cast<char>(units[i]));
    return out;
}

// Three turns of a loop counted in r3, each leaving the text on the stack and storing r3 under it as a
// name too.
std::vector<uint8_t> LoopLeaving(const char* text) {
    ActionAssembler a;
    a.Push({PushItem::Int(0)}).StoreRegister(3).Op("pop");
    a.Label("top").Push({PushItem::Register(3), PushItem::Int(3)}).Op("less").Op("not").If("end");
    a.Push({PushItem::String(text)}).Op("duplicate").Push({PushItem::Register(3)}).Op("setVariable");
    a.Push({PushItem::Register(3)}).Op("increment").StoreRegister(3).Op("pop").Jump("top").Label("end");
    return a.Build();
}

struct DeathNotice : CollectorWeakRef {
    DeathNotice(GarbageCollector* gc, void* target, bool* died) : CollectorWeakRef(gc, target), died(died) {}
    void TargetDied() override { *died = true; }
    bool* died;
};

// The texts of sixteen push records at even steps apart (the same text in sixteen functions defined one
// after another) keep nearly a slot each, whatever the step, rather than taking turns in a few.
TEST(LiteralTexts, TextsAtEvenStepsApartKeepSlotsOfTheirOwn) {
    for (uintptr_t base : {uintptr_t{0x400847d}, uintptr_t{0x7f3a12345000}}) {
        for (uintptr_t step : {1u, 16u, 48u, 64u, 128u, 144u, 256u, 4096u}) {
            std::vector<uint32_t> slots;
            for (uintptr_t k = 0; k < 16; ++k)
                slots.push_back(LiteralTexts::PositionIndex(reinterpret_cast<const uint8_t*>(base + k * step)));
            std::sort(slots.begin(), slots.end());
            const auto distinct = std::unique(slots.begin(), slots.end()) - slots.begin();
            EXPECT_GE(distinct, 13) << "step " << step << " from " << std::hex << base;
        }
    }
}

TEST(LiteralTexts, AKeptTextLivesThroughCollectionsUntilLetGo) {
    for (int version : {5, 8}) {
        LiteralRig rig(version);
        const std::vector<uint8_t> code = LoopLeaving("kept text");
        rig.Run(code);
        const std::vector<uint32_t> left = rig.TakeStack();
        ASSERT_EQ(left.size(), 3u) << version;
        // One string for the place, whichever turn pushed it.
        EXPECT_EQ(left[1], left[0]) << version;
        EXPECT_EQ(left[2], left[0]) << version;
        EXPECT_EQ(ScriptValue(left[0]).Tag(), ScriptValue::kTagString) << version;
        ScriptString* kept = ScriptValue(left[0]).GetStringPointer();
        ASSERT_NE(kept, nullptr);
        EXPECT_EQ(kept->oldMovie != 0, version < 6) << version;

        GarbageCollector* gc = rig.player.GetCollector();
        bool died = false;
        DeathNotice notice(gc, kept, &died);
        // Only the player's roots may keep it: the variable named by it is deleted, the stack is empty.
        ActionAssembler remove;
        remove.Push({PushItem::String("kept text")}).Op("deleteVariable").Op("pop");
        const std::vector<uint8_t> removal = remove.Build();
        rig.Run(removal);
        rig.TakeStack();
        gc->SetScanStack(false);
        gc->Collect();
        EXPECT_FALSE(died) << version;
        if (!died) {
            EXPECT_EQ(TextOf(left[0]), "kept text") << version;
        }
        ASSERT_NE(rig.player.literalTexts, nullptr);
        rig.player.literalTexts->Clear();
        gc->Collect();
        EXPECT_TRUE(died) << version;
        gc->SetScanStack(true);
    }
}

TEST(LiteralTexts, CodeWrittenAgainAtTheSamePlacePushesItsOwnText) {
    for (int version : {5, 6, 8}) {
        LiteralRig rig(version);
        std::vector<uint8_t> code = LoopLeaving("aaa");
        rig.Run(code);
        std::vector<uint32_t> left = rig.TakeStack();
        ASSERT_EQ(left.size(), 3u);
        EXPECT_EQ(TextOf(left[2]), "aaa") << version;
        // The same bytes, the text changed in place.
        auto at = std::search(code.begin(), code.end(), std::begin("aaa"), std::end("aaa") - 1);
        ASSERT_NE(at, code.end());
        std::memcpy(&*at, "bbb", 3);
        rig.Run(code);
        left = rig.TakeStack();
        ASSERT_EQ(left.size(), 3u);
        for (uint32_t word : left) EXPECT_EQ(TextOf(word), "bbb") << version;
    }
}

}  // namespace
}  // namespace tvx
