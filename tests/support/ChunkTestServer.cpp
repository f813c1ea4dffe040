/*
 * Runs a small streaming server on the loopback address for client tests: handshake, commands,
 * paced media and shared objects. One thread accepts, and each connection gets a thread of its own
 * that decodes incoming messages, gathers the replies and does all the sending on its socket. Test
 * threads never write to a socket; they leave bytes in a connection's outbox, which its thread
 * sends on its next round. The mutex guards the settings, the logs and the outboxes shared between
 * these threads. Settings that shape the handshake or the connect answer must be made before the
 * client connects.
 */
#include "ChunkTestServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace tvx::test {

namespace {

// Outgoing messages are cut into chunks of this size, and Serve announces the same number to the
// client first. Both uses must stay on this constant, or the client would look for chunk headers
// in the wrong places.
constexpr uint32_t kServerChunkSize = 4096;
// Bytes in a handshake block, in either direction.
constexpr int kBlock = 1536;

// Sends everything or returns false. The sockets do not block, so a full send buffer shows up as
// EAGAIN; the function then waits up to a second for room and gives up if none comes. MSG_NOSIGNAL
// turns a vanished peer into an error, where SIGPIPE would end the whole test process.
bool SendAll(int fd, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd p{fd, POLLOUT, 0};
            if (poll(&p, 1, 1000) <= 0) return false;
            continue;
        }
        return false;
    }
    return true;
}

// Big-endian. The caller makes sure that four bytes are there. The cast to uint8_t matters because
// a plain char may be signed, and a byte of 0x80 or more would then spill ones over the higher
// bits.
uint32_t U32(const std::string& s, size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | static_cast<uint8_t>(s[at + i]);
    return v;
}

// A u16-length string of a shared-object message; false when it is cut.
bool ReadText(const std::string& s, size_t* at, size_t end, std::string* out) {
    // The position moves only on success. The bytes 00 03 followed by "abc" give "abc" and move it
    // by 5.
    if (*at + 2 > end) return false;
    const size_t n = static_cast<size_t>(static_cast<uint8_t>(s[*at])) << 8 | static_cast<uint8_t>(s[*at + 1]);
    if (*at + 2 + n > end) return false;
    *out = s.substr(*at + 2, n);
    *at += 2 + n;
    return true;
}

// The counterpart of ReadText; the length field limits a text to 65535 bytes.
std::string Text16(const std::string& text) { return WireU16(static_cast<uint32_t>(text.size())) + text; }

}  // namespace

// The port is left at 0, so the system picks a free one and getsockname reads it back; test
// processes running side by side do not collide. If a step fails, no accept thread is started, and
// the destructor copes with that.
ChunkTestServer::ChunkTestServer(int limitSeconds) : limitSeconds_(limitSeconds), start_(std::chrono::steady_clock::now()) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof at;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
        listen(listener_, 16) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &length) != 0)
        return;
    port_ = ntohs(at.sin_port);
    acceptThread_ = std::thread([this] { AcceptLoop(); });
}

// The order matters. The accept thread is joined first, so the connection list can no longer grow
// while it is walked without the lock. Sockets are closed after their threads have ended, since a
// descriptor closed earlier could be reused by the system while a thread still polls it.
ChunkTestServer::~ChunkTestServer() {
    stop_ = true;
    if (acceptThread_.joinable()) acceptThread_.join();
    for (auto& c : connections_)
        if (c->thread.joinable()) c->thread.join();
    for (auto& c : connections_)
        if (c->fd >= 0) close(c->fd);
    if (listener_ >= 0) close(listener_);
}

// The limit runs from construction, not from a client's arrival. The loops poll with timeouts of
// 10 to 20 ms and ask this each round, so a stop is noticed quickly.
bool ChunkTestServer::Expired() const {
    return stop_ || std::chrono::steady_clock::now() - start_ > std::chrono::seconds(limitSeconds_);
}

// The name is compared whole with the "app" member of the client's connect command.
void ChunkTestServer::RefuseApp(const std::string& app) {
    std::lock_guard<std::mutex> hold(lock_);
    refused_.insert(app);
}

// These follow level, code and description in the information object of a successful connect.
void ChunkTestServer::SetConnectExtras(std::vector<std::pair<std::string, AmfValue>> members) {
    std::lock_guard<std::mutex> hold(lock_);
    extras_ = std::move(members);
}

// The connect command is still logged, so a test can wait for it and then watch the client time
// out.
void ChunkTestServer::NeverAnswerConnect(bool never) {
    std::lock_guard<std::mutex> hold(lock_);
    neverAnswer_ = never;
}

// Applies to commands that reach the end of HandleMessage. A method without an entry is answered
// with a failed call.
void ChunkTestServer::SetCallAnswer(const std::string& method, CallAnswer answer) {
    std::lock_guard<std::mutex> hold(lock_);
    answers_[method] = std::move(answer);
}

