#include "host/StandaloneApp.h"

#include <cstring>

#include "host/PlatformContext.h"
#include "host/WaveDevices.h"
#include "sys/DialogChannel.h"
#include "player/MovieStream.h"

namespace tvx {

const char kPlayerTitle[] = "Brambletun Tavro Player 8";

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

StandaloneApp::StandaloneApp(PlatformContext* host) : WindowPlayer(host) {
    quality = kQualityHigh;
    autoQuality = false;
}

StandaloneApp::~StandaloneApp() {
    AttachWindow(nullptr);
    mainWindow.Destroy();
}

bool StandaloneApp::CreateMainWindow(const char* movieName, const char* executablePath) {
    if (!mainWindow.Create(kPlayerTitle, kDefaultClientWidth, kDefaultClientHeight)) {
        std::snprintf(error, sizeof error, "cannot open a window: %s", WindowSystemError());
        return false;
    }
    AttachWindow(&mainWindow);
    if (movieName && *movieName) {
        // The name arrives as the system gave it: UTF-8 on this system.
        if (!movieLabel) movieLabel = movieName;
        watchingStartup_ = true;
        bool started = OpenMovieUrl(movieName, false, nullptr);
        startupUrl_ = rootLevel && rootLevel->url.Text() ? rootLevel->url.Text() : "";
        // A file is read whole here: most failures are known at once.
        if (!started) FailStartup("the movie could not be loaded");
        return CheckStartupMovie();
    }
    return OpenProjectorMovie(executablePath);
}

void StandaloneApp::FailStartup(const char* what) {
    watchingStartup_ = false;
    startupFailed = true;
    std::snprintf(error, sizeof error, "%s: %s", movieLabel ? movieLabel : "movie", what);
}

bool StandaloneApp::CheckStartupMovie() {
    if (startupFailed) return false;
    if (!watchingStartup_) return true;
    MovieStream* movie = rootLevel;
    const char* url = movie && movie->url.Text() ? movie->url.Text() : "";
    if (!movie || startupUrl_ != url) {
        // Another movie took level 0 (a menu, a script): it is no longer the one named at start-up.
        watchingStartup_ = false;
        return true;
    }
    switch (static_cast<uint16_t>(movie->StatusWord())) {
        case 0:
            break;
        case MovieStream::kStatusBadMovie:
            FailStartup("not a TVX movie (bad signature or file length)");
            return false;
        case MovieStream::kStatusInflateFailed:
            FailStartup("corrupt compressed movie");
            return false;
        case MovieStream::kStatusNoMemory:
            FailStartup("out of memory");
            return false;
        default:
            FailStartup("unusable movie");
            return false;
    }
    if (rootTagsCorrupt) {
        FailStartup("corrupt tag stream");
        return false;
    }
    if (movie->closed && !movie->LoadedWhole()) {
        FailStartup("the movie could not be loaded");
        return false;
    }
    if (movie->LoadedWhole()) {
        // A transfer that ended before the length the movie's header gives is a movie cut short, as the
        // check before the window finds a truncated file.
        if (movie->ContentKind() == MovieStream::kContentMovie && movie->FileLength() > 0 && !movie->IsFullyLoaded()) {
            char what[96];
            std::snprintf(what, sizeof what, "truncated movie: %d of %d bytes", movie->bytesLoaded, movie->FileLength());
            FailStartup(what);
            return false;
        }
        watchingStartup_ = false;
    }
    return true;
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
        std::snprintf(error, sizeof error, "%s: the appended movie claims %u bytes, more than the file's %lld",
                      executablePath, length, static_cast<long long>(size - kProjectorTrailerSize));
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
        mainWindow.GetClientSize(&savedClientWidth, &savedClientHeight);
        menuAfterFullScreen = !menuHidden;
        menuHidden = true;
        mainWindow.SetFullScreen(true);
        fullScreenOn = true;
        sizePending = true;
    } else {
        mainWindow.SetFullScreen(false);
        ShowMenuBar(menuAfterFullScreen);
        if (sizePending) {
            mainWindow.SetClientSize(savedClientWidth, savedClientHeight);
            sizePending = false;
        }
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
    if (fullScreenOn) {
        savedClientWidth = width;
        savedClientHeight = height;
        sizePending = true;
        return;
    }
    mainWindow.SetClientSize(width, height);
    mainWindow.GetClientSize(&viewWidth, &viewHeight);
    ReleaseOffscreenBuffer();
}

bool StandaloneApp::HandleHostCommand(const char* url, const char* argument, SecurityContext* context) {
    bool handled = WindowPlayer::HandleHostCommand(url, argument, context);
    if (handled) ShowMenuBar(showMenu);
    return handled;
}

namespace {

void TraceToStandardOutput(const char* line) {
    std::fputs(line, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace

int RunStandalone(const char* movieName, const char* executablePath, bool headless, bool mute, bool trace,
                  int32_t frameLimit, const char* printFile, const char* movieLabel) {
    PlatformContext& context = GetPlatformContext();
    // Without a screen no dialog is shown: choosers answer cancelled, questions their first button.
    SetDialogsHeadless(headless);
    if (!StartWindowSystem(headless)) {
        std::fprintf(stderr, "tvxplayer: %s\n", WindowSystemError());
        return 1;
    }
    // The mixer opens the audio device only while sounds play; without a device the movie plays silently.
    if (!mute && !StartSoundOutput(&context)) std::fprintf(stderr, "tvxplayer: no sound output\n");
    StandaloneApp* app = new StandaloneApp(&context);
    int exitCode = 0;
    if (!app) {
        exitCode = 1;
    } else {
        app->traceSink = trace ? TraceToStandardOutput : nullptr;
        app->frameLimit = frameLimit;
        if (printFile != nullptr) app->printFile = printFile;
        app->movieLabel = movieLabel;
        bool started = app->CreateMainWindow(movieName, executablePath);
        if (started) app->RunMessageLoop();
        if (!started || app->startupFailed) {
            std::fprintf(stderr, "tvxplayer: %s\n", app->error);
            exitCode = 1;
        }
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
