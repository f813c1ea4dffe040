// The jitter buffer of a playing stream on a clock the test moves: when buffering ends, which status
// events go out and in what order, data and video at their time against the stream clock, the mixer
// playing the queued sound sample for sample with the clock following it, what is refused, and the bound
// on what a stream may hold. Also the media helpers the buffer uses.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "player/CorePlayer.h"
#include "player/MovieStream.h"
#include "remote/ConversionState.h"
#include "remote/MediaSource.h"
#include "remote/MessageBuffer.h"
#include "remote/PlaybackBuffer.h"
#include "sound/SoundControl.h"
#include "sound/SoundMixer.h"
#include "support/ProgramRig.h"
#include "support/SoundRigs.h"
#include "sys/SystemClock.h"

namespace tvx::testing {
namespace {

// Milliseconds that move only when the test says so.
class ManualClock : public ClockSource {
public:
    ManualClock() { SetClockSource(this); }
    ~ManualClock() override { SetClockSource(nullptr); }
    uint64_t Ticks() override { return ms; }
    uint64_t TicksPerSecond() override { return 1000; }
    std::atomic<uint64_t> ms{5000};
};

class RecordingOwner : public PlaybackOwner {
public:
    void SendBufferStatus(const char* code) override { events.push_back(code); }
    void SetAudioCodec(uint32_t codec) override { audioCodec = codec; }
    bool PausedProgressive() override { return paused; }
    std::vector<std::string> events;
    bool paused = false;
    uint32_t audioCodec = 99;
};

MessageBuffer* Message(uint8_t type, uint32_t timestamp, const std::vector<uint8_t>& payload) {
    auto* m = new MessageBuffer(static_cast<uint32_t>(payload.size()));
    m->SetType(type);
    m->SetTimestamp(timestamp);
    m->SetStreamId(1);
    if (!payload.empty()) std::copy(payload.begin(), payload.end(), m->Data());
    m->SetLength(static_cast<uint32_t>(payload.size()));
    return m;
}

MessageBuffer* Audio(uint32_t timestamp, std::vector<uint8_t> payload = {0x3E, 0, 0}) {
    return Message(8, timestamp, payload);
}
MessageBuffer* Video(uint32_t timestamp, int frameType) {
    return Message(9, timestamp, {static_cast<uint8_t>(frameType << 4 | 2), 1, 2, 3});
}
MessageBuffer* Data(uint32_t timestamp) { return Message(18, timestamp, {2, 0, 1, 'x'}); }

// Raw 16-bit mono 44.1 kHz sound: format byte 0x3E, samples little-endian.
MessageBuffer* Pcm(uint32_t timestamp, const std::vector<int16_t>& samples) {
    std::vector<uint8_t> payload{0x3E};
    for (int16_t s : samples) {
        payload.push_back(static_cast<uint8_t>(s & 0xFF));
        payload.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8));
    }
    return Message(8, timestamp, payload);
}

// The state of a thread of this process as /proc tells it: 'S' while it sleeps (on a lock, say).
char ThreadState(pid_t thread) {
    std::ifstream in("/proc/self/task/" + std::to_string(thread) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), {});
    const size_t name = stat.rfind(')');
    return name != std::string::npos && name + 2 < stat.size() ? stat[name + 2] : '?';
}

struct BufferRig {
    BufferRig() : player(&host), buffer(&owner, &player) { buffer.Reset(false); }
    ManualClock clock;
    PlatformContext host;
    CorePlayer player;
    RecordingOwner owner;
    PlaybackBuffer buffer;
    void Advance(uint64_t ms) { clock.ms += ms; }
};

TEST(PlaybackBuffer, BufferingEndsWhenTheSpanReachesTheBufferTimeOrEarlyOnALiveStreamsEmptyAudio) {
    struct Case {
        bool recorded;
        bool endsOnEmpty;
    };
    for (const Case c : {Case{false, true}, Case{true, false}}) {
        BufferRig rig;
        rig.buffer.SetBufferTime(2000);
        rig.buffer.SetRecorded(c.recorded);
        rig.buffer.Enqueue(Audio(0));
        rig.buffer.Enqueue(Audio(1999));
        EXPECT_TRUE(rig.buffer.Buffering());
        EXPECT_EQ(rig.buffer.BufferedSpan(), 1999);
        // An empty audio message once 40 ms are queued: the source went quiet.
        rig.buffer.Enqueue(Message(8, 1999, {}));
        EXPECT_EQ(rig.buffer.Buffering(), !c.endsOnEmpty) << c.recorded;
        rig.buffer.Enqueue(Audio(2000));
        EXPECT_FALSE(rig.buffer.Buffering());
        rig.buffer.ReportBufferStatus();
        EXPECT_EQ(rig.owner.events, std::vector<std::string>{"NetStream.Buffer.Full"});
    }
}

