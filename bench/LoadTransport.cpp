// Network loads beside curl on the same loopback server: a 64 MB download into a discarding receiver (MB/s
// beside `curl -s -o /dev/null`), 100 parallel 10 KB loads (time to the last completion beside `curl
// --parallel --parallel-max 100`), and the user-interface thread's time per MB delivered into a movie
// stream (ProcessMessages and OnData) beside copying the same bytes once into fresh memory.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "PeerTiming.h"
#include "host/WinInetStream.h"
#include "host/WindowPlayer.h"
#include "player/MovieStream.h"
#include "support/HttpTestServer.h"
#include "sys/InternetRequest.h"
#include "sys/PostedMessageQueue.h"

namespace tvx {
namespace {

using test::HttpReply;
using test::HttpTestServer;

constexpr uint32_t kFirst = 0x402;
constexpr size_t kBigBytes = 64u << 20;
constexpr size_t kSmallBytes = 10u << 10;
constexpr int kParallel = 100;

HttpTestServer& Server() {
    static std::string big(kBigBytes, 'b');
    static std::string small(kSmallBytes, 's');
    static HttpTestServer server([](const test::HttpRecordedRequest& r) {
        return HttpReply::Ok(r.path == "/big" ? big : small);
    }, [] {
        test::HttpServerOptions o;
        o.limitSeconds = 600;
        return o;
    }());
    static bool started = server.Start();
    (void)started;
    return server;
}

// Runs requests to the URLs at once and drains their records, discarding the data; seconds to the last
// completion, or a negative value when one failed.
double FetchAll(const std::vector<std::string>& urls) {
    PostedMessageQueue queue;
    auto start = std::chrono::steady_clock::now();
    std::vector<InternetRequest*> requests;
    for (size_t i = 0; i < urls.size(); ++i) {
        InternetRequestOptions options;
        options.url = urls[i].c_str();
        options.headerText = "\r\n";
        options.queue = &queue;
        options.firstMessage = kFirst;
        options.jobId = static_cast<uint32_t>(i + 1);
        requests.push_back(InternetRequest::Start(options));
    }
    size_t ended = 0;
    bool failed = false;
    while (ended < urls.size()) {
        PostedMessage m;
        if (!queue.Take(&m)) {
            std::this_thread::yield();
            continue;
        }
        uint32_t offset = m.message - kFirst;
        if (offset == kStreamComplete || offset == kStreamFailed) ++ended;
        if (offset == kStreamFailed) failed = true;
        FreeStreamMessageRecord(reinterpret_cast<StreamMessageRecord*>(m.lParam));
    }
    double seconds = SecondsSince(start);
    for (InternetRequest* r : requests) {
        while (r && !r->Done()) std::this_thread::yield();
        if (r) r->Release();
    }
    return failed ? -1 : seconds;
}

double RunCurl(const std::string& arguments) {
    auto start = std::chrono::steady_clock::now();
    int rc = std::system(("curl -s " + arguments + " >/dev/null 2>&1").c_str());
    return rc == 0 ? SecondsSince(start) : -1;
}

void BM_LoopbackDownload64MB(benchmark::State& state) {
    std::string url = Server().Url("/big");
    std::vector<double> ours, curl;
    for (auto _ : state) {
        ours.push_back(FetchAll({url}));
        curl.push_back(RunCurl("-o /dev/null '" + url + "'"));
    }
    if (Median(ours) <= 0 || Median(curl) <= 0) {
        state.SkipWithError("a download failed");
        return;
    }
    double mb = double(kBigBytes) / (1 << 20);
    state.counters["MB_per_s"] = mb / Median(ours);
    state.counters["curl_MB_per_s"] = mb / Median(curl);
    // Rate over curl's rate: at least 0.7 is the goal.
    state.counters["ratio_to_peer"] = Median(curl) / Median(ours);
}
BENCHMARK(BM_LoopbackDownload64MB)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HundredParallelLoads(benchmark::State& state) {
    std::vector<std::string> urls;
    std::string curlArguments = "--parallel --parallel-max 100";
    for (int i = 0; i < kParallel; ++i) {
        urls.push_back(Server().Url("/small" + std::to_string(i)));
        curlArguments += " -o /dev/null '" + urls.back() + "'";
    }
    std::vector<double> ours, curl;
    for (auto _ : state) {
        ours.push_back(FetchAll(urls));
        curl.push_back(RunCurl(curlArguments));
    }
    if (Median(ours) <= 0 || Median(curl) <= 0) {
        state.SkipWithError("a load failed");
        return;
    }
    state.counters["ms_to_last"] = Median(ours) * 1e3;
    state.counters["curl_ms_to_last"] = Median(curl) * 1e3;
    // Within 2x of curl is the goal.
    state.counters["ratio_to_peer"] = Median(ours) / Median(curl);
}
BENCHMARK(BM_HundredParallelLoads)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// The user-interface thread's share: 64 KB data records of a 16 MB movie posted to the window's queue and
// handed by ProcessMessages to a stream that delivers them into level 1.
void BM_UiThreadTimePerMB(benchmark::State& state) {
    constexpr int kPieces = 256;
    std::vector<uint8_t> piece(kStreamPieceBytes, 0);
    // A plain movie: the header, then one long tag whose body is the rest of the file.
    uint32_t length = uint32_t(kPieces) * kStreamPieceBytes;
    uint32_t body = length - 24;
    const uint8_t header[] = {'X', 'V', 'T', 8, uint8_t(length), uint8_t(length >> 8), uint8_t(length >> 16),
                              uint8_t(length >> 24), 0x50, 0, 0, 0, 0, 0, 0x00, 0x0C, 0x01, 0x00, 0xBF, 0x0F,
                              uint8_t(body), uint8_t(body >> 8), uint8_t(body >> 16), uint8_t(body >> 24)};
    std::memcpy(piece.data(), header, sizeof header);
    std::vector<double> ours, peer;
    for (auto _ : state) {
        WindowPlayer player;
        auto* stream = new WinInetStream(&player);
        ParsedUrl url;
        url.SetText("http://127.0.0.1/big.tvx");
        ScriptValue level;
        level.SetInt(1, &player);
        stream->Open(url, nullptr, 0, nullptr, nullptr, level, 0, 0, nullptr, 2, true, nullptr);
        for (int i = 0; i < kPieces; ++i) {
            auto* record = static_cast<StreamMessageRecord*>(std::malloc(sizeof(StreamMessageRecord)));
            record->jobId = stream->id;
            record->data = static_cast<uint8_t*>(std::malloc(piece.size()));
            std::memcpy(record->data, piece.data(), piece.size());
            record->value = int32_t(piece.size());
            // No request posted these pieces: none waits for them to be freed.
            record->source = nullptr;
            if (i == 1) std::memset(piece.data(), 0, sizeof header);
            player.Messages().Post({kFirst + kStreamData, 0, uint64_t(reinterpret_cast<uintptr_t>(record))});
        }
        double t0 = ThreadMs();
        player.ProcessMessages();
        ours.push_back(ThreadMs() - t0);
        // The peer: the same bytes copied once into a fresh buffer of the movie's size (its pages are
        // first touched here too, as the movie's are).
        double t1 = ThreadMs();
        auto* fresh = static_cast<uint8_t*>(std::malloc(length));
        for (int i = 0; i < kPieces; ++i) {
            std::memcpy(fresh + size_t(i) * kStreamPieceBytes, piece.data(), piece.size());
            benchmark::DoNotOptimize(fresh);
        }
        std::free(fresh);
        peer.push_back(ThreadMs() - t1);
        std::memcpy(piece.data(), header, sizeof header);
    }
    double mb = double(kPieces) * kStreamPieceBytes / (1 << 20);
    state.counters["ui_ms_per_MB"] = Median(ours) / mb;
    state.counters["copy_ms_per_MB"] = Median(peer) / mb;
    // Under 1 ms per MB is the goal.
    state.counters["ratio_to_peer"] = Median(ours) / Median(peer);
}
BENCHMARK(BM_UiThreadTimePerMB)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tvx

BENCHMARK_MAIN();
