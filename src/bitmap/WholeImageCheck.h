// Whether an image file opened as the movie can be shown as it is meant: the player's decoders take
// what a damaged file holds (a cut-short PNG or GIF leaves its missing rows empty, a JPEG gray), which
// suits an image a movie loads into itself, but a file the person opens is refused unless every pixel
// of its picture comes from its data.
#pragma once
#include <cstdint>

namespace tvx {

// A PNG, GIF or JPEG file (told by its first bytes) whose decoder reads its picture whole. False for
// any other data.
bool ImageDecodesWhole(const uint8_t* data, int32_t length);

}  // namespace tvx
