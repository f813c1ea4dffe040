// Headless rendering of a movie frame: the entry tests, benchmarks and the host window use to
// turn the player's display tree into pixels.
#pragma once
#include <cstdint>

namespace tvx {

class CorePlayer;
class OffscreenBuffer;

// Anti-aliasing scales by quality: low 1, medium 2, high and best 4.
constexpr int32_t kRenderScaleBest = 4;

// Moves the player's root movie to frame `frame` (0-based; a negative frame stays where it is)
// and draws the whole stage into target: stage pixel (x, y) is target pixel (x, y), stage twips
// are divided by 20. The target keeps its format; false when there was nothing to draw into.
bool RenderMovieFrame(CorePlayer* player, int32_t frame, OffscreenBuffer* target,
                      int32_t scale = kRenderScaleBest);

}  // namespace tvx
