// The files the real program keeps its own state in, as players sharing a home meet them: the registry's
// recent movies changed by players started together, whatever lies at the registry's, its lock's or the
// author file's path, a start ended while another player holds the registry, a registry that cannot be
// saved, one whose folders are missing, and the temporary files of its writes.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "ActionAssembler.h"
#include "MovieBuilder.h"
#include "ScriptWords.h"
#include "support/ProgramRig.h"

namespace {

namespace fs = std::filesystem;
using tvx::builder::ActionAssembler;
using tvx::builder::MovieBuilder;
using tvx::testing::Program;

const std::string kRecentKey = "Software\\Brambletun\\TavroPlayer\\RecentMovie";

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A movie of one frame at 60 frames a second: its script traces the text and stops. One that asks asks
// for a movie from the network first (a local movie is refused it, and only an author is asked to trust it:
// the author file is read), then traces "after".
std::vector<uint8_t> TracingMovie(const std::string& text, bool asks) {
    MovieBuilder movie;
    movie.SetVersion(8).SetFrameRate(60 << 8).SetStageSize(100, 80);
    ActionAssembler a;
    a.PushString(text);
    tvx::builder::EmitWords(a, "1 'trace' callf pop");
    if (asks) {
        a.GetUrl("http://127.0.0.1:9/v.tvx", "_level5");
        tvx::builder::EmitWords(a, "'after' 1 'trace' callf pop");
    }
    a.Op("stop");
    movie.AddTag(12, a.Build());
    movie.ShowFrame();
    return movie.Build();
}

class StateFiles : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_TRUE(home_.Valid());
        dir_ = home_.path + "/movies";
        fs::create_directories(dir_);
        fs::create_directories(Folder());
    }
    std::string Folder() const { return home_.ConfigHome() + "/tvxplayer"; }
    std::string Registry() const { return Folder() + "/registry"; }
    std::string Movie(const std::string& name, bool asks = false) {
        const std::string path = dir_ + "/" + name + ".tvx";
        if (!fs::exists(path)) {
            const std::vector<uint8_t> bytes = TracingMovie(name, asks);
            std::ofstream(path, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        }
        return path;
    }
    // `before` leads the command (a wrapper), `env` is added to the home's variables.
    bool Start(Program* player, const std::string& movie, const std::vector<std::string>& before = {},
               const std::vector<std::string>& env = {}) {
        std::vector<std::string> args = before;
        args.insert(args.end(), {TVXPLAYER_PATH, "--headless", "--mute", "--trace", "--frames", "3", movie});
        Program::Options options;
        options.captureOutput = true;
        options.workingFolder = dir_;
        std::vector<std::string> all = home_.EnvWith({"SDL_AUDIODRIVER=dummy"});
        all.insert(all.end(), env.begin(), env.end());
        return player->Start(args, all, options);
    }
    // RecentMovie1.. as the registry holds them, in order, up to the first missing.
    std::vector<std::string> Recent() const {
        const std::string text = ReadText(Registry());
        std::vector<std::string> list;
        for (int i = 1; i <= 9; ++i) {
            const std::string key = kRecentKey + char('0' + i) + "=";
            const size_t at = text.find(key);
            if (at == std::string::npos) break;
            const size_t end = text.find('\n', at);
            list.push_back(text.substr(at + key.size(), end - at - key.size()));
        }
        return list;
    }
    void WriteRecent(const std::vector<std::string>& list) {
        std::ofstream out(Registry(), std::ios::binary);
        for (size_t i = 0; i < list.size(); ++i) out << kRecentKey << char('1' + i) << "=" << list[i] << "\n";
    }

    tvx::testing::PrivateHome home_{"tvx-state"};
    std::string dir_;
};

// The list after a movie opened: it goes to the top, out of its old place, and the tenth falls off.
std::vector<std::string> Opened(std::vector<std::string> list, const std::string& movie) {
    list.erase(std::remove(list.begin(), list.end(), movie), list.end());
    list.insert(list.begin(), movie);
    if (list.size() > 9) list.resize(9);
    return list;
}

