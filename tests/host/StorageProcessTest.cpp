// Local storage as separate runs of the tvxplayer program see it: what one headless run stores the next
// reads back, and two running players call each other through LocalConnection. HOME, the XDG folders and
// the LocalConnection namespace are the test's own; trace() lines arrive on standard output (--trace).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ActionAssembler.h"
#include "MovieBuilder.h"
#include "ScriptWords.h"
#include "support/HttpTestServer.h"
#include "support/ProgramRig.h"

namespace {

namespace fs = std::filesystem;
using tvx::builder::ActionAssembler;
using tvx::builder::MovieBuilder;

// The player held to the permissions of the files, as an ordinary user is, even where the test runs as
// root (whose overriding capabilities are then dropped for it).
std::vector<std::string> AsOwner() {
    if (geteuid() != 0) return {};
    return {"/usr/bin/setpriv", "--inh-caps=-dac_override,-dac_read_search",
            "--bounding-set=-dac_override,-dac_read_search", "--"};
}

// The player allowed to write files of at most `bytes` bytes, as on a disk that is nearly full.
std::vector<std::string> WithFileSizeLimit(long bytes) {
    return {"/usr/bin/prlimit", "--fsize=" + std::to_string(bytes), "--"};
}

using tvx::testing::FindFile;

// A shared object's file as the format lays it out, written here byte by byte: the object "prefs" holding
// a count and a string of `pad` characters.
std::vector<uint8_t> ObjectFileImage(double count, size_t pad) {
    std::vector<uint8_t> body;
    auto u16 = [&](size_t v) { body.insert(body.end(), {uint8_t(v >> 8), uint8_t(v)}); };
    auto u32 = [&](size_t v) { body.insert(body.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}); };
    auto text = [&](const std::string& t) { body.insert(body.end(), t.begin(), t.end()); };
    text("TCSO");
    u16(4);
    u32(0);
    u16(5);
    text("prefs");
    u32(0);
    u16(5);
    text("count");
    uint64_t bits;
    std::memcpy(&bits, &count, 8);
    body.push_back(0);
    for (int shift = 56; shift >= 0; shift -= 8) body.push_back(uint8_t(bits >> shift));
    body.push_back(0);
    u16(3);
    text("pad");
    body.push_back(0x0C);
    u32(pad);
    text(std::string(pad, 'p'));
    body.push_back(0);
    std::vector<uint8_t> file = {0x00, 0xBF, uint8_t(body.size() >> 24), uint8_t(body.size() >> 16),
                                 uint8_t(body.size() >> 8), uint8_t(body.size())};
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

// One headless player whose standard output (its trace lines) is read line by line; with frames 0 it runs
// until it is told to end. A `wrapper` (AsOwner, WithFileSizeLimit) starts it.
class PlayerProcess {
public:
    PlayerProcess(const tvx::testing::PrivateHome& home, const std::string& movie, int frames,
                  const std::vector<std::string>& wrapper = {}) {
        std::vector<std::string> args = wrapper;
        args.insert(args.end(), {TVXPLAYER_PATH, "--headless", "--mute", "--trace"});
        if (frames > 0) args.insert(args.end(), {"--frames", std::to_string(frames)});
        args.push_back(movie);
        tvx::testing::Program::Options options;
        options.captureOutput = true;
        started_ = program_.Start(args, home.EnvWith({"SDL_AUDIODRIVER=dummy", "SDL_VIDEODRIVER=dummy"}), options);
    }
    bool Started() const { return started_; }
    pid_t Pid() const { return program_.pid; }
    // The next line, or "" at the end of the output.
    std::string Line() { return program_.Line(); }
    std::vector<std::string> Rest() { return program_.Rest(); }
    int Finish() { return program_.Wait(); }
    std::string Errors() const { return program_.Errors(); }
    long PeakKilobytes() const { return program_.PeakKilobytes(); }

private:
    tvx::testing::Program program_;
    bool started_ = false;
};

class StorageProcess : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(home_.Valid()); }
    // A one-frame movie at 60 frames a second running the words once.
    std::string Movie(const std::string& name, const std::string& words) {
        ActionAssembler a;
        tvx::builder::EmitWords(a, words);
        return MovieOf(name, a);
    }
    std::string MovieOf(const std::string& name, ActionAssembler& a) {
        a.Op("stop");
        MovieBuilder movie;
        movie.SetVersion(8).SetFrameRate(60 << 8).SetStageSize(240, 160);
        movie.AddTag(69, tvx::builder::TagWriter().U32(0));
        movie.AddTag(12, a.Build());
        movie.ShowFrame();
        std::vector<uint8_t> bytes = movie.Build();
        std::string path = home_.path + "/movies/" + name;
        fs::create_directories(home_.path + "/movies");
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    // A movie that adds one to the count it keeps, flushes, and traces "count:N:flush:R"; "no object"
    // when getLocal fails, and what System.onStatus hears. Without `flush` it traces "count:N" and leaves
    // the saving to the player's ending; `pad` characters are kept beside the count.
    std::string CountingMovie(bool flush = true, size_t pad = 0, const std::string& name = "Count.tvx") {
        ActionAssembler a;
        tvx::builder::EmitWords(a, "$System 'onStatus'");
        tvx::builder::EmitFunction(a, {"info"}, "'status:' $info .code + 1 'trace' callf pop");
        a.Op("setMember");
        tvx::builder::EmitWords(a, "'so' undefined 'prefs' 2 $SharedObject 'getLocal' call setvar "
                                   "$so typeOf 'object' == if:have 'no~object' 1 'trace' callf pop jmp:end "
                                   "L:have $so .data >r1 r1 .count typeOf 'number' == if:more r1 'count' 0 set "
                                   "L:more r1 'count' r1 .count 1 + set r1 'pad' '" + std::string(pad, 'p') + "' set " +
                                   (flush ? "'count:' r1 .count + ':flush:' + 0 $so 'flush' call + 1 'trace' callf pop "
                                          : "'count:' r1 .count + 1 'trace' callf pop ") +
                                   "L:end");
        return MovieOf(name, a);
    }
    // A flush past what a domain may keep unasked: the movie keeps at least `characters` characters in the
    // object "sized" and flushes it with the least size the words push (none when empty), tracing "flush:R"
    // and then the code its onStatus hears.
    std::string SizedFlushMovie(size_t characters, const std::string& minimum) {
        ActionAssembler a;
        tvx::builder::EmitWords(a, "'so' undefined 'sized' 2 $SharedObject 'getLocal' call setvar $so 'onStatus'");
        tvx::builder::EmitFunction(a, {"info"}, "'status:' $info .code + 1 'trace' callf pop");
        tvx::builder::EmitWords(a, "set 't' 'x' setvar L:grow $t .length " + std::to_string(characters) +
                                       " < ! if:full 't' $t $t + setvar jmp:grow L:full $so .data 'text' $t set "
                                       "'flush:' " + (minimum.empty() ? "0" : minimum + " 1") +
                                       " $so 'flush' call + 1 'trace' callf pop");
        return MovieOf("Sized.tvx", a);
    }
    struct Outcome {
        std::vector<std::string> lines;
        std::string errors;
        long peakKilobytes = 0;
    };
    // One run of five frames, which must end well.
    Outcome Run(const std::string& movie, const std::vector<std::string>& wrapper = {}) {
        PlayerProcess player(home_, movie, 5, wrapper);
        Outcome out;
        out.lines = player.Rest();
        EXPECT_EQ(player.Finish(), 0) << player.Errors();
        out.errors = player.Errors();
        out.peakKilobytes = player.PeakKilobytes();
        return out;
    }
    tvx::testing::PrivateHome home_{"tvx-process"};
};

