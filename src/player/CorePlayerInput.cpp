// The window's focus and the caret.
#include "player/CorePlayer.h"

#include <algorithm>

#include "player/DisplayObject.h"
#include "player/DisplayRoot.h"
#include "player/Timeline.h"
#include "script/ClipObject.h"
#include "script/ScriptObject.h"
#include "text/TextFieldEngine.h"
#include "player/CharacterRecord.h"

namespace tvx {

void CorePlayer::BlinkCaret() {
    if (!focusedTextField) return;
    caretShown = !caretShown;
    // Flipping the flag draws nothing by itself; the field has to be invalidated for the next
    // display update to show it.
    focusedTextField->Invalidate();
}

void CorePlayer::SetWindowFocus(bool gained) {
    if (inputBlocked) return;
    buttonDown = false;
    if (gained) {
        mouseButtons = -1;
        if (display && display->TrackMouse(nullptr, 0)) {
            if (!focusRect.IsEmpty()) {
                // The old rectangle is invalidated before it is emptied; the other way round, the
                // area to redraw would be lost.
                display->InvalidateRect(focusRect);
                focusRect.SetEmpty();
            }
            // Actions queued by the mouse tracking run now, and the display is updated after them,
            // so their effect shows without waiting for a tick.
            RunActions(0);
            UpdateDisplay();
        }
    } else {
        mouseButtons = 0;
    }
    SetCursorKind(UpdateCursor());
}

void CorePlayer::SetFocusedFieldActive(int32_t composed) {
    if (!focusedTextField) return;
    focusedFieldActive = composed > 0;
    TextFieldEngine* field = focusedTextField->Kind() == kCharEditText ? focusedTextField->props->textField : nullptr;
    // Clamped before narrowing: 300 becomes 255 and -1 becomes 0, whereas a bare cast would turn
    // 256 into 0 and look like no composition.
    const auto units = static_cast<uint8_t>(std::clamp(composed, 0, 255));
    if (field && field->imeComposing != units) {
        field->imeComposing = units;
        focusedTextField->Invalidate();
    }
}

void CorePlayer::CopyTextToClipboard(const char* text, int32_t /*movieVersion*/) {
    // A null or empty text leaves the previous clipboard content in place.
    if (text && *text) memoryClipboard.SetText(text);
}

const char* CorePlayer::PasteTextFromClipboard(int32_t /*movieVersion*/) {
    // The pointer belongs to memoryClipboard: the caller must neither free it nor keep it past the
    // next copy.
    return memoryClipboard.Length() > 0 ? memoryClipboard.Data() : nullptr;
}

bool CorePlayer::ClipboardHasText() { return memoryClipboard.Length() > 0; }

bool CorePlayer::IsFocusedFieldTracking() const {
    // The kind is tested before props->textField is read, as in SetFocusedFieldActive.
    return focusedTextField && focusedTextField->Kind() == kCharEditText && focusedTextField->props->textField &&
           focusedTextField->props->textField->mouseSelecting;
}

}  // namespace tvx
