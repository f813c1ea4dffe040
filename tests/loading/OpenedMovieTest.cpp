// What a movie leaves to the next one of its domain: a movie the person opens (Close, Open) starts with a
// `_global` of its own, while a movie a script loads into level 0 shares the one its predecessor built.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "LoadRig.h"
#include "ScriptWords.h"
#include "player/KeyEvent.h"
#include "script/ClipObject.h"

namespace tvx::testing {
namespace {

using builder::EmitFunction;
using builder::EmitWords;

// Defines obj.name = function() { body }.
void Handler(ActionAssembler& a, const std::string& object, const std::string& name, const std::string& body) {
    EmitWords(a, "$" + object + " '" + name + "'");
    EmitFunction(a, {}, body);
    a.Op("setMember");
}

std::string Append(const std::string& text) { return "$_level0 'log' $_level0 .log '" + text + "' + set"; }

// A leaves its marks on _global: a value, a class guarded as class code guards it, and a Key and a Mouse
// listener; then, when asked, it loads B into level 0 itself.
ActionAssembler MovieA(const std::string& loadIntoLevelZero) {
    ActionAssembler a;
    EmitWords(a, "'log' 'A;' setvar $_global 'mark' 'A' set");
    EmitWords(a, "$_global .Thing if:defined $_global 'Thing'");
    EmitFunction(a, {}, "");
    a.Op("setMember");
    EmitWords(a, "L:defined 'l' 0 'Object' newf setvar");
    Handler(a, "l", "onKeyDown", Append("A-key;"));
    Handler(a, "l", "onMouseDown", Append("A-mouse;"));
    EmitWords(a, "$l 1 $Key 'addListener' call pop $l 1 $Mouse 'addListener' call pop");
    if (!loadIntoLevelZero.empty()) a.Push({S(loadIntoLevelZero), S("_level0")}).GetUrlFromStack(0);
    return a;
}

// B tells what it found on _global, and listens to the keys itself.
ActionAssembler MovieB() {
    ActionAssembler b;
    EmitWords(b, "'log' 'B:' $_global .mark typeOf + ',' + $_global .Thing typeOf + ';' + setvar");
    EmitWords(b, "'m' 0 'Object' newf setvar");
    Handler(b, "m", "onKeyDown", Append("B-key;"));
    EmitWords(b, "$m 1 $Key 'addListener' call pop");
    return b;
}

class OpenedMovieTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tvx-opened-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        bPath_ = WriteTempFile(folder_, "b.tvx", HostMovie(MovieB()));
    }
    void TearDown() override { std::system(("rm -rf '" + folder_ + "'").c_str()); }

    // A plays (from a file of the same folder as B), and B follows it, opened as the person opens it or
    // loaded by A's script; then a key and a click: the log of what every movie heard.
    std::string Run(bool openedByThePerson) {
        const std::string aPath =
            WriteTempFile(folder_, "a.tvx", HostMovie(MovieA(openedByThePerson ? "" : "file://" + bPath_)));
        player.rootLevel->url.SetText(("file://" + aPath).c_str());
        Load(player, std::vector<uint8_t>(ReadAll(aPath)));
        Tick(clock, player, 100);
        if (openedByThePerson) {
            EXPECT_EQ(Log(), "A;");
            EXPECT_TRUE(player.OpenMovieUrl(bPath_.c_str(), false, nullptr));
        }
        EXPECT_TRUE(PumpUntil(clock, player, [&] { return Log().rfind("B:", 0) == 0; })) << Log();
        player.OnKeyDown(KeyEventFromMovieCode('X', true));
        player.NotifyBroadcaster("Mouse", "onMouseDown", nullptr, 0, true);
        player.RunActions(0);
        Tick(clock, player, 100);
        return Log();
    }
    std::string Log() { return Member(player, player.rootLevel->GetRootObject(), "log"); }
    static std::vector<uint8_t> ReadAll(const std::string& path) {
        std::vector<uint8_t> bytes;
        if (FILE* f = std::fopen(path.c_str(), "rb")) {
            for (int c; (c = std::fgetc(f)) != EOF;) bytes.push_back(static_cast<uint8_t>(c));
            std::fclose(f);
        }
        return bytes;
    }

    std::string folder_, bPath_;
    ManualClock clock;
    RecordingPlayer player;
};

// Opened by the person: nothing of A is left; the old movie's listeners hear nothing, and a class A defined
// is defined afresh.
TEST_F(OpenedMovieTest, AMovieThePersonOpensStartsWithAGlobalOfItsOwn) {
    EXPECT_EQ(Run(true), "B:undefined,undefined;B-key;");
}

// Loaded by A's own script into level 0: _global, and what A registered there, live on.
TEST_F(OpenedMovieTest, AMovieAScriptLoadsIntoLevelZeroSharesItsPredecessorsGlobal) {
    EXPECT_EQ(Run(false), "B:string,function;A-key;B-key;A-mouse;");
}

}  // namespace
}  // namespace tvx::testing
