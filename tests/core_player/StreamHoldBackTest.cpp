// A movie's streaming sound and its timeline under a driven clock, with the mixer filled tick by tick:
// the picture waits for a stream whose data arrives slowly, a main timeline buffers before its stream
// goes on, event sounds of streamed frames start once, and a head without samples starts nothing.
#include <gtest/gtest.h>

#include <vector>

#include "MovieBuilder.h"
#include "PlayerRig.h"
#include "SoundEncoder.h"
#include "host/PlatformContext.h"
#include "player/MovieStream.h"
#include "player/TagTable.h"
#include "sound/SoundControl.h"
#include "sound/SoundInstance.h"
#include "sound/SoundMixer.h"
#include "support/SoundRigs.h"

namespace tvx::testing {
namespace {

constexpr int kPerFrame = 3675;  // 44.1 kHz at 12 frames a second

// Frames of a 44.1 kHz mono 16-bit stream; frame `startAt` also starts event sound 1 (a second of it).
builder::MovieBuilder StreamFrames(int frames, int startAt = -1, uint16_t perFrame = kPerFrame) {
    builder::MovieBuilder movie;
    movie.SetFrameRate(0x0C00);
    movie.AddTag(200, std::vector<uint8_t>(40, 0));  // enough bytes for the loading check
    std::vector<uint8_t> tone(44100 * 2, 0x10);
    movie.AddTag(kTagSoundDefinition, builder::DefineSoundBody(1, 0x3E, 44100, tone));
    movie.AddTag(kTagStreamSoundHead, builder::SoundStreamHeadBody(0x3E, perFrame));
    std::vector<int16_t> samples(static_cast<size_t>(kPerFrame), 1000);
    for (int f = 0; f < frames; ++f) {
        if (f == startAt) movie.AddTag(kTagStartSound, builder::StartSoundBody(1));
        movie.AddTag(kTagStreamSoundBlock, builder::PcmStreamBlocks(samples, 1, kPerFrame)[0], true);
        movie.ShowFrame();
    }
    return movie;
}

// The bytes of a movie up to the end of its first `frames` frames (the header as in the whole movie).
size_t PrefixOfFrames(int frames, int startAt = -1) {
    builder::MovieBuilder part = StreamFrames(frames, startAt);
    part.SetEndTag(false);
    return part.Build().size();
}

struct StreamRig {
    StreamRig() {
        context.soundMixer = &mixer;
    }
    ~StreamRig() {
        player.rootLevel->StopStreamSound();
        mixer.StopAll();
        context.soundMixer = nullptr;
    }
    void Push(const std::vector<uint8_t>& bytes, size_t from, size_t to) {
        player.rootLevel->PushData(bytes.data() + from, static_cast<int32_t>(to - from));
        player.rootLevel->Finish();
    }
    // One frame period: the device plays what it holds (about two buffers), the mixer fills again, the
    // timer ticks.
    void Period() {
        for (int i = 0; i < 2 && played < out.written.size(); ++i) mixer.OnBufferDone(out.written[played++].index);
        mixer.FillBuffers();
        Tick(clock, player, 83);
    }
    SoundInstance* Stream() { return SoundControl::Get(player.rootLevel)->streamingInstance; }

