// The standalone program: the one application object (the most derived player), its main window, the
// choice of the first movie (named on the command line, appended to the program's own file, or none),
// the message loop and the order of teardown.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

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
    // Makes the client area width x height pixels; in full screen, applied when full screen ends.
    void SizeWindowToMovie(int32_t width, int32_t height);

    void SetMovieSize(int width, int height) override { SizeWindowToMovie(width, height); }
    // False once the movie named at start-up failed to load (error says why).
    bool KeepRunning() override { return CheckStartupMovie(); }
    // The movie named at start-up is watched until it has loaded whole or another movie took level 0: a
    // load that fails, a body or tags found corrupt before then, leave no blank window behind but end the
    // program with one line and exit code 1. True while that has not happened.
    bool CheckStartupMovie();
    bool startupFailed = false;
    bool HandleHostCommand(const char* url, const char* argument, SecurityContext* context = nullptr) override;

    SystemWindow mainWindow;
    bool projector = false;
    bool fullScreenOn = false;
    int32_t savedClientWidth = 0;
    int32_t savedClientHeight = 0;
    bool sizePending = false;
    bool menuAfterFullScreen = true;
    bool menuHidden = false;
    // Why start-up failed, for the one line the program prints.
    char error[512] = {};
    // How the start-up movie is named in that line: as the user gave it, else its URL.
    const char* movieLabel = nullptr;

private:
    bool watchingStartup_ = false;
    std::string startupUrl_;
    void FailStartup(const char* what);
    // Plays the movie appended to the program file; false only when its trailer is refused.
    bool OpenProjectorMovie(const char* executablePath);
};

// The program: a window and its message loop for the named movie (or the program's own appended movie,
// or none), with sound unless muted. The exit code: 0 after the window closed or the movie quit, 1 when
// start-up failed, the named movie included. With a print file, print jobs the user would confirm are
// written there. The label names the movie in messages (the movie's name when null).
int RunStandalone(const char* movieName, const char* executablePath, bool headless, bool mute, bool trace = false,
                  int32_t frameLimit = 0, const char* printFile = nullptr, const char* movieLabel = nullptr);

}  // namespace tvx
