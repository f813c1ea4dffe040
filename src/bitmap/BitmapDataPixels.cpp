// The BitmapData methods that change or examine many pixels. Every loop works on the 32-bit stored
// words of format 7 (opaque) and 8 (premultiplied) surfaces; rectangles are whole pixels.
#include <algorithm>
#include <cstring>

#include "bitmap/BitmapData.h"
#include "bitmap/FilterSurface.h"
#include "bitmap/PixelRows.h"
#include "core/MemoryHeap.h"
#include "host/OffscreenBuffer.h"
#include "render/PixelFormat.h"
#include "render/SurfaceCopy.h"

namespace tvx {

namespace {

// A null surface or one without pixels fails here, so the loops below test this before they
// dereference anything.
bool Is32(const OffscreenBuffer* s) { return s && s->bits && IsFilterSurface(*s); }
bool IsOpaque(const OffscreenBuffer& s) { return s.format == SurfaceFormat::Rgb32; }

// No bounds check is made: x and y must already be clipped to the surface. The pointer serves for
// that one row, and callers ask again for each row.
inline uint32_t* At(const OffscreenBuffer& s, int32_t x, int32_t y) { return reinterpret_cast<uint32_t*>(s.Row(y)) + x; }

// A stored word of one format as the other stores it.
inline uint32_t Convert(uint32_t w, const OffscreenBuffer& from, const OffscreenBuffer& to) {
    // Going from premultiplied to opaque, the colour bytes are divided by their alpha and the
    // alpha is then forced to 255. In the other direction the word already fits, since a pixel
    // with alpha 255 is the same premultiplied or not.
    if (IsOpaque(to)) return IsOpaque(from) ? w : (UnpremultiplyColor(w) | 0xFF000000u);
    return w;
}
inline uint32_t Unpremultiplied(uint32_t w, const OffscreenBuffer& s) { return IsOpaque(s) ? w : UnpremultiplyColor(w); }

// The source rectangle clipped to the source, and the same-sized destination rectangle at the point
// clipped to the destination, each shrunk by what the other lost; false when nothing is left. 64-bit, so
// that rectangles and points near the ends of the integer range do not wrap.
bool AlignRects(const OffscreenBuffer& source, const OffscreenBuffer& destination, const Rect& sourceRect,
                const Point& destPoint, Rect* s, Rect* d) {
    if (sourceRect.IsEmpty()) return false;
    // The shift that takes a source coordinate to its destination coordinate. With sourceRect x
    // from -10 to 50, destPoint.x 5, a source 100 wide and a destination 40 wide, dx is 15, x0 is
    // max(-10, 0, -15) = 0 and x1 is min(50, 100, 25) = 25. The source columns are then 0 to 25
    // and the destination columns 15 to 40.
    const int64_t dx = int64_t(destPoint.x) - sourceRect.xmin, dy = int64_t(destPoint.y) - sourceRect.ymin;
    // The bound -dx is the source column that lands on destination column 0, so anything left of
    // it would be written outside the destination.
    const int64_t x0 = std::max({int64_t(sourceRect.xmin), int64_t(0), -dx});
    const int64_t y0 = std::max({int64_t(sourceRect.ymin), int64_t(0), -dy});
    const int64_t x1 = std::min({int64_t(sourceRect.xmax), int64_t(source.width), int64_t(destination.width) - dx});
    const int64_t y1 = std::min({int64_t(sourceRect.ymax), int64_t(source.height), int64_t(destination.height) - dy});
    // Past this test the edges lie inside both surfaces, before and after the shift, so the
    // narrowing to 32 bits below loses nothing.
    if (x0 >= x1 || y0 >= y1) return false;
    *s = Rect{int32_t(x0), int32_t(x1), int32_t(y0), int32_t(y1)};
    *d = Rect{int32_t(x0 + dx), int32_t(x1 + dx), int32_t(y0 + dy), int32_t(y1 + dy)};
    return true;
}

// Runs f(sourceWord, destinationWordPointer) over the aligned rectangles; rows in the order that reads a
// row of a shared surface before it is written. The destination rectangle, or empty.
template <class F>
Rect ForEachPair(OffscreenBuffer* source, OffscreenBuffer* destination, const Rect& sourceRect, const Point& destPoint,
                 F f) {
    Rect s, d;
    // The format tests come before the alignment because AlignRects dereferences both surfaces.
    if (!Is32(source) || !Is32(destination) || !AlignRects(*source, *destination, sourceRect, destPoint, &s, &d))
        return Rect();
    const int32_t w = s.Width(), h = s.Height();
    const bool same = source == destination;
    // Within one surface, moving down or right must start from the far end. If columns 0 to 9
    // moved to 3 to 12 from the left, column 3 would be overwritten before it was read as a source
    // pixel.
    const bool backwards = same && (d.ymin > s.ymin || (d.ymin == s.ymin && d.xmin > s.xmin));
    for (int32_t n = 0; n < h; ++n) {
        const int32_t y = backwards ? h - 1 - n : n;
        const uint32_t* from = At(*source, s.xmin, s.ymin + y);
        uint32_t* to = At(*destination, d.xmin, d.ymin + y);
        if (backwards) {
            for (int32_t x = w - 1; x >= 0; --x) f(from[x], &to[x]);
        } else {
            for (int32_t x = 0; x < w; ++x) f(from[x], &to[x]);
        }
    }
    return d;
}

// Runs f(sourceRow, destinationRow, width) over the aligned rectangles, row by row from the top, when
// no row is written before it is read (different surfaces, or the destination above or left of the source
// in one surface); false, nothing done, otherwise. The destination rectangle goes to *d.
template <class F>
bool ForEachForwardRow(OffscreenBuffer* source, OffscreenBuffer* destination, const Rect& sourceRect,
                       const Point& destPoint, Rect* d, F f) {
    Rect s;
    if (!Is32(source) || !Is32(destination) || !AlignRects(*source, *destination, sourceRect, destPoint, &s, d))
        return false;
    // A refusal happens before f has run, so the caller can fall back on ForEachPair from an
    // untouched state. When the rectangles do not meet, that fallback finds nothing to do either.
    if (source == destination && (d->ymin > s.ymin || (d->ymin == s.ymin && d->xmin > s.xmin))) return false;
    for (int32_t y = 0; y < s.Height(); ++y) f(At(*source, s.xmin, s.ymin + y), At(*destination, d->xmin, d->ymin + y), s.Width());
    return true;
}

}  // namespace

// ---- scroll ----

void ScrollSurfacePixels(OffscreenBuffer* surface, int32_t dx, int32_t dy, int32_t height, int32_t width) {
    if (!surface || !surface->bits || (dx == 0 && dy == 0)) return;
    width = std::min(width, surface->width);
    height = std::min(height, surface->height);
    // Taken in 64 bits because negating the lowest 32-bit integer would overflow.
    const int64_t adx = dx < 0 ? -int64_t(dx) : dx, ady = dy < 0 ? -int64_t(dy) : dy;
    // The routine itself refuses moves as large as the surface: nothing of it would stay visible.
    if (adx >= width || ady >= height) return;
    const int32_t bytes = GetBytesPerPixel(*surface);
    const size_t rowBytes = size_t(width - adx) * size_t(bytes);
    // In a surface 10 wide, dx = 3 moves 7 pixels from column 0 to column 3, and dx = -3 moves 7
    // pixels from column 3 to column 0.
    const int32_t fromX = dx >= 0 ? 0 : int32_t(adx), toX = dx >= 0 ? dx : 0;
    // Moving down runs from the bottom row up, so that a row is read before it is overwritten.
    // With height 5 and dy = 2, rows 4, 3, 2 take rows 2, 1, 0, and rows 0 and 1 keep what they
    // had. For dy = 0 source and target share a row, which is why the copy is memmove.
    if (dy >= 0) {
        for (int32_t y = height - 1; y >= dy; --y)
            std::memmove(surface->Row(y) + int64_t(toX) * bytes, surface->Row(y - dy) + int64_t(fromX) * bytes, rowBytes);
    } else {
        // Moving up runs from the top. With height 5 and dy = -2, rows 0, 1, 2 take rows 2, 3, 4.
        for (int32_t y = 0; y < height + dy; ++y)
            std::memmove(surface->Row(y) + int64_t(toX) * bytes, surface->Row(y - dy) + int64_t(fromX) * bytes, rowBytes);
    }
}

void BitmapData::Scroll(int32_t dx, int32_t dy) {
    // The helper takes height before width, unlike most size pairs in this class.
    if (IsValid()) ScrollSurfacePixels(surface, dx, dy, surface->height, surface->width);
}

// ---- noise ----

namespace {

// The minimal-standard generator's seeding and step.
int32_t NormaliseSeed(int32_t seed) {
    // Brings any seed into 1 to 2147483646. The remainder of a negative number is negative or 0 in
    // C++, so 0 becomes 1 and -5 becomes 6. A state of 0 has to be kept out: the step would turn
    // it into 2147483647 and then stay there for good.
    if (seed < 1) return 1 - (seed % 2147483646);
    if (seed > 2147483646) return 2147483646;
    return seed;
}
inline int32_t NextRandom(int32_t s) {
    // Computes 16807 * s modulo 2147483647 without leaving 32 bits. 127773 and 2836 are the
    // quotient and remainder of 2147483647 by 16807, so neither product overflows. The difference
    // can fall below 1, and adding the modulus brings it back into range.
    int32_t r = 16807 * (s % 127773) - 2836 * (s / 127773);
    if (r < 1) r += 2147483647;
    return r;
}

}  // namespace

void BitmapData::Noise(const Rect& rect, int32_t seed, int32_t low, int32_t high, uint32_t channels, bool grey) {
    if (!IsValid() || rect.IsEmpty()) return;
    Rect r;
    // Rect takes both x bounds first, then both y bounds, and the upper bounds are exclusive.
    Rect::Intersect(rect, Rect{0, surface->width, 0, surface->height}, &r);
    if (r.IsEmpty() || r.Width() <= 0 || r.Height() <= 0) return;
    // The range as the unsigned 32-bit number the draw divides by; a full 2^32 range takes values as they come.
    uint64_t range = uint64_t(int64_t(high) - int64_t(low) + 1) & 0xFFFFFFFFu;
    // A range of 0 would make the draw divide by zero. It arises for the full 32-bit span, and
    // also when high is low - 1: for 10 and 9 the sum is 9 - 10 + 1 = 0.
    if (range == 0) range = uint64_t(1) << 32;
    int32_t s = NormaliseSeed(seed);
    // Each call advances the shared state s, so the number and order of draws decide the picture a
    // seed gives. Reordering the channels below, or drawing for one that is not selected, would
    // change the result for existing seeds.
    auto draw = [&]() -> uint32_t {
        s = NextRandom(s);
        return uint32_t(int64_t(low) + int64_t(uint64_t(uint32_t(s)) % range));
    };
    // A channel that is not selected keeps these values: black for the colours and full alpha.
    uint32_t red = 0, green = 0, blue = 0, alpha = 255;
    const bool transparent = !IsOpaque(*surface);
    for (int32_t y = r.ymin; y < r.ymax; ++y) {
        uint32_t* row = At(*surface, 0, y);
        for (int32_t x = r.xmin; x < r.xmax; ++x) {
            // Grey uses one draw for the three colours and ignores their channel bits; the alpha
            // bit still takes a draw of its own on a transparent bitmap.
            if (grey) {
                red = green = blue = draw();
            } else {
                if (channels & kChannelRed) red = draw();
                if (channels & kChannelGreen) green = draw();
                if (channels & kChannelBlue) blue = draw();
            }
            // Shifts the channels in from the right: red 0x12, green 0x34 and blue 0x56 give
            // 0xFFFFFF12, then 0xFFFF1234, then 0xFF123456. The values are not masked, so they
            // stay in their own bytes when low and high lie in 0 to 255.
            const uint32_t word = (((0xFFFFFF00u | red) << 8 | green) << 8) | blue;
            if (transparent) {
                if (channels & kChannelAlpha) alpha = draw();
                row[x] = PremultiplyColor(word, alpha & 255);
            } else {
                row[x] = word;
            }
        }
    }
}

// ---- threshold, paletteMap, merge, copyChannel ----

uint32_t BitmapData::Threshold(OffscreenBuffer* destination, const Rect& sourceRect, const Point& destPoint,
                               uint32_t threshold, uint32_t color, uint32_t mask, int32_t operation, bool copySource) {
    if (!IsValid() || operation < kThresholdLess || operation > kThresholdGreaterEqual) return 0;
    // The threshold is masked like the pixels, so bits outside the mask do not count. With mask
    // 0x00FF0000, threshold 0x00800000 and the operation ">", the pixel 0xFF900000 is compared as
    // 0x00900000 and passes.
    const uint32_t t = threshold & mask;
    uint32_t count = 0;
    const OffscreenBuffer& from = *surface;
    // Words that need no conversion go through the row form.
    if (Is32(destination) && (!copySource || !IsOpaque(*destination) || IsOpaque(from))) {
        Rect d;
        const bool vector = UseVectorRows();
        // When the row form refuses an overlapping move it has counted nothing, so the loops below
        // still start from 0.
        if (ForEachForwardRow(surface, destination, sourceRect, destPoint, &d, [&](const uint32_t* s, uint32_t* out, int32_t w) {
                count += ThresholdRow(s, out, w, threshold, mask, color, operation, copySource, vector);
            }))
            return count;
    }
    // One loop per operation, so that the test is not chosen again at every pixel.
    auto run = [&](auto pass) {
        ForEachPair(surface, destination, sourceRect, destPoint, [&](uint32_t s, uint32_t* d) {
            // The test sees the stored word, premultiplied when the source is transparent, and
            // compares it unsigned, so under a full mask alpha weighs most. The colour is written
            // as passed and has to be in the destination's stored form already.
            if (pass(s & mask)) {
                *d = color;
                ++count;
            } else if (copySource) {
                *d = Convert(s, from, *destination);
            }
        });
    };
    switch (operation) {
        case kThresholdLess: run([t](uint32_t v) { return v < t; }); break;
        case kThresholdGreater: run([t](uint32_t v) { return v > t; }); break;
        case kThresholdEqual: run([t](uint32_t v) { return v == t; }); break;
        case kThresholdNotEqual: run([t](uint32_t v) { return v != t; }); break;
        case kThresholdLessEqual: run([t](uint32_t v) { return v <= t; }); break;
        // The range check at the top leaves kThresholdGreaterEqual as the one value that gets
        // here.
        default: run([t](uint32_t v) { return v >= t; }); break;
    }
    // The destination is a bare surface without links, so telling the users of its bitmap is left
    // to the caller.
    return count;
}

void BitmapData::PaletteMap(OffscreenBuffer* destination, const Rect& sourceRect, const Point& destPoint,
                            const uint32_t* const tables[4]) {
    if (!IsValid()) return;
    const OffscreenBuffer& from = *surface;
    ForEachPair(surface, destination, sourceRect, destPoint, [&](uint32_t s, uint32_t* d) {
        // The tables are indexed by the true channel values, so the premultiplication is undone
        // first.
        const uint32_t w = Unpremultiplied(s, from);
        const uint32_t a = w >> 24, r = (w >> 16) & 255, g = (w >> 8) & 255, b = w & 255;
        // The tables are in the order red, green, blue, alpha, and need an entry for each index
        // from 0 to 255. A null table leaves its channel as it was. Entries are whole words that
        // are added, so they can move a channel or carry into the next one: if red 0x10 maps to
        // 0x0000FF00, the pixel 0xFF102030 becomes 0xFF011F30. The new alpha is the top byte of
        // the sum.
        const uint32_t sum = (tables[0] ? tables[0][r] : r << 16) + (tables[1] ? tables[1][g] : g << 8) +
                             (tables[2] ? tables[2][b] : b) + (tables[3] ? tables[3][a] : a << 24);
        *d = IsOpaque(*destination) ? (sum | 0xFF000000u) : PremultiplyColor(sum | 0xFF000000u, sum >> 24);
    });
}

void BitmapData::Merge(OffscreenBuffer* source, const Rect& sourceRect, const Point& destPoint,
                       const uint32_t multipliers[4]) {
    if (!IsValid() || !Is32(source)) return;
    const OffscreenBuffer& to = *surface;
    const bool opaque = IsOpaque(to);
    ForEachPair(source, surface, sourceRect, destPoint, [&](uint32_t sw, uint32_t* dw) {
        // Both pixels are blended unpremultiplied; otherwise the alpha of each would also weight
        // its colours.
        const uint32_t s = Unpremultiplied(sw, *source), d = Unpremultiplied(*dw, to);
        uint32_t out = 0;
        // Bytes blue, green, red, alpha with the multipliers red, green, blue, alpha.
        static constexpr int kShift[4] = {16, 8, 0, 24};
        // multipliers[0] acts on bits 16 to 23, [1] on bits 8 to 15, [2] on bits 0 to 7 and [3] on
        // the alpha byte.
        for (int c = 0; c < 4; ++c) {
            const uint32_t m = multipliers[c];
            const uint32_t dc = (d >> kShift[c]) & 255, sc = (s >> kShift[c]) & 255;
            // A multiplier of 0 keeps the destination and 256 takes the source. At 128,
            // destination 100 and source 200 give (100 * 128 + 200 * 128) >> 8 = 150. Multipliers
            // from 0 to 256 keep the result between the two values.
            out |= (((dc * (256 - m) + sc * m) >> 8) & 255) << kShift[c];
        }
        *dw = opaque ? (out | 0xFF000000u) : PremultiplyColor(out | 0xFF000000u, out >> 24);
    });
}

void BitmapData::CopyChannel(OffscreenBuffer* source, const Rect& sourceRect, const Point& destPoint,
                             uint32_t sourceChannel, uint32_t destChannel) {
    if (!IsValid() || !Is32(source)) return;
    // Only the single channel codes have a shift. Any other number, including a combination such
    // as 3 for red and green, gives -1.
    auto shiftOf = [](uint32_t channel) -> int {
        switch (channel) {
            case kChannelRed: return 16;
            case kChannelGreen: return 8;
            case kChannelBlue: return 0;
            case kChannelAlpha: return 24;
            default: return -1;
        }
    };
    const int from = shiftOf(sourceChannel), to = shiftOf(destChannel);
    const OffscreenBuffer& dest = *surface;
    const bool opaque = IsOpaque(dest);
    ForEachPair(source, surface, sourceRect, destPoint, [&](uint32_t sw, uint32_t* dw) {
        // An unknown source code supplies 0, so the destination channel is cleared rather than
        // left alone.
        const uint32_t value = from < 0 ? 0 : (Unpremultiplied(sw, *source) >> from) & 255;
        // Unpremultiplied first, so that a new alpha rescales the colours when the pixel is
        // premultiplied again below.
        uint32_t d = Unpremultiplied(*dw, dest);
        // An unknown destination code leaves the pixel's channels as they were. With source
        // 0xFF804020, red copied to alpha turns 0xFF112233 into 0x80112233. On an opaque
        // destination the alpha is then forced back to 255, so copying into alpha has no effect
        // there.
        if (to >= 0) d = (d & ~(255u << to)) | value << to;
        *dw = opaque ? (d | 0xFF000000u) : PremultiplyColor(d | 0xFF000000u, d >> 24);
    });
}

// ---- copyPixels ----

Rect BitmapData::CopyPixels(OffscreenBuffer* source, const Rect& sourceRect, const Point& destPoint,
                            const OffscreenBuffer* alpha, const Point& alphaPoint, bool mergeAlpha) {
    if (!IsValid() || !Is32(source)) return Rect();
    const OffscreenBuffer& to = *surface;
    const bool opaque = IsOpaque(to);
    if (!alpha) {
        // An opaque source covers whatever lies under it, so merging it is the same as a plain
        // copy.
        if (!mergeAlpha || IsOpaque(*source)) {
            if (source->format == to.format) {
                // Same stored form: rows move as they are (overlap-safe within one surface).
                Rect s, d;
                if (!AlignRects(*source, to, sourceRect, destPoint, &s, &d)) return Rect();
                // Only the row order matters here, because memmove copes with overlap inside a
                // row.
                const bool backwards = source == surface && d.ymin > s.ymin;
                const size_t bytes = size_t(s.Width()) * 4;
                if (source != surface) {
                    const bool vector = UseVectorRows();
                    for (int32_t y = 0; y < s.Height(); ++y)
                        CopyWords(At(*source, s.xmin, s.ymin + y), At(to, d.xmin, d.ymin + y), s.Width(), vector);
                    return d;
                }
                for (int32_t n = 0; n < s.Height(); ++n) {
                    const int32_t y = backwards ? s.Height() - 1 - n : n;
                    std::memmove(At(to, d.xmin, d.ymin + y), At(*source, s.xmin, s.ymin + y), bytes);
                }
                return d;
            }
            return ForEachPair(source, surface, sourceRect, destPoint,
                               [&](uint32_t s, uint32_t* d) { *d = Convert(s, *source, to); });
        }
        Rect merged;
        const bool vector = UseVectorRows();
        // Falls through to the pixel-by-pixel form when the move within one surface needs the
        // backward order.
        if (ForEachForwardRow(source, surface, sourceRect, destPoint, &merged,
                              [&](const uint32_t* s, uint32_t* d, int32_t w) { OverRow(s, d, w, opaque, vector); }))
            return merged;
        return ForEachPair(source, surface, sourceRect, destPoint, [&](uint32_t s, uint32_t* d) {
            const uint32_t v = Over(s, *d);
            *d = opaque ? (UnpremultiplyColor(v) | 0xFF000000u) : v;
        });
    }
    // The alpha pixel for a source pixel lies at the same offset from the alpha point; outside the alpha
    // bitmap the alpha is 0.
    const int64_t ax = int64_t(alphaPoint.x) - sourceRect.xmin, ay = int64_t(alphaPoint.y) - sourceRect.ymin;
    Rect s, d;
    if (!AlignRects(*source, to, sourceRect, destPoint, &s, &d)) return Rect();
    const bool same = source == surface;
    // The same overlap rule as in ForEachPair, applied here because the alpha lookup needs each
    // pixel's position.
    const bool backwards = same && (d.ymin > s.ymin || (d.ymin == s.ymin && d.xmin > s.xmin));
    const int32_t w = s.Width(), h = s.Height();
    const bool opaqueSource = IsOpaque(*source);
    if (!backwards) {
        const bool vector = UseVectorRows();
        // Where the alpha bitmap has no pixel the alpha is 0: the word goes (merging leaves the destination).
        const uint32_t none = opaque ? 0xFF000000u : 0;
        for (int32_t y = 0; y < h; ++y) {
            const int64_t alphaY = s.ymin + y + ay;
            uint32_t* out = At(to, d.xmin, d.ymin + y);
            int64_t lo = 0, hi = 0;
            if (alphaY >= 0 && alphaY < alpha->height) {
                // Columns lo to hi of the row are those that have an alpha pixel. With s.xmin + ax
                // = -5, an alpha bitmap 20 wide and w = 30, lo is 5 and hi is 25. Columns 0 to 4
                // and 25 to 29 then count as alpha 0. For a row outside the alpha bitmap both stay
                // 0, and the second fill below covers the whole row.
                lo = std::clamp<int64_t>(-(s.xmin + ax), 0, w);
                // The lower bound is lo, so the span cannot turn negative when the alpha bitmap
                // lies wholly to one side.
                hi = std::clamp<int64_t>(alpha->width - (s.xmin + ax), lo, w);
            }
            if (!mergeAlpha) {
                std::fill(out, out + lo, none);
                std::fill(out + hi, out + w, none);
            }
            if (hi > lo) {
                MaskRowByAlpha(At(*source, s.xmin + int32_t(lo), s.ymin + y),
                               At(*alpha, int32_t(s.xmin + lo + ax), int32_t(alphaY)), out + lo, int32_t(hi - lo),
                               opaqueSource, mergeAlpha, opaque, vector);
            }
        }
        return d;
    }
    // Only the backward order gets here, from the last row and the last column, so that source
    // pixels are read before they are overwritten.
    for (int32_t n = 0; n < h; ++n) {
        const int32_t y = backwards ? h - 1 - n : n;
        const int64_t alphaY = s.ymin + y + ay;
        const bool rowInside = alphaY >= 0 && alphaY < alpha->height;
        const uint32_t* from = At(*source, s.xmin, s.ymin + y);
        uint32_t* out = At(to, d.xmin, d.ymin + y);
        const uint32_t* alphaRow = rowInside ? At(*alpha, 0, int32_t(alphaY)) : nullptr;
        for (int32_t k = 0; k < w; ++k) {
            const int32_t x = backwards ? w - 1 - k : k;
            const int64_t alphaX = s.xmin + x + ax;
            // Only the top byte of the alpha bitmap's word is used, which is the same in both
            // stored forms. The column test comes before the read because the alpha bitmap may be
            // narrower than the copied area.
            const uint32_t a = alphaRow && alphaX >= 0 && alphaX < alpha->width ? alphaRow[alphaX] >> 24 : 0;
            // An opaque source is given alpha 255 before scaling, so the result is a proper
            // premultiplied word.
            const uint32_t masked = MulWord(IsOpaque(*source) ? (from[x] | 0xFF000000u) : from[x], a);
            if (mergeAlpha) {
                const uint32_t v = Over(masked, out[x]);
                out[x] = opaque ? (UnpremultiplyColor(v) | 0xFF000000u) : v;
            } else {
                out[x] = opaque ? (UnpremultiplyColor(masked) | 0xFF000000u) : masked;
            }
        }
    }
    return d;
}

// ---- pixelDissolve ----

namespace {

// Indexed by the number of bits in the walk's state, which is at least 2 because each axis must
// supply one.
constexpr uint32_t kDissolveTapTable[33] = {
    0,         0,         0x3,       0x6,       0xC,       0x14,      0x30,      0x60,      0xB8,
    0x110,     0x240,     0x500,     0xCA0,     0x1B00,    0x3500,    0x6000,    0xB400,    0x12000,
    0x20400,   0x72000,   0x90000,   0x140000,  0x300000,  0x420000,  0xD80000,  0x1200000, 0x3880000,
    0x7200000, 0x9000000, 0x14000000, 0x32800000, 0x48000000, 0xA3000000};

// The number of bits needed to hold v, not the number of set bits: 5 gives 3 and 0 gives 0.
int32_t BitCount(uint32_t v) {
    int32_t n = 0;
    while (v) v >>= 1, ++n;
    return n;
}

}  // namespace

uint32_t BitmapData::PixelDissolve(OffscreenBuffer* source, const Rect& sourceRect, OffscreenBuffer* destination,
                                   const Point& destPoint, uint32_t seed, int64_t count, uint32_t fill) {
    if (!Is32(source) || !Is32(destination)) return seed;
    // The fill is otherwise written as passed, so for a transparent destination it has to be
    // premultiplied already.
    if (IsOpaque(*destination)) fill |= 0xFF000000u;
    Rect s, d;
    if (!AlignRects(*source, *destination, sourceRect, destPoint, &s, &d)) return seed;
    const int32_t w = s.Width(), h = s.Height();
    // Enough bits for the largest column and row. A 100 x 60 area gives 7 and 6 bits, so the walk
    // covers 128 x 64 positions and uses table entry 13.
    const int32_t nx = BitCount(uint32_t(w - 1)), ny = BitCount(uint32_t(h - 1));
    // A side of one pixel needs 0 bits; the walk does not run then, nothing changes and the seed
    // comes back as it was.
    if (nx < 1 || ny < 1) return seed;
    const uint32_t taps = kDissolveTapTable[nx + ny];
    const bool same = source == destination;
    // Within one surface the pixel is replaced by the fill colour; between two surfaces it is
    // copied from the source.
    auto dissolve = [&](int32_t x, int32_t y) {
        uint32_t* to = At(*destination, d.xmin + x, d.ymin + y);
        *to = same ? fill : Convert(*At(*source, s.xmin + x, s.ymin + y), *source, *destination);
    };
    // The walk's state is never 0, so it cannot reach this corner. The pixel is done on each call
    // and is not counted, even when count is 0.
    dissolve(0, 0);
    // The walk never reaches every pixel more than once a period: w x h - 1 is the most it can count.
    const int64_t most = int64_t(w) * h - 1;
    const int64_t wanted = count < 0 ? 0 : (count > most ? most : count);
    // A state of 0 would shift to 0 for ever and repeat the corner pixel, so a zero seed starts
    // from the taps instead.
    uint32_t state = seed ? seed : taps;
    const uint32_t xMask = (uint32_t(1) << nx) - 1;
    for (int64_t done = 0; done < wanted;) {
        // The low nx bits are the column and the rest is the row. A seed with bits above nx + ny
        // gives a row outside the area and is skipped until the shifts have brought it down.
        const uint32_t x = state & xMask, y = state >> nx;
        // Positions that exist only because the sides were rounded up to powers of two are passed
        // over without being counted.
        if (x < uint32_t(w) && y < uint32_t(h)) {
            dissolve(int32_t(x), int32_t(y));
            ++done;
        }
        // The bit shifted out decides whether the taps are mixed in.
        state = (state & 1) ? (state >> 1) ^ taps : state >> 1;
    }
    // This state has not been drawn yet, so passing it as the next call's seed continues the walk
    // without repeating the last pixel.
    return state;
}

// ---- floodFill ----

bool BitmapData::FloodFill(OffscreenBuffer* surface, int32_t x, int32_t y, uint32_t color, Rect* changed) {
    changed->SetEmpty();
    if (!Is32(surface)) return false;
    const int32_t width = surface->width, height = surface->height;
    // Done before the comparison with the old word, which always has alpha 255 in an opaque
    // surface.
    if (IsOpaque(*surface)) color |= 0xFF000000u;
    if (x < 0 || y < 0 || x >= width || y >= height) return false;
    const uint32_t old = *At(*surface, x, y);
    // This test also makes the fill end. A pixel counts as visited because it no longer equals
    // old; if both colours were the same, filled pixels would be entered again and again.
    if (old == color) return false;
    struct Segment {
        // A span left to right whose neighbouring row, y + dy, is still to be searched; dy is 1 or
        // -1.
        int32_t y, left, right, dy;
    };
    constexpr int32_t kStackSize = 16000;
    auto* stack = static_cast<Segment*>(AllocateMemory(sizeof(Segment) * kStackSize));
    if (!stack) return false;
    int32_t top = 0;
    bool overflow = false;
    // A segment's next row is row + dy; only rows inside the bitmap are pushed.
    auto push = [&](int32_t row, int32_t left, int32_t right, int32_t dy) {
        const int64_t next = int64_t(row) + dy;
        if (next < 0 || next >= height) return;
        // A full stack ends the fill. What has been coloured by then stays, and the rectangle
        // reported covers it.
        if (top >= kStackSize - 1) {
            overflow = true;
            return;
        }
        stack[top++] = Segment{row, left, right, dy};
    };
    int32_t minX = x, maxX = x, minY = y, maxY = y;
    bool any = false;
    // The seed row going up, then the row below it going down. Spans are pushed back towards the row they
    // came from only where they reach past it, so a long corridor keeps the stack short.
    push(y, x, x, 1);
    // Pushed last and so popped first: its next row is y itself, which gets filled before the row
    // below is searched. Row y + 1 may lie outside the bitmap; push checks only the row to be
    // searched.
    push(y + 1, x, x, -1);
    while (top > 0 && !overflow) {
        const Segment seg = stack[--top];
        const int32_t row = seg.y + seg.dy, x1 = seg.left, x2 = seg.right, dy = seg.dy;
        uint32_t* words = At(*surface, 0, row);
        int32_t rowMin = width, rowMax = -1;
        // Fills leftwards from the span's first column, possibly past the span that led here.
        int32_t px = x1;
        while (px >= 0 && words[px] == old) words[px--] = color;
        int32_t left;
        if (px == x1) {
            // Nothing at x1: look for the next run inside the span.
            ++px;
            while (px <= x2 && (px >= width || words[px] != old)) ++px;
            if (px > x2 || px >= width) continue;
            left = px;
        } else {
            left = px + 1;
            rowMin = left, rowMax = x1;
            // If the parent span was 10 to 20 and this run reaches left to 7, columns 7 to 9 have
            // not been searched in the direction the fill came from, so they are sent back that
            // way.
            if (left < x1) push(row, left, x1 - 1, -dy);
            px = x1 + 1;
        }
        for (;;) {
            // On the first pass the run may already have been started to the left, so left can be
            // smaller than runStart, and no new pixel need be found here.
            const int32_t runStart = px;
            while (px < width && words[px] == old) words[px++] = color;
            if (px > runStart) rowMin = std::min(rowMin, runStart), rowMax = std::max(rowMax, px - 1);
            push(row, left, px - 1, dy);
            // px - 1 is the run's last column. With a parent span ending at 20 and a run reaching
            // 25, columns 21 to 25 are sent back. A run that ends at 20 or earlier sends nothing.
            if (px > x2 + 1) push(row, x2 + 1, px - 1, -dy);
            ++px;
            while (px <= x2 && (px >= width || words[px] != old)) ++px;
            // A run starting beyond the parent span does not touch it, so it is left for other
            // segments to reach.
            if (px > x2 || px >= width) break;
            left = px;
        }
        if (rowMax >= rowMin) {
            any = true;
            minX = std::min(minX, rowMin), maxX = std::max(maxX, rowMax);
            minY = std::min(minY, row), maxY = std::max(maxY, row);
        }
    }
    FreeMemory(stack);
    // The bounds gathered so far are inclusive, and Rect wants exclusive upper edges.
    if (any) *changed = Rect{minX, maxX + 1, minY, maxY + 1};
    return any;
}

// ---- getColorBoundsRect ----

bool BitmapData::GetColorBoundsRect(OffscreenBuffer* surface, uint32_t mask, uint32_t color, bool find, Rect* out) {
    *out = Rect{0, 0, 0, 0};
    if (!Is32(surface)) return false;
    // Alpha is forced into both, so a colour passed without alpha can still equal the stored words
    // of an opaque surface.
    if (IsOpaque(*surface)) mask |= 0xFF000000u, color |= 0xFF000000u;
    const int32_t w = surface->width, h = surface->height;
    // With find false the test is reversed, giving the bounds of the pixels that differ from the
    // colour. The colour is not masked, so it must have no bits outside the mask to match
    // anything. Words are compared as stored, premultiplied in a transparent surface.
    auto match = [&](int32_t x, int32_t y) { return ((*At(*surface, x, y) & mask) == color) == find; };
    int32_t top = -1, x0 = 0;
    for (int32_t y = 0; y < h && top < 0; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            if (match(x, y)) {
                top = y, x0 = x;
                break;
            }
        }
    }
    // Finding nothing is still a success, with an empty rectangle; false is kept for a surface
    // that cannot be read.
    if (top < 0) return true;
    int32_t bottom = top, x1 = x0;
    // Searches upwards and from the right, so x1 is the last match in the bottom row. The search
    // cannot fail, since the top row holds a match.
    for (int32_t y = h - 1, found = 0; y >= top && !found; --y) {
        for (int32_t x = w - 1; x >= 0; --x) {
            if (match(x, y)) {
                bottom = y, x1 = x, found = 1;
                break;
            }
        }
    }
    // The top row's first match can lie right of the bottom row's last one. After the swap both
    // columns are known to hold a match, so only the columns outside them still need searching.
    // Matches at 12 in the top row and 5 in the bottom row leave columns 0 to 4 and those from 13
    // on.
    if (x0 > x1) std::swap(x0, x1);
    int32_t left = x0, right = x1;
    auto columnMatches = [&](int32_t x) {
        for (int32_t y = top; y <= bottom; ++y)
            if (match(x, y)) return true;
        return false;
    };
    // With a single row, x0 and x1 are already its first and last matches.
    if (bottom != top) {
        for (int32_t x = 0; x < x0; ++x) {
            if (columnMatches(x)) {
                left = x;
                break;
            }
        }
        for (int32_t x = w - 1; x > x1; --x) {
            if (columnMatches(x)) {
                right = x;
                break;
            }
        }
    }
    *out = Rect{left, right + 1, top, bottom + 1};
    return true;
}

