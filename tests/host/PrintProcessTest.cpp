// Printing as a user of the program sees it: a movie's PrintJob, with the player started with --print-to,
// becomes a PDF document of its pages; pdftoppm turns the pages back into pixels. Without a print file the
// print dialog counts as cancelled and nothing is written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ActionAssembler.h"
#include "BitmapTags.h"
#include "ExampleMovies.h"
#include "MovieBuilder.h"
#include "ScriptWords.h"
#include "ShapeTags.h"
#include "TimelineTags.h"
#include "PrivateCups.h"
#include "support/ProgramRig.h"

namespace {

namespace fs = std::filesystem;
using tvx::builder::ActionAssembler;
using tvx::builder::MovieBuilder;

// The words of `pdftotext -bbox` output, each checked to lie within the stage rectangle (stage pixels;
// a page's stage starts 18 points in, a stage pixel 559 / 240 points): how many there are.
int WordsWithin(const std::string& boxes, double left, double right, double top, double bottom) {
    const double k = 559.0 / 240;
    std::istringstream in(boxes);
    int words = 0;
    for (std::string line; std::getline(in, line);) {
        double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
        char word[64] = {};
        if (std::sscanf(line.c_str(), " <word xMin=\"%lf\" yMin=\"%lf\" xMax=\"%lf\" yMax=\"%lf\">%63[^<]", &xMin, &yMin,
                        &xMax, &yMax, word) != 5)
            continue;
        ++words;
        SCOPED_TRACE(word);
        EXPECT_GE(xMin, 18 + left * k);
        EXPECT_LE(xMax, 18 + right * k);
        EXPECT_GE(yMin, 18 + top * k);
        EXPECT_LE(yMax, 18 + bottom * k);
    }
    return words;
}

// Runs a command and gives its standard output and exit code.
std::string RunCommand(const std::string& command, int* exitCode) {
    std::string out;
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    for (int c; (c = std::fgetc(pipe)) != EOF;) out.push_back(static_cast<char>(c));
    int status = pclose(pipe);
    *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

// A binary PPM image as pdftoppm writes it.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    bool Load(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::string magic;
        int maximum = 0;
        in >> magic >> width >> height >> maximum;
        in.get();
        if (magic != "P6" || maximum != 255 || width <= 0 || height <= 0) return false;
        rgb.resize(size_t(width) * height * 3);
        in.read(reinterpret_cast<char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
        return static_cast<size_t>(in.gcount()) == rgb.size();
    }
    std::string Text(int x, int y) const {
        const uint8_t* p = &rgb[(size_t(y) * width + x) * 3];
        return std::to_string(p[0]) + " " + std::to_string(p[1]) + " " + std::to_string(p[2]);
    }
    // Whether the pixel is the colour, within the rounding of the PDF's colour conversion.
    bool Near(int x, int y, const uint8_t (&color)[3]) const {
        const uint8_t* p = &rgb[(size_t(y) * width + x) * 3];
        for (int i = 0; i < 3; ++i)
            if (std::abs(int(p[i]) - int(color[i])) > 2) return false;
        return true;
    }
};

int CompareAwayFromEdges(const Picture& drawn, const Picture& reference, int maxStep, int tolerance);

// At 150 dots an inch: a stage pixel of a 240-pixel-wide stage is 559 / 240 points, a point 150 / 72 device
// pixels, and the page starts 18 points in.
constexpr double kStagePixel = 559.0 / 240 * 150 / 72, kPageMargin = 18 * 150 / 72.0;

// The colour near a stage point of the page at 150 dots an inch.
bool StageNear(const Picture& p, double px, double py, const uint8_t (&color)[3]) {
    return p.Near(int(kPageMargin + px * kStagePixel), int(kPageMargin + py * kStagePixel), color);
}

// A document's bytes as written.
std::string DocumentBytes(const std::string& pdf) {
    std::ifstream document(pdf, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(document)), std::istreambuf_iterator<char>());
}

class PrintProcess : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tvx-print-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    // A version-8 movie of a 240 x 160 stage at 60 frames a second, with its file attributes and the background.
    static MovieBuilder StageMovie(uint8_t red, uint8_t green, uint8_t blue) {
        MovieBuilder movie;
        movie.SetVersion(8).SetFrameRate(60 << 8).SetStageSize(240, 160);
        movie.AddTag(69, tvx::builder::TagWriter().U32(0));
        movie.AddTag(9, tvx::builder::TagWriter().Rgb(red, green, blue));
        return movie;
    }
    // A shape of the colour filling a rectangle (twips).
    static void AddBox(MovieBuilder& movie, uint16_t id, int x0, int y0, int x1, int y1, tvx::builder::Rgba color) {
        tvx::builder::ShapeDesc s;
        s.styles.fills = {tvx::builder::FillStyleDesc::Solid(color)};
        tvx::builder::ShapeRecord move = tvx::builder::ShapeRecord::Move(x0, y0);
        move.fill0 = 1;
        s.records = {move, tvx::builder::ShapeRecord::Line(x1 - x0, 0), tvx::builder::ShapeRecord::Line(0, y1 - y0),
                     tvx::builder::ShapeRecord::Line(x0 - x1, 0), tvx::builder::ShapeRecord::Line(0, y0 - y1)};
        movie.AddTag(32, tvx::builder::ShapeBody(32, id, tvx::builder::RectDesc{x0, x1, y0, y1}, s));
    }
    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
        std::string path = dir_ + "/" + name;
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    // Page n of the document as pixels at 72 dots an inch (a point a pixel).
    bool LoadPage(const std::string& pdf, int n, Picture* page) {
        int code = -1;
        const std::string prefix = dir_ + "/page" + std::to_string(n);
        RunCommand("pdftoppm -r 72 -f " + std::to_string(n) + " -l " + std::to_string(n) + " -singlefile '" + pdf +
                       "' '" + prefix + "'",
                   &code);
        return code == 0 && page->Load(prefix + ".ppm");
    }
    // A grey 240 x 160 stage with a red 40-pixel square at (20, 20); its script prints level 0 twice.
    std::string PrintingMovie() {
        MovieBuilder movie = StageMovie(200, 200, 200);
        AddBox(movie, 1, 0, 0, 800, 800, tvx::builder::Rgba{255, 0, 0, 255});
        tvx::builder::PlaceDesc place;
        place.depth = 1;
        place.character = 1;
        place.matrix = tvx::builder::MatrixDesc::Translate(400, 400);
        tvx::builder::AddPlace(movie, place);
        ActionAssembler a;
        tvx::builder::EmitWords(a, "'pj' 0 'PrintJob' newf setvar 'ok' 0 $pj 'start' call setvar $ok ! if:end "
                                   "'a' 0 1 $pj 'addPage' call setvar 'b' 0 1 $pj 'addPage' call setvar "
                                   "0 $pj 'send' call pop "
                                   "L:end 'started:' $ok + ':' + $a + ':' + $b + 1 'trace' callf pop");
        a.Op("stop");
        movie.AddTag(12, a.Build());
        movie.ShowFrame();
        return Write("Print.tvx", movie.Build());
    }
    // A clip "c" of four frames labelled "#p" (red, green, blue, yellow), stopped on its first; the script
    // prints it twice with "Print:" and traces the clip's frame.
    std::string PagesMovie() {
        MovieBuilder movie = StageMovie(255, 255, 255);
        const tvx::builder::Rgba colors[] = {{255, 0, 0, 255}, {0, 160, 0, 255}, {0, 0, 255, 255}, {255, 255, 0, 255}};
        for (uint16_t id = 1; id <= 4; ++id) AddBox(movie, id, 0, 0, 4800, 3200, colors[id - 1]);
        MovieBuilder clip;
        for (uint16_t frame = 1; frame <= 4; ++frame) {
            tvx::builder::PlaceDesc place;
            place.depth = frame;
            place.character = frame;
            tvx::builder::AddPlace(clip, place);
            clip.AddTag(43, tvx::builder::TagWriter().String("#p"));
            clip.ShowFrame();
        }
        tvx::builder::AddSprite(movie, 5, clip);
        tvx::builder::PlaceDesc place;
        place.depth = 1;
        place.character = 5;
        place.name = "c";
        tvx::builder::AddPlace(movie, place);
        ActionAssembler a;
        tvx::builder::EmitWords(a, "1 1 'c' getVariable 'gotoAndStop' call pop");
        for (int i = 0; i < 2; ++i) {
            a.PushString("print:").PushString("c");
            a.GetUrlFromStack(0);
        }
        tvx::builder::EmitWords(a, "'frame:' 'c' getVariable ._currentframe + 1 'trace' callf pop");
        a.Op("stop");
        movie.AddTag(12, a.Build());
        movie.ShowFrame();
        return Write("Pages.tvx", movie.Build());
    }
    std::string Player(const std::string& options, const std::string& movie, int* exitCode) {
        return RunCommand(tvx::testing::ShellAssignments(home_.Env()) + "SDL_AUDIODRIVER=dummy " + TVXPLAYER_PATH + " --headless --mute --trace --frames 3 " +
                       options + " '" + movie + "'",
                   exitCode);
    }
    // The movie played with the print dialog answered by printing to each file in turn: its trace.
    std::string PrintAnswered(const std::string& movie, const std::vector<std::string>& files) {
        const std::string answers = dir_ + "/answers";
        {
            std::ofstream out(answers);
            for (const std::string& file : files) out << "print " << file << "\n";
        }
        int code = -1;
        std::string trace = RunCommand(tvx::testing::ShellAssignments(home_.AnsweredPlayerEnv(answers)) + TVXPLAYER_PATH +
                                           " --headless --mute --trace --frames 3 '" + movie + "'",
                                       &code);
        EXPECT_EQ(code, 0) << trace;
        return trace;
    }
    // The document's page count, as pdfinfo tells it; -1 when it cannot be read.
    static int PageCount(const std::string& pdf) {
        int code = -1;
        const std::string info = RunCommand("pdfinfo '" + pdf + "' 2>/dev/null", &code);
        return PagesOf(info, code);
    }
    // The page count in pdfinfo's answer and exit code; -1 when it read no document.
    static int PagesOf(const std::string& info, int code) {
        const size_t pages = info.find("Pages:");
        if (code != 0 || pages == std::string::npos) return -1;
        return std::atoi(info.c_str() + pages + 6);
    }
    // The first page at 150 dots an inch.
    bool LoadAt150(const std::string& pdf, const std::string& name, Picture* out) {
        int status = -1;
        RunCommand("pdftoppm -r 150 -singlefile '" + pdf + "' '" + dir_ + "/" + name + "'", &status);
        return status == 0 && out->Load(dir_ + "/" + name + ".ppm");
    }
    // The frame script a (its own steps first) prints the target twice: as paths, then as the player's own
    // picture ("PrintAsBitmap:"), each to a file of its own, and traces "done"; the movie ends with that
    // frame, is written under the name and played with the dialog answered.
    void PrintBothWays(tvx::builder::MovieBuilder& movie, ActionAssembler& a, const std::string& target,
                       const std::string& name, std::string* vectors, std::string* bitmap) {
        a.PushString("print:").PushString(target);
        a.GetUrlFromStack(0);
        a.PushString("printasbitmap:").PushString(target);
        a.GetUrlFromStack(0);
        tvx::builder::EmitWords(a, "'done' 1 'trace' callf pop");
        a.Op("stop");
        movie.AddTag(12, a.Build());
        movie.ShowFrame();
        *vectors = dir_ + "/vectors.pdf";
        *bitmap = dir_ + "/bitmap.pdf";
        EXPECT_EQ(PrintAnswered(Write(name, movie.Build()), {*vectors, *bitmap}), "done\n");
    }
    // Both documents' first pages at 150 dots an inch, of one size.
    bool LoadBoth(const std::string& vectors, const std::string& bitmap, Picture* drawn, Picture* reference) {
        return LoadAt150(vectors, "v", drawn) && LoadAt150(bitmap, "b", reference) && drawn->width == reference->width &&
               drawn->height == reference->height;
    }
    // Both pages loaded, and away from edges (no step above maxStep) the paths' page is within tolerance of the
    // player's own picture over more than half the page; false when the pages could not be read alike.
    bool PagesAlike(const std::string& vectors, const std::string& bitmap, int maxStep, int tolerance, Picture* drawn,
                    Picture* reference) {
        if (!LoadBoth(vectors, bitmap, drawn, reference)) return false;
        EXPECT_GT(CompareAwayFromEdges(*drawn, *reference, maxStep, tolerance), reference->width * reference->height / 2);
        return true;
    }
    std::string dir_;
    tvx::testing::PrivateHome home_{"tvx-print"};
};

