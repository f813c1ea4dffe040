// The per-pixel filters: convolution (a kernel over each pixel's neighbourhood, with an integer 3x3 path
// that gives the general path's bytes), the colour matrix (alpha-only, fixed-point and float paths) and
// the displacement map (each pixel fetched from where another bitmap's channels point).
//
// Colour channels are worked on unpremultiplied; results bound for a premultiplied surface are
// premultiplied by their alpha, and an opaque surface always receives alpha 255. Float results that are
// not numbers become 0; infinities clamp.
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "bitmap/BitmapData.h"
#include "bitmap/BitmapFilter.h"
#include "bitmap/BoxBlur.h"
#include "bitmap/FilterSurface.h"
#include "core/FloatMath.h"
#include "core/MemoryHeap.h"
#include "host/OffscreenBuffer.h"
#include "render/PixelFormat.h"
#include "render/SurfaceCopy.h"

namespace tvx {

namespace {

// The explicit comparisons reject zero-width, zero-height and reversed rectangles whatever IsEmpty
// itself counts as empty.
bool HasArea(const Rect& r) { return !r.IsEmpty() && r.xmin < r.xmax && r.ymin < r.ymax; }

// Written as !(v > 0) so that NaN, which fails any comparison, takes the 0 branch along with zero
// and negatives. Both range tests come before the conversion, so RoundFloatToInt sees just values
// between 0 and 255.
uint32_t FloatToByte(float v) {
    if (!(v > 0.0f)) return 0;
    if (v >= 255.0f) return 255;
    return static_cast<uint32_t>(RoundFloatToInt(v));
}

// The same order of tests as FloatToByte, for sums kept in double; infinities are settled by the
// range tests before the rounding call.
uint32_t DoubleToByte(double v) {
    if (!(v > 0.0)) return 0;
    if (v >= 255.0) return 255;
    return static_cast<uint32_t>(RoundDoubleToInt(v));
}

// Does no bounds check: callers bring x and y inside the surface first, and the surface must hold
// 32-bit pixels.
uint32_t PixelAt(const OffscreenBuffer& s, int32_t x, int32_t y) {
    return reinterpret_cast<const uint32_t*>(s.Row(y))[x];
}

}  // namespace

// ---- convolution ----

void ConvolutionFilter::GrowBounds(const Rect&, const Rect& source, Rect* out, int32_t unitsPerPixel,
                                   const FilterScale&) {
    *out = source;
    // An empty rectangle goes back unchanged, since pushing its edges outward could give it an
    // area.
    if (source.IsEmpty()) return;
    // Half the kernel, rounded down, is added on both sides: a 3-wide matrix grows each side by 1
    // pixel, a 5-wide one by 2. With 20 units per pixel that is 20 and 40 units.
    const int32_t hx = (matrixX >> 1) * unitsPerPixel, hy = (matrixY >> 1) * unitsPerPixel;
    out->xmin -= hx, out->xmax += hx;
    out->ymin -= hy, out->ymax += hy;
}

// Decides whether ApplyFast3x3 can stand in for ApplyGeneral. It wants nine whole-number weights
// with small running sums, a whole-number bias and a divisor in a limited range. The fast path
// relies on these checks without repeating them, so loosening one here means revisiting the
// arithmetic there.
bool ConvolutionFilter::CanUseFast3x3() const {
    if (!filterMmxAvailable || matrixX != 3 || matrixY != 3 || matrixCount != 9 || !matrix) return false;
    float running = 0;
    bool negative = false;
    for (int32_t i = 0; i < 9; ++i) {
        const float m = matrix[i];
        // The range test runs first and is negated, so NaN and huge weights are refused before
        // TruncateDoubleToInt sees them. A fractional weight such as 0.5 truncates to 0, differs
        // from itself and is refused too.
        if (!(m >= -127.0f && m <= 127.0f) || double(m) != double(TruncateDoubleToInt(m))) return false;
        running += m;
        // The limit is on each partial sum in matrix order, not just on the total: 100, 27, 1
        // fails at the third weight (128), while 100, -50, 60 passes with 100, 50, 110. As single
        // weights are limited to 127 as well, the absolute weights add up to at most 9 * 127 =
        // 1143.
        if (running < -127.0f || running > 127.0f) return false;
        negative = negative || m < 0;
    }
    // The range first: a bias far out of range (or not a number) has no integer to compare with.
    if (!(bias >= -65536.0f && bias <= 65536.0f) || double(bias) != double(TruncateDoubleToInt(bias))) return false;
    // A matrix with a negative weight needs a larger divisor than one without. A divisor of 1 is
    // refused either way and goes to the general path. Both ranges exclude zero, which is why
    // ApplyFast3x3 can take 1 / divisor without a zero check.
    return negative ? (divisor >= 2.0001f && divisor <= 256.0f) : (divisor >= 1.1f && divisor <= 256.0f);
}

// Computes each pixel of work straight from the matrix, for any matrix size. The pixel at work's
// top left corner is centred on source position (srcLeft, srcTop), which may lie outside the
// source; w and h bound what may be read. Both surfaces must already be locked, as Apply does.
// ApplyFast3x3 also calls it, for its border strips and as its fallback when memory runs out.
bool ConvolutionFilter::ApplyGeneral(const OffscreenBuffer& source, OffscreenBuffer* destination, const Rect& work,
                                     int32_t srcLeft, int32_t srcTop, int32_t w, int32_t h) const {
    // A zero divisor counts as 1 instead of producing infinities.
    const float d = divisor == 0.0f ? 1.0f : 1.0f / divisor;
    // Taking 0.499 off before the rounding in FloatToByte makes it nearly a truncation: 10.9
    // becomes 10.401 and gives 10, while an exact 10 becomes 9.501 and still gives 10. The fast
    // path must use the same constant to give equal bytes.
    const float biased = bias - 0.499f;
    const bool sourceAlpha = source.format == SurfaceFormat::Argb32;
    const bool destinationAlpha = destination->format == SurfaceFormat::Argb32;
    const int32_t halfX = matrixX / 2, halfY = matrixY / 2;
    auto sample = [&](int32_t x, int32_t y, uint32_t* out) {
        // With clamp set, a position outside reads the nearest edge pixel: x = -1 reads column 0
        // and x = w reads column w - 1. Otherwise the filter's color stands in, taken as it is
        // with no unpremultiplying.
        if (clamp) {
            x = x < 0 ? 0 : (x >= w ? w - 1 : x);
            y = y < 0 ? 0 : (y >= h ? h - 1 : y);
        } else if (x < 0 || y < 0 || x >= w || y >= h) {
            *out = color;
            return false;
        }
        const uint32_t p = PixelAt(source, x, y);
        *out = sourceAlpha ? UnpremultiplyColor(p) : p;
        return true;
    };
    // The sums are kept in float and built weight by weight; a matrix entry that is NaN makes its
    // sums NaN, which FloatToByte then turns into 0.
    for (int32_t i = 0; i < work.Height(); ++i) {
        auto* out = reinterpret_cast<uint32_t*>(destination->Row(work.ymin + i)) + work.xmin;
        const int32_t sy = srcTop + i;
        for (int32_t j = 0; j < work.Width(); ++j) {
            const int32_t sx = srcLeft + j;
            float red = 0, green = 0, blue = 0, alpha = 0;
            for (int32_t r = 0; r < matrixY; ++r) {
                for (int32_t c = 0; c < matrixX; ++c) {
                    const float m = matrix[r * matrixX + c];
                    if (m == 0.0f) continue;
                    uint32_t p;
                    // The matrix is laid over the picture without being flipped: its top left
                    // weight goes with the upper left neighbour. For a 3-wide matrix the columns
                    // read offsets -1 to 1. For a 4-wide one halfX is 2, so they read -2 to 1.
                    sample(sx + c - halfX, sy + r - halfY, &p);
                    red += float((p >> 16) & 0xFF) * m;
                    green += float((p >> 8) & 0xFF) * m;
                    blue += float(p & 0xFF) * m;
                    alpha += float(p >> 24) * m;
                }
            }
            uint32_t pixel = 0xFF000000u | FloatToByte(biased + d * red) << 16 | FloatToByte(biased + d * green) << 8 |
                             FloatToByte(biased + d * blue);
            if (destinationAlpha) {
                uint32_t a;
                // With preserveAlpha the result takes the alpha of the sample at the centre, which
                // outside the source can be that of color. Otherwise alpha is weighted, divided
                // and biased like the colours.
                if (preserveAlpha) {
                    uint32_t centre;
                    // The stored alpha byte, not the unpremultiplied pixel's (they are the same byte).
                    sample(sx, sy, &centre);
                    a = centre >> 24;
                } else {
                    a = FloatToByte(biased + d * alpha);
                }
                // At alpha 255 premultiplying would change nothing, so the opaque pixel is stored
                // directly.
                if (a < 255) pixel = PremultiplyColor(pixel, a);
            }
            out[j] = pixel;
        }
    }
    return true;
}

// Splits work into an interior, done here with integer sums, and up to four border strips left to
// ApplyGeneral. The interior keeps three source rows at a time and moves down by replacing the
// oldest. When an allocation fails, the whole of work is redone by ApplyGeneral, which just writes
// the finished border pixels again with the same values.
bool ConvolutionFilter::ApplyFast3x3(const OffscreenBuffer& source, OffscreenBuffer* destination, const Rect& work,
                                     int32_t srcLeft, int32_t srcTop, int32_t w, int32_t h) const {
    // The interior: destination pixels whose whole neighbourhood lies inside the source. Integer sums of
    // integer weights are exact, and so are the general path's float sums of them (below 2^24), so the
    // same float finish gives the same bytes.
    const int32_t jFirst = 1 - srcLeft > 0 ? 1 - srcLeft : 0;
    const int32_t iFirst = 1 - srcTop > 0 ? 1 - srcTop : 0;
    // Pixel j reads source columns srcLeft + j - 1 to srcLeft + j + 1, so j must stay below w - 1
    // - srcLeft. With srcLeft -1 and w 10, jFirst is 2 and jEnd is 10: the centres run from column
    // 1 to 8 and the neighbours from 0 to 9.
    int32_t jEnd = w - 1 - srcLeft, iEnd = h - 1 - srcTop;
    if (jEnd > work.Width()) jEnd = work.Width();
    if (iEnd > work.Height()) iEnd = work.Height();
    // Without an interior there is nothing to speed up. Past this test the interior is at least
    // one pixel wide, so span is at least 3.
    if (jFirst >= jEnd || iFirst >= iEnd) return ApplyGeneral(source, destination, work, srcLeft, srcTop, w, h);
    // The border through the general path: rows above and below, columns left and right.
    auto general = [&](int32_t j0, int32_t j1, int32_t i0, int32_t i1) {
        // A strip is empty when work does not reach that edge of the source. The destination
        // rectangle and the source start are moved by the same amounts, so a pixel samples the
        // same positions as it would in a call over the whole of work.
        if (j0 >= j1 || i0 >= i1) return;
        ApplyGeneral(source, destination, Rect{work.xmin + j0, work.xmin + j1, work.ymin + i0, work.ymin + i1},
                     srcLeft + j0, srcTop + i0, w, h);
    };
    // The top and bottom strips take the full width and the side strips just the interior rows, so
    // the strips and the interior cover work without overlapping.
    general(0, work.Width(), 0, iFirst);
    general(0, work.Width(), iEnd, work.Height());
    general(0, jFirst, iFirst, iEnd);
    general(jEnd, work.Width(), iFirst, iEnd);

    int32_t k[9];
    // The casts lose nothing, because CanUseFast3x3 has refused fractional weights.
    for (int32_t i = 0; i < 9; ++i) k[i] = static_cast<int32_t>(matrix[i]);
    const float d = 1.0f / divisor;
    const float biased = bias - 0.499f;
    const bool sourceAlpha = source.format == SurfaceFormat::Argb32;
    const bool destinationAlpha = destination->format == SurfaceFormat::Argb32;
    // Three unpremultiplied source rows, each made once.
    const int32_t span = jEnd - jFirst + 2;
    auto* rows = static_cast<uint32_t*>(AllocateMemory(sizeof(uint32_t) * size_t(span) * 3));
    if (!rows) return ApplyGeneral(source, destination, work, srcLeft, srcTop, w, h);
    // The source column left of the first interior pixel, at least 0 by the choice of jFirst. In a
    // loaded row, entry x is therefore the left neighbour of interior pixel x, entry x + 1 is the
    // pixel itself and entry x + 2 its right neighbour.
    const int32_t x0 = srcLeft + jFirst - 1;
    auto load = [&](int32_t y, uint32_t* to) {
        const auto* from = reinterpret_cast<const uint32_t*>(source.Row(y)) + x0;
        for (int32_t x = 0; x < span; ++x) to[x] = sourceAlpha ? UnpremultiplyColor(from[x]) : from[x];
    };
    // The alpha byte a result gets, and the pixel it becomes.
    auto finishPixel = [&](uint32_t pixel, uint32_t centre) {
        if (!destinationAlpha) return pixel | 0xFF000000u;
        // pixel arrives with the convolved alpha in its top byte. That byte is picked up here
        // before the next step overwrites it with 255, the form PremultiplyColor is given in the
        // general path as well.
        const uint32_t a = preserveAlpha ? centre >> 24 : pixel >> 24;
        pixel = (pixel & 0xFFFFFFu) | 0xFF000000u;
        return a < 255 ? PremultiplyColor(pixel, a) : pixel;
    };
    // These pointers are rotated while the buffers stay put: line[0] is the row above, line[1] the
    // centre row and line[2] the row below. The first two are loaded before the loop, and each
    // pass loads the third.
    uint32_t* line[3] = {rows, rows + span, rows + 2 * span};
    load(srcTop + iFirst - 1, line[0]);
    load(srcTop + iFirst, line[1]);
#if defined(__SSE2__)
    // Neighbours in pairs, each pair's channels interleaved so that one multiply-add weighs both; the float
    // finish is the general path's, lane by lane (rounding to nearest, saturating to bytes). The rows are
    // widened to 16-bit channels once, so that two results come from each round of loads: an unpack of a
    // row's pixels x, x + 1 with x + 1, x + 2 gives the neighbour pairs of both.
    const __m128i zero = _mm_setzero_si128();
    auto* wideRows = static_cast<int16_t*>(AllocateMemory(sizeof(int16_t) * 4 * size_t(span) * 3));
    if (!wideRows) {
        FreeMemory(rows);
        return ApplyGeneral(source, destination, work, srcLeft, srcTop, w, h);
    }
    int16_t* wide[3] = {wideRows, wideRows + 4 * span, wideRows + 8 * span};
    auto widen = [&](const uint32_t* from, int16_t* to) {
        // Four pixels are widened per step while four remain, then one at a time, so that neither
        // the reads nor the writes run past span.
        int32_t x = 0;
        for (; x + 4 <= span; x += 4) {
            const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + x));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 4 * x), _mm_unpacklo_epi8(p, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 4 * x + 8), _mm_unpackhi_epi8(p, zero));
        }
        for (; x < span; ++x) {
            const __m128i p = _mm_cvtsi32_si128(int(from[x]));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(to + 4 * x), _mm_unpacklo_epi8(p, zero));
        }
    };
    widen(line[0], wide[0]);
    widen(line[1], wide[1]);
    // Interleaves two pixels channel by channel (blue of a, blue of b, green of a, green of b and
    // so on), so that _mm_madd_epi16 returns a * first weight + b * second weight for the four
    // channels at once.
    auto pairOf = [&](uint32_t a, uint32_t b) {
        return _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(int(a)), zero),
                                  _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(b)), zero));
    };
    // Puts a in the low and b in the high 16 bits of each lane, matching pairOf's order. The
    // uint16_t casts keep a negative a from spreading its sign over b: weights -1 and 2 give
    // 0x0002FFFF.
    auto weights = [](int32_t a, int32_t b) {
        return _mm_set1_epi32(int32_t(uint32_t(uint16_t(a)) | uint32_t(uint16_t(b)) << 16));
    };
    // The nine weights in reading order make four pairs and a single. The pair k23 therefore joins
    // the last neighbour of the upper row with the first of the centre row, and k8 is paired with
    // zero.
    const __m128i k01 = weights(k[0], k[1]), k23 = weights(k[2], k[3]), k45 = weights(k[4], k[5]);
    const __m128i k67 = weights(k[6], k[7]), k8 = weights(k[8], 0);
    const __m128 scale = _mm_set1_ps(d), offset = _mm_set1_ps(biased);
    // Multiplies first and adds the bias second, the same order as in ApplyGeneral, since another
    // order could round differently. The results fit easily in 32 bits: sums stay within 1143 *
    // 255 = 291465, the divisor is at least 1.1 and the bias at most 65536.
    auto finishLanes = [&](__m128i sum) {
        return _mm_cvtps_epi32(_mm_add_ps(offset, _mm_mul_ps(scale, _mm_cvtepi32_ps(sum))));
    };
    auto at = [](const int16_t* row, int32_t x) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 4 * x));
    };
    for (int32_t i = iFirst; i < iEnd; ++i) {
        load(srcTop + i + 1, line[2]);
        widen(line[2], wide[2]);
        auto* out = reinterpret_cast<uint32_t*>(destination->Row(work.ymin + i)) + work.xmin;
        int32_t j = jFirst;
        // Each load takes two pixels, so a pass reads entries x to x + 3. The test j + 1 < jEnd
        // keeps x + 3 at or below span - 1, the last entry of the row.
        for (; j + 1 < jEnd; j += 2) {
            const int32_t x = j - jFirst;
            const __m128i a0 = at(wide[0], x), a1 = at(wide[0], x + 1), a2 = at(wide[0], x + 2);
            const __m128i b0 = at(wide[1], x), b1 = at(wide[1], x + 1), b2 = at(wide[1], x + 2);
            const __m128i c0 = at(wide[2], x), c1 = at(wide[2], x + 1), c2 = at(wide[2], x + 2);
            // Low halves weigh result x, high halves result x + 1.
            __m128i first = _mm_madd_epi16(_mm_unpacklo_epi16(a0, a1), k01);
            __m128i second = _mm_madd_epi16(_mm_unpackhi_epi16(a0, a1), k01);
            first = _mm_add_epi32(first, _mm_madd_epi16(_mm_unpacklo_epi16(a2, b0), k23));
            second = _mm_add_epi32(second, _mm_madd_epi16(_mm_unpackhi_epi16(a2, b0), k23));
            first = _mm_add_epi32(first, _mm_madd_epi16(_mm_unpacklo_epi16(b1, b2), k45));
            second = _mm_add_epi32(second, _mm_madd_epi16(_mm_unpackhi_epi16(b1, b2), k45));
            first = _mm_add_epi32(first, _mm_madd_epi16(_mm_unpacklo_epi16(c0, c1), k67));
            second = _mm_add_epi32(second, _mm_madd_epi16(_mm_unpackhi_epi16(c0, c1), k67));
            first = _mm_add_epi32(first, _mm_madd_epi16(_mm_unpacklo_epi16(c2, zero), k8));
            second = _mm_add_epi32(second, _mm_madd_epi16(_mm_unpackhi_epi16(c2, zero), k8));
            // The signed pack to 16 bits and the unsigned pack to 8 bits together clamp to 0..255.
            // The first result ends in bytes 0 to 3 and the second in bytes 4 to 7, hence the
            // shift by 32 below.
            const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(finishLanes(first), finishLanes(second)), zero);
            // The centre comes from the 32-bit row, not the widened one, because finishPixel needs
            // its alpha byte for preserveAlpha.
            out[j] = finishPixel(uint32_t(_mm_cvtsi128_si32(bytes)), line[1][x + 1]);
            out[j + 1] = finishPixel(uint32_t(_mm_cvtsi128_si32(_mm_srli_epi64(bytes, 32))), line[1][x + 2]);
        }
        // Takes the one column left over when the interior width is odd. It works from the 32-bit
        // rows, since a pair of results here would read beyond the row's end.
        for (; j < jEnd; ++j) {
            const uint32_t* a = line[0] + (j - jFirst);
            const uint32_t* b = line[1] + (j - jFirst);
            const uint32_t* c = line[2] + (j - jFirst);
            __m128i sum = _mm_madd_epi16(pairOf(a[0], a[1]), k01);
            sum = _mm_add_epi32(sum, _mm_madd_epi16(pairOf(a[2], b[0]), k23));
            sum = _mm_add_epi32(sum, _mm_madd_epi16(pairOf(b[1], b[2]), k45));
            sum = _mm_add_epi32(sum, _mm_madd_epi16(pairOf(c[0], c[1]), k67));
            sum = _mm_add_epi32(sum, _mm_madd_epi16(pairOf(c[2], 0), k8));
            const __m128i rounded = finishLanes(sum);
            const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(rounded, rounded), zero);
            out[j] = finishPixel(uint32_t(_mm_cvtsi128_si32(bytes)), b[1]);
        }
        // The centre and lower rows move up and the oldest buffer becomes line[2], to be
        // overwritten by the next load. wide must turn together with line, or the sums and the
        // centre alpha would come from different rows.
        uint32_t* oldest = line[0];
        line[0] = line[1], line[1] = line[2], line[2] = oldest;
        int16_t* oldestWide = wide[0];
        wide[0] = wide[1], wide[1] = wide[2], wide[2] = oldestWide;
    }
    FreeMemory(wideRows);
