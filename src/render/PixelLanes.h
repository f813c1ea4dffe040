// The rasterizer's pixel form: four 16-bit lanes blue, green, red, alpha (lowest first),
// premultiplied, each 0..255 in a resolved colour. Held in one 64-bit word so that the
// two-channels-per-word arithmetic works on all four lanes at once: every per-lane product
// of a value up to 255 by a factor up to 256 stays below 65536, so no lane carries into the next.
#pragma once
#include <cstdint>

namespace tvx {

using PixelLanes = uint64_t;

constexpr PixelLanes kLaneByteMask = 0x00ff00ff00ff00ffull;

constexpr PixelLanes MakePixelLanes(uint32_t blue, uint32_t green, uint32_t red, uint32_t alpha) {
    return PixelLanes(blue) | (PixelLanes(green) << 16) | (PixelLanes(red) << 32) | (PixelLanes(alpha) << 48);
}
constexpr uint32_t LaneBlue(PixelLanes p) { return uint32_t(p) & 0xffff; }
constexpr uint32_t LaneGreen(PixelLanes p) { return uint32_t(p >> 16) & 0xffff; }
constexpr uint32_t LaneRed(PixelLanes p) { return uint32_t(p >> 32) & 0xffff; }
constexpr uint32_t LaneAlpha(PixelLanes p) { return uint32_t(p >> 48); }

constexpr PixelLanes WithOpaqueAlpha(PixelLanes p) { return (p & 0x0000ffffffffffffull) | (PixelLanes(255) << 48); }

// Premultiplied over: source + destination x (256 - source alpha) >> 8, masked per lane.
constexpr PixelLanes LanesOver(PixelLanes source, PixelLanes destination) {
    return source + (((destination * (256 - LaneAlpha(source))) >> 8) & kLaneByteMask);
}

// Each lane shifted right; the mask drops the bits that slid in from the lane above.
constexpr PixelLanes LanesShiftRight(PixelLanes p, int shift) {
    const PixelLanes keep = 0xffffull >> shift;
    return (p >> shift) & (keep | (keep << 16) | (keep << 32) | (keep << 48));
}

// The packed 32-bit form: alpha << 24 | red << 16 | green << 8 | blue.
constexpr uint32_t PackLanesToPixel(PixelLanes p) {
    return (LaneAlpha(p) << 24) | (LaneRed(p) << 16) | (LaneGreen(p) << 8) | LaneBlue(p);
}
constexpr PixelLanes UnpackPixelToLanes(uint32_t pixel) {
    return MakePixelLanes(pixel & 0xff, (pixel >> 8) & 0xff, (pixel >> 16) & 0xff, pixel >> 24);
}

}  // namespace tvx
