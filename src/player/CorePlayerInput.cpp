// The window's focus, the caret, the cursor, the view commands, and the least forms of mouse tracking
// and of the view update that the frame routine and these need until mouse input and the view exist.
#include "player/CorePlayer.h"
#include "player/DisplayObject.h"
#include "player/DisplayRoot.h"
#include "player/Timeline.h"
#include "script/ClipObject.h"
#include "script/ScriptObject.h"

namespace tvx {

namespace {

// A tracked button or button-like clip shows the hand unless its "useHandCursor", found along the
// prototype chain, is false.
bool ShowsHandCursor(CorePlayer* player, const DisplayObject* instance) {
    const Timeline* timeline = instance->timeline;
    const ScriptObject* object = timeline ? timeline->GetRootObject() : nullptr;
    for (int steps = 0; object && steps < kMaxProtoSteps; ++steps, object = object->GetProto()) {
        if (ScriptProperty* member = object->GetMemberByName("useHandCursor")) {
            return player->ValueToBoolean(ScriptValue(member->value.ResolvedWord())) != 0;
        }
    }
    return true;
}

}  // namespace

void CorePlayer::BlinkCaret() {
    if (!focusedTextField) return;
    caretShown = !caretShown;
    focusedTextField->Invalidate();
}

void CorePlayer::TrackMouse(Point point, int32_t buttons, bool redrawNow) {
    if (stepProbe) stepProbe(this, "mouse tracking");
    // Without a hit test nothing takes mouse events: no text field is under the mouse, and the button
    // state machine sees no target, which rolls out a button it still tracks.
    textCursorState = 0;
    if (display && display->TrackMouse(nullptr, buttons)) {
        if (!focusRect.IsEmpty()) {
            display->InvalidateRect(focusRect);
            focusRect.SetEmpty();
        }
        RunActions(0);
        ProcessUrlQueue(false);
        if (redrawNow) UpdateDisplay();
        SetCursorKind(UpdateCursor());
        EndMouseCapture();
    }
    mouseButtons = buttons;
    mouseX = point.x;
    mouseY = point.y;
}

int32_t CorePlayer::UpdateCursor() {
    int32_t kind;
    if (cursorHidden && !settingsPanelOpen) {
        kind = 0;
    } else if (display && display->trackedButton) {
        kind = ShowsHandCursor(this, display->trackedButton) ? 2 : 1;
    } else {
        kind = zoomRect.IsEmpty() ? 1 : 3;
    }
    // Text under the mouse wins even over a hidden cursor.
    if (textCursorState == 1) kind = 2;
    if (textCursorState == 2) kind = 4;
    cursorKind = kind;
    return kind;
}

void CorePlayer::SetWindowFocus(bool gained) {
    buttonDown = false;
    if (gained) {
        mouseButtons = -1;
        if (display && display->TrackMouse(nullptr, 0)) {
            if (!focusRect.IsEmpty()) {
                display->InvalidateRect(focusRect);
                focusRect.SetEmpty();
            }
            RunActions(0);
            UpdateDisplay();
        }
    } else {
        mouseButtons = 0;
    }
    SetCursorKind(UpdateCursor());
}

void CorePlayer::SetFocusedFieldActive(bool active) {
    if (focusedTextField) focusedFieldActive = active;
}

bool CorePlayer::IsFocusedFieldTracking() const { return focusedTextField && focusedFieldTracking; }

}  // namespace tvx
