// Surfaces and 64 x 64 fixtures for the filter tests, and the plain references of the box blur written
// from its rules with per-pixel loops (direct window sums, no sliding).
#pragma once
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bitmap/BitmapFilter.h"
#include "host/OffscreenBuffer.h"
#include "render/PixelFormat.h"

namespace tvx::filtertest {

using SurfacePtr = std::unique_ptr<OffscreenBuffer>;

// Sets the process-wide MMX flag for a scope: the vector forms against the plain ones.
struct MmxFlag {
    bool saved = filterMmxAvailable;
    explicit MmxFlag(bool on) { filterMmxAvailable = on; }
    ~MmxFlag() { filterMmxAvailable = saved; }
};
// And the AVX2 flag, where the processor has it: four rows at a time against two.
struct Avx2Flag {
    bool saved = filterAvx2Available;
    explicit Avx2Flag(bool on) { filterAvx2Available = on && saved; }
    ~Avx2Flag() { filterAvx2Available = saved; }
};

inline SurfacePtr MakeSurface(int32_t w, int32_t h, SurfaceFormat f = SurfaceFormat::Argb32, uint32_t fill = 0) {
    SurfacePtr s(new OffscreenBuffer(nullptr, w, h, f, nullptr, 0));
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) reinterpret_cast<uint32_t*>(s->Row(y))[x] = fill;
    return s;
}
inline uint32_t& Px(OffscreenBuffer* s, int32_t x, int32_t y) { return reinterpret_cast<uint32_t*>(s->Row(y))[x]; }
inline uint32_t Px(const OffscreenBuffer& s, int32_t x, int32_t y) {
    return reinterpret_cast<const uint32_t*>(s.Row(y))[x];
}

// A premultiplied pixel from unpremultiplied channels (each colour byte at most alpha).
inline uint32_t Premul(uint32_t a, uint32_t r, uint32_t g, uint32_t b) {
    return a << 24 | (r * a / 255) << 16 | (g * a / 255) << 8 | (b * a / 255);
}

// The fixtures: opaque ramps, premultiplied ramps with varying alpha, a hard-edged square, a single
// pixel; format 8 unless it says 7 (then every alpha is 255).
inline SurfacePtr Fixture(const std::string& name, SurfaceFormat format = SurfaceFormat::Argb32) {
    auto s = MakeSurface(64, 64, format);
    for (int32_t y = 0; y < 64; ++y) {
        for (int32_t x = 0; x < 64; ++x) {
            uint32_t p = 0;
            if (name == "opaque") p = Premul(255, x * 4, y * 4, ((x ^ y) & 63) * 4);
            if (name == "premultiplied") p = Premul((x * 7 + y * 3) & 255, 255 - x * 3, y * 4, 200);
            if (name == "square") p = x >= 16 && x < 48 && y >= 20 && y < 44 ? 0xFFFF0000u : 0;
            if (name == "pixel") p = x == 31 && y == 30 ? 0xFFFFFFFFu : 0;
            if (name == "ramp") p = Premul(x * 4, 10, 200, 90);
            if (format == SurfaceFormat::Rgb32) p |= 0xFF000000u;
            Px(s.get(), x, y) = p;
        }
    }
    return s;
}

// The box of a blur pass as its rules give it: unit weight m, end weight f, n, K = n + 1, total W.
struct RefBox {
    bool blurs = false;
    uint32_t m = 0, f = 0, n = 0, K = 0, W = 0;
};
inline RefBox RefBoxOf(double radius, int32_t width, bool alphaPlane) {
    RefBox b;
    double r = std::isnan(radius) ? 0 : radius;
    r = std::min(r, 254.0);
    r = std::min(r, double(uint32_t(width) / 2));
    if (r <= 1) return b;
    b.blurs = true;
    int k = 1;
    while (k < 7 && !(r < std::pow(2.0, k))) ++k;
    b.m = r >= 128 ? 1 : uint32_t(std::pow(2.0, (alphaPlane ? 8 : 7) - k));
    b.n = uint32_t(std::trunc((r - 1) / 2));
    b.f = uint32_t(std::trunc(b.m * ((r - 1) / 2 - b.n)));
    b.K = b.n + 1;
    b.W = b.m * (2 * b.n + 1) + 2 * b.f;
    return b;
}

