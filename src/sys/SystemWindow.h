// The window system: one top-level window with a streaming texture that holds the picture, the
// event wait of the user-interface thread, and the wake-up that posted messages send it. Over SDL2;
// headless runs use its dummy video driver, where windows exist without a screen.
#pragma once
#include <cstdint>
#include <functional>

namespace tvx {

// What the user-interface thread waits for, in the window's client coordinates.
struct HostEvent {
    enum Kind : uint8_t {
        kNone,
        kClose,       // the user asked to close the window, it was destroyed, or the process was asked to end
        kWake,        // messages were posted
        kExpose,      // the window's picture must be shown again
        kResized,     // new client size in x, y
        kFocusGained,
        kFocusLost,
        kMouseLeave,
        kMouseMove,
        kMouseDown,   // left button
        kMouseUp,
        kContextMenu,  // right button pressed
        kRightUp,      // right button released
        kMiddleDown,   // middle button pressed
        kOtherButtonDown,  // another button pressed (a mouse's side buttons; not the wheel)
        kWheel,       // lines in wheel (three per notch): positive away from the user
        kKeyDown,     // key: the Windows virtual-key number, 0 when it has none
        kKeyUp,
        kTextInput,    // text: characters typed (UTF-8)
        kTextEditing,  // text: the input method's composition (UTF-8), its cursor at x, y long
        kDropFile,     // a file or URL was dropped on the window: DroppedLocation(), answered by FinishDrop
    };
    Kind kind = kNone;
    // The window the event belongs to (SystemWindow::Id), 0 when none.
    uint32_t window = 0;
    int32_t x = 0;
    int32_t y = 0;
    int32_t wheel = 0;
    int32_t key = 0;
    bool ctrl = false;
    bool shift = false;
    // Keys: Alt or AltGr held, the right-hand Shift, Control, Alt or Windows key, a keypad digit or
    // operator, the lock states, an auto-repeat, and the key's own character without Shift (0: none).
    bool alt = false;
    bool rightSide = false;
    bool keypad = false;
    bool numLock = false;
    bool capsLock = false;
    bool repeat = false;
    uint32_t character = 0;
    // A key down with Alt (not AltGr) or the Windows key held: a shortcut, whose text is typed nowhere.
    bool shortcut = false;
    // A key down with AltGr held (alt is set too): a character of the layout's third level, no shortcut's.
    bool altGr = false;
    // A key down with Ctrl or Alt (not AltGr) whose own character is no Latin letter: the letter key ('A'
    // to 'Z') the same key gives in the keymap's first Latin group, or at its place on a US keyboard when
    // the keymap has none; 0 otherwise. Shortcuts match through it, as desktop toolkits have them.
    int32_t latinKey = 0;
    // A press outside every window of the program's (heard while a menu is open): the keyboard goes where
    // the press puts it.
    bool outside = false;
    char text[32] = {};
};

// Brings the window system up once per process; headless picks the dummy driver. False with a reason
// in WindowSystemError when no display can be used.
bool StartWindowSystem(bool headless);
void StopWindowSystem();
const char* WindowSystemError();
// Whether the system runs without a screen.
bool WindowSystemHeadless();

// What was dropped on a window last: the first location of the list the drag's source gave, as it gave it
// ("file:///home/u/m.tvx", "http://host/m.tvx"); "" before any.
const char* DroppedLocation();
// Answers the drop of the last kDropFile: whether the program took it (opened it), which the drag's source
// learns. Every kDropFile must be answered.
void FinishDrop(bool taken);

// Waits up to timeoutMs (negative: without limit) for the next event; false when none came.
bool WaitHostEvent(HostEvent* out, int32_t timeoutMs);
// For a wait that looks at an event before it takes it: WaitUntilHostEventQueued waits (negative: without
// limit) until an event is queued, taking none; KeyboardEventFirst tells whether the first one queued is the
// keyboard's (a key down or up, text); TakeFirstHostEvent takes that first one without waiting, false when
// none is queued or it is of no interest.
bool WaitUntilHostEventQueued(int32_t timeoutMs);
bool KeyboardEventFirst();
bool TakeFirstHostEvent(HostEvent* out);
// Takes in what the window system holds and drops its pointer events (moves, buttons, wheel) of every
// window; other events stay queued in order.
void DiscardPendingPointerInput();
// The user-interface thread, between steps of long work: whether a kClose waits in the window system's
// queue (a terminating signal, a window closed by the person or the window manager). It stays queued.
bool EndOfProgramRequested();
// The user-interface thread, the same way: whether a key down waits in the queue that `matches` (the key
// as a kKeyDown event would give it). It stays queued, and nothing of the keyboard's state changes.
bool KeyDownQueued(const std::function<bool(const HostEvent&)>& matches);
// Any thread: how many times SIGTERM, SIGINT or SIGHUP has reached the program since the window system
// started (each one SDL makes a quit of). Work done while the program ends, after the request that ended
// it, gives up on a further one.
uint32_t EndSignalsReceived();
// Any thread: makes the user-interface thread's wait return a kWake event. Wakes are merged: one
// outstanding at a time.
void WakeHostEventLoop();

class SystemWindow;
// The popup windows of menus, one per menu level, kept from first use until ReleasePopupWindows: the
// window system may send another thread's wake-up to any of its windows, so a popup is hidden when a
// menu closes and destroyed only once nothing can wake the loop any more, while the main window still
// stands (StopWindowSystem releases them too). Null beyond the levels.
constexpr int32_t kPopupWindowSlots = 2;
SystemWindow* PopupWindowSlot(int32_t level);
void ReleasePopupWindows();
// Before the windows go at the end: drops the events left and leaves no window marked as the one a
// wake-up goes to (the window system keeps such a mark from its last wait, and a window destroyed
// while marked gets the wake-up of the event its own destruction sends).
void SettleWindowSystem();

class SystemWindow {
public:
    SystemWindow() = default;
    ~SystemWindow() { Destroy(); }
    SystemWindow(const SystemWindow&) = delete;
    SystemWindow& operator=(const SystemWindow&) = delete;

