/*
 * Keeps a 32-bit pixel surface that scripts read and write, and tells the display objects showing
 * it when to redraw. Transparent surfaces hold premultiplied colour, while the main surface of an
 * opaque bitmap keeps its alpha byte at 255. FillRect, SetPixel32 and SetPixel convert colours,
 * store them and then call InvalidateUsers, which marks the scaled copy stale and reaches holders
 * through the registered links. Links own references, so the pixel object outlives them, though
 * its surface may be disposed earlier. Building from a character and scaling both draw through
 * DrawPixelBufferIntoSurface, which renders a bitmap-filled quadrilateral.
 */
#include "bitmap/BitmapData.h"

#include <cstring>
#include <new>

#include "bitmap/BitmapCacheView.h"
#include "bitmap/BitmapCharacter.h"
#include "bitmap/FilterSurface.h"
#include "core/MemoryHeap.h"
#include "host/OffscreenBuffer.h"
#include "host/PlatformContext.h"
#include "player/CharacterRecord.h"
#include "player/CorePlayer.h"
#include "player/DisplayObject.h"
#include "render/BitmapFill.h"
#include "render/FillRecord.h"
#include "render/InvertFillMatrix.h"
#include "render/PixelFormat.h"
#include "render/RasterEdge.h"
#include "render/ScanlineRenderer.h"
#include "render/ShapeBuilder.h"
#include "render/EdgeBuilder.h"
#include "render/SurfaceCopy.h"
#include "script/ScriptObject.h"

namespace tvx {

namespace {

// Does no bounds check: callers must have tested x and y against the surface. Both surface formats
// are addressed as 32-bit words.
inline uint32_t* Word(const OffscreenBuffer& s, int32_t x, int32_t y) {
    return reinterpret_cast<uint32_t*>(s.Row(y)) + x;
}

}  // namespace

// ---- the object ----

OffscreenBuffer* BitmapData::NewSurface(int32_t width, int32_t height, bool transparent) {
    // The caller owns the result. Null means the surface could not be locked, and a BitmapData
    // left with a null surface simply reports itself as not valid.
    auto* s = new OffscreenBuffer(nullptr, width, height, transparent ? SurfaceFormat::Argb32 : SurfaceFormat::Rgb32,
                                  nullptr, 0);
    if (!s) return nullptr;
    // Locked for the object's lifetime.
    if (!s->Lock()) {
        delete s;
        return nullptr;
    }
    return s;
}

// A side below 1 or above kMaxSide leaves the object without a surface, so callers find out
// through IsValid. The surface must be assigned before StoredColor runs, because that reads its
// format to decide whether to premultiply.
BitmapData::BitmapData(CorePlayer* owner, int32_t width, int32_t height, bool transparent, uint32_t fill)
    : player(owner) {
    if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) return;
    surface = NewSurface(width, height, transparent);
    if (surface) FillSurfaceRect(surface, Rect{0, width, 0, height}, StoredColor(fill));
}

// Null is returned only when the object itself cannot be allocated. A wrong character kind, a
// failed decode or a missing surface gives an object that is not valid.
BitmapData* BitmapData::ConstructFromCharacter(CorePlayer* player, CharacterRecord* character) {
    void* block = AllocateMemory(sizeof(BitmapData));
    if (!block) return nullptr;
    auto* b = new (block) BitmapData();
    b->player = player;
    if (!character || character->kind != kCharBitmap) return b;
    PixelBuffer& pixels = character->type.bitmap;
    const bool decodedBefore = pixels.HasPixels();
    // With no timeline passed, decoding depends on the character's own ownerMovie; if that is null
    // the buffer stays empty and the next test returns.
    if (!decodedBefore) DecodeBitmapCharacter(nullptr, character);
    if (!pixels.HasPixels() || pixels.width < 1 || pixels.height < 1) return b;
    const int32_t w = pixels.width, h = pixels.height;
    // Widths and heights of bitmap tags are 16-bit, but the pixel count is taken in 64 bits all the same.
    if (int64_t(w) * int64_t(h) * 4 > int64_t(0x7fffffff)) return b;
    b->surface = NewSurface(w, h, pixels.hasAlpha != 0);
    if (b->surface) {
        FillSurfaceRect(b->surface, Rect{0, w, 0, h}, 0);
        TransformMatrix identity;
        identity.SetFloatIdentity();
        DrawPixelBufferIntoSurface(b->surface, &pixels, identity, Rect{0, w, 0, h}, nullptr, false, player);
        if (b->surface->format == SurfaceFormat::Rgb32) {
            for (int32_t y = 0; y < h; ++y) {
                uint32_t* row = Word(*b->surface, 0, y);
                // The clear to zero left the top byte at 0, and GetPixel32 returns opaque words
                // unchanged, so alpha is forced to 255 here.
                for (int32_t x = 0; x < w; ++x) row[x] |= 0xFF000000u;
            }
        }
    }
    // loadBitmap keeps no second copy of pixels decoded for it alone.
    if (!decodedBefore) pixels.Release();
    return b;
}

