/*
 * Finds a connection proxy by broadcasting one request datagram and gathering the answers in the
 * background until a time limit, a reply that asks for no wait, or a close ends the collection.
 * The order of calls is SetInterrupt, Broadcast, then ChooseReply, which ends the collection,
 * joins the threads and picks a reply. The receiving thread parses datagrams into the reply list
 * and, once a reply is in hand and the collection time is positive, starts a second thread that
 * times the rest. lock_ guards the list, the time and the end flags; nothing resets those flags,
 * so an object serves one collection.
 */
#include "remote/ProxyDiscovery.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <chrono>

#include "sys/SystemClock.h"
#include "sys/SystemRandom.h"

namespace tvx {

const char* ProxyDiscovery::destination = "255.255.255.255";

const char DiscoveryPacket::kIdentity[] = "Brambletun Tavro Proxy Auto-Discovery";

namespace {

constexpr uint8_t kCookie[4] = {0x63, 0x82, 0x53, 0x63};

// The length must be at most 255: it is stored in one byte while the data is appended in full, so
// a longer option would make a reader lose its place.
void AddOption(std::vector<uint8_t>* out, uint8_t code, const void* data, size_t length) {
    out->push_back(code);
    out->push_back(static_cast<uint8_t>(length));
    const uint8_t* p = static_cast<const uint8_t*>(data);
    out->insert(out->end(), p, p + length);
}

// A decimal number of the whole text; false for anything else.
bool Decimal(const std::string& text, int64_t low, int64_t high, int64_t* out) {
    // Eighteen characters keep v below 10^18, well inside int64_t, so the loop cannot overflow
    // before the range is checked.
    if (text.empty() || text.size() > 18) return false;
    int64_t v = 0;
    size_t i = 0;
    bool negative = text[0] == '-';
    if (negative) i = 1;
    if (i == text.size()) return false;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        v = v * 10 + (text[i] - '0');
    }
    if (negative) v = -v;
    if (v < low || v > high) return false;
    *out = v;
    return true;
}

}  // namespace

bool DiscoveryPacket::BuildRequest(uint32_t transactionId, uint32_t clock, int32_t zone, const char* uri,
                                   std::vector<uint8_t>* out) {
    char vendor[512];
    // The mask keeps the timestamp from printing as a negative number; the zone is cut to a signed
    // 16-bit value.
    int n = std::snprintf(vendor, sizeof vendor, "tag=%s;timestamp=%d;zone=%d;uri=%s", "kpadreq",
                          static_cast<int>(clock & 0x7FFFFFFF), static_cast<int>(static_cast<int16_t>(zone)),
                          uri ? uri : "");
    // snprintf returns the length the whole text would have had, so a uri too long for the 512
    // bytes is caught here too, before out is touched.
    if (n < 0 || n > 255) return false;
    out->assign(kFixedBytes, 0);
    (*out)[0] = 1;
    // The id is written high byte first: 0x11223344 becomes 11 22 33 44 at offsets 4 to 7.
    for (int i = 0; i < 4; ++i) (*out)[4 + i] = static_cast<uint8_t>(transactionId >> (24 - 8 * i));
    std::memcpy(out->data() + 236, kCookie, 4);
    AddOption(out, kOptionVendor, vendor, static_cast<size_t>(n));
    const uint8_t discover = 8, parameter = kOptionVendor;
    AddOption(out, kOptionMessageType, &discover, 1);
    AddOption(out, kOptionParameters, &parameter, 1);
    AddOption(out, kOptionClassId, kIdentity, std::strlen(kIdentity));
    out->push_back(kOptionEnd);
    return true;
}

// Records where the options lie without copying them, so the datagram must outlive the packet and
// the pointers FindOption gives. A closing end option is not required, and bytes after one are
// ignored.
bool DiscoveryPacket::Parse(const uint8_t* data, int32_t length) {
    options_.clear();
    data_ = data;
    if (!data || length < kFixedBytes) return false;
    op_ = data[0];
    int32_t at = kFixedBytes;
    while (at < length) {
        uint8_t code = data[at++];
        if (code == kOptionPad) continue;
        if (code == kOptionEnd) break;
        // An option whose length byte or data would run past the datagram drops the whole reply.
        if (at >= length) return false;
        int32_t n = data[at++];
        // Comparing with the bytes left avoids a sum that could overflow. With length 250 and
        // option data starting at 245, 5 bytes fit and 6 are refused.
        if (n > length - at) return false;
        options_.push_back({code, at, n});
        at += n;
    }
    return true;
}

bool DiscoveryPacket::FindOption(uint8_t code, const uint8_t** data, int32_t* length) const {
    for (const Option& o : options_) {
        if (o.code != code) continue;
        *data = data_ + o.at;
        *length = o.length;
        return true;
    }
    return false;
}

