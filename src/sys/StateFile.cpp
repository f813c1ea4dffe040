#include "sys/StateFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tvx {

namespace {

StateFileRead Outcome(StateFileStatus status, int error = 0) {
    StateFileRead read;
    read.status = status;
    read.error = status == StateFileStatus::kUnreadable ? error : 0;
    return read;
}

StateFileRead FailedToReach(int error) {
    return Outcome(error == ENOENT || error == ENOTDIR ? StateFileStatus::kMissing : StateFileStatus::kUnreadable,
                   error);
}

// The system's own monotonic clock: a test's hand-driven clock must not stretch the wait.
int64_t NowMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void PauseMs(int ms) {
    timespec pause{0, long(ms) * 1000000L};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

// How a wait for another's lock ended.
enum class Waited { kHeld, kStopped, kOutOfPatience, kFailed };

// Takes the exclusive lock of the descriptor, waiting while another holds it: never beyond the patience
// counted from `started`, and never once `stop` (asked every few milliseconds) says the program is being
// ended. kFailed leaves the system's reason in errno.
Waited WaitForLock(int fd, int64_t started, int patienceMs, const std::function<bool()>& stop) {
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) return Waited::kHeld;
        if (errno != EWOULDBLOCK && errno != EINTR) return Waited::kFailed;
        if (stop && stop()) return Waited::kStopped;
        if (NowMs() - started >= patienceMs) return Waited::kOutOfPatience;
        PauseMs(10);
    }
}

// What lies at a lock's path and is no regular file (a folder, a link, a FIFO, a device) is damage: it is
// removed, so that the lock can be made there, as a damaged state file is replaced. A folder goes only
// when empty: what it holds may be someone's. Done under a lock of the folder, and only when still seen
// there, so that of two players clearing it neither removes the lock file the other has just made. The
// folder's lock is waited for as the lock file's own is (`waited` tells how that ended; the folder is
// `folder`); on a file system without locks the damage is cleared all the same.
// 0, or the error that keeps the damage in place.
int ClearDamagedLock(const std::string& lockPath, int64_t started, int patienceMs, const std::function<bool()>& stop,
                     Waited* waited, std::string* folder) {
    *waited = Waited::kHeld;
    struct stat info;
    if (lstat(lockPath.c_str(), &info) != 0 || S_ISREG(info.st_mode)) return 0;
    const size_t slash = lockPath.rfind('/');
    *folder = slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : lockPath.substr(0, slash);
    const int dir = open(folder->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return errno;
    *waited = WaitForLock(dir, started, patienceMs, stop);
    if (*waited == Waited::kFailed) *waited = Waited::kHeld;
    int error = 0;
    if (*waited == Waited::kHeld && lstat(lockPath.c_str(), &info) == 0 && !S_ISREG(info.st_mode) &&
        (S_ISDIR(info.st_mode) ? rmdir(lockPath.c_str()) : unlink(lockPath.c_str())) != 0 && errno != ENOENT)
        error = errno;
    close(dir);
    return error;
}

}  // namespace

StateFileRead ReadStateFile(const char* path, size_t limit, std::vector<uint8_t>* bytes) {
    bytes->clear();
    if (path == nullptr || *path == 0) return Outcome(StateFileStatus::kMissing);
    // Looked at before it is opened: opening a device can do things of its own (a tape rewinds, a modem
    // line drops), and opening a FIFO without O_NONBLOCK waits for a writer.
    struct stat info;
    if (stat(path, &info) != 0) return FailedToReach(errno);
    if (!S_ISREG(info.st_mode)) return Outcome(StateFileStatus::kDamaged);
    if (uint64_t(info.st_size) > limit) return Outcome(StateFileStatus::kDamaged);
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return FailedToReach(errno);
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return Outcome(StateFileStatus::kDamaged);
    }
    // Read to the end rather than to the size the system states: a file growing meanwhile, or one whose
    // size says 0 (the kernel's own files), still stops at the bound.
    const size_t wanted = limit + 1 > limit ? limit + 1 : limit;
    bytes->resize(info.st_size > 0 && uint64_t(info.st_size) < wanted ? size_t(info.st_size) + 1
                                                                      : std::min(wanted, size_t(4096)));
    size_t have = 0;
    for (;;) {
        if (have == bytes->size()) {
            if (have >= wanted) break;
            bytes->resize(std::min(wanted, have * 2));
        }
        const ssize_t n = read(fd, bytes->data() + have, bytes->size() - have);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            close(fd);
            bytes->clear();
            return Outcome(StateFileStatus::kUnreadable, error);
        }
        if (n == 0) break;
        have += size_t(n);
    }
    close(fd);
    if (have > limit) {
        bytes->clear();
        bytes->shrink_to_fit();
        return Outcome(StateFileStatus::kDamaged);
    }
    bytes->resize(have);
    return Outcome(StateFileStatus::kRead);
}

