// Parsing and resolving a relative URL beside libcurl's URL parser doing the same, and a cross-movie
// access decision (SecurityContext::CanAccess) beside a member read of a plain script object, the
// operation it guards. Reported as ns per operation and the ratio to the peer.
#include <benchmark/benchmark.h>
#include <curl/curl.h>


#include "PeerTiming.h"
#include "net/ParsedUrl.h"
#include "net/SecurityContext.h"
#include "net/SecurityManager.h"
#include "player/CorePlayer.h"
#include "script/ScriptObject.h"

namespace tvx {
namespace {

// Times two operations, each against a peer doing comparable work. Both benchmarks first check
// that the operation gives the expected answer and stop with an error otherwise, so no ratio is
// reported for mismatched work. Only then do they pass the pair of lambdas to MeasureBesidePeer,
// with the inputs they share prepared outside the lambdas.
constexpr const char* kBase = "http://www.example.com/movies/intro/main.tvx?x=1";
constexpr const char* kRelative = "../data/levels/one.xml";
// The base's directory is /movies/intro/; the ".." drops intro/, and data/levels/one.xml follows
// /movies/. The base's file name and its ?x=1 query do not survive.
constexpr const char* kResolved = "http://www.example.com/movies/data/levels/one.xml";

void BM_ResolveRelativeUrl(benchmark::State& state) {
    ParsedUrl base;
    base.SetText(kBase);
    ParsedUrl check;
    check.Resolve(kRelative, &base, true);
    CURLU* curlBase = curl_url();
    curl_url_set(curlBase, CURLUPART_URL, kBase, 0);
    // Setting a relative URL changes the handle it is set on, so the check works on a copy.
    CURLU* curlCheck = curl_url_dup(curlBase);
    char* curlText = nullptr;
    curl_url_set(curlCheck, CURLUPART_URL, kRelative, 0);
    curl_url_get(curlCheck, CURLUPART_URL, &curlText, 0);
    // Both pointers are tested before a std::string is built from them, since building one from
    // null is undefined.
    bool same = check.Text() != nullptr && std::string(check.Text()) == kResolved && curlText != nullptr &&
                std::string(curlText) == kResolved;
    curl_free(curlText);
    curl_url_cleanup(curlCheck);
    if (!same) {
        curl_url_cleanup(curlBase);
        state.SkipWithError("the two parsers resolve differently");
        return;
    }
    MeasureBesidePeer<1024>(
        state,
        [&] {
            ParsedUrl url;
            url.Resolve(kRelative, &base, true);
            benchmark::DoNotOptimize(url.port);
        },
        [&] {
            // Parsing the base text, resolving against it and reading the host and path back.
            CURLU* u = curl_url();
            curl_url_set(u, CURLUPART_URL, kBase, 0);
            // The handle already holds the base, so libcurl resolves this text against it instead
            // of rejecting it as incomplete.
            curl_url_set(u, CURLUPART_URL, kRelative, 0);
            char *host = nullptr, *path = nullptr;
            curl_url_get(u, CURLUPART_HOST, &host, 0);
            curl_url_get(u, CURLUPART_PATH, &path, 0);
            benchmark::DoNotOptimize(host);
            curl_free(host);
            curl_free(path);
            curl_url_cleanup(u);
        });
    curl_url_cleanup(curlBase);
}
BENCHMARK(BM_ResolveRelativeUrl)->UseRealTime();

struct Contexts {
    CorePlayer player;
    SecurityContext* reader = nullptr;
    SecurityContext* owner = nullptr;
    ScriptObject* plain = nullptr;
    ScriptValue name;

    Contexts() {
        ParsedUrl a, b;
        a.SetText("http://www.alpha.com/movies/a.tvx");
        b.SetText("http://media.beta.com/b.tvx");
        reader = player.securityManager.ContextForUrlAndType(a, 8, 1);
        owner = player.securityManager.ContextForUrlAndType(b, 8, 1);
        // The owner allowed three domains; the reader's is the last.
        owner->AddAllowEntry("http://www.gamma.com/", false);
        owner->AddAllowEntry("http://cdn.delta.org/", false);
        owner->AddAllowEntry("http://www.alpha.com/", false);
        plain = player.CreateScriptObject(4);
        AddObjectRef(plain);
        // Interning the name and setting the member here keeps both out of the timed read.
        player.InternName(&name, "x");
        plain->SetMember(name, ScriptValue::FromInteger(7), 0);
    }
};

void BM_CanAccessThroughAllowList(benchmark::State& state) {
    // Built on the first call and never deleted, so later calls of this benchmark reuse the same
    // player and contexts.
    static Contexts* c = new Contexts();
    // Access must be one-way: the owner lists the reader's domain, while the reader has been given
    // no entry for the owner's.
    if (!c->reader->CanAccess(c->owner, false) || c->owner->CanAccess(c->reader, false)) {
        state.SkipWithError("the allow list does not decide as expected");
        return;
    }
    MeasureBesidePeer<1024>(
        state, [&] { benchmark::DoNotOptimize(c->reader->CanAccess(c->owner, false)); },
        [&] {
            ScriptValue v;
            benchmark::DoNotOptimize(c->player.GetMember(c->plain, c->name, &v, 0, nullptr));
        });
}
BENCHMARK(BM_CanAccessThroughAllowList)->UseRealTime();

}  // namespace
}  // namespace tvx

BENCHMARK_MAIN();
