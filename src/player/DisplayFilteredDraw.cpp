// Instances with filters, drawn without a bitmap cache.
//
// Stand-in: the least filtered drawing until bitmap caching is built. The instance is rendered whole each
// frame into a surface of its own (stage-sized, so that the drawn areas of the subtree stay in the stage
// renderer's coordinates), its pixels run through its filters at the stage scale, and the result is copied
// over what the stage renderer has drawn so far. Nothing is kept between frames; masks, clip layers and
// blend modes do not apply to the filtered pixels, and the colour transform applies before filtering.
#include <cstring>

#include "bitmap/BitmapCacheView.h"
#include "bitmap/BitmapFilter.h"
#include "host/OffscreenBuffer.h"
#include "player/DisplayObject.h"
#include "player/DisplayRoot.h"
#include "render/RenderState.h"
#include "render/ScanlineRenderer.h"
#include "render/SurfaceCopy.h"

namespace tvx {

namespace {

constexpr int32_t kMaxFilteredSide = 2880;

// The filter pixels per device pixel: the stage matrix's scale without the renderer's sub-pixels.
FilterScale StageFilterScale(const DisplayRoot& root, int32_t rendererScale) {
    TransformMatrix m = root.stageMatrix;
    m.ToFloatMode();
    FilterScale s;
    const double k = 20.0 / (rendererScale > 0 ? rendererScale : 1);
    s.x = (m.a.real < 0 ? -m.a.real : m.a.real) * k;
    s.y = (m.d.real < 0 ? -m.d.real : m.d.real) * k;
    if (!(s.x > 0)) s.x = 1;
    if (!(s.y > 0)) s.y = 1;
    return s;
}

OffscreenBuffer* NewClearSurface(int32_t width, int32_t height) {
    if (width <= 0 || height <= 0 || width > kMaxFilteredSide || height > kMaxFilteredSide) return nullptr;
    auto* s = new OffscreenBuffer(nullptr, width, height, SurfaceFormat::Argb32, nullptr, 0);
    if (!s || !s->bits) {
        delete s;
        return nullptr;
    }
    for (int32_t y = 0; y < height; ++y) std::memset(s->Row(y), 0, size_t(width) * 4);
    return s;
}

}  // namespace

bool DisplayObject::DrawsFiltered() const {
    const BitmapCacheView* cache = props->bitmapCache;
    return cache && cache->filters.count > 0 && (cache->requestedFlags & BitmapCacheView::kFilters) &&
           props->clipDepth == 0;
}

void DisplayObject::GetFilteredArea(const RenderState& parentState, int32_t rendererScale, Rect* out) const {
    AccumulateBounds(parentState.matrix, out, false, false);
    if (out->IsEmpty() || !DrawsFiltered()) return;
    DisplayRoot* root = GetDisplayRoot();
    const FilterScale scale = root ? StageFilterScale(*root, rendererScale) : FilterScale();
    for (BitmapFilter* f = props->bitmapCache->filters.head; f; f = f->next) {
        Rect grown;
        f->GrowBounds(*out, *out, &grown, rendererScale, scale);
        if (!grown.IsEmpty()) *out = grown;
    }
    // A pixel's worth of anti-aliasing on every side.
    out->Inflate(rendererScale);
}

bool DisplayObject::DrawFiltered(ScanlineRenderer* renderer, const RenderState& parentState) {
    DisplayRoot* root = GetDisplayRoot();
    OffscreenBuffer* target = renderer->target;
    if (!DrawsFiltered() || !root || !target || !target->bits || root->renderer != renderer) return false;
    const int32_t scale = renderer->scale > 0 ? renderer->scale : 1;
    // The instance's pixels on the stage, whole pixels.
    Rect bounds;
    AccumulateBounds(parentState.matrix, &bounds, false, false);
    if (bounds.IsEmpty()) return true;
    Rect pixels{bounds.xmin / scale - 1, bounds.xmax / scale + 2, bounds.ymin / scale - 1, bounds.ymax / scale + 2};
    Rect::Intersect(pixels, Rect{0, target->width, 0, target->height}, &pixels);
    if (pixels.IsEmpty() || pixels.xmin >= pixels.xmax || pixels.ymin >= pixels.ymax) return true;

    // Render the subtree alone into a stage-sized surface, through a renderer of its own.
    OffscreenBuffer* content = NewClearSurface(target->width, target->height);
    if (!content) return false;
    {
        ScanlineRenderer own(renderer->displayTables, renderer->player);
        own.SetTarget(content, &pixels, scale);
        own.ResetEdgeTable();
        DeviceTextCanvas* canvas = root->deviceTextCanvas;
        root->renderer = &own;
        root->deviceTextCanvas = nullptr;
        RenderState state;
        state.matrix = parentState.matrix;
        state.colorTransform = parentState.colorTransform;
        state.devicePass = parentState.devicePass;
        TransformMatrix m = matrix;
        state.Concatenate(&m, &props->colorTransform);
        RenderContent(&own, state, nullptr);
        own.Flush();
        root->renderer = renderer;
        root->deviceTextCanvas = canvas;
        // Geometry bound to the renderer just used is made again for the stage's.
        ReleaseRenderCacheTree();
    }
    // The filter chain, from a surface that starts at the instance's first pixel.
    OffscreenBuffer* source = NewClearSurface(pixels.Width(), pixels.Height());
    if (!source) {
        delete content;
        return false;
    }
    CopySurfacePixels(*content, *source, pixels, Point{0, 0}, nullptr, nullptr, true, nullptr);
    delete content;
    const FilterScale filterScale = StageFilterScale(*root, scale);
    int32_t originX = pixels.xmin, originY = pixels.ymin;
    for (BitmapFilter* f = props->bitmapCache->filters.head; f && source; f = f->next) {
        const Rect whole{0, source->width, 0, source->height};
        Rect grown;
        f->GrowBounds(whole, whole, &grown, 1, filterScale);
        OffscreenBuffer* output = NewClearSurface(grown.Width(), grown.Height());
        if (!output) break;
        if (f->Apply(source, whole, output, grown, whole, filterScale)) {
            originX += grown.xmin, originY += grown.ymin;
            delete source;
            source = output;
        } else {
            delete output;
        }
    }
    // Over what lies beneath, inside the area being drawn.
    renderer->Flush();
    Rect placed{originX, originX + source->width, originY, originY + source->height};
    Rect clip{renderer->pixelClipXmin, renderer->pixelClipXmax, renderer->pixelClipYmin, renderer->pixelClipYmax};
    Rect shown;
    Rect::Intersect(placed, clip, &shown);
    if (!shown.IsEmpty() && shown.xmin < shown.xmax && shown.ymin < shown.ymax) {
        Rect from = shown;
        from.Offset(-originX, -originY);
        CopySurfacePixels(*source, *target, from, Point{shown.xmin, shown.ymin}, nullptr, nullptr, false, nullptr);
    }
    delete source;
    flags |= kDrawn;
    return true;
}

}  // namespace tvx
