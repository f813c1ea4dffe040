#include "host/MenuTracker.h"

#include <cstddef>
#include <vector>

#include "host/PopupMenu.h"
#include "sys/DeviceFonts.h"

namespace tvx {

namespace {

// Windows virtual keys the menu answers.
constexpr int32_t kVkReturn = 13, kVkEscape = 27, kVkLeft = 37, kVkUp = 38, kVkRight = 39, kVkDown = 40;
constexpr int32_t kVkF10 = 0x79;

// Shift, Control, Alt, the locks and the Windows keys (and keys without a number, such as AltGr on some
// maps): held for the key that follows, never an answer of their own.
bool IsModifierKey(int32_t key) {
    return key == 0 || key == 16 || key == 17 || key == 18 || key == 20 || key == 91 || key == 92 || key == 144 ||
           key == 145;
}

}  // namespace

MenuTracker::~MenuTracker() {
    // The popups are hidden, not destroyed: the window system keeps them until it stops. Nothing else
    // is touched: the owner's window may be gone already.
    for (int32_t i = 0; i < levels_; ++i)
        if (level_[i].hasWindow) level_[i].window->Hide();
    delete font_;
}

void MenuTracker::LevelRect(int32_t level, int32_t out[4]) const {
    const Level& l = level_[level];
    out[0] = l.x;
    out[1] = l.y;
    out[2] = l.view.Width();
    out[3] = l.view.Height();
}

SystemWindow* MenuTracker::LevelWindow(int32_t level) {
    return level >= 0 && level < levels_ && level_[level].hasWindow ? level_[level].window : nullptr;
}

void MenuTracker::Place(Level& level, int32_t x, int32_t y, int32_t alternateX, int32_t alternateY) {
    const int32_t w = level.view.Width(), h = level.view.Height();
    const int32_t right = screen_[0] + screen_[2], bottom = screen_[1] + screen_[3];
    // Past the right edge the menu opens to the other side of the point (or of its parent item).
    if (x + w > right) x = alternateX - w;
    if (x + w > right) x = right - w;
    if (x < screen_[0]) x = screen_[0];
    // Past the bottom it ends at the other edge given (a bar menu opens above its bar), else it moves up.
    if (y + h > bottom) y = alternateY != INT32_MIN && alternateY - h >= screen_[1] ? alternateY - h : bottom - h;
    if (y < screen_[1]) y = screen_[1];
    level.x = x;
    level.y = y;
}

bool MenuTracker::Open(PopupMenu* menu, int32_t screenX, int32_t screenY, const int32_t screen[4],
                       SystemWindow* parent, int32_t alternateX, int32_t alternateY) {
    Close(-1);
    if (menu == nullptr) return false;
    for (int32_t i = 0; i < 4; ++i) screen_[i] = screen[i];
    parent_ = parent;
    if (font_ == nullptr) font_ = DeviceFont::Open("_sans", false, false);
    Level& level = level_[0];
    level.view.Layout(menu, font_);
    Place(level, screenX, screenY, alternateX == INT32_MIN ? screenX : alternateX, alternateY);
    levels_ = 1;
    pointerMoved_ = pressedInMenu_ = false;
    pointerX_ = screenX;
    pointerY_ = screenY;
    if (parent_ != nullptr) {
        int32_t originX = 0, originY = 0;
        parent_->GetPointer(&pointerX_, &pointerY_);
        parent_->GetScreenOrigin(&originX, &originY);
        pointerX_ += originX;
        pointerY_ += originY;
    }
    level.window = parent_ != nullptr ? PopupWindowSlot(0) : nullptr;
    if (level.window != nullptr)
        level.hasWindow = level.window->ShowPopup(level.x, level.y, level.view.Width(), level.view.Height());
    // A click outside the program's windows closes the menu too, also where no window manager tells of it.
    if (parent_ != nullptr) parent_->WatchOutsidePresses(true);
    Repaint(0);
    return true;
}

void MenuTracker::HighlightFirst() {
    if (levels_ == 0) return;
    Highlight(levels_ - 1, level_[levels_ - 1].view.NextSelectable(-1, 1));
}

void MenuTracker::Close(int32_t id, bool keyboardBack) {
    const bool wasOpen = levels_ > 0;
    for (int32_t i = 0; i < levels_; ++i) {
        if (level_[i].hasWindow) level_[i].window->Hide();
        level_[i].hasWindow = false;
        level_[i].view.highlight = -1;
    }
    levels_ = 0;
    if (wasOpen && parent_ != nullptr) parent_->WatchOutsidePresses(false);
    // The popup may have taken the keyboard; the movie's window has it again. Not from another program
    // whose window a press gave it: the person would type into one window and be heard by the other.
    if (wasOpen && parent_ != nullptr && keyboardBack) parent_->TakeFocus();
    if (wasOpen && id >= 0 && choose_ != nullptr) choose_(owner_, id);
}

void MenuTracker::Repaint(int32_t index) {
    Level& level = level_[index];
    if (!level.hasWindow) return;
    const int32_t w = level.view.Width(), h = level.view.Height();
    std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * 4);
    level.view.Paint(pixels.data(), w * 4, font_);
    level.window->UpdateRect(pixels.data(), w * 4, 0, 0, w, h);
    level.window->Present(true);
}

