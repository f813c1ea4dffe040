// Whether an image file opened as the movie can be shown as it is meant: the player's decoders take
// what a damaged file holds (a cut-short PNG or GIF leaves its missing rows empty, a JPEG gray), which
// suits an image a movie loads into itself, but a file the person opens is refused unless every pixel
// of its picture comes from its data.
#pragma once
#include <cstdint>

namespace tvx {

enum class ImageVerdict {
    kWhole,
    // Not a PNG, GIF or JPEG, or one whose picture cannot be decoded whole.
    kDamaged,
    // A PNG whose header is sound but whose size is past what the decoder takes (width and height, and
    // largest, the most pixels a side, tell).
    kTooLarge,
    // A GIF whose first image, decoded whole, leaves part of its screen to the background colour (width
    // and height give the screen, and image the first image's place and size).
    kScreenNotCovered,
};

struct ImageJudgement {
    ImageVerdict verdict = ImageVerdict::kDamaged;
    int32_t width = 0;
    int32_t height = 0;
    int32_t largest = 0;
    int32_t imageLeft = 0;
    int32_t imageTop = 0;
    int32_t imageWidth = 0;
    int32_t imageHeight = 0;
};

// A PNG, GIF or JPEG file (told by its first bytes) judged by what its data holds.
ImageJudgement JudgeWholeImage(const uint8_t* data, int32_t length);

}  // namespace tvx
