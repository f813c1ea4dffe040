// NetStream publishing against the suite's chunk-stream server in its publish mode: Publish.Start and
// BadName, send's data message (and no local call), the microphone's sound (recorded through SDL's disk
// driver), a replaced microphone's empty message, the camera's snapshot, and timestamps that never step back.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <thread>

#include "host/CaptureDeviceManager.h"
#include "net/ParsedUrl.h"
#include "remote/CameraList.h"
#include "remote/MessageBuffer.h"
#include "remote/MicrophoneList.h"
#include "remote/NetConnection.h"
#include "remote/NetSession.h"
#include "remote/NetStream.h"
#include "remote/PublishQueue.h"
#include "remote/SettingsStore.h"
#include "sound/SoundDescription.h"
#include "sound/SpeechCodec.h"
#include "support/CaptureFixture.h"
#include "support/ChunkTestServer.h"
#include "support/ProgramRig.h"
#include "support/ScriptedCamera.h"

namespace tvx {
namespace {

using test::ChunkTestServer;

class PublishTest : public testing::CaptureFixture {
public:
    PublishTest() {
        withCamera = true;
        // Eight seconds at 8 kHz, read faster than real time: more sound than a stalled queue may hold.
        for (int i = 0; i < 8000 * 8; ++i) recording.push_back(int16_t(9000 * std::sin(i * 0.05)));
    }
    void SetUp() override {
        CaptureFixture::SetUp();
        player.canAccessHook = [](const ScriptObject*, int) { return true; };
    }
    void TearDown() override {
        player.netConnections.CloseAll();
        if (player.netSessions) player.netSessions->DrainAll(true);
        CaptureFixture::TearDown();
    }
    // nc connected to the server, streams ns and ns2 whose onStatus log their codes.
    void Connect(ChunkTestServer& server) {
        Words("'nc' 0 'NetConnection' newf setvar 'log' '' setvar");
        Words("'rtmp://127.0.0.1:" + std::to_string(server.Port()) + "/app' 1 $nc 'connect' call pop");
        Words("'ns' $nc 1 'NetStream' newf setvar 'ns2' $nc 1 'NetStream' newf setvar");
        for (const std::string s : {"ns", "ns2"})
            DefineHandler(s, "onStatus", "info", "'log' $log '" + s + ":' + $info .code + ';' + setvar");
        ASSERT_TRUE(Pump([&] { return Stream("ns")->StreamId() != 0 && Stream("ns2")->StreamId() != 0; }));
    }
    NetStream* Stream(const char* name) { return NetStream::OfObject(ObjectVar(name)); }
    // Frames of the player until the predicate holds.
    bool Pump(const std::function<bool()>& done) {
        return testing::WaitUntil([&] {
            player.ServiceNetConnections();
            player.cameras->ServiceAll();
            player.microphones->ServiceAll();
            return done();
        }, testing::kPatienceMs, 2);
    }
    std::string Log() {
        std::string v = Var("log");
        return v.rfind("string:", 0) == 0 ? v.substr(7) : v;
    }
    std::vector<ChunkTestServer::Published> Of(ChunkTestServer& server, uint8_t type) {
        std::vector<ChunkTestServer::Published> out;
        for (auto& p : server.PublishedMessages())
            if (p.type == type) out.push_back(p);
        return out;
    }
};

// publish answers Start, the same name on another stream BadName (which closes that stream); send goes to
// the server as one data message only from a publishing stream, and calls nothing here.
TEST_F(PublishTest, PublishBadNameAndSend) {
    ChunkTestServer server;
    Connect(server);
    Words("'called' 0 setvar");
    {
        ActionAssembler a;
        builder::EmitWords(a, "$ns 'onCue'");
        builder::EmitFunction(a, {}, "'called' 1 setvar");
        builder::EmitWords(a, "set");
        RunIn(a, &context);
    }
    Words("'early' 1 $ns 'send' call pop");
    Words("'live' 1 $ns 'publish' call pop");
    ASSERT_TRUE(Pump([&] { return Log().find("ns:NetStream.Publish.Start;") != std::string::npos; })) << Log();
    Words("'live' 1 $ns2 'publish' call pop");
    ASSERT_TRUE(Pump([&] { return Log().find("ns2:NetStream.Publish.BadName;") != std::string::npos; })) << Log();
    EXPECT_EQ(Stream("ns2")->StreamMode(), NetStream::kIdle) << "BadName closes the stream";
    Words("2 'onCue' 2 $ns 'send' call pop 'x' 1 $ns2 'send' call pop");
    ASSERT_TRUE(Pump([&] { return !Of(server, 18).empty(); }));
    const auto data = Of(server, 18);
    ASSERT_EQ(data.size(), 1u) << "neither the early send nor the idle stream's";
    EXPECT_EQ(data[0].streamId, Stream("ns")->StreamId());
    EXPECT_EQ(data[0].payload, std::string("\x02\x00\x05onCue\x00\x40\x00\x00\x00\x00\x00\x00\x00", 17));
    EXPECT_EQ(Var("called"), "number:0");
    // publish(false) stops sending.
    Words("false 1 $ns 'publish' call pop 'y' 1 $ns 'send' call pop");
    Words("'live' 1 $ns 'publish' call pop 'z' 1 $ns 'send' call pop");
    ASSERT_TRUE(Pump([&] { return Of(server, 18).size() >= 2; }));
    EXPECT_EQ(Of(server, 18).size(), 2u);
    EXPECT_EQ(Of(server, 18)[1].payload, std::string("\x02\x00\x01z", 4));
}

// The microphone's speech reaches the server with never-falling timestamps; replacing it sends one empty
// audio message.
TEST_F(PublishTest, TheMicrophonesSoundAndItsReplacement) {
    ChunkTestServer server;
    Connect(server);
    Words("'m' 0 $Microphone 'get' call setvar 'live' 1 $ns 'publish' call pop $m 1 $ns 'attachAudio' call pop");
    ASSERT_TRUE(Pump([&] { return Of(server, 8).size() >= 10; }));
    Words("null 1 $ns 'attachAudio' call pop");
    ASSERT_TRUE(Pump([&] {
        for (auto& p : Of(server, 8))
            if (p.payload.empty()) return true;
        return false;
    }));
    Microphone* m = player.microphones->FindByScriptObject(ObjectVar("m"));
    ASSERT_NE(m, nullptr);
    EXPECT_FALSE(m->capture->Running()) << "its last user went";
    const auto audio = Of(server, 8);
    int empty = 0;
    for (size_t i = 0; i < audio.size(); ++i) {
        if (audio[i].payload.empty()) {
            ++empty;
            continue;
        }
        EXPECT_EQ(audio[i].payload.size(), 65u);
        EXPECT_EQ(uint8_t(audio[i].payload[0]), 0x52);
        if (i > 0) {
            EXPECT_GE(int32_t(audio[i].timestamp - audio[i - 1].timestamp), 0) << i;
        }
    }
    EXPECT_EQ(empty, 1);
}

// A snapshot of 500 sends one frame and a one-byte message 500 ms later in stream time, then the camera
// lets the stream go; -1 sends one frame; a queue limit's span is the stream's bufferLength.
TEST_F(PublishTest, CameraSnapshots) {
    ChunkTestServer server;
    Connect(server);
    Words("'c' 0 $Camera 'get' call setvar 'live' 1 $ns 'publish' call pop 500 $c 2 $ns 'attachVideo' call pop");
    Camera* c = player.cameras->FindByScriptObject(ObjectVar("c"));
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(Pump([&] { return Of(server, 9).size() >= 2; }));
    ASSERT_TRUE(Pump([&] { return !c->state->running; })) << "the camera let the stream go";
    auto video = Of(server, 9);
    ASSERT_EQ(video.size(), 2u);
    EXPECT_EQ(uint8_t(video[0].payload[0]) >> 4, 1) << "a key frame";
    EXPECT_EQ(video[1].payload, std::string("\x02", 1));
    EXPECT_EQ(video[1].timestamp - video[0].timestamp, 500u);
    Words("-1 $c 2 $ns 'attachVideo' call pop");
    ASSERT_TRUE(Pump([&] { return Of(server, 9).size() >= 3 && !c->state->running; }));
    EXPECT_EQ(Of(server, 9).size(), 3u);
    EXPECT_GE(int32_t(Of(server, 9)[2].timestamp - video[0].timestamp), 0);
    for (int32_t length : {0x7FFFFFFF, int32_t(0x80000000)}) {
        Words(std::to_string(length) + " $c 2 $ns 'attachVideo' call pop");
        const size_t before = Of(server, 9).size();
        ASSERT_TRUE(Pump([&] { return Of(server, 9).size() > before && !c->state->running; })) << length;
    }
}

// A server that stops reading: the client's flow gate closes on the camera's pictures (key frames only,
// at the best quality), then the camera goes and the microphone offers 8 s of sound at once. With 2 s of
// buffer time the queue never spans more than twice that: the server, reading again, gets at most the
// newest 4 s of the sound, in order, ending with the silence's empty message, and NetStream.Buffer.Full
// was owed.
TEST_F(PublishTest, AStalledServerKeepsTheQueueWithinItsLimit) {
    ChunkTestServer server;
    // A small window: past its first allowance the gate closes after ten windows unacknowledged.
    server.SetPeerBandwidth(1000, 0);
    Connect(server);
    Words("2 1 $ns 'setBufferTime' call pop 'live' 1 $ns 'publish' call pop");
    ASSERT_TRUE(Pump([&] { return Log().find("ns:NetStream.Publish.Start;") != std::string::npos; })) << Log();
    // A data message the server acknowledges: the client's allowance shrinks to the window.
    Words("'onText' '" + std::string(3000, 'x') + "' 2 $ns 'send' call pop");
    ASSERT_TRUE(Pump([&] {
        for (const auto& w : server.Traffic())
            if (w.sent && w.type == 3) return !Of(server, 18).empty();
        return false;
    }));
    server.StallReading(true);
    Words("'c' 0 $Camera 'get' call setvar 1 1 $c 'setKeyFrameInterval' call pop 0 100 2 $c 'setQuality' call pop");
    Words("$c 1 $ns 'attachVideo' call pop");
    PublishQueue& queue = Stream("ns")->Queue();
    ASSERT_EQ(queue.Limit(), 2000u);
    // Pictures wait in the queue behind the closed gate (ten windows sent past the last acknowledgement):
    // nothing more leaves. Waiting pictures alone do not show it: a sender that a busy machine keeps from
    // running leaves them queued while the gate is still open, and would then let the first sound out.
    NetSession* session = player.netConnections.head->session;
    ChunkSession& sender = session->Sender();
    ASSERT_TRUE(Pump([&] {
        return queue.Count(PublishQueue::kVideo) >= 3 &&
               sender.BytesSent() > sender.SendLimit() + 10 * sender.BandwidthLimit();
    })) << sender.BytesSent() << " sent, limit " << sender.SendLimit();
    Words("null 1 $ns 'attachVideo' call pop 'm' 0 $Microphone 'get' call setvar $m 1 $ns 'attachAudio' call pop");
    Microphone* m = player.microphones->FindByScriptObject(ObjectVar("m"));
    ASSERT_NE(m, nullptr);
    uint32_t widest = 0;
    bool sounded = false;
    // The whole recording is delivered (the microphone went silent after sound) while nothing leaves.
    ASSERT_TRUE(Pump([&] {
        widest = std::max(widest, queue.Span());
        sounded |= !m->capture->silent;
        return sounded && m->capture->silent && Log().find("ns:NetStream.Buffer.Full;") != std::string::npos;
    })) << Log() << " widest " << widest;
    EXPECT_LE(widest, 2 * 2000u + 100);
    EXPECT_EQ(session->Sent().messages[0], 0u) << "no sound left before the server read again";
    server.StallReading(false);
    ASSERT_TRUE(Pump([&] {
        const auto audio = Of(server, 8);
        return !audio.empty() && audio.back().payload.empty();
    })) << "the sound up to the silence's empty message";
    const auto audio = Of(server, 8);
    ASSERT_GE(audio.size(), 2u);
    const uint32_t first = audio.front().timestamp, last = audio[audio.size() - 2].timestamp;
    // 10 s were offered (the recording and the quiet 2 s before the microphone counts as silent).
    EXPECT_LE(last - first, 2 * 2000u + 32) << "only the newest sound was kept";
    EXPECT_LE(audio.size(), size_t(2 * 2000 / 32 + 2));
    for (size_t i = 1; i + 1 < audio.size(); ++i)
        EXPECT_EQ(audio[i].timestamp - audio[i - 1].timestamp, 32u) << "blocks in order, none missing between, " << i;
    const auto video = Of(server, 9);
    for (size_t i = 1; i < video.size(); ++i)
        EXPECT_GE(int32_t(video[i].timestamp - video[i - 1].timestamp), 0) << "picture " << i;
}

// The rate changed again and again while publishing: every sound message the server gets is whole in the
// format it names, and the timestamps never step back.
TEST_F(PublishTest, RatesChangedWhilePublishing) {
    ChunkTestServer server;
    Connect(server);
    Words("'m' 0 $Microphone 'get' call setvar 'live' 1 $ns 'publish' call pop $m 1 $ns 'attachAudio' call pop");
    ASSERT_TRUE(Pump([&] { return Log().find("ns:NetStream.Publish.Start;") != std::string::npos; })) << Log();
    const int32_t rates[] = {5, 8, 11, 16, 22, 44};
    for (int i = 0; i < 300; ++i) {
        Words(std::to_string(rates[i % 6]) + " 1 $m 'setRate' call pop");
        if (i % 30 == 0) {
            const size_t seen = Of(server, 8).size();
            ASSERT_TRUE(Pump([&] { return Of(server, 8).size() > seen; })) << i;
        }
    }
    Words("null 1 $ns 'attachAudio' call pop");
    const auto audio = Of(server, 8);
    ASSERT_GT(audio.size(), 10u);
    for (size_t i = 0; i < audio.size(); ++i) {
        if (i > 0) {
            EXPECT_GE(int32_t(audio[i].timestamp - audio[i - 1].timestamp), 0) << i;
        }
        if (audio[i].payload.empty()) continue;
        SoundDescription d{};
        d.Set(uint8_t(audio[i].payload[0]), 0, true);
        int32_t rate = 0;
        bool known = false;
        for (int32_t r : rates) known |= AudioCaptureDevice::FormatForRate(r, &rate) == uint8_t(audio[i].payload[0]);
        EXPECT_TRUE(known) << int(uint8_t(audio[i].payload[0]));
        EXPECT_EQ(audio[i].payload.size(), d.sampleCount / 4 + 1) << int(uint8_t(audio[i].payload[0]));
    }
}

}  // namespace
}  // namespace tvx