TEST_F(PrintProcess, AMoviesPagesBecomeAPdfOnlyWhenAPrintFileIsGiven) {
    std::string movie = PrintingMovie();
    int code = -1;
    EXPECT_EQ(Player("", movie, &code), "started:false:undefined:undefined\n");
    EXPECT_EQ(code, 0);
    for (const std::string& folder : {dir_, home_.path})
        for (const auto& e : fs::recursive_directory_iterator(folder)) EXPECT_NE(e.path().extension(), ".pdf") << e.path();

    std::string pdf = dir_ + "/out.pdf";
    EXPECT_EQ(Player("--print-to '" + pdf + "'", movie, &code), "started:true:true:true\n");
    EXPECT_EQ(code, 0);
    ASSERT_TRUE(fs::exists(pdf));
    EXPECT_EQ(PageCount(pdf), 2);
    const std::string info = RunCommand("pdfinfo '" + pdf + "'", &code);
    EXPECT_NE(info.find("595.276 x 841.89 pts (A4)"), std::string::npos) << info;

    // A point a pixel: the stage lies at (18, 18), one point a stage pixel.
    Picture page;
    ASSERT_TRUE(LoadPage(pdf, 2, &page));
    EXPECT_NEAR(page.width, 595.276, 1);
    EXPECT_NEAR(page.height, 841.89, 1);
    const uint8_t red[3] = {255, 0, 0}, grey[3] = {200, 200, 200}, paper[3] = {255, 255, 255};
    struct Probe {
        int x, y;
        const uint8_t (&color)[3];
    };
    for (const Probe& p : {Probe{18 + 40, 18 + 40, red}, Probe{18 + 30, 18 + 50, red}, Probe{18 + 100, 18 + 40, grey},
                           Probe{18 + 235, 18 + 155, grey}, Probe{18 + 10, 18 + 10, grey}, Probe{10, 10, paper},
                           Probe{18 + 246, 18 + 80, paper}, Probe{18 + 100, 18 + 166, paper}})
        EXPECT_TRUE(page.Near(p.x, p.y, p.color)) << p.x << "," << p.y;
}

// Every print job of a run goes into the one print file, after those before it: a PrintJob of one page,
// the first frame with its red square, then one of two pages of the second frame, where the square is
// gone, make a document of three pages in that order (the second job replaced the first's page).
TEST_F(PrintProcess, EveryJobsPagesStayInThePrintFileInOrder) {
    MovieBuilder movie = StageMovie(200, 200, 200);
    AddBox(movie, 1, 0, 0, 800, 800, tvx::builder::Rgba{255, 0, 0, 255});
    tvx::builder::PlaceDesc place;
    place.depth = 1;
    place.character = 1;
    place.matrix = tvx::builder::MatrixDesc::Translate(400, 400);
    tvx::builder::AddPlace(movie, place);
    ActionAssembler a;
    tvx::builder::EmitWords(a, "'one' 0 'PrintJob' newf setvar 0 $one 'start' call pop "
                               "1 null null 0 4 $one 'addPage' call pop 0 $one 'send' call pop "
                               "'two' 0 'PrintJob' newf setvar 0 $two 'start' call pop "
                               "2 null null 0 4 $two 'addPage' call pop 2 null null 0 4 $two 'addPage' call pop "
                               "0 $two 'send' call pop 'sent' 1 'trace' callf pop");
    a.Op("stop");
    movie.AddTag(12, a.Build());
    movie.ShowFrame();
    tvx::builder::AddRemove2(movie, 1);
    movie.ShowFrame();
    const std::string pdf = dir_ + "/out.pdf";
    int code = -1;
    EXPECT_EQ(Player("--print-to '" + pdf + "'", Write("Twice.tvx", movie.Build()), &code), "sent\n");
    EXPECT_EQ(code, 0);
    ASSERT_EQ(PageCount(pdf), 3);
    const uint8_t red[3] = {255, 0, 0}, grey[3] = {200, 200, 200};
    for (int n = 1; n <= 3; ++n) {
        SCOPED_TRACE("page " + std::to_string(n));
        Picture page;
        ASSERT_TRUE(LoadPage(pdf, n, &page));
        EXPECT_TRUE(page.Near(18 + 40, 18 + 40, n == 1 ? red : grey)) << page.Text(18 + 40, 18 + 40);
        EXPECT_TRUE(page.Near(18 + 100, 18 + 40, grey)) << page.Text(18 + 100, 18 + 40);
    }
}

// A print file named as people name files, relative to the working folder, is that file: it was taken
// for the name of a print queue ("unknown queue") and nothing was written.
TEST_F(PrintProcess, APrintFileNamedRelativelyIsWrittenInTheWorkingFolder) {
    const std::string movie = PrintingMovie();
    fs::create_directories(dir_ + "/work/sub");
    for (const char* name : {"pages.pdf", "sub/../sub/pages", "./pages 2.pdf"}) {
        int code = -1;
        const std::string trace = RunCommand("cd '" + dir_ + "/work' && " +
                                                 tvx::testing::ShellAssignments(home_.Env()) +
                                                 "SDL_AUDIODRIVER=dummy " + TVXPLAYER_PATH +
                                                 " --headless --mute --trace --frames 3 --print-to '" + name +
                                                 "' '" + movie + "' 2>&1",
                                             &code);
        EXPECT_EQ(code, 0) << name << ": " << trace;
        EXPECT_EQ(trace.find("could not print"), std::string::npos) << name << ": " << trace;
        EXPECT_EQ(PageCount(dir_ + "/work/" + name), 2) << name << ": " << trace;
    }
}

// A print file is written through its name as other programs write one, where each was replaced by a new
// file: a symbolic link (relative: read from its own folder) still names its file, which has the document,
// and a dangling one makes its file; a FIFO hands its reader the document and stays a FIFO; the standard
// output is piped to pdfinfo. A file chosen in the print dialog is written the same way.
TEST_F(PrintProcess, APrintFileIsWrittenThroughLinksPipesAndTheStandardOutput) {
    const std::string movie = PrintingMovie();
    int code = -1;
    fs::create_directories(dir_ + "/kept");
    std::ofstream(dir_ + "/kept/target.pdf") << "old";
    fs::create_symlink("kept/target.pdf", dir_ + "/link.pdf");
    fs::create_symlink("kept/new.pdf", dir_ + "/dangling.pdf");
    fs::create_symlink("kept/chosen.pdf", dir_ + "/chosen.pdf");
    for (const char* name : {"link.pdf", "dangling.pdf"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Player("--print-to '" + dir_ + "/" + name + "'", movie, &code), "started:true:true:true\n");
        EXPECT_EQ(code, 0);
    }
    EXPECT_EQ(PrintAnswered(movie, {dir_ + "/chosen.pdf"}), "started:true:true:true\n");
    for (const auto& [link, file] : {std::pair{"link", "target"}, {"dangling", "new"}, {"chosen", "chosen"}}) {
        SCOPED_TRACE(link);
        EXPECT_TRUE(fs::is_symlink(dir_ + "/" + link + ".pdf"));
        EXPECT_EQ(PageCount(dir_ + "/kept/" + file + ".pdf"), 2);
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ + "/kept"), fs::directory_iterator()), 3) << "a file left behind";

    // The reader holds the FIFO open from before the player starts; the document waits in the pipe.
    const std::string fifo = dir_ + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(Player("--print-to '" + fifo + "'", movie, &code), "started:true:true:true\n");
    EXPECT_EQ(code, 0);
    std::string document;
    char piece[4096];
    for (ssize_t n; (n = read(reader, piece, sizeof piece)) > 0;) document.append(piece, size_t(n));
    close(reader);
    struct stat st {};
    EXPECT_TRUE(lstat(fifo.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) << "the FIFO was replaced";
    Write("from-fifo.pdf", std::vector<uint8_t>(document.begin(), document.end()));
    EXPECT_EQ(PageCount(dir_ + "/from-fifo.pdf"), 2) << document.size() << " bytes read";

    // Without --trace, the standard output holds the document alone: one document of both jobs' four pages
    // (a stream cannot take a job's document back for the next's). It is named as /dev/stdout names it (a
    // link to this): a program replacing what it prints to cannot replace a name of /proc, even as root.
    const std::string info = RunCommand("{ " + tvx::testing::ShellAssignments(home_.Env()) + "SDL_AUDIODRIVER=dummy " +
                                            TVXPLAYER_PATH + " --headless --mute --frames 3 --print-to /proc/self/fd/1 '" +
                                            PagesMovie() + "'; echo $? > '" + dir_ + "/code'; } | pdfinfo - 2>&1",
                                        &code);
    EXPECT_EQ(PagesOf(info, code), 8) << info;
    std::ifstream player(dir_ + "/code");
    int playerCode = -1;
    player >> playerCode;
    EXPECT_EQ(playerCode, 0);
}

// A print file on a device that takes no bytes (the kind of /dev/full) fails as a full disk does: the
// line and exit code 1, and the device stays a device. As root, /dev/full itself became a PDF and the run
// ended with 0; the node used here is one of the test's own, so that only it could be replaced.
TEST_F(PrintProcess, APrintFileOnAFullDeviceEndsTheRunWithTheReason) {
    struct stat full {};
    if (stat("/dev/full", &full) != 0 || !S_ISCHR(full.st_mode)) GTEST_SKIP() << "no /dev/full";
    std::string device = "/dev/full";
    if (geteuid() == 0) {
        device = dir_ + "/full";
        const int fd = mknod(device.c_str(), S_IFCHR | 0600, full.st_rdev) == 0 ? open(device.c_str(), O_WRONLY) : -1;
        if (fd < 0) GTEST_SKIP() << "no device node of the test's own can be used here";
        close(fd);
    }
    int code = -1;
    const std::string out = RunCommand(tvx::testing::ShellAssignments(home_.Env()) + "SDL_AUDIODRIVER=dummy " +
                                           TVXPLAYER_PATH + " --headless --mute --frames 3 --print-to '" + device +
                                           "' '" + PrintingMovie() + "' 2>&1",
                                       &code);
    EXPECT_EQ(code, 1) << out;
    EXPECT_NE(out.find("tvxplayer: could not print to " + device + ": No space left on device\n"), std::string::npos) << out;
    struct stat now {};
    EXPECT_TRUE(lstat(device.c_str(), &now) == 0 && S_ISCHR(now.st_mode) && now.st_rdev == full.st_rdev)
        << "the device was replaced";
}

// A block device or a socket is neither a file to replace nor a stream to write: named as the print file,
// it is refused at the start with the reason and exit code 1, and stays what it was. Without the refusal
// such a node was replaced by the document, as /dev/full was. The nodes are the test's own (a block device
// only where the test may make one).
TEST_F(PrintProcess, ABlockDeviceOrASocketIsNoPrintFile) {
    const std::string socketPath = dir_ + "/socket";
    const int listening = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listening, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socketPath.c_str());
    ASSERT_EQ(bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    std::vector<std::pair<std::string, mode_t>> nodes = {{socketPath, S_IFSOCK}};
    // The first loop device's numbers: the node is never opened.
    const std::string block = dir_ + "/block";
    if (mknod(block.c_str(), S_IFBLK | 0600, makedev(7, 0)) == 0) nodes.push_back({block, S_IFBLK});
    for (const auto& [node, type] : nodes) {
        SCOPED_TRACE(node);
        int code = -1;
        const std::string out = RunCommand(tvx::testing::ShellAssignments(home_.Env()) + "SDL_AUDIODRIVER=dummy " +
                                               TVXPLAYER_PATH + " --headless --mute --trace --frames 3 --print-to '" +
                                               node + "' '" + PrintingMovie() + "' 2>&1",
                                           &code);
        EXPECT_EQ(code, 1) << out;
        EXPECT_EQ(out, "tvxplayer: cannot print to " + node + ": Operation not supported\n");
        struct stat now {};
        EXPECT_TRUE(lstat(node.c_str(), &now) == 0 && (now.st_mode & S_IFMT) == type) << "the node was replaced";
    }
    close(listening);
}

