/*
 * Carries messages both ways over one RTMP connection, made directly, through a discovered proxy
 * or through a tunnel. The connect thread finds the route, starts the input thread and then
 * becomes the output loop, where the sender pulls messages from channels and a pacer limits the
 * bytes written. The input thread reads blocks, lets the receiver assemble messages, and hands
 * them to the connection channel, an attached stream or a pending list. Each channel guards its
 * queues with its own lock; the session uses one lock for waking and pending messages and another
 * for streams. Setting the closing flag ends both loops, and the destructor joins the threads.
 */
#include "remote/NetSession.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "core/CString.h"
#include "core/MemoryHeap.h"
#include "sys/SystemClock.h"

namespace tvx {

// Tried in this order when the protocol is kRtmp and the port is negative; entries of zero or less
// are skipped.
int32_t NetSession::fallbackPorts[3] = {1935, 443, 80};
int32_t NetSession::fallbackTunnelPort = 80;

// ---- MessageChannel ----

MessageChannel::MessageChannel(uint32_t channelId) {
    chunk = new ChunkChannel;
    chunk->id = channelId;
    // The sender does not get messages pushed to it: it calls NextMessage with this channel as
    // context, so the channel has to outlive the sender's use of the chunk.
    chunk->source = &MessageChannel::NextMessage;
    chunk->sourceContext = this;
}

MessageChannel::~MessageChannel() {
    for (MessageBuffer* m : outgoing_) delete m;
    for (MessageBuffer* m : received_) delete m;
    delete connectMessage_;
}

// Callers hold lock_. A negative delta becomes a huge unsigned value whose addition wraps round,
// which subtracts: 500 plus the cast of -200 gives 300. The session total moves by the same
// amount, so both stay in step.
void MessageChannel::CountOutgoing(int64_t delta) {
    outgoingBytes_ += static_cast<uint64_t>(delta);
    if (session) session->CountOutgoing(delta);
}

// Takes ownership of the message whatever the result: a refused one is deleted here, so the caller
// must not touch it after false. A media channel makes room by dropping its oldest messages, while
// any other channel refuses the new one when the session is full, unless force is set.
bool MessageChannel::Enqueue(MessageBuffer* message, bool force) {
    if (!message) return false;
    // On stream 0 only messages of media kind 2 are accepted.
    if (message->StreamId() == 0 && message->MediaKind() != 2) {
        delete message;
        return false;
    }
    {
        std::lock_guard<std::mutex> hold(lock_);
        auto full = [&] { return session && session->OutgoingBytes() >= NetSession::kMaxOutgoingBytes; };
        if (!force && !media && full()) {
            delete message;
            return false;
        }
        // A negative queueLimit means no limit by count. With a limit of 3 and three messages
        // queued, one is dropped and the new one makes three again; a limit of 0 still leaves the
        // new message in the queue. The count limit holds even when force is set.
        while (!outgoing_.empty() &&
               ((queueLimit >= 0 && static_cast<int32_t>(outgoing_.size()) >= queueLimit) || (media && full()))) {
            CountOutgoing(-static_cast<int64_t>(outgoing_.front()->Capacity()));
            delete outgoing_.front();
            outgoing_.pop_front();
        }
        outgoing_.push_back(message);
        CountOutgoing(message->Capacity());
        dry_ = false;
    }
    // Done after the channel lock is released, so the session lock is not taken inside it.
    if (session) session->Wake();
    return true;
}

// NextMessage calls pull with lock_ held, so the function must not call back into a method of this
// channel that takes the lock. It is asked only when the outgoing queue is empty.
void MessageChannel::SetPull(MessageBuffer* (*pull)(void* user, int32_t kind), void* user, int32_t kind) {
    std::lock_guard<std::mutex> hold(lock_);
    pull_ = pull;
    pullUser_ = user;
    pullKind_ = kind;
}

// Owns the message and replaces one not yet sent. It bypasses the queue, so NextMessage hands it
// out before anything queued earlier.
void MessageChannel::SetConnectMessage(MessageBuffer* message) {
    std::lock_guard<std::mutex> hold(lock_);
    delete connectMessage_;
    connectMessage_ = message;
    awaitingAnswer_ = false;
}

// Reopens the queue that NextMessage blocked when it handed out the connect message, then wakes
// the output loop, which may be asleep with messages waiting.
void MessageChannel::ConnectAnswered() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        awaitingAnswer_ = false;
    }
    if (session) session->Wake();
}

