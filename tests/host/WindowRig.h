// What the window tests share: a child process, the X server of the test (an Xvfb of its own, so that tests
// running side by side never see each other's windows), finding the player's window by its title, reading
// its pixels, and a fixture that skips without a server and gives each test a private home. Included by
// the window tests of tests/host only.
#pragma once
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/ProgramRig.h"

// Last: the X headers define short macros (None, Status) that other headers use as names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace windowrig {

using Clock = std::chrono::steady_clock;

// A child process with a few variables of the environment replaced.
using Child = tvx::testing::Program;
using tvx::testing::kPatienceMs;

// The X server of the test: an Xvfb started for this program (never the one in DISPLAY, which other
// tests and the person at the machine share). It ends with the program, even one killed by a timeout.
class XServer {
public:
    static XServer& Get() {
        static XServer server;
        return server;
    }
    // A server of one test's own, for a test that ends it under a running program (as a session ends), or
    // whose screen has another depth than 24 bits.
    explicit XServer(int depth = 24) {
        // Windows come and go while the tree is walked: a request on a gone one is no reason to stop.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        StartXvfb(depth);
    }
    ~XServer() { Stop(); }
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;
    // Ends the server; this program's own connection goes first (a connection the server drops would end
    // this program as it ends any Xlib client).
    void Stop() {
        if (display) XCloseDisplay(display);
        display = nullptr;
        if (xvfb_ > 0) {
            kill(xvfb_, SIGTERM);
            waitpid(xvfb_, nullptr, 0);
        }
        xvfb_ = -1;
    }
    Display* display = nullptr;
    std::string name;
    std::string whyNot;

private:
    void StartXvfb(int depth) {
        std::string path;
        for (const char* candidate : {"/usr/bin/Xvfb", "/usr/local/bin/Xvfb"}) {
            if (access(candidate, X_OK) == 0) path = candidate;
        }
        if (path.empty()) {
            whyNot = "no X server: Xvfb is not installed (scripts/install-deps installs it)";
            return;
        }
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        const pid_t parent = getpid();
        const std::string number = std::to_string(fds[1]);
        const std::string screen = "1280x1024x" + std::to_string(depth);
        const char* argv[] = {path.c_str(), "-displayfd", number.c_str(), "-screen", "0", screen.c_str(),
                              "-nolisten", "tcp", nullptr};
        xvfb_ = fork();
        if (xvfb_ == 0) {
            // Only async-signal-safe calls until exec. The server goes when this program goes.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent) _exit(1);
            const int devnull = open("/dev/null", O_WRONLY);
            if (devnull >= 0) dup2(devnull, 2);
            fcntl(fds[1], F_SETFD, 0);  // the display number's way out stays open across exec
            execv(path.c_str(), const_cast<char**>(argv));
            _exit(127);
        }
        close(fds[1]);
        if (xvfb_ < 0) {
            close(fds[0]);
            whyNot = "Xvfb could not be started";
            return;
        }
        // Xvfb writes its display number once it accepts clients; a loaded machine may take a while.
        std::string given;
        const auto until = tvx::testing::SteadyClock::now() + std::chrono::milliseconds(kPatienceMs);
        for (char c = 0; c != '\n';) {
            pollfd p{fds[0], POLLIN, 0};
            if (poll(&p, 1, tvx::testing::MsLeft(until)) <= 0 || read(fds[0], &c, 1) != 1) break;
            if (c != '\n') given += c;
        }
        close(fds[0]);
        if (given.empty()) {
            whyNot = "Xvfb started but gave no display";
            return;
        }
        name = ":" + given;
        display = XOpenDisplay(name.c_str());
        if (!display) whyNot = "Xvfb's display " + name + " does not answer";
    }
    pid_t xvfb_ = -1;
};

