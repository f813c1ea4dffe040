// Drawing the display tree: a walk that hands every instance's cached edges and fills to the
// rasterizer in stacking order, with masks and clip layers as mask fills that clip what follows;
// and the walk before it that adds the areas of changed instances to the invalid rectangles.
#include <algorithm>
#include <cmath>
#include <new>
#include <optional>

#include "bitmap/BitmapCacheView.h"
#include "bitmap/BitmapData.h"
#include "core/MemoryHeap.h"
#include "player/ButtonRecords.h"
#include "player/CharacterRecord.h"
#include "player/CorePlayer.h"
#include "player/DisplayObject.h"
#include "render/DrawnShape.h"
#include "player/DisplayRoot.h"
#include "render/DeviceText.h"
#include "render/EdgeBuilder.h"
#include "render/FillRecord.h"
#include "render/RasterEdge.h"
#include "render/RenderState.h"
#include "render/ScanlineRenderer.h"
#include "render/ShapeBuilder.h"
#include "render/RenderView.h"
#include "render/ScalingGrid.h"
#include "host/OffscreenBuffer.h"
#include "host/PlatformContext.h"
#include "player/FrameRender.h"
#include "player/MovieStream.h"
#include "net/SecurityScope.h"
#include "script/ClipObject.h"
#include "script/ScriptObject.h"
#include "text/TextFieldEngine.h"

