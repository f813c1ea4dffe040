// The movie behind the program's own dialogs, as a person meets it: tvxplayer under the test's own Xvfb
// plays a movie that traces its frames, the keys and clicks it hears, while File > Open (Ctrl+O) is up in
// the desktop's dialog; the movie also does what a file beside it asks (a print job of its own, a quit, a
// movie loaded into level 0), which the test writes once the dialog is up.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "ActionAssembler.h"
#include "MovieBuilder.h"
#include "ScriptWords.h"
#include "TimelineTags.h"
#include "player/TagTable.h"

// Last: the X headers define short macros (None, Bool, Status) that other headers use as names.
#include "WindowRig.h"
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

using namespace windowrig;
using namespace tvx::builder;

namespace {

// "ready NAME" and "runs N" (its count of starts, kept unflushed in a shared object) on its first frame;
// then "frame N" every other frame (10 a second), "down N" / "up N" for each key a Key listener hears and
// "press" for each click a Mouse listener hears. With acting, it loads act.txt's variables on every
// "frame" and does once what `act` names: "print" starts a print job ("print" and what start answered),
// "quit" quits, "load" loads second.tvx into level 0; each traced first as "act X".
std::vector<uint8_t> TracingMovie(const std::string& name, bool acting) {
    MovieBuilder movie;
    movie.SetVersion(8).SetFrameRate(20 << 8).SetStageSize(240, 160);
    movie.AddTag(tvx::kTagBackgroundColor, TagWriter().Rgb(0x30, 0x70, 0xC0));
    ActionAssembler first;
    EmitWords(first, "'n' 0 setvar 'done' false setvar 'k' 0 makeObject setvar $k 'onKeyDown'");
    EmitFunction(first, {}, "'down~' 0 $Key 'getCode' call + 1 'trace' callf pop");
    EmitWords(first, "set $k 'onKeyUp'");
    EmitFunction(first, {}, "'up~' 0 $Key 'getCode' call + 1 'trace' callf pop");
    EmitWords(first, "set $k 'onMouseDown'");
    EmitFunction(first, {}, "'press' 1 'trace' callf pop");
    EmitWords(first, "set $k 1 $Key 'addListener' call pop $k 1 $Mouse 'addListener' call pop "
                     "'so' undefined 'behind' 2 $SharedObject 'getLocal' call setvar $so .data >r1 "
                     "r1 .runs typeOf 'undefined' == ! if:counted r1 'runs' 0 set L:counted "
                     "r1 'runs' r1 .runs 1 + set "
                     "'ready~" + name + "' 1 'trace' callf pop 'runs~' r1 .runs + 1 'trace' callf pop");
    movie.AddTag(tvx::kTagActions, first.Build());
    movie.ShowFrame();
    ActionAssembler second;
    EmitWords(second, "'frame~' $n + 1 'trace' callf pop 'n' $n 1 + setvar");
    if (acting) {
        EmitWords(second, "'act.txt' '_level0'");
        second.GetUrlFromStack(0x80);
    }
    movie.AddTag(tvx::kTagActions, second.Build());
    movie.ShowFrame();
    ActionAssembler third;
    if (acting) {
        EmitWords(third, "$done if:end $act 'wait' == if:end $act typeOf 'undefined' == if:end 'done' true setvar "
                         "'act~' $act + 1 'trace' callf pop "
                         "$act 'print' == ! if:noprint 'pj' 0 'PrintJob' newf setvar "
                         "'print~' 0 $pj 'start' call + 1 'trace' callf pop L:noprint "
                         "$act 'quit' == ! if:noquit");
        third.GetUrl("TVCommand:quit", "");
        EmitWords(third, "L:noquit $act 'load' == ! if:end 'second.tvx' '_level0'");
        third.GetUrlFromStack(0);
        third.Label("end");
    }
    third.GotoFrame(1);
    third.Op("play");
    movie.AddTag(tvx::kTagActions, third.Build());
    movie.ShowFrame();
    return movie.Build();
}

class BehindDialog : public PlayerWindow {
protected:
    void SetUp() override {
        PlayerWindow::SetUp();
        if (IsSkipped()) return;
        if (access("/usr/bin/xdotool", X_OK) != 0) GTEST_SKIP() << "xdotool is not installed (scripts/install-deps)";
    }
    void TearDown() override {
        if (player_.pid > 0 && !player_.Ended()) {
            player_.Signal(SIGTERM);
            player_.Wait();
        }
    }
    // Starts the player on the acting movie beside the movies it may load; the window has the keyboard.
    void Start(const std::vector<std::string>& moreEnv = {}) {
        dir_.Write("act.txt", Bytes("act=wait"));
        dir_.Write("first.tvx", TracingMovie("first", true));
        second_ = dir_.Write("second.tvx", TracingMovie("second", false));
        third_ = dir_.Write("third.tvx", TracingMovie("third", false));
        std::vector<std::string> env = Env();
        env.insert(env.end(), moreEnv.begin(), moreEnv.end());
        Child::Options options;
        options.captureOutput = true;
        options.workingFolder = dir_.path;
        ASSERT_TRUE(player_.Start({TVXPLAYER_PATH, "--trace", "--mute", "first.tvx"}, env, options));
        window_ = WaitForWindow();
        ASSERT_NE(window_, 0u) << player_.Errors();
        ASSERT_EQ(player_.Line(), "ready first");
        ASSERT_EQ(player_.Line(), "runs 1");
        ASSERT_TRUE(XdoTool({"windowfocus", "--sync", std::to_string(window_)}));
    }
    static std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }
    // What the movie is asked to do next, replacing the file whole.
    void Ask(const std::string& act) {
        dir_.Write("act.part", Bytes("act=" + act));
        ASSERT_EQ(std::rename((dir_.path + "/act.part").c_str(), (dir_.path + "/act.txt").c_str()), 0);
    }
    Window Focus() {
        Window focused = 0;
        int revert = 0;
        XGetInputFocus(display_, &focused, &revert);
        return focused;
    }
    Window Titled(const char* title) { return FindWindowTitled(display_, DefaultRootWindow(display_), title); }
    // Ctrl+O's Open dialog, once it has the keyboard.
    Window OpenDialog() {
        EXPECT_TRUE(XdoTool({"key", "ctrl+o"}));
        Window shown = 0;
        EXPECT_TRUE(tvx::testing::WaitUntil([&] { return (shown = Titled("Open")) != 0 && Focus() == shown; }))
            << "Ctrl+O opens the Open dialog, which takes the keyboard";
        return shown;
    }
    // The lines until one the check accepts (which ends them), frames counted apart: the others in order.
    bool LinesUntil(const std::function<bool(const std::string&)>& check, int* frames,
                    std::vector<std::string>* others) {
        // Bounded as a whole: the frames go on for good, so a line that never comes would keep it reading.
        const auto until = tvx::testing::SteadyClock::now() + std::chrono::milliseconds(tvx::testing::Bounded(kPatienceMs));
        for (std::string line; (line = player_.Line(tvx::testing::MsLeft(until))) != "";) {
            if (line.rfind("frame ", 0) == 0) {
                ++*frames;
            } else {
                others->push_back(line);
            }
            if (check(line)) return true;
        }
        // Out of time, or the output ended.
        return tvx::testing::MsLeft(until) == 0 && tvx::testing::RanOut(kPatienceMs);
    }
    // Types a movie's path into the Open dialog and opens it.
    void OpenInDialog(Window dialog, const std::string& path) {
        XSetInputFocus(display_, dialog, RevertToParent, CurrentTime);
        XSync(display_, False);
        ASSERT_TRUE(tvx::testing::WaitUntil([&] { return Focus() == dialog; })) << "the Open dialog has the keyboard";
        ASSERT_TRUE(XdoTool({"type", "--delay", "40", path}));
        ASSERT_TRUE(XdoTool({"key", "Return"}));
        ASSERT_TRUE(tvx::testing::WaitUntil([&] { return Titled("Open") == 0; })) << "Enter closes the dialog";
    }

