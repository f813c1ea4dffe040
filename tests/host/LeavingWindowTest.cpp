// Every way a person (or the system) ends the player keeps what the movie stored without a flush: a
// movie that counts its runs in a local shared object, never flushing, counts one more after each ending
// of the real program under the test's Xvfb, each run with the test's own HOME and XDG folders. Ctrl+Q
// and File > Exit used to stop playback and leave, and the teardown dropped the count; so did a
// projector's Ctrl+Q and Close. SIGHUP (the terminal closed) ended the program with code 129, and the X
// connection lost (the server ended, or the client killed through it) with Xlib's "X connection to :N
// broken" and code 1, each dropping the count.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ActionAssembler.h"
#include "MovieBuilder.h"
#include "ScriptWords.h"
#include "host/MenuBarStrip.h"
#include "host/MenuView.h"
#include "host/StandaloneApp.h"

// Last: the X headers define short macros (None, Status) that other headers use as names.
#include "host/WindowRig.h"
#include <X11/extensions/XTest.h>

using namespace windowrig;
using tvx::builder::ActionAssembler;
using tvx::builder::MovieBuilder;

namespace {

constexpr uint32_t kBackground = 0x3070C0;

// Adds one to `count` in the local shared object "runs" and traces "run:" and the new count; never
// flushes. With quit, the movie then asks the player to quit.
std::vector<uint8_t> RunCounterMovie(bool quit) {
    MovieBuilder movie;
    movie.SetVersion(8).SetFrameRate(20 << 8).SetStageSize(200, 150);
    movie.AddTag(9, tvx::builder::TagWriter().Rgb(kBackground >> 16, (kBackground >> 8) & 0xFF, kBackground & 0xFF));
    ActionAssembler a;
    tvx::builder::EmitWords(a, "stop 'so' undefined 'runs' 2 $SharedObject 'getLocal' call setvar $so .data >r1 "
                               "r1 .count typeOf 'undefined' == ! if:counted r1 'count' 0 set L:counted "
                               "r1 'count' r1 .count 1 + set 'run:' r1 .count + 1 'trace' callf pop");
    if (quit) {
        a.PushString("TVCommand:quit").PushString("");
        a.GetUrlFromStack(0);
    }
    movie.AddTag(12, a.Build());
    movie.ShowFrame();
    return movie.Build();
}

// The program followed by the movie and the trailer: a projector.
std::vector<uint8_t> Projector(const std::vector<uint8_t>& movie) {
    std::vector<uint8_t> bytes = ReadFile(TVXPLAYER_PATH);
    bytes.insert(bytes.end(), movie.begin(), movie.end());
    for (uint32_t word : {tvx::kProjectorMagic, uint32_t(movie.size())})
        for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(word >> (8 * i)));
    return bytes;
}

// The menu bar's strip over the stage (F10 opened File).
bool ShowsBar(const Screenshot& s) {
    return !s.pixels.empty() && s.At(s.width - 5, 5) == tvx::MenuBarStrip::kBackground &&
           s.At(s.width - 5, tvx::MenuBarStrip::kHeight - 1) == tvx::MenuBarStrip::kLine;
}

// The window a closed movie leaves: white below the bar.
bool WhiteBelowBar(const Screenshot& s) {
    for (int y = tvx::MenuBarStrip::kHeight; y < s.height; y += 5)
        for (int x = 0; x < s.width; x += 5)
            if (s.At(x, y) != 0xFFFFFF) return false;
    return ShowsBar(s);
}

class LeavingThePlayer : public PlayerWindow {
protected:
    void SetUp() override {
        PlayerWindow::SetUp();
        if (IsSkipped()) return;
        if (access("/usr/bin/xdotool", X_OK) != 0) GTEST_SKIP() << "xdotool is not installed (scripts/install-deps)";
        ASSERT_TRUE(home_.Valid());
    }

