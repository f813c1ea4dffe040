// The platform layer of the player between the core and the window player, and the system queries the
// program answers about itself: the system family, the operating-system and language names, and the
// platform part of the capabilities that movies and servers see.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/FileDialogHost.h"
#include "sys/DialogChannel.h"
#include "sys/SystemInfo.h"
#include "player/CorePlayer.h"

namespace tvx {

class CharBuffer;
class ParsedUrl;
class ScriptObject;
class SecurityContext;
class TextMeasurer;

class PlatformPlayer : public CorePlayer, public FileDialogHost {
public:
    explicit PlatformPlayer(PlatformContext* host = nullptr);
    ~PlatformPlayer() override;

    // ---- dialogs (host/PlatformDialogs.cpp) ----
    // Every dialog is the desktop's own, shown by a child process (sys/DialogChannel.h) over the player's
    // window. On the user-interface thread the player waits for it as for a modal dialog (WaitForDialog);
    // on any other thread (FileReference's workers) the calling thread waits and the movie plays on.

    // The security warning runs on its own thread instead of as a modal question on the calling one.
    bool securityDialogThreaded = false;
    // The local-trust warning: 2 when the user chose Settings..., else 1 (OK, Escape, closing, headless).
    // Called with no texts by the frame routine for a warning kept until the window existed.
    int32_t ShowSecurityDialog(const char* path, const char* other, int32_t otherIsLocal) override;
    // The threaded form: the warning's answer comes back on the user-interface thread
    // (ServiceDialogAnswers), where Settings... stores the trust as the modal form does.
    void ShowSecurityWarning(const char* path, const char* other, int32_t otherIsLocal);
    void SecurityDialogThread();
    // Takes a threaded warning's Settings... answer (user-interface thread).
    void ServiceDialogAnswers();

    // Prepares the open chooser. Mode 1 chooses a local movie (from the desktop folder); mode 2 serves
    // FileReference: titled "Select file(s) to upload by " and the context's domain, with the movie's
    // filters (null or empty: "All Files"). An initial path naming a folder opens there, else its folder
    // and name. False when nothing can be shown.
    bool RunFileDialog(int32_t mode, bool multiple, SecurityContext* context, const std::vector<DialogFilter>* filters,
                       const char* initialPath) override;
    // Runs the prepared open chooser; true when files were chosen. The cancel may end it from another thread.
    bool OpenFilesDialog(DialogCancel* cancel = nullptr) override;
    // The chosen files' full paths, in the chooser's order; the result is then gone.
    void CollectSelectedFiles(std::vector<std::string>* out) override;
    // Prepares the save chooser of a download ("Select location for download by " and the domain),
    // proposing the default name.
    void BrowseForOpenFiles(SecurityContext* context, const char* defaultName) override;
    // Runs it; true when a path was chosen.
    bool BrowseForSaveFile(DialogCancel* cancel = nullptr) override;
    // The chosen path (UTF-8 as the file system gives it); "" when none.
    std::string TakeDialogFileNames() override;
    // System.security's choosers: a folder (mode 0 through BrowseForFolder) or a file, as a script
    // string, undefined when nothing was chosen.
    void BrowseForFolder(ScriptValue* out, const char* startPath) override;
    void ChooseLocalFileHook(ScriptValue* out, int32_t mode, const char* startPath) override;
    // The local file the level-0 movie came from, empty for none or a network movie.
    std::string MovieFilePath() const;
    // Where a file chooser given no folder starts (the Open dialog's, FileReference's uploads and
    // downloads): the playing movie's folder, else the working folder.
    std::string BrowseFolder() const;

