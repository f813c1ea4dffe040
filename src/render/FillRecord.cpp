/*
 * Turns a fill record into something the rasterizer can paint with. Init gives it painters that do
 * nothing, SetKind settles its kind, and Prepare matches painters and payload to the renderer's
 * target. Pixels are then made in one of two ways: a direct painter writes a span of the target
 * row, and a compositing painter lays a run over a buffer of pixel lanes. The solid span writers
 * read the payload in the layout Prepare built for the target's format, and Prepare does nothing
 * while the prepared flag stands, so a change of paint has to clear that flag first.
 */
#include "render/FillRecord.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>

#include "core/MemoryHeap.h"
#include "core/Rect.h"
#include "host/PlatformContext.h"
#include "render/BitmapFill.h"
#include "render/GlyphRunFill.h"
#include "render/GradientFill.h"
#include "render/LayerStack.h"
#include "render/PixelBlend.h"
#include "render/RowResolver.h"
#include "render/ScanlineRenderer.h"

namespace tvx {

namespace {

constexpr size_t kSolidPayloadBytes = 64;  // four pattern rows of 16 bytes, or one packed pixel

void NoSpanPainter(FillRecord*, int32_t, int32_t) {}
void NoCompositingPainter(FillRecord*, int32_t, int32_t, PixelLanes*) {}

// Sum of the three channel differences, 0 to 765. The first three bytes of an entry are blue,
// green and red; the fourth is not read.
int32_t ColorDistance(const uint8_t* entry, uint32_t b, uint32_t g, uint32_t r) {
    return std::abs(int32_t(entry[2]) - int32_t(r)) + std::abs(int32_t(entry[1]) - int32_t(g)) +
           std::abs(int32_t(entry[0]) - int32_t(b));
}

// The inverse table has 4096 entries, indexed by the top four bits of red, green and blue in that
// order: red 0xff, green 0x80, blue 0x10 gives index 0xf81.
uint32_t NearestIndex(const uint8_t* inverse, uint32_t b, uint32_t g, uint32_t r) {
    return inverse[(b >> 4) | (g & 0xf0) | ((r & 0xf0) << 4)];
}


// Palette formats: the span in whole bytes of the current pattern row, keeping the pixels of
// the first and last byte that lie outside it.
void PaletteSolidSpan(FillRecord* fill, int32_t x0, int32_t x1) {
    ScanlineRenderer* r = fill->renderer;
    const int bpp = GetFormatBitCount(r->pixelFormat);
    const uint8_t* pattern =
        static_cast<const uint8_t*>(fill->payload) + 16 * ((r->pixelRow + r->ditherOriginY) & 3);
    uint8_t* row = r->rowAddress;
    int64_t bit = int64_t(x0 + r->xOrigin) * bpp;
    const int64_t end = int64_t(x1 + r->xOrigin) * bpp;
    // Pixels are packed from the high bit down. At one bit per pixel, columns 3 to 9 take mask
    // 0x1f in byte 0 and 0xc0 in byte 1.
    while (bit < end) {
        const int64_t byte = bit >> 3;
        const int first = int(bit & 7);
        const int last = int(std::min<int64_t>(end - (byte << 3), 8));
        const uint8_t mask = uint8_t((0xff >> first) & (0xff << (8 - last)));
        // The pattern is indexed by the byte's place in the row, not in the span, so neighbouring
        // spans of one fill join without a break in the dither.
        row[byte] = uint8_t((row[byte] & ~mask) | (pattern[byte & 3] & mask));
        bit = (byte + 1) << 3;
    }
}

void Solid16Span(FillRecord* fill, int32_t x0, int32_t x1) {
    ScanlineRenderer* r = fill->renderer;
    uint16_t v;
    std::memcpy(&v, fill->payload, 2);
    uint8_t* p = r->rowAddress + 2 * int64_t(x0 + r->xOrigin);
    for (int32_t x = x0; x < x1; ++x, p += 2) std::memcpy(p, &v, 2);
}

void Solid24Span(FillRecord* fill, int32_t x0, int32_t x1) {
    ScanlineRenderer* r = fill->renderer;
    const uint8_t* v = static_cast<const uint8_t*>(fill->payload);
    uint8_t* p = r->rowAddress + 3 * int64_t(x0 + r->xOrigin);
    for (int32_t x = x0; x < x1; ++x, p += 3) {
        p[0] = v[0];
        p[1] = v[1];
        p[2] = v[2];
    }
}

void Solid32Span(FillRecord* fill, int32_t x0, int32_t x1) {
    ScanlineRenderer* r = fill->renderer;
    uint32_t v;
    std::memcpy(&v, fill->payload, 4);
    uint8_t* p = r->rowAddress + 4 * int64_t(x0 + r->xOrigin);
    for (int32_t n = x1 - x0; n > 0; --n, p += 4) std::memcpy(p, &v, 4);
}

// Eight pixels per step.
void Solid32SpanVector(FillRecord* fill, int32_t x0, int32_t x1) {
    ScanlineRenderer* r = fill->renderer;
    uint32_t v;
    std::memcpy(&v, fill->payload, 4);
    uint8_t* p = r->rowAddress + 4 * int64_t(x0 + r->xOrigin);
    int32_t n = x1 - x0;
    if (n >= 64) {
        // Long spans: the C library's fill of 4-byte units takes the widest stores the
        // processor has.
        std::wmemset(reinterpret_cast<wchar_t*>(p), wchar_t(v), size_t(n));
        return;
    }
    // Shorter spans use unaligned stores, since a span may start at any pixel; the loop after them
    // writes the last seven pixels or fewer.
    const __m128i pixels = _mm_set1_epi32(int32_t(v));
    for (; n >= 8; n -= 8, p += 32) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), pixels);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 16), pixels);
    }
    for (; n > 0; --n, p += 4) std::memcpy(p, &v, 4);
}

}  // namespace