// Plays the movies in players started together, each until it ends; false when one failed.
bool PlayTogether(StateFiles* test, const std::vector<std::string>& movies) {
    std::vector<std::unique_ptr<Program>> players;
    for (const std::string& movie : movies) {
        players.push_back(std::make_unique<Program>());
        if (!test->Start(players.back().get(), movie)) return false;
    }
    bool ok = true;
    for (size_t i = 0; i < players.size(); ++i) {
        const std::string name = fs::path(movies[i]).stem();
        EXPECT_EQ(players[i]->Rest(), std::vector<std::string>{name});
        ok = players[i]->Wait() == 0 && ok;
        EXPECT_EQ(players[i]->Errors(), "") << name;
    }
    return ok;
}

// Each start used to write the list a value at a time through one temporary name shared by every player:
// players starting together left entries twice and gaps, until the list was four long.
TEST_F(StateFiles, PlayersStartedTogetherKeepTheLastNineDistinctMovies) {
    std::vector<std::string> list;
    for (int n = 9; n >= 1; --n) list.push_back(Movie("m" + std::to_string(n)));
    WriteRecent(list);
    for (int round = 0; round < 10; ++round) {
        const std::string a = Movie("a" + std::to_string(round)), b = Movie("b" + std::to_string(round));
        ASSERT_TRUE(PlayTogether(this, {a, b}));
        // Whichever changed the list first, both changes are in it.
        const std::vector<std::string> now = Recent();
        const std::vector<std::string> ab = Opened(Opened(list, a), b), ba = Opened(Opened(list, b), a);
        ASSERT_TRUE(now == ab || now == ba) << "round " << round << ": " << testing::PrintToString(now);
        list = now;
    }
    // Ten at once: the list is nine of them, each once, whatever order their changes took.
    for (int round = 0; round < 3; ++round) {
        std::vector<std::string> movies;
        for (int n = 0; n < 10; ++n) movies.push_back(Movie("t" + std::to_string(round) + "-" + std::to_string(n)));
        ASSERT_TRUE(PlayTogether(this, movies));
        const std::vector<std::string> now = Recent();
        const std::set<std::string> distinct(now.begin(), now.end()), started(movies.begin(), movies.end());
        EXPECT_EQ(distinct.size(), 9u) << "round " << round << ": " << testing::PrintToString(now);
        EXPECT_TRUE(std::includes(started.begin(), started.end(), distinct.begin(), distinct.end()))
            << "round " << round << ": " << testing::PrintToString(now);
    }
}

// What may lie at the path of a file the program reads for its state. Each used to hold the start for
// good (a FIFO, in open), spin a core (/dev/zero), fill the memory (/dev/urandom, a huge file) or take
// seconds; none may now, and the player plays.
struct Lying {
    const char* name;
    void (*make)(const std::string& path);
    // What a save in its place meets: nothing but a folder stands in a file's way.
    const char* saveFails = nullptr;
};
const Lying kLying[] = {
    {"a FIFO", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }},
    {"a link to /dev/zero", [](const std::string& path) { fs::create_symlink("/dev/zero", path); }},
    {"a link to /dev/urandom", [](const std::string& path) { fs::create_symlink("/dev/urandom", path); }},
    {"a file of 110 MB",
     [](const std::string& path) {
         { std::ofstream touch(path); }
         fs::resize_file(path, 110u << 20);  // sparse: no disk for it
     }},
    {"a folder", [](const std::string& path) { fs::create_directory(path); }, "Is a directory"},
};

// What "plays and ends by itself" means for each: little processor time and memory, the movie's line.
void ExpectPlayedAlone(Program& player, const std::string& line, const std::string& what) {
    EXPECT_EQ(player.Rest(), std::vector<std::string>{line}) << what;
    EXPECT_EQ(player.Wait(), 0) << what << ": " << player.Errors();
    EXPECT_FALSE(player.Signalled()) << what;
    if (tvx::testing::kTimedExits) {
        EXPECT_LT(player.CpuMs(), 3000) << what << ": ms of processor time";
        EXPECT_LT(player.PeakKilobytes(), 100L << 10) << what << ": kB at the peak";
    }
}

