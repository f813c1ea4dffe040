// The sandbox: contexts and domain records, cross-context access, the scheme policy, script access,
// deferred requests, and movies of two domains in two levels.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ActionAssembler.h"
#include "MovieBuilder.h"
#include "core/MemoryHeap.h"
#include "host/PlatformContext.h"
#include "net/DeferredLoadRequest.h"
#include "net/PolicyFileList.h"
#include "net/SecurityContext.h"
#include "net/SecurityManager.h"
#include "net/SecurityScope.h"
#include "net/UrlHelpers.h"
#include "player/CorePlayer.h"
#include "player/DisplayRoot.h"
#include "player/MovieStream.h"
#include "player/TagTable.h"
#include "player/UrlRequest.h"
#include "script/ActionList.h"
#include "core/ScriptString.h"
#include "script/ClipObject.h"
#include "script/ClipRef.h"
#include "script/ScriptFrame.h"
#include "script/ScriptObject.h"

namespace tvx {
namespace {

// The URL is returned by value, so a test can pass Url("...") straight into a manager call as a
// temporary.
ParsedUrl Url(const char* text) {
    ParsedUrl url;
    url.SetText(text);
    return url;
}

// Type 1 asks for the with-file sandbox and matters only for local URLs: an http URL comes back as
// kRemote even with the default. The result is null when the URL already has a context of another
// version or another local sandbox, so a test that uses one URL twice must repeat both arguments.
SecurityContext* Context(CorePlayer& player, const char* url, int version, int type = 1) {
    return player.securityManager.ContextForUrlAndType(Url(url), version, type);
}

// Loads an empty version-8 movie from the URL into a level.
MovieStream* LoadLevel(CorePlayer& player, int level, const char* url) {
    builder::MovieBuilder movie;
    movie.SetVersion(8);
    movie.ShowFrame();
    std::vector<uint8_t> bytes = movie.Build();
    // Level 0 is the root stream the player already has; other levels have to be opened first.
    MovieStream* stream = level == 0 ? player.rootLevel : player.OpenLevel(level, false, false);
    // The URL goes in before the data, so it is already known when the stream reads the movie and
    // its security context is made. Tests depend on this, because they tell the domains apart by
    // these URLs.
    stream->url.SetText(url);
    stream->PushData(bytes.data(), static_cast<int32_t>(bytes.size()));
    stream->Finish();
    return stream;
}

// Checks how the manager shares contexts and domain records. Pointer equality is the point
// throughout: two callers share permissions exactly when they get the same record pointer, so
// comparing names would not be enough.
TEST(SecurityManagerTest, ContextsAndRecordsPerUrl) {
    CorePlayer player;
    SecurityManager& m = player.securityManager;
    SecurityContext* web = Context(player, "http://www.example.com/a.tvx", 6);
    ASSERT_NE(web, nullptr);
    EXPECT_EQ(web->SandboxType(), SecurityContext::kRemote);
    EXPECT_EQ(Context(player, "http://www.example.com/a.tvx", 6), web) << "one context per URL";
    EXPECT_EQ(Context(player, "http://www.example.com/a.tvx", 7), nullptr) << "of one version";
    EXPECT_NE(web->DomainRecord(SecurityContext::kSuperdomain), nullptr);
    // DomainRecord() without an argument picks the record by version. This version-6 context gets
    // the superdomain one, while the version-8 contexts further down have no superdomain record
    // and get a record for their exact host.
    EXPECT_EQ(web->DomainRecord(), web->DomainRecord(SecurityContext::kSuperdomain)) << "below 7";

    SecurityContext* neighbour = Context(player, "http://ftp.example.com/b.tvx", 6);
    EXPECT_EQ(neighbour->DomainRecord(), web->DomainRecord()) << "same superdomain record";
    EXPECT_NE(neighbour->DomainRecord(SecurityContext::kExact), web->DomainRecord(SecurityContext::kExact));

    SecurityContext* plain = Context(player, "http://h.example.org/a.tvx", 8);
    SecurityContext* secure = Context(player, "https://h.example.org/a.tvx", 8);
    EXPECT_EQ(plain->DomainRecord(SecurityContext::kSuperdomain), nullptr) << "none from version 7";
    EXPECT_NE(plain->DomainRecord(), secure->DomainRecord()) << "http and https are kept apart";

    // Local files: one record per sandbox; a file asked for in the other local sandbox is refused.
    SecurityContext* local = Context(player, "file:///tmp/a.tvx", 8, 1);
    // The two files have different URLs, hence different contexts, but both are in the with-file
    // sandbox and so end up on one record.
    SecurityContext* other = Context(player, "file:///tmp/b.tvx", 8, 1);
    EXPECT_EQ(local->SandboxType(), SecurityContext::kLocalWithFile);
    EXPECT_EQ(local->DomainRecord(), other->DomainRecord());
    EXPECT_EQ(Context(player, "file:///tmp/a.tvx", 8, 2), nullptr);
    // A file that has no context yet may still be asked for as type 2. Only a.tvx is refused
    // above, because it was first created as type 1.
    SecurityContext* networked = Context(player, "file:///tmp/c.tvx", 8, 2);
    EXPECT_EQ(networked->SandboxType(), SecurityContext::kLocalWithNetwork);
    EXPECT_TRUE(m.LocalSandboxFlag().locked) << "locked once a context exists";

    // A provisional context takes the movie's version when the movie arrives.
    ParsedUrl later = Url("file:///tmp/later.tvx");
    // Asking by URL alone gives a context before the version is known. The later request with
    // version 8 and type 2 must fill in this same object instead of failing as a version mismatch,
    // because earlier callers may already hold the pointer.
    SecurityContext* provisional = m.ContextForUrlWithFlag(later);
    ASSERT_NE(provisional, nullptr);
    EXPECT_TRUE(provisional->IsProvisional());
    EXPECT_EQ(m.ContextForUrlAndType(later, 8, 2), provisional);
    EXPECT_FALSE(provisional->IsProvisional());
    EXPECT_EQ(provisional->Version(), 8);
    EXPECT_EQ(provisional->SandboxType(), SecurityContext::kLocalWithNetwork);

    // Content contexts; the settings context; copies while _global is built.
    SecurityContext* image = m.ContextForUrlAndVersion(Url("http://img.example.net/p.jpg"), 0);
    // Content has no script version of its own: the context was asked for with version 0 and
    // reports 5.
    ASSERT_NE(image, nullptr);
    EXPECT_TRUE(image->IsContent());
    EXPECT_EQ(image->Version(), 5);
    // Unlike ContextForUrlAndType, this lookup does not refuse another version: it asks for 8 and
    // gets the existing version-6 context back.
    EXPECT_EQ(m.ContextForUrlAndVersion(Url("http://www.example.com/a.tvx"), 8), web) << "an existing one";
    SecurityContext* settings = m.PrivilegedContext();
    ASSERT_NE(settings, nullptr);
    EXPECT_TRUE(settings->IsPrivileged());
    EXPECT_EQ(m.PrivilegedContext(), settings);
    // A copy shares its source's domain record, so it has the same rights. It stays out of the
    // lookup by URL, which must go on returning the source.
    SecurityContext* copy = m.MakeContext(web);
    EXPECT_TRUE(copy->IsCopy());
    EXPECT_EQ(copy->Source(), web);
    EXPECT_EQ(copy->DomainRecord(), web->DomainRecord());
    EXPECT_EQ(Context(player, "http://www.example.com/a.tvx", 6), web) << "copies are never found";
}

// The exact setting decides how much of the host name counts as the domain. Its default follows
// the version, and once it has been used it can no longer change, since names already worked out
// from it would stop matching.
TEST(SecurityManagerTest, ExactSettingsFollowTheVersionAndLock) {
    CorePlayer player;
    SecurityContext* v8 = Context(player, "http://a.b.example.com/x.tvx", 8);
    SecurityContext* v6 = Context(player, "http://c.b.example.com/x.tvx", 6);
    EXPECT_TRUE(v8->ExactSettings());
    EXPECT_FALSE(v6->ExactSettings());
    CharBuffer name;
    // With false as the second argument the context's own setting decides. Version 8 is exact, so
    // the whole host a.b.example.com is kept.
    v8->Url().SecurityDomainName(&name, false, v8);
    EXPECT_STREQ(name.Data(), "a.b.example.com");
    v8->SetExactSettings(false);
    EXPECT_TRUE(v8->ExactSettings()) << "locked by the first use";
    // Version 6 is not exact, so the first label goes and c.b.example.com becomes b.example.com.
    v6->Url().SecurityDomainName(&name, false, v6);
    EXPECT_STREQ(name.Data(), "b.example.com");
    // True forces the whole host whatever the setting is, which is why no context is needed here.
    v6->Url().SecurityDomainName(&name, true, nullptr);
    EXPECT_STREQ(name.Data(), "c.b.example.com");
    // A file URL has no host, so its domain name is the fixed word local.
    Url("file:///x").SecurityDomainName(&name, true, nullptr);
    EXPECT_STREQ(name.Data(), "local");
}

// Who may script whom, over versions, schemes, sandboxes and allow lists.
TEST(SecurityContextTest, CanAccessMatrix) {
    // What the target b grants before the check. kAllowA names the requester's URL, and
    // kAllowAInsecure does the same but also admits an http requester to an https target.
    enum Allow { kNone, kAllowA, kAllowAInsecure, kAllowAll };
    struct Case {
        const char* name;
        const char* a;
        // Version and requested sandbox type of each side. The type is 1 for http and https URLs
        // too, where it has no effect.
        int va, ta;
        const char* b;
        int vb, tb;
        Allow allow;
        bool expected;
        // Whether the refused access also counts as a request to trust the local movie. It is kept
        // apart from the result because some refusals ask and others do not.
        bool asksTrust;
    };
    // Neighbouring rows mostly differ in one input, so a failure points at one rule. For example,
    // http into https with kAllowA is refused, and the same pair with kAllowAInsecure passes. A
    // remote movie reaching into a local file asks about trust only when the file has allowed it;
    // without the grant it is refused silently.
    const Case cases[] = {
        {"superdomains of version 6", "http://www.x.com/a", 6, 1, "http://ftp.x.com/b", 6, 1, kNone, true, false},
        {"exact hosts from version 7", "http://www.x.com/a", 7, 1, "http://ftp.x.com/b", 7, 1, kNone, false, false},
        {"allowed by the target", "http://www.x.com/a", 7, 1, "http://ftp.x.com/b", 7, 1, kAllowA, true, false},
        {"version 8 allowed", "http://www.x.com/a", 8, 1, "http://www.y.com/b", 8, 1, kAllowA, true, false},
        {"version 8 not allowed", "http://www.x.com/a", 8, 1, "http://www.y.com/b", 8, 1, kNone, false, false},
        {"allow all", "http://www.x.com/a", 8, 1, "http://www.y.com/b", 8, 1, kAllowAll, true, false},
        {"http into https", "http://www.x.com/a", 7, 1, "https://www.y.com/b", 7, 1, kAllowA, false, false},
        {"http into https, insecure", "http://www.x.com/a", 7, 1, "https://www.y.com/b", 7, 1, kAllowAInsecure, true,
         false},
        {"https into http of its host", "https://www.x.com/a", 8, 1, "http://www.x.com/b", 8, 1, kNone, true, false},
        {"http into https of its host", "http://www.x.com/a", 8, 1, "https://www.x.com/b", 8, 1, kNone, false, false},
        {"both below 6", "http://www.x.com/a", 5, 1, "http://www.y.com/b", 5, 1, kNone, true, false},
        {"one below 6", "http://www.x.com/a", 5, 1, "http://www.y.com/b", 6, 1, kNone, false, false},
        {"local files share a domain", "file:///a.tvx", 8, 1, "file:///b.tvx", 8, 1, kNone, true, false},
        {"local into remote", "file:///a.tvx", 8, 1, "http://www.y.com/b", 8, 1, kAllowAll, false, true},
        {"remote into local, allowed", "http://www.y.com/b", 8, 1, "file:///a.tvx", 8, 1, kAllowAll, false, true},
        {"remote into local", "http://www.y.com/b", 8, 1, "file:///a.tvx", 8, 1, kNone, false, false},
        {"with file into with network", "file:///a.tvx", 8, 1, "file:///n.tvx", 8, 2, kAllowAll, false, false},
        {"with network into with file", "file:///n.tvx", 8, 2, "file:///a.tvx", 8, 1, kAllowAll, false, false},
        {"with network into remote", "file:///n.tvx", 8, 2, "http://www.y.com/b", 8, 1, kAllowAll, true, false},
        {"remote into with network", "http://www.y.com/b", 8, 1, "file:///n.tvx", 8, 2, kAllowA, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CorePlayer player;
        SecurityContext* a = Context(player, c.a, c.va, c.ta);
        SecurityContext* b = Context(player, c.b, c.vb, c.tb);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        // The entry is given as a's full URL and is added to b: permission comes from the side
        // being accessed, not from the side asking.
        if (c.allow == kAllowA || c.allow == kAllowAInsecure) b->AddAllowEntry(c.a, c.allow == kAllowAInsecure);
        if (c.allow == kAllowAll) b->AddAllowAll(false);
        EXPECT_EQ(a->CanAccess(b, false), c.expected);
        EXPECT_EQ(player.securityManager.trustRequests, c.asksTrust ? 1 : 0);
        // Access to oneself holds in every row and access to null in none. Both are checked after
        // the trust counter, so they cannot disturb its expected value.
        EXPECT_TRUE(a->CanAccess(a, false));
        EXPECT_FALSE(a->CanAccess(nullptr, false));
    }
}

TEST(SecurityContextTest, TrustedSettingsAndContent) {
    CorePlayer player;
    SecurityManager& m = player.securityManager;
    SecurityContext* web = Context(player, "http://www.x.com/a", 8);
    SecurityContext* image = m.ContextForUrlAndVersion(Url("http://www.y.com/p.jpg"), 8);
    // The second argument says that the asker loaded the content itself. The same pair of contexts
    // is refused without it and accepted with it.
    EXPECT_FALSE(web->CanAccess(image, false));
    EXPECT_TRUE(web->CanAccess(image, true)) << "whoever loaded content may read it";
    SecurityContext* settings = m.PrivilegedContext();
    // The settings context reaches the web movie, but not the other way round.
    EXPECT_TRUE(settings->CanAccess(web, false));
    EXPECT_FALSE(web->CanAccess(settings, false));
    // Built directly from a sandbox type, with no URL and no manager behind it. The type alone is
    // enough for the trusted sandbox to reach a remote context.
    SecurityContext trusted{SecurityContext::kLocalTrusted};
    EXPECT_TRUE(trusted.CanAccess(web, false));
    // Version-6 domains keep their allow list on the record: any context of the domain allows.
    SecurityContext* old = Context(player, "http://www.z.com/a", 6);
    // The sibling shares its superdomain record with old, as both are version 6 under z.com. The
    // entry added through old therefore opens sibling as well, although nothing was set on sibling
    // itself.
    SecurityContext* sibling = Context(player, "http://ftp.z.com/b", 6);
    SecurityContext* stranger = Context(player, "http://www.w.com/c", 6);
    EXPECT_FALSE(stranger->CanAccess(sibling, false));
    old->DomainRecord()->AddAllowEntry("http://www.w.com/", false);
    EXPECT_TRUE(stranger->CanAccess(sibling, false));
}

// The scheme policy over sandboxes, URLs and request kinds.
TEST(SchemePolicyTest, IsUrlAllowedMatrix) {
    struct Case {
        const char* url;
        uint32_t kind;  // 0xFFFF: no request
        // One digit per sandbox: 0 remote, 1 local with file, 2 local with network, 3 local
        // trusted. An empty string means that no sandbox may load the URL.
        const char* allowedBy;  // sandbox types (0..3) that may load it
    };
    // The file rows show the effect of the request kind. Without a request, or with kind 0x40, the
    // with-network sandbox may load a local file ("123"); with the other kinds listed it may not
    // ("13"). The http rows read "023" because the with-file sandbox is cut off from the network.
    const Case cases[] = {
        {"SHELL:x", 0xFFFF, ""},
        {"local:x", 0xFFFF, ""},
        {"vshelp:x", 0xFFFF, ""},
        {"ms-its:x", 0xFFFF, "123"},
        {"mk:@MSITStore:x", 0xFFFF, "123"},
        {"http://www.x.com/m.tvx", 0xFFFF, "023"},
        {"rtmp://media/app", 0xFFFF, "023"},
        {"file:///tmp/m.tvx", 0xFFFF, "123"},
        {"file:///tmp/m.tvx", 0x40, "123"},
        {"file:///tmp/m.tvx", 0x80, "13"},
        {"file:///tmp/m.tvx", 0xC0, "13"},
        {"file:///tmp/m.tvx", 0x2000, "13"},
        {"file:///tmp/m.tvx", 0x4000, "13"},
        {"file:///tmp/m.tvx", 0x800, "13"},
        {"file:///tmp/m.tvx", 0x1000, "13"},
        {"m.tvx", 0xFFFF, "0123"},
        {"javascript:f()", 0xFFFF, "0123"},
    };
    for (const Case& c : cases) {
        for (int type = 0; type < 4; ++type) {
            // A new player for each combination keeps state such as an earlier trust question from
            // reaching the next check.
            CorePlayer player;
            SecurityContext context{type};
            UrlRequest request(&player);
            request.kind = c.kind;
            // The type becomes its digit and is looked up in the string: type 2 gives '2', which
            // is found in "023" but not in "13".
            bool expected = std::string(c.allowedBy).find(static_cast<char>('0' + type)) != std::string::npos;
            // 0xFFFF is only the table's mark for no request. Such rows pass null, so the kind
            // stored in the request above is not seen.
            EXPECT_EQ(IsUrlAllowed(c.url, &context, &player, c.kind == 0xFFFF ? nullptr : &request), expected)
                << c.url << " kind " << c.kind << " sandbox " << type;
        }
    }
}

TEST(SchemePolicyTest, ALocalMovieAskingForTheNetworkIsAskedAboutTrustOnce) {
    class AskingPlayer : public CorePlayer {
    public:
        // Stands in for the user: it notes what was asked and answers 0. The call list lets the
        // test count the questions and check their wording.
        int32_t ShowSecurityDialog(const char* path, const char* other, int32_t otherIsLocal) override {
            asked.push_back(std::string(path) + " " + other + " " + std::to_string(otherIsLocal));
            return 0;
        }
        std::vector<std::string> asked;
    } player;
    SecurityContext* local = Context(player, "file:///tmp/m.tvx", 7, 1);
    EXPECT_FALSE(IsUrlAllowed("http://www.x.com/other.tvx", local, &player, nullptr));
    // The second URL has another host, yet it brings no second question. It is still refused,
    // since one question per player does not mean that the answer was yes.
    EXPECT_FALSE(IsUrlAllowed("http://www.y.com/other.tvx", local, &player, nullptr));
    ASSERT_EQ(player.asked.size(), 1u);
    // The dialog gets the movie's path without the scheme and with backslashes, then only the host
    // of the target, then 0 because the target is not local.
    EXPECT_EQ(player.asked[0], "\\tmp\\m.tvx www.x.com 0");
    EXPECT_EQ(player.securityManager.PromptState(), SecurityManager::kAsked);
}

// A player whose host page has a URL.
class PagePlayer : public CorePlayer {
public:
    // Null means that there is no host page, which makes this the standalone player.
    const char* page = nullptr;
    // Both outputs are set before the early return, so the caller sees a null URL together with
    // the unavailable flag and not an old pointer. The copy takes n + 1 characters to include the
    // ending zero, and the block comes from the player's own allocator.
    void GetUrlSecurityHook(int32_t* unavailable, char** url) override {
        *unavailable = page == nullptr;
        *url = nullptr;
        if (page == nullptr) return;
        size_t n = std::char_traits<char>::length(page);
        *url = static_cast<char*>(AllocateMemory(n + 1));
        std::char_traits<char>::copy(*url, page, n + 1);
    }
};

// Runs combinations of a movie's sandbox, its page's sandbox and the access mode. Remote movies on
// remote pages are left to the next test, where the hosts matter as well.
TEST(ScriptAccessTest, TheDecisionTableForLocalMoviesAndPages) {
    // movie: 0 localWithFile, 1 localWithNetwork, 2 remote; page: 0 localWithFile, 1 localTrusted, 2 remote.
    struct Case {
        int movie, page;
        bool always;  // mode 1 (always) or 3 (same domain)
        bool allowed, asks;
    };
    // The mode can turn the result either way. A with-network movie on a remote page is allowed in
    // same-domain mode and refused in always mode (rows 1, 2), while a remote movie on a trusted
    // page is allowed only in always mode (rows 2, 1).
    const Case cases[] = {
        {0, 0, false, false, true}, {0, 0, true, false, true},   {0, 1, false, false, false},
        {0, 1, true, true, false},  {0, 2, false, false, true},  {0, 2, true, false, true},
        {1, 0, false, false, false}, {1, 0, true, false, false}, {1, 1, false, false, false},
        {1, 1, true, false, false}, {1, 2, false, true, false},  {1, 2, true, false, false},
        {2, 0, false, false, false}, {2, 0, true, false, true},  {2, 1, false, false, false},
        {2, 1, true, true, false},
    };
    const char* movies[] = {"file:///tmp/movie.tvx", "file:///tmp/net.tvx", "http://www.x.com/movie.tvx"};
    const char* pages[] = {"file:///tmp/page.html", "file:///tmp/trusted/page.html", "http://www.y.com/page.html"};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.movie) + " " + std::to_string(c.page) + (c.always ? " always" : " same"));
        PagePlayer player;
        AdminSettings& admin = player.Host()->admin;
        // The admin settings belong to the host, so the old value is kept and put back at the end
        // of the pass.
        int32_t savedLegacy = admin.localFileLegacyAction;
        // The trusted page: an old local file that the administrator trusts.
        admin.localFileLegacyAction = c.page == 1 ? AdminSettings::kLegacyAllow : 0;
        ParsedUrl pageUrl = Url(pages[c.page]);
        // The sandbox is decided when the context is made, so the legacy setting has to be in
        // force at this call. The page stays trusted after the setting is cleared.
        SecurityContext* page = player.securityManager.ContextForUrlWithFlag(pageUrl);
        // Cleared before the movie's context is made, so that the setting cannot influence the
        // movie's sandbox or the check itself.
        admin.localFileLegacyAction = 0;
        ASSERT_NE(page, nullptr);
        // Translates the table's page numbers into sandbox types: 0 is with file (1), 1 is trusted
        // (3) and 2 is remote (0). A wrong setup stops here instead of showing up as a wrong
        // decision.
        ASSERT_EQ(page->SandboxType(), c.page == 0 ? 1 : c.page == 1 ? 3 : 0);
        // Only movie 1 is asked for as with-network; the remote movie gets type 0 from its URL
        // whatever is passed.
        SecurityContext* movie = Context(player, movies[c.movie], 8, c.movie == 1 ? 2 : 1);
        ASSERT_EQ(movie->SandboxType(), c.movie == 0 ? 1 : c.movie == 1 ? 2 : 0);
        player.page = pages[c.page];
        // Mode 1 is always and mode 3 is same domain.
        player.scriptAccessMode = c.always ? 1 : 3;
        EXPECT_EQ(player.CheckScriptAccess(movie), c.allowed);
        EXPECT_EQ(player.securityManager.trustRequests, c.asks ? 1 : 0);
        admin.localFileLegacyAction = savedLegacy;
    }
}