void MenuTracker::Exposed(int32_t level) {
    if (level >= 0 && level < levels_) Repaint(level);
}

void MenuTracker::OpenSubmenu(int32_t position) {
    PopupMenu::Item* item = level_[0].view.Menu()->At(position);
    if (item == nullptr || item->submenu == nullptr) return;
    if (levels_ == 2 && level_[1].view.Menu() == item->submenu) return;
    CloseSubmenu();
    Level& sub = level_[1];
    sub.view.Layout(item->submenu, font_);
    const Level& top = level_[0];
    Place(sub, top.x + top.view.Width() - MenuView::kBorder,
          top.y + top.view.ItemTop(position) - MenuView::kPadding - MenuView::kBorder, top.x);
    levels_ = 2;
    sub.window = parent_ != nullptr ? PopupWindowSlot(1) : nullptr;
    if (sub.window != nullptr) sub.hasWindow = sub.window->ShowPopup(sub.x, sub.y, sub.view.Width(), sub.view.Height());
    Repaint(1);
}

void MenuTracker::CloseSubmenu() {
    if (levels_ < 2) return;
    if (level_[1].hasWindow) level_[1].window->Hide();
    level_[1].hasWindow = false;
    level_[1].view.highlight = -1;
    levels_ = 1;
}

bool MenuTracker::Hit(int32_t x, int32_t y, int32_t* level, int32_t* item) const {
    for (int32_t i = levels_ - 1; i >= 0; --i) {
        const Level& l = level_[i];
        if (x < l.x || y < l.y || x >= l.x + l.view.Width() || y >= l.y + l.view.Height()) continue;
        *level = i;
        *item = l.view.ItemAt(x - l.x, y - l.y);
        return true;
    }
    return false;
}

void MenuTracker::Highlight(int32_t level, int32_t item) {
    if (level_[level].view.highlight == item) return;
    level_[level].view.highlight = item;
    Repaint(level);
}

void MenuTracker::Activate(int32_t level, int32_t item) {
    const MenuView& view = level_[level].view;
    const PopupMenu::Item* entry = view.Menu()->At(item);
    if (entry == nullptr) return;
    if (entry->submenu != nullptr && level == 0) {
        OpenSubmenu(item);
        Highlight(1, level_[1].view.NextSelectable(-1, 1));
        return;
    }
    if (view.IsChoosable(item)) Close(entry->id);
}

