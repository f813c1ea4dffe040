/*
 * Holds the engine's character and paragraph formats and the set of characters that a restriction
 * text permits. The setters of a character format drop its cached font metrics, and
 * ResolveFontOnce fetches them again from the renderer when next called. A paragraph format owns
 * its tab stops and two parallel arrays of image margins, indexed by line, which grow on demand.
 * Equals compares formats by content and leaves the cached metrics out. RestrictSet turns its text
 * into one bit for each 16-bit code, so that Allows is a plain bit lookup.
 */
#include "text/TextFormats.h"

#include <climits>
#include <cstring>

#include "core/MemoryHeap.h"
#include "text/FieldTextRenderer.h"

namespace tvx {

namespace {

int32_t TextLength(const char* text) { return text ? static_cast<int32_t>(std::strlen(text)) : 0; }

// Names and urls longer than this are cut where they are stored.
void SetCut(CharBuffer* buffer, const char* text, int32_t limit) {
    // Null text has length 0 and is stored as an empty text.
    int32_t n = TextLength(text);
    buffer->SetTextPrefix(text ? text : "", n < limit ? n : limit);
}

int AsciiLower(int c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

}  // namespace

CharFormat::CharFormat() {
    std::memset(target, 0, sizeof target);
}

CharFormat::CharFormat(const CharFormat& other) : CharFormat() { CopyFrom(other); }

// Has to follow a change that affects measuring: while the flag is set, ResolveFontOnce returns at
// once and the old metrics stay in use.
void CharFormat::ResetFontRefs() {
    ascent = descent = averageWidth = -1;
    style &= ~kStyleMetricsResolved;
}

// One of the two faces is filled, oldFace before version 6 and face from then on; the other stays
// empty. Both are cleared before name is read, so name must not point into either of them.
void CharFormat::SetFontName(const char* name, int32_t version) {
    oldFace.Clear();
    face.Clear();
    SetCut(version < 6 ? &oldFace : &face, name, kMaxNameLength);
    ResetFontRefs();
}

// The base format has no renderer work to do; FieldCharFormat overrides this to hand itself to the
// renderer.
int32_t CharFormat::ResolveFont(FieldTextRenderer*, int32_t) { return 0; }

int32_t FieldCharFormat::ResolveFont(FieldTextRenderer* renderer, int32_t version) {
    if (!renderer) return 0;
    renderer->SetFormat(this, version);
    return 1;
}

void CharFormat::Set(const char* faceName, int32_t newSize, uint32_t newStyle, uint32_t newColor, int32_t version) {
    SetFontName(faceName, version);
    size = newSize;
    style = newStyle;
    color = newColor;
    std::memset(target, 0, sizeof target);
    url.Clear();
    imageMarkup.Clear();
    // The new style may carry kStyleMetricsResolved from another format, so the flag is cleared
    // again after the assignment even though SetFontName has already done so.
    ResetFontRefs();
}

void CharFormat::SetUrl(const char* text, bool keepLong) {
    // The limit 0x7FFFFFFF is the largest length TextLength can return, so nothing is cut when
    // keepLong is set.
    SetCut(&url, text, keepLong ? 0x7FFFFFFF : kMaxNameLength);
    ResetFontRefs();
}

// The array is wiped first, so null or empty text clears the target and a short name is followed
// by zeros. Text must not point into target itself.
void CharFormat::SetTarget(const char* text) {
    std::memset(target, 0, sizeof target);
    int32_t n = TextLength(text);
    if (n > 32) n = 32;
    if (n) std::memcpy(target, text, static_cast<size_t>(n));
    // Up to 32 bytes are copied, but the last one is always made the terminator, so at most 31
    // characters survive.
    target[31] = 0;
    ResetFontRefs();
}

void CharFormat::SetSize(int32_t newSize) {
    size = newSize;
    ResetFontRefs();
}

void CharFormat::SetLetterSpacing(int32_t spacing) {
    letterSpacing = spacing;
    ResetFontRefs();
}

// The metrics are copied together with the flag in style that vouches for them, so a copy of a
// measured format need not be measured again.
void CharFormat::CopyFrom(const CharFormat& other) {
    if (&other == this) return;
    oldFace.Assign(other.oldFace);
    face.Assign(other.face);
    url.Assign(other.url);
    imageMarkup.Assign(other.imageMarkup);
    std::memcpy(target, other.target, sizeof target);
    target[31] = 0;
    style = other.style;
    color = other.color;
    size = other.size;
    letterSpacing = other.letterSpacing;
    ascent = other.ascent;
    descent = other.descent;
    averageWidth = other.averageWidth;
}

// Targets match without regard to ASCII case, so "_Blank" equals "_blank". The metrics and their
// flag are ignored, because they are derived from the other values and would make a measured
// format differ from an unmeasured one.
bool CharFormat::Equals(const CharFormat& other) const {
    for (int i = 0; i < 32; ++i) {
        if (AsciiLower(static_cast<unsigned char>(target[i])) != AsciiLower(static_cast<unsigned char>(other.target[i]))) {
            return false;
        }
        // Both targets end here, since the bytes at this position have just matched.
        if (!target[i]) break;
    }
    return oldFace.Equals(other.oldFace) && face.Equals(other.face) && url.Equals(other.url) &&
           imageMarkup.Equals(other.imageMarkup) && size == other.size &&
           (style & ~kStyleMetricsResolved) == (other.style & ~kStyleMetricsResolved) && color == other.color &&
           letterSpacing == other.letterSpacing;
}

void CharFormat::ResolveFontOnce(FieldTextRenderer* renderer, int32_t version) {
    if (style & kStyleMetricsResolved) return;
    // The renderer must be given this format before GetFontMetrics is asked, or the metrics would
    // belong to whatever it was set to before.
    ResolveFont(renderer, version);
    if (renderer) {
        renderer->GetFontMetrics(&ascent, &descent, &averageWidth);
    } else {
        // Zeros count as resolved too, and stay until ResetFontRefs clears the flag.
        ascent = descent = averageWidth = 0;
    }
    style |= kStyleMetricsResolved;
}

// ---- ParaFormat ----

ParaFormat::~ParaFormat() { FreeArrays(); }

// Pointers and counts are cleared as well as freed, because Reset goes on to ResetImageMargins,
// which frees the margin arrays once more.
void ParaFormat::FreeArrays() {
    FreeMemory(tabStops);
    FreeMemory(leftImageMargins);
    FreeMemory(rightImageMargins);
    tabStops = nullptr;
    leftImageMargins = rightImageMargins = nullptr;
    tabStopCount = 0;
    imageMarginCount = 0;
}

void ParaFormat::Reset() {
    FreeArrays();
    align = leftMargin = rightMargin = indent = leading = blockIndent = bullet = 0;
    ResetImageMargins();
}

// Leaves one zero margin on each side. The two arrays share imageMarginCount, so if either
// allocation fails both are given up and the count is 0.
void ParaFormat::ResetImageMargins() {
    FreeMemory(leftImageMargins);
    FreeMemory(rightImageMargins);
    leftImageMargins = static_cast<uint16_t*>(AllocateMemory(sizeof(uint16_t)));
    rightImageMargins = static_cast<uint16_t*>(AllocateMemory(sizeof(uint16_t)));
    if (!leftImageMargins || !rightImageMargins) {
        FreeMemory(leftImageMargins);
        FreeMemory(rightImageMargins);
        leftImageMargins = rightImageMargins = nullptr;
        imageMarginCount = 0;
        return;
    }
    leftImageMargins[0] = rightImageMargins[0] = 0;
    imageMarginCount = 1;
}

uint16_t ParaFormat::LeftImageMargin(int32_t line) const {
    // Lines without an entry have no image margin; this also covers negative lines and an empty
    // array.
    return line >= 0 && static_cast<uint32_t>(line) < imageMarginCount ? leftImageMargins[line] : 0;
}

uint16_t ParaFormat::RightImageMargin(int32_t line) const {
    return line >= 0 && static_cast<uint32_t>(line) < imageMarginCount ? rightImageMargins[line] : 0;
}

bool ParaFormat::Equals(const ParaFormat& other) const {
    // Arrays of different lengths are never walked past the shorter one.
    if (imageMarginCount > other.imageMarginCount) return false;
    for (uint32_t i = 0; i < imageMarginCount; ++i) {
        if (leftImageMargins[i] != other.leftImageMargins[i] || rightImageMargins[i] != other.rightImageMargins[i]) {
            return false;
        }
    }
    if (leftMargin != other.leftMargin || rightMargin != other.rightMargin || align != other.align ||
        indent != other.indent || blockIndent != other.blockIndent || bullet != other.bullet ||
        leading != other.leading || tabStopCount != other.tabStopCount) {
        return false;
    }
    // The tab stop counts are known to be equal here, so one bound serves both lists.
    for (int32_t i = 0; i < tabStopCount; ++i) {
        if (tabStops[i] != other.tabStops[i]) return false;
    }
    return true;
}

void ParaFormat::Assign(const ParaFormat& other) {
    // Without this test SetTabStops would free the very array it is about to copy.
    if (&other == this) return;
    align = other.align;
    leftMargin = other.leftMargin;
    rightMargin = other.rightMargin;
    indent = other.indent;
    blockIndent = other.blockIndent;
    bullet = other.bullet;
    leading = other.leading;
    SetTabStops(other.tabStops, other.tabStopCount);
    FreeMemory(leftImageMargins);
    FreeMemory(rightImageMargins);
    leftImageMargins = rightImageMargins = nullptr;
    imageMarginCount = 0;
    uint32_t n = other.imageMarginCount;
    if (n) {
        leftImageMargins = static_cast<uint16_t*>(AllocateMemory(n * sizeof(uint16_t)));
        rightImageMargins = static_cast<uint16_t*>(AllocateMemory(n * sizeof(uint16_t)));
        if (leftImageMargins && rightImageMargins) {
            std::memcpy(leftImageMargins, other.leftImageMargins, n * sizeof(uint16_t));
            std::memcpy(rightImageMargins, other.rightImageMargins, n * sizeof(uint16_t));
            // The count is set only once both arrays are filled. If either allocation failed, or
            // the source has no entries, ResetImageMargins below frees what there is and leaves a
            // single zero entry.
            imageMarginCount = n;
            return;
        }
    }
    ResetImageMargins();
}

// Alignment and bullet are not looked at, so a centered or bulleted paragraph can still be plain.
bool ParaFormat::IsPlain() const {
    for (uint32_t i = 0; i < imageMarginCount; ++i) {
        if (leftImageMargins[i] || rightImageMargins[i]) return false;
    }
    return !leftMargin && !rightMargin && !indent && !leading && !blockIndent && tabStopCount == 0;
}

// The old list is freed before values is read, so values must not be this object's own tabStops.
// After a failed allocation the list is empty.
void ParaFormat::SetTabStops(const int32_t* values, int32_t count) {
    FreeMemory(tabStops);
    tabStops = nullptr;
    tabStopCount = 0;
    if (!values || count <= 0) return;
    tabStops = static_cast<int32_t*>(AllocateMemory(sizeof(int32_t) * static_cast<size_t>(count)));
    if (!tabStops) return;
    std::memcpy(tabStops, values, sizeof(int32_t) * static_cast<size_t>(count));
    tabStopCount = count;
}

// Characters other than digits and commas are skipped, and an empty item counts as 0: "10, 20,,5"
// gives 10, 20, 0, 5.
void ParaFormat::ParseTabStops(const char* text) {
    SetTabStops(nullptr, 0);
    if (!text || !*text) return;
    // One more than the number of commas is exactly how many values the loop below writes.
    int32_t items = 1;
    for (const char* p = text; *p; ++p) items += *p == ',';
    int32_t* values = static_cast<int32_t*>(AllocateMemory(sizeof(int32_t) * static_cast<size_t>(items)));
    if (!values) return;
    int32_t n = 0;
    int32_t value = 0;
    for (const char* p = text;; ++p) {
        if (*p == ',' || !*p) {
            values[n++] = value;
            value = 0;
            if (!*p) break;
        } else if (*p >= '0' && *p <= '9') {
            // Long digit runs hold at the 32-bit limit rather than wrap.
            int32_t digit = *p - '0';
            // The test is made before multiplying. With value 214748364 a digit 7 still fits and
            // gives 2147483647, while a digit 8 lowers the bound to 214748363 and the value holds
            // at the limit.
            value = value > (INT32_MAX - digit) / 10 ? INT32_MAX : value * 10 + digit;
        }
    }
    FreeMemory(tabStops);
    // The parsed array is taken over rather than copied, so it must not be freed here.
    tabStops = values;
    tabStopCount = n;
}

// Writes the comma-separated form that ParseTabStops reads; an empty list adds nothing to the
// buffer.
void ParaFormat::WriteTabStops(CharBuffer* buffer) const {
    for (int32_t i = 0; i < tabStopCount; ++i) {
        if (i) buffer->AppendChar(',');
        buffer->AppendInteger(tabStops[i], 10);
    }
}

// Makes sure that line has an entry in both arrays. On failure the old arrays and the count are
// untouched, and the setters then drop the value.
bool ParaFormat::GrowImageMargins(int32_t line) {
    if (line < 0) return false;
    if (static_cast<uint32_t>(line) < imageMarginCount) return true;
    uint32_t shortfall = static_cast<uint32_t>(line) + 1 - imageMarginCount;
    uint32_t grow = shortfall + 10 > 10 ? shortfall + 10 : 10;
    uint32_t n = imageMarginCount + grow;
    auto* left = static_cast<uint16_t*>(AllocateMemory(n * sizeof(uint16_t)));
    auto* right = static_cast<uint16_t*>(AllocateMemory(n * sizeof(uint16_t)));
    if (!left || !right) {
        FreeMemory(left);
        FreeMemory(right);
        return false;
    }
    // Lines between the old end and the new one must read as having no margin.
    std::memset(left, 0, n * sizeof(uint16_t));
    std::memset(right, 0, n * sizeof(uint16_t));
    if (imageMarginCount) {
        std::memcpy(left, leftImageMargins, imageMarginCount * sizeof(uint16_t));
        std::memcpy(right, rightImageMargins, imageMarginCount * sizeof(uint16_t));
    }
    FreeMemory(leftImageMargins);
    FreeMemory(rightImageMargins);
    leftImageMargins = left;
    rightImageMargins = right;
    imageMarginCount = n;
    return true;
}

void ParaFormat::SetLeftImageMargin(uint16_t value, int32_t line) {
    if (GrowImageMargins(line)) leftImageMargins[line] = value;
}

void ParaFormat::SetRightImageMargin(uint16_t value, int32_t line) {
    if (GrowImageMargins(line)) rightImageMargins[line] = value;
}

// ---- RestrictSet ----

namespace {

// Next code of UTF-8 text; malformed bytes stand for themselves.
uint32_t NextUtf8(const unsigned char*& p) {
    uint32_t c = *p++;
    if (c < 0x80) return c;
    // The lead byte tells how many bytes follow: C3 A9 has one, and gives (0x03 << 6) | 0x29 =
    // 0xE9.
    int extra = c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    uint32_t code = c & (extra == 2 ? 0x0F : 0x1F);
    for (int i = 0; i < extra; ++i) {
        // The terminating zero is not a continuation byte either, so a sequence cut short at the
        // end of the text is never read past it.
        if ((*p & 0xC0) != 0x80) return c;
        code = (code << 6) | (*p++ & 0x3F);
    }
    return extra ? code & 0xFFFF : c;
}

}  // namespace

RestrictSet::~RestrictSet() { FreeMemory(bits_); }

// With isSet false everything is allowed. A set but empty text leaves no bit table, and then
// Allows refuses every code; the same holds when the table cannot be allocated and false is
// returned.
bool RestrictSet::Build(const char* text, bool isSet) {
    FreeMemory(bits_);
    bits_ = nullptr;
    unrestricted_ = !isSet;
    if (!isSet || !text || !*text) return true;
    bits_ = static_cast<uint32_t*>(AllocateMemory(65536 / 8));
    if (!bits_) return false;
    // A leading '^' starts from "all allowed", and the loop then meets the same '^' and switches
    // to removing, so "^a" allows everything but a.
    std::memset(bits_, text[0] == '^' ? 0xFF : 0, 65536 / 8);
    auto apply = [this](uint32_t code, bool add) {
        if (add) {
            // Code 97 is bit 1 of word 3. NextUtf8 returns at most 0xFFFF, which keeps the index
            // inside the table.
            bits_[code >> 5] |= 1u << (code & 31);
        } else {
            bits_[code >> 5] &= ~(1u << (code & 31));
        }
    };
    bool add = true;
    bool ranging = false;
    int32_t rangeStart = -1;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p) {
        uint32_t c = NextUtf8(p);
        if (c == '^') {
            // Each '^' flips between adding and removing, so "a-z^aeiou" leaves the lower-case
            // consonants.
            add = !add;
            continue;
        }
        if (c == '-') {
            ranging = true;
            continue;
        }
        if (c == '\\') {
            // A backslash makes the next character literal, so "\\-" in C notation permits a
            // hyphen; one at the very end is ignored.
            if (!*p) break;
            c = NextUtf8(p);
        }
        if (ranging) {
            // In "a-c" the a has already been applied and remembered as 97, so the range covers 97
            // to 99. A range with nothing before it starts at code 0, and a reversed one such as
            // "z-a" adds nothing more.
            uint32_t start = rangeStart < 0 ? 0 : static_cast<uint32_t>(rangeStart);
            if (start <= c) {
                for (uint32_t k = start; k <= c; ++k) apply(k, add);
            }
            ranging = false;
            // The end of a range is not the start of another, so a '-' straight after it counts
            // from 0.
            rangeStart = -1;
            continue;
        }
        apply(c, add);
        rangeStart = static_cast<int32_t>(c);
    }
    return true;
}

bool RestrictSet::Allows(uint16_t code) const {
    if (unrestricted_) return true;
    if (!bits_) return false;
    return (bits_[code >> 5] >> (code & 31)) & 1;
}

}  // namespace tvx
