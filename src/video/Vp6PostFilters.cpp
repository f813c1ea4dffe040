/*
 * Softens the block edges of a decoded plane, then the ringing inside its 8x8 blocks. Both
 * deblockers take pixels from plane.source and leave the result in plane.output; the band version
 * also sums each block's variation near its edges into plane.activity. Vp6DeringPlane reads those
 * sums to choose its strength and filters the output in place, so it must follow the band
 * deblocking. The sums are added to what the array holds, so it needs zeroing beforehand.
 * Corrections come from a table passed as a pointer to its middle entry, since negative indexes
 * occur. One process-wide switch picks plain or SSE2 forms.
 */
#include "video/Vp6PostFilters.h"

#include <emmintrin.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "video/Vp6Kernels.h"

namespace tvx {

namespace {
// A plain bool without synchronisation, read again for each edge or pass, so it should change only
// while no filter is running.
bool g_postVector = true;

// Caps one line's side sum before it is added to a block's activity; the SSE2 band form gets the
// same cap from its unsigned byte pack.
inline int Min255(int v) { return v < 255 ? v : 255; }
inline uint8_t Clamp(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// p is the first pixel after the edge and s the step across it: 1 for a vertical edge, the stride
// for a horizontal one. The index into f runs from -127 to 128, so f must point at the entry for
// 0.
inline void SimpleLine(uint8_t* p, std::ptrdiff_t s, const int32_t* f) {
    int pm2 = p[-2 * s], pm1 = p[-s], p0 = p[0], p1 = p[s];
    // When both sides are level to within 1, the outer pixels drop out of the sum and take half
    // the correction themselves. With 100, 100 | 108, 108 and a table that returns 3 for 3, v = 24
    // and c = 28 >> 3 = 3, giving 101, 103, 105, 107.
    bool flat = std::abs(pm1 - pm2) <= 1 && std::abs(p1 - p0) <= 1;
    int v = 3 * (p0 - pm1);
    if (!flat) v += pm2 - p1;
    int c = f[(v + 4) >> 3];
    p[-s] = Clamp(pm1 + c);
    p[0] = Clamp(p0 - c);
    if (flat) {
        p[-2 * s] = Clamp(pm2 + (c >> 1));
        p[s] = Clamp(p1 - (c >> 1));
    }
}

// One line across a band edge: in[-5 s .. 4 s] read, out[-4 s .. 3 s] written.
inline void BandLine(const uint8_t* in, uint8_t* out, std::ptrdiff_t s, const int32_t* f, int bound, int flatness,
                     int* sideA, int* sideE) {
    // The ten pixels are copied before anything is written, so in and out may be the same buffer,
    // as they are in VerticalBandEdge.
    int x[10];
    for (int k = 0; k < 10; ++k) x[k] = in[(k - 5) * s];
    // x[5] is the first pixel after the edge.
    int a = std::abs(x[0] - x[1]) + std::abs(x[1] - x[2]) + std::abs(x[2] - x[3]) + std::abs(x[3] - x[4]);
    int e = std::abs(x[5] - x[6]) + std::abs(x[6] - x[7]) + std::abs(x[7] - x[8]) + std::abs(x[8] - x[9]);
    *sideA = a;
    *sideE = e;
    // The strong smoothing needs quiet pixels on both sides and a small step between them;
    // otherwise the edge is likely picture detail and gets just the bounded correction further
    // down.
    if (a < bound && e < bound && std::abs(x[5] - x[4]) < flatness) {
        int m5 = x[0], m4 = x[1], m3 = x[2], m2 = x[3], m1 = x[4], p0 = x[5], p1 = x[6], p2 = x[7], p3 = x[8], p4 = x[9];
        // s1 to s4 are running sums of a seven-pixel window whose centre counts twice; past the
        // ends, m5 or p4 stands in. The weights add up to 8, so the results stay in 0..255 without
        // a clamp. Five pixels of 100 followed by five of 108 become 100, 101, 102, 103, 105, 106,
        // 107, 108.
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
    // The inner eight pixels are copied even where they don't change, because out may be another
    // buffer that has not received them yet.
    for (int k = 1; k < 9; ++k) out[(k - 5) * s] = static_cast<uint8_t>(x[k]);
    int c = f[(3 * (x[5] - x[4]) + x[3] - x[6] + 4) >> 3];
    out[-s] = Clamp(x[4] + c);
    out[0] = Clamp(x[5] - c);
}

// Filters eight lines of the output in place, with the plain form whatever the switch says. left
// and right are either both given or both null; only left is tested.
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

// Weights by absolute difference 0..255 for one kind of pass.
struct DeringWeights {
    int16_t w[256];
    DeringWeights(int dering, int negative, bool strong) {
        // The cap is at most 32, so four neighbours can take at most 128 of the 128 parts and the
        // centre's own weight doesn't drop below 0.
        int limit = 3 * dering;
        int cap = strong ? 32 : 24;
        if (limit > cap) limit = cap;
        for (int d = 0; d < 256; ++d) {
            // Strong weights fall by 1 per step of difference and weak ones by 2. For strong with
            // dering 8 the cap is 24: differences 0 to 16 give 24, 30 gives 10, 40 to 104 give 0,
            // and from 105 on the weight is the negative parameter.
            int v = strong ? dering - d + 32 : dering + 2 * (16 - d);
            if (v < -64)
                v = negative;
            else if (v < 0)
                v = 0;
            if (v > limit) v = limit;
            w[d] = static_cast<int16_t>(v);
        }
    }
};

void Dering(uint8_t* block, int stride, const DeringWeights& table) {
    // Snapshot of the block with a one-pixel border, which must be readable on all four sides.
    // Weights and the left, right and lower neighbours come from it, so they don't depend on
    // pixels already replaced.
    int orig[10][10];
    for (int y = 0; y < 10; ++y) {
        const uint8_t* row = block + (y - 1) * stride - 1;
        for (int x = 0; x < 10; ++x) orig[y][x] = row[x];
    }
    const int16_t* w = table.w;
    for (int y = 0; y < 8; ++y) {
        uint8_t out[8];
        const uint8_t* upRow = block + (y - 1) * stride;  // already replaced for every row but the first
        for (int x = 0; x < 8; ++x) {
            int p = orig[y + 1][x + 1];
            int l = orig[y + 1][x], r = orig[y + 1][x + 2], u = orig[y][x + 1], d = orig[y + 2][x + 1];
            int wl = w[p > l ? p - l : l - p], wr = w[p > r ? p - r : r - p];
            int wu = w[p > u ? p - u : u - p], wd = w[p > d ? p - d : d - p];
            // The centre takes what the neighbours leave of 128. For p = 100, four neighbours of
            // 104 and weights of 24, it is (100 * 32 + 104 * 96 + 64) >> 7 = 103. The upper
            // neighbour is weighted by its old value but enters the sum with its new one, so rows
            // must run top to bottom.
            int sum = p * (128 - wl - wr - wu - wd) + wl * l + wr * r + wu * upRow[x] + wd * d + 64;
            out[x] = Clamp(sum >> 7);
        }
        std::memcpy(block + y * stride, out, 8);
    }
}

// The same pass eight pixels at a time: weights from the differences (the tent of DeringWeights written
// arithmetically), sums of products in 32-bit lanes, each row finished before the next reads it.
void DeringSse2(uint8_t* block, int stride, int dering, int negative, bool strong) {
    int limit = 3 * dering;
    if (limit > (strong ? 32 : 24)) limit = strong ? 32 : 24;
    const __m128i zero = _mm_setzero_si128();
    // Both kinds start from dering + 32 at difference 0, since dering + 2 * (16 - d) is dering +
    // 32 - 2d; they differ in slope and cap.
    const __m128i base = _mm_set1_epi16(static_cast<int16_t>(strong ? dering + 32 : dering + 32));
    const __m128i limitV = _mm_set1_epi16(static_cast<int16_t>(limit));
    const __m128i floorV = _mm_set1_epi16(-64);
    const __m128i negativeV = _mm_set1_epi16(static_cast<int16_t>(negative));
    auto weight = [&](__m128i p, __m128i n) {
        // Larger minus smaller gives the absolute difference without a sign. The mask then puts
        // the negative weight in the lanes below -64, while the others keep the value held between
        // 0 and the cap.
        __m128i d = _mm_sub_epi16(_mm_max_epi16(p, n), _mm_min_epi16(p, n));
        __m128i v = _mm_sub_epi16(base, strong ? d : _mm_add_epi16(d, d));
        __m128i kept = _mm_min_epi16(_mm_max_epi16(v, zero), limitV);
        __m128i low = _mm_cmplt_epi16(v, floorV);
        return _mm_or_si128(_mm_and_si128(low, negativeV), _mm_andnot_si128(low, kept));
    };
    auto row = [&](int y, int dx) {
        return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(block + y * stride + dx)), zero);
    };
    // The pixels are loaded before the first store, standing in for the snapshot that Dering
    // takes.
    __m128i rows[10], lefts[8], rights[8];
    for (int y = 0; y < 10; ++y) rows[y] = row(y - 1, 0);
    for (int y = 0; y < 8; ++y) {
        lefts[y] = row(y, -1);
        rights[y] = row(y, 1);
    }
    __m128i wl[8], wr[8], wu[8], wd[8];
    for (int y = 0; y < 8; ++y) {
        __m128i p = rows[y + 1];
        wl[y] = weight(p, lefts[y]);
        wr[y] = weight(p, rights[y]);
        wu[y] = weight(p, rows[y]);
        wd[y] = weight(p, rows[y + 2]);
    }
    const __m128i round = _mm_set1_epi16(64), one = _mm_set1_epi16(1), full = _mm_set1_epi16(128);
    __m128i up = rows[0];
    for (int y = 0; y < 8; ++y) {
        __m128i p = rows[y + 1];
        __m128i self = _mm_sub_epi16(full, _mm_add_epi16(_mm_add_epi16(wl[y], wr[y]), _mm_add_epi16(wu[y], wd[y])));
        __m128i sums[2];
        for (int h = 0; h < 2; ++h) {
            auto mix = [h](__m128i a, __m128i b) { return h ? _mm_unpackhi_epi16(a, b) : _mm_unpacklo_epi16(a, b); };
            // Each madd handles two products per output: centre with left, right with upper, and
            // lower with a constant pair 1 * 64 that adds the rounding term.
            sums[h] = _mm_add_epi32(
                _mm_add_epi32(_mm_madd_epi16(mix(p, lefts[y]), mix(self, wl[y])),
                              _mm_madd_epi16(mix(rights[y], up), mix(wr[y], wu[y]))),
                _mm_madd_epi16(mix(rows[y + 2], one), mix(wd[y], round)));
            sums[h] = _mm_srai_epi32(sums[h], 7);
        }
        __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(sums[0], sums[1]), zero);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(block + y * stride), bytes);
        // Hands the finished row to the next one as its upper neighbour, as the plain form does
        // through upRow. This dependency is why the rows can't be computed side by side.
        up = _mm_unpacklo_epi8(bytes, zero);
    }
}

