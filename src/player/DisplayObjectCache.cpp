// The script side of an instance's bitmap-cache view: cacheAsBitmap and filters.
#include "bitmap/BitmapCacheView.h"
#include "player/CorePlayer.h"
#include "player/DisplayObject.h"
#include "player/DisplayRoot.h"
#include "script/NativeCall.h"

namespace tvx {

// Looks for the display root through the instance first and falls back to the player's display;
// null comes back when neither leads to one, so both setters check before writing. The root
// creates the view on first request, so even setting cacheAsBitmap to false leaves one behind.
BitmapCacheView* DisplayObject::EnsureBitmapCache() {
    DisplayRoot* root = GetDisplayRoot();
    if (root == nullptr) {
        CorePlayer* player = GetPlayer();
        root = player != nullptr ? player->display : nullptr;
    }
    return root != nullptr ? root->EnsureBitmapCache(this) : nullptr;
}

// Either request bit counts: after a script sets filters and then cacheAsBitmap = false, this
// still answers true until the filter list is empty.
void DisplayObject::GetCacheAsBitmap(ScriptValue* result) const {
    const BitmapCacheView* cache = props->bitmapCache;
    uint32_t asked = BitmapCacheView::kCacheAsBitmap | BitmapCacheView::kFilters;
    result->ReplaceWithBool(cache != nullptr && (cache->requestedFlags & asked) != 0);
}

void DisplayObject::SetCacheAsBitmap(NativeCall* call) {
    if (call->argc < 1) return;
    BitmapCacheView* cache = EnsureBitmapCache();
    if (cache == nullptr) return;
    // Taken before the bit changes, so that the test below sees whether the overall answer moved;
    // assigning the same value twice causes no redraw.
    bool before = WantsBitmapCache();
    if (call->player->ValueToBoolean(call->args[0])) {
        cache->requestedFlags |= BitmapCacheView::kCacheAsBitmap;
    } else {
        cache->requestedFlags &= ~BitmapCacheView::kCacheAsBitmap;
    }
    if (WantsBitmapCache() != before) {
        Invalidate();
        cache->redrawByte = 1;
    }
}

// Reading never creates a view; without one the result stays cleared.
void DisplayObject::GetFilters(ScriptValue* result, CorePlayer* player) const {
    result->Clear();
    const BitmapCacheView* cache = props->bitmapCache;
    if (cache == nullptr || player == nullptr) return;
    cache->filters.MakeScriptArray(player, timeline != nullptr ? timeline : GetActionTarget(), result);
}

void DisplayObject::SetFilters(NativeCall* call) {
    if (call->argc < 1) return;
    BitmapCacheView* cache = EnsureBitmapCache();
    if (cache == nullptr) return;
    cache->filters.AssignFromScriptValue(call->player, call->args[0]);
    // The bit follows the count left after the assignment, so an empty outcome withdraws the
    // filter request but leaves kCacheAsBitmap alone.
    if (cache->filters.count != 0) {
        cache->requestedFlags |= BitmapCacheView::kFilters;
    } else {
        cache->requestedFlags &= ~BitmapCacheView::kFilters;
    }
    // Set without comparing old and new lists, so assigning equal filters also invalidates.
    cache->changeFlags |= BitmapCacheView::kFiltersChanged;
    Invalidate();
}

}  // namespace tvx
