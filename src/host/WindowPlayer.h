// The player bound to one window: host hooks answered by the window, a frame timer thread that posts at
// most one pending tick, the posted-message queue the user-interface thread drains, and the stage's
// offscreen buffer copied to the window rectangle by rectangle. Without a window (tests) nothing runs by
// itself: whoever drives it fires the timer and processes the posted messages.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "host/Clipboard.h"
#include "host/PlatformPlayer.h"
#include "player/PrintPage.h"
#include "sys/FrameTimer.h"
#include "sys/PostedMessageQueue.h"
#include "sys/SystemWindow.h"

namespace tvx {

class MenuTracker;
using MenuTrackerSideStep = void (*)(void* owner, int32_t direction);
class OffscreenBuffer;
class PopupMenu;
class SecurityContext;
class TextFieldEngine;

// Boolean arguments of host commands: a leading number is true unless 0 (NaN is true); else "true" and
// "yes" in any case are true, everything else false.
bool StringToBool(const char* text);
// Names "exec" accepts: letters, digits, "." and "_", not empty, not starting with ".", short.
constexpr size_t kMaxHostProgramName = 255;
bool IsHostProgramName(const char* name);

// Whether a document can be written at path as print jobs write it (a file made beside it, or beside
// the file a link names, renamed over it; a FIFO, a character device or the standard output written
// into): false with the system's reason when the folder is missing or not writable, or path is a folder.
// *direct, when given, tells whether the document would be written into as it stands.
bool CheckPrintFile(const std::string& path, std::string* why, bool* direct = nullptr);

// The most pixels a side of the window's picture and its buffers takes from a movie's stage size, as a
// bitmap cache's surface; the screen's usable area bounds it further.
constexpr int32_t kMaxStageViewSide = 2880;
// A stage of width x height fitted within maxWidth x maxHeight: unchanged when it fits, else scaled down
// keeping its shape (as the person would size the window), never below 1x1. An empty size stays as it is.
void FitStageWithin(int32_t* width, int32_t* height, int32_t maxWidth, int32_t maxHeight);

class WindowPlayer : public PlatformPlayer {
public:
    // Posted messages: the frame tick (wParam 1), the caret blink, and the results of network requests.
    static constexpr uint32_t kUserMessage = 0x400;
    static constexpr uint32_t kFrameTickMessage = kUserMessage + 1;
    static constexpr uint32_t kFirstStreamMessage = kUserMessage + 2;
    static constexpr uint32_t kLastStreamMessage = kUserMessage + 8;
    static constexpr uint32_t kCaretMessage = kUserMessage + 9;
    // A chosen menu command (wParam the id), run after the menu closed.
    static constexpr uint32_t kMenuCommandMessage = kUserMessage + 10;
    // Ids of the movie's custom context-menu items (separators between them count).
    static constexpr int32_t kFirstCustomCommand = 20059;
    static constexpr int32_t kLastCustomCommand = 20088;

    explicit WindowPlayer(PlatformContext* host = nullptr);
    ~WindowPlayer() override;