// Copies pixels only: links and the scaled copy stay with the source. The raw words can be taken
// over because both surfaces have the same format, and going row by row avoids assuming equal row
// pitches.
BitmapData* BitmapData::ConstructCopy(CorePlayer* player, const BitmapData& source) {
    void* block = AllocateMemory(sizeof(BitmapData));
    if (!block) return nullptr;
    auto* b = new (block) BitmapData();
    b->player = player;
    if (!source.IsValid()) return b;
    const int32_t w = source.Width(), h = source.Height();
    b->surface = NewSurface(w, h, source.Transparent());
    if (!b->surface) return b;
    for (int32_t y = 0; y < h; ++y) std::memcpy(Word(*b->surface, 0, y), Word(*source.surface, 0, y), size_t(w) * 4);
    return b;
}

// The links array comes from AllocateMemory, hence FreeMemory. The links themselves are not owned
// here; each holds a reference and unregisters before giving it up.
BitmapData::~BitmapData() {
    FreeContents();
    FreeMemory(links);
}

bool BitmapData::IsValid() const { return surface && surface->bits && surface->width > 0 && surface->height > 0; }
int32_t BitmapData::Width() const { return surface ? surface->width : 0; }
int32_t BitmapData::Height() const { return surface ? surface->height : 0; }
bool BitmapData::Transparent() const { return surface && surface->format == SurfaceFormat::Argb32; }

void BitmapData::FreeContents() {
    delete surface;
    surface = nullptr;
    delete secondSurface;
    secondSurface = nullptr;
    scaledCopyCurrent = false;
}

// Frees the pixels but keeps the object, its reference count and its links. The scaled copy stays
// allocated until FreeContents, yet GetScaledCopy no longer hands it out because IsValid fails
// first.
void BitmapData::Dispose() {
    if (!surface) return;
    delete surface;
    surface = nullptr;
    // No link may keep showing the freed pixels.
    for (int32_t i = 0; i < linkCount; ++i) {
        BitmapDataLink* link = links[i];
        // Relies on surface already being null: RefreshView then finds the bitmap not valid and
        // leaves the view empty.
        link->RefreshView();
        if (link->holder) {
            link->holder->ReleaseRenderCache();
            link->holder->Invalidate();
        }
    }
}

void BitmapData::Release() {
    if (--referenceCount > 0) return;
    // Matches objects placed in AllocateMemory blocks, so an instance that is released this way
    // must have been created like that. The caller must not touch the object afterwards.
    this->~BitmapData();
    FreeMemory(this);
}

void BitmapData::AddLink(BitmapDataLink* link) {
    if (linkCount == linkCapacity) {
        // Capacity goes 3, 6, 12 and so on. The old array is freed only after its pointers are
        // copied, so a failed allocation leaves the list intact.
        const int32_t capacity = linkCapacity ? linkCapacity * 2 : 3;
        auto* grown = static_cast<BitmapDataLink**>(AllocateMemory(sizeof(BitmapDataLink*) * size_t(capacity)));
        // Without memory the link still counts; only its notifications are lost.
        if (!grown) return;
        if (linkCount) std::memcpy(grown, links, sizeof(BitmapDataLink*) * size_t(linkCount));
        FreeMemory(links);
        links = grown;
        linkCapacity = capacity;
    }
    links[linkCount++] = link;
}

