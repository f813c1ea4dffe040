// Xlib, for the few calls made on SDL's own connection (the error handler, the window manager's frame),
// opened with the window system: SDL opens the same library itself when it talks to an X server, and a
// run that never opens a window never maps it. See sys/SharedLibrary.h for how the names are redirected.
#pragma once
#include <X11/Xlib.h>

#include "sys/SharedLibrary.h"

#define TVX_XLIB_FUNCTIONS(X) \
    X(XFree) X(XQueryTree) X(XSetErrorHandler) X(XSetIOErrorHandler)

namespace tvx {

struct XlibFunctions {
    TVX_XLIB_FUNCTIONS(TVX_LIBRARY_FIELD)
};
extern XlibFunctions xlibFunctions;

// True once Xlib is open and bound (any thread); silent when it is missing, since the window system then
// reports its own failure to reach the display.
bool OpenXlib();

}  // namespace tvx

#ifndef TVX_XLIB_LOADER
#undef XFree
#define XFree (::tvx::xlibFunctions.XFree)
#undef XQueryTree
#define XQueryTree (::tvx::xlibFunctions.XQueryTree)
#undef XSetErrorHandler
#define XSetErrorHandler (::tvx::xlibFunctions.XSetErrorHandler)
#undef XSetIOErrorHandler
#define XSetIOErrorHandler (::tvx::xlibFunctions.XSetIOErrorHandler)
#endif
