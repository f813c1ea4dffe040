// Native class 900: the methods of MovieClip.prototype that are not script functions.
// Stand-in: only removeMovieClip (19) is built; every other method and accessor of the class leaves undefined.
#include "player/DisplayObject.h"
#include "script/NativeBinding.h"
#include "script/ScriptActions.h"

namespace tvx {

namespace {

constexpr int32_t kRemoveMovieClip = 19;

}  // namespace

void NativeMovieClip(NativeCall* call) {
    DisplayObject* d = call->thisValue.ToDisplayObject();
    if (d == nullptr || d->timeline == nullptr) return;
    if (call->methodIndex == kRemoveMovieClip) RemoveScriptClip(call->player, d->timeline);
}

}  // namespace tvx
