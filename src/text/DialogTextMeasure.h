// Measures texts as the desktop's dialogs show them (sans-serif, 9 points at 96 dots per inch), so that a
// title or a path is shortened to the room a dialog gives it before the dialog is shown.
#pragma once
#include <cstdint>

#include "text/TextEllipsis.h"

namespace tvx {

class DeviceFont;

class DialogTextMeasure : public TextMeasurer {
public:
    // 9 points at 96 dots per inch.
    static constexpr int32_t kPixelHeight = 12;

    DialogTextMeasure();
    ~DialogTextMeasure() override;
    DialogTextMeasure(const DialogTextMeasure&) = delete;
    DialogTextMeasure& operator=(const DialogTextMeasure&) = delete;

    // Without a usable face every character counts as the average width.
    int32_t AverageCharWidth() override;
    // The sum of the hinted advances of the text's characters (UTF-8; a bad byte counts as U+FFFD).
    int32_t TextWidth(const char* utf8) override;
    bool HasFace() const { return font_ != nullptr; }

private:
    DeviceFont* font_ = nullptr;
    int32_t average_ = 0;
};

// The next character of UTF-8 text and its length in bytes (1 for a bad byte, which reads as U+FFFD);
// 0 at the text's end.
int32_t NextUtf8CodePoint(const char* text, uint32_t* code);

}  // namespace tvx