// Covers the access modes for remote movies and the standalone player, where there is no page to
// compare with. Modes: 0 unset, 1 always, 2 never, 3 same domain.
TEST(ScriptAccessTest, RemoteMoviesStandaloneAndModes) {
    struct Case {
        const char* movie;
        int version;
        const char* page;  // null: the standalone player
        int mode;
        bool allowed;
    };
    // Same domain means the same whole host, compared without regard to case. The scheme counts in
    // one direction: an https movie may script an http page of its host, but an http movie may not
    // script an https page. Never wins even when the page and the movie have the same URL.
    const Case cases[] = {
        {"http://www.x.com/m.tvx", 7, "http://www.y.com/p", 0, true},   // unset below 8: always
        {"http://www.x.com/m.tvx", 8, "http://www.y.com/p", 0, false},  // unset from 8: same domain
        {"http://www.x.com/m.tvx", 8, "http://WWW.X.COM/p", 0, true},
        {"http://www.x.com/m.tvx", 8, "http://ftp.x.com/p", 3, false},  // hosts compared whole
        {"http://www.x.com/m.tvx", 8, "https://www.x.com/p", 3, false},
        {"https://www.x.com/m.tvx", 8, "http://www.x.com/p", 3, true},
        {"http://www.x.com/m.tvx", 8, "http://www.x.com/m.tvx", 2, false},  // never
        {"http://www.x.com/m.tvx", 8, "http://www.y.com/p", 1, true},
        {"http://www.x.com/m.tvx", 8, nullptr, 3, true},
        {"file:///tmp/m.tvx", 8, nullptr, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.movie) + " " + (c.page ? c.page : "standalone"));
        PagePlayer player;
        SecurityContext* movie = Context(player, c.movie, c.version);
        player.page = c.page;
        player.scriptAccessMode = c.mode;
        EXPECT_EQ(player.CheckScriptAccess(movie), c.allowed);
    }
    // No page is set on this player, so both checks below run as standalone: the trusted context
    // passes, and the with-file movie is refused with a question about trust.
    PagePlayer player;
    SecurityContext trusted{SecurityContext::kLocalTrusted};
    EXPECT_TRUE(player.CheckScriptAccess(&trusted));
    SecurityContext* local = Context(player, "file:///tmp/m.tvx", 8);
    EXPECT_FALSE(player.CheckScriptAccess(local));
    EXPECT_EQ(player.securityManager.trustRequests, 1) << "the standalone player asks about the local movie";
}

