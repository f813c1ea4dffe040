#include "host/StandaloneApp.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/CString.h"
#include "core/GarbageCollector.h"
#include "core/MemoryHeap.h"
#include "core/TextEncoding.h"
#include "host/CommandLineMovie.h"
#include "host/DesktopDialogs.h"
#include "host/KeyboardInput.h"
#include "host/MenuTracker.h"
#include "host/MovieCheck.h"
#include "host/OpenedMovieStream.h"
#include "host/PopupMenu.h"
#include "sys/DeviceFonts.h"
#include "host/PlatformContext.h"
#include "host/WaveDevices.h"
#include "sys/DialogChannel.h"
#include "sys/DisplayErrors.h"
#include "player/DisplayRoot.h"
#include "player/MovieStream.h"
#include "sound/SoundMixer.h"
#include "sys/DesktopAssociations.h"
#include "sys/ExecutableFile.h"
#include "sys/TempFileWriter.h"
#include "sys/FileSystem.h"
#include "sys/SystemThread.h"
#include "sys/UserHome.h"
#include "sys/UserRegistry.h"
#include "sys/VirtualMemory.h"

namespace tvx {

const char kPlayerTitle[] = "Brambletun Tavro Player 8";
const char kPlayerRegistryKey[] = "Software\\Brambletun\\TavroPlayer";

namespace {
// Longer values are no names the player wrote: a damaged or hostile registry file.
constexpr size_t kLongestRecentName = 2048;
}  // namespace

namespace {

// The size of the window before a movie tells its own.
constexpr int32_t kDefaultClientWidth = 550;
constexpr int32_t kDefaultClientHeight = 400;
constexpr int32_t kPieceSize = 1024;

uint32_t ReadLittle32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

}  // namespace

ProjectorTrailer ReadProjectorTrailer(std::FILE* file, int64_t fileSize, int64_t* movieStart, uint32_t* movieLength) {
    *movieStart = 0;
    *movieLength = 0;
    if (!file || fileSize < kProjectorTrailerSize) return ProjectorTrailer::kNone;
    uint8_t trailer[kProjectorTrailerSize];
    if (std::fseek(file, long(fileSize - kProjectorTrailerSize), SEEK_SET) != 0) return ProjectorTrailer::kNone;
    if (std::fread(trailer, 1, sizeof trailer, file) != sizeof trailer) return ProjectorTrailer::kNone;
    if (ReadLittle32(trailer) != kProjectorMagic) return ProjectorTrailer::kNone;
    uint32_t length = ReadLittle32(trailer + 4);
    *movieLength = length;
    // A length past the start of the file would seek before it and read the program as the movie.
    if (int64_t(length) > fileSize - kProjectorTrailerSize) return ProjectorTrailer::kTooLong;
    *movieStart = fileSize - kProjectorTrailerSize - int64_t(length);
    return ProjectorTrailer::kMovie;
}

ProjectorTrailer ReadProjectorTrailerOfFile(const char* path, int64_t* fileSize, int64_t* movieStart, uint32_t* movieLength) {
    *fileSize = -1;
    std::FILE* file = path && *path ? std::fopen(path, "rb") : nullptr;
    if (file && std::fseek(file, 0, SEEK_END) == 0) *fileSize = std::ftell(file);
    const ProjectorTrailer trailer = ReadProjectorTrailer(file, *fileSize, movieStart, movieLength);
    if (file) std::fclose(file);
    return trailer;
}

std::string ProjectorTrailerTooLong(uint32_t length, int64_t fileSize) {
    char text[128];
    std::snprintf(text, sizeof text, "the appended movie claims %u bytes, more than the file's %lld", length,
                  static_cast<long long>(fileSize - kProjectorTrailerSize));
    return text;
}

StandaloneApp::StandaloneApp(PlatformContext* host) : WindowPlayer(host) {
    quality = kQualityHigh;
    autoQuality = false;
    personQuality_ = quality;
}

StandaloneApp::~StandaloneApp() {
    AttachWindow(nullptr);
    mainWindow.Destroy();
    delete menuBar_;
    delete barFont_;
}

PopupMenu* StandaloneApp::MenuBar() {
    if (menuBar_ == nullptr) {
        menuBar_ = new PopupMenu;
        if (menuBar_ == nullptr) return nullptr;
        menuBar_->Load(602);
    }
    // The recent movies stand before Exit, then a separator; an empty list adds none.
    PopupMenu* file = menuBar_->At(0) ? menuBar_->At(0)->submenu : nullptr;
    if (file != nullptr) {
        int32_t exit = 0;
        while (file->At(exit) && file->At(exit)->id != kCmdExit) ++exit;
        // The entries of the last call, and the separator between them and Exit, go first: each call
        // rebuilds them from the list.
        const auto recent = [file](int32_t at) {
            return at >= 0 && file->At(at)->id >= kCmdFirstRecent && file->At(at)->id <= kCmdLastRecent;
        };
        int32_t first = exit;
        if (first >= 2 && file->At(first - 1)->id == 0 && recent(first - 2)) --first;
        while (recent(first - 1)) --first;
        while (exit > first) file->Delete(--exit);
        for (int32_t i = 0; i < recentCount; ++i) {
            // A long name shows its end, where the file's own name is.
            const std::string& name = recentMovies[i];
            char caption[sizeof(PopupMenu::Item::caption)];
            const size_t room = sizeof caption - 8;
            if (name.size() <= room) {
                std::snprintf(caption, sizeof caption, "&%d %s", int(i + 1), name.c_str());
            } else {
                size_t from = name.size() - room + 3;
                while (from < name.size() && (uint8_t(name[from]) & 0xC0) == 0x80) ++from;
                std::snprintf(caption, sizeof caption, "&%d ...%s", int(i + 1), name.c_str() + from);
            }
            file->Insert(first + i, kCmdFirstRecent + i, caption, projector);
        }
        if (recentCount > 0) file->InsertSeparator(first + recentCount);
    }
    UpdateMenuStates(menuBar_);
    menuBar_->Enable(kCmdOpen, CanOpen());
    menuBar_->Enable(kCmdClose, CanClose());
    menuBar_->Enable(kCmdCreateProjector, CanProject());
    return menuBar_;
}

bool StandaloneApp::BarShown() const {
    if (!BarAllowed() || Window() == nullptr) return false;
    return barStrip.open >= 0 || barPointerShown_ || !rootLevel || !rootLevel->HeaderParsed();
}

bool StandaloneApp::PointerOverStrip() {
    if (Window() == nullptr) return false;
    int32_t x = 0, y = 0;
    Window()->GetPointer(&x, &y);
    return x >= 0 && x < viewWidth && y >= 0 && y < MenuBarStrip::kHeight;
}

void StandaloneApp::TrackBarPointer(const HostEvent& event) {
    // While a menu of the bar is open the strip stays; its closing looks where the pointer went.
    if (barStrip.open >= 0) return;
    bool shown = barPointerShown_;
    if (!BarAllowed()) {
        shown = false;
    } else if (event.kind == HostEvent::kMouseMove) {
        const bool across = event.x >= 0 && event.x < viewWidth && event.y >= 0;
        shown = barPointerShown_ ? across && event.y < MenuBarStrip::kHeight
                                 : across && event.y < MenuBarStrip::kRevealRows && !buttonDown;
    } else if (event.kind == HostEvent::kMouseLeave) {
        // The window system also tells of a leave when a menu's popup goes: where the pointer is decides.
        shown = shown && PointerOverStrip();
    }
    if (shown == barPointerShown_) return;
    barPointerShown_ = shown;
    RefreshBar();
}

bool StandaloneApp::OpenBarMenu(int32_t title, bool fromKeyboard) {
    if (!BarAllowed() || Window() == nullptr) return false;
    PopupMenu* bar = MenuBar();
    if (bar == nullptr || title < 0 || title >= bar->Count()) return false;
    if (barFont_ == nullptr) barFont_ = DeviceFont::Open("_sans", false, false);
    barStrip.Layout(bar, barFont_);
    barStrip.open = title;
    // A menu that would leave the screen on the right ends where its title ends; one that would leave it
    // at the bottom opens above the bar.
    const bool opened = OpenMenuAt(bar->At(title)->submenu, barStrip.TitleLeft(title), MenuBarStrip::kHeight,
                                   &StandaloneApp::SideStepThunk, barStrip.TitleRight(title), 0);
    if (opened && fromKeyboard && Tracker() != nullptr) Tracker()->HighlightFirst();
    if (!opened) barStrip.open = -1;
    RefreshBar();
    return opened;
}

void StandaloneApp::SideStepThunk(void* self, int32_t direction) {
    auto* app = static_cast<StandaloneApp*>(self);
    const int32_t n = app->barStrip.Count();
    if (n <= 0 || app->barStrip.open < 0) return;
    app->OpenBarMenu(((app->barStrip.open + direction) % n + n) % n, true);
}

bool StandaloneApp::ChooseMenuCommand(int32_t id) {
    const bool fromBar = barStrip.open >= 0;
    const bool chosen = WindowPlayer::ChooseMenuCommand(id);
    if (fromBar && !menuOpen) {
        barStrip.open = -1;
        // The strip the pointer showed stays only while the pointer is still over it.
        if (barPointerShown_ && !PointerOverStrip()) barPointerShown_ = false;
        RefreshBar();
    }
    return chosen;
}

void StandaloneApp::RefreshBar() {
    if (Window() == nullptr || closed) return;
    if (!BarShown() && barDrawn_) {
        // The rows the strip covered show the stage again.
        barDrawn_ = false;
        Rect strip;
        strip.xmin = 0;
        strip.xmax = viewWidth;
        strip.ymin = 0;
        strip.ymax = MenuBarStrip::kHeight;
        InvalidateStageRect(strip);
        UpdateDisplay();
        return;
    }
    AcquireDC();
    ReleaseDC();
}

void StandaloneApp::DrawOverlay() {
    if (!BarShown() || viewWidth <= 0) return;
    PopupMenu* bar = menuBar_ != nullptr ? menuBar_ : MenuBar();
    if (bar == nullptr) return;
    if (barFont_ == nullptr) barFont_ = DeviceFont::Open("_sans", false, false);
    barStrip.Layout(bar, barFont_);
    std::vector<uint8_t> pixels(size_t(viewWidth) * MenuBarStrip::kHeight * 4);
    barStrip.Paint(pixels.data(), viewWidth * 4, viewWidth, barFont_);
    Window()->UpdateRect(pixels.data(), viewWidth * 4, 0, 0, viewWidth, std::min(viewHeight, MenuBarStrip::kHeight));
    barDrawn_ = true;
}

bool StandaloneApp::HandleBarEvent(const HostEvent& event) {
    TrackBarPointer(event);
    if (!BarShown()) return false;
    const bool onStrip = event.y >= 0 && event.y < MenuBarStrip::kHeight;
    switch (event.kind) {
        case HostEvent::kMouseDown:
        case HostEvent::kContextMenu:
            if (!onStrip) return false;
            if (const int32_t title = barStrip.TitleAt(event.x, event.y); title >= 0) OpenBarMenu(title, false);
            return true;
        case HostEvent::kMouseUp:
        case HostEvent::kRightUp:
        case HostEvent::kMouseMove:
            return onStrip && (!rootLevel || !rootLevel->HeaderParsed());
        default:
            return false;
    }
}

bool StandaloneApp::HandleOpenMenuPointer(const HostEvent& event, int32_t screenX, int32_t screenY) {
    if (barStrip.open < 0 || !BarShown()) return false;
    int32_t originX = 0, originY = 0;
    mainWindow.GetScreenOrigin(&originX, &originY);
    const int32_t x = screenX - originX, y = screenY - originY;
    const int32_t title = x >= 0 && x < viewWidth ? barStrip.TitleAt(x, y) : -1;
    if (title < 0) return false;
    switch (event.kind) {
        case HostEvent::kMouseMove:
            if (title != barStrip.open) OpenBarMenu(title, false);
            return true;
        case HostEvent::kMouseDown:
        case HostEvent::kContextMenu:
            // A press on the open title closes its menu, however it opened (a press, the keys, the pointer).
            if (title != barStrip.open) {
                OpenBarMenu(title, false);
            } else {
                ChooseMenuCommand(0);
            }
            return true;
        default:
            // The release of the press that opened the menu chooses nothing.
            return true;
    }
}

void StandaloneApp::MinimumClientSize(int32_t* width, int32_t* height) {
    // The titles never change: their width is measured once.
    if (minimumWidth_ == 0 && (menuBar_ != nullptr || MenuBar() != nullptr)) {
        if (barFont_ == nullptr) barFont_ = DeviceFont::Open("_sans", false, false);
        barStrip.Layout(menuBar_, barFont_);
        minimumWidth_ = barStrip.Width() + 2;
    }
    *width = minimumWidth_;
    *height = 2 * MenuBarStrip::kHeight;
}

bool StandaloneApp::CreateMainWindow(const char* movieName, const char* executablePath) {
    if (executablePath && this->executablePath.empty()) this->executablePath = executablePath;
    UpdateRecentMovies(nullptr);
    // Hidden until the movie has sized it (a file is read whole at once): shown at the default size, it
    // jumped to the stage's a moment later.
    if (!mainWindow.Create(kPlayerTitle, kDefaultClientWidth, kDefaultClientHeight, false)) {
        error = std::string("cannot open a window: ") + WindowSystemError();
        return false;
    }
    int32_t minimumWidth = 0, minimumHeight = 0;
    MinimumClientSize(&minimumWidth, &minimumHeight);
    mainWindow.SetMinimumClientSize(minimumWidth, minimumHeight);
    AttachWindow(&mainWindow);
    const bool opened = OpenStartupMovie(movieName, executablePath);
    // A projector is its movie's own program: nothing dropped opens in it.
    if (opened && !projector) mainWindow.AcceptDrops();
    if (opened) mainWindow.Show();
    return opened;
}

bool StandaloneApp::OpenStartupMovie(const char* movieName, const char* executablePath) {
    if (movieName && *movieName) {
        // The name arrives as the system gave it: UTF-8 on this system.
        if (!movieLabel) movieLabel = movieName;
        std::string folder, name;
        if (!GetWorkingFolder(&folder)) folder.clear();
        CommandLineMovie named;
        std::string why;
        if (ResolveCommandLineMovie(movieName, folder, &named, &why) && named.network) {
            // A URL's response is judged as one opened from the menu is: what cannot show its first frame
            // (an image that cannot be decoded whole, a movie cut short) is refused as the file would be.
            if (RecentMovieName(movieName, folder, &name)) startupRecent_ = name;
            StartHeldOpen(named.url, movieLabel, true);
            return CheckStartupMovie();
        }
        watchingStartup_ = true;
        bool started = OpenMovieUrl(movieName, false, nullptr);
        startupUrl_ = rootLevel && rootLevel->url.Text() ? rootLevel->url.Text() : "";
        // A file is read whole here: most failures are known at once.
        if (!started) FailStartup("the movie could not be loaded");
        // Listed once it is known to be a movie, not for trying.
        if (started && RecentMovieName(movieName, folder, &name)) pendingRecent_ = name;
        return CheckStartupMovie();
    }
    return OpenProjectorMovie(executablePath);
}

void StandaloneApp::FailStartup(const char* what, const char* label) {
    watchingStartup_ = false;
    startupFailed = true;
    if (!label) label = movieLabel ? movieLabel : "movie";
    error = std::string(label) + ": " + what;
}

std::string StandaloneApp::WatchedMovieFault(const std::string& watched, bool* loadedWhole, bool* replaced,
                                             bool* partial) {
    *loadedWhole = false;
    *replaced = false;
    *partial = false;
    MovieStream* movie = rootLevel;
    const char* url = movie && movie->url.Text() ? movie->url.Text() : "";
    if (!movie || watched != url) {
        // Another movie took level 0 (a menu, a script): it is no longer the one watched.
        *replaced = true;
        return "";
    }
    if (movie->StatusWord() != 0) return DescribeMovieStatus(*movie);
    if (rootTagsCorrupt) return "corrupt tag stream";
    if (movie->closed && !movie->LoadedWhole()) {
        // Its own header says all of it came: the length the server declared was wrong, not the movie.
        if (movie->ContentKind() == MovieStream::kContentMovie && movie->HeaderParsed() &&
            movie->IsFullyLoaded()) {
            *loadedWhole = true;
            return "";
        }
        // A movie whose first frame came was taken: it stays, and plays what arrived.
        *partial = movie->FramesLoaded() >= 0;
        return DescribeLoadFailure(movie->loadFailure, url);
    }
    if (movie->LoadedWhole()) {
        // No byte at all arrived (the loader counts them before the header holds any): told as the check
        // before the window tells it. Data too short for a header, or whose header says nothing usable, is
        // no movie either.
        if (movie->BytesReceived() == 0 && movie->bytesLoaded == 0) return "empty file";
        if (movie->FileLength() < 0) return "truncated file header";
        if (!movie->HeaderParsed()) return "corrupt movie header";
        // A transfer that ended before the length the movie's header gives is a movie cut short, as the
        // check before the window finds a truncated file.
        if (movie->ContentKind() == MovieStream::kContentMovie && movie->FileLength() > 0 && !movie->IsFullyLoaded()) {
            char what[96];
            std::snprintf(what, sizeof what, "truncated movie: %d of %d bytes", movie->bytesLoaded, movie->FileLength());
            *partial = movie->FramesLoaded() >= 0;
            return what;
        }
        *loadedWhole = true;
    }
    return "";
}

void StandaloneApp::CarryOutQuit() {
    if (DamagedMovieQuit()) {
        // The message loop closes the person's damaged movie and tells them; until then the request stays
        // and nothing of the movie runs.
        if (personOpened_ && !projector) return;
        // The movie named on the command line, or a projector's own, ends the program as a movie that
        // cannot be used does: in one line saying which and why, exit code 1.
        if (!startupFailed) {
            const char* url = rootLevel && rootLevel->url.Text() ? rootLevel->url.Text() : "";
            const std::string label = *url == 0 ? "movie" : url == startupUrl_ && movieLabel ? movieLabel : url;
            FailStartup(rootTagsCorrupt ? "corrupt tag stream" : "corrupt movie", label.c_str());
        }
    }
    WindowPlayer::CarryOutQuit();
}

void StandaloneApp::CloseDamagedMovie() {
    const char* url = rootLevel && rootLevel->url.Text() ? rootLevel->url.Text() : "";
    const std::string label = *url == 0 ? "movie" : openedUrl_ == url ? openedLabel_ : std::string(url);
    const std::string what = rootTagsCorrupt ? "corrupt tag stream" : "corrupt movie";
    watchingOpened_ = false;
    pendingRecent_.clear();
    SetQuitRequested(false);
    FailOpenedMovie(label, what);
}

bool StandaloneApp::CheckStartupMovie() {
    if (startupFailed) return false;
    if (!openRefusal_.empty()) {
        const std::string told = std::move(openRefusal_);
        openRefusal_.clear();
        ShowOpenFailure(told);
    }
    if (DamagedMovieQuit() && personOpened_ && !projector) {
        CloseDamagedMovie();
        return true;
    }
    bool whole = false, replaced = false, partial = false;
    if (watchingStartup_) {
        const std::string fault = WatchedMovieFault(startupUrl_, &whole, &replaced, &partial);
        if (partial) {
            // Taken, the movie stays and plays what arrived; the one line says the rest did not come.
            watchingStartup_ = false;
            TellRestMissing(movieLabel ? movieLabel : "movie", fault, false);
        } else if (!fault.empty()) {
            pendingRecent_.clear();
            FailStartup(fault.c_str());
            return false;
        }
        ListPendingRecent(replaced);
        if (whole || replaced) watchingStartup_ = false;
    }
    if (watchingOpened_) {
        const std::string fault = WatchedMovieFault(openedUrl_, &whole, &replaced, &partial);
        if (partial) {
            watchingOpened_ = false;
            ListPendingRecent(false);
            TellRestMissing(openedLabel_, fault, true);
        } else if (!fault.empty()) {
            pendingRecent_.clear();
            watchingOpened_ = false;
            FailOpenedMovie(openedLabel_, fault);
        } else {
            ListPendingRecent(replaced);
            if (whole || replaced) watchingOpened_ = false;
        }
    }
    return true;
}

void StandaloneApp::ListPendingRecent(bool replaced) {
    if (pendingRecent_.empty()) return;
    // Another movie in level 0 before the watched one showed a header: the watched one never opened.
    if (replaced) {
        pendingRecent_.clear();
        return;
    }
    if (!rootLevel || !rootLevel->HeaderParsed()) return;
    const std::string name = std::move(pendingRecent_);
    pendingRecent_.clear();
    UpdateRecentMovies(name.c_str());
}

void StandaloneApp::TellOpenFailure(const std::string& told, bool later) {
    std::fprintf(stderr, "tvxplayer: %s\n", told.c_str());
    if (later) {
        openRefusal_ = told;
        return;
    }
    ShowOpenFailure(told);
}

void StandaloneApp::ShowOpenFailure(const std::string& told) {
    ProgramDialogScope programs(this);
    ShowErrorMessage(this, kPlayerTitle, "The movie could not be opened.", told.c_str());
}

void StandaloneApp::FailOpenedMovie(const std::string& label, const std::string& what, bool later) {
    // What it left on the stage goes, as after Close: the window waits for the next movie.
    ForgetMovieSettings();
    EndMovieActivity();
    Reset();
    LeaveFullScreen();
    if (display) display->ResetBackgroundColor();
    EraseBackground(0xFFFFFFFFu);
    TellOpenFailure(label + ": " + what, later);
}

void StandaloneApp::TellRestMissing(const std::string& label, const std::string& why, bool message) {
    std::fprintf(stderr, "tvxplayer: %s: the rest of the movie did not arrive (%s)\n", label.c_str(),
                 why.c_str());
    if (!message) return;
    ProgramDialogScope programs(this);
    ShowErrorMessage(this, kPlayerTitle, "The rest of the movie did not arrive.",
                     (label + ": " + why).c_str());
}

bool StandaloneApp::OpenProjectorMovie(const char* executablePath) {
    if (!executablePath) return true;
    std::FILE* file = std::fopen(executablePath, "rb");
    if (!file) return true;
    int64_t size = -1;
    if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
    int64_t start = 0;
    uint32_t length = 0;
    ProjectorTrailer trailer = ReadProjectorTrailer(file, size, &start, &length);
    if (trailer == ProjectorTrailer::kTooLong) {
        std::fclose(file);
        error = std::string(executablePath) + ": " + ProjectorTrailerTooLong(length, size);
        return false;
    }
    if (trailer == ProjectorTrailer::kNone) {
        std::fclose(file);
        return true;
    }
    projector = true;
    MovieStream* stream = OpenLevel(0, false, false);
    if (stream && std::fseek(file, long(start), SEEK_SET) == 0) {
        movieUrl.SetFromPath(executablePath, false);
        stream->url.Assign(movieUrl);
        // Named by the program's own path, as the check before the window names it.
        startupUrl_ = stream->url.Text() ? stream->url.Text() : "";
        if (!movieLabel) movieLabel = this->executablePath.c_str();
        uint8_t piece[kPieceSize];
        uint32_t remaining = length;
        while (remaining > 0) {
            size_t want = remaining < uint32_t(kPieceSize) ? remaining : kPieceSize;
            size_t got = std::fread(piece, 1, want, file);
            if (got == 0) break;
            stream->PushData(piece, int32_t(got));
            remaining -= uint32_t(got);
        }
        stream->Finish();
    }
    std::fclose(file);
    return true;
}

void StandaloneApp::SetFullScreen(bool on) {
    if (on == fullScreenOn || !mainWindow.Exists()) {
        fullScreenOn = on;
        return;
    }
    if (on) {
        // The window gets its place and size back by itself; only a movie sized meanwhile resizes it.
        sizePending = false;
        menuAfterFullScreen = !menuHidden;
        menuHidden = true;
        mainWindow.SetFullScreen(true);
        fullScreenOn = true;
    } else {
        // A movie opened meanwhile sizes the window given back as it sizes a shown one: about its centre,
        // then whole on the screen.
        mainWindow.SetFullScreen(false, sizePending ? savedClientWidth : 0, sizePending ? savedClientHeight : 0);
        sizePending = false;
        ShowMenuBar(menuAfterFullScreen);
        fullScreenOn = false;
    }
    mainWindow.GetClientSize(&viewWidth, &viewHeight);
    ReleaseOffscreenBuffer();
}

void StandaloneApp::ShowMenuBar(bool show) {
    // The menu bar itself comes with the menus; its shown state is kept for them.
    menuHidden = !show;
    if (fullScreenOn) menuAfterFullScreen = show;
}

void StandaloneApp::SizeWindowToMovie(int32_t width, int32_t height) {
    BoundStageSize(&width, &height);
    // Widened by an even number of pixels, so that the letterboxed stage stands on whole pixels.
    int32_t minimumWidth = 0, minimumHeight = 0;
    MinimumClientSize(&minimumWidth, &minimumHeight);
    if (width < minimumWidth) width = minimumWidth + ((minimumWidth - width) & 1);
    if (height < minimumHeight) height = minimumHeight + ((minimumHeight - height) & 1);
    if (fullScreenOn) {
        savedClientWidth = width;
        savedClientHeight = height;
        sizePending = true;
        return;
    }
    // Every movie opened into a shown window resizes it alike, about its centre (so a network movie's
    // window, shown before its size was known, goes where a file's would have); then whole on the screen.
    mainWindow.SetClientSizeKeepingCentre(width, height);
    mainWindow.KeepWithinScreen();
    mainWindow.GetClientSize(&viewWidth, &viewHeight);
    ReleaseOffscreenBuffer();
}

bool StandaloneApp::HandleHostCommand(const char* url, const char* argument, SecurityContext* context) {
    const bool wasFullScreen = fullScreenOn;
    bool handled = WindowPlayer::HandleHostCommand(url, argument, context);
    if (handled) ShowMenuBar(showMenu);
    if (!fullScreenOn) {
        movieFullScreen = false;
    } else if (!wasFullScreen) {
        movieFullScreen = true;
    }
    return handled;
}

bool RecentMovieName(const char* given, const std::string& workingFolder, std::string* out) {
    out->clear();
    if (!given || !*given) return false;
    CommandLineMovie named;
    std::string why;
    if (!ResolveCommandLineMovie(given, workingFolder, &named, &why)) return false;
    if (!named.network) {
        *out = named.path;
        return !out->empty();
    }
    // A URL is kept without the user name and password of its authority.
    std::string url = named.url;
    const size_t scheme = url.find("://");
    if (scheme != std::string::npos) {
        const size_t authority = scheme + 3;
        const size_t end = url.find_first_of("/?#", authority);
        const size_t at = url.rfind('@', end == std::string::npos ? url.size() : end);
        if (at != std::string::npos && at >= authority) url.erase(authority, at + 1 - authority);
    }
    *out = url;
    return true;
}

void StandaloneApp::UpdateRecentMovies(const char* name) {
    char key[32];
    auto keyOf = [&key](int32_t i) {
        std::snprintf(key, sizeof key, "RecentMovie%d", int(i));
        return key;
    };
    // A value that cannot be read (missing, or longer than any name) counts as missing.
    auto read = [&keyOf](int32_t i, std::string* value) {
        std::vector<char> text(kLongestRecentName + 2);
        if (!ReadUserRegistryText(kPlayerRegistryKey, keyOf(i), text.data(), text.size())) return false;
        *value = text.data();
        return value->size() <= kLongestRecentName;
    };
    UserRegistryChange registry;
    // One change under the registry's lock: two players starting together each keep the other's movie. A
    // person ending the program while another holds the lock ends it.
    if (name && *name && std::strlen(name) <= kLongestRecentName && registry.Begin(EndOfProgramRequested)) {
        std::string current = name;
        for (int32_t i = 1; i <= kMaxRecentMovies; ++i) {
            std::string previous;
            const bool had = registry.Read(kPlayerRegistryKey, keyOf(i), &previous) &&
                             previous.size() <= kLongestRecentName;
            if (!had || previous != current) registry.Write(kPlayerRegistryKey, keyOf(i), current.c_str());
            // Found at its old place: the entries after it stay.
            if (!had || previous == name) break;
            current = previous;
        }
        registry.Commit();
    }
    recentCount = 0;
    for (int32_t i = 1; i <= kMaxRecentMovies; ++i) {
        std::string value;
        if (!read(i, &value)) break;
        recentMovies[recentCount++] = value;
    }
    for (int32_t i = recentCount; i < kMaxRecentMovies; ++i) recentMovies[i].clear();
}

std::string TypedLocation(const std::string& typed) {
    // A location pasted with blanks or a line break around it still names its movie; a file whose own name
    // has them (it exists as given) is taken as typed.
    const char* blanks = " \t\r\n";
    const size_t first = typed.find_first_not_of(blanks);
    if (first == std::string::npos) return typed;
    const std::string trimmed = typed.substr(first, typed.find_last_not_of(blanks) + 1 - first);
    // Version 8: the path is UTF-8 as typed.
    if (trimmed == typed || PathExists(typed.c_str(), 8)) return typed;
    return trimmed;
}

bool StandaloneApp::OpenUserMovie(const char* given, bool tellLater) {
    std::string folder, name;
    if (!GetWorkingFolder(&folder)) folder.clear();
    CommandLineMovie named;
    std::string why;
    if (!RecentMovieName(given, folder, &name)) {
        // A name that names no movie here (a file URL of another machine) is told, as a missing file is.
        if (!given || !*given) return false;
        if (!ResolveCommandLineMovie(given, folder, &named, &why) && !why.empty()) {
            TellOpenFailure(std::string(given) + ": " + why, tellLater);
        }
        return false;
    }
    bool resolved = ResolveCommandLineMovie(name.c_str(), folder, &named, &why);
    if (resolved && !named.network) {
        // Checked as the command line checks it, before the movie playing is touched: a file that can
        // never play (missing, a folder, empty, cut short, no movie, a video file with nothing to show)
        // leaves it playing.
        MovieBytes bytes;
        bytes.path = named.path;
        bytes.url = named.url;
        // The window's player takes what the check inflated, rather than inflating the file again.
        bytes.handOver = true;
        why = CheckMovieBytes(bytes);
        resolved = why.empty();
    }
    if (!resolved) {
        // The movie playing stays; the person learns why nothing else came.
        TellOpenFailure(name + ": " + why, tellLater);
        return false;
    }
    // A URL's response is judged as it arrives: the movie playing stays until it shows itself a movie.
    if (named.network) return StartHeldOpen(named.url, name);
    if (display) display->ResetBackgroundColor();
    ForgetMovieSettings();
    // The sound of the movie playing ends now, with a short fade.
    if (Host()->soundMixer != nullptr) Host()->soundMixer->FadeOutPlayer(this);
    const bool started = OpenMovieUrl(named.url.c_str(), false, nullptr);
    personOpened_ = true;
    // Listed once it is known to be a movie: a file or URL that fails is not offered again.
    pendingRecent_ = name;
    watchingOpened_ = true;
    openedUrl_ = rootLevel && rootLevel->url.Text() ? rootLevel->url.Text() : "";
    openedLabel_ = name;
    if (!started) {
        pendingRecent_.clear();
        watchingOpened_ = false;
        FailOpenedMovie(name, "the movie could not be loaded", tellLater);
        return false;
    }
    // A file is read whole here: most failures are known at once.
    CheckStartupMovie();
    return true;
}

bool StandaloneApp::StartHeldOpen(const std::string& url, const std::string& label, bool startup) {
    DropHeldOpen();
    Host()->urlStreams.RemoveFinished();
    ParsedUrl location;
    OpenedMovieStream* stream =
        location.SetText(url.c_str()) ? new OpenedMovieStream(this, label, startup) : nullptr;
    if (!stream) {
        OpenedMovieRefused(label, "the movie could not be loaded", startup);
        return false;
    }
    ScriptValue level;
    level.SetInt(0, this);
    stream->Open(location, nullptr, 0, nullptr, nullptr, level, RootMovieRequestKind(url.c_str()), 0, nullptr, 0,
                 true, nullptr);
    heldOpenId_ = stream->id;
    ++stream->busy;
    const bool started = stream->Start();
    if (!started) stream->OnFailed();
    --stream->busy;
    return started;
}

void StandaloneApp::DropHeldOpen() {
    UrlStreamJob* job = heldOpenId_ != 0 ? Host()->urlStreams.FindById(heldOpenId_) : nullptr;
    heldOpenId_ = 0;
    // The id is of a stream made by StartHeldOpen; one in level 0 already is the movie playing.
    auto* stream =
        job && job->owner == this ? static_cast<OpenedMovieStream*>(job->AsLoaderStream()) : nullptr;
    if (stream && stream->Holding()) stream->Drop();
}

bool StandaloneApp::MakeRoomForOpenedMovie(OpenedMovieStream* stream) {
    heldOpenId_ = 0;
    if (display) display->ResetBackgroundColor();
    ForgetMovieSettings();
    stream->bringsNextMovie = true;
    // The sound of the movie playing ends now, with a short fade.
    if (Host()->soundMixer != nullptr) Host()->soundMixer->FadeOutPlayer(this);
    const bool ready = ResetForMovieUrl(stream->url.Text(), false);
    stream->bringsNextMovie = false;
    if (!ready) {
        OpenedMovieRefused(stream->Label(), "the movie could not be loaded", stream->Startup());
        return false;
    }
    if (stream->Startup()) {
        // Watched from now on as a movie named on the command line is: a fault ends the program.
        watchingStartup_ = true;
        startupUrl_ = rootLevel && rootLevel->url.Text() ? rootLevel->url.Text() : "";
        pendingRecent_ = std::move(startupRecent_);
        startupRecent_.clear();
        return true;
    }
    personOpened_ = true;
    // Listed once its header has been read, watched until it has loaded whole (see CheckStartupMovie).
    pendingRecent_ = stream->Label();
    watchingOpened_ = true;
    openedUrl_ = rootLevel && rootLevel->url.Text() ? rootLevel->url.Text() : "";
    openedLabel_ = stream->Label();
    return true;
}

void StandaloneApp::FollowOpenedMovie(const OpenedMovieStream* stream) {
    const std::string now = rootLevel && rootLevel->url.Text() ? rootLevel->url.Text() : "";
    if (stream->Startup()) {
        if (watchingStartup_) startupUrl_ = now;
    } else if (watchingOpened_) {
        openedUrl_ = now;
    }
}

void StandaloneApp::OpenedMovieRefused(const std::string& label, const std::string& why, bool startup) {
    heldOpenId_ = 0;
    if (startup) {
        // Said in the one line the program ends with.
        FailStartup(why.c_str());
        return;
    }
    // Told by the message loop, not from within the load's own callbacks.
    TellOpenFailure(label + ": " + why, true);
}

bool StandaloneApp::OpenDroppedFile(const char* location) {
    if (projector || !location || !*location) return false;
    // The drag's source hears the answer before the person reads why nothing opened.
    return OpenUserMovie(location, true);
}

void StandaloneApp::CloseMovie() {
    // A projector is its movie's own program: nothing else can be opened in it, so closing the movie
    // closes the program, as closing its window does.
    if (projector) {
        LeaveProgram();
        return;
    }
    ForgetMovieSettings();
    // Its sound ends now, with a short fade.
    if (Host()->soundMixer != nullptr) Host()->soundMixer->FadeOutPlayer(this);
    EndMovieActivity();
    Reset();
    ForgetGlobals();
    LeaveFullScreen();
    // The stage drawn again (a resize, an expose) is white too, not the closed movie's background.
    if (display) display->ResetBackgroundColor();
    EraseBackground(0xFFFFFFFFu);
}

void StandaloneApp::LeaveFullScreen() {
    if (!fullScreenOn) return;
    fullScreen = false;
    movieFullScreen = false;
    SetFullScreen(false);
}

void StandaloneApp::ForgetMovieSettings() {
    // A movie's hold on the window (keys trapped, the bar and the full context menu off, scaling off, the
    // pointer hidden) ends with it: the person closing it, or opening another, gets the window back.
    trapAllKeys = false;
    showMenu = true;
    ShowMenuBar(true);
    // Full screen the movie asked for goes with it; the person's own stays theirs.
    if (movieFullScreen && fullScreenOn) {
        fullScreen = false;
        SetFullScreen(false);
    }
    movieFullScreen = false;
    allowScale = true;
    scaleMode = 0;
    SetCursorVisible(true);
    // So do the player-wide settings its scripts changed: the quality goes back to the person's last
    // choice, the sound buffer, focus rectangles and the volume and pan of all sounds to the player's own.
    bestQuality = false;
    SetQuality(personQuality_);
    soundBufferTime = 5;
    focusRectFlag = true;
    {
        std::lock_guard<std::recursive_mutex> hold(Host()->soundLock);
        globalSoundTransform = SoundTransform();
    }
}

bool StandaloneApp::MovieLoadedWhole() const {
    return rootLevel && rootLevel->StatusWord() == 0 && rootLevel->IsFullyLoaded();
}

bool StandaloneApp::CanProject() const {
    // A video file's movie holds none of the video, only the file's name: a projector of it would show
    // nothing once the file is elsewhere.
    return !projector && MovieLoadedWhole() && rootLevel->ContentKind() != MovieStream::kContentVideoFile;
}

int32_t StandaloneApp::AcceleratorCommand(const HostEvent& key) {
    if (key.kind != HostEvent::kKeyDown) return 0;
    // The bar's own keys: F10 opens File, Alt with a title's letter that title.
    constexpr int32_t kVkF10 = 0x79;
    if (key.key == kVkF10 && !key.ctrl && !key.alt && !key.shift) return BarAllowed() ? kCmdBarFirst : 0;
    // AltGr with a letter types a character: it is not Alt's.
    const int32_t letter = ShortcutKey(key);
    if (key.alt && !key.altGr && !key.ctrl && letter >= 'A' && letter <= 'Z' && BarAllowed()) {
        MenuBar();
        if (barStrip.Count() == 0 && menuBar_ != nullptr) barStrip.Layout(menuBar_, nullptr);
        const int32_t title = barStrip.TitleForMnemonic(uint32_t(letter));
        if (title >= 0) return kCmdBarFirst + title;
    }
    if (key.kind != HostEvent::kKeyDown) return 0;
    // Windows' virtual keys.
    constexpr int32_t kVkReturn = 0x0D, kVkEscape = 0x1B, kVkLeft = 0x25, kVkRight = 0x27;
    const bool fieldFocused = focusedTextField != nullptr;
    if (key.alt && !key.altGr && !key.ctrl && (key.character == '/' || key.character == '?'))
        return kCmdAboutApp;
    if (!key.ctrl && !key.alt && !key.shift && key.key == kVkEscape) {
        // Escape belongs to the movie unless it leaves full screen.
        return fullScreenOn ? kCmdLeaveFullScreen : 0;
    }
    if (!key.ctrl || key.alt) return 0;
    switch (letter) {
        case 'F': return kCmdFullScreen;
        case 'H': return 20037;  // High quality
        case 'O': return kCmdOpen;
        case 'Q': return kCmdExit;
        case 'R': return 20025;  // Rewind
        case 'W': return kCmdClose;
        case kVkReturn: return 20039;  // Play
        case kVkLeft: return fieldFocused ? 0 : 20041;   // Step back
        case kVkRight: return fieldFocused ? 0 : 20040;  // Step forward
        default: return 0;  // Ctrl+A, C, V and X reach the focused field as its commands
    }
}

bool StandaloneApp::IsExitKey(const HostEvent& key) {
    // Only Control chords can be Exit's: others would open the bar's menus as they are read.
    return !trapAllKeys && key.kind == HostEvent::kKeyDown && key.ctrl && !key.alt &&
           AcceleratorCommand(key) == kCmdExit;
}

bool StandaloneApp::TranslateAccelerator(const HostEvent& key) {
    const int32_t command = AcceleratorCommand(key);
    if (command == 0) return false;
    // Grayed commands do nothing, as their menu items would.
    if (command == kCmdOpen && !CanOpen()) return true;
    if (command >= kCmdBarFirst && command < kCmdBarFirst + 4) return OpenBarMenu(command - kCmdBarFirst, true);
    RunPlayerCommand(command);
    return true;
}

void StandaloneApp::RunPlayerCommand(int32_t id) {
    switch (id) {
        case kCmdOpen: {
            // A URL or a local path, typed or chosen through Browse...; a bad one fails in the loader.
            std::string location;
            if (!CanOpen()) return;
            bool chosen;
            {
                ProgramDialogScope programs(this);
                chosen = AskOpenLocation(this, "Open",
                                         "Enter the World Wide Web location (URL) or specify the local file you would like to open:",
                                         "", "Open", MovieFileFilters(), &location, BrowseFolder().c_str());
            }
            if (chosen && !location.empty() && !closed) OpenUserMovie(TypedLocation(location).c_str());
            return;
        }
        case kCmdExit:
            LeaveProgram();
            return;
        case kCmdAboutApp: ShowAboutBox(); return;
        case kCmdCreateProjector: ChooseProjectorFile(); return;
        case kCmdFullScreen:
            fullScreen = !fullScreenOn;
            ApplyFullScreen(fullScreen);
            movieFullScreen = false;
            return;
        case kCmdLeaveFullScreen:
            fullScreen = false;
            ApplyFullScreen(false);
            movieFullScreen = false;
            return;
        case kCmdClose:
            if (CanClose()) CloseMovie();
            return;
        default: break;
    }
    if (id >= kCmdBarFirst && id < kCmdBarFirst + 4) {
        OpenBarMenu(id - kCmdBarFirst, true);
        return;
    }
    if (id >= kCmdQualityLow && id <= kCmdQualityHigh) {
        // The person's choice, which outlives the movie playing.
        WindowPlayer::RunPlayerCommand(id);
        personQuality_ = quality;
        return;
    }
    if (id >= kCmdFirstRecent && id <= kCmdLastRecent) {
        const int32_t index = id - kCmdFirstRecent;
        if (index < recentCount && !projector) {
            const std::string name = recentMovies[index];
            OpenUserMovie(name.c_str());
        }
        return;
    }
    WindowPlayer::RunPlayerCommand(id);
}

void StandaloneApp::ChooseProjectorFile() {
    if (!CanProject()) return;
    // In the movie's folder, named after the movie without its extension: projectors have none here.
    std::string folder, name = "Projector";
    const std::string movie = MovieFilePath();
    if (const size_t slash = movie.rfind('/'); slash != std::string::npos) {
        folder = movie.substr(0, slash);
        name = movie.substr(slash + 1);
        if (name.size() > 4 && EqualsIgnoreCase(name.c_str() + name.size() - 4, ".tvx")) name.resize(name.size() - 4);
    }
    DialogFilter projectors;
    projectors.description = "Projector";
    projectors.patterns = "*";
    projectors.executables = true;
    std::string path, why;
    ProgramDialogScope programs(this);
    if (!ChooseSaveFile(this, "Create Projector", folder.c_str(), name.c_str(), {projectors}, &path) || closed) return;
    if (!CreateProjector(path.c_str(), &why)) {
        std::fprintf(stderr, "tvxplayer: no projector written: %s\n", why.c_str());
        // The person asked from the menu: a line on stderr alone is not seen. A person leaving, whose quit
        // gave the write up and ends the program next, is not held by a message.
        if (!EndingRequested())
            ShowErrorMessage(this, kPlayerTitle, "The projector could not be written.", why.c_str());
    }
}

bool StandaloneApp::CreateProjector(const char* path, std::string* why) {
    MovieStream* movie = rootLevel;
    if (!movie || movie->StatusWord() != 0 || !movie->IsFullyLoaded() || !movie->Buffer() || movie->FileLength() < 8) {
        if (why) *why = "no movie loaded whole";
        return false;
    }
    const std::string program = executablePath;
    int64_t size = -1;
    int64_t start = 0;
    uint32_t length = 0;
    // A projector makes projectors of its bare program; a trailer claiming more than the file is not
    // trusted, as the reader does not trust it.
    const ProjectorTrailer trailer = ReadProjectorTrailerOfFile(program.c_str(), &size, &start, &length);
    if (size < 0) {
        if (why) *why = "the program file cannot be read";
        return false;
    }
    const int64_t programEnd = trailer == ProjectorTrailer::kMovie ? start : size;
    // The movie as its stream holds it: inflated, signed "XVT", as long as its header says.
    const uint32_t movieLength = uint32_t(movie->FileLength());
    std::vector<uint8_t> tail(size_t(movieLength) + kProjectorTrailerSize);
    std::memcpy(tail.data(), movie->Buffer(), movieLength);
    uint8_t* t = tail.data() + movieLength;
    for (int i = 0; i < 4; ++i) {
        t[i] = uint8_t(kProjectorMagic >> (8 * i));
        t[4 + i] = uint8_t(movieLength >> (8 * i));
    }
    const std::string moviePath = MovieFilePath();
    const char* keep[] = {program.c_str(), moviePath.empty() ? nullptr : moviePath.c_str()};
    return WriteExecutableFile(path, program.c_str(), programEnd, tail.data(), tail.size(), keep, 2, why,
                               [this] { return EndingRequested(); });
}

namespace {

// The X connection lost: the one way out cannot run (it stops what draws), its writing can. Before the
// program ends, the stored data and a print file's pending document are written and the desktop
// registration's thread is waited for, so that it is not left running.
struct LostDisplayEnding {
    StandaloneApp* app = nullptr;
    SystemThreadHandle registering = 0;
    std::atomic<bool>* registrationEnds = nullptr;
};

void SaveOnLostDisplay(void* p) {
    auto* ending = static_cast<LostDisplayEnding*>(p);
    ending->app->SaveStoredData();
    ending->app->FinishPrintFile(false);
    if (ending->registrationEnds != nullptr) ending->registrationEnds->store(true);
    if (ending->registering != 0) JoinSystemThread(ending->registering);
}

void TraceToStandardOutput(const char* movieLine, int32_t movieVersion) {
    // Standard output closed under the program (a pipe whose reader left): the trace ends, the movie plays on.
    if (std::ferror(stdout)) return;
    // Valid UTF-8 whatever the movie's text holds: a surrogate pair as its character, an older movie's
    // system code page converted.
    char* line = movieVersion >= 6 ? MovieTextToDesktopText(movieLine)
                                   : AnsiToUtf8Alloc(movieLine, kEncodingSystemCodePage);
    if (line == nullptr) return;
    std::fputs(line, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    FreeMemory(line);
}

struct DesktopRegistration {
    std::string executablePath;
    AssociationFolders folders;
    // Set when the person ends the program: a wait for another player's lock, or for a desktop tool, ends
    // with it.
    std::atomic<bool> ends{false};
};

// Files and the desktop's tools only: nothing of the player is touched.
void RegisterOnItsOwnThread(void* argument) {
    auto* registration = static_cast<DesktopRegistration*>(argument);
    RegisterDesktopAssociations(registration->executablePath, registration->folders,
                                [registration] { return registration->ends.load(); });
}

}  // namespace

int RunStandalone(const char* movieName, const char* executablePath, bool headless, bool mute, bool trace,
                  int32_t frameLimit, const char* printFile, const char* movieLabel) {
    PlatformContext& context = GetPlatformContext();
    // Without a screen no dialog is shown: choosers answer cancelled, questions their first button.
    SetDialogsHeadless(headless);
    if (!StartWindowSystem(headless)) {
        std::fprintf(stderr, "tvxplayer: %s\n", WindowSystemError());
        if (printFile != nullptr) ReleaseNamedReader(printFile);
        return 1;
    }
    // The mixer opens the audio device only while sounds play; without a device the movie plays silently.
    if (!mute && !StartSoundOutput(&context)) std::fprintf(stderr, "tvxplayer: no sound output\n");
    StandaloneApp* app = new StandaloneApp(&context);
    int exitCode = 0;
    const GarbageCollector* collector = app ? app->GetCollector() : nullptr;
    if (!app || !collector || !collector->IsValid()) {
        // The collector's reservations refused (ulimit -v): no script of the movie could run.
        if (app)
            std::fprintf(stderr, "tvxplayer: %s\n",
                         DescribeRefusedReservation(GarbageCollector::LeastReservation()).c_str());
        exitCode = 1;
        // No player to end: a reader waiting on the print file is let go here.
        if (printFile != nullptr) ReleaseNamedReader(printFile);
    } else {
        LostDisplayEnding lostDisplay;
        lostDisplay.app = app;
        SetLostDisplayHook(SaveOnLostDisplay, &lostDisplay);
        app->traceSink = trace ? TraceToStandardOutput : nullptr;
        app->frameLimit = frameLimit;
        if (printFile != nullptr) app->printFile = printFile;
        app->movieLabel = movieLabel;
        bool started = app->CreateMainWindow(movieName, executablePath);
        // The desktop learns of the program at each start, so that a moved program is found again; a
        // projector is no general player, and a headless run has no desktop. Beside the first frames, not
        // before them: the icons are drawn through Cairo, which the window need not wait for.
        DesktopRegistration registration;
        SystemThreadHandle registering = 0;
        if (started && !headless && !app->projector && executablePath) {
            if (AssociationFoldersFromEnvironment(&registration.folders)) {
                registration.executablePath = executablePath;
                if (!CreateSystemThread(RegisterOnItsOwnThread, &registration, 1, &registering, nullptr))
                    RegisterOnItsOwnThread(&registration);
                lostDisplay.registering = registering;
                lostDisplay.registrationEnds = &registration.ends;
            } else {
                ReportNoHomeFolder();
            }
        }
        if (started) app->RunMessageLoop();
        // Ended by the person (SIGTERM, the window closed): a wait for a lock or a tool ends with it. An
        // ending of the program's own (the movie's quit, --frames) lets the registration finish first.
        if (!app->quitRequested) registration.ends.store(true);
        // However the loop ended (a failed start, the window system gone), the way out is the one all
        // endings take: a loop left otherwise would drop what the movie stored.
        app->LeaveProgram();
        SetLostDisplayHook(nullptr, nullptr);
        if (registering != 0) JoinSystemThread(registering);
        if (!started || app->startupFailed) {
            std::fprintf(stderr, "tvxplayer: %s\n", app->error.c_str());
            exitCode = 1;
        }
        // Its line is told already.
        if (app->printFileFailed) exitCode = 1;
        if (app->mainWindow.Exists()) {
            // Nothing may wake the event loop while the windows go: the timers stop first, and the menu's
            // popups go while the main window still stands.
            app->StopTimers();
            SettleWindowSystem();
            ReleasePopupWindows();
        }
    }
    delete app;
    StopSoundOutput(&context);
    StopWindowSystem();
    return exitCode;
}

}  // namespace tvx
