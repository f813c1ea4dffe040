// Every tag code reaches the switch the tag table names, and every tag, known or not, is read past exactly.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "MovieBuilder.h"
#include "player/CorePlayer.h"
#include "player/MovieStream.h"
#include "player/TagTable.h"

using tvx::MovieStream;
using tvx::builder::MovieBuilder;

namespace {

// The format's table, written out here independently of the player's own.
const std::set<int> kDefinitionCodes = {0,  2,  3,  6,  7,  8,  10, 11, 13, 14, 17, 20, 21, 22,
                                        23, 32, 33, 34, 35, 36, 37, 39, 46, 48, 56, 57, 60, 62,
                                        65, 67, 68, 69, 71, 73, 74, 75, 78, 80, 81, 83, 84};
// The two sets share no code, so the order in which the test asks them does not matter; a code in
// neither is expected to be kNone.
const std::set<int> kFrameCodes = {1, 4, 5, 9, 12, 15, 18, 19, 26, 28, 43, 45, 59, 61, 66, 70};

// The stream takes the player's address, so the player must be declared first: it is then
// constructed before the stream and destroyed after it.
struct Level {
    tvx::CorePlayer player;
    MovieStream stream{&player};
    Level() { player.rootLevel = &stream; }
    void Load(const std::vector<uint8_t>& bytes) {
        stream.PushData(bytes.data(), static_cast<int32_t>(bytes.size()));
    }
};

}  // namespace

TEST(TagDispatch, EveryCodeGoesToItsSwitch) {
    Level level;
    // A tag header holds the code in 10 bits, so 0 to 1023 is every code a movie can carry.
    for (int code = 0; code < 1024; ++code) {
        tvx::TagSwitch expected = kDefinitionCodes.count(code) ? tvx::TagSwitch::kDefinition
                                  : kFrameCodes.count(code)    ? tvx::TagSwitch::kFrame
                                                               : tvx::TagSwitch::kNone;
        EXPECT_EQ(tvx::TagSwitchOf(code), expected) << code;
        EXPECT_EQ(tvx::TagLabel(code) != nullptr, expected != tvx::TagSwitch::kNone) << code;
        if (code == 0 || code == 1 || code == 43) continue;  // they change the timeline; run below
        bool definition = level.stream.RunDefinitionTag(code);
        // The frame switch is tried only when the definition switch has refused the code, so each
        // code runs at most once.
        bool frame = !definition && level.stream.RunFrameTag(code);
        EXPECT_EQ(definition, expected == tvx::TagSwitch::kDefinition) << code;
        EXPECT_EQ(frame, expected == tvx::TagSwitch::kFrame) << code;
    }
    EXPECT_TRUE(tvx::IsShapeTag(67) && tvx::IsShapeTag(80) && tvx::IsShapeTag(83));
    EXPECT_TRUE(tvx::IsMorphShapeTag(68) && tvx::IsMorphShapeTag(81) && tvx::IsMorphShapeTag(46));
    EXPECT_TRUE(tvx::IsBitmapTag(36) && !tvx::IsBitmapTag(8));
}

TEST(TagDispatch, EveryTagIsReadPastExactly) {
    // Every code from 2 to 1023 with a body of its own length (some long, some forced long), a frame
    // label, a show frame and the end tag.
    MovieBuilder movie;
    std::vector<int32_t> ends;
    // End of the movie header: 8 bytes of signature, version and length, 9 of frame rectangle, 4
    // of frame rate and count.
    int32_t position = 8 + 9 + 4;
    for (int code = 2; code < 1024; ++code) {
        // Lengths run from 0 to 89, on both sides of the 63 at which the long header becomes
        // necessary. Code 5 gets 35 bytes but a forced long header, so it takes 6 + 35 = 41 bytes.
        size_t length = static_cast<size_t>((code * 7) % 90);
        bool forceLong = code % 5 == 0;
        std::vector<uint8_t> body(length, static_cast<uint8_t>(code));
        // The label needs a terminated string, since its text is checked at the end.
        if (code == tvx::kTagFrameLabel) body = {'f', 'r', 'a', 'm', 'e', 0};
        movie.AddTag(code, body, forceLong);
        position += static_cast<int32_t>((forceLong || body.size() >= 63 ? 6 : 2) + body.size());
        ends.push_back(position);
    }
    movie.ShowFrame();
    ends.push_back(position += 2);
    ends.push_back(position += 2);  // end
    Level level;
    level.Load(movie.Build());
    ASSERT_TRUE(level.stream.HeaderParsed());
    ASSERT_TRUE(level.stream.IsFullyLoaded());

    size_t i = 0;
    int result = 0;
    // A result of 0 means one more tag was read. The end tag itself also gives 0, which is why it
    // has an entry in ends; the call after it gives 2.
    while ((result = level.stream.ExecuteTag()) == 0) {
        // Stops the test before ends[i] would be read out of range.
        ASSERT_LT(i, ends.size());
        EXPECT_EQ(level.stream.reader.position, ends[i]) << "tag " << i;
        ++i;
    }
    EXPECT_EQ(result, 2);  // the end tag was reached
    EXPECT_EQ(i, ends.size());
    EXPECT_EQ(level.stream.currentFrame, 0);
    EXPECT_STREQ(level.stream.lastLabel, "frame");
    EXPECT_FALSE(level.player.quitRequested);
}

