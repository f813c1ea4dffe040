// The example movies of examples/, made with the movie builder (see tvxexamplesMain.cpp).
#pragma once
#include <cstdint>
#include <vector>

namespace tvx::builder {

// examples/hello.tvx: a compressed three-frame movie of version 8, 550 x 400 pixels at 12 frames per
// second, with a background colour and a label on each frame.
std::vector<uint8_t> BuildHelloMovie();

}  // namespace tvx::builder
