/*
 * Runs the pixel blending, colour transform and channel table functions on small hand-made inputs
 * and compares the resulting lanes with worked-out values. Inputs are built as premultiplied
 * lanes, and most functions under test write their result over the destination run, so a run is
 * filled anew or copied before a call. The first tests pin exact rounding, so a change of one in a
 * shift shows up. The last one needs no expected values: it feeds the same random pixels to the
 * plain and the vector forms and asks for equal output.
 */
#include "render/PixelBlend.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace tvx {
namespace {

// Lanes go in as blue, green, red, alpha, so the third number in the cases below is red.
PixelLanes P(uint32_t b, uint32_t g, uint32_t r, uint32_t a) { return MakePixelLanes(b, g, r, a); }

// One source pixel blended onto one destination pixel under a given state; the text is printed
// when the result differs.
struct BlendCase {
    const char* what;
    uint8_t state;
    PixelLanes source;
    PixelLanes destination;
    PixelLanes expected;
};

TEST(PixelBlendTest, BlendStatesOnOnePixel) {
    // Several alphas follow the over rule, source + (destination x (256 - source alpha) >> 8):
    // alpha 100 over 100 gives 100 + (100 x 156 >> 8) = 160, and red 64 of alpha 128 over 200
    // gives 64 + 100 = 164.
    const BlendCase cases[] = {
        {"add saturates colour and alpha", kBlendAdd, P(100, 100, 100, 200), P(200, 200, 200, 255), P(255, 255, 255, 255)},
        {"subtract stops at 0, alpha adds up", kBlendSubtract, P(200, 10, 0, 200), P(100, 50, 30, 40), P(0, 40, 30, 240)},
        {"subtract alpha held at 255", kBlendSubtract, P(0, 0, 0, 200), P(9, 9, 9, 100), P(9, 9, 9, 255)},
        {"alpha: transparent source clears", kBlendAlpha, P(0, 0, 0, 0), P(80, 90, 100, 255), P(0, 0, 0, 0)},
        {"alpha: opaque source keeps", kBlendAlpha, P(1, 2, 3, 255), P(80, 90, 100, 255), P(80, 90, 100, 255)},
        {"erase: opaque source clears", kBlendErase, P(7, 7, 7, 255), P(80, 90, 100, 255), P(0, 0, 0, 0)},
        {"erase: transparent source keeps", kBlendErase, P(0, 0, 0, 0), P(80, 90, 100, 200), P(80, 90, 100, 200)},
        // Multiply over opaque white is the source laid over white.
        {"multiply over white", kBlendMultiply, P(40, 80, 120, 128), P(255, 255, 255, 255),
         LanesOver(P(40, 80, 120, 128), P(255, 255, 255, 255))},
        {"screen of black keeps", kBlendScreen, P(0, 0, 0, 255), P(30, 60, 90, 255), P(30, 60, 90, 255)},
        // D(x) = (x + (x >> 8) + 1) >> 8 throughout.
        {"screen", kBlendScreen, P(100, 0, 255, 255), P(100, 50, 255, 255), P(100 + 100 - 39, 50, 255, 255)},
        {"difference", kBlendDifference, P(200, 10, 0, 255), P(50, 60, 70, 255), P(150, 50, 70, 255)},
        {"invert of white is black", kBlendInvert, P(0, 0, 0, 255), P(255, 255, 255, 255), P(0, 0, 0, 255)},
        {"lighten", kBlendLighten, P(10, 200, 30, 255), P(20, 100, 40, 255), P(20, 200, 40, 255)},
        {"darken", kBlendDarken, P(10, 200, 30, 255), P(20, 100, 40, 255), P(10, 100, 30, 255)},
        // Overlay on a dark destination multiplies: 2 x d x s / 255; on a light one it screens:
        // 255 - 2 x (255 - d) x (255 - s) / 255.
        {"overlay dark", kBlendOverlay, P(100, 100, 100, 255), P(50, 50, 50, 255), P(39, 39, 39, 255)},
        {"overlay light", kBlendOverlay, P(100, 100, 100, 255), P(200, 200, 200, 255), P(188, 188, 188, 255)},
        {"hardlight chooses by source", kBlendHardlight, P(50, 50, 50, 255), P(100, 100, 100, 255), P(39, 39, 39, 255)},
        {"normal is over", kBlendNormal, P(0, 0, 64, 128), P(200, 200, 200, 255), P(100, 100, 164, 255)},
        {"over rule for alpha below 255", kBlendMultiply, P(0, 0, 0, 100), P(0, 0, 0, 100), P(0, 0, 0, 160)},
    };
    for (const BlendCase& c : cases) {
        EXPECT_EQ(BlendPixels(c.source, c.destination, c.state), c.expected) << c.what;
        PixelLanes run[3] = {c.destination, c.destination, c.destination};
        // The run gets a pointer to one source pixel for three destination pixels, so the source
        // must not be stepped; looking at the third pixel shows that the colour was reused to the
        // end.
        BlendPixelRun(&c.source, run, 3, c.state, true);
        EXPECT_EQ(run[2], c.expected) << c.what << " (run)";
    }
    // The names are looked up by state value, so their order has to follow the constants.
    EXPECT_STREQ(kBlendStateNames[kBlendHardlight], "hardlight");
    EXPECT_STREQ(kBlendStateNames[kBlendOpaque], "opaque");
}

TEST(PixelBlendTest, OverRunsMatchTheFormula) {
    PixelLanes source[2] = {P(10, 20, 30, 40), P(0, 0, 0, 255)};
    PixelLanes destination[2] = {P(200, 100, 50, 255), P(1, 2, 3, 4)};
    BlendOverRun(source, destination, 2);
    // The factor 216 is 256 - 40, the source alpha taken from 256. Blue becomes 10 + (43200 >> 8)
    // = 178.
    EXPECT_EQ(destination[0], P(10 + (200 * 216 >> 8), 20 + (100 * 216 >> 8), 30 + (50 * 216 >> 8), 40 + (255 * 216 >> 8)));
    // An opaque source leaves a factor of 1, and 4 x 1 >> 8 is 0, so nothing of the destination
    // remains.
    EXPECT_EQ(destination[1], P(0, 0, 0, 255));
}

TEST(PixelBlendTest, ChannelTablesClampTheLine) {
    uint8_t t[256];
    // An entry is (i x multiplier >> 8) + addend held to 0..255, with 256 standing for 1.0. With
    // -256 and 100, entry 150 would be -50 and becomes 0; with 512 and 0, entry 128 would be 256
    // and becomes 255.
    BuildChannelTable(256, 0, t);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(t[i], i);
    BuildChannelTable(128, 10, t);
    EXPECT_EQ(t[0], 10);
    EXPECT_EQ(t[255], 10 + (255 * 128 >> 8));
    BuildChannelTable(-256, 100, t);
    EXPECT_EQ(t[50], 50);
    EXPECT_EQ(t[150], 0);
    BuildChannelTable(512, 0, t);
    EXPECT_EQ(t[127], 254);
    EXPECT_EQ(t[128], 255);
    EXPECT_EQ(t[255], 255);
}

// Builds a mode 1 table in which red and alpha vary while green and blue pass through unchanged.
ColorTransformTable GeneralTable(int rm, int ra, int am, int aa) {
    ColorTransformTable t{};
    t.mode = 1;
    BuildChannelTable(rm, ra, t.red);
    BuildChannelTable(256, 0, t.green);
    BuildChannelTable(256, 0, t.blue);
    BuildChannelTable(am, aa, t.alpha);
    // Needed because an alpha addend would otherwise lift entry 0, for example to 200.
    t.alpha[0] = 0;  // a transparent pixel stays transparent
    return t;
}

TEST(PixelBlendTest, ColourTransformOfRuns) {
    // Alpha 128, red 64 through red x 1.0: unpremultiplied (64 x 510) >> 8 = 127, then
    // (127 x 129) >> 8 = 63.
    PixelLanes p = P(0, 0, 64, 128);
    ColorTransformTable identity = GeneralTable(256, 0, 256, 0);
    TransformPixelRow(identity, &p, 1);
    // Identity tables still cost one step of red, 64 to 63, because both the division by alpha and
    // the multiplication back round down.
    EXPECT_EQ(LaneRed(p), 63u);
    EXPECT_EQ(LaneAlpha(p), 128u);

    // A transform that adds alpha leaves transparent pixels transparent.
    ColorTransformTable addAlpha = GeneralTable(256, 0, 256, 200);
    PixelLanes run[2] = {0, P(0, 0, 0, 0)};
    TransformPixelRow(addAlpha, run, 2);
    EXPECT_EQ(run[0], 0u);
    EXPECT_EQ(run[1], 0u);

    // Alpha only: every lane times the multiplier.
    ColorTransformTable fade{};
    fade.mode = 3;
    // The multiplier is in 256ths, so 128 halves each lane, colour as well as alpha, which keeps
    // the pixel premultiplied: 250 becomes 125.
    fade.terms[3] = 128;
    PixelLanes q = P(200, 100, 50, 250);
    TransformPixelRow(fade, &q, 1);
    EXPECT_EQ(q, P(100, 50, 25, 125));

    // Mode 0: tables straight, for pixels that stay opaque.
    ColorTransformTable opaque{};
    opaque.mode = 0;
    BuildChannelTable(256, 10, opaque.red);
    BuildChannelTable(0, 0, opaque.green);
    BuildChannelTable(256, 0, opaque.blue);
    BuildChannelTable(256, 0, opaque.alpha);
    PixelLanes o = P(1, 2, 3, 255);
    TransformPixelRow(opaque, &o, 1);
    // Blue passes, green is multiplied by 0 and red gets 3 + 10 = 13; no division by alpha takes
    // place.
    EXPECT_EQ(o, P(1, 0, 13, 255));
}

}  // namespace
}  // namespace tvx