TEST_F(StateFiles, AnythingAtTheRegistrysPathIsDamagedAndReplacedByTheNextChange) {
    for (const Lying& lying : kLying) {
        SCOPED_TRACE(lying.name);
        fs::remove_all(Registry());
        lying.make(Registry());
        Program player;
        ASSERT_TRUE(Start(&player, Movie("m")));
        ExpectPlayedAlone(player, "m", lying.name);
        if (lying.saveFails != nullptr) {
            EXPECT_EQ(player.Errors(), "tvxplayer: cannot save " + Registry() + ": " + lying.saveFails + "\n");
            continue;
        }
        EXPECT_EQ(player.Errors(), "");
        // Read as an empty list, and replaced (a link, not what it names) by the list of the movie.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(Registry())));
        EXPECT_EQ(Recent(), std::vector<std::string>{Movie("m")});
    }
}

// The author file is read when a local movie is refused the network (only an author is asked to trust it).
TEST_F(StateFiles, AnythingAtTheAuthorFilesPathTurnsNoAuthoringOnAndHoldsNothing) {
    const std::string movie = Movie("asks", true);
    for (const Lying& lying : kLying) {
        SCOPED_TRACE(lying.name);
        const std::string author = Folder() + "/TavroAuthor.cfg";
        fs::remove_all(author);
        lying.make(author);
        Program player;
        ASSERT_TRUE(Start(&player, movie));
        EXPECT_EQ(player.Line(), "asks");
        ExpectPlayedAlone(player, "after", lying.name);
    }
}

// The registry's lock held by another: SIGTERM ends the start that waits for it, and a start left alone
// waits seconds at most, tells why the list was not saved and plays. The program once waited for good.
TEST_F(StateFiles, AStartWaitingForTheRegistryEndsOnSigtermOrGivesUpTheChange) {
    const std::string lockPath = Registry() + ".lock";
    const int lock = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(flock(lock, LOCK_EX), 0);
    {
        Program player;
        ASSERT_TRUE(Start(&player, Movie("ended")));
        ASSERT_TRUE(tvx::testing::WaitUntil([&] { return player.HasOpen(lockPath); })) << player.Errors();
        ASSERT_TRUE(player.Signal(SIGTERM));
        EXPECT_EQ(player.Wait(), 0);
        EXPECT_EQ(player.Errors(), "") << "ended by the person: nothing to tell";
        EXPECT_FALSE(fs::exists(Registry()));
    }
    {
        Program player;
        ASSERT_TRUE(Start(&player, Movie("waited")));
        EXPECT_EQ(player.Rest(), std::vector<std::string>{"waited"});
        EXPECT_EQ(player.Wait(), 0);
        EXPECT_EQ(player.Errors(), "tvxplayer: cannot save " + Registry() + ": another program has held " + lockPath +
                                       " for seconds\n");
        EXPECT_FALSE(fs::exists(Registry()));
    }
    close(lock);
}

// A registry lock that is no file is cleared under a lock of its folder. With that lock held by another
// (as `flock` run on the folder holds it), a start waited for as long as the holder pleased, SIGTERM
// ignored and no frame played. Now SIGTERM ends such a wait at once, a start left alone gives the change
// up after the registry's own patience and plays while the holder still holds, and a holder that lets go
// lets the waiting start clear the damage and save the list.
TEST_F(StateFiles, AWaitForTheFoldersLockToClearADamagedRegistryLockIsBounded) {
    const std::string lockPath = Registry() + ".lock";
    fs::create_symlink("nowhere", lockPath);
    const int holder = open(Folder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);
    // Both wait for the folder together: the one ended by SIGTERM, the one left alone.
    Program ended, alone;
    ASSERT_TRUE(Start(&ended, Movie("ended")));
    ASSERT_TRUE(Start(&alone, Movie("alone")));
    ASSERT_TRUE(tvx::testing::WaitUntil([&] { return ended.HasOpen(Folder()); })) << ended.Errors();
    ASSERT_TRUE(ended.Signal(SIGTERM));
    EXPECT_EQ(ended.Wait(tvx::testing::kTimedExits ? 10000 : tvx::testing::kPatienceMs), 0);
    EXPECT_EQ(ended.Errors(), "") << "ended by the person: nothing to tell";
    EXPECT_EQ(alone.Rest(), std::vector<std::string>{"alone"});
    EXPECT_EQ(alone.Wait(), 0);
    EXPECT_EQ(alone.Errors(), "tvxplayer: cannot save " + Registry() + ": another program has held " + Folder() +
                                  " for seconds\n");
    EXPECT_FALSE(fs::exists(Registry()));
    EXPECT_TRUE(fs::is_symlink(lockPath)) << "cleared without the folder's lock";
    // The holder lets go while a start waits for it.
    Program waiting;
    ASSERT_TRUE(Start(&waiting, Movie("waiting")));
    ASSERT_TRUE(tvx::testing::WaitUntil([&] { return waiting.HasOpen(Folder()); })) << waiting.Errors();
    close(holder);
    EXPECT_EQ(waiting.Rest(), std::vector<std::string>{"waiting"});
    EXPECT_EQ(waiting.Wait(), 0);
    EXPECT_EQ(waiting.Errors(), "");
    EXPECT_EQ(Recent(), std::vector<std::string>{Movie("waiting")});
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(lockPath)));
}

