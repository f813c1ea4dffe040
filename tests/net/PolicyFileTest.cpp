// Cross-domain policy files: the grammar, port lists, domain matching, coverage and the decision of
// deferred requests against HTTP policies (delivered by a fetcher the test installs).
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "net/DeferredLoadRequest.h"
#include "net/PolicyFileList.h"
#include "net/SecurityContext.h"
#include "net/UrlHelpers.h"
#include "player/CorePlayer.h"

namespace tvx {
namespace {

std::string Ranges(const PolicyPortRange* r) {
    std::string out;
    for (; r != nullptr; r = r->next) {
        if (!out.empty()) out += ",";
        out += r->any ? std::string("*") : std::to_string(r->low) + "-" + std::to_string(r->high);
    }
    return out.empty() ? "none" : out;
}

TEST(PolicyFileTest, PortListsFollowTheServersPort) {
    PolicyFileRecord low(nullptr, "xmlsocket://h:843"), high(nullptr, "xmlsocket://h:8080");
    low.socket = high.socket = true;
    low.port = 843;
    high.port = 8080;
    struct Case {
        const char* text;
        const PolicyFileRecord* record;
        const char* ranges;
    } cases[] = {
        {"80", &low, "80-80"},
        {"80-2000", &high, "1024-2000"},
        {"80,443,8000-8010", &high, "8000-8010"},
        {"*", &high, "*"},
        {"0,70000,9-3,21", &low, "21-21"},
        {"1024-65535", &high, "1024-65535"},
        {"x", &low, "none"},
        {"80,x", &low, "none"},
        {"80-", &low, "none"},
        {"", &low, "none"},
    };
    for (const Case& c : cases) {
        PolicyPortRange* r = ParsePortList(c.text, c.record);
        EXPECT_EQ(Ranges(r), c.ranges) << c.text;
        while (r != nullptr) {
            PolicyPortRange* next = r->next;
            delete r;
            r = next;
        }
    }
}

TEST(PolicyFileTest, DomainEntriesMatchWholeNamesAndSuffixes) {
    struct Case {
        const char* entry;
        const char* domain;
        bool match;
    } cases[] = {
        {"*", "a.com", true},          {"*.example.com", "x.example.com", true},
        {"*.example.com", "example.com", true}, {"*.example.com", "badexample.com", false},
        {"*.example.com", "a.b.EXAMPLE.com", true}, {"a.com", "A.COM", true},
        {"a.com", "b.a.com", false},   {"a.com", "*", false},
        {"127.0.0.1", "127.0.0.1", true},
    };
    for (const Case& c : cases) EXPECT_EQ(PolicyDomainMatches(c.entry, c.domain), c.match) << c.entry << " " << c.domain;
}

TEST(PolicyFileTest, TheGrammarKeepsOnlyWholePolicies) {
    struct Case {
        const char* text;
        bool root;
        int entries;
    } cases[] = {
        {"<cross-domain-policy><allow-access-from domain=\"a.com\"/><allow-access-from domain=\"*.b.com\"/>"
         "</cross-domain-policy>", true, 2},
        // Invalid domains and entries outside the root are dropped; the root is still there.
        {"<cross-domain-policy><allow-access-from domain=\"a..com\"/><allow-access-from/></cross-domain-policy>"
         "<allow-access-from domain=\"c.com\"/>", true, 0},
        // Nested entries, an open root or an open entry discard the whole policy.
        {"<cross-domain-policy><allow-access-from domain=\"a.com\"><allow-access-from domain=\"b.com\"/>"
         "</allow-access-from></cross-domain-policy>", true, 0},
        {"<cross-domain-policy><allow-access-from domain=\"a.com\"/>", true, 0},
        {"<cross-domain-policy><allow-access-from domain=\"a.com\"></cross-domain-policy>", true, 0},
        {"<policy><allow-access-from domain=\"a.com\"/></policy>", false, 0},
        {"<cross-domain-policy><allow-access-from domain='a.com' x=1/></cross-domain-policy>", true, 0},
        // Names compare with case.
        {"<Cross-Domain-Policy><allow-access-from domain=\"a.com\"/></Cross-Domain-Policy>", false, 0},
    };
    for (const Case& c : cases) {
        PolicyFileRecord r(nullptr, "http://h/crossdomain.xml");
        EXPECT_EQ(r.Parse(c.text), c.root) << c.text;
        int n = 0;
        for (PolicyAllowEntry* e = r.entries; e != nullptr; e = e->next) ++n;
        EXPECT_EQ(n, c.entries) << c.text;
    }
}

TEST(PolicyFileTest, DefaultLocationsAndCoverage) {
    CharBuffer out;
    DefaultPolicyUrl("xmlsocket://a.com:843", &out);
    EXPECT_STREQ(out.Data(), "http://a.com/crossdomain.xml");
    DefaultPolicyUrl("http://a.com:8080/d/f.xml?x", &out);
    EXPECT_STREQ(out.Data(), "http://a.com:8080/crossdomain.xml");
    DefaultPolicyUrl("http://a.com", &out);
    EXPECT_STREQ(out.Data(), "http://a.com/crossdomain.xml");
    DefaultPolicyUrl("relative.xml", &out);
    EXPECT_STREQ(out.Data(), "relative.xml");
    // A target's default policy lies at the root of its authority, whatever query or fragment follows the
    // host, and the record made for it covers the target: it is loaded once.
    const struct {
        const char* target;
        const char* policy;
    } defaults[] = {
        {"http://b.com?x", "http://b.com/crossdomain.xml"},
        {"http://b.com:81#f", "http://b.com:81/crossdomain.xml"},
        {"http://b.com?x/y/z", "http://b.com/crossdomain.xml"},
        {"http://u:p@b.com?x@c.com/", "http://u:p@b.com/crossdomain.xml"},
        {"https://[::1]:8443?v=1", "https://[::1]:8443/crossdomain.xml"},
        {"http://[::1]#/a", "http://[::1]/crossdomain.xml"},
        {"http://b.com/d/f.txt#x/y", "http://b.com/crossdomain.xml"},
        {"http://b.com/d?up=/../..", "http://b.com/crossdomain.xml"},
    };
    for (const auto& c : defaults) {
        SCOPED_TRACE(c.target);
        DefaultPolicyUrl(c.target, &out);
        EXPECT_STREQ(out.Data(), c.policy);
        PolicyFileRecord made(nullptr, out.Data());
        UrlDirectory(out.Data(), &made.directory);
        EXPECT_TRUE(made.IsDefaultPolicy());
        EXPECT_TRUE(made.Covers(c.target));
    }
    // The folder a policy speaks for is that of its path: its query and fragment name none.
    const struct {
        const char* policy;
        const char* folder;
    } folders[] = {
        {"http://b.com/d/p.xml", "http://b.com/d/"},
        {"http://b.com", "http://b.com/"},
        {"http://b.com?x/y", "http://b.com/"},
        {"http://b.com:81#/a/b", "http://b.com:81/"},
        {"http://b.com/d/p.xml?v=/x/", "http://b.com/d/"},
        {"http://b.com/d/p.xml#/x/", "http://b.com/d/"},
    };
    for (const auto& c : folders) {
        UrlDirectory(c.policy, &out);
        EXPECT_STREQ(out.Data(), c.folder) << c.policy;
    }

    PolicyFileRecord http(nullptr, "http://a.com/sub/policy.xml");
    http.directory.SetText("http://a.com/sub/");
    EXPECT_TRUE(http.Covers("http://a.com/sub/x/y.txt"));
    EXPECT_FALSE(http.Covers("http://a.com/other.txt"));
    EXPECT_FALSE(http.Covers("http://a.com/sub/../other.txt"));
    EXPECT_FALSE(http.IsDefaultPolicy());
    PolicyFileRecord root(nullptr, "http://a.com/crossdomain.xml");
    root.directory.SetText("http://a.com/");
    EXPECT_TRUE(root.IsDefaultPolicy());
    EXPECT_TRUE(root.Covers("xmlsocket://a.com:2000"));
    EXPECT_FALSE(root.Covers("http://a.com:8080/x"));
    // A socket policy speaks for its own host only, not for names that merely begin with it.
    PolicyFileRecord socket(nullptr, "xmlsocket://a.com:843");
    socket.socket = true;
    socket.host.SetText("a.com");
    socket.port = 843;
    EXPECT_TRUE(socket.Covers("xmlsocket://A.com:2000"));
    EXPECT_FALSE(socket.Covers("xmlsocket://a.com.evil.net:2000"));
    EXPECT_FALSE(socket.Covers("http://a.com/x"));
}

// The decision of HTTP requests, with the default policy of each target served by the test.
class PolicyDecisionTest : public ::testing::Test {
public:
    CorePlayer player;
    SecurityContext requester{SecurityContext::kRemote};
    static std::map<std::string, std::string>* served;  // URL -> policy text; absent: the fetch fails

