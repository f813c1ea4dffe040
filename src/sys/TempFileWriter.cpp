#include "sys/TempFileWriter.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "sys/StateFile.h"
#include "sys/SystemRandom.h"

namespace tvx {

namespace {

// The process's umask, read without changing it (umask() would change it for every thread meanwhile).
mode_t CurrentUmask() {
    mode_t mask = 022;
    if (std::FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f) != nullptr) {
            unsigned int value = 0;
            if (std::sscanf(line, "Umask: %o", &value) == 1) {
                mask = static_cast<mode_t>(value & 0777);
                break;
            }
        }
        std::fclose(f);
    }
    return mask;
}

constexpr size_t kLongestBase = 200;
constexpr size_t kTagDigits = 12;

// The destination's folder with its slash ("" for a bare name, which lies in the working folder) and name.
void SplitPath(const std::string& path, std::string* folder, std::string* name) {
    const size_t slash = path.rfind('/');
    *folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    *name = slash == std::string::npos ? path : path.substr(slash + 1);
}

// The start of every temporary name of a destination: "." and its name (cut at 200 bytes) and ".".
std::string TemporaryPrefix(const std::string& name) {
    return "." + (name.size() > kLongestBase ? name.substr(0, kLongestBase) : name) + ".";
}

// Whether the entry is one of this destination's temporary files: the prefix, 12 hex digits, ".part".
bool IsTemporaryOf(const std::string& entry, const std::string& prefix) {
    const std::string suffix = ".part";
    if (entry.size() != prefix.size() + kTagDigits + suffix.size() || entry.compare(0, prefix.size(), prefix) != 0 ||
        entry.compare(entry.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    for (size_t i = prefix.size(); i < prefix.size() + kTagDigits; ++i)
        if ((entry[i] < '0' || entry[i] > '9') && (entry[i] < 'a' || entry[i] > 'f')) return false;
    return true;
}

// What a name a person gave leads to: a file replaced at a path, or a stream written as it stands.
enum class NamedKind { kReplaced, kDirect, kStandardOutput };

struct NamedTarget {
    NamedKind kind = NamedKind::kReplaced;
    std::string path;
    int error = 0;
};

constexpr int kMostLinks = 40;

// Why a file a person named may not be replaced (0: it may): as the system lets this process write it, and
// never when its mode lets no one write it. A privileged process may write any file, but a file made
// read-only is one its owner protected, as a shell's `>` of any other user finds it.
int ReplaceRefusal(const std::string& path, const struct stat& st) {
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return EACCES;
    return faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0 ? 0 : errno;
}

// The new file of a named destination takes the place of the file there, if any: refused (the reason)
// when that file may not be written; else it takes the file's owner and group where this process may give
// them, and its permission bits in *bits, the group's no more than everyone's when the group could not be
// kept (another group's access is not handed to this process's).
int TakeOverReplacedFile(int fd, const std::string& path, mode_t* bits) {
    struct stat old, made;
    if (lstat(path.c_str(), &old) != 0 || !S_ISREG(old.st_mode)) return 0;
    if (const int refusal = ReplaceRefusal(path, old)) return refusal;
    mode_t kept = old.st_mode & 0777;
    if (fstat(fd, &made) == 0 && (made.st_uid != old.st_uid || made.st_gid != old.st_gid) &&
        fchown(fd, old.st_uid, old.st_gid) != 0 && fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0)
        kept &= ~(S_IRWXG & ~((kept & S_IRWXO) << 3));
    *bits = kept;
    return 0;
}

bool IsStandardOutput(const struct stat& st) {
    struct stat out;
    return fstat(STDOUT_FILENO, &out) == 0 && out.st_dev == st.st_dev && out.st_ino == st.st_ino;
}

// The text of a symbolic link; false when it cannot be read.
bool ReadLinkText(const std::string& path, std::string* text) {
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t n = readlink(path.c_str(), buffer.data(), buffer.size());
        if (n < 0) return false;
        if (static_cast<size_t>(n) < buffer.size()) {
            text->assign(buffer.data(), static_cast<size_t>(n));
            return true;
        }
        if (buffer.size() > PATH_MAX) {
            errno = ENAMETOOLONG;
            return false;
        }
        buffer.resize(buffer.size() * 2);
    }
}

NamedTarget ResolveNamed(const std::string& destination) {
    NamedTarget target;
    target.path = destination;
    struct stat st;
    if (stat(destination.c_str(), &st) == 0) {
        // A stream is opened by the name given: /dev/stdout leads through a link of /proc to a pipe that no
        // path names.
        if (IsStandardOutput(st)) {
            target.kind = NamedKind::kStandardOutput;
        } else if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) {
            target.kind = NamedKind::kDirect;
        } else if (S_ISDIR(st.st_mode)) {
            target.error = EISDIR;
        } else if (!S_ISREG(st.st_mode)) {
            // A block device or a socket: neither a file to replace nor a stream to write.
            target.error = ENOTSUP;
        }
        if (target.kind != NamedKind::kReplaced || target.error != 0) return target;
    }
    // A regular file or nothing yet: the end of the chain of links is the file replaced.
    for (int hops = 0; hops < kMostLinks; ++hops) {
        std::string text;
        if (lstat(target.path.c_str(), &st) != 0) return target;
        if (!S_ISLNK(st.st_mode)) {
            if (S_ISREG(st.st_mode)) target.error = ReplaceRefusal(target.path, st);
            return target;
        }
        if (!ReadLinkText(target.path, &text)) {
            target.error = errno;
            return target;
        }
        if (text.empty()) {
            target.error = ENOENT;
            return target;
        }
        if (text[0] != '/') {
            std::string folder, name;
            SplitPath(target.path, &folder, &name);
            text = folder + text;
        }
        target.path = text;
    }
    target.error = ELOOP;
    return target;
}

}  // namespace

