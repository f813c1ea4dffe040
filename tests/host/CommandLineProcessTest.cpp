// The command line as people use it with other Linux programs: --help and --version, values of options
// given wrongly, "--" before a name that begins with '-', one movie at most, and a print file that cannot
// be written, told at start or while the movie prints; headless, the settings panel's questions answered
// at once. Every case runs the real program.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ActionAssembler.h"
#include "MovieBuilder.h"
#include "ScriptWords.h"
#include "TimelineTags.h"
#include "host/StandaloneApp.h"
#include "support/HttpTestServer.h"
#include "support/FailedLoadServers.h"
#include "support/LoopbackPeer.h"
#include "support/ProgramRig.h"

namespace {

namespace fs = std::filesystem;
using tvx::builder::ActionAssembler;
using tvx::builder::MovieBuilder;

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                std::streamsize(bytes.size()));
}

// A one-frame movie of 30 frames a second whose first frame runs the words.
std::vector<uint8_t> MovieRunning(const std::string& words, int frames = 1) {
    MovieBuilder movie;
    movie.SetVersion(8).SetFrameRate(30 << 8).SetStageSize(100, 80);
    movie.AddTag(9, tvx::builder::TagWriter().Rgb(250, 250, 250));
    ActionAssembler a;
    tvx::builder::EmitWords(a, words);
    movie.AddTag(12, a.Build());
    for (int i = 0; i < frames; ++i) movie.ShowFrame();
    return movie.Build();
}

std::vector<uint8_t> TracingMovie(const std::string& text) {
    return MovieRunning("'" + text + "' 1 'trace' callf pop stop");
}

struct Outcome {
    int code = -1;
    std::string out;
    std::string err;
};

class CommandLine : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home_.Valid());
        dir_ = home_.path + "/work";
        fs::create_directories(dir_);
        WriteBytes(dir_ + "/m.tvx", TracingMovie("m"));
        WriteBytes(dir_ + "/-dash.tvx", TracingMovie("dash"));
    }
    // The program with these arguments, from the work folder, without a screen or sound device (more
    // variables may replace those): what it wrote and its exit code, once it ended within the time.
    Outcome Start(const std::vector<std::string>& args, const std::vector<std::string>& more = {},
                  int timeoutMs = tvx::testing::kPatienceMs) {
        tvx::testing::Program player;
        tvx::testing::Program::Options options;
        options.captureOutput = true;
        options.workingFolder = dir_;
        std::vector<std::string> argv = {program_};
        argv.insert(argv.end(), args.begin(), args.end());
        Outcome run;
        std::vector<std::string> env = home_.EnvWith({"SDL_AUDIODRIVER=dummy", "SDL_VIDEODRIVER=dummy"});
        env.insert(env.end(), more.begin(), more.end());
        if (!player.Start(argv, env, options)) return run;
        const auto until = tvx::testing::SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
        for (const std::string& line : player.Rest(timeoutMs)) run.out += line + "\n";
        run.code = player.Wait(tvx::testing::MsLeft(until));
        run.err = player.Errors();
        return run;
    }
    tvx::testing::PrivateHome home_{"tvx-cli"};
    std::string dir_;
    std::string program_ = TVXPLAYER_PATH;
};

