// Microphones: the block processing of a capture object (gain, echo suppression, level, silence, block
// times), the rates, and the Microphone objects of a movie recording through SDL's disk driver, their
// messages compared with the speech encoder run on the same samples.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "player/MovieStream.h"
#include "remote/AttachedAudio.h"
#include "remote/ConversionState.h"
#include "remote/MessageBuffer.h"
#include "remote/MicrophoneList.h"
#include "remote/SettingsStore.h"
#include "sound/SoundDescription.h"
#include "sound/SpeechCodec.h"
#include "support/CaptureFixture.h"
#include "support/ProgramRig.h"
#include "support/SpeechClipSound.h"

namespace tvx {
namespace {

TEST(MicrophoneRates, RatesAndTheirFormats) {
    struct Case {
        int32_t kHz, rate, format, blockSamples;
    } cases[] = {{0, 5, 0x62, 256},  {5, 5, 0x62, 256},   {6, 8, 0x52, 256},    {8, 8, 0x52, 256},
                 {11, 11, 0x66, 512}, {12, 16, 0x42, 768}, {16, 16, 0x42, 768}, {22, 22, 0x6A, 1024},
                 {23, 44, 0x6E, 2048}, {-7, 5, 0x62, 256}};
    for (const Case& c : cases) {
        AudioCaptureDevice device(0, 50, false);
        device.SetRate(c.kHz);
        ASSERT_TRUE(device.ApplyPendingFormat());
        EXPECT_EQ(device.rateKhz.load(), c.rate) << c.kHz;
        EXPECT_EQ(int32_t(device.SoundFormatCode()), c.format) << c.kHz;
        EXPECT_EQ(int32_t(device.format.sampleCount), c.blockSamples) << c.kHz;
    }
}

std::vector<int16_t> Square(int32_t count, int16_t amplitude) {
    std::vector<int16_t> s(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) s[size_t(i)] = (i / 8) % 2 ? amplitude : int16_t(-amplitude);
    return s;
}

// Gain scales and clips; a mean of 409 is quiet at silence level 10; with a time-out of 0 the device goes
// silent at the second quiet block, with one empty message, and stays quiet until sound returns.
TEST(MicrophoneBlocks, GainLevelAndSilence) {
    AudioCaptureDevice device(0, 50, false);
    struct GainCase {
        double gain;
        int16_t in, out;
    } gains[] = {{50, 1000, 1000}, {0, 1000, 0}, {0.0005, 1000, 0}, {100, 1000, 10000}, {100, 32767, 32767},
                 {100, -32768, -32768}, {150, 4000, 32767}, {75, 1000, 3162}};
    for (const GainCase& g : gains) {
        device.SetGain(g.gain);
        std::vector<int16_t> s(256, g.in);
        device.ProcessBlock(s.data(), 256, false, 1000);
        EXPECT_EQ(s[0], g.out) << g.gain;
        EXPECT_EQ(device.level.load(), std::fabs(float(g.out))) << g.gain;
    }
    AudioCaptureDevice fresh(0, 50, false);
    fresh.silenceTimeOut = 0;
    std::vector<int16_t> loud(256, 410), quiet(256, 409);
    struct Step {
        const std::vector<int16_t>* block;
        AudioCaptureDevice::BlockOutcome outcome;
        bool silent;
    } steps[] = {
        {&quiet, AudioCaptureDevice::kNothing, true},     // silent from the start
        {&loud, AudioCaptureDevice::kEncode, false},      // sound
        {&quiet, AudioCaptureDevice::kEncode, false},     // the first quiet block is still sent
        {&quiet, AudioCaptureDevice::kSendEmpty, true},   // the second: silent, one empty message
        {&quiet, AudioCaptureDevice::kNothing, true},     // then nothing
        {&loud, AudioCaptureDevice::kEncode, false},      // until sound returns
    };
    uint32_t now = 5000;
    for (size_t i = 0; i < std::size(steps); ++i) {
        std::vector<int16_t> s = *steps[i].block;
        EXPECT_EQ(fresh.ProcessBlock(s.data(), 256, false, now), steps[i].outcome) << "step " << i;
        EXPECT_EQ(fresh.silent.load(), steps[i].silent) << "step " << i;
        now += 32;
    }
}

// With echo suppression on and the speaker playing, samples are halved; the level is the one before.
TEST(MicrophoneBlocks, EchoSuppressionHalvesButTheLevelDoesNot) {
    AudioCaptureDevice device(0, 50, true);
    std::vector<int16_t> s = Square(256, 3000);
    device.ProcessBlock(s.data(), 256, true, 1000);
    EXPECT_EQ(s[0], -1500);
    EXPECT_EQ(s[8], 1500);
    EXPECT_EQ(device.level.load(), 3000.0f);
    EXPECT_EQ(ActivityOfLevel(device.level), 73);
    s = Square(256, 3000);
    device.ProcessBlock(s.data(), 256, false, 1032);
    EXPECT_EQ(s[8], 3000) << "a silent speaker leaves the samples";
    device.echoSuppression = false;
    s = Square(256, 3000);
    device.ProcessBlock(s.data(), 256, true, 1064);
    EXPECT_EQ(s[8], 3000) << "suppression off";
    EXPECT_EQ(ActivityOfLevel(-1), -1);
    EXPECT_EQ(ActivityOfLevel(1e9f), 100);
}

// A frame whose bit allocation leaves bits over does not fill its 64 bytes: the bytes left go out as
// zeros, never as whatever the message's memory held before.
TEST(MicrophoneBlocks, TheUnusedEndOfAFrameGoesOutAsZeros) {
    AudioCaptureDevice device(0, 50, false);
    SpeechHandle* intoZeros = nullptr;
    SpeechHandle* intoOnes = nullptr;
    ASSERT_EQ(SpeechEncoder::Create(&intoZeros), kSpeechDone);
    ASSERT_EQ(SpeechEncoder::Create(&intoOnes), kSpeechDone);
    int framesWithBytesOver = 0;
    double phase = 0;
    for (int b = 0; b < 64; ++b) {
        int16_t block[kSpeechFrameSamples];
        for (int i = 0; i < kSpeechFrameSamples; ++i) {
            phase += 0.05 + 0.03 * std::sin((b * kSpeechFrameSamples + i) * 0.0007);
            block[i] = int16_t(9000 * std::sin(phase));
        }
        // The same frame encoded into a window of zeros and one of 0xFF: where they differ, bytes were left.
        uint8_t zeros[kSpeechFrameBytes] = {}, ones[kSpeechFrameBytes];
        std::memset(ones, 0xFF, sizeof ones);
        int16_t copy[kSpeechFrameSamples];
        std::memcpy(copy, block, sizeof copy);
        SpeechRequest z{copy, kSpeechFrameSamples, zeros, kSpeechFrameBytes, 0, 0, 0, 0};
        ASSERT_EQ(SpeechEncoder::EncodeFrame(intoZeros, &z), kSpeechDone);
        std::memcpy(copy, block, sizeof copy);
        SpeechRequest o{copy, kSpeechFrameSamples, ones, kSpeechFrameBytes, 0, 0, 0, 0};
        ASSERT_EQ(SpeechEncoder::EncodeFrame(intoOnes, &o), kSpeechDone);
        framesWithBytesOver += std::memcmp(zeros, ones, sizeof zeros) != 0;
        // Freed memory holding other bytes is what the next message is likely to get.
        {
            MessageBuffer old(1024);
            ASSERT_NE(old.Data(), nullptr);
            std::memset(old.Data(), 0xA5, 1024);
        }
        MessageBuffer* m = device.EncodeBlock(block, kSpeechFrameSamples);
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(m->Length(), 1u + kSpeechFrameBytes);
        EXPECT_EQ(std::vector<uint8_t>(m->Data() + 1, m->Data() + 1 + kSpeechFrameBytes),
                  std::vector<uint8_t>(zeros, zeros + kSpeechFrameBytes))
            << "block " << b;
        delete m;
    }
    SpeechEncoder::Destroy(&intoZeros);
    SpeechEncoder::Destroy(&intoOnes);
    EXPECT_GT(framesWithBytesOver, 0) << "some frame must leave bytes over for this to show anything";
}

// Block times follow the samples while the device keeps up, and never step back when the clock does.
TEST(MicrophoneBlocks, BlockTimesNeverStepBack) {
    AudioCaptureDevice device(0, 50, false);
    std::vector<uint32_t> times;
    const uint32_t clock[] = {1000, 1001, 1002, 1200, 900, 905, 1300};
    for (uint32_t now : clock) {
        std::vector<int16_t> s = Square(256, 3000);
        device.ProcessBlock(s.data(), 256, false, now);
        times.push_back(device.blockTime);
    }
    // 256 samples at 8 kHz are 32 ms.
    EXPECT_EQ(times, (std::vector<uint32_t>{1000, 1032, 1064, 1200, 1232, 1264, 1300}));
}

// Stands for a publishing stream: keeps what it is given.
class RecordingStream : public MicrophoneStreamSink {
public:
    void DeliverMicrophoneAudio(MessageBuffer* message) override {
        std::lock_guard<std::mutex> hold(lock);
        const uint8_t* d = message->Data();
        messages.emplace_back(d, d + message->Length());
        delete message;
    }
    std::vector<std::vector<uint8_t>> Messages() {
        std::lock_guard<std::mutex> hold(lock);
        return messages;
    }
    std::mutex lock;
    std::vector<std::vector<uint8_t>> messages;
};

class MicrophoneObjectTest : public testing::CaptureFixture {
public:
    MicrophoneObjectTest() {
        // Two seconds at 44 kHz of a loud, changing wave: speech frames differ from one another.
        for (int i = 0; i < 44100 * 2; ++i)
            recording.push_back(int16_t(9000 * std::sin(i * 0.05) + 3000 * std::sin(i * 0.31 + 1)));
    }
    // The speech encoder run on the file's samples from the start, frames of 256.
    std::vector<uint8_t> Offline(size_t frames) {
        SpeechHandle* encoder = nullptr;
        EXPECT_EQ(SpeechEncoder::Create(&encoder), kSpeechDone);
        std::vector<uint8_t> out(frames * kSpeechFrameBytes);
        for (size_t f = 0; f < frames; ++f) {
            int16_t frame[kSpeechFrameSamples];
            std::memcpy(frame, recording.data() + f * kSpeechFrameSamples, sizeof frame);
            SpeechRequest r{frame, kSpeechFrameSamples, out.data() + f * kSpeechFrameBytes, kSpeechFrameBytes, 0, 0, 0, 0};
            EXPECT_EQ(SpeechEncoder::EncodeFrame(encoder, &r), kSpeechDone);
        }
        SpeechEncoder::Destroy(&encoder);
        return out;
    }
};

// At every rate the published messages carry the format byte and 64 bytes per 256 samples, equal byte for
// byte to the speech encoder run on the same samples.
TEST_F(MicrophoneObjectTest, RecordedSoundIsTheEncodersFrames) {
    Words("'m' 0 $Microphone 'get' call setvar");
    ASSERT_EQ(Var("m"), "object");
    Microphone* m = player.microphones->FindByScriptObject(ObjectVar("m"));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(Eval("$m .muted"), "bool:false");
    EXPECT_EQ(Eval("$m .activityLevel"), "number:-1") << "not capturing";
    struct Case {
        int32_t kHz;
        int32_t format;
        int32_t rate;
        size_t payload;
    } cases[] = {{0, 0x62, 5, 1 + 64}, {12, 0x42, 16, 1 + 192}, {23, 0x6E, 44, 1 + 512}};
    for (const Case& c : cases) {
        Words(std::to_string(c.kHz) + " 1 $m 'setRate' call pop");
        EXPECT_EQ(Eval("$m .rate"), "number:" + std::to_string(c.rate));
        RecordingStream stream;
        m->AddStream(&stream, nullptr);
        ASSERT_TRUE(m->capture->Running());
        ASSERT_TRUE(testing::WaitUntil([&] { return stream.Messages().size() >= 6; })) << c.kHz;
        EXPECT_NE(Eval("$m .activityLevel"), "number:-1") << "capturing";
        m->RemoveStream(&stream);
        EXPECT_FALSE(m->capture->Running());
        const std::vector<std::vector<uint8_t>> got = stream.Messages();
        std::vector<uint8_t> frames;
        for (size_t i = 0; i < 6; ++i) {
            ASSERT_EQ(got[i].size(), c.payload) << c.kHz << " message " << i;
            EXPECT_EQ(got[i][0], c.format) << c.kHz << " message " << i;
            frames.insert(frames.end(), got[i].begin() + 1, got[i].end());
        }
        EXPECT_EQ(frames, Offline(frames.size() / kSpeechFrameBytes)) << c.kHz;
    }
    CheckWords({
        {"", "$Microphone .names .length", "number:1"},
        {"", "$m .index", "number:0"},
        {"", "$m .gain ',' + $m .silenceLevel + ',' + $m .silenceTimeOut + ',' + $m .useEchoSuppression +",
         "string:50,10,2000,0"},
        {"true 1 $m 'setUseEchoSuppression' call pop", "$m .useEchoSuppression", "number:1"},
        {"150 1 $m 'setGain' call pop", "$m .gain", "number:100"},
        {"0 1 $m 'setGain' call pop", "$m .gain", "number:0"},
        {"-5 1 $m 'setSilenceLevel' call pop", "$m .silenceLevel ',' + $m .silenceTimeOut +", "string:0,2000"},
        {"-4 120 2 $m 'setSilenceLevel' call pop", "$m .silenceLevel ',' + $m .silenceTimeOut +", "string:100,0"},
        {"", "$m 0 1 $Microphone 'get' call ==", "bool:false"},
        {"", "1 1 $Microphone 'get' call", "null"},
    });
}

// Without an answer nothing is recorded; answering Allow tells every microphone object Unmuted and starts
// the recording.
TEST_F(MicrophoneObjectTest, PrivacyAnswerStartsTheRecording) {
    SecurityContext* root = player.rootLevel->GetSecurityContext();
    ScriptValue no;
    no.SetBool(0);
    player.settingsStore->SetSetting(root, "allow", no, true);
    player.settingsStore->SetSetting(root, "always", no, true);
    player.settingsStore->Reset();
    Words("'m' 0 $Microphone 'get' call setvar 'n' 0 1 $Microphone 'get' call setvar 'log' '' setvar");
    for (const std::string name : {"m", "n"})
        DefineHandler(name, "onStatus", "info", "'log' $log '" + name + ":' + $info .code + '~' + setvar");
    Microphone* m = player.microphones->FindByScriptObject(ObjectVar("m"));
    ASSERT_NE(m, nullptr);
    RecordingStream stream;
    m->AddStream(&stream, nullptr);
    EXPECT_FALSE(m->capture->Running()) << "not allowed yet";
    EXPECT_EQ(Eval("$m .muted"), "bool:true");
    EXPECT_EQ(player.settingsStore->QueueLength(), 1) << "the question is asked";
    player.settingsStore->Service();
    MovieStream* panel = player.settingsStore->PanelLevel();
    ASSERT_NE(panel, nullptr);
    ActionAssembler a;
    builder::EmitWords(a, "$this 'AlertResponse' 1 set");
    code.push_back(a.Build());
    const std::vector<uint8_t>& b = code.back();
    ASSERT_TRUE(player.MainList()->QueueActions(&player, b.data(), static_cast<int32_t>(b.size()),
                                                reinterpret_cast<uintptr_t>(b.data()), panel, -1,
                                                player.securityManager.PrivilegedContext()));
    player.RunActions(1);
    EXPECT_EQ(Var("log"), "string:n:Microphone.Unmuted m:Microphone.Unmuted ");
    EXPECT_TRUE(m->capture->Running());
    ASSERT_TRUE(testing::WaitUntil([&] { return !stream.Messages().empty(); }));
    m->RemoveStream(&stream);
}

// The nice value of the process's thread of that name, or no value when there is none.
std::optional<int> NiceOfThread(const std::string& name) {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string text;
        std::getline(comm, text);
        if (text != name) continue;
        std::ifstream stat(task.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // Fields after the parenthesised name: state is field 3, nice field 19.
        std::istringstream fields(line.substr(line.rfind(')') + 2));
        std::string field;
        for (int i = 3; i <= 19 && fields >> field; ++i) {
        }
        return std::stoi(field);
    }
    return std::nullopt;
}

// The capture thread asks for above-normal priority: where the system grants it (as it did to a thread of
// ours just now) it runs at nice -5, elsewhere at the default; it is gone once the recording stops.
TEST_F(MicrophoneObjectTest, TheCaptureThreadRunsAboveNormalWhereAllowed) {
    bool granted = false;
    std::thread([&] { granted = setpriority(PRIO_PROCESS, gettid(), -5) == 0; }).join();
    Words("'m' 0 $Microphone 'get' call setvar");
    Microphone* m = player.microphones->FindByScriptObject(ObjectVar("m"));
    ASSERT_NE(m, nullptr);
    RecordingStream stream;
    m->AddStream(&stream, nullptr);
    ASSERT_TRUE(testing::WaitUntil([&] { return !stream.Messages().empty(); }));
    const std::optional<int> nice = NiceOfThread("tvx-microphone");
    ASSERT_TRUE(nice.has_value());
    EXPECT_EQ(*nice, granted ? -5 : 0);
    m->RemoveStream(&stream);
    EXPECT_FALSE(NiceOfThread("tvx-microphone").has_value());
}

// Rates changed again and again while recording: every message is whole in the format it names.
// The disk driver reads the recording at the machine's pace and gives silence after its end; at silence
// level 0 that silence is sound too, so no empty message comes however slowly the changes run.
TEST_F(MicrophoneObjectTest, RatesChangedWhileRecording) {
    Words("'m' 0 $Microphone 'get' call setvar 0 1 $m 'setSilenceLevel' call pop");
    Microphone* m = player.microphones->FindByScriptObject(ObjectVar("m"));
    ASSERT_NE(m, nullptr);
    RecordingStream stream;
    m->AddStream(&stream, nullptr);
    const int32_t rates[] = {5, 8, 11, 16, 22, 44};
    for (int i = 0; i < 300; ++i) {
        Words(std::to_string(rates[i % 6]) + " 1 $m 'setRate' call pop");
        if (i % 30 == 0) {
            const size_t before = stream.Messages().size();
            ASSERT_TRUE(testing::WaitUntil([&] { return stream.Messages().size() > before; })) << i;
        }
    }
    m->RemoveStream(&stream);
    for (const std::vector<uint8_t>& message : stream.Messages()) {
        ASSERT_FALSE(message.empty());
        int32_t rate = 0;
        bool known = false;
        for (int32_t r : rates) known |= AudioCaptureDevice::FormatForRate(r, &rate) == message[0];
        EXPECT_TRUE(known) << int(message[0]);
        SoundDescription d{};
        d.Set(message[0], 0, true);
        EXPECT_EQ(message.size(), d.sampleCount / 4 + 1) << int(message[0]);
    }
}

// A clip's live output that keeps what it is given and hands each buffer back at once.
class KeptOutput : public WaveOutDevice {
public:
    explicit KeptOutput(WaveOutOwner* owner) : WaveOutDevice(owner), owner_(owner) {}
    bool Open() override { return true; }
    void Close() override {}
    void Reset() override {}
    void Pause() override {}
    void Resume() override {}
    bool IsPaused() override { return false; }
    void Prepare(WaveOutBuffer*) override {}
    void Unprepare(WaveOutBuffer*) override {}
    void Write(WaveOutBuffer* b) override {
        {
            std::lock_guard<std::mutex> hold(lock);
            // The device plays 16-bit stereo: the left channel is kept, and where the right differs.
            const auto* s = reinterpret_cast<const int16_t*>(b->samples);
            for (int32_t i = 0; i + 1 < b->filled / 2; i += 2) {
                kept.push_back(s[i]);
                if (s[i + 1] != s[i]) ++unequal;
            }
        }
        Lock();
        owner_->OnBufferDone(b);
        Unlock();
    }
    static std::mutex lock;
    static std::vector<int16_t> kept;
    static size_t unequal;

private:
    WaveOutOwner* owner_;
};
std::mutex KeptOutput::lock;
std::vector<int16_t> KeptOutput::kept;
size_t KeptOutput::unequal = 0;

// A clip that attached the microphone plays it at the clip's volume: what reaches its output is the speech
// encoder's frames of the recorded samples, decoded to 11 kHz as every speech output plays them, at half
// volume. Attaching null lets the microphone go, and with its last user the recording stops.
TEST_F(MicrophoneObjectTest, AClipPlaysTheMicrophone) {
    // The recording is read at its own pace, as a microphone records: read as fast as the capture thread
    // takes it (some thirty times real time), it outran the clips' queue (48 messages, 1.5 s at real time)
    // whenever this thread's pumping lagged, which dropped the oldest sound and, past the recording's end,
    // brought the driver's silence in.
    unsetenv("SDL_DISKAUDIODELAY");
    auto saved = AttachedAudio::makeDevice;
    AttachedAudio::makeDevice = [](WaveOutOwner* owner) -> CaptureListener* { return new KeptOutput(owner); };
    KeptOutput::kept.clear();
    KeptOutput::unequal = 0;
    Words("'m' 0 $Microphone 'get' call setvar 's' $_root 1 'Sound' newf setvar 50 1 $s 'setVolume' call pop "
          "$m 1 $_root 'attachAudio' call pop");
    Microphone* m = player.microphones->FindByScriptObject(ObjectVar("m"));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->ClipCount(), 1);
    EXPECT_TRUE(m->capture->Running());
    const size_t wanted = 11025;  // a second of sound
    auto heard = [] {
        std::lock_guard<std::mutex> hold(KeptOutput::lock);
        return KeptOutput::kept;
    };
    ASSERT_TRUE(testing::WaitUntil([&] {
        player.microphones->ServiceAll();
        return heard().size() >= wanted;
    }));
    Words("null 1 $_root 'attachAudio' call pop");
    EXPECT_EQ(m->ClipCount(), 0);
    EXPECT_FALSE(m->capture->Running()) << "its last user went";
    AttachedAudio::makeDevice = saved;
    // From the first block on, every sample the output was given is the next expected one: nothing is
    // left out or changed on the way (this output never falls behind, so it never thins).
    const std::vector<int16_t> expected = testing::ExpectedClipSound(recording, 50, wanted + 2 * 352);
    const testing::HeardSound h = testing::CompareHeard(expected, heard(), wanted);
    const std::string account = std::to_string(h.matched) + " matched, " + std::to_string(h.leftOut) + " left out (" +
                                std::to_string(h.longestGap) + " at most in one place), " + std::to_string(h.silent) +
                                " silent, " + std::to_string(h.stray) + " stray, " + std::to_string(h.largestDifference) +
                                " the largest difference";
    EXPECT_EQ(h.leftOut, 0u) << account;
    EXPECT_EQ(h.silent, 0u) << account;
    // Now and then the decoder's noise differs by more than the tolerance in a sample or two.
    EXPECT_LE(h.stray, wanted / 200) << account;
    EXPECT_GE(h.matched + h.stray, wanted) << account;
    EXPECT_EQ(KeptOutput::unequal, 0u) << "a clip with no pan plays the microphone the same on both channels";
}

// A recording of a square wave of amplitude 2048 for a second, then the driver's silence, read at the
// device's own pace.
class MicrophoneActivityTest : public testing::CaptureFixture {
public:
    MicrophoneActivityTest() {
        for (int i = 0; i < 8000; ++i) recording.push_back((i / 4) % 2 ? 2048 : -2048);
    }
    void SetUp() override {
        CaptureFixture::SetUp();
        unsetenv("SDL_DISKAUDIODELAY");
    }
};

// onActivity(true) when the sound rises above the silence level, with activityLevel 50 (a mean of 2048 of
// 4096); onActivity(false) once it stayed quiet for the time-out, with activityLevel 0 while still
// recording; -1 once the microphone's last user went.
TEST_F(MicrophoneActivityTest, OnActivityFollowsTheSoundAndItsLevel) {
    Words("'m' 0 $Microphone 'get' call setvar 'log' '' setvar 100 20 2 $m 'setSilenceLevel' call pop");
    DefineHandler("m", "onActivity", "on", "'log' $log $on + ':' + $m .activityLevel + ';' + setvar");
    Microphone* m = player.microphones->FindByScriptObject(ObjectVar("m"));
    ASSERT_NE(m, nullptr);
    RecordingStream stream;
    m->AddStream(&stream, nullptr);
    auto log = [&] {
        const std::string v = Var("log");
        return v.rfind("string:", 0) == 0 ? v.substr(7) : v;
    };
    ASSERT_TRUE(testing::WaitUntil([&] {
        player.microphones->ServiceAll();
        return log().find("false") != std::string::npos;
    })) << log();
    EXPECT_EQ(log(), "true:50;false:0;");
    EXPECT_EQ(Eval("$m .activityLevel"), "number:0") << "quiet, still recording";
    m->RemoveStream(&stream);
    EXPECT_EQ(Eval("$m .activityLevel"), "number:-1");
    // The quiet blocks within the time-out are still sent, then one empty message.
    const auto messages = stream.Messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back().size(), 0u);
    size_t empty = 0;
    for (const auto& message : messages) empty += message.empty();
    EXPECT_EQ(empty, 1u);
}

}  // namespace
}  // namespace tvx
