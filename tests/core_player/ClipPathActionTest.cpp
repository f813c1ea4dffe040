// Clips a script duplicates, addressed by every form of target path a movie uses (relative, level,
// slash, a clip value, set target, the clip's method), in a movie the player loads as level 0.
#include <string>
#include <vector>

#include "ActionAssembler.h"
#include "PlayerRig.h"
#include "TimelineTags.h"
#include "player/DisplayObject.h"
#include "script/ClipObject.h"

// Tag descriptions name only the fields a tag has.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace tvx::testing {
namespace {

using builder::ActionAssembler;
using builder::AddPlace;
using builder::AddSprite;
using builder::MovieBuilder;
using builder::PushItem;

PushItem S(const char* s) { return PushItem::String(s); }
PushItem I(int32_t n) { return PushItem::Int(n); }

// The depth 0x24 stores as it is: script depth 5.
constexpr int32_t kCopyDepth = 16389;

// Sprite 10 is placed as "w" at depth 1; the first frame's code duplicates it as "copy" at kCopyDepth, then
// runs the case's code.
std::vector<uint8_t> CopyMovie(uint8_t version, const ActionAssembler& code) {
    MovieBuilder movie;
    movie.SetVersion(version).SetFrameRate(0x0C00);
    movie.AddTag(200, std::vector<uint8_t>(40, 0));
    MovieBuilder sprite;
    sprite.ShowFrame();
    AddSprite(movie, 10, sprite);
    AddPlace(movie, {.depth = 1, .character = 10, .name = "w"});
    ActionAssembler a;
    a.Push({S("w"), S("copy"), I(kCopyDepth)}).Op("duplicateClip");
    a.Raw(code.Build(false));
    movie.AddTag(kTagActions, a.Build());
    movie.ShowFrame();
    movie.ShowFrame();
    return movie.Build();
}

DisplayObject* ChildAt(DisplayObject* parent, int32_t depth) {
    for (DisplayObject* c = parent ? parent->firstChild : nullptr; c; c = c->nextSibling) {
        if (c->depth == depth) return c;
    }
    return nullptr;
}

ActionAssembler RemoveByText(const char* target) {
    ActionAssembler a;
    a.Push({S(target)}).Op("removeClip");
    return a;
}

TEST(ClipPaths, ADuplicateIsRemovedByEveryFormOfItsPath) {
    ActionAssembler byValue;
    byValue.Push({S("copy")}).Op("getVariable").Op("removeClip");
    ActionAssembler byMethod;
    byMethod.Push({I(0), S("copy")}).Op("getVariable").Push({S("removeMovieClip")}).Op("callMethod").Op("pop");
    ActionAssembler originalByMethod;
    originalByMethod.Push({I(0), S("w")}).Op("getVariable").Push({S("removeMovieClip")}).Op("callMethod").Op("pop");
    ActionAssembler bySetTarget;
    bySetTarget.SetTarget("_level0.copy").Push({S("")}).Op("removeClip").SetTarget("");
    struct Case {
        const char* name;
        ActionAssembler code;
        bool removed;
    } cases[] = {
        {"copy", RemoveByText("copy"), true},
        {"_level0.copy", RemoveByText("_level0.copy"), true},
        {"_level0/copy", RemoveByText("_level0/copy"), true},
        {"/copy", RemoveByText("/copy"), true},
        {"_root.copy", RemoveByText("_root.copy"), true},
        {"the clip value", byValue, true},
        {"the method", byMethod, true},
        {"set target _level0.copy", bySetTarget, true},
        {"another name", RemoveByText("_level0.other"), false},
        // A clip the timeline placed is not the script's to remove, however it is named.
        {"the original", RemoveByText("_level0.w"), false},
        {"the original's method", originalByMethod, false},
    };
    for (uint8_t version : {6, 8}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", version " + std::to_string(version));
            ManualClock clock;
            RecordingPlayer player;
            Load(player, CopyMovie(version, c.code));
            ASSERT_EQ(player.FindDisplayedLevel(0), player.rootLevel);
            DisplayObject* level = player.rootLevel->owner;
            ASSERT_NE(level, nullptr);
            EXPECT_NE(ChildAt(level, 1), nullptr) << "the original stays";
            EXPECT_EQ(ChildAt(level, kCopyDepth) == nullptr, c.removed);
        }
    }
}

TEST(ClipPaths, VariablesOfADuplicateAreReachedThroughTheLevelPath) {
    ActionAssembler a;
    a.Push({S("_level0.copy.x"), I(5)}).Op("setVariable");
    a.Push({S("_level0/copy:y"), I(6)}).Op("setVariable");
    a.Push({S("got"), S("_level0.copy.x")}).Op("getVariable").Push({S("_level0.copy:y")}).Op("getVariable");
    a.Op("add").Op("setVariable");
    // The clip value's text is the level path.
    a.Push({S("path"), S("copy")}).Op("getVariable").Op("targetPath").Op("setVariable");
    ManualClock clock;
    RecordingPlayer player;
    Load(player, CopyMovie(8, a));
    DisplayObject* copy = ChildAt(player.rootLevel->owner, kCopyDepth);
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(copy->timeline, nullptr);
    ClipObject* object = copy->timeline->GetRootObject();
    EXPECT_EQ(Member(player, object, "x"), "5");
    EXPECT_EQ(Member(player, object, "y"), "6");
    ClipObject* root = player.rootLevel->GetRootObject();
    EXPECT_EQ(Member(player, root, "got"), "11");
    EXPECT_EQ(Member(player, root, "path"), "_level0.copy");
    EXPECT_EQ(Member(player, root, "x"), "<missing>") << "nothing was written to the level itself";
}

}  // namespace
}  // namespace tvx::testing
