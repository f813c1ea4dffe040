#include "host/WindowPlayer.h"

#include "sys/InternetRequest.h"

#include <algorithm>
#include <cstring>

#include "core/CString.h"
#include "core/CharBuffer.h"
#include "core/NumberText.h"
#include "net/SecurityContext.h"
#include "sys/ProcessLauncher.h"
#include "core/MemoryHeap.h"
#include "core/TextEncoding.h"
#include "host/AsyncSocket.h"
#include "host/OffscreenBuffer.h"
#include "host/KeyboardInput.h"
#include "host/PlatformContext.h"
#include "sound/SoundMixer.h"
#include "sys/BrowserLaunch.h"
#include "host/MenuTracker.h"
#include "host/PopupMenu.h"
#include "sys/Keyboard.h"
#include "player/DisplayObject.h"
#include "player/DisplayRoot.h"
#include "render/ScanlineRenderer.h"
#include "text/TextFieldEngine.h"
#include "player/MovieStream.h"
#include "remote/SharedObjectList.h"

namespace tvx {

WindowPlayer::WindowPlayer(PlatformContext* host) : PlatformPlayer(host) {
    InitUrlPrefix();
    messages_.SetWake(&WindowPlayer::WakeThunk, nullptr);
}

WindowPlayer::~WindowPlayer() {
    // The timer threads go before anything they post to; the dialogs still open end with the window.
    frameTimer_.Stop();
    caretTimer_.Stop();
    EndDialogs();
    // The core's destructor tears the movies down; the window is forgotten first so that nothing is drawn.
    window_ = nullptr;
    shuttingDown = true;
    // Load workers post to this window's queue: they stop (or are cut off) before the queue goes, and
    // the records they left are freed.
    Host()->urlStreams.CancelAndWait(this);
    PostedMessage message;
    while (messages_.Take(&message)) {
        if (message.message >= kFirstStreamMessage && message.message <= kLastStreamMessage)
            FreeStreamMessageRecord(reinterpret_cast<StreamMessageRecord*>(static_cast<uintptr_t>(message.lParam)));
    }
    ReleaseOffscreenBuffer();
    delete menuTracker_;
    menuTracker_ = nullptr;
    delete contextPopup_;
    contextPopup_ = nullptr;
}

void WindowPlayer::InitUrlPrefix() {
    FreeMemory(urlPrefix);
    urlPrefix = static_cast<char*>(AllocateMemory(2));
    if (urlPrefix) std::memcpy(urlPrefix, ".", 2);
}

int32_t WindowPlayer::OpenUrlInBrowser(const char* url, const char* /*window*/, const uint8_t* postData,
                                       int32_t postLength, int32_t method) {
    if (!url) return 0;
    // Old movies' texts are in the system code page; the desktop takes UTF-8.
    char* text = CurrentVersion() < 6 ? ConvertToUtf8(url, kEncodingSystemCodePage) : DuplicateString(url);
    // A browser cannot be asked to post: a form's variables travel as the query instead of being lost.
    char* query = nullptr;
    if (method == 2 && postData && postLength > 0) {
        query = DuplicateChars(reinterpret_cast<const char*>(postData), postLength);
        if (query && CurrentVersion() < 6) {
            char* converted = ConvertToUtf8(query, kEncodingSystemCodePage);
            FreeMemory(query);
            query = converted;
        }
    }
    bool opened = text && (!postLength || method != 2 || query) && tvx::OpenUrlInBrowser(text, query, 0);
    FreeMemory(text);
    FreeMemory(query);
    return opened ? 1 : 0;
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
    if (movieStarted) lastFramePeriod_ = FramePeriod();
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
    ServiceDialogAnswers();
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
            case kMenuCommandMessage:
                // One dialog of the program's at a time: a command waits until the last one has closed.
                if (dialogWaits_ > 0) {
                    heldCommands_.push_back(message.wParam);
                } else {
                    RunPlayerCommand(static_cast<int32_t>(message.wParam));
                }
                break;
            default:
                if (message.message >= kFirstStreamMessage && message.message <= kLastStreamMessage)
                    HandleStreamMessage(message.message, message.lParam);
                break;
        }
    }
    // Socket events come through a queue of their own, drained at the same point.
    AsyncSocket::DispatchMessages();
    return ticked;
}

