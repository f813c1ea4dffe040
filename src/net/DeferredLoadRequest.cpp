/*
 * Decides whether a waiting load may go ahead and tells its creator through the callback.
 * Authorize settles what the sandbox type, the URL or a comparison of hosts can decide, and hands
 * the rest to the player's policy file list, or straight to AskLegacyDomainMatch when there is
 * none. That second stage follows the administrator's setting, then the answer held by the
 * requester's domain record, where requests queue while the question is open. Complete deletes the
 * request, so code that has completed or handed on a request must not touch it again.
 */
#include "net/DeferredLoadRequest.h"

#include <cstring>

#include "host/PlatformContext.h"
#include "net/ParsedUrl.h"
#include "net/PolicyFileList.h"
#include "net/SecurityContext.h"
#include "net/UrlHelpers.h"
#include "player/CorePlayer.h"
#include "player/UrlRequest.h"
#include "remote/SettingsStore.h"

namespace tvx {

DeferredLoadRequest::DeferredLoadRequest(CorePlayer* p, SecurityContext* c, Callback cb, const char* requester,
                                         const char* target, const char* requesterGiven, const char* targetGiven,
                                         int32_t m)
    : player(p),
      context(c),
      callback(cb),
      requesterUrl(requester),
      url(target),
      requesterUrlGiven(requesterGiven),
      urlGiven(targetGiven),
      mode(m) {}

// The UrlRequest attached by the creator belongs to this object and goes with it.
DeferredLoadRequest::~DeferredLoadRequest() { delete request; }

// The callback runs while the request still exists, so it may read the fields and the user words,
// but it must neither delete the request nor keep the pointer.
void DeferredLoadRequest::Complete(bool allowed) {
    // Refusals are reported by the loaders themselves; there is no log of them here.
    if (callback != nullptr) callback(this, allowed);
    delete this;
}

void DropWaitingRequests(DeferredLoadRequest** head, DeferredLoadRequest** tail) {
    DeferredLoadRequest* request = *head;
    *head = *tail = nullptr;
    // The list is taken apart and built again from the requests that are kept: of A, B and C with
    // only B holding a receiver, A and C are deleted without their callbacks and B ends up as both
    // head and tail.
    while (request != nullptr) {
        DeferredLoadRequest* next = request->waitNext;
        request->waitNext = nullptr;
        if (request->holdsReceiver) {
            if (*tail != nullptr) {
                (*tail)->waitNext = request;
            } else {
                *head = request;
            }
            *tail = request;
        } else {
            delete request;
        }
        request = next;
    }
}

namespace {

bool IsHttpsText(const char* text) { return StartsWithNoCase(text, "https:"); }

void HandToPolicyFiles(DeferredLoadRequest* request) {
    CorePlayer* player = request->player;
    if (player != nullptr && player->policyFiles != nullptr) {
        player->policyFiles->CheckRequest(request);
    } else {
        LoadRequest::AskLegacyDomainMatch(request);
    }
}

}  // namespace

void LoadRequest::Authorize(DeferredLoadRequest* request) {
    if (request == nullptr) return;
    SecurityContext* context = request->context;
    // A request without a context is judged as a remote one.
    int type = context != nullptr ? context->SandboxType() : SecurityContext::kRemote;
    if ((context != nullptr && context->IsPrivileged()) || type == SecurityContext::kLocalWithFile ||
        type == SecurityContext::kLocalTrusted) {
        request->Complete(true);
        return;
    }
    const char* target = request->url.Data() != nullptr ? request->url.Data() : "";
    // No colon means no scheme, so the target is relative and is made absolute before its scheme
    // is looked at. The result is stored in the request, since later stages read it from there.
    if (std::strchr(target, ':') == nullptr) {
        ParsedUrl resolved;
        if (request->player != nullptr) {
            int version = context != nullptr ? context->Version() : 8;
            if (version < 8 && type != SecurityContext::kLocalWithNetwork) {
                request->player->ResolveUrl(&resolved, target);
            } else {
                request->player->ResolveRequestUrl(&resolved, target);
            }
        } else {
            resolved.SetText(target);
        }
        request->url.SetText(resolved.Text() != nullptr ? resolved.Text() : "");
        target = request->url.Data() != nullptr ? request->url.Data() : "";
        if (std::strchr(target, ':') == nullptr) {
            request->Complete(true);
            return;
        }
    }
    bool socket = false;
    bool portPassed = true;
    // A target without a known network scheme must parse as a socket address, or it is refused.
    // For a local movie with network access, file: targets are left out of this test and pass
    // below.
    if (!SchemeList::HasKnownPrefix(SchemeList::Network(), target) &&
        !(type == SecurityContext::kLocalWithNetwork && StartsWithNoCase(target, "file:"))) {
        CharBuffer host;
        int32_t port = 0;
        if (!ParseXmlSocketUrl(target, &host, &port)) {
            request->Complete(false);
            return;
        }
        socket = true;
        // Port 1023 needs a policy file even when the hosts are equal; port 1024 can still pass by
        // the host comparison.
        if (port < 1024) {
            request->needsPolicyFile = true;
            portPassed = false;
        }
    }
    if (type == SecurityContext::kLocalWithNetwork) {
        if (!socket && StartsWithNoCase(target, "file:")) {
            request->Complete(true);
        } else {
            HandToPolicyFiles(request);
        }
        return;
    }
    const char* requester = request->requesterUrl.Data() != nullptr ? request->requesterUrl.Data() : "";
    // A requester that is not on https gets no pass to an https target from equal hosts; the
    // policy files decide. Superdomain mode skips this rule.
    if (request->mode != DeferredLoadRequest::kSuperdomain && IsHttpsText(target) && !IsHttpsText(requester)) {
        HandToPolicyFiles(request);
        return;
    }
    bool exact = request->mode != DeferredLoadRequest::kSuperdomain;
    if (portPassed && UrlHostsMatch(SchemeList::Network(), requester, target, exact)) {
        request->Complete(true);
        return;
    }
    HandToPolicyFiles(request);
}

void LoadRequest::AskLegacyDomainMatch(DeferredLoadRequest* request) {
    if (request == nullptr) return;
    CorePlayer* player = request->player;
    // With the player going away, the request is dropped without running its callback.
    if (player != nullptr && player->destroying) {
        delete request;
        return;
    }
    SecurityContext* context = request->context;
    int type = context != nullptr ? context->SandboxType() : SecurityContext::kRemote;
    const char* requester = request->requesterUrl.Data() != nullptr ? request->requesterUrl.Data() : "";
    const char* target = request->url.Data() != nullptr ? request->url.Data() : "";
    // Of the three modes only kExactAskLegacy gets past this point, and only when the hosts match
    // by superdomain.
    if (type == SecurityContext::kLocalWithNetwork || request->mode != DeferredLoadRequest::kExactAskLegacy ||
        !UrlHostsMatch(SchemeList::Network(), requester, target, false)) {
        request->Complete(false);
        return;
    }
    int32_t admin = player != nullptr && player->Host() != nullptr ? player->Host()->admin.legacyDomainMatching : 0;
    if (admin == AdminSettings::kLegacyDeny) {
        request->Complete(false);
        return;
    }
    if (admin == AdminSettings::kLegacyAllow) {
        request->Complete(true);
        return;
    }
    SecurityDomain* record = context != nullptr ? context->DomainRecord(SecurityContext::kExact) : nullptr;
    if (record == nullptr) {
        request->Complete(false);
        return;
    }
    // The first request for a domain asks the question, later ones join the queue while it is
    // open, and once it is settled they are answered at once.
    switch (record->PolicyState()) {
        case SecurityDomain::kPolicyNone: {
            // Queued before anyone is asked, so that an answer given at once, as in the branch
            // without a settings store, reaches this request too.
            record->QueueDeferredRequest(request);
            // The question names both hosts in full, the secure one marked when only the target is secure.
            CharBuffer accessing(requester), providing(target);
            ExtractUrlHost(SchemeList::Network(), &accessing, true);
            ExtractUrlHost(SchemeList::Network(), &providing, true);
            if (IsHttpsText(target) && !IsHttpsText(requester)) {
                CharBuffer marked("https:");
                marked.AppendBuffer(providing);
                providing = static_cast<CharBuffer&&>(marked);
            }
            if (player != nullptr && player->settingsStore != nullptr) {
                player->settingsStore->CheckCrossDomainPermission(record, accessing.Data(), providing.Data());
            } else {
                // No one to ask: the answer is no.
                record->CompleteDeferredRequests(false);
            }
            return;
        }
        case SecurityDomain::kPolicyWaiting:
            record->QueueDeferredRequest(request);
            return;
        case SecurityDomain::kPolicyAllowed:
            request->Complete(true);
            return;
        default:
            request->Complete(false);
            return;
    }
}

}  // namespace tvx
