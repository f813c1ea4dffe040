// Native class 500: the Sound object. Volume, pan and channel transform of its target clip, starting and
// stopping sounds, their duration and position, and the id3 property with the tags of MP3 data.
#include <cstring>
#include <vector>

#include "core/CharBuffer.h"
#include "core/FloatMath.h"
#include "core/MemoryHeap.h"
#include "host/PlatformContext.h"
#include "net/UrlHelpers.h"
#include "player/CharacterRecord.h"
#include "player/CorePlayer.h"
#include "player/MovieStream.h"
#include "player/Timeline.h"
#include "player/UrlRequest.h"
#include "script/ClipRef.h"
#include "script/NativeBinding.h"
#include "script/ScriptObject.h"
#include "script/SoundObject.h"
#include "sound/Id3Reader.h"
#include "sound/SoundControl.h"
#include "sound/SoundInstance.h"
#include "sound/SoundMixer.h"

namespace tvx {

namespace {

// Gives script Sound objects their behaviour: NativeSound finds the object's record through a slot
// number, works out which clip or level the call concerns, and hands the work to a helper. The
// constructor call must come first, since calls on an object without a record return with nothing
// done. What plays is either an exported character or a hidden level filled by a load, and the
// helpers try the hidden level first. Tag bytes reach ReadId3Tags in chunks and collect in the
// record until the id3 getter reads them. When an object is collected its record goes at once,
// while its level is only marked and emptied later by DropLevelsOfCollectedSounds.
constexpr double kMillisecondsPerSample = 0.022675736961451247;  // 1000 / 44100

// An ID3v2 tag in the making. It is complete when total is nonzero and collected has reached it; a
// total of 0 means the tag was given up, so readers must test both. There is no destructor, so
// whoever deletes it must free bytes first.
struct Id3Collection {
    uint8_t* bytes = nullptr;
    uint32_t collected = 0, total = 0, capacity = 0;
    bool reported = false;
};

// State behind one Sound object. A soundId of -1 means nothing is attached or loaded, and a level
// of -1 means no load was ever asked for. The record owns both tag buffers and one reference to
// the position link.
struct SoundObjectData {
    CharBuffer targetPath;
    bool hasTarget = false;
    int32_t soundId = -1;
    int32_t level = -1;
    uint8_t* id3v1 = nullptr;
    // onID3 was called for an ID3v1 tag (the sound's own or a copy): a tag is new only once.
    bool v1Reported = false;
    Id3Collection* id3v2 = nullptr;
    // The mixer writes the playing position here; the sounds this object starts hold it too.
    SoundPositionLink* position = nullptr;

