// Sound.loadSound of an allowed URL: the MP3 loads into a hidden level of the Sound object, which hears
// onLoad at the end, counts its bytes while a trickling server sends, plays a streaming load as it
// arrives (start with an offset going to the frame of that time) and an event load once it is whole.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "LoadRig.h"
#include "ScriptWords.h"
#include "core/FloatMath.h"
#include "net/LoaderStream.h"
#include "player/CorePlayer.h"
#include "player/UrlRequest.h"
#include "script/ClipObject.h"
#include "script/NativeCall.h"
#include "script/SoundObject.h"
#include "sound/Mp3Corpus.h"
#include "sound/SoundControl.h"
#include "sound/SoundMixer.h"
#include "support/HttpTestServer.h"
#include "support/SoundRigs.h"

namespace tvx::testing {
namespace {

using test::HttpReply;
using test::HttpTestServer;

enum : int32_t { kStop = 6, kStart = 8, kGetDuration = 9, kGetPosition = 11, kBytesLoaded = 14, kBytesTotal = 15 };

// Two seconds of lame-made 44.1 kHz mono: MPEG frames of 1152 samples, 26.12 ms each.
const std::vector<uint8_t>& Mp3() {
    static const std::vector<uint8_t> bytes = EncodeWithLame(TestSignal(44100, 1, 2.0), 44100, 1, "-b 64");
    return bytes;
}

// Its MPEG frames, as libmpg123 counts them.
int Mp3Frames() {
    int channels = 0, rate = 0;
    return static_cast<int>(DecodeWithMpg123(Mp3(), &channels, &rate).size() / 1152);
}

// s = new Sound(); s.onLoad records "load:<ok>;" and s.onSoundComplete "done;" into log;
// s.loadSound(url[, streaming]).
ActionAssembler LoadSoundCode(const std::string& url, bool streaming) {
    ActionAssembler a;
    builder::EmitWords(a, "'log' '' setvar 's' 0 'Sound' newf setvar $s 'onLoad'");
    builder::EmitFunction(a, {"ok"}, "'log' $log 'load:' + $ok + ';' + setvar");
    a.Op("setMember");
    builder::EmitWords(a, "$s 'onSoundComplete'");
    builder::EmitFunction(a, {}, "'log' $log 'done;' + setvar");
    a.Op("setMember");
    builder::EmitWords(a, (streaming ? "true '" + url + "' 2" : "'" + url + "' 1") + " $s 'loadSound' call pop");
    return a;
}

class LoadSoundTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(Mp3().empty());
        context.soundMixer = &mixer;
    }
    void TearDown() override {
        mixer.StopAll();
        context.soundMixer = nullptr;
    }
    ScriptObject* Sound(CorePlayer& player) {
        ScriptProperty* p = player.rootLevel->GetRootObject()->GetMemberByName("s");
        return p ? p->value.Resolved().GetObjectPointer() : nullptr;
    }
    // A Sound method's result as a number (NaN for undefined).
    double Call(CorePlayer& player, int32_t index, std::vector<ScriptValue> args = {}) {
        ScriptObject* self = Sound(player);
        NativeCall call{&player, player.rootLevel, static_cast<int32_t>(args.size()), args.data(), 0,
                        ScriptValue(), ScriptValue::Pointer(self, ScriptValue::kTagObject), index};
        NativeSound(&call);
        double x = call.result.IsUndefined() ? std::nan("") : ScriptValue::ToNumber(call.result, 0, &player);
        call.result.Clear();
        return x;
    }
    std::string Log(CorePlayer& player) { return Member(player, player.rootLevel->GetRootObject(), "log"); }
    // Serves the MP3 at every path (trickled 1 KB per 40 ms when asked), or answers 404.
    void Serve(bool found, bool trickle = false) {
        server = std::make_unique<HttpTestServer>([found, trickle](const test::HttpRecordedRequest&) {
            if (!found) return HttpReply::WithStatus(404);
            HttpReply reply = HttpReply::Ok(std::string(Mp3().begin(), Mp3().end()), "audio/mpeg");
            reply.trickleBytes = trickle ? 1024 : 0;
            reply.trickleMs = trickle ? 40 : 0;
            return reply;
        });
        ASSERT_TRUE(server->Start());
    }
    // The host movie, at the server's /host.tvx, runs the code.
    void Host(RecordingPlayer& player, const ActionAssembler& code) {
        player.rootLevel->url.SetText(server->Url("/host.tvx").c_str());
        Load(player, HostMovie(code));
    }
    // Mixes one buffer (the device's previous one done), as the audio thread would.
    void Mix() {
        if (played < out.written.size()) mixer.OnBufferDone(out.written[played++].index);
        mixer.FillBuffers();
    }

    ManualClock clock;
    PlatformContext context;
    CaptureWaveOut out;
    SoundMixer mixer{&context, &out};
    size_t played = 0;
    std::unique_ptr<HttpTestServer> server;
};

