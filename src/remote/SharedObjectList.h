// Local shared objects: the record behind each SharedObject script object, and the player's list of them.
//
// A record holds its script object (a counted reference, scanned as a collector root) from getLocal until
// the list is emptied at reset or shutdown, so the data a movie stores is written out when the player
// stops. Whether an object changed is decided by its file image: the image a save would write is compared
// with the last one written or read, so a change made anywhere below `data` (nested objects, arrays
// changed by their methods) is seen without every store having to report it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/GarbageCollector.h"

namespace tvx {

class CorePlayer;
class ScriptObject;
class SecurityContext;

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
    // Reads the file into `data`; a missing or damaged file leaves it empty. A file only at the former
    // location is moved to the new one.
    void Load();
    // 1 saved (or nothing to save), 0 failed, -1 pending: the user is asked for room.
    int32_t SaveLocal(bool ask);
    // Bytes of the file image the object would write, 0 without enumerable data.
    int32_t ImageSize();
    // onStatus of the object with {code, level[, description]}; an error nobody handles goes to
    // System.onStatus.
    void SendStatus(const char* code, const char* level, const char* description);
    // The image no longer matches the disk (after deleteAll): the next save writes it.
    void ForgetSavedImage() { savedImage_.clear(), savedHasData_ = false, savedValid_ = false; }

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
    // The size a pending flush asked for, and the least size flush was called with.
    int32_t pendingSize = 0;
    int32_t minimumSize = 0;

private:
    bool BuildImage(std::vector<uint8_t>* image, bool* hasData);
    // A counted reference to the script object; this record is a collector root, so the word is seen.
    uint32_t objectWord_ = 0;
    std::vector<uint8_t> savedImage_;
    bool savedHasData_ = false;
    bool savedValid_ = false;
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
    SharedObject* ById(int32_t id) const;
    // The user answered the storage question: the object is saved when its domain's limit now covers it.
    void CompletePendingFlush(int32_t id, int32_t grantedSize);
    // Every open object of a domain folder is written again on its next save.
    void ForgetSavedImages(const std::string& domainFolder);
    SharedObject* Head() const { return head_; }

private:
    CorePlayer* player_;
    SharedObject* head_ = nullptr;
    int32_t idCounter_ = 0;
};

}  // namespace tvx
