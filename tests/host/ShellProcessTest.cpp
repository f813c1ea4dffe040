// The desktop shell around the player as its user meets it: the recent-movie list the real program keeps
// in the user's registry file, and projectors made from a playing movie that play by themselves.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <algorithm>
#include <chrono>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "ActionAssembler.h"
#include "MovieBuilder.h"
#include "ScriptWords.h"
#include "host/PlatformContext.h"
#include "host/PopupMenu.h"
#include "host/StandaloneApp.h"
#include "player/MovieStream.h"
#include "support/HttpTestServer.h"
#include "support/ProgramRig.h"

namespace {

namespace fs = std::filesystem;
using tvx::builder::ActionAssembler;
using tvx::builder::MovieBuilder;

// In blocks: the program read here is tens of megabytes, and a character at a time through the stream takes
// minutes under the thread checker.
std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::vector<uint8_t> bytes;
    std::ifstream in(path, std::ios::binary);
    char block[1 << 16];
    while (in.read(block, sizeof block) || in.gcount() > 0) bytes.insert(bytes.end(), block, block + in.gcount());
    return bytes;
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                std::streamsize(bytes.size()));
}

// A one-frame movie whose script traces its text, then stops.
std::vector<uint8_t> TracingMovie(const std::string& text, bool compressed) {
    MovieBuilder movie;
    movie.SetVersion(8).SetCompressed(compressed).SetFrameRate(30 << 8).SetStageSize(100, 80);
    movie.AddTag(9, tvx::builder::TagWriter().Rgb(250, 250, 250));
    ActionAssembler a;
    a.PushString(text);
    tvx::builder::EmitWords(a, "1 'trace' callf pop");
    a.Op("stop");
    movie.AddTag(12, a.Build());
    movie.ShowFrame();
    return movie.Build();
}

class ShellProcess : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home_.Valid());
        dir_ = home_.path + "/movies";
        fs::create_directories(dir_ + "/sub");
    }
    // The player run on a movie until its first frame, from a working folder.
    int Play(const std::string& movie, const std::string& folder = "") {
        tvx::testing::Program player;
        tvx::testing::Program::Options options;
        options.workingFolder = folder.empty() ? dir_ : folder;
        if (!player.Start({TVXPLAYER_PATH, "--headless", "--mute", "--frames", "1", movie},
                          home_.EnvWith({"SDL_AUDIODRIVER=dummy"}), options))
            return -1;
        const int code = player.Wait();
        errors_ = player.Errors();
        peakKilobytes_ = player.PeakKilobytes();
        return code;
    }
    std::string errors_;
    long peakKilobytes_ = 0;  // of the last player run
    std::string Registry() const { return home_.ConfigHome() + "/tvxplayer/registry"; }
    // RecentMovie1.. as the registry file holds them, in order, up to the first missing.
    std::vector<std::string> Recent() const {
        std::vector<std::string> list;
        const std::string text(reinterpret_cast<const char*>(ReadBytes(Registry()).data()), ReadBytes(Registry()).size());
        for (int i = 1; i <= 9; ++i) {
            const std::string key = std::string("Software\\Brambletun\\TavroPlayer\\RecentMovie") + char('0' + i) + "=";
            const size_t at = text.find(key);
            if (at == std::string::npos) break;
            const size_t end = text.find('\n', at);
            list.push_back(text.substr(at + key.size(), end - at - key.size()));
        }
        return list;
    }
    std::string Movie(int n) {
        const std::string path = dir_ + "/m" + std::to_string(n) + ".tvx";
        if (!fs::exists(path)) WriteBytes(path, TracingMovie("m" + std::to_string(n), false));
        return path;
    }

    tvx::testing::PrivateHome home_{"tvx-shell"};
    std::string dir_;
};

