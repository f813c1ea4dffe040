// The loader of the table: the names stay the library's own here.
#define TVX_XLIB_LOADER
#include "sys/XlibFunctions.h"

namespace tvx {

XlibFunctions xlibFunctions;

bool OpenXlib() {
    static const char* const names[] = {"libX11.so.6"};
    static SharedLibrary library("the X error handler", names, 1, false, true);
    return library.Open([](SharedLibrary& lib) {
#define TVX_BIND_XLIB(name) lib.Bind(#name, &xlibFunctions.name);
        TVX_XLIB_FUNCTIONS(TVX_BIND_XLIB)
#undef TVX_BIND_XLIB
    });
}

}  // namespace tvx
