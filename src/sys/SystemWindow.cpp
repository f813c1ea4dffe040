#include "sys/SystemWindow.h"

#include "sys/DisplayErrors.h"
#include "sys/DropTarget.h"
#include "sys/Keyboard.h"
#include "sys/SdlFunctions.h"
#include "sys/XlibFunctions.h"

#include <X11/Xatom.h>
#include <X11/extensions/XInput2.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

namespace tvx {

namespace {

bool gStarted = false;
bool gHeadless = false;
std::string gError;
std::string gDroppedLocation;
DropTarget gDrops;
// The event the drop target's thread posts when a drop waits for its answer.
std::atomic<uint32_t> gDropType{0};
uint32_t gWakeType = 0;
std::atomic<bool> gWakePending{false};
// Wheel lines turned but not yet reported (a fraction of a line).
double gWheelLines = 0.0;
// The cursors of kinds 1 to 4, made once while the window system runs (cursors outlive windows in SDL).
SDL_Cursor* gCursors[5] = {};

// The windows that exist, by their X windows: the X server tells of a window destroyed by another
// client by its X window alone.
constexpr int kLiveWindows = kPopupWindowSlots + 6;
SystemWindow* gLiveWindows[kLiveWindows] = {};

void ListLiveWindow(SystemWindow* window, bool live) {
    for (SystemWindow*& slot : gLiveWindows) {
        if (slot == window) slot = nullptr;
    }
    if (!live) return;
    for (SystemWindow*& slot : gLiveWindows) {
        if (slot == nullptr) {
            slot = window;
            return;
        }
    }
}

uint32_t LiveWindowId(uint64_t native) {
    for (SystemWindow* window : gLiveWindows) {
        if (window != nullptr && native != 0 && window->NativeHandle() == native) return window->Id();
    }
    return 0;
}

// SIGHUP (the terminal the program was started from closed) is passed on as SIGTERM, which SDL turns
// into a quit event: the one way out, where what the movies stored is written.
struct sigaction gHangupBefore;
bool gHangupTaken = false;

void PassHangupOnAsTerm(int) { kill(getpid(), SIGTERM); }

void TakeHangup() {
    struct sigaction hangup, term;
    if (sigaction(SIGHUP, nullptr, &hangup) != 0 || sigaction(SIGTERM, nullptr, &term) != 0) return;
    // Left alone when ignored (nohup), or when SDL did not take SIGTERM (someone else handles both).
    const bool termTaken =
        (term.sa_flags & SA_SIGINFO) != 0 || (term.sa_handler != SIG_DFL && term.sa_handler != SIG_IGN);
    if ((hangup.sa_flags & SA_SIGINFO) != 0 || hangup.sa_handler != SIG_DFL || !termTaken) return;
    struct sigaction pass {};
    pass.sa_handler = PassHangupOnAsTerm;
    sigemptyset(&pass.sa_mask);
    if (sigaction(SIGHUP, &pass, &gHangupBefore) == 0) gHangupTaken = true;
}

// SIGTERM and SIGINT (SIGHUP too, passed on as SIGTERM) are counted on their way to SDL's handler, so that
// work done while the program ends can tell a further request from the one that ended it.
std::atomic<uint32_t> gEndSignals{0};
struct CountedSignal {
    int number;
    struct sigaction before;
    bool taken;
};
CountedSignal gCounted[] = {{SIGTERM, {}, false}, {SIGINT, {}, false}};

// A plain handler of someone's, which a count can go in front of: neither a default nor ignored.
bool IsPlainHandler(const struct sigaction& action) {
    return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN;
}

void CountEndSignal(int number) {
    const int saved = errno;
    gEndSignals.fetch_add(1, std::memory_order_relaxed);
    for (CountedSignal& counted : gCounted) {
        if (counted.number != number) continue;
        counted.before.sa_handler(number);
        // SDL's handler puts itself back in place as it runs: the count goes in front of it again.
        struct sigaction now;
        if (sigaction(number, nullptr, &now) == 0 && now.sa_handler != CountEndSignal && IsPlainHandler(now)) {
            counted.before = now;
            now.sa_handler = CountEndSignal;
            sigaction(number, &now, nullptr);
        }
    }
    errno = saved;
}

void CountEndSignals() {
    for (CountedSignal& counted : gCounted) {
        struct sigaction counting;
        // Left alone when ignored (a background job's SIGINT) or not SDL's to pass on.
        if (sigaction(counted.number, nullptr, &counted.before) != 0 || !IsPlainHandler(counted.before)) continue;
        counting = counted.before;
        counting.sa_handler = CountEndSignal;
        counted.taken = sigaction(counted.number, &counting, nullptr) == 0;
    }
}

// SDL finds its own handlers back as it stops, and puts the defaults in their place.
void ReleaseEndSignals() {
    for (CountedSignal& counted : gCounted) {
        struct sigaction now;
        if (counted.taken && sigaction(counted.number, nullptr, &now) == 0 && now.sa_handler == CountEndSignal)
            sigaction(counted.number, &counted.before, nullptr);
        counted.taken = false;
    }
}

// The window a press outside the program's windows is reported to while a menu is open (WatchOutsidePresses),
// on its display, where the X input extension has that opcode (0: none).
SystemWindow* gOutsideWatcher = nullptr;
::Display* gOutsideDisplay = nullptr;
int gInputOpcode = 0;

// SDL selects the input extension's raw button events on the root, which tell of every press wherever it
// lands, another program's window included, and passes them on as the X server's events; but which button
// it was is freed once SDL's watchers have seen the event, so the watch notes it here by the event's cookie.
struct RawPress {
    unsigned int cookie = 0;
    int button = 0;
};
RawPress gRawPresses[16];
uint32_t gNextRawPress = 0;

int NoteRawPress(void*, SDL_Event* e) {
    if (e->type != SDL_SYSWMEVENT || gInputOpcode == 0 || e->syswm.msg == nullptr ||
        e->syswm.msg->subsystem != SDL_SYSWM_X11)
        return 1;
    const XGenericEventCookie& cookie = e->syswm.msg->msg.x11.event.xcookie;
    if (cookie.type == GenericEvent && cookie.extension == gInputOpcode &&
        cookie.evtype == XI_RawButtonPress && cookie.data != nullptr)
        gRawPresses[gNextRawPress++ % std::size(gRawPresses)] = {
            cookie.cookie, static_cast<const XIRawEvent*>(cookie.data)->detail};
    return 1;
}

// A press of any button outside the program's windows, where the pointer is now: the watching window's, at
// its place. Presses on the program's own windows come through SDL as always; the wheel's turns (buttons 4
// to 7) press nothing.
bool TranslateOutsidePress(const XGenericEventCookie& cookie, HostEvent* out) {
    if (gOutsideWatcher == nullptr || cookie.extension != gInputOpcode || cookie.evtype != XI_RawButtonPress)
        return false;
    int button = 0;
    for (const RawPress& press : gRawPresses) {
        if (press.cookie == cookie.cookie) button = press.button;
    }
    if (button == 0 || (button >= 4 && button <= 7)) return false;
    ::Window root = 0, child = 0;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(gOutsideDisplay, DefaultRootWindow(gOutsideDisplay), &root, &child, &rootX, &rootY, &x,
                       &y, &mask))
        return false;
    // A window manager's frame holds a window of the program further down: the windows under the pointer
    // are looked through to the innermost.
    for (::Window under = child; under != 0;) {
        if (LiveWindowId(under) != 0) return false;
        ::Window inner = 0;
        int innerX = 0, innerY = 0;
        if (!XQueryPointer(gOutsideDisplay, under, &root, &inner, &rootX, &rootY, &innerX, &innerY, &mask))
            break;
        under = inner;
    }
    int32_t originX = 0, originY = 0;
    gOutsideWatcher->GetScreenOrigin(&originX, &originY);
    out->kind = button == Button1   ? HostEvent::kMouseDown
                : button == Button2 ? HostEvent::kMiddleDown
                : button == Button3 ? HostEvent::kContextMenu
                                    : HostEvent::kOtherButtonDown;
    out->window = gOutsideWatcher->Id();
    out->outside = true;
    out->x = rootX - originX;
    out->y = rootY - originY;
    return true;
}

void ReleaseHangup() {
    if (gHangupTaken) sigaction(SIGHUP, &gHangupBefore, nullptr);
    gHangupTaken = false;
}

SDL_Window* AsWindow(void* p) { return static_cast<SDL_Window*>(p); }
SDL_Renderer* AsRenderer(void* p) { return static_cast<SDL_Renderer*>(p); }
SDL_Texture* AsTexture(void* p) { return static_cast<SDL_Texture*>(p); }

void KeepSdlError(const char* what) {
    gError = std::string(what) + ": " + SDL_GetError();
}

bool Translate(const SDL_Event& e, HostEvent* out) {
    *out = HostEvent();
    if (gWakeType != 0 && e.type == gWakeType) {
        gWakePending.store(false, std::memory_order_release);
        out->kind = HostEvent::kWake;
        return true;
    }
    if (gDropType != 0 && e.type == gDropType) {
        // Locations are longer than an event's text: the last one is kept aside.
        if (!gDrops.Take(&gDroppedLocation)) return false;
        out->kind = HostEvent::kDropFile;
        out->window = LiveWindowId(gDrops.Window());
        return true;
    }
    switch (e.type) {
        case SDL_QUIT:
            out->kind = HostEvent::kClose;
            return true;
        case SDL_SYSWMEVENT: {
            const SDL_SysWMmsg* message = e.syswm.msg;
            if (message == nullptr || message->subsystem != SDL_SYSWM_X11) return false;
            NoteWindowSystemEvent(&message->msg.x11.event);
            if (message->msg.x11.event.type == GenericEvent)
                return TranslateOutsidePress(message->msg.x11.event.xcookie, out);
            // A window destroyed by another client (there is no window manager to ask it to close): SDL
            // tells nothing of it, and the window is closed as if asked.
            if (message->msg.x11.event.type != DestroyNotify) return false;
            out->window = LiveWindowId(message->msg.x11.event.xdestroywindow.window);
            out->kind = HostEvent::kClose;
            return out->window != 0;
        }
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
            if (e.button.button == SDL_BUTTON_RIGHT) {
                out->kind = e.type == SDL_MOUSEBUTTONDOWN ? HostEvent::kContextMenu : HostEvent::kRightUp;
                return true;
            }
            if (e.type != SDL_MOUSEBUTTONDOWN) return false;
            out->kind =
                e.button.button == SDL_BUTTON_MIDDLE ? HostEvent::kMiddleDown : HostEvent::kOtherButtonDown;
            return true;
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

// SDL's video drivers without a screen: their windows are never seen.
bool DriverShowsNothing(const char* driver) {
    if (driver == nullptr) return true;
    for (const char* name : {"offscreen", "dummy", "evdev"})
        if (std::strcmp(driver, name) == 0) return true;
    return false;
}

// SDL gives its windows a DirectColor visual where the screen has one, and fills that visual's colour ramp
// one step off below 24 bits (black showed as (8,0,8) on a 16-bit screen): windows take a TrueColor visual
// wherever the screen has one, the default one first, then one of the screen's depth, then the deepest
// short of 32 bits (whose alpha a compositor would take for see-through). A visual the person named stays.
void PreferTrueColorVisual() {
    const char* named = std::getenv("SDL_VIDEO_X11_VISUALID");
    if ((named != nullptr && *named != 0) || !OpenXlib()) return;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return;
    const int screen = DefaultScreen(display);
    XVisualInfo wanted;
    std::memset(&wanted, 0, sizeof wanted);
    wanted.screen = screen;
    wanted.c_class = TrueColor;
    int count = 0;
    XVisualInfo* found = XGetVisualInfo(display, VisualScreenMask | VisualClassMask, &wanted, &count);
    const auto rank = [&](const XVisualInfo& v) {
        if (v.visual == DefaultVisual(display, screen)) return 1000;
        if (v.depth == DefaultDepth(display, screen)) return 500;
        return v.depth < 32 ? v.depth : -1;
    };
    const XVisualInfo* best = nullptr;
    for (int i = 0; i < count; ++i)
        if (rank(found[i]) >= 0 && (best == nullptr || rank(found[i]) > rank(*best))) best = &found[i];
    if (best != nullptr) {
        char id[32];
        std::snprintf(id, sizeof id, "%lu", static_cast<unsigned long>(best->visualid));
        SDL_SetHint(SDL_HINT_VIDEO_X11_WINDOW_VISUALID, id);
    }
    if (found != nullptr) XFree(found);
    XCloseDisplay(display);
}

}  // namespace

bool StartWindowSystem(bool headless) {
    if (gStarted) return true;
    const char* why = "";
    if (!OpenSdl(&why)) {
        gError = std::string("no window system: ") + why;
        return false;
    }
    if (headless) SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
    // Closing the window is the program's decision, not a side effect of the last window going.
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    // A click that gives a window the keyboard still counts: the menu's popup takes the keyboard as it
    // opens, and a choice made at once must not be lost (nor its release, dropped with the press).
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    // A player leaves the screen saver to the desktop; asking the session bus to hold it off would also
    // keep a bus connection that is never freed.
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    // The picture is made by our own rasterizer: the window only needs pixels copied to it, which the
    // software renderer does through shared memory without bringing up an OpenGL driver (and its threads).
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // Before SDL, so that SDL passes errors on to it and puts it back when it stops.
    if (!headless) TolerateWindowSystemErrors();
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        KeepSdlError("no display");
        return false;
    }
    // Left to choose, SDL falls back on drivers that show nothing when no display answers, and the movie
    // would play unseen until killed. A driver the person names is theirs to choose.
    const char* named = std::getenv("SDL_VIDEODRIVER");
    if (!headless && (named == nullptr || *named == 0) && DriverShowsNothing(SDL_GetCurrentVideoDriver())) {
        // The first driver SDL tried, the display's own, is the one that was not there.
        const char* first = SDL_GetVideoDriver(0);
        gError = std::string("no display: ") + (first ? first : "video") + " not available";
        SDL_Quit();
        return false;
    }
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!headless && driver != nullptr && std::strcmp(driver, "x11") == 0) PreferTrueColorVisual();
    // The X server's own events, for a window's destruction (see Translate).
    if (!headless) SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
    if (!headless) SDL_AddEventWatch(NoteRawPress, nullptr);
    // After SDL, whose start could put a handler of its own in place.
    if (!headless) ListenForLostDisplay();
    TakeHangup();
    CountEndSignals();
    // SDL would answer every drop as taken, and pass on local files alone: drops are the drop target's.
    SDL_EventState(SDL_DROPFILE, SDL_DISABLE);
    SDL_EventState(SDL_DROPTEXT, SDL_DISABLE);
    gWakeType = SDL_RegisterEvents(2);
    if (gWakeType == static_cast<uint32_t>(-1)) gWakeType = 0;
    gDropType = gWakeType != 0 ? gWakeType + 1 : 0;
    gHeadless = driver && std::strcmp(driver, "dummy") == 0;
    gStarted = true;
    return true;
}

