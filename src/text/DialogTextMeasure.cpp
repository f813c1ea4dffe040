/*
 * Turns UTF-8 text into code points and adds up their advances in a sans-serif face. TextWidth
 * decodes in batches and asks the font for each batch. Where the font gives no answer, the average
 * width set by the constructor stands in.
 */
#include "text/DialogTextMeasure.h"

#include "sys/DeviceFonts.h"

namespace tvx {

int32_t NextUtf8CodePoint(const char* text, uint32_t* code) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
    if (p[0] == 0) return 0;
    if (p[0] < 0x80) {
        *code = p[0];
        return 1;
    }
    int32_t length = p[0] >= 0xF0 && p[0] < 0xF5 ? 4 : p[0] >= 0xE0 ? 3 : p[0] >= 0xC2 && p[0] < 0xE0 ? 2 : 0;
    if (length == 0) {
        *code = 0xFFFD;
        return 1;
    }
    // Keeps the lead byte's payload bits. E2 82 AC starts with 2, then becomes 0x82 and finally
    // 0x20AC.
    uint32_t value = p[0] & (0xFF >> (length + 1));
    for (int32_t i = 1; i < length; ++i) {
        // The terminating zero fails this test as well, so a sequence cut off by the text's end is
        // not read past it.
        if ((p[i] & 0xC0) != 0x80) {
            *code = 0xFFFD;
            // Only the lead byte is consumed: E2 41 reads as U+FFFD, then as the letter A.
            return 1;
        }
        value = (value << 6) | (p[i] & 0x3F);
    }
    // Overlong forms, surrogates and values past the last plane are not characters.
    static constexpr uint32_t kLeast[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < kLeast[length] || value > 0x10FFFF || (value >= 0xD800 && value < 0xE000)) {
        *code = 0xFFFD;
        return 1;
    }
    *code = value;
    return length;
}

DialogTextMeasure::DialogTextMeasure() : font_(DeviceFont::Open("sans-serif", false, false)) {
    int32_t ascent = 0, descent = 0;
    // Without usable metrics the average is 12 / 2 = 6 pixels.
    if (font_ == nullptr || !font_->GetMetrics(kPixelHeight, 1.0, &ascent, &descent, &average_) || average_ <= 0)
        average_ = kPixelHeight / 2;
}

DialogTextMeasure::~DialogTextMeasure() { delete font_; }

int32_t DialogTextMeasure::AverageCharWidth() { return average_; }

int32_t DialogTextMeasure::TextWidth(const char* utf8) {
    if (utf8 == nullptr) return 0;
    int32_t width = 0;
    for (const char* p = utf8;;) {
        uint32_t codes[64];
        int32_t count = 0;
        while (count < 64) {
            const int32_t n = NextUtf8CodePoint(p, &codes[count]);
            // At the text's end p stays put, so the next round counts 0 and leaves the outer loop.
            if (n == 0) break;
            p += n;
            ++count;
        }
        if (count == 0) break;
        int32_t advances[64];
        if (font_ != nullptr && font_->GetAdvances(kPixelHeight, 1.0, codes, count, advances)) {
            for (int32_t i = 0; i < count; ++i) width += advances[i];
        } else {
            // Only this batch falls back to the average; others keep their real advances.
            width += count * average_;
        }
    }
    return width;
}

}  // namespace tvx
