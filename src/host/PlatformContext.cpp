#include "host/PlatformContext.h"

#include "render/ScanlineRenderer.h"

namespace tvx {

PlatformContext::PlatformContext() { ScanlineRenderer::InstallDisplayTables(*this); }

PlatformContext& GetPlatformContext() {
    static PlatformContext context;
    return context;
}

}  // namespace tvx