// A print file a person protected keeps its protection. One its mode lets no one write (0444), as a
// shell's `>` refuses it, is refused at the start with the system's reason and exit code 1 and stays as it
// was, through a link too; a file replaced by the document keeps its permission bits (a private 0600 file
// stays private) and its owner and group. The read-only file was replaced by the document, the private one
// left readable by everyone (0644).
TEST_F(PrintProcess, APrintFileKeepsItsProtection) {
    const std::string movie = PrintingMovie();
    struct Case {
        const char* name;
        mode_t mode;
        bool link;       // named through a symbolic link to the file
        bool another;    // owned by another user and group (where the test may give it away)
        bool refused;
    };
    const Case cases[] = {
        {"read-only", 0444, false, false, true},
        {"a link to a read-only file", 0444, true, false, true},
        {"private", 0600, false, false, false},
        {"another user", 0640, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir_ + "/" + c.name + ".pdf";
        std::ofstream(file) << "old";
        ASSERT_EQ(chmod(file.c_str(), c.mode), 0);
        // Only root may give a file away.
        if (c.another && geteuid() != 0) continue;
        if (c.another) {
            ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
        }
        struct stat before {};
        ASSERT_EQ(stat(file.c_str(), &before), 0);
        const std::string named = c.link ? dir_ + "/link to " + c.name : file;
        if (c.link) fs::create_symlink(file, named);
        int code = -1;
        const std::string out = RunCommand(tvx::testing::ShellAssignments(home_.Env()) + "SDL_AUDIODRIVER=dummy " +
                                               TVXPLAYER_PATH + " --headless --mute --trace --frames 3 --print-to '" +
                                               named + "' '" + movie + "' 2>&1",
                                           &code);
        struct stat now {};
        ASSERT_EQ(stat(file.c_str(), &now), 0);
        EXPECT_EQ(now.st_mode & 07777, c.mode);
        EXPECT_EQ(now.st_uid, before.st_uid);
        EXPECT_EQ(now.st_gid, before.st_gid);
        if (c.refused) {
            EXPECT_EQ(code, 1) << out;
            EXPECT_EQ(out, "tvxplayer: cannot print to " + named + ": Permission denied\n");
            EXPECT_TRUE(DocumentBytes(file) == "old") << "the file was replaced";
        } else {
            EXPECT_EQ(code, 0) << out;
            EXPECT_EQ(out, "started:true:true:true\n");
            EXPECT_EQ(PageCount(file), 2);
        }
        if (c.link) {
            EXPECT_TRUE(fs::is_symlink(named));
        }
    }
    // Nothing was left beside the files.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 6);
}

// A FIFO print file that got no document is opened and closed as the program ends, so that a reader
// waiting on it, as `cat fifo > out.pdf` waits in its open, reads no bytes and ends: it waited on for good
// after a run that printed nothing, or was refused, had ended. A FIFO no one reads holds up no ending.
TEST_F(PrintProcess, AReaderWaitingOnThePrintFifoEndsThoughNothingWasPrinted) {
    MovieBuilder movie = StageMovie(255, 255, 255);
    ActionAssembler a;
    tvx::builder::EmitWords(a, "'played' 1 'trace' callf pop");
    a.Op("stop");
    movie.AddTag(12, a.Build());
    movie.ShowFrame();
    const std::string quiet = Write("Quiet.tvx", movie.Build());
    const std::string fifo = dir_ + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::vector<std::string> played = {TVXPLAYER_PATH, "--headless", "--mute", "--trace", "--frames", "3",
                                             "--print-to", fifo, quiet};
    struct Run {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> env;
        int exitCode;
        // The standard output, and how the standard error begins.
        std::string output, told;
    };
    const std::vector<Run> runs = {
        {"nothing printed", played, {}, 0, "played\n", ""},
        {"the movie refused", {TVXPLAYER_PATH, "--headless", "--print-to", fifo, dir_ + "/missing.tvx"}, {}, 1, "",
         "tvxplayer: " + dir_ + "/missing.tvx: "},
        {"no display", {TVXPLAYER_PATH, "--mute", "--print-to", fifo, quiet},
         {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER=x11"}, 1, "", "tvxplayer: no display"},
    };
    const auto play = [&](const Run& run) {
        tvx::testing::Program player;
        tvx::testing::Program::Options options;
        options.captureOutput = true;
        std::vector<std::string> env = home_.EnvWith({"SDL_AUDIODRIVER=dummy"});
        env.insert(env.end(), run.env.begin(), run.env.end());
        ASSERT_TRUE(player.Start(run.args, env, options));
        std::string output;
        for (const std::string& line : player.Rest()) output += line + "\n";
        EXPECT_EQ(output, run.output);
        EXPECT_EQ(player.Wait(), run.exitCode);
        EXPECT_EQ(player.Errors().rfind(run.told, 0), 0u) << player.Errors();
    };

    for (const Run& run : runs) {
        SCOPED_TRACE(run.name);
        // The reader is a thread of the test's, which opens the FIFO (waiting for a writer) and reads to the end.
        std::atomic<long> task{0}, bytes{-1};
        std::atomic<bool> ended{false};
        std::thread reader([&] {
            task = syscall(SYS_gettid);
            const int fd = open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
            long total = fd < 0 ? -1 : 0;
            char piece[4096];
            for (ssize_t n; fd >= 0 && (n = read(fd, piece, sizeof piece)) > 0;) total += n;
            if (fd >= 0) close(fd);
            bytes = total;
            ended = true;
        });
        // However the test goes, the reader is let go (by a writer's open and close of the test's own) and joined.
        struct LetGo {
            std::thread& reader;
            const std::string& fifo;
            std::atomic<bool>& ended;
            ~LetGo() {
                while (!ended) {
                    const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                    if (fd >= 0) close(fd);
                    std::this_thread::yield();
                }
                reader.join();
            }
        } letGo{reader, fifo, ended};
        ASSERT_TRUE(tvx::testing::WaitUntil([&] {
            if (task == 0) return false;
            std::ifstream call("/proc/self/task/" + std::to_string(task) + "/syscall");
            std::string number;
            return call >> number && number == std::to_string(SYS_openat);
        })) << "the reader waits in its open";
        play(run);
        EXPECT_TRUE(tvx::testing::WaitUntil([&] { return ended.load(); })) << "the reader still waits";
        EXPECT_EQ(bytes, 0);
    }

    SCOPED_TRACE("no reader");
    play(runs[0]);
    struct stat st {};
    EXPECT_TRUE(lstat(fifo.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) << "the FIFO was replaced";
}

// The document of a FIFO print file is written as the program ends, while a reader takes it. A reader that
// opened the FIFO and then read nothing held the player in that write for good, deaf to SIGTERM, SIGINT and
// SIGHUP. A reader that reads slowly still gets the whole document after the SIGTERM that ended the run;
// one that stops reading lets a further SIGTERM (or the first, when the run ended on its own) end the player
// at once, with its line. The page is a bitmap of noise, larger than the pipe holds.
TEST_F(PrintProcess, APrintFifoWhoseReaderStopsReadingHoldsUpNoEnding) {
    using namespace tvx::builder;
    MovieBuilder movie = StageMovie(255, 255, 255);
    LosslessBitmap noise;
    noise.id = 20, noise.width = 200, noise.height = 150;
    uint32_t seed = 12345;
    for (int i = 0; i < noise.width * noise.height; ++i) {
        seed = seed * 1664525u + 1013904223u;
        noise.pixels.push_back(0xff000000u | seed >> 8);
    }
    movie.AddTag(noise.TagCode(), noise.Body(), true);
    MatrixDesc pixels = MatrixDesc::Translate(0, 0);
    pixels.hasScale = true;
    pixels.scaleX = pixels.scaleY = 20 << 16;
    ShapeDesc box;
    box.styles.fills = {FillStyleDesc::Bitmap(0x43, 20, pixels)};
    ShapeRecord move = ShapeRecord::Move(0, 0);
    move.fill0 = 1;
    box.records = {move, ShapeRecord::Line(4000, 0), ShapeRecord::Line(0, 3000), ShapeRecord::Line(-4000, 0),
                   ShapeRecord::Line(0, -3000)};
    movie.AddTag(32, ShapeBody(32, 1, RectDesc{0, 4000, 0, 3000}, box));
    PlaceDesc place;
    place.depth = 1;
    place.character = 1;
    AddPlace(movie, place);
    ActionAssembler a;
    EmitWords(a, "'pj' 0 'PrintJob' newf setvar 0 $pj 'start' call pop 0 1 $pj 'addPage' call pop "
                 "0 $pj 'send' call pop 'sent' 1 'trace' callf pop");
    a.Op("stop");
    movie.AddTag(12, a.Build());
    movie.ShowFrame();
    const std::string noisy = Write("Noise.tvx", movie.Build());
    const std::string fifo = dir_ + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        const char* name;
        bool endsItself;   // --frames ends the run, else the first SIGTERM does
        bool readsAll;     // else a SIGTERM is sent once the pipe is full
    };
    for (const Case& c : {Case{"a slow reader", false, true}, Case{"a further SIGTERM", false, false},
                          Case{"a SIGTERM after the run ended", true, false}}) {
        SCOPED_TRACE(c.name);
        const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        tvx::testing::Program player;
        tvx::testing::Program::Options options;
        options.captureOutput = true;
        std::vector<std::string> args = {TVXPLAYER_PATH, "--headless", "--mute", "--trace", "--print-to", fifo, noisy};
        if (c.endsItself) args.insert(args.begin() + 4, {"--frames", "3"});
        ASSERT_TRUE(player.Start(args, home_.EnvWith({"SDL_AUDIODRIVER=dummy"}), options));
        EXPECT_EQ(player.Line(), "sent") << player.Errors();
        if (!c.endsItself) player.Signal(SIGTERM);
        EXPECT_TRUE(tvx::testing::WaitUntil([&] { return tvx::testing::FifoIsFull(fifo); })) << player.Errors();
        std::string document;
        if (c.readsAll)
            document = tvx::testing::ReadPipeToEnd(reader);
        else
            player.Signal(SIGTERM);
        const int code = player.Wait(tvx::testing::kTimedExits ? 5000 : tvx::testing::kPatienceMs);
        close(reader);
        if (c.readsAll) {
            EXPECT_EQ(code, 0) << player.Errors();
            EXPECT_GT(document.size(), 65536u);
            Write("from-fifo.pdf", std::vector<uint8_t>(document.begin(), document.end()));
            EXPECT_EQ(PageCount(dir_ + "/from-fifo.pdf"), 1) << document.size() << " bytes read";
        } else {
            EXPECT_EQ(code, 1) << "ended within 5 s: " << player.Errors();
            EXPECT_EQ(player.Errors(), "tvxplayer: could not print to " + fifo + ": Operation canceled\n");
        }
    }
}

// "Print:" of a clip prints one page per frame labelled "#p", in order, each the root movie's frame fitted
// to the page; the clip goes back to its frame.
TEST_F(PrintProcess, PrintUrlsPrintTheLabelledFramesOfAClip) {
    MovieBuilder movie = StageMovie(255, 255, 255);
    AddBox(movie, 1, 0, 0, 4800, 3200, tvx::builder::Rgba{255, 0, 0, 255});
    AddBox(movie, 2, 0, 0, 4800, 3200, tvx::builder::Rgba{0, 160, 0, 255});
    AddBox(movie, 3, 0, 0, 4800, 3200, tvx::builder::Rgba{0, 0, 255, 255});
    // Clip c: red (labelled #p), green, blue (labelled #p); stopped on its second frame.
    MovieBuilder clip;
    for (uint16_t frame = 1; frame <= 3; ++frame) {
        tvx::builder::PlaceDesc place;
        place.depth = frame;
        place.character = frame;
        tvx::builder::AddPlace(clip, place);
        if (frame != 2) clip.AddTag(43, tvx::builder::TagWriter().String("#p"));
        clip.ShowFrame();
    }
    tvx::builder::AddSprite(movie, 4, clip);
    tvx::builder::PlaceDesc place;
    place.depth = 1;
    place.character = 4;
    place.name = "c";
    tvx::builder::AddPlace(movie, place);
    ActionAssembler a;
    tvx::builder::EmitWords(a, "2 1 'c' getVariable 'gotoAndStop' call pop");
    a.PushString("print:").PushString("c");
    a.GetUrlFromStack(0);
    tvx::builder::EmitWords(a, "'frame:' 'c' getVariable ._currentframe + 1 'trace' callf pop");
    a.Op("stop");
    movie.AddTag(12, a.Build());
    movie.ShowFrame();
    std::string path = Write("Labels.tvx", movie.Build());
    std::string pdf = dir_ + "/labels.pdf";
    int code = -1;
    EXPECT_EQ(Player("--print-to '" + pdf + "'", path, &code), "frame:2\n");
    EXPECT_EQ(code, 0);
    EXPECT_EQ(PageCount(pdf), 2);
    // The 240 x 160 frame fitted to the 559-point-wide page: 559 x 372.7 points at (18, 18).
    const uint8_t red[3] = {255, 0, 0}, blue[3] = {0, 0, 255}, paper[3] = {255, 255, 255};
    Picture first, second;
    ASSERT_TRUE(LoadPage(pdf, 1, &first));
    ASSERT_TRUE(LoadPage(pdf, 2, &second));
    EXPECT_TRUE(first.Near(18 + 5, 18 + 5, red));
    EXPECT_TRUE(first.Near(18 + 550, 18 + 365, red));
    EXPECT_TRUE(first.Near(18 + 300, 18 + 380, paper));
    EXPECT_TRUE(second.Near(18 + 300, 18 + 200, blue));
}

// The print dialog (answered through the answers file) offers the clip's labelled pages, and its choice of
// pages and file is what gets printed; a cancelled dialog prints nothing.
TEST_F(PrintProcess, ThePrintDialogChoosesThePagesAndTheFile) {
    const std::string path = PagesMovie();
    const std::string pdf = dir_ + "/out/chosen.pdf";
    fs::create_directory(dir_ + "/out");
    const std::string answers = dir_ + "/answers", log = dir_ + "/log";
    std::ofstream(answers) << "print " << pdf << " pages 2-3 copies 2\ncancel\n";
    int code = -1;
    EXPECT_EQ(RunCommand(tvx::testing::ShellAssignments(home_.AnsweredPlayerEnv(answers, log)) + TVXPLAYER_PATH +
                             " --headless --mute --trace --frames 3 '" + path + "'",
                         &code),
              "frame:1\n");
    EXPECT_EQ(code, 0);
    std::ifstream in(log);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 2u);
    for (const std::string& line : lines) {
        EXPECT_NE(line.find("\"kind\":\"print\""), std::string::npos) << line;
        EXPECT_NE(line.find("\"pages\":\"1-4\""), std::string::npos) << line;
    }
    // Only the chosen file, whole: no temporary file beside it.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_ + "/out")) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"chosen.pdf"});
    EXPECT_EQ(PageCount(pdf), 2);
    const uint8_t green[3] = {0, 160, 0}, blue[3] = {0, 0, 255};
    Picture first, second;
    ASSERT_TRUE(LoadPage(pdf, 1, &first));
    ASSERT_TRUE(LoadPage(pdf, 2, &second));
    EXPECT_TRUE(first.Near(18 + 300, 18 + 200, green));
    EXPECT_TRUE(second.Near(18 + 300, 18 + 200, blue));
}

// A queue of a print server (a private cupsd: its configuration, spool and socket in the test's folder)
// receives the PDF and the copies the dialog chose; the queue's filter records its copies argument and
// passes the document to a file: device.
TEST_F(PrintProcess, TheChosenQueueOfThePrintServerGetsThePagesAndTheCopies) {
    tvx::testing::PrivateCups cups;
    std::string why;
    ASSERT_TRUE(cups.Start(dir_ + "/cups", home_.Env(), "tvxq", &why)) << why;
    const std::string server = cups.ServerAssignment();
    int code = -1;

    const std::string answers = dir_ + "/answers";
    std::ofstream(answers) << "print tvxq pages 3-3 copies 2\n";
    EXPECT_EQ(RunCommand(tvx::testing::ShellAssignments(home_.AnsweredPlayerEnv(answers)) + server + TVXPLAYER_PATH +
                             " --headless --mute --trace --frames 3 '" + PagesMovie() + "'",
                         &code),
              "frame:1\n");
    EXPECT_EQ(code, 0);
    // The job is done once the filter has told its copies and the device file is a whole document.
    const std::string pdf = cups.JobFile();
    std::string info;
    EXPECT_TRUE(tvx::testing::WaitUntil([&] {
        if (!fs::exists(cups.CopiesFile())) return false;
        info = RunCommand("pdfinfo '" + pdf + "' 2>/dev/null", &code);
        return code == 0;
    })) << cups.Log("error_log");
    std::ifstream copies(cups.CopiesFile());
    std::string copiesText;
    std::getline(copies, copiesText);
    EXPECT_EQ(copiesText, "2");
    size_t pages = info.find("Pages:");
    ASSERT_NE(pages, std::string::npos) << info;
    EXPECT_EQ(std::atoi(info.c_str() + pages + 6), 1) << info;
    Picture page;
    ASSERT_TRUE(LoadPage(pdf, 1, &page));
    const uint8_t blue[3] = {0, 0, 255};
    EXPECT_TRUE(page.Near(18 + 300, 18 + 200, blue));
}

// A round shape of quadratic curves about (cx, cy), radius r (twips), in the fill.
tvx::builder::ShapeDesc RoundShape(int cx, int cy, int r, tvx::builder::Rgba color) {
    tvx::builder::ShapeDesc s;
    s.styles.fills = {tvx::builder::FillStyleDesc::Solid(color)};
    tvx::builder::ShapeRecord move = tvx::builder::ShapeRecord::Move(cx + r, cy);
    move.fill0 = 1;
    using R = tvx::builder::ShapeRecord;
    s.records = {move, R::Curve(0, r, -r, 0), R::Curve(-r, 0, 0, -r), R::Curve(0, -r, r, 0), R::Curve(r, 0, 0, r)};
    return s;
}

// Pages of shapes are paths: no image in the document, and at 150 dpi they look as the renderer draws the
// same frame (its "PrintAsBitmap:" page) wherever the picture is not an anti-aliased edge. Solid and
// translucent fills, a stroke, curves, a clip layer and a mask.
TEST_F(PrintProcess, PagesOfShapesArePathsThatLookAsTheRendererDrawsThem) {
    using namespace tvx::builder;
    MovieBuilder movie = StageMovie(200, 200, 200);
    AddBox(movie, 1, 400, 400, 2000, 2000, Rgba{255, 0, 0, 255});
    AddBox(movie, 2, 1200, 800, 3200, 2400, Rgba{0, 0, 255, 128});
    ShapeDesc line;
    line.styles.lines = {LineStyleDesc{200, 200, Rgba{0, 150, 0, 255}, Rgba{}, 0, 0x300, std::nullopt}};
    ShapeRecord start = ShapeRecord::Move(2800, 400);
    start.line = 1;
    line.records = {start, ShapeRecord::Line(1600, 0), ShapeRecord::Line(0, 1200)};
    movie.AddTag(32, ShapeBody(32, 3, RectDesc{2600, 4600, 200, 1800}, line));
    movie.AddTag(32, ShapeBody(32, 4, RectDesc{600, 1800, 2000, 3200}, RoundShape(1200, 2600, 500, Rgba{128, 0, 128, 255})));
    movie.AddTag(32, ShapeBody(32, 5, RectDesc{3000, 4200, 1800, 3000}, RoundShape(3600, 2400, 550, Rgba{0, 0, 0, 255})));
    AddBox(movie, 6, 2800, 1800, 4600, 3200, Rgba{255, 220, 0, 255});
    // A cyan box masked by a round shape (setMask below).
    AddBox(movie, 8, 1800, 2400, 2800, 3200, Rgba{0, 200, 200, 255});
    movie.AddTag(32, ShapeBody(32, 9, RectDesc{2000, 2600, 2500, 3100}, RoundShape(2300, 2800, 300, Rgba{0, 0, 0, 255})));
    // Masks are set between clips: each shape in a clip of its own.
    for (uint16_t id : {8, 9}) {
        MovieBuilder holder;
        PlaceDesc inner;
        inner.depth = 1;
        inner.character = id;
        AddPlace(holder, inner);
        holder.ShowFrame();
        AddSprite(movie, uint16_t(id + 2), holder);
    }
    MovieBuilder clip;
    for (uint16_t id : {1, 2, 3, 4, 5, 6, 10, 11}) {
        PlaceDesc place;
        place.depth = id;
        place.character = id;
        if (id == 5) place.clipDepth = 6;
        if (id == 10) place.name = "bx";
        if (id == 11) place.name = "mk";
        AddPlace(clip, place);
    }
    ActionAssembler maskCode;
    EmitWords(maskCode, "$mk 1 $bx 'setMask' call pop");
    maskCode.Op("stop");
    clip.AddTag(12, maskCode.Build());
    clip.ShowFrame();
    AddSprite(movie, 7, clip);
    PlaceDesc place;
    place.depth = 1;
    place.character = 7;
    place.name = "c";
    AddPlace(movie, place);
    // The clip's own script sets its mask as its first frame plays; the pages are printed on the next frame.
    movie.ShowFrame();
    ActionAssembler a;
    std::string vectors, bitmap;
    PrintBothWays(movie, a, "c", "Shapes.tvx", &vectors, &bitmap);
    // pdfimages lists a header of two lines, then one line an image.
    auto images = [&](const std::string& pdf) {
        int status = -1;
        std::string list = RunCommand("pdfimages -list '" + pdf + "'", &status);
        EXPECT_EQ(status, 0) << list;
        return std::count(list.begin(), list.end(), '\n') - 2;
    };
    EXPECT_EQ(images(vectors), 0);
    EXPECT_EQ(images(bitmap), 1);

    Picture drawn, reference;
    // Only where the reference is flat over 5 x 5 pixels: edges are anti-aliased differently.
    ASSERT_TRUE(PagesAlike(vectors, bitmap, 0, 2, &drawn, &reference));
    // A few places by hand.
    auto stage = [&](double px, double py, const uint8_t (&color)[3]) { return StageNear(drawn, px, py, color); };
    const uint8_t red[3] = {255, 0, 0}, grey[3] = {200, 200, 200}, yellow[3] = {255, 220, 0}, green[3] = {0, 150, 0},
                  purple[3] = {128, 0, 128};
    EXPECT_TRUE(stage(40, 40, red));
    EXPECT_TRUE(stage(5, 150, grey));
    EXPECT_TRUE(stage(180, 120, yellow));   // inside the clip's circle
    EXPECT_TRUE(stage(225, 95, grey));      // the yellow box's corner, outside the circle
    EXPECT_TRUE(stage(180, 20, green));     // on the stroke
    EXPECT_TRUE(stage(60, 130, purple));
    const uint8_t cyan[3] = {0, 200, 200};
    EXPECT_TRUE(stage(115, 140, cyan));    // inside the mask
    EXPECT_TRUE(stage(93, 155, grey));     // the masked box's corner
}

// Where the reference has no edge near (no step above maxStep between neighbours over 5 x 5 pixels), the
// printed page is within tolerance of it: returns the number of such pixels compared; differing ones fail.
int CompareAwayFromEdges(const Picture& drawn, const Picture& reference, int maxStep, int tolerance) {
    auto at = [](const Picture& p, int x, int y, int c) { return int(p.rgb[(size_t(y) * p.width + x) * 3 + c]); };
    int compared = 0, differing = 0;
    for (int y = 2; y + 2 < reference.height; ++y) {
        for (int x = 2; x + 2 < reference.width; ++x) {
            bool smooth = true;
            for (int dy = -2; dy <= 2 && smooth; ++dy)
                for (int dx = -2; dx < 2 && smooth; ++dx)
                    for (int c = 0; c < 3 && smooth; ++c)
                        smooth = std::abs(at(reference, x + dx, y + dy, c) - at(reference, x + dx + 1, y + dy, c)) <= maxStep &&
                                 std::abs(at(reference, x + dy, y + dx, c) - at(reference, x + dy, y + dx + 1, c)) <= maxStep;
            if (!smooth) continue;
            ++compared;
            for (int c = 0; c < 3; ++c)
                if (std::abs(at(reference, x, y, c) - at(drawn, x, y, c)) > tolerance) {
                    if (differing++ < 5)
                        ADD_FAILURE() << x << "," << y << " channel " << c << ": " << at(drawn, x, y, c) << " against "
                                      << at(reference, x, y, c);
                    break;
                }
        }
    }
    EXPECT_EQ(differing, 0) << "of " << compared;
    return compared;
}

// The lines of pdfimages -list that are pictures (not the soft masks of their alpha).
int PictureCount(const std::string& pdf, std::vector<int>* widths = nullptr) {
    int status = -1;
    const std::string list = RunCommand("pdfimages -list '" + pdf + "'", &status);
    EXPECT_EQ(status, 0) << list;
    std::istringstream lines(list);
    std::string line;
    int n = 0;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string page, num, type;
        int width = 0;
        if (!(words >> page >> num >> type >> width) || type != "image") continue;
        ++n;
        if (widths != nullptr) widths->push_back(width);
    }
    return n;
}

// Gradient fills print as the document's shadings and bitmap fills as patterns of the bitmaps' own pixels,
// each inside its path (no page-sized picture), and at 150 dpi the page looks as the renderer draws the same
// frame away from edges: a linear gradient, a translucent radial one over a solid box, a bitmap fill of
// blocks and a bitmap with a transparent pixel over the background.
TEST_F(PrintProcess, GradientFillsAreShadingsAndBitmapFillsTheirOwnPixels) {
    using namespace tvx::builder;
    MovieBuilder movie = StageMovie(200, 200, 200);
    LosslessBitmap blocks;
    blocks.id = 20, blocks.width = 4, blocks.height = 4;
    for (int i = 0; i < 16; ++i)
        blocks.pixels.push_back(0xff000000u | uint32_t((i * 60) % 256) << 16 | uint32_t((i * 37 + 80) % 256) << 8 |
                                uint32_t(255 - i * 15));
    movie.AddTag(blocks.TagCode(), blocks.Body(), true);
    LosslessBitmap holed;
    holed.id = 21, holed.width = 2, holed.height = 2, holed.withAlpha = true;
    holed.pixels = {0xff0000c0u, 0u, 0xff00a000u, 0xffe0a000u};
    movie.AddTag(holed.TagCode(), holed.Body(), true);
    auto box = [](int x0, int y0, int x1, int y1, const FillStyleDesc& fill) {
        ShapeDesc s;
        s.styles.fills = {fill};
        ShapeRecord move = ShapeRecord::Move(x0, y0);
        move.fill0 = 1;
        s.records = {move, ShapeRecord::Line(x1 - x0, 0), ShapeRecord::Line(0, y1 - y0), ShapeRecord::Line(x0 - x1, 0),
                     ShapeRecord::Line(0, y0 - y1)};
        return s;
    };
    // Twips of a 16.16 scale that maps the gradient square (32768 twips) onto n twips.
    auto square = [](int n, int cx, int cy) {
        MatrixDesc m = MatrixDesc::Translate(cx, cy);
        m.hasScale = true;
        m.scaleX = m.scaleY = int32_t(int64_t(n) * 65536 / 32768);
        return m;
    };
    movie.AddTag(32, ShapeBody(32, 1, RectDesc{200, 2200, 200, 1200},
                               box(200, 200, 2200, 1200, FillStyleDesc::Gradient(0x10, square(2000, 1200, 700),
                                                                                 {{0, Rgba{255, 0, 0, 255}}, {255, Rgba{0, 0, 255, 255}}}))));
    AddBox(movie, 2, 400, 1600, 1600, 3000, Rgba{0, 160, 0, 255});
    movie.AddTag(32, ShapeBody(32, 3, RectDesc{200, 2200, 1400, 3200},
                               box(200, 1400, 2200, 3200, FillStyleDesc::Gradient(0x12, square(2000, 1200, 2300),
                                                                                  {{0, Rgba{255, 255, 0, 200}}, {255, Rgba{0, 0, 120, 60}}}))));
    MatrixDesc cells = MatrixDesc::Translate(2600, 200);
    cells.hasScale = true;
    cells.scaleX = cells.scaleY = 400 << 16;
    movie.AddTag(32, ShapeBody(32, 4, RectDesc{2600, 4200, 200, 1800}, box(2600, 200, 4200, 1800, FillStyleDesc::Bitmap(0x43, 20, cells))));
    MatrixDesc holes = MatrixDesc::Translate(3000, 2200);
    holes.hasScale = true;
    holes.scaleX = holes.scaleY = 300 << 16;
    movie.AddTag(32, ShapeBody(32, 5, RectDesc{3000, 3600, 2200, 2800}, box(3000, 2200, 3600, 2800, FillStyleDesc::Bitmap(0x43, 21, holes))));
    MovieBuilder clip;
    for (uint16_t id = 1; id <= 5; ++id) {
        PlaceDesc place;
        place.depth = id;
        place.character = id;
        AddPlace(clip, place);
    }
    clip.ShowFrame();
    AddSprite(movie, 7, clip);
    PlaceDesc place;
    place.depth = 1;
    place.character = 7;
    place.name = "c";
    AddPlace(movie, place);
    ActionAssembler a;
    std::string vectors, bitmap;
    PrintBothWays(movie, a, "c", "Fills.tvx", &vectors, &bitmap);
    // The gradients are the document's shadings; each bitmap is its own pixels (4 x 4 and 2 x 2), once; the
    // solid box is a path.
    std::vector<int> widths;
    EXPECT_EQ(PictureCount(vectors, &widths), 2);
    std::sort(widths.begin(), widths.end());
    EXPECT_EQ(widths, (std::vector<int>{2, 4}));
    EXPECT_EQ(PictureCount(bitmap), 1);
    const std::string bytes = DocumentBytes(vectors);
    EXPECT_NE(bytes.find("/ShadingType 2"), std::string::npos);  // axial
    EXPECT_NE(bytes.find("/ShadingType 3"), std::string::npos);  // radial

    Picture drawn, reference;
    // Within 3 levels: the renderer keeps the translucent gradient premultiplied (truncated) and the document
    // straight, a rounding each way (2 levels everywhere else).
    ASSERT_TRUE(PagesAlike(vectors, bitmap, 3, 3, &drawn, &reference));
    // By hand (150 dpi: a stage pixel is 559 / 240 points, 150 / 72 device pixels a point).
    const double k = kStagePixel, o = kPageMargin;
    auto pixel = [&](double px, double py) { return &drawn.rgb[(size_t(o + py * k) * drawn.width + size_t(o + px * k)) * 3]; };
    const uint8_t* middle = pixel(60, 35);  // halfway along the linear gradient
    EXPECT_NEAR(middle[0], 128, 6);
    EXPECT_NEAR(middle[2], 128, 6);
    EXPECT_LT(pixel(15, 35)[2], 30);        // its red end
    for (int cell = 0; cell < 16; ++cell) {  // the centre of each block
        const uint32_t p = blocks.pixels[size_t(cell)];
        const uint8_t color[3] = {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)};
        EXPECT_TRUE(drawn.Near(int(o + (130 + (cell % 4) * 20 + 10) * k), int(o + (10 + (cell / 4) * 20 + 10) * k), color))
            << cell;
    }
    const uint8_t grey[3] = {200, 200, 200}, blue[3] = {0, 0, 192};
    EXPECT_TRUE(StageNear(drawn, 172, 118, grey));  // the transparent pixel shows the background
    EXPECT_TRUE(StageNear(drawn, 158, 118, blue));
}