#else
    int32_t absSum = 0;
    for (int32_t i = 0; i < 9; ++i) absSum += k[i] < 0 ? -k[i] : k[i];
    // Every byte a channel sum can give, looked up by the sum.
    const int32_t range = absSum * 255;
    // A channel sum lies between -range and range, so the table has 2 * range + 1 entries and a
    // sum s is found at s + range. Absolute weights adding up to 10 give range 2550 and 5101
    // entries.
    auto* finish = static_cast<uint8_t*>(AllocateMemory(size_t(2 * range + 1)));
    if (!finish) {
        FreeMemory(rows);
        return ApplyGeneral(source, destination, work, srcLeft, srcTop, w, h);
    }
    for (int32_t s = -range; s <= range; ++s) finish[s + range] = static_cast<uint8_t>(FloatToByte(biased + d * float(s)));
    for (int32_t i = iFirst; i < iEnd; ++i) {
        load(srcTop + i + 1, line[2]);
        auto* out = reinterpret_cast<uint32_t*>(destination->Row(work.ymin + i)) + work.xmin;
        for (int32_t j = jFirst; j < jEnd; ++j) {
            const int32_t x = j - jFirst;
            int32_t red = 0, green = 0, blue = 0, alpha = 0;
            for (int32_t r = 0; r < 3; ++r) {
                const uint32_t* p = line[r] + x;
                for (int32_t c = 0; c < 3; ++c) {
                    const int32_t m = k[r * 3 + c];
                    const uint32_t v = p[c];
                    red += int32_t((v >> 16) & 0xFF) * m;
                    green += int32_t((v >> 8) & 0xFF) * m;
                    blue += int32_t(v & 0xFF) * m;
                    alpha += int32_t(v >> 24) * m;
                }
            }
            const uint32_t pixel = uint32_t(finish[alpha + range]) << 24 | uint32_t(finish[red + range]) << 16 |
                                   uint32_t(finish[green + range]) << 8 | finish[blue + range];
            out[j] = finishPixel(pixel, line[1][x + 1]);
        }
        // Same rotation as in the vector form: the row buffers change roles and no pixels are
        // copied.
        uint32_t* oldest = line[0];
        line[0] = line[1], line[1] = line[2], line[2] = oldest;
    }
    FreeMemory(finish);