// A command is its name, its call number and its values, one after another, on stream 0.
std::string ChunkTestServer::Command(const std::string& name, double id, const std::vector<AmfValue>& values) {
    std::string payload = AmfEncode(AmfValue::String(name)) + AmfEncode(AmfValue::Number(id));
    for (const AmfValue& v : values) payload += AmfEncode(v);
    return WireMessageBytes({3, 20, 0, 0, payload}, kServerChunkSize);
}

std::string ChunkTestServer::StreamCommand(uint32_t streamId, const std::string& name, double id,
                                           const std::vector<AmfValue>& values) {
    std::string payload = AmfEncode(AmfValue::String(name)) + AmfEncode(AmfValue::Number(id));
    for (const AmfValue& v : values) payload += AmfEncode(v);
    return WireMessageBytes({4, 20, streamId, 0, payload}, kServerChunkSize);
}

// Statuses carry call number 0, as no answer to them is expected.
std::string ChunkTestServer::StatusOf(uint32_t streamId, const std::string& code, const std::string& level) {
    return StreamCommand(streamId, "onStatus", 0,
                         {AmfValue::Null(), AmfValue::Object({{"level", AmfValue::String(level)},
                                                              {"code", AmfValue::String(code)}})});
}

std::string ChunkTestServer::UserControl(uint16_t event, uint32_t streamId) {
    return WireControl(4, WireU16(event) + WireU32(streamId));
}

// The file is split into tags when a client plays it, so replacing it here affects later plays and
// not one already running.
void ChunkTestServer::AddStreamFile(const std::string& name, const std::vector<uint8_t>& tvv) {
    std::lock_guard<std::mutex> hold(lock_);
    files_[name] = tvv;
}

// How far ahead of the clock media may be sent. With a lead of 1000, tags up to 1500 ms past the
// start go out after 500 ms.
void ChunkTestServer::SetStreamLead(int ms) {
    std::lock_guard<std::mutex> hold(lock_);
    lead_ = ms;
}

// A recorded stream gets one more user control event, number 4, when it starts playing.
void ChunkTestServer::SetStreamRecorded(bool recorded) {
    std::lock_guard<std::mutex> hold(lock_);
    recorded_ = recorded;
}

void ChunkTestServer::SetStreamEndEvent(int event) {
    std::lock_guard<std::mutex> hold(lock_);
    endEvent_ = event;
}

void ChunkTestServer::PushStreamMessage(uint32_t streamId, uint8_t type, uint32_t timestamp, const std::string& payload) {
    // Audio (8) and video (9) have channels of their own, and other types use the command channel,
    // the same split as in PaceStreams. The message goes to all connections past their handshake.
    SendRaw(WireMessageBytes({type == 8 ? 5u : type == 9 ? 6u : 4u, type, streamId, timestamp, payload}, kServerChunkSize));
}

void ChunkTestServer::PushUserControl(uint16_t event, uint32_t streamId) { SendRaw(UserControl(event, streamId)); }

void ChunkTestServer::PushStreamCommand(uint32_t streamId, const std::string& name, double id,
                                        const std::vector<AmfValue>& values) {
    SendRaw(StreamCommand(streamId, name, id, values));
}

// Pairs of stream id and length in the order received, taken by Serve from the client's user
// control event 3.
std::vector<std::pair<uint32_t, uint32_t>> ChunkTestServer::BufferLengths() {
    std::lock_guard<std::mutex> hold(lock_);
    return bufferLengths_;
}

// Counts tags queued by PaceStreams, without those skipped because the client turned audio or
// video off.
int ChunkTestServer::MediaSent() {
    std::lock_guard<std::mutex> hold(lock_);
    return mediaSent_;
}

// The TVV layout: "TVV", version, flags, u32 header size, u32 0, then tags of an 11-byte header, the
// payload and the u32 size of the tag.
static std::vector<std::pair<uint8_t, std::pair<uint32_t, std::string>>> TagsOf(const std::vector<uint8_t>& b) {
    std::vector<std::pair<uint8_t, std::pair<uint32_t, std::string>>> tags;
    // 13 bytes are the 9-byte header and the u32 after it. Anything shorter or with another
    // signature gives no tags, and playing it ends at once.
    if (b.size() < 13 || b[0] != 'T' || b[1] != 'V' || b[2] != 'V') return tags;
    auto u32 = [&](size_t at) { return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3]; };
    auto u24 = [&](size_t at) { return uint32_t{b[at]} << 16 | uint32_t{b[at + 1]} << 8 | b[at + 2]; };
    // The header says how long it is, and the extra 4 skip the u32 behind it: a size of 9 puts the
    // first tag at byte 13.
    size_t at = u32(5) + 4;
    while (at + 11 <= b.size()) {
        const uint32_t length = u24(at + 1);
        // A tag cut off by the end of the file is dropped, and those before it are kept.
        if (at + 11 + length > b.size()) break;
        // The low 24 bits come first and the top byte after them: 00 00 10 then 01 is 0x01000010,
        // or 16777232 ms.
        const uint32_t timestamp = u24(at + 4) | uint32_t{b[at + 7]} << 24;
        tags.push_back({b[at], {timestamp, std::string(b.begin() + static_cast<long>(at + 11),
                                                       b.begin() + static_cast<long>(at + 11 + length))}});
        at += 11 + length + 4;
    }
    return tags;
}