// The list's rules, played through in order: each row opens a movie and states the whole list after it.
TEST_F(ShellProcess, TheRecentListKeepsNineMoviesMostRecentFirst) {
    for (int n = 1; n <= 9; ++n) {
        Movie(n);
        ASSERT_EQ(Play("m" + std::to_string(n) + ".tvx"), 0) << errors_;
    }
    std::vector<std::string> expected;
    for (int n = 9; n >= 1; --n) expected.push_back(Movie(n));
    EXPECT_EQ(Recent(), expected);

    struct Step {
        int movie;
        std::vector<int> list;
    } steps[] = {
        // The third entry goes to the top; the first two move down, entries 4-9 stay.
        {7, {7, 9, 8, 6, 5, 4, 3, 2, 1}},
        // A tenth movie drops the ninth entry.
        {10, {10, 7, 9, 8, 6, 5, 4, 3, 2}},
        // The last entry to the top.
        {2, {2, 10, 7, 9, 8, 6, 5, 4, 3}},
    };
    for (const Step& step : steps) {
        ASSERT_EQ(Play(Movie(step.movie)), 0);
        std::vector<std::string> want;
        for (int n : step.list) want.push_back(Movie(n));
        EXPECT_EQ(Recent(), want) << "after m" << step.movie;
    }

    // The movie at the top once more writes nothing: same bytes, same file, same time.
    struct stat before {}, after {};
    ASSERT_EQ(stat(Registry().c_str(), &before), 0);
    const std::vector<uint8_t> bytes = ReadBytes(Registry());
    ASSERT_EQ(Play(Movie(2)), 0);
    ASSERT_EQ(stat(Registry().c_str(), &after), 0);
    EXPECT_EQ(ReadBytes(Registry()), bytes);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

TEST_F(ShellProcess, MoviesAreRememberedByAbsolutePathsAndUrlsWithoutCredentials) {
    WriteBytes(dir_ + "/sub/m.tvx", TracingMovie("sub", false));
    ASSERT_EQ(Play("sub/m.tvx"), 0);
    ASSERT_EQ(Play("../../movies/./sub/m.tvx", dir_ + "/sub"), 0) << errors_;
    EXPECT_EQ(Recent(), std::vector<std::string>{dir_ + "/sub/m.tvx"});

    const std::vector<uint8_t> movie = TracingMovie("net", false);
    tvx::test::HttpTestServer server([&](const tvx::test::HttpRecordedRequest&) {
        return tvx::test::HttpReply::Ok(std::string(movie.begin(), movie.end()));
    });
    ASSERT_TRUE(server.Start());
    const std::string port = std::to_string(server.Port());
    ASSERT_EQ(Play("http://someone:secret@127.0.0.1:" + port + "/a/n.tvx?x=1"), 0);
    const std::vector<std::string> list = Recent();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0], "http://127.0.0.1:" + port + "/a/n.tvx?x=1");
    EXPECT_EQ(list[1], dir_ + "/sub/m.tvx");
}

// Only a movie that opened is offered again: a file or URL that failed to open used to be listed too.
TEST_F(ShellProcess, WhatFailedToOpenIsNotRemembered) {
    ASSERT_EQ(Play(Movie(1)), 0) << errors_;
    const std::vector<std::string> before = Recent();
    ASSERT_EQ(before, std::vector<std::string>{Movie(1)});

    std::vector<uint8_t> cut = TracingMovie("cut", false);
    cut.resize(cut.size() - 8);
    WriteBytes(dir_ + "/cut.tvx", cut);
    WriteBytes(dir_ + "/notes.tvx", {'h', 'e', 'l', 'l', 'o', '!', '\n', '\n'});
    tvx::test::HttpTestServer server([](const tvx::test::HttpRecordedRequest& request) {
        if (request.path == "/text.tvx") return tvx::test::HttpReply::Ok(std::string(100000, 'z'));
        return tvx::test::HttpReply::WithStatus(404);
    });
    ASSERT_TRUE(server.Start());
    const std::string site = "http://127.0.0.1:" + std::to_string(server.Port());
    const std::string failing[] = {dir_ + "/cut.tvx", dir_ + "/notes.tvx", site + "/none.tvx", site + "/text.tvx"};
    for (const std::string& movie : failing) {
        EXPECT_NE(Play(movie), 0) << movie;
        EXPECT_EQ(Recent(), before) << movie;
    }
    // A movie that opens after them is listed as before.
    ASSERT_EQ(Play(Movie(2)), 0) << errors_;
    EXPECT_EQ(Recent(), (std::vector<std::string>{Movie(2), Movie(1)}));
}