    // A window with a client area of width x height pixels, visible at once, or hidden until Show (so
    // that it can take its final size first: a window shown at one size and resized a moment later jumps).
    bool Create(const char* title, int32_t width, int32_t height, bool shown = true);
    // Shows a window made hidden, once: placed by the window manager where one runs, else centred on the
    // usable area of its screen.
    void Show();
    // Takes files and URLs dragged onto the window from other programs, each a kDropFile; a window that
    // does not refuses them (as does any without a screen).
    void AcceptDrops();
    // A borderless popup-menu window at a screen position, over every other window, titled
    // "tvxplayer menu"; it never takes the keyboard.
    bool CreatePopup(int32_t screenX, int32_t screenY, int32_t width, int32_t height, bool shown = true);
    // Shows a popup made before at a new place and size (making it the first time), or hides it.
    bool ShowPopup(int32_t screenX, int32_t screenY, int32_t width, int32_t height);
    void Hide();
    // Screen position of the client area's top-left corner.
    void GetScreenOrigin(int32_t* x, int32_t* y) const;
    // The usable area (x, y, width, height) of the screen the window is on.
    bool GetUsableScreen(int32_t out[4]) const;
    // The largest client area a window can have whole on its screen: the usable area less the frame a
    // window manager puts around it (asked of it before the window is first shown). False when the
    // window system cannot tell.
    bool GetLargestClientSize(int32_t* width, int32_t* height) const;
    // The size in pixels of the desktop of the screen the window is on; false without a window.
    bool GetScreenSize(int32_t* width, int32_t* height) const;
    void Destroy();
    bool Exists() const { return window_ != nullptr; }

