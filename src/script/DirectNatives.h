// Natives a call record runs in place (CorePlayer::CallNativeDirect): a method call whose call site
// (LookupPaths.h) remembers a native callee passes the arguments to the native's dispatcher straight
// from the operand stack, without the general call's lookup, arguments array or frame.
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
// - kPlainArrayThis natives run here only on an array whose stores call no script (no watch, no
//   accessor on it or its prototypes).
#pragma once
#include <cstdint>

#include "script/NativeCall.h"

namespace tvx {

namespace DirectNeeds {
enum : uint8_t {
    kDirect = 0x01,              // the native runs in place at all
    kNoSandbox = 0x02,           // it reads and writes nothing a sandbox guards
    kPrimitiveArguments = 0x04,  // its arguments are converted to numbers or strings
    kPlainArrayThis = 0x08,      // it stores into or removes from this, an array
    kIgnoresThis = 0x10,         // it never reads this: none is made for it
};
}

// What running the native (dispatcher, method index) in place needs; 0 for a native the general call
// must run.
uint8_t DirectNeedsOf(NativeDispatcher dispatcher, int32_t index);

}  // namespace tvx
