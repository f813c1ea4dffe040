// The standalone program: the one application object (the most derived player), its main window, the
// choice of the first movie (named on the command line, appended to the program's own file, or none),
// the message loop and the order of teardown.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

#include "host/MenuBarStrip.h"
#include "host/WindowPlayer.h"
#include "sys/SystemWindow.h"

namespace tvx {

// The window's title.
extern const char kPlayerTitle[];

// The 8 bytes that end a projector: a magic word, then the appended movie's length, little-endian.
constexpr uint32_t kProjectorMagic = 0xFA123456u;
constexpr int32_t kProjectorTrailerSize = 8;

enum class ProjectorTrailer {
    kNone,      // no trailer: an ordinary program file
    kMovie,     // a movie of movieLength bytes starts at movieStart
    kTooLong,   // the trailer claims more bytes than the file holds before it
};

// Looks at the end of an open file of fileSize bytes.
ProjectorTrailer ReadProjectorTrailer(std::FILE* file, int64_t fileSize, int64_t* movieStart, uint32_t* movieLength);
// The same for the file at path, opened and closed here; fileSize is -1 when it cannot be read.
ProjectorTrailer ReadProjectorTrailerOfFile(const char* path, int64_t* fileSize, int64_t* movieStart, uint32_t* movieLength);
// Why a trailer claiming length bytes of a file of fileSize bytes is refused.
std::string ProjectorTrailerTooLong(uint32_t length, int64_t fileSize);

// The application's own commands (menu 602); the player's commands are WindowPlayer's.
enum : int32_t {
    kCmdOpen = 20002, kCmdExit = 20007, kCmdAboutApp = 20017, kCmdCreateProjector = 20047,
    kCmdFullScreen = 20048, kCmdLeaveFullScreen = 20050, kCmdClose = 20051,
    // The player's Low to High quality commands, run by the window player.
    kCmdQualityLow = 20035, kCmdQualityHigh = 20037,
    kCmdFirstRecent = 20092, kCmdLastRecent = 20100, kCmdRecentSeparator = 20101,
    // The bar's titles opened by their keys (File, View, Control, Help); ours, not the menu's.
    kCmdBarFirst = 20200,
};
constexpr int32_t kMaxRecentMovies = 9;
// Where the recent movies are kept (RecentMovie1 .. RecentMovie9, most recent first).
extern const char kPlayerRegistryKey[];

// The name a movie is remembered by: a local file by its absolute path (against the working folder), a
// URL as given but without user name and password. False when there is nothing to remember.
bool RecentMovieName(const char* given, const std::string& workingFolder, std::string* out);
// The location typed into Open: without the blanks around it, unless a file is named so as typed.
std::string TypedLocation(const std::string& typed);

class DeviceFont;
class OpenedMovieStream;
class PopupMenu;

class StandaloneApp : public WindowPlayer {
public:
    explicit StandaloneApp(PlatformContext* host);
    ~StandaloneApp() override;

    // Makes the main window and opens the first movie: the named one, else the one appended to the program
    // file at executablePath (when it carries a trailer). False when the window could not be made, or
    // the program's own trailer is refused (error says why).
    bool CreateMainWindow(const char* movieName, const char* executablePath);
    void SetFullScreen(bool on);
    void ApplyFullScreen(bool on) override { SetFullScreen(on); }
    void ShowMenuBar(bool show);
    // Makes the client area width x height pixels, or the largest of that shape the screen holds (see
    // BoundStageSize), about the window's centre and then whole on the screen; in full screen, applied
    // when full screen ends.
    void SizeWindowToMovie(int32_t width, int32_t height);

    void SetMovieSize(int width, int height) override { SizeWindowToMovie(width, height); }
    // False once the movie named at start-up failed to load (error says why).
    bool KeepRunning() override { return CheckStartupMovie(); }
    // The movie named at start-up is watched until it has loaded whole or another movie took level 0: a
    // load that fails, a body or tags found corrupt before then, leave no blank window behind but end the
    // program with one line and exit code 1. True while that has not happened. A movie the person opens
    // later (the menu, the recent list, a drop) is watched alike: its failure closes it, leaving the
    // window white for the next, and tells the person why in a message (and in one line on stderr).
    bool CheckStartupMovie();
    // A damaged movie (a tag or a definition found corrupt while it plays) asks the player to quit, as
    // the movie's quit command does. One the person opened is closed and told instead, the player staying
    // for the next; the movie the program started with (or a projector's) still ends the program.
    void CarryOutQuit() override;
    bool startupFailed = false;
    bool HandleHostCommand(const char* url, const char* argument, SecurityContext* context = nullptr) override;

