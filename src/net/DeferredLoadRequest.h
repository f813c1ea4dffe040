// A load, socket or download waiting for a permission decision, and the rules that decide it before the
// cross-domain policy files are asked.
#pragma once
#include <cstdint>

#include "core/CharBuffer.h"

namespace tvx {

class CorePlayer;
class SecurityContext;
struct UrlRequest;

class DeferredLoadRequest {
public:
    // How hosts are compared: by superdomain, whole, or whole with the user asked about superdomain
    // matching when the policy files refuse.
    enum Mode : int32_t { kSuperdomain = 0, kExact = 1, kExactAskLegacy = 2 };
    using Callback = void (*)(DeferredLoadRequest* request, bool allowed);

    DeferredLoadRequest(CorePlayer* player, SecurityContext* context, Callback callback, const char* requesterUrl,
                        const char* url, const char* requesterUrlGiven, const char* urlGiven, int32_t mode);
    virtual ~DeferredLoadRequest();
    DeferredLoadRequest(const DeferredLoadRequest&) = delete;
    DeferredLoadRequest& operator=(const DeferredLoadRequest&) = delete;

    // Reports a refusal (unless the player is going away), runs the callback with the verdict and
    // deletes the request.
    void Complete(bool allowed);

    CorePlayer* player;
    SecurityContext* context;
    Callback callback;
    CharBuffer requesterUrl;
    CharBuffer url;
    CharBuffer requesterUrlGiven;
    CharBuffer urlGiven;
    int32_t mode;
    // Set when the target is a socket port below 1024, which only a policy file can open.
    bool needsPolicyFile = false;
    DeferredLoadRequest* waitNext = nullptr;
    // Two words for the creator's own use.
    uintptr_t user[2] = {0, 0};
    UrlRequest* request = nullptr;
    // The load stream waiting for the decision (its job id); the loader keeps the receiving movie in user[0].
    int32_t jobId = 0;
    // The request holds a receiver back, and only its answer ends that receiver: it is never dropped.
    bool holdsReceiver = false;
};

// Deletes the requests of a wait list unanswered, a movie that asked being gone, but for those that hold a
// receiver back; the list keeps those, in order.
void DropWaitingRequests(DeferredLoadRequest** head, DeferredLoadRequest** tail);

namespace LoadRequest {
// Decides a deferred request at once or hands it to the policy files.
void Authorize(DeferredLoadRequest* request);
// Last resort when the policy files refuse: old movies may still reach their superdomain, by the
// administrator's rule or the user's answer.
void AskLegacyDomainMatch(DeferredLoadRequest* request);
}  // namespace LoadRequest

}  // namespace tvx
