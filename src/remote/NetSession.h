// The transport of one NetConnection to a media server: a TCP connection or an HTTP tunnel driven by two
// worker threads (the connect thread, which then becomes the output loop, and the input loop) around the
// two halves of the chunk-stream engine, and the MessageChannels through which the connection's objects
// send and receive.
//
// Contracts a caller relies on:
// - The user-interface thread only enqueues, takes received messages, asks IsOpen and Close: the worker
//   threads touch nothing of the player. A session outlives its NetConnection: the connection hands it
//   to the player's NetSessionList, which deletes it once both threads have ended.
// - Memory fed by the server is bounded: past kMaxHeldBytes waiting for the user-interface thread the
//   input loop stops reading (the server is slowed, nothing is lost), and messages for stream ids no
//   stream claimed keep only the newest kMaxPendingMessages.
// - Memory the movie feeds is bounded too: the messages of all a session's channels waiting to be sent
//   stay below kMaxOutgoingBytes plus one message each. Past it a command or data message is refused
//   (Enqueue answers false) and a media channel drops its oldest messages for the new one.
// - The output goes no faster than the bandwidth limit the server set (OutputPacer), with bursts bounded
//   by a twentieth of a second's worth and one output buffer; an idle link sends at once.
// - Close never blocks: it raises the closing flag and shuts the socket down (or aborts the tunnel's
//   requests), which wakes both loops. A tunnel says goodbye ("/close") from the output thread, bounded.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "remote/ChunkReceiver.h"
#include "remote/ChunkSession.h"
#include "remote/HttpTunnel.h"
#include "remote/ProxyDiscovery.h"
#include "remote/MessageBuffer.h"
#include "sys/Socket.h"
#include "sys/SystemThread.h"

namespace tvx {

class NetSession;

// What a session needs of a NetStream attached to it: media and user-control events come from the input
// thread, commands wait in the stream's command channel for the user-interface thread.
class StreamPort {
public:
    virtual ~StreamPort() = default;
    // Audio, video and data messages (the port takes them).
    virtual void ReceiveMedia(MessageBuffer* message) = 0;
    // User-control events 0 to 5 for the stream's id.
    virtual void ReceiveUserControl(uint32_t event) = 0;
    virtual class MessageChannel* CommandChannel() = 0;
    // The stream holds as much as it may: the input thread stops reading until it drains.
    virtual bool Saturated() = 0;
};

// One traffic class of a connection or stream: an outgoing queue drained by the sender through its
// ChunkChannel, and a queue of received messages drained by the user-interface thread.
class MessageChannel {
public:
    explicit MessageChannel(uint32_t channelId);
    ~MessageChannel();
    MessageChannel(const MessageChannel&) = delete;
    MessageChannel& operator=(const MessageChannel&) = delete;

    // Appends (the channel takes the message) and wakes the output loop; audio and video of stream 0
    // are dropped. With a limit set, the oldest messages make room; so they do in a media channel while
    // its session holds kMaxOutgoingBytes unsent. Any other channel refuses the message then: false,
    // and the message is freed. force: queued past the bound (what a going stream still owes).
    bool Enqueue(MessageBuffer* message, bool force = false);
    // The connect command goes first, and nothing follows it until the answer came.
    void SetConnectMessage(MessageBuffer* message);
    void ConnectAnswered();
    void PushReceived(MessageBuffer* message);
    MessageBuffer* TakeReceived();
    uint64_t HeldBytes();
    // A stream's channel holds what it is given until the stream id is known, then stamps it on every
    // message it holds.
    void HoldForStreamId();
    void SetStreamId(uint32_t id);
    // The channel is going: nothing more leaves it.
    void Retire();
    // Hands the messages waiting to be sent to another channel, oldest first.
    void MoveOutgoingTo(MessageChannel* other);
    int32_t QueuedCount();
    // Bytes (capacities) of the messages waiting to be sent.
    uint64_t OutgoingBytes();

