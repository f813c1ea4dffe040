// The selection of a field and what moves it: caret commands, hit testing of points against characters,
// links and images, the mouse (press, drag, release, double-click words, link clicks), automatic
// scrolling while a drag selects outside the view, the scroll positions that follow the caret, copying
// the selection, the edit-menu state, and auto-size.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/CString.h"
#include "core/MemoryHeap.h"
#include "core/TextEncoding.h"
#include "player/CorePlayer.h"
#include "player/DisplayObject.h"
#include "player/MovieStream.h"
#include "player/Timeline.h"
#include "player/UrlRequest.h"
#include "script/ActionList.h"
#include "script/ClipObject.h"
#include "text/TextFieldEngine.h"

namespace tvx {

namespace {

// Positions here are character offsets from 0 to textLength, with selectionBegin as the fixed end
// of a selection and selectionEnd as its moving caret. Caret commands and mouse events each work
// out a new position and pass it to SetSelection, which limits it, picks up the typing format and
// brings the caret into view. Window points go through MapPointToField first, because view edges,
// lines and images are compared in layout units. Vertical scrolling counts whole lines and
// horizontal scrolling counts layout units. NotifyScrollChange later compares both, with their
// maxima, against the values last reported. ApplyAutoSize measures the text again once
// autoSizeValid has been cleared.
constexpr int32_t kDoubleClickMs = 500;
// The least time between two scroll steps of a drag, so the speed does not depend on how often
// AutoScrollWhileSelecting is called.
constexpr int32_t kAutoScrollMs = 100;
// A link follows a click whose pointer moved at most this far (pixels) between press and release.
constexpr int32_t kLinkSlop = 4;
constexpr int32_t kEventIndexScroller = 20;

bool IsSpaceOrHyphen(uint16_t c) { return c == ' ' || c == '-'; }
// These codes stay outside the word they end. A character reported by IsBreakAfter also ends a
// word but belongs to it.
bool IsSeparatorCode(uint16_t c) { return c == 10 || c == 13 || IsSpaceOrHyphen(c); }

}  // namespace

// ---- selection ----

void TextFieldEngine::SetSelection(int32_t begin, int32_t end, bool noScroll) {
    // The two ends are limited but not sorted: begin may lie after end when the user selects
    // backwards.
    begin = std::clamp(begin, 0, textLength);
    end = std::clamp(end, 0, textLength);
    // An unchanged selection neither reloads the format nor scrolls, so a caller that needs the
    // caret in view regardless must call ScrollToCaret itself, as the page commands do.
    if (begin == selectionBegin && end == selectionEnd) return;
    selectionBegin = begin;
    selectionEnd = end;
    // Typing goes on in the format of the character at the caret (the one before it while a version-8
    // drag selects).
    int32_t caret = end;
    // A drag that ends at position 5 takes the format of character 4, the last one inside a
    // forward selection.
    if (Version() >= 8 && mouseSelecting && caret > 0) --caret;
    CharEntry e;
    // If no entry or format is found, currentFormat keeps its earlier value.
    if (GetCharEntry(caret, &e)) {
        if (const CharFormat* f = GetCharFormat(e.charFormat)) currentFormat = *f;
    }
    if (!noScroll) ScrollToCaret();
}

// Sorts the two ends for callers that need a range. Equal results mean a bare caret with nothing
// selected.
void TextFieldEngine::GetSelectionRange(int32_t* low, int32_t* high) const {
    *low = std::min(selectionBegin, selectionEnd);
    *high = std::max(selectionBegin, selectionEnd);
}

void TextFieldEngine::SelectAll() {
    if (flags & kFieldNoSelect) return;
    SetSelection(0, textLength);
    // Must follow SetSelection, which may have scrolled sideways to reach the caret at the end of
    // the text.
    hscroll = 0;
}

// True when a position falls between the two halves of a surrogate pair. The ends of the text
// cannot split one, and rejecting them keeps both reads below inside the text.
bool TextFieldEngine::SplitsPair(int32_t position) {
    // Before version 6 codes are the code page's, whose double-byte codes may look like surrogates.
    if (position <= 0 || position >= textLength || Version() < 6) return false;
    return IsHighSurrogate(GetCharCode(position - 1)) && IsLowSurrogate(GetCharCode(position));
}

// The same test for an offset within a line. The line range is checked before lines[line] is read,
// and the offset range guarantees an entry on both sides.
bool TextFieldEngine::SplitsPairInLine(int32_t line, int32_t offset) {
    if (line < 0 || line >= lineCount || offset <= 0 || offset >= lines[line]->entryCount || Version() < 6)
        return false;
    const CharEntry* entries = lines[line]->entries;
    return IsHighSurrogate(entries[offset - 1].code) && IsLowSurrogate(entries[offset].code);
}

// Steps over a whole pair: with halves at 3 and 4, moving back from 5 gives 4, which splits the
// pair, so the result is 3. At 0 it stays at 0.
int32_t TextFieldEngine::PreviousCharacter(int32_t position) {
    position = std::max(0, position - 1);
    return SplitsPair(position) ? position - 1 : position;
}

// The mirror of PreviousCharacter: from 3, in front of a pair at 3 and 4, the first step gives 4
// and the second 5.
int32_t TextFieldEngine::NextCharacter(int32_t position) {
    position = std::min(textLength, position + 1);
    return SplitsPair(position) ? position + 1 : position;
}

namespace {

// The last step of the caret commands that do not page. Extending keeps selectionBegin as the
// anchor; otherwise both ends meet at the caret and the old selection is dropped.
void MoveCaret(TextFieldEngine* e, int32_t caret, bool extend) {
    // A line above or below may put the same offset between the halves of a pair.
    if (e->SplitsPair(caret)) --caret;
    if (extend) {
        e->SetSelection(e->selectionBegin, caret);
    } else {
        e->SetSelection(caret, caret);
    }
}

}  // namespace

void TextFieldEngine::CaretLeft(bool byWord, bool extend) {
    int32_t low, high;
    GetSelectionRange(&low, &high);
    int32_t caret = selectionEnd;
    if (!byWord) {
        // A plain move first collapses a selection to its near end: with 3 to 7 selected the caret
        // goes to 3, wherever it stood.
        caret = low != high && !extend ? low : PreviousCharacter(caret);
    } else {
        // Looks at the character in front of p, so p must be above 0, which both loops check
        // first. The first loop skips separators and the second skips the word: in "one two ", if
        // IsBreakAfter reports none of the letters, 8 goes to 7 and then to 4.
        auto separatorBefore = [this](int32_t p) {
            return IsSeparatorCode(GetCharCode(p - 1)) || IsBreakAfter(p - 1);
        };
        while (caret > 0 && separatorBefore(caret)) --caret;
        while (caret > 0 && !separatorBefore(caret)) --caret;
    }
    MoveCaret(this, caret, extend);
}

void TextFieldEngine::CaretRight(bool byWord, bool extend) {
    int32_t low, high;
    GetSelectionRange(&low, &high);
    int32_t caret = selectionEnd;
    if (!byWord) {
        caret = low != high && !extend ? high : NextCharacter(caret);
    } else {
        while (caret < textLength && IsSeparatorCode(GetCharCode(caret))) ++caret;
        // Stops in front of a separator but behind a character that IsBreakAfter reports, since
        // that one is stepped over before the test. In "one two" a first move from 0 stops at 3,
        // and the next skips the space and reaches 7.
        while (caret < textLength) {
            const uint16_t c = GetCharCode(caret);
            if (IsSeparatorCode(c)) break;
            ++caret;
            if (IsBreakAfter(caret - 1)) break;
        }
    }
    MoveCaret(this, caret, extend);
}

void TextFieldEngine::CaretUp(bool flag, bool extend) {
    if (flag) return;
    int32_t line, offset;
    FindLine(selectionEnd, &line, &offset);
    // Keeps the number of characters from the start of the line, not the x position, so the caret
    // can shift sideways where widths differ. From the first line it goes to the start of the
    // text.
    MoveCaret(this, line <= 0 ? 0 : LineOffsetToPosition(line - 1, offset), extend);
}

void TextFieldEngine::CaretDown(bool flag, bool extend) {
    if (flag) return;
    int32_t line, offset;
    FindLine(selectionEnd, &line, &offset);
    // From the last line, or with no lines at all, the caret goes to the end of the text.
    MoveCaret(this, line + 1 >= lineCount ? textLength : LineOffsetToPosition(line + 1, offset), extend);
}

void TextFieldEngine::PageUp(bool toViewTop, bool extend) {
    // Counted before scroll changes, so the view and the caret are moved by the same number of
    // lines.
    const int32_t page = CountVisibleLines();
    // The inner max keeps the upper limit from falling below 0, which std::clamp does not allow.
    scroll = std::clamp(scroll - page, 0, std::max(0, GetMaxScroll()));
    int32_t line, offset;
    FindLine(selectionEnd, &line, &offset);
    int32_t caret;
    if (toViewTop) {
        // Uses the scroll position just set, so this is the top of the new page.
        caret = LineOffsetToPosition(scroll, 0);
    } else {
        caret = line - page < 0 ? 0 : LineOffsetToPosition(line - page, offset);
    }
    if (SplitsPair(caret)) --caret;
    if (extend) {
        // Scrolling is held back here and done once below. That call is needed even if the caret
        // did not move, because scroll has already changed and SetSelection returns early for an
        // equal selection.
        SetSelection(selectionBegin, caret, true);
    } else {
        SetSelection(caret, caret, true);
    }
    ScrollToCaret();
}

void TextFieldEngine::PageDown(bool toViewBottom, bool extend) {
    const int32_t page = CountVisibleLines();
    scroll = std::clamp(scroll + page, 0, std::max(0, GetMaxScroll()));
    int32_t line, offset;
    FindLine(selectionEnd, &line, &offset);
    int32_t caret;
    if (toViewBottom) {
        // Visible lines are counted again after scrolling, because the new page may hold lines of
        // other heights.
        const int32_t last = std::min(scroll + CountVisibleLines() - 1, lineCount - 1);
        // The largest offset stands for the end of the line, whatever its length. CaretEnd and
        // AutoScrollWhileSelecting use it the same way.
        caret = LineOffsetToPosition(last, 0x7FFFFFFF);
    } else {
        caret = line + page >= lineCount ? textLength : LineOffsetToPosition(line + page, offset);
    }
    if (SplitsPair(caret)) --caret;
    if (extend) {
        SetSelection(selectionBegin, caret, true);
    } else {
        SetSelection(caret, caret, true);
    }
    ScrollToCaret();
}

void TextFieldEngine::CaretHome(bool toTextStart, bool extend) {
    int32_t line, offset;
    FindLine(selectionEnd, &line, &offset);
    MoveCaret(this, toTextStart ? 0 : LineOffsetToPosition(line, 0), extend);
}

void TextFieldEngine::CaretEnd(bool toTextEnd, bool extend) {
    int32_t line, offset;
    FindLine(selectionEnd, &line, &offset);
    MoveCaret(this, toTextEnd ? textLength : LineOffsetToPosition(line, 0x7FFFFFFF), extend);
}

bool TextFieldEngine::IsWordBoundary(int32_t position) {
    // Positions outside the text count as boundaries, so a scan for a word ends there without
    // reading a character.
    if (position < 0 || position >= textLength) return true;
    const uint16_t c = GetCharCode(position);
    return IsSeparatorCode(c) || IsBreakAfter(position);
}

// ---- hit testing ----

Point TextFieldEngine::MapPointToField(Point window) const {
    // Embedded fonts are laid out in the field's own coordinates, so the whole matrix has to be
    // undone, scale and rotation included.
    if (flags & kFieldEmbedFonts) {
        Point local;
        inverseMatrix.TransformPoint(window, &local);
        return local;
    }
    // Device fonts lay out in device pixels from the field's origin.
    return Point{window.x - matrix.tx, window.y - matrix.ty};
}

// The reverse of MapPointToField. Both must choose by the same flag, or points would not survive
// the round trip.
Point TextFieldEngine::FieldPointToWindow(Point local) const {
    if (flags & kFieldEmbedFonts) {
        Point window;
        matrix.TransformPoint(local, &window);
        return window;
    }
    return Point{local.x + matrix.tx, local.y + matrix.ty};
}

Rect TextFieldEngine::CaretInWindow() {
    int32_t left, right;
    ViewEdges(&left, &right);
    const int32_t top = view.IsEmpty() ? 0 : ToDeviceUnits(view.ymin, true);
    const int32_t bottom = view.IsEmpty() ? top : ToDeviceUnits(view.ymax, true);
    int32_t x = left, y = top, height = 0;
    if (lineCount > 0) {
        int32_t line, offset;
        FindLine(selectionEnd, &line, &offset);
        // Keeps the index valid for the metrics calls below.
        line = std::clamp(line, 0, lineCount - 1);
        // Lines scrolled away above the view put the caret at its top.
        for (int32_t i = std::max(scroll, 0); i < line; ++i) {
            LineMetrics m;
            GetLineMetrics(i, &m);
            y += m.height;
        }
        LineMetrics m;
        GetLineMetrics(line, &m);
        height = m.height;
        x = static_cast<int32_t>(GetCharX(line, offset, nullptr, false)) - hscroll;
    }
    x = std::clamp(x, left, std::max(left, right));
    // Both ends of the caret are limited to the view, so a partly visible line gives a shorter
    // caret: with a bottom of 100, a line at 90 of height 20 gives 90 to 100.
    const Point a = FieldPointToWindow(Point{x, std::clamp(y, top, bottom)});
    const Point b = FieldPointToWindow(Point{x, std::clamp(y + height, top, bottom)});
    // The matrix may flip or turn the caret, so the corners are sorted again. The added 1 gives an
    // upright caret a width of one pixel.
    return Rect{std::min(a.x, b.x), std::max(a.x, b.x) + 1, std::min(a.y, b.y), std::max(a.y, b.y)};
}

void TextFieldEngine::CharAtPoint(int32_t x, int32_t y, int32_t* line, int32_t* offset, bool nearest) {
    *line = *offset = 0;
    // With no lines the result is 0, 0, which names no character; callers must check lineCount
    // before using it as an index.
    if (lineCount == 0) return;
    int32_t left, right;
    ViewEdges(&left, &right);
    const int32_t top = view.IsEmpty() ? 0 : ToDeviceUnits(view.ymin, true);
    // An empty view sets no practical lower limit, so the lines can still be found.
    const int32_t bottom = view.IsEmpty() ? 0x3FFFFFFF : ToDeviceUnits(view.ymax, true);
    // A point outside the view is moved to its nearest edge, which lets a drag beyond the field
    // keep selecting.
    x = std::clamp(x, left, right);
    y = std::clamp(y, top, bottom);
    int32_t chosen = lineCount - 1;
    int32_t lineTop = top;
    for (int32_t i = std::clamp(scroll, 0, lineCount - 1); i < lineCount; ++i) {
        LineMetrics m;
        GetLineMetrics(i, &m);
        if (y < lineTop + m.height) {
            chosen = i;
            break;
        }
        lineTop += m.height;
        // A point on the bottom edge belongs to the line that reaches it. With two lines of 10 in
        // a view from 0 to 20, y = 20 would otherwise pick a third, hidden line.
        if (lineTop >= bottom) {
            chosen = i;
            break;
        }
    }
    // The index found is treated as the edge to the right of the point. For a hit test the
    // character is the one before it; for a caret the nearer edge wins: between edges at 10 and
    // 20, x = 12 steps back and x = 17 stays.
    int32_t at = CharIndexAtX(chosen, x + hscroll);
    const int32_t count = lines[chosen]->entryCount;
    if (at >= 1 && at <= count) {
        if (!nearest) {
            --at;
        } else {
            const int32_t previous = static_cast<int32_t>(GetCharX(chosen, at - 1, nullptr, false));
            const int32_t here = static_cast<int32_t>(GetCharX(chosen, at, nullptr, false));
            const int32_t middle = static_cast<int32_t>((int64_t{previous} + here) / 2) - hscroll;
            if (x < middle) --at;
        }
    }
    // The closing line end of a paragraph is never a place for the caret.
    const int32_t limit = lines[chosen]->EndsParagraph() ? count - 1 : count;
    // The inner max covers a line without entries, where the limit could be -1.
    at = std::clamp(at, 0, std::max(0, limit));
    // Nor is the middle of a pair, which measures where the character starts: a point that finds it is
    // on the character or nearer its start.
    if (SplitsPairInLine(chosen, at)) --at;
    *line = chosen;
    *offset = at;
}

TextImage* TextFieldEngine::ImageAtPoint(int32_t x, int32_t y) {
    if (!images) return nullptr;
    int32_t left, right;
    ViewEdges(&left, &right);
    const int32_t top = view.IsEmpty() ? 0 : ToDeviceUnits(view.ymin, true);
    const int32_t scrolled = GetScrollOffsetY();
    for (TextImage* image = images; image; image = image->next) {
        // Image sizes are in pixels and include the spacing on both sides: a width of 100 with
        // hspace 5 is 110 pixels, or 2200 twips, before conversion to layout units.
        const int32_t width = ToDeviceUnits((image->width + 2 * image->hspace) * 20, false);
        const int32_t height = ToDeviceUnits((image->height + 2 * image->vspace) * 20, true);
        // Images sit at an edge of the view and ignore hscroll; only vertical scrolling moves
        // them.
        const int32_t x0 = image->align == 1 ? right - width : left;
        const int32_t y0 = top + image->y - scrolled;
        if (x > x0 && x < x0 + width && y > y0 && y < y0 + height) return image;
    }
    return nullptr;
}

// The returned url and the target are copies that the caller must free. The target is cleared
// first, so it is defined on every return.
char* TextFieldEngine::LinkAtPoint(int32_t x, int32_t y, char** target) {
    if (target) *target = nullptr;
    if (!(flags & kFieldHtml) || view.IsEmpty()) return nullptr;
    int32_t left, right;
    ViewEdges(&left, &right);
    // CharAtPoint moves outside points to the edge of the view, so without this test a click
    // beside the field could find a link at its border.
    if (x < left || x >= right || y < ToDeviceUnits(view.ymin, true) || y >= ToDeviceUnits(view.ymax, true)) {
        return nullptr;
    }
    // An image answers for the text beneath it: its own href, or no link at all.
    if (const TextImage* image = ImageAtPoint(x, y)) {
        if (!image->href || !image->href[0]) return nullptr;
        if (target && image->target && image->target[0]) *target = DuplicateString(image->target);
        return DuplicateString(image->href);
    }
    int32_t line, offset;
    CharAtPoint(x, y, &line, &offset, false);
    if (line >= lineCount || offset >= lines[line]->entryCount) return nullptr;
    const CharFormat* f = GetCharFormat(lines[line]->entries[offset].charFormat);
    if (!f || f->url.Length() == 0 || !f->url.Data()) return nullptr;
    if (target && f->target[0]) *target = DuplicateString(f->target);
    return DuplicateString(f->url.Data());
}

// ---- the mouse ----

void TextFieldEngine::HandleMouse(int32_t x, int32_t y, int32_t event) {
    // As handled below, 0 is a press, 1 a move, 2 a release and 4 a double-click made here from a
    // press; 5 comes from AutoScrollWhileSelecting.
    if (event == 3) return;
    CorePlayer* player = Player();
    const Point local = MapPointToField(Point{x, y});
    if (event == 2) {
        char* target = nullptr;
        if (char* url = LinkAtPoint(local.x, local.y, &target)) {
            // An image link is followed however far the pointer moved. A text link needs both axes
            // within the limit: from a press at 10, 10 a release at 14, 6 follows it and one at
            // 15, 10 does not.
            const bool onImage = ImageAtPoint(local.x, local.y) != nullptr;
            if (onImage || (std::abs(x - pressPoint.x) <= kLinkSlop && std::abs(y - pressPoint.y) <= kLinkSlop)) {
                ActivateLink(url, player && player->WantsLinksInNewWindow() ? "_blank" : target);
            }
            FreeMemory(url);
            FreeMemory(target);
            // A drag under way must continue to the release code below, or mouseSelecting would
            // stay set.
            if (onImage && !mouseSelecting) return;
        }
    }
    if (event == 0) pressPoint = Point{x, y};
    // Tested after the links, so a field that cannot be selected still follows them.
    if (flags & kFieldNoSelect) return;
    if (event == 0) {
        // A second press at the same point soon after the first is a double-click. Only presses count:
        // a release where the press was would make every click one.
        const int32_t now = PlayerMilliseconds();
        // The gap must be 0 to 499 ms; a negative difference is rejected. Each press renews the
        // time and point, so a quick third press at the same spot selects the word again.
        if (instance && lastEventPoint.x == x && lastEventPoint.y == y &&
            MillisecondsBetween(now, lastMouseTime) < kDoubleClickMs && MillisecondsBetween(now, lastMouseTime) >= 0) {
            event = 4;
        }
        lastMouseTime = now;
        lastEventPoint = Point{x, y};
    }
    if (event == 4) {
        // The word at the caret: a closing space or hyphen stays out, any other boundary character is in.
        const int32_t caret = selectionEnd;
        // With the caret at 1 in "one two", the scan right stops at the space at 3 and the scan
        // left at 0, which selects "one".
        int32_t right = caret;
        while (right < textLength && !IsWordBoundary(right)) ++right;
        if (right < textLength && !IsSeparatorCode(GetCharCode(right))) ++right;
        int32_t left = std::min(caret, right);
        while (left > 0 && !IsWordBoundary(left - 1)) --left;
        // Ends the drag before the selection is set, so the release that follows moves nothing and
        // the format is taken at the caret itself.
        mouseSelecting = false;
        SetSelection(left, right);
        OfferPrimarySelection();
        return;
    }
    if (event == 1 && !mouseSelecting) return;
    // A release without a selection under way (after a double-click, or a press elsewhere) moves nothing.
    if (event == 2 && !mouseSelecting) return;
    // Kept in window coordinates, because AutoScrollWhileSelecting sends the point through
    // HandleMouse again.
    lastMouse = Point{x, y};
    lastWasRelease = event == 2;
    const bool extend = player && player->IsShiftHeld();
    int32_t line, offset;
    CharAtPoint(local.x, local.y, &line, &offset, true);
    const int32_t position = LineOffsetToPosition(line, offset);
    int32_t anchor = selectionBegin;
    // The anchor moves only when a selection starts without Shift. With Shift, or while a drag
    // goes on, the old selectionBegin stays.
    if (!mouseSelecting) {
        mouseSelecting = true;
        if (!extend) anchor = position;
    } else if (event == 2) {
        mouseSelecting = false;
    }
    SetSelection(anchor, position);
    // The selection a drag or a Shift-click made, once the button is up.
    if (event == 2) OfferPrimarySelection();
}

void TextFieldEngine::AutoScrollWhileSelecting() {
    if ((flags & kFieldNoSelect) || !mouseSelecting || view.IsEmpty()) return;
    const Point local = MapPointToField(lastMouse);
    int32_t left, right;
    ViewEdges(&left, &right);
    const int32_t top = ToDeviceUnits(view.ymin, true), bottom = ToDeviceUnits(view.ymax, true);
    const bool above = local.y < top, below = local.y >= bottom;
    const bool leftOf = local.x < left, rightOf = local.x >= right;
    // Inside the view there is nothing to scroll; the mouse events alone move the selection.
    if (!above && !below && !leftOf && !rightOf) return;
    const int32_t now = PlayerMilliseconds();
    const int32_t since = MillisecondsBetween(now, lastAutoScrollTime);
    if (since >= 0 && since < kAutoScrollMs) return;
    const int32_t caret = selectionEnd;
    bool scrolled = false;
    // Scrolls one line at a time, and only while the caret still has text to reach in that
    // direction.
    if (above && caret > 0 && scroll > 0) {
        --scroll;
        scrolled = true;
    } else if (below && caret < textLength && scroll < GetMaxScroll()) {
        ++scroll;
        scrolled = true;
    }
    // Wrapped text has no sideways scrolling, as GetMaxHScroll returns 0 for it.
    if (!(flags & kFieldWordWrap) && (leftOf || rightOf)) {
        int32_t line, offset;
        FindLine(caret, &line, &offset);
        const int32_t lineEnd = LineOffsetToPosition(line, 0x7FFFFFFF);
        const int32_t lineStart = LineOffsetToPosition(line, 0);
        if (rightOf && caret < lineEnd) {
            const int32_t next = std::min(hscroll + GetHScrollStep(), GetMaxHScroll());
            scrolled = scrolled || next != hscroll;
            hscroll = std::max(hscroll, next);
        } else if (leftOf && caret > lineStart && hscroll > 0) {
            hscroll = std::max(0, hscroll - GetHScrollStep());
            scrolled = true;
        }
    }
    if (!scrolled) return;
    // Set only after a real scroll, so a call that moved nothing does not delay the next one.
    lastAutoScrollTime = now;
    // Repeats the last pointer position against the scrolled text, which extends the selection to
    // what came into view. Code 5 leaves the press point and the double-click time alone.
    HandleMouse(lastMouse.x, lastMouse.y, 5);
    if (instance) instance->Invalidate();
}

void TextFieldEngine::ActivateLink(const char* url, const char* target) {
    CorePlayer* player = Player();
    if (!instance || !player || !url) return;
    UrlRequest* request = new UrlRequest(player);
    if (!request) return;
    // A missing or empty target becomes "_self". If either value is refused, the request is
    // deleted here and never queued.
    if (!request->SetUrl(url) || !request->SetTarget(target && *target ? target : "_self")) {
        delete request;
        return;
    }
    if (Timeline* clip = instance->GetActionTarget()) {
        if (ClipObject* object = clip->GetRootObject()) request->SetTargetClip(object);
        if (clip->rootMovie) request->securityContext = clip->rootMovie->GetSecurityContext();
    }
    player->EnqueueUrlRequest(request);
}

// ---- scrolling ----

int32_t TextFieldEngine::GetHScrollStep() {
    int32_t left, right;
    ViewEdges(&left, &right);
    // A quarter of the view's width, but at least 16: a width of 200 gives 50 and one of 40 gives
    // 16. The minimum also keeps the divisions in ScrollToCaret away from zero.
    return std::max(16, (right - left) / 4);
}

void TextFieldEngine::ScrollToCaret() {
    if (lineCount == 0) return;
    int32_t line, offset;
    FindLine(selectionEnd, &line, &offset);
    line = std::min(line, lineCount - 1);
    const int32_t visible = CountVisibleLines();
    if (line < scroll) {
        scroll = line;
    } else if (line >= scroll + visible) {
        scroll = std::max(0, line - visible + 1);
    }
    if (flags & kFieldWordWrap) return;
    // An auto-sized field grows to its text at the next display update; scrolling it to a caret past
    // the old edge now would only be taken back then (a jump that scripts and scroll events would see).
    if (autoSizeMode != 0) return;
    int32_t left, right;
    ViewEdges(&left, &right);
    if (view.IsEmpty()) return;
    const int32_t x = static_cast<int32_t>(GetCharX(line, offset, nullptr, false)) - hscroll;
    const int32_t step = GetHScrollStep();
    const int32_t edge = right - 4;
    if (x >= edge && defaultPara.align != 1) {
        // Moves in whole steps until the caret is left of the edge: with an edge of 196 and a step
        // of 50, a caret at 250 adds 100 and lands at 150.
        hscroll += ((x - edge) / step + 1) * step;
    } else if (x < left) {
        // Rounds up to whole steps: a caret 30 units left of the view, with a step of 50, moves it
        // back by 50. The result is then kept from going below 0.
        hscroll -= ((left - x) + step - 1) / step * step;
        if (hscroll < 0) hscroll = 0;
    }
}

void TextFieldEngine::SetScroll(int32_t line) {
    scroll = line == 0 ? 0 : std::clamp(line, 0, std::max(0, GetMaxScroll()));
}

void TextFieldEngine::ScrollBy(int32_t lines) {
    // Added in 64 bits, so a very large step is limited instead of overflowing.
    const int64_t next = int64_t{scroll} + lines;
    scroll = static_cast<int32_t>(std::clamp<int64_t>(next, 0, std::max(0, GetMaxScroll())));
}

void TextFieldEngine::SetHScroll(int32_t value) {
    // Without kFieldHScrollSet, a field that wraps or cannot be selected is held at 0, whatever
    // value is asked for.
    const bool free = (flags & kFieldHScrollSet) || !(flags & (kFieldWordWrap | kFieldNoSelect));
    hscroll = free && value != 0 ? std::clamp(value, 0, GetMaxHScroll()) : 0;
}

int32_t TextFieldEngine::GetMaxHScroll() {
    if ((flags & kFieldWordWrap) || lineCount == 0) return 0;
    int32_t left, right;
    ViewEdges(&left, &right);
    if (view.IsEmpty()) return 0;
    int32_t widest = left;
    for (int32_t i = 0; i < lineCount; ++i) {
        int32_t end = 0;
        // The right edge of the line comes back through end; the returned position is not used.
        GetCharX(i, lines[i]->entryCount, &end, false);
        widest = std::max(widest, end);
    }
    int64_t extent = int64_t{widest} - left;
    // An editable field gets one more step of room past the widest line. With text 300 wide, a
    // view of 200 and a step of 50, the maximum is 150 instead of 100.
    if (!IsNotEditable()) extent += GetHScrollStep();
    return static_cast<int32_t>(std::clamp<int64_t>(extent - (right - left), 0, 0x3FFFFFFF));
}

bool TextFieldEngine::NotifyScrollChange() {
    if (!instance || !movie || movie->GetOwnVersion() < 6) return false;
    Timeline* clip = instance->timeline;
    ScriptObject* object = clip && clip->owner == instance ? clip->GetRootObject() : nullptr;
    // A clip without a script object passes; one whose object is of another kind ends the
    // notification.
    if (object && object->nativeKind != kScriptKindTextField) return false;
    const int32_t maxScroll = GetMaxScroll(), maxHScroll = GetMaxHScroll();
    if (scroll == reportedScroll && maxScroll == reportedMaxScroll && hscroll == reportedHScroll &&
        maxHScroll == reportedMaxHScroll) {
        return false;
    }
    // Recorded before the event is queued, and even if none can be, so the same change is not
    // reported twice.
    reportedScroll = scroll;
    reportedMaxScroll = maxScroll;
    reportedHScroll = hscroll;
    reportedMaxHScroll = maxHScroll;
    CorePlayer* player = Player();
    // While one event is pending no second is queued, so several changes can share it.
    if (!scrollEventPending && player && clip && clip->owner == instance) {
        if (ActionBlock* request = ActionBlock::Create(nullptr, 0, 0, 0, clip, kEventIndexScroller, nullptr)) {
            scrollEventPending = true;
            player->MainList()->Append(request);
        }
    }
    // Images with clips of their own are placed separately from the text and have to follow the
    // new scroll values.
    for (TextImage* image = images; image; image = image->next) {
        if (!image->clip) continue;
        PositionImageClipX(image);
        PositionImageClipY(image, 0);
    }
    return true;
}

// ---- clipboard and menu ----

void TextFieldEngine::CopySelection() {
    int32_t low, high;
    GetSelectionRange(&low, &high);
    CorePlayer* player = Player();
    if (low >= high || !player) return;
    char* text = GetPlainText(low, high, nullptr);
    if (text) player->CopyTextToClipboard(text, Version());
    FreeMemory(text);
}

void TextFieldEngine::OfferPrimarySelection() {
    int32_t low, high;
    GetSelectionRange(&low, &high);
    CorePlayer* player = Player();
    // A password is never offered, as it is never copied.
    if (low >= high || !player || (flags & kFieldPassword)) return;
    char* text = GetPlainText(low, high, nullptr);
    if (text) player->OfferPrimarySelection(text, Version());
    FreeMemory(text);
}

// Collects bits by condition: 0x4 needs a selection without the password flag, 0x2 also an
// editable field, 0x10 an editable field with a selection, and 0x8 an editable field with text on
// the clipboard. A read-only field with a selection gives 0x24; an editable one with an empty
// clipboard gives 0x36.
uint32_t TextFieldEngine::GetEditMenuState() {
    if (flags & kFieldNoSelect) return 0;
    int32_t low, high;
    GetSelectionRange(&low, &high);
    uint32_t state = 0x20;
    if (low < high && !(flags & kFieldPassword)) state |= 0x4;
    if (!IsNotEditable()) {
        if (state & 0x4) state |= 0x2;
        if (low < high) state |= 0x10;
        CorePlayer* player = Player();
        if (player && player->ClipboardHasText()) state |= 0x8;
    }
    return state;
}

// ---- flags and auto-size ----

void TextFieldEngine::SetFlag(uint32_t flag, bool on) {
    const uint32_t before = flags;
    flags = on ? flags | flag : flags & ~flag;
    if (flags == before) return;
    // Only these flags change how text is laid out or measured. The cached results are dropped
    // before the view is set again, so that it does not work from the old layout.
    if (flag & (kFieldWordWrap | kFieldEmbedFonts | kFieldPassword | kFieldMultiline)) {
        autoSizeValid = false;
        InvalidateLayoutCaches();
        SetViewRect(view, true);
    }
}

const Rect* TextFieldEngine::ApplyAutoSize() {
    if (autoSizeMode == 0) return &autoSizeRect;
    // These two run even when the frame is still valid, ahead of the test of autoSizeValid.
    UpdateTransform();
    SyncVariable();
    if (autoSizeValid) return &autoSizeRect;
    const int32_t version = Version();
    int32_t allowance = 0;
    if (version >= 8) {
        for (int32_t i = 0; i < lineCount; ++i) {
            LineStartInfo info;
            // A failure returns null and leaves autoSizeValid false, so the next call measures
            // again.
            if (!PrepareLineRuns(i, &info)) return nullptr;
            // Takes the widest sum of margins over the lines. A negative lead cannot lower it
            // below the right margin: lead -20, left 10 and right 5 count as 5.
            allowance = std::max(allowance, std::max(info.lead + info.leftMargin, 0) + info.rightMargin);
        }
    }
    int64_t width = int64_t{GetTextWidth()} + allowance;
    int64_t height = GetTextHeight();
    if (!IsNotEditable()) {
        int32_t ascent = 0, descent = 0, average = 0;
        renderer.Begin();
        renderer.SetFormat(&currentFormat, version);
        renderer.GetFontMetrics(&ascent, &descent, &average);
        renderer.End();
        // Leaves an editable field room for half an average character beyond its text.
        width += average / 2;
    }
    if (!(flags & kFieldEmbedFonts)) {
        // Device units back to twips.
        Point w, h;
        inverseMatrix.TransformVector(Point{static_cast<int32_t>(std::min<int64_t>(width, 0x3FFFFFF)), 0}, &w);
        inverseMatrix.TransformVector(Point{0, static_cast<int32_t>(std::min<int64_t>(height, 0x3FFFFFF))}, &h);
        // For an upright or quarter-turned field one of the two parts is zero, so the sum of their
        // absolute values is the length in either case.
        width = std::abs(int64_t{w.x}) + std::abs(int64_t{w.y});
        height = std::abs(int64_t{h.x}) + std::abs(int64_t{h.y});
    }
    width += 80;
    height += 80;
    const Rect before = autoSizeRect;
    Rect r = autoSizeRect;
    // Wrapped text keeps its width and only the height follows the text.
    if (!(flags & kFieldWordWrap)) {
        // The mode decides which part stays fixed: for a frame from 100 to 300 and a width of 100,
        // mode 1 gives 100 to 200, mode 2 gives 150 to 250, and other modes give 200 to 300.
        switch (autoSizeMode) {
            case 1:
                r.xmax = static_cast<int32_t>(std::min<int64_t>(int64_t{r.xmin} + width, 0x7FFFFFF));
                break;
            case 2: {
                const int64_t centre = (int64_t{r.xmin} + r.xmax) / 2, half = width / 2;
                r.xmin = static_cast<int32_t>(std::max<int64_t>(centre - half, -0x7FFFFFF));
                r.xmax = static_cast<int32_t>(std::min<int64_t>(centre + half, 0x7FFFFFF));
                break;
            }
            default:
                r.xmin = static_cast<int32_t>(std::max<int64_t>(int64_t{r.xmax} - width, -0x7FFFFFF));
                break;
        }
    }
    int64_t bottom = int64_t{r.ymin} + height;
    // The layout length of 100 pixels gives the vertical scale that turns image positions back
    // into pixels: if it is 200, an image at 50 lies 25 pixels down. The frame is then extended to
    // hold the lowest image and its spacing.
    const int32_t hundredPixels = ToDeviceUnits(2000, true);
    for (TextImage* image = images; image; image = image->next) {
        const int64_t pixels = hundredPixels ? int64_t{image->y} * 100 / hundredPixels : image->y;
        bottom = std::max(bottom, int64_t{r.ymin} + (pixels + 2 * image->vspace + image->height) * 20);
    }
    r.ymax = static_cast<int32_t>(std::min<int64_t>(bottom, 0x7FFFFFF));
    // Only a changed frame raises forceUpdate here, but one already raised also leads to the
    // SetViewRect call below.
    if (r.ymax != before.ymax || r.xmin != before.xmin || r.xmax != before.xmax) forceUpdate = true;
    autoSizeRect = r;
    scroll = 0;
    hscroll = 0;
    autoSizeValid = true;
    if (forceUpdate) SetViewRect(FrameView(autoSizeRect));
    return &autoSizeRect;
}

}  // namespace tvx