TEST(ScriptAccessTest, ObjectAccessFollowsTheContexts) {
    CorePlayer player;
    SecurityContext* a = Context(player, "http://www.x.com/a", 8);
    SecurityContext* b = Context(player, "http://www.y.com/b", 8);
    // A new object belongs to the context that is current when it is created. The context is
    // therefore switched to b first and to a afterwards, so that a's code asks for b's object.
    player.SetSecurityContext(b);
    ScriptObject* owned = player.CreateScriptObject(2);
    player.SetSecurityContext(a);
    EXPECT_FALSE(player.CanAccessObject(owned, 1));
    EXPECT_TRUE(player.CanAccessObject(owned, 2)) << "mode 2 always";
    // Null passes in mode 1: there is no owner to check against.
    EXPECT_TRUE(player.CanAccessObject(nullptr, 1));
    // The grant goes on the owner b, and the check that failed above now passes without the object
    // being touched.
    b->AddAllowEntry("http://www.x.com/", false);
    EXPECT_TRUE(player.CanAccessObject(owned, 1));

    // The arguments accessors every function shares follow the running code from context to context.
    ASSERT_TRUE(player.CreateScriptObject(0)->DefineArgumentsAccessor());
    // The same accessor objects are checked under two domains. If they kept the context they were
    // created under, one of the two passes would fail the access check.
    for (SecurityContext* running : {a, b}) {
        player.SetSecurityContext(running);
        player.SetSecondSecurityContext(running);
        for (ScriptObject* accessor : player.argumentsAccessors) {
            ASSERT_NE(accessor, nullptr);
            EXPECT_EQ(accessor->GetSecurityContext(), running);
            EXPECT_TRUE(player.CanAccessObject(accessor, 1));
        }
    }
    player.SetSecurityContext(nullptr);
    player.SetSecondSecurityContext(nullptr);
}

