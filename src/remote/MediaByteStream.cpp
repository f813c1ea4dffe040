/*
 * Stores a growing sequence of bytes behind one interface, with a heap block or a file underneath.
 * ReadAt, Append and LockedSize take the lock and then call the virtual operations, which take
 * none themselves, so an override must not call the locked forms. Reading and appending share a
 * single position, which is why each of them sets it afresh. Open must succeed first: on a closed
 * stream reads give 0 and writes fail.
 */
#include "remote/MediaByteStream.h"

#include <cstring>

#include "core/MemoryHeap.h"
#include "sys/FileSystem.h"

namespace tvx {

int64_t MediaByteStream::ReadAt(int64_t offset, uint8_t* buffer, int64_t count) {
    std::lock_guard<std::mutex> hold(lock_);
    return open_ ? ReadFrom(offset, buffer, count) : 0;
}

int64_t MediaByteStream::ReadFrom(int64_t offset, uint8_t* buffer, int64_t count) {
    // The memory stream clamps a seek to its size, so an offset past the end comes back changed
    // and nothing is read, rather than bytes from the wrong place.
    if (Seek(offset, 1) != offset) return 0;
    return Read(buffer, count);
}

bool MediaByteStream::Append(const uint8_t* bytes, int64_t count) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!open_ || Seek(0, 2) < 0) return false;
    return Write(bytes, count);
}

int64_t MediaByteStream::LockedSize() {
    std::lock_guard<std::mutex> hold(lock_);
    return open_ ? Size() : 0;
}

// ---- memory ----

bool MemoryByteStream::Open() {
    // Opening again keeps the bytes already held and does not allocate a second block.
    if (open_) return true;
    data_ = static_cast<uint8_t*>(AllocateMemory(kFirstCapacity));
    if (!data_) return false;
    capacity_ = kFirstCapacity;
    size_ = position_ = 0;
    open_ = true;
    return true;
}

void MemoryByteStream::Close() {
    FreeMemory(data_);
    data_ = nullptr;
    capacity_ = size_ = position_ = 0;
    open_ = false;
}

int64_t MemoryByteStream::Seek(int64_t offset, int32_t origin) {
    if (!open_) return -1;
    int64_t at = origin == 1 ? offset : origin == 2 ? size_ + offset : position_ + offset;
    // The position stays within 0 and size_, so a later write can never leave a gap of unset
    // bytes.
    position_ = at < 0 ? 0 : at > size_ ? size_ : at;
    return position_;
}

int64_t MemoryByteStream::Read(uint8_t* buffer, int64_t count) {
    if (!open_ || count <= 0) return 0;
    const int64_t n = count < size_ - position_ ? count : size_ - position_;
    if (n <= 0) return 0;
    std::memcpy(buffer, data_ + position_, static_cast<size_t>(n));
    position_ += n;
    return n;
}

bool MemoryByteStream::Write(const uint8_t* bytes, int64_t count) {
    if (!open_ || count < 0) return false;
    const int64_t end = position_ + count;
    // A download cached in memory is capped: past it the play fails instead of exhausting memory.
    if (end > kMaxMemoryBytes) return false;
    if (end > capacity_) {
        // Capacity doubles until the end fits: from 8192, an end of 20000 gives 32768.
        int64_t grown = capacity_;
        while (grown < end) grown *= 2;
        if (grown > kMaxMemoryBytes) grown = kMaxMemoryBytes;
        // The old block is freed only after the new one is filled, so a failed allocation leaves
        // the stream as it was.
        auto* block = static_cast<uint8_t*>(AllocateMemory(static_cast<size_t>(grown)));
        if (!block) return false;
        std::memcpy(block, data_, static_cast<size_t>(size_));
        FreeMemory(data_);
        data_ = block;
        capacity_ = grown;
    }
    if (count) std::memcpy(data_ + position_, bytes, static_cast<size_t>(count));
    position_ = end;
    if (end > size_) size_ = end;
    return true;
}

// ---- file ----

bool FileByteStream::Open() {
    if (open_) return true;
    if (!OpenFileByMode(&handle_, path_.c_str(), writable_ ? kFileReadWrite : kFileRead, movieVersion_)) {
        handle_ = -1;
        return false;
    }
    open_ = true;
    return true;
}

void FileByteStream::Close() {
    if (!open_) return;
    CloseFileHandle(handle_);
    handle_ = -1;
    open_ = false;
    // The handle is closed before its file is removed. The early return above keeps a stream that
    // never opened from deleting a file at that path.
    if (writable_) RemoveFile(path_.c_str(), movieVersion_);
}

int64_t FileByteStream::Seek(int64_t offset, int32_t origin) {
    if (!open_) return -1;
    // The file layer counts origins from the start, the position and the end.
    const int32_t from = origin == 1 ? 0 : origin == 2 ? 2 : 1;
    return SeekFile(handle_, offset, from);
}

int64_t FileByteStream::Read(uint8_t* buffer, int64_t count) {
    if (!open_) return 0;
    const int64_t n = ReadFileBytes(handle_, buffer, count);
    // A read error looks the same to the caller as the end of the file: 0 bytes.
    return n < 0 ? 0 : n;
}

bool FileByteStream::Write(const uint8_t* bytes, int64_t count) {
    if (!open_) return false;
    // A partial write counts as failure, though some bytes may already be in the file.
    return WriteFileBytes(handle_, bytes, count) == count;
}

int64_t FileByteStream::ReadFrom(int64_t offset, uint8_t* buffer, int64_t count) {
    if (!open_) return 0;
    const int64_t n = ReadFileBytesAt(handle_, offset, buffer, count);
    return n < 0 ? 0 : n;
}

int64_t FileByteStream::Position() { return open_ ? SeekFile(handle_, 0, 1) : 0; }

int64_t FileByteStream::Size() { return open_ ? GetFileLength(handle_) : 0; }

}  // namespace tvx