    Child player_;
    Window window_ = 0;
    std::string second_, third_;
};

auto IsFrame = [](const std::string& line) { return line.rfind("frame ", 0) == 0; };

// Every window titled so but the player's, 0 for none: a message has the player's title.
Window DialogTitled(Display* display, Window under, const char* title, Window player) {
    if (under != player && WindowTitle(display, under) == title) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, under, &attributes) && attributes.map_state == IsViewable) return under;
    }
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    if (XQueryTree(display, under, &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count && !found; ++i) found = DialogTitled(display, children[i], title, player);
        if (children) XFree(children);
    }
    return found;
}

// A child process of another (the player's dialog child) traced by the test, so that its end is not told to
// its parent until Release: the parent's wait to reap it is held, as on a machine too busy to get to it.
// Signals that stop it on their way are passed on; it is released when this goes, at the latest.
class HeldReaping {
public:
    explicit HeldReaping(pid_t pid) : pid_(ptrace(PTRACE_SEIZE, pid, nullptr, nullptr) == 0 ? pid : -1) {}
    ~HeldReaping() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        Release();
    }
    HeldReaping(const HeldReaping&) = delete;
    HeldReaping& operator=(const HeldReaping&) = delete;
    bool Held() const { return pid_ > 0; }
    // Whether it has ended (its end told to this process alone).
    bool Ended() {
        siginfo_t info{};
        while (pid_ > 0 && waitid(P_PID, id_t(pid_), &info, WSTOPPED | WNOHANG | __WALL) == 0 && info.si_pid == pid_) {
            ptrace(PTRACE_CONT, pid_, nullptr, reinterpret_cast<void*>(intptr_t(info.si_status)));
            info = siginfo_t{};
        }
        info = siginfo_t{};
        return pid_ > 0 && waitid(P_PID, id_t(pid_), &info, WEXITED | WNOHANG | WNOWAIT | __WALL) == 0 &&
               info.si_pid == pid_;
    }
    // Lets its parent reap it (once it has ended).
    void Release() {
        if (pid_ <= 0) return;
        while (waitpid(pid_, nullptr, __WALL) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }

private:
    pid_t pid_;
};

