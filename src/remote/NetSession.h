// Stand-ins for the network sessions under the NetConnections: what the frame routine and the player's
// reset need of them. The server-connection subsystem replaces them.
#pragma once

namespace tvx {

class NetSession {
public:
    NetSession() = default;
    virtual ~NetSession() = default;
    NetSession(const NetSession&) = delete;
    NetSession& operator=(const NetSession&) = delete;

    virtual bool IsOpen() const { return false; }
};

class NetSessionList {
public:
    NetSessionList() = default;
    virtual ~NetSessionList() = default;
    NetSessionList(const NetSessionList&) = delete;
    NetSessionList& operator=(const NetSessionList&) = delete;

    // Deletes the sessions whose queues are empty and closes the others; with wait, keeps trying for a
    // while (the reset), without it returns at once (every tick).
    virtual void DrainAll(bool /*wait*/) {}
};

}  // namespace tvx