TEST_F(StorageProcess, WhatOneRunStoresTheNextReadsBack) {
    std::string movie = Movie("Store.tvx",
                              "'so' undefined 'prefs' 2 $SharedObject 'getLocal' call setvar $so .data >r1 "
                              "r1 .count typeOf 'undefined' == ! if:second "
                              "r1 'count' 41 set r1 's' '\xC3\xA9' set r1 'list' 'deep' 1 2 makeArray 1 2 makeArray set "
                              "r1 'nothing' null set 'first' 1 'trace' callf pop jmp:end "
                              "L:second 'second:' r1 .count 1 + + ':' + r1 .s .length + ':' + r1 .list 0 getMember + ':' + "
                              "r1 .list 1 getMember 1 getMember + ':' + r1 .nothing + 1 'trace' callf pop L:end");
    PlayerProcess first(home_, movie, 5);
    EXPECT_EQ(first.Rest(), std::vector<std::string>{"first"});
    EXPECT_EQ(first.Finish(), 0);
    // The file sits in the movie's folder of the local domain, in lower case.
    std::string objects = home_.DataHome() + "/tvxplayer/#SharedObjects";
    ASSERT_TRUE(fs::is_directory(objects));
    std::string root = fs::directory_iterator(objects)->path().string();
    std::string lowered = home_.path + "/movies/store.tvx";
    for (char& c : lowered)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    EXPECT_TRUE(fs::exists(root + "/localhost" + lowered + "/prefs.sol"));
    PlayerProcess second(home_, movie, 5);
    EXPECT_EQ(second.Rest(), std::vector<std::string>{"second:42:1:1:deep:null"});
    EXPECT_EQ(second.Finish(), 0);
}

// Data set without a flush is written when the player is closed (SIGTERM reaches the window system as a
// request to close, as the window manager's close does), and the next run reads it.
TEST_F(StorageProcess, ClosingThePlayerSavesWhatWasNotFlushed) {
    std::string movie = Movie("Close.tvx",
                              "'so' undefined 'prefs' 2 $SharedObject 'getLocal' call setvar $so .data >r1 "
                              "r1 .count typeOf 'undefined' == ! if:second "
                              "r1 'count' 7 set 'stored' 1 'trace' callf pop jmp:end "
                              "L:second 'count:' r1 .count + 1 'trace' callf pop L:end");
    PlayerProcess first(home_, movie, 0);
    ASSERT_TRUE(first.Started());
    EXPECT_EQ(first.Line(), "stored");
    kill(first.Pid(), SIGTERM);
    EXPECT_EQ(first.Finish(), 0);
    PlayerProcess second(home_, movie, 5);
    EXPECT_EQ(second.Rest(), std::vector<std::string>{"count:7"});
    EXPECT_EQ(second.Finish(), 0);
}