// What shadings carry beyond two stops: a reflected linear gradient, a repeated radial one, a focal one, one
// mixed in linear light, and a repeated bitmap of square pixels. The page holds only the bitmap's own 2 x 2
// pixels as a picture and at 150 dpi looks as the renderer draws the frame away from edges; by hand, linear
// light puts the middle of black to green well above half green.
TEST_F(PrintProcess, GradientSpreadsFocusLinearLightAndRepeatedBitmapsMatchTheRenderer) {
    using namespace tvx::builder;
    MovieBuilder movie;
    movie.SetVersion(8).SetFrameRate(60 << 8).SetStageSize(320, 160);
    movie.AddTag(69, TagWriter().U32(0));
    movie.AddTag(9, TagWriter().Rgb(230, 230, 230));
    LosslessBitmap tile;
    tile.id = 20, tile.width = 2, tile.height = 2;
    tile.pixels = {0xffc00000u, 0xff00a000u, 0xff0000c0u, 0xffe0c000u};
    movie.AddTag(tile.TagCode(), tile.Body(), true);
    auto box = [](int x0, int y0, int x1, int y1, const FillStyleDesc& fill) {
        ShapeDesc s;
        s.styles.fills = {fill};
        ShapeRecord move = ShapeRecord::Move(x0, y0);
        move.fill0 = 1;
        s.records = {move, ShapeRecord::Line(x1 - x0, 0), ShapeRecord::Line(0, y1 - y0), ShapeRecord::Line(x0 - x1, 0),
                     ShapeRecord::Line(0, y0 - y1)};
        return s;
    };
    auto square = [](int n, int cx, int cy) {
        MatrixDesc m = MatrixDesc::Translate(cx, cy);
        m.hasScale = true;
        m.scaleX = m.scaleY = int32_t(int64_t(n) * 65536 / 32768);
        return m;
    };
    FillStyleDesc reflected = FillStyleDesc::Gradient(0x10, square(1000, 1200, 800),
                                                      {{0, Rgba{255, 0, 0, 255}}, {255, Rgba{0, 0, 255, 255}}}, 1);
    FillStyleDesc repeated = FillStyleDesc::Gradient(0x12, square(1200, 3600, 800),
                                                     {{0, Rgba{255, 220, 0, 255}}, {255, Rgba{0, 120, 0, 255}}}, 2);
    FillStyleDesc focal = FillStyleDesc::Gradient(0x13, square(1800, 1200, 2400),
                                                  {{0, Rgba{255, 255, 255, 255}}, {255, Rgba{100, 0, 120, 255}}}, 0, 154);
    FillStyleDesc light = FillStyleDesc::Gradient(0x10, square(2000, 3600, 2400),
                                                  {{0, Rgba{0, 0, 0, 255}}, {255, Rgba{0, 255, 0, 255}}});
    light.interpolation = 1;
    MatrixDesc cells = MatrixDesc::Translate(4800, 200);
    cells.hasScale = true;
    cells.scaleX = cells.scaleY = 200 << 16;
    const ShapeDesc shapes[] = {box(200, 200, 2200, 1400, reflected), box(2600, 200, 4600, 1400, repeated),
                                box(200, 1800, 2200, 3000, focal), box(2600, 1800, 4600, 3000, light),
                                box(4800, 200, 6200, 3000, FillStyleDesc::Bitmap(0x42, 20, cells))};
    PlaceDesc place;
    for (uint16_t id = 1; id <= 5; ++id) {
        const RectDesc bounds{id == 5 ? 4800 : id % 2 ? 200 : 2600, id == 5 ? 6200 : id % 2 ? 2200 : 4600,
                              id == 5 ? 200 : id <= 2 ? 200 : 1800, id == 5 ? 3000 : id <= 2 ? 1400 : 3000};
        movie.AddTag(32, ShapeBody(32, id, bounds, shapes[id - 1]));
        place.depth = id;
        place.character = id;
        AddPlace(movie, place);
    }
    ActionAssembler a;
    std::string vectors, bitmap;
    PrintBothWays(movie, a, "_level0", "Spreads.tvx", &vectors, &bitmap);
    // The repeated bitmap is a tiling pattern of its 2 x 2 pixels: no picture on the page itself.
    EXPECT_EQ(PictureCount(vectors), 0);
    const std::string bytes = DocumentBytes(vectors);
    EXPECT_NE(bytes.find("/PatternType 1"), std::string::npos);
    // Its pixels as they are, square when scaled up.
    EXPECT_TRUE(std::regex_search(bytes, std::regex(R"(/Width 2\s+/Height 2\s+/ColorSpace /DeviceRGB\s+/Interpolate false)")));
    Picture drawn, reference;
    ASSERT_TRUE(PagesAlike(vectors, bitmap, 3, 3, &drawn, &reference));
    const double k = 559.0 / 320 * 150 / 72, o = kPageMargin;
    const uint8_t* middle = &drawn.rgb[(size_t(o + 120 * k) * drawn.width + size_t(o + 180 * k)) * 3];
    EXPECT_NEAR(middle[1], 188, 10);
    EXPECT_LT(middle[0] + middle[2], 10);
}