    // How one run ends, done to the running player whose window shows the movie and has the keyboard.
    struct Ending {
        const char* name;
        std::function<void(Child&, Window)> end;
        // The exit code the ending gives (-1: killed).
        int exitCode = 0;
        // The movie asks to quit by itself.
        bool movieQuits = false;
        // Options that end the run by themselves, without a screen.
        std::vector<std::string> headless = {};
        // How the program's standard error begins (it holds one line then); nullptr: it stays empty.
        const char* told = nullptr;
        // The run plays on an X server of its own (ownServer_), which the ending may end.
        bool ownServer = false;
    };

    // Starts the program (args after it); the count its movie traced, -1 when none came. Unless the run
    // ends by itself, its window shows the movie and has the keyboard then.
    int StartRun(Child& player, const std::vector<std::string>& args, const Ending& ending, Window* window) {
        Child::Options options;
        options.captureOutput = true;
        std::vector<std::string> argv = {args[0], "--trace"};
        argv.insert(argv.end(), ending.headless.begin(), ending.headless.end());
        argv.insert(argv.end(), args.begin() + 1, args.end());
        std::vector<std::string> env =
            ending.headless.empty() ? Env() : home_.EnvWith({"SDL_AUDIODRIVER=dummy"});
        const std::string server = ending.ownServer ? ownServer_->name : XServer::Get().name;
        env.push_back("DISPLAY=" + server);
        if (!player.Start(argv, env, options)) return -1;
        const std::string line = player.Line();
        if (line.rfind("run:", 0) != 0) return -1;
        if (ending.movieQuits || !ending.headless.empty()) return std::atoi(line.c_str() + 4);
        *window = WaitForWindow();
        Screenshot shot;
        if (*window == 0 || !WaitForPicture(display_, *window, kPatienceMs, &shot,
                                            [](const Screenshot& s) { return s.At(100, 100) == kBackground; }) ||
            !XdoTool({"windowfocus", "--sync", std::to_string(*window)}, server))
            *window = 0;
        return std::atoi(line.c_str() + 4);
    }

    // Plays the endings in turn on the program (a projector, or the player with its movie): each run
    // must find the count the run before left.
    void PlayEndings(const std::vector<std::string>& program, const std::vector<Ending>& endings,
                     const std::function<void(bool quits)>& writeMovie) {
        int last = 0;
        const char* before = "no run";
        for (const Ending& ending : endings) {
            writeMovie(ending.movieQuits);
            if (ending.ownServer) {
                ownServer_ = std::make_unique<XServer>();
                ASSERT_NE(ownServer_->display, nullptr) << ownServer_->whyNot;
                display_ = ownServer_->display;
            }
            Child player;
            Window window = 0;
            const int count = StartRun(player, program, ending, &window);
            ASSERT_GT(count, 0) << ending.name << ": " << player.Errors();
            EXPECT_EQ(count, last + 1) << "the count " << before << " left";
            if (!ending.movieQuits && ending.headless.empty()) {
                ASSERT_NE(window, 0u) << ending.name;
            }
            ending.end(player, window);
            EXPECT_EQ(player.Wait(), ending.exitCode) << ending.name << ": " << player.Errors();
            display_ = XServer::Get().display;
            ownServer_.reset();
            const std::string errors = player.Errors();
            if (ending.told != nullptr) {
                EXPECT_EQ(errors.rfind(ending.told, 0), 0u) << ending.name << ": " << errors;
                EXPECT_EQ(errors.find('\n'), errors.size() - 1) << ending.name << ": one line: " << errors;
            } else if (ending.exitCode == 0) {
                EXPECT_EQ(errors, "") << ending.name;
            }
            // The next run must not take this run's window, which lives until the server saw the end.
            ASSERT_TRUE(AwaitNoPlayerWindow()) << ending.name;
            last = count;
            before = ending.name;
        }
        // A run without a screen reads what the last ending left.
        writeMovie(false);
        Child reader;
        Window none = 0;
        EXPECT_EQ(StartRun(reader, program, kFrameLimit, &none), last + 1) << "the count " << before << " left";
        EXPECT_EQ(reader.Wait(), 0) << reader.Errors();
    }
    static constexpr const char* kDisplayLost = "tvxplayer: the connection to display :";
    inline static const Ending kFrameLimit = {
        "--frames", [](Child&, Window) {}, 0, false, {"--headless", "--mute", "--frames", "2"}, nullptr,
        false};

