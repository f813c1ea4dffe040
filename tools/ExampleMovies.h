// The example movies of examples/, made with the movie builder (see tvxexamplesMain.cpp).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "TimelineTags.h"

namespace tvx::builder {

// examples/hello.tvx: a compressed three-frame movie of version 8, 550 x 400 pixels at 12 frames per
// second, with a background colour and a label on each frame.
std::vector<uint8_t> BuildHelloMovie();

// examples/showcase.tvx, the movie `make run` opens: gradients, a title in an embedded block font, a
// clip that spins by script, and buttons that light up under the pointer, darken when pressed and, when
// clicked, turn the star and count the clicks in a row of lamps.
std::vector<uint8_t> BuildShowcaseMovie();

// Where the showcase puts things (pixels), for the tests that drive it.
struct ShowcaseLayout {
    static constexpr int kWidth = 550, kHeight = 400;
    // The "PRESS" button: its rectangle and the colours of its up, over and down faces.
    static constexpr int kButtonX = 60, kButtonY = 250, kButtonW = 180, kButtonH = 70;
    static constexpr uint32_t kUp = 0x3070C0, kOver = 0x40A0F0, kDown = 0x183860;
    // The first lamp, lit by the first click: its centre and its colours.
    static constexpr int kLampX = 330, kLampY = 285;
    static constexpr uint32_t kLampOff = 0x404850, kLampOn = 0xF0D020;
    static constexpr uint32_t kBackground = 0x202830;
};

// A font of square-dot glyphs (5 x 7 dots on a 1024-unit em) for the upper-case letters, digits and the
// space, with layout; glyph i stands for text[i] of BlockFontCodes().
FontDesc BlockFont(uint16_t id);
const std::string& BlockFontCodes();
// A static text (11) of one line in the block font: height in twips, colour, the text's origin.
TagWriter BlockTextBody(uint16_t id, uint16_t font, const std::string& text, uint16_t height, Rgba color,
                        int32_t x, int32_t y);

}  // namespace tvx::builder