// A registry that cannot be written is told in one line naming it and the system's reason; it was
// dropped without a word. A file-size limit stands for a full disk (the program ignores SIGXFSZ, which
// would end it); a configuration folder under a file for an unwritable home, which even root cannot write.
TEST_F(StateFiles, ARegistryThatCannotBeSavedIsToldAndKeptAsItWas) {
    // A long movie path, so that the registry's line passes a limit that the line told on standard error
    // (a file here too) stays under.
    const std::string deep = dir_ + "/" + std::string(200, 'd') + "/" + std::string(200, 'e');
    fs::create_directories(deep);
    const std::string movie = deep + "/m.tvx";
    fs::copy_file(Movie("m"), movie);
    WriteRecent({Movie("m")});
    const std::string before = ReadText(Registry());
    {
        Program player;
        ASSERT_TRUE(Start(&player, movie, {"/usr/bin/prlimit", "--fsize=300", "--"}));
        EXPECT_EQ(player.Rest(), std::vector<std::string>{"m"});
        EXPECT_EQ(player.Wait(), 0) << player.Errors();
        EXPECT_FALSE(player.Signalled());
        EXPECT_EQ(player.Errors(), "tvxplayer: cannot save " + Registry() + ": File too large\n");
        EXPECT_EQ(ReadText(Registry()), before);
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(Folder())) left.push_back(entry.path().filename());
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, (std::vector<std::string>{"registry", "registry.lock"})) << "no temporary file stays";
    }
    {
        const std::string file = home_.path + "/plain";
        std::ofstream(file) << "a file, not a folder\n";
        Program player;
        Program::Options options;
        options.captureOutput = true;
        options.workingFolder = dir_;
        ASSERT_TRUE(player.Start({TVXPLAYER_PATH, "--headless", "--mute", "--trace", "--frames", "3", movie},
                                 home_.EnvWith({"SDL_AUDIODRIVER=dummy", "XDG_CONFIG_HOME=" + file + "/config"}),
                                 options));
        EXPECT_EQ(player.Rest(), std::vector<std::string>{"m"});
        EXPECT_EQ(player.Wait(), 0);
        EXPECT_EQ(player.Errors(), "tvxplayer: cannot save " + file + "/config/tvxplayer/registry: Not a directory\n");
    }
}