#endif
    FreeMemory(rows);
    return true;
}

// Works out which destination pixels to write and the source position of the first one, then hands
// both to one of the two convolution paths. It returns false for surfaces the filters can't use,
// for a source that could not be prepared, or when a lock fails although there are pixels to read.
// Having nothing to write counts as success.
bool ConvolutionFilter::Apply(OffscreenBuffer* source, const Rect& sourceRect, OffscreenBuffer* destination,
                              const Rect& destinationRect, const Rect& clip, const FilterScale&) {
    if (!HasArea(destinationRect) || sourceRect.IsEmpty()) return true;
    const int32_t hX = matrixX >> 1, hY = matrixY >> 1;
    Rect srcR{sourceRect.xmin, sourceRect.xmin + destinationRect.Width(), sourceRect.ymin,
              sourceRect.ymin + destinationRect.Height()};
    Rect work = destinationRect;
    // The written area moves by half the matrix in one direction and srcR, further down, by half
    // in the other. With a 3x3 matrix, a source starting at column 10 and a destination starting
    // at 0, the pixel written at column 1 is centred on source column 9.
    work.Offset(hX, hY);
    // Without a usable matrix the filter is a plain copy.
    if (matrixX == 0 || matrixY == 0 || !matrix) {
        CopySurfacePixels(*source, *destination, srcR, Point{work.xmin, work.ymin}, nullptr, nullptr, true, nullptr);
        return true;
    }
    Rect workC;
    Rect::Intersect(work, Rect{0, destination->width, 0, destination->height}, &workC);
    if (!HasArea(workC)) return true;
    // srcR starts with the size of work, so what the destination's edges cut from work has to come
    // off srcR as well for the pixels to stay paired.
    TrimInProportion(work, workC, &srcR);
    srcR.Offset(-hX, -hY);
    if (!IsFilterSurface(*source) || !IsFilterSurface(*destination)) return false;
    FilterSource read(source, destination, clip);
    if (!read.ok) return false;
    OffscreenBuffer* reading = read.surface;
    // The clip's size bounds the samples; never beyond the surface read.
    const int32_t w = read.width, h = read.height;
    bool result = true;
    if (reading->Lock() && destination->Lock() && w > 0 && h > 0) {
        result = CanUseFast3x3() ? ApplyFast3x3(*reading, destination, workC, srcR.xmin, srcR.ymin, w, h)
                                 : ApplyGeneral(*reading, destination, workC, srcR.xmin, srcR.ymin, w, h);
    } else if (w > 0 && h > 0) {
        result = false;
    }
    destination->Unlock();
    reading->Unlock();
    return result;
}

