/*
 * Builds the text that surrounds an uploaded file in a multipart/form-data body and hands out the
 * file's bytes in pieces from one heap buffer. A boundary must be set before the header, prefix
 * and suffix are built, since all three carry boundary_. For the bytes, Open comes first, then
 * SetChunkSize, then Available, Data and Consume in turn until the file ends. In the buffer, sent_
 * marks how far the loaded bytes, counted by filled_, have been used.
 */
#include "net/UploadFileReader.h"

#include "core/MemoryHeap.h"
#include "sys/SystemRandom.h"

namespace tvx {

UploadFileReader::~UploadFileReader() {
    Close();
    FreeMemory(buffer_);
}

bool UploadFileReader::MakeBoundary() {
    // 30 characters of a 62-letter alphabet from unpredictable bytes: two uploads never share a
    // boundary, and none can be guessed by a file made to contain it.
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    uint8_t bytes[30];
    if (!SystemRandomBytes(bytes, sizeof bytes)) return false;
    boundary_.assign(10, '-');
    for (uint8_t b : bytes) boundary_.push_back(kAlphabet[b % 62]);
    return true;
}

std::string UploadFileReader::ContentTypeHeader() const {
    return "Content-Type: multipart/form-data; boundary=" + boundary_ + "\r\n";
}

std::string UploadFileReader::EscapedName(const std::string& fileName) {
    std::string out;
    for (char c : fileName) {
        if (c == '"') {
            out += "%22";
        } else if (c == '\r') {
            out += "%0D";
        } else if (c == '\n') {
            out += "%0A";
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string UploadFileReader::BodyPrefix(const std::string& fileName) const {
    // UploadJob adds the lengths of prefix and suffix to the announced body size, so both have to
    // be empty together while probe is set.
    if (probe) return std::string();
    const std::string name = EscapedName(fileName);
    return "--" + boundary_ + "\r\nContent-Disposition: form-data; name=\"Filename\"\r\n\r\n" + name + "\r\n--" +
           boundary_ + "\r\nContent-Disposition: form-data; name=\"Filedata\"; filename=\"" + name +
           "\"\r\nContent-Type: application/octet-stream\r\n\r\n";
}

std::string UploadFileReader::BodySuffix() const {
    if (probe) return std::string();
    return "\r\n--" + boundary_ + "\r\nContent-Disposition: form-data; name=\"Upload\"\r\n\r\nSubmit Query\r\n--" +
           boundary_ + "--\r\n";
}

bool UploadFileReader::Open(const char* path) {
    Close();
    open_ = file_.Open(path);
    return open_;
}

bool UploadFileReader::SetChunkSize(int64_t fileSize) {
    if (fileSize <= 0) return false;
    const int32_t size = fileSize < kChunkLimit ? static_cast<int32_t>(fileSize) : kChunkLimit;
    // A buffer of the right size is kept: a 40000-byte file gets 32768 bytes, and a later
    // 50000-byte file reuses them.
    if (size != size_) {
        FreeMemory(buffer_);
        buffer_ = static_cast<uint8_t*>(AllocateMemory(static_cast<size_t>(size)));
        if (buffer_ == nullptr) {
            size_ = 0;
            return false;
        }
        size_ = size;
    }
    filled_ = sent_ = 0;
    return true;
}

int32_t UploadFileReader::Available(int32_t wanted) {
    if (buffer_ == nullptr || !open_ || wanted <= 0) return 0;
    if (sent_ >= filled_) {
        // The file is read only once the buffer is used up. Of 40000 bytes the first read asks for
        // 32768, the second for the 7232 still wanted.
        const int32_t want = wanted < size_ ? wanted : size_;
        const int64_t n = file_.Read(buffer_, want);
        filled_ = n > 0 ? static_cast<int32_t>(n) : 0;
        sent_ = 0;
    }
    const int32_t ready = filled_ - sent_;
    return ready < wanted ? ready : wanted;
}

bool UploadFileReader::Rewind() {
    filled_ = sent_ = 0;
    return open_ && file_.Rewind();
}

void UploadFileReader::Close() {
    file_.Close();
    open_ = false;
}

}  // namespace tvx
