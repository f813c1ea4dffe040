// HTTP policy files fetched through the player's own loads from a loopback server: a request from
// http://127.0.0.1:A to http://localhost:B waits for B's /crossdomain.xml and is decided by it.
#include <gtest/gtest.h>

#include <string>

#include "LoadRig.h"
#include "net/DeferredLoadRequest.h"
#include "net/PolicyFileList.h"
#include "net/SecurityContext.h"
#include "support/HttpTestServer.h"

namespace tvx::testing {
namespace {

using test::HttpReply;
using test::HttpTestServer;

std::string Policy(const std::string& entries) { return "<cross-domain-policy>" + entries + "</cross-domain-policy>"; }

void Verdict(DeferredLoadRequest* request, bool allowed) { *reinterpret_cast<int*>(request->user[0]) = allowed ? 1 : 0; }

TEST(HttpPolicyTest, TheDefaultPolicyOfTheTargetDecides) {
    struct Case {
        const char* name;
        HttpReply reply;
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
        request->user[0] = reinterpret_cast<uintptr_t>(&verdict);
        LoadRequest::Authorize(request);
        EXPECT_EQ(verdict, -1) << "decided before the policy arrived";
        ASSERT_TRUE(PumpUntil(clock, player, [&] { return verdict >= 0; }));
        EXPECT_EQ(verdict, c.verdict);
        EXPECT_EQ(policyRequests, 1);
    }
}

}  // namespace
}  // namespace tvx::testing
