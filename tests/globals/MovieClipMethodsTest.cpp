// MovieClip's native methods as scripts call them: depth rules across movie versions, creating,
// duplicating, swapping and removing clips, and finding them by depth.
#include <gtest/gtest.h>

#include <string>

#include "ClipFixture.h"

namespace tvx {
namespace {

class ClipMethodsTest : public ClipFixture {};
class DepthRulesTest : public ClipFixture, public ::testing::WithParamInterface<int> {};

// attachMovie(symbol, name, depth) on the level, its result kept in r.
std::string Attach(const std::string& name, const std::string& depth) {
    return "'r' " + depth + " '" + name + "' 'leaf' 3 $this 'attachMovie' call setvar ";
}

TEST_P(DepthRulesTest, AttachAndCreateByVersion) {
    const int version = GetParam();
    BootClips(version);
    // Script depth -16385 stores -1: refused from version 6.
    Words(Attach("low", "-16385"));
    EXPECT_EQ(Child(LevelInstance(), "low") != nullptr, version == 5);
    EXPECT_EQ(Var("r"), "undefined");
    // Stored 2130706430 is reserved for attachMovie; a depth past 2^31 neither wraps nor places.
    Words(Attach("reserved", "2130690046"));
    Words(Attach("wrapped", "2147483647"));
    EXPECT_EQ(Child(LevelInstance(), "reserved"), nullptr);
    EXPECT_EQ(Child(LevelInstance(), "wrapped"), nullptr);
    Words(Attach("ok", "7"));
    ASSERT_NE(Child(LevelInstance(), "ok"), nullptr);
    EXPECT_EQ(Child(LevelInstance(), "ok")->depth, 16391);
    // References come back from version 6.
    EXPECT_EQ(Var("r"), version >= 6 ? "clip" : "undefined");
    Words("'d' 0 'copy' 2 $ok 'duplicateMovieClip' call setvar");
    ASSERT_NE(Child(LevelInstance(), "copy"), nullptr);
    EXPECT_EQ(Var("d"), version >= 6 ? "clip" : "undefined");
    if (version < 6) return;
    Words("'e1' 2130690046 'e1' 2 $this 'createEmptyMovieClip' call setvar "
          "'e2' -20000 'e2' 2 $this 'createEmptyMovieClip' call setvar");
    DisplayObject* e1 = Child(LevelInstance(), "e1");
    DisplayObject* e2 = Child(LevelInstance(), "e2");
    ASSERT_NE(e1, nullptr);
    ASSERT_NE(e2, nullptr);
    EXPECT_EQ(e1->depth, 2130706430);
    EXPECT_EQ(e2->depth, -20000 + 16384);
    // Both share the movie's one empty sprite.
    EXPECT_EQ(e1->character, e2->character);
    EXPECT_EQ(e1->character->id, 65530);
    EXPECT_EQ(Var("e1"), "clip");
    CheckWords({{"", "0 $e1 'getDepth' call", "number:2130690046"}, {"", "0 $e2 'getDepth' call", "number:-20000"}});
}

INSTANTIATE_TEST_SUITE_P(Versions, DepthRulesTest, ::testing::Values(5, 6, 7, 8));

class ManyChildrenTest : public ClipFixture, public ::testing::WithParamInterface<int> {};

// Among many children (enough for the clip to keep a set of their names), a child is found by its name
// as it was created, renamed, removed and made again, by member and by path, with the case rule of the
// version.
TEST_P(ManyChildrenTest, ChildrenAreFoundByName) {
    const int version = GetParam();
    BootClips(version);
    std::string create;
    for (int i = 0; i < 80; ++i)
        create += std::to_string(100 + i) + " 'c" + std::to_string(i) + "' 2 $this 'createEmptyMovieClip' call pop ";
    Words(create);
    // Many renames leave stale names behind until the set is made again.
    std::string renames;
    renames += "$c1 '_name' 'r0' set ";
    for (int i = 0; i < 300; ++i)
        renames += "$r" + std::to_string(i) + " '_name' 'r" + std::to_string(i + 1) + "' set ";
    Words(renames);
    const std::string upper = version >= 7 ? "undefined" : "clip";
    CheckWords({
        {"", "$this .c79", "clip"},
        {"", "$this .C79", upper},
        {"", "$this .c80", "undefined"},
        {"", "$this .r300", "clip"},
        {"", "$this .c1", "undefined"},
        {"", "$this .r5", "undefined"},
        {"$c5 '_name' 'renamed' set", "$this .renamed ._name", "string:renamed"},
        {"", "$this .c5", "undefined"},
        {"0 $c7 'removeMovieClip' call pop", "$this .c7", "undefined"},
        {"7 'c7' 2 $this 'createEmptyMovieClip' call pop", "$this .c7", "clip"},
        {"", "'_level0.c40._name' getVariable", "string:c40"},
        {"", "'_level0.C41._name' getVariable", version >= 7 ? "undefined" : "string:c41"},
        {"", "'_level0.c7._name' getVariable", "string:c7"},
    });
}

INSTANTIATE_TEST_SUITE_P(Versions, ManyChildrenTest, ::testing::Values(6, 7));

TEST_F(ClipMethodsTest, NextHighestDepthAndInstanceAtDepth) {
    BootClips(8);
    CheckWords({
        {"'c' 1 'c' 2 $this 'createEmptyMovieClip' call setvar", "0 $c 'getNextHighestDepth' call", "number:0"},
        {"-100 'm' 2 $c 'createEmptyMovieClip' call pop", "0 $c 'getNextHighestDepth' call", "number:0"},
        {"5 'p' 2 $c 'createEmptyMovieClip' call pop", "0 $c 'getNextHighestDepth' call", "number:6"},
        {"", "$c .p", "clip"},
        {"", "5 1 $c 'getInstanceAtDepth' call $c .p strictEquals", "bool:true"},
        {"", "-100 1 $c 'getInstanceAtDepth' call $c .m strictEquals", "bool:true"},
        {"", "6 1 $c 'getInstanceAtDepth' call", "undefined"},
        {"", "undefined 1 $c 'getInstanceAtDepth' call", "undefined"},
        {"", "2147483647 1 $c 'getInstanceAtDepth' call", "undefined"},
    });
}

TEST_F(ClipMethodsTest, SwapDepths) {
    BootClips(8);
    Words("1 'c' 2 $this 'createEmptyMovieClip' call pop 2 'd' 2 $this 'createEmptyMovieClip' call pop "
          "3 'x' 2 $a 'createEmptyMovieClip' call pop");
    DisplayObject* top = LevelInstance();
    std::string before = Children(top);
    // Its own depth changes nothing; a free depth moves the clip there.
    Words("1 1 $c 'swapDepths' call pop");
    EXPECT_EQ(Children(top), before);
    Words("10 1 $c 'swapDepths' call pop");
    EXPECT_EQ(Child(top, "c")->depth, 16394);
    // An occupied depth exchanges the two, by number or by path.
    Words("2 1 $c 'swapDepths' call pop");
    EXPECT_EQ(Child(top, "c")->depth, 16386);
    EXPECT_EQ(Child(top, "d")->depth, 16394);
    Words("$d 1 $c 'swapDepths' call pop");
    EXPECT_EQ(Child(top, "c")->depth, 16394);
    EXPECT_EQ(Child(top, "d")->depth, 16386);
    // A clip under another parent is out of reach.
    Words("$a .x 1 $c 'swapDepths' call pop");
    EXPECT_EQ(Child(top, "c")->depth, 16394);
    // Depth order of the list holds.
    int32_t last = INT32_MIN;
    for (DisplayObject* c = top->firstChild; c != nullptr; c = c->nextSibling) {
        EXPECT_LT(last, c->depth);
        last = c->depth;
    }
}

TEST_F(ClipMethodsTest, RemoveOnlyClipsInTheScriptRange) {
    BootClips(8);
    Words("-1 'm1' 2 $this 'createEmptyMovieClip' call pop 1048575 'top' 2 $this 'createEmptyMovieClip' call pop "
          "1048576 'over' 2 $this 'createEmptyMovieClip' call pop 0 'zero' 2 $this 'createEmptyMovieClip' call pop");
    Words("0 $m1 'removeMovieClip' call pop 0 $top 'removeMovieClip' call pop 0 $over 'removeMovieClip' call pop "
          "0 $zero 'removeMovieClip' call pop");
    EXPECT_NE(Child(LevelInstance(), "m1"), nullptr);
    EXPECT_EQ(Child(LevelInstance(), "top"), nullptr);
    EXPECT_NE(Child(LevelInstance(), "over"), nullptr);
    EXPECT_EQ(Child(LevelInstance(), "zero"), nullptr);
}

TEST_F(ClipMethodsTest, AttachingOverAClipWithAnUnloadHandlerDefersIt) {
    BootClips(8);
    ActionAssembler a;
    builder::EmitWords(a, Attach("old", "4") + "$old 'onUnload'");
    builder::EmitFunction(a, {}, "'unloaded' 1 setvar");
    a.Op("setMember");
    builder::EmitWords(a, Attach("fresh", "4"));
    RunIn(a, own);
    DisplayObject* fresh = Child(LevelInstance(), "fresh");
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->depth, 16388);
    // The old clip waits for its handler below every live depth, then goes.
    DisplayObject* old = Child(LevelInstance(), "old");
    if (old != nullptr) {
        EXPECT_LT(old->depth, 0);
    }
    EXPECT_EQ(Var("unloaded"), "number:1");
}

// A clip attached or copied meets its class and its events in order: its construct actions and its
// class's constructor at once, then (queued after the block) load actions, onLoad, and onUnload for one
// removed. A leaf placed as "p" carries clip actions for construct and load.
TEST_F(ClipMethodsTest, ClassesAndEventsOfAttachedAndCopiedClipsRunInOrder) {
    // Appends "what:<this clip's name> " to _root.log.
    auto note = [](const std::string& what) {
        return "'_root.log' '_root.log' getVariable '" + what + ":' + $this ._name + '~' + setvar";
    };
    builder::MovieBuilder movie;
    movie.SetVersion(8);
    testing::AddClipTree(movie,
                         [](builder::MovieBuilder& m) { m.AddTag(kTagExport, ExportBody({{11, "leaf"}})); });
    ActionAssembler construct, load;
    builder::EmitWords(construct, note("construct"));
    builder::EmitWords(load, note("loadAction"));
    const std::vector<uint8_t> actions = builder::ClipActionsBytes(
        8, {builder::ClipActionDesc{.events = 0x40000, .actions = construct.Build()},
            builder::ClipActionDesc{.events = 0x1, .actions = load.Build()}});
    builder::AddPlace(movie, {.depth = 5, .character = 11, .name = "p", .clipActions = actions});
    movie.ShowFrame();
    stage.Load(movie.Build());
    BootContext(stage.level.GetSecurityContext());
    player.movieStarted = true;
    player.RunActions(1);

    ActionAssembler a;
    builder::EmitWords(a, "'C'");
    builder::EmitFunction(a, {}, note("ctor"));
    builder::EmitWords(a, "setvar $C 'prototype' 0 'MovieClip' newf set $C .prototype 'onLoad'");
    builder::EmitFunction(a, {}, note("onLoad"));
    builder::EmitWords(a, "set $C .prototype 'onUnload'");
    builder::EmitFunction(a, {}, note("onUnload"));
    builder::EmitWords(a, "set $C 'leaf' 2 $Object 'registerClass' call pop 'log' '' setvar");
    builder::EmitWords(a, "1 'k' 'leaf' 3 $this 'attachMovie' call pop 0 $k 'removeMovieClip' call pop");
    builder::EmitWords(a, "2 'q' 2 $p 'duplicateMovieClip' call pop");
    RunIn(a, own);
    EXPECT_EQ(Var("log"),
              "string:ctor:k construct:q ctor:q onLoad:k onUnload:k loadAction:q onLoad:q ");
    EXPECT_EQ(Child(LevelInstance(), "k"), nullptr);
    EXPECT_NE(Child(LevelInstance(), "q"), nullptr);
}

}  // namespace
}  // namespace tvx
