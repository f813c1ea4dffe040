// The tvxplayer program on good and unusable movie files: one clear line and a non-zero exit for every
// unusable file, never a crash.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "ActionAssembler.h"
#include "DamagedImages.h"
#include "ImageWriter.h"
#include "MovieBuilder.h"
#include "ScreenVideoEncoder.h"
#include "ScriptWords.h"
#include "SoundEncoder.h"
#include "TimelineTags.h"
#include "TvvWriter.h"
#include "player/TagTable.h"
#include "host/StandaloneApp.h"
#include "sound/Mp3Corpus.h"
#include "sound/Mp3Decoder.h"
#include "support/DamagedMovies.h"
#include "support/HttpTestServer.h"
#include "support/ProgramRig.h"
#include "support/Vp6Movie.h"
#include "video/H263Encoder.h"

using tvx::builder::MovieBuilder;
using tvx::builder::TagWriter;

namespace {

struct PlayerRun {
    int exitCode = -1;
    bool crashed = false;
    std::string output;
};

PlayerRun RunPlayer(const std::string& argument, const std::string& options = "",
                    const std::vector<std::string>& env = {}) {
    const tvx::testing::PrivateHome home;
    std::string command = tvx::testing::ShellAssignments(home.EnvWith(env)) + TVXPLAYER_PATH + " " + options +
                          " '" + argument + "' 2>&1";
    PlayerRun run;
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return run;
    char chunk[256];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof(chunk), pipe)) > 0) run.output.append(chunk, n);
    int status = pclose(pipe);
    run.crashed = WIFSIGNALED(status);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

class TvxPlayer : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tvxplayer-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        for (const std::string& f : files_) std::remove(f.c_str());
        rmdir(dir_.c_str());
    }
    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
        std::string path = dir_ + "/" + name;
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (f) {
            if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
        files_.push_back(path);
        return path;
    }

    std::string dir_;
    std::vector<std::string> files_;
};

// A zip archive of one file, deflated, as an archiver writes it.
std::vector<uint8_t> ZipOf(const std::string& name, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> packed(compressBound(static_cast<uLong>(data.size())));
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = packed.data();
    z.avail_out = static_cast<uInt>(packed.size());
    deflate(&z, Z_FINISH);
    packed.resize(z.total_out);
    deflateEnd(&z);
    const auto crc = static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
    std::vector<uint8_t> zip;
    auto u16 = [&](size_t v) { zip.insert(zip.end(), {uint8_t(v), uint8_t(v >> 8)}); };
    auto u32 = [&](size_t v) { u16(v & 0xFFFF), u16(v >> 16 & 0xFFFF); };
    auto header = [&](bool central) {
        u32(central ? 0x02014b50 : 0x04034b50);
        if (central) u16(20);
        u16(20), u16(0), u16(8), u16(0), u16(0x21), u32(crc), u32(packed.size()), u32(data.size()), u16(name.size()), u16(0);
        if (central) u16(0), u16(0), u16(0), u32(0), u32(0);
        zip.insert(zip.end(), name.begin(), name.end());
    };
    header(false);
    zip.insert(zip.end(), packed.begin(), packed.end());
    const size_t directory = zip.size();
    header(true);
    const size_t directorySize = zip.size() - directory;
    u32(0x06054b50), u16(0), u16(0), u16(1), u16(1), u32(directorySize), u32(directory), u16(0);
    return zip;
}

std::vector<uint8_t> ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

MovieBuilder SmallMovie(bool compressed) {
    MovieBuilder movie;
    movie.SetCompressed(compressed).SetStageSize(640, 480).SetFrameRate(0x1800);
    movie.AddTag(tvx::kTagBackgroundColor, TagWriter().Rgb(0, 0, 0));
    movie.AddTag(300, std::vector<uint8_t>(5000, 7));
    movie.ShowFrame();
    movie.ShowFrame();
    return movie;
}

}  // namespace

TEST_F(TvxPlayer, UsableMoviesPrintTheirHeader) {
    for (bool compressed : {false, true}) {
        std::string path = Write(compressed ? "c.tvx" : "p.tvx", SmallMovie(compressed).Build());
        PlayerRun run = RunPlayer(path, "--summary");
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_NE(run.output.find("stage 640x480"), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("24.00 fps"), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("2 frames"), std::string::npos) << run.output;
    }
}

// The network stack, printing, cameras, the dialog toolkit, the window system and sound, device fonts and
// the package check's cryptography are opened when first used: a start that uses none of them maps none of them, and
// `--summary`, which never shows a window, cannot even reach a display (neither Xlib nor xcb is there).
// The loader's own list of the files it opens, dlopen's included, is the witness.
TEST_F(TvxPlayer, AStartMapsNoneOfTheLibrariesOnlySomeMoviesNeed) {
    const std::string path = Write("m.tvx", SmallMovie(true).Build());
    const tvx::testing::PrivateHome home;
    const std::string command = tvx::testing::ShellAssignments(home.EnvWith({"LD_DEBUG=files"})) + TVXPLAYER_PATH +
                                " --summary '" + path + "' 2>&1";
    std::FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof(chunk), pipe)) > 0) output.append(chunk, n);
    ASSERT_EQ(pclose(pipe), 0) << output;
    // The list is there: the compressed movie's inflater is named in it.
    ASSERT_NE(output.find("file=libz.so"), std::string::npos) << output.substr(0, 2000);
    EXPECT_NE(output.find("stage 640x480"), std::string::npos) << output.substr(0, 2000);
    for (const char* lazy : {"file=libcurl", "file=libcairo", "file=libcups", "file=libv4l2", "file=libgtk-3",
                             "file=libgdk-3", "file=libpango", "file=libSDL2", "file=libX11", "file=libxcb",
                             "file=libasound", "file=libpulse", "file=libwayland", "file=libcrypto",
                             "file=libfreetype", "file=libfontconfig", "file=libexpat", "file=libbrotli"})
        EXPECT_EQ(output.find(lazy), std::string::npos) << lazy;
}