// Pushes values the way handler arguments are pushed and reads back what arrives. A refused object
// does not make the push fail: null takes its place, so the number and order of the arguments stay
// the same.
TEST(ScriptAccessTest, HandlerArgumentsOfAnotherDomainArriveAsNull) {
    CorePlayer player;
    auto load = [&](int level, const char* url) { return LoadLevel(player, level, url); };
    MovieStream* mine = load(0, "http://www.x.com/a.tvx");
    MovieStream* theirs = load(1, "http://www.y.com/b.tvx");
    SecurityContext* a = mine->GetSecurityContext();
    SecurityContext* b = theirs->GetSecurityContext();
    // Same host as the level 0 movie but another URL, which gives a second context with the same
    // exact domain.
    SecurityContext* sameHost = Context(player, "http://www.x.com/other.tvx", 8);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // Makes an object owned by the given context and holds a reference, since no script value
    // keeps it alive. The caller must release it, and must also set the running context again,
    // because the owner is left current.
    auto objectOf = [&](SecurityContext* owner) {
        player.SetSecurityContext(owner);
        ScriptObject* o = player.CreateScriptObject(0);
        AddObjectRef(o);
        return o;
    };
    ScriptObject* own = objectOf(a);
    ScriptObject* neighbour = objectOf(sameHost);
    ScriptObject* foreign = objectOf(b);
    // Clip values point to this reference and not to the clip. That lets a value outlive its clip,
    // which the end of the test relies on.
    ClipObjectRef* ref = theirs->GetRootObject()->GetObjectRef();
    ASSERT_NE(ref, nullptr);
    ScriptValue theirClip = ScriptValue::Pointer(ref, ScriptValue::kTagClip);

    player.SetSecurityContext(a);
    // The counter is compared with its value at this point, so that only the pushes below are
    // judged.
    int32_t before = player.securityManager.trustRequests;
    struct Case {
        const char* name;
        ScriptValue value;
        bool arrives;
    };
    const Case cases[] = {
        {"a number", ScriptValue::FromInteger(5), true},
        {"an object of the running context", ScriptValue::Pointer(own, ScriptValue::kTagObject), true},
        {"an object of the same domain", ScriptValue::Pointer(neighbour, ScriptValue::kTagObject), true},
        {"an object of another domain", ScriptValue::Pointer(foreign, ScriptValue::kTagObject), false},
        {"another domain's level, open to every movie", theirClip, true},
    };
    for (const Case& c : cases) {
        // The push succeeds in the refused case too; only the word popped afterwards shows the
        // difference.
        ASSERT_TRUE(player.PushValueChecked(c.value)) << c.name;
        ScriptValue top;
        player.PopValue(&top);
        EXPECT_EQ(top.word, c.arrives ? c.value.word : ScriptValue::kNull) << c.name;
    }
    // Both fields must be back at 1. A push that left either of them changed would alter the
    // access checks of whatever runs next.
    EXPECT_EQ(player.accessCheckFlag, 1) << "both scopes are left";
    EXPECT_EQ(player.promptsAllowed, 1);
    EXPECT_EQ(player.securityManager.trustRequests, before);

    player.SetSecurityContext(b);
    ASSERT_TRUE(player.PushValueChecked(theirClip));
    ScriptValue top;
    player.PopValue(&top);
    EXPECT_EQ(top.word, theirClip.word) << "their own code gets the clip";
    // The value keeps its tag and pointer, but its reference no longer leads to a clip, so even
    // code of the clip's own domain receives null.
    ref->Detach();
    ASSERT_TRUE(player.PushValueChecked(theirClip));
    player.PopValue(&top);
    EXPECT_EQ(top.word, ScriptValue::kNull) << "a clip that is gone";
    for (ScriptObject* o : {own, neighbour, foreign}) ReleaseObjectRef(o);
    player.SetSecurityContext(nullptr);
    player.SetSecondSecurityContext(nullptr);
}

