/*
 * Gives the player its files, folders and path facts through POSIX calls, translating text between
 * a movie's encoding and the system's UTF-8. Functions that take a movie's path pass it through
 * NativePath before the system sees it, and names going back pass through MovieText. An opened
 * file is a plain descriptor that the read, write and seek functions share until CloseFileHandle.
 * A folder scan is an object that BeginDirectoryScan hands to the caller, NextDirectoryEntry
 * advances and EndDirectoryScan frees.
 */
#include "sys/FileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sys/CodePageConverter.h"
#include "sys/StorageFiles.h"
#include "sys/UserRegistry.h"

namespace tvx {

// Owned by the caller from a successful BeginDirectoryScan until EndDirectoryScan. The pattern is
// the last path component alone, matched against bare entry names.
struct DirectoryScan {
    DIR* folder = nullptr;
    std::string pattern;
};

namespace {

// The lead byte carries the high bits and each following byte six more: 0xE9 becomes C3 A9.
void AppendUtf8(std::string* out, uint32_t c) {
    if (c < 0x80) {
        out->push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (c >> 6)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | (c >> 12)));
        out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | (c >> 18)));
        out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Goes by way of UTF-16, and leaves out untouched when the conversion fails. CreateDirectoryPath
// relies on that to tell a failed conversion by an empty string.
bool CodePageToUtf8(const std::string& text, std::string* out) {
    // The extra unit keeps the buffer from being empty for an empty text.
    std::vector<uint16_t> units(text.size() + 1);
    int n = CodePageToUtf16(SystemAnsiCodePage(), text.data(), static_cast<int>(text.size()), units.data(),
                            static_cast<int>(units.size()));
    if (n < 0) return false;
    out->clear();
    for (int i = 0; i < n; ++i) {
        uint32_t c = units[i];
        // Two surrogate units make one character: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
        // 0x1F600. The second unit is skipped so that it is not written again.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < n && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        }
        AppendUtf8(out, c);
    }
    return true;
}

// Decodes to UTF-16 and then to the system code page. Broken UTF-8 fails the whole text rather
// than yielding a damaged name.
bool Utf8ToCodePage(const std::string& text, std::string* out) {
    std::vector<uint16_t> units;
    for (size_t i = 0; i < text.size();) {
        auto b = static_cast<uint8_t>(text[i]);
        // The lead byte gives the number of bytes that follow; 0x80 to 0xBF cannot begin a
        // character and gives -1.
        int extra = b < 0x80 ? 0 : b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : -1;
        // Refuses a sequence cut off by the end of the text, so the loop below never reads past
        // it: E2 at index 0 of a two-byte text needs index 2.
        if (extra < 0 || i + static_cast<size_t>(extra) >= text.size()) return false;
        // The mask strips the length bits of the lead byte. For C3 A9, extra is 1, the mask is
        // 0x1F and 3 remains; the next byte then makes (3 << 6) | 0x29 = 0xE9.
        uint32_t c = extra == 0 ? b : b & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k) {
            auto next = static_cast<uint8_t>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            c = (c << 6) | (next & 0x3F);
        }
        i += static_cast<size_t>(extra) + 1;
        // Characters past 0xFFFF need two units: 0x1F600 less 0x10000 is 0xF600, giving D83D and
        // DE00.
        if (c >= 0x10000) {
            units.push_back(static_cast<uint16_t>(0xD800 + ((c - 0x10000) >> 10)));
            units.push_back(static_cast<uint16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            units.push_back(static_cast<uint16_t>(c));
        }
    }
    std::vector<char> bytes(units.size() * 2 + 1);
    int n = Utf16ToCodePage(SystemAnsiCodePage(), units.data(), static_cast<int>(units.size()), bytes.data(),
                            static_cast<int>(bytes.size()));
    if (n < 0) return false;
    out->assign(bytes.data(), static_cast<size_t>(n));
    return true;
}

// A name the system gave, as a movie of the version reads it.
bool MovieText(const std::string& name, int32_t movieVersion, std::string* out) {
    // The same version test as in NativePath; the two must agree, or a name handed to a movie
    // would not open when it is passed back.
    if (movieVersion <= 0 || movieVersion >= 6) {
        *out = name;
        return true;
    }
    return Utf8ToCodePage(name, out);
}

double Milliseconds(const timespec& t) { return static_cast<double>(t.tv_sec) * 1000.0 + t.tv_nsec / 1000000; }

