/*
 * Holds the whole settings file in memory as lines and finds a value by the text in front of it. A
 * plain read takes no lock and searches a fresh copy. A change runs Begin, then Read and Write on
 * its own lines, then Commit, with the lock held from Begin until Commit or destruction. Reading
 * and writing share one size limit, so a change does not write more than a later read accepts.
 */
#include "sys/UserRegistry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "sys/ConfigFiles.h"
#include "sys/StateFile.h"
#include "sys/StorageFiles.h"
#include "sys/TempFileWriter.h"
#include "sys/UserHome.h"

namespace tvx {

namespace {

constexpr size_t kLongestLine = 4096;
constexpr size_t kRegistryLimit = kConfigFileLimit;

bool HasLineBreak(const char* text) { return std::strpbrk(text, "\r\n") != nullptr; }

// The closing '=' ends the name, so a search for K\Vol does not match the line K\Volume=5.
std::string Prefix(const char* key, const char* name) { return std::string(key) + "\\" + name + "="; }

// The file's lines; none when it is missing or damaged (see ReadStateFile).
std::vector<std::string> ReadRegistryLines(const std::string& path) {
    return ReadTextLines(path.c_str(), kRegistryLimit);
}

// The first matching line wins, and Write replaces the first one too, so both agree if a file
// holds duplicates.
bool FindValue(const std::vector<std::string>& lines, const char* key, const char* name, std::string* out) {
    const std::string prefix = Prefix(key, name);
    for (const std::string& line : lines) {
        if (line.compare(0, prefix.size(), prefix) != 0) continue;
        *out = line.substr(prefix.size());
        return true;
    }
    return false;
}

}  // namespace

bool UserRegistryPath(char* path, size_t size) {
    std::string folder;
    if (!UserConfigFolder(&folder)) return false;
    std::string full = folder + "/registry";
    if (full.size() + 1 > size) return false;
    std::memcpy(path, full.c_str(), full.size() + 1);
    return true;
}

bool ReadUserRegistryText(const char* key, const char* name, char* out, size_t size) {
    // Emptied before any check, so every failure leaves an empty string when there is room for
    // one.
    if (size) *out = 0;
    char path[4096];
    if (!key || !name || !UserRegistryPath(path, sizeof path)) return false;
    std::string text;
    // The terminating zero needs room too: a text of 5 bytes needs a size of 6.
    if (!FindValue(ReadRegistryLines(path), key, name, &text) || text.size() + 1 > size) return false;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return true;
}

bool WriteUserRegistryText(const char* key, const char* name, const char* text) {
    UserRegistryChange change;
    // When Write refuses, Commit is skipped and the destructor releases the lock.
    return change.Begin() && change.Write(key, name, text) && change.Commit();
}

bool UserRegistryChange::Begin(bool (*stop)(), int patienceMs) {
    // Drops a lock and unsaved edits left from an earlier Begin on this object, which would
    // otherwise stand in the way of the new lock.
    Release();
    std::string folder;
    if (!UserConfigFolder(&folder)) {
        ReportNoHomeFolder();
        return false;
    }
    path_ = folder + "/registry";
    // Any folder of the path may be missing yet: the home itself on a first start.
    if (!MakeFolders(folder)) {
        ReportSaveFailure(path_, errno);
        return false;
    }
    // Closing the descriptor releases the lock.
    lock_ = LockStateFile(path_ + ".lock", path_, stop, patienceMs);
    if (lock_ < 0) return false;
    // Most starts change nothing, and write nothing that would clear them.
    RemoveDeadWritersFiles(path_);
    // Read only once the lock is held, or another player's change could be overwritten with older
    // lines.
    lines_ = ReadRegistryLines(path_);
    bytes_ = 0;
    // The extra byte is the line feed Commit adds, so bytes_ is the size of the file to be
    // written.
    for (const std::string& line : lines_) bytes_ += line.size() + 1;
    changed_ = false;
    return true;
}

bool UserRegistryChange::Read(const char* key, const char* name, std::string* out) const {
    return key && name && FindValue(lines_, key, name, out);
}

bool UserRegistryChange::Write(const char* key, const char* name, const char* text) {
    // A line break would split one entry into two. With '=' allowed in names, name a=b with text c
    // would give the same line as name a with text b=c.
    if (lock_ < 0 || !key || !name || !text || HasLineBreak(key) || HasLineBreak(name) || HasLineBreak(text) ||
        std::strchr(name, '=')) {
        return false;
    }
    const std::string prefix = Prefix(key, name);
    const std::string line = prefix + text;
    if (line.size() > kLongestLine) return false;
    for (std::string& old : lines_) {
        if (old.compare(0, prefix.size(), prefix) != 0) continue;
        // An equal text leaves changed_ alone, so Commit need not write the file for it.
        if (old == line) return true;
        // A file the next reader would take for damaged is never written.
        if (bytes_ - old.size() + line.size() > kRegistryLimit) return false;
        bytes_ = bytes_ - old.size() + line.size();
        old = line;
        changed_ = true;
        return true;
    }
    if (bytes_ + line.size() + 1 > kRegistryLimit) return false;
    bytes_ += line.size() + 1;
    lines_.push_back(line);
    changed_ = true;
    return true;
}

bool UserRegistryChange::Commit() {
    if (lock_ < 0) return false;
    bool ok = true;
    if (changed_) {
        std::string text;
        text.reserve(bytes_);
        for (const std::string& line : lines_) text += line + "\n";
        TempFileWriter file;
        ok = file.Create(path_) && file.Write(reinterpret_cast<const uint8_t*>(text.data()), text.size()) &&
             file.Commit();
        if (!ok) ReportSaveFailure(path_, file.Error());
    }
    // Runs after a failed write too: the edits are gone then, and another try has to start with
    // Begin.
    Release();
    return ok;
}

void UserRegistryChange::Release() {
    // Closing the descriptor releases the lock.
    if (lock_ >= 0) close(lock_);
    // Marks the object as holding no lock, so a repeated Release closes nothing and Write and
    // Commit refuse until the next Begin.
    lock_ = -1;
    lines_.clear();
    bytes_ = 0;
    changed_ = false;
}

}  // namespace tvx