    void SetUp() override {
        served = &policies;
        player.policyFiles->httpFetch = [](CorePlayer* p, const char* url) {
            auto it = served->find(url);
            PolicyFileManager::Deliver(p, url, it != served->end(), it != served->end() ? it->second.c_str() : nullptr);
            return true;
        };
    }
    void TearDown() override { served = nullptr; }

    // 1 allowed, 0 refused, -1 undecided after the loads ran.
    int Decide(const char* from, const char* to, int32_t mode = DeferredLoadRequest::kExact) {
        int verdict = -1;
        auto* r = new DeferredLoadRequest(&player, &requester, [](DeferredLoadRequest* q, bool allowed) {
            *reinterpret_cast<int*>(q->user[0]) = allowed ? 1 : 0;
        }, from, to, from, to, mode);
        r->user[0] = reinterpret_cast<uintptr_t>(&verdict);
        LoadRequest::Authorize(r);
        for (int i = 0; i < 3 && verdict < 0; ++i) player.policyFiles->StartPendingLoads();
        return verdict;
    }
    std::map<std::string, std::string> policies;
};
std::map<std::string, std::string>* PolicyDecisionTest::served = nullptr;

std::string Policy(const std::string& entries) { return "<cross-domain-policy>" + entries + "</cross-domain-policy>"; }

TEST_F(PolicyDecisionTest, HttpPoliciesDecideByRequesterHost) {
    policies["http://localhost:9002/crossdomain.xml"] = Policy("<allow-access-from domain=\"127.0.0.1\"/>");
    policies["http://localhost:9003/crossdomain.xml"] = Policy("<allow-access-from domain=\"localhost\"/>");
    policies["http://localhost:9005/crossdomain.xml"] = "<cross-domain-policy><allow-access-from domain=";
    policies["http://localhost:9006/crossdomain.xml"] = "<cross-domain-policy><allow-access-from domain=\"*\"/>";
    EXPECT_EQ(Decide("http://127.0.0.1:9001/m.tvx", "http://localhost:9002/data.txt"), 1);
    EXPECT_EQ(Decide("http://127.0.0.1:9001/m.tvx", "http://localhost:9003/data.txt"), 0);
    EXPECT_EQ(Decide("http://127.0.0.1:9001/m.tvx", "http://localhost:9004/data.txt"), 0) << "no policy";
    EXPECT_EQ(Decide("http://127.0.0.1:9001/m.tvx", "http://localhost:9005/data.txt"), 0) << "malformed";
    EXPECT_EQ(Decide("http://127.0.0.1:9001/m.tvx", "http://localhost:9006/data.txt"), 0) << "root unclosed";
    // A loaded policy decides later requests without another load.
    policies.clear();
    EXPECT_EQ(Decide("http://127.0.0.1:9001/m.tvx", "http://localhost:9002/other.txt"), 1);
}

TEST_F(PolicyDecisionTest, SecureServersNeedSecureFalseForPlainRequesters) {
    policies["https://s.com/crossdomain.xml"] = Policy("<allow-access-from domain=\"a.com\"/>");
    policies["https://t.com/crossdomain.xml"] = Policy("<allow-access-from domain=\"a.com\" secure=\"FALSE\"/>");
    EXPECT_EQ(Decide("http://a.com/m.tvx", "https://s.com/d.txt"), 0);
    EXPECT_EQ(Decide("https://a.com/m.tvx", "https://s.com/d.txt"), 1);
    EXPECT_EQ(Decide("http://a.com/m.tvx", "https://t.com/d.txt"), 1);
}

// A target named with a query or fragment right after its host is decided by the policy at the root of
// that host, loaded once for every such target.
TEST_F(PolicyDecisionTest, AQueryOrFragmentAfterTheHostAsksTheHostsOwnPolicy) {
    static std::vector<std::string> fetched;
    fetched.clear();
    policies["http://d.com:81/crossdomain.xml"] = Policy("<allow-access-from domain=\"a.com\"/>");
    player.policyFiles->httpFetch = [](CorePlayer* p, const char* url) {
        fetched.push_back(url);
        auto it = served->find(url);
        PolicyFileManager::Deliver(p, url, it != served->end(), it != served->end() ? it->second.c_str() : nullptr);
        return true;
    };
    EXPECT_EQ(Decide("http://a.com/m.tvx", "http://d.com:81?x=1/y"), 1);
    EXPECT_EQ(Decide("http://a.com/m.tvx", "http://d.com:81#/z"), 1);
    EXPECT_EQ(Decide("http://a.com/m.tvx", "http://d.com:81/e.txt?q"), 1);
    EXPECT_EQ(fetched, std::vector<std::string>{"http://d.com:81/crossdomain.xml"});
}

TEST_F(PolicyDecisionTest, SuffixEntries) {
    policies["http://d.com/crossdomain.xml"] = Policy("<allow-access-from domain=\"*.example.com\"/>");
    EXPECT_EQ(Decide("http://x.example.com/m.tvx", "http://d.com/1"), 1);
    EXPECT_EQ(Decide("http://example.com/m.tvx", "http://d.com/2"), 1);
    EXPECT_EQ(Decide("http://badexample.com/m.tvx", "http://d.com/3"), 0);
}

// A policy for data opens no low port of its host to sockets, even with every domain and every port.
TEST_F(PolicyDecisionTest, HttpPoliciesNeverOpenLowSocketPorts) {
    policies["http://d.com/crossdomain.xml"] = Policy("<allow-access-from domain=\"*\" to-ports=\"*\"/>");
    EXPECT_EQ(Decide("http://a.com/m.tvx", "http://d.com/data"), 1);
    EXPECT_EQ(Decide("http://a.com/m.tvx", "xmlsocket://d.com:80"), 0);
    EXPECT_EQ(Decide("http://a.com/m.tvx", "xmlsocket://d.com:2000"), 1);
}

// A socket request to a low port loads no default policy: without a socket policy it is refused at once.
TEST_F(PolicyDecisionTest, LowSocketPortsLoadNothing) {
    EXPECT_EQ(Decide("http://a.com/m.tvx", "xmlsocket://e.com:80"), 0);
    EXPECT_EQ(player.policyFiles->Head(), nullptr);
}

// A movie that goes (Close, Open) takes its requests waiting for a policy with it: they are never
// answered, but for one that holds a receiver back, whose answer ends that receiver. The policy still
// arrives, and decides the next movie's requests without another load.
TEST_F(PolicyDecisionTest, AMovieThatGoesTakesItsWaitingRequestsButOneHoldingAReceiver) {
    static int fetches;
    fetches = 0;
    player.policyFiles->httpFetch = [](CorePlayer*, const char*) { return ++fetches, true; };  // answered later
    const char* from = "http://127.0.0.1:9001/m.tvx";
    const char* to = "http://localhost:9002/data.txt";
    int verdicts[3] = {-1, -1, -1};
    for (int i = 0; i < 3; ++i) {
        auto* r = new DeferredLoadRequest(&player, &requester, [](DeferredLoadRequest* q, bool allowed) {
            *reinterpret_cast<int*>(q->user[0]) = allowed ? 1 : 0;
        }, from, to, from, to, DeferredLoadRequest::kExact);
        r->user[0] = reinterpret_cast<uintptr_t>(&verdicts[i]);
        r->holdsReceiver = i == 1;
        LoadRequest::Authorize(r);
    }
    player.policyFiles->StartPendingLoads();
    ASSERT_EQ(fetches, 1);
    ASSERT_EQ(verdicts[0] + verdicts[1] + verdicts[2], -3) << "decided before the policy arrived";
    player.EndMovieActivity();
    const std::string allowing = Policy("<allow-access-from domain=\"127.0.0.1\"/>");
    PolicyFileManager::Deliver(&player, "http://localhost:9002/crossdomain.xml", true, allowing.c_str());
    EXPECT_EQ(verdicts[0], -1) << "the gone movie's request was answered";
    EXPECT_EQ(verdicts[1], 1) << "the receiver held back was never let go";
    EXPECT_EQ(verdicts[2], -1) << "the gone movie's request was answered";
    EXPECT_EQ(Decide(from, "http://localhost:9002/other.txt"), 1);
    EXPECT_EQ(fetches, 1);
}

TEST_F(PolicyDecisionTest, LoadPolicyFileKeepsOneRecordPerUrl) {
    SecurityContext trusted{SecurityContext::kLocalTrusted};
    PolicyFileManager::Load(&player, "http://a.com/p.xml", &trusted);
    PolicyFileManager::Load(&player, "HTTP://A.COM/p.xml", &trusted);
    PolicyFileManager::Load(&player, "xmlsocket://a.com:0", &trusted);
    PolicyFileManager::Load(&player, "xmlsocket://a.com:70000", &trusted);
    PolicyFileManager::Load(&player, "mailto:x@a.com", &trusted);
    int n = 0;
    for (PolicyFileRecord* r = player.policyFiles->Head(); r != nullptr; r = r->next) ++n;
    EXPECT_EQ(n, 1);
}

}  // namespace
}  // namespace tvx
