#include "video/Vp6PostFilters.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "video/Vp6Kernels.h"

namespace tvx {

namespace {

inline int Min255(int v) { return v < 255 ? v : 255; }

inline void SimpleLine(uint8_t* p, std::ptrdiff_t s, const int32_t* f) {
    int pm2 = p[-2 * s], pm1 = p[-s], p0 = p[0], p1 = p[s];
    bool flat = std::abs(pm1 - pm2) <= 1 && std::abs(p1 - p0) <= 1;
    int v = 3 * (p0 - pm1);
    if (!flat) v += pm2 - p1;
    int c = f[(v + 4) >> 3];
    p[-s] = Vp6Clamp255(pm1 + c);
    p[0] = Vp6Clamp255(p0 - c);
    if (flat) {
        p[-2 * s] = Vp6Clamp255(pm2 + (c >> 1));
        p[s] = Vp6Clamp255(p1 - (c >> 1));
    }
}

// One line across a band edge: in[-5 s .. 4 s] read, out[-4 s .. 3 s] written.
inline void BandLine(const uint8_t* in, uint8_t* out, std::ptrdiff_t s, const int32_t* f, int bound, int flatness,
                     int* sideA, int* sideE) {
    int x[10];
    for (int k = 0; k < 10; ++k) x[k] = in[(k - 5) * s];
    // x[5] is the first pixel after the edge.
    int a = std::abs(x[0] - x[1]) + std::abs(x[1] - x[2]) + std::abs(x[2] - x[3]) + std::abs(x[3] - x[4]);
    int e = std::abs(x[5] - x[6]) + std::abs(x[6] - x[7]) + std::abs(x[7] - x[8]) + std::abs(x[8] - x[9]);
    *sideA = a;
    *sideE = e;
    if (a < bound && e < bound && std::abs(x[5] - x[4]) < flatness) {
        int m5 = x[0], m4 = x[1], m3 = x[2], m2 = x[3], m1 = x[4], p0 = x[5], p1 = x[6], p2 = x[7], p3 = x[8], p4 = x[9];
        int s1 = 3 * m5 + m4 + m3 + m2 + m1 + 4;
        out[-4 * s] = static_cast<uint8_t>((s1 + m4) >> 3);
        out[-3 * s] = static_cast<uint8_t>((s1 + m3 + p0 - m5) >> 3);
        int s2 = s1 + p0 + p1 - 2 * m5;
        out[-2 * s] = static_cast<uint8_t>((s2 + m2) >> 3);
        out[-1 * s] = static_cast<uint8_t>((s2 + p2 + m1 - m5) >> 3);
        int s3 = s2 + p2 + p3 - m5 - m4;
        out[0] = static_cast<uint8_t>((s3 + p0) >> 3);
        out[s] = static_cast<uint8_t>((s3 + p1 + p4 - m3) >> 3);
        int s4 = s3 + 2 * p4 - m3 - m2;
        out[2 * s] = static_cast<uint8_t>((s4 + p2) >> 3);
        out[3 * s] = static_cast<uint8_t>((s4 + p4 + p3 - m1) >> 3);
        return;
    }
    for (int k = 1; k < 9; ++k) out[(k - 5) * s] = static_cast<uint8_t>(x[k]);
    int c = f[(3 * (x[5] - x[4]) + x[3] - x[6] + 4) >> 3];
    out[-s] = Vp6Clamp255(x[4] + c);
    out[0] = Vp6Clamp255(x[5] - c);
}

void VerticalBandEdge(const Vp6PostPlane& plane, int x, int y, const int32_t* f, int bound, int flatness,
                      int32_t* left, int32_t* right) {
    for (int r = 0; r < 8; ++r) {
        uint8_t* p = plane.output + static_cast<std::ptrdiff_t>(y + r) * plane.stride + x;
        int a, e;
        BandLine(p, p, 1, f, bound, flatness, &a, &e);
        if (left) {
            *left += Min255(a);
            *right += Min255(e);
        }
    }
}

void Dering(uint8_t* block, int stride, int dering, int negative, bool strong) {
    int limit = 3 * dering;
    int cap = strong ? 32 : 24;
    if (limit > cap) limit = cap;
    int orig[10][10];
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) orig[y][x] = block[(y - 1) * stride + (x - 1)];
    auto weight = [&](int d) {
        int w = strong ? dering - std::abs(d) + 32 : dering + 2 * (16 - std::abs(d));
        if (w < -64)
            w = negative;
        else if (w < 0)
            w = 0;
        if (w > limit) w = limit;
        return w;
    };
    int wl[8][8], wr[8][8], wu[8][8], wd[8][8];
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            int p = orig[y + 1][x + 1];
            wl[y][x] = weight(p - orig[y + 1][x]);
            wr[y][x] = weight(p - orig[y + 1][x + 2]);
            wu[y][x] = weight(p - orig[y][x + 1]);
            wd[y][x] = weight(p - orig[y + 2][x + 1]);
        }
    for (int y = 0; y < 8; ++y) {
        uint8_t row[8];
        for (int x = 0; x < 8; ++x) {
            int p = orig[y + 1][x + 1];
            int up = block[(y - 1) * stride + x];  // already replaced for every row but the first
            int sum = p * (128 - wl[y][x] - wr[y][x] - wu[y][x] - wd[y][x]) + wl[y][x] * orig[y + 1][x] +
                      wr[y][x] * orig[y + 1][x + 2] + wu[y][x] * up + wd[y][x] * orig[y + 2][x + 1] + 64;
            row[x] = Vp6Clamp255(sum >> 7);
        }
        std::memcpy(block + y * stride, row, 8);
    }
}

}  // namespace

