// HTTP policy files fetched through the player's own loads from a loopback server: a request from
// http://127.0.0.1:A to http://localhost:B waits for B's /crossdomain.xml and is decided by it.
#include <gtest/gtest.h>

#include <string>

#include "LoadRig.h"
#include "ScriptWords.h"
#include "net/DeferredLoadRequest.h"
#include "net/PolicyFileList.h"
#include "net/SecurityContext.h"
#include "script/ClipObject.h"
#include "support/HttpTestServer.h"

namespace tvx::testing {
namespace {

using test::HttpReply;
using test::HttpTestServer;

// Closes the root around the entries, so the cases that need a broken document spell out their XML
// by hand instead of using this helper.
std::string Policy(const std::string& entries) { return "<cross-domain-policy>" + entries + "</cross-domain-policy>"; }

// user[0] carries the address of an int owned by the test, which has to outlive the request. Only
// 1 or 0 is written, so a starting value of -1 keeps meaning "no answer yet".
void Verdict(DeferredLoadRequest* request, bool allowed) { *reinterpret_cast<int*>(request->user[0]) = allowed ? 1 : 0; }

TEST(HttpPolicyTest, TheDefaultPolicyOfTheTargetDecides) {
    struct Case {
        const char* name;
        HttpReply reply;
        // The value Verdict should store: 1 for allowed, 0 for refused.
        int verdict;
    } cases[] = {
        {"allows 127.0.0.1", HttpReply::Ok(Policy("<allow-access-from domain=\"127.0.0.1\"/>"), "text/xml"), 1},
        {"allows localhost only", HttpReply::Ok(Policy("<allow-access-from domain=\"localhost\"/>"), "text/xml"), 0},
        {"missing", HttpReply::WithStatus(404), 0},
        {"malformed", HttpReply::Ok("<cross-domain-policy><allow-access-from domain=", "text/xml"), 0},
        {"root unclosed", HttpReply::Ok("<cross-domain-policy><allow-access-from domain=\"*\"/>", "text/xml"), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ManualClock clock;
        int policyRequests = 0;
        HttpTestServer server([&](const test::HttpRecordedRequest& r) {
            // Other paths are answered but not counted, so policyRequests counts fetches of the
            // policy alone.
            if (r.path != "/crossdomain.xml") return HttpReply::WithStatus(404);
            ++policyRequests;
            return c.reply;
        });
        ASSERT_TRUE(server.Start());
        RecordingPlayer player;
        Load(player, EmptyFrames(2));
        ASSERT_TRUE(player.StartTimers(83, 0));
        SecurityContext requester{SecurityContext::kRemote};
        std::string from = "http://127.0.0.1:9/m.tvx";
        std::string to = "http://localhost:" + std::to_string(server.Port()) + "/data.txt";
        int verdict = -1;
        auto* request = new DeferredLoadRequest(&player, &requester, Verdict, from.c_str(), to.c_str(), from.c_str(),
                                                to.c_str(), DeferredLoadRequest::kExact);
        // Has to be set before Authorize, which may lead to Verdict writing through it.
        request->user[0] = reinterpret_cast<uintptr_t>(&verdict);
        LoadRequest::Authorize(request);
        EXPECT_EQ(verdict, -1) << "decided before the policy arrived";
        // Both answers satisfy >= 0, so a refusal ends the wait just as an approval does.
        ASSERT_TRUE(PumpUntil(clock, player, [&] { return verdict >= 0; }));
        EXPECT_EQ(verdict, c.verdict);
        // One fetch in each case: up to the verdict, a missing or malformed policy is not asked
        // for again.
        EXPECT_EQ(policyRequests, 1);
    }
}

// The same decision reached from a script: a LoadVars of a movie at 127.0.0.1 loading from localhost gets
// the data when localhost's policy names 127.0.0.1, and onLoad(false) without it.
TEST(HttpPolicyTest, ALoadVarsLoadFromAnotherHostWaitsForItsPolicy) {
    // Both rounds run the same script; only the server's answer for the policy differs.
    for (bool allowed : {true, false}) {
        SCOPED_TRACE(allowed ? "allowed" : "refused");
        ManualClock clock;
        int dataRequests = 0;
        HttpTestServer server([&](const test::HttpRecordedRequest& r) {
            if (r.path == "/crossdomain.xml") {
                return allowed ? HttpReply::Ok(Policy("<allow-access-from domain=\"127.0.0.1\"/>"), "text/xml")
                               : HttpReply::WithStatus(404);
            }
            if (r.path == "/data.txt") {
                ++dataRequests;
                return HttpReply::Ok("answer=42", "text/plain");
            }
            return HttpReply::WithStatus(404);
        });
        ASSERT_TRUE(server.Start());
        RecordingPlayer player;
        player.rootLevel->url.SetText(server.Url("/host.tvx").c_str());
        ActionAssembler a;
        // The object and the name 'onLoad' stay on the stack; the function emitted next joins
        // them, and setMember takes all three.
        builder::EmitWords(a, "'done' '' setvar 'lv' 0 'LoadVars' newf setvar $lv 'onLoad'");
        // The handler joins its argument and the loaded variable into one string, such as true|42.
        builder::EmitFunction(a, {"ok"}, "$_root 'done' $ok '|' + @answer + set");
        a.Op("setMember");
        // load comes after onLoad is in place, so the handler is there when the result arrives.
        // The pop drops load's return value.
        builder::EmitWords(a, "'http://localhost:" + std::to_string(server.Port()) + "/data.txt' 1 $lv 'load' call pop");
        Load(player, HostMovie(a));
        ASSERT_TRUE(PumpUntil(clock, player, [&] { return Member(player, player.rootLevel->GetRootObject(), "done") != ""; }));
        // After a refusal no variable was loaded, so answer reads as undefined.
        EXPECT_EQ(Member(player, player.rootLevel->GetRootObject(), "done"), allowed ? "true|42" : "false|undefined");
        // Zero when refused: the data is not requested at all, rather than fetched and thrown
        // away.
        EXPECT_EQ(dataRequests, allowed ? 1 : 0);
    }
}

}  // namespace
}  // namespace tvx::testing