void WindowPlayer::HandleFrameTick() {
    // The last frame allowed ran before this tick (a movie's first, as it started): none more runs.
    if (FrameLimitReached()) {
        SetQuitRequested(true);
        CheckQuit();
        tickPending_.store(false);
        return;
    }
    // The mouse left the window between ticks: the roll-out handling runs once, now.
    if (window_ && mouseButtons >= 0 && !window_->MouseInside()) SetWindowFocus(true);
    // The window opened under a pointer that has not moved since: its one move came before the movie
    // started. Where it rests counts as a move, once. A window system slower than the movie tells of
    // the pointer's entering later: until then this waits, as it does while a dialog is up.
    if (window_ && movieStarted && !pointerSeen_ && dialogWaits_ == 0 && window_->MouseInside()) {
        pointerSeen_ = true;
        if (!buttonDown) {
            int32_t x = 0, y = 0;
            window_->GetPointer(&x, &y);
            OnMouseMove(x, y, true);
        }
    }
    RunFrame(true);
    ++ticksHandled;
    if (FrameLimitReached()) SetQuitRequested(true);
    tickPending_.store(false);
}

bool WindowPlayer::SettleKeyUp(const HostEvent& event) {
    if (event.kind != HostEvent::kKeyUp || event.key <= 0 || event.key >= 256) return false;
    const uint8_t half = keyHalves_[event.key];
    if (half == kKeyNotSeen) return false;
    keyHalves_[event.key] = kKeyNotSeen;
    if (half == kKeyHeard) HandleKeyEvent(event);
    return true;
}

bool WindowPlayer::SettleButtonUp(const HostEvent& event) {
    if (event.kind != HostEvent::kMouseUp) return false;
    const uint8_t half = buttonHalf_;
    buttonHalf_ = kKeyNotSeen;
    // The release of a press that opened a menu is the menu's.
    if (half == kKeyTaken) return !menuOpen;
    if (half != kKeyHeard || !menuOpen || menuTracker_ == nullptr) return false;
    if (window_ != nullptr) {
        // The window system may tell of it as the menu's, whose popup came under the pointer.
        SystemWindow* from = event.window == 0 || event.window == window_->Id() ? window_ : nullptr;
        for (int32_t level = 0; level < menuTracker_->LevelCount(); ++level) {
            SystemWindow* w = menuTracker_->LevelWindow(level);
            if (w != nullptr && w->Id() == event.window) from = w;
        }
        int32_t x = event.x, y = event.y;
        if (from == nullptr) {
            window_->GetPointer(&x, &y);
        } else if (from != window_) {
            int32_t fromX = 0, fromY = 0, stageX = 0, stageY = 0;
            from->GetScreenOrigin(&fromX, &fromY);
            window_->GetScreenOrigin(&stageX, &stageY);
            x += fromX - stageX;
            y += fromY - stageY;
        }
        window_->CaptureMouse(false);
        OnMouseUp(x, y);
    }
    // The menu opened meanwhile (its keys, the right button) hears it too, as it did before.
    RouteMenuEvent(event);
    return true;
}

void WindowPlayer::HearTakenModifiers(const HostEvent& key) {
    constexpr int32_t kVkShift = 16;
    const bool held[3] = {key.shift, key.ctrl, key.alt};
    // The first pressed first, Key.isDown as of its press; each one heard is no longer taken.
    bool heard = false;
    for (int32_t round = 0; round < 3; ++round) {
        int32_t first = -1;
        for (int32_t i = 0; i < 3; ++i) {
            if (held[i] && key.key != kVkShift + i && keyHalves_[kVkShift + i] == kKeyTaken &&
                (first < 0 || takenOrder_[i] < takenOrder_[first]))
                first = i;
        }
        if (first < 0) break;
        SetModifiersAsOf(takenModifiers_[first]);
        HandleKeyEvent(takenModifiers_[first]);
        heard = true;
    }
    if (heard) SetModifiersAsOf(key);
}

