// What a queued block sees while it runs: "this" in its frame's locals, the scope chain of locals, clip
// and _global, and the block's own sandbox as the running one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../player/TimelineFixture.h"
#include "ActionAssembler.h"
#include "core/MemoryHeap.h"
#include "net/SecurityContext.h"
#include "net/SecurityScope.h"
#include "player/CorePlayer.h"
#include "script/ActionList.h"
#include "script/ClipObject.h"
#include "script/NativeCall.h"
#include "script/ScopeEntry.h"
#include "script/ScriptFrame.h"
#include "script/ScriptObject.h"

namespace tvx {
namespace {

using builder::ActionAssembler;

// What a native valueOf saw of the frame that converted its object.
struct Sight {
    SecurityContext* context = nullptr;
    std::vector<ScriptObject*> scope;
    std::string thisText = "<missing>";
    bool thisEnumerable = false;
    Timeline* thisClip = nullptr;
};

std::vector<Sight> gSights;
bool gTakeThisAway = false;

void Probe(NativeCall* call) {
    CorePlayer* player = call->player;
    ScriptFrame* frame = player->topFrame;
    Sight s;
    s.context = player->currentContext;
    for (ScopeEntry* e = frame->scopeChain.get(); e != nullptr; e = e->Next()) s.scope.push_back(e->GetObject());
    s.thisClip = frame->thisClip;
    if (ScriptProperty* p = frame->locals ? frame->locals->GetMemberByName("this") : nullptr) {
        char* text = player->ValueToString(p->value);
        s.thisText = text;
        FreeMemory(text);
        s.thisEnumerable = (p->GetFlags() & kDontEnum) == 0;
    }
    gSights.push_back(s);
    if (gTakeThisAway) {
        // What renaming the clip does to a running frame.
        frame->thisClip = nullptr;
        ScriptValue name;
        player->InternName(&name, "this");
        frame->locals->DeleteProperty(name);
    }
    call->result = ScriptValue::FromInteger(1);
}

class FrameScope : public ::testing::Test {
protected:
    testing::Stage stage;
    CorePlayer& player = stage.player;
    SecurityContext blockContext{SecurityContext::kLocalTrusted};
    DisplayObject* inner = nullptr;
    ScriptObject* global = nullptr;
    ScriptObject* probed = nullptr;
    std::vector<uint8_t> code;

    void SetUp() override {
        using builder::AddPlace;
        using builder::AddSprite;
        using builder::MovieBuilder;
        MovieBuilder movie;
        movie.SetVersion(8);
        MovieBuilder leaf;
        leaf.ShowFrame();
        AddSprite(movie, 11, leaf);
        MovieBuilder outer;
        AddPlace(outer, {.depth = 1, .character = 11, .name = "b"});
        outer.ShowFrame();
        AddSprite(movie, 10, outer);
        AddPlace(movie, {.depth = 1, .character = 10, .name = "a"});
        movie.ShowFrame();
        stage.Load(movie.Build());
        ASSERT_NE(stage.ChildAt(1), nullptr);
        inner = stage.ChildAt(1, stage.ChildAt(1));
        ASSERT_NE(inner, nullptr);
        ASSERT_NE(inner->timeline->GetRootObject(), nullptr);
        player.movieStarted = true;
        global = player.CreateScriptObject(4);
        player.SetGlobalObject(global);
        probed = player.CreateScriptObject(4);
        ScriptObject* probe = player.CreateScriptObject(0);
        probe->SetNativeHandler(Probe);
        ScriptValue f;
        f.SetObject(probe);
        probed->SetMemberByName("valueOf", f, 0);
        gSights.clear();
        gTakeThisAway = false;
    }
    void TearDown() override { player.SetGlobalObject(nullptr); }