// ---- hitTest ----

bool BitmapData::HitTestRect(uint32_t threshold, const Point& position, const Rect& rect) const {
    if (!IsValid() || rect.IsEmpty()) return false;
    // The edges are worked out in 64 bits because a position near the end of the integer range
    // plus the size would wrap.
    const int64_t x0 = std::max<int64_t>(position.x, rect.xmin), y0 = std::max<int64_t>(position.y, rect.ymin);
    const int64_t x1 = std::min<int64_t>(int64_t(position.x) + Width(), rect.xmax);
    const int64_t y1 = std::min<int64_t>(int64_t(position.y) + Height(), rect.ymax);
    if (x0 >= x1 || y0 >= y1) return false;
    // An opaque bitmap is solid, so overlapping is enough and the threshold plays no part.
    if (IsOpaque(*surface)) return true;
    // Alpha is the top byte, so comparing whole words compares alpha. With threshold 128 the limit
    // is 0x80000000: alpha 128 passes with any colour and alpha 127 with none. With threshold 0
    // every pixel passes.
    const uint32_t limit = (threshold & 255) << 24;
    for (int64_t y = y0; y < y1; ++y) {
        const uint32_t* row = At(*surface, 0, int32_t(y - position.y));
        for (int64_t x = x0; x < x1; ++x)
            if (row[x - position.x] >= limit) return true;
    }
    return false;
}