TEST(PlaybackBuffer, StatusEventsGoOutOncePerSecondInTheOrderTheyHappened) {
    BufferRig rig;
    rig.buffer.SetBufferTime(100);
    rig.buffer.Enqueue(Data(0));
    rig.buffer.Enqueue(Data(100));  // full
    rig.buffer.ReportBufferStatus();
    ASSERT_EQ(rig.owner.events, std::vector<std::string>{"NetStream.Buffer.Full"});
    rig.owner.events.clear();
    // Drained (empty), then full again, then empty again, all within the second after the report.
    rig.Advance(200);
    MessageBuffer* first = rig.buffer.Dequeue(PlaybackBuffer::kData);
    EXPECT_NE(first, nullptr);
    delete first;
    rig.Advance(100);
    delete rig.buffer.Dequeue(PlaybackBuffer::kData);
    rig.buffer.ReportBufferStatus();
    EXPECT_TRUE(rig.owner.events.empty());  // less than a second since the last report
    rig.Advance(800);
    rig.buffer.ReportBufferStatus();
    EXPECT_EQ(rig.owner.events, std::vector<std::string>{"NetStream.Buffer.Empty"});
    rig.owner.events.clear();
    // Empty then full within one second: both, in that order; and the end owes a flush after them.
    rig.Advance(1000);
    rig.buffer.Reset(false);
    rig.buffer.Enqueue(Data(5000));
    rig.buffer.Enqueue(Data(5100));  // full
    rig.Advance(300);
    delete rig.buffer.Dequeue(PlaybackBuffer::kData);
    rig.Advance(100);
    delete rig.buffer.Dequeue(PlaybackBuffer::kData);  // empty
    rig.buffer.MarkEnded();
    rig.buffer.ReportBufferStatus();
    EXPECT_EQ(rig.owner.events,
              (std::vector<std::string>{"NetStream.Buffer.Full", "NetStream.Buffer.Empty", "NetStream.Buffer.Flush"}));
}

TEST(PlaybackBuffer, DataLeavesAtItsTimeOnTheWallClockWithoutSound) {
    BufferRig rig;
    rig.buffer.SetBufferTime(500);
    rig.buffer.Enqueue(Data(10000));
    rig.buffer.Enqueue(Data(11000));
    EXPECT_FALSE(rig.buffer.Buffering());
    MessageBuffer* first = rig.buffer.Dequeue(PlaybackBuffer::kData);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->Timestamp(), 10000u);
    delete first;
    rig.Advance(999);
    EXPECT_EQ(rig.buffer.Dequeue(PlaybackBuffer::kData), nullptr);
    EXPECT_EQ(rig.buffer.Clock(), 10999u);
    rig.Advance(1);
    MessageBuffer* second = rig.buffer.Dequeue(PlaybackBuffer::kData);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->Timestamp(), 11000u);
    delete second;
}

TEST(PlaybackBuffer, VideoWaitsForAKeyFrameShowsTheFirstWhileBufferingAndSkipsLateDisposableFrames) {
    BufferRig rig;
    rig.buffer.SetBufferTime(1000);
    rig.buffer.Enqueue(Video(0, 2));  // no key frame yet: refused
    rig.buffer.Enqueue(Video(40, 1));
    // While buffering the first frame is shown as a copy; nothing else leaves.
    MessageBuffer* preview = rig.buffer.Dequeue(PlaybackBuffer::kVideo);
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->Timestamp(), 40u);
    delete preview;
    EXPECT_EQ(rig.buffer.Dequeue(PlaybackBuffer::kVideo), nullptr);
    for (uint32_t t : {80u, 120u, 160u, 200u}) rig.buffer.Enqueue(Video(t, t == 160 ? 2 : 3));
    rig.buffer.Enqueue(Video(1040, 2));  // full
    ASSERT_FALSE(rig.buffer.Buffering());
    std::vector<uint32_t> taken;
    auto take = [&] {
        while (MessageBuffer* m = rig.buffer.Dequeue(PlaybackBuffer::kVideo)) {
            taken.push_back(m->Timestamp());
            delete m;
        }
    };
    take();  // the clock starts at the head: 40 is due
    rig.Advance(150);
    take();  // 80 and 120 are late and disposable: passed over up to 160
    rig.Advance(60);
    take();
    EXPECT_EQ(taken, (std::vector<uint32_t>{40, 160, 200}));

    // Frames moved in from the unbuffered queue begin with an inter frame: it is not shown ahead (it would
    // be decoded twice), and leaves once, in its turn.
    BufferRig moved;
    moved.buffer.SetBufferTime(1000);
    moved.buffer.SetWaitKeyFrame(false);
    moved.buffer.Append(Video(100, 2));
    EXPECT_EQ(moved.buffer.Dequeue(PlaybackBuffer::kVideo), nullptr);
    moved.buffer.Enqueue(Video(1100, 2));  // full
    ASSERT_FALSE(moved.buffer.Buffering());
    MessageBuffer* once = moved.buffer.Dequeue(PlaybackBuffer::kVideo);
    ASSERT_NE(once, nullptr);
    EXPECT_EQ(once->Timestamp(), 100u);
    delete once;
    EXPECT_EQ(moved.buffer.Dequeue(PlaybackBuffer::kVideo), nullptr);
}