bool WindowPlayer::HandleEvent(const HostEvent& event) {
    // A key's text comes as the event right after its down; text after anything else is no key's (an input
    // method's). Wakes are posted by other threads, and may come in between.
    const bool takenKeyText = event.kind == HostEvent::kTextInput && keyTextTaken_;
    if (event.kind != HostEvent::kWake) keyTextTaken_ = false;
    if (takenKeyText) return !closed;
    // Cleared again below where the movie hears the key.
    if (event.kind == HostEvent::kKeyDown) keyTextTaken_ = true;
    if (SettleKeyUp(event) || SettleButtonUp(event)) return !closed;
    if (event.kind == HostEvent::kMouseDown) buttonHalf_ = kKeyTaken;
    // Taken unless the movie hears it below; a repeat of a key it heard stays its own.
    if (event.kind == HostEvent::kKeyDown && event.key > 0 && event.key < 256 && keyHalves_[event.key] != kKeyHeard) {
        keyHalves_[event.key] = kKeyTaken;
        if (event.key >= 16 && event.key <= 18) {
            takenModifiers_[event.key - 16] = event;
            // A repeat keeps the place of the press it repeats.
            if (!event.repeat) takenOrder_[event.key - 16] = ++modifiersTaken_;
        }
    }
    if (event.kind == HostEvent::kDropFile) {
        // The drag's source waits to learn whether the drop was taken: a menu open takes none.
        FinishDrop(!menuOpen && !closed && OpenDroppedFile(DroppedLocation()));
        return !closed;
    }
    if (menuOpen) {
        if (RouteMenuEvent(event)) return !closed;
        // A key that closed the menu goes on as with no menu open.
        if (event.kind == HostEvent::kKeyDown && !menuOpen) HearTakenModifiers(event);
    }
    // Events of other windows (a closed menu's last ones) are not the stage's; keys come from whichever
    // of the program's windows has the keyboard.
    const bool key = event.kind == HostEvent::kKeyDown || event.kind == HostEvent::kKeyUp;
    if (event.window != 0 && window_ && event.window != window_->Id() && !key) return !closed;
    if (HandleBarEvent(event)) return !closed;
    switch (event.kind) {
        case HostEvent::kClose:
            LeaveProgram();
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
            dirtyAll_ = true;
            UpdateDisplay();
            break;
        case HostEvent::kMouseMove: {
            // The first move the movie hears counts even where the start already put the pointer (the
            // entering move of a window system that told of it late).
            const bool first = movieStarted && !pointerSeen_;
            pointerSeen_ = pointerSeen_ || movieStarted;
            OnMouseMove(event.x, event.y, first);
            break;
        }
        case HostEvent::kMouseDown:
            buttonHalf_ = kKeyHeard;
            if (window_) window_->CaptureMouse(true);
            OnMouseDown(event.x, event.y);
            break;
        case HostEvent::kMouseUp:
            if (window_) window_->CaptureMouse(false);
            OnMouseUp(event.x, event.y);
            break;
        case HostEvent::kContextMenu:
            ShowContextMenu(event.x, event.y);
            break;
        case HostEvent::kMiddleDown:
            PastePrimarySelectionAt(event.x, event.y);
            break;
        case HostEvent::kWheel:
            if (event.wheel != 0) OnMouseWheel(event.wheel, event.x, event.y);
            break;
        case HostEvent::kKeyDown:
            // Accelerators are the application's: the movie does not hear their keys go down.
            if (!trapAllKeys && (OpenFieldMenuFromKeys(event) || TranslateAccelerator(event))) break;
            // The movie hears a shortcut's key (Alt's, the Windows key's), but its text is typed nowhere; nor
            // is a Ctrl chord's on a letter of another script, as Ctrl with a Latin letter types none.
            keyTextTaken_ = event.shortcut || event.latinKey != 0;
            HandleKeyEvent(event);
            break;
        case HostEvent::kKeyUp:
            HandleKeyEvent(event);
            break;
        case HostEvent::kTextInput:
        case HostEvent::kTextEditing:
            HandleTextInput(event);
            break;
        case HostEvent::kFocusGained:
        case HostEvent::kFocusLost:
            if (event.kind == HostEvent::kFocusLost) {
                // A press that loses the window's focus (and with it the capture) ends as a roll-out.
                if (GetPlatformContext().mouseHeld) {
                    if (window_) window_->CaptureMouse(false);
                    GetPlatformContext().mouseHeld = false;
                    SetWindowFocus(false);
                }
                ReleaseAllKeys();
                // The keyboard went to a menu of the player's own (the context menu over a field, the
                // bar's menus): the movie keeps its focus, as under a system menu, which takes no
                // focus. Leaving the program closes the menu through its own window's loss.
                if (menuOpen) break;
                // Nor is a dialog of the program's own a leaving, however late the window system tells of
                // the loss it caused: the field keeps the keyboard unless another program has it now.
                if (window_ != nullptr && window_->KeyboardWithinProgram()) break;
            }
            ClearFocus(event.kind == HostEvent::kFocusGained);
            break;
        default:
            break;
    }
    return !closed;
}

