// Buttons and the mouse: a button shows a state by placing the records of that state as its children;
// the state machine follows the one button (or button-like clip) under the mouse through the states
// up, over, down and down outside, and each transition runs its condition actions, handler and sound.
#include "host/PlatformContext.h"
#include "net/SecurityScope.h"
#include "player/ButtonRecords.h"
#include "player/CharacterRecord.h"
#include "player/ClipEventList.h"
#include "player/CorePlayer.h"
#include "player/DisplayObject.h"
#include "player/DisplayRoot.h"
#include "player/MovieStream.h"
#include "player/PlacementRecord.h"
#include "player/TagTable.h"
#include "player/Timeline.h"
#include "bitmap/FilterList.h"
#include "script/ClipObject.h"
#include "script/LookupVersionScope.h"
#include "sound/SoundInstance.h"
#include "sound/SoundMixer.h"

namespace tvx {

namespace {

// Per transition: the clip event (and handler) raised, and the sound entry played (-1: none). Sound
// entries in the tag's order: over to up, up to over, over to down, down to over.
struct Transition {
    uint32_t event;
    int32_t sound;
};
constexpr Transition kTransitions[9] = {
    {kEventRollOver, 1},       // 0 idle to over
    {kEventRollOut, 0},        // 1 over to idle
    {kEventPress, 2},          // 2 over to down
    {kEventRelease, 3},        // 3 down to over
    {kEventDragOut, -1},       // 4 down to down outside
    {kEventDragOver, -1},      // 5 down outside to down
    {kEventReleaseOutside, 0}, // 6 down outside to idle
    {kEventDragOver, 1},       // 7 idle to down (menu)
    {kEventDragOut, 0},        // 8 down to idle (menu)
};

uint32_t ShownState(const DisplayObject* instance) {
    return (instance->flags & DisplayObject::kButtonStateMask) >> DisplayObject::kButtonStateShift;
}

// Queues the actions of every condition record of a button 2 whose conditions hold the transition.
void QueueConditionActions(CorePlayer* player, const CharacterRecord* button, int32_t transition, Timeline* target) {
    TagReader r;
    if (!ButtonRecordReader::InitDefinitionReader(button, &r)) return;
    const int32_t start = r.position;
    const int32_t end = r.tagEnd < r.dataEnd ? r.tagEnd : r.dataEnd;
    const uint32_t offset = r.ReadU16();
    if (offset == 0) return;
    int64_t at = int64_t(start) + offset;
    // Each record lies wholly inside the definition; a walk that would leave it stops.
    while (at + 4 <= end) {
        r.position = int32_t(at);
        const uint32_t next = r.ReadU16();
        const uint32_t conditions = r.ReadU16();
        const int64_t code = at + 4;
        const int64_t recordEnd = next ? at + next : end;
        if (next != 0 && next < 4) return;
        const int64_t codeEnd = recordEnd < end ? recordEnd : end;
        if ((conditions & (1u << transition)) && codeEnd > code) {
            const uint8_t* bytes = r.data + code;
            player->MainList()->QueueActions(player, bytes, int32_t(codeEnd - code), reinterpret_cast<uintptr_t>(bytes),
                                             target, -1);
        }
        if (next == 0) return;
        at += next;
    }
}

// The actions of a tag-7 button follow the end byte of its records; they run on release only.
void QueueReleaseActions(CorePlayer* player, const CharacterRecord* button, Timeline* target) {
    ButtonRecordReader records(button);
    ButtonRecord record;
    while (records.Next(&record)) {
    }
    TagReader& r = records.Reader();
    const int32_t end = r.tagEnd < r.dataEnd ? r.tagEnd : r.dataEnd;
    if (!records.Valid() || r.position >= end) return;
    player->QueueClipActions(r.data + r.position, end - r.position, target);
}

void PlayButtonSound(CorePlayer* player, DisplayRoot* root, const CharacterRecord* button, int32_t entry,
                     Timeline* transformTarget, int32_t version) {
    const ButtonData& data = button->type.button;
    const MovieStream* movie = button->ownerMovie;
    if (!data.sounds || !movie || !movie->Buffer()) return;
    TagReader r;
    r.Init(movie->Buffer(), int32_t(data.sounds - movie->Buffer()), movie->GetOwnVersion(), 0x7FFFFFFF,
           movie->bytesLoaded);
    r.tagEnd = r.position + int32_t(data.soundsLength);
    uint32_t id = 0;
    for (int32_t i = 0; i <= entry; ++i) {
        id = r.ReadU16();
        if (r.PastTagEnd()) return;
        if (i < entry && id != 0) r.ReadSoundInfo(nullptr);
    }
    if (id == 0) return;
    CharacterRecord* sound = movie->dictionary.Find(uint16_t(id));
    SoundMixer* mixer = player->Host() ? player->Host()->soundMixer : nullptr;
    if (!sound || sound->kind != kCharSound || !mixer) return;
    SoundInfo info;
    r.ReadSoundInfo(&info);
    if (r.PastTagEnd()) return;
    auto* instance = new SoundInstance(player);
    if (!instance) return;
    instance->AddRef();
    instance->sound = &sound->type.sound;
    instance->owner = root;
    instance->SetSoundInfo(info);
    instance->transformTarget = transformTarget;
    instance->soundRecord = sound;
    mixer->AddSound(instance, version);
    instance->Release();
}

}  // namespace

// ---- script properties ----

bool DisplayObject::GetScriptProperty(const char* name, bool fallback) const {
    if (!character) return fallback;
    CorePlayer* player = timeline ? timeline->player : nullptr;
    ClipObject* object = timeline ? timeline->GetRootObject() : nullptr;
    if (!player || !object) return fallback;
    LookupVersionScope lookup;
    lookup.Enter(player, character->ownerMovie);
    SecurityScope scope;
    scope.EnterForObject(player, object);
    ScriptValue key, value;
    player->InternName(&key, name);
    // Getters run here: they may remove this very instance, so nothing of it is read afterwards.
    if (!player->GetMember(object, key, &value, 0, nullptr) || value.IsUndefined()) return fallback;
    return player->ValueToBoolean(value) != 0;
}

bool DisplayObject::GetTrackAsMenu() const {
    const bool fallback = character && character->kind == kCharButton && (character->type.button.flags & 1);
    return GetScriptProperty("trackAsMenu", fallback);
}

// ---- showing a state and running a transition ----

void DisplayRoot::ShowButtonState(DisplayObject* instance, uint32_t state, bool force) {
    if (!instance || instance->ActsAsButton() || instance->Kind() != kCharButton) return;
    const uint32_t shown = ShownState(instance);
    if (shown == state && !force) return;
    const CharacterRecord* button = instance->character;
    const uint32_t now = ButtonStateRecords(state), before = ButtonStateRecords(shown);
    {
        ButtonRecordReader records(button);
        ButtonRecord record;
        while (records.Next(&record)) {
            if ((record.flags & before) && !(record.flags & now)) RemoveCharacter(instance, record.depth + instance->depth);
        }
    }
    ButtonRecordReader records(button);
    ButtonRecord record;
    FilterList filters;
    while (records.Next(&record, &filters)) {
        CharacterRecord* shownCharacter =
            button->ownerMovie ? button->ownerMovie->dictionary.Find(record.characterId) : nullptr;
        if ((record.flags & now) && !(record.flags & before) && shownCharacter) {
            PlacementRecord request;
            request.flags = PlacementRecord::kHasCharacter | PlacementRecord::kHasMatrix |
                            PlacementRecord::kHasColorTransform;
            if (record.filtersRead) {
                request.flags |= PlacementRecord::kHasFilters;
                request.filters = &filters;
            }
            request.character = shownCharacter;
            request.depth = record.depth + instance->depth;
            request.matrix = record.matrix;
            request.colorTransform = record.colorTransform;
            request.blendMode = record.blendMode;
            PlaceCharacter(instance, request);
        }
        filters.Clear();
    }
    instance->flags = (instance->flags & ~DisplayObject::kButtonStateMask) | (state << DisplayObject::kButtonStateShift);
}

void DisplayRoot::RunButtonActions(DisplayObject* instance, int32_t transition) {
    if (!instance || transition < 0 || transition > 8 || !player) return;
    const Transition& t = kTransitions[transition];
    if (instance->IsSprite()) {
        if (instance->timeline)
            instance->timeline->clipEvents.DispatchClipEvent(t.event, 0, false, nullptr, transition >= 7);
        return;
    }
    const CharacterRecord* button = instance->character;
    if (!button || button->kind != kCharButton) return;
    Timeline* target = instance->parent ? instance->parent->timeline : nullptr;
    if (button->tag == kTagButton2) {
        QueueConditionActions(player, button, transition, target);
    } else if (transition == 3) {
        QueueReleaseActions(player, button, target);
    }
    Timeline* own = instance->timeline;
    const int32_t index = ClipEventIndex(t.event);
    if (own && own->owner == instance && instance->GetVersion() >= 6) {
        ClipObject* object = own->GetRootObject();
        if (object && (object->GetHandlerMask() & (1u << index)))
            player->MainList()->QueueActions(player, nullptr, 0, 0, own, index);
    }
    if (t.sound >= 0) {
        Timeline* version = own ? own : target;
        PlayButtonSound(player, this, button, t.sound, target, version ? version->GetRootVersion() : 8);
    }
}

// ---- the state machine ----

void DisplayRoot::ForgetTrackedInstance(DisplayObject* instance) {
    if (trackedButton == instance) {
        trackedButton = nullptr;
        trackedParent = nullptr;
        trackedCharacter = nullptr;
    }
    if (currentHit == instance) currentHit = nullptr;
}

void DisplayRoot::SetTracked(DisplayObject* instance, uint32_t state) {
    trackedState = state;
    if (state == 1 || !instance) {
        trackedButton = nullptr;
        trackedParent = nullptr;
        trackedCharacter = nullptr;
        trackedDepth = 0;
        trackedRatio = 0;
        return;
    }
    trackedButton = instance;
    trackedParent = instance->parent;
    trackedCharacter = instance->character;
    trackedDepth = instance->depth;
    trackedRatio = instance->props->ratio;
}

bool DisplayRoot::TrackMouse(DisplayObject* hit, int32_t buttons) {
    if (!trackedButton) SetTracked(nullptr, 1);
    currentHit = hit;
    const bool down = buttons > 0;
    bool changed = false;
    // The instance a transition concerns: tracked for it (so that a removal while its state is shown or
    // its actions are queued forgets it), then shown and run.
    auto transition = [&](DisplayObject* instance, uint32_t state, int32_t index) {
        SetTracked(instance, state);
        ShowButtonState(instance, state, false);
        RunButtonActions(instance, index);
        if (state == 1) SetTracked(nullptr, 1);
        changed = true;
    };
    // "enabled" is read by a getter that may run script and remove either instance: afterwards only the
    // slots that removals clear are trusted.
    auto enabled = [&](DisplayObject* instance, bool isHit) {
        const bool on = instance->GetScriptProperty("enabled", true);
        DisplayObject* still = isHit ? currentHit : trackedButton;
        return still == instance ? int(on) : -1;
    };
    DisplayObject* tracked = trackedButton;
    if (trackedState == 1 || !tracked) {
        if (hit) {
            const bool menu = down && hit->GetTrackAsMenu();
            if (currentHit == hit && (!down || menu)) {
                const int on = enabled(hit, true);
                if (on == 0) {
                    ShowButtonState(hit, 1, false);
                } else if (on == 1) {
                    if (!down) transition(hit, 2, 0);
                    else transition(hit, 3, 7);
                }
            }
        }
    } else {
        const int on = enabled(tracked, false);
        if (on == 0) {
            SetTracked(nullptr, 1);
            ShowButtonState(tracked, 1, false);
            changed = true;
        } else if (on == 1) {
            hit = currentHit;
            switch (trackedState) {
                case 2:
                    if (hit == tracked) {
                        if (down) transition(tracked, 3, 2);
                    } else {
                        transition(tracked, 1, 1);
                    }
                    break;
                case 3:
                    if (hit == tracked) {
                        if (!down) transition(tracked, 2, 3);
                    } else if (tracked->GetTrackAsMenu()) {
                        if (trackedButton == tracked) transition(tracked, 1, 8);
                    } else if (trackedButton == tracked) {
                        transition(tracked, 4, 4);
                    }
                    break;
                case 4:
                    if (hit == tracked) {
                        transition(tracked, 3, 5);
                    } else if (!down) {
                        transition(tracked, 1, 6);
                    }
                    break;
                default:
                    break;
            }
        }
    }
    // The hit instance, unless the transition's work removed it; a disabled one counts as none.
    DisplayObject* remaining = currentHit;
    currentHit = nullptr;
    if (changed && !trackedButton && remaining) {
        currentHit = remaining;
        const int on = enabled(remaining, true);
        currentHit = nullptr;
        if (on == 1) TrackMouse(remaining, buttons);
    }
    return changed;
}

}  // namespace tvx