    // The ChunkChannel source.
    static MessageBuffer* NextMessage(void* context, void* argument, uint32_t* streamId, uint32_t* timestamp);
    // A publishing stream's queue, asked on the sender's thread when nothing waits here; null to stop.
    void SetPull(MessageBuffer* (*pull)(void* user, int32_t kind), void* user, int32_t kind);
    // The sender asked for a message and found none since the last Enqueue.
    bool Dry() const { return dry_.load(); }

    // Handed to the session's sender, which owns it from then on.
    ChunkChannel* chunk = nullptr;
    NetSession* session = nullptr;
    int32_t queueLimit = -1;
    // Audio or video: the newest message matters most, the oldest goes to make room.
    bool media = false;

private:
    std::mutex lock_;
    MessageBuffer* (*pull_)(void* user, int32_t kind) = nullptr;
    void* pullUser_ = nullptr;
    int32_t pullKind_ = 0;
    std::atomic<bool> dry_{true};
    // Keeps this channel's count and its session's total in step (under lock_).
    void CountOutgoing(int64_t delta);
    std::deque<MessageBuffer*> outgoing_;
    uint64_t outgoingBytes_ = 0;
    std::deque<MessageBuffer*> received_;
    uint64_t heldBytes_ = 0;
    MessageBuffer* connectMessage_ = nullptr;
    bool awaitingAnswer_ = false;
    bool awaitingStreamId_ = false;
    bool retired_ = false;
};

// Paces a session's output to the server's bandwidth limit. The budget grows by the limit for every second
// and shrinks by every flush; a deficit is carried, so the rate holds however often the loop is woken.
// After a quiet spell it holds at most a twentieth of a second's worth plus one output buffer, so an idle
// link sends a command at once and a busy one bursts no further than that.
class OutputPacer {
public:
    // Nothing is sent while the budget is this or less.
    static constexpr int64_t kThreshold = 64;

    // The budget starts full. Times are microseconds of a monotonic clock.
    void Start(uint64_t nowUs, int64_t limit, int64_t buffer);
    // Brings the budget up to now and returns it, in bytes.
    int64_t Advance(uint64_t nowUs, int64_t limit, int64_t buffer);
    void Spend(int64_t bytes) { budget_ -= bytes * 1000000; }
    // Microseconds until the budget passes the threshold at this limit (0 when it does already).
    uint64_t WaitUs(int64_t limit) const;

private:
    static int64_t Ceiling(int64_t limit, int64_t buffer) { return (limit / 20 + buffer) * 1000000; }

    uint64_t last_ = 0;
    int64_t budget_ = 0;  // bytes x 10^6, so that no fraction is lost between steps
};

// Messages and their payload bytes in one direction, by kind (the index is MessageBuffer::MediaKind:
// 0 audio, 1 video, 2 anything else). Control messages of the chunk stream itself are not counted.
struct TrafficCounts {
    uint64_t messages[3] = {};
    uint64_t bytes[3] = {};
};

class NetSession {
public:
    enum Protocol : int32_t { kRtmp = 1, kHttp = 2, kRtmpt = 3, kRtmps = 4 };
    static constexpr uint64_t kMaxHeldBytes = 8u << 20;
    // What may wait to be sent, over all the session's channels: a server that stops reading would
    // otherwise make the movie keep everything it sends in memory.
    static constexpr uint64_t kMaxOutgoingBytes = 8u << 20;
    static constexpr size_t kMaxPendingMessages = 64;
    static constexpr uint32_t kConnectionChannelId = 3;
    static constexpr int32_t kConnectionChannelWeight = 10;
    // Bytes gathered before a send (one system call per 64 KB of bulk data), and the chunk size the
    // session asks for once connected.
    static constexpr int32_t kOutputBuffer = 65536;
    static constexpr uint32_t kSendChunkSize = 4096;
    // The output buffer through the tunnel: each flush is one request.
    static constexpr int32_t kTunnelOutputBuffer = 8192;
    // Ports tried in order when an rtmp: address names none (tests put their servers' ports here), and
    // the port of the tunnel tried after them.
    static int32_t fallbackPorts[3];
    static int32_t fallbackTunnelPort;

