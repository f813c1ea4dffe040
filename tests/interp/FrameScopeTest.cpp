// What a queued block sees while it runs: "this" in its frame's locals, the scope chain of locals, clip
// and _global, and the block's own sandbox as the running one.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../player/TimelineFixture.h"
#include "ActionAssembler.h"
#include "core/MemoryHeap.h"
#include "player/DisplayObject.h"
#include "player/MovieStream.h"
#include "net/SecurityContext.h"
#include "net/SecurityScope.h"
#include "player/CorePlayer.h"
#include "script/ActionList.h"
#include "script/ClipObject.h"
#include "script/ConstantPool.h"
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
    // Filled from the innermost entry outwards, so for a queued block index 0 is the locals and
    // the last index a global object.
    std::vector<ScriptObject*> scope;
    // Keeps this text when the frame has no "this", which is how a test tells a missing "this"
    // from one that prints as some path.
    std::string thisText = "<missing>";
    bool thisEnumerable = false;
    Timeline* thisClip = nullptr;
    // A bare pointer taken from the frame's counted one, so it keeps nothing alive. It may be
    // followed after the run only while something else, such as the movie's pool cache, still
    // holds the pool.
    ConstantPool* pool = nullptr;
};

// Global because a native handler is a plain function that receives only its NativeCall. One entry
// is added per conversion, in the order the conversions ran.
std::vector<Sight> gSights;
bool gTakeThisAway = false;

// Serves as valueOf of the probed object, so a toNumber in the block calls it in the middle of the
// run, while the block's frame is still the player's top frame.
void Probe(NativeCall* call) {
    CorePlayer* player = call->player;
    ScriptFrame* frame = player->topFrame;
    Sight s;
    s.context = player->currentContext;
    for (ScopeEntry* e = frame->scopeChain.get(); e != nullptr; e = e->Next()) s.scope.push_back(e->GetObject());
    s.thisClip = frame->thisClip;
    s.pool = frame->constantPool.get();
    if (ScriptProperty* p = frame->locals ? frame->locals->GetMemberByName("this") : nullptr) {
        // The text comes back in a buffer the caller must free; thisText takes its own copy first.
        char* text = player->ValueToString(p->value);
        s.thisText = text;
        FreeMemory(text);
        s.thisEnumerable = (p->GetFlags() & kDontEnum) == 0;
    }
    // Recorded before "this" is removed below, so a sight shows what the frame held when the
    // conversion began.
    gSights.push_back(s);
    if (gTakeThisAway) {
        // What renaming the clip does to a running frame.
        frame->thisClip = nullptr;
        // Both the frame's clip pointer and the local variable are cleared, so the next sight can
        // show them only if the interpreter has put them back.
        ScriptValue name;
        player->InternName(&name, "this");
        frame->locals->DeleteProperty(name);
    }
    // A plain number ends the conversion here; the block's pop then takes it off the operand
    // stack.
    call->result = ScriptValue::FromInteger(1);
}

// Sets up a movie whose root holds clip "a", which holds clip "b", so that `inner` has the path
// _level0.a.b. RunFor and RunCode queue byte code for a chosen clip and run it at once, and the
// tests then read gSights.
class FrameScope : public ::testing::Test {
protected:
    testing::Stage stage;
    CorePlayer& player = stage.player;
    SecurityContext blockContext{SecurityContext::kLocalTrusted};
    DisplayObject* inner = nullptr;
    ScriptObject* global = nullptr;
    ScriptObject* probed = nullptr;
    // A member rather than a local of RunFor, because the queue is handed a pointer to these
    // bytes.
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
        // Byte code that no frame runs, in a tag the player passes over: the tests queue it from the data.
        movie.AddTag(200, PooledCode());
        movie.ShowFrame();
        stage.Load(movie.Build());
        ASSERT_NE(stage.ChildAt(1), nullptr);
        // The second argument is the parent: this takes the child at depth 1 of "a", where the
        // line above checked the one at depth 1 of the root.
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
        // Both globals outlive a single test, so each test has to start them afresh.
        gSights.clear();
        gTakeThisAway = false;
    }
    // Runs before the fixture's members are destroyed, so the player gives up its global object
    // while it is still whole.
    void TearDown() override { player.SetGlobalObject(nullptr); }

    // Runs a block that converts the probed object `conversions` times, for the clip (or none).
    void RunFor(Timeline* clip, int conversions) {
        ActionAssembler a;
        // Each pair uses up one pushed object: toNumber replaces it with the 1 from Probe and pop
        // removes that. Two conversions thus need two objects on the stack and leave none.
        for (int i = 0; i < conversions; ++i) a.Op("toNumber").Op("pop");
        code = a.Build();
        RunCode(clip, code.data(), static_cast<int32_t>(code.size()), conversions);
    }
    // The code must convert exactly `conversions` values, since that many are pushed before it
    // starts. The bytes must stay in place until the function returns.
    void RunCode(Timeline* clip, const uint8_t* bytes, int32_t size, int conversions) {
        ScriptValue v;
        v.SetObject(probed);
        for (int i = 0; i < conversions; ++i) player.PushValue(v);
        ASSERT_TRUE(player.MainList()->QueueActions(&player, bytes, size, reinterpret_cast<uintptr_t>(bytes), clip,
                                                    -1, &blockContext));
        player.RunActions(1);
    }
    // A pool, then one conversion of the probed object.
    static std::vector<uint8_t> PooledCode() {
        ActionAssembler a;
        a.ConstantPool({"alpha", "beta"}).Op("toNumber").Op("pop");
        return a.Build();
    }
    // Where the pooled code lies in the level's data.
    const uint8_t* PooledCodeInMovie() {
        // Building the code again gives the same bytes as SetUp stored in the tag, so the tag can
        // be found by content. The result points into the level's own buffer, not to a copy, which
        // is what makes the run count as movie code.
        std::vector<uint8_t> bytes = PooledCode();
        const uint8_t* data = stage.level.Buffer();
        // Only the loaded part of the buffer is searched.
        const uint8_t* end = data + stage.level.bytesLoaded;
        const uint8_t* at = std::search(data, end, bytes.begin(), bytes.end());
        return at != end ? at : nullptr;
    }
};

