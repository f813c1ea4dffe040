#include "render/RowResolver.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>

#include "core/Point.h"
#include "core/TransformMatrix.h"
#include "render/CoverageRun.h"
#include "render/BitmapFill.h"
#include "render/FillRecord.h"
#include "render/GradientFill.h"
#include "render/GlyphRunFill.h"
#include "render/PixelBlend.h"
#include "render/PixelRows.h"
#include "render/ScanlineRenderer.h"

namespace tvx {

namespace {

constexpr int32_t kNoPixel = -32000;

// Lane arithmetic of the plain resolver: four 16-bit lanes in one 64-bit word.
struct PlainLanes {
    static PixelLanes Over(PixelLanes s, PixelLanes d) { return LanesOver(s, d); }
    static PixelLanes Times(PixelLanes c, int32_t k) { return c * PixelLanes(k); }
    static PixelLanes Shift(PixelLanes c, int32_t s) { return LanesShiftRight(c, s); }
    static void BlendChunk(const PixelLanes* s, PixelLanes* d, int32_t n) { BlendOverRunPlain(s, d, n); }
    static void Store(ScanlineRenderer* r, int32_t x, PixelLanes p) { r->WritePixel(x, p); }
    static bool StoreColor(ScanlineRenderer*, int32_t, int32_t, PixelLanes) { return false; }
    static bool LayColorOver(ScanlineRenderer*, int32_t, int32_t, PixelLanes) { return false; }
    // Composites every sub-row's stack from its fills.
    static constexpr bool kRecordedColors = false;
};

// The vector resolver: runs of pixels are blended two to an SSE2 register and stored with
// saturating packs. Single pixels stay in a 64-bit general register, whose four 16-bit lanes
// already work in parallel and cost no moves between register files. Lane values stay below
// 65536 in every product (colours up to 255 times factors up to 256, sums up to 16 x 255), so
// the 16-bit lanes of SSE2 give the plain results exactly.
struct VectorLanes {
    static __m128i In(PixelLanes p) { return _mm_cvtsi64_si128(int64_t(p)); }
    static PixelLanes Over(PixelLanes s, PixelLanes d) { return LanesOver(s, d); }
    static PixelLanes Times(PixelLanes c, int32_t k) { return c * PixelLanes(k); }
    static PixelLanes Shift(PixelLanes c, int32_t s) { return LanesShiftRight(c, s); }
    static void BlendChunk(const PixelLanes* s, PixelLanes* d, int32_t n) { BlendOverRunVector(s, d, n); }
    static void Store(ScanlineRenderer* r, int32_t x, PixelLanes p) { StoreBlendedPixel(r, x, p); }
    // One colour over whole pixels: straight onto 32-bit rows, without the chunk buffers.
    static bool StoreColor(ScanlineRenderer* r, int32_t x0, int32_t x1, PixelLanes c) {
        return StoreColorRow32(r, x0, x1, c);
    }
    static bool LayColorOver(ScanlineRenderer* r, int32_t x0, int32_t x1, PixelLanes c) {
        return LaySolidsOverRow32(r, x0, x1, &c, 1);
    }
    // Takes the colours composited when solid stacks were recorded.
    static constexpr bool kRecordedColors = true;
};

// A run whose stacks start from the destination gives sub-row colours that already hold what lies
// below them. `lift` (when given) gains, per such sub-row, what its alpha lacks of 255: the pixel's
// average is laid over the destination with those sub-rows counted opaque, so that the destination
// shows through only the samples that are not covered.
template <class Ops>
PixelLanes CompositeRunWith(ScanlineRenderer* r, CoverageRun* run, int32_t px, int32_t prow, int32_t* lift = nullptr) {
    const uint32_t key = (uint32_t(prow) << 16) | (uint32_t(px) & 0xffff);
    // Each fill keeps its colour at the last pixel asked, so sub-rows share one evaluation.
    auto colorOf = [key, px](FillRecord* f) {
        if (f->kind != kFillSolid && f->cachedKey != key) {
            if (FillSampler sampler = g_fillSamplers[f->kind]) sampler(f, px, &f->color);
            f->cachedKey = key;
        }
        return f->color;
    };
    if (Ops::kRecordedColors && !run->hasNonSolid && !run->needsDestination) {
        if (!run->rowsDiffer) return Ops::Times(run->RowColor(run->rowCount - 1), run->rowCount);
        PixelLanes sum = 0;
        for (int32_t row = 0; row < run->rowCount; ++row) sum += run->RowColor(row);
        return sum;
    }
    if (!run->hasTransparent) {
        auto top = [&](int32_t row) {
            FillRecord* f = run->Fill(row, 0);
            const PixelLanes c = colorOf(f);
            return f->kind == kFillSolid ? c : WithOpaqueAlpha(c);
        };
        if (!run->rowsDiffer) return Ops::Times(top(run->rowCount - 1), run->rowCount);
        PixelLanes sum = 0;
        for (int32_t row = 0; row < run->rowCount; ++row) sum += top(row);
        return sum;
    }
    PixelLanes sum = 0;
    for (int32_t row = run->rowCount - 1; row >= 0; --row) {
        int32_t n = run->FillCount(row);
        PixelLanes c;
        if (run->needsDestination) {
            c = r->ReadPixel(px);
        } else {
            c = colorOf(run->Fill(row, n - 1));
            --n;
        }
        for (int32_t i = n - 1; i >= 0; --i) {
            FillRecord* f = run->Fill(row, i);
            if (f->kind == kFillGlyphTransform) {
                // Changes the colour below by its glyphs' coverage.
                c = TransformByChannelGlyphs(f, px, c);
                continue;
            }
            if (f->layers) {
                // A blend group consumes its fills from here upwards.
                FillRecord* stack[kRunStackDepth];
                run->CopyStack(row, stack);
                i = r->CompositeFillStack(stack, i + 1, px, key, &c, -1);
                continue;
            }
            c = Ops::Over(colorOf(f), c);
        }
        const int32_t rows = run->rowsDiffer ? 1 : run->rowCount;
        if (lift && run->needsDestination) *lift += std::max(0, 255 - int32_t(LaneAlpha(c))) * rows;
        if (!run->rowsDiffer) return Ops::Times(c, run->rowCount);
        sum += c;
    }
    return sum;
}

// Summed samples of a pixel (shifted right by `shift` to their average) laid over the destination,
// the samples that already hold it counted opaque through `lift`.
inline PixelLanes OverDestination(PixelLanes sums, int32_t lift, PixelLanes destination, int32_t shift) {
    const uint32_t weight = std::min((LaneAlpha(sums) + uint32_t(lift)) >> shift, 256u);
    return LanesShiftRight(sums, shift) + (((destination * PixelLanes(256 - weight)) >> 8) & kLaneByteMask);
}

// Lane-wise sums that may wrap: a pixel's steps and parts add up to its true sum.
inline PixelLanes AddLanes(PixelLanes a, PixelLanes b) {
    return PixelLanes(_mm_cvtsi128_si64(_mm_add_epi16(_mm_cvtsi64_si128(int64_t(a)), _mm_cvtsi64_si128(int64_t(b)))));
}
inline PixelLanes SubtractLanes(PixelLanes a, PixelLanes b) {
    return PixelLanes(_mm_cvtsi128_si64(_mm_sub_epi16(_mm_cvtsi64_si128(int64_t(a)), _mm_cvtsi64_si128(int64_t(b)))));
}

// The one sampled fill of a row whose stacks are each an opaque solid colour or that fill alone,
// opaque: a gradient or a bitmap. Null when another kind of stack or a second such fill shows.
FillRecord* SingleSampledFill(const RunPool& pool, int32_t rows) {
    FillRecord* sampled = nullptr;
    for (int32_t row = 0; row < rows; ++row) {
        const RowSpan* span = pool.Spans(row);
        for (int32_t i = 0, n = pool.SpanCount(row); i < n; ++i) {
            const SpanStack* stack = span[i].stack;
            if (stack->count == 0 || !(stack->hasNonSolid | stack->hasTransparent | stack->needsDestination)) continue;
            FillRecord* f = stack->fills[0];
            if (stack->hasTransparent || stack->needsDestination || stack->count != 1 ||
                (f->kind != kFillBitmap && f->kind != kFillGradient) || (sampled && f != sampled))
                return nullptr;
            sampled = f;
        }
    }
    return sampled;
}

using FillRunSampler = void (*)(FillRecord* fill, int32_t x0, int32_t x1, PixelLanes* out);

// The run sampler of a gradient or bitmap fill.
FillRunSampler RunSamplerOf(const FillRecord* f) {
    return f->kind == kFillBitmap ? SampleBitmapFillRun : f->kind == kFillGradient ? SampleGradientFillRun : nullptr;
}

// The run sampler of a run whose sub-rows each show one and the same gradient or bitmap fill,
// which reads nothing below it; null for any other run.
FillRunSampler RunSamplerOf(const CoverageRun* run) {
    if (run->rowsDiffer || run->needsDestination || run->FillCount(0) != 1) return nullptr;
    return RunSamplerOf(run->Fill(0, 0));
}

// Sub-pixels where two sub-rows show different fills (nothing counting as a stack of its own).
int64_t StackDifference(const RowSpan* a, int32_t na, const RowSpan* b, int32_t nb) {
    if (na == 0 || nb == 0) return 0;
    int64_t total = 0;
    int32_t i = 0, j = 0, x = std::min(a[0].x0, b[0].x0);
    auto shown = [](const RowSpan* span, int32_t n, int32_t k, int32_t at) -> const SpanStack* {
        return k < n && span[k].x0 <= at && span[k].stack->count ? span[k].stack : nullptr;
    };
    auto nextEnd = [](const RowSpan* span, int32_t n, int32_t k, int32_t at) {
        return k >= n ? INT32_MAX : span[k].x0 > at ? span[k].x0 : span[k].x1;
    };
    while (i < na || j < nb) {
        const SpanStack* sa = shown(a, na, i, x);
        const SpanStack* sb = shown(b, nb, j, x);
        const int32_t next = std::min(nextEnd(a, na, i, x), nextEnd(b, nb, j, x));
        if (sa != sb && (!sa || !sb || !sa->SameFills(*sb))) total += next - x;
        x = next;
        while (i < na && a[i].x1 <= x) ++i;
        while (j < nb && b[j].x1 <= x) ++j;
    }
    return total;
}

// A row whose stacks are all solid colours on a 32-bit target, resolved without forming runs.
// Each span adds its colour's samples to the pixels it crosses, as a step at each end and the
// parts of the end pixels; one pass then sums the steps and lays each pixel's average over the
// destination, as the runs would have laid their partial and interior pixels. Whole pixels
// where every sub-row has the same fills, and the fills paint themselves, are drawn by the fills
// as a run's interior is. False when the row or the target does not qualify.
// With a sampled fill (kSampled), its spans count their samples in the same way instead, and each
// partly covered pixel adds the fill's colour there, opaque, times its count: the colours of a
// stretch of such pixels come from one call of the fill's run sampler. Its whole pixels are drawn
// by the fill over exactly the stretches a run's interior would give it, since its painter's
// arithmetic may depend on where a stretch begins.
template <int32_t scale, bool kSampled>
bool ResolveColorRow(ScanlineRenderer* r, FillRecord* sampled) {
    constexpr int32_t s = scale == 4 ? 2 : 1;
    constexpr int32_t m = scale - 1;
    constexpr uint8_t kAllRows = (1 << scale) - 1;
    if (r->pixelFormat != SurfaceFormat::Argb32 && r->pixelFormat != SurfaceFormat::Rgb32) return false;
    RunPool& pool = r->runPool;
    if (!kSampled && !pool.ColorsOnly()) return false;
    // Worth it where spans are dense, as in crowded scenes: a row of few long runs costs less
    // as runs than a pass over its pixels.
    int32_t spanCount = 0, from = INT32_MAX, to = INT32_MIN;
    for (int32_t row = 0; row < scale; ++row) {
        if (const int32_t n = pool.SpanCount(row)) {
            spanCount += n;
            from = std::min(from, pool.Spans(row)[0].x0);
            to = std::max(to, pool.Spans(row)[n - 1].x1);
        }
    }
    if constexpr (kSampled) {
        // With a sampled fill, also where the sub-rows differ: their runs would sample most
        // pixels one by one.
        const int64_t differ = StackDifference(pool.Spans(0), pool.SpanCount(0), pool.Spans(m), pool.SpanCount(m)) >> s;
        if ((differ + spanCount) * 2 < ((to - from) >> s)) return false;
    } else if (spanCount * 2 < ((to - from) >> s)) {
        return false;
    }
    RunPool::PixelCells* cells = pool.Cells((r->clipXmax >> s) + 2);
    if (!cells) return false;
    PixelLanes* steps = cells->steps;
    PixelLanes* parts = cells->parts;
    int32_t* counts = cells->counts;
    int32_t* countParts = cells->countParts;
    const SpanStack** stacks = cells->stacks;
    uint8_t* split = cells->split;
    uint8_t* rows = cells->rows;
    int32_t lo = INT32_MAX, hi = INT32_MIN;
    const SpanStack* sampledStack = nullptr;  // one of the sampled fill's stacks, all alike
    for (int32_t row = 0; row < scale; ++row) {
        const RowSpan* span = pool.Spans(row);
        const int32_t n = pool.SpanCount(row);
        if (n == 0) continue;
        lo = std::min(lo, span[0].x0 >> s);
        hi = std::max(hi, (span[n - 1].x1 >> s) + 1);
        for (int32_t i = 0; i < n; ++i) {
            const int32_t x0 = span[i].x0, x1 = span[i].x1;
            const int32_t a = x0 >> s, b = x1 >> s, fa = x0 & m, fb = x1 & m;
            split[a] |= uint8_t(fa != 0);
            split[b] |= uint8_t(fb != 0);
            const SpanStack* stack = span[i].stack;
            if constexpr (kSampled) {
                // Every span end ends a run, also at a pixel's side.
                split[a] |= uint8_t(fa == 0) << 1;
                split[b] |= uint8_t(fb == 0) << 1;
                if (stack->hasNonSolid) {
                    // A pixel is the fill's alone where all its samples are the fill's.
                    sampledStack = stack;
                    counts[a] += scale;
                    countParts[a] -= fa;
                    counts[b] -= scale;
                    countParts[b] += fb;
                    continue;
                }
            }
            {
                const PixelLanes c = stack->color;  // 0 for an empty stack
                const PixelLanes whole = c * PixelLanes(scale);
                steps[a] = AddLanes(steps[a], whole);
                parts[a] = SubtractLanes(parts[a], c * PixelLanes(fa));
                steps[b] = SubtractLanes(steps[b], whole);
                parts[b] = AddLanes(parts[b], c * PixelLanes(fb));
            }
            const int32_t first = (x0 + m) >> s;
            if (first < b && stack->selfPainted) {
                // The first sub-row's stack seldom changes along a span: compared once each.
                const SpanStack* compared = nullptr;
                uint8_t differs = 0;
                for (int32_t px = first; px < b; ++px) {
                    if (row == 0) {
                        stacks[px] = stack;
                    } else if (const SpanStack* above = stacks[px]; above != stack) {
                        if (above != compared) {
                            compared = above;
                            differs = !above || !above->SameFills(*stack) ? 0x80 : 0;
                        }
                        rows[px] |= differs;
                    }
                    rows[px] |= uint8_t(1 << row);
                }
            }
        }
    }
    pool.KeepNoRuns();
    if (lo >= hi) return true;
    PixelLanes chunk[kCompositeChunk];
    int32_t chunkStart = lo, rangeStart = 0, rangeEnd = 0;
    const SpanStack* rangeStack = nullptr;
    auto drawRange = [&] {
        if (!rangeStack) return;
        FillRecord* fills[kRunStackDepth];
        const int32_t n = rangeStack->count;
        for (int32_t i = 0; i < n; ++i) fills[i] = rangeStack->fills[i];
        if (!rangeStack->hasTransparent) fills[0]->directPainter(fills[0], rangeStart, rangeEnd);
        else r->CompositeSpan(rangeStart, rangeEnd, fills, n);
        rangeStack = nullptr;
    };
    // A whole pixel whose sub-rows all have the first one's fills, which paint themselves: joined
    // to the stretch they draw. False for any other pixel.
    auto joinRange = [&](int32_t px, const SpanStack* stack, bool joins) {
        if (!(joins && rangeStack && rangeEnd == px)) {
            drawRange();
            rangeStack = stack;
            rangeStart = px;
        }
        rangeEnd = px + 1;
    };
    auto drawnWhole = [&](int32_t px) {
        if (rows[px] != kAllRows || (split[px] & 1)) return false;
        const SpanStack* stack = stacks[px];
        joinRange(px, stack, rangeStack && rangeStack->SameFills(*stack));
        return true;
    };
    auto writeChunk = [&](int32_t end) {
        if (!LayColorRunOver32(r, chunkStart, end, chunk)) {
            for (int32_t px = chunkStart; px < end; ++px)
                if (LaneAlpha(chunk[px - chunkStart]) != 0) StoreBlendedPixel(r, px, chunk[px - chunkStart]);
        }
        chunkStart = end;
    };
    __m128i sum = _mm_setzero_si128();
    if constexpr (kSampled) {
        constexpr int32_t kGap = 16;  // uncounted pixels sampled rather than starting another call
        const FillRunSampler sampleRun = RunSamplerOf(sampled);
        PixelLanes colors[kCompositeChunk] = {};
        int32_t samples[kCompositeChunk];
        int32_t count = 0;
        for (int32_t c0 = lo; c0 < hi; c0 += kCompositeChunk) {
            const int32_t c1 = std::min(hi, c0 + kCompositeChunk), n = c1 - c0;
            for (int32_t px = c0; px < c1; ++px) {
                sum = _mm_add_epi16(sum, _mm_cvtsi64_si128(int64_t(steps[px])));
                PixelLanes lanes = PixelLanes(_mm_cvtsi128_si64(_mm_add_epi16(sum, _mm_cvtsi64_si128(int64_t(parts[px])))));
                count += counts[px];
                int32_t k = count + countParts[px];
                if (k == scale * scale && !(split[px] & 1)) {
                    // All the fill's, drawn by it over the stretches a run's interior would be.
                    joinRange(px, sampledStack, rangeStack == sampledStack && !(split[px] & 2));
                    lanes = 0, k = 0;
                } else if (drawnWhole(px)) {
                    lanes = 0, k = 0;
                }
                chunk[px - c0] = lanes;
                samples[px - c0] = k;
            }
            std::memset(steps + c0, 0, sizeof(*steps) * size_t(n));
            std::memset(parts + c0, 0, sizeof(*parts) * size_t(n));
            std::memset(counts + c0, 0, sizeof(*counts) * size_t(n));
            std::memset(countParts + c0, 0, sizeof(*countParts) * size_t(n));
            std::memset(stacks + c0, 0, sizeof(*stacks) * size_t(n));
            std::memset(rows + c0, 0, size_t(n));
            std::memset(split + c0, 0, size_t(n));
            for (int32_t i = 0; i < n;) {
                if (!samples[i]) {
                    ++i;
                    continue;
                }
                int32_t end = i + 1;
                for (int32_t j = end, gap = 0; j < n && gap <= kGap; ++j) {
                    if (samples[j]) end = j + 1, gap = 0;
                    else ++gap;
                }
                sampleRun(sampled, c0 + i, c0 + end, colors + i);
                i = end;
            }
            // Each pixel: its solid samples plus the fill's colour, opaque, times its samples of
            // it (colours not sampled weigh nothing), averaged; two pixels a step.
            const __m128i keepColour = _mm_set_epi16(0, -1, -1, -1, 0, -1, -1, -1);
            const __m128i opaque = _mm_set_epi16(255, 0, 0, 0, 255, 0, 0, 0);
            int32_t i = 0;
            for (; i + 2 <= n; i += 2) {
                const __m128i c = _mm_or_si128(_mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(colors + i)), keepColour), opaque);
                const __m128i k = _mm_unpacklo_epi64(_mm_set1_epi16(int16_t(samples[i])), _mm_set1_epi16(int16_t(samples[i + 1])));
                const __m128i v = _mm_add_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(chunk + i)), _mm_mullo_epi16(c, k));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(chunk + i), _mm_srli_epi16(v, 2 * s));
            }
            if (i < n) chunk[i] = LanesShiftRight(chunk[i] + WithOpaqueAlpha(colors[i]) * PixelLanes(samples[i]), 2 * s);
            chunkStart = c0;
            writeChunk(c1);
        }
        drawRange();
        return true;
    }
    for (int32_t px = lo; px < hi; ++px) {
        sum = _mm_add_epi16(sum, _mm_cvtsi64_si128(int64_t(steps[px])));
        PixelLanes color = PixelLanes(_mm_cvtsi128_si64(_mm_srli_epi16(_mm_add_epi16(sum, _mm_cvtsi64_si128(int64_t(parts[px]))), 2 * s)));
        steps[px] = parts[px] = 0;
        if (drawnWhole(px)) color = 0;
        rows[px] = split[px] = 0;
        stacks[px] = nullptr;
        chunk[px - chunkStart] = color;
        if (px + 1 - chunkStart == kCompositeChunk) writeChunk(px + 1);
    }
    writeChunk(hi);
    drawRange();
    return true;
}

