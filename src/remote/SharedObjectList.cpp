#include "remote/SharedObjectList.h"

#include <algorithm>
#include <cerrno>
#include <climits>

#include "core/CString.h"

#include "sys/StateFile.h"
#include "sys/StorageFiles.h"
#include "net/SecurityContext.h"
#include "net/SecurityScope.h"
#include "player/CorePlayer.h"
#include "remote/SettingsStore.h"
#include "remote/SharedObjectData.h"
#include "remote/SharedObjectStore.h"
#include "remote/SolFile.h"
#include "script/ScriptObject.h"

namespace tvx {

namespace {

std::string FolderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The settings' file holds some 100 bytes a domain: megabytes are never the player's own.
constexpr size_t kSettingsFileLimit = size_t(4) << 20;
// A domain without a limit: no image the program builds comes near this, as every value of a movie lives
// in the heaps of the low 2 GB.
constexpr size_t kLargestImage = size_t(1) << 30;

// A lock of the settings' file, released when the save is done, however it ends.
struct HeldLock {
    int fd = -1;
    HeldLock() = default;
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;
    ~HeldLock() { UnlockStateFile(fd); }
};

}  // namespace

SharedObject::SharedObject(CorePlayer* owner, ScriptObject* object, int32_t objectId)
    : CollectorRoot(owner->GetCollector()), player(owner), id(objectId) {
    AddObjectRef(object);
    objectWord_ = PointerToWord(object);
}

SharedObject::~SharedObject() {
    ScriptObject* object = Object();
    if (object != nullptr) {
        if (ScriptObject* data = CurrentData(); data != nullptr && data->nativeKind == kNativeKindData) {
            // What was stored below it no longer counts it as a holder.
            SharedObjectData::UnlinkMembers(data);
            data->nativeKind = 0;
        }
        objectWord_ = 0;
        object->nativeKind = 0;
        ReleaseObjectRef(object);
    }
}

ScriptObject* SharedObject::Object() const { return static_cast<ScriptObject*>(WordToPointer(objectWord_)); }

ScriptObject* SharedObject::CurrentData() const {
    ScriptObject* object = Object();
    ScriptProperty* p = object != nullptr ? object->GetMemberByName("data") : nullptr;
    return p != nullptr ? p->value.Resolved().GetObjectPointer() : nullptr;
}

ScriptObject* SharedObject::Data() {
    ScriptObject* object = Object();
    if (object == nullptr) return nullptr;
    ScriptProperty* p = object->GetMemberByName("data");
    ScriptObject* data = p != nullptr ? p->value.Resolved().GetObjectPointer() : nullptr;
    if (data == nullptr) {
        CreateDataObject();
        p = object->GetMemberByName("data");
        data = p != nullptr ? p->value.Resolved().GetObjectPointer() : nullptr;
    }
    return data;
}

void SharedObject::CreateDataObject() {
    if (Object() == nullptr) return;
    ScriptValue data;
    data.ReplaceWithNewObject(player);
    if (ScriptObject* d = data.GetObjectPointer()) player->AttachClassByName(d, "Object", false);
    InstallData(data);
    data.Clear();
}

void SharedObject::InstallData(ScriptValue data) {
    ScriptObject* object = Object();
    if (object == nullptr) return;
    if (ScriptObject* old = CurrentData(); old != nullptr && old->nativeKind == kNativeKindData) {
        SharedObjectData::UnlinkMembers(old);
        old->nativeKind = 0;
    }
    if (ScriptObject* d = data.GetObjectPointer()) {
        d->nativeKind = kNativeKindData;
        // The record's id (+1, so that 0 names none): stores into it find their shared object.
        d->SetNativeData(static_cast<uint32_t>(id) + 1);
    }
    object->SetMemberByName("data", data, kDontDelete);
}

size_t SharedObject::FileLimit() {
    if (context != nullptr && context->IsPrivileged()) return kSettingsFileLimit;
    SettingsStore* settings = player->settingsStore;
    int64_t limit = settings != nullptr ? settings->DomainStorageLimit(context) : SettingsStore::kNoLimit;
    if (limit == SettingsStore::kNoLimit) return kLargestImage;
    return static_cast<size_t>(std::clamp<int64_t>(limit, 0, kLargestImage));
}

void SharedObject::Load() {
    std::vector<uint8_t> bytes;
    if (filePath.empty()) return;
    bool moving = false;
    const size_t limit = FileLimit();
    StateFileRead read = ReadStateFile(filePath.c_str(), limit, &bytes);
    if (read.status == StateFileStatus::kMissing && !formerFilePath.empty() &&
        ReadStateFile(formerFilePath.c_str(), limit, &bytes).ok()) {
        moving = true;
    } else if (read.status == StateFileStatus::kUnreadable) {
        // Something is there that could not be read (no descriptor left, no permission): it is never
        // replaced by what this run makes of an empty object.
        readError_ = read.error;
        return;
    } else if (!read.ok()) {
        // Missing, or damaged (no regular file, or past the bound): the object starts empty, and its
        // next save replaces what is there, as it does a file of garbage.
        return;
    }
    ScriptObject* data = Data();
    if (data == nullptr) return;
    // Values read from the file are linked below data but are no change of the movie's.
    SharedObjectData::Quiet quiet;
    bool marked = false;
    if (SolFile::Read(player, bytes.data(), static_cast<int32_t>(bytes.size()), name.c_str(), data, &kept, &version,
                      &marked) &&
        !moving) {
        // A remote object's changes not yet confirmed by the server go out after the next connect.
        if (marked && IsRemote()) remoteChanged = true;
        // What was read is what the disk holds: unchanged until the movie changes it.
        savedValid_ = BuildImage(&savedImage_, &savedHasData_);
        if (MergesOnSave()) CollectLeaves(&baseLeaves_);
    }
    // A file found at the former location is written to the new one at once; the old file goes only once
    // its data is safe at the new place.
    if (moving && SaveLocal(false) == 1) RemoveFile(formerFilePath);
}

bool SharedObject::BuildImage(std::vector<uint8_t>* image, bool* hasData) {
    return SolFile::Write(player, name.c_str(), Data(), kept, image, hasData, IsRemote() ? version : 0, IsRemote());
}

bool SharedObject::MergesOnSave() const {
    return (flags & kLocal) && context != nullptr && context->IsPrivileged();
}

void SharedObject::CollectLeaves(DataLeaves* out) {
    // The object's own context sees its members, whatever movie asks.
    SecurityScope scope;
    scope.Enter(player, context);
    out->Collect(player, CurrentData());
}

void SharedObject::NoteDefaults(const DataLeaves& before) {
    DataLeaves now;
    CollectLeaves(&now);
    defaultLeaves_.AddChanged(before, now);
}

bool SharedObject::MergeWithFile(DataLeaves* fileLeaves) {
    std::vector<uint8_t> bytes;
    const StateFileRead read = ReadStateFile(filePath.c_str(), FileLimit(), &bytes);
    if (read.status == StateFileStatus::kUnreadable) {
        saveError_ = read.error;
        return false;
    }
    SecurityScope scope;
    scope.Enter(player, context);
    ScriptObject* current = Data();
    ScriptValue merged;
    merged.ReplaceWithNewObject(player);
    ScriptObject* target = merged.GetObjectPointer();
    if (current == nullptr || target == nullptr) {
        merged.Clear();
        return false;
    }
    player->AttachClassByName(target, "Object", false);
    // Missing or damaged, the file holds nothing of anyone's: what this player changed is all there is.
    uint32_t fileKept = kept;
    if (read.ok() && SolFile::Read(player, bytes.data(), static_cast<int32_t>(bytes.size()), name.c_str(), target,
                                   &fileKept))
        kept = fileKept;
    fileLeaves->Collect(player, target);
    DataLeaves currentLeaves;
    currentLeaves.Collect(player, current);
    DataLeaves::ApplyChanges(player, baseLeaves_, currentLeaves, defaultLeaves_, current, target);
    InstallData(merged);
    merged.Clear();
    return true;
}

int32_t SharedObject::ImageSize() {
    std::vector<uint8_t> image;
    bool hasData = false;
    if (!BuildImage(&image, &hasData) || !hasData) return 0;
    return static_cast<int32_t>(image.size());
}

int32_t SharedObject::SaveLocal(bool ask) {
    int32_t result = Save(ask);
    if (result == 1) failureTold_ = false;
    // The settings are the player's own: a write of theirs that fails is told as it fails.
    if (result == 0 && context != nullptr && context->IsPrivileged()) TellFailedSave();
    return result;
}

void SharedObject::TellFailedSave() {
    if (saveError_ == 0 || failureTold_) return;
    ReportSaveFailure(filePath, saveError_);
    failureTold_ = true;
}

int32_t SharedObject::Save(bool ask) {
    saveError_ = 0;
    if (!(flags & kStoredOnDisk)) return 0;
    if (readError_ != 0) {
        saveError_ = readError_;
        return 0;
    }
    std::vector<uint8_t> image;
    bool hasData = false;
    if (!BuildImage(&image, &hasData)) return 0;
    bool changed = !savedValid_ || hasData != savedHasData_ || image != savedImage_;
    if (!changed && minimumSize <= 0) return 1;
    SettingsStore* settings = player->settingsStore;
    int64_t limit = settings != nullptr ? settings->DomainStorageLimit(context) : SettingsStore::kNoLimit;
    if (!changed && (limit == SettingsStore::kNoLimit || minimumSize < limit)) return 1;
    if (filePath.empty()) return 1;
    // The settings: what this player changed, merged into the file as other players have left it, under
    // the file's lock until it is written.
    HeldLock lock;
    const bool merging = changed && MergesOnSave();
    if (merging) {
        if (!MakeFolders(FolderOf(filePath))) {
            saveError_ = errno;
            return 0;
        }
        // Told when it fails. Never given up for the program's ending: the settings are saved as it ends.
        lock.fd = LockStateFile(filePath + ".lock", filePath, nullptr);
        DataLeaves fileLeaves;
        if (lock.fd < 0 || !MergeWithFile(&fileLeaves)) return 0;
        // What the file holds now: should it keep it (no room, a failed write), the next save merges this
        // player's changes into that.
        baseLeaves_ = std::move(fileLeaves);
        if (!BuildImage(&image, &hasData)) return 0;
    }
    if (limit != SettingsStore::kNoLimit) {
        // Room that cannot be counted is not given.
        int64_t used = 0;
        if (!SharedObjectStore::DomainUsage(domainFolder, player->securityManager.MakerWebAddress(), {filePath},
                                            &used)) {
            saveError_ = errno;
            return 0;
        }
        int64_t needed = std::max<int64_t>(hasData ? static_cast<int64_t>(image.size()) : 0, minimumSize);
        int64_t room = (limit == SettingsStore::kNeverStore ? 0 : limit) - used;
        if (room < needed) {
            if (!ask || limit == SettingsStore::kNeverStore || settings == nullptr) return 0;
            // The domain's limit must cover what it already keeps as well: that total is what the user is
            // asked for, so that an answer raising the limit to it lets the save through.
            int64_t total = used + needed;
            pendingSize = total;
            settings->RequestStorage(this, pendingSize);
            return -1;
        }
    }
    if (hasData ? !MakeFolders(FolderOf(filePath)) || !ReplaceFile(filePath, image.data(), image.size())
                : !RemoveFile(filePath) || (!formerFilePath.empty() && !RemoveFile(formerFilePath))) {
        saveError_ = errno;
        return 0;
    }
    savedImage_.swap(image);
    savedHasData_ = hasData;
    savedValid_ = true;
    if (merging) {
        CollectLeaves(&baseLeaves_);
        defaultLeaves_.Clear();
    }
    return 1;
}

void SharedObject::SendStatus(const char* code, const char* level, const char* description) {
    ScriptObject* object = Object();
    if (object == nullptr || player->scriptAbort) return;
    SecurityScope scope;
    scope.EnterForObject(player, object);
    ScriptValue info;
    info.ReplaceWithNewObject(player);
    ScriptObject* o = info.GetObjectPointer();
    if (o == nullptr) return;
    player->AttachClassByName(o, "Object", false);
    int version = player->CurrentVersion();
    ScriptValue text;
    text.SetString(player, code, version);
    o->SetMemberByName("code", text, 0);
    text.SetString(player, level, version);
    o->SetMemberByName("level", text, 0);
    if (description != nullptr) {
        text.SetString(player, description, version);
        o->SetMemberByName("description", text, 0);
    }
    ScriptObject* receiver = object;
    ScriptValue handler;
    if (!player->GetMemberByName(object, "onStatus", &handler, 0, nullptr) || !handler.Resolved().IsObject()) {
        receiver = nullptr;
        ScriptObject* global = player->GetGlobalObject();
        ScriptValue system;
        if (std::string(level) == "error" && global != nullptr &&
            player->GetMemberByName(global, "System", &system, 0, nullptr))
            receiver = system.Resolved().GetObjectPointer();
    }
    if (receiver != nullptr && player->PushValue(info)) {
        ScriptValue name;
        player->InternName(&name, "onStatus");
        player->CallMethodAndRun(receiver, nullptr, name, 1, 0, nullptr, 0, 0);
        if (player->OperandCount() > 0) player->DropValue();
    }
    info.Clear();
}

SharedObject* SharedObjectList::Create(ScriptObject* object) {
    SharedObject* record = new SharedObject(player_, object, idCounter_++);
    record->next = head_;
    head_ = record;
    object->nativeKind = SharedObject::kNativeKindSharedObject;
    object->SetNativeData(static_cast<uint32_t>(record->id));
    return record;
}

SharedObject* SharedObjectList::Find(const std::string& filePath, bool secure) const {
    for (SharedObject* s = head_; s != nullptr; s = s->next)
        if ((s->flags & SharedObject::kLocal) && ((s->flags & SharedObject::kSecure) != 0) == secure &&
            s->filePath == filePath)
            return s;
    return nullptr;
}

SharedObject* SharedObjectList::FindRemote(const std::string& identity, const std::string& remotePath, bool persistent,
                                           bool secure) const {
    for (SharedObject* s = head_; s != nullptr; s = s->next)
        if (s->IsRemote() && s->identity == identity && EqualsIgnoreCase(s->remotePath.c_str(), remotePath.c_str()) &&
            ((s->flags & SharedObject::kPersistent) != 0) == persistent &&
            ((s->flags & SharedObject::kSecure) != 0) == secure)
            return s;
    return nullptr;
}

void SharedObjectList::ForgetConnection(NetConnection* connection) {
    for (SharedObject* s = head_; s != nullptr; s = s->next)
        if (s->connection == connection) s->ResetConnection();
}

SharedObject* SharedObjectList::ById(int32_t id) const {
    for (SharedObject* s = head_; s != nullptr; s = s->next)
        if (s->id == id) return s;
    return nullptr;
}

void SharedObjectList::SaveAll(int32_t flag) {
    for (SharedObject* s = head_; s != nullptr; s = s->next) {
        if (!s->IsRemote() && !((flag & 1) && (s->flags & SharedObject::kStoredOnDisk))) continue;
        SecurityScope scope;
        scope.Enter(player_, s->context);
        // Remote objects send what changed, at the pace setFps gave them.
        if (s->IsRemote()) s->SendChanges(false);
        // What the player writes on its own, as a movie is left, no movie hears of: a failure is told.
        if ((flag & 1) && (s->flags & SharedObject::kStoredOnDisk) && s->SaveLocal(false) == 0) s->TellFailedSave();
    }
}

void SharedObjectList::DeleteAll() {
    while (SharedObject* s = head_) {
        head_ = s->next;
        delete s;
    }
}

void SharedObjectList::CompletePendingFlush(int32_t id, int64_t grantedSize) {
    (void)grantedSize;
    SharedObject* s = ById(id);
    if (s == nullptr) return;
    SettingsStore* settings = player_->settingsStore;
    int64_t limit = settings != nullptr ? settings->DomainStorageLimit(s->context) : SettingsStore::kNoLimit;
    if (limit != SettingsStore::kNoLimit && limit < s->pendingSize) {
        s->SendStatus("SharedObject.Flush.Failed", "error", nullptr);
        return;
    }
    if (s->SaveLocal(false) == 1)
        s->SendStatus("SharedObject.Flush.Success", "status", nullptr);
    else
        s->SendStatus("SharedObject.Flush.Failed", "error", nullptr);
}

void SharedObjectList::ForgetSavedImages(const std::string& domainFolder) {
    for (SharedObject* s = head_; s != nullptr; s = s->next)
        if (s->domainFolder == domainFolder) s->ForgetSavedImage();
}

namespace {

// A local object whose file lies in the folder: its data is the domain's stored data.
bool KeptLocally(const SharedObject* s, const std::string& domainFolder) {
    return (s->flags & SharedObject::kLocal) && (s->flags & SharedObject::kStoredOnDisk) && !s->filePath.empty() &&
           s->domainFolder == domainFolder;
}

}  // namespace

bool SharedObjectList::StoredBytes(const std::string& domainFolder, int64_t* total) {
    constexpr int64_t kLeast = 1024;
    const char* maker = player_->securityManager.MakerWebAddress();
    std::vector<std::string> files;
    int64_t images = 0;
    for (SharedObject* s = head_; s != nullptr; s = s->next) {
        if (!KeptLocally(s, domainFolder) || !SharedObjectStore::CountsAgainstDomain(domainFolder, maker, s->filePath))
            continue;
        files.push_back(s->filePath);
        const int32_t image = s->ImageSize();
        if (image > 0) images += std::max<int64_t>(image, kLeast);
    }
    int64_t onDisk = 0;
    const bool known = SharedObjectStore::DomainUsage(domainFolder, maker, files, &onDisk);
    *total = images + (known ? onDisk : 0);
    return known;
}

void SharedObjectList::DeleteDomain(const std::string& domainFolder) {
    for (SharedObject* s = head_; s != nullptr; s = s->next) {
        if (!KeptLocally(s, domainFolder)) continue;
        // The new data is the movie's own object: made in the privileged panel's scope, the movie could
        // no longer read or write it.
        SecurityScope scope;
        scope.EnterForObject(player_, s->Object());
        s->CreateDataObject();
    }
    RemoveTree(domainFolder);
    // What the open objects last wrote or read is gone: an empty object's next save has nothing to remove,
    // a filled one writes its file again.
    ForgetSavedImages(domainFolder);
}

}  // namespace tvx