// The simple deblocking of eight lines at once, on words m2, m1 | p0, p1 across each edge.
inline void SimpleEdgesSse2(__m128i& m2, __m128i& m1, __m128i& p0, __m128i& p1, int threshold) {
    const __m128i zero = _mm_setzero_si128(), two = _mm_set1_epi16(2);
    auto absDiff = [](__m128i a, __m128i b) { return _mm_sub_epi16(_mm_max_epi16(a, b), _mm_min_epi16(a, b)); };
    // 2 greater than the difference is the plain form's test for at most 1. Lanes that pass leave
    // m2 - p1 out of the sum and let half through to the outer pixels; in the others half is 0, so
    // the outer pixels keep their values.
    __m128i flat = _mm_and_si128(_mm_cmpgt_epi16(two, absDiff(m1, m2)), _mm_cmpgt_epi16(two, absDiff(p1, p0)));
    __m128i diff = _mm_sub_epi16(p0, m1);
    __m128i v = _mm_add_epi16(_mm_add_epi16(diff, diff), diff);
    v = _mm_add_epi16(v, _mm_andnot_si128(flat, _mm_sub_epi16(m2, p1)));
    v = _mm_srai_epi16(_mm_add_epi16(v, _mm_set1_epi16(4)), 3);
    __m128i sign = _mm_srai_epi16(v, 15);
    __m128i a = _mm_sub_epi16(_mm_xor_si128(v, sign), sign);
    // Computes the correction directly as max(0, min(a, 2T - a)) rather than looking it up, so the
    // result matches the plain form only for a table of that shape with peak T.
    __m128i m = _mm_max_epi16(zero, _mm_min_epi16(a, _mm_sub_epi16(_mm_set1_epi16(static_cast<int16_t>(2 * threshold)), a)));
    __m128i c = _mm_sub_epi16(_mm_xor_si128(m, sign), sign);
    __m128i half = _mm_and_si128(flat, _mm_srai_epi16(c, 1));
    // Limited to 0..255 as words.
    auto limit = [&](__m128i w) { return _mm_unpacklo_epi8(_mm_packus_epi16(w, w), zero); };
    m1 = limit(_mm_add_epi16(m1, c));
    p0 = limit(_mm_sub_epi16(p0, c));
    m2 = limit(_mm_add_epi16(m2, half));
    p1 = limit(_mm_sub_epi16(p1, half));
}