TEST_F(LoadSoundTest, AStreamingLoadCountsItsBytesPlaysAsItArrivesAndStartsAtAnOffset) {
    const std::vector<uint8_t>& mp3 = Mp3();
    Serve(true, true);
    RecordingPlayer player(&context);
    Host(player, LoadSoundCode(server->Url("/tone.mp3"), true));

    std::vector<double> counts;
    bool playedEarly = false;
    ASSERT_TRUE(PumpUntil(clock, player, [&] {
        Mix();
        const double loaded = Call(player, kBytesLoaded);
        if (!std::isnan(loaded) && (counts.empty() || counts.back() != loaded)) counts.push_back(loaded);
        MovieStream* level = player.FindLevel(0);
        if (level && level->currentFrame >= 2 && level->bytesLoaded < static_cast<int32_t>(mp3.size()))
            playedEarly = true;
        return Log(player) != "";
    }));
    EXPECT_EQ(Log(player), "load:true;");
    // The count grows piece by piece to the whole file, which is the total.
    ASSERT_GE(counts.size(), 5u);
    for (size_t i = 1; i < counts.size(); ++i) EXPECT_GT(counts[i], counts[i - 1]);
    EXPECT_EQ(counts.back(), static_cast<double>(mp3.size()));
    EXPECT_EQ(Call(player, kBytesTotal), static_cast<double>(mp3.size()));
    EXPECT_TRUE(playedEarly) << "the level plays while the data arrives";

    // The level is hidden: nothing of it stands on the stage.
    MovieStream* level = player.FindLevel(0);
    ASSERT_NE(level, nullptr);
    EXPECT_EQ(player.FindDisplayedLevel(0), player.rootLevel);
    EXPECT_EQ(level->owner, nullptr);
    // The stream's instance reports to the Sound object that loaded it: its position moved while it played.
    EXPECT_GT(Call(player, kGetPosition), 0);

    // start(1.5): frame trunc(1500 / f) - 1, and the position of the frame after it, in 44.1 kHz samples.
    const double f = level->StreamFrameDuration();
    ASSERT_NEAR(f, 1152 * 1000.0 / 44100, 1e-5);
    const int32_t frame = TruncateDoubleToInt(1.5 * 1000 / f) - 1;
    ScriptValue offset;
    offset.SetNumber(1.5, &player);
    Call(player, kStart, {offset});
    EXPECT_EQ(level->currentFrame, frame);
    const double samples = std::trunc((frame + 1) * f * 44100 * 0.001);
    EXPECT_EQ(Call(player, kGetPosition), std::trunc(samples * 1000 / 44100 + 0.5));
    EXPECT_EQ(Call(player, kGetDuration), std::trunc(level->StreamDuration() + 0.5));
    EXPECT_NEAR(level->StreamDuration(), Mp3Frames() * f, f);
}

// A streaming load played to its end tells its Sound once, on the user-interface thread.
TEST_F(LoadSoundTest, AStreamingLoadPlayedToItsEndCallsOnSoundCompleteOnce) {
    Serve(true);
    RecordingPlayer player(&context);
    Host(player, LoadSoundCode(server->Url("/tone.mp3"), true));
    ASSERT_TRUE(PumpUntil(clock, player, [&] {
        Mix();
        return Log(player).find("done;") != std::string::npos;
    })) << Log(player);
    EXPECT_EQ(Log(player), "load:true;done;");
    // It came once the sound had played through: the position reached the duration but for the frames
    // the decoder cannot give (the last, and what the first block's seek drops).
    const double f = 1152 * 1000.0 / 44100;
    EXPECT_GE(Call(player, kGetPosition), Call(player, kGetDuration) - 3 * f);
    // Nothing more comes however long the player runs on.
    for (int i = 0; i < 20; ++i) {
        Mix();
        Tick(clock, player, 100);
    }
    EXPECT_EQ(Log(player), "load:true;done;");
    EXPECT_EQ(mixer.Count(), 0);
}

// stop() on a loaded streaming sound ends its stream and keeps the level from starting another: no sound
// plays, the position stands, and no completion is reported.
TEST_F(LoadSoundTest, StopEndsALoadedStreamForGood) {
    Serve(true, true);
    RecordingPlayer player(&context);
    Host(player, LoadSoundCode(server->Url("/tone.mp3"), true));
    ASSERT_TRUE(PumpUntil(clock, player, [&] {
        Mix();
        MovieStream* level = player.FindLevel(0);
        return level && level->currentFrame >= 4 && Call(player, kGetPosition) > 0;
    }));
    MovieStream* level = player.FindLevel(0);
    ASSERT_NE(level, nullptr);
    ASSERT_NE(SoundControl::Get(level)->streamingInstance, nullptr);
    ASSERT_EQ(mixer.Count(), 1);

    Call(player, kStop);
    EXPECT_EQ(SoundControl::Get(level)->streamingInstance, nullptr);
    EXPECT_EQ(mixer.Count(), 0);
    EXPECT_EQ(level->flags & Timeline::kPlaying, 0) << "streaming no longer allowed";
    const double position = Call(player, kGetPosition);
    // The rest of the file arrives and the player runs on: the stream stays stopped.
    ASSERT_TRUE(PumpUntil(clock, player, [&] {
        Mix();
        return Log(player) != "";
    }));
    for (int i = 0; i < 20; ++i) {
        Mix();
        Tick(clock, player, 100);
        EXPECT_EQ(mixer.Count(), 0);
    }
    EXPECT_EQ(SoundControl::Get(level)->streamingInstance, nullptr);
    EXPECT_EQ(Call(player, kGetPosition), position);
    EXPECT_EQ(Log(player), "load:true;");
}

