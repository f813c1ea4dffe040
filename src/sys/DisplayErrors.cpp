#include "sys/DisplayErrors.h"

#include "sys/XlibFunctions.h"

#include <X11/Xproto.h>
#include <pthread.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace tvx {

namespace {

XErrorHandler gPreviousHandler = nullptr;
bool gInstalled = false;
// The windows made last, oldest overwritten first: a main window, its menus' popups and a few made
// again. Read by the error handler on whichever thread reads the connection.
constexpr int kOwnWindows = 16;
std::atomic<unsigned long> gOwnWindows[kOwnWindows];
std::atomic<unsigned> gNextOwnWindow{0};

std::atomic<const void*> gToleratedConnection{nullptr};

int IgnoreSurvivableErrors(Display* display, XErrorEvent* error) {
    if (display != nullptr && display == gToleratedConnection.load()) return 0;
    if (IsLostWakeupError(error->error_code, error->request_code)) return 0;
    if (IsGoneWindowError(error->error_code, error->resourceid)) return 0;
    return gPreviousHandler ? gPreviousHandler(display, error) : 0;
}

std::atomic<pthread_t> gUserInterfaceThread{};
std::atomic<void (*)(void*)> gLostHook{nullptr};
std::atomic<void*> gLostContext{nullptr};
// The user-interface thread is running the hook: the program ends once it is done.
std::atomic<bool> gLostHookRunning{false};

[[noreturn]] void EndForLostDisplay(Display* display) {
    const char* name = display != nullptr ? DisplayString(display) : nullptr;
    if (name == nullptr || *name == 0) name = "(unnamed)";
    // One write of the line's pieces, whatever the name's length: nothing is formatted inside Xlib's handler.
    char before[] = "tvxplayer: the connection to display ";
    char after[] = " was lost (the X server ended or closed it)\n";
    const iovec line[] = {{before, sizeof before - 1},
                          {const_cast<char*>(name), std::strlen(name)},
                          {after, sizeof after - 1}};
    std::fflush(stdout);
    const ssize_t written = writev(2, line, 3);
    (void)written;
    // Nothing of the window system can be taken down any more: its teardown would meet the loss again.
    _exit(1);
}

// Xlib ends the program once this returns: it never does.
int OnLostDisplay(Display* display) {
    if (pthread_equal(pthread_self(), gUserInterfaceThread.load())) {
        if (!gLostHookRunning.exchange(true)) {
            if (void (*hook)(void*) = gLostHook.load()) hook(gLostContext.load());
        }
        EndForLostDisplay(display);
    }
    // A thread that only wakes the user-interface thread: that thread reads the same server and meets the
    // loss in its own wait, where what the movies stored can be written safely.
    while (gLostHook.load() != nullptr || gLostHookRunning.load()) {
        const timespec pause{0, 10 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    EndForLostDisplay(display);
}

}  // namespace

bool IsLostWakeupError(int errorCode, int requestCode) {
    return errorCode == BadWindow && requestCode == X_SendEvent;
}

void NoteOwnWindow(unsigned long window) {
    if (window == 0) return;
    for (const auto& known : gOwnWindows)
        if (known.load(std::memory_order_relaxed) == window) return;
    gOwnWindows[gNextOwnWindow.fetch_add(1, std::memory_order_relaxed) % kOwnWindows].store(window);
}

bool IsGoneWindowError(int errorCode, unsigned long resource) {
    if ((errorCode != BadWindow && errorCode != BadDrawable) || resource == 0) return false;
    for (const auto& known : gOwnWindows)
        if (known.load() == resource) return true;
    return false;
}

void TolerateErrorsOfConnection(const void* display) { gToleratedConnection.store(display); }

void ListenForLostDisplay() {
    if (!OpenXlib()) return;
    gUserInterfaceThread.store(pthread_self());
    XSetIOErrorHandler(OnLostDisplay);
}

void SetLostDisplayHook(void (*hook)(void*), void* context) {
    gLostContext.store(context);
    gLostHook.store(hook);
}

void TolerateWindowSystemErrors() {
    if (gInstalled || !OpenXlib()) return;
    gInstalled = true;
    gPreviousHandler = XSetErrorHandler(IgnoreSurvivableErrors);
}

}  // namespace tvx