// A window's title: WM_NAME, else the UTF-8 _NET_WM_NAME some windows set alone (SDL's message boxes).
inline std::string WindowTitle(Display* display, Window w) {
    std::string title;
    char* name = nullptr;
    if (XFetchName(display, w, &name) && name) {
        title = name;
        XFree(name);
        return title;
    }
    Atom type;
    int format;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, w, XInternAtom(display, "_NET_WM_NAME", False), 0, 1024, False,
                           XInternAtom(display, "UTF8_STRING", False), &type, &format, &count, &after, &data) == Success &&
        data != nullptr) {
        if (format == 8) title.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
    }
    return title;
}

inline Window FindWindowTitled(Display* display, Window under, const char* title) {
    if (WindowTitle(display, under) == title) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, under, &attributes) && attributes.map_state == IsViewable) return under;
    }
    Window root, parent, *children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    if (XQueryTree(display, under, &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count && !found; ++i) found = FindWindowTitled(display, children[i], title);
        if (children) XFree(children);
    }
    return found;
}

// The process that made a window (_NET_WM_PID), -1 when it did not say.
inline long WindowProcess(Display* display, Window w) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    long pid = -1;
    if (XGetWindowProperty(display, w, XInternAtom(display, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL, &type,
                           &format, &count, &after, &data) == Success &&
        data != nullptr && format == 32 && count == 1)
        pid = long(*reinterpret_cast<unsigned long*>(data));
    if (data != nullptr) XFree(data);
    return pid;
}

// The window's icon of size x size as 0xAARRGGBB pixels from _NET_WM_ICON; empty when it has none of that size.
inline std::vector<uint32_t> WindowIcon(Display* display, Window window, unsigned long size) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<uint32_t> icon;
    if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_ICON", False), 0, 1 << 22, False,
                           XA_CARDINAL, &type, &format, &count, &after, &data) != Success)
        return icon;
    // Format 32 arrives as longs: width, height, then the pixels, image after image.
    const unsigned long* words = reinterpret_cast<const unsigned long*>(data);
    for (unsigned long i = 0; data != nullptr && format == 32 && i + 2 <= count;) {
        const unsigned long w = words[i], h = words[i + 1];
        if (w == 0 || h == 0 || i + 2 + w * h > count) break;
        if (w == size && h == size) {
            for (unsigned long k = 0; k < w * h; ++k) icon.push_back(uint32_t(words[i + 2 + k]));
            break;
        }
        i += 2 + w * h;
    }
    if (data != nullptr) XFree(data);
    return icon;
}

// The pixels of a shown window as 0xRRGGBB.
struct Screenshot {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    uint32_t At(int x, int y) const { return pixels[size_t(y) * width + x]; }
};

inline bool TakeScreenshot(Display* display, Window window, Screenshot* out) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) return false;
    XImage* image = XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (!image) return false;
    out->width = attributes.width;
    out->height = attributes.height;
    out->pixels.resize(size_t(out->width) * out->height);
    for (int y = 0; y < out->height; ++y) {
        for (int x = 0; x < out->width; ++x) out->pixels[size_t(y) * out->width + x] = XGetPixel(image, x, y) & 0xFFFFFF;
    }
    XDestroyImage(image);
    return true;
}

// Polls until check passes on a screenshot of the window or the time runs out; the last screenshot stays.
inline bool WaitForPicture(Display* display, Window window, int timeoutMs, Screenshot* shot,
                           const std::function<bool(const Screenshot&)>& check, const char* file = __builtin_FILE(),
                           int line = __builtin_LINE()) {
    auto until = Clock::now() + std::chrono::milliseconds(tvx::testing::Bounded(timeoutMs));
    do {
        if (TakeScreenshot(display, window, shot) && check(*shot)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (Clock::now() < until);
    return tvx::testing::RanOut(timeoutMs, file, line);
}

class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/tvxplayer-window-XXXXXX";
        if (mkdtemp(pattern)) path = pattern;
    }
    ~TempDir() {
        for (const std::string& f : files) std::remove(f.c_str());
        rmdir(path.c_str());
    }
    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
        std::string file = path + "/" + name;
        if (std::FILE* f = std::fopen(file.c_str(), "wb")) {
            if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
        files.push_back(file);
        return file;
    }
    std::string path;
    std::vector<std::string> files;
};