// The bytes of the zlib this test runs with: a real library that lacks every function of another.
std::vector<uint8_t> ZlibFileBytes() {
    Dl_info zlib{};
    if (dladdr(reinterpret_cast<void*>(&crc32), &zlib) == 0 || zlib.dli_fname == nullptr) return {};
    std::ifstream file(zlib.dli_fname, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Runs the player with the loader's search for `library` led first to a folder of the run's own, where a
// file of that name holds `bytes` (no library at all, or another library under that name).
PlayerRun RunWithLibraryReplaced(const char* library, const std::vector<uint8_t>& bytes, const std::string& arguments) {
    PlayerRun run;
    char folder[] = "/tmp/tvxplayer-nolib-XXXXXX";
    if (mkdtemp(folder) == nullptr) return run;
    const std::string fake = std::string(folder) + "/" + library;
    {
        std::ofstream out(fake, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    const tvx::testing::PrivateHome home;
    const std::string command =
        tvx::testing::ShellAssignments(
            home.EnvWith({"LD_LIBRARY_PATH=" + std::string(folder), "DISPLAY=", "SDL_AUDIODRIVER=dummy"})) +
        TVXPLAYER_PATH + " " + arguments + " 2>&1";
    if (std::FILE* pipe = popen(command.c_str(), "r")) {
        char chunk[512];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof(chunk), pipe)) > 0) run.output.append(chunk, n);
        const int status = pclose(pipe);
        run.crashed = WIFSIGNALED(status);
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::remove(fake.c_str());
    rmdir(folder);
    return run;
}

// A machine without a usable SDL (none found, or one lacking what we call) gets one line saying so and a
// failing exit, never a crash.
TEST_F(TvxPlayer, AMissingWindowLibraryGivesOneLineAndFails) {
    const std::string movie = Write("m.tvx", SmallMovie(false).Build());
    const std::vector<uint8_t> zlib = ZlibFileBytes();
    ASSERT_GT(zlib.size(), 1000u);
    struct Case {
        const char* name;
        std::vector<uint8_t> library;
        const char* why;
    };
    const Case cases[] = {
        {"no library", {'n', 'o', 'n', 'e', '\n'}, "libSDL2-2.0.so.0: "},
        {"another library", zlib, "libSDL2-2.0.so.0 lacks SDL_"},
    };
    for (const Case& c : cases) {
        for (const char* options : {"", "--headless "}) {
            const PlayerRun run = RunWithLibraryReplaced("libSDL2-2.0.so.0", c.library, options + ("'" + movie + "'"));
            ASSERT_FALSE(run.crashed) << c.name << " " << options << ": " << run.output;
            EXPECT_EQ(run.exitCode, 1) << c.name << " " << options << ": " << run.output;
            EXPECT_EQ(run.output.rfind("tvxplayer: no window system: ", 0), 0u) << c.name << ": " << run.output;
            EXPECT_NE(run.output.find(c.why), std::string::npos) << c.name << ": " << run.output;
            EXPECT_EQ(run.output.find('\n'), run.output.size() - 1) << c.name << ": one line: " << run.output;
        }
    }
}

// Without FreeType a movie whose field asks for a device font still plays to its end: one line names what
// is lost, however many times the field's text is measured and drawn, and the run ends as it would.
TEST_F(TvxPlayer, AMissingFontLibraryIsSaidOnceAndTheMoviePlaysOn) {
    MovieBuilder movie;
    movie.SetStageSize(200, 100).SetFrameRate(0x1800);
    movie.AddTag(tvx::kTagFont2, tvx::builder::FontBody(tvx::builder::FixedAdvanceFont(1, "_sans", {'a'}, 500, 800, 200)));
    tvx::builder::EditTextFields field;
    field.id = 2;
    field.bounds = {0, 4000, 0, 2000};
    field.flags = 0x0001 | 0x0008 | 0x0080;  // font, read-only, text
    field.fontId = 1;
    field.text = "device text";
    movie.AddTag(tvx::kTagEditText, tvx::builder::EditTextBody(field));
    tvx::builder::PlaceDesc place;
    place.depth = 1;
    place.character = 2;
    tvx::builder::AddPlace(movie, place);
    for (int i = 0; i < 3; ++i) movie.ShowFrame();
    const std::string path = Write("field.tvx", movie.Build());
    const PlayerRun run = RunWithLibraryReplaced("libfreetype.so.6", {'n', 'o', 'n', 'e', '\n'},
                                                 "--headless --mute --frames 6 '" + path + "'");
    ASSERT_FALSE(run.crashed) << run.output;
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output.rfind("tvxplayer: device fonts unavailable: ", 0), 0u) << run.output;
    EXPECT_NE(run.output.find("libfreetype.so.6"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find('\n'), run.output.size() - 1) << "one line: " << run.output;
}

TEST_F(TvxPlayer, UnusableFilesGiveOneLineAndFail) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* message;
    };
    std::vector<uint8_t> good = SmallMovie(false).Build();
    std::vector<uint8_t> packed = SmallMovie(true).Build();
    std::vector<uint8_t> corrupt = packed;
    corrupt[8] ^= 0xFF;
    std::mt19937 random(12345);
    std::vector<uint8_t> noise(4096);
    for (uint8_t& b : noise) b = static_cast<uint8_t>(random());
    MovieBuilder lower = SmallMovie(false);
    lower.SetSignature("xvt");
    MovieBuilder badTag = SmallMovie(false);
    badTag.AddRaw({0x3F, 0x00, 0xFF, 0xFF, 0xFF, 0xFF});

    std::vector<Case> cases = {
        {"empty", {}, "empty file"},
        {"header cut", std::vector<uint8_t>(good.begin(), good.begin() + 5), "truncated file header"},
        {"truncated", std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2), "truncated movie"},
        {"truncated compressed", std::vector<uint8_t>(packed.begin(), packed.begin() + packed.size() / 2),
         "truncated movie"},
        {"random bytes", noise, "status 0xFFFF"},
        {"lower-case signature", lower.Build(), "status 0xFFFF"},
        {"corrupt compressed body", corrupt, "status 0xFFFC"},
        {"corrupt tag header", badTag.Build(), "corrupt tag header"},
    };
    for (const Case& c : cases) {
        PlayerRun run = RunPlayer(Write(c.name, c.bytes));
        EXPECT_FALSE(run.crashed) << c.name;
        EXPECT_EQ(run.exitCode, 1) << c.name << ": " << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << c.name << ": " << run.output;
        EXPECT_EQ(run.output.find('\n'), run.output.size() - 1) << c.name << ": one line: " << run.output;
    }
    PlayerRun missing = RunPlayer(dir_ + "/no-such-movie.tvx");
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.output.find("No such file"), std::string::npos) << missing.output;
}

