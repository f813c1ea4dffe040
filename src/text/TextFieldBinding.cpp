// Replacing a field's whole text, and keeping a field and the script variable it shows in step.
#include <algorithm>
#include <cstring>

#include "core/CString.h"
#include "core/MemoryHeap.h"
#include "core/TextEncoding.h"
#include "net/SecurityScope.h"
#include "player/CharacterRecord.h"
#include "player/CorePlayer.h"
#include "player/DisplayObject.h"
#include "player/MovieStream.h"
#include "player/VariableBindings.h"
#include "script/ScriptFrame.h"
#include "text/DoubleByteText.h"
#include "text/TextFieldEngine.h"

namespace tvx {

namespace {

// A script frame of the field's movie version around a variable access, so that paths and strings follow
// that movie's rules. Without memory for the frame the access still happens, under the running rules.
class VariableFrame {
public:
    // The version is set once the frame is on the stack. A null frame_ marks the case without
    // memory, in which the destructor must leave the stack alone.
    VariableFrame(CorePlayer* player, int32_t version)
        : player_(player), frame_(ScriptFrame::Create(player)) {
        if (!frame_) return;
        frame_->UseOwnList();
        frame_->version = static_cast<uint8_t>(version);
        frame_->version4 = version < 5 ? 1 : 0;
        player->PushFrame(frame_);
        player->SetCurrentVersion(frame_->version);
    }
    ~VariableFrame() {
        if (!frame_) return;
        // Frames that a getter left above ours go with it.
        bool onStack = false;
        // Looks for our frame before popping anything: if it has already left the stack, popping
        // until it turned up would remove the callers' frames too. With two getter frames above
        // ours, three frames are popped and the caller's is on top again.
        for (ScriptFrame* f = player_->topFrame; f && !onStack; f = f->next.get()) onStack = f == frame_;
        while (onStack && player_->topFrame) {
            bool ours = player_->topFrame == frame_;
            player_->PopFrame();
            if (ours) break;
        }
    }
    VariableFrame(const VariableFrame&) = delete;
    VariableFrame& operator=(const VariableFrame&) = delete;

private:
    CorePlayer* player_;
    ScriptFrame* frame_;
};

}  // namespace

CorePlayer* TextFieldEngine::Player() const {
    return movie ? movie->player : nullptr;
}

void TextFieldEngine::InsertPlainText(const char* text, bool crAsLf) {
    auto length = static_cast<int32_t>(std::strlen(text));
    if (length == 0) return;
    uint16_t* codes = nullptr;
    int32_t count = 0;
    if (Version() >= 6) {
        // One code per byte is enough, since no UTF-8 sequence decodes to more UTF-16 units than
        // it has bytes; the extra place is for a closing 0.
        codes = static_cast<uint16_t*>(AllocateMemory(sizeof(uint16_t) * static_cast<size_t>(length + 1)));
        if (codes) count = DecodeUtf8Text(text, length, codes, length + 1);
        // A sequence cut by the end of the text decodes as a closing 0.
        while (count > 0 && codes && codes[count - 1] == 0) --count;
    } else {
        codes = WidenDoubleByteText(text, 0, length);
        if (codes) count = WideStringLength(codes);
    }
    if (!codes) return;
    for (int32_t i = 0; crAsLf && i < count; ++i) {
        if (codes[i] == 13) codes[i] = 10;
    }
    ReplaceSelection(codes, count, false);
    FreeMemory(codes);
}

// ---- the bound variable ----

void TextFieldEngine::SetVariableName(const char* name) {
    // Copied before the old name is freed, so name may point at variableName itself, and without
    // memory the old name and its binding stay as they were.
    char* copy = DuplicateString(name ? name : "");
    if (!copy) return;
    FreeMemory(variableName);
    variableName = copy;
    RebindVariable();
}

// Leaves the field registered in the binding table under a non-empty path, or unbound with an
// empty one. The old path must leave the table before its text is freed. The first binding only
// registers the field; a call that finds an earlier path, even an empty one, also syncs the text.
void TextFieldEngine::RebindVariable() {
    CorePlayer* player = Player();
    bool hadPath = variablePath != nullptr;
    if (variablePath) {
        if (player && player->variableBindings) player->variableBindings->Remove(variablePath, this);
        FreeMemory(variablePath);
        variablePath = nullptr;
    }
    Timeline* target = instance ? instance->GetActionTarget() : nullptr;
    if (player && variableName && *variableName && target) {
        variablePath = player->MakeVariablePath(target, variableName);
        VariableBindings* bindings = player->EnsureVariableBindings();
        if (variablePath && (!bindings || !bindings->Add(variablePath, this))) {
            // Unbound after all: the field keeps an empty path.
            variablePath[0] = 0;
        }
    }
    if (!variablePath) variablePath = DuplicateString("");
    if (hadPath) SyncVariable();
}

// The variable wins over initialText: its value is shown if it has one, otherwise initialText is
// shown and, for a bound field, written to the variable.
void TextFieldEngine::SyncVariable() {
    CorePlayer* player = Player();
    if (!player) return;
    SecurityScope scope;
    if (movie) scope.Enter(player, movie->GetSecurityContext());
    bool bound = variablePath && *variablePath;
    char* value = nullptr;
    if (bound) {
        // The block ends the frame before SetText runs, so only the lookup happens under it.
        VariableFrame frame(player, Version());
        value = player->GetVariableText(nullptr, variablePath);
    }
    if (value) {
        SetText(value, true);
        FreeMemory(value);
    } else if (initialText) {
        SetText(initialText, true);
        if (bound) {
            VariableFrame frame(player, Version());
            player->SetVariableString(nullptr, variablePath, initialText);
        } else if (instance && instance->name.IsInternedString()) {
            // With initialText gone, a later sync of this unbound field finds nothing to show and
            // leaves the current text in place.
            FreeMemory(initialText);
            initialText = nullptr;
        }
    }
    RestoreSavedFocus(player);
}

// Takes the saved state only if both the path, compared without case, and the character match. It
// runs after SyncVariable has set the text, because the selection is clamped to the new
// textLength: a saved end of 12 becomes 5 in a text of 5 characters. Clearing the saved state
// keeps a second field from claiming it.
void TextFieldEngine::RestoreSavedFocus(CorePlayer* player) {
    SavedTextFocus& saved = player->savedTextFocus;
    const bool bound = variablePath && *variablePath;
    if (!instance || !bound || !saved.variablePath || !*saved.variablePath || saved.character != character ||
        !EqualsIgnoreCase(saved.variablePath, variablePath)) {
        return;
    }
    // The field that had the keyboard when the seek rebuilt it: its selection, scrolling and focus return.
    selectionBegin = std::clamp(saved.selectionBegin, 0, textLength);
    selectionEnd = std::clamp(saved.selectionEnd, 0, textLength);
    mouseSelecting = saved.mouseSelecting;
    SetHScroll(saved.hscroll);
    SetScroll(saved.scroll);
    saved.Clear();
    player->focusedTextField = instance;
    instance->ComputeBounds(&player->focusRect);
    instance->Invalidate();
}

// Clears first, so that nothing old remains when no bound field has the focus. The path is copied
// because the field frees its own when it is unbound or destroyed.
void SavedTextFocus::Save(CorePlayer* player) {
    Clear();
    DisplayObject* d = player ? player->focusedTextField : nullptr;
    TextFieldEngine* field = d && d->Kind() == kCharEditText ? d->props->textField : nullptr;
    if (!field || !field->variablePath || !*field->variablePath) return;
    variablePath = DuplicateString(field->variablePath);
    character = field->character;
    depth = d->depth;
    selectionBegin = field->selectionBegin;
    selectionEnd = field->selectionEnd;
    hscroll = field->hscroll;
    scroll = field->scroll;
    mouseSelecting = field->mouseSelecting;
}

void SavedTextFocus::Clear() {
    FreeMemory(variablePath);
    variablePath = nullptr;
    character = nullptr;
    depth = selectionBegin = selectionEnd = hscroll = scroll = 0;
    mouseSelecting = false;
}

// The opposite direction to SyncVariable: the field's text goes to the variable. An unbound field
// does nothing, and if GetText gives null the variable keeps its value.
void TextFieldEngine::UpdateVariable() {
    CorePlayer* player = Player();
    if (!player || !variablePath || !*variablePath) return;
    SecurityScope scope;
    if (movie) scope.Enter(player, movie->GetSecurityContext());
    char* text = GetText();
    if (text) player->SetVariableString(movie, variablePath, text);
    FreeMemory(text);
}

// Needs instance, movie and the path still in place to find the table entry, so the destructor
// calls it first. The path ends as null, not empty, so a later RebindVariable registers the field
// without syncing it.
void TextFieldEngine::Unbind() {
    CorePlayer* player = Player();
    if (instance && variablePath && *variablePath && player && player->variableBindings) {
        player->variableBindings->Remove(variablePath, this);
    }
    FreeMemory(variablePath);
    variablePath = nullptr;
}

}  // namespace tvx