inline std::vector<uint8_t> ReadFile(const char* path) {
    std::vector<uint8_t> bytes;
    if (std::FILE* f = std::fopen(path, "rb")) {
        uint8_t chunk[65536];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
        std::fclose(f);
    }
    return bytes;
}

// A document's page count as pdfinfo tells it (-1 when it cannot be read).
inline int PdfPageCount(const std::string& pdf) {
    std::string info;
    if (std::FILE* pipe = popen(("pdfinfo '" + pdf + "' 2>/dev/null").c_str(), "r")) {
        for (int c; (c = std::fgetc(pipe)) != EOF;) info.push_back(char(c));
        if (pclose(pipe) != 0) return -1;
    }
    const size_t at = info.find("Pages:");
    return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + 6);
}

inline int DifferingPixels(const Screenshot& a, const Screenshot& b) {
    if (a.width != b.width || a.height != b.height) return -1;
    int differing = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i) differing += a.pixels[i] != b.pixels[i];
    return differing;
}

// Runs xdotool against the test's X server (or the one named); true when it succeeded.
inline bool XdoTool(const std::vector<std::string>& args, const std::string& display = XServer::Get().name) {
    std::vector<std::string> argv = {"/usr/bin/xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    Child tool;
    if (access(argv[0].c_str(), X_OK) != 0 || !tool.Start(argv, {"DISPLAY=" + display})) return false;
    return tool.Wait() == 0;
}

// Asks the window to close as a window manager does when its close button is pressed: a WM_DELETE_WINDOW
// message of the WM_PROTOCOLS kind (the test's server runs no window manager).
inline void RequestWindowClose(Display* display, Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
}

// Binds a keysym to a spare keycode of the test's server for good (true when it is bound). xdotool types
// a character missing from the keymap through a keycode it maps only for the moment, and a program slow
// to read its keys (a sanitizer build, a loaded machine) reads that key after the mapping has gone. Bind
// before the program starts: toolkits read the keymap as they start.
inline bool BindKeysym(Display* display, KeySym sym) {
    int low = 0, high = 0, perCode = 0;
    XDisplayKeycodes(display, &low, &high);
    // Read from the server each time: this client's own copy of the keymap is not kept up to date.
    KeySym* map = XGetKeyboardMapping(display, static_cast<::KeyCode>(low), high - low + 1, &perCode);
    if (map == nullptr || perCode < 1) return false;
    int spare = 0;
    bool bound = false;
    for (int code = high; code >= low; --code) {
        bool empty = true;
        for (int i = 0; i < perCode; ++i) {
            const KeySym s = map[(code - low) * perCode + i];
            empty = empty && s == NoSymbol;
            bound = bound || s == sym;
        }
        if (empty && spare == 0) spare = code;
    }
    XFree(map);
    if (bound) return true;
    if (spare == 0) return false;
    std::vector<KeySym> syms(static_cast<size_t>(perCode), NoSymbol);
    syms[0] = sym;
    if (perCode > 1) syms[1] = sym;
    XChangeKeyboardMapping(display, spare, perCode, syms.data(), 1);
    int back = 0;
    KeySym* now = XGetKeyboardMapping(display, static_cast<::KeyCode>(spare), 1, &back);
    const bool done = now != nullptr && now[0] == sym;
    if (now != nullptr) XFree(now);
    return done;
}

// Key repeat off on the test's server while this lives. xdotool sends a key's press and its release as
// two requests: on a loaded machine the release can come long after the press, and the server repeats
// the key meanwhile as if it were held (a doubled letter in a typed path).
class NoKeyRepeat {
public:
    explicit NoKeyRepeat(Display* display) : display_(display) {
        XAutoRepeatOff(display_);
        XSync(display_, False);
    }
    ~NoKeyRepeat() {
        XAutoRepeatOn(display_);
        XSync(display_, False);
    }
    NoKeyRepeat(const NoKeyRepeat&) = delete;
    NoKeyRepeat& operator=(const NoKeyRepeat&) = delete;

private:
    Display* display_;
};

// What a dialog child shows, read from its own widgets rather than its pixels (where the toolkit lays things
// out is its own: the file chooser's side panel lists the working folder, whose name's width moves the rest).
// The module of tests/host/widgetdump, loaded into the child through these variables, writes them to the file
// `dump` whenever they are drawn.
#ifdef WIDGET_DUMP_MODULE  // the host tests' build names the module
inline std::vector<std::string> WidgetDumpEnv(const std::string& dump) {
    return {std::string("GTK_MODULES=") + WIDGET_DUMP_MODULE, "TVX_TEST_WIDGET_DUMP=" + dump};
}
#endif
// The fields of each line of the file (none while there is no file).
inline std::vector<std::vector<std::string>> ShownWidgets(const std::string& dump) {
    std::vector<std::vector<std::string>> shown;
    std::ifstream in(dump);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> fields;
        for (size_t at = 0;; ++at) {
            const size_t tab = line.find('\t', at);
            fields.push_back(line.substr(at, tab - at));
            if (tab == std::string::npos) break;
            at = tab;
        }
        shown.push_back(fields);
    }
    return shown;
}
// The file chooser's location field while the keys go to it: its text, and whether the accept button can be
// pressed. Keys typed before the field is up are lost.
struct ChooserLocation {
    std::string text;
    bool acceptReady = false;
};
inline std::optional<ChooserLocation> ReadChooserLocation(const std::string& dump) {
    std::optional<std::string> text;
    for (const std::vector<std::string>& f : ShownWidgets(dump)) {
        if (f.size() == 2 && f[0] == "GtkFileChooserEntry") text = f[1];
        if (f.size() != 3 || f[0] != "focus") continue;
        // The end of a toplevel's widgets: its keys go to the field it holds, or elsewhere.
        if (text && f[1] == "GtkFileChooserEntry") return ChooserLocation{*text, f[2] == "1"};
        text.reset();
    }
    return std::nullopt;
}
// Whether a dialog's default button (Print, Open ...) can be pressed: an Enter before does nothing.
inline bool DefaultButtonReady(const std::string& dump) {
    for (const std::vector<std::string>& f : ShownWidgets(dump))
        if (f.size() == 3 && f[0] == "focus" && f[2] == "1") return true;
    return false;
}
// The rows of the lists a dialog shows (the chooser's files), each with the place of its text's cell in the
// dialog's window. Folders are listed some time after the chooser shows.
struct ShownRow {
    std::string text;
    bool selected = false;
    int x = 0, y = 0, width = 0, height = 0;
};
inline std::vector<ShownRow> ReadShownRows(const std::string& dump) {
    std::vector<ShownRow> rows;
    for (const std::vector<std::string>& f : ShownWidgets(dump))
        if (f.size() == 7 && f[0] == "GtkTreeViewRow")
            rows.push_back({f[1], f[2] == "1", std::atoi(f[3].c_str()), std::atoi(f[4].c_str()),
                            std::atoi(f[5].c_str()), std::atoi(f[6].c_str())});
    return rows;
}

