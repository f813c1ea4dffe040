// The upload transfer against the tests' loopback server: the requests as the server received them (read
// back by three server frameworks' own multipart parsers), the outcomes of its answers, cancel and a
// shrinking file, HTTPS, and the port each scheme goes to.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "net/UploadFileReader.h"
#include "net/UploadJob.h"
#include "support/HttpTestServer.h"
#include "support/ProgramRig.h"
#include "sys/HttpPostTransfer.h"
#include "sys/InternetRequest.h"

namespace tvx {
namespace {

using test::HttpRecordedRequest;
using test::HttpReply;
using test::HttpServerOptions;
using test::HttpTestServer;

// What a run reported, poll after poll, until its end.
struct Outcome {
    std::vector<std::string> events;
    bool failed = false;
    int32_t status = 0;
    int progressPolls = 0;
    int polls = 0;
    int64_t lastSent = -1, total = -1;
    bool countsFell = false;
    bool ended = false;
};

Outcome Finish(UploadJob& job) {
    Outcome out;
    testing::WaitUntil(
        [&] {
            UploadJob::Events e;
            job.Poll(&e);
            ++out.polls;
            if (e.opened) out.events.push_back("open");
            if (e.progress) {
                ++out.progressPolls;
                if (e.sent < out.lastSent) out.countsFell = true;
                out.lastSent = e.sent;
                out.total = e.total;
            }
            if (e.done) {
                out.ended = true;
                out.failed = e.failed;
                out.status = e.status;
                out.events.push_back(e.failed ? "failed:" + std::to_string(e.status) : "complete");
            }
            return out.ended;
        },
        testing::kPatienceMs, 1);
    return out;
}

std::string WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

std::string Pattern(size_t n) {
    std::string s(n, 0);
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + (i >> 9)) & 0xFF);
    return s;
}

std::string BoundaryOf(const HttpRecordedRequest& r) {
    const std::string type = r.Header("Content-Type");
    const std::string key = "multipart/form-data; boundary=";
    return type.compare(0, key.size(), key) == 0 ? type.substr(key.size()) : std::string();
}

UploadJob::Target To(const HttpTestServer& server, const std::string& path, const std::string& file,
                     const std::string& name) {
    UploadJob::Target t;
    EXPECT_TRUE(UploadJob::SetServerFromUrl(server.Url(path).c_str(), &t));
    t.file = file;
    t.name = name;
    return t;
}

// The file's exact bytes and every field, as Werkzeug (Flask), python-multipart (Starlette) and Python's
// email package read the body; each case prints one line.
const char kThreeParsers[] = R"PY(
import email, email.policy, io, os, sys
import multipart
import werkzeug.formparser as wf
folder = sys.argv[1]
for case in sorted(os.listdir(folder)):
    d = os.path.join(folder, case)
    body = open(d + '/body', 'rb').read()
    ctype = open(d + '/type', 'rb').read().decode()
    data = open(d + '/file', 'rb').read()
    name = open(d + '/name', 'rb').read()
    bad = []
    env = {'wsgi.input': io.BytesIO(body), 'CONTENT_LENGTH': str(len(body)), 'CONTENT_TYPE': ctype,
           'REQUEST_METHOD': 'POST'}
    _, form, files = wf.parse_form_data(env)
    f = files.get('Filedata')
    if not (form.get('Filename') == name.decode() and form.get('Upload') == 'Submit Query' and f is not None
            and f.filename == name.decode() and f.read() == data and len(form) == 2 and len(files) == 1):
        bad.append('werkzeug')
    fields, got = {}, {}
    def on_field(x): fields[x.field_name] = x.value
    def on_file(x):
        x.file_object.seek(0)
        got[x.field_name] = (x.file_name, x.file_object.read())
    try:
        multipart.parse_form({'Content-Type': ctype, 'Content-Length': str(len(body))}, io.BytesIO(body),
                             on_field, on_file)
        if not (fields == {b'Filename': name, b'Upload': b'Submit Query'} and got == {b'Filedata': (name, data)}):
            bad.append('multipart')
    except Exception as e:
        bad.append('multipart %r' % e)
    m = email.message_from_bytes(b'Content-Type: ' + ctype.encode() + b'\r\n\r\n' + body, policy=email.policy.HTTP)
    parts = list(m.iter_parts())
    names = [p.get_param('name', header='content-disposition') for p in parts]
    if not (m.defects == [] and all(p.defects == [] for p in parts) and names == ['Filename', 'Filedata', 'Upload']
            and parts[0].get_payload(decode=True) == name and parts[1].get_payload(decode=True) == data
            and parts[2].get_payload(decode=True) == b'Submit Query'):
        bad.append('email')
    print(case, 'ok' if not bad else ' '.join(bad))
)PY";

