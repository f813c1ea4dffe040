// A loopback HTTP and HTTPS server for tests: listens on 127.0.0.1 or ::1 at a port the system picks,
// records every request it receives (method, path, query, header lines, body) and answers each with a
// reply the test scripts: status, header lines, body, sent whole or trickled in timed pieces, cut after
// some bytes, endless, or delayed; its status line may come a byte at a time. Redirects are replies with
// a 3xx status and a Location line.
// Everything is bounded: the server stops by itself after its time limit, and Stop (or the destructor)
// closes every connection and joins every thread.
#pragma once
#include "support/TestServerLimit.h"
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tvx::test {

struct HttpRecordedRequest {
    std::string method;
    std::string target;  // as sent: path and query
    std::string path;
    std::string query;   // after '?', without it
    std::string version;
    // Header lines in the order received, names as sent.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // The body's length as received (also when it was not kept).
    int64_t bodyBytes = 0;
    // The connection it came on, numbered from 1 in the order the server accepted them.
    int connection = 0;
    // The value of a header line (name compared without case), or "" when absent; count gives how
    // many lines carry the name.
    std::string Header(const std::string& name, int* count = nullptr) const;
    bool HasHeader(const std::string& name) const;
};

struct HttpReply {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Content-Length: the body's size by default; announcedLength >= 0 sends that number instead, and
    // sendLength false sends none (the end of the body is the end of the connection).
    bool sendLength = true;
    int64_t announcedLength = -1;
    // The body in pieces of trickleBytes, trickleMs apart (0: at once).
    size_t trickleBytes = 0;
    int trickleMs = 0;
    // Close the connection after this many body bytes (-1: send it all).
    int64_t cutAfter = -1;
    // Wait after this many body bytes until Release (or the server's stop), then send on (-1: never).
    int64_t holdAfter = -1;
    // Repeat the body until the client goes away or the server stops (announcing announcedLength when
    // one is set, none otherwise).
    bool endless = false;
    // Say nothing for this long before the reply (a silent server).
    int delayMs = 0;
    // The first slowStatusBytes of the status line go one at a time, slowStatusMs apart, the rest after
    // as long again (a server still sending its answer, slowly).
    size_t slowStatusBytes = 0;
    int slowStatusMs = 0;

    static HttpReply Ok(std::string body, std::string contentType = "application/octet-stream");
    static HttpReply WithStatus(int status);
    static HttpReply Redirect(int status, std::string location);
};

struct HttpServerOptions {
    bool ipv6 = false;
    // HTTPS with this certificate and key (PEM files); plain HTTP when empty.
    std::string certificateFile;
    std::string keyFile;
    // The server stops by itself after this long.
    int limitSeconds = kTestServerLimitSeconds;
    // Keeps a connection for further requests when the client asks (HTTP/1.1 without "close", or
    // "Connection: Keep-Alive"), answering "Connection: keep-alive"; every reply closes otherwise.
    bool keepAlive = false;
    // After this many bytes of a request's body the server stops reading it (a server that stopped
    // reading, -1 never): it holds the connection until Release, the client's close or its stop. With
    // closeAtStall it closes the connection there instead, without a reply.
    int64_t stallBodyAfter = -1;
    bool closeAtStall = false;
    // Counts request bodies without keeping them (large uploads in benchmarks).
    bool discardBodies = false;
};

class HttpTestServer {
public:
    using Handler = std::function<HttpReply(const HttpRecordedRequest&)>;

    explicit HttpTestServer(Handler handler, HttpServerOptions options = {});
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    // Binds, listens and starts serving; false when any of it failed.
    bool Start();
    void Stop();

    int Port() const { return port_; }
    // "http://127.0.0.1:port" followed by the path (or https, or [::1]).
    std::string Url(const std::string& path) const;
    std::vector<HttpRecordedRequest> Requests();
    size_t RequestCount();
    // Waits until at least count requests arrived, up to the given time; false on timeout.
    bool WaitForRequests(size_t count, int milliseconds);
    // Connections whose reply has been sent in full or cut, as the server saw them end.
    int FinishedConnections() const { return finished_.load(); }
    // Requests held at stallBodyAfter so far, and those of them the client closed while held.
    int Stalled() const { return stalled_.load(); }
    int StalledClosedByClient() const { return stallClosed_.load(); }
    // Held requests read on, and replies held at holdAfter go on.
    void Release() { released_.store(true); }

private:
    struct Connection;
    void AcceptLoop();
    void Serve(Connection* connection);
    bool Stopping() const;

    Handler handler_;
    HttpServerOptions options_;
    int listenFd_ = -1;
    int port_ = 0;
    void* tls_ = nullptr;
    std::atomic<bool> stop_{false};
    std::atomic<int> finished_{0};
    std::atomic<int> accepted_{0};
    std::atomic<int> stalled_{0};
    std::atomic<int> stallClosed_{0};
    std::atomic<bool> released_{false};
    std::thread acceptThread_;
    std::mutex lock_;
    std::condition_variable arrived_;
    std::vector<HttpRecordedRequest> requests_;
    std::vector<Connection*> connections_;
    int64_t deadlineMs_ = 0;
};

// Makes a self-signed certificate and key for 127.0.0.1 and ::1 (and "localhost") in the folder with
// `openssl req -x509`; false when openssl failed.
bool MakeSelfSignedCertificate(const std::string& folder, std::string* certificateFile, std::string* keyFile);

// Why OpenSSL's own client cannot make a TLS connection to 127.0.0.1:port, checking the server's
// certificate against the system's authorities: the certificate's verification error, else the first
// error of the handshake, in OpenSSL's words. Empty when it can.
std::string TlsClientFailure(int port);

// A fresh folder under the system's temporary folder; removed with RemoveFolder.
std::string MakeTempFolder(const char* prefix);
void RemoveFolder(const std::string& folder);

}  // namespace tvx::test