// Which clip a print URL's target names, by both getURL actions: no target, "/" and "_level0" print level 0
// (two frames, red then blue, so two pages), a clip's name prints that clip (its one green frame).
TEST_F(PrintProcess, APrintUrlWithoutTargetPrintsLevelZero) {
    using namespace tvx::builder;
    struct Case {
        const char* target;
        bool fromStack;
        int pages;
        uint8_t firstPage[3];
    };
    const Case cases[] = {{"", true, 2, {255, 0, 0}},       {"", false, 2, {255, 0, 0}},
                          {"/", true, 2, {255, 0, 0}},      {"_level0", true, 2, {255, 0, 0}},
                          {"_level0", false, 2, {255, 0, 0}}, {"c", true, 1, {0, 160, 0}},
                          {"c", false, 1, {0, 160, 0}}};
    for (const Case& test : cases) {
        SCOPED_TRACE(std::string("'") + test.target + "' " + (test.fromStack ? "from the stack" : "in the action"));
        MovieBuilder movie = StageMovie(255, 255, 255);
        AddBox(movie, 1, 0, 0, 4800, 3200, Rgba{255, 0, 0, 255});
        AddBox(movie, 2, 0, 0, 4800, 3200, Rgba{0, 0, 255, 255});
        AddBox(movie, 3, 1200, 800, 3600, 2400, Rgba{0, 160, 0, 255});
        MovieBuilder clip;
        PlaceDesc inner;
        inner.depth = 1;
        inner.character = 3;
        AddPlace(clip, inner);
        clip.ShowFrame();
        AddSprite(movie, 4, clip);
        PlaceDesc place;
        place.depth = 1;
        place.character = 1;
        AddPlace(movie, place);
        place.depth = 2;
        place.character = 4;
        place.name = "c";
        AddPlace(movie, place);
        // Printing level 0 visits its frames and comes back to this one, whose script does not run again.
        ActionAssembler a;
        if (test.fromStack) {
            a.PushString("print:").PushString(test.target);
            a.GetUrlFromStack(0);
        } else {
            a.GetUrl("print:", test.target);
        }
        EmitWords(a, "'done' 1 'trace' callf pop");
        a.Op("stop");
        movie.AddTag(12, a.Build());
        movie.ShowFrame();
        PlaceDesc second;
        second.depth = 1;
        second.character = 2;
        second.move = true;
        AddPlace(movie, second);
        movie.ShowFrame();
        const std::string path = Write("Targets.tvx", movie.Build()), pdf = dir_ + "/targets.pdf";
        std::error_code ignored;
        fs::remove(pdf, ignored);
        int code = -1;
        EXPECT_EQ(Player("--print-to '" + pdf + "'", path, &code), "done\n");
        EXPECT_EQ(PageCount(pdf), test.pages);
        Picture first;
        ASSERT_TRUE(LoadPage(pdf, 1, &first));
        // A stage pixel is 559 / 240 points: level 0's red corner, or the middle of the clip's green box.
        const double k = 559.0 / 240;
        const int x = test.pages == 2 ? 20 : 120, y = test.pages == 2 ? 20 : 80;
        EXPECT_TRUE(first.Near(int(18 + x * k), int(18 + y * k), test.firstPage));
    }
}