SystemWindow* PopupWindowSlot(int32_t level) {
    static SystemWindow slots[kPopupWindowSlots];
    return level >= 0 && level < kPopupWindowSlots ? &slots[level] : nullptr;
}

void SettleWindowSystem() {
    if (!gStarted) return;
    // A wait that ends by timing out leaves no window marked for wake-ups; the events left are dropped.
    SDL_Event e;
    for (int i = 0; i < 1000 && SDL_WaitEventTimeout(&e, 1); ++i) {
    }
}

void ReleasePopupWindows() {
    for (int32_t i = 0; i < kPopupWindowSlots; ++i) PopupWindowSlot(i)->Destroy();
}

void StopWindowSystem() {
    if (!gStarted) return;
    gDrops.Stop();
    ReleasePopupWindows();
    for (SDL_Cursor*& cursor : gCursors) {
        if (cursor) SDL_FreeCursor(cursor);
        cursor = nullptr;
    }
    ReleaseHangup();
    ReleaseEndSignals();
    SDL_DelEventWatch(NoteRawPress, nullptr);
    SDL_Quit();
    gStarted = false;
    gWakeType = 0;
    gDropType = 0;
    gWakePending.store(false);
}

const char* WindowSystemError() { return gError.c_str(); }

const char* DroppedLocation() { return gDroppedLocation.c_str(); }