void MessageChannel::PushReceived(MessageBuffer* message) {
    std::lock_guard<std::mutex> hold(lock_);
    received_.push_back(message);
    // Counts capacity, the memory held, rather than message length. InputLoop stops reading when
    // this total on the connection channel grows too large.
    heldBytes_ += message->Capacity();
}

// Passes ownership to the caller, oldest message first, and returns null when nothing is queued.
MessageBuffer* MessageChannel::TakeReceived() {
    std::lock_guard<std::mutex> hold(lock_);
    if (received_.empty()) return nullptr;
    MessageBuffer* m = received_.front();
    received_.pop_front();
    heldBytes_ -= m->Capacity();
    return m;
}

// From here NextMessage gives out nothing, though Enqueue still accepts messages, until
// SetStreamId supplies the id.
void MessageChannel::HoldForStreamId() {
    std::lock_guard<std::mutex> hold(lock_);
    awaitingStreamId_ = true;
}

void MessageChannel::SetStreamId(uint32_t id) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        // Messages queued before the id was known are stamped under the lock, before the hold is
        // lifted, so none can leave with the old id.
        for (MessageBuffer* m : outgoing_) m->SetStreamId(id);
        awaitingStreamId_ = false;
    }
    if (session) session->Wake();
}

// Empties the queue under this channel's lock and refills the other under its own, never holding
// both, so two opposite moves cannot deadlock. The bytes are subtracted here and added again by
// Enqueue; force keeps a full session from refusing them.
void MessageChannel::MoveOutgoingTo(MessageChannel* other) {
    if (!other || other == this) return;
    std::deque<MessageBuffer*> moving;
    {
        std::lock_guard<std::mutex> hold(lock_);
        moving.swap(outgoing_);
        CountOutgoing(-static_cast<int64_t>(outgoingBytes_));
    }
    for (MessageBuffer* m : moving) other->Enqueue(m, true);
}

// Drops both queues but leaves the object alive, because the sender may still ask it for messages;
// retired_ makes NextMessage answer null from then on.
void MessageChannel::Retire() {
    std::lock_guard<std::mutex> hold(lock_);
    retired_ = true;
    for (MessageBuffer* m : outgoing_) delete m;
    outgoing_.clear();
    CountOutgoing(-static_cast<int64_t>(outgoingBytes_));
    for (MessageBuffer* m : received_) delete m;
    received_.clear();
    heldBytes_ = 0;
}

uint64_t MessageChannel::HeldBytes() {
    std::lock_guard<std::mutex> hold(lock_);
    return heldBytes_;
}

uint64_t MessageChannel::OutgoingBytes() {
    std::lock_guard<std::mutex> hold(lock_);
    return outgoingBytes_;
}

int32_t MessageChannel::QueuedCount() {
    std::lock_guard<std::mutex> hold(lock_);
    return static_cast<int32_t>(outgoing_.size());
}

// Runs when the sender wants the next message of this channel, and gives up ownership of what it
// returns. The connect message goes first and then blocks everything else until ConnectAnswered;
// after that come queued messages, and the pull function only when the queue is empty.
MessageBuffer* MessageChannel::NextMessage(void* context, void*, uint32_t* streamId, uint32_t* timestamp) {
    auto* self = static_cast<MessageChannel*>(context);
    std::lock_guard<std::mutex> hold(self->lock_);
    MessageBuffer* m = nullptr;
    if (self->retired_ || self->awaitingStreamId_) return nullptr;
    if (self->connectMessage_) {
        m = self->connectMessage_;
        self->connectMessage_ = nullptr;
        self->awaitingAnswer_ = true;
    } else if (!self->awaitingAnswer_ && !self->outgoing_.empty()) {
        m = self->outgoing_.front();
        self->outgoing_.pop_front();
        self->CountOutgoing(-static_cast<int64_t>(m->Capacity()));
    } else if (!self->awaitingAnswer_ && self->pull_) {
        m = self->pull_(self->pullUser_, self->pullKind_);
    }
    // Enqueue clears this again when a message arrives.
    if (!m) self->dry_ = true;
    if (m) {
        *streamId = m->StreamId();
        *timestamp = m->Timestamp();
    }
    return m;
}

// ---- NetSession ----