// ---- colour matrix ----

void ColorMatrixFilter::GrowBounds(const Rect&, const Rect& source, Rect* out, int32_t, const FilterScale&) {
    *out = source;
}

// The result for a fully transparent source pixel. With all four inputs zero, just the last entry
// of each matrix row (4, 9, 14 and 19) is left. Apply computes it once and the per-pixel paths
// return it for pixel value 0.
uint32_t ColorMatrixFilter::TransparentColor(bool destHasAlpha) const {
    const uint32_t a = DoubleToByte(matrix[19]);
    const uint32_t pixel = 0xFF000000u | DoubleToByte(matrix[4]) << 16 | DoubleToByte(matrix[9]) << 8 |
                           DoubleToByte(matrix[14]);
    return destHasAlpha ? PremultiplyColor(pixel, a) : pixel;
}

// Scales all four bytes by the alpha factor in 1/256 steps, which suits premultiplied pixels, so
// no unpremultiplying is needed. A factor of 0.5 gives f = 128 and turns 0x80402010 into
// 0x40201008. Factors between 0 and 1 keep each product inside its own byte.
uint32_t ColorMatrixFilter::ApplyAlphaOnly(uint32_t pixel) const {
    const int32_t f = TruncateDoubleToInt(double(matrix[18]) * 256.0);
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) out |= ((((pixel >> shift) & 0xFF) * uint32_t(f)) >> 8) << shift;
    return out;
}