// A horizontal edge of the simple deblocking, eight columns at once; threshold is the tent's T.
void SimpleHorizontalEdgeSse2(uint8_t* p, int stride, int threshold) {
    const __m128i zero = _mm_setzero_si128();
    auto load = [&](int k) { return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + k * stride)), zero); };
    auto store = [&](int k, __m128i w) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p + k * stride), _mm_packus_epi16(w, w));
    };
    __m128i m2 = load(-2), m1 = load(-1), p0 = load(0), p1 = load(1);
    SimpleEdgesSse2(m2, m1, p0, p1, threshold);
    // The four rows are written back in full; lanes without an outer correction store the values
    // they were loaded with.
    store(-2, m2);
    store(-1, m1);
    store(0, p0);
    store(1, p1);
}

// A vertical edge of the simple deblocking: the four columns of eight rows gathered into lanes.
void SimpleVerticalEdgeSse2(uint8_t* p, int stride, int threshold) {
    // Gathers the columns so that w[k] holds column k - 2 of the eight rows, the layout
    // SimpleEdgesSse2 expects, and scatters them back afterwards.
    alignas(16) int16_t w[4][8];
    for (int r = 0; r < 8; ++r)
        for (int k = 0; k < 4; ++k) w[k][r] = p[r * stride + k - 2];
    __m128i m2 = _mm_load_si128(reinterpret_cast<const __m128i*>(w[0])), m1 = _mm_load_si128(reinterpret_cast<const __m128i*>(w[1]));
    __m128i p0 = _mm_load_si128(reinterpret_cast<const __m128i*>(w[2])), p1 = _mm_load_si128(reinterpret_cast<const __m128i*>(w[3]));
    SimpleEdgesSse2(m2, m1, p0, p1, threshold);
    _mm_store_si128(reinterpret_cast<__m128i*>(w[0]), m2);
    _mm_store_si128(reinterpret_cast<__m128i*>(w[1]), m1);
    _mm_store_si128(reinterpret_cast<__m128i*>(w[2]), p0);
    _mm_store_si128(reinterpret_cast<__m128i*>(w[3]), p1);
    for (int r = 0; r < 8; ++r)
        for (int k = 0; k < 4; ++k) p[r * stride + k - 2] = static_cast<uint8_t>(w[k][r]);
}

