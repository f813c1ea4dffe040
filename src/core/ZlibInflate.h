// zlib streams whose memory comes from the program's allocator.
#pragma once
#include <zlib.h>

namespace tvx {

// Clears the stream, points its allocator at the program's heap and starts inflating;
// zlib's result (Z_OK on success).
int StartInflate(z_stream* stream);

}  // namespace tvx
