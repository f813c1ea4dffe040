// The actions that drive timelines and clips: frames, play and stop, waiting for frames, the target
// of the following actions, duplicating, removing and dragging clips, numbered properties, target
// paths, trace, quality and sounds.
#include <cstring>

#include "core/CharBuffer.h"
#include "core/MemoryHeap.h"
#include "host/PlatformContext.h"
#include "player/CorePlayer.h"
#include "player/DisplayObject.h"
#include "player/DisplayRoot.h"
#include "player/MovieStream.h"
#include "player/Timeline.h"
#include "script/ActionCodes.h"
#include "script/ScriptActions.h"
#include "script/ScriptFrame.h"
#include "script/ScriptObject.h"
#include "sound/SoundControl.h"
#include "sound/SoundInstance.h"
#include "sound/SoundMixer.h"

namespace tvx {

namespace {

// Clips made by scripts lie in this range of depths; only they can be removed by script.
constexpr int32_t kScriptDepthFirst = 0x4000;
// The end is exclusive, so RemoveScriptClip accepts depths 16384 through 1064959, a span of
// 0x100000 values.
constexpr int32_t kScriptDepthEnd = 0x104000;

// Each pop changes the stack, so callers with several operands pop them in separate statements.
// C++ does not fix the order in which the arguments of one call are evaluated.
ScriptValue Pop(CorePlayer* player) {
    ScriptValue v;
    player->PopValue(&v);
    return v;
}

MovieStream* Stream(Timeline* t) { return static_cast<MovieStream*>(t); }

// The low byte comes first: bytes 0x2C 0x01 read as 300. A record too short for both bytes reads
// as 0, so a truncated record acts like one that holds zero.
uint16_t PayloadU16(const ActionContext& c, int offset) {
    if (c.payloadLength < offset + 2) return 0;
    return static_cast<uint16_t>(c.payload[offset] | (c.payload[offset + 1] << 8));
}

uint8_t PayloadU8(const ActionContext& c, int offset) {
    return c.payloadLength > offset ? c.payload[offset] : 0;
}

// The record's NUL-terminated text, cut at the record's end when the NUL is missing; the caller frees it.
char* PayloadText(const ActionContext& c) {
    int32_t n = 0;
    while (n < c.payloadLength && c.payload[n] != 0) ++n;
    // The extra byte holds the NUL. A failed allocation returns null, which SetTarget treats like
    // an empty text and the label jump treats like a label that was not found.
    char* text = static_cast<char*>(AllocateMemory(static_cast<size_t>(n) + 1));
    if (text == nullptr) return nullptr;
    std::memcpy(text, c.payload, static_cast<size_t>(n));
    text[n] = 0;
    return text;
}

// The clip a target text names: the current target for an empty text, else the clip reached from the
// current target (level 0 without one).
Timeline* ClipOfText(const ActionContext& c, const char* text) {
    Timeline* current = CurrentTarget(c);
    if (text == nullptr || *text == 0) return current;
    return c.player->FindTargetChecked(current, text, 0);
}

// The value goes through its text form, and a null or empty text selects the current target. The
// text is owned here and is released once the lookup is done.
Timeline* ClipOfValue(const ActionContext& c, ScriptValue value) {
    char* text = c.player->ValueToString(value);
    Timeline* clip = ClipOfText(c, text);
    FreeMemory(text);
    return clip;
}

// The last complete frame (0-based) of the movie that holds the clip.
int32_t LastLoadedFrame(Timeline* t) {
    // A clip without a root movie is taken to be the movie stream itself.
    MovieStream* movie = t->rootMovie != nullptr ? t->rootMovie : Stream(t);
    return movie->FramesLoaded();
}

// A text is resolved from the clip that owns the running block, not from the current target, so
// consecutive target changes do not build on each other. An empty or null text drops the target
// set before.
void SetTarget(ActionContext& c, const char* text, bool legacy) {
    ScriptFrame* frame = c.frame;
    if (text == nullptr || *text == 0) {
        frame->targetSet = 0;
        frame->target = nullptr;
        return;
    }
    Timeline* own = c.block->timeline;
    CorePlayer* player = c.player;
    // The switch belongs to the player and so outlasts this call; it is put back right after the
    // lookup. A false legacy argument does not lower it: the lookup then runs with the setting
    // already in force.
    bool saved = player->legacyTargetSwitch;
    if (legacy) player->legacyTargetSwitch = true;
    frame->target = own != nullptr ? player->FindTargetChecked(own, text, 1) : nullptr;
    player->legacyTargetSwitch = saved;
    // Set even when the lookup failed. A null target with targetSet at 1 is thus a different state
    // from no target having been set.
    frame->targetSet = 1;
}

// Older movies name lock-root clips by their full path: the legacy rule holds unless the block's
// clip's root movie, or its parent's, is of version 8 or later.
bool UsesLegacyTargets(const CorePlayer* player, Timeline* clip) {
    if (clip == nullptr || clip->owner == nullptr) return false;
    DisplayObject* stage = player->display != nullptr ? player->display->rootInstance : nullptr;
    DisplayObject* d = clip->owner;
    // Climbs to the outermost ancestor below the stage, or to the first lock-root clip, the
    // starting clip included. The counter ends the walk even if the parent chain is longer than
    // the nesting limit allows for.
    for (int n = 0; d->parent != nullptr && d->parent != stage && n < 4 * DisplayRoot::kMaxNesting; ++n) {
        if (d->flags & DisplayObject::kLockRoot) break;
        d = d->parent;
    }
    if (d->GetVersion() >= 8) return false;
    // A parent without a timeline does not count. With the root clip at version 7, a parent
    // timeline at version 8 gives false and one at version 7 gives true.
    return !(d->parent != nullptr && d->parent->timeline != nullptr && d->parent->GetVersion() >= 8);
}

// A property number as the get and set actions take it: truncated, the low 32 bits.
int32_t PropertyNumber(CorePlayer* player, ScriptValue v) {
    double n = v.IsNumber() ? v.GetNumber() : player->ValueToNumber(v, 0);
    // The cast back to signed keeps small negative numbers as they were: -1 becomes 0xFFFFFFFF and
    // then -1 again.
    return static_cast<int32_t>(NumberToUint32(n));
}

// Scripts push source, name, depth, so they come off in reverse. The three pops precede the depth
// test, which keeps the stack balanced when a negative depth ends the action early.
void Duplicate(ActionContext& c) {
    CorePlayer* player = c.player;
    int32_t depth = ScriptValue::ToInteger(Pop(player));
    ScriptValue nameValue = Pop(player);
    ScriptValue source = Pop(player);
    ScriptValue name = nameValue;
    if (!name.IsInternedString()) player->ValueToName(&name, nameValue);
    if (depth < 0) return;
    Timeline* clip = ClipOfValue(c, source);
    player->DuplicateMovieClip(clip, name, depth, nullptr);
}

void Remove(ActionContext& c) { RemoveScriptClip(c.player, ClipOfValue(c, Pop(c.player))); }

// From the top the stack holds target, lock-centre flag, constrain flag and then, for a
// constrained drag, bottom, right, top, left.
void StartDrag(ActionContext& c) {
    CorePlayer* player = c.player;
    ScriptValue target = Pop(player);
    int32_t lockCenter = ScriptValue::ToInteger(Pop(player));
    int32_t constrain = ScriptValue::ToInteger(Pop(player));
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    // The four edges are on the stack just when the constrain flag is 1. Popping them in other
    // cases would take values that belong to the code around this action.
    if (constrain == 1) {
        bottom = ScriptValue::ToInteger(Pop(player));
        right = ScriptValue::ToInteger(Pop(player));
        top = ScriptValue::ToInteger(Pop(player));
        left = ScriptValue::ToInteger(Pop(player));
    }
    // Resolved after the last pop, so a target that is not found still leaves the stack balanced.
    Timeline* clip = ClipOfValue(c, target);
    if (clip == nullptr) return;
    player->StartDrag(Stream(clip), lockCenter == 1, constrain == 1, left, top, right, bottom);
}

void PushTargetPath(ActionContext& c) {
    CorePlayer* player = c.player;
    ScriptValue v = Pop(player);
    DisplayObject* d = v.ToDisplayObject();
    ScriptValue result;
    if (d != nullptr && d->timeline != nullptr) {
        CharBuffer path;
        player->GetTargetPath(&path, Stream(d->timeline), '.', false);
        result.SetStringFromBuffer(player, path, d->timeline->GetRootVersion());
    }
    // Pushed whether or not the value was a clip, because the code that follows expects one result
    // for the operand taken.
    player->PushValue(result);
}

}  // namespace

void StopClip(Timeline* t) {
    // Both bits are cleared together so that the playing state and its shadow agree. The
    // complement is computed as an int, hence the cast back to the 16-bit flags.
    t->flags &= static_cast<uint16_t>(~(Timeline::kPlaying | Timeline::kPlayingShadow));
    t->StopStreamSound();
}

void GotoClipAndStop(Timeline* t, int32_t frame) {
    StopClip(t);
    Stream(t)->GotoAndStop(frame);
}

// Refuses clips outside the script depth range, clips without a parent and direct children of the
// stage. The rest are taken out through the parent's timeline.
void RemoveScriptClip(CorePlayer* player, Timeline* clip) {
    DisplayObject* d = clip != nullptr ? clip->owner : nullptr;
    if (d == nullptr || d->depth < kScriptDepthFirst || d->depth >= kScriptDepthEnd) return;
    DisplayObject* parent = d->parent;
    DisplayObject* stage = player->display != nullptr ? player->display->rootInstance : nullptr;
    if (parent == nullptr || parent == stage || parent->timeline == nullptr) return;
    parent->timeline->ReplaceClip(clip, false);
}

// Operands come from the record's payload or from the stack, depending on the action. The wait
// actions report through c.skipCount, which stays untouched when the frame is already loaded.
void ActionTimelineControl(ActionContext& c, uint8_t code) {
    CorePlayer* player = c.player;
    Timeline* current = CurrentTarget(c);
    switch (code) {
        case kActionGotoFrame:
            if (current != nullptr) GotoClipAndStop(current, PayloadU16(c, 0));
            return;
        case kActionGotoLabel: {
            if (current == nullptr) return;
            char* label = PayloadText(c);
            int32_t frame = label != nullptr ? current->FindFrameLabel(label, 0) : -1;
            FreeMemory(label);
            // A negative frame means the label was not found; the clip then keeps its position and
            // goes on playing if it was.
            if (frame >= 0) GotoClipAndStop(current, frame);
            return;
        }
        case kActionNextFrame:
        case kActionPreviousFrame:
            if (current != nullptr) GotoClipAndStop(current, current->currentFrame + (code == kActionNextFrame ? 1 : -1));
            return;
        case kActionPlay:
            if (current != nullptr) Stream(current)->Play(true);
            return;
        case kActionStop:
            if (current != nullptr) StopClip(current);
            return;
        case kActionWaitForFrame:
            // The frame is in payload bytes 0 and 1, the skip count in byte 2. With 4 as the last
            // loaded frame, waiting for 5 sets the skip count and waiting for 4 does not.
            if (current != nullptr && LastLoadedFrame(current) < PayloadU16(c, 0)) c.skipCount = PayloadU8(c, 2);
            return;
        case kActionGotoFrameExpression: {
            uint8_t flags = PayloadU8(c, 0);
            char* text = player->ValueToString(Pop(player));
            int32_t frame = 0;
            Timeline* clip = text != nullptr ? player->ResolveFrameTarget(text, current, &frame) : nullptr;
            FreeMemory(text);
            if (clip == nullptr) return;
            // Bit 1 says that a 16-bit amount follows the flags: a resolved frame of 3 with an
            // amount of 10 goes to 13.
            if (flags & 2) frame += PayloadU16(c, 1);
            GotoClipAndStop(clip, frame);
            // Bit 0 asks for playback. Play has to come after the jump, since GotoClipAndStop
            // clears the playing flags.
            if (flags & 1) Stream(clip)->Play(true);
            return;
        }
        case kActionWaitForFrameExpression: {
            char* text = player->ValueToString(Pop(player));
            int32_t frame = 0;
            Timeline* clip = text != nullptr ? player->ResolveFrameTarget(text, current, &frame) : nullptr;
            FreeMemory(text);
            // The test reads the loading of the current target's movie, whatever clip the text names.
            if (clip != nullptr && current != nullptr && LastLoadedFrame(current) < frame) c.skipCount = PayloadU8(c, 0);
            return;
        }
        case kActionSetTarget: {
            char* text = PayloadText(c);
            SetTarget(c, text, false);
            FreeMemory(text);
            return;
        }
        case kActionSetTargetFromStack: {
            char* text = player->ValueToString(Pop(player));
            // The legacy rule is judged by the clip that owns the block, the same clip SetTarget
            // resolves from, and not by the current target.
            SetTarget(c, text, UsesLegacyTargets(player, c.block->timeline));
            FreeMemory(text);
            return;
        }
        case kActionDuplicateClip:
            Duplicate(c);
            return;
        case kActionRemoveClip:
            Remove(c);
            return;
        case kActionStartDrag:
            StartDrag(c);
            return;
        case kActionStopDrag:
            player->StopDrag();
            return;
        case kActionGetProperty: {
            int32_t index = PropertyNumber(player, Pop(player));
            Timeline* clip = ClipOfValue(c, Pop(player));
            ScriptValue value;
            if (clip != nullptr) player->GetClipProperty(clip, index, &value);
            // A clip that was not found still yields a pushed value, the default one, so the
            // action leaves one result in every case.
            player->PushValue(value);
            return;
        }
        case kActionSetProperty: {
            ScriptValue value = Pop(player);
            int32_t index = PropertyNumber(player, Pop(player));
            Timeline* clip = ClipOfValue(c, Pop(player));
            player->SetClipPropertyByIndex(clip, index, value);
            return;
        }
        case kActionTargetPath:
            PushTargetPath(c);
            return;
        case kActionTrace: {
            // The line goes where trace() lines go (tvxplayer --trace); the conversion runs the value's
            // toString even when nobody reads the line.
            ScriptValue v = Pop(player);
            char* text = v.IsUndefined() ? nullptr : player->ValueToString(v);
            // The text is freed right after the call, so a sink that wants to keep it must copy
            // it. A failed conversion prints "undefined" too.
            if (player->traceSink != nullptr)
                player->traceSink(text != nullptr ? text : "undefined", player->CurrentVersion());
            FreeMemory(text);
            return;
        }
        case kActionToggleQuality:
            // High goes to low, and every other quality goes to high. Automatic quality is
            // switched off along with it.
            player->quality = player->quality == CorePlayer::kQualityHigh ? CorePlayer::kQualityLow : CorePlayer::kQualityHigh;
            player->autoQuality = false;
            player->UpdateView(2);
            return;
        case kActionStopSounds:
            if (SoundMixer* mixer = player->Host() != nullptr ? player->Host()->soundMixer : nullptr) mixer->StopAll();
            return;
        default:
            return;
    }
}

}  // namespace tvx