bool ProxyReply::Parse(const uint8_t* data, int32_t length) {
    DiscoveryPacket packet;
    // BuildRequest writes op 1, so another session's broadcast request is not taken for an answer.
    if (!packet.Parse(data, length) || packet.Op() != 2) return false;
    const uint8_t* p = nullptr;
    int32_t n = 0;
    const int32_t identity = static_cast<int32_t>(std::strlen(DiscoveryPacket::kIdentity));
    if (!packet.FindOption(DiscoveryPacket::kOptionClassId, &p, &n) || n != identity ||
        std::memcmp(p, DiscoveryPacket::kIdentity, static_cast<size_t>(n)) != 0) {
        return false;
    }
    if (!packet.FindOption(DiscoveryPacket::kOptionMessageType, &p, &n) || n != 1 || p[0] != 5) return false;
    if (!packet.FindOption(DiscoveryPacket::kOptionVendor, &p, &n) || n == 0) return false;
    std::string text(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
    std::vector<std::string> pairs;
    // The text "a;b;" gives a, b and an empty last piece, which the loop over the pairs skips
    // because it has no '='.
    for (size_t start = 0; start <= text.size();) {
        size_t end = text.find(';', start);
        if (end == std::string::npos) end = text.size();
        pairs.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    if (pairs.empty() || pairs[0] != "tag=kpadresp") return false;
    *this = ProxyReply();
    bool havePort = false;
    for (size_t i = 1; i < pairs.size(); ++i) {
        size_t eq = pairs[i].find('=');
        if (eq == std::string::npos) continue;
        std::string key = pairs[i].substr(0, eq), value = pairs[i].substr(eq + 1);
        int64_t v = 0;
        if (key == "proxyinfo") {
            // The last colon separates the port, so a host may itself contain colons: "::1:1935"
            // gives host "::1" and port 1935.
            size_t colon = value.rfind(':');
            if (colon == std::string::npos || colon == 0) return false;
            if (!Decimal(value.substr(colon + 1), 1, 65535, &v)) return false;
            host = value.substr(0, colon);
            port = static_cast<int32_t>(v);
            havePort = true;
        } else if (key == "timestamp") {
            // An unreadable number here, or in wait and affinity, leaves the default and keeps the
            // reply, whereas a bad proxyinfo drops it. A negative wait is out of range, so it
            // stays -1, which means none was named.
            if (Decimal(value, INT32_MIN, UINT32_MAX, &v)) timestamp = v;
        } else if (key == "wait") {
            if (Decimal(value, 0, INT32_MAX, &v)) wait = static_cast<int32_t>(v);
        } else if (key == "affinity") {
            if (Decimal(value, INT32_MIN, INT32_MAX, &v)) affinity = static_cast<int32_t>(v);
        } else {
            others.emplace_back(key, value);
        }
    }
    return havePort && !host.empty();
}

// The socket is closed only after both threads are joined, because Receive uses it until it leaves
// its loop.
ProxyDiscovery::~ProxyDiscovery() {
    Close();
    if (thread_) JoinSystemThread(thread_);
    if (waitThread_) JoinSystemThread(waitThread_);
    socket_.Close();
}

// The interrupt runs with lock_ held, so it must not call back into HasReply, Ended, Close or
// ChooseReply: the mutex is not recursive and the thread would deadlock.
void ProxyDiscovery::SetInterrupt(InterruptFunction interrupt, void* context) {
    std::lock_guard<std::mutex> hold(lock_);
    interrupt_ = interrupt;
    interruptContext_ = context;
}

void ProxyDiscovery::EndCollection() {
    ended_ = true;
    socket_.Shutdown();
    changed_.notify_all();
}

void ProxyDiscovery::Close() {
    std::lock_guard<std::mutex> hold(lock_);
    closed_ = true;
    EndCollection();
}

bool ProxyDiscovery::HasReply() {
    std::lock_guard<std::mutex> hold(lock_);
    return !replies_.empty();
}

bool ProxyDiscovery::Ended() {
    std::lock_guard<std::mutex> hold(lock_);
    return ended_;
}

bool ProxyDiscovery::Broadcast(int32_t port, int32_t zone, const char* uri, bool only, int32_t wait) {
    std::vector<uint8_t> request;
    uint32_t xid = 0;
    SystemRandomBytes(&xid, sizeof xid);
    if (!DiscoveryPacket::BuildRequest(xid, MillisecondClock(), zone, uri, &request)) return false;
    const int32_t n = static_cast<int32_t>(request.size());
    if (wait > kMaxWaitMs) wait = kMaxWaitMs;
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (closed_) return false;
        // With only set, a wait of 0 or less becomes 0, so the first valid reply ends the
        // collection. Otherwise -1 leaves the length to be named by a reply.
        waitTime_ = only ? (wait > 0 ? wait : 0) : -1;
    }
    if (socket_.SendDatagramTo(request.data(), n, destination, port, true) != n) return false;
    uint64_t id = 0;
    // The result tells whether the request went out, so a thread that cannot be started still
    // gives true, without waiting and with no replies to come.
    if (!CreateSystemThread(&ProxyDiscovery::ReceiveThread, this, 0, &thread_, &id)) return true;
    std::unique_lock<std::mutex> hold(lock_);
    // Replies also notify changed_, but the predicate keeps this waiting until the collection ends
    // or the time passes. With a wait of 0 or less the call returns at once and collecting goes on
    // behind it.
    if (wait > 0) changed_.wait_for(hold, std::chrono::milliseconds(wait), [this] { return ended_; });
    return true;
}

void ProxyDiscovery::ReceiveThread(void* self) { static_cast<ProxyDiscovery*>(self)->Receive(); }

void ProxyDiscovery::WaitThread(void* self) { static_cast<ProxyDiscovery*>(self)->Wait(); }

// The time runs from the reply that started this thread, not from the broadcast. If the collection
// ended sooner, Receive has already called the interrupt or Close wants none, so it returns
// without one.
void ProxyDiscovery::Wait() {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait_for(hold, std::chrono::milliseconds(waitTime_), [this] { return ended_; });
    if (ended_) return;
    EndCollection();
    // Under the lock, so that ChooseReply (which closes first) never sees an interrupt after it.
    if (!replies_.empty() && interrupt_) interrupt_(interruptContext_);
}

void ProxyDiscovery::Receive() {
    uint8_t datagram[1024];
    for (;;) {
        uint32_t address = 0;
        uint16_t port = 0;
        const int32_t n = socket_.ReceiveFrom(datagram, sizeof datagram, &address, &port);
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (n < 0 || ended_) break;
        }
        // Each datagram is acknowledged with one zero byte.
        const uint8_t zero = 0;
        socket_.SendDatagram(&zero, 1, address, port, false);
        ProxyReply reply;
        if (!reply.Parse(datagram, n)) continue;
        std::lock_guard<std::mutex> hold(lock_);
        // Checked again because the collection may have ended while the datagram was parsed
        // without the lock; going on could call the interrupt after Close.
        if (ended_) break;
        // Only an unset length is taken from a reply: after a wait of 2500, a later 4000 changes
        // nothing, while a later 0 ends the collection at once.
        if (waitTime_ < 0) waitTime_ = reply.wait < 0 ? -1 : (reply.wait > kMaxWaitMs ? kMaxWaitMs : reply.wait);
        // A proxy that asks for no wait is taken at once, whoever set the collection's length.
        const bool now = waitTime_ == 0 || reply.wait == 0;
        replies_.push_back(std::move(reply));
        if (now) {
            EndCollection();
            if (interrupt_) interrupt_(interruptContext_);
            break;
        }
        // The handle is 0 until a timer thread exists, so one is started at most, and after a
        // failed start the next reply tries again.
        if (waitTime_ > 0 && !waitThread_) {
            uint64_t id = 0;
            if (!CreateSystemThread(&ProxyDiscovery::WaitThread, this, 0, &waitThread_, &id)) waitThread_ = 0;
        }
        changed_.notify_all();
    }
}

