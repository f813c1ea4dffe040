// Streamed video as a person sees it: tvxplayer plays a movie whose Video object attaches a NetStream that
// plays a TVV file (made here with the project's encoders) progressively from disk, or from the suite's
// chunk-stream server; the window shows the pictures: screen video exactly as encoded, H.263-style video as
// the decoder's planes converted by the table form, within 3 per channel, VP6-style video as the test's
// own model of its pictures (written beside the decoder), converted the same way.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ActionAssembler.h"
#include "MovieBuilder.h"
#include "ScreenVideoEncoder.h"
#include "ScriptWords.h"
#include "TimelineTags.h"
#include "TvvWriter.h"
#include "player/TagTable.h"
#include "support/ChunkTestServer.h"
#include "support/HttpTestServer.h"
#include "support/Vp6Movie.h"
#include "video/H263Decoder.h"
#include "video/H263Encoder.h"
#include "video/H263Sequences.h"
#include "video/YuvConverter.h"

// Last: the X headers define short macros (None, Bool, Status) that other headers use as names.
#include "OwnFoldersWindow.h"

using namespace windowrig;

namespace {

using namespace tvx;

constexpr int kW = 200, kH = 150, kVideoW = 96, kVideoH = 64, kLeft = 20, kTop = 30, kFrames = 6;
constexpr uint16_t kVideo = 5;

struct Clip {
    std::vector<uint8_t> tvv;
    std::vector<uint32_t> last;  // the last picture, 0xRRGGBB
    int tolerance;
    uint8_t videoFlags = 0;  // of the Video object the stream is shown in
};

// Desktop-like pictures that move from frame to frame, sent as screen video (lossless).
Clip ScreenVideoClip() {
    Clip clip{{}, {}, 0};
    builder::ScreenVideoEncoder encoder(1, 32, 32);
    builder::TvvWriter file(1);
    for (int f = 0; f < kFrames; ++f) {
        builder::ScreenPicture p{kVideoW, kVideoH, std::vector<uint32_t>(kVideoW * kVideoH, 0x3a6ea5)};
        for (int y = 10; y < 40; ++y)
            for (int x = 5 + 6 * f; x < 45 + 6 * f; ++x) p.pixels[y * kVideoW + x] = y < 16 ? 0x000080 : 0xd4d0c8;
        for (int y = 0; y < kVideoH; ++y) p.pixels[y * kVideoW + (f * 13) % kVideoW] = 0xff00ff;
        file.Video(100 * f, encoder.Encode(p, f == 0));
        clip.last = p.pixels;
    }
    clip.tvv = file.Bytes();
    return clip;
}

// Camera-like pictures through the project's H.263-style encoder; each message is the frame byte and the
// picture.
Clip H263Clip() {
    Clip clip{{}, {}, 3};
    H263Encoder* e = H263Encoder::Create(kVideoW, kVideoH);
    H263EncoderSettings s;
    H263Encoder::GetSettings(e, &s);
    s.fastMode = 0;
    s.disposableCount = 0;
    s.deblocking = 0;
    H263Encoder::SetSettings(e, &s);
    H263Decoder* d = H263Decoder::Create(kVideoW, kVideoH);
    YuvConverter* c = YuvConverter::Create();
    builder::TvvWriter file(1);
    std::vector<uint8_t> out(128 * 80 * 4 + 1024);
    for (int t = 0; t < kFrames; ++t) {
        const test::YuvPicture p =
            test::MakeScenePicture(t % 2 ? test::Scene::kTexture : test::Scene::kText, kVideoW, kVideoH, t, 5);
        uint32_t length = static_cast<uint32_t>(out.size());
        e->EncodePlanes(p.Input(), t == 0, 0, 35, 12.0f, out.data(), &length, nullptr, nullptr);
        std::vector<uint8_t> message{static_cast<uint8_t>(t == 0 ? 0x12 : 0x22)};
        message.insert(message.end(), out.begin(), out.begin() + length);
        file.Video(100 * t, message);
        // The oracle: the codec itself on the same bytes, converted by the tables.
        EXPECT_EQ(d->Decode(out.data(), length), 0);
    }
    for (int y = 0; y < kVideoH; ++y)
        for (int x = 0; x < kVideoW; ++x)
            clip.last.push_back(c->PixelFromTables(d->DisplayPlane(0)[y * d->YStride() + x],
                                                   d->DisplayPlane(1)[(y / 2) * d->ChromaStride() + x / 2],
                                                   d->DisplayPlane(2)[(y / 2) * d->ChromaStride() + x / 2]) &
                                0xffffff);
    YuvConverter::Destroy(c);
    H263Decoder::Destroy(d);
    H263Encoder::Destroy(e);
    clip.tvv = file.Bytes();
    return clip;
}

// VP6-style frames from the suite's stream writer: a key frame, then inter frames whose macroblocks use
// every mode with motion vectors. A stream message is the frame byte, the crop byte (none here) and the
// frame. The Video asks for the decoded picture unfiltered, so the writer's model is exact.
Clip Vp6Clip() {
    namespace vp6 = tvx::testing::vp6movie;
    Clip clip{{}, {}, 3, vp6::kShowDecoded};
    std::mt19937 rng(61);
    tvx::testing::Vp6StreamWriter writer;
    builder::TvvWriter file(1);
    for (int t = 0; t < kFrames; ++t) {
        tvx::testing::Vp6WriterFrame f = vp6::RandomFrameFor(rng, t == 0, kVideoH / 16, kVideoW / 16, t == 0 ? 6 : 2);
        f.profile = 3;
        f.filterMode = 1;
        for (size_t k = 0; k < f.macroblocks.size(); ++k) {
            f.macroblocks[k].mode = t == 0 ? 1 : static_cast<int>((k + t) % 10);
            f.macroblocks[k].delta = {static_cast<int16_t>(3 * t - 7), 5};
        }
        std::vector<uint8_t> message{static_cast<uint8_t>(t == 0 ? 0x14 : 0x24), 0};
        const std::vector<uint8_t> frame = writer.WriteFrame(f);
        message.insert(message.end(), frame.begin(), frame.end());
        file.Video(100 * t, message);
    }
    vp6::Converter conv;
    for (int y = 0; y < kVideoH; ++y)
        for (int x = 0; x < kVideoW; ++x) clip.last.push_back(conv.Of(writer.Expected(), x, y));
    clip.tvv = file.Bytes();
    return clip;
}

// A Video object of no frames of its own at (kLeft, kTop); the first frame connects (to null for a file,
// or to the server), attaches a new stream to the Video and plays the name.
std::vector<uint8_t> Movie(const std::string& connectTo, const std::string& name, uint8_t videoFlags) {
    builder::MovieBuilder movie;
    movie.SetVersion(8).SetStageSize(kW, kH).SetFrameRate(0x0C00);
    movie.AddTag(kTagBackgroundColor, builder::TagWriter().Rgb(255, 255, 255));
    builder::AddVideoStream(movie, {.id = kVideo, .frames = 0, .width = kVideoW, .height = kVideoH, .flags = videoFlags, .codec = 2});
    builder::AddPlace(movie, {.depth = 1, .character = kVideo,
                              .matrix = builder::MatrixDesc::Translate(kLeft * 20, kTop * 20), .name = "v"});
    builder::ActionAssembler a;
    builder::EmitWords(a, "'nc' 0 'NetConnection' newf setvar " + connectTo + " 1 $nc 'connect' call pop");
    builder::EmitWords(a, "'ns' $nc 1 'NetStream' newf setvar $ns 1 $v 'attachVideo' call pop");
    builder::EmitWords(a, "'" + name + "' 1 $ns 'play' call pop stop");
    movie.AddTag(kTagActions, a.Build());
    movie.ShowFrame();
    return movie.Build();
}

bool Near(uint32_t a, uint32_t b, int tolerance) {
    for (int shift = 0; shift < 24; shift += 8) {
        const int d = static_cast<int>((a >> shift) & 0xff) - static_cast<int>((b >> shift) & 0xff);
        if (d > tolerance || d < -tolerance) return false;
    }
    return true;
}

class StreamVideoWindow : public OwnFoldersWindow, public ::testing::WithParamInterface<bool> {
protected:
    // Plays the clip from a file beside the movie (fromServer false) or from the server, and waits until
    // the window shows its last picture on a white stage; the pixels still wrong at the end.
    int Play(const Clip& clip, bool fromServer) {
        test::ChunkTestServer server;
        std::string connectTo = "null";
        if (fromServer) {
            server.AddStreamFile("clip", clip.tvv);
            connectTo = "'rtmp://127.0.0.1:" + std::to_string(server.Port()) + "/app'";
        } else {
            dir_.Write("clip.tvv", clip.tvv);
        }
        const std::string movie = dir_.Write("stream.tvx", Movie(connectTo, fromServer ? "clip" : "clip.tvv", clip.videoFlags));
        const std::vector<std::string> env = HermeticEnv();
        if (fromServer) {
            // A local movie reaches the network only from a folder the user trusts.
            std::string config = dir_.path + "/XDG_CONFIG_HOME";
            for (const char* part : {"/tvxplayer", "/TavroPlayerTrust"}) mkdir((config += part).c_str(), 0700);
            const std::string trusted = dir_.path + "\n";
            dir_.Write("XDG_CONFIG_HOME/tvxplayer/TavroPlayerTrust/tests.cfg",
                       std::vector<uint8_t>(trusted.begin(), trusted.end()));
        }
        if (!player_.Start({TVXPLAYER_PATH, "--mute", movie}, env)) return -1;
        const Window window = WaitForWindow();
        EXPECT_NE(window, 0u) << player_.Errors();
        if (!window) return -1;
        int wrong = -1;
        Screenshot shot;
        WaitForPicture(display_, window, kPatienceMs, &shot, [&](const Screenshot& s) {
            if (s.width < kW || s.height < kH) return false;
            wrong = 0;
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x) {
                    const bool inside = x >= kLeft && y >= kTop && x < kLeft + kVideoW && y < kTop + kVideoH;
                    const uint32_t want = inside ? clip.last[(y - kTop) * kVideoW + x - kLeft] : 0xffffff;
                    wrong += !Near(s.At(x, y), want, inside ? clip.tolerance : 0);
                }
            return wrong == 0;
        });
        return wrong;
    }
};