int CheckNamedDestination(const std::string& destination, bool* direct) {
    *direct = false;
    const NamedTarget target = ResolveNamed(destination);
    if (target.error != 0) return target.error;
    if (target.kind == NamedKind::kStandardOutput) {
        *direct = true;
        const int flags = fcntl(STDOUT_FILENO, F_GETFL);
        return flags >= 0 && (flags & O_ACCMODE) != O_RDONLY ? 0 : EBADF;
    }
    if (target.kind == NamedKind::kDirect) {
        *direct = true;
        return access(target.path.c_str(), W_OK) == 0 ? 0 : errno;
    }
    // Making the file beside the target is the test.
    TempFileWriter probe;
    if (!probe.Create(target.path)) return probe.CreateError();
    probe.Discard();
    return 0;
}

void ReleaseNamedReader(const std::string& destination) {
    struct stat st;
    if (stat(destination.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode) || IsStandardOutput(st)) return;
    // Not waiting: with no reader the open fails (ENXIO) rather than holding up the caller.
    const int fd = open(destination.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) close(fd);
}

void RemoveUnheldTemporary(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 && IsStillNamed(fd, path))
        unlink(path.c_str());
    close(fd);
}

bool HoldNewTemporary(int fd, const std::string& path) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0 ? IsStillNamed(fd, path) : errno != EWOULDBLOCK) return true;
    // A clean-up that holds it finds it gone, and removes nothing.
    if (IsStillNamed(fd, path)) unlink(path.c_str());
    close(fd);
    return false;
}

void RemoveDeadWritersFiles(const std::string& destination) {
    std::string folder, name;
    SplitPath(destination, &folder, &name);
    const std::string prefix = TemporaryPrefix(name);
    DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr) return;
    std::vector<std::string> found;
    while (dirent* e = readdir(dir))
        if (IsTemporaryOf(e->d_name, prefix)) found.push_back(folder + e->d_name);
    closedir(dir);
    for (const std::string& path : found) RemoveUnheldTemporary(path);
}

bool TempFileWriter::Create(const std::string& destination) {
    Discard();
    createError_ = error_ = 0;
    replacesNamed_ = false;
    std::string folder, name;
    SplitPath(destination, &folder, &name);
    // A hidden name of the destination's with a random part: never the destination, never another's.
    for (int attempt = 0; attempt < 16; ++attempt) {
        uint8_t random[kTagDigits / 2];
        if (!SystemRandomBytes(random, sizeof random)) {
            createError_ = error_ = EIO;
            return false;
        }
        char tag[kTagDigits + 1];
        std::snprintf(tag, sizeof tag, "%02x%02x%02x%02x%02x%02x", random[0], random[1], random[2], random[3],
                      random[4], random[5]);
        const std::string path = folder + TemporaryPrefix(name) + tag + ".part";
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            createError_ = error_ = errno;
            return false;
        }
        // Held until the file has its final name or is gone, so that a clean-up tells it from a dead
        // writer's.
        if (!HoldNewTemporary(fd, path)) continue;
        fd_ = fd;
        temp_ = path;
        destination_ = destination;
        written_ = 0;
        flushedTo_ = 0;
        return true;
    }
    createError_ = error_ = EEXIST;
    return false;
}