void ReportSaveFailure(const std::string& path, int error) {
    char reason[256];
    // The GNU form: the text may be the static one rather than the buffer.
    ReportSaveFailure(path, strerror_r(error, reason, sizeof reason));
}

void ReportSaveFailure(const std::string& path, const char* reason) {
    // One write, so that lines of two threads never interleave.
    const std::string line = "tvxplayer: cannot save " + path + ": " + reason + "\n";
    size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = write(STDERR_FILENO, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A closed standard error: the line has nowhere to go.
        if (n <= 0) break;
        done += size_t(n);
    }
}

bool IsStillNamed(int fd, const std::string& path) {
    struct stat open, named;
    return fstat(fd, &open) == 0 && lstat(path.c_str(), &named) == 0 && open.st_dev == named.st_dev &&
           open.st_ino == named.st_ino;
}

int LockStateFile(const std::string& lockPath, const std::string& path, const std::function<bool()>& stop,
                  int patienceMs) {
    const int64_t started = NowMs();
    auto refused = [&](int error) {
        char reason[256];
        ReportSaveFailure(path, ("cannot lock " + lockPath + ": " + strerror_r(error, reason, sizeof reason)).c_str());
        return -1;
    };
    // Nothing is told of a wait the program's ending stopped.
    auto gaveUp = [&](Waited waited, const std::string& held) {
        if (waited == Waited::kOutOfPatience)
            ReportSaveFailure(path, ("another program has held " + held + " for seconds").c_str());
        return -1;
    };
    // A lock made anew where damage was cleared may itself be cleared or replaced by a person meanwhile: a
    // few tries, then it is given up.
    for (int attempt = 0; attempt < 4; ++attempt) {
        Waited waited;
        std::string folder;
        if (const int error = ClearDamagedLock(lockPath, started, patienceMs, stop, &waited, &folder); error != 0)
            return refused(error);
        if (waited != Waited::kHeld) return gaveUp(waited, folder);
        // Never blocking in the open, nor following a link: what is opened is checked again.
        const int lock =
            open(lockPath.c_str(), O_RDWR | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
        if (lock < 0) {
            // Put there since it was looked at: looked at again.
            if (errno == ELOOP || errno == EISDIR || errno == ENXIO || errno == EEXIST) continue;
            return refused(errno);
        }
        struct stat info;
        if (fstat(lock, &info) != 0 || !S_ISREG(info.st_mode)) {
            close(lock);
            continue;
        }
        waited = WaitForLock(lock, started, patienceMs, stop);
        if (waited != Waited::kHeld) {
            const int error = errno;
            close(lock);
            return waited == Waited::kFailed ? refused(error) : gaveUp(waited, lockPath);
        }
        // Held, but of a file no longer at the lock's path, it locks nothing another player sees.
        if (IsStillNamed(lock, lockPath)) return lock;
        close(lock);
    }
    return refused(EAGAIN);
}

void UnlockStateFile(int lock) {
    // Closing the descriptor releases the lock.
    if (lock >= 0) close(lock);
}

}  // namespace tvx