    NetSession();
    virtual ~NetSession();
    NetSession(const NetSession&) = delete;
    NetSession& operator=(const NetSession&) = delete;

    // Starts the connect thread; the session takes the connect message. Port -1: the protocol's default
    // (for rtmp:, the fallback ports in order). False when no thread could be started.
    bool Open(const char* host, int32_t port, int32_t protocol, bool combinePackets, MessageBuffer* connectMessage);
    // The Content-Type of the tunnel's requests (before Open); one holding CR or LF is not sent.
    void SetContentType(const char* value) { tunnel_.SetContentType(value); }
    bool Tunnelled() const { return tunnelled_.load(); }
    // Proxy discovery before connecting (before Open): the discovery port (-1: none), zone, uri, whether
    // only a discovered proxy may be used, and how long replies are awaited; the connect message used
    // when the connection goes through a proxy.
    void SetDiscovery(int32_t port, int32_t zone, const char* uri, bool only, int32_t waitMs,
                      MessageBuffer* proxyConnectMessage);
    // The proxy the connection went through (after the transport opened); false for a direct one.
    bool ViaProxy(ProxyReply* out);
    void Close();
    virtual bool IsOpen() const { return !closing_.load(); }
    // Neither worker thread runs (any more).
    bool IsIdle() const { return !connectRunning_.load() && !inputRunning_.load(); }
    // The transport is up; the millisecond clock when it came up.
    bool TransportOpen() const { return transportOpen_.load(); }
    uint32_t TransportOpenedAt() const { return openedAt_.load(); }
    int32_t ConnectedPort() const { return connectedPort_.load(); }
    MessageChannel* Channel() { return &channel_; }
    // Bytes (capacities) waiting to be sent in all the session's channels.
    uint64_t OutgoingBytes() const { return outgoingBytes_.load(std::memory_order_relaxed); }
    void CountOutgoing(int64_t delta) { outgoingBytes_.fetch_add(static_cast<uint64_t>(delta), std::memory_order_relaxed); }
    // The first message kept for a stream id that had no stream when it came.
    MessageBuffer* TakePendingMessage(uint32_t streamId);
    void Wake();
    ChunkSession& Sender() { return sender_; }
    // What went out and came in so far (any thread; each count is read on its own).
    TrafficCounts Sent() const { return Snapshot(sent_); }
    TrafficCounts Received() const { return Snapshot(received_); }

    // A stream's channel joins the sender (ids given in order after the connection's); the session keeps
    // retired channels until it is deleted, since the sender may still be asking them for messages.
    void AddStreamChannel(MessageChannel* channel, int32_t weight);
    void RetireChannel(MessageChannel* channel);
    uint32_t NextChannelId();
    // Messages for the id reach the port from now on; the messages kept for it are handed over.
    void AttachStream(uint32_t streamId, StreamPort* port);
    // After this returns the port is called no more.
    void DetachStream(StreamPort* port);
    bool StreamsSaturated();