bool BitmapData::HitTestPoint(uint32_t threshold, const Point& position, const Point& point) const {
    if (!IsValid()) return false;
    const int64_t x = int64_t(point.x) - position.x, y = int64_t(point.y) - position.y;
    // Every edge of the placed rectangle counts.
    if (x < 0 || y < 0 || x > Width() || y > Height()) return false;
    // For an opaque bitmap a point exactly on the right or bottom edge is therefore a hit.
    if (IsOpaque(*surface)) return true;
    // On the right and bottom edges there is no pixel and this gives 0, which never passes the
    // test below.
    const uint32_t p = GetPixel32(int32_t(x), int32_t(y));
    // The comparison is strict, unlike the one for rectangles, and includes the colour bits. With
    // threshold 128, 0x80000001 passes but 0x80000000, black at the same alpha, does not. With
    // threshold 0 a pixel stored as 0 is a miss.
    return p > ((threshold & 255) << 24);
}

bool BitmapData::HitTestBitmap(uint32_t threshold, const Point& position, const BitmapData& other,
                               uint32_t otherThreshold, const Point& otherPosition) const {
    if (!IsValid() || !other.IsValid()) return false;
    const Rect mine{position.x, int32_t(int64_t(position.x) + Width()), position.y,
                    int32_t(int64_t(position.y) + Height())};
    const Rect theirs{otherPosition.x, int32_t(int64_t(otherPosition.x) + other.Width()), otherPosition.y,
                      int32_t(int64_t(otherPosition.y) + other.Height())};
    const bool alphaA = !IsOpaque(*surface), alphaB = !IsOpaque(*other.surface);
    if (!alphaA && !alphaB) return Rect::Overlaps(mine, theirs);
    // With one opaque bitmap the question is whether the transparent one has a dense enough pixel
    // inside the other's rectangle. The opaque one's threshold is ignored.
    if (alphaA && !alphaB) return HitTestRect(threshold, position, theirs);
    if (!alphaA) return other.HitTestRect(otherThreshold, otherPosition, mine);
    // The common rectangle of the two; when they do not overlap the loops below have nothing to
    // run over.
    const int64_t x0 = std::max(mine.xmin, theirs.xmin), x1 = std::min(mine.xmax, theirs.xmax);
    const int64_t y0 = std::max(mine.ymin, theirs.ymin), y1 = std::min(mine.ymax, theirs.ymax);
    const uint32_t limitA = (threshold & 255) << 24, limitB = (otherThreshold & 255) << 24;
    for (int64_t y = y0; y < y1; ++y) {
        const uint32_t* a = At(*surface, 0, int32_t(y - position.y));
        const uint32_t* b = At(*other.surface, 0, int32_t(y - otherPosition.y));
        for (int64_t x = x0; x < x1; ++x)
            if (a[x - position.x] >= limitA && b[x - otherPosition.x] >= limitB) return true;
    }
    return false;
}

