// The live output of unbuffered sound against a recording device on a clock the test moves: held until
// the target is queued (or an empty message comes), thinned frames when behind, whole messages dropped
// when far behind, speech converted to 11 kHz, and the latency target learned from arrival jitter.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "remote/AttachedAudio.h"
#include "remote/MessageBuffer.h"
#include "sys/SystemClock.h"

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

// Keeps what is written; plays nothing until the test says so.
class RecordingDevice : public WaveOutDevice {
public:
    explicit RecordingDevice(WaveOutOwner* owner) : WaveOutDevice(owner), owner_(owner) { last = this; }
    bool Open() override { return open = true; }
    void Close() override { open = false; }
    void Reset() override {
        for (WaveOutBuffer* b : pending) owner_->OnBufferDone(b);
        pending.clear();
        paused = false;
    }
    void Pause() override { paused = true; }
    void Resume() override {
        paused = false;
        ++resumes;
    }
    bool IsPaused() override { return paused; }
    void Write(WaveOutBuffer* b) override {
        written.push_back(std::vector<uint8_t>(b->samples, b->samples + b->filled));
        pending.push_back(b);
    }
    void Prepare(WaveOutBuffer*) override {}
    void Unprepare(WaveOutBuffer*) override {}
    // The device finished the oldest buffer.
    void PlayOne() {
        if (pending.empty()) return;
        WaveOutBuffer* b = pending.front();
        pending.erase(pending.begin());
        Lock();
        owner_->OnBufferDone(b);
        Unlock();
    }
    static RecordingDevice* last;
    bool open = false, paused = false;
    int resumes = 0;
    std::vector<std::vector<uint8_t>> written;
    std::vector<WaveOutBuffer*> pending;

private:
    WaveOutOwner* owner_;
};
RecordingDevice* RecordingDevice::last = nullptr;

CaptureListener* MakeRecording(WaveOutOwner* owner) { return new RecordingDevice(owner); }

// 16-bit mono raw sound at 44.1 kHz (format 0x3E): 441 samples per 10 ms, sample i = base + i.
MessageBuffer* Pcm(uint32_t timestamp, int32_t samples, int16_t base = 0) {
    auto* m = new MessageBuffer(static_cast<uint32_t>(1 + 2 * samples));
    m->Data()[0] = 0x3E;
    for (int32_t i = 0; i < samples; ++i) {
        const uint16_t v = static_cast<uint16_t>(base + i);
        m->Data()[1 + 2 * i] = static_cast<uint8_t>(v);
        m->Data()[2 + 2 * i] = static_cast<uint8_t>(v >> 8);
    }
    m->SetType(8);
    m->SetLength(static_cast<uint32_t>(1 + 2 * samples));
    m->SetTimestamp(timestamp);
    return m;
}

struct OutputRig {
    OutputRig() {
        saved = AttachedAudio::makeDevice;
        AttachedAudio::makeDevice = &MakeRecording;
        output = new AttachedAudio(nullptr);
        device = RecordingDevice::last;
    }
    ~OutputRig() {
        delete output;
        AttachedAudio::makeDevice = saved;
    }
    ManualClock clock;
    AttachedAudio::DeviceMaker saved;
    AttachedAudio* output;
    RecordingDevice* device;
};

TEST(AttachedAudio, HeldUntilTheTargetIsQueuedOrAnEmptyMessageComes) {
    OutputRig rig;
    // 20 ms messages arriving in step with their timestamps: the target stays 80 ms.
    for (uint32_t i = 0; i < 3; ++i) {
        rig.output->PlayMessage(Pcm(1000 + 20 * i, 882), nullptr);
        rig.clock.ms += 20;
        EXPECT_TRUE(rig.device->paused) << i;
    }
    EXPECT_EQ(rig.output->QueuedMs(), 60);
    rig.output->PlayMessage(Pcm(1060, 882), nullptr);
    EXPECT_FALSE(rig.device->paused);
    EXPECT_EQ(rig.output->Target(), 80);
    // All played: held again; an empty message then leaves it held and idle.
    for (int i = 0; i < 4; ++i) rig.device->PlayOne();
    EXPECT_EQ(rig.output->QueuedMs(), 0);
    rig.output->PlayMessage(Pcm(1080, 882), nullptr);
    EXPECT_TRUE(rig.device->paused);
    // An empty message with sound queued lets it play at once.
    const int resumes = rig.device->resumes;
    rig.output->PlayMessage(new MessageBuffer(0), nullptr);
    EXPECT_EQ(rig.device->resumes, resumes + 1);
    EXPECT_FALSE(rig.device->paused);
    rig.device->PlayOne();
    rig.output->PlayMessage(new MessageBuffer(0), nullptr);
    EXPECT_FALSE(rig.output->IsActive());
}

