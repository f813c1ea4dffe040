// Embedded screen video drawn by the player, headless: every instance shows the picture its ratio
// selects, equal to the encoder's input and to a lossless bitmap of the same picture drawn with the same
// fill type; the Video natives act on what is drawn.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "BitmapTags.h"
#include "MovieBuilder.h"
#include "ScreenVideoEncoder.h"
#include "VideoScene.h"
#include "ShapeTags.h"
#include "TimelineTags.h"
#include "host/OffscreenBuffer.h"
#include "player/CharacterRecord.h"
#include "player/CorePlayer.h"
#include "player/DisplayObject.h"
#include "player/DisplayRoot.h"
#include "player/FrameRender.h"
#include "player/MovieStream.h"
#include "player/TagTable.h"
#include "script/ClipObject.h"
#include "script/NativeCall.h"
#include "script/ScriptObject.h"
#include "video/ScreenVideoDecoder.h"

namespace tvx {

void NativeVideo(NativeCall* call);

namespace {

using builder::ScreenPicture;
using namespace videoscene;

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
    // Moves an instance to a ratio, as a placement does.
    void SetRatio(int32_t depth, uint16_t ratio) {
        DisplayObject* d = At(depth);
        d->SetRatio(ratio);
        d->ReleaseRenderCache();
        d->Invalidate();
    }
    ScriptValue CallVideo(int32_t depth, int32_t index, std::vector<ScriptValue> args = {}) {
        DisplayObject* d = At(depth);
        ClipObject* self = d->timeline->EnsureRootObject();
        self->nativeKind = 0x11;
        NativeCall call{&player, player.rootLevel, int32_t(args.size()), args.data(), 0, ScriptValue(),
                        ScriptValue::Pointer(self, ScriptValue::kTagObject), index};
        NativeVideo(&call);
        return call.result;
    }
    ScriptValue Number(double x) {
        ScriptValue v;
        v.SetNumber(x, &player);
        return v;
    }
};

// Where each picture shows: (depth, left, top, scale, ratio); the turned one is checked on its own.
struct Placement {
    int depth, x, y, scale, ratio;
};
const Placement kPlacements[] = {{1, 0, 0, 1, 0}, {2, 110, 0, 1, 1}, {3, 220, 0, 1, 2}, {5, 0, 80, 2, 0}};

void ExpectPictures(const Stage& s, const std::vector<ScreenPicture>& pictures, const std::vector<int>& ratios) {
    for (const Placement& p : kPlacements) {
        const ScreenPicture& want = pictures[std::min(ratios[p.depth], 4)];
        int differing = 0;
        for (int y = 0; y < kVideoH * p.scale; ++y)
            for (int x = 0; x < kVideoW * p.scale; ++x)
                differing += s.Pixel(p.x + x, p.y + y) != want.At(x / p.scale, y / p.scale);
        EXPECT_EQ(differing, 0) << "depth " << p.depth << " ratio " << ratios[p.depth];
    }
    // Turned a quarter and masked to (250..350, 100..200): picture (px, py) at (360 - 1 - py, 90 + px).
    const ScreenPicture& turned = pictures[std::min(ratios[8], 4)];
    int differing = 0, outside = 0;
    for (int y = 92; y < 208; ++y)
        for (int x = 242; x < 358; ++x) {
            const bool inMask = x >= 250 && x < 350 && y >= 100 && y < 200;
            const bool inPicture = x >= 290 && x < 360 && y >= 90 && y < 190;
            if (inMask && inPicture) differing += s.Pixel(x, y) != turned.At(y - 90, 359 - x);
            else outside += s.Pixel(x, y) != 0xffffff;
        }
    EXPECT_EQ(differing, 0);
    EXPECT_EQ(outside, 0);
}

TEST(EmbeddedVideo, InstancesShowThePicturesTheirRatiosSelect) {
    const std::vector<ScreenPicture> pictures = Pictures();
    Stage s(Layout{}.Build(pictures));
    ASSERT_TRUE(s.Render());
    ExpectPictures(s, pictures, {0, 0, 1, 2, 0, 0, 0, 0, 1});
    // The second-version stream gets no decoder and shows nothing.
    EXPECT_EQ(s.At(4)->props->videoSource, nullptr);
    for (int y = 0; y < kVideoH; ++y)
        for (int x = 330; x < 330 + kVideoW; ++x) ASSERT_EQ(s.Pixel(x, y), 0xffffffu);

    // Ratio advanced frame by frame: each step decodes one frame.
    VideoDecoder* decoder = s.At(1)->props->videoSource;
    ASSERT_NE(decoder, nullptr);
    EXPECT_EQ(decoder->framesDecoded, 1u);
    for (uint16_t r = 1; r <= 4; ++r) {
        s.SetRatio(1, r);
        ASSERT_TRUE(s.Render());
        EXPECT_EQ(decoder->framesDecoded, 1u + r);
        ExpectPictures(s, pictures, {0, r, 1, 2, 0, 0, 0, 0, 1});
    }
    // Back to an inter frame: decoded again from the key frame before it (frames 0 and 1).
    s.SetRatio(1, 1);
    ASSERT_TRUE(s.Render());
    EXPECT_EQ(decoder->framesDecoded, 7u);
    ExpectPictures(s, pictures, {0, 1, 1, 2, 0, 0, 0, 0, 1});
    // Frame 5 has no data: frame 4 shows, decoded from the key frame 3.
    s.SetRatio(1, 5);
    ASSERT_TRUE(s.Render());
    EXPECT_EQ(decoder->framesDecoded, 9u);
    ExpectPictures(s, pictures, {0, 4, 1, 2, 0, 0, 0, 0, 1});
    // The same frame again decodes nothing.
    s.SetRatio(1, 5);
    ASSERT_TRUE(s.Render());
    EXPECT_EQ(decoder->framesDecoded, 9u);
    // The others decoded on their own.
    EXPECT_EQ(s.At(3)->props->videoSource->framesDecoded, 3u);
    EXPECT_EQ(s.At(3)->props->videoFrameNumber, 2);
    EXPECT_EQ(s.At(1)->character->type.video.fixedFrame, 0xFFFF);
}

TEST(EmbeddedVideo, TheTimelineAdvancesAndSeeksBack) {
    const std::vector<ScreenPicture> pictures = Pictures();
    Layout layout;
    layout.advance = 4;
    Stage s(layout.Build(pictures));
    for (int frame = 0; frame <= 4; ++frame) {
        ASSERT_TRUE(RenderMovieFrame(&s.player, frame, &s.target, 4));
        ExpectPictures(s, pictures, {0, frame, 1, 2, 0, 0, 0, 0, 1});
    }
    EXPECT_EQ(s.At(1)->props->videoSource->framesDecoded, 5u);
    // Back to frame 1, an inter frame: two frames decoded, from the key frame 0 (the seek rebuilds the
    // display list, which may place the instance anew with a decoder of its own).
    ASSERT_TRUE(RenderMovieFrame(&s.player, 1, &s.target, 4));
    ExpectPictures(s, pictures, {0, 1, 1, 2, 0, 0, 0, 0, 1});
    // A kept decoder counts the five frames before; a new one only these two.
    const uint32_t n = s.At(1)->props->videoSource->framesDecoded;
    EXPECT_TRUE(n == 7u || n == 2u) << n;
}

TEST(EmbeddedVideo, EqualsALosslessBitmapWithTheSameFillType) {
    const std::vector<ScreenPicture> pictures = Pictures();
    for (bool smoothing : {false, true}) {
        SCOPED_TRACE(smoothing ? "smoothed" : "not smoothed");
        Stage video(Layout{false, smoothing}.Build(pictures));
        Stage bitmaps(Layout{true, smoothing}.Build(pictures));
        ASSERT_TRUE(video.Render());
        ASSERT_TRUE(bitmaps.Render());
        int differing = 0;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < 320; ++x) differing += video.Pixel(x, y) != bitmaps.Pixel(x, y);
        EXPECT_EQ(differing, 0);
    }
}

