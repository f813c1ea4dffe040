// After one start of the player on a desktop, its movie files open in it from the file manager: the
// entries the program writes under the user's XDG folders are read back by the desktop's own tools
// (desktop-file-validate, gio), a second start writes nothing, and a projector or a headless run writes
// nothing at all. Whatever lies at those paths, players started together and folders that cannot be
// written leave the user's own list whole, end the start in moments and are told.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "MovieBuilder.h"
#include "host/StandaloneApp.h"
#include "host/WindowRig.h"

using namespace windowrig;
using tvx::builder::MovieBuilder;

namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> SmallMovie(bool compressed) {
    MovieBuilder movie;
    movie.SetVersion(8).SetCompressed(compressed).SetFrameRate(30 << 8).SetStageSize(80, 60);
    movie.AddTag(9, tvx::builder::TagWriter().Rgb(0, 128, 255));
    movie.ShowFrame();
    movie.ShowFrame();
    return movie.Build();
}

// A regular file's text, "" for anything else (a FIFO would hold the test) or for what has gone since it was
// listed: a process's /proc/PID/stat fails with ESRCH once it has ended, in the check (asked without
// throwing) as in the read, where a read that fails midway ends the text there.
std::string ReadText(const std::string& path) {
    std::error_code gone;
    if (!fs::is_regular_file(path, gone)) return std::string();
    std::string text;
    if (std::FILE* in = std::fopen(path.c_str(), "rb")) {
        char chunk[4096];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, in)) > 0) text.append(chunk, n);
        std::fclose(in);
    }
    return text;
}