bool MenuTracker::HandleEvent(const HostEvent& event, int32_t originX, int32_t originY, bool parentHasFocus) {
    if (levels_ == 0) return false;
    const int32_t x = originX + event.x, y = originY + event.y;
    int32_t level = -1, item = -1;
    switch (event.kind) {
        case HostEvent::kMouseMove:
            if (x == pointerX_ && y == pointerY_) return true;
            pointerX_ = x;
            pointerY_ = y;
            if (Hit(x, y, &level, &item)) {
                pointerMoved_ = true;
                if (level == 0 && levels_ == 2 && item != level_[0].view.highlight) CloseSubmenu();
                const PopupMenu::Item* entry = level_[level].view.Menu()->At(item);
                Highlight(level, entry != nullptr && entry->id != 0 ? item : -1);
                if (level == 0 && entry != nullptr && entry->submenu != nullptr) OpenSubmenu(item);
            }
            return true;
        case HostEvent::kMouseDown:
        case HostEvent::kContextMenu:
            // A press outside the menu closes it, and goes no further.
            if (!Hit(x, y, &level, &item)) {
                Close(0, !event.outside);
            } else {
                pressedInMenu_ = true;
            }
            return true;
        case HostEvent::kMiddleDown:
        case HostEvent::kOtherButtonDown:
            // Any other button closes the menu from outside it, and chooses nothing in it.
            if (!Hit(x, y, &level, &item)) Close(0, !event.outside);
            return true;
        case HostEvent::kMouseUp:
        case HostEvent::kRightUp:
            if (Hit(x, y, &level, &item) && item >= 0 && (pointerMoved_ || pressedInMenu_)) {
                const PopupMenu::Item* entry = level_[level].view.Menu()->At(item);
                if (entry != nullptr && entry->submenu == nullptr) Activate(level, item);
            }
            return true;
        case HostEvent::kKeyDown: {
            // An accelerator, or another title's Alt+letter: never a mnemonic here.
            if ((event.ctrl || event.alt) && !IsModifierKey(event.key)) {
                Close(0);
                return false;
            }
            // F10 opens the bar, and closes whatever menu is open, as desktop menu bars have it.
            if (event.key == kVkF10 && !event.shift && !event.repeat) {
                Close(0);
                return true;
            }
            const int32_t active = levels_ - 1;
            MenuView& view = level_[active].view;
            switch (event.key) {
                case kVkEscape:
                    if (levels_ == 2) {
                        CloseSubmenu();
                    } else {
                        Close(0);
                    }
                    return true;
                case kVkUp:
                case kVkDown:
                    Highlight(active, view.NextSelectable(view.highlight, event.key == kVkDown ? 1 : -1));
                    return true;
                case kVkLeft:
                    if (levels_ == 1 && sideStep_ != nullptr) {
                        sideStep_(owner_, -1);
                        return true;
                    }
                    CloseSubmenu();
                    return true;
                case kVkRight: {
                    const PopupMenu::Item* lit = view.highlight >= 0 ? view.Menu()->At(view.highlight) : nullptr;
                    if (active == 0 && lit != nullptr && lit->submenu != nullptr) {
                        Activate(0, view.highlight);
                    } else if (sideStep_ != nullptr) {
                        sideStep_(owner_, 1);
                    }
                    return true;
                }
                case kVkReturn:
                    if (view.highlight >= 0) Activate(active, view.highlight);
                    return true;
                default: {
                    const uint32_t c = event.key >= 'A' && event.key <= 'Z' ? static_cast<uint32_t>(event.key)
                                       : event.key >= '0' && event.key <= '9' ? static_cast<uint32_t>(event.key)
                                                                              : event.character;
                    // A letter that several items share only moves the highlight to the next of them, so
                    // each stays reachable; Enter then chooses.
                    bool shared = false;
                    const int32_t found = view.ItemForMnemonic(c, view.highlight, &shared);
                    if (found >= 0) {
                        Highlight(active, found);
                        if (!shared) Activate(active, found);
                    }
                    return true;
                }
            }
        }
        case HostEvent::kKeyUp:
        case HostEvent::kTextInput:
        case HostEvent::kTextEditing:
        case HostEvent::kWheel:
            return true;
        case HostEvent::kFocusLost:
            if (!parentHasFocus) Close(0, false);
            return false;
        default:
            return false;
    }
}

}  // namespace tvx
