// Stand-in for the player's settings record: what the frame routine, the reset and the destructor need
// of it. The server-connection subsystem replaces it.
#pragma once
#include <cstdint>

namespace tvx {

class SecurityDomain;

class SettingsStore {
public:
    SettingsStore() = default;
    virtual ~SettingsStore() = default;
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    // Handles an answer the settings panel gave since the last tick.
    virtual void HandlePanelResponse() {}
    // Centres the panel clip on the stage after the stage mapping changed.
    // Stand-in: there is no panel clip to place until the settings panels are built.
    virtual void PlacePanel() {}
    // Unloads the settings panel levels and drops the pending requests.
    virtual void Reset() {}
    virtual void ClearTrustedPaths() {}
    // Stand-in: the user's trustedPaths and crossdomain settings are not read (the settings store is not
    // built): no path is trusted (0) and old local movies are asked about (0).
    virtual int32_t TrustedPathLevel(const char* /*fileUrl*/) { return 0; }
    virtual int32_t LocalPlaybackTrust() { return 0; }
    // Stand-in: settings are not kept yet; the values are dropped.
    virtual bool StoreSetting(const char* /*name*/, const char* /*text*/) { return false; }
    virtual bool StoreNumberSetting(const char* /*name*/, double /*value*/) { return false; }
    // Asks the user whether movies of the accessing host may read the providing host's data; the answer
    // completes the requests waiting on the requester's record. Stand-in: without the settings panel the
    // answer is no at once.
    virtual void CheckCrossDomainPermission(SecurityDomain* record, const char* accessing, const char* providing);
};

}  // namespace tvx
