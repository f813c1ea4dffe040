// The loader of the table: the names stay the library's own here.
#define TVX_FONTCONFIG_LOADER
#include "sys/FontconfigFunctions.h"

namespace tvx {

FontconfigFunctions fontconfigFunctions;

bool OpenFontconfig() {
    static const char* const names[] = {"libfontconfig.so.1"};
    static SharedLibrary library("device font choice", names, 1);
    return library.Open([](SharedLibrary& lib) {
#define TVX_BIND_FONTCONFIG(name) lib.Bind(#name, &fontconfigFunctions.name);
        TVX_FONTCONFIG_FUNCTIONS(TVX_BIND_FONTCONFIG)
#undef TVX_BIND_FONTCONFIG
    });
}

}  // namespace tvx
