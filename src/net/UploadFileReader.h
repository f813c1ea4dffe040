// The multipart/form-data body of a FileReference upload, and the reader that feeds the file into it in
// chunks through one buffer. The body is what every common server parser reads (RFC 7578):
//   "--" B CRLF  Content-Disposition: form-data; name="Filename" CRLF CRLF  name CRLF
//   "--" B CRLF  Content-Disposition: form-data; name="Filedata"; filename="name" CRLF
//   Content-Type: application/octet-stream CRLF CRLF  <the file's bytes>
//   CRLF "--" B CRLF  Content-Disposition: form-data; name="Upload" CRLF CRLF  Submit Query CRLF  "--" B "--" CRLF
// The name is UTF-8 with '"', CR and LF written %22, %0D and %0A, so that it can neither end its parameter
// nor add header lines or parts. While probing (the first pass of a large file) prefix and suffix are
// empty. The boundary is ten '-' and 30 letters and digits from the system's random bytes.
#pragma once
#include <cstdint>
#include <string>

#include "sys/LocalFile.h"

namespace tvx {

class UploadFileReader {
public:
    // Files above this many bytes are first probed with an empty request.
    static constexpr int64_t kProbeThreshold = 10240;
    static constexpr int32_t kChunkLimit = 32768;

    UploadFileReader() = default;
    ~UploadFileReader();
    UploadFileReader(const UploadFileReader&) = delete;
    UploadFileReader& operator=(const UploadFileReader&) = delete;

    // A new boundary; false when the system gave no random bytes.
    bool MakeBoundary();
    // Takes a given boundary (tests and the fuzz target).
    void SetBoundary(const std::string& boundary) { boundary_ = boundary; }
    const std::string& Boundary() const { return boundary_; }
    // "Content-Type: multipart/form-data; boundary=" B CRLF.
    std::string ContentTypeHeader() const;
    std::string BodyPrefix(const std::string& fileName) const;
    std::string BodySuffix() const;
    // The name as it is written inside the body.
    static std::string EscapedName(const std::string& fileName);
    bool probe = false;

    // Opens a regular file for reading without ever blocking on it (a FIFO or a device is refused).
    bool Open(const char* path);
    // The opened file's size.
    int64_t FileSize() const { return file_.Size(); }
    // The buffer for a file of that size: min(size, 32768) bytes; false for 0.
    bool SetChunkSize(int64_t fileSize);
    // Makes up to wanted unsent bytes ready (reading the next piece of the file once the buffer is used
    // up); the count ready, 0 at the end of the file or on a read error. Data() holds them.
    int32_t Available(int32_t wanted);
    const uint8_t* Data() const { return buffer_ + sent_; }
    // The ready bytes were sent.
    void Consume(int32_t count) { sent_ += count; }
    // Reads the file from its start again, for a request sent again.
    bool Rewind();
    void Close();

private:
    std::string boundary_;
    LocalFile file_;
    bool open_ = false;
    uint8_t* buffer_ = nullptr;
    int32_t size_ = 0;
    int32_t filled_ = 0;
    int32_t sent_ = 0;
};

}  // namespace tvx
