/*
 * Exchanges zero-terminated text with services on local ports and keeps the open connections in a
 * growing array keyed by port. Open connects first and stores the client only on success; Send
 * finds it, runs one exchange and closes it on failure, after which the key must be opened again.
 * The array owns its clients, so an entry is removed together with its client.
 */
#include "net/LocalTcpClient.h"

#include <cstring>

#include "core/MemoryHeap.h"
#include "sys/SystemClock.h"

namespace tvx {

namespace {

// Multiplying first keeps the milliseconds; dividing first would leave whole seconds only.
uint64_t NowMs() { return PerformanceCounter() * 1000 / PerformanceFrequency(); }

}  // namespace

bool LocalTcpClient::Connect(int32_t port, int timeoutMs) {
    if (port < kFirstPort || port > kLastPort) return false;
    return socket_.Connect(static_cast<uint16_t>(port), timeoutMs);
}

bool LocalTcpClient::SendAndReceive(const char* text, CharBuffer* out, int timeoutMs, int32_t maxReply) {
    if (!socket_.SendAll(reinterpret_cast<const uint8_t*>(text), std::strlen(text) + 1, timeoutMs)) return false;
    // One deadline for the whole reply: a peer trickling bytes cannot stretch the wait.
    uint64_t deadline = NowMs() + static_cast<uint64_t>(timeoutMs);
    for (int32_t n = 0;; ++n) {
        uint64_t now = NowMs();
        if (now >= deadline || n >= maxReply) return false;
        uint8_t c = 0;
        // Each read gets only the time left: 3000 ms into a wait of 5000, the next byte may take
        // 2000.
        if (socket_.ReadByte(&c, static_cast<int>(deadline - now)) != 1) return false;
        if (c == 0) return true;
        out->AppendChar(static_cast<char>(c));
    }
}

LocalTcpConnections::~LocalTcpConnections() {
    for (int32_t i = 0; i < count_; ++i) delete entries_[i].client;
    FreeMemory(entries_);
}

int32_t LocalTcpConnections::Find(int32_t key) const {
    for (int32_t i = 0; i < count_; ++i)
        if (entries_[i].key == key) return i;
    return -1;
}

bool LocalTcpConnections::Open(int32_t key) {
    if (Find(key) >= 0) return false;
    LocalTcpClient* client = new LocalTcpClient();
    if (client == nullptr || !client->Connect(key, timeoutMs)) {
        delete client;
        return false;
    }
    // The room grows 4, 8, 16 and so on. When memory runs out the old array stays as it was and
    // only the new client is dropped.
    if (count_ == capacity_) {
        int32_t room = capacity_ ? capacity_ * 2 : 4;
        Entry* grown = static_cast<Entry*>(AllocateMemory(static_cast<size_t>(room) * sizeof(Entry)));
        if (grown == nullptr) {
            delete client;
            return false;
        }
        if (count_) std::memcpy(grown, entries_, static_cast<size_t>(count_) * sizeof(Entry));
        FreeMemory(entries_);
        entries_ = grown;
        capacity_ = room;
    }
    entries_[count_++] = {key, client};
    return true;
}

bool LocalTcpConnections::Close(int32_t key) {
    int32_t i = Find(key);
    if (i < 0) return false;
    delete entries_[i].client;
    // The last entry fills the gap, so the order is not kept and an index from Find is stale after
    // a Close.
    entries_[i] = entries_[--count_];
    return true;
}

void LocalTcpConnections::Send(int32_t key, const char* text, CharBuffer* out) {
    int32_t i = Find(key);
    if (i < 0) return;
    if (!entries_[i].client->SendAndReceive(text, out, timeoutMs, maxReply)) Close(key);
}

}  // namespace tvx
