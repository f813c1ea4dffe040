// A movie a server redirects to, in the tvxplayer program: it is the movie of the site it came from, not of
// the site that sent the player there. Two sites of the test's own: one on 127.0.0.1 whose /r answers with
// a redirect to a movie on the other, on ::1. What the movie may read, what may read it, where it keeps its
// data and its LocalConnection domain are told by its own traces and those of a movie that loads it.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "ActionAssembler.h"
#include "MovieBuilder.h"
#include "ScriptWords.h"
#include "support/HttpTestServer.h"
#include "support/ProgramRig.h"

namespace {

namespace fs = std::filesystem;
using tvx::builder::ActionAssembler;
using tvx::builder::MovieBuilder;
using tvx::test::HttpRecordedRequest;
using tvx::test::HttpReply;
using tvx::test::HttpTestServer;

std::string Bytes(const std::vector<ActionAssembler>& frames) {
    MovieBuilder movie;
    movie.SetVersion(8).SetFrameRate(30 << 8).SetStageSize(100, 80);
    for (const ActionAssembler& a : frames) {
        movie.AddTag(12, a.Build());
        movie.ShowFrame();
    }
    const std::vector<uint8_t> bytes = movie.Build();
    return std::string(bytes.begin(), bytes.end());
}

// The movie another site would keep to itself: it sets a secret, traces "ran:" with where it stands, its
// LocalConnection domain and its _url, counts its runs in a shared object ("count:N"), and loads the text
// "beside.txt" by its relative URL ("beside:TEXT").
std::string VictimMovie() {
    ActionAssembler a;
    tvx::builder::EmitWords(a, "'lv' 0 'LoadVars' newf setvar $lv 'onData'");
    tvx::builder::EmitFunction(a, {"text"}, "'beside:' $text + 1 'trace' callf pop");
    tvx::builder::EmitWords(
        a,
        "set 'beside.txt' 1 $lv 'load' call pop "
        "'secret' 'victim-secret-9' setvar 'lc' 0 'LocalConnection' newf setvar "
        "'ran:' 'this' getVariable + '|' + 0 $lc 'domain' call + '|' + '_url' getVariable + "
        "1 'trace' callf pop 'so' undefined 'vault' 2 $SharedObject 'getLocal' call setvar $so .data >r1 "
        "r1 .count typeOf 'number' == if:more r1 'count' 0 set L:more r1 'count' r1 .count 1 + set "
        "'count:' r1 .count + 1 'trace' callf pop 0 $so 'flush' call pop");
    a.Op("stop");
    return Bytes({a});
}

// A movie that loads `url` into level 1 (loadMovieNum) and, through a MovieClipLoader, into its clip
// "holder", then traces on every frame what it reads of both: "read:LEVEL1:HOLDER". It also loads the text
// "t" as variables ("vars:TEXT").
std::string LoadingMovie(const std::string& url) {
    ActionAssembler first, read, again;
    tvx::builder::EmitWords(first, "'lv' 0 'LoadVars' newf setvar $lv 'onData'");
    tvx::builder::EmitFunction(first, {"text"}, "'vars:' $text + 1 'trace' callf pop");
    tvx::builder::EmitWords(
        first,
        "set 't' 1 $lv 'load' call pop 5 'holder' 2 $_root 'createEmptyMovieClip' call pop "
        "'mcl' 0 'MovieClipLoader' newf setvar $holder '" + url + "' 2 $mcl 'loadClip' call pop");
    first.PushString(url).PushString("_level1").GetUrlFromStack(0);
    tvx::builder::EmitWords(read, "'read:' $_level1 .secret + ':' + $holder .secret + 1 'trace' callf pop");
    again.GotoFrame(1);
    again.Op("play");
    return Bytes({first, read, again});
}

// A movie that loads "u" as variables ("vars:TEXT") and, once all its bytes have come, the text "m"
// ("mark:TEXT"), the mark telling that the first load's data was there before it.
std::string BouncingLoadMovie() {
    ActionAssembler first, wait, again;
    tvx::builder::EmitWords(first, "'marked' false setvar 'lv' 0 'LoadVars' newf setvar $lv 'onData'");
    tvx::builder::EmitFunction(first, {"text"}, "'vars:' $text + 1 'trace' callf pop");
    tvx::builder::EmitWords(first, "set 'u' 1 $lv 'load' call pop 'mk' 0 'LoadVars' newf setvar $mk 'onData'");
    tvx::builder::EmitFunction(first, {"text"}, "'mark:' $text + 1 'trace' callf pop");
    tvx::builder::EmitWords(first, "set");
    tvx::builder::EmitWords(
        wait, "$marked if:done $lv ._bytesLoaded 6 == ! if:done 'marked' true setvar 'm' 1 $mk 'load' call pop L:done");
    again.GotoFrame(1);
    again.Op("play");
    return Bytes({first, wait, again});
}

// Site A (127.0.0.1) serves the victim, /r redirecting to site B's victim, /s redirecting to its own, /t
// redirecting to B's text, and the loading movies /load0.tvx... ; site B ([::1]) serves the victim and its
// text, and no policy file.
class RedirectProcess : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home_.Valid());
        ASSERT_TRUE(b_.Start());
        ASSERT_TRUE(a_.Start());
    }
    HttpReply ServeA(const HttpRecordedRequest& r) {
        if (r.path == "/victim.tvx") return HttpReply::Ok(victim_);
        if (r.path == "/r") return HttpReply::Redirect(302, b_.Url("/victim.tvx"));
        if (r.path == "/s") return HttpReply::Redirect(302, "/victim.tvx");
        if (r.path == "/t") return HttpReply::Redirect(302, b_.Url("/beside.txt"));
        if (r.path == "/u") return HttpReply::Redirect(302, b_.Url("/w"));
        if (r.path == "/data.txt") return HttpReply::Ok("from=a");
        if (r.path == "/m") return HttpReply::Ok("k=1");
        for (size_t i = 0; i < loaders_.size(); ++i)
            if (r.path == "/load" + std::to_string(i) + ".tvx") return HttpReply::Ok(loaders_[i]);
        return HttpReply::WithStatus(404);
    }
    // The victim's lines in a headless run of it, until its text arrived; the run must end well.
    std::vector<std::string> RunVictim(const std::string& url) {
        tvx::testing::Program player;
        tvx::testing::Program::Options options;
        options.captureOutput = true;
        EXPECT_TRUE(player.Start({TVXPLAYER_PATH, "--headless", "--mute", "--trace", url},
                                 home_.EnvWith({"SDL_AUDIODRIVER=dummy", "SDL_VIDEODRIVER=dummy"}), options));
        std::vector<std::string> lines;
        for (std::string line; !(line = player.Line()).empty();) {
            lines.push_back(line);
            if (line.rfind("beside:", 0) == 0) break;
        }
        player.Signal(SIGTERM);
        EXPECT_EQ(player.Wait(), 0) << player.Errors();
        return lines;
    }
    // The shared-object files kept so far, below the storage root.
    std::vector<std::string> StoredFiles() {
        std::vector<std::string> kept;
        std::error_code error;
        for (const auto& e :
             fs::recursive_directory_iterator(home_.DataHome() + "/tvxplayer/#SharedObjects", error))
            if (e.is_regular_file()) kept.push_back(e.path().string());
        return kept;
    }

    tvx::testing::PrivateHome home_{"tvx-redirect"};
    const std::string victim_ = VictimMovie();
    std::vector<std::string> loaders_;
    // Site B's policy file, when held, comes only at Release, and is none.
    bool holdPolicy_ = false;
    HttpTestServer b_{[this](const HttpRecordedRequest& r) {
                          if (r.path == "/beside.txt") return HttpReply::Ok("from=b");
                          if (r.path == "/w") return HttpReply::Redirect(302, a_.Url("/data.txt"));
                          if (r.path == "/crossdomain.xml" && holdPolicy_) {
                              HttpReply reply = HttpReply::Ok("<no-policy/>");
                              reply.trickleBytes = 1;
                              reply.holdAfter = 1;
                              return reply;
                          }
                          return r.path == "/victim.tvx" ? HttpReply::Ok(victim_)
                                                         : HttpReply::WithStatus(404);
                      },
                      [] {
                          tvx::test::HttpServerOptions options;
                          options.ipv6 = true;
                          return options;
                      }()};
    HttpTestServer a_{[this](const HttpRecordedRequest& r) { return ServeA(r); }};
};

