// The platform-independent player: one object per window that owns every movie-related object (the
// collector, the levels, the display tree, the queues) and reaches its platform only through the host
// hooks below. The platform classes (WindowPlayer) derive from it and replace the hooks they serve.
#pragma once
#include <cstdint>
#include <cstring>

#include "core/CharBuffer.h"
#include "core/MemoryHeap.h"
#include "core/PointerArray.h"
#include "core/Rect.h"
#include "net/ParsedUrl.h"
#include "net/SecurityManager.h"
#include "player/ContextMenuModel.h"
#include "player/KeyEvent.h"
#include "core/ValueArray.h"
#include "script/ActionList.h"
#include "script/InternTable.h"
#include "script/NativeCall.h"
#include "remote/NetConnection.h"
#include "script/ScriptValue.h"
#include "sound/LoadedSoundRecord.h"
#include "sound/SampleConversion.h"
#include "text/SavedTextFocus.h"

namespace tvx {

class ActionList;
struct ActionBlock;
class CameraList;
class ExternalContainer;
struct ColorTransformObjectData;
class ClipRef;
class CollectorRoot;
class LiteralTexts;
class ClassMovieTexts;
class VariableBindings;
class DisplayObject;
class DisplayRoot;
class FileReferenceManager;
class GarbageCollector;
class GradientRampCache;
class IntervalTimerManager;
class LoaderStream;
class ClipLoadJob;
class DeferredLoadRequest;
class PostedMessageQueue;
class LocalConnectionManager;
class LocalTcpClient;
class LocalTcpConnections;
class MicrophoneList;
class MovieStream;
class NameTable;
class NetSessionList;
class NetStream;
class OffscreenBuffer;
class PlatformContext;
class PlayerCollectorObserver;
class PolicyFileList;
class ScopeEntry;
class ScriptFrame;
class FrameStack;
class ScriptFunction;
class ScriptObject;
class CharBuffer;
class ScriptString;
class SecurityContext;
class TextFieldEngine;
struct UrlRequest;
class SettingsStore;
class SharedObjectList;
class ValueArray;
class Timeline;
struct TransformMatrix;
class WindowPlayer;
struct PrintJobRecord;
struct KeyEvent;
struct NativeCall;
struct ScriptProperty;
struct LookupPath;
struct CallSite;

class CorePlayer {
public:
    // Quality codes.
    static constexpr int32_t kQualityLow = 0;
    static constexpr int32_t kQualityMedium = 1;
    static constexpr int32_t kQualityHigh = 2;

    // The player of a host; null means the process's own context.
    explicit CorePlayer(PlatformContext* host = nullptr);
    virtual ~CorePlayer();
    CorePlayer(const CorePlayer&) = delete;
    CorePlayer& operator=(const CorePlayer&) = delete;

    // ---- host hooks, in their fixed order; the core's versions answer 0, false or nothing ----
    virtual bool IsWindowFocused() { return false; }
    virtual bool ImeGetEnabled() { return false; }
    virtual bool ImeSetEnabled(bool /*enabled*/) { return false; }
    // The input method's mode name ("UNKNOWN" when none can be told).
    virtual const char* ImeGetConversionMode() { return "UNKNOWN"; }
    virtual bool ImeSetConversionMode(const char* /*mode*/) { return false; }
    virtual bool ImeSetCompositionString(const char* /*text*/) { return false; }
    virtual bool ImeDoConversion() { return false; }
    // Where the input method's windows (composition, candidates) should open: the caret, window pixels.
    virtual void PlaceImeWindow(const Rect& /*caret*/) {}
    // name=value pairs the host passes to the root movie, read once when it starts.
    virtual const char* GetHostVariables() { return nullptr; }
    virtual void ReleaseHostVariables() {}
    virtual bool HostVariablesUseCodepage() { return false; }
    // Every clip gets the key event, the focused one its method too, then the Key listeners.
    virtual void OnKeyUp(const KeyEvent& key);
    virtual void OnKeyDown(const KeyEvent& key);
    virtual bool WantsLinksInNewWindow() { return false; }
    // The clipboard text fields copy to and paste from (UTF-8 from version 6, else the code page); the
    // core keeps it in memory where the host has no desktop clipboard. Pastes are owned by the player.
    virtual void CopyTextToClipboard(const char* text, int32_t movieVersion);
    virtual const char* PasteTextFromClipboard(int32_t movieVersion);
    virtual bool ClipboardHasText();
    // The desktop's primary selection (the one the middle button pastes): what a person selects in a field
    // is offered there, in the clipboard's encodings. The core has none.
    virtual void OfferPrimarySelection(const char* /*text*/, int32_t /*movieVersion*/) {}
    virtual const char* PastePrimarySelection(int32_t /*movieVersion*/) { return nullptr; }
    // Shift is held: a click in a field extends its selection.
    virtual bool IsShiftHeld() { return false; }
    virtual bool IsBuiltInMenuCaption(const char* /*caption*/) { return false; }
    // The object that invalidates window areas and runs host commands.
    virtual WindowPlayer* GetHostWindow() { return nullptr; }
    // Starts the periodic frame tick and the caret timer; each frame tick must call RunFrame(true).
    virtual bool StartTimers(int32_t /*frameTickMs*/, int32_t /*caretMs*/) { return false; }
    virtual void StopTimers() {}
    virtual void InitUrlPrefix();
    // Hands a URL to the browser: a window name, and for a POST (method 2) the body.
    virtual int32_t OpenUrlInBrowser(const char* /*url*/, const char* /*window*/, const uint8_t* /*postData*/,
                                     int32_t /*postLength*/, int32_t /*method*/) {
        return 0;
    }
    // The view area in pixels; empty when there is no window.
    virtual void GetViewRect(Rect* out) { out->SetEmpty(); }
    virtual void GetDrawableRect(Rect* out) { out->SetEmpty(); }
    // Whether to abort a slow script; true aborts.
    virtual bool AskAbortScript() { return false; }
    // Whether no one sees the settings panel (a headless run): each of its requests is then answered at
    // once, as the settings store chooses.
    virtual bool PanelGoesUnseen() { return false; }
    // Whether the person or the system asked the program to end (a signal, the last window closed): long
    // work of the user-interface thread (inflating a large movie) stops for it.
    virtual bool EndingRequested() { return false; }
    // The local-trust question: the movie's path, the other party and whether it is local; 2 when the user
    // chose to open the settings.
    virtual int32_t ShowSecurityDialog(const char* /*path*/, const char* /*other*/, int32_t /*otherIsLocal*/) {
        return 0;
    }
    // The host's choosers of a local file (by mode) and of a folder, starting at a path ("" none): the
    // path chosen as a script string in out, left undefined when nothing was chosen.
    virtual void ChooseLocalFileHook(ScriptValue* /*out*/, int32_t /*mode*/, const char* /*startPath*/) {}
    virtual void BrowseForFolder(ScriptValue* /*out*/, const char* /*startPath*/) {}
    // Red, green and blue bytes of the movie's background.
    virtual void EraseBackground(uint32_t /*color*/) {}
    virtual void BeginMouseCapture() {}
    virtual void EndMouseCapture() {}
    // Cursor kinds: 0 hidden, 1 arrow, 2 hand, 3 grabbing hand, 4 text I-beam.
    virtual bool SetCursorKind(int32_t /*kind*/) { return false; }
    virtual bool BeginPrintJob(void* /*job*/) { return false; }
    virtual void EndPrintJob(void* /*job*/) {}
    virtual void UpdateDisplay();
    virtual void InvalidateWindowRects();
    // Prints a clip (its Timeline; null for level 0). Flags: 0x01 asked by a URL, 0x20 as bitmaps, 0x08
    // pages bounded by the union over all printed frames, 0x10 each page by its own frame.
    virtual void PrintTarget(void* /*target*/, int32_t /*flags*/) {}
    // Asked by a load stream before it delivers data; false refuses the stream.
    virtual bool OnStreamStart(LoaderStream* stream);
    virtual void DeliverStreamData(LoaderStream* stream, const uint8_t* bytes, int32_t count);
    // The end of a load's data: what the sniffing held back is finished and the receiver closed.
    virtual void OnStreamEnd(LoaderStream* stream);
    virtual void ShowWarningBox() {}
    // The root movie's frame size in pixels, once its header is read.
    virtual void SetMovieSize(int /*width*/, int /*height*/) {}
    virtual void ResolveUrl(ParsedUrl* out, const char* text);
    virtual void ResolveNavigationUrl(ParsedUrl* out, const char* text);
    virtual void ResolveRequestUrl(ParsedUrl* out, const char* text);
    virtual bool CanDraw() { return true; }
    virtual bool BeginDraw() { return true; }
    virtual bool UrlVariablesUseCodepage() { return false; }
    // The URL of the page around the player; the core has none.
    virtual void GetUrlSecurityHook(int32_t* unavailable, char** url) {
        *unavailable = 1;
        *url = nullptr;
    }
    virtual void GetUrlSecurityHook2(int32_t* unavailable, char** url) { GetUrlSecurityHook(unavailable, url); }
    virtual bool HostQueryFlag(int32_t /*word*/) { return true; }
    virtual int32_t LoadResourceString(int32_t /*id*/, char* /*buffer*/) { return 0; }

