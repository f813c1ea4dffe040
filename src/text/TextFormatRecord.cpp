/*
 * Converts text formatting between script units and the engine's twips, style bits and swapped
 * colour bytes, with a mask telling which properties of a record count. Values come in through the
 * setters, or from engine formats through the Fill and Merge methods, and go out through the Apply
 * methods, which skip a property whose bit is clear. MergeRange and ApplyToRange walk the entries
 * of a stretch of text and hand each new format they meet to the per-format methods. ApplyToRange
 * then interns the changed formats in the field and lays the touched lines out again. Strings and
 * tab stops belong to the record.
 */
#include "text/TextFormatRecord.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "core/CString.h"
#include "core/FloatMath.h"
#include "core/MemoryHeap.h"
#include "text/TextFieldEngine.h"

namespace tvx {

int32_t FormatPixelsToTwips(int32_t pixels) {
    // The product is formed in 64 bits so that it can be clamped before narrowing: 200000000
    // pixels give 4000000000 twips, which is stored as 2147483647.
    const int64_t twips = int64_t{pixels} * 20;
    return static_cast<int32_t>(std::clamp<int64_t>(twips, INT32_MIN, INT32_MAX));
}

namespace {

// Empty and null text are both stored as null. The copy is made before the old string is freed, so
// text may point into the field's own string.
void ReplaceText(char** field, const char* text) {
    char* copy = text && *text ? DuplicateString(text) : nullptr;
    FreeMemory(*field);
    *field = copy;
}

// Null equals "" here because records store null for empty text while ValuesOf delivers "".
bool SameText(const char* a, const char* b) { return std::strcmp(a ? a : "", b ? b : "") == 0; }

// Integer division drops the fraction towards zero: 59 twips give 2 pixels and -30 give -1.
int32_t TwipsToPixels(int32_t twips) { return twips / 20; }

}  // namespace

TextFormatRecord* TextFormatRecord::Create(CorePlayer* player) {
    void* memory = AllocateMemory(sizeof(TextFormatRecord));
    // The object is built in place on memory from AllocateMemory, so it has to be released through
    // Destroy and not with delete.
    return memory ? new (memory) TextFormatRecord(player) : nullptr;
}

void TextFormatRecord::Destroy(TextFormatRecord* record) {
    if (!record) return;
    record->~TextFormatRecord();
    FreeMemory(record);
}

TextFormatRecord::~TextFormatRecord() {
    FreeMemory(tabStops);
    FreeMemory(font);
    FreeMemory(url);
    FreeMemory(target);
}

// Clearing the text still sets the bit. What "set but empty" means is decided in
// ApplyToCharFormat: an empty font is ignored, while an empty url or target clears the format's
// value from version 7 on.
void TextFormatRecord::SetFont(const char* text) {
    ReplaceText(&font, text);
    mask |= kFont;
}

void TextFormatRecord::SetUrl(const char* text) {
    ReplaceText(&url, text);
    mask |= kUrl;
}

void TextFormatRecord::SetTarget(const char* text) {
    ReplaceText(&target, text);
    mask |= kTarget;
}

// A count of zero or less stores an empty list and still sets the bit, so applying the record
// removes the tab stops of a paragraph.
void TextFormatRecord::SetTabStops(const int32_t* values, int32_t count) {
    int32_t* copy = nullptr;
    if (count > 0) {
        copy = static_cast<int32_t*>(AllocateMemory(sizeof(int32_t) * static_cast<size_t>(count)));
        // When memory runs out, the old list, its count and the mask all stay as they were.
        if (!copy) return;
        std::memcpy(copy, values, sizeof(int32_t) * static_cast<size_t>(count));
    }
    FreeMemory(tabStops);
    tabStops = copy;
    tabStopCount = count > 0 ? count : 0;
    mask |= kTabStops;
}

void TextFormatRecord::SetAlignByName(const char* text) {
    if (!text) return;
    int32_t value;
    if (EqualsIgnoreCase(text, "left")) value = 0;
    else if (EqualsIgnoreCase(text, "center")) value = 2;
    else if (EqualsIgnoreCase(text, "right")) value = 1;
    else if (EqualsIgnoreCase(text, "justify")) value = 3;
    else return;
    align = value;
    mask |= kAlign;
}

// ---- onto engine formats ----

void TextFormatRecord::ApplyToCharFormat(CharFormat* f, int32_t version) const {
    // An empty font name leaves the format's face alone even though the bit is set.
    if ((mask & kFont) && font && *font) {
        f->SetFontName(font, version);
        f->ResetFontRefs();
    }
    if (mask & kSize) {
        // A negative size marks twips, which is how ValuesOf reads it back: 12 pixels become 240
        // twips and are stored as -240. The clamp holds the result between 1 and 127 pixels (2540
        // / 20), so a size of 0 becomes -20.
        f->SetSize(-std::clamp(FormatPixelsToTwips(size), 20, 2540));
        f->ResetFontRefs();
    }
    auto style = [f](uint32_t bit, int32_t on) { f->style = on ? f->style | bit : f->style & ~bit; };
    if (mask & kBold) style(kStyleBold, bold);
    if (mask & kItalic) style(kStyleItalic, italic);
    if (mask & kUnderline) style(kStyleUnderline, underline);
    if (mask & kKerning) style(kStyleKerning, kerning);
    if (mask & kLetterSpacing) {
        // A spacing of 1.5 pixels becomes 30 twips. NaN has no integer value and is taken as 0,
        // and the limit of 1e9 fits a 32-bit integer.
        const double twips = letterSpacing * 20.0;
        // Beyond what a field can show the spacing saturates instead of wrapping.
        f->SetLetterSpacing(IsNaN(twips) ? 0 : RoundDoubleToInt(std::clamp(twips, -1e9, 1e9)));
        f->ResetFontRefs();
    }
    if (mask & kColor) {
        // Swaps the lowest and third bytes and makes the top byte 0xFF: 0x112233 becomes
        // 0xFF332211. ValuesOf swaps them back and drops the top byte.
        f->color = ((color >> 16) & 0xFF) | (color & 0xFF00) | ((color & 0xFF) << 16) | 0xFF000000u;
    }
    if (mask & kUrl) {
        if (url && *url) {
            // From version 8 the whole url is kept; before that SetUrl cuts it at kMaxNameLength.
            f->SetUrl(url, version >= 8);
        } else if (version >= 7) {
            // Before version 7 an empty url leaves an existing link in place.
            f->url.Clear();
        }
    }
    if (mask & kTarget) {
        if (target && *target) {
            f->SetTarget(target);
        } else if (version >= 7) {
            f->SetTarget(nullptr);
        }
    }
}

// Distances go from pixels to twips, while align, bullet and the tab stops are handed over
// unscaled, just as FillFromParaFormat reads them.
void TextFormatRecord::ApplyToParaFormat(ParaFormat* p) const {
    if (mask & kAlign) p->align = align;
    if (mask & kLeftMargin) p->leftMargin = FormatPixelsToTwips(leftMargin);
    if (mask & kRightMargin) p->rightMargin = FormatPixelsToTwips(rightMargin);
    if (mask & kIndent) p->indent = FormatPixelsToTwips(indent);
    if (mask & kLeading) p->leading = FormatPixelsToTwips(leading);
    if (mask & kBlockIndent) p->blockIndent = FormatPixelsToTwips(blockIndent);
    if (mask & kTabStops) p->SetTabStops(tabStops, tabStopCount);
    if (mask & kBullet) p->bullet = bullet;
}

// ---- from engine formats ----

namespace {

// One character format in script units. The three text pointers borrow from the CharFormat, so the
// values must not outlive it or be used after it changes.
struct CharValues {
    const char* font;
    int32_t size;
    uint32_t color;
    int32_t bold, italic, underline, kerning;
    double letterSpacing;
    const char* url;
    const char* target;
};

CharValues ValuesOf(const CharFormat& f, int32_t version) {
    const CharBuffer& face = f.FaceFor(version);
    CharValues v;
    v.font = face.Data() ? face.Data() : "";
    // A negative size is in twips, so -240 gives 12. A positive one is divided by 10, so 120 gives
    // 12 as well.
    v.size = f.size < 0 ? -f.size / 20 : f.size / 10;
    v.color = (f.color & 0xFF) << 16 | (f.color & 0xFF00) | ((f.color >> 16) & 0xFF);
    v.bold = (f.style & kStyleBold) ? 1 : 0;
    v.italic = (f.style & kStyleItalic) ? 1 : 0;
    v.underline = (f.style & kStyleUnderline) ? 1 : 0;
    v.kerning = (f.style & kStyleKerning) ? 1 : 0;
    v.letterSpacing = f.letterSpacing * 0.05;
    v.url = f.url.Data() ? f.url.Data() : "";
    v.target = f.target;
    return v;
}

}  // namespace

// Sets every character bit, even for empty text or zero values, so the record afterwards states a
// complete character format.
void TextFormatRecord::FillFromCharFormat(const CharFormat& f, int32_t version) {
    const CharValues v = ValuesOf(f, version);
    ReplaceText(&font, v.font);
    ReplaceText(&url, v.url);
    ReplaceText(&target, v.target);
    size = v.size;
    color = v.color;
    bold = v.bold;
    italic = v.italic;
    underline = v.underline;
    kerning = v.kerning;
    letterSpacing = v.letterSpacing;
    mask |= kCharBits;
}

void TextFormatRecord::FillFromParaFormat(const ParaFormat& p) {
    align = p.align;
    leftMargin = TwipsToPixels(p.leftMargin);
    rightMargin = TwipsToPixels(p.rightMargin);
    indent = TwipsToPixels(p.indent);
    leading = TwipsToPixels(p.leading);
    blockIndent = TwipsToPixels(p.blockIndent);
    bullet = p.bullet;
    const uint32_t keep = mask;
    SetTabStops(p.tabStops, p.tabStopCount);
    mask = keep | kParaBits;
}

namespace {

// One property of a merge: the first run sets it, a differing later run clears it and marks it mixed.
template <typename Same, typename Store>
void MergeOne(uint32_t bit, uint32_t* recordMask, uint32_t* mixed, Same same, Store store) {
    // A mixed property must stay out for good. Its cleared bit alone would look like "not seen
    // yet": with bold runs 1, 0, 1 the third would be stored as if it were the first.
    if (*mixed & bit) return;
    if (!(*recordMask & bit)) {
        store();
        *recordMask |= bit;
    } else if (!same()) {
        *recordMask &= ~bit;
        *mixed |= bit;
    }
}

}  // namespace

// Runs are compared after conversion to script units, so two sizes stored as -240 and 120 count as
// equal.
void TextFormatRecord::MergeCharFormat(const CharFormat& f, uint32_t* mixed, int32_t version) {
    const CharValues v = ValuesOf(f, version);
    MergeOne(kFont, &mask, mixed, [&] { return SameText(font, v.font); }, [&] { ReplaceText(&font, v.font); });
    MergeOne(kUrl, &mask, mixed, [&] { return SameText(url, v.url); }, [&] { ReplaceText(&url, v.url); });
    MergeOne(kTarget, &mask, mixed, [&] { return SameText(target, v.target); }, [&] { ReplaceText(&target, v.target); });
    MergeOne(kBold, &mask, mixed, [&] { return bold == v.bold; }, [&] { bold = v.bold; });
    MergeOne(kItalic, &mask, mixed, [&] { return italic == v.italic; }, [&] { italic = v.italic; });
    MergeOne(kUnderline, &mask, mixed, [&] { return underline == v.underline; }, [&] { underline = v.underline; });
    MergeOne(kKerning, &mask, mixed, [&] { return kerning == v.kerning; }, [&] { kerning = v.kerning; });
    MergeOne(kLetterSpacing, &mask, mixed, [&] { return letterSpacing == v.letterSpacing; },
             [&] { letterSpacing = v.letterSpacing; });
    MergeOne(kSize, &mask, mixed, [&] { return size == v.size; }, [&] { size = v.size; });
    MergeOne(kColor, &mask, mixed, [&] { return color == v.color; }, [&] { color = v.color; });
}

// Margins are compared in whole pixels, so 40 and 59 twips both count as 2 and do not make the
// property mixed.
void TextFormatRecord::MergeParaFormat(const ParaFormat& p, uint32_t* mixed) {
    MergeOne(kAlign, &mask, mixed, [&] { return align == p.align; }, [&] { align = p.align; });
    auto px = [](int32_t twips) { return TwipsToPixels(twips); };
    MergeOne(kLeftMargin, &mask, mixed, [&] { return leftMargin == px(p.leftMargin); },
             [&] { leftMargin = px(p.leftMargin); });
    MergeOne(kRightMargin, &mask, mixed, [&] { return rightMargin == px(p.rightMargin); },
             [&] { rightMargin = px(p.rightMargin); });
    MergeOne(kIndent, &mask, mixed, [&] { return indent == px(p.indent); }, [&] { indent = px(p.indent); });
    MergeOne(kLeading, &mask, mixed, [&] { return leading == px(p.leading); }, [&] { leading = px(p.leading); });
    MergeOne(kBlockIndent, &mask, mixed, [&] { return blockIndent == px(p.blockIndent); },
             [&] { blockIndent = px(p.blockIndent); });
    MergeOne(kBullet, &mask, mixed, [&] { return bullet == p.bullet; }, [&] { bullet = p.bullet; });
    MergeOne(
        kTabStops, &mask, mixed,
        [&] {
            // The counts must match before the arrays are compared, and empty lists skip memcmp
            // because their pointers may be null.
            return tabStopCount == p.tabStopCount &&
                   (tabStopCount == 0 ||
                    std::memcmp(tabStops, p.tabStops, sizeof(int32_t) * static_cast<size_t>(tabStopCount)) == 0);
        },
        [&] {
            // SetTabStops raises kTabStops itself; the mask is put back so that MergeOne alone
            // decides about the bit.
            const uint32_t keep = mask;
            SetTabStops(p.tabStops, p.tabStopCount);
            mask = keep;
        });
}

// Bits already set in the record act like an earlier run: a property that differs from them ends
// up not set. To read a range by itself, start with an empty mask. An empty or reversed range
// changes nothing.
void TextFormatRecord::MergeRange(TextFieldEngine* field, int32_t begin, int32_t end) {
    begin = std::clamp(begin, 0, field->textLength);
    end = std::clamp(end, 0, field->textLength);
    if (begin >= end) return;
    const int32_t version = field->Version();
    int32_t line, offset;
    field->FindLine(begin, &line, &offset);
    uint32_t mixed = 0;
    int32_t lastChar = -1, lastPara = -1;
    // The first line is entered at the offset found for begin, and later lines start at 0. The
    // count n runs down over entries, so the walk can stop in the middle of a line.
    for (int32_t n = end - begin; n > 0 && line < field->lineCount; ++line, offset = 0) {
        const TextLine* l = field->lines[line];
        for (; offset < l->entryCount && n > 0; ++offset, --n) {
            const CharEntry& e = l->entries[offset];
            // Neighbouring entries that share a format index are merged once, since a repeat could
            // not change the result.
            if (e.charFormat != lastChar) {
                lastChar = e.charFormat;
                if (const CharFormat* f = field->GetCharFormat(e.charFormat)) MergeCharFormat(*f, &mixed, version);
            }
            if (e.paraFormat != lastPara) {
                lastPara = e.paraFormat;
                if (const ParaFormat* p = field->GetParaFormat(e.paraFormat)) MergeParaFormat(*p, &mixed);
            }
        }
    }
}

void TextFormatRecord::FillFromField(TextFieldEngine* field) {
    FillFromCharFormat(field->currentFormat, field->Version());
    FillFromParaFormat(field->defaultPara);
}

// Rewrites the format indices of the entries in the range, then lays out again from the line
// before it. Formats are looked up and interned again only where the index changes from one entry
// to the next.
void TextFormatRecord::ApplyToRange(TextFieldEngine* field, int32_t begin, int32_t end) const {
    begin = std::clamp(begin, 0, field->textLength);
    end = std::clamp(end, 0, field->textLength);
    if (begin >= end) return;
    const int32_t version = field->Version();
    int32_t line, offset;
    field->FindLine(begin, &line, &offset);
    const int32_t firstLine = line;
    int32_t lastLine = line;
    int32_t oldChar = -1, newChar = -1, oldPara = -1, newPara = -1;
    // The cached measurements are dropped before any entry changes, since the new formats can
    // alter widths and line heights.
    field->textWidthCache = field->lineHeightCache = -1;
    field->autoSizeValid = false;
    for (int32_t n = end - begin; n > 0 && line < field->lineCount; ++line, offset = 0) {
        TextLine* l = field->lines[line];
        l->Invalidate();
        lastLine = line;
        for (; offset < l->entryCount && n > 0; ++offset, --n) {
            CharEntry& e = l->entries[offset];
            if (e.charFormat != oldChar) {
                // Keeps the index as it was before rewriting, so the following entries of the same
                // run reuse newChar without another lookup.
                oldChar = e.charFormat;
                // The change is made on a copy because entries outside the range may refer to the
                // same format by its index.
                FieldCharFormat copy;
                if (const CharFormat* f = field->GetCharFormat(e.charFormat)) copy = *f;
                ApplyToCharFormat(&copy, version);
                newChar = field->InternCharFormat(copy);
            }
            if (e.paraFormat != oldPara) {
                oldPara = e.paraFormat;
                ParaFormat copy;
                if (const ParaFormat* p = field->GetParaFormat(e.paraFormat)) copy = *p;
                ApplyToParaFormat(&copy);
                newPara = field->InternParaFormat(copy);
            }
            // A negative result from interning leaves the entry with its old format.
            if (newChar >= 0) e.charFormat = static_cast<uint16_t>(newChar);
            if (newPara >= 0) e.paraFormat = static_cast<uint16_t>(newPara);
        }
    }
    const int32_t first = std::max(0, firstLine - 1);
    if (version >= 8) {
        const int32_t before = field->lineCount;
        // With 10 lines and the last changed one at index 4, the second argument is 6. If the
        // number of lines comes out different, a second pass runs with 0, the call that version 7
        // makes straight away.
        field->RelayoutLines(first, field->lineCount - lastLine);
        if (field->lineCount != before) field->RelayoutLines(first, 0);
    } else if (version == 7) {
        field->RelayoutLines(first, 0);
    } else {
        // Older versions rebreak line by line. The line count is read anew on each pass, so the
        // loop stays within the lines that exist at that moment.
        for (int32_t i = first; i <= lastLine && i < field->lineCount; ++i) field->RebreakLineOld(i);
    }
}

// Changes the field's current character format and default paragraph, the same two that
// FillFromField reads. The entries of existing text are not visited.
void TextFormatRecord::ApplyToNewTextFormat(TextFieldEngine* field) {
    FieldCharFormat format;
    format = field->currentFormat;
    ApplyToCharFormat(&format, field->Version());
    field->currentFormat = format;
    ApplyToParaFormat(&field->defaultPara);
}

}  // namespace tvx
