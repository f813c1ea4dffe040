// Measuring a field's lines: device units, line starts, runs, tabs, alignment, and the text extents.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/MemoryHeap.h"
#include "player/DisplayObject.h"
#include "player/DisplayRoot.h"
#include "text/TextFieldEngine.h"

namespace tvx {

// Works out where the text of each line falls horizontally, and from the lines the width and
// height of the whole text. GetLineStart fixes a line's starting x and its free room; spans of one
// character format are then measured from there, tabs jump to a stop, and alignment shifts the
// result. MeasureRun makes that walk afresh, while GetCharX reads the advances PrepareLineRuns
// keeps on the line, and CharIndexAtX searches over GetCharX. Measuring goes through the shared
// renderer, so a format is selected before its characters are measured, between renderer.Begin and
// renderer.End.
int32_t TextFieldEngine::ToDeviceUnits(int32_t value, bool vertical) {
    // Margins and indents are mostly zero, and zero is zero at any scale.
    if (value == 0 || ((flags & kFieldEmbedFonts) && !stageScaled)) return value;
    // Device fonts scale by the field's matrix; stage-scaled outline fields by the stage's alone.
    TransformMatrix stage;
    const TransformMatrix* scaling = &matrix;
    if (flags & kFieldEmbedFonts) {
        DisplayRoot* root = instance ? instance->GetDisplayRoot() : nullptr;
        if (!root) return value;
        root->GetScreenMatrix(&stage);
        scaling = &stage;
    }
    const MatrixTerm& term = vertical ? scaling->d : scaling->a;
    if (floatScale) {
        double entry = scaling->IsFloat() ? double(term.real) : term.fixed / 65536.0;
        return static_cast<int32_t>(std::nearbyint(value * entry));
    }
    // 16.16: the product's last bit rounded, then truncated toward zero.
    int64_t entry = scaling->IsFloat() ? std::lround(double(term.real) * 65536.0) : int64_t{term.fixed};
    int64_t product = ((int64_t{value} << 16) * entry + 0x8000) >> 16;
    // A division, not a shift, so negatives move toward zero: -3 at a scale of one half gives
    // -98304 and then -1, where a shift would give -2.
    return static_cast<int32_t>(product / 65536);
}

// An empty view sets no limit: the right edge becomes a number far beyond real text, yet about
// half the int32 range, which leaves room to add margins to it.
void TextFieldEngine::ViewEdges(int32_t* left, int32_t* right) {
    if (view.IsEmpty()) {
        *left = 0;
        *right = 0x3FFFFFFF;
        return;
    }
    *left = ToDeviceUnits(view.xmin, false);
    *right = ToDeviceUnits(view.xmax, false);
}

// The caller checks the index. A line without entries has no paragraph format of its own and takes
// defaultPara. The runs stay null here; PrepareLineRuns fills them in.
void TextFieldEngine::GetLineStart(int32_t index, LineStartInfo* info) {
    TextLine* l = lines[index];
    const ParaFormat* p = l->entryCount ? GetParaFormat(l->entries[0].paraFormat) : nullptr;
    if (!p) p = &defaultPara;
    // The indent belongs to a paragraph's first line alone, while the block indent and the
    // bullet's room apply to its wrapped lines too.
    bool firstOfParagraph = index == 0 || lines[index - 1]->EndsParagraph();
    int32_t lead = (firstOfParagraph ? ToDeviceUnits(p->indent, false) : 0) + ToDeviceUnits(p->blockIndent, false) +
                   (p->bullet ? ToDeviceUnits(720, false) : 0);
    int32_t left = ToDeviceUnits(std::max<int32_t>(p->leftMargin, p->LeftImageMargin(index)), false);
    int32_t right = ToDeviceUnits(std::max<int32_t>(p->rightMargin, p->RightImageMargin(index)), false);
    int32_t viewLeft, viewRight;
    ViewEdges(&viewLeft, &viewRight);
    // From version 8 a negative indent cannot pull the line left of the view. With a left margin
    // of 100 and a lead of -300 the line starts at viewLeft; older versions start it at viewLeft -
    // 200.
    int32_t startX = Version() >= 8 ? std::min(viewLeft + std::max(0, left + lead), viewRight)
                                    : std::min(viewLeft + left + lead, viewRight);
    *info = LineStartInfo{p, lead, left, right, startX, std::max(0, viewRight - startX - right), nullptr, 0};
}

// Never returns null: an index without a format falls back to currentFormat. The font is resolved
// against the renderer on each call, so callers use this for its effect even when they ignore the
// result.
CharFormat* TextFieldEngine::SelectFormat(uint16_t formatIndex) {
    int32_t version = Version();
    CharFormat* f = GetCharFormat(formatIndex);
    if (!f) f = &currentFormat;
    f->ResolveFontOnce(&renderer, version);
    f->ResolveFont(&renderer, version);
    return f;
}

// Only the first entry's format is selected, so all entries of the run must share it, and count
// must be at least 1. The x passed on is where the run starts on the line.
double TextFieldEngine::MeasureSpan(const CharEntry* run, int32_t count, double x) {
    SelectFormat(run[0].charFormat);
    if (!(flags & kFieldPassword)) return renderer.MeasureChars(run, count, 0, x);
    // A password field is measured as it shows, one star per character, through a temporary copy
    // that keeps the format indices. If the copy can't be allocated, the real characters are
    // measured instead.
    auto* stars = static_cast<CharEntry*>(AllocateMemory(sizeof(CharEntry) * static_cast<size_t>(count)));
    if (!stars) return renderer.MeasureChars(run, count, 0, x);
    for (int32_t k = 0; k < count; ++k) stars[k] = CharEntry{'*', run[k].charFormat, run[k].paraFormat};
    double advance = renderer.MeasureChars(stars, count, 0, x);
    FreeMemory(stars);
    return advance;
}

// Returns the position the tab leads to, not its width; callers that need the advance subtract x.
double TextFieldEngine::TabTarget(const LineStartInfo& info, double x, uint16_t formatIndex) {
    const ParaFormat* p = info.para;
    if (p->tabStopCount > 0) {
        int32_t viewLeft, viewRight;
        ViewEdges(&viewLeft, &viewRight);
        // With every stop left of x the tab has no width.
        for (int32_t s = 0; s < p->tabStopCount; ++s) {
            int32_t stop = ToDeviceUnits(p->tabStops[s] * 20, false) + info.leftMargin + viewLeft;
            // The first stop beyond x in stored order wins, so the stops have to be in ascending
            // order. A stop exactly at x is passed over, which keeps the tab from being empty
            // while a later stop exists.
            if (stop > x) return stop;
        }
        return x;
    }
    int32_t w = 4 * SelectFormat(formatIndex)->averageWidth;
    if (w <= 0) return x;
    int32_t reach = static_cast<int32_t>(x + w);
    // Rounds down for negatives as well, so the result is the next multiple of w after x. With w =
    // 400, x = 450 gives reach 850, q = 2 and 800; x = -450 gives reach -50, q = -1 and -400.
    int32_t q = reach / w - ((reach % w != 0 && reach < 0) ? 1 : 0);
    return static_cast<double>(q) * w;
}

// Walks back from the line's end, passing over line-end codes, and stops at the first character
// that is neither a space nor a no-break space.
double TextFieldEngine::TrailingSpaces(const TextLine* l, int32_t* count) {
    double width = 0.0;
    *count = 0;
    for (int32_t i = l->entryCount - 1; i >= 0; --i) {
        uint16_t c = l->entries[i].code;
        if (IsLineEnd(c)) continue;
        if (c != 32 && c != 160) break;
        SelectFormat(l->entries[i].charFormat);
        width += renderer.MeasureChars(&l->entries[i], 1, 0, 0.0);
        ++*count;
    }
    return width;
}

// The result may be negative when the line is wider than its room; callers apply only positive
// offsets, so such a line stays at its start.
int32_t TextFieldEngine::AlignmentOffset(int32_t index, const LineStartInfo& info, int32_t width, int32_t end,
                                         int32_t trailingSpaces) {
    const TextLine* l = lines[index];
    switch (info.para->align) {
    case 1:
        return info.available - width - 1;
    case 2:
        return (info.available - width) >> 1;
    case 3: {
        // A paragraph's last line is not spread.
        if (Version() < 8 || index == lineCount - 1 || l->EndsParagraph()) return 0;
        int32_t spaces = 0, before = 0;
        for (int32_t i = 0; i < l->entryCount; ++i) {
            if (l->entries[i].code != 32) continue;
            ++spaces;
            if (i >= 1 && i < end) ++before;
        }
        // Trailing spaces take no part in the spreading; with no other space there is nothing to
        // stretch.
        int32_t t = spaces - trailingSpaces;
        if (t <= 0) return 0;
        int32_t offset = info.available - width;
        // The offset is that of position end, not of the whole line: with 300 units to spare, 6
        // stretching spaces and 2 of them before end, it is 100. An end among the trailing spaces
        // can have before above t and takes the whole 300. The 64-bit product avoids overflow.
        return before <= t ? static_cast<int32_t>(int64_t{offset} * before / t) : offset;
    }
    default:
        return 0;
    }
}

// Returns the x of position end, or its distance from the line's start when continuation is set;
// outX receives the x where the walk stopped. The walk starts at startX even when begin is greater
// than 0.
double TextFieldEngine::MeasureRun(int32_t index, int32_t begin, int32_t end, int32_t* outX, bool continuation,
                                   bool noAlignment, double baseX) {
    if (index < 0 || index >= lineCount) {
        if (outX) *outX = 0;
        return 0.0;
    }
    renderer.Begin();
    LineStartInfo info;
    GetLineStart(index, &info);
    TextLine* l = lines[index];
    int32_t version = Version();
    // The entry that ends a paragraph has no width of its own and is left out.
    int32_t n = l->EndsParagraph() ? l->entryCount - 1 : l->entryCount;
    currentFormat.ResolveFontOnce(&renderer, version);
    bool password = (flags & kFieldPassword) != 0;
    // Trailing spaces do not count toward the aligned width of newer movies.
    double trailing = 0.0;
    int32_t trailingSpaces = 0;
    if (version >= 8 && !noAlignment && info.para->align != 0) trailing = TrailingSpaces(l, &trailingSpaces);
    double x = info.startX;
    double result = 0.0;
    bool reached = false;
    // Alignment needs the whole line's width; without it the walk stops at end.
    int32_t walkEnd = noAlignment ? std::min(n, end) : n;
    for (int32_t i = std::max(begin, 0); i < walkEnd;) {
        // Reached only when the walk goes on past end for alignment's sake: the position is noted
        // here and x runs on to the full width.
        if (i >= end && !reached) {
            result = x;
            reached = true;
        }
        const CharEntry& e = l->entries[i];
        if (e.code == 9 && !password) {
            x = TabTarget(info, x, e.charFormat);
            ++i;
            continue;
        }
        int32_t runEnd = i + 1;
        // A run also breaks at end, so that the loop comes round with i exactly there and can note
        // the position.
        while (runEnd < walkEnd && (runEnd != end) && l->entries[runEnd].charFormat == e.charFormat &&
               (password || l->entries[runEnd].code != 9)) {
            ++runEnd;
        }
        x += MeasureSpan(&l->entries[i], runEnd - i, x + baseX);
        i = runEnd;
    }
    if (!reached) result = x;
    if (continuation) result -= info.startX;
    if (!noAlignment) {
        double aligned = version >= 8 ? x - trailing : x;
        int32_t offset = AlignmentOffset(index, info, static_cast<int32_t>(aligned - info.startX), end, trailingSpaces);
        if (offset > 0) {
            x += offset;
            result += offset;
        }
    }
    if (outX) *outX = static_cast<int32_t>(x);
    renderer.End();
    return result;
}

// Splits the line into pairs of character count and advance, and keeps them on the line. With one
// format, two letters, a tab and two letters become runs of 2, 1 and 2.
bool TextFieldEngine::PrepareLineRuns(int32_t index, LineStartInfo* info) {
    if (index < 0 || index >= lineCount) return false;
    GetLineStart(index, info);
    TextLine* l = lines[index];
    int32_t n = l->EndsParagraph() ? l->entryCount - 1 : l->entryCount;
    // Existing runs are reused unchecked, so a change to the line's text, formats, start or tab
    // stops must clear them first. An empty line builds nothing and still succeeds.
    if (!l->runs && n > 0) {
        renderer.Begin();
        currentFormat.ResolveFontOnce(&renderer, Version());
        bool password = (flags & kFieldPassword) != 0;
        // Sixteen pairs in place cover most lines; longer lists double on the heap.
        LineRun local[16];
        LineRun* pairs = local;
        int32_t count = 0, capacity = 16;
        bool ok = true;
        double x = info->startX;
        for (int32_t i = 0; i < n && ok;) {
            const CharEntry& e = l->entries[i];
            LineRun pair;
            if (e.code == 9 && !password) {
                double to = TabTarget(*info, x, e.charFormat);
                pair = LineRun{1, to - x};
                ++i;
            } else {
                int32_t runEnd = i + 1;
                while (runEnd < n && l->entries[runEnd].charFormat == e.charFormat &&
                       (password || l->entries[runEnd].code != 9)) {
                    ++runEnd;
                }
                pair = LineRun{runEnd - i, MeasureSpan(&l->entries[i], runEnd - i, x)};
                i = runEnd;
            }
            x += pair.advance;
            if (count == capacity) {
                auto* bigger = static_cast<LineRun*>(AllocateMemory(sizeof(LineRun) * static_cast<size_t>(capacity) * 2));
                if (bigger) {
                    std::memcpy(bigger, pairs, sizeof(LineRun) * static_cast<size_t>(count));
                    // The first buffer is on the stack and must not be freed; only its heap
                    // successors are.
                    if (pairs != local) FreeMemory(pairs);
                    pairs = bigger;
                    capacity *= 2;
                } else {
                    ok = false;
                    break;
                }
            }
            pairs[count++] = pair;
        }
        if (ok) {
            // The line gets a block of exactly the needed size. If this fails, runs stays null and
            // the next call tries again.
            l->runs = static_cast<LineRun*>(AllocateMemory(sizeof(LineRun) * static_cast<size_t>(count)));
            if (l->runs) {
                std::memcpy(l->runs, pairs, sizeof(LineRun) * static_cast<size_t>(count));
                l->runCount = count;
            }
            ok = l->runs != nullptr;
        }
        if (pairs != local) FreeMemory(pairs);
        renderer.End();
        if (!ok) return false;
    }
    info->runs = l->runs;
    info->runCount = l->runCount;
    return true;
}

// Uses the cached runs, so at most one partial run is measured per call, apart from trailing
// spaces.
double TextFieldEngine::GetCharX(int32_t index, int32_t character, int32_t* endX, bool noAlignment) {
    // A place between the halves of a pair (a script's caret) stands where the character starts: the pair
    // is one glyph.
    if (SplitsPairInLine(index, character)) --character;
    LineStartInfo info;
    if (!PrepareLineRuns(index, &info)) {
        // Without the memory for a cache, the line is measured directly.
        if (index < 0 || index >= lineCount) return 0.0;
        int32_t count = lines[index]->entryCount;
        return MeasureRun(index, 0, character < count ? character : count, endX, false, noAlignment, 0.0);
    }
    renderer.Begin();
    TextLine* l = lines[index];
    int32_t n = l->EndsParagraph() ? l->entryCount - 1 : l->entryCount;
    // A character past the end is taken as the end of the line's text.
    int32_t target = std::clamp(character, 0, n);
    double x = info.startX;
    double charX = 0.0;
    bool found = false;
    int32_t at = 0;
    for (int32_t r = 0; r < info.runCount; ++r) {
        const LineRun& pair = info.runs[r];
        if (!found && target < at + pair.count) {
            // A character inside a run is measured from the run's start; a tab starts where it stands.
            charX = target == at ? x : x + MeasureSpan(&l->entries[at], target - at, x);
            found = true;
        }
        // The loop goes on after the character is found, because alignment and endX need the x of
        // the line's end.
        x += pair.advance;
        at += pair.count;
    }
    // Target equals n here, which no run contains: the position is the end of the last run.
    if (!found) charX = x;
    if (!noAlignment) {
        int32_t trailingSpaces = 0;
        double trailing = Version() >= 7 && info.para->align != 0 ? TrailingSpaces(l, &trailingSpaces) : 0.0;
        int32_t offset = AlignmentOffset(index, info, static_cast<int32_t>(x - trailing - info.startX), target,
                                         trailingSpaces);
        if (offset > 0) {
            charX += offset;
            x += offset;
        }
    }
    if (endX) *endX = static_cast<int32_t>(x);
    renderer.End();
    return charX;
}

// A binary search, which relies on GetCharX not decreasing along the line. The first probe builds
// the run cache and the later ones reuse it.
int32_t TextFieldEngine::CharIndexAtX(int32_t index, int32_t x, bool noAlignment) {
    if (index < 0 || index >= lineCount) return 0;
    int32_t low = 0, high = lines[index]->entryCount;
    while (low < high) {
        int32_t middle = low + (high - low) / 2;
        int32_t at = static_cast<int32_t>(GetCharX(index, middle, nullptr, noAlignment));
        if (at == x) return middle;
        if (at < x) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    // Without an exact hit this is the first character starting beyond x, or entryCount if none
    // does. With starts at 0, 100 and 200, an x of 150 gives 2.
    return low;
}

// A negative cache means not yet measured, so changes to the text or layout must reset it below
// zero.
int32_t TextFieldEngine::GetTextWidth() {
    if (textWidthCache >= 0) return textWidthCache;
    int32_t widest = 0;
    bool fromStart = Version() >= 7;
    int32_t viewLeft, viewRight;
    ViewEdges(&viewLeft, &viewRight);
    for (int32_t i = 0; i < lineCount; ++i) {
        // Measured without alignment, or a centred line would count its shift as width. From
        // version 7 the width runs from the line's own start; before that it runs from the view's
        // left edge and so includes margins and indents.
        double end = MeasureRun(i, 0, lines[i]->entryCount, nullptr, fromStart, true, 0.0);
        int32_t width = static_cast<int32_t>(fromStart ? end : end - viewLeft);
        widest = std::max(widest, width);
    }
    textWidthCache = widest;
    return widest;
}

int32_t TextFieldEngine::GetTextHeight() {
    int32_t counted = lineCount;
    // An empty last line counts only in a field the user can edit.
    if (counted > 0 && lines[counted - 1]->entryCount == 0 && (flags & kFieldReadOnly)) --counted;
    if (counted <= 0) return 0;
    LineMetrics m{0, 0, 0, 0};
    int32_t height = 0;
    // With a single format of each kind all lines are taken to be as high as the first, which
    // spares measuring each one.
    if (charFormatCount == 1 && paraFormatCount == 1) {
        GetLineMetrics(0, &m);
        height = counted * m.height;
    } else {
        for (int32_t i = 0; i < counted; ++i) {
            GetLineMetrics(i, &m);
            height += m.height;
        }
    }
    // Here m still holds the last line measured, whose leading has no line below it. Three lines
    // of 240 with a leading of 40 come to 680; a single line keeps its leading.
    if (Version() >= 8 && counted > 1) height -= m.leading;
    return height;
}

}  // namespace tvx