    // Shows one dialog and waits for its answer (any thread). The request gets the player's window as
    // its parent. While the player is closing, or after EndDialogs, the answer is the cancel.
    void RunDialog(DialogRequest* request, DialogAnswer* answer, DialogCancel* cancel = nullptr);
    // Ends every dialog the player still shows; later ones answer cancelled (the player is closing).
    void EndDialogs();
    // The window dialogs are transient for (0: none), and whether it exists yet (a warning waits for it).
    virtual uint64_t DialogParentWindow() { return 0; }
    virtual bool DialogWindowReady() { return true; }
    // Waits on the user-interface thread for a session begun with WakeHostEventLoop as its notice; the
    // window-less player simply blocks.
    virtual void WaitForDialog(DialogSession* session, DialogAnswer* answer);
    bool OnUserInterfaceThread() const { return std::this_thread::get_id() == uiThread_; }

private:
    // What FileReference's chooser workers are given as their host: a member, so that a worker never
    // dispatches through the player's own virtual table, which the destructors of derived classes
    // rewrite while a worker may still run (workers are joined in this class's destructor).
    class ChooserHost final : public FileDialogHost {
    public:
        explicit ChooserHost(PlatformPlayer* player) : player_(player) {}
        bool RunFileDialog(int32_t mode, bool multiple, SecurityContext* context,
                           const std::vector<DialogFilter>* filters, const char* initialPath) override {
            return player_->PlatformPlayer::RunFileDialog(mode, multiple, context, filters, initialPath);
        }
        bool OpenFilesDialog(DialogCancel* cancel) override { return player_->PlatformPlayer::OpenFilesDialog(cancel); }
        void CollectSelectedFiles(std::vector<std::string>* out) override {
            player_->PlatformPlayer::CollectSelectedFiles(out);
        }
        void BrowseForOpenFiles(SecurityContext* context, const char* defaultName) override {
            player_->PlatformPlayer::BrowseForOpenFiles(context, defaultName);
        }
        bool BrowseForSaveFile(DialogCancel* cancel) override { return player_->PlatformPlayer::BrowseForSaveFile(cancel); }
        std::string TakeDialogFileNames() override { return player_->PlatformPlayer::TakeDialogFileNames(); }

    private:
        PlatformPlayer* player_;
    };

    // RunDialog without asking for the parent window: the request carries it (prepared on the
    // user-interface thread).
    void ShowDialog(DialogRequest* request, DialogAnswer* answer, DialogCancel* cancel);

    ChooserHost chooserHost_{this};
    std::thread::id uiThread_;
    std::mutex dialogLock_;
    bool dialogsEnded_ = false;
    std::vector<DialogSession*> sessions_;
    // The prepared choosers and the last choice.
    DialogRequest openRequest_;
    DialogRequest saveRequest_;
    bool openPrepared_ = false;
    bool savePrepared_ = false;
    std::vector<std::string> chosen_;
    // The threaded warning: the texts of one kept until the window exists, the running one, and the
    // application path of a Settings... answer not yet taken.
    bool warningPending_ = false;
    bool warningRunning_ = false;
    DialogRequest warningRequest_;
    std::string warningPath_;
    std::thread warningThread_;
    bool trustAnswered_ = false;
    std::string trustPath_;
};

// The domain named in the choosers' titles: the URL's security domain, "localhost" for local files.
void DialogDomainName(CharBuffer* out, const ParsedUrl& url, SecurityContext* context);
// A FileReference chooser's title: the prefix and the domain, in the order of the user's language ("ja":
// the domain, a blank, the prefix; "ko": the domain then the prefix), the domain shortened from the front
// at dots to the room the chooser's title has, as measured.
std::string FileDialogTitle(const char* prefix, const char* domain, const char* language, TextMeasurer* measurer,
                            int32_t room);
// The room a chooser's title has, in pixels of the dialogs' font.
int32_t FileDialogTitleRoom();

// The system has the wide-character calls (always here).
bool IsWindowsNT();
// The operating system's name as capabilities report it: the running system's name and release.
const char* GetOsName();
// The name of a release of the system the format was made for: "Windows XP", "Windows 2000",
// "Windows NT", "Windows 98/ME", "Windows 95", or "Windows".
const char* OsNameOf(const OsVersion& version);
// The code of a language id (primary language in the low 10 bits); "xu" for unlisted languages.
const char* GetLanguageCode(uint32_t languageId);
// The language the capabilities report; null when the system gives no language.
const char* GetCapabilitiesLanguageCode(int32_t movieVersion);
// The language of the settings and help pages: one of the nine they exist in, else "en".
const char* GetUiLanguageCode();
// "hasIME": the user's language is written with an input method (Chinese, Japanese, Korean).
bool SystemHasInputMethod();
// The platform properties of System.capabilities, set on the object in their order.
void FillCapabilities(CorePlayer* player, ScriptObject* capabilities, int32_t movieVersion);
// The platform part of the capabilities query string; the buffer is emptied first. The screen is the one
// the player's window is on (the desktop's first without a player or a window).
void AppendPlatformCapabilities(CharBuffer* out, int32_t movieVersion, CorePlayer* player = nullptr);
// The screen size the capabilities report for the player.
void GetPlayerScreenSize(CorePlayer* player, int32_t* width, int32_t* height);
// An empty operation several host hooks share.
void DoNothing();

}  // namespace tvx
