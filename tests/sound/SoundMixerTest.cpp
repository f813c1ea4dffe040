// The mixer driven tick by tick into a capture of its wave buffers: exact PCM for mixing, clipping,
// rate conversion, envelopes and transforms; admission; loops and points; streams; the device's life.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "player/CharacterRecord.h"
#include "player/CorePlayer.h"
#include "player/MovieStream.h"
#include "sound/SoundControl.h"
#include "sound/SoundMixer.h"
#include "sound/SoundSource.h"
#include "support/SoundRigs.h"

namespace tvx::testing {
namespace {

struct MixerRig {
    explicit MixerRig(int32_t deviceFormat = 0x0F, int32_t buffers = 0) {
        out.deviceFormat = deviceFormat;
        out.buffers = buffers;
        mixer = std::make_unique<SoundMixer>(&context, &out);
        context.soundMixer = mixer.get();
    }
    ~MixerRig() {
        mixer.reset();
        context.soundMixer = nullptr;
    }

    // Starts a sound; null when refused. The mixer holds the instance while it plays.
    SoundInstance* Play(const SoundDescription* d, int version = 8,
                        const std::function<void(SoundInstance*)>& setup = {}) {
        SoundInstance* s = NewSound(player, d);
        if (setup) setup(s);
        int admitted = mixer->AddSound(s, version);
        s->Release();
        return admitted ? s : nullptr;
    }
    // One tick after the device played the oldest buffer it holds; answers the buffers written.
    std::vector<std::vector<uint8_t>> Step() {
        if (played < out.written.size()) mixer->OnBufferDone(out.written[played++].index);
        size_t before = out.written.size();
        mixer->FillBuffers();
        std::vector<std::vector<uint8_t>> made;
        for (size_t i = before; i < out.written.size(); ++i) made.push_back(out.written[i].bytes);
        return made;
    }
    // Everything written so far, in order, as 16-bit samples.
    std::vector<int16_t> Samples16() const {
        std::vector<int16_t> all;
        for (const auto& w : out.written) {
            const auto* p = reinterpret_cast<const int16_t*>(w.bytes.data());
            all.insert(all.end(), p, p + w.bytes.size() / 2);
        }
        return all;
    }
    std::vector<uint8_t> Bytes() const {
        std::vector<uint8_t> all;
        for (const auto& w : out.written) all.insert(all.end(), w.bytes.begin(), w.bytes.end());
        return all;
    }

