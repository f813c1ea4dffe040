/*
 * Keeps text fields showing the values of script variables. One table maps a variable's path to
 * the head of a chain of fields; a second holds the cells whose values wait to be shown.
 * FlushVariableUpdates walks the waiting cells and RefreshBoundTextFields takes out a single one,
 * and both hand name and value to UpdateBoundFields, which finds the chain and writes the text.
 * Until EnsureVariableBindings has created the tables, no text is updated. When a display subtree
 * is rebound, its old ties are cut before its fields bind again.
 */
#include "player/VariableBindings.h"

#include "core/CString.h"
#include "core/MemoryHeap.h"
#include "player/CharacterRecord.h"
#include "player/CorePlayer.h"
#include "player/DisplayObject.h"
#include "player/Timeline.h"
#include "script/ClipObject.h"
#include "script/NameTable.h"
#include "script/ScriptObject.h"
#include "script/ScriptValue.h"
#include "text/TextFieldEngine.h"

namespace tvx {

// The old head is looked up before the insert puts the new field in its place, and then becomes
// that field's successor. The field must not be in this chain already, or the link would close it
// into a loop.
bool VariableBindings::Add(const char* path, TextFieldEngine* field) {
    if (!path || !field) return false;
    char* key = DuplicateString(path);
    if (!key) return false;
    TextFieldEngine* head = FindFirst(path);
    if (!Insert(key, reinterpret_cast<Value>(field))) {
        FreeMemory(key);
        return false;
    }
    field->nextBound = head;
    return true;
}

// With fields A, B and C added in that order the chain runs C, B, A. Removing C enters the path
// again with B as head; removing B instead links C straight to A and leaves the table alone.
void VariableBindings::Remove(const char* path, TextFieldEngine* field) {
    TextFieldEngine* head = FindFirst(path);
    if (!head || !field) return;
    if (head == field) {
        TextFieldEngine* next = field->nextBound;
        field->nextBound = nullptr;
        if (!next) {
            StringHashTable::Remove(path);
            return;
        }
        // The key is entered again naming the successor; when that cannot be done the entry goes rather
        // than keep naming a field that is leaving.
        char* key = DuplicateString(path);
        if (!key || !Insert(key, reinterpret_cast<Value>(next))) {
            FreeMemory(key);
            StringHashTable::Remove(path);
        }
        return;
    }
    for (TextFieldEngine* f = head; f->nextBound; f = f->nextBound) {
        if (f->nextBound == field) {
            f->nextBound = field->nextBound;
            field->nextBound = nullptr;
            return;
        }
    }
}

TextFieldEngine* VariableBindings::FindFirst(const char* path) const {
    Value value = 0;
    if (!path || !Lookup(path, &value)) return nullptr;
    return reinterpret_cast<TextFieldEngine*>(value);
}

// ---- the player's side ----

VariableBindings* CorePlayer::EnsureVariableBindings() {
    if (variableBindings) return variableBindings;
    // The name table comes first and stays if the next allocation fails, so a later call goes on
    // from there.
    if (!boundVariables) boundVariables = NameTable::Create(collector_, 16);
    if (!boundVariables) return nullptr;
    variableBindings = new VariableBindings();
    if (!variableBindings) return nullptr;
    variableBindings->SetCaseSensitive(NameLookupCaseSensitive());
    hasVariableBindings = true;
    return variableBindings;
}

bool CorePlayer::NameLookupCaseSensitive() const {
    // With no lookup movie set, the bindings compare paths without regard to case.
    return lookupMovie != nullptr && IsLookupCaseSensitive();
}

void CorePlayer::SetVariableString(Timeline* target, const char* path, const char* text) {
    if (!path) return;
    ScriptValue name;
    InternName(&name, path);
    ScriptValue value;
    value.SetString(this, text, target ? target->GetVersion() : CurrentVersion());
    SetVariableByPath(target, name, value);
}

void CorePlayer::UpdateBoundFields(ScriptValue name, ScriptValue value) {
    if (!variableBindings || name.GetType() != ScriptValue::kTagName) return;
    TextFieldEngine* field = variableBindings->FindFirst(NameText(name));
    if (!field) return;
    char* text = ValueToString(value);
    // Converted once for every field of the chain.
    for (; field; field = field->nextBound) {
        // A conversion that yields no text empties the fields rather than handing them null.
        field->SetText(text ? text : "", true);
        if (field->instance) field->instance->Invalidate();
    }
    FreeMemory(text);
}

void CorePlayer::RefreshBoundTextFields(const char* path) {
    if (!variableBindings || !boundVariables || !path) return;
    variableBindings->SetCaseSensitive(NameLookupCaseSensitive());
    ScriptValue name;
    InternName(&name, path);
    bool cs = IsLookupCaseSensitive();
    uint32_t word = 0;
    if (!boundVariables->Lookup(name, &word, cs) || !word) return;
    auto* cell = static_cast<ValueCell*>(WordToPointer(word));
    ScriptValue cellName(cell->name.word);
    ScriptValue value(cell->value.ResolvedWord());
    // Name and value were read from the cell beforehand; taking the entry out keeps the next flush
    // from showing the same change again.
    boundVariables->Remove(name, cs);
    UpdateBoundFields(cellName, value);
}

namespace {

void UnbindClipVariables(CorePlayer* player, DisplayObject* instance) {
    Timeline* t = instance->timeline;
    // Variables are unbound only where the timeline names this instance as its owner; the children
    // are visited either way.
    ScriptObject* root = t && t->owner == instance ? t->GetRootObject() : nullptr;
    if (root) {
        bool cs = player->IsLookupCaseSensitive();
        PropertyIterator it;
        it.Start(root, false);
        while (ScriptProperty* e = it.Next()) {
            ScriptValue bound;
            e->value.GetCellName(&bound);
            if (bound.Tag() != ScriptValue::kTagName) continue;
            if (player->boundVariables) player->boundVariables->Remove(bound, cs);
            // A name that is none takes the value out of its cell.
            e->value.BindToCellWithBarrier(player, ScriptValue());
        }
    }
    for (DisplayObject* c = instance->firstChild; c; c = c->nextSibling) UnbindClipVariables(player, c);
}

void RebindFields(DisplayObject* instance) {
    if (instance->character && instance->character->kind == kCharEditText && instance->props->textField) {
        instance->props->textField->RebindVariable();
    }
    for (DisplayObject* c = instance->firstChild; c; c = c->nextSibling) RebindFields(c);
}

}  // namespace

void CorePlayer::RebindTextFieldsUnder(DisplayObject* instance) {
    if (!instance || !hasVariableBindings) return;
    // The whole subtree is unbound before the first field binds again, so this walk cannot undo a
    // binding the second one makes.
    UnbindClipVariables(this, instance);
    RebindFields(instance);
}

void CorePlayer::ClearBoundFields(Timeline* clip, ScriptValue name) {
    if (!variableBindings) return;
    char* path = MakeVariablePathOfName(clip, name);
    if (!path) return;
    // The chain itself stays as it is: the fields remain bound and only their text is emptied.
    for (TextFieldEngine* field = variableBindings->FindFirst(path); field; field = field->nextBound) {
        field->SetText("", true);
        if (field->instance) field->instance->Invalidate();
    }
    FreeMemory(path);
}

void CorePlayer::FlushVariableUpdates() {
    // A call that arrives while a flush is running returns at once, so a nested one cannot clear
    // the table under the outer walk.
    if (variableFlushDepth != 0) return;
    variableFlushDepth = 1;
    if (boundVariables && variableBindings) {
        // Indexes, not a held pointer: a conversion that runs script may grow the table meanwhile.
        for (uint32_t i = 0; i < boundVariables->capacity; ++i) {
            const NameTable::Entry* entries = boundVariables->Entries();
            // Keys up to kRemovedKey mark slots without a live entry.
            if (!entries || entries[i].key <= NameTable::kRemovedKey || !entries[i].value) continue;
            auto* cell = static_cast<ValueCell*>(WordToPointer(entries[i].value));
            UpdateBoundFields(ScriptValue(cell->name.word), ScriptValue(cell->value.ResolvedWord()));
        }
        boundVariables->Clear();
    }
    // A drag that selects with the pointer outside the focused field goes on scrolling it.
    if (focusedTextField && focusedTextField->Kind() == kCharEditText && focusedTextField->props->textField) {
        focusedTextField->props->textField->AutoScrollWhileSelecting();
    }
    variableFlushDepth = 0;
}

}  // namespace tvx
