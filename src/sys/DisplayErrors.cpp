#include "sys/DisplayErrors.h"

#include "sys/XlibFunctions.h"

#include <X11/Xproto.h>

namespace tvx {

namespace {

XErrorHandler gPreviousHandler = nullptr;
bool gInstalled = false;

int IgnoreLostWakeups(Display* display, XErrorEvent* error) {
    if (IsLostWakeupError(error->error_code, error->request_code)) return 0;
    return gPreviousHandler ? gPreviousHandler(display, error) : 0;
}

}  // namespace

bool IsLostWakeupError(int errorCode, int requestCode) {
    return errorCode == BadWindow && requestCode == X_SendEvent;
}

void TolerateLostWakeups() {
    if (gInstalled || !OpenXlib()) return;
    gInstalled = true;
    gPreviousHandler = XSetErrorHandler(IgnoreLostWakeups);
}

}  // namespace tvx
