// Shared objects: the record behind each SharedObject script object, and the player's list of them.
//
// A record holds its script object (a counted reference, scanned as a collector root) from getLocal or
// getRemote until the list is emptied at reset or shutdown, so the data a movie stores is written out when
// the player stops. Whether a file must be rewritten is decided by its image: the image a save would write
// is compared with the last one written or read, so a change made anywhere below `data` (nested objects,
// arrays changed by their methods) is seen without every store having to report it.
//
// The user's settings (the object of the privileged settings context) are shared by every player of the
// user, each of which may change them while the others run. Their save is a merge: under the exclusive
// lock of "<file>.lock" the file is read again, and what this player changed since it last read or wrote
// it (DataLeaves) is merged into what the file holds, which becomes the object's data and is written. A
// player thus never writes back what it read of another's settings, nor the values it filled in where a
// setting had none (NoteDefaults) over a value another player stored.
//
// A remote object (getRemote) is also kept in step with a server's copy through a NetConnection: each
// member of `data` carries its state in its cell flags (SharedObjectData), changes go out as shared-object
// messages (type 19) paced by setFps, and the server's messages come back through HandleMessage.
// - A record names its connection only while attached; the connection resets every attached record
//   (ResetConnection) before it goes, and changes not yet confirmed are sent again after the next connect.
// - Received messages are read within their bounds: an event whose body runs past the message, or whose
//   values do not fit in its body, ends the message.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/GarbageCollector.h"
#include "remote/DataLeaves.h"
#include "script/ScriptValue.h"

namespace tvx {

class CorePlayer;
class NetConnection;
class ScriptObject;
class SecurityContext;
struct NativeCall;

class SharedObject : public CollectorRoot {
public:
    enum Flag : uint16_t { kStoredOnDisk = 1, kPersistent = 2, kLocal = 4, kSecure = 8 };
    static constexpr uint8_t kNativeKindSharedObject = 19;
    static constexpr uint8_t kNativeKindData = 20;

    SharedObject(CorePlayer* player, ScriptObject* object, int32_t id);
    ~SharedObject() override;

    ScriptObject* Object() const;
    // The object held by the member `data`, made when missing.
    ScriptObject* Data();
    // Replaces `data` by a new empty object.
    void CreateDataObject();
    // Reads the file into `data`; a missing or damaged file leaves it empty (a FIFO, a device or a file
    // larger than FileLimit is damaged). A file that is there but could not be read leaves it empty too,
    // and every save of the object fails: it never replaces what it could not read. A file only at the
    // former location is moved to the new one.
    void Load();
    // The most the file may hold: the domain's storage limit, a few megabytes for the settings.
    size_t FileLimit();
    // 1 saved (or nothing to save), 0 failed, -1 pending: the user is asked for room. A failure of the
    // settings' (the privileged context's) file is told at once.
    int32_t SaveLocal(bool ask);
    // After a failed save: one line on standard error naming the file and the system's reason, when the
    // system gave one (no room left under the limit is none), once until a save succeeds.
    void TellFailedSave();
    // Bytes of the file image the object would write, 0 without enumerable data.
    int32_t ImageSize();
    // Whether a save merges into the file as it then is (the settings) rather than replacing it.
    bool MergesOnSave() const;
    // The leaves of the data as it now stands.
    void CollectLeaves(DataLeaves* out);
    // The values stored since the data had the leaves `before` were filled in where a setting had none:
    // each is saved only where the file has no value.
    void NoteDefaults(const DataLeaves& before);
    // onStatus of the object with {code, level[, description]}; an error nobody handles goes to
    // System.onStatus.
    void SendStatus(const char* code, const char* level, const char* description);
    // The image no longer matches the disk (after deleteAll): the next save writes it.
    void ForgetSavedImage() { savedImage_.clear(), savedHasData_ = false, savedValid_ = false; }
    // The object held by `data` as it stands (null when there is none), without making one.
    ScriptObject* CurrentData() const;

    // Remote objects.
    bool IsRemote() const { return !(flags & kLocal); }
    // connect: sends the use message; false for a local object or a connection that cannot carry it.
    bool Connect(NativeCall* call);
    // The change events of every member marked changed, unless a send waits for its answer; unforced,
    // paced by the minimum interval.
    void SendChanges(bool forced);
    // One received message (type 19 payload) of the connection this object is attached to.
    static void HandleMessage(CorePlayer* player, NetConnection* connection, const uint8_t* bytes, uint32_t length);
    // The connection is gone: every change not confirmed is sent again after the next connect.
    void ResetConnection();
    // Saves the local copy, sends what is pending and the release, and forgets the connection.
    void Close(bool ask);
    // send: one handler call to every attached player.
    void Send(NativeCall* call);
    // setFps: a negative rate paces by the root movie's frame period, 0 stops automatic sending.
    void SetFps(double fps);
    // onSync, onStatus...: the object's method with the arguments, run to its end; false without one.
    bool CallHandler(const char* method, const ScriptValue* args, int32_t count);

