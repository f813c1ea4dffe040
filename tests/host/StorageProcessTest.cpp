// Local storage as separate runs of the tvxplayer program see it: what one headless run stores the next
// reads back, and two running players call each other through LocalConnection. HOME and the XDG folders
// lie in a private temporary folder; trace() lines arrive on standard output (--trace).
#include <gtest/gtest.h>
#include <signal.h>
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

namespace {

namespace fs = std::filesystem;
using tvx::builder::ActionAssembler;
using tvx::builder::MovieBuilder;

// One player process whose standard output is read line by line.
class PlayerProcess {
public:
    // With frames 0 the player runs until it is told to end; its process id is the first line.
    PlayerProcess(const std::string& env, const std::string& movie, int frames) {
        std::string limit = frames > 0 ? " --frames " + std::to_string(frames) : "";
        std::string command = (frames > 0 ? "" : "echo $$; ") + env + " SDL_AUDIODRIVER=dummy exec " +
                              TVXPLAYER_PATH + " --headless --mute --trace" + limit + " '" + movie + "'";
        pipe_ = popen(command.c_str(), "r");
    }
    ~PlayerProcess() { Finish(); }
    // The next line, or "" at the end of the output.
    std::string Line() {
        std::string line;
        if (pipe_ == nullptr) return line;
        int c;
        while ((c = std::fgetc(pipe_)) != EOF && c != '\n') line.push_back(static_cast<char>(c));
        return line;
    }
    std::vector<std::string> Rest() {
        std::vector<std::string> lines;
        for (std::string l = Line(); !l.empty(); l = Line()) lines.push_back(l);
        return lines;
    }
    int Finish() {
        if (pipe_ == nullptr) return status_;
        int status = pclose(pipe_);
        pipe_ = nullptr;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return status_;
    }

private:
    std::FILE* pipe_ = nullptr;
    int status_ = -1;
};

class StorageProcess : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tvx-process-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        home_ = pattern;
        fs::create_directories(home_ + "/run");
        env_ = "HOME='" + home_ + "' XDG_DATA_HOME='" + home_ + "/data' XDG_CONFIG_HOME='" + home_ +
               "/config' XDG_RUNTIME_DIR='" + home_ + "/run'";
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(home_, ignored);
    }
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
        std::string path = home_ + "/movies/" + name;
        fs::create_directories(home_ + "/movies");
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    std::string home_;
    std::string env_;
};

TEST_F(StorageProcess, WhatOneRunStoresTheNextReadsBack) {
    std::string movie = Movie("Store.tvx",
                              "'so' undefined 'prefs' 2 $SharedObject 'getLocal' call setvar $so .data >r1 "
                              "r1 .count typeOf 'undefined' == ! if:second "
                              "r1 'count' 41 set r1 's' '\xC3\xA9' set r1 'list' 'deep' 1 2 makeArray 1 2 makeArray set "
                              "r1 'nothing' null set 'first' 1 'trace' callf pop jmp:end "
                              "L:second 'second:' r1 .count 1 + + ':' + r1 .s .length + ':' + r1 .list 0 getMember + ':' + "
                              "r1 .list 1 getMember 1 getMember + ':' + r1 .nothing + 1 'trace' callf pop L:end");
    PlayerProcess first(env_, movie, 5);
    EXPECT_EQ(first.Rest(), std::vector<std::string>{"first"});
    EXPECT_EQ(first.Finish(), 0);
    // The file sits in the movie's folder of the local domain, in lower case.
    std::string objects = home_ + "/data/tvxplayer/#SharedObjects";
    ASSERT_TRUE(fs::is_directory(objects));
    std::string root = fs::directory_iterator(objects)->path().string();
    std::string lowered = home_ + "/movies/store.tvx";
    for (char& c : lowered)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    EXPECT_TRUE(fs::exists(root + "/localhost" + lowered + "/prefs.sol"));
    PlayerProcess second(env_, movie, 5);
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
    PlayerProcess first(env_, movie, 0);
    const int pid = std::atoi(first.Line().c_str());
    ASSERT_GT(pid, 0);
    EXPECT_EQ(first.Line(), "stored");
    kill(pid, SIGTERM);
    EXPECT_EQ(first.Finish(), 0);
    PlayerProcess second(env_, movie, 5);
    EXPECT_EQ(second.Rest(), std::vector<std::string>{"count:7"});
    EXPECT_EQ(second.Finish(), 0);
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

    PlayerProcess listening(env_, receiver, 240);
    ASSERT_EQ(listening.Line(), "connect:true");
    PlayerProcess sending(env_, sender, 30);
    std::vector<std::string> sent = sending.Rest();
    EXPECT_EQ(sending.Finish(), 0);
    EXPECT_EQ(sent, (std::vector<std::string>{"second:false", "queued:true", "sent:true", "refused:false",
                                              "nobody:error", "status:status"}));
    EXPECT_EQ(listening.Line(), "asked:localhost");
    EXPECT_EQ(listening.Line(), "got:1:two:3");
    EXPECT_EQ(listening.Finish(), 0);
}

}  // namespace
