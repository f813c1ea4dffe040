// Local shared objects through the script class: where files go, what they hold, size limits with the
// user's answer, and saves that a crash cannot tear.
#include <gtest/gtest.h>

#include <cstring>

#include "StorageFixture.h"
#include "host/PlatformContext.h"
#include "sys/StorageFiles.h"
#include "player/MovieStream.h"
#include "remote/SettingsStore.h"
#include "remote/SharedObjectList.h"
#include "remote/SharedObjectStore.h"
#include "script/ClipObject.h"
#include "script/DateValue.h"

namespace tvx {
namespace {

using Bytes = std::vector<uint8_t>;

// A writer of the file format written from its table, independent of the codec: the tag header, "TCSO",
// the version, the kept word, the name, the data section.
class SolImage {
public:
    SolImage& Text(const std::string& s) {
        U16(static_cast<uint32_t>(s.size()));
        body.insert(body.end(), s.begin(), s.end());
        return *this;
    }
    SolImage& U8(uint32_t v) {
        body.push_back(static_cast<uint8_t>(v));
        return *this;
    }
    SolImage& U16(uint32_t v) { return U8(v >> 8).U8(v); }
    SolImage& U32(uint32_t v) { return U16(v >> 16).U16(v); }
    SolImage& Number(double x) {
        uint64_t bits;
        std::memcpy(&bits, &x, 8);
        for (int i = 7; i >= 0; --i) U8(static_cast<uint32_t>(bits >> (8 * i)));
        return *this;
    }
    SolImage& End() { return U16(0).U8(9); }
    Bytes File(const std::string& name) const {
        SolImage head;
        head.body = {'T', 'C', 'S', 'O'};
        head.U16(4).U32(0).Text(name).U32(0);
        Bytes rest = head.body;
        rest.insert(rest.end(), body.begin(), body.end());
        Bytes out{0x00, 0xBF};
        uint32_t n = static_cast<uint32_t>(rest.size());
        out.insert(out.end(), {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
                               static_cast<uint8_t>(n)});
        out.insert(out.end(), rest.begin(), rest.end());
        return out;
    }
    Bytes body;
};

class SharedObjectTest : public StorageFixture {
public:
    std::string Getter(const std::string& name, const std::string& local = "undefined") {
        return local + " '" + name + "' 2 $SharedObject 'getLocal' call";
    }
    // The context of a movie of the URL as the loader makes it (ContextFor makes the context of loaded
    // content, whose built-in code runs under the first context of the domain).
    SecurityContext* MovieContext(const char* url) {
        ParsedUrl parsed;
        parsed.SetText(url);
        SecurityContext* c =
            player.securityManager.ContextForUrlAndType(parsed, 8, SecurityContext::kLocalWithFile);
        SecurityContext* before = player.currentContext;
        player.currentContext = c;
        player.GetGlobalObject(true);
        player.currentContext = before;
        return c;
    }
    // Saves every object and forgets them, as a player does when it stops.
    void Restart() {
        player.sharedObjects->SaveAll(1);
        player.sharedObjects->DeleteAll();
    }
};

TEST_F(SharedObjectTest, WhatIsStoredIsReadBackAfterARestartFromTheFileTheFormatDescribes) {
    SecurityContext* movie = ContextFor("file:///movies/Game.tvx");
    Words("'so' " + Getter("prefs") + " setvar $so .data >r1 "
          "r1 'n' 1.5 set r1 's' '\xC3\xA9' set r1 'nothing' null set "
          "r1 'nested' 'inner' 'deep' 2 3 2 makeArray 1 makeObject 2 makeArray set "
          "r1 'when' 0 makeObject set",
          movie);
    ScriptProperty* data = ObjectVar("so")->FindPropertyByRule(Name("data"));
    ScriptObject* when = data->value.Resolved().GetObjectPointer()->FindPropertyByRule(Name("when"))
                             ->value.Resolved().GetObjectPointer();
    SetDateTimeValue(when, 86400000.0, &player);
    Restart();

    std::string file = ObjectRoot() + "/localhost/movies/game.tvx/prefs.sol";
    ASSERT_TRUE(fs::exists(file)) << file;
    SolImage expected;
    expected.Text("n").U8(0).Number(1.5).U8(0);
    expected.Text("s").U8(2).Text("\xC3\xA9").U8(0);
    expected.Text("nothing").U8(5).U8(0);
    // makeObject pops the value before its name and makeArray its first element first: nested is
    // [{deep: [3, 2]}, "inner"].
    expected.Text("nested").U8(8).U32(2).Text("0").U8(3).Text("deep").U8(8).U32(2).Text("0").U8(0).Number(3);
    expected.Text("1").U8(0).Number(2).End().End().Text("1").U8(2).Text("inner").End().U8(0);
    expected.Text("when").U8(11).Number(86400000.0).U16(0).U8(0);
    EXPECT_EQ(ReadFile(file), expected.File("prefs"));

    Words("'so2' " + Getter("PREFS") + " setvar $so2 .data >r1 'a' r1 .n setvar 'b' r1 .s setvar "
          "'c' r1 .nested 0 getMember .deep 1 getMember setvar 'd' r1 .nothing setvar 'e' r1 .when 'Date' getVariable "
          "instanceOf setvar 'f' r1 .nested 1 getMember setvar",
          movie);
    EXPECT_EQ(Var("a"), "number:1.5");
    EXPECT_EQ(Var("b"), "string:?");
    EXPECT_EQ(Var("c"), "number:2");
    EXPECT_EQ(Var("d"), "null");
    EXPECT_EQ(Var("e"), "bool:true");
    EXPECT_EQ(Var("f"), "string:inner");
}

TEST_F(SharedObjectTest, NamesAndUrlsThatClimbOrHideCreateNothingOutsideTheStore) {
    struct Case {
        const char* url;
        const char* name;
        const char* local;
        const char* stored;  // below the root, or null when refused
    };
    const Case cases[] = {
        {"file:///m/movie.tvx", "a/b", nullptr, "localhost/m/movie.tvx/a/b.sol"},
        {"file:///m/movie.tvx", "a//b", nullptr, nullptr},
        {"file:///m/movie.tvx", "../x", nullptr, nullptr},
        {"file:///m/movie.tvx", "a b", nullptr, nullptr},
        {"file:///m/movie.tvx", "x#y", nullptr, nullptr},
        {"file:///m/movie.tvx", "", nullptr, nullptr},
        {"file:///m/movie.tvx", "a/../b", nullptr, nullptr},
        {"file:///m/movie.tvx", "a/./b", nullptr, nullptr},
        {"file:///m/movie.tvx", "ok", "/../..", "localhost/m/movie.tvx/ok.sol"},
        {"file:///m/../../up/movie.tvx", "ok", nullptr, nullptr},
        {"http://host/../../up/movie.tvx", "ok", nullptr, nullptr},
        {"http://host/%2e%2e/%2E%2E/movie.tvx", "ok", nullptr, nullptr},
        {"http://host/a\\..\\..\\movie.tvx", "ok", nullptr, nullptr},
        {"http://../movie.tvx", "ok", nullptr, nullptr},
        {"http://host/Dir/movie.tvx", "Ok", "/dir", "host/dir/ok.sol"},
        {"http://host/dir/movie.tvx", "ok", "/other", "host/dir/movie.tvx/ok.sol"},
        {"http://localhost/movie.tvx", "ok", nullptr, "#localhost/movie.tvx/ok.sol"},
        // A network movie's query and fragment name no place, whatever they hold; an escaped '?' is a name's.
        {"http://host/dir/movie.tvx?v=1", "ok", nullptr, "host/dir/movie.tvx/ok.sol"},
        {"http://host/dir/movie.tvx#top", "ok", nullptr, "host/dir/movie.tvx/ok.sol"},
        {"http://host/dir/movie.tvx?up=/../..#/../x", "ok", nullptr, "host/dir/movie.tvx/ok.sol"},
        {"http://host/dir/movie.tvx?v=1", "ok", "/dir", "host/dir/ok.sol"},
        {"http://host/dir/movie.tvx?v=1", "ok", "/dir/movie.tvx", "host/dir/movie.tvx/ok.sol"},
        {"http://host/dir/movie%3Fv=1.tvx", "ok", nullptr, "host/dir/movie?v=1.tvx/ok.sol"},
        {"http://host?v=1/../x", "ok", nullptr, "host/ok.sol"},
        {"http://localhost#top/x", "ok", nullptr, "#localhost/ok.sol"},
        // A bracketed IPv6 host is one folder, with or without a port.
        {"http://[::1]/m.tvx", "ok", nullptr, "[::1]/m.tvx/ok.sol"},
        {"http://[::1]:8080/m.tvx", "ok", nullptr, "[::1]/m.tvx/ok.sol"},
        {"http://u:p@[::1]?v=1/x", "ok", nullptr, "[::1]/ok.sol"},
    };
    // The settings page names a domain's folder by its URL: an IPv6 host's is the one its objects are in.
    for (const char* url : {"http://[::1]/", "http://[::1]:8080/", "http://a.[::1]/"}) {
        std::string folder;
        bool localFiles = true;
        EXPECT_TRUE(SharedObjectStore::DomainFolderForUrl(url, &folder, &localFiles)) << url;
        EXPECT_EQ(folder, "[::1]") << url;
        EXPECT_FALSE(localFiles) << url;
    }
    std::string root = ObjectRoot().empty() ? "" : ObjectRoot();
    for (const Case& c : cases) {
        SecurityContext* movie = ContextFor(c.url);
        std::string path, domain;
        bool ok = SharedObjectStore::FilePathFor(movie, movie->Url(), c.name, c.local, false, &path, &domain);
        if (root.empty()) root = ObjectRoot();
        EXPECT_EQ(ok, c.stored != nullptr) << c.url << " " << c.name << " " << path;
        if (ok && c.stored != nullptr) {
            EXPECT_EQ(path, root + "/" + c.stored) << c.url;
        }
    }
    // Through the script class, for a file movie: refused names give null, the others are stored.
    SecurityContext* movie = ContextFor("file:///m/movie.tvx");
    int n = 0;
    for (const Case& c : cases) {
        if (std::strncmp(c.url, "file:///m/movie", 15) != 0) continue;
        std::string var = "r" + std::to_string(n++), name = c.name;
        for (char& ch : name)
            if (ch == ' ') ch = '~';
        std::string local = c.local != nullptr ? "'" + std::string(c.local) + "'" : "undefined";
        Words("'" + var + "' " + Getter(name, local) + " setvar $" + var + " null == if:done $" + var +
                  " .data 'v' 1 set 0 $" + var + " 'flush' call pop L:done",
              movie);
        EXPECT_EQ(Var(var.c_str()) == "object", c.stored != nullptr) << c.name;
        if (c.stored != nullptr) {
            EXPECT_TRUE(fs::exists(root + "/" + c.stored)) << c.stored;
        }
    }
    std::string prefix = fs::relative(root, home).string() + "/";
    for (const std::string& f : FilesUnderHome()) {
        if (f.compare(0, 7, "config/") == 0) continue;  // the user's settings
        EXPECT_EQ(f.compare(0, prefix.size(), prefix), 0) << f;
    }
}

TEST_F(SharedObjectTest, ARefusedOpenTellsSystemOnStatus) {
    ActionAssembler a;
    builder::EmitWords(a, "$System 'onStatus'");
    builder::EmitFunction(a, {"info"}, "'code' $info .code setvar 'level' $info .level setvar");
    a.Op("setMember");
    RunIn(a, &context);
    // An https-only object asked for by a file movie.
    Words("'r' true undefined 'x' 3 $SharedObject 'getLocal' call setvar");
    EXPECT_EQ(Var("r"), "null");
    EXPECT_EQ(Var("code"), "string:SharedObject.Failed");
    EXPECT_EQ(Var("level"), "string:error");
}

// Which movies may keep objects at all: pages of the settings server only under the settings context,
// and movies of another domain than level 0's only while the user's allowThirdPartyLSOAccess is on.
TEST_F(SharedObjectTest, SettingsPagesAndThirdPartyMoviesAreRefusedWhereTheRulesSay) {
    player.rootLevel->StampSecurityContext(MovieContext("http://site.example/main.tvx"));
    struct Case {
        const char* url;
        bool thirdParty;
        bool allowed;  // while third parties are allowed
    };
    const Case cases[] = {
        {"http://site.example/other/game.tvx", false, true},
        {"http://www.site.example/game.tvx", false, true},
        {"http://ads.example/banner.tvx", true, true},
        {"file:///m/movie.tvx", true, true},
        {"http://settings.brambletun.com/support/tavroplayer/sys/page.tvx", true, false},
        {"http://SETTINGS.brambletun.com/Support/TavroPlayer/Sys/page.tvx", true, false},
        {"https://settings.brambletun.com/support/tavroplayer/sys%2Fx/page.tvx", true, false},
        {"http://settings.brambletun.com/support/other/page.tvx", true, true},
        {"http://www.brambletun.com/support/tavroplayer/sys/page.tvx", true, true},
    };
    for (bool allowThirdParty : {true, false}) {
        player.settingsStore->SetBoolSetting("allowThirdPartyLSOAccess", allowThirdParty);
        for (const Case& c : cases) {
            // The level belongs to level 0's domain, so the answer is kept in the movie's own _global.
            SecurityContext* movie = MovieContext(c.url);
            Words("'_global' getVariable 'so' " + Getter("prefs") + " setMember", movie);
            bool expected = c.allowed && (allowThirdParty || !c.thirdParty);
            EXPECT_EQ(Member(movie->GlobalObject(), "so"), expected ? "object" : "null")
                << c.url << " third parties " << allowThirdParty;
        }
    }
}

// Movies under /pub/meridon on the maker's web host keep objects that never count against that domain's
// limit; the same bytes anywhere else of the domain do.
TEST_F(SharedObjectTest, TheMakersMeridonObjectsAreLeftOutOfTheDomainsUsage) {
    SecurityContext* movie = MovieContext("http://www.brambletun.com/game.tvx");
    ScriptValue limit;
    limit.SetNumber(10, &player);
    player.settingsStore->SetSetting(movie, "klimit", limit, true);
    // The level belongs to another domain: the movie keeps its values in its own _global.
    Words("'_global' getVariable 'so' " + Getter("state") + " setMember", movie);
    std::string domain = ObjectRoot() + "/www.brambletun.com";
    struct Case {
        const char* folder;
        const char* flush;
    };
    const Case cases[] = {{"pub/meridon/app.tvx", "bool:true"}, {"pub/meridonx/app.tvx", "string:pending"}};
    char fill = 'a';
    for (const Case& c : cases) {
        fs::create_directories(domain + "/" + c.folder);
        std::ofstream(domain + "/" + c.folder + "/big.sol", std::ios::binary) << std::string(20000, 'x');
        Words("$so .data 'text' '" + std::string(1000, fill++) +
                  "' set '_global' getVariable 'r' 0 $so 'flush' call setMember",
              movie);
        EXPECT_EQ(Member(movie->GlobalObject(), "r"), c.flush) << c.folder;
    }
    std::string file = domain + "/game.tvx/state.sol";
    int64_t maker = 0, other = 0;
    ASSERT_TRUE(SharedObjectStore::DomainUsage(domain, "http://www.brambletun.com", {}, &maker));
    ASSERT_TRUE(SharedObjectStore::DomainUsage(domain, "http://www.other.example", {}, &other));
    EXPECT_EQ(maker, 20000 + static_cast<int64_t>(std::max<uintmax_t>(fs::file_size(file), 1024)));
    EXPECT_EQ(other, 40000 + static_cast<int64_t>(std::max<uintmax_t>(fs::file_size(file), 1024)));
}

// The settings context's objects were kept under the data folder; one found only there is read, written
// under the configuration folder and removed from the old place.
TEST_F(SharedObjectTest, SettingsFoundAtTheFormerLocationMoveToTheConfigurationFolder) {
    std::string dataRoot;
    ASSERT_TRUE(SharedObjectStore::RootPath(&dataRoot, false));
    std::string former = dataRoot + "/settings.brambletun.com/support/tavroplayer/sys/settings.sol";
    fs::create_directories(fs::path(former).parent_path());
    SolImage data;
    data.Text("crossdomainAlways").U8(1).U8(1).U8(0);
    data.Text("crossdomainAllow").U8(1).U8(1).U8(0);
    Bytes image = data.File("settings");
    std::ofstream(former, std::ios::binary).write(reinterpret_cast<const char*>(image.data()),
                                                  static_cast<std::streamsize>(image.size()));
    EXPECT_EQ(player.settingsStore->LocalPlaybackTrust(), 3);
    EXPECT_FALSE(fs::exists(former));
    std::string moved = ObjectRoot(true) + "/settings.brambletun.com/support/tavroplayer/sys/settings.sol";
    ASSERT_TRUE(fs::exists(moved));
    // Read again from the new place after a restart.
    player.settingsStore->Reset();
    player.settingsStore->ClearTrustedPaths();
    Restart();
    EXPECT_TRUE(player.settingsStore->GetBoolSetting("crossdomainAllow"));
    EXPECT_FALSE(fs::exists(former));
}

}  // namespace
}  // namespace tvx
