#include "sys/SystemWindow.h"

#include "sys/DisplayErrors.h"
#include "sys/Keyboard.h"

#include <SDL2/SDL.h>

#include <atomic>
#include <cstdio>
#include <cstring>

namespace tvx {

namespace {

bool gStarted = false;
bool gHeadless = false;
const char* gError = "";
char gErrorText[256];
uint32_t gWakeType = 0;
std::atomic<bool> gWakePending{false};
// Wheel lines turned but not yet reported (a fraction of a line).
double gWheelLines = 0.0;
// The cursors of kinds 1 to 4, made once while the window system runs (cursors outlive windows in SDL).
SDL_Cursor* gCursors[5] = {};

SDL_Window* AsWindow(void* p) { return static_cast<SDL_Window*>(p); }
SDL_Renderer* AsRenderer(void* p) { return static_cast<SDL_Renderer*>(p); }
SDL_Texture* AsTexture(void* p) { return static_cast<SDL_Texture*>(p); }

void KeepSdlError(const char* what) {
    std::snprintf(gErrorText, sizeof gErrorText, "%s: %s", what, SDL_GetError());
    gError = gErrorText;
}

bool Translate(const SDL_Event& e, HostEvent* out) {
    *out = HostEvent();
    if (gWakeType != 0 && e.type == gWakeType) {
        gWakePending.store(false, std::memory_order_release);
        out->kind = HostEvent::kWake;
        return true;
    }
    switch (e.type) {
        case SDL_QUIT:
            out->kind = HostEvent::kClose;
            return true;
        case SDL_WINDOWEVENT:
            switch (e.window.event) {
                case SDL_WINDOWEVENT_CLOSE: out->kind = HostEvent::kClose; return true;
                case SDL_WINDOWEVENT_EXPOSED: out->kind = HostEvent::kExpose; return true;
                case SDL_WINDOWEVENT_SIZE_CHANGED:
                    out->kind = HostEvent::kResized;
                    out->x = e.window.data1;
                    out->y = e.window.data2;
                    return true;
                case SDL_WINDOWEVENT_FOCUS_GAINED: out->kind = HostEvent::kFocusGained; return true;
                case SDL_WINDOWEVENT_FOCUS_LOST: out->kind = HostEvent::kFocusLost; return true;
                case SDL_WINDOWEVENT_LEAVE: out->kind = HostEvent::kMouseLeave; return true;
                default: return false;
            }
        case SDL_MOUSEMOTION:
            out->kind = HostEvent::kMouseMove;
            out->x = e.motion.x;
            out->y = e.motion.y;
            return true;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            out->x = e.button.x;
            out->y = e.button.y;
            if (e.button.button == SDL_BUTTON_LEFT) {
                out->kind = e.type == SDL_MOUSEBUTTONDOWN ? HostEvent::kMouseDown : HostEvent::kMouseUp;
                return true;
            }
            if (e.button.button == SDL_BUTTON_RIGHT && e.type == SDL_MOUSEBUTTONDOWN) {
                out->kind = HostEvent::kContextMenu;
                return true;
            }
            return false;
        case SDL_MOUSEWHEEL: {
            // Lines, three per notch; what a fine-grained wheel turns below a line is kept for later.
            const float notches = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.preciseY : e.wheel.preciseY;
            gWheelLines += double(notches) * 3.0;
            const int32_t lines = int32_t(gWheelLines);
            if (lines == 0) return false;
            gWheelLines -= lines;
            out->kind = HostEvent::kWheel;
            out->wheel = lines;
            SDL_GetMouseState(&out->x, &out->y);
            return true;
        }
        case SDL_KEYDOWN:
        case SDL_KEYUP:
        case SDL_TEXTINPUT:
        case SDL_TEXTEDITING:
            return TranslateKeyboardEvent(&e, out);
        default:
            return false;
    }
}

}  // namespace

bool StartWindowSystem(bool headless) {
    if (gStarted) return true;
    if (headless) SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
    // Closing the window is the program's decision, not a side effect of the last window going.
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    // A player leaves the screen saver to the desktop; asking the session bus to hold it off would also
    // keep a bus connection that is never freed.
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    // The picture is made by our own rasterizer: the window only needs pixels copied to it, which the
    // software renderer does through shared memory without bringing up an OpenGL driver (and its threads).
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (!headless) TolerateLostWakeups();
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        KeepSdlError("no display");
        return false;
    }
    gWakeType = SDL_RegisterEvents(1);
    if (gWakeType == static_cast<uint32_t>(-1)) gWakeType = 0;
    const char* driver = SDL_GetCurrentVideoDriver();
    gHeadless = driver && std::strcmp(driver, "dummy") == 0;
    gStarted = true;
    return true;
}

void StopWindowSystem() {
    if (!gStarted) return;
    for (SDL_Cursor*& cursor : gCursors) {
        if (cursor) SDL_FreeCursor(cursor);
        cursor = nullptr;
    }
    SDL_Quit();
    gStarted = false;
    gWakeType = 0;
    gWakePending.store(false);
}

const char* WindowSystemError() { return gError; }