// A movie keeps its data under the path of its URL, file name included. The query a page adds to defeat
// caches or to carry a session, and the fragment, name no other place: each visit with another query found
// nothing stored, one whose query holds "/../" kept nothing, and one too long for a folder's name neither.
// A file URL given to the program with a query names its file as the plain path does.
TEST_F(StorageProcess, AMoviesQueryAndFragmentLeaveWhereItsDataIsKeptAsItIs) {
    const std::string counting = CountingMovie();
    std::ifstream in(counting, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    tvx::test::HttpTestServer server([&](const tvx::test::HttpRecordedRequest& request) {
        return request.path == "/games/Runs.tvx" ? tvx::test::HttpReply::Ok(bytes)
                                                 : tvx::test::HttpReply::WithStatus(404);
    });
    ASSERT_TRUE(server.Start());
    const std::string url = server.Url("/games/Runs.tvx");
    const std::string fileUrl = "file://" + counting;
    const struct {
        std::string movie;
        int count;
    } visits[] = {
        {url + "?v=1", 1},
        {url + "?v=2", 2},
        {url, 3},
        {url + "?session=" + std::string(9000, 's'), 4},
        {url + "?from=/a/../../b#scores", 5},
        {url + "#scores", 6},
        {fileUrl + "?x=1#y", 1},
        {counting, 2},
    };
    for (const auto& visit : visits) {
        SCOPED_TRACE(visit.movie.substr(0, 80));
        const Outcome run = Run(visit.movie);
        EXPECT_EQ(run.lines, std::vector<std::string>{"count:" + std::to_string(visit.count) + ":flush:true"});
        EXPECT_EQ(run.errors, "");
    }
    // One file for each movie, in the folder its path names.
    std::vector<std::string> kept;
    for (const auto& e : fs::recursive_directory_iterator(home_.DataHome() + "/tvxplayer/#SharedObjects"))
        if (e.is_regular_file()) kept.push_back(e.path().string());
    std::sort(kept.begin(), kept.end());
    const std::string root = fs::directory_iterator(home_.DataHome() + "/tvxplayer/#SharedObjects")->path().string();
    std::string lowered = counting;
    for (char& c : lowered)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    EXPECT_EQ(kept, (std::vector<std::string>{root + "/127.0.0.1/games/runs.tvx/prefs.sol",
                                              root + "/localhost" + lowered + "/prefs.sol"}));
}

// A URL's authority ends at its first '/', '?' or '#', and its user part names no host: a movie served at
// "/" and reached with a query or a fragment right after the host, or with a user and password, is a movie
// of the host (its domain, as a LocalConnection gives it) and keeps its data in the host's own folder.
// The query used to end up in the domain ("127.0.0.1:port?v=1"), and one with a '/' in it chose the
// folder (the visits counted 1, 1, 1 in "x/", "y/" and the site's own), as did a fragment holding one; the
// user part was kept in both.
TEST_F(StorageProcess, AQueryFragmentOrUserRightAtTheHostNamesNeitherDomainNorFolder) {
    ActionAssembler a;
    tvx::builder::EmitWords(a, "'so' undefined 'prefs' 2 $SharedObject 'getLocal' call setvar $so .data >r1 "
                               "r1 .count typeOf 'number' == if:more r1 'count' 0 set "
                               "L:more r1 'count' r1 .count 1 + set 'lc' 0 'LocalConnection' newf setvar "
                               "'domain:' 0 $lc 'domain' call + ':count:' + r1 .count + ':flush:' + "
                               "0 $so 'flush' call + 1 'trace' callf pop");
    const std::string movie = MovieOf("Site.tvx", a);
    std::ifstream in(movie, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    tvx::test::HttpTestServer server([&](const tvx::test::HttpRecordedRequest& request) {
        return request.path == "/" ? tvx::test::HttpReply::Ok(bytes) : tvx::test::HttpReply::WithStatus(404);
    });
    ASSERT_TRUE(server.Start());
    const std::string site = "127.0.0.1:" + std::to_string(server.Port());
    const std::string visits[] = {
        "http://" + site + "?v=1/x",
        "http://" + site + "?v=2/y",
        "http://" + site + "/",
        "http://" + site + "#/a",
        "http://" + site + "?v=3",
        "http://someone:se:cret@" + site + "/",
        "http://" + site + "#x",
    };
    int count = 0;
    for (const std::string& visit : visits) {
        SCOPED_TRACE(visit);
        const Outcome run = Run(visit);
        EXPECT_EQ(run.lines, std::vector<std::string>{"domain:127.0.0.1:count:" + std::to_string(++count) + ":flush:true"});
        EXPECT_EQ(run.errors, "");
    }
    std::vector<std::string> kept;
    for (const auto& e : fs::recursive_directory_iterator(home_.DataHome() + "/tvxplayer/#SharedObjects"))
        if (e.is_regular_file()) kept.push_back(e.path().string());
    std::sort(kept.begin(), kept.end());
    const std::string root = fs::directory_iterator(home_.DataHome() + "/tvxplayer/#SharedObjects")->path().string();
    EXPECT_EQ(kept, std::vector<std::string>{root + "/127.0.0.1/prefs.sol"});
}

// A folder of roots that cannot be listed (here: readable by nobody, though it can still be entered) says
// nothing of the roots in it: the object cannot be had, no second root is made beside the first, and the
// next run that can list the folder reads what was kept.
TEST_F(StorageProcess, AFolderOfRootsThatCannotBeListedGetsNoNewRoot) {
    std::string movie = CountingMovie();
    auto roots = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(home_.DataHome() + "/tvxplayer/#SharedObjects"))
            names.push_back(e.path().filename().string());
        return names;
    };
    EXPECT_EQ(Run(movie).lines, std::vector<std::string>{"count:1:flush:true"});
    const std::vector<std::string> kept = roots();
    ASSERT_EQ(kept.size(), 1u);
    const std::string objects = home_.DataHome() + "/tvxplayer/#SharedObjects";
    ASSERT_EQ(chmod(objects.c_str(), 0300), 0);
    EXPECT_EQ(Run(movie, AsOwner()).lines, (std::vector<std::string>{"status:SharedObject.Failed", "no object"}));
    ASSERT_EQ(chmod(objects.c_str(), 0700), 0);
    EXPECT_EQ(roots(), kept);
    EXPECT_EQ(Run(movie).lines, std::vector<std::string>{"count:2:flush:true"});
}

// The room a domain has left is counted by listing its folder; when that fails nothing is written, as
// the limit may not hold, and the file keeps what it had.
TEST_F(StorageProcess, ADomainFolderThatCannotBeListedGivesNoRoom) {
    std::string movie = CountingMovie();
    EXPECT_EQ(Run(movie).lines, std::vector<std::string>{"count:1:flush:true"});
    const std::string domain = home_.DataHome() + "/tvxplayer/#SharedObjects/" +
                               fs::directory_iterator(home_.DataHome() + "/tvxplayer/#SharedObjects")
                                   ->path().filename().string() + "/localhost";
    ASSERT_EQ(chmod(domain.c_str(), 0300), 0);
    EXPECT_EQ(Run(movie, AsOwner()).lines, std::vector<std::string>{"count:2:flush:false"});
    ASSERT_EQ(chmod(domain.c_str(), 0700), 0);
    EXPECT_EQ(Run(movie).lines, std::vector<std::string>{"count:2:flush:true"});
}