    WindowPlayer* GetHostWindow() override { return this; }
    bool IsWindowFocused() override { return window_ && window_->HasFocus(); }
    // System.IME: whether typed text runs through the window system's text input (and so an input
    // method), and turning it on or off. Conversion modes and compositions cannot be asked of it: the
    // core's answers ("UNKNOWN", false) stand.
    bool ImeGetEnabled() override;
    void PlaceImeWindow(const Rect& caret) override;
    bool ImeSetEnabled(bool enabled) override;
    // Key.isDown and Key.isToggled by virtual key; false while the window does not have the keyboard.
    bool IsKeyDown(int32_t virtualKey);
    bool IsKeyToggled(int32_t virtualKey);
    // The clipboard of System.setClipboard and the text fields.
    Clipboard clipboard;
    void CopyTextToClipboard(const char* text, int32_t movieVersion) override {
        clipboard.CopyTextToClipboard(text, movieVersion);
    }
    const char* PasteTextFromClipboard(int32_t movieVersion) override {
        return clipboard.PasteTextFromClipboard(movieVersion);
    }
    bool ClipboardHasText() override { return Clipboard::ClipboardHasText(); }
    void OfferPrimarySelection(const char* text, int32_t movieVersion) override {
        clipboard.CopyTextToPrimary(text, movieVersion);
    }
    const char* PastePrimarySelection(int32_t movieVersion) override {
        return clipboard.PasteTextFromPrimary(movieVersion);
    }
    bool IsShiftHeld() override { return IsKeyDown(0x10); }
    bool StartTimers(int32_t frameTickMs, int32_t caretMs) override;
    void StopTimers() override;
    void InitUrlPrefix() override;
    // Opens the URL in the user's browser (a POST's body as its query); the window name is not used, the
    // desktop chooses the window. 1 when the browser was started.
    int32_t OpenUrlInBrowser(const char* url, const char* window, const uint8_t* postData, int32_t postLength,
                             int32_t method) override;
    void GetViewRect(Rect* out) override;
    void GetDrawableRect(Rect* out) override { GetViewRect(out); }
    bool SetCursorKind(int32_t kind) override;
    void SetMovieSize(int width, int height) override;
    // A signal's quit, the window closed, or the key that ends the program pressed, waiting to be taken.
    bool EndingRequested() override;
    // Whether a key down is the one that ends the program (Ctrl+Q), as the application reads its keys.
    virtual bool IsExitKey(const HostEvent&) { return false; }
    // The window size for a movie's stage size: the stage as it is, scaled down to fit the screen's usable
    // area and kMaxStageViewSide when it does not. A header may claim millions of pixels each way.
    void BoundStageSize(int32_t* width, int32_t* height) const;
    // The stage's dirty rectangles, then the window areas invalidated since, drawn and shown at once.
    void UpdateDisplay() override;
    void EraseBackground(uint32_t color) override;

    // Runs a "TVCommand:" command (quit, fullscreen, allowscale, exec, showmenu, trapallkeys; names
    // without case) for code of the context (null: the player itself). False for anything else.
    virtual bool HandleHostCommand(const char* url, const char* argument, SecurityContext* context = nullptr);
    // "exec": starts the named program of the tvcommand folder beside the executable, for code of a local
    // context only, when the name is letters, digits, "." and "_", not empty and not starting with ".".
    bool RunHostProgram(const char* name, SecurityContext* context);
    // Covers the screen with the window, or gives the window back its place.
    virtual void ApplyFullScreen(bool on) {
        if (window_) window_->SetFullScreen(on);
    }
    // Whether the last "exec" started a program (tests; the movie is never told).
    bool lastExecStarted = false;

    // ---- printing (host/WindowPlayerPrint.cpp) ----
    // The print dialog chooses the queue or file, pages, copies and paper; with a print file named
    // (tvxplayer --print-to) it counts as accepted for that file, on A4 paper. A sent job's pages become a
    // PDF document that goes to the queue or replaces the file; the print file's document holds the pages
    // of every job of the run, in order.
    bool BeginPrintJob(void* job) override;
    void EndPrintJob(void* job) override;
    // "Print:" and "PrintAsBitmap:" requests and the menu's Print: the target clip (null: level 0) printed
    // one page per frame labelled "#p" (else as the flags say), framed by "#b", "#bmax" or "#bframe".
    void PrintTarget(void* target, int32_t flags) override;
    // The page loop of an accepted PrintTarget job: the pages into the job, then the target back to its
    // frame and play state.
    void PrintPages(PrintJobRecord* job);
    std::string printFile;
    // A job for the print file could not be started or written (the line told): the program ends, with exit
    // code 1.
    bool printFileFailed = false;
    // The pages of the jobs the print file holds, in order: each job writes them again before its own.
    std::vector<PrintedPage> printFilePages;
    // A print file written into as it stands (a FIFO, a device, the standard output) cannot take a job's
    // document back for the next's: it gets the run's document, every job's pages, as the program ends.
    bool printFileDirect = false;
    std::string printFileDocument;
    // Writes that document, once; a failure is told in a line and ends the program with exit code 1. A FIFO
    // that got no document is still opened and closed, so that a reader waiting on it ends. A reader that
    // stops reading is given up on a further end signal, or, while the window answers (not once the
    // display is lost), a further quit from it.
    void FinishPrintFile(bool windowAnswers = true);
    bool printFileFinished = false;