// Entry n has 16 - n bits set, and each entry drops one bit of the entry before, so a rising level
// only adds p2 pixels and moves none.
const uint16_t kSolidDitherLevels[17] = {0xffff, 0x7fff, 0x7fdf, 0x5fdf, 0x5f5f, 0x5b5f, 0x5b5e, 0x5a5e, 0x5a5a,
                                         0x1a5a, 0x1a4a, 0x0a4a, 0x0a0a, 0x020a, 0x0208, 0x0008, 0x0000};

// In the order of FillKind. Glyph transforms and masks have no sampler, so FillColorAt returns
// their stored colour.
FillSampler g_fillSamplers[kFillKindCount] = {SampleSolidFill, SampleBitmapFill, SampleGradientFill, nullptr, SampleGreyGlyphFill, nullptr};

// The end marker is not a real record and has to be compared before it is followed. An unclipped
// fill counts as inside, and so does a mask with any non-zero winding count.
bool FillRecord::ClipChainInside() const {
    for (const FillRecord* c = clipFill; c && c != ClipChainEnd(); c = c->clipFill)
        if (!c->inside) return false;
    return true;
}

// Overwrites every field without freeing anything, so a record that still owns a payload, bounds
// or layers must go through Release first.
void FillRecord::Init(ScanlineRenderer* owner) {
    *this = FillRecord();
    renderer = owner;
    directPainter = NoSpanPainter;
    compositingPainter = NoCompositingPainter;
}

// Setting the same kind again keeps the payload and the prepared state, except for a solid that
// has no payload yet.
void FillRecord::SetKind(uint8_t newKind) {
    if (newKind == kind && !(newKind == kFillSolid && !payload)) return;
    // Has to come before the payload is freed and the kind changes: it picks the release code by
    // the old kind, and that code may still read the payload.
    ReleasePaint();
    FreeMemory(payload);
    payload = nullptr;
    FreeMemory(edgeBounds);
    edgeBounds = nullptr;
    kind = newKind;
    // Bitmap, gradient and glyph payloads belong to their own fill code; solids keep a
    // packed pixel or a pattern.
    if (newKind == kFillSolid) payload = AllocateMemory(kSolidPayloadBytes);
}

