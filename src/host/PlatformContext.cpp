#include "host/PlatformContext.h"

namespace tvx {

PlatformContext::PlatformContext() {}

PlatformContext& GetPlatformContext() {
    static PlatformContext context;
    return context;
}

}  // namespace tvx