// Coefficients are in units of 1/2048 and offsets in whole byte steps. A coefficient of 1024 on an
// input of 200 gives 204800, which shifts down to 100; an offset of 10 makes it 110. Here j walks
// the inputs red, green, blue, alpha and k the outputs blue, green, red, alpha.
uint32_t ColorMatrixFilter::ApplyFixed(uint32_t pixel, bool sourceHasAlpha, bool destHasAlpha,
                                       uint32_t transparent) const {
    if (pixel == 0) return transparent;
    if (sourceHasAlpha && (pixel >> 24) < 255) pixel = UnpremultiplyColor(pixel);
    // Source channels red, green, blue, alpha; each row of coefficients in the order blue, green, red, alpha.
    const int32_t in[4] = {int32_t((pixel >> 16) & 0xFF), int32_t((pixel >> 8) & 0xFF), int32_t(pixel & 0xFF),
                           int32_t(pixel >> 24)};
    int32_t channel[4];
    for (int k = 0; k < 4; ++k) {
        int32_t sum = 0;
        for (int j = 0; j < 4; ++j) sum += in[j] * fixedCoefficients[j * 4 + k];
        // The offset is raised to the scale of the sum before the common shift. Fractions are
        // dropped, where ApplyFloat rounds, so the two paths can differ by a step.
        const int32_t v = (sum + (int32_t(fixedOffsets[k]) << 11)) >> 11;
        channel[k] = v < 0 ? 0 : (v > 255 ? 255 : v);
    }
    const uint32_t a = destHasAlpha ? uint32_t(channel[3]) : 255u;
    uint32_t b = uint32_t(channel[0]), g = uint32_t(channel[1]), r = uint32_t(channel[2]);
    if (a < 255) {
        // Divides x * a by 255, rounding down, without a division: 255 * 128 = 32640, plus 127,
        // plus 1 is 32768, which shifts to 128. The result can't exceed a, as a premultiplied
        // colour requires.
        auto scale = [a](uint32_t x) { return (x * a + ((x * a) >> 8) + 1) >> 8; };
        b = scale(b), g = scale(g), r = scale(r);
    }
    return a << 24 | r << 16 | g << 8 | b;
}

// Uses the matrix as stored: one row of five per output in the order red, green, blue, alpha, with
// the first four entries weighing the source channels in that order and the fifth added in byte
// steps. DoubleToByte rounds and clamps each sum.
uint32_t ColorMatrixFilter::ApplyFloat(uint32_t pixel, bool sourceHasAlpha, bool destHasAlpha,
                                       uint32_t transparent) const {
    if (pixel == 0) return transparent;
    if (sourceHasAlpha) pixel = UnpremultiplyColor(pixel);
    const double in[4] = {double((pixel >> 16) & 0xFF), double((pixel >> 8) & 0xFF), double(pixel & 0xFF),
                          double(pixel >> 24)};
    uint32_t out[4];
    for (int row = 0; row < 4; ++row) {
        const float* t = matrix + row * 5;
        out[row] = DoubleToByte(double(t[0]) * in[0] + double(t[1]) * in[1] + double(t[2]) * in[2] +
                                double(t[3]) * in[3] + double(t[4]));
    }
    const uint32_t opaque = 0xFF000000u | out[0] << 16 | out[1] << 8 | out[2];
    return out[3] < 255 && destHasAlpha ? PremultiplyColor(opaque, out[3]) : opaque;
}