// The horizontal edge of one band and block column, eight columns at once: rows y-5..y+4 read from the
// source, rows y-4..y+3 written to the output; the activities of the blocks above and below are added.
void BandHorizontalEdgeSse2(const uint8_t* source, uint8_t* output, int stride, int threshold, int bound,
                            int flatness, int32_t* above, int32_t* below) {
    const __m128i zero = _mm_setzero_si128();
    __m128i x[10];
    for (int k = 0; k < 10; ++k)
        x[k] = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(source + (k - 5) * stride)), zero);
    auto absDiff = [](__m128i a, __m128i b) { return _mm_sub_epi16(_mm_max_epi16(a, b), _mm_min_epi16(a, b)); };
    // A side sum is at most 4 * 255 = 1020, so words hold it without overflow. The uncapped sums
    // go into the flatness test below; the cap at 255 applies to the activities alone.
    __m128i a = _mm_add_epi16(_mm_add_epi16(absDiff(x[0], x[1]), absDiff(x[1], x[2])),
                              _mm_add_epi16(absDiff(x[2], x[3]), absDiff(x[3], x[4])));
    __m128i e = _mm_add_epi16(_mm_add_epi16(absDiff(x[5], x[6]), absDiff(x[6], x[7])),
                              _mm_add_epi16(absDiff(x[7], x[8]), absDiff(x[8], x[9])));
    // Activities: each line's side sum capped at 255, summed over the eight lines.
    *above += _mm_cvtsi128_si32(_mm_sad_epu8(_mm_packus_epi16(a, zero), zero));
    *below += _mm_cvtsi128_si32(_mm_sad_epu8(_mm_packus_epi16(e, zero), zero));
    __m128i boundV = _mm_set1_epi16(static_cast<int16_t>(bound));
    // Smoothing and correction are both computed for the eight columns, and this mask picks one
    // per column, replacing the branch in BandLine.
    __m128i flat = _mm_and_si128(_mm_and_si128(_mm_cmplt_epi16(a, boundV), _mm_cmplt_epi16(e, boundV)),
                                 _mm_cmplt_epi16(absDiff(x[5], x[4]), _mm_set1_epi16(static_cast<int16_t>(flatness))));
    // Box smoothing.
    __m128i box[8];
    // The same running sums as in BandLine. The largest is 8 * 255 + 4 = 2044, well inside a word.
    __m128i s1 = _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(x[0], _mm_add_epi16(x[0], x[0])), _mm_add_epi16(x[1], x[2])),
                               _mm_add_epi16(_mm_add_epi16(x[3], x[4]), _mm_set1_epi16(4)));
    box[0] = _mm_srai_epi16(_mm_add_epi16(s1, x[1]), 3);
    box[1] = _mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(s1, _mm_add_epi16(x[2], x[5])), x[0]), 3);
    __m128i s2 = _mm_sub_epi16(_mm_add_epi16(s1, _mm_add_epi16(x[5], x[6])), _mm_add_epi16(x[0], x[0]));
    box[2] = _mm_srai_epi16(_mm_add_epi16(s2, x[3]), 3);
    box[3] = _mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(s2, _mm_add_epi16(x[7], x[4])), x[0]), 3);
    __m128i s3 = _mm_sub_epi16(_mm_add_epi16(s2, _mm_add_epi16(x[7], x[8])), _mm_add_epi16(x[0], x[1]));
    box[4] = _mm_srai_epi16(_mm_add_epi16(s3, x[5]), 3);
    box[5] = _mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(s3, _mm_add_epi16(x[6], x[9])), x[2]), 3);
    __m128i s4 = _mm_sub_epi16(_mm_add_epi16(s3, _mm_add_epi16(x[9], x[9])), _mm_add_epi16(x[2], x[3]));
    box[6] = _mm_srai_epi16(_mm_add_epi16(s4, x[7]), 3);
    box[7] = _mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(s4, _mm_add_epi16(x[9], x[8])), x[4]), 3);
    // The bounded correction of the two rows beside the edge.
    __m128i diff = _mm_sub_epi16(x[5], x[4]);
    __m128i v = _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(diff, diff), diff), _mm_sub_epi16(x[3], x[6]));
    v = _mm_srai_epi16(_mm_add_epi16(v, _mm_set1_epi16(4)), 3);
    __m128i sign = _mm_srai_epi16(v, 15);
    __m128i magnitude = _mm_sub_epi16(_mm_xor_si128(v, sign), sign);
    __m128i m = _mm_max_epi16(zero, _mm_min_epi16(magnitude, _mm_sub_epi16(_mm_set1_epi16(static_cast<int16_t>(2 * threshold)), magnitude)));
    __m128i c = _mm_sub_epi16(_mm_xor_si128(m, sign), sign);
    __m128i plain[8];
    // Starts as a copy of the inner eight rows, so columns that are not flat still carry the
    // source into the output; entries 3 and 4 are the rows beside the edge and get the correction.
    for (int k = 0; k < 8; ++k) plain[k] = x[k + 1];
    plain[3] = _mm_add_epi16(x[4], c);
    plain[4] = _mm_sub_epi16(x[5], c);
    for (int k = 0; k < 8; ++k) {
        __m128i w = _mm_or_si128(_mm_and_si128(flat, box[k]), _mm_andnot_si128(flat, plain[k]));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(output + (k - 4) * stride), _mm_packus_epi16(w, w));
    }
}

}  // namespace

