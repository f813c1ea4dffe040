// The files the program keeps its own state in (the user registry, the administrator's and the author's
// files, the settings, a movie's stored data): reading them without being held up, and telling a person
// when one could not be saved.
//
// Whatever lies at such a path is read as a file a person or another program may have left there, which
// can be anything: a FIFO, a device, a link to either, a file of gigabytes. ReadStateFile never blocks and
// never reads more than the caller's bound:
//  - symbolic links are followed (people keep their configuration as links), but only a regular file is
//    opened; the open itself does not block (O_NONBLOCK), and the opened descriptor is checked again, so
//    that a FIFO or device put in the file's place between the two checks is refused too;
//  - a file of more than `limit` bytes is refused whole after reading at most limit + 1 of its bytes.
// A refused file is damaged, as a file of garbage is: the caller reads nothing from it and a later save
// replaces it (a rename replaces a link, never what it names).
//
// ReportSaveFailure writes the one line that tells a failed save of such a file on standard error:
// "tvxplayer: cannot save FILE: REASON", the reason in the system's words (strerror). Every save of the
// program's own that fails says so in these words, once per failure.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tvx {

enum class StateFileStatus {
    kRead,        // the whole file is in the bytes (possibly none)
    kMissing,     // nothing at the path (ENOENT, or a folder of the path is missing or no folder)
    kDamaged,     // not a regular file (a FIFO, a device, a socket, a folder), or larger than the bound
    kUnreadable,  // the system refused to open or read it (the error number says why)
};

struct StateFileRead {
    StateFileStatus status = StateFileStatus::kMissing;
    // The system's error number of kUnreadable; 0 otherwise.
    int error = 0;
    bool ok() const { return status == StateFileStatus::kRead; }
};

// Reads the whole file at `path` into `bytes` when it is a regular file of at most `limit` bytes; `bytes`
// is empty on every other outcome. Any thread; nothing but the file is touched.
StateFileRead ReadStateFile(const char* path, size_t limit, std::vector<uint8_t>* bytes);

// Writes "tvxplayer: cannot save PATH: REASON" and a line end on standard error, in one write; `error` is
// the system's error number (errno) of the failure, told in the system's words. Any thread.
void ReportSaveFailure(const std::string& path, int error);
// The same with a reason of the program's own, for a failure the system has no number for.
void ReportSaveFailure(const std::string& path, const char* reason);

// Whether the open file is still the one at `path` (not followed through a link): a name removed or
// replaced since it was opened is not.
bool IsStillNamed(int fd, const std::string& path);

// How long a change waits for another player's lock of the same file: changes take milliseconds, so a lock
// held longer belongs to a process that is stopped or stuck.
constexpr int kStateLockPatienceMs = 5000;

// Takes the exclusive lock (flock) of the file at `lockPath` (made when missing; its folder must exist) for
// one read-change-write of the file at `path`: a file of its own, since the file changed is replaced by each
// write and a lock of it would lock nothing. What lies at `lockPath` and is no regular file (a link, a FIFO,
// a device, an empty folder) is removed first, under a lock of its folder, and a lock file made in its
// place. Returns the descriptor, whose closing releases the lock, or -1 when no change can be made. While it
// waits for another's lock, of the file or of the folder, it asks `stop` (when given) every few milliseconds
// and gives up at once when it says yes; it gives up after `patienceMs` in all, as "another program has held
// LOCKPATH (or FOLDER) for seconds". Every failure but a stop is told through ReportSaveFailure(path, ...),
// one the lock itself meets as "cannot lock LOCKPATH: REASON". Any thread.
int LockStateFile(const std::string& lockPath, const std::string& path, const std::function<bool()>& stop,
                  int patienceMs = kStateLockPatienceMs);
// Releases a lock LockStateFile took (closes its descriptor); nothing for -1.
void UnlockStateFile(int lock);

}  // namespace tvx
