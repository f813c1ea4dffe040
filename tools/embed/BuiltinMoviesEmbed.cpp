// Build step: writes the settings movie and the settings-panel movie, zlib-compressed, as a C++ source of
// byte arrays for the library. Usage: builtinmovies-embed <output.cpp>
#include <zlib.h>

#include <cstdio>
#include <vector>

#include "SettingsMovies.h"

namespace {

bool WriteArray(FILE* f, const char* name, const std::vector<uint8_t>& movie) {
    // Worst-case room for the compressor. compress2 then overwrites size with the real length, so
    // later code must use size and not packed.size().
    uLongf size = compressBound(movie.size());
    std::vector<uint8_t> packed(size);
    if (compress2(packed.data(), &size, movie.data(), movie.size(), 9) != Z_OK) return false;
    // A const at namespace scope is local to its source file unless declared extern, so without it
    // the library could not link to the array.
    std::fprintf(f, "extern const uint8_t k%s[] = {", name);
    for (uLongf i = 0; i < size; ++i) std::fprintf(f, "%s%u,", i % 24 == 0 ? "\n    " : "", packed[i]);
    std::fprintf(f, "\n};\nextern const uint32_t k%sSize = %lu;\n", name, static_cast<unsigned long>(size));
    // A zlib stream does not record its inflated length, so it is stored separately.
    std::fprintf(f, "extern const uint32_t k%sInflatedSize = %zu;\n\n", name, movie.size());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output.cpp>\n", argv[0]);
        return 2;
    }
    FILE* f = std::fopen(argv[1], "w");
    if (f == nullptr) return 1;
    std::fprintf(f, "// Generated at build time from tools/SettingsMovies.cpp.\n#include <cstdint>\n\nnamespace tvx {\n\n");
    // If the first array fails, the second movie is not built.
    bool ok = WriteArray(f, "BuiltinSettingsMovie", tvx::builder::BuildSettingsMovie()) &&
              WriteArray(f, "BuiltinPanelMovie", tvx::builder::BuildSettingsPanelMovie());
    std::fprintf(f, "}  // namespace tvx\n");
    // fclose comes first so that the file is closed even after a failure, and a failed final flush
    // also gives exit code 1.
    return std::fclose(f) == 0 && ok ? 0 : 1;
}