// A regular file whose size reads as 0 but that holds bytes (the kernel's own files) is judged by what it
// holds, read to its end: no movie. It used to be told "empty file", its size taken for its content.
TEST_F(TvxPlayer, AFileWhoseSizeReadsZeroIsJudgedByWhatItHolds) {
    for (const char* path : {"/proc/cpuinfo", "/proc/self/status"}) {
        struct stat facts;
        ASSERT_EQ(stat(path, &facts), 0) << path;
        ASSERT_TRUE(S_ISREG(facts.st_mode) && facts.st_size == 0) << path << " reads " << facts.st_size << " bytes";
        ASSERT_FALSE(ReadWhole(path).empty()) << path;
        for (const char* options : {"--summary", "--headless --mute --frames 2"}) {
            PlayerRun run = RunPlayer(path, options);
            EXPECT_FALSE(run.crashed) << path;
            EXPECT_EQ(run.exitCode, 1) << path << " " << options << ": " << run.output;
            EXPECT_EQ(run.output, std::string("tvxplayer: ") + path +
                                      ": not a TVX movie (bad signature or file length) (status 0xFFFF)\n")
                << path << " " << options;
        }
    }
}

// A loaded movie whose streaming sound runs into a corrupt tag (its second second) fails that load; the
// movie that loaded it plays on and traces "alive" later. The sound mixer's read-ahead meets the tag
// before the loaded movie's frames do, and used to end the whole player from there (muted, it did not).
TEST_F(TvxPlayer, ALoadedMoviesDamagedSoundStreamEndsOnlyThatLoad) {
    std::vector<int16_t> samples;
    for (int i = 0; i < 1470 * 60; ++i)
        for (int c = 0; c < 2; ++c) samples.push_back(int16_t((i / 40) % 2 ? 6000 : -6000));
    MovieBuilder loaded;
    loaded.SetFrameRate(30 << 8).SetStageSize(100, 100).SetEndTag(false);
    loaded.AddTag(tvx::kTagStreamSoundHead2, tvx::builder::SoundStreamHeadBody(0x3F, 1470));
    const std::vector<tvx::builder::TagWriter> blocks = tvx::builder::PcmStreamBlocks(samples, 2, 1470);
    for (int i = 0; i < 30; ++i) {
        loaded.AddTag(tvx::kTagStreamSoundBlock, blocks[size_t(i)], true);
        loaded.ShowFrame();
    }
    loaded.AddRaw({0x3F, 0x03, 0xF0, 0xFF, 0xFF, 0xFF});  // a show frame 0xFFFFFFF0 bytes long
    Write("damaged stream.tvx", loaded.Build());
    MovieBuilder host;
    host.SetStageSize(100, 100).SetFrameRate(30 << 8);
    tvx::builder::ActionAssembler load;
    load.GetUrl("damaged stream.tvx", "_level1");
    host.AddTag(tvx::kTagActions, load.Build());
    for (int i = 0; i < 75; ++i) host.ShowFrame();
    tvx::builder::ActionAssembler alive;
    tvx::builder::EmitWords(alive, "'alive' 1 'trace' callf pop stop");
    host.AddTag(tvx::kTagActions, alive.Build());
    host.ShowFrame();
    const std::string path = Write("host.tvx", host.Build());
    const tvx::testing::PrivateHome home;
    tvx::testing::Program player;
    tvx::testing::Program::Options options;
    options.captureOutput = true;
    ASSERT_TRUE(player.Start({TVXPLAYER_PATH, "--headless", "--trace", "--frames", "100", path},
                             home.EnvWith({"SDL_AUDIODRIVER=dummy"}), options));
    EXPECT_EQ(player.Line(), "alive") << "the player ended with the loaded movie: " << player.Errors();
    EXPECT_EQ(player.Wait(), 0) << player.Errors();
}

// A movie found damaged once it plays (its header and tags pass; a sprite's own first tag, or a placement's
// clip events, in its second frame cannot be read) ends the program with one line naming it and what was
// damaged, and exit code 1, as a projector's own movie does: both used to end with 0, saying nothing.
TEST_F(TvxPlayer, AMovieFoundDamagedAsItPlaysEndsTheProgramWithOneLineAndOne) {
    using tvx::testing::Damage;
    const std::string cutSprite =
        Write("cut sprite.tvx", tvx::testing::DamagedMovie(Damage::kCutSprite, 0xFFFFFF, 100, 100));
    const std::string clipEvents =
        Write("bad clip events.tvx", tvx::testing::DamagedMovie(Damage::kBadClipEvents, 0xFFFFFF, 100, 100));
    // The program followed by the damaged movie and its trailer.
    std::vector<uint8_t> projector = ReadWhole(TVXPLAYER_PATH);
    ASSERT_FALSE(projector.empty());
    const std::vector<uint8_t> carried = tvx::testing::DamagedMovie(Damage::kCutSprite, 0xFFFFFF, 100, 100);
    projector.insert(projector.end(), carried.begin(), carried.end());
    for (uint32_t word : {tvx::kProjectorMagic, uint32_t(carried.size())})
        for (int i = 0; i < 4; ++i) projector.push_back(uint8_t(word >> (8 * i)));
    const std::string projectorPath = Write("projector", projector);
    ASSERT_EQ(chmod(projectorPath.c_str(), 0755), 0);
    const std::vector<std::vector<std::string>> runs = {
        {TVXPLAYER_PATH, cutSprite}, {TVXPLAYER_PATH, clipEvents}, {projectorPath}};
    for (const std::vector<std::string>& run : runs) {
        const std::string& named = run.back();
        SCOPED_TRACE(named);
        std::vector<std::string> args = {run.front(), "--headless", "--mute", "--trace"};
        if (run.size() > 1) args.push_back(named);
        const tvx::testing::PrivateHome home;
        tvx::testing::Program player;
        tvx::testing::Program::Options options;
        options.captureOutput = true;
        ASSERT_TRUE(player.Start(args, home.EnvWith({"SDL_AUDIODRIVER=dummy"}), options));
        // It played its first frame.
        EXPECT_EQ(player.Line(), "bad");
        EXPECT_EQ(player.Wait(), 1) << player.Errors();
        EXPECT_EQ(player.Errors(), "tvxplayer: " + named + ": corrupt tag stream\n");
    }
}

