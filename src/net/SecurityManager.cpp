#include "net/SecurityManager.h"

#include "net/ParsedUrl.h"

namespace tvx {

SecurityContext* SecurityManager::ContextForUrlAndType(const ParsedUrl& url, int /*version*/,
                                                       int requestedType) {
    if (!url.IsLocalFile()) return &remote_;
    return requestedType == SecurityContext::kLocalWithNetwork ? &localWithNetwork_ : &localWithFile_;
}

SecurityContext* SecurityManager::ContextForUrlAndVersion(const ParsedUrl& url, int version) {
    return ContextForUrlAndType(url, version, SecurityContext::kLocalWithFile);
}

SecurityContext* SecurityManager::ContextForUrlOrSettings(const ParsedUrl& url) {
    return ContextForUrlAndType(url, 8, SecurityContext::kLocalWithFile);
}

}  // namespace tvx
