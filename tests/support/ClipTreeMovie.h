// The two-sprite scene script tests share: sprite 11 (an empty leaf), sprite 10 holding a leaf named
// "b", and the level placing "a" (sprite 10) at depth 1 and "b" (a leaf) at depth 2.
#pragma once
#include <functional>

#include "MovieBuilder.h"
#include "TimelineTags.h"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace tvx::testing {

// Defines the sprites, lets the caller add tags that need them defined (exports), then places "a" and "b".
inline void AddClipTree(builder::MovieBuilder& movie,
                        const std::function<void(builder::MovieBuilder&)>& afterDefinitions = {}) {
    builder::MovieBuilder leaf;
    leaf.ShowFrame();
    builder::AddSprite(movie, 11, leaf);
    builder::MovieBuilder outer;
    builder::AddPlace(outer, {.depth = 1, .character = 11, .name = "b"});
    outer.ShowFrame();
    builder::AddSprite(movie, 10, outer);
    if (afterDefinitions) afterDefinitions(movie);
    builder::AddPlace(movie, {.depth = 1, .character = 10, .name = "a"});
    builder::AddPlace(movie, {.depth = 2, .character = 11, .name = "b"});
}

}  // namespace tvx::testing