namespace {
uint32_t RandomCoin() {
    uint32_t v = 0;
    SystemRandomBytes(&v, sizeof v);
    return v;
}
}  // namespace

// The joins happen without lock_, which both threads need in order to finish. The receiving thread
// goes first because it is the one that creates waitThread_; after it, that handle no longer
// changes.
bool ProxyDiscovery::ChooseReply(ProxyReply* out) {
    Close();
    if (thread_) {
        JoinSystemThread(thread_);
        thread_ = 0;
    }
    if (waitThread_) {
        JoinSystemThread(waitThread_);
        waitThread_ = 0;
    }
    std::lock_guard<std::mutex> hold(lock_);
    int32_t best = ChooseReply(replies_, RandomCoin);
    if (best < 0) return false;
    *out = replies_[static_cast<size_t>(best)];
    return true;
}

// The coin is drawn only on a tie, and without one the earlier reply stays. Affinities 5, 3, 3
// move the choice from index 0 to 1, then to 2 if the coin is odd.
int32_t ProxyDiscovery::ChooseReply(const std::vector<ProxyReply>& replies, uint32_t (*coin)()) {
    int32_t best = -1;
    for (size_t i = 0; i < replies.size(); ++i) {
        if (best < 0 || replies[i].affinity < replies[static_cast<size_t>(best)].affinity) {
            best = static_cast<int32_t>(i);
        } else if (replies[i].affinity == replies[static_cast<size_t>(best)].affinity && coin && (coin() & 1)) {
            best = static_cast<int32_t>(i);
        }
    }
    return best;
}

}  // namespace tvx