// A huge file that is no movie, named on the command line, is told at once and in little memory: the
// check before the window offered all of it as an image or sound first, holding it whole and searching it
// again at each piece for a sound frame (64 MB took minutes).
TEST_F(ShellProcess, AHugeFileThatIsNoMovieOnTheCommandLineIsToldAtOnceInLittleMemory) {
    // The same refusal of a file of a few bytes is the player's own cost: what the huge file adds to it is
    // what it held of the file. So measured, the bound holds in the sanitizer builds too, whose runtimes add
    // their own tens of megabytes to any program (and whose shadow memory multiplies what it reads: 2 MB of
    // the file here, 16 MB under the thread checker; the whole file would be 256 MB and more).
    const std::string small = dir_ + "/small.tvx";
    WriteBytes(small, std::vector<uint8_t>(64, 0));
    EXPECT_EQ(Play(small), 1) << errors_;
    const long smallPeak = peakKilobytes_;
    ASSERT_GT(smallPeak, 0);

    const std::string huge = dir_ + "/huge.tvx";
    { std::ofstream touch(huge); }
    std::filesystem::resize_file(huge, 256u << 20);  // sparse: no disk for its zeros
    EXPECT_EQ(Play(huge), 1) << errors_;
    EXPECT_NE(errors_.find("huge.tvx: not a TVX movie"), std::string::npos) << errors_;
    EXPECT_LT(peakKilobytes_ - smallPeak, 32L << 10) << "kB at the peak, against " << smallPeak << " kB for a small file";
#if !defined(TVX_ASAN) && !defined(TVX_TSAN)
    // And the whole is little in the build that ships.
    EXPECT_LT(peakKilobytes_, 64L << 10) << "kB at the peak";
#endif
    EXPECT_TRUE(Recent().empty());
}

TEST_F(ShellProcess, HostileRegistryValuesNeitherCrashNorSurvive) {
    // A value longer than any name ends the list where it stands; bytes that are no UTF-8 are a name.
    fs::create_directories(home_.ConfigHome() + "/tvxplayer");
    {
        std::ofstream out(Registry(), std::ios::binary);
        out << "Software\\Brambletun\\TavroPlayer\\RecentMovie1=/no/such\xff\xfe.tvx\n";
        out << "Software\\Brambletun\\TavroPlayer\\RecentMovie2=" << std::string(10240, 'x') << "\n";
        out << "Software\\Brambletun\\TavroPlayer\\RecentMovie3=/after/the/long/one.tvx\n";
    }
    ASSERT_EQ(Play(Movie(1)), 0) << errors_;
    // The long value is no name: the entry before it takes its place, and the list goes on after it.
    EXPECT_EQ(Recent(), (std::vector<std::string>{Movie(1), "/no/such\xff\xfe.tvx", "/after/the/long/one.tvx"}));
    EXPECT_EQ(ReadBytes(Registry()).size(), std::string("Software\\Brambletun\\TavroPlayer\\RecentMovie1=\n").size() * 3 +
                                                 Movie(1).size() + std::strlen("/no/such\xff\xfe.tvx") +
                                                 std::strlen("/after/the/long/one.tvx"));
}

// The File menu as the bar shows it, by command ids (0 a separator).
std::string FileMenuIds(tvx::StandaloneApp& app) {
    tvx::PopupMenu* bar = app.MenuBar();
    tvx::PopupMenu* file = bar != nullptr && bar->At(0) != nullptr ? bar->At(0)->submenu : nullptr;
    std::string ids;
    for (int32_t i = 0; file != nullptr && i < file->Count(); ++i) ids += std::to_string(file->At(i)->id) + " ";
    return ids;
}

// The bar is built again each time it opens: the recent entries and their separator stand once before
// Exit however often, and go with the list.
TEST(ShellMenuBar, RecentEntriesStandOnceBeforeExitHoweverOftenTheBarIsBuilt) {
    tvx::StandaloneApp app(&tvx::GetPlatformContext());
    const std::string head = "20002 20051 0 20054 0 20047 0 ";
    app.recentMovies[0] = "/movies/one.tvx";
    app.recentMovies[1] = "/movies/two.tvx";
    app.recentCount = 2;
    for (int round = 0; round < 3; ++round) EXPECT_EQ(FileMenuIds(app), head + "20092 20093 0 20007 ") << round;
    tvx::PopupMenu* file = app.MenuBar()->At(0)->submenu;
    EXPECT_STREQ(file->At(8)->caption, "&2 /movies/two.tvx");
    app.recentCount = 1;
    EXPECT_EQ(FileMenuIds(app), head + "20092 0 20007 ");
    app.recentCount = 0;
    EXPECT_EQ(FileMenuIds(app), head + "20007 ") << "an empty list shows no separator";
    app.recentCount = 2;
    EXPECT_EQ(FileMenuIds(app), head + "20092 20093 0 20007 ");
}

