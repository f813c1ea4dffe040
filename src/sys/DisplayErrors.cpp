#include "sys/DisplayErrors.h"

#include "sys/XlibFunctions.h"

#include <X11/Xproto.h>

#include <atomic>

namespace tvx {

namespace {

XErrorHandler gPreviousHandler = nullptr;
bool gInstalled = false;
// The windows made last, oldest overwritten first: a main window, its menus' popups and a few made
// again. Read by the error handler on whichever thread reads the connection.
constexpr int kOwnWindows = 16;
std::atomic<unsigned long> gOwnWindows[kOwnWindows];
std::atomic<unsigned> gNextOwnWindow{0};

int IgnoreSurvivableErrors(Display* display, XErrorEvent* error) {
    if (IsLostWakeupError(error->error_code, error->request_code)) return 0;
    if (IsGoneWindowError(error->error_code, error->resourceid)) return 0;
    return gPreviousHandler ? gPreviousHandler(display, error) : 0;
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

void TolerateWindowSystemErrors() {
    if (gInstalled || !OpenXlib()) return;
    gInstalled = true;
    gPreviousHandler = XSetErrorHandler(IgnoreSurvivableErrors);
}

}  // namespace tvx
