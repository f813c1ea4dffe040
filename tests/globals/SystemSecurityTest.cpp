// System.security (native class 12) as movies call it: allow lists, the insecure rule of old movies, the
// sandbox type, and the methods only the settings movie may use.
#include <gtest/gtest.h>

#include "GlobalsFixture.h"
#include "ScriptWords.h"
#include "net/ParsedUrl.h"
#include "net/SecurityManager.h"

namespace tvx {
namespace {

// Checks who may script whom: contexts are made for a URL and a movie version, script words run
// under one of them, and CanAccess is asked of the accessor with the owner as its argument.
// ContextFor must come before EvalIn for a context, because EvalIn reads its result from the
// global object that ContextFor has the player make.
class SystemSecurityTest : public GlobalsFixture {
public:
    void SetUp() override { Boot(8); }
    SecurityContext* ContextFor(const char* url, int version) {
        ParsedUrl parsed;
        parsed.SetText(url);
        SecurityContext* c = player.securityManager.ContextForUrlAndVersion(parsed, version);
        // GetGlobalObject is not told which context to use, so c is made the current one for the
        // call and the earlier one is put back.
        SecurityContext* before = player.currentContext;
        player.currentContext = c;
        player.GetGlobalObject(true);
        player.currentContext = before;
        return c;
    }
    // Runs words under a context; the value left in "_global.out" is returned as text.
    std::string EvalIn(SecurityContext* c, const std::string& expression) {
        ActionAssembler a;
        // The expression must leave one value on the stack, since set takes the object, the name
        // 'out' and that value.
        builder::EmitWords(a, "$_global 'out' " + expression + " set");
        RunIn(a, c);
        ScriptObject* g = c->GlobalObject();
        return Member(g, "out");
    }
};

TEST_F(SystemSecurityTest, AllowDomainTakesAHostAUrlOrEveryone) {
    struct Case {
        const char* argument;
        const char* accessor;
        bool allowed;
    };
    const Case cases[] = {
        {"'b.example'", "http://b.example/x.tvx", true},
        {"'http://b.example/other/y.tvx'", "http://b.example/x.tvx", true},
        {"'c.example'", "http://b.example/x.tvx", false},
        {"'*'", "http://anyone.example/x.tvx", true},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Each case gets its own owner, a0.example to a3.example, so no result can rest on
        // permission given in an earlier case.
        std::string url = "http://a" + std::to_string(n++) + ".example/movie.tvx";
        SecurityContext* owner = ContextFor(url.c_str(), 8);
        SecurityContext* other = ContextFor(c.accessor, 8);
        // Access is refused before the call, which shows that a later true comes from allowDomain.
        // The call returns true even for c.example, which does not help b.example.
        EXPECT_FALSE(other->CanAccess(owner, false)) << c.argument;
        EXPECT_EQ(EvalIn(owner, c.argument + std::string(" 1 $System .security 'allowDomain' call")), "bool:true");
        EXPECT_EQ(other->CanAccess(owner, false), c.allowed) << c.argument;
    }
    SecurityContext* owner = ContextFor("http://none.example/movie.tvx", 8);
    EXPECT_EQ(EvalIn(owner, "0 $System .security 'allowDomain' call"), "bool:false");
}

TEST_F(SystemSecurityTest, OldMoviesLetHttpScriptTheirHttpsSelvesFromVersion6Only) {
    for (int version : {6, 7}) {
        std::string host = "v" + std::to_string(version) + ".example";
        SecurityContext* secure = ContextFor(("https://" + host + "/m.tvx").c_str(), version);
        SecurityContext* plain = ContextFor(("http://" + host + "/m.tvx").c_str(), version);
        EvalIn(secure, "'" + host + "' 1 $System .security 'allowDomain' call");
        // The expected value is true for 6 and false for 7. This must be checked before
        // allowInsecureDomain runs, because that call opens access in version 7 as well.
        EXPECT_EQ(plain->CanAccess(secure, false), version == 6) << version;
        EvalIn(secure, "'" + host + "' 1 $System .security 'allowInsecureDomain' call");
        EXPECT_TRUE(plain->CanAccess(secure, false)) << version;
    }
}

TEST_F(SystemSecurityTest, SandboxTypeAndTheSettingsOnlyMethods) {
    EXPECT_EQ(EvalIn(&context, "$System .security .sandboxType"), "string:localTrusted");
    SecurityContext* remote = ContextFor("http://r.example/m.tvx", 8);
    EXPECT_EQ(EvalIn(remote, "$System .security .sandboxType"), "string:remote");
    // The remote context gets undefined from both methods, yet loadPolicyFile works there and
    // fails only without an argument.
    EXPECT_EQ(EvalIn(remote, "'https://a~b/c' 1 $System .security 'escapeDomain' call"), "undefined");
    EXPECT_EQ(EvalIn(remote, "0 1 $System .security 'chooseLocalTvxPath' call"), "undefined");
    EXPECT_EQ(EvalIn(remote, "'host' 1 $System .security 'loadPolicyFile' call"), "bool:true");
    EXPECT_EQ(EvalIn(remote, "0 $System .security 'loadPolicyFile' call"), "bool:false");
    // This context comes from the manager and not from a URL, so its global object is made here,
    // in the same way as in ContextFor, before EvalIn can use it.
    SecurityContext* settings = player.securityManager.PrivilegedContext();
    player.currentContext = settings;
    player.GetGlobalObject(true);
    player.currentContext = nullptr;
    // The colon, dot and dash stay, a slash becomes %2F and a blank %20, and the two UTF-8 bytes
    // of the accented letter are escaped one by one. The dot after \xA9 also ends that C++ escape,
    // which would take in a following hex digit.
    EXPECT_EQ(EvalIn(settings, "'HTTPS://a~b/\xC3\xA9.x-y' 1 $System .security 'escapeDomain' call"),
              "string:HTTPS:%2F%2Fa%20b%2F%C3%A9.x-y");
    // No chooser exists on this system: the settings movie gets what a cancelled chooser gives, and the
    // modal state it ran under is over.
    EXPECT_EQ(EvalIn(settings, "'/tmp' 1 2 $System .security 'chooseLocalTvxPath' call"), "undefined");
    EXPECT_EQ(EvalIn(settings, "0 1 $System .security 'chooseLocalTvxPath' call"), "undefined");
    EXPECT_FALSE(player.modalDialogOpen);
}

}  // namespace
}  // namespace tvx
