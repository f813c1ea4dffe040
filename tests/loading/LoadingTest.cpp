// Movies loading movies into levels and clips, from files and from the loopback server over HTTP and
// HTTPS, with the MovieClipLoader events a script sees.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "LoadRig.h"
#include "sys/InternetRequest.h"
#include "host/OffscreenBuffer.h"
#include "net/LoaderStream.h"
#include "net/SecurityContext.h"
#include "player/CharacterRecord.h"
#include "player/DisplayObject.h"
#include "player/DisplayRoot.h"
#include "player/FrameRender.h"
#include "player/UrlRequest.h"
#include "script/ClipObject.h"
#include "support/DamagedMovies.h"
#include "support/HttpTestServer.h"
#include "text/TextFieldEngine.h"
#include "../bitmap/ImageFiles.h"

namespace tvx::testing {
namespace {

using test::HttpReply;
using test::HttpTestServer;
using tvx::testing::Damage;
using tvx::testing::DamagedMovie;

constexpr int32_t kFramesLoadedProperty = 12;

std::string Log(CorePlayer& player) { return Member(player, player.rootLevel->GetRootObject(), "log"); }

// The events of a log, repeated progress events counted once.
std::string Events(const std::string& log) {
    std::string out;
    size_t at = 0;
    while (at < log.size()) {
        size_t colon = log.find(':', at), end = log.find(';', at);
        if (colon == std::string::npos || end == std::string::npos) break;
        std::string name = log.substr(at, colon - at);
        std::string args = log.substr(colon + 1, end - colon - 1);
        if (name != "Progress" || out.rfind("Progress ") != out.size() - 9 || out.size() < 9) {
            out += name;
            if (name == "Complete" || name == "Error") out += "(" + args + ")";
            out += " ";
        }
        at = end + 1;
    }
    if (!out.empty()) out.pop_back();
    return out;
}

class LoadingTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = test::MakeTempFolder("tvxload");
        ASSERT_FALSE(folder.empty());
    }
    void TearDown() override { test::RemoveFolder(folder); }

    // Starts the host movie at a URL (a path, or an http URL) and lets its first frame run.
    void StartHost(RecordingPlayer& player, const std::vector<uint8_t>& bytes, const std::string& url) {
        if (url.rfind("http", 0) == 0) {
            player.rootLevel->url.SetText(url.c_str());
        } else {
            player.rootLevel->url.SetFromPath(url.c_str(), true);
        }
        Load(player, bytes);
    }

    MovieStream* Level(CorePlayer& player, int32_t n) { return player.FindDisplayedLevel(n); }

    ManualClock clock;
    std::string folder;
};