// The keys the bar's menus name beside their items are the keys that run them: each name, read as
// keyboards and other programs' menus print it and pressed with Ctrl, gives the item's command (Step
// Forward and Back were named "Ctrl+->" and "Ctrl+<-", which name no key).
TEST(ShellMenuBar, EveryKeyNamedInTheMenusRunsItsItem) {
    tvx::StandaloneApp app(&tvx::GetPlatformContext());
    // Windows' virtual keys of the names that are no single letter.
    const std::map<std::string, int32_t> keys = {{"Enter", 0x0D}, {"Left", 0x25}, {"Right", 0x27}};
    int named = 0;
    std::function<void(tvx::PopupMenu*)> walk = [&](tvx::PopupMenu* menu) {
        for (int32_t i = 0; menu != nullptr && i < menu->Count(); ++i) {
            const tvx::PopupMenu::Item* item = menu->At(i);
            walk(item->submenu);
            const char* tab = std::strchr(item->caption, '\t');
            if (tab == nullptr) continue;
            ++named;
            const std::string key = tab + 1;
            SCOPED_TRACE(item->caption);
            ASSERT_EQ(key.rfind("Ctrl+", 0), 0u);
            const std::string name = key.substr(5);
            int32_t code = 0;
            if (name.size() == 1 && name[0] >= 'A' && name[0] <= 'Z') {
                code = name[0];
            } else if (keys.count(name) != 0) {
                code = keys.at(name);
            }
            ASSERT_NE(code, 0) << "no key is called " << name;
            tvx::HostEvent press;
            press.kind = tvx::HostEvent::kKeyDown;
            press.key = code;
            press.ctrl = true;
            EXPECT_EQ(app.AcceleratorCommand(press), item->id);
        }
    };
    for (int32_t title = 0; title < 4; ++title) walk(app.MenuBar()->At(title)->submenu);
    // Open, Close, Exit; Full Screen, High Quality; Play, Rewind, Step Forward and Back.
    EXPECT_GE(named, 9);
}

// ---- the projector writer ----

class ProjectorWriter : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home_.Valid());
        dir_ = home_.path + "/work";
        fs::create_directories(dir_);
    }
    // A player holding the movie in level 0, loaded whole, as from the file at path; its program file is
    // the program given.
    std::unique_ptr<tvx::StandaloneApp> PlayerWith(const std::vector<uint8_t>& bytes, const std::string& path,
                                                   const std::string& program) {
        auto app = std::make_unique<tvx::StandaloneApp>(&tvx::GetPlatformContext());
        WriteBytes(path, bytes);
        app->executablePath = program;
        EXPECT_TRUE(app->OpenMovieUrl(("file://" + path).c_str(), false, nullptr));
        // A local file arrives through the player's posted messages.
        EXPECT_TRUE(tvx::testing::WaitUntil([&] {
            app->ProcessMessages();
            return app->rootLevel && app->rootLevel->IsFullyLoaded();
        })) << path;
        return app;
    }
    // The movie a projector file carries, by its trailer; empty when it has none.
    static std::vector<uint8_t> AppendedMovie(const std::vector<uint8_t>& file, size_t* programLength) {
        if (file.size() < 8) return {};
        auto word = [&](size_t at) {
            return uint32_t(file[at]) | uint32_t(file[at + 1]) << 8 | uint32_t(file[at + 2]) << 16 |
                   uint32_t(file[at + 3]) << 24;
        };
        if (word(file.size() - 8) != tvx::kProjectorMagic) return {};
        const uint32_t length = word(file.size() - 4);
        if (length > file.size() - 8) return {};
        *programLength = file.size() - 8 - length;
        return std::vector<uint8_t>(file.end() - 8 - length, file.end() - 8);
    }
    tvx::testing::PrivateHome home_{"tvx-projector"};
    std::string dir_;
};