NetSession::NetSession() {
    receiver_.SetReadFunction(&NetSession::ReadInput, this);
    receiver_.SetEventFunction(&NetSession::HandleEvent, this);
    sender_.SetWriteFunction(&NetSession::WriteOutput, this);
    sender_.SetTimestampBase(MillisecondClock());
    channel_.session = this;
    sender_.AddChannel(channel_.chunk, kConnectionChannelWeight, nullptr);
}

NetSession::~NetSession() {
    Close();
    // The connect thread is joined first because it is the one that creates the input thread; only
    // after it has ended is inputThread_ final. Messages and channels are freed after both joins,
    // when neither loop can use them.
    if (connectThread_) JoinSystemThread(connectThread_);
    if (inputThread_) JoinSystemThread(inputThread_);
    socket_.Close();
    FreeMemory(host_);
    delete connectMessage_;
    delete proxyConnectMessage_;
    for (MessageBuffer* m : pending_) delete m;
    // The sender is gone with its threads: the channels it asked may go too.
    for (MessageChannel* c : retiredChannels_) delete c;
}

// True means only that the connect thread started, not that a connection exists. The session owns
// connectMessage even on failure. SetDiscovery has to come earlier, as the new thread reads its
// settings without a lock.
bool NetSession::Open(const char* host, int32_t port, int32_t protocol, bool combinePackets,
                      MessageBuffer* connectMessage) {
    host_ = DuplicateString(host ? host : "");
    port_ = port;
    protocol_ = protocol;
    combinePackets_ = combinePackets;
    connectMessage_ = connectMessage;
    // Set before the thread exists, since a thread that ended quickly would otherwise clear the
    // flag first and leave it stuck at true.
    connectRunning_ = true;
    uint64_t id = 0;
    if (!host_ || !CreateSystemThread(&NetSession::ConnectThread, this, 0, &connectThread_, &id)) {
        connectRunning_ = false;
        closing_ = true;
        return false;
    }
    return true;
}

// Unblocks both threads without waiting for them. The flag goes first, so a thread released from a
// socket, tunnel or wait finds it set.
void NetSession::SetClosing() {
    closing_ = true;
    socket_.Shutdown();
    tunnel_.Abort();
    {
        // ConnectAndRun clears this pointer under the same lock before deleting the object, so it
        // cannot vanish during the call. The block ends before Wake, which takes the same
        // non-recursive lock.
        std::lock_guard<std::mutex> hold(lock_);
        if (discovery_) discovery_->Close();
    }
    Wake();
}

void NetSession::SetDiscovery(int32_t port, int32_t zone, const char* uri, bool only, int32_t waitMs,
                              MessageBuffer* proxyConnectMessage) {
    discoveryPort_ = port;
    discoveryZone_ = zone;
    discoveryUri_ = uri ? uri : "";
    discoveryOnly_ = only;
    discoveryWait_ = waitMs;
    delete proxyConnectMessage_;
    proxyConnectMessage_ = proxyConnectMessage;
}

// Stays false until the transport is open, even if ConnectToProxy has already stored its reply.
bool NetSession::ViaProxy(ProxyReply* out) {
    if (!transportOpen_ || !viaProxy_) return false;
    if (out) *out = proxy_;
    return true;
}

bool NetSession::ConnectTo(const char* host, int32_t port) {
    // Checked on each attempt, so closing also stops a run through the fallback ports.
    if (closing_) return false;
    socket_.Close();
    if (!socket_.Connect(host, port, combinePackets_)) {
        socket_.Close();
        return false;
    }
    connectedPort_ = port;
    return true;
}

bool NetSession::OpenTunnelTo(const char* host, int32_t port, bool secure) {
    if (closing_) return false;
    if (!tunnel_.Open(host, port, secure)) return false;
    // Set only on success: from here Flush and InputLoop use the tunnel instead of the socket.
    tunnelled_ = true;
    connectedPort_ = port;
    return true;
}

bool NetSession::ConnectTransport(const char* host, int32_t port, int32_t protocol) {
    if (protocol == kRtmpt || protocol == kRtmps) return OpenTunnelTo(host, port, protocol == kRtmps);
    return ConnectTo(host, port);
}