TEST(PlaybackBuffer, RefusesWhatCannotPlayAndBoundsWhatItHolds) {
    BufferRig rig;
    rig.buffer.SetBufferTime(1000);
    rig.buffer.Enqueue(Audio(0, {0x7E, 1, 2}));                     // no decoder for codec 7
    rig.buffer.Enqueue(Audio(0, {0x52, 1, 2, 3, 4, 5, 6, 7, 8, 9}));  // speech with no whole frame
    EXPECT_EQ(rig.buffer.HeldBytes(), 0u);
    // A server far ahead of real time: past 60 s beyond the buffer time the stream says it is full.
    for (uint32_t t = 0; t <= 61000; t += 1000) rig.buffer.Enqueue(Audio(t));
    EXPECT_FALSE(rig.buffer.Saturated());
    rig.buffer.Enqueue(Audio(61001));
    EXPECT_TRUE(rig.buffer.Saturated());
    rig.buffer.Reset(false);
    EXPECT_FALSE(rig.buffer.Saturated());
    // Or past 64 MB, whatever the span.
    std::vector<uint8_t> big(1 << 20, 0);
    big[0] = 0x3E;
    for (int i = 0; i < 64; ++i) rig.buffer.Enqueue(Audio(static_cast<uint32_t>(i), big));
    EXPECT_TRUE(rig.buffer.Saturated());
    // Input is ignored after a reset that waits for the server to begin the stream again.
    rig.buffer.Reset(true);
    rig.buffer.Enqueue(Data(5));
    EXPECT_EQ(rig.buffer.BufferedSpan(), 0);
    EXPECT_EQ(rig.buffer.HeldBytes(), 0u);
}

TEST(PlaybackBuffer, TimestampsThatJumpBackOrWrapKeepTheSpanAndClockSane) {
    BufferRig rig;
    rig.buffer.SetBufferTime(100);
    rig.buffer.Enqueue(Data(0xFFFFFFC0u));
    rig.buffer.Enqueue(Data(0x20));  // wrapped: 96 ms later
    EXPECT_EQ(rig.buffer.BufferedSpan(), 0x60);
    rig.buffer.Enqueue(Data(0x80000000u));  // a jump of 2^31: no crash, the bound notices
    while (MessageBuffer* m = rig.buffer.Dequeue(PlaybackBuffer::kData)) delete m;
    rig.buffer.Reset(false);
    EXPECT_EQ(rig.buffer.BufferedSpan(), 0);
}

struct MixedRig : BufferRig {
    MixedRig() {
        out.deviceFormat = 0x0E;  // 16-bit mono at 44.1 kHz: the samples pass unchanged
        mixer = std::make_unique<SoundMixer>(&host, &out);
        host.soundMixer = mixer.get();
    }
    ~MixedRig() {
        buffer.Reset(false);
        mixer.reset();
        host.soundMixer = nullptr;
    }
    // One mixer tick after the device played the oldest buffer it holds.
    void Step() {
        if (played < out.written.size()) {
            mixer->OnBufferDone(out.written[played++].index);
            out.played = played;
        }
        mixer->FillBuffers();
    }
    std::vector<int16_t> Samples() const {
        std::vector<int16_t> all;
        for (const auto& w : out.written) {
            const auto* p = reinterpret_cast<const int16_t*>(w.bytes.data());
            all.insert(all.end(), p, p + w.bytes.size() / 2);
        }
        return all;
    }
    CaptureWaveOut out;
    std::unique_ptr<SoundMixer> mixer;
    size_t played = 0;
};

TEST(PlaybackBuffer, TheMixerPlaysTheQueuedSoundExactlyAndTheClockFollowsIt) {
    MixedRig rig;
    rig.buffer.SetBufferTime(900);
    // 50 messages of 882 samples (20 ms) of a ramp, timestamps from 3000.
    std::vector<int16_t> all;
    for (int i = 0; i < 50; ++i) {
        std::vector<int16_t> samples(882);
        for (int k = 0; k < 882; ++k) samples[k] = static_cast<int16_t>((i * 882 + k) * 7 % 60000 - 30000);
        all.insert(all.end(), samples.begin(), samples.end());
        rig.buffer.Enqueue(Pcm(3000 + 20 * static_cast<uint32_t>(i), samples));
    }
    ASSERT_FALSE(rig.buffer.Buffering());
    rig.buffer.ServiceSound();
    ASSERT_TRUE(rig.buffer.HasSound());
    EXPECT_EQ(rig.owner.audioCodec, 3u);
    for (int i = 0; i < 40; ++i) rig.Step();
    std::vector<int16_t> heard = rig.Samples();
    // Aligned at the first sample, after the mixer's short fade-in of the first block.
    ASSERT_GE(heard.size(), all.size());
    const size_t fade = 11025;
    for (size_t i = fade; i < all.size(); ++i) ASSERT_EQ(heard[i], all[i]) << i;
    // The clock: the first timestamp plus the 44100 samples played (no time passed since the last buffer).
    EXPECT_EQ(rig.buffer.Clock(), 4000u);
}

