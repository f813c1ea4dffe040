// The shadow family's rules as a slow reference: geometry, the alpha plane and its blur, the sub-pixel samples
// and every flag, per pixel. The filter tests and the drawing tests compare against it.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "FilterTestSupport.h"
#include "bitmap/BitmapFilter.h"

namespace tvx::filtertest {

// Computes, pixel by pixel, the output the shadow filters must give. Geometry turns blur, distance
// and angle into whole-pixel offsets, fractions in 1/256 pixel and blur half-widths; Grow uses
// these to size the output. ExpectedShadow then builds a plane of source alpha, blurs it, samples
// it at the shifted position, colours the sample and combines it with the object according to the
// flags. Surface coordinates, source coordinates and plane coordinates are kept apart, so each
// step converts between them explicitly.
struct RefGeometry {
    double ex = 1, ey = 1;
    int32_t offX = 0, offY = 0, fx = 0, fy = 0, hxb = 0, hyb = 0;
};

// Factor by which the quality setting widens the blur. Above 10 the integer half is used, so 11
// gives 5 and 15 gives 7. The table entries are float literals held in doubles, and their float
// rounding carries into the half-widths.
inline double Quality(int32_t q) {
    static const double factors[] = {0, 1, 2.1f, 2.7f, 3.1f, 3.5f, 3.8f, 4.0f, 4.2f, 4.4f, 4.6f};
    return q >= 0 && q <= 10 ? factors[q] : double(q / 2);
}

inline RefGeometry Geometry(const DropShadowFilter& f, double sx, double sy) {
    RefGeometry g;
    // Only the part of the blur above 1 scales, so blur 1 means no blur at any scale, while blur 4
    // at scale 2 becomes 7.
    g.ex = (f.blurX - 1) * sx + 1;
    g.ey = (f.blurY - 1) * sy + 1;
    if (std::isnan(g.ex)) g.ex = 1;
    if (std::isnan(g.ey)) g.ey = 1;
    const double d = std::isnan(f.distance) ? 0 : f.distance, a = std::isnan(f.angle) ? 0 : f.angle;
    // Adding a quarter turn makes dx the cosine part and dy the negated sine part. The subtraction
    // in y8 flips the sign back, so a 45 degree angle moves the shadow right and down.
    const double dx = std::sin(a + 1.57079632) * sx * d, dy = std::cos(a + 1.57079632) * sy * d;
    const double len = std::sqrt(dx * dx + dy * dy), dir = std::atan2(dx, dy);
    // The bias of 65536 is 256 pixels in 1/256 units. It keeps moderate negative offsets positive
    // through the division, which then rounds down: -0.5 pixel becomes offset -1 with fraction
    // 128, and the fraction stays in 0..255.
    const int32_t x8 = int32_t(std::nearbyint(std::sin(dir) * len * 256 + 65536));
    const int32_t y8 = int32_t(std::nearbyint(65536 - std::cos(dir) * len * 256));
    g.offX = x8 / 256 - 256, g.offY = y8 / 256 - 256;
    g.fx = x8 - (g.offX + 256) * 256, g.fy = y8 - (g.offY + 256) * 256;
    // nearbyint rounds halves to even in the default mode, so blur 4 at quality 1 gives 2.5 and
    // then 2, not 3.
    auto hb = [&](double e) { return std::max(0, int32_t(std::nearbyint((Quality(f.quality) * std::max(e, 1.0) + 1) * 0.5))); };
    g.hxb = hb(g.ex), g.hyb = hb(g.ey);
    return g;
}

inline Rect Grow(const DropShadowFilter& f, const RefGeometry& g, const Rect& s) {
    Rect out = s;
    if (!f.bevel) {
        // A side grows only when the shadow reaches past it. With offset 2 and half-width 2 the
        // left edge stays put and the right edge moves out by 4.
        out.xmin += std::min(g.offX - g.hxb, 0), out.xmax += std::max(g.offX + g.hxb, 0);
        out.ymin += std::min(g.offY - g.hyb, 0), out.ymax += std::max(g.offY + g.hyb, 0);
    } else {
        // A bevel samples in both directions along the offset, so both sides grow by its absolute
        // value.
        out.xmin -= std::abs(g.offX) + g.hxb, out.xmax += std::abs(g.offX) + g.hxb;
        out.ymin -= std::abs(g.offY) + g.hyb, out.ymax += std::abs(g.offY) + g.hyb;
    }
    if (f.inner) {
        // An inner effect shows only on the object, so the output never leaves the source
        // rectangle.
        out.xmin = std::max(out.xmin, s.xmin), out.xmax = std::min(out.xmax, s.xmax);
        out.ymin = std::max(out.ymin, s.ymin), out.ymax = std::min(out.ymax, s.ymax);
    }
    return out;
}

// Puts premultiplied c over object. The weight is 256 - alpha, so alpha 0 keeps object exactly. No
// clamp is needed while c's channels do not exceed alpha: 255 under alpha 100 gives 155, and 155 +
// 100 is 255.
inline uint32_t Over(uint32_t object, uint32_t c, uint32_t alpha) {
    uint32_t out = 0;
    for (int k = 0; k < 32; k += 8) out |= (((((object >> k) & 255) * (256 - alpha)) >> 8) + ((c >> k) & 255)) << k;
    return out;
}

// The destination a cache's call gives: the whole source, a zeroed surface of the grown size.
inline std::vector<std::vector<uint32_t>> ExpectedShadow(const DropShadowFilter& f, const OffscreenBuffer& src, double scale) {
    const RefGeometry g = Geometry(f, scale, scale);
    const int32_t type = f.GetTypeNumber();
    const bool twoSided = type == 3 || type == 4 || type == 7;
    const Rect whole{0, src.width, 0, src.height};
    const Rect grown = Grow(f, g, whole);
    std::vector<std::vector<uint32_t>> out(size_t(grown.Height()), std::vector<uint32_t>(size_t(grown.Width()), 0));
    // The margins come from an arbitrary 100 x 100 box because growth does not depend on size.
    // They must bring the grown corner to the surface's origin, which the two expectations
    // confirm.
    const Rect reach = Grow(f, g, Rect{0, 100, 0, 100});
    const int32_t marginX = f.inner ? 0 : -reach.xmin, marginY = f.inner ? 0 : -reach.ymin;
    const int32_t areaX = grown.xmin, areaY = grown.ymin;  // the area's corner in source space
    // target = destination rectangle (grown) moved by the margins; its corner is the surface's origin.
    const int32_t targetX = grown.xmin + marginX, targetY = grown.ymin + marginY;
    EXPECT_EQ(targetX, 0);
    EXPECT_EQ(targetY, 0);
    auto srcPx = [&](int32_t x, int32_t y) -> uint32_t {
        return x >= 0 && y >= 0 && x < src.width && y < src.height ? Px(src, x, y) : 0;
    };
    // Object first.
    if ((f.inner || f.onTop) && !f.knockout && f.compositeSource)
        for (size_t y = 0; y < out.size(); ++y)
            for (size_t x = 0; x < out[0].size(); ++x) out[y][x] = srcPx(areaX + int32_t(x), areaY + int32_t(y));
    // The cast region and its plane.
    Rect cast{areaX, areaX + grown.Width(), areaY, areaY + grown.Height()};
    if (f.bevel) {
        cast.xmin -= std::abs(g.offX), cast.xmax += std::abs(g.offX);
        cast.ymin -= std::abs(g.offY), cast.ymax += std::abs(g.offY);
    } else {
        // An output pixel takes its shadow from the pixel at minus the offset, so the region to
        // read moves the opposite way.
        cast.Offset(-g.offX, -g.offY);
    }
    // Beyond the blur's half-width on each side there is one extra column on the left and one row
    // on top, because backward sampling also reads the neighbour before the shifted pixel.
    const int32_t wx = 2 * g.hxb + cast.Width() + 1, wy = 2 * g.hyb + cast.Height() + 1;
    const int32_t planeX = cast.xmin - g.hxb - 1, planeY = cast.ymin - g.hyb - 1;
    // A one-sided inner shadow is cast by what lies outside the object, so the plane holds 255 -
    // alpha, and cells beyond the source start at 255.
    const bool invert = f.inner && !twoSided;
    std::vector<std::vector<uint32_t>> plane(size_t(wy), std::vector<uint32_t>(size_t(wx), invert ? 255 : 0));
    for (int32_t j = 0; j < wy; ++j)
        for (int32_t i = 0; i < wx; ++i) {
            const int32_t x = planeX + i, y = planeY + j;
            if (x >= 0 && y >= 0 && x < src.width && y < src.height) plane[size_t(j)][size_t(i)] = (Px(src, x, y) >> 24) ^ (invert ? 255 : 0);
        }
    if (g.ex > 1.00001 || g.ey > 1.00001) plane = RefBlur2D(plane, std::max(g.ex, 1.0), std::max(g.ey, 1.0), f.quality, true);
    const int32_t wD = ((256 - g.fx) * (256 - g.fy)) >> 8, wC = (g.fx * (256 - g.fy)) >> 8;
    // wA takes whatever rounding left over, so the weights sum to 256 and an even plane keeps its
    // value. With both fractions 212 they are 7, 36, 36 and 177.
    const int32_t wB = ((256 - g.fx) * g.fy) >> 8, wA = 256 - wD - wC - wB;
    auto block = [&](int32_t px, int32_t py, int32_t q[4]) {
        px -= planeX, py -= planeY;
        // A sample needs its whole 2 x 2 block inside the plane; otherwise it reads as 0.
        if (px < 0 || py < 0 || px + 1 >= wx || py + 1 >= wy) return false;
        q[0] = int32_t(plane[size_t(py)][size_t(px)]), q[1] = int32_t(plane[size_t(py)][size_t(px + 1)]);
        q[2] = int32_t(plane[size_t(py + 1)][size_t(px)]), q[3] = int32_t(plane[size_t(py + 1)][size_t(px + 1)]);
        return true;
    };
    auto backward = [&](int32_t x, int32_t y) {
        int32_t q[4];
        // Shifting by offset plus fraction gives the pixel one further back the larger share as
        // the fraction grows, so the weights run in reverse order to those in forward.
        return block(x - g.offX - 1, y - g.offY - 1, q) ? (q[0] * wA + q[1] * wB + q[2] * wC + q[3] * wD) >> 8 : 0;
    };
    auto forward = [&](int32_t x, int32_t y) {
        int32_t q[4];
        return block(x + g.offX, y + g.offY, q) ? (q[0] * wD + q[1] * wC + q[2] * wB + q[3] * wA) >> 8 : 0;
    };
    // The colour is made opaque first, so its alpha is applied once, as the scale factor.
    const uint32_t p1 = PremultiplyColor(f.color | 0xFF000000u, f.color >> 24);
    const uint32_t p2 = PremultiplyColor(f.shadowColor | 0xFF000000u, f.shadowColor >> 24);
    auto clampByte = [](int32_t v) { return uint32_t(std::min(255, std::max(0, v))); };
    for (int32_t ty = 0; ty < grown.Height(); ++ty) {
        for (int32_t tx = 0; tx < grown.Width(); ++tx) {
            const int32_t sx = areaX + tx, sy = areaY + ty;
            const bool over = sx >= 0 && sy >= 0 && sx < src.width && sy < src.height;
            uint32_t& d = out[size_t(ty)][size_t(tx)];
            if (f.inner && !over) {
                d = 0;
                continue;
            }
            // The bevel difference is signed, -255 to 255; the other case is never negative.
            const int32_t v = f.bevel ? forward(sx, sy) - backward(sx, sy) : backward(sx, sy);
            uint32_t c;
            if (type == 4 || type == 7) {
                int32_t k = (f.strength * v) >> 8;
                // Maps the signed range onto the ramp, with no difference landing at 128. At
                // strength 0x180, v = -100 gives -150 and then entry 53.
                if (type == 7) k = (k + 256) / 2;
                c = static_cast<const GradientGlowFilter&>(f).RampColor(int32_t(clampByte(k)));
            } else if (!twoSided || v >= 0) {
                c = PremultiplyColor(p1, clampByte((f.strength * v) >> 8));
            } else {
                // The product is negated before the shift so that both signs round alike: v = -1
                // at strength 0x180 gives 1, where shifting first would give 2.
                c = PremultiplyColor(p2, clampByte((-(f.strength * v)) >> 8));
            }
            const uint32_t srcA = over ? srcPx(sx, sy) >> 24 : 0;
            if (!f.inner) {
                // Outside the twoSided onTop case, c simply replaces the pixel; the object, if
                // wanted, is added after the loop.
                if (!f.knockout) d = twoSided && f.onTop && over ? Over(d, c, c >> 24) : c;
                else d = over && !(twoSided && f.onTop) ? PremultiplyColor(c, 255 - srcA) : c;
            } else if (!f.compositeSource || f.knockout) {
                d = PremultiplyColor(c, srcA);
            } else if ((d >> 24) == 255) {
                d = Over(d, c, c >> 24);
            } else {
                // For a translucent object the effect is mixed with its unpremultiplied colour at
                // full opacity, then scaled back, so the object's own alpha is kept.
                d = PremultiplyColor(Over(UnpremultiplyColor(d) | 0xFF000000u, c, c >> 24), d >> 24);
            }
        }
    }
    // Object last: premultiplied source-over, saturating.
    if (!f.knockout && !f.inner && !f.onTop && f.compositeSource)
        for (int32_t ty = 0; ty < grown.Height(); ++ty)
            for (int32_t tx = 0; tx < grown.Width(); ++tx) {
                const uint32_t s = srcPx(areaX + tx, areaY + ty), a = s >> 24;
                // A fully transparent source pixel leaves the shadow unchanged, whatever its
                // colour bits hold.
                if (a == 0) continue;
                uint32_t& d = out[size_t(ty)][size_t(tx)];
                uint32_t r = 0;
                for (int k = 0; k < 32; k += 8)
                    r |= std::min(255u, ((s >> k) & 255) + ((((d >> k) & 255) * (256 - a)) >> 8)) << k;
                d = r;
            }
    return out;
}

}  // namespace tvx::filtertest