TEST_F(FrameScope, ABlockOfAClipSeesThisAndTheClipBetweenLocalsAndGlobal) {
    // Saved before the run so the test can show that the block's sandbox was put back afterwards.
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

// The block is still queued because it brings a security context. Its chain is one entry shorter:
// the locals, then _global.
TEST_F(FrameScope, ABlockWithoutAClipHasNoThis) {
    RunFor(nullptr, 1);
    ASSERT_EQ(gSights.size(), 1u);
    ASSERT_EQ(gSights[0].scope.size(), 2u);
    EXPECT_EQ(gSights[0].scope[1], global);
    EXPECT_EQ(gSights[0].thisText, "<missing>");
}

// "First" means preferred, not first in the chain: the sandbox's own global takes the last place,
// where the player's global would otherwise stand.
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
    // The first conversion records its sight and then removes "this"; the second can see it only
    // if it was stored again in between.
    RunFor(inner->timeline, 2);
    ASSERT_EQ(gSights.size(), 2u);
    EXPECT_EQ(gSights[1].thisText, "_level0.a.b");
    EXPECT_EQ(gSights[1].thisClip, inner->timeline);
}

TEST_F(FrameScope, PoolsOfAMoviesRecordsAreParsedOnceAndGoWithItsData) {
    const uint8_t* inMovie = PooledCodeInMovie();
    ASSERT_NE(inMovie, nullptr);
    int32_t size = static_cast<int32_t>(PooledCode().size());
    RunCode(&stage.level, inMovie, size, 1);
    RunCode(&stage.level, inMovie, size, 1);
    ASSERT_EQ(gSights.size(), 2u);
    // Checked first, because two null pools would also compare equal below.
    ASSERT_NE(gSights[0].pool, nullptr);
    EXPECT_EQ(gSights[1].pool, gSights[0].pool) << "the second run finds the first run's pool";
    ScriptValue beta;
    // Pool indexes start at 0, so 1 is the second name, "beta".
    ASSERT_TRUE(gSights[1].pool->Get(1, &beta));
    EXPECT_STREQ(player.NameText(beta), "beta");
    ASSERT_NE(stage.level.poolCache, nullptr);

    // The same bytes outside the movie's data are parsed on every run.
    std::vector<uint8_t> copy = PooledCode();
    RunCode(&stage.level, copy.data(), size, 1);
    RunCode(&stage.level, copy.data(), size, 1);
    ASSERT_EQ(gSights.size(), 4u);
    // The cached pool is still alive (the movie keeps it), so a different address is a different pool.
    EXPECT_NE(gSights[2].pool, gSights[0].pool);
    // The two pools of the copy are not compared with each other: the first may be gone by then
    // and its address used again.
    EXPECT_NE(gSights[3].pool, gSights[0].pool);

    // Unloading the movie's data drops its pools; the next run parses the record again.
    int32_t offset = static_cast<int32_t>(inMovie - stage.level.Buffer());
    stage.level.DropConstantPools();
    EXPECT_EQ(stage.level.poolCache, nullptr);
    RunCode(&stage.level, inMovie, size, 1);
    ASSERT_EQ(gSights.size(), 5u);
    ASSERT_NE(stage.level.poolCache, nullptr);
    // Compared with the cache's entry and not with the first pool, which has been dropped and
    // whose address could turn up again.
    EXPECT_EQ(stage.level.poolCache->Find(offset), gSights[4].pool);
}