// A cue queued beside sound that has not started yet waits for the sound's clock: starting the wall clock
// at the cue's own timestamp ran it at once, seconds early.
TEST(PlaybackBuffer, ACueBesideQueuedSoundLeavesWhenTheSoundReachesIt) {
    MixedRig rig;
    rig.buffer.SetBufferTime(900);
    for (int i = 0; i < 50; ++i) rig.buffer.Enqueue(Pcm(3000 + 20 * static_cast<uint32_t>(i), std::vector<int16_t>(882, 1000)));
    rig.buffer.Enqueue(Data(3500));
    ASSERT_FALSE(rig.buffer.Buffering());
    EXPECT_EQ(rig.buffer.Dequeue(PlaybackBuffer::kData), nullptr) << "before the sound starts";
    rig.buffer.ServiceSound();
    ASSERT_TRUE(rig.buffer.HasSound());
    MessageBuffer* cue = nullptr;
    uint32_t clockAtCue = 0;
    for (int step = 0; step < 40 && !cue; ++step) {
        rig.Step();
        const uint32_t clock = rig.buffer.Clock();
        cue = rig.buffer.Dequeue(PlaybackBuffer::kData);
        clockAtCue = clock;
        // Not yet while the clock is before it; at the first step that reaches it.
        if (!cue) {
            EXPECT_LT(clock, 3500u);
        }
    }
    ASSERT_NE(cue, nullptr);
    EXPECT_EQ(cue->Timestamp(), 3500u);
    EXPECT_GE(clockAtCue, 3500u);
    delete cue;
}

// After the last sound of an ended stream the clock runs on by the wall (twice its rate), although the
// mixer keeps marking silent buffers done: data after the sound still comes.
TEST(PlaybackBuffer, AfterTheLastSoundTheClockRunsOn) {
    MixedRig rig;
    rig.buffer.SetBufferTime(100);
    for (int i = 0; i < 10; ++i) rig.buffer.Enqueue(Pcm(20 * static_cast<uint32_t>(i), std::vector<int16_t>(882, 1000)));
    rig.buffer.Enqueue(Data(1000));
    rig.buffer.MarkEnded();
    rig.buffer.ServiceSound();
    ASSERT_TRUE(rig.buffer.HasSound());
    for (int i = 0; i < 8; ++i) {
        rig.Advance(46);
        rig.Step();
    }
    const uint32_t atEnd = rig.buffer.Clock();
    EXPECT_GE(atEnd, 200u) << "the sound played";
    for (int i = 0; i < 4; ++i) {
        rig.Advance(46);
        rig.Step();
    }
    EXPECT_EQ(rig.buffer.Clock(), atEnd + 2 * 4 * 46) << "twice the wall clock's rate once drained";
    MessageBuffer* cue = nullptr;
    for (int i = 0; i < 20 && !cue; ++i) {
        rig.Advance(46);
        rig.Step();
        cue = rig.buffer.Dequeue(PlaybackBuffer::kData);
    }
    ASSERT_NE(cue, nullptr) << "the cue after the sound came";
    delete cue;
}

// The time a NetStream reports: the sound's clock once its sound plays, else the last frame shown; when
// neither is known yet the stream keeps the time it had.
uint32_t StreamTime(PlaybackBuffer& buffer, uint32_t had) {
    uint32_t ms = 0;
    if (buffer.SoundClock(&ms)) return ms;
    const int64_t shown = buffer.LastShownTimestamp();
    return shown < 0 ? had : static_cast<uint32_t>(shown);
}

