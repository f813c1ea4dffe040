// The keyboard, the pointer's visibility, the keyboard focus with the text selection, the input method
// and the clipboard as scripts see them: Key (800), Mouse (5), Selection (600), System.IME (13) and
// System.setClipboard (1066).
#include <cstring>

#include "core/CharBuffer.h"
#include "core/MemoryHeap.h"
#include "host/WindowPlayer.h"
#include "net/SecurityContext.h"
#include "player/CharacterRecord.h"
#include "player/CorePlayer.h"
#include "player/DisplayObject.h"
#include "player/DisplayRoot.h"
#include "player/MovieStream.h"
#include "player/VariableBindings.h"
#include "script/NativeBinding.h"
#include "script/ClipObject.h"
#include "script/NativeCall.h"
#include "script/ScriptObject.h"
#include "text/TextFieldEngine.h"

namespace tvx {

namespace {

// A movie may read keys only when it may script the sandbox that received them.
bool MayReadKeys(CorePlayer* player) {
    // With no context recorded for the keys, every caller passes. Once one is recorded, a call
    // made with no running context is refused, because there is nothing to test against the owner.
    SecurityContext* owner = player->keyRecord.fieldContext;
    if (!owner) return true;
    SecurityContext* running = player->currentContext;
    return running && running->CanAccess(owner, true);
}

// The clip whose dotted target path names an instance: its own timeline, for objects that have one.
MovieStream* OwnTimeline(DisplayObject* d) {
    // The owner test turns away an object whose timeline belongs to another instance; using that
    // one would give the path of the wrong clip. Callers take null to mean the object has no path
    // of its own.
    return d && d->timeline && d->timeline->owner == d ? static_cast<MovieStream*>(d->timeline) : nullptr;
}

bool IsSpriteKind(const DisplayObject* d) { return d && d->IsSprite(); }

// The first button of a subtree, the instance itself first; null when it holds none.
DisplayObject* FirstButton(DisplayObject* d, int32_t depth = 0) {
    // Goes depth first, so a button nested in the first child is found before a second child that
    // is itself a button. The starting object is depth 0, and anything below depth 256 counts as
    // holding none, which bounds the recursion.
    if (!d || depth > 256) return nullptr;
    if (d->Kind() == kCharButton) return d;
    for (DisplayObject* child = d->firstChild; child; child = child->nextSibling) {
        if (DisplayObject* found = FirstButton(child, depth + 1)) return found;
    }
    return nullptr;
}

// Whether a script property of a clip (focusEnabled) reads as true.
bool PropertyIsTrue(CorePlayer* player, DisplayObject* d, const char* name) {
    MovieStream* own = OwnTimeline(d);
    ScriptObject* object = own ? own->GetRootObject() : nullptr;
    if (!object) return false;
    ScriptValue value;
    if (!player->GetMemberByName(object, name, &value, 0, nullptr)) return false;
    // The truth value is taken before Clear lets go of what the lookup stored.
    const bool result = player->ValueToBoolean(value) != 0;
    value.Clear();
    return result;
}

void SelectionGetFocus(NativeCall* call) {
    CorePlayer* player = call->player;
    // Null is set first, so each early return below, and each path that cannot be built, answers
    // null.
    call->result.ReplaceWithNull();
    CharBuffer path;
    DisplayObject* focus = player->focusObject;
    if (focus) {
        const int32_t version = focus->GetVersion();
        MovieStream* own = OwnTimeline(focus);
        // A named clip of version 6 or later is reported by its own dotted path. If that path
        // fails the answer stays null; the variable name below is not tried instead.
        if (own && focus->name.IsNonEmptyName() && version >= 6) {
            if (player->GetTargetPath(&path, own, '.', false))
                call->result.ReplaceWithStringFromBuffer(player, path, version);
            return;
        }
        // Any other focus is reported only if it is a text field bound to a variable: the path of
        // the timeline holding the variable, a dot, then the bare name. For "panel.user" with
        // namePosition 6, "user" is appended to that timeline's path.
        TextFieldEngine* field = focus->Kind() == kCharEditText ? focus->props->textField : nullptr;
        if (field && field->variableName && field->variableName[0]) {
            Timeline* from = focus->parent ? focus->parent->timeline : nullptr;
            int32_t namePosition = 0;
            Timeline* target = player->SplitTargetPath(field->variableName, from, &namePosition);
            // When the split yields no timeline, the name is taken relative to the field's parent.
            if (!target) target = from;
            if (target && player->GetTargetPath(&path, static_cast<MovieStream*>(target), '.', false)) {
                path.AppendChar('.');
                path.AppendText(field->variableName + namePosition);
                call->result.ReplaceWithStringFromBuffer(player, path, version);
            }
        }
        return;
    }
    // Reached only with no focus object: the instance under the focus rectangle then stands in,
    // reported through its nearest sprite ancestor. The walk ends at that sprite even if its path
    // fails.
    DisplayRoot* display = player->display;
    if (!display || display->focusRect.IsEmpty() || !display->focusInstance) return;
    for (DisplayObject* p = display->focusInstance->parent; p; p = p->parent) {
        if (!IsSpriteKind(p)) continue;
        if (MovieStream* own = OwnTimeline(p); own && player->GetTargetPath(&path, own, '.', false))
            call->result.ReplaceWithStringFromBuffer(player, path, p->GetVersion());
        return;
    }
}

void SelectionSetFocus(NativeCall* call) {
    CorePlayer* player = call->player;
    call->result.ReplaceWithBool(0);
    if (call->argc != 1) return;
    if (call->args[0].IsNullOrUndefined()) {
        // Dropping the focus answers true at once, without the window test that setting one goes
        // through below.
        player->SetFocus(nullptr);
        call->result.ReplaceWithBool(1);
        return;
    }
    char* text = player->ValueToString(call->args[0]);
    if (!text) return;
    auto* from = static_cast<Timeline*>(call->target);
    DisplayObject* candidate = nullptr;
    // The text is tried as a clip path first and as a variable path only when no clip is found. A
    // clip that is found but cannot take focus leaves candidate null and the answer false.
    if (Timeline* clip = player->FindTargetChecked(from, text, 0)) {
        DisplayObject* d = clip->owner;
        const int32_t version = d ? d->GetVersion() : 8;
        // Before version 6 a clip stands for the first button inside it. From version 6 the object
        // named must itself qualify, and focusEnabled is looked up only for a sprite that does not
        // act as a button.
        if (d && version < 6) {
            candidate = d->Kind() == kCharEditText ? d : FirstButton(d);
        } else if (d) {
            const uint8_t kind = d->Kind();
            if (kind == kCharEditText || kind == kCharButton ||
                (d->IsSprite() && (d->ActsAsButton() || PropertyIsTrue(player, d, "focusEnabled"))))
                candidate = d;
        }
    } else if (char* path = player->MakeVariablePath(from, text)) {
        if (player->variableBindings) {
            // Takes the first field bound to the variable, so further fields sharing it cannot be
            // reached this way.
            if (TextFieldEngine* field = player->variableBindings->FindFirst(path)) candidate = field->instance;
        }
        FreeMemory(path);
    }
    FreeMemory(text);
    if (!candidate) return;
    // Focus is set whether or not the window has it, but the answer reports the window's state, so
    // a script can get false after a valid target.
    player->SetFocus(candidate);
    const bool focused = player->IsWindowFocused();
    call->result.ReplaceWithBool(focused);
    if (focused && (player->keyFlags & CorePlayer::kKeyHandlersRunning))
        player->keyFlags |= CorePlayer::kKeyFocusSetByHandler;
}

}  // namespace

void NativeKey(NativeCall* call) {
    CorePlayer* player = call->player;
    const int32_t key = call->argc > 0 ? ScriptValue::ToInteger(call->args[0]) : 0;
    // Refused reads still give an answer, 0 or false, and method 4 lets a script ask whether it is
    // refused.
    const bool allowed = MayReadKeys(player);
    switch (call->methodIndex) {
        case 0:
            call->result.ReplaceWithInt(allowed ? KeyCode::Ascii(player->keyRecord) : 0, player);
            break;
        case 1:
            call->result.ReplaceWithInt(allowed ? KeyCode::ToVirtualKey(&player->keyRecord) : 0, player);
            break;
        case 2:
        case 3: {
            WindowPlayer* window = player->GetHostWindow();
            bool answer = false;
            if (allowed && window)
                answer = call->methodIndex == 2 ? window->IsKeyDown(key) : window->IsKeyToggled(key);
            call->result.ReplaceWithBool(answer);
            break;
        }
        case 4:
            call->result.ReplaceWithBool(allowed);
            break;
        default:
            break;
    }
}

void NativeMouse(NativeCall* call) {
    if (call->methodIndex != 0 && call->methodIndex != 1) return;
    // The script gets the visibility from before the call, as 1 or 0.
    const bool wasVisible = call->player->SetCursorVisible(call->methodIndex == 0);
    call->result.ReplaceWithInt(wasVisible ? 1 : 0, call->player);
}

void NativeSelection(NativeCall* call) {
    CorePlayer* player = call->player;
    // All three stay -1 with no focused text field. The stored ends may be reversed:
    // selectionBegin 7 and selectionEnd 3 give begin 3, end 7 and caret 3.
    int32_t begin = -1, end = -1, caret = -1;
    DisplayObject* focused = player->focusedTextField;
    TextFieldEngine* field = focused ? focused->props->textField : nullptr;
    if (field) {
        begin = field->selectionBegin < field->selectionEnd ? field->selectionBegin : field->selectionEnd;
        end = field->selectionBegin < field->selectionEnd ? field->selectionEnd : field->selectionBegin;
        caret = field->selectionEnd;
    }
    switch (call->methodIndex) {
        case 0: call->result.ReplaceWithInt(begin, player); break;
        case 1: call->result.ReplaceWithInt(end, player); break;
        case 2: call->result.ReplaceWithInt(caret, player); break;
        case 3: SelectionGetFocus(call); break;
        case 4: SelectionSetFocus(call); break;
        case 5:
            if (field && call->argc == 2) {
                // Clamped to the text; the moving end is the second.
                auto clamp = [field](int32_t v) { return v < 0 ? 0 : v > field->textLength ? field->textLength : v; };
                // In a text of length 10, arguments -3 and 12 become 0 and 10.
                field->SetSelection(clamp(ScriptValue::ToInteger(call->args[0])),
                                    clamp(ScriptValue::ToInteger(call->args[1])));
                focused->Invalidate();
            }
            break;
        default:
            break;
    }
}

void NativeIme(NativeCall* call) {
    CorePlayer* player = call->player;
    const bool stringArgument = call->argc > 0 && call->args[0].IsString();
    switch (call->methodIndex) {
        case 0:
            call->result.ReplaceWithBool(player->ImeGetEnabled());
            break;
        case 1:
            // Only a boolean counts: setEnabled(1) asks nothing of the host.
            call->result.ReplaceWithBool(call->argc > 0 && call->args[0].IsBoolean() &&
                                         player->ImeSetEnabled(call->args[0].GetBoolean() != 0));
            break;
        case 2:
            call->result.ReplaceWithString(player, player->ImeGetConversionMode(), player->CurrentVersion());
            break;
        case 3:
        case 4: {
            bool answer = false;
            // Arguments that are not strings are refused, not converted. A composition string also
            // needs a focused text field; a conversion mode does not.
            if (stringArgument && (call->methodIndex == 3 || player->focusedTextField)) {
                if (char* text = player->ValueToString(call->args[0])) {
                    answer = call->methodIndex == 3 ? player->ImeSetConversionMode(text)
                                                    : player->ImeSetCompositionString(text);
                    FreeMemory(text);
                }
            }
            call->result.ReplaceWithBool(answer);
            break;
        }
        case 5:
            call->result.ReplaceWithBool(player->ImeDoConversion());
            break;
        default:
            break;
    }
}

void NativeSetClipboard(NativeCall* call) {
    if (call->methodIndex != 0 || call->argc != 1) return;
    CorePlayer* player = call->player;
    // The converted text belongs to this function and is freed even when there is no host window
    // to take it.
    char* text = player->ValueToString(call->args[0]);
    if (!text) return;
    if (WindowPlayer* window = player->GetHostWindow()) window->clipboard.CopyTextToClipboard(text, player->CurrentVersion());
    FreeMemory(text);
}

}  // namespace tvx
