// A paint source of the rasterizer: solid colour, bitmap, gradient, glyph coverage or mask.
#pragma once
#include <cstdint>

#include "render/PixelFormat.h"
#include "render/PixelLanes.h"
#include "render/RasterDispatch.h"

namespace tvx {

class ScanlineRenderer;
struct LayerStack;
struct Rect;

enum FillKind : uint8_t {
    kFillSolid = 0,
    kFillBitmap = 1,
    kFillGradient = 2,
    kFillGlyphTransform = 3,  // glyph coverage that transforms the colour below it
    kFillGlyph = 4,
    kFillMask = 5,  // never painted; only its inside state matters to the fills it clips
};

constexpr int kFillKindCount = 6;
constexpr uint32_t kNoCachedPixel = 0x80008000u;

struct FillRecord {
    // The fields the sweep reads at every crossing come first.
    FillRecord* activeNext = nullptr;  // active fill list, topmost first
    FillRecord* activePrev = nullptr;
    uint32_t sortKey = 0;            // layer number << 16 | order within the object
    int32_t inside = 0;              // inside flag, or the winding count under the non-zero rule
    FillRecord* clipFill = nullptr;  // null, the mask that must be inside, or ClipChainEnd()
    LayerStack* layers = nullptr;    // null outside layer groups
    uint8_t transparent = 0;  // 1: laid over what is below; 2..14 while blended in a layer group
    uint8_t kind = kFillSolid;
    uint8_t prepared = 0;
    uint8_t covering = 0;  // IsCovering(), noted when the fill is added to the sweep
    uint8_t ownWriter = 1;  // its direct painter is not the target's plain solid writer (noted as covering is)
    uint16_t setBit = 0xffff;  // its bit in the renderer's set of active fills this pass (see AddShape)
    uint32_t cachedKey = kNoCachedPixel;  // (pixel row << 16) | pixel x of the colour below
    PixelLanes color = 0;                 // premultiplied; for non-solid kinds the colour at cachedKey
    ScanlineRenderer* renderer = nullptr;
    FillRecord* next = nullptr;  // the object's fill list
    SpanPainter directPainter = nullptr;
    CompositingPainter compositingPainter = nullptr;
    Rect* edgeBounds = nullptr;  // two rectangles, made on demand
    void* payload = nullptr;     // kind-specific, owned by the fill

    // The clip-chain terminator: a mask fill that no further mask encloses.
    static FillRecord* ClipChainEnd() { return reinterpret_cast<FillRecord*>(uintptr_t(1)); }

    void Init(ScanlineRenderer* owner);
    // Changes the kind, replacing the payload; a solid fill without payload gets one.
    void SetKind(uint8_t newKind);
    // The two edge-bound rectangles (empty at first); null when they cannot be allocated.
    Rect* GetEdgeBounds();
    // Picks the painters and builds the payload for the renderer's target. Runs once.
    void Prepare();
    void ReleasePaint();
    // Frees the fill's own copy of a layer stack, cells included.
    void ReleaseLayers();
    void Release();

    // Nothing below this fill shows where it is inside.
    bool IsCovering() const { return !transparent && !clipFill && !layers && kind != kFillMask; }
    // A clipped fill shows only while every mask along its clip chain is inside.
    bool ClipChainInside() const;
};

// The colour of a fill at one pixel, by kind; null entries keep the fill's colour. Gradient,
// bitmap and glyph fills install their samplers here.
extern FillSampler g_fillSamplers[kFillKindCount];

// A fill's colour at one pixel (key: pixel row << 16 | x), sampled once per pixel and kept.
inline PixelLanes FillColorAt(FillRecord* f, int32_t px, uint32_t key) {
    if (f->kind != kFillSolid && f->cachedKey != key) {
        if (FillSampler sampler = g_fillSamplers[f->kind]) sampler(f, px, &f->color);
        f->cachedKey = key;
    }
    return f->color;
}

// A computed run laid onto the buffer: over it, or inside a layer group through the stack's
// colour transforms and the fill's blend state.
void BlendFillRun(FillRecord* fill, PixelLanes* run, PixelLanes* buffer, int32_t count);

// Solid painters.
void SolidCompositingPainter(FillRecord* fill, int32_t x0, int32_t x1, PixelLanes* buffer);
void GenericSolidPainter(FillRecord* fill, int32_t x0, int32_t x1);
// The 32-bit writers store eight pixels a step in the vector form.
void InstallSolidSpanWriters(SpanPainter* table, bool vector);

// Ordered-dither levels of solid fills on palette targets: 4x4 masks, bit 15 row 0 column 0.
extern const uint16_t kSolidDitherLevels[17];

// Writes the prepared solid payload: the packed pixel for 16- to 32-bit formats, four pattern
// rows of 16 bytes for palette formats (pixel p1 where the pattern bit is set, p2 where clear).
void BuildSolidPattern(uint8_t* payload, uint16_t pattern, int32_t originX, uint32_t p1, uint32_t p2,
                       SurfaceFormat format);

}  // namespace tvx
