// FileReference's transfers beside curl on the same loopback server: a 256 MB upload as multipart form
// data (MB/s beside `curl -F Filedata=@file`, and how much the resident memory grew while it ran), and
// a 256 MB download into a file (MB/s beside `curl -o`, and the resident growth), and cancel() of an upload to a server that stopped reading (time until the worker has ended, beside the
// 100 ms it is given).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "PeerTiming.h"
#include "core/GarbageCollector.h"
#include "host/PlatformContext.h"
#include "host/WindowPlayer.h"
#include "net/FileReferenceManager.h"
#include "net/ParsedUrl.h"
#include "net/SecurityManager.h"
#include "net/UploadJob.h"
#include "script/ScriptObject.h"
#include "support/HttpTestServer.h"

namespace tvx {
namespace {

using test::HttpReply;
using test::HttpTestServer;

constexpr int64_t kUploadBytes = int64_t(256) << 20;

long ResidentKilobytes() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// A file of the size, made once, without a name: only this process's descriptor holds it, so that no
// way the benchmark ends (a failed run, Ctrl+C, a kill) leaves 256 MB behind in the temporary folder.
// Both uploaders open it through /proc. Empty when it could not be made.
const std::string& UploadFile() {
    static std::string path = [] {
        const int fd = open(std::filesystem::temp_directory_path().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd < 0) return std::string();
        const std::string block(1 << 20, 'u');
        for (int64_t i = 0; i < kUploadBytes; i += int64_t(block.size())) {
            if (write(fd, block.data(), block.size()) != ssize_t(block.size())) {
                close(fd);
                return std::string();
            }
        }
        return "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(fd);
    }();
    return path;
}

// Removes a folder of the benchmark's files however the benchmark leaves it (the end, a skip, a return).
struct FolderGuard {
    std::string path;
    ~FolderGuard() {
        if (!path.empty()) test::RemoveFolder(path);
    }
};

// Runs an upload to its end; seconds, or negative when it failed. The highest resident memory seen
// while it ran goes to peakKb.
double Upload(const std::string& url, long* peakKb) {
    UploadJob job;
    UploadJob::Target target;
    if (!UploadJob::SetServerFromUrl(url.c_str(), &target)) return -1;
    target.file = UploadFile();
    target.name = "upload.bin";
    auto start = std::chrono::steady_clock::now();
    if (!job.Start(target)) return -1;
    UploadJob::Events e;
    for (;;) {
        job.Poll(&e);
        const long rss = ResidentKilobytes();
        if (rss > *peakKb) *peakKb = rss;
        if (e.done) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return e.failed ? -1 : SecondsSince(start);
}

double RunCurl(const std::string& arguments) {
    auto start = std::chrono::steady_clock::now();
    int rc = std::system(("curl -s " + arguments + " >/dev/null 2>&1").c_str());
    return rc == 0 ? SecondsSince(start) : -1;
}

void BM_Upload256MB(benchmark::State& state) {
    test::HttpServerOptions options;
    options.keepAlive = true;
    options.discardBodies = true;
    options.limitSeconds = 600;
    HttpTestServer server([](const test::HttpRecordedRequest&) { return HttpReply::Ok("ok", "text/plain"); }, options);
    if (!server.Start()) {
        state.SkipWithError("no server");
        return;
    }
    const std::string url = server.Url("/up");
    if (UploadFile().empty()) {
        state.SkipWithError("the file to upload could not be made");
        return;
    }
    // One upload first, so that what the first use of the transfer loads and keeps is not counted.
    long ignored = 0;
    Upload(url, &ignored);
    std::vector<double> ours, curl;
    long growth = 0;
    for (auto _ : state) {
        const long before = ResidentKilobytes();
        long peak = before;
        ours.push_back(Upload(url, &peak));
        if (peak - before > growth) growth = peak - before;
        // Without "Expect: 100-continue", which the server never answers and curl would wait a second for.
        curl.push_back(RunCurl("-H 'Expect:' -F 'Filedata=@" + UploadFile() + "' '" + url + "'"));
    }
    if (Median(ours) <= 0 || Median(curl) <= 0) {
        state.SkipWithError("an upload failed");
        return;
    }
    // Rate over curl's rate: at least 0.8 is the goal, with less than 1 MB of growth.
    ReportRates(state, double(kUploadBytes) / (1 << 20), Median(ours), Median(curl), "MB_per_s", "curl_MB_per_s");
    // The server's counting is in this process too: the growth is an upper bound of the upload's own.
    state.counters["rss_growth_kB"] = double(growth);
}
BENCHMARK(BM_Upload256MB)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// Downloads the URL into the path through a FileReference record of a headless player, pumping the
// player's messages and frames until the destination holds the whole body; seconds, or negative.
double Download(const std::string& url, const std::string& destination, int64_t bytes, long* peakKb) {
    PlatformContext context;
    WindowPlayer player(&context);
    ScriptObject* object = player.CreateScriptObject(0);
    CollectorRoot keep(player.GetCollector(), &object, sizeof object);
    FileReferenceJob* record = new FileReferenceJob(&player, object);
    FileReferenceManager::Of(&player)->Link(record);
    ParsedUrl movie;
    movie.SetText(url.c_str());
    record->context = player.securityManager.ContextForUrlAndType(movie, 8, 1);
    record->path = destination;
    record->downloadUrl = url;
    std::remove(destination.c_str());
    auto start = std::chrono::steady_clock::now();
    record->BeginDownload();
    for (;;) {
        player.ProcessMessages();
        FileReferenceManager::Of(&player)->Service();
        const long rss = ResidentKilobytes();
        if (rss > *peakKb) *peakKb = rss;
        std::ifstream done(destination, std::ios::binary | std::ios::ate);
        if (done && int64_t(done.tellg()) == bytes) break;
        if (SecondsSince(start) > 300) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return SecondsSince(start);
}

void BM_Download256MB(benchmark::State& state) {
    // A megabyte sent over and over up to the announced 256 MB: the server copies no 256 MB reply per
    // request, so the resident growth measured is the download's own.
    test::HttpServerOptions options;
    options.limitSeconds = 600;
    HttpTestServer server(
        [](const test::HttpRecordedRequest&) {
            HttpReply reply = HttpReply::Ok(std::string(size_t(1) << 20, 'd'));
            reply.endless = true;
            reply.announcedLength = kUploadBytes;
            reply.cutAfter = kUploadBytes;
            return reply;
        },
        options);
    if (!server.Start()) {
        state.SkipWithError("no server");
        return;
    }
    const std::string url = server.Url("/big.bin");
    const std::string folder = test::MakeTempFolder("tvx-bench-download");
    const FolderGuard removed{folder};
    long ignored = 0;
    Download(url, folder + "/warm.bin", kUploadBytes, &ignored);
    std::remove((folder + "/warm.bin").c_str());
    std::vector<double> ours, curl;
    long growth = 0;
    for (auto _ : state) {
        const long before = ResidentKilobytes();
        long peak = before;
        ours.push_back(Download(url, folder + "/ours.bin", kUploadBytes, &peak));
        if (peak - before > growth) growth = peak - before;
        curl.push_back(RunCurl("-o '" + folder + "/curl.bin' '" + url + "'"));
    }
    if (Median(ours) <= 0 || Median(curl) <= 0) {
        state.SkipWithError("a download failed");
        return;
    }
    // Rate over curl's rate: at least 0.8 is the goal.
    ReportRates(state, double(kUploadBytes) / (1 << 20), Median(ours), Median(curl), "MB_per_s", "curl_MB_per_s");
    // The server's 256 MB body is held before the runs; the growth is the download's own (goal < 8 MB).
    state.counters["rss_growth_kB"] = double(growth);
}
BENCHMARK(BM_Download256MB)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CancelStalledUpload(benchmark::State& state) {
    if (UploadFile().empty()) {
        state.SkipWithError("the file to upload could not be made");
        return;
    }
    std::vector<double> ms;
    for (auto _ : state) {
        test::HttpServerOptions options;
        options.stallBodyAfter = 1 << 20;
        options.discardBodies = true;
        HttpTestServer server([](const test::HttpRecordedRequest&) { return HttpReply::Ok("ok"); }, options);
        if (!server.Start()) break;
        UploadJob job;
        UploadJob::Target target;
        UploadJob::SetServerFromUrl(server.Url("/up").c_str(), &target);
        target.file = UploadFile();
        target.name = "upload.bin";
        job.Start(target);
        while (server.Stalled() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // The worker is blocked once its count stops moving.
        UploadJob::Events e;
        int64_t last = -1;
        for (;;) {
            job.Poll(&e);
            if (e.sent == last && e.sent > 0) break;
            last = e.sent;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        auto start = std::chrono::steady_clock::now();
        job.Cancel();
        while (!job.WorkerEnded()) std::this_thread::yield();
        ms.push_back(SecondsSince(start) * 1e3);
        server.Release();
    }
    if (ms.empty()) {
        state.SkipWithError("no server");
        return;
    }
    state.counters["ms_to_end"] = Median(ms);
    // Beside the 100 ms it is given (the Part's own wait was 5000 ms).
    state.counters["ratio_to_peer"] = Median(ms) / 100.0;
}
BENCHMARK(BM_CancelStalledUpload)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tvx

BENCHMARK_MAIN();
