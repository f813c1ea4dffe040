// Loads into clips as a person sees them in the program's window: a movie loads a movie, a PNG and
// variables into its clips, naming each clip by every form a script writes (the clip's own method, a clip
// reference, "_level0.x", "_level0/x", "_root.x", "_parent.x" from a sibling), and a movie into level 1.
// Each shows in its clip over the rest of the movie, and the window keeps the stage's size.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ActionAssembler.h"
#include "MovieBuilder.h"
#include "ScriptWords.h"
#include "ShapeTags.h"
#include "TimelineTags.h"
#include "bitmap/ImageFiles.h"

// Last: the X headers define short macros (None, Status) that other headers use as names.
#include "WindowRig.h"

using namespace windowrig;
using tvx::builder::ActionAssembler;
using tvx::builder::MovieBuilder;
using tvx::builder::TagWriter;

namespace {

constexpr int kStageWidth = 320, kStageHeight = 240;
// Every loaded piece is 40 x 30 pixels.
constexpr int kPieceWidth = 40, kPieceHeight = 30;
constexpr uint32_t kBackground = 0x808080, kRootShape = 0x202020, kChild = 0x20C040, kPicture = 0x3060E0,
                   kFlagged = 0xE0C020, kLevelOne = 0xC02080;
// Where the movie loaded into level 1 draws its rectangle, in its own (the stage's) pixels, and where its
// clip z stands.
constexpr int kLevelOneX = 250, kLevelOneY = 180, kLevelOneClipY = 130;

void AddRectangle(MovieBuilder& movie, uint16_t id, int x, int y, int w, int h, uint32_t rgb) {
    using namespace tvx::builder;
    ShapeDesc shape;
    shape.styles.fills = {FillStyleDesc::Solid({uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb)})};
    const int x0 = x * 20, y0 = y * 20, x1 = (x + w) * 20, y1 = (y + h) * 20;
    shape.records = PolygonRecords({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}, 1);
    movie.AddTag(32, ShapeBody(32, id, {x0, x1, y0, y1}, shape));
}

void Place(MovieBuilder& movie, uint16_t depth, uint16_t character, const char* name, int x, int y) {
    tvx::builder::PlaceDesc place;
    place.depth = depth;
    place.character = character;
    if (name) place.name = name;
    place.matrix = tvx::builder::MatrixDesc::Translate(x * 20, y * 20);
    tvx::builder::AddPlace(movie, place);
}

// A movie of its own stage size (the piece's) with one rectangle; the window would take that size if the
// movie replaced the one that loads it. With a clip name, an empty clip of that name stands at clipY.
std::vector<uint8_t> LoadedMovie(int x, int y, uint32_t rgb, const char* clip = nullptr, int clipY = 0) {
    MovieBuilder movie;
    movie.SetStageSize(kPieceWidth, kPieceHeight).SetFrameRate(0x0C00);
    movie.AddTag(tvx::kTagBackgroundColor, TagWriter().Rgb(0xFF, 0xFF, 0xFF));
    AddRectangle(movie, 1, x, y, kPieceWidth, kPieceHeight, rgb);
    Place(movie, 1, 1, nullptr, 0, 0);
    if (clip) {
        MovieBuilder empty;
        empty.ShowFrame();
        tvx::builder::AddSprite(movie, 2, empty);
        Place(movie, 2, 2, clip, x, clipY);
    }
    movie.AddTag(tvx::kTagActions, ActionAssembler().Op("stop").Build());
    movie.ShowFrame();
    return movie.Build();
}

struct Piece {
    const char* clip;
    int x, y;
    uint32_t rgb;
};

// The clips of the host movie and what each must show once loaded.
const Piece kPieces[] = {
    {"a", 10, 10, kChild},     // a.loadMovie(url): the class method hands the clip itself
    {"b", 60, 10, kChild},     // "_level0/b"
    {"c", 110, 10, kChild},    // "_root.c"
    {"q", 160, 10, kChild},    // "_parent.q", from the sibling clip k inside p
    {"e", 210, 10, kChild},    // loadMovie(url, e): a clip reference as the target
    {"f", 10, 60, kPicture},   // f.loadMovie("picture.png")
    {"g", 60, 60, kPicture},   // "_level0.g"
    {"h", 110, 60, kPicture},  // "_root.h"
    {"v1", 10, 110, kFlagged},   // v1.loadVariables(url)
    {"v2", 60, 110, kFlagged},   // "_level0/v2"
    {"v3", 110, 110, kFlagged},  // "_root.v3"
    {"v4", 160, 110, kFlagged},  // "_level0.v4"
    {"z", kLevelOneX, kLevelOneClipY, kChild},  // "_level1.z": a clip of level 1, its path "_level1/z"
};

