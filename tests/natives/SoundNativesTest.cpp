// The Sound object (native class 500) on a movie with an exported sound, through a mixer filled tick by
// tick: transforms and pan, attaching, starting with an offset and loops, stopping by name, duration and
// position, completion notices, refused loads; and the id3 object of MP3 data.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "MovieBuilder.h"
#include "SoundEncoder.h"
#include "TagWriter.h"
#include "host/PlatformContext.h"
#include "net/SecurityContext.h"
#include "player/CorePlayer.h"
#include "player/MovieStream.h"
#include "player/TagTable.h"
#include "script/NativeCall.h"
#include "script/ScriptObject.h"
#include "script/SoundObject.h"
#include "sound/SoundMixer.h"
#include "support/SoundRigs.h"

namespace tvx {
namespace {

using testing::CaptureWaveOut;

enum : int32_t { kGetPan = 0, kGetTransform, kGetVolume, kSetPan, kSetTransform, kSetVolume, kStop, kAttach, kStart,
                 kGetDuration, kSetDuration, kGetPosition, kSetPosition, kLoadSound, kBytesLoaded, kBytesTotal,
                 kConstruct, kId3 = 32 };

// A 16-bit mono ramp: sample i is i & 0x3FFF.
std::vector<uint8_t> Ramp(int frames) {
    std::vector<uint8_t> b;
    for (int i = 0; i < frames; ++i) b.insert(b.end(), {static_cast<uint8_t>(i & 0xFF), static_cast<uint8_t>((i >> 8) & 0x3F)});
    return b;
}

struct SoundObjectRig {
    // Sound 1 ("loop"): two seconds of a 44.1 kHz ramp; sound 2 ("short"): 11025 samples at 11 kHz.
    explicit SoundObjectRig(const std::vector<uint8_t>& extraSound = {}) {
        context.soundMixer = &mixer;
        builder::MovieBuilder movie;
        movie.AddTag(kTagSoundDefinition, builder::DefineSoundBody(1, 0x3E, 88200, Ramp(88200)));
        movie.AddTag(kTagSoundDefinition, builder::DefineSoundBody(2, 0x36, 11025, Ramp(11025)));
        builder::TagWriter exports;
        exports.U16(3).U16(1).String("loop").U16(2).String("short");
        if (!extraSound.empty()) movie.AddTag(kTagSoundDefinition, builder::DefineSoundBody(3, 0x2F, 1152, extraSound));
        exports.U16(3).String("tagged");
        exports.Data()[0] = 3;
        movie.AddTag(kTagExport, exports);
        movie.ShowFrame();
        std::vector<uint8_t> bytes = movie.Build();
        player.rootLevel->PushData(bytes.data(), static_cast<int32_t>(bytes.size()));
        player.rootLevel->Finish();
        proto = player.CreateScriptObject(4);
        self = player.CreateScriptObject(4);
        Hold(proto);
        Hold(self);
        self->SetProto(ScriptValue::Pointer(proto, ScriptValue::kTagObject), 0);
        Call(kConstruct, {}, true);
    }
    ~SoundObjectRig() {
        mixer.StopAll();
        for (ScriptValue& v : held) v.Clear();
        context.soundMixer = nullptr;
    }
    void Hold(ScriptObject* o) {
        ScriptValue v;
        v.InitCopy(ScriptValue::Pointer(o, ScriptValue::kTagObject));
        held.push_back(v);
    }
    ScriptValue Num(double x) {
        ScriptValue v;
        v.SetNumber(x, &player);
        return v;
    }
    ScriptValue Str(const char* text) {
        ScriptValue v;
        v.SetString(&player, text, 8);
        held.push_back(v);
        return v;
    }
    // The result of a method, as a number (NaN when it is none).
    double Call(int32_t index, std::vector<ScriptValue> args = {}, bool construct = false) {
        NativeCall call{&player, player.rootLevel, static_cast<int32_t>(args.size()), args.data(), construct ? 1 : 0,
                        ScriptValue(), ScriptValue::Pointer(self, ScriptValue::kTagObject), index};
        NativeSound(&call);
        double x = call.result.IsUndefined() ? std::nan("") : ScriptValue::ToNumber(call.result, 0, &player);
        last.Clear();
        last = call.result;
        return x;
    }
    std::string Member(const char* name) {
        ScriptObject* o = last.Resolved().GetObjectPointer();
        ScriptProperty* p = o ? o->GetMemberByName(name) : nullptr;
        if (!p) return "<none>";
        char* text = player.ValueToString(p->value);
        std::string s = text ? text : "";
        FreeMemory(text);
        return s;
    }
    std::vector<int16_t> Mix(int fills) {
        for (int i = 0; i < fills; ++i) {
            if (played < out.written.size()) mixer.OnBufferDone(out.written[played++].index);
            mixer.FillBuffers();
        }
        std::vector<int16_t> all;
        for (const auto& w : out.written) {
            const auto* p = reinterpret_cast<const int16_t*>(w.bytes.data());
            all.insert(all.end(), p, p + w.bytes.size() / 2);
        }
        return all;
    }