// Runs the three parsers over bodies kept in folder/<case>/; the printed lines.
std::vector<std::string> ThreeParsers(const std::string& folder) {
    std::vector<std::string> lines;
    if (access("/usr/bin/python3", X_OK) != 0) return lines;
    WriteBytes(folder + "/check.py", kThreeParsers);
    FILE* run = popen(("/usr/bin/python3 " + folder + "/check.py " + folder + "/cases 2>&1").c_str(), "r");
    if (run == nullptr) return lines;
    char line[4096];
    while (std::fgets(line, sizeof line, run) != nullptr) lines.emplace_back(line);
    pclose(run);
    return lines;
}

TEST(UploadJob, BodiesAreWhatServersRead) {
    testing::PrivateHome home("tvx-upjob");
    HttpServerOptions options;
    options.keepAlive = true;
    HttpTestServer server([](const HttpRecordedRequest&) { return HttpReply::Ok("thanks", "text/plain"); }, options);
    ASSERT_TRUE(server.Start());
    struct Case {
        std::string name;       // as the record holds it
        std::string written;    // as the body carries it
        size_t size;
        size_t requests;
    } cases[] = {
        {"a.txt", "a.txt", 5, 1},
        {"ten k.bin", "ten k.bin", 10240, 1},
        {"ten k and one.bin", "ten k and one.bin", 10241, 2},
        {"\xC3\xBC.bin", "\xC3\xBC.bin", 3000, 1},
        {"q\"uote\r\nContent-Type: text/evil\r\n\r\n--x", "q%22uote%0D%0AContent-Type: text/evil%0D%0A%0D%0A--x", 77, 1},
        {std::string(4096, 'n'), std::string(4096, 'n'), 20000, 2},
    };
    size_t seen = 0;
    int caseNumber = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written.substr(0, 40));
        const std::string bytes = c.size == 5 ? std::string("hello") : Pattern(c.size);
        const std::string file = WriteBytes(home.path + "/file", bytes);
        UploadJob job;
        ASSERT_TRUE(job.Start(To(server, "/up?k=v", file, c.name)));
        Outcome out = Finish(job);
        ASSERT_TRUE(out.ended);
        EXPECT_EQ(out.events.front(), "open");
        EXPECT_EQ(out.events.back(), "complete");
        EXPECT_EQ(out.lastSent, int64_t(c.size));
        EXPECT_EQ(out.total, int64_t(c.size));
        std::vector<HttpRecordedRequest> all = server.Requests();
        ASSERT_EQ(all.size(), seen + c.requests);
        const HttpRecordedRequest& r = all.back();
        seen = all.size();
        const std::string b = BoundaryOf(r);
        ASSERT_EQ(b.size(), 40u) << r.Header("Content-Type");
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.target, "/up?k=v");
        EXPECT_EQ(r.version, "HTTP/1.0");
        EXPECT_EQ(r.Header("User-Agent"), "Duskmarro Tavro");
        EXPECT_FALSE(r.HasHeader("Expect"));
        int accepts = 0;
        EXPECT_EQ(r.Header("Accept", &accepts), "text/*");
        EXPECT_EQ(accepts, 1);
        const std::string body = "--" + b + "\r\nContent-Disposition: form-data; name=\"Filename\"\r\n\r\n" + c.written +
                                 "\r\n--" + b + "\r\nContent-Disposition: form-data; name=\"Filedata\"; filename=\"" +
                                 c.written + "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + bytes + "\r\n--" +
                                 b + "\r\nContent-Disposition: form-data; name=\"Upload\"\r\n\r\nSubmit Query\r\n--" + b +
                                 "--\r\n";
        EXPECT_TRUE(r.body == body) << "the body differs; " << r.body.size() << " bytes for " << body.size();
        EXPECT_EQ(r.Header("Content-Length"), std::to_string(body.size()));
        if (c.requests == 2) {
            // The probe: the header line alone, no body, on the connection the whole request then uses.
            const HttpRecordedRequest& probe = all[all.size() - 2];
            EXPECT_EQ(BoundaryOf(probe), b);
            EXPECT_EQ(probe.Header("Content-Length"), "0");
            EXPECT_EQ(probe.body, "");
            EXPECT_EQ(probe.connection, r.connection);
            EXPECT_EQ(job.ConnectionsOpened(), 1);
        }
        const std::string folder = home.path + "/parse/cases/" + std::to_string(caseNumber++);
        std::filesystem::create_directories(folder);
        WriteBytes(folder + "/body", r.body);
        WriteBytes(folder + "/type", r.Header("Content-Type"));
        WriteBytes(folder + "/file", bytes);
        WriteBytes(folder + "/name", c.written);
    }
    const std::vector<std::string> verdicts = ThreeParsers(home.path + "/parse");
    if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no python3";
    ASSERT_EQ(verdicts.size(), std::size(cases));
    for (size_t i = 0; i < verdicts.size(); ++i) EXPECT_EQ(verdicts[i], std::to_string(i) + " ok\n");
}