void Vp6UsePostVectorForms(bool on) { g_postVector = on; }

// Fills 512 entries with the one for v at index v + 256. The filters index by v itself and so take
// table + 256.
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
    // The tent's threshold, read back from the table: its largest value.
    int threshold = 0;
    for (int v = 0; v < 256; ++v)
        if (correction[v] > threshold) threshold = correction[v];
    // Both forms take the same pointer, the first pixel below the edge; the SSE2 form receives the
    // peak and the plain form the table.
    auto horizontal = [&](uint8_t* p) {
        if (g_postVector)
            SimpleHorizontalEdgeSse2(p, plane.stride, threshold);
        else
            DeblockHorizontalEdgeSimple(p, plane.stride, correction);
    };
    auto vertical = [&](uint8_t* p) {
        if (g_postVector)
            SimpleVerticalEdgeSse2(p, plane.stride, threshold);
        else
            DeblockVerticalEdgeSimple(p, plane.stride, correction);
    };
    for (int y = 0; y < plane.height; y += 8) {
        // Filtering runs in place on the output, so a block row is copied before its edges are
        // touched. Rows are copied eight at a time, so both buffers must hold a whole last block
        // row.
        for (int r = 0; r < 8; ++r)
            std::memcpy(plane.output + static_cast<std::ptrdiff_t>(y + r) * plane.stride,
                        plane.source + static_cast<std::ptrdiff_t>(y + r) * plane.stride, plane.width);
        uint8_t* row = plane.output + static_cast<std::ptrdiff_t>(y) * plane.stride;
        if (y == 0) {
            for (int i = 1; i < columns; ++i) vertical(row + 8 * i);
            continue;
        }
        // The order shapes the result, because edges share pixels near block corners. In a row
        // after the first, column 0 gets its top edge, then each further column its left edge
        // followed by its top edge. The top edge also changes the last two lines of the row above,
        // whose own filtering is done.
        horizontal(row);
        for (int i = 1; i < columns; ++i) {
            vertical(row + 8 * i);
            horizontal(row + 8 * i);
        }
    }
}