// The text of a selection ("clipboard" or "primary") of the test's server as xclip reads it, through a file
// of the folder given; "<xclip failed>" when it could not be read.
inline std::string SelectionText(const std::string& folder, const std::string& selection = "clipboard") {
    const std::string file = folder + "/selection-out.txt";
    Child reader;
    if (!reader.Start({"/bin/sh", "-c", "/usr/bin/xclip -selection " + selection + " -o > " + file},
                      {"DISPLAY=" + XServer::Get().name}) ||
        reader.Wait() != 0)
        return "<xclip failed>";
    std::vector<uint8_t> bytes = ReadFile(file.c_str());
    std::remove(file.c_str());
    return std::string(bytes.begin(), bytes.end());
}

// Starts xclip owning a selection ("clipboard" or "primary") of the test's server with the text, written to
// a file of the folder, until it is stopped; true once the server names it the owner.
inline bool OfferSelection(Child* owner, TempDir* folder, const std::string& text,
                           const std::string& selection = "clipboard") {
    Display* display = XServer::Get().display;
    const std::string file = folder->Write("selection-in.txt", std::vector<uint8_t>(text.begin(), text.end()));
    const Atom atom = XInternAtom(display, selection == "primary" ? "PRIMARY" : "CLIPBOARD", False);
    const Window before = XGetSelectionOwner(display, atom);
    if (!owner->Start({"/usr/bin/xclip", "-quiet", "-selection", selection, "-i", file},
                      {"DISPLAY=" + XServer::Get().name}))
        return false;
    return tvx::testing::WaitUntil([&] {
        const Window now = XGetSelectionOwner(display, atom);
        return now != 0 && now != before;
    });
}