namespace {

// Named keys whose down also goes through the key dispatch (button conditions, navigation, editing):
// the arrows, Home, End, Insert, Delete, Backspace, Enter, Page Up and Down, Tab and Escape.
bool DispatchesOnKeyDown(const KeyEvent& key) {
    return key.isKeyCode && ((key.code >= kKeyLeft && key.code <= kKeyDelete) || key.code == kKeyBackspace ||
                             (key.code >= kKeyEnter && key.code <= kKeyEscape));
}

constexpr int32_t kVkZ = 'Z';
constexpr int32_t kVkEscape = 27;
constexpr int32_t kMaxTypedUnits = 64;

}  // namespace

void WindowPlayer::HandleKeyEvent(const HostEvent& event) {
    lastKeyEvent_ = event;
    const KeyEvent key = KeyEventFromWindows(event);
    if (event.kind == HostEvent::kKeyUp) {
        // Version-8 movies hear only the release of the key last pressed.
        if (CurrentVersion() >= 8 && event.key != lastKeyDown) return;
        lastKeyDown = 0;
        OnKeyUp(key);
        return;
    }
    lastKeyDown = event.key;
    if (event.key > 0 && event.key < 256) keyHalves_[event.key] = kKeyHeard;
    OnKeyDown(key);
    if (DispatchesOnKeyDown(key)) DispatchKey(key);
    // The characters the window system sends no text for: Escape, and Ctrl+Z as the undo command.
    if (event.key == kVkEscape) DispatchKey(KeyEventFromCharacter(27, event));
    const int32_t shortcut = ShortcutKey(event);
    if (key.control && shortcut == kVkZ && !trapAllKeys) {
        DispatchKey(KeyEventFromMovieCode(kKeyUndo, true, key.shift, true, false, true));
    }
    // The edit accelerators reach the focused field as its command keys.
    if (key.control && !key.shift) {
        const uint32_t command = shortcut == 'X' ? uint32_t{kKeyCut} : shortcut == 'C' ? uint32_t{kKeyCopy}
                               : shortcut == 'V' ? uint32_t{kKeyPaste} : shortcut == 'A' ? uint32_t{kKeySelectAll} : 0u;
        if (command) DispatchKey(KeyEventFromMovieCode(command, true, false, true, false, true));
    }
    // Without text input running, a key types its own character.
    if (!TextInputEnabled() && !key.isKeyCode && !key.control && !event.shortcut && !key.numpad &&
        key.code >= 32) {
        DispatchKey(KeyEventFromCharacter(key.code, event));
    }
}

void WindowPlayer::HandleTextInput(const HostEvent& event) {
    if (event.kind == HostEvent::kTextEditing) {
        // The input method's own windows were placed at the caret as the field was drawn.
        ShowComposition(event.text);
        return;
    }
    // The result takes the place of the composition shown for it.
    ShowComposition("");
    TypeText(event.text);
}