// A movie that leaves level 0 empty (unloaded, or replaced by a load that fails) still ends a run bounded by
// --frames: the empty stage goes on showing frames, and the count goes on with them.
TEST_F(TvxPlayer, ARunBoundedInFramesEndsWhenLevelZeroIsLeftEmpty) {
    const std::string notAMovie = Write("not-a-movie.tvx", std::vector<uint8_t>(64, 'x'));
    struct Case {
        const char* name;
        std::string url;
    };
    const std::vector<Case> cases = {
        {"unloaded", ""},
        {"missing file", dir_ + "/no-such-movie.tvx"},
        {"not a movie", notAMovie},
    };
    for (const Case& c : cases) {
        MovieBuilder movie;
        movie.SetStageSize(100, 100).SetFrameRate(0x1800);
        tvx::builder::ActionAssembler a;
        a.PushString("before").Op("trace").GetUrl(c.url, "_level0");
        movie.AddTag(tvx::kTagActions, a.Build());
        movie.ShowFrame();
        movie.ShowFrame();
        const std::string path = Write("empties.tvx", movie.Build());
        const tvx::testing::PrivateHome home;
        tvx::testing::Program player;
        tvx::testing::Program::Options options;
        options.captureOutput = true;
        ASSERT_TRUE(player.Start({TVXPLAYER_PATH, "--headless", "--mute", "--trace", "--frames", "6", path}, home.Env(),
                                 options));
        EXPECT_EQ(player.Line(), "before") << c.name;
        EXPECT_EQ(player.Wait(), 0) << c.name << ": the run never ended; " << player.Errors();
        EXPECT_FALSE(player.Signalled()) << c.name;
    }
}

// A script that never ends is stopped by the question the player asks once it has run past the movie's
// time limit (one second here): "No" lets it run on and asks again after another limit, "Yes" stops it,
// and the run ends. Without a screen the question takes its first button, Yes.
TEST_F(TvxPlayer, AScriptThatNeverEndsIsStoppedByTheQuestion) {
    MovieBuilder movie;
    movie.SetStageSize(100, 100).SetFrameRate(0x1800);
    movie.AddTag(tvx::kTagScriptLimits, TagWriter().U16(256).U16(1));
    tvx::builder::ActionAssembler a;
    a.PushString("start").Op("trace").Label("again").Jump("again");
    movie.AddTag(tvx::kTagActions, a.Build());
    movie.ShowFrame();
    movie.ShowFrame();
    const std::string path = Write("stuck.tvx", movie.Build());
    struct Case {
        const char* name;
        std::string answers;
        int questions;
    };
    const std::vector<Case> cases = {
        {"no answer (headless)", "", 1},
        {"no, then yes", "button 2\nbutton 1\n", 2},
    };
    for (const Case& c : cases) {
        const tvx::testing::PrivateHome home;
        std::vector<std::string> env = home.Env();
        const std::string answers = home.path + "/answers", log = home.path + "/dialogs.log";
        if (!c.answers.empty()) {
            std::ofstream(answers) << c.answers;
            env.push_back("TVXPLAYER_DIALOG_ANSWERS=" + answers);
        }
        env.push_back("TVXPLAYER_DIALOG_LOG=" + log);
        tvx::testing::Program player;
        tvx::testing::Program::Options options;
        options.captureOutput = true;
        ASSERT_TRUE(player.Start({TVXPLAYER_PATH, "--headless", "--mute", "--trace", "--frames", "4", path}, env, options));
        EXPECT_EQ(player.Line(), "start") << c.name;
        EXPECT_EQ(player.Wait(), 0) << c.name << ": the script was never stopped; " << player.Errors();
        std::ifstream logFile(log);
        std::vector<std::string> questions;
        for (std::string line; std::getline(logFile, line);) questions.push_back(line);
        ASSERT_EQ(int(questions.size()), c.questions) << c.name;
        for (const std::string& q : questions) {
            EXPECT_NE(q.find("\"question\""), std::string::npos) << q;
            EXPECT_NE(q.find("A script in this movie is causing Brambletun Tavro Player 8 to run slowly.  If it "
                             "continues to run, your computer may become unresponsive.  Do you want to abort the "
                             "script?"),
                      std::string::npos)
                << q;
        }
    }
}

// A video file, the kind the desktop hands the player, plays as a movie of one frame: the stage takes the
// size of the first key picture (an H.263-style picture header, the screen-video block header, or the
// VP6-style frame less the crop of its message) and the rate of the first two pictures' timestamps.
TEST_F(TvxPlayer, VideoFilesPlayAsMoviesOfTheirPicturesSizeAndRate) {
    auto screen = [](int w, int h, bool key) {
        tvx::builder::ScreenVideoEncoder encoder(1, 32, 32);
        tvx::builder::ScreenPicture p{w, h, std::vector<uint32_t>(size_t(w) * h, 0x3a6ea5)};
        std::vector<uint8_t> frame = encoder.Encode(p, true);
        if (!key) frame[0] = static_cast<uint8_t>(0x20 | (frame[0] & 0x0F));
        return frame;
    };
    auto h263 = [](int w, int h) {
        tvx::H263Encoder* e = tvx::H263Encoder::Create(w, h);
        std::vector<uint8_t> y(size_t(w) * h, 90), uv(size_t(w) * h / 4, 128), out(size_t(w) * h * 2 + 1024);
        tvx::H263InputPlanes in;
        in.plane[0] = y.data(), in.plane[1] = uv.data(), in.plane[2] = uv.data();
        in.stride[0] = w, in.stride[1] = in.stride[2] = w / 2;
        uint32_t length = static_cast<uint32_t>(out.size());
        e->EncodePlanes(in, true, 0, 35, 12.0f, out.data(), &length, nullptr, nullptr);
        tvx::H263Encoder::Destroy(e);
        std::vector<uint8_t> message{0x12};
        message.insert(message.end(), out.begin(), out.begin() + length);
        return message;
    };
    auto vp6 = [](int rows, int cols, uint8_t crop) {
        std::mt19937 rng(5);
        tvx::testing::Vp6StreamWriter writer;
        std::vector<uint8_t> message{0x14, crop};
        const std::vector<uint8_t> frame =
            writer.WriteFrame(tvx::testing::vp6movie::RandomFrameFor(rng, true, rows, cols, 2));
        message.insert(message.end(), frame.begin(), frame.end());
        return message;
    };
    struct Case {
        const char* name;
        std::vector<tvx::builder::TvvTag> tags;
        uint8_t flags;
        uint32_t headerSize;
        const char* summary;
    };
    const Case cases[] = {
        {"screen.tvv", {{9, 0, screen(96, 64, true)}, {9, 100, screen(96, 64, false)}}, 1, 9,
         "stage 96x64, 10.00 fps (100 ms per frame), 1 frame (1 shown)"},
        // Data and sound before the pictures, a header longer than its nine bytes.
        {"h263.tvv",
         {{18, 0, tvx::builder::DataCall("onMetaData", {})}, {8, 0, {0x3E, 0, 0}}, {9, 0, h263(176, 144)},
          {8, 20, {0x3E, 0, 0}}, {9, 40, h263(176, 144)}},
         5, 13, "stage 176x144, 25.00 fps (40 ms per frame)"},
        {"vp6.tvv", {{9, 1000, vp6(3, 4, 0x21)}, {9, 1050, vp6(3, 4, 0x21)}}, 1, 9, "stage 62x47, 20.00 fps"},
        // An inter picture tells no size: the first key picture does.
        {"late key.tvv", {{9, 0, screen(40, 30, false)}, {9, 500, screen(64, 48, true)}}, 1, 9,
         "stage 64x48, 30.00 fps"},
        {"sound only.tvv", {{8, 0, {0x3E, 0, 0}}, {8, 100, {0x3E, 0, 0}}}, 4, 9, "stage 320x240, 30.00 fps"},
    };
    for (const Case& c : cases) {
        tvx::builder::TvvWriter file(c.flags, c.headerSize);
        for (const tvx::builder::TvvTag& tag : c.tags) file.Add(tag);
        PlayerRun run = RunPlayer(Write(c.name, file.Bytes()), "--summary");
        EXPECT_EQ(run.exitCode, 0) << c.name << ": " << run.output;
        EXPECT_NE(run.output.find(c.summary), std::string::npos) << c.name << ": " << run.output;
    }
}

