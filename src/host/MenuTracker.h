// An open context menu on the screen: a popup window per menu level (the menu, and the Quality submenu
// beside it), kept inside the screen's usable area, drawn by MenuView, and the pointer and keys while it
// is open: hover highlights, a release over an item chooses it, the arrows, Enter, Escape and mnemonics
// work as in a desktop menu, and a press of any button elsewhere, F10 or the window losing the keyboard
// closes it. The
// movie keeps playing meanwhile; the chosen command is handed to the owner after the menu has closed.
#pragma once
#include <cstdint>

#include "host/MenuView.h"
#include "sys/SystemWindow.h"

namespace tvx {

class DeviceFont;
class PopupMenu;

class MenuTracker {
public:
    // Receives the chosen command (0 when the menu closed without one).
    using ChooseFn = void (*)(void* owner, int32_t id);
    // Left past the first level, or Right on an item without a submenu, asks the owner for the menu
    // beside this one (a menu bar's neighbour); none: the keys stay inside the menu.
    using SideStepFn = void (*)(void* owner, int32_t direction);
    void SetSideStep(SideStepFn step) { sideStep_ = step; }
    // Lights the first item that is not grayed, as a menu opened from the keyboard shows.
    void HighlightFirst();
    MenuTracker(ChooseFn choose, void* owner) : choose_(choose), owner_(owner) {}
    ~MenuTracker();
    MenuTracker(const MenuTracker&) = delete;
    MenuTracker& operator=(const MenuTracker&) = delete;

    // Opens the menu with its top-left corner at a screen point, moved as needed to fit the screen area
    // (x, y, width, height): past the right edge its right edge goes to alternateX (by default the point
    // itself; a bar's title gives its own right edge), past the bottom its bottom goes to alternateY where
    // it fits there (a bar's top; by default it is only moved up). parent is the window that owns the
    // pointer (null: no windows are made, for tests that drive the tracker by screen points).
    bool Open(PopupMenu* menu, int32_t screenX, int32_t screenY, const int32_t screen[4], SystemWindow* parent,
              int32_t alternateX = INT32_MIN, int32_t alternateY = INT32_MIN);
    // Closes the menu and hands the owner the command chosen (id > 0). The stage window takes the keyboard
    // back, unless keyboardBack is false: closed from elsewhere on the desktop, the keyboard stays there.
    void Close(int32_t id, bool keyboardBack = true);
    bool IsOpen() const { return levels_ > 0; }
    // An event while the menu is open; origin is the screen position of the window the event belongs to
    // (looked up by the caller). True when the tracker used it (then the movie does not see it). A key
    // pressed with Ctrl or Alt is no item's letter: it closes the menu and is left to the caller, to do
    // what it does with no menu open.
    bool HandleEvent(const HostEvent& event, int32_t originX, int32_t originY, bool parentHasFocus);
    // The popup window of a level, for finding an event's origin; null when it has none.
    SystemWindow* LevelWindow(int32_t level);
    int32_t LevelCount() const { return levels_; }
    const MenuView& View(int32_t level) const { return level_[level].view; }
    // Screen rectangle of a level: x, y, width, height.
    void LevelRect(int32_t level, int32_t out[4]) const;
    // Shows a level's picture again: its window was exposed (a picture drawn before the window system
    // mapped it is lost).
    void Exposed(int32_t level);

private:
    struct Level {
        MenuView view;
        // The level's popup window (a slot of the window system), shown while hasWindow.
        SystemWindow* window = nullptr;
        bool hasWindow = false;
        int32_t x = 0, y = 0;
    };
    void Place(Level& level, int32_t x, int32_t y, int32_t alternateX, int32_t alternateY = INT32_MIN);
    void Repaint(int32_t level);
    void OpenSubmenu(int32_t position);
    void CloseSubmenu();
    // The level and item under a screen point; false outside every level.
    bool Hit(int32_t x, int32_t y, int32_t* level, int32_t* item) const;
    void Highlight(int32_t level, int32_t item);
    void Activate(int32_t level, int32_t item);

    ChooseFn choose_;
    void* owner_;
    SideStepFn sideStep_ = nullptr;
    static constexpr int32_t kMaxLevels = 2;
    Level level_[kMaxLevels];
    int32_t levels_ = 0;
    int32_t screen_[4] = {0, 0, 0, 0};
    SystemWindow* parent_ = nullptr;
    DeviceFont* font_ = nullptr;
    // A release is an answer only once the pointer has moved over the menu, or after a press made in it:
    // the release of a press that opened the menu, or that was held as the menu opened under it, is not.
    bool pointerMoved_ = false;
    bool pressedInMenu_ = false;
    // Where the pointer was last seen (screen), from where it is as the menu opens: the window system
    // reports a move when a popup appears under a pointer that stayed put, and that must not take the
    // highlight the keys gave, nor count as a move over the menu.
    int32_t pointerX_ = 0, pointerY_ = 0;
};

}  // namespace tvx
