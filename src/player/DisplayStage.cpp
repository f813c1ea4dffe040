// The stage side of the display root: the mapping of the movie onto the view, the stage view's invalid
// rectangles, their redraw into the offscreen buffer and the rectangles handed on to the window.
#include <algorithm>
#include <cmath>

#include "core/FixedMath.h"
#include "host/OffscreenBuffer.h"
#include "sys/DeviceFonts.h"
#include "player/CorePlayer.h"
#include "player/DisplayObject.h"
#include "player/DisplayRoot.h"
#include "player/FrameRender.h"
#include "player/MovieStream.h"
#include "render/EdgeBuilder.h"
#include "render/FillRecord.h"
#include "render/RasterEdge.h"
#include "render/RenderState.h"
#include "render/ScanlineRenderer.h"
#include "render/ShapeBuilder.h"

namespace tvx {

namespace {

// Maps the movie's twip space onto the view, collects the areas that changed and redraws them
// through the scanline renderer. Both ways of fitting the stage compute a matrix and pass it to
// SetStageMatrix, which invalidates the stage only when the matrix, scale or quality word differs.
// Invalid rectangles are kept in sub-pixels (device pixels times the renderer's scale) and become
// pixels just before drawing or hand-over. DrawInvalidRects first lets the display tree report its
// changes, then calls DrawArea for each rectangle and notes it in the screen list. That list stays
// filled until ClearScreenRects runs.
int16_t EdgeCoord(int32_t v) { return int16_t(std::clamp(v, kEdgeCoordMin, kEdgeCoordMax)); }

// A vertical edge at x from top to bottom; winding direction as given.
RasterEdge* NewVerticalEdge(int32_t x, int32_t top, int32_t bottom, FillRecord* fill, int8_t direction) {
    // Null when no edge could be made, which callers must check. Coordinates are clamped to the
    // edge range before they are narrowed to 16 bits, so a far-off rectangle is cut rather than
    // wrapped. The middle point lies halfway down: top 0 and bottom 240 give cy 120.
    RasterEdge* e = NewRasterEdge();
    if (!e) return nullptr;
    e->x0 = e->cx = e->x1 = EdgeCoord(x);
    e->y0 = EdgeCoord(top);
    e->y1 = EdgeCoord(bottom);
    e->cy = int16_t((int32_t(e->y0) + e->y1) / 2);
    e->lineFlag = 1;
    e->edgeRule = kEdgeRuleWinding;
    e->direction = direction;
    e->fillA = fill;
    return e;
}

// The pixel rectangle of a sub-pixel one; edges are floored.
void ToPixels(const ScanlineRenderer* renderer, Rect* r) {
    // At scale 1 sub-pixels and pixels are the same; without a renderer, or when empty, the
    // rectangle is also left as it is.
    if (renderer && renderer->scale != 1 && !r->IsEmpty()) renderer->UnscaleRect(r);
}

}  // namespace

// ---- renderer and player ----

ScanlineRenderer* DisplayRoot::SetCurrentRenderer(ScanlineRenderer* next) {
    // The renderer before is returned so that the caller can put it back; it keeps the player it
    // had.
    ScanlineRenderer* previous = renderer;
    renderer = next;
    if (next) next->player = player;
    return previous;
}

// The current renderer alone is updated here; one installed later gets the player in
// SetCurrentRenderer.
void DisplayRoot::SetCorePlayer(CorePlayer* owner) {
    player = owner;
    stageView.corePlayer = owner;
    if (renderer) renderer->player = owner;
}

// ---- the stage mapping ----

namespace {

// Only the pair that isFloat selects is filled, the other stays 0. The integers are 16.16 fixed
// point: 0.05 sub-pixels per twip is 3276 there.
struct StageScales {
    bool isFloat;
    float fx, fy;
    int32_t x, y;
};

// The view rectangle in sub-pixels: the view, or the frame's own pixels when the view is empty or flat.
Rect ScaledView(const Rect& frame, const Rect& view, int32_t s) {
    // There are 20 twips to a pixel, so for an empty view a frame 11000 twips wide counts as 550
    // pixels, or 2200 sub-pixels at s = 4.
    Rect v = view;
    if (v.IsEmpty() || v.xmax == v.xmin || v.ymax == v.ymin) {
        v = Rect{frame.xmin / 20, frame.xmax / 20, frame.ymin / 20, frame.ymax / 20};
    }
    v.xmin *= s;
    v.xmax *= s;
    v.ymin *= s;
    v.ymax *= s;
    return v;
}

// Sub-pixels per twip on each axis, before the scale mode chooses.
StageScales BaseScales(const Rect& frame, const Rect& v, bool useFloat) {
    // The floor of 16 keeps empty or inverted rectangles from dividing by zero or giving a zero or
    // negative scale. A view of 2200 sub-pixels over a frame of 11000 twips gives 0.2, or 13107 in
    // fixed point.
    const int32_t w = std::max(v.xmax - v.xmin, 16), h = std::max(v.ymax - v.ymin, 16);
    const int32_t fw = std::max(frame.xmax - frame.xmin, 16), fh = std::max(frame.ymax - frame.ymin, 16);
    StageScales k{};
    k.isFloat = useFloat;
    if (useFloat) {
        k.fx = float(w) / float(fw);
        k.fy = float(h) / float(fh);
    } else {
        k.x = FixedDiv(w, fw);
        k.y = FixedDiv(h, fh);
    }
    return k;
}

// scale x coordinate: fixed products rounded to nearest (halves up), float ones truncated.
int32_t ScaleCoord(const StageScales& k, bool vertical, int32_t value) {
    if (k.isFloat) return int32_t(std::trunc((vertical ? k.fy : k.fx) * float(value)));
    // The product is formed in 64 bits because a 16.16 scale times a twip coordinate can exceed
    // 32. Bit 15 is the half that rounds: 1.5 becomes 2 and -1.5 becomes -1.
    const int64_t p = int64_t(vertical ? k.y : k.x) * value;
    return int32_t((p >> 16) + ((p >> 15) & 1));
}

}  // namespace

// Takes the scale of each axis from the frame and view sizes, lets the mode adjust it, then picks
// an anchor on each axis and computes the translation that brings the frame's anchor onto the
// view's.
void DisplayRoot::UpdateStageMatrix(const Rect& frame, const Rect& view, int32_t level, uint32_t mode) {
    ScanlineRenderer* r = renderer;
    if (!r) return;
    level = std::clamp(level, 0, 2);
    const int32_t s = 1 << level;
    // A held matrix still gives way when the anti-aliasing scale changes, since the old one maps
    // to sub-pixels of another size.
    if (holdStageMatrix && r->scale == s) return;
    const Rect v = ScaledView(frame, view, s);
    const bool useFloat = player && player->IsVersion8OrLater();
    StageScales k = BaseScales(frame, v, useFloat);
    // A frame of 11000 by 8000 twips on a view of 1100 by 400 at s = 1 has scales 0.1 and 0.05.
    // Show-all takes 0.05 for both axes, no-border takes 0.1, and exact fit keeps the two apart,
    // as does any mode value above 3.
    switch (mode & 0xF) {
        case kShowAll:
            if (useFloat) k.fx = k.fy = std::min(k.fx, k.fy);
            else k.x = k.y = std::min(k.x, k.y);
            break;
        case kNoBorder:
            if (useFloat) k.fx = k.fy = std::max(k.fx, k.fy);
            else k.x = k.y = std::max(k.x, k.y);
            break;
        case kNoScale:
            // One movie pixel per device pixel.
            if (useFloat) k.fx = k.fy = float(s) * 0.05f;
            else k.x = k.y = (s * 65536) / 20;
            break;
        default:
            break;
    }
    // Left is tested before right and top before bottom, so the first wins when both bits are set.
    // With neither, the midpoints are matched: for that frame and view under show-all, frameX is
    // 5500 and viewX 550, so tx is 550 - 275 = 275 and the picture spans 275 to 825.
    int32_t frameX, viewX, frameY, viewY;
    if (mode & kAlignLeft) frameX = frame.xmin, viewX = v.xmin;
    else if (mode & kAlignRight) frameX = frame.xmax, viewX = v.xmax;
    else frameX = (frame.xmin + frame.xmax) >> 1, viewX = (v.xmin + v.xmax) >> 1;
    if (mode & kAlignTop) frameY = frame.ymin, viewY = v.ymin;
    else if (mode & kAlignBottom) frameY = frame.ymax, viewY = v.ymax;
    else frameY = (frame.ymin + frame.ymax) >> 1, viewY = (v.ymin + v.ymax) >> 1;
    TransformMatrix next;
    if (useFloat) {
        next.SetFloatIdentity();
        next.a.real = k.fx;
        next.d.real = k.fy;
    } else {
        next.SetFixedIdentity();
        next.a.fixed = k.x;
        next.d.fixed = k.y;
    }
    // Whole device pixels, so that a redraw of part of the stage lines up with the rest.
    next.tx = (viewX - ScaleCoord(k, false, frameX)) & ~(s - 1);
    // The mask rounds down for negative values too: at s = 4, 7 becomes 4 and -5 becomes -8.
    next.ty = (viewY - ScaleCoord(k, true, frameY)) & ~(s - 1);
    // The word is 0, 1, 4 or 5. SetStageMatrix compares it as well, so a changed quality setting
    // redraws the stage even under an unchanged matrix.
    uint32_t modeWord = (s == 1 || qualityNoSupersample) ? 0 : 1;
    if (qualityModeFlag) modeWord += 4;
    SetStageMatrix(next, s, modeWord);
}

// Only the target's size matters, not its position: the smaller of the two scales is used on both
// axes and the frame's top-left corner lands at the origin.
void DisplayRoot::FitStageForPrint(DisplayObject* instance, const Rect& frame, const Rect& target, int32_t level) {
    ScanlineRenderer* r = renderer;
    if (!r) return;
    level = std::clamp(level, 0, 2);
    const int32_t s = 1 << level;
    if (holdStageMatrix && r->scale == s) return;
    const Rect v = ScaledView(frame, target, s);
    const bool useFloat = player && player->IsVersion8OrLater();
    const StageScales k = BaseScales(frame, v, useFloat);
    TransformMatrix fit;
    if (useFloat) {
        fit.SetFloatIdentity();
        fit.a.real = fit.d.real = std::min(k.fx, k.fy);
    } else {
        fit.SetFixedIdentity();
        fit.a.fixed = fit.d.fixed = std::min(k.x, k.y);
    }
    TransformMatrix placed;
    placed.SetIdentity(player);
    placed.tx = frame.xmin;
    placed.ty = frame.ymin;
    for (const DisplayObject* a = instance ? instance->parent : nullptr; a; a = a->parent) {
        // The product so far is copied first because placed is also where Concat writes its
        // result.
        TransformMatrix first = placed, second = a->matrix;
        TransformMatrix::Concat(&first, &second, &placed);
    }
    // The placement takes the origin to the frame's corner, so its inverse takes that corner back
    // to the origin and cancels the ancestors' transforms, which drawing applies again on the way
    // down. The fit comes second and has no translation, so the corner stays at 0, 0.
    TransformMatrix inverse, next;
    TransformMatrix::Invert(placed, &inverse, player);
    TransformMatrix::Concat(&inverse, &fit, &next);
    uint32_t modeWord = (s == 1 || qualityNoSupersample) ? 0 : 1;
    if (qualityModeFlag) modeWord += 4;
    SetStageMatrix(next, s, modeWord);
}

// Needs a renderer; both callers return early without one.
void DisplayRoot::SetStageMatrix(const TransformMatrix& next, int32_t scale, uint32_t modeWord) {
    ScanlineRenderer* r = renderer;
    // The stored matrix is first brought to the new one's number mode, so that the comparison
    // reads the same kind of value on both sides.
    if (next.IsFloat()) stageMatrix.ToFloatMode();
    else stageMatrix.ToFixedMode();
    const bool same = next.IsFloat()
                          ? stageMatrix.a.real == next.a.real && stageMatrix.b.real == next.b.real &&
                                stageMatrix.c.real == next.c.real && stageMatrix.d.real == next.d.real
                          : stageMatrix.a.fixed == next.a.fixed && stageMatrix.b.fixed == next.b.fixed &&
                                stageMatrix.c.fixed == next.c.fixed && stageMatrix.d.fixed == next.d.fixed;
    if (same && stageMatrix.tx == next.tx && stageMatrix.ty == next.ty && r->scale == scale &&
        r->qualityFlags == modeWord) {
        return;
    }
    // The order matters: InvalidateStage adds the extent as it stands at that moment, so
    // UpdateExtent has to run before it, with the new scale and matrix already stored.
    r->scale = scale;
    r->qualityFlags = modeWord;
    stageMatrix = next;
    stageView.UpdateExtent();
    InvalidateStage();
    if (rootInstance) rootInstance->Invalidate();
}

void DisplayRoot::GetScreenMatrix(TransformMatrix* out) const {
    if (renderer) renderer->ToDeviceMatrix(stageMatrix, out);
    else *out = stageMatrix;
}

void DisplayRoot::GetStageScale(double* sx, double* sy) const {
    TransformMatrix m;
    GetScreenMatrix(&m);
    // The matrix counts pixels per twip, so 20 times its diagonal is pixels per movie pixel: 0.05
    // gives 1. Rotation and skew terms are not looked at.
    if (m.IsFloat()) {
        *sx = double(m.a.real) * 20.0;
        *sy = double(m.d.real) * 20.0;
    } else {
        *sx = m.a.fixed / 65536.0 * 20.0;
        *sy = m.d.fixed / 65536.0 * 20.0;
    }
    // In fixed point one pixel per pixel is 3276 / 65536 * 20 = 0.99976, which lies outside this
    // tolerance, so a capture replaces it by exactly 1.
    auto nearOne = [](double v) { return v >= 0.9999 && v <= 1.0001; };
    // The bitmap drawing code captures at the movie's own size whatever the stage's zoom.
    if (stageView.capturing && (!nearOne(*sx) || !nearOne(*sy))) *sx = *sy = 1.0;
}

// ---- stage queries ----

void DisplayRoot::GetStageState(RenderState* out) const {
    out->matrix = stageMatrix;
    out->colorTransform.SetIdentity();
}

DisplayObject* DisplayRoot::FindInstanceAt(Point point) {
    if (!rootInstance || !renderer) return nullptr;
    // The stage matrix maps to sub-pixels, so the point is scaled to match. It is a copy; the
    // caller's point does not change.
    renderer->ScalePoint(&point.x, &point.y);
    RenderState stage;
    GetStageState(&stage);
    DisplayObject* found = nullptr;
    rootInstance->HitTestChildren(&found, stage, point, false, false);
    return found;
}

DisplayObject* DisplayRoot::FindMouseTargetAt(Point point, bool anyClip) {
    if (!rootInstance || !renderer) return nullptr;
    renderer->ScalePoint(&point.x, &point.y);
    const Rect& e = stageView.extent;
    // The extent is in sub-pixels, so the test comes after the scaling. Points on any of the four
    // edges count as inside.
    if (e.IsEmpty() || point.x < e.xmin || point.x > e.xmax || point.y < e.ymin || point.y > e.ymax) return nullptr;
    RenderState stage;
    GetStageState(&stage);
    DisplayObject* found = nullptr;
    rootInstance->HitTest(&found, stage, point, false, anyClip);
    return found;
}

// ---- invalid rectangles ----

void DisplayRoot::InvalidateEverything() {
    stageView.UpdateExtent();
    InvalidateStage();
    if (rootInstance) rootInstance->Invalidate();
}

void DisplayRoot::AttachScreenBuffer(OffscreenBuffer* buffer) {
    // Fills are prepared for a target's format: a new buffer has them made again.
    if (buffer != stageView.target) ReleaseRenderCaches();
    // The comparison above needs the old target, so it has to come before this call. Attaching the
    // same buffer again keeps the caches but still redraws the stage.
    stageView.SetTarget(buffer, true);
    InvalidateStage();
}

void DisplayRoot::SetBackgroundColor(uint32_t color, int priority) {
    // An equal priority is refused too, so the first of several requests at one priority wins, and
    // priority 0 never sets anything. A request for the colour already shown still raises the
    // priority, without a redraw.
    if (priority <= backgroundPriority) return;
    if (color != backgroundColor) {
        InvalidateStage();
        backgroundColor = color;
    }
    backgroundPriority = priority;
}

void DisplayRoot::ResetBackgroundColor() {
    if (backgroundPriority > 1) return;
    backgroundColor = 0xFFFFFFFFu;
    backgroundPriority = 0;
    InvalidateStage();
}

void DisplayRoot::InvalidateFocusRect(DisplayObject* instance) {
    if (focusRect.IsEmpty()) return;
    // Inside a cache the rectangle dirties the cache's pixels, which then dirty the stage where they land.
    const RenderView* drawing = instance ? instance->GetDrawingView() : nullptr;
    // Without an instance, or when it draws straight to the stage, the rectangle goes to the stage
    // view.
    if (drawing && drawing != &stageView) {
        instance->InvalidateThroughCaches(focusRect);
        return;
    }
    stageView.AddInvalidRect(focusRect, true);
}

void DisplayRoot::UpdateInvalidRegions() {
    // Without a root instance the flag stays set, so the changes are picked up by a later call.
    if (!changed || !rootInstance) return;
    RenderState stage;
    GetStageState(&stage);
    rootInstance->UpdateInvalidRegion(stage, 0);
    changed = false;
}

// ---- redraw ----

void DisplayRoot::DrawInvalidRects() {
    // Must come first, since it adds the rectangles the loop below draws. The list is emptied at
    // the end even when there was no buffer or the lock failed.
    UpdateInvalidRegions();
    OffscreenBuffer* target = stageView.target;
    if (stageView.invalid.count > 0 && target) {
        // The lock count is balanced even when the buffer has no pixels to draw into.
        if (target->Lock()) {
            stageView.invalid.Optimize();
            for (int32_t i = 0; i < stageView.invalid.count; ++i) {
                Rect r = stageView.invalid.rects[i];
                ToPixels(renderer, &r);
                AddScreenRect(r);
                DrawArea(r);
            }
        }
        target->Unlock();
    }
    stageView.ClearInvalidRects();
}

// Background, display tree and focus rectangle are added in that order, and Flush completes the
// drawing. The renderer is given pointers to fills and edges that live in this function, so they
// are released only after Flush.
void DisplayRoot::DrawArea(const Rect& area) {
    ScanlineRenderer* r = renderer;
    if (!r) return;
    r->SetTarget(stageView.target, &area, 0);
    r->ResetEdgeTable();
    FillRecord background;
    background.Init(r);
    // Only the whole word 0 means no background: 0xFF000000 still paints opaque black.
    const bool hasBackground = backgroundColor != 0;
    RasterEdge sides[2];
    if (hasBackground) {
        background.SetKind(kFillSolid);
        // The colour's own alpha byte is not used: the stage is opaque.
        ColorWords color;
        // Red is the low byte: 0xFF3366CC gives red 0xCC, green 0x66 and blue 0x33.
        color.red = uint16_t(backgroundColor & 0xff);
        color.green = uint16_t((backgroundColor >> 8) & 0xff);
        color.blue = uint16_t((backgroundColor >> 16) & 0xff);
        color.alpha = 255;
        PremultiplyColor(&background, color);
        background.Prepare();
        // Two vertical edges at the sides of the clip rectangle enclose the whole area. The clip
        // is the one SetTarget set up above.
        const int16_t top = EdgeCoord(r->clipYmin), bottom = EdgeCoord(r->clipYmax);
        const int16_t xs[2] = {EdgeCoord(r->clipXmin), EdgeCoord(r->clipXmax)};
        for (int i = 0; i < 2; ++i) {
            RasterEdge& e = sides[i];
            e.x0 = e.cx = e.x1 = xs[i];
            e.y0 = top, e.y1 = bottom, e.cy = int16_t((top + bottom) / 2);
            e.lineFlag = 1;
            e.edgeRule = kEdgeRuleOneFill;
            e.direction = 0;
            e.fillA = &background;
            e.next = i == 0 ? &sides[1] : nullptr;
        }
        r->AddShape(sides, &background, nullptr, nullptr);
    }
    if (rootInstance) {
        RenderState stageState;
        GetStageState(&stageState);
        // Text in device fonts is written straight into the area's pixels, between the shapes.
        DeviceTextCanvas canvas;
        OffscreenBuffer* surface = r->target;
        if ((usesDeviceStaticText || usesDeviceEditText) && surface && surface->bits) {
            canvas.pixels = surface->DevicePixelsOf();
            canvas.left = area.xmin, canvas.right = area.xmax;
            canvas.top = area.ymin, canvas.bottom = area.ymax;
            deviceTextCanvas = &canvas;
        }
        rootInstance->Draw(r, stageState, nullptr);
        // The canvas is local to this block, so the pointer must not outlive it.
        deviceTextCanvas = nullptr;
    }
    FillRecord focus;
    focus.Init(r);
    RasterEdge* focusEdges = DrawFocusRect(&focus, &stageView);
    r->Flush();
    if (focusEdges) FreeFocusEdges(&focus, focusEdges);
    if (hasBackground) background.ReleasePaint();
    focus.Release();
    background.Release();
}

RasterEdge* DisplayRoot::DrawFocusRect(FillRecord* fill, RenderView* view) {
    // The rectangle belongs to the view its instance draws into, so a call for another view adds
    // nothing.
    if (!focusInstance || focusInstance->GetDrawingView() != view || focusRect.IsEmpty()) return nullptr;
    Rect R = focusRect;
    focusInstance->StageRectToDrawingView(&R);
    ScanlineRenderer* r = renderer;
    fill->SetKind(kFillSolid);
    ColorWords yellow;
    yellow.red = 255;
    yellow.green = 255;
    yellow.blue = 0;
    yellow.alpha = 255;
    PremultiplyColor(fill, yellow);
    fill->Prepare();
    // Three device pixels whatever the anti-aliasing: 12 sub-pixels at scale 4.
    const int32_t w = 3 * r->scale;
    const Rect strips[4] = {{R.xmin, R.xmin + w, R.ymin, R.ymax},
                            {R.xmax - w, R.xmax, R.ymin, R.ymax},
                            {R.xmin, R.xmax, R.ymin, R.ymin + w},
                            {R.xmin, R.xmax, R.ymax - w, R.ymax}};
    // Counted by winding, so that where the strips overlap they still fill once.
    RasterEdge* head = nullptr;
    for (const Rect& s : strips) {
        // Left edges count +1 and right edges -1. In a corner where two strips overlap the count
        // reaches 2, which is still nonzero and so filled.
        RasterEdge* left = NewVerticalEdge(s.xmin, s.ymin, s.ymax, fill, 1);
        RasterEdge* right = NewVerticalEdge(s.xmax, s.ymin, s.ymax, fill, -1);
        if (left) left->next = head, head = left;
        if (right) right->next = head, head = right;
    }
    if (!head) return nullptr;
    r->AddShape(head, fill, nullptr, nullptr);
    return head;
}

// Call this only after the renderer was flushed, since the edges and the paint are in use until
// then.
void DisplayRoot::FreeFocusEdges(FillRecord* fill, RasterEdge* edges) {
    FreeEdgeList(&edges);
    fill->ReleasePaint();
}

void DisplayRoot::AddScreenRect(const Rect& area) { screenRects.Append(area); }

// Areas still waiting to be drawn are included but stay in the stage view's list for
// DrawInvalidRects. The screen list is not emptied here; that takes a call to ClearScreenRects.
int32_t DisplayRoot::TakeScreenRects(Rect out[InvalidRectList::kMaxRects]) {
    UpdateInvalidRegions();
    for (int32_t i = 0; i < stageView.invalid.count; ++i) {
        Rect r = stageView.invalid.rects[i];
        ToPixels(renderer, &r);
        AddScreenRect(r);
    }
    screenRects.Optimize();
    for (int32_t i = 0; i < screenRects.count; ++i) out[i] = screenRects.rects[i];
    return screenRects.count;
}

}  // namespace tvx

