// The shadow family against a slow reference written from its rules: geometry, the alpha plane, its blur,
// the sub-pixel samples and the flag combinations, on 64 x 64 fixtures.
#include <gtest/gtest.h>

#include <cmath>

#include "FilterTestSupport.h"
#include "ShadowReference.h"
#include "bitmap/BitmapFilter.h"

namespace tvx {
namespace {

using namespace filtertest;
using Grid = std::vector<std::vector<uint32_t>>;
// Runs the shadow-family filters on small surfaces and compares what they draw with pixels worked
// out by ExpectedShadow. The helper here turns a type number into a filter, types 4 and 7 being
// one class built with a different constructor argument. Most cases follow one order: set the
// filter's fields, let GrowBounds compute the output rectangle, allocate a destination of that
// size, call Apply, then compare. The remaining cases check refused calls, rectangles off the
// surface, extreme distances and drawing into the source itself.
std::unique_ptr<DropShadowFilter> Make(int32_t type) {
    switch (type) {
        case 2: return std::make_unique<GlowFilter>();
        case 3: return std::make_unique<BevelFilter>();
        case 4: return std::make_unique<GradientGlowFilter>(false);
        case 7: return std::make_unique<GradientGlowFilter>(true);
        default: return std::make_unique<DropShadowFilter>();
    }
}

TEST(ShadowFilters, EveryFlagCombinationMatchesTheReference) {
    int32_t checked = 0;
    for (int32_t type : {0, 2, 3, 4, 7}) {
      for (bool mmx : {false, true}) {
        // Both settings are held to the same reference, so they must also agree with each other to
        // the last bit.
        MmxFlag flag(mmx);
        for (const char* fixture : {"square", "premultiplied", "pixel"}) {
            for (int32_t flags = 0; flags < 16; ++flags) {
                auto f = Make(type);
                // Bit 0 is inner, bit 1 knockout, bit 3 onTop. Bit 2 is inverted: setting it turns
                // compositeSource off, so flags 0 is a plain shadow with the object drawn.
                f->inner = flags & 1, f->knockout = flags & 2, f->compositeSource = !(flags & 4), f->onTop = flags & 8;
                if (f->onTop && type < 3) continue;  // only two-sided filters are ever full
                f->color = 0xC0FF8020u;
                f->shadowColor = 0x9000FF40u;
                // Fractional values keep both axes different. By the reference's rules the offsets
                // are 2 + 185/256 and 1 + 221/256 pixels and the blur half-widths 6 and 4, so
                // swapping the axes would show.
                f->blurX = 5, f->blurY = 3.5, f->quality = 2, f->strength = 0x180;
                f->distance = 3.3, f->angle = 0.6;
                if (type == 4 || type == 7) {
                    // The cast relies on Make returning a GradientGlowFilter for exactly these two
                    // types.
                    auto* gradient = static_cast<GradientGlowFilter*>(f.get());
                    gradient->stops.stopCount = 3;
                    const uint8_t colors[3][4] = {{255, 0, 0, 0}, {0, 255, 0, 128}, {0, 0, 255, 255}};
                    const uint8_t ratios[3] = {0, 128, 255};
                    for (int i = 0; i < 3; ++i) {
                        std::memcpy(gradient->stops.colors[i], colors[i], 4);
                        gradient->stops.ratios[i] = ratios[i];
                    }
                    // The ramp is derived from the stops, so it is rebuilt after they change and
                    // before Apply. ExpectedShadow reads colours through the same RampColor, so
                    // this test checks which ramp entry is picked, not the ramp's contents.
                    gradient->RebuildRamp();
                }
                auto source = Fixture(fixture);
                const Rect whole{0, 64, 0, 64};
                Rect grown;
                f->GrowBounds(whole, whole, &grown, 1, FilterScale());
                auto destination = MakeSurface(grown.Width(), grown.Height());
                ASSERT_TRUE(f->Apply(source.get(), whole, destination.get(), grown, whole, FilterScale()));
                ASSERT_EQ(FirstDifference(*destination, ExpectedShadow(*f, *source, 1.0)), "")
                    << "type " << type << " " << fixture << " flags " << flags << " mmx " << mmx;
                ++checked;
            }
        }
      }
    }
    // The loops give 96 cases for types 0 and 2, which skip onTop, and 288 for types 3, 4 and 7:
    // 384 in all. The bound catches a loop that silently stops running.
    EXPECT_GT(checked, 150);
}

TEST(ShadowFilters, AcceptanceShadowGeometryAndScale) {
    DropShadowFilter f;  // distance 4 at 45 degrees, blur 4, quality 1, black
    const RefGeometry g = Geometry(f, 1, 1);
    // 4 pixels at 45 degrees is 2.828 on each axis, or 724/256: 2 whole pixels and a remainder of
    // 212.
    EXPECT_EQ(g.offX, 2);
    EXPECT_EQ(g.offY, 2);
    EXPECT_EQ(g.fx, 212);
    EXPECT_EQ(g.fy, 212);
    auto source = Fixture("square");
    for (double scale : {1.0, 2.0, 0.5}) {
        const Rect whole{0, 64, 0, 64};
        Rect grown;
        // Scale changes both offset and blur: at 2 the offset is 5 + 168/256 and the blur 7, at
        // 0.5 they are 1 + 106/256 and 2.5.
        f.GrowBounds(whole, whole, &grown, 1, FilterScale{scale, scale});
        auto destination = MakeSurface(grown.Width(), grown.Height());
        ASSERT_TRUE(f.Apply(source.get(), whole, destination.get(), grown, whole, FilterScale{scale, scale}));
        EXPECT_EQ(FirstDifference(*destination, ExpectedShadow(f, *source, scale)), "") << scale;
    }
}

TEST(ShadowFilters, AnalyticAndHostileCases) {
    // Distance 0 and blur 1: the object's alpha times strength in the shadow colour, under the object.
    DropShadowFilter f;
    f.distance = 0, f.blurX = f.blurY = 1, f.color = 0xFF0000FFu, f.compositeSource = false;
    auto source = Fixture("ramp");
    const Rect whole{0, 64, 0, 64};
    Rect grown;
    f.GrowBounds(whole, whole, &grown, 1, FilterScale());
    auto destination = MakeSurface(grown.Width(), grown.Height());
    ASSERT_TRUE(f.Apply(source.get(), whole, destination.get(), grown, whole, FilterScale()));
    for (int32_t x = 0; x < 64; ++x) {
        const uint32_t a = Px(*source, x, 10) >> 24;
        // Blur 1 still has a half-width of 1, so the output starts one pixel outside the source
        // and source x lands at x + 1. With no offset the whole sample weight falls on a single
        // alpha value, which makes the result exact.
        EXPECT_EQ(Px(*destination, x - grown.xmin, 10 - grown.ymin), PremultiplyColor(0xFF0000FFu, a)) << x;
    }
    // A plane wider than 2880 pixels is refused.
    DropShadowFilter wide;
    wide.blurX = 255, wide.quality = 15;
    auto big = MakeSurface(2000, 4, SurfaceFormat::Argb32, 0xFF000000u);
    const Rect bigRect{0, 2000, 0, 4};
    wide.GrowBounds(bigRect, bigRect, &grown, 1, FilterScale());
    auto bigOut = MakeSurface(grown.Width(), grown.Height());
    // By the reference's rules the half-width is 893, giving a width of 3786. The assertion makes
    // sure the refusal below is tested on a case that really is too wide.
    ASSERT_GT(grown.Width(), 2880);
    EXPECT_FALSE(wide.Apply(big.get(), bigRect, bigOut.get(), grown, bigRect, FilterScale()));
    // A destination rectangle entirely outside its surface draws nothing and succeeds.
    DropShadowFilter plain;
    auto small = MakeSurface(8, 8, SurfaceFormat::Argb32, 0x01020304u);
    EXPECT_TRUE(plain.Apply(source.get(), whole, small.get(), Rect{500, 600, 500, 600}, whole, FilterScale()));
    EXPECT_EQ(Px(*small, 3, 3), 0x01020304u);
    // Any distance a script sets: offsets stay in range and samples outside the plane read 0.
    for (double distance : {1e9, -1e12, 3e5, std::nan("")}) {
        DropShadowFilter far;
        far.distance = distance;
        far.GrowBounds(whole, whole, &grown, 1, FilterScale());
        // The surface has a fixed size whatever grown says, so only the return value is checked
        // here.
        auto out = MakeSurface(100, 100);
        EXPECT_TRUE(far.Apply(source.get(), whole, out.get(), grown, whole, FilterScale())) << distance;
    }
    // A destination that is not premultiplied 32-bit is refused.
    auto opaque = MakeSurface(80, 80, SurfaceFormat::Rgb32);
    EXPECT_FALSE(plain.Apply(source.get(), whole, opaque.get(), grown, whole, FilterScale()));
}

TEST(ShadowFilters, SameSurfaceReadsFromACopy) {
    // An outer shadow under the object, drawn into the very surface it reads.
    auto source = Fixture("square");
    // The first Apply overwrites source, so the second needs an untouched twin as its input.
    auto expectedSource = Fixture("square");
    DropShadowFilter f;
    f.blurX = f.blurY = 1;
    const Rect whole{0, 64, 0, 64};
    ASSERT_TRUE(f.Apply(source.get(), whole, source.get(), Rect{-2, 62, -2, 62}, whole, FilterScale()));
    auto separate = MakeSurface(64, 64);
    ASSERT_TRUE(f.Apply(expectedSource.get(), whole, separate.get(), Rect{-2, 62, -2, 62}, whole, FilterScale()));
    for (int32_t y = 0; y < 64; ++y)
        for (int32_t x = 0; x < 64; ++x) ASSERT_EQ(Px(*source, x, y), Px(*separate, x, y)) << x << "," << y;
}

}  // namespace
}  // namespace tvx
