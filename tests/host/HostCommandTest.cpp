// Host commands and the window's context menu without a screen: boolean arguments, which commands the
// window runs, exec's refusals and a program that does run (from the tvcommand folder beside the test
// program, as its own folder, with nothing inherited), the stage menu laid onto the model, custom items
// in front, and the menu tracked by pointer and keys.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <fcntl.h>
#include <sys/file.h>

#include <string>
#include <thread>

#include "support/ProgramRig.h"
#include "host/MenuTracker.h"
#include "host/PlatformContext.h"
#include "host/PopupMenu.h"
#include "host/WindowPlayer.h"
#include "net/SecurityContext.h"
#include "player/ContextMenuModel.h"
#include "sys/ProcessLauncher.h"

namespace tvx {
namespace {

TEST(HostCommands, StringToBool) {
    struct Case {
        const char* text;
        bool expected;
    };
    const Case cases[] = {{"TRUE", true},  {"true", true},  {"yes", true},   {"YES", true},  {"1", true},
                          {"2.5", true},   {"-1", true},    {"1abc", true},  {"false", false}, {"0", false},
                          {"no", false},   {"", false},     {"0.0", false},  {"truth", false}, {"y", false},
                          {nullptr, false}};
    for (const Case& c : cases) EXPECT_EQ(StringToBool(c.text), c.expected) << (c.text ? c.text : "null");
}

TEST(HostCommands, CommandsTheWindowRuns) {
    WindowPlayer player(&GetPlatformContext());
    EXPECT_FALSE(player.HandleHostCommand("fullscreen", "true"));
    EXPECT_FALSE(player.HandleHostCommand("TVCommand:nothing", "true"));
    EXPECT_TRUE(player.HandleHostCommand("tvcommand:FullScreen", "yes"));
    EXPECT_TRUE(player.fullScreen);
    EXPECT_TRUE(player.HandleHostCommand("TVCommand:fullscreen", ""));
    EXPECT_FALSE(player.fullScreen);
    EXPECT_TRUE(player.HandleHostCommand("TVCommand:allowscale", "false"));
    EXPECT_EQ(player.scaleMode, CorePlayer::kScaleNoScale);
    EXPECT_TRUE(player.HandleHostCommand("TVCommand:allowscale", "1"));
    EXPECT_EQ(player.scaleMode, 0u);
    EXPECT_TRUE(player.HandleHostCommand("TVCommand:showmenu", "0"));
    EXPECT_FALSE(player.showMenu);
    EXPECT_TRUE(player.HandleHostCommand("TVCommand:trapallkeys", "true"));
    EXPECT_TRUE(player.trapAllKeys);
    EXPECT_TRUE(player.HandleHostCommand("TVCommand:quit", nullptr));
    EXPECT_TRUE(player.closed);
}

// The folder beside this test program where exec looks.
std::string CommandFolder() {
    char folder[4096];
    if (!ExecutableFolder(folder, sizeof folder)) return "";
    return std::string(folder) + "/tvcommand";
}

class ExecTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = CommandFolder();
        ASSERT_FALSE(folder_.empty());
        // The folder beside the executable is one for every test process: runs in parallel take turns.
        lockFd_ = open((folder_ + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
        if (lockFd_ >= 0) flock(lockFd_, LOCK_EX);
        mkdir(folder_.c_str(), 0755);
        // The program records where it runs, what its input is and which descriptors it has.
        program_ = folder_ + "/record_48";
        std::ofstream(program_) << "#!/bin/sh\n{ pwd; readlink /proc/self/fd/0; ls /proc/self/fd | wc -l; } "
                                   "> record_48.out\n";
        chmod(program_.c_str(), 0755);
        std::remove((folder_ + "/record_48.out").c_str());
    }
    void TearDown() override {
        std::remove(program_.c_str());
        std::remove((folder_ + "/record_48.out").c_str());
        std::remove((folder_ + "/plain_48").c_str());
        rmdir(folder_.c_str());
        if (lockFd_ >= 0) close(lockFd_);
    }
    // The started program's record once its three lines are written, "" when they never come.
    std::string Output() {
        std::string text;
        const bool whole = tvx::testing::WaitUntil([&] {
            std::ifstream in(folder_ + "/record_48.out");
            text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            return std::count(text.begin(), text.end(), '\n') >= 3;
        });
        return whole ? text : "";
    }
    std::string folder_, program_;
    int lockFd_ = -1;
};

TEST_F(ExecTest, RefusedNamesAndContextsRunNothing) {
    SecurityContext local(SecurityContext::kLocalTrusted);
    WindowPlayer player(&GetPlatformContext());
    std::string longName(4000, 'a');
    for (const char* name : {"../x", "a/b", "a b", ":", "", ".", "..", ".record_48", "record_48;", "record_48\\",
                             longName.c_str(), static_cast<const char*>(nullptr)}) {
        EXPECT_TRUE(player.HandleHostCommand("TVCommand:exec", name, &local)) << "handled, whatever the name";
        EXPECT_FALSE(player.lastExecStarted) << (name ? name : "null");
    }
    // A remote movie, or a request with no context, may not start anything.
    SecurityContext remote(SecurityContext::kRemote);
    EXPECT_TRUE(player.HandleHostCommand("TVCommand:exec", "record_48", &remote));
    EXPECT_FALSE(player.lastExecStarted);
    EXPECT_TRUE(player.HandleHostCommand("TVCommand:exec", "record_48", nullptr));
    EXPECT_FALSE(player.lastExecStarted);
    // A file that is not executable is not started.
    std::ofstream(folder_ + "/plain_48") << "#!/bin/sh\n";
    EXPECT_TRUE(player.HandleHostCommand("TVCommand:exec", "plain_48", &local));
    EXPECT_FALSE(player.lastExecStarted);
    // Nothing to wait for when nothing is to start: a grace period for a wrong start to show.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(std::ifstream(folder_ + "/record_48.out").good());
}

TEST_F(ExecTest, ALocalMovieStartsAProgramOfTheFolder) {
    SecurityContext local(SecurityContext::kLocalWithFile);
    WindowPlayer player(&GetPlatformContext());
    ASSERT_TRUE(player.HandleHostCommand("TVCommand:EXEC", "record_48", &local));
    EXPECT_TRUE(player.lastExecStarted);
    const std::string out = Output();
    // Its folder is its current directory, its input /dev/null, and it holds only 0, 1, 2 (and the
    // descriptor ls opens to list them).
    EXPECT_EQ(out, folder_ + "\n/dev/null\n4\n");
}

TEST(WindowMenus, TheStageMenuFollowsTheModel) {
    WindowPlayer player(&GetPlatformContext());
    // No movie: the stage menu still opens, with "Movie not loaded..." among its items.
    player.ShowContextMenu(5, 5);
    PopupMenu* popup = player.ContextPopup();
    ASSERT_NE(popup, nullptr);
    std::string items;
    for (int32_t i = 0; i < popup->Count(); ++i) items += std::to_string(popup->At(i)->id) + " ";
    EXPECT_EQ(items, "20045 0 20044 ");
    EXPECT_TRUE(popup->At(0)->grayed);
    EXPECT_TRUE(player.menuOpen);
    player.ChooseMenuCommand(0);
    EXPECT_FALSE(player.menuOpen);
}

TEST(WindowMenus, CustomItemsComeFirstWithTheirSeparators) {
    WindowPlayer player(&GetPlatformContext());
    PopupMenu popup;
    popup.Load(610);
    CustomMenuItem a, b, c, hidden;
    char ca[] = "One", cb[] = "Two", cc[] = "Three", ch[] = "Gone";
    a.caption = ca;
    a.separatorBefore = true;  // the first item gets none
    a.enabled = true;
    hidden.caption = ch;
    hidden.visible = false;
    b.caption = cb;
    b.separatorBefore = true;
    c.caption = cc;
    c.enabled = true;
    a.next = &hidden;
    hidden.next = &b;
    b.next = &c;
    player.InsertCustomMenuItems(&popup, &a);
    std::string items;
    for (int32_t i = 0; i < 6; ++i) items += std::to_string(popup.At(i)->id) + (popup.At(i)->grayed ? "g " : " ");
    EXPECT_EQ(items, "20059 0 20061g 20062 0 57635 ");
    a.next = b.next = c.next = hidden.next = nullptr;
    a.caption = b.caption = c.caption = hidden.caption = nullptr;
}

TEST(WindowMenus, MenusMnemonicsAndCaptions) {
    PopupMenu stage;
    ASSERT_TRUE(stage.Load(604));
    EXPECT_EQ(stage.Count(), 20);
    PopupMenu::Item* quality = stage.At(5);
    ASSERT_NE(quality->submenu, nullptr);
    EXPECT_EQ(quality->submenu->Count(), 3);
    EXPECT_EQ(PopupMenu::Mnemonic("Zoom &In"), 'i');
    EXPECT_EQ(PopupMenu::Mnemonic("Fish && &Chips"), 'c');
    EXPECT_EQ(PopupMenu::Mnemonic("None"), 0);
    char shown[32];
    PopupMenu::ShownCaption("Fish && &Chips", shown, sizeof shown);
    EXPECT_STREQ(shown, "Fish & Chips");
    EXPECT_TRUE(stage.HasCaption("zoom &in"));
    EXPECT_FALSE(stage.HasCaption("Zoom In")) << "captions compare literally, ampersands included";
    WindowPlayer player(&GetPlatformContext());
    EXPECT_TRUE(player.IsBuiltInMenuCaption("&copy"));
    EXPECT_TRUE(player.IsBuiltInMenuCaption("&About Brambletun Tavro Player 8..."));
    EXPECT_FALSE(player.IsBuiltInMenuCaption("Copy"));
}

// Every item of every menu (the bar's titles, each title's menu, the Quality submenus, the context
// menus) has a letter of its own: Zoom In and Print used to share "i", and Help's About had none.
TEST(WindowMenus, EveryItemOfAMenuHasALetterOfItsOwn) {
    std::string faults;
    std::function<void(const PopupMenu&, const std::string&)> check = [&](const PopupMenu& menu, const std::string& name) {
        std::string seen;
        for (int32_t i = 0; i < menu.Count(); ++i) {
            const PopupMenu::Item* item = menu.At(i);
            if (item->id == 0) continue;
            const char letter = PopupMenu::Mnemonic(item->caption);
            if (letter == 0) faults += name + ": \"" + item->caption + "\" has no letter\n";
            else if (seen.find(letter) != std::string::npos) faults += name + ": \"" + item->caption + "\" repeats '" + letter + "'\n";
            seen += letter;
            if (item->submenu != nullptr) check(*item->submenu, name + " > " + item->caption);
        }
    };
    for (const int32_t resource : {602, 604, 610, 613}) {
        PopupMenu menu;
        ASSERT_TRUE(menu.Load(resource));
        check(menu, "menu " + std::to_string(resource));
    }
    EXPECT_EQ(faults, "");
}

// The tracker without windows: screen points and keys.
struct Chosen {
    int32_t id = -1;
    static void Take(void* self, int32_t id) { static_cast<Chosen*>(self)->id = id; }
};

HostEvent Pointer(HostEvent::Kind kind, int32_t x, int32_t y) {
    HostEvent e;
    e.kind = kind;
    e.x = x;
    e.y = y;
    return e;
}

HostEvent Key(int32_t key) {
    HostEvent e;
    e.kind = HostEvent::kKeyDown;
    e.key = key;
    return e;
}

TEST(MenuTracking, PointerAndKeys) {
    PopupMenu menu;
    menu.Load(604);
    menu.Enable(20030, false);
    Chosen chosen;
    MenuTracker tracker(&Chosen::Take, &chosen);
    const int32_t screen[4] = {0, 0, 1000, 800};
    ASSERT_TRUE(tracker.Open(&menu, 100, 50, screen, nullptr));
    int32_t r[4];
    tracker.LevelRect(0, r);
    EXPECT_EQ(r[0], 100);
    EXPECT_EQ(r[1], 50);
    const MenuView& view = tracker.View(0);
    auto itemPoint = [&](int32_t level, int32_t position, int32_t* x, int32_t* y) {
        int32_t rect[4];
        tracker.LevelRect(level, rect);
        *x = rect[0] + 30;
        *y = rect[1] + tracker.View(level).ItemTop(position) + 5;
    };
    int32_t x, y;
    // The release of the press that opened the menu does not choose.
    itemPoint(0, 0, &x, &y);
    tracker.HandleEvent(Pointer(HostEvent::kRightUp, x, y), 0, 0, true);
    EXPECT_TRUE(tracker.IsOpen());
    // Hover highlights; a grayed item cannot be chosen; the Quality item opens its submenu.
    itemPoint(0, 1, &x, &y);
    tracker.HandleEvent(Pointer(HostEvent::kMouseMove, x, y), 0, 0, true);
    EXPECT_EQ(view.highlight, 1);
    tracker.HandleEvent(Pointer(HostEvent::kMouseUp, x, y), 0, 0, true);
    EXPECT_TRUE(tracker.IsOpen());
    itemPoint(0, 5, &x, &y);
    tracker.HandleEvent(Pointer(HostEvent::kMouseMove, x, y), 0, 0, true);
    ASSERT_EQ(tracker.LevelCount(), 2);
    tracker.LevelRect(1, r);
    EXPECT_EQ(r[0], 100 + view.Width() - MenuView::kBorder) << "beside the menu";
    // Keys: Escape closes the submenu first, Down moves past separators, Enter chooses.
    tracker.HandleEvent(Key(27), 0, 0, true);
    EXPECT_EQ(tracker.LevelCount(), 1);
    tracker.HandleEvent(Key(40), 0, 0, true);
    EXPECT_EQ(view.highlight, 7) << "from Quality over the separator to Play";
    tracker.HandleEvent(Key(13), 0, 0, true);
    EXPECT_FALSE(tracker.IsOpen());
    EXPECT_EQ(chosen.id, 20039);
    // A mnemonic chooses at once; a press outside closes without a command.
    tracker.Open(&menu, 100, 50, screen, nullptr);
    tracker.HandleEvent(Key('W'), 0, 0, true);
    EXPECT_EQ(chosen.id, 20034) << "Sho&w All";
    // A letter two items share (Zoom &In and a movie's "&Invert" at the end) lights them in turn,
    // wrapping, and chooses nothing until Enter. The move the window system reports when the menu appears
    // under the pointer that opened it (on the border, over no item) leaves the lit item alone.
    chosen.id = -1;
    ASSERT_TRUE(menu.Insert(menu.Count(), 20059, "&Invert", false));
    const int32_t invert = menu.Count() - 1;
    tracker.Open(&menu, 100, 50, screen, nullptr);
    tracker.HandleEvent(Key('I'), 0, 0, true);
    tracker.HandleEvent(Pointer(HostEvent::kMouseMove, 100, 50), 0, 0, true);
    EXPECT_EQ(view.highlight, 0);
    tracker.HandleEvent(Pointer(HostEvent::kMouseMove, 101, 50), 0, 0, true);
    EXPECT_EQ(view.highlight, -1) << "a real move onto the border";
    for (int32_t expected : {0, invert, 0, invert}) {
        tracker.HandleEvent(Key('I'), 0, 0, true);
        ASSERT_TRUE(tracker.IsOpen());
        EXPECT_EQ(view.highlight, expected);
    }
    EXPECT_EQ(chosen.id, -1);
    tracker.HandleEvent(Key(13), 0, 0, true);
    EXPECT_EQ(chosen.id, 20059) << "&Invert";
    tracker.Open(&menu, 100, 50, screen, nullptr);
    tracker.HandleEvent(Pointer(HostEvent::kMouseDown, 5, 5), 0, 0, true);
    EXPECT_FALSE(tracker.IsOpen());
    EXPECT_EQ(chosen.id, 0);
    // Losing the keyboard closes it.
    tracker.Open(&menu, 100, 50, screen, nullptr);
    tracker.HandleEvent(Pointer(HostEvent::kFocusLost, 0, 0), 0, 0, false);
    EXPECT_FALSE(tracker.IsOpen());
}

// Up and Down pass over grayed items as over separators, and the first item lit is the first not grayed;
// a key with Ctrl or Alt is no mnemonic: it closes the menu, is left to the caller and chooses nothing,
// while Ctrl or Alt alone leave the menu open for the key that follows.
TEST(MenuTracking, GrayedItemsAreSkippedAndCtrlOrAltKeysAreNoMnemonics) {
    PopupMenu menu;
    menu.Load(604);
    menu.Enable(20042, false);  // Zoom In
    menu.Enable(20030, false);  // Zoom Out
    Chosen chosen;
    MenuTracker tracker(&Chosen::Take, &chosen);
    const int32_t screen[4] = {0, 0, 1000, 800};
    ASSERT_TRUE(tracker.Open(&menu, 100, 50, screen, nullptr));
    const MenuView& view = tracker.View(0);
    tracker.HighlightFirst();
    EXPECT_EQ(view.highlight, 2) << "100%, past the grayed Zoom In and Zoom Out";
    tracker.HandleEvent(Key(38), 0, 0, true);
    EXPECT_EQ(tracker.View(0).highlight, menu.Count() - 1) << "Up wraps to the last item";
    tracker.HandleEvent(Key(40), 0, 0, true);
    EXPECT_EQ(view.highlight, 2) << "Down wraps past the grayed items";
    struct Case {
        bool ctrl, alt;
        int32_t key;
        bool keepsOpen;
    };
    for (const Case& c : {Case{true, false, 17, true}, Case{false, true, 18, true}, Case{true, false, 'Q', false},
                          Case{true, false, 'W', false}, Case{false, true, 'W', false}}) {
        SCOPED_TRACE(c.key);
        chosen.id = -1;
        tracker.Open(&menu, 100, 50, screen, nullptr);
        HostEvent key = Key(c.key);
        key.ctrl = c.ctrl;
        key.alt = c.alt;
        EXPECT_EQ(tracker.HandleEvent(key, 0, 0, true), c.keepsOpen);
        EXPECT_EQ(tracker.IsOpen(), c.keepsOpen);
        EXPECT_EQ(chosen.id, c.keepsOpen ? -1 : 0) << "Sho&w All is not chosen";
    }
}

TEST(MenuTracking, StaysOnScreenNearACorner) {
    PopupMenu menu;
    menu.Load(604);
    Chosen chosen;
    MenuTracker tracker(&Chosen::Take, &chosen);
    const int32_t screen[4] = {0, 0, 640, 480};
    tracker.Open(&menu, 630, 470, screen, nullptr);
    int32_t r[4];
    tracker.LevelRect(0, r);
    EXPECT_EQ(r[0], 630 - r[2]) << "opens to the left of the point";
    EXPECT_EQ(r[1], 480 - r[3]) << "moved up to fit";
    EXPECT_GE(r[0], 0);
    EXPECT_GE(r[1], 0);
    // The submenu goes to the left of the menu when the right has no room.
    int32_t x = r[0] + 30, y = r[1] + tracker.View(0).ItemTop(5) + 5;
    tracker.HandleEvent(Pointer(HostEvent::kMouseMove, x, y), 0, 0, true);
    ASSERT_EQ(tracker.LevelCount(), 2);
    int32_t s[4];
    tracker.LevelRect(1, s);
    EXPECT_EQ(s[0], r[0] - s[2]);
    EXPECT_LE(s[1] + s[3], 480);
}

}  // namespace
}  // namespace tvx
