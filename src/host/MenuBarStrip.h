// The window's menu bar as it is shown here: the desktop gives the program no room outside the stage,
// so the titles of menu 602 (File, View, Control, Help) appear as a strip over the top of the window
// while the bar is in use, while the pointer rests at the window's top edge or over the strip it showed,
// and all the time while no movie plays. The strip only lays out and paints the titles; their menus open
// as popups below them through the context menu's tracker.
#pragma once
#include <cstdint>
#include <vector>

namespace tvx {

class DeviceFont;
class PopupMenu;

class MenuBarStrip {
public:
    static constexpr int32_t kHeight = 20;
    // The rows at the window's top edge where the pointer shows the strip over a playing movie: few, so
    // that the movie keeps the pointer's moves and clicks everywhere else.
    static constexpr int32_t kRevealRows = 3;
    static constexpr int32_t kTitlePadding = 8;
    static constexpr uint32_t kBackground = 0xF2F2F2;
    static constexpr uint32_t kLine = 0xC8C8C8;

    // Lays the bar's titles out from the left.
    void Layout(PopupMenu* bar, DeviceFont* font);
    // Titles laid out: none before the first Layout.
    int32_t Count() const { return lefts_.empty() ? 0 : static_cast<int32_t>(lefts_.size()) - 1; }
    // Right edge of the last title: the width the bar needs to show them all.
    int32_t Width() const { return lefts_.empty() ? 0 : lefts_.back(); }
    // The title under a point of the strip, -1 for none.
    int32_t TitleAt(int32_t x, int32_t y) const;
    // Left edge of a title, pixels.
    int32_t TitleLeft(int32_t index) const { return index >= 0 && index < Count() ? lefts_[index] : 0; }
    int32_t TitleRight(int32_t index) const { return index >= 0 && index < Count() ? lefts_[index + 1] : 0; }
    // The title whose mnemonic is the letter (any case), -1 for none.
    int32_t TitleForMnemonic(uint32_t character) const;
    // Paints width x kHeight pixels (blue, green, red, alpha in memory); the open title lit.
    void Paint(uint8_t* pixels, int32_t rowBytes, int32_t width, DeviceFont* font) const;

    int32_t open = -1;

private:
    PopupMenu* bar_ = nullptr;
    std::vector<int32_t> lefts_;
};

}  // namespace tvx
