// The sound operations of a timeline: defining and starting event sounds, and its streaming sound, whose
// blocks the mixer pulls a movie frame at a time by reading the timeline's tags ahead of its play head.
#include "core/FloatMath.h"
#include "host/PlatformContext.h"
#include "player/CharacterRecord.h"
#include "player/CorePlayer.h"
#include "player/MovieStream.h"
#include "player/TagReader.h"
#include "player/TagTable.h"
#include "player/Timeline.h"
#include "script/ScriptObject.h"
#include "script/SoundObject.h"
#include "sound/MixerExclusion.h"
#include "sound/SoundControl.h"
#include "sound/SoundInstance.h"
#include "sound/SoundMixer.h"
#include "sound/SoundSource.h"

namespace tvx {

namespace {

SoundMixer* MixerOf(const CorePlayer* player) {
    return player && player->Host() ? player->Host()->soundMixer : nullptr;
}

void ForgetStreamingTimeline(CorePlayer* player, const Timeline* timeline) {
    if (!player) return;
    PointerArray& list = player->streamingTimelines;
    auto element = reinterpret_cast<PointerArray::Element>(timeline);
    for (int32_t i = list.Count() - 1; i >= 0; --i) {
        if (list.At(i) == element) list.RemoveAt(i);
    }
}

// Whether `frames` more frames lie complete in the loaded data after a position (an End tag counts as
// enough: nothing more will come).
bool FramesLoadedAhead(const uint8_t* data, int32_t position, int32_t available, int32_t frames) {
    TagReader scan;
    scan.Init(data, position, 0, TagReader::kNoLimit, available);
    for (int32_t seen = 0; seen < frames;) {
        int code = scan.ReadTagHeader(available);
        if (code < 0) return false;
        if (code == kTagEnd) return true;
        if (code == kTagShowFrame) ++seen;
        scan.position = scan.tagEnd;
        scan.ResetBits();
    }
    return true;
}

// Hands one stream block tag (reader at its contents) to the instance.
void TakeStreamBlock(Timeline* t, SoundControl* c, SoundInstance* s, TagReader* r) {
    SoundDescription& d = c->streamDescription;
    uint32_t codec = SoundCodecOf(d.format);
    int32_t end = r->tagEnd < r->dataEnd ? r->tagEnd : r->dataEnd;
    if (codec == kCodecMp3) {
        s->available = static_cast<int32_t>(r->ReadU16());
        s->blockSeek = r->ReadS16();
        s->seekPending = 1;
    } else if (codec >= kCodecSpeech16k) {
        s->available = r->TagBytesLeft() * 4;
    } else {
        s->available = static_cast<int32_t>(d.sampleCount);
    }
    int32_t at = r->position < end ? r->position : end;
    d.SetData(r->data + at);
    d.dataLength = static_cast<uint32_t>(end - at);
    if (!s->source) {
        s->position = 0;
        return;
    }
    // The stream's latency seek applies once, through the alignment below, never per block.
    uint32_t latency = d.seekSamples;
    d.seekSamples = 0;
    s->source->Start(&d, c->restartAlignment != 0);
    d.seekSamples = latency;
    if (codec == kCodecMp3) t->AlignMp3StreamStart(s);
}

}  // namespace

SoundControl* SoundControl::Get(Timeline* timeline) {
    if (!timeline->soundControl) timeline->soundControl = new SoundControl();
    return timeline->soundControl;
}

void Timeline::ResetPlayState() {
    reader.Init(nullptr, 0, 0, 0x7FFFFFFF, 0);
    frameCount = 0;
    RewindPlayState();
}

void Timeline::RewindPlayState() {
    flags = static_cast<uint16_t>((flags | kLoop | kPlaying | kPlayingShadow) &
                                  ~(kEndReached | kEnteredWhilePlaced | kSeeking));
    currentFrame = -1;
    if (soundControl) {
        StopStreamSound();
        soundControl->playbackFormat = 0x0B;
    }
}

// ---- event sounds ----

void Timeline::DefineSound(TagReader* from) {
    if (!rootMovie) return;
    uint16_t id = static_cast<uint16_t>(from->ReadU16());
    uint32_t format = from->ReadU8();
    if (from->PastTagEnd() || !IsSupportedSoundFormat(format)) return;
    uint32_t sampleCount = from->ReadU32();
    if (from->PastTagEnd()) sampleCount = 0;
    uint32_t seek = SoundCodecOf(format) == kCodecMp3 ? from->ReadU16() : 0;
    int32_t end = from->tagEnd < from->dataEnd ? from->tagEnd : from->dataEnd;
    int32_t at = from->position < end ? from->position : end;
    // The record is filled before the lock lets the other thread find it.
    MixerExclusion hold(rootMovie->MixerLock());
    CharacterRecord* r = rootMovie->dictionary.Create(id);
    if (!r) return;
    r->kind = kCharSound;
    r->tag = kTagSoundDefinition;
    SoundData& sound = r->type.sound;
    sound.format = format;
    sound.sampleCount = sampleCount;
    sound.seekSamples = seek;
    r->definition = from->data + at;
    sound.SetData(from->data + at);
    sound.dataLength = static_cast<uint32_t>(end - at);
}

void Timeline::StartSound(TagReader* tagReader, ClipRef* soundObject, int32_t id, double offset, int32_t loops,
                          SoundPositionLink* positionLink) {
    bool fromTag = id < 0;
    if (fromTag) {
        if (!tagReader) return;
        id = static_cast<int32_t>(tagReader->ReadU16());
    }
    if (!rootMovie || !player) return;
    CharacterRecord* record = rootMovie->dictionary.Find(static_cast<uint16_t>(id));
    if (!record || record->kind != kCharSound) return;
    SoundMixer* mixer = MixerOf(player);
    if (!mixer) return;
    auto* instance = new SoundInstance(player);
    if (!instance) return;
    instance->AddRef();
    instance->sound = &record->type.sound;
    instance->owner = this;
    instance->soundObject = soundObject;
    if (positionLink) {
        positionLink->AddRef();
        instance->positionLink = positionLink;
        positionLink->position.store(0, std::memory_order_relaxed);
    }
    if (fromTag) {
        SoundInfo info;
        tagReader->ReadSoundInfo(&info);
        instance->SetSoundInfo(info);
    } else {
        if (offset > 0) instance->inPoint = TruncateDoubleToInt(offset * 44100);
        if (loops > 0) instance->loops = loops;
    }
    instance->transformTarget = this;
    instance->soundRecord = record;
    mixer->AddSound(instance, player->CurrentVersion());
    instance->Release();
}

// ---- streaming sound ----

void Timeline::ReadSoundStreamHead() {
    SoundControl* c = SoundControl::Get(this);
    if (!c) return;
    uint32_t playback = reader.ReadU8();
    uint32_t format = reader.ReadU8();
    uint32_t perFrame = reader.ReadU16();
    uint32_t latency = SoundCodecOf(format) == kCodecMp3 ? reader.ReadU16() : 0;
    // A playing stream's instance reads this description.
    MixerExclusion hold(rootMovie ? rootMovie->MixerLock() : nullptr);
    c->playbackFormat = playback;
    c->streamDescription = SoundDescription{format, perFrame, nullptr, 0, latency};
    c->enabled = 1;
    c->flags[0] = c->flags[1] = 0;
}

void Timeline::HandleSoundStreamBlock() {
    // The root's first frame runs just before the frame timer starts; its block begins the stream too,
    // or the sound would start a frame late, one block short.
    if (!(flags & kPlaying) || !player || !(player->frameTimerRunning || player->enteringFirstFrame) || !rootMovie)
        return;
    SoundControl* c = SoundControl::Get(this);
    SoundMixer* mixer = MixerOf(player);
    if (!c || c->streamingInstance || !mixer) return;
    const SoundDescription& d = c->streamDescription;
    // Without samples per frame the stream could never say which frame it plays.
    if (!IsSupportedSoundFormat(d.format) || d.sampleCount == 0) return;
    auto* s = new SoundInstance(player);
    if (!s) return;
    s->AddRef();
    c->streamingInstance = s;
    if (player->streamingTimelines.Append(reinterpret_cast<PointerArray::Element>(this)) < 0) {
        c->streamingInstance = nullptr;
        s->Release();
        return;
    }
    // The frame this block belongs to: the one being entered (the current frame counts up at its end).
    int32_t frame = currentFrame + 1 > 0 ? currentFrame + 1 : 0;
    s->sound = &c->streamDescription;
    s->played.store(static_cast<int32_t>(d.sampleCount) * frame, std::memory_order_relaxed);
    s->streamTimeline = this;
    s->streamCallback = StreamSoundCallback;
    s->transformTarget = this;
    // A sound file loaded by a Sound object reports its position and completion to that object. Set
    // here, on the user-interface thread, so that the mixer never writes the collector-rooted field.
    if (rootMovie == this) {
        if (ScriptObject* sound = rootMovie->GetLoadListener()) {
            s->soundObject = sound->GetClipRef();
            if (SoundPositionLink* link = SoundPositionOf(sound)) {
                link->AddRef();
                s->positionLink = link;
            }
        }
    }
    c->streamEnded.store(0, std::memory_order_relaxed);
    c->streamFrame = frame;
    c->streamPosition = reader.tagStart;
    // Play and seeks ask for realignment; from here the mixer thread owns the mark.
    c->restartAlignment = (flags & kRestartAlignment) ? 1 : 0;
    c->alignmentPending = 0;
    flags &= static_cast<uint16_t>(~kRestartAlignment);
    if (!mixer->AddSound(s, rootMovie->GetOwnVersion())) {
        c->streamingInstance = nullptr;
        ForgetStreamingTimeline(player, this);
        s->Release();
    }
}

int Timeline::StreamSoundCallback(SoundInstance* instance) {
    return ScanFrameSounds(instance ? instance->streamTimeline : nullptr, instance);
}

int ScanFrameSounds(Timeline* t, SoundInstance* s) {
    SoundControl* c = t ? t->soundControl : nullptr;
    MovieStream* movie = t ? t->rootMovie : nullptr;
    if (!c || !s || !movie) return 0;
    if (c->streamEnded.load(std::memory_order_relaxed)) return 0;
    CorePlayer* player = t->player;
    // The buffer and its loaded length are replaced only under the sound lock, which this thread holds.
    const uint8_t* data = movie->Buffer();
    int32_t available = movie->LoadedForMixer();
    if (!data) return 0;
    bool spriteEnds = t->streamEnd >= 0 && t->streamEnd <= available;
    if (t->streamEnd >= 0 && t->streamEnd < available) available = t->streamEnd;
    bool soundLoad = (movie->requestKind & MovieStream::kRequestStreamingSound) != 0;

    if (c->preBuffer.load(std::memory_order_relaxed)) {
        int32_t seconds = player ? player->soundBufferTime : 5;
        if (seconds < 0) seconds = 0;
        if (soundLoad) {
            int32_t dry = c->dryTime.load(std::memory_order_relaxed);
            if (dry != 0 && MillisecondsBetween(PlayerMilliseconds(), dry) < seconds * 1000) return 0;
        } else {
            int32_t period = movie->FramePeriod();
            int64_t frames = period > 0 ? static_cast<int64_t>(seconds) * 1000 / period : 100;
            if (frames > 16000) frames = 16000;
            if (!FramesLoadedAhead(data, c->streamPosition, available, static_cast<int32_t>(frames))) return 0;
        }
        c->preBuffer.store(0, std::memory_order_relaxed);
    }

    TagReader r;
    r.Init(data, c->streamPosition, movie->Version(), movie->FileLength(), available);
    for (;;) {
        if (t->streamEnd >= 0 && r.position >= t->streamEnd) {
            c->streamEnded.store(1, std::memory_order_relaxed);
            return 1;
        }
        int code = r.ReadTagHeader(available);
        if (code == -1) {
            int32_t now = PlayerMilliseconds();
            c->dryTime.store(now != 0 ? now : 1, std::memory_order_relaxed);
            c->preBuffer.store(1, std::memory_order_relaxed);
            // All data is here and the last tag is cut short: nothing more will come.
            bool complete = spriteEnds || (movie->FileLength() > 0 && available >= movie->FileLength());
            if (complete) c->streamEnded.store(1, std::memory_order_relaxed);
            return complete ? 1 : 0;
        }
        if (code == -2) {
            // This is the mixer's thread: the damage is reported by the user-interface thread.
            c->streamCorrupt.store(1, std::memory_order_relaxed);
            c->streamEnded.store(1, std::memory_order_relaxed);
            return 0;
        }
        c->streamPosition = r.tagEnd;
        switch (code) {
            case kTagEnd:
                c->streamEnded.store(1, std::memory_order_relaxed);
                return 1;
            case kTagShowFrame:
                ++c->streamFrame;
                return 1;
            case kTagSoundDefinition:
                t->DefineSound(&r);
                break;
            case kTagStartSound:
                // While a stream plays, the timeline's event sounds start in step with its data.
                t->StartSound(&r, nullptr, -1, 0, 0);
                break;
            case kTagStreamSoundBlock:
                TakeStreamBlock(t, c, s, &r);
                break;
            default:
                break;
        }
        r.position = r.tagEnd;
        r.ResetBits();
    }
}

void Timeline::AlignMp3StreamStart(SoundInstance* stream) {
    SoundControl* c = soundControl;
    if (!c || !stream) return;
    if (c->restartAlignment) {
        c->restartAlignment = 0;
        if (stream->available <= 0 && stream->blockSeek >= 0) return;
        c->alignmentPending = 1;
    }
    if (c->alignmentPending && stream->available > 0) {
        c->alignmentPending = 0;
        // The block's first seek samples belong to the frame before: dropped, never more than the block.
        int32_t skip = stream->blockSeek < stream->available ? stream->blockSeek : stream->available;
        if (skip > 0) {
            stream->available -= skip;
            if (stream->source) stream->source->Decode(nullptr, skip);
        }
    }
    if (stream->blockSeek < 0) c->alignmentPending = 1;
}

void Timeline::StopStreamSound() {
    if (!soundControl) return;
    if (SoundInstance* stream = soundControl->streamingInstance) {
        soundControl->streamingInstance = nullptr;
        stream->Stop();
        stream->Release();
        ForgetStreamingTimeline(player, this);
    }
    soundControl->preBuffer.store(rootMovie == this ? 1 : 0, std::memory_order_relaxed);
}

void Timeline::ResetStreamSound() {
    flags &= static_cast<uint16_t>(~(kPlaying | kPlayingShadow));
    StopStreamSound();
}

}  // namespace tvx