bool NetSession::ConnectDirect(ProxyDiscovery* discovery) {
    if (protocol_ != kRtmp && protocol_ != kRtmpt && protocol_ != kRtmps) return false;
    if (port_ >= 0 || protocol_ != kRtmp) {
        // A given port is used as it is. With port_ at -1, kRtmps gets 443 and kRtmpt gets 80;
        // kRtmp with a negative port does not come here but walks the fallback list below.
        const int32_t port = port_ >= 0 ? port_ : protocol_ == kRtmps ? 443 : 80;
        return ConnectTransport(host_, port, protocol_);
    }
    const int32_t count = static_cast<int32_t>(sizeof fallbackPorts / sizeof fallbackPorts[0]);
    for (int32_t i = 0; i < count; ++i) {
        // The last port is left out once a proxy answered, and every port once the collection ended with
        // one: the proxy takes the connection in the end.
        if (discovery && discovery->HasReply() && (i == count - 1 || discovery->Ended())) break;
        if (fallbackPorts[i] > 0 && ConnectTo(host_, fallbackPorts[i])) return true;
    }
    return false;
}

// Gives up a direct connection even if it succeeded, so a failure here leaves the session with
// none; ConnectAndRun may then still try the fallback tunnel.
bool NetSession::ConnectToProxy(const ProxyReply& reply) {
    socket_.Close();
    if (tunnelled_) {
        tunnel_.Close();
        // Left set, this would send the traffic of a plain proxy socket into the closed tunnel.
        tunnelled_ = false;
    }
    const bool connected = ConnectTransport(reply.host.c_str(), reply.port, protocol_);
    if (connected) {
        viaProxy_ = true;
        proxy_ = reply;
    }
    return connected;
}

// Breaks off a direct attempt that may be blocking the connect thread. closing_ stays false, so
// ConnectToProxy can still connect afterwards.
void NetSession::OnProxyAnswered(void* context) {
    auto* self = static_cast<NetSession*>(context);
    self->socket_.Shutdown();
    self->tunnel_.Interrupt();
}

void NetSession::Close() { SetClosing(); }

void NetSession::Wake() {
    {
        // Changing the flag under the lock closes the gap between a waiter's check and its sleep,
        // where a notification would be lost.
        std::lock_guard<std::mutex> hold(lock_);
        wakeFlag_ = true;
    }
    // Both loops can wait on this condition with different predicates, so waking just one could
    // pick the wrong thread.
    wake_.notify_all();
}

// Returns the oldest waiting message for the stream, now owned by the caller, or null if there is
// none.
MessageBuffer* NetSession::TakePendingMessage(uint32_t streamId) {
    std::lock_guard<std::mutex> hold(lock_);
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
        if ((*it)->StreamId() == streamId) {
            MessageBuffer* m = *it;
            pending_.erase(it);
            return m;
        }
    }
    return nullptr;
}

uint32_t NetSession::NextChannelId() {
    std::lock_guard<std::mutex> hold(streamsLock_);
    return nextChannelId_++;
}

void NetSession::AddStreamChannel(MessageChannel* channel, int32_t weight) {
    if (!channel) return;
    channel->session = this;
    sender_.AddChannel(channel->chunk, weight, nullptr);
}

// The channel is emptied first, then marked in the sender, and kept until the session's
// destructor, since the sender may still call NextMessage with it as context.
void NetSession::RetireChannel(MessageChannel* channel) {
    if (!channel) return;
    channel->Retire();
    sender_.MarkChannelForRemoval(channel->chunk);
    std::lock_guard<std::mutex> hold(streamsLock_);
    retiredChannels_.push_back(channel);
}

void NetSession::AttachStream(uint32_t streamId, StreamPort* port) {
    if (!port || streamId == 0) return;
    {
        std::lock_guard<std::mutex> hold(streamsLock_);
        // Registered before the pending messages are drained, so that a lookup made from now on
        // finds the port instead of adding to pending_.
        streams_.push_back({streamId, port});
    }
    while (MessageBuffer* m = TakePendingMessage(streamId)) {
        const uint8_t type = m->Type();
        if (type == 8 || type == 9 || type == 18) {
            port->ReceiveMedia(m);
        } else if (MessageChannel* c = port->CommandChannel()) {
            c->PushReceived(m);
        } else {
            delete m;
        }
    }
}

