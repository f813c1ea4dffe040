// getURL to a browser window through the window's real hook: a recording xdg-open placed first on PATH
// shows what would have been started, with how many arguments.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "LoadRig.h"
#include "support/HttpTestServer.h"
#include "sys/BrowserLaunch.h"

namespace tvx::testing {
namespace {

class BrowserLaunchTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = test::MakeTempFolder("tvxbrowser");
        ASSERT_FALSE(folder.empty());
        log = folder + "/launches";
        // Each start appends its argument count, then each argument in brackets.
        std::string fake = folder + "/xdg-open";
        std::ofstream(fake) << "#!/bin/sh\n{ echo \"$#\"; for a in \"$@\"; do echo \"[$a]\"; done; } >> '" << log
                            << "'\n";
        chmod(fake.c_str(), 0755);
        const char* path = std::getenv("PATH");
        savedPath = path ? path : "";
        setenv("PATH", (folder + ":" + savedPath).c_str(), 1);
        ResetBrowserLaunchLimit();
    }
    void TearDown() override {
        setenv("PATH", savedPath.c_str(), 1);
        ResetBrowserLaunchLimit();
        test::RemoveFolder(folder);
    }
    std::string Launches() {
        std::ifstream in(log);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Waits (at most a minute: a loaded machine is slow) until the record holds the text, or as many starts
    // as given.
    bool WaitFor(const std::string& text, int starts = 0) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            std::string launches = Launches();
            int ended = 0;
            for (size_t at = launches.find("]\n"); at != std::string::npos; at = launches.find("]\n", at + 1)) ++ended;
            if (launches.find(text) != std::string::npos && ended >= starts) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // A movie at an http URL whose first frame runs the code.
    void Start(const ActionAssembler& code) {
        player.rootLevel->url.SetText("http://127.0.0.1:9/dir/host.tvx");
        Load(player, HostMovie(code));
        Tick(clock, player, 100);
        Tick(clock, player, 100);
    }

    std::string folder;
    std::string log;
    std::string savedPath;
    ManualClock clock;
    RecordingPlayer player;
};

TEST_F(BrowserLaunchTest, BlankWindowsOpenTheResolvedUrlAsTheOnlyArgument) {
    ActionAssembler a;
    a.GetUrl("page.html?q=a b;$(touch x)", "_blank");
    Start(a);
    ASSERT_TRUE(WaitFor("]\n"));
    EXPECT_EQ(Launches(), "1\n[http://127.0.0.1:9/dir/page.html?q=a b;$(touch x)]\n");
}

TEST_F(BrowserLaunchTest, OnlyWebAndMailUrlsLaunch) {
    struct Case {
        const char* url;
        bool launches;
    } cases[] = {
        {"http://127.0.0.1/a", true},
        {"HTTPS://127.0.0.1/a", true},
        {"mailto:someone@example.com", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"madeup:thing", false},
        {"/usr/share/applications/x.desktop", false},
        {"--help", false},
        {"-http://127.0.0.1/", false},
        {"http://127.0.0.1/a\nb", false},
        {"http://127.0.0.1/a\x7f", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        ResetBrowserLaunchLimit();
        EXPECT_EQ(IsLaunchableUrl(c.url), c.launches);
        EXPECT_EQ(player.OpenUrlInBrowser(c.url, "_blank", nullptr, 0, 0), c.launches ? 1 : 0);
    }
    // The three good ones and a last one; anything else started would show beside them.
    ResetBrowserLaunchLimit();
    ASSERT_EQ(player.OpenUrlInBrowser("http://127.0.0.1/last", "_blank", nullptr, 0, 0), 1);
    ASSERT_TRUE(WaitFor("[http://127.0.0.1/last]", 4));
    std::string launches = Launches();
    EXPECT_EQ(launches.find("file:"), std::string::npos);
    EXPECT_EQ(launches.find("javascript"), std::string::npos);
    EXPECT_EQ(launches.find("madeup"), std::string::npos);
    EXPECT_EQ(launches.find("-"), std::string::npos);
    EXPECT_NE(launches.find("[mailto:someone@example.com]"), std::string::npos);
    EXPECT_NE(launches.find("[HTTPS://127.0.0.1/a]"), std::string::npos);
}

TEST_F(BrowserLaunchTest, AHundredInOneFrameStartOne) {
    ActionAssembler a;
    for (int i = 0; i < 100; ++i) a.GetUrl("http://127.0.0.1/p" + std::to_string(i), "_blank");
    Start(a);
    ASSERT_TRUE(WaitFor("]\n"));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(Launches(), "1\n[http://127.0.0.1/p0]\n");
}

TEST_F(BrowserLaunchTest, HugeAndPostedUrlsAreHandled) {
    std::string huge = "http://127.0.0.1/" + std::string(1 << 20, 'a');
    EXPECT_EQ(player.OpenUrlInBrowser(huge.c_str(), "_blank", nullptr, 0, 0), 0);
    EXPECT_FALSE(OpenUrlInBrowser("-x", nullptr, 0));
    // A form posted to a window travels as the query.
    const char body[] = "a=1&b=2";
    ASSERT_EQ(player.OpenUrlInBrowser("http://127.0.0.1/form", "named", reinterpret_cast<const uint8_t*>(body), 7, 2),
              1);
    ASSERT_TRUE(WaitFor("]\n"));
    EXPECT_EQ(Launches(), "1\n[http://127.0.0.1/form?a=1&b=2]\n");
}

}  // namespace
}  // namespace tvx::testing
