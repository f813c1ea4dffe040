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

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ActionAssembler.h"
#include "MovieBuilder.h"
#include "ScriptWords.h"
#include "support/ProgramRig.h"

namespace {

namespace fs = std::filesystem;
using tvx::builder::ActionAssembler;
using tvx::builder::MovieBuilder;

// One headless player whose standard output (its trace lines) is read line by line; with frames 0 it runs
// until it is told to end.
class PlayerProcess {
public:
    // With `asOwner`, the player is held to the permissions of the files, as an ordinary user is, even
    // where the test runs as root (whose overriding capabilities are then dropped for it).
    PlayerProcess(const tvx::testing::PrivateHome& home, const std::string& movie, int frames, bool asOwner = false) {
        std::vector<std::string> args;
        if (asOwner && geteuid() == 0)
            args = {"/usr/bin/setpriv", "--inh-caps=-dac_override,-dac_read_search",
                    "--bounding-set=-dac_override,-dac_read_search", "--"};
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
    // when getLocal fails, and what System.onStatus hears.
    std::string CountingMovie() {
        ActionAssembler a;
        tvx::builder::EmitWords(a, "$System 'onStatus'");
        tvx::builder::EmitFunction(a, {"info"}, "'status:' $info .code + 1 'trace' callf pop");
        a.Op("setMember");
        tvx::builder::EmitWords(a, "'so' undefined 'prefs' 2 $SharedObject 'getLocal' call setvar "
                                   "$so typeOf 'object' == if:have 'no~object' 1 'trace' callf pop jmp:end "
                                   "L:have $so .data >r1 r1 .count typeOf 'number' == if:more r1 'count' 0 set "
                                   "L:more r1 'count' r1 .count 1 + set "
                                   "'count:' r1 .count + ':flush:' + 0 $so 'flush' call + 1 'trace' callf pop L:end");
        return MovieOf("Count.tvx", a);
    }
    // The lines of one run of five frames, which must end well.
    std::vector<std::string> Run(const std::string& movie, bool asOwner) {
        PlayerProcess player(home_, movie, 5, asOwner);
        std::vector<std::string> lines = player.Rest();
        EXPECT_EQ(player.Finish(), 0) << player.Errors();
        return lines;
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
    EXPECT_EQ(Run(movie, false), std::vector<std::string>{"count:1:flush:true"});
    const std::vector<std::string> kept = roots();
    ASSERT_EQ(kept.size(), 1u);
    const std::string objects = home_.DataHome() + "/tvxplayer/#SharedObjects";
    ASSERT_EQ(chmod(objects.c_str(), 0300), 0);
    EXPECT_EQ(Run(movie, true), (std::vector<std::string>{"status:SharedObject.Failed", "no object"}));
    ASSERT_EQ(chmod(objects.c_str(), 0700), 0);
    EXPECT_EQ(roots(), kept);
    EXPECT_EQ(Run(movie, false), std::vector<std::string>{"count:2:flush:true"});
}

// The room a domain has left is counted by listing its folder; when that fails nothing is written, as
// the limit may not hold, and the file keeps what it had.
TEST_F(StorageProcess, ADomainFolderThatCannotBeListedGivesNoRoom) {
    std::string movie = CountingMovie();
    EXPECT_EQ(Run(movie, false), std::vector<std::string>{"count:1:flush:true"});
    const std::string domain = home_.DataHome() + "/tvxplayer/#SharedObjects/" +
                               fs::directory_iterator(home_.DataHome() + "/tvxplayer/#SharedObjects")
                                   ->path().filename().string() + "/localhost";
    ASSERT_EQ(chmod(domain.c_str(), 0300), 0);
    EXPECT_EQ(Run(movie, true), std::vector<std::string>{"count:2:flush:false"});
    ASSERT_EQ(chmod(domain.c_str(), 0700), 0);
    EXPECT_EQ(Run(movie, false), std::vector<std::string>{"count:2:flush:true"});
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

}  // namespace
