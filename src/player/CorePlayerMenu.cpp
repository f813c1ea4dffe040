// The context menu model, the movie's ContextMenu objects (onSelect, builtInItems, customItems), the
// checks on custom captions, the choice of a custom item and the state words of the window's menus.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "core/CString.h"
#include "core/MemoryHeap.h"
#include "core/ValueArray.h"
#include "player/ContextMenuModel.h"
#include "player/CorePlayer.h"
#include "player/DisplayObject.h"
#include "player/DisplayRoot.h"
#include "player/MovieStream.h"
#include "player/Timeline.h"
#include "net/SecurityScope.h"
#include "remote/NetStream.h"
#include "remote/SettingsStore.h"
#include "script/ClipObject.h"
#include "script/ScriptObject.h"
#include "script/ScriptValue.h"
#include "text/TextFieldEngine.h"

namespace tvx {

namespace {

// The order is a contract: BuildContextMenu pairs entry i with name i, and the kMenu constants
// index the same positions, some of them as ranges. From kMenuSep1 to kMenuBack is "--sep1--"
// through "Back", seven entries. A name moved here without its constant hides or enables the wrong
// line.
const char* const kEntryNames[kContextMenuEntries] = {
    "--edit on--", "Zoom In", "Zoom Out", "100%", "Show All", "--sep0--", "High", "Med", "Low", "--sep1--",
    "Play", "Loop", "--sep2--", "Rewind", "Forward", "Back", "Movie Not Loaded...", "--sep3--", "Settings...",
    "--sep3a--", "Print", "--sep5--", "About Brambletun Tavro Player 8...",
};

// IsReservedMenuCaption refuses a caption that is any beginning of one of these, so adding a name
// also reserves each shorter form of it.
const char* const kReservedCaptions[] = {
    "Save", "Zoom In", "Zoom Out", "100%", "Show All", "Quality", "Play", "Loop", "Rewind", "Forward", "Back",
    "Movie not loaded", "Settings", "About", "Print", "Show Redraw Regions", "Debugger", "Undo", "Cut", "Copy",
    "Paste", "Delete", "Select All", "Open", "Open in new window", "Copy link",
};

// Elements of a customItems object looked at, at most: an object claiming billions of elements must not
// hold the menu (and the user) for minutes.
constexpr int32_t kMaxCustomElementsScanned = 65536;

// Only ASCII letters fold; bytes of multi-byte UTF-8 characters pass unchanged.
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// When text is the shorter one, its terminator differs from the next prefix character, so the loop
// returns before reading past the end.
bool StartsWithIgnoreCase(const char* text, const char* prefix) {
    for (; *prefix != 0; ++text, ++prefix)
        if (LowerAscii(*text) != LowerAscii(*prefix)) return false;
    return true;
}

// The loop ends at the shorter string; the last comparison is true only if both ended together, so
// "Play" and "Playing" differ.
bool EqualsIgnoreCaseAscii(const char* a, const char* b) {
    for (; *a != 0 && *b != 0; ++a, ++b)
        if (LowerAscii(*a) != LowerAscii(*b)) return false;
    return *a == *b;
}

bool ContainsIgnoreCase(const char* text, const char* word) {
    for (const char* p = text; *p != 0; ++p)
        if (StartsWithIgnoreCase(p, word)) return true;
    return false;
}

// A copy without "&" (AllocateMemory).
char* WithoutAmpersands(const char* text) {
    // Dropping characters can only shorten the text, so its own length plus the terminator is
    // always enough. The text must not be null.
    const size_t n = std::strlen(text);
    char* out = static_cast<char*>(AllocateMemory(n + 1));
    if (out == nullptr) return nullptr;
    char* q = out;
    for (const char* p = text; *p != 0; ++p)
        if (*p != '&') *q++ = *p;
    *q = 0;
    return out;
}

// Bytes from 0x80 up are not blank, so trimming never cuts into a multi-byte character.
bool IsBlankByte(unsigned char c) { return c <= 0x20 || c == 0x7f; }

// The script object of an instance, or null.
ScriptObject* ScriptObjectOf(DisplayObject* d) {
    // Having a timeline is not enough: the instance must be that timeline's owner, otherwise the
    // object returned would be another instance's.
    if (d == nullptr || d->timeline == nullptr || d->timeline->owner != d) return nullptr;
    return d->timeline->GetRootObject();
}

// A boolean member: true when it is a boolean (value stored), false when missing or of another type.
bool ReadBooleanMember(CorePlayer* player, ScriptObject* object, const char* name, bool* value) {
    ScriptValue v;
    if (!player->GetMemberByName(object, name, &v, 0, nullptr)) return false;
    v = v.Resolved();
    // No conversion is made: a number or string counts as missing. The value is then left
    // untouched, which lets callers preset a default.
    if (!v.IsBoolean()) return false;
    *value = v.GetBoolean() != 0;
    return true;
}

}  // namespace

// The test runs from the caption to the names: the caption is refused when a reserved name begins
// with it. "Zoom" is refused because of "Zoom In", while "Zoom Into" is longer than both zoom
// names and passes. An empty caption begins every name and is refused too.
bool IsReservedMenuCaption(const char* caption) {
    if (caption == nullptr) return false;
    const size_t n = std::strlen(caption);
    for (const char* name : kReservedCaptions)
        if (n <= std::strlen(name) && StartsWithIgnoreCase(name, caption)) return true;
    // These two also catch captions longer than the reserved name, such as "Print...", while
    // "Printer" still passes.
    return StartsWithIgnoreCase(caption, "Print.") || StartsWithIgnoreCase(caption, "Settings.");
}

// Counts whole characters, so a cut at the result never splits one. For "aéb" and two characters
// the lead bytes of "a" and "é" are counted, then the continuation byte of "é", giving 3. A
// shorter text gives its full length.
int32_t Utf8PrefixBytes(const char* text, int32_t characters) {
    int32_t bytes = 0;
    for (int32_t k = 0; k < characters && text[bytes] != 0; ++k) {
        ++bytes;
        // Continuation bytes belong to the character they follow.
        while ((static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80) ++bytes;
    }
    return bytes;
}

// Returns a new string the caller must free, or null when the caption is refused. The list holds
// the items accepted so far and is only read, to find duplicates.
char* CorePlayer::CheckCustomMenuCaption(ScriptValue captionValue, CustomMenuItem* list, bool withoutAmpersands) {
    char* text = ValueToString(captionValue);
    if (text == nullptr) return nullptr;
    // Blanks and control characters around the caption go.
    const char* start = text;
    while (*start != 0 && IsBlankByte(static_cast<unsigned char>(*start))) ++start;
    size_t length = std::strlen(start);
    while (length > 0 && IsBlankByte(static_cast<unsigned char>(start[length - 1]))) --length;
    // Nothing but blanks was left.
    if (length == 0) {
        FreeMemory(text);
        return nullptr;
    }
    // The trimmed text moves to the front of its block, so that text stays the pointer to free.
    // The ranges can overlap, hence memmove.
    std::memmove(text, start, length);
    text[length] = 0;
    // The cut comes before the checks, so they judge the caption as it will be kept. Two captions
    // that differ only beyond the limit therefore count as duplicates.
    text[Utf8PrefixBytes(text, kMaxMenuCaptionCharacters)] = 0;
    char* plain = WithoutAmpersands(text);
    // All checks use the copy without "&", otherwise "P&lay" would get past the entry "Play". A
    // caption made only of "&" is empty here and refused. The last three words are refused
    // anywhere in the caption, not just at its start.
    bool refused = plain == nullptr || *plain == 0 || IsBuiltInMenuCaption(plain) || IsReservedMenuCaption(plain) ||
                   ContainsIgnoreCase(plain, "Brambletun") || ContainsIgnoreCase(plain, "Tavro Player") ||
                   ContainsIgnoreCase(plain, "Settings");
    // "&Help" and "help" are duplicates: neither "&" nor case tells items apart. A failed copy
    // refuses the caption instead of skipping the comparison.
    for (CustomMenuItem* item = list; item != nullptr && !refused; item = item->next) {
        char* other = WithoutAmpersands(item->caption);
        refused = other == nullptr || EqualsIgnoreCaseAscii(other, plain);
        FreeMemory(other);
    }
    if (refused) {
        FreeMemory(plain);
        FreeMemory(text);
        return nullptr;
    }
    // Exactly one of the two buffers goes to the caller; the other is freed here.
    if (withoutAmpersands) {
        FreeMemory(text);
        return plain;
    }
    FreeMemory(plain);
    return text;
}

// The result points at the player's own contextMenu_, so the next call overwrites it. Custom items
// are returned through customItems as a list that starts out null and stays so unless
// FireMenuSelect gets as far as reading some.
ContextMenuModel* CorePlayer::BuildContextMenu(bool keyboard, int32_t x, int32_t y, CustomMenuItem** customItems,
                                               int32_t /*reserved*/) {
    ContextMenuModel* model = &contextMenu_;
    if (customItems != nullptr) *customItems = nullptr;
    // Each call starts from the full table, so nothing a script hid for the previous menu carries
    // over.
    for (int32_t i = 0; i < kContextMenuEntries; ++i) model->entries[i] = {kEntryNames[i], 1, 1, 0};
    model->entries[kMenuEditOn].visible = 0;
    model->textMenu = false;
    model->linkMenu = false;
    // A menu opened by key goes by the focused field, one opened by mouse by the textCursorState
    // that TrackMouse left: 1 over a link, 2 over selectable text.
    const bool textMenu = keyboard ? focusedTextField != nullptr : textCursorState != 0;
    const int32_t version = rootLevel != nullptr ? rootLevel->GetOwnVersion() : 0;
    if (textMenu) {
        model->entries[kMenuEditOn].visible = 1;
        model->textMenu = true;
        // A link menu only remembers the link and returns, so no onSelect runs and no custom items
        // are read for it.
        if (!keyboard && textCursorState == 1) {
            model->linkMenu = true;
            TakeMenuLinkAt(Point{x, y});
            return model;
        }
        // A text menu has no kind of its own; 3 is passed because FireMenuSelect does nothing
        // below 2.
        if (version >= 7) FireMenuSelect(model, customItems, true, 3, keyboard, x, y);
        return model;
    }
    const bool loaded = IsRootLoaded();
    int32_t kind = 0;
    // 0 is not loaded, 1 is loaded with showMenu off, 2 is a single frame, and 3 is several frames
    // or a video file, which alone gets the playback entries.
    if (loaded) kind = !showMenu ? 1 : rootLevel->frameCount > 1 || VideoFileStream() != nullptr ? 3 : 2;
    model->kind = kind;
    // A frame labelled "!#p" turns printing off; a negative result means there is no such label.
    const bool printEnabled = loaded && rootLevel->FindFrameLabel("!#p", 0) < 0;
    MenuModelEntry* e = model->entries;
    if (kind == 0) {
        e[kMenuNotLoaded].enabled = 0;
        e[kMenuSettings].visible = 0;
        e[kMenuSep3a].visible = 0;
    } else {
        e[kMenuNotLoaded].visible = 0;
    }
    if (kind < 3)
        for (int32_t i = kMenuSep1; i <= kMenuBack; ++i) e[i].visible = 0;
    // What stays visible for kind 1 is Settings, sep3a and About; for kind 0 it is the disabled
    // "Movie Not Loaded...", sep5 and About.
    if (kind < 2) {
        for (int32_t i = kMenuZoomIn; i <= kMenuLow; ++i) e[i].visible = 0;
        e[kMenuSep3].visible = 0;
        e[kMenuPrint].visible = 0;
    }
    if (kind == 1) e[kMenuSep5].visible = 0;
    e[kMenuPrint].enabled = printEnabled ? 1 : 0;
    e[kMenuSettings].enabled = settingsStore != nullptr && settingsStore->StageFitsPanel() ? 1 : 0;
    // This must come last, because the menu's builtInItems overwrite the visibility set above.
    if (version >= 7) FireMenuSelect(model, customItems, false, kind, keyboard, x, y);
    return model;
}

MenuLinkState::~MenuLinkState() {
    FreeMemory(url);
    FreeMemory(target);
    // Gives back the reference TakeMenuLinkAt added. The context is not released here.
    if (origin != nullptr) ReleaseObjectRef(origin);
}

// The previous link is dropped before the search, so when the point has no link, menuLink_ stays
// null and OpenMenuLink and CopyMenuLink return false.
void CorePlayer::TakeMenuLinkAt(Point point) {
    delete menuLink_;
    menuLink_ = nullptr;
    DisplayObject* instance = display != nullptr ? display->FindMouseTargetAt(point, false) : nullptr;
    TextFieldEngine* field = instance != nullptr && instance->Kind() == kCharEditText ? instance->props->textField
                                                                                      : nullptr;
    if (field == nullptr) return;
    const Point local = field->MapPointToField(point);
    char* target = nullptr;
    char* url = field->LinkAtPoint(local.x, local.y, &target);
    // The url and target strings belong to this method until a record takes them, so both are
    // freed on the way out.
    if (url == nullptr || (menuLink_ = new MenuLinkState(GetCollector())) == nullptr) {
        FreeMemory(url);
        FreeMemory(target);
        return;
    }
    menuLink_->url = url;
    menuLink_->target = target != nullptr ? target : DuplicateString("");
    // The field's own script object speaks for its sandbox; a field without one, its movie.
    ClipObject* object = instance->timeline != nullptr && instance->timeline->owner == instance
                             ? instance->timeline->GetRootObject()
                             : nullptr;
    Timeline* actions = instance->GetActionTarget();
    menuLink_->context = object != nullptr ? object->GetSecurityContext() : nullptr;
    if (menuLink_->context == nullptr && actions != nullptr && actions->rootMovie != nullptr)
        menuLink_->context = actions->rootMovie->GetSecurityContext();
    // The counted reference keeps the script object alive while the menu is open, even if its clip
    // is removed meanwhile.
    if (ClipObject* origin = actions != nullptr ? actions->GetRootObject() : nullptr) {
        AddObjectRef(origin);
        menuLink_->origin = origin;
    }
}

bool CorePlayer::OpenMenuLink() {
    if (menuLink_ == nullptr || menuLink_->url == nullptr) return false;
    // The field's clip (when it still exists) and sandbox stand behind the request, as for a click.
    clickOrigin = menuLink_->origin != nullptr ? menuLink_->origin->GetTimeline() : nullptr;
    clickContext = menuLink_->context;
    return OpenBrowserWindow(menuLink_->url, menuLink_->target, true);
}

bool CorePlayer::CopyMenuLink() {
    // An empty url is refused here, so the clipboard keeps its old content.
    if (menuLink_ == nullptr || menuLink_->url == nullptr || *menuLink_->url == 0) return false;
    CopyTextToClipboard(menuLink_->url, CurrentVersion());
    return true;
}

// Callers use rootLevel without a null check once this is true.
bool CorePlayer::IsRootLoaded() const {
    return rootLevel != nullptr && rootLevel->HeaderParsed() && rootLevel->status == 0;
}

// Finds the object the menu was opened on and the "menu" member that applies to it, then hands
// both to ApplyContextMenu. Without such a menu the built-in entries stay as BuildContextMenu set
// them.
void CorePlayer::FireMenuSelect(ContextMenuModel* model, CustomMenuItem** customItems, bool textMenu, int32_t kind,
                                bool keyboard, int32_t x, int32_t y) {
    (void)model;
    if (kind < 2 || rootLevel == nullptr || display == nullptr) return;
    const int32_t version = rootLevel->GetOwnVersion();
    DisplayObject* owner = nullptr;
    bool useLevel0 = false;
    if (keyboard) {
        if (textMenu) {
            owner = focusedTextField;
        } else {
            useLevel0 = true;
        }
    } else if (version >= 8) {
        // The forced move updates tracking even if the position is unchanged. Its handlers may
        // move clips, so the search for the instance comes after it.
        OnMouseMove(x, y, true);
        owner = display->FindInstanceAt(Point{x, y});
    } else {
        owner = display->FindMouseTargetAt(Point{x, y}, false);
    }
    // A shape or static text has no script object: the clip whose content it is owns the menu.
    while (owner != nullptr && ScriptObjectOf(owner) == nullptr && owner->parent != nullptr) owner = owner->parent;
    ScriptValue menu;
    ScriptObject* ownerObject = ScriptObjectOf(owner);
    // A key press outside text, or a point with nothing under it, uses the root's own menu and
    // names the root as the owner.
    if (owner == nullptr || useLevel0) {
        ScriptObject* level = rootLevel->GetRootObject();
        if (level == nullptr) return;
        SecurityScope scope;
        scope.EnterForObject(this, level);
        GetMemberByName(level, "menu", &menu, 0, nullptr);
        ownerObject = level;
    } else {
        if (ownerObject == nullptr) return;
        bool found = false;
        // The nearest object with a defined "menu" wins, from the owner up through its parents.
        // The ownerObject stays the one the search began at, so the handler learns where the menu
        // was opened, not which parent supplied it.
        for (DisplayObject* d = owner; d != nullptr && !found; d = d->parent) {
            ScriptObject* o = ScriptObjectOf(d);
            if (o == nullptr) continue;
            SecurityScope scope;
            scope.EnterForObject(this, o);
            found = GetMemberByName(o, "menu", &menu, 0, nullptr) && !menu.Resolved().IsUndefined();
        }
        if (!found) {
            // From version 8 the root's menu is the last resort; in version 7 a search without
            // result ends here.
            if (version < 8) return;
            ScriptObject* level = rootLevel->GetRootObject();
            if (level == nullptr) return;
            SecurityScope scope;
            scope.EnterForObject(this, level);
            GetMemberByName(level, "menu", &menu, 0, nullptr);
        }
    }
    ScriptObject* menuObject = ValueToObject(menu.Resolved());
    if (menuObject == nullptr) return;
    ApplyContextMenu(ownerObject, menuObject, customItems, textMenu, kind);
}

// The order matters: onSelect runs first so that the handler can still change builtInItems and
// customItems, which are read only afterwards.
void CorePlayer::ApplyContextMenu(ScriptObject* owner, ScriptObject* menu, CustomMenuItem** customItems, bool textMenu,
                                  int32_t kind) {
    // Held for the whole of the work: onSelect may drop every other reference to them.
    ScriptValue holdMenu, holdOwner;
    holdMenu.ReplaceWithObject(menu);
    if (owner != nullptr) holdOwner.ReplaceWithObject(owner);
    ScriptValue onSelect;
    if (GetMemberByName(menu, "onSelect", &onSelect, 0, nullptr)) {
        ScriptObject* f = onSelect.Resolved().GetObjectPointer();
        if (f != nullptr && f->IsFunction()) {
            // The operand count is noted so that whatever the call leaves behind is dropped and
            // the stack ends as it was.
            const int32_t before = OperandCount();
            PushPendingValue(ScriptValue::Pointer(menu, ScriptValue::kTagObject));
            PushPendingValue(owner != nullptr ? ScriptValue::Pointer(owner, ScriptValue::kTagObject) : ScriptValue());
            if (CallMethodByName(menu, nullptr, "", 2, 0, f, 0, 0) == 1) RunActions(1);
            while (OperandCount() > before) DropValue();
        }
    }
    MenuModelEntry* e = contextMenu_.entries;
    ScriptValue items;
    // A text menu ignores builtInItems, but custom items are read for both sorts of menu.
    if (!textMenu && GetMemberByName(menu, "builtInItems", &items, 0, nullptr)) {
        if (ScriptObject* b = items.Resolved().GetObjectPointer()) {
            ScriptValue hold;
            hold.ReplaceWithObject(b);
            // Returns true only for a member that is true. A missing or non-boolean member leaves
            // its entries as they were, yet counts as false for the separators below.
            auto read = [&](const char* name, std::initializer_list<int32_t> entries) {
                bool value = false;
                if (!ReadBooleanMember(this, b, name, &value)) return false;
                for (int32_t i : entries) e[i].visible = value ? 1 : 0;
                return value;
            };
            const bool zoom = read("zoom", {kMenuZoomIn, kMenuZoomOut, kMenu100, kMenuShowAll});
            const bool quality = read("quality", {kMenuHigh, kMenuMedium, kMenuLow});
            e[kMenuSep0].visible = zoom && quality ? 1 : 0;
            bool play = false, loop = false, rewind = false, forwardBack = false;
            // For kind 2 these entries were hidden by BuildContextMenu, and skipping them here
            // means a script cannot bring them back.
            if (kind == 3) {
                play = read("play", {kMenuPlay});
                loop = read("loop", {kMenuLoop});
                e[kMenuSep1].visible = (play || loop) && (zoom || quality) ? 1 : 0;
                rewind = read("rewind", {kMenuRewind});
                forwardBack = read("forward_back", {kMenuForward, kMenuBack});
                // A separator shows only with something on both sides of it. With just zoom and
                // rewind on, sep1 gets 0 and sep2 gets 1, so one line stands between the two
                // groups.
                e[kMenuSep2].visible = (rewind || forwardBack) && (zoom || quality || play || loop) ? 1 : 0;
            }
            e[kMenuSep3].visible = zoom || quality || play || loop || rewind || forwardBack ? 1 : 0;
            // Only visibility changes: print set to true does not enable an entry that the "!#p"
            // label disabled.
            read("print", {kMenuPrint, kMenuSep3a});
            hold.Clear();
        }
    }
    if (customItems != nullptr && GetMemberByName(menu, "customItems", &items, 0, nullptr)) {
        if (ScriptObject* list = items.Resolved().GetObjectPointer()) {
            ScriptValue hold;
            hold.ReplaceWithObject(list);
            ReadCustomMenuItems(list, owner, customItems);
            hold.Clear();
        }
    }
    holdOwner.Clear();
    holdMenu.Clear();
}

// Appends to the list at out. Each accepted item is linked before the next element is read,
// because CheckCustomMenuCaption searches that same list for duplicates.
void CorePlayer::ReadCustomMenuItems(ScriptObject* list, ScriptObject* owner, CustomMenuItem** out) {
    ScriptValue lengthValue;
    GetMemberByName(list, "length", &lengthValue, 0, nullptr);
    int32_t length = ScriptValue::ToInteger(lengthValue.Resolved());
    // A negative length needs no care, as the loop below then never starts.
    if (length > kMaxCustomElementsScanned) length = kMaxCustomElementsScanned;
    CustomMenuItem** tail = out;
    while (*tail != nullptr) tail = &(*tail)->next;
    int32_t accepted = 0;
    // Items already in the list count towards kMaxCustomMenuItems.
    for (CustomMenuItem* i = *out; i != nullptr; i = i->next) ++accepted;
    if (menuValues_ == nullptr) menuValues_ = new ValueArray(GetCollector());
    for (int32_t index = 0; index < length && accepted < kMaxCustomMenuItems && !scriptAbort; ++index) {
        char name[16];
        // The highest index is 65535, so the name always fits.
        std::snprintf(name, sizeof name, "%d", index);
        ScriptValue element;
        if (!GetMemberByName(list, name, &element, 0, nullptr)) continue;
        ScriptObject* item = element.Resolved().GetObjectPointer();
        if (item == nullptr) continue;
        // The item is held because the member reads below can run script code that drops its last
        // other reference.
        ScriptValue holdItem;
        holdItem.ReplaceWithObject(item);
        ScriptValue caption, onSelect;
        char* text = nullptr;
        if (GetMemberByName(item, "caption", &caption, 0, nullptr) && caption.Resolved().IsString())
            text = CheckCustomMenuCaption(caption.Resolved(), *out, false);
        const bool hasHandler = GetMemberByName(item, "onSelect", &onSelect, 0, nullptr) &&
                                onSelect.Resolved().GetObjectPointer() != nullptr;
        if (text == nullptr || !hasHandler || menuValues_ == nullptr) {
            FreeMemory(text);
            holdItem.Clear();
            continue;
        }
        auto* record = new CustomMenuItem;
        if (record == nullptr) {
            FreeMemory(text);
            holdItem.Clear();
            continue;
        }
        record->caption = text;
        // For these three, a missing or non-boolean member keeps the default of a new
        // CustomMenuItem.
        ReadBooleanMember(this, item, "separatorBefore", &record->separatorBefore);
        ReadBooleanMember(this, item, "enabled", &record->enabled);
        ReadBooleanMember(this, item, "visible", &record->visible);
        // The values stay reachable (a root with counted references) until the list is freed.
        record->values = static_cast<int32_t>(menuValues_->Count());
        // Three slots in a fixed order, handler, owner and item, which SelectCustomMenuItem reads
        // at values + 0, 1 and 2. Starting from an empty array, the second accepted item gets
        // values 3. A null owner still takes a slot, with an undefined value, to keep the offsets
        // right.
        for (ScriptValue v : {onSelect.Resolved(),
                              owner != nullptr ? ScriptValue::Pointer(owner, ScriptValue::kTagObject) : ScriptValue(),
                              ScriptValue::Pointer(item, ScriptValue::kTagObject)}) {
            ScriptValue counted;
            counted.InitCopy(v);
            // Once pushed, the counted reference belongs to the array, and FreeCustomMenuItems
            // clears it; only a failed push is undone here.
            if (!menuValues_->Push(counted)) counted.Clear();
        }
        *tail = record;
        tail = &record->next;
        ++accepted;
        holdItem.Clear();
    }
}

void CorePlayer::SetCustomMenuItems(CustomMenuItem* list) {
    // Setting the current list again must do nothing, or the list would be freed while still in
    // use.
    if (list == customMenuItems) return;
    CustomMenuItem* old = customMenuItems;
    // The member is emptied before the old items are freed, so it never points at a deleted one.
    customMenuItems = nullptr;
    for (CustomMenuItem* i = old; i != nullptr;) {
        CustomMenuItem* next = i->next;
        FreeMemory(i->caption);
        FreeMemory(i->shownCaption);
        delete i;
        i = next;
    }
    customMenuItems = list;
}

// Frees the items and the values they index together. Each value is cleared by hand before the
// array goes, to give back the reference counted when it was pushed. Any CustomMenuItem pointer
// from the installed list is invalid afterwards.
void CorePlayer::FreeCustomMenuItems() {
    SetCustomMenuItems(nullptr);
    if (menuValues_ != nullptr) {
        for (uint32_t i = 0; i < menuValues_->Count(); ++i) menuValues_->Data()[i].Clear();
        delete menuValues_;
        menuValues_ = nullptr;
    }
}

// Runs the handler of the chosen item and then frees the whole list, even if nothing ran, so the
// caller must not use item again.
bool CorePlayer::SelectCustomMenuItem(CustomMenuItem* item) {
    bool ran = false;
    // All three slots must exist: values 3 needs a count of at least 6.
    if (item != nullptr && menuValues_ != nullptr && item->values >= 0 &&
        static_cast<uint32_t>(item->values + 2) < menuValues_->Count()) {
        ScriptValue* v = menuValues_->Data() + item->values;
        ScriptObject* f = v[0].Resolved().GetObjectPointer();
        if (f != nullptr) {
            const int32_t before = OperandCount();
            // Item first, owner last, matching the menu and owner pushed in ApplyContextMenu; the
            // item is also the object the handler is called on.
            PushPendingValue(v[2]);
            PushPendingValue(v[1]);
            ScriptObject* self = v[2].Resolved().GetObjectPointer();
            if (CallMethodByName(self, nullptr, "", 2, 0, f, 0, 0) == 1) RunActions(1);
            while (OperandCount() > before) DropValue();
            ran = true;
        }
    }
    FreeCustomMenuItems();
    return ran;
}

NetStream* CorePlayer::VideoFileStream() {
    // IsRootLoaded comes first because it also proves rootLevel is not null.
    if (!IsRootLoaded() || rootLevel->ContentKind() != MovieStream::kContentVideoFile || !rootLevel->owner)
        return nullptr;
    // The movie made of the file shows it in its one Video, which its NetStream plays.
    for (DisplayObject* child = rootLevel->owner->firstChild; child != nullptr; child = child->nextSibling) {
        if (child->Kind() != kCharVideo || child->timeline == nullptr) continue;
        MediaSource* source = child->timeline->videoSource;
        // The kind is checked before the cast, since static_cast does not verify the type itself.
        if (source != nullptr && source->SourceKind() == MediaSource::kStream)
            return static_cast<NetStream*>(source);
    }
    return nullptr;
}

// Words come in pairs: the even one tells whether an entry is enabled, the odd one after it
// whether it is checked. Words not set below stay 0. The array belongs to the player and is
// overwritten by the next call.
const int32_t* CorePlayer::ComputeMenuState() {
    int32_t* w = menuState_;
    for (int32_t i = 0; i < kMenuStateWords; ++i) w[i] = 0;
    const bool loaded = IsRootLoaded();
    const bool zoomed = !zoomRect.IsEmpty();
    // With no loaded root these read as 0, so rootLevel is not touched.
    const int32_t frames = loaded ? rootLevel->frameCount : 0;
    const int32_t frame = loaded ? rootLevel->currentFrame : 0;
    const uint16_t flags = loaded ? rootLevel->flags : 0;
    w[0] = loaded;
    // Checked only when neither a zoom nor the no-scale mode is in force; the mode is in the low
    // four bits of scaleMode.
    w[1] = loaded && !zoomed && (scaleMode & 0xF) != kScaleNoScale;
    w[2] = loaded;
    w[4] = loaded && zoomed;
    w[6] = loaded;
    w[7] = (scaleMode & 0xF) == kScaleNoScale;
    w[8] = 1;
    w[9] = quality == kQualityHigh;
    w[10] = 1;
    w[11] = quality == kQualityLow;
    w[12] = 1;
    w[13] = quality == kQualityMedium;
    w[14] = loaded && frames >= 2;
    w[15] = loaded && (flags & Timeline::kPlaying) != 0;
    w[16] = loaded && frame > 0;
    // Stepping forward ends once the end is reached, while w[16] and w[20] need a frame after the
    // first.
    w[18] = loaded && (flags & Timeline::kEndReached) == 0;
    w[20] = loaded && frame > 0;
    w[22] = loaded && frames >= 2;
    w[23] = loaded && (flags & Timeline::kLoop) != 0;
    // For a video file the stream's state replaces the frame-based words set above.
    if (const NetStream* video = loaded ? VideoFileStream() : nullptr) {
        // Its pictures are the frames: Loop stays grayed and unchecked, a video does not loop.
        w[14] = 1;
        w[15] = video->PlaysOn();
        w[16] = w[20] = !video->ShowsFirstPicture();
        w[18] = !video->Ended();
        w[23] = 0;
    }
    TextFieldEngine* field = focusedTextField != nullptr && focusedTextField->Kind() == kCharEditText
                                 ? focusedTextField->props->textField
                                 : nullptr;
    // Each bit feeds one even word, so a state of 0x6 sets w[26] and w[28] only. Without a focused
    // edit field all five stay 0.
    const uint32_t edit = field != nullptr ? field->GetEditMenuState() : 0;
    w[26] = (edit & 0x2) != 0;
    w[28] = (edit & 0x4) != 0;
    w[30] = (edit & 0x8) != 0;
    w[32] = (edit & 0x10) != 0;
    w[34] = (edit & 0x20) != 0;
    // The same label test as in BuildContextMenu, so both menus agree on printing.
    w[36] = loaded && rootLevel->FindFrameLabel("!#p", 0) < 0;
    return w;
}

}  // namespace tvx
