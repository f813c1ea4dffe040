// The window's focus and the caret.
#include "player/CorePlayer.h"
#include "player/DisplayObject.h"
#include "player/DisplayRoot.h"
#include "player/Timeline.h"
#include "script/ClipObject.h"
#include "script/ScriptObject.h"

namespace tvx {

void CorePlayer::BlinkCaret() {
    if (!focusedTextField) return;
    caretShown = !caretShown;
    focusedTextField->Invalidate();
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