namespace tvx {
namespace {

// The vector forms give the same pixels as the plain ones, for any premultiplied input.
TEST(PixelBlendTest, VectorOverRunsMatchPlain) {
    std::mt19937 rng(17);
    std::uniform_int_distribution<uint32_t> u(0, 255);
    auto pixel = [&] {
        // About one pixel in six is forced opaque; colours are then scaled by alpha, so none
        // exceeds it. C++ leaves the order of the random calls in the argument list open, so
        // pixels may differ between compilers, but both forms still see the same ones.
        const uint32_t a = u(rng) < 40 ? 255 : u(rng);
        return MakePixelLanes(u(rng) * a / 255, u(rng) * a / 255, u(rng) * a / 255, a);
    };
    // Odd lengths such as 1, 5 and 223 leave a remainder for a loop that takes pixels in groups,
    // and 0 must be accepted.
    for (int count : {0, 1, 2, 5, 64, 223}) {
        std::vector<PixelLanes> source(count), destination(count);
        for (int i = 0; i < count; ++i) {
            source[i] = pixel();
            destination[i] = pixel();
        }
        // Both forms write in place, so each needs its own copy of the destination.
        auto plain = destination, vector = destination;
        BlendOverRunPlain(source.data(), plain.data(), count);
        BlendOverRunVector(source.data(), vector.data(), count);
        EXPECT_EQ(plain, vector) << count;
        const PixelLanes color = pixel();
        plain = destination;
        vector = destination;
        SolidOverRunPlain(color, plain.data(), count);
        SolidOverRunVector(color, vector.data(), count);
        EXPECT_EQ(plain, vector) << count;
    }
}

}  // namespace
}  // namespace tvx