void FinishDrop(bool taken) { gDrops.Finish(taken); }

bool WindowSystemHeadless() { return gHeadless; }

// The window an event belongs to, 0 for events of no window.
uint32_t EventWindow(const SDL_Event& e) {
    switch (e.type) {
        case SDL_WINDOWEVENT: return e.window.windowID;
        case SDL_MOUSEMOTION: return e.motion.windowID;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: return e.button.windowID;
        case SDL_MOUSEWHEEL: return e.wheel.windowID;
        case SDL_KEYDOWN:
        case SDL_KEYUP: return e.key.windowID;
        case SDL_TEXTINPUT: return e.text.windowID;
        case SDL_TEXTEDITING: return e.edit.windowID;
        default: return 0;
    }
}

bool WaitHostEvent(HostEvent* out, int32_t timeoutMs) {
    if (!gStarted) return false;
    for (;;) {
        SDL_Event e;
        int got = timeoutMs < 0 ? SDL_WaitEvent(&e) : SDL_WaitEventTimeout(&e, timeoutMs);
        if (!got) return false;
        if (Translate(e, out)) {
            if (out->window == 0) out->window = EventWindow(e);
            return true;
        }
        // An event of no interest: look again without waiting for the full time once more.
        if (timeoutMs > 0) timeoutMs = 0;
    }
}

bool WaitUntilHostEventQueued(int32_t timeoutMs) {
    if (!gStarted) return false;
    // Without an event to fill, SDL leaves the one it found queued.
    return (timeoutMs < 0 ? SDL_WaitEvent(nullptr) : SDL_WaitEventTimeout(nullptr, timeoutMs)) != 0;
}

bool KeyboardEventFirst() {
    if (!gStarted) return false;
    SDL_Event e;
    if (SDL_PeepEvents(&e, 1, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) != 1) return false;
    switch (e.type) {
        case SDL_KEYDOWN:
        case SDL_KEYUP:
        case SDL_TEXTEDITING:
        case SDL_TEXTINPUT: return true;
        case SDL_SYSWMEVENT: {
            // The X event a key's own events come after: what it notes is for them.
            const SDL_SysWMmsg* message = e.syswm.msg;
            if (message == nullptr || message->subsystem != SDL_SYSWM_X11) return false;
            const int type = message->msg.x11.event.type;
            return type == KeyPress || type == KeyRelease;
        }
        default: return false;
    }
}

bool TakeFirstHostEvent(HostEvent* out) {
    if (!gStarted) return false;
    SDL_Event e;
    // Not pumped: the first event is the one the caller has looked at.
    if (SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) != 1 || !Translate(e, out)) return false;
    if (out->window == 0) out->window = EventWindow(e);
    return true;
}

