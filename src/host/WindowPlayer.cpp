#include "host/WindowPlayer.h"

#include <cstring>

#include "core/CString.h"
#include "core/MemoryHeap.h"
#include "host/OffscreenBuffer.h"
#include "host/PlatformContext.h"
#include "player/DisplayRoot.h"
#include "player/FrameRender.h"
#include "render/ScanlineRenderer.h"
#include "player/MovieStream.h"

namespace tvx {

namespace {

// "true" (any case) or a non-zero number.
bool ArgumentIsTrue(const char* argument) {
    if (!argument) return false;
    if (EqualsIgnoreCase(argument, "true")) return true;
    return ParseInteger(argument) != 0;
}

}  // namespace

WindowPlayer::WindowPlayer(PlatformContext* host) : PlatformPlayer(host) {
    InitUrlPrefix();
    messages_.SetWake(&WindowPlayer::WakeThunk, nullptr);
}

WindowPlayer::~WindowPlayer() {
    // The timer threads go before anything they post to.
    frameTimer_.Stop();
    caretTimer_.Stop();
    // The core's destructor tears the movies down; the window is forgotten first so that nothing is drawn.
    window_ = nullptr;
    ReleaseOffscreenBuffer();
}

void WindowPlayer::InitUrlPrefix() {
    FreeMemory(urlPrefix);
    urlPrefix = static_cast<char*>(AllocateMemory(2));
    if (urlPrefix) std::memcpy(urlPrefix, ".", 2);
}

void WindowPlayer::AttachWindow(SystemWindow* window) {
    ReleaseOffscreenBuffer();
    window_ = window;
    if (window_) {
        window_->GetClientSize(&viewWidth, &viewHeight);
        dirtyAll_ = true;
        StartPlayback();
    } else {
        StopPlayback();
    }
}

bool WindowPlayer::StartTimers(int32_t frameTickMs, int32_t caretMs) {
    frameTimer_.Stop();
    caretTimer_.Stop();
    if (frameTickMs < 1) frameTickMs = 1;
    frameTickMs_ = frameTickMs;
    caretMs_ = caretMs;
    // Without a window the driver (a test) fires the timers itself.
    if (!window_) return true;
    bool started = frameTimer_.Start(uint32_t(frameTickMs), &WindowPlayer::FrameTimerThunk, this);
    if (caretMs > 0) caretTimer_.Start(uint32_t(caretMs), &WindowPlayer::CaretTimerThunk, this);
    return started;
}

void WindowPlayer::StopTimers() {
    frameTimer_.Stop();
    caretTimer_.Stop();
    frameTickMs_ = 0;
    caretMs_ = 0;
    // A tick posted before the stop would otherwise run a frame after it.
    messages_.Discard(kFrameTickMessage);
    messages_.Discard(kCaretMessage);
    tickPending_.store(false);
    caretPending_.store(false);
}

void WindowPlayer::OnFrameTimer() {
    if (frameTickMs_ <= 0) return;
    if (tickPending_.exchange(true)) return;
    if (!PostMessage(kFrameTickMessage, 1, 0)) tickPending_.store(false);
}

void WindowPlayer::OnCaretTimer() {
    if (caretPending_.exchange(true)) return;
    if (!PostMessage(kCaretMessage, 3, 0)) caretPending_.store(false);
}

bool WindowPlayer::PostMessage(uint32_t message, uint64_t wParam, uint64_t lParam) {
    return messages_.Post(PostedMessage{message, wParam, lParam});
}

void WindowPlayer::CaretTimerFired() {
    if (caretMs_ > 0) BlinkCaret();
}

bool WindowPlayer::ProcessMessages() {
    bool ticked = false;
    // Only what is queued now: a tick posted while a slow frame runs waits for the next round.
    int32_t count = messages_.Count();
    PostedMessage message;
    while (count-- > 0 && messages_.Take(&message)) {
        switch (message.message) {
            case kFrameTickMessage:
                if (message.wParam == 1) {
                    HandleFrameTick();
                    ticked = true;
                }
                break;
            case kCaretMessage:
                caretPending_.store(false);
                CaretTimerFired();
                break;
            default:
                // Stand-in: results of network requests are dropped until the network streams are built.
                break;
        }
    }
    return ticked;
}

void WindowPlayer::HandleFrameTick() {
    // The mouse left the window between ticks: the roll-out handling runs once, now.
    if (window_ && mouseButtons >= 0 && !window_->MouseInside()) SetWindowFocus(true);
    RunFrame(true);
    ++ticksHandled;
    tickPending_.store(false);
}

bool WindowPlayer::HandleEvent(const HostEvent& event) {
    switch (event.kind) {
        case HostEvent::kClose:
            closed = true;
            return false;
        case HostEvent::kWake:
            ProcessMessages();
            break;
        case HostEvent::kExpose:
            Paint();
            break;
        case HostEvent::kResized:
            viewWidth = event.x;
            viewHeight = event.y;
            ReleaseOffscreenBuffer();
            UpdateDisplay();
            break;
        case HostEvent::kMouseMove:
            TrackMouse(Point{event.x, event.y}, GetPlatformContext().mouseHeld ? 1 : 0, false);
            break;
        case HostEvent::kMouseDown:
            GetPlatformContext().mouseHeld = true;
            TrackMouse(Point{event.x, event.y}, 1, true);
            break;
        case HostEvent::kMouseUp:
            GetPlatformContext().mouseHeld = false;
            TrackMouse(Point{event.x, event.y}, 0, true);
            break;
        case HostEvent::kKeyDown:
            lastKeyDown = event.key;
            break;
        case HostEvent::kKeyUp:
            if (CurrentVersion() < 8 || event.key == lastKeyDown) lastKeyDown = 0;
            break;
        default:
            break;
    }
    return !closed;
}

void WindowPlayer::RunMessageLoop() {
    while (!closed) {
        HostEvent event;
        if (!WaitHostEvent(&event, -1)) break;
        if (!HandleEvent(event)) break;
    }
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
    if (window_) window_->GetPointer(&pointerX, &pointerY);
    mouseX = clamp(pointerX, viewWidth);
    mouseY = clamp(pointerY, viewHeight);
    return true;
}

bool WindowPlayer::SetCursorKind(int32_t kind) {
    if (kind < 0 || kind > 4) return false;
    cursorKind_ = kind;
    if (window_) window_->SetCursor(kind);
    return true;
}

void WindowPlayer::SetMovieSize(int width, int height) {
    if (window_) {
        window_->SetClientSize(width, height);
        window_->GetClientSize(&viewWidth, &viewHeight);
        ReleaseOffscreenBuffer();
        return;
    }
    if (viewWidth == 0 && viewHeight == 0) {
        viewWidth = width;
        viewHeight = height;
    }
}

void WindowPlayer::Paint() {
    if (!window_) return;
    if (!stageBuffer_) {
        dirtyAll_ = true;
        UpdateDisplay();
    }
    window_->Present(true);
}

SystemWindow* WindowPlayer::AcquireDC() {
    ++dcUseCount_;
    return window_;
}

void WindowPlayer::ReleaseDC() {
    if (dcUseCount_ > 0 && --dcUseCount_ == 0 && window_) window_->Present(false);
}

void WindowPlayer::InvalidateStageRect(const Rect& area) {
    if (!window_ || area.IsEmpty() || dirtyAll_) return;
    if (dirtyCount_ == kMaxDirty) {
        dirtyAll_ = true;
        return;
    }
    dirty_[dirtyCount_++] = area;
}

void WindowPlayer::InvalidateWindowRects() { dirtyAll_ = true; }

void WindowPlayer::ReleaseOffscreenBuffer() {
    delete stageBuffer_;
    stageBuffer_ = nullptr;
    dirtyAll_ = true;
}

void WindowPlayer::UpdateDisplay() {
    if (!window_ || closed || viewWidth <= 0 || viewHeight <= 0) return;
    if (stageBuffer_ && (stageBuffer_->width != viewWidth || stageBuffer_->height != viewHeight)) {
        ReleaseOffscreenBuffer();
    }
    if (!stageBuffer_) {
        stageBuffer_ = OffscreenBuffer::Create(this, viewWidth, viewHeight);
        if (!stageBuffer_) return;
        dirtyAll_ = true;
    }
    // The areas of the instances that changed join the window's, from the stage's sub-pixels of the last
    // drawing; drawn at another scale or into another buffer, everything is drawn again.
    if (display) {
        display->UpdateInvalidRegions();
        const ScanlineRenderer* drawn = display->renderer;
        bool sameScale = drawn && drawn->target == stageBuffer_ && drawn->scale == StageScale();
        for (int32_t i = 0; i < display->stageView.invalidCount; ++i) {
            Rect area = display->stageView.invalid[i];
            if (!sameScale) {
                dirtyAll_ = true;
                break;
            }
            drawn->UnscaleRect(&area);
            area.Inflate(1);
            InvalidateStageRect(area);
        }
        display->stageView.ClearInvalidRects();
    }
    if (!dirtyAll_ && dirtyCount_ == 0) return;
    if (!stageBuffer_->Lock()) {
        // No pixels to be had: nothing is drawn, and the next update tries again.
        stageBuffer_->Unlock();
        ReleaseOffscreenBuffer();
        return;
    }
    Rect bounds;
    bounds.SetFromCorners(0, 0, viewWidth, viewHeight);
    Rect areas[kMaxDirty];
    int32_t count = 0;
    if (dirtyAll_) {
        areas[count++] = bounds;
    } else {
        for (int32_t i = 0; i < dirtyCount_; ++i) {
            Rect r;
            Rect::Intersect(dirty_[i], bounds, &r);
            if (!r.IsEmpty()) areas[count++] = r;
        }
    }
    dirtyAll_ = false;
    dirtyCount_ = 0;
    if (count > 0) {
        DrawStage(stageBuffer_, areas, count);
        AcquireDC();
        for (int32_t i = 0; i < count; ++i) {
            stageBuffer_->Blit(areas[i].xmin, areas[i].ymin, areas[i].Width(), areas[i].Height());
        }
        ReleaseDC();
        ++framesShown;
    }
    stageBuffer_->Unlock();
}

int32_t WindowPlayer::StageScale() const {
    if (bestQuality || quality >= kQualityHigh) return 4;
    return quality == kQualityMedium ? 2 : 1;
}

void WindowPlayer::DrawStage(OffscreenBuffer* buffer, const Rect* /*areas*/, int32_t /*count*/) {
    // The renderer draws the whole stage; only the dirty areas are copied to the window.
    if (RenderMovieFrame(this, -1, buffer, StageScale())) return;
    // Nothing to draw yet (no movie): the window shows the background colour.
    uint32_t color = display ? display->backgroundColor : 0xFFFFFFFFu;
    // Stored red, green, blue from the low byte up; the buffer holds blue, green, red, unused.
    uint32_t pixel = ((color & 0xFF) << 16) | (color & 0xFF00) | ((color >> 16) & 0xFF) | 0xFF000000u;
    for (int32_t y = 0; y < buffer->height; ++y) {
        uint32_t* row = reinterpret_cast<uint32_t*>(buffer->Row(y));
        for (int32_t x = 0; x < buffer->width; ++x) row[x] = pixel;
    }
}

void WindowPlayer::StepForward() {
    if (rootLevel) GotoRootFrame(rootLevel->currentFrame + 1);
}

void WindowPlayer::StepBack() {
    if (rootLevel) GotoRootFrame(rootLevel->currentFrame - 1);
}

void WindowPlayer::SetLoop(bool loop) {
    if (!rootLevel) return;
    if (loop) {
        rootLevel->flags |= Timeline::kLoop;
    } else {
        rootLevel->flags &= static_cast<uint16_t>(~Timeline::kLoop);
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
        if (window_) window_->SetFullScreen(fullScreen);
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

}  // namespace tvx