TEST_F(LoadingTest, LoadMovieNumFillsLevel1FromAFileAndOverHttpAndHttps) {
    std::vector<uint8_t> loaded = LoadedMovie(3, 8, true);
    std::string path = WriteTempFile(folder, "second.tvx", loaded);
    std::string cert, key;
    ASSERT_TRUE(test::MakeSelfSignedCertificate(folder, &cert, &key));
    SetInternetCaFile(cert.c_str());
    auto handler = [&](const test::HttpRecordedRequest& r) {
        return r.path == "/second.tvx" ? HttpReply::Ok(std::string(loaded.begin(), loaded.end())) : HttpReply::WithStatus(404);
    };
    HttpTestServer plain(handler);
    test::HttpServerOptions tls;
    tls.certificateFile = cert;
    tls.keyFile = key;
    HttpTestServer secure(handler, tls);
    ASSERT_TRUE(plain.Start());
    ASSERT_TRUE(secure.Start());
    struct Case {
        std::string host, url;
    } cases[] = {
        {folder + "/host.tvx", path},
        {plain.Url("/host.tvx"), plain.Url("/second.tvx")},
        {secure.Url("/host.tvx"), secure.Url("/second.tvx")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        RecordingPlayer player;
        ActionAssembler code;
        code.GetUrl(c.url, "_level1");
        StartHost(player, HostMovie(code), c.host);
        ASSERT_TRUE(PumpUntil(clock, player, [&] {
            MovieStream* one = Level(player, 1);
            return one && Member(player, one->GetRootObject(), "marker") == "loaded";
        }));
        MovieStream* one = Level(player, 1);
        EXPECT_TRUE(one->IsFullyLoaded());
        ScriptValue frames;
        player.GetClipProperty(one, kFramesLoadedProperty, &frames);
        EXPECT_EQ(Text(player, frames), "3");
        // Its first frame stands over level 0: its instance sits at depth 1 of the stage's root.
        ASSERT_NE(one->owner, nullptr);
        EXPECT_EQ(one->owner->depth, 1);
        EXPECT_EQ(one->owner->parent, player.display->rootInstance);
    }
    SetInternetCaFile(nullptr);
}

TEST_F(LoadingTest, LoadMovieIntoANamedClipKeepsItsPlace) {
    std::string path = WriteTempFile(folder, "into.tvx", LoadedMovie(2));
    RecordingPlayer player;
    ActionAssembler code;
    code.Push({S(path), S("holder")}).GetUrlFromStack(0x40);
    StartHost(player, HostMovie(code), folder + "/host.tvx");
    DisplayObject* holder = nullptr;
    ASSERT_TRUE(PumpUntil(clock, player, [&] {
        holder = nullptr;
        for (DisplayObject* c = player.rootLevel->owner->firstChild; c; c = c->nextSibling)
            if (c->depth == 1) holder = c;
        return holder && holder->timeline && Member(player, holder->timeline->GetRootObject(), "marker") == "loaded";
    }));
    EXPECT_EQ(holder->character->kind, kCharClipLoadTarget);
    EXPECT_EQ(Text(player, holder->name), "holder");
    EXPECT_EQ(holder->matrix.tx, 800);
    EXPECT_EQ(holder->matrix.ty, 600);
}

TEST_F(LoadingTest, AnEmptyUrlIntoAClipRemovesItFromVersion6AndLoadsNothingBefore) {
    for (uint8_t version : {6, 5}) {
        SCOPED_TRACE(version);
        RecordingPlayer player;
        ActionAssembler code;
        code.Push({S(""), S("holder")}).GetUrlFromStack(0x40);
        StartHost(player, HostMovie(code, version), folder + "/host.tvx");
        for (int i = 0; i < 3; ++i) Tick(clock, player, 100);
        DisplayObject* holder = nullptr;
        for (DisplayObject* c = player.rootLevel->owner->firstChild; c; c = c->nextSibling)
            if (c->depth == 1) holder = c;
        ASSERT_NE(holder, nullptr);
        EXPECT_EQ(Text(player, holder->name), "holder");
        // Version 6: the clip gave way to an empty placeholder. Version 5: the load of "" was tried and
        // failed, leaving the empty clip the failure made.
        if (version == 6) {
            EXPECT_EQ(holder->character->id, kIdReplacedClip);
        } else {
            EXPECT_EQ(holder->character->kind, kCharClipLoadTarget);
        }
    }
}

TEST_F(LoadingTest, ADuplicateOfAPlaceholderOwnsItsRecordAndBothGoOnReset) {
    // Frame 1 empties "holder" (a placeholder takes its place), frame 3 duplicates the placeholder.
    ActionAssembler first;
    first.Push({S(""), S("holder")}).GetUrlFromStack(0x40);
    ActionAssembler third;
    third.Push({I(5), S("copy"), I(2), S("holder")}).Op("getVariable").Push({S("duplicateMovieClip")});
    third.Op("callMethod").Op("pop").Op("stop");
    RecordingPlayer player;
    StartHost(player, HostMovieOfFrames({first, ActionAssembler(), third}, 6), folder + "/host.tvx");
    for (int i = 0; i < 5; ++i) Tick(clock, player, 100);
    DisplayObject* holder = nullptr;
    DisplayObject* copy = nullptr;
    for (DisplayObject* c = player.rootLevel->owner->firstChild; c; c = c->nextSibling) {
        if (c->depth == 1) holder = c;
        if (Text(player, c->name) == "copy") copy = c;
    }
    ASSERT_NE(holder, nullptr);
    ASSERT_NE(copy, nullptr);
    ASSERT_EQ(holder->character->id, kIdReplacedClip);
    EXPECT_EQ(copy->character->id, kIdReplacedClip);
    // Each instance frees the record it owns, so the copy may not share the placeholder's.
    EXPECT_NE(copy->character, holder->character);
    player.Reset();
    EXPECT_EQ(player.rootLevel->owner, nullptr);
}

TEST_F(LoadingTest, AVariablesLoadRefusedWhereItEndsClosesItsReceiverOnce) {
    // An accepted variables load of a network sandbox with no address of its own: the relative name
    // passed, but the load ends at a file URL the sandbox may not read, and the refusal comes at once,
    // inside the start. The receiver the refused load made is closed, and freed, once.
    MovieBuilder movie;
    movie.SetVersion(8).SetFrameRate(0x0C00);
    movie.AddTag(200, std::vector<uint8_t>(40, 0));
    movie.ShowFrame();
    RecordingPlayer player;
    Load(player, movie.Build());
    Tick(clock, player, 100);
    SecurityContext remote(SecurityContext::kRemote);
    auto* job = new CorePlayer::LoadJob();
    job->context = &remote;
    job->mode = 1;
    LoaderStream* stream = player.GetURL("vars.txt", "_level0", nullptr, 0, nullptr, UrlRequest::kVariables, nullptr,
                                         nullptr, &remote, &job, true, 0);
    delete job;
    ASSERT_NE(stream, nullptr);
    EXPECT_TRUE(stream->cancelled.load());
    EXPECT_EQ(stream->receiver, nullptr);
    for (int i = 0; i < 3; ++i) Tick(clock, player, 100);
    EXPECT_EQ(player.FindDisplayedLevel(0), player.rootLevel);
}

TEST_F(LoadingTest, ClipLoaderEventsFollowTheLoad) {
    std::vector<uint8_t> loaded = LoadedMovie(2);
    std::string body(loaded.begin(), loaded.end());
    std::string path = WriteTempFile(folder, "ok.tvx", loaded);
    HttpTestServer server([&](const test::HttpRecordedRequest& r) {
        if (r.path == "/ok.tvx") return HttpReply::Ok(body);
        if (r.path == "/cut.tvx") {
            HttpReply reply = HttpReply::Ok(body);
            reply.cutAfter = 0;
            return reply;
        }
        return HttpReply::WithStatus(404);
    });
    ASSERT_TRUE(server.Start());
    struct Case {
        const char* name;
        std::string host, url, events;
    } cases[] = {
        {"success", server.Url("/host.tvx"), server.Url("/ok.tvx"), "Start Progress Complete(200,undefined) Init"},
        {"file", folder + "/host.tvx", path, "Start Progress Complete(0,undefined) Init"},
        {"404", server.Url("/host.tvx"), server.Url("/none.tvx"), "Error(URLNotFound,404)"},
        {"cut", server.Url("/host.tvx"), server.Url("/cut.tvx"), "Start Error(LoadNeverCompleted,200)"},
        {"missing file", folder + "/host.tvx", folder + "/none.tvx", "Error(URLNotFound,0)"},
        {"refused scheme", folder + "/host.tvx", server.Url("/ok.tvx"), "Error(IllegalRequest,0)"},
        // A long URL, below the bound of URLs, still loads.
        {"long URL", server.Url("/host.tvx"), server.Url("/ok.tvx?") + std::string(60000, 'q'),
         "Start Progress Complete(200,undefined) Init"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingPlayer player;
        ActionAssembler code = ClipLoaderWithRecorders();
        code.Raw(LoadClip(c.url, "holder").Build(false));
        StartHost(player, HostMovie(code), c.host);
        PumpUntil(clock, player, [&] {
            std::string log = Log(player);
            return log.find("Init:") != std::string::npos || log.find("Error:") != std::string::npos;
        });
        for (int i = 0; i < 3; ++i) Tick(clock, player, 100);
        EXPECT_EQ(Events(Log(player)), c.events) << Log(player);
    }
}

// A URL longer than the bound of URLs (made by the script: no pushed text is that long) fails as a missing
// file does, and never reaches the server.
TEST_F(LoadingTest, AUrlPastTheBoundFailsAsAMissingFile) {
    std::vector<uint8_t> loaded = LoadedMovie(2);
    std::string body(loaded.begin(), loaded.end());
    HttpTestServer server([&](const test::HttpRecordedRequest& r) {
        return r.path == "/ok.tvx" ? HttpReply::Ok(body) : HttpReply::WithStatus(404);
    });
    ASSERT_TRUE(server.Start());
    const std::string half(ParsedUrl::kMaxUrlLength / 2, 'q');
    RecordingPlayer player;
    ActionAssembler code = ClipLoaderWithRecorders();
    code.Push({S("holder"), S(server.Url("/ok.tvx?")), S(half)}).Op("add").Push({S(half)}).Op("add");
    code.Push({I(2), S("mcl")}).Op("getVariable").Push({S("loadClip")}).Op("callMethod").Op("pop");
    StartHost(player, HostMovie(code), server.Url("/host.tvx"));
    ASSERT_TRUE(PumpUntil(clock, player, [&] {
        std::string log = Log(player);
        return log.find("Init:") != std::string::npos || log.find("Error:") != std::string::npos;
    })) << Log(player);
    for (int i = 0; i < 3; ++i) Tick(clock, player, 100);
    EXPECT_EQ(Events(Log(player)), "Error(URLNotFound,0)") << Log(player);
    for (const auto& r : server.Requests()) EXPECT_NE(r.path, "/ok.tvx");
}

TEST_F(LoadingTest, BadFileUrlsFailAtOnce) {
    mkfifo((folder + "/fifo").c_str(), 0600);
    for (std::string url : {std::string("/dev/zero"), folder, folder + "/fifo"}) {
        SCOPED_TRACE(url);
        RecordingPlayer player;
        ActionAssembler code = ClipLoaderWithRecorders();
        code.Raw(LoadClip(url, "holder").Build(false));
        StartHost(player, HostMovie(code), folder + "/host.tvx");
        auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(PumpUntil(clock, player, [&] { return Log(player).find("Error:") != std::string::npos; }));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        EXPECT_EQ(Events(Log(player)), "Error(URLNotFound,0)");
    }
}

TEST_F(LoadingTest, BadNetworkInputEndsInAFailureOrACleanStop) {
    std::vector<uint8_t> good = LoadedMovie(2);
    std::string truncated(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));
    HttpTestServer server([&](const test::HttpRecordedRequest& r) {
        if (r.path == "/garbage") return HttpReply::Ok(std::string(5000, '\x7f'));
        if (r.path == "/truncated") return HttpReply::Ok(truncated);
        if (r.path == "/overlong") {
            HttpReply reply = HttpReply::Ok(truncated);
            reply.announcedLength = 2000000000;
            return reply;
        }
        if (r.path == "/loop") return HttpReply::Redirect(302, "/loop");
        if (r.path == "/tofile") return HttpReply::Redirect(302, "file:///etc/hostname");
        return HttpReply::WithStatus(404);
    });
    ASSERT_TRUE(server.Start());
    for (const char* p : {"/garbage", "/truncated", "/overlong", "/loop", "/tofile"}) {
        SCOPED_TRACE(p);
        RecordingPlayer player;
        ActionAssembler code = ClipLoaderWithRecorders();
        code.Raw(LoadClip(server.Url(p), "holder").Build(false));
        StartHost(player, HostMovie(code), server.Url("/host.tvx"));
        ASSERT_TRUE(PumpUntil(clock, player, [&] {
            std::string log = Log(player);
            // A movie cut short completes without its first frame: a clean stop, with no onLoadInit.
            return log.find("Error:") != std::string::npos || log.find("Complete:") != std::string::npos;
        })) << Log(player);
        // The player goes on: its frames still run.
        uint32_t before = player.ticksHandled;
        Tick(clock, player, 100);
        EXPECT_GT(player.ticksHandled, before);
        EXPECT_FALSE(player.quitRequested);
    }
}

// Data that is no movie ends a clip's load the same whatever its size: a large body is no longer held
// whole, but its load reports as a small one's does.
TEST_F(LoadingTest, DataThatIsNoMovieEndsAClipLoadTheSameWhateverItsSize) {
    HttpTestServer server([&](const test::HttpRecordedRequest& r) {
        if (r.path == "/small") return HttpReply::Ok(std::string(5000, '\x7f'));
        if (r.path == "/large") return HttpReply::Ok(std::string(3 << 20, '\x7f'));
        return HttpReply::WithStatus(404);
    });
    ASSERT_TRUE(server.Start());
    std::string events[2];
    const char* paths[] = {"/small", "/large"};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(paths[i]);
        RecordingPlayer player;
        ActionAssembler code = ClipLoaderWithRecorders();
        code.Raw(LoadClip(server.Url(paths[i]), "holder").Build(false));
        StartHost(player, HostMovie(code), server.Url("/host.tvx"));
        ASSERT_TRUE(PumpUntil(clock, player, [&] {
            std::string log = Log(player);
            return log.find("Error:") != std::string::npos || log.find("Init:") != std::string::npos;
        })) << Log(player);
        for (int t = 0; t < 3; ++t) Tick(clock, player, 100);
        events[i] = Events(Log(player));
        EXPECT_FALSE(player.quitRequested);
    }
    EXPECT_EQ(events[1], events[0]);
}