TEST(EmbeddedVideo, VideoNativesActOnThePicture) {
    const std::vector<ScreenPicture> pictures = Pictures();
    Stage s(Layout{}.Build(pictures));
    // Nothing decoded yet: no size.
    EXPECT_TRUE(s.CallVideo(1, 32).IsUndefined());
    EXPECT_TRUE(s.CallVideo(1, 34).IsUndefined());
    ASSERT_TRUE(s.Render());
    EXPECT_EQ(ScriptValue::ToNumber(s.CallVideo(1, 32), 0, &s.player), 100);
    EXPECT_EQ(ScriptValue::ToNumber(s.CallVideo(1, 34), 0, &s.player), 70);
    // clear() shows the stage behind until a new frame is decoded.
    s.CallVideo(1, 2);
    ASSERT_TRUE(s.Render());
    for (int y = 0; y < kVideoH; ++y)
        for (int x = 0; x < kVideoW; ++x) ASSERT_EQ(s.Pixel(x, y), 0xffffffu);
    s.SetRatio(1, 1);
    ASSERT_TRUE(s.Render());
    ExpectPictures(s, pictures, {0, 1, 1, 2, 0, 0, 0, 0, 1});
    // Deblocking is limited to 0..7.
    s.CallVideo(1, 39, {s.Number(9)});
    EXPECT_EQ(ScriptValue::ToNumber(s.CallVideo(1, 38), 0, &s.player), 7);
    s.CallVideo(1, 39, {s.Number(-1)});
    EXPECT_EQ(ScriptValue::ToNumber(s.CallVideo(1, 38), 0, &s.player), 0);
}

