// Keys reaching movies and the keyboard focus: the key entries, button key conditions, the focused text
// field's keys, Tab and the arrows walking a tab order, Enter and space pressing the focused button, and
// the focus changes scripts see through onKillFocus, onSetFocus and the Selection listeners.
//
// Every pointer to an instance the player keeps here (focus object, focused field, tab focus, requested
// and saved focus) is cleared by ForgetInstance when the instance goes, so handlers that remove objects
// never leave one dangling: after anything that runs scripts, the code reads those fields again rather
// than a copy taken before.
#include <algorithm>
#include <cstring>

#include "core/CString.h"
#include "core/MemoryHeap.h"
#include "player/CharacterRecord.h"
#include "player/ClipEventList.h"
#include "player/CorePlayer.h"
#include "player/DisplayObject.h"
#include "player/DisplayRoot.h"
#include "player/MovieStream.h"
#include "player/TagTable.h"
#include "player/Timeline.h"
#include "net/SecurityScope.h"
#include "script/ActionList.h"
#include "script/ClipObject.h"
#include "script/ScriptObject.h"
#include "text/TextFieldEngine.h"

namespace tvx {

namespace {

// The level the settings panel plays in; while the focus is saved only its objects are reachable.
constexpr int32_t kSettingsPanelLevel = 2130706430;
// Clip event 19 is onChanged.
constexpr int32_t kEventIndexChanged = 19;

// The script object of an instance that has one of its own (clips, and buttons and fields from version 6).
ClipObject* OwnObject(const DisplayObject* d) {
    return d && d->timeline && d->timeline->owner == d ? d->timeline->GetRootObject() : nullptr;
}

// A property found along the object's prototypes, read as it is stored (no getter runs while candidates
// are collected): 1 true, 0 false, -1 absent or undefined.
int32_t ReadFlagProperty(CorePlayer* player, const DisplayObject* d, const char* name) {
    const ScriptObject* object = OwnObject(d);
    for (int steps = 0; object && steps < kMaxProtoSteps; ++steps, object = object->GetProto()) {
        if (ScriptProperty* member = object->GetMemberByName(name)) {
            ScriptValue value(member->value.ResolvedWord());
            if (value.IsUndefined()) return -1;
            return player->ValueToBoolean(value) != 0 ? 1 : 0;
        }
    }
    return -1;
}

TextFieldEngine* FieldOf(const DisplayObject* d) {
    return d && d->Kind() == kCharEditText ? d->props->textField : nullptr;
}

// The field loses its caret and selection and is drawn again.
void DropFieldCaret(CorePlayer* player, DisplayObject* field) {
    player->caretShown = false;
    if (TextFieldEngine* engine = FieldOf(field)) {
        // A composition shown there stays as typed text.
        engine->imeComposing = 0;
        engine->SetSelection(engine->selectionEnd, engine->selectionEnd);
    }
    field->Invalidate();
}

int64_t PositionKey(const Rect& bounds) {
    return static_cast<int64_t>(bounds.xmin / 3) + static_cast<int64_t>(bounds.ymin) * 2;
}

Rect BoundsOf(const DisplayObject* d) {
    Rect r;
    if (d) d->ComputeBounds(&r);
    else r.SetEmpty();
    return r;
}

// Whether the spans of two rectangles meet (ends included): x-ranges for the vertical directions,
// y-ranges for the horizontal ones.
bool RectSpansOverlap(const Rect& a, const Rect& b, bool xRange) {
    return xRange ? a.xmin <= b.xmax && b.xmin <= a.xmax : a.ymin <= b.ymax && b.ymin <= a.ymax;
}

// Whether a lies strictly nearer to the reference than b.
bool NearerRect(const Rect& reference, const Rect& a, const Rect& b) {
    return Rect::Distance(reference, a) < Rect::Distance(reference, b);
}

// Button 2 condition records: the first word of the action data is the offset to the first record; each
// record starts with the offset to the next (0 for the last) and the condition word, whose bits 9-15 hold
// a key code. The actions of the first record for the key, and their length; false when none matches.
bool FindKeyCondition(const CharacterRecord* button, uint32_t key, const uint8_t** actions, int32_t* length) {
    if (!button || button->tag != kTagButton2 || !button->definition || button->definitionLength < 2) return false;
    const uint8_t* data = button->DefinitionBytes();
    const uint32_t size = button->definitionLength;
    uint32_t offset = data[0] | (uint32_t(data[1]) << 8);
    if (offset == 0) return false;
    for (uint32_t at = offset; at + 4 <= size;) {
        const uint32_t next = data[at] | (uint32_t(data[at + 1]) << 8);
        const uint32_t condition = data[at + 2] | (uint32_t(data[at + 3]) << 8);
        const uint32_t end = next == 0 || at + next > size ? size : at + next;
        const uint32_t code = (condition >> 9) & 0x7F;
        if (code != 0 && code == key && end > at + 4) {
            *actions = data + at + 4;
            *length = static_cast<int32_t>(end - at - 4);
            return true;
        }
        if (next == 0) break;
        at += next;
    }
    return false;
}

}  // namespace

// ---- key entries ----

namespace {

// The player keeps the key event, with the sandbox of the focused field for the Key natives.
void TakeKeyRecord(CorePlayer* player, const KeyEvent& key, uint8_t down) {
    player->keyRecord = key;
    player->keyRecord.fieldContext = nullptr;
    player->keyRecord.down = down;
    DisplayObject* field = player->focusedTextField;
    ClipObject* object = field && field->timeline ? field->timeline->GetRootObject() : nullptr;
    if (object) player->keyRecord.fieldContext = object->GetSecurityContext();
}

}  // namespace

void CorePlayer::OnKeyDown(const KeyEvent& key) {
    if (CheckQuit()) return;
    TakeKeyRecord(this, key, 1);
    keyFlags |= kKeyHandlersRunning;
    BroadcastClipEvent(this, kEventKeyDown, true);
    keyFlags &= static_cast<uint8_t>(~kKeyHandlersRunning);
    NotifyBroadcaster("Key", "onKeyDown", nullptr, 0, true);
}

void CorePlayer::OnKeyUp(const KeyEvent& key) {
    if (CheckQuit()) return;
    TakeKeyRecord(this, key, 0);
    BroadcastClipEvent(this, kEventKeyUp, true);
    NotifyBroadcaster("Key", "onKeyUp", nullptr, 0, true);
}

bool CorePlayer::DispatchKey(const KeyEvent& key, bool* handled) {
    if (handled) *handled = false;
    if (CheckQuit()) return false;
    // Button key conditions: the first candidate that answers the key takes it.
    PointerArray candidates;
    CollectTabCandidates(&candidates);
    for (int32_t i = 0; i < candidates.Count(); ++i) {
        auto* d = reinterpret_cast<DisplayObject*>(candidates.At(i));
        if (d->IsSprite() && d->ActsAsButton() && d->timeline) {
            if (!d->timeline->clipEvents.DispatchClipEvent(kEventKeyPress, static_cast<uint8_t>(key.code), false,
                                                           nullptr))
                continue;
            RunActions(0);
            UpdateDisplay();
            if (handled) *handled = true;
            return true;
        }
        const uint8_t* actions = nullptr;
        int32_t length = 0;
        if (d->Kind() == kCharButton && FindKeyCondition(d->character, key.code, &actions, &length)) {
            Timeline* target = d->GetActionTarget();
            if (!target) target = d->timeline;
            QueueClipActions(actions, length, target);
            RunActions(0);
            UpdateDisplay();
            if (handled) *handled = true;
            return true;
        }
    }
    if (NavigateFocus(key, nullptr)) {
        if (handled) *handled = true;
        return true;
    }
    bool took = false;
    const auto handleKey = [](TextFieldEngine* engine, const void* k) {
        return engine->HandleKey(*static_cast<const KeyEvent*>(k));
    };
    if (!EditFocusedField(handleKey, &key, &took)) return false;
    if (handled) *handled = took;
    return true;
}

bool CorePlayer::EditFocusedField(bool (*edit)(TextFieldEngine*, const void*), const void* context, bool* took) {
    *took = false;
    DisplayObject* field = focusedTextField;
    TextFieldEngine* engine = FieldOf(field);
    if (!engine) return false;
    char* before = engine->GetText();
    *took = edit(engine, context);
    char* after = *took ? engine->GetText() : nullptr;
    const bool changed = *took && after && (before ? std::strcmp(before, after) != 0 : after[0] != 0);
    if (changed && engine->variableName && engine->variableName[0] && field->parent && field->parent->timeline) {
        Timeline* parent = field->parent->timeline;
        engine->UpdateVariable();
        // name_changed: a frame of that name runs its actions at once, else a function of that name is
        // called on the parent clip. The field may be gone by now: nothing below reads it.
        const size_t n = std::strlen(engine->variableName);
        if (char* handler = static_cast<char*>(AllocateMemory(n + 9))) {
            std::memcpy(handler, engine->variableName, n);
            std::memcpy(handler + n, "_changed", 9);
            int32_t frame = 0;
            if (Timeline* frameClip = ResolveFrameTarget(handler, parent, &frame)) {
                if (QueueFrameActions(frameClip, frame, MainList())) RunActions(0);
            } else if (ClipObject* object = parent->GetRootObject()) {
                CallMethodByName(object, parent, handler, 0, 0, nullptr, 0, 0);
                RunActions(1);
                if (OperandCount() > 0) DropValue();
            }
            FreeMemory(handler);
        }
    }
    if (changed && focusedTextField == field) {
        if (OwnObject(field)) {
            if (ActionBlock* request =
                    ActionBlock::Create(nullptr, 0, 0, 0, field->timeline, kEventIndexChanged, nullptr)) {
                MainList()->Append(request);
                RunActions(0);
            }
        }
    }
    if (focusedTextField == field) field->Invalidate();
    FreeMemory(before);
    FreeMemory(after);
    return true;
}

// ---- navigation ----

bool CorePlayer::NavigateFocus(const KeyEvent& key, int32_t* wrap) {
    if (wrap) *wrap = 0;
    if (keyFlags & kKeyFocusSetByHandler) {
        keyFlags = 0;
        return true;
    }
    if (key.Is(kKeyTab)) {
        if (!tabFocus.object) tabFocus = previousTabFocus;
        previousTabFocus = tabFocus;
        TabNext(key.shift != 0, wrap);
        return tabFocus.object != nullptr;
    }
    const bool arrow = key.Is(kKeyLeft) || key.Is(kKeyRight) || key.Is(kKeyUp) || key.Is(kKeyDown);
    const bool press = key.Is(kKeyEnter) || key.code == kKeySpace;
    // Keys other than Tab navigate only without a focused text field and with the rectangle shown:
    // otherwise they are the field's (its typing, caret keys and commands).
    if (!tabFocus.object || focusedTextField || !display || display->focusRect.IsEmpty()) return false;
    if (!arrow && !press) return true;
    previousTabFocus = tabFocus;
    if (key.Is(kKeyLeft)) MoveFocus(kFocusLeft);
    else if (key.Is(kKeyRight)) MoveFocus(kFocusRight);
    else if (key.Is(kKeyUp)) MoveFocus(kFocusUp);
    else if (key.Is(kKeyDown)) MoveFocus(kFocusDown);
    if (arrow) return tabFocus.object != nullptr;
    PressTabFocus();
    // The press may have removed or moved the button: the focus goes on to the next one.
    if (tabFocus.object && !FindCandidateAtRect(tabFocus.bounds)) TabNext(false, nullptr);
    return true;
}

void CorePlayer::TabNext(bool backward, int32_t* wrap) {
    if (wrap) *wrap = 0;
    if (focusedTextField) {
        tabFocus.object = focusedTextField;
        tabFocus.bounds = BoundsOf(focusedTextField);
    }
    ResetButtonTracking();
    // Read after the roll-out: its handlers may have removed the object.
    int64_t current = -1;
    if (tabFocus.object) {
        const int32_t index = tabFocus.object->props->tabIndex;
        current = index != -1 ? index : PositionKey(tabFocus.bounds);
    }
    int32_t count = 0;
    bool indexed = false;
    TabEntry* order = BuildTabOrder(&count, &indexed);
    (void)indexed;
    if (!order) {
        tabFocus = TabFocus();
        if (wrap) *wrap = backward ? -1 : 1;
        return;
    }
    // The current object's own place in the order, when it is in it: the step goes from there, so that
    // objects with equal keys (one on top of another) are all reached, in display-list order.
    int32_t place = -1;
    for (int32_t i = 0; i < count && tabFocus.object; ++i) {
        if (order[i].object == tabFocus.object) place = i;
    }
    // Running off an end either reports the wrap (the caller decides) or goes round.
    bool wrapped = false;
    auto wrapTo = [&](int32_t first) {
        if (wrap) {
            *wrap = backward ? -1 : 1;
            wrapped = true;
            return -1;
        }
        return first;
    };
    int32_t chosen = -1;
    if (place >= 0) {
        chosen = backward ? place - 1 : place + 1;
        if (chosen < 0 || chosen >= count) chosen = wrapTo(backward ? count - 1 : 0);
    } else if (!backward) {
        for (int32_t i = 0; i < count && chosen < 0; ++i) {
            if (order[i].key > current) chosen = i;
        }
        if (chosen < 0) chosen = wrapTo(0);
    } else {
        if (current == -1) {
            chosen = count - 1;
        } else {
            for (int32_t i = count - 1; i >= 0 && chosen < 0; --i) {
                if (order[i].key < current) chosen = i;
            }
        }
        if (chosen < 0) chosen = wrapTo(count - 1);
    }
    if (!wrapped) {
        tabFocus.object = order[chosen].object;
        tabFocus.bounds = order[chosen].bounds;
    }
    FreeMemory(order);
    if (!wrapped) SetFocus(tabFocus.object);
}

void CorePlayer::MoveFocus(int32_t direction) {
    ResetButtonTracking();
    const TabFocus remembered = tabFocus;
    for (int32_t i = 0; i < 4; ++i) {
        directionalObjects[i] = nullptr;
        directionalRects[i].SetEmpty();
    }
    FindDirectionalNeighbours(remembered);
    if (DisplayObject* next = directionalObjects[direction]) {
        tabFocus.object = next;
        tabFocus.bounds = directionalRects[direction];
        SetFocus(next);
    } else if (remembered.object) {
        tabFocus = remembered;
        SetFocus(remembered.object);
    }
}

void CorePlayer::FindDirectionalNeighbours(const TabFocus& current) {
    PointerArray candidates;
    CollectTabCandidates(&candidates);
    Rect reference = current.object ? current.bounds : Rect{0, 0, 0, 0};
    if (reference.IsEmpty()) reference = Rect{0, 0, 0, 0};
    for (int32_t i = 0; i < candidates.Count(); ++i) {
        auto* d = reinterpret_cast<DisplayObject*>(candidates.At(i));
        if (d == current.object) continue;
        const Rect r = BoundsOf(d);
        // Nothing drawn, nowhere to go.
        if (r.IsEmpty()) continue;
        const bool lies[4] = {r.ymax < reference.ymax, r.ymax > reference.ymax, r.xmax > reference.xmax,
                              r.xmin < reference.xmin};
        for (int32_t dir = 0; dir < 4; ++dir) {
            if (!lies[dir]) continue;
            if (!directionalObjects[dir] || ChooseNearer(reference, dir, r, directionalRects[dir])) {
                directionalObjects[dir] = d;
                directionalRects[dir] = r;
            }
        }
    }
}

bool CorePlayer::ChooseNearer(const Rect& current, int32_t direction, const Rect& candidate, const Rect& best) {
    const bool xRange = direction == kFocusUp || direction == kFocusDown;
    const bool candidateOverlaps = RectSpansOverlap(current, candidate, xRange);
    const bool bestOverlaps = RectSpansOverlap(current, best, xRange);
    if (candidateOverlaps != bestOverlaps) return candidateOverlaps;
    if (!candidateOverlaps && direction == kFocusDown) {
        // Going down, what starts below the current object's bottom lies behind what does not.
        const bool candidateBehind = candidate.ymin > current.ymax;
        const bool bestBehind = best.ymin > current.ymax;
        if (candidateBehind != bestBehind) return !candidateBehind;
    }
    return NearerRect(current, candidate, best);
}

DisplayObject* CorePlayer::FindCandidateAtRect(const Rect& bounds) {
    PointerArray candidates;
    CollectTabCandidates(&candidates);
    for (int32_t i = 0; i < candidates.Count(); ++i) {
        auto* d = reinterpret_cast<DisplayObject*>(candidates.At(i));
        if (Rect::NearlyEquals(BoundsOf(d), bounds, 0)) return d;
    }
    return nullptr;
}

// ---- the tab order ----

bool CorePlayer::IsTabCandidate(DisplayObject* d, int32_t* tabIndex) {
    *tabIndex = display && d == display->rootInstance ? -1 : d->props->tabIndex;
    const uint8_t kind = d->Kind();
    const int32_t tabEnabled = ReadFlagProperty(this, d, "tabEnabled");
    if (kind == kCharEditText) {
        const TextFieldEngine* engine = FieldOf(d);
        return engine && !(engine->flags & kFieldReadOnly) && tabEnabled != 0;
    }
    if (kind == kCharButton || d->ActsAsButton()) return tabEnabled != 0;
    if (d->IsSprite()) return (*tabIndex != -1 || tabEnabled == 1) && tabEnabled != 0;
    return false;
}

namespace {

struct TabWalk {
    CorePlayer* player;
    PointerArray* out;
    DisplayObject* root;
    bool indexed = false;
    int32_t depth = 0;