// A loaded movie found damaged while it plays (its header and tags pass; a sprite's own tags are cut, or
// a placement's clip events garbled, in its second frame) fails that load: its level goes and the host
// movie plays on. Garbled clip events used to end the whole player, whoever had sent the movie.
TEST_F(LoadingTest, ALoadedMovieDamagedInsideGoesAndThePlayerPlaysOn) {
    const Damage damages[] = {Damage::kCutSprite, Damage::kBadClipEvents};
    for (const Damage damage : damages) {
        SCOPED_TRACE(damage == Damage::kCutSprite ? "cut sprite" : "garbled clip events");
        const std::string path = WriteTempFile(folder, "damaged.tvx", DamagedMovie(damage, 0xFFFFFF, 100, 100));
        RecordingPlayer player;
        ActionAssembler code;
        code.GetUrl(path, "_level1");
        StartHost(player, HostMovieOfFrames({code, ActionAssembler(), ActionAssembler()}), folder + "/host.tvx");
        ASSERT_TRUE(PumpUntil(clock, player, [&] { return Level(player, 1) != nullptr; }));
        const bool ended = PumpUntil(clock, player, [&] { return Level(player, 1) == nullptr || player.quitRequested; },
                                     10000);
        EXPECT_TRUE(ended) << "the damage was never met";
        EXPECT_FALSE(player.quitRequested) << "a loaded movie's damage ends the player";
        EXPECT_EQ(Level(player, 1), nullptr);
        const uint32_t before = player.ticksHandled;
        Tick(clock, player, 100);
        EXPECT_GT(player.ticksHandled, before);
        EXPECT_FALSE(player.quitRequested);
        for (const std::string& entry : player.log) EXPECT_NE(entry, "host TVCommand:quit");
    }
}