TEST(UploadJob, OutcomesFollowTheServersAnswer) {
    testing::PrivateHome home("tvx-upjob");
    const std::string small = WriteBytes(home.path + "/small.bin", Pattern(3000));
    struct Case {
        const char* what;
        HttpReply reply;
        bool failed;
        int32_t status;
        size_t requests;
    } cases[] = {
        {"200", HttpReply::Ok("done", "text/plain"), false, 200, 1},
        {"500", HttpReply::WithStatus(500), true, 500, 1},
        {"404", HttpReply::WithStatus(404), true, 404, 1},
        {"401", HttpReply::WithStatus(401), true, 401, 1},
        // Four answers of "send again": the server never took the file.
        {"302", HttpReply::Redirect(302, "/elsewhere"), true, 302, 4},
        {"endless", [] {
             HttpReply r = HttpReply::Ok(std::string(65536, 'e'), "text/plain");
             r.endless = true;
             return r;
         }(), false, 200, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HttpTestServer server([&](const HttpRecordedRequest&) { return c.reply; });
        ASSERT_TRUE(server.Start());
        UploadJob job;
        ASSERT_TRUE(job.Start(To(server, "/up", small, "small.bin")));
        const Outcome out = Finish(job);
        ASSERT_TRUE(out.ended);
        EXPECT_EQ(out.failed, c.failed);
        EXPECT_EQ(out.status, c.status);
        EXPECT_EQ(server.RequestCount(), c.requests);
    }
    // Nothing listens: the connection is refused, with no status.
    int port;
    {
        HttpTestServer gone(nullptr);
        ASSERT_TRUE(gone.Start());
        port = gone.Port();
    }
    UploadJob refused;
    UploadJob::Target t;
    ASSERT_TRUE(UploadJob::SetServerFromUrl(("http://127.0.0.1:" + std::to_string(port) + "/up").c_str(), &t));
    t.file = small;
    t.name = "small.bin";
    ASSERT_TRUE(refused.Start(t));
    Outcome out = Finish(refused);
    EXPECT_EQ(out.events, (std::vector<std::string>{"open", "failed:0"}));

    // A server that closes during the body; and files that give no request at all.
    HttpServerOptions closing;
    closing.stallBodyAfter = 65536;
    closing.closeAtStall = true;
    HttpTestServer server([](const HttpRecordedRequest&) { return HttpReply::Ok("x"); }, closing);
    ASSERT_TRUE(server.Start());
    const std::string big = WriteBytes(home.path + "/big.bin", Pattern(8 << 20));
    UploadJob cut;
    ASSERT_TRUE(cut.Start(To(server, "/up", big, "big.bin")));
    out = Finish(cut);
    EXPECT_TRUE(out.failed);
    EXPECT_EQ(out.status, 0);
    const size_t before = server.RequestCount();
    const std::string fifo = home.path + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {WriteBytes(home.path + "/empty", ""), fifo, std::string("/dev/zero"), home.path}) {
        SCOPED_TRACE(path);
        UploadJob none;
        ASSERT_TRUE(none.Start(To(server, "/up", path, "x")));
        out = Finish(none);
        EXPECT_EQ(out.events, std::vector<std::string>{"failed:0"}) << "no open, no request";
    }
    EXPECT_EQ(server.RequestCount(), before);
}

