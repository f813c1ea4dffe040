#include "sys/StorageFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "sys/StateFile.h"
#include "sys/TempFileWriter.h"
#include "sys/UserHome.h"

namespace tvx {

namespace {

std::atomic<int64_t> replaceStopPoint{-1};

std::string ParentOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseNameOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool WriteAll(int fd, const uint8_t* data, size_t count) {
    while (count > 0) {
        ssize_t n = write(fd, data, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

void SyncFolder(const std::string& folder) {
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

// False when the folder could not be read whole (a folder that does not exist lists as empty): a
// listing cut short by a lack of descriptors or of permission must never pass for an empty folder.
bool ListEntries(const std::string& folder, bool folders, std::vector<std::string>* names) {
    names->clear();
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return errno == ENOENT;
    bool ok = true;
    for (;;) {
        errno = 0;
        dirent* e = readdir(dir);
        if (e == nullptr) {
            ok = errno == 0;
            break;
        }
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        struct stat st;
        std::string full = folder + "/" + e->d_name;
        if (lstat(full.c_str(), &st) != 0) {
            // Gone since it was listed.
            if (errno == ENOENT) continue;
            ok = false;
            break;
        }
        if (folders ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode)) names->push_back(e->d_name);
    }
    const int error = errno;
    closedir(dir);
    std::sort(names->begin(), names->end());
    errno = error;
    return ok;
}

// "<file>.tmp.XXXXXX", as mkostemp completes a replacement's temporary name.
bool IsReplacementTemporary(const std::string& name) {
    constexpr size_t kTail = 11;  // ".tmp." and six characters
    if (name.size() <= kTail || name.compare(name.size() - kTail, 5, ".tmp.") != 0) return false;
    for (size_t i = name.size() - 6; i < name.size(); ++i)
        if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
    return true;
}

}  // namespace

bool UserDataFolder(std::string* folder) {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg != nullptr && xdg[0] == '/') {
        *folder = std::string(xdg) + "/tvxplayer";
        return true;
    }
    std::string home;
    if (!UserHomeFolder(&home)) return false;
    *folder = home + "/.local/share/tvxplayer";
    return true;
}

bool MakeFolders(const std::string& path) {
    if (path.empty()) {
        errno = ENOENT;
        return false;
    }
    for (size_t at = 1; at <= path.size(); ++at) {
        if (at != path.size() && path[at] != '/') continue;
        std::string part = path.substr(0, at);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return false;
    if (S_ISDIR(st.st_mode)) return true;
    errno = ENOTDIR;
    return false;
}

bool IsFolder(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ReplaceFile(const std::string& path, const uint8_t* data, size_t count) {
    std::string folder = ParentOf(path);
    std::string prefix = BaseNameOf(path) + ".tmp.";
    std::string temp = folder + "/" + prefix + "XXXXXX";
    std::vector<char> name;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        name.assign(temp.begin(), temp.end());
        name.push_back(0);
        fd = mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0) return false;
        // Held until renamed, so that another writer's clean-up tells it from a crash's leftover.
        if (!HoldNewTemporary(fd, name.data())) fd = -1;
    }
    if (fd < 0) return false;
    int64_t stop = replaceStopPoint.load();
    if (stop >= 0 && stop <= static_cast<int64_t>(count)) {
        // A crash part-way: what was written stays in the temporary file, the old file is untouched.
        bool ok = WriteAll(fd, data, static_cast<size_t>(stop));
        close(fd);
        (void)ok;
        errno = EIO;
        return false;
    }
    // The lock is held until the file has its final name.
    bool ok = WriteAll(fd, data, count) && fsync(fd) == 0 && rename(name.data(), path.c_str()) == 0;
    const int error = errno;
    if (!ok) unlink(name.data());
    close(fd);
    if (!ok) {
        errno = error;
        return false;
    }
    if (stop > static_cast<int64_t>(count)) return true;
    SyncFolder(folder);
    // Leftovers of replacements that died before their rename: a temporary file is locked by its writer
    // from its making to its rename, so one no one holds was left by a writer that died.
    std::vector<std::string> files;
    ListEntries(folder, false, &files);
    for (const std::string& f : files)
        if (f.compare(0, prefix.size(), prefix) == 0 && IsReplacementTemporary(f))
            RemoveUnheldTemporary(folder + "/" + f);
    return true;
}

bool RemoveFile(const std::string& path) { return unlink(path.c_str()) == 0 || errno == ENOENT; }

bool RemoveTree(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return errno == ENOENT;
    if (!S_ISDIR(st.st_mode)) return unlink(path.c_str()) == 0;
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) return false;
    std::vector<std::string> names;
    while (dirent* e = readdir(dir))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    closedir(dir);
    bool ok = true;
    for (const std::string& n : names) ok = RemoveTree(path + "/" + n) && ok;
    return rmdir(path.c_str()) == 0 && ok;
}

bool ListFolders(const std::string& folder, std::vector<std::string>* names) {
    return ListEntries(folder, true, names);
}

bool FolderUsage(const std::string& folder, int64_t minimum, int64_t* total) {
    *total = 0;
    std::vector<std::string> files, folders;
    if (!ListEntries(folder, false, &files) || !ListEntries(folder, true, &folders)) return false;
    for (const std::string& f : files) {
        // Another writer's file on its way to its final name is nobody's data yet.
        if (IsReplacementTemporary(f)) continue;
        struct stat st;
        if (lstat((folder + "/" + f).c_str(), &st) != 0) continue;
        *total += std::max<int64_t>(st.st_size, minimum);
    }
    for (const std::string& d : folders) {
        int64_t below = 0;
        if (!FolderUsage(folder + "/" + d, minimum, &below)) return false;
        *total += below;
    }
    return true;
}

bool RegularFileSize(const std::string& path, int64_t* size) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    *size = st.st_size;
    return true;
}

void SetReplaceStopPoint(int64_t point) { replaceStopPoint.store(point); }

}  // namespace tvx