TEST_F(ProjectorWriter, WritesTheProgramThenTheInflatedMovieThenTheTrailer) {
    const std::vector<uint8_t> program = ReadBytes(TVXPLAYER_PATH);
    ASSERT_GT(program.size(), 1000u);
    struct Case {
        const char* name;
        bool compressed;
    } cases[] = {{"compressed", true}, {"plain", false}};
    for (const Case& c : cases) {
        const std::vector<uint8_t> movie = TracingMovie(c.name, c.compressed);
        const std::vector<uint8_t> plain = TracingMovie(c.name, false);
        auto app = PlayerWith(movie, dir_ + "/" + c.name + ".tvx", TVXPLAYER_PATH);
        const std::string target = dir_ + "/" + c.name;
        std::string why;
        ASSERT_TRUE(app->CreateProjector(target.c_str(), &why)) << why;
        const std::vector<uint8_t> made = ReadBytes(target);
        size_t programLength = 0;
        const std::vector<uint8_t> carried = AppendedMovie(made, &programLength);
        // Stored as the stream holds it: "XVT", the header's length, the inflated body.
        EXPECT_EQ(carried, plain) << c.name;
        EXPECT_EQ(programLength, program.size()) << c.name;
        EXPECT_TRUE(std::equal(program.begin(), program.end(), made.begin())) << c.name;
        struct stat st {};
        ASSERT_EQ(stat(target.c_str(), &st), 0);
        const mode_t mask = umask(022);
        umask(mask);
        EXPECT_EQ(st.st_mode & 0777, 0777 & ~mask) << c.name;
        // Nothing else was left in the folder.
        int files = 0;
        for (const auto& e : fs::directory_iterator(dir_)) files += e.path().filename().string().find(".XXX") == std::string::npos;
        EXPECT_EQ(files, 2) << c.name;
        fs::remove(target);
        fs::remove(dir_ + "/" + c.name + ".tvx");
    }
}

TEST_F(ProjectorWriter, AProjectorMakesAProjectorOfItsBareProgramThatPlaysByItself) {
    // A projector of a first movie, then, with that projector as the program, one of a second movie.
    const std::string first = dir_ + "/first";
    {
        auto app = PlayerWith(TracingMovie("first", true), dir_ + "/first.tvx", TVXPLAYER_PATH);
        std::string why;
        ASSERT_TRUE(app->CreateProjector(first.c_str(), &why)) << why;
    }
    const std::string second = dir_ + "/second";
    {
        auto app = PlayerWith(TracingMovie("second", false), dir_ + "/second.tvx", first);
        std::string why;
        ASSERT_TRUE(app->CreateProjector(second.c_str(), &why)) << why;
    }
    const std::vector<uint8_t> program = ReadBytes(TVXPLAYER_PATH);
    const std::vector<uint8_t> made = ReadBytes(second);
    size_t programLength = 0;
    EXPECT_EQ(AppendedMovie(made, &programLength), TracingMovie("second", false));
    EXPECT_EQ(programLength, program.size());

    // Started with no argument, from another folder, it plays its own movie and runs its script.
    tvx::testing::Program player;
    tvx::testing::Program::Options options;
    options.captureOutput = true;
    options.workingFolder = home_.Home();
    ASSERT_TRUE(player.Start({second, "--headless", "--mute", "--trace", "--frames", "2"},
                             home_.EnvWith({"SDL_AUDIODRIVER=dummy"}), options));
    EXPECT_EQ(player.Line(), "second");
    EXPECT_EQ(player.Wait(), 0) << player.Errors();
}