void DiscardPendingPointerInput() {
    if (!gStarted) return;
    SDL_PumpEvents();
    SDL_FlushEvents(SDL_MOUSEMOTION, SDL_MOUSEWHEEL);
}

bool EndOfProgramRequested() {
    if (!gStarted) return false;
    // A signal's quit is only made an event when events are pumped.
    SDL_PumpEvents();
    if (SDL_HasEvent(SDL_QUIT) == SDL_TRUE) return true;
    // The window closed by the person or the window manager (the last window closing sends no quit).
    SDL_Event waiting[64];
    const int n = SDL_PeepEvents(waiting, 64, SDL_PEEKEVENT, SDL_WINDOWEVENT, SDL_WINDOWEVENT);
    for (int i = 0; i < n; ++i)
        if (waiting[i].window.event == SDL_WINDOWEVENT_CLOSE) return true;
    return false;
}

bool KeyDownQueued(const std::function<bool(const HostEvent&)>& matches) {
    if (!gStarted) return false;
    SDL_PumpEvents();
    SDL_Event waiting[64];
    const int n = SDL_PeepEvents(waiting, 64, SDL_PEEKEVENT, SDL_KEYDOWN, SDL_KEYDOWN);
    for (int i = 0; i < n; ++i) {
        HostEvent key;
        if (DescribeQueuedKeyDown(&waiting[i], &key) && matches(key)) return true;
    }
    return false;
}

uint32_t EndSignalsReceived() { return gEndSignals.load(std::memory_order_relaxed); }

void WakeHostEventLoop() {
    if (!gStarted || gWakeType == 0) return;
    if (gWakePending.exchange(true, std::memory_order_acq_rel)) return;
    SDL_Event e;
    std::memset(&e, 0, sizeof e);
    e.type = gWakeType;
    if (SDL_PushEvent(&e) != 1) gWakePending.store(false, std::memory_order_release);
}

namespace {

// The X display and window under an SDL window; false without X (the dummy driver).
struct X11Window {
    ::Display* display = nullptr;
    ::Window window = 0;
};
bool X11Of(void* sdlWindow, X11Window* out) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (sdlWindow == nullptr || !SDL_GetWindowWMInfo(AsWindow(sdlWindow), &info) || info.subsystem != SDL_SYSWM_X11 ||
        !OpenXlib())
        return false;
    out->display = info.info.x11.display;
    out->window = info.info.x11.window;
    return true;
}

int IgnoreXError(::Display*, XErrorEvent*) { return 0; }

// The first items (at most `most`) of a property of 32-bit items: atoms, windows or cardinals. A window
// named by another client may be gone: the error of that read is no reason to end.
int32_t ReadLongs(::Display* display, ::Window window, const char* name, Atom type, long* out, int32_t most) {
    XSync(display, False);
    const XErrorHandler previous = XSetErrorHandler(IgnoreXError);
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    int32_t n = 0;
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, most, False, type, &actual, &format,
                           &count, &after, &data) == Success &&
        data != nullptr && format == 32) {
        n = int32_t(std::min<unsigned long>(count, static_cast<unsigned long>(most)));
        std::memcpy(out, data, size_t(n) * sizeof(long));
    }
    if (data != nullptr) XFree(data);
    XSync(display, False);
    XSetErrorHandler(previous);
    return n;
}

// Whether a window manager runs: the root names a window of its that names itself (a manager that ended
// may leave the root's property behind).
bool WindowManagerRuns(::Display* display) {
    long named = 0, self = 0;
    if (ReadLongs(display, DefaultRootWindow(display), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW, &named, 1) != 1 || named == 0)
        return false;
    return ReadLongs(display, ::Window(named), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW, &self, 1) == 1 && self == named;
}

// Whether the running window manager says it understands a hint (an atom of _NET_SUPPORTED).
bool WindowManagerSupports(::Display* display, const char* hint) {
    if (!WindowManagerRuns(display)) return false;
    constexpr int32_t kMost = 1024;
    std::vector<long> atoms(kMost);
    const int32_t n = ReadLongs(display, DefaultRootWindow(display), "_NET_SUPPORTED", XA_ATOM, atoms.data(), kMost);
    const Atom wanted = XInternAtom(display, hint, False);
    return std::find(atoms.begin(), atoms.begin() + n, long(wanted)) != atoms.begin() + n;
}

// A request about the window to the window manager, as a client message to the root (data: up to five
// 32-bit items).
void AskWindowManager(const X11Window& x, const char* message, std::initializer_list<long> data) {
    XEvent e;
    std::memset(&e, 0, sizeof e);
    e.xclient.type = ClientMessage;
    e.xclient.window = x.window;
    e.xclient.message_type = XInternAtom(x.display, message, False);
    e.xclient.format = 32;
    std::copy_n(data.begin(), std::min<size_t>(data.size(), 5), e.xclient.data.l);
    XSendEvent(x.display, DefaultRootWindow(x.display), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XFlush(x.display);
}

// Asks the window manager for a change of the window's state (_NET_WM_STATE_FULLSCREEN and the like),
// as an application (source indication 1).
void AskWindowState(const X11Window& x, const char* state, bool on) {
    AskWindowManager(x, "_NET_WM_STATE", {on ? 1L : 0L, long(XInternAtom(x.display, state, False)), 0L, 1L});
}

// The client area's place on the root and its size (x, y, width, height), as the X server has them now.
bool ServerGeometry(const X11Window& x, int32_t out[4]) {
    XWindowAttributes attributes;
    int rootX = 0, rootY = 0;
    ::Window child = 0;
    if (!XGetWindowAttributes(x.display, x.window, &attributes) ||
        !XTranslateCoordinates(x.display, x.window, DefaultRootWindow(x.display), 0, 0, &rootX, &rootY, &child))
        return false;
    out[0] = rootX;
    out[1] = rootY;
    out[2] = attributes.width;
    out[3] = attributes.height;
    return true;
}

// Whether the window manager has given back a window that covered the screen: full screen no longer among
// its states, and its frame (left, right, top, bottom) and its place and size those it had. A manager
// gives them back in steps (moved before it is sized), and a window between steps is not back yet.
bool GivenBackFromFullScreen(const X11Window& x, const int32_t frame[4], const int32_t place[4]) {
    long states[32];
    const int32_t n = ReadLongs(x.display, x.window, "_NET_WM_STATE", XA_ATOM, states, 32);
    const Atom full = XInternAtom(x.display, "_NET_WM_STATE_FULLSCREEN", False);
    for (int32_t i = 0; i < n; ++i)
        if (Atom(states[i]) == full) return false;
    long extents[4] = {};
    if (ReadLongs(x.display, x.window, "_NET_FRAME_EXTENTS", XA_CARDINAL, extents, 4) != 4) std::fill(extents, extents + 4, 0);
    for (int i = 0; i < 4; ++i)
        if (extents[i] != frame[i]) return false;
    int32_t now[4];
    return ServerGeometry(x, now) && std::equal(now, now + 4, place);
}

// Waits, two seconds at most, until `done` holds. Each change a window manager makes comes to SDL's
// connection as an event: the wait is for the connection's next event, which goes on to SDL (and its
// event watches) before `done` is asked again.
template <typename Done>
bool AwaitWindowSystem(const X11Window& x, Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
        SDL_PumpEvents();
        if (done()) return true;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return false;
        // Events read with the looks' answers wait in Xlib's queue, not on the connection.
        if (XEventsQueued(x.display, QueuedAfterReading) > 0) continue;
        pollfd connection{ConnectionNumber(x.display), POLLIN, 0};
        ::poll(&connection, 1, int(left));
    }
}