bool WindowSystemHeadless() { return gHeadless; }

bool WaitHostEvent(HostEvent* out, int32_t timeoutMs) {
    if (!gStarted) return false;
    for (;;) {
        SDL_Event e;
        int got = timeoutMs < 0 ? SDL_WaitEvent(&e) : SDL_WaitEventTimeout(&e, timeoutMs);
        if (!got) return false;
        if (Translate(e, out)) return true;
        // An event of no interest: look again without waiting for the full time once more.
        if (timeoutMs > 0) timeoutMs = 0;
    }
}

void WakeHostEventLoop() {
    if (!gStarted || gWakeType == 0) return;
    if (gWakePending.exchange(true, std::memory_order_acq_rel)) return;
    SDL_Event e;
    std::memset(&e, 0, sizeof e);
    e.type = gWakeType;
    if (SDL_PushEvent(&e) != 1) gWakePending.store(false, std::memory_order_release);
}

bool SystemWindow::Create(const char* title, int32_t width, int32_t height) {
    Destroy();
    if (!gStarted) return false;
    if (width < 1) width = 1;
    if (height < 1) height = 1;
    SDL_Window* window = SDL_CreateWindow(title, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width, height,
                                          SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE);
    if (!window) {
        KeepSdlError("no window");
        return false;
    }
    window_ = window;
    if (!CreateRenderer()) {
        SDL_DestroyWindow(window);
        window_ = nullptr;
        return false;
    }
    return true;
}

bool SystemWindow::CreateRenderer() {
    if (texture_) SDL_DestroyTexture(AsTexture(texture_));
    if (renderer_) SDL_DestroyRenderer(AsRenderer(renderer_));
    texture_ = renderer_ = nullptr;
    textureWidth_ = textureHeight_ = 0;
    SDL_Window* window = AsWindow(window_);
    SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
    if (!renderer) renderer = SDL_CreateRenderer(window, -1, 0);
    if (!renderer) {
        KeepSdlError("no renderer");
        return false;
    }
    SDL_RendererInfo info;
    keepsPicture_ = SDL_GetRendererInfo(renderer, &info) == 0 && (info.flags & SDL_RENDERER_SOFTWARE);
    renderer_ = renderer;
    return EnsureTexture();
}

void SystemWindow::Destroy() {
    if (texture_) SDL_DestroyTexture(AsTexture(texture_));
    if (renderer_) SDL_DestroyRenderer(AsRenderer(renderer_));
    if (window_) SDL_DestroyWindow(AsWindow(window_));
    texture_ = renderer_ = window_ = nullptr;
    cursorKind_ = -1;
    textureWidth_ = textureHeight_ = 0;
    dirtyCount_ = 0;
    dirtyAll_ = false;
}

void SystemWindow::SetTitle(const char* title) {
    if (window_) SDL_SetWindowTitle(AsWindow(window_), title);
}

const char* SystemWindow::Title() const { return window_ ? SDL_GetWindowTitle(AsWindow(window_)) : ""; }

void SystemWindow::GetClientSize(int32_t* width, int32_t* height) const {
    *width = *height = 0;
    if (window_) SDL_GetWindowSize(AsWindow(window_), width, height);
}

void SystemWindow::SetClientSize(int32_t width, int32_t height) {
    if (!window_ || width < 1 || height < 1) return;
    int32_t oldWidth, oldHeight;
    GetClientSize(&oldWidth, &oldHeight);
    if (width == oldWidth && height == oldHeight) return;
    SDL_SetWindowSize(AsWindow(window_), width, height);
    // The renderer learns of a size only from the size event, which a size we set ourselves never sends:
    // it is made again for the new size.
    CreateRenderer();
}

bool SystemWindow::SetFullScreen(bool on) {
    if (!window_) return false;
    return SDL_SetWindowFullscreen(AsWindow(window_), on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) == 0;
}

namespace {

// The closed hand that pans a zoomed view, 16x16 with its hot spot in the palm: '#' outline, '.' fill.
constexpr const char* kGrabbingHand[16] = {
    "                ",
    "                ",
    "                ",
    "                ",
    "    ## ## ##    ",
    "   #..#..#..##  ",
    "   #........#.# ",
    "    #.........# ",
    "   ##.........# ",
    "  #...........# ",
    "  #...........# ",
    "   #.........#  ",
    "    #........#  ",
    "     #......#   ",
    "     #......#   ",
    "                ",
};

SDL_Cursor* MakeGrabbingHand() {
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, 16, 16, 32, SDL_PIXELFORMAT_ARGB8888);
    if (!surface) return nullptr;
    SDL_LockSurface(surface);
    for (int y = 0; y < 16; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(surface->pixels) + y * surface->pitch);
        for (int x = 0; x < 16; ++x) {
            const char c = kGrabbingHand[y][x];
            row[x] = c == '#' ? 0xFF000000u : c == '.' ? 0xFFFFFFFFu : 0;
        }
    }
    SDL_UnlockSurface(surface);
    SDL_Cursor* cursor = SDL_CreateColorCursor(surface, 8, 8);
    SDL_FreeSurface(surface);
    return cursor;
}

