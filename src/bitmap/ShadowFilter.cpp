// The shadow family's one GrowBounds and Apply (drop shadow, glow, bevel, gradient glow and gradient bevel):
// the source's alpha becomes an 8-bit plane, the plane is box-blurred, sampled at the sub-pixel offset of
// distance and angle, mapped through strength to a colour (one colour, two for a bevel, or the gradient
// ramp) and combined with the source by the inner, knockout, compositeSource and onTop flags.
#include <cmath>
#include <cstring>

#include "bitmap/BitmapFilter.h"
#include "bitmap/BoxBlur.h"
#include "core/FloatMath.h"
#include "core/Interpolation.h"
#include "core/MemoryHeap.h"
#include "host/OffscreenBuffer.h"
#include "render/PixelFormat.h"
#include "render/SurfaceCopy.h"

namespace tvx {

namespace {

constexpr int32_t kMaxPlaneSide = 2880;
// Offsets beyond this many pixels reach past every surface; keeping them below it keeps every sum of
// offsets and rectangle edges inside 32 bits whatever distance a script sets.
constexpr double kMaxOffset256 = 256.0 * (1 << 20);

// What every call derives from the filter and the scale pair.
struct ShadowGeometry {
    double ex = 1, ey = 1;
    int32_t offX = 0, offY = 0;  // whole pixels of the offset
    int32_t fx = 0, fy = 0;      // its fractions in 1/256
    int32_t hxb = 0, hyb = 0;    // blur half-sizes of the plane margins
};

double NumberOr(double x, double fallback) { return IsNaN(x) ? fallback : x; }

int32_t HalfSize(int32_t quality, double e) {
    double h = (BlurQualityFactor(quality) * (e > 1.0 ? e : 1.0) + 1.0) * 0.5;
    if (!(h > 0)) return 0;
    if (h > kMaxPlaneSide * 2.0) h = kMaxPlaneSide * 2.0;  // the plane refuses such sizes anyway
    return RoundDoubleToInt(h);
}

ShadowGeometry MeasureShadow(const DropShadowFilter& f, const FilterScale& scale) {
    ShadowGeometry g;
    g.ex = NumberOr((f.blurX - 1.0) * scale.x + 1.0, 1.0);
    g.ey = NumberOr((f.blurY - 1.0) * scale.y + 1.0, 1.0);
    const double d = NumberOr(f.distance, 0.0), a = NumberOr(f.angle, 0.0);
    const double dx = std::sin(a + 1.57079632) * scale.x * d;
    const double dy = std::cos(a + 1.57079632) * scale.y * d;
    const double len = std::sqrt(dx * dx + dy * dy);
    const double dir = std::atan2(dx, dy);
    auto clampOffset = [](double v) {
        if (IsNaN(v)) return 0.0;
        return v < -kMaxOffset256 ? -kMaxOffset256 : (v > kMaxOffset256 ? kMaxOffset256 : v);
    };
    const int32_t x8 = RoundDoubleToInt(clampOffset(std::sin(dir) * len * 256.0) + 65536.0);
    const int32_t y8 = RoundDoubleToInt(65536.0 - clampOffset(std::cos(dir) * len * 256.0));
    g.offX = x8 / 256 - 256;
    g.offY = y8 / 256 - 256;
    g.fx = x8 % 256;
    g.fy = y8 % 256;
    g.hxb = HalfSize(f.quality, g.ex);
    g.hyb = HalfSize(f.quality, g.ey);
    return g;
}

bool IsTwoSided(const DropShadowFilter& f) {
    const int32_t t = f.GetTypeNumber();
    return t == kFilterBevel || t == kFilterGradientGlow || t == kFilterGradientBevel;
}

int32_t Abs(int32_t v) { return v < 0 ? -v : v; }

}  // namespace

void ExtractAlphaPlane(OffscreenBuffer* surface, uint8_t* plane, const Rect& rect, int32_t stride, bool invert) {
    if (!surface->Lock()) {
        surface->Unlock();
        return;
    }
    const uint8_t flip = invert ? 0xFF : 0;
    for (int32_t y = rect.ymin; y < rect.ymax; ++y, plane += stride) {
        const uint8_t* row = surface->Row(y);
        for (int32_t x = rect.xmin; x < rect.xmax; ++x) plane[x - rect.xmin] = row[4 * x + 3] ^ flip;
    }
    surface->Unlock();
}

void DropShadowFilter::GrowBounds(const Rect&, const Rect& source, Rect* out, int32_t unitsPerPixel,
                                  const FilterScale& scale) {
    *out = source;
    if (source.IsEmpty()) return;
    const ShadowGeometry g = MeasureShadow(*this, scale);
    const int32_t hx = g.hxb * unitsPerPixel, hy = g.hyb * unitsPerPixel;
    const int32_t offX = g.offX * unitsPerPixel, offY = g.offY * unitsPerPixel;
    if (!bevel) {
        if (offX - hx < 0) out->xmin += offX - hx;
        if (offX + hx > 0) out->xmax += offX + hx;
        if (offY - hy < 0) out->ymin += offY - hy;
        if (offY + hy > 0) out->ymax += offY + hy;
    } else {
        out->xmin -= Abs(offX) + hx;
        out->xmax += Abs(offX) + hx;
        out->ymin -= Abs(offY) + hy;
        out->ymax += Abs(offY) + hy;
    }
    if (inner) {
        Rect both;
        Rect::Intersect(*out, source, &both);
        *out = both;
    }
}

bool DropShadowFilter::Apply(OffscreenBuffer* source, const Rect& sourceRect, OffscreenBuffer* destination,
                             const Rect& destinationRect, const Rect& clip, const FilterScale& scale) {
    const bool twoSided = IsTwoSided(*this);
    const bool objectUnder = !knockout && !inner && !onTop && compositeSource;
    // 1. The effect drawn under the object in the same surface reads from a copy.
    OffscreenBuffer* copy = nullptr;
    if (objectUnder && source == destination) {
        copy = new OffscreenBuffer(nullptr, source->width, source->height, source->format, nullptr, 0);
        if (copy && copy->bits &&
            CopySurfacePixels(*source, *copy, Rect{0, source->width, 0, source->height}, Point{0, 0}, nullptr,
                              nullptr, true, nullptr)) {
            source = copy;
        }
    }
    const ShadowGeometry g = MeasureShadow(*this, scale);
    // 2. How far the effect reaches left and above its source.
    int32_t marginX = 0, marginY = 0;
    if (!inner) {
        Rect reach;
        GrowBounds(clip, Rect{0, 100, 0, 100}, &reach, 1, scale);
        marginX = -reach.xmin, marginY = -reach.ymin;
    }
    // 3, 4. The source area the destination shows, and the part of the source that casts the effect.
    Rect grown;
    GrowBounds(clip, sourceRect, &grown, 1, scale);
    const int32_t areaLeft = sourceRect.xmin - (sourceRect.xmin - grown.xmin);
    const int32_t areaTop = sourceRect.ymin - (sourceRect.ymin - grown.ymin);
    const Rect area{areaLeft, areaLeft + destinationRect.Width(), areaTop, areaTop + destinationRect.Height()};
    Rect cast = area;
    if (bevel) {
        cast.xmin -= Abs(g.offX), cast.xmax += Abs(g.offX);
        cast.ymin -= Abs(g.offY), cast.ymax += Abs(g.offY);
    } else {
        cast.Offset(-g.offX, -g.offY);
    }
    // 5. The destination pixels to draw.
    Rect target = destinationRect;
    target.Offset(marginX, marginY);
    Rect clippedTarget;
    Rect::Intersect(target, Rect{0, destination->width, 0, destination->height}, &clippedTarget);
    auto finish = [&](bool result) {
        delete copy;
        return result;
    };
    if (clippedTarget.IsEmpty() || clippedTarget.xmin >= clippedTarget.xmax || clippedTarget.ymin >= clippedTarget.ymax)
        return finish(true);
    TrimInProportion(target, clippedTarget, &cast);
    // 6.
    if (destination->format != SurfaceFormat::Argb32) return finish(false);
    // 7. Object first.
    if ((inner || onTop) && !knockout && compositeSource)
        CopySurfacePixels(*source, *destination, area, Point{target.xmin, target.ymin}, nullptr, nullptr, true, nullptr);
    // 8.
    destination->Lock();
    source->Lock();
    bool result = true;
    uint8_t* plane = nullptr;
    if (destination->bits && source->bits) {
        // 9. The plane: the cast region with the blur's margins.
        const uint32_t p1 = PremultiplyColor(color | 0xFF000000u, color >> 24);
        const uint32_t p2 = PremultiplyColor(shadowColor | 0xFF000000u, shadowColor >> 24);
        const int64_t wx64 = 2 * int64_t(g.hxb) + cast.Width() + 1, wy64 = 2 * int64_t(g.hyb) + cast.Height() + 1;
        if (wx64 > kMaxPlaneSide || wy64 > kMaxPlaneSide || wx64 < 1 || wy64 < 1) {
            result = false;
        } else {
            const int32_t wx = int32_t(wx64), wy = int32_t(wy64);
            // Plane byte (0, 0) lies over this source position.
            const int32_t planeX = cast.xmin - g.hxb - 1, planeY = cast.ymin - g.hyb - 1;
            Rect planeRect{planeX, planeX + wx, planeY, planeY + wy};
            const int32_t skipX = planeRect.xmin < 0 ? -planeRect.xmin : 0;
            const int32_t skipY = planeRect.ymin < 0 ? -planeRect.ymin : 0;
            Rect readable;
            Rect::Intersect(clip, Rect{0, source->width, 0, source->height}, &readable);
            Rect::Intersect(planeRect, readable, &planeRect);
            const bool invertPlane = inner && !twoSided;
            plane = static_cast<uint8_t*>(AllocateMemory(size_t(wx) * size_t(wy)));
            if (!plane) {
                result = false;
            } else {
                // 10, 11. Source alpha into the plane.
                std::memset(plane, invertPlane ? 255 : 0, size_t(wx) * size_t(wy));
                if (!planeRect.IsEmpty() && planeRect.xmin < planeRect.xmax && planeRect.ymin < planeRect.ymax) {
                    uint8_t* at = plane + int64_t(planeRect.ymin - planeY) * wx + (planeRect.xmin - planeX);
                    (void)skipX, (void)skipY;  // the plane position follows from planeRect itself
                    if (source->format == SurfaceFormat::Argb32) {
                        ExtractAlphaPlane(source, at, planeRect, wx, invertPlane);
                    } else {
                        for (int32_t y = planeRect.ymin; y < planeRect.ymax; ++y, at += wx)
                            std::memset(at, invertPlane ? 0 : 255, size_t(planeRect.Width()));
                    }
                }
                // 12. Blur the plane; without memory for the second plane the blur is skipped.
                if (g.ex > 1.00001 || g.ey > 1.00001) {
                    if (auto* planeB = static_cast<uint8_t*>(AllocateMemory(size_t(wx) * size_t(wy)))) {
                        if (BoxBlurAlpha(plane, wx, planeB, wy, wx, wy, g.ex > 1 ? g.ex : 1, quality))
                            BoxBlurAlpha(planeB, wy, plane, wx, wy, wx, g.ey > 1 ? g.ey : 1, quality);
                        FreeMemory(planeB);
                    }
                }
                // 13. Sampling weights.
                const int32_t wD = ((256 - g.fx) * (256 - g.fy)) >> 8, wC = (g.fx * (256 - g.fy)) >> 8;
                const int32_t wB = ((256 - g.fx) * g.fy) >> 8, wA = 256 - wD - wC - wB;
                // The block whose top-left byte is at plane position (px, py); false when it leaves the plane.
                auto block = [&](int64_t px, int64_t py, int32_t q[4]) {
                    if (px < 0 || py < 0 || px + 1 >= wx || py + 1 >= wy) return false;
                    const uint8_t* b = plane + py * wx + px;
                    q[0] = b[0], q[1] = b[1], q[2] = b[wx], q[3] = b[wx + 1];
                    return true;
                };
                auto backward = [&](int64_t x, int64_t y) {
                    int32_t q[4];
                    if (!block(x - g.offX - 1 - planeX, y - g.offY - 1 - planeY, q)) return 0;
                    return (q[0] * wA + q[1] * wB + q[2] * wC + q[3] * wD) >> 8;
                };
                auto forward = [&](int64_t x, int64_t y) {
                    int32_t q[4];
                    if (!block(x + g.offX - planeX, y + g.offY - planeY, q)) return 0;
                    return (q[0] * wD + q[1] * wC + q[2] * wB + q[3] * wA) >> 8;
                };
                const int32_t type = GetTypeNumber();
                const auto* gradient = (type == kFilterGradientGlow || type == kFilterGradientBevel)
                                           ? static_cast<const GradientGlowFilter*>(this)
                                           : nullptr;
                auto clampByte = [](int32_t v) { return v < 0 ? 0 : (v > 255 ? 255 : v); };
                // 15. The colour of a sampled value.
                auto colorOf = [&](int32_t v) -> uint32_t {
                    if (gradient) {
                        int32_t k = (strength * v) >> 8;
                        if (type == kFilterGradientBevel) k = (k + 256) / 2;
                        return gradient->RampColor(clampByte(k));
                    }
                    if (!twoSided) return PremultiplyColor(p1, uint32_t(clampByte((v * strength) >> 8)));
                    if (v >= 0) return PremultiplyColor(p1, uint32_t(clampByte((strength * v) >> 8)));
                    return PremultiplyColor(p2, uint32_t(clampByte((-(strength * v)) >> 8)));
                };
                // Where the source lies: the clip's size for outer effects, the source surface for inner ones.
                const int32_t overW = inner ? source->width : clip.Width();
                const int32_t overH = inner ? source->height : clip.Height();
                // The colour of every value a sample can take, -255 .. 255.
                uint32_t colors[511];
                for (int32_t v = -255; v <= 255; ++v) colors[v + 255] = colorOf(v);
                if (!inner && !bevel && !knockout && !(twoSided && onTop)) {
                    // The usual outer shadow or glow: every pixel takes the colour of its backward sample.
                    for (int32_t ty = clippedTarget.ymin; ty < clippedTarget.ymax; ++ty) {
                        auto* out = reinterpret_cast<uint32_t*>(destination->Row(ty));
                        const int64_t py = int64_t(area.ymin) + (ty - target.ymin) - g.offY - 1 - planeY;
                        if (py < 0 || py + 1 >= wy) {
                            for (int32_t tx = clippedTarget.xmin; tx < clippedTarget.xmax; ++tx) out[tx] = colors[255];
                            continue;
                        }
                        const uint8_t* upper = plane + py * wx;
                        const uint8_t* lower = upper + wx;
                        const int64_t shift = int64_t(area.xmin) - target.xmin - g.offX - 1 - planeX;
                        for (int32_t tx = clippedTarget.xmin; tx < clippedTarget.xmax; ++tx) {
                            const int64_t px = tx + shift;
                            int32_t v = 0;
                            if (px >= 0 && px + 1 < wx)
                                v = (upper[px] * wA + upper[px + 1] * wB + lower[px] * wC + lower[px + 1] * wD) >> 8;
                            // Offsets beyond 256 pixels to the left or above give negative fractions, and
                            // weights that can leave the byte range.
                            out[tx] = colors[v < -255 ? 0 : (v > 255 ? 510 : v + 255)];
                        }
                    }
                    clippedTarget.ymax = clippedTarget.ymin;  // nothing left for the general loop
                }
                for (int32_t ty = clippedTarget.ymin; ty < clippedTarget.ymax; ++ty) {
                    auto* out = reinterpret_cast<uint32_t*>(destination->Row(ty));
                    const int32_t sy = area.ymin + (ty - target.ymin);
                    const bool rowOver = sy >= 0 && sy < overH;
                    const uint32_t* sourceRow =
                        sy >= 0 && sy < source->height ? reinterpret_cast<const uint32_t*>(source->Row(sy)) : nullptr;
                    for (int32_t tx = clippedTarget.xmin; tx < clippedTarget.xmax; ++tx) {
                        const int32_t sx = area.xmin + (tx - target.xmin);
                        const bool over = rowOver && sx >= 0 && sx < overW;
                        if (inner && !over) {
                            out[tx] = 0;
                            continue;
                        }
                        // 14. The sampled value.
                        const int32_t v = bevel ? forward(sx, sy) - backward(sx, sy) : backward(sx, sy);
                        uint32_t c = colors[v < -255 ? 0 : (v > 255 ? 510 : v + 255)];
                        uint32_t srcA = 0;
                        if (over && sourceRow && sx < source->width)
                            srcA = source->format == SurfaceFormat::Argb32 ? sourceRow[sx] >> 24 : 255;
                        if (!inner) {
                            if (!knockout) {
                                if (twoSided && onTop && over) CompositePixelOverInPlace(&out[tx], &c, c >> 24);
                                else out[tx] = c;
                            } else {
                                out[tx] = (over && !(twoSided && onTop)) ? PremultiplyColor(c, 255 - srcA) : c;
                            }
                            continue;
                        }
                        if (!compositeSource || knockout) {
                            out[tx] = PremultiplyColor(c, srcA);
                            continue;
                        }
                        const uint32_t object = out[tx];
                        const uint32_t objectAlpha = object >> 24;
                        if (objectAlpha == 255) {
                            out[tx] = CompositePixelOver(object, c, c >> 24);
                        } else {
                            const uint32_t opaque = UnpremultiplyColor(object) | 0xFF000000u;
                            out[tx] = PremultiplyColor(CompositePixelOver(opaque, c, c >> 24), objectAlpha);
                        }
                    }
                }
            }
        }
    }
    // 16.
    destination->Unlock();
    source->Unlock();
    FreeMemory(plane);
    if (result && objectUnder)
        CopySurfacePixels(*source, *destination, area, Point{target.xmin, target.ymin}, nullptr, nullptr, false, nullptr);
    return finish(result);
}

}  // namespace tvx