// Read-only means that nobody has a write bit, not that this process may not write. Hidden comes
// from a leading dot in the last component, "." and ".." excepted. Normal is returned only when no
// other bit is set: a folder ".cache" with mode 0755 gives 0x12, a file "a.txt" with mode 0644
// gives 0x80.
uint32_t Attributes(const struct stat& info, const std::string& path) {
    uint32_t attributes = 0;
    if (S_ISDIR(info.st_mode)) attributes |= kFileAttributeDirectory;
    if (!(info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH))) attributes |= kFileAttributeReadOnly;
    size_t slash = path.find_last_of('/');
    std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
    if (leaf.size() > 1 && leaf[0] == '.' && leaf != "..") attributes |= kFileAttributeHidden;
    return attributes ? attributes : kFileAttributeNormal;
}

// native is filled before stat runs, so it holds the converted path even when false is returned
// because nothing is there; CreateDirectoryPath goes on from it.
bool StatPath(const char* path, int32_t movieVersion, std::string* native, struct stat* info) {
    if (!path || !*path || !NativePath(path, movieVersion, native)) return false;
    return stat(native->c_str(), info) == 0;
}

}  // namespace

bool NativePath(const char* path, int32_t movieVersion, std::string* out) {
    if (!path) return false;
    if (movieVersion <= 0 || movieVersion >= 6) {
        *out = path;
        return true;
    }
    return CodePageToUtf8(path, out);
}

bool OpenFileByMode(int32_t* handle, const char* path, int32_t mode, int32_t movieVersion) {
    // Set before any check, so that every failure below leaves -1 in the caller's handle.
    if (handle) *handle = -1;
    std::string native;
    if (!handle || !path || !*path || !NativePath(path, movieVersion, &native)) return false;
    int flags = O_CLOEXEC | O_NONBLOCK;
    switch (mode) {
        case kFileRead: flags |= O_RDONLY; break;
        case kFileWrite: flags |= O_WRONLY | O_CREAT | O_TRUNC | O_DSYNC; break;
        case kFileReadWrite:
        case kFileTemporary: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
        case kFileAppend: flags |= O_WRONLY | O_CREAT; break;
        default: return false;
    }
    // Non-blocking first, so that a FIFO cannot hold the open; regular files only from there on.
    int fd = open(native.c_str(), flags, 0666);
    if (fd < 0) return false;
    struct stat info;
    // The type is checked on the open descriptor, not on the path, so it is the opened file itself
    // that is judged. Only then is O_NONBLOCK cleared, with the other status flags kept.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        close(fd);
        return false;
    }
    // Removing the name leaves the data reachable through the descriptor; the system frees it when
    // the last descriptor closes.
    if (mode == kFileTemporary) unlink(native.c_str());
    // Only a hint for the system's read-ahead; its result does not matter to the open.
    posix_fadvise(fd, 0, 0, mode == kFileRead ? POSIX_FADV_SEQUENTIAL : POSIX_FADV_RANDOM);
    *handle = fd;
    return true;
}