bool ColorMatrixFilter::Apply(OffscreenBuffer* source, const Rect& sourceRect, OffscreenBuffer* destination,
                              const Rect& destinationRect, const Rect&, const FilterScale&) {
    Rect src = sourceRect;
    // The destination takes its size from the source rectangle; just the corner of destinationRect
    // is used. Both rectangles are then clipped together so that their pixels stay paired.
    Rect dst{destinationRect.xmin, destinationRect.xmin + src.Width(), destinationRect.ymin,
             destinationRect.ymin + src.Height()};
    if (!HasArea(src) || !ClipCopyRects(*source, *destination, &src, &dst)) return true;
    if (!IsFilterSurface(*source) || !IsFilterSurface(*destination)) return false;
    const bool sourceAlpha = source->format == SurfaceFormat::Argb32;
    const bool destinationAlpha = destination->format == SurfaceFormat::Argb32;
    const uint32_t transparent = TransparentColor(destinationAlpha);
    // alphaOnly takes precedence, then the fixed-point path, and the float path handles what is
    // left.
    const bool fixed = !alphaOnly && fixedReady && filterMmxAvailable;
#if defined(__SSE2__)
    // The fixed path with one multiply-add per pair of source channels; pixels that need unpremultiplying,
    // transparent ones and translucent results go through the plain form of the same path.
    const int16_t* c = fixedCoefficients;
    // Each 32-bit lane holds the two coefficients for one output, lanes running blue, green, red,
    // alpha. An unpacked pixel has blue and green in its first lane and red and alpha in its
    // second, so c[8 + k] meets blue, c[4 + k] green, c[k] red and c[12 + k] alpha.
    const __m128i fromBlueGreen = _mm_setr_epi16(c[8], c[4], c[9], c[5], c[10], c[6], c[11], c[7]);
    const __m128i fromRedAlpha = _mm_setr_epi16(c[0], c[12], c[1], c[13], c[2], c[14], c[3], c[15]);
    const __m128i offsets = _mm_setr_epi32(fixedOffsets[0] * 2048, fixedOffsets[1] * 2048, fixedOffsets[2] * 2048,
                                           fixedOffsets[3] * 2048);
    auto vectorFixed = [&](uint32_t p) {
        if (p == 0 || (sourceAlpha && (p >> 24) < 255)) return ApplyFixed(p, sourceAlpha, destinationAlpha, transparent);
        const __m128i v = _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(p)), _mm_setzero_si128());
        // Shuffle 0x00 repeats the blue and green lane four times and 0x55 the red and alpha lane,
        // so each output lane sees all four inputs.
        __m128i sum = _mm_add_epi32(_mm_madd_epi16(_mm_shuffle_epi32(v, 0x00), fromBlueGreen),
                                    _mm_madd_epi16(_mm_shuffle_epi32(v, 0x55), fromRedAlpha));
        sum = _mm_srai_epi32(_mm_add_epi32(sum, offsets), 11);
        // The two saturating packs do the clamping to 0..255 that ApplyFixed does by comparison,
        // and the lane order leaves the bytes as a finished pixel.
        const __m128i packed = _mm_packs_epi32(sum, sum);
        const uint32_t out = uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(packed, packed)));
        if (!destinationAlpha) return out | 0xFF000000u;
        return (out >> 24) < 255 ? ApplyFixed(p, sourceAlpha, destinationAlpha, transparent) : out;
    };
#endif
    if (source->Lock() && destination->Lock()) {
        for (int32_t y = 0; y < src.Height(); ++y) {
            const auto* in = reinterpret_cast<const uint32_t*>(source->Row(src.ymin + y)) + src.xmin;
            auto* out = reinterpret_cast<uint32_t*>(destination->Row(dst.ymin + y)) + dst.xmin;
#if defined(__SSE2__)
            if (fixed) {
                for (int32_t x = 0; x < src.Width(); ++x) out[x] = vectorFixed(in[x]);
                continue;
            }
#endif
            for (int32_t x = 0; x < src.Width(); ++x) {
                const uint32_t p = in[x];
                out[x] = alphaOnly ? ApplyAlphaOnly(p)
                         : fixed   ? ApplyFixed(p, sourceAlpha, destinationAlpha, transparent)
                                   : ApplyFloat(p, sourceAlpha, destinationAlpha, transparent);
            }
        }
    }
    destination->Unlock();
    source->Unlock();
    return true;
}

// ---- displacement map ----

namespace {

// The map channel a selector names (1 red, 2 green, 4 blue, 8 alpha); -1 for none.
int32_t SelectedChannel(uint32_t pixel, int32_t selector) {
    // The selector must equal one of the four values; a combination such as 3 names no channel.
    // Callers must keep -1 apart from a channel value of 0: the first means no displacement, the
    // second the full displacement of -128 steps.
    switch (selector) {
        case 1: return int32_t((pixel >> 16) & 0xFF);
        case 2: return int32_t((pixel >> 8) & 0xFF);
        case 4: return int32_t(pixel & 0xFF);
        case 8: return int32_t(pixel >> 24);
        default: return -1;
    }
}

// |trunc(reach x scale x stage scale / 256)|, kept to what rectangles can hold.
int32_t DisplacementMargin(int32_t reach, float scale, double stageScale) {
    // A reach of 128 with scale 20 and stage scale 1 gives 10 pixels; a reach of 127 gives 9.92,
    // cut to 9. NaN is tested first because it would slip through both comparisons, while infinity
    // is caught by the cap of 2^20.
    double m = double(reach) * double(scale) * stageScale / 256.0;
    if (IsNaN(m)) return 0;
    if (m < 0) m = -m;
    if (m > double(1 << 20)) m = double(1 << 20);
    return TruncateDoubleToInt(m);
}

}  // namespace

