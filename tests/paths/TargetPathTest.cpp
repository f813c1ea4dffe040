// Target paths from clips: slash, dot and colon forms, relative and absolute, levels, lock-root clips,
// long components and member fallback; the absolute texts of variable paths; bounded walks.
#include <gtest/gtest.h>

#include "PathFixture.h"
#include "script/LookupVersionScope.h"
#include "script/ScriptFrame.h"

namespace tvx {
namespace {

using TargetPaths = PathFixture;

TEST_F(TargetPaths, PathTableFromNestedClips) {
    PathMovie m(8);
    // A child whose 200-character name is cut: a 127-character clip holding a 73-character one.
    MovieBuilder inner, outer;
    inner.ShowFrame();
    AddSprite(m.movie, 14, inner);
    AddPlace(outer, {.depth = 1, .character = 14, .name = std::string(73, 'x')});
    outer.ShowFrame();
    AddSprite(m.movie, 13, outer);
    AddPlace(m.movie, {.depth = 3, .character = 13, .name = std::string(127, 'x')});
    Start(m);
    MovieStream* level3 = player.OpenLevel(3, false, false);
    ASSERT_NE(level3, nullptr);
    PathMovie other(8);
    Load(level3, other.Build());
    level3->GotoAndStop(0);
    ASSERT_NE(level3->owner, nullptr);

    struct Case {
        const char* from;
        std::string path;
        std::string expected;
    };
    const Case cases[] = {
        {"", "a", "_level0.a"},
        {"", "a/b", "_level0.a.b"},
        {"", "a.b", "_level0.a.b"},
        {"", "a:b", "_level0.a.b"},
        {"", "/a/b", "_level0.a.b"},
        {"a.b", "/", "_level0"},
        {"a.b", "/c", "_level0.c"},
        {"a.b", "..", "_level0.a"},
        {"a.b", "../..", "_level0"},
        {"a.b", "../../c", "_level0.c"},
        {"a.b", "_parent._parent.c", "_level0.c"},
        {"a.b", "_parent/_parent/c", "_level0.c"},
        {"a.b", "_root.c", "_level0.c"},
        {"a.b", "_root/a/b", "_level0.a.b"},
        {"a", "b", "_level0.a.b"},
        {"a", "_parent.a.b", "_level0.a.b"},
        {"a.b", "_level0.a.b", "_level0.a.b"},
        {"a.b", "_level0/a/b", "_level0.a.b"},
        // Version-8 names keep their case.
        {"c", "_LEVEL0.A", "null"},
        {"", "_level3", "_level3"},
        {"", "_level3.a.b", "_level3.a.b"},
        {"a", "_level3/c", "_level3.c"},
        {"", "_tavro3/c", "_level3.c"},
        {"", std::string(200, 'x'), "_level0." + std::string(127, 'x') + "." + std::string(73, 'x')},
        // After a '/', a '.' is part of the name; ':' followed by '/' stays in it.
        {"", "a/b.c", "null"},
        {"", "a:/b", "null"},
        {"", "_level9", "null"},
        {"", "_level2130706430", "null"},
        {"", "_level-1", "null"},
        {"", "nothing", "null"},
        {"a", "../../..", "null"},
        {"", "", "null"},
    };
    for (const Case& k : cases) {
        Timeline* from = *k.from != 0 ? Clip(k.from) : Level();
        ASSERT_NE(from, nullptr) << k.from;
        EXPECT_EQ(DotPath(player.FindTarget(from, k.path.c_str())), k.expected) << k.from << " -> " << k.path;
    }
    // A null start stands for level 0.
    EXPECT_EQ(DotPath(player.FindTarget(nullptr, "a.b")), "_level0.a.b");
}

// The path a clip's value keeps (written straight for plain names) is the general target path, on any
// level, for long, renamed, unnamed-looking and non-ASCII names; asked again once the general path is
// cached, it is the same.
TEST_F(TargetPaths, PathsKeptByClipValuesAreTheTargetPaths) {
    PathMovie m(8);
    MovieBuilder inner, outer;
    inner.ShowFrame();
    AddSprite(m.movie, 14, inner);
    AddPlace(outer, {.depth = 1, .character = 14, .name = std::string(73, 'x')});
    AddPlace(outer, {.depth = 2, .character = 14, .name = "\xC3\xA9t\xC3\xA9"});
    AddPlace(outer, {.depth = 3, .character = 14});
    outer.ShowFrame();
    AddSprite(m.movie, 13, outer);
    AddPlace(m.movie, {.depth = 3, .character = 13, .name = std::string(127, 'x')});
    Start(m);
    MovieStream* level3 = player.OpenLevel(3, false, false);
    ASSERT_NE(level3, nullptr);
    PathMovie other(8);
    Load(level3, other.Build());
    level3->GotoAndStop(0);
    ActionAssembler rename;
    rename.Push({PushItem::String("c")}).Op("getVariable");
    rename.Push({PushItem::String("_name"), PushItem::String("renamed")}).Op("setMember");
    RunCode(rename);

    std::vector<Timeline*> clips = {Level(),  Clip("a"), Clip("a.b"),
                                    Clip("renamed"), level3, Clip("a.b", level3)};
    DisplayObject* holder = Clip(std::string(127, 'x'))->owner;
    for (DisplayObject* k = holder->firstChild; k != nullptr; k = k->nextSibling)
        clips.push_back(k->timeline);
    ASSERT_EQ(clips.size(), 9u);
    for (Timeline* t : clips) {
        ASSERT_NE(t, nullptr);
        auto* stream = static_cast<MovieStream*>(t);
        const std::string kept = Text(player.CopyDotTargetPath(stream));
        const std::string general = DotPath(t);
        EXPECT_FALSE(general.empty());
        EXPECT_EQ(kept, general);
        EXPECT_EQ(Text(player.CopyDotTargetPath(stream)), general) << "from the cached path";
    }
    EXPECT_EQ(DotPath(Clip("renamed")), "_level0.renamed");
}

TEST_F(TargetPaths, MembersHoldingClipsContinueTheWalk) {
    Start(8);
    ScriptValue reference;
    reference.SetObject(Clip("a.b")->GetRootObject());
    LevelObject()->SetMember(Name("v"), reference, 0);
    ScriptObject* holder = player.CreateScriptObject(2);
    ScriptValue holderValue;
    holderValue.SetObject(holder);
    holder->SetMember(Name("inner"), reference, 0);
    LevelObject()->SetMember(Name("o"), holderValue, 0);

    EXPECT_EQ(DotPath(player.FindTarget(Level(), "v")), "_level0.a.b");
    EXPECT_EQ(DotPath(player.FindTarget(Level(), "v/..")), "_level0.a");
    EXPECT_EQ(DotPath(player.FindTarget(Level(), "o.inner")), "_level0.a.b");
    // A plain object is reached by ResolveTarget but is no clip for FindTarget.
    EXPECT_EQ(player.ResolveTarget(LevelObject(), "o", 0), holder);
    EXPECT_EQ(player.FindTarget(Level(), "o"), nullptr);
    // Clips only: member reads refused.
    EXPECT_EQ(player.ResolveTarget(LevelObject(), "v", 2), nullptr);
    EXPECT_EQ(player.ResolveTarget(LevelObject(), "a", 2), Clip("a")->GetRootObject());
    // _global is reached with no code running (the newest rules).
    EXPECT_EQ(player.ResolveTarget(LevelObject(), "_global", 0), global);
}

TEST_F(TargetPaths, LockRootEndsTheClimbUnlessTheLegacySwitchIsOn) {
    Start(8);
    Clip("a")->owner->flags |= DisplayObject::kLockRoot;
    EXPECT_EQ(DotPath(player.FindTarget(Clip("a.b"), "/")), "_level0.a");
    EXPECT_EQ(DotPath(player.FindTarget(Clip("a.b"), "_root")), "_level0.a");
    player.legacyTargetSwitch = true;
    EXPECT_EQ(DotPath(player.FindTarget(Clip("a.b"), "/")), "_level0");
    player.legacyTargetSwitch = false;

    // Movies of version 6 ignore the flag.
    PathRig old;
    old.Start(6);
    old.Clip("a")->owner->flags |= DisplayObject::kLockRoot;
    EXPECT_EQ(old.DotPath(old.player.FindTarget(old.Clip("a.b"), "/")), "_level0");
    // ... and compare names without case.
    EXPECT_EQ(old.DotPath(old.player.FindTarget(old.Clip("c"), "_LEVEL0.A/B")), "_level0.a.b");
}

TEST_F(TargetPaths, LongAndCyclicPathsEndWithNothing) {
    Start(8);
    // o.self is o: every component resolves, so only the bound ends the walk.
    ScriptObject* o = player.CreateScriptObject(2);
    ScriptValue ov;
    ov.SetObject(o);
    o->SetMember(Name("self"), ov, 0);
    LevelObject()->SetMember(Name("o"), ov, 0);
    std::string shortCycle = "o";
    for (int i = 0; i < 100; ++i) shortCycle += ".self";
    EXPECT_EQ(player.ResolveTarget(LevelObject(), shortCycle.c_str(), 0), o);
    std::string cycle = "o";
    for (int i = 0; i < 10000; ++i) cycle += ".self";
    EXPECT_EQ(player.ResolveTarget(LevelObject(), cycle.c_str(), 0), nullptr);
    std::string upAndDown;
    for (int i = 0; i < 5000; ++i) upAndDown += "a/../";
    EXPECT_EQ(player.FindTarget(Level(), upAndDown.c_str()), nullptr);
    char* text = player.MakeAbsoluteVariablePath(Level(), (upAndDown + "x").c_str());
    EXPECT_EQ(Text(text), "_level0:x");
}

TEST_F(TargetPaths, VariablePathTexts) {
    Start(8);
    struct Case {
        const char* from;
        const char* text;
        const char* expected;
    };
    // A target part that names a clip gives the clip's slash path.
    const Case resolved[] = {
        {"a", "x", "_level0/a:x"},
        {"", "x", "_level0:x"},
        {"a.b", "_parent:y", "_level0/a:y"},
        {"", "/a/b:z", "_level0/a/b:z"},
        {"c", "_root.a.b.z", "_level0/a/b:z"},
        // Unresolved: worked out symbolically.
        {"c", "_level2/c:z", "_level2/c:z"},
        {"a.b", "missing/deeper:w", "_level0/a/b/missing/deeper:w"},
    };
    for (const Case& k : resolved) {
        Timeline* from = *k.from != 0 ? Clip(k.from) : Level();
        EXPECT_EQ(Text(player.MakeVariablePath(from, k.text)), k.expected) << k.from << " " << k.text;
    }
    const std::string longSegment(140, 'q');
    const Case symbolic[] = {
        {"a", "x", "_level0/a:x"},
        {"a.b", "../y", "_level0/a:y"},
        {"a.b", "../../../../q", "_level0:q"},
        {"a.b", "_parent._parent.c.q", "_level0/c:q"},
        {"c", "_level2/c:z", "_level2/c:z"},
        {"a", "/top:v", "_level0/top:v"},
        {"", "_global.n", "_global:n"},
        {"", "_levelx:v", "_level0:v"},
        // _level-1 is no level prefix: it stays a segment.
        {"", "_level-1/v", "_level0/_level-1:v"},
        {"", longSegment.c_str(), ""},
    };
    for (const Case& k : symbolic) {
        Timeline* from = *k.from != 0 ? Clip(k.from) : Level();
        std::string expected = *k.expected != 0 ? k.expected : "_level0:" + std::string(127, 'q');
        EXPECT_EQ(Text(player.MakeAbsoluteVariablePath(from, k.text)), expected) << k.from << " " << k.text;
    }
}

TEST_F(TargetPaths, SeparatorsFollowTheRunningCodesRules) {
    Start(8);
    // No code runs: the last ':' or '.'.
    const char* text = "_root.a:b";
    EXPECT_EQ(player.FindLastPathSeparator(text), text + 7);
    const char* dotted = "_root.a.b";
    EXPECT_EQ(player.FindLastPathSeparator(dotted), dotted + 7);

    // Version-4 code: only .scroll and .maxscroll split at a dot; a.b is one segment of a path.
    PathRig old;
    PathMovie m(4);
    old.Start(m);
    ActionAssembler a;
    a.Push({PushItem::String("r1"), PushItem::String("a.b"), PushItem::Int(13)}).Op("getProperty").Op("setVariable");
    a.Push({PushItem::String("r2"), PushItem::String("a/b"), PushItem::Int(13)}).Op("getProperty").Op("setVariable");
    a.Push({PushItem::String("r3"), PushItem::String("a:b"), PushItem::Int(13)}).Op("getProperty").Op("setVariable");
    a.Push({PushItem::String("/a:v"), PushItem::Int(7)}).Op("setVariable");
    a.Push({PushItem::String("a.v"), PushItem::Int(8)}).Op("setVariable");
    old.RunCode(a);
    EXPECT_EQ(old.Var("r1"), "undefined");
    EXPECT_EQ(old.Var("r2"), "string:b");
    EXPECT_EQ(old.Var("r3"), "undefined") << "':' is a name character for version-4 targets";
    EXPECT_EQ(old.Member(old.Clip("a")->GetRootObject(), "v"), "number:7");
    EXPECT_EQ(old.Var("a.v"), "number:8");

    // The same rules on a name's 16-bit text, outside and under version-4 rules.
    struct Case {
        const char* name;
        int32_t separator;
        int32_t version4Separator;
    };
    const Case cases[] = {
        {"_root.a:b", 7, 7}, {"_root.a.b", 7, -1}, {"a.b:c.scroll", 5, 5}, {"t.maxscroll", 1, 1},
        // The lookup movie is of version 8: the suffix compares with case.
        {"t.MaxScroll", 1, -1}, {"t.scrolls", 1, -1}, {"plain", -1, -1}, {"a:b.c", 3, 1}, {"", -1, -1},
    };
    for (const Case& k : cases) {
        ScriptValue name;
        name.SetString(&player, k.name, 8);
        EXPECT_EQ(player.FindVariableSeparator(name), k.separator) << k.name;
        // A running frame of version-4 code (popping disposes of it).
        ScriptFrame* frame = ScriptFrame::Create(&player);
        ASSERT_NE(frame, nullptr);
        frame->version4 = 1;
        player.PushFrame(frame);
        EXPECT_EQ(player.FindVariableSeparator(name), k.version4Separator) << k.name << " under version-4 rules";
        player.PopFrame();
    }
    ScriptValue none = ScriptValue::FromInteger(3);
    EXPECT_EQ(player.FindVariableSeparator(none), -1);
    EXPECT_EQ(Text(player.MakeVariablePathOfName(Clip("a"), Name("x"))), "_level0/a:x");
    EXPECT_EQ(Text(player.MakeVariablePathOfName(Clip("a"), none)), "null");
}

TEST_F(TargetPaths, VariablesByPathAndAsText) {
    PathMovie m(8);
    ActionAssembler a;
    a.Push({PushItem::String("a/b:count"), PushItem::Int(5)}).Op("setVariable");
    a.Push({PushItem::String("_root.c.label"), PushItem::String("hi")}).Op("setVariable");
    a.Push({PushItem::String("got"), PushItem::String("/a/b:count")}).Op("getVariable").Op("setVariable");
    m.levelCode = a.Build();
    Start(m);
    player.RunActions(1);
    EXPECT_EQ(Member(Clip("a.b")->GetRootObject(), "count"), "number:5");
    EXPECT_EQ(Member(Clip("c")->GetRootObject(), "label"), "string:hi");
    EXPECT_EQ(Var("got"), "number:5");
    EXPECT_EQ(Text(player.GetVariableText(nullptr, "_level0.a.b.count")), "5");
    EXPECT_EQ(Text(player.GetVariableText(Clip("a"), "b:count")), "5");
    EXPECT_EQ(Text(player.GetVariableText(nullptr, "a.b.none")), "null");
    EXPECT_EQ(Text(player.GetVariableAsText(Clip("c")->GetRootObject(), "label")), "hi");
    EXPECT_EQ(Text(player.GetVariableAsText(Clip("c")->GetRootObject(), "nothing")), "null");
}

// The query of the URL a level's movie comes from becomes string variables of the level, once: what
// the movie's scripts set while the rest streams in stays.
TEST_F(TargetPaths, QueryVariablesOfTheMoviesUrl) {
    struct Case {
        const char* url;
        const char* a;
        const char* b;
    };
    const Case cases[] = {
        {"file:///movies/movie.tvx?a=1&b=x%20y", "string:1", "string:x y"},
        {"http://example.com/m.tvx?a=one?two&&b", "string:one?two", "string:"},
        {"http://example.com/m.tvx?", "missing", "missing"},
        {"http://example.com/m.tvx", "missing", "missing"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.url);
        PathRig rig;
        PathMovie m(8);
        std::vector<uint8_t> bytes = m.Build();
        rig.global = rig.player.CreateScriptObject(4);
        rig.player.SetGlobalObject(rig.global);
        MovieStream* level = rig.Level();
        ASSERT_TRUE(level->url.SetText(k.url));
        const int32_t half = static_cast<int32_t>(bytes.size() / 2);
        level->PushData(bytes.data(), half);
        EXPECT_EQ(rig.Var("a"), k.a);
        EXPECT_EQ(rig.Var("b"), k.b);
        level->GetRootObject()->SetMember(rig.Name("a"), ScriptValue::FromInteger(9), 0);
        level->PushData(bytes.data() + half, static_cast<int32_t>(bytes.size()) - half);
        level->Finish();
        EXPECT_EQ(rig.Var("a"), "number:9") << "set once, not on every delivery";
    }
}

// The guard of a block: names follow the movie it is given, the code movie is the one whose data
// holds the code; a second entry changes nothing and leaving restores both.
TEST_F(TargetPaths, LookupGuardNamesTheMovieHoldingTheCode) {
    Start(8);
    MovieStream* level3 = player.OpenLevel(3, false, false);
    PathMovie other(6);
    Load(level3, other.Build());
    MovieStream* before = player.lookupMovie;
    const uint8_t outside[4] = {0, 0, 0, 0};
    ActionBlock* inLevel3 = ActionBlock::Create(level3->Buffer() + 20, 4, 0, 0, Level(), -1, nullptr);
    ActionBlock* nowhere = ActionBlock::Create(outside, 4, 0, 0, Level(), -1, nullptr);
    ASSERT_NE(inLevel3, nullptr);
    ASSERT_NE(nowhere, nullptr);
    {
        LookupVersionScope guard;
        guard.EnterForCode(&player, Level(), inLevel3);
        EXPECT_EQ(player.codeMovie, level3);
        EXPECT_EQ(player.lookupMovie, Level());
        guard.EnterForCode(&player, level3, nowhere);
        EXPECT_EQ(player.codeMovie, level3) << "an entered guard stays";
        EXPECT_EQ(player.lookupMovie, Level());
        {
            LookupVersionScope inner;
            inner.EnterForCode(&player, level3, nowhere);
            EXPECT_EQ(player.codeMovie, nullptr) << "code in no movie's data";
            EXPECT_EQ(player.lookupMovie, level3);
            inner.Enter(&player, Level());
            EXPECT_EQ(player.codeMovie, Level());
        }
        EXPECT_EQ(player.codeMovie, level3);
        EXPECT_EQ(player.lookupMovie, Level());
    }
    EXPECT_EQ(player.codeMovie, nullptr);
    EXPECT_EQ(player.lookupMovie, before);
    ActionBlock::Destroy(inLevel3);
    ActionBlock::Destroy(nowhere);
}

}  // namespace
}  // namespace tvx
