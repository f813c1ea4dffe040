// An HTML text field showing a picture that lies beside the movie, played by the tvxplayer program as a
// person starts it (headless, its own HOME and XDG folders): the picture loads into the field, the field
// lays it out at the file's size, and the player draws it frame after frame and ends when asked.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ActionAssembler.h"
#include "MovieBuilder.h"
#include "ScriptWords.h"
#include "TimelineTags.h"
#include "bitmap/ImageFiles.h"
#include "player/TagTable.h"
#include "support/ProgramRig.h"

namespace {

namespace fs = std::filesystem;
using tvx::builder::ActionAssembler;
using tvx::builder::MovieBuilder;

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

// A 60 fps movie with one HTML field named "field" holding the text; each frame traces the size of the
// image clip "pic" inside the field and the width of the mask that cuts it to the field, as
// "w <width> h <height> mask <width>" (the mask's width empty while there is none).
std::vector<uint8_t> FieldMovie(const std::string& html) {
    MovieBuilder movie;
    movie.SetVersion(8).SetFrameRate(60 << 8).SetStageSize(240, 160);
    std::vector<uint16_t> codes;
    for (uint16_t c = 32; c < 127; ++c) codes.push_back(c);
    movie.AddTag(48, tvx::builder::FontBody(tvx::builder::FixedAdvanceFont(1, "Mono", codes, 100, 800, 200)));
    tvx::builder::EditTextFields text;
    text.id = 2;
    text.bounds = tvx::builder::RectDesc{0, 4000, 0, 3000};
    // Font, read-only, multiline, HTML, with its text.
    text.flags = 0x0001 | 0x0008 | 0x0020 | 0x0200 | 0x0080;
    text.fontId = 1;
    text.height = 240;
    text.text = html;
    movie.AddTag(tvx::kTagEditText, tvx::builder::EditTextBody(text));
    tvx::builder::PlaceDesc place;
    place.depth = 1;
    place.character = 2;
    place.name = "field";
    tvx::builder::AddPlace(movie, place);
    ActionAssembler a;
    tvx::builder::EmitWords(a, "$_root 'onEnterFrame'");
    tvx::builder::EmitFunction(a, {}, "'w~' 'field/pic' 8 getProperty + '~h~' + 'field/pic' 9 getProperty + "
                                      "'~mask~' + 'field/clipper-o-Depth0' 8 getProperty + trace");
    a.Op("setMember");
    a.Op("stop");
    movie.AddTag(tvx::kTagActions, a.Build());
    movie.ShowFrame();
    return movie.Build();
}

TEST(FieldImageProcess, APictureInAnHtmlFieldLoadsAtItsSizeAndThePlayerGoesOn) {
    tvx::testing::PrivateHome home("tvx-fieldimage");
    ASSERT_TRUE(home.Valid());
    const std::string folder = home.path + "/movies";
    fs::create_directories(folder);
    tvx::testimages::PngPicture png;
    png.width = 37;
    png.height = 23;
    png.colorType = 2;
    png.samples = tvx::testimages::PhotoSamples(37, 23, 3, 8, 11);
    WriteFile(folder + "/pic.png", tvx::testimages::WritePng(png));
    struct Case {
        const char* name;
        std::string html;
    } cases[] = {
        {"first", R"(<img src="pic.png" id="pic">beside the picture)"},
        {"last-paragraph", R"(<p>above</p><img src="pic.png" id="pic"><p>beside the picture</p>)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string movie = folder + "/" + c.name + ".tvx";
        WriteFile(movie, FieldMovie(c.html));
        tvx::testing::Program player;
        tvx::testing::Program::Options options;
        options.captureOutput = true;
        ASSERT_TRUE(player.Start({TVXPLAYER_PATH, "--headless", "--mute", "--trace", "--frames", "30", movie},
                                 home.EnvWith({"SDL_AUDIODRIVER=dummy", "SDL_VIDEODRIVER=dummy"}), options));
        const std::vector<std::string> lines = player.Rest();
        // The program ends by itself after its frames: drawing the field with its picture never stalls it.
        EXPECT_EQ(player.Wait(), 0) << player.Errors();
        ASSERT_FALSE(lines.empty()) << player.Errors();
        // The first frame runs before the picture came; from the picture's arrival on, it has its size and
        // the field has cut it to its 200-pixel frame (the mask's hairline may add a pixel or two).
        const std::string& last = lines.back();
        ASSERT_EQ(last.rfind("w 37 h 23 mask ", 0), 0u) << last;
        const double maskWidth = std::atof(last.c_str() + 15);
        EXPECT_GE(maskWidth, 200.0) << last;
        EXPECT_LE(maskWidth, 202.0) << last;
    }
}

}  // namespace
