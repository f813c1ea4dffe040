// The block of memory every player of the user shares for LocalConnection, and the one lock around it.
//
// The block is a POSIX shared-memory object named after the mapping's name, the user id and the runtime
// folder (players of one session share it; a test's private runtime folder gets a block of its own), behind
// the prefix TVXPLAYER_NAMESPACE gives when it is set (players of another namespace never meet), mode 0600;
// its owner and size are checked before it is mapped, so another user's object is never used. The lock
// is flock(2) on a file in $XDG_RUNTIME_DIR (else /tmp/tvxplayer-<uid>): the kernel lets it go when its
// holder dies, so a player killed while holding it leaves the others working. Waits are bounded; a wait
// that runs out fails, and the caller tries again on a later frame.
//
// A named object outlives its users unless someone removes it, but the block must last only while players
// use it, or a crashed player's names stay listed for good. So each open mailbox holds a shared lock on a
// presence file; the player that gets it exclusively (no other player is running) starts the block afresh.
// That happens under the lock, so no one reads a block being initialised.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace tvx {

// Whether some process holds the named lock (a flock on the lock file the mailbox would use for that name,
// in the same runtime folder and namespace). Probing takes the lock for an instant only when it is free and
// never creates the file: a name no process ever locked is not held.
bool IsNamedLockHeld(const char* lockName);

class SharedMailbox {
public:
    SharedMailbox() = default;
    ~SharedMailbox() { Close(); }
    SharedMailbox(const SharedMailbox&) = delete;
    SharedMailbox& operator=(const SharedMailbox&) = delete;

    // Opens (or creates) the block of `size` bytes named `name`, with the lock named `lockName`.
    // `initialise` is called on a block no running player uses, with the lock held, to write its header.
    // The lock is waited for at most waitMs. False leaves the mailbox closed.
    bool Open(const char* name, const char* lockName, size_t size, void (*initialise)(uint8_t* block, size_t size),
              int32_t waitMs = 1000);
    void Close();
    uint8_t* Block() const { return block_; }
    size_t Size() const { return size_; }

    // The process-wide lock: true when taken within waitMs milliseconds.
    bool Lock(int32_t waitMs);
    void Unlock();

private:
    int shm_ = -1;
    int lock_ = -1;
    int presence_ = -1;
    uint8_t* block_ = nullptr;
    size_t size_ = 0;
    std::string shmName_;
};

}  // namespace tvx
