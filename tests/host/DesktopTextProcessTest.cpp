// Text that crosses between the desktop and the player without a window: what a movie traces reaches
// standard output as valid UTF-8 (--trace), and a movie in a folder whose name holds a character beyond
// the basic plane loads the files beside it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "ActionAssembler.h"
#include "MovieBuilder.h"
#include "ScriptWords.h"
#include "TimelineTags.h"
#include "player/TagTable.h"
#include "support/ProgramRig.h"

using tvx::builder::ActionAssembler;
using tvx::builder::MovieBuilder;

namespace {

const std::string kFace = "\xF0\x9F\x98\x80";
const std::string kReplacement = "\xEF\xBF\xBD";

std::vector<uint8_t> OneFrameMovie(int version, const std::string& words) {
    ActionAssembler a;
    tvx::builder::EmitWords(a, words);
    MovieBuilder movie;
    movie.SetVersion(version).SetFrameRate(30 << 8).SetStageSize(100, 100);
    movie.AddTag(tvx::kTagActions, a.Build());
    movie.ShowFrame();
    return movie.Build();
}

std::string Hex(const std::string& text) {
    std::string hex;
    for (unsigned char c : text) {
        char b[4];
        std::snprintf(b, sizeof b, "%02X ", c);
        hex += b;
    }
    return hex;
}

class DesktopTextProcess : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home_.Valid());
        dir_ = home_.path + "/work";
        ASSERT_EQ(mkdir(dir_.c_str(), 0700), 0);
    }
    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return path;
    }
    // The system code page of older movies follows the locale: the same on every machine.
    std::vector<std::string> Env() const { return home_.EnvWith({"SDL_AUDIODRIVER=dummy", "LC_ALL=C.UTF-8"}); }

    tvx::testing::PrivateHome home_{"tvx-desktop-text"};
    std::string dir_;
};

// Each line a movie traces reaches standard output as valid UTF-8: a surrogate pair as the character's
// four bytes, a lone surrogate (or two in the wrong order) as U+FFFD, and an older movie's system code page
// converted. Each surrogate used to be written as three bytes of its own, and the code page's bytes as they
// were.
TEST_F(DesktopTextProcess, TracedLinesAreValidUtf8) {
    struct Case {
        const char* name;
        int version;
        std::string words;  // pushes the text traced
        std::string line;
    };
    const Case cases[] = {
        {"a pair", 8, "56832 55357 2 $String 'fromCharCode' call", kFace},
        {"a lone high surrogate", 8, "'a' 55296 1 $String 'fromCharCode' call + 'b' +", "a" + kReplacement + "b"},
        {"a lone low surrogate at the end", 8, "'a' 56832 1 $String 'fromCharCode' call +", "a" + kReplacement},
        {"low before high", 8, "55357 56832 2 $String 'fromCharCode' call", kReplacement + kReplacement},
        {"the code page of a version-5 movie", 5, "'caf\xE9'", "caf\xC3\xA9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string movie = Write("trace.tvx", OneFrameMovie(c.version, c.words + " 1 'trace' callf pop"));
        tvx::testing::Program player;
        tvx::testing::Program::Options options;
        options.captureOutput = true;
        ASSERT_TRUE(player.Start({TVXPLAYER_PATH, "--headless", "--mute", "--trace", "--frames", "2", movie}, Env(),
                                 options));
        const std::string line = player.Line();
        EXPECT_EQ(Hex(line), Hex(c.line));
        EXPECT_EQ(player.Wait(), 0) << player.Errors();
    }
}

// A movie in a folder named with a character beyond the basic plane loads the variables and the movie
// beside it, opened by its path and by a path from the working folder.
TEST_F(DesktopTextProcess, AMovieInAFolderNamedBeyondTheBasicPlaneLoadsTheFilesBesideIt) {
    const std::string folder = "x" + kFace + "y";
    ASSERT_EQ(mkdir((dir_ + "/" + folder).c_str(), 0700), 0);
    ActionAssembler a;
    tvx::builder::EmitWords(a, "'lv' 0 'LoadVars' newf setvar $lv 'onLoad'");
    tvx::builder::EmitFunction(a, {"ok"}, "'vars~' $ok + '~' + @v + 1 'trace' callf pop");
    a.Op("setMember");
    tvx::builder::EmitWords(a, "'vars.txt' 1 $lv 'load' call pop");
    a.GetUrl("beside.tvx", "_level1").Op("stop");
    MovieBuilder movie;
    movie.SetVersion(8).SetFrameRate(30 << 8).SetStageSize(100, 100);
    movie.AddTag(tvx::kTagActions, a.Build());
    movie.ShowFrame();
    const std::string path = Write(folder + "/movie.tvx", movie.Build());
    Write(folder + "/beside.tvx", OneFrameMovie(8, "stop 'beside' 1 'trace' callf pop"));
    const std::string vars = "v=here";
    Write(folder + "/vars.txt", std::vector<uint8_t>(vars.begin(), vars.end()));
    for (const std::string& given : {path, folder + "/movie.tvx"}) {
        SCOPED_TRACE(given);
        tvx::testing::Program player;
        tvx::testing::Program::Options options;
        options.captureOutput = true;
        options.workingFolder = dir_;
        ASSERT_TRUE(player.Start({TVXPLAYER_PATH, "--headless", "--mute", "--trace", given}, Env(), options));
        std::vector<std::string> lines = {player.Line(), player.Line()};
        std::sort(lines.begin(), lines.end());
        EXPECT_EQ(lines, (std::vector<std::string>{"beside", "vars true here"}));
        ASSERT_TRUE(player.Signal(SIGTERM));
        EXPECT_EQ(player.Wait(), 0) << player.Errors();
    }
}

}  // namespace
