#include "sys/DesktopAssociations.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sys/ConfigFiles.h"
#include "sys/ProcessSignals.h"
#include "sys/StateFile.h"
#include "sys/TempFileWriter.h"
#include "sys/UserHome.h"

// Last: Cairo's names become calls through the table opened at the first drawing.
#include "sys/CairoFunctions.h"

extern char** environ;

namespace tvx {

namespace {

constexpr const char* kMimeTypes[] = {"application/x-tvx", "video/x-tvv"};
constexpr const char* kEntryName = "tvxplayer.desktop";

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value && value[0] == '/' ? std::string(value) : std::string();
}

std::vector<std::string> SplitFolders(const std::string& list, const char* fallback) {
    std::vector<std::string> folders;
    std::string text = list.empty() ? std::string(fallback) : list;
    size_t at = 0;
    while (at <= text.size()) {
        const size_t end = text.find(':', at);
        const std::string folder = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (!folder.empty() && folder[0] == '/') folders.push_back(folder);
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return folders;
}

// The bounds of the files read: the entry and the MIME package are the program's own text of a kilobyte or
// two, an icon a PNG of kilobytes; a user's list of defaults can grow long, though never to megabytes.
constexpr size_t kTextLimit = kConfigFileLimit;
constexpr size_t kIconLimit = 1 << 20;
constexpr size_t kListLimit = 1 << 20;
constexpr const char* kListLeft = "not a regular file of at most 1 MB, left as it is";

// The file as ReadStateFile reads it: never blocking, a regular file within the bound or nothing.
StateFileRead ReadFile(const std::string& path, size_t limit, std::string* out) {
    std::vector<uint8_t> bytes;
    const StateFileRead read = ReadStateFile(path.c_str(), limit, &bytes);
    out->assign(bytes.begin(), bytes.end());
    return read;
}

bool HoldsText(const std::string& path, size_t limit, const std::string& content) {
    std::string existing;
    return ReadFile(path, limit, &existing).ok() && existing == content;
}

// Makes every missing folder of an absolute path; false with errno set when one cannot be made.
bool MakeFolders(const std::string& folder, mode_t mode) {
    for (size_t at = 1; at <= folder.size(); ++at) {
        if (at != folder.size() && folder[at] != '/') continue;
        const std::string part = folder.substr(0, at);
        if (mkdir(part.c_str(), mode) != 0 && errno != EEXIST) return false;
    }
    return true;
}

// Replaces the file by one holding the content, through a temporary file of this writer's own renamed over
// it (a link is replaced, never what it names); a failure is told.
bool WriteWhole(const std::string& path, const std::string& content) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || !MakeFolders(path.substr(0, slash), 0755)) {
        ReportSaveFailure(path, slash == std::string::npos ? EINVAL : errno);
        return false;
    }
    TempFileWriter file;
    if (file.Create(path) && file.Write(reinterpret_cast<const uint8_t*>(content.data()), content.size()) &&
        file.Commit())
        return true;
    ReportSaveFailure(path, file.Error() != 0 ? file.Error() : EIO);
    return false;
}

enum class Written { kSame, kWritten, kFailed };

// Writes the file when it does not hold the content; what cannot be read as a file of the bound (a FIFO, a
// device, a larger file) is replaced too.
Written WriteIfDifferent(const std::string& path, size_t limit, const std::string& content) {
    if (HoldsText(path, limit, content)) {
        // Written by a start that then died, or by another at once: nothing clears its leftovers but this.
        RemoveDeadWritersFiles(path);
        return Written::kSame;
    }
    return WriteWhole(path, content) ? Written::kWritten : Written::kFailed;
}

// Quoted as an Exec argument, then escaped as a desktop-file string value.
std::string ExecArgument(const std::string& path) {
    std::string quoted = "\"";
    for (char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    std::string value;
    for (char c : quoted) {
        if (c == '\\') value += '\\';
        value += c;
    }
    return value;
}

// The default handler a mimeapps.list names for the type, "" when none.
std::string DefaultIn(const std::string& text, const char* type) {
    bool inDefaults = false;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        at = end + 1;
        if (!line.empty() && line[0] == '[') {
            inDefaults = line == "[Default Applications]";
            continue;
        }
        const std::string key = std::string(type) + "=";
        if (inDefaults && line.compare(0, key.size(), key) == 0 && line.size() > key.size()) return line.substr(key.size());
    }
    return std::string();
}

