// One entry that turns any placed character into the rasterizer's edge and fill lists, kept in the
// instance until its cache is dropped.
#include "player/CharacterRecord.h"
#include "player/DisplayObject.h"
#include "player/DisplayRoot.h"
#include "player/MovieStream.h"
#include "render/EdgeBuilder.h"
#include "render/FillRecord.h"
#include "render/RasterEdge.h"
#include "render/RenderState.h"
#include "render/ScanlineRenderer.h"
#include "render/ShapeBuilder.h"

namespace tvx {

void DisplayObject::ReleaseRenderCache() {
    FreeEdgeList(&cachedEdges);
    FreeFillList(&cachedFills);
}

void DisplayObject::ReleaseRenderCacheTree() {
    ReleaseRenderCache();
    for (DisplayObject* c = firstChild; c; c = c->nextSibling) c->ReleaseRenderCacheTree();
}

void DisplayRoot::ReleaseRenderCaches() {
    if (rootInstance) rootInstance->ReleaseRenderCacheTree();
}

ScanlineRenderer* DisplayObject::GetRenderer() const {
    DisplayRoot* root = GetDisplayRoot();
    return root ? root->renderer : nullptr;
}

namespace {

bool IsDegenerate(const TransformMatrix& m) {
    const double a = m.GetA(), b = m.GetB(), c = m.GetC(), d = m.GetD();
    return (a == 0 && b == 0) || (c == 0 && d == 0);
}

}  // namespace

void DisplayObject::BuildCharacterGeometry(const RenderState& state, bool asMask) {
    ScanlineRenderer* renderer = GetRenderer();
    // Fills bound to another renderer (or to none while there is one now) are made again.
    if (cachedFills && cachedFills->renderer != renderer && renderer) ReleaseRenderCache();
    if (cachedEdges || cachedFills || !character) return;
    MovieStream* movie = character->ownerMovie;
    if (movie && movie->StatusWord() != 0) return;
    // A matrix that flattens the shape to a line draws nothing; older movies' scripted clips still build.
    if (IsDegenerate(state.matrix) && !(timeline && GetVersion() < 8)) return;
    if (!renderer || !renderer->target) renderer = nullptr;

    const CharacterRecord* c = character;
    const uint8_t* data = c->DefinitionBytes();
    if (!data) return;
    switch (c->kind) {
        case kCharShape:
        case kCharMorphShape: {
            ShapeBuilder builder(movie, data, 0, int32_t(c->definitionLength), state.matrix);
            const ShapeTagOptions options = ShapeTagOptions::ForTag(c->tag);
            builder.colorsHaveAlpha = options.colorsHaveAlpha;
            builder.lineStyleMode = options.lineStyleMode;
            builder.colorTransform = state.colorTransform;
            builder.renderer = renderer;
            builder.edgeList = &cachedEdges;
            builder.fillList = &cachedFills;
            builder.asMask = props->clipDepth != 0;
            if (c->kind == kCharShape) {
                builder.BuildShapeGeometry(true, asMask);
            } else {
                builder.morphRatio = props->ratio;
                builder.BuildMorphGeometry();
            }
            break;
        }
        default:
            // Stand-in: static text, drawn shapes, video and attached bitmaps build no geometry yet.
            break;
    }
}

}  // namespace tvx
