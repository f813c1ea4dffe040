// Embedded VP6-style video drawn by the player, headless: instances at ratios 0, 1 and 2, one turned a
// quarter, one advanced frame by frame, and codec-5 video over a coloured stage and over a shape. The
// pixels equal the writer's model through the table conversion (and the alpha composite within 4).
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "MovieBuilder.h"
#include "ScreenVideoEncoder.h"
#include "ShapeTags.h"
#include "TimelineTags.h"
#include "Vp6Support.h"
#include "host/OffscreenBuffer.h"
#include "player/CharacterRecord.h"
#include "player/CorePlayer.h"
#include "player/DisplayObject.h"
#include "player/DisplayRoot.h"
#include "player/FrameRender.h"
#include "player/MovieStream.h"
#include "player/TagTable.h"
#include "video/VideoDecoder.h"
#include "video/YuvConverter.h"

namespace tvx::testing {
namespace {

using builder::MatrixDesc;
using builder::PlaceDesc;

constexpr int kW = 400, kH = 260;
constexpr int kVideoW = 64, kVideoH = 48, kAlphaW = 32, kAlphaH = 32;
constexpr uint16_t kStream = 5, kAlphaStream = 6, kBox = 7;
constexpr uint8_t kShowDecoded = 1 << 1;  // deblocking setting 1: the decoded picture, unfiltered
constexpr uint32_t kStageColour = 0x2878c8, kBoxColour = 0xd02010;

MatrixDesc At(int x, int y) { return MatrixDesc::Translate(x * 20, y * 20); }

// A quarter turn clockwise: picture (px, py) lands at (x - 1 - py, y + px).
MatrixDesc Turned(int x, int y) {
    MatrixDesc m = MatrixDesc::Translate(x * 20, y * 20);
    m.hasScale = true;
    m.scaleX = m.scaleY = 0;
    m.hasRotate = true;
    m.rotateSkew0 = 0x10000;
    m.rotateSkew1 = -0x10000;
    return m;
}

struct Streams {
    std::vector<std::vector<uint8_t>> frames;  // codec 4: key, inter, inter, a refused key
    std::vector<Vp6Picture> pictures;
    std::vector<uint8_t> alphaPacket;
    Vp6Picture alphaColour, alphaMask;
    Streams() {
        std::mt19937 rng(91);
        Vp6StreamWriter writer;
        for (int i = 0; i < 3; ++i) {
            Vp6WriterFrame f = RandomFrame(rng, i == 0, kVideoH / 16, kVideoW / 16, i == 0 ? 6 : 2);
            f.profile = 3;
            f.filterMode = 1;
            for (size_t k = 0; k < f.macroblocks.size(); ++k) {
                f.macroblocks[k].mode = static_cast<int>((k + i) % 10);
                f.macroblocks[k].delta = {5, -7};
            }
            frames.push_back(writer.WriteFrame(f));
            pictures.push_back(writer.Expected());
        }
        std::vector<uint8_t> refused = Vp6StreamWriter().WriteFrame(RandomFrame(rng, true, 3, 4, 4));
        refused[1] = static_cast<uint8_t>((9 << 3) | (refused[1] & 7));
        frames.push_back(refused);
        Vp6StreamWriter colour, alpha;
        std::vector<uint8_t> c = colour.WriteFrame(RandomFrame(rng, true, 2, 2, 6));
        // The alpha picture: large DC steps from block to block, so that it reaches fully transparent and
        // fully opaque, with levels between at the smoothed block edges.
        Vp6WriterFrame a = RandomFrame(rng, true, 2, 2, 0);
        const int16_t steps[5] = {-40, 80, -30, 45, -60};
        int n = 0;
        for (auto& mb : a.macroblocks)
            for (auto& block : mb.coefficients) {
                block[0] = steps[n++ % 5];
                block[1] = 6;  // a ramp inside the block
            }
        std::vector<uint8_t> m = alpha.WriteFrame(a);
        alphaPacket = {static_cast<uint8_t>(c.size() >> 16), static_cast<uint8_t>(c.size() >> 8), static_cast<uint8_t>(c.size())};
        alphaPacket.insert(alphaPacket.end(), c.begin(), c.end());
        alphaPacket.insert(alphaPacket.end(), m.begin(), m.end());
        alphaColour = colour.Expected();
        alphaMask = alpha.Expected();
    }
};

std::vector<uint8_t> BuildMovie(const Streams& s) {
    builder::MovieBuilder movie;
    movie.SetVersion(8).SetStageSize(kW, kH).SetFrameRate(0x0C00);
    movie.AddTag(kTagBackgroundColor, builder::TagWriter().Rgb(kStageColour >> 16, (kStageColour >> 8) & 0xff, kStageColour & 0xff));
    builder::ShapeDesc box;
    box.styles.fills = {builder::FillStyleDesc::Solid({kBoxColour >> 16, (kBoxColour >> 8) & 0xff, kBoxColour & 0xff, 255})};
    box.records = builder::PolygonRecords({{0, 0}, {1000, 0}, {1000, 1000}, {0, 1000}}, 1);
    movie.AddTag(22, builder::ShapeBody(22, kBox, {0, 1000, 0, 1000}, box));
    builder::AddVideoStream(movie, {.id = kStream, .frames = 4, .width = kVideoW, .height = kVideoH, .flags = kShowDecoded, .codec = 4});
    for (size_t i = 0; i < s.frames.size(); ++i)
        movie.AddTag(kTagVideoFrame, builder::VideoFrameBody(kStream, uint16_t(i), s.frames[i]));
    builder::AddVideoStream(movie, {.id = kAlphaStream, .frames = 1, .width = kAlphaW, .height = kAlphaH, .flags = kShowDecoded, .codec = 5});
    movie.AddTag(kTagVideoFrame, builder::VideoFrameBody(kAlphaStream, 0, s.alphaPacket));
    builder::AddPlace(movie, PlaceDesc{.depth = 1, .character = kStream, .matrix = At(0, 0), .ratio = 0});
    builder::AddPlace(movie, PlaceDesc{.depth = 2, .character = kStream, .matrix = At(80, 0), .ratio = 1});
    builder::AddPlace(movie, PlaceDesc{.depth = 3, .character = kStream, .matrix = At(160, 0), .ratio = 2});
    builder::AddPlace(movie, PlaceDesc{.depth = 4, .character = kStream, .matrix = Turned(330, 10), .ratio = 1});
    builder::AddPlace(movie, PlaceDesc{.depth = 5, .character = kBox, .matrix = At(0, 100)});
    builder::AddPlace(movie, PlaceDesc{.depth = 6, .character = kAlphaStream, .matrix = At(10, 110), .ratio = 0});
    builder::AddPlace(movie, PlaceDesc{.depth = 7, .character = kAlphaStream, .matrix = At(100, 110), .ratio = 0});
    movie.ShowFrame();
    return movie.Build();
}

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

int ChannelDistance(uint32_t a, uint32_t b) {
    int worst = 0;
    for (int shift : {0, 8, 16}) worst = std::max(worst, std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff)));
    return worst;
}

struct Converter {
    YuvConverter* c = YuvConverter::Create();
    ~Converter() { YuvConverter::Destroy(c); }
    uint32_t Of(const Vp6Picture& p, int x, int y) const {
        return c->PixelFromTables(p.At(0, x, y), p.At(1, x / 2, y / 2), p.At(2, x / 2, y / 2)) & 0xffffff;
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
                uint32_t below = (sx < 50 && sy < 150) ? kBoxColour : kStageColour;
                uint32_t colour = conv.Of(streams.alphaColour, x, y);
                uint32_t a = streams.alphaMask.At(0, x, y);
                uint32_t expected = 0;
                for (int shift : {0, 8, 16}) {
                    // Premultiplied: the channel is limited to the alpha, then the stage shows through.
                    uint32_t c = std::min((colour >> shift) & 0xff, a);
                    uint32_t b = (below >> shift) & 0xff;
                    expected |= std::min<uint32_t>(255, c + b * (255 - a) / 255) << shift;
                }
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