// Repeats short reads until count bytes are in or the file ends. Asking for 100 bytes of a 60-byte
// file reads 60, then 0, and returns 60. An error after some bytes returns those bytes; -1 means
// that the first read failed.
int64_t ReadFileBytes(int32_t handle, void* buffer, int64_t count) {
    if (handle < 0 || !buffer || count < 0) return -1;
    auto* at = static_cast<uint8_t*>(buffer);
    int64_t done = 0;
    while (done < count) {
        ssize_t n = read(handle, at + done, static_cast<size_t>(count - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return done > 0 || n == 0 ? done : -1;
        done += n;
    }
    return done;
}

// As ReadFileBytes, but each pread names its own place, offset + done, since the handle's position
// does not advance.
int64_t ReadFileBytesAt(int32_t handle, int64_t offset, void* buffer, int64_t count) {
    if (handle < 0 || !buffer || count < 0 || offset < 0) return -1;
    auto* at = static_cast<uint8_t*>(buffer);
    int64_t done = 0;
    while (done < count) {
        ssize_t n = pread(handle, at + done, static_cast<size_t>(count - done), static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return done > 0 || n == 0 ? done : -1;
        done += n;
    }
    return done;
}

// A short write is continued from where it stopped. A caller must compare the result with count: a
// disk that fills midway gives a smaller number, not -1.
int64_t WriteFileBytes(int32_t handle, const void* bytes, int64_t count) {
    if (handle < 0 || !bytes || count < 0) return -1;
    const auto* at = static_cast<const uint8_t*>(bytes);
    int64_t done = 0;
    while (done < count) {
        ssize_t n = write(handle, at + done, static_cast<size_t>(count - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return done > 0 ? done : -1;
        done += n;
    }
    return done;
}

int64_t SeekFile(int32_t handle, int64_t offset, int32_t origin) {
    // An origin outside 0 to 2 falls to SEEK_SET here, but the next line refuses it before lseek
    // is reached.
    int whence = origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : SEEK_SET;
    if (handle < 0 || origin < 0 || origin > 2) return -1;
    return lseek(handle, offset, whence);
}

int64_t SeekFileToEnd(int32_t handle) { return SeekFile(handle, 0, 2); }

int64_t GetFileLength(int32_t handle) {
    struct stat info;
    if (handle < 0 || fstat(handle, &info) != 0) return -1;
    return info.st_size;
}

bool CloseFileHandle(int32_t handle) { return handle >= 0 && close(handle) == 0; }

bool RemoveFile(const char* path, int32_t movieVersion) {
    std::string native;
    return path && *path && NativePath(path, movieVersion, &native) && unlink(native.c_str()) == 0;
}

// Both names are converted before anything happens, so a bad one leaves the files alone. An
// existing file at the new path is replaced, and a move to another file system fails.
bool RenameFile(const char* oldPath, const char* newPath, int32_t movieVersion) {
    std::string from;
    std::string to;
    return oldPath && newPath && *oldPath && *newPath && NativePath(oldPath, movieVersion, &from) &&
           NativePath(newPath, movieVersion, &to) && rename(from.c_str(), to.c_str()) == 0;
}

bool MakeDirectory(const char* path, int32_t movieVersion) {
    std::string native;
    return path && *path && NativePath(path, movieVersion, &native) && mkdir(native.c_str(), 0777) == 0;
}

// An existing path returns its attributes at once, even when it is a file; the caller tells by the
// directory bit.
int64_t CreateDirectoryPath(const char* path, int32_t movieVersion) {
    std::string native;
    struct stat info;
    if (StatPath(path, movieVersion, &native, &info)) return Attributes(info, native);
    // Empty here means that the path was missing or could not be converted, so there is nothing to
    // make.
    if (native.empty()) return -1;
    // Every folder before each "/" after the first character, then the whole path.
    for (size_t slash = native.find('/', 1); slash != std::string::npos; slash = native.find('/', slash + 1))
        mkdir(native.substr(0, slash).c_str(), 0777);
    // A path ending in "/" had its last folder made by the loop.
    if (native.back() != '/') mkdir(native.c_str(), 0777);
    if (stat(native.c_str(), &info) != 0) return -1;
    return Attributes(info, native);
}

bool RemoveDirectoryPath(const char* path, int32_t movieVersion) {
    std::string native;
    return path && *path && NativePath(path, movieVersion, &native) && rmdir(native.c_str()) == 0;
}

bool PathExists(const char* path, int32_t movieVersion) {
    std::string native;
    struct stat info;
    return StatPath(path, movieVersion, &native, &info);
}

bool GetPathInfo(const char* path, PathInfo* out, int32_t movieVersion) {
    std::string native;
    struct stat info;
    if (!out || !StatPath(path, movieVersion, &native, &info)) return false;
    out->attributes = Attributes(info, native);
    out->accessTime = Milliseconds(info.st_atim);
    out->writeTime = Milliseconds(info.st_mtim);
    out->size = info.st_size;
    // A second look by path, so a file removed in between gives false with the other fields
    // already filled in.
    return GetPathCreationTime(path, &out->creationTime, movieVersion);
}

double GetPathModificationTime(const char* path, int32_t movieVersion) {
    std::string native;
    struct stat info;
    // NaN and not 0, because 0 is a valid time.
    if (!StatPath(path, movieVersion, &native, &info)) return std::nan("");
    return Milliseconds(info.st_mtim);
}

bool GetPathCreationTime(const char* path, double* out, int32_t movieVersion) {
    std::string native;
    if (!out || !path || !*path || !NativePath(path, movieVersion, &native)) return false;
    struct statx info;
    if (statx(AT_FDCWD, native.c_str(), 0, STATX_BTIME | STATX_MTIME | STATX_CTIME, &info) != 0) return false;
    auto ms = [](const statx_timestamp& t) { return static_cast<double>(t.tv_sec) * 1000.0 + t.tv_nsec / 1000000; };
    // The system may leave out the birth time although it was asked for. The earlier of the other
    // two then serves: written at 1000 and changed at 5000 gives 1000.
    if (info.stx_mask & STATX_BTIME) {
        *out = ms(info.stx_btime);
    } else {
        *out = std::fmin(ms(info.stx_mtime), ms(info.stx_ctime));
    }
    return true;
}

DirectoryScan* BeginDirectoryScan(const char* pattern, DirectoryEntry* out, int32_t movieVersion) {
    std::string native;
    if (!pattern || !*pattern || !out || !NativePath(pattern, movieVersion, &native)) return nullptr;
    size_t slash = native.find_last_of('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : native.substr(0, slash);
    auto* scan = new DirectoryScan;
    scan->pattern = slash == std::string::npos ? native : native.substr(slash + 1);
    // fnmatch would demand a dot in the name, and so miss names such as "README".
    if (scan->pattern == "*.*") scan->pattern = "*";
    scan->folder = opendir(folder.c_str());
    // The first entry is fetched here, so a returned scan already has one result in out. When
    // there is none the scan is freed at once, and a null result needs no EndDirectoryScan.
    if (!scan->folder || !NextDirectoryEntry(scan, out, movieVersion)) {
        EndDirectoryScan(scan);
        return nullptr;
    }
    return scan;
}

bool NextDirectoryEntry(DirectoryScan* scan, DirectoryEntry* out, int32_t movieVersion) {
    if (!scan || !scan->folder || !out) return false;
    while (dirent* entry = readdir(scan->folder)) {
        std::string name = entry->d_name;
        // FNM_PERIOD keeps wildcards from matching a leading dot, so "a*" and "?x" skip dot names.
        // The plain "*" is the exception and lists them, "." and ".." included.
        if (fnmatch(scan->pattern.c_str(), name.c_str(), FNM_PERIOD) != 0 &&
            !(scan->pattern == "*" && name[0] == '.')) {
            continue;
        }
        // A name that the movie's code page cannot hold is passed over, and the scan goes on.
        if (!MovieText(name, movieVersion, &out->name)) continue;
        struct stat info;
        // Follows links, so a link to a folder counts as a folder. When the entry cannot be
        // examined, as with a link to nothing, it is still listed, as a normal file.
        bool known = fstatat(dirfd(scan->folder), entry->d_name, &info, 0) == 0;
        out->attributes = known ? Attributes(info, name) : kFileAttributeNormal;
        if (name == ".") {
            out->kind = kEntryDot;
        } else if (name == "..") {
            out->kind = kEntryDotDot;
        } else {
            out->kind = out->attributes & kFileAttributeDirectory ? kEntryFolder : kEntryFile;
        }
        return true;
    }
    return false;
}

// Also takes a scan whose folder never opened, which BeginDirectoryScan needs on its failure path.
void EndDirectoryScan(DirectoryScan* scan) {
    if (!scan) return;
    if (scan->folder) closedir(scan->folder);
    delete scan;
}

bool MakeTempFile(std::string* path, int32_t movieVersion) {
    if (!path) return false;
    const char* folder = std::getenv("TMPDIR");
    std::string name = folder && folder[0] == '/' ? folder : "/tmp";
    if (name.back() != '/') name += '/';
    name += "tavXXXXXX";
    // mkstemp puts the unique letters into name itself and creates the file, so no other program
    // can take the name in between. The file stays after the close, and removing it is left to the
    // caller.
    int fd = mkstemp(name.data());
    if (fd < 0) return false;
    close(fd);
    if (!MovieText(name, movieVersion, path)) {
        // Without a path the caller could never remove the file, so it is removed here.
        unlink(name.c_str());
        return false;
    }
    return true;
}

bool GetAppDataFolder(std::string* out, int32_t movieVersion) {
    std::string folder;
    return out && UserDataFolder(&folder) && MovieText(folder, movieVersion, out);
}

bool GetWorkingFolder(std::string* out) {
    std::vector<char> buffer(4096);
    for (;;) {
        if (getcwd(buffer.data(), buffer.size())) {
            *out = buffer.data();
            // Linux can report a folder outside the process's root with a text that does not begin
            // with "/"; that is no usable path.
            return !out->empty() && (*out)[0] == '/';
        }
        // Only a buffer that is too small is worth another try. It doubles from 4096 bytes, and
        // after a try with 2 MiB the search ends.
        if (errno != ERANGE || buffer.size() > (1u << 20)) return false;
        buffer.resize(buffer.size() * 2);
    }
}

bool ResolveFolderPath(const std::string& folder, std::string* out) {
    // An empty folder stands for the root. With a null buffer realpath allocates the result, hence
    // the free below.
    char* resolved = realpath(folder.empty() ? "/" : folder.c_str(), nullptr);
    if (!resolved) return false;
    *out = resolved;
    std::free(resolved);
    return true;
}

// "localhost:8080" becomes "localhost_VOL8080". Apply it to the host part alone, as it replaces
// every colon it meets.
void EscapeVolumeColon(std::string* path) {
    if (!path) return;
    std::string out;
    for (char c : *path) {
        if (c == ':') {
            out += "_VOL";
        } else {
            out += c;
        }
    }
    *path = out;
}

bool ReadRegistryString(const char* root, const char* subkey, const char* valueName, std::string* out) {
    if (!root || !subkey || !out) return false;
    std::string key = std::string(root) + "\\" + subkey;
    std::vector<char> text(4096);
    if (!ReadUserRegistryText(key.c_str(), valueName ? valueName : "", text.data(), text.size())) return false;
    *out = text.data();
    return true;
}

}  // namespace tvx
