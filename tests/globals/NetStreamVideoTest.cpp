// A NetStream's pictures and sound on the stage: Video.attachVideo and MovieClip.attachAudio as movies
// call them, the frames a decoder sees (a recording decoder put in the stream's factory, on a clock the
// test moves), the real screen-video decoder showing the pictures it was given, the frame-rate meter,
// and what happens when the Video, the clip or the stream goes first.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "ClipFixture.h"
#include "ScreenVideoEncoder.h"
#include "TvvWriter.h"
#include "player/DisplayObject.h"
#include "player/Timeline.h"
#include "remote/AttachedAudio.h"
#include "remote/MessageBuffer.h"
#include "remote/NetConnection.h"
#include "remote/NetStream.h"
#include "remote/ProgressiveReader.h"
#include "render/PixelBuffer.h"
#include "sys/SystemClock.h"
#include "video/VideoDecoder.h"

namespace tvx {
namespace {

class ManualClock : public ClockSource {
public:
    ManualClock() { SetClockSource(this); }
    ~ManualClock() override { SetClockSource(nullptr); }
    uint64_t Ticks() override { return ms; }
    uint64_t TicksPerSecond() override { return 1000; }
    std::atomic<uint64_t> ms{5000};
};

struct SeenFrame {
    uint8_t frameByte;
    uint32_t timestamp;
    bool shown;  // decoded into the Video, not only to keep the decoder's state
    bool operator==(const SeenFrame&) const = default;
};
std::vector<SeenFrame> seen;
int32_t decodersMade = 0;

// Records every message it is given and paints an 8 x 6 picture whose colour is the frame's timestamp.
class RecordingDecoder : public VideoDecoder {
public:
    explicit RecordingDecoder(int32_t codec) : codec_(codec) {}
    int32_t CodecIdAt(int32_t index) override { return index == 0 ? codec_ : -1; }
    bool DecodePacket(DisplayObject* instance, const MessageBuffer* message, bool direct) override {
        seen.push_back({message->Data()[0], message->Timestamp(), instance != nullptr});
        SurfaceTarget target;
        BeginSurfaceDecode(instance, 8, 6, direct, true, &target);
        if (const VideoImageDescriptor* out = target.Descriptor())
            for (int32_t y = 0; y < out->height; ++y)
                for (int32_t x = 0; x < out->width; ++x)
                    reinterpret_cast<uint32_t*>(out->bits + y * out->rowBytes)[x] = 0xFF000000u | message->Timestamp();
        return EndSurfaceDecode(&target, true);
    }

private:
    int32_t codec_;
};

VideoDecoder* MakeRecordingDecoder(int32_t codec) {
    ++decodersMade;
    return new RecordingDecoder(codec);
}

// Keeps what the live output writes.
class RecordingDevice : public WaveOutDevice {
public:
    explicit RecordingDevice(WaveOutOwner* owner) : WaveOutDevice(owner), owner_(owner) { made.push_back(this); }
    ~RecordingDevice() override { std::erase(made, this); }
    bool Open() override { return open = true; }
    void Close() override { open = false; }
    void Reset() override {
        for (WaveOutBuffer* b : pending) owner_->OnBufferDone(b);
        pending.clear();
    }
    // Held back by the output (reported as playing: the position is the test's to move).
    void Pause() override { held = true; }
    void Resume() override { held = false; }
    bool IsPaused() override { return false; }
    // The device played everything written.
    void PlayAll() {
        Lock();
        for (WaveOutBuffer* b : pending) owner_->OnBufferDone(b);
        pending.clear();
        Unlock();
    }
    void Write(WaveOutBuffer* b) override {
        // The device plays 16-bit stereo: the channels are kept apart.
        const auto* s = reinterpret_cast<const int16_t*>(b->samples);
        for (int32_t i = 0; i + 1 < b->filled / 2; i += 2) {
            written.push_back(s[i]);
            right.push_back(s[i + 1]);
        }
        pending.push_back(b);
    }
    void Prepare(WaveOutBuffer*) override {}
    void Unprepare(WaveOutBuffer*) override {}
    static std::vector<RecordingDevice*> made;
    std::vector<int16_t> written;  // the left channel
    std::vector<int16_t> right;
    std::vector<WaveOutBuffer*> pending;
    bool open = false;
    bool held = false;

private:
    WaveOutOwner* owner_;
};
std::vector<RecordingDevice*> RecordingDevice::made;

CaptureListener* MakeRecordingDevice(WaveOutOwner* owner) { return new RecordingDevice(owner); }

MessageBuffer* Message(uint8_t type, uint32_t timestamp, const std::vector<uint8_t>& payload) {
    auto* m = new MessageBuffer(static_cast<uint32_t>(payload.size()));
    if (!payload.empty()) std::copy(payload.begin(), payload.end(), m->Data());
    m->SetType(type);
    m->SetLength(static_cast<uint32_t>(payload.size()));
    m->SetTimestamp(timestamp);
    return m;
}

// A video message of the H.263-style codec: frame type 1 key, 2 inter, 3 disposable.
MessageBuffer* Frame(int type, uint32_t timestamp, int codec = 2) {
    return Message(9, timestamp, {static_cast<uint8_t>(type << 4 | codec), 0, 0, 0});
}

// 16-bit mono raw sound at 44.1 kHz, sample i = base + 2 i.
MessageBuffer* Pcm(uint32_t timestamp, int32_t samples, int16_t base) {
    std::vector<uint8_t> payload{0x3E};
    for (int32_t i = 0; i < samples; ++i) {
        const auto v = static_cast<uint16_t>(base + 2 * i);
        payload.push_back(static_cast<uint8_t>(v));
        payload.push_back(static_cast<uint8_t>(v >> 8));
    }
    return Message(8, timestamp, payload);
}

class NetStreamVideoTest : public ClipFixture {
public:
    void SetUp() override {
        ClipFixture::SetUp();
        seen.clear();
        decodersMade = 0;
        savedMaker_ = NetStream::makeVideoDecoder;
        NetStream::makeVideoDecoder = &MakeRecordingDecoder;
        savedDevice_ = AttachedAudio::makeDevice;
        AttachedAudio::makeDevice = &MakeRecordingDevice;
        BootClips(8);
        // A stream of a connection to null: nothing reaches it but what the test gives it.
        Words("'nc' 0 'NetConnection' newf setvar null 1 $nc 'connect' call pop 'ns' $nc 1 'NetStream' newf setvar");
        ASSERT_NE(Stream(), nullptr);
    }
    void TearDown() override {
        player.netConnections.CloseAll();
        ClipFixture::TearDown();
        NetStream::makeVideoDecoder = savedMaker_;
        AttachedAudio::makeDevice = savedDevice_;
        std::error_code ignored;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
    }
    NetStream* Stream() { return NetStream::OfObject(ObjectVar("ns")); }
    DisplayObject* Video() { return Child(LevelInstance(), "v"); }
    std::string Eval(const std::string& expression) {
        Words("'out' " + expression + " setvar");
        return Var("out");
    }
    void Give(MessageBuffer* m) { Stream()->ReceiveMedia(m); }
    // The file written in a folder of the test's own (gone at the end); empty when it could not be.
    std::string WriteVideoFile(const builder::TvvWriter& file) {
        if (folder_.empty()) {
            char folder[] = "/tmp/tvx-nsvideo-XXXXXX";
            if (mkdtemp(folder) == nullptr) return std::string();
            folder_ = folder;
        }
        const std::string path = folder_ + "/video.tvv";
        FILE* f = fopen(path.c_str(), "wb");
        if (f == nullptr) return std::string();
        const bool written = fwrite(file.Bytes().data(), 1, file.Bytes().size(), f) == file.Bytes().size();
        return fclose(f) == 0 && written ? path : std::string();
    }
    // Six seconds of frames 100 ms apart, a key frame every 2 s, as the test's video file (empty when it
    // could not be written).
    std::string WriteTenFramesASecond() {
        builder::TvvWriter file(1);
        for (uint32_t t = 0; t <= 6000; t += 100)
            file.Video(t, {static_cast<uint8_t>((t % 2000 == 0 ? 0x10 : 0x20) | 2), 0});
        return WriteVideoFile(file);
    }
    // The timestamp of the last frame shown, -1 before any.
    int64_t LastShown() const {
        int64_t last = -1;
        for (const SeenFrame& s : seen)
            if (s.shown) last = s.timestamp;
        return last;
    }
    // The stream's status codes gathered in the variable "log", each followed by ';'.
    void LogStatus() {
        ActionAssembler a;
        builder::EmitWords(a, "'log' '' setvar $ns 'onStatus'");
        builder::EmitFunction(a, {"info"}, "'log' $log $info .code + ';' + setvar");
        builder::EmitWords(a, "set");
        RunIn(a, own);
    }
    // Serves the connections, 10 ms of the player's clock a turn, until done (true) or 20 s went by.
    bool PumpUntil(const std::function<bool()>& done) {
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
             std::chrono::steady_clock::now() < until;) {
            player.ServiceNetConnections();
            if (done()) return true;
            clock.ms += 10;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    ManualClock clock;
    std::string folder_;
    NetStream::VideoDecoderMaker savedMaker_ = nullptr;
    AttachedAudio::DeviceMaker savedDevice_ = nullptr;
};

TEST_F(NetStreamVideoTest, UnbufferedFramesAreDecodedInOrderAndOnlyTheLastOfATickIsShown) {
    Words("$ns 1 $v 'attachVideo' call pop");
    NetStream* ns = Stream();
    Give(Frame(1, 0));
    Give(Frame(2, 33));
    Give(Frame(3, 66));  // disposable, with a later frame due: passed over unseen
    Give(Frame(2, 100));
    EXPECT_TRUE(ns->ServiceVideo());
    EXPECT_EQ(seen, (std::vector<SeenFrame>{{0x12, 0, false}, {0x22, 33, false}, {0x22, 100, true}}));
    EXPECT_EQ(decodersMade, 1);
    // The Video shows the picture of the frame at 100 ms.
    EXPECT_EQ(Eval("$v .width"), "number:8");
    EXPECT_EQ(Eval("$v .height"), "number:6");
    const PixelBuffer* surface = Video()->props->videoFrame;
    ASSERT_NE(surface, nullptr);
    ASSERT_NE(surface->bits, nullptr);
    EXPECT_EQ(reinterpret_cast<const uint32_t*>(surface->bits)[0], 0xFF000000u | 100);
    EXPECT_EQ(surface->blank, 0);
    EXPECT_EQ(Eval("$ns .videocodec"), "number:2");
    EXPECT_DOUBLE_EQ(ns->Time(), 0.1);

    // A backlog is worked off at most 21 frames a tick.
    seen.clear();
    for (uint32_t i = 1; i <= 30; ++i) Give(Frame(2, 100 + 33 * i));
    EXPECT_TRUE(ns->ServiceVideo());
    EXPECT_EQ(seen.size(), 21u);
    EXPECT_EQ(seen.back(), (SeenFrame{0x22, 100 + 33 * 21, true}));
    EXPECT_TRUE(ns->ServiceVideo());
    ASSERT_EQ(seen.size(), 30u);
    for (size_t i = 1; i < seen.size(); ++i) EXPECT_LT(seen[i - 1].timestamp, seen[i].timestamp);
    EXPECT_FALSE(ns->ServiceVideo());

    // Another codec gets a decoder of its own.
    Give(Frame(1, 2000, 3));
    EXPECT_TRUE(ns->ServiceVideo());
    EXPECT_EQ(decodersMade, 2);
    EXPECT_EQ(Eval("$ns .videocodec"), "number:3");
}

TEST_F(NetStreamVideoTest, BufferedFramesWaitForAKeyFrameAndLateDisposableOnesAreDroppedUnseen) {
    Words("$ns 1 $v 'attachVideo' call pop");
    NetStream* ns = Stream();
    ns->SetBufferTime(100);
    ns->ReceiveUserControl(0);  // the stream begins
    Give(Frame(2, 0));          // no key frame yet: never decoded
    Give(Frame(1, 40));
    for (uint32_t t = 80; t <= 400; t += 40) Give(Frame(t % 80 == 0 ? 3 : 2, t));
    // The first frame is shown while the buffer fills, then the clock starts at its timestamp.
    EXPECT_TRUE(ns->ServiceVideo());
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), (SeenFrame{0x12, 40, true}));
    // 150 ms later the clock reads 190: the first take passes over the late disposable frame at 80 and
    // stops at 120 (decoded, not shown); the second takes 160, the newest due, which is shown.
    clock.ms += 150;
    seen.clear();
    EXPECT_TRUE(ns->ServiceVideo());
    EXPECT_EQ(seen, (std::vector<SeenFrame>{{0x22, 120, false}, {0x32, 160, true}}));
    EXPECT_DOUBLE_EQ(ns->Time(), 0.16);
    // Frames keep their order to the end.
    std::vector<SeenFrame> all = seen;
    for (int i = 0; i < 20; ++i) {
        clock.ms += 40;
        seen.clear();
        ns->ServiceVideo();
        all.insert(all.end(), seen.begin(), seen.end());
    }
    for (size_t i = 1; i < all.size(); ++i) EXPECT_LE(all[i - 1].timestamp, all[i].timestamp);
    for (const SeenFrame& f : all) EXPECT_NE(f.timestamp, 0u);
    EXPECT_EQ(all.back().timestamp, 400u);
}

TEST_F(NetStreamVideoTest, TimeFollowsTheShownFramesWithinAFramePeriodOfTheStreamClock) {
    Words("$ns 1 $v 'attachVideo' call pop");
    NetStream* ns = Stream();
    ns->SetBufferTime(500);
    ns->ReceiveUserControl(0);
    // 4 s of 50 frames a second, arriving at once (a recorded stream sent ahead).
    for (uint32_t t = 0; t <= 4000; t += 20) Give(Frame(t == 0 ? 1 : 2, 1000 + t));
    ns->ReceiveUserControl(1);
    int ticks = 0, lastShown = -1;
    int64_t worst = 0;
    // Ticks of an uneven frame rate, the clock moved by hand.
    for (int i = 0; ticks < 300; ++i, ++ticks) {
        clock.ms += 7 + (i * 5) % 11;
        seen.clear();
        if (!ns->ServiceVideo()) continue;
        ASSERT_FALSE(seen.empty());
        ASSERT_TRUE(seen.back().shown);
        // time is the shown frame's timestamp, which is never ahead of the clock nor a frame behind it.
        const int64_t shownMs = seen.back().timestamp;
        EXPECT_DOUBLE_EQ(ns->Time(), shownMs / 1000.0);
        const int64_t behind = int64_t(ns->Buffer().Clock()) - shownMs;
        EXPECT_GE(behind, 0) << i;
        EXPECT_LT(behind, 20) << i;
        worst = std::max(worst, behind);
        EXPECT_GT(shownMs, lastShown);
        lastShown = static_cast<int>(shownMs);
    }
    EXPECT_GT(lastShown, 3000);
    EXPECT_LT(worst, 20);
}

TEST_F(NetStreamVideoTest, TheFrameRateMeterCountsShownFramesAndRestartsAfterFourQuietSeconds) {
    Words("$ns 1 $v 'attachVideo' call pop");
    NetStream* ns = Stream();
    for (uint32_t i = 0; i < 16; ++i) {
        EXPECT_EQ(Eval("$ns .currentFps"), "number:0") << i;
        Give(Frame(i == 0 ? 1 : 2, 40 * i));
        EXPECT_TRUE(ns->ServiceVideo());
        clock.ms += 40;
    }
    // 16 frames over 600 ms.
    EXPECT_EQ(Eval("$ns .decodedFrames"), "number:16");
    EXPECT_NEAR(ns->CurrentFps(), 16000.0 / 600, 1e-9);
    // The last frame came 40 ms ago: 4000 ms without frames keep the value, a moment more resets it.
    clock.ms += 3960;
    EXPECT_FALSE(ns->ServiceVideo());
    EXPECT_NEAR(ns->CurrentFps(), 16000.0 / 600, 1e-9);
    clock.ms += 1;
    EXPECT_FALSE(ns->ServiceVideo());
    EXPECT_EQ(Eval("$ns .currentFps"), "number:0");
    EXPECT_EQ(Eval("$ns .decodedFrames"), "number:0");
}

TEST_F(NetStreamVideoTest, AttachVideoNullDetachesAndClearsAndAVideoThatGoesIsForgotten) {
    NetStream* ns = Stream();
    // Before any attachment nothing takes the frames and no decoder is made.
    Give(Frame(1, 0));
    EXPECT_TRUE(ns->ServiceVideo());
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(decodersMade, 0);

    Words("$ns 1 $v 'attachVideo' call pop $ns 1 $v 'attachVideo' call pop");
    EXPECT_EQ(Video()->timeline->videoSource, static_cast<MediaSource*>(ns));
    Give(Frame(1, 40));
    EXPECT_TRUE(ns->ServiceVideo());
    EXPECT_EQ(seen.size(), 1u);  // one sink, though attached twice
    EXPECT_EQ(Video()->props->videoFrame->blank, 0);

    Words("null 1 $v 'attachVideo' call pop");
    EXPECT_EQ(Video()->timeline->videoSource, nullptr);
    EXPECT_EQ(Video()->props->videoFrame->blank, 1);
    seen.clear();
    Give(Frame(2, 80));
    EXPECT_TRUE(ns->ServiceVideo());
    EXPECT_TRUE(seen.empty());

    // The Video leaves the stage while attached: the stream no longer names it.
    Words("$ns 1 $v 'attachVideo' call pop");
    DisplayObject* video = Video();
    ASSERT_NE(video->GetDisplayRoot()->RemoveCharacter(LevelInstance(), video->depth), nullptr);
    EXPECT_EQ(Video(), nullptr);
    std::unique_ptr<MessageBuffer> late(Frame(2, 120));
    EXPECT_FALSE(ns->ShowVideoFrame(late.get(), false));
    EXPECT_TRUE(seen.empty());
}

TEST_F(NetStreamVideoTest, AStreamThatGoesFirstClearsTheBackPointersOfItsVideoAndClips) {
    Words("$ns 1 $v 'attachVideo' call pop $ns 1 $a 'attachAudio' call pop");
    Timeline* video = Video()->timeline;
    Timeline* clip = Child(LevelInstance(), "a")->timeline;
    EXPECT_EQ(video->videoSource, static_cast<MediaSource*>(Stream()));
    EXPECT_EQ(clip->audioSource, static_cast<MediaSource*>(Stream()));
    Give(Frame(1, 0));
    EXPECT_TRUE(Stream()->ServiceVideo());
    Stream()->Destroy();
    EXPECT_EQ(video->videoSource, nullptr);
    EXPECT_EQ(clip->audioSource, nullptr);
    // The Video keeps the last picture (it holds its own reference to the decoder) and draws it.
    EXPECT_EQ(Eval("$v .width"), "number:8");
    Words("null 1 $v 'attachVideo' call pop null 1 $a 'attachAudio' call pop");
}

TEST_F(NetStreamVideoTest, AttachedSoundPlaysThroughTheClipWithItsVolume) {
    NetStream* ns = Stream();
    // Unattached, the stream's own output plays it.
    Give(Pcm(0, 441, 1000));
    EXPECT_TRUE(!ns->ServiceVideo());
    ASSERT_EQ(RecordingDevice::made.size(), 1u);
    EXPECT_EQ(RecordingDevice::made[0]->written.size(), 441u);
    EXPECT_EQ(RecordingDevice::made[0]->written[10], 1020);

    Words("$ns 1 $a 'attachAudio' call pop 'snd' $a 1 'Sound' newf setvar 50 1 $snd 'setVolume' call pop");
    Give(Pcm(10, 441, 1000));
    ns->ServiceVideo();
    // A second output, the clip's, got the message at half volume; the stream's own got nothing more.
    ASSERT_EQ(RecordingDevice::made.size(), 2u);
    EXPECT_EQ(RecordingDevice::made[0]->written.size(), 441u);
    const std::vector<int16_t>& halved = RecordingDevice::made[1]->written;
    ASSERT_EQ(halved.size(), 441u);
    for (int i : {0, 10, 440}) EXPECT_NEAR(halved[i], (1000 + 2 * i) / 2, 1) << i;

    // attachAudio(null) lets the stream go and silences the clip's output: the stream's own plays again.
    Words("null 1 $a 'attachAudio' call pop");
    EXPECT_EQ(Child(LevelInstance(), "a")->timeline->audioSource, nullptr);
    Give(Pcm(20, 441, 1000));
    ns->ServiceVideo();
    EXPECT_EQ(RecordingDevice::made[0]->written.size(), 882u);
}

// Closing the stream stops its unbuffered sound and lets the sound devices go, its own output's and that of
// a clip playing its sound; a later message opens them again.
TEST_F(NetStreamVideoTest, ClosingTheStreamClosesTheDevicesOfItsLiveOutputs) {
    NetStream* ns = Stream();
    Give(Pcm(0, 441, 1000));
    ns->ServiceVideo();
    Words("$ns 1 $b 'attachAudio' call pop");
    Give(Pcm(10, 441, 1000));
    ns->ServiceVideo();
    ASSERT_EQ(RecordingDevice::made.size(), 2u);
    RecordingDevice* own = RecordingDevice::made[0];
    RecordingDevice* clip = RecordingDevice::made[1];
    EXPECT_TRUE(own->open);
    EXPECT_TRUE(clip->open);
    ASSERT_FALSE(clip->pending.empty());
    Words("0 $ns 'close' call pop");
    EXPECT_FALSE(own->open);
    EXPECT_FALSE(clip->open);
    EXPECT_TRUE(clip->pending.empty()) << "the queued sound was handed back unplayed";
    // What was still on its way when the stream closed is dropped: played, it would open the devices again,
    // and nothing would close them.
    Words("null 1 $b 'attachAudio' call pop");
    Give(Pcm(20, 441, 1000));
    Give(Message(18, 30, builder::DataCall("onCue", {})));
    {
        ActionAssembler a;
        builder::EmitWords(a, "'cued' false setvar $ns 'onCue'");
        builder::EmitFunction(a, {}, "'cued' true setvar");
        builder::EmitWords(a, "set");
        RunIn(a, this->own);  // the fixture's context, not the device above
    }
    ns->ServiceVideo();
    ns->ServiceData();
    EXPECT_FALSE(own->open);
    EXPECT_EQ(RecordingDevice::made.size(), 2u);
    EXPECT_EQ(Var("cued"), "bool:false");
}

// The server's end of a live stream: the output plays the sound it held back below its target, and the
// data waiting for that sound's position is delivered once it played.
TEST_F(NetStreamVideoTest, TheStreamsEndPlaysTheSoundHeldBackAndTheDataBehindIt) {
    {
        ActionAssembler a;
        builder::EmitWords(a, "'cued' false setvar $ns 'onCue'");
        builder::EmitFunction(a, {}, "'cued' true setvar");
        builder::EmitWords(a, "set");
        RunIn(a, own);
    }
    NetStream* ns = Stream();
    // 40 ms of sound, below the 80 ms the output waits for, and a cue at 30 ms.
    Give(Pcm(0, 882, 0));
    Give(Pcm(20, 882, 0));
    Give(Message(18, 30, builder::DataCall("onCue", {})));
    ns->ServiceVideo();
    ns->ServiceData();
    ASSERT_EQ(RecordingDevice::made.size(), 1u);
    RecordingDevice* device = RecordingDevice::made[0];
    EXPECT_TRUE(device->held);
    EXPECT_EQ(Var("cued"), "bool:false");
    ns->ReceiveUserControl(1);
    ns->ServiceVideo();
    EXPECT_FALSE(device->held) << "the sound held back plays";
    EXPECT_EQ(device->written.size(), 1764u);
    device->PlayAll();
    ns->ServiceData();
    EXPECT_EQ(Var("cued"), "bool:true");
}

TEST_F(NetStreamVideoTest, APausedProgressiveStreamShowsOneFrameAfterASeek) {
    builder::TvvWriter file(1);
    for (uint32_t t = 0; t <= 2000; t += 100) file.Video(t, {static_cast<uint8_t>((t % 500 == 0 ? 0x10 : 0x20) | 2), 0});
    const std::string path = WriteVideoFile(file);
    ASSERT_FALSE(path.empty());
    LogStatus();
    auto logged = [&](const char* code) { return Var("log").find(code) != std::string::npos; };
    Words("$ns 1 $v 'attachVideo' call pop 'file://" + path + "' 1 $ns 'play' call pop");
    ASSERT_TRUE(PumpUntil([&] { return logged("NetStream.Play.Start") && !seen.empty(); })) << Var("log");
    Words("true 1 $ns 'pause' call pop");
    Words("1.2 1 $ns 'seek' call pop");
    seen.clear();
    ASSERT_TRUE(PumpUntil([&] { return logged("NetStream.Seek.Notify"); })) << Var("log");
    ASSERT_TRUE(PumpUntil([&] {
        for (const SeenFrame& s : seen)
            if (s.shown) return true;
        return false;
    }));
    // Paused, the seek shows one frame: the key frame the reader went forward to (1500 ms, the first at
    // or after the 1.2 s asked); then nothing more.
    for (int i = 0; i < 50; ++i) {
        player.ServiceNetConnections();
        clock.ms += 10;
    }
    std::vector<SeenFrame> shown;
    for (const SeenFrame& s : seen) {
        if (s.shown) shown.push_back(s);
        EXPECT_GE(s.timestamp, 1500u);
    }
    EXPECT_EQ(shown, (std::vector<SeenFrame>{{0x12, 1500, true}}));
    EXPECT_DOUBLE_EQ(Stream()->Time(), 1.5);
    Words("0 $ns 'close' call pop");
}

// A seek past the end of the file is refused (NetStream.Seek.InvalidTime) and the play goes on where it
// was: every frame after the one last shown comes in turn. It used to go on from wherever the reader had
// read ahead to, the frames in between dropped (and, waiting for a key frame again, the picture stood
// still until the next one).
TEST_F(NetStreamVideoTest, AnInvalidSeekLeavesThePlayWhereItWas) {
    const std::string path = WriteTenFramesASecond();
    ASSERT_FALSE(path.empty());
    LogStatus();
    Words("$ns 1 $v 'attachVideo' call pop 'file://" + path + "' 1 $ns 'play' call pop");
    // The reader has read far ahead of a play at 0.5 s: the whole small file is there.
    ASSERT_TRUE(PumpUntil([&] { return LastShown() >= 500 && Stream()->Reader()->complete; })) << Var("log");
    Words("60 1 $ns 'seek' call pop");
    ASSERT_TRUE(PumpUntil([&] { return Var("log").find("NetStream.Seek.InvalidTime") != std::string::npos; }))
        << Var("log");
    ASSERT_TRUE(PumpUntil([&] { return LastShown() >= 2500; })) << Var("log");
    // Frames are decoded in order, each once, without a gap, from the first to the last seen. The first
    // may come twice: a copy is shown ahead while the buffer fills, which it does over several moves when
    // the reader thread is slower than the pump (a busy machine), then the frame itself in its turn.
    const size_t from = seen.size() > 1 && seen[1].timestamp == seen[0].timestamp ? 1 : 0;
    for (size_t i = from + 1; i < seen.size(); ++i) EXPECT_EQ(seen[i].timestamp, seen[i - 1].timestamp + 100) << i;
    EXPECT_EQ(Var("log").find("NetStream.Seek.Notify"), std::string::npos) << Var("log");
    Words("0 $ns 'close' call pop");
}

// A video without sound, paused for a few seconds, goes on from the frame it stopped at: each frame after
// it is shown in turn, none decoded without being shown. It used to jump ahead by what was buffered (the
// clock of a soundless stream ran on through the pause: every buffered frame was due at once).
TEST_F(NetStreamVideoTest, AResumedVideoGoesOnFromTheFrameItStoppedAt) {
    const std::string path = WriteTenFramesASecond();
    ASSERT_FALSE(path.empty());
    LogStatus();
    Words("$ns 1 $v 'attachVideo' call pop 'file://" + path + "' 1 $ns 'play' call pop");
    ASSERT_TRUE(PumpUntil([&] { return LastShown() >= 700; })) << Var("log");
    Words("true 1 $ns 'pause' call pop");
    const int64_t stopped = LastShown();
    // Three seconds paused: nothing more is shown meanwhile.
    for (int i = 0; i < 300; ++i) {
        player.ServiceNetConnections();
        clock.ms += 10;
    }
    EXPECT_EQ(LastShown(), stopped);
    const size_t before = seen.size();
    Words("false 1 $ns 'pause' call pop");
    ASSERT_TRUE(PumpUntil([&] { return LastShown() >= stopped + 800; })) << Var("log");
    ASSERT_GT(seen.size(), before);
    int64_t expected = stopped + 100;
    for (size_t i = before; i < seen.size(); ++i, expected += 100) {
        EXPECT_EQ(seen[i].timestamp, expected) << i;
        EXPECT_TRUE(seen[i].shown) << seen[i].timestamp << " decoded unseen";
    }
    Words("0 $ns 'close' call pop");
}

TEST_F(NetStreamVideoTest, ScreenVideoFramesShowTheirPicturesExactly) {
    NetStream::makeVideoDecoder = &CreateStreamVideoDecoder;
    Words("$ns 1 $v 'attachVideo' call pop");
    builder::ScreenVideoEncoder encoder(1, 16, 16);
    std::vector<builder::ScreenPicture> pictures;
    for (int f = 0; f < 3; ++f) {
        builder::ScreenPicture p{40, 30, std::vector<uint32_t>(40 * 30)};
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x) p.pixels[y * 40 + x] = static_cast<uint32_t>((x * 6) << 16 | (y * 8) << 8 | f * 90);
        pictures.push_back(p);
    }
    for (int f = 0; f < 3; ++f) {
        // The packet starts with the frame byte, as a stream message does.
        const std::vector<uint8_t> packet = encoder.Encode(pictures[f], f == 0);
        ASSERT_EQ(packet[0], (f == 0 ? 0x13 : 0x23));
        Give(Message(9, 40 * f, packet));
        ASSERT_TRUE(Stream()->ServiceVideo());
        const PixelBuffer* surface = Video()->props->videoFrame;
        ASSERT_EQ(surface->width, 40);
        ASSERT_EQ(surface->height, 30);
        ASSERT_NE(surface->bits, nullptr);
        int wrong = 0;
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x)
                wrong += (reinterpret_cast<const uint32_t*>(surface->bits + y * surface->rowBytes)[x] & 0xFFFFFF) !=
                         pictures[f].pixels[y * 40 + x];
        EXPECT_EQ(wrong, 0) << "frame " << f;
    }
}

}  // namespace
}  // namespace tvx