// A movie tracing its frames keeps tracing behind each dialog of the program's own (File > Open by Ctrl+O,
// About by Alt+/, the context menu's Print, and the message telling that a movie typed into Open could not be
// opened), and hears none of the keys typed into the dialog, nor a key or a click on its own window while one
// is up; the release of a key whose press it heard (Ctrl, Alt) comes once the dialog has closed. Its frames
// used to stop until the dialog closed.
TEST_F(BehindDialog, TheMoviePlaysOnBehindTheProgramsDialogsAndHearsNoInputUntilTheyClose) {
    NoKeyRepeat noRepeat(display_);
    // No print server: the print dialog still offers printing to a file.
    Start({"CUPS_SERVER=" + dir_.path + "/no-server"});
    if (HasFatalFailure()) return;
    const std::string stage = std::to_string(window_);
    auto shown = [&](const char* title) { return DialogTitled(display_, DefaultRootWindow(display_), title, window_); };
    auto keys = [](const char* keys) { return [keys] { return XdoTool({"key", keys}); }; };
    struct Case {
        const char* name;
        std::function<bool()> open;
        const char* title;
        std::vector<std::string> heard;  // besides the frames, until M typed once the dialog has gone
    };
    const Case cases[] = {
        {"Ctrl+O", keys("ctrl+o"), "Open", {"down 17", "up 17", "down 77", "up 77"}},
        {"Alt+/", keys("alt+slash"), "About Brambletun Tavro Player 8", {"down 18", "up 18", "down 77", "up 77"}},
        // Print is the context menu's last item but one: Up from no item lit goes round to the last.
        {"Print",
         [&] {
             return XdoTool({"mousemove", "--window", stage, "120", "80", "click", "3"}) &&
                    tvx::testing::WaitUntil([&] { return Titled("tvxplayer menu") != 0; }) &&
                    XdoTool({"key", "Up", "Up", "Return"});
         },
         "Print", {"down 77", "up 77"}},
        {"a message",
         [&] {
             return XdoTool({"key", "ctrl+o"}) &&
                    tvx::testing::WaitUntil([&] { return shown("Open") != 0 && Focus() == shown("Open"); }) &&
                    XdoTool({"type", "--delay", "40", "missing.tvx"}) && XdoTool({"key", "Return"});
         },
         "Brambletun Tavro Player 8", {"down 17", "up 17", "down 77", "up 77"}},
    };
    bool touched = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(XdoTool({"windowfocus", "--sync", stage}));
        ASSERT_TRUE(c.open());
        Window dialog = 0;
        ASSERT_TRUE(tvx::testing::WaitUntil([&] { return (dialog = shown(c.title)) != 0; })) << "the dialog shows";
        // What was traced before the dialog's wait began is all written by now.
        int frames = 0;
        std::vector<std::string> heard;
        for (std::string line; player_.ReadLine(&line, 0);) {
            if (!IsFrame(line)) heard.push_back(line);
        }
        ASSERT_TRUE(LinesUntil([&](const std::string&) { return frames >= 5; }, &frames, &heard))
            << "the movie stopped tracing its frames behind the dialog";
        ASSERT_NE(shown(c.title), 0u) << "the dialog is still up";
        if (!touched) {
            touched = true;
            XSetInputFocus(display_, dialog, RevertToParent, CurrentTime);
            XSync(display_, False);
            ASSERT_TRUE(XdoTool({"type", "--delay", "40", "abc"}));
            // The player's own window given the keyboard, a key and a click on it while the dialog is up.
            XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
            XSync(display_, False);
            ASSERT_TRUE(XdoTool({"key", "z"}));
            ASSERT_TRUE(XdoTool({"mousemove", "--window", stage, "120", "80", "click", "1"}));
            frames = 0;
            ASSERT_TRUE(LinesUntil([&](const std::string&) { return frames >= 3; }, &frames, &heard))
                << "the movie plays on";
            ASSERT_NE(shown(c.title), 0u);
        }
        XSetInputFocus(display_, dialog, RevertToParent, CurrentTime);
        XSync(display_, False);
        ASSERT_TRUE(XdoTool({"key", "Escape"}));
        ASSERT_TRUE(tvx::testing::WaitUntil([&] { return shown(c.title) == 0 && Focus() == window_; }))
            << "Escape closes the dialog and the player's window has the keyboard again";
        ASSERT_TRUE(XdoTool({"key", "m"}));
        ASSERT_TRUE(LinesUntil([](const std::string& l) { return l == "up 77"; }, &frames, &heard));
        EXPECT_EQ(heard, c.heard);
    }
}

