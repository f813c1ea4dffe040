/*
 * Turns a bar menu into a row of title slots, answers which slot a point or a letter belongs to,
 * and paints the row into a caller's pixel buffer. Layout comes first: it keeps the menu pointer
 * and fills lefts_, and the lookups and Paint read both. Paint measures the titles again instead
 * of storing their advances, so it needs the font Layout had, or the text no longer fits its
 * slots. A menu whose items change needs a new Layout.
 */
#include "host/MenuBarStrip.h"

#include "host/MenuView.h"
#include "host/PopupMenu.h"
#include "sys/DeviceFonts.h"

namespace tvx {

namespace {

// Capacity of the codes and advances arrays in Layout and Paint, and the limit given to
// DecodeUtf8; the three must stay equal.
constexpr int32_t kMaxCodes = 64;

// Right and bottom are exclusive and nothing is clipped here, so callers keep the rectangle inside
// the buffer. The low byte goes first: 0x102030 is stored as 30 20 10 FF.
void Fill(uint8_t* pixels, int32_t rowBytes, int32_t left, int32_t top, int32_t right, int32_t bottom, uint32_t rgb) {
    for (int32_t y = top; y < bottom; ++y) {
        uint8_t* p = pixels + int64_t(y) * rowBytes + int64_t(left) * 4;
        for (int32_t x = left; x < right; ++x, p += 4) {
            p[0] = uint8_t(rgb);
            p[1] = uint8_t(rgb >> 8);
            p[2] = uint8_t(rgb >> 16);
            p[3] = 0xFF;
        }
    }
}

// The title as shown, its codes and advances; the width.
int32_t Measure(const PopupMenu::Item* item, DeviceFont* font, uint32_t* codes, int32_t* advances, int32_t* count) {
    char shown[sizeof item->caption];
    PopupMenu::ShownCaption(item->caption, shown, sizeof shown);
    *count = DecodeUtf8(shown, codes, kMaxCodes);
    const bool measured = font && font->GetAdvances(MenuView::kTextHeight, 1.0, codes, *count, advances);
    int32_t width = 0;
    // Without measured advances each code gets 7 pixels, also written back to advances, since
    // Paint places the underline by them. Five codes then make 35.
    for (int32_t i = 0; i < *count; ++i) width += measured ? advances[i] : (advances[i] = 7);
    return width;
}

}  // namespace

void MenuBarStrip::Layout(PopupMenu* bar, DeviceFont* font) {
    bar_ = bar;
    lefts_.clear();
    int32_t x = 2;
    for (int32_t i = 0; bar && i < bar->Count(); ++i) {
        lefts_.push_back(x);
        uint32_t codes[kMaxCodes];
        int32_t advances[kMaxCodes], count = 0;
        x += Measure(bar->At(i), font, codes, advances, &count) + 2 * kTitlePadding;
    }
    // The closing entry is the last title's right edge, so lefts_ has one entry more than there
    // are titles. Text widths 30 and 40 give 2, 48, 104; a null bar leaves just 2, which counts as
    // no titles.
    lefts_.push_back(x);
}

int32_t MenuBarStrip::TitleAt(int32_t x, int32_t y) const {
    if (y < 0 || y >= kHeight) return -1;
    for (int32_t i = 0; i < Count(); ++i)
        if (x >= lefts_[i] && x < lefts_[i + 1]) return i;
    return -1;
}

int32_t MenuBarStrip::TitleForMnemonic(uint32_t character) const {
    // Zero would match a title without a mnemonic, and a code above 0x7F could narrow to an
    // unrelated letter: 0x141 would become 'A'.
    if (!bar_ || character == 0 || character > 0x7F) return -1;
    char c = char(character);
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
    for (int32_t i = 0; i < Count(); ++i)
        if (PopupMenu::Mnemonic(bar_->At(i)->caption) == c) return i;
    return -1;
}

void MenuBarStrip::Paint(uint8_t* pixels, int32_t rowBytes, int32_t width, DeviceFont* font) const {
    Fill(pixels, rowBytes, 0, 0, width, kHeight - 1, kBackground);
    // The bottom row is the separator; the highlight below also stops above it, so the line runs
    // unbroken under an open title.
    Fill(pixels, rowBytes, 0, kHeight - 1, width, kHeight, kLine);
    DevicePixels target;
    target.firstRow = pixels;
    target.rowStep = rowBytes;
    target.width = width;
    target.height = kHeight;
    for (int32_t i = 0; i < Count(); ++i) {
        const PopupMenu::Item* item = bar_->At(i);
        const bool lit = i == open;
        // Fill does not clip, so a slot reaching past the window is cut at width.
        const int32_t right = lefts_[i + 1] < width ? lefts_[i + 1] : width;
        if (lit && lefts_[i] < width) Fill(pixels, rowBytes, lefts_[i], 0, right, kHeight - 1, MenuView::kHighlight);
        uint32_t codes[kMaxCodes];
        int32_t advances[kMaxCodes], count = 0;
        Measure(item, font, codes, advances, &count);
        const uint32_t color = lit ? MenuView::kHighlightText : MenuView::kText;
        const int32_t baseline = (kHeight + MenuView::kTextHeight) / 2 - 2;
        const int32_t x0 = lefts_[i] + kTitlePadding;
        if (font) font->DrawRun(target, x0, baseline, MenuView::kTextHeight, 1.0, color, codes, count, advances);
        // Titles show their mnemonic underlined, as the keys that open them.
        const char mnemonic = PopupMenu::Mnemonic(item->caption);
        int32_t x = x0;
        for (int32_t k = 0; mnemonic && k < count; ++k) {
            // Capitals are lowered for the comparison only; codes itself stays as drawn.
            const uint32_t c = codes[k] >= 'A' && codes[k] <= 'Z' ? codes[k] + 32 : codes[k];
            if (c == uint32_t(mnemonic)) {
                const int32_t end = x + advances[k] < width ? x + advances[k] : width;
                if (x < width) Fill(pixels, rowBytes, x, baseline + 2, end, baseline + 3, color);
                break;
            }
            x += advances[k];
        }
    }
}

}  // namespace tvx
