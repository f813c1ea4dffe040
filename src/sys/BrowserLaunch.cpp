/*
 * Starts xdg-open on a URL once it has passed two gates, a check of the text and a limit on the
 * launch rate. OpenUrlInBrowser joins the URL and its query first, so that the check sees exactly
 * what will be handed over. The time of the last launch is shared by all callers under launchLock.
 * After a successful start a detached thread waits for the child, so the caller does not block.
 */
#include "sys/BrowserLaunch.h"

#include <spawn.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "sys/ProcessSignals.h"

extern char** environ;

namespace tvx {

namespace {

std::mutex launchLock;
bool launchedBefore = false;
std::chrono::steady_clock::time_point lastLaunch;

bool HasSchemeIgnoreCase(const char* text, const char* scheme) {
    size_t n = std::strlen(scheme);
    return strncasecmp(text, scheme, n) == 0;
}

// Takes the launch slot of this second; false when a launch was made less than a second ago.
bool TakeLaunchSlot() {
    std::lock_guard<std::mutex> hold(launchLock);
    auto now = std::chrono::steady_clock::now();
    // launchedBefore is needed because lastLaunch holds no real time until the first launch.
    if (launchedBefore && now - lastLaunch < std::chrono::seconds(1)) return false;
    launchedBefore = true;
    lastLaunch = now;
    return true;
}

}  // namespace

bool IsLaunchableUrl(const char* text) {
    if (!text) return false;
    if (!HasSchemeIgnoreCase(text, "http:") && !HasSchemeIgnoreCase(text, "https:") &&
        !HasSchemeIgnoreCase(text, "mailto:")) {
        return false;
    }
    size_t length = 0;
    for (const char* p = text; *p; ++p, ++length) {
        // Where char is signed, bytes from 0x80 up would be negative and wrongly count as below
        // 0x20.
        auto c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7F) return false;
        // length is the index of this byte: the last one accepted is 131070, which makes 131071
        // bytes.
        if (length >= static_cast<size_t>(kMaxBrowserUrlBytes)) return false;
    }
    return true;
}

bool OpenUrlInBrowser(const char* url, const char* query, int32_t /*unused*/) {
    if (!url) return false;
    std::string text = url;
    if (query) {
        text += '?';
        text += query;
    }
    // The order matters: a refused text leaves the slot free, while a start that fails later has
    // still used it.
    if (!IsLaunchableUrl(text.c_str()) || !TakeLaunchSlot()) return false;
    char program[] = "xdg-open";
    char* argv[] = {program, text.data(), nullptr};
    pid_t child = 0;
    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes) != 0) return false;
    const bool spawned = DefaultWriteSignalsInChild(&attributes) &&
                         posix_spawnp(&child, program, nullptr, &attributes, argv, environ) == 0;
    posix_spawnattr_destroy(&attributes);
    if (!spawned) return false;
    // xdg-open returns once the handler runs; a helper reaps it so that no zombie is left behind.
    std::thread([child] {
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

void ResetBrowserLaunchLimit() {
    std::lock_guard<std::mutex> hold(launchLock);
    launchedBefore = false;
}

}  // namespace tvx
