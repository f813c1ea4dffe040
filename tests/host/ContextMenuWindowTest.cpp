// The context menu and host commands as a person meets them: tvxplayer plays a movie under the X server,
// the test right-clicks through XTest and reads the menu's own popup window: it opens at the pointer
// with the movie's item first, grayed and checked items drawn as such; Escape and a click outside close
// it; a custom item's onSelect changes the stage; Zoom In zooms about the click; near the screen's
// corner the menu stays on the screen. Host commands switch full screen and quit.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "ActionAssembler.h"
#include "MovieBuilder.h"
#include "ScriptWords.h"
#include "ShapeTags.h"
#include "TimelineTags.h"
#include "host/MenuView.h"
#include "sys/DesktopAssociations.h"
#include "../bitmap/ImageFiles.h"
#include "player/TagTable.h"
#include "PrivateCups.h"

// Last: the X headers define short macros (None, Bool, Status) that other headers use as names.
#include "WindowRig.h"
#include <X11/extensions/XTest.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

using namespace windowrig;
using namespace tvx::builder;

namespace {

constexpr int kW = 320, kH = 240;
constexpr uint32_t kRed = 0xD02020, kBlue = 0x2040D0, kGreen = 0x20C040;

Rgba ToRgba(uint32_t c) { return Rgba{uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c), 255}; }

void AddBox(MovieBuilder& movie, uint16_t id, int x, int y, int w, int h, uint32_t color) {
    ShapeDesc s;
    s.styles.fills = {FillStyleDesc::Solid(ToRgba(color))};
    s.records = PolygonRecords({{x * 20, y * 20}, {(x + w) * 20, y * 20}, {(x + w) * 20, (y + h) * 20}, {x * 20, (y + h) * 20}}, 1);
    movie.AddTag(32, ShapeBody(32, id, RectDesc{x * 20, (x + w) * 20, y * 20, (y + h) * 20}, s));
}

// Red left half, blue right half, a hidden green mark at 20..60 x 180..220; two frames, stopped on the
// first. The root's ContextMenu has one item, "Paint green", whose onSelect shows the mark; the host
// commands (command, argument) are requested after that set-up.
// With ticking, the green mark shows and steps one pixel right and back every frame: a picture that changes
// only while the movie runs (not while a dialog's answer is pending).
std::vector<uint8_t> MenuMovie(const std::vector<std::pair<std::string, std::string>>& commands = {},
                               bool ticking = false, const std::string& caption = "Paint~green") {
    MovieBuilder movie;
    movie.SetStageSize(kW, kH).SetFrameRate(0x1800);
    movie.AddTag(tvx::kTagBackgroundColor, TagWriter().Rgb(0, 0, 0));
    AddBox(movie, 1, 0, 0, 160, 240, kRed);
    AddBox(movie, 2, 160, 0, 160, 240, kBlue);
    AddBox(movie, 3, 0, 0, 40, 40, kGreen);
    MovieBuilder mark;
    AddPlace(mark, {.depth = 1, .character = 3});
    mark.ShowFrame();
    AddSprite(movie, 11, mark);
    AddPlace(movie, {.depth = 1, .character = 1});
    AddPlace(movie, {.depth = 2, .character = 2});
    AddPlace(movie, {.depth = 3, .character = 11, .matrix = MatrixDesc::Translate(20 * 20, 180 * 20), .name = "mark"});
    ActionAssembler a;
    EmitWords(a, "'mark' 7 0 setProperty 'm' 0 'ContextMenu' newf setvar 'f'");
    EmitFunction(a, {}, "'mark' 7 1 setProperty");
    a.Op("setVariable");
    EmitWords(a, "$f '" + caption + "' 2 'ContextMenuItem' newf 1 $m .customItems 'push' call pop $_root 'menu' $m set");
    if (ticking) {
        EmitWords(a, "$_root 'onEnterFrame'");
        EmitFunction(a, {}, "$_root .mark '_visible' true set $_root .mark '_x' 41 $_root .mark ._x - set");
        a.Op("setMember");
    }
    for (const auto& [command, argument] : commands) {
        a.PushString("TVCommand:" + command).PushString(argument);
        a.GetUrlFromStack(0);
    }
    a.Op("stop");
    movie.AddTag(tvx::kTagActions, a.Build());
    movie.ShowFrame();
    movie.ShowFrame();
    return movie.Build();
}

bool Near(uint32_t a, uint32_t b, int tolerance) {
    for (int shift = 0; shift < 24; shift += 8) {
        int d = int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF);
        if (d < -tolerance || d > tolerance) return false;
    }
    return true;
}