class Associations : public PlayerWindow {
protected:
    // Runs the program (the player unless another is given) under the test's X server for two frames.
    int Start(const std::vector<std::string>& extra, const std::string& program = TVXPLAYER_PATH,
              const std::vector<std::string>& more = {}) {
        std::vector<std::string> args{program, "--mute", "--frames", "2"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<std::string> env = Env();
        env.insert(env.end(), more.begin(), more.end());
        Child player;
        if (!player.Start(args, env)) return -1;
        const int code = player.Wait();
        errors_ = player.Errors();
        cpuMs_ = player.CpuMs();
        peakKb_ = player.PeakKilobytes();
        return code;
    }
    std::string Movie() { return dir_.Write("m.tvx", SmallMovie(false)); }
    // Runs a desktop tool with the test's XDG folders; its output.
    std::string Tool(const std::string& command, int* code = nullptr, const std::vector<std::string>& more = {}) {
        std::string out;
        std::FILE* pipe = popen((tvx::testing::ShellAssignments(home_.EnvWith(more)) + command + " 2>&1").c_str(), "r");
        if (!pipe) return out;
        for (int c; (c = std::fgetc(pipe)) != EOF;) out.push_back(char(c));
        const int status = pclose(pipe);
        if (code) *code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return out;
    }
    std::vector<std::string> Written() const {
        return {home_.DataHome() + "/applications/tvxplayer.desktop", home_.DataHome() + "/mime/packages/tvxplayer.xml",
                home_.DataHome() + "/icons/hicolor/48x48/apps/tvxplayer.png",
                home_.DataHome() + "/icons/hicolor/256x256/apps/tvxplayer.png", home_.ConfigHome() + "/mimeapps.list"};
    }
    // Every file under the private home with its inode and modification time.
    std::map<std::string, std::pair<ino_t, int64_t>> Snapshot() const {
        std::map<std::string, std::pair<ino_t, int64_t>> files;
        for (const std::string& folder : {home_.DataHome(), home_.ConfigHome()})
            for (const auto& e : fs::recursive_directory_iterator(folder)) {
                struct stat st {};
                if (stat(e.path().c_str(), &st) == 0 && S_ISREG(st.st_mode))
                    files[e.path().string()] = {st.st_ino, int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
            }
        return files;
    }
    std::string List() const { return home_.ConfigHome() + "/mimeapps.list"; }
    std::string errors_;
    long cpuMs_ = -1, peakKb_ = -1;
};

TEST_F(Associations, OneStartMakesTheDesktopOpenMoviesInThePlayer) {
    ASSERT_EQ(Start({Movie()}), 0) << errors_;
    for (const std::string& f : Written()) EXPECT_TRUE(fs::exists(f)) << f;
    const std::string entry = ReadText(Written()[0]);
    EXPECT_NE(entry.find(std::string("Exec=\"") + fs::canonical(TVXPLAYER_PATH).string() + "\" %u\n"), std::string::npos)
        << entry;

    int code = -1;
    if (access("/usr/bin/desktop-file-validate", X_OK) == 0) {
        const std::string report = Tool("desktop-file-validate '" + Written()[0] + "'", &code);
        EXPECT_EQ(code, 0) << report;
        EXPECT_EQ(report, "");
    }
    // The content types the desktop gives files: by name, and by the signature of a file without one.
    const std::string compressed = dir_.Write("no-extension", SmallMovie(true));
    for (const std::string& file : {dir_.Write("a.tvx", {'x'}), dir_.Write("b.qpm", {'x'}), compressed}) {
        const std::string info = Tool("gio info -a standard::content-type '" + file + "'", &code);
        EXPECT_NE(info.find("standard::content-type: application/x-tvx"), std::string::npos) << file << "\n" << info;
    }
    const std::string unnamedVideo = dir_.Write("video", {'T', 'V', 'V', 1, 1, 0, 0, 0, 9});
    for (const std::string& file : {dir_.Write("c.tvv", {'x'}), unnamedVideo}) {
        const std::string video = Tool("gio info -a standard::content-type '" + file + "'", &code);
        EXPECT_NE(video.find("standard::content-type: video/x-tvv"), std::string::npos)
            << file << "\n" << video;
    }
    const std::string handler = Tool("gio mime application/x-tvx", &code);
    EXPECT_NE(handler.find("Default application for “application/x-tvx”: tvxplayer.desktop"), std::string::npos)
        << handler;

    // A second start writes nothing.
    const auto before = Snapshot();
    ASSERT_EQ(Start({Movie()}), 0) << errors_;
    EXPECT_EQ(Snapshot(), before);
}

TEST_F(Associations, AnotherProgramsDefaultStaysAndAMovedProgramIsNamedAgain) {
    fs::create_directories(home_.ConfigHome());
    {
        std::ofstream list(home_.ConfigHome() + "/mimeapps.list");
        list << "[Added Associations]\ntext/plain=editor.desktop;\n\n[Default Applications]\n"
                "application/x-tvx=other.desktop\n";
    }
    const std::string moved = home_.Home() + "/bin/player-copy";
    fs::create_directories(home_.Home() + "/bin");
    fs::copy_file(TVXPLAYER_PATH, moved);
    ASSERT_EQ(Start({Movie()}, moved), 0) << errors_;
    const std::string list = ReadText(home_.ConfigHome() + "/mimeapps.list");
    EXPECT_NE(list.find("application/x-tvx=other.desktop\n"), std::string::npos) << list;
    EXPECT_EQ(list.find("application/x-tvx=tvxplayer.desktop"), std::string::npos) << list;
    EXPECT_NE(list.find("text/plain=editor.desktop;\n"), std::string::npos) << list;
    // The type without a default gets the player.
    EXPECT_NE(list.find("video/x-tvv=tvxplayer.desktop\n"), std::string::npos) << list;
    EXPECT_NE(ReadText(Written()[0]).find("Exec=\"" + moved + "\" %u"), std::string::npos);
    // Started from its first place again, the entry names that place.
    ASSERT_EQ(Start({Movie()}), 0) << errors_;
    EXPECT_NE(ReadText(Written()[0]).find("Exec=\"" + fs::canonical(TVXPLAYER_PATH).string() + "\" %u"),
              std::string::npos);
}

TEST_F(Associations, AProjectorAndAHeadlessRunWriteNothing) {
    ASSERT_EQ(Start({"--headless", Movie()}), 0) << errors_;
    for (const std::string& f : Written()) EXPECT_FALSE(fs::exists(f)) << f;
    // Read in blocks: a character at a time, the program's tens of megabytes take minutes under the thread checker.
    std::vector<uint8_t> projector;
    {
        std::ifstream in(TVXPLAYER_PATH, std::ios::binary);
        char block[1 << 16];
        while (in.read(block, sizeof block) || in.gcount() > 0) projector.insert(projector.end(), block, block + in.gcount());
    }
    const std::vector<uint8_t> movie = SmallMovie(false);
    projector.insert(projector.end(), movie.begin(), movie.end());
    for (uint32_t word : {tvx::kProjectorMagic, uint32_t(movie.size())})
        for (int i = 0; i < 4; ++i) projector.push_back(uint8_t(word >> (8 * i)));
    const std::string path = dir_.Write("projector", projector);
    ASSERT_EQ(chmod(path.c_str(), 0755), 0);
    ASSERT_EQ(Start({}, path), 0) << errors_;
    for (const std::string& f : Written()) EXPECT_FALSE(fs::exists(f)) << f;
}

// A system-wide install (what `cmake --install` runs) gives every user the association: a start of the
// installed program finds it and writes nothing of its own.
TEST_F(Associations, AnInstallForEveryUserLeavesNothingToWritePerUser) {
    const std::string prefix = home_.path + "/prefix";
    fs::create_directories(prefix + "/bin");
    const std::string program = prefix + "/bin/tvxplayer";
    fs::copy_file(TVXPLAYER_PATH, program);
    Child install;
    ASSERT_TRUE(install.Start({program, "--install-desktop-files", prefix + "/share", program}, Env()));
    ASSERT_EQ(install.Wait(), 0) << install.Errors();
    const std::string systemEntry = prefix + "/share/applications/tvxplayer.desktop";
    EXPECT_NE(ReadText(systemEntry).find("Exec=\"" + program + "\" %u\n"), std::string::npos);
    for (const char* icon : {"48x48", "256x256"})
        EXPECT_TRUE(fs::exists(prefix + "/share/icons/hicolor/" + std::string(icon) + "/apps/tvxplayer.png")) << icon;
    int code = -1;
    if (access("/usr/bin/desktop-file-validate", X_OK) == 0) {
        const std::string report = Tool("desktop-file-validate '" + systemEntry + "'", &code);
        EXPECT_EQ(code, 0) << report;
    }

    const std::vector<std::string> dirs{"XDG_DATA_DIRS=" + prefix + "/share:/usr/share"};
    ASSERT_EQ(Start({Movie()}, program, dirs), 0) << errors_;
    for (const std::string& f : Written()) EXPECT_FALSE(fs::exists(f)) << f;
    const std::string info = Tool("gio info -a standard::content-type '" + dir_.Write("d.tvx", {'x'}) + "'", &code, dirs);
    EXPECT_NE(info.find("standard::content-type: application/x-tvx"), std::string::npos) << info;
    const std::string handler = Tool("gio mime application/x-tvx", &code, dirs);
    EXPECT_NE(handler.find("tvxplayer.desktop"), std::string::npos) << handler;
}

// What may lie at the path of the program's desktop entry or of the user's list of defaults. Each used to
// hold the start for good (a FIFO) or spin and fill the memory (/dev/zero, /dev/urandom, a huge file).
struct Lying {
    const char* name;
    void (*make)(const std::string& path);
    bool folder;
};
const Lying kLying[] = {
    {"a FIFO", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }, false},
    {"a link to /dev/zero", [](const std::string& path) { fs::create_symlink("/dev/zero", path); }, false},
    {"a link to /dev/urandom", [](const std::string& path) { fs::create_symlink("/dev/urandom", path); },
     false},
    {"a file of 110 MB",
     [](const std::string& path) {
         std::ofstream(path) << "[Default Applications]\ntext/plain=editor.desktop\n";
         fs::resize_file(path, 110u << 20);  // sparse: no disk for it
     },
     false},
    {"a folder", [](const std::string& path) { fs::create_directory(path); }, true},
};

// What is at a path, as far as "left as it is" goes: its kind, a link's target, a file's inode, size and
// time.
std::string Kind(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return "nothing";
    std::error_code error;
    if (S_ISLNK(st.st_mode)) return "a link to " + fs::read_symlink(path, error).string();
    if (S_ISFIFO(st.st_mode)) return "a FIFO";
    if (S_ISDIR(st.st_mode)) return "a folder";
    return "a file of " + std::to_string(st.st_size) + " bytes, inode " + std::to_string(st.st_ino) +
           ", time " + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
}

// The program's own entry is replaced by a whole one (a folder cannot be, and is told, and no default then
// names it); the user's list is never replaced by less than it held: it is left as it is, and told.
TEST_F(Associations, AnythingAtTheEntrysPathIsReplacedAndAtTheUsersListLeftAsItIs) {
    const std::string entry = Written()[0], list = List();
    const std::string exec = std::string("Exec=\"") + fs::canonical(TVXPLAYER_PATH).string() + "\" %u\n";
    for (const Lying& lying : kLying) {
        for (const std::string& path : {entry, list}) {
            SCOPED_TRACE(std::string(lying.name) + " at " + path);
            fs::remove_all(home_.DataHome());
            fs::remove_all(home_.ConfigHome());
            fs::create_directories(fs::path(path).parent_path());
            lying.make(path);
            const std::string before = Kind(path);
            EXPECT_EQ(Start({Movie()}), 0) << errors_;
            if (tvx::testing::kTimedExits) {
                EXPECT_LT(cpuMs_, 3000) << "ms of processor time";
                EXPECT_LT(peakKb_, 100L << 10) << "kB at the peak";
            }
            if (path == list) {
                EXPECT_EQ(errors_, "tvxplayer: cannot save " + list +
                                       ": not a regular file of at most 1 MB, left as it is\n");
                EXPECT_EQ(Kind(list), before);
                EXPECT_NE(ReadText(entry).find(exec), std::string::npos);
            } else if (lying.folder) {
                EXPECT_EQ(errors_, "tvxplayer: cannot save " + entry + ": Is a directory\n");
                EXPECT_EQ(Kind(entry), before);
                EXPECT_EQ(Kind(list), "nothing");
            } else {
                EXPECT_EQ(errors_, "");
                EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(entry)));
                EXPECT_NE(ReadText(entry).find(exec), std::string::npos);
                EXPECT_NE(ReadText(list).find("application/x-tvx=tvxplayer.desktop\n"), std::string::npos);
            }
        }
    }
}