// Removes each entry of the port, which may be attached under several ids. DispatchReceived and
// HandleEvent call ports while holding streamsLock_, so neither is still inside this port on
// return; for the same reason a port must not call this from those callbacks.
void NetSession::DetachStream(StreamPort* port) {
    std::lock_guard<std::mutex> hold(streamsLock_);
    for (auto it = streams_.begin(); it != streams_.end();) {
        if (it->port == port) {
            it = streams_.erase(it);
        } else {
            ++it;
        }
    }
}

bool NetSession::StreamsSaturated() {
    std::lock_guard<std::mutex> hold(streamsLock_);
    for (const AttachedStream& s : streams_)
        if (s.port->Saturated()) return true;
    return false;
}

void NetSession::ConnectThread(void* argument) {
    auto* self = static_cast<NetSession*>(argument);
    self->ConnectAndRun();
    self->connectRunning_ = false;
}

void NetSession::InputThread(void* argument) {
    auto* self = static_cast<NetSession*>(argument);
    self->InputLoop();
    self->inputRunning_ = false;
}

// Only raises a request; OutputLoop makes the actual call, which keeps /send and /idle on one
// thread.
void NetSession::OnTunnelIdle(void* context) {
    auto* self = static_cast<NetSession*>(context);
    self->idleRequest_ = true;
    self->Wake();
}

void NetSession::ConnectAndRun() {
    bool connected = false;
    // Discovery never runs for the local host.
    const bool local = std::strcmp(host_, "localhost") == 0 || std::strcmp(host_, "127.0.0.1") == 0;
    const bool discover = discoveryPort_ >= 0 && !local;
    const bool onlyProxy = discover && discoveryOnly_;
    ProxyDiscovery* discovery = discover ? new ProxyDiscovery : nullptr;
    if (discovery) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            // Published under the lock so SetClosing can interrupt the collection. If closing came
            // first, the pointer stays unset and the broadcast below is skipped.
            if (!closing_) discovery_ = discovery;
        }
        discovery->SetInterrupt(&NetSession::OnProxyAnswered, this);
        if (!closing_) discovery->Broadcast(discoveryPort_, discoveryZone_, discoveryUri_.c_str(), onlyProxy, discoveryWait_);
    }
    // The direct attempt goes while replies may still come; it is skipped when the collection already
    // ended with a proxy, which would take the connection from it anyway.
    const bool proxyKnown = discovery && discovery->Ended() && discovery->HasReply();
    if (!onlyProxy && !proxyKnown) connected = ConnectDirect(discovery);
    if (discovery) {
        ProxyReply reply;
        // A chosen reply overrides a direct connection already made, and the result of the proxy
        // attempt replaces the direct one.
        if (!closing_ && discovery->ChooseReply(&reply)) connected = ConnectToProxy(reply);
        {
            std::lock_guard<std::mutex> hold(lock_);
            discovery_ = nullptr;
        }
        delete discovery;
    }
    // Last, the tunnel: it passes where only web traffic may.
    if (!connected && !onlyProxy && protocol_ == kRtmp && port_ < 0) connected = OpenTunnelTo(host_, fallbackTunnelPort, false);
    if (!connected || closing_) {
        SetClosing();
        if (tunnelled_) tunnel_.Close();
        return;
    }
    // WriteOutput measures its free room against this, so it is set before the sender's output is
    // flushed by the loop.
    outputCapacity_ = tunnelled_ ? kTunnelOutputBuffer : kOutputBuffer;
    // Chunks of 128 bytes cost a header and a scheduling pick per 128 bytes of bulk data; 4096 keeps a
    // command's wait behind one chunk short while cutting that cost thirty-two times.
    sender_.SendSetChunkSize(kSendChunkSize);
    openedAt_ = MillisecondClock();
    transportOpen_ = true;
    // The proxy's connect message replaces the ordinary one only if the proxy route was taken and
    // such a message was supplied; otherwise the destructor frees it.
    if (viaProxy_ && proxyConnectMessage_) {
        delete connectMessage_;
        connectMessage_ = proxyConnectMessage_;
        proxyConnectMessage_ = nullptr;
    }
    channel_.SetConnectMessage(connectMessage_);
    // The channel owns the message now; clearing the pointer keeps the destructor from deleting it
    // twice.
    connectMessage_ = nullptr;
    inputRunning_ = true;
    uint64_t id = 0;
    if (!CreateSystemThread(&NetSession::InputThread, this, 0, &inputThread_, &id)) {
        inputRunning_ = false;
        SetClosing();
        return;
    }
    OutputLoop();
    sender_.ResetQueues();
    if (tunnelled_) tunnel_.Close();
}