// A video with sound, paused at about 1 s and resumed, as a player's ticks (31 ms apart) see it: the mixer
// had mixed sound ahead when the pause came, which it takes back out of the buffers the device has not
// played and puts back in at the resumption. The clock stands while paused, never steps back, the frames
// come one a tick in order (none passed over unseen), the sound is heard once, without a sample lost or
// repeated, and once it plays again it is in step with the picture.
TEST(PlaybackBuffer, APausedVideoWithSoundResumesWhereThePictureStoppedInStepWithItsSound) {
    struct Case {
        const char* name;
        int32_t blockMs;  // the length of each sound message
        int pauseTicks;
    };
    const Case cases[] = {{"100 ms blocks, 2 s paused", 100, 64}, {"20 ms blocks, 0.5 s paused", 20, 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MixedRig rig;
        rig.buffer.SetBufferTime(500);
        // 2.5 s of a slow ramp, sample i = 1 + i / 4 (never 0: the silence of the pause is told apart), and
        // 10 frames a second.
        const int32_t total = 110250, block = 441 * c.blockMs / 10;
        for (int32_t at = 0; at < total; at += block) {
            std::vector<int16_t> samples;
            for (int32_t k = at; k < at + block; ++k) samples.push_back(static_cast<int16_t>(1 + k / 4));
            rig.buffer.Enqueue(Pcm(static_cast<uint32_t>(at / 441 * 10), samples));
        }
        for (uint32_t t = 0; t < 2500; t += 100) rig.buffer.Enqueue(Video(t, t == 0 ? 1 : 2));
        rig.buffer.MarkEnded();
        rig.buffer.ServiceSound();
        ASSERT_TRUE(rig.buffer.HasSound());
        std::vector<uint32_t> shown;
        uint32_t last = 0, pausedAt = 0;
        int ticks = 0, pausedTicks = -1;
        bool resumed = false;
        int32_t worstStep = 0;
        for (; ticks < 200 && (shown.empty() || shown.back() < 2300); ++ticks) {
            rig.Advance(31);
            if (ticks % 3 == 2) rig.Step();  // the device plays a buffer (4096 samples, 93 ms) every third tick
            rig.buffer.ServiceSound();
            const uint32_t clock = StreamTime(rig.buffer, last);
            EXPECT_GE(clock, last) << "tick " << ticks << (pausedTicks < 0 ? "" : resumed ? ", resumed" : ", paused");
            last = std::max(last, clock);
            if (pausedTicks >= 0 && !resumed) {
                EXPECT_EQ(clock, pausedAt) << "tick " << ticks << ": the clock stands while paused";
                if (++pausedTicks == c.pauseTicks) {
                    rig.owner.paused = false;
                    rig.buffer.SetPaused(false);
                    resumed = true;
                }
                continue;
            }
            int taken = 0;
            while (MessageBuffer* frame = rig.buffer.Dequeue(PlaybackBuffer::kVideo)) {
                shown.push_back(frame->Timestamp());
                ++taken;
                delete frame;
            }
            EXPECT_LE(taken, 1) << "tick " << ticks << ", clock " << clock << ": a frame passed over unseen";
            if (pausedTicks < 0 && !shown.empty() && shown.back() >= 1000) {
                rig.owner.paused = true;
                rig.buffer.SetPaused(true);
                pausedAt = rig.buffer.Clock();
                EXPECT_GE(pausedAt, shown.back());
                EXPECT_LT(pausedAt, shown.back() + 100);
                pausedTicks = 0;
            }
            // Once the sound plays again, the clock is within a device buffer of the sound heard.
            if (resumed && clock >= 1800) {
                size_t heardEnd = 0;
                for (size_t b = 0; b < rig.played; ++b) heardEnd += rig.out.written[b].bytes.size() / 2;
                const std::vector<int16_t> all = rig.Samples();
                int32_t heardMs = -1;
                for (size_t i = heardEnd; i-- > 0;)
                    if (all[i] != 0) {
                        heardMs = (all[i] - 1) * 4 * 10 / 441;
                        break;
                    }
                worstStep = std::max(worstStep, std::abs(static_cast<int32_t>(clock) - heardMs));
            }
        }
        ASSERT_TRUE(resumed);
        ASSERT_GE(shown.size(), 20u);
        for (size_t i = 0; i < shown.size(); ++i) EXPECT_EQ(shown[i], 100 * i) << i;
        EXPECT_LE(worstStep, 93 + 31) << "picture and sound apart after the resume";
        // The sound: each sample once, in order, after the mixer's fade-in of its first block.
        std::vector<int16_t> heard;
        for (int16_t v : rig.Samples())
            if (v != 0) heard.push_back(v);
        size_t bad = 0, firstBad = 0;
        for (size_t i = 11025 + 1; i < heard.size(); ++i) {
            const int step = heard[i] - heard[i - 1];
            if (step != 0 && step != 1 && bad++ == 0) firstBad = i;
        }
        EXPECT_EQ(bad, 0u) << "first at " << firstBad << ": " << heard[firstBad - 1] << " then " << heard[firstBad];
        EXPECT_GE(heard.back(), 1 + (total - 4410) / 4) << "the sound went on to near its end";
    }
}

// A pause beside another sound loud enough that the two clip together: from the pause to the resumption
// the buffers the device has not played hold the other sound alone, exactly (the stream is taken out of
// the sums before clipping); at the resumption the stream goes back into those buffers from the device's
// position, and every sample of it is heard once, in order. Before, the sound mixed ahead of the pause
// played on for the four buffers the device held (0.37 s here).
TEST(PlaybackBuffer, APauseTakesTheStreamBackOutOfTheDevicesBuffersAndLeavesTheOtherSounds) {
    MixedRig rig;
    rig.buffer.SetBufferTime(100);
    // 2 s of a ramp, sample k = 1 + k / 4 (up to 22050), in 20 ms messages.
    const int32_t total = 88200, block = 882;
    for (int32_t at = 0; at < total; at += block) {
        std::vector<int16_t> samples;
        for (int32_t k = at; k < at + block; ++k) samples.push_back(static_cast<int16_t>(1 + k / 4));
        rig.buffer.Enqueue(Pcm(static_cast<uint32_t>(at / 441 * 10), samples));
    }
    rig.buffer.MarkEnded();
    // The other sound: 6 s of 20000 (longer than all the test plays); with the ramp above 12767 the sum clips.
    constexpr int16_t kOther = 20000;
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 6 * 44100; ++i) {
        bytes.push_back(static_cast<uint8_t>(kOther & 0xFF));
        bytes.push_back(static_cast<uint8_t>(kOther >> 8));
    }
    MemorySound other(0x3E, std::move(bytes));
    SoundInstance* o = NewSound(&rig.player, &other.description);
    ASSERT_EQ(rig.mixer->AddSound(o, 8), 1);
    o->Release();
    rig.buffer.ServiceSound();
    ASSERT_TRUE(rig.buffer.HasSound());
    constexpr size_t kBuffer = 4096;
    auto queuedHoldTheOtherAlone = [&](size_t fromBuffer) {
        size_t wrong = 0;
        for (size_t b = fromBuffer; b < rig.out.written.size(); ++b) {
            const auto* p = reinterpret_cast<const int16_t*>(rig.out.written[b].bytes.data());
            for (size_t i = 0; i < kBuffer; ++i) wrong += p[i] != kOther;
        }
        return wrong;
    };
    // Paused with nine buffers heard (36864 samples): the four queued reach past 51068, where the sum clips.
    for (int i = 0; i < 10; ++i) rig.Step();
    ASSERT_GE(rig.out.written.size(), rig.played + 3);
    rig.owner.paused = true;
    rig.buffer.SetPaused(true);
    const size_t pausedAt = rig.played;
    EXPECT_EQ(queuedHoldTheOtherAlone(pausedAt), 0u) << "samples of the stream after the pause";
    for (int i = 0; i < 6; ++i) rig.Step();
    EXPECT_EQ(queuedHoldTheOtherAlone(pausedAt), 0u) << "samples of the stream while paused";
    rig.owner.paused = false;
    rig.buffer.SetPaused(false);
    ASSERT_LT(rig.played, rig.out.written.size());
    EXPECT_EQ(rig.out.written[rig.played].bytes[0] | rig.out.written[rig.played].bytes[1] << 8,
              kOther + 1 + static_cast<int>(pausedAt * kBuffer / 4))
        << "the first buffer the device has not played goes on with the stream";
    for (int i = 0; i < 30; ++i) rig.Step();
    // The stream as heard: the output less the other sound, where the two did not clip; past the fade-in
    // of its first buffer it only ever goes up by one.
    std::vector<int32_t> count(total / 4 + 2, 0);
    size_t steps = 0;
    int32_t previous = 0;
    bool clipped = false;
    const std::vector<int16_t> out = rig.Samples();
    for (size_t i = 0; i < out.size(); ++i) {
        if (out[i] == 32767) {
            clipped = true;
            continue;
        }
        const int32_t r = out[i] - kOther;
        if (r == 0) continue;
        ASSERT_GT(r, 0) << i;
        ASSERT_LT(r, static_cast<int32_t>(count.size())) << i;
        ++count[static_cast<size_t>(r)];
        if (i < kBuffer) continue;
        if (previous > 0 && !clipped && r - previous != 0 && r - previous != 1) ++steps;
        previous = r;
        clipped = false;
    }
    EXPECT_EQ(steps, 0u) << "the stream skipped or went back";
    // Past the fade-in of the first buffer and below the clipping, every value four times: none lost or
    // heard twice across the pause.
    size_t wrong = 0, firstWrong = 0;
    for (int32_t r = 1 + static_cast<int32_t>(kBuffer) / 4; r < 32767 - kOther; ++r)
        if (count[static_cast<size_t>(r)] != 4 && wrong++ == 0) firstWrong = static_cast<size_t>(r);
    EXPECT_EQ(wrong, 0u) << "first " << firstWrong << ", heard " << count[firstWrong] << " times";
}