TEST(AttachedAudio, BehindItThinsFramesAndFarBehindItDropsWholeMessages) {
    OutputRig rig;
    // Nothing plays: 100 ms messages pile up.
    uint32_t t = 0;
    // Messages arrive in step with their timestamps (no jitter): the target stays 80 ms.
    auto play = [&](int16_t base = 0) {
        rig.output->PlayMessage(Pcm(t, 4410, base), nullptr);
        t += 100;
        rig.clock.ms += 100;
    };
    while (rig.output->QueuedMs() < 96) play();
    // At 1.2 x target (96 ms) exactly, a block is kept whole.
    ASSERT_EQ(rig.output->QueuedMs(), 100);
    ASSERT_EQ(rig.output->Target(), 80);
    while (rig.output->QueuedMs() <= 80 + 1200) {
        play();
        ASSERT_LT(t, 100000u);
    }
    const size_t before = rig.device->written.size();
    play(7);
    ASSERT_EQ(rig.device->written.size(), before + 1);
    // Frames 0, 16, 32 ... went: the first kept sample is frame 1 (mono on both channels of the device).
    const std::vector<uint8_t>& thinned = rig.device->written.back();
    const auto* s = reinterpret_cast<const int16_t*>(thinned.data());
    const size_t frames = thinned.size() / 4;
    EXPECT_EQ(frames, 4410u - (4410 + 15) / 16);
    for (const auto& [at, value] : {std::pair{0, 8}, {14, 7 + 15}, {15, 7 + 17}}) {
        EXPECT_EQ(s[2 * at], value) << at;
        EXPECT_EQ(s[2 * at + 1], value) << at;
    }
    // Up to 3000 ms queued; then whole messages are dropped until 3000 - target ms were skipped.
    while (rig.output->QueuedMs() < 3000) play();
    play();  // still plays, and sets the skip of 3000 - 80 ms
    const size_t afterSkip = rig.device->written.size();
    for (int i = 0; i < 30; ++i) play();  // 2920 ms: the 30th message ends the skip
    EXPECT_EQ(rig.device->written.size(), afterSkip);
    EXPECT_EQ(rig.output->droppedMessages, 30);
    play();
    EXPECT_EQ(rig.device->written.size(), afterSkip + 1);
}

TEST(AttachedAudio, SpeechPlaysConvertedAndAShortSpeechMessageIsDropped) {
    OutputRig rig;
    auto* speech = new MessageBuffer(65);
    speech->Data()[0] = 0x52;
    for (int i = 1; i < 65; ++i) speech->Data()[i] = static_cast<uint8_t>(i * 37);
    speech->SetType(8);
    speech->SetLength(65);
    rig.output->PlayMessage(speech, nullptr);
    ASSERT_EQ(rig.device->written.size(), 1u);
    EXPECT_EQ(rig.device->written[0].size(), 1408u);  // 352 frames of 16-bit stereo
    EXPECT_EQ(rig.output->SoundFormatCode(), 0x07u);  // 11 kHz
    auto* tiny = new MessageBuffer(11);
    tiny->Data()[0] = 0x52;
    tiny->SetType(8);
    tiny->SetLength(11);
    rig.output->PlayMessage(tiny, nullptr);
    EXPECT_EQ(rig.device->written.size(), 1u);
}

