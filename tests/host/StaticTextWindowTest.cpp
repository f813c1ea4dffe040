// Static text selected by a movie's script through its text snapshot, as a person sees it: tvxplayer plays
// the movie under the X server and the window shows the selected glyph on a yellow box, the other glyph on
// the white stage.
//
// The font's glyphs are squares of ink half the em wide in the middle of an em-square layout box; at a
// height of 800 twips each box is 40 pixels: 'a' from (20, 40) to (60, 80), its ink from (30, 50) to
// (50, 70); 'b' 40 pixels further right.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <string>
#include <vector>

#include "ActionAssembler.h"
#include "MovieBuilder.h"
#include "ScriptWords.h"
#include "ShapeTags.h"
#include "TimelineTags.h"
#include "player/TagTable.h"

// Last: the X headers define short macros (None, Bool, Status) that other headers use as names.
#include "WindowRig.h"

using namespace windowrig;
using namespace tvx::builder;

namespace {

constexpr int kW = 200, kH = 120;

std::vector<uint8_t> SelectedTextMovie() {
    MovieBuilder movie;
    movie.SetVersion(8);
    movie.SetStageSize(kW, kH).SetFrameRate(0x1800);
    movie.AddTag(tvx::kTagBackgroundColor, TagWriter().Rgb(255, 255, 255));
    FontDesc font;
    font.id = 1;
    font.flags = 0x80 | 0x04;  // layout, wide codes
    font.name = "Boxes";
    font.ascent = 1024;
    for (uint16_t code : {uint16_t('a'), uint16_t('b')}) {
        std::vector<uint8_t> shape = {0x10};
        const std::vector<uint8_t> records =
            ShapeRecordBytes(11, PolygonRecords({{256, -768}, {768, -768}, {768, -256}, {256, -256}}, 1), 1, 0);
        shape.insert(shape.end(), records.begin(), records.end());
        font.codes.push_back(code);
        font.glyphShapes.push_back(shape);
        font.advances.push_back(1024);
        font.bounds.push_back(RectDesc{0, 1024, -1024, 0});
    }
    movie.AddTag(tvx::kTagFont2, FontBody(font));
    StaticTextDesc text;
    text.id = 2;
    text.bounds = {0, 4000, 0, 2400};
    StaticTextRecord record;
    record.font = 1;
    record.height = 800;
    record.color = Rgba{20, 30, 120, 255};
    record.x = 400;
    record.y = 1600;
    record.glyphs = {{0, 800}, {1, 800}};
    text.records = {record};
    movie.AddTag(tvx::kTagStaticText, StaticTextBody(text));
    AddPlace(movie, {.depth = 1, .character = 2, .matrix = MatrixDesc()});
    ActionAssembler a;
    EmitWords(a, "'s' 0 $this 'getTextSnapshot' call setvar 16776960 1 $s 'setSelectColor' call pop "
                 "true 1 0 3 $s 'setSelected' call pop");
    movie.AddTag(tvx::kTagActions, a.Build());
    movie.ShowFrame();
    return movie.Build();
}

class StaticTextWindow : public PlayerWindow {
protected:
    Child player_;
};

TEST_F(StaticTextWindow, TheSelectedGlyphStandsOnItsHighlight) {
    ASSERT_TRUE(player_.Start({TVXPLAYER_PATH, "--mute", dir_.Write("selected.tvx", SelectedTextMovie())}, Env()));
    const Window window = WaitForWindow(5000);
    ASSERT_NE(window, 0u) << player_.Errors();
    struct Counts {
        int yellow = 0, ink = 0, white = 0, other = 0;
    };
    // The frame of a glyph box less its ink, two pixels clear of both edges; and the ink's middle.
    auto look = [](const Screenshot& s, int left) {
        Counts c;
        for (int y = 42; y < 78; ++y)
            for (int x = left + 2; x < left + 38; ++x) {
                const bool ink = x >= left + 12 && x < left + 28 && y >= 52 && y < 68;
                const bool margin = x < left + 8 || x >= left + 32 || y < 48 || y >= 72;
                if (!ink && !margin) continue;
                const uint32_t p = s.At(x, y);
                const int r = int(p >> 16 & 0xFF), g = int(p >> 8 & 0xFF), b = int(p & 0xFF);
                if (ink) {
                    c.ink += r < 40 && g < 50 && b > 100 && b < 140;
                } else if (r > 240 && g > 240 && b < 20) {
                    ++c.yellow;
                } else if (r > 240 && g > 240 && b > 240) {
                    ++c.white;
                } else {
                    ++c.other;
                }
            }
        return c;
    };
    constexpr int kMargin = 36 * 36 - 24 * 24;
    Screenshot shot;
    const bool shown = WaitForPicture(display_, window, 8000, &shot, [&](const Screenshot& s) {
        if (s.width < kW || s.height < kH) return false;
        const Counts a = look(s, 20), b = look(s, 60);
        return a.yellow == kMargin && a.ink == 16 * 16 && b.white == kMargin && b.ink == 16 * 16;
    });
    EXPECT_TRUE(shown) << player_.Errors();
    if (shot.width >= kW && shot.height >= kH) {
        const Counts a = look(shot, 20), b = look(shot, 60);
        EXPECT_EQ(a.yellow, kMargin) << "around 'a': " << a.white << " white, " << a.other << " other";
        EXPECT_EQ(a.ink, 16 * 16);
        EXPECT_EQ(b.white, kMargin) << "around 'b': " << b.yellow << " yellow, " << b.other << " other";
        EXPECT_EQ(b.ink, 16 * 16);
    }
}

}  // namespace