// The target clip of a scope chain: the innermost object that stands for a placed clip.
TEST_F(FrameScope, FindTargetClipSkipsPlainObjectsAndTheClassMovieRoot) {
    ScriptObject* plain = player.CreateScriptObject(4);
    ScriptObject* clip = inner->timeline->GetRootObject();
    ScriptObject* level = stage.level.GetRootObject();
    ASSERT_NE(level, nullptr);
    ScopeEntry* outer = player.PushScope(level, nullptr, 0, 0);
    // Builds the chain plain, clip, level from the innermost outwards; `outer` is its tail and
    // also serves as a chain of its own.
    ScopeEntry* withClip = player.PushScope(plain, player.PushScope(clip, outer, 0, 0), 0, 0);
    // One reference on the head is enough, as the entries behind it are held through the chain.
    AddObjectRef(withClip);
    EXPECT_EQ(withClip->FindTargetClip(), clip);
    EXPECT_EQ(outer->FindTargetClip(), level);
    ScopeEntry* plainOnly = player.PushScope(plain, player.PushScope(global, nullptr, 0, 0), 0, 0);
    AddObjectRef(plainOnly);
    EXPECT_EQ(plainOnly->FindTargetClip(), nullptr);
    // The root of the class movie's level is never the target.
    stage.level.levelNumber = 15999;
    EXPECT_EQ(outer->FindTargetClip(), nullptr);
    // The clip is found before the search reaches the level, so the level's number makes no
    // difference here.
    EXPECT_EQ(withClip->FindTargetClip(), clip);
    stage.level.levelNumber = 0;
    ReleaseObjectRef(withClip);
    ReleaseObjectRef(plainOnly);
}

TEST_F(FrameScope, AScopeChainHoldsAtMostSixteenEntries) {
    ScopeEntry* chain = nullptr;
    for (int i = 0; i < 16; ++i) {
        ScopeEntry* longer = player.PushScope(global, chain, 0, 0);
        // PushScope reports a refused push by returning the chain it was given, so a changed
        // pointer means the entry was added.
        ASSERT_NE(longer, chain) << i;
        chain = longer;
    }
    AddObjectRef(chain);
    EXPECT_EQ(player.PushScope(global, chain, 0, 0), chain) << "the 17th object is not pushed";
    int length = 0;
    for (ScopeEntry* e = chain; e != nullptr; e = e->Next()) ++length;
    EXPECT_EQ(length, 16);
    ReleaseObjectRef(chain);
}

TEST_F(FrameScope, InnerObjectOfAnObjectOrClipReference) {
    ScriptObject* wrapper = player.CreateScriptObject(4);
    EXPECT_EQ(wrapper->GetInnerObject(), nullptr);
    ScriptObject* plain = player.CreateScriptObject(4);
    wrapper->innerValue.SetObject(plain);
    EXPECT_EQ(wrapper->GetInnerObject(), plain);
    ScriptValue clipValue;
    clipValue.SetObject(inner->timeline->GetRootObject());
    // Makes sure a clip's root is stored under its own tag, so that the next check covers a
    // different case from the plain object above.
    ASSERT_EQ(clipValue.GetType(), ScriptValue::kTagClip);
    wrapper->innerValue = clipValue;
    EXPECT_EQ(wrapper->GetInnerObject(), inner->timeline->GetRootObject());
    // An integer refers to no object, so the answer is null again although the wrapper held a clip
    // a moment ago.
    wrapper->innerValue = ScriptValue::FromInteger(5);
    EXPECT_EQ(wrapper->GetInnerObject(), nullptr);
}

TEST(SecurityScopeTest, EntersSavesAndRestoresBothContexts) {
    CorePlayer player;
    // Three distinct contexts, so that a restore which mixed up the two saved values would show.
    SecurityContext first{SecurityContext::kRemote};
    SecurityContext second{SecurityContext::kLocalWithFile};
    SecurityContext entered{SecurityContext::kLocalTrusted};
    player.currentContext = &first;
    player.currentSecondContext = &second;
    {
        SecurityScope scope;
        scope.Enter(&player, &entered);
        EXPECT_EQ(player.currentContext, &entered);
        EXPECT_EQ(player.currentSecondContext, &entered) << "objects made now are stamped with it too";
        {
            SecurityScope same;
            same.Enter(&player, &entered);  // already running: nothing to restore
            SecurityScope none;
            none.Enter(&player, nullptr);
        }
        // Both inner scopes have ended by now; neither may have changed what the outer one
        // entered.
        EXPECT_EQ(player.currentContext, &entered);
    }
    // Leaving the outer scope gives each field its own earlier value back, although both held the
    // same one inside.
    EXPECT_EQ(player.currentContext, &first);
    EXPECT_EQ(player.currentSecondContext, &second);
}

}  // namespace
}  // namespace tvx