TEST_F(CommandLine, HelpAndVersionAnswerOnStandardOutput) {
    const Outcome version = Start({"--version"});
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.out, "tvxplayer (Brambletun Tavro Player) 8.0.22.0\n");
    EXPECT_EQ(version.err, "");
    const Outcome v = Start({"-V"});
    EXPECT_EQ(v.code, 0);
    EXPECT_EQ(v.out, version.out);

    const Outcome help = Start({"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(help.out.rfind("Usage: tvxplayer [OPTION]... [MOVIE]\n", 0), 0u) << help.out;
    const Outcome h = Start({"-h"});
    EXPECT_EQ(h.code, 0);
    EXPECT_EQ(h.out, help.out);
    // Every option has its line, which says what it does: the option's form, blanks, then words.
    const char* forms[] = {"-h, --help",          "-V, --version",        "--summary",
                           "--headless",          "--mute",               "--trace",
                           "--frames N",          "--print-to FILE",      "--synthetic-camera[=FORMATS]",
                           "--verify-package FILE", "--"};
    for (const char* form : forms) {
        const std::string text = help.out;
        size_t at = 0;
        bool found = false;
        while ((at = text.find(form, at)) != std::string::npos) {
            const size_t lineStart = text.rfind('\n', at) + 1;
            const size_t end = at + std::strlen(form);
            const bool leadsItsLine = text.find_first_not_of(' ', lineStart) == at;
            const size_t words = text.find_first_not_of(' ', end);
            if (leadsItsLine && text[end] == ' ' && words != std::string::npos && text[words] != '\n' &&
                text.find('\n', end) - words > 10) {
                found = true;
                break;
            }
            at = end;
        }
        EXPECT_TRUE(found) << form << " has no line of its own in:\n" << help.out;
    }
}

// Without --headless the player needs a display: with none (DISPLAY unset, or naming no server) it says so
// in the one line it says when told to use X alone, and ends with 1 within seconds (it played unseen on
// SDL's offscreen driver until killed). A video driver the person names is used as asked, and --headless
// plays without a display.
TEST_F(CommandLine, WithoutADisplayOnlyAHeadlessRunPlays) {
    // A display number no server answers at on this machine.
    int number = 4000;
    auto taken = [](int n) {
        return fs::exists("/tmp/.X11-unix/X" + std::to_string(n)) || fs::exists("/tmp/.X" + std::to_string(n) + "-lock");
    };
    while (taken(number)) ++number;
    const std::vector<std::string> noDisplay = {"DISPLAY=", "WAYLAND_DISPLAY=", "SDL_VIDEODRIVER="};
    const int bound = tvx::testing::kTimedExits ? 20000 : tvx::testing::kPatienceMs;
    const Outcome x11 = Start({"m.tvx"}, {"DISPLAY=", "WAYLAND_DISPLAY=", "SDL_VIDEODRIVER=x11"}, bound);
    ASSERT_EQ(x11.code, 1) << x11.err;
    ASSERT_EQ(x11.err.rfind("tvxplayer: no display: ", 0), 0u) << x11.err;
    struct Case {
        const char* name;
        std::vector<std::string> env, args;
        int code;
        std::string out, err;
    };
    const Case cases[] = {
        {"no DISPLAY", noDisplay, {"m.tvx"}, 1, "", x11.err},
        {"a DISPLAY no server answers", {"DISPLAY=:" + std::to_string(number), "WAYLAND_DISPLAY=", "SDL_VIDEODRIVER="},
         {"m.tvx"}, 1, "", x11.err},
        {"--headless", noDisplay, {"--headless", "--trace", "--frames", "1", "m.tvx"}, 0, "m\n", ""},
        {"a driver named", {"DISPLAY=", "WAYLAND_DISPLAY=", "SDL_VIDEODRIVER=offscreen"},
         {"--trace", "--frames", "1", "m.tvx"}, 0, "m\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome run = Start(c.args, c.env, bound);
        EXPECT_EQ(run.code, c.code) << run.err;
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
    }
}

// A command line that cannot be followed names what is wrong and exits 2 before any window; an option
// the program knows is never called unknown.
TEST_F(CommandLine, FaultsOfTheCommandLineAreNamedAndExitWithTwo) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> told;  // each in the first line of standard error
    };
    const Case cases[] = {
        {{"--frames", "abc", "m.tvx"}, {"'--frames'", "'abc'"}},
        {{"--frames", "0", "m.tvx"}, {"'--frames'", "'0'"}},
        {{"--frames=-3", "m.tvx"}, {"'--frames'", "'-3'"}},
        {{"--frames", "99999999999", "m.tvx"}, {"'--frames'", "'99999999999'"}},
        {{"--frames", "12x", "m.tvx"}, {"'--frames'", "'12x'"}},
        {{"m.tvx", "--frames"}, {"'--frames'", "none was given"}},
        {{"m.tvx", "--print-to"}, {"'--print-to'", "none was given"}},
        {{"--print-to=", "m.tvx"}, {"'--print-to'", "''"}},
        {{"--verify-package"}, {"'--verify-package'", "none was given"}},
        {{"--mute=yes", "m.tvx"}, {"'--mute'", "'yes'"}},
        {{"--synthetic-camera=big", "m.tvx"}, {"'--synthetic-camera'", "'big'"}},
        {{"--bogus", "m.tvx"}, {"unknown option '--bogus'"}},
        {{"-x", "m.tvx"}, {"unknown option '-x'"}},
        // Without "--" a name that begins with '-' is an option, and the line says how to name the movie.
        {{"-dash.tvx"}, {"unknown option '-dash.tvx'", "'--'"}},
        {{"m.tvx", "other.tvx"}, {"only one movie may be given", "'m.tvx'", "'other.tvx'"}},
        {{"--", "m.tvx", "-dash.tvx"}, {"only one movie may be given", "'-dash.tvx'"}},
        {{"--summary"}, {"'--summary'", "movie"}},
        {{"--verify-package", "p.pkg", "m.tvx"}, {"'--verify-package'", "'m.tvx'"}},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& a : c.args) shown += " [" + a + "]";
        SCOPED_TRACE(shown);
        const Outcome run = Start(c.args);
        EXPECT_EQ(run.code, 2) << run.err;
        EXPECT_EQ(run.out, "");
        const std::string first = run.err.substr(0, run.err.find('\n'));
        EXPECT_EQ(first.rfind("tvxplayer: ", 0), 0u) << run.err;
        for (const std::string& told : c.told) EXPECT_NE(first.find(told), std::string::npos) << told << " in " << run.err;
        if (c.told[0].rfind("unknown", 0) != 0) {
            EXPECT_EQ(run.err.find("unknown"), std::string::npos) << run.err;
        }
        EXPECT_NE(run.err.find("tvxplayer --help"), std::string::npos) << run.err;
    }
}