std::vector<uint8_t> HostMovie() {
    using namespace tvx::builder;
    MovieBuilder movie;
    movie.SetStageSize(kStageWidth, kStageHeight).SetFrameRate(0x0C00);
    movie.AddTag(tvx::kTagBackgroundColor, TagWriter().Rgb(kBackground >> 16, (kBackground >> 8) & 0xFF, kBackground & 0xFF));
    // The rest of the movie: a strip that must stay in view.
    AddRectangle(movie, 1, 10, 200, 200, 20, kRootShape);
    // 10: an empty clip to load into.
    MovieBuilder empty;
    empty.ShowFrame();
    AddSprite(movie, 10, empty);
    // 11: a clip showing a rectangle only on its second frame, to which it is sent once its variables came.
    AddRectangle(movie, 2, 0, 0, kPieceWidth, kPieceHeight, kFlagged);
    MovieBuilder flagged;
    flagged.AddTag(tvx::kTagActions, ActionAssembler().Op("stop").Build());
    flagged.ShowFrame();
    Place(flagged, 1, 2, nullptr, 0, 0);
    flagged.AddTag(tvx::kTagActions, ActionAssembler().Op("stop").Build());
    flagged.ShowFrame();
    AddSprite(movie, 11, flagged);
    // 12: a clip whose code loads into its sibling by "_parent.q"; 13 holds both.
    MovieBuilder loader;
    ActionAssembler fromChild;
    fromChild.Push({PushItem::String("child.tvx"), PushItem::String("_parent.q")}).GetUrlFromStack(0x40).Op("stop");
    loader.AddTag(tvx::kTagActions, fromChild.Build());
    loader.ShowFrame();
    AddSprite(movie, 12, loader);
    MovieBuilder holder;
    Place(holder, 1, 10, "q", 0, 0);
    Place(holder, 2, 12, "k", 0, 0);
    holder.ShowFrame();
    AddSprite(movie, 13, holder);

    Place(movie, 1, 1, nullptr, 0, 0);
    uint16_t depth = 2;
    for (const Piece& p : kPieces) {
        std::string name = p.clip;
        if (name == "z") continue;
        if (name == "q") {
            Place(movie, depth++, 13, "p", p.x, p.y);
        } else {
            Place(movie, depth++, name[0] == 'v' ? 11 : 10, p.clip, p.x, p.y);
        }
    }
    ActionAssembler load;
    auto byText = [&](const char* url, const char* target, uint8_t flags) {
        load.Push({PushItem::String(url), PushItem::String(target)}).GetUrlFromStack(flags);
    };
    EmitWords(load, "'child.tvx' 1 $a 'loadMovie' call pop");
    byText("child.tvx", "_level0/b", 0x40);
    byText("child.tvx", "_root.c", 0x40);
    load.PushString("child.tvx");
    EmitWords(load, "$e");
    load.GetUrlFromStack(0x40);
    EmitWords(load, "'picture.png' 1 $f 'loadMovie' call pop");
    byText("picture.png", "_level0.g", 0x40);
    byText("picture.png", "_root.h", 0x40);
    EmitWords(load, "'vars.txt' 1 $v1 'loadVariables' call pop");
    byText("vars.txt", "_level0/v2", 0xC0);
    byText("vars.txt", "_root.v3", 0xC0);
    byText("vars.txt", "_level0.v4", 0xC0);
    byText("level1.tvx", "_level1", 0x40);
    movie.AddTag(tvx::kTagActions, load.Build());
    movie.ShowFrame();
    // Frames 2 and 3 loop: each clip whose variables arrived goes to its second frame.
    ActionAssembler check;
    // Once level 1 has its clip z, a movie goes into z, once.
    EmitWords(check, "$started if:skip_z $_level1.z typeOf 'movieclip' == ! if:skip_z 'started' true setvar");
    check.Push({PushItem::String("child.tvx"), PushItem::String("_level1.z")}).GetUrlFromStack(0x40);
    check.Label("skip_z");
    for (const char* clip : {"v1", "v2", "v3", "v4"}) {
        std::string skip = std::string("skip_") + clip;
        EmitWords(check, "$" + std::string(clip) + " .ready 'yes' == ! if:" + skip);
        check.SetTarget(clip).GotoFrame(1).SetTarget("");
        check.Label(skip);
    }
    movie.AddTag(tvx::kTagActions, check.Build());
    movie.ShowFrame();
    ActionAssembler again;
    again.GotoFrame(1).Op("play");
    movie.AddTag(tvx::kTagActions, again.Build());
    movie.ShowFrame();
    return movie.Build();
}

