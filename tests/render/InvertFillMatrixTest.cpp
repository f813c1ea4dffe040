/*
 * Checks InvertFillMatrix, which takes an object matrix, a fill matrix and a sub-pixel level and
 * writes the mapping from device pixels back to the bitmap. The player's version picks floating or
 * fixed arithmetic, and the tests build their inputs in the matching form; the result is read as
 * 16.16 either way. Known values cover a plain scale and matrices with no inverse, and a round
 * trip of points covers the rest.
 */
#include "render/InvertFillMatrix.h"

#include <gtest/gtest.h>

#include <cmath>

#include "player/CorePlayer.h"

namespace tvx {
namespace {

// The identity call comes first because it would overwrite entries set before it. The offsets stay
// whole numbers even in the float form.
TransformMatrix FloatMatrix(double a, double b, double c, double d, int32_t tx, int32_t ty) {
    TransformMatrix m;
    m.SetFloatIdentity();
    m.a.real = float(a);
    m.b.real = float(b);
    m.c.real = float(c);
    m.d.real = float(d);
    m.tx = tx;
    m.ty = ty;
    return m;
}

// The linear entries are rounded to the nearest 1/65536, so 1.2 becomes 78643; the offsets are not
// scaled.
TransformMatrix FixedMatrix(double a, double b, double c, double d, int32_t tx, int32_t ty) {
    TransformMatrix m;
    m.SetFixedIdentity();
    m.a.fixed = int32_t(std::lround(a * 65536));
    m.b.fixed = int32_t(std::lround(b * 65536));
    m.c.fixed = int32_t(std::lround(c * 65536));
    m.d.fixed = int32_t(std::lround(d * 65536));
    m.tx = tx;
    m.ty = ty;
    return m;
}

// Maps a device pixel (x, y) through the 16.16 inverse.
void Apply(const TransformMatrix& inv, double x, double y, double* u, double* v) {
    *u = (inv.a.fixed * x + inv.c.fixed * y + inv.tx) / 65536.0;
    *v = (inv.b.fixed * x + inv.d.fixed * y + inv.ty) / 65536.0;
}

TEST(InvertFillMatrixTest, TwipsToPixelsInFloats) {
    CorePlayer player;  // version 8
    TransformMatrix out;
    TransformMatrix object = FloatMatrix(1, 0, 0, 1, 0, 0);
    EXPECT_TRUE(InvertFillMatrix(object, FloatMatrix(20, 0, 0, 20, 0, 0), 1, &out, &player));
    EXPECT_FALSE(out.IsFloat());
    EXPECT_EQ(out.a.fixed, 3277);  // 65536 / 20 = 3276.8, to the nearest
    EXPECT_EQ(out.d.fixed, 3277);
    EXPECT_EQ(out.b.fixed, 0);
    EXPECT_EQ(out.tx, 0);
}

TEST(InvertFillMatrixTest, ZeroScaleGivesTheIdentity) {
    CorePlayer player;
    TransformMatrix out;
    // The fill's offset of 5 and the level of 2 must leave no trace in the fallback. The result is
    // still true, since it tells that floats were used, not that an inverse exists.
    EXPECT_TRUE(InvertFillMatrix(FloatMatrix(1, 0, 0, 1, 0, 0), FloatMatrix(0, 0, 0, 0, 5, 5), 2, &out, &player));
    EXPECT_EQ(out.a.fixed, 0x10000);
    EXPECT_EQ(out.d.fixed, 0x10000);
    EXPECT_EQ(out.b.fixed | out.c.fixed | out.tx | out.ty, 0);
    // 1 * 0.25 - 0.5 * 0.5 is exactly 0 in binary floats, so no rounding hides the singularity.
    EXPECT_TRUE(InvertFillMatrix(FloatMatrix(1, 0.5, 0.5, 0.25, 0, 0), FloatMatrix(1, 0, 0, 1, 0, 0), 1, &out, &player));
    EXPECT_EQ(out.a.fixed, 0x10000);  // singular: det 0
}

// Both computations invert the same mapping: device sub-pixels of level L back to the
// bitmap. Checked by sending bitmap points forward and back.
TEST(InvertFillMatrixTest, FloatAndFixedComputationsRoundTripPoints) {
    struct Case {
        double oa, ob, oc, od;
        int32_t otx, oty;
        double fa, fb, fc, fd;
        int32_t ftx, fty;
        int level;
    } cases[] = {
        {2, 0, 0, 2, 40, -12, 20, 0, 0, 20, 100, 60, 1},
        {0.5, 0, 0, 1.5, 8, 9, 20, 0, 0, 30, -40, 20, 4},
        {1.2, 0.6, -0.6, 1.2, 100, 50, 15, 3, -2, 18, 10, -30, 2},
    };
    for (const Case& c : cases) {
        for (bool useFloat : {true, false}) {
            CorePlayer player;
            // Version 8 takes the float path and 7 the fixed one; the input matrices below must be
            // of the same kind.
            player.SetCurrentVersion(useFloat ? 8 : 7);
            const TransformMatrix object = useFloat ? FloatMatrix(c.oa, c.ob, c.oc, c.od, c.otx, c.oty)
                                                    : FixedMatrix(c.oa, c.ob, c.oc, c.od, c.otx, c.oty);
            const TransformMatrix fill = useFloat ? FloatMatrix(c.fa, c.fb, c.fc, c.fd, c.ftx, c.fty)
                                                  : FixedMatrix(c.fa, c.fb, c.fc, c.fd, c.ftx, c.fty);
            TransformMatrix out;
            EXPECT_EQ(InvertFillMatrix(object, fill, c.level, &out, &player), useFloat);
            for (double bx : {0.0, 3.0, 10.5}) {
                for (double by : {0.0, 7.0}) {
                    // Bitmap pixel -> fill space -> object space (sub-pixels) -> pixels.
                    const double fx = c.fa * bx + c.fc * by + c.ftx, fy = c.fb * bx + c.fd * by + c.fty;
                    // In the second case bx = 3 gives fx = 20 * 3 - 40 = 20 and sx = 0.5 * 20 + 8
                    // = 18, which at level 4 is pixel 4.5.
                    const double sx = c.oa * fx + c.oc * fy + c.otx, sy = c.ob * fx + c.od * fy + c.oty;
                    double u, v;
                    Apply(out, sx / c.level, sy / c.level, &u, &v);
                    // The fixed form drops the fill's own rotation when the object has none.
                    const bool exact = useFloat || c.ob != 0 || (c.fb == 0 && c.fc == 0);
                    if (!exact) continue;
                    // The tolerance leaves room for 16.16 rounding: an entry off by half a unit
                    // shifts the result by x / 131072, about 0.005 at x = 660.
                    EXPECT_NEAR(u, bx, 0.02) << (useFloat ? "float" : "fixed");
                    EXPECT_NEAR(v, by, 0.02) << (useFloat ? "float" : "fixed");
                }
            }
        }
    }
}

}  // namespace
}  // namespace tvx
