// The PCM layout of format codes, the output format narrowed to a device, and the attached-audio output
// and microphone input over SDL's dummy and disk drivers.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include <SDL2/SDL.h>

#include <cstring>
#include <string>

#include "core/ScriptString.h"
#include "host/AttachedWaveDevices.h"
#include "host/PlatformContext.h"
#include "host/WaveDevices.h"
#include "sys/UserRegistry.h"
#include "player/CorePlayer.h"
#include "script/ScriptValue.h"

namespace tvx {
namespace {

// In these codes bit 0 means stereo, bit 1 means 16-bit and bits 2 and 3 pick the rate from 5512
// to 44100 Hz. High digits 4 and 5 override that rate with 16000 and 8000 Hz.
TEST(WaveFormatFromCode, RateDepthChannelsAndTheSpeechRates) {
    struct Case {
        uint32_t code;
        uint32_t rate;
        uint16_t channels, bits;
    } cases[] = {{0x0F, 44100, 2, 16}, {0x00, 5512, 1, 8}, {0x3A, 22050, 1, 16},
                 {0x45, 16000, 2, 8},  {0x5E, 8000, 1, 16}, {0x66, 11025, 1, 16}};
    for (const Case& c : cases) {
        WaveFormat f;
        WaveFormatFromCode(c.code, &f);
        EXPECT_EQ(f.formatTag, 1);
        EXPECT_EQ(f.samplesPerSecond, c.rate) << c.code;
        EXPECT_EQ(f.channels, c.channels) << c.code;
        EXPECT_EQ(f.bitsPerSample, c.bits) << c.code;
        // For 0x45, two channels of 8 bits make 2 bytes a frame, and 16000 frames a second make
        // 32000 bytes.
        EXPECT_EQ(f.blockAlign, c.channels * c.bits / 8);
        EXPECT_EQ(f.averageBytesPerSecond, f.blockAlign * c.rate);
    }
}

// The high digit of the code passes through unchanged, while the low digit starts at F (44100 Hz,
// 16-bit, stereo) and loses whatever the device lacks. Taking away the 22050 Hz mono ability costs
// both rate and depth, which gives 5: 11025 Hz, 8-bit, still stereo.
TEST(ChooseOutputFormat, NarrowsStepByStep) {
    const uint32_t all = kPlays44Mono16 | kPlays22Mono16 | kPlays22Stereo16;
    EXPECT_EQ(ChooseOutputFormat(0x20, all), 0x2Fu);
    EXPECT_EQ(ChooseOutputFormat(0x00, all & ~kPlays44Mono16), 0x0Bu) << "22050 Hz";
    EXPECT_EQ(ChooseOutputFormat(0x00, all & ~kPlays22Mono16), 0x05u) << "11025 Hz and 8-bit";
    EXPECT_EQ(ChooseOutputFormat(0x00, all & ~kPlays22Stereo16), 0x0Eu) << "mono";
    EXPECT_EQ(ChooseOutputFormat(0x10, 0), 0x14u) << "every narrowing at once";
}

// Notes finished buffers in the order they come back. The lock covers both the append and the copy
// that Done returns, so a test can poll the list while the device is still delivering.
struct RecordingOwner : WaveOutOwner {
    uint32_t SoundFormatCode() override { return 0x0E; }
    void OnBufferDone(WaveOutBuffer* buffer) override {
        std::lock_guard<std::mutex> hold(lock);
        done.push_back(buffer);
    }
    std::vector<WaveOutBuffer*> Done() {
        std::lock_guard<std::mutex> hold(lock);
        return done;
    }
    std::mutex lock;
    std::vector<WaveOutBuffer*> done;
};

// The owner is declared before the device and so outlives it, as the device keeps calling back
// into it while open.
TEST(WaveOutDevice, PausedWritesAreHeldBackAndPlayInOrderOnResume) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    RecordingOwner owner;
    WaveOutDevice device(&owner);
    ASSERT_TRUE(device.Open());
    std::vector<uint8_t> bytes(3 * 882, 0);
    WaveOutBuffer buffers[3];
    for (int i = 0; i < 3; ++i) {
        buffers[i].samples = bytes.data() + i * 882;
        // At 44100 Hz, mono and 16-bit, a second is 88200 bytes, so 882 bytes last 10 ms.
        buffers[i].capacity = buffers[i].filled = 882;  // 10 ms
        device.Prepare(&buffers[i]);
    }
    device.Pause();
    EXPECT_TRUE(device.IsPaused());
    for (WaveOutBuffer& b : buffers) device.Write(&b);
    // Much longer than the 30 ms the three buffers hold: had the pause let them through, they
    // would be done by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(owner.Done().empty()) << "held back while paused";
    device.Resume();
    EXPECT_FALSE(device.IsPaused());
    // Polled against a deadline, so a slow machine gets time and a stuck device fails the test
    // instead of hanging it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (owner.Done().size() < 3 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(owner.Done(), (std::vector<WaveOutBuffer*>{&buffers[0], &buffers[1], &buffers[2]}));
    // A reset hands held-back buffers straight back.
    device.Pause();
    // This buffer is done for the second time, which makes the fourth entry in the list. The reset
    // also ends the pause.
    device.Write(&buffers[0]);
    device.Reset();
    EXPECT_EQ(owner.Done().size(), 4u);
    EXPECT_FALSE(device.IsPaused());
    device.Close();
    EXPECT_FALSE(device.IsOpen());
}

// The device asks for about 20 ms at a time at every rate: a callback longer than the live output's 80 ms
// minimum target made steady sound look behind and run dry between callbacks.
TEST(WaveOutDevice, EachCallbackAsksForAboutTwentyMillisecondsAtEveryRate) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    // Lets the loop below open the device in a different format on each round.
    struct Owner : RecordingOwner {
        uint32_t SoundFormatCode() override { return code; }
        uint32_t code = 0;
    };
    const struct {
        uint32_t code;
        int32_t rate;
    } cases[] = {{0x02, 5512}, {0x06, 11025}, {0x0A, 22050}, {0x0E, 44100}, {0x0F, 44100}, {0x05, 11025}};
    for (const auto& c : cases) {
        Owner owner;
        owner.code = c.code;
        WaveOutDevice device(&owner);
        ASSERT_TRUE(device.Open()) << c.code;
        // Frames turned into time: 1024 frames at 44100 Hz last 23.2 ms and pass, while 2048 would
        // last 46.4 ms and fail. A fixed frame count could not pass at all these rates, as 1024
        // frames at 5512 Hz last 186 ms.
        const double ms = device.CallbackFrames() * 1000.0 / c.rate;
        EXPECT_GE(ms, 10.0) << "format " << c.code;
        EXPECT_LE(ms, 25.0) << "format " << c.code;
        device.Close();
        // A closed device reports no callback size.
        EXPECT_EQ(device.CallbackFrames(), 0);
    }
}

