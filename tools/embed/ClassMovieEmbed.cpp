// Build step: writes the class-definition movie, zlib-compressed, as a C++ source of byte arrays for
// the library. Usage: classmovie-embed <output.cpp>
#include <zlib.h>

#include <cstdio>
#include <vector>

#include "ClassDefinitionMovie.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output.cpp>\n", argv[0]);
        return 2;
    }
    std::vector<uint8_t> movie = tvx::builder::BuildClassDefinitionMovie();
    uLongf size = compressBound(movie.size());
    std::vector<uint8_t> packed(size);
    // Compressing before the output is opened means a failure here leaves an existing file
    // untouched. On success size shrinks from the bound to the packed length.
    if (compress2(packed.data(), &size, movie.data(), movie.size(), 9) != Z_OK) return 1;
    FILE* f = std::fopen(argv[1], "w");
    if (f == nullptr) return 1;
    std::fprintf(f, "// Generated at build time from tools/ClassDefinitionMovie.cpp.\n#include <cstdint>\n\n");
    std::fprintf(f, "namespace tvx {\n\nextern const uint8_t kBuiltinClassMovie[] = {");
    // Starts a new row every 24 bytes: 50 bytes give rows of 24, 24 and 2. The comma after the
    // last value is legal in an initialiser.
    for (uLongf i = 0; i < size; ++i) std::fprintf(f, "%s%u,", i % 24 == 0 ? "\n    " : "", packed[i]);
    std::fprintf(f, "\n};\nextern const uint32_t kBuiltinClassMovieSize = %lu;\n", static_cast<unsigned long>(size));
    std::fprintf(f, "extern const uint32_t kBuiltinClassMovieInflatedSize = %zu;\n\n}  // namespace tvx\n",
                 movie.size());
    // Buffered output may only reach the disk on closing, so the exit code depends on fclose.
    return std::fclose(f) == 0 ? 0 : 1;
}