// The window's ConfigureNotify events awaited (by the event watch below): the first one sent after the
// request numbered `since` that gives the window the size asked for.
struct ConfigureAwaited {
    ::Window window = 0;
    unsigned long since = 0;
    int width = 0, height = 0;
    bool seen = false;
};
ConfigureAwaited gConfigureAwaited;

int NoteConfigure(void*, SDL_Event* e) {
    if (e->type != SDL_SYSWMEVENT || gConfigureAwaited.window == 0 || e->syswm.msg == nullptr ||
        e->syswm.msg->subsystem != SDL_SYSWM_X11)
        return 1;
    const XEvent& event = e->syswm.msg->msg.x11.event;
    // Real (from the server as the manager sizes the window) or the manager's own (synthetic): either tells.
    if (event.type == ConfigureNotify && event.xconfigure.window == gConfigureAwaited.window &&
        event.xconfigure.serial >= gConfigureAwaited.since && event.xconfigure.width == gConfigureAwaited.width &&
        event.xconfigure.height == gConfigureAwaited.height)
        gConfigureAwaited.seen = true;
    return 1;
}

}  // namespace

bool SystemWindow::Create(const char* title, int32_t width, int32_t height, bool shown) {
    Destroy();
    if (!gStarted) return false;
    if (width < 1) width = 1;
    if (height < 1) height = 1;
    SDL_Window* window = SDL_CreateWindow(title, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width, height,
                                          (shown ? SDL_WINDOW_SHOWN : SDL_WINDOW_HIDDEN) | SDL_WINDOW_RESIZABLE);
    if (!window) {
        KeepSdlError("no window");
        return false;
    }
    window_ = window;
    awaitingShow_ = !shown;
    if (!CreateRenderer()) {
        SDL_DestroyWindow(window);
        window_ = nullptr;
        return false;
    }
    KeepNativeHandle();
    return true;
}

namespace {

// SDL hands the keyboard to each window it shows where no window manager runs (none would tell it of the
// focus otherwise). A menu's popup leaves it where it was, as under a window manager: the keys then reach
// the same window whether one runs or not, and no focus moves that would make SDL report held keys going
// up and down again.
void ShowWithoutKeyboard(SDL_Window* window) {
    X11Window x;
    if (!X11Of(window, &x)) {
        SDL_ShowWindow(window);
        return;
    }
    ::Window before = 0, now = 0;
    int revert = RevertToParent, nowRevert = 0;
    XGetInputFocus(x.display, &before, &revert);
    SDL_ShowWindow(window);
    XGetInputFocus(x.display, &now, &nowRevert);
    if (now != x.window || before == x.window || before == 0) return;
    XSetInputFocus(x.display, before, revert, CurrentTime);
    XFlush(x.display);
}

}  // namespace

void SystemWindow::AcceptDrops() {
    X11Window x;
    if (!X11Of(window_, &x)) return;
    gDrops.Start(x.display, x.window, [] {
        SDL_Event e;
        std::memset(&e, 0, sizeof e);
        e.type = gDropType;
        if (e.type == 0 || SDL_PushEvent(&e) != 1) gDrops.Finish(false);
    });
}

bool SystemWindow::CreatePopup(int32_t screenX, int32_t screenY, int32_t width, int32_t height, bool shown) {
    Destroy();
    if (!gStarted) return false;
    if (width < 1) width = 1;
    if (height < 1) height = 1;
    SDL_Window* window =
        SDL_CreateWindow("tvxplayer menu", screenX, screenY, width, height,
                         SDL_WINDOW_HIDDEN | SDL_WINDOW_BORDERLESS | SDL_WINDOW_POPUP_MENU | SDL_WINDOW_ALWAYS_ON_TOP |
                             SDL_WINDOW_SKIP_TASKBAR);
    if (!window) {
        KeepSdlError("no popup window");
        return false;
    }
    window_ = window;
    if (!CreateRenderer()) {
        SDL_DestroyWindow(window);
        window_ = nullptr;
        return false;
    }
    KeepNativeHandle();
    if (shown) ShowWithoutKeyboard(window);
    return true;
}

void SystemWindow::Show() {
    if (!window_ || !awaitingShow_) return;
    awaitingShow_ = false;
    SDL_Window* window = AsWindow(window_);
    X11Window x;
    if (X11Of(window_, &x) && WindowManagerRuns(x.display)) {
        // SDL names the place it made the window at as the user's own choice, which a window manager
        // obeys: every window would open on the same spot. The manager chooses instead.
        XSizeHints hints;
        std::memset(&hints, 0, sizeof hints);
        long supplied = 0;
        if (XGetWMNormalHints(x.display, x.window, &hints, &supplied)) {
            hints.flags &= ~(USPosition | PPosition);
            XSetWMNormalHints(x.display, x.window, &hints);
        }
    } else if (!coversScreen_) {
        int32_t width = 0, height = 0, x = 0, y = 0;
        GetClientSize(&width, &height);
        if (CentredPlace(width, height, &x, &y)) SDL_SetWindowPosition(window, x, y);
    }
    SDL_ShowWindow(window);
}