// MediaKind indexes the counter arrays, so it has to be 0, 1 or 2. Relaxed order is enough because
// no other data is published through these counters.
void NetSession::Count(TrafficCounters* counters, const MessageBuffer* message) {
    const int kind = message->MediaKind();
    counters->messages[kind].fetch_add(1, std::memory_order_relaxed);
    counters->bytes[kind].fetch_add(message->Length(), std::memory_order_relaxed);
}

// Each value is read on its own, so while traffic flows a message may already be counted when its
// bytes are not.
TrafficCounts NetSession::Snapshot(const TrafficCounters& counters) {
    TrafficCounts out;
    for (int i = 0; i < 3; ++i) {
        out.messages[i] = counters.messages[i].load(std::memory_order_relaxed);
        out.bytes[i] = counters.bytes[i].load(std::memory_order_relaxed);
    }
    return out;
}

// Copies what fits and reports how much: with capacity 100, fill 90 and count 20 it takes 10. Zero
// tells the sender that the buffer is full.
int32_t NetSession::WriteOutput(void* context, const uint8_t* bytes, int32_t count) {
    auto* self = static_cast<NetSession*>(context);
    const int32_t room = self->outputCapacity_ - self->outputFill_;
    const int32_t n = count < room ? count : room;
    if (n <= 0) return 0;
    std::memcpy(self->output_ + self->outputFill_, bytes, static_cast<size_t>(n));
    self->outputFill_ += n;
    return n;
}

bool NetSession::Flush() {
    int32_t at = 0;
    // Send and Request may take only part of the data, so the rest is offered again. On failure
    // outputFill_ is not reset; OutputLoop then closes the session.
    while (at < outputFill_) {
        const int32_t n = tunnelled_ ? tunnel_.Request("/send", output_ + at, outputFill_ - at)
                                     : socket_.Send(output_ + at, outputFill_ - at);
        if (n <= 0) return false;
        at += n;
    }
    outputFill_ = 0;
    return true;
}

void OutputPacer::Start(uint64_t nowUs, int64_t limit, int64_t buffer) {
    last_ = nowUs;
    budget_ = Ceiling(limit, buffer);
}

// Adds the bytes earned since the last call and returns the whole bytes available. The budget is
// kept in millionths of a byte, so short steps lose no fraction: at 125000 bytes a second, 20000
// microseconds add 2500000000, which is 2500 bytes.
int64_t OutputPacer::Advance(uint64_t nowUs, int64_t limit, int64_t buffer) {
    // A long sleep only refills the budget; bounding the step keeps the product in range.
    uint64_t elapsed = nowUs > last_ ? nowUs - last_ : 0;
    if (elapsed > 100000000) elapsed = 100000000;
    last_ = nowUs;
    budget_ += limit * static_cast<int64_t>(elapsed);
    const int64_t ceiling = Ceiling(limit, buffer);
    if (budget_ > ceiling) budget_ = ceiling;
    return budget_ / 1000000;
}

// Time until Advance would return more than kThreshold, which is what OutputLoop needs to start
// filling. The division rounds up: 10000000 missing at a limit of 3000 gives 3334 microseconds,
// whereas 3333 would wake just short of the goal.
uint64_t OutputPacer::WaitUs(int64_t limit) const {
    const int64_t missing = (kThreshold + 1) * 1000000 - budget_;
    if (missing <= 0 || limit <= 0) return 0;
    return static_cast<uint64_t>((missing + limit - 1) / limit);
}

namespace {
uint64_t MicrosecondsNow() {
    // Real time whatever clock a test installed: the socket drains in real time.
    ClockSource& clock = SystemClockSource();
    // Divides by ticks per microsecond, for example by 10 for a clock of 10000000 ticks a second.
    // The clock must make at least 1000000 ticks a second.
    return clock.Ticks() / (clock.TicksPerSecond() / 1000000);
}
}  // namespace

// A limit of 0 waits without a time bound. A Wake that came before the call is seen through the
// flag and ends the wait at once; several wakes before it count as one.
void NetSession::WaitForWork(uint64_t limitUs) {
    std::unique_lock<std::mutex> hold(lock_);
    auto woken = [this] { return wakeFlag_ || closing_.load(); };
    if (limitUs == 0)
        wake_.wait(hold, woken);
    else
        wake_.wait_for(hold, std::chrono::microseconds(limitUs), woken);
    wakeFlag_ = false;
}

