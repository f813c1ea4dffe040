// The parent's side of the dialog child: the request and answer texts, the answers file and the request
// log of tests, and the session that starts the child, reads its answer and reaps it.
#include "sys/DialogChannel.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "sys/UserHome.h"

// Runs a dialog in a process of its own and brings its result back to the player. Begin settles
// the result at once from a scripted line or a default answer where it can; otherwise it spawns
// the program, and a reader thread writes the request into one pipe and reads the answer from
// another. Both texts are runs of NUL-ended fields, so Encode and Decode of a type have to change
// together. These paths meet in Finish, which stores the answer, wakes waiters and calls notify.
// Each session's mutex guards its child id and answer; the process-wide settings have their own
// lock.
extern char** environ;

namespace tvx {

namespace {

// Guards the settings below and the place in the answers file. It is held just long enough to copy
// or change them, never while a file is read or a child started.
std::mutex gSettingsLock;
std::string gProgram;
std::string gProgramName;
// When set, Begin starts no child and finishes with a default answer; a line from the answers file
// still comes first.
bool gHeadless = false;
// Lines of the answers file already used: each request takes the next one (a file named anew starts over).
size_t gAnswerLine = 0;
// The path that gAnswerLine counts lines of; a different path in the environment resets the count.
std::string gAnswerPath;

// Indexed by the value of DialogKind, and Decode casts the index back to the enum, so the names
// must stay in the enum's order.
constexpr const char* kKindNames[] = {"open",     "save",  "folder", "warning", "location",
                                      "about",    "print", "message", "question"};

// Writes key, NUL, value, NUL: "multiple" with "1" takes 11 bytes. A value must hold no NUL
// itself, or it would split in two and shift the key and value pairs after it.
void AppendField(std::string* out, const char* key, const std::string& value) {
    out->append(key);
    out->push_back('\0');
    out->append(value);
    out->push_back('\0');
}

// Splits NUL-ended fields; false when the last one has no end.
bool SplitFields(const char* bytes, size_t length, std::vector<std::string>* fields) {
    size_t start = 0;
    for (size_t i = 0; i < length; ++i) {
        if (bytes[i] == '\0') {
            fields->emplace_back(bytes + start, i - start);
            start = i + 1;
        }
    }
    // Start has moved past the last NUL, so it equals length only when nothing is left over:
    // "a\0b\0" gives two fields and true, "a\0b" gives one field and false. Empty input is true
    // with no fields, which callers must handle.
    return start == length;
}

// Accepts a whole decimal number from low to high, both included; on failure *out keeps its value.
bool ParseInt(const std::string& text, int32_t low, int32_t high, int32_t* out) {
    // Eleven characters are enough for the longest 32-bit value, -2147483648.
    if (text.empty() || text.size() > 11) return false;
    char* end = nullptr;
    // strtol sets errno on overflow but never clears it, so an old error would otherwise be taken
    // for this call's.
    errno = 0;
    long value = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || value < low || value > high) return false;
    *out = static_cast<int32_t>(value);
    return true;
}

void AppendJsonString(std::string* out, const std::string& text) {
    out->push_back('"');
    // The unsigned type matters: as signed chars, the bytes of UTF-8 text from 0x80 up would be
    // negative and be escaped as control characters. Here they pass through unchanged.
    for (unsigned char c : text) {
        switch (c) {
            case '"': out->append("\\\""); break;
            case '\\': out->append("\\\\"); break;
            case '\n': out->append("\\n"); break;
            case '\r': out->append("\\r"); break;
            case '\t': out->append("\\t"); break;
            default:
                if (c < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                    out->append(escaped);
                } else {
                    out->push_back(static_cast<char>(c));
                }
        }
    }
    out->push_back('"');
}

// A pipe may take only part of the bytes, so the rest is offered again until all are gone. An
// interrupted write is retried; a write of nothing counts as failure, so the loop cannot spin.
bool WriteAll(int fd, const char* bytes, size_t length) {
    while (length > 0) {
        ssize_t n = write(fd, bytes, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

void LogRequest(const DialogRequest& request) {
    const char* path = std::getenv("TVXPLAYER_DIALOG_LOG");
    if (path == nullptr || *path == '\0') return;
    std::string line = request.ToJson();
    line.push_back('\n');
    // One write of the whole line, so that lines of dialogs on other threads never interleave.
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    // Logging is best effort: a file that cannot be opened, or a write that fails, does not hold
    // up the dialog.
    if (fd < 0) return;
    WriteAll(fd, line.data(), line.size());
    close(fd);
}

// The next line of the answers file; false when the variable names no file. A used-up file gives "".
bool NextAnswerLine(std::string* line) {
    const char* path = std::getenv("TVXPLAYER_DIALOG_ANSWERS");
    if (path == nullptr || *path == '\0') return false;
    line->clear();
    size_t wanted;
    {
        // Only taking the number needs the lock: two threads asking at once get different lines,
        // and each then reads the file on its own.
        std::lock_guard<std::mutex> hold(gSettingsLock);
        if (gAnswerPath != path) {
            gAnswerPath = path;
            gAnswerLine = 0;
        }
        // The line counts as used even when the file turns out to be missing or shorter.
        wanted = gAnswerLine++;
    }
    std::FILE* file = std::fopen(path, "rb");
    // Still true, with an empty line: the variable is set, so Begin must not go on to start a real
    // dialog.
    if (file == nullptr) return true;
    // Index counts the line ends passed. For "a\nb" and wanted 1, the newline clears current and
    // makes index 1, then "b" is collected up to the end of the file. For wanted 2 index stops at
    // 1 and the line stays empty.
    size_t index = 0;
    std::string current;
    for (int c; (c = std::fgetc(file)) != EOF;) {
        if (c == '\n') {
            if (index == wanted) break;
            ++index;
            current.clear();
        } else if (index == wanted) {
            current.push_back(static_cast<char>(c));
        }
    }
    std::fclose(file);
    if (index == wanted) *line = current;
    // Lets a file with CR LF line ends give the same answers.
    if (!line->empty() && line->back() == '\r') line->pop_back();
    return true;
}

}  // namespace

const char* DialogKindName(DialogKind kind) {
    const size_t k = static_cast<size_t>(kind);
    // A value outside the table is named "open" rather than read past its end.
    return k < sizeof kKindNames / sizeof kKindNames[0] ? kKindNames[k] : "open";
}

std::string DialogRequest::Encode() const {
    std::string out;
    AppendField(&out, "kind", DialogKindName(kind));
    AppendField(&out, "title", title);
    AppendField(&out, "parent", std::to_string(parentWindow));
    AppendField(&out, "folder", folder);
    AppendField(&out, "name", name);
    for (const DialogFilter& f : filters) {
        // The patterns must directly follow their filter, because Decode gives them to the filter
        // read last. The key itself carries the executables flag.
        AppendField(&out, f.executables ? "xfilter" : "filter", f.description);
        AppendField(&out, "patterns", f.patterns);
    }
    AppendField(&out, "multiple", multiple ? "1" : "0");
    for (const std::string& t : texts) AppendField(&out, "text", t);
    AppendField(&out, "pages", std::to_string(firstPage) + "-" + std::to_string(lastPage));
    AppendField(&out, "icon", icon);
    return out;
}

// Fields are written straight into this object, so after false it may be half filled and must not
// be used.
bool DialogRequest::Decode(const char* bytes, size_t length) {
    *this = DialogRequest();
    std::vector<std::string> fields;
    // An odd count means a key without its value.
    if (!SplitFields(bytes, length, &fields) || fields.size() % 2 != 0) return false;
    bool haveKind = false;
    for (size_t i = 0; i < fields.size(); i += 2) {
        const std::string& key = fields[i];
        const std::string& value = fields[i + 1];
        if (key == "kind") {
            // Cleared for each "kind" field, so an unknown name is refused even after a known one.
            haveKind = false;
            for (size_t k = 0; k < sizeof kKindNames / sizeof kKindNames[0]; ++k) {
                if (value == kKindNames[k]) {
                    kind = static_cast<DialogKind>(k);
                    haveKind = true;
                }
            }
            if (!haveKind) return false;
        } else if (key == "title") {
            title = value;
        } else if (key == "parent") {
            char* end = nullptr;
            parentWindow = std::strtoull(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0') return false;
        } else if (key == "folder") {
            folder = value;
        } else if (key == "name") {
            name = value;
        } else if (key == "filter" || key == "xfilter") {
            DialogFilter f;
            f.description = value;
            f.executables = key == "xfilter";
            filters.push_back(f);
        } else if (key == "patterns") {
            // Patterns need a filter to belong to; back() on an empty list is undefined.
            if (filters.empty()) return false;
            filters.back().patterns = value;
        } else if (key == "multiple") {
            multiple = value == "1";
        } else if (key == "text") {
            texts.push_back(value);
        } else if (key == "pages") {
            // For "2-5" the dash is at 1, giving "2" and "5". A missing number is an empty string,
            // which ParseInt refuses.
            const size_t dash = value.find('-');
            if (dash == std::string::npos || !ParseInt(value.substr(0, dash), 0, 1 << 30, &firstPage) ||
                !ParseInt(value.substr(dash + 1), 0, 1 << 30, &lastPage))
                return false;
        } else if (key == "icon") {
            icon = value;
        } else {
            // An unknown key refuses the whole request, so a key added to Encode must be added
            // here too.
            return false;
        }
    }
    return haveKind;
}

// Builds one log line in a fixed key order. Pages appear only for print, texts only for message,
// question and about; the parent window and the icon are left out.
std::string DialogRequest::ToJson() const {
    std::string out = "{\"kind\":";
    AppendJsonString(&out, DialogKindName(kind));
    out.append(",\"title\":");
    AppendJsonString(&out, title);
    out.append(",\"filters\":[");
    for (size_t i = 0; i < filters.size(); ++i) {
        if (i > 0) out.push_back(',');
        out.push_back('[');
        AppendJsonString(&out, filters[i].description);
        out.push_back(',');
        // An executables filter is logged as a fixed word, whatever patterns it carries.
        AppendJsonString(&out, filters[i].executables ? std::string("<executable>") : filters[i].patterns);
        out.push_back(']');
    }
    out.append("],\"name\":");
    AppendJsonString(&out, name);
    out.append(",\"folder\":");
    AppendJsonString(&out, folder);
    out.append(",\"multiple\":");
    out.append(multiple ? "true" : "false");
    if (kind == DialogKind::kPrint) {
        out.append(",\"pages\":");
        AppendJsonString(&out, std::to_string(firstPage) + "-" + std::to_string(lastPage));
    }
    if (kind == DialogKind::kMessage || kind == DialogKind::kQuestion || kind == DialogKind::kAbout) {
        out.append(",\"texts\":[");
        for (size_t i = 0; i < texts.size(); ++i) {
            if (i > 0) out.push_back(',');
            AppendJsonString(&out, texts[i]);
        }
        out.push_back(']');
    }
    out.push_back('}');
    return out;
}

// The first field is a letter for the kind and the rest go by position, without keys, so their
// order and number must match what Decode expects.
std::string DialogAnswer::Encode() const {
    std::string out;
    auto field = [&out](const std::string& value) {
        out.append(value);
        out.push_back('\0');
    };
    switch (kind) {
        case kCancelled:
            field("C");
            break;
        case kPaths:
            field("P");
            for (const std::string& p : paths) field(p);
            break;
        case kButton:
            field("B");
            field(std::to_string(button));
            break;
        case kText:
            field("T");
            field(text);
            break;
        case kPrint: {
            field("R");
            field(destination);
            field(std::to_string(firstPage));
            field(std::to_string(lastPage));
            field(std::to_string(copies));
            char size[64];
            // Sizes travel as whole hundredths, which keeps a decimal point out of the text.
            // Adding 0.5 rounds: 8.27 is sent as 827 even if the product falls just below it.
            std::snprintf(size, sizeof size, "%d", static_cast<int>(paperWidth * 100 + 0.5));
            field(size);
            std::snprintf(size, sizeof size, "%d", static_cast<int>(paperHeight * 100 + 0.5));
            field(size);
            field(landscape ? "1" : "0");
            break;
        }
    }
    return out;
}

// Fills a separate answer and copies it over at the end, so refused bytes leave the default answer
// and never a half-read one.
void DialogAnswer::Decode(const char* bytes, size_t length) {
    *this = DialogAnswer();
    std::vector<std::string> fields;
    if (length > kMaxDialogAnswer || !SplitFields(bytes, length, &fields) || fields.empty()) return;
    const std::string& k = fields[0];
    DialogAnswer read;
    if (k == "P") {
        for (size_t i = 1; i < fields.size(); ++i) {
            // Only full paths: anything else is not an answer a chooser gives.
            if (fields[i].empty() || fields[i][0] != '/') return;
            read.paths.push_back(fields[i]);
        }
        if (read.paths.empty()) return;
        read.kind = kPaths;
    } else if (k == "B") {
        if (fields.size() != 2 || !ParseInt(fields[1], 0, 1000, &read.button)) return;
        read.kind = kButton;
    } else if (k == "T") {
        if (fields.size() != 2) return;
        read.text = fields[1];
        read.kind = kText;
    } else if (k == "R") {
        int32_t width = 0, height = 0;
        // Eight fields: the letter, destination, first page, last page, copies, width, height and
        // landscape. Copies and both sizes must be at least 1, and the last page may not come
        // before the first.
        if (fields.size() != 8 || fields[1].empty() || !ParseInt(fields[2], 0, 1 << 30, &read.firstPage) ||
            !ParseInt(fields[3], 0, 1 << 30, &read.lastPage) || !ParseInt(fields[4], 1, 1000, &read.copies) ||
            !ParseInt(fields[5], 1, 1 << 24, &width) || !ParseInt(fields[6], 1, 1 << 24, &height) ||
            read.lastPage < read.firstPage)
            return;
        read.destination = fields[1];
        read.paperWidth = width / 100.0;
        read.paperHeight = height / 100.0;
        read.landscape = fields[7] == "1";
        read.kind = kPrint;
    } else {
        return;
    }
    *this = read;
}

// Turns a scripted line into an answer, such as "choose /a", "button 2", "text hello" or "print
// DEST pages 2-5 copies 3". A line with another first word, or an empty one, leaves the default
// answer.
void DialogAnswer::FromAnswerLine(const std::string& line) {
    *this = DialogAnswer();
    auto startsWith = [&line](const char* word) {
        const size_t n = std::strlen(word);
        return line.compare(0, n, word) == 0;
    };
    if (startsWith("choose ")) {
        size_t start = 7;
        for (;;) {
            // Paths are parted by tabs, so they may contain spaces; empty pieces are dropped.
            const size_t tab = line.find('\t', start);
            std::string path = line.substr(start, tab == std::string::npos ? std::string::npos : tab - start);
            if (!path.empty()) paths.push_back(path);
            if (tab == std::string::npos) break;
            start = tab + 1;
        }
        kind = paths.empty() ? kCancelled : kPaths;
    } else if (startsWith("button ")) {
        kind = ParseInt(line.substr(7), 0, 1000, &button) ? kButton : kCancelled;
    } else if (startsWith("text ")) {
        text = line.substr(5);
        kind = kText;
    } else if (startsWith("print ")) {
        // print DEST [pages A-B] [copies N]
        std::vector<std::string> words;
        size_t start = 6;
        while (start < line.size()) {
            size_t space = line.find(' ', start);
            if (space == std::string::npos) space = line.size();
            // Runs of spaces make no empty words, and a destination cannot contain a space.
            if (space > start) words.push_back(line.substr(start, space - start));
            start = space + 1;
        }
        if (words.empty()) return;
        destination = words[0];
        // Options are read in pairs of word and value; a single word left at the end is ignored.
        for (size_t i = 1; i + 1 < words.size(); i += 2) {
            if (words[i] == "pages") {
                const size_t dash = words[i + 1].find('-');
                // The first page is parsed before it serves as the lower bound of the last, which
                // the left-to-right order of || ensures: "3-5" passes, "3-2" is refused.
                if (dash == std::string::npos || !ParseInt(words[i + 1].substr(0, dash), 1, 1 << 30, &firstPage) ||
                    !ParseInt(words[i + 1].substr(dash + 1), firstPage, 1 << 30, &lastPage)) {
                    *this = DialogAnswer();
                    return;
                }
            } else if (words[i] == "copies") {
                if (!ParseInt(words[i + 1], 1, 1000, &copies)) {
                    *this = DialogAnswer();
                    return;
                }
            } else {
                *this = DialogAnswer();
                return;
            }
        }
        // Set last, so the refusals above return an answer that is not of the print kind.
        kind = kPrint;
    }
}

// stat follows symbolic links, so a link to a folder counts as one.
bool IsFolderPath(const char* path) {
    struct stat st;
    return path != nullptr && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Tries the user-dirs entry, then Desktop in the home folder, then the home folder itself, taking
// the first that exists. On false *out is untouched.
bool GetDesktopFolder(std::string* out) {
    std::string homeText;
    if (!UserHomeFolder(&homeText)) homeText.clear();
    std::string config;
    // A relative XDG_CONFIG_HOME is ignored, as the base directory convention asks.
    if (const char* c = std::getenv("XDG_CONFIG_HOME"); c != nullptr && *c == '/') {
        config = c;
    } else if (!homeText.empty()) {
        config = homeText + "/.config";
    }
    // user-dirs.dirs holds lines like XDG_DESKTOP_DIR="$HOME/Desktop".
    if (!config.empty()) {
        if (std::FILE* f = std::fopen((config + "/user-dirs.dirs").c_str(), "rb")) {
            char line[4096];
            while (std::fgets(line, sizeof line, f) != nullptr) {
                std::string text = line;
                const std::string key = "XDG_DESKTOP_DIR=\"";
                if (text.compare(0, key.size(), key) != 0) continue;
                const size_t end = text.find('"', key.size());
                if (end == std::string::npos) continue;
                std::string value = text.substr(key.size(), end - key.size());
                // With home /home/user, "$HOME/Desktop" loses its first five characters and
                // becomes /home/user/Desktop.
                if (value.compare(0, 5, "$HOME") == 0) value = homeText + value.substr(5);
                // An entry that is not an existing folder is passed over and the search goes on.
                if (!value.empty() && value[0] == '/' && IsFolderPath(value.c_str())) {
                    std::fclose(f);
                    *out = value;
                    return true;
                }
            }
            std::fclose(f);
        }
    }
    if (!homeText.empty() && IsFolderPath((homeText + "/Desktop").c_str())) {
        *out = homeText + "/Desktop";
        return true;
    }
    if (!homeText.empty() && IsFolderPath(homeText.c_str())) {
        *out = homeText;
        return true;
    }
    return false;
}

void SetDialogProgram(const char* path, const char* name) {
    std::lock_guard<std::mutex> hold(gSettingsLock);
    gProgram = path != nullptr ? path : "";
    // Without a name, the part after the last slash is used: "/usr/bin/player" gives "player".
    // With no slash, rfind gives npos, which plus 1 wraps to 0 and keeps the whole text.
    gProgramName = name != nullptr && *name != 0 ? name : gProgram.substr(gProgram.rfind('/') + 1);
}

void SetDialogsHeadless(bool headless) {
    // Sessions already begun keep the value they copied.
    std::lock_guard<std::mutex> hold(gSettingsLock);
    gHeadless = headless;
}

// Killing the child first closes its end of the pipe, which lets the reader's blocking read return
// and the join finish. The join holds no lock because Run needs the mutex. Notify can run on the
// reader thread, so it must not destroy the session: a thread cannot join itself.
DialogSession::~DialogSession() {
    End();
    if (reader_.joinable()) reader_.join();
    if (requestFd_ >= 0) close(requestFd_);
    if (answerFd_ >= 0) close(answerFd_);
}

// Call once per session. Without a child the answer is ready and notify has already run, on this
// thread, before Begin returns; with a child, notify comes later on the reader thread. False means
// that the pipes or the process could not be made, yet the session is finished all the same, so
// Wait does not hang.
bool DialogSession::Begin(const DialogRequest& request, void (*notify)(void*), void* context) {
    notify_ = notify;
    context_ = context;
    kind_ = request.kind;
    LogRequest(request);
    std::string line;
    if (NextAnswerLine(&line)) {
        DialogAnswer answer;
        answer.FromAnswerLine(line);
        Finish(answer);
        return true;
    }
    std::string program, name;
    bool headless;
    {
        std::lock_guard<std::mutex> hold(gSettingsLock);
        program = gProgram;
        name = gProgramName;
        headless = gHeadless;
    }
    if (headless || program.empty()) {
        Finish(DialogAnswer());
        return true;
    }
    int requestPipe[2], answerPipe[2];
    // Close-on-exec keeps these descriptors out of other programs the player starts. A stray copy
    // of a write end would keep its reader from seeing the end of the data. The dup2 copies made
    // for the child do not carry the flag.
    if (pipe2(requestPipe, O_CLOEXEC) != 0) {
        Finish(DialogAnswer());
        return false;
    }
    if (pipe2(answerPipe, O_CLOEXEC) != 0) {
        close(requestPipe[0]);
        close(requestPipe[1]);
        Finish(DialogAnswer());
        return false;
    }
    // The toolkit draws through X11 like the player's window (its XID is the dialog's parent), and has no
    // accessibility bus to wait for.
    std::vector<std::string> own = {"GDK_BACKEND=x11", "NO_AT_BRIDGE=1"};
    std::vector<char*> envp;
    for (char** e = environ; *e != nullptr; ++e) {
        // Inherited values of the two variables are dropped, so the child sees just the ones added
        // below.
        if (std::strncmp(*e, "GDK_BACKEND=", 12) != 0 && std::strncmp(*e, "NO_AT_BRIDGE=", 13) != 0) envp.push_back(*e);
    }
    // These pointers lead into the strings of own, which must stay unchanged until the spawn is
    // done.
    for (std::string& e : own) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string argument = "--dialog";
    // The program's own name, not the path it is started by (/proc/self/exe): people see it in the
    // process list, and the toolkit names the dialog's windows after it.
    char* argv[] = {name.data(), argument.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child reads the request on descriptor 0 and answers on 3; its standard output is
    // discarded, so stray printing cannot mix with the answer.
    posix_spawn_file_actions_adddup2(&actions, requestPipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, answerPipe[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up the child's ends: while it held a writer of the answer pipe itself,
    // its read would never reach the end.
    close(requestPipe[0]);
    close(answerPipe[1]);
    if (rc != 0) {
        close(requestPipe[1]);
        close(answerPipe[0]);
        Finish(DialogAnswer());
        return false;
    }
    {
        std::lock_guard<std::mutex> hold(mutex_);
        pid_ = pid;
        requestFd_ = requestPipe[1];
        answerFd_ = answerPipe[0];
        requestBytes_ = request.Encode();
        // End may have come from another thread before there was a child to kill. It then left
        // only the flag, which is acted on here.
        if (ended_) kill(pid_, SIGKILL);
    }
    // Started last, because Run uses the request descriptor and bytes without the lock.
    reader_ = std::thread(RunThunk, this);
    return true;
}

void DialogSession::Run() {
    // A child that died before reading its request must not end the player with SIGPIPE.
    sigset_t pipeSignal;
    // The signal is blocked for this thread alone; a write to a closed pipe then fails with EPIPE
    // and leaves SIGPIPE pending.
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
    bool written = WriteAll(requestFd_, requestBytes_.data(), requestBytes_.size());
    if (!written) {
        timespec none = {0, 0};
        // Takes the pending signal off the thread. The zero timeout returns at once if the write
        // failed for another reason.
        sigtimedwait(&pipeSignal, nullptr, &none);
    }
    // The request carries no length, so closing the pipe is what marks its end.
    close(requestFd_);
    requestFd_ = -1;
    std::string bytes;
    bool tooLong = false;
    char chunk[65536];
    for (;;) {
        ssize_t n = read(answerFd_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        bytes.append(chunk, static_cast<size_t>(n));
        // Checked after each chunk, so a child that keeps writing can make the buffer exceed the
        // limit by at most one chunk.
        if (bytes.size() > kMaxDialogAnswer) {
            tooLong = true;
            break;
        }
    }
    DialogAnswer answer;
    if (!tooLong) answer.Decode(bytes.data(), bytes.size());
    {
        // The child has answered (or gone): it ends now, and is reaped here, so no process stays behind.
        std::lock_guard<std::mutex> hold(mutex_);
        // Kill, wait and clearing pid_ share one hold of the lock. End signals pid_ under the same
        // lock, so it cannot hit a reaped id that the system has given to another process.
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
            }
            pid_ = -1;
        }
        // Closed under the lock because Answered polls this descriptor under it.
        close(answerFd_);
        answerFd_ = -1;
        answerRead_ = true;
        // An ended session reports the default answer, even if the child's real one arrived first.
        if (ended_) answer = DialogAnswer();
    }
    // Called after the lock is released, since Finish takes the same mutex, which is not
    // recursive.
    Finish(answer);
}

// The answer is stored before done_ is set, both under the lock, so whoever sees done_ and takes
// the lock finds it complete. Notify runs outside the lock and may call TakeIfDone. A waiter can
// wake before notify has run, so the context must outlive that call.
void DialogSession::Finish(const DialogAnswer& answer) {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        answer_ = answer;
        done_.store(true);
    }
    answered_.notify_all();
    if (notify_ != nullptr) notify_(context_);
}

void DialogSession::Wait(DialogAnswer* out) {
    std::unique_lock<std::mutex> hold(mutex_);
    // The condition covers an answer given before the wait began as well as wake-ups without
    // cause.
    answered_.wait(hold, [this] { return done_.load(); });
    *out = answer_;
}

// Does not wait for the dialog. The answer is copied and stays, so later calls give it again.
bool DialogSession::TakeIfDone(DialogAnswer* out) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!done_.load()) return false;
    *out = answer_;
    return true;
}

// Can be true before TakeIfDone succeeds: the child's closed pipe counts first, then answerRead_
// covers the gap between Run closing the descriptor and Finish setting done_.
bool DialogSession::Answered() {
    if (done_.load()) return true;
    std::lock_guard<std::mutex> hold(mutex_);
    if (done_.load() || answerRead_) return true;
    if (answerFd_ < 0) return false;
    // The child writes its answer and closes its end before it ends: no writer left is an answer given.
    pollfd answer = {answerFd_, POLLIN, 0};
    // Asks for the hang-up and not for readable bytes, as those could be the first part of an
    // answer still being written. The zero timeout makes this a look, not a wait.
    return poll(&answer, 1, 0) == 1 && (answer.revents & POLLHUP) != 0;
}

// Returns without waiting for the child to go; the reader thread reaps it and finishes the
// session. It may be called before Begin has a child, or more than once.
void DialogSession::End() {
    std::lock_guard<std::mutex> hold(mutex_);
    ended_ = true;
    if (pid_ > 0) kill(pid_, SIGKILL);
}

// Works in either order with Attach: a session already attached is ended here, while an earlier
// cancel is remembered and makes Attach return false.
void DialogCancel::Cancel() {
    std::lock_guard<std::mutex> hold(mutex_);
    cancelled_ = true;
    if (session_ != nullptr) session_->End();
}

bool DialogCancel::Attach(DialogSession* session) {
    std::lock_guard<std::mutex> hold(mutex_);
    // Null detaches the session, which must happen before it is destroyed, as Cancel would
    // otherwise call End on a dead object.
    session_ = session;
    return !cancelled_;
}

// The id is -1 once the child has been reaped.
int DialogSession::ChildId() {
    std::lock_guard<std::mutex> hold(mutex_);
    return pid_;
}

}  // namespace tvx
