// Local trust: the installed trust files and the author file, the sandbox they give local movies, and
// the one question per run that asks the user to trust a refused local movie.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/PlatformContext.h"
#include "net/ParsedUrl.h"
#include "net/SecurityContext.h"
#include "net/SecurityManager.h"
#include "net/SecurityScope.h"
#include "net/UrlHelpers.h"
#include "player/CorePlayer.h"

namespace tvx {
namespace {

namespace fs = std::filesystem;

// A private administrator folder and user configuration folder, removed again with the fixture.
class TrustFolders : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/tvx-trust-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        const char* old = std::getenv("XDG_CONFIG_HOME");
        // Kept apart from the value so that TearDown can tell a variable that was unset from one
        // that was set but empty.
        hadConfig = old != nullptr;
        if (hadConfig) oldConfig = old;
        // The environment belongs to the whole process, so this change would reach later tests if
        // TearDown did not undo it.
        setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
        adminFolder = root + "/etc/Bramblet/Tavro/";
        userFolder = root + "/config/tvxplayer/";
        // Parent folders are created as well, which lets the tests write an author file straight
        // into either folder.
        fs::create_directories(adminFolder + "TavroPlayerTrust");
        fs::create_directories(userFolder + "TavroPlayerTrust");
        host.LoadAdminSettings((root + "/etc").c_str());
    }
    void TearDown() override {
        if (hadConfig) {
            setenv("XDG_CONFIG_HOME", oldConfig.c_str(), 1);
        } else {
            unsetenv("XDG_CONFIG_HOME");
        }
        // The error_code overload reports a failed removal through its argument and does not throw
        // out of the teardown.
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    // The temporary stream is destroyed at the end of the statement, so the text is flushed and
    // the file closed before the next check reads it. An existing file is replaced.
    static void Write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

    std::string root, adminFolder, userFolder, oldConfig;
    bool hadConfig = false;
    PlatformContext host;
};

TEST_F(TrustFolders, TrustFilesNameFoldersAndFiles) {
    // The comment line, the blanks around the path and the empty line must not disturb the one
    // entry. Its trailing slash must not matter either: the folder itself, without a slash, is
    // expected to match below.
    Write(adminFolder + "TavroPlayerTrust/site.cfg", "# installed by the administrator\n  /srv/movies/  \n\n");
    // A second file with another extension, one CRLF ending and both spellings of an entry: an
    // escaped file URL and a plain path.
    Write(userFolder + "TavroPlayerTrust/mine.txt", "file:///home/u/one%20movie.tvx\r\n/home/u/games\n");
    struct Case {
        const char* url;
        int32_t level;
    };
    // Level 3 means an entry covers the location, 0 that none does. An entry matches whole path
    // components after unescaping and resolving "..": /srv/movies covers /srv/movies/deep/er/a.tvx
    // but not /srv/movies2/a.tvx. An entry that names a file also covers paths below it, as one
    // movie.tvx/x shows.
    const Case cases[] = {
        {"file:///srv/movies/a.tvx", 3},
        {"file:///srv/movies", 3},
        {"file:///srv/movies/deep/er/a.tvx", 3},
        {"file://localhost/srv/movies/a.tvx", 3},
        {"file:///srv/movies2/a.tvx", 0},               // a sibling that only shares the prefix
        {"file:///srv/a.tvx", 0},
        {"file:///srv/movies/../secret/a.tvx", 0},      // climbing out again
        {"file:///srv/movies/x/%2e%2e/../a.tvx", 0},    // escaped
        {"file:///srv/movies/x/%252e%252e/a.tvx", 0},  // escaped twice
        {"file:///home/u/one%20movie.tvx", 3},          // the user's file, given as a URL
        {"file:///home/u/one movie.tvx/x", 3},
        {"file:///home/u/other.tvx", 0},
        {"file:///home/u/games/b.tvx", 3},
        {"http://srv/movies/a.tvx", 0},
        {"", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(host.TrustFileLevel(c.url), c.level) << c.url;
    EXPECT_EQ(host.TrustFileLevel(nullptr), 0);

    // A movie at a trusted location plays in the local-trusted sandbox; one elsewhere with files only.
    CorePlayer player(&host);
    ParsedUrl trusted, plain;
    trusted.SetText("file:///srv/movies/a.tvx");
    plain.SetText("file:///srv/other/a.tvx");
    SecurityContext* a = player.securityManager.ContextForUrlAndType(trusted, 8, 1);
    SecurityContext* b = player.securityManager.ContextForUrlAndType(plain, 8, 1);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->SandboxType(), SecurityContext::kLocalTrusted);
    EXPECT_EQ(b->SandboxType(), SecurityContext::kLocalWithFile);
}

TEST_F(TrustFolders, TheAuthorFileTurnsOnAuthoringMode) {
    // The same host is asked three times with files written in between, so its answer has to
    // follow the files. In the last step the administrator's file still says User, and the user's
    // own file is enough to turn the mode on, with blanks and lower case accepted.
    EXPECT_FALSE(host.IsAuthoringMode());
    Write(adminFolder + "TavroAuthor.cfg", "LocalSecurityPrompt=User\n");
    EXPECT_FALSE(host.IsAuthoringMode());
    Write(userFolder + "TavroAuthor.cfg", "# the author's machine\n localsecurityprompt = author \n");
    EXPECT_TRUE(host.IsAuthoringMode());
}

// A player that records the trust questions and the pages it opens.
class DialogPlayer : public CorePlayer {
public:
    explicit DialogPlayer(PlatformContext* host) : CorePlayer(host) {}
    int32_t ShowSecurityDialog(const char* path, const char* other, int32_t otherIsLocal) override {
        questions.push_back(std::string(path) + " | " + other + (otherIsLocal ? " | local" : " | remote"));
        // Sampled during the call because the flag is down again once RequestLocalTrust returns.
        modalDuringQuestion = modalDialogOpen;
        return answer;
    }
    int32_t OpenUrlInBrowser(const char* url, const char* window, const uint8_t*, int32_t, int32_t) override {
        opened.push_back(std::string(url) + " " + window);
        return 1;
    }
    std::vector<std::string> questions, opened;
    int32_t answer = 0;
    bool modalDuringQuestion = false;
};

TEST_F(TrustFolders, TheQuestionIsAskedOncePerRunAndOnlyWhereItMayBe) {
    struct Case {
        const char* name;
        int32_t version, otherVersion;
        int32_t legacy;  // the administrator's LocalFileLegacyAction
        bool author;
        bool prompts;
        bool asked;
        // Not implied by asked: with kLegacyDeny no question appears, yet the state still ends as
        // kAsked.
        int32_t state;
    };
    const Case cases[] = {
        {"old movies are asked about", 7, 0, 0, false, true, true, SecurityManager::kAsked},
        {"unless the user chose never", 7, 0, AdminSettings::kLegacyDeny, false, true, false, SecurityManager::kAsked},
        {"new movies only by authors", 8, 0, 0, false, true, false, SecurityManager::kNeverAsked},
        {"a new other party counts", 6, 8, 0, false, true, false, SecurityManager::kNeverAsked},
        {"an author is asked", 8, 0, 0, true, true, true, SecurityManager::kAsked},
        {"prompts switched off", 7, 0, 0, false, false, false, SecurityManager::kNeverAsked},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        // The folders outlive a row, so an author file left by an earlier row would turn authoring
        // mode on for this one.
        fs::remove(userFolder + "TavroAuthor.cfg", ignored);
        if (c.author) Write(userFolder + "TavroAuthor.cfg", "LocalSecurityPrompt=Author\n");
        host.admin.localFileLegacyAction = c.legacy;
        // The once-per-run state lives with the player's security manager, not with the shared
        // host, so each row needs a new player.
        DialogPlayer player(&host);
        SecurityManager& m = player.securityManager;
        // Declared after the player so that it is destroyed first, while the player it was entered
        // with still exists.
        TrustPromptScope prompts;
        if (!c.prompts) prompts.Enter(&player, 0);
        m.RequestLocalTrust("file:///home/u/m.tvx", "www.x.com", false, c.version, c.otherVersion);
        m.RequestLocalTrust("file:///home/u/m.tvx", "www.y.com", false, c.version, c.otherVersion);
        EXPECT_EQ(player.questions.size(), c.asked ? 1u : 0u);
        EXPECT_EQ(m.PromptState(), c.state);
        EXPECT_FALSE(player.modalDialogOpen);
        if (c.asked) {
            EXPECT_EQ(player.questions[0], "\\home\\u\\m.tvx | www.x.com | remote");
            EXPECT_TRUE(player.modalDuringQuestion);
        }
    }
    host.admin.localFileLegacyAction = 0;
}

TEST_F(TrustFolders, TheOtherPartyIsShownAsAPathOrEscapedAndAYesOpensTheSettings) {
    DialogPlayer player(&host);
    player.answer = 2;
    // The other party is remote, so its text is percent-escaped: the quote becomes %22, the space
    // %20 and the equals sign %3D, while letters and dots stay.
    player.securityManager.RequestLocalTrust("file:///home/u/m.tvx", "evil.com\" onclick=x", false, 7, 7);
    ASSERT_EQ(player.questions.size(), 1u);
    EXPECT_EQ(player.questions[0], "\\home\\u\\m.tvx | evil.com%22%20onclick%3Dx | remote");
    ASSERT_EQ(player.opened.size(), 1u);
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(player.opened[0].rfind("http://www.brambletun.com/go/settmgr_locsecy_", 0), 0u) << player.opened[0];
    // The recorder joins URL and window with a space, so this match spans the end of the address
    // and the start of the window name.
    EXPECT_NE(player.opened[0].find("_user _blank"), std::string::npos) << player.opened[0];

    DialogPlayer local(&host);
    // With the local flag set, the other party is turned into a backslash path just like the
    // movie.
    local.securityManager.RequestLocalTrust("file:///home/u/m.tvx", "file:///home/u/page.html", true, 7, 7);
    DialogPlayer unknown(&host);
    // This marker reaches the question as written, angle brackets included, although the party is
    // not local.
    unknown.securityManager.RequestLocalTrust("file:///home/u/m.tvx", "<UNKNOWN>", false, 7, 0);
    ASSERT_EQ(local.questions.size(), 1u);
    ASSERT_EQ(unknown.questions.size(), 1u);
    EXPECT_EQ(local.questions[0], "\\home\\u\\m.tvx | \\home\\u\\page.html | local");
    EXPECT_EQ(unknown.questions[0], "\\home\\u\\m.tvx | <UNKNOWN> | remote");
    EXPECT_TRUE(local.opened.empty()) << "no answer, nothing stored";
}

}  // namespace
}  // namespace tvx
