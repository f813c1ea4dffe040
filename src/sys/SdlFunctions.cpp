// The loader of the table: the names stay the library's own here.
#define TVX_SDL_LOADER
#include "sys/SdlFunctions.h"

namespace tvx {

SdlFunctions sdlFunctions;

bool OpenSdl(const char** why) {
    static const char* const names[] = {"libSDL2-2.0.so.0"};
    static SharedLibrary library("windows and sound", names, 1, false, true);
    const bool usable = library.Open([](SharedLibrary& lib) {
#define TVX_BIND_SDL(name) lib.Bind(#name, &sdlFunctions.name);
        TVX_SDL_FUNCTIONS(TVX_BIND_SDL)
#undef TVX_BIND_SDL
    });
    if (why != nullptr) *why = library.Error();
    return usable;
}

}  // namespace tvx
