// Gradient ramps: entries from the stops, premultiplication, and sharing through the player's cache.
#include <gtest/gtest.h>

#include "player/CorePlayer.h"
#include "player/GradientRampCache.h"
#include "render/GradientRamp.h"

namespace tvx {
namespace {

GradientRecord TwoStops(uint8_t r0, const uint8_t (&c0)[4], uint8_t r1, const uint8_t (&c1)[4]) {
    GradientRecord g;
    g.stopCount = 2;
    g.ratios[0] = r0;
    g.ratios[1] = r1;
    for (int i = 0; i < 4; ++i) {
        g.colors[0][i] = c0[i];
        g.colors[1][i] = c1[i];
    }
    return g;
}

TEST(GradientRamp, BlackToWhiteGivesTheRatio) {
    GradientRamp ramp;
    BuildGradientRamp(&ramp, TwoStops(0, {0, 0, 0, 255}, 255, {255, 255, 255, 255}), 0);
    // Entry i mixes the stops by (i - 0) and (255 - i) over 255: the grey level i; 256 holds the last stop.
    for (int i = 0; i < 257; ++i) {
        int grey = i > 255 ? 255 : i;
        ASSERT_EQ(ramp.entries[i][0], grey) << i;
        ASSERT_EQ(ramp.entries[i][1], grey) << i;
        ASSERT_EQ(ramp.entries[i][2], grey) << i;
        ASSERT_EQ(ramp.entries[i][3], 255) << i;
    }
    BuildGradientRamp(nullptr, TwoStops(0, {0, 0, 0, 255}, 255, {255, 255, 255, 255}), 0);
}

TEST(GradientRamp, PadsOutsideTheStopsAndPremultiplies) {
    GradientRamp ramp;
    // Red at 64 fading out to transparent blue at 192.
    BuildGradientRamp(&ramp, TwoStops(64, {255, 0, 0, 255}, 192, {0, 0, 255, 0}), 0);
    for (int i = 0; i <= 64; ++i) {
        ASSERT_EQ(ramp.entries[i][2], 255) << i;  // red, opaque
        ASSERT_EQ(ramp.entries[i][3], 255) << i;
    }
    // Entry 128: halfway, every channel (c1 x 64 + c0 x 64) / 128: red 127, blue 127, alpha 127; then
    // premultiplied by (127 + 1) >> 8.
    EXPECT_EQ(ramp.entries[128][3], 127);
    EXPECT_EQ(ramp.entries[128][2], (127 * 128) >> 8);
    EXPECT_EQ(ramp.entries[128][0], (127 * 128) >> 8);
    for (int i = 192; i < 257; ++i) {
        ASSERT_EQ(ramp.entries[i][3], 0) << i;
        ASSERT_EQ(ramp.entries[i][0], 0) << i << ": colour of a transparent entry is 0";
    }
}

TEST(GradientRamp, LinearRgbInterpolationRoundTripsTheStops) {
    GradientRamp plain, linear;
    GradientRecord g = TwoStops(0, {0, 0, 0, 255}, 255, {255, 255, 255, 255});
    BuildGradientRamp(&plain, g, 0);
    BuildGradientRamp(&linear, g, kGradientLinearRgb);
    // The ends are the stops; the middle of a linear-light ramp is lighter than the plain one's.
    EXPECT_EQ(linear.entries[0][0], 0);
    EXPECT_GE(linear.entries[255][0], 254);
    EXPECT_GT(linear.entries[128][0], plain.entries[128][0] + 40);
}

TEST(GradientRampCache, EqualStopsShareOneRamp) {
    CorePlayer player;
    GradientRampCache& cache = *player.gradientRamps;
    GradientRecord a = TwoStops(0, {1, 2, 3, 255}, 255, {9, 8, 7, 255});
    GradientRecord b = a;
    GradientRamp* ra = cache.Get(a, 0);
    GradientRamp* rb = cache.Get(b, 0x04);  // another spread: the same ramp
    ASSERT_NE(ra, nullptr);
    EXPECT_EQ(ra, rb);
    EXPECT_EQ(cache.EntryCount(), 1u);
    GradientRamp* rl = cache.Get(a, kGradientLinearRgb);
    EXPECT_NE(rl, ra);
    b.colors[1][0] = 10;
    GradientRamp* rc = cache.Get(b, 0);
    EXPECT_NE(rc, ra);
    EXPECT_EQ(cache.EntryCount(), 3u);
    // Releasing one use keeps the ramp for the other fill.
    cache.Release(ra);
    EXPECT_EQ(cache.EntryCount(), 3u);
    EXPECT_EQ(rb->entries[0][2], 1);
    cache.Release(rb);
    EXPECT_EQ(cache.EntryCount(), 2u);
    cache.Release(rl);
    cache.Release(nullptr);
    EXPECT_EQ(cache.EntryCount(), 1u);
    // rc is freed with the player.
}

}  // namespace
}  // namespace tvx