    CorePlayer* player;
    SharedObject* next = nullptr;
    std::string name;
    std::string filePath;
    // Where the file was kept before (settings context only), read when filePath holds nothing.
    std::string formerFilePath;
    std::string domainFolder;
    SecurityContext* context = nullptr;
    uint16_t flags = 0;
    uint32_t kept = 0;
    int32_t id;
    // The size a pending flush asked for, and the least size flush was called with (0: none).
    int64_t pendingSize = 0;
    int64_t minimumSize = 0;

    // Remote objects: the server application's address (stripped), the identity of the movie's storage
    // (domain, path, name) that getRemote matches, the connection while attached, the server's version
    // (sent back with every message; `kept` is the header word), and the state of the exchange.
    std::string remotePath;
    std::string identity;
    NetConnection* connection = nullptr;
    uint32_t version = 0;
    bool remoteChanged = false;
    bool waiting = false;
    bool initial = false;
    uint32_t lastSend = 0;
    // Milliseconds between unforced sends; infinite after setFps(0).
    double minInterval = 0;

private:
    int32_t Save(bool ask);
    bool BuildImage(std::vector<uint8_t>* image, bool* hasData);
    // Makes `data` (a counted value holding an object, or none for a new empty one) the object's data.
    void InstallData(ScriptValue data);
    // Under the file's lock: reads the file again and makes the data what it holds with this player's
    // changes merged in; fileLeaves receives the leaves of what it held. False, with the data as it was,
    // when the file is there but cannot be read.
    bool MergeWithFile(DataLeaves* fileLeaves);
    // A counted reference to the script object; this record is a collector root, so the word is seen.
    uint32_t objectWord_ = 0;
    std::vector<uint8_t> savedImage_;
    bool savedHasData_ = false;
    bool savedValid_ = false;
    // The system's reason the file could not be read (0: read, missing or damaged), and that of the last
    // failed save (0: none, or a failure of the program's own such as the limit).
    int readError_ = 0;
    int saveError_ = 0;
    bool failureTold_ = false;
    // Objects merged on save: the leaves of the data as last read from or written to the file, and the
    // values filled in since where a setting had none.
    DataLeaves baseLeaves_;
    DataLeaves defaultLeaves_;
};

class SharedObjectList {
public:
    explicit SharedObjectList(CorePlayer* player) : player_(player) {}
    virtual ~SharedObjectList() { DeleteAll(); }
    SharedObjectList(const SharedObjectList&) = delete;
    SharedObjectList& operator=(const SharedObjectList&) = delete;

    // With flag 1 every object stored on disk is saved, inside its own security scope, without asking.
    virtual void SaveAll(int32_t flag);
    virtual void DeleteAll();

    SharedObject* Create(ScriptObject* object);
    SharedObject* Find(const std::string& filePath, bool secure) const;
    // A remote object of the same storage identity, remote path (ignoring case), server persistence and
    // secure flag.
    SharedObject* FindRemote(const std::string& identity, const std::string& remotePath, bool persistent,
                             bool secure) const;
    // The connection goes: every object attached to it is reset.
    void ForgetConnection(NetConnection* connection);
    SharedObject* ById(int32_t id) const;
    // The user answered the storage question: the object is saved when its domain's limit now covers it.
    void CompletePendingFlush(int32_t id, int64_t grantedSize);
    // Every open object of a domain folder is written again on its next save.
    void ForgetSavedImages(const std::string& domainFolder);
    // Bytes a domain folder keeps, as its usage counts them: its files, with each open local object's
    // file counted as the file its next save would write (what a movie stored but has not flushed is
    // the domain's too). False when the folder could not be listed: only the open objects are counted.
    bool StoredBytes(const std::string& domainFolder, int64_t* total);
    // Every open local object of the domain folder is emptied, and every file below the folder removed.
    void DeleteDomain(const std::string& domainFolder);
    SharedObject* Head() const { return head_; }

private:
    CorePlayer* player_;
    SharedObject* head_ = nullptr;
    int32_t idCounter_ = 0;
};

}  // namespace tvx