// A new object given its class the short way stores the class and prototype as the two appends do,
// whether they belong to the running sandbox, to another sandbox of its domain or to another domain:
// what the access check refuses is left undefined.
TEST(ScriptAccessTest, ClassesOfOtherSandboxesAreStoredAsAppendsStoreThem) {
    CorePlayer player;
    MovieStream* mine = LoadLevel(player, 0, "http://www.x.com/a.tvx");
    MovieStream* theirs = LoadLevel(player, 1, "http://www.y.com/b.tvx");
    SecurityContext* a = mine->GetSecurityContext();
    SecurityContext* b = theirs->GetSecurityContext();
    SecurityContext* sameHost = Context(player, "http://www.x.com/other.tvx", 8);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // The second row is only useful if this is a separate context of the same domain; with the
    // same pointer it would repeat the first row.
    ASSERT_NE(sameHost, a);
    const StandardNames& sn = player.Names().Standard();
    auto objectOf = [&](SecurityContext* owner) {
        player.SetSecurityContext(owner);
        ScriptObject* o = player.CreateScriptObject(0);
        AddObjectRef(o);
        return o;
    };
    // Turns a property into "word/flags", or "missing" when it is not there, so that the value,
    // the flags and the absence of two objects can be compared in one string.
    auto held = [&](ScriptObject* o, ScriptValue name) {
        ScriptProperty* e = o->FindPropertyByRule(name);
        if (e == nullptr) return std::string("missing");
        return std::to_string(e->value.ResolvedWord()) + "/" + std::to_string(e->GetFlags());
    };
    for (SecurityContext* owner : {a, sameHost, b}) {
        SCOPED_TRACE(owner == a ? "own" : owner == sameHost ? "same domain" : "another domain");
        ScriptObject* cls = objectOf(owner);
        ScriptObject* proto = objectOf(owner);
        const ScriptValue clsValue = ScriptValue::Pointer(cls, ScriptValue::kTagObject);
        const ScriptValue protoValue = ScriptValue::Pointer(proto, ScriptValue::kTagObject);
        // Slot 0 holds the result of the two appends and slot 1 that of the short way. The appends
        // serve as the reference.
        std::string outcome[2];
        for (int twin = 0; twin < 2; ++twin) {
            // This also makes a the running context again, which matters because the class and
            // prototype were just created under owner. Both twins must be filled in by code of a.
            ScriptObject* o = objectOf(a);
            if (twin == 0) {
                o->AppendMember(sn.constructor, clsValue, kDontEnum | kDontDelete);
                o->AppendMember(sn.proto, protoValue, kDontEnum | kDontDelete);
            } else {
                EXPECT_TRUE(o->StoreClassOfNew(&player, clsValue, protoValue, kDontEnum | kDontDelete));
            }
            // The prototype link is added to the text because it is stored apart from the
            // property: the two ways could agree on both properties and still leave different
            // links.
            outcome[twin] = held(o, sn.constructor) + " " + held(o, sn.proto) + " link " +
                            std::to_string(reinterpret_cast<uintptr_t>(o->protoLink.get()));
            ReleaseObjectRef(o);
        }
        EXPECT_EQ(outcome[1], outcome[0]);
        // What the access check lets through is stored, anything else is left undefined.
        player.SetSecurityContext(a);
        EXPECT_EQ(player.MayAccessObject(cls, 0), owner != b);
        const uint32_t expected = owner != b ? clsValue.word : ScriptValue::kUndefined;
        // The text begins with the constructor's "word/flags", so everything before the first
        // slash is the stored class word. Equal twins alone would not show that the refused class
        // became undefined.
        EXPECT_EQ(outcome[1].substr(0, outcome[1].find('/')), std::to_string(expected));
        ReleaseObjectRef(cls);
        ReleaseObjectRef(proto);
    }
    player.SetSecurityContext(nullptr);
    player.SetSecondSecurityContext(nullptr);
}

