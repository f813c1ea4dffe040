// Writing a file that replaces another only once it is whole: the bytes go to a new temporary file beside
// the destination (".NAME.XXXXXXXXXXXX.part", created exclusively, readable by the owner alone while it
// grows); Commit flushes and syncs it, gives it the usual mode (0666 less the umask) and renames it over the
// destination. Discard (or the destructor) removes it, and the destination stays as it was.
//
// The writer holds an exclusive lock (flock) of its temporary file from its making until it is renamed or
// removed; the kernel drops it when the writer dies. A temporary file no one holds is therefore a dead
// writer's leftover, and RemoveDeadWritersFiles (run by every Commit) removes those of a destination,
// never another running writer's.
//
// A file a person named (a print, a projector, a download) is written through its name as other programs
// write one (CreateNamed): a symbolic link is followed and what it names is replaced as above, in that file's
// folder (made, when the link dangles). A file the person may not write (as the system says, or one its mode
// lets no one write, root's own too) is refused (EACCES), when named and again at Commit; a replaced file
// keeps its permission bits, and its owner and group where the program may set them (the group's bits no more
// than everyone's when its group cannot be kept). A FIFO, a character device or the standard output is
// written into directly, as it stands, and Commit only closes it, so that what was written there stays
// whatever follows. A FIFO no one reads is refused (ENXIO) rather than waited on. A reader that reads slowly
// is waited for, in short slices between which the writer's `stop` is asked: when it says the program is
// being ended, Write gives up (ECANCELED), however long the reader has been taking nothing.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

namespace tvx {

// Removes the temporary files of the destination that no writer holds. Any thread.
void RemoveDeadWritersFiles(const std::string& destination);
// Removes the file when it is a regular file no one holds a lock of (see above); otherwise leaves it.
void RemoveUnheldTemporary(const std::string& path);
// Takes the lock of a temporary file just made at `path`, without waiting: false when the file is not to
// be used, as another holds it (a clean-up that took it for a leftover, about to remove it) or it has been
// removed already; it is then removed and closed, and the caller makes another. A file system without
// locks keeps the file, and removes no leftovers either.
bool HoldNewTemporary(int fd, const std::string& path);
// Whether CreateNamed could write the destination, found without opening a FIFO or device (a reader
// waiting on one would take that open for the writer's whole output): 0, else the system's error number
// of why not. *direct tells whether it would be written into directly.
int CheckNamedDestination(const std::string& destination, bool* direct);
// A FIFO named (not the standard output) that a reader has open, or waits in its open of, is opened for
// writing and closed at once, so that the reader sees the end of the data; without a reader nothing waits.
// Anything else is left as it is.
void ReleaseNamedReader(const std::string& destination);

class TempFileWriter {
public:
    TempFileWriter() = default;
    ~TempFileWriter() { Discard(); }
    TempFileWriter(const TempFileWriter&) = delete;
    TempFileWriter& operator=(const TempFileWriter&) = delete;

    // Makes the temporary file in the destination's folder; false when it cannot be made there (CreateError
    // then holds the system's error number).
    bool Create(const std::string& destination);
    // The same for a file a person named (above); `stop`, asked on the writing thread, tells whether a
    // write waiting for a stream's reader gives up.
    bool CreateNamed(const std::string& destination, std::function<bool()> stop = {});
    // Written into directly: nothing replaces the destination, and nothing written can be taken back.
    bool Direct() const { return direct_; }
    int CreateError() const { return createError_; }
    // Appends every byte; false on a short write (the file is then useless), or when the stop said so while
    // a stream took nothing (ECANCELED).
    bool Write(const uint8_t* bytes, size_t count);
    // The file is whole: it takes the destination's place with the mode given (less the umask; a named
    // file replaced keeps its own), and dead writers' leftovers beside it go. False (and the file removed)
    // on failure.
    bool Commit(unsigned int mode = 0666);
    // The system's error number of the last failure of Create, Write or Commit (0: none said why).
    int Error() const { return error_; }
    void Discard();
    bool IsOpen() const { return fd_ >= 0; }
    const std::string& TempPath() const { return temp_; }
    int64_t Written() const { return written_; }

private:
    int fd_ = -1;
    std::string destination_;
    std::string temp_;
    int64_t written_ = 0;
    int createError_ = 0;
    int error_ = 0;
    bool direct_ = false;
    // Made by CreateNamed to replace a file a person named: Commit keeps that file's protection.
    bool replacesNamed_ = false;
    std::function<bool()> stop_;
    // A stream's room for the next bytes; false when stopped or failed (error_ says which). `full`: the
    // stream has just refused bytes.
    bool AwaitRoom(bool full);
    static constexpr int kRoomSliceMs = 10;
    // Bytes handed to write-back so far.
    int64_t flushedTo_ = 0;
    static constexpr int64_t kWritebackBytes = int64_t(8) << 20;
};

}  // namespace tvx