    // ---- the context menu and player commands (host/WindowPlayerMenu.cpp) ----
    bool IsBuiltInMenuCaption(const char* caption) override;
    // The right button went down at a client point: the menu is built from the core's model. From the
    // keyboard, the menu is the focused field's, opened at the client point given (its caret).
    void ShowContextMenu(int32_t x, int32_t y, bool fromKeyboard = false);
    // Shift+F10 and the Menu key open the focused field's menu at its caret; false for other keys, or
    // without a focused field (the movie hears them then).
    bool OpenFieldMenuFromKeys(const HostEvent& key);
    void InsertCustomMenuItems(PopupMenu* popup, CustomMenuItem* list);
    void UpdateMenuStates(PopupMenu* popup);
    // The open menu closes with a command (0: none); the command is posted and runs afterwards.
    virtual bool ChooseMenuCommand(int32_t id);
    // Opens a menu with its top-left corner at a client point, or where it fits on the screen with its
    // right edge at alternateX and its bottom at alternateY (client pixels); a menu bar's menus step to
    // their neighbours with Left and Right.
    bool OpenMenuAt(PopupMenu* popup, int32_t x, int32_t y, MenuTrackerSideStep sideStep, int32_t alternateX,
                    int32_t alternateY);
    // Drawn over the stage just before each picture is shown (the menu bar's strip).
    virtual void DrawOverlay() {}
    // An event the application takes before the movie (the menu bar's strip); true when it did.
    virtual bool HandleBarEvent(const HostEvent&) { return false; }
    // A pointer event while a menu is open, at a screen point: the application's menu bar takes it before
    // the open menu does (a title under the pointer); true when it did.
    virtual bool HandleOpenMenuPointer(const HostEvent&, int32_t /*screenX*/, int32_t /*screenY*/) { return false; }
    // The movie's item at a position counted as InsertCustomMenuItems counts.
    void RunCustomMenuItem(int32_t position);
    virtual void RunPlayerCommand(int32_t id);
    virtual void ShowAboutBox();
    // A script ran past the movie's time limit: the person is asked whether to stop it.
    bool AskAbortScript() override;
    bool PanelGoesUnseen() override;
    // A key going down that the application turns into a command before the movie hears it; true when
    // it did.
    virtual bool TranslateAccelerator(const HostEvent&) { return false; }
    // A file or URL dropped on the window (its location as the drag's source gave it): true when it opens,
    // which the source learns.
    virtual bool OpenDroppedFile(const char*) { return false; }
    PopupMenu* ContextPopup() const { return contextPopup_; }
    MenuTracker* Tracker() const { return menuTracker_; }
    bool menuOpen = false;
    // Where the right button went down (Zoom In zooms about it).
    int32_t menuPointX = 0;
    int32_t menuPointY = 0;

    // Binds the player to a window, or to none. Playback runs exactly while a window is attached.
    void AttachWindow(SystemWindow* window);
    SystemWindow* Window() const { return window_; }

    // The frame timer fired (any thread): posts one tick unless one is still pending.
    void OnFrameTimer();
    // The caret timer fired (any thread): posts one blink unless one is still pending.
    void OnCaretTimer();
    // The caret blinks (user-interface thread).
    void CaretTimerFired();
    // Takes the pointer's position in the client area, clamped into it, as the player's mouse position.
    bool GetCursorInClient();
    // Handles every posted message. True when a frame tick ran.
    bool ProcessMessages();
    // One window event. False when it asks the program to end.
    bool HandleEvent(const HostEvent& event);
    // Dialogs sit over the window; on the user-interface thread the player waits for them modally. The
    // movie hears no key or pointer input until the last dialog closes (keys it heard go down and that
    // are released meanwhile go up for it then). Behind the program's own dialogs (see ProgramDialogScope)
    // it plays on: frames, timers, loads and sockets run, and a dialog they ask for is the movie's own.
    // Behind any other (one a movie's call waits for) it is held: the window keeps its picture, and a
    // close of the window ends the dialog and then the program, as a quit of the movie behind a dialog does.
    uint64_t DialogParentWindow() override;
    bool DialogWindowReady() override;
    void WaitForDialog(DialogSession* session, DialogAnswer* answer) override;
    // While one lives, the dialogs the player shows are the program's own: its menus', its keys' and what
    // it tells the person of them. Each is opened just around such a dialog, never around the movie's code.
    class ProgramDialogScope {
    public:
        explicit ProgramDialogScope(WindowPlayer* player) : player_(player), saved_(player->programDialogs_) {
            player_->programDialogs_ = true;
        }
        ~ProgramDialogScope() { player_->programDialogs_ = saved_; }
        ProgramDialogScope(const ProgramDialogScope&) = delete;
        ProgramDialogScope& operator=(const ProgramDialogScope&) = delete;