// A server stream paused: what comes after the resumption is the server's to send again, so the sound
// mixed ahead is dropped, not kept: the buffers the device has not played fall silent at once, those it
// played keep the sound. They used to play on for the four buffers the device held.
TEST(PlaybackBuffer, AServerStreamsPauseSilencesTheBuffersTheDeviceHasNotPlayed) {
    MixedRig rig;
    rig.buffer.SetBufferTime(100);
    for (int i = 0; i < 50; ++i) rig.buffer.Enqueue(Pcm(20 * static_cast<uint32_t>(i), std::vector<int16_t>(882, 1000)));
    rig.buffer.ServiceSound();
    ASSERT_TRUE(rig.buffer.HasSound());
    for (int i = 0; i < 3; ++i) rig.Step();
    const size_t pausedAt = rig.played;
    ASSERT_GE(rig.out.written.size(), pausedAt + 3);
    // The server pause's cut: the sound taken back, then the buffer reset.
    rig.buffer.SilenceAndReset(true);
    for (int i = 0; i < 4; ++i) rig.Step();
    const std::vector<int16_t> out = rig.Samples();
    constexpr size_t kBuffer = 4096;
    size_t heard = 0, after = 0;
    for (size_t i = 0; i < out.size(); ++i) (i < pausedAt * kBuffer ? heard : after) += out[i] != 0;
    EXPECT_GT(heard, pausedAt * kBuffer / 2) << "the sound played before the pause";
    EXPECT_EQ(after, 0u) << "samples of the stream after the pause";
}