// A text field of the system's fonts prints as text: pdftotext reads its words back, each where the field
// lies on the page, and the page holds no picture (its box stays a path).
TEST_F(PrintProcess, DeviceFontFieldsPrintAsTextThatCanBeReadBack) {
    using namespace tvx::builder;
    MovieBuilder movie = StageMovie(255, 255, 255);
    AddBox(movie, 1, 200, 2400, 4600, 3000, Rgba{0, 0, 200, 255});
    FontDesc font;
    font.id = 2;
    font.name = "_sans";
    movie.AddTag(48, FontBody(font));
    EditTextFields f;
    f.id = 3;
    f.bounds = RectDesc{0, 4000, 0, 1200};
    f.flags = uint16_t(0x0001 | 0x0004 | 0x0080 | 0x0008);  // font, colour, text, read-only
    f.fontId = 2;
    f.height = 300;
    f.red = 120;
    f.text = "Printed words stay";
    movie.AddTag(tvx::kTagEditText, EditTextBody(f));
    PlaceDesc box;
    box.depth = 1;
    box.character = 1;
    AddPlace(movie, box);
    PlaceDesc field;
    field.depth = 2;
    field.character = 3;
    field.matrix = MatrixDesc::Translate(400, 600);
    field.name = "f";
    AddPlace(movie, field);
    ActionAssembler a;
    a.PushString("print:").PushString("");
    a.GetUrlFromStack(0);
    EmitWords(a, "'done' 1 'trace' callf pop");
    a.Op("stop");
    movie.AddTag(12, a.Build());
    movie.ShowFrame();
    const std::string path = Write("Words.tvx", movie.Build()), pdf = dir_ + "/words.pdf";
    int code = -1;
    EXPECT_EQ(Player("--print-to '" + pdf + "'", path, &code), "done\n");
    EXPECT_EQ(PictureCount(pdf), 0);
    const std::string text = RunCommand("pdftotext '" + pdf + "' -", &code);
    EXPECT_EQ(code, 0);
    EXPECT_NE(text.find("Printed words stay"), std::string::npos) << text;
    // Word boxes in points: the field starts 20 x 30 stage pixels in, a stage pixel 559 / 240 points.
    const std::string boxes = RunCommand("pdftotext -bbox '" + pdf + "' -", &code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(WordsWithin(boxes, 20, 220, 30, 90), 3) << boxes;
}

// A mask of several shapes (two overlapping discs, one of a gradient, and a box, in clips of their own) and
// a clip layer that is a clip of two boxes both print as vectors (no picture) and look as the renderer
// draws them: what they cover together shows, nothing else.
TEST_F(PrintProcess, MasksAndClipLayersOfSeveralShapesCoverWhatTheirShapesCoverTogether) {
    using namespace tvx::builder;
    MovieBuilder movie = StageMovie(200, 200, 200);
    // The masked box, and the mask's shapes: two discs and a small box.
    AddBox(movie, 1, 200, 200, 2600, 2600, Rgba{0, 200, 200, 255});
    movie.AddTag(32, ShapeBody(32, 2, RectDesc{200, 1400, 200, 1400}, RoundShape(800, 800, 600, Rgba{0, 0, 0, 255})));
    ShapeDesc graded = RoundShape(1500, 1100, 700, Rgba{});
    MatrixDesc m = MatrixDesc::Translate(1500, 1100);
    m.hasScale = true;
    m.scaleX = m.scaleY = 1400 * 2;
    graded.styles.fills = {FillStyleDesc::Gradient(0x10, m, {{0, Rgba{255, 0, 0, 255}}, {255, Rgba{0, 0, 255, 40}}})};
    movie.AddTag(32, ShapeBody(32, 3, RectDesc{800, 2200, 400, 1800}, graded));
    AddBox(movie, 4, 400, 2000, 1000, 2400, Rgba{0, 0, 0, 255});
    // The clip layer's two boxes, and what it clips: a yellow box and a purple disc.
    AddBox(movie, 5, 2800, 200, 3400, 2800, Rgba{0, 0, 0, 255});
    AddBox(movie, 6, 3800, 1200, 4600, 3000, Rgba{0, 0, 0, 255});
    AddBox(movie, 7, 2600, 400, 4400, 2000, Rgba{255, 220, 0, 255});
    movie.AddTag(32, ShapeBody(32, 8, RectDesc{3400, 4800, 1400, 2800}, RoundShape(4100, 2100, 600, Rgba{128, 0, 128, 255})));
    auto sprite = [&](uint16_t id, std::vector<uint16_t> shapes) {
        MovieBuilder holder;
        for (uint16_t shape : shapes) {
            PlaceDesc inner;
            inner.depth = shape;
            inner.character = shape;
            AddPlace(holder, inner);
        }
        holder.ShowFrame();
        AddSprite(movie, id, holder);
    };
    sprite(10, {1});
    sprite(11, {2, 3, 4});
    sprite(12, {5, 6});
    MovieBuilder clip;
    uint16_t depth = 10;
    for (uint16_t id : {10, 11, 12, 7, 8}) {
        PlaceDesc place;
        place.depth = depth++;
        place.character = id;
        if (id == 10) place.name = "bx";
        if (id == 11) place.name = "mk";
        if (id == 12) place.clipDepth = 20;
        AddPlace(clip, place);
    }
    ActionAssembler maskCode;
    EmitWords(maskCode, "$mk 1 $bx 'setMask' call pop");
    maskCode.Op("stop");
    clip.AddTag(12, maskCode.Build());
    clip.ShowFrame();
    AddSprite(movie, 13, clip);
    PlaceDesc place;
    place.depth = 1;
    place.character = 13;
    place.name = "c";
    AddPlace(movie, place);
    movie.ShowFrame();
    ActionAssembler a;
    std::string vectors, bitmap;
    PrintBothWays(movie, a, "c", "Masks.tvx", &vectors, &bitmap);
    EXPECT_EQ(PictureCount(vectors), 0);
    EXPECT_EQ(PictureCount(bitmap), 1);
    Picture drawn, reference;
    ASSERT_TRUE(PagesAlike(vectors, bitmap, 0, 2, &drawn, &reference));
    const uint8_t cyan[3] = {0, 200, 200}, grey[3] = {200, 200, 200}, yellow[3] = {255, 220, 0}, purple[3] = {128, 0, 128};
    for (auto [x, y] : {std::pair{40, 40}, std::pair{75, 55}, std::pair{35, 110}, std::pair{100, 55}})
        EXPECT_TRUE(StageNear(drawn, x, y, cyan)) << x << "," << y;  // each of the mask's shapes
    for (auto [x, y] : {std::pair{15, 115}, std::pair{120, 120}, std::pair{60, 100}})
        EXPECT_TRUE(StageNear(drawn, x, y, grey)) << x << "," << y;  // the box outside them
    EXPECT_TRUE(StageNear(drawn, 155, 50, yellow));   // inside the clip's first box
    EXPECT_TRUE(StageNear(drawn, 180, 50, grey));     // between its boxes
    EXPECT_TRUE(StageNear(drawn, 205, 105, purple));  // the disc inside its second box
    EXPECT_TRUE(StageNear(drawn, 185, 105, grey));    // the disc outside both
}

// The page cases of print URLs as a table: pages framed by each page's own bounds ("#bframe"), by the union of
// all pages' ("#bmax"), by the frame labelled "#b", and by the movie's frame when there is no such label.
// Clip c: red 100 x 50 box at (0, 0) on its first page, blue at (100, 50) on its second, "#b" on a third frame
// holding a 100 x 100 box at (50, 0). Clip d: the red and blue pages without "#b". The page is grey, the
// paper around it white; the page is 559 points wide, its height as the framing gives.
TEST_F(PrintProcess, PageFramingFollowsTheBoundsLabelsAndSuffixes) {
    using namespace tvx::builder;
    MovieBuilder movie = StageMovie(200, 200, 200);
    AddBox(movie, 1, 0, 0, 2000, 1000, Rgba{255, 0, 0, 255});
    AddBox(movie, 2, 2000, 1000, 4000, 2000, Rgba{0, 0, 255, 255});
    AddBox(movie, 3, 1000, 0, 3000, 2000, Rgba{0, 160, 0, 255});
    auto pages = [&](uint16_t id, bool boundsFrame) {
        MovieBuilder clip;
        PlaceDesc place;
        place.depth = 1;
        place.character = 1;
        AddPlace(clip, place);
        clip.AddTag(43, TagWriter().String("#p"));
        ActionAssembler stop;
        stop.Op("stop");
        clip.AddTag(12, stop.Build());
        clip.ShowFrame();
        for (uint16_t shape : {uint16_t(2), uint16_t(3)}) {
            if (shape == 3 && !boundsFrame) break;
            PlaceDesc swap;
            swap.depth = 1;
            swap.character = shape;
            swap.move = true;
            AddPlace(clip, swap);
            clip.AddTag(43, TagWriter().String(shape == 2 ? "#p" : "#b"));
            clip.ShowFrame();
        }
        AddSprite(movie, id, clip);
    };
    pages(4, true);
    pages(5, false);
    for (uint16_t id : {4, 5}) {
        PlaceDesc place;
        place.depth = id;
        place.character = id;
        place.name = id == 4 ? "c" : "d";
        AddPlace(movie, place);
    }
    ActionAssembler a;
    for (const char* url : {"print:#bframe", "print:#bmax", "print:", "print:#p"}) {
        a.PushString(url).PushString(std::string(url) == "print:#p" ? "d" : "c");
        a.GetUrlFromStack(0);
    }
    EmitWords(a, "'done' 1 'trace' callf pop");
    a.Op("stop");
    movie.AddTag(12, a.Build());
    movie.ShowFrame();
    const std::string path = Write("Framing.tvx", movie.Build());
    std::vector<std::string> files;
    for (const char* name : {"bframe", "bmax", "b", "frame"}) files.push_back(dir_ + "/" + name + ".pdf");
    EXPECT_EQ(PrintAnswered(path, files), "done\n");
    const uint8_t red[3] = {255, 0, 0}, blue[3] = {0, 0, 255}, grey[3] = {200, 200, 200}, paper[3] = {255, 255, 255};
    struct Probe {
        int page;
        double x, y;  // points from the page's corner at (18, 18)
        const uint8_t (&color)[3];
    };
    struct Case {
        const char* name;
        std::vector<Probe> probes;
    };
    // #bframe: each box fills the width (5.59 points a pixel), 279.5 points high. #bmax: the union of the
    // two boxes, 200 x 100 pixels (2.795 points a pixel). #b: the third frame's 100 x 100 box (5.59). No
    // "#b": the 240 x 160 stage (2.329).
    const Case cases[] = {
        {"bframe", {{1, 5, 5, red}, {1, 550, 270, red}, {1, 300, 290, paper}, {2, 5, 5, blue}, {2, 550, 270, blue}}},
        {"bmax", {{1, 100, 50, red}, {1, 400, 200, grey}, {1, 300, 285, paper}, {2, 100, 50, grey}, {2, 400, 200, blue}}},
        {"b", {{1, 100, 100, red}, {1, 400, 100, grey}, {1, 300, 570, paper}, {2, 400, 400, blue}, {2, 100, 100, grey}}},
        {"frame", {{1, 50, 50, red}, {1, 300, 50, grey}, {1, 300, 380, paper}, {2, 400, 150, blue}, {2, 50, 50, grey}}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const std::string pdf = dir_ + "/" + test.name + ".pdf";
        EXPECT_EQ(PageCount(pdf), 2);
        Picture page[2];
        ASSERT_TRUE(LoadPage(pdf, 1, &page[0]));
        ASSERT_TRUE(LoadPage(pdf, 2, &page[1]));
        for (const Probe& p : test.probes)
            EXPECT_TRUE(page[p.page - 1].Near(int(18 + p.x), int(18 + p.y), p.color))
                << "page " << p.page << " at " << p.x << "," << p.y << ": " << page[p.page - 1].Text(int(18 + p.x), int(18 + p.y));
    }
}

// Static text prints as the paths of its glyphs' outlines: no picture on the page, and at 150 dpi the
// letters look as the renderer draws them away from their edges.
TEST_F(PrintProcess, StaticTextPrintsAsTheOutlinesOfItsGlyphs) {
    using namespace tvx::builder;
    MovieBuilder movie = StageMovie(230, 230, 230);
    movie.AddTag(48, FontBody(BlockFont(1)));
    StaticTextDesc text;
    text.id = 2;
    text.bounds = RectDesc{0, 4000, -1600, 400};
    text.matrix = MatrixDesc::Translate(200, 2400);
    StaticTextRecord run;
    run.font = 1;
    run.height = 1600;
    run.color = Rgba{150, 0, 40, 255};
    run.x = 0;
    run.y = 0;
    for (char c : std::string("HAT")) run.glyphs.push_back({uint32_t(BlockFontCodes().find(c)), 1300});
    text.records = {run};
    movie.AddTag(11, StaticTextBody(text));
    PlaceDesc place;
    place.depth = 1;
    place.character = 2;
    AddPlace(movie, place);
    ActionAssembler a;
    std::string vectors, bitmap;
    PrintBothWays(movie, a, "_level0", "Text.tvx", &vectors, &bitmap);
    EXPECT_EQ(PictureCount(vectors), 0);
    Picture drawn, reference;
    ASSERT_TRUE(PagesAlike(vectors, bitmap, 0, 2, &drawn, &reference));
    // Some of the letters' own colour, flat, in both.
    int ink = 0;
    const uint8_t color[3] = {150, 0, 40};
    for (int y = 0; y < drawn.height; ++y)
        for (int x = 0; x < drawn.width; ++x) ink += drawn.Near(x, y, color) && reference.Near(x, y, color);
    EXPECT_GT(ink, 2000);
}

// Static text whose font the movie leaves to the system (a face not installed, marked for device drawing) is
// drawn by the system's fonts on the screen and printed as text: no picture, its words read back from the
// document where the text stands, and its ink where the player's own page has it.
TEST_F(PrintProcess, DeviceFontStaticTextPrintsAsText) {
    using namespace tvx::builder;
    MovieBuilder movie = StageMovie(255, 255, 255);
    // Every glyph's outline is a half-em box, which only a print from outlines would show.
    std::vector<uint8_t> glyph = {0x10};
    ShapeRecord move = ShapeRecord::Move(0, -1024);
    move.fill0 = 1;
    const std::vector<uint8_t> outline = ShapeRecordBytes(
        11, {move, ShapeRecord::Line(512, 0), ShapeRecord::Line(0, 1024), ShapeRecord::Line(-512, 0), ShapeRecord::Line(0, -1024)},
        1, 0);
    glyph.insert(glyph.end(), outline.begin(), outline.end());
    const std::string words = "Words ok";
    movie.AddTag(10, FirstFontBody(1, std::vector<std::vector<uint8_t>>(words.size(), glyph)));
    FontInfoDesc info;
    info.fontId = 1;
    info.name = "Tvx Absent Face";
    info.flags = 0x10;
    info.codes.assign(words.begin(), words.end());
    movie.AddTag(13, FontInfoBody(info));
    StaticTextDesc text;
    text.id = 2;
    text.bounds = RectDesc{0, 2400, -500, 200};
    text.matrix = MatrixDesc::Translate(400, 1400);
    StaticTextRecord run;
    run.font = 1;
    run.height = 400;
    run.color = Rgba{150, 0, 40, 255};
    run.x = 0;
    run.y = 0;
    // About the advances of a common sans face at a 20-pixel em, so that the words keep their gap.
    const int32_t advances[] = {396, 245, 164, 254, 208, 127, 245, 232};
    for (size_t i = 0; i < words.size(); ++i) run.glyphs.push_back({uint32_t(i), advances[i]});
    text.records = {run};
    movie.AddTag(11, StaticTextBody(text));
    PlaceDesc place;
    place.depth = 1;
    place.character = 2;
    AddPlace(movie, place);
    ActionAssembler a;
    std::string vectors, bitmap;
    PrintBothWays(movie, a, "_level0", "DeviceText.tvx", &vectors, &bitmap);
    EXPECT_EQ(PictureCount(vectors), 0);
    int code = -1;
    const std::string found = RunCommand("pdftotext '" + vectors + "' -", &code);
    EXPECT_EQ(code, 0);
    EXPECT_NE(found.find("Words"), std::string::npos) << found;
    EXPECT_NE(found.find("ok"), std::string::npos) << found;
    // Word boxes in points: the baseline 70 stage pixels down from 20 across, a stage pixel 559 / 240 points.
    const std::string boxes = RunCommand("pdftotext -bbox '" + vectors + "' -", &code);
    EXPECT_EQ(WordsWithin(boxes, 19, 120, 45, 80), 2) << boxes;
    // The letters' colour, in the vector page where the player's own page has it (the half-em boxes of the
    // outlines would fill far more).
    Picture drawn, reference;
    ASSERT_TRUE(LoadBoth(vectors, bitmap, &drawn, &reference));
    const uint8_t color[3] = {150, 0, 40};
    int both = 0, drawnInk = 0, referenceInk = 0;
    for (int y = 0; y < drawn.height; ++y)
        for (int x = 0; x < drawn.width; ++x) {
            const bool d = drawn.Near(x, y, color), r = reference.Near(x, y, color);
            drawnInk += d, referenceInk += r, both += d && r;
        }
    EXPECT_GT(referenceInk, 200);
    EXPECT_GT(both, referenceInk / 2);
    EXPECT_LT(drawnInk, referenceInk * 2);
}

// Printing visits the frames it prints and comes back, and the movie must not see it: level 0's first frame
// counts its runs and prints from its first run, by "Print:" (both frames) and by PrintJob (its second
// frame). Each frame script, and the first frame of a clip that stays on the stage, runs once; a clip only
// the second frame has never runs, the page still shows that frame.
TEST_F(PrintProcess, PrintingVisitsFramesWithoutRunningTheirScriptsAgain) {
    using namespace tvx::builder;
    struct Case {
        const char* name;
        bool byUrl;
        int pages;
    };
    for (const Case& test : {Case{"print url", true, 2}, Case{"PrintJob", false, 1}}) {
        SCOPED_TRACE(test.name);
        MovieBuilder movie = StageMovie(255, 255, 255);
        AddBox(movie, 1, 0, 0, 4800, 3200, Rgba{255, 0, 0, 255});
        AddBox(movie, 2, 0, 0, 4800, 3200, Rgba{0, 0, 255, 255});
        // Clips whose first frame tells that it ran.
        for (uint16_t id : {5, 6}) {
            MovieBuilder clip;
            ActionAssembler said;
            EmitWords(said, std::string("'") + (id == 5 ? "kept" : "second") + "' 1 'trace' callf pop");
            said.Op("stop");
            clip.AddTag(12, said.Build());
            clip.ShowFrame();
            AddSprite(movie, id, clip);
        }
        PlaceDesc place;
        place.depth = 1;
        place.character = 1;
        AddPlace(movie, place);
        place.depth = 3;
        place.character = 5;
        AddPlace(movie, place);
        ActionAssembler a;
        EmitWords(a, "'n' $n ||:k 0 L:k 1 + setvar 'run:' $n + 1 'trace' callf pop $n 1 == ! if:skip");
        if (test.byUrl) {
            a.GetUrl("print:", "");
        } else {
            EmitWords(a, "'pj' 0 'PrintJob' newf setvar 0 $pj 'start' call pop 2 null null 0 4 $pj 'addPage' call pop "
                         "0 $pj 'send' call pop");
        }
        EmitWords(a, "L:skip");
        a.Op("stop");
        movie.AddTag(12, a.Build());
        movie.ShowFrame();
        PlaceDesc blue;
        blue.depth = 1;
        blue.character = 2;
        blue.move = true;
        AddPlace(movie, blue);
        place.depth = 4;
        place.character = 6;
        AddPlace(movie, place);
        ActionAssembler second;
        EmitWords(second, "'frame2' 1 'trace' callf pop");
        second.Op("stop");
        movie.AddTag(12, second.Build());
        movie.ShowFrame();
        const std::string path = Write("Visit.tvx", movie.Build()), pdf = dir_ + "/visit.pdf";
        std::error_code ignored;
        fs::remove(pdf, ignored);
        int code = -1;
        const std::string out = Player("--print-to '" + pdf + "'", path, &code);
        std::vector<std::string> lines;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        std::sort(lines.begin(), lines.end());
        EXPECT_EQ(lines, (std::vector<std::string>{"kept", "run:1"})) << out;
        EXPECT_EQ(PageCount(pdf), test.pages);
        Picture last;
        ASSERT_TRUE(LoadPage(pdf, test.pages, &last));
        const uint8_t blueColor[3] = {0, 0, 255};
        EXPECT_TRUE(last.Near(18 + 100, 18 + 100, blueColor)) << last.Text(118, 118);
    }
}

// A print of level 0 draws its frames for the pages and runs none of their scripts: frame 1 counts its runs
// in n, and level 0 is printed by each form of the request (no target, "/", "_level0"; in the action or from
// the stack; as pictures; framed by the union of the pages) from frame 1's first run or from frame 2, each
// frame stopping there, or frame 1 playing on. Frame 1's script runs once, frame 2's once when the movie gets
// there, and the print comes back to the frame it left.
TEST_F(PrintProcess, PrintingLevelZeroRunsNoFrameScriptAgain) {
    using namespace tvx::builder;
    struct Case {
        const char* target;
        bool fromStack;
        int printingFrame;
        bool playsOn = false;  // frame 1 does not stop: the movie goes on to frame 2 after the print
        const char* url = "print:";
    };
    const Case cases[] = {{"", false, 1}, {"", true, 1}, {"/", true, 1}, {"_level0", false, 1},
                          {"", false, 2}, {"", true, 2}, {"/", true, 2}, {"_level0", false, 2},
                          {"", false, 1, true}, {"_level0", true, 1, true}, {"", false, 1, false, "printasbitmap:"},
                          {"", true, 2, false, "printasbitmap:"}, {"", false, 1, true, "print:#bmax"}};
    for (const Case& test : cases) {
        SCOPED_TRACE(std::string(test.url) + " '" + test.target + "' " +
                     (test.fromStack ? "from the stack" : "in the action") + ", from frame " +
                     std::to_string(test.printingFrame) + (test.playsOn ? ", playing on" : ""));
        MovieBuilder movie = StageMovie(255, 255, 255);
        AddBox(movie, 1, 0, 0, 4800, 3200, Rgba{255, 0, 0, 255});
        AddBox(movie, 2, 0, 0, 4800, 3200, Rgba{0, 0, 255, 255});
        PlaceDesc place;
        place.depth = 1;
        place.character = 1;
        AddPlace(movie, place);
        auto print = [&](ActionAssembler& a) {
            if (test.fromStack) {
                a.PushString(test.url).PushString(test.target);
                a.GetUrlFromStack(0);
            } else {
                a.GetUrl(test.url, test.target);
            }
            EmitWords(a, "'printed:' $_currentframe + 1 'trace' callf pop");
        };
        ActionAssembler first;
        EmitWords(first, "'n' $n ||:k 0 L:k 1 + setvar 'run:' $n + 1 'trace' callf pop");
        if (test.printingFrame == 1) {
            print(first);
            if (!test.playsOn) first.Op("stop");
        }
        movie.AddTag(12, first.Build());
        movie.ShowFrame();
        PlaceDesc blue;
        blue.depth = 1;
        blue.character = 2;
        blue.move = true;
        AddPlace(movie, blue);
        ActionAssembler second;
        EmitWords(second, "'frame2:' $n + 1 'trace' callf pop");
        if (test.printingFrame == 2) print(second);
        second.Op("stop");
        movie.AddTag(12, second.Build());
        movie.ShowFrame();
        const std::string path = Write("Counted.tvx", movie.Build()), pdf = dir_ + "/counted.pdf";
        std::error_code ignored;
        fs::remove(pdf, ignored);
        int code = -1;
        // The print dialog answered (as a person prints) in the first cases, --print-to in the others.
        const bool answered = &test - cases < 4;
        const std::string out = answered ? PrintAnswered(path, {pdf}) : Player("--print-to '" + pdf + "'", path, &code);
        const std::string expected = test.printingFrame == 2 ? "run:1\nframe2:1\nprinted:2\n"
                                     : test.playsOn              ? "run:1\nprinted:1\nframe2:1\n"
                                                                 : "run:1\nprinted:1\n";
        EXPECT_EQ(out, expected);
        EXPECT_EQ(PageCount(pdf), 2);
    }
}

// What a script draws prints as paths too: a solid box, a stroked curve and a gradient box drawn into an
// empty clip leave no picture on the page (the gradient is a shading), and at 150 dpi the page looks as the
// renderer draws it away from edges.
TEST_F(PrintProcess, ScriptDrawnShapesPrintAsPaths) {
    using namespace tvx::builder;
    MovieBuilder movie = StageMovie(230, 230, 230);
    auto call = [](const std::string& method, std::vector<std::string> args) {
        std::string w;
        for (auto it = args.rbegin(); it != args.rend(); ++it) w += *it + " ";
        return w + std::to_string(args.size()) + " $d '" + method + "' call pop ";
    };
    ActionAssembler a;
    EmitWords(a, "'d' 1 'd' 2 $this 'createEmptyMovieClip' call setvar " + call("beginFill", {"16711680"}) +
                     call("moveTo", {"20", "20"}) + call("lineTo", {"100", "20"}) + call("lineTo", {"100", "80"}) +
                     call("lineTo", {"20", "80"}) + call("lineTo", {"20", "20"}) + call("endFill", {}) +
                     call("beginGradientFill", {"'linear'", "255 16776960 2 makeArray", "100 100 2 makeArray",
                                                "255 0 2 makeArray",
                                                "'matrixType' 'box' 'x' 20 'y' 100 'w' 200 'h' 40 'r' 0 6 makeObject"}) +
                     call("moveTo", {"20", "100"}) + call("lineTo", {"220", "100"}) + call("lineTo", {"220", "140"}) +
                     call("lineTo", {"20", "140"}) + call("lineTo", {"20", "100"}) + call("endFill", {}) +
                     call("lineStyle", {"8", "255", "100"}) + call("moveTo", {"130", "20"}) +
                     call("curveTo", {"220", "20", "220", "80"}));
    std::string vectors, bitmap;
    PrintBothWays(movie, a, "_level0", "Drawn.tvx", &vectors, &bitmap);
    EXPECT_EQ(PictureCount(vectors), 0);
    const std::string bytes = DocumentBytes(vectors);
    EXPECT_NE(bytes.find("/ShadingType 2"), std::string::npos);
    Picture drawn, reference;
    ASSERT_TRUE(PagesAlike(vectors, bitmap, 3, 3, &drawn, &reference));
    // By hand: the box's middle, the stroke's end, the gradient's ends.
    const uint8_t red[3] = {255, 0, 0}, blue[3] = {0, 0, 255}, yellow[3] = {255, 255, 0};
    EXPECT_TRUE(StageNear(drawn, 60, 50, red));
    EXPECT_TRUE(StageNear(drawn, 220, 78, blue));
    EXPECT_TRUE(StageNear(drawn, 21, 120, yellow));
    EXPECT_TRUE(StageNear(drawn, 219, 120, blue));
}

// A clip with a scaling grid prints its shapes sliced as the renderer slices them, as paths: stretched twice
// as wide and a quarter higher, its corners keep their 20-pixel size, and a stroke across it follows the
// regions; no picture on the page, and at 150 dpi it looks as the renderer draws it away from edges.
TEST_F(PrintProcess, ScalingGridsSliceThePrintedPaths) {
    using namespace tvx::builder;
    MovieBuilder movie = StageMovie(230, 230, 230);
    AddBox(movie, 1, 0, 0, 2000, 2000, Rgba{0, 0, 200, 255});
    const int corners[4][2] = {{0, 0}, {1600, 0}, {0, 1600}, {1600, 1600}};
    for (uint16_t i = 0; i < 4; ++i)
        AddBox(movie, uint16_t(2 + i), corners[i][0], corners[i][1], corners[i][0] + 400, corners[i][1] + 400,
               Rgba{220, 0, 0, 255});
    ShapeDesc line;
    line.styles.lines = {LineStyleDesc{80, 80, Rgba{0, 160, 0, 255}, Rgba{}, 0, 0x300, std::nullopt}};
    ShapeRecord start = ShapeRecord::Move(200, 1000);
    start.line = 1;
    line.records = {start, ShapeRecord::Line(1600, 0)};
    movie.AddTag(32, ShapeBody(32, 6, RectDesc{160, 1840, 960, 1040}, line));
    MovieBuilder clip;
    for (uint16_t id = 1; id <= 6; ++id) {
        PlaceDesc inner;
        inner.depth = id;
        inner.character = id;
        AddPlace(clip, inner);
    }
    clip.ShowFrame();
    AddSprite(movie, 10, clip);
    movie.AddTag(78, TagWriter().U16(10).Rect(RectDesc{400, 1600, 400, 1600}));
    PlaceDesc place;
    place.depth = 1;
    place.character = 10;
    MatrixDesc stretched = MatrixDesc::Translate(400, 400);
    stretched.hasScale = true;
    stretched.scaleX = 2 << 16;
    stretched.scaleY = 5 << 14;
    place.matrix = stretched;
    AddPlace(movie, place);
    ActionAssembler a;
    std::string vectors, bitmap;
    PrintBothWays(movie, a, "_level0", "Grid.tvx", &vectors, &bitmap);
    EXPECT_EQ(PictureCount(vectors), 0);
    Picture drawn, reference;
    ASSERT_TRUE(PagesAlike(vectors, bitmap, 0, 2, &drawn, &reference));
    // By hand: the clip spans 20..220 x 20..145 stage pixels; its corners stay 20 pixels square.
    const uint8_t red[3] = {220, 0, 0}, blue[3] = {0, 0, 200}, green[3] = {0, 160, 0};
    EXPECT_TRUE(StageNear(drawn, 30, 30, red));
    EXPECT_TRUE(StageNear(drawn, 50, 30, blue));
    EXPECT_TRUE(StageNear(drawn, 210, 135, red));
    EXPECT_TRUE(StageNear(drawn, 190, 135, blue));
    EXPECT_TRUE(StageNear(drawn, 120, 82.5, green));
}

// Static text clips and masks by its glyphs' outlines: "HAT" as a clip layer over a green box, and as the
// mask (setMask) of a clip holding a purple box. No picture on the page; at 150 dpi it looks as the renderer
// draws it away from edges, with both colours showing through the letters.
TEST_F(PrintProcess, StaticTextClipsAndMasksByItsGlyphs) {
    using namespace tvx::builder;
    MovieBuilder movie = StageMovie(230, 230, 230);
    movie.AddTag(48, FontBody(BlockFont(1)));
    for (uint16_t id : {2, 3}) {
        StaticTextDesc text;
        text.id = id;
        text.bounds = RectDesc{0, 2600, -1000, 200};
        text.matrix = MatrixDesc::Translate(200, id == 2 ? 1400 : 3000);
        StaticTextRecord run;
        run.font = 1;
        run.height = 1000;
        run.color = Rgba{0, 0, 0, 255};
        for (char c : std::string("HAT")) run.glyphs.push_back({uint32_t(BlockFontCodes().find(c)), 800});
        text.records = {run};
        movie.AddTag(11, StaticTextBody(text));
    }
    AddBox(movie, 4, 0, 0, 4800, 1600, Rgba{0, 160, 0, 255});
    AddBox(movie, 5, 0, 1700, 4800, 3200, Rgba{128, 0, 128, 255});
    // Masks are set between clips: the text and the box each in a clip of their own.
    for (uint16_t id : {3, 5}) {
        MovieBuilder holder;
        PlaceDesc inner;
        inner.depth = 1;
        inner.character = id;
        AddPlace(holder, inner);
        holder.ShowFrame();
        AddSprite(movie, uint16_t(id + 10), holder);
    }
    PlaceDesc place;
    place.depth = 1;
    place.character = 2;
    place.clipDepth = 2;
    AddPlace(movie, place);
    place = PlaceDesc();
    place.depth = 2;
    place.character = 4;
    AddPlace(movie, place);
    place.depth = 3;
    place.character = 15;
    place.name = "bx";
    AddPlace(movie, place);
    place.depth = 4;
    place.character = 13;
    place.name = "mk";
    AddPlace(movie, place);
    ActionAssembler a;
    EmitWords(a, "$mk 1 $bx 'setMask' call pop");
    std::string vectors, bitmap;
    PrintBothWays(movie, a, "_level0", "TextClip.tvx", &vectors, &bitmap);
    EXPECT_EQ(PictureCount(vectors), 0);
    Picture drawn, reference;
    ASSERT_TRUE(PagesAlike(vectors, bitmap, 0, 2, &drawn, &reference));
    // Each colour only through the letters: some of it, flat, in both, and the boxes' corners stay background.
    const uint8_t inks[2][3] = {{0, 160, 0}, {128, 0, 128}}, grey[3] = {230, 230, 230};
    for (const auto& color : inks) {
        int ink = 0;
        for (int y = 0; y < drawn.height; ++y)
            for (int x = 0; x < drawn.width; ++x) ink += drawn.Near(x, y, color) && reference.Near(x, y, color);
        EXPECT_GT(ink, 1000) << int(color[0]);
    }
    EXPECT_TRUE(StageNear(drawn, 230, 5, grey));
    EXPECT_TRUE(StageNear(drawn, 230, 155, grey));
}

// A stroke painted with a gradient (a line style with a fill) prints as its outline filled with a shading: no
// picture on the page, and at 150 dpi it looks as the renderer draws it away from edges.
TEST_F(PrintProcess, GradientStrokesPrintAsShadedOutlines) {
    using namespace tvx::builder;
    MovieBuilder movie = StageMovie(230, 230, 230);
    MatrixDesc across = MatrixDesc::Translate(2400, 1600);
    across.hasScale = true;
    across.scaleX = across.scaleY = int32_t(int64_t(4000) * 65536 / 32768);
    ShapeDesc zigzag;
    zigzag.styles.lines = {LineStyleDesc{400, 400, Rgba{}, Rgba{}, 0x0008, 0x300,
                                         FillStyleDesc::Gradient(0x10, across, {{0, Rgba{255, 0, 0, 255}}, {255, Rgba{0, 0, 255, 255}}})}};
    ShapeRecord start = ShapeRecord::Move(400, 2600);
    start.line = 1;
    zigzag.records = {start, ShapeRecord::Line(1000, -2000), ShapeRecord::Line(1000, 2000), ShapeRecord::Line(1000, -2000),
                      ShapeRecord::Line(1000, 2000)};
    const RectDesc bounds{200, 4600, 400, 2800};
    movie.AddTag(83, ShapeBody(83, 1, bounds, zigzag, bounds));
    PlaceDesc place;
    place.depth = 1;
    place.character = 1;
    AddPlace(movie, place);
    ActionAssembler a;
    std::string vectors, bitmap;
    PrintBothWays(movie, a, "_level0", "Stroke.tvx", &vectors, &bitmap);
    EXPECT_EQ(PictureCount(vectors), 0);
    const std::string bytes = DocumentBytes(vectors);
    EXPECT_NE(bytes.find("/ShadingType 2"), std::string::npos);
    Picture drawn, reference;
    ASSERT_TRUE(PagesAlike(vectors, bitmap, 3, 3, &drawn, &reference));
    // By hand: the stroke is red at its left end and blue at its right.
    const double k = kStagePixel, o = kPageMargin;
    EXPECT_GT(drawn.rgb[(size_t(o + 125 * k) * drawn.width + size_t(o + 25 * k)) * 3], 200);
    EXPECT_GT(drawn.rgb[(size_t(o + 125 * k) * drawn.width + size_t(o + 215 * k)) * 3 + 2], 200);
}

}  // namespace