TEST(EmbeddedVideo, SmoothingRedrawsASecondVersionPictureFromItsBlocks) {
    const std::vector<ScreenPicture> pictures = Pictures();
    Stage s(Layout{}.Build(pictures));
    DisplayObject* d = s.At(1);
    // A stream's second-version screen video shown by the instance, as a NetStream would feed it.
    d->props->videoSource->DropReference();
    VideoDecoder* decoder = CreateStreamVideoDecoder(6);
    d->SetVideoSource(decoder);
    builder::ScreenVideoEncoder enc(2, 64, 64);
    enc.options.colourCodes = false;
    const std::vector<uint8_t> packet = enc.Encode(pictures[2], true);
    ASSERT_TRUE(decoder->DecodeFrame(d, packet.data(), int32_t(packet.size())));
    ScriptValue yes;
    yes.SetBool(true);
    s.CallVideo(1, 37, {yes});
    const PixelBuffer* frame = d->props->videoFrame;
    ASSERT_EQ(frame->format, BitmapFormat::Argb32);
    int differing = 0;
    for (int y = 0; y < kVideoH; ++y)
        for (int x = 0; x < kVideoW; ++x) {
            uint32_t word;
            std::memcpy(&word, frame->bits + int64_t(y) * frame->rowBytes + 4 * x, 4);
            differing += word != (0xff000000u | pictures[2].At(x, y));
        }
    EXPECT_EQ(differing, 0);
}

TEST(EmbeddedVideo, FrameTagsFillTheirSlots) {
    const std::vector<ScreenPicture> pictures = Pictures();
    builder::MovieBuilder movie;
    movie.SetVersion(8).SetStageSize(kW, kH);
    movie.AddTag(kTagBackgroundColor, builder::TagWriter().Rgb(255, 255, 255));
    builder::ScreenVideoEncoder enc(1, 64, 64);
    builder::AddVideoStream(movie, {.id = kStream, .frames = 2, .width = kVideoW, .height = kVideoH, .codec = 3});
    movie.AddTag(kTagVideoFrame, builder::VideoFrameBody(kStream, 0, enc.Encode(pictures[0], true)));
    // Frame 3 of a stream of 2 fills slot 1; a frame tag naming a shape is ignored.
    movie.AddTag(kTagVideoFrame, builder::VideoFrameBody(kStream, 3, enc.Encode(pictures[1], false)));
    builder::ShapeDesc shape;
    shape.styles.fills = {builder::FillStyleDesc::Solid({0, 0, 0, 255})};
    shape.records = builder::PolygonRecords({{0, 0}, {20, 0}, {20, 20}}, 1);
    movie.AddTag(22, builder::ShapeBody(22, kMaskShape, {0, 20, 0, 20}, shape));
    movie.AddTag(kTagVideoFrame, builder::VideoFrameBody(kMaskShape, 0, {1, 2, 3, 4, 5, 6, 7, 8}));
    builder::AddPlace(movie, PlaceDesc{.depth = 1, .character = kStream, .matrix = At(0, 0), .ratio = 1});
    movie.ShowFrame();
    Stage s(movie.Build());
    ASSERT_TRUE(s.Render());
    int differing = 0;
    for (int y = 0; y < kVideoH; ++y)
        for (int x = 0; x < kVideoW; ++x) differing += s.Pixel(x, y) != pictures[1].At(x, y);
    EXPECT_EQ(differing, 0);
    EXPECT_EQ(s.At(1)->props->videoSource->framesDecoded, 2u);
}

