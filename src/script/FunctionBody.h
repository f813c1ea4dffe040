// What a function's body can do to the frame of a call, read once from its byte code, so that calls
// build only what the body can see.
//
// A call's locals ("this", "arguments", "super" and the parameters kept by name) are an object in
// front of the scope chain. Most bodies never meet that object but through variable reads and writes
// by name, which the frame answers from its own fields (CorePlayer::ReadFrameLocal) or hands over to
// the object built at that moment (CorePlayer::SettleFrameLocals). A body that defines locals, defines
// a function (which captures the chain), or puts objects in front of the chain (with, catch) meets
// the object itself: its calls build it at once.
#pragma once
#include <cstdint>

namespace tvx {

// True when no record of the body takes the locals object itself, and every branch of the body lands
// on a record that the walk from its start meets (a branch into a payload could run bytes the walk
// never looked at).
bool BodyMeetsLocalsOnlyByName(const uint8_t* body, int32_t length);

}  // namespace tvx
