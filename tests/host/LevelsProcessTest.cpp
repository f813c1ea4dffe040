// Levels as a movie's scripts name them, in the tvxplayer program: what loads where, told by the loaded
// movies' own traces.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "ActionAssembler.h"
#include "MovieBuilder.h"
#include "ScriptWords.h"
#include "support/ProgramRig.h"

namespace {

using tvx::builder::ActionAssembler;
using tvx::builder::MovieBuilder;

void WriteMovie(const std::string& path, const std::vector<ActionAssembler>& frames) {
    MovieBuilder movie;
    movie.SetVersion(8).SetFrameRate(60 << 8).SetStageSize(100, 80);
    for (const ActionAssembler& a : frames) {
        movie.AddTag(12, a.Build());
        movie.ShowFrame();
    }
    const std::vector<uint8_t> bytes = movie.Build();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

// A level from 0x7efffffe up is the settings movies' (the panel's own level is 2130706430), and a number
// past every level is none: no path of a script loads into one, and the movie plays on. Each such load
// used to load the movie into a level of a made-up number ("_level8440966"), as did a level from 2^28 up
// that a movie may load into, which is named by its own number now; variables loaded into such a level
// went to the made-up one.
TEST(Levels, AScriptLoadsIntoNoReservedLevelAndIntoHighLevelsByTheirNumbers) {
    tvx::testing::PrivateHome home("tvx-levels");
    ASSERT_TRUE(home.Valid());
    const std::string dir = home.path;
    // Each movie loaded says so: "loaded:NAME:" and where it is; the two that may load count themselves in.
    const char* names[] = {"get", "get2", "num", "tavro", "clipnum", "clipname", "huge", "ok", "ok2"};
    for (const std::string name : names) {
        ActionAssembler a;
        tvx::builder::EmitWords(a, "'loaded:" + name + ":' 'this' getVariable + 1 'trace' callf pop "
                                   "$_level0 'arrived' $_level0 .arrived 1 + set");
        a.Op("stop");
        WriteMovie(dir + "/" + name + ".tvx", {a});
    }
    ActionAssembler first, wait, last;
    tvx::builder::EmitWords(first, "'arrived' 0 setvar 'n' 0 setvar");
    // getURL's own action, then getURL2 as loadMovie and as loadMovieNum build it.
    first.GetUrl("get.tvx", "_level2130706430");
    first.PushString("get2.tvx").PushString("_level2147483647").GetUrlFromStack(0x40);
    first.PushString("num.tvx").PushString("_level3000000000").GetUrlFromStack(0);
    first.PushString("tavro.tvx").PushString("_tavro2130706430").GetUrlFromStack(0);
    first.PushString("ok.tvx").PushString("_level300000000").GetUrlFromStack(0);
    // loadVariablesNum: a level made for the variables alone.
    std::ofstream(dir + "/v.txt") << "v=1";
    first.PushString("v.txt").PushString("_level2130706430").GetUrlFromStack(0x80);
    first.PushString("v.txt").PushString("_level300000002").GetUrlFromStack(0x80);
    tvx::builder::EmitWords(first, "'mcl' 0 'MovieClipLoader' newf setvar "
                                   "2130706430 'clipnum.tvx' 2 $mcl 'loadClip' call pop "
                                   "'_level3000000000' 'clipname.tvx' 2 $mcl 'loadClip' call pop "
                                   "3000000000 'huge.tvx' 2 $mcl 'loadClip' call pop "
                                   "300000001 'ok2.tvx' 2 $mcl 'loadClip' call pop");
    // Once both have come, ten more rounds for any other load to show, then the movie says it plays on.
    tvx::builder::EmitWords(wait, "$arrived 2 < if:on 'n' $n 1 + setvar $n 10 < if:on "
                                  "'playing:' $_level300000002 .v + 1 'trace' callf pop stop L:on");
    last.GotoFrame(1);
    last.Op("play");
    WriteMovie(dir + "/main.tvx", {first, wait, last});

    tvx::testing::Program player;
    tvx::testing::Program::Options options;
    options.captureOutput = true;
    options.workingFolder = dir;
    ASSERT_TRUE(player.Start({TVXPLAYER_PATH, "--headless", "--mute", "--trace", "--frames", "90", "main.tvx"},
                             home.EnvWith({"SDL_AUDIODRIVER=dummy"}), options));
    std::vector<std::string> lines = player.Rest();
    EXPECT_EQ(player.Wait(), 0) << player.Errors();
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"loaded:ok2:_level300000001", "loaded:ok:_level300000000", "playing:1"}));
}

}  // namespace