// As every GNU program reads its command line: a long option may be cut short while no other option
// begins the same way, short options may be bundled (the first that ends the program wins), and a count out
// of range names the range.
TEST_F(CommandLine, AbbreviationsBundlesAndRangesAsGnuProgramsTakeThem) {
    const std::string version = "tvxplayer (Brambletun Tavro Player) 8.0.22.0\n";
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string out;               // what standard output begins with
        std::vector<std::string> told;  // each in the first line of standard error (none: it is empty)
    };
    const Case cases[] = {
        {{"-hV"}, 0, "Usage: tvxplayer [OPTION]... [MOVIE]\n", {}},
        {{"-Vh"}, 0, version, {}},
        {{"--vers"}, 0, version, {}},
        {{"--fra", "1", "--head", "--mu", "--tr", "m.tvx"}, 0, "m\n", {}},
        {{"m.tvx", "--fra=1", "--headless", "--mute", "--trace"}, 0, "m\n", {}},
        {{"--frames", "3000000000", "m.tvx"}, 2, "", {"'--frames'", "'3000000000'", "1 to 2147483647"}},
        {{"--fr", "0", "m.tvx"}, 2, "", {"'--frames'", "'0'", "1 to 2147483647"}},
        {{"--h", "m.tvx"}, 2, "", {"'--h'", "ambiguous", "'--help'", "'--headless'"}},
        {{"--ver", "p.pkg"}, 2, "", {"'--ver'", "ambiguous", "'--version'", "'--verify-package'"}},
        {{"--mu=yes", "m.tvx"}, 2, "", {"'--mute'", "'yes'"}},
        {{"m.tvx", "--fra"}, 2, "", {"'--frames'", "none was given"}},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& a : c.args) shown += " [" + a + "]";
        SCOPED_TRACE(shown);
        const Outcome run = Start(c.args);
        EXPECT_EQ(run.code, c.code) << run.err;
        EXPECT_EQ(run.out.rfind(c.out, 0), 0u) << run.out;
        if (c.told.empty()) {
            EXPECT_EQ(run.err, "");
            continue;
        }
        const std::string first = run.err.substr(0, run.err.find('\n'));
        EXPECT_EQ(first.rfind("tvxplayer: ", 0), 0u) << run.err;
        for (const std::string& told : c.told) EXPECT_NE(first.find(told), std::string::npos) << told << " in " << run.err;
        EXPECT_NE(run.err.find("tvxplayer --help"), std::string::npos) << run.err;
    }
}

// What follows "--" is the movie even when it begins with '-' (and a second name there is a second movie);
// options may follow the movie, and a value may follow '='. Counts read as spoken: "1 frame", "1 tag".
TEST_F(CommandLine, DoubleDashEndsTheOptionsAndCountsAreSpelledAsSpoken) {
    MovieBuilder bare;
    bare.SetVersion(8).SetFrameRate(30 << 8).SetStageSize(100, 80).SetFrameCount(0);
    WriteBytes(dir_ + "/bare.tvx", bare.Build());
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string out;  // what standard output begins with
        std::string err;  // what standard error holds
    };
    const Case cases[] = {
        {{"--headless", "--mute", "--trace", "--frames", "1", "--", "-dash.tvx"}, 0, "dash\n", ""},
        {{"m.tvx", "--headless", "--mute", "--trace", "--frames=1"}, 0, "m\n", ""},
        {{"--headless", "--trace", "--", "-dash.tvx", "--frames=1"}, 2, "", "'--frames=1'"},
        {{"--summary", "--", "-dash.tvx"},
         0,
         "-dash.tvx: TVX 8, stage 100x80, 30.00 fps (33 ms per frame), 1 frame (1 shown), ",
         ""},
        {{"--summary", "bare.tvx"}, 0, "bare.tvx: TVX 8, stage 100x80, 30.00 fps (33 ms per frame), 0 frames (0 shown), 1 tag, ", ""},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& a : c.args) shown += " [" + a + "]";
        SCOPED_TRACE(shown);
        const Outcome run = Start(c.args);
        EXPECT_EQ(run.code, c.code) << run.err;
        EXPECT_EQ(run.out.rfind(c.out, 0), 0u) << run.out;
        if (c.err.empty()) {
            EXPECT_EQ(run.err, "");
        } else {
            EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
        }
    }
}

