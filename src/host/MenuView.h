// A menu as it is shown: item rectangles laid out from the captions' widths, the highlighted item, the
// picture in 32-bit pixels (text through the device fonts), and what the pointer and keys select. One
// view per open menu level; the window shows each in a popup window of its own.
#pragma once
#include <cstdint>
#include <vector>

namespace tvx {

class DeviceFont;
class PopupMenu;

class MenuView {
public:
    // Layout constants, pixels.
    static constexpr int32_t kBorder = 1;
    static constexpr int32_t kPadding = 3;
    static constexpr int32_t kItemHeight = 22;
    static constexpr int32_t kSeparatorHeight = 9;
    static constexpr int32_t kTextHeight = 13;
    static constexpr int32_t kCheckColumn = 24;
    static constexpr int32_t kArrowColumn = 24;
    static constexpr int32_t kMinWidth = 120;
    // Between a caption and its key name ("Ctrl+O", after a tab in the caption).
    static constexpr int32_t kKeyGap = 24;
    // Colours, 0xRRGGBB.
    static constexpr uint32_t kBackground = 0xF2F2F2;
    static constexpr uint32_t kFrame = 0x808080;
    static constexpr uint32_t kHighlight = 0x3375D7;
    static constexpr uint32_t kText = 0x000000;
    static constexpr uint32_t kHighlightText = 0xFFFFFF;
    static constexpr uint32_t kGrayedText = 0x9A9A9A;
    static constexpr uint32_t kSeparator = 0xC8C8C8;

    // Measures the menu's captions with the font (null: an estimate of 7 pixels a character) and lays the
    // items out top to bottom.
    void Layout(PopupMenu* menu, DeviceFont* font);
    PopupMenu* Menu() const { return menu_; }
    int32_t Width() const { return width_; }
    int32_t Height() const { return height_; }
    // The item whose row holds the point (view pixels), separators included; -1 outside every row.
    int32_t ItemAt(int32_t x, int32_t y) const;
    // Top of an item's row, view pixels.
    int32_t ItemTop(int32_t position) const;
    // The next item from `from` in the direction (1 down, -1 up) that is neither a separator nor grayed,
    // wrapping; -1 when there is none.
    int32_t NextSelectable(int32_t from, int32_t step) const;
    // The first item after `after` (wrapping; -1 starts at the top) whose mnemonic is the letter (any case),
    // -1 when none. `shared` tells whether another item has the same mnemonic.
    int32_t ItemForMnemonic(uint32_t character, int32_t after = -1, bool* shared = nullptr) const;
    // An item that can be chosen: not a separator, not grayed, not a submenu.
    bool IsChoosable(int32_t position) const;
    // Draws the whole menu into width x height pixels (blue, green, red, alpha in memory).
    void Paint(uint8_t* pixels, int32_t rowBytes, DeviceFont* font) const;

    int32_t highlight = -1;

private:
    PopupMenu* menu_ = nullptr;
    std::vector<int32_t> tops_;
    int32_t width_ = 0;
    int32_t height_ = 0;
};

// UTF-8 to code points (malformed bytes become U+FFFD); at most capacity codes, the count returned.
int32_t DecodeUtf8(const char* text, uint32_t* codes, int32_t capacity);

}  // namespace tvx