// y is a multiple of 8 and at least 8, since the activities of the block row above are addressed
// too.
void DeblockBand(const Vp6PostPlane& plane, int y, const int32_t* correction, int flatness) {
    int columns = plane.width / 8;
    // For flatness 20 the bound is 60 >> 2 = 15.
    int bound = (3 * flatness) >> 2;
    int32_t* above = plane.activity + (y / 8 - 1) * columns;
    int32_t* below = plane.activity + (y / 8) * columns;
    int threshold = 0;
    for (int v = 0; v < 256; ++v)
        if (correction[v] > threshold) threshold = correction[v];
    for (int i = 0; i < columns; ++i) {
        if (g_postVector) {
            std::ptrdiff_t at = static_cast<std::ptrdiff_t>(y) * plane.stride + 8 * i;
            BandHorizontalEdgeSse2(plane.source + at, plane.output + at, plane.stride, threshold, bound, flatness,
                                   &above[i], &below[i]);
            // Vertical edges trail by one block row: they filter rows y - 8 to y - 1, whose lower
            // half this band has just written. Column i has to be done first, as the edge reads up
            // to 5 pixels into it.
            if (i > 0) VerticalBandEdge(plane, 8 * i, y - 8, correction, bound, flatness, &above[i - 1], &above[i]);
            continue;
        }
        for (int x = 8 * i; x < 8 * i + 8; ++x) {
            std::ptrdiff_t at = static_cast<std::ptrdiff_t>(y) * plane.stride + x;
            int a, e;
            // Reads the source, so filtering of the band above doesn't feed into this one, and
            // writes rows y - 4 to y + 3 of the output. Bands 8 rows apart therefore meet without
            // gap or overlap.
            BandLine(plane.source + at, plane.output + at, plane.stride, correction, bound, flatness, &a, &e);
            above[i] += Min255(a);
            below[i] += Min255(e);
        }
        if (i > 0) VerticalBandEdge(plane, 8 * i, y - 8, correction, bound, flatness, &above[i - 1], &above[i]);
    }
}

