#include "render/ScanlineRenderer.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "core/MemoryHeap.h"
#include "core/Rect.h"
#include "core/TransformMatrix.h"
#include "host/OffscreenBuffer.h"
#include "host/PlatformContext.h"
#include "render/LayerStack.h"
#include "render/PixelBlend.h"
#include "render/PixelRows.h"
#include "player/CorePlayer.h"
#include "render/RasterTables.h"
#include "render/RowResolver.h"
#include "render/SharedPalette.h"

namespace tvx {

namespace {

constexpr int32_t kEdgesPerPage = 64;
constexpr int32_t kMaxDirectStack = 255;
// Stacks kept for replayed sub-rows across pixel rows before they are collected afresh.
constexpr size_t kMaxKeptStackBytes = 1 << 20;

// A span whose fills are all solid, laid over or stored on a 32-bit row in one pass.
// False when the span or the target needs the buffered form.
bool CompositeSolidSpan(ScanlineRenderer* r, int32_t x0, int32_t x1, FillRecord* const* stack, int32_t count) {
    if (count > kMaxFusedSolids) return false;
    const FillRecord* bottom = stack[count - 1];
    if (!bottom->transparent && !bottom->layers && bottom->kind != kFillGlyphTransform) {
        if (bottom->kind != kFillSolid) return false;
        PixelLanes c = bottom->color;
        int32_t n = count - 1;
        while (n > 0 && stack[n - 1]->kind == kFillSolid && !stack[n - 1]->layers) {
            c = LanesOver(stack[n - 1]->color, c);
            --n;
        }
        return n == 0 && StoreColorRow32(r, x0, x1, c);
    }
    PixelLanes colors[kMaxFusedSolids];
    for (int32_t i = 0; i < count; ++i) {
        const FillRecord* f = stack[count - 1 - i];
        if (f->kind != kFillSolid || f->layers || f->transparent != 1 || f->compositingPainter != SolidCompositingPainter)
            return false;
        colors[i] = f->color;
    }
    return LaySolidsOverRow32(r, x0, x1, colors, count);
}

// Palettes for palette targets that come without one: black and white, four or sixteen
// greys, and the colour cube at 8 bits. Made on first use; they never change.
struct DefaultPalette {
    ColorTable table;
    uint8_t inverse[4096];
    bool built;
};

const DefaultPalette& DefaultPaletteOf(SurfaceFormat format) {
    static DefaultPalette palettes[4];
    DefaultPalette& p = palettes[int(format) & 3];
    if (!p.built) {
        if (format == SurfaceFormat::Palette8) {
            BuildColorCube(&p.table);
        } else {
            const uint32_t count = 1u << GetFormatBitCount(format);
            for (uint32_t i = 0; i < count; ++i)
                for (int k = 0; k < 3; ++k) p.table.entries[i][k] = uint8_t(255 * i / (count - 1));
            p.table.count = count;
        }
        for (uint32_t i = 0; i < p.table.count; ++i) p.table.entries[i][3] = 255;
        BuildInverseColorTable(p.table, p.inverse);
        p.built = true;
    }
    return p;
}
}  // namespace

int32_t ScaleShift(int32_t scale) { return scale == 4 ? 2 : scale == 2 ? 1 : 0; }

struct ScanlineRenderer::EdgePage {
    EdgePage* next;
    ActiveEdge edges[kEdgesPerPage];
};

void ScanlineRenderer::InstallDisplayTables(PlatformContext& context) {
    // The processor flags choose the vector forms; the raster tables hold them.
    if (!context.rasterTablesBuilt) BuildRasterTables(context);
    InstallRowAccess(context, gVectorFlag != 0);
    InstallSolidSpanWriters(context.solidSpanWriters, gVectorFlag != 0);
    context.crossingHandlers[kEdgeRuleTwoFills] = CrossTwoFillEdge;
    context.crossingHandlers[kEdgeRuleOneFill] = CrossOneFillEdge;
    context.crossingHandlers[kEdgeRuleWinding] = CrossWindingEdge;
}

ScanlineRenderer::ScanlineRenderer(PlatformContext* tables, CorePlayer* owner)
    : displayTables(tables), player(owner) {
    if (!displayTables->rasterTablesBuilt) BuildRasterTables(*displayTables);
    useVectorPaths = gVectorFlag != 0;
    useVectorResolver = gAlternateResolverFlag != 0;
}

ScanlineRenderer::~ScanlineRenderer() {
    FreeMemory(buckets_);
    FreeMemory(events_);
    FreeMemory(sortKeys_);
    FreeMemory(sortEdges_);
    FreeMemory(activeEdges);
    FreeMemory(activeX);
    FreeDitherRows();
    ReleaseActiveEdges();
    FreeActiveEdgePages();
    runPool.Reset();
}

// ---- target, clip and scale ----

void ScanlineRenderer::SetTarget(OffscreenBuffer* surface, const Rect* clip, int32_t newScale) {
    if (player) movieVersion = player->CurrentVersion();
    if (newScale == 1 || newScale == 2 || newScale == 4) scale = newScale;
    const int32_t format = surface ? int32_t(surface->format) : -1;
    if (surface && format >= 0 && format < kDestinationFormatCount) {
        target = surface;
        // A palette surface brings its tables; without one it gets the default palette of its
        // depth (tables of an earlier target may be of another depth, or freed).
        if (surface->palette) {
            inverseTable = surface->palette->inverseTable;
            paletteEntries = &surface->palette->colorTable.entries[0][0];
        } else if (format <= int(SurfaceFormat::Palette8)) {
            const DefaultPalette& palette = DefaultPaletteOf(surface->format);
            inverseTable = palette.inverse;
            paletteEntries = &palette.table.entries[0][0];
        }
        bottomUp = surface->bottomUp != 0;
        targetHeight = surface->height;
        targetWidth = surface->width;
        bits = surface->bits;
        rowBytes = surface->rowStride;
        xOrigin = 0;
        pixelFormat = surface->format;
        rowReader = displayTables->rowReaders[format];
        rowWriter = (useVectorPaths ? displayTables->vectorRowWriters : displayTables->rowWriters)[format];
        pixelConverter = displayTables->pixelConverters[std::clamp(conversionSelector, 0, 2)];
    } else {
        target = nullptr;
        inverseTable = paletteEntries = nullptr;
        bits = nullptr;
        rowBytes = targetHeight = targetWidth = 0;
        pixelFormat = SurfaceFormat::None;
        rowReader = nullptr;
        rowWriter = nullptr;
        pixelConverter = nullptr;
    }
    pixelClipXmin = 0;
    pixelClipYmin = 0;
    pixelClipXmax = targetWidth;
    pixelClipYmax = targetHeight;
    if (clip) {
        if (clip->IsEmpty()) {
            pixelClipXmax = pixelClipXmin;
        } else {
            pixelClipXmin = std::max(pixelClipXmin, clip->xmin);
            pixelClipXmax = std::min(pixelClipXmax, clip->xmax);
            pixelClipYmin = std::max(pixelClipYmin, clip->ymin);
            pixelClipYmax = std::min(pixelClipYmax, clip->ymax);
        }
    }
    // Edges hold 16-bit sub-pixels: nothing beyond that range can be drawn.
    const int32_t limit = kEdgeCoordMax / scale;
    pixelClipXmax = std::min(pixelClipXmax, limit);
    pixelClipYmax = std::min(pixelClipYmax, limit);
    if (pixelClipXmax < pixelClipXmin) pixelClipXmax = pixelClipXmin;
    if (pixelClipYmax < pixelClipYmin) pixelClipYmax = pixelClipYmin;
    clipXmin = pixelClipXmin * scale;
    clipXmax = pixelClipXmax * scale;
    clipYmin = pixelClipYmin * scale;
    clipYmax = pixelClipYmax * scale;
    bandHeight_ = clipYmax - clipYmin + 1;
    if (bandHeight_ < 1 || clipYmax <= clipYmin) bandHeight_ = 0;
}

void ScanlineRenderer::ScalePoint(int32_t* x, int32_t* y) const {
    *x *= scale;
    *y *= scale;
}

void ScanlineRenderer::UnscalePoint(int32_t* x, int32_t* y) const {
    const int32_t s = ScaleShift(scale);
    *x >>= s;
    *y >>= s;
}

void ScanlineRenderer::ScaleRect(Rect* rect) const {
    rect->xmin *= scale;
    rect->xmax *= scale;
    rect->ymin *= scale;
    rect->ymax *= scale;
}

void ScanlineRenderer::UnscaleRect(Rect* rect) const {
    const int32_t s = ScaleShift(scale);
    rect->xmin >>= s;
    rect->xmax >>= s;
    rect->ymin >>= s;
    rect->ymax >>= s;
}

void ScanlineRenderer::ToDeviceMatrix(const TransformMatrix& in, TransformMatrix* out) const {
    if (scale == 1) {
        *out = in;
        return;
    }
    TransformMatrix input = in, unscale;
    if (player && player->IsVersion8OrLater()) unscale.SetScaleFloat(1.0f / float(scale), 1.0f / float(scale));
    else unscale.SetScale(0x10000 / scale, 0x10000 / scale);
    TransformMatrix::Concat(&input, &unscale, out);
}

void ScanlineRenderer::UnscaleMatrix(TransformMatrix* matrix) const {
    if (scale == 1) return;
    const TransformMatrix in = *matrix;
    ToDeviceMatrix(in, matrix);
}

// ---- edge table ----

void ScanlineRenderer::ResetEdgeTable() {
    if (bucketCapacity_ < bandHeight_) {
        FreeMemory(buckets_);
        buckets_ = static_cast<RasterEdge**>(AllocateMemory(sizeof(RasterEdge*) * size_t(bandHeight_)));
        if (!buckets_) {
            bucketCapacity_ = 0;
            return;
        }
        bucketCapacity_ = bandHeight_;
    }
    if (buckets_) std::memset(buckets_, 0, sizeof(RasterEdge*) * size_t(bucketCapacity_));
    ReleaseActiveEdges();
    LeaveAllFills();
    lowestTop_ = 0x7fffffff;
    highestBottom_ = 0;
    edgesPending = false;
    layerCounter = 0;
    nextSetBit_ = 0;
    tableEmpty = true;
}

int32_t ScanlineRenderer::AddEdges(RasterEdge* edges) {
    int32_t count = 0;
    if (buckets_ && bucketCapacity_ >= bandHeight_ && bandHeight_ > 0) {
        for (RasterEdge* e = edges; e; e = e->next) {
            if (e->y0 > clipYmax || e->y1 <= clipYmin || e->y1 <= e->y0) continue;
            const int32_t bucket = std::max(0, e->y0 - clipYmin);
            e->bucketLink = buckets_[bucket];
            buckets_[bucket] = e;
            lowestTop_ = std::min<int32_t>(lowestTop_, e->y0);
            highestBottom_ = std::max<int32_t>(highestBottom_, e->y1);
            ++count;
        }
    }
    edgesPending = true;
    tableEmpty = false;
    return count;
}

void ScanlineRenderer::AddShape(RasterEdge* edges, FillRecord* fills, FillRecord* clipFill, LayerStack* layers) {
    if (fills) {
        bool allClear = true;
        for (FillRecord* f = fills; f && allClear; f = f->next)
            allClear = f->kind == kFillSolid && LaneAlpha(f->color) == 0;
        if (allClear) return;
    }
    AddEdges(edges);
    if (layers && layers->count == 0) layers = nullptr;
    if (layers) {
        layers->layerNumbers[layers->count - 1] = uint16_t(layerCounter >> 16);
        // Every fill's own copy ends in a plain level: the object itself inside its groups.
        if (layers->states[layers->count - 1] != 1 && layers->count < LayerStack::kMaxLevels) {
            const int top = layers->count++;
            layers->states[top] = 1;
            layers->cells[top] = nullptr;
            layers->layerNumbers[top] = uint16_t(layerCounter >> 16);
        }
    }
    for (FillRecord* f = fills; f; f = f->next) {
        f->sortKey = (f->sortKey & 0xffff) | layerCounter;
        f->clipFill = clipFill;
        f->ReleaseLayers();
        if (layers) {
            void* block = AllocateMemory(sizeof(LayerStack));
            if (block) {
                f->layers = new (block) LayerStack();
                f->layers->Assign(*layers);
                if (!f->transparent) f->transparent = 1;
            }
        }
        f->Prepare();
        f->covering = f->IsCovering();
        f->ownWriter = pixelFormat >= SurfaceFormat::None ||
                       f->directPainter != displayTables->solidSpanWriters[int(pixelFormat)];
        // A bit in the set of active fills, while bits last. Stacks are shared by sets, so a set must
        // decide its stack: no masks or clipped fills, whose showing depends on other fills, and no
        // two fills of one layer with the same order, whose places in the list depend on the sweep.
        bool alone = f->kind != kFillMask && !f->clipFill && nextSetBit_ < kSetBits;
        for (FillRecord* g = fills; g && alone; g = g->next)
            alone = g == f || (g->sortKey & 0xffff) != (f->sortKey & 0xffff);
        f->setBit = 0xffff;
        if (alone) {
            f->setBit = uint16_t(nextSetBit_);
            setBitHolder_[nextSetBit_++] = f;
        }
    }
    layerCounter += 0x10000;
}

void ScanlineRenderer::NextLayer(LayerStack* layers) {
    if (layers && layers->count) layers->layerNumbers[layers->count - 1] = uint16_t(layerCounter >> 16);
    layerCounter += 0x10000;
}

void ScanlineRenderer::Flush() {
    if (!edgesPending) return;
    if (!tableEmpty) RenderEdges();
    ResetEdgeTable();
    drawn = true;
}

// ---- active edges ----

ActiveEdge* ScanlineRenderer::AllocateActiveEdge() {
    if (!freeEdges_) {
        EdgePage* page = static_cast<EdgePage*>(AllocateMemory(sizeof(EdgePage)));
        if (!page) return nullptr;
        page->next = edgePages_;
        edgePages_ = page;
        for (int32_t i = kEdgesPerPage - 1; i >= 0; --i) {
            page->edges[i].next = freeEdges_;
            freeEdges_ = &page->edges[i];
        }
    }
    ActiveEdge* e = freeEdges_;
    freeEdges_ = e->next;
    return e;
}

void ScanlineRenderer::FreeActiveEdge(ActiveEdge* e) {
    e->next = freeEdges_;
    freeEdges_ = e;
}

void ScanlineRenderer::ReleaseActiveEdges() {
    for (int32_t i = 0; i < activeCount; ++i) FreeActiveEdge(activeEdges[i]);
    activeCount = 0;
}

void ScanlineRenderer::FreeActiveEdgePages() {
    while (edgePages_) {
        EdgePage* next = edgePages_->next;
        FreeMemory(edgePages_);
        edgePages_ = next;
    }
    freeEdges_ = nullptr;
}

void ScanlineRenderer::InitActiveEdge(ActiveEdge* a, const RasterEdge* e, int32_t y) {
    if (e->lineFlag) {
        const int32_t height = e->y1 - e->y0;
        a->slope = (int64_t(e->x1 - e->x0) << 16) / height;
        a->x16 = (int64_t(e->x0) << 16) + a->slope * (y - e->y0);
        a->x = int32_t((a->x16 + 0x8000) >> 16);
        a->step = a->slope ? kStepLine : kStepNone;
    } else {
        a->curveX0 = e->x0;
        a->curveBx = 2.0 * (e->cx - e->x0);
        a->curveAx = double(e->x0 - 2 * e->cx + e->x1);
        a->curveY0 = e->y0;
        a->curveBy = 2.0 * (e->cy - e->y0);
        a->curveBy2 = a->curveBy * a->curveBy;
        a->curveAy4 = 4.0 * (e->y0 - 2 * e->cy + e->y1);
        a->step = kStepCurve;
        StepEdge(a, y);
    }
    a->bottom = e->y1;
    a->fillA = e->fillA;
    a->fillB = e->fillB;
    a->direction = e->direction;
    a->cross = displayTables->crossingHandlers[e->edgeRule < kEdgeRuleCount ? int(e->edgeRule) : int(kEdgeRuleOneFill)];
}

inline void ScanlineRenderer::StepEdge(ActiveEdge* a, int32_t y) {
    switch (a->step) {
        case kStepLine:
            a->x16 += a->slope;
            a->x = int32_t((a->x16 + 0x8000) >> 16);
            return;
        case kStepCurve: {
            // The quadratic itself at the sample row: a band that starts below the curve's
            // top, and every scale, sees the same crossings. ay + by = y1 - y0 > 0, so the
            // denominator below is positive whenever d is.
            const double d = double(y) - a->curveY0;
            double t = 0;
            if (d > 0) {
                // The root of a value kept non-negative: the instruction, without the library's
                // error path.
                const __m128d square = _mm_set_sd(std::max(0.0, a->curveBy2 + a->curveAy4 * d));
                const double root = _mm_cvtsd_f64(_mm_sqrt_sd(square, square));
                t = std::min(1.0, 2.0 * d / (a->curveBy + root));
            }
            const double x = a->curveX0 + t * (a->curveBx + a->curveAx * t);
            // Rounded half up. x lies between the curve's 16-bit ends and control point, so
            // after the offset truncation is the floor.
            a->x = int32_t(x + (0.5 + 65536.0)) - 65536;
            return;
        }
        default:
            return;
    }
}

namespace {
// x first, then the position it had: equal x keep their order, so sorting these is stable.
inline uint64_t EdgeSortKey(int32_t x, int32_t position) {
    return (uint64_t(uint32_t(x) ^ 0x80000000u) << 32) | uint32_t(position);
}

// Grows a pair of arrays to hold count entries; false (the old ones kept) when it cannot.
template <class A, class B>
bool GrowPair(A** a, B** b, int32_t* capacity, int32_t count) {
    if (count <= *capacity) return true;
    const int32_t grown = std::max({64, count, 2 * *capacity});
    auto* na = static_cast<A*>(AllocateMemory(sizeof(A) * size_t(grown)));
    auto* nb = static_cast<B*>(AllocateMemory(sizeof(B) * size_t(grown)));
    if (!na || !nb) {
        FreeMemory(na);
        FreeMemory(nb);
        return false;
    }
    if (*capacity) {
        std::memcpy(na, *a, sizeof(A) * size_t(*capacity));
        std::memcpy(nb, *b, sizeof(B) * size_t(*capacity));
    }
    FreeMemory(*a);
    FreeMemory(*b);
    *a = na;
    *b = nb;
    *capacity = grown;
    return true;
}
}  // namespace

void ScanlineRenderer::ActivateEdges(int32_t y) {
    const int32_t bucket = y - clipYmin;
    edgesArrived_ = false;
    if (bucket < 0 || bucket >= bandHeight_) return;
    edgesArrived_ = buckets_[bucket] != nullptr;
    int32_t last = -1;
    for (RasterEdge* e = buckets_[bucket]; e; e = e->bucketLink) {
        ActiveEdge* a = AllocateActiveEdge();
        if (!a) return;  // the rest of this bucket is not drawn in this pass
        InitActiveEdge(a, e, y);
        last = InsertActiveEdge(a, last);
        if (last < 0) {
            FreeActiveEdge(a);
            return;
        }
    }
}

int32_t ScanlineRenderer::InsertActiveEdge(ActiveEdge* a, int32_t from) {
    if (!GrowPair(&activeEdges, &activeX, &activeCapacity_, activeCount + 1)) return -1;
    const int32_t x = a->x;
    int32_t at;  // a goes before this index
    if (activeSorted_) {
        // After every edge at or left of x.
        at = int32_t(std::upper_bound(activeX, activeX + activeCount, x) - activeX);
    } else {
        // An unsorted list: the walk from the last arrival decides, as the sort that follows
        // keeps equal x in the order this leaves them.
        int32_t i = from < 0 ? 0 : from;
        if (activeCount == 0) {
            at = 0;
        } else if (activeX[i] <= x) {
            while (i + 1 < activeCount && activeX[i + 1] <= x) ++i;
            at = i + 1;
        } else {
            while (i > 0 && x < activeX[i]) --i;
            at = x < activeX[i] ? i : i + 1;
        }
    }
    const size_t moved = size_t(activeCount - at);
    std::memmove(activeEdges + at + 1, activeEdges + at, sizeof(ActiveEdge*) * moved);
    std::memmove(activeX + at + 1, activeX + at, sizeof(int32_t) * moved);
    activeEdges[at] = a;
    activeX[at] = x;
    ++activeCount;
    return at;
}

bool ScanlineRenderer::SortActiveEdgesByKeys() {
    const int32_t count = activeCount;
    if (!GrowPair(&sortKeys_, &sortEdges_, &sortCapacity_, count)) return false;
    for (int32_t i = 0; i < count; ++i) {
        sortEdges_[i] = activeEdges[i];
        sortKeys_[i] = EdgeSortKey(activeX[i], i);
    }
    std::sort(sortKeys_, sortKeys_ + count);
    for (int32_t i = 0; i < count; ++i) {
        const int32_t from = int32_t(uint32_t(sortKeys_[i]));
        activeEdges[i] = sortEdges_[from];
        activeX[i] = int32_t(uint32_t(sortKeys_[i] >> 32) ^ 0x80000000u);
    }
    return true;
}

void ScanlineRenderer::SortActiveEdges() {
    // Insertion is cheapest for the few swaps of a quiet list; crowded crossing edges move far,
    // so past a budget the list is sorted by keys instead. Both keep equal x in list order.
    int64_t budget = 64;
    for (int32_t i = 1; i < activeCount; ++i) {
        budget += 4;
        const int32_t x = activeX[i];
        if (activeX[i - 1] <= x) continue;
        int32_t at = i - 1;
        while (at > 0 && activeX[at - 1] > x) --at;
        ActiveEdge* e = activeEdges[i];
        const size_t moved = size_t(i - at);
        std::memmove(activeEdges + at + 1, activeEdges + at, sizeof(ActiveEdge*) * moved);
        std::memmove(activeX + at + 1, activeX + at, sizeof(int32_t) * moved);
        activeEdges[at] = e;
        activeX[at] = x;
        budget -= int64_t(moved);
        if (budget < 0 && SortActiveEdgesByKeys()) return;
    }
}

// ---- the render pass ----

void ScanlineRenderer::RenderEdges() {
    if (!target || !bits || !rowWriter || bandHeight_ <= 0 || !buckets_) return;
    const RowReader destinationReader = rowReader;
    // Nothing drawn yet: an opaque target reads as white, a premultiplied one as empty, so
    // that what is laid over it stays a valid premultiplied pixel.
    if (!drawn) rowReader = pixelFormat == SurfaceFormat::Argb32 ? TransparentRowReader : BlankRowReader;
    const int32_t s = ScaleShift(scale);
    const int32_t first = std::max(clipYmin, (lowestTop_ >> s) << s);
    const int32_t end = std::min(clipYmax, ((highestBottom_ + scale - 1) >> s) << s);
    rowOpen = false;
    lastRetired_ = first - 2 * scale;
    activeSorted_ = true;
    eventsY_ = kNoEvents;
    runPool.ClearSpans();
    runPool.RewindStacks();
    // The spans of the last resolved pixel row stay recorded until the next row records.
    bool lastRowWhole = false;
    for (int32_t y = first; y < end; ++y) {
        if (lastRowWhole && (y & (scale - 1)) == 0 && RowRepeats(y)) {
            // The sweep would record the spans it recorded for the row above: resolve those.
            currentY = y + scale - 1;
            repeatingRow = true;
            if (useVectorResolver) ResolveSupersampledRow(this);
            else ResolveRow();
            repeatingRow = false;
            y += scale - 1;
            continue;
        }
        currentY = y;
        ActivateEdges(y);
        // Activation keeps a sorted list sorted; stepping tells whether it stayed so.
        if (!activeSorted_) SortActiveEdges();
        ProcessScanline();
        if (scale > 1 && (y & (scale - 1)) == scale - 1) {
            if (useVectorResolver) ResolveSupersampledRow(this);
            else ResolveRow();
            rowOpen = false;
            // A row that could not record everything is not repeated: the next may.
            lastRowWhole = runPool.Intact();
        }
    }
    rowOpen = false;
    runPool.ReleaseStacks();
    ReleaseActiveEdges();
    FreeActiveEdgePages();
    FreeDitherRows();
    // Outlines left open end the pass with fills inside: none may carry that into the next.
    LeaveAllFills();
    rowReader = destinationReader;
}

void ScanlineRenderer::ProcessScanline() {
    // A sub-row that crosses the same edges in the same order as the one above meets the same
    // fills in the same order: its spans are that row's, at this row's x.
    bool replay = scale > 1 && eventsY_ == currentY - 1 && !edgesArrived_ && lastRetired_ != currentY - 1 &&
                  activeSorted_;
    if (scale == 1) {
        SelectRow(currentY);
    } else if (!rowOpen) {
        rowOpen = true;
        runPool.ClearSpans();
        // Stacks are kept while replayed sub-rows still point at them, within a bound.
        if (replay && runPool.StoredBytes() > kMaxKeptStackBytes) replay = false;
        if (!replay) runPool.RewindStacks();
    }
    if (replay) {
        ReplaySpans();
        eventsY_ = currentY;
    } else {
        LeaveAllFills();
        eventCount_ = 0;
        // Worth keeping only when the next sub-row may replay it: no edge arrives there, and
        // the list kept its order the last time (busy scenes whose edges cross keep neither).
        const int32_t nextBucket = currentY + 1 - clipYmin;
        recording_ = scale > 1 && activeSorted_ && nextBucket < bandHeight_ && !buckets_[nextBucket];
    }
    const int32_t nextY = currentY + 1;
    int32_t lastX = INT32_MIN;
    uint32_t unsorted = 0;
    int32_t kept = 0;
    for (int32_t i = 0; i < activeCount; ++i) {
        ActiveEdge* e = activeEdges[i];
        crossingEdge_ = e;
        // Edges and fills lie scattered: each is asked for a few crossings ahead, the fill
        // from an edge asked for earlier.
        if (i + 8 < activeCount) __builtin_prefetch(activeEdges[i + 8]);
        if (i + 4 < activeCount) __builtin_prefetch(activeEdges[i + 4]->fillA);
        if (!replay) {
            // The one-fill rule, the common one, without the call.
            if (e->cross == CrossOneFillEdge) {
                if (FillRecord* f = e->fillA) ToggleFill(f, e->x);
            } else {
                e->cross(this, e);
            }
        }
        if (nextY < e->bottom) {
            StepEdge(e, nextY);
            // No branch on x: a curve's x comes late, and nothing else waits for it.
            const int32_t x = e->x;
            unsorted |= uint32_t(x < lastX);
            lastX = x;
            activeEdges[kept] = e;
            activeX[kept] = x;
            ++kept;
        } else {
            FreeActiveEdge(e);
            lastRetired_ = currentY;
        }
    }
    activeCount = kept;
    activeSorted_ = unsorted == 0;
    if (!replay) eventsY_ = recording_ ? currentY : kNoEvents;
    recording_ = false;
}

void ScanlineRenderer::ReplaySpans() {
    for (int32_t i = 0; i < eventCount_; ++i) {
        const SpanEvent& event = events_[i];
        const int32_t start = pendingX;
        pendingX = event.edge->x;
        if (event.stack) RecordSpan(start, pendingX, event.stack);
    }
}

// Notes a visible change for the sub-rows below (stack null: no fill was active); when the
// list cannot grow, this sub-row is not replayed.
void ScanlineRenderer::NoteSpanEvent(const SpanStack* stack) {
    if (eventCount_ == eventCapacity_) {
        const int32_t capacity = std::max(64, 2 * eventCapacity_);
        auto* grown = static_cast<SpanEvent*>(AllocateMemory(sizeof(SpanEvent) * size_t(capacity)));
        if (!grown) {
            recording_ = false;
            return;
        }
        if (eventCount_) std::memcpy(grown, events_, sizeof(SpanEvent) * size_t(eventCount_));
        FreeMemory(events_);
        events_ = grown;
        eventCapacity_ = capacity;
    }
    events_[eventCount_++] = SpanEvent{crossingEdge_, stack};
}

void ScanlineRenderer::LeaveAllFills() {
    for (FillRecord* f = activeFills; f; f = f->activeNext) f->inside = 0;
    activeFills = nullptr;
    topCovering_ = nullptr;
    for (uint64_t& word : activeSet_) word = 0;
    unsharedActive_ = 0;
}

bool ScanlineRenderer::RowRepeats(int32_t y) const {
    // Every sub-row of the last pixel row and of this one crosses the same edges at the same
    // x: nothing left during the last row, nothing arrives until this one is done, nothing
    // leaves within it, and every edge is vertical.
    if (lastRetired_ >= y - scale) return false;
    for (int32_t i = 0; i < activeCount; ++i)
        if (const ActiveEdge* e = activeEdges[i]; e->step != kStepNone || e->bottom <= y + scale) return false;
    const int32_t from = std::max(0, y - scale + 1 - clipYmin), to = std::min(bandHeight_, y + scale - clipYmin);
    for (int32_t bucket = from; bucket < to; ++bucket)
        if (buckets_[bucket]) return false;
    return true;
}

// ---- crossings ----

// The first covering fill of the active list hides every fill after it, so whether a change
// shows is a comparison with it rather than a walk down the list.
inline void ScanlineRenderer::EnterFill(FillRecord* f, int32_t x) {
    FillRecord* top = topCovering_;
    FillRecord* above = nullptr;
    FillRecord* n = activeFills;
    const bool hidden = top && top->sortKey >= f->sortKey;
    if (hidden) {
        // Every fill from the head to the covering one lies above f.
        above = top;
        n = top->activeNext;
    }
    for (; n && n->sortKey >= f->sortKey; n = n->activeNext) above = n;
    if (!hidden) {
        PaintSpan(x);
        if (f->covering) topCovering_ = f;
    }
    f->activePrev = above;
    f->activeNext = n;
    if (n) n->activePrev = f;
    if (above) above->activeNext = f;
    else activeFills = f;
    f->inside = 1;
    ToggleSetBit(f);
}

inline void ScanlineRenderer::LeaveFill(FillRecord* f, int32_t x) {
    FillRecord* top = topCovering_;
    bool hidden = false;
    if (top && top != f) {
        if (top->sortKey != f->sortKey) {
            hidden = top->sortKey > f->sortKey;
        } else {
            // Equal keys keep the order they were entered in.
            for (FillRecord* n = top->activeNext; n && n->sortKey == f->sortKey; n = n->activeNext)
                if (n == f) {
                    hidden = true;
                    break;
                }
        }
    }
    if (!hidden) PaintSpan(x);
    FillRecord* next = f->activeNext;
    if (f == top) {
        FillRecord* below = next;
        while (below && !below->covering) below = below->activeNext;
        topCovering_ = below;
    }
    if (f->activePrev) f->activePrev->activeNext = next;
    else activeFills = next;
    if (next) next->activePrev = f->activePrev;
    f->activeNext = f->activePrev = nullptr;
    f->inside = 0;
    ToggleSetBit(f);
}

inline void ScanlineRenderer::ToggleFill(FillRecord* f, int32_t x) {
    if (f->inside) LeaveFill(f, x);
    else EnterFill(f, x);
}

void ScanlineRenderer::CrossOneFillEdge(ScanlineRenderer* r, ActiveEdge* e) {
    if (FillRecord* f = e->fillA) r->ToggleFill(f, e->x);
}

void ScanlineRenderer::CrossTwoFillEdge(ScanlineRenderer* r, ActiveEdge* e) {
    if (FillRecord* f = e->fillA) r->ToggleFill(f, e->x);
    if (FillRecord* f = e->fillB) r->ToggleFill(f, e->x);
}

void ScanlineRenderer::CrossWindingEdge(ScanlineRenderer* r, ActiveEdge* e) {
    FillRecord* f = e->fillA;
    // An edge without a direction changes no count; entering on it would enter the fill twice.
    if (!f || e->direction == 0) return;
    if (f->inside == 0) {
        r->EnterFill(f, e->x);
        f->inside = e->direction;
        return;
    }
    const int32_t count = f->inside + e->direction;
    if (count == 0) r->LeaveFill(f, e->x);
    else f->inside = count;
}

// ---- spans ----

void ScanlineRenderer::PaintSpanTo(int32_t x) {
    // Painting from outside a crossing is no event of the sweep: the sub-row is not replayed.
    recording_ = false;
    eventsY_ = kNoEvents;
    PaintSpan(x);
}

inline void ScanlineRenderer::PaintSpan(int32_t x) {
    const int32_t start = pendingX;
    pendingX = x;
    if (scale == 1) {
        if (activeFills) PaintSpanDirect(start, x);
        return;
    }
    if (!activeFills) {
        if (recording_) NoteSpanEvent(nullptr);
        return;
    }
    // An opaque solid on top is quickly stored; any other stack is looked for among the pass's
    // shared ones first.
    const SpanStack* shared = nullptr;
    if (!unsharedActive_ && shareStacks && !(activeFills->covering && activeFills->kind == kFillSolid))
        shared = runPool.SharedStack(activeSet_, activeFills, movieVersion);
    if (shared) {
        if (recording_) NoteSpanEvent(shared);
        RecordSpan(start, x, shared);
        return;
    }
    SpanStack* stack = runPool.StackSpace();
    if (!stack) {
        // Nothing more of this sub-row can be recorded, nor replayed below.
        recording_ = false;
        eventsY_ = kNoEvents;
        return;
    }
    if (!stack->TakeCoveringSolid(activeFills)) stack->Collect(activeFills, movieVersion);
    runPool.StoreStack(stack);
    if (recording_) NoteSpanEvent(stack);
    RecordSpan(start, x, stack);
}

void ScanlineRenderer::PaintSpanDirect(int32_t start, int32_t x) {
    start = std::max(start, pixelClipXmin);
    x = std::min(x, pixelClipXmax);
    if (start >= x) return;
    FillRecord* stack[kMaxDirectStack];
    int32_t count = 0;
    for (FillRecord* f = activeFills; f; f = f->activeNext) {
        if (f->kind == kFillMask) continue;
        if (f->clipFill && !f->ClipChainInside()) continue;
        if (count == kMaxDirectStack) count = kMaxDirectStack - 1;
        stack[count++] = f;
        if (!f->transparent) break;
    }
    if (count == 0) return;
    if (!stack[0]->transparent) stack[0]->directPainter(stack[0], start, x);
    else CompositeSpan(start, x, stack, count);
}

inline void ScanlineRenderer::RecordSpan(int32_t start, int32_t x, const SpanStack* stack) {
    // Within the clip; a span wholly beside it marks nothing inside.
    start = std::max(start, clipXmin);
    x = std::min(x, clipXmax);
    if (start > x || (start == x && (x == clipXmin || x == clipXmax))) return;
    if (!runPool.AddSpan(currentY & (scale - 1), start, x, stack)) {
        recording_ = false;
        eventsY_ = kNoEvents;
    }
}

void ScanlineRenderer::CompositeSpan(int32_t x0, int32_t x1, FillRecord* const* stack, int32_t count) {
    if (useVectorPaths && CompositeSolidSpan(this, x0, x1, stack, count)) return;
    PixelLanes buffer[kCompositeChunk];
    for (int32_t c0 = x0; c0 < x1; c0 += kCompositeChunk) {
        const int32_t c1 = std::min(x1, c0 + kCompositeChunk);
        const int32_t width = c1 - c0;
        int32_t n = count;
        const FillRecord* bottom = stack[n - 1];
        if (!bottom->transparent && !bottom->layers && bottom->kind != kFillGlyphTransform) {
            if (bottom->kind == kFillSolid) {
                // Solid fills at the bottom merge into one colour.
                PixelLanes c = bottom->color;
                --n;
                while (n > 0 && stack[n - 1]->kind == kFillSolid && !stack[n - 1]->layers) {
                    c = LanesOver(stack[n - 1]->color, c);
                    --n;
                }
                for (int32_t i = 0; i < width; ++i) buffer[i] = c;
            } else {
                std::memset(buffer, 0, sizeof(PixelLanes) * size_t(width));
            }
        } else {
            rowReader(this, c0, c1, buffer);
        }
        for (int32_t i = n - 1; i >= 0; --i) {
            if (stack[i]->layers) i = CompositeLayerSpan(stack, i + 1, c0, c1, buffer, -1);
            else stack[i]->compositingPainter(stack[i], c0, c1, buffer);
        }
        rowWriter(this, c0, c1, buffer);
    }
}

void ScanlineRenderer::SelectRow(int32_t row) {
    pixelRow = row;
    rowAddress = bits + int64_t(rowBytes) * (bottomUp ? targetHeight - row - 1 : row);
    if (ditherRows) {
        std::swap(ditherCurrent, ditherNext);
        std::memset(ditherNext, 0, sizeof(int32_t) * 3 * size_t(ditherRowLength));
    }
}

bool ScanlineRenderer::EnsureDitherRows() {
    if (ditherRows) return true;
    const int32_t length = std::abs(xOrigin) + 2 + targetWidth;
    ditherRows = static_cast<int32_t*>(AllocateMemory(sizeof(int32_t) * 6 * size_t(length)));
    if (!ditherRows) return false;
    std::memset(ditherRows, 0, sizeof(int32_t) * 6 * size_t(length));
    ditherRowLength = length;
    ditherCurrent = ditherRows;
    ditherNext = ditherRows + 3 * length;
    return true;
}

void ScanlineRenderer::FreeDitherRows() {
    FreeMemory(ditherRows);
    ditherRows = ditherCurrent = ditherNext = nullptr;
    ditherRowLength = 0;
}

// ---- anti-aliased rows ----

PixelLanes ScanlineRenderer::ReadPixel(int32_t x) {
    PixelLanes p;
    rowReader(this, x, x + 1, &p);
    return p;
}

void ScanlineRenderer::WritePixel(int32_t x, PixelLanes p) {
    if (LaneAlpha(p) != 255) {
        p = LanesOver(p, ReadPixel(x));
        rowWriter(this, x, x + 1, &p);
        return;
    }
    uint8_t* at = rowAddress;
    const uint32_t b = LaneBlue(p), g = LaneGreen(p), r = LaneRed(p);
    switch (pixelFormat) {
        case SurfaceFormat::Rgb555: {
            const uint16_t v = uint16_t(((r & 0xf8) << 7) | ((g & 0xf8) << 2) | (b >> 3));
            std::memcpy(at + 2 * int64_t(x + xOrigin), &v, 2);
            return;
        }
        case SurfaceFormat::Rgb565: {
            const uint16_t v = uint16_t(((r & 0xf8) << 8) | ((g & 0xfc) << 3) | (b >> 3));
            std::memcpy(at + 2 * int64_t(x + xOrigin), &v, 2);
            return;
        }
        case SurfaceFormat::Rgb32:
        case SurfaceFormat::Argb32: {
            const uint32_t v = 0xff000000u | (r << 16) | (g << 8) | b;
            std::memcpy(at + 4 * int64_t(x + xOrigin), &v, 4);
            return;
        }
        default:
            rowWriter(this, x, x + 1, &p);
    }
}

}  // namespace tvx
