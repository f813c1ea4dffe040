// The class-definition movie, generated at build time from the assembler source in tools/: one zlib
// stream that inflates to an uncompressed movie.
#pragma once
#include <cstdint>

namespace tvx {

extern const uint8_t kBuiltinClassMovie[];
extern const uint32_t kBuiltinClassMovieSize;
extern const uint32_t kBuiltinClassMovieInflatedSize;

class CorePlayer;
class MovieStream;

// A built-in movie's zlib stream inflated in one call; false unless exactly size bytes came out.
bool InflateBuiltinMovie(const uint8_t* packed, uint32_t packedSize, uint8_t* out, uint32_t size);
// Runs the first DoAction of an uncompressed movie at once, for its level, in a frame of its own.
void RunMovieActionsNow(CorePlayer* player, MovieStream* level, const uint8_t* movie, uint32_t size);

}  // namespace tvx
