/*
 * Shortens UTF-8 text to a pixel width by measuring candidates and dropping characters until one
 * fits. FitTextWithEllipsis estimates how many characters must go, then hands over to KeepEnd or
 * KeepLastPart according to the mode. Both build a candidate with Join, measure it, free it and
 * build a shorter one, and at the end move the cut to a separator. Positions are byte offsets
 * which the stepping helpers keep on character starts. A null from Join ends the work and reaches
 * the caller.
 */
#include "text/TextEllipsis.h"

#include <cstring>

#include "core/CString.h"
#include "core/MemoryHeap.h"

namespace tvx {

namespace {

constexpr char kEllipsis[] = "...";

bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

int32_t NextChar(const char* text, int32_t at, int32_t length) {
    if (at >= length) return length;
    ++at;
    while (at < length && IsContinuation(text[at])) ++at;
    return at;
}

// Steps back over continuation bytes to the lead byte: with a two-byte character in bytes 1 and 2,
// position 3 gives 1. Position 0 stays 0, so a caller may ask for more steps than there are
// characters.
int32_t PreviousChar(const char* text, int32_t at) {
    if (at <= 0) return 0;
    --at;
    while (at > 0 && IsContinuation(text[at])) --at;
    return at;
}

int32_t CharsBetween(const char* text, int32_t from, int32_t to) {
    int32_t n = 0;
    for (int32_t i = from; i < to; ++i) n += !IsContinuation(text[i]);
    return n;
}

// head, "...", tail: a new text.
char* Join(const char* head, int32_t headLength, const char* tail, int32_t tailLength) {
    const size_t size = size_t(headLength) + sizeof(kEllipsis) - 1 + size_t(tailLength);
    auto* out = static_cast<char*>(AllocateMemory(size + 1));
    if (!out) return nullptr;
    std::memcpy(out, head, size_t(headLength));
    std::memcpy(out + headLength, kEllipsis, sizeof(kEllipsis) - 1);
    std::memcpy(out + headLength + sizeof(kEllipsis) - 1, tail, size_t(tailLength));
    out[size] = 0;
    return out;
}

int32_t LastIndexOf(const char* text, int32_t end, char c) {
    for (int32_t i = end - 1; i >= 0; --i) {
        if (text[i] == c) return i;
    }
    return -1;
}

// Mode 1: "..." and the end of the text, from a whole part where one starts soon enough.
char* KeepEnd(TextMeasurer* measurer, const char* text, int32_t length, char separator, int32_t n, int32_t available) {
    int32_t start = 0;
    for (int32_t i = 0; i < n; ++i) start = NextChar(text, start, length);
    char* result = Join("", 0, text + start, length - start);
    while (result && start < length && measurer->TextWidth(result) > available) {
        start = NextChar(text, start, length);
        FreeMemory(result);
        result = Join("", 0, text + start, length - start);
    }
    if (result && start > 0 && text[start - 1] != separator) {
        const void* next = std::memchr(text + start, separator, size_t(length - start));
        if (next) {
            start = int32_t(static_cast<const char*>(next) - text) + 1;
            FreeMemory(result);
            result = Join("", 0, text + start, length - start);
        }
    }
    return result;
}

// Mode 0: the start of the text, "...", and the text from its last separator on (or nothing when the
// separator leaves too little before it).
char* KeepLastPart(TextMeasurer* measurer, const char* text, int32_t length, char separator, int32_t n,
                   int32_t available) {
    const int32_t last = LastIndexOf(text, length, separator);
    // The separator counts only with at least n + 2 characters before it; otherwise the tail is
    // empty and cutting begins at the end of the text.
    const bool bySeparator = last >= 0 && CharsBetween(text, 0, last) >= n + 2;
    const int32_t tail = bySeparator ? last : length;
    int32_t cut = tail;
    for (int32_t i = 0; i < n; ++i) cut = PreviousChar(text, cut);
    char* result = Join(text, cut, text + tail, length - tail);
    while (result && cut > 0 && measurer->TextWidth(result) > available) {
        cut = PreviousChar(text, cut);
        FreeMemory(result);
        result = Join(text, cut, text + tail, length - tail);
    }
    // Whole parts only before the "...".
    if (result && bySeparator && cut > 0 && text[cut - 1] != separator) {
        // If "a/bcd/efg/h.txt" was cut at 5, inside "a/bcd", the cut goes back to 2 and the result
        // is "a/.../h.txt".
        const int32_t previous = LastIndexOf(text, cut, separator);
        if (previous >= 0) {
            cut = previous + 1;
            FreeMemory(result);
            result = Join(text, cut, text + tail, length - tail);
        }
    }
    return result;
}

}  // namespace

char* FitTextWithEllipsis(TextMeasurer* measurer, const char* text, char separator, int32_t maxWidth, int32_t mode) {
    if (!measurer || !text) return nullptr;
    const auto length = static_cast<int32_t>(std::strlen(text));
    // In 64 bits, since subtracting 5 from a very negative maxWidth would overflow; the value is
    // clamped again before it is passed on.
    const int64_t available = int64_t{maxWidth} - 5;
    const int32_t width = measurer->TextWidth(text);
    if (width <= available) return DuplicateString(text);
    const int32_t average = measurer->AverageCharWidth();
    // With maxWidth 105, a text width of 160 and an average of 10, available is 100 and excess 60,
    // so 3 + int(1.2 * 6) = 10 characters go before the first candidate is measured.
    const int64_t excess = width - available;
    // More characters than the text has change nothing below, so the estimate is capped there.
    const int64_t estimate = 3 + static_cast<int64_t>(1.2 * static_cast<double>(excess / (average > 0 ? average : 1)));
    const int32_t n = estimate > length ? length : static_cast<int32_t>(estimate);
    const auto limit = static_cast<int32_t>(available < INT32_MIN ? INT32_MIN : available);
    return mode == 1 ? KeepEnd(measurer, text, length, separator, n, limit)
                     : KeepLastPart(measurer, text, length, separator, n, limit);
}

}  // namespace tvx
