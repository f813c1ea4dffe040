// Video decoding and conversion beside their peers in the same run:
// - screen video: a 1280 x 720 key frame of 64 x 64 blocks (a desktop-like picture) and an update with a
//   tenth of the blocks changed, each decoded and copied into the surface, beside zlib's uncompress of
//   the same block data plus a memcpy of the 1280 x 720 x 4 surface (goal: within 1.25x);
// - YUV to RGB: YuvConverter::ConvertFrame of 640 x 480 and 1280 x 720 pictures, 8-bit and 16-bit
//   samples, vector and table forms, beside libswscale's sws_scale (YUV420P to BGRA, SWS_POINT) of the
//   same size (goal: at least half of libswscale's rate);
// - drawing a 640 x 480 decoder-backed (format 6) video at 1:1 on the stage, decoding excluded, beside
//   drawing a 32-bit bitmap of the same picture plus one ConvertFrame of it (goal: no slower).
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <benchmark/benchmark.h>
#include <zlib.h>

extern "C" {
#include <libswscale/swscale.h>
#include <libavutil/pixfmt.h>
}

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "BitmapTags.h"
#include "MovieBuilder.h"
#include "PeerTiming.h"
#include "ScreenVideoEncoder.h"
#include "ShapeTags.h"
#include "TimelineTags.h"
#include "host/OffscreenBuffer.h"
#include "player/CorePlayer.h"
#include "player/DisplayObject.h"
#include "player/DisplayRoot.h"
#include "player/FrameRender.h"
#include "player/MovieStream.h"
#include "player/TagTable.h"
#include "video/ScreenVideoDecoder.h"
#include "video/YuvConverter.h"

