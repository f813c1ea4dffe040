// The keyboard's focus as a person sees it: tvxplayer plays three buttons in a row under the X server and
// xdotool presses Tab, the arrows and Enter. The yellow focus rectangle (3 pixels wide, on the focused
// button's bounds) shows around the button Tab reached and follows the arrows; Enter presses the focused
// button, whose release action shows its mark. A movie that sets _focusrect to false shows no rectangle
// when Tab moves the focus.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <string>
#include <vector>

#include "ActionAssembler.h"
#include "ButtonTags.h"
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

constexpr int kW = 320, kH = 200;
constexpr uint32_t kBackground = 0x203040, kButton = 0x3060D0, kMark = 0xE0E0E0, kYellow = 0xFFFF00;
// Buttons 60 x 40 at x = 30, 130, 230 and y = 40; each one's mark 20 x 20 below it at y = 120.
constexpr int kButtonY = 40, kButtonW = 60, kButtonH = 40, kMarkY = 120;
constexpr int kButtonX[3] = {30, 130, 230};

Rgba ToRgba(uint32_t c) { return Rgba{uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c), 255}; }

void AddBox(MovieBuilder& movie, uint16_t id, int w, int h, uint32_t color) {
    ShapeDesc s;
    s.styles.fills = {FillStyleDesc::Solid(ToRgba(color))};
    s.records = PolygonRecords({{0, 0}, {w * 20, 0}, {w * 20, h * 20}, {0, h * 20}}, 1);
    movie.AddTag(32, ShapeBody(32, id, RectDesc{0, w * 20, 0, h * 20}, s));
}

std::vector<uint8_t> ButtonRowMovie(bool focusRect) {
    MovieBuilder movie;
    movie.SetVersion(8).SetStageSize(kW, kH).SetFrameRate(0x1800);
    movie.AddTag(tvx::kTagBackgroundColor, TagWriter().Rgb(kBackground >> 16, (kBackground >> 8) & 0xFF, kBackground & 0xFF));
    AddBox(movie, 1, kButtonW, kButtonH, kButton);
    AddBox(movie, 2, 20, 20, kMark);
    MovieBuilder mark;
    AddPlace(mark, {.depth = 1, .character = 2});
    mark.ShowFrame();
    AddSprite(movie, 3, mark);
    for (int i = 0; i < 3; ++i) {
        // The release (over-down to over-up) shows mark i.
        ActionAssembler show;
        show.PushString("mark" + std::to_string(i)).PushInt(7).PushInt(1).Op("setProperty");
        std::vector<uint8_t> bytes = show.Build();
        bytes.pop_back();
        movie.AddTag(tvx::kTagButton2, Button2Body(uint16_t(10 + i), false,
                                                   {{.states = 0x0F, .character = 1, .depth = 1}}, {{0x008, bytes}}));
        AddPlace(movie, {.depth = uint16_t(1 + i), .character = uint16_t(10 + i),
                         .matrix = MatrixDesc::Translate(kButtonX[i] * 20, kButtonY * 20)});
        AddPlace(movie, {.depth = uint16_t(10 + i), .character = 3,
                         .matrix = MatrixDesc::Translate((kButtonX[i] + 20) * 20, kMarkY * 20),
                         .name = "mark" + std::to_string(i)});
    }
    ActionAssembler a;
    for (int i = 0; i < 3; ++i) a.PushString("mark" + std::to_string(i)).PushInt(7).PushInt(0).Op("setProperty");
    if (!focusRect) {
        // _focusrect (global property 17) = false; a Selection listener shows mark 2 when the focus moves.
        a.PushString("").PushInt(17).PushInt(0).Op("setProperty");
        EmitWords(a, "'l' 0 makeObject setvar $l 'onSetFocus'");
        EmitFunction(a, {}, "'mark2' 7 1 setProperty");
        EmitWords(a, "set $l 1 $Selection 'addListener' call pop");
    }
    a.Op("stop");
    movie.AddTag(tvx::kTagActions, a.Build());
    movie.ShowFrame();
    return movie.Build();
}