// Finds how far the selected channels stray from the neutral value 128 anywhere in the map, which
// bounds the displacement. Channel 0 gives a reach of 128, 255 gives 127 and an unselected axis 0.
// Without a usable map it returns before setting mapReachValid, so the next caller tries again.
void DisplacementMapFilter::MeasureMap() {
    if (!mapBitmap || !mapBitmap->IsValid()) return;
    const OffscreenBuffer& map = *mapBitmap->surface;
    mapReachX = mapReachY = 0;
    const bool alpha = map.format == SurfaceFormat::Argb32;
    for (int32_t y = 0; y < map.height; ++y) {
        for (int32_t x = 0; x < map.width; ++x) {
            uint32_t p = PixelAt(map, x, y);
            if (alpha) p = UnpremultiplyColor(p);
            const int32_t cx = SelectedChannel(p, componentX), cy = SelectedChannel(p, componentY);
            const int32_t rx = cx < 0 ? 0 : (cx > 128 ? cx - 128 : 128 - cx);
            const int32_t ry = cy < 0 ? 0 : (cy > 128 ? cy - 128 : 128 - cy);
            if (rx > mapReachX) mapReachX = rx;
            if (ry > mapReachY) mapReachY = ry;
        }
    }
    mapReachValid = true;
}

void DisplacementMapFilter::GrowBounds(const Rect& clip, const Rect& source, Rect* out, int32_t unitsPerPixel,
                                       const FilterScale& scale) {
    *out = source;
    if (source.IsEmpty()) return;
    // Outside kColor mode the grown rectangle is cut back to the clip at the end. A source equal
    // to the clip would come out as itself, so this skips the map scan.
    if (mode != kColor && source.xmin == clip.xmin && source.xmax == clip.xmax && source.ymin == clip.ymin &&
        source.ymax == clip.ymax)
        return;
    if (!mapReachValid) MeasureMap();
    const int32_t gx = DisplacementMargin(mapReachX, scaleX, scale.x) * unitsPerPixel;
    const int32_t gy = DisplacementMargin(mapReachY, scaleY, scale.y) * unitsPerPixel;
    out->xmin -= gx, out->xmax += gx;
    out->ymin -= gy, out->ymax += gy;
    // Just kColor may draw beyond the clip.
    if (mode != kColor) {
        Rect inside;
        Rect::Intersect(*out, clip, &inside);
        *out = inside;
    }
}

// Fetches the pixel at (x, y), its right neighbour, the one below and the diagonal one, in that
// order. Each is brought into range by itself, so at the right edge kWrap takes the neighbour from
// column 0. Coordinates are 64-bit so that adding 1 can't overflow.
void DisplacementMapFilter::FetchQuad(const uint8_t* pixels, int32_t rowStride, int32_t x, int32_t y, int32_t width,
                                      int32_t height, uint32_t out[4]) const {
    for (int32_t k = 0; k < 4; ++k) {
        int64_t px = int64_t(x) + (k & 1), py = int64_t(y) + (k >> 1);
        // Nothing to fetch from an empty source (and "wrap" must not divide by its size).
        if (width <= 0 || height <= 0) {
            out[k] = mode == kColor ? premultipliedColor : 0;
            continue;
        }
        if (mode == kWrap) {
            px %= width, py %= height;
            // The remainder keeps the sign of the dividend: -1 % 10 is -1, and adding 10 gives
            // column 9.
            if (px < 0) px += width;
            if (py < 0) py += height;
        } else if (mode == kColor) {
            if (px < 0 || py < 0 || px >= width || py >= height) {
                out[k] = premultipliedColor;
                continue;
            }
        } else {
            // Every mode other than kWrap and kColor ends here, kIgnore included, and repeats the
            // edge pixel.
            px = px < 0 ? 0 : (px >= width ? width - 1 : px);
            py = py < 0 ? 0 : (py >= height ? height - 1 : py);
        }
        // rowStride may be negative for a bottom-up surface; pixels then still points at row 0 and
        // the offset runs backwards from it.
        std::memcpy(&out[k], pixels + py * rowStride + px * 4, 4);
    }
}