// The level belongs to its Sound: while a script holds the object the level plays through collections;
// once the object is collected its level stops and is torn down at the next frame.
TEST_F(LoadSoundTest, ACollectedSoundTakesItsLevelDown) {
    Serve(true);
    RecordingPlayer player(&context);
    Host(player, LoadSoundCode(server->Url("/tone.mp3"), true));
    auto playing = [&] {
        MovieStream* level = player.FindLevel(0);
        return level && level->bytesLoaded > 0 && SoundControl::Get(level)->streamingInstance != nullptr;
    };
    ASSERT_TRUE(PumpUntil(clock, player, [&] {
        Mix();
        MovieStream* level = player.FindLevel(0);
        return Log(player) == "load:true;" && level && level->currentFrame >= 4 && playing();
    }));
    player.GetCollector()->Collect();
    Mix();
    Tick(clock, player, 100);
    EXPECT_TRUE(playing()) << "held by the script's variable";

    ScriptValue name, nothing;
    player.InternCString(&name, "s", 8);
    player.rootLevel->GetRootObject()->SetMember(name, nothing, 0);
    player.GetCollector()->Collect();
    Mix();
    Tick(clock, player, 100);
    MovieStream* level = player.FindLevel(0);
    ASSERT_NE(level, nullptr);
    EXPECT_EQ(level->bytesLoaded, 0);
    EXPECT_EQ(level->frameCount, 0);
    EXPECT_EQ(SoundControl::Get(level)->streamingInstance, nullptr);
    for (int i = 0; i < 5; ++i) {
        Mix();
        Tick(clock, player, 100);
    }
    EXPECT_EQ(mixer.Count(), 0);
    EXPECT_EQ(Log(player), "load:true;") << "a collected Sound hears nothing more";
}

TEST_F(LoadSoundTest, AnEventLoadDefinesItsSoundAtTheEndAndStartPlaysIt) {
    Serve(true);
    RecordingPlayer player(&context);
    Host(player, LoadSoundCode(server->Url("/tone.mp3"), false));
    ASSERT_TRUE(PumpUntil(clock, player, [&] { return Log(player) != ""; }));
    EXPECT_EQ(Log(player), "load:true;");
    // Every frame's 1152 samples at 44.1 kHz.
    EXPECT_EQ(Call(player, kGetDuration), std::trunc(Mp3Frames() * 1152 * 1000.0 / 44100 + 0.5));
    const int32_t before = mixer.Count();
    Call(player, kStart);
    EXPECT_EQ(mixer.Count(), before + 1);
    for (int i = 0; i < 8; ++i) Mix();
    // What the mixer played reached the Sound's position.
    EXPECT_GT(Call(player, kGetPosition), 0);
}

TEST_F(LoadSoundTest, ANotFoundLoadCallsOnLoadFalse) {
    Serve(false);
    RecordingPlayer player(&context);
    Host(player, LoadSoundCode(server->Url("/missing.mp3"), true));
    ASSERT_TRUE(PumpUntil(clock, player, [&] { return Log(player) != ""; }));
    EXPECT_EQ(Log(player), "load:false;");
}

// Request kind 0x2000: the receiver holds the data and hands it, with its length, to the player's
// loaded-sound record at the end.
TEST_F(LoadSoundTest, ASoundObjectStreamGivesItsBytesToTheLoadedSoundRecord) {
    const std::vector<uint8_t>& mp3 = Mp3();
    Serve(true);
    RecordingPlayer player(&context);
    Host(player, ActionAssembler());
    ScriptValue target;
    ParsedUrl url;
    player.ResolveUrl(&url, server->Url("/tone.mp3").c_str());
    ASSERT_NE(player.OpenStream(url, target, nullptr, 0, nullptr, UrlRequest::kSound, nullptr, nullptr, nullptr), nullptr);
    ASSERT_TRUE(PumpUntil(clock, player, [&] { return player.loadedSound.data != nullptr; }));
    EXPECT_EQ(player.loadedSound.bytesBuffered, static_cast<int32_t>(mp3.size()));
    EXPECT_EQ(player.loadedSound.totalLength, static_cast<int32_t>(mp3.size()));
    EXPECT_EQ(std::vector<uint8_t>(player.loadedSound.data, player.loadedSound.data + mp3.size()), mp3);
}

}  // namespace
}  // namespace tvx::testing
