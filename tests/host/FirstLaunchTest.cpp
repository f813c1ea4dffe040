// The first minute of a new user, through the real program started the way people start it: from other
// working folders, with relative paths, names with spaces and letters outside ASCII, and file URLs as
// launchers pass them. The showcase shows in its window; a movie's first frame runs once per launch (a
// stored counter reads 1, 2, 3; a network movie asks its server once); a main movie that fails after the
// window opened ends the program with one line and exit code 1. Every launch has its own HOME and XDG
// folders; waits are for events (a window, a picture, a line, an exit) within generous bounds.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ActionAssembler.h"
#include "ExampleMovies.h"
#include "MovieBuilder.h"
#include "ScriptWords.h"
#include "player/TagTable.h"
#include "support/HttpTestServer.h"

// Last: the X headers define short macros (None, Status) that other headers use as names.
#include "WindowRig.h"

using namespace windowrig;
using tvx::builder::ActionAssembler;
using tvx::builder::MovieBuilder;

namespace {

constexpr int kLaunchPatienceMs = 30000;

// A private HOME and XDG folders under a fresh temporary folder, and helpers to place files in it.
class LaunchHome {
public:
    LaunchHome() : root(tvx::test::MakeTempFolder("tvx-first-launch")) {
        for (const char* folder : {"/home", "/config", "/data", "/cache", "/run"}) mkdir((root + folder).c_str(), 0700);
    }
    ~LaunchHome() { tvx::test::RemoveFolder(root); }
    std::vector<std::string> Env() const {
        return {"HOME=" + root + "/home", "XDG_CONFIG_HOME=" + root + "/config", "XDG_DATA_HOME=" + root + "/data",
                "XDG_CACHE_HOME=" + root + "/cache", "XDG_RUNTIME_DIR=" + root + "/run"};
    }
    // Makes the folders of a path below the root (relative, "/"-separated) and writes the bytes there.
    std::string Write(const std::string& relative, const std::vector<uint8_t>& bytes) const {
        MakeFolders(relative.substr(0, relative.rfind('/')));
        std::string path = root + "/" + relative;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    std::string MakeFolders(const std::string& relative) const {
        std::string path = root;
        size_t start = 0;
        while (start < relative.size()) {
            size_t end = relative.find('/', start);
            if (end == std::string::npos) end = relative.size();
            path += "/" + relative.substr(start, end - start);
            mkdir(path.c_str(), 0700);
            start = end + 1;
        }
        return path;
    }
    std::string root;
};

// The file URL a launcher hands over: every byte but unreserved ones and "/" escaped. Written here rather
// than taken from the program, so that the program's reading is checked against another writer.
std::string LauncherFileUrl(const std::string& path) {
    std::string url = "file://";
    char escape[4];
    for (unsigned char c : path) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                     c == '-' || c == '.' || c == '_' || c == '~';
        if (plain) {
            url += static_cast<char>(c);
        } else {
            std::snprintf(escape, sizeof escape, "%%%02X", c);
            url += escape;
        }
    }
    return url;
}

// Starts tvxplayer in a working folder, with its standard output going to a file: a shell changes into
// the folder and becomes the player, so the arguments reach it untouched.
bool StartPlayerIn(Child& child, const std::string& folder, const std::vector<std::string>& playerArgs,
                   const std::vector<std::string>& env, const std::string& outputFile) {
    std::vector<std::string> args = {"/bin/sh", "-c", "cd \"$1\" && out=\"$2\" && shift 2 && exec \"$@\" >\"$out\"",
                                     "sh", folder, outputFile, TVXPLAYER_PATH};
    args.insert(args.end(), playerArgs.begin(), playerArgs.end());
    return child.Start(args, env);
}

std::string ReadText(const std::string& path) {
    std::vector<uint8_t> bytes = ReadFile(path.c_str());
    return std::string(bytes.begin(), bytes.end());
}

// Polls a growing file until it holds the text or the time runs out.
bool WaitForText(const std::string& path, const std::string& text, int timeoutMs) {
    auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
    do {
        if (ReadText(path).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (Clock::now() < until);
    return false;
}

// A one-frame movie of version 8 running the words once on its first frame, then stopping.
std::vector<uint8_t> WordsMovie(const std::string& words) {
    ActionAssembler a;
    tvx::builder::EmitWords(a, words);
    a.Op("stop");
    MovieBuilder movie;
    movie.SetVersion(8).SetFrameRate(30 << 8).SetStageSize(200, 100);
    movie.AddTag(tvx::kTagFileAttributes, tvx::builder::TagWriter().U32(0));
    movie.AddTag(tvx::kTagActions, a.Build());
    movie.ShowFrame();
    return movie.Build();
}

// ---- the showcase in its window, named every way ----

struct PathForm {
    const char* name;
    // The working folder and the argument, from the checkout (make run's case) or from a private tree
    // holding a copy of the showcase.
    bool fromCheckout;
};

// Named by its form in test listings.
void PrintTo(const PathForm& form, std::ostream* out) { *out << form.name; }

class ShowcaseWindow : public PlayerWindow, public ::testing::WithParamInterface<PathForm> {};

TEST_P(ShowcaseWindow, ShowsTheBannerTheButtonAndTheSun) {
    using L = tvx::builder::ShowcaseLayout;
    LaunchHome home;
    const std::string odd = "sp ace \xC3\xA9t\xC3\xA9/\xE6\x97\xA5\xE6\x9C\xAC movie.tvx";
    std::string folder, argument;
    const std::string form = GetParam().name;
    if (GetParam().fromCheckout) {
        folder = TVX_SOURCE_DIR;
        argument = "examples/showcase.tvx";
    } else {
        const std::vector<uint8_t> bytes = tvx::builder::BuildShowcaseMovie();
        std::string placed = home.Write("tree/a/showcase.tvx", bytes);
        std::string oddPath = home.Write("tree/" + odd, bytes);
        home.MakeFolders("tree/a/b");
        if (form == "DotAndDotDot") {
            folder = home.root + "/tree", argument = "./a/../a/showcase.tvx";
        } else if (form == "Parent") {
            folder = home.root + "/tree/a/b", argument = "../showcase.tvx";
        } else if (form == "SpacesAndLetters") {
            folder = home.root + "/tree", argument = odd;
        } else {
            folder = "/", argument = LauncherFileUrl(oddPath);
        }
    }
    std::vector<std::string> env = Env();
    for (const std::string& e : home.Env()) env.push_back(e);
    env.push_back("SDL_AUDIODRIVER=dummy");
    Child player;
    const auto started = Clock::now();
    ASSERT_TRUE(StartPlayerIn(player, folder, {argument}, env, home.root + "/stdout"));
    Window window = WaitForWindow(kLaunchPatienceMs);
    ASSERT_NE(window, 0u) << player.Errors();

    auto near = [](uint32_t pixel, uint32_t want, int tolerance) {
        for (int shift : {16, 8, 0}) {
            int d = int((pixel >> shift) & 0xFF) - int((want >> shift) & 0xFF);
            if (d < -tolerance || d > tolerance) return false;
        }
        return true;
    };
    Screenshot shot;
    bool shown = WaitForPicture(display_, window, kLaunchPatienceMs, &shot, [&](const Screenshot& s) {
        if (s.width != L::kWidth || s.height != L::kHeight) return false;
        // The banner's gradient runs from purple at the left edge to teal at the right; the sun's centre is
        // its palest colour; the button shows its up face; the background lies below the lamps.
        return near(s.At(2, 10), 0x7828A0, 12) && near(s.At(547, 10), 0x14A0AA, 12) &&
               near(s.At(275, 10), 0x4664A5, 16) && near(s.At(460, 190), 0xFFFAC8, 16) &&
               s.At(L::kButtonX + 5, L::kButtonY + 5) == L::kUp && s.At(540, 390) == L::kBackground;
    });
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    RecordProperty("seconds_to_picture", std::to_string(seconds));
    EXPECT_TRUE(shown) << form << ": " << argument << " from " << folder << "; " << player.Errors();
    if (!shot.pixels.empty() && !shown) {
        ADD_FAILURE() << std::hex << "banner " << shot.At(2, 10) << " " << shot.At(547, 10) << ", sun "
                      << shot.At(460, 190) << ", button " << shot.At(L::kButtonX + 5, L::kButtonY + 5);
    }
    // Closing the window as a window manager does ends the program normally, with nothing to report.
    Atom protocols = XInternAtom(display_, "WM_PROTOCOLS", False);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, window, False, NoEventMask, &event);
    XFlush(display_);
    EXPECT_EQ(player.Wait(kLaunchPatienceMs), 0) << player.Errors();
    EXPECT_EQ(player.Errors(), "");
}

INSTANTIATE_TEST_SUITE_P(PathForms, ShowcaseWindow,
                         ::testing::Values(PathForm{"MakeRunFromTheCheckout", true}, PathForm{"DotAndDotDot", false},
                                           PathForm{"Parent", false}, PathForm{"SpacesAndLetters", false},
                                           PathForm{"EscapedFileUrl", false}),
                         [](const ::testing::TestParamInfo<PathForm>& info) { return std::string(info.param.name); });

// ---- a main movie failing after the window opened ----

// A network movie is read only once the window is open: when its load fails there, the program says so
// in one line and ends with 1, whether the server refuses it, cuts it (with or without a length), sends a
// corrupt compressed body or fewer bytes than a header, or no server answers.
TEST_F(PlayerWindow, AMainMovieFailingAfterTheWindowOpenedEndsWithOneLine) {
    MovieBuilder packed;
    packed.SetVersion(8).SetCompressed(true).SetStageSize(200, 100);
    packed.AddTag(300, std::vector<uint8_t>(20000, 0));
    for (int i = 0; i < 4; ++i) packed.ShowFrame();
    std::vector<uint8_t> corrupt = packed.Build();
    // Past the stream's first block, so that the header arrives intact and the damage is found late.
    for (size_t i = corrupt.size() / 2; i < corrupt.size() / 2 + 16 && i < corrupt.size(); ++i) corrupt[i] ^= 0x5A;
    MovieBuilder plain;
    plain.SetVersion(8).SetStageSize(200, 100);
    plain.AddTag(300, std::vector<uint8_t>(20000, 1));
    plain.ShowFrame();
    const std::vector<uint8_t> whole = plain.Build();

    tvx::test::HttpTestServer server([&](const tvx::test::HttpRecordedRequest& request) {
        if (request.path == "/corrupt.tvx") return tvx::test::HttpReply::Ok(std::string(corrupt.begin(), corrupt.end()));
        if (request.path == "/cut.tvx" || request.path == "/short.tvx") {
            tvx::test::HttpReply reply = tvx::test::HttpReply::Ok(std::string(whole.begin(), whole.end()));
            reply.cutAfter = int64_t(whole.size() / 2);
            // Without a length the transfer looks complete where it stops; only the movie's header knows.
            reply.sendLength = request.path == "/cut.tvx";
            return reply;
        }
        // Fewer bytes than a movie header: the window stayed blank for ever.
        if (request.path == "/tiny.tvx") return tvx::test::HttpReply::Ok("hello\n");
        return tvx::test::HttpReply::WithStatus(404);
    });
    ASSERT_TRUE(server.Start());
    // A port nobody listens on: the server's own, once it is gone, is the one sure to be free of ours.
    tvx::test::HttpTestServer gone([](const tvx::test::HttpRecordedRequest&) { return tvx::test::HttpReply::WithStatus(200); });
    ASSERT_TRUE(gone.Start());
    const std::string nobody = gone.Url("/m.tvx");
    gone.Stop();

    LaunchHome home;
    std::vector<std::string> env = Env();
    for (const std::string& e : home.Env()) env.push_back(e);
    for (const std::string& url : {server.Url("/missing.tvx"), server.Url("/corrupt.tvx"), server.Url("/cut.tvx"),
                                   server.Url("/short.tvx"), server.Url("/tiny.tvx"), nobody}) {
        Child player;
        ASSERT_TRUE(StartPlayerIn(player, home.root, {"--mute", url}, env, home.root + "/stdout"));
        EXPECT_EQ(player.Wait(kLaunchPatienceMs), 1) << url << ": " << player.Errors();
        std::string errors = player.Errors();
        EXPECT_EQ(errors.rfind("tvxplayer: " + url + ": ", 0), 0u) << errors;
        EXPECT_EQ(errors.find('\n'), errors.size() - 1) << "one line: " << errors;
    }
}

// ---- a first frame runs once per launch ----

class FirstLaunch : public ::testing::Test {
protected:
    LaunchHome home_;
    int launches_ = 0;
    // Runs the program without a screen in the folder; its exit code, its output in out.
    int Run(const std::string& folder, const std::vector<std::string>& args, std::string* out) {
        std::vector<std::string> env = home_.Env();
        env.push_back("SDL_AUDIODRIVER=dummy");
        env.push_back(std::string("LSAN_OPTIONS=print_suppressions=0:suppressions=") + LSAN_SUPPRESSIONS);
        std::vector<std::string> full = {"--headless", "--mute", "--trace"};
        full.insert(full.end(), args.begin(), args.end());
        Child player;
        const std::string output = home_.root + "/stdout-" + std::to_string(++launches_);
        if (!StartPlayerIn(player, folder, full, env, output)) return -2;
        int code = player.Wait(kLaunchPatienceMs);
        *out = ReadText(output);
        if (code != 0) *out += player.Errors();
        return code;
    }
};

// A launch counter kept in a local shared object and flushed on the first frame counts one per launch,
// whichever way the same file is named: the movie's URL, which names its storage, is the same each time.
TEST_F(FirstLaunch, AStoredLaunchCounterCountsOnePerLaunch) {
    const std::string movie = home_.Write("home/movies/count.tvx", WordsMovie(
        "'so' undefined 'launches' 2 $SharedObject 'getLocal' call setvar $so .data >r1 "
        "r1 .n typeOf 'undefined' == ! if:have r1 'n' 0 set L:have "
        "r1 'n' r1 .n 1 + set 0 $so 'flush' call pop "
        "'launch:' r1 .n + 1 'trace' callf pop"));
    struct Launch {
        std::string folder, argument;
    };
    const Launch launches[] = {
        {home_.root + "/home/movies", "count.tvx"},
        {home_.root + "/home", "./movies/../movies/count.tvx"},
        {"/", LauncherFileUrl(movie)},
    };
    int expected = 0;
    for (const Launch& launch : launches) {
        std::string out;
        EXPECT_EQ(Run(launch.folder, {"--frames", "4", launch.argument}, &out), 0) << launch.argument << ": " << out;
        EXPECT_EQ(out, "launch:" + std::to_string(++expected) + "\n") << launch.argument;
    }
}

// A network movie whose first frame loads variables from the server that served it reaches that server
// once per launch, for the movie and for the variables.
TEST_F(FirstLaunch, ANetworkMovieAsksItsServerOncePerLaunch) {
    ActionAssembler a;
    tvx::builder::EmitWords(a, "'lv' 0 'LoadVars' newf setvar $lv 'onLoad'");
    tvx::builder::EmitFunction(a, {"ok"}, "'vars:' $ok + ':' + @v + 1 'trace' callf pop");
    a.Op("setMember");
    tvx::builder::EmitWords(a, "'vars.txt' 1 $lv 'load' call pop");
    a.Op("stop");
    MovieBuilder built;
    built.SetVersion(8).SetFrameRate(30 << 8).SetStageSize(200, 100);
    built.AddTag(tvx::kTagFileAttributes, tvx::builder::TagWriter().U32(0));
    built.AddTag(tvx::kTagActions, a.Build());
    built.ShowFrame();
    const std::vector<uint8_t> bytes = built.Build();

    tvx::test::HttpServerOptions options;
    options.limitSeconds = 300;
    tvx::test::HttpTestServer server(
        [&](const tvx::test::HttpRecordedRequest& request) {
            if (request.path == "/movie.tvx") return tvx::test::HttpReply::Ok(std::string(bytes.begin(), bytes.end()));
            if (request.path == "/vars.txt") return tvx::test::HttpReply::Ok("v=hello", "text/plain");
            return tvx::test::HttpReply::WithStatus(404);
        },
        options);
    ASSERT_TRUE(server.Start());
    auto count = [&](const std::string& path) {
        int n = 0;
        for (const auto& r : server.Requests()) n += r.path == path;
        return n;
    };
    for (int launch = 1; launch <= 3; ++launch) {
        std::vector<std::string> env = home_.Env();
        env.push_back("SDL_AUDIODRIVER=dummy");
        env.push_back(std::string("LSAN_OPTIONS=print_suppressions=0:suppressions=") + LSAN_SUPPRESSIONS);
        // A file of its own per launch: what an earlier launch printed cannot answer for this one.
        const std::string output = home_.root + "/stdout-" + std::to_string(launch);
        Child player;
        ASSERT_TRUE(StartPlayerIn(player, "/", {"--headless", "--mute", "--trace", server.Url("/movie.tvx")}, env, output));
        EXPECT_TRUE(WaitForText(output, "vars:true:hello\n", kLaunchPatienceMs)) << ReadText(output) << player.Errors();
        // The window manager's close: the program ends normally.
        kill(player.pid, SIGTERM);
        EXPECT_EQ(player.Wait(kLaunchPatienceMs), 0) << player.Errors();
        EXPECT_EQ(ReadText(output), "vars:true:hello\n");
        EXPECT_EQ(count("/movie.tvx"), launch);
        EXPECT_EQ(count("/vars.txt"), launch);
    }
    EXPECT_EQ(server.RequestCount(), 6u);
}

}  // namespace