// A pixel's summed samples, stored when they average to anything: a pixel averaging to nothing
// changes nothing (a first pass would lay it over the blank colour and write that), as in colour
// rows. With a lift, the samples that hold the destination count as opaque.
template <class Ops>
inline void StorePixelSums(ScanlineRenderer* r, int32_t x, PixelLanes sums, int32_t lift, int32_t shift) {
    if (lift != 0) [[unlikely]] {
        const PixelLanes p = OverDestination(sums, lift, r->ReadPixel(x), shift);
        r->rowWriter(r, x, x + 1, &p);
    } else if ((LaneAlpha(sums) >> shift) != 0) {
        Ops::Store(r, x, Ops::Shift(sums, shift));
    }
}

// The pixel whose samples are being summed along a row.
struct PendingPixel {
    PixelLanes sums;
    int32_t lift;
    int32_t x;
};

// A run whose stacks start from the destination: each pixel reads its own, and the samples
// composited over it count as opaque when the pixel is laid over it (see CompositeRunWith).
template <class Ops, int32_t scale>
__attribute__((noinline)) void ResolveDestinationRun(ScanlineRenderer* r, CoverageRun* run, int32_t prow,
                                                     PendingPixel* pending) {
    constexpr int32_t s = scale == 4 ? 2 : 1;
    const int32_t a = run->x0 >> s, fa = run->x0 & (scale - 1);
    const int32_t b = run->x1 >> s, fb = run->x1 & (scale - 1);
    auto addPart = [&](int32_t px, int32_t columns) {
        int32_t lift = 0;
        const PixelLanes color = CompositeRunWith<Ops>(r, run, px, prow, &lift);
        if (pending->x != px) {
            StorePixelSums<Ops>(r, pending->x, pending->sums, pending->lift, 2 * s);
            *pending = {0, 0, px};
        }
        pending->sums += Ops::Times(color, columns);
        pending->lift += lift * columns;
    };
    if (a == b) {
        addPart(a, fb - fa);
        return;
    }
    int32_t start = a;
    if (fa > 0) {
        addPart(a, scale - fa);
        start = a + 1;
    }
    if (start < b) {
        if (!run->rowsDiffer && run->rowCount == scale) {
            // Whole pixels covered alike in every sub-row: composited at device resolution.
            FillRecord* stack[kRunStackDepth];
            r->CompositeSpan(start, b, stack, run->CopyStack(0, stack));
        } else {
            PixelLanes destination[kCompositeChunk];
            for (int32_t c0 = start; c0 < b; c0 += kCompositeChunk) {
                const int32_t c1 = std::min(b, c0 + kCompositeChunk);
                r->rowReader(r, c0, c1, destination);
                for (int32_t px = c0; px < c1; ++px) {
                    int32_t lift = 0;
                    const PixelLanes c = CompositeRunWith<Ops>(r, run, px, prow, &lift);
                    destination[px - c0] = OverDestination(c, lift, destination[px - c0], s);
                }
                r->rowWriter(r, c0, c1, destination);
            }
        }
    }
    if (fb > 0) addPart(b, fb);
}

