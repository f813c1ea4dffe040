#include "render/VectorPrint.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "bitmap/BitmapCacheView.h"
#include "host/OffscreenBuffer.h"
#include "host/PlatformContext.h"
#include "player/CharacterRecord.h"
#include "player/CorePlayer.h"
#include "player/DisplayObject.h"
#include "player/DisplayRoot.h"
#include "player/MovieStream.h"
#include "render/ColorTransformRecord.h"
#include "render/DeviceText.h"
#include "render/DrawnShape.h"
#include "render/EdgeBuilder.h"
#include "render/FillRecord.h"
#include "render/GradientRamp.h"
#include "render/PixelRows.h"
#include "render/RasterEdge.h"
#include "render/PixelBuffer.h"
#include "render/ScanlineRenderer.h"
#include "render/RenderState.h"
#include "render/ScalingGrid.h"
#include "render/ShapeBuilder.h"
#include "sys/DeviceFonts.h"
#include "text/TextFieldEngine.h"

namespace tvx {

// The object whose edges are being printed, to build its fills again for their pictures.
struct PrintFillSource {
    CorePlayer* player = nullptr;
    const CharacterRecord* character = nullptr;
    const DrawnShape* drawn = nullptr;  // instead of the character: what a script drew
    const ScalingGridTransform* grid = nullptr;  // the scaling grid the shape is sliced by, if any
    TransformMatrix matrix;  // to device units
    ColorTransformRecord colorTransform;
    int32_t ratio = 0;
};

namespace {

// A premultiplied colour (alpha << 24 | blue << 16 | green << 8 | red, or a fill's lanes) made straight, as a
// page takes it: a translucent channel is divided back by its alpha; alpha 0 gives black.
void Straighten(uint32_t r, uint32_t g, uint32_t b, uint32_t a, uint8_t out[4]) {
    if (a < 255) {
        r = a == 0 ? 0 : std::min<uint32_t>(255, (r * 255 + a / 2) / a);
        g = a == 0 ? 0 : std::min<uint32_t>(255, (g * 255 + a / 2) / a);
        b = a == 0 ? 0 : std::min<uint32_t>(255, (b * 255 + a / 2) / a);
    }
    out[0] = uint8_t(r), out[1] = uint8_t(g), out[2] = uint8_t(b), out[3] = uint8_t(a);
}

struct PrintState {
    TransformMatrix matrix;
    ColorTransformRecord colorTransform;
    // The scaling grid that slices the object's own shapes (and reaches its shape children), if any.
    bool hasGrid = false;
    ScalingGridTransform gridRecord;
    const ScalingGridTransform* Grid() const { return hasGrid ? &gridRecord : nullptr; }
};

// The page's mapping: from the space the target is placed in (space; null for the root's) to device units.
struct PrintPage {
    CorePlayer* player = nullptr;
    PrintState root;
    const DisplayObject* space = nullptr;
    // The page in device units: content wholly outside it is left out.
    Rect bounds;
};
const PrintPage* gPage = nullptr;

bool PrintDisplayObject(DisplayObject* object, const PrintState& parent, GdiPrintDevice* device);
bool PrintDisplayObjectContent(DisplayObject* object, const PrintState& parent, GdiPrintDevice* device);

PrintState StateOf(const DisplayObject* object, const PrintState& parent) {
    PrintState state;
    TransformMatrix own = object->matrix, outer = parent.matrix;
    TransformMatrix::Concat(&own, &outer, &state.matrix);
    state.colorTransform = parent.colorTransform;
    state.colorTransform.Concatenate(object->props->colorTransform);
    // The grid as the renderer sets it up from the parent's state: the object's own, or its owner's for a shape
    // directly inside it.
    if (parent.hasGrid || !object->props->scalingGrid.IsEmpty()) {
        RenderState placed;
        placed.matrix = parent.matrix;
        ScalingGridTransform record;
        if (const ScalingGridTransform* grid = object->PrepareScalingGrid(placed, &record, parent.Grid())) {
            state.gridRecord = *grid;
            state.hasGrid = true;
        }
    }
    return state;
}

// The source's edges and fills (onto the caller's lists, which it frees) as one placing of it shows them:
// matrix to device units or picture pixels, the renderer that will draw the fills (null when only their
// paths are wanted), clip mode (no strokes; fills only count for where they are).
void BuildPrintGeometry(const PrintFillSource& source, const TransformMatrix& matrix, ScanlineRenderer* renderer,
                        bool clipMode, RasterEdge** edges, FillRecord** fills) {
    if (source.drawn != nullptr) {
        RenderState state;
        state.matrix = matrix;
        state.colorTransform = source.colorTransform;
        // The drawing replays as it does for the screen (settling a pending closing line as any replay does),
        // only in print mode.
        const_cast<DrawnShape*>(source.drawn)->BuildInto(state, clipMode, renderer, edges, fills, clipMode, source.grid,
                                                         true);
        return;
    }
    const CharacterRecord* c = source.character;
    const uint8_t* data = c != nullptr ? c->DefinitionBytes() : nullptr;
    if (data == nullptr) return;
    const ColorTransformRecord& colorTransform = source.colorTransform;
    const int32_t ratio = source.ratio;
    // The fills go onto the caller's list, so they outlive the builder.
    ShapeBuilder builder(c->ownerMovie, data, 0, int32_t(c->definitionLength), matrix);
    const ShapeTagOptions options = ShapeTagOptions::ForTag(c->tag);
    builder.colorsHaveAlpha = options.colorsHaveAlpha;
    builder.lineStyleMode = options.lineStyleMode;
    builder.colorTransform = colorTransform;
    builder.renderer = renderer;
    builder.edgeList = edges;
    builder.fillList = fills;
    builder.printMode = true;
    // Under a grid each point maps through the region it lies in.
    builder.grid = source.grid;
    if (c->kind == kCharShape) {
        if (source.grid != nullptr) source.grid->MapPoint(Point{0, 0}, &builder.transformedPen);
        builder.BuildShapeGeometry(true, clipMode);
    } else {
        builder.morphRatio = ratio;
        builder.BuildMorphGeometry();
    }
}

// What only pixels can show: the page goes out as a picture.
bool NeedsPixels(const DisplayObject* object) {
    const InstanceProps* p = object->props;
    if (p->blendMode > 1 || p->bitmapCache != nullptr || object->WantsBitmapCache()) return true;
    if (object->character == nullptr) return false;
    switch (object->character->kind) {
        case kCharShape:
        case kCharMorphShape:
        case kCharSprite:
        case kCharButton:
        case kCharLevelInstance:
        case kCharClipLoadTarget:
            return false;
        case kCharStaticText:
            return false;
        case kCharEditText:
            // Fields of the system's fonts print as text; outline ones only as pixels for now.
            return p->textField != nullptr && (p->textField->flags & kFieldEmbedFonts) != 0;
        default:
            return true;
    }
}

// Keeps device text (a field's, static text's) and frame as the page's text runs and rectangles.
class PageTextRecorder final : public DeviceTextSink {
public:
    explicit PageTextRecorder(GdiPrintDevice* device) : device_(device) {}
    void Run(const char* file, int32_t faceIndex, int32_t pixelHeight, double aspect, int64_t x, int64_t y,
             uint32_t rgb, const uint32_t* codes, int32_t count, const int32_t* advances,
             const DeviceTextCanvas& canvas) override {
        if (file == nullptr || count <= 0) return;
        PageText text;
        text.file = file;
        text.faceIndex = faceIndex;
        text.size = pixelHeight;
        text.aspect = aspect;
        text.x = double(x), text.y = double(y);
        text.rgba[0] = uint8_t(rgb >> 16), text.rgba[1] = uint8_t(rgb >> 8), text.rgba[2] = uint8_t(rgb);
        text.rgba[3] = 255;
        text.codes.assign(codes, codes + count);
        text.advances.assign(advances, advances + count);
        text.clip[0] = canvas.left, text.clip[1] = canvas.top, text.clip[2] = canvas.right, text.clip[3] = canvas.bottom;
        device_->DrawTextRun(std::move(text));
    }
    void Rect(int32_t left, int32_t top, int32_t right, int32_t bottom, uint32_t argb) override {
        const uint8_t rgba[4] = {uint8_t(argb >> 16), uint8_t(argb >> 8), uint8_t(argb), uint8_t(argb >> 24)};
        if (rgba[3] != 0) device_->FillRectSolid(tvx::Rect{left, right, top, bottom}, rgba);
    }

private:
    GdiPrintDevice* device_;
};

// Static text as the paths of its glyph outlines, each run in its colour (clipMode: as the clip path; maskMode:
// opaque, as part of a mask). Its own geometry lists are set aside and given back, so the screen's drawing is
// untouched.
bool PrintStaticText(DisplayObject* object, const PrintState& state, GdiPrintDevice* device, bool clipMode,
                     bool maskMode) {
    if (object->GetDisplayRoot() == nullptr) return false;
    if (state.colorTransform.flags && state.colorTransform.alphaMultiplier == 0 && !clipMode && !maskMode) return true;
    // Text the screen draws with the system's fonts is printed as text (its words searchable), as the
    // screen shows it; as a clip or a mask only its outlines can serve.
    if (!clipMode && !maskMode && object->GetDisplayRoot()->usesDeviceStaticText) {
        PageTextRecorder recorder(device);
        DeviceTextCanvas canvas;
        canvas.sink = &recorder;
        // Cut to the page, whose numbers the document can write.
        const Rect page = gPage != nullptr ? gPage->bounds : Rect{0, 1 << 24, 0, 1 << 24};
        canvas.left = page.xmin, canvas.top = page.ymin, canvas.right = page.xmax, canvas.bottom = page.ymax;
        RenderState text;
        text.matrix = state.matrix;
        text.colorTransform = state.colorTransform;
        if (DrawDeviceText(object, text, canvas, true)) return true;
    }
    RenderState text;
    text.matrix = state.matrix;
    text.colorTransform = state.colorTransform;
    text.devicePass = 1;
    RasterEdge* keptEdges = object->cachedEdges;
    FillRecord* keptFills = object->cachedFills;
    object->cachedEdges = nullptr;
    object->cachedFills = nullptr;
    DisplayRoot* root = object->GetDisplayRoot();
    const bool wasPrinting = root->vectorPrinting;
    root->vectorPrinting = true;
    object->BuildStaticText(text, nullptr, false);
    root->vectorPrinting = wasPrinting;
    GdiPrinter printer(device);
    printer.CollectEdges(object->cachedEdges);
    const bool ok = printer.EmitPaths(clipMode, maskMode);
    FreeEdgeList(&object->cachedEdges);
    FreeFillList(&object->cachedFills);
    object->cachedEdges = keptEdges;
    object->cachedFills = keptFills;
    return ok;
}

// The source's fills as paths, lowest first (clipMode: as the clip path; maskMode: opaque, as a mask).
bool PrintSourcePaths(const PrintFillSource& source, GdiPrintDevice* device, bool clipMode, bool maskMode) {
    RasterEdge* edges = nullptr;
    FillRecord* fills = nullptr;
    BuildPrintGeometry(source, source.matrix, nullptr, clipMode || maskMode, &edges, &fills);
    GdiPrinter printer(device, &source);
    printer.CollectEdges(edges);
    const bool ok = printer.EmitPaths(clipMode, maskMode);
    FreeEdgeList(&edges);
    FreeFillList(&fills);
    return ok;
}

// The object's own shape as paths (clipMode: as the clip path), else nothing. False for fills paths
// cannot show.
bool PrintCharacterContent(DisplayObject* object, const PrintState& state, GdiPrintDevice* device, bool clipMode,
                           bool maskMode) {
    const CharacterRecord* c = object->character;
    if (c != nullptr && c->kind == kCharEditText) {
        if (object->props->textField == nullptr) return true;
        // A field as a clip layer clips by its drawn pixels, which a path cannot follow.
        if (clipMode) return false;
        if (state.colorTransform.flags && state.colorTransform.alphaMultiplier == 0) return true;
        return device->DrawTextField(object, state.matrix, state.colorTransform);
    }
    if (c != nullptr && c->kind == kCharStaticText) return PrintStaticText(object, state, device, clipMode, maskMode);
    if (c == nullptr || (c->kind != kCharShape && c->kind != kCharMorphShape)) return true;
    const uint8_t* data = c->DefinitionBytes();
    if (data == nullptr) return true;
    // Fully transparent content draws nothing (and a clip of it clips everything away).
    if (state.colorTransform.flags && state.colorTransform.alphaMultiplier == 0 && !clipMode && !maskMode) return true;
    PrintFillSource source;
    source.player = gPage != nullptr ? gPage->player : nullptr;
    source.character = c;
    source.matrix = state.matrix;
    source.colorTransform = state.colorTransform;
    source.ratio = object->props->ratio;
    source.grid = state.Grid();
    return PrintSourcePaths(source, device, clipMode, maskMode);
}

// What a script drew in the object, over its character and below its children.
bool PrintDrawnContent(DisplayObject* object, const PrintState& state, GdiPrintDevice* device, bool clipMode,
                       bool maskMode) {
    const DrawnShape* drawn = object->props->drawnShape;
    // Fields draw themselves only, as on the screen.
    if (drawn == nullptr || drawn->count == 0 || (object->character != nullptr && object->character->kind == kCharEditText))
        return true;
    if (state.colorTransform.flags && state.colorTransform.alphaMultiplier == 0 && !clipMode && !maskMode) return true;
    PrintFillSource source;
    source.player = gPage != nullptr ? gPage->player : nullptr;
    source.drawn = drawn;
    source.matrix = state.matrix;
    source.colorTransform = state.colorTransform;
    source.grid = state.Grid();
    return PrintSourcePaths(source, device, clipMode, maskMode);
}

bool PrintObjectContent(DisplayObject* object, const PrintState& state, GdiPrintDevice* device, bool clipMode,
                        bool maskMode = false) {
    return PrintCharacterContent(object, state, device, clipMode, maskMode) &&
           PrintDrawnContent(object, state, device, clipMode, maskMode);
}

// The shapes of an object's subtree as a mask (CollectMaskEdges): every fill painted opaque, so that what
// the shapes cover together, and only that, shows what is masked. Strokes do not mask; neither do clip
// depths inside a mask. False when part of it is something paths cannot show.
bool CollectMaskEdges(DisplayObject* object, const PrintState& parent, GdiPrintDevice* device) {
    if (NeedsPixels(object) || (object->character != nullptr && object->character->kind == kCharEditText)) return false;
    const PrintState state = StateOf(object, parent);
    if (!PrintObjectContent(object, state, device, false, true)) return false;
    for (DisplayObject* c = object->firstChild; c != nullptr; c = c->nextSibling)
        if (!CollectMaskEdges(c, state, device)) return false;
    return true;
}

// A clip layer and the siblings it clips (up to its clip depth) inside its shape; the first sibling beyond.
DisplayObject* PrintClipGroup(DisplayObject* layer, const PrintState& parent, GdiPrintDevice* device, bool* ok) {
    // One shape clips by its path; a clip of several shapes (a shape and a drawing over it too) masks by
    // them all, since clip paths only intersect.
    const CharacterRecord* c = layer->character;
    const bool drawnOverShape = layer->props->drawnShape != nullptr && c != nullptr &&
                                (c->kind == kCharShape || c->kind == kCharMorphShape || c->kind == kCharStaticText);
    const bool plain = layer->firstChild == nullptr && !NeedsPixels(layer) && !drawnOverShape &&
                       (c == nullptr || c->kind != kCharEditText);
    if (plain) {
        device->SaveDC();
        if (*ok) *ok = PrintObjectContent(layer, StateOf(layer, parent), device, true);
    } else {
        device->BeginMask();
        if (*ok) *ok = CollectMaskEdges(layer, parent, device);
        device->EndMask();
    }
    DisplayObject* s = layer->nextSibling;
    while (*ok && s != nullptr && s->depth <= layer->props->clipDepth) {
        if (s->props->clipDepth != 0) {
            s = PrintClipGroup(s, parent, device, ok);
        } else {
            *ok = PrintDisplayObject(s, parent, device);
            s = s->nextSibling;
        }
    }
    while (s != nullptr && s->depth <= layer->props->clipDepth) s = s->nextSibling;
    if (plain) {
        device->RestoreDC();
    } else {
        device->EndMasked();
    }
    return s;
}

// Starts the mask's shapes as the mask of what follows up to EndMasked. False when it must be pixels.
bool ApplyMask(DisplayObject* mask, GdiPrintDevice* device) {
    if (gPage == nullptr) return false;
    // The mask's place on the page: the matrices of what holds it, up to the space the page maps.
    PrintState parent;
    parent.matrix.SetFloatIdentity();
    parent.colorTransform.SetIdentity();
    for (const DisplayObject* p = mask->parent; p != gPage->space; p = p->parent) {
        if (p == nullptr) return false;
        TransformMatrix inner = parent.matrix, outer = p->matrix;
        TransformMatrix::Concat(&inner, &outer, &parent.matrix);
    }
    TransformMatrix inner = parent.matrix, outer = gPage->root.matrix;
    TransformMatrix::Concat(&inner, &outer, &parent.matrix);
    device->BeginMask();
    const bool ok = CollectMaskEdges(mask, parent, device);
    device->EndMask();
    return ok;
}

bool PrintDisplayObject(DisplayObject* object, const PrintState& parent, GdiPrintDevice* device) {
    if (!(object->flags & DisplayObject::kVisible) || (object->flags & DisplayObject::kMaskOwner)) return true;
    if (NeedsPixels(object)) return false;
    DisplayObject* mask = object->props->maskPartner;
    if (mask != nullptr && !ApplyMask(mask, device)) return false;
    const bool ok = PrintDisplayObjectContent(object, parent, device);
    if (mask != nullptr) device->EndMasked();
    return ok;
}

// Whether the object's own content (its character and what a script drew in it, not its children) may
// show on the page. Under a scaling grid the matrix alone does not place it: it is kept.
bool OnPage(const DisplayObject* object, const PrintState& state) {
    if (gPage == nullptr || state.hasGrid) return true;
    Rect local;
    if (const CharacterRecord* c = object->character) {
        if (c->kind == kCharEditText) {
            object->GetFieldBounds(&local);
        } else if (c->kind == kCharMorphShape) {
            Rect::Lerp(c->bounds, c->type.morph.endBounds, object->props->ratio, &local);
        } else {
            local = c->bounds;
        }
    }
    if (const DrawnShape* drawn = object->props->drawnShape; drawn != nullptr && !drawn->strokeBounds.IsEmpty()) {
        local = local.IsEmpty() ? drawn->strokeBounds
                                : Rect{std::min(local.xmin, drawn->strokeBounds.xmin), std::max(local.xmax, drawn->strokeBounds.xmax),
                                       std::min(local.ymin, drawn->strokeBounds.ymin), std::max(local.ymax, drawn->strokeBounds.ymax)};
    }
    if (local.IsEmpty()) return true;
    Rect placed;
    state.matrix.TransformRect(local, &placed);
    // A unit of slack for hairlines, which are drawn a device pixel wide whatever the bounds say.
    const Rect& page = gPage->bounds;
    return placed.xmax + 16 >= page.xmin && placed.xmin - 16 <= page.xmax && placed.ymax + 16 >= page.ymin &&
           placed.ymin - 16 <= page.ymax;
}

bool PrintDisplayObjectContent(DisplayObject* object, const PrintState& parent, GdiPrintDevice* device) {
    const PrintState state = StateOf(object, parent);
    if (OnPage(object, state) && !PrintObjectContent(object, state, device, false)) return false;
    bool ok = true;
    for (DisplayObject* child = object->firstChild; ok && child != nullptr;) {
        if (child->props->clipDepth != 0) {
            child = PrintClipGroup(child, state, device, &ok);
        } else {
            ok = PrintDisplayObject(child, state, device);
            child = child->nextSibling;
        }
    }
    return ok;
}

// Pictures larger than this are made at a coarser level.
constexpr int64_t kMaxPictureBytes = 32 << 20;
constexpr int64_t kMaxPictureSide = 8192;

// The fill (found again by its place in the shape) drawn by the rasterizer over a w x h picture whose
// pixel (0, 0) is device unit (x0, y0) << k, with one pixel 2^k device units: one rectangle covering the
// whole picture, so the picture holds the fill wherever its path may go.
bool RenderFillPicture(const PrintFillSource& source, const FillRecord* printed, int32_t x0, int32_t y0, int32_t w,
                       int32_t h, int k, bool alpha, PageImage* out) {
    const CharacterRecord* c = source.character;
    if (source.drawn == nullptr && (c == nullptr || c->DefinitionBytes() == nullptr)) return false;
    OffscreenBuffer buffer(nullptr, w, h, alpha ? SurfaceFormat::Argb32 : SurfaceFormat::Rgb32, nullptr, 0);
    if (buffer.bits == nullptr) return false;
    for (int32_t y = 0; y < h; ++y) std::memset(buffer.Row(y), 0, size_t(w) * 4);
    ScanlineRenderer renderer(&GetPlatformContext(), source.player);
    renderer.SetTarget(&buffer, nullptr, 1);
    renderer.ResetEdgeTable();
    TransformMatrix place;
    place.SetFloatIdentity();
    place.Set(1.0 / (1 << k), 0, 0, 1.0 / (1 << k), -x0, -y0);
    TransformMatrix object = source.matrix, matrix;
    TransformMatrix::Concat(&object, &place, &matrix);
    RasterEdge* edges = nullptr;
    FillRecord* fills = nullptr;
    BuildPrintGeometry(source, matrix, &renderer, false, &edges, &fills);
    // The outline is the page's clip path: only the fill is wanted here.
    FreeEdgeList(&edges);
    FillRecord* same = fills;
    while (same != nullptr && ((same->sortKey & 0xffff) != (printed->sortKey & 0xffff) || same->kind != printed->kind))
        same = same->next;
    bool ok = false;
    if (same != nullptr) {
        const Point corners[4] = {{0, 0}, {w, 0}, {w, h}, {0, h}};
        RasterEdge* rect = nullptr;
        if (BuildQuadEdges(corners, same, &rect) > 0) {
            renderer.AddShape(rect, fills, nullptr, nullptr);
            renderer.Flush();
            ok = true;
        }
        FreeEdgeList(&rect);
    }
    FreeFillList(&fills);
    if (!ok) return false;
    out->width = w;
    out->height = h;
    out->alpha = alpha;
    out->pixels.resize(size_t(w) * size_t(h) * 4);
    for (int32_t y = 0; y < h; ++y) std::memcpy(&out->pixels[size_t(y) * size_t(w) * 4], buffer.Row(y), size_t(w) * 4);
    return true;
}

// A picture clipped to the current path, kept opaque or with its own alpha.
template <typename Ops, typename Images>
void AddImageOp(Ops& ops, Images& images, double x, double y, double width, double height, PageImage picture,
                bool evenOdd, bool alpha) {
    picture.alpha = alpha;
    PageOp op;
    op.kind = PageOp::kImage;
    op.evenOdd = evenOdd;
    op.x[0] = x, op.x[1] = y, op.x[2] = width, op.x[3] = height;
    op.image = int32_t(images.size());
    images.push_back(std::move(picture));
    ops.push_back(op);
}

}  // namespace

void GdiPrintDevice::DrawBitmapClipped(double x, double y, double width, double height, PageImage picture,
                                       bool evenOdd) {
    AddImageOp(ops, images, x, y, width, height, std::move(picture), evenOdd, false);
}

void GdiPrintDevice::BeginMask() { Add(PageOp::kBeginMask); }
void GdiPrintDevice::EndMask() { Add(PageOp::kEndMask); }
void GdiPrintDevice::EndMasked() { Add(PageOp::kEndMasked); }

void GdiPrintDevice::DrawTextRun(PageText text) {
    PageOp op;
    op.kind = PageOp::kText;
    op.image = int32_t(texts.size());
    texts.push_back(std::move(text));
    ops.push_back(op);
}

bool GdiPrintDevice::DrawTextField(DisplayObject* object, const TransformMatrix& matrix,
                                   const ColorTransformRecord& colorTransform) {
    TextFieldEngine* field = object->props->textField;
    if (field == nullptr || (field->flags & kFieldEmbedFonts)) return false;
    // The system's fonts draw upright only.
    if (!matrix.IsPositiveScaleOnly()) return false;
    PageTextRecorder recorder(this);
    DeviceTextCanvas canvas;
    canvas.sink = &recorder;
    canvas.left = canvas.top = -(1 << 30);
    canvas.right = canvas.bottom = 1 << 30;
    FieldDrawTarget target;
    target.canvas = &canvas;
    target.matrix = matrix;
    target.colorTransform = colorTransform;
    // The field lays out again at the page's resolution, without its selection and caret, and goes back
    // to the screen's afterwards.
    const TransformMatrix screen = field->matrix;
    const int32_t begin = field->selectionBegin, end = field->selectionEnd;
    CorePlayer* player = gPage != nullptr ? gPage->player : nullptr;
    const bool caret = player != nullptr && player->caretShown;
    field->selectionEnd = field->selectionBegin;
    if (player != nullptr) player->caretShown = false;
    SaveDC();
    field->UpdateTransform(matrix);
    field->Draw(target);
    RestoreDC();
    field->selectionBegin = begin, field->selectionEnd = end;
    if (player != nullptr) player->caretShown = caret;
    field->UpdateTransform(screen);
    return true;
}

void GdiPrintDevice::DrawMaskedBitmap(double x, double y, double width, double height, PageImage picture,
                                      bool evenOdd) {
    AddImageOp(ops, images, x, y, width, height, std::move(picture), evenOdd, true);
}

bool GdiPrinter::DrawFillPicture(const FillRecord* fill, double x0, double y0, double x1, double y1, bool evenOdd) {
    if (source_ == nullptr || !(x1 > x0) || !(y1 > y0) || fill->payload == nullptr) return false;
    const int64_t left = int64_t(std::floor(x0)), top = int64_t(std::floor(y0));
    const int64_t right = int64_t(std::ceil(x1)), bottom = int64_t(std::ceil(y1));
    if (right - left > (int64_t(1) << 30) || bottom - top > (int64_t(1) << 30)) return false;
    // Gradients at a quarter of the device resolution; bitmaps finer while that would lose their pixels.
    int k = 2;
    if (fill->kind == kFillBitmap) {
        const auto* b = static_cast<const BitmapFillData*>(fill->payload);
        if (b->pixels == nullptr) return false;
        while (k > 0 && (((right - left) >> k) < b->pixels->width || ((bottom - top) >> k) < b->pixels->height)) --k;
    }
    const bool alpha = fill->transparent != 0;
    for (; k <= 6; ++k) {
        const int64_t step = int64_t(1) << k;
        const int64_t px0 = left >= 0 ? left / step : -((-left + step - 1) / step);
        const int64_t py0 = top >= 0 ? top / step : -((-top + step - 1) / step);
        const int64_t w = (right - px0 * step + step - 1) / step, h = (bottom - py0 * step + step - 1) / step;
        if (w > kMaxPictureSide || h > kMaxPictureSide || w * h * 4 > kMaxPictureBytes) continue;
        if (px0 < INT32_MIN || px0 > INT32_MAX || py0 < INT32_MIN || py0 > INT32_MAX) return false;
        PageImage picture;
        if (!RenderFillPicture(*source_, fill, int32_t(px0), int32_t(py0), int32_t(w), int32_t(h), k, alpha, &picture))
            continue;
        const double x = double(px0 * step), y = double(py0 * step), width = double(w * step), height = double(h * step);
        if (alpha) {
            device_->DrawMaskedBitmap(x, y, width, height, std::move(picture), evenOdd);
        } else {
            device_->DrawBitmapClipped(x, y, width, height, std::move(picture), evenOdd);
        }
        return true;
    }
    return false;
}

void GdiPrintDevice::FillPathPaint(PagePaint paint, bool evenOdd) {
    PageOp op;
    op.kind = PageOp::kPaint;
    op.evenOdd = evenOdd;
    op.image = int32_t(paints.size());
    paints.push_back(std::move(paint));
    ops.push_back(op);
}

namespace {

// The paint's space through the fill's matrix and then the object's (to device units), or false when the
// two flatten it.
bool SetPaintMatrix(const TransformMatrix& object, const TransformMatrix& fill, double fillTranslation,
                    PagePaint* paint) {
    const double ma = object.GetA(), mb = object.GetB(), mc = object.GetC(), md = object.GetD();
    const double fa = fill.GetA(), fb = fill.GetB(), fc = fill.GetC(), fd = fill.GetD();
    const double ftx = fill.tx * fillTranslation, fty = fill.ty * fillTranslation;
    paint->xx = ma * fa + mc * fb, paint->yx = mb * fa + md * fb;
    paint->xy = ma * fc + mc * fd, paint->yy = mb * fc + md * fd;
    paint->x0 = ma * ftx + mc * fty + object.tx, paint->y0 = mb * ftx + md * fty + object.ty;
    const double det = paint->xx * paint->yy - paint->xy * paint->yx;
    return std::isfinite(det) && std::abs(det) > 1e-12;
}

// A bitmap's pixels as a page picture (premultiplied blue, green, red, alpha), through the fill's colour
// transform. False for pixels drawn from elsewhere (video) or too many of them.
bool BitmapPicture(const BitmapFillData& b, PageImage* out) {
    PixelBuffer* pixels = b.pixels;
    if (pixels == nullptr || pixels->format == BitmapFormat::External || pixels->blank || !pixels->HasPixels() ||
        pixels->width <= 0 || pixels->height <= 0 || pixels->width > kMaxPictureSide ||
        pixels->height > kMaxPictureSide || int64_t(pixels->width) * pixels->height * 4 > kMaxPictureBytes)
        return false;
    const ColorTransformRecord& ct = b.colorTransform;
    out->width = pixels->width;
    out->height = pixels->height;
    out->alpha = pixels->hasAlpha != 0 || (ct.flags != 0 && ct.MayReduceAlpha());
    out->pixels.resize(size_t(out->width) * size_t(out->height) * 4);
    pixels->Lock();
    uint8_t* p = out->pixels.data();
    for (int32_t y = 0; y < out->height; ++y) {
        for (int32_t x = 0; x < out->width; ++x, p += 4) {
            PixelLanes lanes = 0;
            pixels->SamplePoint(x, y, &lanes);
            uint32_t c[4] = {Lane8(lanes, 0), Lane8(lanes, 1), Lane8(lanes, 2), Lane8(lanes, 3)};  // b, g, r, a
            if (ct.flags != 0) {
                uint8_t straight[4];
                Straighten(c[2], c[1], c[0], c[3], straight);
                ColorWords words;
                words.red = straight[0], words.green = straight[1], words.blue = straight[2], words.alpha = straight[3];
                ct.ApplyToColorWords(&words, 1);
                const uint32_t a = uint32_t(words.alpha);
                c[3] = a;
                c[2] = (uint32_t(words.red) * a + 127) / 255;
                c[1] = (uint32_t(words.green) * a + 127) / 255;
                c[0] = (uint32_t(words.blue) * a + 127) / 255;
            }
            p[0] = uint8_t(c[0]), p[1] = uint8_t(c[1]), p[2] = uint8_t(c[2]), p[3] = out->alpha ? uint8_t(c[3]) : 255;
        }
    }
    pixels->Unlock();
    return true;
}

// One word for the bitmap and the colours it is seen through, never 0.
uint64_t PictureKey(const BitmapFillData& b) {
    const ColorTransformRecord& ct = b.colorTransform;
    uint64_t h = 1469598103934665603ull;
    auto mix = [&h](uint64_t v) { h = (h ^ v) * 1099511628211ull; };
    mix(uint64_t(reinterpret_cast<uintptr_t>(b.bitmap)));
    mix(uint64_t(reinterpret_cast<uintptr_t>(b.pixels)));
    mix(ct.flags);
    for (int16_t term : {ct.alphaMultiplier, ct.alphaAdder, ct.redMultiplier, ct.redAdder, ct.greenMultiplier,
                         ct.greenAdder, ct.blueMultiplier, ct.blueAdder})
        mix(uint16_t(term));
    return h != 0 ? h : 1;
}

}  // namespace

bool GdiPrinter::DrawFillPaint(const FillRecord* fill, bool evenOdd) {
    if (source_ == nullptr || fill->payload == nullptr) return false;
    PagePaint paint;
    if (fill->kind == kFillGradient) {
        const auto* g = static_cast<const GradientFillData*>(fill->payload);
        const int spread = (g->spreadAndInterpolation >> 2) & 3;
        const int stops = std::min<int>(g->stopCount, GradientRecord::kMaxStops);
        if (stops == 0) return false;
        // Reflected and repeated gradients take their own translation at 255/256, as the renderer does.
        if (!SetPaintMatrix(source_->matrix, g->gradientMatrix, spread != 0 ? 255.0 / 256 : 1.0, &paint)) return false;
        paint.kind = g->type == 0x10 ? PagePaint::kLinear : PagePaint::kRadial;
        paint.focus = g->type == 0x13 ? std::clamp<int32_t>(g->focalPoint, -250, 250) / 256.0 * 16384 : 0;
        paint.extend = spread == 1 ? PagePaint::kReflect : spread == 2 ? PagePaint::kRepeat : PagePaint::kPad;
        // A ratio r lies at r/256 of the way (the renderer's ramp has 257 entries).
        if ((g->spreadAndInterpolation & 3) == kGradientLinearRgb) {
            // Linear-light mixing is no shading's: the ramp's own colours, every eighth ratio.
            GradientRecord record;
            record.stopCount = uint8_t(stops);
            for (int i = 0; i < stops; ++i) {
                record.ratios[i] = g->ratios[i];
                for (int k = 0; k < 4; ++k) record.colors[i][k] = uint8_t(g->colors[i] >> (8 * k));
            }
            GradientRamp ramp;
            BuildGradientRamp(&ramp, record, g->spreadAndInterpolation);
            for (int i = 0; i <= 256; i += 8) {
                const uint8_t* e = ramp.entries[i];
                uint8_t rgba[4];
                Straighten(e[2], e[1], e[0], e[3], rgba);
                paint.offsets.push_back(i / 256.0);
                paint.colors.push_back(uint32_t(rgba[0]) | uint32_t(rgba[1]) << 8 | uint32_t(rgba[2]) << 16 |
                                       uint32_t(rgba[3]) << 24);
            }
        } else {
            for (int i = 0; i < stops; ++i) {
                paint.offsets.push_back(g->ratios[i] / 256.0);
                paint.colors.push_back(g->colors[i]);
            }
        }
    } else if (fill->kind == kFillBitmap) {
        const auto* b = static_cast<const BitmapFillData*>(fill->payload);
        if (!SetPaintMatrix(source_->matrix, b->bitmapMatrix, 1.0, &paint)) return false;
        paint.kind = PagePaint::kPicture;
        paint.extend = (b->type & 1) ? PagePaint::kPad : PagePaint::kRepeat;
        paint.smooth = (b->type & 2) == 0;
        // The same bitmap seen the same way is one picture of the page.
        const uint64_t key = PictureKey(*b);
        for (size_t i = 0; i < device_->images.size() && paint.image < 0; ++i)
            if (device_->images[i].key == key) paint.image = int32_t(i);
        if (paint.image < 0) {
            PageImage picture;
            if (!BitmapPicture(*b, &picture)) return false;
            picture.key = key;
            paint.image = int32_t(device_->images.size());
            device_->images.push_back(std::move(picture));
        }
    } else {
        return false;
    }
    device_->FillPathPaint(std::move(paint), evenOdd);
    return true;
}

bool GdiPrintDevice::BeginDocument(const PrintJobRecord& job) {
    documentFailed_ = !document_.OpenInMemory(job.paperWidth, job.paperHeight);
    return !documentFailed_;
}

bool GdiPrintDevice::AddPage(const PrintedPage& page) {
    bool ok;
    if (!page.vectors.empty()) {
        ok = document_.AddVectorPage(page.vectors, page.vectorImages, page.vectorTexts, page.vectorPaints, page.x,
                                     page.y, page.pointWidth, page.pointHeight, page.unitPoints);
    } else {
        ok = DrawBitmap(page.pixels.data(), page.width, page.height, page.x, page.pointWidth, page.y, page.pointHeight);
    }
    if (!ok) documentFailed_ = true;
    return ok;
}

bool GdiPrintDevice::DrawBitmap(const uint8_t* pixels, int32_t pixelWidth, int32_t pixelHeight, double x, double width,
                                double y, double height) {
    return document_.AddImagePage(pixels, pixelWidth, pixelHeight, x, y, width, height);
}

bool GdiPrintDevice::EndDocument() {
    const bool ok = document_.Close() && !documentFailed_;
    documentFailed_ = false;
    return ok;
}

void GdiPrintDevice::ClipToRect(const Rect& rect) {
    MoveTo(rect.xmin, rect.ymin);
    LineTo(rect.xmax, rect.ymin);
    LineTo(rect.xmax, rect.ymax);
    LineTo(rect.xmin, rect.ymax);
    ClosePath();
    ClipToPath(true);
}

void GdiPrintDevice::FillRectSolid(const Rect& rect, const uint8_t rgba[4]) {
    MoveTo(rect.xmin, rect.ymin);
    LineTo(rect.xmax, rect.ymin);
    LineTo(rect.xmax, rect.ymax);
    LineTo(rect.xmin, rect.ymax);
    ClosePath();
    FillPathSolid(rgba, true);
}

void GdiPrintDevice::FillPathSolid(const uint8_t rgba[4], bool evenOdd) {
    PageOp op;
    op.kind = PageOp::kFill;
    op.evenOdd = evenOdd;
    std::copy(rgba, rgba + 4, op.rgba);
    ops.push_back(op);
}

void GdiPrintDevice::StrokePathSolid(double width, const uint8_t rgba[4]) {
    PageOp op;
    op.kind = PageOp::kStroke;
    op.width = width;
    std::copy(rgba, rgba + 4, op.rgba);
    ops.push_back(op);
}

void GdiPrintDevice::ClipToPath(bool evenOdd) {
    PageOp op;
    op.kind = PageOp::kClip;
    op.evenOdd = evenOdd;
    ops.push_back(op);
}

void GdiPrintDevice::MoveTo(double x, double y) {
    PageOp op;
    op.kind = PageOp::kMoveTo;
    op.x[0] = x, op.x[1] = y;
    ops.push_back(op);
}

void GdiPrintDevice::LineTo(double x, double y) {
    PageOp op;
    op.kind = PageOp::kLineTo;
    op.x[0] = x, op.x[1] = y;
    ops.push_back(op);
}

void GdiPrintDevice::QuadTo(double fromX, double fromY, double cx, double cy, double x, double y) {
    // The cubic's control points lie two thirds of the way from each end to the quadratic's, kept on the
    // device grid like every other point: a third of a unit is invisible, and the document writes whole
    // units in a few digits where thirds take all of theirs.
    PageOp op;
    op.kind = PageOp::kCurveTo;
    op.x[0] = std::round(fromX + 2.0 / 3.0 * (cx - fromX)), op.x[1] = std::round(fromY + 2.0 / 3.0 * (cy - fromY));
    op.x[2] = std::round(x + 2.0 / 3.0 * (cx - x)), op.x[3] = std::round(y + 2.0 / 3.0 * (cy - y));
    op.x[4] = x, op.x[5] = y;
    ops.push_back(op);
}

void GdiPrinter::CollectEdges(RasterEdge* list) {
    edges_.clear();
    for (RasterEdge* e = list; e != nullptr; e = e->next) {
        Edge edge{double(e->x0), double(e->y0), double(e->cx), double(e->cy), double(e->x1), double(e->y1),
                  e->lineFlag != 0, {e->fillA, e->fillB}, e->userValue, e->edgeRule == kEdgeRuleWinding};
        edges_.push_back(edge);
    }
    // The builders put each new edge first; paths read best in the order the shape drew them.
    std::reverse(edges_.begin(), edges_.end());
}

int32_t GdiPrinter::FindNextEdge(const FillRecord* fill, double x, double y, bool winding, std::vector<bool>* used) {
    int32_t turned = -1;
    for (size_t i = 0; i < edges_.size(); ++i) {
        const Edge& e = edges_[i];
        if ((*used)[i] || (e.fill[0] != fill && e.fill[1] != fill)) continue;
        if (e.x0 == x && e.y0 == y) return int32_t(i);
        if (!winding && turned < 0 && e.x1 == x && e.y1 == y) turned = int32_t(i);
    }
    if (turned >= 0) {
        Edge& e = edges_[size_t(turned)];
        std::swap(e.x0, e.x1);
        std::swap(e.y0, e.y1);
    }
    return turned;
}

bool GdiPrinter::EmitPaths(bool clipMode, bool maskMode) {
    // The fills in their order within the shape, lowest first, as the shape layers them.
    std::vector<FillRecord*> fills;
    for (const Edge& e : edges_)
        for (FillRecord* f : e.fill)
            if (f != nullptr && std::find(fills.begin(), fills.end(), f) == fills.end()) fills.push_back(f);
    std::stable_sort(fills.begin(), fills.end(),
                     [](const FillRecord* a, const FillRecord* b) { return (a->sortKey & 0xffff) < (b->sortKey & 0xffff); });
    std::vector<bool> used(edges_.size(), false);
    bool anyClip = false, clipWinding = false;
    for (FillRecord* fill : fills) {
        bool stroke = false, winding = false;
        for (const Edge& e : edges_)
            if (e.fill[0] == fill || e.fill[1] == fill) stroke |= e.width > 0, winding |= e.winding && e.width == 0;
        if ((clipMode || maskMode) && stroke) continue;
        // Gradient and bitmap fills become pictures inside their paths; strokes of them and other kinds
        // only pixels can show.
        const bool picture = !clipMode && !maskMode && fill->kind != kFillSolid;
        // A sliced gradient or bitmap follows the grid's regions, which no single matrix or picture can.
        if (picture && (stroke || source_ == nullptr || source_->grid != nullptr ||
                        (fill->kind != kFillGradient && fill->kind != kFillBitmap)))
            return false;
        double width = 0;
        double minX = HUGE_VAL, minY = HUGE_VAL, maxX = -HUGE_VAL, maxY = -HUGE_VAL;
        for (;;) {
            int32_t first = -1;
            for (size_t i = 0; i < edges_.size() && first < 0; ++i)
                if (!used[i] && (edges_[i].fill[0] == fill || edges_[i].fill[1] == fill)) first = int32_t(i);
            if (first < 0) break;
            const double startX = edges_[size_t(first)].x0, startY = edges_[size_t(first)].y0;
            device_->MoveTo(startX, startY);
            double x = startX, y = startY;
            for (int32_t i = first; i >= 0; i = FindNextEdge(fill, x, y, winding || stroke, &used)) {
                const Edge& e = edges_[size_t(i)];
                used[size_t(i)] = true;
                width = std::max(width, double(e.width));
                // A curve stays within the triangle of its ends and control point.
                minX = std::min({minX, e.x0, e.cx, e.x1}), maxX = std::max({maxX, e.x0, e.cx, e.x1});
                minY = std::min({minY, e.y0, e.cy, e.y1}), maxY = std::max({maxY, e.y0, e.cy, e.y1});
                if (e.straight) {
                    device_->LineTo(e.x1, e.y1);
                } else {
                    device_->QuadTo(e.x0, e.y0, e.cx, e.cy, e.x1, e.y1);
                }
                x = e.x1, y = e.y1;
            }
            // Fills and clips close their subpaths themselves; a stroke that came back to its start joins there.
            if (stroke && x == startX && y == startY) device_->ClosePath();
        }
        if (clipMode) {
            anyClip = true;
            clipWinding |= winding;
            continue;
        }
        if (maskMode) {
            // Only where a mask's shapes are counts, not their colours.
            const uint8_t opaque[4] = {0, 0, 0, 255};
            device_->FillPathSolid(opaque, !winding);
            continue;
        }
        if (picture) {
            if (DrawFillPaint(fill, !winding)) continue;
            // A fill whose picture cannot be made is left out of the page.
            if (!DrawFillPicture(fill, minX, minY, maxX, maxY, !winding)) {
                const uint8_t none[4] = {0, 0, 0, 0};
                device_->FillPathSolid(none, true);
            }
            continue;
        }
        uint8_t rgba[4];
        const PixelLanes c = fill->color;
        Straighten(Lane8(c, 2), Lane8(c, 1), Lane8(c, 0), Lane8(c, 3), rgba);
        if (rgba[3] == 0) {
            // Nothing shows: the path is dropped by filling it invisibly, which keeps the page's steps simple.
            device_->FillPathSolid(rgba, true);
        } else if (stroke) {
            device_->StrokePathSolid(width, rgba);
        } else {
            device_->FillPathSolid(rgba, !winding);
        }
    }
    if (clipMode) {
        // A clip layer that draws nothing hides everything it clips.
        if (!anyClip) device_->MoveTo(0, 0);
        device_->ClipToPath(!clipWinding);
    }
    return true;
}

bool PrintPageAsVectors(CorePlayer* player, DisplayObject* target, const Rect& area, double unitsPerTwip,
                        uint32_t background, GdiPrintDevice* device) {
    if (target == nullptr || area.IsEmpty() || unitsPerTwip <= 0) return false;
    GdiPrintDevice page;
    uint8_t rgba[4];
    Straighten(background & 0xff, (background >> 8) & 0xff, (background >> 16) & 0xff, background >> 24, rgba);
    const Rect whole{0, int32_t(area.Width() * unitsPerTwip + 0.5), 0, int32_t(area.Height() * unitsPerTwip + 0.5)};
    page.FillRectSolid(whole, rgba);
    // From the space the target is placed in to device units on the page.
    PrintPage mapping;
    mapping.player = player;
    PrintState& root = mapping.root;
    root.matrix.SetFloatIdentity();
    root.matrix.Set(unitsPerTwip, 0, 0, unitsPerTwip, int32_t(-area.xmin * unitsPerTwip),
                    int32_t(-area.ymin * unitsPerTwip));
    mapping.space = target->parent;
    mapping.bounds = whole;
    gPage = &mapping;
    const uint32_t visible = target->flags & DisplayObject::kVisible;
    target->flags |= DisplayObject::kVisible;
    page.SaveDC();
    page.ClipToRect(whole);
    const bool ok = PrintDisplayObject(target, root, &page);
    page.RestoreDC();
    gPage = nullptr;
    target->flags = (target->flags & ~DisplayObject::kVisible) | visible;
    if (!ok) return false;
    // The page's pictures follow any the device holds already.
    const int32_t firstImage = int32_t(device->images.size());
    const int32_t firstText = int32_t(device->texts.size());
    const int32_t firstPaint = int32_t(device->paints.size());
    for (PageOp& op : page.ops) {
        if (op.kind == PageOp::kImage) op.image += firstImage;
        if (op.kind == PageOp::kText) op.image += firstText;
        if (op.kind == PageOp::kPaint) op.image += firstPaint;
    }
    device->ops.insert(device->ops.end(), page.ops.begin(), page.ops.end());
    for (PageImage& image : page.images) device->images.push_back(std::move(image));
    for (PageText& text : page.texts) device->texts.push_back(std::move(text));
    for (PagePaint& paint : page.paints) {
        if (paint.image >= 0) paint.image += firstImage;
        device->paints.push_back(std::move(paint));
    }
    return true;
}

}  // namespace tvx
