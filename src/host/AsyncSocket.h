// The event-driven TCP client of the user-interface thread, and the buffered job it is built on.
//
// An AsyncSocket resolves its host on a helper thread, connects without blocking and learns of every
// socket event from the watcher thread of the OS layer, which posts them to one queue; the user-interface
// thread drains that queue (AsyncSocket::DispatchMessages, called by the window's message handling and by
// anyone driving a player without a window), so every callback runs there, between frames.
//
// Connection states: 0 closed -> 1 resolving -> 2 connecting -> 3 connected; any failure or the peer's
// close returns to 0. Entering 0 from 1 or 2 reports OnConnect(failed), from 3 OnClose (unless quiet);
// a socket connects once. Bytes queued before the connection is made are sent once it is. Write interest
// is asked only while bytes wait, and read interest pauses from a read event until the socket is
// drained, so a fast peer cannot flood the queue.
//
// An owner lets go of a socket with Release: it is closed without events at once and deleted at the end
// of a later dispatch round, when no event is being delivered to it. Events for a released socket are
// dropped by id.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/ByteRing.h"

namespace tvx {

class CorePlayer;
class PostedMessageQueue;

class BufferedSocketJob {
public:
    static constexpr int32_t kClosed = 0;
    static constexpr int32_t kResolving = 1;
    static constexpr int32_t kConnecting = 2;
    static constexpr int32_t kConnected = 3;

    explicit BufferedSocketJob(CorePlayer* owner);
    virtual ~BufferedSocketJob() = default;
    BufferedSocketJob(const BufferedSocketJob&) = delete;
    BufferedSocketJob& operator=(const BufferedSocketJob&) = delete;

    virtual void Abort() {}
    virtual void OnClose() {}
    virtual void OnConnect(bool failed) { (void)failed; }
    virtual bool Close() { return true; }
    // The owning player went back to no movie (closed, or another opened in its place).
    virtual void OnOwnerReset() {}
    virtual int64_t Send(const uint8_t* data, size_t length) {
        (void)data;
        (void)length;
        return 0;
    }
    virtual void OnReceive(bool error, const uint8_t* data, int32_t count) {
        (void)error;
        (void)data;
        (void)count;
    }

    // Moves to a state, reporting as the header says; every entry into 0 closes and marks the job closed.
    void SetState(int32_t state, bool quiet);
    int32_t State() const { return state_; }
    // Sends what the ring holds, while connected; what send() does not take waits for the next chance.
    void Flush();
    // Append to the ring (it grows when full); false when closed or out of memory.
    bool QueueByte(uint8_t byte);
    bool QueueBytes(const uint8_t* data, size_t length);
    bool QueueString(const char* text);
    uint32_t Queued() const { return ring_.Queued(); }

    CorePlayer* owner;
    // Set when the job reached state 0: it delivers nothing more.
    bool closed = false;

protected:
    // Closed without any report (a connection that failed before its start was answered).
    void EndQuietly();
    // A flush left bytes behind (ask for write readiness) or emptied the ring.
    virtual void WantWrite(bool want) { (void)want; }

private:
    int32_t state_ = kClosed;
    ByteRing ring_{8192};
};

class AsyncSocket : public BufferedSocketJob {
public:
    explicit AsyncSocket(CorePlayer* owner);
    ~AsyncSocket() override;

    // Starts a connection; its outcome comes through OnConnect. False when none could be started. With
    // refuseLocal, a host that resolves to an address of this machine or its network fails to connect.
    bool Connect(const char* host, int32_t port, bool refuseLocal);
    // Cancels a pending lookup and closes the socket.
    bool Close() override;
    int64_t Send(const uint8_t* data, size_t length) override;
    // The owner lets go: closed without events and deleted once no event is being delivered to it.
    void Release();
    bool Released() const { return released_; }
    int32_t Id() const { return id_; }
    bool Busy() const { return delivering_ > 0; }

    // Delivers every posted socket event (user-interface thread). Returns how many were handled.
    static int32_t DispatchMessages();
    // The queue the watcher posts to; its posts wake the host's event loop.
    static PostedMessageQueue& Messages();
    // Sockets that are neither closed nor released (for tests and shutdown checks).
    static int32_t LiveCount();
    // Tells every live socket of the player that its movie has gone.
    static void ResetOwner(CorePlayer* owner);

protected:
    void WantWrite(bool want) override;

private:
    void HandleEvent(uint32_t event, int32_t error);
    void HandleLookup(bool ok, uint32_t address);
    bool ConnectToAddress(uint32_t address);
    // Reads until the socket would block, the peer closes or a round's budget is spent.
    void Drain();
    void Rearm();

    int socket_ = -1;
    int32_t id_ = 0;
    int32_t port_ = -1;
    bool lookupPending_ = false;
    bool refuseLocal_ = false;
    bool wantRead_ = false;
    bool wantWrite_ = false;
    bool released_ = false;
    // Events being delivered to this socket; deletion waits until none is.
    int32_t delivering_ = 0;
};

}  // namespace tvx