TEST(SecurityScopeTest, NativeCodeCallsScriptAsTheSettingsMovie) {
    CorePlayer player;
    SecurityContext* movie = Context(player, "http://www.x.com/a", 8);
    player.SetSecurityContext(movie);
    player.SetSecondSecurityContext(movie);
    // The frame and depth from before the call are kept, so the end of the test can prove that the
    // scope put back exactly these.
    ScriptFrame* below = player.topFrame;
    int32_t depth = player.frameDepth;
    {
        // The scope has no explicit end here; its destructor undoes the frame and both contexts at
        // the closing brace.
        ScriptCallScope call;
        ASSERT_TRUE(call.Open(&player));
        SecurityContext* settings = player.securityManager.PrivilegedContext();
        EXPECT_EQ(player.currentContext, settings);
        EXPECT_TRUE(player.currentContext->IsPrivileged());
        EXPECT_EQ(player.frameDepth, depth + 1);
        ASSERT_NE(player.topFrame, nullptr);
        EXPECT_NE(player.topFrame, below);
        // The version follows the settings movie and not the version-8 movie that was running, so
        // script called from native code behaves the same whichever movie is playing.
        EXPECT_EQ(player.CurrentVersion(), settings->Version());
        // A call made inside that left its frame behind goes with the scope.
        ScriptFrame* inner = ScriptFrame::Create(&player);
        ASSERT_NE(inner, nullptr);
        // Nobody pops this frame. When the scope ends there are two frames above below, and it has
        // to remove both, not just the one it pushed itself.
        player.PushFrame(inner);
    }
    EXPECT_EQ(player.frameDepth, depth);
    EXPECT_EQ(player.topFrame, below);
    EXPECT_EQ(player.currentContext, movie);
    EXPECT_EQ(player.currentSecondContext, movie);
    player.SetSecurityContext(nullptr);
    player.SetSecondSecurityContext(nullptr);
}

// Finds the movie that a queued block's code comes from, by testing whether its address lies
// inside a movie's data. The movie that the block was queued for is only a hint.
TEST(SecurityScopeTest, TheMovieOfQueuedCode) {
    CorePlayer player;
    auto load = [&](int level, const char* url) { return LoadLevel(player, level, url); };
    MovieStream* first = load(0, "http://www.x.com/a.tvx");
    MovieStream* second = load(1, "http://www.y.com/b.tvx");
    ASSERT_NE(first->Buffer(), nullptr);
    ASSERT_NE(second->Buffer(), nullptr);
    // Bytes that lie in neither movie's data.
    static const uint8_t kElsewhere[] = {0, 0};
    SecurityContext* derived = player.securityManager.MakeContext(second->GetSecurityContext());
    ActionList list;
    // Code inside each movie's data; the first byte of the data is not inside it.
    ASSERT_TRUE(list.QueueActions(&player, first->Buffer() + 10, 1, 0, first, -1, nullptr));
    // Queued for first, but the code lies in second's buffer, so the search must go past the movie
    // named in the entry.
    ASSERT_TRUE(list.QueueActions(&player, second->Buffer() + 10, 1, 0, first, -1, nullptr));
    ASSERT_TRUE(list.QueueActions(&player, second->Buffer(), 1, 0, second, -1, nullptr));
    ASSERT_TRUE(list.QueueActions(&player, kElsewhere, 1, 0, first, -1, nullptr));
    // The address is inside second, as in entry 1. Only the derived context differs, and that is
    // enough to make the answer null.
    ASSERT_TRUE(list.QueueActions(&player, second->Buffer() + 10, 1, 0, second, -1, derived));
    EXPECT_EQ(player.FindCodeMovie(&list.At(0)), first);
    EXPECT_EQ(player.FindCodeMovie(&list.At(1)), second) << "found among the levels";
    EXPECT_EQ(player.FindCodeMovie(&list.At(2)), nullptr);
    EXPECT_EQ(player.FindCodeMovie(&list.At(3)), nullptr);
    EXPECT_EQ(list.At(4).contextWord, 1u);
    EXPECT_EQ(player.FindCodeMovie(&list.At(4)), nullptr) << "built-in code of a domain has no movie";
    EXPECT_EQ(player.FindCodeMovie(nullptr), nullptr);
    player.alternateCode = true;
    // Entry 0 was found a moment ago; with alternateCode set, the same entry has no movie.
    EXPECT_EQ(player.FindCodeMovie(&list.At(0)), nullptr);
    player.alternateCode = false;
    list.Clear();
}

// Shows when entering a derived context really switches the running one. The outcome depends on
// the version of the domain, on whether _global is being built and on whether the context is for
// content.
TEST(SecurityScopeTest, DerivedContextsOfTheRunningDomain) {
    CorePlayer player;
    SecurityContext* v7 = Context(player, "http://www.x.com/a", 7);
    SecurityContext* v6 = Context(player, "http://www.y.com/b", 6);
    SecurityContext* derived7 = player.securityManager.MakeContext(v7);
    SecurityContext* derived6 = player.securityManager.MakeContext(v6);
    {
        player.SetSecurityContext(v7);
        SecurityScope scope;
        // Enter may decide to do nothing, so callers have to ask Entered() instead of assuming a
        // switch.
        scope.Enter(&player, derived7);
        EXPECT_FALSE(scope.Entered()) << "built-in code of a version-7 domain runs as that domain";
        EXPECT_EQ(player.currentContext, v7);
    }
    {
        player.SetSecurityContext(v6);
        player.SetSecondSecurityContext(nullptr);
        SecurityScope scope;
        // The two contexts part here: code runs as the copy, while the second context, which
        // stamps new objects, is the source v6 and not the copy.
        scope.Enter(&player, derived6);
        EXPECT_EQ(player.currentContext, derived6);
        EXPECT_EQ(player.currentSecondContext, v6) << "older code stamps new objects with its own context";
    }
    // The inner scope has ended, so the context it replaced is current again.
    EXPECT_EQ(player.currentContext, v6);
    {
        player.buildingGlobals = true;
        SecurityScope scope;
        scope.Enter(&player, derived6);
        EXPECT_EQ(player.currentSecondContext, derived6) << "while _global is built the copy is itself";
        // Cleared while the scope is still open, so that leaving it and the blocks below run with
        // the normal rule.
        player.buildingGlobals = false;
    }
    {
        SecurityContext* image = player.securityManager.ContextForUrlAndVersion(Url("http://i.z.com/p.png"), 8);
        SecurityScope scope;
        scope.Enter(&player, image);
        EXPECT_FALSE(scope.Entered()) << "content does not take over running code";
        // With v6 still running, this scope sets the context to null and Leave brings v6 back
        // before the block ends.
        ClearedSecurityScope cleared;
        cleared.Enter(&player);
        EXPECT_EQ(player.currentContext, nullptr);
        cleared.Leave();
        EXPECT_EQ(player.currentContext, v6);
        // Sets promptsAllowed to 0 until Leave, which puts back the 1 from before.
        TrustPromptScope prompts;
        prompts.Enter(&player, 0);
        EXPECT_EQ(player.promptsAllowed, 0);
        prompts.Leave();
        EXPECT_EQ(player.promptsAllowed, 1);
    }

    // Queued blocks of derived code of a version-7 domain take the running context instead.
    static const uint8_t kCode[] = {0};
    ActionList list;
    player.SetSecurityContext(v7);
    ASSERT_TRUE(list.QueueActions(&player, kCode, 1, 0, nullptr, -1, derived7));
    // The entry stores the running v7 instead of the copy, but contextWord is still 1, so the
    // entry remembers that derived code was asked for.
    EXPECT_EQ(list.At(0).securityContext, v7);
    EXPECT_EQ(list.At(0).contextWord, 1u);
    player.SetSecurityContext(v6);
    ASSERT_TRUE(list.QueueActions(&player, kCode, 1, 0, nullptr, -1, derived6));
    EXPECT_EQ(list.At(1).securityContext, derived6) << "older running code keeps the copy";
    // A context that is not a copy gives contextWord 0.
    ASSERT_TRUE(list.QueueActions(&player, kCode, 1, 0, nullptr, -1, v6));
    EXPECT_EQ(list.At(2).contextWord, 0u);
    list.Clear();
    player.SetSecurityContext(nullptr);
    player.SetSecondSecurityContext(nullptr);
}

