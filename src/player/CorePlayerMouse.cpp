// Mouse input: the window's moves, presses, releases and wheel turns become clip events, Mouse listener
// calls, button transitions, drags of the dragged clip and pans of a zoomed view; mouse tracking finds
// the instance under the pointer and feeds the button state machine; the cursor follows what it finds.
#include <algorithm>

#include "host/PlatformContext.h"
#include "player/CharacterRecord.h"
#include "player/ClipEventList.h"
#include "player/CorePlayer.h"
#include "player/DisplayObject.h"
#include "player/DisplayRoot.h"
#include "player/MovieStream.h"
#include "player/Timeline.h"
#include "script/ClipObject.h"
#include "text/StyleSheet.h"
#include "text/TextFieldEngine.h"

namespace tvx {

namespace {

void SetMouseHeld(CorePlayer* player, bool held) {
    if (player->Host()) player->Host()->mouseHeld = held;
}

// Every style-sheet field at or under instance shows the link under the point (view pixels) in its hover
// style, or with the button down its active style.
void UpdateLinkStylesUnder(DisplayObject* instance, Point point, bool buttonDown) {
    if (!instance) return;
    if (instance->Kind() == kCharEditText && instance->props->textField && instance->props->textField->styleSheet) {
        TextFieldEngine* field = instance->props->textField;
        const Point local = field->MapPointToField(point);
        field->UpdateLinkStyles(local.x, local.y, buttonDown);
    }
    for (DisplayObject* c = instance->firstChild; c; c = c->nextSibling) UpdateLinkStylesUnder(c, point, buttonDown);
}

bool InView(const Rect& view, int32_t x, int32_t y) {
    return !view.IsEmpty() && x >= view.xmin && x < view.xmax && y >= view.ymin && y < view.ymax;
}

}  // namespace

void CorePlayer::OnMouseMove(int32_t x, int32_t y, bool forced) {
    if (CheckQuit()) return;
    if (!forced && x == mouseX && y == mouseY) return;
    if (!movieStarted || printing || inputBlocked) return;
    mouseX = x;
    mouseY = y;
    Rect view;
    GetViewRect(&view);
    const bool inView = InView(view, x, y);
    // Handlers added since the last frame are counted into the clips' masks once here: the moves between
    // two frames would otherwise walk every clip's prototypes for each move.
    if (handlerMasksDirty) {
        handlerMasksDirty = false;
        UpdateHandlerMasks();
    }
    if (inView || (CurrentVersion() >= 6 && mouseButtons > 0)) BroadcastClipEvent(this, kEventMouseMove, true);
    NotifyBroadcaster("Mouse", "onMouseMove", nullptr, 0, true);
    if (display && FieldsWithStyleSheets() != 0) UpdateLinkStylesUnder(display->rootInstance, Point{x, y}, buttonDown);
    if (inView && dragTarget_) {
        Point mouse{x, y};
        UpdateDrag(&mouse);
        // Before version 8 a constrained drag corrects the point the steps below see.
        if (CurrentVersion() < 8) x = mouse.x, y = mouse.y;
    }
    // A drag that selects in the focused field takes the move.
    if (IsFocusedFieldTracking()) {
        TextFieldEngine* field = focusedTextField->props->textField;
        field->HandleMouse(x, y, 1);
        field->AutoScrollWhileSelecting();
        field->NotifyScrollChange();
        focusedTextField->Invalidate();
        return;
    }
    if (panning) {
        PanTo(x, y);
        return;
    }
    TrackMouse(Point{x, y}, buttonDown ? 1 : 0, true);
}

void CorePlayer::PanTo(int32_t x, int32_t y) {
    if (!display || zoomRect.IsEmpty()) return;
    TransformMatrix screen, inverse;
    display->GetScreenMatrix(&screen);
    TransformMatrix::Invert(screen, &inverse, this);
    Point moved{x - panAnchor.x, y - panAnchor.y}, delta;
    inverse.TransformVector(moved, &delta);
    // The movie follows the hand, and the visible area never leaves the frame.
    int32_t dx = -delta.x, dy = -delta.y;
    const Rect frame = rootLevel ? rootLevel->FrameRect() : Rect{};
    if (!frame.IsEmpty()) {
        dx = std::clamp(dx, std::min(0, frame.xmin - zoomRect.xmin), std::max(0, frame.xmax - zoomRect.xmax));
        dy = std::clamp(dy, std::min(0, frame.ymin - zoomRect.ymin), std::max(0, frame.ymax - zoomRect.ymax));
    }
    zoomRect.Offset(dx, dy);
    UpdateView(1);
    UpdateDisplay();
    panAnchor = Point{x, y};
}

void CorePlayer::OnMouseDown(int32_t x, int32_t y) {
    if (CheckQuit()) return;
    // The pointer may have come here unseen (its moves went to a menu): the press is heard where it is made,
    // over what lies there.
    OnMouseMove(x, y, false);
    buttonDown = true;
    if (!movieStarted || printing || inputBlocked) {
        SetMouseHeld(this, true);
        return;
    }
    BroadcastClipEvent(this, kEventMouseDown, true);
    NotifyBroadcaster("Mouse", "onMouseDown", nullptr, 0, true);
    if (display && FieldsWithStyleSheets() != 0) UpdateLinkStylesUnder(display->rootInstance, Point{x, y}, buttonDown);
    TrackMouse(Point{x, y}, 1, true);
    if ((!display || !display->trackedButton) && !IsFocusedFieldTracking()) {
        if (!zoomRect.IsEmpty()) {
            panning = true;
            panAnchor = Point{x, y};
            BeginMouseCapture();
            SetCursorKind(UpdateCursor());
        } else {
            EndMouseCapture();
        }
    }
    SetMouseHeld(this, true);
}

void CorePlayer::OnMouseUp(int32_t x, int32_t y) {
    if (CheckQuit()) return;
    OnMouseMove(x, y, false);
    buttonDown = false;
    if (!movieStarted || printing || inputBlocked) {
        SetMouseHeld(this, false);
        return;
    }
    BroadcastClipEvent(this, kEventMouseUp, true);
    NotifyBroadcaster("Mouse", "onMouseUp", nullptr, 0, true);
    if (display && FieldsWithStyleSheets() != 0) UpdateLinkStylesUnder(display->rootInstance, Point{x, y}, buttonDown);
    if (dragTarget_) {
        Point mouse{x, y};
        UpdateDrag(&mouse);
    }
    if (TextFieldEngine* field = focusedTextField && focusedTextField->Kind() == kCharEditText
                                     ? focusedTextField->props->textField
                                     : nullptr) {
        const Point local = field->MapPointToField(Point{x, y});
        char* link = field->LinkAtPoint(local.x, local.y, nullptr);
        const bool overLink = link != nullptr;
        FreeMemory(link);
        if (overLink || field->mouseSelecting) {
            field->HandleMouse(x, y, 2);
            field->NotifyScrollChange();
            focusedTextField->Invalidate();
            EndMouseCapture();
            ProcessUrlQueue(false);
            SetMouseHeld(this, false);
            return;
        }
    }
    if (panning) {
        panning = false;
        EndMouseCapture();
    } else {
        TrackMouse(Point{x, y}, 0, true);
        EndMouseCapture();
    }
    SetMouseHeld(this, false);
}

bool CorePlayer::OnMouseWheel(int32_t delta, int32_t x, int32_t y) {
    if (CheckQuit() || !movieStarted || printing || inputBlocked || !display) return false;
    bool handled = false;
    DisplayObject* under = display->FindInstanceAt(Point{x, y});
    for (DisplayObject* d = under; d; d = d->parent) {
        if (d->Kind() != kCharEditText || !d->props->textField) continue;
        TextFieldEngine* field = d->props->textField;
        if (!field->mouseWheelEnabled) continue;
        if (field->variablePath && *field->variablePath) RefreshBoundTextFields(field->variablePath);
        const int32_t before = field->scroll;
        field->ScrollBy(-delta);
        if (field->scroll != before) {
            field->NotifyScrollChange();
            d->Invalidate();
            handled = true;
        }
        break;
    }
    if (CurrentVersion() >= 6) {
        ScriptValue args[2];
        args[0].SetInt(delta, this);
        // The clip the point lies in: the instance found, or the clip that holds it.
        for (DisplayObject* d = under; d; d = d->parent) {
            ClipObject* object = d->timeline && d->timeline->owner == d ? d->timeline->GetRootObject() : nullptr;
            if (object) {
                args[1].SetObject(object);
                break;
            }
        }
        handled = NotifyBroadcaster("Mouse", "onMouseWheel", args, 2, true) || handled;
    }
    return handled;
}

void CorePlayer::TrackMouse(Point point, int32_t buttons, bool redrawNow) {
    if (stepProbe) stepProbe(this, "mouse tracking");
    DisplayObject* target = display ? display->FindMouseTargetAt(point, false) : nullptr;
    mouseTarget = target;
    if (target && target->Kind() == kCharEditText && target->props->textField) {
        TextFieldEngine* field = target->props->textField;
        const Point local = field->MapPointToField(point);
        const bool onImage = field->GetImageList() && field->ImageAtPoint(local.x, local.y);
        // The press itself, not a move with the button held: the host's flag is set once it is handled.
        const bool press = buttons > 0 && !(Host() && Host()->mouseHeld);
        if (buttons > 0) {
            if (onImage) {
                if (press) SetFocusedTextField(target);
            } else {
                if (!IsFocusedFieldTracking()) BeginMouseCapture();
                if (press && focusedTextField != target) {
                    if (DisplayObject* old = focusedTextField) {
                        if (TextFieldEngine* oldField = old->Kind() == kCharEditText ? old->props->textField : nullptr)
                            oldField->SetSelection(oldField->selectionEnd, oldField->selectionEnd, true);
                        old->Invalidate();
                    }
                    SetFocusedTextField(target);
                }
                if (press && focusedTextField == target) {
                    caretShown = true;
                    field->HandleMouse(point.x, point.y, 0);
                    field->NotifyScrollChange();
                    target->Invalidate();
                }
            }
        } else {
            EndMouseCapture();
        }
        char* link = field->LinkAtPoint(local.x, local.y, nullptr);
        textCursorState = link ? 1 : onImage ? 0 : (field->flags & kFieldNoSelect) ? 0 : 2;
        FreeMemory(link);
        target = nullptr;
    } else {
        textCursorState = 0;
        // The press itself takes the focus from the field; moves with the button held do not.
        if (buttons > 0 && !(Host() && Host()->mouseHeld) && focusedTextField && !IsFocusedFieldTracking())
            TakeFocusFromField();
    }
    if (display && display->TrackMouse(target, buttons)) {
        if (!focusRect.IsEmpty()) {
            display->InvalidateRect(focusRect);
            focusRect.SetEmpty();
        }
        if (!display->focusRect.IsEmpty()) {
            display->InvalidateFocusRect(display->focusInstance);
            display->focusRect.SetEmpty();
        }
        RunActions(0);
        ProcessUrlQueue(false);
        if (redrawNow) UpdateDisplay();
        SetCursorKind(UpdateCursor());
        if (display->trackedButton && buttons > 0) BeginMouseCapture();
        else EndMouseCapture();
    } else {
        SetCursorKind(UpdateCursor());
    }
    // Before version 6 the letterbox around the stage counts as outside.
    if (CurrentVersion() < 6 && display) {
        Point scaled = point;
        if (display->renderer) display->renderer->ScalePoint(&scaled.x, &scaled.y);
        const Rect& e = display->stageView.extent;
        if (e.IsEmpty() || scaled.x < e.xmin || scaled.x > e.xmax || scaled.y < e.ymin || scaled.y > e.ymax) {
            mouseButtons = -1;
            return;
        }
    }
    mouseButtons = buttons;
    mouseX = point.x;
    mouseY = point.y;
}

void CorePlayer::ResetButtonTracking() {
    textCursorState = 0;
    if (display && display->TrackMouse(nullptr, 0)) {
        if (display->trackedButton) display->InvalidateFocusRect(display->trackedButton);
        if (!display->focusRect.IsEmpty()) {
            display->InvalidateFocusRect(display->focusInstance);
            display->focusRect.SetEmpty();
        }
        RunActions(0);
        UpdateDisplay();
    }
    mouseButtons = 0;
}

int32_t CorePlayer::UpdateCursor() {
    int32_t kind;
    DisplayObject* tracked = display ? display->trackedButton : nullptr;
    if (cursorHidden && !settingsPanelOpen) {
        kind = 0;
    } else if (tracked) {
        // The getter may remove the button; it was tracked when the cursor was asked for.
        kind = tracked->GetScriptProperty("useHandCursor", true) ? 2 : 1;
    } else {
        kind = zoomRect.IsEmpty() ? 1 : 3;
    }
    // Text under the mouse wins even over a hidden cursor.
    if (textCursorState == 1) kind = 2;
    if (textCursorState == 2) kind = 4;
    cursorKind = kind;
    return kind;
}

bool CorePlayer::SetCursorVisible(bool show) {
    const bool wasVisible = !cursorHidden;
    cursorHidden = !show;
    SetCursorKind(UpdateCursor());
    return wasVisible;
}

}  // namespace tvx
