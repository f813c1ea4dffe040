// Sound through the system's audio devices, with SDL's disk driver writing what it is given to a file.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "MovieBuilder.h"
#include "SoundEncoder.h"
#include "host/PlatformContext.h"
#include "host/WaveDevices.h"
#include "player/CorePlayer.h"
#include "player/MovieStream.h"
#include "player/TagTable.h"
#include "sound/SoundMixer.h"

namespace tvx {
namespace {

// SDL's disk audio driver for this process, writing to a fresh file.
struct DiskAudio {
    DiskAudio() {
        char name[] = "/tmp/tvx-disk-audio-XXXXXX";
        int fd = mkstemp(name);
        if (fd >= 0) close(fd);
        path = name;
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", path.c_str(), 1);
    }
    ~DiskAudio() { unlink(path.c_str()); }
    std::vector<uint8_t> Read() const {
        std::ifstream in(path, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }
    std::string path;
};

TEST(SystemMixerWaveOut, AMovieEventSoundReachesTheDiskDriver) {
    DiskAudio disk;
    // A quarter second of a stereo ramp, 44100 Hz 16-bit little-endian, started on frame 0.
    const int frames = 11025;
    std::vector<int16_t> samples;
    for (int i = 0; i < frames; ++i) {
        samples.push_back(static_cast<int16_t>(1000 + i));
        samples.push_back(static_cast<int16_t>(-1000 - 2 * i));
    }
    std::vector<uint8_t> data;
    for (int16_t s : samples) data.insert(data.end(), {static_cast<uint8_t>(s & 0xFF), static_cast<uint8_t>((s >> 8) & 0xFF)});
    builder::MovieBuilder movie;
    movie.AddTag(kTagSoundDefinition, builder::DefineSoundBody(1, 0x3F, frames, data));
    movie.AddTag(kTagStartSound, builder::StartSoundBody(1));
    movie.ShowFrame();
    std::vector<uint8_t> bytes = movie.Build();

    PlatformContext context;
    ASSERT_TRUE(StartSoundOutput(&context));
    {
        CorePlayer player(&context);
        player.rootLevel->PushData(bytes.data(), static_cast<int32_t>(bytes.size()));
        player.rootLevel->Finish();
        EXPECT_EQ(context.soundMixer->Count(), 1) << "the start tag of frame 0 started the sound";
        EXPECT_TRUE(context.soundMixer->IsDeviceOpen());
        // The disk driver writes in real time; once the sound has ended and more buffers than there are
        // went by idle, the mixer closes the device itself.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (context.soundMixer->IsDeviceOpen() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_FALSE(context.soundMixer->IsDeviceOpen());
    }
    StopSoundOutput(&context);
    std::vector<uint8_t> written = disk.Read();
    ASSERT_GE(written.size(), frames * 4u);
    const auto* out = reinterpret_cast<const int16_t*>(written.data());
    size_t total = written.size() / 2;
    // The device may have played silence before the first buffer came; then the sound, exactly.
    size_t start = 0;
    while (start < total && out[start] == 0) ++start;
    ASSERT_LE(start + samples.size(), total);
    EXPECT_EQ(start % 2, 0u) << "frames stay whole";
    for (size_t i = 0; i < samples.size(); ++i) ASSERT_EQ(out[start + i], samples[i]) << "sample " << i;
    for (size_t i = start + samples.size(); i < total; ++i) ASSERT_EQ(out[i], 0) << "silence after, sample " << i;
}

}  // namespace
}  // namespace tvx