// Under the disk driver every live output writes a file of its own: the mixer's name and ".liveN".
TEST(WaveOutDevice, LiveOutputsUnderTheDiskDriverWriteFilesOfTheirOwn) {
    // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the X
    // characters.
    char folder[] = "/tmp/tvx-live-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string base = std::string(folder) + "/out.raw";
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", base.c_str(), 1);
    // The disk driver waits this many milliseconds between blocks, so a small value makes the test
    // run faster than real playback.
    setenv("SDL_DISKAUDIODELAY", "1", 1);
    RecordingOwner first, second;
    WaveOutDevice a(&first), b(&second);
    ASSERT_TRUE(a.Open());
    ASSERT_TRUE(b.Open());
    std::vector<uint8_t> bytes(882, 0x11);
    WaveOutBuffer buffer;
    buffer.samples = bytes.data();
    buffer.capacity = buffer.filled = 882;
    a.Write(&buffer);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Closing earlier could cut the buffer off before it was played.
    while (first.Done().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    a.Close();
    b.Close();
    // Two files beside the base name, numbered in opening order (the count runs on across the process).
    int live = 0;
    // Earlier tests in the same process may have used up the low numbers, so the files are
    // searched for and counted instead of being opened by a fixed name.
    for (int n = 1; n < 64; ++n) {
        FILE* f = std::fopen((base + ".live" + std::to_string(n)).c_str(), "rb");
        if (!f) continue;
        ++live;
        std::fclose(f);
        std::remove((base + ".live" + std::to_string(n)).c_str());
    }
    EXPECT_EQ(live, 2);
    // rmdir removes an empty folder only, so the files have to go first.
    std::remove(base.c_str());
    rmdir(folder);
    // Later tests in this process would otherwise inherit the disk driver.
    setenv("SDL_AUDIODRIVER", "dummy", 1);
}

struct MicrophoneOwner : WaveInOwner {
    uint32_t SoundFormatCode() override { return 0x04; }  // 11025 Hz mono 8-bit
    int32_t DeviceIndex() override { return -1; }
    bool StopRequested() override { return stop; }
    // Set by the test to make the next read give up.
    bool stop = false;
};

// The disk driver plays a known file into the microphone, so what is read can be compared byte for
// byte with what was written.
TEST(WaveInDevice, ReadsBuffersInOrderAndRestartsAfterAllSixteenFilled) {
    char name[] = "/tmp/tvx-disk-in-XXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    std::vector<uint8_t> recorded(64 * 1024);
    // The first term repeats after 256 bytes, so on its own it would make all 512-byte buffers
    // alike. The shifted term changes with each 256 bytes: byte 0 is 0 and byte 512 is 2, so a
    // lost or swapped buffer shows.
    for (size_t i = 0; i < recorded.size(); ++i) recorded[i] = static_cast<uint8_t>((i * 7) ^ (i >> 8));
    std::ofstream(name, std::ios::binary).write(reinterpret_cast<const char*>(recorded.data()), recorded.size());
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILEIN", name, 1);
    setenv("SDL_DISKAUDIODELAY", "1", 1);
    MicrophoneOwner owner;
    WaveInDevice device(&owner);
    ASSERT_TRUE(device.Open(512));
    std::vector<uint8_t> read;
    std::vector<uint8_t> buffer(512);
    bool got = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (read.size() < 4 * 512 && std::chrono::steady_clock::now() < deadline) {
        ASSERT_TRUE(device.ReadBuffer(buffer.data(), &got));
        // A read can succeed without data, in which case got is false and the loop tries again.
        if (got) read.insert(read.end(), buffer.begin(), buffer.end());
    }
    ASSERT_EQ(read.size(), 4u * 512);
    EXPECT_TRUE(std::equal(read.begin(), read.end(), recorded.begin())) << "what was recorded, in order";
    // A reader that falls behind: all sixteen fill and recording stops until the next read.
    while (device.ReadyCount() < WaveInDevice::kBuffers && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(device.ReadyCount(), WaveInDevice::kBuffers);
    EXPECT_TRUE(device.StoppedWhenFull());
    ASSERT_TRUE(device.ReadBuffer(buffer.data(), &got));
    EXPECT_TRUE(got);
    EXPECT_FALSE(device.StoppedWhenFull()) << "restarted";
    // The oldest unread buffer is the fifth, at byte 2048: stopping when full loses nothing that
    // was already recorded.
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), recorded.begin() + 4 * 512));
    owner.stop = true;
    // A requested stop wins even with filled buffers waiting.
    EXPECT_FALSE(device.ReadBuffer(buffer.data(), &got));
    device.Close();
    unlink(name);
}

