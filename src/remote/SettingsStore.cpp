#include "remote/SettingsStore.h"

#include "net/SecurityContext.h"

namespace tvx {

void SettingsStore::CheckCrossDomainPermission(SecurityDomain* record, const char*, const char*) {
    if (record != nullptr) record->CompleteDeferredRequests(false);
}

}  // namespace tvx
