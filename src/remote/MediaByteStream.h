// The download cache of progressive playback: the bytes of a TVV file as they arrive, kept in memory or
// in a temporary file, read by the reader thread while the download side appends.
//
// Contracts a caller relies on:
// - ReadAt and Append take the stream's own lock, so one thread may append while another reads.
// - The memory cache never holds more than kMaxMemoryBytes: an append past it fails.
// - A writable file cache deletes its file when closed; a read-only one opens regular files only.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>

namespace tvx {

class MediaByteStream {
public:
    MediaByteStream() = default;
    virtual ~MediaByteStream() = default;
    MediaByteStream(const MediaByteStream&) = delete;
    MediaByteStream& operator=(const MediaByteStream&) = delete;

    virtual bool Open() = 0;
    virtual void Close() = 0;
    // Origin 0 relative to the position, 1 absolute, 2 from the end; the new position or -1.
    virtual int64_t Seek(int64_t offset, int32_t origin) = 0;
    virtual int64_t Read(uint8_t* buffer, int64_t count) = 0;
    virtual bool Write(const uint8_t* bytes, int64_t count) = 0;
    virtual int64_t Position() = 0;
    virtual int64_t Size() = 0;
    // Reads count bytes at an offset (the lock held by the caller): a seek and a read unless a stream
    // can do both at once.
    virtual int64_t ReadFrom(int64_t offset, uint8_t* buffer, int64_t count);

    // Locked forms for the two threads.
    int64_t ReadAt(int64_t offset, uint8_t* buffer, int64_t count);
    bool Append(const uint8_t* bytes, int64_t count);
    int64_t LockedSize();
    bool IsOpen() const { return open_; }

protected:
    std::mutex lock_;
    bool open_ = false;
};

class MemoryByteStream : public MediaByteStream {
public:
    static constexpr int64_t kFirstCapacity = 8192;
    static constexpr int64_t kMaxMemoryBytes = 256ll << 20;

    ~MemoryByteStream() override { Close(); }
    bool Open() override;
    void Close() override;
    int64_t Seek(int64_t offset, int32_t origin) override;
    int64_t Read(uint8_t* buffer, int64_t count) override;
    bool Write(const uint8_t* bytes, int64_t count) override;
    int64_t Position() override { return position_; }
    int64_t Size() override { return size_; }

private:
    uint8_t* data_ = nullptr;
    int64_t capacity_ = 0;
    int64_t size_ = 0;
    int64_t position_ = 0;
};

class FileByteStream : public MediaByteStream {
public:
    FileByteStream(std::string path, bool writable, int32_t movieVersion)
        : path_(std::move(path)), writable_(writable), movieVersion_(movieVersion) {}
    ~FileByteStream() override { Close(); }
    bool Open() override;
    void Close() override;
    int64_t Seek(int64_t offset, int32_t origin) override;
    int64_t Read(uint8_t* buffer, int64_t count) override;
    bool Write(const uint8_t* bytes, int64_t count) override;
    int64_t Position() override;
    int64_t Size() override;
    int64_t ReadFrom(int64_t offset, uint8_t* buffer, int64_t count) override;
    const std::string& Path() const { return path_; }

private:
    std::string path_;
    bool writable_;
    int32_t movieVersion_;
    int32_t handle_ = -1;
};

}  // namespace tvx