// cancel() while the server has stopped reading: it returns at once, the worker ends, nothing more is
// handed to the connection, and the end reports a failure without a status. How soon the worker ends is
// not asserted: the wake takes a few milliseconds, but curl's own timers also end the wait within ~150 ms,
// so a bound between the two failed under load without telling a missing wake apart.
TEST(UploadJob, CancelEndsATransferBlockedOnAStalledServer) {
    testing::PrivateHome home("tvx-upjob");
    // The transfer's own look at the cancel flag comes only after 30 s: the worker ending within 10 s is the
    // cancel reaching the blocked transfer, whatever the machine's load.
    HttpPostTransfer::SetIdleWaitMs(30000);
    struct Restore {
        ~Restore() { HttpPostTransfer::SetIdleWaitMs(1000); }
    } restore;
    HttpServerOptions options;
    options.stallBodyAfter = 1 << 20;
    HttpTestServer server([](const HttpRecordedRequest&) { return HttpReply::Ok("x"); }, options);
    ASSERT_TRUE(server.Start());
    const std::string file = WriteBytes(home.path + "/big.bin", Pattern(48 << 20));
    UploadJob job;
    ASSERT_TRUE(job.Start(To(server, "/up", file, "big.bin")));
    ASSERT_TRUE(testing::WaitUntil([&] { return server.Stalled() == 1; }));
    // The worker is blocked in its write once the sent count stops moving past the socket's buffers.
    int64_t sentAtCancel = -1;
    ASSERT_TRUE(testing::WaitUntil([&] {
        UploadJob::Events e;
        job.Poll(&e);
        const bool still = e.sent == sentAtCancel;
        sentAtCancel = e.sent;
        return still && e.sent > 0;
    }, testing::kPatienceMs, 50));
    const auto start = std::chrono::steady_clock::now();
    job.Cancel();
    const auto returned = std::chrono::steady_clock::now();
    ASSERT_TRUE(testing::WaitUntil([&] { return job.WorkerEnded(); }, 10000, 0))
        << "the cancel did not end the transfer";
    const auto ended = std::chrono::steady_clock::now();
    const auto us = [](auto d) { return std::chrono::duration_cast<std::chrono::microseconds>(d).count(); };
    ::testing::Test::RecordProperty("cancel_return_us", std::to_string(us(returned - start)));
    ::testing::Test::RecordProperty("worker_end_us", std::to_string(us(ended - start)));
    // cancel() never waits for the transfer (which would sleep on): it returns long before the 30 s.
    EXPECT_LT(us(returned - start), 5000000) << "cancel() waited for the transfer";
    const Outcome out = Finish(job);
    EXPECT_EQ(out.events.back(), "failed:0");
    EXPECT_LE(out.lastSent, sentAtCancel) << "nothing more was sent";
    // The server reads on: what reaches it is what was in flight at the cancel (at most one chunk past
    // the bytes counted as sent), and then the connection's end, short of the announced length.
    server.Release();
    ASSERT_TRUE(server.WaitForRequests(2, testing::kPatienceMs));
    const HttpRecordedRequest r = server.Requests().back();
    const size_t announced = std::stoull(r.Header("Content-Length"));
    EXPECT_LT(r.body.size(), announced);
    EXPECT_LE(r.body.size(), size_t(sentAtCancel) + 32768 + 512);
}

// A file that shrinks after its size was read: the body would come short, so the request is abandoned
// and the run fails without a status, rather than waiting or spinning for bytes that never come.
TEST(UploadJob, AFileThatShrinksFailsTheRun) {
    testing::PrivateHome home("tvx-upjob");
    HttpServerOptions options;
    options.stallBodyAfter = 1 << 20;
    HttpTestServer server([](const HttpRecordedRequest&) { return HttpReply::Ok("x"); }, options);
    ASSERT_TRUE(server.Start());
    const std::string file = WriteBytes(home.path + "/big.bin", Pattern(48 << 20));
    UploadJob job;
    ASSERT_TRUE(job.Start(To(server, "/up", file, "big.bin")));
    ASSERT_TRUE(testing::WaitUntil([&] { return server.Stalled() == 1; }));
    ASSERT_EQ(truncate(file.c_str(), 0), 0);
    server.Release();
    const Outcome out = Finish(job);
    EXPECT_EQ(out.events.back(), "failed:0");
    ASSERT_TRUE(server.WaitForRequests(2, testing::kPatienceMs));
    const HttpRecordedRequest r = server.Requests().back();
    EXPECT_LT(r.body.size(), std::stoull(r.Header("Content-Length"))) << "the connection closed, no short body ended";
}

