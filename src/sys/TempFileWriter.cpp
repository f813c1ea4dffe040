#include "sys/TempFileWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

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

}  // namespace

bool TempFileWriter::Create(const std::string& destination) {
    Discard();
    createError_ = error_ = 0;
    const size_t slash = destination.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : destination.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? destination : destination.substr(slash + 1);
    // A hidden name of the destination's with a random part: never the destination, never another's.
    for (int attempt = 0; attempt < 16; ++attempt) {
        uint8_t random[6];
        if (!SystemRandomBytes(random, sizeof random)) {
            createError_ = error_ = EIO;
            return false;
        }
        char tag[16];
        std::snprintf(tag, sizeof tag, "%02x%02x%02x%02x%02x%02x", random[0], random[1], random[2], random[3],
                      random[4], random[5]);
        std::string base = name.size() > 200 ? name.substr(0, 200) : name;
        std::string path = (slash == std::string::npos ? std::string() : folder) + "." + base + "." + tag + ".part";
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            fd_ = fd;
            temp_ = path;
            destination_ = destination;
            written_ = 0;
            flushedTo_ = 0;
            return true;
        }
        if (errno != EEXIST) {
            createError_ = error_ = errno;
            return false;
        }
    }
    createError_ = error_ = EEXIST;
    return false;
}

bool TempFileWriter::Write(const uint8_t* bytes, size_t count) {
    if (fd_ < 0) return false;
    while (count > 0) {
        ssize_t n = write(fd_, bytes, count);
        if (n < 0 && errno == EINTR) continue;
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
    if (written_ - flushedTo_ >= kWritebackBytes) {
        sync_file_range(fd_, flushedTo_, written_ - flushedTo_, SYNC_FILE_RANGE_WRITE);
        flushedTo_ = written_;
    }
    return true;
}

bool TempFileWriter::Commit() {
    if (fd_ < 0) return false;
    const mode_t mask = CurrentUmask();
    bool ok = fsync(fd_) == 0 && fchmod(fd_, 0666 & ~mask) == 0;
    if (!ok) error_ = errno;
    if (close(fd_) != 0 && ok) {
        error_ = errno;
        ok = false;
    }
    fd_ = -1;
    if (ok && rename(temp_.c_str(), destination_.c_str()) == 0) {
        temp_.clear();
        return true;
    }
    if (ok) error_ = errno;
    unlink(temp_.c_str());
    temp_.clear();
    return false;
}

void TempFileWriter::Discard() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (!temp_.empty()) unlink(temp_.c_str());
    temp_.clear();
}

}  // namespace tvx
