// The window's menu bar and its place on the screen as a person meets them: tvxplayer under the test's
// own Xvfb, driven by XTest and xdotool. Alt with a title's letter opens that menu while a movie plays; a
// click on another title, or the pointer moved along the bar, switches the open menu; full screen and
// back puts the window where it was; a small stage (a 120x80 picture, an MP3 file) gets a window wide
// enough for every title; the Open dialog's chooser starts in the movie's folder.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <fnmatch.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "ActionAssembler.h"
#include "ButtonTags.h"
#include "MovieBuilder.h"
#include "ScriptWords.h"
#include "ShapeTags.h"
#include "TimelineTags.h"
#include "../bitmap/ImageFiles.h"
#include "host/MenuBarStrip.h"
#include "host/MenuView.h"
#include "host/PopupMenu.h"
#include "sound/Mp3Corpus.h"
#include "sys/DeviceFonts.h"

// Last: the X headers define short macros (None, Bool, Status) that other headers use as names.
#include "WindowRig.h"
#include <X11/extensions/XTest.h>

using namespace windowrig;
using tvx::builder::ActionAssembler;
using tvx::builder::MovieBuilder;

namespace {

constexpr int kStageWidth = 300, kStageHeight = 200;
constexpr uint32_t kBackground = 0xC03020;

// A movie of twenty frames a second on a red stage of the size, with nothing in it yet.
MovieBuilder RedStage(int width, int height) {
    MovieBuilder movie;
    movie.SetVersion(8).SetFrameRate(20 << 8).SetStageSize(width, height);
    movie.AddTag(9, tvx::builder::TagWriter().Rgb(kBackground >> 16, (kBackground >> 8) & 0xFF, kBackground & 0xFF));
    return movie;
}

// A red stage that plays twenty frames (a second) and then traces "played" and stops; "ready" at its
// first frame.
std::vector<uint8_t> PlayingMovie() {
    MovieBuilder movie = RedStage(kStageWidth, kStageHeight);
    ActionAssembler first;
    tvx::builder::EmitWords(first, "'ready' 1 'trace' callf pop");
    movie.AddTag(12, first.Build());
    for (int i = 0; i < 20; ++i) movie.ShowFrame();
    ActionAssembler last;
    tvx::builder::EmitWords(last, "stop 'played' 1 'trace' callf pop");
    movie.AddTag(12, last.Build());
    movie.ShowFrame();
    return movie.Build();
}

// A red stage stopped on its first frame: "ready", then every key a Key listener hears, as "down N" or
// "up N" (Key.getCode()), where asked followed by Key.isDown(17) ("down 67 true"), and every press of the
// mouse, as "press X Y" (stage pixels).
std::vector<uint8_t> TracingMovie(bool tellsCtrl = false) {
    MovieBuilder movie = RedStage(kStageWidth, kStageHeight);
    const std::string code =
        std::string("0 $Key 'getCode' call + ") + (tellsCtrl ? "'~' + 17 1 $Key 'isDown' call + " : "");
    ActionAssembler a;
    tvx::builder::EmitWords(a, "stop 'k' 0 makeObject setvar $k 'onKeyDown'");
    tvx::builder::EmitFunction(a, {}, "'down~' " + code + "1 'trace' callf pop");
    tvx::builder::EmitWords(a, "set $k 'onKeyUp'");
    tvx::builder::EmitFunction(a, {}, "'up~' " + code + "1 'trace' callf pop");
    tvx::builder::EmitWords(a, "set $k 'onMouseDown'");
    tvx::builder::EmitFunction(a, {}, "'press~' $_root ._xmouse + '~' + $_root ._ymouse + 1 'trace' callf pop");
    tvx::builder::EmitWords(a, "set $k 1 $Key 'addListener' call pop $k 1 $Mouse 'addListener' call pop "
                               "'ready' 1 'trace' callf pop");
    movie.AddTag(12, a.Build());
    movie.ShowFrame();
    return movie.Build();
}

// A red stage stopped on its first frame: "ready", then every press and release of the mouse a Mouse
// listener hears, as "press X Y" and "release X Y" (stage pixels). Wider than File's menu. With a button,
// a grey one at kTopButton, under where the bar's strip shows, whose press traces "button".
constexpr int kPairsWidth = 500, kPairsHeight = 300;
constexpr int kTopButton[4] = {140, 0, 40, 20};
std::vector<uint8_t> ClickPairsMovie(bool withButton = false) {
    MovieBuilder movie = RedStage(kPairsWidth, kPairsHeight);
    if (withButton) {
        const auto [x, y, w, h] = kTopButton;
        tvx::builder::ShapeDesc box;
        box.styles.fills = {tvx::builder::FillStyleDesc::Solid(tvx::builder::Rgba{128, 128, 128, 255})};
        box.records = tvx::builder::PolygonRecords(
            {{x * 20, y * 20}, {(x + w) * 20, y * 20}, {(x + w) * 20, (y + h) * 20}, {x * 20, (y + h) * 20}}, 1);
        movie.AddTag(32, tvx::builder::ShapeBody(32, 1, {x * 20, (x + w) * 20, y * 20, (y + h) * 20}, box));
        ActionAssembler press;
        tvx::builder::EmitWords(press, "'button' 1 'trace' callf pop");
        std::vector<uint8_t> pressBytes = press.Build();
        pressBytes.pop_back();
        movie.AddTag(34, tvx::builder::Button2Body(2, false, {{.states = 15, .character = 1, .depth = 1}},
                                                   {{.conditions = 0x004, .actions = pressBytes}}));
        tvx::builder::AddPlace(movie, {.depth = 1, .character = 2});
    }
    ActionAssembler a;
    tvx::builder::EmitWords(a, "stop 'm' 0 makeObject setvar $m 'onMouseDown'");
    tvx::builder::EmitFunction(a, {}, "'press~' $_root ._xmouse + '~' + $_root ._ymouse + 1 'trace' callf pop");
    tvx::builder::EmitWords(a, "set $m 'onMouseUp'");
    tvx::builder::EmitFunction(a, {}, "'release~' $_root ._xmouse + '~' + $_root ._ymouse + 1 'trace' callf pop");
    tvx::builder::EmitWords(a, "set $m 1 $Mouse 'addListener' call pop 'ready' 1 'trace' callf pop");
    movie.AddTag(12, a.Build());
    movie.ShowFrame();
    return movie.Build();
}

// Where the bar's titles lie in the window (x from, x to), as the strip lays them out with the font the
// player uses.
struct Titles {
    std::vector<int> left, right;
    int width = 0;
};
Titles BarTitles() {
    tvx::PopupMenu bar;
    bar.Load(602);
    tvx::DeviceFont* font = tvx::DeviceFont::Open("_sans", false, false);
    tvx::MenuBarStrip strip;
    strip.Layout(&bar, font);
    delete font;
    Titles t;
    for (int i = 0; i < strip.Count(); ++i) {
        t.left.push_back(strip.TitleLeft(i));
        t.right.push_back(strip.TitleRight(i));
    }
    t.width = strip.Width();
    return t;
}

// The lit title's span in the strip's top row (x from, x to); {-1, -1} when none is lit.
std::pair<int, int> LitSpan(const Screenshot& s) {
    int from = -1, to = -1;
    for (int x = 0; x < s.width && s.height > 3; ++x) {
        if (s.At(x, 3) != tvx::MenuView::kHighlight) continue;
        if (from < 0) from = x;
        to = x + 1;
    }
    return {from, to};
}

// Text drawn in a title: pixels well away from the strip's and the highlight's colours.
bool TitleHasText(const Screenshot& s, int left, int right) {
    for (int y = 3; y < tvx::MenuBarStrip::kHeight - 3 && y < s.height; ++y) {
        for (int x = left + 2; x < right - 2 && x < s.width; ++x) {
            const uint32_t c = s.At(x, y);
            if (c != tvx::MenuBarStrip::kBackground && c != tvx::MenuView::kHighlight) return true;
        }
    }
    return false;
}

class MenuBarWindow : public PlayerWindow {
protected:
    void SetUp() override {
        PlayerWindow::SetUp();
        if (IsSkipped()) return;
        if (access("/usr/bin/xdotool", X_OK) != 0) GTEST_SKIP() << "xdotool is not installed (scripts/install-deps)";
        titles_ = BarTitles();
        ASSERT_EQ(titles_.left.size(), 4u);
    }
    void TearDown() override {
        if (player_.pid > 0 && !player_.Ended()) {
            XdoTool({"windowfocus", "--sync", std::to_string(window_)});
            XdoTool({"key", "ctrl+q"});
            EXPECT_EQ(player_.Wait(), 0) << player_.Errors();
        }
    }
    // Starts the player on a file (none: without a movie), waits for its window and gives it the keyboard.
    void Start(const std::string& file, const std::vector<std::string>& more = {}, const std::string& folder = "") {
        Child::Options options;
        options.captureOutput = true;
        options.workingFolder = folder;
        std::vector<std::string> env = Env();
        env.insert(env.end(), more.begin(), more.end());
        std::vector<std::string> argv = {TVXPLAYER_PATH, "--trace", "--mute"};
        if (!file.empty()) argv.push_back(file);
        ASSERT_TRUE(player_.Start(argv, env, options));
        window_ = WaitForWindow();
        ASSERT_NE(window_, 0u) << player_.Errors();
        ASSERT_TRUE(XdoTool({"windowfocus", "--sync", std::to_string(window_)}));
    }
    void Origin(Window w, int* x, int* y) {
        Window child;
        XTranslateCoordinates(display_, w, DefaultRootWindow(display_), 0, 0, x, y, &child);
    }
    bool Size(int* width, int* height) {
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(display_, window_, &attributes)) return false;
        *width = attributes.width;
        *height = attributes.height;
        return true;
    }
    // The pointer to a point of the window, then a press and release there, as a person clicks.
    void MoveTo(int x, int y) {
        int rx = 0, ry = 0;
        Window child;
        XTranslateCoordinates(display_, window_, DefaultRootWindow(display_), x, y, &rx, &ry, &child);
        XTestFakeMotionEvent(display_, DefaultScreen(display_), rx, ry, CurrentTime);
        XFlush(display_);
    }
    void Click(int x, int y) {
        MoveTo(x, y);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        XTestFakeButtonEvent(display_, 1, True, CurrentTime);
        XFlush(display_);
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        XTestFakeButtonEvent(display_, 1, False, CurrentTime);
        XFlush(display_);
    }
    Window Menu() { return FindWindowTitled(display_, DefaultRootWindow(display_), "tvxplayer menu"); }
    // Another program's window (this connection's), kOtherSize square, at the screen's corner farthest from
    // the player's window, hearing the events of `events`; its place in *x, *y. The player's window has
    // the keyboard again after (a window manager gives a new window the keyboard).
    static constexpr int kOtherSize = 80;
    Window AnotherProgramsWindow(long events, int* x, int* y) {
        int wx = 0, wy = 0, w = 0, h = 0;
        Origin(window_, &wx, &wy);
        EXPECT_TRUE(Size(&w, &h));
        const int sw = DisplayWidth(display_, DefaultScreen(display_));
        const int sh = DisplayHeight(display_, DefaultScreen(display_));
        const bool right = wx + w / 2 < sw / 2, below = wy + h / 2 < sh / 2;
        XSizeHints hints{};
        hints.flags = USPosition | USSize;
        hints.x = right ? sw - kOtherSize - 20 : 20;
        hints.y = below ? sh - kOtherSize - 20 : 20;
        hints.width = hints.height = kOtherSize;
        const Window other = XCreateSimpleWindow(display_, DefaultRootWindow(display_), hints.x, hints.y, kOtherSize,
                                                 kOtherSize, 0, 0, WhitePixel(display_, DefaultScreen(display_)));
        XSetWMNormalHints(display_, other, &hints);
        XSelectInput(display_, other, events);
        XMapRaised(display_, other);
        XSync(display_, False);
        EXPECT_TRUE(tvx::testing::WaitUntil([&] {
            XWindowAttributes a{};
            return XGetWindowAttributes(display_, other, &a) && a.map_state == IsViewable;
        })) << "the other window shows";
        EXPECT_TRUE(tvx::testing::WaitUntil([&] {
            Origin(other, x, y);
            return *x + kOtherSize <= wx || *x >= wx + w || *y + kOtherSize <= wy || *y >= wy + h;
        })) << "the other window stands beside the player's";
        EXPECT_TRUE(XdoTool({"windowfocus", "--sync", std::to_string(window_)}));
        return other;
    }
    // The window that has the keyboard.
    Window Focus() {
        Window focused = 0;
        int revert = 0;
        XGetInputFocus(display_, &focused, &revert);
        return focused;
    }
    // The title lit in the strip is `title` and its menu's popup stands below it, on the screen.
    ::testing::AssertionResult AwaitOpen(int title) {
        Screenshot shot;
        const int left = titles_.left[title], right = titles_.right[title];
        const bool lit = WaitForPicture(display_, window_, kPatienceMs, &shot, [&](const Screenshot& s) {
            const auto span = LitSpan(s);
            return span.first == left && span.second == right;
        });
        if (!lit) {
            const auto span = LitSpan(shot);
            return ::testing::AssertionFailure() << "title " << title << " [" << left << ", " << right
                                                 << ") is not lit; lit: [" << span.first << ", " << span.second << ")";
        }
        int wx = 0, wy = 0, mx = 0, my = 0;
        Origin(window_, &wx, &wy);
        XWindowAttributes a{};
        const int screenWidth = DisplayWidth(display_, DefaultScreen(display_));
        const int screenHeight = DisplayHeight(display_, DefaultScreen(display_));
        // The popup of that title: below the strip from the title's left, or, where that would leave the
        // screen, ending where the title ends, and above the bar.
        const bool placed = tvx::testing::WaitUntil([&] {
            const Window menu = Menu();
            if (menu == 0 || !XGetWindowAttributes(display_, menu, &a)) return false;
            Origin(menu, &mx, &my);
            const int x = wx + left + a.width <= screenWidth ? wx + left : std::max(0, wx + right - a.width);
            const int below = wy + tvx::MenuBarStrip::kHeight;
            const int y = below + a.height <= screenHeight ? below : wy - a.height >= 0 ? wy - a.height : screenHeight - a.height;
            return my == y && mx == x;
        });
        if (!placed)
            return ::testing::AssertionFailure() << "title " << title << ": no menu below it: at (" << mx << ", " << my
                                                 << "), " << a.width << " wide, under a window at (" << wx << ", " << wy << ")";
        return ::testing::AssertionSuccess();
    }
    // No menu, and the strip gone from over the playing stage.
    bool AwaitClosed() {
        Screenshot shot;
        return tvx::testing::WaitUntil([&] { return Menu() == 0; }) &&
               WaitForPicture(display_, window_, kPatienceMs, &shot,
                              [](const Screenshot& s) { return s.width > 5 && s.At(s.width - 5, 5) == kBackground; });
    }