template <class Ops, int32_t scale>
void ResolveRowWith(ScanlineRenderer* r) {
    constexpr int32_t s = scale == 4 ? 2 : 1;
    const int32_t prow = r->currentY >> s;
    r->SelectRow(prow);
    PixelLanes sums = 0;
    int32_t lift = 0;
    int32_t pendingX = kNoPixel;
    auto flush = [&] {
        StorePixelSums<Ops>(r, pendingX, sums, lift, 2 * s);
        sums = 0;
        lift = 0;
    };
    auto moveTo = [&](int32_t px) {
        if (pendingX != px) {
            flush();
            pendingX = px;
        }
    };
    PixelLanes chunk[kCompositeChunk];
    PixelLanes destination[kCompositeChunk];
    auto resolveRun = [&](CoverageRun* run) __attribute__((always_inline)) {
        if (run->needsDestination & kStackReadsTarget) {
            // Handed over through a copy, so that the pending pixel stays in registers here.
            PendingPixel pending{sums, lift, pendingX};
            ResolveDestinationRun<Ops, scale>(r, run, prow, &pending);
            sums = pending.sums;
            lift = pending.lift;
            pendingX = pending.x;
            return;
        }
        const int32_t a = run->x0 >> s, fa = run->x0 & (scale - 1);
        const int32_t b = run->x1 >> s, fb = run->x1 & (scale - 1);
        PixelLanes color = 0;
        bool haveColor = false;
        if (a == b) {
            color = CompositeRunWith<Ops>(r, run, a, prow);
            moveTo(a);
            sums += Ops::Times(color, fb - fa);
            return;
        }
        int32_t start = a;
        if (fa > 0) {
            color = CompositeRunWith<Ops>(r, run, a, prow);
            haveColor = true;
            moveTo(a);
            sums += Ops::Times(color, scale - fa);
            start = a + 1;
        }
        if (start < b) {
            if (!run->rowsDiffer && run->rowCount == scale) {
                // Whole pixels covered alike in every sub-row: drawn as at scale 1.
                if (!run->hasTransparent) {
                    run->Fill(0, 0)->directPainter(run->Fill(0, 0), start, b);
                } else {
                    FillRecord* stack[kRunStackDepth];
                    r->CompositeSpan(start, b, stack, run->CopyStack(0, stack));
                }
            } else {
                const bool direct = run->rowCount == scale && !run->hasTransparent;
                for (int32_t c0 = start; c0 < b; c0 += kCompositeChunk) {
                    const int32_t c1 = std::min(b, c0 + kCompositeChunk);
                    if (!run->hasNonSolid) {
                        if (!haveColor) {
                            color = CompositeRunWith<Ops>(r, run, c0, prow);
                            haveColor = true;
                        }
                        const PixelLanes v = Ops::Shift(color, s);
                        if (direct ? Ops::StoreColor(r, c0, c1, v) : Ops::LayColorOver(r, c0, c1, v)) continue;
                        std::fill(chunk, chunk + (c1 - c0), v);
                    } else if (FillRunSampler sample = Ops::kRecordedColors ? RunSamplerOf(run) : nullptr) {
                        // One fill alone in every sub-row: its colours a stretch at a time, as
                        // CompositeRunWith would sum them (opaque unless the fill is transparent).
                        sample(run->Fill(0, 0), c0, c1, chunk);
                        for (int32_t i = 0; i < c1 - c0; ++i) {
                            const PixelLanes c = run->hasTransparent ? chunk[i] : WithOpaqueAlpha(chunk[i]);
                            chunk[i] = Ops::Shift(Ops::Times(c, run->rowCount), s);
                        }
                    } else {
                        for (int32_t px = c0; px < c1; ++px)
                            chunk[px - c0] = Ops::Shift(CompositeRunWith<Ops>(r, run, px, prow), s);
                    }
                    if (direct) {
                        r->rowWriter(r, c0, c1, chunk);
                    } else {
                        r->rowReader(r, c0, c1, destination);
                        Ops::BlendChunk(chunk, destination, c1 - c0);
                        r->rowWriter(r, c0, c1, destination);
                    }
                }
            }
        }
        if (fb > 0) {
            if (run->hasNonSolid || !haveColor) color = CompositeRunWith<Ops>(r, run, b, prow);
            moveTo(b);
            sums += Ops::Times(color, fb);
        }
    };
    RunPool& pool = r->runPool;
    if (r->repeatingRow) {
        // The row above's runs again: kept when there were few (the sweep left the spans too).
        int32_t count;
        if (const CoverageRun* kept = pool.KeptRuns(&count)) {
            for (int32_t i = 0; i < count; ++i) {
                CoverageRun run = kept[i];
                resolveRun(&run);
            }
            flush();
            return;
        }
    }
    if constexpr (Ops::kRecordedColors) {
        if (ResolveColorRow<scale, false>(r, nullptr)) return;
        if (!pool.ColorsOnly()) {
            if (FillRecord* sampled = SingleSampledFill(pool, scale); sampled && ResolveColorRow<scale, true>(r, sampled)) return;
        }
    }
    pool.ForgetRuns();
    // The sub-rows' span lists side by side: every span end of any sub-row ends a run. Each
    // list ends in a span at INT32_MAX, past every x.
    const RowSpan* spans[scale];
    int32_t x = INT32_MAX;
    for (int32_t row = 0; row < scale; ++row) {
        spans[row] = pool.TerminatedSpans(row);
        x = std::min(x, spans[row]->x0);
    }
    CoverageRun run;
    while (x != INT32_MAX) {
        int32_t next = INT32_MAX;
        for (int32_t row = 0; row < scale; ++row) {
            const RowSpan* at = spans[row];
            while (at->x1 <= x) ++at;
            spans[row] = at;
            next = std::min(next, at->x0 > x ? at->x0 : at->x1);
        }
        if (next == INT32_MAX) break;
        run.Gather<scale>(x, next, spans);
        if (run.rowCount) {
            pool.KeepRun(run);
            resolveRun(&run);
        }
        x = next;
    }
    flush();
}

}  // namespace

