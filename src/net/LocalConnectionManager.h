// Stand-in for the LocalConnection mailbox: what the frame routine and the player's reset need of it. The
// loading subsystem replaces it.
#pragma once

namespace tvx {

class LocalConnectionManager {
public:
    LocalConnectionManager() = default;
    virtual ~LocalConnectionManager() = default;
    LocalConnectionManager(const LocalConnectionManager&) = delete;
    LocalConnectionManager& operator=(const LocalConnectionManager&) = delete;

    // Delivers the messages waiting in the shared mailbox (once per tick).
    virtual void DeliverPending() {}
};

}  // namespace tvx
