// The mixer's own thread against the user-interface thread: movies define and start sounds, scripts
// start and stop them, players come and go, while the timer mixes through SDL's dummy driver. Meant
// for the ThreadSanitizer build as much as for the others.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "MovieBuilder.h"
#include "SoundEncoder.h"
#include "host/PlatformContext.h"
#include "host/WaveDevices.h"
#include "player/CorePlayer.h"
#include "player/MovieStream.h"
#include "player/TagTable.h"
#include "sound/SoundInstance.h"
#include "sound/SoundMixer.h"
#include "sound/SoundSource.h"
#include "support/SoundRigs.h"

namespace tvx::testing {
namespace {

std::vector<uint8_t> SoundMovie(int round, bool startSounds = true) {
    builder::MovieBuilder movie;
    std::vector<int16_t> tone;
    for (int i = 0; i < 3000; ++i) tone.push_back(static_cast<int16_t>((i * (round + 3)) % 4000 - 2000));
    std::vector<uint8_t> raw(1500 + 100 * round, static_cast<uint8_t>(0x70 + round));
    movie.AddTag(kTagSoundDefinition, builder::DefineSoundBody(1, 0x0C, static_cast<uint32_t>(raw.size()), raw));
    movie.AddTag(kTagSoundDefinition, builder::DefineSoundBody(2, 0x16, 3000, builder::EncodeAdpcm(tone, 1, 2 + round % 4)));
    movie.AddTag(kTagSoundDefinition, builder::DefineSoundBody(3, 0x2E, 4000, std::vector<uint8_t>(40, 0)));
    if (startSounds) {
        builder::SoundInfoDesc looped;
        looped.loops = 3;
        looped.envelope = {{0, 0, 0}, {4000, 32768, 16384}};
        movie.AddTag(kTagStartSound, builder::StartSoundBody(1, looped));
        movie.AddTag(kTagStartSound, builder::StartSoundBody(2));
    }
    movie.ShowFrame();
    return movie.Build();
}

// A stream whose data callback, on the mixer thread, starts an event sound now and then.
struct MixerThreadStarts {
    static int Callback(SoundInstance* s) {
        auto* self = static_cast<MixerThreadStarts*>(const_cast<void*>(s->owner));
        if (++self->calls % 5 == 0) {
            SoundInstance* started = NewSound(nullptr, &self->blip.description);
            self->mixer->AddSound(started, 8);
            started->Release();
        }
        s->source->Start(s->sound, false);
        s->available = static_cast<int32_t>(s->sound->sampleCount);
        return 1;
    }
    SoundMixer* mixer = nullptr;
    MemorySound blip = MemorySound::Constant8(0x0C, 0x90, 300);
    std::atomic<int> calls{0};
};

TEST(MixerThread, UiThreadStartsAndStopsSoundsWhileTheTimerMixes) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    PlatformContext context;
    ASSERT_TRUE(StartSoundOutput(&context));
    SoundMixer* mixer = context.soundMixer;
    MixerThreadStarts starts;
    starts.mixer = mixer;
    std::vector<uint8_t> block(735, 0x80);
    SoundDescription streamSound{0x0C, 735, block.data(), static_cast<uint32_t>(block.size()), 0};
    SoundInstance* stream = NewSound(nullptr, &streamSound);
    stream->streamCallback = MixerThreadStarts::Callback;
    stream->owner = &starts;
    ASSERT_EQ(mixer->AddSound(stream, 8), 1);

    int started = 0;
    // At least a dozen rounds, and on until the timer has mixed the stream a good number of times
    // meanwhile (a loaded machine runs the timer late).
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int round = 0; round < 12 || (starts.calls.load() < 30 && std::chrono::steady_clock::now() < deadline);
         ++round) {
        CorePlayer player(&context);
        std::vector<uint8_t> bytes = SoundMovie(round % 8);
        player.rootLevel->PushData(bytes.data(), static_cast<int32_t>(bytes.size()));
        player.rootLevel->Finish();
        for (int i = 0; i < 6; ++i) {
            player.rootLevel->StartSound(nullptr, nullptr, 1 + i % 3, 0.01 * i, i % 3);
            ++started;
            if (i % 2) player.DeliverSoundCompletions();
            ASSERT_LE(mixer->Count(), SoundMixer::kMaxMixed);
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
        if (round % 3 == 0) mixer->StopSoundsOf(player.rootLevel, nullptr);
        if (round % 5 == 0) mixer->StopAll();
        if (stream->IsListed()) {
            EXPECT_GE(stream->GetStreamFrame(), 0);
        } else {
            ASSERT_EQ(mixer->AddSound(stream, 8), 1);
        }
        player.DeliverSoundCompletions();
    }
    EXPECT_GE(started, 72);
    EXPECT_GE(starts.calls.load(), 30) << "the timer mixed the stream meanwhile";
    stream->Stop();
    stream->Release();
    StopSoundOutput(&context);
}

// A sound plays from its character's record and its movie's data: a level unloaded, a level's movie
// replaced or a character freed stops the sounds of those characters, and only those.
TEST(MixerThread, SoundsStopWithTheMovieThatDefinedThem) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    PlatformContext context;
    ASSERT_TRUE(StartSoundOutput(&context));
    SoundMixer* mixer = context.soundMixer;
    enum Way { kUnload, kReplace, kFree };
    for (Way way : {kUnload, kReplace, kFree}) {
        SCOPED_TRACE(way);
        CorePlayer player(&context);
        std::vector<uint8_t> bytes = SoundMovie(way, false);
        auto load = [&bytes](MovieStream* stream) {
            stream->PushData(bytes.data(), static_cast<int32_t>(bytes.size()));
            stream->Finish();
            stream->GotoAndStop(0);
        };
        load(player.rootLevel);
        MovieStream* level = player.OpenLevel(1, false, false);
        ASSERT_NE(level, nullptr);
        load(level);
        // Long enough to outlast the test whatever the machine's load.
        player.rootLevel->StartSound(nullptr, nullptr, 2, 0, 10000);
        level->StartSound(nullptr, nullptr, 1, 0, 10000);
        level->StartSound(nullptr, nullptr, 2, 0, 10000);
        ASSERT_EQ(mixer->Count(), 3);
        switch (way) {
            case kUnload:
                player.UnloadLevel(1);
                EXPECT_EQ(mixer->Count(), 1) << "level 0's sound alone plays on";
                break;
            case kReplace: {
                MovieStream* again = player.OpenLevel(1, false, false);
                ASSERT_EQ(again, level);
                EXPECT_EQ(mixer->Count(), 1) << "level 0's sound alone plays on";
                load(again);
                break;
            }
            case kFree:
                level->dictionary.Free(1);
                EXPECT_EQ(mixer->Count(), 2) << "the other character's sound and level 0's play on";
                break;
        }
        player.DeliverSoundCompletions();
    }
    EXPECT_EQ(mixer->Count(), 0) << "players gone, their sounds with them";
    StopSoundOutput(&context);
}

}  // namespace
}  // namespace tvx::testing
