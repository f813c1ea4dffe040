// The class-definition movie, generated at build time from the assembler source in tools/: one zlib
// stream that inflates to an uncompressed movie.
#pragma once
#include <cstdint>

namespace tvx {

extern const uint8_t kBuiltinClassMovie[];
extern const uint32_t kBuiltinClassMovieSize;
extern const uint32_t kBuiltinClassMovieInflatedSize;

}  // namespace tvx