// The list with the type's default added to its [Default Applications] group (made when missing).
std::string WithDefault(std::string text, const char* type) {
    const std::string line = std::string(type) + "=" + kEntryName + "\n";
    if (!text.empty() && text.back() != '\n') text += '\n';
    const size_t group = text.find("[Default Applications]\n");
    if (group == std::string::npos) {
        if (!text.empty()) text += '\n';
        return text + "[Default Applications]\n" + line;
    }
    text.insert(group + std::strlen("[Default Applications]\n"), line);
    return text;
}

// Runs a desktop tool found on PATH, without a shell, and waits for it; false when it is missing or fails.
// A tool can be held for good (a FIFO among the MIME packages it reads): while `stop` (when given) says
// no, it is waited for, and once it says yes it is left to finish on its own, so the program can end.
bool RunTool(const char* tool, const std::string& argument, const std::function<bool()>& stop = nullptr) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>(tool), const_cast<char*>(argument.c_str()), nullptr};
    pid_t pid = -1;
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    const int rc = DefaultWriteSignalsInChild(&attributes) ? posix_spawnp(&pid, tool, &actions, &attributes, argv, environ)
                                                           : -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    for (;;) {
        const pid_t ended = waitpid(pid, &status, stop ? WNOHANG : 0);
        if (ended == pid) break;
        if (ended < 0 && errno != EINTR) return false;
        if (ended == 0) {
            if (stop()) return false;
            timespec pause{0, 10 * 1000000L};
            nanosleep(&pause, nullptr);
        }
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

cairo_status_t AppendPng(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

}  // namespace

bool AssociationFoldersFromEnvironment(AssociationFolders* out) {
    std::string home;
    if (!UserHomeFolder(&home)) home.clear();
    out->dataHome = Environment("XDG_DATA_HOME");
    out->configHome = Environment("XDG_CONFIG_HOME");
    if (out->dataHome.empty() && !home.empty()) out->dataHome = home + "/.local/share";
    if (out->configHome.empty() && !home.empty()) out->configHome = home + "/.config";
    out->otherMimeAppsLists.clear();
    const char* configDirs = std::getenv("XDG_CONFIG_DIRS");
    const char* dataDirs = std::getenv("XDG_DATA_DIRS");
    for (const std::string& f : SplitFolders(configDirs ? configDirs : "", "/etc/xdg"))
        out->otherMimeAppsLists.push_back(f + "/mimeapps.list");
    out->otherMimeAppsLists.push_back(out->dataHome + "/applications/mimeapps.list");
    out->dataDirs = SplitFolders(dataDirs ? dataDirs : "", "/usr/local/share:/usr/share");
    for (const std::string& f : out->dataDirs) out->otherMimeAppsLists.push_back(f + "/applications/mimeapps.list");
    return !out->dataHome.empty() && !out->configHome.empty();
}

std::string DesktopEntryText(const std::string& executablePath) {
    std::string text =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Brambletun Tavro Player 8\n"
        "GenericName=Movie player\n"
        "Comment=Plays Brambletun Tavro movies\n"
        "Exec=";
    text += ExecArgument(executablePath);
    text +=
        " %u\n"
        "Icon=tvxplayer\n"
        "Terminal=false\n"
        "Categories=AudioVideo;Player;\n"
        "MimeType=application/x-tvx;video/x-tvv;\n";
    return text;
}

std::string MimePackageText() {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
           "  <mime-type type=\"application/x-tvx\">\n"
           "    <comment>Brambletun Tavro movie</comment>\n"
           "    <icon name=\"tvxplayer\"/>\n"
           "    <magic priority=\"50\">\n"
           "      <match type=\"string\" value=\"XVT\" offset=\"0\"/>\n"
           "      <match type=\"string\" value=\"CVT\" offset=\"0\"/>\n"
           "    </magic>\n"
           "    <glob pattern=\"*.tvx\"/>\n"
           "    <glob pattern=\"*.qpm\"/>\n"
           "  </mime-type>\n"
           "  <mime-type type=\"video/x-tvv\">\n"
           "    <comment>Brambletun Tavro video</comment>\n"
           "    <icon name=\"tvxplayer\"/>\n"
           "    <magic priority=\"50\">\n"
           "      <match type=\"string\" value=\"TVV\" offset=\"0\"/>\n"
           "    </magic>\n"
           "    <glob pattern=\"*.tvv\"/>\n"
           "  </mime-type>\n"
           "</mime-info>\n";
}

std::string DrawProgramIcon(int size) {
    std::string png;
    if (!OpenCairo()) return png;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
    cairo_t* cr = cairo_create(surface);
    const double s = size / 48.0;
    // A rounded tile in the maker's blue, and a white frame of film with a play mark.
    const double r = 8 * s, x0 = 2 * s, y0 = 2 * s, x1 = 46 * s, y1 = 46 * s;
    cairo_new_sub_path(cr);
    cairo_arc(cr, x1 - r, y0 + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x1 - r, y1 - r, r, 0, M_PI / 2);
    cairo_arc(cr, x0 + r, y1 - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x0 + r, y0 + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
    cairo_pattern_t* shade = cairo_pattern_create_linear(0, y0, 0, y1);
    cairo_pattern_add_color_stop_rgb(shade, 0, 0.20, 0.46, 0.84);
    cairo_pattern_add_color_stop_rgb(shade, 1, 0.09, 0.23, 0.52);
    cairo_set_source(cr, shade);
    cairo_fill(cr);
    cairo_pattern_destroy(shade);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_set_line_width(cr, 2.5 * s);
    cairo_rectangle(cr, 9 * s, 12 * s, 30 * s, 24 * s);
    cairo_stroke(cr);
    cairo_move_to(cr, 20 * s, 17 * s);
    cairo_line_to(cr, 31 * s, 24 * s);
    cairo_line_to(cr, 20 * s, 31 * s);
    cairo_close_path(cr);
    cairo_fill(cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    if (cairo_surface_write_to_png_stream(surface, AppendPng, &png) != CAIRO_STATUS_SUCCESS) png.clear();
    cairo_surface_destroy(surface);
    return png;
}

namespace {

// The user's list with a default added for each type that neither it nor the desktop's other lists name.
std::string WithMissingDefaults(const std::string& list, const std::vector<std::string>& otherLists) {
    std::string updated = list;
    for (const char* type : kMimeTypes) {
        bool named = !DefaultIn(list, type).empty();
        for (const std::string& other : otherLists) {
            std::string text;
            if (!named && ReadFile(other, kListLimit, &text).ok()) named = !DefaultIn(text, type).empty();
        }
        if (!named) updated = WithDefault(updated, type);
    }
    return updated;
}

// Adds the player's defaults to the user's list where none is named. Most starts find them there and change
// nothing; a change is one read-change-write under a lock of the program's own, so that players started
// together each see the list another wrote. The list is the user's own (the desktop writes it too): one
// that cannot be read whole is never replaced by less than it held, but left as it is and told. `written`
// when it changed.
void AddDefaults(const AssociationFolders& folders, const std::function<bool()>& stop, bool* written) {
    const std::string userList = folders.configHome + "/mimeapps.list";
    auto whole = [](const StateFileRead& read) {
        return read.ok() || read.status == StateFileStatus::kMissing;
    };
    std::string list;
    StateFileRead read = ReadFile(userList, kListLimit, &list);
    // Nothing wanted; judged from the other lists alone when the user's cannot be read.
    if (WithMissingDefaults(list, folders.otherMimeAppsLists) == list) {
        RemoveDeadWritersFiles(userList);
        return;
    }
    int lock = -1;
    if (whole(read)) {
        const std::string own = folders.configHome + "/tvxplayer";
        if (!MakeFolders(own, 0700)) {
            ReportSaveFailure(userList, errno);
            return;
        }
        lock = LockStateFile(own + "/mimeapps.list.lock", userList, stop);
        if (lock < 0) return;
        // Read again under the lock: another player may have changed it meanwhile.
        read = ReadFile(userList, kListLimit, &list);
    }
    if (read.status == StateFileStatus::kDamaged) {
        ReportSaveFailure(userList, kListLeft);
    } else if (!whole(read)) {
        ReportSaveFailure(userList, read.error);
    } else {
        const std::string updated = WithMissingDefaults(list, folders.otherMimeAppsLists);
        if (updated != list) *written = WriteWhole(userList, updated);
    }
    if (lock >= 0) close(lock);
}

}  // namespace

bool RegisterDesktopAssociations(const std::string& executablePath, const AssociationFolders& folders,
                                 const std::function<bool()>& stop) {
    // A path the Exec line cannot carry is not registered.
    if (executablePath.empty() || executablePath[0] != '/' || executablePath.find_first_of("\r\n") != std::string::npos)
        return false;
    // Installed for every user, and naming this very program: the desktop knows it already.
    for (const std::string& dir : folders.dataDirs) {
        if (HoldsText(dir + "/applications/" + kEntryName, kTextLimit, DesktopEntryText(executablePath)) &&
            HoldsText(dir + "/mime/packages/tvxplayer.xml", kTextLimit, MimePackageText()))
            return false;
    }
    // The first file that cannot be written ends the registration: it is told, and the files after it (in the
    // same folders, mostly) would fail alike; no default then names an entry that is not there.
    const std::string applications = folders.dataHome + "/applications";
    const Written entry =
        WriteIfDifferent(applications + "/" + kEntryName, kTextLimit, DesktopEntryText(executablePath));
    Written mime = Written::kSame;
    if (entry != Written::kFailed)
        mime = WriteIfDifferent(folders.dataHome + "/mime/packages/tvxplayer.xml", kTextLimit,
                                MimePackageText());
    bool failed = entry == Written::kFailed || mime == Written::kFailed;
    bool icons = false;
    for (int size : {48, 256}) {
        const std::string png = failed ? std::string() : DrawProgramIcon(size);
        const std::string folder = folders.dataHome + "/icons/hicolor/" + std::to_string(size) + "x" + std::to_string(size) + "/apps";
        const Written icon =
            png.empty() ? Written::kSame : WriteIfDifferent(folder + "/tvxplayer.png", kIconLimit, png);
        icons = icons || icon == Written::kWritten;
        failed = failed || icon == Written::kFailed;
    }
    bool defaults = false;
    if (!failed) AddDefaults(folders, stop, &defaults);
    if (mime == Written::kWritten) RunTool("update-mime-database", folders.dataHome + "/mime", stop);
    if (entry == Written::kWritten) RunTool("update-desktop-database", applications, stop);
    return entry == Written::kWritten || mime == Written::kWritten || icons || defaults;
}

bool InstallDesktopFiles(const std::string& shareFolder, const std::string& executablePath, bool updateDatabases) {
    if (shareFolder.empty() || executablePath.empty() || executablePath.find_first_of("\r\n") != std::string::npos)
        return false;
    auto write = [](const std::string& path, size_t limit, const std::string& content) {
        return WriteIfDifferent(path, limit, content) != Written::kFailed;
    };
    bool ok =
        write(shareFolder + "/applications/" + kEntryName, kTextLimit, DesktopEntryText(executablePath));
    ok = write(shareFolder + "/mime/packages/tvxplayer.xml", kTextLimit, MimePackageText()) && ok;
    for (int size : {48, 256}) {
        const std::string png = DrawProgramIcon(size);
        const std::string side = std::to_string(size);
        ok = !png.empty() &&
             write(shareFolder + "/icons/hicolor/" + side + "x" + side + "/apps/tvxplayer.png", kIconLimit,
                   png) &&
             ok;
    }
    if (ok && updateDatabases) {
        RunTool("update-mime-database", shareFolder + "/mime");
        RunTool("update-desktop-database", shareFolder + "/applications");
    }
    return ok;
}

}  // namespace tvx
