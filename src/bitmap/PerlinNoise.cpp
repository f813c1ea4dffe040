// perlinNoise: the turbulence function of the SVG feTurbulence primitive (lattice selector, four gradient
// tables, the minimal-standard generator, stitching), sampled per pixel and octave into the channels asked.
#include <emmintrin.h>

#include <cmath>
#include <cstdint>

#include "bitmap/BitmapData.h"
#include "core/MemoryHeap.h"
#include "host/OffscreenBuffer.h"

namespace tvx {

namespace {

constexpr int32_t kLatticeSize = 256 + 256 + 2;
constexpr double kPerlinOffset = 4096.0;
// Stitch sizes and lattice coordinates are kept well inside 64 bits whatever the base and octave.
constexpr double kLatticeLimit = 1099511627776.0;  // 2^40
constexpr int64_t kStitchLimit = int64_t(1) << 50;
constexpr int32_t kMaxOctaves = 32;

struct GradientPair {
    double x, y;
};

struct PerlinTables {
    int32_t lattice[kLatticeSize];
    GradientPair gradient[4][kLatticeSize];
};

struct PerlinStitchInfo {
    int64_t wrapWidth, wrapHeight, wrapX, wrapY;
};

int32_t NextRandom(int32_t s) {
    int32_t r = 16807 * (s % 127773) - 2836 * (s / 127773);
    if (r < 1) r += 2147483647;
    return r;
}

void InitPerlinTables(PerlinTables* t, int32_t seed) {
    if (seed < 1) seed = 1 - (seed % 2147483646);
    if (seed > 2147483646) seed = 2147483646;
    int32_t s = seed;
    for (int c = 0; c < 4; ++c) {
        for (int i = 0; i < 256; ++i) {
            t->lattice[i] = i;
            s = NextRandom(s);
            double gx = double(s % 512 - 256) * 0.00390625;
            s = NextRandom(s);
            double gy = double(s % 512 - 256) * 0.00390625;
            const double length = std::sqrt(gx * gx + gy * gy);
            // A zero vector stays zero rather than becoming NaN.
            if (length > 0) gx *= 1.0 / length, gy *= 1.0 / length;
            t->gradient[c][i] = GradientPair{gx, gy};
        }
    }
    for (int i = 255; i >= 1; --i) {
        s = NextRandom(s);
        const int j = s % 256;
        const int32_t k = t->lattice[i];
        t->lattice[i] = t->lattice[j];
        t->lattice[j] = k;
    }
    for (int i = 0; i < 258; ++i) {
        t->lattice[256 + i] = t->lattice[i];
        for (int c = 0; c < 4; ++c) t->gradient[c][256 + i] = t->gradient[c][i];
    }
}

// The lattice cell below t (nearest to t - 0.5, ties to even) and t's distance from it. Coordinates
// beyond 2^40 are folded (the noise there is as good as any), NaN is taken as 0.
// The conversion rounds as the processor's mode says (to nearest, ties to even, as nearbyint does) in one
// instruction instead of a library call: |t| stays below 2^41 here.
void LatticeCell(double t, int64_t* cell, double* r) {
    if (!(std::fabs(t) < kLatticeLimit)) t = !(t == t) || std::isinf(t) ? 0.0 : std::fmod(t, kLatticeLimit);
    *cell = _mm_cvtsd_si64(_mm_set_sd(t - 0.5));
    *r = t - double(*cell);
}

inline double SCurve(double t) { return t * t * (3.0 - 2.0 * t); }

// One axis of a sample: the lattice cells on either side (after stitching, reduced to 0..255), the
// distance from the lower one and its smoothed weight. Along x they depend on the column and octave
// only, along y on the row and octave: each is worked out once and shared by every sample that uses it.
struct LatticeAxis {
    int32_t cell0, cell1;
    double r0, weight;
};

LatticeAxis AxisOf(double p, int64_t wrapAt, int64_t wrapSize, bool stitching) {
    int64_t b0;
    double r0;
    LatticeCell(p + kPerlinOffset, &b0, &r0);
    int64_t b1 = b0 + 1;
    if (stitching) {
        if (b0 >= wrapAt) b0 -= wrapSize;
        if (b1 >= wrapAt) b1 -= wrapSize;
    }
    return LatticeAxis{int32_t(b0 & 255), int32_t(b1 & 255), r0, SCurve(r0)};
}

// n noise values at the sample whose axes are given (x's cells already looked up in the lattice).
inline void SamplePerlinNoise(const PerlinTables& t, double* result, const LatticeAxis& x, const LatticeAxis& y,
                              int32_t n) {
    const int32_t i = x.cell0, j = x.cell1;
    const int32_t b00 = t.lattice[i + y.cell0], b10 = t.lattice[j + y.cell0];
    const int32_t b01 = t.lattice[i + y.cell1], b11 = t.lattice[j + y.cell1];
    const double rx0 = x.r0, rx1 = x.r0 - 1.0, ry0 = y.r0, ry1 = y.r0 - 1.0;
    const double sx = x.weight, sy = y.weight;
    for (int32_t c = 0; c < n; ++c) {
        const GradientPair* g = t.gradient[c];
        double u = rx0 * g[b00].x + ry0 * g[b00].y;
        double v = rx1 * g[b10].x + ry0 * g[b10].y;
        const double a = u + sx * (v - u);
        u = rx0 * g[b01].x + ry1 * g[b01].y;
        v = rx1 * g[b11].x + ry1 * g[b11].y;
        const double b = u + sx * (v - u);
        result[c] = a + sy * (b - a);
    }
}

// The nearest whole number (ties to even) of a bounded sum, as a 32-bit integer.
int32_t Nearest(double v) {
    if (!(v == v)) return 0;
    if (v > 1e9) return 1000000000;
    if (v < -1e9) return -1000000000;
    return _mm_cvtsd_si32(_mm_set_sd(v));
}

int64_t StitchSize(double v) {
    if (!(v == v)) return 0;
    const double limit = double(kStitchLimit);
    return int64_t(std::nearbyint(v > limit ? limit : (v < -limit ? -limit : v)));
}

int64_t Saturate(int64_t v) { return v > kStitchLimit ? kStitchLimit : (v < -kStitchLimit ? -kStitchLimit : v); }

}  // namespace

bool BitmapData::PerlinNoise(double baseX, double baseY, int32_t octaves, int32_t seed, bool stitch, bool fractal,
                             uint32_t channels, bool grey, const double* offsetsX, const double* offsetsY) {
    if (!IsValid()) return false;
    const int32_t width = surface->width, height = surface->height;
    double fx = baseX != 0 ? 1.0 / std::fabs(baseX) : 0.0;
    double fy = baseY != 0 ? 1.0 / std::fabs(baseY) : 0.0;
    if (!(fx == fx) || std::isinf(fx)) fx = 0;
    if (!(fy == fy) || std::isinf(fy)) fy = 0;
    if (octaves < 0) octaves = 0;
    if (octaves > kMaxOctaves) octaves = kMaxOctaves;
    auto* tables = static_cast<PerlinTables*>(AllocateMemory(sizeof(PerlinTables)));
    if (!tables) return false;
    InitPerlinTables(tables, seed);
    const bool transparent = surface->format == SurfaceFormat::Argb32;
    const bool withAlpha = transparent && (channels & kChannelAlpha);
    int32_t n = grey ? 1 : int32_t((channels & 1) != 0) + int32_t((channels & 2) != 0) + int32_t((channels & 4) != 0);
    if (withAlpha) ++n;
    PerlinStitchInfo initial{0, 0, 0, 0};
    const bool stitching = stitch && width > 0 && height > 0;
    if (stitching) {
        auto adjust = [](double f, int32_t size) {
            if (f == 0) return f;
            const double lo = std::floor(size * f) / size, hi = std::ceil(size * f) / size;
            return lo == 0 || !(f / lo < hi / f) ? hi : lo;
        };
        fx = adjust(fx, width);
        fy = adjust(fy, height);
        initial.wrapWidth = StitchSize(width * fx);
        initial.wrapHeight = StitchSize(height * fy);
        initial.wrapX = initial.wrapWidth + int64_t(kPerlinOffset);
        initial.wrapY = initial.wrapHeight + int64_t(kPerlinOffset);
    }
    // Each octave's frequencies and stitch record, as the octave loop of every pixel would make them.
    struct Octave {
        double gx, gy, ox, oy;
        PerlinStitchInfo wrap;
    };
    const size_t columnCount = size_t(octaves) * size_t(width);
    auto* plan = static_cast<Octave*>(AllocateMemory(sizeof(Octave) * size_t(octaves > 0 ? octaves : 1)));
    auto* columns = static_cast<LatticeAxis*>(AllocateMemory(sizeof(LatticeAxis) * (columnCount > 0 ? columnCount : 1)));
    auto* rows = static_cast<LatticeAxis*>(AllocateMemory(sizeof(LatticeAxis) * size_t(octaves > 0 ? octaves : 1)));
    if (!plan || !columns || !rows) {
        FreeMemory(plan), FreeMemory(columns), FreeMemory(rows), FreeMemory(tables);
        return false;
    }
    {
        PerlinStitchInfo info = initial;
        double gx = fx, gy = fy;
        for (int32_t k = 0; k < octaves; ++k) {
            plan[k] = Octave{gx, gy, offsetsX ? offsetsX[k] : 0.0, offsetsY ? offsetsY[k] : 0.0, info};
            gx *= 2, gy *= 2;
            if (stitching) {
                info.wrapWidth = Saturate(info.wrapWidth * 2);
                info.wrapHeight = Saturate(info.wrapHeight * 2);
                info.wrapX = Saturate(2 * info.wrapX - int64_t(kPerlinOffset));
                info.wrapY = Saturate(2 * info.wrapY - int64_t(kPerlinOffset));
            }
        }
        for (int32_t k = 0; k < octaves; ++k) {
            const Octave& o = plan[k];
            for (int32_t x = 0; x < width; ++x) {
                LatticeAxis a = AxisOf((x + o.ox) * o.gx, o.wrap.wrapX, o.wrap.wrapWidth, stitching);
                a.cell0 = tables->lattice[a.cell0];
                a.cell1 = tables->lattice[a.cell1];
                columns[size_t(x) * size_t(octaves) + size_t(k)] = a;
            }
        }
    }
    int32_t red = 0, green = 0, blue = 0, alpha = 255;
    double noise[4], sums[4];
    for (int32_t y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(surface->Row(y));
        for (int32_t k = 0; k < octaves; ++k) {
            const Octave& o = plan[k];
            rows[k] = AxisOf((y + o.oy) * o.gy, o.wrap.wrapY, o.wrap.wrapHeight, stitching);
        }
        for (int32_t x = 0; x < width; ++x) {
            for (int c = 0; c < 4; ++c) sums[c] = 0;
            double amplitude = 255.0;
            const LatticeAxis* column = columns + size_t(x) * size_t(octaves);
            for (int32_t k = 0; k < octaves; ++k) {
                SamplePerlinNoise(*tables, noise, column[k], rows[k], n);
                for (int32_t c = 0; c < n; ++c) sums[c] += (fractal ? noise[c] : std::fabs(noise[c])) * amplitude;
                amplitude *= 0.5;
            }
            int32_t v[4];
            for (int32_t c = 0; c < n; ++c) v[c] = fractal ? Nearest(sums[c] + 255.0) >> 1 : Nearest(sums[c]);
            int32_t next = 0;
            if (grey) {
                red = green = blue = v[next++];
            } else {
                if (channels & kChannelRed) red = v[next++];
                if (channels & kChannelGreen) green = v[next++];
                if (channels & kChannelBlue) blue = v[next++];
            }
            if (withAlpha) alpha = v[next++];
            const int32_t a = alpha < 0 ? 0 : (alpha > 255 ? 255 : alpha);
            auto clamp = [a](int32_t c) { return uint32_t(c < 0 ? 0 : (c > a ? a : c)); };
            row[x] = uint32_t(a) << 24 | clamp(red) << 16 | clamp(green) << 8 | clamp(blue);
        }
    }
    FreeMemory(plan), FreeMemory(columns), FreeMemory(rows);
    FreeMemory(tables);
    return true;
}

}  // namespace tvx
