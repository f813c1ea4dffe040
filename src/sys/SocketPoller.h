// Non-blocking IPv4 stream sockets and the one thread that watches them.
//
// The watcher waits in poll() over every watched socket and posts what became ready to a message queue
// that the user-interface thread drains: kSocketEventMessage (wParam: the watch id; lParam: the event in
// the low 16 bits, an error number above) and kHostLookupMessage (wParam: the lookup id; lParam: the
// IPv4 address in network order in the low 32 bits, bit 32 set when the name did not resolve). Interest
// is one-shot: a posted read or write readiness is not posted again until the owner re-arms it, so the
// queue never floods however fast bytes arrive. Ids, not sockets, name the owners: an event for an id no
// one owns any more is simply dropped by the receiver.
//
// Host names are resolved with getaddrinfo on a helper thread per lookup; the resolver can be replaced
// (tests answer names themselves so that no lookup leaves the machine).
#pragma once
#include <cstddef>
#include <cstdint>

namespace tvx {

class PostedMessageQueue;

class SocketPoller {
public:
    static constexpr uint32_t kSocketEventMessage = 0x373;
    static constexpr uint32_t kHostLookupMessage = 0x374;
    // Events (low 16 bits of lParam).
    static constexpr uint32_t kRead = 1;
    static constexpr uint32_t kWrite = 2;
    static constexpr uint32_t kConnect = 0x10;
    // Resolves name into an IPv4 address in network order; false when it has none.
    using Resolver = bool (*)(const char* name, uint32_t* address);

    // The process's watcher, posting to queue; the thread starts on first use and lives with the process.
    static SocketPoller& Get(PostedMessageQueue* queue);

    // A non-blocking stream socket with SIGPIPE suppressed; -1 when none can be made.
    static int CreateStreamSocket();
    // Starts a connection: 1 under way (or done at once), 0 refused at once.
    static bool StartConnect(int socket, uint32_t address, uint16_t port);
    // Bytes sent (0 when the socket would block), -1 on error.
    static int64_t Send(int socket, const uint8_t* data, size_t length);
    // Bytes read; 0 when nothing waits; -1 when the peer closed or on error.
    static int64_t Receive(int socket, uint8_t* buffer, size_t capacity);
    static void CloseSocket(int socket);
    // The address of a dotted quad (inet_addr's reading), or false.
    static bool ParseDottedAddress(const char* text, uint32_t* address);
    // Loopback, private, link-local or unspecified: addresses of this machine and its network.
    static bool IsLocalNetworkAddress(uint32_t address);

    // Watches a socket for id with the interest bits (kRead, kWrite; kConnect waits for the connection's
    // outcome). Re-arming replaces the interest.
    void Watch(int socket, int32_t id, uint32_t interest);
    void Unwatch(int socket);
    // Resolves on a helper thread and posts the answer for id.
    void LookUp(const char* name, int32_t id);
    // Null restores getaddrinfo.
    static void SetResolver(Resolver resolver);

private:
    SocketPoller() = default;
    void Run();
    void Wake();
    struct State;
    State* state_ = nullptr;
};

}  // namespace tvx