TEST_F(LoadingTest, ATrickledLoadPlaysBeforeItsLastByteAndClosingEndsIt) {
    // 40 frames of about 1 KB each, sent 1 KB per 50 ms.
    MovieBuilder movie;
    movie.SetVersion(8).SetFrameRate(0x0C00);
    movie.AddTag(200, std::vector<uint8_t>(40, 0));
    for (int i = 0; i < 40; ++i) {
        movie.AddTag(201, std::vector<uint8_t>(1000, static_cast<uint8_t>(i)));
        movie.ShowFrame();
    }
    std::vector<uint8_t> bytes = movie.Build();
    HttpTestServer server([&](const test::HttpRecordedRequest&) {
        HttpReply reply = HttpReply::Ok(std::string(bytes.begin(), bytes.end()));
        reply.trickleBytes = 1024;
        reply.trickleMs = 50;
        return reply;
    });
    ASSERT_TRUE(server.Start());
    auto player = std::make_unique<RecordingPlayer>();
    ActionAssembler code;
    code.GetUrl(server.Url("/slow.tvx"), "_level1");
    StartHost(*player, HostMovie(code), server.Url("/host.tvx"));
    int32_t lastLoaded = -1, lastBytes = -1;
    bool playedEarly = false;
    PumpUntil(clock, *player, [&] {
        MovieStream* one = Level(*player, 1);
        if (!one || !one->HeaderParsed()) return false;
        ScriptValue frames;
        player->GetClipProperty(one, kFramesLoadedProperty, &frames);
        int32_t loaded = std::stoi(Text(*player, frames));
        EXPECT_GE(loaded, lastLoaded);
        EXPECT_GE(one->bytesLoaded, lastBytes);
        lastLoaded = loaded;
        lastBytes = one->bytesLoaded;
        if (one->currentFrame >= 2 && one->bytesLoaded < one->FileLength()) playedEarly = true;
        return one->bytesLoaded > one->FileLength() / 2;
    });
    EXPECT_TRUE(playedEarly);
    auto start = std::chrono::steady_clock::now();
    player.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
}

// GetURL's fixed order, through the player's hooks.
class RoutingPlayer : public RecordingPlayer {
public:
    int32_t OpenUrlInBrowser(const char* url, const char* window, const uint8_t*, int32_t postLength,
                             int32_t method) override {
        log.push_back(std::string("browser ") + url + " " + (window ? window : "") + " " + std::to_string(postLength) +
                      " " + std::to_string(method));
        return 1;
    }
};

TEST_F(LoadingTest, GetUrlRoutesEachUrlToItsBranch) {
    struct Case {
        const char* url;
        const char* target;
        uint32_t kind;
        bool disableFiles;
        const char* logged;  // first log line, or "" for none
        bool loads;
    } cases[] = {
        {"TVCommand:fullscreen", "true", 0, false, "host TVCommand:fullscreen true", false},
        {"tvcommand:quit", "", 0, false, "host tvcommand:quit ", false},
        {"page.html", "_blank", 0, false, "browser", false},
        {"movie.tvx", "_level3", 0, false, "", true},
        {"data.txt", "", UrlRequest::kTextLoad, false, "", true},
        {"movie.tvx", "_level3", 0, true, "", false},
        {"http://127.0.0.1:9/movie.tvx", "_level3", 0, true, "", true},
        {"Print:", "_level0", 0, false, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.url) + " " + c.target);
        RoutingPlayer player;
        player.rootLevel->url.SetFromPath((folder + "/host.tvx").c_str(), true);
        // The administrator's switch lives in the process's context.
        AdminSettings& admin = player.Host()->admin;
        int32_t saved = admin.localFileReadDisable;
        admin.localFileReadDisable = c.disableFiles ? 1 : 0;
        LoaderStream* stream = player.GetURL(c.url, c.target, nullptr, 0, nullptr, c.kind, nullptr, nullptr, nullptr,
                                             nullptr, true, 0);
        admin.localFileReadDisable = saved;
        EXPECT_EQ(stream != nullptr, c.loads);
        std::string first = player.log.empty() ? "" : player.log.front();
        EXPECT_EQ(first.substr(0, std::strlen(c.logged)), c.logged);
        if (!*c.logged) {
            EXPECT_TRUE(player.log.empty() || player.log.front().rfind("browser", 0) != 0);
        }
    }
}