// The completion callback is a plain function and cannot carry state, so the verdicts collect
// here. Tests clear the list before each request they check.
std::vector<std::pair<bool, std::string>> gVerdicts;

// A request without URL text is recorded as an empty string, because a std::string must not be
// built from a null pointer.
void RecordVerdict(DeferredLoadRequest* request, bool allowed) {
    gVerdicts.emplace_back(allowed, request->url.Data() != nullptr ? request->url.Data() : "");
}

TEST(DeferredRequestTest, AuthorizeBeforeThePolicyFiles) {
    struct Case {
        const char* requester;
        int type;
        const char* target;
        int mode;
        bool allowed;
    };
    // Some rows are settled by the sandbox alone, others only when no policy file can be fetched.
    // For sockets the right host is not enough: port 1024 passes, while ports 843 and 0 on the
    // same host are refused.
    const Case cases[] = {
        {"file:///tmp/m.tvx", 1, "http://www.y.com/d.xml", 1, true},
        {"http://www.x.com/m.tvx", 0, "http://www.x.com/d.xml", 1, true},
        {"http://www.x.com/m.tvx", 0, "http://ftp.x.com/d.xml", 1, false},
        {"http://www.x.com/m.tvx", 0, "http://ftp.x.com/d.xml", 0, true},
        {"http://www.x.com/m.tvx", 0, "https://www.x.com/d.xml", 1, false},
        {"http://www.x.com/m.tvx", 0, "d.xml", 1, true},
        {"http://www.x.com/m.tvx", 0, "xmlsocket://www.x.com:1024", 1, true},
        {"http://www.x.com/m.tvx", 0, "xmlsocket://www.x.com:843", 1, false},
        {"http://www.x.com/m.tvx", 0, "xmlsocket://www.x.com:0", 1, false},
        {"http://www.x.com/m.tvx", 0, "gopher://www.x.com/", 1, false},
        {"file:///tmp/n.tvx", 2, "file:///tmp/d.xml", 1, true},
        {"file:///tmp/n.tvx", 2, "http://www.x.com/d.xml", 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.requester) + " -> " + c.target);
        CorePlayer player;
        // The table's type is the expected sandbox, not the argument. Remote requesters have 0
        // there and pass 1, and only the with-network file has to ask for 2.
        SecurityContext* context = Context(player, c.requester, 8, c.type == 2 ? 2 : 1);
        ASSERT_EQ(context->SandboxType(), c.type);
        gVerdicts.clear();
        auto* request = new DeferredLoadRequest(&player, context, RecordVerdict, c.requester, c.target, c.requester,
                                                c.target, c.mode);
        // The test does not touch the request after this call; the outcome arrives only through
        // RecordVerdict, either at once or from the loop below.
        LoadRequest::Authorize(request);
        // What the sandbox leaves to the policy files waits for their loads, which fail here: no server.
        for (int i = 0; i < 3 && gVerdicts.empty(); ++i) player.policyFiles->StartPendingLoads();
        // Exactly one verdict: a request must neither stay unanswered after three rounds nor be
        // answered twice.
        ASSERT_EQ(gVerdicts.size(), 1u);
        EXPECT_EQ(gVerdicts[0].first, c.allowed);
    }
}

TEST(DeferredRequestTest, SuperdomainQuestionAndWaitingRequests) {
    CorePlayer player;
    AdminSettings& admin = player.Host()->admin;
    int32_t saved = admin.legacyDomainMatching;
    SecurityContext* context = Context(player, "http://www.x.com/m.tvx", 8);
    // Clears the old verdicts first, so entry 0 is the answer to this question. at(0) throws if
    // none has come, which fails the test instead of reading past the end.
    auto ask = [&](const char* target, int mode) {
        gVerdicts.clear();
        LoadRequest::AskLegacyDomainMatch(new DeferredLoadRequest(&player, context, RecordVerdict,
                                                                   "http://www.x.com/m.tvx", target, "", "", mode));
    };
    ask("http://ftp.x.com/d", 1);
    EXPECT_EQ(gVerdicts, (std::vector<std::pair<bool, std::string>>{{false, "http://ftp.x.com/d"}})) << "exact mode";
    // Mode 2 lets the superdomain be considered, but y.com is not x.com, so the answer is no
    // before the administrator's setting is looked at or anyone is asked.
    ask("http://www.y.com/d", 2);
    EXPECT_FALSE(gVerdicts.at(0).first) << "another superdomain";
    // For hosts of one superdomain the setting decides without a question: allow gives yes here,
    // and deny gives no for the same target below.
    admin.legacyDomainMatching = AdminSettings::kLegacyAllow;
    ask("http://ftp.x.com/d", 2);
    EXPECT_TRUE(gVerdicts.at(0).first);
    admin.legacyDomainMatching = AdminSettings::kLegacyDeny;
    ask("http://ftp.x.com/d", 2);
    EXPECT_FALSE(gVerdicts.at(0).first);
    admin.legacyDomainMatching = saved;

    // The record's answer: requests wait while it is asked and are completed in order.
    SecurityDomain* record = context->DomainRecord(SecurityContext::kExact);
    gVerdicts.clear();
    // The short URLs "one" and "two" serve only as labels, to show the order in which the requests
    // are completed.
    auto* first = new DeferredLoadRequest(&player, context, RecordVerdict, "", "one", "", "", 2);
    auto* second = new DeferredLoadRequest(&player, context, RecordVerdict, "", "two", "", "", 2);
    record->QueueDeferredRequest(first);
    record->QueueDeferredRequest(second);
    // Queuing must not answer: the record goes into the waiting state and no verdict has arrived
    // yet.
    EXPECT_EQ(record->PolicyState(), SecurityDomain::kPolicyWaiting);
    EXPECT_TRUE(gVerdicts.empty());
    record->CompleteDeferredRequests(true);
    EXPECT_EQ(record->PolicyState(), SecurityDomain::kPolicyAllowed);
    EXPECT_EQ(gVerdicts, (std::vector<std::pair<bool, std::string>>{{true, "one"}, {true, "two"}}));
    // The setting has its old value again, so the yes comes from the answer kept on the record.
    ask("http://ftp.x.com/d", 2);
    EXPECT_TRUE(gVerdicts.at(0).first) << "the stored answer";
    // A request left waiting is deleted with the player.
    record->CompleteDeferredRequests(false);
    record->QueueDeferredRequest(new DeferredLoadRequest(&player, context, RecordVerdict, "", "left", "", "", 2));
}