class FocusWindow : public PlayerWindow {
protected:
    void SetUp() override {
        PlayerWindow::SetUp();
        if (IsSkipped()) return;
        if (access("/usr/bin/xdotool", X_OK) != 0) GTEST_SKIP() << "xdotool is not installed (scripts/install-deps)";
    }
    void Open(bool focusRect) {
        ASSERT_TRUE(player_.Start({TVXPLAYER_PATH, "--mute", dir_.Write("row.tvx", ButtonRowMovie(focusRect))}, Env()));
        window_ = WaitForWindow();
        ASSERT_NE(window_, 0u) << player_.Errors();
        Screenshot shot;
        // Up once the buttons show and the marks are hidden.
        ASSERT_TRUE(WaitForPicture(display_, window_, kPatienceMs, &shot, [](const Screenshot& s) {
            return s.width == kW && s.At(kButtonX[0] + 30, kButtonY + 20) == kButton && s.At(kButtonX[0] + 30, kMarkY + 10) == kBackground;
        }));
        ASSERT_TRUE(XdoTool({"windowfocus", "--sync", std::to_string(window_)}));
    }
    // Which button the yellow rectangle surrounds (its left, right, top and bottom strips all yellow, the
    // middle not): 0..2, -1 for none, -2 for more than one.
    static int Framed(const Screenshot& s) {
        int found = -1;
        for (int i = 0; i < 3; ++i) {
            const int x = kButtonX[i], y = kButtonY;
            const bool framed = s.At(x + 1, y + 20) == kYellow && s.At(x + kButtonW - 2, y + 20) == kYellow &&
                                s.At(x + 30, y + 1) == kYellow && s.At(x + 30, y + kButtonH - 2) == kYellow &&
                                s.At(x + 30, y + 20) == kButton;
            if (framed) found = found == -1 ? i : -2;
        }
        return found;
    }
    static bool AnyYellow(const Screenshot& s) {
        for (uint32_t p : s.pixels) {
            if (p == kYellow) return true;
        }
        return false;
    }
    static std::vector<bool> Marks(const Screenshot& s) {
        std::vector<bool> shown;
        for (int i = 0; i < 3; ++i) shown.push_back(s.At(kButtonX[i] + 30, kMarkY + 10) == kMark);
        return shown;
    }
    // Presses a key and waits for a picture the check accepts.
    bool KeyThen(const std::string& key, const std::function<bool(const Screenshot&)>& check, Screenshot* shot) {
        return XdoTool({"key", key}) && WaitForPicture(display_, window_, kPatienceMs, shot, check);
    }

    Child player_;
    Window window_ = 0;
};

TEST_F(FocusWindow, TabShowsTheRectangleArrowsMoveItAndEnterPressesTheFocusedButton) {
    Open(true);
    Screenshot shot;
    ASSERT_TRUE(TakeScreenshot(display_, window_, &shot));
    EXPECT_FALSE(AnyYellow(shot)) << "no rectangle before a key";
    EXPECT_TRUE(KeyThen("Tab", [](const Screenshot& s) { return Framed(s) == 0; }, &shot)) << Framed(shot);
    EXPECT_TRUE(KeyThen("Right", [](const Screenshot& s) { return Framed(s) == 1; }, &shot)) << Framed(shot);
    EXPECT_TRUE(KeyThen("Right", [](const Screenshot& s) { return Framed(s) == 2; }, &shot)) << Framed(shot);
    EXPECT_TRUE(KeyThen("Left", [](const Screenshot& s) { return Framed(s) == 1; }, &shot)) << Framed(shot);
    EXPECT_EQ(Marks(shot), (std::vector<bool>{false, false, false}));
    EXPECT_TRUE(KeyThen("Return", [](const Screenshot& s) { return Marks(s) == std::vector<bool>{false, true, false}; },
                        &shot));
    EXPECT_EQ(Framed(shot), 1) << "the pressed button keeps the focus";
    EXPECT_TRUE(KeyThen("shift+Tab", [](const Screenshot& s) { return Framed(s) == 0; }, &shot)) << Framed(shot);
}

TEST_F(FocusWindow, WithFocusRectFalseTabMovesTheFocusWithoutARectangle) {
    Open(false);
    Screenshot shot;
    EXPECT_TRUE(KeyThen("Tab", [](const Screenshot& s) { return Marks(s) == std::vector<bool>{false, false, true}; },
                        &shot));
    EXPECT_FALSE(AnyYellow(shot));
}

}  // namespace