    Child player_;
    Window window_ = 0;
    Titles titles_;
};

// The letters of File, View, Control and Help open their menus on a movie that has played for a second,
// without the bar having been opened before (they used to do nothing until F10 had opened it once).
TEST_F(MenuBarWindow, AltWithATitlesLetterOpensItsMenuWhileAMoviePlays) {
    Start(dir_.Write("playing.tvx", PlayingMovie()));
    ASSERT_EQ(player_.Line(), "ready");
    ASSERT_EQ(player_.Line(), "played");
    const char* keys[] = {"alt+f", "alt+v", "alt+c", "alt+h"};
    for (int title = 0; title < 4; ++title) {
        SCOPED_TRACE(keys[title]);
        ASSERT_TRUE(XdoTool({"key", keys[title]}));
        EXPECT_TRUE(AwaitOpen(title));
        ASSERT_TRUE(XdoTool({"key", "Escape"}));
        EXPECT_TRUE(AwaitClosed());
    }
}

// With a menu of the bar open, the pointer moved along the bar opens each title's menu in turn (it used to
// leave the first open), and a click on the title it opened closes that menu at once (it used to take two
// clicks). A click on another title, the pointer resting there, opens that title's menu (it used to close
// every menu), and a click on it then closes it.
TEST_F(MenuBarWindow, AClickOrThePointerOnAnotherTitleSwitchesTheOpenMenu) {
    Start(dir_.Write("playing.tvx", PlayingMovie()));
    ASSERT_EQ(player_.Line(), "ready");
    auto middle = [&](int title) { return (titles_.left[title] + titles_.right[title]) / 2; };
    MoveTo(kStageWidth / 2, kStageHeight / 2);
    ASSERT_TRUE(XdoTool({"key", "F10"}));
    ASSERT_TRUE(AwaitOpen(0));
    for (const int title : {1, 2, 3, 0, 1}) {
        MoveTo(middle(title), tvx::MenuBarStrip::kHeight / 2);
        EXPECT_TRUE(AwaitOpen(title)) << "the pointer moved onto title " << title;
    }
    Click(middle(1), tvx::MenuBarStrip::kHeight / 2);
    EXPECT_TRUE(AwaitClosed()) << "one click on the title the pointer opened closes its menu";
    // A pointer resting where Control's title appears takes nothing from F10's File until it moves.
    MoveTo(middle(2), tvx::MenuBarStrip::kHeight / 2);
    ASSERT_TRUE(XdoTool({"key", "F10"}));
    EXPECT_TRUE(AwaitOpen(0));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(AwaitOpen(0)) << "the resting pointer took the bar to its title";
    Click(middle(2), tvx::MenuBarStrip::kHeight / 2);
    EXPECT_TRUE(AwaitOpen(2)) << "a click on Control while File is open";
    // Still open a moment later: the press did not close what it opened.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(AwaitOpen(2)) << "the click on Control closed it";
    Click(middle(2), tvx::MenuBarStrip::kHeight / 2);
    EXPECT_TRUE(AwaitClosed()) << "a second click on the open title closes its menu";
}