    // ---- the application's commands, accelerators, recent movies and drops ----
    void RunPlayerCommand(int32_t id) override;
    // Accelerator table 602: the command of a key going down, 0 when it is none here. Keys the movie
    // trapped are the movie's; a focused text field keeps its editing keys (Ctrl+A, C, V, X, and
    // Ctrl+Left and Right, which move by words).
    int32_t AcceleratorCommand(const HostEvent& key);
    bool TranslateAccelerator(const HostEvent& key) override;
    bool IsExitKey(const HostEvent& key) override;
    // Puts the movie (a remembered name, see RecentMovieName) at the top of the recent list, moving
    // the entries above its old place down; the same movie at the top writes nothing. Null only reads
    // the list. Then the File menu's entries are made again from it.
    void UpdateRecentMovies(const char* name);
    // The recent list as last read.
    std::string recentMovies[kMaxRecentMovies];
    int32_t recentCount = 0;
    // Opens a movie the user named (a path or URL), remembering it; false when it could not start. What
    // cannot play is told, and leaves the movie playing as it was: a file refused by the check before the
    // window (see MovieCheck.h), a URL whose response shows no movie (see OpenedMovieStream). With
    // tellLater, a refusal known at once is told by the message loop, after the caller has answered.
    bool OpenUserMovie(const char* given, bool tellLater = false);
    // The response to a URL the person opened showed a movie: the movie playing goes, and level 0 waits for
    // the new one, whose load the reset spares. False when level 0 cannot take it (the person is told).
    bool MakeRoomForOpenedMovie(OpenedMovieStream* stream);
    // Its redirects reached level 0: the movie is watched under the URL it came from.
    void FollowOpenedMovie(const OpenedMovieStream* stream);
    // It showed none (or failed): the movie playing stays, and the person is told why. The movie named on
    // the command line (startup) ends the program instead, in one line.
    void OpenedMovieRefused(const std::string& label, const std::string& why, bool startup = false);
    // A file or URL dropped on the window opens as one opened from the menu, and is remembered (not in a
    // projector, which takes no drops).
    bool OpenDroppedFile(const char* location) override;
    // Close: a projector ends as Exit ends it, the player drops its movie and shows white.
    void CloseMovie();
    // The window's own settings again, where the closed movie had changed them (full screen it asked for
    // included).
    void ForgetMovieSettings();
    // The Open, Close and Create Projector commands are grayed as the menu shows them, and their keys do
    // nothing then: Open in a projector; Close in the player until a level-0 movie is loaded whole (in a
    // projector it is always there, and ends the program); Create Projector in a projector, until a
    // level-0 movie is loaded whole, and for a video file's movie.
    bool CanOpen() const { return !projector; }
    bool CanClose() const { return projector || MovieLoadedWhole(); }
    bool CanProject() const;
    bool MovieLoadedWhole() const;

    // ---- the menu bar (menu 602) ----
    // The bar opens unless the window covers the screen or the movie hid the menu.
    bool BarAllowed() const { return !fullScreenOn && !menuHidden; }
    // The strip shows while one of its menus is open, while the pointer shows it (see TrackBarPointer),
    // and all the time while no movie plays.
    bool BarShown() const;
    // Opens the menu of a title (0 File, 1 View, 2 Control, 3 Help) below it; from the keyboard its
    // first item is lit. False where the bar may not open.
    bool OpenBarMenu(int32_t title, bool fromKeyboard);
    // The bar's menus with their grayed, checked and recent entries as they are now.
    PopupMenu* MenuBar();
    void DrawOverlay() override;
    bool HandleBarEvent(const HostEvent& event) override;
    // While one of the bar's menus is open, a title under the pointer takes it over: a press on another
    // title or the pointer moved onto it opens that title's menu, a press on the open title closes it
    // however it was opened.
    bool HandleOpenMenuPointer(const HostEvent& event, int32_t screenX, int32_t screenY) override;
    // The smallest client area: the bar's titles all shown, and a strip of the stage below them. A smaller
    // stage is letterboxed inside, as in a window the person made larger.
    void MinimumClientSize(int32_t* width, int32_t* height);
    bool ChooseMenuCommand(int32_t id) override;
    MenuBarStrip barStrip;

    // ---- the projector writer ----
    // Writes this program (without an appended movie of its own) followed by the level-0 movie,
    // uncompressed, and the trailer, replacing path only when all is written. False with why set.
    bool CreateProjector(const char* path, std::string* why);
    // Create Projector...: a save chooser titled "Create Projector" in the movie's folder, named after it.
    void ChooseProjectorFile();
    // The program file projectors are made of (this executable unless a test says otherwise).
    std::string executablePath;

