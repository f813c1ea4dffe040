// What FileReference tells a movie about a chosen file, read from the file system each time it is asked.
#pragma once
#include <cstdint>

namespace tvx {

struct FileFacts {
    // The whole size (64-bit).
    int64_t size = 0;
    // Milliseconds since 1970 UTC; 0 is a real time (1970), not "none".
    double modified = 0;
    // The birth time where the file system records one.
    bool hasBirth = false;
    double birth = 0;
    bool regular = false;
    bool folder = false;
};

// False when the path cannot be examined.
bool ReadFileFacts(const char* path, FileFacts* out);

}  // namespace tvx
