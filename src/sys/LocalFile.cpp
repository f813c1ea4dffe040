#include "sys/LocalFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tvx {

bool LocalFile::Open(const char* path) {
    Close();
    if (!path || !*path) return false;
    // Non-blocking, so that opening a FIFO without a writer returns at once; the type is checked on the
    // open descriptor, so nothing can swap the file in between.
    int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return false;
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return false;
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    fd_ = fd;
    size_ = static_cast<int64_t>(info.st_size);
    return true;
}

int64_t LocalFile::Read(uint8_t* out, int64_t capacity) {
    if (fd_ < 0) return -1;
    for (;;) {
        ssize_t n = ::read(fd_, out, static_cast<size_t>(capacity));
        if (n >= 0) return static_cast<int64_t>(n);
        if (errno != EINTR) return -1;
    }
}

bool LocalFile::Rewind() { return fd_ >= 0 && ::lseek(fd_, 0, SEEK_SET) == 0; }

void LocalFile::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    size_ = 0;
}

}  // namespace tvx
