// The keyboard focus through the player's key entries: Tab and Shift+Tab over the tab order (by rows,
// by tab index, wrapping), tabEnabled and tabChildren, the arrows' choice of the nearest object, focus
// handlers and Selection listeners in their order, Selection.setFocus from a key handler stopping Tab's
// own move, and handlers that remove the objects the focus is about.
#include <string>
#include <utility>
#include <vector>

#include "ActionAssembler.h"
#include "PlayerRig.h"
#include "ScriptWords.h"
#include "TimelineTags.h"
#include "player/DisplayObject.h"
#include "player/DisplayRoot.h"
#include "player/KeyEvent.h"
#include "player/TagTable.h"
#include "script/ClipObject.h"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace tvx::testing {
namespace {

using builder::ActionAssembler;
using builder::AddPlace;
using builder::AddShape;
using builder::AddSprite;
using builder::EmitFunction;
using builder::EmitWords;
using builder::MatrixDesc;
using builder::MovieBuilder;

struct Spot {
    const char* name;
    int32_t x, y;  // pixels
};

// One sprite (a 40 x 40 pixel shape) placed once per spot, at depths 1, 2, ... in spot order, then the
// frame's script. tabIndexes: (depth, index) pairs of the tab-index tag.
std::vector<uint8_t> SpotsMovie(uint8_t version, const std::vector<Spot>& spots, const ActionAssembler& script,
                                const std::vector<std::pair<int, int>>& tabIndexes = {}) {
    MovieBuilder movie;
    movie.SetVersion(version).SetFrameRate(0x0C00);
    AddShape(movie, 2, 1, {0, 800, 0, 800});
    MovieBuilder sprite;
    AddPlace(sprite, {.depth = 1, .character = 1});
    sprite.ShowFrame();
    AddSprite(movie, 2, sprite);
    for (size_t i = 0; i < spots.size(); ++i) {
        AddPlace(movie, {.depth = static_cast<uint16_t>(i + 1), .character = 2,
                         .matrix = MatrixDesc::Translate(spots[i].x * 20, spots[i].y * 20), .name = spots[i].name});
    }
    for (auto [depth, index] : tabIndexes) {
        movie.AddTag(kTagTabIndex, {uint8_t(depth), uint8_t(depth >> 8), uint8_t(index), uint8_t(index >> 8)});
    }
    movie.AddTag(kTagActions, script.Build());
    movie.ShowFrame();
    movie.ShowFrame();
    return movie.Build();
}

// Every named clip takes part in the tab order.
void EnableTabs(ActionAssembler& a, const std::vector<Spot>& spots) {
    for (const Spot& s : spots) EmitWords(a, std::string("$") + s.name + " 'tabEnabled' true set");
}

// name.event = function (arg) { _root.log += tag + "(" + arg + ")," }, the argument as its target path.
void LogHandler(ActionAssembler& a, const std::string& object, const std::string& event, const std::string& tag) {
    EmitWords(a, "$" + object + " '" + event + "'");
    EmitFunction(a, {"arg"}, "$_root 'log' $_root .log '" + tag + "(' + $arg + '),' + set");
    EmitWords(a, "set");
}

// A player whose window has the keyboard, as Selection.setFocus asks.
class FocusedPlayer : public RecordingPlayer {
public:
    bool IsWindowFocused() override { return windowFocused; }
    bool windowFocused = false;
};

class Focus : public ::testing::Test {
protected:
    void Play(const std::vector<uint8_t>& bytes) {
        Load(player, bytes);
        Tick(clock, player, 84);
    }
    std::string Focused() {
        DisplayObject* d = player.focusObject;
        if (!d) return "none";
        const char* name = player.NameText(d->name);
        return name ? name : "?";
    }
    void Press(uint32_t code, bool shift = false) {
        KeyEvent key = KeyEventFromMovieCode(code, true, shift);
        player.OnKeyDown(key);
        player.DispatchKey(key);
        player.OnKeyUp(key);
    }
    // The focus after each Tab (or Shift+Tab).
    std::vector<std::string> Tabs(int n, bool shift = false) {
        std::vector<std::string> seen;
        for (int i = 0; i < n; ++i) {
            Press(kKeyTab, shift);
            seen.push_back(Focused());
        }
        return seen;
    }
    std::string Log() { return Member(player, player.rootLevel->GetRootObject(), "log"); }