// ---- draw, colorTransform ----

void BitmapData::DrawBitmap(const BitmapData& source, const TransformMatrix& matrix, const ColorTransformRecord* ct,
                            const Rect& clip, bool smoothing) {
    if (!IsValid() || !source.IsValid()) return;
    // Drawing a bitmap into itself reads from a copy.
    BitmapData* copy = &source == this ? ConstructCopy(player, source) : nullptr;
    const BitmapData& from = copy ? *copy : source;
    // A copy made without enough memory has no surface: nothing is drawn then, but it still gets
    // its Release below.
    if (from.IsValid()) {
        PixelBuffer view;
        view.Init();
        view.WrapSurface(from.surface, from.Width(), from.Height());
        DrawPixelBufferIntoSurface(surface, &view, matrix, clip, ct, smoothing, player);
        TransformMatrix m = matrix;
        Rect area;
        // The source's rectangle in this bitmap's pixels; for a rotated image it is the box around
        // it, so it can be larger than what was drawn.
        m.TransformRect(Rect{0, from.Width(), 0, from.Height()}, &area);
        if (!area.IsEmpty()) {
            // The margin takes in edge pixels that are only partly covered, and the clip then cuts
            // the area to where drawing was allowed.
            area.Inflate(1);
            Rect::Intersect(area, clip, &area);
            InvalidateUsers(area);
        }
    }
    // Gives up the single reference a new bitmap starts with, once the drawing no longer needs its
    // pixels.
    if (copy) copy->Release();
}