// Up and Down pass over grayed items, and a menu opened from the keyboard lights its first item that is not
// grayed (both used to light grayed items). On a movie of one frame stopped on it, View's Zoom Out and
// Control's Play, Rewind, Step Back and Loop are grayed; which rows are is read from each menu as drawn.
TEST_F(MenuBarWindow, TheKeysPassOverGrayedItems) {
    Start(dir_.Write("tracing.tvx", TracingMovie()));
    ASSERT_EQ(player_.Line(), "ready");
    tvx::PopupMenu bar;
    ASSERT_TRUE(bar.Load(602));
    auto middle = [&](int title) { return (titles_.left[title] + titles_.right[title]) / 2; };
    auto near = [](uint32_t a, uint32_t b, int tolerance) {
        for (int shift = 0; shift < 24; shift += 8)
            if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > tolerance) return false;
        return true;
    };
    struct Row {
        int item, top;
    };
    for (const int title : {1, 2}) {
        SCOPED_TRACE(title);
        tvx::MenuView view;
        view.Layout(bar.At(title)->submenu, nullptr);
        std::vector<Row> rows;
        for (int i = 0; i < bar.At(title)->submenu->Count(); ++i)
            if (bar.At(title)->submenu->At(i)->id != 0) rows.push_back({i, view.ItemTop(i)});
        // The item whose row is lit, -1 for none.
        auto lit = [&](const Screenshot& s) {
            for (const Row& r : rows) {
                int n = 0;
                for (int x = 0; x < s.width; ++x) n += s.At(x, r.top + tvx::MenuView::kItemHeight / 2) == tvx::MenuView::kHighlight;
                if (n > s.width / 2) return r.item;
            }
            return -1;
        };
        // Opened by the pointer, nothing is lit: the items drawn in the text's colour are those not grayed.
        MoveTo(kStageWidth / 2, kStageHeight / 2);
        ASSERT_TRUE(XdoTool({"key", "F10"}));
        ASSERT_TRUE(AwaitOpen(0));
        MoveTo(middle(title), tvx::MenuBarStrip::kHeight / 2);
        ASSERT_TRUE(AwaitOpen(title));
        Screenshot shot;
        ASSERT_TRUE(WaitForPicture(display_, Menu(), kPatienceMs, &shot, [&](const Screenshot& s) {
            return s.height >= view.Height() && lit(s) == -1;
        }));
        std::vector<int> enabled;
        int grayed = 0;
        for (const Row& r : rows) {
            int dark = 0, gray = 0;
            for (int y = r.top; y < r.top + tvx::MenuView::kItemHeight; ++y)
                for (int x = 0; x < shot.width; ++x) {
                    dark += near(shot.At(x, y), tvx::MenuView::kText, 40);
                    gray += near(shot.At(x, y), tvx::MenuView::kGrayedText, 12);
                }
            if (dark > 10) enabled.push_back(r.item);
            grayed += dark <= 10 && gray > 10;
        }
        ASSERT_FALSE(enabled.empty());
        ASSERT_GT(grayed, 0) << "a grayed item to pass over";
        ASSERT_TRUE(XdoTool({"key", "Escape"}));
        ASSERT_TRUE(AwaitClosed());
        ASSERT_TRUE(XdoTool({"key", title == 1 ? "alt+v" : "alt+c"}));
        ASSERT_TRUE(AwaitOpen(title));
        const size_t n = enabled.size();
        for (size_t k = 0; k <= n; ++k) {
            if (k > 0) {
                ASSERT_TRUE(XdoTool({"key", "Down"}));
            }
            EXPECT_TRUE(WaitForPicture(display_, Menu(), kPatienceMs, &shot, [&](const Screenshot& s) { return lit(s) == enabled[k % n]; }))
                << "after " << k << " Down: item " << lit(shot) << " is lit, not " << enabled[k % n];
        }
        ASSERT_TRUE(XdoTool({"key", "Up"}));
        EXPECT_TRUE(WaitForPicture(display_, Menu(), kPatienceMs, &shot, [&](const Screenshot& s) { return lit(s) == enabled[n - 1]; }))
            << "after Up: item " << lit(shot) << " is lit";
        ASSERT_TRUE(XdoTool({"key", "Escape"}));
        ASSERT_TRUE(AwaitClosed());
    }
}

// A key with Ctrl pressed while a menu is open is no item's letter: the menu closes and the key does what
// it does outside it. F10 then Ctrl+C used to run File > Close (the movie gone), F10 then Ctrl+X Exit, and
// Ctrl+Q in the context menu opened Quality. Alt with another title's letter opens that title's menu.
TEST_F(MenuBarWindow, ACtrlOrAltKeyInAnOpenMenuDoesWhatItDoesOutsideIt) {
    Start(dir_.Write("tracing.tvx", TracingMovie()));
    ASSERT_EQ(player_.Line(), "ready");
    const Window clipboardOwner = ClipboardOwner();
    for (const char* key : {"ctrl+c", "ctrl+x"}) {
        SCOPED_TRACE(key);
        ASSERT_TRUE(XdoTool({"key", "F10"}));
        ASSERT_TRUE(AwaitOpen(0));
        ASSERT_TRUE(XdoTool({"key", key}));
        ASSERT_TRUE(AwaitClosed()) << "the menu is gone and the movie still shows";
        // The movie hears the letter, as it does with no menu open.
        const std::string letter = std::string("down ") + (key[5] == 'c' ? "67" : "88");
        std::string line;
        while ((line = player_.Line()) != "" && line != letter) {
        }
        EXPECT_EQ(line, letter);
        EXPECT_FALSE(player_.Ended());
    }
    EXPECT_EQ(ClipboardOwner(), clipboardOwner) << "the clipboard was taken";
    ASSERT_TRUE(XdoTool({"key", "F10"}));
    ASSERT_TRUE(AwaitOpen(0));
    ASSERT_TRUE(XdoTool({"key", "alt+v"}));
    EXPECT_TRUE(AwaitOpen(1)) << "Alt+V while File is open";
    ASSERT_TRUE(XdoTool({"key", "alt+h"}));
    EXPECT_TRUE(AwaitOpen(3)) << "Alt+H while View is open";
    ASSERT_TRUE(XdoTool({"key", "Escape"}));
    EXPECT_TRUE(AwaitClosed());
    // Ctrl+Q in the context menu ends the program, as it does outside the menu.
    MoveTo(kStageWidth / 2, kStageHeight / 2);
    XTestFakeButtonEvent(display_, 3, True, CurrentTime);
    XTestFakeButtonEvent(display_, 3, False, CurrentTime);
    XFlush(display_);
    ASSERT_TRUE(tvx::testing::WaitUntil([&] { return Menu() != 0; })) << "a right click opens the context menu";
    ASSERT_TRUE(XdoTool({"key", "ctrl+q"}));
    EXPECT_EQ(player_.Wait(), 0) << player_.Errors();
}

// A movie hears both halves of a key or neither: Alt of Alt+F, which opened File, goes up for it after the
// menu took the keyboard, and Ctrl of Ctrl+O after the Open dialog was cancelled (the movie used to hear
// them go down only); the letters the menu and the dialog took it hears neither way.
TEST_F(MenuBarWindow, AMovieHearsTheModifierOfAKeyThatOpenedAMenuOrADialogGoUp) {
    // A key held on a loaded machine would repeat, and the movie rightly hear it go down again.
    NoKeyRepeat noRepeat(display_);
    Start(dir_.Write("tracing.tvx", TracingMovie()));
    ASSERT_EQ(player_.Line(), "ready");
    // What the movie heard until the release of M, typed as a marker. A held key may be heard going down
    // again (the window system tells of a key held as the window takes the keyboard, and of it again):
    // such repeats count once.
    auto heard = [&] {
        EXPECT_TRUE(XdoTool({"windowfocus", "--sync", std::to_string(window_)}));
        EXPECT_TRUE(XdoTool({"key", "m"}));
        std::vector<std::string> lines;
        for (std::string line; (line = player_.Line()) != "";) {
            if (lines.empty() || line != lines.back() || line.rfind("down ", 0) != 0) lines.push_back(line);
            if (line == "up 77") break;
        }
        return lines;
    };
    ASSERT_TRUE(XdoTool({"key", "alt+f"}));
    ASSERT_TRUE(AwaitOpen(0));
    ASSERT_TRUE(XdoTool({"key", "Escape"}));
    ASSERT_TRUE(AwaitClosed());
    EXPECT_EQ(heard(), (std::vector<std::string>{"down 18", "up 18", "down 77", "up 77"})) << "Alt+F";
    // The desktop's Open dialog (no answers here): the keys are released while it comes up.
    ASSERT_TRUE(XdoTool({"key", "ctrl+o"}));
    Window dialog = 0;
    ASSERT_TRUE(tvx::testing::WaitUntil([&] { return (dialog = FindWindowTitled(display_, DefaultRootWindow(display_), "Open")) != 0; }))
        << "Ctrl+O opens the Open dialog";
    XSetInputFocus(display_, dialog, RevertToParent, CurrentTime);
    XFlush(display_);
    ASSERT_TRUE(XdoTool({"key", "Escape"}));
    ASSERT_TRUE(tvx::testing::WaitUntil([&] { return FindWindowTitled(display_, DefaultRootWindow(display_), "Open") == 0; }))
        << "Escape cancels it";
    EXPECT_EQ(heard(), (std::vector<std::string>{"down 17", "up 17", "down 77", "up 77"})) << "Ctrl+O";
}