SDL_Cursor* CursorOfKind(int32_t kind) {
    if (!gCursors[kind]) {
        switch (kind) {
            case 1: gCursors[kind] = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW); break;
            case 2: gCursors[kind] = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_HAND); break;
            case 3: gCursors[kind] = MakeGrabbingHand(); break;
            case 4: gCursors[kind] = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_IBEAM); break;
            default: break;
        }
    }
    return gCursors[kind];
}

}  // namespace

bool SystemWindow::SetCursor(int32_t kind) {
    if (kind < 0 || kind > 4) return false;
    if (kind == cursorKind_) return true;
    cursorKind_ = kind;
    if (kind == 0) {
        SDL_ShowCursor(SDL_DISABLE);
        return true;
    }
    if (SDL_Cursor* cursor = CursorOfKind(kind)) SDL_SetCursor(cursor);
    SDL_ShowCursor(SDL_ENABLE);
    return true;
}

void SystemWindow::CaptureMouse(bool on) {
    if (!window_) return;
    if (on) SDL_SetWindowInputFocus(AsWindow(window_));
    SDL_CaptureMouse(on ? SDL_TRUE : SDL_FALSE);
}

bool SystemWindow::HasFocus() const {
    return window_ && (SDL_GetWindowFlags(AsWindow(window_)) & SDL_WINDOW_INPUT_FOCUS) != 0;
}

bool SystemWindow::MouseInside() const { return window_ && SDL_GetMouseFocus() == AsWindow(window_); }

void SystemWindow::GetPointer(int32_t* x, int32_t* y) const {
    int globalX = 0, globalY = 0, left = 0, top = 0;
    SDL_GetGlobalMouseState(&globalX, &globalY);
    if (window_) SDL_GetWindowPosition(AsWindow(window_), &left, &top);
    *x = globalX - left;
    *y = globalY - top;
}

uint32_t SystemWindow::Id() const { return window_ ? SDL_GetWindowID(AsWindow(window_)) : 0; }

bool SystemWindow::EnsureTexture() {
    int32_t width, height;
    GetClientSize(&width, &height);
    if (width < 1 || height < 1) return false;
    if (texture_ && width == textureWidth_ && height == textureHeight_) return true;
    if (texture_) SDL_DestroyTexture(AsTexture(texture_));
    texture_ = SDL_CreateTexture(AsRenderer(renderer_), SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, width,
                                 height);
    if (!texture_) {
        KeepSdlError("no texture");
        textureWidth_ = textureHeight_ = 0;
        return false;
    }
    textureWidth_ = width;
    textureHeight_ = height;
    dirtyAll_ = true;
    return true;
}

void SystemWindow::AddDirty(int32_t x, int32_t y, int32_t width, int32_t height) {
    if (dirtyAll_) return;
    if (dirtyCount_ == kMaxDirty) {
        dirtyAll_ = true;
        return;
    }
    int32_t* d = dirty_[dirtyCount_++];
    d[0] = x;
    d[1] = y;
    d[2] = width;
    d[3] = height;
}

bool SystemWindow::UpdateRect(const uint8_t* bits, int32_t rowStep, int32_t x, int32_t y, int32_t width,
                              int32_t height) {
    if (!window_ || !EnsureTexture()) return false;
    // Only the part inside the picture is copied.
    if (x < 0) {
        bits += int64_t(-x) * 4;
        width += x;
        x = 0;
    }
    if (y < 0) {
        bits += int64_t(-y) * rowStep;
        height += y;
        y = 0;
    }
    if (x + width > textureWidth_) width = textureWidth_ - x;
    if (y + height > textureHeight_) height = textureHeight_ - y;
    if (width <= 0 || height <= 0) return true;
    SDL_Rect area{x, y, width, height};
    void* pixels = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(AsTexture(texture_), &area, &pixels, &pitch) != 0) return false;
    uint8_t* out = static_cast<uint8_t*>(pixels);
    for (int32_t row = 0; row < height; ++row) {
        std::memcpy(out + int64_t(row) * pitch, bits + int64_t(row) * rowStep, size_t(width) * 4);
    }
    SDL_UnlockTexture(AsTexture(texture_));
    AddDirty(x, y, width, height);
    return true;
}

void SystemWindow::Present(bool whole) {
    if (!window_ || !texture_) return;
    if (!whole && !dirtyAll_ && dirtyCount_ == 0) return;
    SDL_Renderer* renderer = AsRenderer(renderer_);
    if (whole || dirtyAll_ || !keepsPicture_) {
        SDL_RenderCopy(renderer, AsTexture(texture_), nullptr, nullptr);
    } else {
        if (dirtyCount_ == 0) return;
        for (int32_t i = 0; i < dirtyCount_; ++i) {
            SDL_Rect r{dirty_[i][0], dirty_[i][1], dirty_[i][2], dirty_[i][3]};
            SDL_RenderCopy(renderer, AsTexture(texture_), &r, &r);
        }
    }
    SDL_RenderPresent(renderer);
    dirtyCount_ = 0;
    dirtyAll_ = false;
}

}  // namespace tvx
