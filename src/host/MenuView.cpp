/*
 * Turns a menu into rows, finds items by point, key or letter, and draws the picture. Layout comes
 * first: it stores the menu pointer, the row tops and the size that the other methods read, and
 * clears the highlight. Paint fills a caller's buffer, which must hold Width() by Height() pixels,
 * and splits and measures captions just as Layout did, so the text fits the width reserved for it.
 * The searches only return positions; changing the highlight is left to the caller.
 */
#include "host/MenuView.h"

#include <cstring>

#include "host/PopupMenu.h"
#include "sys/DeviceFonts.h"

namespace tvx {

namespace {

// Limit for each part of a caption, before and after the tab. Measuring and drawing both stop
// here, so they agree on long text.
constexpr int32_t kMaxCodes = 128;

// Right and bottom are exclusive, and an empty range draws nothing. Nothing is clipped: callers
// must keep the rectangle inside the buffer.
void FillRect(uint8_t* pixels, int32_t rowBytes, int32_t left, int32_t top, int32_t right, int32_t bottom,
              uint32_t rgb) {
    const uint8_t b = static_cast<uint8_t>(rgb), g = static_cast<uint8_t>(rgb >> 8), r = static_cast<uint8_t>(rgb >> 16);
    for (int32_t y = top; y < bottom; ++y) {
        uint8_t* p = pixels + static_cast<int64_t>(y) * rowBytes + left * 4;
        for (int32_t x = left; x < right; ++x, p += 4) {
            p[0] = b;
            p[1] = g;
            p[2] = r;
            p[3] = 0xFF;
        }
    }
}

// Width of text in pixels: the font's advances, else an estimate.
int32_t TextWidth(DeviceFont* font, const uint32_t* codes, int32_t count, int32_t* advances) {
    // The advances are an output too: DrawRun and the mnemonic's underline use them. When
    // measuring fails, all of them become 7, never a mixture.
    bool measured = font != nullptr && font->GetAdvances(MenuView::kTextHeight, 1.0, codes, count, advances);
    int32_t width = 0;
    for (int32_t i = 0; i < count; ++i) {
        if (!measured) advances[i] = 7;
        width += advances[i];
    }
    return width;
}

}  // namespace

int32_t DecodeUtf8(const char* text, uint32_t* codes, int32_t capacity) {
    int32_t n = 0;
    const auto* p = reinterpret_cast<const uint8_t*>(text);
    while (*p != 0 && n < capacity) {
        uint32_t c = *p++;
        int32_t extra = c >= 0xF0 && c < 0xF8 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        // A continuation byte with no lead byte before it: one replacement, and decoding resumes
        // at the next byte.
        if (c >= 0x80 && extra == 0) {
            codes[n++] = 0xFFFD;
            continue;
        }
        // Keeps the lead byte's payload bits. For C3 A9, C3 & 1F is 3, then 3 << 6 | 29 gives E9.
        if (extra > 0) c &= 0x3Fu >> extra;
        bool ok = true;
        for (int32_t k = 0; k < extra; ++k) {
            // The ending zero fails this test as well, so a sequence cut short cannot run past the
            // string. The failing byte is not consumed and is decoded afresh.
            if ((*p & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            c = (c << 6) | (*p++ & 0x3F);
        }
        codes[n++] = ok ? c : 0xFFFD;
    }
    return n;
}

// The menu is kept by pointer, so it must outlive its use here.
void MenuView::Layout(PopupMenu* menu, DeviceFont* font) {
    menu_ = menu;
    tops_.clear();
    highlight = -1;
    int32_t y = kBorder + kPadding;
    int32_t widest = 0, widestKeys = 0;
    for (int32_t i = 0; i < menu->Count(); ++i) {
        const PopupMenu::Item* item = menu->At(i);
        tops_.push_back(y);
        if (item->id == 0) {
            y += kSeparatorHeight;
            continue;
        }
        y += kItemHeight;
        char shown[sizeof item->caption];
        PopupMenu::ShownCaption(item->caption, shown, sizeof shown);
        // A key name after a tab stands in a column of its own at the right.
        char* keys = std::strchr(shown, '\t');
        if (keys) *keys++ = 0;
        uint32_t codes[kMaxCodes];
        int32_t advances[kMaxCodes];
        int32_t count = DecodeUtf8(shown, codes, kMaxCodes);
        const int32_t w = TextWidth(font, codes, count, advances);
        if (w > widest) widest = w;
        if (keys) {
            count = DecodeUtf8(keys, codes, kMaxCodes);
            const int32_t k = TextWidth(font, codes, count, advances);
            if (k > widestKeys) widestKeys = k;
        }
    }
    // One extra entry, the last row's bottom, lets ItemAt test each row as a pair. Item,
    // separator, item gives 4, 26, 35, 57, and a height of 61.
    tops_.push_back(y);
    // With captions 70 wide and keys 42, this is 2 + 24 + 70 + 66 + 24 = 186.
    width_ = 2 * kBorder + kCheckColumn + widest + (widestKeys ? kKeyGap + widestKeys : 0) + kArrowColumn;
    if (width_ < kMinWidth) width_ = kMinWidth;
    height_ = y + kPadding + kBorder;
}

int32_t MenuView::ItemAt(int32_t x, int32_t y) const {
    if (menu_ == nullptr || x < kBorder || x >= width_ - kBorder) return -1;
    for (int32_t i = 0; i + 1 < static_cast<int32_t>(tops_.size()); ++i)
        if (y >= tops_[i] && y < tops_[i + 1]) return i;
    return -1;
}

int32_t MenuView::ItemTop(int32_t position) const {
    return position >= 0 && position < static_cast<int32_t>(tops_.size()) ? tops_[position] : 0;
}

int32_t MenuView::NextSelectable(int32_t from, int32_t step) const {
    const int32_t n = menu_ != nullptr ? menu_->Count() : 0;
    if (n == 0) return -1;
    // With no starting item, begin just outside the list, so the first step lands on the first or
    // last item.
    int32_t i = from < 0 ? (step > 0 ? -1 : n) : from;
    for (int32_t k = 0; k < n; ++k) {
        // The remainder of a negative number is negative in C++, hence the second one: from 0
        // going up among 5 items, -1 becomes 4.
        i = ((i + step) % n + n) % n;
        if (menu_->At(i)->id != 0 && !menu_->At(i)->grayed) return i;
    }
    return -1;
}

int32_t MenuView::ItemForMnemonic(uint32_t character, int32_t after, bool* shared) const {
    if (shared != nullptr) *shared = false;
    if (menu_ == nullptr || character == 0 || character > 0x7F) return -1;
    char c = static_cast<char>(character);
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    const int32_t n = menu_->Count();
    if (after < -1 || after >= n) after = -1;
    int32_t found = -1, matches = 0;
    for (int32_t k = 1; k <= n; ++k) {
        // The item at after is tried last, so repeated presses cycle through items sharing a
        // letter. With after 2 of 4 items the order is 3, 0, 1, 2. Grayed items count too.
        const int32_t i = (after + k) % n;
        if (menu_->At(i)->id == 0 || PopupMenu::Mnemonic(menu_->At(i)->caption) != c) continue;
        if (found < 0) found = i;
        ++matches;
    }
    if (shared != nullptr) *shared = matches > 1;
    return found;
}

// Narrower than NextSelectable, which also stops on items that open a submenu.
bool MenuView::IsChoosable(int32_t position) const {
    const PopupMenu::Item* item = menu_ != nullptr ? menu_->At(position) : nullptr;
    return item != nullptr && item->id > 0 && !item->grayed && item->submenu == nullptr;
}

void MenuView::Paint(uint8_t* pixels, int32_t rowBytes, DeviceFont* font) const {
    // The background painted over this leaves a frame kBorder wide.
    FillRect(pixels, rowBytes, 0, 0, width_, height_, kFrame);
    FillRect(pixels, rowBytes, kBorder, kBorder, width_ - kBorder, height_ - kBorder, kBackground);
    if (menu_ == nullptr) return;
    DevicePixels target;
    target.firstRow = pixels;
    target.rowStep = rowBytes;
    target.width = width_;
    target.height = height_;
    for (int32_t i = 0; i < menu_->Count(); ++i) {
        const PopupMenu::Item* item = menu_->At(i);
        // Read without a bounds check: after items are added, Layout must run again before Paint.
        const int32_t top = tops_[i];
        if (item->id == 0) {
            const int32_t y = top + kSeparatorHeight / 2;
            FillRect(pixels, rowBytes, kBorder + 4, y, width_ - kBorder - 4, y + 1, kSeparator);
            continue;
        }
        const bool lit = i == highlight;
        if (lit) FillRect(pixels, rowBytes, kBorder, top, width_ - kBorder, top + kItemHeight, kHighlight);
        const uint32_t color = item->grayed ? kGrayedText : lit ? kHighlightText : kText;
        // 15 pixels below the row's top: (22 + 13) / 2 is 17, less 2.
        const int32_t baseline = top + (kItemHeight + kTextHeight) / 2 - 2;
        char shown[sizeof item->caption];
        PopupMenu::ShownCaption(item->caption, shown, sizeof shown);
        char* keys = std::strchr(shown, '\t');
        if (keys) *keys++ = 0;
        uint32_t codes[kMaxCodes];
        int32_t advances[kMaxCodes];
        if (keys && font != nullptr) {
            const int32_t n = DecodeUtf8(keys, codes, kMaxCodes);
            const int32_t w = TextWidth(font, codes, n, advances);
            font->DrawRun(target, width_ - kBorder - kArrowColumn - w, baseline, kTextHeight, 1.0, color, codes, n, advances);
        }
        const int32_t count = DecodeUtf8(shown, codes, kMaxCodes);
        // Called for the advances alone; the width is not needed.
        TextWidth(font, codes, count, advances);
        const int32_t x0 = kBorder + kCheckColumn;
        if (font != nullptr) font->DrawRun(target, x0, baseline, kTextHeight, 1.0, color, codes, count, advances);
        // The mnemonic's letter is underlined.
        const char mnemonic = PopupMenu::Mnemonic(item->caption);
        if (mnemonic != 0) {
            int32_t x = x0;
            for (int32_t k = 0; k < count; ++k) {
                uint32_t c = codes[k] >= 'A' && codes[k] <= 'Z' ? codes[k] + 32 : codes[k];
                if (c == static_cast<uint32_t>(mnemonic)) {
                    FillRect(pixels, rowBytes, x, baseline + 2, x + advances[k], baseline + 3, color);
                    break;
                }
                x += advances[k];
            }
        }
        if (item->checked) {
            // A tick drawn as two strokes in the check column.
            const int32_t cx = kBorder + 7, cy = top + kItemHeight / 2;
            // Steps of 2x2 squares going down; the second stroke starts on this one's last square
            // and climbs.
            for (int32_t k = 0; k < 4; ++k) FillRect(pixels, rowBytes, cx + k, cy + k - 1, cx + k + 2, cy + k + 1, color);
            for (int32_t k = 0; k < 7; ++k)
                FillRect(pixels, rowBytes, cx + 3 + k, cy + 2 - k, cx + 5 + k, cy + 4 - k, color);
        }
        if (item->submenu != nullptr) {
            // A small triangle pointing right.
            const int32_t ax = width_ - kBorder - kArrowColumn / 2 - 2, ay = top + kItemHeight / 2;
            // Columns 7, 5, 3 and 1 pixels high.
            for (int32_t k = 0; k < 4; ++k) FillRect(pixels, rowBytes, ax + k, ay - 3 + k, ax + k + 1, ay + 4 - k, color);
        }
    }
}

}  // namespace tvx