TEST(UploadJob, HttpsIsVerifiedAgainstTheGivenAuthority) {
    testing::PrivateHome home("tvx-upjob");
    HttpServerOptions options;
    options.keepAlive = true;
    ASSERT_TRUE(test::MakeSelfSignedCertificate(home.path, &options.certificateFile, &options.keyFile));
    HttpTestServer server([](const HttpRecordedRequest&) { return HttpReply::Ok("ok"); }, options);
    ASSERT_TRUE(server.Start());
    const std::string bytes = Pattern(20000);
    const std::string file = WriteBytes(home.path + "/tls.bin", bytes);
    // Without the certificate's authority the peer is refused.
    {
        UploadJob job;
        ASSERT_TRUE(job.Start(To(server, "/up", file, "tls.bin")));
        EXPECT_EQ(Finish(job).events, (std::vector<std::string>{"open", "failed:0"}));
    }
    SetInternetCaFile(options.certificateFile.c_str());
    UploadJob job;
    ASSERT_TRUE(job.Start(To(server, "/up", file, "tls.bin")));
    EXPECT_EQ(Finish(job).events.back(), "complete");
    SetInternetCaFile(nullptr);
    std::vector<HttpRecordedRequest> all = server.Requests();
    ASSERT_EQ(all.size(), 2u) << "the probe and the whole request";
    EXPECT_EQ(all[0].body, "");
    EXPECT_NE(all[1].body.find(bytes), std::string::npos);
}

// Each scheme's port, as the request leaves: through a proxy (the test's server) named by the environment,
// an https request asks to be connected to host:port, and a plain one names its host (port 80 unsaid).
TEST(UploadJob, EachSchemeGoesToItsPort) {
    struct Case {
        const char* url;
        int32_t port;
        bool secure;
        const char* path;
    } table[] = {
        {"https://h/x", 443, true, "/x"},
        {"http://h/x", 80, false, "/x"},
        {"https://h:8443/x", 8443, true, "/x"},
        {"HTTPS://h", 443, true, "/"},
    };
    // The query goes with the request, a user part and the fragment do not.
    const Case requests[] = {
        {"http://h?to=up", 80, false, "/?to=up"},
        {"http://h:81#/x", 81, false, "/"},
        {"http://u:p@h/x?y#z", 80, false, "/x?y"},
    };
    for (const Case& c : requests) {
        UploadJob::Target t;
        ASSERT_TRUE(UploadJob::SetServerFromUrl(c.url, &t)) << c.url;
        EXPECT_EQ(t.host, "h") << c.url;
        EXPECT_EQ(t.port, c.port) << c.url;
        EXPECT_EQ(t.path, c.path) << c.url;
    }
    for (const Case& c : table) {
        UploadJob::Target t;
        ASSERT_TRUE(UploadJob::SetServerFromUrl(c.url, &t)) << c.url;
        EXPECT_EQ(t.host, "h");
        EXPECT_EQ(t.port, c.port) << c.url;
        EXPECT_EQ(t.secure, c.secure) << c.url;
        EXPECT_EQ(t.path, c.path) << c.url;
    }
    for (const char* refused : {"ftp://h/x", "file:///tmp/x", "", "http://"}) {
        UploadJob::Target t;
        EXPECT_FALSE(UploadJob::SetServerFromUrl(refused, &t)) << refused;
    }

    testing::PrivateHome home("tvx-upjob");
    HttpTestServer proxy([](const HttpRecordedRequest& r) {
        return r.method == "CONNECT" ? HttpReply::WithStatus(403) : HttpReply::Ok("ok");
    });
    ASSERT_TRUE(proxy.Start());
    const std::string file = WriteBytes(home.path + "/p.bin", Pattern(100));
    unsetenv("no_proxy");
    unsetenv("NO_PROXY");
    setenv("http_proxy", proxy.Url("/").c_str(), 1);
    setenv("https_proxy", proxy.Url("/").c_str(), 1);
    setenv("HTTPS_PROXY", proxy.Url("/").c_str(), 1);
    for (const Case& c : table) {
        UploadJob::Target t;
        ASSERT_TRUE(UploadJob::SetServerFromUrl(c.url, &t));
        t.file = file;
        t.name = "p.bin";
        UploadJob job;
        ASSERT_TRUE(job.Start(t));
        Finish(job);
    }
    unsetenv("http_proxy");
    unsetenv("https_proxy");
    unsetenv("HTTPS_PROXY");
    std::vector<HttpRecordedRequest> all = proxy.Requests();
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0].method + " " + all[0].target, "CONNECT h:443");
    EXPECT_EQ(all[1].method, "POST");
    EXPECT_TRUE(all[1].target == "http://h/x" || all[1].target == "http://h:80/x") << all[1].target;
    EXPECT_EQ(all[1].Header("Host"), "h");
    EXPECT_EQ(all[2].method + " " + all[2].target, "CONNECT h:8443");
    EXPECT_EQ(all[3].method + " " + all[3].target, "CONNECT h:443");
}

}  // namespace
}  // namespace tvx
