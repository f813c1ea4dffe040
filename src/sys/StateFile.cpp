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

int LockStateFile(const std::string& lockPath, const std::string& path, const std::function<bool()>& stop,
                  int patienceMs) {
    // Never blocking in the open: a FIFO put at its name is locked as well.
    const int lock =
        open(lockPath.c_str(), O_RDWR | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
    if (lock < 0) {
        ReportSaveFailure(path, errno);
        return -1;
    }
    const int64_t started = NowMs();
    while (flock(lock, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) {
            ReportSaveFailure(path, errno);
            close(lock);
            return -1;
        }
        if (stop && stop()) {
            close(lock);
            return -1;
        }
        if (NowMs() - started >= patienceMs) {
            ReportSaveFailure(path, ("another program has held " + lockPath + " for seconds").c_str());
            close(lock);
            return -1;
        }
        PauseMs(10);
    }
    return lock;
}

}  // namespace tvx
