// The context menu as the core describes it to the window: the 23 built-in entries with their visibility
// and state, which menu to show (the stage's, the text menu or the link menu), and the movie's own items.
//
// Custom items are plain records in a list the player keeps from one menu build until the next build or
// until an item is chosen (CorePlayer::SetCustomMenuItems / FreeCustomMenuItems). The script values an
// item needs later (its onSelect function, the clip the menu belongs to, the item object) are held by the
// player's menu values, a collector root, for exactly as long as the list lives: scripts and collections
// that run while the menu is open cannot take them away.
#pragma once
#include <cstdint>

#include "core/GarbageCollector.h"

namespace tvx {

class ScriptObject;
class SecurityContext;

constexpr int32_t kContextMenuEntries = 23;
// At most this many custom items are accepted from a movie's ContextMenu.
constexpr int32_t kMaxCustomMenuItems = 15;
// A caption keeps at most this many characters.
constexpr int32_t kMaxMenuCaptionCharacters = 100;

// Entry indices of the model.
enum ContextMenuEntry : int32_t {
    kMenuEditOn = 0, kMenuZoomIn, kMenuZoomOut, kMenu100, kMenuShowAll, kMenuSep0, kMenuHigh, kMenuMedium,
    kMenuLow, kMenuSep1, kMenuPlay, kMenuLoop, kMenuSep2, kMenuRewind, kMenuForward, kMenuBack,
    kMenuNotLoaded, kMenuSep3, kMenuSettings, kMenuSep3a, kMenuPrint, kMenuSep5, kMenuAbout,
};

struct MenuModelEntry {
    const char* name;
    int32_t visible;
    int32_t enabled;
    int32_t checked;
};

struct ContextMenuModel {
    MenuModelEntry entries[kContextMenuEntries];
    // 0 no movie, 1 menu hidden by the movie, 2 a one-frame movie, 3 a movie with frames.
    int32_t kind = 0;
    // The text menu (edit commands) or, over a link, the link menu replaces the stage's.
    bool textMenu = false;
    bool linkMenu = false;
};

// The link the text menu was opened over, which its Open and Copy link act on once the menu has closed
// (frames may run meanwhile): the URL and target window (texts of its own), the security context of the
// field's script object and the field's action target (its root object, counted). A collector root, so
// the object stays reachable until the next menu replaces the record.
struct MenuLinkState : CollectorRoot {
    explicit MenuLinkState(GarbageCollector* collector) : CollectorRoot(collector) {}
    ~MenuLinkState() override;
    MenuLinkState(const MenuLinkState&) = delete;
    MenuLinkState& operator=(const MenuLinkState&) = delete;

    char* url = nullptr;
    char* target = nullptr;
    SecurityContext* context = nullptr;
    ScriptObject* origin = nullptr;
};

struct CustomMenuItem {
    // UTF-8 (the movie's text), owned by the record; "&" kept as the movie wrote it.
    char* caption = nullptr;
    // The caption in the form the window shows (filled by the window), owned by the record.
    char* shownCaption = nullptr;
    // Index of the item's values in the player's menu values: onSelect, the menu's clip, the item.
    int32_t values = -1;
    bool visible = true;
    bool enabled = false;
    bool separatorBefore = false;
    CustomMenuItem* next = nullptr;
};

// The names the movie may not use for its items: true when the caption, compared without ASCII case,
// is the start of a reserved caption, or begins with "Print." or "Settings.".
bool IsReservedMenuCaption(const char* caption);

// The first n characters of UTF-8 text, in bytes: a character is never cut in two.
int32_t Utf8PrefixBytes(const char* text, int32_t characters);

// The 38-word state block of the window's menus (CorePlayer::ComputeMenuState).
constexpr int32_t kMenuStateWords = 38;

}  // namespace tvx