// Named on the command line through the redirect, the movie has the domain it has when named directly, its
// _url names where it came from (with the query it was asked with), and its data is kept where the direct
// run finds it: the second run counts 2, and nothing is kept under 127.0.0.1. Its relative URL is of its
// own site. It used to be 127.0.0.1's movie, its data under 127.0.0.1/r/, its text asked of 127.0.0.1. The
// recent list keeps the URL as the person named it.
TEST_F(RedirectProcess, AMovieNamedThroughARedirectIsTheMovieOfTheSiteItCameFrom) {
    const std::vector<std::string> redirected = RunVictim(a_.Url("/r?k=1"));
    const std::vector<std::string> direct = RunVictim(b_.Url("/victim.tvx"));
    ASSERT_EQ(direct.size(), 3u);
    const std::string domain = direct[0].substr(0, direct[0].rfind('|'));
    EXPECT_EQ(direct,
              (std::vector<std::string>{domain + "|" + b_.Url("/victim.tvx"), "count:2", "beside:from=b"}));
    EXPECT_NE(domain, "ran:_level0|127.0.0.1");
    EXPECT_EQ(redirected, (std::vector<std::string>{domain + "|" + b_.Url("/victim.tvx?k=1"), "count:1",
                                                    "beside:from=b"}));
    const std::vector<std::string> kept = StoredFiles();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(fs::path(kept[0]).filename(), "vault.sol");
    EXPECT_EQ(kept[0].find("127.0.0.1"), std::string::npos) << kept[0];
    std::ifstream registry(home_.ConfigHome() + "/tvxplayer/registry");
    const std::string listed((std::istreambuf_iterator<char>(registry)), std::istreambuf_iterator<char>());
    EXPECT_NE(listed.find("=" + a_.Url("/r?k=1") + "\n"), std::string::npos) << listed;
}

