// The window player without a window: the host hooks a desktop window serves, with timers that post at
// most one pending tick, and host commands. Whoever drives it (the program's loop, a test) fires the
// timers and processes the posted messages.
#pragma once
#include <cstdint>

#include "player/CorePlayer.h"

namespace tvx {

class WindowPlayer : public CorePlayer {
public:
    explicit WindowPlayer(PlatformContext* host = nullptr) : CorePlayer(host) {}

    WindowPlayer* GetHostWindow() override { return this; }
    bool StartTimers(int32_t frameTickMs, int32_t caretMs) override;
    void StopTimers() override;
    void GetViewRect(Rect* out) override;
    void GetDrawableRect(Rect* out) override { GetViewRect(out); }
    bool SetCursorKind(int32_t kind) override;
    void SetMovieSize(int width, int height) override;

    // Runs a "TVCommand:" command (quit, fullscreen, allowscale, exec, showmenu, trapallkeys; names
    // without case). "TVCommand:quit" with no argument closes the window. False for anything else.
    virtual bool HandleHostCommand(const char* url, const char* argument);

    // The periodic frame timer fired: posts one tick unless one is still pending.
    void FrameTimerFired();
    // Handles the posted tick, if any: the frame routine with the schedule honoured. True when one ran.
    bool ProcessMessages();
    // The caret timer fired (a window timer: it runs on the user-interface thread, nothing is posted).
    void CaretTimerFired();
    // Takes the pointer's position in the client area, clamped into it, as the player's mouse position.
    bool GetCursorInClient();

    bool TimersRunning() const { return frameTickMs_ > 0; }
    int32_t FrameTickMs() const { return frameTickMs_; }
    int32_t CaretBlinkMs() const { return caretMs_; }
    int32_t CursorKind() const { return cursorKind_; }

    // Window state the host commands change.
    bool closed = false;
    bool fullScreen = false;
    bool allowScale = true;
    bool showMenu = true;
    bool trapAllKeys = false;
    // Client area in pixels.
    int32_t viewWidth = 0;
    int32_t viewHeight = 0;
    // Stand-in: no system window exists yet to ask where the pointer is; whoever drives the player
    // reports the pointer's client position here.
    int32_t pointerX = 0;
    int32_t pointerY = 0;

private:
    int32_t frameTickMs_ = 0;
    int32_t caretMs_ = 0;
    bool tickPending_ = false;
    int32_t cursorKind_ = 1;
};

}  // namespace tvx