    ManualClock clock;
    FocusedPlayer player;
};

TEST_F(Focus, TabWalksRowsThenWrapsAndShiftTabStartsAtTheEnd) {
    // Keys xmin/3 + 2*ymin (any unit): b 3+20, a 33+20, e the same place as a (later in the list), c 3+200,
    // d 133+120.
    const std::vector<Spot> spots = {{"a", 100, 10}, {"b", 10, 10}, {"c", 10, 100}, {"d", 400, 60}, {"e", 100, 10}};
    ActionAssembler a;
    EnableTabs(a, spots);
    Play(SpotsMovie(8, spots, a));
    EXPECT_EQ(Tabs(6), (std::vector<std::string>{"b", "a", "e", "c", "d", "b"}));
    player.SetFocus(nullptr);
    player.tabFocus = CorePlayer::TabFocus();
    player.previousTabFocus = CorePlayer::TabFocus();
    EXPECT_EQ(Tabs(3, true), (std::vector<std::string>{"d", "c", "e"}));
}

TEST_F(Focus, OneTabIndexHidesEveryObjectWithout) {
    const std::vector<Spot> spots = {{"a", 0, 0}, {"b", 100, 0}, {"c", 200, 0}, {"d", 300, 0}};
    ActionAssembler a;
    EnableTabs(a, spots);
    // c gets 5, a gets 9: b and d are out of reach.
    Play(SpotsMovie(8, spots, a, {{3, 5}, {1, 9}}));
    EXPECT_EQ(Tabs(3), (std::vector<std::string>{"c", "a", "c"}));
}

TEST_F(Focus, TabEnabledDecidesCandidates) {
    const std::vector<Spot> spots = {{"a", 0, 0}, {"b", 100, 0}, {"c", 200, 0}};
    ActionAssembler a;
    // a is a clip acting as a button (an onRelease handler) but tabEnabled false; b a plain clip with
    // tabEnabled true; c a plain clip without.
    EmitWords(a, "$a 'onRelease'");
    EmitFunction(a, {}, "");
    EmitWords(a, "set $a 'tabEnabled' false set $b 'tabEnabled' true set");
    Play(SpotsMovie(8, spots, a));
    EXPECT_EQ(Tabs(2), (std::vector<std::string>{"b", "b"}));
    PointerArray candidates;
    player.CollectTabCandidates(&candidates);
    EXPECT_EQ(candidates.Count(), 1);
}

TEST_F(Focus, ArrowsPreferOverlapThenDistanceAndTheBehindRuleGoingDown) {
    // From m (100..140 both ways): on the right r1 and d2 are near but outside m's rows, r2 overlaps them
    // further away; below, d1 shares m's columns; above lies only r1.
    const std::vector<Spot> spots = {{"m", 100, 100}, {"r1", 145, 50}, {"r2", 300, 110},
                                     {"d1", 100, 300}, {"d2", 200, 200}};
    ActionAssembler a;
    EnableTabs(a, spots);
    Play(SpotsMovie(8, spots, a));
    DisplayObject* m = player.rootLevel->owner->firstChild;
    ASSERT_NE(m, nullptr);
    auto from = [&](const char* target, int32_t direction) {
        player.SetFocus(m);
        player.MoveFocus(direction);
        return Focused() == target;
    };
    EXPECT_TRUE(from("r2", CorePlayer::kFocusRight));
    // d1 overlaps m's columns: overlap wins before any rule of distance.
    EXPECT_TRUE(from("d1", CorePlayer::kFocusDown));
    EXPECT_TRUE(from("r1", CorePlayer::kFocusUp));
    // Nothing lies left of m: the focus stays.
    EXPECT_TRUE(from("m", CorePlayer::kFocusLeft));

    // The rules on their own, in stage units: neither overlaps, so the one not behind wins going down even
    // when it is further.
    const Rect current{0, 100, 0, 100};
    const Rect behindNear{300, 400, 120, 200}, notBehindFar{600, 700, 90, 150};
    EXPECT_TRUE(player.ChooseNearer(current, CorePlayer::kFocusDown, notBehindFar, behindNear));
    EXPECT_FALSE(player.ChooseNearer(current, CorePlayer::kFocusDown, behindNear, notBehindFar));
    // Going right the far one shares the current rows, which wins before distance.
    EXPECT_TRUE(player.ChooseNearer(current, CorePlayer::kFocusRight, notBehindFar, behindNear));
    EXPECT_FALSE(player.ChooseNearer(current, CorePlayer::kFocusRight, behindNear, notBehindFar));
    // Among two that overlap, strictly nearer wins; a tie keeps the one found first.
    const Rect nearRow{150, 200, 10, 50}, farRow{300, 350, 10, 50};
    EXPECT_TRUE(player.ChooseNearer(current, CorePlayer::kFocusRight, nearRow, farRow));
    EXPECT_FALSE(player.ChooseNearer(current, CorePlayer::kFocusRight, nearRow, nearRow));
}

TEST_F(Focus, HandlersAndSelectionListenersRunInOrder) {
    const std::vector<Spot> spots = {{"a", 0, 0}, {"b", 100, 0}};
    ActionAssembler a;
    EnableTabs(a, spots);
    EmitWords(a, "$_root 'log' '' set");
    for (const char* n : {"a", "b"}) {
        LogHandler(a, n, "onSetFocus", std::string("set:") + n);
        LogHandler(a, n, "onKillFocus", std::string("kill:") + n);
    }
    // A Selection listener logs old and new.
    EmitWords(a, "'listener' 0 makeObject setvar $listener 'onSetFocus'");
    EmitFunction(a, {"o", "n"}, "$_root 'log' $_root .log 'sel(' + $o + '>' + $n + '),' + set");
    EmitWords(a, "set $listener 1 $Selection 'addListener' call pop");
    Play(SpotsMovie(8, spots, a));
    Press(kKeyTab);
    Press(kKeyTab);
    EXPECT_EQ(Log(), "set:a(null),sel(null>_level0.a),kill:a(_level0.b),set:b(_level0.a),sel(_level0.a>_level0.b),");
}

TEST_F(Focus, SetFocusFromAKeyDownHandlerStopsTabsOwnMove) {
    const std::vector<Spot> spots = {{"a", 0, 0}, {"b", 100, 0}, {"c", 200, 0}};
    ActionAssembler a;
    EnableTabs(a, spots);
    // a's onKeyDown method (it runs while a has the focus) sends the focus to c (a clip of a version-8
    // movie takes the focus from setFocus when it is focusEnabled).
    EmitWords(a, "$c 'focusEnabled' true set $a 'onKeyDown'");
    EmitFunction(a, {}, "'_level0.c' 1 $Selection 'setFocus' call pop");
    EmitWords(a, "set");
    Play(SpotsMovie(8, spots, a));
    Press(kKeyTab);
    EXPECT_EQ(Focused(), "a");
    // Without the window's keyboard setFocus answers false: c gets the focus, and Tab moves on from it
    // (round to a).
    Press(kKeyTab);
    EXPECT_EQ(Focused(), "a");
    // With it, setFocus succeeds while the key-down handlers run: the Tab does nothing more.
    player.windowFocused = true;
    Press(kKeyTab);
    EXPECT_EQ(Focused(), "c");
    EXPECT_EQ(player.keyFlags, 0);
}

// A field reached by Tab takes the typed characters, space included (only a shown focus rectangle makes
// space a press); Tab still moves on from it.
TEST_F(Focus, AFieldFocusedByTabTakesTypedCharacters) {
    MovieBuilder movie;
    movie.SetVersion(8).SetFrameRate(0x0C00);
    AddShape(movie, 1, 1, {0, 800, 0, 800});
    MovieBuilder sprite;
    AddPlace(sprite, {.depth = 1, .character = 1});
    sprite.ShowFrame();
    AddSprite(movie, 2, sprite);
    builder::EditTextFields field;
    field.id = 3;
    field.bounds = {0, 2000, 0, 400};
    field.variable = "v";
    movie.AddTag(kTagEditText, builder::EditTextBody(field));
    AddPlace(movie, {.depth = 1, .character = 3, .name = "field"});
    AddPlace(movie, {.depth = 2, .character = 2, .matrix = MatrixDesc::Translate(4000, 0), .name = "a"});
    ActionAssembler a;
    EnableTabs(a, {{"a", 0, 0}});
    movie.AddTag(kTagActions, a.Build());
    movie.ShowFrame();
    movie.ShowFrame();
    Play(movie.Build());
    Press(kKeyTab);
    ASSERT_EQ(Focused(), "field");
    for (char c : std::string("h i")) {
        const KeyEvent key = KeyEventFromMovieCode(uint8_t(c), false, false);
        EXPECT_TRUE(player.DispatchKey(key)) << c;
    }
    EXPECT_EQ(Member(player, player.rootLevel->GetRootObject(), "v"), "h i");
    Press(kKeyTab);
    EXPECT_EQ(Focused(), "a");
}

TEST_F(Focus, HandlersRemovingTheFocusedObjectsLeaveNoDanglingFocus) {
    // Only clips at script depths can be removed: a, b and c are duplicates of the placed ones.
    const std::vector<Spot> placed = {{"a0", 0, 0}, {"b0", 100, 0}, {"c0", 200, 0}};
    const std::vector<Spot> spots = {{"a", 0, 0}, {"b", 100, 0}, {"c", 200, 0}};
    ActionAssembler a;
    for (int i = 0; i < 3; ++i)
        EmitWords(a, std::string("'") + placed[i].name + "' '" + spots[i].name + "' " + std::to_string(i + 1) + " duplicateClip");
    EnableTabs(a, spots);
    // b's onSetFocus removes b itself; c's onKillFocus removes c.
    EmitWords(a, "$c 'onKillFocus'");
    EmitFunction(a, {}, "0 $this 'removeMovieClip' call pop");
    EmitWords(a, "set $b 'onSetFocus'");
    EmitFunction(a, {}, "0 $this 'removeMovieClip' call pop");
    EmitWords(a, "set");
    // A Key listener removes a, the tab focus by then, on key up.
    EmitWords(a, "'k' 0 makeObject setvar $k 'onKeyUp'");
    EmitFunction(a, {}, "0 $_root .a 'removeMovieClip' call pop");
    EmitWords(a, "set $k 1 $Key 'addListener' call pop");
    Play(SpotsMovie(8, placed, a));
    Press(kKeyTab);
    // The removed clip waits for the frame's end; once it is destroyed nothing refers to it.
    Tick(clock, player, 84);
    EXPECT_EQ(Focused(), "none") << "a, the tab focus, went with the key's release";
    EXPECT_EQ(player.tabFocus.object, nullptr);
    Press(kKeyTab);
    // Whatever the handlers managed to remove, every pointer the player keeps names a live instance.
    for (DisplayObject* d : {player.focusObject, player.tabFocus.object, player.previousTabFocus.object,
                             player.requestedFocus}) {
        if (d) {
            EXPECT_NE(d->parent, nullptr);
        }
    }
    Tick(clock, player, 84);
    Press(kKeyTab);
    Press(kKeyTab, true);
    for (DisplayObject* d : {player.focusObject, player.tabFocus.object, player.previousTabFocus.object}) {
        if (d) {
            EXPECT_NE(d->parent, nullptr);
        }
    }
}

}  // namespace
}  // namespace tvx::testing