namespace tvx {

namespace {

constexpr int kMaxLayers = LayerStack::kMaxLevels;

// A state for a child: the parent's matrix and colour transform, an empty layer stack.
void BeginState(RenderState* state, const RenderState& parent) {
    state->matrix = parent.matrix;
    state->colorTransform = parent.colorTransform;
    state->devicePass = parent.devicePass;
}

void ConcatInstance(RenderState* state, const DisplayObject* instance) {
    TransformMatrix own = instance->matrix;
    state->Concatenate(&own, &instance->props->colorTransform);
}

FillRecord* ClipOrEnd(FillRecord* clipFill) {
    return clipFill ? clipFill : FillRecord::ClipChainEnd();
}

}  // namespace

// ---- bounds and invalid regions ----

void DisplayObject::GetCharacterBounds(const RenderState& state, Rect* out) const {
    out->SetEmpty();
    if (!timeline || GetVersion() >= 8) {
        GetCharacterBoundsForVersion8(state.matrix, out);
        return;
    }
    const DrawnShape* drawn = DrawnContent();
    if (!character && !drawn) return;
    Rect local;
    if (drawn) {
        local = drawn->GetBounds(true);
    } else if (character->kind == kCharMorphShape) {
        Rect::Lerp(character->bounds, character->type.morph.endBounds, props->ratio, &local);
    } else if (character->kind == kCharEditText) {
        GetFieldBounds(&local);
    } else {
        local = character->bounds;
    }
    if (local.IsEmpty()) return;
    state.matrix.TransformRect(local, out);
    if (props->textField) {
        const ScanlineRenderer* renderer = GetRenderer();
        out->Inset(-(renderer ? renderer->scale : 1));
    }
}

void DisplayObject::UpdateInvalidRegion(const RenderState& parentState, uint32_t inherited) {
    if (inherited == 0 && !(flags & (kChanged | kBoundsDirty))) return;
    RenderState state;
    BeginState(&state, parentState);
    ConcatInstance(&state, this);
    uint32_t passed = inherited | (flags & (kChanged | kRefreshCacheAreas));
    if (WantsBitmapCache() || (props->bitmapCache && props->bitmapCache->active)) {
        UpdateCachedInvalidRegion(state, passed);
        return;
    }
    if (passed & kChanged) {
        ReleaseRenderCache();
        if ((flags & kDrawn) && view) view->AddInvalidRect(drawnBounds, true);
        flags &= ~kDrawn;
        GetCharacterBounds(state, &drawnBounds);
        if (!(flags & kVisible)) passed |= kHiddenAncestor;
        if (!(passed & kHiddenAncestor) && view) view->AddInvalidRect(drawnBounds, true);
        flags &= ~(kChanged | kBoundsDirty | kRefreshCacheAreas);
        if (BitmapDataLink* link = AttachedBitmapLink()) link->changed.SetEmpty();
    } else {
        // An attached bitmap whose pixels changed: their rectangle (pixels of the bitmap, twentieths of
        // the instance's twips) where it lands.
        BitmapDataLink* link = AttachedBitmapLink();
        if (link && !link->changed.IsEmpty()) {
            Rect local = link->changed, area;
            local.xmin *= 20, local.xmax *= 20, local.ymin *= 20, local.ymax *= 20;
            state.matrix.TransformRect(local, &area);
            if ((flags & kDrawn) && (flags & kVisible) && !(passed & kHiddenAncestor) && view)
                view->AddInvalidRect(area, true);
            link->changed.SetEmpty();
        }
        flags &= ~(kBoundsDirty | kRefreshCacheAreas);
    }
    RenderView* drawing = GetDrawingView();
    for (DisplayObject* c = firstChild; c; c = c->nextSibling) {
        c->view = drawing;
        c->UpdateInvalidRegion(state, passed);
    }
}

void DisplayObject::GetConcatenatedMatrix(RenderState* out) const {
    DisplayRoot* root = GetDisplayRoot();
    out->matrix.SetIdentity(GetPlayer());
    out->colorTransform.SetIdentity();
    out->layers.count = 0;
    for (const DisplayObject* a = parent; a && a->parent; a = a->parent) {
        TransformMatrix first = out->matrix, second = a->matrix;
        TransformMatrix::Concat(&first, &second, &out->matrix);
    }
    if (root) {
        TransformMatrix first = out->matrix, stage = root->stageMatrix;
        TransformMatrix::Concat(&first, &stage, &out->matrix);
    }
}

void DisplayObject::GetDeviceMatrix(TransformMatrix* out) const {
    RenderState state;
    GetConcatenatedMatrix(&state);
    ConcatInstance(&state, this);
    *out = state.matrix;
    if (DisplayRoot* root = GetDisplayRoot(); root && root->renderer) root->renderer->UnscaleMatrix(out);
}

// ---- the drawing walk ----

void DisplayObject::Draw(ScanlineRenderer* renderer, const RenderState& parentState, FillRecord* clipFill,
                         const ScalingGridTransform* inherited) {
    if (!(flags & kVisible) || (flags & kMaskOwner)) return;
    // A cached instance is clipped by its mask as it is composited, unless the mask's pixels multiply its own.
    if (props->maskPartner && !BitmapMaskPartner()) ApplyMask(renderer, props->maskPartner, &clipFill, nullptr);
    RenderState state;
    BeginState(&state, parentState);
    ConcatInstance(&state, this);
    // The grid record is made only where a grid may apply: most instances have none.
    std::optional<ScalingGridTransform> ownGrid;
    const ScalingGridTransform* grid =
        inherited || !props->scalingGrid.IsEmpty() ? PrepareScalingGrid(parentState, &ownGrid.emplace(), inherited) : nullptr;
    state.layers.Assign(parentState.layers);
    const uint8_t blend = props->blendMode;
    if ((blend > 1 || state.layers.count) && state.layers.count < kMaxLayers) {
        const int top = state.layers.count++;
        state.layers.layerNumbers[top] = 0;
        state.layers.states[top] = blend;
        state.layers.cells[top] = nullptr;
        // A group with children is tinted once, as a whole.
        if (state.colorTransform.flags && firstChild && blend > 1 && state.layers.SetCell(top, &state.colorTransform))
            state.colorTransform.SetIdentity();
    }
    const TransformMatrix unscrolled = state.matrix;
    if (WantsBitmapCache() && props->bitmapCache && DrawThroughCache(renderer, state, &clipFill, grid)) {
        flags |= kDrawn;
        state.layers.FreeCells();
        return;
    }
    // A scroll window without a surface has moved the state; the grid moves with it.
    ScalingGridTransform movedGrid;
    RenderContent(renderer, state, clipFill, PrepareCacheScalingGrid(grid, unscrolled, state.matrix, &movedGrid));
    state.layers.FreeCells();
}

void DisplayObject::RenderContent(ScanlineRenderer* renderer, RenderState& state, FillRecord* clipFill,
                                  const ScalingGridTransform* grid) {
    LayerStack* layers = state.layers.count ? &state.layers : nullptr;
    Rect clip;
    clip.xmin = renderer->clipXmin, clip.xmax = renderer->clipXmax;
    clip.ymin = renderer->clipYmin, clip.ymax = renderer->clipYmax;
    DisplayRoot* root = GetDisplayRoot();
    // A printed page shows its target only; the rest of the tree is walked for the target's sake.
    const bool printedAway = root && root->printTarget && !IsDescendantOf(root->printTarget);
    if (!Rect::Overlaps(drawnBounds, clip) || printedAway) {
        if (firstChild && (props->blendMode > 1 || layers) && state.layers.count <= kMaxLayers)
            renderer->NextLayer(layers);
    } else {
        // Static text outside any mask may be drawn by the system's fonts instead of its outlines.
        const bool device = character && character->kind == kCharStaticText && !clipFill && root &&
                            root->usesDeviceStaticText && root->deviceTextCanvas &&
                            DrawDeviceText(this, state, *root->deviceTextCanvas);
        if (character && character->kind == kCharEditText && props->textField) {
            RenderTextField(renderer, state, clipFill);
        } else if (character && character->kind == kCharAttachedBitmap &&
                   DrawAttachedBitmapDirect(renderer, state, clipFill)) {
            // Copied straight into the target's pixels.
        } else if (!device) {
            BuildCharacterGeometry(state, false, grid);
            renderer->AddShape(cachedEdges, cachedFills, clipFill, layers);
        }
        flags |= kDrawn;
    }
    for (DisplayObject* c = firstChild; c;) {
        if (c->props->clipDepth == 0) {
            c->Draw(renderer, state, clipFill, grid);
            c = c->nextSibling;
        } else {
            c = c->DrawClipLayer(renderer, state, clipFill);
        }
    }
}

void DisplayObject::RenderTextField(ScanlineRenderer* renderer, RenderState& state, FillRecord* clipFill) {
    TextFieldEngine* field = props->textField;
    DisplayRoot* root = GetDisplayRoot();
    FieldDrawTarget target;
    target.renderer = renderer->target ? renderer : nullptr;
    target.canvas = root ? root->deviceTextCanvas : nullptr;
    target.matrix = state.matrix;
    target.colorTransform = state.colorTransform;
    TransformMatrix device = state.matrix;
    renderer->UnscaleMatrix(&device);
    field->UpdateTransform(device);
    const bool outlines = (field->flags & kFieldEmbedFonts) != 0;
    // Device text is written straight into the canvas's pixels only where nothing has to act on it
    // afterwards. A blend group, a colour transform that lowers alpha, a device pass, a drawing without
    // a canvas (a bitmap's) and a clip (masks, clip layers, scroll windows without a surface, which cut
    // it by their exact shapes) composite it from a buffer of its own.
    if (!outlines && renderer->target &&
        (clipFill || state.devicePass || !target.canvas || state.layers.count || state.colorTransform.MayReduceAlpha())) {
        field->RenderOffscreen(renderer, state, clipFill);
        return;
    }
    // What is already queued lies below device text written into the pixels.
    if (!outlines && target.canvas) renderer->Flush();
    field->Draw(target);
    LayerStack* layers = state.layers.count ? &state.layers : nullptr;
    // Outline text that scrolls sideways is cut to the view; the frame is not.
    FillRecord* textClip = outlines ? field->ClipToView(renderer, state.matrix, clipFill) : clipFill;
    for (int32_t k = 0; k < 2; ++k) {
        if (field->glyphEdges[k])
            renderer->AddShape(field->glyphEdges[k], field->glyphFills[k], k == 1 ? textClip : clipFill, layers);
    }
}

void DisplayObject::ApplyMask(ScanlineRenderer* renderer, DisplayObject* mask, FillRecord** clipFill,
                              const RenderState* state) {
    RenderState maskState;
    if (state) {
        BeginState(&maskState, *state);
        maskState.layers.Assign(state->layers);
    } else {
        mask->GetConcatenatedMatrix(&maskState);
    }
    FillRecord* maskList = nullptr;
    FillRecord* maskFill = CreateMaskFill(renderer, &maskList);
    if (!maskFill) {
        maskState.layers.FreeCells();
        return;
    }
    mask->DrawAsMask(renderer, maskState, maskFill);
    maskState.layers.FreeCells();
    // The mask's own fills are no longer referred to: its edges now lead to the mask fill.
    FreeFillList(&mask->cachedFills);
    mask->cachedFills = maskList;
    renderer->AddShape(nullptr, maskList, ClipOrEnd(*clipFill), nullptr);
    *clipFill = maskFill;
}

void DisplayObject::DrawAsMask(ScanlineRenderer* renderer, const RenderState& parentState, FillRecord* maskFill) {
    flags |= kDrawn;
    RenderState state;
    BeginState(&state, parentState);
    ConcatInstance(&state, this);
    BuildCharacterGeometry(state, true);
    for (RasterEdge* e = cachedEdges; e; e = e->next) {
        e->fillA = maskFill;
        if (e->fillB) e->fillB = maskFill;
        e->edgeRule = kEdgeRuleWinding;
    }
    renderer->AddEdges(cachedEdges);
    for (DisplayObject* c = firstChild; c; c = c->nextSibling) c->DrawAsMask(renderer, state, maskFill);
}

DisplayObject* DisplayObject::DrawClipLayer(ScanlineRenderer* renderer, const RenderState& parentState,
                                            FillRecord* clipFill) {
    if (firstChild) {
        FillRecord* fill = clipFill;
        ApplyMask(renderer, this, &fill, &parentState);
    } else {
        RenderState state;
        BeginState(&state, parentState);
        ConcatInstance(&state, this);
        BuildCharacterGeometry(state, false);
        // Without a mask fill the siblings it would clip are drawn unclipped by the caller.
        if (!cachedFills || cachedFills->kind != kFillMask) return nextSibling;
        flags |= kDrawn;
        renderer->AddShape(cachedEdges, cachedFills, ClipOrEnd(clipFill), nullptr);
    }
    FillRecord* ownClip = cachedFills;
    const int32_t limit = props->clipDepth;
    DisplayObject* s = nextSibling;
    while (s && s->depth <= limit) {
        if (s->props->clipDepth) {
            s = s->DrawClipLayer(renderer, parentState, ownClip);
        } else {
            s->Draw(renderer, parentState, ownClip);
            s = s->nextSibling;
        }
    }
    return s;
}


// ---- a button's hit-state records ----

namespace {

// Whether a point lies outside a character's bounds (shapes, morphs and text, whose bounds enclose
// everything they draw) placed by a record in a button, with a margin for anti-aliased edges.
bool AwayFromCharacter(const CharacterRecord* c, const TransformMatrix& record, const TransformMatrix& button,
                       const Point& p) {
    Rect local = c->bounds;
    if (c->kind == kCharMorphShape) {
        Rect::Union(c->bounds, c->type.morph.endBounds, &local);
    } else if (c->kind != kCharShape && c->kind != kCharStaticText && c->kind != kCharEditText) {
        return false;
    }
    if (local.IsEmpty()) return false;
    TransformMatrix first = record, second = button, both;
    TransformMatrix::Concat(&first, &second, &both);
    Rect device;
    both.TransformRect(local, &device);
    device.Inset(-16);
    return !device.ContainsPoint(p);
}

// Calls visit(temporary instance, its state) for every hit-state record of a button whose character the
// button's movie defines, until visit returns true. Each temporary instance stands for the record alone:
// the record's character, depth (plus the button's) and matrix, the button's view, no colour change;
// an edit text shares the button's timeline and has a field engine of its own. It goes after the visit.
// The state given is the record's matrix followed by buttonMatrix.
// With near given, records whose character's bounds lie wholly away from that point are passed over
// without a temporary instance (the mouse test of a stage full of buttons).
template <class Visit>
void WalkHitRecords(const DisplayObject* button, const TransformMatrix& buttonMatrix, Visit visit,
                    const Point* near = nullptr) {
    const CharacterRecord* character = button->character;
    GarbageCollector* collector = button->GetCollector();
    if (!character || !collector || !character->ownerMovie) return;
    ButtonRecordReader records(character);
    ButtonRecord record;
    while (records.Next(&record)) {
        if (!(record.flags & ButtonRecord::kHitTest)) continue;
        CharacterRecord* shown = character->ownerMovie->dictionary.Find(record.characterId);
        if (!shown) continue;
        if (near && AwayFromCharacter(shown, record.matrix, buttonMatrix, *near)) continue;
        DisplayObject* temp = DisplayObject::Create(collector);
        if (!temp) return;
        temp->character = shown;
        temp->depth = record.depth + button->depth;
        temp->matrix = record.matrix;
        temp->view = button->view;
        temp->flags = DisplayObject::kVisible;
        if (shown->kind == kCharEditText) {
            temp->SetTimeline(button->timeline);
            TextFieldEngine::CreateForCharacter(shown, temp);
        }
        RenderState state;
        state.matrix = buttonMatrix;
        state.colorTransform.SetIdentity();
        ConcatInstance(&state, temp);
        const bool stop = visit(temp, state);
        DisplayRoot::DeleteInstance(temp);
        if (stop) return;
    }
}

}  // namespace

void DisplayObject::ComputeBounds(Rect* out, bool local) const {
    out->SetEmpty();
    if (!character) return;
    CorePlayer* player = GetPlayer();
    DisplayRoot* root = GetDisplayRoot();
    // M: the object's own space to the stage's sub-pixels, through the bitmap caches on the way.
    TransformMatrix m;
    if (player && root) {
        TransformMatrix chain, stage = root->stageMatrix;
        player->GetRootMatrix(const_cast<DisplayObject*>(this), &chain, false);
        TransformMatrix::Concat(&chain, &stage, &m);
    } else {
        m = matrix;
    }
    const uint8_t kind = Kind();
    if (IsSprite()) {
        if (local) {
            AccumulateBounds(matrix, out, true, true);
        } else {
            TransformMatrix parents;
            if (player && root && parent) {
                TransformMatrix chain, stage = root->stageMatrix;
                player->GetRootMatrix(parent, &chain, false);
                TransformMatrix::Concat(&chain, &stage, &parents);
            } else {
                parents.SetIdentity(player);
            }
            AccumulateBounds(parents, out, false, false);
        }
    } else if (kind == kCharEditText) {
        Rect field;
        GetFieldBounds(&field);
        if (!field.IsEmpty()) m.TransformRect(field, out);
    } else if (kind == kCharButton) {
        WalkHitRecords(this, m, [&](DisplayObject* temp, const RenderState& state) {
            if (local) {
                const uint8_t shown = temp->character->kind;
                if (shown == kCharEditText || shown == kCharStaticText) return false;
                Rect content;
                temp->GetContentRect(false, &content);
                Rect::Union(*out, content, out);
            } else {
                temp->GetCharacterBounds(state, &temp->drawnBounds);
                Rect::Union(*out, temp->drawnBounds, out);
            }
            return false;
        });
    }
}

// ---- hit testing ----

namespace {

// x of the edge on the line y, the edge being monotonic in y between its ends.
double EdgeXAt(const RasterEdge& e, double y) {
    if (e.lineFlag || e.y1 == e.y0) {
        if (e.y1 == e.y0) return e.x0;
        return e.x0 + (e.x1 - e.x0) * (y - e.y0) / double(e.y1 - e.y0);
    }
    // y(t) = (1 - t)^2 y0 + 2 t (1 - t) cy + t^2 y1, solved for t in [0, 1].
    const double a = double(e.y0) - 2.0 * e.cy + e.y1, b = 2.0 * (double(e.cy) - e.y0), c = double(e.y0) - y;
    double t;
    if (std::fabs(a) < 1e-9) {
        t = b != 0 ? -c / b : 0.0;
    } else {
        const double root = std::sqrt(std::max(b * b - 4.0 * a * c, 0.0));
        t = (-b + root) / (2.0 * a);
        if (t < -1e-9 || t > 1.0 + 1e-9) t = (-b - root) / (2.0 * a);
    }
    t = std::clamp(t, 0.0, 1.0);
    const double u = 1.0 - t;
    return u * u * e.x0 + 2.0 * t * u * e.cx + t * t * e.x1;
}

// Whether an edge counts at a sub-pixel: its top is at or above the row and its bottom below it (a point
// on a top end counts, one on a bottom end does not), and it crosses the row left of the sub-pixel's
// centre. The rasterizer samples each row on its top line at the centres of the sub-pixels, so a point
// is hit exactly where a pixel is drawn.
bool EdgeCountsAt(const RasterEdge& e, const Point& p) {
    if (!(e.y0 <= p.y && p.y < e.y1)) return false;
    return EdgeXAt(e, p.y) < p.x + 0.5;
}

// The crossings of each fill: toggled for the two-fill and one-fill rules, summed for winding.
class FillCounters {
public:
    ~FillCounters() {
        if (entries_ != local_) FreeMemory(entries_);
    }
    void Add(FillRecord* fill, int32_t amount, bool toggle) {
        if (!fill) return;
        Entry* e = Find(fill);
        if (!e) return;
        e->count = toggle ? (e->count ^ 1) : e->count + amount;
    }
    bool AnyNonZero() const {
        for (int32_t i = 0; i < count_; ++i) {
            if (entries_[i].count) return true;
        }
        return false;
    }

private:
    struct Entry {
        FillRecord* fill;
        int32_t count;
    };
    Entry* Find(FillRecord* fill) {
        for (int32_t i = 0; i < count_; ++i) {
            if (entries_[i].fill == fill) return &entries_[i];
        }
        if (count_ == capacity_) {
            auto* grown = static_cast<Entry*>(AllocateMemory(sizeof(Entry) * size_t(capacity_) * 2));
            // Without memory a fill that is not counted yet stays uncounted.
            if (!grown) return nullptr;
            std::copy(entries_, entries_ + count_, grown);
            if (entries_ != local_) FreeMemory(entries_);
            entries_ = grown;
            capacity_ *= 2;
        }
        entries_[count_] = Entry{fill, 0};
        return &entries_[count_++];
    }
    Entry local_[16];
    Entry* entries_ = local_;
    int32_t count_ = 0;
    int32_t capacity_ = 16;
};

// The two passes over the children shared by the hit walks: first every clip layer filters the siblings
// it clips while `test` runs on every other child; then each clip layer is tested itself (`testLayer`),
// and the walk goes on beyond the siblings it clips.
template <class Test, class TestLayer>
void WalkHitChildren(DisplayObject* first, const RenderState& state, const Point& point, Test test,
                     TestLayer testLayer) {
    for (DisplayObject* c = first; c;) {
        if (c->props->clipDepth) {
            c = c->HitTestShapeTree(state, point, false, nullptr);
        } else {
            test(c);
            c = c->nextSibling;
        }
    }
    for (DisplayObject* c = first; c;) {
        if (!c->props->clipDepth) {
            c = c->nextSibling;
            continue;
        }
        testLayer(c);
        const int32_t limit = c->props->clipDepth;
        do c = c->nextSibling;
        while (c && c->depth <= limit);
    }
}

// Only sprites, buttons and fields take the mouse, and a leaf of another kind holds nothing that does.
bool MayTakeMouse(const DisplayObject* d) {
    if (d->firstChild) return true;
    const uint8_t kind = d->character ? d->character->kind : 0xFF;
    return kind == kCharSprite || kind == kCharClipLoadTarget || kind == kCharButton || kind == kCharEditText;
}

bool AnyChildMayTakeMouse(const DisplayObject* d) {
    for (const DisplayObject* c = d->firstChild; c; c = c->nextSibling) {
        if (MayTakeMouse(c)) return true;
    }
    return false;
}

// Whether the point lies within the rectangle mapped by the parent's matrix after the instance's own,
// widened by a margin. Worked in doubles without building the concatenated matrix: a cull with a margin
// wider than any rounding of the exact transform, not a drawing.
bool NearMappedRect(const TransformMatrix& parent, const TransformMatrix& own, const Rect& r, const Point& p,
                    double margin) {
    const double pa = parent.GetA(), pb = parent.GetB(), pc = parent.GetC(), pd = parent.GetD();
    const double oa = own.GetA(), ob = own.GetB(), oc = own.GetC(), od = own.GetD();
    const double a = oa * pa + ob * pc, b = oa * pb + ob * pd, c = oc * pa + od * pc, d = oc * pb + od * pd;
    const double tx = own.tx * pa + own.ty * pc + parent.tx, ty = own.tx * pb + own.ty * pd + parent.ty;
    const double xs[2] = {double(r.xmin), double(r.xmax)}, ys[2] = {double(r.ymin), double(r.ymax)};
    double xmin = 1e300, xmax = -1e300, ymin = 1e300, ymax = -1e300;
    for (double x : xs) {
        for (double y : ys) {
            const double dx = a * x + c * y + tx, dy = b * x + d * y + ty;
            xmin = std::min(xmin, dx), xmax = std::max(xmax, dx);
            ymin = std::min(ymin, dy), ymax = std::max(ymax, dy);
        }
    }
    return p.x >= xmin - margin && p.x <= xmax + margin && p.y >= ymin - margin && p.y <= ymax + margin;
}

}  // namespace

DisplayObject* DisplayObject::GetHitArea() const {
    CorePlayer* player = GetPlayer();
    ScriptObject* object = timeline ? timeline->GetRootObject() : nullptr;
    if (!player || !object) return nullptr;
    SecurityScope scope;
    scope.EnterForObject(player, object);
    ScriptValue value;
    if (!player->GetMemberByName(object, "hitArea", &value, 0, nullptr)) return nullptr;
    // A clip is held as a reference that outlives it; the object it names, when there still is one.
    ScriptObject* areaObject = player->ValueToObject(value);
    DisplayObject* area = areaObject ? areaObject->GetDisplayObject() : nullptr;
    // A clip being torn down has no character left to test.
    return area && area->character && area != this ? area : nullptr;
}

bool DisplayObject::ActsAsButton() const {
    constexpr uint32_t kMouseEvents = 0x3FC00;  // press, release, release outside, roll over and out, drag, key
    if (!IsSprite() || !timeline || timeline->owner != this) return false;
    uint32_t events = timeline->clipEvents.GetAllFlags();
    if (const ClipObject* object = timeline->GetRootObject()) events |= object->GetHandlerMask();
    return (events & kMouseEvents) != 0;
}

bool DisplayObject::HitTestContent(const RenderState& state, const Point& point, bool buttonsOnly,
                                   const ScalingGridTransform* grid) {
    if (character && character->kind == kCharEditText) {
        TransformMatrix inverse;
        TransformMatrix::Invert(state.matrix, &inverse, GetPlayer());
        Point local;
        inverse.TransformPoint(point, &local);
        Rect frame;
        GetFieldBounds(&frame);
        return frame.ContainsPoint(local);
    }
    if (buttonsOnly) {
        if (!ActsAsButton()) return false;
        int32_t counter = 0;
        CountShapeTree(state, point, true, &counter);
        return counter != 0;
    }
    if (!drawnBounds.ContainsPoint(point)) return false;
    BuildCharacterGeometry(state, false, grid);
    FillCounters counters;
    bool counted = false;
    for (const RasterEdge* e = cachedEdges; e; e = e->next) {
        if (!EdgeCountsAt(*e, point)) continue;
        counted = true;
        switch (e->edgeRule) {
            case kEdgeRuleTwoFills:
                counters.Add(e->fillA, 1, true);
                counters.Add(e->fillB, 1, true);
                break;
            case kEdgeRuleOneFill:
                counters.Add(e->fillA, 1, true);
                break;
            default:
                counters.Add(e->fillA, e->direction, false);
                break;
        }
    }
    return counted && counters.AnyNonZero();
}

void DisplayObject::CountShapeTree(const RenderState& state, const Point& point, bool asMask, int32_t* counter) {
    BuildCharacterGeometry(state, asMask);
    for (const RasterEdge* e = cachedEdges; e; e = e->next) {
        if (e->fillA && !e->fillB && EdgeCountsAt(*e, point)) *counter += e->direction;
    }
    for (DisplayObject* c = firstChild; c; c = c->nextSibling) {
        RenderState childState;
        BeginState(&childState, state);
        ConcatInstance(&childState, c);
        c->CountShapeTree(childState, point, asMask, counter);
    }
}

DisplayObject* DisplayObject::HitTestShapeTree(const RenderState& parentState, const Point& point, bool asMask,
                                               int32_t* counter) {
    RenderState state;
    BeginState(&state, parentState);
    ConcatInstance(&state, this);
    int32_t own = 0;
    if (counter) {
        CountShapeTree(state, point, asMask, counter);
        return nullptr;
    }
    // Content of movies up to version 5 is tested on its own, without its children.
    if (timeline && GetVersion() <= 5) {
        BuildCharacterGeometry(state, asMask);
        own = HitTestContent(state, point, false) ? 1 : 0;
    } else {
        CountShapeTree(state, point, asMask, &own);
    }
    if (asMask) return own ? this : nullptr;
    // A clip layer: inside it, the siblings it clips are examined next; outside, the first one beyond them.
    if (own) return nextSibling;
    DisplayObject* s = nextSibling;
    while (s && s->depth <= props->clipDepth) s = s->nextSibling;
    return s;
}

bool DisplayObject::PassesMask(const Point& point) {
    DisplayObject* mask = props->maskPartner;
    if (!mask) return true;
    // A bitmap mask shows the instance by its pixels' alpha, so it lets the mouse through by the same.
    if (DisplayObject* bitmapMask = BitmapMaskPartner()) return bitmapMask->props->bitmapCache->OutputAlphaAt(point) > 0;
    RenderState maskState;
    mask->GetConcatenatedMatrix(&maskState);
    return mask->HitTestShapeTree(maskState, point, true, nullptr) != nullptr;
}

void DisplayObject::HitTestChildren(DisplayObject** result, const RenderState& parentState, const Point& devicePoint,
                                    bool includeInvisible, bool buttonsOnly, const ScalingGridTransform* inherited) {
    if (!(flags & kVisible) && !includeInvisible) return;
    if (flags & kMaskOwner) {
        buttonsOnly = true;
    } else if (!PassesMask(devicePoint)) {
        return;
    }
    RenderState state;
    BeginState(&state, parentState);
    ConcatInstance(&state, this);
    // The shapes are tested as drawn: sliced by the grid that reaches them (geometry built for another
    // renderer is built again here).
    std::optional<ScalingGridTransform> ownGrid;
    const ScalingGridTransform* deviceGrid =
        inherited || !props->scalingGrid.IsEmpty() ? PrepareScalingGrid(parentState, &ownGrid.emplace(), inherited) : nullptr;
    // A cache moves the point into its own pixels, and a scroll window keeps what lies outside from the mouse.
    Point point = devicePoint;
    const TransformMatrix device = state.matrix;
    if (HasBitmapCache() && !props->bitmapCache->HitTest(&state.matrix, &point)) return;
    ScalingGridTransform movedGrid;
    const ScalingGridTransform* grid = PrepareCacheScalingGrid(deviceGrid, device, state.matrix, &movedGrid);
    const Rect saved = drawnBounds;
    GetCharacterBounds(state, &drawnBounds);
    if (HitTestContent(state, point, buttonsOnly, grid)) *result = this;
    drawnBounds = saved;
    // Clip layers themselves take the mouse only where they act as buttons.
    WalkHitChildren(
        firstChild, state, point,
        [&](DisplayObject* c) { c->HitTestChildren(result, state, point, includeInvisible, buttonsOnly, grid); },
        [&](DisplayObject* c) { c->HitTestChildren(result, state, point, includeInvisible, true, grid); });
}

void DisplayObject::HitTest(DisplayObject** result, const RenderState& parentState, const Point& devicePoint,
                            bool maskFlag, bool anyClip, const ScalingGridTransform* inherited) {
    if (!(flags & kVisible)) return;
    // Most of a busy stage is passed over without its matrices: leaves that cannot take the mouse, clips
    // holding only such leaves that do not act as buttons, buttons far from the point whose states hold
    // nothing that could.
    if (!MayTakeMouse(this)) return;
    const uint8_t kind = Kind();
    bool testRecords = kind == kCharButton;
    Rect hitArea;
    if (testRecords && GetButtonHitBounds(character, &hitArea)) {
        // A button far from the point is passed over without reading its records (a cached one is tested
        // in its cache's pixels, below).
        testRecords = !hitArea.IsEmpty() &&
                      (HasBitmapCache() || NearMappedRect(parentState.matrix, matrix, hitArea, devicePoint, 16));
        if (!testRecords && !AnyChildMayTakeMouse(this)) return;
    } else if (IsSprite() && !(anyClip && timeline) && !AnyChildMayTakeMouse(this) && !ActsAsButton()) {
        return;
    }
    if (flags & kMaskOwner) {
        maskFlag = true;
    } else if (!PassesMask(devicePoint)) {
        return;
    }
    RenderState state;
    BeginState(&state, parentState);
    ConcatInstance(&state, this);
    std::optional<ScalingGridTransform> ownGrid;
    const ScalingGridTransform* grid =
        inherited || !props->scalingGrid.IsEmpty() ? PrepareScalingGrid(parentState, &ownGrid.emplace(), inherited) : nullptr;
    Point point = devicePoint;
    const TransformMatrix device = state.matrix;
    if (HasBitmapCache() && !props->bitmapCache->HitTest(&state.matrix, &point)) return;
    // The grid as the content is tested: in the cache's pixels or the scroll window's place.
    ScalingGridTransform movedGrid;
    const ScalingGridTransform* contentGrid = PrepareCacheScalingGrid(grid, device, state.matrix, &movedGrid);
    if (kind == kCharEditText && props->textField) {
        TextFieldEngine* field = props->textField;
        if (HitTestContent(state, point, false, contentGrid)) {
            bool takes = !(field->flags & kFieldNoSelect);
            if (!takes) {
                // A field that cannot be selected takes the mouse only over a link.
                Point window = point;
                if (const ScanlineRenderer* renderer = GetRenderer()) renderer->UnscalePoint(&window.x, &window.y);
                const Point local = field->MapPointToField(window);
                char* url = field->LinkAtPoint(local.x, local.y, nullptr);
                takes = url != nullptr;
                FreeMemory(url);
            }
            if (takes) {
                *result = this;
                // Clips of embedded images may still take the mouse.
                if (!field->GetImageList()) return;
            }
        }
    }
    if (anyClip && timeline && IsSprite()) {
        DisplayObject* before = *result;
        HitTestChildList(result, state, point, maskFlag, anyClip, contentGrid);
        if (*result != before && *result && !(*result)->IsSprite()) return;
        DisplayObject* found = nullptr;
        HitTestChildren(&found, parentState, devicePoint, false, maskFlag, inherited);
        if (found) *result = this;
        return;
    }
    if (ActsAsButton()) {
        // The clip takes the mouse where its subtree is hit, or where the clip named by its "hitArea" is,
        // invisible parts of that clip included; the answer is always the clip itself.
        DisplayObject* target = this;
        RenderState targetState;
        BeginState(&targetState, parentState);
        Point targetPoint = devicePoint;
        bool includeInvisible = false;
        if (DisplayObject* area = GetHitArea()) {
            // The hit area is tested where it is drawn: under its own parents' matrices (the stage's, so
            // the caches above it are not passed through).
            area->GetConcatenatedMatrix(&targetState);
            target = area;
            includeInvisible = true;
        }
        DisplayObject* found = nullptr;
        target->HitTestChildren(&found, targetState, targetPoint, includeInvisible, maskFlag,
                                target == this ? inherited : nullptr);
        if (found) *result = this;
        return;
    }
    if (testRecords) {
        // The hit-state records decide, not the characters of the state the button shows.
        bool hit = false;
        WalkHitRecords(this, state.matrix, [&](DisplayObject* temp, const RenderState& recordState) {
            temp->GetCharacterBounds(recordState, &temp->drawnBounds);
            hit = temp->HitTestContent(recordState, point, false, contentGrid);
            return hit;
        }, &point);
        if (hit) *result = this;
    }
    HitTestChildList(result, state, point, maskFlag, anyClip, contentGrid);
}

void DisplayObject::HitTestChildList(DisplayObject** result, const RenderState& state, const Point& point,
                                     bool maskFlag, bool anyClip, const ScalingGridTransform* grid) {
    WalkHitChildren(
        firstChild, state, point,
        [&](DisplayObject* c) {
            if (MayTakeMouse(c)) c->HitTest(result, state, point, maskFlag, anyClip, grid);
        },
        [&](DisplayObject* c) { c->HitTest(result, state, point, true, anyClip, grid); });
}

}  // namespace tvx