// An object's file that is there but cannot be read (here: readable by nobody) is never replaced by what
// the run makes of an empty object: its flush answers false, and the next run that can read it finds
// what was kept.
TEST_F(StorageProcess, AnObjectFileThatCannotBeReadIsNeverReplaced) {
    std::string movie = CountingMovie();
    EXPECT_EQ(Run(movie).lines, std::vector<std::string>{"count:1:flush:true"});
    EXPECT_EQ(Run(movie).lines, std::vector<std::string>{"count:2:flush:true"});
    const std::string file = FindFile(home_.DataHome(), "prefs.sol");
    ASSERT_EQ(chmod(file.c_str(), 0200), 0);
    EXPECT_EQ(Run(movie, AsOwner()).lines, std::vector<std::string>{"count:1:flush:false"});
    ASSERT_EQ(chmod(file.c_str(), 0600), 0);
    EXPECT_EQ(Run(movie).lines, std::vector<std::string>{"count:3:flush:true"});
}

// What the player keeps its settings and a movie's objects in is read only when it is a regular file
// within the bound of its kind (a few megabytes for the settings, the domain's limit for an object);
// anything else is damaged, read as nothing, and the next save puts a file in its place. A FIFO held
// the start in open, a link to /dev/zero read without end, a file of gigabytes filled the memory.
TEST_F(StorageProcess, StateFilesThatAreNoFilesOrTooLargeAreReadAsDamaged) {
    ActionAssembler a;
    tvx::builder::EmitWords(a, "'so' undefined 'prefs' 2 $SharedObject 'getLocal' call setvar $so .data >r1 "
                               "r1 'count' r1 .count typeOf 'number' == if:more 0 jmp:add L:more r1 .count L:add 1 + set "
                               "'/' 'rtmp://127.0.0.1/app' 'copy' 3 $SharedObject 'getRemote' call .data >r2 "
                               "r2 'n' r2 .n typeOf 'number' == if:had 0 jmp:inc L:had r2 .n L:inc 1 + set "
                               "'count:' r1 .count + ':flush:' + 0 $so 'flush' call + ':copy:' + r2 .n + "
                               "1 'trace' callf pop");
    const std::string movie = MovieOf("State.tvx", a);
    auto fifo = [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); };
    auto zero = [](const std::string& path) { fs::create_symlink("/dev/zero", path); };
    auto huge = [](const std::string& path) {
        std::ofstream(path, std::ios::binary).put('x');
        fs::resize_file(path, uintmax_t(2) << 30);
    };
    auto overLimit = [](const std::string& path) {
        std::vector<uint8_t> image = ObjectFileImage(5, 2 << 20);
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());
    };
    struct Case {
        const char* what;
        const char* file;
        std::function<void(const std::string&)> make;
        const char* trace;
    };
    const Case cases[] = {
        {"a FIFO", "settings.sol", fifo, "count:2:flush:true:copy:2"},
        {"a FIFO", "prefs.sol", fifo, "count:1:flush:true:copy:2"},
        {"a FIFO", "copy.sor", fifo, "count:2:flush:true:copy:1"},
        {"a link to /dev/zero", "settings.sol", zero, "count:2:flush:true:copy:2"},
        {"a link to /dev/zero", "prefs.sol", zero, "count:1:flush:true:copy:2"},
        {"a sparse file of 2 GB", "settings.sol", huge, "count:2:flush:true:copy:2"},
        {"an object of 2 MB where the domain keeps 100 KB", "prefs.sol", overLimit, "count:1:flush:true:copy:2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " at " + c.file);
        fs::remove_all(home_.DataHome() + "/tvxplayer");
        fs::remove_all(home_.ConfigHome() + "/tvxplayer");
        EXPECT_EQ(Run(movie).lines, std::vector<std::string>{"count:1:flush:true:copy:1"});
        const std::string path = FindFile(home_.path, c.file);
        ASSERT_FALSE(path.empty());
        fs::remove(path);
        c.make(path);
        Outcome second = Run(movie);
        EXPECT_EQ(second.lines, std::vector<std::string>{c.trace});
        EXPECT_LT(second.peakKilobytes, 512 * 1024);
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path))) << "not replaced";
    }
}

