// The native accessor properties of MovieClip.prototype (class 900, indices 200 and up): tab index,
// lock root, the bitmap-cache settings, filters, transform and blend mode.
#include "bitmap/BitmapCacheView.h"
#include "core/FloatMath.h"
#include "core/Rect.h"
#include "player/CorePlayer.h"
#include "player/DisplayObject.h"
#include "player/DisplayRoot.h"
#include "player/MovieStream.h"
#include "player/Timeline.h"
#include "script/ClipRef.h"
#include "script/MovieClipNatives.h"
#include "script/ClipObject.h"
#include "script/ObjectReaders.h"
#include "script/ScriptObject.h"
#include "script/TransformNatives.h"

namespace tvx {

namespace {

enum Accessor : int32_t {
    kGetTabIndex = 200,
    kSetTabIndex = 201,
    kGetLockRoot = 300,
    kSetLockRoot = 301,
    kGetCacheAsBitmap = 401,
    kSetCacheAsBitmap = 402,
    kGetOpaqueBackground = 403,
    kSetOpaqueBackground = 404,
    kGetScrollRect = 405,
    kSetScrollRect = 406,
    kGetFilters = 417,
    kSetFilters = 418,
    kGetTransform = 419,
    kSetTransform = 420,
    kGetBlendMode = 500,
    kSetBlendMode = 501,
};

// A cached clip draws again from its content, and the clip is examined at the next redraw.
void Rerender(DisplayObject* d, BitmapCacheView* cache) {
    cache->redrawByte = 1;
    d->Invalidate();
}

void OpaqueBackground(NativeCall* call, DisplayObject* d, BitmapCacheView* cache, bool set) {
    if (!set) {
        if (cache->requestedFlags & BitmapCacheView::kOpaqueBackground)
            call->result.ReplaceWithNumber(cache->background[0] * 65536.0 + cache->background[1] * 256.0 +
                                               cache->background[2],
                                           call->player);
        return;
    }
    if (call->argc >= 1 && call->args[0].IsNumber()) {
        int32_t v = ScriptValue::ToInteger(call->args[0]);
        cache->requestedFlags |= BitmapCacheView::kOpaqueBackground;
        cache->background[0] = static_cast<uint8_t>(v >> 16);
        cache->background[1] = static_cast<uint8_t>(v >> 8);
        cache->background[2] = static_cast<uint8_t>(v);
    } else {
        cache->requestedFlags &= ~BitmapCacheView::kOpaqueBackground;
    }
    Rerender(d, cache);
}

void ScrollRect(NativeCall* call, DisplayObject* d, BitmapCacheView* cache, bool set) {
    if (!set) {
        if (cache->requestedFlags & BitmapCacheView::kScrollRect)
            MakeRectangle(call, cache->scrollX / 20, cache->scrollY / 20, cache->scrollWidth / 20,
                          cache->scrollHeight / 20);
        return;
    }
    if (call->argc >= 1 && call->args[0].IsObject()) {
        cache->requestedFlags |= BitmapCacheView::kScrollRect;
        Rect r;
        // A rectangle missing a member keeps the request without a new area.
        if (!ReadRectangleObject(call->player, call->args[0], &r)) return;
        // Wide products: a rectangle of huge pixels saturates through the one conversion.
        auto twips = [](int64_t pixels) {
            return TruncateDoubleToInt(static_cast<double>(pixels) * 20.0);
        };
        cache->scrollX = twips(r.xmin);
        cache->scrollY = twips(r.ymin);
        cache->scrollWidth = twips(static_cast<int64_t>(r.xmax) - r.xmin);
        cache->scrollHeight = twips(static_cast<int64_t>(r.ymax) - r.ymin);
    } else {
        cache->requestedFlags &= ~BitmapCacheView::kScrollRect;
    }
    Rerender(d, cache);
}

void GetTransform(NativeCall* call) {
    call->result.Clear();
    ScriptValue clip = call->thisValue;
    ConstructClassByPath(call, "tavro.geom.Transform", &clip, 1);
}

// Copies the matrix and colour transform of the clip a Transform object refers to, as they are now.
void SetTransform(NativeCall* call, DisplayObject* d) {
    if (call->argc < 1) return;
    DisplayObject* source = TransformObjectClip(call->args[0]);
    if (source == nullptr) return;
    d->matrix = source->matrix;
    d->UpdateScaleAndRotation();
    d->SetColorTransform(source->props->colorTransform);
    d->flags |= DisplayObject::kTransformByScript;
    d->Invalidate();
}

}  // namespace

void MovieClipAccessor(NativeCall* call) {
    Timeline* clip = ClipOfThis(call);
    if (clip == nullptr) return;
    DisplayObject* d = clip->owner;
    CorePlayer* player = call->player;
    const int32_t index = call->methodIndex;
    switch (index) {
        case kGetTabIndex:
            if (d->props->tabIndex != -1) call->result.ReplaceWithNumber(d->props->tabIndex, player);
            return;
        case kSetTabIndex:
            if (call->argc < 1) return;
            d->SetTabIndex(call->args[0].IsNullOrUndefined()
                               ? -1
                               : TruncateDoubleToInt(ScriptValue::ToNumber(call->args[0], 0, player)));
            return;
        case kGetLockRoot:
            call->result.ReplaceWithBool((d->flags & DisplayObject::kLockRoot) != 0);
            return;
        case kSetLockRoot:
            if (call->argc < 1) return;
            if (player->ValueToBoolean(call->args[0])) {
                d->flags |= DisplayObject::kLockRoot;
            } else {
                d->flags &= ~DisplayObject::kLockRoot;
            }
            // Paths through the clip now end at it, or no longer do.
            static_cast<MovieStream*>(clip)->ForgetTargetPaths();
            return;
        case kGetFilters:
            d->GetFilters(&call->result, player);
            return;
        case kSetFilters:
            d->SetFilters(call);
            return;
        case kGetTransform:
            GetTransform(call);
            return;
        case kSetTransform:
            SetTransform(call, d);
            return;
        case kGetBlendMode:
            d->GetBlendModeName(&call->result);
            return;
        case kSetBlendMode:
            if (call->argc >= 1) {
                // Mode names are compared as names: a string becomes one first.
                ScriptValue mode = call->args[0];
                if (mode.IsString() && !mode.IsInternedString()) player->ValueToName(&mode, call->args[0]);
                d->SetBlendModeValue(mode);
            }
            return;
        default:
            break;
    }
    if (index < kGetCacheAsBitmap || index > kSetScrollRect) return;
    // The cache settings live on the clip's cache view, made by the first of them that runs.
    BitmapCacheView* cache = d->EnsureBitmapCache();
    if (cache == nullptr) return;
    switch (index) {
        case kGetCacheAsBitmap:
            d->GetCacheAsBitmap(&call->result);
            return;
        case kSetCacheAsBitmap:
            d->SetCacheAsBitmap(call);
            return;
        case kGetOpaqueBackground:
        case kSetOpaqueBackground:
            OpaqueBackground(call, d, cache, index == kSetOpaqueBackground);
            return;
        default:
            ScrollRect(call, d, cache, index == kSetScrollRect);
            return;
    }
}

}  // namespace tvx