    // ---- life cycle ----
    // Back to the empty player with no movie.
    void Reset();
    // The person closes the movie or opens another in its place: what it started outside the player ends
    // first, without a word to its handlers (its loads, its XML sockets, its getURL requests still
    // queued), so none of it reaches the next.
    void EndMovieActivity();
    // After the reset of a movie the person closed or replaced: every domain's _global and class registry
    // are let go, so that the next movie builds its own (none of the old classes, values or Key and Mouse
    // listeners). A script's load into level 0 keeps them: its movie shares its predecessor's.
    void ForgetGlobals();
    // Opens a movie file as the new root movie (a file opened, dropped or named at start-up). The path
    // is in the system code page when pathIsCodePage is set, else UTF-8. False when nothing was opened.
    bool OpenMovieUrl(const char* path, bool pathIsCodePage, void* loadJob);
    // The reset OpenMovieUrl makes before it loads: movieUrl and level 0's URL name the movie at path (a
    // network URL, else a file), and what played is gone. False when level 0 cannot take it.
    bool ResetForMovieUrl(const char* path, bool pathIsCodePage);
    // The request kind of a root movie's load: an MP3 file plays as the streaming-sound movie of a
    // streamed load; anything else loads as a movie.
    static uint32_t RootMovieRequestKind(const char* path);

    // ---- frame routine and timer ----
    // One tick. With honourSchedule false a frame advances even when none is due.
    void RunFrame(bool honourSchedule);
    bool StartFrameTimer();
    void StartPlayback();
    void StopPlayback();
    // Carries out a pending quit request; true while it is still pending.
    bool CheckQuit();
    // Ends the window (the host's quit command) and resets. A host may keep the request pending instead,
    // to carry it out its own way at its message loop.
    virtual void CarryOutQuit();
    // Runs the queued actions (the interpreter drains the display root's action lists).
    void RunActions(int32_t mode) { RunActions(mode, nullptr); }
    // As RunActions(mode); an outermost run whose caller has just read the clock counts the script
    // time from *startedAt rather than reading it again.
    void RunActions(int32_t mode, const int32_t* startedAt);
    // RunActions' pieces, for a callback that enters a body itself at the outermost level (a timer):
    // what the outermost run does before its first frame (the script clock started, at *startedAt when
    // given; code handed in since the last run forgotten), the run loop over the frames above base with
    // interpreterDepth already counting this run (it counts it down again), and the outermost run's end
    // (the abort clean-up down to base, the variable updates, the end-of-script hook, pending clip
    // removals, deferred frees), run by the loop itself when it is the outermost.
    void StartOutermostRun(const int32_t* startedAt);
    void RunFramesAbove(ScriptFrame* base, int32_t force);
    void FinishOutermostRun(ScriptFrame* base, int32_t force);
    // Level 0 goes to a frame and stops; unless actions are running, the queued ones run and the window
    // is invalidated.
    void GotoRootFrame(int32_t frame);
    // The DoAction blocks of a frame (0-based) of the clip's timeline, queued on list for the call-frame
    // action. A corrupt tag leaves the list empty (and false); the player keeps running.
    bool QueueFrameActions(Timeline* clip, int32_t frame, ActionList* list);
    // Level 0's frame period in milliseconds (1 for a rate of 0).
    int32_t FramePeriod() const;
    // The caret timer's tick: the focused text field's caret shows or hides.
    void BlinkCaret();

    // ---- steps of the tick owned by subsystems not built yet (least forms) ----
    // Handles the queued URL requests; in discard mode deletes them all.
    void ProcessUrlQueue(bool discard);
    // Mouse tracking at a point in view pixels with a button state: the instance under the mouse feeds
    // the button state machine, the cursor follows; the last position and buttons are kept.
    void TrackMouse(Point point, int32_t buttons, bool redrawNow);
    // Rolls every button out (no target, no button), when the keyboard focus takes over.
    void ResetButtonTracking();
    // Mouse.show and Mouse.hide; the previous visibility.
    bool SetCursorVisible(bool show);

    // ---- mouse input (view pixels) ----
    // forced: track again at the same point (after a menu closed).
    void OnMouseMove(int32_t x, int32_t y, bool forced);
    // Left button; the window captures the mouse itself before the press and frees it before the release.
    // A press or release away from the last move moves the pointer there first.
    void OnMouseDown(int32_t x, int32_t y);
    void OnMouseUp(int32_t x, int32_t y);
    // delta in lines, positive away from the user; true when a field scrolled or a listener handled it.
    bool OnMouseWheel(int32_t delta, int32_t x, int32_t y);
    // The cursor kind for the current state (hidden, hand over a tracked button, grabbing hand over a
    // zoomed view, text cursors), remembered as the last kind chosen.
    int32_t UpdateCursor();
    // Recomputes the mapping of the movie onto the view (stage size, scale mode, zoom, quality); mode 1
    // then redraws at once, 2 invalidates the window, 0 neither.
    void UpdateView(int32_t redrawMode);
    // Stage.width and Stage.height, and onResize when they change under noScale.
    void UpdateStageSize();
    // Recomputes a shown focus rectangle from its object's bounds and redraws it.
    void RefreshFocusRect();
    // The steps above report their names here when set (tests record the order of a tick's work).
    void (*stepProbe)(CorePlayer* player, const char* step) = nullptr;

    // ---- runtime services ----
    // Version of the running code, else level 0's, else level 0's timeline rule.
    uint8_t CurrentVersion() const;
    bool IsVersion8OrLater() const;
    // The interpreter sets the version of the code it runs (0: none runs).
    void SetCurrentVersion(uint8_t version) { runningVersion = version; }
    // Called by the interpreter every 65,536 actions.
    void CheckScriptTimeout();
    void SetQuitRequested(bool value) { quitRequested = value; }
    // Frees a block (at least pointer-sized: the list runs through the blocks' first bytes) once the
    // running code has finished with it.
    void FreeLater(void* block);
    void FlushDeferredFrees();
    bool HasDeferredFrees() const { return deferredFrees_ != nullptr; }
    // The ExternalInterface record, made from the collector on first use; null when that failed.
    struct ExternalCallbacks {
        uint8_t flags;
        // The registered callbacks: a collector reference (0 while none is registered).
        uint32_t callbackList;
        CorePlayer* player;
        // The registrations (ExternalCallbackList), made on the first.
        ValueArray* callbacks;
        // The container a host embeds the player in (ExternalInterface); none in the window player.
        ExternalContainer* container;
    };
    ExternalCallbacks* GetExternalCallbacks();
    // Writes "gcstats.txt" in the current directory from the collector's statistics.
    void WriteGcStats(GarbageCollector* collector);
    static int FormatGcStats(GarbageCollector* collector, char* out, int capacity);

    // ---- finished sounds ----
    // Called by the mixer, on any thread, while it holds the host's sound lock.
    void QueueSoundComplete(ClipRef* reference);
    // Each queued completion calls its Sound's onSoundComplete, on the user-interface thread.
    void DeliverSoundCompletions();
    int32_t PendingSoundCompletions();
    // Completions taken off the list and handed to their Sound objects since the player was built.
    uint32_t soundCompletionsDelivered = 0;
    // Applies to every sound the player plays, after the clips' own transforms.
    SoundTransform globalSoundTransform;

    // ---- dragging a clip with the mouse ----
    // Bounds are in the parent's pixels (times 20 for twips).
    void StartDrag(MovieStream* clip, bool lockCenter, bool hasBounds, int32_t left, int32_t top, int32_t right,
                   int32_t bottom);
    // On every mouse move while dragging; the mouse point (stage coordinates) may be corrected to the
    // clamped position.
    void UpdateDrag(Point* mouse);
    // One pan step of a zoomed view to a view point; the visible area stays inside the frame.
    void PanTo(int32_t x, int32_t y);
    void StopDrag();
    void UpdateDropTarget();

    // ---- window focus and view commands ----
    // The player's window gained or lost the keyboard focus.
    void SetWindowFocus(bool gained);
    // Marks that many units before the focused field's caret as an input method's composition (0 ends it).
    void SetFocusedFieldActive(int32_t composed);
    bool IsFocusedFieldTracking() const;
    // The "100%" and "Show All" commands of the window menu.
    void ViewAtActualSize();
    void ShowAll();
    // Shows the part of the movie (twips) of that size around that centre: at most 20 times enlarged,
    // kept inside the frame; one that covers the frame shows everything again.
    void SetZoomRect(int32_t width, int32_t height, int32_t centerX, int32_t centerY);
    // Scales the visible area by a 16.16 factor around a view point (null: the centre of the view).
    void ZoomBy(int32_t factor, const Point* point);