// One pass over a row of values of `channels` bytes each (4 for pixels, 1 for alpha), by the definition:
// every output channel is the weighted window sum divided by W.
inline std::vector<uint32_t> RefBlurPass(const std::vector<uint32_t>& row, const RefBox& b, bool alphaPlane) {
    const int32_t width = int32_t(row.size());
    auto at = [&](int64_t i) { return row[size_t(i < 0 ? 0 : (i >= width ? width - 1 : i))]; };
    std::vector<uint32_t> out(row.size());
    for (int32_t x = 0; x < width; ++x) {
        uint64_t sums[4] = {0, 0, 0, 0};
        for (int c = 0; c < (alphaPlane ? 1 : 4); ++c) {
            auto ch = [&](uint32_t p) { return (p >> (8 * c)) & 0xFF; };
            uint64_t s = 0;
            for (int64_t j = int64_t(x) - b.n; j <= int64_t(x) + b.n; ++j) s += uint64_t(b.m) * ch(at(j));
            s += uint64_t(b.f) * ch(at(int64_t(x) - b.K)) + uint64_t(b.f) * ch(at(int64_t(x) + b.K));
            sums[c] = s;
        }
        if (alphaPlane) {
            out[size_t(x)] = sums[0] == 0 ? 0 : uint32_t((sums[0] * ((uint64_t(1) << 24) / b.W + 1)) >> 24);
        } else if (sums[3] != 0) {
            uint32_t p = 0;
            for (int c = 0; c < 4; ++c) p |= uint32_t(sums[c] / b.W) << (8 * c);
            out[size_t(x)] = p;
        }
    }
    return out;
}

inline std::vector<uint32_t> RefBlurRow(std::vector<uint32_t> row, double radius, int32_t passes, bool alphaPlane) {
    const RefBox b = RefBoxOf(radius, int32_t(row.size()), alphaPlane);
    if (!b.blurs) return row;
    for (int32_t p = 0; p < passes; ++p) row = RefBlurPass(row, b, alphaPlane);
    return row;
}

// A grid of values blurred along its rows, then along its columns.
inline std::vector<std::vector<uint32_t>> RefBlur2D(std::vector<std::vector<uint32_t>> grid, double rx, double ry,
                                                   int32_t passes, bool alphaPlane) {
    for (auto& row : grid) row = RefBlurRow(row, rx, passes, alphaPlane);
    if (grid.empty()) return grid;
    for (size_t x = 0; x < grid[0].size(); ++x) {
        std::vector<uint32_t> column(grid.size());
        for (size_t y = 0; y < grid.size(); ++y) column[y] = grid[y][x];
        column = RefBlurRow(column, ry, passes, alphaPlane);
        for (size_t y = 0; y < grid.size(); ++y) grid[y][x] = column[y];
    }
    return grid;
}

// The first pixel where two surfaces differ, described; empty when they are equal.
inline std::string FirstDifference(const OffscreenBuffer& a, const std::vector<std::vector<uint32_t>>& b) {
    if (int32_t(b.size()) != a.height || (a.height && int32_t(b[0].size()) != a.width))
        return "size " + std::to_string(a.width) + "x" + std::to_string(a.height);
    for (int32_t y = 0; y < a.height; ++y) {
        for (int32_t x = 0; x < a.width; ++x) {
            if (Px(a, x, y) != b[size_t(y)][size_t(x)]) {
                char text[96];
                std::snprintf(text, sizeof text, "(%d, %d): %08x, expected %08x", x, y, Px(a, x, y),
                              b[size_t(y)][size_t(x)]);
                return text;
            }
        }
    }
    return "";
}

}  // namespace tvx::filtertest