// A configuration folder of the test's own.
struct ConfigHome {
    ConfigHome() {
        char pattern[] = "/tmp/tvx-config-XXXXXX";
        // An empty path marks a folder that could not be made; tests check for it before they
        // write.
        path = mkdtemp(pattern) ? pattern : "";
        setenv("XDG_CONFIG_HOME", path.c_str(), 1);
    }
    ~ConfigHome() {
        // From the inside out, since a folder must be empty before rmdir takes it.
        std::remove((path + "/tvxplayer/registry").c_str());
        rmdir((path + "/tvxplayer").c_str());
        rmdir(path.c_str());
    }
    std::string path;
};

TEST(UserRegistry, TextsAreStoredReplacedAndRefusedWhenTheyCannotBeKept) {
    ConfigHome home;
    ASSERT_FALSE(home.path.empty());
    const char* key = "Software\\Microsoft\\Multimedia\\Sound Mapper";
    char text[64];
    EXPECT_FALSE(ReadUserRegistryText(key, "Record", text, sizeof text)) << "no file yet";
    // An equals sign is allowed in a text, though not in a key, as the refused write further down
    // shows.
    ASSERT_TRUE(WriteUserRegistryText(key, "Record", "USB Mic = left"));
    ASSERT_TRUE(WriteUserRegistryText(key, "Playback", "Speakers"));
    // Replaces the first text and must leave Playback alone.
    ASSERT_TRUE(WriteUserRegistryText(key, "Record", "Headset"));
    ASSERT_TRUE(ReadUserRegistryText(key, "Record", text, sizeof text));
    EXPECT_STREQ(text, "Headset");
    ASSERT_TRUE(ReadUserRegistryText(key, "Playback", text, sizeof text));
    EXPECT_STREQ(text, "Speakers");
    EXPECT_FALSE(ReadUserRegistryText("Software\\Other", "Record", text, sizeof text));
    // Names have to match in full; the beginning of one is not enough.
    EXPECT_FALSE(ReadUserRegistryText(key, "Recor", text, sizeof text));
    // A text that does not fit is not cut short.
    char small[4];
    // "Speakers" needs 9 bytes with its terminator and the buffer has 4: the read fails and leaves
    // an empty string.
    EXPECT_FALSE(ReadUserRegistryText(key, "Playback", small, sizeof small));
    EXPECT_STREQ(small, "");
    // What would break the file's lines is refused.
    EXPECT_FALSE(WriteUserRegistryText(key, "Record", "two\nlines"));
    EXPECT_FALSE(WriteUserRegistryText(key, "a=b", "x"));
    // A refused write leaves the stored text as it was.
    ASSERT_TRUE(ReadUserRegistryText(key, "Record", text, sizeof text));
    EXPECT_STREQ(text, "Headset");
}