    ManualClock clock;
    PlatformContext context;
    CaptureWaveOut out;
    SoundMixer mixer{&context, &out};
    RecordingPlayer player{&context};
    size_t played = 0;
};

TEST(StreamHoldBack, TheTimelineWaitsForAStreamWhoseDataArrivesSlowly) {
    StreamRig rig;
    rig.player.soundBufferTime = 1;  // 12 frames of buffering at 12 fps
    std::vector<uint8_t> bytes = StreamFrames(40).Build();
    MovieStream* level = rig.player.rootLevel;
    rig.Push(bytes, 0, PrefixOfFrames(4));
    // Frame 0 runs as playback starts, before the frame timer's first tick: its block starts the stream,
    // so that no block of the sound is lost.
    ASSERT_NE(rig.Stream(), nullptr) << "frame 0's block started the stream";
    EXPECT_EQ(rig.Stream()->GetStreamFrame(), 0);
    rig.Period();
    auto expectHeld = [&](const char* phase) {
        SoundInstance* s = rig.Stream();
        ASSERT_NE(s, nullptr) << phase;
        // A timeline may enter the frame after the one its sound plays, never one beyond.
        EXPECT_LE(level->currentFrame, s->GetStreamFrame() + 1) << phase;
    };
    for (int i = 0; i < 15; ++i) {
        rig.Period();
        expectHeld("four frames loaded");
    }
    EXPECT_TRUE(rig.Stream()->starved.load()) << "the stream ran dry";
    int32_t dryFrame = rig.Stream()->GetStreamFrame();
    EXPECT_GE(dryFrame, 3);
    // Six frames more arrive: fewer than a second's worth past the stream frame, so the main timeline's
    // stream buffers on, and the picture waits although those frames could play.
    rig.Push(bytes, PrefixOfFrames(4), PrefixOfFrames(10));
    for (int i = 0; i < 15; ++i) {
        rig.Period();
        expectHeld("buffering");
    }
    EXPECT_EQ(rig.Stream()->GetStreamFrame(), dryFrame);
    EXPECT_EQ(level->currentFrame, dryFrame + 1) << "held with frames up to 9 loaded";
    // The rest arrives: the stream goes on and the timeline follows it to the end.
    rig.Push(bytes, PrefixOfFrames(10), bytes.size());
    for (int i = 0; i < 60 && level->currentFrame < 39; ++i) {
        rig.Period();
        if (rig.Stream() && rig.Stream()->IsListed()) expectHeld("playing");
    }
    EXPECT_EQ(level->currentFrame, 39);
}

TEST(StreamHoldBack, OnlyAMainTimelineBuffersAfterItsStreamStops) {
    StreamRig rig;
    rig.Push(StreamFrames(3).Build(), 0, StreamFrames(3).Build().size());
    MovieStream* level = rig.player.rootLevel;
    rig.Period();
    ASSERT_NE(rig.Stream(), nullptr);
    level->StopStreamSound();
    EXPECT_EQ(rig.Stream(), nullptr);
    EXPECT_EQ(rig.mixer.Count(), 0);
    EXPECT_EQ(SoundControl::Get(level)->preBuffer.load(), 1);
    EXPECT_EQ(rig.player.streamingTimelines.Count(), 0);
    // A sprite's timeline reads the movie of its root: it is no movie's main timeline.
    MovieStream sprite(&rig.player);
    sprite.SetRootMovie(level);
    sprite.StopStreamSound();
    SoundControl* control = SoundControl::Get(&sprite);
    sprite.StopStreamSound();
    EXPECT_EQ(control->preBuffer.load(), 0);
}

TEST(StreamHoldBack, AStartSoundInAStreamedFrameStartsOnceWhenTheStreamReachesIt) {
    StreamRig rig;
    std::vector<uint8_t> bytes = StreamFrames(12, 6).Build();
    rig.Push(bytes, 0, bytes.size());
    Tick(rig.clock, rig.player, 83);
    ASSERT_EQ(rig.mixer.Count(), 1) << "frame 1's block started the stream";
    // Each fill mixes 2048 samples a buffer: frame 6 begins 5 x 3675 samples after frame 1.
    int fills = 0;
    while (rig.mixer.Count() == 1 && fills < 20) {
        if (rig.played < rig.out.written.size()) rig.mixer.OnBufferDone(rig.out.written[rig.played++].index);
        rig.mixer.FillBuffers();
        ++fills;
    }
    EXPECT_EQ(rig.mixer.Count(), 2) << "the read-ahead started the event sound";
    EXPECT_GE(rig.out.written.size() * 2048, 5u * kPerFrame);
    EXPECT_LE(rig.out.written.size() * 2048, 6u * kPerFrame + 4 * 2048);
    // The frame executor passes the same tag later and leaves it to the stream.
    MovieStream* level = rig.player.rootLevel;
    while (level->currentFrame < 8) level->AdvanceFrame(1, false);
    EXPECT_EQ(rig.mixer.Count(), 2);
}

TEST(StreamHoldBack, AHeadWithoutSamplesPerFrameStartsNoStream) {
    StreamRig rig;
    builder::MovieBuilder movie = StreamFrames(3, -1, 0);
    std::vector<uint8_t> bytes = movie.Build();
    rig.Push(bytes, 0, bytes.size());
    rig.Period();
    rig.Period();
    EXPECT_EQ(rig.player.rootLevel->currentFrame, 2);
    EXPECT_EQ(rig.Stream(), nullptr);
    EXPECT_EQ(rig.mixer.Count(), 0);
    EXPECT_EQ(rig.player.streamingTimelines.Count(), 0);
}

// A timeline about to receive another movie keeps nothing of the one it played: no tags, no frames, no
// stream, and the head's playback format back at its default.
TEST(StreamHoldBack, ResetPlayStateEmptiesTheTimelineAndStopsItsStream) {
    StreamRig rig;
    std::vector<uint8_t> bytes = StreamFrames(6).Build();
    rig.Push(bytes, 0, bytes.size());
    MovieStream* level = rig.player.rootLevel;
    rig.Period();
    ASSERT_NE(rig.Stream(), nullptr);
    level->flags |= Timeline::kSeeking | Timeline::kEndReached;
    level->flags &= static_cast<uint16_t>(~Timeline::kLoop);
    SoundControl::Get(level)->playbackFormat = 0x02;  // as a head of another format leaves it
    ASSERT_EQ(level->frameCount, 6);
    ASSERT_NE(level->reader.data, nullptr);

    level->ResetPlayState();
    EXPECT_EQ(level->reader.data, nullptr);
    EXPECT_EQ(level->reader.position, 0);
    EXPECT_EQ(level->frameCount, 0);
    EXPECT_EQ(level->currentFrame, -1);
    EXPECT_EQ(rig.Stream(), nullptr);
    EXPECT_EQ(rig.mixer.Count(), 0);
    EXPECT_EQ(rig.player.streamingTimelines.Count(), 0);
    EXPECT_EQ(SoundControl::Get(level)->playbackFormat, 0x0Bu);
    const uint16_t on = Timeline::kLoop | Timeline::kPlaying | Timeline::kPlayingShadow;
    EXPECT_EQ(level->flags & on, on);
    EXPECT_EQ(level->flags & (Timeline::kSeeking | Timeline::kEndReached | Timeline::kEnteredWhilePlaced), 0);
}

}  // namespace
}  // namespace tvx::testing