class ContextMenuWindow : public PlayerWindow {
protected:
    void Start(const std::vector<uint8_t>& bytes, bool redFirst = true, const std::vector<std::string>& more = {},
               const std::vector<std::string>& options = {}) {
        std::vector<std::string> env = Env();
        env.insert(env.end(), more.begin(), more.end());
        std::vector<std::string> args = {TVXPLAYER_PATH, "--mute"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(dir_.Write("menu.tvx", bytes));
        ASSERT_TRUE(player_.Start(args, env));
        window_ = WaitForWindow();
        ASSERT_NE(window_, 0u) << player_.Errors();
        Screenshot shot;
        ASSERT_TRUE(WaitForPicture(display_, window_, kPatienceMs, &shot, [&](const Screenshot& s) {
            return s.width > 0 && (!redFirst || s.At(10, 10) == kRed);
        }));
    }
    void TearDown() override {
        if (window_ != 0) {
            Atom protocols = XInternAtom(display_, "WM_PROTOCOLS", False);
            Atom close = XInternAtom(display_, "WM_DELETE_WINDOW", False);
            XEvent event{};
            event.xclient.type = ClientMessage;
            event.xclient.window = window_;
            event.xclient.message_type = protocols;
            event.xclient.format = 32;
            event.xclient.data.l[0] = long(close);
            XSendEvent(display_, window_, False, NoEventMask, &event);
            XFlush(display_);
            EXPECT_EQ(player_.Wait(), 0) << player_.Errors();
        }
    }
    void RootPoint(int x, int y, int* rx, int* ry) {
        Window child;
        XTranslateCoordinates(display_, window_, DefaultRootWindow(display_), x, y, rx, ry, &child);
    }
    void MoveTo(int x, int y) {
        int rx = 0, ry = 0;
        RootPoint(x, y, &rx, &ry);
        XTestFakeMotionEvent(display_, DefaultScreen(display_), rx, ry, CurrentTime);
        XFlush(display_);
    }
    void MoveToRoot(int rx, int ry) {
        XTestFakeMotionEvent(display_, DefaultScreen(display_), rx, ry, CurrentTime);
        XFlush(display_);
    }
    // A person's press: a moment after the pointer arrived, and a moment long.
    void Button(unsigned int button, bool down) {
        std::this_thread::sleep_for(std::chrono::milliseconds(down ? 150 : 60));
        XTestFakeButtonEvent(display_, button, down ? True : False, CurrentTime);
        XFlush(display_);
    }
    void Key(KeySym sym) {
        const KeyCode code = XKeysymToKeycode(display_, sym);
        XTestFakeKeyEvent(display_, code, True, CurrentTime);
        XTestFakeKeyEvent(display_, code, False, CurrentTime);
        XFlush(display_);
    }
    // The menu's popup window, once shown.
    Window AwaitMenu(int timeoutMs = kPatienceMs) {
        auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
        do {
            if (Window w = FindWindowTitled(display_, DefaultRootWindow(display_), "tvxplayer menu")) return w;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (Clock::now() < until);
        return 0;
    }
    // The movie runs again (a ticking MenuMovie): the mark's left edge column changes. A closed dialog's
    // window goes before the player has taken its answer back, and until then the player drops the mouse.
    bool AwaitTheMovieRunning() {
        Screenshot first;
        if (!WaitForPicture(display_, window_, kPatienceMs, &first, [](const Screenshot& s) { return s.width > 20; }))
            return false;
        const uint32_t was = first.At(20, 200);
        Screenshot shot;
        return WaitForPicture(display_, window_, kPatienceMs, &shot,
                              [&](const Screenshot& s) { return s.At(20, 200) != was; });
    }
    bool AwaitMenuGone(int timeoutMs = kPatienceMs) {
        auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
        do {
            if (!FindWindowTitled(display_, DefaultRootWindow(display_), "tvxplayer menu")) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (Clock::now() < until);
        return false;
    }
    Window OpenAt(int x, int y) {
        MoveTo(x, y);
        Button(3, true);
        Button(3, false);
        return AwaitMenu();
    }
    // Print... chosen from the menu opened over the stage; false when the menu never opened.
    bool ChoosePrintFromMenu() {
        if (OpenAt(80, 60) == 0) return false;
        // Print... is the last item but one: Up from no highlight wraps to the last.
        Key(XK_Up);
        Key(XK_Up);
        Key(XK_Return);
        return true;
    }
    // A key typed into the window with the pointer over the stage, as a person does after clicking it.
    void KeyToStage(KeySym sym) {
        MoveTo(80, 60);
        XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
        Key(sym);
    }
    // The menu's picture once its first item's row shows text.
    bool MenuPicture(Window menu, Screenshot* shot) {
        return WaitForPicture(display_, menu, kPatienceMs, shot, [](const Screenshot& s) {
            return s.width > 0 && s.At(0, 0) == tvx::MenuView::kFrame;
        });
    }
    // Root position of a window's top-left corner.
    void Origin(Window w, int* x, int* y) {
        Window child;
        XTranslateCoordinates(display_, w, DefaultRootWindow(display_), 0, 0, x, y, &child);
    }
    // The menu movie's window moved to the screen's bottom-right corner.
    void StartInTheCorner() {
        Start(MenuMovie());
        if (HasFatalFailure()) return;
        const int sw = DisplayWidth(display_, DefaultScreen(display_));
        const int sh = DisplayHeight(display_, DefaultScreen(display_));
        XMoveWindow(display_, window_, sw - kW, sh - kH);
        XFlush(display_);
        ASSERT_TRUE(tvx::testing::WaitUntil([&] {
            int x = 0, y = 0;
            Origin(window_, &x, &y);
            return x == sw - kW && y == sh - kH;
        })) << "the window moved to the corner";
    }
    // Pixels of a row band (item position k of the stage menu as laid out) within a colour tolerance.
    static int CountIn(const Screenshot& s, int top, int height, uint32_t color, int tolerance) {
        int n = 0;
        for (int y = top; y < top + height && y < s.height; ++y)
            for (int x = 0; x < s.width; ++x) n += Near(s.At(x, y), color, tolerance);
        return n;
    }

    Child player_;
    Window window_ = 0;
};

// Rows of the stage menu with one custom item: Paint green, separator, Zoom In, Zoom Out, 100%, Show All.
int RowTop(int row) {
    using tvx::MenuView;
    const int tops[] = {0, MenuView::kItemHeight, MenuView::kItemHeight + MenuView::kSeparatorHeight};
    int y = MenuView::kBorder + MenuView::kPadding;
    if (row <= 2) return y + tops[row];
    return y + tops[2] + (row - 2) * MenuView::kItemHeight;
}

TEST_F(ContextMenuWindow, OpensAtThePointerShowsItsItemsAndCloses) {
    Start(MenuMovie());
    if (HasFatalFailure()) return;
    Window menu = OpenAt(80, 60);
    ASSERT_NE(menu, 0u) << "a right click opens the menu";
    int mx, my, px, py;
    Origin(menu, &mx, &my);
    RootPoint(80, 60, &px, &py);
    EXPECT_EQ(mx, px);
    EXPECT_EQ(my, py);
    Screenshot shot;
    ASSERT_TRUE(MenuPicture(menu, &shot));
    using tvx::MenuView;
    EXPECT_EQ(shot.At(MenuView::kBorder + 2, RowTop(0) + 2), MenuView::kBackground);
    // Text: dark pixels in the custom item's row and in Zoom In's; Zoom Out is grayed (the view is not
    // zoomed) and has no dark text; Show All is checked: its tick shows in the check column.
    const int h = MenuView::kItemHeight;
    EXPECT_GT(CountIn(shot, RowTop(0), h, MenuView::kText, 40), 10) << "Paint green";
    EXPECT_GT(CountIn(shot, RowTop(2), h, MenuView::kText, 40), 10) << "Zoom In";
    EXPECT_EQ(CountIn(shot, RowTop(3), h, MenuView::kText, 40), 0) << "Zoom Out is grayed";
    EXPECT_GT(CountIn(shot, RowTop(3), h, MenuView::kGrayedText, 12), 10) << "Zoom Out is grayed";
    int tick = 0;
    for (int y = RowTop(5); y < RowTop(5) + h; ++y)
        for (int x = 0; x < MenuView::kCheckColumn; ++x) tick += Near(shot.At(x, y), MenuView::kText, 40);
    EXPECT_GT(tick, 8) << "Show All is checked";
    // The movie keeps playing under the menu; Escape closes it.
    Key(XK_Escape);
    EXPECT_TRUE(AwaitMenuGone());
    // A click outside closes it too, without reaching the movie's menu item.
    ASSERT_NE(OpenAt(80, 60), 0u);
    MoveTo(20, 220);
    Button(1, true);
    Button(1, false);
    EXPECT_TRUE(AwaitMenuGone());
}

TEST_F(ContextMenuWindow, ACustomItemRunsItsOnSelect) {
    Start(MenuMovie());
    if (HasFatalFailure()) return;
    Window menu = OpenAt(80, 60);
    ASSERT_NE(menu, 0u);
    int mx, my;
    Origin(menu, &mx, &my);
    MoveToRoot(mx + 40, my + RowTop(0) + 8);
    Button(1, true);
    Button(1, false);
    EXPECT_TRUE(AwaitMenuGone());
    Screenshot shot;
    EXPECT_TRUE(WaitForPicture(display_, window_, kPatienceMs, &shot, [](const Screenshot& s) { return s.At(40, 200) == kGreen; }))
        << std::hex << shot.At(40, 200);
}

TEST_F(ContextMenuWindow, ZoomInZoomsAboutTheClick) {
    Start(MenuMovie());
    if (HasFatalFailure()) return;
    Window menu = OpenAt(120, 60);
    ASSERT_NE(menu, 0u);
    int mx, my;
    Origin(menu, &mx, &my);
    MoveToRoot(mx + 40, my + RowTop(2) + 8);
    Button(1, true);
    Button(1, false);
    EXPECT_TRUE(AwaitMenuGone());
    // Half the width and height, centred on the click and kept inside the frame: stage x 40..200 and
    // y 0..120 fill the window, so the red and blue boundary at stage x 160 shows at (160 - 40) * 2 = 240,
    // and the clicked point at the window's centre column.
    Screenshot shot;
    EXPECT_TRUE(WaitForPicture(display_, window_, kPatienceMs, &shot, [](const Screenshot& s) {
        return s.At(238, 100) == kRed && s.At(242, 100) == kBlue;
    })) << "the first blue pixel of row 100 is at " << [&] {
        for (int x = 0; x < shot.width; ++x)
            if (shot.At(x, 100) == kBlue) return x;
        return -1;
    }();
}

// A window's class hint (WM_CLASS) as "name/class".
std::string ClassOf(Display* display, Window w) {
    XClassHint hint{};
    if (!XGetClassHint(display, w, &hint)) return "";
    const std::string text = std::string(hint.res_name ? hint.res_name : "") + "/" + (hint.res_class ? hint.res_class : "");
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    return text;
}

// About opens the desktop's About dialog over the player's window, with the program's icon; Escape closes
// it and the player goes on answering. The dialog is the program's, by name and class as the player's
// window is, and in the process list; it tells the version as --version does.
TEST_F(ContextMenuWindow, AboutShowsADialogOverTheWindowThatEscapeCloses) {
    const std::string log = dir_.path + "/dialogs.log";
    dir_.files.push_back(log);
    Start(MenuMovie({}, true), true, {"TVXPLAYER_DIALOG_LOG=" + log});
    if (HasFatalFailure()) return;
    ASSERT_NE(OpenAt(80, 60), 0u);
    Key(XK_a);
    EXPECT_TRUE(AwaitMenuGone());
    const char* title = "About Brambletun Tavro Player 8";
    Window box = 0;
    ASSERT_TRUE(tvx::testing::WaitUntil([&] {
        box = FindWindowTitled(display_, DefaultRootWindow(display_), title);
        XWindowAttributes a{};
        return box != 0 && XGetWindowAttributes(display_, box, &a) && a.map_state == IsViewable;
    })) << "About opens its dialog";
    Window owner = 0;
    ASSERT_TRUE(XGetTransientForHint(display_, box, &owner));
    EXPECT_EQ(owner, window_);
    EXPECT_EQ(ClassOf(display_, window_), "tvxplayer/tvxplayer") << "the player's own window";
    EXPECT_EQ(ClassOf(display_, box), ClassOf(display_, window_));
    const long child = WindowProcess(display_, box);
    ASSERT_GT(child, 0) << "the dialog names its process";
    const std::vector<uint8_t> cmdline = ReadFile(("/proc/" + std::to_string(child) + "/cmdline").c_str());
    EXPECT_EQ(std::string(cmdline.begin(), cmdline.end()), std::string("tvxplayer\0--dialog\0", 19));
    const std::vector<uint8_t> logged = ReadFile(log.c_str());
    const std::string request(logged.begin(), logged.end());
    EXPECT_NE(request.find("\"kind\":\"about\""), std::string::npos) << request;
    EXPECT_NE(request.find("\"Version 8.0.22.0\""), std::string::npos) << request;
    EXPECT_EQ(request.find("WIN"), std::string::npos) << request;
    // Centred over the player's window (no window manager here moves it).
    XWindowAttributes boxSize{}, playerSize{};
    XGetWindowAttributes(display_, box, &boxSize);
    XGetWindowAttributes(display_, window_, &playerSize);
    int bx, by, px, py;
    Origin(box, &bx, &by);
    Origin(window_, &px, &py);
    const int left = px + (playerSize.width - boxSize.width) / 2, top = py + (playerSize.height - boxSize.height) / 2;
    EXPECT_NEAR(bx, left < 0 ? 0 : left, 2);
    EXPECT_NEAR(by, top < 0 ? 0 : top, 2);
    // The window carries the program's own 48-pixel icon, pixel for pixel as the desktop files have it.
    int iconWidth = 0, iconHeight = 0;
    std::string png = tvx::DrawProgramIcon(48);
    std::vector<uint8_t> rgba = tvx::testimages::ReadPngRgba(std::vector<uint8_t>(png.begin(), png.end()), &iconWidth, &iconHeight);
    ASSERT_EQ(iconWidth, 48);
    const std::vector<uint32_t> shown = WindowIcon(display_, box, 48);
    ASSERT_EQ(shown.size(), size_t(48 * 48)) << "the dialog has a 48-pixel icon";
    int differing = 0;
    for (size_t k = 0; k < shown.size(); ++k) {
        const uint32_t expected = uint32_t(rgba[k * 4 + 3]) << 24 | uint32_t(rgba[k * 4]) << 16 |
                                  uint32_t(rgba[k * 4 + 1]) << 8 | rgba[k * 4 + 2];
        if (rgba[k * 4 + 3] == 0 ? (shown[k] >> 24) != 0 : shown[k] != expected) ++differing;
    }
    EXPECT_EQ(differing, 0);
    XSetInputFocus(display_, box, RevertToParent, CurrentTime);
    Key(XK_Escape);
    EXPECT_TRUE(tvx::testing::WaitUntil([&] { return FindWindowTitled(display_, DefaultRootWindow(display_), title) == 0; }))
        << "Escape closes the dialog";
    ASSERT_TRUE(AwaitTheMovieRunning()) << "the player took the dialog's answer back";
    ASSERT_NE(OpenAt(80, 60), 0u) << "the player answers again";
    Key(XK_Escape);
    EXPECT_TRUE(AwaitMenuGone());
}

// The desktop's print dialog from the menu's Print...: it lists the private print server's queue (its
// default) and asks the server for that queue's description, as it does for the queue it selects; once its
// Print button is enabled, Escape sends nothing and Enter sends the stage's page to the queue.
TEST_F(ContextMenuWindow, PrintShowsTheDesktopsDialogThatSendsThePageToTheChosenQueue) {
    tvx::testing::PrivateCups cups;
    std::string why;
    ASSERT_TRUE(cups.Start(dir_.path + "/cups", home_.Env(), "tvxq", &why)) << why;
    const std::string dump = dir_.path + "/widgets";
    dir_.files.push_back(dump);
    std::vector<std::string> env = WidgetDumpEnv(dump);
    env.push_back("CUPS_SERVER=" + cups.socket);
    Start(MenuMovie({}, true), true, env);
    if (HasFatalFailure()) return;
    auto count = [&](const std::string& text) {
        const std::string log = cups.Log("access_log");
        int n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        return n;
    };
    // The dialog, once it shows the queue chosen and a Print button a person can press, read from its
    // widgets: dark pixels in the bottom-right corner said nothing of the queue chosen.
    auto openDialog = [&](int asked) {
        Window box = 0;
        std::remove(dump.c_str());
        if (!ChoosePrintFromMenu()) return box;
        EXPECT_TRUE(tvx::testing::WaitUntil([&] {
            box = FindWindowTitled(display_, DefaultRootWindow(display_), "Print");
            return box != 0;
        })) << "Print... opens the print dialog";
        if (box == 0) return box;
        Window owner = 0;
        EXPECT_TRUE(XGetTransientForHint(display_, box, &owner));
        EXPECT_EQ(owner, window_);
        EXPECT_TRUE(tvx::testing::WaitUntil([&] { return count("GET /printers/tvxq.ppd") >= asked; }))
            << "the dialog asked the private server for its queue\n" << cups.Log("access_log");
        EXPECT_TRUE(tvx::testing::WaitUntil([&] {
            const std::vector<ShownRow> rows = ReadShownRows(dump);
            return DefaultButtonReady(dump) && std::any_of(rows.begin(), rows.end(), [](const ShownRow& r) {
                       return r.text == "tvxq" && r.selected;
                   });
        })) << "the queue chosen and the Print button enabled";
        XSetInputFocus(display_, box, RevertToParent, CurrentTime);
        return box;
    };
    auto awaitGone = [&] {
        return tvx::testing::WaitUntil([&] { return FindWindowTitled(display_, DefaultRootWindow(display_), "Print") == 0; });
    };
    ASSERT_NE(openDialog(1), 0u);
    Key(XK_Escape);
    ASSERT_TRUE(awaitGone()) << "Escape closes the dialog";
    ASSERT_TRUE(AwaitTheMovieRunning()) << "the player took the dialog's answer back";
    ASSERT_NE(openDialog(2), 0u);
    Key(XK_Return);
    ASSERT_TRUE(awaitGone()) << "Enter prints";
    // One job reached the queue, the second dialog's: its filter told one copy, and the device holds the page.
    std::string info;
    int code = -1;
    EXPECT_TRUE(tvx::testing::WaitUntil([&] {
        if (!std::filesystem::exists(cups.CopiesFile())) return false;
        std::FILE* pipe = popen(("pdfinfo '" + cups.JobFile() + "' 2>/dev/null").c_str(), "r");
        info.clear();
        for (int c; pipe != nullptr && (c = std::fgetc(pipe)) != EOF;) info.push_back(char(c));
        code = pipe != nullptr ? pclose(pipe) : -1;
        return code == 0;
    })) << cups.Log("error_log");
    EXPECT_EQ(count("Create-Job"), 1) << cups.Log("access_log");
    const size_t pages = info.find("Pages:");
    ASSERT_NE(pages, std::string::npos) << info;
    EXPECT_EQ(std::atoi(info.c_str() + pages + 6), 1) << info;
    std::ifstream copies(cups.CopiesFile());
    std::string copiesText;
    std::getline(copies, copiesText);
    EXPECT_EQ(copiesText, "1");
}

// A movie's item "&Invert" shares its letter I with Zoom In: each press lights the next of the two,
// wrapping, and Enter chooses the lit one. Nothing zooms on the way, and the movie's item runs.
TEST_F(ContextMenuWindow, ALetterTwoItemsShareLightsThemInTurnAndEnterChooses) {
    Start(MenuMovie({}, false, "&Invert"));
    if (HasFatalFailure()) return;
    // The window a person clicks has the keyboard; the keys then follow at once, before the menu has
    // settled (its appearing under the pointer reaches the player as a move of the pointer).
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    const Window menu = OpenAt(80, 60);
    ASSERT_NE(menu, 0u);
    using tvx::MenuView;
    // The row lit, by its highlight colour filling most of a row's width; -1 for none.
    auto litTop = [](const Screenshot& s) {
        for (int y = 0; y < s.height; ++y) {
            int lit = 0;
            for (int x = 0; x < s.width; ++x) lit += s.At(x, y) == MenuView::kHighlight;
            if (lit > s.width / 2) return y;
        }
        return -1;
    };
    Screenshot shot;
    for (int press = 0; press < 5; ++press) {
        Key(XK_i);
        const bool onInvert = press % 2 == 0;
        EXPECT_TRUE(WaitForPicture(display_, menu, kPatienceMs, &shot, [&](const Screenshot& s) {
            return litTop(s) == RowTop(onInvert ? 0 : 2);
        })) << "press " << press << ": lit row at " << litTop(shot);
    }
    EXPECT_NE(FindWindowTitled(display_, DefaultRootWindow(display_), "tvxplayer menu"), 0u) << "still open";
    Key(XK_Return);
    EXPECT_TRUE(AwaitMenuGone());
    // The movie's item showed the green mark; not zoomed: the red and blue halves still meet at the
    // stage's middle.
    EXPECT_TRUE(WaitForPicture(display_, window_, kPatienceMs, &shot, [](const Screenshot& s) {
        return s.At(40, 200) == kGreen && s.At(158, 100) == kRed && s.At(162, 100) == kBlue;
    })) << std::hex << shot.At(40, 200) << " " << shot.At(158, 100) << " " << shot.At(162, 100);
}

// Red, two frames, stopped on the first; a key plays on to the second, which prints the whole movie (its
// two frames are its pages).
std::vector<uint8_t> PrintOnKeyMovie() {
    MovieBuilder movie;
    movie.SetStageSize(kW, kH).SetFrameRate(0x1800);
    movie.AddTag(tvx::kTagBackgroundColor, TagWriter().Rgb(0, 0, 0));
    AddBox(movie, 1, 0, 0, kW, kH, kRed);
    AddPlace(movie, {.depth = 1, .character = 1});
    ActionAssembler a;
    EmitWords(a, "'k' 0 makeObject setvar $k 'onKeyDown'");
    EmitFunction(a, {}, "0 $_root 'play' call pop");
    EmitWords(a, "set $k 1 $Key 'addListener' call pop");
    a.Op("stop");
    movie.AddTag(tvx::kTagActions, a.Build());
    movie.ShowFrame();
    ActionAssembler print;
    print.PushString("print:").PushString("_level0");
    print.GetUrlFromStack(0);
    print.Op("stop");
    movie.AddTag(tvx::kTagActions, print.Build());
    movie.ShowFrame();
    return movie.Build();
}

// The colour (0xRRGGBB) of a point of a page at 72 dots an inch (a point a pixel) as pdftoppm draws it (-1
// when it cannot).
long PdfPagePixel(const std::string& pdf, int page, int x, int y, const std::string& scratch) {
    const std::string n = std::to_string(page);
    const std::string command = "pdftoppm -r 72 -f " + n + " -l " + n + " -x " + std::to_string(x) + " -y " +
                                std::to_string(y) + " -W 1 -H 1 -singlefile '" + pdf + "' '" + scratch + "'";
    if (std::system(command.c_str()) != 0) return -1;
    std::ifstream in(scratch + ".ppm", std::ios::binary);
    std::string magic;
    int width = 0, height = 0, maximum = 0;
    in >> magic >> width >> height >> maximum;
    in.get();
    unsigned char rgb[3] = {};
    if (magic != "P6" || width != 1 || height != 1 || !in.read(reinterpret_cast<char*>(rgb), 3)) return -1;
    std::remove((scratch + ".ppm").c_str());
    return long(rgb[0]) << 16 | long(rgb[1]) << 8 | rgb[2];
}

// Red, stopped on its first frame; a key plays on to the second, where a blue box covers the stage.
std::vector<uint8_t> RedThenBlueMovie() {
    MovieBuilder movie;
    movie.SetStageSize(kW, kH).SetFrameRate(0x1800);
    movie.AddTag(tvx::kTagBackgroundColor, TagWriter().Rgb(0, 0, 0));
    AddBox(movie, 1, 0, 0, kW, kH, kRed);
    AddBox(movie, 2, 0, 0, kW, kH, kBlue);
    AddPlace(movie, {.depth = 1, .character = 1});
    ActionAssembler a;
    EmitWords(a, "'k' 0 makeObject setvar $k 'onKeyDown'");
    EmitFunction(a, {}, "0 $_root 'play' call pop");
    EmitWords(a, "set $k 1 $Key 'addListener' call pop");
    a.Op("stop");
    movie.AddTag(tvx::kTagActions, a.Build());
    movie.ShowFrame();
    AddPlace(movie, {.depth = 2, .character = 2});
    movie.AddTag(tvx::kTagActions, ActionAssembler().Op("stop").Build());
    movie.ShowFrame();
    return movie.Build();
}

// With a print file, the menu's Print... sends the frame shown there each time, and the file keeps every
// job's page in order: the red frame's, then the blue one's (the second job replaced the first, leaving a
// document of one blue page).
TEST_F(ContextMenuWindow, PrintTwiceToThePrintFileKeepsBothJobsPages) {
    const std::string pdf = dir_.path + "/out.pdf";
    dir_.files.push_back(pdf);
    Start(RedThenBlueMovie(), true, {}, {"--print-to", pdf});
    if (HasFatalFailure()) return;
    ASSERT_TRUE(ChoosePrintFromMenu());
    EXPECT_TRUE(tvx::testing::WaitUntil([&] { return PdfPageCount(pdf) == 1; })) << PdfPageCount(pdf) << " pages";
    KeyToStage(XK_space);
    Screenshot shot;
    ASSERT_TRUE(WaitForPicture(display_, window_, kPatienceMs, &shot, [](const Screenshot& s) { return s.At(80, 60) == kBlue; }));
    ASSERT_TRUE(ChoosePrintFromMenu());
    EXPECT_TRUE(tvx::testing::WaitUntil([&] { return PdfPageCount(pdf) == 2; })) << PdfPageCount(pdf) << " pages";
    // The stage fills the page's width 18 points in from its corner.
    const long first = PdfPagePixel(pdf, 1, 100, 100, dir_.path + "/pixel");
    const long second = PdfPagePixel(pdf, 2, 100, 100, dir_.path + "/pixel");
    EXPECT_TRUE(first >= 0 && Near(uint32_t(first), kRed, 2)) << std::hex << first;
    EXPECT_TRUE(second >= 0 && Near(uint32_t(second), kBlue, 2)) << std::hex << second;
}

// The print dialog offers a range of pages only to a job that has page numbers: the movie printing its
// frames gets GTK's Range box, the menu's Print... (the frame shown, no page numbers) has none. What the
// dialog shows is read from its own widgets by a module loaded into it.
TEST_F(ContextMenuWindow, ThePrintDialogOffersAPageRangeOnlyToJobsWithPages) {
    const std::string dump = dir_.path + "/widgets";
    dir_.files.push_back(dump);
    // No print server: the dialog still offers printing to a file.
    Start(PrintOnKeyMovie(), true,
          {"CUPS_SERVER=" + dir_.path + "/no-server", std::string("GTK_MODULES=") + WIDGET_DUMP_MODULE,
           "TVX_TEST_WIDGET_DUMP=" + dump});
    if (HasFatalFailure()) return;
    // The labels the open dialog shows, once its General tab (with its Copies box) is mapped.
    auto shownLabels = [&] {
        std::vector<std::string> labels;
        const bool ready = tvx::testing::WaitUntil([&] {
            labels.clear();
            std::ifstream in(dump);
            for (std::string line; std::getline(in, line);)
                if (line.rfind("GtkLabel\t", 0) == 0) labels.push_back(line.substr(9));
            return std::find(labels.begin(), labels.end(), "Copies") != labels.end();
        });
        EXPECT_TRUE(ready) << "the print dialog showed its Copies box";
        return labels;
    };
    auto has = [](const std::vector<std::string>& labels, const char* text) {
        return std::find(labels.begin(), labels.end(), text) != labels.end();
    };
    auto closeDialog = [&] {
        Window box = 0;
        EXPECT_TRUE(tvx::testing::WaitUntil([&] { return (box = FindWindowTitled(display_, DefaultRootWindow(display_), "Print")) != 0; }));
        if (box == 0) return;
        XSetInputFocus(display_, box, RevertToParent, CurrentTime);
        Key(XK_Escape);
        EXPECT_TRUE(tvx::testing::WaitUntil([&] { return FindWindowTitled(display_, DefaultRootWindow(display_), "Print") == 0; }));
        std::remove(dump.c_str());
    };
    KeyToStage(XK_p);
    std::vector<std::string> labels = shownLabels();
    EXPECT_TRUE(has(labels, "Range") && has(labels, "All Pages") && has(labels, "Pages:"))
        << "a job with pages offers them";
    closeDialog();

    ASSERT_TRUE(ChoosePrintFromMenu());
    labels = shownLabels();
    EXPECT_FALSE(has(labels, "Range") || has(labels, "All Pages") || has(labels, "Pages:"))
        << "the frame shown has no pages to choose from";
    closeDialog();
}

// Over a player window in the screen's bottom-right corner, the About dialog centred on it would hang
// off the screen: it is moved back to the screen's edges instead.
TEST_F(ContextMenuWindow, AboutOverAWindowInTheCornerStaysOnTheScreen) {
    StartInTheCorner();
    if (HasFatalFailure()) return;
    const int sw = DisplayWidth(display_, DefaultScreen(display_));
    const int sh = DisplayHeight(display_, DefaultScreen(display_));
    ASSERT_NE(OpenAt(kW / 2, kH / 2), 0u);
    Key(XK_a);
    EXPECT_TRUE(AwaitMenuGone());
    const char* title = "About Brambletun Tavro Player 8";
    Window box = 0;
    ASSERT_TRUE(tvx::testing::WaitUntil([&] {
        box = FindWindowTitled(display_, DefaultRootWindow(display_), title);
        return box != 0;
    })) << "About opens its dialog";
    XWindowAttributes boxSize{};
    ASSERT_TRUE(XGetWindowAttributes(display_, box, &boxSize));
    ASSERT_GT(boxSize.width, kW) << "wider than the player, so centring alone would put it off the right edge";
    int bx = 0, by = 0;
    Origin(box, &bx, &by);
    EXPECT_EQ(bx + boxSize.width, sw);
    EXPECT_LE(by + boxSize.height, sh);
    EXPECT_GE(by, 0);
    if (boxSize.height > kH) {
        EXPECT_EQ(by + boxSize.height, sh);
    }
    XSetInputFocus(display_, box, RevertToParent, CurrentTime);
    Key(XK_Escape);
    EXPECT_TRUE(tvx::testing::WaitUntil([&] { return FindWindowTitled(display_, DefaultRootWindow(display_), title) == 0; }));
}

TEST_F(ContextMenuWindow, StaysOnTheScreenNearItsCorner) {
    StartInTheCorner();
    if (HasFatalFailure()) return;
    const int sw = DisplayWidth(display_, DefaultScreen(display_));
    const int sh = DisplayHeight(display_, DefaultScreen(display_));
    Window menu = OpenAt(kW - 3, kH - 3);
    ASSERT_NE(menu, 0u);
    int mx, my;
    Origin(menu, &mx, &my);
    XWindowAttributes attributes;
    ASSERT_TRUE(XGetWindowAttributes(display_, menu, &attributes));
    EXPECT_GE(mx, 0);
    EXPECT_GE(my, 0);
    EXPECT_LE(mx + attributes.width, sw);
    EXPECT_LE(my + attributes.height, sh);
    Key(XK_Escape);
    EXPECT_TRUE(AwaitMenuGone());
}

// Host commands from the movie: full screen on with TRUE, yes, 1 or 2.5; off with false, 0, no or "".
TEST_F(ContextMenuWindow, FullScreenCommands) {
    const int sw = DisplayWidth(display_, DefaultScreen(display_));
    const int sh = DisplayHeight(display_, DefaultScreen(display_));
    const std::pair<const char*, bool> cases[] = {{"TRUE", true}, {"yes", true}, {"2.5", true}, {"1", true},
                                                  {"false", false}, {"0", false}, {"no", false}, {"", false}};
    for (auto [argument, on] : cases) {
        SCOPED_TRACE(argument);
        // Full screen first, then the argument under test.
        Start(MenuMovie({{"fullscreen", "yes"}, {"FullScreen", argument}}), false);
        if (HasFatalFailure()) return;
        XWindowAttributes attributes;
        // Generous: eight instrumented starts on a loaded machine; the wait ends as soon as it matches.
        // A structured binding is no name a lambda can take (for clang).
        const bool covers = on;
        const bool matched = tvx::testing::WaitUntil([&] {
            XGetWindowAttributes(display_, window_, &attributes);
            return covers ? attributes.width == sw && attributes.height == sh
                          : attributes.width == kW && attributes.height == kH;
        }, kPatienceMs, 40);
        EXPECT_TRUE(matched) << attributes.width << "x" << attributes.height;
        TearDown();
        window_ = 0;
    }
}

TEST_F(ContextMenuWindow, QuitEndsTheProgram) {
    ASSERT_TRUE(player_.Start({TVXPLAYER_PATH, "--mute", dir_.Write("quit.tvx", MenuMovie({{"quit", ""}}))},
                              Env()));
    EXPECT_EQ(player_.Wait(), 0) << player_.Errors();
}

TEST_F(ContextMenuWindow, ClosingTheWindowEndsTheProgramInFullScreenWithKeysTrapped) {
    Start(MenuMovie({{"trapallkeys", "true"}, {"fullscreen", "true"}}), false);
    if (HasFatalFailure()) return;
    // TearDown closes the window and expects exit code 0.
}

// The menu's Print prints the frame the movie shows, alone: a movie of three frames (red, green, blue)
// stopped on its second, printed through the answers file. The dialog is offered no page range, and the
// movie stays on its frame.
TEST_F(ContextMenuWindow, PrintPrintsTheFrameShownWithoutOfferingPages) {
    MovieBuilder movie;
    movie.SetStageSize(kW, kH).SetFrameRate(0x1800);
    movie.AddTag(tvx::kTagBackgroundColor, TagWriter().Rgb(0, 0, 0));
    AddBox(movie, 1, 0, 0, kW, kH, kRed);
    AddBox(movie, 2, 0, 0, kW, kH, kGreen);
    AddBox(movie, 3, 0, 0, kW, kH, kBlue);
    AddPlace(movie, {.depth = 1, .character = 1});
    movie.ShowFrame();
    AddPlace(movie, {.move = true, .depth = 1, .character = 2});
    ActionAssembler stop;
    stop.Op("stop");
    movie.AddTag(tvx::kTagActions, stop.Build());
    movie.ShowFrame();
    AddPlace(movie, {.move = true, .depth = 1, .character = 3});
    movie.ShowFrame();
    const std::string pdf = dir_.path + "/printed.pdf", answers = dir_.path + "/answers", log = dir_.path + "/log";
    std::ofstream(answers) << "print " << pdf << "\n";
    dir_.files.insert(dir_.files.end(), {pdf, answers, log});
    std::vector<std::string> env = Env();
    env.insert(env.end(), {"TVXPLAYER_DIALOG_ANSWERS=" + answers, "TVXPLAYER_DIALOG_LOG=" + log});
    ASSERT_TRUE(player_.Start({TVXPLAYER_PATH, "--mute", dir_.Write("frames.tvx", movie.Build())}, env));
    window_ = WaitForWindow();
    ASSERT_NE(window_, 0u) << player_.Errors();
    Screenshot shot;
    ASSERT_TRUE(WaitForPicture(display_, window_, kPatienceMs, &shot,
                               [&](const Screenshot& s) { return s.width > 0 && s.At(10, 10) == kGreen; }));
    ASSERT_TRUE(ChoosePrintFromMenu());
    EXPECT_TRUE(AwaitMenuGone());
    ASSERT_TRUE(tvx::testing::WaitUntil([&] { return access(pdf.c_str(), R_OK) == 0; })) << player_.Errors();
    auto run = [](const std::string& command) {
        std::string out;
        if (std::FILE* pipe = popen(command.c_str(), "r")) {
            for (int c; (c = std::fgetc(pipe)) != EOF;) out.push_back(char(c));
            pclose(pipe);
        }
        return out;
    };
    // The file is renamed into place once whole.
    const std::string info = run("pdfinfo '" + pdf + "'");
    const size_t pages = info.find("Pages:");
    ASSERT_NE(pages, std::string::npos) << info;
    EXPECT_EQ(std::atoi(info.c_str() + pages + 6), 1) << info;
    const std::string ppm = dir_.path + "/page";
    run("pdftoppm -r 72 -singlefile '" + pdf + "' '" + ppm + "'");
    dir_.files.push_back(ppm + ".ppm");
    std::ifstream in(ppm + ".ppm", std::ios::binary);
    std::string magic;
    int width = 0, height = 0, maximum = 0;
    in >> magic >> width >> height >> maximum;
    in.get();
    std::vector<uint8_t> rgb(size_t(width) * height * 3);
    in.read(reinterpret_cast<char*>(rgb.data()), std::streamsize(rgb.size()));
    ASSERT_EQ(magic, "P6");
    ASSERT_GT(width, 100);
    // The stage fitted to the page from (18, 18): green a little inside its corner.
    const uint8_t* p = &rgb[(size_t(18 + 20) * width + 18 + 20) * 3];
    EXPECT_TRUE(Near(uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2], kGreen, 2));
    std::ifstream requests(log);
    std::string line, print;
    while (std::getline(requests, line))
        if (line.find("\"print\"") != std::string::npos) print = line;
    ASSERT_FALSE(print.empty()) << "the print dialog was asked";
    EXPECT_NE(print.find("\"pages\":\"0-0\""), std::string::npos) << print;  // no page numbers
    ASSERT_TRUE(WaitForPicture(display_, window_, kPatienceMs, &shot,
                               [&](const Screenshot& s) { return s.width > 0 && s.At(10, 10) == kGreen; }))
        << "the movie stays on its frame";
}

// What a person clicks while the print dialog is up never reaches the movie, not even once the dialog has
// answered. The dialog is answered through the answers file, made a pipe, so that it stays open (the
// player waits on it) until the test has clicked. Red, with a hidden green mark a click shows; a key
// plays on to the second frame, which prints (blue shows when that is done); a second key shows a yellow
// mark, after which every earlier event has been taken.
TEST_F(ContextMenuWindow, AClickWhileThePrintDialogIsUpDoesNotReachTheMovie) {
    constexpr uint32_t kYellow = 0xE0D020;
    MovieBuilder movie;
    movie.SetStageSize(kW, kH).SetFrameRate(0x1800);
    movie.AddTag(tvx::kTagBackgroundColor, TagWriter().Rgb(0, 0, 0));
    AddBox(movie, 1, 0, 0, kW, kH, kRed);
    AddBox(movie, 2, 0, 0, 40, 40, kGreen);
    AddBox(movie, 3, 0, 0, 40, 40, kYellow);
    AddBox(movie, 4, 200, 20, 60, 40, kBlue);
    for (uint16_t id : {2, 3}) {
        MovieBuilder mark;
        AddPlace(mark, {.depth = 1, .character = id});
        mark.ShowFrame();
        AddSprite(movie, uint16_t(id + 10), mark);
    }
    AddPlace(movie, {.depth = 1, .character = 1});
    AddPlace(movie, {.depth = 2, .character = 12, .matrix = MatrixDesc::Translate(20 * 20, 180 * 20), .name = "mark"});
    AddPlace(movie, {.depth = 3, .character = 13, .matrix = MatrixDesc::Translate(80 * 20, 180 * 20), .name = "done"});
    ActionAssembler a;
    EmitWords(a, "'mark' 7 0 setProperty 'done' 7 0 setProperty 'keys' 0 setvar");
    EmitWords(a, "'k' 0 makeObject setvar $k 'onKeyDown'");
    EmitFunction(a, {}, "'keys' $keys 1 + setvar $keys 1 == ! if:second 0 $_root 'play' call pop undefined ret "
                        "L:second 'done' 7 1 setProperty");
    EmitWords(a, "set $k 1 $Key 'addListener' call pop 'ms' 0 makeObject setvar $ms 'onMouseDown'");
    EmitFunction(a, {}, "'mark' 7 1 setProperty");
    EmitWords(a, "set $ms 1 $Mouse 'addListener' call pop");
    a.Op("stop");
    movie.AddTag(tvx::kTagActions, a.Build());
    movie.ShowFrame();
    AddPlace(movie, {.depth = 4, .character = 4});
    ActionAssembler print;
    print.PushString("print:").PushString("_level0");
    print.GetUrlFromStack(0);
    print.Op("stop");
    movie.AddTag(tvx::kTagActions, print.Build());
    movie.ShowFrame();

    const std::string answers = dir_.path + "/answers", log = dir_.path + "/log";
    ASSERT_EQ(mkfifo(answers.c_str(), 0600), 0);
    dir_.files.insert(dir_.files.end(), {answers, log});
    // The dialog's answer, written once the player reads the pipe; whatever happens, the player is let go.
    bool answered = false;
    auto answer = [&] {
        if (answered) return;
        answered = tvx::testing::WaitUntil([&] {
            const int fd = open(answers.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) return false;
            const bool whole = write(fd, "cancel\n", 7) == 7;
            close(fd);
            return whole;
        });
    };
    struct LetGo {
        std::function<void()> f;
        ~LetGo() { f(); }
    } letGo{answer};
    Start(movie.Build(), true, {"TVXPLAYER_DIALOG_ANSWERS=" + answers, "TVXPLAYER_DIALOG_LOG=" + log});
    if (HasFatalFailure()) return;
    KeyToStage(XK_p);
    ASSERT_TRUE(tvx::testing::WaitUntil([&] {
        std::ifstream in(log);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return text.find("\"kind\":\"print\"") != std::string::npos;
    })) << "the print dialog is up";
    Button(1, true);
    Button(1, false);
    XSync(display_, False);
    answer();
    ASSERT_TRUE(answered);
    Screenshot shot;
    ASSERT_TRUE(WaitForPicture(display_, window_, kPatienceMs, &shot, [](const Screenshot& s) {
        return s.width > 0 && s.At(230, 40) == kBlue;
    })) << "the print is over";
    Key(XK_k);
    ASSERT_TRUE(WaitForPicture(display_, window_, kPatienceMs, &shot, [&](const Screenshot& s) {
        return s.width > 0 && s.At(100, 200) == kYellow;
    })) << "the key after the print";
    EXPECT_EQ(shot.At(40, 200), kRed) << "the click made while the dialog was up";
    // A click now reaches the movie.
    Button(1, true);
    Button(1, false);
    EXPECT_TRUE(WaitForPicture(display_, window_, kPatienceMs, &shot, [](const Screenshot& s) {
        return s.width > 0 && s.At(40, 200) == kGreen;
    })) << "a click after the dialog";
}

// A right click where a closed movie's input field was opens the empty player's menu, the same as a player
// started without a movie shows at that point: the field went with its movie. The field's greyed Cut, Copy,
// Paste, Delete and Select All used to open there, the pointer still taken for one over text.
TEST_F(ContextMenuWindow, AClosedMoviesFieldLeavesTheEmptyPlayersMenu) {
    constexpr int kX = 120, kY = 60;
    auto menuAt = [&](Screenshot* shot) {
        const Window menu = OpenAt(kX, kY);
        if (menu == 0) return false;
        const bool shown = MenuPicture(menu, shot);
        Key(XK_Escape);
        return AwaitMenuGone() && shown;
    };
    Screenshot empty;
    ASSERT_TRUE(player_.Start({TVXPLAYER_PATH, "--mute"}, Env()));
    window_ = WaitForWindow();
    ASSERT_NE(window_, 0u) << player_.Errors();
    ASSERT_TRUE(menuAt(&empty)) << "the empty player's menu";
    RequestWindowClose(display_, window_);
    ASSERT_EQ(player_.Wait(), 0) << player_.Errors();
    window_ = 0;
    ASSERT_TRUE(AwaitNoPlayerWindow());

    MovieBuilder movie;
    movie.SetStageSize(kW, kH).SetFrameRate(0x1800);
    movie.AddTag(tvx::kTagBackgroundColor,
                 TagWriter().Rgb(uint8_t(kRed >> 16), uint8_t(kRed >> 8), uint8_t(kRed)));
    EditTextFields field;
    field.id = 1;
    field.bounds = {0, 200 * 20, 0, 40 * 20};
    field.flags = 0x0800 | 0x0080;  // a border, and text
    field.text = "words";
    movie.AddTag(tvx::kTagEditText, EditTextBody(field));
    AddPlace(movie, {.depth = 1, .character = 1, .matrix = MatrixDesc::Translate(40 * 20, 40 * 20)});
    movie.ShowFrame();
    Start(movie.Build());
    if (HasFatalFailure()) return;
    Screenshot text;
    ASSERT_TRUE(menuAt(&text)) << "the field's menu";
    ASSERT_NE(DifferingPixels(text, empty), 0) << "the field's menu is not the empty player's";
    // Ctrl+W with the pointer still over the field.
    ASSERT_TRUE(XdoTool({"windowfocus", "--sync", std::to_string(window_)}));
    ASSERT_TRUE(XdoTool({"key", "ctrl+w"}));
    Screenshot closed;
    ASSERT_TRUE(WaitForPicture(display_, window_, kPatienceMs, &closed, [](const Screenshot& s) {
        return s.height >= kH && s.At(10, kH - 10) == 0xFFFFFF;
    })) << "the movie closed";
    Screenshot after;
    ASSERT_TRUE(menuAt(&after)) << "the menu after the movie closed";
    EXPECT_EQ(DifferingPixels(after, empty), 0)
        << after.width << "x" << after.height << " against the empty player's " << empty.width << "x"
        << empty.height;
}

}  // namespace
