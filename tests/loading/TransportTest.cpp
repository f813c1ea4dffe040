// The network transport against the loopback server: the records a request posts, in their orders, and
// the request heads the server receives.
#include <gtest/gtest.h>

#include <strings.h>

#include <chrono>
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "host/WinInetStream.h"
#include "sys/InternetRequest.h"
#include "sys/PostedMessageQueue.h"
#include "player/UrlRequest.h"
#include "support/HttpTestServer.h"

namespace tvx {
namespace {

using test::HttpReply;
using test::HttpTestServer;

// Each request in these tests numbers its messages from here, so message minus kFirst gives the
// record kind, such as kStreamData or kStreamFailed. The tests compare that offset and not the raw
// message number.
constexpr uint32_t kFirst = 0x402;

// A copy of one posted record that owns its bytes, so it stays usable after
// FreeStreamMessageRecord has freed the original. What value means depends on offset: the status
// code, the announced length, or the number of bytes in a data piece.
struct Record {
    uint32_t offset;
    int64_t value;
    std::string data;
};

// Runs one request to its end (or the deadline) and returns the records it posted, in order.
std::vector<Record> Fetch(const std::string& url, const char* headers = "\r\n", bool post = false,
                          const std::string& body = "", int cancelAfterBytes = -1) {
    // The request posts into this local through a pointer. The loop below therefore waits for
    // Done(), and Detach() comes before the function returns and the queue goes away.
    PostedMessageQueue queue;
    InternetRequestOptions options;
    options.url = url.c_str();
    options.headerText = headers;
    options.post = post;
    options.body = reinterpret_cast<const uint8_t*>(body.data());
    // The length comes from size() and not from a terminator, so a body such as the bytes 0 and 3
    // goes out as two bytes.
    options.bodyLength = static_cast<uint32_t>(body.size());
    options.queue = &queue;
    options.firstMessage = kFirst;
    // An arbitrary tag; the loop checks that each record comes back carrying the same jobId.
    options.jobId = 7;
    InternetRequest* request = InternetRequest::Start(options);
    EXPECT_NE(request, nullptr);
    std::vector<Record> out;
    // EXPECT_NE only notes the failure and goes on, and an ASSERT cannot be used in a function
    // that returns a value, so null needs its own way out.
    if (!request) return out;
    // The deadline turns a request that hangs into a failed Done() check below.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int64_t bytes = 0;
    bool cancelled = false;
    while (std::chrono::steady_clock::now() < deadline) {
        PostedMessage m;
        if (!queue.Take(&m)) {
            // The worker may post its last record and finish between the failed Take and this
            // line. Done() is then true but Count() is not zero, and the loop goes round once
            // more, so the closing record is not lost.
            if (request->Done() && queue.Count() == 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        // lParam carries a pointer to the record, and whoever takes the message must free it.
        auto* r = reinterpret_cast<StreamMessageRecord*>(m.lParam);
        EXPECT_EQ(r->jobId, 7u);
        // For a data piece value is the byte count, so bytes of zero inside it are kept. For other
        // kinds data is zero-terminated text, such as the final URL, and a null pointer becomes an
        // empty string.
        Record rec{m.message - kFirst, r->value, r->data ? std::string(reinterpret_cast<char*>(r->data),
                                                                          m.message - kFirst == kStreamData
                                                                              ? static_cast<size_t>(r->value)
                                                                              : std::strlen(reinterpret_cast<char*>(r->data)))
                                                         : std::string()};
        FreeStreamMessageRecord(r);
        if (rec.offset == kStreamData) bytes += rec.value;
        out.push_back(rec);
        // A negative cancelAfterBytes never cancels, while 0 would cancel after the first record
        // of whatever kind. The loop runs on after the cancel, so pieces already queued and the
        // closing record are still collected.
        if (!cancelled && cancelAfterBytes >= 0 && bytes >= cancelAfterBytes) {
            request->Cancel();
            cancelled = true;
        }
    }
    EXPECT_TRUE(request->Done());
    // Detaching first cuts the request off from the local queue; Release then gives up the pointer
    // that Start returned.
    request->Detach();
    request->Release();
    return out;
}

// The records as letters: S status, O opened, U final URL, L length, D data (runs of pieces as one), C
// complete, F failed.
std::string Shape(const std::vector<Record>& records) {
    std::string s;
    for (const Record& r : records) {
        // The letters stand in the order of the offset values: 0 is D, 1 F, 2 O, 3 C, 4 L, 5 S and
        // 6 U. A new record kind needs its letter here, or its offset would index past them.
        char c = "DFOCLSU"[r.offset];
        // How a body is split into pieces is not part of the expected order, so 200000 bytes in
        // several pieces still give a single D. Only neighbours are merged: a D after some other
        // record shows up as a second one.
        if (c == 'D' && !s.empty() && s.back() == 'D') continue;
        s += c;
    }
    return s;
}

// Adds up the sizes of the data records and, when body is given, appends their bytes in the order
// they were posted. On the way it checks that no piece is larger than kStreamPieceBytes.
int64_t DataBytes(const std::vector<Record>& records, std::string* body = nullptr) {
    int64_t n = 0;
    for (const Record& r : records) {
        if (r.offset != kStreamData) continue;
        n += r.value;
        EXPECT_LE(r.value, kStreamPieceBytes);
        if (body) *body += r.data;
    }
    return n;
}

// One handler answers by path, and the table below states for each path the record order, the
// status, the bytes received and the announced length.
TEST(TransportTest, MessageOrdersFollowTheReply) {
    std::string big(200000, 'x');
    // A body that varies lets the comparison further down catch pieces that are swapped or
    // shifted, which a run of one letter would hide as long as the total was right.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
    HttpTestServer server([&](const test::HttpRecordedRequest& r) {
        if (r.path == "/ok") return HttpReply::Ok(big);
        if (r.path == "/missing") return HttpReply::WithStatus(404);
        if (r.path == "/nolength") {
            HttpReply reply = HttpReply::Ok("abc");
            // Without a Content-Length the length record is still posted, with -1 as its value.
            reply.sendLength = false;
            return reply;
        }
        if (r.path == "/empty") return HttpReply::Ok("");
        if (r.path == "/moved") return HttpReply::Redirect(302, "/ok");
        if (r.path == "/cut") {
            HttpReply reply = HttpReply::Ok(big);
            // The head announces 200000 bytes but the connection ends after 1000, so the request
            // must end with F and not with C, after delivering the 1000 bytes.
            reply.cutAfter = 1000;
            return reply;
        }
        if (r.path == "/huge") {
            // 5 GB announced: past both 31 and 32 bits.
            HttpReply reply = HttpReply::Ok(big);
            // The cast comes before the shift because 5 << 30 does not fit an int. The value is
            // 5368709120; cut to 32 bits it would read 1073741824, which the length check would
            // catch.
            reply.announcedLength = int64_t(5) << 30;
            reply.cutAfter = 1000;
            return reply;
        }
        return HttpReply::WithStatus(500);
    });
    ASSERT_TRUE(server.Start());
    // The length column is compared only where a length record arrives, so in the SF rows its 0 is
    // not checked. For /moved the status is that of the page that answered, 200; the 302 itself
    // posts no status record.
    struct Case {
        const char* path;
        const char* shape;
        int status;
        int64_t bytes;
        int64_t length;
    } cases[] = {
        {"/ok", "SOULDC", 200, 200000, 200000},
        {"/missing", "SF", 404, 0, 0},
        {"/nolength", "SOULDC", 200, 3, -1},
        {"/empty", "SOULC", 200, 0, 0},
        {"/moved", "USOULDC", 200, 200000, 200000},
        {"/cut", "SOULDF", 200, 1000, 200000},
        {"/huge", "SOULDF", 200, 1000, int64_t(5) << 30},
        {"/error", "SF", 500, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::vector<Record> records = Fetch(server.Url(c.path));
        EXPECT_EQ(Shape(records), c.shape);
        // An empty list would pass the loop below without checking a thing, so it stops the test
        // here.
        ASSERT_FALSE(records.empty());
        for (const Record& r : records) {
            if (r.offset == kStreamStatus) {
                EXPECT_EQ(r.value, c.status);
            }
            if (r.offset == kStreamLength) {
                EXPECT_EQ(r.value, c.length);
            }
        }
        std::string body;
        EXPECT_EQ(DataBytes(records, &body), c.bytes);
        // Only the full replies are compared byte by byte; the others are checked by their count
        // alone.
        if (c.bytes == 200000) {
            EXPECT_EQ(body, big);
        }
    }
    // The final URL after a redirect is the one that answered.
    std::vector<Record> moved = Fetch(server.Url("/moved"));
    // The shape USOULDC puts the final URL first, so it is record 0.
    EXPECT_EQ(moved[0].data, server.Url("/ok"));
}

// Two redirects that must end in failure: one that leads back to itself without end, and one from
// http to a file URL.
TEST(TransportTest, RefusedRedirectsAndSchemesFail) {
    HttpTestServer server([&](const test::HttpRecordedRequest& r) {
        if (r.path == "/loop") return HttpReply::Redirect(302, "/loop");
        if (r.path == "/tofile") return HttpReply::Redirect(302, "file:///etc/passwd");
        return HttpReply::WithStatus(404);
    });
    ASSERT_TRUE(server.Start());
    std::string loop = Shape(Fetch(server.Url("/loop")));
    // The test does not fix how many hops are followed before the request gives up, only that it
    // ends in F and never delivers data.
    EXPECT_EQ(loop.back(), 'F');
    EXPECT_EQ(loop.find('D'), std::string::npos);
    std::vector<Record> file = Fetch(server.Url("/tofile"));
    // The target is reported by the U record before it is refused, and no status follows because
    // nothing was fetched from it.
    EXPECT_EQ(Shape(file), "UF");
    EXPECT_EQ(file[0].data, "file:///etc/passwd");
}

TEST(TransportTest, CancelStopsASilentServerAtOnce) {
    HttpTestServer server([&](const test::HttpRecordedRequest&) {
        HttpReply reply = HttpReply::Ok("late");
        // The reply is held back for ten seconds, so a request that ends within the 500 ms allowed
        // below can only have been ended by the cancel.
        reply.delayMs = 10000;
        return reply;
    });
    ASSERT_TRUE(server.Start());
    PostedMessageQueue queue;
    std::string url = server.Url("/slow");
    InternetRequestOptions options;
    options.url = url.c_str();
    options.headerText = "\r\n";
    options.queue = &queue;
    options.firstMessage = kFirst;
    InternetRequest* request = InternetRequest::Start(options);
    ASSERT_NE(request, nullptr);
    // Waiting until the server has the request makes the cancel hit a worker that waits for a
    // reply, and not one that is still connecting.
    ASSERT_TRUE(server.WaitForRequests(1, 5000));
    auto start = std::chrono::steady_clock::now();
    request->Cancel();
    // The wait allows more than the limit checked below, so a slow cancel is reported with its
    // measured time, and one that never takes effect does not hang the test.
    while (!request->Done() && std::chrono::steady_clock::now() - start < std::chrono::seconds(5))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_TRUE(request->Done());
    EXPECT_LT(took.count(), 500);
    PostedMessage m;
    ASSERT_TRUE(queue.Take(&m));
    EXPECT_EQ(m.message - kFirst, static_cast<uint32_t>(kStreamFailed));
    FreeStreamMessageRecord(reinterpret_cast<StreamMessageRecord*>(m.lParam));
    // The failure is the one record the cancelled request leaves; no status or data comes with it.
    EXPECT_FALSE(queue.Take(&m));
    request->Release();
}

// The body has no end, so only the cancel can stop the transfer. The count is checked with "at
// least" because pieces queued before the cancel took effect are still collected.
TEST(TransportTest, CancelDuringDataEndsWithFailed) {
    HttpReply endless = HttpReply::Ok(std::string(4096, 'e'));
    endless.endless = true;
    HttpTestServer server([&](const test::HttpRecordedRequest&) { return endless; });
    ASSERT_TRUE(server.Start());
    std::vector<Record> records = Fetch(server.Url("/endless"), "\r\n", false, "", 300000);
    std::string shape = Shape(records);
    EXPECT_EQ(shape, "SOULDF");
    EXPECT_GE(DataBytes(records), 300000);
}

// A server sending 32 MB as fast as loopback goes: a megabyte whose bytes follow their offset, again
// and again, so that a piece out of place or lost shows in the bytes.
HttpTestServer FastServer() {
    std::string block(size_t(1) << 20, 0);
    // 251 does not divide the block's size, so the pattern breaks where a block ends: byte 1048575
    // is 148 and the next one is 0 again. A check must reduce an offset to its place in the block
    // before taking it modulo 251.
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i % 251);
    // The block is captured by copy because the handler outlives this function's locals.
    return HttpTestServer([block](const test::HttpRecordedRequest&) {
        HttpReply reply = HttpReply::Ok(block);
        reply.endless = true;
        // The endless reply is cut exactly at the announced length, so the request ends as
        // complete and not as failed.
        reply.announcedLength = int64_t(32) << 20;
        reply.cutAfter = int64_t(32) << 20;
        return reply;
    });
}

// The caller owns the returned request and must Release it, and must free the records it takes
// from the queue. Callers here pass a temporary URL, whose text is gone once the calling statement
// ends.
InternetRequest* StartFetch(PostedMessageQueue* queue, const std::string& url) {
    InternetRequestOptions options;
    options.url = url.c_str();
    options.headerText = "\r\n";
    options.queue = queue;
    options.firstMessage = kFirst;
    return InternetRequest::Start(options);
}

// Polls done about once a millisecond on the calling thread. The condition is tested before the
// clock, so one that already holds succeeds whatever ms is; false means the time ran out.
bool WaitFor(const std::function<bool()>& done, int ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// What the worker has read but the owner not yet freed never passes the queue's bound (and the piece
// being gathered), however far the network is ahead; the body still arrives whole and in order.
TEST(TransportTest, AnOwnerThatFallsBehindHoldsTheWorkerBack) {
    HttpTestServer server = FastServer();
    ASSERT_TRUE(server.Start());
    PostedMessageQueue queue;
    InternetRequest* request = StartFetch(&queue, server.Url("/fast"));
    ASSERT_NE(request, nullptr);
    // Nothing is taken until the queue is full, so the draining below starts with a worker that is
    // already held back.
    ASSERT_TRUE(WaitFor([&] { return request->QueuedBytes() >= kStreamQueuedBytes; }, 20000));
    // Two pieces of slack on top of the queue's limit, since BytesReceived() also covers bytes
    // that were read but not yet posted.
    const int64_t bound = kStreamQueuedBytes + 2 * kStreamPieceBytes;
    int64_t taken = 0, mismatched = 0, worstAhead = 0;
    bool ended = false, complete = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        PostedMessage m;
        if (!queue.Take(&m)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        auto* r = reinterpret_cast<StreamMessageRecord*>(m.lParam);
        const uint32_t offset = m.message - kFirst;
        if (offset == kStreamData) {
            EXPECT_LE(r->value, kStreamPieceBytes);
            for (int32_t i = 0; i < r->value; ++i) {
                // taken + i is the offset in the whole body, and the mask turns it into the offset
                // in its block. Offset 1048576 becomes 0 and expects 0, where a plain modulo 251
                // would expect 149.
                if (r->data[i] != static_cast<uint8_t>(((taken + i) & ((1 << 20) - 1)) % 251)) ++mismatched;
            }
            taken += r->value;
        }
        FreeStreamMessageRecord(r);
        // Measured after taken has grown by this piece, so the difference is what the worker has
        // read beyond what this loop has consumed.
        worstAhead = std::max(worstAhead, request->BytesReceived() - taken);
        ended = offset == kStreamComplete || offset == kStreamFailed;
        complete = offset == kStreamComplete;
    }
    EXPECT_TRUE(complete);
    EXPECT_EQ(taken, int64_t(32) << 20);
    EXPECT_EQ(mismatched, 0);
    EXPECT_LE(worstAhead, bound);
    EXPECT_TRUE(WaitFor([&] { return request->Done(); }, 5000));
    // Each record has been freed by now, so the count of queued bytes must have come back to zero.
    EXPECT_EQ(request->QueuedBytes(), 0);
    request->Release();
}

// A worker held back by a full queue still stops at once when cancelled or when its owner leaves, and
// the pieces left in the queue (each holding the request) are freed after the owner let go.
TEST(TransportTest, CancelAndDetachReachAWorkerHeldBack) {
    HttpTestServer server = FastServer();
    ASSERT_TRUE(server.Start());
    for (bool detach : {false, true}) {
        SCOPED_TRACE(detach ? "detach" : "cancel");
        PostedMessageQueue queue;
        InternetRequest* request = StartFetch(&queue, server.Url("/fast"));
        ASSERT_NE(request, nullptr);
        // With the queue full the worker is waiting for room and not for the network, which is the
        // state that Cancel and Detach have to break into.
        ASSERT_TRUE(WaitFor([&] { return request->QueuedBytes() >= kStreamQueuedBytes; }, 20000));
        auto start = std::chrono::steady_clock::now();
        if (detach) {
            request->Detach();
        } else {
            request->Cancel();
        }
        ASSERT_TRUE(WaitFor([&] { return request->Done(); }, 5000));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
        uint32_t last = 0;
        int pieces = 0;
        // The request pointer is not used after this; the loop below frees records that outlast
        // the owner's own hold.
        request->Release();
        PostedMessage m;
        while (queue.Take(&m)) {
            last = m.message - kFirst;
            pieces += last == kStreamData;
            FreeStreamMessageRecord(reinterpret_cast<StreamMessageRecord*>(m.lParam));
        }
        EXPECT_GT(pieces, 0);
        // A cancelled request says so; a detached one posts nothing more after its owner left.
        EXPECT_EQ(last, detach ? static_cast<uint32_t>(kStreamData) : static_cast<uint32_t>(kStreamFailed));
    }
}

// Each case goes the way a real request does: BuildHeaderText makes the lines, UsesPost picks the
// method, Fetch sends them, and the head the server recorded is compared.
TEST(TransportTest, RequestHeadsCarryTheHeaderLinesOnce) {
    HttpTestServer server([&](const test::HttpRecordedRequest&) { return HttpReply::Ok("ok"); });
    ASSERT_TRUE(server.Start());
    struct Case {
        const char* path;
        const char* body;
        uint32_t kind;
        const char* contentType;
        const char* method;
        const char* cache;      // Cache-Control expected, or null
        const char* type;       // Content-Type expected, or null
    } cases[] = {
        {"/a.tvx", nullptr, 0, nullptr, "GET", nullptr, nullptr},
        {"/PIC.JPG", nullptr, 0, nullptr, "GET", "no-transform", nullptr},
        {"/pic.jpeg", nullptr, 0, nullptr, "GET", "no-transform", nullptr},
        {"/picjpg", nullptr, 0, nullptr, "GET", nullptr, nullptr},
        {"/form", "a=1&b=2", 0, nullptr, "POST", nullptr, "application/x-www-form-urlencoded"},
        {"/amf", "\x00\x03", UrlRequest::kRemoteCall, nullptr, "POST", nullptr, "application/x-amf"},
        {"/typed", "<x/>", 0, "text/xml", "POST", nullptr, "text/xml"},
        // A library fetched for an import 2 names the importing movie as its referrer.
        {"/lib.tvx", nullptr, UrlRequest::kHiddenLevel, "http://127.0.0.1/main.tvx", "GET", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string url = server.Url(c.path);
        // Built from a C string, the body of the remote call would end at its first byte and be
        // empty, so its two bytes are given with their length.
        std::string body = c.body ? (c.kind ? std::string("\x00\x03", 2) : std::string(c.body)) : std::string();
        const uint8_t* data = c.body ? reinterpret_cast<const uint8_t*>(body.data()) : nullptr;
        CharBuffer headerText;
        WinInetStream::BuildHeaderText(url.c_str(), data, static_cast<uint32_t>(body.size()), c.contentType, c.kind,
                                       &headerText);
        bool post = WinInetStream::UsesPost(data, static_cast<uint32_t>(body.size()), c.kind);
        size_t before = server.RequestCount();
        EXPECT_EQ(Shape(Fetch(url, headerText.Data(), post, body)), "SOULDC");
        // Exactly one more request shows that nothing was sent twice, and makes the last recorded
        // request the one of this case.
        ASSERT_EQ(server.RequestCount(), before + 1);
        test::HttpRecordedRequest r = server.Requests().back();
        EXPECT_EQ(r.method, c.method);
        EXPECT_EQ(r.version, "HTTP/1.1");
        EXPECT_EQ(r.body, body);
        int n = 0;
        // In the hidden level row the contentType column holds the importing movie's URL, which is
        // expected as the referrer. In the other rows the referrer is the requested URL itself. n
        // receives the number of lines with that name.
        EXPECT_EQ(r.Header("Referer", &n), c.kind == UrlRequest::kHiddenLevel ? c.contentType : url);
        EXPECT_EQ(n, 1);
        EXPECT_EQ(r.Header("x-tavro-version", &n), "8,0,22,0");
        EXPECT_EQ(n, 1);
        EXPECT_EQ(r.Header("User-Agent"), "Duskmarro Tavro");
        EXPECT_EQ(r.HasHeader("Cache-Control"), c.cache != nullptr);
        if (c.cache) {
            EXPECT_EQ(r.Header("Cache-Control"), c.cache);
        }
        EXPECT_EQ(r.Header("Content-Type", &n), c.type ? c.type : "");
        EXPECT_EQ(n, c.type ? 1 : 0);
        EXPECT_FALSE(r.HasHeader("Accept"));
        EXPECT_FALSE(r.HasHeader("Expect"));
        if (post) {
            EXPECT_EQ(r.Header("Content-Length", &n), std::to_string(body.size()));
            EXPECT_EQ(n, 1);
        }
        // Nothing else: Host, User-Agent, the lines above, and a body's length.
        for (const auto& [name, value] : r.headers) {
            static const char* known[] = {"Host", "User-Agent", "Referer", "x-tavro-version", "Cache-Control",
                                          "Content-Type", "Content-Length"};
            bool ok = false;
            // HTTP header names do not depend on case, so they are compared without it.
            for (const char* k : known) ok = ok || strcasecmp(k, name.c_str()) == 0;
            EXPECT_TRUE(ok) << name;
        }
    }
}

TEST(TransportTest, HttpsIsVerifiedAgainstTheTrustedCertificateAndUsesTheUrlsPort) {
    std::string folder = test::MakeTempFolder("tvxtls");
    std::string cert, key;
    ASSERT_TRUE(test::MakeSelfSignedCertificate(folder, &cert, &key));
    test::HttpServerOptions options;
    options.certificateFile = cert;
    options.keyFile = key;
    HttpTestServer server([&](const test::HttpRecordedRequest&) { return HttpReply::Ok("secret"); }, options);
    ASSERT_TRUE(server.Start());
    // On port 443 a transport that ignored the port in the URL would still pass.
    ASSERT_NE(server.Port(), 443);
    // Without trusting the certificate the request fails; with it the body arrives, from the URL's port.
    SetInternetCaFile((folder + "/none.pem").c_str());
    // A lone F means the request failed before a status was read, so no part of the reply came
    // through.
    EXPECT_EQ(Shape(Fetch(server.Url("/s"))), "F");
    SetInternetCaFile(cert.c_str());
    std::vector<Record> records = Fetch(server.Url("/s"));
    EXPECT_EQ(Shape(records), "SOULDC");
    std::string body;
    DataBytes(records, &body);
    EXPECT_EQ(body, "secret");
    // The CA file is set for the transport and not for one request, so it is cleared before its
    // folder is removed.
    SetInternetCaFile(nullptr);
    test::RemoveFolder(folder);
}

}  // namespace
}  // namespace tvx
