// Embedded H.263-style video as a person sees it: tvxplayer plays a builder-made movie of encoder-made
// pictures under the X server; the window's pixels equal the decoder's planes converted by the table form,
// within 3 per channel, for instances at ratios 0, 1 and 2, one smoothed, one turned and one advanced frame
// by frame, and for each deblocking choice of the stream.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ActionAssembler.h"
#include "MovieBuilder.h"
#include "ScreenVideoEncoder.h"
#include "ScriptWords.h"
#include "ShapeTags.h"
#include "TimelineTags.h"
#include "player/TagTable.h"
#include "video/H263Decoder.h"
#include "video/H263Encoder.h"
#include "video/H263Sequences.h"
#include "video/YuvConverter.h"

// Last: the X headers define short macros (None, Bool, Status) that other headers use as names.
#include "OwnFoldersWindow.h"

using namespace windowrig;

namespace {

using namespace tvx;

constexpr int kW = 480, kH = 320, kVideoW = 100, kVideoH = 70, kFrames = 5;
constexpr uint16_t kStream = 5, kSmoothStream = 6, kMaskShape = 7;

// Packets of kFrames pictures (a key frame, then inter and disposable ones, full search), the header's
// deblocking flag set.
std::vector<std::vector<uint8_t>> Packets() {
    std::vector<std::vector<uint8_t>> packets;
    H263Encoder* e = H263Encoder::Create(kVideoW, kVideoH);
    H263EncoderSettings s;
    H263Encoder::GetSettings(e, &s);
    s.fastMode = 0;
    s.disposableCount = 1;
    s.deblocking = 1;
    H263Encoder::SetSettings(e, &s);
    std::vector<uint8_t> out(128 * 80 * 4 + 1024);
    for (int t = 0; t < kFrames; ++t) {
        const test::YuvPicture p = test::MakeScenePicture(t % 2 ? test::Scene::kTexture : test::Scene::kText, kVideoW,
                                                          kVideoH, t, 5);
        uint32_t length = static_cast<uint32_t>(out.size());
        e->EncodePlanes(p.Input(), t == 0, 0, 35, 12.0f, out.data(), &length, nullptr, nullptr);
        packets.emplace_back(out.begin(), out.begin() + length);
    }
    H263Encoder::Destroy(e);
    return packets;
}

// The pictures a decoder shows for each frame with the given deblocking option, as 0xRRGGBB by the tables.
std::vector<std::vector<uint32_t>> Expected(const std::vector<std::vector<uint8_t>>& packets, uint32_t deblocking) {
    std::vector<std::vector<uint32_t>> pictures;
    H263Decoder* d = H263Decoder::Create(kVideoW, kVideoH);
    H263DecoderOptions options;
    options.deblocking = deblocking;
    d->SetOptions(&options);
    YuvConverter* c = YuvConverter::Create();
    for (const auto& packet : packets) {
        EXPECT_EQ(d->Decode(packet.data(), packet.size()), 0);
        std::vector<uint32_t> pixels;
        for (int y = 0; y < kVideoH; ++y)
            for (int x = 0; x < kVideoW; ++x)
                pixels.push_back(c->PixelFromTables(d->DisplayPlane(0)[y * d->YStride() + x],
                                                    d->DisplayPlane(1)[(y / 2) * d->ChromaStride() + x / 2],
                                                    d->DisplayPlane(2)[(y / 2) * d->ChromaStride() + x / 2]) &
                                 0xffffff);
        pictures.push_back(pixels);
    }
    YuvConverter::Destroy(c);
    H263Decoder::Destroy(d);
    return pictures;
}

builder::MatrixDesc At(int x, int y) { return builder::MatrixDesc::Translate(x * 20, y * 20); }

// A quarter turn clockwise on the screen: picture (px, py) lands at (x - py, y + px).
builder::MatrixDesc Turned(int x, int y) {
    builder::MatrixDesc m = builder::MatrixDesc::Translate(x * 20, y * 20);
    m.hasScale = true;
    m.scaleX = m.scaleY = 0;
    m.hasRotate = true;
    m.rotateSkew0 = 0x10000;
    m.rotateSkew1 = -0x10000;
    return m;
}

// Instances: ratio 0 (advanced to the last frame one frame a tick), 1 and 2 side by side, the smoothed
// stream at ratio 2, ratio 1 turned and masked. deblockBits go into the stream flags' bits 1..3.
std::vector<uint8_t> Movie(const std::vector<std::vector<uint8_t>>& packets, uint8_t deblockBits) {
    builder::MovieBuilder movie;
    movie.SetVersion(8).SetStageSize(kW, kH).SetFrameRate(0x0C00);
    movie.AddTag(kTagBackgroundColor, builder::TagWriter().Rgb(255, 255, 255));
    builder::ShapeDesc mask;
    mask.styles.fills = {builder::FillStyleDesc::Solid({0, 0, 0, 255})};
    mask.records = builder::PolygonRecords({{5000, 2000}, {7000, 2000}, {7000, 4000}, {5000, 4000}}, 1);
    movie.AddTag(22, builder::ShapeBody(22, kMaskShape, {5000, 7000, 2000, 4000}, mask));
    for (uint16_t id : {kStream, kSmoothStream}) {
        builder::AddVideoStream(movie, {.id = id, .frames = kFrames, .width = kVideoW, .height = kVideoH,
                                        .flags = uint8_t((deblockBits << 1) | (id == kSmoothStream ? 1 : 0)),
                                        .codec = 2});
        for (int i = 0; i < kFrames; ++i)
            movie.AddTag(kTagVideoFrame, builder::VideoFrameBody(id, uint16_t(i), packets[i]));
    }
    builder::AddPlace(movie, {.depth = 1, .character = kStream, .matrix = At(0, 0), .ratio = 0});
    builder::AddPlace(movie, {.depth = 2, .character = kStream, .matrix = At(110, 0), .ratio = 1});
    builder::AddPlace(movie, {.depth = 3, .character = kStream, .matrix = At(220, 0), .ratio = 2});
    builder::AddPlace(movie, {.depth = 4, .character = kSmoothStream, .matrix = At(0, 80), .ratio = 2});
    builder::AddPlace(movie, {.depth = 6, .character = kMaskShape, .matrix = At(0, 0), .clipDepth = 8});
    builder::AddPlace(movie, {.depth = 8, .character = kStream, .matrix = Turned(360, 90), .ratio = 1});
    movie.ShowFrame();
    for (uint16_t r = 1; r < kFrames; ++r) {
        builder::AddPlace(movie, {.move = true, .depth = 1, .ratio = r});
        if (r == kFrames - 1) {
            builder::ActionAssembler a;
            builder::EmitWords(a, "stop");
            movie.AddTag(kTagActions, a.Build());
        }
        movie.ShowFrame();
    }
    return movie.Build();
}

bool Close(uint32_t a, uint32_t b) {
    for (int shift = 0; shift < 24; shift += 8) {
        const int d = static_cast<int>((a >> shift) & 0xff) - static_cast<int>((b >> shift) & 0xff);
        if (d > 3 || d < -3) return false;
    }
    return true;
}

class H263Window : public OwnFoldersWindow {
protected:
    // The pixel the stage shows: the instances at their frames, white elsewhere.
    static uint32_t Want(const std::vector<std::vector<uint32_t>>& pics, int x, int y) {
        struct Placement {
            int left, top, frame;
        };
        const Placement placements[] = {{0, 0, kFrames - 1}, {110, 0, 1}, {220, 0, 2}, {0, 80, 2}};
        for (const Placement& p : placements)
            if (x >= p.left && y >= p.top && x - p.left < kVideoW && y - p.top < kVideoH)
                return pics[p.frame][(y - p.top) * kVideoW + x - p.left];
        // Turned a quarter and masked to (250..350, 100..200): picture (px, py) at (360 - 1 - py, 90 + px).
        if (x >= 290 && x < 350 && y >= 100 && y < 190) return pics[1][(359 - x) * kVideoW + (y - 90)];
        return 0xffffff;
    }
    int Differing(Window window, const std::vector<std::vector<uint32_t>>& pics) {
        int differing = -1;
        Screenshot shot;
        WaitForPicture(display_, window, kPatienceMs, &shot, [&](const Screenshot& s) {
            if (s.width < kW || s.height < kH) return false;
            differing = 0;
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x) differing += !Close(s.At(x, y), Want(pics, x, y));
            return differing == 0;
        });
        return differing;
    }
};