// The cut of a server stream's pause (or a seek) and the buffer's reset are one hold of the sound lock: a
// mixer tick that asks for the lock while the cut holds it comes after the reset, and mixes nothing of the
// old queue into the buffer the device freed. The window's thread runs at the lowest priority on the mixer
// thread's processor, so that the mixer takes the lock the moment it is let go: between the cut and the
// reset, were they two holds.
TEST(PlaybackBuffer, AMixerTickAskedForDuringTheCutComesAfterTheReset) {
    MixedRig rig;
    rig.buffer.SetBufferTime(100);
    for (int i = 0; i < 50; ++i)
        rig.buffer.Enqueue(Pcm(20 * static_cast<uint32_t>(i), std::vector<int16_t>(882, 1000)));
    rig.buffer.ServiceSound();
    ASSERT_TRUE(rig.buffer.HasSound());
    for (int i = 0; i < 3; ++i) rig.Step();
    const size_t pausedAt = rig.played, writtenAtCut = rig.out.written.size();
    cpu_set_t allowed, one;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    int cpu = 0;
    while (!CPU_ISSET(cpu, &allowed)) ++cpu;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    std::atomic<bool> placed{true}, asking{false}, cut{false};
    std::atomic<pid_t> mixerThread{0};
    std::mutex lock;
    std::condition_variable wake;
    bool go = false;
    auto start = [&] {
        std::lock_guard<std::mutex> hold(lock);
        go = true;
        wake.notify_one();
    };
    // The mixer's thread: one tick, the device done with its oldest buffer then a fill, under the sound lock.
    std::thread mixer([&] {
        if (sched_setaffinity(0, sizeof one, &one) != 0) placed = false;
        mixerThread = static_cast<pid_t>(syscall(SYS_gettid));
        {
            std::unique_lock<std::mutex> hold(lock);
            wake.wait(hold, [&] { return go; });
        }
        asking = true;
        std::lock_guard<std::recursive_mutex> hold(rig.host.soundLock);
        rig.Step();
    });
    // As the cut takes the sound back (under the sound lock), the tick starts and waits for the lock.
    rig.out.beforeVisit = [&] {
        cut = true;
        start();
        EXPECT_TRUE(WaitUntil([&] { return asking && ThreadState(mixerThread) == 'S'; }))
            << "the tick waits on the lock";
    };
    std::thread window([&] {
        const sched_param none{};
        if (sched_setaffinity(0, sizeof one, &one) != 0 || sched_setscheduler(0, SCHED_IDLE, &none) != 0)
            placed = false;
        rig.buffer.SilenceAndReset(true);
    });
    window.join();
    start();
    mixer.join();
    ASSERT_TRUE(placed) << "the threads were given their processor and priorities";
    ASSERT_TRUE(cut) << "the cut took the sound back from the device";
    ASSERT_EQ(rig.out.written.size(), writtenAtCut + 1) << "the tick filled the buffer the device freed";
    for (int i = 0; i < 3; ++i) rig.Step();
    const std::vector<int16_t> out = rig.Samples();
    constexpr size_t kBuffer = 4096;
    size_t after = 0;
    for (size_t i = pausedAt * kBuffer; i < out.size(); ++i) after += out[i] != 0;
    EXPECT_EQ(after, 0u) << "samples of the stream after the cut";
}

// A seek of a video with sound: the buffer starts over from where the seek landed while the device still
// holds buffers mixed before it. From the seek on, the clock starts at the landing point and only goes
// forward, and the frames come one a tick. It used to run on by the wall while the new sound waited behind
// those buffers, then step back when the sound was first heard.
TEST(PlaybackBuffer, AfterASeekTheClockOfAVideoWithSoundOnlyGoesForward) {
    MixedRig rig;
    rig.buffer.SetBufferTime(500);
    auto give = [&](uint32_t from) {
        for (uint32_t t = from; t < from + 2000; t += 100) {
            rig.buffer.Enqueue(Pcm(t, std::vector<int16_t>(4410, 1000)));
            rig.buffer.Enqueue(Video(t, t == from ? 1 : 2));
        }
    };
    give(0);
    rig.buffer.ServiceSound();
    ASSERT_TRUE(rig.buffer.HasSound());
    bool sought = false;
    uint32_t last = 0;
    std::vector<uint32_t> shown;
    for (int tick = 0; tick < 120; ++tick) {
        rig.Advance(31);
        if (tick % 3 == 2) rig.Step();
        rig.buffer.ServiceSound();
        if (!sought && rig.buffer.Clock() >= 1000) {
            // Where the seek landed: 600 ms, the messages from there.
            rig.buffer.Reset(false);
            rig.buffer.SetRecorded(true);
            give(600);
            rig.buffer.ServiceSound();
            sought = true;
            last = 600;
            continue;
        }
        if (!sought) {
            while (MessageBuffer* frame = rig.buffer.Dequeue(PlaybackBuffer::kVideo)) delete frame;
            continue;
        }
        const uint32_t clock = StreamTime(rig.buffer, last);
        EXPECT_GE(clock, last) << "tick " << tick;
        last = std::max(last, clock);
        int taken = 0;
        while (MessageBuffer* frame = rig.buffer.Dequeue(PlaybackBuffer::kVideo)) {
            shown.push_back(frame->Timestamp());
            ++taken;
            delete frame;
        }
        EXPECT_LE(taken, 1) << "tick " << tick << ", clock " << clock << ": a frame passed over unseen";
    }
    ASSERT_TRUE(sought);
    ASSERT_GE(shown.size(), 10u);
    for (size_t i = 0; i < shown.size(); ++i) EXPECT_EQ(shown[i], 600 + 100 * i) << i;
}