bool SystemWindow::CentredPlace(int32_t width, int32_t height, int32_t* x, int32_t* y) const {
    int32_t area[4];
    if (!GetUsableScreen(area)) return false;
    *x = area[0] + std::max(0, (area[2] - width) / 2);
    *y = area[1] + std::max(0, (area[3] - height) / 2);
    return true;
}

bool SystemWindow::ServerPosition(int32_t* x, int32_t* y) const {
    X11Window w;
    if (!X11Of(window_, &w)) return false;
    int rootX = 0, rootY = 0;
    ::Window child = 0;
    if (!XTranslateCoordinates(w.display, w.window, DefaultRootWindow(w.display), 0, 0, &rootX, &rootY, &child))
        return false;
    *x = rootX;
    *y = rootY;
    return true;
}

namespace {

// Where a client area of `size` starting `at` goes to lie whole on the usable area starting `start` of
// `extent`, its frame (lowFrame, highFrame) around it: as little moved as it must.
int WithinArea(int at, int size, int lowFrame, int highFrame, int start, int extent) {
    return std::max(start + lowFrame, std::min(at, start + extent - size - highFrame));
}

}  // namespace

void SystemWindow::SizeAboutCentre(const int32_t place[4], int32_t width, int32_t height, const int32_t* frame) {
    if (width == place[2] && height == place[3]) return;
    SDL_Window* window = AsWindow(window_);
    X11Window x;
    if (X11Of(window_, &x)) {
        // A window manager sizes the window when it gets to the request, which may be after SDL has stopped
        // looking (and taken an earlier change of the manager's for its answer): the size is the one the
        // window system confirms. One not confirmed in time comes later, before the move asked next.
        gConfigureAwaited = {x.window, NextRequest(x.display), width, height, false};
        SDL_AddEventWatch(NoteConfigure, nullptr);
        SDL_SetWindowSize(window, width, height);
        AwaitWindowSystem(x, [] { return gConfigureAwaited.seen; });
        SDL_DelEventWatch(NoteConfigure, nullptr);
        gConfigureAwaited = {};
    } else {
        SDL_SetWindowSize(window, width, height);
    }
    CreateRenderer();
    // Halves rounded towards zero: a window sized back and forth comes back to the same place.
    int32_t toX = place[0] + (place[2] - width) / 2, toY = place[1] + (place[3] - height) / 2;
    int32_t area[4];
    if (frame != nullptr && GetUsableScreen(area)) {
        toX = WithinArea(toX, width, frame[0], frame[1], area[0], area[2]);
        toY = WithinArea(toY, height, frame[2], frame[3], area[1], area[3]);
    }
    SDL_SetWindowPosition(window, toX, toY);
}

void SystemWindow::SetClientSizeKeepingCentre(int32_t width, int32_t height) {
    X11Window x;
    int32_t before[4];
    // A hidden window is placed when shown, and one covering the screen gets its own place back.
    if (awaitingShow_ || coversScreen_ || width < 1 || height < 1 || !X11Of(window_, &x) || !ServerGeometry(x, before)) {
        SetClientSize(width, height);
        return;
    }
    SizeAboutCentre(before, width, height, nullptr);
}

bool SystemWindow::ShowPopup(int32_t screenX, int32_t screenY, int32_t width, int32_t height) {
    if (!window_) return CreatePopup(screenX, screenY, width, height);
    SDL_Window* window = AsWindow(window_);
    SDL_SetWindowPosition(window, screenX, screenY);
    int32_t oldWidth = 0, oldHeight = 0;
    SDL_GetWindowSize(window, &oldWidth, &oldHeight);
    if (width != oldWidth || height != oldHeight) SDL_SetWindowSize(window, width < 1 ? 1 : width, height < 1 ? 1 : height);
    ShowWithoutKeyboard(window);
    return CreateRenderer();
}

void SystemWindow::Hide() {
    if (window_) SDL_HideWindow(AsWindow(window_));
}

void SystemWindow::GetScreenOrigin(int32_t* x, int32_t* y) const {
    *x = *y = 0;
    if (window_) SDL_GetWindowPosition(AsWindow(window_), x, y);
}

bool SystemWindow::GetUsableScreen(int32_t out[4]) const {
    if (!OpenSdl()) return false;
    SDL_Rect r;
    const int display = window_ ? SDL_GetWindowDisplayIndex(AsWindow(window_)) : 0;
    if (SDL_GetDisplayUsableBounds(display < 0 ? 0 : display, &r) != 0) return false;
    out[0] = r.x;
    out[1] = r.y;
    out[2] = r.w;
    out[3] = r.h;
    return true;
}

bool SystemWindow::GetLargestClientSize(int32_t* width, int32_t* height) const {
    int32_t area[4];
    if (!GetUsableScreen(area) || area[2] < 1 || area[3] < 1) return false;
    // Covering the screen, the window has no frame; it gets its own back with its place.
    int32_t frame[4];
    if (coversScreen_) {
        std::copy(windowedFrame_, windowedFrame_ + 4, frame);
    } else {
        GetFrameExtents(frame);
    }
    *width = std::max(1, area[2] - frame[0] - frame[1]);
    *height = std::max(1, area[3] - frame[2] - frame[3]);
    return true;
}

void SystemWindow::GetFrameExtents(int32_t out[4]) const {
    std::fill(out, out + 4, 0);
    X11Window x;
    if (!X11Of(window_, &x) || !WindowManagerRuns(x.display)) return;
    long extents[4] = {};
    int32_t n = ReadLongs(x.display, x.window, "_NET_FRAME_EXTENTS", XA_CARDINAL, extents, 4);
    if (n != 4 && awaitingShow_ && WindowManagerSupports(x.display, "_NET_REQUEST_FRAME_EXTENTS")) {
        // Not framed yet: the window manager is asked what frame it will give the window, and answers
        // with the property (a moment at most).
        AskWindowManager(x, "_NET_REQUEST_FRAME_EXTENTS", {});
        for (int i = 0; i < 200 && n != 4; ++i) {
            usleep(5000);
            n = ReadLongs(x.display, x.window, "_NET_FRAME_EXTENTS", XA_CARDINAL, extents, 4);
        }
    }
    if (n != 4) return;
    for (int i = 0; i < 4; ++i) out[i] = int32_t(std::clamp<long>(extents[i], 0, 1 << 12));
}

