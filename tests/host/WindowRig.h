// What the window tests share: a child process, the X server of the tests (DISPLAY, else an Xvfb they
// start), finding the player's window by its title, reading its pixels, and a fixture that skips without
// a server. Included by the window tests of tests/host only.
#pragma once
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// Last: the X headers define short macros (None, Status) that other headers use as names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace windowrig {

using Clock = std::chrono::steady_clock;

// A child process with a few variables of the environment replaced.
struct Child {
    pid_t pid = -1;
    std::string errorFile;

    bool Start(const std::vector<std::string>& args, const std::vector<std::string>& env) {
        std::vector<std::string> environment;
        for (char** e = environ; *e; ++e) {
            std::string entry = *e;
            bool replaced = false;
            for (const std::string& own : env) {
                if (entry.compare(0, own.find('=') + 1, own, 0, own.find('=') + 1) == 0) replaced = true;
            }
            if (!replaced) environment.push_back(entry);
        }
        for (const std::string& own : env) environment.push_back(own);
        std::vector<char*> argv, envp;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        char pattern[] = "/tmp/tvxplayer-stderr-XXXXXX";
        int fd = mkstemp(pattern);
        if (fd < 0) return false;
        errorFile = pattern;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fd, 2);
        int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        close(fd);
        return rc == 0;
    }
    // The exit code, or -1 when it did not end in time (it is then killed) or died of a signal.
    int Wait(int timeoutMs) {
        auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
        int status = 0;
        for (;;) {
            pid_t r = waitpid(pid, &status, WNOHANG);
            if (r == pid) break;
            if (Clock::now() > until) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                pid = -1;
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string Errors() const {
        std::string text;
        if (std::FILE* f = std::fopen(errorFile.c_str(), "rb")) {
            char chunk[256];
            size_t n;
            while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, n);
            std::fclose(f);
        }
        return text;
    }
    ~Child() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (!errorFile.empty()) std::remove(errorFile.c_str());
    }
};

// The X server of the tests: DISPLAY when it answers, else an Xvfb started for this program.
class XServer {
public:
    static XServer& Get() {
        static XServer server;
        return server;
    }
    Display* display = nullptr;
    std::string name;
    std::string whyNot;

private:
    XServer() {
        // Windows come and go while the tree is walked: a request on a gone one is no reason to stop.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        const char* existing = std::getenv("DISPLAY");
        if (existing && *existing && (display = XOpenDisplay(existing))) {
            name = existing;
            return;
        }
        StartXvfb();
    }
    ~XServer() {
        if (display) XCloseDisplay(display);
        if (xvfb_ > 0) {
            kill(xvfb_, SIGTERM);
            waitpid(xvfb_, nullptr, 0);
        }
    }
    void StartXvfb() {
        std::string path;
        for (const char* candidate : {"/usr/bin/Xvfb", "/usr/local/bin/Xvfb"}) {
            if (access(candidate, X_OK) == 0) path = candidate;
        }
        if (path.empty()) {
            whyNot = "no X server: DISPLAY is not set and Xvfb is not installed (scripts/install-deps installs it)";
            return;
        }
        int fds[2];
        if (pipe(fds) != 0) return;
        std::string fd = std::to_string(fds[1]);
        const char* argv[] = {path.c_str(), "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24",
                              "-nolisten", "tcp", nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        int rc = posix_spawn(&xvfb_, path.c_str(), &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (rc != 0) {
            close(fds[0]);
            whyNot = "Xvfb could not be started";
            return;
        }
        // Xvfb writes its display number once it accepts clients.
        std::string number;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (number.empty()) {
            whyNot = "Xvfb started but gave no display";
            return;
        }
        name = ":" + number;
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
                    const std::function<bool(const Screenshot&)>& check) {
    auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
    do {
        if (TakeScreenshot(display, window, shot) && check(*shot)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (Clock::now() < until);
    return false;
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

inline int DifferingPixels(const Screenshot& a, const Screenshot& b) {
    if (a.width != b.width || a.height != b.height) return -1;
    int differing = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i) differing += a.pixels[i] != b.pixels[i];
    return differing;
}

// Runs xdotool against the test's X server; true when it succeeded.
inline bool XdoTool(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/usr/bin/xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    Child tool;
    if (access(argv[0].c_str(), X_OK) != 0 || !tool.Start(argv, {"DISPLAY=" + XServer::Get().name})) return false;
    return tool.Wait(10000) == 0;
}

class PlayerWindow : public ::testing::Test {
protected:
    void SetUp() override {
        XServer& server = XServer::Get();
        if (!server.display) GTEST_SKIP() << "window tests skipped: " << server.whyNot;
        display_ = server.display;
    }
    Window WaitForWindow(int timeoutMs) {
        auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
        do {
            Window w = FindWindowTitled(display_, DefaultRootWindow(display_), "Brambletun Tavro Player 8");
            if (w) return w;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (Clock::now() < until);
        return 0;
    }
    // Under the address sanitizer, leaks of the system's bus library are not the program's.
    std::vector<std::string> Env() const {
        return {"DISPLAY=" + XServer::Get().name, "SDL_VIDEODRIVER=x11",
                std::string("LSAN_OPTIONS=print_suppressions=0:suppressions=") + LSAN_SUPPRESSIONS};
    }
    Display* display_ = nullptr;
    TempDir dir_;
};

}  // namespace windowrig
