// Text as a person sees it while tvxplayer plays under the X server: static text selected by the movie's
// script through its text snapshot stands on the selection colour, and links of a style-sheet field take
// the sheet's hover style under the pointer that xdotool moves.
//
// The snapshot movie's font has squares of ink half the em wide in the middle of an em-square layout box;
// at a height of 800 twips each box is 40 pixels: 'a' from (20, 40) to (60, 80), its ink from (30, 50) to
// (50, 70); 'b' 40 pixels further right.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <functional>
#include <string>
#include <vector>

#include "ActionAssembler.h"
#include "ExampleMovies.h"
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

class TextDisplayWindow : public PlayerWindow {
protected:
    Child player_;
};

TEST_F(TextDisplayWindow, TheSelectedGlyphStandsOnItsHighlight) {
    ASSERT_TRUE(player_.Start({TVXPLAYER_PATH, "--mute", dir_.Write("selected.tvx", SelectedTextMovie())}, Env()));
    const Window window = WaitForWindow();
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
    const bool shown = WaitForPicture(display_, window, kPatienceMs, &shot, [&](const Screenshot& s) {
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

// Two links side by side and a plain word, in block letters 13.5 pixels apart from x 12: "HAT" (x),
// "CAT" (y), "MAT". The link under the pointer is red; moving to the next one gives the first its own
// colour back before the second turns red.
std::vector<uint8_t> TwoLinksMovie() {
    MovieBuilder movie;
    movie.SetVersion(8);
    movie.SetStageSize(kW, kH).SetFrameRate(0x1800);
    movie.AddTag(tvx::kTagBackgroundColor, TagWriter().Rgb(255, 255, 255));
    movie.AddTag(tvx::kTagFont2, FontBody(BlockFont(1)));
    EditTextFields f;
    f.id = 30;
    f.bounds = RectDesc{0, 3800, 0, 600};
    f.flags = uint16_t(0x0001 | 0x0100 | 0x0008 | 0x0200);  // font, embedded outlines, read-only, HTML
    f.fontId = 1;
    f.height = 360;
    movie.AddTag(tvx::kTagEditText, EditTextBody(f));
    AddPlace(movie, {.depth = 1, .character = 30, .matrix = MatrixDesc::Translate(200, 200), .name = "f"});
    ActionAssembler a;
    EmitWords(a, "'s' 0 $TextField 'StyleSheet' new setvar 'A:hover{color:#FF0000}' 1 $s 'parseCSS' call pop "
                 "$f 'styleSheet' $s set "
                 "$f 'htmlText' '<a~href=\"x\">HAT</a>~<a~href=\"y\">CAT</a>~MAT' set stop");
    movie.AddTag(tvx::kTagActions, a.Build());
    movie.ShowFrame();
    return movie.Build();
}

// Word k of the links movie covers characters 4k to 4k + 3 (its three letters), rows 10 to 40.
std::pair<int, int> Word(int k) { return {12 + int(4 * k * 13.5), 12 + int((4 * k + 3) * 13.5)}; }
int WordPixels(const Screenshot& s, int k, bool red) {
    int n = 0;
    for (int y = 10; y < 40; ++y)
        for (int x = Word(k).first; x < Word(k).second; ++x) {
            const uint32_t p = s.At(x, y);
            const int r = int(p >> 16 & 0xFF), g = int(p >> 8 & 0xFF), b = int(p & 0xFF);
            n += red ? (r > 200 && g < 60 && b < 60) : (r < 60 && g < 60 && b < 60);
        }
    return n;
}
// Only word `hot` red (-1: none), every other word wholly black.
std::function<bool(const Screenshot&)> OnlyWordRed(int hot) {
    return [hot](const Screenshot& s) {
        if (s.width < kW || s.height < kH) return false;
        for (int k = 0; k < 3; ++k) {
            const bool red = k == hot;
            if (WordPixels(s, k, red) < 40 || WordPixels(s, k, !red) != 0) return false;
        }
        return true;
    };
}
std::string DescribeWords(const Screenshot& s) {
    std::string out;
    for (int k = 0; k < 3 && s.width >= kW && s.height >= kH; ++k)
        out += "word " + std::to_string(k) + ": " + std::to_string(WordPixels(s, k, true)) + " red, " +
               std::to_string(WordPixels(s, k, false)) + " black; ";
    return out;
}

TEST_F(TextDisplayWindow, MovingToTheNextLinkRestoresTheFirst) {
    if (access("/usr/bin/xdotool", X_OK) != 0) GTEST_SKIP() << "xdotool is not installed (scripts/install-deps)";
    ASSERT_TRUE(player_.Start({TVXPLAYER_PATH, "--mute", dir_.Write("links.tvx", TwoLinksMovie())}, Env()));
    const Window window = WaitForWindow();
    ASSERT_NE(window, 0u) << player_.Errors();
    Screenshot shot;
    ASSERT_TRUE(WaitForPicture(display_, window, kPatienceMs, &shot, OnlyWordRed(-1))) << DescribeWords(shot);
    auto moveTo = [&](int k) {
        const int x = (Word(k).first + Word(k).second) / 2;
        return XdoTool({"mousemove", "--window", std::to_string(window), std::to_string(x), "25"});
    };
    ASSERT_TRUE(moveTo(0));
    EXPECT_TRUE(WaitForPicture(display_, window, kPatienceMs, &shot, OnlyWordRed(0))) << "over the first link: " << DescribeWords(shot);
    ASSERT_TRUE(moveTo(1));
    EXPECT_TRUE(WaitForPicture(display_, window, kPatienceMs, &shot, OnlyWordRed(1))) << "over the second link: " << DescribeWords(shot);
    ASSERT_TRUE(moveTo(2));
    EXPECT_TRUE(WaitForPicture(display_, window, kPatienceMs, &shot, OnlyWordRed(-1))) << "over the plain word: " << DescribeWords(shot);
}

// The window opens under a pointer that rests where the first link comes: its only move, the entering
// one, reaches the player before the movie has started, and the link still shows its hover style.
TEST_F(TextDisplayWindow, ALinkUnderAPointerAtRestShowsItsHover) {
    Display* d = display_;
    const Window root = DefaultRootWindow(d);
    const std::string movie = dir_.Write("links.tvx", TwoLinksMovie());
    // Where the window opens (the same place each time, there being no window manager): seen once.
    int left = 0, top = 0;
    {
        Child first;
        ASSERT_TRUE(first.Start({TVXPLAYER_PATH, "--mute", movie}, Env()));
        const Window window = WaitForWindow();
        ASSERT_NE(window, 0u) << first.Errors();
        Window child = 0;
        ASSERT_TRUE(XTranslateCoordinates(d, window, root, 0, 0, &left, &top, &child));
        first.Signal(SIGTERM);
        first.Wait();
        ASSERT_TRUE(tvx::testing::WaitUntil([&] { return FindWindowTitled(d, root, "Brambletun Tavro Player 8") == 0; }));
    }
    const int x = (Word(0).first + Word(0).second) / 2, y = 25;
    XWarpPointer(d, 0, root, 0, 0, 0, 0, left + x, top + y);
    XSync(d, False);
    ASSERT_TRUE(player_.Start({TVXPLAYER_PATH, "--mute", movie}, Env()));
    const Window window = WaitForWindow();
    ASSERT_NE(window, 0u) << player_.Errors();
    Window rootBack = 0, child = 0;
    int rootX = 0, rootY = 0, windowX = 0, windowY = 0;
    unsigned int mask = 0;
    ASSERT_TRUE(XQueryPointer(d, window, &rootBack, &child, &rootX, &rootY, &windowX, &windowY, &mask));
    ASSERT_EQ(std::make_pair(windowX, windowY), std::make_pair(x, y)) << "the window did not open around the pointer";
    Screenshot shot;
    EXPECT_TRUE(WaitForPicture(display_, window, kPatienceMs, &shot, OnlyWordRed(0))) << DescribeWords(shot);
}

}  // namespace