bool SystemWindow::GetScreenSize(int32_t* width, int32_t* height) const {
    if (!window_) return false;
    const int display = SDL_GetWindowDisplayIndex(AsWindow(window_));
    SDL_DisplayMode mode;
    if (display < 0 || SDL_GetDesktopDisplayMode(display, &mode) != 0) return false;
    *width = mode.w;
    *height = mode.h;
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
    ListLiveWindow(this, false);
    if (nativeHandle_ != 0 && gDrops.Window() == nativeHandle_) gDrops.Stop();
    if (gOutsideWatcher == this) gOutsideWatcher = nullptr;
    if (texture_) SDL_DestroyTexture(AsTexture(texture_));
    if (renderer_) SDL_DestroyRenderer(AsRenderer(renderer_));
    if (window_) SDL_DestroyWindow(AsWindow(window_));
    texture_ = renderer_ = window_ = nullptr;
    cursorKind_ = -1;
    coversScreen_ = managedFullScreen_ = awaitingShow_ = false;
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

void SystemWindow::KeepWithinScreen() {
    int32_t area[4];
    if (!window_ || !GetUsableScreen(area)) return;
    SDL_Window* window = AsWindow(window_);
    int x = 0, y = 0, width = 0, height = 0;
    SDL_GetWindowPosition(window, &x, &y);
    SDL_GetWindowSize(window, &width, &height);
    int32_t frame[4];
    GetFrameExtents(frame);
    const int left = frame[0], right = frame[1], top = frame[2], bottom = frame[3];
    // The position is the client area's: the frame lies around it.
    const int inX = WithinArea(x, width, left, right, area[0], area[2]);
    const int inY = WithinArea(y, height, top, bottom, area[1], area[3]);
    if (inX != x || inY != y) SDL_SetWindowPosition(window, inX, inY);
}

void SystemWindow::SetMinimumClientSize(int32_t width, int32_t height) {
    if (window_ && width > 0 && height > 0) SDL_SetWindowMinimumSize(AsWindow(window_), width, height);
}

void SystemWindow::TakeFocus() {
    if (window_) SDL_SetWindowInputFocus(AsWindow(window_));
}

namespace {

// The parent of a window (0 for a top-level window); false for a window gone meanwhile, whose error is no
// reason to end.
bool ParentOf(::Display* display, ::Window window, ::Window* parent) {
    XSync(display, False);
    const XErrorHandler previous = XSetErrorHandler(IgnoreXError);
    ::Window root = 0, *children = nullptr;
    unsigned int count = 0;
    *parent = 0;
    const bool exists = XQueryTree(display, window, &root, parent, &children, &count) != 0;
    if (children != nullptr) XFree(children);
    XSync(display, False);
    XSetErrorHandler(previous);
    if (*parent == root) *parent = 0;
    return exists;
}

}  // namespace

namespace {

// Whether the window that has the keyboard is one of the program's: `own` or its frame, another window of
// the program, or a window transient for one of them (a dialog), found up from it to its top-level window.
bool ProgramHoldsFocus(::Display* display, ::Window own, ::Window focus) {
    const ::Window root = DefaultRootWindow(display);
    // This window's frame holds it, and its children would be this window's.
    std::vector<::Window> ours = {own};
    for (::Window w = own; ours.size() < 16 && ParentOf(display, w, &w) && w != 0;) ours.push_back(w);
    // Up from the focus to its top-level window, and from a dialog to the window it is transient for.
    for (int32_t step = 0; step < 64; ++step) {
        if (LiveWindowId(focus) != 0 || std::find(ours.begin(), ours.end(), focus) != ours.end()) return true;
        long owner = 0;
        if (ReadLongs(display, focus, "WM_TRANSIENT_FOR", XA_WINDOW, &owner, 1) == 1 && owner != 0 &&
            ::Window(owner) != root) {
            focus = ::Window(owner);
            continue;
        }
        ::Window parent = 0;
        // A window gone while it was asked about (a dialog closing) has the keyboard no more.
        if (!ParentOf(display, focus, &parent)) return true;
        // Another program's top-level window.
        if (parent == 0) return false;
        focus = parent;
    }
    return false;
}

// The X window of an SDL window, and the window that has the keyboard now; false where the window system
// is not X.
bool FocusNow(void* sdlWindow, X11Window* x, ::Window* focus) {
    if (!X11Of(sdlWindow, x)) return false;
    int revert = 0;
    *focus = 0;
    XGetInputFocus(x->display, focus, &revert);
    return true;
}

}  // namespace

bool SystemWindow::KeyboardWithinProgram() const {
    X11Window x;
    ::Window focus = 0;
    if (!FocusNow(window_, &x, &focus)) return false;
    ::Display* display = x.display;
    const ::Window root = DefaultRootWindow(display);
    // Nobody has it: a window manager moving it on (openbox gives it to a window of its own on the way).
    long manager = 0;
    if (focus == None || focus == PointerRoot || focus == root ||
        (ReadLongs(display, root, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW, &manager, 1) == 1 &&
         ::Window(manager) == focus))
        return true;
    return ProgramHoldsFocus(display, x.window, focus);
}

bool SystemWindow::KeyboardOnProgramWindow() const {
    X11Window x;
    ::Window focus = 0;
    if (!FocusNow(window_, &x, &focus) || focus == None) return false;
    ::Display* display = x.display;
    const ::Window root = DefaultRootWindow(display);
    // The keyboard follows the pointer: the innermost window under it has it.
    if (focus == PointerRoot || focus == root) {
        ::Window child = 0, inner = 0, ignored = 0;
        int rootX = 0, rootY = 0, x0 = 0, y0 = 0;
        unsigned int mask = 0;
        if (!XQueryPointer(display, root, &ignored, &child, &rootX, &rootY, &x0, &y0, &mask) || child == 0) return false;
        for (int32_t depth = 0; depth < 64; ++depth) {
            if (!XQueryPointer(display, child, &ignored, &inner, &rootX, &rootY, &x0, &y0, &mask) || inner == 0) break;
            child = inner;
        }
        focus = child;
    }
    return ProgramHoldsFocus(display, x.window, focus);
}

void SystemWindow::WatchOutsidePresses(bool on) {
    if (!on) {
        if (gOutsideWatcher == this) gOutsideWatcher = nullptr;
        return;
    }
    // Also under a window manager: a press that gives no other window the keyboard (the middle button, a
    // side button, one on the desktop) would leave the menu open.
    X11Window x;
    if (!X11Of(window_, &x)) return;
    int event = 0, error = 0;
    if (!XQueryExtension(x.display, "XInputExtension", &gInputOpcode, &event, &error)) gInputOpcode = 0;
    gOutsideDisplay = x.display;
    gOutsideWatcher = this;
}

namespace {

// Whether a window manager framed the window (the window is no longer a child of the root).
bool HasWindowManagerFrame(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (window == nullptr || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return true;
    if (!OpenXlib()) return true;
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(info.info.x11.display, info.info.x11.window, &root, &parent, &children, &count)) return true;
    if (children != nullptr) XFree(children);
    return parent != root;
}

}  // namespace

bool SystemWindow::ShowMessageBox(const char* title, const char* text) {
    // SDL centres a box over its parent by adding the parent's position to itself once more, which only
    // comes out right when a window manager's frame makes that position small. Without one the box could
    // land off the screen, so it gets no parent and SDL centres it on the screen.
    if (!OpenSdl()) return false;
    SDL_Window* window = static_cast<SDL_Window*>(window_);
    SDL_Window* parent = HasWindowManagerFrame(window) ? window : nullptr;
    return SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_INFORMATION, title, text, parent) == 0;
}