TEST_P(StreamVideoWindow, ScreenVideoShowsItsPictures) {
    EXPECT_EQ(Play(ScreenVideoClip(), GetParam()), 0) << player_.Errors();
}

TEST_P(StreamVideoWindow, H263VideoShowsTheDecodedPictures) {
    EXPECT_EQ(Play(H263Clip(), GetParam()), 0) << player_.Errors();
}

TEST_P(StreamVideoWindow, Vp6VideoShowsTheModelsPictures) {
    EXPECT_EQ(Play(Vp6Clip(), GetParam()), 0) << player_.Errors();
}

// The file itself opened as the desktop opens it: by its path (named with a blank and a letter past
// ASCII), or by its URL from a server that sends it in small pieces. The window takes the picture's size
// and shows the clip's last picture, its whole area the video.
enum class VideoFileSource { kScreenVideoFile, kH263File, kH263FromServer };

class VideoFileWindow : public OwnFoldersWindow, public ::testing::WithParamInterface<VideoFileSource> {};

TEST_P(VideoFileWindow, TheFileOpensAsAWindowOfItsPicture) {
    const Clip clip = GetParam() == VideoFileSource::kScreenVideoFile ? ScreenVideoClip() : H263Clip();
    std::string name = dir_.Write("my clip \xC3\xA9.tvv", clip.tvv);
    std::unique_ptr<test::HttpTestServer> server;
    if (GetParam() == VideoFileSource::kH263FromServer) {
        test::HttpReply reply;
        reply.headers.push_back({"Content-Type", "video/x-tvv"});
        reply.body.assign(clip.tvv.begin(), clip.tvv.end());
        reply.trickleBytes = 300;
        reply.trickleMs = 2;
        server = std::make_unique<test::HttpTestServer>(
            [reply](const test::HttpRecordedRequest&) { return reply; });
        ASSERT_TRUE(server->Start());
        name = server->Url("/clips/clip.tvv");
    }
    ASSERT_TRUE(player_.Start({TVXPLAYER_PATH, "--mute", name}, HermeticEnv()));
    const Window window = WaitForWindow();
    ASSERT_NE(window, 0u) << player_.Errors();
    int wrong = -1, width = 0, height = 0;
    Screenshot shot;
    // A window narrower than the menu bar's titles is widened by an even number of pixels (and one lower
    // than twice the bar made higher so): the picture stands in its middle at its own size.
    WaitForPicture(display_, window, kPatienceMs, &shot, [&](const Screenshot& s) {
        width = s.width, height = s.height;
        if (s.width < kVideoW || (s.width - kVideoW) % 2 != 0) return false;
        if (s.height < kVideoH || (s.height - kVideoH) % 2 != 0) return false;
        const int left = (s.width - kVideoW) / 2, top = (s.height - kVideoH) / 2;
        wrong = 0;
        for (int y = 0; y < kVideoH; ++y)
            for (int x = 0; x < kVideoW; ++x)
                wrong += !Near(s.At(left + x, top + y), clip.last[y * kVideoW + x], clip.tolerance);
        return wrong == 0;
    });
    EXPECT_GE(width, kVideoW);
    EXPECT_GE(height, kVideoH);
    EXPECT_EQ(wrong, 0) << player_.Errors();
}