// Behind the Open dialog the movie starts a print job: its print dialog holds the movie inside the call
// (no frame until start answers), Escape there makes start answer false and the movie plays on, still behind
// the Open dialog, whose movie typed and Enter then open.
TEST_F(BehindDialog, TheMoviesOwnPrintDialogBehindTheOpenDialogHoldsItAndBothAnswersCount) {
    NoKeyRepeat noRepeat(display_);
    // No print server: the dialog still offers printing to a file.
    Start({"CUPS_SERVER=" + dir_.path + "/no-server"});
    if (HasFatalFailure()) return;
    const Window dialog = OpenDialog();
    ASSERT_NE(dialog, 0u);
    int frames = 0;
    std::vector<std::string> heard;
    ASSERT_TRUE(LinesUntil(IsFrame, &frames, &heard));
    Ask("print");
    ASSERT_TRUE(LinesUntil([](const std::string& l) { return l == "act print"; }, &frames, &heard));
    Window print = 0;
    ASSERT_TRUE(tvx::testing::WaitUntil([&] { return (print = Titled("Print")) != 0; })) << "start shows the print dialog";
    XSetInputFocus(display_, print, RevertToParent, CurrentTime);
    XSync(display_, False);
    ASSERT_TRUE(XdoTool({"key", "Escape"}));
    frames = 0;
    heard.clear();
    ASSERT_TRUE(LinesUntil([](const std::string& l) { return l.rfind("print ", 0) == 0; }, &frames, &heard));
    EXPECT_EQ(heard.back(), "print false");
    EXPECT_EQ(frames, 0) << "no frame ran while start waited for its answer";
    ASSERT_TRUE(LinesUntil([&](const std::string&) { return frames >= 3; }, &frames, &heard))
        << "the movie plays on behind the Open dialog";
    EXPECT_EQ(Titled("Print"), 0u);
    ASSERT_NE(Titled("Open"), 0u) << "the Open dialog is still up";
    OpenInDialog(dialog, third_);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(LinesUntil([](const std::string& l) { return l == "ready third"; }, &frames, &heard))
        << "the movie chosen in the Open dialog opened";
}

