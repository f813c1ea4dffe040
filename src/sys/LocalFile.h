// Reading local files for loads: only regular files open, so that a URL naming a device, a FIFO or a
// folder fails at once instead of reading for ever or blocking the user-interface thread.
#pragma once
#include <cstdint>

namespace tvx {

class LocalFile {
public:
    LocalFile() = default;
    ~LocalFile() { Close(); }
    LocalFile(const LocalFile&) = delete;
    LocalFile& operator=(const LocalFile&) = delete;

    // Opens a regular file by its UTF-8 path for reading; false for anything else or on failure.
    bool Open(const char* path);
    // Bytes read (0 at the end), or -1 on a read error.
    int64_t Read(uint8_t* out, int64_t capacity);
    int64_t Size() const { return size_; }
    // Back to the first byte (a request sent again reads the file anew); false on failure.
    bool Rewind();
    void Close();

private:
    int fd_ = -1;
    int64_t size_ = 0;
};

}  // namespace tvx