    // Leaves all tag fields as in a new record, so it can run again, as it does from the
    // destructor. Clearing v1Reported lets the next sound's tag be announced.
    void FreeTags() {
        FreeMemory(id3v1);
        id3v1 = nullptr;
        v1Reported = false;
        if (id3v2) FreeMemory(id3v2->bytes);
        delete id3v2;
        id3v2 = nullptr;
    }
    ~SoundObjectData() {
        FreeTags();
        // Released, not deleted, because a sound that is still playing may hold the same link.
        if (position) position->Release();
    }
};

// Native data is a 32-bit word: the records live in a table and the word is their slot plus one.
std::vector<SoundObjectData*>& Records() {
    // One table for the whole process, shared by all players. A null entry is a free slot; entries
    // are not moved or erased, since that would change the meaning of the words stored in script
    // objects.
    static std::vector<SoundObjectData*> records;
    return records;
}

// Takes ownership of the record and returns its word, reusing the first free slot. With the table
// {A, null, B} the new record gets word 2; with no gap it is appended and gets word 4. Zero is
// never returned, so it can mean no record.
uint32_t Keep(SoundObjectData* d) {
    std::vector<SoundObjectData*>& r = Records();
    for (size_t i = 0; i < r.size(); ++i) {
        if (!r[i]) {
            r[i] = d;
            return static_cast<uint32_t>(i + 1);
        }
    }
    r.push_back(d);
    return static_cast<uint32_t>(r.size());
}

// The kind is checked before the word is read, because another kind of object may use its word for
// something else. Word 3 reads entry 2; word 0, a word past the end and a freed slot all give
// null.
SoundObjectData* DataOf(ScriptObject* self) {
    if (!self || self->nativeKind != kNativeKindSound) return nullptr;
    uint32_t slot = self->Extension()->nativeData.word;
    std::vector<SoundObjectData*>& r = Records();
    return slot >= 1 && slot <= r.size() ? r[slot - 1] : nullptr;
}

// The level is looked up by number on each call instead of being kept as a pointer. Null covers
// both no load and a number for which no level is found, so callers must handle it.
MovieStream* HiddenLevel(CorePlayer* player, const SoundObjectData* d) {
    return d->level >= 0 ? player->FindLevel(d->level) : nullptr;
}

// Runs when the script object is collected. The slot is emptied before the record is deleted, so
// DataOf cannot reach a dead record and Keep can hand the slot out again.
void FinalizeSound(ScriptObject* self, uint32_t slot) {
    std::vector<SoundObjectData*>& r = Records();
    if (slot < 1 || slot > r.size() || !r[slot - 1]) return;
    SoundObjectData* d = r[slot - 1];
    r[slot - 1] = nullptr;
    // The level it loaded goes with it; the collection in progress must not run that, so it is marked
    // for the next frame.
    CorePlayer* player = self ? self->Player() : nullptr;
    // While the player itself is being destroyed, its levels are left alone.
    if (player && !player->destroying) {
        if (MovieStream* level = HiddenLevel(player, d)) level->soundOwnerGone = true;
    }
    delete d;
}

// The sound character the object plays: in its hidden level's movie, else its target's, else level 0's.
CharacterRecord* SoundCharacter(CorePlayer* player, const SoundObjectData* d, Timeline* target) {
    // The first movie that exists decides: if the hidden level is there but lacks the character,
    // the target and level 0 are not tried. An id that belongs to a character of another kind
    // gives null as well.
    if (d->soundId < 0) return nullptr;
    Timeline* in = HiddenLevel(player, d);
    if (!in) in = target;
    if (!in) in = player->rootLevel;
    CharacterRecord* r = in ? in->FindCharacter(static_cast<uint16_t>(d->soundId)) : nullptr;
    return r && r->kind == kCharSound ? r : nullptr;
}

// Adding 0.5 before truncation rounds to the nearest millisecond for positions of zero or more: 22
// samples are 0.499 ms and give 0, 23 samples are 0.522 ms and give 1, 44100 give 1000.
int32_t Milliseconds(double samples) { return TruncateDoubleToInt(samples * kMillisecondsPerSample + 0.5); }

// Copies a field of an ID3v1 tag up to its first NUL, without trailing blanks.
void SetV1Field(ScriptObject* o, const char* name, const uint8_t* field, int length) {
    int n = 0;
    while (n < length && field[n]) ++n;
    while (n > 0 && (field[n - 1] == ' ' || field[n - 1] == '\t' || field[n - 1] == '\r' || field[n - 1] == '\n')) --n;
    // The longest field passed in is 30 bytes, which leaves room for the closing NUL. A longer
    // field would need a larger buffer.
    char text[32];
    std::memcpy(text, field, static_cast<size_t>(n));
    text[n] = 0;
    // Latin-1 bytes as UTF-8.
    char* utf8 = Id3Reader::DecodeText(0, reinterpret_cast<const uint8_t*>(text), static_cast<size_t>(n), nullptr);
    if (utf8) o->SetStringMemberByName(name, utf8);
    FreeMemory(utf8);
}

// Writes a value of at most three digits as decimal text without leading zeros: 7 gives "7", and
// 107 gives '1', then 107 / 10 % 10 = 0, then '7'. The callers pass single tag bytes, so 255 is
// the largest value.
void SetNumberText(ScriptObject* o, const char* name, int value) {
    char text[8];
    int n = 0;
    if (value >= 100) text[n++] = static_cast<char>('0' + value / 100);
    if (value >= 10) text[n++] = static_cast<char>('0' + value / 10 % 10);
    text[n++] = static_cast<char>('0' + value % 10);
    text[n] = 0;
    o->SetStringMemberByName(name, text);
}

// The ID3v1 tag of the object: its stored copy, else the last 128 bytes of its MP3 character.
const uint8_t* V1TagOf(const SoundObjectData* d, const CharacterRecord* sound) {
    // The pointer returned leads into the record or into the character's data, so the caller must
    // not free it, and FreeTags ends the life of the stored copy.
    if (d->id3v1) return d->id3v1;
    // The length test also keeps the subtraction below from reaching before the data. For 1000
    // bytes the tail starts at offset 872.
    if (!sound || SoundCodecOf(sound->type.sound.format) != kCodecMp3 || sound->type.sound.dataLength < 128) return nullptr;
    const uint8_t* tail = sound->type.sound.data + sound->type.sound.dataLength - 128;
    return std::memcmp(tail, "TAG", 3) == 0 ? tail : nullptr;
}

// Reads the frames of a tag at the start of data into the object; answers whether any were found.
bool ReadFrames(CorePlayer* player, ScriptValue* result, const uint8_t* data, size_t length) {
    Id3Reader reader;
    if (!reader.Init(data, length)) return false;
    bool any = false;
    char id[5];
    const char* text;
    while (reader.NextFrame(id, &text)) {
        // The object is made only when a first frame turns up, so a tag without frames leaves the
        // result as it was. An object already there, from an ID3v1 tag or an earlier pass, is
        // added to instead of replaced.
        if (result->GetType() != ScriptValue::kTagObject) {
            result->ReplaceWithNewObject(player);
            if (ScriptObject* o = result->GetObjectPointer()) player->AttachClassByName(o, "Object", false);
        }
        ScriptObject* o = result->GetObjectPointer();
        if (!o) return any;
        any = true;
        // These frames are stored twice, once under the readable name and once under the frame id
        // further down: a TIT2 frame sets both songname and TIT2.
        static const char* const kNamed[][2] = {{"TALB", "album"},  {"TCON", "genre"}, {"TPE1", "artist"},
                                                {"TIT2", "songname"}, {"TYER", "year"},  {"TRCK", "track"}};
        for (const auto& named : kNamed) {
            if (std::strcmp(id, named[0]) == 0) o->SetStringMemberByName(named[1], text);
        }
        if (std::strcmp(id, "COMM") == 0) {
            o->SetStringMemberByName("comment", text);
            // COMM frames may repeat, so they are gathered in an array while comment keeps the
            // last one. Two such frames give COMM[0] and COMM[1], and comment equals COMM[1]. A
            // second pass over other tag data appends to the same array.
            ScriptProperty* list = o->GetMemberByName("COMM");
            ScriptObject* array = list ? list->value.Resolved().GetObjectPointer() : nullptr;
            if (!array) {
                ScriptValue made;
                made.SetNewArray(player);
                array = made.GetObjectPointer();
                if (array) o->SetMemberByName("COMM", made, 0);
                // The array is still used below, so it is the member just set that has to keep it
                // alive once this local value is dropped.
                made.Clear();
            }
            if (array) {
                ScriptValue v;
                v.SetString(player, text, 8);
                array->SetElement(array->GetLength(), v);
                v.Clear();
            }
        } else {
            o->SetStringMemberByName(id, text);
        }
    }
    return any;
}

// The id3 getter.
void GetId3(NativeCall* call, SoundObjectData* d, Timeline* target) {
    CorePlayer* player = call->player;
    if (d->soundId < 0) return;
    CharacterRecord* sound = SoundCharacter(player, d, target);
    // The ID3v1 fields go in first, so that ID3v2 frames, which are not cut to 30 characters, are
    // written over the same names afterwards. If no tag is found the result stays undefined.
    if (const uint8_t* v1 = V1TagOf(d, sound)) {
        call->result.ReplaceWithNewObject(player);
        ScriptObject* o = call->result.GetObjectPointer();
        if (!o) return;
        player->AttachClassByName(o, "Object", false);
        // The fields follow one another after the three letters "TAG": 3 + 30 = 33, 33 + 30 = 63,
        // 63 + 30 = 93, then four bytes of year up to 97. The comment takes the next 30, and the
        // genre is the last byte, 127.
        SetV1Field(o, "songname", v1 + 3, 30);
        SetV1Field(o, "artist", v1 + 33, 30);
        SetV1Field(o, "album", v1 + 63, 30);
        SetV1Field(o, "year", v1 + 93, 4);
        // Version 1.1: a 0 at byte 125 makes byte 126 the track and shortens the comment.
        SetV1Field(o, "comment", v1 + 97, v1[125] == 0 ? 28 : 30);
        if (v1[125] == 0) SetNumberText(o, "track", v1[126]);
        SetNumberText(o, "genre", v1[127]);
    }
    if (sound && SoundCodecOf(sound->type.sound.format) == kCodecMp3 && sound->type.sound.dataLength >= 128)
        ReadFrames(player, &call->result, sound->type.sound.data, sound->type.sound.dataLength);
    // Only a complete collection is read; a partial one would yield cut frames.
    if (d->id3v2 && d->id3v2->total && d->id3v2->collected >= d->id3v2->total)
        ReadFrames(player, &call->result, d->id3v2->bytes, d->id3v2->collected);
}

void DefineAccessors(ScriptObject* self, SoundObjectData* d) {
    ScriptObject* proto = self->GetProto();
    // When the flag is set, both the id3 definition and the tag report that follows it are
    // skipped.
    if (proto && !(proto->flags & kObjectNativeAccessorsBound)) {
        // This must come before the ReadId3Tags call, which reports nothing unless the prototype
        // has an id3 member. The call then announces a tag that is already in the attached sound.
        proto->DefineNativeAccessor("id3", NativeSound, 32, 33, 0);
        ReadId3Tags(self, nullptr, 0, kId3Reset);
    }
    // The names are packed one after another, each ended by a NUL, and the literal's own NUL
    // closes the list. Numbering starts at 9, which makes duration 9 and 10 and position 11 and
    // 12; NativeSound answers the odd ones as getters.
    AddNativeAccessors(self, "duration\0position\0", NativeSound, 9);
    (void)d;
}

// The argument is pushed before the call, which is told to take one. The method's return value is
// popped and dropped so that the player's stack ends at the height it had.
void CallWithBoolean(CorePlayer* player, ScriptObject* self, const char* method, bool value) {
    ScriptValue arg;
    arg.SetBool(value ? 1 : 0);
    player->PushValue(arg);
    ScriptValue name;
    player->InternName(&name, method);
    player->CallMethodAndRun(self, nullptr, name, 1, 0, nullptr, 0, 0);
    ScriptValue dropped;
    player->PopValue(&dropped);
    dropped.Clear();
}

void Stop(NativeCall* call, SoundObjectData* d, Timeline* target) {
    CorePlayer* player = call->player;
    SoundMixer* mixer = player->Host() ? player->Host()->soundMixer : nullptr;
    char* name = call->argc > 0 ? player->ValueToString(call->args[0]) : nullptr;
    // A loaded sound is stopped through its own level, never the target clip. Clearing the playing
    // flag also halts the level's frames, which would otherwise go on feeding a streamed sound.
    if (d->level >= 0) {
        target = HiddenLevel(player, d);
        if (target) target->flags &= static_cast<uint16_t>(~Timeline::kPlaying);
    }
    if (target) {
        // A name picks out sounds by that name only, so the clip's stream is left running when one
        // is given.
        if (!name) target->StopStreamSound();
        if (mixer) mixer->StopSoundsOf(target, name);
    } else if (mixer) {
        if (name) {
            mixer->StopSoundsOf(player->rootLevel, name);
        } else {
            // Without a target or a name the stop reaches every sound in the mixer, not just those
            // this object started.
            mixer->StopAll();
        }
    }
    FreeMemory(name);
}

// Here a is the offset in seconds and b the loop count, both 0 when the script left them out. A
// streamed load is started by moving its hidden level to a frame, any other sound by starting the
// character.
void Start(NativeCall* call, SoundObjectData* d, Timeline* target, double a, double b) {
    CorePlayer* player = call->player;
    if (d->soundId < 0) return;
    MovieStream* level = HiddenLevel(player, d);
    if (level && (level->requestKind & MovieStream::kRequestStreamingSound)) {
        double f = level->StreamFrameDuration();
        // Guards the division below while the level has no frame duration.
        if (f == 0) return;
        int32_t frame = TruncateDoubleToInt(a * 1000 / f) - 1;
        // Limited to the frames that have arrived; with none there is nothing to go to.
        int32_t loaded = level->FramesLoaded();
        if (loaded <= 0) return;
        if (frame > loaded - 1) frame = loaded - 1;
        if (frame < 0) frame = 0;
        // Turns the frame back into a position at 44100 samples a second. With an offset of 2 and
        // frames of 100 ms, the frame is 2000 / 100 - 1 = 19 and the position is 20 * 100 * 44.1 =
        // 88200 samples, which is 2 seconds again. Frame 0 counts as the very start.
        int32_t samples = frame ? TruncateDoubleToInt((frame + 1) * f * 44100 * 0.001) : 0;
        // Stored before playback begins, so that a script reading position right after start sees
        // the new place and not the old one.
        d->position->position.store(samples, std::memory_order_relaxed);
        level->GotoFrame(frame, true);
        level->Play(false);
        return;
    }
    Timeline* in = level ? static_cast<Timeline*>(level) : target ? target : player->rootLevel;
    ScriptObject* self = call->thisValue.Resolved().GetObjectPointer();
    if (!in || !self) return;
    // The link goes along with the sound, so the position it reaches can be read back by
    // GetPosition.
    in->StartSound(&in->reader, self->GetClipRef(), d->soundId, a, TruncateDoubleToInt(b), d->position);
}

void GetPosition(NativeCall* call, SoundObjectData* d, Timeline* target) {
    CorePlayer* player = call->player;
    if (d->soundId < 0) return;
    double samples = d->position->position.load(std::memory_order_relaxed);
    if (MovieStream* level = HiddenLevel(player, d)) {
        int32_t p = Milliseconds(samples);
        double duration = level->StreamDuration();
        // The mixer's count can run past the end of the stream, so the answer is held to the
        // duration in whole milliseconds: 5010 with a duration of 5000.7 becomes 5000.
        if (duration != 0 && p > TruncateDoubleToInt(duration)) p = TruncateDoubleToInt(TruncateDoubleToInt(duration) + 0.5);
        call->result.ReplaceWithNumber(p, player);
        return;
    }
    // Without a hidden level the position is answered only while the attached sound can be found;
    // otherwise the result stays undefined.
    if (!SoundCharacter(player, d, target)) return;
    call->result.ReplaceWithNumber(Milliseconds(samples), player);
}

void GetDuration(NativeCall* call, SoundObjectData* d, Timeline* target) {
    CorePlayer* player = call->player;
    if (d->soundId < 0) return;
    if (CharacterRecord* sound = SoundCharacter(player, d, target)) {
        const SoundDescription& s = sound->type.sound;
        // The count is scaled to 44100 samples a second before conversion: 22050 samples with a
        // shift of 1 become 44100, so 1000 ms. Widening to 64 bits first keeps large counts from
        // overflowing in the shift.
        double samples = static_cast<double>(static_cast<uint64_t>(s.sampleCount) << SoundRateShift(s.format));
        call->result.ReplaceWithNumber(Milliseconds(samples), player);
    } else if (MovieStream* level = HiddenLevel(player, d)) {
        call->result.ReplaceWithNumber(static_cast<uint32_t>(TruncateDoubleToInt(level->StreamDuration() + 0.5)), player);
    }
}

void LoadSound(NativeCall* call, SoundObjectData* d, ScriptObject* self) {
    CorePlayer* player = call->player;
    if (call->argc < 1) return;
    char* url = player->ValueToString(call->args[0]);
    if (!url) return;
    // Streaming needs exactly two arguments; with a third one the load counts as an ordinary one.
    const bool streaming = call->argc == 2 && player->ValueToBoolean(call->args[1]) != 0;
    uint32_t kind = uint32_t{UrlRequest::kHiddenLevel} | uint32_t{MovieStream::kRequestSound};
    if (streaming) kind |= uint32_t{MovieStream::kRequestStreamingSound};
    // A loaded sound is looked up as character 1 of its hidden level. Setting the id here also
    // lets the helpers that stop at a negative id go on.
    d->soundId = 1;
    // The level of an earlier load is emptied (its sound stops); only a reset removes hidden levels.
    if (MovieStream* old = HiddenLevel(player, d)) {
        // The listener is taken off first, so emptying the old level cannot report a load to this
        // object. All this has to happen before d->level changes, or the old level could no longer
        // be found.
        old->SetLoadListener(nullptr);
        old->Teardown();
    }
    d->FreeTags();
    d->level = player->nextHiddenLevel++;
    // The accessors have to exist before the request, since arriving tag chunks are reported only
    // when id3 is defined.
    DefineAccessors(self, d);
    if (IsUrlAllowed(url, player->currentContext, player, nullptr)) {
        // The receiver is the hidden level of d->level, with this object told of the load's end.
        player->GetURL(url, nullptr, nullptr, 0, self, kind, nullptr, nullptr, player->currentContext, nullptr, false, 0);
    } else {
        // A refused URL makes no request, so no later event would tell the script; the failure is
        // reported at once.
        CallWithBoolean(player, self, "onLoad", false);
    }
    FreeMemory(url);
}

}  // namespace

// The walk can go on from a level it has just torn down because teardown empties a level without
// unlinking it. The mark is cleared first, so each collected object causes one teardown.
void DropLevelsOfCollectedSounds(CorePlayer* player) {
    for (MovieStream* level = player ? player->hiddenLevels : nullptr; level; level = level->nextLevel) {
        if (!level->soundOwnerGone) continue;
        level->soundOwnerGone = false;
        // As the object's stop would: no stream may start again, and the one playing stops.
        level->ResetStreamSound();
        level->SetLoadListener(nullptr);
        level->Teardown();
    }
}

// Works in three steps: collect ID3v2 bytes from a chunk, copy an ID3v1 tag from the end of the
// data, then call onID3 if either tag is new. The reset phase carries no data and goes straight to
// the last step.
void ReadId3Tags(ScriptObject* self, const uint8_t* data, int32_t length, int phase) {
    SoundObjectData* d = DataOf(self);
    CorePlayer* player = self ? self->Player() : nullptr;
    if (!d || !player) return;
    if ((phase == kId3Chunk || phase == kId3LastChunk) && data && length > 0 &&
        (!d->id3v2 || !d->id3v2->reported)) {
        // Ten bytes is the length of an ID3v2 header, the least from which the size of the tag can
        // be read.
        if (!d->id3v2 && length >= 10) {
            uint32_t size = Id3Reader::TagSize(data, static_cast<size_t>(length));
            if (size) {
                d->id3v2 = new Id3Collection();
                d->id3v2->total = size;
            }
        }
        Id3Collection* c = d->id3v2;
        if (c && c->collected < c->total) {
            // Never past 16 MB nor what the load says it holds; the buffer grows as bytes come.
            uint32_t want = c->total < Id3Reader::kMaxBytes ? c->total : Id3Reader::kMaxBytes;
            const MovieStream* level = HiddenLevel(player, d);
            int32_t expected = level ? level->ExpectedLength() : player->loadedSound.totalLength;
            if (expected > 0 && want > static_cast<uint32_t>(expected)) want = static_cast<uint32_t>(expected);
            // Takes what still fits. With want 5000, 4096 bytes collected and a chunk of 2048, it
            // is cut to 904. Limiting collected to want before subtracting keeps the unsigned
            // difference from wrapping if want is now the smaller.
            uint32_t take = static_cast<uint32_t>(length);
            if (take > want - (c->collected < want ? c->collected : want)) take = want - (c->collected < want ? c->collected : want);
            if (take > 0) {
                if (c->collected + take > c->capacity) {
                    // The buffer starts at 4096 bytes and doubles, or grows to the size needed if
                    // that is more, but never beyond want. Holding 4000 bytes and adding 3000
                    // moves it from 4096 to 8192 when want allows. The 64-bit type keeps the
                    // doubling from overflowing.
                    uint64_t grown = c->capacity ? uint64_t{c->capacity} * 2 : 4096;
                    if (grown < c->collected + take) grown = c->collected + take;
                    if (grown > want) grown = want;
                    auto* bytes = static_cast<uint8_t*>(AllocateMemory(static_cast<size_t>(grown)));
                    if (!bytes) return;
                    if (c->collected) std::memcpy(bytes, c->bytes, c->collected);
                    FreeMemory(c->bytes);
                    c->bytes = bytes;
                    c->capacity = static_cast<uint32_t>(grown);
                }
                std::memcpy(c->bytes + c->collected, data, take);
                c->collected += take;
            }
            // A tag larger than what can be collected is given up.
            if (c->collected >= want && want < c->total) c->total = 0;
            // An unfinished tag ends the call here, so the ID3v1 copy and the report wait. A tag
            // given up has a total of 0 and passes on.
            if (c->total && c->collected < c->total) return;
        }
    }
    // Only data that may be the end is tested, because the letters "TAG" could turn up by chance
    // inside audio bytes of a middle chunk.
    if ((phase == kId3LastChunk || phase == kId3Tail) && data && length >= 128 &&
        std::memcmp(data + length - 128, "TAG", 3) == 0) {
        if (!d->id3v1) d->id3v1 = static_cast<uint8_t*>(AllocateMemory(128));
        if (d->id3v1) std::memcpy(d->id3v1, data + length - 128, 128);
    }
    ScriptObject* proto = self->GetProto();
    // Tags gathered so far stay in the record without being marked as reported, so a later call
    // can still announce them.
    if (!proto || !proto->GetMemberByName("id3") || d->soundId < 0) return;
    CharacterRecord* sound = SoundCharacter(player, d, nullptr);
    bool newV1 = !d->v1Reported && V1TagOf(d, sound) != nullptr;
    // Set before the script is called, so that a handler leading back here does not get the same
    // tag again.
    if (newV1) d->v1Reported = true;
    // Read before the flag is set below; comparing the two values finds the one call in which the
    // collected tag became readable.
    bool wasReported = d->id3v2 && d->id3v2->reported;
    bool found = false;
    // The frames are read only to learn whether there are any. The script gets the tags from the
    // id3 getter, so this object is thrown away.
    ScriptValue scratch;
    if (sound && SoundCodecOf(sound->type.sound.format) == kCodecMp3 && sound->type.sound.dataLength >= 128)
        found = ReadFrames(player, &scratch, sound->type.sound.data, sound->type.sound.dataLength);
    if (d->id3v2 && d->id3v2->total && d->id3v2->collected >= d->id3v2->total &&
        ReadFrames(player, &scratch, d->id3v2->bytes, d->id3v2->collected)) {
        found = true;
        d->id3v2->reported = true;
    }
    scratch.Clear();
    // One call serves both kinds of tag if they become new together. Once reported is set, later
    // calls find wasReported true and stay silent unless an ID3v1 tag is new.
    if ((found && !wasReported && d->id3v2 && d->id3v2->reported) || newV1) CallWithBoolean(player, self, "onID3", true);
}

int32_t SoundLoadLevel(ScriptObject* sound) {
    const SoundObjectData* d = DataOf(sound);
    return d ? d->level : -1;
}

// No reference is added to the link, so the pointer is good only as long as the object's record
// unless the caller takes its own.
SoundPositionLink* SoundPositionOf(ScriptObject* sound) {
    const SoundObjectData* d = DataOf(sound);
    return d ? d->position : nullptr;
}

void NativeSound(NativeCall* call) {
    CorePlayer* player = call->player;
    ScriptObject* self = call->thisValue.Resolved().GetObjectPointer();
    if (call->methodIndex == 16) {
        // Without new there is no object to prepare, so nothing happens.
        if (!call->construct || !self) return;
        auto* d = new SoundObjectData();
        // Made together with the record, which is why Start and GetPosition can use the link
        // without a null test.
        d->position = new SoundPositionLink();
        // An undefined or null argument counts as no target, and the object then controls the
        // player's global transform.
        if (call->argc > 0 && !call->args[0].Resolved().IsUndefined() && !call->args[0].Resolved().IsNull()) {
            char* path = player->ValueToString(call->args[0]);
            if (path) {
                d->targetPath.SetText(path);
                d->hasTarget = true;
            }
            FreeMemory(path);
        }
        self->nativeKind = kNativeKindSound;
        self->SetNativeData(Keep(d));
        self->SetNativeFinalizer(FinalizeSound);
        return;
    }
    SoundObjectData* d = DataOf(self);
    if (!d) return;
    // The meaning of the two numbers depends on the method: pan or volume for the setters, offset
    // and loops for start. Missing ones are 0.
    double a = call->argc > 0 ? ScriptValue::ToNumber(call->args[0], 0, player) : 0;
    double b = call->argc > 1 ? ScriptValue::ToNumber(call->args[1], 0, player) : 0;
    // The transform: the hidden level's, else the target clip's, else the player's.
    Timeline* target = nullptr;
    SoundTransform* transform = &player->globalSoundTransform;
    if (MovieStream* level = HiddenLevel(player, d)) {
        // A hidden level without a sound control falls back to the global transform, whereas a
        // target without one ends the call.
        if (SoundControl* c = SoundControl::Get(level)) transform = &c->transform;
    } else if (d->hasTarget) {
        // The path is resolved anew on each call, so the object follows whichever clip now answers
        // to it. If none does, every method ends here with an undefined result.
        target = player->FindTargetChecked(static_cast<Timeline*>(call->target), d->targetPath.Data(), 0);
        if (!target) return;
        SoundControl* c = SoundControl::Get(target);
        if (!c) return;
        transform = &c->transform;
    }
    // A reference to the live transform, so the setters below change it in place.
    SoundTransform& t = *transform;
    switch (call->methodIndex) {
        case 0:  // getPan
            // Reverses setPan by seeing which side was lowered: ll = 60 gives 100 - 60 = 40, and
            // rr = 70 with ll at 100 gives 70 - 100 = -30. Negative factors count by their size.
            call->result.ReplaceWithNumber(t.ll != 100 ? 100 - (t.ll < 0 ? -t.ll : t.ll)
                                           : t.rr != 100 ? (t.rr < 0 ? -t.rr : t.rr) - 100
                                                         : 0,
                                           player);
            return;
        case 1: {  // getTransform
            call->result.ReplaceWithNewObject(player);
            ScriptObject* o = call->result.GetObjectPointer();
            if (!o) return;
            player->AttachClassByName(o, "Object", false);
            o->SetNumberMember("ll", t.ll);
            o->SetNumberMember("lr", t.lr);
            o->SetNumberMember("rr", t.rr);
            o->SetNumberMember("rl", t.rl);
            return;
        }
        case 2:  // getVolume
            call->result.ReplaceWithNumber(t.volume, player);
            return;
        case 3: {  // setPan
            int32_t p = TruncateDoubleToInt(a);
            // All four factors are reset first, which drops crossed channels left by setTransform.
            // Pan then lowers only the opposite side: 40 sets ll to 60, -30 sets rr to 70.
            t.ll = 100, t.lr = 0, t.rl = 0, t.rr = 100;
            if (p > 0) t.ll = 100 - p;
            if (p < 0) t.rr = 100 + p;
            return;
        }
        case 4: {  // setTransform
            ScriptObject* o = call->argc > 0 ? player->ValueToObject(call->args[0]) : nullptr;
            if (!o) return;
            struct Member {
                const char* name;
                int32_t* field;
            } members[] = {{"ll", &t.ll}, {"lr", &t.lr}, {"rr", &t.rr}, {"rl", &t.rl}};
            for (const Member& m : members) {
                // A member the object lacks keeps its present value, so passing only ll changes
                // only ll.
                if (ScriptProperty* p = o->GetMemberByName(m.name)) *m.field = ScriptValue::ToInteger(p->value);
            }
            return;
        }
        case 5:  // setVolume
            t.volume = TruncateDoubleToInt(a);
            return;
        case 6:
            Stop(call, d, target);
            return;
        case 7: {  // attachSound
            if (call->argc < 1) return;
            char* name = player->ValueToString(call->args[0]);
            Timeline* in = target ? target : player->rootLevel;
            CharacterRecord* r = name && in ? in->FindExportedCharacter(name) : nullptr;
            FreeMemory(name);
            // An unknown name leaves the sound and tags attached before in place.
            if (!r) return;
            // The id is set and the old tags dropped before DefineAccessors, whose tag report
            // needs a valid id and must not see the previous sound's tags.
            d->soundId = r->id;
            d->FreeTags();
            DefineAccessors(self, d);
            return;
        }
        case 8:
            Start(call, d, target, a, b);
            return;
        case 9:
            GetDuration(call, d, target);
            return;
        case 11:
            GetPosition(call, d, target);
            return;
        case 13:
            LoadSound(call, d, self);
            return;
        case 14:
        case 15: {
            MovieStream* level = HiddenLevel(player, d);
            if (!level) return;
            const int32_t total = level->ExpectedLength();
            if (call->methodIndex == 15) {
                // A total that is not yet known leaves the result undefined instead of answering
                // 0.
                if (total > 0) call->result.ReplaceWithNumber(total, player);
                return;
            }
            int32_t loaded = level->BytesReceived() >= level->bytesLoaded ? level->BytesReceived() : level->bytesLoaded;
            // Keeps the loaded count from passing the total: 5200 of 5000 is answered as 5000, and
            // a finished load always answers the full total.
            if (total > 0 && (loaded > total || level->IsFullyLoaded())) loaded = total;
            call->result.ReplaceWithNumber(loaded, player);
            return;
        }
        case 32:
            GetId3(call, d, target);
            return;
        default:  // setDuration, setPosition and the id3 setter do nothing
            return;
    }
}

}  // namespace tvx