// A movie of 127.0.0.1 that loads the victim through the redirect, into level 1 and through a
// MovieClipLoader into a clip, reads nothing of it, as when it loads the victim from the other site
// directly; the victim it loaded has that site's domain and _url. Its own site's movie, directly or through
// a redirect of its own, it reads. Through the redirect it used to read the secret. Variables a redirect
// brings from the other site stay refused it.
TEST_F(RedirectProcess, AMovieLoadedThroughARedirectIsReadOnlyByItsOwnSite) {
    const struct {
        std::string url;
        std::string loaded;  // the victim's _url
        bool sameSite;
    } cases[] = {
        {"victim.tvx", a_.Url("/victim.tvx"), true},
        {"s", a_.Url("/victim.tvx"), true},
        {b_.Url("/victim.tvx"), b_.Url("/victim.tvx"), false},
        {"r", b_.Url("/victim.tvx"), false},
    };
    for (const auto& c : cases) loaders_.push_back(LoadingMovie(c.url));
    std::map<bool, std::string> domains;
    for (size_t i = 0; i < loaders_.size(); ++i) {
        SCOPED_TRACE(cases[i].url);
        tvx::testing::Program player;
        tvx::testing::Program::Options options;
        options.captureOutput = true;
        ASSERT_TRUE(player.Start(
            {TVXPLAYER_PATH, "--headless", "--mute", "--trace", a_.Url("/load" + std::to_string(i) + ".tvx")},
            home_.EnvWith({"SDL_AUDIODRIVER=dummy", "SDL_VIDEODRIVER=dummy"}), options));
        // What the loading movie reads once both victims have run, and the variables it got.
        std::map<std::string, std::string> ran;
        std::string read, vars;
        for (std::string line; (read.empty() || vars.empty()) && !(line = player.Line()).empty();) {
            if (line.rfind("ran:", 0) == 0)
                ran[line.substr(4, line.find('|') - 4)] = line.substr(line.find('|'));
            if (line.rfind("read:", 0) == 0 && ran.size() == 2 && read.empty()) read = line;
            if (line.rfind("vars:", 0) == 0) vars = line;
        }
        player.Signal(SIGTERM);
        EXPECT_EQ(player.Wait(), 0) << player.Errors();
        EXPECT_EQ(read,
                  cases[i].sameSite ? "read:victim-secret-9:victim-secret-9" : "read:undefined:undefined");
        EXPECT_EQ(vars, "vars:undefined");
        ASSERT_EQ(ran.size(), 2u);
        const std::string domain = ran["_level1"].substr(0, ran["_level1"].rfind('|'));
        EXPECT_EQ(ran["_level1"], domain + "|" + cases[i].loaded);
        EXPECT_EQ(ran["_level0.holder"], domain + "|" + cases[i].loaded);
        if (!domains.count(cases[i].sameSite)) domains[cases[i].sameSite] = domain;
        EXPECT_EQ(domain, domains[cases[i].sameSite]);
    }
    EXPECT_EQ(domains[true], "|127.0.0.1");
    EXPECT_NE(domains[false], domains[true]);
}

// A variables load that passes through the other site on its way back to its own is held until that site
// answers: its data, come from its own site, waits, and the other site's refusal fails it, once. Each
// answer used to let the receiver go: the first (its own site's) let the data through while the other site
// had not answered, and the refusal then closed a receiver already freed.
TEST_F(RedirectProcess, AVariablesLoadThroughAnotherSiteWaitsForThatSitesAnswer) {
    holdPolicy_ = true;
    loaders_.push_back(BouncingLoadMovie());
    tvx::testing::Program player;
    tvx::testing::Program::Options options;
    options.captureOutput = true;
    ASSERT_TRUE(player.Start({TVXPLAYER_PATH, "--headless", "--mute", "--trace", a_.Url("/load0.tvx")},
                             home_.EnvWith({"SDL_AUDIODRIVER=dummy", "SDL_VIDEODRIVER=dummy"}), options));
    std::vector<std::string> lines;
    for (std::string line; !(line = player.Line()).empty();) {
        lines.push_back(line);
        if (line.rfind("mark:", 0) == 0) break;
    }
    EXPECT_EQ(lines, std::vector<std::string>{"mark:k=1"});
    EXPECT_TRUE(tvx::testing::WaitUntil([this] {
        for (const HttpRecordedRequest& r : b_.Requests())
            if (r.path == "/crossdomain.xml") return true;
        return false;
    }));
    b_.Release();
    EXPECT_EQ(player.Line(), "vars:undefined");
    player.Signal(SIGTERM);
    EXPECT_EQ(player.Wait(), 0) << player.Errors();
    EXPECT_EQ(player.Rest(), std::vector<std::string>{});
}

}  // namespace
