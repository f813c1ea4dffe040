// Stand-in for the player's list of cross-domain policy loads: what the frame routine and the destructor
// need of it. The loading subsystem replaces it.
#pragma once

namespace tvx {

class DeferredLoadRequest;

class PolicyFileList {
public:
    PolicyFileList() = default;
    virtual ~PolicyFileList() = default;
    PolicyFileList(const PolicyFileList&) = delete;
    PolicyFileList& operator=(const PolicyFileList&) = delete;

    // Starts the policy-file loads queued since the last tick.
    virtual void StartPendingLoads() {}
    virtual void Clear() {}
    // Stand-in: no policy file is loaded, so every request the files would decide counts as refused by
    // them and goes on to the superdomain question.
    virtual void CheckRequest(DeferredLoadRequest* request);
    // The end of an HTTP policy load: its text when ok, else none.
    virtual void OnHttpPolicyLoaded(const char* /*url*/, bool /*ok*/, const char* /*text*/) {}
};

}  // namespace tvx