    // ---- quality and drawing ----
    // LOW, MEDIUM or HIGH; automatic quality goes off, best stays.
    void SetQuality(int32_t value);
    // Makes the offscreen buffer on first use and, with drawNow, draws the stage's invalid rectangles into
    // it. False when nothing can be drawn.
    bool RenderDirty(bool drawNow);
    // Draws what is due and copies the buffer (within rect, null: all of it) to the window; without a
    // buffer the window is filled with the background colour.
    void PaintRect(const Rect* rect);
    // Frees the stage's buffer; the next draw makes one of the drawable size.
    void ReleaseOffscreenBuffer();
    OffscreenBuffer* offscreenBuffer = nullptr;
    // Reported by Stage.width and Stage.height.
    int32_t stageWidth = 0;
    int32_t stageHeight = 0;
    DisplayObject* DragTarget() const { return dragTarget_; }
    const Rect& DragBounds() const { return dragBounds_; }

    // ---- context menu (player/CorePlayerMenu.cpp) ----
    // The model of the menu the window is about to show at a view point (keyboard: from the focus); the
    // movie's ContextMenu gets its onSelect first (version 7 and later) and may change the model and add
    // items, which customItems receives. The model lives until the next build.
    ContextMenuModel* BuildContextMenu(bool keyboard, int32_t x, int32_t y, CustomMenuItem** customItems,
                                       int32_t reserved);
    void FireMenuSelect(ContextMenuModel* model, CustomMenuItem** customItems, bool textMenu, int32_t kind,
                        bool keyboard, int32_t x, int32_t y);
    void ApplyContextMenu(ScriptObject* owner, ScriptObject* menu, CustomMenuItem** customItems, bool textMenu,
                          int32_t kind);
    // The caption as the menu shows it (AllocateMemory), or null when refused.
    char* CheckCustomMenuCaption(ScriptValue caption, CustomMenuItem* list, bool withoutAmpersands);
    // The 38 state words of the window's menus.
    const int32_t* ComputeMenuState();
    // The stream that plays the video file the root movie was made around; null for any other movie. The
    // player's commands and menus treat it as a movie of many frames.
    NetStream* VideoFileStream();
    // The window hands back the list of the last build; the player frees the one it held.
    void SetCustomMenuItems(CustomMenuItem* list);
    // Frees the list and lets its script values go.
    void FreeCustomMenuItems();
    // Calls a custom item's onSelect(clip, item), runs what it queued, then frees the list; false when
    // the item had nothing to call.
    bool SelectCustomMenuItem(CustomMenuItem* item);
    // Level 0 holds a movie whose header is read and whose status is 0.
    bool IsRootLoaded() const;
    // The link of the last text menu opened over one (null when none): its Open goes through the URL
    // queue as a new browser window under the field's sandbox, Copy link to the clipboard.
    const MenuLinkState* MenuLink() const { return menuLink_; }
    bool OpenMenuLink();
    bool CopyMenuLink();
    CustomMenuItem* customMenuItems = nullptr;
    // Stage.showMenu and the "showmenu" host command: false leaves only Settings and About.
    bool showMenu = true;

    // ---- events scripts observe through listeners ----
    // Calls broadcaster.broadcastMessage(event, args...) in every security domain whose global object
    // holds the broadcaster (a name, or a dotted path such as "System.IME"); the input flag withholds
    // the event from unprivileged domains while the settings panel is open. True when a domain's
    // broadcastMessage returned true.
    bool NotifyBroadcaster(const char* broadcaster, const char* event, const ScriptValue* args, int32_t argc,
                           bool input);
    // One broadcaster object: the arguments in reverse order, then the event name, on the operand stack.
    bool BroadcastMessage(ScriptObject* broadcaster, ScriptValue eventName, const ScriptValue* args, int32_t argc,
                          bool input);
    // A new native function object stored in object as the member name, with no property flags.
    ScriptObject* DefineNativeFunction(ScriptObject* object, const char* name, void (*handler)(NativeCall*),
                                       uint32_t index);

    // _global.System.useCodepage of the current security context: true when scripts' texts are in the
    // system code page rather than UTF-8.
    bool ReadUseCodepage();

    // ---- levels ----
    // Levels from this number up are the player's settings movies, which scripts cannot open.
    static constexpr int32_t kFirstReservedLevel = 0x7EFFFFFE;
    // The level a numeric load target names: from 2^28 up a level's number is no script integer but a
    // double.
    static int32_t TargetLevel(const ScriptValue& target);
    // The stream of a displayed level, made when absent (linked right after level 0). Without keep an
    // existing level's content is torn down first; level 0 holding a movie resets the player. Null on
    // refusal or when memory ran out.
    MovieStream* OpenLevel(int32_t level, bool keep, bool allowReserved);
    // Level 0 resets the player; another level is unlinked and destroyed; an absent one is ignored.
    void UnloadLevel(int32_t level);
    // The displayed level of a number, or null.
    MovieStream* FindDisplayedLevel(int32_t level) const;
    // The first level loaded from the URL (resolved as loads resolve it), compared without ASCII case.
    MovieStream* FindLevelByUrl(const char* text);
    // A library is going: importers forget it and their aliases to it stand for nothing.
    void ForgetImportsFrom(MovieStream* library);
    // Destroys every level but level 0, which is torn down in place.
    void ClearLevels();

    // ---- clips as scripts see them ----
    // The target path of a clip with "/" or "." separators (levels "_levelN", children by instance name);
    // true when it is not empty.
    bool GetTargetPath(CharBuffer* out, MovieStream* stream, char separator, bool stopAtLockRoot);
    // The dotted target path in a block of its own (AllocateMemory), "" when there is none; null only
    // when memory runs out.
    char* CopyDotTargetPath(MovieStream* stream);
    // Sets "$version" on a level's root script object outside any sandbox; with the flag, the object is
    // then stamped with the running security context.
    void SetVersionMember(MovieStream* level, bool stampWithRunningContext);
    // Handler masks changed somewhere: every timeline's root object takes its prototypes' handlers again.
    void UpdateHandlerMasks();
    // A handler request of the action queue: the clip's method for a clip event.
    void CallClipEventHandler(Timeline* clip, int32_t eventIndex);
    // A destroyed instance stops being the keyboard focus, the focused field and the drag target.
    void ForgetInstance(DisplayObject* instance);
    // The button, clip or text field that has the keyboard focus (the one Selection reports): key down
    // and key up methods reach only it.
    DisplayObject* focusObject = nullptr;
    // The last key event, and the key flags: bit 0 while key-down handlers run, bit 1 when they moved
    // the focus themselves (the key then does no navigation).
    KeyEvent keyRecord;
    uint8_t keyFlags = 0;
    static constexpr uint8_t kKeyHandlersRunning = 0x1;
    static constexpr uint8_t kKeyFocusSetByHandler = 0x2;

    // ---- keyboard focus and tab order (player/CorePlayerFocus.cpp) ----
    // An object reached with the keyboard and its bounds (stage sub-pixels, as the focus rectangle).
    struct TabFocus {
        DisplayObject* object = nullptr;
        Rect bounds;
        TabFocus() { bounds.SetEmpty(); }
    };
    // Directions of the arrow keys.
    static constexpr int32_t kFocusUp = 0, kFocusDown = 1, kFocusRight = 2, kFocusLeft = 3;
    // Button key conditions, then keyboard navigation, then the focused text field. True when one of
    // them took the key; handled (may be null) tells the same to the window.
    bool DispatchKey(const KeyEvent& key, bool* handled = nullptr);
    // Runs an edit on the focused field (false when there is none); *took is the edit's answer, whether it
    // may have changed the text. A changed text updates the bound variable and runs its name_changed, then
    // onChanged.
    bool EditFocusedField(bool (*edit)(TextFieldEngine*, const void*), const void* context, bool* took);
    // Tab, the arrows, Enter and space. wrap (may be null) receives 1 or -1 when Tab ran off an end.
    bool NavigateFocus(const KeyEvent& key, int32_t* wrap);
    void TabNext(bool backward, int32_t* wrap);
    void MoveFocus(int32_t direction);
    // Gives the focus to an object (null: none), as Selection.setFocus and the keyboard do.
    void SetFocus(DisplayObject* object);
    // Runs onKillFocus, onSetFocus and the Selection listeners for a change of the focus object.
    void ChangeFocus(DisplayObject* object);
    // The button state machine as if the mouse were over the object with the buttons, and the focus
    // rectangle around it.
    void SetFocusObject(DisplayObject* object, int32_t buttons, bool redrawNow);
    void SetFocusedTextField(DisplayObject* field);
    // A press away from the focused field: its caret and selection go, the focus-change handlers run with
    // no new object, and neither a field nor a tab-focus object keeps the focus.
    void TakeFocusFromField();
    // The window's press before its context menu: the caret goes to the field under the point (pixels).
    void FocusTextFieldAtPoint(int32_t x, int32_t y);
    // The middle button at a point (pixels) of an editable field: the field takes the focus and the caret
    // goes there, where the primary selection's text is pasted.
    void PastePrimarySelectionAt(int32_t x, int32_t y);
    // Enter or space on a tab-focused button presses and releases it.
    void PressTabFocus();
    // While the settings panel is up the movie's focus is put aside.
    void SaveFocus();
    void RestoreFocus();
    // The saved focus forgotten, not given back: the movie it was taken from is going.
    void DropSavedFocus();
    // The window gained or lost the keyboard focus; a loss drops the field's caret and the focus.
    void ClearFocus(bool gained);
    // The objects Tab may reach, depth first in display-list order; true when any has a tab index (then
    // only those are listed).
    bool CollectTabCandidates(PointerArray* out);
    // Whether an instance takes part in the tab order, and its tab index (-1 when none).
    bool IsTabCandidate(DisplayObject* instance, int32_t* tabIndex);
    // The candidates sorted into tab order: by tab index, else by xmin / 3 + 2 * ymin, ties in walk order.
    struct TabEntry {
        DisplayObject* object;
        Rect bounds;
        int64_t key;
    };
    // A new array of count entries (FreeMemory), null when there is none; anyIndexed tells whether the
    // keys are renumbered tab indexes.
    TabEntry* BuildTabOrder(int32_t* count, bool* anyIndexed);
    void FindDirectionalNeighbours(const TabFocus& current);
    bool ChooseNearer(const Rect& current, int32_t direction, const Rect& candidate, const Rect& best);
    // The candidate whose bounds equal the rectangle, or null.
    DisplayObject* FindCandidateAtRect(const Rect& bounds);
    TabFocus tabFocus;
    TabFocus previousTabFocus;
    // The object the last SetFocus asked for.
    DisplayObject* requestedFocus = nullptr;
    // Nearest candidate per direction of the last directional search.
    DisplayObject* directionalObjects[4] = {};
    Rect directionalRects[4];
    bool focusSaved = false;
    DisplayObject* savedFocus = nullptr;