namespace tvx {
namespace {

using builder::ScreenPicture;

// ---- screen video ----

// A desktop: a background, windows with title bars, lines of text-like speckles.
ScreenPicture Desktop(int w, int h, uint32_t seed) {
    std::mt19937 rng(seed);
    ScreenPicture p{w, h, std::vector<uint32_t>(size_t(w) * h, 0x3a6ea5)};
    for (int n = 0; n < 8; ++n) {
        const int x0 = int(rng() % (w - 300)), y0 = int(rng() % (h - 200));
        for (int y = y0; y < y0 + 200; ++y)
            for (int x = x0; x < x0 + 300; ++x) p.pixels[size_t(y) * w + x] = y < y0 + 20 ? 0x0a246a : 0xffffff;
        for (int line = y0 + 30; line < y0 + 190; line += 14)
            for (int x = x0 + 8; x < x0 + 290; ++x)
                for (int y = line; y < line + 9; ++y)
                    if (rng() % 3 == 0) p.pixels[size_t(y) * w + x] = 0x000000;
    }
    return p;
}

// The blocks' zlib streams of a version-1 packet, in stream order.
std::vector<std::vector<uint8_t>> BlockStreams(const std::vector<uint8_t>& packet) {
    std::vector<std::vector<uint8_t>> out;
    for (size_t at = 5; at + 2 <= packet.size();) {
        const size_t n = packet[at] << 8 | packet[at + 1];
        at += 2;
        if (n) out.emplace_back(packet.begin() + at, packet.begin() + at + n);
        at += n;
    }
    return out;
}

// A stage whose first instance is a video of the stream the movie defines.
struct DrawStage {
    CorePlayer player;
    OffscreenBuffer target;
    DrawStage(const std::vector<uint8_t>& bytes, int w, int h) : target(nullptr, w, h, SurfaceFormat::Argb32, nullptr, 0) {
        player.rootLevel->PushData(bytes.data(), int32_t(bytes.size()));
        player.rootLevel->Finish();
    }
    DisplayObject* First() { return player.rootLevel->owner->firstChild; }
    void Redraw() {
        First()->Invalidate();
        player.display->DrawInvalidRects();
        player.display->ClearScreenRects();
    }
};

std::vector<uint8_t> VideoMovie(int w, int h, int codec, const std::vector<uint8_t>& packet) {
    builder::MovieBuilder movie;
    movie.SetVersion(8).SetStageSize(w, h);
    builder::AddVideoStream(movie, {.id = 1, .frames = 1, .width = uint16_t(w), .height = uint16_t(h), .codec = uint8_t(codec)});
    movie.AddTag(kTagVideoFrame, builder::VideoFrameBody(1, 0, packet));
    builder::AddPlace(movie, {.depth = 1, .character = 1, .matrix = builder::MatrixDesc(), .ratio = 0});
    movie.ShowFrame();
    return movie.Build();
}

void ScreenVideoBeside(benchmark::State& state, bool update) {
    constexpr int kW = 1280, kH = 720;
    builder::ScreenVideoEncoder enc(1, 64, 64);
    ScreenPicture picture = Desktop(kW, kH, 1);
    const std::vector<uint8_t> key = enc.Encode(picture, true);
    std::vector<uint8_t> packet = key;
    if (update) {
        // A tenth of the blocks change: a window moves over a band of them.
        for (int y = 300; y < 364; ++y)
            for (int x = 0; x < 1152; ++x) picture.pixels[size_t(y) * kW + x] ^= 0x00ff00;
        packet = enc.Encode(picture, false);
    }
    // Decoded the way the player does it: into the instance's surface.
    DrawStage stage(VideoMovie(kW, kH, 3, key), kW, kH);
    DisplayObject* instance = stage.First();
    VideoDecoder* decoder = instance->props->videoSource;
    decoder->DecodeFrame(instance, key.data(), int32_t(key.size()));
    const std::vector<std::vector<uint8_t>> streams = BlockStreams(packet);
    std::vector<uint8_t> inflated(64 * 64 * 3), source(size_t(kW) * kH * 4, 1), target(size_t(kW) * kH * 4);
    auto ours = [&] {
        decoder->DecodeFrame(instance, packet.data(), int32_t(packet.size()));
        benchmark::DoNotOptimize(instance->props->videoFrame->bits);
    };
    auto peer = [&] {
        for (const auto& s : streams) {
            uLongf n = uLongf(inflated.size());
            uncompress(inflated.data(), &n, s.data(), uLong(s.size()));
        }
        std::memcpy(target.data(), source.data(), source.size());
        benchmark::DoNotOptimize(target.data());
    };
    ours();
    peer();
    std::vector<double> a, b;
    for (auto _ : state) {
        double t0 = ThreadMs();
        ours();
        a.push_back(ThreadMs() - t0);
        t0 = ThreadMs();
        peer();
        b.push_back(ThreadMs() - t0);
    }
    state.counters["ours_ms"] = Median(a);
    state.counters["zlib_memcpy_ms"] = Median(b);
    state.counters["ratio"] = Median(a) / Median(b);
    state.counters["blocks"] = double(streams.size());
}

void BM_ScreenVideoKeyFrame720p(benchmark::State& state) { ScreenVideoBeside(state, false); }
void BM_ScreenVideoUpdate720p(benchmark::State& state) { ScreenVideoBeside(state, true); }

// ---- YUV to RGB ----

// A natural-looking picture: smooth shading, edges and a little grain, in YUV 4:2:0.
struct NaturalPicture {
    int w, h;
    std::vector<uint8_t> y, u, v;
    std::vector<int16_t> y16, u16, v16;
    NaturalPicture(int width, int height) : w(width), h(height) {
        std::mt19937 rng(4);
        y.resize(size_t(w) * h);
        u.resize(size_t(w / 2) * (h / 2));
        v.resize(u.size());
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i) {
                const double shade = 128 + 90 * std::sin(i * 0.013) * std::cos(j * 0.021) + ((i / 97 + j / 71) % 2 ? 20 : -20);
                y[size_t(j) * w + i] = uint8_t(std::clamp(shade + int(rng() % 9) - 4, 0.0, 255.0));
            }
        for (int j = 0; j < h / 2; ++j)
            for (int i = 0; i < w / 2; ++i) {
                u[size_t(j) * (w / 2) + i] = uint8_t(128 + 60 * std::sin(i * 0.02 + j * 0.01));
                v[size_t(j) * (w / 2) + i] = uint8_t(128 + 50 * std::cos(i * 0.015 - j * 0.02));
            }
        y16.assign(y.begin(), y.end());
        u16.assign(u.begin(), u.end());
        v16.assign(v.begin(), v.end());
    }
    YuvPlanes Planes(bool eightBit) const {
        YuvPlanes p;
        p.width = w;
        p.height = h;
        p.yStride = w;
        p.uvStride = w / 2;
        p.eightBit = eightBit;
        p.y = eightBit ? static_cast<const void*>(y.data()) : y16.data();
        p.u = eightBit ? static_cast<const void*>(u.data()) : u16.data();
        p.v = eightBit ? static_cast<const void*>(v.data()) : v16.data();
        return p;
    }
};

void YuvBeside(benchmark::State& state, int w, int h, bool eightBit) {
    const NaturalPicture picture(w, h);
    const YuvPlanes planes = picture.Planes(eightBit);
    YuvConverter* vector = YuvConverter::Create();
    YuvConverter* table = YuvConverter::Create();
    table->form = YuvConverter::kTableForm;
    std::vector<uint32_t> out(size_t(w) * h), peerOut(size_t(w) * h);
    VideoImageDescriptor target{VideoImageDescriptor::kRgb32, w, h, 0, w * 4, reinterpret_cast<uint8_t*>(out.data())};
    SwsContext* sws = sws_getContext(w, h, AV_PIX_FMT_YUV420P, w, h, AV_PIX_FMT_BGRA, SWS_POINT, nullptr, nullptr, nullptr);
    const uint8_t* srcPlanes[3] = {picture.y.data(), picture.u.data(), picture.v.data()};
    const int srcStrides[3] = {w, w / 2, w / 2};
    uint8_t* dstPlanes[1] = {reinterpret_cast<uint8_t*>(peerOut.data())};
    const int dstStrides[1] = {w * 4};
    auto ours = [&] { vector->ConvertFrame(&planes, &target); };
    auto tableForm = [&] { table->ConvertFrame(&planes, &target); };
    auto peer = [&] { sws_scale(sws, srcPlanes, srcStrides, 0, h, dstPlanes, dstStrides); };
    ours();
    tableForm();
    peer();
    std::vector<double> a, b, c;
    for (auto _ : state) {
        double t0 = ThreadMs();
        ours();
        a.push_back(ThreadMs() - t0);
        t0 = ThreadMs();
        peer();
        b.push_back(ThreadMs() - t0);
        t0 = ThreadMs();
        tableForm();
        c.push_back(ThreadMs() - t0);
    }
    state.counters["vector_fps"] = 1e3 / Median(a);
    state.counters["table_fps"] = 1e3 / Median(c);
    state.counters["swscale_fps"] = 1e3 / Median(b);
    state.counters["rate_to_swscale"] = Median(b) / Median(a);
    sws_freeContext(sws);
    YuvConverter::Destroy(vector);
    YuvConverter::Destroy(table);
}

void BM_Yuv640x480Bytes(benchmark::State& state) { YuvBeside(state, 640, 480, true); }
void BM_Yuv640x480Shorts(benchmark::State& state) { YuvBeside(state, 640, 480, false); }
void BM_Yuv1280x720Bytes(benchmark::State& state) { YuvBeside(state, 1280, 720, true); }
void BM_Yuv1280x720Shorts(benchmark::State& state) { YuvBeside(state, 1280, 720, false); }

// ---- drawing a pulled picture ----

constexpr int kDrawW = 640, kDrawH = 480;

// A decoder whose picture the renderer pulls (format 6).
class PulledDecoder : public VideoDecoder {
public:
    explicit PulledDecoder(const NaturalPicture& picture) : planes_(picture.Planes(true)) {
        converter_ = YuvConverter::Create();
    }
    ~PulledDecoder() override { YuvConverter::Destroy(converter_); }
    bool IsKeyFrame(DisplayObject*, const uint8_t*, int32_t) override { return true; }
    bool DecodeFrame(DisplayObject* instance, const uint8_t*, int32_t) override {
        SurfaceTarget target;
        BeginSurfaceDecode(instance, kDrawW, kDrawH, true, false, &target);
        const bool ok = !target.Descriptor() || converter_->ConvertFrame(&planes_, target.Descriptor()) == 0;
        return EndSurfaceDecode(&target, ok);
    }
    const YuvConverter* Converter() const { return converter_; }
    const YuvPlanes& Planes() const { return planes_; }

protected:
    const YuvPlanes* YuvPlanesOf() override { return &planes_; }
    const YuvConverter* ConverterOf() override { return converter_; }

private:
    YuvPlanes planes_;
    YuvConverter* converter_;
};

void BM_DrawPulledVideo640x480(benchmark::State& state) {
    const NaturalPicture picture(kDrawW, kDrawH);
    // The video: a stream of one frame (its data is never read by the pulled decoder).
    DrawStage video(VideoMovie(kDrawW, kDrawH, 3, {0x13, 0, 1, 0, 1, 0, 0}), kDrawW, kDrawH);
    DisplayObject* instance = video.First();
    auto* decoder = new PulledDecoder(picture);
    instance->props->videoSource->DropReference();
    instance->SetVideoSource(decoder);
    RenderMovieFrame(&video.player, -1, &video.target, 4);
    // The bitmap: the same picture converted once, shown by a rectangle with a bitmap fill.
    std::vector<uint32_t> pixels(size_t(kDrawW) * kDrawH);
    VideoImageDescriptor d{VideoImageDescriptor::kRgb32, kDrawW, kDrawH, 0, kDrawW * 4,
                           reinterpret_cast<uint8_t*>(pixels.data())};
    decoder->Converter()->ConvertFrame(&decoder->Planes(), &d);
    builder::MovieBuilder bitmapMovie;
    bitmapMovie.SetVersion(8).SetStageSize(kDrawW, kDrawH);
    builder::LosslessBitmap bmp{.id = 2, .format = 5, .width = kDrawW, .height = kDrawH};
    bmp.pixels = pixels;
    bitmapMovie.AddTag(bmp.TagCode(), bmp.Body());
    builder::ShapeDesc s;
    builder::MatrixDesc m;
    m.hasScale = true;
    m.scaleX = m.scaleY = 20 << 16;
    s.styles.fills = {builder::FillStyleDesc::Bitmap(0x43, 2, m)};
    s.records = builder::PolygonRecords({{0, 0}, {kDrawW * 20, 0}, {kDrawW * 20, kDrawH * 20}, {0, kDrawH * 20}}, 1);
    bitmapMovie.AddTag(22, builder::ShapeBody(22, 3, {0, kDrawW * 20, 0, kDrawH * 20}, s));
    builder::AddPlace(bitmapMovie, {.depth = 1, .character = 3, .matrix = builder::MatrixDesc()});
    bitmapMovie.ShowFrame();
    DrawStage bitmap(bitmapMovie.Build(), kDrawW, kDrawH);
    RenderMovieFrame(&bitmap.player, -1, &bitmap.target, 4);
    const std::vector<double> ms = MedianDrawTimes(state, {[&] { video.Redraw(); },
                                                           [&] {
                                                               decoder->Converter()->ConvertFrame(&decoder->Planes(), &d);
                                                               bitmap.Redraw();
                                                           }});
    state.counters["pulled_ms"] = ms[0];
    state.counters["bitmap_convert_ms"] = ms[1];
    state.counters["ratio"] = ms[0] / ms[1];
    // The two stages show the same pixels.
    int differing = 0;
    for (int y = 0; y < kDrawH; ++y)
        differing += std::memcmp(video.target.Row(y), bitmap.target.Row(y), size_t(kDrawW) * 4) != 0;
    state.counters["differing_rows"] = differing;
}

BENCHMARK(BM_ScreenVideoKeyFrame720p)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScreenVideoUpdate720p)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Yuv640x480Bytes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Yuv640x480Shorts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Yuv1280x720Bytes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Yuv1280x720Shorts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrawPulledVideo640x480)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tvx

BENCHMARK_MAIN();