    // Runs a block that converts the probed object `conversions` times, for the clip (or none).
    void RunFor(Timeline* clip, int conversions) {
        ActionAssembler a;
        for (int i = 0; i < conversions; ++i) a.Op("toNumber").Op("pop");
        code = a.Build();
        ScriptValue v;
        v.SetObject(probed);
        for (int i = 0; i < conversions; ++i) player.PushValue(v);
        ASSERT_TRUE(player.MainList()->QueueActions(&player, code.data(), static_cast<int32_t>(code.size()),
                                                    reinterpret_cast<uintptr_t>(code.data()), clip, -1,
                                                    &blockContext));
        player.RunActions(1);
    }
};

TEST_F(FrameScope, ABlockOfAClipSeesThisAndTheClipBetweenLocalsAndGlobal) {
    SecurityContext* before = player.currentContext;
    RunFor(inner->timeline, 1);
    ASSERT_EQ(gSights.size(), 1u);
    const Sight& s = gSights[0];
    EXPECT_EQ(s.context, &blockContext) << "the block runs under its own sandbox";
    EXPECT_EQ(player.currentContext, before) << "and leaves it at its end";
    ASSERT_EQ(s.scope.size(), 3u);
    EXPECT_NE(s.scope[0], nullptr);  // the locals
    EXPECT_EQ(s.scope[1], inner->timeline->GetRootObject());
    EXPECT_EQ(s.scope[2], global);
    EXPECT_EQ(s.thisText, "_level0.a.b");
    EXPECT_FALSE(s.thisEnumerable);
    EXPECT_EQ(s.thisClip, inner->timeline);
}

TEST_F(FrameScope, ABlockWithoutAClipHasNoThis) {
    RunFor(nullptr, 1);
    ASSERT_EQ(gSights.size(), 1u);
    ASSERT_EQ(gSights[0].scope.size(), 2u);
    EXPECT_EQ(gSights[0].scope[1], global);
    EXPECT_EQ(gSights[0].thisText, "<missing>");
}

TEST_F(FrameScope, TheGlobalOfTheBlocksSandboxComesFirst) {
    ScriptObject* own = player.CreateScriptObject(4);
    blockContext.SetGlobalObject(own);
    RunFor(&stage.level, 1);
    ASSERT_EQ(gSights.size(), 1u);
    ASSERT_EQ(gSights[0].scope.size(), 3u);
    EXPECT_EQ(gSights[0].scope[1], stage.level.GetRootObject());
    EXPECT_EQ(gSights[0].scope[2], own);
    EXPECT_EQ(gSights[0].thisText, "_level0");
    blockContext.SetGlobalObject(nullptr);
}

TEST_F(FrameScope, ThisTakenAwayDuringTheBlockIsStoredAgainBeforeTheNextAction) {
    gTakeThisAway = true;
    RunFor(inner->timeline, 2);
    ASSERT_EQ(gSights.size(), 2u);
    EXPECT_EQ(gSights[1].thisText, "_level0.a.b");
    EXPECT_EQ(gSights[1].thisClip, inner->timeline);
}

TEST(SecurityScopeTest, EntersSavesAndRestoresBothContexts) {
    CorePlayer player;
    SecurityContext first{SecurityContext::kRemote};
    SecurityContext second{SecurityContext::kLocalWithFile};
    SecurityContext entered{SecurityContext::kLocalTrusted};
    player.currentContext = &first;
    player.currentSecondContext = &second;
    {
        SecurityScope scope;
        scope.Enter(&player, &entered);
        EXPECT_EQ(player.currentContext, &entered);
        EXPECT_EQ(player.currentSecondContext, nullptr);
        {
            SecurityScope same;
            same.Enter(&player, &entered);  // already running: nothing to restore
            SecurityScope none;
            none.Enter(&player, nullptr);
        }
        EXPECT_EQ(player.currentContext, &entered);
    }
    EXPECT_EQ(player.currentContext, &first);
    EXPECT_EQ(player.currentSecondContext, &second);
}

}  // namespace
}  // namespace tvx