    // The clip property numbered by its name (1 "_x" .. 22 "_ymouse"), or 0.
    int32_t ClipPropertyNumber(ScriptValue name) const;
    static constexpr const char* kVersionString = "WIN 8,0,22,0";

    PlatformContext* Host() const { return host_; }
    GarbageCollector* GetCollector() const { return collector_; }

    // The end-of-script hook: called with flag 0 at the start of Reset and after each tick's frames,
    // with flag 1 when the interpreter finishes its outermost run. Empty unless someone installs one.
    void (*endOfScriptHook)(CorePlayer* player, int32_t flag) = nullptr;

    // Frames the levels have advanced since the player was made (ticks come ten to a frame).
    uint32_t framesAdvanced = 0;
    // Root movies that entered their first frame as they started: no advance runs that frame.
    uint32_t firstFramesEntered = 0;
    // Where trace() lines go, with the version whose encoding the line is in; none by default (the player
    // has no output window).
    void (*traceSink)(const char* line, int32_t movieVersion) = nullptr;
    // Set by a corrupt tag stream and by the "quit" host command.
    bool quitRequested = false;
    // The root movie's own tags were found corrupt (the quit that follows is not the movie's wish).
    bool rootTagsCorrupt = false;
    // The root movie has shown its first frame.
    bool movieStarted = false;
    MovieStream* rootLevel = nullptr;
    MovieStream* lookupMovie = nullptr;
    // The movie whose data holds the running code (LookupVersionScope), null when none does.
    MovieStream* codeMovie = nullptr;
    // Set while code runs that no movie's data holds; FindCodeMovie then names none.
    bool alternateCode = false;
    // The movie whose data holds the block's code, or null. Built-in code a domain runs as its own (a
    // block queued under a derived context) has no movie of its own either.
    MovieStream* FindCodeMovie(const ActionBlock* block) const;
    SecurityManager securityManager;
    LoadedSoundRecord loadedSound;

    // The display tree (the player's own unless a test or tool attaches another).
    DisplayRoot* display = nullptr;
    // Script limits set by the movie.
    int32_t scriptRecursionLimit = 256;
    int32_t scriptTimeoutMs = 15000;
    // Nesting of the interpreter; above 0 while actions run. A run nested this deep aborts.
    int32_t interpreterDepth = 0;
    static constexpr int32_t kMaxNestedRuns = 256;
    // Version of the running action context, 0 when none runs.
    uint8_t runningVersion = 0;

    // Timelines whose streaming sound plays, and those whose clip loader still owes onLoadInit.
    PointerArray streamingTimelines;
    PointerArray loadInitTimelines;
    IntervalTimerManager* intervalTimers = nullptr;
    // Connections of native class 2341 to local TCP services; made on first use.
    LocalTcpConnections* localTcp = nullptr;
    LocalTcpConnections* LocalTcp();
    // The table by port: false when the port is open already or the connection fails; false when the
    // port is not open; the connection or null.
    bool OpenLocalSocket(int32_t port);
    bool CloseLocalSocket(int32_t port);
    LocalTcpClient* FindLocalSocket(int32_t port);
    // Colour ramps shared by identical gradients.
    GradientRampCache* gradientRamps = nullptr;
    LocalConnectionManager* localConnections = nullptr;
    FileReferenceManager* fileReferences = nullptr;
    // Services of the server-connection subsystem the tick runs; made with the player (the local
    // connections and file transfers above on first use).
    CameraList* cameras = nullptr;
    MicrophoneList* microphones = nullptr;
    SettingsStore* settingsStore = nullptr;
    SharedObjectList* sharedObjects = nullptr;
    NetSessionList* netSessions = nullptr;
    NetConnectionList netConnections;
    PolicyFileList* policyFiles = nullptr;

    // ---- frame state ----
    int32_t quality = kQualityHigh;
    bool autoQuality = false;
    int32_t ticksSinceQualityChange = 1000;
    bool bestQuality = false;
    int32_t soundBufferTime = 5;
    int32_t latenessRing[5] = {};
    int32_t ringIndex = 0;
    int32_t lateTicks = 0;
    int32_t earlyTicks = 0;
    int32_t countedTicks = 0;
    // 31-bit millisecond time at which the next clock-driven frame is due.
    int32_t nextFrameDue = 0;
    bool frameTimerRunning = false;
    // Set while level 0 executes its first frame, just before playback starts: that frame's stream
    // block must start the stream as the blocks of every later frame do.
    bool enteringFirstFrame = false;
    bool printing = false;
    // While not 0 (a print dialog runs), clicks, moves, the wheel and focus changes do not reach the movie.
    int32_t inputBlocked = 0;
    // The open print job (PrintJob.start succeeded, send not yet called), or null.
    PrintJobRecord* printJob = nullptr;
    bool modalDialogOpen = false;
    bool securityDialogPending = false;
    bool handlerMasksDirty = false;
    bool dragUpdatePending = false;
    bool panning = false;
    // Where the last pan step ended (view pixels).
    Point panAnchor;
    // The instance that took mouse events at the last tracked point, or null.
    DisplayObject* mouseTarget = nullptr;
    // A press was seen and its release not yet.
    bool buttonDown = false;
    // Last button state, -1 while the mouse is outside the view.
    int32_t mouseButtons = -1;
    // Last mouse position in stage coordinates.
    int32_t mouseX = 0;
    int32_t mouseY = 0;
    Rect zoomRect;
    // Low 4 bits: 0 showAll, 1 noBorder, 2 exactFit, 3 noScale; 0x10 left, 0x20 right, 0x40 top,
    // 0x80 bottom; 0x1000 the view at actual size keeps the scale mode.
    uint32_t scaleMode = 0;
    static constexpr uint32_t kScaleNoScale = 3;
    static constexpr uint32_t kScaleKeepAtActualSize = 0x1000;
    // 0 none, 1 over a link of a text field, 2 over selectable text.
    int32_t textCursorState = 0;
    bool cursorHidden = false;
    // Last cursor kind chosen.
    int32_t cursorKind = 3;
    // The edit text that has the keyboard, and the phase of its caret.
    DisplayObject* focusedTextField = nullptr;
    bool caretShown = false;
    bool focusedFieldActive = false;
    CharBuffer memoryClipboard;
    // The focused field, kept while a backward seek rebuilds the clip that holds it.
    SavedTextFocus savedTextFocus;
    // Focus rectangle of the tab-focus object, stage twips (empty when none is shown).
    Rect focusRect;
    // The player-wide _focusrect switch: focus rectangles are drawn around buttons and clips.
    bool focusRectFlag = true;
    bool resetting = false;
    // Set when the window player goes: nothing is drawn or focused any more.
    bool shuttingDown = false;
    // The settings panel is open: input reaches only the privileged movies (kept by the settings store).
    bool settingsPanelOpen = false;
    // Input handlers asked for the display to be updated at once (updateAfterEvent).
    bool displayUpdateRequested = false;

    // ---- script time limit ----
    int32_t scriptStartTime = 0;
    bool scriptAbort = false;
    bool timeoutCheckSuspended = false;
    bool modalQuestionOpen = false;
    // A string that joining makes longer than this (in 16-bit units) stops every script, as a time-out
    // does: a loop that doubles a string would take all memory long before the time check.
    int32_t stringLengthLimit = 1 << 24;
    // Values the operand stack holds at most (4 MB of words); far above what any real script keeps.
    static constexpr uint32_t kMaxOperandDepth = 1u << 20;

    ParsedUrl movieUrl;
    char* urlPrefix = nullptr;

