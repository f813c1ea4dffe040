// Action lists: the queueing rules, cancelling and moving blocks, and the blocks of another frame
// that the call-frame action runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ActionAssembler.h"
#include "MovieBuilder.h"
#include "player/CorePlayer.h"
#include "player/MovieStream.h"
#include "player/TagTable.h"
#include "player/Timeline.h"
#include "script/ActionList.h"

namespace tvx {
namespace {

using builder::ActionAssembler;
using builder::MovieBuilder;

// The integer a block's first action pushes (every block here starts with one push of an integer).
int32_t PushedInt(const ActionBlock& b) {
    if (b.code == nullptr || b.size < 8 || b.code[0] != 0x96 || b.code[3] != 7) return -1;
    return b.code[4] | (b.code[5] << 8) | (b.code[6] << 16) | (b.code[7] << 24);
}

std::vector<int32_t> Pushed(const ActionList& list) {
    std::vector<int32_t> out;
    for (int32_t i = 0; i < list.Count(); ++i) out.push_back(PushedInt(list.At(i)));
    return out;
}

class ActionListTest : public ::testing::Test {
protected:
    CorePlayer player;
    std::vector<std::vector<uint8_t>> code;

    // A loaded movie of the given version whose frames hold DoAction tags pushing the given numbers.
    MovieStream* LoadMovie(uint8_t version, const std::vector<std::vector<int32_t>>& frames) {
        MovieBuilder movie;
        movie.SetVersion(version);
        for (const std::vector<int32_t>& frame : frames) {
            for (int32_t n : frame) movie.AddTag(kTagActions, ActionAssembler().PushInt(n).Build());
            movie.ShowFrame();
        }
        code.push_back(movie.Build());
        auto* stream = new MovieStream(&player);
        streams_.push_back(stream);
        // Each movie comes from a URL of its own: one URL has one context, of one version.
        stream->url.SetText(("http://example.com/movie" + std::to_string(streams_.size()) + ".tvx").c_str());
        stream->PushData(code.back().data(), static_cast<int32_t>(code.back().size()));
        stream->Finish();
        return stream;
    }
    const uint8_t* Code(int32_t n) {
        code.push_back(ActionAssembler().PushInt(n).Build());
        return code.back().data();
    }
    ~ActionListTest() override {
        for (MovieStream* s : streams_) {
            if (player.rootLevel == s) player.rootLevel = nullptr;
            if (player.lookupMovie == s) player.lookupMovie = nullptr;
            delete s;
        }
    }

private:
    std::vector<MovieStream*> streams_;
};

TEST_F(ActionListTest, QueueingRules) {
    MovieStream* v5 = LoadMovie(5, {{}});
    MovieStream* v6 = LoadMovie(6, {{}});
    ASSERT_NE(v5->GetSecurityContext(), nullptr);
    ActionList list;
    // A clip event is refused for a clip of a version-5 movie; the same block without one is queued.
    EXPECT_FALSE(list.QueueActions(&player, Code(1), 9, 0, v5, 3));
    EXPECT_TRUE(list.QueueActions(&player, Code(2), 9, 0, v5, -1));
    EXPECT_TRUE(list.QueueActions(&player, Code(3), 9, 0, v6, 3));
    // Without a clip and without a security context nothing is queued.
    EXPECT_FALSE(list.QueueActions(&player, Code(4), 9, 0, nullptr, -1));
    // A busy list takes nothing.
    list.busy = true;
    EXPECT_FALSE(list.QueueActions(&player, Code(5), 9, 0, v6, -1));
    list.busy = false;
    EXPECT_EQ(Pushed(list), (std::vector<int32_t>{2, 3}));
    EXPECT_EQ(list.At(0).size, 9);
}

TEST_F(ActionListTest, CancelMoveAndPrepend) {
    MovieStream* a = LoadMovie(8, {{}});
    MovieStream* b = LoadMovie(8, {{}});
    ActionList list;
    for (int32_t i = 0; i < 6; ++i) ASSERT_TRUE(list.QueueActions(&player, Code(i), 9, 0, i % 2 ? b : a, -1));

    // Cancelled blocks keep their place but carry nothing.
    list.CancelClip(b, false);
    EXPECT_EQ(Pushed(list), (std::vector<int32_t>{0, -1, 2, -1, 4, -1}));

    // Moving a clip's blocks keeps their order; the first block stays when asked, even when it is the clip's.
    ActionList parked;
    list.RemoveClip(a, &parked, true);
    EXPECT_EQ(Pushed(list), (std::vector<int32_t>{0, -1, -1, -1}));
    EXPECT_EQ(Pushed(parked), (std::vector<int32_t>{2, 4}));

    // Prepending moves every block of the other list in front, in order.
    list.PrependList(&parked);
    EXPECT_TRUE(parked.IsEmpty());
    EXPECT_EQ(Pushed(list), (std::vector<int32_t>{2, 4, 0, -1, -1, -1}));
    list.DropFirst();
    EXPECT_EQ(list.Count(), 5);
    list.Clear();
    EXPECT_TRUE(list.IsEmpty());
}

// The blocks on a timeline's chain, whatever list they wait on.
int32_t ChainLength(const Timeline* t) {
    int32_t n = 0;
    for (const ActionBlock* b = t->queuedBlocks; b != nullptr; b = b->clipNext) ++n;
    return n;
}

TEST_F(ActionListTest, CancelTouchesOnlyTheClipsBlocksOnThatList) {
    MovieStream* a = LoadMovie(8, {{}});
    MovieStream* b = LoadMovie(8, {{}});
    ActionList main, second;
    // Many blocks of b around two of a: a's chain holds a's blocks only, so cancelling a visits two.
    for (int32_t i = 0; i < 200; ++i) ASSERT_TRUE(main.QueueActions(&player, Code(i), 9, 0, i == 7 || i == 150 ? a : b, -1));
    ASSERT_TRUE(second.QueueActions(&player, Code(500), 9, 0, a, -1));
    EXPECT_EQ(ChainLength(a), 3);
    EXPECT_EQ(ChainLength(b), 198);

    // Cancelling on one list leaves the clip's blocks on another alone.
    main.CancelClip(a, false);
    std::vector<int32_t> expected;
    for (int32_t i = 0; i < 200; ++i) expected.push_back(i == 7 || i == 150 ? -1 : i);
    EXPECT_EQ(Pushed(main), expected);
    EXPECT_EQ(Pushed(second), (std::vector<int32_t>{500}));
    EXPECT_EQ(ChainLength(a), 1) << "cancelled blocks leave the chain";
    EXPECT_EQ(second.At(0).timeline, a);

    // Blocks leave the chain as they leave their list: run (dropped), moved away and back, or cleared.
    main.DropFirst();
    EXPECT_EQ(ChainLength(b), 197);
    ActionList parked;
    main.RemoveClip(b, &parked, false);
    EXPECT_EQ(ChainLength(b), 197);
    parked.CancelClip(b, false);
    EXPECT_EQ(ChainLength(b), 0);
    EXPECT_EQ(Pushed(parked), std::vector<int32_t>(197, -1));
    main.Clear();
    parked.Clear();
    EXPECT_EQ(ChainLength(a), 1);
}

TEST_F(ActionListTest, ATimelineThatGoesTakesItsQueuedBlocksWithIt) {
    MovieStream* a = LoadMovie(8, {{}});
    auto* gone = new Timeline(&player);
    ActionList list;
    ASSERT_TRUE(list.QueueActions(&player, Code(1), 9, 0, a, -1));
    list.Append(ActionBlock::Create(Code(2), 9, 0, 0, gone, -1, a->GetSecurityContext()));
    list.Append(ActionBlock::Create(nullptr, 0, 0, 0, gone, -1, nullptr));
    ASSERT_EQ(ChainLength(gone), 2);
    // No block may name a timeline that no longer exists: they are cancelled in place.
    delete gone;
    ASSERT_EQ(list.Count(), 3);
    EXPECT_EQ(Pushed(list), (std::vector<int32_t>{1, -1, -1}));
    EXPECT_EQ(list.At(1).timeline, nullptr);
    EXPECT_EQ(list.At(2).timeline, nullptr);
    EXPECT_EQ(list.At(0).timeline, a);
}

TEST_F(ActionListTest, FrameActionsOfAnotherFrame) {
    MovieStream* movie = LoadMovie(8, {{1}, {2, 3}, {}});
    for (int frame : {0, 1, 2, 7}) {
        ActionList list;
        EXPECT_TRUE(player.QueueFrameActions(movie, frame, &list));
        std::vector<int32_t> expected = frame == 0   ? std::vector<int32_t>{1}
                                        : frame == 1 ? std::vector<int32_t>{2, 3}
                                                     : std::vector<int32_t>{};
        EXPECT_EQ(Pushed(list), expected) << "frame " << frame;
    }
}

// A tag that overruns its limit used to make the player quit; the frame now runs nothing.
TEST_F(ActionListTest, CorruptTagGivesAnEmptyFrameAndThePlayerGoesOn) {
    MovieBuilder movie;
    movie.AddTag(kTagActions, ActionAssembler().PushInt(1).Build()).ShowFrame();
    movie.AddTag(kTagActions, ActionAssembler().PushInt(2).Build());
    movie.AddRaw({0x3F, 0x03, 0x00, 0x00, 0x00, 0x80});  // a long length with the sign bit set
    movie.ShowFrame();
    code.push_back(movie.Build());
    MovieStream stream(&player);
    stream.PushData(code.back().data(), static_cast<int32_t>(code.back().size()));
    stream.Finish();
    player.quitRequested = false;

    ActionList list;
    EXPECT_FALSE(player.QueueFrameActions(&stream, 1, &list));
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_FALSE(player.quitRequested);
}

}  // namespace
}  // namespace tvx
