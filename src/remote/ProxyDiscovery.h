// Connection-proxy discovery: the request a session broadcasts in the message layout of DHCP (240 fixed
// bytes, then options), the proxies' replies read from datagrams, and the choice among them (the lowest
// affinity; ties decided by a coin).
//
// Contracts a caller relies on:
// - Replies are never believed past the datagram: an option running past its end, a port outside
//   1..65535 or a reply without host or port is dropped whole.
// - A request whose vendor text would not fit an option's one-byte length is not built.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "sys/Socket.h"
#include "sys/SystemThread.h"

namespace tvx {

class DiscoveryPacket {
public:
    static constexpr int32_t kFixedBytes = 240;
    static constexpr uint8_t kOptionPad = 0;
    static constexpr uint8_t kOptionVendor = 43;
    static constexpr uint8_t kOptionMessageType = 53;
    static constexpr uint8_t kOptionParameters = 55;
    static constexpr uint8_t kOptionClassId = 60;
    static constexpr uint8_t kOptionEnd = 255;
    static const char kIdentity[];  // the vendor class identifier, 37 characters

    // The request: op 1, the transaction id, the magic cookie and the options 43, 53 (8), 55 (43), 60 and
    // 255. False (nothing built) when the vendor text passes 255 bytes.
    static bool BuildRequest(uint32_t transactionId, uint32_t clock, int32_t zone, const char* uri,
                             std::vector<uint8_t>* out);

    // Reads a datagram; false when it is shorter than the fixed part or an option runs past its end.
    bool Parse(const uint8_t* data, int32_t length);
    uint8_t Op() const { return op_; }
    // The first option of the code: its data and length; false when absent.
    bool FindOption(uint8_t code, const uint8_t** data, int32_t* length) const;

private:
    struct Option {
        uint8_t code;
        int32_t at;
        int32_t length;
    };
    const uint8_t* data_ = nullptr;
    uint8_t op_ = 0;
    std::vector<Option> options_;
};

struct ProxyReply {
    std::string host;
    int32_t port = 0;
    int64_t timestamp = 0;
    int32_t wait = -1;
    int32_t affinity = 0;
    std::vector<std::pair<std::string, std::string>> others;

    // A proxy's answer: op 2, option 60 the identity, option 53 the value 5, option 43 "tag=kpadresp;"
    // followed by key=value pairs (proxyinfo host:port, timestamp, wait, affinity, others kept). False
    // for anything else.
    bool Parse(const uint8_t* data, int32_t length);
};

// One collection of replies for a connection attempt, on the connect thread. Broadcast sends the request,
// starts the receiving thread and waits the movie's wait (at most kMaxWaitMs), less when the collection
// ends sooner. The collection's length: the movie's wait when only a proxy may be used, else the wait the
// first reply names; a wait of 0 ends it at once. When it ends with a reply in hand the owner's interrupt
// is called, so that a direct attempt still under way gives up and the connection moves to the proxy.
// ChooseReply ends the collection (no interrupt after it returns) and gives the best reply.
class ProxyDiscovery {
public:
    static constexpr int32_t kMaxWaitMs = 10000;
    // Where the request goes: every host of the network (tests put 127.0.0.1 here).
    static const char* destination;
    using InterruptFunction = void (*)(void* context);

    ProxyDiscovery() = default;
    ~ProxyDiscovery();
    ProxyDiscovery(const ProxyDiscovery&) = delete;
    ProxyDiscovery& operator=(const ProxyDiscovery&) = delete;

    // Called (on the waiting thread) when the collection ended with a reply; before Broadcast.
    void SetInterrupt(InterruptFunction interrupt, void* context);
    // Sends the request, starts collecting and waits `wait` milliseconds (capped) or until the collection
    // ended; false when the request could not be sent whole.
    bool Broadcast(int32_t port, int32_t zone, const char* uri, bool only, int32_t wait);
    bool HasReply();
    // The collection ended (its time passed, a reply asked for no wait, or Close).
    bool Ended();
    // Ends the collection (any thread).
    void Close();
    // The best reply; false when none came.
    bool ChooseReply(ProxyReply* out);

    // The best reply: the smallest affinity; a later reply of the same affinity wins when the coin (a
    // random number) is odd. -1 when there is none.
    static int32_t ChooseReply(const std::vector<ProxyReply>& replies, uint32_t (*coin)());

private:
    static void ReceiveThread(void* self);
    static void WaitThread(void* self);
    void Receive();
    void Wait();
    // Under lock_: no more replies are taken.
    void EndCollection();

    Socket socket_{Socket::kDatagram};
    SystemThreadHandle thread_ = 0;
    SystemThreadHandle waitThread_ = 0;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<ProxyReply> replies_;
    InterruptFunction interrupt_ = nullptr;
    void* interruptContext_ = nullptr;
    int32_t waitTime_ = -1;  // how long the collection lasts; -1 until known
    bool closed_ = false;
    bool ended_ = false;
};

}  // namespace tvx