    // ---- names (the intern table lives in the script engine) ----
    // The version of the movie that governs name lookup: its own version, else its timeline's.
    int LookupVersion() const;
    // Names are compared without case below version 7 of the lookup movie.
    bool IsLookupCaseSensitive() const { return LookupVersion() >= 7; }
    // Version of the code of the running frame.
    int RunningFrameVersion() const { return CurrentVersion(); }
    InternTable& Names() { return names_; }
    void InternWideString(ScriptValue* out, const uint16_t* text) { names_.InternWideString(out, text); }
    void InternStringValue(ScriptValue* out, ScriptString* string) { names_.InternStringValue(out, string); }
    // The interned string of the same text (the string itself when its text is new).
    ScriptString* InternString(ScriptString* string) {
        ScriptValue v;
        names_.InternStringValue(&v, string);
        return v.GetStringPointer();
    }
    void InternCString(ScriptValue* out, const char* text, int version) { names_.InternCString(out, text, version); }
    void InternName(ScriptValue* out, const char* text) { names_.InternCString(out, text, LookupVersion()); }
    // The UTF-8 text of a name value (kept with the name), or null.
    const char* NameText(ScriptValue name) const;
    void IntToName(ScriptValue* out, int32_t n) { names_.IntToName(out, n); }
    void GetClipEventName(ScriptValue* out, int index) { names_.GetClipEventName(out, index); }
    int FindClipEventIndex(ScriptValue name) { return names_.FindClipEventIndex(name); }
    int ClipEventIndexOfName(ScriptValue name) { return names_.ClipEventIndexOfName(name); }
    void SweepInternTables() { names_.Sweep(); }
    // The shared empty string: every empty string result is this one.
    ScriptString* EmptyString() const { return names_.EmptyString(); }

    // ---- values and objects ----
    void MakeNumberValue(ScriptValue* out, double x);
    // The interned name of a number's text (NaN reads 0 for version-7 lookups).
    void NumberToStringValue(ScriptValue* out, double x);
    void TypeOf(ScriptValue* out, ScriptValue value);
    ScriptObject* CreateScriptObject(uint32_t capacity);
    ScriptObject* CreateArray(uint32_t count);
    void AttachClass(ScriptObject* object, ScriptValue className, bool functionFlag);
    void AttachClassByName(ScriptObject* object, const char* className, bool functionFlag);
    // The interned name of a class the player names in its own code; the usual ones come ready made.
    void ClassNameValue(ScriptValue* out, const char* className);
    // The object-access test of the sandbox.
    bool MayAccessObject(const ScriptObject* object, int option);
    bool CanAccessObject(const ScriptObject* object, int option);
    // The server connections' part of the tick; true when a stream did work (video may have changed).
    // Public so that tests drive the connections as the frame routine does.
    bool ServiceNetConnections();
    // The context of the running code, and the one its new objects and requests are stamped with.
    SecurityContext* currentContext = nullptr;
    SecurityContext* currentSecondContext = nullptr;
    void SetSecurityContext(SecurityContext* context);
    void SetSecondSecurityContext(SecurityContext* context);
    // Both at once, as a switch of sandbox sets them.
    void SetSecurityContexts(SecurityContext* context, SecurityContext* second);
    // Tests may decide object access themselves; null leaves it to the sandbox.
    bool (*canAccessHook)(const ScriptObject* object, int option) = nullptr;
    // Whether the movie of the context may run a script URL or call the hosting page.
    bool CheckScriptAccess(SecurityContext* context);
    // Who may call out to the page: 0 unset (same domain from version 8, always before), 1 always,
    // 2 never, 3 same domain.
    int32_t scriptAccessMode = 0;
    // Verdicts of CheckScriptAccess for local movies and pages, by access column + 2 * (page + 3 * movie):
    // Y allows, N and X refuse, D refuses and asks the user to trust the movie's location, d refuses and
    // names the page's host.
    static constexpr char kScriptAccessTable[] = "DDNYDDNNNNYNNdNYXX";
    // The context of the page around the player; the standalone player has none (noPage set).
    void GetUrlSecurityContext(bool* noPage, SecurityContext** context, bool secondMode);
    // Whether trust prompts may be shown now.
    uint8_t promptsAllowed = 1;
    // The access-check byte the variable actions clear while they test scripting rights
    // (PlayerFlagScope).
    uint8_t accessCheckFlag = 1;
    // Pushes an argument for an event handler: a clip reference arrives as its object, and an object the
    // running code may not touch arrives as null. False when the stack could not take it.
    bool PushValueChecked(ScriptValue value);
    // Set while the player is being destroyed: waiting decisions are dropped, not reported.
    bool destroying = false;

    // ---- URL requests ----
    // Appends a request, or puts it in the place of one still queued for the same clip when the movie is
    // of version 8 or the kind replaces (video, movie and data loads).
    bool EnqueueUrlRequest(UrlRequest* request);
    void ClearUrlQueue();
    UrlRequest* urlQueueHead = nullptr;
    UrlRequest* urlQueueTail = nullptr;
    // Queues a browser window for the URL: "_blank" when forced, else the name, else "_self". False for an
    // empty URL or when memory ran out.
    int32_t OpenInBrowser(const char* url, const char* windowName, const uint8_t* postData, int32_t postLength,
                          int32_t method) {
        return OpenUrlInBrowser(url, windowName, postData, postLength, method);
    }
    bool OpenBrowserWindow(const char* url, const char* windowName, bool forceNewWindow);

    // ---- loads (player/CorePlayerLoads.cpp, player/CorePlayerReceivers.cpp) ----
    // A started load's sandbox and how it was accepted (1 a variables load allowed by a decision, 2 other).
    struct LoadJob {
        SecurityContext* context = nullptr;
        int32_t mode = 2;
    };
    // Starts one accepted request, then runs the actions it queued.
    void StartLoad(UrlRequest* request, bool permitted, SecurityContext* context);
    static void OnDeferredLoadDecided(DeferredLoadRequest* deferred, bool allowed);
    // Loads a library movie into the next hidden level, naming the referrer when one is given; its number.
    int32_t LoadIntoNewLevel(const char* url, const char* referrer, SecurityContext* context);
    int32_t nextHiddenLevel = 0;
    // Every URL the player fetches or opens passes here: refused, printed, a host command, a browser
    // window, or a load into a level or clip (the stream, which takes the job and the loader record).
    LoaderStream* GetURL(const char* url, const char* target, const uint8_t* postData, uint32_t postLength,
                         ScriptObject* targetObject, uint32_t kind, const char* headers, ClipLoadJob** loader,
                         SecurityContext* context, LoadJob** job, bool queued, uint32_t extra);
    LoaderStream* LoadIntoTarget(const char* url, ScriptValue target, const uint8_t* postData, uint32_t postLength,
                                 uint32_t kind, const char* headers, ClipLoadJob** loader, LoadJob** job, bool queued,
                                 uint32_t extra);
    // Creates and starts the platform's stream for a URL and target; null when the load is refused.
    LoaderStream* OpenStream(const ParsedUrl& url, ScriptValue target, const uint8_t* postData, uint32_t postLength,
                             const char* headers, uint32_t kind, ClipLoadJob** loader, LoadJob** job,
                             const char* reportUrl);
    // The target text of a clip load (getURL with the clip bit, MovieClipLoader): a clip's slash path or a
    // level name (the clip bit cleared); the text as given without a kind; null to drop the request.
    // The caller frees the result.
    char* ResolveUrlTarget(const char* text, Timeline* current, uint32_t* kind);
    // Print requests are consumed here; true when the URL was one.
    bool HandlePrintUrl(const char* url, const char* target);
    // The movie stream a load delivers into, by kind and target; null when none can be made.
    MovieStream* CreateReceiverFor(LoaderStream* stream);
    MovieStream* CreateClipLoadTarget(MovieStream* clip);
    void ReplaceClipWithMovie(MovieStream* clip, bool withPlaceholder);
    MovieStream* CreateVariablesReceiver(ScriptValue target);
    // Data for a Sound object (request kind 0x2000): held until the end, then given to loadedSound.
    MovieStream* CreateSoundStream(ScriptValue target);
    MovieStream* CreateTextReceiver(ScriptValue target);
    MovieStream* CreateLevelStream(int32_t number);
    MovieStream* FindLevel(int32_t number) const;
    MovieStream* hiddenLevels = nullptr;
    // The loader callbacks' side in the player.
    void OnStreamData(LoaderStream* stream, const uint8_t* bytes, int32_t count);
    void OnStreamComplete(LoaderStream* stream);
    void ReportCallFailure(LoaderStream* stream);
    // A MovieClipLoader event of a stream (0 start, 1 complete, 2 progress, 3 error).
    void RaiseClipLoaderEvent(LoaderStream* stream, int event);
    // Calls object.name(args...) at once, its result dropped.
    void CallEventMethod(ScriptObject* object, const char* name, const ScriptValue* args, int argc);
    // Where load workers post their records; the core has no queue, so its network loads fail to start.
    virtual PostedMessageQueue* StreamMessageQueue() { return nullptr; }
    virtual uint32_t FirstStreamMessage() const { return 0; }
    // Routes one posted load record (message number and its record) to its stream; frees the record.
    void HandleStreamMessage(uint32_t message, uint64_t record);
    // A corrupt tag: in the root movie it ends the program; in a loaded movie it fails that load, and
    // the movie is unloaded after the frame.
    void ReportCorruptTag(Timeline* timeline);
    void ProcessCorruptLoads();
    PointerArray corruptLoads;
    // A loaded movie goes: the player's lists and the loads delivering to it forget it.
    void ForgetLoadedMovie(MovieStream* movie);
    // The clip whose click asked for a browser window and the context it ran under; taken by the request.
    Timeline* clickOrigin = nullptr;
    SecurityContext* clickContext = nullptr;
    // The _global of the running code's security domain: the current context's, else the player's.
    ScriptObject* GetGlobalObject() const {
        ScriptObject* own = currentContext != nullptr ? currentContext->GlobalObject() : nullptr;
        return own != nullptr ? own : global_;
    }
    void SetGlobalObject(ScriptObject* global);
    // As above; with create set, a missing _global is built first (none without a context or player
    // global is possible only when building fails).
    ScriptObject* GetGlobalObject(bool create);
    // Builds _global for the current security context by running the class-definition movie.
    bool InitGlobals();
    // The level number of the class-definition movie while it runs: never anyone's _root or target.
    static constexpr int32_t kClassMovieLevel = 15999;
    bool buildingGlobals = false;
    // Keeps a domain's _global or class registry alive as long as the player.
    bool KeepForDomain(ScriptObject* object);
    // The capabilities query string servers receive ("A=t&SA=t..."), remade while _global is built.
    void UpdateCapabilitiesString();
    const char* CapabilitiesString() const { return capabilitiesString.Data() != nullptr ? capabilitiesString.Data() : ""; }
    CharBuffer capabilitiesString;