void BitmapData::RemoveLink(BitmapDataLink* link) {
    for (int32_t i = 0; i < linkCount; ++i) {
        if (links[i] == link) {
            // The last link fills the gap, so order is not kept: removing B from A, B, C, D leaves
            // A, D, C. A link that AddLink could not store is not found, and nothing happens.
            links[i] = links[--linkCount];
            return;
        }
    }
}

// On an opaque surface 0x00112233 becomes 0xFF112233. On a transparent one 0x80FF0000 is passed on
// as colour 0xFFFF0000 with alpha 0x80 to be premultiplied.
uint32_t BitmapData::StoredColor(uint32_t color) const {
    if (!surface || surface->format == SurfaceFormat::Rgb32) return color | 0xFF000000u;
    return PremultiplyColor(color | 0xFF000000u, color >> 24);
}

void BitmapData::FillRect(const Rect& rect, uint32_t color) {
    if (!IsValid() || rect.IsEmpty()) return;
    FillSurfaceRect(surface, rect, StoredColor(color));
    InvalidateUsers(rect);
}

// Outside the bitmap the answer is 0, the same as a fully transparent pixel. Premultiplied 8-bit
// storage loses precision, so a colour written with low alpha may read back slightly different.
uint32_t BitmapData::GetPixel32(int32_t x, int32_t y) const {
    if (!IsValid() || x < 0 || y < 0 || x >= surface->width || y >= surface->height) return 0;
    const uint32_t v = *Word(*surface, x, y);
    return surface->format == SurfaceFormat::Rgb32 ? v : UnpremultiplyColor(v);
}

void BitmapData::SetPixel32(int32_t x, int32_t y, uint32_t color) {
    if (!IsValid() || x < 0 || y < 0 || x >= surface->width || y >= surface->height) return;
    *Word(*surface, x, y) = StoredColor(color);
    // Rect takes its two x limits first, then its two y limits, with the upper ones exclusive;
    // this is a single pixel.
    InvalidateUsers(Rect{x, x + 1, y, y + 1});
}

// Changes the colour but keeps the pixel's alpha, ignoring the top byte of color. A pixel whose
// alpha is 0 therefore stays invisible.
void BitmapData::SetPixel(int32_t x, int32_t y, uint32_t color) {
    if (!IsValid() || x < 0 || y < 0 || x >= surface->width || y >= surface->height) return;
    uint32_t* p = Word(*surface, x, y);
    if (surface->format == SurfaceFormat::Rgb32) {
        *p = color | 0xFF000000u;
    } else {
        const uint32_t alpha = *p >> 24;
        *p = PremultiplyColor((color & 0xFFFFFFu) | 0xFF000000u, alpha);
    }
    InvalidateUsers(Rect{x, x + 1, y, y + 1});
}

// Must follow each change of the pixels, or holders and the scaled copy keep showing old content.
// Links without a holder are skipped.
void BitmapData::InvalidateUsers(const Rect& rect) {
    scaledCopyCurrent = false;
    for (int32_t i = 0; i < linkCount; ++i) {
        BitmapDataLink* link = links[i];
        DisplayObject* holder = link->holder;
        if (!holder) continue;
        // The partial redraw is only for an uncached attached bitmap. Other holders are
        // invalidated whole, since the changed rectangle is in bitmap pixels and says nothing
        // about where they draw them.
        if (holder->character && holder->character->kind == kCharAttachedBitmap && !holder->WantsBitmapCache()) {
            // Only the pixels that changed are drawn again: the walk finds the instance through its dirty
            // bounds and redraws the link's changed rectangle.
            link->AccumulateChange(rect);
            holder->flags |= DisplayObject::kBoundsDirty;
            holder->InvalidateBounds();
            continue;
        }
        holder->Invalidate();
        // A cached holder re-renders its content.
        if (holder->WantsBitmapCache()) holder->props->bitmapCache->changeFlags |= BitmapCacheView::kContentChanged;
    }
}

