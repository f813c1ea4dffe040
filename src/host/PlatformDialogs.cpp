// The platform player's dialogs: the security warning and the file and folder choosers, as requests to
// the dialog child, with the titles, filters and starting folders the movie's situation calls for.
#include <cstring>

#include "core/CharBuffer.h"
#include "host/CommandLineMovie.h"
#include "host/PlatformPlayer.h"
#include "net/FileReferenceManager.h"
#include "net/ParsedUrl.h"
#include "net/SecurityContext.h"
#include "net/SecurityManager.h"
#include "player/MovieStream.h"
#include "script/ScriptValue.h"
#include "sys/FileSystem.h"
#include "sys/SystemWindow.h"
#include "text/DialogTextMeasure.h"

namespace tvx {

namespace {

constexpr char kUploadPrefix[] = "Select file to upload by ";
constexpr char kUploadManyPrefix[] = "Select file(s) to upload by ";
constexpr char kDownloadPrefix[] = "Select location for download by ";
constexpr char kChooseFiles[] = "Choose File(s)";
constexpr char kChooseFolder[] = "Choose Folder";
constexpr char kWarningTitle[] = "Brambletun Tavro Player Security";
// The room the warning gives each of its two texts, in pixels of the dialogs' font.
constexpr int32_t kWarningTextWidth = 420;

// A built-in filter entry: its text followed by its pattern in brackets, as the desktop the format was
// made for showed it.
DialogFilter BuiltInFilter(const char* text, const char* pattern) {
    DialogFilter f;
    f.description = std::string(text) + " (" + pattern + ")";
    f.patterns = pattern;
    return f;
}

// Splits an initial path into the chooser's folder and name: a folder opens with no name.
void PlaceInitialPath(const char* path, DialogRequest* request) {
    if (path == nullptr || *path == '\0') return;
    if (IsFolderPath(path)) {
        request->folder = path;
        request->name.clear();
        return;
    }
    const char* slash = std::strrchr(path, '/');
    if (slash == nullptr) {
        request->name = path;
        return;
    }
    request->folder.assign(path, slash == path ? 1 : static_cast<size_t>(slash - path));
    request->name = slash + 1;
}

std::string ChooserTitle(const char* prefix, SecurityContext* context) {
    CharBuffer domain;
    if (context != nullptr) DialogDomainName(&domain, context->Url(), context);
    DialogTextMeasure measure;
    return FileDialogTitle(prefix, domain.Data() != nullptr ? domain.Data() : "", GetCapabilitiesLanguageCode(8),
                           &measure, FileDialogTitleRoom());
}

std::string Shortened(TextMeasurer* measurer, const char* text, char separator) {
    char* fitted = FitTextWithEllipsis(measurer, text, separator, kWarningTextWidth, 1);
    std::string out = fitted != nullptr ? fitted : text;
    FreeMemory(fitted);
    return out;
}

void WakeUserInterface(void*) { WakeHostEventLoop(); }

}  // namespace

void DialogDomainName(CharBuffer* out, const ParsedUrl& url, SecurityContext* context) {
    url.SecurityDomainName(out, false, context);
    if (out->Data() != nullptr && std::strcmp(out->Data(), "local") == 0) out->SetText("localhost");
}

std::string FileDialogTitle(const char* prefix, const char* domain, const char* language, TextMeasurer* measurer,
                            int32_t room) {
    std::string shown = domain != nullptr ? domain : "";
    if (measurer != nullptr && !shown.empty()) {
        // The prefix takes its room first; the domain loses its front parts, so that its registrable end
        // ("example.com") stays readable.
        int32_t left = room - measurer->TextWidth(prefix) - measurer->TextWidth(" ");
        char* fitted = FitTextWithEllipsis(measurer, shown.c_str(), '.', left, 1);
        if (fitted != nullptr) shown = fitted;
        FreeMemory(fitted);
    }
    // The prefix ends with a blank that the orders of Japanese and Korean do not use at its end.
    std::string bare = prefix;
    while (!bare.empty() && bare.back() == ' ') bare.pop_back();
    if (language != nullptr && std::strcmp(language, "ja") == 0) return shown + " " + bare;
    if (language != nullptr && std::strcmp(language, "ko") == 0) return shown + bare;
    return std::string(prefix) + shown;
}

int32_t FileDialogTitleRoom() {
    // The chooser's width less its frame on both sides, the title bar's three buttons and a margin.
    constexpr int32_t kFrame = 4, kButton = 32;
    return kChooserWidth - 2 * kFrame - 3 * kButton - 7;
}

PlatformPlayer::PlatformPlayer(PlatformContext* host) : CorePlayer(host), uiThread_(std::this_thread::get_id()) {
    RegisterFileDialogHost(this, &chooserHost_);
}

PlatformPlayer::~PlatformPlayer() {
    EndDialogs();
    // FileReference's choosers run on workers that call into this object: they end before it does.
    delete fileReferences;
    fileReferences = nullptr;
    UnregisterFileDialogHost(this);
    if (warningThread_.joinable()) warningThread_.join();
}

void PlatformPlayer::EndDialogs() {
    std::lock_guard<std::mutex> hold(dialogLock_);
    dialogsEnded_ = true;
    for (DialogSession* s : sessions_) s->End();
}

void PlatformPlayer::WaitForDialog(DialogSession* session, DialogAnswer* answer) { session->Wait(answer); }

void PlatformPlayer::RunDialog(DialogRequest* request, DialogAnswer* answer, DialogCancel* cancel) {
    request->parentWindow = DialogParentWindow();
    ShowDialog(request, answer, cancel);
}

void PlatformPlayer::ShowDialog(DialogRequest* request, DialogAnswer* answer, DialogCancel* cancel) {
    *answer = DialogAnswer();
    const bool modal = OnUserInterfaceThread();
    DialogSession session;
    {
        std::lock_guard<std::mutex> hold(dialogLock_);
        if (dialogsEnded_) return;
        sessions_.push_back(&session);
    }
    if (cancel != nullptr && !cancel->Attach(&session)) session.End();
    session.Begin(*request, modal ? WakeUserInterface : nullptr, nullptr);
    if (modal) {
        WaitForDialog(&session, answer);
    } else {
        session.Wait(answer);
    }
    if (cancel != nullptr) cancel->Attach(nullptr);
    std::lock_guard<std::mutex> hold(dialogLock_);
    for (size_t i = 0; i < sessions_.size(); ++i) {
        if (sessions_[i] == &session) {
            sessions_.erase(sessions_.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
    }
}

namespace {

DialogRequest WarningRequest(const char* path, const char* other, int32_t otherIsLocal) {
    DialogRequest request;
    request.kind = DialogKind::kWarning;
    request.title = kWarningTitle;
    // Both texts are shortened to the room the dialog gives them: the path from its front at folders, a
    // domain from its front at dots.
    DialogTextMeasure measure;
    request.texts.push_back(Shortened(&measure, path != nullptr ? path : "", '/'));
    request.texts.push_back(Shortened(&measure, other != nullptr ? other : "", otherIsLocal ? '/' : '.'));
    return request;
}

}  // namespace

int32_t PlatformPlayer::ShowSecurityDialog(const char* path, const char* other, int32_t otherIsLocal) {
    if (path == nullptr) {
        // The frame routine asks again for a warning kept until the window existed.
        ShowSecurityWarning(nullptr, nullptr, 0);
        return 1;
    }
    if (securityDialogThreaded) {
        ShowSecurityWarning(path, other, otherIsLocal);
        return 1;
    }
    DialogRequest request = WarningRequest(path, other, otherIsLocal);
    DialogAnswer answer;
    RunDialog(&request, &answer);
    return answer.kind == DialogAnswer::kButton && answer.button == 2 ? 2 : 1;
}

void PlatformPlayer::ShowSecurityWarning(const char* path, const char* other, int32_t otherIsLocal) {
    std::lock_guard<std::mutex> hold(dialogLock_);
    if (path != nullptr) {
        if (warningPending_ || warningRunning_) return;
        warningRequest_ = WarningRequest(path, other, otherIsLocal);
        warningPath_ = path;
        warningPending_ = true;
    }
    if (!warningPending_ || warningRunning_ || dialogsEnded_) return;
    // Without its window yet, the warning waits for the next frame to find one.
    if (!DialogWindowReady()) {
        securityDialogPending = true;
        return;
    }
    warningPending_ = false;
    warningRunning_ = true;
    // The warning's thread must not call into the player's derived classes, which may be going.
    warningRequest_.parentWindow = DialogParentWindow();
    if (warningThread_.joinable()) warningThread_.join();
    warningThread_ = std::thread([this] { SecurityDialogThread(); });
}

void PlatformPlayer::SecurityDialogThread() {
    DialogRequest request;
    {
        std::lock_guard<std::mutex> hold(dialogLock_);
        request = warningRequest_;
    }
    DialogAnswer answer;
    ShowDialog(&request, &answer, nullptr);
    std::lock_guard<std::mutex> hold(dialogLock_);
    warningRunning_ = false;
    if (answer.kind == DialogAnswer::kButton && answer.button == 2 && !dialogsEnded_) {
        // Only the user-interface thread may store the trust; it takes the answer at its next frame.
        trustPath_ = warningPath_;
        trustAnswered_ = true;
        WakeHostEventLoop();
    }
}

void PlatformPlayer::ServiceDialogAnswers() {
    std::string path;
    {
        std::lock_guard<std::mutex> hold(dialogLock_);
        if (!trustAnswered_) return;
        trustAnswered_ = false;
        path.swap(trustPath_);
    }
    securityManager.StoreLocalTrust(path.c_str());
}

bool PlatformPlayer::RunFileDialog(int32_t mode, bool multiple, SecurityContext* context,
                                   const std::vector<DialogFilter>* filters, const char* initialPath) {
    DialogRequest request;
    request.kind = DialogKind::kOpen;
    request.multiple = multiple;
    if (mode == 2) {
        request.title = ChooserTitle(multiple ? kUploadManyPrefix : kUploadPrefix, context);
        if (filters != nullptr && !filters->empty()) {
            request.filters = *filters;
        } else {
            request.filters.push_back(BuiltInFilter("All Files", "*.*"));
        }
    } else {
        request.title = kChooseFiles;
        std::string desktop;
        if (!GetDesktopFolder(&desktop)) return false;
        request.folder = desktop;
        request.filters.push_back(BuiltInFilter("Tavro Movies", "*.tvx"));
        // Projectors are programs without an extension here: the filter lists executable files.
        DialogFilter programs;
        programs.description = "Applications";
        programs.executables = true;
        request.filters.push_back(programs);
        request.filters.push_back(BuiltInFilter("All Files", "*.*"));
    }
    PlaceInitialPath(initialPath, &request);
    if (request.folder.empty()) request.folder = BrowseFolder();
    // Asked here, on the user-interface thread: the chooser runs on a worker.
    request.parentWindow = DialogParentWindow();
    std::lock_guard<std::mutex> hold(dialogLock_);
    openRequest_ = request;
    openPrepared_ = true;
    return true;
}

bool PlatformPlayer::OpenFilesDialog(DialogCancel* cancel) {
    DialogRequest request;
    {
        std::lock_guard<std::mutex> hold(dialogLock_);
        if (!openPrepared_) return false;
        openPrepared_ = false;
        request = openRequest_;
        chosen_.clear();
    }
    DialogAnswer answer;
    ShowDialog(&request, &answer, cancel);
    std::lock_guard<std::mutex> hold(dialogLock_);
    if (answer.kind != DialogAnswer::kPaths) return false;
    chosen_ = answer.paths;
    if (!request.multiple && chosen_.size() > 1) chosen_.resize(1);
    return true;
}

void PlatformPlayer::CollectSelectedFiles(std::vector<std::string>* out) {
    std::lock_guard<std::mutex> hold(dialogLock_);
    out->swap(chosen_);
    chosen_.clear();
}

void PlatformPlayer::BrowseForOpenFiles(SecurityContext* context, const char* defaultName) {
    DialogRequest request;
    request.kind = DialogKind::kSave;
    request.title = ChooserTitle(kDownloadPrefix, context);
    request.name = defaultName != nullptr ? defaultName : "";
    // The movie gives a name only, never a folder: the chooser starts where the upload choosers do.
    request.folder = BrowseFolder();
    request.filters.push_back(BuiltInFilter("All Files", "*.*"));
    request.parentWindow = DialogParentWindow();
    std::lock_guard<std::mutex> hold(dialogLock_);
    saveRequest_ = request;
    savePrepared_ = true;
}

bool PlatformPlayer::BrowseForSaveFile(DialogCancel* cancel) {
    DialogRequest request;
    {
        std::lock_guard<std::mutex> hold(dialogLock_);
        if (!savePrepared_) return false;
        savePrepared_ = false;
        request = saveRequest_;
        chosen_.clear();
    }
    DialogAnswer answer;
    ShowDialog(&request, &answer, cancel);
    std::lock_guard<std::mutex> hold(dialogLock_);
    if (answer.kind != DialogAnswer::kPaths) return false;
    chosen_.assign(1, answer.paths[0]);
    return true;
}

std::string PlatformPlayer::TakeDialogFileNames() {
    std::lock_guard<std::mutex> hold(dialogLock_);
    std::string path = chosen_.empty() ? std::string() : chosen_[0];
    chosen_.clear();
    return path;
}

void PlatformPlayer::BrowseForFolder(ScriptValue* out, const char* startPath) {
    out->Clear();
    DialogRequest request;
    request.kind = DialogKind::kFolder;
    request.title = kChooseFolder;
    if (startPath != nullptr && *startPath != '\0') request.folder = startPath;
    DialogAnswer answer;
    RunDialog(&request, &answer);
    if (answer.kind == DialogAnswer::kPaths && !answer.paths[0].empty())
        out->ReplaceWithString(this, answer.paths[0].c_str(), 8);
}

std::string PlatformPlayer::BrowseFolder() const {
    // The playing movie's folder, else the working folder: a chooser given none opens on a page of
    // recent files, empty for a new user.
    const std::string movie = MovieFilePath();
    if (const size_t slash = movie.rfind('/'); slash != std::string::npos) return slash == 0 ? "/" : movie.substr(0, slash);
    std::string folder;
    return GetWorkingFolder(&folder) ? folder : std::string();
}

std::string PlatformPlayer::MovieFilePath() const {
    std::string path;
    if (rootLevel && rootLevel->url.Text() && PathFromFileUrl(rootLevel->url.Text(), &path)) return path;
    return std::string();
}

void PlatformPlayer::ChooseLocalFileHook(ScriptValue* out, int32_t mode, const char* startPath) {
    out->Clear();
    if (!RunFileDialog(mode, false, currentSecondContext, nullptr, startPath) || !OpenFilesDialog()) return;
    std::vector<std::string> files;
    CollectSelectedFiles(&files);
    if (!files.empty()) out->ReplaceWithString(this, files[0].c_str(), 8);
}

}  // namespace tvx
