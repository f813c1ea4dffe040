// What the natives of the capture classes (Camera, Microphone) share: the class methods get and names,
// the read-only properties with their ignored setter, the making of a device's script object and the
// time-out arguments.
#pragma once
#include <cstdint>

#include "player/CorePlayer.h"
#include "script/NativeCall.h"
#include "script/ScriptObject.h"

namespace tvx {

// Method indexes: the class's get and names, the properties from 100, and the setter every property
// shares (writes are ignored).
constexpr int32_t kCaptureGetMethod = 200;
constexpr int32_t kCaptureNamesMethod = 201;
constexpr int32_t kCapturePropertyBase = 100;
constexpr int32_t kCaptureIgnoredSetter = 1000;

// A new object of the class, of the native kind, held (counted) by holder. The class's read-only
// properties (numbered from kCapturePropertyBase in the order given) are put on the prototype unless it
// has the one named by probe already.
ScriptObject* NewCaptureObject(CorePlayer* player, ScriptValue* holder, const char* className, uint8_t nativeKind,
                               const char* const* properties, int32_t count, const char* probe,
                               NativeDispatcher dispatcher);

// A time-out argument: missing or -1 is the default of 2000 ms, any other negative 0.
int32_t CaptureTimeOut(const NativeCall* call, int32_t argument);

// Answers the calls every capture class answers alike: get (the list's Get through `get`, which reads
// the arguments; the object or null), names and the ignored setter. Any other call gets the record of
// `this` (null when `this` is no object of the list, or the call was answered here).
template <class Record, class List, class GetFn>
Record* CaptureRecordOfCall(NativeCall* call, List* list, GetFn get) {
    if (list == nullptr) return nullptr;
    switch (call->methodIndex) {
        case kCaptureGetMethod:
            if (ScriptObject* o = get())
                call->result.ReplaceWithObject(o);
            else
                call->result.ReplaceWithNull();
            return nullptr;
        case kCaptureNamesMethod:
            list->Names(&call->result);
            return nullptr;
        case kCaptureIgnoredSetter:
            return nullptr;
        default:
            return list->FindByScriptObject(call->player->ValueToObject(call->thisValue));
    }
}

}  // namespace tvx
