// Natives run in place by their call record: which ones may be, and the call that runs them.
#include "script/DirectNatives.h"

#include <limits>

#include "core/ScriptString.h"
#include "core/ValueArray.h"
#include "net/SecurityScope.h"
#include "player/CorePlayer.h"
#include "player/Timeline.h"
#include "script/LookupPaths.h"
#include "script/NativeBinding.h"
#include "script/ScriptObject.h"

namespace tvx {

namespace {

// Array's push and pop (ArrayNatives.cpp numbers them so).
constexpr int32_t kArrayPush = 1;
constexpr int32_t kArrayPop = 2;
// Math's methods are 0 (abs) to 19 (isFinite).
constexpr int32_t kMathMethods = 20;

// The most arguments passed in place: the general call too keeps up to eight on the machine stack.
constexpr int32_t kMostArguments = 8;

// Stores into the array and removals from it call no script: no watch or accessor is met on the way.
bool StoresArePlain(ScriptObject* array) {
    if (array->nativeKind != kNativeKindArray || array->Extension()->watchTable.get() != nullptr) return false;
    int steps = 0;
    for (ScriptObject* o = array; o != nullptr; o = o->GetProto()) {
        if ((o->flags & kObjectHasAccessors) || ++steps > kMaxProtoSteps) return false;
    }
    return true;
}

// A primitive's number, the small integers and doubles read in place.
inline double NumberOf(ScriptValue v, CorePlayer* player) {
    if ((v.word & 7) == ScriptValue::kTagInteger) return static_cast<double>(static_cast<int32_t>(v.word) >> 3);
    if ((v.word & 7) == ScriptValue::kTagDouble) return *static_cast<const double*>(WordToPointer(v.word & ~7u));
    return ScriptValue::ToNumber(v, 0, player);
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

uint8_t DirectNeedsOf(NativeDispatcher dispatcher, int32_t index) {
    using namespace DirectNeeds;
    if (dispatcher == NativeMath && index >= 0 && index < kMathMethods)
        return kDirect | kNoSandbox | kPrimitiveArguments | kIgnoresThis;
    if (dispatcher == NativeArray && (index == kArrayPush || index == kArrayPop)) return kDirect | kPlainArrayThis;
    return 0;
}

bool CorePlayer::CallNativeDirect(Timeline* target, ScriptValue name, uint32_t countWord, uint32_t objectWord,
                                  uint32_t onStack, CallSite& site, const uint8_t* record) {
    const uint8_t needs = site.direct;
    if (needs == 0 || site.site != record || scriptAbort || !scriptFastPaths) return false;
    ValueArray& stack = *operands_;
    const uint32_t depth = stack.Count();
    if (depth < onStack || (countWord & 7) != ScriptValue::kTagInteger ||
        (objectWord & 7) != ScriptValue::kTagObject || (objectWord & ~7u) == 0)
        return false;
    if ((name.word & 7) == ScriptValue::kTagCell) name = ScriptValue(name.ResolvedWord());
    if ((name.word & 7) == ScriptValue::kTagString) ValueToName(&name, name);
    // A non-empty name, tested in place: this runs on every call.
    if ((name.word & 7) != ScriptValue::kTagName || (name.word & ~7u) == 0 ||
        static_cast<const ScriptString*>(WordToPointer(name.word & ~7u))->length == 0)
        return false;
    // At the limit the general call aborts the scripts.
    if (frameDepth >= scriptRecursionLimit || nativeNesting >= scriptRecursionLimit) return false;

    ScriptObject* receiver = static_cast<ScriptObject*>(WordToPointer(objectWord & ~7u));
    if (receiver->flags & kObjectIsSuper) return false;
    Timeline* clip = receiver->GetTimeline() != nullptr ? receiver->GetTimeline() : target;
    ScriptObject* unusedScope = nullptr;
    ScriptObject* f = RecallCallee(site, record, receiver, clip, name, &unusedScope);
    if (f == nullptr) return false;
    const ScriptObjectExtension* extension = f->Extension();
    if (extension->nativeDispatcher != site.dispatcher || extension->nativeData.word != site.nativeIndex) return false;

    int32_t argc = static_cast<int32_t>(countWord) >> 3;
    const int32_t available = static_cast<int32_t>(depth - onStack);
    if (argc < 0) argc = 0;
    if (argc > available) argc = available;
    if (argc > kMostArguments) return false;
    // The first argument lies on top, under the record's operands.
    const ScriptValue* top = stack.Data() + (depth - onStack);
    if (needs & DirectNeeds::kPrimitiveArguments) {
        for (int32_t i = 0; i < argc; ++i) {
            uint32_t tag = top[-1 - i].ResolvedWord() & 7;
            if (tag == ScriptValue::kTagObject || tag == ScriptValue::kTagClip) return false;
        }
    }
    if ((needs & DirectNeeds::kPlainArrayThis) && !StoresArePlain(receiver)) return false;

    // Math on numbers reads them where they lie: no call record, no conversion that could run script.
    if (site.dispatcher == NativeMath) {
        double x = argc > 0 ? NumberOf(top[-1], this) : kNaN;
        double y = argc > 1 ? NumberOf(top[-2], this) : kNaN;
        double r;
        if (MathNumber(static_cast<int32_t>(site.nativeIndex), argc, x, y, &r)) {
            stack.Drop(onStack + static_cast<uint32_t>(argc));
            ScriptValue result;
            tvx::MakeNumberValue(&result, r, GetCollector());
            PushValue(result);
            return true;
        }
    }

    // From here on this is the general call, less its look-up: this as it takes it (under the
    // caller's sandbox), operands and arguments off the stack, then the native.
    ScriptValue self;
    if (!(needs & DirectNeeds::kIgnoresThis)) self.SetObject(receiver);
    ScriptValue args[kMostArguments];
    for (int32_t i = 0; i < argc; ++i) args[i] = top[-1 - i];
    stack.Drop(onStack + static_cast<uint32_t>(argc));
    SecurityScope security;
    if (!(needs & DirectNeeds::kNoSandbox) && f->GetSecurityContext() != currentContext)
        security.Enter(this, f->GetSecurityContext());
    NativeCall call{this, clip, argc, args, 0, ScriptValue(), self, static_cast<int32_t>(site.nativeIndex)};
    ++nativeNesting;
    site.dispatcher(&call);
    --nativeNesting;
    // The result slot holds a count of its own, the operand stack none; only objects are counted.
    PushValue(call.result);
    const uint32_t tag = call.result.word & 7;
    if (tag == ScriptValue::kTagObject || tag == ScriptValue::kTagCell) call.result.Clear();
    return true;
}

}  // namespace tvx
