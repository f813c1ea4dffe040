// The user's own settings of the program that other systems keep in a per-user registry (preferred
// devices, associations, recent movies): a small text file of "key\name=text" lines in the user's
// configuration folder ($XDG_CONFIG_HOME/tvxplayer/registry, or ~/.config/tvxplayer/registry).
//
// Several players may run on one home at once, and each may change the file as it starts:
//  - a reader sees the whole file of one moment: every write makes a temporary file of its own beside it
//    and renames it over the file;
//  - a change (UserRegistryChange) reads, edits and writes the file as one step under an exclusive lock
//    (flock) of "registry.lock" beside it, so that no player's change is lost to another's written from
//    what it read before;
//  - the file is read as ReadStateFile reads state (a regular file of at most 64 KB, never blocking): what
//    else lies at the path reads as an empty registry, and the next change replaces it;
//  - a write that fails is told on standard error in one line (ReportSaveFailure) and leaves the file as
//    it was; the temporary files of writers that died are removed by the next change (TempFileWriter).
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "sys/StateFile.h"

namespace tvx {

// The file's path; false when neither XDG_CONFIG_HOME nor the home gives a folder (UserConfigFolder).
bool UserRegistryPath(char* path, size_t size);
// The text stored under key (backslash-separated, as "Software\\Vendor\\Thing") and value name. False
// when the file, the key or the value is missing, or the text does not fit (out is then empty).
bool ReadUserRegistryText(const char* key, const char* name, char* out, size_t size);
// Stores the text (replacing an earlier one) as one change, creating the folder and the file when needed.
// False when it cannot be written, or when a key, name or text holds a line break or the name an '='.
bool WriteUserRegistryText(const char* key, const char* name, const char* text);

// One read-change-write of the registry. Begin takes the lock and reads the file; Read and Write work on
// what was read; Commit writes it back when a Write changed anything, and releases the lock. An object
// left without Commit releases the lock and writes nothing.
class UserRegistryChange {
public:
    // How long Begin waits for another player's change to end.
    static constexpr int kLockPatienceMs = kStateLockPatienceMs;

    UserRegistryChange() = default;
    ~UserRegistryChange() { Release(); }
    UserRegistryChange(const UserRegistryChange&) = delete;
    UserRegistryChange& operator=(const UserRegistryChange&) = delete;

    // Makes the folder and any folder above it when missing, takes the lock and reads the file. While it
    // waits for the lock it asks `stop` (when given) every few milliseconds, and gives up at once when it
    // says yes: the program is being ended. False when no change can be made: told on standard error,
    // unless `stop` said so.
    bool Begin(bool (*stop)() = nullptr, int patienceMs = kLockPatienceMs);
    // The value as read (and written since); false when missing.
    bool Read(const char* key, const char* name, std::string* out) const;
    // Sets a value; false (nothing changed) when the key, name or text holds a line break, the name an
    // '=', or the line would be longer than 4096 bytes or the file larger than its bound.
    bool Write(const char* key, const char* name, const char* text);
    // Writes the file when anything changed, then releases the lock. False when it could not be written
    // (told on standard error) or Begin had not succeeded.
    bool Commit();

private:
    void Release();

    std::string path_;
    std::vector<std::string> lines_;
    size_t bytes_ = 0;
    int lock_ = -1;
    bool changed_ = false;
};

}  // namespace tvx