    static void Keys(const char* keys) { ASSERT_TRUE(XdoTool({"key", keys})); }
    // The X server of the run of an ending that needs one of its own.
    std::unique_ptr<XServer> ownServer_;
    // File, then the item of the letter, as a person picks it from the bar with the keyboard.
    void FileMenuItem(Window window, const char* letter) {
        ASSERT_TRUE(XdoTool({"key", "F10"}));
        Screenshot shot;
        ASSERT_TRUE(WaitForPicture(display_, window, kPatienceMs, &shot, ShowsBar));
        ASSERT_TRUE(XdoTool({"key", letter}));
    }
    // File, then Exit (its last item), with the mouse alone: the pointer to the window's top edge shows the
    // bar, a click on File opens its menu, a click on Exit ends the program.
    void MouseFileExit(Window window) {
        const Window root = DefaultRootWindow(display_);
        auto moveTo = [&](Window w, int x, int y) {
            int rx = 0, ry = 0;
            Window child;
            XTranslateCoordinates(display_, w, root, x, y, &rx, &ry, &child);
            XTestFakeMotionEvent(display_, DefaultScreen(display_), rx, ry, CurrentTime);
            XFlush(display_);
        };
        // A person's click: a moment after the pointer arrived, and a moment long.
        auto click = [&] {
            for (const bool down : {true, false}) {
                std::this_thread::sleep_for(std::chrono::milliseconds(down ? 100 : 60));
                XTestFakeButtonEvent(display_, 1, down, CurrentTime);
                XFlush(display_);
            }
        };
        moveTo(window, 100, 0);
        Screenshot shot;
        ASSERT_TRUE(WaitForPicture(display_, window, kPatienceMs, &shot, ShowsBar)) << "the bar shows";
        moveTo(window, 10, tvx::MenuBarStrip::kHeight / 2);
        click();
        Window menu = 0;
        XWindowAttributes a{};
        ASSERT_TRUE(tvx::testing::WaitUntil([&] {
            menu = FindWindowTitled(display_, root, "tvxplayer menu");
            return menu != 0 && XGetWindowAttributes(display_, menu, &a);
        })) << "File opens";
        moveTo(menu, a.width / 2, a.height - tvx::MenuView::kBorder - tvx::MenuView::kPadding - tvx::MenuView::kItemHeight / 2);
        click();
    }
};

TEST_F(LeavingThePlayer, EveryEndingOfThePlayerKeepsWhatTheMovieStored) {
    const std::string movie = dir_.path + "/counter.tvx";
    const std::vector<Ending> endings = {
        {"Ctrl+Q", [](Child&, Window) { Keys("ctrl+q"); }},
        {"File > Exit", [this](Child&, Window w) { FileMenuItem(w, "x"); }},
        {"File > Exit with the mouse alone", [this](Child&, Window w) { MouseFileExit(w); }},
        // Close keeps the player running without its movie; the kill after it saves nothing itself.
        {"Ctrl+W, then the program killed",
         [this](Child& player, Window w) {
             Keys("ctrl+w");
             Screenshot shot;
             EXPECT_TRUE(WaitForPicture(display_, w, kPatienceMs, &shot, WhiteBelowBar));
             player.Signal(SIGKILL);
         },
         -1},
        {"the window manager's close", [this](Child&, Window w) { RequestWindowClose(display_, w); }},
        // Without a window manager any client may destroy the window: the program used to end with
        // "BadWindow (XInputExtension)" and code 1.
        {"the window destroyed", [](Child&, Window w) { XdoTool({"windowclose", std::to_string(w)}); }},
        {"SIGTERM", [](Child& player, Window) { player.Signal(SIGTERM); }},
        {"SIGINT", [](Child& player, Window) { player.Signal(SIGINT); }},
        // The terminal the player was started from closed.
        {"SIGHUP", [](Child& player, Window) { player.Signal(SIGHUP); }},
        // The X server ends (the session ends): the files are still there to write.
        {"the X server ended", [this](Child&, Window) { ownServer_->Stop(); }, 1, false, {}, kDisplayLost,
         true},
        // xkill and `xdotool windowkill` have the server close the program's connection.
        {"the window killed",
         [](Child&, Window w) { EXPECT_TRUE(XdoTool({"windowkill", std::to_string(w)})); }, 1, false, {},
         kDisplayLost},
        {"the movie's quit request", [](Child&, Window) {}, 0, true},
        kFrameLimit,
    };
    PlayEndings({TVXPLAYER_PATH, movie}, endings,
                [&](bool quits) { dir_.Write("counter.tvx", RunCounterMovie(quits)); });
}