TEST(EmbeddedVideo, SmoothingSwitchesTheScaledDrawing) {
    const std::vector<ScreenPicture> pictures = Pictures();
    Stage s(Layout{}.Build(pictures));
    Stage smoothed(Layout{true, true}.Build(pictures));
    Stage plain(Layout{true, false}.Build(pictures));
    ASSERT_TRUE(smoothed.Render());
    ASSERT_TRUE(plain.Render());
    auto scaledEquals = [&](const Stage& other) {
        int differing = 0;
        for (int y = 80; y < 80 + 2 * kVideoH; ++y)
            for (int x = 0; x < 2 * kVideoW; ++x) differing += s.Pixel(x, y) != other.Pixel(x, y);
        return differing;
    };
    ASSERT_TRUE(s.Render());
    EXPECT_EQ(scaledEquals(plain), 0);
    EXPECT_NE(scaledEquals(smoothed), 0);
    // The setting belongs to the stream: every instance of it follows.
    ScriptValue yes;
    yes.SetBool(true);
    s.CallVideo(5, 37, {yes});
    EXPECT_TRUE(s.player.ValueToBoolean(s.CallVideo(5, 36)));
    ASSERT_TRUE(s.Render());
    EXPECT_EQ(scaledEquals(smoothed), 0);
    ScriptValue no;
    no.SetBool(false);
    s.CallVideo(5, 37, {no});
    ASSERT_TRUE(s.Render());
    if (getenv("VDEBUG")) {
        const ScreenPicture want = pictures[0];
        for (int y = 80 + 14; y < 80 + 20; ++y) {
            for (int x = 8; x < 20; ++x) printf("%06x/%06x/%06x/%06x ", s.Pixel(x, y), plain.Pixel(x, y), smoothed.Pixel(x, y), want.At(x / 2, (y - 80) / 2));
            printf("\n");
        }
    }
    EXPECT_EQ(scaledEquals(plain), 0);
}

// A decoder of YUV planes that the renderer pulls from: each decode makes a new picture (a gradient
// shifted by the number of frames decoded), whatever the packet.
class PlanesDecoder : public VideoDecoder {
public:
    explicit PlanesDecoder(int* deleted) : deleted_(deleted) {
        converter_ = YuvConverter::Create();
        planes_.width = kVideoW;
        planes_.height = kVideoH;
        planes_.yStride = kVideoW;
        planes_.uvStride = kVideoW / 2;
        y_.resize(kVideoW * kVideoH);
        u_.resize(kVideoW * kVideoH / 4);
        v_.resize(kVideoW * kVideoH / 4);
    }
    ~PlanesDecoder() override {
        YuvConverter::Destroy(converter_);
        ++*deleted_;
    }
    bool IsKeyFrame(DisplayObject*, const uint8_t*, int32_t) override { return true; }
    bool DecodeFrame(DisplayObject* instance, const uint8_t*, int32_t) override {
        const int shift = int(framesDecoded) * 37;
        for (int i = 0; i < kVideoW * kVideoH; ++i) y_[i] = uint8_t(i * 7 + shift);
        for (size_t i = 0; i < u_.size(); ++i) u_[i] = uint8_t(i * 3 + shift), v_[i] = uint8_t(255 - i * 5 - shift);
        planes_.y = y_.data();
        planes_.u = u_.data();
        planes_.v = v_.data();
        SurfaceTarget target;
        BeginSurfaceDecode(instance, kVideoW, kVideoH, true, force32, &target);
        const bool ok = !target.Descriptor() || converter_->ConvertFrame(&planes_, target.Descriptor()) == 0;
        return EndSurfaceDecode(&target, ok);
    }
    // As a decoder of video with alpha asks for its surface.
    bool force32 = false;
    uint32_t Expected(int x, int y) {
        uint32_t p;
        converter_->GetPixel32(&planes_, x, y, &p);
        return p & 0xffffff;
    }

protected:
    const YuvPlanes* YuvPlanesOf() override { return planes_.y ? &planes_ : nullptr; }
    const YuvConverter* ConverterOf() override { return converter_; }

private:
    int* deleted_;
    YuvConverter* converter_;
    YuvPlanes planes_;
    std::vector<uint8_t> y_, u_, v_;
};