void NetSession::OutputLoop() {
    OutputPacer pacer;
    pacer.Start(MicrosecondsNow(), sender_.BandwidthLimit(), outputCapacity_);
    while (!closing_) {
        const int64_t limit = sender_.BandwidthLimit();
        const int64_t budget = pacer.Advance(MicrosecondsNow(), limit, outputCapacity_);
        bool stepped = false;
        if (budget > OutputPacer::kThreshold) {
            stepped = true;
            // The budget is checked between steps, so one step may pass it; the capacity is the
            // hard bound, kept by WriteOutput.
            while (outputFill_ < outputCapacity_ && outputFill_ <= budget) {
                bool progress = false;
                MessageBuffer* done = sender_.SendStep(&progress);
                if (done) Count(&sent_, done);
                delete done;
                // Neither a finished message nor any progress means that no channel can send now,
                // so trying again would spin.
                if (!done && !progress) break;
            }
        }
        if (outputFill_ > 0) {
            pacer.Spend(outputFill_);
            if (!Flush()) SetClosing();
            continue;
        }
        // The tunnel's server speaks only in replies: ask when its poll interval has passed.
        if (tunnelled_ && idleRequest_.exchange(false) && tunnel_.Outstanding() == 0) {
            const uint8_t zero = 0;
            if (tunnel_.Request("/idle", &zero, 1) < 0) SetClosing();
            // An ask raised while this one was on its way is answered by it; the reader asks again, each
            // step, while it still wants one.
            idleRequest_.store(false);
            continue;
        }
        // Out of budget: sleep until it is back. With budget and nothing to send, or flow control holding,
        // sleep until a message is queued or received (every queue wakes us; the bound is a safety net).
        WaitForWork(stepped ? 50000 : std::max<uint64_t>(pacer.WaitUs(limit), 1));
    }
}

// Feeds the receiver from the block InputLoop last read. Zero means that this block is used up,
// not that the connection ended.
int32_t NetSession::ReadInput(void* context, uint8_t* buffer, int32_t count) {
    auto* self = static_cast<NetSession*>(context);
    const int32_t have = self->inputFill_ - self->inputAt_;
    const int32_t n = count < have ? count : have;
    if (n <= 0) return 0;
    std::memcpy(buffer, self->input_ + self->inputAt_, static_cast<size_t>(n));
    self->inputAt_ += n;
    return n;
}

void NetSession::DispatchReceived() {
    bool more = true;
    while (more) {
        MessageBuffer* m = receiver_.Receive(&more);
        // A null message does not end the loop; only more does.
        if (!m) continue;
        Count(&received_, m);
        if (m->StreamId() == 0) {
            channel_.PushReceived(m);
            continue;
        }
        {
            // Held during the calls into the port, so DetachStream cannot complete while a message
            // is being delivered. The search has no break: if two ports share an id, the one
            // attached last gets the message.
            std::lock_guard<std::mutex> hold(streamsLock_);
            StreamPort* port = nullptr;
            for (const AttachedStream& s : streams_)
                if (s.id == m->StreamId()) port = s.port;
            if (port) {
                const uint8_t type = m->Type();
                if (type == 8 || type == 9 || type == 18) {
                    port->ReceiveMedia(m);
                } else if (MessageChannel* c = port->CommandChannel()) {
                    c->PushReceived(m);
                } else {
                    delete m;
                }
                continue;
            }
        }
        // No stream has that id yet: its sound is of no use later, the rest waits for the stream.
        if (m->Type() == 8) {
            delete m;
            continue;
        }
        std::lock_guard<std::mutex> hold(lock_);
        pending_.push_back(m);
        // Bounds the memory spent on streams that may never be attached, dropping the oldest
        // messages first.
        while (pending_.size() > kMaxPendingMessages) {
            delete pending_.front();
            pending_.pop_front();
        }
    }
}