PixelLanes CompositeRun(ScanlineRenderer* renderer, CoverageRun* run, int32_t px, int32_t prow) {
    return CompositeRunWith<PlainLanes>(renderer, run, px, prow);
}

void PixelAccumulator::Flush() {
    if (LaneAlpha(sums) != 0) renderer->WritePixel(x, LanesShiftRight(sums, 2 * ScaleShift(renderer->scale)));
    sums = 0;
}

void ScanlineRenderer::ResolveRow() {
    if (scale == 4) ResolveRowWith<PlainLanes, 4>(this);
    else if (scale == 2) ResolveRowWith<PlainLanes, 2>(this);
}

void ResolveSupersampledRow(ScanlineRenderer* renderer) {
    if (renderer->scale == 4) ResolveRowWith<VectorLanes, 4>(renderer);
    else if (renderer->scale == 2) ResolveRowWith<VectorLanes, 2>(renderer);
}

void ResolvePixelColor(PixelLanes* out, CoverageRun* run, int32_t x, int32_t y, ScanlineRenderer* renderer) {
    *out = CompositeRunWith<VectorLanes>(renderer, run, x, y);
}

void StoreBlendedPixel(ScanlineRenderer* r, int32_t x, PixelLanes color) {
    if (LaneAlpha(color) != 255) {
        const PixelLanes p = LanesOver(color, r->ReadPixel(x));
        r->rowWriter(r, x, x + 1, &p);
        return;
    }
    uint8_t* at = r->rowAddress;
    const uint32_t b = LaneBlue(color), g = LaneGreen(color), red = LaneRed(color);
    switch (r->pixelFormat) {
        case SurfaceFormat::Rgb555: {
            const uint16_t v = uint16_t(((red >> 3) << 10) | ((g >> 3) << 5) | (b >> 3));
            std::memcpy(at + 2 * int64_t(x + r->xOrigin), &v, 2);
            return;
        }
        case SurfaceFormat::Rgb565: {
            const uint16_t v = uint16_t(((red >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
            std::memcpy(at + 2 * int64_t(x + r->xOrigin), &v, 2);
            return;
        }
        case SurfaceFormat::Rgb32:
        case SurfaceFormat::Argb32: {
            const __m128i v = VectorLanes::In(color);
            const int32_t packed = _mm_cvtsi128_si32(_mm_packus_epi16(v, v));
            std::memcpy(at + 4 * int64_t(x + r->xOrigin), &packed, 4);
            return;
        }
        default:
            r->rowWriter(r, x, x + 1, &color);
    }
}

void SampleSolidFill(FillRecord* fill, int32_t, PixelLanes* out) { *out = fill->color; }

void UnpackColor(uint32_t packed, PixelLanes* out) { *out = UnpackPixelToLanes(packed); }

void TransformPointFixedSimd(const TransformMatrix& m, const Point& p, Point* out) {
    const int64_t x = (int64_t(m.a.fixed) * p.x + int64_t(m.c.fixed) * p.y + 0x8000) >> 16;
    const int64_t y = (int64_t(m.b.fixed) * p.x + int64_t(m.d.fixed) * p.y + 0x8000) >> 16;
    out->x = int32_t(x) + m.tx;
    out->y = int32_t(y) + m.ty;
}

}  // namespace tvx
