// The desktop's dialogs, shown by a child process: this program started again with "--dialog", which
// reads one request on its standard input, shows one toolkit dialog over the player's window, writes the
// answer on descriptor 3 and ends. The toolkit never runs in the player's process, so its main loop,
// its locale and its threads stay out of the player's way.
//
// Contracts:
// - A request and an answer are NUL-separated texts. A request is key, value, key, value...; an answer
//   is its kind letter followed by its fields: "P" paths..., "B" button, "T" text, "R" the print choice;
//   anything else, an answer above 1 MB, or no answer at all counts as cancelled.
// - A DialogSession answers from TVXPLAYER_DIALOG_ANSWERS when that names a file, without a child when
//   the program runs headless (or names no dialog program), else through a child. Every request is
//   appended to TVXPLAYER_DIALOG_LOG as one JSON line first, whichever way it is answered.
// - End() may be called from any thread: it kills the child by its process id and the wait answers
//   cancelled. The child is reaped by the session, never left behind.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tvx {

enum class DialogKind : uint8_t {
    kOpen,      // one or more existing files
    kSave,      // a file to write, proposed by name
    kFolder,    // an existing folder
    kWarning,   // the security warning: OK (1) or Settings... (2)
    kLocation,  // Open location: a URL or path typed, or chosen with Browse...
    kAbout,     // the program's About box
    kPrint,     // the print dialog: destination, pages, copies, paper
    kMessage,   // an error told to the person: its two texts and OK (1)
    kQuestion,  // a warning question: Yes (1, the default) or No (2)
};
const char* DialogKindName(DialogKind kind);

// A chooser's filter: its description and its patterns ("*.tvx;*.qpm"). An executables filter lists
// executable regular files whatever their names.
struct DialogFilter {
    std::string description;
    std::string patterns;
    bool executables = false;
};

struct DialogRequest {
    DialogKind kind = DialogKind::kOpen;
    std::string title;
    // The player's X window, which the dialog is transient for (0: none).
    uint64_t parentWindow = 0;
    std::string folder;
    std::string name;
    std::vector<DialogFilter> filters;
    bool multiple = false;
    // Texts of the dialog: the warning's application and location; About's lines (product, version,
    // maker, web address); Open location's first text; a message's statement and its detail.
    std::vector<std::string> texts;
    // The print job's pages (0 and 0: the job has no page numbers).
    int32_t firstPage = 0;
    int32_t lastPage = 0;
    // A picture file for the dialog's icon (About), "" none.
    std::string icon;

    std::string Encode() const;
    // False on a malformed request.
    bool Decode(const char* bytes, size_t length);
    // The request as the log's JSON line, without its line end.
    std::string ToJson() const;
};

struct DialogAnswer {
    enum Kind : uint8_t { kCancelled, kPaths, kButton, kText, kPrint };
    Kind kind = kCancelled;
    std::vector<std::string> paths;
    int32_t button = 0;
    std::string text;
    // The print choice: a queue's name, or an absolute path for a file; pages (0 and 0: all); copies;
    // the paper in points and its orientation.
    std::string destination;
    int32_t firstPage = 0;
    int32_t lastPage = 0;
    int32_t copies = 1;
    double paperWidth = 595.0;
    double paperHeight = 842.0;
    bool landscape = false;

    std::string Encode() const;
    // Reads an answer; anything malformed is a cancel.
    void Decode(const char* bytes, size_t length);
    // Reads a line of the answers file ("choose PATH<TAB>PATH...", "cancel", "button N", "text STRING",
    // "print DEST [pages A-B] [copies N]"); anything else is a cancel.
    void FromAnswerLine(const std::string& line);
};

// The size a file chooser opens at; its title is shortened to fit this width.
constexpr int32_t kChooserWidth = 760;
constexpr int32_t kChooserHeight = 520;

// The largest answer a child may give; more counts as cancelled.
constexpr size_t kMaxDialogAnswer = 1 << 20;

// The program shown as the dialog child ("" none: dialogs answer as headless), and the name it is started
// under (its argv[0]; null: the path's last part), which the process list and its windows' class show.
// Set once at start.
void SetDialogProgram(const char* path, const char* name = nullptr);
// Headless programs show no dialog: choosers answer cancelled, the warning and About answer 1.
void SetDialogsHeadless(bool headless);

// Whether the path names a folder (following links).
bool IsFolderPath(const char* path);
// The user's desktop folder (XDG_DESKTOP_DIR of user-dirs.dirs, else ~/Desktop), else the home folder;
// false when there is neither.
bool GetDesktopFolder(std::string* out);

class DialogSession {
public:
    DialogSession() = default;
    ~DialogSession();
    DialogSession(const DialogSession&) = delete;
    DialogSession& operator=(const DialogSession&) = delete;

    // Starts answering the request; notify (any thread, may be null) is called once the answer is in.
    // False when no child could be started: the answer is then the cancel, already in.
    bool Begin(const DialogRequest& request, void (*notify)(void*) = nullptr, void* context = nullptr);
    bool Done() const { return done_.load(); }
    // Blocks until the answer is in, then gives it.
    void Wait(DialogAnswer* out);
    // Gives the answer once it is in; false before.
    bool TakeIfDone(DialogAnswer* out);
    // Whether the child has answered (or gone), though the answer may not be in yet: what the child did
    // after answering (its windows going with it) comes after this is true.
    bool Answered();
    // Any thread: ends the child now; the answer becomes the cancel (unless one was already read).
    void End();
    // The child's process id while it runs (tests), else -1.
    int ChildId();

private:
    void Finish(const DialogAnswer& answer);
    void Run();
    static void RunThunk(DialogSession* self) { self->Run(); }

    std::mutex mutex_;
    std::condition_variable answered_;
    std::atomic<bool> done_{false};
    bool ended_ = false;
    // The reader has read the answer to its end.
    bool answerRead_ = false;
    int pid_ = -1;
    int requestFd_ = -1;
    int answerFd_ = -1;
    std::string requestBytes_;
    DialogKind kind_ = DialogKind::kOpen;
    DialogAnswer answer_;
    std::thread reader_;
    void (*notify_)(void*) = nullptr;
    void* context_ = nullptr;
};

// Ends one caller's dialog from another thread, whether it has begun yet or not.
class DialogCancel {
public:
    // Any thread: the session now running ends; one begun later answers cancelled at once.
    void Cancel();
    // The running session of the dialog (null when it ended); false when it was cancelled already.
    bool Attach(DialogSession* session);

private:
    std::mutex mutex_;
    bool cancelled_ = false;
    DialogSession* session_ = nullptr;
};

// The child's side: shows the dialog of the request read from standard input and answers on descriptor
// 3; never returns (ends with _exit). Its windows carry the program's name (argv[0]'s last part) as their
// name and class. Built into the program only (it alone links the toolkit).
[[noreturn]] void RunDialogChild(const char* programName);

}  // namespace tvx
