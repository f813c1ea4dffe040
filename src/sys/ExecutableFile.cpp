#include "sys/ExecutableFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <vector>

namespace tvx {

namespace {

bool WriteAll(int fd, const uint8_t* bytes, size_t count) {
    while (count > 0) {
        const ssize_t n = write(fd, bytes, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        count -= size_t(n);
    }
    return true;
}

bool Fail(std::string* why, const char* what, int error) {
    if (why) *why = std::string(what) + ": " + std::strerror(error);
    return false;
}

// The umask, read without changing it (setting it to read it would race with other threads' files).
mode_t ProcessUmask() {
    mode_t mask = 022;
    if (FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[128];
        unsigned int value = 0;
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "Umask: %o", &value) == 1) mask = mode_t(value);
        std::fclose(f);
    }
    return mask & 0777;
}

}  // namespace

bool IsSameFile(const char* a, const char* b) {
    struct stat sa, sb;
    if (!a || !b || stat(a, &sa) != 0 || stat(b, &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool WriteExecutableFile(const char* target, const char* source, int64_t prefixLength, const uint8_t* tail,
                         size_t tailLength, const char* const* protectedPaths, int protectedCount, std::string* why) {
    if (!target || !*target || !source || prefixLength < 0) return Fail(why, "no file", EINVAL);
    for (int i = 0; i < protectedCount; ++i) {
        // Writing over the running program or the playing movie would destroy what is being copied.
        if (protectedPaths[i] && IsSameFile(target, protectedPaths[i])) {
            if (why) *why = std::string(target) + " is the program or the movie itself";
            return false;
        }
    }
    const int in = open(source, O_RDONLY | O_CLOEXEC);
    if (in < 0) return Fail(why, source, errno);
    // The temporary file lies in the target's folder, so that the rename replaces it in one step.
    std::string pattern = target;
    pattern += ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int out = mkostemp(name.data(), O_CLOEXEC);
    if (out < 0) {
        const int error = errno;
        close(in);
        return Fail(why, target, error);
    }
    bool ok = true;
    int error = 0;
    std::vector<uint8_t> chunk(1 << 16);
    for (int64_t left = prefixLength; ok && left > 0;) {
        const ssize_t n = read(in, chunk.data(), size_t(std::min<int64_t>(left, int64_t(chunk.size()))));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            error = n < 0 ? errno : EIO;
            break;
        }
        if (!WriteAll(out, chunk.data(), size_t(n))) {
            ok = false;
            error = errno;
        }
        left -= n;
    }
    close(in);
    if (ok && !WriteAll(out, tail, tailLength)) ok = false, error = errno;
    // mkstemp made the file 0600: a program is executable by whom the umask lets.
    const mode_t mask = ProcessUmask();
    if (ok && fchmod(out, 0777 & ~mask) != 0) ok = false, error = errno;
    if (ok && fsync(out) != 0) ok = false, error = errno;
    if (close(out) != 0 && ok) ok = false, error = errno;
    if (ok && rename(name.data(), target) != 0) ok = false, error = errno;
    if (!ok) {
        unlink(name.data());
        return Fail(why, target, error ? error : EIO);
    }
    return true;
}

}  // namespace tvx
