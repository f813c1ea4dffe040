// Measuring a field's lines: device units, line starts, runs, tabs, alignment, and the text extents.
#include <algorithm>
#include <cmath>

#include "core/MemoryHeap.h"
#include "text/TextFieldEngine.h"

namespace tvx {

int32_t TextFieldEngine::ToDeviceUnits(int32_t value, bool) {
    if ((flags & kFieldEmbedFonts) && !stageScaled) return value;
    if (floatScale) return static_cast<int32_t>(std::nearbyint(value * 0.05));
    // 16.16 fixed: the twentieth as 0xCCC, the product's last bit rounded, then truncated toward zero.
    int64_t product = ((int64_t{value} << 16) * 0xCCC + 0x8000) >> 16;
    return static_cast<int32_t>(product / 65536);
}

void TextFieldEngine::ViewEdges(int32_t* left, int32_t* right) {
    if (view.IsEmpty()) {
        *left = 0;
        *right = 0x3FFFFFFF;
        return;
    }
    *left = ToDeviceUnits(view.xmin, false);
    *right = ToDeviceUnits(view.xmax, false);
}

void TextFieldEngine::GetLineStart(int32_t index, LineStartInfo* info) {
    TextLine* l = lines[index];
    const ParaFormat* p = l->entryCount ? GetParaFormat(l->entries[0].paraFormat) : nullptr;
    if (!p) p = &defaultPara;
    bool firstOfParagraph = index == 0 || lines[index - 1]->EndsParagraph();
    int32_t lead = (firstOfParagraph ? ToDeviceUnits(p->indent, false) : 0) + ToDeviceUnits(p->blockIndent, false) +
                   (p->bullet ? ToDeviceUnits(720, false) : 0);
    int32_t left = ToDeviceUnits(std::max<int32_t>(p->leftMargin, p->LeftImageMargin(index)), false);
    int32_t right = ToDeviceUnits(std::max<int32_t>(p->rightMargin, p->RightImageMargin(index)), false);
    int32_t viewLeft, viewRight;
    ViewEdges(&viewLeft, &viewRight);
    int32_t startX = Version() >= 8 ? std::min(viewLeft + std::max(0, left + lead), viewRight)
                                    : std::min(viewLeft + left + lead, viewRight);
    *info = LineStartInfo{p, lead, left, right, startX, std::max(0, viewRight - startX - right)};
}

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
    const ParaFormat* p = info.para;
    int32_t n = l->EndsParagraph() ? l->entryCount - 1 : l->entryCount;
    currentFormat.ResolveFontOnce(&renderer, version);
    auto select = [&](uint16_t formatIndex) -> CharFormat* {
        CharFormat* f = GetCharFormat(formatIndex);
        if (!f) f = &currentFormat;
        f->ResolveFontOnce(&renderer, version);
        f->ResolveFont(&renderer, version);
        return f;
    };
    bool password = (flags & kFieldPassword) != 0;
    // Trailing spaces do not count toward the aligned width of newer movies.
    bool paragraphLast = index == lineCount - 1 || l->EndsParagraph();
    double trailing = 0.0;
    int32_t trailingSpaces = 0;
    if (version >= 8 && !noAlignment && p->align != 0) {
        for (int32_t i = l->entryCount - 1; i >= 0; --i) {
            uint16_t c = l->entries[i].code;
            if (IsLineEnd(c)) continue;
            if (c != 32 && c != 160) break;
            select(l->entries[i].charFormat);
            trailing += renderer.MeasureChars(&l->entries[i], 1, 0, 0.0);
            ++trailingSpaces;
        }
    }
    double x = info.startX;
    double result = 0.0;
    bool reached = false;
    // Alignment needs the whole line's width; without it the walk stops at end.
    int32_t walkEnd = noAlignment ? std::min(n, end) : n;
    CharEntry* stars = nullptr;
    for (int32_t i = std::max(begin, 0); i < walkEnd;) {
        if (i >= end && !reached) {
            result = x;
            reached = true;
        }
        const CharEntry& e = l->entries[i];
        if (e.code == 9 && !password) {
            if (p->tabStopCount > 0) {
                int32_t viewLeft, viewRight;
                ViewEdges(&viewLeft, &viewRight);
                // With every stop left of x the tab has no width.
                for (int32_t s = 0; s < p->tabStopCount; ++s) {
                    int32_t stop = ToDeviceUnits(p->tabStops[s] * 20, false) + info.leftMargin + viewLeft;
                    if (stop > x) {
                        x = stop;
                        break;
                    }
                }
            } else {
                int32_t w = 4 * select(e.charFormat)->averageWidth;
                if (w > 0) {
                    int32_t reach = static_cast<int32_t>(x + w);
                    int32_t q = reach / w - ((reach % w != 0 && reach < 0) ? 1 : 0);
                    x = static_cast<double>(q) * w;
                }
            }
            ++i;
            continue;
        }
        int32_t runEnd = i + 1;
        while (runEnd < walkEnd && (runEnd != end) && l->entries[runEnd].charFormat == e.charFormat &&
               (password || l->entries[runEnd].code != 9)) {
            ++runEnd;
        }
        select(e.charFormat);
        const CharEntry* run = &l->entries[i];
        int32_t count = runEnd - i;
        if (password) {
            stars = static_cast<CharEntry*>(AllocateMemory(sizeof(CharEntry) * static_cast<size_t>(count)));
            if (stars) {
                for (int32_t k = 0; k < count; ++k) stars[k] = CharEntry{'*', e.charFormat, e.paraFormat};
                run = stars;
            }
        }
        x += renderer.MeasureChars(run, count, 0, x + baseX);
        FreeMemory(stars);
        stars = nullptr;
        i = runEnd;
    }
    if (!reached) result = x;
    if (continuation) result -= info.startX;
    if (!noAlignment) {
        double aligned = version >= 8 ? x - trailing : x;
        int32_t width = static_cast<int32_t>(aligned - info.startX);
        int32_t offset = 0;
        if (p->align == 1) {
            offset = info.available - width - 1;
        } else if (p->align == 2) {
            offset = (info.available - width) >> 1;
        } else if (p->align == 3 && version >= 8 && !paragraphLast) {
            int32_t spaces = 0, before = 0;
            for (int32_t i = 0; i < l->entryCount; ++i) {
                if (l->entries[i].code != 32) continue;
                ++spaces;
                if (i >= 1 && i < end) ++before;
            }
            int32_t t = spaces - trailingSpaces;
            if (t > 0) {
                offset = info.available - width;
                if (before <= t) offset = static_cast<int32_t>(int64_t{offset} * before / t);
            }
        }
        if (offset > 0) {
            x += offset;
            result += offset;
        }
    }
    if (outX) *outX = static_cast<int32_t>(x);
    renderer.End();
    return result;
}

