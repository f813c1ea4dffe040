// Tags cut short: every field a tag lacks reads as absent, never from the next tag's header. Each short tag
// below is followed by a show frame, whose header (0x40 0x00) is what a reader running past the tag would
// take: depth 64, an '@' after a name, a zero time-out.
#include <gtest/gtest.h>

#include <cstring>

#include "TimelineFixture.h"
#include "player/CharacterDictionary.h"
#include "player/TagTable.h"

namespace tvx {
namespace {

using builder::AddPlace;
using builder::AddShape;
using builder::ColorTransformDesc;
using builder::MatrixDesc;
using builder::MovieBuilder;
using builder::TagWriter;
using testing::DisplayList;
using testing::Stage;

// Works on a copy, so the body stays whole. dropped must not exceed the body's length: the
// subtraction is unsigned and would wrap to a huge size.
std::vector<uint8_t> Cut(const TagWriter& body, int dropped) {
    std::vector<uint8_t> bytes = body.Data();
    bytes.resize(bytes.size() - static_cast<size_t>(dropped));
    return bytes;
}

// An entry of expected reads depth:character@x,y, in rising depth: "3:2@20,40 10:1@0,0" is
// character 2 at depth 3, moved by 20,40, then character 1 at depth 10.
struct PlaceCase {
    const char* what;
    int code;
    std::vector<uint8_t> body;
    const char* expected;  // display list after the first frame
};

// Without a depth or a character nothing is placed and the list keeps its one instance. Once both
// are there the object is placed and the incomplete field falls back to its default, so a cut
// matrix leaves it at 0,0.
TEST(ShortTags, PlaceAndRemoveTakeNothingFromTheNextTag) {
    ColorTransformDesc tint;
    tint.hasMultiply = true;
    tint.redMul = 128;
    const MatrixDesc moved = MatrixDesc::Translate(20, 40);
    // An instance stands at depth 10 (at 64 for the removals, where a reader running on would remove it).
    const PlaceCase cases[] = {
        {"place holding only an id", kTagPlace, TagWriter().U16(2).Data(), "10:1@0,0"},
        {"place without its matrix", kTagPlace, Cut(builder::PlaceBody(2, 3, moved), 2), "3:2@0,0 10:1@0,0"},
        {"place with its colour transform cut", kTagPlace, Cut(builder::PlaceBody(2, 3, moved, tint), 1),
         "3:2@20,40 10:1@0,0"},
        {"place 2 holding only its flags", kTagPlace2, TagWriter().U8(0x06).Data(), "10:1@0,0"},
        {"place 2 without its character", kTagPlace2, TagWriter().U8(0x06).U16(3).Data(), "10:1@0,0"},
        {"place 2 with its name unterminated", kTagPlace2,
         Cut(builder::Place2Body({.depth = 3, .character = 2, .matrix = moved, .name = "abc"}, false), 1),
         "3:2@20,40 10:1@0,0"},
        {"place 3 without its blend mode", kTagPlace3,
         Cut(builder::Place2Body({.depth = 3, .character = 2, .blendMode = 3}, true), 1), "3:2@0,0 10:1@0,0"},
        {"remove holding only an id", kTagRemove, TagWriter().U16(1).Data(), "64:1@0,0"},
        {"remove 2 holding nothing", kTagRemove2, {}, "64:1@0,0"},
    };
    for (const PlaceCase& c : cases) {
        SCOPED_TRACE(c.what);
        MovieBuilder movie;
        AddShape(movie, kTagShape, 1, {0, 20, 0, 20});
        AddShape(movie, kTagShape, 2, {0, 20, 0, 20});
        bool removal = c.code == kTagRemove || c.code == kTagRemove2;
        AddPlace(movie, {.depth = static_cast<uint16_t>(removal ? 64 : 10), .character = 1});
        // The cut tag must stay directly before the show frame, whose header supplies the bytes a
        // run-on read would pick up.
        movie.AddTag(c.code, c.body);
        movie.ShowFrame();
        Stage stage;
        stage.Load(movie.Build());
        EXPECT_EQ(DisplayList(stage), c.expected);
        // Depth 3 is empty when nothing was placed and in the removals, so these checks run for
        // the other four cases. They hold for a field the case never wrote as well as for the one
        // it cut.
        if (DisplayObject* placed = stage.ChildAt(3)) {
            EXPECT_EQ(placed->props->colorTransform.flags, 0u) << "a cut colour transform is none";
            EXPECT_EQ(stage.Name(placed), "") << "a cut name is none";
            EXPECT_EQ(placed->props->blendMode, 1) << "a cut blend mode is normal";
        }
    }
}

// 256 and 15000 are the limits a stage holds when no tag sets them. Running the same checks on
// each case also shows that a tag disturbs no other setting here.
TEST(ShortTags, ControlTagsKeepTheirSettings) {
    struct Case {
        const char* what;
        int code;
        std::vector<uint8_t> body;
        int32_t recursion, timeoutMs;
    };
    // Values are little-endian: 0x10 0x00 is 16, and a time-out of 0x02 0x00 is 2 seconds, kept as
    // 2000 ms. The limits are taken independently, so a missing time-out does not undo the
    // recursion limit.
    const Case cases[] = {
        {"script limits of one byte", kTagScriptLimits, {0x10}, 256, 15000},
        {"script limits without a time-out", kTagScriptLimits, {0x10, 0x00}, 16, 15000},
        {"whole script limits", kTagScriptLimits, {0x10, 0x00, 0x02, 0x00}, 16, 2000},
        {"background colour of two bytes", kTagBackgroundColor, {0x10, 0x20}, 256, 15000},
        {"unterminated label", kTagFrameLabel, {'a', 'b', 'c'}, 256, 15000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MovieBuilder movie;
        movie.AddTag(c.code, c.body);
        movie.ShowFrame();
        Stage stage;
        stage.Load(movie.Build());
        // Running on from the single byte 0x10 would join it to 0x40 and give 0x4010, or 16400,
        // instead of 256.
        EXPECT_EQ(stage.player.scriptRecursionLimit, c.recursion);
        EXPECT_EQ(stage.player.scriptTimeoutMs, c.timeoutMs);
        EXPECT_EQ(stage.display.backgroundColor, 0xFFFFFFFFu);
        EXPECT_EQ(stage.level.lastLabel, nullptr);
        // The label's bytes followed by 0x40 0x00 would read as the terminated string "abc@", so
        // that is the name looked up.
        EXPECT_EQ(stage.level.FindFrameLabel("abc@", 0), -1);
    }
}

// The definitions share one movie, so losing the tag boundary after one of them would also spoil
// those behind it.
TEST(ShortTags, DefinitionsWithoutTheirHeadAreIgnored) {
    MovieBuilder movie;
    movie.AddTag(kTagShape, TagWriter().U16(1));                                    // bounds missing
    movie.AddTag(kTagStaticText, TagWriter().U16(2));                               // bounds missing
    // Id and bounds are enough to define the text, so 3 is expected in the dictionary, unlike 1
    // and 2, which stop after the id.
    movie.AddTag(kTagEditText, TagWriter().U16(3).Rect({0, 20, 0, 20}));           // flags missing
    movie.AddTag(kTagSoundDefinition, TagWriter().U16(4));                          // format missing
    movie.AddTag(kTagVideoStreamDefinition, TagWriter().U16(5).U16(2).U16(8).U16(8).U8(0));  // codec missing
    movie.AddTag(kTagFont2, TagWriter().U16(6).U8(0));                              // language and name missing
    movie.AddTag(kTagSpriteDefinition, TagWriter().U16(7).U8(2));                   // frame count cut: none
    AddShape(movie, kTagShape, 8, {0, 20, 0, 20});
    movie.AddTag(kTagScalingGrid, TagWriter().U16(8));                              // rectangle missing
    movie.ShowFrame();
    Stage stage;
    stage.Load(movie.Build());
    CharacterDictionary& d = stage.level.dictionary;
    for (uint16_t id : {1, 2, 4, 5, 6}) EXPECT_EQ(d.Find(id), nullptr) << id;
    ASSERT_NE(d.Find(3), nullptr);
    EXPECT_FALSE(stage.display.usesDeviceEditText) << "missing text flags are not 'no glyph outlines'";
    ASSERT_NE(d.Find(7), nullptr);
    // Half of a two-byte count is no count: the lone byte 2 must not be taken as two frames.
    EXPECT_EQ(d.Find(7)->type.sprite.frameCount, 0u);
    EXPECT_EQ(d.Find(7)->type.sprite.length, 0u);
    ASSERT_NE(d.Find(8), nullptr);
    EXPECT_EQ(d.Find(8)->scalingGrid, nullptr);
}

}  // namespace
}  // namespace tvx
