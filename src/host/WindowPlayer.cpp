#include "host/WindowPlayer.h"

#include "core/CString.h"

namespace tvx {

namespace {

// "true" (any case) or a non-zero number.
bool ArgumentIsTrue(const char* argument) {
    if (!argument) return false;
    if (EqualsIgnoreCase(argument, "true")) return true;
    return ParseInteger(argument) != 0;
}

}  // namespace

bool WindowPlayer::StartTimers(int32_t frameTickMs, int32_t caretMs) {
    if (frameTickMs < 1) frameTickMs = 1;
    frameTickMs_ = frameTickMs;
    caretMs_ = caretMs;
    return true;
}

void WindowPlayer::StopTimers() {
    frameTickMs_ = 0;
    caretMs_ = 0;
    tickPending_ = false;
}

void WindowPlayer::GetViewRect(Rect* out) {
    if (closed || viewWidth <= 0 || viewHeight <= 0) {
        out->SetEmpty();
        return;
    }
    out->xmin = 0;
    out->ymin = 0;
    out->xmax = viewWidth;
    out->ymax = viewHeight;
}

bool WindowPlayer::GetCursorInClient() {
    auto clamp = [](int32_t v, int32_t size) { return v < 0 ? 0 : v >= size ? (size > 0 ? size - 1 : 0) : v; };
    mouseX = clamp(pointerX, viewWidth);
    mouseY = clamp(pointerY, viewHeight);
    return true;
}

bool WindowPlayer::SetCursorKind(int32_t kind) {
    if (kind < 0 || kind > 4) return false;
    cursorKind_ = kind;
    return true;
}

void WindowPlayer::SetMovieSize(int width, int height) {
    if (viewWidth == 0 && viewHeight == 0) {
        viewWidth = width;
        viewHeight = height;
    }
}

bool WindowPlayer::HandleHostCommand(const char* url, const char* argument) {
    const char* name = url ? SkipPrefixIgnoreCase(url, "TVCommand:") : nullptr;
    if (!name) return false;
    if (EqualsIgnoreCase(name, "quit")) {
        if (argument && *argument) return false;
        StopPlayback();
        closed = true;
        return true;
    }
    if (EqualsIgnoreCase(name, "fullscreen")) {
        fullScreen = ArgumentIsTrue(argument);
        return true;
    }
    if (EqualsIgnoreCase(name, "allowscale")) {
        allowScale = ArgumentIsTrue(argument);
        return true;
    }
    if (EqualsIgnoreCase(name, "showmenu")) {
        showMenu = ArgumentIsTrue(argument);
        return true;
    }
    if (EqualsIgnoreCase(name, "trapallkeys")) {
        trapAllKeys = ArgumentIsTrue(argument);
        return true;
    }
    // Starting programs named by a movie needs a desktop session; a window without one refuses.
    if (EqualsIgnoreCase(name, "exec")) return false;
    return false;
}

void WindowPlayer::FrameTimerFired() {
    if (frameTickMs_ > 0) tickPending_ = true;
}

void WindowPlayer::CaretTimerFired() {
    if (caretMs_ > 0) BlinkCaret();
}

bool WindowPlayer::ProcessMessages() {
    if (!tickPending_) return false;
    tickPending_ = false;
    RunFrame(true);
    return true;
}

}  // namespace tvx