TEST_F(TvxPlayer, ImagesAndMp3FilesPlayAsTheMoviesMadeOfThem) {
    std::vector<uint32_t> samples(100 * 50 * 3);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<uint32_t>(i * 7 % 256);
    std::vector<uint8_t> rgb(samples.begin(), samples.end());
    std::vector<uint8_t> mp3;
    for (int i = 0; i < 50; ++i) {
        std::vector<uint8_t> frame(417, static_cast<uint8_t>(i));
        frame[0] = 0xFF, frame[1] = 0xFB, frame[2] = 0x90, frame[3] = 0x64;
        mp3.insert(mp3.end(), frame.begin(), frame.end());
    }
    auto Prefixed = [](std::vector<uint8_t> head, const std::vector<uint8_t>& tail) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    // An ID3v2 tag of 1.5 MB (its size in four 7-bit bytes), all padding.
    const uint32_t tagSize = 3u << 19;
    std::vector<uint8_t> id3 = {'I', 'D', '3', 4, 0, 0, uint8_t(tagSize >> 21 & 0x7F), uint8_t(tagSize >> 14 & 0x7F),
                                uint8_t(tagSize >> 7 & 0x7F), uint8_t(tagSize & 0x7F)};
    id3.resize(10 + tagSize, 0);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* summary;
    };
    const Case cases[] = {
        {"picture.png", tvx::builder::WriteSimplePng(100, 50, 2, 8, false, samples),
         "stage 100x50, 12.00 fps (83 ms per frame), 1 frame (1 shown)"},
        {"picture.jpg", tvx::builder::WriteJpegFile(100, 50, 3, rgb, 80, false),
         "stage 100x50, 12.00 fps (83 ms per frame), 1 frame (1 shown)"},
        {"picture.gif", tvx::builder::WriteLiteralGif(40, 30, {0, 0, 0, 255, 255, 255}, std::vector<uint8_t>(1200, 1), false),
         "stage 40x30, 12.00 fps"},
        // A streamed sound's movie: 26.12 ms audio frames make 38 frames per second, one frame each.
        {"sound.mp3", mp3, "stage 10x10, 38.00 fps (26 ms per frame), 50 frames (50 shown)"},
        // Its frames found after other bytes, and after an ID3 tag larger than the bytes searched past one.
        {"after junk.mp3", Prefixed(std::vector<uint8_t>(3000, 0x11), mp3),
         "38.00 fps (26 ms per frame), 50 frames (50 shown)"},
        {"tagged.mp3", Prefixed(id3, mp3), "38.00 fps (26 ms per frame), 50 frames (50 shown)"},
        // Too short for three frames in a row: its two end the file.
        {"two frames.mp3", std::vector<uint8_t>(mp3.begin(), mp3.begin() + 2 * 417),
         "38.00 fps (26 ms per frame), 2 frames (2 shown)"},
    };
    for (const Case& c : cases) {
        PlayerRun run = RunPlayer(Write(c.name, c.bytes), "--summary");
        EXPECT_EQ(run.exitCode, 0) << c.name << ": " << run.output;
        EXPECT_NE(run.output.find(c.summary), std::string::npos) << c.name << ": " << run.output;
    }
}

// An image file that cannot be decoded whole (a PNG with no image data or missing its end, a GIF or JPEG cut
// in half) is refused in one line naming it and its kind, as a truncated movie is, by its path and by its
// URL: it used to play as a black picture of its size (by its URL, still so until its response was judged).
// The same files whole play.
TEST_F(TvxPlayer, AnImageThatCannotBeDecodedWholeIsRefused) {
    const std::vector<tvx::testing::DamagedImage> images = tvx::testing::DamagedImages();
    tvx::test::HttpTestServer server([&](const tvx::test::HttpRecordedRequest& request) {
        for (const tvx::testing::DamagedImage& image : images) {
            if (request.path == "/" + image.name)
                return tvx::test::HttpReply::Ok(std::string(image.cut.begin(), image.cut.end()));
            if (request.path == "/whole-" + image.name)
                return tvx::test::HttpReply::Ok(std::string(image.whole.begin(), image.whole.end()));
        }
        return tvx::test::HttpReply::WithStatus(404);
    });
    ASSERT_TRUE(server.Start());
    const std::vector<std::string> loopback = {"no_proxy=*", "NO_PROXY=*"};
    for (const tvx::testing::DamagedImage& image : images) {
        SCOPED_TRACE(image.name);
        ASSERT_TRUE(image.decodes(image.whole));
        ASSERT_FALSE(image.decodes(image.cut));
        const std::string why = std::string(": damaged ") + image.kind + " image: its picture cannot be decoded whole\n";
        const std::string cut = Write(image.name, image.cut);
        for (const char* options : {"--headless --mute --frames 2", "--summary"}) {
            PlayerRun run = RunPlayer(cut, options);
            EXPECT_FALSE(run.crashed) << options;
            EXPECT_EQ(run.exitCode, 1) << options << ": " << run.output;
            EXPECT_EQ(run.output, "tvxplayer: " + cut + why) << options;
        }
        const std::string url = server.Url("/" + image.name);
        PlayerRun byUrl = RunPlayer(url, "--headless --mute --frames 2", loopback);
        EXPECT_FALSE(byUrl.crashed);
        EXPECT_EQ(byUrl.exitCode, 1) << url << ": " << byUrl.output;
        EXPECT_EQ(byUrl.output, "tvxplayer: " + url + why);
        for (const std::string& whole :
             {Write("whole " + image.name, image.whole), server.Url("/whole-" + image.name)}) {
            PlayerRun run = RunPlayer(whole, "--headless --mute --frames 2", loopback);
            EXPECT_EQ(run.exitCode, 0) << whole << ": " << run.output;
            EXPECT_EQ(run.output, "") << whole;
        }
    }
}