    // ---- native binding (script/NativeBinding.cpp, script/ObjectNatives.cpp) ----
    // A native function object of (class id, method index); the constructor form carries a prototype.
    ScriptObject* MakeNativeFunction(uint32_t id, int32_t index, bool constructor, ScriptValue* out);
    // Makes the prototype of the running domain's class (a member of _global) the object's __proto__,
    // with the attributes added to do-not-enumerate and do-not-delete; nothing before the class exists,
    // and never for the class's prototype itself.
    void InheritFromClass(ScriptObject* object, const char* className, uint32_t attributes);
    bool RegisterClass(const char* symbol, ScriptObject* cls);
    ScriptObject* FindRegisteredClass(const char* symbol);
    // Pushes a value, an object the running code may not access becoming null.
    void PushCheckedValue(ScriptValue value);
    // BroadcastMessage with the event name interned under the lookup movie's version.
    bool BroadcastMessageByName(ScriptObject* object, const char* event, const ScriptValue* args, int argc,
                                bool userInput);

    // ---- members and variables (script/Variables.cpp) ----
    // Member reads as scripts see them; found or not. memberFlags bit 0 honours __resolve. holder, when
    // given, receives the object below the one on whose prototype chain the name was found.
    bool GetMember(ScriptObject* object, ScriptValue name, ScriptValue* out, int memberFlags,
                   ScriptObject** holder);
    bool GetMemberStrict(ScriptObject* object, ScriptValue name, ScriptValue* out, int memberFlags,
                         ScriptObject** holder);
    // The strict read when the lookup movie's names are case-sensitive, else the plain one.
    bool GetMemberByCaseRule(ScriptObject* object, ScriptValue name, ScriptValue* out, int memberFlags,
                             ScriptObject** holder);
    bool GetMemberByName(ScriptObject* object, const char* text, ScriptValue* out, int memberFlags,
                         ScriptObject** holder);
    // ---- target paths (script/TargetPaths.cpp) ----
    // The object a target path names from a scope object, or null. flags bit 0: ':' is an ordinary
    // character; bit 1: clips only, no member reads.
    ScriptObject* ResolveTarget(ScriptObject* from, const char* path, int flags);
    // The clip a path names from a clip (null: level 0), or null when it names none or no clip.
    Timeline* FindTarget(Timeline* from, const char* path);
    // FindTarget, then the access check of the running code for a mode (0 most actions, 1 set-target
    // and variable targets, 2 always allowed).
    Timeline* FindTargetChecked(Timeline* from, const char* path, int mode);
    // The clip of a "target:name" text and where the name starts (*namePosition, 0 without a target
    // part); from null means level 0. The clip may be null when the target part names none.
    Timeline* SplitTargetPath(const char* text, Timeline* from, int32_t* namePosition);
    // A frame text ("3", "label", "clip:label", "_root:3") as a clip and a 0-based frame; null when
    // it names no clip, a clip the code may not script, or no frame.
    Timeline* ResolveFrameTarget(const char* text, Timeline* from, int32_t* frame);
    // The last separator of a variable path under the running code's rules (only ".scroll" and
    // ".maxscroll" count as dot separators under version-4 rules), or null.
    const char* FindLastPathSeparator(const char* path) const;
    // "_level0/a/b:name" for a variable seen from a clip; the caller frees the text. Never null
    // unless memory ran out.
    char* MakeVariablePath(Timeline* from, const char* text);
    // The same for a name value; null for a value without text.
    char* MakeVariablePathOfName(Timeline* from, ScriptValue name);
    // Where the variable part of a name's 16-bit text begins, by the rule of FindLastPathSeparator; -1
    // when the name has no separator.
    int32_t FindVariableSeparator(ScriptValue name) const;
    // The symbolic form when the target part names no clip: levels, segments and ".." worked out as
    // text.
    char* MakeAbsoluteVariablePath(Timeline* from, const char* text);
    // The variable as text (null when there is none); the caller frees it.
    char* GetVariableAsText(ScriptObject* scope, const char* name);
    char* GetVariableText(Timeline* from, const char* path);
    // The query of a level's URL ("movie.tvx?a=1&b=2") as string variables of the level's root object,
    // set under the object's sandbox; a URL without '?' sets nothing.
    void LoadQueryVariables(MovieStream* stream, const char* url, int32_t version);
    // While set, lock-root clips do not end the climb to a root (older targets of getURL and set target).
    bool legacyTargetSwitch = false;
    // Target paths longer than this many components name nothing.
    static constexpr int kMaxPathComponents = 256;

    // ---- clip properties (player/ClipProperties.cpp) ----
    static constexpr int32_t kClipPropertyCount = 22;
    // A numbered clip property; false (value untouched) for a clip without movie or instance, false
    // and undefined for a number outside the table.
    bool GetClipProperty(Timeline* clip, int32_t index, ScriptValue* out);
    bool GetGeometryProperty(DisplayObject* instance, int32_t index, ScriptValue* out);
    // The property as a number (0 when the clip has none).
    double GetClipPropertyNumber(Timeline* clip, int32_t index);
    // The set-property entry for script values; a null clip is ignored.
    void SetClipPropertyByIndex(Timeline* clip, int32_t index, ScriptValue value);
    void SetClipPropertyFromValue(Timeline* clip, int32_t index, double value);
    // The numeric setter of the properties 0-18.
    void SetClipProperty(DisplayObject* instance, int32_t index, double value);
    // The index of a name beginning with '_' in the property table, else -1.
    int32_t BuiltInPropertyIndex(ScriptValue name) const;
    // "LOW", "MEDIUM", "HIGH" or "BEST"; null for an unknown quality.
    const char* GetQualityName() const;
    // LOW, MEDIUM, HIGH, AUTOLOW, AUTOMEDIUM, AUTOHIGH or BEST in any case; false changes nothing.
    bool SetQualityByName(const char* name);
    // The new clip, or null (no source, no instance, a level's own timeline, a depth outside
    // 0..0x7efffffd).
    Timeline* DuplicateMovieClip(Timeline* source, ScriptValue name, int32_t depth, ScriptObject* initObject);
    // Between a clip's space and the root's (stage's with toStage), twips.
    void LocalToGlobal(DisplayObject* instance, Point* point, bool toStage);
    void GlobalToLocal(DisplayObject* instance, Point* point, bool toStage);
    void GetGlobalBounds(DisplayObject* instance, Rect* out, bool toStage);
    // The clip's matrix to the root (and the stage with toStage), through the matrices of the bitmap
    // caches on the way (the clip's own cache only with ownCache).
    void GetRootMatrix(DisplayObject* instance, TransformMatrix* out, bool toStage, bool ownCache = true);
    // The objects a variable is looked up in, innermost first, null-terminated; list holds
    // kMaxScopeObjects + 1 entries. Returns the count.
    static constexpr int kMaxScopeObjects = 16;
    int BuildScopeChain(Timeline* timeline, ScriptObject** list);
    bool GetVariable(Timeline* timeline, ScriptValue name, ScriptValue* out, ScriptObject** scope, int memberFlags);
    // Remembered lookup paths (fast paths): the holder's entry of a read made before from the same
    // start, when nothing on its path changed since; null otherwise. Remember... records a read just
    // made the long way when every step of it was plain.
    // A call also learns, as the long way tells it, the object before the holder (lacking, set from
    // version 7 when the path has one) or the scope object the variable was found in (scope).
    // used: the path that answered (until the next remembered read).
    ScriptProperty* RecallMemberEntry(ScriptObject* object, ScriptValue name, bool strict,
                                      ScriptObject** lacking = nullptr, const LookupPath** used = nullptr);
    // watchedEnd: the read delivers a watched entry as DeliverProperty does (ReadMember), so a path
    // ending at one is kept too, for RecallMemberRead alone.
    void RememberMemberPath(ScriptObject* object, ScriptValue name, bool strict, bool watchedEnd = false);
    // RecallMemberEntry for ReadMember: also the entry of a path ending at a watched entry, its holder
    // then set in watchedHolder (the entry is to be delivered through DeliverProperty).
    ScriptProperty* RecallMemberRead(ScriptObject* object, ScriptValue name, bool strict, ScriptObject** lacking,
                                     ScriptObject** watchedHolder);
    ScriptProperty* RecallVariableEntry(Timeline* timeline, ScriptValue name, ScriptObject** scope = nullptr,
                                        const LookupPath** used = nullptr);
    // Call sites (LookupPaths.h): the function a call record at site called the last time, when the
    // read that found it would find it again (a method from receiver; a variable from the top frame,
    // with the scope object it is found in, as RecallVariableEntry tells it); null otherwise.
    // LackingOnCallSite: the object before the holder, as RecallMemberEntry reports it.
    ScriptFunction* RecallCallSite(const CallSite& site, const uint8_t* record, ScriptObject* receiver,
                                   Timeline* target, ScriptValue name, ScriptObject** scope);
    ScriptObject* LackingOnCallSite(const CallSite& site, ScriptObject* receiver, ScriptValue name);
    // As RecallCallSite, for a callee of any kind (a native too).
    ScriptObject* RecallCallee(const CallSite& site, const uint8_t* record, ScriptObject* receiver, Timeline* target,
                               ScriptValue name, ScriptObject** scope);
    void RememberVariablePath(ScriptObject* const* list, int n, ScriptValue name);
    void SetVariableByPath(Timeline* timeline, ScriptValue name, ScriptValue value);
    bool DeleteVariable(Timeline* timeline, ScriptValue name);
    bool MayScriptClip(Timeline* clip, int mode);