// Fills, copies and displaces in turn, each step on its own part of the target. Source coordinates
// plus (shiftX, shiftY) give destination coordinates; the clip and the map rectangle are moved by
// that shift before they are compared with the target.
bool DisplacementMapFilter::Apply(OffscreenBuffer* source, const Rect& sourceRect, OffscreenBuffer* destination,
                                  const Rect& destinationRect, const Rect& clip, const FilterScale& scale) {
    if (!HasArea(destinationRect) || sourceRect.IsEmpty()) return true;
    if (!IsFilterSurface(*source) || !IsFilterSurface(*destination)) return false;
    // 1. The map at the stage scale.
    OffscreenBuffer* map = mapBitmap && mapBitmap->IsValid() ? mapBitmap->surface : nullptr;
    if (map) {
        // Adding 0.99 before truncating rounds a part pixel up: 33 * 1.5 = 49.5 gives 50, while
        // 100 * 1.5 stays 150. A map that can't be had at the needed size leaves map null, and the
        // source is then copied undisplaced.
        const int32_t mw = TruncateDoubleToInt(map->width * scale.x + 0.99);
        const int32_t mh = TruncateDoubleToInt(map->height * scale.y + 0.99);
        if (mw != map->width || mh != map->height)
            map = mw > 0 && mh > 0 && mw <= BitmapData::kMaxSide && mh <= BitmapData::kMaxSide
                      ? mapBitmap->GetScaledCopy(mw, mh)
                      : nullptr;
    }
    // 2, 3. Margins and the shift from source to destination positions.
    if (!mapReachValid) MeasureMap();
    const int32_t mx = mode == kColor ? DisplacementMargin(mapReachX, scaleX, scale.x) : 0;
    const int32_t my = mode == kColor ? DisplacementMargin(mapReachY, scaleY, scale.y) : 0;
    Rect grown;
    // Called with one unit per pixel, so gx and gy are in pixels. In kColor mode with a margin of
    // 10 and both rectangles starting at 0, the target starts at 10, gx is 10 and shiftX is 20.
    GrowBounds(clip, sourceRect, &grown, 1, scale);
    const int32_t gx = sourceRect.xmin - grown.xmin, gy = sourceRect.ymin - grown.ymin;
    Rect target = destinationRect;
    target.Offset(mx, my);
    const int32_t shiftX = target.xmin - sourceRect.xmin + gx, shiftY = target.ymin - sourceRect.ymin + gy;
    // 4, 5. Outside the clip the colour shows.
    premultipliedColor = PremultiplyColor(color | 0xFF000000u, color >> 24);
    Rect movedClip = clip;
    movedClip.Offset(shiftX, shiftY);
    Rect pieces[4];
    destination->Lock();
    if (destination->bits) {
        // The pieces are the parts of the target left after the moved clip is taken out, four at
        // most.
        for (int32_t i = 0, n = SubtractRect(movedClip, target, pieces); i < n; ++i)
            FillSurfaceRect(destination, pieces[i], premultipliedColor);
    }
    destination->Unlock();
    // 6. Without a map the source shows undisplaced.
    if (!map) {
        CopySurfacePixels(*source, *destination, sourceRect, Point{target.xmin, target.ymin}, nullptr, nullptr, true,
                          nullptr);
        return true;
    }
    // 7. Outside the map (and inside the clip) the source shows undisplaced.
    Rect mapRect{TruncateDoubleToInt(mapPointX * scale.x), 0, TruncateDoubleToInt(mapPointY * scale.y), 0};
    mapRect.xmax = mapRect.xmin + map->width;
    mapRect.ymax = mapRect.ymin + map->height;
    // Until here the rectangle was in source coordinates, at the size of the scaled map.
    mapRect.Offset(shiftX, shiftY);
    Rect insideClip;
    Rect::Intersect(target, movedClip, &insideClip);
    if (HasArea(insideClip)) {
        for (int32_t i = 0, n = SubtractRect(mapRect, insideClip, pieces); i < n; ++i) {
            Rect back = pieces[i];
            // The pieces are in destination coordinates, so the shift is undone to find the source
            // pixels.
            back.Offset(-shiftX, -shiftY);
            CopySurfacePixels(*source, *destination, back, Point{pieces[i].xmin, pieces[i].ymin}, nullptr, nullptr,
                              true, nullptr);
        }
    }
    // 8. Under the map each pixel is fetched from where the map points.
    Rect displaced;
    Rect::Intersect(target, mapRect, &displaced);
    // Confining the loop to the destination and to mapRect keeps both the output and the map row
    // indices in range.
    Rect::Intersect(displaced, Rect{0, destination->width, 0, destination->height}, &displaced);
    if (!HasArea(displaced) || !HasArea(target) || !Rect::Overlaps(target, mapRect)) return true;
    FilterSource read(source, destination, clip);
    if (!read.ok) return false;
    OffscreenBuffer* reading = read.surface;
    const int32_t w = read.width, h = read.height;
    const bool mapAlpha = map->format == SurfaceFormat::Argb32;
    // The scale in 1/256 steps: a scale of 20 is 5120. A map channel of 192 then gives 64 * 5120
    // >> 8 = 1280, also in 1/256 pixel, which is 5 whole pixels; this agrees with 64 * 20 / 256.
    const int64_t sx = int64_t(TruncateDoubleToInt(double(scaleX) * scale.x * 256.0));
    const int64_t sy = int64_t(TruncateDoubleToInt(double(scaleY) * scale.y * 256.0));
    if (destination->Lock() && reading->Lock() && map->Lock()) {
        const uint8_t* pixels = reading->Row(0);
        // Row 0 is the starting point in either layout, so a bottom-up surface needs a negative
        // step to reach row 1.
        const int32_t stride = reading->bottomUp ? -reading->rowStride : reading->rowStride;
        for (int32_t y = displaced.ymin; y < displaced.ymax; ++y) {
            auto* out = reinterpret_cast<uint32_t*>(destination->Row(y));
            const auto* mapRow = reinterpret_cast<const uint32_t*>(map->Row(y - mapRect.ymin));
            for (int32_t x = displaced.xmin; x < displaced.xmax; ++x) {
                uint32_t m = mapRow[x - mapRect.xmin];
                if (mapAlpha) m = UnpremultiplyColor(m);
                const int32_t cx = SelectedChannel(m, componentX), cy = SelectedChannel(m, componentY);
                const int64_t vx = cx < 0 ? 0 : ((cx - 128) * sx) >> 8;
                const int64_t vy = cy < 0 ? 0 : ((cy - 128) * sy) >> 8;
                // The low 8 bits are the fraction and the shift below rounds down, so the fraction
                // is positive for negative displacements too: -100 splits into -1 pixel and
                // 156/256.
                const int32_t fx = int32_t(vx & 255), fy = int32_t(vy & 255);
                int64_t px = int64_t(x) - shiftX + (vx >> 8), py = int64_t(y) - shiftY + (vy >> 8);
                // kIgnore drops the displacement axis by axis: a column outside the source goes
                // back to the undisplaced column, while the row may still be displaced.
                if (mode == kIgnore) {
                    if (px < 0 || px >= w) px = int64_t(x) - shiftX;
                    if (py < 0 || py >= h) py = int64_t(y) - shiftY;
                }
                // Positions this far out fetch what any position outside fetches.
                const int64_t limit = int64_t(1) << 30;
                // The limit also keeps the positions in range for the narrowing to int32_t in the
                // FetchQuad call.
                px = px < -limit ? -limit : (px > limit ? limit : px);
                py = py < -limit ? -limit : (py > limit ? limit : py);
                uint32_t q[4];
                FetchQuad(pixels, stride, int32_t(px), int32_t(py), w, h, q);
                // A displacement of whole pixels, including none at all, needs no blending.
                if (fx == 0 && fy == 0) {
                    out[x] = q[0];
                    continue;
                }
                // Weights are in 1/256 and each is rounded down, so they add up to 256 at most and
                // no channel can pass 255. With fx 64 and fy 0 they are 192, 64, 0 and 0, and
                // channel values 200 and 100 blend to 175.
                const uint32_t w0 = ((256 - fy) * (256 - fx)) >> 8, w1 = ((256 - fy) * fx) >> 8;
                const uint32_t w2 = ((256 - fx) * fy) >> 8, w3 = (fx * fy) >> 8;
                uint32_t pixel = 0;
                // All four bytes are blended alike in their stored, premultiplied form, which is
                // why FetchQuad hands out the colour premultiplied as well.
                for (int shift = 0; shift < 32; shift += 8) {
                    const uint32_t v = (((q[0] >> shift) & 0xFF) * w0 + ((q[1] >> shift) & 0xFF) * w1 +
                                        ((q[2] >> shift) & 0xFF) * w2 + ((q[3] >> shift) & 0xFF) * w3) >>
                                       8;
                    pixel |= v << shift;
                }
                out[x] = pixel;
            }
        }
    }
    map->Unlock();
    reading->Unlock();
    destination->Unlock();
    return true;
}

}  // namespace tvx