TEST_F(LeavingThePlayer, EveryEndingOfAProjectorKeepsWhatTheMovieStored) {
    const std::string projector = dir_.path + "/counter";
    const std::vector<Ending> endings = {
        {"Ctrl+Q", [](Child&, Window) { Keys("ctrl+q"); }},
        {"Ctrl+W", [](Child&, Window) { Keys("ctrl+w"); }},
        // Close is offered in a projector's menu, and ends it as its key does.
        {"File > Close", [this](Child&, Window w) { FileMenuItem(w, "c"); }},
        {"File > Exit", [this](Child&, Window w) { FileMenuItem(w, "x"); }},
        {"the window manager's close", [this](Child&, Window w) { RequestWindowClose(display_, w); }},
        {"the movie's quit request", [](Child&, Window) {}, 0, true},
    };
    PlayEndings({projector}, endings, [&](bool quits) {
        dir_.Write("counter", Projector(RunCounterMovie(quits)));
        ASSERT_EQ(chmod(projector.c_str(), 0755), 0);
    });
}

// A document printed into a FIFO (every job's pages, written as the program ends) reaches the reader
// whichever way the player ends: a signal ends it through the one way out; the lost display wrote what the
// movie stored and nothing of the print, and the reader got no byte.
TEST_F(LeavingThePlayer, APrintIntoAFifoReachesItsReaderHoweverThePlayerEnds) {
    MovieBuilder builder;
    builder.SetVersion(8).SetFrameRate(20 << 8).SetStageSize(200, 150);
    builder.AddTag(9, tvx::builder::TagWriter().Rgb(kBackground >> 16, (kBackground >> 8) & 0xFF, kBackground & 0xFF));
    ActionAssembler a;
    tvx::builder::EmitWords(a, "stop 'pj' 0 'PrintJob' newf setvar 0 $pj 'start' call pop 0 1 $pj 'addPage' call pop "
                               "0 $pj 'send' call pop 'printed' 1 'trace' callf pop");
    builder.AddTag(12, a.Build());
    builder.ShowFrame();
    const std::string movie = dir_.Write("print.tvx", builder.Build());
    const std::string fifo = dir_.path + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    dir_.files.push_back(fifo);
    const struct {
        const char* name;
        std::function<void(Child&, Window)> end;
        int exitCode;
    } endings[] = {
        {"SIGTERM", [](Child& player, Window) { player.Signal(SIGTERM); }, 0},
        {"the window killed", [](Child&, Window w) { EXPECT_TRUE(XdoTool({"windowkill", std::to_string(w)})); }, 1},
    };
    for (const auto& ending : endings) {
        SCOPED_TRACE(ending.name);
        // The reader holds the FIFO open from before the player starts; the document waits in the pipe.
        const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        Child player;
        Child::Options options;
        options.captureOutput = true;
        ASSERT_TRUE(player.Start({TVXPLAYER_PATH, "--trace", "--print-to", fifo, movie}, Env(), options));
        EXPECT_EQ(player.Line(), "printed") << player.Errors();
        const Window window = WaitForWindow();
        ASSERT_NE(window, 0u);
        ending.end(player, window);
        EXPECT_EQ(player.Wait(), ending.exitCode) << player.Errors();
        std::vector<uint8_t> document;
        uint8_t piece[4096];
        for (ssize_t n; (n = read(reader, piece, sizeof piece)) > 0;) document.insert(document.end(), piece, piece + n);
        close(reader);
        EXPECT_EQ(PdfPageCount(dir_.Write("read.pdf", document)), 1) << document.size() << " bytes read";
        ASSERT_TRUE(AwaitNoPlayerWindow());
    }
}