// Whatever the sound's layout, the device gets 16-bit stereo at its rate, with the clip's transform on the
// two channels: the mixer's pan law (setPan(-100) keeps the left, setPan(100) the right) and its volume.
TEST(AttachedAudio, EveryFormatPlaysInStereoWithTheClipsPanAndVolume) {
    struct Format {
        uint8_t byte;
        uint32_t device;
        std::vector<uint8_t> payload;  // one or two frames
        int16_t left[2], right[2];     // as 16-bit, before the transform
    };
    const Format formats[] = {
        {0x3E, 0x0F, {0x10, 0x27, 0xF0, 0xD8}, {10000, -10000}, {10000, -10000}},  // 16-bit mono 44.1 kHz
        {0x3F, 0x0F, {0x10, 0x27, 0x30, 0xF8}, {10000, 0}, {-2000, 0}},            // 16-bit stereo: one frame
        {0x34, 0x07, {0xC0, 0x40}, {0x40 << 8, -0x40 << 8}, {0x40 << 8, -0x40 << 8}},  // 8-bit mono 11 kHz
    };
    struct Transform {
        const char* name;
        SoundTransform t;
        int ll, lr, rl, rr;  // percent of each input channel in each output channel
    };
    const Transform transforms[] = {
        {"centre", {}, 100, 0, 0, 100},
        {"full left", {100, 100, 0, 0, 0}, 100, 0, 0, 0},
        {"full right", {100, 0, 0, 0, 100}, 0, 0, 0, 100},
        {"half volume, half right", {50, 50, 0, 0, 100}, 25, 0, 0, 50},
    };
    for (const Format& f : formats) {
        for (const Transform& tr : transforms) {
            SCOPED_TRACE(std::string(tr.name) + ", format " + std::to_string(f.byte));
            OutputRig rig;
            auto* m = new MessageBuffer(static_cast<uint32_t>(1 + f.payload.size()));
            m->Data()[0] = f.byte;
            std::copy(f.payload.begin(), f.payload.end(), m->Data() + 1);
            m->SetType(8);
            m->SetLength(static_cast<uint32_t>(1 + f.payload.size()));
            rig.output->PlayMessage(m, &tr.t);
            EXPECT_EQ(rig.output->SoundFormatCode(), f.device);
            ASSERT_EQ(rig.device->written.size(), 1u);
            const std::vector<uint8_t>& w = rig.device->written[0];
            const size_t frames = (f.byte & 1) ? f.payload.size() / 4 : (f.byte & 2) ? f.payload.size() / 2 : f.payload.size();
            ASSERT_EQ(w.size(), frames * 4);
            const auto* s = reinterpret_cast<const int16_t*>(w.data());
            for (size_t i = 0; i < frames; ++i) {
                EXPECT_EQ(s[2 * i], (tr.ll * f.left[i] + tr.lr * f.right[i]) / 100) << i;
                EXPECT_EQ(s[2 * i + 1], (tr.rl * f.left[i] + tr.rr * f.right[i]) / 100) << i;
            }
        }
    }
}

// A listener that is not a device (the base) opens nothing: the output takes the messages, queues nothing
// and lets every message go.
TEST(AttachedAudio, AListenerThatIsNoDevicePlaysNothingAndKeepsNothing) {
    ManualClock clock;
    const AttachedAudio::DeviceMaker saved = AttachedAudio::makeDevice;
    AttachedAudio::makeDevice = [](WaveOutOwner* owner) -> CaptureListener* { return new CaptureListener(owner); };
    const int64_t live = MessageBuffer::Live();
    {
        AttachedAudio output(nullptr);
        for (uint32_t i = 0; i < 8; ++i) {
            output.PlayMessage(Pcm(1000 + 20 * i, 882), nullptr);
            clock.ms += 20;
        }
        output.PlayMessage(new MessageBuffer(0), nullptr);
        EXPECT_EQ(output.QueuedMs(), 0);
        EXPECT_FALSE(output.IsActive());
        output.Stop();
    }
    AttachedAudio::makeDevice = saved;
    EXPECT_EQ(MessageBuffer::Live(), live);
}

TEST(LatencyTracker, TheTargetFollowsTheArrivalSpread) {
    LatencyTracker tracker;
    // Steady arrival: 80 ms.
    for (uint32_t i = 0; i < 100; ++i) tracker.AddSample(i * 32, 32, 10000 + i * 32);
    EXPECT_EQ(tracker.Target(), 80);
    // A 200 ms spread in every window (16 windows of 10 s of sound): 200 ms.
    uint32_t t = 0;
    for (int w = 0; w < 16; ++w) {
        for (int i = 0; i < 320; ++i, t += 32) tracker.AddSample(t, 32, 10000 + t + (i % 100 == 5 ? 200 : 0));
    }
    EXPECT_EQ(tracker.Target(), 200);
    // Quiet windows take over again, the newest weighing most.
    for (int w = 0; w < 3; ++w) {
        for (int i = 0; i < 320; ++i, t += 32) tracker.AddSample(t, 32, 10000 + t);
    }
    const int32_t later = tracker.Target();
    EXPECT_LT(later, 200);
    EXPECT_GT(later, 80);
}

}  // namespace
}  // namespace tvx