// The other way round: the Open dialog answered while the movie's print dialog is still up keeps its choice,
// which opens once the print dialog has been answered and start has returned (false).
TEST_F(BehindDialog, TheOpenDialogAnsweredBeforeTheMoviesPrintDialogOpensItsChoiceAfterIt) {
    NoKeyRepeat noRepeat(display_);
    Start({"CUPS_SERVER=" + dir_.path + "/no-server"});
    if (HasFatalFailure()) return;
    const Window dialog = OpenDialog();
    ASSERT_NE(dialog, 0u);
    int frames = 0;
    std::vector<std::string> heard;
    ASSERT_TRUE(LinesUntil(IsFrame, &frames, &heard));
    Ask("print");
    ASSERT_TRUE(LinesUntil([](const std::string& l) { return l == "act print"; }, &frames, &heard));
    Window print = 0;
    // The print dialog takes the keyboard a moment after its title shows; moving it to the Open dialog before
    // then lost it to the print dialog halfway through the path typed.
    ASSERT_TRUE(tvx::testing::WaitUntil([&] { return (print = Titled("Print")) != 0 && Focus() == print; }))
        << "start shows the print dialog, which takes the keyboard";
    OpenInDialog(dialog, third_);
    if (HasFatalFailure()) return;
    ASSERT_NE(Titled("Print"), 0u) << "the print dialog is still up";
    XSetInputFocus(display_, print, RevertToParent, CurrentTime);
    XSync(display_, False);
    ASSERT_TRUE(XdoTool({"key", "Escape"}));
    frames = 0;
    heard.clear();
    ASSERT_TRUE(LinesUntil([](const std::string& l) { return l == "ready third"; }, &frames, &heard))
        << "the movie chosen in the Open dialog opened";
    EXPECT_EQ(heard.front(), "print false") << "start answered first, nothing having run while it waited: "
                                            << ::testing::PrintToString(heard);
}

// The movie quits behind the Open dialog: the dialog goes and the program ends with 0, having written what the
// movie stored without a flush (the next start counts 2).
TEST_F(BehindDialog, AQuitBehindTheOpenDialogEndsItAndTheProgramKeepingWhatWasStored) {
    Start();
    if (HasFatalFailure()) return;
    ASSERT_NE(OpenDialog(), 0u);
    int frames = 0;
    std::vector<std::string> heard;
    ASSERT_TRUE(LinesUntil(IsFrame, &frames, &heard));
    Ask("quit");
    ASSERT_TRUE(LinesUntil([](const std::string& l) { return l == "act quit"; }, &frames, &heard));
    EXPECT_EQ(player_.Wait(), 0) << player_.Errors();
    EXPECT_TRUE(tvx::testing::WaitUntil([&] { return Titled("Open") == 0; })) << "the dialog went with the program";
    Child again;
    Child::Options options;
    options.captureOutput = true;
    options.workingFolder = dir_.path;
    ASSERT_TRUE(again.Start({TVXPLAYER_PATH, "--trace", "--mute", "first.tvx"}, Env(), options));
    EXPECT_EQ(again.Line(), "ready first");
    EXPECT_EQ(again.Line(), "runs 2");
    // It quits again on its own, as the file still asks.
    EXPECT_EQ(again.Wait(), 0) << again.Errors();
}

// The movie loads another into level 0 behind the Open dialog: that one plays there while the dialog is up,
// and the movie the person then types into the dialog still opens.
TEST_F(BehindDialog, AMovieLoadedIntoLevel0BehindTheOpenDialogPlaysAndTheChoiceStillOpens) {
    NoKeyRepeat noRepeat(display_);
    Start();
    if (HasFatalFailure()) return;
    const Window dialog = OpenDialog();
    ASSERT_NE(dialog, 0u);
    int frames = 0;
    std::vector<std::string> heard;
    ASSERT_TRUE(LinesUntil(IsFrame, &frames, &heard));
    Ask("load");
    ASSERT_TRUE(LinesUntil([](const std::string& l) { return l == "ready second"; }, &frames, &heard))
        << "second.tvx took level 0";
    frames = 0;
    ASSERT_TRUE(LinesUntil([&](const std::string&) { return frames >= 3; }, &frames, &heard)) << "and plays";
    ASSERT_NE(Titled("Open"), 0u) << "behind the Open dialog, still up";
    OpenInDialog(dialog, third_);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(LinesUntil([](const std::string& l) { return l == "ready third"; }, &frames, &heard))
        << "the movie chosen in the Open dialog opened";
}