namespace tvx {
namespace {

// A hostile device while the stream publishes it: 10,000 formats, setMode(10000, 10000, 10000), frames
// shorter than the size it agreed to, then the device vanishes mid-capture. The mode stays within what
// the device lists, short frames are never copied, the capture stops, the camera reports no frames, the
// stream goes on (send still reaches the server) and the messages alive stay few throughout.
TEST_F(PublishTest, AHostileCameraWhilePublishing) {
    testing::ScriptedNode hostile;
    hostile.path = "/dev/video0";
    hostile.card = "Hostile";
    hostile.generatedFormats = 10000;
    hostile.painter = [](uint8_t* bits, uint32_t width, uint32_t height, uint32_t n) {
        for (size_t i = 0; i < size_t(width) * height * 2; ++i) bits[i] = uint8_t(i * 7 + n);
    };
    bus->AddNode(hostile);
    ChunkTestServer server;
    Connect(server);
    Words("'c' 0 $Camera 'get' call setvar 10000 10000 10000 3 $c 'setMode' call pop");
    EXPECT_EQ(Eval("$c .name"), "string:Hostile");
    Camera* c = player.cameras->FindByScriptObject(ObjectVar("c"));
    ASSERT_NE(c, nullptr);
    const int64_t liveBefore = MessageBuffer::Live();
    int64_t liveMost = liveBefore;
    auto pump = [&](const std::function<bool()>& done) {
        return Pump([&] {
            liveMost = std::max(liveMost, MessageBuffer::Live());
            return done();
        });
    };
    Words("'live' 1 $ns 'publish' call pop $c 1 $ns 'attachVideo' call pop");
    ASSERT_TRUE(pump([&] { return Log().find("ns:NetStream.Publish.Start;") != std::string::npos; })) << Log();
    ASSERT_TRUE(c->state->running);
    {
        std::lock_guard<std::recursive_mutex> hold(c->state->lock);
        EXPECT_GE(c->state->width, 1);
        EXPECT_LE(c->state->width, int32_t(160 + CaptureDevice::kMaxFormats - 1)) << "no wider than the widest listed";
        EXPECT_EQ(c->state->height, 120);
        EXPECT_LE(c->state->requestedFps, 30);
    }
    const uint32_t width = bus->Width();
    ASSERT_GT(width, 0u);
    bus->Release(2);
    ASSERT_TRUE(pump([&] { return c->state->framesAccepted >= 1; }));
    // Frames that claim less than the picture: handed out, never taken.
    const uint32_t accepted = c->state->framesAccepted;
    bus->SetBytesUsed(0, width * 120 * 2 - 1);
    const int handed = bus->FramesHandedOut();
    bus->Release(4);
    ASSERT_TRUE(pump([&] { return bus->FramesHandedOut() >= handed + 4; }));
    EXPECT_LE(c->state->framesAccepted.load(), accepted + 1) << "at most the whole frame in flight";
    const uint32_t beforeVanish = c->state->framesAccepted;
    bus->Vanish();
    ASSERT_TRUE(pump([&] { return !c->state->source->Capturing(); }));
    bus->Release(5);
    ASSERT_TRUE(pump([&] { return c->CurrentFps() == 0; }))
        << "the camera reports no frames: " << c->CurrentFps() << " fps over " << c->meter.SampleCount()
        << " samples, " << c->framesShown << " frames shown, " << c->state->framesAccepted << " accepted";
    EXPECT_EQ(c->state->framesAccepted.load(), beforeVanish);
    EXPECT_EQ(Eval("$c .currentFps"), "number:0");
    // The stream and the player go on.
    Words("'still' 1 $ns 'send' call pop");
    ASSERT_TRUE(pump([&] { return !Of(server, 18).empty(); }));
    EXPECT_LE(liveMost - liveBefore, 64) << "messages alive at most";
}

}  // namespace
}  // namespace tvx