// The stream flags' deblocking bits and the decoder option they give: 0 follows the pictures (whose flag
// is set), 1 never filters, 2 always does.
struct DeblockCase {
    uint8_t bits;
    uint32_t option;
};

class H263WindowDeblocking : public H263Window, public ::testing::WithParamInterface<DeblockCase> {};

TEST_P(H263WindowDeblocking, InstancesShowTheDecodedPictures) {
    const DeblockCase c = GetParam();
    const std::vector<std::vector<uint8_t>> packets = Packets();
    const std::vector<std::vector<uint32_t>> pics = Expected(packets, c.option);
    if (c.option != 1) {
        // The filter changes some pixels, and only beside the block edges: two samples on each side of the
        // 8 x 8 luminance edges, and of the chrominance edges, which lie on the macroblock boundaries (four
        // pixels on each side).
        const std::vector<std::vector<uint32_t>> never = Expected(packets, 1);
        int changed = 0;
        for (size_t f = 0; f < pics.size(); ++f)
            for (int i = 0; i < kVideoW * kVideoH; ++i)
                if (pics[f][i] != never[f][i]) {
                    ++changed;
                    const int x = i % kVideoW, y = i / kVideoW;
                    auto luma = [](int v) { return v % 8 == 6 || v % 8 == 7 || v % 8 == 0 || v % 8 == 1; };
                    auto chroma = [](int v) { return v % 16 >= 12 || v % 16 < 4; };
                    const bool nearEdge = luma(x) || luma(y) || chroma(x) || chroma(y);
                    EXPECT_TRUE(nearEdge) << x << "," << y;
                }
        EXPECT_GT(changed, 0);
    }
    ASSERT_TRUE(player_.Start({TVXPLAYER_PATH, "--mute", dir_.Write("h263.tvx", Movie(packets, c.bits))}, HermeticEnv()));
    const Window window = WaitForWindow();
    ASSERT_NE(window, 0u) << player_.Errors();
    EXPECT_EQ(Differing(window, pics), 0) << player_.Errors();
}

INSTANTIATE_TEST_SUITE_P(Streams, H263WindowDeblocking,
                         ::testing::Values(DeblockCase{0, 0}, DeblockCase{1, 1}, DeblockCase{2, 2}),
                         [](const ::testing::TestParamInfo<DeblockCase>& info) {
                             return "Bits" + std::to_string(info.param.bits);
                         });

}  // namespace
