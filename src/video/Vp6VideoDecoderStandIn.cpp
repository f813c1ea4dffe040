#include "video/VideoDecoder.h"

namespace tvx {

// Stand-in: the VP6-style decoder is not built; codecs 4 and 5 get no decoder.
VideoDecoder* CreateVp6VideoDecoder(int32_t) { return nullptr; }

}  // namespace tvx