namespace tvx {
namespace {

// Publishing while the script changes the rate 100 times a second for 5 s: every sound message is whole
// for the format it names, timestamps never step back, the capture still runs at the last rate asked,
// and no message is kept once the sound stops.
TEST_F(PublishTest, TheRateChangedAHundredTimesASecondForFiveSeconds) {
    ChunkTestServer server;
    Connect(server);
    Words("'m' 0 $Microphone 'get' call setvar 'live' 1 $ns 'publish' call pop $m 1 $ns 'attachAudio' call pop");
    ASSERT_TRUE(Pump([&] { return Log().find("ns:NetStream.Publish.Start;") != std::string::npos; })) << Log();
    Microphone* m = player.microphones->FindByScriptObject(ObjectVar("m"));
    ASSERT_NE(m, nullptr);
    const int64_t liveBefore = MessageBuffer::Live();
    int64_t liveMost = liveBefore;
    const int32_t rates[] = {5, 8, 11, 16, 22, 44};
    // The changes keep to a 10 ms schedule; the player's frames run in between.
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 500; ++i) {
        const auto due = start + std::chrono::milliseconds(10 * i);
        while (std::chrono::steady_clock::now() < due) {
            player.ServiceNetConnections();
            player.microphones->ServiceAll();
            liveMost = std::max(liveMost, MessageBuffer::Live());
            std::this_thread::sleep_until(std::min(due, std::chrono::steady_clock::now() + std::chrono::milliseconds(2)));
        }
        Words(std::to_string(rates[i % 6]) + " 1 $m 'setRate' call pop");
    }
    EXPECT_TRUE(m->capture->Running());
    // A running capture takes a new rate at its next block.
    const std::string last = "number:" + std::to_string(rates[499 % 6]);
    EXPECT_TRUE(Pump([&] { return Eval("$m .rate") == last; })) << Eval("$m .rate");
    // How many messages come while the rate changes depends on the machine's pace (a new rate reopens the
    // device), so the test asks only that sound went on through the changes and after them.
    const size_t seen = Of(server, 8).size();
    EXPECT_GT(seen, 0u) << "no sound while the rate changed";
    ASSERT_TRUE(Pump([&] { return Of(server, 8).size() > seen + 2; })) << "sound still flows";
    Words("null 1 $ns 'attachAudio' call pop");
    const auto audio = Of(server, 8);
    for (size_t i = 0; i < audio.size(); ++i) {
        if (i > 0) {
            EXPECT_GE(int32_t(audio[i].timestamp - audio[i - 1].timestamp), 0) << i;
        }
        if (audio[i].payload.empty()) continue;
        SoundDescription d{};
        d.Set(uint8_t(audio[i].payload[0]), 0, true);
        EXPECT_EQ(audio[i].payload.size(), d.sampleCount / 4 + 1) << int(uint8_t(audio[i].payload[0]));
    }
    // Without a publish queue nothing bounds how much sound waits for the sender, so how many messages are
    // alive at once follows the machine's pace (67 under the sanitizer beside other work). What must hold
    // is that none is kept: once the sound has stopped and gone out, those alive are back to before.
    EXPECT_TRUE(Pump([&] { return MessageBuffer::Live() - liveBefore <= 0; }))
        << MessageBuffer::Live() - liveBefore << " messages kept after the sound stopped (at most "
        << liveMost - liveBefore << " alive at once)";
}

// Full-scale square waves at gain 100 (ten times, clipped: the same full-scale waves) are published as
// the speech encoder makes them of those samples, block for block from the first.
class PublishSquareTest : public PublishTest {
public:
    PublishSquareTest() {
        recording.clear();
        for (int i = 0; i < 8000 * 2; ++i) recording.push_back((i / 20) % 2 ? int16_t(32767) : int16_t(-32768));
    }
};

TEST_F(PublishSquareTest, FullScaleSquareWavesAtGainHundred) {
    ChunkTestServer server;
    Connect(server);
    Words("'m' 0 $Microphone 'get' call setvar 100 1 $m 'setGain' call pop 'live' 1 $ns 'publish' call pop");
    Words("$m 1 $ns 'attachAudio' call pop");
    const size_t blocks = recording.size() / kSpeechFrameSamples;
    // The last block of the file and quiet ones after it end the sound: the first blocks suffice.
    ASSERT_TRUE(Pump([&] { return Of(server, 8).size() >= blocks / 2; }));
    Words("null 1 $ns 'attachAudio' call pop");
    std::vector<std::string> expected;
    SpeechHandle* encoder = nullptr;
    ASSERT_EQ(SpeechEncoder::Create(&encoder), kSpeechDone);
    for (size_t b = 0; b < blocks; ++b) {
        std::string payload(1 + kSpeechFrameBytes, '\0');
        payload[0] = '\x52';
        int16_t frame[kSpeechFrameSamples];
        std::memcpy(frame, recording.data() + b * kSpeechFrameSamples, sizeof frame);
        SpeechRequest r{frame, kSpeechFrameSamples, reinterpret_cast<uint8_t*>(payload.data()) + 1, kSpeechFrameBytes,
                        0, 0, 0, 0};
        ASSERT_EQ(SpeechEncoder::EncodeFrame(encoder, &r), kSpeechDone);
        expected.push_back(payload);
    }
    SpeechEncoder::Destroy(&encoder);
    const auto audio = Of(server, 8);
    for (size_t i = 0; i < blocks / 2; ++i) EXPECT_EQ(audio[i].payload, expected[i]) << "block " << i;
}

}  // namespace
}  // namespace tvx