    // ---- calls (script/CorePlayerCalls.cpp) ----
    // Calls a function: native ones at once, script ones by pushing their frame (then 1 is returned
    // and the interpreter runs it). Consumes argc operands and leaves one result; once scripts are
    // aborted nothing runs, and the result is undefined.
    int CallMethod(ScriptObject* object, void* target, ScriptValue methodName, int argc, int construct,
                   ScriptObject* function, int lookupMode, int constructEvent);
    // CallMethod's two halves for a method of an object by a non-empty name: the lookup (the method's
    // value and whether it was found; holder, unless null, the object of the prototype chain it was
    // found on), and the call of what the lookup found (argc already within the stack's count).
    bool LookUpMethod(ScriptObject* object, ScriptValue methodName, int lookupMode, ScriptValue* functionValue,
                      ScriptObject** holder);
    int CallFound(Timeline* target, bool found, ScriptValue functionValue, ScriptValue thisValue,
                  ScriptObject* holder, int argc, int construct, ScriptObject* function, int constructEvent);
    // As CallMethod, and a pushed frame is run at once so that the result is on the operand stack.
    // Called from outside every run, the call is the outermost run, its script clock started at
    // startedAt (read where the run starts when null).
    int CallMethodAndRun(ScriptObject* object, void* target, ScriptValue methodName, int argc, int construct,
                         ScriptObject* function, int lookupMode, int constructEvent,
                         const int32_t* startedAt = nullptr);
    int CallMethodByName(ScriptObject* object, void* target, const char* methodName, int argc, int construct,
                         ScriptObject* function, int lookupMode, int constructEvent);
    // A function object called with `this` undefined and the argc arguments on the stack (the first on
    // top), as CallMethod(nullptr, target, <no name>, argc, 0, function, 0, 0) calls it: the same frame,
    // result and aborts, without the name and receiver lookups when the function is a script function
    // its frame can be pushed for at once. Timers and native callbacks (a sort's compare) call through it.
    int CallFunctionObject(ScriptObject* function, void* target, int argc);
    // RunActions(1) for the call frame just pushed on top, from native code inside a run: when the
    // frame's body has a decoded form, registers of its own and nothing whose state lives only in one
    // block's run (targets set, skipped records), it runs here without the run loop, and whatever it
    // meets that is not its own return goes on through RunActions as before. Given number, a double
    // the body returns unboxed is handed back there (true), its slot on the stack left undefined.
    bool RunPushedCall(double* number = nullptr);
    // A call record (callFunction: name and count; callMethod: name, object and count) that calls a
    // plain script function found through a remembered lookup path in the running sandbox: its frame
    // is pushed as CallMethod would push it, with less work. The record's operands are the top
    // `onStack` values of the operand stack (then dropped), or none when the caller read them from
    // the push before the record; the arguments lie below. False, with nothing changed, for any
    // other call: CallMethod takes those.
    // The record's address (site) finds what the record called the last time (RecallCallSite); null
    // for none. A caller that keeps a record's CallSite itself hands it in with the record.
    bool CallPlainFunction(Timeline* target, bool method, ScriptValue name, uint32_t countWord, uint32_t objectWord,
                           uint32_t onStack, const uint8_t* site = nullptr);
    // With listBody false the body's block is set in the frame but queued on no list and linked into no
    // clip's chain: the caller runs it bare and gives it its list before anything may look (GiveBlocks
    // in the decoded form).
    bool CallPlainFunction(Timeline* target, bool method, ScriptValue name, uint32_t countWord, uint32_t objectWord,
                           uint32_t onStack, CallSite& site, const uint8_t* record, bool listBody = true,
                           bool knownAsked = false);
    // CallPlainFunction's call when its site knows a plain callee (CallSite::plainVersion) and meets the
    // same name: 1 entered, 0 declined (CallMethod's), -1 the site knows nothing for this call or the
    // callee is not the one remembered (CallPlainFunction with knownAsked then takes the long way).
    // With listBody false the callee is mostly entered as a light record (PlainFrames.h), told by 2:
    // the caller completes it before anything may look at its frame.
    // Only what the callee's identity and the remembered name decided is skipped.
    int EnterKnownCallee(Timeline* target, bool method, ScriptValue name, uint32_t countWord, uint32_t objectWord,
                         uint32_t onStack, CallSite& site, const uint8_t* record, bool listBody);
    // A method call record (name, object and count, as CallPlainFunction takes them) whose site
    // remembers a native it may run in place (DirectNatives.h): the native has run and its result
    // replaced the operands and arguments. False, with nothing changed, for any other call.
    bool CallNativeDirect(Timeline* target, ScriptValue name, uint32_t countWord, uint32_t objectWord, uint32_t onStack,
                          CallSite& site, const uint8_t* record);
    // CallMethod's frame for a script function read as plain or keeping its locals in the frame (the
    // argc arguments on the operand stack, the first on top): pushed as a plain call's, its body queued.
    // False, with nothing changed, when the function needs the general frame.
    bool PushCallFrameAsPlain(ScriptFunction* script, Timeline* target, ScriptValue thisValue, ScriptObject* holder,
                              int argc);
    // Locals a call keeps in its frame (ScriptFrame::localsInFrame): ReadFrameLocal answers a read of
    // one of them by name (false for any other name, and for "super", which needs the object);
    // SettleFrameLocalsFor builds the top frame's locals object before a lookup of the name would
    // miss it; SettleFrameLocals builds it in any case.
    bool ReadFrameLocal(ScriptFrame* frame, ScriptValue name, ScriptValue* out);
    void SettleFrameLocalsFor(ScriptValue name);
    void SettleFrameLocals(ScriptFrame* frame);
    // A method of an object of the settings sandbox looked up with no sandbox running; taken only when
    // it is built-in code (defined while _global was built).
    bool FindBuiltInMethod(ScriptObject* object, ScriptValue name, ScriptValue* out, int lookupMode,
                           ScriptObject** holder);
    // The arguments array of the running frame: its arguments, callee and caller.
    ScriptObject* MakeArgumentsArray(ScriptFrame* frame);
    // Gives a newly placed clip its script class and runs its construct event.
    void ConstructClipClass(Timeline* clip);
    // Whether a value is an instance of a constructor through prototypes and interfaces.
    bool IsInstanceOf(ScriptValue value, ScriptValue constructor);
    // Pushes the enumerable names of an object and its prototypes, each name once.
    void PushEnumerableNames(ScriptObject* object);
    void PushPendingValue(const ScriptValue& value);
    int OperandCount() const;
    ValueArray* OperandStack() { return operands_; }
    // A new script function stamped with the current security contexts; null on failure.
    ScriptFunction* CreateFunctionObject();

