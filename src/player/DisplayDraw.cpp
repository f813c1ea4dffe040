// Drawing the display tree: a walk that hands every instance's cached edges and fills to the
// rasterizer in stacking order, with masks and clip layers as mask fills that clip what follows;
// and the walk before it that adds the areas of changed instances to the invalid rectangles.
#include <algorithm>
#include <new>

#include "core/MemoryHeap.h"
#include "player/CharacterRecord.h"
#include "player/CorePlayer.h"
#include "player/DisplayObject.h"
#include "player/DisplayRoot.h"
#include "render/EdgeBuilder.h"
#include "render/FillRecord.h"
#include "render/RasterEdge.h"
#include "render/RenderState.h"
#include "render/ScanlineRenderer.h"
#include "render/ShapeBuilder.h"
#include "render/RenderView.h"
#include "host/OffscreenBuffer.h"
#include "host/PlatformContext.h"
#include "player/FrameRender.h"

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
    if (!character) return;
    Rect local = character->bounds;
    if (character->kind == kCharMorphShape) {
        Rect::Lerp(character->bounds, character->type.morph.endBounds, props->ratio, &local);
    }
    if (local.IsEmpty()) return;
    state.matrix.TransformRect(local, out);
}

void DisplayObject::UpdateInvalidRegion(const RenderState& parentState, uint32_t inherited) {
    if (inherited == 0 && !(flags & (kChanged | kBoundsDirty))) return;
    RenderState state;
    BeginState(&state, parentState);
    ConcatInstance(&state, this);
    uint32_t passed = inherited | (flags & (kChanged | kRefreshCacheAreas));
    if (passed & kChanged) {
        ReleaseRenderCache();
        if ((flags & kDrawn) && view) view->AddInvalidRect(drawnBounds, true);
        flags &= ~kDrawn;
        GetCharacterBounds(state, &drawnBounds);
        if (!(flags & kVisible)) passed |= kHiddenAncestor;
        if (!(passed & kHiddenAncestor) && view) view->AddInvalidRect(drawnBounds, true);
        flags &= ~(kChanged | kBoundsDirty | kRefreshCacheAreas);
    } else {
        flags &= ~(kBoundsDirty | kRefreshCacheAreas);
    }
    for (DisplayObject* c = firstChild; c; c = c->nextSibling) c->UpdateInvalidRegion(state, passed);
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

// ---- the drawing walk ----

void DisplayObject::Draw(ScanlineRenderer* renderer, const RenderState& parentState, FillRecord* clipFill) {
    if (!(flags & kVisible) || (flags & kMaskOwner)) return;
    if (props->maskPartner && !WantsBitmapCache()) ApplyMask(renderer, props->maskPartner, &clipFill, nullptr);
    RenderState state;
    BeginState(&state, parentState);
    ConcatInstance(&state, this);
    // Stand-in: bitmap caches and scaling grids are not drawn yet; such instances draw as plain ones.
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
    RenderContent(renderer, state, clipFill);
    state.layers.FreeCells();
}

void DisplayObject::RenderContent(ScanlineRenderer* renderer, RenderState& state, FillRecord* clipFill) {
    LayerStack* layers = state.layers.count ? &state.layers : nullptr;
    Rect clip;
    clip.xmin = renderer->clipXmin, clip.xmax = renderer->clipXmax;
    clip.ymin = renderer->clipYmin, clip.ymax = renderer->clipYmax;
    if (!Rect::Overlaps(drawnBounds, clip)) {
        if (firstChild && (props->blendMode > 1 || layers) && state.layers.count <= kMaxLayers)
            renderer->NextLayer(layers);
    } else {
        BuildCharacterGeometry(state, false);
        renderer->AddShape(cachedEdges, cachedFills, clipFill, layers);
        flags |= kDrawn;
    }
    for (DisplayObject* c = firstChild; c;) {
        if (c->props->clipDepth == 0) {
            c->Draw(renderer, state, clipFill);
            c = c->nextSibling;
        } else {
            c = c->DrawClipLayer(renderer, state, clipFill);
        }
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

}  // namespace tvx
