/*
 * Builds a new program file out of the first bytes of a source file and a tail held in memory. The
 * target is first checked against the protected paths, since nothing may be written before that.
 * The bytes then pass through one TempFileWriter, which is either committed at the end or
 * discarded at the first error.
 */
#include "sys/ExecutableFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "sys/TempFileWriter.h"

namespace tvx {

namespace {

// Returns false so that a caller can report and leave in one statement; a null why drops the text.
bool Fail(std::string* why, const char* what, int error) {
    if (why) *why = std::string(what) + ": " + std::strerror(error);
    return false;
}

}  // namespace

// stat follows links, so a link and the file it names count as the same. A path that does not
// exist yields false, which lets a new target through.
bool IsSameFile(const char* a, const char* b) {
    struct stat sa, sb;
    if (!a || !b || stat(a, &sa) != 0 || stat(b, &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool WriteExecutableFile(const char* target, const char* source, int64_t prefixLength, const uint8_t* tail,
                         size_t tailLength, const char* const* protectedPaths, int protectedCount, std::string* why,
                         std::function<bool()> stop) {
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
    // Through a link to the file it names; into a FIFO or a device as it stands.
    TempFileWriter out;
    if (!out.CreateNamed(target, std::move(stop))) {
        close(in);
        return Fail(why, target, out.CreateError());
    }
    bool ok = true;
    int error = 0;
    std::vector<uint8_t> chunk(1 << 16);
    for (int64_t left = prefixLength; ok && left > 0;) {
        const ssize_t n = read(in, chunk.data(), size_t(std::min<int64_t>(left, int64_t(chunk.size()))));
        if (n < 0 && errno == EINTR) continue;
        // A read of 0 means the source ended before prefixLength bytes were copied. errno says
        // nothing then, so EIO stands in and the short copy is not committed.
        if (n <= 0) {
            ok = false;
            error = n < 0 ? errno : EIO;
            break;
        }
        if (!out.Write(chunk.data(), size_t(n))) ok = false, error = out.Error();
        left -= n;
    }
    close(in);
    if (ok && !out.Write(tail, tailLength)) ok = false, error = out.Error();
    // A program is executable by whom the umask lets.
    if (ok && !out.Commit(0777)) ok = false, error = out.Error();
    if (!ok) {
        out.Discard();
        return Fail(why, target, error ? error : EIO);
    }
    return true;
}

}  // namespace tvx