TEST_F(LoadingTest, GetUrlActionsBuildTheirRequests) {
    struct Case {
        const char* name;
        std::string url;
        uint8_t flags;
        std::string host;
        std::string start, end;  // what the browser's URL begins and ends with
        bool hasA;                // the variable a=1 travels in the URL
        bool body;                // a body is sent
    } cases[] = {
        {"bare host GET", "http://127.0.0.1:9", 1, "http://127.0.0.1:9/host.tvx", "http://127.0.0.1:9/?", "", true, false},
        {"localWithFile strips", "page.html?x=1#top", 1, folder + "/host.tvx", "file://", "/page.html", false, false},
        {"mailto POST has no body", "mailto:a@b.c", 2, "http://127.0.0.1:9/host.tvx", "mailto:a@b.c", "a@b.c", false, false},
        {"POST sends the variables", "http://127.0.0.1:9/f", 2, "http://127.0.0.1:9/host.tvx", "http://127.0.0.1:9/f",
         "/f", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RoutingPlayer player;
        ActionAssembler code;
        code.Push({S("a"), S("1")}).Op("setVariable");
        code.Push({S(c.url), S("_blank")}).GetUrlFromStack(c.flags);
        StartHost(player, HostMovie(code), c.host);
        Tick(clock, player, 100);
        std::string browser;
        for (const std::string& line : player.log)
            if (line.rfind("browser ", 0) == 0) browser = line.substr(8);
        // "<url> <window> <body length> <method>"
        size_t space = browser.find(' ');
        ASSERT_NE(space, std::string::npos);
        std::string url = browser.substr(0, space);
        EXPECT_EQ(url.rfind(c.start, 0), 0u) << url;
        EXPECT_EQ(url.size() >= c.end.size() && url.compare(url.size() - c.end.size(), c.end.size(), c.end) == 0, true)
            << url;
        EXPECT_EQ(url.find("a=1") != std::string::npos, c.hasA) << url;
        std::string rest = browser.substr(space + 1);
        EXPECT_EQ(rest.rfind("_blank ", 0), 0u);
        EXPECT_EQ(rest.substr(7, 2) != "0 ", c.body) << rest;
        EXPECT_EQ(rest.back(), static_cast<char>('0' + c.flags)) << rest;
    }
}

// A getURL with no window (the empty target a plain getURL("page.html") compiles to) is still a navigation:
// it reaches the browser with an empty window name, in both action forms, while an empty clip target of
// loadMovie names the current clip.
TEST_F(LoadingTest, AnEmptyWindowStillOpensTheBrowser) {
    struct Case {
        const char* name;
        bool stackForm;
        uint8_t flags;
        const char* browser;  // the browser line expected, null for none
    } cases[] = {
        {"record form", false, 0, "http://127.0.0.1:9/page.html  0 0"},
        {"stack form, GET", true, 1, nullptr},
        {"stack form, no variables", true, 0, "http://127.0.0.1:9/page.html  0 0"},
        {"stack form, clip target", true, UrlRequest::kClipTarget, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RoutingPlayer player;
        ActionAssembler code;
        if (c.stackForm) {
            code.Push({S("http://127.0.0.1:9/page.html"), S("")}).GetUrlFromStack(c.flags);
        } else {
            code.GetUrl("http://127.0.0.1:9/page.html", "");
        }
        StartHost(player, HostMovie(code), "http://127.0.0.1:9/host.tvx");
        Tick(clock, player, 100);
        std::vector<std::string> browser;
        for (const std::string& line : player.log)
            if (line.rfind("browser ", 0) == 0) browser.push_back(line.substr(8));
        if (c.browser != nullptr) {
            EXPECT_EQ(browser, std::vector<std::string>{c.browser});
        } else if (c.flags & UrlRequest::kClipTarget) {
            EXPECT_TRUE(browser.empty()) << "a clip load goes to the clip, never to the browser";
        } else {
            ASSERT_EQ(browser.size(), 1u);
            EXPECT_EQ(browser[0].rfind("http://127.0.0.1:9/page.html?", 0), 0u) << browser[0];
        }
    }
}

// Only a bare level name is a level; a dotted or slash path that begins with a level, _root or _parent
// names the clip it leads to, which stays a clip target.
TEST_F(LoadingTest, ClipTargetsResolveToPathsOrLevels) {
    RecordingPlayer player;
    StartHost(player, HostMovie(ActionAssembler()), folder + "/host.tvx");
    Timeline* root = player.rootLevel;
    DisplayObject* holder = root->owner ? root->owner->firstChild : nullptr;
    ASSERT_TRUE(holder && holder->timeline);
    struct Case {
        const char* text;
        bool fromHolder;
        const char* result;  // null: dropped
        bool clipBit;
    } cases[] = {
        {"/", false, "_level0", false},
        {"_level2", false, "_level2", false},
        {"_level0", false, "_level0", false},
        {"_level0/", false, "_level0/", false},
        {"holder", false, "/holder", true},
        {"_level0.holder", false, "/holder", true},
        {"_level0/holder", false, "/holder", true},
        {"_root.holder", false, "/holder", true},
        {"/holder", false, "/holder", true},
        {"_parent.holder", true, "/holder", true},
        {"_parent", true, "_level0", false},
        {"_level0.nothing", false, nullptr, true},
        {"nothing", false, nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        uint32_t kind = UrlRequest::kClipTarget;
        char* result = player.ResolveUrlTarget(c.text, c.fromHolder ? holder->timeline : root, &kind);
        if (c.result) {
            ASSERT_NE(result, nullptr);
            EXPECT_STREQ(result, c.result);
            EXPECT_EQ((kind & UrlRequest::kClipTarget) != 0, c.clipBit);
        } else {
            EXPECT_EQ(result, nullptr);
        }
        FreeMemory(result);
    }
}

TEST_F(LoadingTest, AsfunctionCallsItsFunctionOnTheNextPass) {
    RecordingPlayer player;
    ActionAssembler body;
    body.Push({S("got"), S("x")}).Op("getVariable").Op("setVariable");
    ActionAssembler code;
    code.DefineFunction("f", {"x"}, body);
    code.GetUrl("asfunction:f,a,b", "");
    code.GetUrl("ASFUNCTION:g", "");
    ActionAssembler gBody;
    gBody.Push({S("called"), S("yes")}).Op("setVariable");
    code.DefineFunction("g", {}, gBody);
    StartHost(player, HostMovie(code), folder + "/host.tvx");
    EXPECT_EQ(Member(player, player.rootLevel->GetRootObject(), "got"), "<missing>");
    Tick(clock, player, 100);
    EXPECT_EQ(Member(player, player.rootLevel->GetRootObject(), "got"), "a,b");
    EXPECT_EQ(Member(player, player.rootLevel->GetRootObject(), "called"), "yes");
}

}  // namespace
}  // namespace tvx::testing

namespace tvx::testing {
namespace {

// loadVariables into a clip and into a level that does not exist yet: the text's pairs become variables
// of the clip, and the level is made for them.
TEST_F(LoadingTest, LoadVariablesSetsTheTextsPairsOnTheTarget) {
    std::string text = "a=1&b=hello%20there";
    std::string path = WriteTempFile(folder, "vars.txt", std::vector<uint8_t>(text.begin(), text.end()));
    RecordingPlayer player;
    ActionAssembler code;
    code.Push({S(path), S("holder")}).GetUrlFromStack(0xC0);
    code.Push({S(path), S("_level3")}).GetUrlFromStack(0x80);
    StartHost(player, HostMovie(code), folder + "/host.tvx");
    Timeline* holder = nullptr;
    ASSERT_TRUE(PumpUntil(clock, player, [&] {
        holder = player.FindTarget(nullptr, "holder");
        MovieStream* three = Level(player, 3);
        return holder && three && Member(player, holder->GetRootObject(), "b") != "<missing>" &&
               Member(player, three->GetRootObject(), "a") != "<missing>";
    }));
    EXPECT_EQ(Member(player, holder->GetRootObject(), "a"), "1");
    EXPECT_EQ(Member(player, holder->GetRootObject(), "b"), "hello there");
    // The clip itself stays: variables never replace it.
    EXPECT_EQ(holder->owner->character->kind, kCharSprite);
    EXPECT_EQ(Member(player, Level(player, 3)->GetRootObject(), "b"), "hello there");
}

// _root.log = _root.log + text.
ActionAssembler AppendToLog(const std::string& text) {
    ActionAssembler a;
    a.Push({S("_root.log"), S("_root.log")}).Op("getVariable").Push({S(text)}).Op("add").Op("setVariable");
    return a;
}

// A host whose first frame clears "log", places sprite 10 as "holder" (depth 1) with the given clip
// actions and loads the movie at url into it; two frames.
MovieBuilder HostLoadingIntoHolder(const std::vector<uint8_t>& clipActions, const std::string& url) {
    MovieBuilder host;
    host.SetVersion(8).SetFrameRate(0x0C00);
    host.AddTag(200, std::vector<uint8_t>(40, 0));
    MovieBuilder sprite;
    sprite.ShowFrame();
    builder::AddSprite(host, 10, sprite);
    ActionAssembler start;
    start.Push({S("log"), S("")}).Op("setVariable");
    host.AddTag(kTagActions, start.Build());
    builder::PlaceDesc place;
    place.depth = 1;
    place.character = 10;
    place.name = "holder";
    place.clipActions = clipActions;
    builder::AddPlace(host, place);
    ActionAssembler load;
    load.Push({S(url), S("holder")}).GetUrlFromStack(0x40).Op("stop");
    host.AddTag(kTagActions, load.Build());
    host.ShowFrame();
    host.ShowFrame();
    return host;
}

// Where the n-th show-frame tag of an uncompressed movie ends, read from the tag headers.
size_t EndOfFrame(const std::vector<uint8_t>& movie, int n) {
    size_t at = 8;
    const int rectBits = movie[at] >> 3;
    at += (5 + 4 * rectBits + 7) / 8 + 4;
    while (at + 2 <= movie.size()) {
        const uint16_t header = static_cast<uint16_t>(movie[at] | (movie[at + 1] << 8));
        at += 2;
        uint32_t length = header & 0x3F;
        if (length == 0x3F) {
            length = movie[at] | (movie[at + 1] << 8) | (movie[at + 2] << 16) | (uint32_t(movie[at + 3]) << 24);
            at += 4;
        }
        at += length;
        if ((header >> 6) == kTagShowFrame && --n == 0) return at;
    }
    return 0;
}

// A movie trickled into a clip with load and data clip actions: the placement raises load; each frame
// that arrives raises data, and the first one the loaded movie's load; the end of the load one more
// data. Preloaders watch a load through these.
TEST_F(LoadingTest, AClipHearsDataAsFramesArriveAndLoadWithTheFirstFrame) {
    constexpr int kFrames = 6;
    MovieBuilder loaded;
    loaded.SetVersion(8).SetFrameRate(0x0C00);
    ActionAssembler marker;
    marker.Push({S("marker"), S("loaded")}).Op("setVariable");
    loaded.AddTag(kTagActions, marker.Build());
    for (int i = 0; i < kFrames; ++i) {
        loaded.AddTag(200, std::vector<uint8_t>(120, static_cast<uint8_t>(i)));
        loaded.ShowFrame();
    }
    const std::vector<uint8_t> bytes = loaded.Build();
    // The server stops after the third frame until the test lets it go on.
    const size_t held = EndOfFrame(bytes, 3);
    ASSERT_GT(held, 0u);
    HttpTestServer server([&](const test::HttpRecordedRequest& r) {
        if (r.path != "/trickled.tvx") return HttpReply::WithStatus(404);
        HttpReply reply = HttpReply::Ok(std::string(bytes.begin(), bytes.end()));
        reply.trickleBytes = 50;
        reply.trickleMs = 15;
        reply.holdAfter = static_cast<int64_t>(held);
        return reply;
    });
    ASSERT_TRUE(server.Start());

    MovieBuilder host = HostLoadingIntoHolder(
        builder::ClipActionsBytes(8, {{.events = 0x1, .actions = AppendToLog("load;").Build()},
                                      {.events = 0x100, .actions = AppendToLog("data;").Build()}}),
        server.Url("/trickled.tvx"));

    RecordingPlayer player;
    StartHost(player, host.Build(), server.Url("/host.tvx"));
    auto count = [](const std::string& log, const std::string& event) {
        size_t n = 0;
        for (size_t at = log.find(event); at != std::string::npos; at = log.find(event, at + 1)) ++n;
        return n;
    };
    // Up to the hold, three frames are in and the load cannot have ended: every data event so far came
    // from frames arriving. The first delivery that held a frame raised data, then the loaded movie's
    // load. Data fires at most once between two enter-frame events, so frames that came within one
    // frame's time raise one event.
    const std::regex atHoldForm("load;(data;)+load;(data;)*");
    // The movie in the holder's place counts its frames from 0.
    auto loadedMovie = [&]() -> MovieStream* {
        Timeline* t = player.FindTarget(nullptr, "holder");
        return t && t->owner && t->owner->character && t->owner->character->kind == kCharClipLoadTarget
                   ? static_cast<MovieStream*>(t) : nullptr;
    };
    ASSERT_TRUE(PumpUntil(clock, player, [&] { return loadedMovie() && loadedMovie()->FramesLoaded() >= 2; }, 20000))
        << Log(player);
    EXPECT_FALSE(loadedMovie()->LoadedWhole());
    for (int i = 0; i < 3; ++i) Tick(clock, player, 100);
    std::string atHold = Log(player);
    EXPECT_TRUE(std::regex_match(atHold, atHoldForm)) << atHold;
    EXPECT_LE(count(atHold, "data;"), 3u) << atHold;
    server.Release();
    MovieStream* holder = nullptr;
    ASSERT_TRUE(PumpUntil(clock, player, [&] {
        holder = loadedMovie();
        return holder && holder->LoadedWhole();
    }, 20000));
    for (int i = 0; i < 3; ++i) Tick(clock, player, 100);
    std::string done = Log(player);
    ASSERT_EQ(done.rfind(atHold, 0), 0u) << done;
    // The rest: data for frames that came before the last delivery, and one at the end; no load again.
    std::string rest = done.substr(atHold.size());
    EXPECT_EQ(count(rest, "load;"), 0u) << done;
    EXPECT_GE(count(rest, "data;"), 1u) << done;
    EXPECT_LE(count(rest, "data;"), size_t(kFrames - 3 + 1)) << done;
    EXPECT_EQ(rest.size(), count(rest, "data;") * 5) << done;
    EXPECT_EQ(Member(player, holder->GetRootObject(), "marker"), "loaded");
}

// A clip with an unload handler waits at a negative depth for its unload actions when a load replaces it,
// while a placeholder of the same name takes its place. A local file's data comes at once, before those
// actions ran: the movie goes into the clip at the old clip's depth, not into the clip on its way out.
TEST_F(LoadingTest, AClipWithAnUnloadHandlerTakesTheMovieLoadedIntoIt) {
    std::string path = WriteTempFile(folder, "into.tvx", LoadedMovie(2));
    MovieBuilder host =
        HostLoadingIntoHolder(builder::ClipActionsBytes(8, {{.events = 0x4, .actions = AppendToLog("unload;").Build()}}), path);

    RecordingPlayer player;
    StartHost(player, host.Build(), folder + "/host.tvx");
    Timeline* holder = nullptr;
    ASSERT_TRUE(PumpUntil(clock, player, [&] {
        holder = player.FindTarget(nullptr, "holder");
        return holder && Member(player, holder->GetRootObject(), "marker") == "loaded";
    }, 20000)) << Log(player);
    // The old clip hears unload, and so does the placeholder that repeated its placement (clip actions
    // included) when the movie takes its place.
    EXPECT_EQ(Log(player), "unload;unload;");
    ASSERT_NE(holder->owner, nullptr);
    EXPECT_EQ(holder->owner->depth, 1);
    EXPECT_EQ(holder->owner->character->kind, kCharClipLoadTarget);
    EXPECT_TRUE(static_cast<MovieStream*>(holder)->LoadedWhole());
    // The old clip is gone once its unload actions ran: one child is left at depth 1.
    int32_t children = 0;
    for (DisplayObject* c = player.rootLevel->owner->firstChild; c; c = c->nextSibling) ++children;
    EXPECT_EQ(children, 1);
}

// An image of an HTML field with no size in its tag takes the size of the file that came: a 37 x 23 PNG
// beside the movie, loaded into the image's holder, lays the image out at 37 x 23 pixels. The HTML comes
// with the field's definition or from a script; the image opens the text or sits in its last paragraph.
TEST_F(LoadingTest, AFieldImageWithoutASizeTakesTheSizeOfTheLoadedFile) {
    testimages::PngPicture png;
    png.width = 37;
    png.height = 23;
    png.colorType = 2;
    for (int i = 0; i < 37 * 23; ++i) png.samples.insert(png.samples.end(), {200, 0, 0});
    WriteTempFile(folder, "pic.png", testimages::WritePng(png));
    const std::string atStart = R"(<img src="pic.png" id="pic">beside the picture)";
    const std::string inLastParagraph = R"(<p>before</p><img src="pic.png" id="pic"><p>after</p>)";
    struct Case {
        const char* name;
        bool byScript;
        std::string html;
        int32_t line;  // the line that holds the image's anchor
    } cases[] = {
        {"in the definition", false, atStart, 0},
        {"set by a script", true, atStart, 0},
        {"in the last paragraph", false, inLastParagraph, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool byScript = c.byScript;
        const std::string& html = c.html;
        MovieBuilder host;
        host.SetVersion(8).SetFrameRate(0x0C00);
        std::vector<uint16_t> codes;
        for (uint16_t c = 32; c < 127; ++c) codes.push_back(c);
        host.AddTag(48, builder::FontBody(builder::FixedAdvanceFont(1, "Mono", codes, 100, 800, 200)));
        builder::EditTextFields text;
        text.id = 2;
        text.bounds = builder::RectDesc{0, 4000, 0, 8000};
        // Font, read-only, multiline, outlines, HTML.
        text.flags = 0x0001 | 0x0008 | 0x0020 | 0x0100 | 0x0200;
        if (!byScript) {
            text.flags |= 0x0080;
            text.text = html;
        }
        text.fontId = 1;
        text.height = 240;
        host.AddTag(kTagEditText, builder::EditTextBody(text));
        builder::PlaceDesc place;
        place.depth = 1;
        place.character = 2;
        place.name = "field";
        builder::AddPlace(host, place);
        ActionAssembler code;
        if (byScript) code.Push({S("field")}).Op("getVariable").Push({S("htmlText"), S(html)}).Op("setMember");
        code.Op("stop");
        host.AddTag(kTagActions, code.Build());
        host.ShowFrame();
        host.ShowFrame();

        RecordingPlayer player;
        StartHost(player, host.Build(), folder + "/host.tvx");
        Tick(clock, player, 100);
        DisplayObject* field = nullptr;
        for (DisplayObject* c = player.rootLevel->owner->firstChild; c; c = c->nextSibling)
            if (c->depth == 1) field = c;
        ASSERT_NE(field, nullptr);
        TextFieldEngine* engine = field->props->textField;
        ASSERT_NE(engine, nullptr);
        TextImage* image = engine->GetImageList();
        ASSERT_NE(image, nullptr);
        ASSERT_NE(image->clip, nullptr) << "the image has a holder to load into";
        // The load puts a new clip in the holder's place, which ends with the whole picture in it.
        DisplayObject* loaded = nullptr;
        ASSERT_TRUE(PumpUntil(clock, player, [&] {
            for (DisplayObject* c = field->firstChild; c; c = c->nextSibling) {
                auto* movie = c->character && c->character->kind == kCharClipLoadTarget
                                  ? static_cast<MovieStream*>(c->timeline) : nullptr;
                if (movie && movie->LoadedWhole()) loaded = c;
            }
            return loaded != nullptr;
        }, 20000));
        EXPECT_EQ(player.NameText(loaded->name), std::string("pic"));
        EXPECT_TRUE(image->loaded);
        EXPECT_EQ(image->clip, loaded);
        EXPECT_EQ(image->width, 37);
        EXPECT_EQ(image->height, 23);
        // The holder measures as the picture, and its mask is there.
        EXPECT_EQ(player.GetClipPropertyNumber(image->clip->timeline, 8), 37.0);
        EXPECT_EQ(player.GetClipPropertyNumber(image->clip->timeline, 9), 23.0);
        ASSERT_NE(image->maskClip, nullptr);
        // The mask cuts the image and is not drawn itself, as a script's setMask makes it.
        EXPECT_EQ(image->clip->props->maskPartner, image->maskClip);
        ASSERT_EQ(image->maskClip->props->maskPartner, image->clip);
        ASSERT_TRUE(image->maskClip->flags & DisplayObject::kMaskOwner);
        // Drawn, the picture (solid red 200) shows through its mask at the middle of the clip's place on
        // the stage, not the mask's white.
        OffscreenBuffer target{nullptr, 550, 400, SurfaceFormat::Rgb32, nullptr, 1};
        ASSERT_TRUE(RenderMovieFrame(&player, -1, &target, 1));
        const int32_t px = static_cast<int32_t>(player.GetClipPropertyNumber(image->clip->timeline, 0)) + 18;
        const int32_t py = static_cast<int32_t>(player.GetClipPropertyNumber(image->clip->timeline, 1)) + 11;
        ASSERT_TRUE(px >= 0 && px < 550 && py >= 0 && py < 400) << px << "," << py;
        const uint32_t pixel = reinterpret_cast<const uint32_t*>(target.Row(py))[px] & 0xFFFFFF;
        EXPECT_EQ(pixel, 0xC80000u) << std::hex << pixel;
        // It floats below the line of its anchor (an anchor in the first position: at the top).
        int32_t y = 0;
        for (int32_t i = 0; c.line > 0 && i <= c.line; ++i) {
            LineMetrics m;
            engine->GetLineMetrics(i, &m);
            y += m.height;
        }
        EXPECT_EQ(image->y, y);
    }
}
}  // namespace
}  // namespace tvx::testing