// What the player writes on its own (a movie's objects at its ending, the settings) and cannot write is
// told on standard error in one line naming the file and the system's reason; the file keeps what it
// had, and the run ends as it would have.
TEST_F(StorageProcess, ASaveThatFailsIsToldOnStandardError) {
    const std::string data = home_.DataHome() + "/tvxplayer";
    // All a run says on standard error: the one line of its failed save.
    auto told = [](const std::string& file, int error) {
        return "tvxplayer: cannot save " + file + ": " + std::strerror(error) + "\n";
    };
    {
        SCOPED_TRACE("a folder the player may not write in");
        const std::string movie = CountingMovie(false, 0, "Folder.tvx");
        EXPECT_EQ(Run(movie).lines, std::vector<std::string>{"count:1"});
        const std::string file = FindFile(data, "prefs.sol");
        const std::string folder = fs::path(file).parent_path().string();
        ASSERT_EQ(chmod(folder.c_str(), 0500), 0);
        Outcome locked = Run(movie, AsOwner());
        ASSERT_EQ(chmod(folder.c_str(), 0700), 0);
        EXPECT_EQ(locked.lines, std::vector<std::string>{"count:2"});
        EXPECT_EQ(locked.errors, told(file, EACCES));
        EXPECT_EQ(Run(movie).lines, std::vector<std::string>{"count:2"});
    }
    {
        SCOPED_TRACE("a disk with room for 8 KB more of a file");
        fs::remove_all(data);
        const std::string movie = CountingMovie(false, 20000, "Full.tvx");
        EXPECT_EQ(Run(movie).lines, std::vector<std::string>{"count:1"});
        const std::string file = FindFile(data, "prefs.sol");
        Outcome full = Run(movie, WithFileSizeLimit(8192));
        EXPECT_EQ(full.lines, std::vector<std::string>{"count:2"});
        EXPECT_EQ(full.errors, told(file, EFBIG));
        EXPECT_EQ(Run(movie).lines, std::vector<std::string>{"count:2"});
    }
    {
        SCOPED_TRACE("a movie whose path has 4,042 characters");
        fs::remove_all(data);
        std::string folder = home_.path + "/movies";
        while (folder.size() + 210 < 4042 - std::string("/Long.tvx").size()) folder += "/" + std::string(200, 'd');
        folder += "/" + std::string(4042 - std::string("/Long.tvx").size() - folder.size() - 1, 'e');
        fs::create_directories(folder);
        const std::string movie = folder + "/Long.tvx";
        ASSERT_EQ(movie.size(), 4042u);
        fs::rename(CountingMovie(false, 0, "Long.tvx"), movie);
        Outcome longPath = Run(movie);
        EXPECT_EQ(longPath.lines, std::vector<std::string>{"count:1"});
        const std::string root = fs::directory_iterator(data + "/#SharedObjects")->path().string();
        std::string lowered = movie;
        for (char& c : lowered)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        EXPECT_EQ(longPath.errors, told(root + "/localhost" + lowered + "/prefs.sol", ENAMETOOLONG));
    }
    {
        SCOPED_TRACE("settings in a folder the player may not write in");
        fs::remove_all(data);
        const std::string config = home_.ConfigHome() + "/tvxplayer";
        fs::remove_all(config);
        const std::string movie = CountingMovie(false, 0, "Settings.tvx");
        EXPECT_EQ(Run(movie).lines, std::vector<std::string>{"count:1"});
        // Where a run that can write puts them below its root of eight characters.
        const std::string made = FindFile(config, "settings.sol");
        ASSERT_FALSE(made.empty());
        const std::string below = made.substr((config + "/#SharedObjects/").size() + 8);
        fs::remove_all(data);
        fs::remove_all(config);
        const std::string root = config + "/#SharedObjects/ABCDEFGH";
        fs::create_directories(root);
        ASSERT_EQ(chmod(root.c_str(), 0500), 0);
        Outcome settings = Run(movie, AsOwner());
        ASSERT_EQ(chmod(root.c_str(), 0700), 0);
        EXPECT_EQ(settings.lines, std::vector<std::string>{"count:1"});
        EXPECT_EQ(settings.errors, told(root + below, EACCES));
    }
    {
        // The movie hears that it keeps nothing (getLocal fails), and the person that neither its objects
        // nor the player's registry can be kept.
        SCOPED_TRACE("a home the player may not write in");
        fs::remove_all(data);
        fs::remove_all(home_.ConfigHome() + "/tvxplayer");
        const std::string movie = CountingMovie(false, 0, "Home.tvx");
        const std::vector<std::string> folders = {home_.Home(), home_.ConfigHome(), home_.DataHome()};
        for (const std::string& f : folders) ASSERT_EQ(chmod(f.c_str(), 0500), 0);
        Outcome locked = Run(movie, AsOwner());
        for (const std::string& f : folders) ASSERT_EQ(chmod(f.c_str(), 0700), 0);
        EXPECT_EQ(locked.lines, (std::vector<std::string>{"status:SharedObject.Failed", "no object"}));
        EXPECT_EQ(locked.errors, told(data + "/#SharedObjects", EACCES) +
                                     told(home_.ConfigHome() + "/tvxplayer/registry", EACCES));
        EXPECT_EQ(Run(movie).lines, std::vector<std::string>{"count:1"});
    }
}

// The player in a mount namespace of its own, where /etc/passwd and /etc/nsswitch.conf are the test's
// (only the file answers for users), so that the password entry it finds is the one the test wrote; nothing
// of the machine changes. A user without root's rights is mapped to root in a user namespace as well.
std::vector<std::string> WithPasswordFile(const std::string& passwd, const std::string& nsswitch) {
    std::vector<std::string> wrapper = {"/usr/bin/unshare"};
    if (geteuid() != 0) wrapper.push_back("--map-root-user");
    wrapper.insert(wrapper.end(), {"--mount", "--propagation", "private", "--", "/bin/sh", "-c",
                                   "mount --bind \"$1\" /etc/passwd && mount --bind \"$2\" /etc/nsswitch.conf && "
                                   "shift 2 && exec \"$@\"",
                                   "sh", passwd, nsswitch});
    return wrapper;
}