// The result stays owned by this object and lasts until a call with another size or FreeContents.
// A stale copy of the right size is redrawn in place rather than reallocated.
OffscreenBuffer* BitmapData::GetScaledCopy(int32_t width, int32_t height) {
    if (!IsValid() || width < 1 || height < 1) return nullptr;
    if (secondSurface && secondSurface->width == width && secondSurface->height == height && scaledCopyCurrent)
        return secondSurface;
    if (secondSurface && (secondSurface->width != width || secondSurface->height != height)) {
        delete secondSurface;
        secondSurface = nullptr;
        scaledCopyCurrent = false;
    }
    if (!secondSurface) secondSurface = NewSurface(width, height, Transparent());
    if (!secondSurface) return nullptr;
    FillSurfaceRect(secondSurface, Rect{0, width, 0, height}, 0);
    PixelBuffer view;
    view.Init();
    view.WrapSurface(surface, surface->width, surface->height);
    TransformMatrix m;
    m.SetFloatIdentity();
    // The extra pixel makes the drawing overshoot the right and bottom edges: 100 pixels scaled to
    // 50 use a factor of 0.51, cover 51 pixels and are clipped to 50.
    m.a.real = float(double(width + 1) / surface->width);
    m.d.real = float(double(height + 1) / surface->height);
    DrawPixelBufferIntoSurface(secondSurface, &view, m, Rect{0, width, 0, height}, nullptr, true, player);
    scaledCopyCurrent = true;
    return secondSurface;
}

// ---- links ----

BitmapDataLink::BitmapDataLink(BitmapData* b, DisplayObject* h) : bitmap(b), holder(h) {
    view.Init();
    if (bitmap) {
        bitmap->AddRef();
        bitmap->AddLink(this);
    }
    RefreshView();
}

// The copy takes its own reference and registration but no holder, so changes notify nobody
// through it until one is set. Pending changed pixels are not carried over.
BitmapDataLink::BitmapDataLink(const BitmapDataLink& other)
    : BitmapDataLink(other.bitmap, nullptr) {
    pixelSnapping = other.pixelSnapping;
    smoothing = other.smoothing;
}

BitmapDataLink::~BitmapDataLink() {
    if (!bitmap) return;
    // Unregistering comes first because Release may destroy the bitmap together with its links
    // array.
    bitmap->RemoveLink(this);
    bitmap->Release();
}

void BitmapDataLink::AccumulateChange(const Rect& rect) {
    if (!bitmap || rect.IsEmpty()) return;
    Rect grown = rect;
    // One pixel of margin covers neighbours that smoothing may blend with the change. In a bitmap
    // 10 wide, a change at x 0 gives 0 to 2; a further one at x 9 grows to 8 to 11, and the union
    // is clipped to 0 to 10.
    grown.Inset(-1);
    if (!changed.IsEmpty()) Rect::Union(changed, grown, &grown);
    Rect::Intersect(grown, Rect{0, bitmap->Width(), 0, bitmap->Height()}, &changed);
}

void BitmapDataLink::RefreshView() {
    view.Init();
    if (bitmap && bitmap->IsValid()) view.WrapSurface(bitmap->surface, bitmap->Width(), bitmap->Height());
}

// ---- drawing a pixel buffer ----

