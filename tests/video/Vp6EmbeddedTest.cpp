// Embedded VP6-style video drawn by the player, headless: instances at ratios 0, 1 and 2, one turned a
// quarter, one advanced frame by frame, and codec-5 video over a coloured stage and over a shape. The
// pixels equal the writer's model through the table conversion (and the alpha composite within 4).
#include <gtest/gtest.h>

#include "Vp6Support.h"
#include "host/OffscreenBuffer.h"
#include "player/CharacterRecord.h"
#include "player/CorePlayer.h"
#include "player/DisplayObject.h"
#include "player/DisplayRoot.h"
#include "player/FrameRender.h"
#include "player/MovieStream.h"
#include "support/Vp6Movie.h"
#include "video/VideoDecoder.h"

namespace tvx::testing {
namespace {

using namespace vp6movie;

struct Stage {
    CorePlayer player;
    OffscreenBuffer target{nullptr, kW, kH, SurfaceFormat::Argb32, nullptr, 0};
    explicit Stage(const std::vector<uint8_t>& bytes) {
        player.rootLevel->PushData(bytes.data(), int32_t(bytes.size()));
        player.rootLevel->Finish();
    }
    bool Render() { return RenderMovieFrame(&player, -1, &target, 4); }
    DisplayObject* At(int32_t depth) const {
        for (DisplayObject* c = player.rootLevel->owner->firstChild; c; c = c->nextSibling)
            if (c->depth == depth) return c;
        return nullptr;
    }
    uint32_t Pixel(int x, int y) const { return reinterpret_cast<const uint32_t*>(target.Row(y))[x] & 0xffffff; }
    void SetRatio(int32_t depth, uint16_t ratio) {
        DisplayObject* d = At(depth);
        d->SetRatio(ratio);
        d->ReleaseRenderCache();
        d->Invalidate();
    }
};

// The worst channel difference of the picture drawn at (left, top) from the model picture.
int Worst(const Stage& s, const Converter& conv, const Vp6Picture& picture, int left, int top) {
    int worst = 0;
    for (int y = 0; y < kVideoH; ++y)
        for (int x = 0; x < kVideoW; ++x) worst = std::max(worst, ChannelDistance(s.Pixel(left + x, top + y), conv.Of(picture, x, y)));
    return worst;
}

TEST(Vp6Embedded, InstancesRatiosTurnedAndFrameByFrame) {
    Streams streams;
    Converter conv;
    Stage s(BuildMovie(streams));
    ASSERT_TRUE(s.Render());
    EXPECT_LE(Worst(s, conv, streams.pictures[0], 0, 0), 3);
    EXPECT_LE(Worst(s, conv, streams.pictures[1], 80, 0), 3);
    EXPECT_LE(Worst(s, conv, streams.pictures[2], 160, 0), 3);
    // Turned a quarter: picture (px, py) at (330 - 1 - py, 10 + px).
    int worstTurned = 0;
    for (int py = 0; py < kVideoH; ++py)
        for (int px = 0; px < kVideoW; ++px)
            worstTurned = std::max(worstTurned, ChannelDistance(s.Pixel(329 - py, 10 + px), conv.Of(streams.pictures[1], px, py)));
    EXPECT_LE(worstTurned, 3);
    // The picture size is the stream's.
    ASSERT_NE(s.At(1)->props->videoFrame, nullptr);
    EXPECT_EQ(s.At(1)->props->videoFrame->width, kVideoW);
    EXPECT_EQ(s.At(1)->props->videoFrame->height, kVideoH);
    // Frame by frame; the refused key frame 3 leaves frame 2's picture.
    for (uint16_t r = 1; r <= 3; ++r) {
        s.SetRatio(1, r);
        ASSERT_TRUE(s.Render());
        EXPECT_LE(Worst(s, conv, streams.pictures[std::min<int>(r, 2)], 0, 0), 3) << "ratio " << r;
    }
}

TEST(Vp6Embedded, AlphaVideoOverTheStageAndOverAShape) {
    Streams streams;
    Converter conv;
    Stage s(BuildMovie(streams));
    ASSERT_TRUE(s.Render());
    // Instance 6 lies over the box (0..50, 100..150), instance 7 over the stage colour.
    int worst = 0, transparent = 0, opaque = 0;
    for (int left : {10, 100})
        for (int y = 0; y < kAlphaH; ++y)
            for (int x = 0; x < kAlphaW; ++x) {
                int sx = left + x, sy = 110 + y;
                uint32_t expected = AlphaComposite(conv, streams, x, y, ColourBelow(sx, sy));
                uint32_t a = streams.alphaMask.At(0, x, y);
                worst = std::max(worst, ChannelDistance(s.Pixel(sx, sy), expected));
                transparent += a == 0;
                opaque += a == 255;
            }
    EXPECT_LE(worst, 4);
    EXPECT_GT(transparent, 0);  // the mask reaches both ends of its range
    EXPECT_GT(opaque, 0);
}

}  // namespace
}  // namespace tvx::testing
