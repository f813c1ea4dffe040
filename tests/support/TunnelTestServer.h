// The HTTP tunnel side of the suite's chunk-stream server: a loopback HTTP (or HTTPS) server that opens a
// TCP connection to a backend (the ChunkTestServer) for each tunnel session and carries the stream in
// POST requests. "/open/1" answers a session id and LF; "/send/ID/N" writes its body to the backend,
// "/idle/ID/N" writes nothing, "/close/ID/N" ends the session; each of them answers the poll byte
// followed by whatever the backend has sent since. Requests of a session are taken in counter order.
// Every request is recorded (path, command, counter, Content-Type, time). On the test's command it
// answers a given session id, other poll bytes, or an endless reply.
//
// Bounded as the HTTP test server it runs on: loopback, port 0, a time limit, joined threads.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "HttpTestServer.h"

namespace tvx::test {

struct TunnelRecord {
    std::string path;
    std::string command;  // "open", "send", "idle", "close" or what came
    std::string session;
    int counter = -1;
    std::string contentType;
    size_t bodyBytes = 0;
    size_t announcedBytes = 0;  // its Content-Length: more than bodyBytes when the client cut it short
    int64_t atMs = 0;  // steady clock
};

class TunnelTestServer {
public:
    TunnelTestServer(int backendPort, HttpServerOptions options = {});
    ~TunnelTestServer();
    TunnelTestServer(const TunnelTestServer&) = delete;
    TunnelTestServer& operator=(const TunnelTestServer&) = delete;

    bool Start();
    void Stop();
    int Port() const { return http_.Port(); }

    // The id the next "/open/1" answers (default "s1", "s2", ...), sent as it is before the LF.
    void SetNextSessionId(std::string id);
    // The poll byte of the replies from now on (default 0x01: poll again at once).
    void SetPollByte(uint8_t byte);
    // A poll byte for the next reply only (after the current setting resumes).
    void SendPollByteOnce(uint8_t byte);
    // Replies from now on never end (the poll byte, then bytes forever).
    void SetEndlessReplies(bool endless);

    std::vector<TunnelRecord> Records();
    bool WaitFor(const std::function<bool()>& predicate, int timeoutMs);
    // Sessions whose backend connection is open.
    int OpenSessions();

private:
    struct Session {
        int fd = -1;
        int nextCounter = 0;
    };
    HttpReply Handle(const HttpRecordedRequest& request);
    std::string Drain(int fd);

    int backendPort_;
    HttpTestServer http_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::map<std::string, Session> sessions_;
    std::vector<TunnelRecord> records_;
    std::string nextId_;
    bool haveNextId_ = false;
    int opened_ = 0;
    uint8_t pollByte_ = 1;
    int onceByte_ = -1;
    bool endless_ = false;
};

}  // namespace tvx::test