// A video file is fetched once for its pictures: the movie made of its first ones takes no more of its
// own transfer, which ends (here the server's first answer never ends by itself: it repeats the file
// until the client goes away), while the NetStream's fetch plays it whole.
TEST(VideoFileFetch, TheMoviesOwnTransferEndsOnceTheMovieIsMade) {
    const Clip clip = ScreenVideoClip();
    std::atomic<int> requests{0};
    test::HttpTestServer server([&](const test::HttpRecordedRequest&) {
        test::HttpReply reply =
            test::HttpReply::Ok(std::string(clip.tvv.begin(), clip.tvv.end()), "video/x-tvv");
        if (requests.fetch_add(1) == 0) {
            reply.endless = true;
            reply.sendLength = false;
        }
        return reply;
    });
    ASSERT_TRUE(server.Start());
    tvx::testing::PrivateHome home;
    tvx::testing::Program player;
    std::vector<std::string> env = home.Env();
    env.push_back("SDL_VIDEODRIVER=dummy");
    ASSERT_TRUE(player.Start({TVXPLAYER_PATH, "--headless", "--mute", server.Url("/clip.tvv")}, env));
    // Both the movie's fetch and the NetStream's are over while the program plays on.
    EXPECT_TRUE(tvx::testing::WaitUntil([&] { return server.FinishedConnections() >= 2; }))
        << player.Errors();
    EXPECT_EQ(server.RequestCount(), 2u);
    EXPECT_FALSE(player.Ended()) << player.Errors();
}

INSTANTIATE_TEST_SUITE_P(Sources, VideoFileWindow,
                         ::testing::Values(VideoFileSource::kScreenVideoFile, VideoFileSource::kH263File,
                                           VideoFileSource::kH263FromServer),
                         [](const ::testing::TestParamInfo<VideoFileSource>& info) -> std::string {
                             switch (info.param) {
                                 case VideoFileSource::kScreenVideoFile: return "ScreenVideoFile";
                                 case VideoFileSource::kH263File: return "H263File";
                                 default: return "H263FromServer";
                             }
                         });

INSTANTIATE_TEST_SUITE_P(Sources, StreamVideoWindow, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "FromServer" : "FromFile";
                         });

}  // namespace
