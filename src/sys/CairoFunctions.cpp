// The loader of the table: the names stay the library's own here.
#define TVX_CAIRO_LOADER
#include "sys/CairoFunctions.h"

namespace tvx {

CairoFunctions cairoFunctions;

bool OpenCairo() {
    static const char* const names[] = {"libcairo.so.2"};
    static SharedLibrary library("printing", names, 1);
    return library.Open([](SharedLibrary& lib) {
#define TVX_BIND_CAIRO(name) lib.Bind(#name, &cairoFunctions.name);
        TVX_CAIRO_FUNCTIONS(TVX_BIND_CAIRO)
#undef TVX_BIND_CAIRO
    });
}

}  // namespace tvx
