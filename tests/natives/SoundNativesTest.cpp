// The Sound object (native class 500) on a movie with an exported sound, through a mixer filled tick by
// tick: transforms and pan, attaching, starting with an offset and loops, stopping by name, duration and
// position, completion notices, refused loads; and the id3 object of MP3 data.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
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
#include "core/MemoryHeap.h"
#include "script/NativeCall.h"
#include "script/ScriptObject.h"
#include "script/SoundObject.h"
#include "sound/Id3Reader.h"
#include "sound/SoundMixer.h"
#include "support/SoundRigs.h"

namespace tvx {
namespace {

using testing::CaptureWaveOut;

// The index Call puts in NativeCall to choose a method of NativeSound. The values count up from 0
// in this order to kConstruct at 16, so a name put in between would shift every later one, while
// kId3 has its own fixed value.
enum : int32_t { kGetPan = 0, kGetTransform, kGetVolume, kSetPan, kSetTransform, kSetVolume, kStop, kAttach, kStart,
                 kGetDuration, kSetDuration, kGetPosition, kSetPosition, kLoadSound, kBytesLoaded, kBytesTotal,
                 kConstruct, kId3 = 32 };

// A 16-bit mono ramp: sample i is i & 0x3FFF.
std::vector<uint8_t> Ramp(int frames) {
    // Low byte first. The high byte keeps six bits, so the ramp wraps every 16384 samples and no
    // sample is negative: sample 66150 is stored as 614, the bytes 0x66 0x02.
    std::vector<uint8_t> b;
    for (int i = 0; i < frames; ++i) b.insert(b.end(), {static_cast<uint8_t>(i & 0xFF), static_cast<uint8_t>((i >> 8) & 0x3F)});
    return b;
}

// Puts a small movie, a player and a mixer writing to a captured device together, with one Sound
// object, self, that every Call acts on. Sound is made only by Mix, so a test decides how far
// playback has come when it looks at the mixer or the position.
struct SoundObjectRig {
    // Sound 1 ("loop"): two seconds of a 44.1 kHz ramp; sound 2 ("short"): 11025 samples at 11 kHz.
    explicit SoundObjectRig(const std::vector<uint8_t>& extraSound = {}) {
        // The player reaches the mixer through the context, so this is set before the first native
        // call.
        context.soundMixer = &mixer;
        builder::MovieBuilder movie;
        movie.AddTag(kTagSoundDefinition, builder::DefineSoundBody(1, 0x3E, 88200, Ramp(88200)));
        movie.AddTag(kTagSoundDefinition, builder::DefineSoundBody(2, 0x36, 11025, Ramp(11025)));
        builder::TagWriter exports;
        exports.U16(3).U16(1).String("loop").U16(2).String("short");
        // The name "tagged" is exported in every rig, but its character 3 is defined only when a
        // test passes data for it. Without such data the name leads to no sound, and only tests
        // that give some may attach it.
        if (!extraSound.empty()) movie.AddTag(kTagSoundDefinition, builder::DefineSoundBody(3, 0x2F, 1152, extraSound));
        exports.U16(3).String("tagged");
        exports.Data()[0] = 3;
        movie.AddTag(kTagExport, exports);
        movie.ShowFrame();
        std::vector<uint8_t> bytes = movie.Build();
        // The whole movie goes in as one piece and is then closed, so the sounds and their export
        // names are in place before a test attaches one.
        player.rootLevel->PushData(bytes.data(), static_cast<int32_t>(bytes.size()));
        player.rootLevel->Finish();
        // Two plain objects stand for the prototype and the instance. Methods are reached by index
        // through Call and not looked up by name, so the prototype needs no members.
        proto = player.CreateScriptObject(4);
        self = player.CreateScriptObject(4);
        Hold(proto);
        Hold(self);
        self->SetProto(ScriptValue::Pointer(proto, ScriptValue::kTagObject), 0);
        // The construct call comes last, once self has its prototype, and makes self a Sound for
        // the calls that follow. It passes no target, which is why the tests see volume and pan in
        // the player's global transform.
        Call(kConstruct, {}, true);
    }
    ~SoundObjectRig() {
        // Playback ends first, while the objects and the player still exist; then the held values
        // are let go. The context's pointer is cleared last because members are destroyed in
        // reverse order: the player goes first, then the mixer, and the context outlives both.
        mixer.StopAll();
        for (ScriptValue& v : held) v.Clear();
        context.soundMixer = nullptr;
    }
    // Values put in held stay until the destructor clears them, so a test need not release an
    // object it passes here.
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
    // The string is also entered in held, and the destructor clears it there; callers must not
    // clear the value they get. Num needs no such entry, as a test keeps no hold on a number.
    ScriptValue Str(const char* text) {
        ScriptValue v;
        v.SetString(&player, text, 8);
        held.push_back(v);
        return v;
    }
    // The result of a method, as a number (NaN when it is none).
    double Call(int32_t index, std::vector<ScriptValue> args = {}, bool construct = false) {
        // The fields are filled by position: the arguments' count and array, the construct flag,
        // an empty result, then self as the object called on and the method's index. args is a
        // by-value copy, so its array lives for the whole call.
        NativeCall call{&player, player.rootLevel, static_cast<int32_t>(args.size()), args.data(), construct ? 1 : 0,
                        ScriptValue(), ScriptValue::Pointer(self, ScriptValue::kTagObject), index};
        NativeSound(&call);
        // A method that sets no result gives NaN, which tests check with isnan. An object result
        // may also convert to NaN, so for those the number is ignored and Member reads the object
        // instead.
        double x = call.result.IsUndefined() ? std::nan("") : ScriptValue::ToNumber(call.result, 0, &player);
        // The previous result is released before the new one takes its place. Only the latest
        // result is kept, so Member has to be used before the next Call.
        last.Clear();
        last = call.result;
        return x;
    }
    std::string Member(const char* name) {
        ScriptObject* o = last.Resolved().GetObjectPointer();
        ScriptProperty* p = o ? o->GetMemberByName(name) : nullptr;
        if (!p) return "<none>";
        ScriptObject* array = p->value.Resolved().GetObjectPointer();
        if (array && array->nativeKind == kNativeKindArray) {
            // The elements, comma-separated, without calling on Array.prototype.
            std::string joined;
            // Elements are joined by hand: two comments "one" and "two" give "one,two", the form
            // in which the tag script prints COMM. The text from ValueToString belongs to the
            // caller and is freed in each round, as is the element.
            for (int32_t i = 0; i < array->GetLength(); ++i) {
                ScriptValue e;
                array->GetElement(i, &e);
                char* text = player.ValueToString(e);
                joined += (i ? "," : "") + std::string(text ? text : "");
                FreeMemory(text);
                e.Clear();
            }
            return joined;
        }
        char* text = player.ValueToString(p->value);
        std::string s = text ? text : "";
        FreeMemory(text);
        return s;
    }
    // Plays the part of the sound device. Each round hands back the oldest buffer not yet
    // returned, if there is one, and then lets the mixer fill what is free; on a fresh rig the
    // first round has nothing to return. The result is everything written since the rig was made,
    // not just what this call added.
    std::vector<int16_t> Mix(int fills) {
        for (int i = 0; i < fills; ++i) {
            if (played < out.written.size()) mixer.OnBufferDone(out.written[played++].index);
            mixer.FillBuffers();
        }
        std::vector<int16_t> all;
        for (const auto& w : out.written) {
            const auto* p = reinterpret_cast<const int16_t*>(w.bytes.data());
            // The captured bytes are 16-bit samples, left and right in turn, so half the byte
            // count is the number of samples and frame n starts at index 2n.
            all.insert(all.end(), p, p + w.bytes.size() / 2);
        }
        return all;
    }