void NetSession::InputLoop() {
    while (!closing_) {
        const int32_t n = tunnelled_ ? tunnel_.ReadResponse(input_, static_cast<int32_t>(sizeof input_))
                                     : socket_.Receive(input_, static_cast<int32_t>(sizeof input_));
        // Covers errors, the end of the stream and the shutdown made by SetClosing.
        if (n <= 0) break;
        inputAt_ = 0;
        inputFill_ = n;
        while (inputAt_ < inputFill_ && !receiver_.Error()) DispatchReceived();
        if (receiver_.Error()) break;
        receiver_.SendAckIfDue(1);
        // The block may have changed flow control, so the output loop gets a chance to send again.
        Wake();
        // The user-interface thread is behind: stop reading until it caught up.
        while (!closing_ && (channel_.HeldBytes() > kMaxHeldBytes || StreamsSaturated())) {
            std::unique_lock<std::mutex> hold(lock_);
            // Taking a message signals nothing, so the held amount is checked again every 20
            // milliseconds; only closing ends the wait early. wakeFlag_ is left alone, as it
            // belongs to the output loop.
            wake_.wait_for(hold, std::chrono::milliseconds(20), [this] { return closing_.load(); });
        }
    }
    // Reached for any reason, this also ends the output loop, which could not otherwise tell that
    // reading has stopped.
    SetClosing();
    receiver_.FreeChannels();
}

// Called by the receiver on the input thread, outside streamsLock_, which it takes itself. User
// control messages are handled here; other events go to the sender, and a refused one ends the
// session.
bool NetSession::HandleEvent(void* context, const ChunkEvent& event) {
    auto* self = static_cast<NetSession*>(context);
    if (event.kind == ChunkEvent::kUserControl) {
        const MessageBuffer* m = event.message;
        const uint8_t* p = m->Data();
        // The type is two bytes, high byte first, so 0 and 6 give 6.
        const uint32_t type = uint32_t{p[0]} << 8 | p[1];
        // A ping is answered with the same four bytes of time.
        if (type == 6) {
            // A ping needs two bytes of type and four of time; the error set for a shorter one
            // makes InputLoop stop.
            if (m->Length() < 6) {
                self->receiver_.SetError();
                return false;
            }
            const uint8_t pong[6] = {0, 7, p[2], p[3], p[4], p[5]};
            self->sender_.QueueUserControl(pong, 6);
            self->Wake();
        } else if (type <= 5 && m->Length() >= 6) {
            // Four bytes, high byte first: 0, 0, 1, 2 give stream 258. An id with no attached port
            // is ignored.
            const uint32_t id = uint32_t{p[2]} << 24 | uint32_t{p[3]} << 16 | uint32_t{p[4]} << 8 | p[5];
            std::lock_guard<std::mutex> hold(self->streamsLock_);
            for (const AttachedStream& s : self->streams_)
                if (s.id == id) s.port->ReceiveUserControl(type);
        }
        return true;
    }
    const bool accepted = self->sender_.HandleReceiverEvent(event);
    if (!accepted) {
        self->receiver_.SetError();
        self->SetClosing();
        return false;
    }
    self->Wake();
    return true;
}

// ---- NetSessionList ----

NetSessionList::~NetSessionList() {
    while (NetSession* s = head_) {
        head_ = s->nextClosing;
        delete s;  // closes and joins its threads
    }
}

// Takes ownership and starts the close without waiting for the threads. The link lives in the
// session itself, so a session can be in one list only. The list has no lock of its own.
void NetSessionList::Add(NetSession* session) {
    if (!session) return;
    session->Close();
    session->nextClosing = head_;
    head_ = session;
}

int32_t NetSessionList::Count() const {
    int32_t n = 0;
    for (NetSession* s = head_; s; s = s->nextClosing) ++n;
    return n;
}

// Deletes the sessions that are idle. Without wait it makes one sweep; with it, sweeps repeat
// until the list is empty or more than 5000 milliseconds have passed, and sessions still busy then
// stay in the list.
void NetSessionList::DrainAll(bool wait) {
    const uint32_t start = MillisecondClock();
    for (;;) {
        // Walking the links rather than the sessions lets the head and a middle entry be removed
        // in the same way.
        for (NetSession** link = &head_; *link;) {
            NetSession* s = *link;
            if (s->IsIdle()) {
                *link = s->nextClosing;
                delete s;
            } else {
                // Repeating the close also shuts down a transport that came up after the earlier
                // call.
                s->Close();
                link = &s->nextClosing;
            }
        }
        if (!wait || !head_ || MillisecondClock() - start > 5000) return;
        SleepMilliseconds(20);
    }
}

}  // namespace tvx