double TextFieldEngine::GetCharX(int32_t index, int32_t character, int32_t* endX, bool noAlignment) {
    if (index < 0 || index >= lineCount) return 0.0;
    int32_t count = lines[index]->entryCount;
    return MeasureRun(index, 0, character < count ? character : count, endX, false, noAlignment, 0.0);
}

int32_t TextFieldEngine::GetTextWidth() {
    if (textWidthCache >= 0) return textWidthCache;
    int32_t widest = 0;
    bool fromStart = Version() >= 7;
    int32_t viewLeft, viewRight;
    ViewEdges(&viewLeft, &viewRight);
    for (int32_t i = 0; i < lineCount; ++i) {
        double end = MeasureRun(i, 0, lines[i]->entryCount, nullptr, fromStart, true, 0.0);
        int32_t width = static_cast<int32_t>(fromStart ? end : end - viewLeft);
        widest = std::max(widest, width);
    }
    textWidthCache = widest;
    return widest;
}

int32_t TextFieldEngine::GetTextHeight() {
    int32_t counted = lineCount;
    if (counted > 0 && lines[counted - 1]->entryCount == 0 && (flags & kFieldReadOnly)) --counted;
    if (counted <= 0) return 0;
    LineMetrics m{0, 0, 0, 0};
    int32_t height = 0;
    if (charFormatCount == 1 && paraFormatCount == 1) {
        GetLineMetrics(0, &m);
        height = counted * m.height;
    } else {
        for (int32_t i = 0; i < counted; ++i) {
            GetLineMetrics(i, &m);
            height += m.height;
        }
    }
    if (Version() >= 8 && counted > 1) height -= m.leading;
    return height;
}

}  // namespace tvx