    private:
        WindowPlayer* player_;
        bool saved_;
    };
    // Waits for and handles events and posted messages until the window is closed or KeepRunning says no.
    void RunMessageLoop();
    // The one way out of the program, which every ending takes: the window closed (by its manager, or
    // destroyed under it), Exit and its key, a projector's Close, a movie's quit request, the frame limit,
    // SIGTERM, SIGINT and SIGHUP (which reach the window system as a close). What the movies stored
    // without a flush is written first, as a reset would write it; the player's teardown that follows
    // drops it unwritten. Playback stops and the window counts as closed; a second call does nothing.
    void LeaveProgram();
    // Writes what the movies stored without a flush, and nothing else: also when the display is gone.
    void SaveStoredData();
    // Asked before each wait of the message loop.
    virtual bool KeepRunning() { return true; }
    // The run bounded by --frames has had its frames (its quit request is the limit's).
    bool FrameLimitReached() const;
    PostedMessageQueue& Messages() { return messages_; }
    PostedMessageQueue* StreamMessageQueue() override { return &messages_; }
    uint32_t FirstStreamMessage() const override { return kFirstStreamMessage; }
    // Any thread.
    bool PostMessage(uint32_t message, uint64_t wParam, uint64_t lParam);

    // The window's picture is shown again whole.
    void Paint();
    // Nested users of the window's picture share one present: the last release shows what changed.
    SystemWindow* AcquireDC();
    void ReleaseDC();
    // Copies a stage area (pixels) to the window again at the next display update.
    void InvalidateStageRect(const Rect& area);
    OffscreenBuffer* StageBuffer() const { return offscreenBuffer; }

    // Step commands of the window's menu.
    void StepForward();
    void StepBack();
    void SetLoop(bool loop);

    bool TimersRunning() const { return frameTickMs_ > 0; }
    int32_t FrameTickMs() const { return frameTickMs_; }
    int32_t CaretBlinkMs() const { return caretMs_; }
    int32_t CursorKind() const { return cursorKind_; }
    bool TickPending() const { return tickPending_.load(); }
    // Frame ticks and pictures shown since the player was built.
    uint32_t ticksHandled = 0;
    // After this many frames the player quits as a movie's quit request does (0: never). Frames of an
    // empty stage count, once a movie has played: level 0 unloaded, or emptied by a load that failed.
    int32_t frameLimit = 0;
    uint32_t emptyFrames = 0;
    uint32_t framesShown = 0;

