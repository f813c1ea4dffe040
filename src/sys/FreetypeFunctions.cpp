// The loader of the table: the names stay the library's own here.
#define TVX_FREETYPE_LOADER
#include "sys/FreetypeFunctions.h"

namespace tvx {

FreetypeFunctions freetypeFunctions;

bool OpenFreetype() {
    static const char* const names[] = {"libfreetype.so.6"};
    static SharedLibrary library("device fonts", names, 1);
    return library.Open([](SharedLibrary& lib) {
#define TVX_BIND_FREETYPE(name) lib.Bind(#name, &freetypeFunctions.name);
        TVX_FREETYPE_FUNCTIONS(TVX_BIND_FREETYPE)
#undef TVX_BIND_FREETYPE
    });
}

}  // namespace tvx
