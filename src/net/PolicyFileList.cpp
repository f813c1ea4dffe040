#include "net/PolicyFileList.h"

#include "net/DeferredLoadRequest.h"

namespace tvx {

void PolicyFileList::CheckRequest(DeferredLoadRequest* request) { LoadRequest::AskLegacyDomainMatch(request); }

}  // namespace tvx
