// The X server's asynchronous errors the window system can cause itself and must survive.
#pragma once

namespace tvx {

// SDL wakes a waiting event loop by sending a message to one of its windows over a second connection to
// the X server. A wake-up sent just before that window is destroyed can reach the server after the
// destroy, which answers BadWindow; Xlib's default handler would then end the program (with code 1,
// typically while the display closes). This installs, once per process, a handler that ignores exactly
// that error (BadWindow from SendEvent) and passes every other to the handler it replaces. Called before
// SDL starts: SDL's own handler passes errors on to the one it found, and puts that one back (ours) when
// it stops, before it closes its connections, where the late error is usually read.
void TolerateLostWakeups();

// Whether an X error (its code and the failed request's major opcode) is the lost wake-up above.
bool IsLostWakeupError(int errorCode, int requestCode);

}  // namespace tvx