TEST(EmbeddedVideo, PulledPicturesAndTheirReferences) {
    const std::vector<ScreenPicture> pictures = Pictures();
    std::vector<uint8_t> bytes = Layout{}.Build(pictures);
    int deleted = 0;  // before the stage: a decoder still shown when the stage goes counts into it
    Stage s(bytes);
    PlanesDecoder* decoders[3];
    const int depths[3] = {1, 5, 8};
    for (int i = 0; i < 3; ++i) {
        DisplayObject* d = s.At(depths[i]);
        decoders[i] = new PlanesDecoder(&deleted);
        d->props->videoSource->DropReference();
        d->SetVideoSource(decoders[i]);
    }
    ASSERT_TRUE(s.Render());
    // Unturned and unsmoothed: the surface pulls from the decoder and holds it; turned: converted.
    EXPECT_EQ(s.At(1)->props->videoFrame->format, BitmapFormat::External);
    EXPECT_EQ(s.At(5)->props->videoFrame->format, BitmapFormat::External);
    EXPECT_EQ(s.At(8)->props->videoFrame->format, BitmapFormat::Argb32);
    EXPECT_EQ(decoders[0]->refCount, 2);
    EXPECT_EQ(decoders[2]->refCount, 1);
    auto check = [&](const char* when) {
        int differing = 0;
        for (int y = 0; y < kVideoH; ++y)
            for (int x = 0; x < kVideoW; ++x) {
                differing += s.Pixel(x, y) != decoders[0]->Expected(x, y);
                differing += s.Pixel(2 * x + 1, 80 + 2 * y) != decoders[1]->Expected(x, y);
                if (y >= 10 && x >= 10 && x < 70) differing += s.Pixel(359 - y, 90 + x) != decoders[2]->Expected(x, y);
            }
        EXPECT_EQ(differing, 0) << when;
    };
    check("first picture");
    // The span cache holds the last span drawn until the next picture is decoded.
    const int32_t key = decoders[0]->spanKey, length = decoders[0]->spanLength;
    ASSERT_NE(key, -1);
    EXPECT_FALSE(decoders[0]->BeginFrame(key, length));
    ASSERT_TRUE(decoders[0]->DecodeFrame(nullptr, nullptr, 0));
    EXPECT_TRUE(decoders[0]->BeginFrame(key, length));
    // A new picture is drawn from new spans, never from the cached ones of the old picture.
    for (int depth : depths) s.SetRatio(depth, 4);
    ASSERT_TRUE(s.Render());
    EXPECT_EQ(decoders[0]->framesDecoded, 3u);
    check("second picture");
    EXPECT_EQ(deleted, 0);
    // Removing the instances frees each decoder once.
    DisplayObject* level = s.player.rootLevel->owner;
    for (int depth : {1, 2, 3, 4, 5, 6, 8}) s.player.display->RemoveCharacter(level, depth);
    s.player.display->RemovePendingClips();
    EXPECT_EQ(deleted, 3);
}

TEST(EmbeddedVideo, VideoWithAlphaGetsPixelsWithAlpha) {
    int deleted = 0;  // before the stage, whose destruction deletes the decoder still shown
    Stage s(Layout{}.Build(Pictures()));
    auto* decoder = new PlanesDecoder(&deleted);
    decoder->force32 = true;
    DisplayObject* d = s.At(1);
    d->props->videoSource->DropReference();
    d->SetVideoSource(decoder);
    ASSERT_TRUE(s.Render());
    EXPECT_EQ(d->props->videoFrame->format, BitmapFormat::Argb32);
    EXPECT_EQ(d->props->videoFrame->hasAlpha, 1);
    EXPECT_EQ(decoder->refCount, 1);
}

TEST(EmbeddedVideo, SmoothedStreamsConvertIntoPixelsOfTheirOwn) {
    int deleted = 0;  // before the stage: a decoder still shown when the stage goes counts into it
    Stage s(Layout{false, true}.Build(Pictures()));
    auto* decoder = new PlanesDecoder(&deleted);
    DisplayObject* d = s.At(1);
    d->props->videoSource->DropReference();
    d->SetVideoSource(decoder);
    ASSERT_TRUE(s.Render());
    EXPECT_EQ(d->props->videoFrame->format, BitmapFormat::Argb32);
    EXPECT_EQ(decoder->refCount, 1);
    int differing = 0;
    for (int y = 0; y < kVideoH; ++y)
        for (int x = 0; x < kVideoW; ++x) differing += s.Pixel(x, y) != decoder->Expected(x, y);
    EXPECT_EQ(differing, 0);
    s.player.display->RemoveCharacter(s.player.rootLevel->owner, 1);
    s.player.display->RemovePendingClips();
    EXPECT_EQ(deleted, 1);
}

}  // namespace
}  // namespace tvx
