// Breaking a field's text into display lines, the per-line metrics and the scroll extents.
#include <algorithm>
#include <cstring>

#include "core/MemoryHeap.h"
#include "core/TextEncoding.h"
#include "player/CharacterRecord.h"
#include "player/MovieStream.h"
#include "player/TagTable.h"
#include "text/TextFieldEngine.h"

namespace tvx {

namespace {

// The codes stand in ascending order because InTable looks them up by binary search; a code added
// out of order could be missed. A code that is also in kNoBreakBefore, such as 0x00A0, holds on to
// both of its neighbours.
constexpr uint16_t kNoBreakAfter[] = {0x0028, 0x005B, 0x007B, 0x00A0, 0x0F0C, 0x0F3A, 0x0F3C, 0x169B, 0x2007, 0x2011, 0x201A, 0x201E, 0x202F, 0x2045, 0x207D, 0x208D, 0x2329, 0x3008, 0x300A, 0x300C, 0x300E, 0x3010, 0x3014, 0x3016, 0x3018, 0x301A, 0x301D, 0xFD3E, 0xFE35, 0xFE37, 0xFE39, 0xFE3B, 0xFE3D, 0xFE3F, 0xFE41, 0xFE43, 0xFE59, 0xFE5B, 0xFE5D, 0xFEFF, 0xFF08, 0xFF3B, 0xFF5B, 0xFF62};
constexpr uint16_t kNoBreakBefore[] = {0x0021, 0x0029, 0x002C, 0x002E, 0x003A, 0x003B, 0x003F, 0x005D, 0x007D, 0x00A0, 0x0589, 0x0E5A, 0x0E5B, 0x0F0C, 0x0F3B, 0x0F3D, 0x169C, 0x17D4, 0x17D6, 0x17D7, 0x17D8, 0x17D9, 0x17DA, 0x2007, 0x2011, 0x202F, 0x203C, 0x2044, 0x2046, 0x207E, 0x208E, 0x232A, 0x3001, 0x3002, 0x3005, 0x3009, 0x300B, 0x300D, 0x300F, 0x3011, 0x3015, 0x3017, 0x3019, 0x301B, 0x301C, 0x301E, 0x301F, 0x3041, 0x3043, 0x3045, 0x3047, 0x3049, 0x3063, 0x3083, 0x3085, 0x3087, 0x308E, 0x309B, 0x309C, 0x309D, 0x309E, 0x30A1, 0x30A3, 0x30A5, 0x30A7, 0x30A9, 0x30C3, 0x30E3, 0x30E5, 0x30E7, 0x30EE, 0x30F5, 0x30F6, 0x30FB, 0x30FD, 0xFD3F, 0xFE36, 0xFE38, 0xFE3A, 0xFE3C, 0xFE3E, 0xFE40, 0xFE42, 0xFE44, 0xFE50, 0xFE52, 0xFE54, 0xFE55, 0xFE56, 0xFE57, 0xFE5A, 0xFE5C, 0xFE5E, 0xFEFF, 0xFF01, 0xFF09, 0xFF0C, 0xFF0E, 0xFF1A, 0xFF1B, 0xFF1F, 0xFF3D, 0xFF5D, 0xFF61, 0xFF63, 0xFF64, 0xFF65, 0xFF67, 0xFF68, 0xFF69, 0xFF6A, 0xFF6B, 0xFF6C, 0xFF6D, 0xFF6E, 0xFF6F, 0xFF70, 0xFF9E, 0xFF9F};
// These codes forbid a break only when a digit follows; before anything else they are ordinary
// characters.
constexpr uint16_t kPrefix[] = {0x0024, 0x002B, 0x002D, 0x005C, 0x00A3, 0x00A4, 0x00A5, 0x00B1, 0x09F2, 0x09F3, 0x0E3F, 0x17DB, 0x20A0, 0x20A1, 0x20A2, 0x20A3, 0x20A4, 0x20A5, 0x20A6, 0x20A8, 0x20A9, 0x20AA, 0x20AB, 0x20AC, 0x20AD, 0x20AE, 0x20AF, 0x2116, 0x2212, 0x2213, 0xFE69, 0xFF04, 0xFFE1, 0xFFE5, 0xFFE6};
// The counterpart of kPrefix: a code here clings to the character before it only when that is a
// digit.
constexpr uint16_t kPostfix[] = {0x0025, 0x00A2, 0x00B0, 0x2030, 0x2031, 0x2032, 0x2033, 0x2034, 0x2035, 0x2036, 0x2037, 0x20A7, 0x2103, 0x2109, 0x2126, 0xFE6A, 0xFF05, 0xFFE0};

// Code-page classes as byte strings: 1 x sets the lead byte, 2 a b a trail range, other bytes one trail.
constexpr uint8_t kCpNoBreakAfter[] = {0x24, 0x28, 0x5B, 0x5C, 0x7B, 0xA2, 1,    0x81, 0x65, 0x67, 0x69, 0x6B, 0x6D,
                                       0x6F, 0x71, 0x73, 0x75, 0x77, 0x79, 0x8F, 0x90, 0x92, 0};
// Entries that come before the first 1 match single-byte codes, since the lead starts as 0. The
// closing 0 ends the scan, so a table without it would be read past its end.
constexpr uint8_t kCpNoBreakBefore[] = {
    0x21, 0x25, 0x29, 0x2C, 0x2E, 0x3F, 0x5D, 0x7D, 0xA1, 2,    0xA3, 0xB0, 0xDE, 0xDF, 1,    0x81, 2,    0x41,
    0x4B, 2,    0x52, 0x55, 0x58, 0x5B, 0x66, 0x68, 0x6A, 0x6C, 0x6E, 0x70, 0x72, 0x74, 0x76, 0x78, 0x7A, 2,
    0x8B, 0x8E, 0x91, 0x93, 0xF1, 1,    0x82, 0x9F, 0xA1, 0xA3, 0xA5, 0xA7, 0xC1, 0xE1, 0xE3, 0xE5, 0xEC, 1,
    0x83, 0x40, 0x42, 0x44, 0x46, 0x48, 0x62, 0x83, 0x85, 0x87, 0x8E, 0x95, 0x96, 0};
constexpr uint8_t kCpPrefix[] = {1, 0x81, 0x60, 0x8F, 0x90, 0x91, 0x92, 0x97, 2, 0xE5, 0xE8, 0};
constexpr uint8_t kCpPostfix[] = {1, 0x81, 2, 0x8B, 0x8E, 0x93, 1, 0x87, 2, 0x9F, 0xB5, 2, 0xBD, 0xC1, 0};

// Taking the array by reference lets the compiler supply N, so the count handed to the search
// follows the table when codes are added.
template <size_t N>
bool InTable(const uint16_t (&table)[N], uint16_t code) {
    return FindSortedCode(table, code, static_cast<int32_t>(N));
}

// Two neighbours in these ranges are judged by spaces and hyphens alone; if either lies outside,
// the Unicode tables decide. The 0 passed for "nothing follows" counts as simple, while surrogates
// do not, so a pair reaches the test that keeps its halves together.
bool IsSimple(uint16_t c) { return c < 0x500 || (c >= 0x530 && c <= 0x5FF) || (c >= 0x1E00 && c <= 0x22FF); }
bool IsDigit(uint16_t c) { return c >= '0' && c <= '9'; }

}  // namespace

// The no-break space, 160, is not included, although the line splitters below let it trail at a
// line's end just like 32.
bool IsWhiteSpace(uint32_t code) { return code == 32 || code == 9 || code == 10 || code == 13; }
bool IsLineEnd(uint32_t code) { return code == 10 || code == 13; }

// The first count codes must be sorted ascending, as binary search requires.
bool FindSortedCode(const uint16_t* table, uint16_t code, int32_t count) {
    return std::binary_search(table, table + count, code);
}

// Walks the byte string while tracking the current lead byte. For the bytes 1 5 2 10 20 0 the lead
// becomes 5, and the range then matches codes 0x050A to 0x0514.
bool MatchCodePageTable(const uint8_t* table, uint16_t code) {
    uint32_t lead = 0;
    uint32_t high = code >> 8, low = code & 0xFF;
    for (const uint8_t* p = table; *p;) {
        if (*p == 1) {
            // The lead holds until the next 1, so all ranges and single trails in between belong
            // to it.
            lead = p[1];
            p += 2;
        } else if (*p == 2) {
            if (high == lead && low >= p[1] && low <= p[2]) return true;
            p += 3;
        } else {
            if (high == lead && low == *p) return true;
            ++p;
        }
    }
    return false;
}

// Unconditional prohibitions come first, then those that depend on a digit. 0xFF04 before '5' is
// held by kPrefix, and '5' before 0xFF05 by kPostfix, while 0xFF04 before a letter may be parted
// from it.
bool CanBreakUnicode(uint16_t previous, uint16_t next) {
    // The two halves of a surrogate pair are one character.
    if (IsHighSurrogate(previous) && IsLowSurrogate(next)) return false;
    if (InTable(kNoBreakAfter, previous)) return false;
    if (InTable(kNoBreakBefore, next)) return false;
    if (IsDigit(next) && InTable(kPrefix, previous)) return false;
    if (!IsDigit(previous)) return true;
    return !InTable(kPostfix, next);
}

bool CanBreakCodePage(uint16_t previous, uint16_t next, bool doubleByte) {
    // The system code page here is a multi-byte one; single-byte pairs break only after a space or hyphen.
    if (!doubleByte || (previous < 128 && next < 128)) return previous == 32 || previous == 45;
    if (MatchCodePageTable(kCpNoBreakAfter, previous)) return false;
    if (MatchCodePageTable(kCpNoBreakBefore, next)) return false;
    if (IsDigit(next) && MatchCodePageTable(kCpPrefix, previous)) return false;
    if (!IsDigit(previous)) return true;
    return !MatchCodePageTable(kCpPostfix, next);
}

// Language 0 selects the code-page rules, and codePage matters only there. For simple text a break
// may come before or after a space, but only after a hyphen: "a-b" can part behind the hyphen, not
// in front of it.
bool TextFieldEngine::CanBreak(uint16_t previous, uint16_t next, int32_t language, bool codePage) const {
    if (language == 0) return CanBreakCodePage(previous, next, codePage);
    if (IsSimple(previous) && IsSimple(next)) return previous == 32 || previous == 45 || next == 32;
    return CanBreakUnicode(previous, next);
}

// Differs from CanBreak in one case: simple text may also break in front of a hyphen, so "a-b" has
// two opportunities. Merging the two would move line ends in fields below version 8.
bool TextFieldEngine::CanBreakLegacy(uint16_t previous, uint16_t next, int32_t language, bool codePage) const {
    if (language == 0) return CanBreakCodePage(previous, next, codePage);
    if (IsSimple(previous) && IsSimple(next)) return previous == 32 || previous == 45 || next == 32 || next == 45;
    return CanBreakUnicode(previous, next);
}

// Finds the language through the field's definition, its font id and the movie's dictionary. A
// missing link on the way gives 1; a language byte of 0 in the font data switches callers to the
// code-page rules.
int32_t TextFieldEngine::GetFontLanguage() {
    if (!character || !movie || !character->definition) return 1;
    const uint8_t* record = character->DefinitionBytes();
    // The length is tested first because the flags in byte 0 and the font id in bytes 2 and 3, low
    // byte first, are read from the record.
    if (character->definitionLength < 4 || !(record[0] & kFieldHasFont)) return 1;
    uint16_t fontId = static_cast<uint16_t>(record[2] | (record[3] << 8));
    if (fontId == 0) return 1;
    CharacterRecord* font = movie->dictionary.Find(fontId);
    if (!font || font->kind != kCharFont) return 1;
    const FontData& f = font->type.font;
    if (font->tag == kTagFont2 || font->tag == kTagFont3) {
        // The language byte is used only from version 6 on; below that the font's flag alone
        // chooses between 2 and 1.
        if (Version() >= 6 && f.fontData) return f.fontData[1];
        return (f.fontFlags & FontData::kShiftJis) ? 2 : 1;
    }
    if (f.info) {
        // The record is a length byte, that many bytes, a flags byte and, for kTagFontInfo2, a
        // language byte. With a length of 5 the flags are at index 6 and the language at index 7.
        uint32_t length = f.info[0];
        uint32_t infoFlags = f.info[1 + length];
        if (f.infoTag == kTagFontInfo2) return f.info[2 + length];
        return (infoFlags & 0x40) ? 2 : 1;
    }
    return 1;
}

bool TextFieldEngine::IsBreakAfter(int32_t position) {
    // A break needs a character on both sides, so the text's last position never counts as one.
    if (position < 0 || position + 1 >= textLength) return false;
    CharEntry a, b;
    if (!GetCharEntry(position, &a) || !GetCharEntry(position + 1, &b)) return false;
    // The same version split as in BreakLineLegacy: up to version 5 the double-byte style of
    // either character decides, later the font's language does.
    if (Version() >= 6) return CanBreakLegacy(a.code, b.code, GetFontLanguage(), false);
    CharFormat* fa = GetCharFormat(a.charFormat);
    CharFormat* fb = GetCharFormat(b.charFormat);
    bool doubleByte = (fa && (fa->style & kStyleDoubleByte)) || (fb && (fb->style & kStyleDoubleByte));
    return CanBreakCodePage(a.code, b.code, doubleByte);
}

// ---- line splitting ----

int32_t TextFieldEngine::KeepPairWhole(int32_t line, int32_t split) {
    if (!SplitsPairInLine(line, split)) return split;
    // Moving back sends the whole pair to the next line. At split 1 that would leave an empty
    // head, which SplitLine refuses, so the pair stays here and the line holds two entries.
    return split > 1 ? split - 1 : split + 1;
}

// Returns an index within the line, or -1. Callers compare it with the last index to learn whether
// more text follows the paragraph end on the same line.
int32_t TextFieldEngine::FirstLineEnd(int32_t line) const {
    TextLine* l = lines[line];
    for (int32_t i = 0; i < l->entryCount; ++i) {
        if (IsLineEnd(l->entries[i].code)) return i;
    }
    return -1;
}

// Both parts must end up non-empty. The allocation and the inserted line are secured before any
// entry moves, so on failure the line keeps its text and false is returned.
bool TextFieldEngine::SplitLine(int32_t line, int32_t split) {
    TextLine* l = lines[line];
    if (split <= 0 || split >= l->entryCount) return false;
    // The new line takes the tail in place and the head is copied out, so a split costs the head only.
    int32_t headCapacity = split;
    auto* head = static_cast<CharEntry*>(AllocateMemory(sizeof(CharEntry) * static_cast<size_t>(headCapacity)));
    if (!head) return false;
    if (!InsertLine(line + 1)) {
        FreeMemory(head);
        return false;
    }
    TextLine* next = lines[line + 1];
    std::memcpy(head, l->entries, sizeof(CharEntry) * static_cast<size_t>(split));
    next->base = l->base;
    next->entries = l->entries + split;
    next->capacity = l->capacity - split;
    next->entryCount = l->entryCount - split;
    // Only now may the head's pointers change: the copy and the new line's fields above were still
    // read from the old ones.
    l->base = l->entries = head;
    l->capacity = headCapacity;
    l->entryCount = split;
    // Each part may have lost the tallest format of the former line, so metrics worked out for the
    // whole no longer apply to either.
    l->Invalidate();
    next->Invalidate();
    return true;
}

// Returns true only when the run exceeds the room; an exact fit is not wider. For 3000 entries it
// measures 256, then 1024, then all 3000, and stops at the first prefix that overflows.
bool TextFieldEngine::WiderThan(int32_t line, int32_t from, int32_t to, double room, double baseX) {
    // Measured in growing prefixes: a long paragraph is only walked as far as the room reaches.
    for (int32_t step = 256;; step *= 4) {
        int32_t end = to - from > step ? from + step : to;
        double width = Advance(line, from, end, baseX);
        if (width > room) return true;
        if (end == to) return false;
    }
}

// The caller must make sure that line + 1 exists. The next line is deleted only after its entries
// have been copied, so a failed insert loses no text.
bool TextFieldEngine::JoinNextLine(int32_t line) {
    TextLine* l = lines[line];
    TextLine* next = lines[line + 1];
    if (!l->InsertEntries(l->entryCount, next->entries, next->entryCount, false)) return false;
    DeleteLines(line + 1, line + 1);
    return true;
}

// Breaks lines from firstLine on. With 10 lines and keep 3 the last line started from is 7; keep
// values of 0 and 1 both run to the end. lineCount is read anew each round because breaking
// inserts and removes lines.
void TextFieldEngine::RelayoutLines(int32_t firstLine, int32_t keep) {
    if (firstLine < 0) firstLine = 0;
    if (firstLine >= lineCount) return;
    textWidthCache = -1;
    // Must run before the loop: PlaceImagesAfterLine moves the image cursor forward line by line
    // and relies on its starting at firstLine.
    if (images) ResetImageLayout(firstLine);
    int32_t average = 0;
    TextLine* first = lines[firstLine];
    if (first->entryCount > 0 && (flags & kFieldWordWrap)) {
        int32_t width = 0;
        MeasureRun(firstLine, 0, first->entryCount, &width, true, true, 0.0);
        // The first line's mean character width serves as a starting guess for all the lines that
        // follow. 0 means no guess, and the search then starts from the end of the text.
        average = width / first->entryCount;
    }
    bool current = Version() >= 8;
    for (int32_t i = firstLine; i < lineCount && i <= lineCount - keep; ++i) {
        if (current) {
            // BreakLine carries on through the paragraph and returns the last line it handled, so
            // the loop resumes after it. The legacy routine finishes one line per call and leaves
            // the tail to the next round.
            i = BreakLine(i, average);
        } else {
            BreakLineLegacy(i, average);
        }
    }
}

// Works from index to the end of its paragraph. A line that is too long is split and the loop
// moves on to the tail; one that fits without ending in a line end takes in the next line and is
// measured again.
int32_t TextFieldEngine::BreakLine(int32_t index, int32_t averageWidth) {
    // Paired with End after the loop. Exits inside the loop are breaks for that reason; a return
    // there would skip End.
    renderer.Begin();
    int32_t language = GetFontLanguage();
    if (index == 0 && images && images->position == 0) PlaceImagesAfterLine(0, 0, 0, true);
    // The first line end of the current line, carried over a split (-1 none, -2 not known).
    int32_t knownEnd = -2;
    for (;;) {
        TextLine* l = lines[index];
        int32_t n = l->entryCount;
        int32_t split = n;
        if (knownEnd == -2) knownEnd = FirstLineEnd(index);
        if (n > 0 && (flags & kFieldWordWrap) && view.xmin != kUnboundedLeft) {
            // The format of the line's first entry governs the whole line.
            const ParaFormat* p = GetParaFormat(l->entries[0].paraFormat);
            if (!p) p = &defaultPara;
            // The wider of the two margins wins; they are not added up. Image margins are asked
            // for by line number, as PlaceImagesAfterLine stored them for this line.
            int32_t right = std::max<int32_t>(p->rightMargin, p->RightImageMargin(index));
            int32_t left = std::max<int32_t>(p->leftMargin, p->LeftImageMargin(index));
            int32_t viewLeft = ToDeviceUnits(view.xmin, false), viewRight = ToDeviceUnits(view.xmax, false);
            int32_t limit = std::max(viewRight - ToDeviceUnits(right, false), viewLeft);
            int32_t start = std::min(viewLeft + ToDeviceUnits(left, false), viewRight);
            // With margins wider than the view the room becomes zero, never negative, and the
            // steps below still leave one character on the line.
            limit = std::max(limit, start);
            int32_t last = knownEnd >= 0 ? knownEnd : n - 1;
            int32_t guess = last;
            if (averageWidth > 0) {
                int32_t g = (limit - start) / averageWidth;
                guess = g != 0 ? (g - 1 == 0 ? 1 : g - 1) : last;
                if (guess >= n) guess = last;
            }
            auto opportunity = [&](int32_t i) {
                // Past the line's last entry the following code is given as 0, so a line ending in
                // a letter offers no opportunity there.
                return CanBreak(l->entries[i].code, i + 1 < n ? l->entries[i + 1].code : 0, language, false);
            };
            // Grid-fitted advanced text measures glyph by glyph: the guess is refined from the width of
            // the last try rather than walked back one opportunity at a time.
            bool estimate = advancedText && p->align == 0 && RenderGridFitType() == 1;
            int32_t b;
            bool found;
            double w;
            for (;;) {
                b = guess;
                found = false;
                for (int32_t i = guess; i >= 0; --i) {
                    if (opportunity(i)) {
                        b = i;
                        found = true;
                        break;
                    }
                }
                // w is treated as a right edge, not a bare width: it is compared with limit, and w
                // - start is the text alone.
                w = MeasureRun(index, 0, std::min(b + 1, n), nullptr, false, true, 0.0);
                if (!estimate || b == 0 || w <= limit) break;
                // Scales the count by the room: with start 0, limit 300 and 40 characters reaching
                // 400, the next guess is 30. As w is over the limit the guess shrinks each time,
                // which ends the loop.
                guess = static_cast<int32_t>(w) == start ? 0 : static_cast<int32_t>((limit - start) * double(b) / (w - start));
            }
            if (w > limit) {
                if (found) {
                    // Steps back from opportunity to opportunity, taking off the width of the
                    // stretch given up each time.
                    for (int32_t i = b - 1; i >= 0 && w > limit; --i) {
                        if (!opportunity(i)) continue;
                        w -= Advance(index, i + 1, b + 1, 0.0);
                        b = i;
                    }
                }
                // No opportunity fits, so the word itself is cut, one character at a time.
                // Stopping at b == 0 keeps one character on the line however narrow the room, and
                // so layout moves forward.
                while (w > limit && b > 0) {
                    w -= Advance(index, b, b + 1, 0.0);
                    --b;
                }
            } else if (w < limit) {
                for (int32_t j = b + 1; j <= last && w < limit; ++j) {
                    // A long stretch without a break is given up once it alone overflows.
                    if ((j - b) % 256 == 0 && WiderThan(index, b + 1, j + 1, limit - w, w)) break;
                    // Characters between opportunities are skipped but not lost: the next
                    // measurement starts at b + 1 and covers them.
                    if (!opportunity(j)) continue;
                    double more = Advance(index, b + 1, j + 1, w);
                    if (w + more > limit) break;
                    w += more;
                    b = j;
                }
            }
            // Takes the rest if it fits, since the final word usually has no opportunity behind
            // it. In "one two" the search settles on the space at 3, and this step adds entries 4
            // to 6. WiderThan comes first so that a long rest is not measured in full.
            if (b < last && !WiderThan(index, b + 1, last + 1, limit - w, w) &&
                w + Advance(index, b + 1, last + 1, w) < limit) {
                b = last;
            }
            // Spaces behind the break stay on this line even beyond the limit, so the next line
            // does not begin with them.
            split = b + 1;
            while (split < n && (l->entries[split].code == 32 || l->entries[split].code == 160)) ++split;
            if (split < n && IsLineEnd(l->entries[split].code)) ++split;
            split = KeepPairWhole(index, split);
        }
        // Applies when wrapping found nothing to cut, or is off: a line end inside the line still
        // parts it. With a line end at 4 in 10 entries the split is 5.
        if (!(split > 0 && split < n) && knownEnd >= 0 && knownEnd < n - 1) split = knownEnd + 1;
        if (split > 0 && split < n) {
            if (!SplitLine(index, split)) break;
            // The finished line's height is final here, and the next line must get its image
            // margins before the loop measures it.
            if (images) PlaceImagesAfterLine(split, index + 1, index, false);
            // Saves scanning a long tail again: an end at 12 becomes 7 after a split at 5, and -1
            // holds for the tail as well. An end that went with the head says nothing about the
            // tail, hence -2.
            knownEnd = knownEnd >= split ? knownEnd - split : knownEnd == -1 ? -1 : -2;
            ++index;
            continue;
        }
        if (n > 0 && IsLineEnd(l->entries[n - 1].code)) {
            // Text that closes with a line end gets an empty line after it.
            if (index == lineCount - 1) InsertLine(lineCount);
            // Images anchored in a paragraph's last line float below it, in the text's final paragraph too
            // (the empty line after it holds no anchors, and trailing placement looks only there).
            if (images && index + 1 < lineCount) PlaceImagesAfterLine(n, index + 1, index, false);
            break;
        }
        // Without a line end the paragraph continues on the next line, so its text is pulled up
        // and the enlarged line is broken afresh; the known end no longer holds for it.
        if (index + 1 < lineCount) {
            if (!JoinNextLine(index)) break;
            knownEnd = -2;
            continue;
        }
        break;
    }
    renderer.End();
    return index;
}

// Settles one line per call: after a split it stops, and RelayoutLines calls it again for the
// tail. Widths are cut to whole units at each step, unlike in BreakLine, so the two can break the
// same text differently.
void TextFieldEngine::BreakLineLegacy(int32_t index, int32_t averageWidth) {
    renderer.Begin();
    bool oldRules = Version() <= 5;
    int32_t language = GetFontLanguage();
    if (index == 0 && images && images->position == 0) PlaceImagesAfterLine(0, 0, 0, true);
    for (;;) {
        TextLine* l = lines[index];
        int32_t n = l->entryCount;
        int32_t split = n;
        auto opportunity = [&](int32_t i) {
            uint16_t next = i + 1 < n ? l->entries[i + 1].code : 0;
            if (oldRules) {
                const CharFormat* f = GetCharFormat(l->entries[i].charFormat);
                // A character without a format is treated as single-byte.
                return CanBreakCodePage(l->entries[i].code, next, f && (f->style & kStyleDoubleByte));
            }
            return CanBreakLegacy(l->entries[i].code, next, language, false);
        };
        if (n > 0 && (flags & kFieldWordWrap)) {
            const ParaFormat* p = GetParaFormat(l->entries[0].paraFormat);
            if (!p) p = &defaultPara;
            int32_t right = std::max<int32_t>(p->rightMargin, p->RightImageMargin(index));
            int32_t viewLeft = ToDeviceUnits(view.xmin, false), viewRight = ToDeviceUnits(view.xmax, false);
            int32_t limit = std::max(viewRight - ToDeviceUnits(right, false), viewLeft);
            int32_t start = std::min(viewLeft + ToDeviceUnits(p->leftMargin, false), viewRight);
            int32_t lineEnd = FirstLineEnd(index);
            // A paragraph end bounds the search: nothing after it belongs on this line.
            int32_t last = lineEnd >= 0 ? lineEnd : n - 1;
            int32_t guess = last;
            if (averageWidth > 0) {
                int32_t g = (limit - start) / averageWidth;
                // With a room of 300 and an average of 12, g is 25 and the search starts at 24. A
                // g of 1 or 2 gives 1, and 0 leaves the guess at the end; the cap keeps it within
                // the paragraph.
                if (g != 0) guess = std::min(g - 1 == 0 ? 1 : g - 1, last);
            }
            int32_t b = guess;
            bool found = false;
            for (int32_t i = guess - 1; i >= 0; --i) {
                if (opportunity(i)) {
                    b = i;
                    found = true;
                    break;
                }
            }
            int32_t w = static_cast<int32_t>(MeasureRun(index, 0, b + 1, nullptr, false, true, 0.0));
            if (w > limit) {
                int32_t i = b - 1;
                while (w > limit && b > 0) {
                    if (found) {
                        while (i >= 0 && !opportunity(i)) --i;
                        if (i < 0) found = false;
                    }
                    // Goes back to the previous opportunity while there is one. Once they run out,
                    // found is cleared and single characters are dropped until the text fits or
                    // one is left.
                    int32_t to = found ? i : b - 1;
                    w -= static_cast<int32_t>(Advance(index, to + 1, b + 1, 0.0));
                    b = to;
                    i = b - 1;
                }
            } else {
                for (int32_t j = b + 1; j <= last; ++j) {
                    if (IsLineEnd(l->entries[j].code)) {
                        // The paragraph end is taken along with what precedes it when that fits.
                        int32_t more = static_cast<int32_t>(Advance(index, b + 1, j, w));
                        if (w + more <= limit) b = j;
                        break;
                    }
                    // The line's last entry counts as a stopping place even without an
                    // opportunity. Otherwise a final word that fits would be cut off, and the line
                    // would not reach the join with the next one.
                    if (!opportunity(j) && j != n - 1) continue;
                    int32_t more = static_cast<int32_t>(Advance(index, b + 1, j + 1, w));
                    if (w + more > limit) break;
                    w += more;
                    b = j;
                }
            }
            split = b + 1;
            while (split < n && (l->entries[split].code == 32 || l->entries[split].code == 160)) ++split;
            if (split < n && IsLineEnd(l->entries[split].code)) ++split;
            split = KeepPairWhole(index, split);
        }
        int32_t lineEnd = FirstLineEnd(index);
        if (!(split > 0 && split < n) && lineEnd >= 0 && lineEnd < n - 1) split = lineEnd + 1;
        if (split > 0 && split < n) {
            // Images are placed only after a successful split, because their margins are meant for
            // the new line at index + 1.
            if (SplitLine(index, split) && images) PlaceImagesAfterLine(split, index + 1, index, false);
            break;
        }
        if (n > 0 && IsLineEnd(l->entries[n - 1].code)) {
            if (index == lineCount - 1) InsertLine(lineCount);
            // Images anchored in a paragraph's last line float below it, in the text's final paragraph too
            // (the empty line after it holds no anchors, and trailing placement looks only there).
            if (images && index + 1 < lineCount) PlaceImagesAfterLine(n, index + 1, index, false);
            break;
        }
        if (index + 1 < lineCount && JoinNextLine(index)) continue;
        break;
    }
    renderer.End();
}

// Breaks a single line by character positions and, unlike the other two routines, neither places
// images nor moves the image cursor.
void TextFieldEngine::RebreakLineOld(int32_t index) {
    if (index < 0 || index >= lineCount) return;
    renderer.Begin();
    bool oldRules = Version() <= 5;
    int32_t language = GetFontLanguage();
    for (;;) {
        TextLine* l = lines[index];
        int32_t n = l->entryCount;
        int32_t split = n;
        int32_t lineEnd = FirstLineEnd(index);
        if (n > 0 && (flags & kFieldWordWrap)) {
            const ParaFormat* p = GetParaFormat(l->entries[0].paraFormat);
            if (!p) p = &defaultPara;
            int32_t viewLeft, viewRight;
            ViewEdges(&viewLeft, &viewRight);
            // Positions decide here, not summed widths: left margins and image margins take no part.
            int32_t limit = std::max(viewLeft, viewRight - ToDeviceUnits(p->rightMargin, false));
            int32_t endX = 0;
            // Index n asks for the edge behind the last character, that is, where the whole line
            // ends.
            GetCharX(index, n, &endX, true);
            if (endX >= limit) {
                // The last character that ends inside the limit; a line keeps at least one.
                int32_t c = CharIndexAtX(index, limit, true);
                while (c > 0 && GetCharX(index, c, nullptr, true) > limit) --c;
                // c is the character at the limit, so the one before it is the last to end inside.
                // With c at 8 the candidate is 7; with c at 0 it stays 0, and one character is
                // kept.
                int32_t candidate = std::max(0, c - 1);
                if (lineEnd >= 0 && lineEnd <= candidate) {
                    // A paragraph end within the room settles the split at once, with no search
                    // for an opportunity.
                    split = lineEnd + 1;
                } else {
                    // The fallback when the search back finds no opportunity: the word is cut at
                    // the limit.
                    split = candidate + 1;
                    for (int32_t i = candidate; i >= 0; --i) {
                        uint16_t next = i + 1 < n ? l->entries[i + 1].code : 0;
                        const CharFormat* f = GetCharFormat(l->entries[i].charFormat);
                        bool opportunity = oldRules
                                               ? CanBreakCodePage(l->entries[i].code, next, f && (f->style & kStyleDoubleByte))
                                               : CanBreakLegacy(l->entries[i].code, next, language, false);
                        if (opportunity) {
                            split = i + 1;
                            break;
                        }
                    }
                    while (split < n && (l->entries[split].code == 32 || l->entries[split].code == 160)) ++split;
                    if (split < n && IsLineEnd(l->entries[split].code)) ++split;
                    split = KeepPairWhole(index, split);
                }
            }
        }
        if (!(split > 0 && split < n) && lineEnd >= 0 && lineEnd < n - 1) split = lineEnd + 1;
        if (split > 0 && split < n) {
            SplitLine(index, split);
            break;
        }
        if (n > 0 && IsLineEnd(l->entries[n - 1].code)) {
            if (index == lineCount - 1) InsertLine(lineCount);
            break;
        }
        if (index + 1 < lineCount && JoinNextLine(index)) continue;
        break;
    }
    renderer.End();
}

// ---- images between lines ----

void TextFieldEngine::ResetImageLayout(int32_t firstLine) {
    // Sets the cursor to the start of firstLine. After two lines of 20 and 15 entries, each 14
    // high, it stands at position 35 and y 28.
    imageCursorPosition = imageCursorY = 0;
    for (int32_t i = 0; i < firstLine && i < lineCount; ++i) {
        LineMetrics m;
        GetLineMetrics(i, &m);
        imageCursorPosition += lines[i]->entryCount;
        imageCursorY += m.height;
    }
    // Images anchored in the text still to come float again from where layout reaches them.
    for (TextImage* image = images; image; image = image->next) {
        // Images anchored earlier keep their state, since one of them may still float beside the
        // lines to be laid out.
        if (image->position >= imageCursorPosition) image->active = false;
    }
}

void TextFieldEngine::ActivateImage(TextImage* image, int32_t y, int32_t line) {
    image->active = true;
    image->y = y;
    // An image whose size is not known yet gets no offset; AttachImage lays the text out again
    // once a loaded file supplies it.
    if (image->height) {
        const ParaFormat* p = line < lineCount && lines[line]->entryCount ? GetParaFormat(lines[line]->entries[0].paraFormat)
                                                                          : nullptr;
        if (!p) p = &defaultPara;
        if (image->align == 1) {
            // Offsets are in pixels, margins in twips: a margin of 400 gives 20.
            image->rightOffset = p->rightMargin / 20;
        } else {
            image->leftOffset = p->leftMargin / 20;
        }
    }
    // Comes last because CreateImageClip positions the clip from the y and the offsets set above.
    if (!image->clip) CreateImageClip(image);
}

namespace {

// The margin a floating image keeps free on its side of a line, twips, in the line's paragraph format.
void SetImageMargin(TextFieldEngine* engine, int32_t line, const TextImage* image) {
    // An empty line has no entry, and so no paragraph format of its own to hold the margin.
    if (line < 0 || line >= engine->lineCount || engine->lines[line]->entryCount == 0) return;
    ParaFormat* p = engine->GetParaFormat(engine->lines[line]->entries[0].paraFormat);
    if (!p) return;
    int32_t offset = image->align == 1 ? image->rightOffset : image->leftOffset;
    // An offset of 10, hspace 5 on both sides and a width of 100 make 120 pixels, or 2400 twips.
    // The sum is done in 64 bits and clamped, as the format stores 16.
    int64_t twips = (int64_t{offset} + 2 * int64_t{image->hspace} + image->width) * 20;
    auto value = static_cast<uint16_t>(std::clamp<int64_t>(twips, 0, 0xFFFF));
    if (image->align == 1) {
        p->SetRightImageMargin(value, line);
    } else {
        p->SetLeftImageMargin(value, line);
    }
}

}  // namespace

void TextFieldEngine::PlaceImagesAfterLine(int32_t position, int32_t nextLine, int32_t line, bool first) {
    // position is the number of entries in the finished line, not an index into the text; the
    // cursor turns it into one.
    if (!images || line < 0 || line >= lineCount) return;
    if (first) {
        // The opening call handles only the list's first image, gives the margin to the line
        // itself and leaves the cursor alone.
        ActivateImage(images, 0, line);
        SetImageMargin(this, line, images);
        return;
    }
    int32_t from = imageCursorPosition;
    imageCursorPosition += position;
    LineMetrics m;
    GetLineMetrics(line, &m);
    imageCursorY += m.height;
    for (TextImage* image = images; image; image = image->next) {
        // With the cursor moving from 35 to 45, anchors 35 to 44 belong to this line. Images
        // already active are passed over, so one that started above the line is not moved below
        // it.
        if (!image->active && image->position >= from && image->position < imageCursorPosition) {
            ActivateImage(image, imageCursorY, line);
        }
    }
    for (TextImage* image = images; image; image = image->next) {
        if (!image->active) continue;
        // vspace counts above and below the image. The sum is in pixels, hence the factor 20
        // before the change to device units.
        int32_t bottom = image->y + ToDeviceUnits((image->height + 2 * image->vspace) * 20, true);
        // An image ends once the text has passed its bottom: with top 28 and 60 units of height it
        // narrows lines until the cursor reaches 88. Images activated just above are checked here
        // too.
        if (image->height == 0 || bottom <= imageCursorY) {
            image->active = false;
        } else {
            SetImageMargin(this, nextLine, image);
        }
    }
}

// ---- metrics and scrolling ----

void TextFieldEngine::GetLineMetrics(int32_t index, LineMetrics* out) {
    // Out-of-range lines count as zero height, and out may be null when only the cached metrics
    // are wanted.
    if (index < 0 || index >= lineCount) {
        if (out) *out = LineMetrics{0, 0, 0, 0};
        return;
    }
    renderer.Begin();
    int32_t version = Version();
    currentFormat.ResolveFontOnce(&renderer, version);
    TextLine* l = lines[index];
    if (!l->metricsValid) {
        const ParaFormat* p = l->entryCount ? GetParaFormat(l->entries[0].paraFormat) : nullptr;
        if (!p) p = &defaultPara;
        l->leading = ToDeviceUnits(p->leading, true);
        int32_t ascent = 0, descent = 0;
        if (l->entryCount == 0) {
            // An empty line has no formats to measure, so the current typing format gives it a
            // height.
            ascent = currentFormat.ascent;
            descent = currentFormat.descent;
        }
        int32_t previous = -1;
        for (int32_t i = 0; i < l->entryCount; ++i) {
            int32_t f = l->entries[i].charFormat;
            // Neighbouring entries usually share a format, so only a change of format costs a
            // lookup.
            if (f == previous) continue;
            previous = f;
            CharFormat* format = GetCharFormat(f);
            if (!format) continue;
            format->ResolveFontOnce(&renderer, version);
            ascent = std::max(ascent, format->ascent);
            descent = std::max(descent, format->descent);
        }
        l->ascent = ascent;
        l->descent = descent;
        l->height = ascent + l->leading + descent;
        // Negative leading can outweigh the font: ascent 12, descent 3 and leading -20 give -5,
        // which becomes 0 from version 8 on and stays negative below.
        if (version >= 8 && l->height < 0) l->height = 0;
        l->metricsValid = true;
        // Measurement selected other formats; the current one is what typing uses next.
        currentFormat.ResolveFont(&renderer, version);
    }
    if (out) *out = LineMetrics{l->ascent, l->descent, l->leading, l->height};
    renderer.End();
}

// Adds lines from the bottom up until the view is full; the topmost one that fits is the largest
// scroll position. If even the last line is too tall, that line is returned.
int32_t TextFieldEngine::GetMaxScroll() {
    if (lineCount < 2) return 0;
    int32_t last = lineCount - 1;
    // In a read-only field an empty last line does not count towards the scroll range.
    if (lines[last]->entryCount == 0 && (flags & kFieldReadOnly)) --last;
    int32_t viewHeight = ToDeviceUnits(view.IsEmpty() ? 0 : view.Height(), true);
    bool current = Version() >= 8;
    int32_t total = 0;
    int32_t earliest = last;
    for (int32_t i = last; i >= 0; --i) {
        LineMetrics m;
        GetLineMetrics(i, &m);
        // The bottom leading of the line being tried counts only from version 8. In a view of 55,
        // lines with ascent 12, descent 3 and leading 5 fit three times below version 8 (20 + 20 +
        // 15) but only twice from it.
        int32_t need = total + m.ascent + m.descent + (current && m.leading > 0 ? m.leading : 0);
        if (need > viewHeight) break;
        earliest = i;
        total += m.height;
    }
    return std::min(earliest, lineCount - 1);
}

int32_t TextFieldEngine::CountVisibleLines() {
    int32_t viewHeight = ToDeviceUnits(view.IsEmpty() ? 0 : view.Height(), true);
    int32_t total = 0, count = 0;
    for (int32_t i = scroll; i < lineCount; ++i) {
        LineMetrics m;
        GetLineMetrics(i, &m);
        // The last visible line needs room for its ascent and descent only; its leading may fall
        // outside the view.
        if (total + m.ascent + m.descent > viewHeight) break;
        total += m.height;
        ++count;
    }
    // Reports at least one line, even for an empty view.
    return count < 1 ? 1 : count;
}

// Sums the heights of the lines scrolled out above, in device units; PositionImageClipY uses it to
// move images along with the text.
int32_t TextFieldEngine::GetScrollOffsetY() {
    int32_t total = 0;
    for (int32_t i = 0; i < scroll && i < lineCount; ++i) {
        LineMetrics m;
        GetLineMetrics(i, &m);
        total += m.height;
    }
    return total;
}

}  // namespace tvx
