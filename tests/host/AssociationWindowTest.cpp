// After one start of the player on a desktop, its movie files open in it from the file manager: the
// entries the program writes under the user's XDG folders are read back by the desktop's own tools
// (desktop-file-validate, gio), a second start writes nothing, and a projector or a headless run writes
// nothing at all.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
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

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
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
    std::string errors_;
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

}  // namespace