// Picks the first tag at or after the wanted time and sets the clock so that this tag is due at
// once. With tags at 0, 40 and 80 and a start of 50, playing begins at 80. A start past the last
// tag leaves nothing to send, and PaceStreams then ends the stream on its next call. The caller
// holds the lock, because a shared setting is read here.
void ChunkTestServer::StartPlaying(Playing* p, uint32_t streamId, uint32_t fromMs, bool seek, std::string* out) {
    p->next = 0;
    while (p->next < p->tags.size() && p->tags[p->next].second.first < fromMs) ++p->next;
    p->baseTimestamp = p->next < p->tags.size() ? p->tags[p->next].second.first : fromMs;
    p->startedAt = std::chrono::steady_clock::now();
    p->active = true;
    p->paused = false;
    *out += UserControl(0, streamId);
    if (recorded_) *out += UserControl(4, streamId);
    if (seek) *out += StatusOf(streamId, "NetStream.Seek.Notify", "status");
    *out += StatusOf(streamId, "NetStream.Play.Reset", "status");
    *out += StatusOf(streamId, "NetStream.Play.Start", "status");
}

// Queues the tags that have come due on the connection's streams. Serve calls it with the lock
// held on each round, so media go out in small steps of about the poll timeout.
void ChunkTestServer::PaceStreams(Connection* c, std::string* out) {
    const auto now = std::chrono::steady_clock::now();
    for (auto& [id, p] : c->streams) {
        if (!p.active || p.paused) continue;
        const int64_t elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - p.startedAt).count();
        while (p.next < p.tags.size()) {
            const auto& tag = p.tags[p.next];
            // Times count from the tag that playing began with, though the timestamps sent are
            // those of the file.
            if (static_cast<int64_t>(tag.second.first) - p.baseTimestamp > elapsed + lead_) break;
            ++p.next;
            // The position has already moved on, so media skipped while turned off are not sent
            // later when the client turns them on again.
            if ((tag.first == 8 && !p.audio) || (tag.first == 9 && !p.video)) continue;
            *out += WireMessageBytes({tag.first == 8 ? 5u : tag.first == 9 ? 6u : 4u, tag.first, id, tag.second.first,
                                      tag.second.second},
                                     kServerChunkSize);
            ++mediaSent_;
        }
        if (p.next >= p.tags.size()) {
            // Clearing this first makes the end be reported once. With a lead, the stop goes out
            // that much before the last tag's own time.
            p.active = false;
            *out += UserControl(static_cast<uint16_t>(endEvent_), id);
            *out += StatusOf(id, "NetStream.Play.Stop", "status");
        }
    }
}

// The null takes the place before the arguments, where a command has its command object.
void ChunkTestServer::CallClient(const std::string& name, double id, const std::vector<AmfValue>& args) {
    std::vector<AmfValue> values{AmfValue::Null()};
    values.insert(values.end(), args.begin(), args.end());
    SendRaw(Command(name, id, values));
}

// Bytes are only queued here and leave with the connection's next round. A connection still in its
// handshake is passed over and does not get them later.
void ChunkTestServer::SendRaw(const std::string& bytes) {
    std::lock_guard<std::mutex> hold(lock_);
    for (auto& c : connections_)
        if (c->ready) c->outbox += bytes;
}

// Each serving loop sends what it has gathered before it ends. Connections accepted afterwards are
// not affected.
void ChunkTestServer::CloseAll() {
    std::lock_guard<std::mutex> hold(lock_);
    for (auto& c : connections_) c->close = true;
}

// Read when a connection's greeting is put together, so a later change does not reach clients
// already greeted.
void ChunkTestServer::SetPeerBandwidth(uint32_t value, uint8_t type) {
    std::lock_guard<std::mutex> hold(lock_);
    peerBandwidth_ = value;
    peerType_ = type;
}

// Counts what the main loop of Serve reads. The handshake is left out, and so are bytes that
// arrived together with its last block.
uint64_t ChunkTestServer::BytesReceived() { return bytesReceived_.load(); }

int ChunkTestServer::Accepted() {
    std::lock_guard<std::mutex> hold(lock_);
    return accepted_;
}

int ChunkTestServer::EchoesMatched() {
    std::lock_guard<std::mutex> hold(lock_);
    return echoesMatched_;
}

// A wrong echo is counted, but the connection goes on.
int ChunkTestServer::EchoesWrong() {
    std::lock_guard<std::mutex> hold(lock_);
    return echoesWrong_;
}