TEST_F(ProjectorWriter, RefusesTheProgramAndTheMovieAndKeepsTargetsOnFailure) {
    // Copies stand for the running program and the playing movie, so that nothing shared is at risk.
    const std::string program = dir_ + "/player";
    fs::copy_file(TVXPLAYER_PATH, program);
    const std::string moviePath = dir_ + "/movie.tvx";
    auto app = PlayerWith(TracingMovie("keep", false), moviePath, program);
    const std::vector<uint8_t> programBytes = ReadBytes(program), movieBytes = ReadBytes(moviePath);
    const std::string linked = dir_ + "/link-to-movie";
    fs::create_hard_link(moviePath, linked);
    for (const std::string& target : {program, moviePath, linked}) {
        std::string why;
        EXPECT_FALSE(app->CreateProjector(target.c_str(), &why)) << target;
        EXPECT_FALSE(why.empty());
    }
    EXPECT_EQ(ReadBytes(program), programBytes);
    EXPECT_EQ(ReadBytes(moviePath), movieBytes);

    // A folder removed meanwhile: nothing is written anywhere.
    std::string why;
    EXPECT_FALSE(app->CreateProjector((dir_ + "/gone/out").c_str(), &why));
    // A program that cannot be read whole: an existing target stays as it was, and no temporary file.
    const std::string target = dir_ + "/existing";
    WriteBytes(target, {1, 2, 3, 4});
    fs::create_directory(dir_ + "/not-a-program");
    app->executablePath = dir_ + "/not-a-program";
    EXPECT_FALSE(app->CreateProjector(target.c_str(), &why));
    EXPECT_EQ(ReadBytes(target), (std::vector<uint8_t>{1, 2, 3, 4}));
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"existing", "link-to-movie", "movie.tvx", "not-a-program", "player"}));

    // A program whose trailer claims more than the file holds is copied whole, not cut before its start.
    std::vector<uint8_t> odd = programBytes;
    for (uint32_t word : {tvx::kProjectorMagic, 0x7FFFFFFFu})
        for (int i = 0; i < 4; ++i) odd.push_back(uint8_t(word >> (8 * i)));
    WriteBytes(dir_ + "/odd", odd);
    app->executablePath = dir_ + "/odd";
    ASSERT_TRUE(app->CreateProjector((dir_ + "/from-odd").c_str(), &why)) << why;
    const std::vector<uint8_t> made = ReadBytes(dir_ + "/from-odd");
    size_t programLength = 0;
    EXPECT_EQ(AppendedMovie(made, &programLength), movieBytes);
    EXPECT_EQ(programLength, odd.size());
}

// The file chosen for a projector is written through its name: a symbolic link (relative: read from its own
// folder) still names its file, which becomes the projector keeping that file's mode, and a dangling one
// makes its file, executable as the umask allows. Each link was replaced by a new file.
TEST_F(ProjectorWriter, AProjectorIsWrittenThroughALink) {
    auto app = PlayerWith(TracingMovie("linked", false), dir_ + "/linked.tvx", TVXPLAYER_PATH);
    fs::create_directories(dir_ + "/kept");
    WriteBytes(dir_ + "/kept/old", {1, 2, 3});
    fs::create_symlink("kept/old", dir_ + "/link");
    fs::create_symlink("kept/new", dir_ + "/dangling");
    const mode_t mask = umask(022);
    umask(mask);
    struct stat old {};
    ASSERT_EQ(stat((dir_ + "/kept/old").c_str(), &old), 0);
    for (const auto& [link, file] : {std::pair{"link", "old"}, {"dangling", "new"}}) {
        SCOPED_TRACE(link);
        std::string why;
        ASSERT_TRUE(app->CreateProjector((dir_ + "/" + link).c_str(), &why)) << why;
        EXPECT_TRUE(fs::is_symlink(dir_ + "/" + link));
        const std::string made = dir_ + "/kept/" + file;
        size_t programLength = 0;
        EXPECT_EQ(AppendedMovie(ReadBytes(made), &programLength), TracingMovie("linked", false));
        struct stat st {};
        ASSERT_EQ(stat(made.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, std::string(file) == "old" ? old.st_mode & 0777 : 0777 & ~mask);
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ + "/kept"), fs::directory_iterator()), 2) << "a file left behind";
}