// A key that closes a menu reaches the movie as it does with no menu open, in the order it was pressed: F10
// then Ctrl held over C gives Ctrl down, then C down and up with Ctrl held (whose up a version-8 movie does
// not hear, the last key pressed being C). C used to come first, with Ctrl not held, and Ctrl went down and
// up after it. Ctrl, then Shift, held over X go down in that order (Shift used to come first whenever), and
// Shift, then Ctrl, too, with Ctrl not down for Shift's down (it used to read down already).
TEST_F(MenuBarWindow, AKeyThatClosesAMenuReachesTheMovieAfterItsModifier) {
    NoKeyRepeat noRepeat(display_);
    Start(dir_.Write("tracing.tvx", TracingMovie(true)));
    ASSERT_EQ(player_.Line(), "ready");
    // What the movie heard until the release of M, typed as a marker.
    auto heard = [&] {
        EXPECT_TRUE(XdoTool({"key", "m"}));
        std::vector<std::string> lines;
        for (std::string line; (line = player_.Line()) != "";) {
            lines.push_back(line);
            if (line.rfind("up 77", 0) == 0) break;
        }
        return lines;
    };
    struct Case {
        const char* name;
        std::vector<std::string> keys;  // xdotool's "key ctrl+c" lets go of Ctrl before C
        std::vector<std::string> heard;
    };
    const Case cases[] = {
        {"Ctrl over C",
         {"keydown", "ctrl", "key", "c", "keyup", "ctrl"},
         {"down 17 true", "down 67 true", "up 67 true"}},
        {"Ctrl, then Shift, over X",
         {"keydown", "ctrl", "keydown", "shift", "key", "x", "keyup", "shift", "keyup", "ctrl"},
         {"down 17 true", "down 16 true", "down 88 true", "up 88 true"}},
        {"Shift, then Ctrl, over X",
         {"keydown", "shift", "keydown", "ctrl", "key", "x", "keyup", "ctrl", "keyup", "shift"},
         {"down 16 false", "down 17 true", "down 88 true", "up 88 true"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> pressed = c.heard;
        pressed.insert(pressed.end(), {"down 77 false", "up 77 false"});
        ASSERT_TRUE(XdoTool(c.keys));
        EXPECT_EQ(heard(), pressed) << "with no menu open";
        ASSERT_TRUE(XdoTool({"key", "F10"}));
        ASSERT_TRUE(AwaitOpen(0));
        ASSERT_TRUE(XdoTool(c.keys));
        ASSERT_TRUE(AwaitClosed());
        EXPECT_EQ(heard(), pressed) << "closing File";
    }
}

// With no window manager to give it, a dialog the program opens takes the keyboard as it appears, and the
// player's window has it again once the dialog is gone: Escape cancels the Open dialog, a location typed in it
// and Enter open that movie, and the movie hears the next key. The keys used to reach neither the dialog nor
// the movie until the dialog was clicked.
TEST_F(MenuBarWindow, ADialogTakesTheKeyboardAndGivesItBack) {
    NoKeyRepeat noRepeat(display_);
    Start(dir_.Write("tracing.tvx", TracingMovie()));
    ASSERT_EQ(player_.Line(), "ready");
    const std::string second = dir_.Write("second.tvx", TracingMovie());
    auto focus = [&] {
        Window focused = 0;
        int revert = 0;
        XGetInputFocus(display_, &focused, &revert);
        return focused;
    };
    auto dialog = [&] { return FindWindowTitled(display_, DefaultRootWindow(display_), "Open"); };
    for (const bool typed : {false, true}) {
        SCOPED_TRACE(typed ? "a location typed" : "Escape");
        ASSERT_TRUE(XdoTool({"key", "ctrl+o"}));
        Window shown = 0;
        ASSERT_TRUE(tvx::testing::WaitUntil([&] { return (shown = dialog()) != 0; })) << "Ctrl+O opens the Open dialog";
        ASSERT_TRUE(tvx::testing::WaitUntil([&] { return focus() == shown; }))
            << "the dialog has no keyboard: the focus is on " << focus() << ", the player's window is " << window_;
        if (typed) {
            ASSERT_TRUE(XdoTool({"type", "--delay", "40", second}));
            ASSERT_TRUE(XdoTool({"key", "Return"}));
        } else {
            ASSERT_TRUE(XdoTool({"key", "Escape"}));
        }
        ASSERT_TRUE(tvx::testing::WaitUntil([&] { return dialog() == 0; })) << "the keys closed the dialog";
        EXPECT_TRUE(tvx::testing::WaitUntil([&] { return focus() == window_; }))
            << "the player's window has no keyboard: the focus is on " << focus();
        std::string line;
        if (typed) {
            while ((line = player_.Line()) != "" && line != "ready") {
            }
            EXPECT_EQ(line, "ready") << "the typed movie opened";
        }
        ASSERT_TRUE(XdoTool({"key", "m"}));
        while ((line = player_.Line()) != "" && line != "down 77") {
        }
        EXPECT_EQ(line, "down 77") << "the movie hears the key typed after the dialog";
    }
}

// A mouse user reaches the bar while a movie plays: the strip shows while the pointer rests at the window's
// top edge and stays while it is over the strip, where a click on a title opens its menu and another closes
// it; it goes when the pointer leaves it (it used to show only for F10 and the Alt keys). Hidden, it takes
// no click from the movie.
TEST_F(MenuBarWindow, ThePointerAtTheTopEdgeShowsTheBarWhileAMoviePlays) {
    Start(dir_.Write("tracing.tvx", TracingMovie()));
    ASSERT_EQ(player_.Line(), "ready");
    const int x = kStageWidth - 20, middle = (titles_.left[0] + titles_.right[0]) / 2;
    auto strip = [&](bool shown) {
        Screenshot shot;
        return WaitForPicture(display_, window_, kPatienceMs, &shot, [&](const Screenshot& s) {
            return s.width > 5 && s.At(s.width - 5, 5) == (shown ? tvx::MenuBarStrip::kBackground : kBackground);
        });
    };
    Click(x, tvx::MenuBarStrip::kHeight / 2);
    EXPECT_EQ(player_.Line(), "press " + std::to_string(x) + " " + std::to_string(tvx::MenuBarStrip::kHeight / 2));
    MoveTo(x, 0);
    ASSERT_TRUE(strip(true)) << "the pointer at the top edge shows the bar";
    MoveTo(x, kStageHeight / 2);
    ASSERT_TRUE(strip(false)) << "the pointer below the bar hides it";
    MoveTo(x, 0);
    ASSERT_TRUE(strip(true));
    MoveTo(middle, tvx::MenuBarStrip::kHeight / 2);
    Click(middle, tvx::MenuBarStrip::kHeight / 2);
    EXPECT_TRUE(AwaitOpen(0)) << "a click on File";
    Click(middle, tvx::MenuBarStrip::kHeight / 2);
    EXPECT_TRUE(tvx::testing::WaitUntil([&] { return Menu() == 0; })) << "a second click closes it";
    EXPECT_TRUE(strip(true)) << "the bar stays under the pointer";
    MoveTo(x, kStageHeight / 2);
    ASSERT_TRUE(strip(false));
    Click(x, tvx::MenuBarStrip::kHeight / 2);
    EXPECT_EQ(player_.Line(), "press " + std::to_string(x) + " " + std::to_string(tvx::MenuBarStrip::kHeight / 2))
        << "the movie has the click where the hidden bar would be";
}

// A movie hears both halves of a click or neither, as of a key. A click that closes a menu (on the stage
// after F10, elsewhere on the stage under the context menu, on the open title) and one on the empty part
// of the strip the pointer showed are the program's, their releases too: the movie used to hear those
// releases alone. A press the movie heard has its release heard though the context menu opened while
// the button was held (the menu used to keep it).
TEST_F(MenuBarWindow, AMovieHearsBothHalvesOfAClickOrNeither) {
    Start(dir_.Write("pairs.tvx", ClickPairsMovie()));
    ASSERT_EQ(player_.Line(), "ready");
    const int middle = (titles_.left[0] + titles_.right[0]) / 2, stripY = tvx::MenuBarStrip::kHeight / 2;
    const int emptyX = kPairsWidth - 20;
    ASSERT_GT(emptyX, titles_.width) << "a part of the strip without a title";
    auto rightClick = [&] {
        XTestFakeButtonEvent(display_, 3, True, CurrentTime);
        XTestFakeButtonEvent(display_, 3, False, CurrentTime);
        XFlush(display_);
    };
    struct Case {
        const char* name;
        std::function<void()> act;
    };
    const Case cases[] = {
        {"F10, then a click on the stage",
         [&] {
             ASSERT_TRUE(XdoTool({"key", "F10"}));
             ASSERT_TRUE(AwaitOpen(0));
             // Right of File's menu, which hangs over the stage's left part.
             int wx = 0, wy = 0, mx = 0, my = 0;
             XWindowAttributes menu{};
             Origin(window_, &wx, &wy);
             Origin(Menu(), &mx, &my);
             ASSERT_TRUE(XGetWindowAttributes(display_, Menu(), &menu));
             const int x = (mx - wx + menu.width + kPairsWidth) / 2;
             ASSERT_LT(mx - wx + menu.width, x) << "no stage beside the menu";
             Click(x, 120);
         }},
        {"the context menu, then a left click elsewhere on the stage",
         [&] {
             MoveTo(60, 150);
             rightClick();
             ASSERT_TRUE(tvx::testing::WaitUntil([&] { return Menu() != 0; })) << "a right click opens the menu";
             Click(200, 60);
         }},
        {"a click on the empty part of the strip",
         [&] {
             MoveTo(emptyX, 0);
             Screenshot shot;
             ASSERT_TRUE(WaitForPicture(display_, window_, kPatienceMs, &shot, [&](const Screenshot& s) {
                 return s.width > 5 && s.At(s.width - 5, 5) == tvx::MenuBarStrip::kBackground;
             })) << "the pointer at the top edge shows the strip";
             Click(emptyX, stripY);
         }},
        {"a click on the open title",
         [&] {
             ASSERT_TRUE(XdoTool({"key", "F10"}));
             ASSERT_TRUE(AwaitOpen(0));
             Click(middle, stripY);
         }},
        {"the context menu opened while the left button is held",
         [&] {
             MoveTo(150, 100);
             XTestFakeButtonEvent(display_, 1, True, CurrentTime);
             XFlush(display_);
             rightClick();
             ASSERT_TRUE(tvx::testing::WaitUntil([&] { return Menu() != 0; })) << "a right click opens the menu";
             // Released away from the menu, which opened below and right of the pointer: no item is chosen.
             MoveTo(120, 70);
             XTestFakeButtonEvent(display_, 1, False, CurrentTime);
             XFlush(display_);
             ASSERT_TRUE(XdoTool({"key", "Escape"}));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int presses = 0, releases = 0;
        c.act();
        if (HasFatalFailure()) return;
        EXPECT_TRUE(tvx::testing::WaitUntil([&] { return Menu() == 0; })) << "the menu closed";
        // A click of the movie's own marks the end of what the case gave it.
        Click(kPairsWidth / 2, kPairsHeight - 20);
        const std::string marker =
            "release " + std::to_string(kPairsWidth / 2) + " " + std::to_string(kPairsHeight - 20);
        std::string heard;
        for (std::string line; (line = player_.Line()) != "";) {
            heard += line + "; ";
            presses += line.rfind("press ", 0) == 0;
            releases += line.rfind("release ", 0) == 0;
            if (line == marker) break;
        }
        EXPECT_EQ(presses, releases) << "the movie heard: " << heard;
        EXPECT_NE(heard.find(marker), std::string::npos) << heard;
    }
}

// A release over a menu that opened under a held button chooses nothing: the button held on the stage where
// File's menu drops, F10, and the release over Open... (it used to run the item: the Open dialog came, and
// over Exit the program ended). The movie hears the press and the release, and the menu stays for the
// pointer. Moved within the menu before the release, the pointer chooses where it is released (Close).
TEST_F(MenuBarWindow, AReleaseOverAMenuThatOpenedUnderAHeldButtonChoosesOnlyAfterAMove) {
    Start(dir_.Write("pairs.tvx", ClickPairsMovie()));
    ASSERT_EQ(player_.Line(), "ready");
    tvx::PopupMenu bar;
    ASSERT_TRUE(bar.Load(602));
    tvx::MenuView file;
    file.Layout(bar.At(0)->submenu, nullptr);
    constexpr int kOpen = 0, kClose = 1;
    auto rowY = [&](int item) { return tvx::MenuBarStrip::kHeight + file.ItemTop(item) + tvx::MenuView::kItemHeight / 2; };
    auto lit = [&](const Screenshot& s, int item) {
        int n = 0;
        for (int x = 0; x < s.width && s.height > rowY(item); ++x)
            n += s.At(x, rowY(item) - tvx::MenuBarStrip::kHeight) == tvx::MenuView::kHighlight;
        return n > s.width / 2;
    };
    const int x = titles_.left[0] + 40;
    auto at = [&](int item, int dx = 0) { return std::to_string(x + dx) + " " + std::to_string(rowY(item)); };
    // Held over the row of an item, F10: the menu drops under the pointer.
    auto holdAndOpen = [&](int item) {
        MoveTo(x, rowY(item));
        XTestFakeButtonEvent(display_, 1, True, CurrentTime);
        XFlush(display_);
        ASSERT_EQ(player_.Line(), "press " + at(item));
        ASSERT_TRUE(XdoTool({"key", "F10"}));
        ASSERT_TRUE(AwaitOpen(0));
    };
    auto release = [&] {
        XTestFakeButtonEvent(display_, 1, False, CurrentTime);
        XFlush(display_);
    };
    holdAndOpen(kOpen);
    if (HasFatalFailure()) return;
    release();
    EXPECT_EQ(player_.Line(), "release " + at(kOpen));
    // The pointer then lights Close: the release left the menu open.
    MoveTo(x, rowY(kClose));
    Screenshot shot;
    EXPECT_TRUE(WaitForPicture(display_, Menu(), kPatienceMs, &shot, [&](const Screenshot& s) { return lit(s, kClose); }))
        << "the menu is gone after the release";
    EXPECT_EQ(FindWindowTitled(display_, DefaultRootWindow(display_), "Open"), 0u) << "the release opened a dialog";
    ASSERT_TRUE(XdoTool({"key", "Escape"}));
    ASSERT_TRUE(AwaitClosed());
    Click(kPairsWidth / 2, kPairsHeight - 20);
    const std::string marker = std::to_string(kPairsWidth / 2) + " " + std::to_string(kPairsHeight - 20);
    EXPECT_EQ(player_.Line(), "press " + marker) << "the movie heard more than its press and its release";
    EXPECT_EQ(player_.Line(), "release " + marker);
    // Held over Close, F10, a move along Close's row and the release there: the movie is closed, and the
    // strip shows over the empty stage.
    holdAndOpen(kClose);
    if (HasFatalFailure()) return;
    MoveTo(x + 10, rowY(kClose));
    EXPECT_TRUE(WaitForPicture(display_, Menu(), kPatienceMs, &shot, [&](const Screenshot& s) { return lit(s, kClose); }));
    release();
    EXPECT_EQ(player_.Line(), "release " + at(kClose, 10));
    EXPECT_TRUE(tvx::testing::WaitUntil([&] { return Menu() == 0; }));
    EXPECT_TRUE(WaitForPicture(display_, window_, kPatienceMs, &shot, [](const Screenshot& s) {
        return s.width > 5 && s.At(s.width - 5, 5) == tvx::MenuBarStrip::kBackground;
    })) << "Close did not close the movie";
}

// After a context menu the movie hears its next press where the pointer is: the menu closed by a click on
// the movie's button at the top of the stage (a click the movie rightly does not hear), a click there
// without a move presses the button and is heard at its place. It used to be heard where the right button
// had gone down, and the button stayed up until the pointer moved.
TEST_F(MenuBarWindow, TheFirstClickAfterAContextMenuIsHeardWhereThePointerIs) {
    Start(dir_.Write("pairs.tvx", ClickPairsMovie(true)));
    ASSERT_EQ(player_.Line(), "ready");
    MoveTo(200, 181);
    XTestFakeButtonEvent(display_, 3, True, CurrentTime);
    XTestFakeButtonEvent(display_, 3, False, CurrentTime);
    XFlush(display_);
    ASSERT_TRUE(tvx::testing::WaitUntil([&] { return Menu() != 0; })) << "a right click opens the menu";
    const int x = kTopButton[0] + kTopButton[2] / 2, y = 9;
    Click(x, y);
    ASSERT_TRUE(tvx::testing::WaitUntil([&] { return Menu() == 0; })) << "the click closes the menu";
    // Click moves the pointer where it already is: the window system tells of no move.
    Click(x, y);
    const std::string at = std::to_string(x) + " " + std::to_string(y);
    std::vector<std::string> heard;
    bool pressed = false, released = false;
    for (std::string line; !(pressed && released) && (line = player_.Line()) != "";) {
        heard.push_back(line);
        pressed = pressed || line == "button";
        released = released || line.rfind("release ", 0) == 0;
    }
    std::sort(heard.begin(), heard.end());
    EXPECT_EQ(heard, (std::vector<std::string>{"button", "press " + at, "release " + at}));
}

// A red stage that loops over two frames, tracing "tick" at the first: a tick is a tenth of a second of
// the player's own time.
std::vector<uint8_t> TickingMovie() {
    MovieBuilder movie = RedStage(kStageWidth, kStageHeight);
    ActionAssembler a;
    tvx::builder::EmitWords(a, "'tick' 1 'trace' callf pop");
    movie.AddTag(12, a.Build());
    movie.ShowFrame();
    movie.ShowFrame();
    return movie.Build();
}

// An open menu stays open while the keyboard is with one of the program's windows, however late the window
// system tells which: it closed when the stage window's loss was told before the keyboard's new place. A
// popup takes the keyboard as it opens and gives it back; on a loaded machine the loss came alone, and the
// menu closed under the pointer, a person's next click on its items choosing nothing (File > Exit with the
// mouse left the player running). The keyboard that follows the pointer onto the menu shows it every time.
TEST_F(MenuBarWindow, AMenuStaysOpenWhileTheKeyboardIsWithTheProgramsWindows) {
    Start(dir_.Write("ticking.tvx", TickingMovie()));
    ASSERT_EQ(player_.Line(), "tick");
    ASSERT_TRUE(XdoTool({"key", "F10"}));
    ASSERT_TRUE(AwaitOpen(0));
    const Window menu = Menu();
    XWindowAttributes a{};
    ASSERT_TRUE(menu != 0 && XGetWindowAttributes(display_, menu, &a));
    int mx = 0, my = 0;
    Origin(menu, &mx, &my);
    // Exit, File's last item, under the pointer; the keyboard goes where the pointer is.
    const int exitX = mx + a.width / 2,
              exitY = my + a.height - tvx::MenuView::kBorder - tvx::MenuView::kPadding - tvx::MenuView::kItemHeight / 2;
    XTestFakeMotionEvent(display_, DefaultScreen(display_), exitX, exitY, CurrentTime);
    XSetInputFocus(display_, PointerRoot, RevertToPointerRoot, CurrentTime);
    XSync(display_, False);
    // Half a second of the player's time: the window system has told of the stage window's loss.
    for (int tick = 0; tick < 5; ++tick) ASSERT_EQ(player_.Line(), "tick");
    ASSERT_EQ(Menu(), menu) << "the menu closed by itself";
    int wx = 0, wy = 0;
    Origin(window_, &wx, &wy);
    Click(exitX - wx, exitY - wy);
    EXPECT_EQ(player_.Wait(), 0) << "Exit ends the player: " << player_.Errors();
}

// The left, middle and right buttons, and the side buttons of a mouse (back and forward).
const std::vector<unsigned> kButtons = {1, 2, 3, 8, 9};

// A click outside the player's window, on the desktop or on another program's window, closes its open menu,
// F10's or the context menu's, with and without a window manager, whichever button it is (the wheel turns
// no button), and reaches neither the menu nor the movie. Without a window manager it used to leave the menu
// open, and the keys went to it; later the middle and the side buttons still did, and under one every press
// that moved the keyboard nowhere (a side button anywhere, the left one on the desktop).
class MenuBarOutside : public MenuBarWindow {
protected:
    void AClickOutsideClosesTheMenus(bool underManager) {
        Start(dir_.Write("tracing.tvx", TracingMovie()));
        ASSERT_EQ(player_.Line(), "ready");
        // The screen's corner farthest from the window.
        int wx = 0, wy = 0, w = 0, h = 0;
        Origin(window_, &wx, &wy);
        ASSERT_TRUE(Size(&w, &h));
        const int sw = DisplayWidth(display_, DefaultScreen(display_));
        const int sh = DisplayHeight(display_, DefaultScreen(display_));
        const bool right = wx + w / 2 < sw / 2, below = wy + h / 2 < sh / 2;
        // Another program's window there, which takes its own presses.
        int ox = 0, oy = 0;
        const Window other = AnotherProgramsWindow(ButtonPressMask, &ox, &oy);
        ASSERT_FALSE(HasFailure());
        struct Place {
            const char* name;
            int x, y;
            Window takes;  // the window that hears the press, besides the desktop
            std::vector<unsigned> buttons;
        };
        // A window manager's middle and right buttons on the desktop open its own menus, which take the keys.
        const Place places[] = {
            {"on the desktop", right ? sw - 5 : 5, below ? sh - 5 : 5, 0,
             underManager ? std::vector<unsigned>{1, 8, 9} : kButtons},
            {"on another program's window", ox + kOtherSize / 2, oy + kOtherSize / 2, other, kButtons},
        };
        struct Opening {
            const char* name;
            std::function<void()> open;
        };
        const Opening openings[] = {
            {"F10",
             [&] {
                 ASSERT_TRUE(XdoTool({"key", "F10"}));
             }},
            {"a right click",
             [&] {
                 XTestFakeButtonEvent(display_, 3, True, CurrentTime);
                 XTestFakeButtonEvent(display_, 3, False, CurrentTime);
                 XFlush(display_);
             }},
        };
        for (const Place& place : places) {
            for (const Opening& opening : openings) {
                for (const unsigned button : place.buttons) {
                    SCOPED_TRACE(std::string(opening.name) + ", then button " + std::to_string(button) + " " +
                                 place.name);
                    MoveTo(kStageWidth / 2, kStageHeight / 2);
                    opening.open();
                    ASSERT_TRUE(tvx::testing::WaitUntil([&] { return Menu() != 0; })) << "the menu opens";
                    XTestFakeMotionEvent(display_, DefaultScreen(display_), place.x, place.y, CurrentTime);
                    XTestFakeButtonEvent(display_, button, True, CurrentTime);
                    XTestFakeButtonEvent(display_, button, False, CurrentTime);
                    XFlush(display_);
                    if (place.takes != 0) {
                        XEvent e;
                        EXPECT_TRUE(tvx::testing::WaitUntil([&] {
                            return XCheckTypedWindowEvent(display_, place.takes, ButtonPress, &e) == True;
                        })) << "the other window hears the press";
                    }
                    EXPECT_TRUE(tvx::testing::WaitUntil([&] { return Menu() == 0; }))
                        << "the click closes the menu";
                    if (Menu() != 0) {
                        ASSERT_TRUE(XdoTool({"key", "Escape"}));
                    }
                    ASSERT_TRUE(tvx::testing::WaitUntil([&] { return Menu() == 0; }));
                    // The keyboard is the movie's again, and nothing of the click reached it.
                    ASSERT_TRUE(XdoTool({"windowfocus", "--sync", std::to_string(window_)}));
                    ASSERT_TRUE(XdoTool({"key", "m"}));
                    EXPECT_EQ(player_.Line(), "down 77");
                    EXPECT_EQ(player_.Line(), "up 77");
                }
            }
        }
        XDestroyWindow(display_, other);
        XSync(display_, False);
    }
};

TEST_F(MenuBarOutside, WithoutAWindowManagerAClickOutsideTheWindowClosesTheMenu) {
    AClickOutsideClosesTheMenus(false);
}

TEST_F(MenuBarOutside, UnderAWindowManagerAClickOutsideTheWindowClosesTheMenu) {
    if (!WindowManager::Installed())
        GTEST_SKIP() << "openbox is not installed (scripts/install-deps installs it)";
    tvx::testing::PrivateHome managerHome("tvx-openbox");
    WindowManager manager;
    ASSERT_TRUE(manager.Start(managerHome)) << manager.whyNot;
    AClickOutsideClosesTheMenus(true);
    // The player ends before the manager does.
    TearDown();
}

// A click on another program's window closes an open menu, F10's or the context menu's, and leaves the
// keyboard where the desktop puts it: under a window manager with the window clicked, without one with a
// program that takes it on its own press, and else with the player, as when no menu is open. The movie
// hears nothing of a key typed in the other window. Closing the menu used to take the keyboard back to
// the player's window, which heard the key instead.
class MenuBarKeyboard : public MenuBarWindow {
protected:
    // What the movie traces up to the line `last` (all of it: what it heard before too), or until it is
    // silent.
    std::vector<std::string> TracedThrough(const std::string& last) {
        std::vector<std::string> lines;
        for (std::string line; lines.size() < 8 && !(line = player_.Line()).empty();) {
            lines.push_back(line);
            if (line == last) break;
        }
        return lines;
    }
    void AClickOnAnotherWindowLeavesTheKeyboardWhereTheDesktopPutsIt(bool underManager) {
        Start(dir_.Write("tracing.tvx", TracingMovie()));
        ASSERT_EQ(player_.Line(), "ready");
        int ox = 0, oy = 0;
        const Window other = AnotherProgramsWindow(ButtonPressMask | KeyPressMask, &ox, &oy);
        ASSERT_FALSE(HasFailure());
        XSelectInput(display_, window_, FocusChangeMask);
        struct Opening {
            const char* name;
            std::function<void()> open;
        };
        const Opening openings[] = {
            {"F10", [&] { ASSERT_TRUE(XdoTool({"key", "F10"})); }},
            {"a right click",
             [&] {
                 XTestFakeButtonEvent(display_, 3, True, CurrentTime);
                 XTestFakeButtonEvent(display_, 3, False, CurrentTime);
                 XFlush(display_);
             }},
        };
        // Without a window manager, a window that takes the keyboard on its press, and one that does not.
        const std::vector<bool> takers = underManager ? std::vector<bool>{false} : std::vector<bool>{true, false};
        for (const bool takes : takers) {
            for (const Opening& opening : openings) {
                SCOPED_TRACE(std::string(opening.name) + (takes ? ", a window that takes the keyboard" : ""));
                ASSERT_TRUE(XdoTool({"windowfocus", "--sync", std::to_string(window_)}));
                MoveTo(kStageWidth / 2, kStageHeight / 2);
                XEvent stale;
                while (XCheckTypedWindowEvent(display_, window_, FocusIn, &stale)) {
                }
                opening.open();
                ASSERT_TRUE(tvx::testing::WaitUntil([&] { return Menu() != 0; })) << "the menu opens";
                // Shown, the menu takes the keyboard and the player hands it back to its window: a hand-back
                // later than the press below would void the other window's taking the keyboard at its press.
                if (!underManager) {
                    ASSERT_TRUE(tvx::testing::WaitUntil(
                        [&] { return XCheckTypedWindowEvent(display_, window_, FocusIn, &stale) == True; }))
                        << "the player's window has the keyboard back from the menu";
                }
                XTestFakeMotionEvent(display_, DefaultScreen(display_), ox + kOtherSize / 2, oy + kOtherSize / 2,
                                     CurrentTime);
                XTestFakeButtonEvent(display_, 1, True, CurrentTime);
                XTestFakeButtonEvent(display_, 1, False, CurrentTime);
                XFlush(display_);
                XEvent e;
                ASSERT_TRUE(tvx::testing::WaitUntil(
                    [&] { return XCheckTypedWindowEvent(display_, other, ButtonPress, &e) == True; }))
                    << "the other window hears the press";
                // As a program does where no window manager hands the keyboard on: at its press's time.
                if (takes) {
                    XSetInputFocus(display_, other, RevertToParent, e.xbutton.time);
                    XFlush(display_);
                }
                EXPECT_TRUE(tvx::testing::WaitUntil([&] { return Menu() == 0; })) << "the click closes the menu";
                if (Menu() != 0) {
                    ASSERT_TRUE(XdoTool({"key", "Escape"}));
                }
                ASSERT_TRUE(tvx::testing::WaitUntil([&] { return Menu() == 0; }));
                if (!underManager && !takes) {
                    ASSERT_TRUE(XdoTool({"key", "k"}));
                    EXPECT_EQ(TracedThrough("up 75"), (std::vector<std::string>{"down 75", "up 75"}))
                        << "the player kept the keyboard";
                    continue;
                }
                EXPECT_TRUE(tvx::testing::WaitUntil([&] { return Focus() == other; }))
                    << "the window clicked has the keyboard";
                ASSERT_TRUE(XdoTool({"key", "k"}));
                EXPECT_TRUE(tvx::testing::WaitUntil(
                    [&] { return XCheckTypedWindowEvent(display_, other, KeyPress, &e) == True; }))
                    << "the window clicked hears the key";
                ASSERT_TRUE(XdoTool({"windowfocus", "--sync", std::to_string(window_)}));
                ASSERT_TRUE(XdoTool({"key", "m"}));
                EXPECT_EQ(TracedThrough("up 77"), (std::vector<std::string>{"down 77", "up 77"}))
                    << "the movie heard the key typed in the other window";
            }
        }
        XDestroyWindow(display_, other);
        XSync(display_, False);
    }
};

TEST_F(MenuBarKeyboard, WithoutAWindowManagerTheKeyboardStaysWhereTheWindowClickedOutsideAMenuPutsIt) {
    AClickOnAnotherWindowLeavesTheKeyboardWhereTheDesktopPutsIt(false);
}

TEST_F(MenuBarKeyboard, UnderAWindowManagerTheWindowClickedOutsideAMenuKeepsTheKeyboard) {
    if (!WindowManager::Installed())
        GTEST_SKIP() << "openbox is not installed (scripts/install-deps installs it)";
    tvx::testing::PrivateHome managerHome("tvx-openbox");
    WindowManager manager;
    ASSERT_TRUE(manager.Start(managerHome)) << manager.whyNot;
    AClickOnAnotherWindowLeavesTheKeyboardWhereTheDesktopPutsIt(true);
    // The player ends before the manager does.
    TearDown();
}

// A press of any button on the stage outside an open menu, F10's or the context menu's, closes the menu and
// reaches neither the menu nor the movie, its release neither; the next click is the movie's. With and
// without a window manager, whose frame holds the stage's window. The middle and the side buttons used to
// leave the menu open (the middle one went on to the stage as a paste).
class MenuBarButtons : public MenuBarWindow {
protected:
    void AnyButtonOnTheStageClosesTheMenus() {
        Start(dir_.Write("pairs.tvx", ClickPairsMovie()));
        ASSERT_EQ(player_.Line(), "ready");
        const std::function<void()> openings[] = {
            [&] { ASSERT_TRUE(XdoTool({"key", "F10"})); },
            [&] {
                XTestFakeButtonEvent(display_, 3, True, CurrentTime);
                XTestFakeButtonEvent(display_, 3, False, CurrentTime);
                XFlush(display_);
            },
        };
        for (int opening = 0; opening < 2; ++opening) {
            for (const unsigned button : kButtons) {
                SCOPED_TRACE((opening == 0 ? "F10, then button " : "a right click, then button ") +
                             std::to_string(button));
                // The context menu opens down and to the right of the pointer.
                MoveTo(30, 60);
                openings[opening]();
                Window menu = 0;
                ASSERT_TRUE(tvx::testing::WaitUntil([&] { return (menu = Menu()) != 0; })) << "the menu opens";
                // The stage's bottom right corner, which neither menu reaches.
                int mx = 0, my = 0;
                XWindowAttributes a{};
                ASSERT_TRUE(XGetWindowAttributes(display_, menu, &a));
                Origin(menu, &mx, &my);
                const int x = kPairsWidth - 10, y = kPairsHeight - 10;
                int rx = 0, ry = 0;
                Window child;
                XTranslateCoordinates(display_, window_, DefaultRootWindow(display_), x, y, &rx, &ry, &child);
                ASSERT_FALSE(rx >= mx && rx < mx + a.width && ry >= my && ry < my + a.height) << "the menu covers it";
                MoveTo(x, y);
                XTestFakeButtonEvent(display_, button, True, CurrentTime);
                XTestFakeButtonEvent(display_, button, False, CurrentTime);
                XFlush(display_);
                EXPECT_TRUE(tvx::testing::WaitUntil([&] { return Menu() == 0; })) << "the press closes the menu";
                if (Menu() != 0) {
                    ASSERT_TRUE(XdoTool({"key", "Escape"}));
                }
                ASSERT_TRUE(tvx::testing::WaitUntil([&] { return Menu() == 0; }));
                Click(20, kPairsHeight - 20);
                const std::string at = "20 " + std::to_string(kPairsHeight - 20);
                EXPECT_EQ(player_.Line(), "press " + at) << "the movie heard the press that closed the menu";
                EXPECT_EQ(player_.Line(), "release " + at);
            }
        }
    }
};

TEST_F(MenuBarButtons, WithoutAWindowManagerAnyButtonPressedOnTheStageClosesTheMenu) {
    AnyButtonOnTheStageClosesTheMenus();
}

TEST_F(MenuBarButtons, UnderAWindowManagerAnyButtonPressedOnTheStageClosesTheMenu) {
    if (!WindowManager::Installed())
        GTEST_SKIP() << "openbox is not installed (scripts/install-deps installs it)";
    tvx::testing::PrivateHome managerHome("tvx-openbox");
    WindowManager manager;
    ASSERT_TRUE(manager.Start(managerHome)) << manager.whyNot;
    AnyButtonOnTheStageClosesTheMenus();
    // The player ends before the manager does.
    TearDown();
}

// F10 with a menu open, the bar's (opened by F10 or by Alt+V) or the context menu,
// closes it, with and without a window manager, and the next key is the movie's. It used to leave the menu
// open.
class MenuBarF10 : public MenuBarWindow {
protected:
    void F10ClosesTheMenus() {
        Start(dir_.Write("tracing.tvx", TracingMovie()));
        ASSERT_EQ(player_.Line(), "ready");
        struct Opening {
            const char* name;
            std::function<void()> open;
        };
        const Opening openings[] = {
            {"F10", [&] { ASSERT_TRUE(XdoTool({"key", "F10"})); }},
            {"Alt+V", [&] { ASSERT_TRUE(XdoTool({"key", "alt+v"})); }},
            {"a right click",
             [&] {
                 MoveTo(kStageWidth / 2, kStageHeight / 2);
                 XTestFakeButtonEvent(display_, 3, True, CurrentTime);
                 XTestFakeButtonEvent(display_, 3, False, CurrentTime);
                 XFlush(display_);
             }},
        };
        for (const Opening& opening : openings) {
            SCOPED_TRACE(opening.name);
            opening.open();
            ASSERT_TRUE(tvx::testing::WaitUntil([&] { return Menu() != 0; })) << "the menu opens";
            ASSERT_TRUE(XdoTool({"key", "F10"}));
            EXPECT_TRUE(tvx::testing::WaitUntil([&] { return Menu() == 0; })) << "F10 closes the menu";
            if (Menu() != 0) {
                ASSERT_TRUE(XdoTool({"key", "Escape"}));
            }
            ASSERT_TRUE(tvx::testing::WaitUntil([&] { return Menu() == 0; }));
            ASSERT_TRUE(XdoTool({"windowfocus", "--sync", std::to_string(window_)}));
            ASSERT_TRUE(XdoTool({"key", "m"}));
            std::string line;
            while ((line = player_.Line()) != "" && line.rfind("down 77", 0) != 0) {
            }
            EXPECT_EQ(line, "down 77");
            EXPECT_EQ(player_.Line(), "up 77");
        }
    }
};

TEST_F(MenuBarF10, WithoutAWindowManagerF10ClosesAnOpenMenu) { F10ClosesTheMenus(); }

TEST_F(MenuBarF10, UnderAWindowManagerF10ClosesAnOpenMenu) {
    if (!WindowManager::Installed())
        GTEST_SKIP() << "openbox is not installed (scripts/install-deps installs it)";
    tvx::testing::PrivateHome managerHome("tvx-openbox");
    WindowManager manager;
    ASSERT_TRUE(manager.Start(managerHome)) << manager.whyNot;
    F10ClosesTheMenus();
    // The player ends before the manager does.
    TearDown();
}

// Full screen (Ctrl+F) and back (Escape) leaves the window where it was and at its size: it used to come
// back at the screen's corner.
TEST_F(MenuBarWindow, LeavingFullScreenPutsTheWindowBackWhereItWas) {
    Start(dir_.Write("playing.tvx", PlayingMovie()));
    ASSERT_EQ(player_.Line(), "ready");
    XMoveWindow(display_, window_, 130, 90);
    XFlush(display_);
    int x = 0, y = 0, width = 0, height = 0;
    ASSERT_TRUE(tvx::testing::WaitUntil([&] {
        Origin(window_, &x, &y);
        return x == 130 && y == 90;
    })) << x << "," << y;
    ASSERT_TRUE(XdoTool({"key", "ctrl+f"}));
    const Screen* screen = DefaultScreenOfDisplay(display_);
    ASSERT_TRUE(tvx::testing::WaitUntil([&] {
        Origin(window_, &x, &y);
        return Size(&width, &height) && width == WidthOfScreen(screen) && height == HeightOfScreen(screen) && x == 0 && y == 0;
    })) << x << "," << y << " " << width << "x" << height;
    ASSERT_TRUE(XdoTool({"key", "Escape"}));
    EXPECT_TRUE(tvx::testing::WaitUntil([&] {
        Origin(window_, &x, &y);
        return Size(&width, &height) && width == kStageWidth && height == kStageHeight && x == 130 && y == 90;
    })) << x << "," << y << " " << width << "x" << height;
}

// A picture of 120x80 and an MP3 file (a movie of 10x10) open windows wide enough for the bar's four
// titles, the stage letterboxed inside; each title's menu opens by it on the screen, with the window in
// the screen's bottom-right corner too. The picture's window used to cut the bar at "Co", the MP3 file's was
// 10x10.
TEST_F(MenuBarWindow, ASmallStageGetsAWindowThatHoldsTheBar) {
    constexpr uint32_t kBlue = 0x2040D0;
    tvx::testimages::PngPicture png;
    png.width = 120;
    png.height = 80;
    png.colorType = 2;
    for (int i = 0; i < png.width * png.height; ++i) png.samples.insert(png.samples.end(), {kBlue >> 16, (kBlue >> 8) & 0xFF, kBlue & 0xFF});
    const std::vector<uint8_t> mp3 =
        tvx::testing::EncodeWithLame(tvx::testing::TestSignal(44100, 1, 0.5), 44100, 1, "-b 64");
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int stageHeight;
    };
    const Case cases[] = {{"picture.png", tvx::testimages::WritePng(png), 80}, {"sound.mp3", mp3, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.bytes.empty()) {
            ADD_FAILURE() << "lame made no MP3 file (scripts/install-deps installs it)";
            continue;
        }
        Start(dir_.Write(c.name, c.bytes));
        if (HasFatalFailure()) return;
        int width = 0, height = 0;
        // The window takes the stage's size, widened for the bar (the minimum height holds the bar and
        // a strip below it).
        EXPECT_TRUE(tvx::testing::WaitUntil([&] {
            return Size(&width, &height) && width >= titles_.width && height == std::max(c.stageHeight, 2 * tvx::MenuBarStrip::kHeight);
        })) << width << "x" << height << " for titles " << titles_.width << " wide";
        // The window system is told the same minimum, for a person resizing the window through a
        // window manager.
        XSizeHints hints{};
        long supplied = 0;
        ASSERT_TRUE(XGetWMNormalHints(display_, window_, &hints, &supplied));
        EXPECT_TRUE(hints.flags & PMinSize);
        EXPECT_GE(hints.min_width, titles_.width);
        EXPECT_EQ(hints.min_height, 2 * tvx::MenuBarStrip::kHeight);
        if (c.stageHeight == 80) {
            // The picture in the middle at its own size, the window's sides left to the letterbox.
            Screenshot shot;
            EXPECT_TRUE(WaitForPicture(display_, window_, kPatienceMs, &shot, [&](const Screenshot& s) {
                int blue = 0, first = -1;
                for (int x = 0; x < s.width; ++x) {
                    if (s.At(x, 60) != kBlue) continue;
                    ++blue;
                    if (first < 0) first = x;
                }
                // The window was widened by an even number of pixels: the picture stands on whole pixels.
                return s.width == width && (s.width - 120) % 2 == 0 && blue == 120 && first == (s.width - 120) / 2;
            })) << "the picture is not centred at its size in the " << shot.width << " pixels";
        }
        // In the screen's bottom-right corner, every title shows and its menu opens by it on the screen
        // (above the bar, the screen ending below it).
        const int cornerX = DisplayWidth(display_, DefaultScreen(display_)) - width;
        const int cornerY = DisplayHeight(display_, DefaultScreen(display_)) - height;
        XMoveWindow(display_, window_, cornerX, cornerY);
        XFlush(display_);
        ASSERT_TRUE(tvx::testing::WaitUntil([&] {
            int x = 0, y = 0;
            Origin(window_, &x, &y);
            return x == cornerX && y == cornerY;
        }));
        const char* keys[] = {"alt+f", "alt+v", "alt+c", "alt+h"};
        for (int title = 0; title < 4; ++title) {
            SCOPED_TRACE(keys[title]);
            ASSERT_TRUE(XdoTool({"key", keys[title]}));
            EXPECT_TRUE(AwaitOpen(title));
            Screenshot shot;
            ASSERT_TRUE(TakeScreenshot(display_, window_, &shot));
            for (int t = 0; t < 4; ++t)
                EXPECT_TRUE(TitleHasText(shot, titles_.left[t], titles_.right[t])) << "title " << t << " shows no text";
            EXPECT_EQ(shot.At(shot.width - 2, 5), tvx::MenuBarStrip::kBackground) << "the strip reaches past the last title";
            ASSERT_TRUE(XdoTool({"key", "Escape"}));
            EXPECT_TRUE(tvx::testing::WaitUntil([&] { return Menu() == 0; }));
        }
        ASSERT_TRUE(XdoTool({"key", "ctrl+q"}));
        EXPECT_EQ(player_.Wait(), 0) << player_.Errors();
        ASSERT_TRUE(AwaitNoPlayerWindow());
    }
}

// The Open dialog's Browse... chooser starts in the playing movie's folder, else in the working folder
// (it used to be given none, and opened on an empty page of recent files).
TEST_F(MenuBarWindow, TheOpenDialogsChooserStartsInTheMoviesFolderElseTheWorkingFolder) {
    TempDir elsewhere;
    const std::string movie = dir_.Write("playing.tvx", PlayingMovie());
    const std::string answers = dir_.Write("answers", {'c', 'a', 'n', 'c', 'e', 'l', '\n'});
    const std::string log = dir_.path + "/dialogs.log";
    dir_.files.push_back(log);
    struct Case {
        const char* name;
        std::string file;
        std::string folder;
    };
    for (const Case& c : {Case{"a movie plays", movie, dir_.path}, Case{"no movie", "", elsewhere.path}}) {
        SCOPED_TRACE(c.name);
        std::remove(log.c_str());
        Start(c.file, {"TVXPLAYER_DIALOG_ANSWERS=" + answers, "TVXPLAYER_DIALOG_LOG=" + log}, elsewhere.path);
        if (HasFatalFailure()) return;
        if (!c.file.empty()) {
            ASSERT_EQ(player_.Line(), "ready");
        }
        ASSERT_TRUE(XdoTool({"key", "ctrl+o"}));
        std::string line;
        EXPECT_TRUE(tvx::testing::WaitUntil([&] {
            const std::vector<uint8_t> bytes = ReadFile(log.c_str());
            line.assign(bytes.begin(), bytes.end());
            return line.find("\"location\"") != std::string::npos;
        })) << "no Open dialog was asked for: " << line;
        EXPECT_NE(line.find("\"folder\":\"" + c.folder + "\""), std::string::npos) << line;
        // The chooser's first filter, the one it shows at first, takes every kind of file the player opens.
        const std::string start = "\"filters\":[[\"";
        const size_t description = line.find(start);
        ASSERT_NE(description, std::string::npos) << line;
        const size_t patternsAt = line.find("\",\"", description + start.size());
        ASSERT_NE(patternsAt, std::string::npos) << line;
        std::string patterns = line.substr(patternsAt + 3, line.find('"', patternsAt + 3) - patternsAt - 3) + ";";
        auto shown = [&](const char* name) {
            for (size_t at = 0, end; (end = patterns.find(';', at)) != std::string::npos; at = end + 1)
                if (fnmatch(patterns.substr(at, end - at).c_str(), name, 0) == 0) return true;
            return false;
        };
        for (const char* name : {"a.tvx", "a.qpm", "b.png", "c.jpg", "c.jpeg", "d.gif", "e.mp3", "f.tvv"})
            EXPECT_TRUE(shown(name)) << name << " in " << line;
        EXPECT_FALSE(shown("notes.txt")) << line;
        ASSERT_TRUE(XdoTool({"key", "ctrl+q"}));
        EXPECT_EQ(player_.Wait(), 0) << player_.Errors();
        ASSERT_TRUE(AwaitNoPlayerWindow());
    }
}

}  // namespace