    // ---- the interpreter (script/Interpreter.cpp) ----
    bool ScheduleActionLists();
    void PushFrame(ScriptFrame* frame);
    // Pops and destroys the top frame; popping the last one is the collector's safe point.
    void PopFrame();
    // The operand stack holds no references of its own. A value it cannot store (at its depth limit,
    // or out of memory) stops every script, as an overlong string does: code after a lost push would
    // read wrong values.
    bool PushValue(ScriptValue value) {
        if (operands_->Count() < kMaxOperandDepth && operands_->Push(value)) return true;
        scriptAbort = true;
        return false;
    }
    void PopValue(ScriptValue* out) { *out = operands_->Pop(); }
    void DropValue() { operands_->Pop(); }
    bool UsesVersion4Rules() const;
    // True when no frame runs or the running frame's version is 6 or more.
    bool IsVersion6OrLater() const;
    // Queues a DoAction tag's code (size: the bytes of the tag body) on the main list.
    bool QueueClipActions(const uint8_t* code, int32_t size, Timeline* clip);
    void CancelClipActions(Timeline* clip);
    ScopeEntry* PushScope(ScriptObject* object, ScopeEntry* chain, uint32_t start, uint32_t end);
    // The four action lists: init, construct, main and deferred.
    ActionList* InitList();
    ActionList* ConstructList();
    ActionList* MainList();
    ActionList* DeferredList();
    // Pops every frame and empties the player's own lists (before the collector goes).
    void ReleaseActionLists();
    // Part of the reset on opening a movie: lifts the abort flag and reopens the lists an abort closed.
    void ResetActionQueues();

    // ---- conversions (script/ValueConversion.cpp) ----
    char* ValueToString(ScriptValue value);
    void ValueToCharBuffer(ScriptValue value, CharBuffer* out);
    void ValueToStringObject(ScriptValue* out, ScriptValue value);
    void ValueToName(ScriptValue* out, ScriptValue value);
    double ValueToNumber(ScriptValue value, int mode);
    int ValueToBoolean(ScriptValue value);
    bool ToPrimitive(ScriptValue value, ScriptValue* out, int hint);
    ScriptObject* ValueToObject(ScriptValue value);
    // The eight doubles of a ColorTransform object (native kind 0x25); false for any other value.
    bool GetColorTransformOf(ScriptValue value, ColorTransformObjectData* out);
    bool WrapPrimitive(ScriptValue value, ScriptValue* out);
    int LooseEquals(ScriptValue a, ScriptValue b);
    int LessThan(ScriptValue a, ScriptValue b);
    // Calls the object's method by name with no arguments; the result, undefined when none.
    bool CallConversionMethod(ScriptObject* object, const char* methodName, ScriptValue* out);
    // The string of a followed by the string of b.
    void ConcatenateValues(ScriptValue* out, ScriptValue a, ScriptValue b);
    // count 16-bit units of a string from start (already clamped).
    void SubstringValue(ScriptValue* out, ScriptString* string, int32_t start, int32_t count);
    int32_t RandomBelow(int32_t n);

    // ---- interpreter state ----
    ScriptFrame* topFrame = nullptr;
    int32_t frameDepth = 0;
    // Where call frames are taken from first (ScriptFrame::Create); a root of the collector.
    FrameStack* frameStack = nullptr;
    // Emptied frames kept for the next calls (ScriptFrame::Create and Dispose); the player's root
    // range keeps them alive.
    static constexpr int32_t kSpareFrames = 16;
    ScriptFrame* spareFrames[kSpareFrames] = {};
    int32_t spareFrameCount = 0;
    // The getter and setter behind every frame's "arguments", made once: they read the running
    // frame, so all frames share them. Counted while the player holds them.
    ScriptObject* argumentsAccessors[2] = {};
    // Values thrown and not yet caught; a collector root like the operand stack.
    ValueArray* thrownValues = nullptr;
    // The strings of literal texts pushed by the fast paths, by code position; made at the first such push.
    LiteralTexts* literalTexts = nullptr;
    // The same for the class-definition movie's texts, kept across boots; made at its first such push.
    ClassMovieTexts* classMovieTexts = nullptr;
    uint16_t actionCounter = 0;
    // Off, every record runs through its general handler: the integer shortcuts and fused pairs are
    // checked against that path. Read when a block starts (and by a call defining "arguments").
    bool scriptFastPaths = true;
    int32_t pendingCompletion = 0;  // 0 none, 1 an exception is thrown, 2 a return passes finally blocks
    uint32_t constructionClock = 0;
    int nativeNesting = 0;
    // Above 0 while a movie's first-frame actions run at once (the class-definition movie): named
    // functions defined then go to the target, never into a function's locals.
    int32_t immediateRuns = 0;

    // The bound-variable table of text fields; null while no field is bound. It maps the path name of every
    // clip member assigned since the last flush to the member's cell: the changes the fields still owe.
    NameTable* boundVariables = nullptr;
    bool hasVariableBindings = false;
    // The fields bound to each variable path; made when the first field binds.
    VariableBindings* variableBindings = nullptr;
    VariableBindings* EnsureVariableBindings();
    // The case rule of the movie that governs name lookup; false when none does.
    bool NameLookupCaseSensitive() const;
    // Sets the variable at an absolute path to a string under the target's version rules.
    void SetVariableString(Timeline* target, const char* path, const char* text);
    // Gives every field bound to the cell's path name the value's text.
    void UpdateBoundFields(ScriptValue name, ScriptValue value);
    // Applies the pending change of one variable now.
    void RefreshBoundTextFields(const char* path);
    // Applies every pending change; a flush asked for while one runs does nothing.
    void FlushVariableUpdates();
    int32_t variableFlushDepth = 0;
    // After a clip's name changes: the variables of the clips of its subtree leave their old paths (their
    // pending changes dropped), and every field in it binds again under its new path.
    void RebindTextFieldsUnder(DisplayObject* instance);
    // The fields bound to a clip variable get the empty text.
    void ClearBoundFields(Timeline* clip, ScriptValue name);

private:
    bool ReadMember(ScriptObject* object, ScriptValue name, ScriptValue* out, int memberFlags, ScriptObject** holder,
                    bool strict);
    // _xscale, _yscale and _rotation under version-4 rules: the matrix changes directly in 16.16.
    void SetVersion4Transform(DisplayObject* instance, int32_t index, double value);
    bool DeliverProperty(ScriptObject* holder, ScriptProperty* p, ScriptObject* receiver, ScriptValue name,
                         ScriptValue* out);

    // The lists of a player without a display root, and the construct list.
    ActionList ownLists_[4];

    // The script engine's part of the player: names, operand stack, collector observer.
    void InitScriptEngine();
    void DestroyScriptEngine();
    // Whether a timeline other than the sync timeline waits for its own lagging streaming sound.
    bool WaitsForStreamSound(Timeline* timeline, Timeline* syncTimeline) const;
    // Step 9 of the tick: the first playing streaming sound sets the number of frames due.
    Timeline* SynchroniseStreamSound(int32_t now, int32_t period, int32_t* frames);
    void AdvanceTimelines(Timeline* syncTimeline);
    void SendLoadInitEvents();
    void AdjustQuality(int32_t now, int32_t period);
    void SendPendingRemoteCalls();
    // The cameras, microphones, sessions, connections and shared objects go (reset and destruction).
    void CloseServerServices(int32_t saveFlag);
    void InitSoundCompletions();
    void InitPropertyNames();
    // Calls onSoundComplete on the Sound object behind a reference, when it still exists.
    void DeliverSoundComplete(ClipRef* reference);
    void DestroySoundCompletions();

    // Finished sounds: a native array, changed only under the host's sound lock, that the collector
    // scans as a root so that the references stay alive until they are delivered.
    struct SoundCompletionList;

    PlatformContext* host_;
    GarbageCollector* collector_ = nullptr;
    CollectorRoot* collectorRoot_ = nullptr;
    DisplayRoot* ownDisplay_ = nullptr;
    MovieStream* level0_ = nullptr;
    void* deferredFrees_ = nullptr;
    // Kept alive by the player's own root range.
    ExternalCallbacks* externalCallbacks_ = nullptr;
    void ReadCustomMenuItems(ScriptObject* list, ScriptObject* owner, CustomMenuItem** out);
    // Replaces the link state with the link of the edit text under the point, or none.
    void TakeMenuLinkAt(Point point);
    ContextMenuModel contextMenu_;
    int32_t menuState_[kMenuStateWords] = {};
    // onSelect, clip and item of each custom item of the current list: a collector root.
    ValueArray* menuValues_ = nullptr;
    MenuLinkState* menuLink_ = nullptr;
    // The 22 clip property names with their numbers.
    NameTable* propertyNames_ = nullptr;
    DisplayObject* dragTarget_ = nullptr;
    Point dragMouse_;
    Rect dragBounds_;
    SoundCompletionList* soundCompletions_ = nullptr;

    // The player's fields are a root; the observer forgets unreached names before a sweep.
    PlayerCollectorObserver* collectorObserver_ = nullptr;
    InternTable names_{this};
    ValueArray* operands_ = nullptr;
    ScriptObject* global_ = nullptr;
    // Every domain's _global and class registry, a collector root.
    ValueArray* domainObjects_ = nullptr;
};

// The 31-bit millisecond time the player keeps (frame due time, script start).
int32_t PlayerMilliseconds();
// Wrap-safe difference a - b of two 31-bit millisecond times, in -2^30..2^30-1.
inline int32_t MillisecondsBetween(int32_t a, int32_t b) {
    return static_cast<int32_t>((static_cast<uint32_t>(a) - static_cast<uint32_t>(b)) << 1) >> 1;
}

}  // namespace tvx
