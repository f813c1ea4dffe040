// A loopback chunk-stream server for tests of NetConnection, written from the protocol with the suite's
// own chunk reader and writer (ChunkWire) and AMF0 codec (TestAmf), not the player's. It answers the
// handshake (S1, then S2 = C1) and checks C2 against S1; sends set chunk size, window size and peer
// bandwidth; answers connect with _result {code NetConnection.Connect.Success} plus the members the test
// gives, or with _error {code NetConnection.Connect.Rejected} and a close for an application the test
// refuses; answers calls from the test's table; calls client methods on the test's command and records
// the answers; acknowledges by the client's window. On command it misbehaves: never answers connect,
// sends any bytes, closes every connection.
//
// Shared objects (messages of type 19) are kept per application and name, each with its members and a
// version that every change or deletion moves on. A use attaches the connection and is answered with the
// end of the initial synchronisation, then (unless the user's version is the server's and not 0) a clear
// and one change per member; a change or delete request is confirmed to its sender (success) and passed
// to the other users (change, delete); a handler call goes to every user; a release detaches. Every event
// received is recorded.
//
// Bounded: it listens on 127.0.0.1 at a port the system picks, stops by itself after its time limit, and
// the destructor closes every connection and joins its threads.
#pragma once
#include "support/TestServerLimit.h"
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ChunkWire.h"
#include "TestAmf.h"

namespace tvx::test {

// A command as the server decoded it: name, transaction id and the values after them.
struct ServerCommand {
    int connection = 0;
    uint32_t streamId = 0;  // the message's stream id (0: the connection's)
    std::string name;
    double id = 0;
    std::vector<AmfValue> values;  // everything after the id (the command object first)
};

// One event of a shared-object message the server received.
struct SharedObjectEvent {
    int connection = 0;
    std::string object;  // as the message named it (with "?..." for a use with an extra argument)
    uint32_t version = 0;
    uint32_t flags = 0;
    uint8_t type = 0;
    std::string member;           // change and delete requests
    std::vector<AmfValue> values; // the value of a change; the handler and its arguments of a send
};

// One whole message on a connection after the handshake, as the suite's own chunk reader cut it from
// the bytes the server sent or received.
struct WireRecord {
    int connection = 0;
    bool sent = false;
    uint32_t channel = 0;
    uint8_t type = 0;
    uint32_t streamId = 0;
    size_t length = 0;
};

struct CallAnswer {
    enum Kind { kValue, kError, kSilent } kind = kValue;
    AmfValue value;
};

class ChunkTestServer {
public:
    explicit ChunkTestServer(int limitSeconds = kTestServerLimitSeconds);
    ~ChunkTestServer();
    ChunkTestServer(const ChunkTestServer&) = delete;
    ChunkTestServer& operator=(const ChunkTestServer&) = delete;

    int Port() const { return port_; }

    // Set before clients connect.
    void RefuseApp(const std::string& app);
    void SetConnectExtras(std::vector<std::pair<std::string, AmfValue>> members);
    void NeverAnswerConnect(bool never);
    void SetCallAnswer(const std::string& method, CallAnswer answer);
    // The peer bandwidth announced after the handshake (2500000, dynamic, unless set).
    void SetPeerBandwidth(uint32_t value, uint8_t type);

    // Sent to every connection that finished its handshake.
    void CallClient(const std::string& name, double id, const std::vector<AmfValue>& args);
    void SendRaw(const std::string& bytes);
    void CloseAll();

    // Shared objects of an application: a member changed by the server itself (passed to every user),
    // what the server holds, and the events received so far.
    void SetSharedValue(const std::string& app, const std::string& object, const std::string& member,
                        const AmfValue& value);
    bool SharedValue(const std::string& app, const std::string& object, const std::string& member, AmfValue* out);
    uint32_t SharedVersion(const std::string& app, const std::string& object);
    int SharedUsers(const std::string& app, const std::string& object);
    std::vector<SharedObjectEvent> SharedObjectEvents();
    // While held, the answers to uses and the confirmations (success) of change and delete requests wait
    // until the hold ends.
    void HoldSharedAnswers(bool hold);
    // Shared-object message bytes as the server sends them (type 19 on stream 0), for scripted events.
    static std::string SharedEvent(uint8_t type, const std::string& body);
    static std::string SharedMessage(const std::string& name, uint32_t version, uint32_t flags, const std::string& events);
    // Stream mode. createStream answers ids 1, 2, 3 ... per connection; play NAME plays a file the test
    // added: stream begin, stream is recorded (when set), NetStream.Play.Reset and Play.Start, the tags
    // paced by their timestamps (sent 'lead' ms ahead of real time), then the end event (1 stream end or
    // 2 stream dry) and Play.Stop. seek(ms) begins the stream again from the first tag at or after ms
    // with Seek.Notify; pause stops sending; receiveAudio/receiveVideo(false) drop that type;
    // closeStream stops.
    void AddStreamFile(const std::string& name, const std::vector<uint8_t>& tvv);
    void SetStreamLead(int ms);
    void SetStreamRecorded(bool recorded);
    void SetStreamEndEvent(int event);
    // To every connection's stream of that id, at once.
    void PushStreamMessage(uint32_t streamId, uint8_t type, uint32_t timestamp, const std::string& payload);
    void PushUserControl(uint16_t event, uint32_t streamId);
    void PushStreamCommand(uint32_t streamId, const std::string& name, double id, const std::vector<AmfValue>& values);
    // Set-buffer-length user controls received: (stream id, ms).
    std::vector<std::pair<uint32_t, uint32_t>> BufferLengths();
    // Media messages sent by the pacing, all streams together.
    int MediaSent();

