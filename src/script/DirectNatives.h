// Natives a call record runs in place (CorePlayer::CallNativeDirect): a method call, or a function call
// (callFunction: no receiver, natives that never read this), whose call site (LookupPaths.h) remembers a
// native callee passes the arguments to the native's dispatcher straight from the operand stack, without
// the general call's lookup, arguments array or frame.
//
// Contract:
// - Only a call the general way would make the same: a method call on an object receiver that is no
//   super reference, an integer count, a callee found again by the site's remembered path (so the
//   lookup would run nothing), under the recursion limit and with no abort. Anything else is left to
//   the general call with nothing changed.
// - The native sees what the general call gives it: the arguments in order, this as the general call
//   takes it, the clip, and the nesting count; natives that touch no sandboxed state (DirectNeeds::
//   kNoSandbox) run under the caller's sandbox, every other one under its own, as the general call
//   enters it. The operands and arguments are gone from the stack before the native runs, and its
//   result is pushed after, as the general call pushes it.
// - A native marked kPrimitiveArguments runs here only when no argument is an object or a clip: the
//   number conversions of those may call script (valueOf), which only the general call prepares for.
// - The receiver is open to the running sandbox (its remembered path says so): taking it as this asks
//   the access test nothing it could answer otherwise, so a native that never reads this gets none.
// - A clip reference is taken as receiver only by kClipThis natives, and only while the clip it holds
//   lives and is open to the running code (the general conversion would ask the access test).
// - kPlainArrayThis natives run here only on an array whose reads and stores call no script (no
//   watch, no accessor on it or its prototypes).
// - On a primitive string, String's methods from valueOf to substr but split (which makes an array
//   under the native's own sandbox) run with the string as this, without the wrapper the general call makes, while making it would run nothing and be seen
//   by nothing (_global's String the native constructor, no accessors on the prototype's chain), the
//   wrapper would hold no own member of the name, and the natives' conversion of the wrapper would
//   give the string itself (not empty, made under the running version's text rules).
#pragma once
#include <cstdint>

#include "script/NativeCall.h"

namespace tvx {

namespace DirectNeeds {
enum : uint8_t {
    kDirect = 0x01,              // the native runs in place at all
    kNoSandbox = 0x02,           // it reads and writes nothing a sandbox guards
    kPrimitiveArguments = 0x04,  // its arguments are converted to numbers or strings
    kPlainArrayThis = 0x08,      // it reads, stores into or removes from this, an array
    kIgnoresThis = 0x10,         // it never reads this: none is made for it
    kClipThis = 0x20,            // it may be called on a clip reference (this: the clip, as the general call takes it)
};
}

// Numbers a decoded body keeps out of boxes (DecodedBody.cpp) at a native call run in place: argument
// i (the first on top) whose bit is set in mask lies in value[i], its stack slot holding undefined.
// Natives that take numbers read them there; any other native gets each of them boxed, once. A native
// whose result is a number may hand it back the same way: resultKept set, the slot pushed for it
// undefined and the number in result (never one the integer form holds).
struct KeptNumbers {
    static constexpr int32_t kArguments = 8;
    uint32_t mask = 0;
    double value[kArguments];
    bool resultKept = false;
    double result;  // read only when resultKept is set
};

// What running the native (dispatcher, method index) in place needs; 0 for a native the general call
// must run.
uint8_t DirectNeedsOf(NativeDispatcher dispatcher, int32_t index);
// The same for a native a record calls as a function (callFunction, no receiver): only natives that
// never read this.
uint8_t DirectFunctionNeedsOf(NativeDispatcher dispatcher, int32_t index);

struct CallSite;
class Timeline;

// CorePlayer::CallNativeDirect with the numbers a decoded body keeps (null: none): the call is made as
// that one makes it, kept arguments read or boxed as KeptNumbers says; on true the mask is 0 (each
// kept argument read or boxed), on false nothing was done and the mask stands.
bool CallNativeInPlace(CorePlayer* player, Timeline* target, ScriptValue name, uint32_t countWord,
                       uint32_t objectWord, uint32_t onStack, CallSite& site, const uint8_t* record,
                       KeptNumbers* kept);

// CallNativeInPlace for a receiver the caller read itself (a variable's value, never on the stack): an
// object standing for no clip that starts the site's remembered path is recalled from there alone, as
// the general walk would find the callee on it; any other goes CallNativeInPlace's way.
bool CallNativeOnObjectInPlace(CorePlayer* player, Timeline* target, ScriptValue name, uint32_t countWord,
                               uint32_t objectWord, uint32_t onStack, CallSite& site, const uint8_t* record,
                               KeptNumbers* kept);

// Whether an array made now (CorePlayer::CreateArray) and filled would run nothing and could be seen
// by nothing: no object of its class's prototype chain has accessors. Remembered by shapes while
// nothing it walked changes.
bool ArraysAreMadeUnseen(CorePlayer* player);

// A receiver that is a primitive string (no cell): its method calls may run in place too
// (CorePlayer::CallOnPrimitiveString), so call records try CallNativeDirect for it.
inline bool IsPrimitiveStringWord(uint32_t word) {
    return (word & 7) == 4 || (word & 7) == 5;
}
inline bool MayCallNativeDirect(uint8_t direct, uint32_t objectWord) {
    return direct != 0 || IsPrimitiveStringWord(objectWord);
}

}  // namespace tvx