    PlatformContext context;
    CaptureWaveOut out;
    std::unique_ptr<SoundMixer> mixer;
    CorePlayer* player = nullptr;
    size_t played = 0;
};

std::vector<uint8_t> Words(const std::vector<int16_t>& samples) {
    std::vector<uint8_t> bytes(samples.size() * 2);
    for (size_t i = 0; i < samples.size(); ++i) {
        bytes[2 * i] = static_cast<uint8_t>(samples[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<uint8_t>((samples[i] >> 8) & 0xFF);
    }
    return bytes;
}

TEST(SoundMixer, SumsAndClipsEightAndSixteenBitSounds) {
    struct Case {
        int32_t device;
        std::vector<uint8_t> values;  // one constant sound each (8-bit mono at 44100 Hz)
        uint8_t expected;
    } cases[] = {
        {0x0C, {0x90, 0x90}, 0xA0},
        {0x0C, {0x90, 0x90, 0x90}, 0xB0},
        {0x0C, {0xF0, 0xF0, 0xF0}, 0xFF},
        {0x0C, {0x10, 0x10, 0x20}, 0x00},
        {0x0C, {0x33}, 0x33},
        {0x0C, {}, 0x80},
    };
    for (const Case& c : cases) {
        MixerRig rig(c.device);
        std::vector<MemorySound> sounds;
        for (uint8_t v : c.values) sounds.push_back(MemorySound::Constant8(0x0C, v, 100000));
        for (const MemorySound& s : sounds) ASSERT_NE(rig.Play(&s.description), nullptr);
        if (c.values.empty()) {
            // No sound: the device stays closed and nothing is written; open it with a sound that ends.
            sounds.push_back(MemorySound::Constant8(0x0C, 0x80, 1));
            ASSERT_NE(rig.Play(&sounds.back().description), nullptr);
        }
        rig.Step();
        std::vector<uint8_t> bytes = rig.Bytes();
        ASSERT_EQ(bytes.size(), 4u * 8192);
        for (size_t i = c.values.empty() ? 1 : 0; i < bytes.size(); ++i) {
            ASSERT_EQ(bytes[i], c.expected) << "byte " << i;
        }
    }
    // 16-bit: 20000 + 20000 saturates, -20000 + 15000 does not.
    MixerRig rig(0x0F);
    MemorySound a(0x3F, Words(std::vector<int16_t>(8192, 20000)));
    MemorySound b(0x3F, Words([] {
                      std::vector<int16_t> v;
                      for (int i = 0; i < 4096; ++i) v.insert(v.end(), {20000, -20000});
                      return v;
                  }()));
    MemorySound c(0x3F, Words(std::vector<int16_t>(8192, -5000)));
    for (const MemorySound* s : {&a, &b, &c}) ASSERT_NE(rig.Play(&s->description), nullptr);
    rig.Step();
    std::vector<int16_t> out = rig.Samples16();
    EXPECT_EQ(out[0], 32767);  // 20000 + 20000 - 5000 = 35000
    EXPECT_EQ(out[1], -5000);  // 20000 - 20000 - 5000
}

TEST(SoundMixer, RateDoublingCarriesTheLastFrameIntoTheNextBlock) {
    MixerRig rig(0x0E);  // 44100 Hz mono 16-bit device
    std::vector<int16_t> ramp;
    for (int i = 0; i < 4096; ++i) ramp.push_back(static_cast<int16_t>(i * 7 - 14000));
    MemorySound sound(0x3A, Words(ramp));  // 22050 Hz mono 16-bit
    ASSERT_NE(rig.Play(&sound.description), nullptr);
    rig.Step();
    std::vector<int16_t> out = rig.Samples16();
    ASSERT_GE(out.size(), 8192u);
    // The very first frame has no predecessor: it is its own.
    EXPECT_EQ(out[0], ramp[0]);
    for (int i = 0; i < 4096; ++i) {
        ASSERT_EQ(out[2 * i + 1], ramp[i]) << i;
        if (i) {
            ASSERT_EQ(out[2 * i], static_cast<int16_t>((ramp[i - 1] + ramp[i]) / 2)) << i;
        }
    }
}

TEST(SoundMixer, EnvelopeAndTransformShapeTheSound) {
    MixerRig rig(0x0F);
    CorePlayer player;
    rig.player = &player;
    MovieStream clip(&player);
    // Pan fully left on the clip, volume 50 for the whole player.
    SoundControl::Get(&clip)->transform = SoundTransform{100, 100, 0, 0, 0};
    player.globalSoundTransform.volume = 50;
    std::vector<int16_t> stereo;
    for (int i = 0; i < 4096; ++i) stereo.insert(stereo.end(), {12000, -8000});
    MemorySound sound(0x3F, Words(stereo));
    SoundInstance* s = rig.Play(&sound.description, 8, [&](SoundInstance* i) {
        i->transformTarget = &clip;
        // Silent at first, full level from 44 kHz sample 2048 on.
        i->envelope.count = 2;
        i->envelope.points[0] = {0, 0, 0};
        i->envelope.points[1] = {2048, 32768, 32768};
    });
    ASSERT_NE(s, nullptr);
    rig.Step();
    std::vector<int16_t> out = rig.Samples16();
    EXPECT_EQ(out[0], 0);
    EXPECT_NEAR(out[2 * 1024], 12000 / 2 / 2, 3) << "half way up the envelope, half the volume";
    for (int f = 2048; f < 4096; ++f) {
        ASSERT_EQ(out[2 * f], 6000) << f;
        ASSERT_EQ(out[2 * f + 1], 0) << f;
    }
    rig.mixer->StopAll();
}

TEST(SoundMixer, AdmissionLimitsByMovieVersion) {
    MixerRig rig;
    MemorySound sound = MemorySound::Constant8(0x0C, 0x80, 100000);
    for (int i = 0; i < 8; ++i) ASSERT_NE(rig.Play(&sound.description, 7), nullptr);
    EXPECT_EQ(rig.Play(&sound.description, 7), nullptr) << "a ninth sound of an old movie";
    EXPECT_EQ(rig.Play(&sound.description, 6), nullptr);
    for (int i = 8; i < 32; ++i) ASSERT_NE(rig.Play(&sound.description, 8), nullptr) << i;
    EXPECT_EQ(rig.Play(&sound.description, 8), nullptr) << "at most 32 in all";
    EXPECT_EQ(rig.mixer->Count(), 32);
    // A refused sound with the stop flag still stops the other instances of its sound.
    MemorySound other = MemorySound::Constant8(0x0C, 0x80, 100000);
    EXPECT_EQ(rig.Play(&sound.description, 8, [](SoundInstance* i) { i->syncFlags = 2; }), nullptr);
    EXPECT_EQ(rig.mixer->Count(), 0);
    EXPECT_NE(rig.Play(&other.description, 8), nullptr);
    // A stop sound never plays itself, and no-multiple declines while its sound plays.
    EXPECT_EQ(rig.Play(&other.description, 8, [](SoundInstance* i) { i->syncFlags = 1; }), nullptr);
    EXPECT_EQ(rig.Play(&other.description, 8, [](SoundInstance* i) { i->syncFlags = 2; }), nullptr);
    EXPECT_FALSE(rig.mixer->IsSoundPlaying(&other.description));
    EXPECT_NE(rig.Play(&other.description, 8, [](SoundInstance* i) { i->syncFlags = 1; }), nullptr);
    // Unknown codecs are refused.
    MemorySound odd(0x7C, std::vector<uint8_t>(100, 0x80));
    EXPECT_EQ(rig.Play(&odd.description, 8), nullptr);
}

TEST(SoundMixer, InAndOutPointsAndLoops) {
    std::vector<uint8_t> ramp(3000);
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<uint8_t>(i % 251);
    MemorySound sound(0x04, ramp);  // 11025 Hz mono 8-bit: 44 kHz positions are 4 x frames
    struct Case {
        int32_t in, out, loops;
        std::vector<uint8_t> expected;  // at the sound's rate; silence follows
        bool admitted;
    } cases[] = {
        {44100, 22050, -1, {}, false},  // in after out
        {400, 800, 0, std::vector<uint8_t>(ramp.begin() + 100, ramp.begin() + 200), true},
        {0, 1 << 30, 1, ramp, true},  // out beyond the end plays to the end
        {4, 40, 3, {}, true},
        {12000, -1, 0, {}, false},  // in at the end
    };
    cases[3].expected.clear();
    for (int k = 0; k < 3; ++k) cases[3].expected.insert(cases[3].expected.end(), ramp.begin() + 1, ramp.begin() + 10);
    for (const Case& c : cases) {
        MixerRig rig(0x04);  // the device takes the sound's own format: no conversion
        SoundInstance* s = rig.Play(&sound.description, 8, [&](SoundInstance* i) {
            i->inPoint = c.in;
            if (c.out >= 0) i->outPoint = c.out;
            if (c.loops >= 0) i->loops = c.loops;
        });
        ASSERT_EQ(s != nullptr, c.admitted) << c.in << " " << c.out;
        if (!s) continue;
        rig.Step();
        std::vector<uint8_t> bytes = rig.Bytes();
        ASSERT_GT(bytes.size(), c.expected.size());
        EXPECT_TRUE(std::equal(c.expected.begin(), c.expected.end(), bytes.begin())) << c.in << " " << c.loops;
        for (size_t i = c.expected.size(); i < bytes.size(); ++i) ASSERT_EQ(bytes[i], 0x80) << i;
        EXPECT_EQ(rig.mixer->Count(), 0) << "finished and flagged";
    }
}

TEST(SoundMixer, DeviceClosesAfterMoreIdleBuffersThanItHasAndGrowsWhenRunDry) {
    for (int buffers : {4, 10}) {
        MixerRig rig(0x0F, buffers);
        MemorySound blip = MemorySound::Constant8(0x0C, 0x90, 10);
        ASSERT_NE(rig.Play(&blip.description), nullptr);
        EXPECT_TRUE(rig.mixer->IsDeviceOpen());
        rig.Step();  // the first tick fills every buffer: one with the sound, the rest idle
        int idle = buffers - 1, ticks = 0;
        while (rig.mixer->IsDeviceOpen()) {
            rig.Step();
            ++idle;
            ++ticks;
            ASSERT_LT(ticks, 50);
        }
        EXPECT_EQ(idle, buffers + 1) << "the tick that mixed the idle buffer past the count closed it";
        EXPECT_EQ(rig.out.closes, 1);
        EXPECT_EQ(rig.mixer->BufferCount(), buffers);
    }
    // A tick that finds all buffers played (the device ran dry) adds one, up to 32.
    MixerRig rig(0x0F);
    MemorySound hum = MemorySound::Constant8(0x0C, 0x90, 1 << 24);
    ASSERT_NE(rig.Play(&hum.description), nullptr);
    rig.Step();
    for (int round = 0; round < 40; ++round) {
        int count = rig.mixer->BufferCount();
        for (int i = 0; i < count; ++i) rig.mixer->OnBufferDone(i);
        rig.mixer->FillBuffers();
        EXPECT_EQ(rig.mixer->BufferCount(), std::min(count + 1, 32));
    }
    // A device that does not open refuses the sound.
    MixerRig closed;
    closed.out.refuseOpen = true;
    EXPECT_EQ(closed.Play(&hum.description), nullptr);
    EXPECT_EQ(closed.mixer->Count(), 0);
}

// A stream of constant blocks: each call makes one movie frame of data available, up to a count.
struct StreamFeed {
    static int Next(SoundInstance* s) {
        StreamFeed* feed = static_cast<StreamFeed*>(const_cast<void*>(s->owner));
        ++feed->calls;
        if (feed->onCall) feed->onCall();
        if (feed->blocks == 0) return 0;
        --feed->blocks;
        s->source->Start(s->sound, false);
        s->available = static_cast<int32_t>(s->sound->sampleCount);
        return 1;
    }
    int blocks = 0;
    int calls = 0;
    std::function<void()> onCall;
};

TEST(SoundMixer, StreamsPullFramesAndStarveToSilence) {
    MixerRig rig(0x0C);  // 44100 Hz mono 8-bit: 8192 frames a buffer
    std::vector<uint8_t> block(1000, 0xC0);
    SoundDescription stream{0x0C, 1000, block.data(), static_cast<uint32_t>(block.size()), 0};
    StreamFeed feed;
    feed.blocks = 3;
    SoundInstance* s = rig.Play(&stream, 8, [&](SoundInstance* i) {
        i->streamCallback = StreamFeed::Next;
        i->owner = &feed;
        i->firstMix = 0;  // no fade-in, to see the samples as they are
    });
    ASSERT_NE(s, nullptr);
    s->AddRef();
    rig.Step();
    std::vector<uint8_t> bytes = rig.Bytes();
    // Three blocks, then silence while starved, a movie frame's worth per vain call.
    for (size_t i = 0; i < 3000; ++i) ASSERT_EQ(bytes[i], 0xC0) << i;
    for (size_t i = 3000; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], 0x80) << i;
    EXPECT_EQ(feed.calls, 4 + (4 * 8192 - 3000) / 1000);
    // Only what was not starved counts as played, once the device reports the buffer.
    EXPECT_EQ(s->played.load(), 0);
    rig.mixer->OnBufferDone(0);
    EXPECT_EQ(s->played.load(), 3000);
    EXPECT_EQ(s->GetStreamFrame(), 3) << "starved: no time is added";
    s->Release();
    rig.mixer->StopAll();
    // A stream of no samples per frame is refused (nothing divides by it, no tick spins on it).
    SoundDescription empty{0x0C, 0, block.data(), 0, 0};
    EXPECT_EQ(rig.Play(&empty, 8, [&](SoundInstance* i) { i->streamCallback = StreamFeed::Next; i->owner = &feed; }),
              nullptr);
}

TEST(SoundMixer, RemovalAskedForDuringAMixWaitsForItsEnd) {
    // A stream callback on the mixer thread stops another sound and starts a new one; the list being
    // walked must not lose an instance under the walk.
    MixerRig rig(0x0C);
    std::vector<uint8_t> block(8192, 0xA0);
    SoundDescription stream{0x0C, 8192, block.data(), static_cast<uint32_t>(block.size()), 0};
    MemorySound victim = MemorySound::Constant8(0x0C, 0x90, 1 << 20);
    MemorySound started = MemorySound::Constant8(0x0C, 0x88, 1 << 20);
    StreamFeed feed;
    feed.blocks = 100;
    SoundInstance* stopped = nullptr;
    SoundInstance* added = nullptr;
    feed.onCall = [&] {
        if (feed.calls != 2) return;
        stopped->Stop();
        added = rig.Play(&started.description);
    };
    ASSERT_NE(rig.Play(&stream, 8, [&](SoundInstance* i) {
        i->streamCallback = StreamFeed::Next;
        i->owner = &feed;
        i->firstMix = 0;
    }), nullptr);
    stopped = rig.Play(&victim.description);
    ASSERT_NE(stopped, nullptr);
    stopped->AddRef();
    rig.Step();
    ASSERT_NE(added, nullptr);
    EXPECT_TRUE(stopped->IsListed()) << "still listed, flagged, until the mix ended";
    EXPECT_TRUE(stopped->IsStopped());
    rig.mixer->RemoveStopped();
    EXPECT_FALSE(stopped->IsListed());
    stopped->Release();
    EXPECT_EQ(rig.mixer->Count(), 2);
}

TEST(SoundMixer, StopsByOwnerAndLinkageNameAndRetargetsDyingTimelines) {
    MixerRig rig;
    CorePlayer player;
    rig.player = &player;
    MemorySound sound = MemorySound::Constant8(0x0C, 0x80, 100000);
    CharacterRecord drum, bell;
    drum.exportName = "Drum";
    bell.exportName = "bell";
    int ownerA = 0, ownerB = 0;
    auto with = [](const void* owner, CharacterRecord* record) {
        return [=](SoundInstance* i) {
            i->owner = owner;
            i->soundRecord = record;
        };
    };
    SoundInstance* a1 = rig.Play(&sound.description, 8, with(&ownerA, &drum));
    SoundInstance* a2 = rig.Play(&sound.description, 8, with(&ownerA, &bell));
    SoundInstance* b1 = rig.Play(&sound.description, 8, with(&ownerB, &drum));
    for (SoundInstance* s : {a1, a2, b1}) s->AddRef();
    rig.mixer->StopSoundsOf(&ownerA, "dRUM");
    EXPECT_FALSE(a1->IsListed());
    EXPECT_TRUE(a2->IsListed());
    EXPECT_TRUE(b1->IsListed());
    rig.mixer->StopSoundsOf(&ownerA, nullptr);
    EXPECT_FALSE(a2->IsListed());
    EXPECT_TRUE(b1->IsListed());
    // The level-0 timeline of the player takes over the transform of a dying clip; the level itself
    // leaves none.
    MovieStream clip(&player);
    b1->transformTarget = &clip;
    b1->player = &player;
    rig.mixer->RetargetTimeline(&clip);
    EXPECT_EQ(b1->transformTarget, player.rootLevel);
    rig.mixer->RetargetTimeline(player.rootLevel);
    EXPECT_EQ(b1->transformTarget, nullptr);
    rig.mixer->StopAll();
    EXPECT_FALSE(b1->IsListed());
    for (SoundInstance* s : {a1, a2, b1}) s->Release();
}

}  // namespace
}  // namespace tvx::testing