// The rectangles are built once and then kept, with whatever was stored in them, until SetKind
// changes the kind or Release runs.
Rect* FillRecord::GetEdgeBounds() {
    if (!edgeBounds) {
        void* block = AllocateMemory(2 * sizeof(Rect));
        if (!block) return nullptr;
        Rect* rects = static_cast<Rect*>(block);
        new (&rects[0]) Rect();
        new (&rects[1]) Rect();
        edgeBounds = rects;
    }
    return edgeBounds;
}

void FillRecord::Prepare() {
    if (prepared) return;
    // The prepared flag stays clear here, so the painters are chosen once a target exists.
    if (!renderer || !renderer->target) {
        directPainter = NoSpanPainter;
        compositingPainter = NoCompositingPainter;
        return;
    }
    ScanlineRenderer* r = renderer;
    switch (kind) {
        case kFillGradient:
            if (PrepareGradientFill(this)) {
                prepared = 1;
                // The remembered pixel colour may stem from an earlier paint, so its key is voided
                // and FillColorAt samples afresh.
                cachedKey = kNoCachedPixel;
                return;
            }
            // Without a ramp: drawn in its colour, and tried again at the next pass.
            directPainter = GenericSolidPainter;
            compositingPainter = SolidCompositingPainter;
            return;
        case kFillBitmap:
            PrepareBitmapFill(this);
            prepared = 1;
            cachedKey = kNoCachedPixel;
            return;
        case kFillSolid:
            break;
        case kFillGlyph:
        case kFillGlyphTransform:
            // Only laid over what is below: neither kind paints a span on its own.
            directPainter = NoSpanPainter;
            if (!PrepareGlyphRunFill(this)) compositingPainter = NoCompositingPainter;
            prepared = 1;
            cachedKey = kNoCachedPixel;
            return;
        default:  // mask fills paint nothing
            directPainter = NoSpanPainter;
            compositingPainter = NoCompositingPainter;
            prepared = 1;
            cachedKey = kNoCachedPixel;
            return;
    }
    compositingPainter = SolidCompositingPainter;
    // In mode 2 a solid goes through the renderer's row writer in full colour instead of being
    // reduced to a packed pixel or pattern here.
    if (kind != kFillSolid || r->solidDitherMode == 2) {
        directPainter = GenericSolidPainter;
        if (kind != kFillSolid) {
            prepared = 1;
            cachedKey = kNoCachedPixel;
        }
        return;
    }
    directPainter = r->displayTables->solidSpanWriters[int(r->pixelFormat)];

    const uint32_t b = LaneBlue(color), g = LaneGreen(color), rd = LaneRed(color), a = LaneAlpha(color);
    uint32_t p1 = 0, p2 = 0;
    uint16_t pattern = 0xffff;
    const SurfaceFormat format = r->pixelFormat;
    if (format == SurfaceFormat::Palette1) {
        p1 = r->inverseTable ? r->inverseTable[0] : 0;
        p2 = p1;
        if (r->solidDitherMode != 0) {
            p2 = r->inverseTable ? r->inverseTable[0xfff] : 1;
            // Brightness picks the share of the white entry, p2: a sum of 0 gives level 0 (all
            // p1), 384 gives level 8 (half and half), and 765 gives level 16 (all p2), the last
            // entry of the table.
            pattern = kSolidDitherLevels[(g + rd + b + 3) / 48];
        }
    } else if (format <= SurfaceFormat::Palette8) {
        // Without a palette and its inverse no index can be found; prepared stays clear, so the
        // next call looks again.
        if (!r->inverseTable || !r->paletteEntries) {
            directPainter = GenericSolidPainter;
            return;
        }
        p1 = NearestIndex(r->inverseTable, b, g, rd);
        p2 = p1;
        if (r->solidDitherMode != 0) {
            const uint8_t* c1 = r->paletteEntries + 4 * p1;
            const int32_t e1 = ColorDistance(c1, b, g, rd);
            // An entry this close to the wanted colour is used alone. The limit also keeps the
            // divisor below from being zero.
            if (e1 >= 8) {
                // Reflects the first entry through the wanted colour, so that the two average out
                // to it: wanted 100 and entry 80 give 120, held within 0 to 255.
                auto mirror = [](uint32_t c, uint32_t c1v) {
                    return uint32_t(std::clamp(2 * int32_t(c) - int32_t(c1v), 0, 255));
                };
                const uint32_t mb = mirror(b, c1[0]), mg = mirror(g, c1[1]), mr = mirror(rd, c1[2]);
                p2 = NearestIndex(r->inverseTable, mb, mg, mr);
                const int32_t e2 = ColorDistance(r->paletteEntries + 4 * p2, b, g, rd);
                // The closer p2 is, the more pixels it gets: errors of 20 and 60 give level 4, so
                // p2 takes 4 pixels of 16. The cap at 15 leaves p1 at least one. Should both
                // indices be equal, the pattern has no effect.
                pattern = kSolidDitherLevels[std::min(15, (e1 * 16) / (e1 + e2))];
            }
        }
    } else if (format == SurfaceFormat::Rgb555) {
        p1 = p2 = ((rd & 0xf8) << 7) | ((g & 0xf8) << 2) | (b >> 3);
    } else if (format == SurfaceFormat::Rgb565) {
        // Green keeps six bits here and five in the branch above. Red 255, green 128, blue 8 packs
        // to 0xfc01.
        p1 = p2 = ((rd & 0xf8) << 8) | ((g & 0xfc) << 3) | (b >> 3);
    } else {
        p1 = p2 = (a << 24) | (rd << 16) | (g << 8) | b;
    }
    // A record fresh from Init is already solid but has no payload, so SetKind may not have made
    // one.
    if (!payload) payload = AllocateMemory(kSolidPayloadBytes);
    if (!payload) return;  // tried again at the next pass
    // Only the column origin is worked into the pattern; the row origin is added by
    // PaletteSolidSpan when it picks the row.
    BuildSolidPattern(static_cast<uint8_t*>(payload), pattern, r->ditherOriginX & 3, p1, p2, format);
    prepared = 1;
    cachedKey = kNoCachedPixel;
}

