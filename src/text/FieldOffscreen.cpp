// Device text that cannot be written into the destination's pixels (a blend group, a colour transform
// that lowers alpha, a bitmap drawn without a device canvas) is drawn into a buffer of the field's own
// and handed to the rasterizer as a rectangle painted with those pixels.
#include <algorithm>
#include <cstring>
#include <new>

#include "bitmap/BitmapCacheView.h"
#include "core/MemoryHeap.h"
#include "host/OffscreenBuffer.h"
#include "player/DisplayObject.h"
#include "render/EdgeBuilder.h"
#include "render/FillRecord.h"
#include "render/InvertFillMatrix.h"
#include "render/PixelBuffer.h"
#include "render/RenderState.h"
#include "render/ScanlineRenderer.h"
#include "render/ShapeBuilder.h"
#include "text/TextFieldEngine.h"

namespace tvx {

struct FieldOffscreen {
    OffscreenBuffer* buffer = nullptr;  // kept between draws, made again when the size changes
    PixelBuffer pixels;                 // the buffer as the bitmap fill reads it
    // The composited rectangle: alive until the renderer that took it has flushed.
    FillRecord* fills = nullptr;
    RasterEdge* edges = nullptr;
};

void TextFieldEngine::ReleaseOffscreen() {
    if (!offscreen) return;
    FreeEdgeList(&offscreen->edges);
    FreeFillList(&offscreen->fills);
    delete offscreen->buffer;
    offscreen->~FieldOffscreen();
    FreeMemory(offscreen);
    offscreen = nullptr;
}

void TextFieldEngine::RenderOffscreen(ScanlineRenderer* r, RenderState& state, FillRecord* clipFill) {
    if (offscreen) {
        // The last composite has been rasterized: this draw is a later pass.
        FreeEdgeList(&offscreen->edges);
        FreeFillList(&offscreen->fills);
    }
    // Device fonts are drawn upright only.
    if (!r || !r->target || !matrix.IsPositiveScaleOnly()) return;
    // The area in device pixels: the view, or the frame with its right and bottom border pixels.
    Rect area = view;
    int32_t grow = 0;
    if ((flags & (kFieldBorder | kFieldBackground)) && !autoSizeRect.IsEmpty()) {
        area = autoSizeRect;
        grow = 1;
    }
    if (area.IsEmpty()) return;
    const int64_t left = int64_t{ToDeviceUnits(area.xmin, false)} + matrix.tx;
    const int64_t right = int64_t{ToDeviceUnits(area.xmax, false)} + matrix.tx + grow;
    const int64_t top = int64_t{ToDeviceUnits(area.ymin, true)} + matrix.ty;
    const int64_t bottom = int64_t{ToDeviceUnits(area.ymax, true)} + matrix.ty + grow;
    const Rect bounds{int32_t(std::max<int64_t>(left, r->pixelClipXmin)),
                      int32_t(std::min<int64_t>(right, r->pixelClipXmax)),
                      int32_t(std::max<int64_t>(top, r->pixelClipYmin)),
                      int32_t(std::min<int64_t>(bottom, r->pixelClipYmax))};
    if (bounds.xmin >= bounds.xmax || bounds.ymin >= bounds.ymax) return;
    const int32_t w = bounds.xmax - bounds.xmin, h = bounds.ymax - bounds.ymin;

    if (!offscreen) {
        void* block = AllocateMemory(sizeof(FieldOffscreen));
        if (!block) return;
        offscreen = new (block) FieldOffscreen();
        offscreen->pixels.Init();
    }
    FieldOffscreen& o = *offscreen;
    if (o.buffer && (o.buffer->width != w || o.buffer->height != h)) {
        delete o.buffer;
        o.buffer = nullptr;
    }
    if (!o.buffer)
        o.buffer = new (std::nothrow) OffscreenBuffer(nullptr, w, h, SurfaceFormat::Argb32, nullptr, 0);
    if (!o.buffer) return;
    const bool locked = o.buffer->Lock();
    if (!locked || GetFormatBitCount(o.buffer->format) != 32) {
        // Made again at the next draw.
        o.buffer->Unlock();
        delete o.buffer;
        o.buffer = nullptr;
        return;
    }
    for (int32_t y = 0; y < h; ++y) std::memset(o.buffer->Row(y), 0, size_t(w) * 4);

    // The text in its own colours: the composite applies the colour transform once, alpha included.
    DeviceTextCanvas canvas;
    canvas.pixels = o.buffer->DevicePixelsOf();
    canvas.right = w;
    canvas.bottom = h;
    FieldDrawTarget target;
    target.renderer = r;
    target.canvas = &canvas;
    target.matrix = state.matrix;
    target.colorTransform.SetIdentity();
    target.canvasX = bounds.xmin;
    target.canvasY = bounds.ymin;
    Draw(target);
    o.buffer->Unlock();

    o.pixels.WrapSurface(o.buffer, w, h);
    FillRecord* fill = NewFillOnList(r, &o.fills);
    if (!fill) return;
    auto* b = static_cast<BitmapFillData*>(AllocateMemory(sizeof(BitmapFillData)));
    if (!b) return;
    new (b) BitmapFillData();
    fill->SetKind(kFillBitmap);
    b->type = 0x41;
    b->pixels = &o.pixels;
    b->colorTransform = state.colorTransform;
    // Buffer pixels to twips, then twips of the rectangle to the renderer's sub-pixels at the area's corner.
    b->bitmapMatrix.SetScale(0x140000, 0x140000);
    const int32_t s = r->scale > 0 ? r->scale : 1;
    TransformMatrix object;
    object.SetFloatIdentity();
    object.a.real = object.d.real = float(s / 20.0);
    object.tx = bounds.xmin * s;
    object.ty = bounds.ymin * s;
    InvertFillMatrix(object, b->bitmapMatrix, s, &b->inverseDeviceMatrix,
                     instance ? instance->GetPlayer() : nullptr);
    fill->payload = b;
    fill->transparent = 1;
    fill->Prepare();
    const Point corners[4] = {{bounds.xmin * s, bounds.ymin * s},
                              {bounds.xmax * s, bounds.ymin * s},
                              {bounds.xmax * s, bounds.ymax * s},
                              {bounds.xmin * s, bounds.ymax * s}};
    if (BuildQuadEdges(corners, fill, &o.edges) > 0) {
        r->AddShape(o.edges, fill, clipFill, state.layers.count ? &state.layers : nullptr);
    }
}

}  // namespace tvx
