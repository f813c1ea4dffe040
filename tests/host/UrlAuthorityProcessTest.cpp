// Where the tvxplayer program sends its loads when a URL names a query or a fragment right after its host:
// the authority ends at the first '/', '?' or '#', so a movie's relative URLs and a site's policy file are
// asked of the host's own paths. The test's servers log the paths they were asked for; the movies tell
// what they got on standard output (--trace).
#include <gtest/gtest.h>
#include <signal.h>

#include <set>
#include <string>
#include <vector>

#include "ActionAssembler.h"
#include "MovieBuilder.h"
#include "ScriptWords.h"
#include "support/HttpTestServer.h"
#include "support/ProgramRig.h"

namespace {

using tvx::builder::ActionAssembler;
using tvx::builder::MovieBuilder;
using tvx::test::HttpRecordedRequest;
using tvx::test::HttpReply;
using tvx::test::HttpTestServer;

std::string Bytes(const ActionAssembler& a) {
    MovieBuilder movie;
    movie.SetVersion(8).SetFrameRate(30 << 8).SetStageSize(100, 80);
    movie.AddTag(12, a.Build());
    movie.ShowFrame();
    const std::vector<uint8_t> bytes = movie.Build();
    return std::string(bytes.begin(), bytes.end());
}

// A movie that loads each URL as text (LoadVars) and traces "NAME:TEXT" as it arrives.
std::string LoadingMovie(const std::vector<std::pair<std::string, std::string>>& loads) {
    ActionAssembler a;
    for (const auto& [name, url] : loads) {
        tvx::builder::EmitWords(a, "'" + name + "' 0 'LoadVars' newf setvar $" + name + " 'onData'");
        tvx::builder::EmitFunction(a, {"text"}, "'" + name + ":' $text + 1 'trace' callf pop");
        tvx::builder::EmitWords(a, "set '" + url + "' 1 $" + name + " 'load' call pop");
    }
    a.Op("stop");
    return Bytes(a);
}

// The paths (with their queries) a server was asked for, in order.
std::vector<std::string> Targets(HttpTestServer& server) {
    std::vector<std::string> targets;
    for (const HttpRecordedRequest& r : server.Requests()) targets.push_back(r.target);
    return targets;
}

class UrlAuthorityProcess : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(home_.Valid()); }
    // The movie's lines in a headless run of `url`, until each of `names` has traced; the run must end well.
    std::set<std::string> Run(const std::string& url, const std::set<std::string>& names) {
        tvx::testing::Program player;
        tvx::testing::Program::Options options;
        options.captureOutput = true;
        EXPECT_TRUE(player.Start({TVXPLAYER_PATH, "--headless", "--mute", "--trace", url},
                                 home_.EnvWith({"SDL_AUDIODRIVER=dummy", "SDL_VIDEODRIVER=dummy"}), options));
        std::set<std::string> lines, seen;
        for (std::string line; seen.size() < names.size() && !(line = player.Line()).empty();) {
            lines.insert(line);
            if (names.count(line.substr(0, line.find(':')))) seen.insert(line.substr(0, line.find(':')));
        }
        player.Signal(SIGTERM);
        EXPECT_EQ(player.Wait(), 0) << player.Errors();
        return lines;
    }

    tvx::testing::PrivateHome home_{"tvx-authority"};
};

// A movie served at "/" and opened with a query or a fragment right after the host loads its relative
// "a.txt" from "/a.txt", as when opened as "/?v=1". Its relative URLs used to go after the query or the
// fragment ("http://host:port?v=1/a.txt"), which asked the root for the movie again.
TEST_F(UrlAuthorityProcess, ARelativeUrlOfAMovieNamedWithAQueryAfterItsHostGoesToTheHostsPath) {
    const std::string movie = LoadingMovie({{"a", "a.txt"}});
    HttpTestServer server([&](const HttpRecordedRequest& r) {
        if (r.path == "/a.txt") return HttpReply::Ok("from=a");
        return r.path == "/" && r.query.find("a.txt") == std::string::npos ? HttpReply::Ok(movie)
                                                                           : HttpReply::WithStatus(404);
    });
    ASSERT_TRUE(server.Start());
    const std::string site = "http://127.0.0.1:" + std::to_string(server.Port());
    const struct {
        std::string url;
        std::string asked;  // for the movie
    } visits[] = {{site + "?v=1/x", "/?v=1/x"}, {site + "#/a", "/"}, {site + "/?v=1", "/?v=1"}};
    std::vector<std::string> expected;
    for (const auto& visit : visits) {
        SCOPED_TRACE(visit.url);
        EXPECT_EQ(Run(visit.url, {"a"}), std::set<std::string>{"a:from=a"});
        expected.insert(expected.end(), {visit.asked, "/a.txt"});
    }
    EXPECT_EQ(Targets(server), expected);
}

// A movie of 127.0.0.1 loading text from a site on ::1 named with a query or a fragment right after its
// host: the site's own "/crossdomain.xml" decides, asked once for both, and the text arrives. The policy
// used to be asked for after the query ("/?x=1/crossdomain.xml") and the fragment (the root, "/"), and the
// loads were refused.
TEST_F(UrlAuthorityProcess, ASiteNamedWithAQueryAfterItsHostIsDecidedByItsRootPolicy) {
    HttpTestServer site(
        [](const HttpRecordedRequest& r) {
            if (r.path == "/crossdomain.xml")
                return HttpReply::Ok("<cross-domain-policy><allow-access-from domain=\"127.0.0.1\"/></cross-domain-policy>",
                                     "text/xml");
            if (r.target == "/?x=1") return HttpReply::Ok("from=query");
            if (r.target == "/") return HttpReply::Ok("from=root");
            return HttpReply::WithStatus(404);
        },
        [] {
            tvx::test::HttpServerOptions options;
            options.ipv6 = true;
            return options;
        }());
    ASSERT_TRUE(site.Start());
    const std::string other = "http://[::1]:" + std::to_string(site.Port());
    const std::string movie = LoadingMovie({{"q", other + "?x=1"}, {"f", other + "#f/g"}});
    HttpTestServer home([&](const HttpRecordedRequest& r) {
        return r.path == "/m.tvx" ? HttpReply::Ok(movie) : HttpReply::WithStatus(404);
    });
    ASSERT_TRUE(home.Start());
    EXPECT_EQ(Run(home.Url("/m.tvx"), {"q", "f"}), (std::set<std::string>{"q:from=query", "f:from=root"}));
    const std::vector<std::string> asked = Targets(site);
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked[0], "/crossdomain.xml");
    EXPECT_EQ(std::multiset<std::string>(asked.begin(), asked.end()),
              (std::multiset<std::string>{"/crossdomain.xml", "/?x=1", "/"}));
}

}  // namespace