void DrawPixelBufferIntoSurface(OffscreenBuffer* destination, PixelBuffer* source, const TransformMatrix& matrix,
                                const Rect& clip, const ColorTransformRecord* ct, bool smoothing, CorePlayer* player) {
    if (!destination || !destination->bits || !source || source->width < 1 || source->height < 1) return;
    Rect pixelClip;
    Rect::Intersect(clip, Rect{0, destination->width, 0, destination->height}, &pixelClip);
    if (pixelClip.IsEmpty() || pixelClip.Width() <= 0 || pixelClip.Height() <= 0) return;
    TransformMatrix m = matrix;
    // The code below reads the real members of the matrix, so the copy has to be in float form
    // first.
    m.ToFloatMode();
    // Axis-aligned copies land on whole pixels at one sample per pixel; anything turned is anti-aliased.
    const int32_t scale = m.b.real == 0 && m.c.real == 0 ? 1 : 4;
    ScanlineRenderer renderer(&GetPlatformContext(), player);
    renderer.movieVersion = 8;
    renderer.SetTarget(destination, &pixelClip, scale);
    renderer.ResetEdgeTable();
    FillRecord fill;
    fill.Init(&renderer);
    fill.SetKind(kFillBitmap);
    auto* b = static_cast<BitmapFillData*>(AllocateMemory(sizeof(BitmapFillData)));
    if (!b) {
        fill.Release();
        return;
    }
    new (b) BitmapFillData();
    b->type = smoothing ? 0x41 : 0x43;
    b->pixels = source;
    if (ct) b->colorTransform = *ct;
    // 0x140000 is 20 in 16.16 fixed point: one bitmap pixel spans 20 twips, matching the corners
    // built below.
    b->bitmapMatrix.SetScale(0x140000, 0x140000);
    // Twips of the rectangle to the renderer's sub-pixels: the pixel matrix with its linear part over 20.
    TransformMatrix object = m;
    // For a source 100 pixels wide drawn at 0.5 with scale 4, the factor is 0.1, so the corner at
    // 2000 twips lands on sub-pixel 200, which is pixel 50. The translation is already in pixels
    // and is only multiplied by scale.
    object.a.real = float(m.a.real * scale / 20.0);
    object.b.real = float(m.b.real * scale / 20.0);
    object.c.real = float(m.c.real * scale / 20.0);
    object.d.real = float(m.d.real * scale / 20.0);
    object.tx = m.tx * scale;
    object.ty = m.ty * scale;
    InvertFillMatrix(object, b->bitmapMatrix, scale, &b->inverseDeviceMatrix, player);
    fill.payload = b;
    fill.transparent = source->hasAlpha || (ct && ct->MayReduceAlpha()) ? 1 : 0;
    Point corners[4];
    const int32_t w = source->width * 20, h = source->height * 20;
    const Point local[4] = {{0, 0}, {w, 0}, {w, h}, {0, h}};
    for (int i = 0; i < 4; ++i) object.TransformPoint(local[i], &corners[i]);
    RasterEdge* edges = nullptr;
    // An upright rectangle yields two edges, as its level sides make none. A quadrilateral
    // flattened to no height yields zero and draws nothing, but the cleanup below still runs.
    if (BuildQuadEdges(corners, &fill, &edges) > 0) {
        fill.Prepare();
        renderer.AddShape(edges, &fill, nullptr, nullptr);
        // The renderer works from the queued edges and fill, so it must flush before they are
        // released; the source pixels must also last until here.
        renderer.Flush();
    }
    FreeEdgeList(&edges);
    fill.Release();
}

// ---- script values ----

BitmapData* GetBitmapSource(CorePlayer* player, ScriptValue value) {
    // Accepts a bitmap object or a clip whose character is an attached bitmap. No reference is
    // added, so a caller that keeps the pointer needs its own, and the bitmap may already be
    // disposed.
    if (value.IsObject()) {
        ScriptObject* object = player->ValueToObject(value);
        if (object && object->nativeKind == kNativeKindBitmapData)
            return reinterpret_cast<BitmapData*>(static_cast<uintptr_t>(object->Extension()->nativeData.word));
        DisplayObject* clip = object ? object->GetDisplayObject() : nullptr;
        if (!clip || !clip->character || clip->character->kind != kCharAttachedBitmap) return nullptr;
        auto* link = clip->character->type.attached.link;
        return link ? link->bitmap : nullptr;
    }
    return nullptr;
}

}  // namespace tvx