// The window that owns the clipboard on the test's server (0 when none does).
inline Window ClipboardOwner() {
    Display* display = XServer::Get().display;
    return display ? XGetSelectionOwner(display, XInternAtom(display, "CLIPBOARD", False)) : 0;
}
// Waits until another window than `before` owns the clipboard: a copy was taken.
inline bool AwaitClipboardOwnerOtherThan(Window before, int timeoutMs = kPatienceMs) {
    return tvx::testing::WaitUntil([&] {
        const Window owner = ClipboardOwner();
        return owner != 0 && owner != before;
    }, timeoutMs);
}

// The window of the window manager that runs on the display (the window its _NET_SUPPORTING_WM_CHECK names,
// naming itself again), 0 when none runs: a manager that ended leaves the root's property behind.
inline Window WindowManagerCheck(Display* display) {
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    auto named = [&](Window w) -> Window {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        Window found = 0;
        if (XGetWindowProperty(display, w, check, 0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data) ==
                Success &&
            data != nullptr && format == 32 && count == 1)
            found = Window(*reinterpret_cast<unsigned long*>(data));
        if (data != nullptr) XFree(data);
        return found;
    };
    const Window w = named(DefaultRootWindow(display));
    return w != 0 && named(w) == w ? w : 0;
}

// A window manager (openbox, in its installed configuration) on the test's X server while this lives,
// for the tests of what a window manager changes: framing, placement, full screen and maximizing. Started
// and stopped by the test; both wait until the screen is managed, or no longer.
class WindowManager {
public:
    static constexpr const char* kPath = "/usr/bin/openbox";
    static bool Installed() { return access(kPath, X_OK) == 0; }
    ~WindowManager() { Stop(); }
    // False with the reason in whyNot. home gives openbox a home of the test's own (it writes its session
    // state there).
    bool Start(const tvx::testing::PrivateHome& home) {
        Display* display = XServer::Get().display;
        if (!Installed()) {
            whyNot = "openbox is not installed (scripts/install-deps installs it)";
            return false;
        }
        if (display == nullptr || WindowManagerCheck(display) != 0) {
            whyNot = display == nullptr ? "no X server" : "another window manager runs";
            return false;
        }
        // Its standard output (a line about the menu file it lacks) is kept from the test's.
        Child::Options quiet;
        quiet.captureOutput = true;
        if (!openbox_.Start({kPath, "--sm-disable"}, home.EnvWith({"DISPLAY=" + XServer::Get().name}), quiet)) {
            whyNot = "openbox could not be started";
            return false;
        }
        if (!tvx::testing::WaitUntil([&] { return WindowManagerCheck(display) != 0 || openbox_.Ended(); }) ||
            WindowManagerCheck(display) == 0) {
            whyNot = "openbox did not take the screen: " + openbox_.Errors();
            return false;
        }
        // It names itself early in its start: events reaching it before its main loop runs (a window
        // mapped meanwhile) can lie unread until another comes, and a starved openbox then never framed a
        // player's first window. An answered request shows its loop reads what comes.
        if (!Settle()) {
            whyNot = "openbox took the screen but answers nothing: " + openbox_.Errors();
            return false;
        }
        return true;
    }
    // Waits until the manager has taken in every event the server sent it before now (a window it framed
    // going, and the keyboard it then hands on: keys typed before that may reach nobody). It answers a
    // request of a window of this test for its frame's extents, which it reads after those events.
    bool Settle() {
        Display* display = XServer::Get().display;
        if (display == nullptr) return false;
        const Window probe = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 10, 10, 0, 0, 0);
        const Atom extents = XInternAtom(display, "_NET_FRAME_EXTENTS", False);
        XEvent request{};
        request.xclient.type = ClientMessage;
        request.xclient.window = probe;
        request.xclient.message_type = XInternAtom(display, "_NET_REQUEST_FRAME_EXTENTS", False);
        request.xclient.format = 32;
        // Asked again now and then: a request that reached a manager still starting may lie unread.
        auto ask = [&] {
            XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask,
                       &request);
            XFlush(display);
            return std::chrono::steady_clock::now();
        };
        auto asked = ask();
        const bool answered = tvx::testing::WaitUntil([&] {
            if (std::chrono::steady_clock::now() - asked > std::chrono::milliseconds(250)) asked = ask();
            Atom type = 0;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            const bool set = XGetWindowProperty(display, probe, extents, 0, 4, False, XA_CARDINAL, &type, &format,
                                                &count, &after, &data) == Success &&
                             data != nullptr && count == 4;
            if (data != nullptr) XFree(data);
            return set;
        });
        XDestroyWindow(display, probe);
        XFlush(display);
        return answered;
    }
    void Stop() {
        if (openbox_.pid <= 0) return;
        openbox_.Signal(SIGTERM);
        openbox_.Wait();
        // The server lets go of the manager's windows once it has taken in the end of its connection.
        if (Display* display = XServer::Get().display)
            tvx::testing::WaitUntil([&] { return WindowManagerCheck(display) == 0; });
    }
    std::string whyNot;

