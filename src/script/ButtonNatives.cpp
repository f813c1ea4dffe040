// Native class 105: Button. A button instance has a timeline of its own, as a clip has, so its depth and
// its version-8 accessors run MovieClip's code under MovieClip's indices.
#include "player/CharacterRecord.h"
#include "player/DisplayObject.h"
#include "player/Timeline.h"
#include "script/MovieClipNatives.h"
#include "script/NativeBinding.h"

namespace tvx {

namespace {

// Button's accessor indices 4..11 (getter, setter) and the MovieClip natives that serve them.
struct Route {
    NativeDispatcher dispatcher;
    int32_t getter;  // the setter is the next index
};
constexpr int32_t kFirstAccessor = 4;
constexpr Route kAccessorRoutes[] = {
    {NativeMovieClipDrawing, 12},  // scale9Grid
    {MovieClipAccessor, 417},      // filters
    {MovieClipAccessor, 401},      // cacheAsBitmap
    {MovieClipAccessor, 500},      // blendMode
};
constexpr int32_t kGetDepth = 3;
constexpr int32_t kMovieClipGetDepth = 10;

}  // namespace

void NativeButton(NativeCall* call) {
    Timeline* clip = ClipOfThis(call);
    if (clip == nullptr || clip->owner->character == nullptr || clip->owner->character->kind != kCharButton) return;
    const int32_t index = call->methodIndex;
    const int32_t saved = index;
    if (index == kGetDepth) {
        call->methodIndex = kMovieClipGetDepth;
        NativeMovieClip(call);
    } else if (index >= kFirstAccessor && index < kFirstAccessor + 8) {
        const Route& route = kAccessorRoutes[(index - kFirstAccessor) / 2];
        call->methodIndex = route.getter + (index - kFirstAccessor) % 2;
        route.dispatcher(call);
    }
    call->methodIndex = saved;
}

}  // namespace tvx