// A projector whose movie is damaged, or whose trailer names no movie, is refused before any window as
// the command line refuses such a movie: one line naming the projector and why, exit code 1, at once. A
// corrupt tag header used to exit 0 saying nothing, and a trailer naming bytes of the program opened a
// white window that never played. The projectors are made by the program's own writer, then damaged.
TEST_F(ProjectorWriter, ADamagedProjectorIsRefusedWithOneLineBeforeAnyWindow) {
    // The movie's background tag, after its script, in the long form: its colour is found again in the
    // projector.
    MovieBuilder builder;
    builder.SetVersion(8).SetFrameRate(30 << 8).SetStageSize(100, 80);
    ActionAssembler a;
    tvx::builder::EmitWords(a, "'good' 1 'trace' callf pop stop");
    builder.AddTag(12, a.Build());
    builder.AddTag(9, tvx::builder::TagWriter().Rgb(0x12, 0x34, 0x56), true);
    builder.ShowFrame();
    const std::string good = dir_ + "/good";
    {
        auto app = PlayerWith(builder.Build(), dir_ + "/good.tvx", TVXPLAYER_PATH);
        std::string why;
        ASSERT_TRUE(app->CreateProjector(good.c_str(), &why)) << why;
    }
    const std::vector<uint8_t> made = ReadBytes(good);
    const std::vector<uint8_t> header = {0x7F, 0x02, 3, 0, 0, 0, 0x12, 0x34, 0x56};
    const auto found = std::search(made.begin(), made.end(), header.begin(), header.end());
    ASSERT_NE(found, made.end());
    const size_t tagLength = size_t(found - made.begin()) + 2;
    const auto setWord = [](std::vector<uint8_t>& bytes, size_t at, uint32_t word) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = uint8_t(word >> (8 * i));
    };
    struct Case {
        const char* name;
        size_t at;  // where the damage goes: the tag's length, or the trailer's
        uint32_t word;
        const char* why;
    } cases[] = {
        {"a corrupt tag header", tagLength, 0xFFFFFFF0u, "corrupt tag header"},
        {"a tag claiming 2 GB", tagLength, 0x7FFFFFFFu, "tag runs past the end of the file"},
        {"a trailer naming no bytes", made.size() - 4, 0, "the projector holds no movie: its trailer gives it 0 bytes"},
        {"a trailer naming 16 bytes of the program", made.size() - 4, 16, "not a TVX movie"},
        {"a trailer naming 1 MiB of the program", made.size() - 4, 1u << 20, "not a TVX movie"},
        {"a trailer naming all before it", made.size() - 4, uint32_t(made.size() - 8), "not a TVX movie"},
        {"a trailer naming the file's length", made.size() - 4, uint32_t(made.size()), "more than the file's"},
    };
    // No display: a program that went on to its window would say so instead.
    const std::vector<std::string> env = home_.EnvWith({"DISPLAY=", "SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER=dummy"});
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = made;
        setWord(bytes, c.at, c.word);
        const std::string path = dir_ + "/damaged";
        fs::remove(path);
        WriteBytes(path, bytes);
        ASSERT_EQ(chmod(path.c_str(), 0755), 0);
        tvx::testing::Program player;
        tvx::testing::Program::Options options;
        options.captureOutput = true;
        const auto started = tvx::testing::SteadyClock::now();
        ASSERT_TRUE(player.Start({path, "--trace"}, env, options));
        EXPECT_EQ(player.Wait(), 1) << c.name;
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(tvx::testing::SteadyClock::now() - started);
        if (tvx::testing::kTimedExits) {
            // At once: little work (processor time, which other work on the machine does not stretch), and
            // no wait for anything (the clock, with room for a busy machine).
            EXPECT_LT(player.CpuMs(), 1000) << c.name << ": ms of processor time";
            EXPECT_LT(took.count(), 20000) << c.name;
        }
        const std::string errors = player.Errors();
        const std::string prefix = "tvxplayer: " + path + ": ";
        ASSERT_EQ(errors.rfind(prefix, 0), 0u) << c.name << ": " << errors;
        EXPECT_NE(errors.find(c.why), std::string::npos) << c.name << ": " << errors;
        EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << c.name << ": " << errors;
        EXPECT_EQ(player.Rest(), std::vector<std::string>{}) << c.name << ": nothing of the movie ran";
        // The damaged movie the trailer names, given on the command line, is refused in the same words. Not
        // bytes of the program: the command line offers a file that does not begin like a movie as an image
        // or a sound, a projector carries a movie only; nor no bytes: a file is empty, a projector has none.
        size_t programLength = 0;
        const std::vector<uint8_t> part = AppendedMovie(bytes, &programLength);
        if (c.at != tagLength) continue;
        WriteBytes(dir_ + "/part.tvx", part);
        tvx::testing::Program named;
        ASSERT_TRUE(named.Start({TVXPLAYER_PATH, dir_ + "/part.tvx"}, env));
        EXPECT_EQ(named.Wait(), 1) << c.name << ": " << named.Errors();
        EXPECT_EQ(named.Errors(), "tvxplayer: " + dir_ + "/part.tvx: " + errors.substr(prefix.size())) << c.name;
    }
    // The projector as written plays.
    tvx::testing::Program player;
    tvx::testing::Program::Options options;
    options.captureOutput = true;
    ASSERT_TRUE(player.Start({good, "--headless", "--mute", "--trace", "--frames", "2"},
                             home_.EnvWith({"SDL_AUDIODRIVER=dummy"}), options));
    EXPECT_EQ(player.Line(), "good");
    EXPECT_EQ(player.Wait(), 0) << player.Errors();
}

}  // namespace