// An image is judged by what its data holds, and a refusal says what is so, by its path and by its URL. A
// PNG past the decoder's 2879 pixels a side is too large (libpng reads each whole): it used to be refused
// as a "truncated file header". A JPEG whose header promises 30000x30000 pixels with 16x16 of data (libjpeg
// finds its data ending before its rows), and a GIF whose image covers a part of its screen only (giflib
// reads the layout), used to be taken as whole and shown with made-up pixels.
TEST_F(TvxPlayer, AnImageIsJudgedByWhatItsDataHolds) {
    using namespace tvx::testimages;
    auto png = [](int width, int height) {
        PngPicture picture;
        picture.width = width;
        picture.height = height;
        picture.colorType = 0;
        picture.samples.assign(size_t(width) * size_t(height), 0x60);
        for (size_t i = 0; i < picture.samples.size(); i += 7) picture.samples[i] = uint32_t(i / 7 % 256);
        return WritePng(picture);
    };
    // A JPEG of 16x16 pixels whose frame header is made to announce more.
    const std::vector<uint8_t> small = WriteJpeg(16, 16, JpegKind::Rgb, 3);
    std::vector<uint8_t> promising = small;
    for (size_t i = 0; i + 8 < promising.size(); ++i) {
        if (promising[i] == 0xFF && promising[i + 1] == 0xC0) {
            for (size_t at : {i + 5, i + 7}) promising[at] = 30000 >> 8, promising[at + 1] = 30000 & 0xFF;
            break;
        }
    }
    auto gif = [](int screenWidth, int screenHeight, int left, int top, int width, int height) {
        GifPicture picture;
        picture.screenWidth = screenWidth;
        picture.screenHeight = screenHeight;
        for (int i = 0; i < 4; ++i) picture.globalTable.insert(picture.globalTable.end(), {uint8_t(60 * i), 0x80, 0x20});
        GifFrame frame;
        frame.left = left, frame.top = top, frame.width = width, frame.height = height;
        for (int i = 0; i < width * height; ++i) frame.indices.push_back(uint8_t(i % 4));
        picture.frames.push_back(frame);
        return WriteGif(picture);
    };
    struct Case {
        std::string name;
        std::vector<uint8_t> bytes;
        std::string why;  // empty: it plays
    };
    const std::vector<Case> cases = {
        {"2879x10.png", png(2879, 10), ""},
        {"2880x10.png", png(2880, 10), "PNG image too large: 2880x10 pixels, more than 2879 a side"},
        {"10x2880.png", png(10, 2880), "PNG image too large: 10x2880 pixels, more than 2879 a side"},
        {"4000x3000.png", png(4000, 3000), "PNG image too large: 4000x3000 pixels, more than 2879 a side"},
        {"promising.jpg", promising, "damaged JPEG image: its picture cannot be decoded whole"},
        {"huge screen.gif", gif(65535, 65535, 0, 0, 16, 16),
         "GIF image not whole: its image data gives 16x16 pixels at 0,0 of its 65535x65535 screen"},
        {"inset.gif", gif(40, 30, 4, 2, 36, 28),
         "GIF image not whole: its image data gives 36x28 pixels at 4,2 of its 40x30 screen"},
        {"covering.gif", gif(40, 30, 0, 0, 40, 30), ""},
    };
    // The fixtures are what they claim, by the reference libraries.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.name.ends_with(".png")) {
            int width = 0, height = 0;
            EXPECT_FALSE(ReadPngRgba(c.bytes, &width, &height).empty());
            EXPECT_EQ(c.name, std::to_string(width) + "x" + std::to_string(height) + ".png");
        } else if (c.name.ends_with(".gif")) {
            GifLayout layout;
            ASSERT_TRUE(ReadGifLayout(c.bytes, &layout));
            EXPECT_EQ(layout.left == 0 && layout.top == 0 && layout.width == layout.screenWidth &&
                          layout.height == layout.screenHeight,
                      c.why.empty());
        }
    }
    EXPECT_TRUE(JpegReadsWithoutWarning(small));
    EXPECT_TRUE(JpegDataEndsBeforeItsRows(promising));
    EXPECT_FALSE(JpegDataEndsBeforeItsRows(small));

    tvx::test::HttpTestServer server([&](const tvx::test::HttpRecordedRequest& request) {
        for (const Case& c : cases)
            if (request.path == "/" + std::to_string(&c - cases.data()))
                return tvx::test::HttpReply::Ok(std::string(c.bytes.begin(), c.bytes.end()));
        return tvx::test::HttpReply::WithStatus(404);
    });
    ASSERT_TRUE(server.Start());
    const std::vector<std::string> loopback = {"no_proxy=*", "NO_PROXY=*"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Write(c.name, c.bytes), url = server.Url("/" + std::to_string(&c - cases.data()));
        const std::pair<std::string, const char*> runs[] = {
            {path, "--summary"}, {path, "--headless --mute --frames 2"}, {url, "--headless --mute --frames 2"}};
        for (const auto& [movie, options] : runs) {
            PlayerRun run = RunPlayer(movie, options, loopback);
            EXPECT_FALSE(run.crashed) << movie << " " << options;
            if (c.why.empty()) {
                EXPECT_EQ(run.exitCode, 0) << movie << " " << options << ": " << run.output;
            } else {
                EXPECT_EQ(run.exitCode, 1) << movie << " " << options << ": " << run.output;
                EXPECT_EQ(run.output, "tvxplayer: " + movie + ": " + c.why + "\n") << options;
            }
        }
    }
}