    // Window state the host commands change.
    bool closed = false;
    bool fullScreen = false;
    bool allowScale = true;
    bool trapAllKeys = false;
    // Client area in pixels.
    int32_t viewWidth = 0;
    int32_t viewHeight = 0;
    // Without a window, whoever drives the player (a test) reports the pointer's client position here.
    int32_t pointerX = 0;
    int32_t pointerY = 0;
    // Virtual key of the last key down: version-8 movies get a key up only for it.
    int32_t lastKeyDown = 0;

private:
    void HandleFrameTick();
    // The key rows: key down and up, typed text, the input method's composition.
    void HandleKeyEvent(const HostEvent& event);
    // A movie hears both halves of a key or neither. Per virtual key: its down reached the movie (then
    // its up does too, wherever the keyboard went meanwhile: a menu or dialog the combination opened),
    // or the program took it (an accelerator, an open menu: its up is not the movie's either).
    enum : uint8_t { kKeyNotSeen = 0, kKeyHeard = 1, kKeyTaken = 2 };
    uint8_t keyHalves_[256] = {};
    // A key up whose down was heard or taken: delivered or dropped here (true); false for any other.
    bool SettleKeyUp(const HostEvent& event);
    // So with the left button: its press reached the movie (its release does too, a menu opened
    // meanwhile or not), or the program took it (a click that closed a menu, one on the bar's strip).
    uint8_t buttonHalf_ = kKeyNotSeen;
    // A release whose press the program took, with no menu left open for it, is dropped here; one whose
    // press the movie heard is delivered here while a menu is open, and handed to the menu too. True for
    // both; false for what goes on as usual.
    bool SettleButtonUp(const HostEvent& event);
    // The downs of Shift, Control and Alt an open menu took, by virtual key less 16: a key that closes the
    // menu and goes on to the movie comes after the modifiers still held for it, as they were pressed.
    HostEvent takenModifiers_[3];
    // Their order: each press's number among the modifier presses taken.
    uint32_t takenOrder_[3] = {};
    uint32_t modifiersTaken_ = 0;
    void HearTakenModifiers(const HostEvent& key);
    // The last event was a key down that went to no one but the program (a menu's letter, an accelerator)
    // or a shortcut's: the text the window system sends for it, as the next event, when the menu may have
    // closed already, is typed nowhere.
    bool keyTextTaken_ = false;
    void HandleTextInput(const HostEvent& event);
    // Typed text as character records, by the focused field's movie version.
    void TypeText(const char* text);
    // The input method's composition shown in place in the focused field ("" takes it back).
    void ShowComposition(const char* text);
    TextFieldEngine* ComposingField();
    // The key event typed characters take their modifiers from.
    HostEvent lastKeyEvent_;
    // Where the input method was last told the caret is.
    Rect imeCaret_;
    // The dialogs asked for now are the program's own; the dialog waits on the stack; the releases of keys
    // the movie heard go down, made while a dialog was up; menu commands posted meanwhile. The releases are
    // heard, and the commands run, once the last dialog has closed.
    bool programDialogs_ = false;
    int32_t dialogWaits_ = 0;
    static constexpr int32_t kMaxHeldReleases = 8;
    HostEvent heldReleases_[kMaxHeldReleases];
    int32_t heldReleaseCount_ = 0;
    std::vector<uint64_t> heldCommands_;
    static void FrameTimerThunk(void* self) { static_cast<WindowPlayer*>(self)->OnFrameTimer(); }
    static void CaretTimerThunk(void* self) { static_cast<WindowPlayer*>(self)->OnCaretTimer(); }
    static void WakeThunk(void*) { WakeHostEventLoop(); }

    SystemWindow* window_ = nullptr;
    PopupMenu* contextPopup_ = nullptr;
    MenuTracker* menuTracker_ = nullptr;
    static void MenuChosenThunk(void* self, int32_t id) { static_cast<WindowPlayer*>(self)->ChooseMenuCommand(id); }
    // While the menu is open its events go to the tracker; true when it took the event.
    bool RouteMenuEvent(const HostEvent& event);
    PostedMessageQueue messages_;
    FrameTimer frameTimer_;
    FrameTimer caretTimer_;
    int32_t frameTickMs_ = 0;
    int32_t caretMs_ = 0;
    std::atomic<bool> tickPending_{false};
    // The frame period of the last movie that played, the empty stage's clock (0: none played yet), and
    // when the empty stage's next frame is due.
    int32_t lastFramePeriod_ = 0;
    int32_t emptyFrameDue_ = 0;
    bool emptyStageCounting_ = false;
    // The wait of the message loop before the empty stage's next frame: -1 when its frames are not
    // counted; counts the frame that came due.
    int32_t EmptyStageWait();
    // The movie has had the pointer's position since it started (a move, or the one look at a resting one).
    bool pointerSeen_ = false;
    std::atomic<bool> caretPending_{false};
    int32_t cursorKind_ = 1;
    int32_t dcUseCount_ = 0;
    // Window areas waiting to be shown again, in pixels; a full list becomes the whole view.
    static constexpr int kMaxDirty = 8;
    Rect dirty_[kMaxDirty];
    int32_t dirtyCount_ = 0;
    bool dirtyAll_ = true;
};

}  // namespace tvx
