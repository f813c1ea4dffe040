// Data transfers: a burst of 1,000 getURL requests worked off by the URL queue in one frame (each
// dispatched through GetURL to a recording browser hook), beside libcurl's URL parser reading the same
// URLs; and a 1 MB name=value reply decoded into a LoadVars object, beside splitting the same text and
// unescaping every part with curl_easy_unescape.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <string>
#include <vector>

#include "MovieBuilder.h"
#include "PeerTiming.h"
#include "host/WindowPlayer.h"
#include "net/UrlHelpers.h"
#include "player/MovieStream.h"
#include "player/UrlRequest.h"
#include "script/ClipObject.h"
#include "script/ScriptObject.h"

namespace tvx {
namespace {

// Both benchmarks run on this player without a browser: the base class is driven through its
// normal calls, and the only override is the hook where a browser would be opened. Each benchmark
// makes its own player, passes it to Start, then times our side and curl's in turn within the same
// iteration, summing seconds per side and turning the sums into counters after the loop.
class RecordingHookPlayer : public WindowPlayer {
public:
    int32_t OpenUrlInBrowser(const char* url, const char*, const uint8_t*, int32_t, int32_t) override {
        // A null URL still gets the success result but is not counted, so it would show up as a
        // shortfall in the burst's final check.
        opened += url ? 1 : 0;
        return 1;
    }
    int64_t opened = 0;
};

// Gives the player a small one-frame movie. Its URL lies in the same folder that the burst uses as
// curl's base.
void Start(CorePlayer& player) {
    builder::MovieBuilder movie;
    movie.SetVersion(8).SetFrameRate(0x0C00);
    movie.AddTag(200, std::vector<uint8_t>(40, 0));
    movie.ShowFrame();
    std::vector<uint8_t> bytes = movie.Build();
    player.rootLevel->url.SetText("http://www.example.com/movies/main.tvx");
    player.rootLevel->PushData(bytes.data(), static_cast<int32_t>(bytes.size()));
    player.rootLevel->Finish();
}

void BM_UrlQueueBurst(benchmark::State& state) {
    constexpr int kBurst = 1000;
    RecordingHookPlayer player;
    Start(player);
    std::vector<std::string> urls;
    // Built before the timing, so neither side pays for it; i = 7 gives
    // "pages/item7.html?from=movie&n=7".
    for (int i = 0; i < kBurst; ++i) urls.push_back("pages/item" + std::to_string(i) + ".html?from=movie&n=" + std::to_string(i));
    const std::string base = "http://www.example.com/movies/";
    // As a movie's getURL makes them: under its sandbox, so the scheme policy is asked for each.
    SecurityContext* context = player.rootLevel->GetRootObject()->GetSecurityContext();
    double ours = 0, peer = 0;
    int64_t requests = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        for (const std::string& url : urls) {
            auto* request = new UrlRequest(&player);
            request->SetUrl(url.c_str());
            request->SetTarget("_blank");
            request->securityContext = context;
            player.EnqueueUrlRequest(request);
        }
        player.ProcessUrlQueue(false);
        ours += SecondsSince(t0);
        auto t1 = std::chrono::steady_clock::now();
        for (const std::string& url : urls) {
            CURLU* u = curl_url();
            curl_url_set(u, CURLUPART_URL, base.c_str(), 0);
            // The handle already holds the absolute base, so curl resolves this relative URL
            // against it; set first, it would be refused for having no scheme.
            curl_url_set(u, CURLUPART_URL, url.c_str(), 0);
            char* text = nullptr;
            curl_url_get(u, CURLUPART_URL, &text, 0);
            benchmark::DoNotOptimize(text);
            curl_free(text);
            curl_url_cleanup(u);
        }
        peer += SecondsSince(t1);
        requests += kBurst;
    }
    // Both counts run over all iterations: three passes must give 3000 on each side.
    if (player.opened != requests) state.SkipWithError("not every request reached the hook");
    state.counters["us_per_request"] = ours * 1e6 / static_cast<double>(requests);
    state.counters["peer_us_per_url"] = peer * 1e6 / static_cast<double>(requests);
    state.counters["ratio_to_peer"] = ours / peer;
}
// The library's own time spans both sides; only the counters separate them.
BENCHMARK(BM_UrlQueueBurst)->Unit(benchmark::kMillisecond);

void BM_DecodeVariablesReply(benchmark::State& state) {
    std::string reply;
    // The size is tested before each pair is added, so the last pair carries the reply slightly
    // past 1,048,576 bytes.
    for (int i = 0; reply.size() < (1u << 20); ++i) {
        if (i) reply += '&';
        reply += "name" + std::to_string(i) + "=value%20number+" + std::to_string(i) + "%C3%A9";
    }
    RecordingHookPlayer player;
    Start(player);
    CURL* curl = curl_easy_init();
    double ours = 0, peer = 0;
    int64_t bytes = 0;
    for (auto _ : state) {
        // A fresh object per pass, so names are never decoded over those of the pass before; it is
        // cleared outside the timed span.
        ScriptValue holder;
        holder.ReplaceWithNewObject(&player);
        auto t0 = std::chrono::steady_clock::now();
        DecodeUrlVariables(holder.GetObjectPointer(), reply.c_str(), false, 8, true, false);
        ours += SecondsSince(t0);
        holder.Clear();
        auto t1 = std::chrono::steady_clock::now();
        std::vector<std::pair<std::string, std::string>> pairs;
        size_t at = 0;
        while (at <= reply.size()) {
            size_t end = reply.find('&', at);
            if (end == std::string::npos) end = reply.size();
            size_t equals = reply.find('=', at);
            // With no '=' left, or one belonging to a later part, the whole part is the name: in
            // "a&b=1" the first search finds 3, past end = 1, and is cut back to 1.
            if (equals > end) equals = end;
            int n = 0, m = 0;
            char* name = curl_easy_unescape(curl, reply.data() + at, static_cast<int>(equals - at), &n);
            char* value = equals < end ? curl_easy_unescape(curl, reply.data() + equals + 1,
                                                            static_cast<int>(end - equals - 1), &m)
                                       : nullptr;
            pairs.emplace_back(std::string(name, n), value ? std::string(value, m) : std::string());
            curl_free(name);
            curl_free(value);
            // After the last part this becomes size + 1, which ends the loop.
            at = end + 1;
        }
        benchmark::DoNotOptimize(pairs.data());
        peer += SecondsSince(t1);
        bytes += static_cast<int64_t>(reply.size());
    }
    curl_easy_cleanup(curl);
    state.counters["MB_per_s"] = static_cast<double>(bytes) / 1e6 / ours;
    state.counters["peer_MB_per_s"] = static_cast<double>(bytes) / 1e6 / peer;
    // A ratio of times, not of rates: 200 MB/s against curl's 100 gives 0.5.
    state.counters["ratio_to_peer"] = ours / peer;
}
BENCHMARK(BM_DecodeVariablesReply)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tvx

BENCHMARK_MAIN();