    int Accepted();
    // Bytes received after the handshakes, all connections together.
    uint64_t BytesReceived();
    // Connections whose C2 was S1 with bytes 4-7 changed, and those whose C2 was anything else.
    int EchoesMatched();
    int EchoesWrong();
    std::vector<ServerCommand> Commands();
    // Every message sent and received so far (scripted raw bytes may leave the sent side unreadable).
    std::vector<WireRecord> Traffic();
    // Set before clients connect: whether traffic is recorded (on unless a benchmark turns it off), and
    // whether data messages (type 18) come back to their sender as they came.
    void SetTrafficRecorded(bool recorded);
    void SetEchoData(bool echo);
    // Publishing: the media and data messages clients publish, as they arrived; a name published on one
    // stream is refused (NetStream.Publish.BadName) to another until that one closes.
    struct Published {
        uint32_t streamId = 0;
        uint8_t type = 0;
        uint32_t timestamp = 0;
        std::string payload;
        std::chrono::steady_clock::time_point arrival;
    };
    std::vector<Published> PublishedMessages();
    // While stalled the server reads nothing (a slow link); acknowledgements stop with it. StallReading(true)
    // returns once every connection's loop has come round to the stall: nothing is read after it.
    void StallReading(bool stall);
    // Set before clients connect: the handshake's answer goes out one byte per send, this long apart (a
    // slow or hostile link); 0 sends it whole.
    void TrickleHandshake(int microsecondsPerByte);
    // Waits until the predicate holds or the time passes; true when it held.
    bool WaitFor(const std::function<bool()>& predicate, int timeoutMs);

private:
    struct Playing {
        std::vector<std::pair<uint8_t, std::pair<uint32_t, std::string>>> tags;  // type, (timestamp, payload)
        size_t next = 0;
        bool active = false;
        bool paused = false;
        bool audio = true, video = true;
        uint32_t baseTimestamp = 0;
        std::chrono::steady_clock::time_point startedAt;
    };
    struct Connection {
        int fd = -1;
        int index = 0;
        std::string app;
        bool ready = false;  // handshake done
        std::string outbox;
        bool close = false;
        std::thread thread;
        uint32_t nextStreamId = 1;
        std::map<uint32_t, Playing> streams;
        bool stallSeen = false;  // under lock_: the serving loop has come round to the current stall
    };
    // Under the lock: the stream's tags that are due, and its end.
    void PaceStreams(Connection* c, std::string* out);
    void StartPlaying(Playing* p, uint32_t streamId, uint32_t fromMs, bool seek, std::string* out);
    static std::string StreamCommand(uint32_t streamId, const std::string& name, double id, const std::vector<AmfValue>& values);
    static std::string StatusOf(uint32_t streamId, const std::string& code, const std::string& level);
    static std::string UserControl(uint16_t event, uint32_t streamId);
    void AcceptLoop();
    void Serve(Connection* c);
    void HandleMessage(Connection* c, const WireMessage& m, std::string* reply, bool* close);
    static std::string Command(const std::string& name, double id, const std::vector<AmfValue>& values);
    struct SharedObject {
        uint32_t version = 0;
        std::vector<std::pair<std::string, AmfValue>> members;
        std::map<Connection*, uint32_t> users;  // with the flags each attached with
    };
    // Under lock_.
    void HandleSharedObject(Connection* c, const std::string& payload, std::string* reply);
    void SendToUsers(SharedObject& so, const std::string& object, Connection* except, const std::string& events);
    bool Expired() const;

    int listener_ = -1;
    int port_ = 0;
    int limitSeconds_;
    std::chrono::steady_clock::time_point start_;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::unique_ptr<Connection>> connections_;
    std::set<std::string> refused_;
    std::vector<std::pair<std::string, AmfValue>> extras_;
    bool neverAnswer_ = false;
    std::map<std::string, CallAnswer> answers_;
    std::vector<ServerCommand> commands_;
    std::vector<WireRecord> traffic_;
    bool recordTraffic_ = true;
    bool echoData_ = false;
    std::map<std::string, SharedObject> sharedObjects_;
    std::vector<SharedObjectEvent> sharedEvents_;
    bool holdShared_ = false;
    std::vector<std::pair<Connection*, std::string>> heldShared_;
    int accepted_ = 0;
    uint32_t peerBandwidth_ = 2500000;
    uint8_t peerType_ = 2;
    std::atomic<uint64_t> bytesReceived_{0};
    int echoesMatched_ = 0;
    int echoesWrong_ = 0;
    std::thread acceptThread_;
    std::map<std::string, std::vector<uint8_t>> files_;
    int lead_ = 0;
    bool recorded_ = true;
    int endEvent_ = 1;
    std::vector<std::pair<uint32_t, uint32_t>> bufferLengths_;
    int mediaSent_ = 0;
    std::vector<Published> published_;
    std::map<std::string, std::pair<Connection*, uint32_t>> publishers_;
    bool stalled_ = false;  // under lock_
    std::atomic<int> trickleUs_{0};
};

}  // namespace tvx::test