// --frames N runs frames 1 to N of a movie of more, the first entered as the movie starts, and then quits
// as a movie's quit does: what the movie stored without a flush (in frame 1) is written.
TEST_F(CommandLine, FramesRunsThatManyFramesThenQuits) {
    MovieBuilder movie;
    movie.SetVersion(8).SetFrameRate(30 << 8).SetStageSize(100, 80);
    for (int k = 1; k <= 5; ++k) {
        ActionAssembler a;
        if (k == 1)
            tvx::builder::EmitWords(a,
                                    "'so' undefined 'kept' 2 $SharedObject 'getLocal' call setvar "
                                    "$so .data 'stored' 'yes' set");
        a.PushString("frame " + std::to_string(k)).Op("trace");
        movie.AddTag(12, a.Build());
        movie.ShowFrame();
    }
    WriteBytes(dir_ + "/five.tvx", movie.Build());
    struct Case {
        const char* frames;
        std::string out;
    };
    const Case cases[] = {
        {"1", "frame 1\n"},
        {"3", "frame 1\nframe 2\nframe 3\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("--frames ") + c.frames);
        fs::remove_all(home_.DataHome());
        fs::create_directories(home_.DataHome());
        const Outcome run = Start({"--headless", "--mute", "--trace", "--frames", c.frames, "five.tvx"});
        EXPECT_EQ(run.code, 0) << run.err;
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, "");
        bool stored = false;
        for (const auto& e : fs::recursive_directory_iterator(home_.DataHome()))
            stored = stored || e.path().filename() == "kept.sol";
        EXPECT_TRUE(stored) << "no kept.sol under " << home_.DataHome();
    }
}