void Vp6DeblockBands(const Vp6PostPlane& plane, const int32_t* correction, int flatness) {
    int columns = plane.width / 8;
    // No band writes the first four rows or the last four, so they are copied. The top ones must
    // be there before the first band runs, as its vertical edges filter them in place.
    for (int r = 0; r < 4 && r < plane.height; ++r)
        std::memcpy(plane.output + static_cast<std::ptrdiff_t>(r) * plane.stride,
                    plane.source + static_cast<std::ptrdiff_t>(r) * plane.stride, plane.width);
    for (int y = 8; y < plane.height; y += 8) DeblockBand(plane, y, correction, flatness);
    for (int r = plane.height - 4; r < plane.height; ++r)
        if (r >= 0)
            std::memcpy(plane.output + static_cast<std::ptrdiff_t>(r) * plane.stride,
                        plane.source + static_cast<std::ptrdiff_t>(r) * plane.stride, plane.width);
    // The bottom block row has no band below it to filter its vertical edges, so that happens
    // here, after its last rows are copied. The bound follows another formula than in DeblockBand:
    // flatness 20 gives 1200 >> 5 = 37, not 15. The null pointers mean that these edges add no
    // activity.
    int lastBound = (3 * flatness * flatness) >> 5;
    for (int i = 1; i < columns; ++i)
        VerticalBandEdge(plane, 8 * i, plane.height - 8, correction, lastBound, flatness, nullptr, nullptr);
}

void DeringBlockStrong(uint8_t* block, int stride, int dering, int negative) {
    // Builds the 256-entry weight table on each call; Vp6DeringPlane builds its two once and
    // reuses them for the whole plane.
    Dering(block, stride, DeringWeights(dering, negative, true));
}

void DeringBlockWeak(uint8_t* block, int stride, int dering, int negative) {
    Dering(block, stride, DeringWeights(dering, negative, false));
}

// Blocks run in raster order and in place, so the border of a block can hold pixels already
// filtered in its left and upper neighbours. Blocks at the plane's rim read one pixel beyond it.
void Vp6DeringPlane(const Vp6PostPlane& plane, int level, bool luminance, int dering, int negative) {
    int columns = plane.width / 8, rows = plane.height / 8;
    const DeringWeights strongWeights(dering, negative, true), weakWeights(dering, negative, false);
    for (int by = 0; by < rows; ++by)
        for (int bx = 0; bx < columns; ++bx) {
            int a = plane.activity[by * columns + bx];
            int passes = 0;
            bool strong = true;
            // At level 4 a busy luminance block gets one strong pass, or three if a direct
            // neighbour exceeds 5760; a chrominance block needs more than 5760 itself for three.
            // Otherwise, above 2304 means one strong pass, 385 to 2304 one weak pass, and below
            // 385 none. A sum of 2500 thus gets one strong pass in either kind of plane.
            if (luminance && level == 4 && a > 2880) {
                passes = 1;
                auto busy = [&](int x, int y) {
                    // Positions outside the plane count as not busy, and the range checks come
                    // first so that the array isn't read out of bounds.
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
            // Each further pass filters the result of the one before, with its weights worked out
            // afresh from the new pixels.
            for (int k = 0; k < passes; ++k) {
                if (g_postVector)
                    DeringSse2(block, plane.stride, dering, negative, strong);
                else
                    Dering(block, plane.stride, strong ? strongWeights : weakWeights);
            }
        }
}

}  // namespace tvx
