#include "sys/StorageFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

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

std::vector<std::string> ListEntries(const std::string& folder, bool folders) {
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return names;
    while (dirent* e = readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        struct stat st;
        std::string full = folder + "/" + e->d_name;
        if (lstat(full.c_str(), &st) != 0) continue;
        if (folders ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode)) names.push_back(e->d_name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

bool UserDataFolder(std::string* folder) {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg != nullptr && xdg[0] == '/') {
        *folder = std::string(xdg) + "/tvxplayer";
        return true;
    }
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] == 0) return false;
    *folder = std::string(home) + "/.local/share/tvxplayer";
    return true;
}

bool MakeFolders(const std::string& path) {
    if (path.empty()) return false;
    for (size_t at = 1; at <= path.size(); ++at) {
        if (at != path.size() && path[at] != '/') continue;
        std::string part = path.substr(0, at);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return IsFolder(path);
}

bool IsFolder(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* out) {
    out->clear();
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    uint8_t chunk[16384];
    bool ok = true;
    for (;;) {
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        out->insert(out->end(), chunk, chunk + n);
    }
    close(fd);
    return ok;
}

bool ReplaceFile(const std::string& path, const uint8_t* data, size_t count) {
    std::string folder = ParentOf(path);
    std::string prefix = BaseNameOf(path) + ".tmp.";
    std::string temp = folder + "/" + prefix + "XXXXXX";
    std::vector<char> name(temp.begin(), temp.end());
    name.push_back(0);
    int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return false;
    int64_t stop = replaceStopPoint.load();
    if (stop >= 0 && stop <= static_cast<int64_t>(count)) {
        // A crash part-way: what was written stays in the temporary file, the old file is untouched.
        bool ok = WriteAll(fd, data, static_cast<size_t>(stop));
        close(fd);
        (void)ok;
        return false;
    }
    bool ok = WriteAll(fd, data, count) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (!ok || rename(name.data(), path.c_str()) != 0) {
        unlink(name.data());
        return false;
    }
    if (stop > static_cast<int64_t>(count)) return true;
    SyncFolder(folder);
    // Leftovers of replacements that died before their rename.
    for (const std::string& f : ListEntries(folder, false))
        if (f.compare(0, prefix.size(), prefix) == 0) unlink((folder + "/" + f).c_str());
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

std::vector<std::string> ListFolders(const std::string& folder) { return ListEntries(folder, true); }
std::vector<std::string> ListFiles(const std::string& folder) { return ListEntries(folder, false); }

int64_t FolderUsage(const std::string& folder, int64_t minimum) {
    int64_t total = 0;
    for (const std::string& f : ListEntries(folder, false)) {
        struct stat st;
        if (lstat((folder + "/" + f).c_str(), &st) != 0) continue;
        total += std::max<int64_t>(st.st_size, minimum);
    }
    for (const std::string& d : ListEntries(folder, true)) total += FolderUsage(folder + "/" + d, minimum);
    return total;
}

void SetReplaceStopPoint(int64_t point) { replaceStopPoint.store(point); }

}  // namespace tvx