    NetSession* nextClosing = nullptr;

private:
    struct TrafficCounters {
        std::atomic<uint64_t> messages[3] = {};
        std::atomic<uint64_t> bytes[3] = {};
    };
    static void Count(TrafficCounters* counters, const MessageBuffer* message);
    static TrafficCounts Snapshot(const TrafficCounters& counters);
    static void ConnectThread(void* argument);
    static void InputThread(void* argument);
    static int32_t ReadInput(void* context, uint8_t* buffer, int32_t count);
    static int32_t WriteOutput(void* context, const uint8_t* bytes, int32_t count);
    static bool HandleEvent(void* context, const ChunkEvent& event);
    void ConnectAndRun();
    // One attempt at a transport: TCP, or the tunnel; false when it did not open (or the session closes).
    // The attempt the protocol asks for: the tunnel for rtmpt: and rtmps: (secure), else TCP.
    bool ConnectTransport(const char* host, int32_t port, int32_t protocol);
    bool ConnectTo(const char* host, int32_t port);
    bool OpenTunnelTo(const char* host, int32_t port, bool secure);
    // The direct attempts: the given port (for rtmp: without one, the fallback ports in order; the last
    // only while no proxy answered); false when none opened.
    bool ConnectDirect(ProxyDiscovery* discovery);
    // The proxy takes the connection (whatever opened directly is closed); false when it cannot.
    bool ConnectToProxy(const ProxyReply& reply);
    // Discovery's interrupt: a direct attempt still under way gives up, the proxy is next.
    static void OnProxyAnswered(void* context);
    static void OnTunnelIdle(void* context);
    void OutputLoop();
    // Sleeps until woken, or at most the given microseconds (0: no limit).
    void WaitForWork(uint64_t limitUs);
    void InputLoop();
    bool Flush();
    void DispatchReceived();
    void SetClosing();

    char* host_ = nullptr;
    int32_t port_ = -1;
    int32_t protocol_ = kRtmp;
    bool combinePackets_ = false;
    MessageBuffer* connectMessage_ = nullptr;

    Socket socket_{Socket::kStream};
    HttpTunnel tunnel_{&NetSession::OnTunnelIdle, this};
    std::atomic<bool> tunnelled_{false};
    std::atomic<bool> idleRequest_{false};
    int32_t discoveryPort_ = -1;
    int32_t discoveryZone_ = 0;
    std::string discoveryUri_;
    bool discoveryOnly_ = false;
    int32_t discoveryWait_ = 100;
    MessageBuffer* proxyConnectMessage_ = nullptr;
    ProxyDiscovery* discovery_ = nullptr;  // under lock_
    bool viaProxy_ = false;
    ProxyReply proxy_;
    ChunkReceiver receiver_;
    ChunkSession sender_;
    MessageChannel channel_{kConnectionChannelId};

    std::mutex lock_;
    std::condition_variable wake_;
    bool wakeFlag_ = false;
    std::atomic<bool> closing_{false};
    std::atomic<bool> connectRunning_{false};
    std::atomic<bool> inputRunning_{false};
    std::atomic<bool> transportOpen_{false};
    std::atomic<uint32_t> openedAt_{0};
    std::atomic<int32_t> connectedPort_{-1};
    SystemThreadHandle connectThread_ = 0;
    SystemThreadHandle inputThread_ = 0;

    std::deque<MessageBuffer*> pending_;
    std::atomic<uint64_t> outgoingBytes_{0};
    TrafficCounters sent_;
    TrafficCounters received_;

    struct AttachedStream {
        uint32_t id;
        StreamPort* port;
    };
    std::mutex streamsLock_;
    std::deque<AttachedStream> streams_;
    std::deque<MessageChannel*> retiredChannels_;
    uint32_t nextChannelId_ = kConnectionChannelId + 1;

    uint8_t input_[4096] = {};
    int32_t inputAt_ = 0;
    int32_t inputFill_ = 0;
    uint8_t output_[kOutputBuffer] = {};
    int32_t outputFill_ = 0;
    int32_t outputCapacity_ = kOutputBuffer;
};

// Sessions whose connections are gone, kept until their threads have ended.
class NetSessionList {
public:
    NetSessionList() = default;
    virtual ~NetSessionList();
    NetSessionList(const NetSessionList&) = delete;
    NetSessionList& operator=(const NetSessionList&) = delete;

    // The session is closed and kept until idle.
    void Add(NetSession* session);
    // Deletes the sessions whose threads ended and closes the others; with wait, repeats for up to
    // 5000 ms until none is left (the reset), without it returns at once (every tick).
    virtual void DrainAll(bool wait);
    int32_t Count() const;

private:
    NetSession* head_ = nullptr;
};

}  // namespace tvx