// With HOME unset, empty or relative (and the XDG folders unset or relative), the home is the one the
// user's password entry names: two runs of a counting movie count 1 then 2, keeping it there and the recent
// list beside it, and nothing lands in the working folder. Where the entry names no absolute home, or one
// that cannot be made, the run says why nothing is kept; the movie hears it cannot have its object. Two
// runs counted 1 and 1, saying nothing, and a relative HOME filled the working folder.
TEST_F(StorageProcess, WithoutAnAbsoluteHomeThePasswordEntrysHomeKeepsTheData) {
    const std::string nsswitch = home_.path + "/nsswitch.conf", passwd = home_.path + "/passwd";
    std::ofstream(nsswitch) << "passwd: files\ngroup: files\nhosts: files dns\n";
    std::ofstream(passwd) << "root:x:0:0:root:/root:/bin/sh\n";
    {
        tvx::testing::Program probe;
        std::vector<std::string> args = WithPasswordFile(passwd, nsswitch);
        args.push_back("/bin/true");
        if (!probe.Start(args, {}) || probe.Wait() != 0)
            GTEST_SKIP() << "no mount namespace of the test's own here: " << probe.Errors();
    }
    const std::string movie = CountingMovie(false, 0, "Home.tvx");
    const std::string entryHome = home_.path + "/entry-home", working = home_.path + "/working";
    std::ofstream(home_.path + "/plain") << "a file, not a folder\n";
    // Runs the movie once as the user of the entry, from the working folder; its trace and what it said.
    auto run = [&](const std::string& entry, const std::vector<std::string>& env) {
        std::ofstream(passwd) << entry;
        std::vector<std::string> args = WithPasswordFile(passwd, nsswitch);
        args.insert(args.end(), {TVXPLAYER_PATH, "--headless", "--mute", "--trace", "--frames", "5", movie});
        tvx::testing::Program player;
        tvx::testing::Program::Options options;
        options.captureOutput = true;
        options.workingFolder = working;
        std::vector<std::string> all = home_.EnvWith({"SDL_AUDIODRIVER=dummy", "SDL_VIDEODRIVER=dummy"});
        all.insert(all.end(), env.begin(), env.end());
        Outcome out;
        EXPECT_TRUE(player.Start(args, all, options));
        out.lines = player.Rest();
        EXPECT_EQ(player.Wait(), 0) << player.Errors();
        out.errors = player.Errors();
        return out;
    };
    const std::string rootEntry = "root:x:0:0:root:" + entryHome + ":/bin/sh\n";
    struct Kept {
        const char* what;
        std::vector<std::string> env;
    } kept[] = {
        {"HOME unset", {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}},
        {"HOME empty", {"HOME=", "XDG_CONFIG_HOME=", "XDG_DATA_HOME="}},
        {"HOME and the XDG folders relative", {"HOME=relhome", "XDG_CONFIG_HOME=relconfig", "XDG_DATA_HOME=reldata"}},
    };
    for (const Kept& c : kept) {
        SCOPED_TRACE(c.what);
        fs::remove_all(entryHome);
        fs::remove_all(working);
        fs::create_directories(working);
        for (const char* count : {"count:1", "count:2"}) {
            Outcome out = run(rootEntry, c.env);
            EXPECT_EQ(out.lines, std::vector<std::string>{count});
            EXPECT_EQ(out.errors, "");
        }
        EXPECT_NE(FindFile(entryHome + "/.local/share/tvxplayer/#SharedObjects", "prefs.sol"), "");
        EXPECT_TRUE(fs::is_regular_file(entryHome + "/.config/tvxplayer/registry"));
        EXPECT_TRUE(fs::is_empty(working)) << "written below the working folder";
    }
    const std::string noHome = "tvxplayer: cannot save anything: no home folder (HOME is not an absolute path, and "
                               "the user's password entry names none)\n";
    const std::string unmade = home_.path + "/plain/home";
    struct Lost {
        const char* what;
        std::string entry;
        std::vector<std::string> errors;
    } lost[] = {
        {"no entry", "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n", {noHome}},
        {"an entry naming a relative home", "root:x:0:0:root:relhome:/bin/sh\n", {noHome}},
        {"an entry naming a home that cannot be made", "root:x:0:0:root:" + unmade + ":/bin/sh\n",
         {"tvxplayer: cannot save " + unmade + "/.config/tvxplayer/registry: Not a directory\n",
          "tvxplayer: cannot save " + unmade + "/.local/share/tvxplayer/#SharedObjects: Not a directory\n"}},
    };
    for (const Lost& c : lost) {
        SCOPED_TRACE(c.what);
        fs::remove_all(working);
        fs::create_directories(working);
        Outcome out = run(c.entry, {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"});
        EXPECT_EQ(out.lines, (std::vector<std::string>{"status:SharedObject.Failed", "no object"}));
        // One line each, in whatever order the registry and the objects met their failure.
        std::vector<std::string> told;
        for (size_t at = 0, end; (end = out.errors.find('\n', at)) != std::string::npos; at = end + 1)
            told.push_back(out.errors.substr(at, end + 1 - at));
        std::sort(told.begin(), told.end());
        EXPECT_EQ(told, c.errors);
        EXPECT_TRUE(fs::is_empty(working)) << "written below the working folder";
    }
}

// Another player writing the same object keeps its temporary file beside it, locked, until it is
// renamed into place. A flush here neither removes that file nor counts it against the domain's 100 KB,
// while a leftover of a writer that died (no one holds it) goes with the next completed write.
TEST_F(StorageProcess, AnotherPlayersTemporaryFileIsNeitherRemovedNorCounted) {
    struct Case {
        size_t held;   // bytes of the other player's temporary file
        size_t value;  // characters the movie stores
    };
    const Case cases[] = {{2000, 1000}, {95 * 1024, 10 * 1024}};
    for (const Case& c : cases) {
        SCOPED_TRACE("held " + std::to_string(c.held) + ", value " + std::to_string(c.value));
        fs::remove_all(home_.DataHome() + "/tvxplayer");
        std::string movie = Movie("Other.tvx", "'so' undefined 'prefs' 2 $SharedObject 'getLocal' call setvar "
                                               "$so .data 'text' '" + std::string(c.value, 'v') + "' set "
                                               "'flush:' 0 $so 'flush' call + 1 'trace' callf pop");
        // The root is made here, so that its name is known; the path below it is kept in lower case.
        std::string lowered = movie;
        for (char& ch : lowered)
            if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
        std::string folder = home_.DataHome() + "/tvxplayer/#SharedObjects/ABCDEFGH/localhost" + lowered;
        ASSERT_TRUE(fs::create_directories(folder));
        const std::string held = folder + "/prefs.sol.tmp.Hd7kQ2", dead = folder + "/prefs.sol.tmp.Xw3mP9";
        int fd = open(held.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, std::string(c.held, 'h').data(), c.held), ssize_t(c.held));
        ASSERT_EQ(flock(fd, LOCK_EX), 0);
        std::ofstream(dead, std::ios::binary) << std::string(1000, 'd');
        PlayerProcess player(home_, movie, 5);
        EXPECT_EQ(player.Rest(), std::vector<std::string>{"flush:true"});
        EXPECT_EQ(player.Finish(), 0) << player.Errors();
        EXPECT_TRUE(fs::exists(folder + "/prefs.sol"));
        struct stat named, open;
        EXPECT_TRUE(stat(held.c_str(), &named) == 0 && fstat(fd, &open) == 0 && named.st_ino == open.st_ino)
            << "the other player's file is gone";
        EXPECT_FALSE(fs::exists(dead)) << "the dead writer's leftover stays";
        close(fd);
    }
}

// Headless no one sees the settings panel: a flush of 128 KB, past the 100 KB a domain may keep unasked,
// has its question answered as the panel's first button, Allow, answers it, and the movie hears so within
// a second. The data is kept and the limit raised with it: the next run's flush of as much asks nothing.
TEST_F(StorageProcess, HeadlessAStorageQuestionIsAnsweredWithItsFirstButton) {
    ActionAssembler a;
    tvx::builder::EmitWords(a, "'so' undefined 'big' 2 $SharedObject 'getLocal' call setvar $so 'onStatus'");
    tvx::builder::EmitFunction(a, {"info"},
                               "'status:' $info .code + ':' + getTime $asked - 1000 < + 1 'trace' callf pop");
    tvx::builder::EmitWords(a, "set 't' '" + std::string(125, 'x') + "' setvar 'i' 0 setvar "
                               "L:grow $i 10 < ! if:full 't' $t $t + setvar 'i' $i 1 + setvar jmp:grow "
                               "L:full $so .data 'text' $t set 'asked' getTime setvar "
                               "'flush:' 0 $so 'flush' call + 1 'trace' callf pop");
    const std::string movie = MovieOf("Big.tvx", a);
    PlayerProcess first(home_, movie, 60);
    EXPECT_EQ(first.Rest(), (std::vector<std::string>{"flush:pending", "status:SharedObject.Flush.Success:true"}));
    EXPECT_EQ(first.Finish(), 0) << first.Errors();
    const std::string file = FindFile(home_.DataHome(), "big.sol");
    ASSERT_NE(file, "");
    EXPECT_GT(fs::file_size(file), 128000u);
    PlayerProcess second(home_, movie, 5);
    EXPECT_EQ(second.Rest(), std::vector<std::string>{"flush:true"});
    EXPECT_EQ(second.Finish(), 0) << second.Errors();
}

// While another player B runs, a player's 128 KB flush is allowed (headless, at once) and the local
// domain's limit becomes 1000 KB; then B ends. B writes back only what it changed itself, merged into the
// settings as they then are, so the next player's 128 KB flush asks nothing. B wrote back all it had read
// as it started, whatever its domain, and the limit was 100 KB again; a B that keeps nothing writes none.
TEST_F(StorageProcess, APlayerEndingKeepsTheLimitAnotherRaisedWhileItRan) {
    const std::string big = SizedFlushMovie(128000, "");
    const std::string keeping = Movie("Keeping.tvx", "'so' undefined 'mine' 2 $SharedObject 'getLocal' call setvar "
                                                     "$so .data 'n' 1 set 'open' 1 'trace' callf pop");
    std::ifstream in(keeping, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    tvx::test::HttpTestServer server([&](const tvx::test::HttpRecordedRequest& request) {
        return request.path == "/b/Keeping.tvx" ? tvx::test::HttpReply::Ok(bytes)
                                                : tvx::test::HttpReply::WithStatus(404);
    });
    ASSERT_TRUE(server.Start());
    const struct {
        const char* what;
        std::string movie;
    } cases[] = {
        {"B of the same domain", keeping},
        {"B of another domain", server.Url("/b/Keeping.tvx")},
        {"B keeping nothing", Movie("Idle.tvx", "'open' 1 'trace' callf pop")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(home_.DataHome() + "/tvxplayer");
        fs::remove_all(home_.ConfigHome() + "/tvxplayer");
        PlayerProcess b(home_, c.movie, 0);
        ASSERT_EQ(b.Line(), "open") << b.Errors();
        EXPECT_EQ(Run(big).lines, (std::vector<std::string>{"flush:pending", "status:SharedObject.Flush.Success"}));
        kill(b.Pid(), SIGTERM);
        EXPECT_EQ(b.Rest(), std::vector<std::string>{});
        EXPECT_EQ(b.Finish(), 0) << b.Errors();
        EXPECT_EQ(Run(big).lines, std::vector<std::string>{"flush:true"});
    }
}

// A flush's least size is read whole, however large. Each past what the domain may keep asks (headless,
// Allow answers at once) for all of it, so that Allow lifts the limit far enough: the next run's flush of
// the same size asks nothing. No size, or none above 0, asks nothing. 2^31 bytes and more were read as a
// negative number and answered true unasked.
TEST_F(StorageProcess, AFlushOfAnyLeastSizePastTheLimitAsksForAllOfIt) {
    const struct {
        const char* what;
        const char* minimum;
        bool asks;
    } cases[] = {
        {"10,240,000", "10240000", true},  {"2^31", "2147483648.0", true},   {"2^32", "4294967296.0", true},
        {"2^32 + 5", "4294967301.0", true}, {"1e300", "'1e300'", true},       {"Infinity", "1 0 /", true},
        {"NaN", "0 0 /", false},            {"-5", "-5", false},              {"-2^31", "-2147483648.0", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(home_.DataHome() + "/tvxplayer");
        fs::remove_all(home_.ConfigHome() + "/tvxplayer");
        const std::string movie = SizedFlushMovie(10, c.minimum);
        if (!c.asks) {
            EXPECT_EQ(Run(movie).lines, std::vector<std::string>{"flush:true"});
            continue;
        }
        EXPECT_EQ(Run(movie).lines, (std::vector<std::string>{"flush:pending", "status:SharedObject.Flush.Success"}));
        EXPECT_EQ(Run(movie).lines, std::vector<std::string>{"flush:true"});
    }
}

// Two players of one movie flush one object on every frame, each its own growing data: every flush of
// both answers true, the one player's saves going on from before the other starts until after it ends.
TEST_F(StorageProcess, TwoPlayersFlushingOneObjectEveryFrameBothSucceed) {
    ActionAssembler a;
    tvx::builder::EmitWords(a, "'so' undefined 'prefs' 2 $SharedObject 'getLocal' call setvar 'n' 0 setvar "
                               "$so .data 'text' '' set $_root 'onEnterFrame'");
    tvx::builder::EmitFunction(
        a, {},
        "'n' $n 1 + setvar $so .data 'n' $n set $n 150 > if:grown "
        "$so .data 'text' $so .data .text '" + std::string(200, 'x') + "' + set L:grown "
        "'r' 0 $so 'flush' call setvar $r true == if:saved "
        "'flush:' $r + ':' + $n + ':' + $so .data .text .length + 1 'trace' callf pop L:saved "
        "$n 1 == ! if:later 'started' 1 'trace' callf pop L:later $n 150 == ! if:end 'done' 1 'trace' callf pop L:end");
    a.Op("setMember");
    std::string movie = MovieOf("Both.tvx", a);
    PlayerProcess first(home_, movie, 0);
    ASSERT_EQ(first.Line(), "started") << first.Errors();
    PlayerProcess second(home_, movie, 160);
    EXPECT_EQ(second.Rest(), (std::vector<std::string>{"started", "done"}));
    EXPECT_EQ(second.Finish(), 0) << second.Errors();
    kill(first.Pid(), SIGTERM);
    for (const std::string& line : first.Rest()) EXPECT_EQ(line, "done");
    EXPECT_EQ(first.Finish(), 0) << first.Errors();
}

TEST_F(StorageProcess, TwoPlayersCallEachOtherThroughLocalConnection) {
    ActionAssembler r;
    tvx::builder::EmitWords(r, "'lc' 0 'LocalConnection' newf setvar $lc 'allowDomain'");
    tvx::builder::EmitFunction(r, {"d"}, "'asked:' $d + 1 'trace' callf pop true ret");
    r.Op("setMember");
    tvx::builder::EmitWords(r, "$lc 'show'");
    tvx::builder::EmitFunction(r, {"a", "b", "c"}, "'got:' $a + ':' + $b + ':' + $c .k + 1 'trace' callf pop");
    r.Op("setMember");
    tvx::builder::EmitWords(r, "'connect:' '_x' 1 $lc 'connect' call + 1 'trace' callf pop");
    std::string receiver = MovieOf("Receiver.tvx", r);

    ActionAssembler t;
    tvx::builder::EmitWords(t, "'second' 0 'LocalConnection' newf setvar "
                               "'second:' '_x' 1 $second 'connect' call + 1 'trace' callf pop "
                               "'s' 0 'LocalConnection' newf setvar 'n' 0 'LocalConnection' newf setvar $s 'onStatus'");
    tvx::builder::EmitFunction(t, {"info"}, "'status:' $info .level + 1 'trace' callf pop");
    t.Op("setMember");
    tvx::builder::EmitWords(t, "$n 'onStatus'");
    tvx::builder::EmitFunction(t, {"info"}, "'nobody:' $info .level + 1 'trace' callf pop");
    t.Op("setMember");
    // The message to nobody goes first: it is withdrawn on the frame it is written, so the sender hears
    // both answers whether or not the receiver has taken its message yet.
    tvx::builder::EmitWords(t, "'queued:' 'show' '_nobody' 2 $n 'send' call + 1 'trace' callf pop "
                               "'sent:' 'k' 3 1 makeObject 'two' 1 'show' '_x' 5 $s 'send' call + 1 'trace' callf pop "
                               "'refused:' 'show' 'onStatus' '_x' 3 $n 'send' call + 1 'trace' callf pop");
    std::string sender = MovieOf("Sender.tvx", t);

    // The receiver listens until it is told to end, however long the sender takes to start.
    PlayerProcess listening(home_, receiver, 0);
    ASSERT_EQ(listening.Line(), "connect:true") << listening.Errors();
    // The sender too runs until its six lines came: the answers wait on the receiver's frames.
    PlayerProcess sending(home_, sender, 0);
    std::vector<std::string> sent;
    for (std::string line; sent.size() < 6 && !(line = sending.Line()).empty();) sent.push_back(line);
    kill(sending.Pid(), SIGTERM);
    EXPECT_EQ(sending.Finish(), 0) << sending.Errors();
    EXPECT_EQ(sending.Rest(), std::vector<std::string>{}) << "nothing more";
    EXPECT_EQ(sent, (std::vector<std::string>{"second:false", "queued:true", "sent:true", "refused:false",
                                              "nobody:error", "status:status"}));
    EXPECT_EQ(listening.Line(), "asked:localhost");
    EXPECT_EQ(listening.Line(), "got:1:two:3");
    kill(listening.Pid(), SIGTERM);
    EXPECT_EQ(listening.Finish(), 0);
}

// A player killed leaves its connections' block behind, and the next player to open it becomes one of its
// users. A process that held the block's presence file (no player holds it while another opens the block)
// held that next player in its start for good; it now goes without LocalConnection after a moment, and
// plays. Once no one holds it, the next player takes the block over as its only user and, leaving, removes it.
TEST_F(StorageProcess, AStrangerHoldingTheConnectionsBlockHoldsNoPlayerUp) {
    const std::string movie = Movie("Listen.tvx", "'lc' 0 'LocalConnection' newf setvar "
                                                  "'connect:' '_x' 1 $lc 'connect' call + 1 'trace' callf pop");
    {
        PlayerProcess killed(home_, movie, 0);
        ASSERT_EQ(killed.Line(), "connect:true") << killed.Errors();
        kill(killed.Pid(), SIGKILL);
        killed.Finish();
    }
    const std::string presence =
        home_.RuntimeDir() + "/" + home_.ns + ".BrambletunFMDarav." + std::to_string(getuid()) + ".presence";
    const int held = open(presence.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    PlayerProcess player(home_, movie, 5);
    EXPECT_EQ(player.Rest(), std::vector<std::string>{"connect:false"});
    EXPECT_EQ(player.Finish(), 0) << player.Errors();
    close(held);
    PlayerProcess last(home_, movie, 5);
    EXPECT_EQ(last.Rest(), std::vector<std::string>{"connect:true"});
    EXPECT_EQ(last.Finish(), 0) << last.Errors();
}

}  // namespace