private:
    Child openbox_;
};

class PlayerWindow : public ::testing::Test {
protected:
    void SetUp() override {
        XServer& server = XServer::Get();
        if (!server.display) GTEST_SKIP() << "window tests skipped: " << server.whyNot;
        display_ = server.display;
    }
    Window WaitForWindow(int timeoutMs = kPatienceMs, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
        Window w = 0;
        tvx::testing::WaitUntil(
            [&] { return (w = FindWindowTitled(display_, DefaultRootWindow(display_), "Brambletun Tavro Player 8")) != 0; },
            timeoutMs, 20, file, line);
        return w;
    }
    // After a player is killed its window lives on until the X server has taken in the end of its
    // connection: a player started next must not be taken for it.
    bool AwaitNoPlayerWindow(int timeoutMs = kPatienceMs, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
        return tvx::testing::WaitUntil([&] {
            return FindWindowTitled(display_, DefaultRootWindow(display_), "Brambletun Tavro Player 8") == 0;
        }, timeoutMs, 10, file, line);
    }
    // Under the address sanitizer, leaks of the system's bus library are not the program's.
    std::vector<std::string> Env() const {
        std::vector<std::string> env = home_.Env();
        env.insert(env.end(), {"DISPLAY=" + XServer::Get().name, "SDL_VIDEODRIVER=x11",
                               std::string("LSAN_OPTIONS=print_suppressions=0:suppressions=") + LSAN_SUPPRESSIONS});
        return env;
    }
    Display* display_ = nullptr;
    tvx::testing::PrivateHome home_{"tvx-window"};
    TempDir dir_;
};

}  // namespace windowrig
