// Shortening a text (a path, a domain) to a width with "...", keeping what follows its last separator.
#pragma once
#include <cstdint>

namespace tvx {

// Measures texts in the host's font, in pixels.
class TextMeasurer {
public:
    virtual ~TextMeasurer() = default;
    virtual int32_t AverageCharWidth() = 0;
    virtual int32_t TextWidth(const char* utf8) = 0;
};

// A new text (FreeMemory) that fits maxWidth less 5 pixels: the whole text when it fits; mode 0 puts
// "..." before the part from the last separator on, mode 1 puts "..." in front, keeping whole parts
// between separators where it can. Characters are UTF-8 sequences and are never split. Null without
// memory.
char* FitTextWithEllipsis(TextMeasurer* measurer, const char* text, char separator, int32_t maxWidth, int32_t mode);

}  // namespace tvx