void BuildCorrectionTable(int32_t* table, int threshold) {
    for (int v = -256; v < 256; ++v) table[v + 256] = Vp6BoundedCorrection(v, threshold);
}

void DeblockVerticalEdgeSimple(uint8_t* pixel, int stride, const int32_t* correction) {
    for (int r = 0; r < 8; ++r) SimpleLine(pixel + static_cast<std::ptrdiff_t>(r) * stride, 1, correction);
}

void DeblockHorizontalEdgeSimple(uint8_t* pixel, int stride, const int32_t* correction) {
    for (int c = 0; c < 8; ++c) SimpleLine(pixel + c, stride, correction);
}

void Vp6DeblockSimple(const Vp6PostPlane& plane, const int32_t* correction) {
    int columns = plane.width / 8;
    for (int y = 0; y < plane.height; y += 8) {
        for (int r = 0; r < 8; ++r)
            std::memcpy(plane.output + static_cast<std::ptrdiff_t>(y + r) * plane.stride,
                        plane.source + static_cast<std::ptrdiff_t>(y + r) * plane.stride, plane.width);
        uint8_t* row = plane.output + static_cast<std::ptrdiff_t>(y) * plane.stride;
        if (y == 0) {
            for (int i = 1; i < columns; ++i) DeblockVerticalEdgeSimple(row + 8 * i, plane.stride, correction);
            continue;
        }
        DeblockHorizontalEdgeSimple(row, plane.stride, correction);
        for (int i = 1; i < columns; ++i) {
            DeblockVerticalEdgeSimple(row + 8 * i, plane.stride, correction);
            DeblockHorizontalEdgeSimple(row + 8 * i, plane.stride, correction);
        }
    }
}

void DeblockBand(const Vp6PostPlane& plane, int y, const int32_t* correction, int flatness) {
    int columns = plane.width / 8;
    int bound = (3 * flatness) >> 2;
    int32_t* above = plane.activity + (y / 8 - 1) * columns;
    int32_t* below = plane.activity + (y / 8) * columns;
    for (int i = 0; i < columns; ++i) {
        for (int x = 8 * i; x < 8 * i + 8; ++x) {
            std::ptrdiff_t at = static_cast<std::ptrdiff_t>(y) * plane.stride + x;
            int a, e;
            BandLine(plane.source + at, plane.output + at, plane.stride, correction, bound, flatness, &a, &e);
            above[i] += Min255(a);
            below[i] += Min255(e);
        }
        if (i > 0) VerticalBandEdge(plane, 8 * i, y - 8, correction, bound, flatness, &above[i - 1], &above[i]);
    }
}

void Vp6DeblockBands(const Vp6PostPlane& plane, const int32_t* correction, int flatness) {
    int columns = plane.width / 8;
    for (int r = 0; r < 4 && r < plane.height; ++r)
        std::memcpy(plane.output + static_cast<std::ptrdiff_t>(r) * plane.stride,
                    plane.source + static_cast<std::ptrdiff_t>(r) * plane.stride, plane.width);
    for (int y = 8; y < plane.height; y += 8) DeblockBand(plane, y, correction, flatness);
    for (int r = plane.height - 4; r < plane.height; ++r)
        if (r >= 0)
            std::memcpy(plane.output + static_cast<std::ptrdiff_t>(r) * plane.stride,
                        plane.source + static_cast<std::ptrdiff_t>(r) * plane.stride, plane.width);
    int lastBound = (3 * flatness * flatness) >> 5;
    for (int i = 1; i < columns; ++i)
        VerticalBandEdge(plane, 8 * i, plane.height - 8, correction, lastBound, flatness, nullptr, nullptr);
}

void DeringBlockStrong(uint8_t* block, int stride, int dering, int negative) {
    Dering(block, stride, dering, negative, true);
}

void DeringBlockWeak(uint8_t* block, int stride, int dering, int negative) {
    Dering(block, stride, dering, negative, false);
}

void Vp6DeringPlane(const Vp6PostPlane& plane, int level, bool luminance, int dering, int negative) {
    int columns = plane.width / 8, rows = plane.height / 8;
    for (int by = 0; by < rows; ++by)
        for (int bx = 0; bx < columns; ++bx) {
            int a = plane.activity[by * columns + bx];
            int passes = 0;
            bool strong = true;
            if (luminance && level == 4 && a > 2880) {
                passes = 1;
                auto busy = [&](int x, int y) {
                    return x >= 0 && y >= 0 && x < columns && y < rows && plane.activity[y * columns + x] > 5760;
                };
                if (busy(bx - 1, by) || busy(bx + 1, by) || busy(bx, by - 1) || busy(bx, by + 1)) passes = 3;
            } else if (!luminance && level == 4 && a > 5760) {
                passes = 3;
            } else if (a > 2304) {
                passes = 1;
            } else if (a < 385) {
                passes = 0;
            } else {
                passes = 1;
                strong = false;
            }
            uint8_t* block = plane.output + static_cast<std::ptrdiff_t>(by * 8) * plane.stride + bx * 8;
            for (int k = 0; k < passes; ++k)
                (strong ? DeringBlockStrong : DeringBlockWeak)(block, plane.stride, dering, negative);
        }
}

}  // namespace tvx