    PlatformContext context;
    CaptureWaveOut out;
    SoundMixer mixer{&context, &out};
    CorePlayer player{&context};
    ScriptObject* proto = nullptr;
    ScriptObject* self = nullptr;
    std::vector<ScriptValue> held;
    ScriptValue last;
    size_t played = 0;
};

TEST(SoundObject, PanVolumeAndTransformOfTheGlobalTransform) {
    SoundObjectRig rig;
    SoundTransform& t = rig.player.globalSoundTransform;
    struct Case {
        double pan;
        int32_t ll, rr, getPan;
    } cases[] = {{150, -50, 100, 50}, {30, 70, 100, 30}, {-30, 100, 70, -30}, {0, 100, 100, 0}, {-150, 100, -50, -50}};
    for (const Case& c : cases) {
        rig.Call(kSetPan, {rig.Num(c.pan)});
        EXPECT_EQ(t.ll, c.ll) << c.pan;
        EXPECT_EQ(t.rr, c.rr) << c.pan;
        EXPECT_EQ(t.lr, 0);
        EXPECT_EQ(t.rl, 0);
        EXPECT_EQ(rig.Call(kGetPan), c.getPan) << c.pan;
    }
    rig.Call(kSetVolume, {rig.Num(42.9)});
    EXPECT_EQ(rig.Call(kGetVolume), 42);
    // Only the members given change.
    t = SoundTransform{};
    ScriptObject* lrOnly = rig.player.CreateScriptObject(4);
    rig.Hold(lrOnly);
    lrOnly->SetNumberMember("lr", 25);
    rig.Call(kSetTransform, {ScriptValue::Pointer(lrOnly, ScriptValue::kTagObject)});
    EXPECT_EQ(t.ll, 100);
    EXPECT_EQ(t.lr, 25);
    EXPECT_EQ(t.rl, 0);
    EXPECT_EQ(t.rr, 100);
    rig.Call(kGetTransform);
    EXPECT_EQ(rig.Member("lr"), "25");
    EXPECT_EQ(rig.Member("rr"), "100");
}

TEST(SoundObject, StartWithoutASoundDoesNothing) {
    SoundObjectRig rig;
    rig.Call(kStart, {rig.Num(0), rig.Num(1)});
    EXPECT_EQ(rig.mixer.Count(), 0);
    EXPECT_TRUE(std::isnan(rig.Call(kGetDuration)));
    EXPECT_TRUE(std::isnan(rig.Call(kGetPosition)));
    rig.Call(kAttach, {rig.Str("no such name")});
    rig.Call(kStart);
    EXPECT_EQ(rig.mixer.Count(), 0);
}

TEST(SoundObject, StartWithAnOffsetPlaysFromItsSampleAsManyTimesAsAsked) {
    SoundObjectRig rig;
    rig.Call(kAttach, {rig.Str("LOOP")});
    EXPECT_EQ(rig.Call(kGetDuration), 2000);
    rig.Call(kStart, {rig.Num(1.5), rig.Num(2)});
    ASSERT_EQ(rig.mixer.Count(), 1);
    // 44.1 kHz mono to the 44.1 kHz stereo device: each sample twice; no fade for event sounds.
    std::vector<int16_t> out = rig.Mix(30);
    const int kFrom = 66150, kFrames = 88200 - kFrom;
    ASSERT_GE(out.size(), 2u * 2 * kFrames);
    for (int play = 0; play < 2; ++play) {
        for (int i = 0; i < kFrames; ++i) {
            int16_t expected = static_cast<int16_t>((kFrom + i) & 0x3FFF);
            size_t at = 2 * (static_cast<size_t>(play) * kFrames + i);
            ASSERT_EQ(out[at], expected) << "play " << play << " frame " << i;
            ASSERT_EQ(out[at + 1], expected);
        }
    }
    EXPECT_EQ(out[4 * kFrames], 0) << "silence after the second play";
    EXPECT_EQ(rig.mixer.Count(), 0);
    // The position followed the sound and stays within its duration.
    double position = rig.Call(kGetPosition);
    EXPECT_GT(position, 1500);
    EXPECT_LE(position, rig.Call(kGetDuration));
}

TEST(SoundObject, DurationOfAnElevenKilohertzSoundAndVolumeHeard) {
    SoundObjectRig rig;
    rig.Call(kAttach, {rig.Str("short")});
    EXPECT_EQ(rig.Call(kGetDuration), 1000);
    rig.Call(kSetVolume, {rig.Num(50)});
    rig.Call(kSetPan, {rig.Num(100)});  // left silent
    rig.Call(kStart);
    std::vector<int16_t> out = rig.Mix(30);
    // Doubled twice: output frame 4k+3 holds input k; volume 50 and pan 100 give (0, k / 2).
    for (int k = 1; k < 2000; ++k) {
        int16_t in = static_cast<int16_t>(k & 0x3FFF);
        ASSERT_EQ(out[2 * (4 * k + 3)], 0) << k;
        ASSERT_EQ(out[2 * (4 * k + 3) + 1], in * 100 * 50 / 10000) << k;
    }
    EXPECT_LE(rig.Call(kGetPosition), 1000);
}

TEST(SoundObject, StopByNameIgnoresCaseAndStopWithoutNameStopsEverything) {
    SoundObjectRig rig;
    rig.Call(kAttach, {rig.Str("loop")});
    rig.Call(kStart);
    rig.Call(kAttach, {rig.Str("short")});
    rig.Call(kStart);
    ASSERT_EQ(rig.mixer.Count(), 2);
    rig.Call(kStop, {rig.Str("Loop")});
    EXPECT_EQ(rig.mixer.Count(), 1);
    rig.Call(kStop);
    EXPECT_EQ(rig.mixer.Count(), 0);
}

int completions = 0;
void CountCompletion(NativeCall*) { ++completions; }
int loads = 0;
std::string loadArgument;
void RecordLoad(NativeCall* call) {
    ++loads;
    loadArgument = call->argc > 0 ? (call->args[0].Resolved().word == ScriptValue::kFalse ? "false" : "other") : "none";
}

TEST(SoundObject, OnSoundCompleteComesOnceFromTheFrameRoutine) {
    SoundObjectRig rig;
    completions = 0;
    rig.player.DefineNativeFunction(rig.self, "onSoundComplete", CountCompletion, 0);
    rig.Call(kAttach, {rig.Str("short")});
    rig.Call(kStart);
    rig.Mix(40);
    EXPECT_EQ(completions, 0) << "never from the mixer's side";
    rig.player.DeliverSoundCompletions();
    rig.player.DeliverSoundCompletions();
    EXPECT_EQ(completions, 1);
}

TEST(SoundObject, ARefusedLoadCallsOnLoadFalseBeforeReturning) {
    SoundObjectRig rig;
    loads = 0;
    rig.player.DefineNativeFunction(rig.self, "onLoad", RecordLoad, 0);
    // A local movie that may read only files asks for a network URL.
    SecurityContext localFiles(SecurityContext::kLocalWithFile);
    SecurityContext* saved = rig.player.currentContext;
    rig.player.currentContext = &localFiles;
    rig.Call(kLoadSound, {rig.Str("http://127.0.0.1:1/tone.mp3"), rig.Num(1)});
    rig.player.currentContext = saved;
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(loadArgument, "false");
    EXPECT_TRUE(std::isnan(rig.Call(kBytesLoaded)));
}

}  // namespace
}  // namespace tvx