bool TempFileWriter::CreateNamed(const std::string& destination, std::function<bool()> stop) {
    Discard();
    createError_ = error_ = 0;
    const NamedTarget target = ResolveNamed(destination);
    if (target.error != 0) {
        createError_ = error_ = target.error;
        return false;
    }
    if (target.kind == NamedKind::kReplaced) {
        if (!Create(target.path)) return false;
        replacesNamed_ = true;
        return true;
    }
    int fd = -1;
    if (target.kind == NamedKind::kStandardOutput) {
        // What the program wrote there before comes first.
        std::fflush(stdout);
        fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    } else {
        // Opened without waiting for a reader to come, and written without waiting in the system (AwaitRoom).
        fd = open(target.path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    }
    if (fd < 0) {
        createError_ = error_ = errno;
        return false;
    }
    fd_ = fd;
    direct_ = true;
    stop_ = std::move(stop);
    destination_ = destination;
    written_ = 0;
    flushedTo_ = 0;
    return true;
}

bool TempFileWriter::AwaitRoom(bool full) {
    for (int slice = full ? kRoomSliceMs : 0;; slice = kRoomSliceMs) {
        if (slice > 0 && stop_ && stop_()) {
            error_ = ECANCELED;
            return false;
        }
        pollfd p{fd_, POLLOUT, 0};
        const int ready = poll(&p, 1, slice);
        // Room, or an end the write then tells.
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) {
            error_ = errno;
            return false;
        }
    }
}

bool TempFileWriter::Write(const uint8_t* bytes, size_t count) {
    if (fd_ < 0) return false;
    bool full = false;
    while (count > 0) {
        // A stream is given no more at once than a pipe with room takes whole: the standard output, shared
        // with other programs, stays blocking, and a larger write would wait there for the reader.
        if (direct_ && !AwaitRoom(full)) return false;
        ssize_t n = write(fd_, bytes, direct_ ? std::min(count, size_t(PIPE_BUF)) : count);
        full = n < 0 && errno == EAGAIN && direct_;
        if (n < 0 && (errno == EINTR || full)) continue;
        if (n <= 0) {
            error_ = n < 0 ? errno : ENOSPC;
            return false;
        }
        bytes += n;
        count -= static_cast<size_t>(n);
        written_ += n;
    }
    // Writing back what is done as it grows leaves little for the sync before the rename, and keeps
    // the dirty pages of a long download few. Only a hint: a failure here shows again at the sync.
    if (!direct_ && written_ - flushedTo_ >= kWritebackBytes) {
        sync_file_range(fd_, flushedTo_, written_ - flushedTo_, SYNC_FILE_RANGE_WRITE);
        flushedTo_ = written_;
    }
    return true;
}

bool TempFileWriter::Commit(unsigned int mode) {
    if (fd_ < 0) return false;
    if (direct_) {
        const bool closed = close(fd_) == 0;
        if (!closed) error_ = errno;
        fd_ = -1;
        direct_ = false;
        return closed;
    }
    mode_t bits = static_cast<mode_t>(mode & 0777) & ~CurrentUmask();
    bool ok = fsync(fd_) == 0;
    // A file a person named, found as it is now: a long transfer may end after it was made read-only.
    if (ok && replacesNamed_) {
        if (const int refusal = TakeOverReplacedFile(fd_, destination_, &bits)) {
            errno = refusal;
            ok = false;
        }
    }
    ok = ok && fchmod(fd_, bits) == 0;
    // Renamed while still held, so that no clean-up takes it for a leftover on its way.
    if (ok) ok = rename(temp_.c_str(), destination_.c_str()) == 0;
    if (!ok) {
        error_ = errno;
        unlink(temp_.c_str());
    }
    close(fd_);
    fd_ = -1;
    temp_.clear();
    if (ok) RemoveDeadWritersFiles(destination_);
    return ok;
}

void TempFileWriter::Discard() {
    // Removed before its lock goes with the descriptor.
    if (!temp_.empty()) unlink(temp_.c_str());
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    direct_ = false;
    stop_ = nullptr;
    temp_.clear();
}

}  // namespace tvx
