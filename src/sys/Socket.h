// The blocking socket of worker threads (the HTTP tunnel, network sessions, proxy discovery): a thin
// record over an IPv4 stream or datagram socket. Every call waits as the system does; never use it on
// the user-interface thread, whose sockets are the event-driven AsyncSocket.
//
// Sends never raise SIGPIPE: a peer that went away is an error result, not the end of the process.
#pragma once
#include <atomic>
#include <cstdint>

namespace tvx {

class Socket {
public:
    enum Type : int32_t { kStream = 0, kDatagram = 1 };

    // Creates the system socket of the type (a stream record may also get it at its first Connect).
    explicit Socket(int32_t type);
    ~Socket() { Release(); }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    // Connects to a host name or dotted address ("" and exactly "localhost" mean 127.0.0.1) and port,
    // waiting for the outcome. Without keepDelay small writes go out at once (TCP_NODELAY).
    bool Connect(const char* host, int32_t port, bool keepDelay);
    // Connects to an address (network byte order) at the port of the last Connect.
    bool ConnectToAddress(uint32_t address);
    // Bytes sent, or -1.
    int32_t Send(const void* bytes, int32_t length);
    // Bytes received; -1 on an error and when the peer closed.
    int32_t Receive(void* buffer, int32_t capacity);
    // Datagram records only: a datagram, with its sender's address and port (network byte order); -1
    // otherwise.
    int32_t ReceiveFrom(void* buffer, int32_t capacity, uint32_t* address, uint16_t* port);
    // Datagram records only (else 0): bytes sent to the address and port (network byte order), with
    // broadcasting allowed as asked; 0 when the option cannot be set.
    int32_t SendDatagram(const void* bytes, int32_t length, uint32_t address, uint16_t port, bool broadcast);
    int32_t SendDatagramTo(const void* bytes, int32_t length, const char* dottedAddress, int32_t port,
                           bool broadcast);
    // True when nothing was open or it closed cleanly.
    bool Close();
    // Ends both directions without releasing the handle: a thread blocked in Receive or Send on it
    // returns at once (closing the handle under it would not wake it).
    void Shutdown();
    void Release() { Close(); }
    // Binds a datagram record to a local port of 127.0.0.1 (0: any), for receiving; the port, or -1.
    int32_t BindLoopback(uint16_t port);

    int32_t Handle() const { return handle_; }
    int32_t Port() const { return port_; }

private:
    bool Open();
    // Atomic: Shutdown comes from other threads while the owner's thread opens and closes the socket.
    std::atomic<int32_t> handle_{-1};
    int32_t port_ = -1;
    int32_t type_;
};

}  // namespace tvx
