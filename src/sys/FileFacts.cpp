/*
 * Fills a FileFacts from one statx call, following links; times are cut to whole milliseconds, so
 * 5 s and 123456789 ns become 5123.
 */
#include "sys/FileFacts.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace tvx {

bool ReadFileFacts(const char* path, FileFacts* out) {
    *out = FileFacts();
    struct statx st;
    if (path == nullptr || statx(AT_FDCWD, path, 0, STATX_BASIC_STATS | STATX_BTIME, &st) != 0) return false;
    out->size = static_cast<int64_t>(st.stx_size);
    out->regular = S_ISREG(st.stx_mode);
    out->folder = S_ISDIR(st.stx_mode);
    out->modified = static_cast<double>(st.stx_mtime.tv_sec) * 1000.0 + st.stx_mtime.tv_nsec / 1000000;
    // The mask tells which fields were really filled, so birth is read only when present.
    if (st.stx_mask & STATX_BTIME) {
        out->hasBirth = true;
        out->birth = static_cast<double>(st.stx_btime.tv_sec) * 1000.0 + st.stx_btime.tv_nsec / 1000000;
    }
    return true;
}

}  // namespace tvx