    SystemWindow mainWindow;
    bool projector = false;
    bool fullScreenOn = false;
    int32_t savedClientWidth = 0;
    int32_t savedClientHeight = 0;
    bool sizePending = false;
    bool menuAfterFullScreen = true;
    bool menuHidden = false;
    // Full screen came from the movie's own command (not the person's keys or menu): it ends with the movie.
    bool movieFullScreen = false;
    // The quality the person chose last (the menus, Ctrl+H); a movie's _quality ends with the movie.
    int32_t personQuality_ = 0;
    // Why start-up failed, for the one line the program prints.
    std::string error;
    // How the start-up movie is named in that line: as the user gave it, else its URL.
    const char* movieLabel = nullptr;

private:
    static void SideStepThunk(void* self, int32_t direction);
    // Shows the strip as it is now, or gives the stage back the rows it covered.
    void RefreshBar();
    // A mouse user's way to the bar over a playing movie: the pointer at the window's top edge shows the
    // strip, which stays while the pointer is over it and goes when it leaves (below it, out of the
    // window). Not while a button is held for the movie, nor where the bar may not open.
    void TrackBarPointer(const HostEvent& event);
    // Whether the pointer is over the strip now (after a menu of the bar closed).
    bool PointerOverStrip();
    bool barPointerShown_ = false;
    PopupMenu* menuBar_ = nullptr;
    DeviceFont* barFont_ = nullptr;
    int32_t minimumWidth_ = 0;
    bool barDrawn_ = false;
    bool watchingStartup_ = false;
    std::string startupUrl_;
    // The movie the person opened last, until it loaded whole: its URL and its name as they gave it.
    bool watchingOpened_ = false;
    std::string openedUrl_;
    std::string openedLabel_;
    // The start-up movie cannot be used: the program ends with one line, "label: what" (label: the movie as
    // named, by default).
    void FailStartup(const char* what, const char* label = nullptr);
    // Since the person opened a movie, level 0 holds theirs (or what it loaded there), not the start-up one.
    bool personOpened_ = false;
    // Whether the pending quit is a damaged movie's: not the frame limit's (the quit command closes the
    // window itself).
    bool DamagedMovieQuit() const { return quitRequested && !FrameLimitReached(); }
    // The damaged movie the person opened goes, and they are told; level 0's name and the reason first.
    void CloseDamagedMovie();
    // What went wrong with level 0's movie, whose URL is watched: "" while it loads well (the buffer
    // then tells nothing), else the reason. loadedWhole tells that the watch may end. partial: the reason
    // is why the rest of a movie whose first frame came did not arrive; the movie stays and plays that.
    std::string WatchedMovieFault(const std::string& url, bool* loadedWhole, bool* replaced, bool* partial);
    // The person learns that the rest of their movie did not arrive: in a line, and in a message when asked.
    void TellRestMissing(const std::string& label, const std::string& why, bool message);
    // The failed movie the person opened goes, and they are told (later: by the message loop).
    void FailOpenedMovie(const std::string& label, const std::string& what, bool later = false);
    // Tells the person that a movie could not be opened: the one line at once, the message now or (later)
    // from the message loop.
    void TellOpenFailure(const std::string& told, bool later);
    void ShowOpenFailure(const std::string& told);
    // The recent-list name of the movie being opened, until its header shows it is one.
    std::string pendingRecent_;
    // The load of a URL the person opened, while its response has not shown itself a movie (0: none).
    uint32_t heldOpenId_ = 0;
    // Starts that load; false when it could not start (the person is told). startup: the movie named on
    // the command line.
    bool StartHeldOpen(const std::string& url, const std::string& label, bool startup = false);
    // The recent-list name of the movie named on the command line by its URL, listed once it is taken.
    std::string startupRecent_;
    // Ends a load still held without a word: another movie was opened.
    void DropHeldOpen();
    // Why the last held load was refused, for the message loop to tell ("" when nothing is to be told).
    std::string openRefusal_;
    void ListPendingRecent(bool replaced);
    // Plays the movie appended to the program file; false only when its trailer is refused.
    bool OpenProjectorMovie(const char* executablePath);
    // The movie named on the command line, else the appended one; false when start-up failed.
    bool OpenStartupMovie(const char* movieName, const char* executablePath);
    // Closing the movie ends full screen, the person's own too: a white screen without the bar leaves
    // nothing to do but a key nothing tells of.
    void LeaveFullScreen();
};

// The program: a window and its message loop for the named movie (or the program's own appended movie,
// or none), with sound unless muted. The exit code: 0 after the window closed or the movie quit, 1 when
// start-up failed, the named movie included. With a print file, print jobs the user would confirm are
// written there. The label names the movie in messages (the movie's name when null).
int RunStandalone(const char* movieName, const char* executablePath, bool headless, bool mute, bool trace = false,
                  int32_t frameLimit = 0, const char* printFile = nullptr, const char* movieLabel = nullptr);

}  // namespace tvx
