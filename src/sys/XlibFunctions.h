// Xlib, for the few calls made on SDL's own connection (the error handler; what the window manager is
// told or asked: the window's place, its frame, full screen; which modifiers are Alt and AltGr, and the
// keymap's groups; where the pointer is; drop messages taken off it), for the screen's visuals, asked once
// at the start, and on the drop target's own (sys/DropTarget.h); opened with the window system: SDL opens
// the same library itself when it talks to an X server, and a run that never opens a window never maps it.
// See sys/SharedLibrary.h for how the names are redirected.
#pragma once
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "sys/SharedLibrary.h"

#define TVX_XLIB_FUNCTIONS(X) \
    X(XEventsQueued) X(XFlush) X(XGetInputFocus) X(XGetWMNormalHints) X(XGetWindowAttributes) X(XGetWindowProperty) X(XInternAtom) \
    X(XQueryExtension) \
    X(XQueryPointer) X(XSendEvent) X(XSetInputFocus) X(XSetWMNormalHints) X(XSync) X(XTranslateCoordinates) \
    X(XFree) X(XQueryTree) X(XSetErrorHandler) X(XSetIOErrorHandler) \
    X(XkbKeysymToModifiers) X(XkbKeycodeToKeysym) X(XGetVisualInfo) \
    X(XOpenDisplay) X(XCloseDisplay) X(XCreateWindow) X(XDestroyWindow) X(XChangeProperty) X(XConvertSelection) \
    X(XPending) X(XNextEvent) \
    X(XESetWireToEvent)

// Xlib's hook for what an event becomes as it is read (its extension interface), declared here: its own
// header's macros would reach every file of this layer.
struct _xEvent;
extern "C" Bool (*XESetWireToEvent(Display*, int, Bool (*)(Display*, XEvent*, _xEvent*)))(Display*, XEvent*,
                                                                                          _xEvent*);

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
#undef XEventsQueued
#define XEventsQueued (::tvx::xlibFunctions.XEventsQueued)
#undef XFlush
#define XFlush (::tvx::xlibFunctions.XFlush)
#undef XGetInputFocus
#define XGetInputFocus (::tvx::xlibFunctions.XGetInputFocus)
#undef XGetWMNormalHints
#define XGetWMNormalHints (::tvx::xlibFunctions.XGetWMNormalHints)
#undef XGetWindowAttributes
#define XGetWindowAttributes (::tvx::xlibFunctions.XGetWindowAttributes)
#undef XGetWindowProperty
#define XGetWindowProperty (::tvx::xlibFunctions.XGetWindowProperty)
#undef XInternAtom
#define XInternAtom (::tvx::xlibFunctions.XInternAtom)
#undef XQueryExtension
#define XQueryExtension (::tvx::xlibFunctions.XQueryExtension)
#undef XQueryPointer
#define XQueryPointer (::tvx::xlibFunctions.XQueryPointer)
#undef XSendEvent
#define XSendEvent (::tvx::xlibFunctions.XSendEvent)
#undef XSetInputFocus
#define XSetInputFocus (::tvx::xlibFunctions.XSetInputFocus)
#undef XSetWMNormalHints
#define XSetWMNormalHints (::tvx::xlibFunctions.XSetWMNormalHints)
#undef XSync
#define XSync (::tvx::xlibFunctions.XSync)
#undef XFree
#define XFree (::tvx::xlibFunctions.XFree)
#undef XQueryTree
#define XQueryTree (::tvx::xlibFunctions.XQueryTree)
#undef XTranslateCoordinates
#define XTranslateCoordinates (::tvx::xlibFunctions.XTranslateCoordinates)
#undef XSetErrorHandler
#define XSetErrorHandler (::tvx::xlibFunctions.XSetErrorHandler)
#undef XSetIOErrorHandler
#define XSetIOErrorHandler (::tvx::xlibFunctions.XSetIOErrorHandler)
#undef XGetVisualInfo
#define XGetVisualInfo (::tvx::xlibFunctions.XGetVisualInfo)
#undef XkbKeysymToModifiers
#define XkbKeysymToModifiers (::tvx::xlibFunctions.XkbKeysymToModifiers)
#undef XkbKeycodeToKeysym
#define XkbKeycodeToKeysym (::tvx::xlibFunctions.XkbKeycodeToKeysym)
#undef XOpenDisplay
#define XOpenDisplay (::tvx::xlibFunctions.XOpenDisplay)
#undef XCloseDisplay
#define XCloseDisplay (::tvx::xlibFunctions.XCloseDisplay)
#undef XCreateWindow
#define XCreateWindow (::tvx::xlibFunctions.XCreateWindow)
#undef XDestroyWindow
#define XDestroyWindow (::tvx::xlibFunctions.XDestroyWindow)
#undef XChangeProperty
#define XChangeProperty (::tvx::xlibFunctions.XChangeProperty)
#undef XConvertSelection
#define XConvertSelection (::tvx::xlibFunctions.XConvertSelection)
#undef XPending
#define XPending (::tvx::xlibFunctions.XPending)
#undef XNextEvent
#define XNextEvent (::tvx::xlibFunctions.XNextEvent)
#undef XESetWireToEvent
#define XESetWireToEvent (::tvx::xlibFunctions.XESetWireToEvent)
#endif
