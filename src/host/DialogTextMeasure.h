// Measures texts in the dialogs' font (sans-serif, 9 points at 96 dots per inch, so 12 pixels) for
// shortening them to a control's width with FitTextWithEllipsis.
#pragma once
#include <cstdint>

#include "text/TextEllipsis.h"

namespace tvx {

class DeviceFont;

class DialogTextMeasure : public TextMeasurer {
public:
    static constexpr int32_t kPixelHeight = 9 * 96 / 72;

    DialogTextMeasure();
    ~DialogTextMeasure() override;
    DialogTextMeasure(const DialogTextMeasure&) = delete;
    DialogTextMeasure& operator=(const DialogTextMeasure&) = delete;

    // The font's average character width in pixels; 1 when no font could be opened.
    int32_t AverageCharWidth() override;
    // The width of a UTF-8 text in pixels (bytes that are no UTF-8 count as U+FFFD); 1 on failure.
    int32_t TextWidth(const char* utf8) override;

private:
    DeviceFont* font_ = nullptr;
};

}  // namespace tvx