    void SetTitle(const char* title);
    const char* Title() const;
    // The client area's size now.
    void GetClientSize(int32_t* width, int32_t* height) const;
    void SetClientSize(int32_t width, int32_t height);
    // Sizes the client area as SetClientSize does, about its centre where the window is shown: the centre
    // stays wherever Show, the window manager or the person put it (a window shown before it knew its size
    // thus ends where Show places one of its final size).
    void SetClientSizeKeepingCentre(int32_t width, int32_t height);
    // Moves the window back within the usable area of its screen where it reaches past an edge (as far
    // as its size allows: its top-left corner stays on the screen).
    void KeepWithinScreen();
    // The person cannot make the client area smaller than this, nor can SetClientSize.
    void SetMinimumClientSize(int32_t width, int32_t height);
    // Covers the whole screen, or back to the window at the place, size and state (maximized) it had
    // before. A window manager is asked to do both, so that it restores what it changed; leaving waits (a
    // moment at most) until it has. Leaving with a width and height, the window takes that client size on
    // the way back, about the centre of the place it had, then whole on the screen (as a shown window is
    // sized by SetClientSizeKeepingCentre and KeepWithinScreen).
    bool SetFullScreen(bool on, int32_t width = 0, int32_t height = 0);
    // Cursor kinds: 0 hidden, 1 arrow, 2 hand, 3 grabbing hand, 4 text I-beam. Each is made once and
    // set only when the kind changes.
    bool SetCursor(int32_t kind);
    // While captured, the pointer's moves and its release reach this window wherever the pointer is;
    // taking the capture also gives the window the keyboard focus.
    void CaptureMouse(bool on);
    bool HasFocus() const;
    // Gives the window the keyboard again (after a popup of ours had it).
    void TakeFocus();
    // Whether the keyboard, asked of the window system now, stays with the program: on this window or its
    // frame, another window of the program, a window transient for one of them (the dialogs the program
    // shows, whichever process draws them), or no window at all (a window manager handing it from one
    // window to another). False when another program's window has it, or when the window system cannot tell.
    bool KeyboardWithinProgram() const;
    // Whether one of the program's windows has the keyboard now, as the window system says (where the
    // keyboard follows the pointer, the window under it): not when no window has it. False where the window
    // system cannot tell.
    bool KeyboardOnProgramWindow() const;
    // While a menu is open: a left or right press outside the program's windows (on the desktop, on another
    // program's window) comes as this window's, at the pointer's place in the window's coordinates (outside
    // the client area), so that it closes the menu. Without a window manager nobody tells the program of such
    // a press; with one the manager's taking of the keyboard closes the menu. Nothing where the X server has
    // no input extension.
    void WatchOutsidePresses(bool on);
    // Whether the mouse pointer is over the client area.
    bool MouseInside() const;
    // Where the pointer is, in client coordinates (outside the client area too).
    void GetPointer(int32_t* x, int32_t* y) const;

    // Copies a rectangle of 32-bit pixels (blue, green, red, unused in memory) to the same place of the
    // window's picture. rowStep may be negative (bottom-up rows); bits points at the rectangle's first
    // row's first pixel. Shown at the next Present.
    bool UpdateRect(const uint8_t* bits, int32_t rowStep, int32_t x, int32_t y, int32_t width, int32_t height);
    // Shows what changed since the last Present (everything when whole is set).
    void Present(bool whole);

    // A message box over the window with one OK button; returns when it is dismissed.
    bool ShowMessageBox(const char* title, const char* text);

    // The window's number for events, or 0.
    uint32_t Id() const;
    // The X window under it, which dialogs of other processes are transient for; 0 when there is none.
    uint64_t NativeHandle() const;

private:
    bool CreateRenderer();
    void KeepNativeHandle();
    bool EnsureTexture();
    void AddDirty(int32_t x, int32_t y, int32_t width, int32_t height);
    // The frame a window manager puts around the window (left, right, top, bottom); zeros without one.
    void GetFrameExtents(int32_t out[4]) const;
    // Once per process, after the first picture is shown: the line TVXPLAYER_FIRST_FRAME_FD asks for.
    static void ReportFirstFrame();

    // SDL objects, kept opaque here so that only this layer sees SDL.
    void* window_ = nullptr;
    void* renderer_ = nullptr;
    uint64_t nativeHandle_ = 0;  // the X window under window_, read when it was made
    void* texture_ = nullptr;
    int32_t cursorKind_ = -1;
    // Where the window was (client x, y, width, height) before it covered the screen, and its frame.
    int32_t windowedPlace_[4] = {};
    int32_t windowedFrame_[4] = {};
    // The same place as the X server had it, which a window manager gives back.
    int32_t managedPlace_[4] = {};
    bool coversScreen_ = false;
    // The window manager made the window cover the screen, and puts it back itself.
    bool managedFullScreen_ = false;
    // Made hidden and not yet shown.
    bool awaitingShow_ = false;
    // Sizes the client area about the centre of `place` (x, y, width, height); then, given the frame it
    // has (left, right, top, bottom), whole on the usable area.
    void SizeAboutCentre(const int32_t place[4], int32_t width, int32_t height, const int32_t* frame);
    // The client area's place as the X server has it now (SDL learns of moves only from its events).
    bool ServerPosition(int32_t* x, int32_t* y) const;
    // The place that centres a client area of width x height on the usable area.
    bool CentredPlace(int32_t width, int32_t height, int32_t* x, int32_t* y) const;
    int32_t textureWidth_ = 0;
    int32_t textureHeight_ = 0;
    // The renderer keeps its picture between presents (software): only dirty areas need copying.
    bool keepsPicture_ = false;
    static constexpr int kMaxDirty = 16;
    int32_t dirty_[kMaxDirty][4] = {};
    int32_t dirtyCount_ = 0;
    bool dirtyAll_ = false;
};

}  // namespace tvx
