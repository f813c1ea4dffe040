// LocalConnection: movies in any player of the user call methods of a listening movie by name.
//
// All players share one block (LocalConnectionBlock below): a header, room for one message in flight, and
// the list of names listened to. `LocalConnectionManager` is one player's side: its listeners, a queue of
// messages to send, and once a frame the exchange of at most one incoming and one outgoing message.
// `LocalConnectionShm` gives it the shared block and the lock (an OS mailbox); the base class has none, and
// then every lock fails and nothing is exchanged.
//
// Contracts:
// - Nothing read from the block is trusted: a message length above 40960 bytes marks the area corrupt
//   (it is freed), and list walks never pass the block's end.
// - No script runs under the lock: an incoming message is copied and its area freed under the lock; the
//   decision (allowDomain) and the delivery run after the lock is given up, so a handler that loops until
//   the script time-out cannot freeze every player of the user.
// - Listeners do not keep their objects alive: a collected object's finalizer removes its name.
#pragma once
#include <cstdint>
#include <vector>

#include "core/CharBuffer.h"
#include "core/GarbageCollector.h"

namespace tvx {

class CorePlayer;
class ScriptObject;
class SharedMailbox;

// The shared block's layout, little-endian: marker, second word, time stamp, message length, the message
// area, then the listener list of NUL-terminated names, each followed by its "::3" suffix string.
namespace LocalConnectionBlock {
constexpr uint32_t kSize = 64528;
constexpr uint32_t kMarkerAt = 0;
constexpr uint32_t kSecondWordAt = 4;
constexpr uint32_t kTimeAt = 8;
constexpr uint32_t kLengthAt = 12;
constexpr uint32_t kMessageAt = 16;
constexpr uint32_t kMaxMessage = 40960;
constexpr uint32_t kListAt = 40976;
constexpr uint32_t kStaleMs = 5000;

uint32_t Word(const uint8_t* block, uint32_t at);
void SetWord(uint8_t* block, uint32_t at, uint32_t value);
// Header 1, 1, 0, 0 and an empty list.
void Initialise(uint8_t* block, size_t size);
// The protocol digit of a listed name (1 without a suffix), 0 when it is not listed.
int32_t FindName(const uint8_t* block, const char* name);
// Appends name, "::3"; false when it (and the list's terminator) would not fit before the end.
bool AddName(uint8_t* block, const char* name);
// Cuts a listed name and its suffix out of the list; false when it was not there.
bool RemoveName(uint8_t* block, const char* name);
}  // namespace LocalConnectionBlock

// "localhost" for an object of a local movie; else the host of its movie's URL, whole when exact, else
// in its superdomain form. False when there is none.
bool LocalConnectionDomain(CorePlayer* player, ScriptObject* object, bool exact, CharBuffer* out);

struct LocalConnectionListener {
    LocalConnectionListener* next = nullptr;
    // Not counted and not scanned: the object's finalizer clears it.
    ScriptObject* object = nullptr;
    CharBuffer name;
};

// A queued message; a collector root, so that its sender lives until it is told the outcome.
struct LocalConnectionSend : CollectorRoot {
    explicit LocalConnectionSend(GarbageCollector* collector) : CollectorRoot(collector) {}
    LocalConnectionSend* next = nullptr;
    std::vector<uint8_t> bytes;
    uint32_t senderWord = 0;
};

class LocalConnectionManager {
public:
    explicit LocalConnectionManager(CorePlayer* player = nullptr) : player_(player) {}
    virtual ~LocalConnectionManager();
    LocalConnectionManager(const LocalConnectionManager&) = delete;
    LocalConnectionManager& operator=(const LocalConnectionManager&) = delete;

    // The lock across the user's players, recursive within this one: the nesting after the call, 0 when
    // it failed. The base class has no transport.
    virtual int32_t Lock() { return 0; }
    virtual int32_t Unlock() { return 0; }
    virtual uint32_t LockTime() { return 0; }
    uint8_t* View() const { return view_; }

    bool Connect(ScriptObject* object, const char* fullName);
    bool CloseListener(ScriptObject* object);
    void CloseAll();
    void DropDeadListeners();
    // The finalizer of a listening object that was collected.
    void ForgetObject(ScriptObject* object);
    bool QueueSend(ScriptObject* sender, const uint8_t* bytes, int32_t length);
    void PopSend();
    // The listed protocol digit of a name (1 without suffix), 0 when not listed or the lock fails.
    int32_t ListenerVersion(const char* name);
    // Once per frame.
    virtual void DeliverPending();

    bool HasListener(ScriptObject* object) const;
    int32_t QueuedSends() const;

protected:
    uint8_t* view_ = nullptr;
    CorePlayer* player_;

private:
    void Deliver(ScriptObject* receiver, const std::vector<uint8_t>& message);
    void ReportStatus(ScriptObject* sender, bool listed);
    LocalConnectionListener* FindListener(const char* name) const;

    LocalConnectionListener* listeners_ = nullptr;
    LocalConnectionSend* sendHead_ = nullptr;
    LocalConnectionSend* sendTail_ = nullptr;
};

class LocalConnectionShm : public LocalConnectionManager {
public:
    explicit LocalConnectionShm(CorePlayer* player);
    ~LocalConnectionShm() override;
    int32_t Lock() override;
    int32_t Unlock() override;
    uint32_t LockTime() override { return lockTime_; }

    // How long a lock waits before it fails (retried on a later frame).
    static constexpr int32_t kLockWaitMs = 200;

private:
    SharedMailbox* mailbox_ = nullptr;
    uint32_t lockTime_ = 0;
    int32_t nesting_ = 0;
};

}  // namespace tvx