namespace tvx {

// A negative frame keeps the movie where it is. The jump comes before the target is checked, so
// the movie may have moved even when the result is false.
bool RenderMovieFrame(CorePlayer* player, int32_t frame, OffscreenBuffer* target, int32_t scale) {
    if (!player || !player->display) return false;
    if (frame >= 0) player->GotoRootFrame(frame);
    DisplayRoot* display = player->display;
    if (!target || !target->bits || !display->rootInstance) return false;
    // Attaching drops the render caches for a new buffer, so it is skipped when the target is
    // already in place.
    if (display->stageView.target != target) display->AttachScreenBuffer(target);
    // Stage pixel (x, y) is target pixel (x, y): one movie pixel per device pixel from the top-left.
    const int32_t level = scale >= 4 ? 2 : scale == 2 ? 1 : 0;
    // The frame is the target's own size in twips, so 550 pixels become 11000. With left and top
    // alignment both anchors are 0 and the translation is 0.
    const Rect frameRect{0, target->width * 20, 0, target->height * 20};
    const Rect view{0, target->width, 0, target->height};
    display->UpdateStageMatrix(frameRect, view, level,
                               DisplayRoot::kNoScale | DisplayRoot::kAlignLeft | DisplayRoot::kAlignTop);
    // UpdateStageMatrix does nothing when the matrix is unchanged, so a full redraw has to be
    // asked for.
    display->InvalidateStage();
    display->DrawInvalidRects();
    // The pixels are already in the caller's target, so no rectangles are left over for a later
    // copy to the window.
    display->ClearScreenRects();
    return true;
}

}  // namespace tvx
