#include "player/DisplayObject.h"

#include <cmath>
#include <cstring>
#include <new>

#include "bitmap/BitmapCacheView.h"
#include "core/FixedMath.h"
#include "core/FloatMath.h"
#include "core/MemoryHeap.h"
#include "core/Point.h"
#include "player/ChildListEpoch.h"
#include "player/CharacterRecord.h"
#include "player/CorePlayer.h"
#include "player/DisplayRoot.h"
#include "player/MovieStream.h"
#include "script/NativeCall.h"
#include "render/DrawnShape.h"
#include "render/PixelBuffer.h"
#include "text/StaticText.h"
#include "text/TextFieldEngine.h"
#include "video/VideoDecoder.h"

namespace tvx {

namespace {

const char* const kBlendModeNames[] = {"opaque", "normal",   "layer", "multiply", "screen",
                                        "lighten", "darken",  "difference", "add", "subtract",
                                        "invert", "alpha",    "erase", "overlay", "hardlight"};
constexpr int kBlendModeCount = 15;

int32_t RoundToInt(double v) {
    return static_cast<int32_t>(std::lround(v));
}

}  // namespace

InstanceProps* InstanceProps::Default() {
    // Made before any instance exists and never written afterwards.
    static InstanceProps shared;
    return &shared;
}

DisplayObject::DisplayObject() : props(InstanceProps::Default()) {
    drawnBounds.SetEmpty();
}

DisplayObject* DisplayObject::Create(GarbageCollector* collector) {
    return collector ? new (collector) DisplayObject() : nullptr;
}

int32_t DisplayObject::MoveToRemovedDepth(DisplayObject* parent, DisplayObject* child, DisplayObject* from) {
    NoteChildListChange();
    child->depth = -1 - child->depth;
    GarbageCollector* collector = parent->GetCollector();
    DisplayObject** link = from != nullptr && from->depth < child->depth ? &from->nextSibling : &parent->firstChild;
    int32_t walked = 0;
    for (; *link && (*link)->depth < child->depth; ++walked) link = &(*link)->nextSibling;
    StoreReference(collector, child->parent, parent);
    StoreReference(collector, child->nextSibling, *link);
    StoreReference(collector, *link, child);
    parent->NoteChildName(child);
    return walked;
}

TextImage* FindTextFieldImage(const DisplayObject* instance, int32_t depth) {
    const TextFieldEngine* field = instance ? instance->props->textField : nullptr;
    if (!field || !field->GetImageList()) return nullptr;
    const DisplayObject* child = instance->firstChild;
    while (child && child->depth < depth) child = child->nextSibling;
    if (!child || child->depth != depth || (child->flags & DisplayObject::kBeingRemoved)) return nullptr;
    for (TextImage* image = field->GetImageList(); image; image = image->next) {
        if (image->clip == child) return image;
    }
    return nullptr;
}

void DisplayObject::SyncTextFieldVariables(DisplayObject* instance) {
    if (instance->character && instance->character->kind == kCharEditText && instance->props->textField) {
        instance->props->textField->SyncVariable();
    }
    for (DisplayObject* c = instance->firstChild; c; c = c->nextSibling) SyncTextFieldVariables(c);
}

DisplayObject::~DisplayObject() {
    Destroy();
}

// ---- copy-on-write properties ----

InstanceProps* DisplayObject::OwnProps() {
    if (props != InstanceProps::Default()) return props;
    GarbageCollector* collector = GetCollector();
    void* block = collector ? collector->Alloc(sizeof(InstanceProps), kCollectZero | kCollectPointers) : nullptr;
    if (!block) return nullptr;
    auto* own = new (block) InstanceProps();
    StoreReference(collector, props, own);
    return own;
}

#define TVX_PROPS_SETTER(Name, Type, field)          \
    void DisplayObject::Name(Type value) {           \
        if (props->field == value) return;           \
        if (InstanceProps* own = OwnProps()) own->field = value; \
    }

void DisplayObject::SetUnloadHead(DisplayObject* value) {
    if (props->unloadHead == value) return;
    if (InstanceProps* own = OwnProps()) StoreReference(GetCollector(), own->unloadHead, value);
}

TVX_PROPS_SETTER(SetVideoFrame, PixelBuffer*, videoFrame)
TVX_PROPS_SETTER(SetTextRenderSettings, TextRenderSettings*, textRenderSettings)
TVX_PROPS_SETTER(SetDropTargetPath, char*, dropTargetPath)
void DisplayObject::SetTextField(TextFieldEngine* value) {
    if (props->textField == value) return;
    if (InstanceProps* own = OwnProps()) StoreReference(GetCollector(), own->textField, value);
}
TVX_PROPS_SETTER(SetTextSelection, TextSelection*, textSelection)
TVX_PROPS_SETTER(SetBitmapCache, BitmapCacheView*, bitmapCache)
TVX_PROPS_SETTER(SetTabIndex, int32_t, tabIndex)
TVX_PROPS_SETTER(SetDrawnShape, DrawnShape*, drawnShape)
TVX_PROPS_SETTER(SetVideoSource, VideoDecoder*, videoSource)
TVX_PROPS_SETTER(SetVideoFrameNumber, uint16_t, videoFrameNumber)
TVX_PROPS_SETTER(SetClipDepth, uint16_t, clipDepth)
TVX_PROPS_SETTER(SetBlendMode, uint8_t, blendMode)
TVX_PROPS_SETTER(SetFocusRect, uint8_t, focusRect)
TVX_PROPS_SETTER(SetRatio, uint16_t, ratio)
#undef TVX_PROPS_SETTER

void DisplayObject::SetMask(DisplayObject* partner) {
    if (props->maskPartner == partner) return;
    if (InstanceProps* own = OwnProps()) StoreReference(GetCollector(), own->maskPartner, partner);
}

void DisplayObject::SetColorTransform(const ColorTransformRecord& value) {
    if (ColorTransformRecord::IsEqual(props->colorTransform, value)) return;
    if (InstanceProps* own = OwnProps()) own->colorTransform = value;
}

void DisplayObject::SetScalingGrid(const Rect& value) {
    if (Rect::NearlyEquals(props->scalingGrid, value, 0)) return;
    if (InstanceProps* own = OwnProps()) own->scalingGrid = value;
}

// ---- blend modes ----

const char* DisplayObject::BlendModeName(int mode) {
    return mode >= 0 && mode < kBlendModeCount ? kBlendModeNames[mode] : nullptr;
}

int DisplayObject::ParseBlendModeName(const char* name) {
    for (int i = 0; i < kBlendModeCount; ++i) {
        if (std::strcmp(name, kBlendModeNames[i]) == 0) return i;
    }
    return -1;
}

void DisplayObject::GetBlendModeName(ScriptValue* result) const {
    int mode = props->blendMode;
    CorePlayer* player = GetPlayer();
    if (mode < 1 || mode >= kBlendModeCount || !player) return;
    player->InternName(result, kBlendModeNames[mode]);
}

bool ParseBlendMode(CorePlayer* player, ScriptValue value, int32_t* mode) {
    if (value.IsNullOrUndefined()) {
        *mode = 1;
        return true;
    }
    if (value.IsNumber()) {
        *mode = TruncateDoubleToInt(value.GetNumber());
        return true;
    }
    if (!value.IsString() || !player) return false;
    char* text = player->ValueToString(value);
    int found = text ? DisplayObject::ParseBlendModeName(text) : -1;
    FreeMemory(text);
    if (found < 0) return false;
    *mode = found;
    return true;
}

void DisplayObject::SetBlendModeValue(ScriptValue value) {
    int32_t mode = 1;
    if (!ParseBlendMode(GetPlayer(), value, &mode)) return;
    const uint8_t stored = static_cast<uint8_t>(mode);
    if (stored == props->blendMode) return;
    SetBlendMode(stored);
    Invalidate();
    if (WantsBitmapCache()) flags |= kRefreshCacheAreas;
}

// ---- geometry and queries ----

namespace {

// The angle of an axis (y, x in 16.16) in 16.16 degrees; an axis along +x (most placements) is 0 without
// the arc tangent, as FixedAtan2 answers it.
int32_t AxisAngle(int32_t y, int32_t x) { return y == 0 && x > 0 ? 0 : FixedAtan2(y, x, 16, 16); }

}  // namespace

void DisplayObject::UpdateScaleAndRotation() {
    CorePlayer* player = GetPlayer();
    if (player && player->IsVersion8OrLater()) {
        matrix.ToFloatMode();
        double a = matrix.a.real, b = matrix.b.real, c = matrix.c.real, d = matrix.d.real;
        xScale = std::sqrt(a * a + b * b) * 100.0;
        yScale = std::sqrt(c * c + d * d) * 100.0;
        xAxisAngle = AxisAngle(RoundToInt(b * 65536.0), RoundToInt(a * 65536.0));
        yAxisAngle = AxisAngle(RoundToInt(-c * 65536.0), RoundToInt(d * 65536.0));
    } else {
        matrix.ToFixedMode();
        int32_t a = matrix.a.fixed, b = matrix.b.fixed, c = matrix.c.fixed, d = matrix.d.fixed;
        xScale = static_cast<double>(VectorLength(Point{a, b})) * 100.0 / 65536.0;
        yScale = static_cast<double>(VectorLength(Point{c, d})) * 100.0 / 65536.0;
        xAxisAngle = AxisAngle(b, a);
        yAxisAngle = AxisAngle(-c, d);
    }
    rotation = xAxisAngle / 65536.0;
}

int32_t DisplayObject::GetVersion() const {
    return timeline ? timeline->GetRootVersion() : 8;
}

Timeline* DisplayObject::GetActionTarget() const {
    if (timeline && timeline->GetRootVersion() < 6) return timeline->owner ? timeline->owner->timeline : nullptr;
    for (const DisplayObject* d = this; d; d = d->parent) {
        if (!d->timeline || !d->timeline->owner) continue;
        uint8_t kind = d->character ? d->character->kind : 0;
        if (kind == kCharButton || kind == kCharEditText) continue;
        return d->timeline->owner->timeline;
    }
    return nullptr;
}

bool DisplayObject::IsDescendantOf(const DisplayObject* ancestor) const {
    for (const DisplayObject* d = this; d; d = d->parent) {
        if (d == ancestor) return true;
    }
    return false;
}

DisplayRoot* DisplayObject::GetDisplayRoot() const {
    return view ? view->displayRoot : nullptr;
}

GarbageCollector* DisplayObject::GetCollector() const {
    DisplayRoot* root = GetDisplayRoot();
    return root ? root->collector : nullptr;
}

CorePlayer* DisplayObject::GetPlayer() const {
    DisplayRoot* root = GetDisplayRoot();
    return root ? root->player : nullptr;
}

bool DisplayObject::HasBitmapCache() const {
    const BitmapCacheView* cache = props->bitmapCache;
    return cache && (cache->appliedFlags & BitmapCacheView::kCacheRequestBits) && props->clipDepth == 0;
}

bool DisplayObject::WantsBitmapCache() const {
    const BitmapCacheView* cache = props->bitmapCache;
    return cache && (cache->requestedFlags & BitmapCacheView::kCacheRequestBits) && props->clipDepth == 0;
}

RenderView* DisplayObject::GetDrawingView() const {
    BitmapCacheView* cache = props->bitmapCache;
    if (cache && WantsBitmapCache() && cache->active) return cache;
    return view;
}

uint8_t DisplayObject::Kind() const {
    return character ? character->kind : 0xFF;
}

bool DisplayObject::IsSprite() const {
    return character && (character->kind == kCharSprite || character->kind == kCharClipLoadTarget);
}

void DisplayObject::Invalidate() {
    flags |= kChanged;
    InvalidateBounds();
}

void DisplayObject::InvalidateBounds() {
    for (DisplayObject* p = parent; p && !(p->flags & kBoundsDirty); p = p->parent) p->flags |= kBoundsDirty;
    if (DisplayRoot* root = GetDisplayRoot()) root->changed = true;
}

void DisplayObject::InvalidateDrawnArea() {
    if (!view) return;
    const BitmapCacheView* cache = props->bitmapCache;
    if (cache && cache->active && !cache->outputRect.IsEmpty()) view->AddInvalidRect(cache->outputRect, true);
    if (flags & kDrawn) view->AddInvalidRect(drawnBounds, false);
}

// ---- teardown ----

void DisplayObject::SetName(ScriptValue value) {
    NoteChildListChange();
    name = value;
    GarbageCollector::WriteBarrierAt(&name, value.RawPointer(), GetCollector());
    if (parent) parent->NoteChildName(this);
    if (timeline) static_cast<MovieStream*>(timeline)->ForgetTargetPaths();
}

void DisplayObject::Destroy() {
    if (DisplayObject* partner = props->maskPartner) {
        partner->SetMask(nullptr);
        partner->flags &= ~kMaskOwner;
        if (partner->GetDisplayRoot()) partner->Invalidate();
        SetMask(nullptr);
    }
    ReleaseRenderCache();
    ForgetChildNames();
    if (character) {
        // The record may belong to a movie that goes below, so what is needed of it is read first.
        const uint8_t kind = character->kind;
        const bool ownedRecord = (character->flags & CharacterRecord::kOwnedByInstance) != 0;
        // The player stops referring to the instance as its focus, drag or mouse target, and the button
        // state machine as the instance it tracks or found under the mouse.
        if (character->ownerMovie && character->ownerMovie->player) character->ownerMovie->player->ForgetInstance(this);
        if (DisplayRoot* root = GetDisplayRoot()) root->ForgetTrackedInstance(this);
        switch (kind) {
            case kCharButton:
            case kCharEditText:
            case kCharVideo:
            case kCharSprite:
                if (timeline && (kind == kCharSprite || timeline->owner == this)) {
                    if (DisplayRoot* root = timeline->displayRoot) {
                        // The record goes now, so nothing queued may keep pointing at it.
                        root->initActions.CancelClip(timeline, false);
                        root->mainActions.CancelClip(timeline, false);
                        root->secondActions.CancelClip(timeline, false);
                    }
                    // Running frames and the construct list may name the timeline as well.
                    if (timeline->player) timeline->player->CancelClipActions(timeline);
                    timeline->owner = nullptr;
                    delete timeline;
                }
                break;
            case kCharClipLoadTarget:
                // The movie loaded into the clip goes with it.
                if (timeline) {
                    timeline->owner = nullptr;
                    MovieStream* movie = timeline->rootMovie;
                    if (DisplayRoot* root = timeline->displayRoot) {
                        root->mainActions.CancelClip(timeline, false);
                        root->secondActions.CancelClip(timeline, false);
                        root->initActions.CancelClip(timeline, false);
                    }
                    if (timeline->player) timeline->player->CancelClipActions(timeline);
                    if (movie != timeline) delete timeline;
                    delete movie;
                }
                break;
            case kCharLevelInstance:
                if (timeline && timeline->owner == this) timeline->owner = nullptr;
                break;
            default:
                break;
        }
        timeline = nullptr;
        if (kind == kCharEditText) TextFieldEngine::DestroyForInstance(this);
        if (PixelBuffer* frame = props->videoFrame) {
            // Drops the reference a surface that pulls from the decoder holds.
            frame->Release();
            FreeMemory(frame);
            SetVideoFrame(nullptr);
        }
        if (VideoDecoder* decoder = props->videoSource) {
            SetVideoSource(nullptr);
            decoder->DropReference();
        }
        if (DrawnShape* drawn = props->drawnShape) {
            SetDrawnShape(nullptr);
            drawn->~DrawnShape();
            FreeMemory(drawn);
        }
        if (ownedRecord) CharacterRecord::Destroy(character);
    }
    character = nullptr;
    timeline = nullptr;
    if (char* path = props->dropTargetPath) {
        FreeMemory(path);
        SetDropTargetPath(nullptr);
    }
    if (props->textSelection) StaticText::DropSelection(this);
    name = ScriptValue{};
    NoteChildListChange();
    if (BitmapCacheView* cache = props->bitmapCache) {
        SetBitmapCache(nullptr);
        delete cache;
    }
    if (props != InstanceProps::Default()) {
        InstanceProps* own = props;
        props = InstanceProps::Default();
        GarbageCollector::FreeObject(own);
    }
}

void DisplayObject::DestroyChildren() {
    NoteChildListChange();
    DisplayObject* child = firstChild;
    firstChild = nullptr;
    ForgetChildNames();
    DisplayRoot* root = GetDisplayRoot();
    while (child) {
        DisplayObject* next = child->nextSibling;
        child->DestroyChildren();
        child->InvalidateDrawnArea();
        if (root) root->ForgetTrackedInstance(child);
        child->Destroy();
        if (root) root->KeepInert(child);
        child = next;
    }
}

bool DisplayObject::RemoveChildrenForUnload() {
    NoteChildListChange();
    bool pending = false;
    DisplayRoot* root = GetDisplayRoot();
    DisplayObject* keptBefore = nullptr;
    DisplayObject* child = firstChild;
    while (child) {
        DisplayObject* next = child->nextSibling;
        pending = child->RemoveChildrenForUnload() || pending;
        child->InvalidateDrawnArea();
        if (root) root->ForgetTrackedInstance(child);
        bool sprite = child->IsSprite();
        if (sprite && child->timeline) {
            Timeline* t = child->timeline;
            if (t->flags & Timeline::kRemoved) {
                pending = true;
            } else {
                bool queued = t->clipEvents.DispatchClipEvent(kEventUnload, 0, false, nullptr);
                if (t->displayRoot) {
                    t->displayRoot->mainActions.CancelClip(t, queued);
                    t->displayRoot->secondActions.CancelClip(t, queued);
                }
                t->flags |= Timeline::kRemoved;
                pending = pending || queued;
            }
        }
        if (pending && sprite) {
            keptBefore = child;
        } else {
            if (keptBefore) {
                keptBefore->SetNextSibling(next);
            } else {
                SetFirstChild(next);
            }
            SetUnloadHead(firstChild);
            child->Destroy();
            if (root) root->KeepInert(child);
        }
        child = next;
    }
    return pending;
}

}  // namespace tvx