// Files that are no movie, image or sound are refused in one line, as other non-movies are, named as
// sounds or not, though the loader's test for a sound (two MPEG frame headers in a row, anywhere in a
// megabyte) is passed by stretches of them: a program's jump stubs chain as layer I frames, a random megabyte
// now and then has such a pair. So is a sound not named .mp3: the player would open it as a movie.
TEST_F(TvxPlayer, ProgramsArchivesAndRandomBytesAreNoSound) {
    struct Case {
        std::string name;
        std::string path;
    };
    const std::vector<uint8_t> player = ReadWhole(TVXPLAYER_PATH);
    std::vector<Case> cases = {{"the player itself", TVXPLAYER_PATH},
                               {"the player named as a sound", Write("player.mp3", player)},
                               {"ls named as a sound", Write("ls.mp3", ReadWhole("/bin/ls"))},
                               {"a zip of the player named as a sound", Write("archive.mp3", ZipOf("tvxplayer", player))}};
    // Three of these five pass the loader's test.
    for (uint32_t seed = 9; seed <= 13; ++seed) {
        std::mt19937 random(seed);
        std::vector<uint8_t> noise(1 << 20);
        for (uint8_t& b : noise) b = static_cast<uint8_t>(random());
        const std::string name = "random " + std::to_string(seed) + ".mp3";
        cases.push_back({name, Write(name, noise)});
    }
    std::vector<uint8_t> sound;
    for (int i = 0; i < 50; ++i) {
        std::vector<uint8_t> frame(417, static_cast<uint8_t>(i));
        frame[0] = 0xFF, frame[1] = 0xFB, frame[2] = 0x90, frame[3] = 0x64;
        sound.insert(sound.end(), frame.begin(), frame.end());
    }
    cases.push_back({"a sound not named .mp3", Write("song", sound)});
    for (const Case& c : cases) {
        PlayerRun run = RunPlayer(c.path, "--summary");
        EXPECT_EQ(run.exitCode, 1) << c.name << ": " << run.output;
        EXPECT_NE(run.output.find("not a TVX movie"), std::string::npos) << c.name << ": " << run.output;
        EXPECT_EQ(run.output.find('\n'), run.output.size() - 1) << c.name << ": one line: " << run.output;
    }
}

// MP3 files as an encoder writes them (constant and variable bit rate, MPEG-1, 2 and 2.5, an ID3v2 tag) and
// as they are found (zero bytes before, other bytes or an ID3v1 tag after) are sounds.
TEST_F(TvxPlayer, Mp3FilesAsEncodersWriteThemAreSounds) {
    auto encode = [](int rate, int channels, const std::string& options) {
        return tvx::testing::EncodeWithLame(tvx::testing::TestSignal(rate, channels, 1.0), rate, channels, options);
    };
    const std::vector<uint8_t> cbr = encode(44100, 2, "-b 128");
    if (cbr.empty()) GTEST_SKIP() << "lame is not installed (scripts/install-deps installs it)";
    auto joined = [](std::vector<uint8_t> head, const std::vector<uint8_t>& tail) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    std::vector<uint8_t> id3v1 = {'T', 'A', 'G'};
    id3v1.resize(128, 0);
    std::mt19937 random(3);
    std::vector<uint8_t> junk(5000);
    for (uint8_t& b : junk) b = static_cast<uint8_t>(random());
    const std::pair<const char*, std::vector<uint8_t>> cases[] = {
        {"cbr.mp3", cbr},
        {"vbr.mp3", encode(44100, 2, "-V 4")},
        {"tagged.mp3", encode(44100, 2, "-b 128 --add-id3v2 --tt Title --ta Someone")},
        {"mpeg2.mp3", encode(22050, 1, "-b 32")},
        {"mpeg25.mp3", encode(8000, 1, "-b 8")},
        {"zeros before.mp3", joined(std::vector<uint8_t>(16, 0), cbr)},
        {"junk after.mp3", joined(cbr, junk)},
        {"id3v1.mp3", joined(cbr, id3v1)},
    };
    for (const auto& [name, bytes] : cases) {
        ASSERT_GT(bytes.size(), 1000u) << name;
        PlayerRun run = RunPlayer(Write(name, bytes), "--summary");
        EXPECT_EQ(run.exitCode, 0) << name << ": " << run.output;
        EXPECT_NE(run.output.find("stage 10x10"), std::string::npos) << name << ": " << run.output;
    }
}