TEST(TagDispatch, FramesAndSeeking) {
    MovieBuilder movie;
    movie.AddTag(tvx::kTagFrameLabel, tvx::builder::TagWriter().String("one")).ShowFrame();
    movie.ShowFrame();
    movie.AddTag(tvx::kTagFrameLabel, tvx::builder::TagWriter().String("three")).ShowFrame();
    Level level;
    level.Load(movie.Build());
    EXPECT_EQ(level.stream.GotoFrame(2, false), 0);
    EXPECT_EQ(level.stream.currentFrame, 2);
    EXPECT_STREQ(level.stream.lastLabel, "three");
    // Backwards with seeking replays from the first tag.
    EXPECT_EQ(level.stream.GotoFrame(0, true), 0);
    EXPECT_EQ(level.stream.currentFrame, 0);
    // The label shows that the tags ran again: a mere change of frame number would have left
    // "three".
    EXPECT_STREQ(level.stream.lastLabel, "one");
    // The movie has only frames 0 to 2, so the seek runs out of tags.
    EXPECT_EQ(level.stream.GotoFrame(5, false), 2);  // the end tag

    // A hidden import level runs no frame tags.
    Level hidden;
    hidden.stream.hiddenImportLevel = true;
    hidden.Load(movie.Build());
    // Five calls cover the two labels and three show frames, stopping short of the end tag.
    for (int k = 0; k < 5; ++k) hidden.stream.ExecuteTag();
    EXPECT_EQ(hidden.stream.currentFrame, -1);
    EXPECT_EQ(hidden.stream.lastLabel, nullptr);
}

TEST(TagDispatch, CorruptTagRequestsQuitAndWaitingIsNotAnError) {
    MovieBuilder movie;
    movie.ShowFrame();
    // The first two bytes are 0x003F little-endian: code 0 with length field 63, which announces a
    // 32-bit length. That length is 0x90000000, negative as a signed number.
    movie.AddRaw({0x3F, 0x00, 0x00, 0x00, 0x00, 0x90});  // negative long length
    movie.ShowFrame();
    Level level;
    std::vector<uint8_t> bytes = movie.Build();
    level.Load(bytes);
    EXPECT_EQ(level.stream.ExecuteTag(), 0);
    EXPECT_EQ(level.stream.ExecuteTag(), -1);
    EXPECT_TRUE(level.player.quitRequested);

    Level waiting;
    MovieBuilder longer;
    longer.ShowFrame().AddTag(200, std::vector<uint8_t>(100, 1)).ShowFrame();
    std::vector<uint8_t> more = longer.Build();
    // The cut falls inside tag 200: 21 header bytes and a 2-byte show frame leave 37 of its 106
    // bytes.
    waiting.stream.PushData(more.data(), 60);
    EXPECT_EQ(waiting.stream.ExecuteTag(), 0);
    int32_t before = waiting.stream.reader.position;
    EXPECT_EQ(waiting.stream.ExecuteTag(), 1);
    // The position must stay at the tag's header, because the next call reads that header again
    // once the other bytes are there.
    EXPECT_EQ(waiting.stream.reader.position, before);
    waiting.stream.PushData(more.data() + 60, static_cast<int32_t>(more.size()) - 60);
    EXPECT_EQ(waiting.stream.ExecuteTag(), 0);
    EXPECT_FALSE(waiting.player.quitRequested);
}
