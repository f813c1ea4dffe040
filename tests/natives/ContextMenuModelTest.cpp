// The context-menu model the core builds: menu kinds and the built-in entries they show, a movie's
// ContextMenu (onSelect, builtInItems, customItems) found on the clip, its parents or _level0, the rules
// for custom captions, the custom-item list kept alive until it is freed, the menu state words, and
// hostile ContextMenu objects.
#include <random>
#include <string>
#include <vector>

#include "NativesFixture.h"
#include "ScriptWords.h"
#include "TagWriter.h"
#include "ShapeTags.h"
#include "TimelineTags.h"
#include "core/GarbageCollector.h"
#include "core/MemoryHeap.h"
#include "host/OffscreenBuffer.h"
#include "player/FrameRender.h"
#include "player/ContextMenuModel.h"

namespace tvx {
namespace {

class ContextMenuModelTest : public NativesFixture {
public:
    // A movie of the version and frame count (the first frame labelled when label is given), 300 x 200
    // pixels, with a sprite "a" holding a sprite "b" (a 50-pixel square) at depth 1, _global booted.
    void BootMovie(int version, int frames, const char* label = nullptr) {
        builder::MovieBuilder movie;
        movie.SetVersion(static_cast<uint8_t>(version));
        movie.SetStageSize(300, 200);
        // b shows a 50-pixel square at its origin.
        builder::ShapeDesc square;
        square.styles.fills = {builder::FillStyleDesc::Solid(builder::Rgba{200, 0, 0, 255})};
        square.records = builder::PolygonRecords({{0, 0}, {1000, 0}, {1000, 1000}, {0, 1000}}, 1);
        movie.AddTag(32, builder::ShapeBody(32, 12, builder::RectDesc{0, 1000, 0, 1000}, square));
        builder::MovieBuilder leaf;
        builder::AddPlace(leaf, {.depth = 1, .character = 12});
        leaf.ShowFrame();
        builder::AddSprite(movie, 11, leaf);
        builder::MovieBuilder outer;
        builder::AddPlace(outer, {.depth = 1, .character = 11, .name = "b"});
        outer.ShowFrame();
        builder::AddSprite(movie, 10, outer);
        builder::AddPlace(movie, {.depth = 1, .character = 10, .name = "a"});
        if (label != nullptr) movie.AddTag(43, builder::TagWriter().String(label));
        for (int i = 0; i < frames; ++i) movie.ShowFrame();
        LoadAndBoot(movie.Build());
        if (HasFatalFailure()) return;
        // The clips were placed before _global had its classes: they are made MovieClips now.
        DisplayObject* a = stage.ChildAt(1);
        for (DisplayObject* d : {stage.LevelInstance(), a, a != nullptr ? stage.ChildAt(1, a) : nullptr})
            if (d != nullptr && d->timeline != nullptr) player.AttachClassByName(d->timeline->GetRootObject(), "MovieClip", false);
    }
    // Visible entries by name, in model order.
    std::string Visible(const ContextMenuModel* m) {
        std::string out;
        for (const MenuModelEntry& e : m->entries) {
            if (!e.visible) continue;
            if (!out.empty()) out += ",";
            out += e.name;
            if (!e.enabled) out += "(off)";
        }
        return out;
    }
    std::string Captions(CustomMenuItem* list) {
        std::string out;
        for (CustomMenuItem* i = list; i != nullptr; i = i->next) {
            if (!out.empty()) out += "|";
            out += i->caption;
            if (i->separatorBefore) out += "^";
            if (!i->enabled) out += "(off)";
            if (!i->visible) out += "(hidden)";
        }
        return out;
    }
    // Builds the model at a point over clip "b" (inside its bounds there is nothing to hit: the level).
    ContextMenuModel* Build(CustomMenuItem** items) {
        ContextMenuModel* m = player.BuildContextMenu(false, 10, 10, items, 0);
        return m;
    }
};

constexpr const char* kAllStage =
    "Zoom In,Zoom Out,100%,Show All,--sep0--,High,Med,Low,--sep1--,Play,Loop,--sep2--,Rewind,Forward,Back,"
    "--sep3--,Settings...,--sep3a--,Print,--sep5--,About Brambletun Tavro Player 8...";

TEST_F(ContextMenuModelTest, MenuKindsChooseTheBuiltInEntries) {
    BootMovie(8, 3);
    CustomMenuItem* items = nullptr;
    ContextMenuModel* m = Build(&items);
    EXPECT_EQ(m->kind, 3);
    EXPECT_EQ(Visible(m), kAllStage);
    EXPECT_EQ(items, nullptr);
    // Stage.showMenu false: Settings, its separator and About only.
    player.showMenu = false;
    m = Build(&items);
    EXPECT_EQ(m->kind, 1);
    EXPECT_EQ(Visible(m), "Settings...,--sep3a--,About Brambletun Tavro Player 8...");
}

TEST_F(ContextMenuModelTest, AOneFrameMovieHasNoPlaybackEntriesEvenWhenAskedFor) {
    BootMovie(8, 1);
    Words("'menu' 0 'ContextMenu' newf setvar $menu .builtInItems 'play' true set");
    ContextMenuModel* m = Build(nullptr);
    EXPECT_EQ(m->kind, 2);
    EXPECT_EQ(Visible(m), "Zoom In,Zoom Out,100%,Show All,--sep0--,High,Med,Low,--sep3--,Settings...,--sep3a--,"
                          "Print,--sep5--,About Brambletun Tavro Player 8...");
}

TEST_F(ContextMenuModelTest, WithoutAMovieOnlyNotLoadedShows) {
    Boot(8);
    stage.level.status = static_cast<int16_t>(MovieStream::kStatusBadMovie);
    ContextMenuModel* m = Build(nullptr);
    EXPECT_EQ(m->kind, 0);
    EXPECT_EQ(Visible(m), "Movie Not Loaded...(off),--sep5--,About Brambletun Tavro Player 8...");
    stage.level.status = 0;
}

TEST_F(ContextMenuModelTest, APrintLabelDisablesPrint) {
    BootMovie(8, 2, "!#p");
    ContextMenuModel* m = Build(nullptr);
    EXPECT_EQ(m->entries[kMenuPrint].enabled, 0);
    EXPECT_EQ(m->entries[kMenuPrint].visible, 1);
    EXPECT_EQ(player.ComputeMenuState()[36], 0);
}

TEST_F(ContextMenuModelTest, BuiltInItemsAndOnSelect) {
    BootMovie(8, 3);
    Words("'menu' 0 'ContextMenu' newf setvar $menu .builtInItems 'zoom' false set "
          "$menu .builtInItems 'quality' false set $menu .builtInItems 'loop' 'yes' set "
          "$menu .builtInItems 'print' false set 'calls' 0 setvar");
    builder::ActionAssembler a;
    builder::EmitWords(a, "$menu 'onSelect'");
    builder::EmitFunction(a, {"owner", "m"}, "'calls' $calls 1 + setvar 'sawMenu' $m $menu == setvar");
    a.Op("setMember");
    Run(a);
    ContextMenuModel* m = Build(nullptr);
    EXPECT_EQ(Var("calls"), "number:1");
    EXPECT_EQ(Var("sawMenu"), "bool:true");
    // A property that is not a boolean (loop) keeps its entries and counts as false for separators.
    EXPECT_EQ(Visible(m), "Play,Loop,--sep2--,Rewind,Forward,Back,--sep3--,Settings...,--sep5--,"
                          "About Brambletun Tavro Player 8...");
}

// A version-7 movie with no menu anywhere gets no onSelect; one on _level0 is found.
TEST_F(ContextMenuModelTest, AVersion7MovieWithoutAMenuGetsNoOnSelect) {
    BootMovie(7, 3);
    Words("'hits' '' setvar 'f' 0 'ContextMenu' newf setvar");
    builder::ActionAssembler a;
    builder::EmitWords(a, "$f 'onSelect'");
    builder::EmitFunction(a, {"owner", "m"}, "'hits' $hits 'x' + setvar");
    a.Op("setMember");
    Run(a);
    CustomMenuItem* items = nullptr;
    player.BuildContextMenu(false, 0, 0, &items, 0);
    EXPECT_EQ(Var("hits"), "string:") << "no menu anywhere";
    Words("$_root 'menu' $f set");
    player.BuildContextMenu(false, 0, 0, &items, 0);
    EXPECT_EQ(Var("hits"), "string:x") << "level 0's menu";
}

// The mouse's clip, then its parents: a menu on clip a serves a point over its child b, and a version-6
// movie runs no onSelect at all.
TEST_F(ContextMenuModelTest, TheMenuOfTheClipUnderThePointOrItsParent) {
    BootMovie(8, 3);
    Words("'hits' '' setvar 'f' 0 'ContextMenu' newf setvar $a 'menu' $f set");
    builder::ActionAssembler a;
    builder::EmitWords(a, "$f 'onSelect'");
    builder::EmitFunction(a, {"owner", "m"}, "'hits' $hits $owner ._name + setvar");
    a.Op("setMember");
    Run(a);
    // Drawn once, so that points map onto the stage.
    OffscreenBuffer target(nullptr, 300, 200, SurfaceFormat::Argb32, nullptr, 0);
    ASSERT_TRUE(RenderMovieFrame(&player, -1, &target, 1));
    player.BuildContextMenu(false, 20, 20, nullptr, 0);
    EXPECT_EQ(Var("hits"), "string:b") << "found on the parent, called with the clip under the point";
}

TEST_F(ContextMenuModelTest, CaptionRules) {
    BootMovie(8, 2);
    struct Case {
        const char* caption;
        const char* expected;  // null: refused
    };
    const Case cases[] = {
        {"  Next\t", "Next"},
        {"Zo", nullptr},
        {"Zoom", nullptr},
        {"Zoom Inward", "Zoom Inward"},
        {"qual", nullptr},
        {"Print.", nullptr},
        {"Print...", nullptr},
        {"Printer", "Printer"},
        {"My Settings page", nullptr},
        {"about tavro player", nullptr},
        {"brambletun rocks", nullptr},
        {"", nullptr},
        {" \x7f ", nullptr},
        {"&&", nullptr},
        {"Sa&ve", nullptr},
        {"S&tart", "S&tart"},
        {"Loop de loop", "Loop de loop"},
    };
    for (const Case& c : cases) {
        char* got = player.CheckCustomMenuCaption(Str(c.caption), nullptr, false);
        if (c.expected == nullptr) {
            EXPECT_EQ(got, nullptr) << c.caption;
        } else {
            ASSERT_NE(got, nullptr) << c.caption;
            EXPECT_STREQ(got, c.expected) << c.caption;
        }
        FreeMemory(got);
    }
    // A caption of 150 two-byte characters keeps 100 of them, whole.
    std::string longText;
    for (int i = 0; i < 150; ++i) longText += "\xc3\xa9";
    char* cut = player.CheckCustomMenuCaption(Str(longText.c_str()), nullptr, false);
    ASSERT_NE(cut, nullptr);
    EXPECT_EQ(std::string(cut), longText.substr(0, 200));
    FreeMemory(cut);
    // Three-byte characters after one ASCII letter: the cut falls between characters too.
    std::string mixed = "a";
    for (int i = 0; i < 120; ++i) mixed += "\xe2\x82\xac";
    cut = player.CheckCustomMenuCaption(Str(mixed.c_str()), nullptr, false);
    ASSERT_NE(cut, nullptr);
    EXPECT_EQ(std::string(cut), mixed.substr(0, 1 + 99 * 3));
    FreeMemory(cut);
    EXPECT_EQ(Utf8PrefixBytes("\xf0\x9f\x98\x80x", 1), 4);
}

TEST_F(ContextMenuModelTest, CustomItems) {
    BootMovie(8, 2);
    builder::ActionAssembler a;
    builder::EmitWords(a, "'menu' 0 'ContextMenu' newf setvar 'picked' '' setvar 'f'");
    builder::EmitFunction(a, {"clip", "item"}, "'picked' $item .caption setvar 'pickedClip' $clip setvar");
    a.Op("setVariable");
    // Next and NEXT (only the first survives), a refused caption, one without onSelect, a hidden one,
    // a separated grayed one, then 16 more: the sixteenth acceptable item is dropped.
    builder::EmitWords(a,
                       "$f 'Next' 2 'ContextMenuItem' newf 1 $menu .customItems 'push' call pop "
                       "$f 'NEXT' 2 'ContextMenuItem' newf 1 $menu .customItems 'push' call pop "
                       "$f 'Zo' 2 'ContextMenuItem' newf 1 $menu .customItems 'push' call pop "
                       "'Lonely' 1 'ContextMenuItem' newf 1 $menu .customItems 'push' call pop "
                       "false true true $f 'Hidden' 5 'ContextMenuItem' newf 1 $menu .customItems 'push' call pop "
                       "true false true $f 'Grey' 5 'ContextMenuItem' newf 1 $menu .customItems 'push' call pop "
                       "0 >r1 L:more r1 16 < ! if:done 'Item' r1 + >r2 $f r2 2 'ContextMenuItem' newf "
                       "1 $menu .customItems 'push' call pop r1 increment >r1 jmp:more L:done $_root 'menu' $menu set");
    Run(a);
    CustomMenuItem* items = nullptr;
    Build(&items);
    EXPECT_EQ(Captions(items), "Next|Hidden^(hidden)|Grey^(off)|Item0|Item1|Item2|Item3|Item4|Item5|Item6|Item7|"
                               "Item8|Item9|Item10|Item11");
    player.SetCustomMenuItems(items);
    // Collections while the menu is open keep what the items need, though the movie dropped it all.
    Words("$_root 'menu' undefined set 'menu' undefined setvar 'f' undefined setvar");
    player.GetCollector()->Collect();
    player.GetCollector()->Collect();
    ASSERT_TRUE(player.SelectCustomMenuItem(player.customMenuItems->next->next->next));
    EXPECT_EQ(Var("picked"), "string:Item0");
    EXPECT_EQ(Var("pickedClip"), "clip") << "the clip the menu belongs to";
    EXPECT_EQ(player.customMenuItems, nullptr) << "the list goes once an item is chosen";
}

// Random ContextMenu objects: hostile captions, huge lists, getters that throw. Nothing may crash, and
// what comes back obeys the caption rules.
TEST_F(ContextMenuModelTest, HostileMenusNeverCrash) {
    BootMovie(8, 2);
    std::mt19937 rng(48);
    const char* const pieces[] = {"&", " ", "\x01", "\xc3", "\xa9", "Settings", "Zoom", "x", "\xe2\x82\xac", "..",
                                  "\x7f", "Print", "0"};
    for (int round = 0; round < 40; ++round) {
        std::string words = "'menu' 0 'ContextMenu' newf setvar ";
        const int count = round == 0 ? 10000 : static_cast<int>(rng() % 40);
        if (round == 0) {
            words += "0 >r1 L:more r1 10000 < ! if:done 0 0 'Object' newf 'c' r1 + 2 'ContextMenuItem' newf "
                     "1 $menu .customItems 'push' call pop r1 increment >r1 jmp:more L:done ";
        }
        for (int i = 0; round > 0 && i < count; ++i) {
            std::string caption;
            const int n = static_cast<int>(rng() % 8);
            for (int k = 0; k < n; ++k) caption += pieces[rng() % (sizeof pieces / sizeof pieces[0])];
            for (char& ch : caption)
                if (ch == ' ') ch = '~';
            if (caption.find('\'') != std::string::npos || caption.empty()) caption = "e";
            switch (rng() % 4) {
                case 0:  // an item whose caption is a number
                    words += "0 0 'Object' newf " + std::to_string(rng() % 100) + " 2 'ContextMenuItem' newf ";
                    break;
                case 1:  // not an object
                    words += "'" + caption + "' ";
                    break;
                default:
                    words += "0 0 'Object' newf '" + caption + "' 2 'ContextMenuItem' newf ";
                    break;
            }
            words += "1 $menu .customItems 'push' call pop ";
        }
        // builtInItems that is not an object, or whose members throw.
        if (round % 3 == 1) words += "$menu 'builtInItems' 7 set ";
        words += "$_root 'menu' $menu set";
        Words(words);
        if (round % 3 == 2) {
            builder::ActionAssembler a;
            builder::EmitWords(a, "'zoom' ");
            builder::EmitFunction(a, {}, "'boom' throw");
            builder::EmitWords(a, "null $menu .builtInItems 'addProperty' call pop");
            builder::EmitWords(a, "'customItems' ");
            builder::EmitFunction(a, {}, "'boom' throw");
            builder::EmitWords(a, "null $menu 'addProperty' call pop");
            Run(a);
        }
        CustomMenuItem* items = nullptr;
        Build(&items);
        int n = 0;
        for (CustomMenuItem* i = items; i != nullptr; i = i->next, ++n) {
            ASSERT_NE(i->caption, nullptr);
            EXPECT_FALSE(IsReservedMenuCaption(i->caption)) << i->caption;
        }
        EXPECT_LE(n, kMaxCustomMenuItems);
        player.SetCustomMenuItems(items);
        player.FreeCustomMenuItems();
        player.scriptAbort = false;
        player.pendingCompletion = 0;
    }
}

TEST_F(ContextMenuModelTest, MenuStateWords) {
    BootMovie(8, 3);
    const int32_t* w = player.ComputeMenuState();
    EXPECT_EQ(w[0], 1);
    EXPECT_EQ(w[14], 1) << "more than one frame";
    EXPECT_EQ(w[9], 1) << "quality HIGH";
    EXPECT_EQ(w[11], 0);
    EXPECT_EQ(w[36], 1) << "print allowed";
    player.SetQuality(CorePlayer::kQualityLow);
    EXPECT_EQ(player.ComputeMenuState()[11], 1);
    EXPECT_EQ(player.ComputeMenuState()[9], 0);
    stage.level.flags |= Timeline::kLoop;
    EXPECT_EQ(player.ComputeMenuState()[23], 1);
}

}  // namespace
}  // namespace tvx