// Read once per connection, right after the handshake; a running connection keeps the setting it
// began with.
void ChunkTestServer::SetTrafficRecorded(bool recorded) {
    std::lock_guard<std::mutex> hold(lock_);
    recordTraffic_ = recorded;
}

// Concerns data messages on stream 0, which come back unchanged when this is on and are dropped
// when it is off.
void ChunkTestServer::SetEchoData(bool echo) {
    std::lock_guard<std::mutex> hold(lock_);
    echoData_ = echo;
}

// Returned as a copy, so the caller can go through it while the serving threads add more.
std::vector<WireRecord> ChunkTestServer::Traffic() {
    std::lock_guard<std::mutex> hold(lock_);
    return traffic_;
}

std::vector<ServerCommand> ChunkTestServer::Commands() {
    std::lock_guard<std::mutex> hold(lock_);
    return commands_;
}

// The predicate runs without the lock, because it will often call accessors that take it, and this
// mutex cannot be taken twice by one thread. The short wait also catches changes that notify
// nobody, such as the byte counter. The last check decides when the time is up, so a timeout of 0
// still tests once.
bool ChunkTestServer::WaitFor(const std::function<bool()>& predicate, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (predicate()) return true;
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait_for(hold, std::chrono::milliseconds(10));
    }
    return predicate();
}

void ChunkTestServer::AcceptLoop() {
    while (!Expired()) {
        pollfd p{listener_, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        // Non-blocking, which SendAll relies on for its own time limit.
        const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) continue;
        std::lock_guard<std::mutex> hold(lock_);
        auto c = std::make_unique<Connection>();
        c->fd = fd;
        c->index = accepted_++;
        Connection* raw = c.get();
        connections_.push_back(std::move(c));
        // The raw pointer stays good when the list grows, as only the owning pointers move. Ended
        // connections stay in the list until the destructor, so shared objects and held answers
        // can refer to them too.
        raw->thread = std::thread([this, raw] { Serve(raw); });
        changed_.notify_all();
    }
    // Past its limit nothing is served: a client that comes now is refused rather than left waiting.
    shutdown(listener_, SHUT_RDWR);
}

