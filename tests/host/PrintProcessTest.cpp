// Printing as a user of the program sees it: a movie's PrintJob, with the player started with --print-to,
// becomes a PDF document of its pages; pdftoppm turns the pages back into pixels. Without a print file the
// print dialog counts as cancelled and nothing is written.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ActionAssembler.h"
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
    // Whether the pixel is the colour, within the rounding of the PDF's colour conversion.
    bool Near(int x, int y, const uint8_t (&color)[3]) const {
        const uint8_t* p = &rgb[(size_t(y) * width + x) * 3];
        for (int i = 0; i < 3; ++i)
            if (std::abs(int(p[i]) - int(color[i])) > 2) return false;
        return true;
    }
};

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
        MovieBuilder movie;
        movie.SetVersion(8).SetFrameRate(60 << 8).SetStageSize(240, 160);
        movie.AddTag(69, tvx::builder::TagWriter().U32(0));
        movie.AddTag(9, tvx::builder::TagWriter().Rgb(200, 200, 200));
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
        MovieBuilder movie;
        movie.SetVersion(8).SetFrameRate(60 << 8).SetStageSize(240, 160);
        movie.AddTag(69, tvx::builder::TagWriter().U32(0));
        movie.AddTag(9, tvx::builder::TagWriter().Rgb(255, 255, 255));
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
    std::string info = RunCommand("pdfinfo '" + pdf + "'", &code);
    ASSERT_EQ(code, 0) << info;
    size_t pages = info.find("Pages:");
    ASSERT_NE(pages, std::string::npos) << info;
    EXPECT_EQ(std::atoi(info.c_str() + pages + 6), 2) << info;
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

// "Print:" of a clip prints one page per frame labelled "#p", in order, each the root movie's frame fitted
// to the page; the clip goes back to its frame.
TEST_F(PrintProcess, PrintUrlsPrintTheLabelledFramesOfAClip) {
    MovieBuilder movie;
    movie.SetVersion(8).SetFrameRate(60 << 8).SetStageSize(240, 160);
    movie.AddTag(69, tvx::builder::TagWriter().U32(0));
    movie.AddTag(9, tvx::builder::TagWriter().Rgb(255, 255, 255));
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
    std::string info = RunCommand("pdfinfo '" + pdf + "'", &code);
    ASSERT_EQ(code, 0) << info;
    size_t pages = info.find("Pages:");
    ASSERT_NE(pages, std::string::npos) << info;
    EXPECT_EQ(std::atoi(info.c_str() + pages + 6), 2) << info;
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
    std::string info = RunCommand("pdfinfo '" + pdf + "'", &code);
    ASSERT_EQ(code, 0) << info;
    size_t pages = info.find("Pages:");
    ASSERT_NE(pages, std::string::npos) << info;
    EXPECT_EQ(std::atoi(info.c_str() + pages + 6), 2) << info;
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
    MovieBuilder movie;
    movie.SetVersion(8).SetFrameRate(60 << 8).SetStageSize(240, 160);
    movie.AddTag(69, TagWriter().U32(0));
    movie.AddTag(9, TagWriter().Rgb(200, 200, 200));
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
    a.PushString("print:").PushString("c");
    a.GetUrlFromStack(0);
    a.PushString("printasbitmap:").PushString("c");
    a.GetUrlFromStack(0);
    EmitWords(a, "'done' 1 'trace' callf pop");
    a.Op("stop");
    movie.AddTag(12, a.Build());
    movie.ShowFrame();
    const std::string path = Write("Shapes.tvx", movie.Build());
    const std::string vectors = dir_ + "/vectors.pdf", bitmap = dir_ + "/bitmap.pdf", answers = dir_ + "/answers";
    std::ofstream(answers) << "print " << vectors << "\nprint " << bitmap << "\n";
    int code = -1;
    EXPECT_EQ(RunCommand(tvx::testing::ShellAssignments(home_.AnsweredPlayerEnv(answers)) + TVXPLAYER_PATH +
                             " --headless --mute --trace --frames 3 '" + path + "'",
                         &code),
              "done\n");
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
    auto load = [&](const std::string& pdf, const std::string& name, Picture* out) {
        int status = -1;
        RunCommand("pdftoppm -r 150 -singlefile '" + pdf + "' '" + dir_ + "/" + name + "'", &status);
        return status == 0 && out->Load(dir_ + "/" + name + ".ppm");
    };
    ASSERT_TRUE(load(vectors, "v", &drawn));
    ASSERT_TRUE(load(bitmap, "b", &reference));
    ASSERT_EQ(drawn.width, reference.width);
    ASSERT_EQ(drawn.height, reference.height);
    auto at = [](const Picture& p, int x, int y, int c) { return int(p.rgb[(size_t(y) * p.width + x) * 3 + c]); };
    int compared = 0, differing = 0;
    for (int y = 2; y + 2 < reference.height; ++y) {
        for (int x = 2; x + 2 < reference.width; ++x) {
            // Only where the reference is flat over 5 x 5 pixels: edges are anti-aliased differently.
            bool flat = true;
            for (int dy = -2; dy <= 2 && flat; ++dy)
                for (int dx = -2; dx <= 2 && flat; ++dx)
                    for (int c = 0; c < 3 && flat; ++c) flat = at(reference, x + dx, y + dy, c) == at(reference, x, y, c);
            if (!flat) continue;
            ++compared;
            for (int c = 0; c < 3; ++c)
                if (std::abs(at(reference, x, y, c) - at(drawn, x, y, c)) > 2) {
                    if (differing++ < 5) ADD_FAILURE() << x << "," << y << " channel " << c << ": " << at(drawn, x, y, c)
                                                       << " against " << at(reference, x, y, c);
                    break;
                }
        }
    }
    EXPECT_EQ(differing, 0) << "of " << compared;
    EXPECT_GT(compared, reference.width * reference.height / 2);
    // A few places by hand (150 dpi: a stage pixel is 559 / 240 points, 150 / 72 device pixels a point).
    const double k = 559.0 / 240 * 150 / 72, o = 18 * 150 / 72.0;
    auto stage = [&](double px, double py, const uint8_t (&color)[3]) {
        return drawn.Near(int(o + px * k), int(o + py * k), color);
    };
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

}  // namespace
