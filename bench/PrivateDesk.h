// A benchmark's own desk for the programs it starts: a private home with its XDG folders, and an X server of
// its own (Xvfb, which names its display on a pipe), both set in the environment every child inherits. The X
// server is ended and the folders removed when the desk goes.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <initializer_list>
#include <string>

namespace tvx::bench {

struct PrivateDesk {
    pid_t xvfb = -1;
    std::string home, displayName, error;

    PrivateDesk() = default;
    PrivateDesk(const PrivateDesk&) = delete;
    PrivateDesk& operator=(const PrivateDesk&) = delete;
    ~PrivateDesk() {
        if (xvfb > 0) {
            kill(xvfb, SIGTERM);
            waitpid(xvfb, nullptr, 0);
        }
        std::error_code ignored;
        if (!home.empty()) std::filesystem::remove_all(home, ignored);
    }

    // A fresh folder /tmp/<prefix>-XXXXXX holding home, config, data, cache and run (and the extra folders
    // named), set as HOME and the XDG folders.
    bool MakeHome(const std::string& prefix, std::initializer_list<const char*> extra = {}) {
        std::string pattern = "/tmp/" + prefix + "-XXXXXX";
        if (!mkdtemp(pattern.data())) {
            error = "no temporary folder";
            return false;
        }
        home = pattern;
        for (const char* sub : {"/home", "/config", "/data", "/cache", "/run"}) std::filesystem::create_directories(home + sub);
        for (const char* sub : extra) std::filesystem::create_directories(home + sub);
        setenv("HOME", (home + "/home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
        setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
        setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (home + "/run").c_str(), 1);
        return true;
    }

    // Starts the X server and sets DISPLAY to it; the server ends with the benchmark even when that is killed.
    bool StartXvfb(int patienceMs) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) {
            error = "no pipe for Xvfb";
            return false;
        }
        const std::string number = std::to_string(fds[1]);
        const pid_t parentId = getpid();
        xvfb = fork();
        if (xvfb == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parentId) _exit(1);
            const int devnull = open("/dev/null", O_WRONLY);
            if (devnull >= 0) dup2(devnull, 2);
            fcntl(fds[1], F_SETFD, 0);
            execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", number.c_str(), "-screen", "0", "1280x1024x24", "-nolisten",
                  "tcp", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string given;
        for (char c = 0; c != '\n';) {
            pollfd p{fds[0], POLLIN, 0};
            if (poll(&p, 1, patienceMs) <= 0 || read(fds[0], &c, 1) != 1) break;
            if (c != '\n') given += c;
        }
        close(fds[0]);
        if (given.empty()) {
            error = "Xvfb gave no display (is it installed? scripts/install-deps)";
            return false;
        }
        displayName = ":" + given;
        setenv("DISPLAY", displayName.c_str(), 1);
        return true;
    }
};

}  // namespace tvx::bench