// A movie that cannot play is refused in one line saying what happened, with exit code 1: a file that is no
// regular file, a URL of a scheme the player does not load, a host that cannot be found, a server that
// refuses the connection, one that answers with a refusing status, one that sends half a movie whose first
// frame lies past the half (ending the response, or holding the rest: refused by the length it declares,
// where the program used to wait for good). Nothing leaves the machine: the host's one label is 64 letters
// long, more than a name server query can carry, so the resolver refuses it without asking one; and the
// refusing port is held bound by the test, without listening.
TEST_F(CommandLine, RefusalsSayWhatHappened) {
    const int held = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(held, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(held, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(getsockname(held, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string port = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    const std::string host(64, 'a');
    // 1,350 bytes, whose first frame ends near the end.
    auto movieWith = [](size_t filler) {
        MovieBuilder movie;
        movie.SetVersion(8).SetFrameRate(30 << 8).SetStageSize(100, 80);
        movie.AddTag(77, std::vector<uint8_t>(filler, 7), true);
        movie.ShowFrame();
        return movie.Build();
    };
    std::vector<uint8_t> half = movieWith(1350 - movieWith(0).size());
    ASSERT_EQ(half.size(), 1350u);
    half.resize(675);
    tvx::test::HttpTestServer server([&](const tvx::test::HttpRecordedRequest& request) {
        if (request.path != "/half.tvx" && request.path != "/held.tvx") return tvx::test::HttpReply::WithStatus(404);
        tvx::test::HttpReply reply = tvx::test::HttpReply::Ok(std::string(half.begin(), half.end()));
        // The rest is never sent: the length it declares tells already that the first frame cannot come.
        if (request.path == "/held.tvx") reply.trickleBytes = reply.holdAfter = 100;
        return reply;
    });
    ASSERT_TRUE(server.Start());
    struct Case {
        std::string movie;
        std::string told;
    };
    const Case cases[] = {
        {"/dev/zero", "not a regular file"},
        {"gopher://x/y",
         "the player does not load gopher URLs, only files and file, http, https and ftp URLs"},
        {"ftp://" + host + "/m.tvx", "host '" + host + "' not found"},
        {"http://" + port + "/m.tvx", "cannot connect to " + port + ": Connection refused"},
        {server.Url("/m.tvx"), "HTTP status 404"},
        {server.Url("/half.tvx"), "truncated movie: 675 of 1350 bytes"},
        {server.Url("/held.tvx"), "truncated movie: 675 of 1350 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.movie);
        const Outcome run = Start({"--headless", "--mute", c.movie}, {"no_proxy=*", "NO_PROXY=*"});
        EXPECT_EQ(run.code, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "tvxplayer: " + c.movie + ": " + c.told + "\n");
    }
    close(held);
}

// A movie on the network whose load fails on the way is refused in one line naming what happened, with
// exit code 1 (each was told "the movie could not be loaded"): an https:// URL of a plain HTTP server, an
// untrusted certificate (the test's own, self-signed), each with the TLS library's reason as OpenSSL's own
// client finds it; a server that closes the connection without an answer; one that dies inside the body
// before the first frame is whole; redirects that go round in a loop, and more than 20 of them.
TEST_F(CommandLine, FailedLoadsNameWhatHappened) {
    const std::vector<uint8_t> movie = MovieRunning("stop", 60);
    tvx::testing::FailedLoadServers servers(movie, 4);
    ASSERT_TRUE(servers.Start());
    for (const auto& c : servers.Cases()) {
        SCOPED_TRACE(c.url);
        const Outcome run = Start({"--headless", "--mute", c.url}, {"no_proxy=*", "NO_PROXY=*"});
        EXPECT_EQ(run.code, 1);
        EXPECT_EQ(run.out, "");
        const std::string line = "tvxplayer: " + c.url + ": " + c.told;
        if (c.reason.empty()) {
            EXPECT_EQ(run.err, line + "\n");
        } else {
            EXPECT_EQ(run.err.rfind(line, 0), 0u) << run.err;
            EXPECT_TRUE(run.err.size() > line.size() + c.reason.size() &&
                        run.err.compare(run.err.size() - c.reason.size() - 1, std::string::npos, c.reason + "\n") == 0 &&
                        run.err.find('\n') == run.err.size() - 1)
                << run.err << "does not end with " << c.reason;
        }
    }
}

// Every line the program writes is whole, however long what it names: the refusal of a URL of 480 or 900
// letters (its line was cut at 522 bytes, the reason with it), and what the system's loader says of a library
// it finds in a folder of a long path but cannot load (cut at 256 bytes for the window system's library, at 512
// for the network's). The loader's words are what it says to this test for the same file.
TEST_F(CommandLine, LinesAreWholeWhateverTheirLength) {
    tvx::test::HttpTestServer server(
        [](const tvx::test::HttpRecordedRequest&) { return tvx::test::HttpReply::WithStatus(404); });
    ASSERT_TRUE(server.Start());
    for (const size_t letters : {480, 900}) {
        const std::string url = server.Url("/" + std::string(letters, 'q'));
        const Outcome run = Start({"--headless", "--mute", url}, {"no_proxy=*", "NO_PROXY=*"});
        EXPECT_EQ(run.code, 1);
        EXPECT_EQ(run.err, "tvxplayer: " + url + ": HTTP status 404\n");
    }

    std::string folder = home_.path;
    for (int i = 0; i < 3; ++i) folder += "/" + std::string(200, 'l');
    fs::create_directories(folder);
    auto unloadable = [&](const char* name) {
        const std::string path = folder + "/" + name;
        WriteBytes(path, {'n', 'o', '\n'});
        EXPECT_EQ(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL), nullptr) << path;
        const char* why = dlerror();
        return std::string(why != nullptr ? why : "");
    };
    const std::string path = "LD_LIBRARY_PATH=" + folder;
    const std::string windows = unloadable("libSDL2-2.0.so.0");
    ASSERT_GT(windows.size(), 600u);
    Outcome run = Start({"--headless", "--mute", "m.tvx"}, {path});
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err, "tvxplayer: no window system: " + windows + "\n");

    // The network's library has two names: the loader's words for the last one tried end the line.
    std::remove((folder + "/libSDL2-2.0.so.0").c_str());
    const std::string network[] = {unloadable("libcurl.so.4"), unloadable("libcurl-gnutls.so.4")};
    const std::string url = server.Url("/m.tvx");
    run = Start({"--headless", "--mute", url}, {path, "no_proxy=*", "NO_PROXY=*"});
    EXPECT_EQ(run.code, 1);
    const std::string told = "tvxplayer: network loads unavailable: ";
    const size_t end = run.err.find('\n');
    const std::string first = run.err.substr(0, end);
    EXPECT_TRUE(first == told + network[0] || first == told + network[1]) << first;
    EXPECT_EQ(run.err.substr(end + 1), "tvxplayer: " + url + ": the movie could not be loaded\n");
}

// A movie named by its URL whose first frame came is taken, and stays: one whose own header says it came
// whole plays without a word, whatever length its server declared; one whose later frames never came (the
// connection ended, or the response was shorter than the movie) plays what did, the one line saying the rest
// did not arrive. Each goes into the recent list. Each used to end the program with status 1.
TEST_F(CommandLine, AMovieTakenOverHttpStaysWhenItsTransferFails) {
    const std::string words = "'taken' 1 'trace' callf pop stop";
    const std::vector<uint8_t> movie = MovieRunning(words, 40);
    // Cut inside the later frames.
    tvx::testing::LateFailureServer server(movie, MovieRunning(words).size() - 2 + 20);
    ASSERT_TRUE(server.Start());
    for (const auto& c : server.Cases()) {
        const std::string& url = c.url;
        SCOPED_TRACE(url);
        tvx::testing::Program player;
        tvx::testing::Program::Options options;
        options.captureOutput = true;
        options.workingFolder = dir_;
        std::vector<std::string> argv = {program_, "--headless", "--mute", "--trace", url};
        // The whole movie is told nothing, however long it plays.
        if (c.told.empty()) argv.insert(argv.begin() + 1, {"--frames", "30"});
        ASSERT_TRUE(player.Start(
            argv,
            home_.EnvWith({"SDL_AUDIODRIVER=dummy", "SDL_VIDEODRIVER=dummy", "no_proxy=*", "NO_PROXY=*"}),
            options));
        ASSERT_EQ(player.Line(), "taken") << player.Errors();
        if (!c.told.empty()) {
            ASSERT_TRUE(tvx::testing::WaitUntil([&] {
                return player.Errors().find('\n') != std::string::npos || player.Ended();
            })) << "no line came";
            EXPECT_EQ(player.Errors(),
                      "tvxplayer: " + url + ": the rest of the movie did not arrive (" + c.told + ")\n");
            ASSERT_FALSE(player.Ended()) << "the movie taken went with its load";
            player.Signal(SIGTERM);
        }
        EXPECT_EQ(player.Wait(), 0);
        if (c.told.empty()) {
            EXPECT_EQ(player.Errors(), "");
        }
        std::ifstream registry(home_.ConfigHome() + "/tvxplayer/registry");
        const std::string listed((std::istreambuf_iterator<char>(registry)),
                                 std::istreambuf_iterator<char>());
        EXPECT_NE(listed.find("RecentMovie1=" + url + "\n"), std::string::npos) << listed;
    }
}

// A projector started with --summary and no movie summarises the movie it carries, under its own name.
TEST_F(CommandLine, AProjectorSummarisesTheMovieItCarries) {
    std::ifstream program(TVXPLAYER_PATH, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(program)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(bytes.empty());
    const std::vector<uint8_t> movie = TracingMovie("carried");
    bytes.insert(bytes.end(), movie.begin(), movie.end());
    for (uint32_t word : {tvx::kProjectorMagic, uint32_t(movie.size())})
        for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(word >> (8 * i)));
    WriteBytes(dir_ + "/projector", bytes);
    ASSERT_EQ(chmod((dir_ + "/projector").c_str(), 0755), 0);
    program_ = fs::canonical(dir_ + "/projector").string();
    const Outcome run = Start({"--summary"});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out.rfind(
                  program_ + ": TVX 8, stage 100x80, 30.00 fps (33 ms per frame), 1 frame (1 shown), ", 0),
              0u)
        << run.out;
}

// A print file whose folder is missing or cannot be written is refused before the movie plays, in one
// line naming the file (a relative name as the absolute path it stands for).
TEST_F(CommandLine, APrintFileThatCannotBeWrittenIsRefusedAtStart) {
    WriteBytes(dir_ + "/plain", {1, 2, 3});
    struct Case {
        std::string given;
        std::string path;
        std::string why;
    };
    std::vector<Case> cases = {
        {"none/out.pdf", dir_ + "/none/out.pdf", "No such file or directory"},
        {dir_ + "/plain/out.pdf", dir_ + "/plain/out.pdf", "Not a directory"},
        {".", dir_ + "/.", "Is a directory"},
        // Not even the superuser makes files there.
        {"/proc/out.pdf", "/proc/out.pdf", ""},
    };
    if (geteuid() != 0) {
        fs::create_directories(dir_ + "/locked");
        chmod((dir_ + "/locked").c_str(), 0500);
        cases.push_back({"locked/out.pdf", dir_ + "/locked/out.pdf", "Permission denied"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        const Outcome run = Start({"--headless", "--mute", "--trace", "--frames", "1", "--print-to", c.given, "m.tvx"});
        EXPECT_EQ(run.code, 1);
        EXPECT_EQ(run.out, "") << "the movie did not play";
        const std::string line = "tvxplayer: cannot print to " + c.path + ": " + c.why;
        EXPECT_EQ(run.err.rfind(line, 0), 0u) << run.err;
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
    }
    // Nothing was left behind where the file could have been made.
    for (const auto& e : fs::directory_iterator(dir_))
        EXPECT_EQ(e.path().filename().string().find(".part"), std::string::npos) << e.path();
}

// The folder of the print file removed while the movie plays: a job not yet started is refused (start
// answers false), and a started job cannot be written; either print that never reaches the print file ends
// the program with the line and exit code 1, through the one way out: what the movie stored without a flush
// is written (it used to be dropped). The refused job ended the run with 0, as the movie's quit. Either
// failure is told in the window too, in the message dialog. The movie goes on once the file "go" appears
// beside it.
TEST_F(CommandLine, APrintFileLostWhileTheMoviePlaysRefusesTheJobOrEndsTheProgram) {
    // Frame 1 stores a value in a shared object, unflushed, and runs `first`; frames 2 and 3 ask for go.txt
    // until its variable arrives, then run `then`, and quit when asked to.
    auto movie = [](const std::string& first, const std::string& then, bool quits) {
        MovieBuilder m;
        m.SetVersion(8).SetFrameRate(30 << 8).SetStageSize(100, 80);
        m.AddTag(9, tvx::builder::TagWriter().Rgb(250, 250, 250));
        ActionAssembler a1, a2, a3;
        tvx::builder::EmitWords(a1, "'so' undefined 'kept' 2 $SharedObject 'getLocal' call setvar "
                                    "$so .data 'stored' 'yes' set 'pj' 0 'PrintJob' newf setvar " +
                                        first + " 'ready' 1 'trace' callf pop");
        m.AddTag(12, a1.Build());
        m.ShowFrame();
        tvx::builder::EmitWords(a2, "$go '1' == ! if:wait " + then);
        if (quits) a2.GetUrl("TVCommand:quit", "");
        tvx::builder::EmitWords(a2, "stop jmp:end L:wait 'go.txt' '_level0'");
        a2.GetUrlFromStack(0x80);
        a2.Label("end");
        m.AddTag(12, a2.Build());
        m.ShowFrame();
        a3.GotoFrame(1);
        a3.Op("play");
        m.AddTag(12, a3.Build());
        m.ShowFrame();
        return m.Build();
    };
    struct Case {
        const char* name;
        std::string first, then;
        bool quits;
        std::vector<std::string> out;
        int code;
        const char* told;
        const char* statement;
    };
    const Case cases[] = {
        {"refused.tvx", "", "'start:' 0 $pj 'start' call + 1 'trace' callf pop ", true,
         {"ready", "start:false"}, 1, "cannot print to ", "The print job could not be started."},
        // The movie does not quit: the lost job ends the program.
        {"lost.tvx", "'start:' 0 $pj 'start' call + 1 'trace' callf pop",
         "'added:' 0 1 $pj 'addPage' call + 1 'trace' callf pop 0 $pj 'send' call pop", false,
         {"start:true", "ready", "added:true"}, 1, "could not print to ", "The pages could not be printed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = dir_ + "/prints";
        fs::create_directories(folder);
        fs::remove(dir_ + "/go.txt");
        fs::remove_all(home_.DataHome());
        fs::create_directories(home_.DataHome());
        const std::string log = home_.path + "/dialogs.log", answers = home_.path + "/answers";
        fs::remove(log);
        WriteBytes(answers, {'b', 'u', 't', 't', 'o', 'n', ' ', '1', '\n'});
        WriteBytes(dir_ + "/" + c.name, movie(c.first, c.then, c.quits));
        tvx::testing::Program player;
        tvx::testing::Program::Options options;
        options.captureOutput = true;
        options.workingFolder = dir_;
        ASSERT_TRUE(player.Start({TVXPLAYER_PATH, "--headless", "--mute", "--trace", "--print-to", "prints/out.pdf",
                                  c.name},
                                 home_.AnsweredPlayerEnv(answers, log), options));
        std::vector<std::string> lines;
        for (std::string line; (lines.empty() || lines.back() != "ready") && player.ReadLine(&line);)
            lines.push_back(line);
        ASSERT_FALSE(lines.empty()) << player.Errors();
        ASSERT_EQ(lines.back(), "ready") << player.Errors();
        fs::remove_all(folder);
        WriteBytes(dir_ + "/go.txt", {'g', 'o', '=', '1'});
        for (const std::string& line : player.Rest()) lines.push_back(line);
        EXPECT_EQ(lines, c.out) << player.Errors();
        EXPECT_EQ(player.Wait(), c.code) << player.Errors();
        const std::string err = player.Errors();
        // The system's reason: the folder is gone.
        const std::string reason = c.told + folder + "/out.pdf: No such file or directory";
        EXPECT_EQ(err, "tvxplayer: " + reason + "\n");
        EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line: " << err;
        // The message dialog over the window said the same, once.
        std::ifstream logged(log);
        std::vector<std::string> dialogs;
        for (std::string line; std::getline(logged, line);) dialogs.push_back(line);
        EXPECT_EQ(dialogs.size(), 1u);
        for (const std::string& dialog : dialogs) {
            EXPECT_EQ(dialog.rfind("{\"kind\":\"message\"", 0), 0u) << dialog;
            EXPECT_NE(dialog.find("\"texts\":[\"" + std::string(c.statement) + "\",\"" + reason + "\"]"),
                      std::string::npos)
                << dialog;
        }
        // What the movie stored was written as it ended.
        bool stored = false;
        for (const auto& e : fs::recursive_directory_iterator(home_.DataHome()))
            stored = stored || e.path().filename() == "kept.sol";
        EXPECT_TRUE(stored) << "no kept.sol under " << home_.DataHome();
    }
}

// Headless no one sees the settings panel, nor is anyone there to consent: each question a movie raises is
// answered at once, as the manual says. The camera and microphone are refused (the movie hears
// Camera.Muted and Microphone.Muted within a second), also when the movie opened the settings page first
// (it closes as its OK closes it, and the question behind it is answered); the data of another domain is
// refused too (an old movie's load from a sibling host, which asks, hears that it failed). Each waited
// for good, the panel up on a stage no one sees.
TEST_F(CommandLine, HeadlessEveryQuestionOfTheSettingsPanelIsAnsweredAtOnce) {
    // A movie of a stage the panel fits on, which traces each status its camera and microphone hear,
    // with whether it came within a second of asking; with `page`, it opens the settings page first.
    auto capturing = [](bool page) {
        MovieBuilder movie;
        movie.SetVersion(8).SetFrameRate(30 << 8).SetStageSize(400, 300);
        ActionAssembler a;
        if (page) tvx::builder::EmitWords(a, "1 1 $System 'showSettings' call pop");
        tvx::builder::EmitWords(a, "'asked' getTime setvar 'c' 0 $Camera 'get' call setvar "
                                   "'m' 0 $Microphone 'get' call setvar $c 'onStatus'");
        tvx::builder::EmitFunction(a, {"info"}, "$info .code ':' + getTime $asked - 1000 < + 1 'trace' callf pop");
        tvx::builder::EmitWords(a, "set $m 'onStatus' $c .onStatus set");
        tvx::builder::AddVideoStream(movie, {.id = 1, .frames = 1, .width = 160, .height = 120, .codec = 2});
        tvx::builder::PlaceDesc video;
        video.depth = 1;
        video.character = 1;
        video.name = "v";
        tvx::builder::AddPlace(movie, video);
        tvx::builder::EmitWords(a, "$c 1 $v 'attachVideo' call pop $m 1 $_root 'attachAudio' call pop stop");
        movie.AddTag(12, a.Build());
        movie.ShowFrame();
        return movie.Build();
    };
    WriteBytes(dir_ + "/capture.tvx", capturing(false));
    WriteBytes(dir_ + "/page.tvx", capturing(true));
    // The microphone: SDL's disk driver recording a second of silence.
    WriteBytes(dir_ + "/silence.raw", std::vector<uint8_t>(16000));
    const std::vector<std::string> devices = {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILEIN=" + dir_ + "/silence.raw",
                                              "SDL_DISKAUDIOFILE=" + dir_ + "/out.raw"};
    for (const char* name : {"capture.tvx", "page.tvx"}) {
        SCOPED_TRACE(name);
        const Outcome run = Start({"--headless", "--mute", "--trace", "--frames", "30", "--synthetic-camera", name}, devices);
        EXPECT_EQ(run.code, 0) << run.err;
        EXPECT_EQ(run.out, "Camera.Muted:true\nMicrophone.Muted:true\n") << run.err;
    }

    // A movie of version 6 at www.x.localhost loads variables from ftp.x.localhost, of its superdomain:
    // its player asks whether it may (both names are the loopback's own). The answer comes within the
    // run's second, after two loads from the server.
    std::string oldMovie;
    tvx::test::HttpTestServer server([&](const tvx::test::HttpRecordedRequest& request) {
        if (request.path == "/old.tvx") return tvx::test::HttpReply::Ok(oldMovie);
        if (request.path == "/data.txt") return tvx::test::HttpReply::Ok("a=1", "text/plain");
        return tvx::test::HttpReply::WithStatus(404);
    });
    ASSERT_TRUE(server.Start());
    const std::string port = std::to_string(server.Port());
    MovieBuilder old;
    old.SetVersion(6).SetFrameRate(30 << 8).SetStageSize(400, 300);
    ActionAssembler a;
    tvx::builder::EmitWords(a, "'lv' 0 'LoadVars' newf setvar $lv 'onLoad'");
    tvx::builder::EmitFunction(a, {"ok"}, "'loaded:' $ok + 1 'trace' callf pop");
    tvx::builder::EmitWords(a, "set 'http://ftp.x.localhost:" + port + "/data.txt' 1 $lv 'load' call pop stop");
    old.AddTag(12, a.Build());
    old.ShowFrame();
    const std::vector<uint8_t> bytes = old.Build();
    oldMovie.assign(bytes.begin(), bytes.end());
    const Outcome run = Start({"--headless", "--mute", "--trace", "--frames", "30",
                               "http://www.x.localhost:" + port + "/old.tvx"},
                              {"no_proxy=*", "NO_PROXY=*"});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, "loaded:false\n") << run.err;
}

}  // namespace