// File > Open chosen from the keyboard (Alt+F, O) and About's Alt+/ typed right after it, all before the
// program reads any of it (held still meanwhile, as a program busy in a long frame is): About, whose keys
// come after the choice but which opens before the chosen command runs, shows alone while the movie plays on
// behind it, and the Open dialog comes once About has closed. It used to come up over About.
TEST_F(BehindDialog, AMenuCommandChosenAsAnotherDialogOpensWaitsUntilThatOneHasClosed) {
    NoKeyRepeat noRepeat(display_);
    const std::string log = dir_.path + "/dialogs.log";
    Start({"TVXPLAYER_DIALOG_LOG=" + log});
    if (HasFatalFailure()) return;
    // The kinds of the dialogs asked for so far, in turn.
    auto asked = [&] {
        std::vector<std::string> kinds;
        std::ifstream in(log);
        for (std::string line; std::getline(in, line);) {
            const size_t at = line.find("\"kind\":\"");
            if (at != std::string::npos) kinds.push_back(line.substr(at + 8, line.find('"', at + 8) - at - 8));
        }
        return kinds;
    };
    auto state = [&] {
        std::vector<uint8_t> stat = ReadFile(("/proc/" + std::to_string(player_.pid) + "/stat").c_str());
        const std::string text(stat.begin(), stat.end());
        const size_t end = text.rfind(") ");
        return end == std::string::npos || end + 2 >= text.size() ? '?' : text[end + 2];
    };
    const KeyCode alt = XKeysymToKeycode(display_, XK_Alt_L), f = XKeysymToKeycode(display_, XK_f),
                  o = XKeysymToKeycode(display_, XK_o), slash = XKeysymToKeycode(display_, XK_slash);
    for (KeyCode k : {alt, f, o, slash}) ASSERT_NE(k, 0);
    // Each key event a few milliseconds after the one before, as from a keyboard: a key's release followed
    // at once by its press counts as the key held down (Alt of the two chords).
    auto chord = [&](std::vector<KeyCode> keys) {
        for (KeyCode k : keys) XTestFakeKeyEvent(display_, k, True, 5);
        for (auto k = keys.rbegin(); k != keys.rend(); ++k) XTestFakeKeyEvent(display_, *k, False, 5);
    };
    ASSERT_TRUE(player_.Signal(SIGSTOP));
    ASSERT_TRUE(tvx::testing::WaitUntil([&] { return state() == 'T'; })) << "the player stopped";
    // What it traced before it stopped.
    for (std::string line; player_.ReadLine(&line, 0);) {
    }
    chord({alt, f});
    chord({o});
    chord({alt, slash});
    // The server has taken every key, and sent them on, before the player reads any of them.
    XSync(display_, False);
    ASSERT_TRUE(player_.Signal(SIGCONT));
    const char* about = "About Brambletun Tavro Player 8";
    Window shown = 0;
    ASSERT_TRUE(tvx::testing::WaitUntil([&] { return (shown = Titled(about)) != 0; })) << "About shows";
    // Frames whose ticks came after the choice: it has been taken from the program's queue by now.
    int frames = 0;
    std::vector<std::string> heard;
    ASSERT_TRUE(LinesUntil([&](const std::string&) { return frames >= 3; }, &frames, &heard))
        << "the movie plays on behind About";
    EXPECT_EQ(asked(), std::vector<std::string>{"about"}) << "nothing but About is asked for while it is up";
    EXPECT_EQ(Titled("Open"), 0u);
    XSetInputFocus(display_, shown, RevertToParent, CurrentTime);
    XSync(display_, False);
    ASSERT_TRUE(XdoTool({"key", "Escape"}));
    Window open = 0;
    ASSERT_TRUE(tvx::testing::WaitUntil([&] { return Titled(about) == 0 && (open = Titled("Open")) != 0; }))
        << "About closes, and the Open dialog chosen before it shows";
    EXPECT_EQ(asked(), (std::vector<std::string>{"about", "location"}));
    XSetInputFocus(display_, open, RevertToParent, CurrentTime);
    XSync(display_, False);
    ASSERT_TRUE(XdoTool({"key", "Escape"}));
    ASSERT_TRUE(tvx::testing::WaitUntil([&] { return Titled("Open") == 0; })) << "Escape closes the Open dialog";
}