TEST(UrlRequestTest, BrowserWindowsAndQueueReplacement) {
    CorePlayer player;
    // An empty URL is turned down and adds nothing to the queue, which is why only three targets
    // are found below.
    EXPECT_FALSE(player.OpenBrowserWindow("", "x", false));
    ASSERT_TRUE(player.OpenBrowserWindow("http://a/", "", false));
    ASSERT_TRUE(player.OpenBrowserWindow("http://b/", "named", false));
    ASSERT_TRUE(player.OpenBrowserWindow("http://c/", "named", true));
    std::vector<std::string> targets;
    for (UrlRequest* r = player.urlQueueHead; r != nullptr; r = r->next) targets.push_back(r->target);
    // An empty window name becomes _self, a given name is kept, and true as the last argument
    // gives _blank in place of the name.
    EXPECT_EQ(targets, (std::vector<std::string>{"_self", "named", "_blank"}));
    player.ClearUrlQueue();

    ScriptObject* clip = player.CreateScriptObject(2);
    ScriptObject* other = player.CreateScriptObject(2);
    // Builds a request and hands it to the queue, which may drop an older one for the same clip
    // and kind. The test keeps no pointer, because a replaced request is gone.
    auto make = [&](const char* url, ScriptObject* target, uint32_t kind) {
        auto* r = new UrlRequest(&player);
        r->SetUrl(url);
        r->SetTargetClip(target);
        r->kind = kind;
        player.EnqueueUrlRequest(r);
    };
    make("a", clip, 0x1000);
    make("b", other, 0x40);
    make("c", clip, 0x1000);  // replaces a in its place
    // Traced through the queue: a, then a b, then c b, and now either c d or c b d.
    make("d", other, 0x40);   // replaces b only for movies above version 7
    std::vector<std::string> urls;
    for (UrlRequest* r = player.urlQueueHead; r != nullptr; r = r->next) urls.push_back(r->url);
    // No movie has been loaded, so the version depends on the player's default and both outcomes
    // are spelled out.
    if (player.CurrentVersion() > 7) {
        EXPECT_EQ(urls, (std::vector<std::string>{"c", "d"}));
    } else {
        EXPECT_EQ(urls, (std::vector<std::string>{"c", "b", "d"}));
    }
    // The tail must point to d in either case; if it still pointed to a replaced b, the next
    // append would be lost.
    EXPECT_EQ(player.urlQueueTail->url, std::string("d"));
    player.ClearUrlQueue();
    EXPECT_EQ(player.urlQueueHead, nullptr);
}

// Two movies of different domains in two levels: neither reads the other's variables until the target
// allows the reader's domain.
TEST(SandboxTest, TwoDomainsInTwoLevels) {
    CorePlayer player;
    using namespace builder;
    auto load = [&](int level, const char* url) { return LoadLevel(player, level, url); };
    MovieStream* a = load(0, "http://www.alpha.com/a.tvx");
    MovieStream* b = load(1, "http://www.beta.com/b.tvx");
    player.movieStarted = true;
    ASSERT_NE(a->GetSecurityContext(), nullptr);
    ASSERT_NE(b->GetSecurityContext(), nullptr);
    ASSERT_NE(a->GetSecurityContext(), b->GetSecurityContext());
    // Queued blocks point into these bytes, so they are kept until the test ends. Growing the
    // outer vector moves the inner ones without moving their data, so earlier pointers stay valid.
    std::vector<std::vector<uint8_t>> code;
    // Runs the code as a frame script of the movie, under the movie's own context.
    auto run = [&](MovieStream* movie, const ActionAssembler& assembler) {
        code.push_back(assembler.Build());
        const std::vector<uint8_t>& bytes = code.back();
        ASSERT_TRUE(player.MainList()->QueueActions(&player, bytes.data(), static_cast<int32_t>(bytes.size()),
                                                    reinterpret_cast<uintptr_t>(bytes.data()), movie, -1, nullptr));
        // The queue is run at once, so the script's effect can be checked on the next line.
        player.RunActions(1);
    };
    // Reads a variable straight from the movie's root object, outside script and without a running
    // context, so the sandbox under test does not colour the reading. A missing variable and one
    // that holds no string both give "".
    auto text = [&](MovieStream* movie, const char* name) {
        ScriptValue key;
        player.InternName(&key, name);
        ScriptProperty* p = movie->GetRootObject()->FindPropertyByRule(key);
        ScriptValue v = p != nullptr ? p->value.Resolved() : ScriptValue();
        // Interned names and ordinary strings have different tags, but both hold a string pointer.
        ScriptString* s = v.GetType() == ScriptValue::kTagString || v.GetType() == ScriptValue::kTagName
                              ? v.GetStringPointer()
                              : nullptr;
        std::string out;
        for (int32_t i = 0; s != nullptr && i < s->length; ++i) out.push_back(static_cast<char>(s->GetWideText()[i]));
        return out;
    };
    // Each domain builds its own _global, as built-in code of that domain.
    for (MovieStream* movie : {a, b}) {
        SecurityScope scope;
        // Entered anew for each movie and left at the end of the pass, so that each _global is
        // created under its own domain. The comparison below confirms that the two are not shared.
        scope.Enter(&player, movie->GetSecurityContext());
        ASSERT_NE(player.GetGlobalObject(true), nullptr);
    }
    EXPECT_NE(a->GetSecurityContext()->GlobalObject(), b->GetSecurityContext()->GlobalObject());
    ActionAssembler owner;
    // setVariable takes the value from the top of the stack and the name below it, so the name is
    // pushed first.
    owner.Push({PushItem::String("secret"), PushItem::String("kept")}).Op("setVariable");
    run(a, owner);
    ASSERT_EQ(text(a, "secret"), "kept");
    ActionAssembler reader;
    // getVariable replaces the path with the value it finds, leaving "seen" and that value for
    // setVariable. A refused read therefore still runs to the end and stores something without
    // text.
    reader.Push({PushItem::String("seen"), PushItem::String("_level0.secret")}).Op("getVariable").Op("setVariable");
    ActionAssembler writer;
    writer.Push({PushItem::String("_level0.secret"), PushItem::String("changed")}).Op("setVariable");
    run(b, reader);
    run(b, writer);
    EXPECT_EQ(text(b, "seen"), "") << "another domain's variables are out of reach";
    EXPECT_EQ(text(a, "secret"), "kept") << "and cannot be written";

    // The grant goes on the owner a and names b's domain. The reader's code is unchanged, so the
    // different result comes from this entry alone.
    a->GetSecurityContext()->AddAllowEntry("http://www.beta.com/", false);
    run(b, reader);
    EXPECT_EQ(text(b, "seen"), "kept") << "once the owner allows the reader's domain";
    ActionAssembler back;
    // The same read in the other direction. seen now holds "kept", so an empty peek means that
    // access was refused and not that there was nothing to read.
    back.Push({PushItem::String("peek"), PushItem::String("_level1.seen")}).Op("getVariable").Op("setVariable");
    run(a, back);
    EXPECT_EQ(text(a, "peek"), "") << "allowing is one way";
}

}  // namespace
}  // namespace tvx
