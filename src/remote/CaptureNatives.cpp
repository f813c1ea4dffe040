/*
 * Makes the script objects that stand for capture devices and reads the time-out arguments of
 * their methods.
 */
#include "remote/CaptureNatives.h"

#include "remote/MediaSource.h"

namespace tvx {

ScriptObject* NewCaptureObject(CorePlayer* player, ScriptValue* holder, const char* className, uint8_t nativeKind,
                               const char* const* properties, int32_t count, const char* probe,
                               NativeDispatcher dispatcher) {
    holder->ReplaceWithNewObject(player);
    ScriptObject* o = holder->GetObjectPointer();
    if (o == nullptr) return nullptr;
    player->AttachClassByName(o, className, false);
    o->nativeKind = nativeKind;
    // The properties live on the class's prototype, defined once.
    ScriptObject* proto = o->protoLink.get();
    // Finding the probe property means an earlier object of the class already defined the whole
    // set, so the loop is skipped.
    if (proto != nullptr && proto->FindPropertyNoCase(probe) == nullptr)
        for (int32_t i = 0; i < count; ++i)
            proto->DefineNativeAccessor(properties[i], dispatcher, kCapturePropertyBase + i, kCaptureIgnoredSetter, 0);
    return o;
}

// The -1 test must come before the clamp: -1 gives 2000, while -7 gives 0 and 500 stays 500.
int32_t CaptureTimeOut(const NativeCall* call, int32_t argument) {
    const int32_t timeOut = call->argc > argument ? MediaInteger(call->player, call->args[argument]) : -1;
    if (timeOut == -1) return 2000;
    return timeOut < 0 ? 0 : timeOut;
}

}  // namespace tvx