// Leaves the payload block itself to the caller; solids and masks hold nothing beyond it.
void FillRecord::ReleasePaint() {
    if (kind == kFillGradient) ReleaseGradientFill(this);
    else if (kind == kFillBitmap) ReleaseBitmapFill(this);
    else if (kind == kFillGlyph || kind == kFillGlyphTransform) ReleaseGlyphRunFill(this);
    prepared = 0;
}

void FillRecord::ReleaseLayers() {
    if (!layers) return;
    // The cells hang off the stack, so they go before the block that leads to them.
    layers->FreeCells();
    FreeMemory(layers);
    layers = nullptr;
}

void FillRecord::Release() {
    ReleaseLayers();
    ReleasePaint();
    FreeMemory(payload);
    payload = nullptr;
    FreeMemory(edgeBounds);
    edgeBounds = nullptr;
}

void BuildSolidPattern(uint8_t* payload, uint16_t pattern, int32_t originX, uint32_t p1, uint32_t p2,
                       SurfaceFormat format) {
    if (format == SurfaceFormat::Rgb555 || format == SurfaceFormat::Rgb565) {
        const uint16_t v = uint16_t(p1);
        std::memcpy(payload, &v, 2);
        std::memcpy(payload + 2, &v, 2);
        return;
    }
    if (format == SurfaceFormat::Rgb24) {
        payload[0] = uint8_t(p1);
        payload[1] = uint8_t(p1 >> 8);
        payload[2] = uint8_t(p1 >> 16);
        return;
    }
    if (format >= SurfaceFormat::Rgb32) {
        std::memcpy(payload, &p1, 4);
        return;
    }
    const int o = originX & 3;
    for (int row = 0; row < 4; ++row) {
        uint32_t m = (pattern >> (12 - 4 * row)) & 0xf;
        // Rotates the row left so that column c shows mask column (c + o) & 3: with o = 1, 0001
        // becomes 0010.
        m = ((m << o) | (m >> (4 - o))) & 0xf;
        uint32_t v[4];
        for (int c = 0; c < 4; ++c) v[c] = ((m >> (3 - c)) & 1) ? p1 : p2;
        uint8_t bytes[4];
        switch (format) {
            case SurfaceFormat::Palette1: {
                // Four one-bit pixels fill half a byte, so the nibble is doubled to fill it.
                const uint8_t nibble = uint8_t(((v[0] & 1) << 3) | ((v[1] & 1) << 2) | ((v[2] & 1) << 1) | (v[3] & 1));
                bytes[0] = bytes[1] = bytes[2] = bytes[3] = uint8_t(nibble << 4 | nibble);
                break;
            }
            case SurfaceFormat::Palette2:
                bytes[0] = uint8_t(((v[0] & 3) << 6) | ((v[1] & 3) << 4) | ((v[2] & 3) << 2) | (v[3] & 3));
                bytes[1] = bytes[2] = bytes[3] = bytes[0];
                break;
            case SurfaceFormat::Palette4:
                // Two pixels to a byte: columns 0 and 1 go to the even bytes, columns 2 and 3 to
                // the odd ones.
                bytes[0] = bytes[2] = uint8_t(((v[0] & 15) << 4) | (v[1] & 15));
                bytes[1] = bytes[3] = uint8_t(((v[2] & 15) << 4) | (v[3] & 15));
                break;
            default:
                for (int c = 0; c < 4; ++c) bytes[c] = uint8_t(v[c]);
                break;
        }
        // Every format repeats within four bytes, which is why the span writer can index with byte
        // & 3.
        for (int k = 0; k < 16; ++k) payload[16 * row + k] = bytes[k & 3];
    }
}

