// The movie named on the command line, in the forms people type or launchers hand over, becomes one
// absolute file and a file URL the player's own loader reads back as that same file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/CharBuffer.h"
#include "host/CommandLineMovie.h"
#include "net/ParsedUrl.h"

namespace {

class CommandLineMovieTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tvx-names-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        made_ = pattern;
        // The folder as the system names it once links are followed (/tmp may itself be one).
        char real[PATH_MAX];
        ASSERT_NE(realpath(pattern, real), nullptr);
        root_ = real;
        for (const char* folder : {"/a", "/examples", "/sp ace", "/\xC3\xA9t\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC"}) {
            ASSERT_EQ(mkdir((root_ + folder).c_str(), 0700), 0);
            folders_.push_back(root_ + folder);
        }
        ASSERT_EQ(symlink((root_ + "/a").c_str(), (root_ + "/link").c_str()), 0);
    }
    void TearDown() override {
        std::remove((root_ + "/link").c_str());
        for (auto it = folders_.rbegin(); it != folders_.rend(); ++it) rmdir(it->c_str());
        rmdir(made_.c_str());
    }
    std::string made_, root_;
    std::vector<std::string> folders_;
};

TEST_F(CommandLineMovieTest, PathsAndFileUrlsBecomeTheAbsoluteFile) {
    const std::string accented = "/\xC3\xA9t\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC";
    struct Case {
        std::string argument;
        std::string working;
        std::string path;
    };
    std::vector<Case> cases = {
        {"examples/showcase.tvx", root_, root_ + "/examples/showcase.tvx"},
        {"./a/../a/m.tvx", root_, root_ + "/a/m.tvx"},
        {"../m.tvx", root_ + "/a", root_ + "/m.tvx"},
        {"m.tvx", root_ + "/a", root_ + "/a/m.tvx"},
        {"./sp ace/my movie.tvx", root_, root_ + "/sp ace/my movie.tvx"},
        {"." + accented + "/\xC3\xBC.tvx", root_, root_ + accented + "/\xC3\xBC.tvx"},
        // The folder resolved as the system walks it: through the link, the file's own name kept.
        {"link/m.tvx", root_, root_ + "/a/m.tvx"},
        {root_ + "/a/./m.tvx", "/", root_ + "/a/m.tvx"},
        // A folder that does not exist is still made absolute, by text.
        {"missing/../x//y.tvx", root_, root_ + "/x/y.tvx"},
        // File URLs as launchers give them: escaped, with an empty host, "localhost" or one slash.
        {"file://" + root_ + "/sp%20ace/my%20movie.tvx", "/", root_ + "/sp ace/my movie.tvx"},
        {"file://localhost" + root_ + "/a/m.tvx", "/", root_ + "/a/m.tvx"},
        {"FILE://LocalHost" + root_ + "/a/m.tvx", "/", root_ + "/a/m.tvx"},
        {"file:" + root_ + "/a/m.tvx", "/", root_ + "/a/m.tvx"},
        {"file://" + root_ + "/%C3%A9t%C3%A9%20%E6%97%A5%E6%9C%AC/%c3%bc.tvx", "/", root_ + accented + "/\xC3\xBC.tvx"},
        {"file://" + root_ + "/a/100%.tvx", "/", root_ + "/a/100%.tvx"},
        {"file://" + root_ + "/a/m%3F%23.tvx?query#part", "/", root_ + "/a/m?#.tvx"},
    };
    // This machine's own name, as file managers give it, in capitals too: the host is no path.
    char machine[256] = {};
    ASSERT_EQ(gethostname(machine, sizeof machine - 1), 0);
    std::string capitals = machine;
    for (char& c : capitals) c = char(std::toupper(static_cast<unsigned char>(c)));
    cases.push_back({"file://" + capitals + root_ + "/a/m.tvx", "/", root_ + "/a/m.tvx"});
    for (const Case& c : cases) {
        tvx::CommandLineMovie movie;
        std::string why;
        ASSERT_TRUE(tvx::ResolveCommandLineMovie(c.argument.c_str(), c.working, &movie, &why)) << c.argument << ": " << why;
        EXPECT_FALSE(movie.network) << c.argument;
        EXPECT_EQ(movie.path, c.path) << c.argument;
        EXPECT_EQ(movie.url, tvx::FileUrlFromPath(c.path)) << c.argument;
    }
}

TEST_F(CommandLineMovieTest, NetworkUrlsStayAndForeignFileUrlsAreRefused) {
    tvx::CommandLineMovie movie;
    std::string why;
    ASSERT_TRUE(tvx::ResolveCommandLineMovie("HTTP://127.0.0.1:8080/m.tvx?a=1", root_, &movie, &why));
    EXPECT_TRUE(movie.network);
    EXPECT_EQ(movie.url, "HTTP://127.0.0.1:8080/m.tvx?a=1");
    EXPECT_TRUE(movie.path.empty());

    for (const char* bad : {"file://server/share/m.tvx", "file://localhost.example/m.tvx", "file:m.tvx",
                            "file://", "file:///a%00b.tvx", ""}) {
        why.clear();
        EXPECT_FALSE(tvx::ResolveCommandLineMovie(bad, root_, &movie, &why)) << bad;
        EXPECT_FALSE(why.empty()) << bad;
    }
    // A relative name needs a working folder.
    EXPECT_FALSE(tvx::ResolveCommandLineMovie("m.tvx", "", &movie, &why));
    EXPECT_TRUE(tvx::ResolveCommandLineMovie("/m.tvx", "", &movie, &why));
}

// The URL is plain ASCII, and the player's own readers of file URLs find the very same path in it.
TEST_F(CommandLineMovieTest, FileUrlsReadBackAsTheirPath) {
    const std::vector<std::string> paths = {
        "/plain/movie.tvx",        "/sp ace/my movie.tvx",    "/per%cent/100%25.tvx", "/q?uery/h#ash.tvx",
        "/back\\slash/c:olon.tvx", "/\xC3\xA9t\xC3\xA9/\xE6\x97\xA5.tvx", "/a..b/...tvx",      "/+&=;,/@!$'()*.tvx",
    };
    for (const std::string& path : paths) {
        std::string url = tvx::FileUrlFromPath(path);
        for (unsigned char c : url) EXPECT_TRUE(c > 0x20 && c < 0x7F) << path << " -> " << url;
        std::string back;
        ASSERT_TRUE(tvx::PathFromFileUrl(url.c_str(), &back)) << url;
        EXPECT_EQ(back, path);
        // The loader's reader.
        tvx::CharBuffer loaderPath;
        ASSERT_TRUE(tvx::FileUrlToPath(url.c_str(), &loaderPath, true)) << url;
        EXPECT_STREQ(loaderPath.Data(), path.c_str()) << url;
        // The URL record every load keeps: a file URL whose path is this one (with the record's separators),
        // and no climb above the root for the sandbox to refuse.
        tvx::ParsedUrl parsed;
        ASSERT_TRUE(parsed.SetText(url.c_str()));
        EXPECT_TRUE(parsed.IsLocalFile()) << url;
        std::string recorded = parsed.path.Data() ? parsed.path.Data() : "";
        for (char& c : recorded) {
            if (c == '\\') c = '/';
        }
        std::string expected = path;
        for (char& c : expected) {
            if (c == '\\') c = '/';
        }
        EXPECT_EQ(recorded, expected) << url;
        EXPECT_FALSE(tvx::IsPathClimbingAboveRoot(url.c_str(), true)) << url;
    }
}

}  // namespace