    // The order of these members matters: the mixer takes the addresses of context and out, and
    // the player that of context, so both are built after what they point to and destroyed before
    // it.
    PlatformContext context;
    CaptureWaveOut out;
    SoundMixer mixer{&context, &out};
    CorePlayer player{&context};
    ScriptObject* proto = nullptr;
    ScriptObject* self = nullptr;
    std::vector<ScriptValue> held;
    ScriptValue last;
    // Position in out.written of the next buffer to hand back. It carries over between calls of
    // Mix, so no buffer is reported done twice.
    size_t played = 0;
};

TEST(SoundObject, PanVolumeAndTransformOfTheGlobalTransform) {
    SoundObjectRig rig;
    SoundTransform& t = rig.player.globalSoundTransform;
    // Panning lowers the opposite side to 100 less the size of the pan, with no clamping: 150
    // gives ll = 100 - 150 = -50. Reading back ignores the sign of the lowered side, so 150
    // returns as 100 - 50 = 50, and -150 as -50.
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
    // The fraction is dropped, not rounded: 42.9 is read back as 42.
    rig.Call(kSetVolume, {rig.Num(42.9)});
    EXPECT_EQ(rig.Call(kGetVolume), 42);
    // Only the members given change.
    t = SoundTransform{};
    // An object with lr alone. t refers to the player's own transform, just reset to its defaults,
    // so ll and rr must still be 100 and rl 0 after the call.
    ScriptObject* lrOnly = rig.player.CreateScriptObject(4);
    rig.Hold(lrOnly);
    lrOnly->SetNumberMember("lr", 25);
    rig.Call(kSetTransform, {ScriptValue::Pointer(lrOnly, ScriptValue::kTagObject)});
    EXPECT_EQ(t.ll, 100);
    EXPECT_EQ(t.lr, 25);
    EXPECT_EQ(t.rl, 0);
    EXPECT_EQ(t.rr, 100);
    // The result is an object, kept in last, from which Member reads the values.
    rig.Call(kGetTransform);
    EXPECT_EQ(rig.Member("lr"), "25");
    EXPECT_EQ(rig.Member("rr"), "100");
}

TEST(SoundObject, StartWithoutASoundDoesNothing) {
    SoundObjectRig rig;
    // Nothing has been attached yet, so the start adds no sound to the mixer, and duration and
    // position have no result.
    rig.Call(kStart, {rig.Num(0), rig.Num(1)});
    EXPECT_EQ(rig.mixer.Count(), 0);
    EXPECT_TRUE(std::isnan(rig.Call(kGetDuration)));
    EXPECT_TRUE(std::isnan(rig.Call(kGetPosition)));
    // A name that is not exported leaves the object without a sound, and a start after it is as
    // empty as the one before.
    rig.Call(kAttach, {rig.Str("no such name")});
    rig.Call(kStart);
    EXPECT_EQ(rig.mixer.Count(), 0);
}

TEST(SoundObject, StartWithAnOffsetPlaysFromItsSampleAsManyTimesAsAsked) {
    SoundObjectRig rig;
    // The export is named "loop", so this also shows that attaching ignores case. 88200 samples at
    // 44.1 kHz last 2000 ms.
    rig.Call(kAttach, {rig.Str("LOOP")});
    EXPECT_EQ(rig.Call(kGetDuration), 2000);
    // An offset of 1.5 seconds and two plays. The offset counts for both: each play begins at
    // sample 1.5 * 44100 = 66150 and runs to the end.
    rig.Call(kStart, {rig.Num(1.5), rig.Num(2)});
    ASSERT_EQ(rig.mixer.Count(), 1);
    // 44.1 kHz mono to the 44.1 kHz stereo device: each sample twice; no fade for event sounds.
    std::vector<int16_t> out = rig.Mix(30);
    // Each play is 88200 - 66150 = 22050 frames long, so two plays in stereo take 2 * 2 * 22050 =
    // 88200 output samples.
    const int kFrom = 66150, kFrames = 88200 - kFrom;
    ASSERT_GE(out.size(), 2u * 2 * kFrames);
    for (int play = 0; play < 2; ++play) {
        for (int i = 0; i < kFrames; ++i) {
            int16_t expected = static_cast<int16_t>((kFrom + i) & 0x3FFF);
            // The second play follows the first without a gap: its frame 0 is output frame 22050,
            // at index 44100.
            size_t at = 2 * (static_cast<size_t>(play) * kFrames + i);
            ASSERT_EQ(out[at], expected) << "play " << play << " frame " << i;
            ASSERT_EQ(out[at + 1], expected);
        }
    }
    EXPECT_EQ(out[4 * kFrames], 0) << "silence after the second play";
    // A sound that has played out leaves the mixer by itself, without a stop.
    EXPECT_EQ(rig.mixer.Count(), 0);
    // The position followed the sound and stays within its duration.
    double position = rig.Call(kGetPosition);
    // The position counts from the start of the sound and not from where playback began, so it
    // lies past the 1500 ms offset and not beyond 2000.
    EXPECT_GT(position, 1500);
    EXPECT_LE(position, rig.Call(kGetDuration));
}

TEST(SoundObject, DurationOfAnElevenKilohertzSoundAndVolumeHeard) {
    SoundObjectRig rig;
    rig.Call(kAttach, {rig.Str("short")});
    EXPECT_EQ(rig.Call(kGetDuration), 1000);
    // Volume and pan are kept apart: the later pan takes the left side to 0 and leaves the volume
    // at 50, so the right side is heard at half strength.
    rig.Call(kSetVolume, {rig.Num(50)});
    rig.Call(kSetPan, {rig.Num(100)});  // left silent
    rig.Call(kStart);
    std::vector<int16_t> out = rig.Mix(30);
    // Doubled twice: output frame 4k+3 holds input k; volume 50 and pan 100 give (0, k / 2).
    for (int k = 1; k < 2000; ++k) {
        int16_t in = static_cast<int16_t>(k & 0x3FFF);
        ASSERT_EQ(out[2 * (4 * k + 3)], 0) << k;
        // Integer division drops the remainder: input 3 gives 3 * 100 * 50 / 10000 = 1. All k here
        // are below 2000, so the ramp has not wrapped yet.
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
    // By now the object has "short" attached, yet the first sound is the one stopped: the name
    // given decides, not the current attachment. One of the two sounds stays in the mixer until
    // the stop without a name.
    rig.Call(kStop, {rig.Str("Loop")});
    EXPECT_EQ(rig.mixer.Count(), 1);
    rig.Call(kStop);
    EXPECT_EQ(rig.mixer.Count(), 0);
}

// The script callbacks below are plain functions and cannot capture a test's locals, so they count
// in globals. The counters outlive a test, which is why each test sets its own to 0 before using
// it.
int id3Calls = 0;
void CountId3(NativeCall*) { ++id3Calls; }
int completions = 0;
void CountCompletion(NativeCall*) { ++completions; }
int loads = 0;
std::string loadArgument;
void RecordLoad(NativeCall* call) {
    ++loads;
    // Compares with the boolean false itself, so that undefined or the number 0 would show as
    // "other"; "none" means the handler was called without arguments.
    loadArgument = call->argc > 0 ? (call->args[0].Resolved().word == ScriptValue::kFalse ? "false" : "other") : "none";
}

TEST(SoundObject, OnSoundCompleteComesOnceFromTheFrameRoutine) {
    SoundObjectRig rig;
    completions = 0;
    // The handler is an ordinary member of the Sound object, defined before the start so that it
    // is there when the sound ends.
    rig.player.DefineNativeFunction(rig.self, "onSoundComplete", CountCompletion, 0);
    rig.Call(kAttach, {rig.Str("short")});
    rig.Call(kStart);
    // Enough rounds to play the one-second sound to its end. Finishing only leaves a notice for
    // the player; the script runs when DeliverSoundCompletions is called, and the second call
    // finds the notice already used up.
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
    // The context is exchanged for this one call and put back straight after it. localFiles is
    // destroyed before the rig, so the player must not be left pointing to it.
    SecurityContext* saved = rig.player.currentContext;
    rig.player.currentContext = &localFiles;
    rig.Call(kLoadSound, {rig.Str("http://127.0.0.1:1/tone.mp3"), rig.Num(1)});
    rig.player.currentContext = saved;
    // Checked with nothing run in between: the refusal is reported during the call itself and
    // waits for no later frame.
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(loadArgument, "false");
    // No load was begun, so there is no byte count to give.
    EXPECT_TRUE(std::isnan(rig.Call(kBytesLoaded)));
}


// Writes ID3 tags with mutagen (the independent writer) onto copies of an MP3, makes the unsynchronised
// and compressed forms by the standard transforms, and prints what mutagen reads back from every file.
const char* const kTagWriter = R"(# Writes ID3 tags with mutagen (the independent writer) onto copies of an MP3, makes the unsynchronised
# and compressed forms by the standard transforms, and prints what mutagen reads back from every file as
# "file<TAB>member<TAB>hex of the UTF-8 value" lines, in the members of a Sound's id3 object.
import os, struct, sys, zlib
from mutagen.id3 import ID3, COMM, TALB, TCON, TIT2, TPE1, TPE2, TRCK, TXXX, TYER, WXXX

src, out = sys.argv[1], sys.argv[2]
mp3 = open(src, 'rb').read()


def synchsafe(n):
    return bytes([(n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F])


def unsynchsafe(b):
    return b[0] << 21 | b[1] << 14 | b[2] << 7 | b[3]


def unsync(body):
    res = bytearray()
    for i, c in enumerate(body):
        res.append(c)
        if c == 0xFF and (i + 1 == len(body) or body[i + 1] == 0 or body[i + 1] >= 0xE0):
            res.append(0)
    return bytes(res)


def tagged(name, tags, version):
    path = os.path.join(out, name)
    open(path, 'wb').write(mp3)
    tags.save(path, v2_version=version, v1=0, padding=lambda info: 0)
    return path


def split(path):
    data = open(path, 'rb').read()
    size = unsynchsafe(data[6:10]) + 10
    return data[:10], data[10:size], data[size:]


def frame(fid, body, flags=0, v4=True):
    size = synchsafe(len(body)) if v4 else struct.pack('>I', len(body))
    return fid.encode() + size + struct.pack('>H', flags) + body


files = []

t = ID3()
t.add(TIT2(encoding=0, text='Caf\xe9 song'))
t.add(TPE1(encoding=1, text='\u00c5ngstr\u00f6m \u4e2d'))
t.add(TALB(encoding=1, text='Album \u266b'))
t.add(TCON(encoding=0, text='Rock'))
t.add(TYER(encoding=0, text='1999'))
t.add(TRCK(encoding=0, text='7'))
t.add(TXXX(encoding=0, desc='mood', text='calm'))
t.add(WXXX(encoding=1, desc='home', url='http://example.org/x'))
t.add(COMM(encoding=0, lang='eng', desc='a', text='first comment'))
t.add(COMM(encoding=1, lang='deu', desc='b', text='zweiter Kommentar'))
files.append(tagged('v23.mp3', t, 3))

t = ID3()
t.add(TIT2(encoding=2, text='Big endian \u00e9'))
t.add(TPE1(encoding=3, text='UTF-8 \u00fc\u00df'))
t.add(TALB(encoding=0, text='Latin'))
t.add(TXXX(encoding=3, desc='d', text='value \u20ac'))
t.add(COMM(encoding=3, lang='eng', desc='', text='one'))
t.add(COMM(encoding=3, lang='eng', desc='x', text='two'))
files.append(tagged('v24.mp3', t, 4))

# A UTF-16 text whose byte-order mark is FE FF (big-endian), which the player keeps as a character.
head, body, rest = split(tagged('bom.mp3', ID3(), 3))
text = b'\x01' + b'\xfe\xff' + 'Mark'.encode('utf-16-be') + b'\x00\x00'
body = frame('TPE2', text, v4=False)
open(os.path.join(out, 'bom.mp3'), 'wb').write(head[:6] + struct.pack('>I', 0)[:0] + synchsafe(len(body)) + body + rest)
files.append(os.path.join(out, 'bom.mp3'))

# Version 2.3 unsynchronised as a whole: header flag 0x80, frame sizes counting the plain bytes.
head, body, rest = split(files[0])
un = unsync(body)
assert un != body
open(os.path.join(out, 'unsync23.mp3'), 'wb').write(head[:5] + bytes([head[5] | 0x80]) + synchsafe(len(un)) + un + rest)
files.append(os.path.join(out, 'unsync23.mp3'))

# Version 2.4 with a compressed frame (data length given) and an unsynchronised one.
plain = b'\x00' + b'Compressed title ' * 40
packed = zlib.compress(plain)
frames = frame('TIT2', synchsafe(len(plain)) + packed, 0x0009)
utf16 = b'\x01' + 'Unsync \u00ff\u00ff'.encode('utf-16')
frames += frame('TPE1', unsync(utf16), 0x0002)
frames += frame('TALB', b'\x00Plain', 0)
open(os.path.join(out, 'compressed24.mp3'), 'wb').write(b'ID3\x04\x00\x00' + synchsafe(len(frames)) + frames + mp3)
files.append(os.path.join(out, 'compressed24.mp3'))

# ID3v1 at the end: a 30-byte comment, and version 1.1 with a track in byte 126.
def v1(name, comment, track):
    fields = b'TAG' + b'Title one'.ljust(30, b'\0') + b'Artist'.ljust(30, b'\0') + b'Album  '.ljust(30, b'\0') + b'2001'
    if track is None:
        fields += comment.ljust(30, b'x')[:30]
    else:
        fields += comment.ljust(28, b'\0')[:28] + b'\0' + bytes([track])
    fields += bytes([17])
    path = os.path.join(out, name)
    open(path, 'wb').write(mp3 + fields)
    files.append(path)
v1('v1.mp3', b'A comment of exactly thirty by', None)
v1('v11.mp3', b'Short comment', 12)

names = {'TIT2': 'songname', 'TPE1': 'artist', 'TALB': 'album', 'TCON': 'genre', 'TYER': 'year', 'TRCK': 'track'}
for path in files:
    name = os.path.basename(path)
    tags = ID3(path, translate=False)
    def put(member, value):
        print('%s\t%s\t%s' % (name, member, value.encode('utf-8').hex()))
    if tags.version[0] == 1 or name.startswith('v1'):
        raw = open(path, 'rb').read()[-128:]
        put('songname', str(tags['TIT2']))
        put('artist', str(tags['TPE1']))
        put('album', str(tags['TALB']).rstrip())
        put('year', str(tags['TDRC']))
        comment = [str(f) for f in tags.getall('COMM')][0]
        # Where the two differ: without the version 1.1 zero at byte 125, the comment keeps byte 126.
        if raw[125] != 0:
            comment += chr(raw[126])
        put('comment', comment)
        if raw[125] == 0:
            put('track', str(tags['TRCK']))
        put('genre', str(raw[127]))
        continue
    comments = []
    for f in tags.values():
        fid = f.FrameID
        if fid == 'COMM':
            comments.append(str(f))
            continue
        if fid == 'WXXX':
            value = f.url
        else:
            value = str(f)
        if fid == 'TPE2' and name == 'bom.mp3':
            value = '\ufeff' + value
        put(fid, value)
        if fid in names:
            put(names[fid], value)
    if comments:
        put('comment', comments[-1])
        put('COMM', ','.join(comments))
)";

std::string TempDir() {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal. On failure the result is empty, which the caller must check
    // before building paths from it.
    char name[] = "/tmp/tvx-id3-XXXXXX";
    return mkdtemp(name) ? name : "";
}

// A file that cannot be opened gives an empty vector, and a rig made from that defines no sound 3,
// so its "tagged" cannot be attached.
std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

// Two digits make one byte: "3132" becomes "12". The values travel as hex so that tabs, line ends
// or UTF-8 bytes in them cannot upset the line format. An odd last digit is ignored.
std::string FromHex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

TEST(SoundId3, MembersEqualWhatMutagenReadsBack) {
    std::string dir = TempDir();
    ASSERT_FALSE(dir.empty());
    // A lame-made MP3 of a quarter second of a tone.
    {
        // The samples go out low byte first, at a step of 0.0627 radians, which is about 440 Hz at
        // 44.1 kHz. The block closes the stream, and so flushes the file, before the encoder reads
        // it.
        std::ofstream raw(dir + "/in.raw", std::ios::binary);
        for (int i = 0; i < 11025; ++i) {
            int16_t s = static_cast<int16_t>(8000 * std::sin(i * 0.0627));
            raw.put(static_cast<char>(s & 0xFF)).put(static_cast<char>((s >> 8) & 0xFF));
        }
    }
    // The unnamed stream is closed at the end of this statement, so the script is complete on disk
    // before Python is started.
    std::ofstream(dir + "/tags.py") << kTagWriter;
    // A nonzero status ends the test, so it needs lame here, and Python with mutagen below, on the
    // machine that runs it.
    ASSERT_EQ(std::system(("lame -r -s 44.1 --bitwidth 16 -m m -b 64 -t --quiet " + dir + "/in.raw " + dir +
                           "/in.mp3 2>/dev/null").c_str()),
              0);
    ASSERT_EQ(std::system(("/usr/bin/python3 " + dir + "/tags.py " + dir + "/in.mp3 " + dir + " > " + dir +
                           "/expected.txt").c_str()),
              0);
    std::ifstream expected(dir + "/expected.txt");
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> byFile;
    for (std::string line; std::getline(expected, line);) {
        // For the line "v11.mp3", "track", "3132" the tabs are at 7 and 13: the file is characters
        // 0 to 6, the member the 13 - 7 - 1 = 5 characters from 8, and the rest decodes to "12".
        size_t a = line.find('\t'), b = line.find('\t', a + 1);
        byFile[line.substr(0, a)].emplace_back(line.substr(a + 1, b - a - 1), FromHex(line.substr(b + 1)));
    }
    // The loop below visits only files that have lines, so a file the script printed nothing for
    // would go untested without this count.
    ASSERT_EQ(byFile.size(), 7u) << "v2.3, v2.4, FE FF mark, unsynchronised, compressed, v1, v1.1";
    for (const auto& [file, members] : byFile) {
        SCOPED_TRACE(file);
        // Each file gets a rig of its own, so no tag read from one can show up in the id3 object
        // of the next.
        SoundObjectRig rig(ReadFile(dir + "/" + file));
        rig.Call(kAttach, {rig.Str("tagged")});
        // The id3 object stays in rig.last for all the Member calls below; another Call in between
        // would replace it.
        rig.Call(kId3);
        ASSERT_TRUE(rig.last.Resolved().GetObjectPointer() != nullptr);
        for (const auto& [member, value] : members) EXPECT_EQ(rig.Member(member.c_str()), value) << member;
        // The script prints only members that exist, so an absent one has to be checked by name.
        if (file == "v1.mp3") {
            EXPECT_EQ(rig.Member("track"), "<none>") << "a 30-byte comment leaves no track";
        }
    }
    // A failed ASSERT returns before this line and leaves the directory in place.
    std::system(("rm -rf " + dir).c_str());
}

TEST(SoundId3, SurrogatePairsCombineAndLoneHalvesDrop) {
    // U+1F3B5 as a pair, a lone high half, a lone low half, then "!".
    const uint8_t text[] = {0xD8, 0x3C, 0xDF, 0xB5, 0xD8, 0x00, 0x00, 0x41, 0xDC, 0x00, 0x00, 0x21, 0, 0, 0x00, 0x42};
    size_t used = 0;
    // The text is in encoding 2, big-endian UTF-16 without a byte-order mark. The pair D83C DFB5
    // gives 0x10000 + (0x3C << 10) + 0x3B5 = 0x1F3B5; D800 before "A" and DC00 before "!" have no
    // partner and vanish without harming their neighbours.
    char* utf8 = Id3Reader::DecodeText(2, text, sizeof text, &used);
    ASSERT_NE(utf8, nullptr);
    // The literal is split because a hex escape takes every hex digit after it, and the "A" would
    // be read as part of \xB5.
    EXPECT_EQ(std::string(utf8), "\xF0\x9F\x8E\xB5" "A!");
    // Seven units of two bytes, the zero included; the "B" behind it is neither decoded nor
    // counted.
    EXPECT_EQ(used, 14u) << "up to and with the terminator";
    FreeMemory(utf8);
}

TEST(SoundId3, OnId3ComesOncePerNewTagWhileDataArrives) {
    // An ID3v2.3 tag of one text frame, then MP3-like bytes, then an ID3v1 tag.
    std::vector<uint8_t> tag = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 17, 'T', 'I', 'T', '2', 0, 0, 0, 7, 0, 0, 0,
                                'A', 'r', 'r', 'i', 'v', 'e'};
    std::vector<uint8_t> data = tag;
    // The finished data is 27 bytes of ID3v2 tag, 500 bytes of filler and the 128 bytes of ID3v1,
    // 655 in all. The tag's size field of 17 covers a 10-byte frame header and 7 bytes of text,
    // its encoding byte included.
    data.resize(data.size() + 500, 0x55);
    std::vector<uint8_t> v1(128, 0);
    std::memcpy(v1.data(), "TAGLate", 7);
    data.insert(data.end(), v1.begin(), v1.end());
    SoundObjectRig rig(data);
    id3Calls = 0;
    rig.player.DefineNativeFunction(rig.self, "onID3", CountId3, 0);
    rig.Call(kAttach, {rig.Str("tagged")});
    EXPECT_EQ(id3Calls, 1) << "the attached sound's own ID3v1 tag is new";
    // The chunks of a load: the v2 tag comes in two pieces, then the tail.
    ReadId3Tags(rig.self, data.data(), 15, kId3Chunk);
    // The first 15 bytes hold the tag's header and half of the frame's header, so the 27 bytes of
    // the tag are not yet together.
    EXPECT_EQ(id3Calls, 1) << "the tag is not complete";
    // Bytes 15 to 214 complete the tag, which works only because the first 15 were kept from the
    // call before. Pieces have to be passed in order and without a gap.
    ReadId3Tags(rig.self, data.data() + 15, 200, kId3Chunk);
    EXPECT_EQ(id3Calls, 2);
    ReadId3Tags(rig.self, data.data() + 215, 200, kId3Chunk);
    // The tail is the last 128 bytes, the same ID3v1 tag that was read at the attach, so it brings
    // no second notice.
    ReadId3Tags(rig.self, data.data() + data.size() - 128, 128, kId3Tail);
    EXPECT_EQ(id3Calls, 2) << "nothing new";
}

}  // namespace
}  // namespace tvx
