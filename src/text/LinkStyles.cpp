// The hover and active styles of links in style-sheet fields: the link under the pointer takes the sheet's
// "A:hover" (or, with the button down, "A:active") style, and gets its own characters back when the
// pointer leaves it.
#include <cstring>

#include "core/MemoryHeap.h"
#include "player/CorePlayer.h"
#include "player/DisplayObject.h"
#include "script/ScriptObject.h"
#include "text/StyleSheet.h"
#include "text/TextFieldEngine.h"
#include "text/TextFormatRecord.h"

namespace tvx {

namespace {

// Links are compared by URL length and bytes, so two formats without a URL compare equal, while a
// null format matches nothing. The n == 0 test keeps memcmp away from the data of an empty string.
bool SameUrl(const CharFormat* a, const CharFormat* b) {
    if (!a || !b) return false;
    const int32_t n = a->url.Length();
    return n == b->url.Length() && (n == 0 || std::memcmp(a->url.Data(), b->url.Data(), size_t(n)) == 0);
}

}  // namespace

// Gives an index into the whole text, or -1. Lines are walked from the top, adding up heights to
// find the one under y and entry counts to turn a place in that line into a text position.
int32_t TextFieldEngine::LinkCharAt(int32_t x, int32_t y) {
    if (lineCount == 0) return -1;
    int32_t top = view.IsEmpty() ? 0 : ToDeviceUnits(view.ymin, true);
    int32_t at = top - GetScrollOffsetY(), position = 0;
    for (int32_t i = 0; i < lineCount; ++i) {
        LineMetrics m;
        GetLineMetrics(i, &m);
        if (y >= at && y < at + m.height) {
            const TextLine* l = lines[i];
            int32_t n = l->entryCount;
            // The line end is left out of the hit range here, yet still counts in position below,
            // because text positions include it.
            if (n > 0 && IsLineEnd(l->entries[n - 1].code)) --n;
            if (n == 0) return -1;
            const int32_t px = x + hscroll;
            // Left of the first character or right of the last is over no character.
            if (px < static_cast<int32_t>(GetCharX(i, 0, nullptr, false)) ||
                px >= static_cast<int32_t>(GetCharX(i, n, nullptr, false))) {
                return -1;
            }
            int32_t k = CharIndexAtX(i, px);
            if (k > 0) --k;
            if (k >= n) k = n - 1;
            return position + k;
        }
        at += m.height;
        position += lines[i]->entryCount;
    }
    return -1;
}

void TextFieldEngine::UpdateLinkStyles(int32_t x, int32_t y, bool buttonDown) {
    if (!styleSheet) return;
    int32_t state = 0, begin = -1, end = -1;
    int32_t left = 0, right = 0x3FFFFFFF, top = 0, bottom = 0x3FFFFFFF;
    if (!view.IsEmpty()) {
        left = ToDeviceUnits(view.xmin, false), right = ToDeviceUnits(view.xmax, false);
        top = ToDeviceUnits(view.ymin, true), bottom = ToDeviceUnits(view.ymax, true);
    }
    if (x >= left && x < right && y >= top && y < bottom) {
        const int32_t position = LinkCharAt(x, y);
        CharEntry e;
        const CharFormat* format = position >= 0 && GetCharEntry(position, &e) ? GetCharFormat(e.charFormat) : nullptr;
        if (format && format->url.Length()) {
            // The hit character grows both ways over neighbours with the same URL; end is
            // exclusive. If characters 10 to 14 share a URL, a hit on 12 gives begin 10 and end
            // 15.
            begin = position;
            end = position + 1;
            while (begin > 0 && GetCharEntry(begin - 1, &e) && SameUrl(GetCharFormat(e.charFormat), format)) --begin;
            while (end < textLength && GetCharEntry(end, &e) && SameUrl(GetCharFormat(e.charFormat), format)) ++end;
            state = buttonDown ? 2 : 1;
        }
    }
    if (state == linkState && begin == linkBegin && end == linkEnd) return;
    if (instance) instance->Invalidate();
    const int32_t oldBegin = linkBegin;
    // The link's own entries go back before CopyEntries runs below. When hover turns to active on
    // the same link, the copy would otherwise hold the hover style and the original characters
    // would be lost.
    if (linkSavedEntries) {
        WriteEntries(linkBegin, linkSavedEntries);
        FreeMemory(linkSavedEntries);
        linkSavedEntries = nullptr;
    }
    if (state == 0 && linkState != 0 && oldBegin >= 0) {
        int32_t line = 0, offset = 0;
        FindLine(oldBegin, &line, &offset);
        ResetImageMargins();
        RelayoutLines(line > 0 ? line - 1 : 0, 0);
    }
    linkState = state;
    linkBegin = begin;
    linkEnd = end;
    if (state == 0) return;
    // The copy is taken before the style is applied. It is kept even when the sheet has no such
    // style, and the next change then writes it back.
    linkSavedEntries = CopyEntries(begin, end);
    if (const TextFormatRecord* style = styleSheet->FindStyle(state == 2 ? "A:active" : "A:hover")) {
        style->ApplyToRange(this, begin, end);
    }
}

}  // namespace tvx