// A key typed once the Open dialog has answered and gone is the program's, though the program has not yet
// reaped the dialog's process (the test holds that back, as a machine too busy to get to it would): F10
// pressed then opens the menu. The player is empty, so that nothing but the key comes to it meanwhile. The
// dialog's wait took keys until the process had been reaped, and dropped it as if typed while it was up.
TEST_F(BehindDialog, AKeyTypedOnceTheDialogHasAnsweredIsTheProgramsBeforeItsProcessIsReaped) {
    NoKeyRepeat noRepeat(display_);
    ASSERT_TRUE(player_.Start({TVXPLAYER_PATH, "--mute"}, Env()));
    window_ = WaitForWindow();
    ASSERT_NE(window_, 0u) << player_.Errors();
    ASSERT_TRUE(XdoTool({"windowfocus", "--sync", std::to_string(window_)}));
    const Window dialog = OpenDialog();
    ASSERT_NE(dialog, 0u);
    // The dialog aside, and the pointer on the player's window: the keys go there once the dialog has gone
    // (the keyboard goes back to the screen's root), and the dialog's going neither uncovers the window nor
    // moves the pointer into it.
    XWindowAttributes stage{};
    int stageX = 0, stageY = 0;
    Window child = 0;
    ASSERT_TRUE(XGetWindowAttributes(display_, window_, &stage));
    XTranslateCoordinates(display_, window_, DefaultRootWindow(display_), 0, 0, &stageX, &stageY, &child);
    const int below = stageY + stage.height + 10;
    XMoveWindow(display_, dialog, 0, below);
    XSync(display_, False);
    ASSERT_TRUE(tvx::testing::WaitUntil([&] {
        int x = 0, y = 0;
        XTranslateCoordinates(display_, dialog, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
        return y >= below;
    })) << "the dialog moved aside, below the player's window";
    XTestFakeMotionEvent(display_, DefaultScreen(display_), stageX + stage.width / 2, stageY + stage.height / 2,
                         CurrentTime);
    XSync(display_, False);
    const long process = WindowProcess(display_, dialog);
    ASSERT_GT(process, 0) << "the dialog names its process";
    HeldReaping held{pid_t(process)};
    ASSERT_TRUE(held.Held()) << "the test traces the dialog's process: " << std::strerror(errno);
    ASSERT_TRUE(XdoTool({"key", "Escape"}));
    ASSERT_TRUE(tvx::testing::WaitUntil([&] { return held.Ended() && Titled("Open") == 0; }))
        << "Escape answers the dialog, which goes";
    ASSERT_TRUE(tvx::testing::WaitUntil([&] {
        const Window focus = Focus();
        return focus == DefaultRootWindow(display_) || focus == PointerRoot;
    })) << "the keyboard went back to the screen";
    const KeyCode f10 = XKeysymToKeycode(display_, XK_F10);
    ASSERT_NE(f10, 0);
    XTestFakeKeyEvent(display_, f10, True, CurrentTime);
    XTestFakeKeyEvent(display_, f10, False, CurrentTime);
    XSync(display_, False);
    // The program has read the key once it waits for the dialog's answer (its process reaped), which the
    // test holds back; the program does nothing else meanwhile.
    const std::string call = "/proc/" + std::to_string(player_.pid) + "/task/" + std::to_string(player_.pid) + "/syscall";
    int waiting = 0;
    ASSERT_TRUE(tvx::testing::WaitUntil([&] {
        const std::vector<uint8_t> now = ReadFile(call.c_str());
        waiting = std::string(now.begin(), now.end()).rfind("202 ", 0) == 0 ? waiting + 1 : 0;
        return waiting >= 2;
    })) << "the program waits for the dialog's answer";
    held.Release();
    EXPECT_TRUE(tvx::testing::WaitUntil([&] { return Titled("tvxplayer menu") != 0; })) << "F10 opens the menu";
    ASSERT_TRUE(XdoTool({"key", "Escape"}));
}

// The player killed while File > Open is up (kill -9: nothing of the player runs to close its dialog) takes
// the dialog with it within a second. The dialog's process stayed, its window on the screen, until someone
// pressed Escape in it.
TEST_F(BehindDialog, APlayerKilledUnderTheOpenDialogTakesTheDialogWithIt) {
    Start();
    if (HasFatalFailure()) return;
    const Window dialog = OpenDialog();
    ASSERT_NE(dialog, 0u);
    const long child = WindowProcess(display_, dialog);
    ASSERT_GT(child, 0) << "the dialog names its process";
    player_.Signal(SIGKILL);
    player_.Wait();
    const auto killed = tvx::testing::SteadyClock::now();
    const bool gone = tvx::testing::WaitUntil([&] { return Titled("Open") == 0; }, 5000);
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(tvx::testing::SteadyClock::now() - killed).count();
    // A dialog left behind must not stay on the screen the next tests share.
    if (!gone) kill(pid_t(child), SIGKILL);
    ASSERT_TRUE(gone) << "the Open dialog is still up " << took << " ms after its player was killed";
    EXPECT_LT(took, 1000) << "the Open dialog went " << took << " ms after its player was killed";
}

}  // namespace