// The life of one connection: handshake, greeting, then rounds of handling, sending and reading
// until the peer goes, a close is asked for or the time is up. The socket is shut down here but
// closed in the destructor.
void ChunkTestServer::Serve(Connection* c) {
    std::string in;
    // Reads until n bytes are there (or the server stops / the peer goes).
    auto need = [&](size_t n) {
        while (in.size() < n && !Expired()) {
            pollfd p{c->fd, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            char buffer[65536];
            const ssize_t got = recv(c->fd, buffer, sizeof buffer, 0);
            // Zero means the peer has closed, and a negative result counts as gone too.
            if (got <= 0) return false;
            in.append(buffer, static_cast<size_t>(got));
        }
        return in.size() >= n;
    };
    // A version byte, which is not checked, and the client's first block.
    if (!need(1 + kBlock)) return;
    const std::string c1 = in.substr(1, kBlock);
    in.erase(0, 1 + kBlock);
    std::string s1(kBlock, '\0');
    // A fixed pattern, so that a faulty echo can be told apart; the first eight bytes stay zero.
    for (int i = 8; i < kBlock; ++i) s1[i] = static_cast<char>(i * 7 + 3);
    const std::string answer = "\x03" + s1 + c1;
    // Sends the 3073 bytes of the answer one at a time, to try a client that must cope with a
    // handshake in pieces. Without TCP_NODELAY the system could gather the bytes again. A pause of
    // 100 microseconds spreads them over at least 0.3 s.
    if (const int pause = trickleUs_.load(); pause > 0) {
        const int one = 1;
        setsockopt(c->fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        for (char byte : answer) {
            if (Expired() || !SendAll(c->fd, std::string(1, byte))) return;
            std::this_thread::sleep_for(std::chrono::microseconds(pause));
        }
    } else if (!SendAll(c->fd, answer)) {
        return;
    }
    if (!need(kBlock)) return;
    const std::string c2 = in.substr(0, kBlock);
    in.erase(0, kBlock);
    {
        std::lock_guard<std::mutex> hold(lock_);
        // Bytes 4 to 7 are left out of the comparison, so the client may put its own value there.
        const bool echo = c2.compare(0, 4, s1, 0, 4) == 0 && c2.compare(8, kBlock - 8, s1, 8, kBlock - 8) == 0;
        ++(echo ? echoesMatched_ : echoesWrong_);
        // From here on pushed bytes are queued for this connection. They still follow the
        // greeting, as the outbox is first emptied in the loop below.
        c->ready = true;
        changed_.notify_all();
    }
    std::string hello;
    {
        std::lock_guard<std::mutex> hold(lock_);
        // The chunk size comes first, because what follows is cut to it.
        hello = WireControl(1, WireU32(kServerChunkSize)) + WireControl(5, WireU32(2500000)) +
                WireControl(6, WireU32(peerBandwidth_) + std::string(1, static_cast<char>(peerType_)));
    }
    // The server's own messages are read back from its bytes, so that a test sees what went out.
    ChunkWireReader sentReader;
    bool recording = true;
    {
        std::lock_guard<std::mutex> hold(lock_);
        recording = recordTraffic_;
    }
    // The reader needs the bytes from the very beginning to find where messages end. That is why
    // the greeting is fed in as well and why recording cannot be switched on halfway.
    auto record = [&](ChunkWireReader& wire, const std::string& bytes, bool sent) {
        if (!recording) return;
        wire.Feed(bytes);
        std::lock_guard<std::mutex> hold(lock_);
        for (const WireMessage& m : wire.Take())
            traffic_.push_back({c->index, sent, m.channel, m.type, m.streamId, m.payload.size()});
    };
    record(sentReader, hello, true);
    if (!SendAll(c->fd, hello)) return;

    ChunkWireReader reader;
    uint64_t received = 0;
    uint64_t lastAck = 0;
    uint32_t window = 250000;
    // The client may send its first messages along with the last handshake block. Those bytes are
    // already in hand, and polling the socket would not show them again.
    reader.Feed(in);
    received += in.size();
    for (;;) {
        std::string out;
        bool close = false;
        for (const WireMessage& m : reader.Take()) {
            if (recording) {
                std::lock_guard<std::mutex> hold(lock_);
                traffic_.push_back({c->index, false, m.channel, m.type, m.streamId, m.payload.size()});
            }
            // The client sets how much it may send before it wants an acknowledgement; until then
            // 250000 is assumed.
            if (m.channel == 2 && m.type == 5 && m.payload.size() >= 4) window = U32(m.payload, 0);
            if (m.type == 4 && m.payload.size() >= 10 && m.payload[0] == 0 && m.payload[1] == 3) {
                std::lock_guard<std::mutex> hold(lock_);
                bufferLengths_.push_back({U32(m.payload, 2), U32(m.payload, 6)});
                changed_.notify_all();
            }
            // Called without the lock, which HandleMessage takes for itself.
            HandleMessage(c, m, &out, &close);
        }
        {
            std::lock_guard<std::mutex> hold(lock_);
            PaceStreams(c, &out);
        }
        // Acknowledged after more than half the window, well before the client would have to wait:
        // with 250000 that is at 125001 bytes. The number reported is the running total in 32
        // bits.
        if (received - lastAck > window / 2) {
            out += WireControl(3, WireU32(static_cast<uint32_t>(received)));
            lastAck = received;
        }
        {
            std::lock_guard<std::mutex> hold(lock_);
            // Queued bytes follow the direct replies of the same round.
            out += c->outbox;
            c->outbox.clear();
            close = close || c->close;
        }
        if (!out.empty()) {
            record(sentReader, out, true);
            if (!SendAll(c->fd, out)) break;
        }
        // Checked after sending, so a refused client still receives the error that explains the
        // close.
        if (close || Expired() || reader.Failed()) break;
        bool stalled = false;
        {
            std::lock_guard<std::mutex> hold(lock_);
            stalled = stalled_;
            if (stalled && !c->stallSeen) {
                c->stallSeen = true;
                changed_.notify_all();
            }
        }
        // While stalled, the loop keeps sending and pacing but leaves incoming bytes in the
        // socket, so the client's own sending backs up.
        if (stalled) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        pollfd p{c->fd, POLLIN, 0};
        // The short timeout keeps media and pushed bytes moving when the client is silent.
        if (poll(&p, 1, 10) <= 0) continue;
        char buffer[65536];
        const ssize_t got = recv(c->fd, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        received += static_cast<uint64_t>(got);
        bytesReceived_ += static_cast<uint64_t>(got);
        reader.Feed(buffer, static_cast<size_t>(got));
    }
    std::lock_guard<std::mutex> hold(lock_);
    // Otherwise changes by others would go on being queued for a connection that nobody serves.
    for (auto& [key, so] : sharedObjects_) so.users.erase(c);
    shutdown(c->fd, SHUT_RDWR);
    c->ready = false;
    changed_.notify_all();
}

std::vector<ChunkTestServer::Published> ChunkTestServer::PublishedMessages() {
    std::lock_guard<std::mutex> hold(lock_);
    return published_;
}

// Must be called without the lock. The wait gives it up between checks, which the serving loops
// need in order to report that they have seen the stall.
void ChunkTestServer::StallReading(bool stall) {
    std::unique_lock<std::mutex> hold(lock_);
    stalled_ = stall;
    // Forgets an earlier stall, so each loop has to confirm this one.
    for (auto& c : connections_) c->stallSeen = false;
    if (!stall) return;
    // A serving loop may be in the middle of a read when the stall begins: wait until each has come round
    // to it, so that nothing more is read or acknowledged once this returns.
    auto reached = [&] {
        for (auto& c : connections_)
            if (c->ready && !c->stallSeen) return false;
        return true;
    };
    while (!reached() && !Expired()) changed_.wait_for(hold, std::chrono::milliseconds(10));
}

// Read when the handshake is answered; 0 sends the answer in one piece.
void ChunkTestServer::TrickleHandshake(int microsecondsPerByte) { trickleUs_ = microsecondsPerByte; }

// Sorts a message by type: shared objects, data, media, then commands. Replies are added to the
// caller's string and not sent here. Setting close ends the connection once they are out.
void ChunkTestServer::HandleMessage(Connection* c, const WireMessage& m, std::string* reply, bool* close) {
    if (m.type == 19 && m.streamId == 0) {
        std::lock_guard<std::mutex> hold(lock_);
        HandleSharedObject(c, m.payload, reply);
        changed_.notify_all();
        return;
    }
    if (m.type == 18 && m.streamId == 0) {
        bool echo = false;
        {
            std::lock_guard<std::mutex> hold(lock_);
            echo = echoData_;
        }
        if (echo) *reply += WireMessageBytes(m, kServerChunkSize);
        return;
    }
    if (m.type == 8 || m.type == 9 || m.type == 18) {
        std::lock_guard<std::mutex> hold(lock_);
        // The arrival time is kept beside the timestamp, so a test can compare the client's pacing
        // with the real clock.
        published_.push_back({m.streamId, m.type, m.timestamp, m.payload, std::chrono::steady_clock::now()});
        changed_.notify_all();
        return;
    }
    if (m.type != 20) return;
    bool ok = false;
    std::vector<AmfValue> values = AmfDecodeAll(m.payload, &ok);
    // A command needs at least a text name and a call number; anything else is ignored without an
    // answer.
    if (values.size() < 2 || values[0].kind != AmfValue::kString) return;
    ServerCommand command;
    command.connection = c->index;
    command.streamId = m.streamId;
    command.name = values[0].text;
    command.id = values[1].number;
    command.values.assign(values.begin() + 2, values.end());
    // Held to the end of the function, as the branches below use the shared files, publishers and
    // answers.
    std::lock_guard<std::mutex> hold(lock_);
    commands_.push_back(command);
    changed_.notify_all();
    const std::string& name = command.name;
    if (name == "connect") {
        if (neverAnswer_) return;
        std::string app;
        if (!command.values.empty())
            if (const AmfValue* a = command.values[0].Member("app")) app = a->text;
        // The error is queued before the close, and the loop in Serve sends it first.
        if (refused_.count(app)) {
            *reply += Command("_error", command.id,
                              {AmfValue::Null(), AmfValue::Object({{"level", AmfValue::String("error")},
                                                                   {"code", AmfValue::String("NetConnection.Connect.Rejected")},
                                                                   {"description", AmfValue::String("refused")}})});
            *close = true;
            return;
        }
        std::vector<std::pair<std::string, AmfValue>> info{{"level", AmfValue::String("status")},
                                                           {"code", AmfValue::String("NetConnection.Connect.Success")},
                                                           {"description", AmfValue::String("welcome")}};
        info.insert(info.end(), extras_.begin(), extras_.end());
        // Later used as the first part of the key of shared objects, so the same object name under
        // two apps stays separate.
        c->app = app;
        *reply += Command("_result", command.id, {AmfValue::Object({}), AmfValue::Object(info)});
        return;
    }
    if (name == "createStream") {
        *reply += Command("_result", command.id, {AmfValue::Null(), AmfValue::Number(c->nextStreamId++)});
        return;
    }
    if (m.streamId != 0) {
        Playing& p = c->streams[m.streamId];
        // The value at 0 is the command object's place; the first real argument is at 1.
        const AmfValue* first = command.values.size() > 1 ? &command.values[1] : nullptr;
        if (name == "play" && first && first->kind == AmfValue::kString) {
            auto file = files_.find(first->text);
            if (file == files_.end()) {
                p.active = false;
                *reply += StatusOf(m.streamId, "NetStream.Play.StreamNotFound", "error");
            } else {
                p.tags = TagsOf(file->second);
                // Milliseconds. A missing or negative start plays from the beginning.
                const double start = command.values.size() > 2 && command.values[2].kind == AmfValue::kNumber
                                         ? command.values[2].number
                                         : 0;
                p.audio = p.video = true;
                StartPlaying(&p, m.streamId, start > 0 ? static_cast<uint32_t>(start) : 0, false, reply);
            }
        } else if (name == "seek" && first && first->kind == AmfValue::kNumber && !p.tags.empty()) {
            StartPlaying(&p, m.streamId, first->number > 0 ? static_cast<uint32_t>(first->number) : 0, true, reply);
        } else if (name == "pause") {
            // Without a boolean argument the command switches between paused and playing.
            const bool pause = first && first->kind == AmfValue::kBoolean ? first->boolean : !p.paused;
            if (p.paused && !pause) {
                // Resumes where it stopped: the clock starts again from the next tag.
                p.baseTimestamp = p.next < p.tags.size() ? p.tags[p.next].second.first : p.baseTimestamp;
                // The time spent paused must not count: after a pause of 5 s, the old clock would
                // release 5 s of media in one burst.
                p.startedAt = std::chrono::steady_clock::now();
            }
            p.paused = pause;
        } else if ((name == "receiveAudio" || name == "receiveVideo") && first && first->kind == AmfValue::kBoolean) {
            (name == "receiveAudio" ? p.audio : p.video) = first->boolean;
        } else if (name == "publish" && first && first->kind == AmfValue::kString) {
            // A name belongs to the stream that published it first. The same stream may publish it
            // again, while another one gets the error.
            auto held = publishers_.find(first->text);
            if (held != publishers_.end() && held->second != std::make_pair(c, m.streamId)) {
                *reply += StatusOf(m.streamId, "NetStream.Publish.BadName", "error");
            } else {
                publishers_[first->text] = {c, m.streamId};
                *reply += StatusOf(m.streamId, "NetStream.Publish.Start", "status");
            }
        } else if (name == "closeStream") {
            p.active = false;
            // Gives back the names this stream held, so that others can publish them.
            for (auto it = publishers_.begin(); it != publishers_.end();)
                it = it->second == std::make_pair(c, m.streamId) ? publishers_.erase(it) : std::next(it);
        }
    }
    if (name == "deleteStream") c->streams.erase(command.values.size() > 1 ? static_cast<uint32_t>(command.values[1].number) : 0);
    // Answers from the client and calls numbered 0 want no reply. The stream commands above come
    // through here as well, so one with a nonzero number is also answered.
    if (name == "_result" || name == "_error" || command.id == 0) return;
    auto it = answers_.find(name);
    if (it != answers_.end() && it->second.kind == CallAnswer::kSilent) return;
    if (it != answers_.end() && it->second.kind == CallAnswer::kValue) {
        *reply += Command("_result", command.id, {AmfValue::Null(), it->second.value});
        return;
    }
    *reply += Command("_error", command.id,
                      {AmfValue::Null(), AmfValue::Object({{"level", AmfValue::String("error")},
                                                           {"code", AmfValue::String("NetConnection.Call.Failed")}})});
}

// ---- shared objects ----

std::string ChunkTestServer::SharedEvent(uint8_t type, const std::string& body) {
    // Type byte, u32 length, body: a body of 7 bytes makes an event of 12.
    return std::string(1, static_cast<char>(type)) + WireU32(static_cast<uint32_t>(body.size())) + body;
}

std::string ChunkTestServer::SharedMessage(const std::string& name, uint32_t version, uint32_t flags,
                                           const std::string& events) {
    const std::string payload = Text16(name) + WireU32(version) + WireU32(flags) + WireU32(0) + events;
    return WireMessageBytes({3, 19, 0, 0, payload}, kServerChunkSize);
}

// Goes through the outboxes, because the other sockets belong to other threads. Each user gets the
// message with the flags it connected with. The caller holds the lock.
void ChunkTestServer::SendToUsers(SharedObject& so, const std::string& object, Connection* except,
                                  const std::string& events) {
    for (const auto& [user, flags] : so.users)
        if (user != except) user->outbox += SharedMessage(object, so.version, flags, events);
}

// Applies the events of one message to the server's copy of the object. Confirmations for the
// sender and news for the others are gathered along the way and sent after the last event. The
// caller holds the lock.
void ChunkTestServer::HandleSharedObject(Connection* c, const std::string& payload, std::string* reply) {
    size_t at = 0;
    std::string name;
    // The 12 bytes after the name are the version, the flags and a u32 that is not used.
    if (!ReadText(payload, &at, payload.size(), &name) || at + 12 > payload.size()) return;
    const uint32_t version = U32(payload, at);
    const uint32_t flags = U32(payload, at + 4);
    at += 12;
    // The extra argument of connect follows a "?"; the object is the name before it.
    const std::string object = name.substr(0, name.find('?'));
    // The first mention of an object creates it.
    SharedObject& so = sharedObjects_[c->app + "/" + object];
    std::string successNames, toOthers, toAll;
    while (at + 5 <= payload.size()) {
        const uint8_t type = static_cast<uint8_t>(payload[at]);
        const uint32_t length = U32(payload, at + 1);
        at += 5;
        // Compared with what is left, since adding a huge length to the position might overflow.
        if (length > payload.size() - at) break;
        const size_t end = at + length;
        SharedObjectEvent event;
        event.connection = c->index;
        event.object = name;
        event.version = version;
        event.flags = flags;
        event.type = type;
        size_t p = at;
        if (type == 3 || type == 10) {
            if (!ReadText(payload, &p, end, &event.member)) break;
        }
        if (type == 3 || type == 6) {
            bool ok = false;
            event.values = AmfDecodeAll(payload.substr(p, end - p), &ok);
        }
        // Logged before it is applied, so events that change nothing are listed as well.
        sharedEvents_.push_back(event);
        switch (type) {
            case 1: {
                so.users[c] = flags;
                std::string answer = SharedEvent(11, "");
                // A client at the current version gets just the acceptance. Otherwise its copy is
                // cleared with event 8 and filled again member by member: with the server at 3, a
                // client at 2 is sent everything.
                if (version == 0 || version != so.version) {
                    answer += SharedEvent(8, "");
                    for (const auto& [member, value] : so.members) answer += SharedEvent(4, Text16(member) + AmfEncode(value));
                }
                const std::string message = SharedMessage(object, so.version, flags, answer);
                if (holdShared_)
                    heldShared_.push_back({c, message});
                else
                    *reply += message;
                break;
            }
            case 2:
                so.users.erase(c);
                break;
            case 3: {
                if (event.values.empty()) break;
                ++so.version;
                bool found = false;
                for (auto& [member, value] : so.members)
                    if (member == event.member) value = event.values[0], found = true;
                if (!found) so.members.push_back({event.member, event.values[0]});
                // The sender already has the value, so it gets the name alone as confirmation,
                // while the others get name and value.
                successNames += Text16(event.member);
                toOthers += SharedEvent(4, Text16(event.member) + AmfEncode(event.values[0]));
                break;
            }
            case 10: {
                // The version rises even if there was no such member.
                ++so.version;
                for (size_t i = 0; i < so.members.size(); ++i)
                    if (so.members[i].first == event.member) so.members.erase(so.members.begin() + static_cast<long>(i));
                successNames += Text16(event.member);
                toOthers += SharedEvent(9, Text16(event.member));
                break;
            }
            // A message to all users, passed on as it came. The sender receives it too, and the
            // version stays the same.
            case 6:
                toAll += SharedEvent(6, payload.substr(at, length));
                break;
            default:
                break;
        }
        at = end;
    }
    if (!toOthers.empty()) SendToUsers(so, object, c, toOthers);
    if (!toAll.empty()) SendToUsers(so, object, nullptr, toAll);
    if (!successNames.empty()) {
        // One confirmation covers all changes and carries the final version: two sets on version 5
        // are confirmed together with 7.
        const std::string confirm = SharedMessage(object, so.version, flags, SharedEvent(5, successNames));
        if (holdShared_)
            heldShared_.push_back({c, confirm});
        else
            *reply += confirm;
    }
}

// Holds back connect answers and confirmations for shared objects, so a test can look at the
// client before they arrive. Letting go queues them in their original order.
void ChunkTestServer::HoldSharedAnswers(bool hold) {
    std::lock_guard<std::mutex> guard(lock_);
    holdShared_ = hold;
    if (hold) return;
    for (auto& [c, bytes] : heldShared_) c->outbox += bytes;
    heldShared_.clear();
}

// A change made by the server itself: no connection is left out of the news, and the object is
// created if need be.
void ChunkTestServer::SetSharedValue(const std::string& app, const std::string& object, const std::string& member,
                                     const AmfValue& value) {
    std::lock_guard<std::mutex> hold(lock_);
    SharedObject& so = sharedObjects_[app + "/" + object];
    ++so.version;
    bool found = false;
    for (auto& [name, v] : so.members)
        if (name == member) v = value, found = true;
    if (!found) so.members.push_back({member, value});
    SendToUsers(so, object, nullptr, SharedEvent(4, Text16(member) + AmfEncode(value)));
}

// The output is left untouched when the object or the member does not exist.
bool ChunkTestServer::SharedValue(const std::string& app, const std::string& object, const std::string& member,
                                  AmfValue* out) {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = sharedObjects_.find(app + "/" + object);
    if (it == sharedObjects_.end()) return false;
    for (const auto& [name, value] : it->second.members)
        if (name == member) {
            *out = value;
            return true;
        }
    return false;
}

// Looks the object up without creating it, so asking changes nothing; an unknown object gives 0.
uint32_t ChunkTestServer::SharedVersion(const std::string& app, const std::string& object) {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = sharedObjects_.find(app + "/" + object);
    return it == sharedObjects_.end() ? 0 : it->second.version;
}

// Connections that have released the object or gone away no longer count.
int ChunkTestServer::SharedUsers(const std::string& app, const std::string& object) {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = sharedObjects_.find(app + "/" + object);
    return it == sharedObjects_.end() ? 0 : static_cast<int>(it->second.users.size());
}

std::vector<SharedObjectEvent> ChunkTestServer::SharedObjectEvents() {
    std::lock_guard<std::mutex> hold(lock_);
    return sharedEvents_;
}

}  // namespace tvx::test