void WindowPlayer::TypeText(const char* text) {
    // Unicode from version 6, one record per UTF-16 unit; older movies get the system code page's bytes.
    const int32_t version = focusedTextField ? focusedTextField->GetVersion() : CurrentVersion();
    uint32_t codes[kMaxTypedUnits];
    const int32_t n = TypedCharacterCodes(text, version, codes, kMaxTypedUnits);
    for (int32_t i = 0; i < n; ++i) DispatchKey(KeyEventFromCharacter(codes[i], lastKeyEvent_));
}

TextFieldEngine* WindowPlayer::ComposingField() {
    DisplayObject* d = focusedTextField;
    TextFieldEngine* field = d && d->Kind() == kCharEditText ? d->props->textField : nullptr;
    return field && !field->IsNotEditable() ? field : nullptr;
}

void WindowPlayer::ShowComposition(const char* text) {
    // The composition is typed into the focused field as the user's text (scripts see each change) and
    // marked; the next one, or the result, first takes it back: its units, the ones before the caret,
    // selected and removed by one Backspace (one a unit would take a pair with the first and the character
    // before the composition with the second). Scripts that run meanwhile may move the focus: then the
    // field keeps what it got.
    DisplayObject* instance = focusedTextField;
    TextFieldEngine* field = ComposingField();
    if (!field) return;
    int32_t low, high;
    if (field->imeComposing > 0) {
        field->GetSelectionRange(&low, &high);
        field->SetSelection(low - field->imeComposing, low, true);
        DispatchKey(KeyEventFromMovieCode(kKeyBackspace, true, false, false, false, true));
    }
    if (focusedTextField != instance || !(field = ComposingField())) return;
    SetFocusedFieldActive(0);
    if (!text || !*text) return;
    // The composition's first unit goes where typing puts it: before a pair whose halves a script's caret
    // split.
    field->SelectWholeCharacters();
    field->GetSelectionRange(&low, &high);
    TypeText(text);
    if (focusedTextField != instance || !(field = ComposingField())) return;
    SetFocusedFieldActive(field->selectionEnd - low);
}

bool WindowPlayer::ImeGetEnabled() { return window_ && TextInputEnabled(); }

void WindowPlayer::PlaceImeWindow(const Rect& caret) {
    // Each blink draws the caret again: the input method hears of a new place only.
    if (caret.xmin == imeCaret_.xmin && caret.xmax == imeCaret_.xmax && caret.ymin == imeCaret_.ymin &&
        caret.ymax == imeCaret_.ymax)
        return;
    imeCaret_ = caret;
    SetTextInputRect(caret.xmin, caret.ymin, caret.Width(), caret.Height());
}

bool WindowPlayer::ImeSetEnabled(bool enabled) {
    if (!window_) return false;
    SetTextInputEnabled(enabled);
    return true;
}

bool WindowPlayer::IsKeyDown(int32_t virtualKey) { return IsWindowFocused() && IsVirtualKeyDown(virtualKey); }

bool WindowPlayer::IsKeyToggled(int32_t virtualKey) { return IsWindowFocused() && IsVirtualKeyToggled(virtualKey); }

uint64_t WindowPlayer::DialogParentWindow() { return window_ != nullptr ? window_->NativeHandle() : 0; }

bool WindowPlayer::DialogWindowReady() { return window_ != nullptr || WindowSystemHeadless(); }

bool WindowPlayer::PanelGoesUnseen() { return WindowSystemHeadless(); }