bool SystemWindow::SetFullScreen(bool on, int32_t width, int32_t height) {
    if (!window_) return false;
    SDL_Window* window = AsWindow(window_);
    X11Window x;
    const bool managed = X11Of(window_, &x) && WindowManagerSupports(x.display, "_NET_WM_STATE_FULLSCREEN");
    if (on) {
        // A window manager keeps no state of a window it never mapped.
        Show();
        // Its place is kept for the way back: moving it over the screen below makes the window system
        // forget it.
        if (!coversScreen_) {
            SDL_GetWindowPosition(window, &windowedPlace_[0], &windowedPlace_[1]);
            SDL_GetWindowSize(window, &windowedPlace_[2], &windowedPlace_[3]);
            GetFrameExtents(windowedFrame_);
            if (!managed || !ServerGeometry(x, managedPlace_)) std::copy(windowedPlace_, windowedPlace_ + 4, managedPlace_);
            coversScreen_ = true;
        }
        if (managed) {
            // The window manager covers the screen and puts back the place, size and maximized state it
            // changed: a frame taken away and given back by hand moved the window by the frame's size,
            // and a maximized window came back unmaximized.
            managedFullScreen_ = true;
            AskWindowState(x, "_NET_WM_STATE_FULLSCREEN", true);
            return true;
        }
        // The window first covers its screen itself: without a window manager (a kiosk's bare X server)
        // the desktop full-screen request alone changes nothing.
        SDL_Rect screen;
        const int display = SDL_GetWindowDisplayIndex(window);
        if (SDL_GetDisplayBounds(display < 0 ? 0 : display, &screen) == 0) {
            SDL_SetWindowBordered(window, SDL_FALSE);
            SDL_SetWindowPosition(window, screen.x, screen.y);
            SDL_SetWindowSize(window, screen.w, screen.h);
        }
        const bool ok = SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN_DESKTOP) == 0;
        CreateRenderer();
        return ok;
    }
    if (managedFullScreen_) {
        managedFullScreen_ = false;
        // A window manager gone meanwhile left the window over the screen: it goes back by hand below.
        if (managed) {
            coversScreen_ = false;
            AskWindowState(x, "_NET_WM_STATE_FULLSCREEN", false);
            // The window is back within a moment, SDL then having taken in its place, size and frame. A
            // manager slower than that gives it back before it gets to the size asked next: that size is
            // about the centre of the place it gives back either way.
            AwaitWindowSystem(x, [&] { return GivenBackFromFullScreen(x, windowedFrame_, managedPlace_); });
            SDL_PumpEvents();
            if (width > 0 && height > 0) SizeAboutCentre(managedPlace_, width, height, windowedFrame_);
            return true;
        }
    }
    const bool ok = SDL_SetWindowFullscreen(window, 0) == 0;
    SDL_SetWindowBordered(window, SDL_TRUE);
    if (coversScreen_) {
        coversScreen_ = false;
        SDL_SetWindowSize(window, windowedPlace_[2], windowedPlace_[3]);
        SDL_SetWindowPosition(window, windowedPlace_[0], windowedPlace_[1]);
    }
    CreateRenderer();
    if (width > 0 && height > 0) SizeAboutCentre(windowedPlace_, width, height, windowedFrame_);
    return ok;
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
    if (!OpenSdl()) return false;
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
    if (OpenSdl()) SDL_GetGlobalMouseState(&globalX, &globalY);
    if (window_) SDL_GetWindowPosition(AsWindow(window_), &left, &top);
    *x = globalX - left;
    *y = globalY - top;
}

uint32_t SystemWindow::Id() const { return window_ ? SDL_GetWindowID(AsWindow(window_)) : 0; }

uint64_t SystemWindow::NativeHandle() const { return window_ != nullptr ? nativeHandle_ : 0; }

// Read once, on the thread that made the window: dialogs ask for the handle from worker threads, where
// SDL's query would leave per-thread state behind that nothing frees.
void SystemWindow::KeepNativeHandle() {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    nativeHandle_ = SDL_GetWindowWMInfo(AsWindow(window_), &info) && info.subsystem == SDL_SYSWM_X11
                        ? static_cast<uint64_t>(info.info.x11.window)
                        : 0;
    NoteOwnWindow(static_cast<unsigned long>(nativeHandle_));
    ListLiveWindow(this, nativeHandle_ != 0);
}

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
    // A hidden window shows nothing yet: what changed is kept for the first picture once it is shown.
    if (!window_ || !texture_ || awaitingShow_) return;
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
    ReportFirstFrame();
}

void SystemWindow::ReportFirstFrame() {
    static bool reported = false;
    if (reported) return;
    reported = true;
    // Start-up is measured from outside up to this moment: a descriptor named by the environment gets
    // one line the first time a picture reaches the screen.
    const char* fd = std::getenv("TVXPLAYER_FIRST_FRAME_FD");
    if (fd == nullptr || *fd == 0) return;
    static const char kLine[] = "first frame shown\n";
    if (write(std::atoi(fd), kLine, sizeof kLine - 1) < 0) return;
}

}  // namespace tvx