// Microphones as the system lists them (SDL's disk driver has one capture device), the preferred one
// from the user registry, and the name given to scripts.
TEST(Microphones, CountNamesAndThePreferredDevice) {
    ConfigHome home;
    setenv("SDL_AUDIODRIVER", "disk", 1);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_AUDIO), 0);
    const int count = SDL_GetNumAudioDevices(1);
    // Copied into a string at once, because the name belongs to SDL and the subsystem is shut down
    // on the next line.
    const std::string first = count > 0 ? SDL_GetAudioDeviceName(0, 1) : "";
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    EXPECT_EQ(CountMicrophones(), count);
    EXPECT_EQ(GetPreferredRecordDevice(), 0) << "no preference stored";
    ASSERT_TRUE(WriteUserRegistryText("Software\\Microsoft\\Multimedia\\Sound Mapper", "Record", "no such device"));
    EXPECT_EQ(SoundMapperPreference(true), 0) << "no device matches";

    PlatformContext context;
    CorePlayer player(&context);
    // Device 0 exists if the driver lists any, while 99 lies past the end and must get the
    // fallback name.
    for (int index : {0, 99}) {
        ScriptValue name;
        GetMicrophoneName(&player, index, &name);
        ASSERT_TRUE(name.IsString());
        char* text = name.GetStringPointer()->ToUtf8();
        ASSERT_NE(text, nullptr);
        const std::string expected = index < count ? first : "Unknown Microphone";
        EXPECT_EQ(std::string(text), expected) << "device " << index;
        // ToUtf8 hands over a buffer that the caller frees.
        FreeMemory(text);
    }
}

}  // namespace
}  // namespace tvx