// A FIFO whose reader stopped reading holds up no ending from the window. The document printed into it is
// written as the player ends; a further quit from the window while it waits on the full pipe, by Ctrl+Q or
// the window's close button, gives the document up as a further SIGTERM does, with its line and exit code
// 1; a reader that reads on gets all of it. A projector written into such a FIFO is given up by Ctrl+Q as
// well, and the player ends. Each waited on for good, its window mapped and deaf; only a signal ended it.
TEST_F(LeavingThePlayer, AQuitFromTheWindowGivesUpAFifoWhoseReaderStoppedReading) {
    MovieBuilder builder;
    builder.SetVersion(8).SetFrameRate(20 << 8).SetStageSize(200, 150);
    builder.AddTag(9, tvx::builder::TagWriter().Rgb(kBackground >> 16, (kBackground >> 8) & 0xFF, kBackground & 0xFF));
    ActionAssembler a;
    // Pages enough for a document larger than the reader's pipe.
    tvx::builder::EmitWords(a, "stop 'pj' 0 'PrintJob' newf setvar 0 $pj 'start' call pop 'i' 0 setvar "
                               "L:page 0 1 $pj 'addPage' call pop 'i' $i 1 + setvar $i 40 < if:page "
                               "0 $pj 'send' call pop 'printed' 1 'trace' callf pop");
    builder.AddTag(12, a.Build());
    builder.ShowFrame();
    const std::string movie = dir_.Write("print.tvx", builder.Build());
    const std::string fifo = dir_.path + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    dir_.files.push_back(fifo);
    // The reader holds the FIFO open from before the player starts, with a pipe of one page.
    const auto openReader = [&] {
        const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        EXPECT_GE(reader, 0);
        if (reader >= 0) {
            EXPECT_EQ(fcntl(reader, F_SETPIPE_SZ, 4096), 4096);
        }
        return reader;
    };
    const auto start = [&](Child& player, const std::vector<std::string>& args, const std::vector<std::string>& more,
                           const char* line) {
        Child::Options options;
        options.captureOutput = true;
        std::vector<std::string> env = Env();
        env.insert(env.end(), more.begin(), more.end());
        std::vector<std::string> argv = {TVXPLAYER_PATH, "--trace"};
        argv.insert(argv.end(), args.begin(), args.end());
        EXPECT_TRUE(player.Start(argv, env, options));
        EXPECT_EQ(player.Line().rfind(line, 0), 0u) << player.Errors();
        const Window window = WaitForWindow();
        Screenshot shot;
        EXPECT_TRUE(window != 0 &&
                    WaitForPicture(display_, window, kPatienceMs, &shot,
                                   [](const Screenshot& s) { return s.At(100, 100) == kBackground; }) &&
                    XdoTool({"windowfocus", "--sync", std::to_string(window)}));
        return window;
    };
    const auto ctrlQ = [](Window) { Keys("ctrl+q"); };
    const auto closeButton = [this](Window w) { RequestWindowClose(display_, w); };
    const auto fileExit = [this](Window w) { FileMenuItem(w, "x"); };
    const struct {
        const char* name;
        std::function<void(Window)> first, then;  // no `then`: the reader reads on
    } cases[] = {
        {"Ctrl+Q, then Ctrl+Q", ctrlQ, ctrlQ},
        {"File > Exit, then the close button", fileExit, closeButton},
        {"the close button, then Ctrl+Q", closeButton, ctrlQ},
        {"Ctrl+Q, the reader reading on", ctrlQ, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int reader = openReader();
        ASSERT_GE(reader, 0);
        Child player;
        const Window window = start(player, {"--print-to", fifo, movie}, {}, "printed");
        ASSERT_NE(window, 0u);
        c.first(window);
        ASSERT_TRUE(tvx::testing::WaitUntil([&] { return tvx::testing::FifoIsFull(fifo); })) << player.Errors();
        std::string document;
        if (c.then)
            c.then(window);
        else
            document = tvx::testing::ReadPipeToEnd(reader);
        const int code = player.Wait(tvx::testing::kTimedExits ? 5000 : tvx::testing::kPatienceMs);
        close(reader);
        if (c.then) {
            EXPECT_EQ(code, 1) << "ended within 5 s: " << player.Errors();
            EXPECT_EQ(player.Errors(), "tvxplayer: could not print to " + fifo + ": Operation canceled\n");
        } else {
            EXPECT_EQ(code, 0) << player.Errors();
            EXPECT_EQ(PdfPageCount(dir_.Write("read.pdf", std::vector<uint8_t>(document.begin(), document.end()))), 40)
                << document.size() << " bytes read";
        }
        ASSERT_TRUE(AwaitNoPlayerWindow());
    }

    SCOPED_TRACE("a projector");
    const std::string answers = dir_.Write("answers", {});
    std::ofstream(answers) << "choose " << fifo << "\n";
    const int reader = openReader();
    ASSERT_GE(reader, 0);
    Child player;
    const Window window = start(player, {dir_.Write("counter.tvx", RunCounterMovie(false))},
                                {"TVXPLAYER_DIALOG_ANSWERS=" + answers}, "run:");
    ASSERT_NE(window, 0u);
    FileMenuItem(window, "r");
    ASSERT_TRUE(tvx::testing::WaitUntil([&] { return tvx::testing::FifoIsFull(fifo); })) << player.Errors();
    Keys("ctrl+q");
    const int code = player.Wait(tvx::testing::kTimedExits ? 5000 : tvx::testing::kPatienceMs);
    close(reader);
    EXPECT_EQ(code, 0) << "ended within 5 s: " << player.Errors();
    EXPECT_EQ(player.Errors(), "tvxplayer: no projector written: " + fifo + ": Operation canceled\n");
    ASSERT_TRUE(AwaitNoPlayerWindow());
}

// The line the lost display ends the program with names the display whole, however long its name (its
// number written with leading zeros, as Xlib reads it): the line was cut at 320 bytes, its end and its line
// break lost.
TEST_F(LeavingThePlayer, TheLostDisplaysLineIsWholeWhateverTheDisplaysName) {
    const std::string name = ":" + std::string(400, '0') + XServer::Get().name.substr(1);
    const std::string movie = dir_.Write("counter.tvx", RunCounterMovie(false));
    Child player;
    Child::Options options;
    options.captureOutput = true;
    std::vector<std::string> env = Env();
    env.push_back("DISPLAY=" + name);
    ASSERT_TRUE(player.Start({TVXPLAYER_PATH, "--trace", movie}, env, options));
    ASSERT_EQ(player.Line().rfind("run:", 0), 0u) << player.Errors();
    const Window window = WaitForWindow();
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(XdoTool({"windowkill", std::to_string(window)}));
    EXPECT_EQ(player.Wait(), 1);
    EXPECT_EQ(player.Errors(),
              "tvxplayer: the connection to display " + name + " was lost (the X server ended or closed it)\n");
    ASSERT_TRUE(AwaitNoPlayerWindow());
}

}  // namespace
