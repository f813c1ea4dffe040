#include "video/VideoDecoder.h"

namespace tvx {

// Stand-in: the H.263-style decoder is not built; codec 2 gets no decoder.
VideoDecoder* CreateH263VideoDecoder() { return nullptr; }

}  // namespace tvx