// The slots are SurfaceFormat values, as Prepare looks them up; the table needs at least nine.
void InstallSolidSpanWriters(SpanPainter* table, bool vector) {
    for (int f = 0; f <= 3; ++f) table[f] = PaletteSolidSpan;
    table[4] = table[5] = Solid16Span;
    table[6] = Solid24Span;
    table[7] = table[8] = vector ? Solid32SpanVector : Solid32Span;
}

void GenericSolidPainter(FillRecord* fill, int32_t x0, int32_t x1) {
    ScanlineRenderer* r = fill->renderer;
    PixelLanes buffer[kCompositeChunk];
    // Works in chunks because the lane buffer has a fixed size; buffer[0] belongs to pixel c0.
    for (int32_t c0 = x0; c0 < x1; c0 += kCompositeChunk) {
        const int32_t c1 = std::min(x1, c0 + kCompositeChunk);
        for (int32_t i = 0; i < c1 - c0; ++i) buffer[i] = fill->color;
        r->rowWriter(r, c0, c1, buffer);
    }
}

void SolidCompositingPainter(FillRecord* fill, int32_t x0, int32_t x1, PixelLanes* buffer) {
    if (fill->transparent < 2) {
        SolidOverRun(fill->color, buffer, x1 - x0);
        return;
    }
    // A copy, because the layer tables change the colour in place and the fill's own must stay as
    // it was for the next span.
    PixelLanes color = fill->color;
    ApplyLayerTables(fill->layers, &color, 1);
    BlendPixelRun(&color, buffer, x1 - x0, fill->transparent, true);
}

void BlendFillRun(FillRecord* fill, PixelLanes* run, PixelLanes* buffer, int32_t count) {
    if (fill->transparent < 2) {
        BlendOverRun(run, buffer, count);
        return;
    }
    // Overwrites the caller's run with the transformed colours, so the run has to be scratch
    // memory.
    ApplyLayerTables(fill->layers, run, count);
    BlendPixelRun(run, buffer, count, fill->transparent, false);
}

}  // namespace tvx