std::vector<uint8_t> SolidPng(uint32_t rgb) {
    tvx::testimages::PngPicture png;
    png.width = kPieceWidth;
    png.height = kPieceHeight;
    png.colorType = 2;
    for (int i = 0; i < kPieceWidth * kPieceHeight; ++i)
        png.samples.insert(png.samples.end(), {uint16_t(rgb >> 16), uint16_t((rgb >> 8) & 0xFF), uint16_t(rgb & 0xFF)});
    return tvx::testimages::WritePng(png);
}

// A folder of the test's own, with the program's HOME and XDG folders inside, removed with all it holds.
struct OwnFolder {
    OwnFolder() {
        char pattern[] = "/tmp/tvx-clipload-XXXXXX";
        if (mkdtemp(pattern)) path = pattern;
    }
    ~OwnFolder() {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
        std::string file = path + "/" + name;
        if (std::FILE* f = std::fopen(file.c_str(), "wb")) {
            if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
        return file;
    }
    std::vector<std::string> HomeEnv() const {
        std::vector<std::string> env = {"HOME=" + path + "/home"};
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
            env.push_back(std::string(name) + "=" + path + "/home/" + name);
        return env;
    }
    std::string path;
};

TEST_F(PlayerWindow, LoadsByEveryClipPathGoIntoTheirClipsAndLevelOneStaysALevel) {
    OwnFolder folder;
    ASSERT_FALSE(folder.path.empty());
    std::filesystem::create_directories(folder.path + "/home");
    std::string host = folder.Write("host.tvx", HostMovie());
    folder.Write("child.tvx", LoadedMovie(0, 0, kChild));
    folder.Write("level1.tvx", LoadedMovie(kLevelOneX, kLevelOneY, kLevelOne, "z", kLevelOneClipY));
    folder.Write("picture.png", SolidPng(kPicture));
    const std::string vars = "ready=yes&other=1";
    folder.Write("vars.txt", std::vector<uint8_t>(vars.begin(), vars.end()));

    std::vector<std::string> env = Env();
    for (const std::string& e : folder.HomeEnv()) env.push_back(e);
    Child player;
    ASSERT_TRUE(player.Start({TVXPLAYER_PATH, "--mute", host}, env));
    Window window = WaitForWindow();
    ASSERT_NE(window, 0u) << player.Errors();

    // Every point checked: the middle and the inner corners of each piece, a point right of it and below
    // it that stays background, the root's strip and level 1's rectangle.
    struct Point {
        int x, y;
        uint32_t rgb;
    };
    std::vector<Point> points;
    for (const Piece& p : kPieces) {
        points.push_back({p.x + kPieceWidth / 2, p.y + kPieceHeight / 2, p.rgb});
        points.push_back({p.x + 1, p.y + 1, p.rgb});
        points.push_back({p.x + kPieceWidth - 2, p.y + kPieceHeight - 2, p.rgb});
        points.push_back({p.x + kPieceWidth + 2, p.y + kPieceHeight / 2, kBackground});
        points.push_back({p.x + kPieceWidth / 2, p.y + kPieceHeight + 2, kBackground});
    }
    points.push_back({100, 210, kRootShape});
    points.push_back({kLevelOneX + kPieceWidth / 2, kLevelOneY + kPieceHeight / 2, kLevelOne});
    points.push_back({kLevelOneX + 1, kLevelOneY + kPieceHeight - 2, kLevelOne});
    points.push_back({kLevelOneX - 2, kLevelOneY + kPieceHeight / 2, kBackground});
    auto wrong = [&](const Screenshot& s) {
        std::string out;
        if (s.width != kStageWidth || s.height != kStageHeight)
            return "window " + std::to_string(s.width) + "x" + std::to_string(s.height);
        for (const Point& p : points) {
            if (s.At(p.x, p.y) != p.rgb) {
                char line[64];
                std::snprintf(line, sizeof line, " (%d,%d) %06x not %06x", p.x, p.y, s.At(p.x, p.y), p.rgb);
                out += line;
            }
        }
        return out;
    };
    Screenshot shot;
    EXPECT_TRUE(WaitForPicture(display_, window, kPatienceMs, &shot, [&](const Screenshot& s) { return wrong(s).empty(); }))
        << wrong(shot) << "\n" << player.Errors();
    kill(player.pid, SIGTERM);
    player.Wait(10000);
}

}  // namespace