void WindowPlayer::WaitForDialog(DialogSession* session, DialogAnswer* answer) {
    if (window_ == nullptr) {
        session->Wait(answer);
        return;
    }
    // What runs behind the program's own dialog is the movie's: a dialog it asks for holds it.
    const bool playOn = programDialogs_;
    programDialogs_ = false;
    ++dialogWaits_;
    bool woken = false;
    bool ending = false;
    while (!session->TakeIfDone(answer)) {
        // The program ended behind the dialog (the movie quit): the dialog goes with it.
        if (closed && !ending) {
            ending = true;
            session->End();
        }
        if (!WaitUntilHostEventQueued(-1)) continue;
        // A key typed once the dialog has answered is the movie's, though the answer is not in yet (its
        // process is still being reaped): it reached this window after the dialog's had gone. It stays queued.
        if (KeyboardEventFirst() && session->Answered()) {
            session->Wait(answer);
            break;
        }
        HostEvent event;
        if (!TakeFirstHostEvent(&event)) continue;
        // The text of the key that opened the dialog, if any, goes with what is dropped here.
        if (event.kind != HostEvent::kWake) keyTextTaken_ = false;
        if (event.kind == HostEvent::kKeyUp && event.key > 0 && event.key < 256 && keyHalves_[event.key] == kKeyHeard &&
            heldReleaseCount_ < kMaxHeldReleases) {
            heldReleases_[heldReleaseCount_++] = event;
            continue;
        }
        // Nothing opens behind a dialog: the drag's source learns so at once.
        if (event.kind == HostEvent::kDropFile) {
            FinishDrop(false);
            continue;
        }
        if (event.window != 0 && event.window != window_->Id()) continue;
        if (event.kind == HostEvent::kClose) {
            // Closing the window ends the dialog and then the program, as a close does at any other time.
            ending = true;
            session->End();
            LeaveProgram();
        } else if (playOn && !closed &&
                   (event.kind == HostEvent::kWake || event.kind == HostEvent::kExpose ||
                    event.kind == HostEvent::kResized)) {
            // The frames, timers, loads and sockets, and the window's picture, as at any other time.
            HandleEvent(event);
        } else if (event.kind == HostEvent::kExpose || event.kind == HostEvent::kResized) {
            Paint();
        } else if (event.kind == HostEvent::kWake) {
            woken = true;
        }
    }
    programDialogs_ = playOn;
    if (--dialogWaits_ == 0) {
        // Clicks the window system still holds from the time the dialog was up are dropped too: they were
        // made while the movie's input was blocked.
        DiscardPendingPointerInput();
        const int32_t released = heldReleaseCount_;
        heldReleaseCount_ = 0;
        for (int32_t i = 0; i < released && !closed; ++i) SettleKeyUp(heldReleases_[i]);
        // Where no window manager hands the keyboard back from a dialog that goes, nobody would.
        if (!closed) window_->TakeFocus();
        for (const uint64_t command : heldCommands_) PostMessage(kMenuCommandMessage, command, 0);
        heldCommands_.clear();
    }
    // Wakes of posted messages were taken here: the message loop is woken once more to drain them.
    if (woken || Messages().Count() > 0) WakeHostEventLoop();
}

bool WindowPlayer::FrameLimitReached() const {
    return frameLimit > 0 &&
           firstFramesEntered + framesAdvanced + emptyFrames >= static_cast<uint32_t>(frameLimit);
}

int32_t WindowPlayer::EmptyStageWait() {
    // No timer ticks for a stage left empty: the loop's wait keeps its frames for a run bounded in them.
    if (frameLimit <= 0 || movieStarted || frameTimerRunning || lastFramePeriod_ <= 0 || quitRequested) {
        emptyStageCounting_ = false;
        return -1;
    }
    const int32_t now = PlayerMilliseconds();
    if (!emptyStageCounting_) {
        emptyStageCounting_ = true;
        emptyFrameDue_ = (now + lastFramePeriod_) & 0x7fffffff;
    }
    while (MillisecondsBetween(now, emptyFrameDue_) >= 0) {
        ++emptyFrames;
        emptyFrameDue_ = (emptyFrameDue_ + lastFramePeriod_) & 0x7fffffff;
        if (FrameLimitReached()) {
            SetQuitRequested(true);
            CheckQuit();
            return 0;
        }
    }
    return MillisecondsBetween(emptyFrameDue_, now);
}

void WindowPlayer::RunMessageLoop() {
    while (!closed && !printFileFailed && KeepRunning()) {
        HostEvent event;
        const int32_t wait = EmptyStageWait();
        if (closed || printFileFailed || !KeepRunning()) break;
        if (!WaitHostEvent(&event, wait)) {
            // The wait for the empty stage's next frame ran out.
            if (wait >= 0) continue;
            break;
        }
        if (!HandleEvent(event)) break;
    }
}