    void Visit(DisplayObject* parent) {
        // Deeper than any real movie nests; a cycle cannot make the walk endless.
        if (++depth > 256) {
            --depth;
            return;
        }
        for (DisplayObject* child = parent->firstChild; child; child = child->nextSibling) {
            // Children waiting for their unload handlers sit below depth 0 and are gone for the user.
            if (child->depth < 0 || !(child->flags & DisplayObject::kVisible)) continue;
            if (player->focusSaved && parent == root && child->depth != kSettingsPanelLevel) continue;
            int32_t index = -1;
            if (player->IsTabCandidate(child, &index)) {
                if (index != -1 && !indexed) {
                    indexed = true;
                    out->Clear();
                }
                if (!indexed || index != -1) out->Append(reinterpret_cast<PointerArray::Element>(child));
            }
            const uint8_t kind = child->Kind();
            if (kind == kCharButton) continue;
            if (child->IsSprite() && ReadFlagProperty(player, child, "tabChildren") == 0) continue;
            Visit(child);
        }
        --depth;
    }
};

}  // namespace

bool CorePlayer::CollectTabCandidates(PointerArray* out) {
    out->Clear();
    if (!display || !display->rootInstance) return false;
    TabWalk walk{this, out, display->rootInstance};
    walk.Visit(display->rootInstance);
    return walk.indexed;
}

CorePlayer::TabEntry* CorePlayer::BuildTabOrder(int32_t* count, bool* anyIndexed) {
    *count = 0;
    *anyIndexed = false;
    PointerArray candidates;
    const bool indexed = CollectTabCandidates(&candidates);
    const int32_t n = candidates.Count();
    if (n == 0) return nullptr;
    auto* order = static_cast<TabEntry*>(AllocateMemory(sizeof(TabEntry) * size_t(n)));
    if (!order) return nullptr;
    for (int32_t i = 0; i < n; ++i) {
        auto* d = reinterpret_cast<DisplayObject*>(candidates.At(i));
        order[i].object = d;
        order[i].bounds = BoundsOf(d);
        const int32_t index = d->props->tabIndex;
        order[i].key = index != -1 ? index : PositionKey(order[i].bounds);
    }
    // Equal keys keep the walk's order.
    std::stable_sort(order, order + n, [](const TabEntry& a, const TabEntry& b) { return a.key < b.key; });
    if (indexed) {
        for (int32_t i = 0; i < n; ++i) order[i].key = i;
    }
    *count = n;
    *anyIndexed = indexed;
    return order;
}

// ---- focus ----

void CorePlayer::SetFocus(DisplayObject* object) {
    ResetButtonTracking();
    if (DisplayObject* field = focusedTextField) {
        DropFieldCaret(this, field);
        focusedTextField = nullptr;
    }
    requestedFocus = object;
    if (requestedFocus) SetFocusObject(requestedFocus, 0, true);
    // The roll-over's handlers may have removed the object: the field tells.
    tabFocus.object = requestedFocus;
    tabFocus.bounds = BoundsOf(requestedFocus);
    ChangeFocus(requestedFocus);
    mouseButtons = -1;
}

void CorePlayer::SetFocusObject(DisplayObject* object, int32_t buttons, bool redrawNow) {
    if (!object) return;
    if (object->Kind() == kCharEditText) {
        if (object != focusedTextField) {
            if (DisplayObject* old = focusedTextField) DropFieldCaret(this, old);
            focusedTextField = object;
            if (TextFieldEngine* engine = FieldOf(object)) engine->SetSelection(0, engine->textLength);
            object->Invalidate();
            if (BoundsOf(object).ContainsPoint(Point{mouseX, mouseY})) textCursorState = 2;
        }
        mouseButtons = buttons;
        return;
    }
    textCursorState = 0;
    if (buttons && focusedTextField && !IsFocusedFieldTracking()) {
        DropFieldCaret(this, focusedTextField);
        ChangeFocus(nullptr);
        focusedTextField = nullptr;
        tabFocus = TabFocus();
    }
    if (object->IsSprite() || object->Kind() == kCharButton) {
        DisplayObject* previous = display ? display->trackedButton : nullptr;
        if (display && display->TrackMouse(object, buttons)) {
            if (previous) display->InvalidateFocusRect(previous);
            // The state machine's handlers may have removed the object: it shows a rectangle only when
            // it is still the one tracked.
            const bool shown = display->trackedButton == object &&
                               (object->props->focusRect == 0xFF ? focusRectFlag : object->props->focusRect != 0);
            if (shown) {
                object->ComputeBounds(&display->focusRect);
                display->focusInstance = object;
                display->InvalidateFocusRect(object);
            } else {
                display->focusRect.SetEmpty();
                display->focusInstance = nullptr;
            }
            RunActions(0);
            if (redrawNow) UpdateDisplay();
            if (display->focusRect.ContainsPoint(Point{mouseX, mouseY})) SetCursorKind(UpdateCursor());
        }
    }
    mouseButtons = buttons;
}

void CorePlayer::PressTabFocus() {
    DisplayObject* object = tabFocus.object;
    if (!object || !(object->Kind() == kCharButton || object->ActsAsButton())) return;
    SetFocusObject(object, 1, true);
    // The press's actions may have removed it: the release goes to what is still focused.
    if (tabFocus.object) SetFocusObject(tabFocus.object, 0, true);
    mouseButtons = -1;
}

namespace {

// Values for focus handlers: the object's clip reference, or null when it has none.
ScriptValue FocusValue(const DisplayObject* d) {
    ScriptValue v;
    if (ClipObject* object = OwnObject(d)) v.SetObject(object);
    else v.SetNull();
    return v;
}

// Calls a focus handler of the object with one argument, inside the object's sandbox.
void CallFocusHandler(CorePlayer* player, DisplayObject* d, const char* name, ScriptValue argument) {
    ClipObject* object = OwnObject(d);
    if (!object) return;
    SecurityScope security;
    security.EnterForObject(player, object);
    if (!player->PushValueChecked(argument)) return;
    const int32_t before = player->OperandCount() - 1;
    if (player->CallMethodByName(object, d->timeline, name, 1, 0, nullptr, 0, 0) == 1) player->RunActions(1);
    while (player->OperandCount() > before) player->DropValue();
}

}  // namespace

void CorePlayer::ChangeFocus(DisplayObject* object) {
    if (object == focusObject) return;
    SecurityContext* savedContext = currentContext;
    SecurityContext* savedSecond = currentSecondContext;
    currentContext = nullptr;
    currentSecondContext = nullptr;
    const bool requested = requestedFocus != nullptr;
    DisplayObject* old = focusObject;
    // References hold the objects' script objects alive across the handlers.
    ScriptValue oldValue = FocusValue(old);
    ScriptValue newValue = FocusValue(object);
    ClipObject* oldObject = OwnObject(old);
    ClipObject* newObject = OwnObject(object);
    if (oldObject) AddObjectRef(oldObject);
    if (newObject) AddObjectRef(newObject);
    if (old && oldObject) CallFocusHandler(this, old, "onKillFocus", newValue);
    // A handler that removed the new object, or cleared the requested focus, leaves no focus.
    if (requested && !requestedFocus) object = nullptr;
    if (object && newObject && OwnObject(object) != newObject) object = nullptr;
    if (object && !object->parent) object = nullptr;
    focusObject = object;
    if (!object) newValue.SetNull();
    if (object && OwnObject(object)) CallFocusHandler(this, object, "onSetFocus", oldValue);
    const ScriptValue args[2] = {oldValue, newValue};
    NotifyBroadcaster("Selection", "onSetFocus", args, 2, false);
    if (oldObject) ReleaseObjectRef(oldObject);
    if (newObject) ReleaseObjectRef(newObject);
    currentContext = savedContext;
    currentSecondContext = savedSecond;
}

void CorePlayer::SetFocusedTextField(DisplayObject* field) {
    if (field == focusedTextField) return;
    SetFocusedFieldActive(0);
    ChangeFocus(field);
    focusedTextField = field;
    tabFocus.object = field;
    tabFocus.bounds = BoundsOf(field);
}

void CorePlayer::TakeFocusFromField() {
    DisplayObject* field = focusedTextField;
    if (!field) return;
    SetFocusedFieldActive(0);
    DropFieldCaret(this, field);
    // The handlers may remove the field; it is not looked at again.
    ChangeFocus(nullptr);
    focusedTextField = nullptr;
    tabFocus.object = nullptr;
    tabFocus.bounds.SetEmpty();
    if (!focusRect.IsEmpty()) {
        if (display) display->InvalidateRect(focusRect);
        focusRect.SetEmpty();
    }
    if (display && !display->focusRect.IsEmpty()) {
        display->InvalidateFocusRect(display->focusInstance);
        display->focusRect.SetEmpty();
    }
}

void CorePlayer::FocusTextFieldAtPoint(int32_t x, int32_t y) {
    if (CheckQuit() || !display) return;
    DisplayObject* d = display->FindInstanceAt(Point{x, y});
    if (!d || d->Kind() != kCharEditText) return;
    if (d != focusedTextField && focusedTextField) DropFieldCaret(this, focusedTextField);
    if (TextFieldEngine* engine = FieldOf(d)) {
        const Point local = engine->MapPointToField(Point{x, y});
        if (!engine->ImageAtPoint(local.x, local.y)) {
            int32_t line, offset;
            // A click on a selected character keeps the selection: the menu's Cut and Copy are for it.
            engine->CharAtPoint(local.x, local.y, &line, &offset, false);
            const int32_t under = engine->LineOffsetToPosition(line, offset);
            int32_t low, high;
            engine->GetSelectionRange(&low, &high);
            if (under < low || under >= high) {
                engine->CharAtPoint(local.x, local.y, &line, &offset, true);
                const int32_t caret = engine->LineOffsetToPosition(line, offset);
                engine->SetSelection(caret, caret);
            }
        }
    }
    focusedTextField = d;
}

void CorePlayer::PastePrimarySelectionAt(int32_t x, int32_t y) {
    if (CheckQuit() || !movieStarted || printing || inputBlocked || !display) return;
    DisplayObject* target = display->FindMouseTargetAt(Point{x, y}, false);
    TextFieldEngine* engine = target && target->Kind() == kCharEditText ? FieldOf(target) : nullptr;
    if (!engine || engine->IsNotEditable() || (engine->flags & kFieldNoSelect)) return;
    if (focusedTextField != target) {
        // As a press does: the field that had the focus keeps its caret, not its selection.
        if (TextFieldEngine* old = FieldOf(focusedTextField)) {
            old->SetSelection(old->selectionEnd, old->selectionEnd, true);
            focusedTextField->Invalidate();
        }
        SetFocusedTextField(target);
        // The focus handlers may have moved the focus on, or removed the field.
        if (focusedTextField != target) return;
    }
    caretShown = true;
    const Point local = engine->MapPointToField(Point{x, y});
    int32_t line, offset;
    engine->CharAtPoint(local.x, local.y, &line, &offset, true);
    const int32_t caret = engine->LineOffsetToPosition(line, offset);
    engine->SetSelection(caret, caret);
    target->Invalidate();
    const char* text = PastePrimarySelection(engine->Version());
    if (text == nullptr) return;
    bool took = false;
    const auto paste = [](TextFieldEngine* e, const void* t) {
        e->PasteText(static_cast<const char*>(t));
        return true;
    };
    EditFocusedField(paste, text, &took);
    UpdateDisplay();
}

void CorePlayer::SaveFocus() {
    if (focusSaved) return;
    savedFocus = focusObject;
    SetFocus(nullptr);
    focusSaved = true;
}

void CorePlayer::RestoreFocus() {
    if (!focusSaved) return;
    focusSaved = false;
    DisplayObject* object = savedFocus;
    savedFocus = nullptr;
    SetFocus(object);
}

void CorePlayer::DropSavedFocus() {
    focusSaved = false;
    savedFocus = nullptr;
}

void CorePlayer::ClearFocus(bool gained) {
    if (gained || inputBlocked) return;
    if (focusedTextField) {
        SetFocusedFieldActive(0);
        DropFieldCaret(this, focusedTextField);
    }
    SetFocus(nullptr);
}

}  // namespace tvx