void BitmapData::ColorTransform(const Rect& rect, const ColorTransformRecord& ct) {
    if (!IsValid() || rect.IsEmpty()) return;
    Rect r;
    Rect::Intersect(rect, Rect{0, Width(), 0, Height()}, &r);
    if (r.IsEmpty() || r.Width() <= 0 || r.Height() <= 0) return;
    const bool opaque = IsOpaque(*surface);
    for (int32_t y = r.ymin; y < r.ymax; ++y) {
        uint32_t* row = At(*surface, 0, y);
        for (int32_t x = r.xmin; x < r.xmax; ++x) {
            // The multipliers and adders apply to true channel values, so the premultiplication is
            // undone first.
            const uint32_t c = opaque ? row[x] : UnpremultiplyColor(row[x]);
            // An opaque bitmap must keep alpha 255, so the alpha part of the transform is ignored
            // for it.
            const uint32_t a = opaque ? 255 : ColorTransformRecord::ApplyChannel(c >> 24, ct.alphaMultiplier, ct.alphaAdder);
            // Opaque until premultiplied by the new alpha (which multiplies every byte, alpha too).
            const uint32_t out = 0xFF000000u |
                                 uint32_t(ColorTransformRecord::ApplyChannel((c >> 16) & 255, ct.redMultiplier, ct.redAdder)) << 16 |
                                 uint32_t(ColorTransformRecord::ApplyChannel((c >> 8) & 255, ct.greenMultiplier, ct.greenAdder)) << 8 |
                                 ColorTransformRecord::ApplyChannel(c & 255, ct.blueMultiplier, ct.blueAdder);
            row[x] = opaque ? out : PremultiplyColor(out, a);
        }
    }
    // The rectangle is passed as given; each link cuts it to the bitmap when it accumulates the
    // change. A rectangle wholly outside has already returned above and notifies nobody.
    InvalidateUsers(rect);
}

}  // namespace tvx