bool WindowPlayer::EndingRequested() {
    if (window_ == nullptr) return false;
    if (EndOfProgramRequested()) return true;
    // Ctrl+Q pressed while the one thread is held in long work (a write waiting for its reader) ends the
    // program as surely as the window's close button: the work gives up, and the key, still queued, ends it.
    return KeyDownQueued([this](const HostEvent& key) { return !key.repeat && IsExitKey(key); });
}

void WindowPlayer::SaveStoredData() {
    if (sharedObjects) sharedObjects->SaveAll(1);
}

void WindowPlayer::LeaveProgram() {
    if (closed) return;
    // The sound ends now, with a short fade, not at whatever sample the device stops on.
    if (Host() != nullptr && Host()->soundMixer != nullptr) Host()->soundMixer->FadeOutPlayer(this);
    SaveStoredData();
    FinishPrintFile();
    StopPlayback();
    closed = true;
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

void FitStageWithin(int32_t* width, int32_t* height, int32_t maxWidth, int32_t maxHeight) {
    // An empty stage sizes no window: it is left for the caller to ignore.
    if (*width < 1 || *height < 1) return;
    const int64_t w = *width, h = *height;
    maxWidth = std::max<int32_t>(maxWidth, 1);
    maxHeight = std::max<int32_t>(maxHeight, 1);
    if (w <= maxWidth && h <= maxHeight) return;
    // The side that overflows most sets the scale; the other follows, rounded, at least a pixel.
    if (w * maxHeight >= h * maxWidth) {
        *width = maxWidth;
        *height = int32_t(std::clamp<int64_t>((h * maxWidth + w / 2) / w, 1, maxHeight));
    } else {
        *height = maxHeight;
        *width = int32_t(std::clamp<int64_t>((w * maxHeight + h / 2) / h, 1, maxWidth));
    }
}

void WindowPlayer::BoundStageSize(int32_t* width, int32_t* height) const {
    int32_t maxWidth = kMaxStageViewSide, maxHeight = kMaxStageViewSide;
    int32_t screenWidth = 0, screenHeight = 0;
    if (window_ && window_->GetLargestClientSize(&screenWidth, &screenHeight)) {
        maxWidth = std::min(maxWidth, screenWidth);
        maxHeight = std::min(maxHeight, screenHeight);
    }
    FitStageWithin(width, height, maxWidth, maxHeight);
}

void WindowPlayer::SetMovieSize(int width, int height) {
    if (window_) {
        BoundStageSize(&width, &height);
        window_->SetClientSize(width, height);
        window_->KeepWithinScreen();
        window_->GetClientSize(&viewWidth, &viewHeight);
        ReleaseOffscreenBuffer();
        dirtyAll_ = true;
        return;
    }
    if (viewWidth == 0 && viewHeight == 0) {
        viewWidth = width;
        viewHeight = height;
    }
}

void WindowPlayer::Paint() {
    if (!window_ || closed) return;
    AcquireDC();
    PaintRect(nullptr);
    dirtyAll_ = false;
    dirtyCount_ = 0;
    ++framesShown;
    ReleaseDC();
}

SystemWindow* WindowPlayer::AcquireDC() {
    ++dcUseCount_;
    return window_;
}

void WindowPlayer::ReleaseDC() {
    if (dcUseCount_ > 0 && --dcUseCount_ == 0 && window_) {
        DrawOverlay();
        window_->Present(false);
    }
}

void WindowPlayer::InvalidateStageRect(const Rect& area) {
    if (area.IsEmpty() || dirtyAll_) return;
    if (dirtyCount_ == kMaxDirty) {
        dirtyAll_ = true;
        return;
    }
    dirty_[dirtyCount_++] = area;
}

void WindowPlayer::UpdateDisplay() {
    if (!window_ || closed || viewWidth <= 0 || viewHeight <= 0) return;
    // A buffer of another size than the view is made again, and the mapping with it.
    if (offscreenBuffer && (offscreenBuffer->width != viewWidth || offscreenBuffer->height != viewHeight)) {
        ReleaseOffscreenBuffer();
        dirtyAll_ = true;
    }
    AcquireDC();
    Rect rects[InvalidRectList::kMaxRects];
    const int32_t n = display ? display->TakeScreenRects(rects) : 0;
    for (int32_t i = 0; i < n; ++i) PaintRect(&rects[i]);
    if (display) display->ClearScreenRects();
    if (dirtyAll_) {
        PaintRect(nullptr);
    } else {
        for (int32_t i = 0; i < dirtyCount_; ++i) PaintRect(&dirty_[i]);
    }
    if (n > 0 || dirtyAll_ || dirtyCount_ > 0) ++framesShown;
    dirtyAll_ = false;
    dirtyCount_ = 0;
    ReleaseDC();
}

void WindowPlayer::EraseBackground(uint32_t color) {
    if (!window_ || viewWidth <= 0 || viewHeight <= 0) return;
    // Stored red, green, blue from the low byte up; the window takes blue, green, red, unused.
    const uint32_t pixel = ((color & 0xFF) << 16) | (color & 0xFF00) | ((color >> 16) & 0xFF) | 0xFF000000u;
    uint32_t row[256];
    for (uint32_t& p : row) p = pixel;
    // Every row of a column reads the same source row.
    AcquireDC();
    for (int32_t x = 0; x < viewWidth; x += 256) {
        window_->UpdateRect(reinterpret_cast<const uint8_t*>(row), 0, x, 0, std::min(256, viewWidth - x), viewHeight);
    }
    ReleaseDC();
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

bool StringToBool(const char* text) {
    if (text == nullptr) return false;
    double value = 0;
    // A leading number decides (a NaN counts as true); otherwise only "true" and "yes" are true.
    if (ParseFloat(text, &value, false)) return value != 0 || value != value;
    return EqualsIgnoreCase(text, "true") || EqualsIgnoreCase(text, "yes");
}

bool IsHostProgramName(const char* name) {
    if (name == nullptr || *name == 0 || *name == '.') return false;
    size_t length = 0;
    for (const char* p = name; *p != 0; ++p, ++length) {
        const char c = *p;
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '_';
        if (!ok || length >= kMaxHostProgramName) return false;
    }
    return true;
}

bool WindowPlayer::RunHostProgram(const char* name, SecurityContext* context) {
    // Only a movie of the user's own machine may start programs, and only those installed for it.
    if (context == nullptr || context->SandboxType() == SecurityContext::kRemote || !IsHostProgramName(name))
        return false;
    char folder[4096];
    if (!ExecutableFolder(folder, sizeof folder)) return false;
    CharBuffer path;
    path.AppendText(folder);
    path.AppendText("/tvcommand");
    CharBuffer program;
    program.AppendBuffer(path);
    program.AppendChar('/');
    program.AppendText(name);
    if (path.Data() == nullptr || program.Data() == nullptr) return false;
    return StartProgramInFolder(program.Data(), path.Data());
}

bool WindowPlayer::HandleHostCommand(const char* url, const char* argument, SecurityContext* context) {
    const char* name = url ? SkipPrefixIgnoreCase(url, "TVCommand:") : nullptr;
    if (!name) return false;
    if (EqualsIgnoreCase(name, "quit")) {
        LeaveProgram();
        return true;
    }
    if (EqualsIgnoreCase(name, "fullscreen")) {
        fullScreen = StringToBool(argument);
        ApplyFullScreen(fullScreen);
        return true;
    }
    if (EqualsIgnoreCase(name, "allowscale")) {
        allowScale = StringToBool(argument);
        scaleMode = allowScale ? 0 : kScaleNoScale;
        UpdateView(2);
        return true;
    }
    if (EqualsIgnoreCase(name, "showmenu")) {
        showMenu = StringToBool(argument);
        return true;
    }
    if (EqualsIgnoreCase(name, "trapallkeys")) {
        trapAllKeys = StringToBool(argument);
        return true;
    }
    if (EqualsIgnoreCase(name, "exec")) {
        // Handled whether or not a program started; the movie learns nothing either way.
        lastExecStarted = RunHostProgram(argument, context);
        return true;
    }
    return false;
}

}  // namespace tvx