// Where two texts first differ, with a little of each: what a failing comparison of long lists shows.
std::string FirstDifference(const std::string& was, const std::string& now) {
    size_t at = 0;
    while (at < was.size() && at < now.size() && was[at] == now[at]) ++at;
    const size_t from = at > 40 ? at - 40 : 0;
    return std::to_string(was.size()) + " bytes were, " + std::to_string(now.size()) + " are; at byte " +
           std::to_string(at) + " was \"" + was.substr(from, 80) + "\", is \"" + now.substr(from, 80) + "\"";
}

// The first processor this program may run on, as taskset names it.
std::string FirstProcessor() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &set)) return std::to_string(cpu);
    return "0";
}

// Ten players started together on one home, sharing one processor as on a busy machine, each adding the
// player's defaults to the user's list. The first sees no default named anywhere and adds both; the others
// see the system name another program for movies and add the video's alone. They wrote through one shared
// temporary name, without a lock, each from what it had read: a list written from one read before the first
// player's change dropped that change, and a list read while another was written was read short.
// The build that lost changes lost one within the first three rounds in each of six runs; the sanitizers'
// builds, many times slower on one processor, run those three.
#if defined(TVX_ASAN) || defined(TVX_TSAN)
constexpr int kRounds = 3;
#else
constexpr int kRounds = 5;
#endif

