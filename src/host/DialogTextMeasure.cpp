/*
 * Sums the advances of a text's code points, one font query each, in a device font the object owns
 * from construction to destruction. The average width is raised to 1 when the font reports zero or
 * less, so it is at least 1.
 */
#include "host/DialogTextMeasure.h"

#include <cstdint>
#include <new>
#include "sys/DeviceFonts.h"

namespace tvx {

namespace {

// The next code point of a UTF-8 text; malformed or cut sequences give U+FFFD and advance one byte.
uint32_t NextCode(const uint8_t*& at) {
    const uint8_t lead = *at;
    int32_t extra = lead < 0x80 ? 0 : (lead & 0xE0) == 0xC0 ? 1 : (lead & 0xF0) == 0xE0 ? 2 : (lead & 0xF8) == 0xF0 ? 3 : -1;
    uint32_t code = extra == 0 ? lead : extra == 1 ? lead & 0x1F : extra == 2 ? lead & 0x0F : lead & 0x07;
    for (int32_t i = 1; i <= extra; ++i) {
        // The terminating zero is no continuation byte either, so a sequence cut by the text's end
        // stops here, before anything past it is read.
        if ((at[i] & 0xC0) != 0x80) {
            extra = -1;
            break;
        }
        code = code << 6 | (at[i] & 0x3F);
    }
    // Indexed by the number of extra bytes: C0 80 decodes to 0, below 0x80, and is refused as
    // overlong.
    static constexpr uint32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
    if (extra < 0 || code < kSmallest[extra] || code > 0x10FFFF || (code >= 0xD800 && code < 0xE000)) {
        ++at;
        return 0xFFFD;
    }
    at += extra + 1;
    return code;
}

}  // namespace

DialogTextMeasure::DialogTextMeasure() { font_ = DeviceFont::Open("sans-serif", false, false); }

DialogTextMeasure::~DialogTextMeasure() {
    if (font_) {
        // Destroyed and freed in two steps, which needs Open to hand out memory of the global
        // operator new.
        font_->~DeviceFont();
        ::operator delete(font_);
    }
}

int32_t DialogTextMeasure::AverageCharWidth() {
    int32_t ascent = 0, descent = 0, average = 0;
    if (!font_ || !font_->GetMetrics(kPixelHeight, 1.0, &ascent, &descent, &average) || average <= 0) return 1;
    return average;
}

int32_t DialogTextMeasure::TextWidth(const char* utf8) {
    if (!font_ || !utf8) return 1;
    int64_t total = 0;
    for (const uint8_t* at = reinterpret_cast<const uint8_t*>(utf8); *at;) {
        uint32_t code = NextCode(at);
        int32_t advance = 0;
        if (!font_->GetAdvances(kPixelHeight, 1.0, &code, 1, &advance)) return 1;
        // Summed in 64 bits so that a very long text is clamped at the end instead of overflowing.
        total += advance;
    }
    return total > INT32_MAX ? INT32_MAX : int32_t(total);
}

}  // namespace tvx
