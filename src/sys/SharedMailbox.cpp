#include "sys/SharedMailbox.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace tvx {

namespace {

std::string RuntimeFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/') return runtime;
    std::string folder = "/tmp/tvxplayer-" + std::to_string(getuid());
    mkdir(folder.c_str(), 0700);
    return folder;
}

// TVXPLAYER_NAMESPACE: a prefix that keeps a group of players (a test's, a sandboxed session's) apart
// from every other player of the user. Letters, digits, '-' and '_' only, at most 64; anything else is
// ignored, so the name can never climb out of the runtime folder or the shared-memory namespace.
std::string NamespacePrefix() {
    const char* value = std::getenv("TVXPLAYER_NAMESPACE");
    if (value == nullptr || value[0] == '\0') return "";
    std::string prefix;
    for (const char* c = value; *c; ++c) {
        const bool allowed = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') ||
                             *c == '-' || *c == '_';
        if (!allowed || prefix.size() == 64) return "";
        prefix.push_back(*c);
    }
    return prefix + ".";
}

// A file of ours only: created 0600 and checked to belong to this user.
int OpenOwnFile(const std::string& path) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_uid != getuid() || !S_ISREG(st.st_mode)) {
        close(fd);
        return -1;
    }
    return fd;
}

bool FlockWithin(int fd, int operation, int32_t waitMs) {
    for (int32_t waited = 0;; ++waited) {
        if (flock(fd, operation | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        if (waited >= waitMs) return false;
        struct timespec pause = {0, 1000000};
        nanosleep(&pause, nullptr);
    }
}

std::string LockFilePath(const char* lockName) {
    return RuntimeFolder() + "/" + NamespacePrefix() + lockName + "." + std::to_string(getuid());
}

}  // namespace

bool IsNamedLockHeld(const char* lockName) {
    if (lockName == nullptr || lockName[0] == '\0' || std::strchr(lockName, '/') != nullptr) return false;
    int fd = open(LockFilePath(lockName).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    struct stat st;
    bool held = false;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == getuid()) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0)
            flock(fd, LOCK_UN);
        else
            held = errno == EWOULDBLOCK;
    }
    close(fd);
    return held;
}

bool SharedMailbox::Open(const char* name, const char* lockName, size_t size,
                         void (*initialise)(uint8_t* block, size_t size), int32_t waitMs) {
    Close();
    std::string uid = std::to_string(getuid());
    std::string folder = RuntimeFolder();
    std::string prefix = NamespacePrefix();
    lock_ = OpenOwnFile(LockFilePath(lockName));
    presence_ = OpenOwnFile(folder + "/" + prefix + name + "." + uid + ".presence");
    if (lock_ < 0 || presence_ < 0 || !Lock(waitMs)) {
        Close();
        return false;
    }
    // FNV-1a of the runtime folder: one block per session of the user.
    uint32_t hash = 2166136261u;
    for (char c : folder) hash = (hash ^ static_cast<uint8_t>(c)) * 16777619u;
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".%08x", hash);
    std::string shmName = "/" + prefix + name + "." + uid + suffix;
    shmName_ = shmName;
    bool alone = flock(presence_, LOCK_EX | LOCK_NB) == 0;
    shm_ = shm_open(shmName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    struct stat st;
    bool ok = shm_ >= 0 && fstat(shm_, &st) == 0 && st.st_uid == getuid() && (st.st_mode & 077) == 0;
    if (ok && static_cast<size_t>(st.st_size) != size) {
        // Only a block no one uses may be given its size; a block of another size in use is not ours.
        ok = alone && ftruncate(shm_, static_cast<off_t>(size)) == 0;
    }
    if (ok) {
        void* view = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, shm_, 0);
        ok = view != MAP_FAILED;
        if (ok) {
            block_ = static_cast<uint8_t*>(view);
            size_ = size;
        }
    }
    if (ok && alone && initialise != nullptr) initialise(block_, size_);
    // From here this player is one of the block's users until it closes or dies. No player holds the
    // presence alone while this one holds the lock: another process that does is waited for as the lock is.
    ok = ok && FlockWithin(presence_, LOCK_SH, waitMs);
    Unlock();
    if (!ok) Close();
    return ok;
}

void SharedMailbox::Close() {
    // The last player to go removes the block, as a named mapping goes with its last handle.
    if (block_ != nullptr && Lock(1000)) {
        flock(presence_, LOCK_UN);
        if (flock(presence_, LOCK_EX | LOCK_NB) == 0) shm_unlink(shmName_.c_str());
        Unlock();
    }
    if (block_ != nullptr) munmap(block_, size_);
    block_ = nullptr;
    size_ = 0;
    if (shm_ >= 0) close(shm_);
    if (presence_ >= 0) close(presence_);
    if (lock_ >= 0) close(lock_);
    shm_ = presence_ = lock_ = -1;
}

bool SharedMailbox::Lock(int32_t waitMs) { return lock_ >= 0 && FlockWithin(lock_, LOCK_EX, waitMs); }

void SharedMailbox::Unlock() {
    if (lock_ >= 0) flock(lock_, LOCK_UN);
}

}  // namespace tvx