TEST_F(Associations, PlayersStartedTogetherKeepEveryLineOfTheUsersList) {
    std::string users = "[Added Associations]\n";
    for (int i = 0; i < 2000; ++i)
        users += "text/x-kind-" + std::to_string(i) + "=editor-" + std::to_string(i) + ".desktop;\n";
    users +=
        "\n[Default Applications]\ntext/plain=editor.desktop\n\n[Removed "
        "Associations]\nimage/png=viewer.desktop;\n";
    const std::string system = home_.path + "/xdg";
    fs::create_directories(system);
    std::ofstream(system + "/mimeapps.list") << "[Default Applications]\napplication/x-tvx=other.desktop\n";
    const std::string movie = Movie(), processor = FirstProcessor();
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        fs::create_directories(home_.ConfigHome());
        std::ofstream(List(), std::ios::binary) << users;
        std::vector<std::unique_ptr<Child>> players;
        for (int n = 0; n < 10; ++n) {
            players.push_back(std::make_unique<Child>());
            std::vector<std::string> env = Env();
            if (n > 0) env.push_back("XDG_CONFIG_DIRS=" + system);
            ASSERT_TRUE(players.back()->Start(
                {"/usr/bin/taskset", "-c", processor, TVXPLAYER_PATH, "--mute", "--frames", "2", movie},
                env));
        }
        for (auto& player : players) {
            EXPECT_EQ(player->Wait(), 0) << player->Errors();
            EXPECT_EQ(player->Errors(), "");
        }
        // The user's list, with the two defaults in its group once each.
        std::string now = ReadText(List());
        for (const std::string line :
             {"application/x-tvx=tvxplayer.desktop\n", "video/x-tvv=tvxplayer.desktop\n"}) {
            const size_t at = now.find(line);
            ASSERT_NE(at, std::string::npos) << line << FirstDifference(users, now);
            EXPECT_GT(at, now.find("[Default Applications]\n")) << line;
            EXPECT_LT(at, now.find("[Removed Associations]\n")) << line;
            now.erase(at, line.size());
            EXPECT_EQ(now.find(line), std::string::npos) << line << " twice";
        }
        EXPECT_TRUE(now == users) << FirstDifference(users, now);
    }
}