// An MP3 of one frame plays as a movie of one frame, also when an ID3v1 tag ends it or the frame is the
// longest a layer III frame can be (320 kbit/s at 32 kHz, 1440 bytes); they used to be refused as no movie,
// or as a corrupt movie header. Two frames play whatever follows them: followed by zero or 0xFF bytes they
// were refused as no movie. A free-format MP3, whose frame headers give no bit rate, is refused saying so,
// not as no movie, behind an ID3v2 tag of any size (behind one past the 64 KiB looked at it was no movie)
// and by its URL when its first piece is short (it was taken for a movie by its tag's first bytes, and
// refused as a truncated file header). libmpg123 vouches for each: it decodes the frame (followed by
// itself, as it takes a first frame only once another follows) and the free-format file whole.
TEST_F(TvxPlayer, AnMp3IsPlayedOrRefusedForWhatItIs) {
    auto encode = [](int rate, double seconds, const std::string& options) {
        return tvx::testing::EncodeWithLame(tvx::testing::TestSignal(rate, 2, seconds), rate, 2, options);
    };
    const std::vector<std::vector<uint8_t>> frames128 = tvx::builder::SplitMp3Frames(encode(44100, 0.2, "-b 128"));
    const std::vector<std::vector<uint8_t>> frames320 = tvx::builder::SplitMp3Frames(encode(32000, 0.2, "-b 320"));
    if (frames128.empty()) GTEST_SKIP() << "lame is not installed (scripts/install-deps installs it)";
    ASSERT_FALSE(frames320.empty());
    ASSERT_EQ(frames320[0].size(), 1440u);
    std::vector<uint8_t> id3v1 = {'T', 'A', 'G'};
    id3v1.resize(128, 0);
    auto joined = [](std::vector<uint8_t> head, const std::vector<uint8_t>& tail) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    const std::vector<uint8_t> freeFormat = encode(44100, 1.0, "--freeformat -b 200");
    ASSERT_GT(freeFormat.size(), 4u);
    ASSERT_EQ(freeFormat[2] >> 4, 0) << "bit-rate index 0: free format";
    auto id3v2 = [](uint32_t size) {
        std::vector<uint8_t> tag = {'I', 'D', '3', 4, 0, 0, uint8_t(size >> 21 & 0x7F), uint8_t(size >> 14 & 0x7F),
                                    uint8_t(size >> 7 & 0x7F), uint8_t(size & 0x7F)};
        tag.resize(10 + size, 0);
        return tag;
    };
    const std::vector<uint8_t> twoFrames = joined(frames128[0], frames128[1]);
    const std::string refused =
        "free-format MP3 (its frame headers give no bit rate, which the player's MP3 decoder needs): not played";
    struct Case {
        std::string name;
        std::vector<uint8_t> bytes;
        std::string said;  // in the summary when it plays, else the refusal
        bool plays;
    };
    const std::vector<Case> cases = {
        {"one-frame.mp3", frames128[0], "38.00 fps (26 ms per frame), 1 frame (1 shown)", true},
        {"one-frame-tagged.mp3", joined(frames128[0], id3v1), "1 frame (1 shown)", true},
        {"one-frame-320.mp3", frames320[0], "27.00 fps (37 ms per frame), 1 frame (1 shown)", true},
        {"two-frames-tagged.mp3", joined(twoFrames, id3v1), "2 frames (2 shown)", true},
        {"two-frames-zeros.mp3", joined(twoFrames, std::vector<uint8_t>(300, 0)), "2 frames (2 shown)", true},
        {"two-frames-ff.mp3", joined(twoFrames, std::vector<uint8_t>(300, 0xFF)), "2 frames (2 shown)", true},
        {"free-format.mp3", freeFormat, refused, false},
        {"free-format-tagged.mp3", joined(id3v2(100), freeFormat), refused, false},
        {"free-format-tagged-30000.mp3", joined(id3v2(30000), freeFormat), refused, false},
        {"free-format-tagged-100000.mp3", joined(id3v2(100000), freeFormat), refused, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int channels = 0, rate = 0;
        if (c.plays) {
            const std::vector<uint8_t>& frame = c.name.find("320") != std::string::npos ? frames320[0] : frames128[0];
            EXPECT_EQ(tvx::testing::DecodeWithMpg123(joined(frame, frame), &channels, &rate).size(), 2u * 2 * 1152);
        } else {
            const size_t samples = tvx::testing::DecodeWithMpg123(freeFormat, &channels, &rate).size();
            EXPECT_EQ(samples % (2 * 1152), 0u);
            EXPECT_GE(samples, 2u * 1152 * 38);
        }
    }
    // Each file whole at once, and in pieces of 1000 bytes a millisecond apart.
    tvx::test::HttpTestServer server([&](const tvx::test::HttpRecordedRequest& request) {
        for (const Case& c : cases) {
            tvx::test::HttpReply reply = tvx::test::HttpReply::Ok(std::string(c.bytes.begin(), c.bytes.end()));
            if (request.path == "/" + c.name) return reply;
            reply.trickleBytes = 1000;
            reply.trickleMs = 1;
            if (request.path == "/pieces/" + c.name) return reply;
        }
        return tvx::test::HttpReply::WithStatus(404);
    });
    ASSERT_TRUE(server.Start());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Write(c.name, c.bytes);
        PlayerRun run = RunPlayer(path, "--summary");
        EXPECT_FALSE(run.crashed);
        if (c.plays) {
            EXPECT_EQ(run.exitCode, 0) << run.output;
            EXPECT_NE(run.output.find(c.said), std::string::npos) << run.output;
        } else {
            EXPECT_EQ(run.exitCode, 1);
            EXPECT_EQ(run.output, "tvxplayer: " + path + ": " + c.said + "\n");
        }
        for (const std::string& url : {server.Url("/" + c.name), server.Url("/pieces/" + c.name)}) {
            PlayerRun byUrl = RunPlayer(url, "--headless --mute --frames 2", {"no_proxy=*", "NO_PROXY=*"});
            EXPECT_FALSE(byUrl.crashed);
            EXPECT_EQ(byUrl.exitCode, c.plays ? 0 : 1) << byUrl.output;
            EXPECT_EQ(byUrl.output, c.plays ? "" : "tvxplayer: " + url + ": " + c.said + "\n");
        }
    }
}

// The frames an MP3 holds do not depend on where its last piece ends: junk that reads as a frame header
// of more bytes than a layer III frame can have (a layer II frame of 1728 bytes) and ends where a twelfth
// frame begins cost that frame when the junk came in the last piece read, and the rest was never read.
TEST_F(TvxPlayer, AnMp3KeepsTheFrameAfterJunkThatReadsAsAnOverlongFrame) {
    const std::vector<std::vector<uint8_t>> frames = tvx::builder::SplitMp3Frames(
        tvx::testing::EncodeWithLame(tvx::testing::TestSignal(44100, 2, 0.4), 44100, 2, "-b 128"));
    if (frames.empty()) GTEST_SKIP() << "lame is not installed (scripts/install-deps installs it)";
    ASSERT_GE(frames.size(), 13u);
    std::vector<uint8_t> junk = {0xFF, 0xFD, 0xE8, 0x00};
    tvx::Mp3FrameInfo info;
    ASSERT_TRUE(tvx::ParseMp3FrameHeader(junk.data(), &info));
    ASSERT_EQ(info.layer, 2);
    ASSERT_EQ(info.frameLengthBits / 8, 1728);
    junk.resize(1728, 0x11);
    auto file = [&](const std::vector<uint8_t>& between, size_t after) {
        std::vector<uint8_t> bytes;
        for (size_t i = 0; i < 11; ++i) bytes.insert(bytes.end(), frames[i].begin(), frames[i].end());
        bytes.insert(bytes.end(), between.begin(), between.end());
        for (size_t i = 11; i < 11 + after; ++i) bytes.insert(bytes.end(), frames[i].begin(), frames[i].end());
        return bytes;
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* frames;
    };
    const Case cases[] = {
        {"junk.mp3", file(junk, 1), ", 12 frames (12 shown)"},
        {"zeros.mp3", file(std::vector<uint8_t>(1728, 0), 1), ", 12 frames (12 shown)"},
        {"junk-two-after.mp3", file(junk, 2), ", 13 frames (13 shown)"},
    };
    for (const Case& c : cases) {
        PlayerRun run = RunPlayer(Write(c.name, c.bytes), "--summary");
        EXPECT_EQ(run.exitCode, 0) << c.name << ": " << run.output;
        EXPECT_NE(run.output.find(c.frames), std::string::npos) << c.name << ": " << run.output;
    }
}
