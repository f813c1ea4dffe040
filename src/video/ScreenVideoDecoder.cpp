#include "video/VideoDecoder.h"

namespace tvx {

// Stand-in: the screen-video decoder follows; codecs 3 and 6 get no decoder yet.
VideoDecoder* CreateScreenVideoDecoder() { return nullptr; }

}  // namespace tvx
