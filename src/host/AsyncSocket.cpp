/*
 * Runs stream sockets on an event loop: the poller posts lookup results and socket events to one
 * shared queue, and DispatchMessages hands each to its socket by id. A connection moves from
 * closed through resolving and connecting to connected, and SetState turns the outcome into
 * callbacks. Outgoing bytes wait in a ring that Flush empties as the socket accepts them; incoming
 * bytes go from Drain to OnReceive. Since a callback may release its own socket, Release only
 * unlists and closes it, and deletion waits until no event is being delivered to it.
 */
#include "host/AsyncSocket.h"

#include <cstring>
#include <vector>

#include "sys/PostedMessageQueue.h"
#include "sys/SocketPoller.h"
#include "sys/SystemWindow.h"

namespace tvx {

namespace {

// Bytes one read event may take before the socket goes back to the watcher, so that a fast peer shares
// the user-interface thread with everything else.
constexpr size_t kDrainBudget = 256 * 1024;

struct Registry {
    std::vector<AsyncSocket*> live;
    std::vector<AsyncSocket*> released;
    int32_t nextId = 0;
};

// User-interface thread only.
Registry& Sockets() {
    static Registry* registry = new Registry();
    return *registry;
}

// Searches only the live list, so a message still queued for a released socket finds nothing and
// is dropped. Ids count upwards, so a newer socket does not receive it by mistake.
AsyncSocket* FindById(int32_t id) {
    for (AsyncSocket* s : Sockets().live)
        if (s->Id() == id) return s;
    return nullptr;
}

void Unregister(AsyncSocket* socket) {
    std::vector<AsyncSocket*>& v = Sockets().live;
    for (size_t i = 0; i < v.size(); ++i) {
        if (v[i] != socket) continue;
        v.erase(v.begin() + static_cast<std::ptrdiff_t>(i));
        return;
    }
}

SocketPoller& Poller() { return SocketPoller::Get(&AsyncSocket::Messages()); }

// Deletes the released sockets to which no event is being delivered.
void DeleteReleased() {
    std::vector<AsyncSocket*> gone;
    // Swapped out first because busy sockets are pushed back onto the registry's list while this
    // loop runs.
    gone.swap(Sockets().released);
    for (AsyncSocket* s : gone) {
        if (s->Busy()) {
            Sockets().released.push_back(s);
        } else {
            delete s;
        }
    }
}

}  // namespace

// ---- the buffered job ----

BufferedSocketJob::BufferedSocketJob(CorePlayer* o) : owner(o) {}

// Setting the current state again does nothing, so an end is reported once. Closing before the
// connection was made calls OnConnect(true), a failure, even when quiet; closing after it calls
// OnClose unless quiet. state_ changes before the callback, which therefore sees the new state.
void BufferedSocketJob::SetState(int32_t state, bool quiet) {
    if (state == state_) return;
    int32_t old = state_;
    state_ = state;
    if (state == kConnected) {
        OnConnect(false);
        return;
    }
    if (state != kClosed) return;
    if (old != kConnected) {
        OnConnect(true);
    } else if (!quiet) {
        OnClose();
    }
    Close();
    closed = true;
}

// Skips SetState, and with it the callbacks: Connect reports this failure by returning false.
void BufferedSocketJob::EndQuietly() {
    state_ = kClosed;
    closed = true;
}

void BufferedSocketJob::Flush() {
    if (state_ != kConnected) return;
    // Two passes cover a ring whose content wraps: once the first span is consumed whole, the next
    // pass gets the wrapped part as its first span. A short send ends the loop, and the rest waits
    // for a write event.
    for (int part = 0; part < 2 && ring_.Queued() > 0; ++part) {
        const uint8_t* first = nullptr;
        const uint8_t* second = nullptr;
        uint32_t firstLength = 0, secondLength = 0;
        ring_.GetReadableSpans(&first, &firstLength, &second, &secondLength);
        int64_t sent = Send(first, firstLength);
        if (sent <= 0) break;
        ring_.Consume(static_cast<uint32_t>(sent));
        if (static_cast<uint32_t>(sent) < firstLength) break;
    }
    WantWrite(ring_.Queued() > 0);
}

// Bytes are accepted while resolving or connecting too; the connect event flushes them.
bool BufferedSocketJob::QueueByte(uint8_t byte) { return state_ != kClosed && ring_.PutByte(byte); }

bool BufferedSocketJob::QueueBytes(const uint8_t* data, size_t length) {
    for (size_t i = 0; i < length; ++i)
        if (!QueueByte(data[i])) return false;
    return true;
}

bool BufferedSocketJob::QueueString(const char* text) {
    return QueueBytes(reinterpret_cast<const uint8_t*>(text), std::strlen(text));
}

// ---- the socket ----

PostedMessageQueue& AsyncSocket::Messages() {
    static PostedMessageQueue* queue = [] {
        PostedMessageQueue* q = new PostedMessageQueue();
        q->SetWake([](void*) { WakeHostEventLoop(); }, nullptr);
        return q;
    }();
    return *queue;
}

AsyncSocket::AsyncSocket(CorePlayer* o) : BufferedSocketJob(o) {
    id_ = ++Sockets().nextId;
    Sockets().live.push_back(this);
}

AsyncSocket::~AsyncSocket() {
    Unregister(this);
    if (socket_ >= 0) {
        Poller().Unwatch(socket_);
        SocketPoller::CloseSocket(socket_);
        socket_ = -1;
    }
}

// False brings no callback; true means that the result comes later through OnConnect. A literal
// address starts connecting at once, while a name continues in HandleLookup.
bool AsyncSocket::Connect(const char* host, int32_t port, bool refuseLocal) {
    DeleteReleased();
    if (released_ || State() != kClosed || closed || socket_ >= 0 || port < 0 || port > 65535) return false;
    socket_ = SocketPoller::CreateStreamSocket();
    if (socket_ < 0) return false;
    port_ = port;
    refuseLocal_ = refuseLocal;
    SetState(kResolving, false);
    uint32_t address = 0;
    if (SocketPoller::ParseDottedAddress(host, &address)) {
        // A literal address was the caller's own choice: only names are held to the local rule.
        refuseLocal_ = false;
        if (ConnectToAddress(address)) return true;
        Close();
        EndQuietly();
        return false;
    }
    lookupPending_ = true;
    Poller().LookUp(host != nullptr ? host : "", id_);
    return true;
}

bool AsyncSocket::ConnectToAddress(uint32_t address) {
    // The state comes first, since HandleEvent accepts a connect result only while connecting.
    SetState(kConnecting, false);
    if (!SocketPoller::StartConnect(socket_, address, static_cast<uint16_t>(port_))) return false;
    Poller().Watch(socket_, id_, SocketPoller::kConnect);
    return true;
}

bool AsyncSocket::Close() {
    // Makes HandleLookup ignore an answer that is still on its way. The state is left alone here;
    // SetState and EndQuietly change it.
    lookupPending_ = false;
    if (socket_ >= 0) {
        Poller().Unwatch(socket_);
        SocketPoller::CloseSocket(socket_);
        socket_ = -1;
    }
    wantRead_ = wantWrite_ = false;
    return true;
}

int64_t AsyncSocket::Send(const uint8_t* data, size_t length) {
    if (socket_ < 0) return -1;
    return SocketPoller::Send(socket_, data, length);
}

void AsyncSocket::WantWrite(bool want) {
    if (wantWrite_ == want) return;
    wantWrite_ = want;
    Rearm();
}

void AsyncSocket::Rearm() {
    if (socket_ < 0 || State() != kConnected) return;
    uint32_t interest = (wantRead_ ? SocketPoller::kRead : 0) | (wantWrite_ ? SocketPoller::kWrite : 0);
    Poller().Watch(socket_, id_, interest);
}

void AsyncSocket::Release() {
    if (released_) return;
    released_ = true;
    Unregister(this);
    // Quietly: the owner has gone and hears nothing more.
    Close();
    closed = true;
    // Deleted later, never here: the caller (a script's close, say) may still hold the pointer.
    Sockets().released.push_back(this);
}

void AsyncSocket::ResetOwner(CorePlayer* owner) {
    // A copy: a socket that lets go leaves the live list.
    std::vector<AsyncSocket*> live = Sockets().live;
    for (AsyncSocket* s : live) {
        if (s->owner == owner && !s->released_) s->OnOwnerReset();
    }
}

int32_t AsyncSocket::LiveCount() {
    int32_t n = 0;
    for (AsyncSocket* s : Sockets().live) n += !s->closed;
    return n;
}

void AsyncSocket::HandleLookup(bool ok, uint32_t address) {
    if (!lookupPending_ || State() != kResolving) return;
    lookupPending_ = false;
    // The local check comes before ConnectToAddress, so a refused address is never contacted. The
    // owner sees a refusal as an ordinary failed connection, OnConnect(true).
    if (!ok || (refuseLocal_ && SocketPoller::IsLocalNetworkAddress(address)) || !ConnectToAddress(address)) {
        SetState(kClosed, false);
    }
}

void AsyncSocket::HandleEvent(uint32_t event, int32_t error) {
    if (socket_ < 0) return;
    switch (event) {
        case SocketPoller::kConnect:
            if (State() != kConnecting) return;
            if (error != 0) {
                SetState(kClosed, false);
                return;
            }
            // Set before the callback, so that a flush made inside OnConnect rearms the watch with
            // read interest included.
            wantRead_ = true;
            SetState(kConnected, false);
            if (released_ || closed) return;
            Rearm();
            Flush();
            return;
        case SocketPoller::kRead:
            Drain();
            return;
        case SocketPoller::kWrite:
            // Cleared first, or WantWrite(true) in Flush would see no change and return without
            // rearming the watch for the bytes still queued.
            wantWrite_ = false;
            Flush();
            return;
        default:
            return;
    }
}

void AsyncSocket::Drain() {
    if (State() != kConnected) return;
    uint8_t buffer[16384];
    size_t taken = 0;
    for (;;) {
        // Tested before each read: 16 full reads of 16384 bytes reach 262144 and end the round,
        // while shorter reads can overshoot the budget by less than one buffer.
        if (taken >= kDrainBudget) {
            // More may wait: the watcher reports it again after what else is queued.
            Rearm();
            return;
        }
        int64_t n = SocketPoller::Receive(socket_, buffer, sizeof buffer);
        // Zero means that nothing is waiting at the moment, unlike recv, where it marks the end of
        // the stream.
        if (n == 0) {
            Rearm();
            return;
        }
        if (n < 0) {
            // The peer closed or the connection broke, after every byte before it was delivered.
            SetState(kClosed, false);
            return;
        }
        taken += static_cast<size_t>(n);
        OnReceive(false, buffer, static_cast<int32_t>(n));
        // OnReceive may have released or closed the socket, which leaves nothing to read from.
        if (released_ || closed || socket_ < 0) return;
    }
}

int32_t AsyncSocket::DispatchMessages() {
    PostedMessageQueue& queue = Messages();
    int32_t count = queue.Count();
    int32_t handled = 0;
    PostedMessage message;
    // Only what is queued now: events posted while these run wait for the next round.
    while (count-- > 0 && queue.Take(&message)) {
        AsyncSocket* s = FindById(static_cast<int32_t>(static_cast<uint32_t>(message.wParam)));
        if (s == nullptr || s->released_) continue;
        ++handled;
        // Marks the socket busy while its handler runs. A handler can reach DeleteReleased,
        // through Connect for instance, and the count below is still to be lowered on this object.
        ++s->delivering_;
        if (message.message == SocketPoller::kHostLookupMessage) {
            s->HandleLookup((message.lParam >> 32) == 0, static_cast<uint32_t>(message.lParam));
        } else if (message.message == SocketPoller::kSocketEventMessage) {
            // The low 16 bits hold the event and the bits above them the error: 0x6F0001 gives
            // event 1 with error 111.
            s->HandleEvent(static_cast<uint32_t>(message.lParam & 0xFFFF),
                           static_cast<int32_t>(message.lParam >> 16));
        }
        --s->delivering_;
    }
    DeleteReleased();
    return handled;
}

}  // namespace tvx