// A first start on a home that does not exist yet, or with the configuration folder two levels into
// folders that do not: every missing folder of the registry's path is made, and the list is saved. The
// registry's folder was made with its parent alone, and the list was lost with "No such file or directory".
TEST_F(StateFiles, TheRegistrysMissingFoldersAreMadeWhateverTheirDepth) {
    const std::string fresh = home_.path + "/fresh";
    struct Case {
        const char* what;
        std::vector<std::string> env;
        std::string registry;
    } cases[] = {
        {"a home that does not exist yet", {"HOME=" + fresh + "/home", "XDG_CONFIG_HOME"},
         fresh + "/home/.config/tvxplayer/registry"},
        {"a configuration folder two levels into missing folders", {"XDG_CONFIG_HOME=" + fresh + "/a/b/config"},
         fresh + "/a/b/config/tvxplayer/registry"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(fresh);
        Program player;
        ASSERT_TRUE(Start(&player, Movie("m"), {}, c.env));
        EXPECT_EQ(player.Rest(), std::vector<std::string>{"m"});
        EXPECT_EQ(player.Wait(), 0);
        EXPECT_EQ(player.Errors(), "");
        EXPECT_EQ(ReadText(c.registry), kRecentKey + "1=" + Movie("m") + "\n");
    }
}

// What lies at the registry lock's path and is no regular file is damage, replaced as a damaged registry
// is, and the list is saved; each stopped every save of the list for good, told under the registry's name.
// A folder that holds something is left as it is, and told under the lock's own name.
TEST_F(StateFiles, AnythingButAFileAtTheRegistrysLockIsReplaced) {
    const std::string lockPath = Registry() + ".lock";
    struct Case {
        const char* what;
        void (*make)(const std::string& path);
    } cases[] = {
        {"an empty folder", [](const std::string& path) { fs::create_directory(path); }},
        {"a dangling link", [](const std::string& path) { fs::create_symlink("nowhere", path); }},
        {"a link to a folder", [](const std::string& path) { fs::create_directory_symlink("/", path); }},
        {"a FIFO", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(Registry());
        fs::remove_all(lockPath);
        c.make(lockPath);
        Program player;
        ASSERT_TRUE(Start(&player, Movie("m")));
        EXPECT_EQ(player.Rest(), std::vector<std::string>{"m"});
        EXPECT_EQ(player.Wait(), 0);
        EXPECT_EQ(player.Errors(), "");
        EXPECT_EQ(Recent(), std::vector<std::string>{Movie("m")});
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(lockPath)));
    }
    SCOPED_TRACE("a folder holding a file");
    fs::remove_all(Registry());
    fs::remove_all(lockPath);
    fs::create_directories(lockPath);
    std::ofstream(lockPath + "/kept") << "someone's\n";
    Program player;
    ASSERT_TRUE(Start(&player, Movie("m")));
    EXPECT_EQ(player.Rest(), std::vector<std::string>{"m"});
    EXPECT_EQ(player.Wait(), 0);
    EXPECT_EQ(player.Errors(), "tvxplayer: cannot save " + Registry() + ": cannot lock " + lockPath + ": " +
                                   std::strerror(ENOTEMPTY) + "\n");
    EXPECT_EQ(ReadText(lockPath + "/kept"), "someone's\n");
    EXPECT_FALSE(fs::exists(Registry()));
}

// Temporary files of the registry's writes beside it: one whose writer died (no one holds its lock) goes
// with the next start's change, one another player holds is left to it. Killed starts left theirs for good.
TEST_F(StateFiles, ADeadWritersTemporaryFileGoesAndAHeldOneStays) {
    WriteRecent({Movie("m")});
    const std::string dead = Folder() + "/.registry.0123456789ab.part", held = Folder() + "/.registry.ba9876543210.part";
    const int fd = open(held.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    // The list already names "m" first: that start changes nothing and writes nothing; "n" changes it.
    for (const char* movie : {"m", "n"}) {
        SCOPED_TRACE(movie);
        std::ofstream(dead) << kRecentKey << "1=half";
        Program player;
        ASSERT_TRUE(Start(&player, Movie(movie)));
        EXPECT_EQ(player.Rest(), std::vector<std::string>{movie});
        EXPECT_EQ(player.Wait(), 0);
        EXPECT_EQ(player.Errors(), "");
        EXPECT_FALSE(fs::exists(dead)) << "the dead writer's file stays";
        struct stat named, open;
        EXPECT_TRUE(stat(held.c_str(), &named) == 0 && fstat(fd, &open) == 0 && named.st_ino == open.st_ino)
            << "the other player's file is gone";
    }
    EXPECT_EQ(Recent(), (std::vector<std::string>{Movie("n"), Movie("m")}));
    close(fd);
}

}  // namespace
