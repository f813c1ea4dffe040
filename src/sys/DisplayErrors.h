// The X server's asynchronous errors the window system can cause itself and must survive.
#pragma once

namespace tvx {

// Installs, once per process, a handler that ignores exactly the errors below and passes every other
// to the handler it replaces (Xlib's default one ends the program with code 1). Called before SDL
// starts: SDL's own handler passes errors on to the one it found, and puts that one back (ours) when it
// stops, before it closes its connections, where late errors are usually read.
void TolerateWindowSystemErrors();

// SDL wakes a waiting event loop by sending a message to one of its windows over a second connection to
// the X server. A wake-up sent just before that window is destroyed can reach the server after the
// destroy, which answers BadWindow (typically read while the display closes). Whether an X error (its
// code and the failed request's major opcode) is that lost wake-up.
bool IsLostWakeupError(int errorCode, int requestCode);

// A window of the program's own can be destroyed by someone else (without a window manager, any client
// may destroy it: `xdotool windowclose`). Every request on it made before the program has heard of it,
// and the ones its teardown makes after, fail with BadWindow or BadDrawable naming it: those are
// survived. The window system notes each window it makes here (the last few are kept, the destroyed
// ones too, for the late errors of its own teardown).
void NoteOwnWindow(unsigned long window);
// Whether an X error (its code and the resource it names) is a request on such a window.
bool IsGoneWindowError(int errorCode, unsigned long resource);

// The drop target's connection (DropTarget) asks about other programs' windows, which may go at any moment:
// no error of it ends the program. Null: no such connection.
void TolerateErrorsOfConnection(const void* display);

// The connection to the X server lost: the server ended (a session's end) or closed the connection
// (xkill, `xdotool windowkill`). Xlib's own answer ends the program at once; instead, once
// ListenForLostDisplay has run (on the user-interface thread, after the window system started), the
// user-interface thread meeting the loss runs the hook given to SetLostDisplayHook, tells one line on
// stderr and ends the program with code 1. Another thread meeting it first waits for the
// user-interface thread to meet it too (it reads the same server), or, with no hook left, ends the
// program itself. The hook runs inside Xlib: it must not touch the display.
void ListenForLostDisplay();
// The work the lost display must not lose (what the movies stored); nullptr once it is done otherwise.
void SetLostDisplayHook(void (*hook)(void*), void* context);

}  // namespace tvx