TEST(PlaybackBuffer, AClipThatAttachedTheSoundShapesItWithItsVolume) {
    MixedRig rig;
    MovieStream clip(&rig.player);
    SoundControl::Get(&clip)->transform.volume = 50;
    rig.buffer.SetBufferTime(100);
    std::vector<int16_t> all;
    for (int i = 0; i < 30; ++i) {
        std::vector<int16_t> samples(882);
        for (int k = 0; k < 882; ++k) samples[k] = static_cast<int16_t>(((i * 882 + k) * 13) % 20000 - 10000);
        all.insert(all.end(), samples.begin(), samples.end());
        rig.buffer.Enqueue(Pcm(20 * static_cast<uint32_t>(i), samples));
    }
    rig.buffer.ServiceSound();
    ASSERT_TRUE(rig.buffer.HasSound());
    // Attached while the sound plays: later blocks are halved; let go, they play whole again.
    for (int i = 0; i < 8; ++i) rig.Step();
    const size_t before = rig.Samples().size();
    rig.buffer.SetSoundTarget(&clip);
    for (int i = 0; i < 8; ++i) rig.Step();
    const size_t attached = rig.Samples().size();
    rig.buffer.SetSoundTarget(nullptr);
    for (int i = 0; i < 8; ++i) rig.Step();
    const std::vector<int16_t> heard = rig.Samples();
    ASSERT_GT(attached, before);
    ASSERT_GE(heard.size(), std::min(all.size(), attached + 1000));
    for (size_t i = before; i < attached && i < all.size(); ++i) ASSERT_NEAR(heard[i], all[i] / 2, 1) << i;
    for (size_t i = attached; i < attached + 1000 && i < all.size(); ++i) ASSERT_EQ(heard[i], all[i]) << i;
}

TEST(MediaHelpers, SoundDescriptionBlocksAndDurations) {
    struct Case {
        uint8_t format;
        int32_t length;
        uint32_t samples;
        int32_t rate;
    };
    const Case cases[] = {
        {0x16, 100, 512, 11025},   // ADPCM at 11 kHz: 2048 at 44 kHz, shifted by the rate
        {0x2E, 417, 1152, 44100},  // MP3, whatever the length
        {0x40, 0, 768, 16000},     // empty speech at 16 kHz
        {0x50, 130, 512, 8000},    // speech at 8 kHz: 256 per whole 64 bytes
        {0x3F, 400, 100, 44100},   // raw stereo 16-bit: 4 bytes a sample frame
        {0x0C, 0, 1024, 44100},    // raw, empty: 1024 at 44 kHz
        {0x68, 0, 1024, 22050},    // speech at the rate index: 256, doubled twice above 20 kHz
        {0x80, 5, 1024, 5512},     // no such codec
    };
    for (const Case& c : cases) {
        SoundDescription d{};
        d.Set(c.format, c.length, true);
        EXPECT_EQ(d.sampleCount, c.samples) << int(c.format);
        EXPECT_EQ(d.SampleRate(), c.rate) << int(c.format);
        EXPECT_EQ(d.DurationMs(), static_cast<int32_t>(c.samples * 1000 / c.rate)) << int(c.format);
    }
}

TEST(MediaHelpers, SinkListsKeepOneNodeASinkAndClearBackPointers) {
    SinkList list;
    int a = 0, b = 0;
    MediaSource* backA = reinterpret_cast<MediaSource*>(&a);
    MediaSource* backB = reinterpret_cast<MediaSource*>(&b);
    list.Add(&a, &backA);
    list.Add(&a, &backA);
    list.Add(&b, &backB);
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Head()->sink, &b);  // newest first
    list.Remove(&a);
    EXPECT_EQ(backA, nullptr);
    EXPECT_NE(backB, nullptr);
    list.Clear();
    EXPECT_EQ(backB, nullptr);
    EXPECT_EQ(list.Count(), 0);
}

TEST(MediaHelpers, SpeechConversionMakesElevenKilohertzFromWholeFramesOnly) {
    // 64 bytes of speech at 8 kHz: 352 samples of 16-bit mono at 11 kHz (format byte 0x06).
    std::vector<uint8_t> frame(65, 0x5A);
    frame[0] = 0x52;
    ConversionState state;
    bool converted = false;
    MessageBuffer* out = state.ConvertSpeech(Message(8, 7, frame), &converted);
    ASSERT_TRUE(converted);
    EXPECT_EQ(out->Length(), 1u + 2 * 352);
    EXPECT_EQ(out->Data()[0], 0x06);
    EXPECT_EQ(out->Timestamp(), 7u);
    delete out;
    // Ten bytes hold no whole frame: the message comes back unconverted.
    MessageBuffer* shortOne = Message(8, 8, std::vector<uint8_t>(11, 0x52));
    EXPECT_EQ(state.ConvertSpeech(shortOne, &converted), shortOne);
    EXPECT_FALSE(converted);
    delete shortOne;
}

TEST(MediaHelpers, UpsampleLinearKeepsTheEndsAndInterpolatesBetween) {
    std::vector<int16_t> s(11, 0);
    for (int i = 0; i < 8; ++i) s[i] = static_cast<int16_t>(i * 80);  // a ramp of 8 samples
    UpsampleLinear(s.data(), 8, 11);
    EXPECT_EQ(s[0], 0);
    EXPECT_EQ(s[1], 80);
    EXPECT_EQ(s[10], 560);
    // Inside: the line through the ramp at i * 8 / 11 (integer part of the fraction).
    for (int i = 2; i < 10; ++i) EXPECT_EQ(s[i], static_cast<int16_t>(std::floor(i * 8.0 / 11 * 80 + 1e-9))) << i;
}

}  // namespace
}  // namespace tvx::testing