// Temporary files beside the desktop entry and the user's list: those whose writer died (no one holds their
// lock) go with the next start, even one that writes nothing; one another player holds stays. Starts killed
// as they wrote left theirs for good.
TEST_F(Associations, DeadWritersTemporaryFilesGoAndAHeldOneStays) {
    ASSERT_EQ(Start({Movie()}), 0) << errors_;
    const std::string applications = home_.DataHome() + "/applications";
    const std::vector<std::string> dead = {applications + "/.tvxplayer.desktop.0123456789ab.part",
                                           home_.ConfigHome() + "/.mimeapps.list.0123456789ab.part"};
    for (const std::string& file : dead) std::ofstream(file) << "[Desktop";
    const std::string held = applications + "/.tvxplayer.desktop.ba9876543210.part";
    const int fd = open(held.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    ASSERT_EQ(Start({Movie()}), 0) << errors_;
    EXPECT_EQ(errors_, "");
    for (const std::string& file : dead) EXPECT_FALSE(fs::exists(file)) << file;
    struct stat named {}, open {};
    EXPECT_TRUE(stat(held.c_str(), &named) == 0 && fstat(fd, &open) == 0 && named.st_ino == open.st_ino)
        << "the other player's file is gone";
    close(fd);
}

// A data folder that cannot be made is told once, naming the first file it stopped, and the player plays;
// no default then names an entry that is not there. It was dropped without a word.
TEST_F(Associations, ADataFolderThatCannotBeWrittenIsToldInOneLine) {
    const std::string file = home_.path + "/plain";
    std::ofstream(file) << "a file, not a folder\n";
    ASSERT_EQ(Start({Movie()}, TVXPLAYER_PATH, {"XDG_DATA_HOME=" + file + "/data"}), 0) << errors_;
    EXPECT_EQ(errors_,
              "tvxplayer: cannot save " + file + "/data/applications/tvxplayer.desktop: Not a directory\n");
    EXPECT_FALSE(fs::exists(List()));
}

// Another player holding the list's lock: a start waiting for it ends at once on SIGTERM, saying nothing,
// and one left alone gives its change up after seconds, says why and plays on.
TEST_F(Associations, AStartWaitingForTheListsLockEndsOnSigtermOrGivesUpTheChange) {
    const std::string lockPath = home_.ConfigHome() + "/tvxplayer/mimeapps.list.lock";
    fs::create_directories(home_.ConfigHome() + "/tvxplayer");
    const int lock = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(flock(lock, LOCK_EX), 0);
    const std::vector<std::string> args{TVXPLAYER_PATH, "--mute", Movie()};
    {
        Child player;
        ASSERT_TRUE(player.Start(args, Env()));
        ASSERT_TRUE(tvx::testing::WaitUntil([&] { return player.HasOpen(lockPath); })) << player.Errors();
        ASSERT_TRUE(player.Signal(SIGTERM));
        EXPECT_EQ(player.Wait(), 0);
        EXPECT_EQ(player.Errors(), "") << "ended by the person: nothing to tell";
        EXPECT_FALSE(fs::exists(List()));
    }
    {
        Child player;
        ASSERT_TRUE(player.Start(args, Env()));
        const std::string told =
            "tvxplayer: cannot save " + List() + ": another program has held " + lockPath + " for seconds\n";
        EXPECT_TRUE(tvx::testing::WaitUntil([&] { return player.Errors() == told; })) << player.Errors();
        EXPECT_FALSE(player.Ended()) << "it plays on";
        ASSERT_TRUE(player.Signal(SIGTERM));
        EXPECT_EQ(player.Wait(), 0);
        EXPECT_EQ(player.Errors(), told);
        EXPECT_FALSE(fs::exists(List()));
    }
    close(lock);
}

// A process the given one started, by the name the system keeps (15 characters), 0 when none runs.
pid_t ChildNamed(pid_t parent, const std::string& name) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string stat = ReadText(entry.path().string() + "/stat");
        // "pid (name) state ppid ...": the name may hold spaces and parentheses, the last ')' ends it.
        const size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open) continue;
        int ppid = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %*c %d", &ppid) == 1 && ppid == parent &&
            stat.substr(open + 1, close - open - 1) == name.substr(0, 15))
            return pid_t(std::atoi(stat.c_str()));
    }
    return 0;
}

// A FIFO among the MIME packages holds the desktop's own tool for good: SIGTERM then left the player
// waiting for it forever. The player ends, leaving the tool to finish on its own.
TEST_F(Associations, SigtermEndsAStartWhoseDesktopToolIsHeld) {
    const std::string fifo = home_.DataHome() + "/mime/packages/held.xml";
    fs::create_directories(fs::path(fifo).parent_path());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Child player;
    ASSERT_TRUE(player.Start({TVXPLAYER_PATH, "--mute", Movie()}, Env()));
    ASSERT_TRUE(tvx::testing::WaitUntil([&] { return ChildNamed(player.pid, "update-mime-database") > 0; }))
        << player.Errors();
    ASSERT_TRUE(player.Signal(SIGTERM));
    EXPECT_EQ(player.Wait(), 0);
    EXPECT_EQ(player.Errors(), "");
    // The tool was held by the FIFO (a reader waits in it); a writer's coming and going lets it go on.
    int writer = -1;
    EXPECT_TRUE(tvx::testing::WaitUntil([&] {
        writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        return writer >= 0;
    }));
    if (writer >= 0) close(writer);
}

}  // namespace
