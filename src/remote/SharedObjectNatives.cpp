// Native class 2106, SharedObject: getLocal's and getRemote's find and open steps, connect, send, flush,
// close, getSize, setFps, clear, and the settings pages' deleteAll and getDiskUsage.
#include <string>

#include "core/MemoryHeap.h"
#include "sys/StorageFiles.h"
#include "net/SecurityContext.h"
#include "player/CorePlayer.h"
#include "player/MovieStream.h"
#include "remote/SettingsStore.h"
#include "remote/SharedObjectList.h"
#include "remote/SharedObjectStore.h"
#include "script/NativeBinding.h"
#include "script/ScriptObject.h"

namespace tvx {

namespace {

// Routes script calls on SharedObject by method index to the records that hold an object's name,
// paths, flags and data. Finding and opening are separate steps: a find answers null when the
// request is refused and leaves the result alone when nothing matches; an open repeats the checks,
// creates the record and reads the copy on disk if one is kept. The other instance calls trace the
// script object back to its record and do nothing without one. Disk usage and deletion work on
// whole folders and answer privileged movies only.
enum Method : int32_t {
    kConnect = 0,
    kSend = 1,
    kFlush = 2,
    kClose = 3,
    kGetSize = 4,
    kSetFps = 5,
    kClear = 6,
    kFindLocal = 202,
    kFindRemote = 203,
    kOpenLocal = 204,
    kOpenRemote = 205,
    kDeleteAll = 206,
    kGetDiskUsage = 207,
};

// The text of an argument, empty for a missing, null or undefined one.
std::string ArgumentText(NativeCall* call, int32_t i) {
    if (i >= call->argc || call->args[i].IsNullOrUndefined()) return std::string();
    char* text = call->player->ValueToString(call->args[i]);
    std::string out = text != nullptr ? text : "";
    if (text != nullptr) FreeMemory(text);
    return out;
}

// A movie of another domain than the one the user opened (level 0's): a banner or a game inside a page.
bool IsThirdParty(CorePlayer* player, SecurityContext* context) {
    SecurityContext* root = player->rootLevel != nullptr ? player->rootLevel->GetSecurityContext() : nullptr;
    SecurityDomain* record = root != nullptr ? root->DomainRecord(SecurityContext::kExact) : nullptr;
    // Three cases do not count as third party: no exact domain record to compare with, a movie
    // that runs in level 0's own context, and a level 0 that is privileged. Past these, the
    // movie's address is matched against level 0's record.
    if (record == nullptr || root == context || root->IsPrivileged()) return false;
    UrlHostKey hosts;
    hosts.Set(context->Url().Text());
    return !record->MatchesUrl(context->Url(), hosts, false);
}

// getLocal's arguments turned into a file path; false when any piece is refused.
bool LocalPath(NativeCall* call, std::string* path, std::string* domain, std::string* name, bool* secure) {
    CorePlayer* player = call->player;
    SecurityContext* context = player->currentContext;
    if (context == nullptr || call->argc < 1) return false;
    *name = ArgumentText(call, 0);
    std::string localPath = ArgumentText(call, 1);
    *secure = call->argc > 2 && player->ValueToBoolean(call->args[2]);
    const ParsedUrl& url = context->Url();
    // Only a movie that came over https may keep objects that only https movies can read.
    if (*secure && (url.Text() == nullptr || std::string(url.Text()).compare(0, 6, "https:") != 0)) return false;
    if (!context->IsPrivileged()) {
        if (SharedObjectStore::IsSettingsPageUrl(url, player->securityManager.SettingsBase())) return false;
        if (IsThirdParty(player, context) && player->settingsStore != nullptr &&
            !player->settingsStore->GetBoolSetting("allowThirdPartyLSOAccess"))
            return false;
    }
    // The path built here serves twice: the find step looks for a live record by it, and OpenLocal
    // stores it in the new record. Both must derive it from the same arguments in the same way, or
    // an open object would not be found again.
    return SharedObjectStore::FilePathFor(context, url, name->c_str(), localPath.c_str(), *secure, path, domain);
}

// The least size a flush names, in bytes, read whole however large: past 2^53 (far past any disk) it is
// 2^53, so that what the domain keeps can be added to it. None for NaN or a size not above 0.
int64_t FlushMinimum(double bytes) {
    constexpr double kLargest = 9007199254740992.0;
    // Written as a negated comparison so that NaN, which compares false with every number, lands
    // here along with 0 and negative sizes.
    if (!(bytes > 0)) return 0;
    // The bound is tested before the cast, since converting a double outside the range of int64_t
    // is undefined. So 1500.7 gives 1500, while 1e300 and infinity give 9007199254740992.
    return bytes >= kLargest ? static_cast<int64_t>(kLargest) : static_cast<int64_t>(bytes);
}

// Finds the record behind a call's this value by walking up the prototype chain to the first
// object of the SharedObject native kind, so an object that merely inherits from one works too.
// That object's native word holds the id looked up in the player's list. The step limit ends the
// walk on a circular chain.
SharedObject* RecordOf(NativeCall* call) {
    CorePlayer* player = call->player;
    if (player->sharedObjects == nullptr) return nullptr;
    ScriptObject* o = player->ValueToObject(call->thisValue);
    for (int steps = 0; o != nullptr && steps < kMaxProtoSteps; o = o->GetProto(), ++steps)
        if (o->nativeKind == SharedObject::kNativeKindSharedObject)
            return player->sharedObjects->ById(static_cast<int32_t>(o->Extension()->nativeData.word));
    return nullptr;
}

// Reports a failed open to script as an onStatus call on the global System object, since no record
// exists yet that could carry the status. It gives up silently when System is missing or is not an
// object.
void SendCreateFailure(CorePlayer* player) {
    ScriptObject* global = player->GetGlobalObject();
    ScriptValue system;
    if (global == nullptr || !player->GetMemberByName(global, "System", &system, 0, nullptr)) return;
    ScriptObject* target = system.Resolved().GetObjectPointer();
    if (target == nullptr) return;
    ScriptValue info;
    info.ReplaceWithNewObject(player);
    ScriptObject* o = info.GetObjectPointer();
    if (o == nullptr) return;
    player->AttachClassByName(o, "Object", false);
    int version = player->CurrentVersion();
    ScriptValue text;
    text.SetString(player, "SharedObject.Failed", version);
    o->SetMemberByName("code", text, 0);
    text.SetString(player, "error", version);
    o->SetMemberByName("level", text, 0);
    text.SetString(player, "Could not create shared object.", version);
    o->SetMemberByName("description", text, 0);
    if (player->PushValue(info)) {
        ScriptValue name;
        player->InternName(&name, "onStatus");
        player->CallMethodAndRun(target, nullptr, name, 1, 0, nullptr, 0, 0);
        if (player->OperandCount() > 0) player->DropValue();
    }
    info.Clear();
}

// Second step of getLocal. The result is set to false at the start, so every early return already
// answers failure, and the record is created only once all checks have passed, so a refusal leaves
// none behind.
void OpenLocal(NativeCall* call) {
    CorePlayer* player = call->player;
    call->result.ReplaceWithBool(0);
    std::string path, domain, name;
    bool secure = false;
    ScriptObject* object = player->ValueToObject(call->thisValue);
    if (object == nullptr || player->sharedObjects == nullptr || !LocalPath(call, &path, &domain, &name, &secure)) {
        SendCreateFailure(player);
        return;
    }
    SharedObject* record = player->sharedObjects->Create(object);
    record->name = name;
    record->filePath = path;
    SharedObjectStore::FormerFilePathFor(player->currentContext, player->currentContext->Url(), name.c_str(),
                                         ArgumentText(call, 1).c_str(), secure, &record->formerFilePath);
    record->domainFolder = domain;
    record->context = player->currentContext;
    record->flags = SharedObject::kStoredOnDisk | SharedObject::kLocal | (secure ? SharedObject::kSecure : 0);
    record->CreateDataObject();
    record->Load();
    call->result.ReplaceWithBool(1);
}

// getRemote's arguments from the first (name, remote path, persistence, secure): the object's identity
// (domain, movie path and name, as a local object of the same name would be stored), its remote path, and
// what it keeps: a string persistence is the local path of a copy on disk, true keeps it on the server.
struct RemoteRequest {
    std::string name;
    std::string identity;
    std::string remotePath;
    std::string localPath;
    // Set only together with persistent, when the persistence argument is a string. The string "/"
    // makes both true, the boolean true makes persistent true alone, and a missing, null or
    // undefined argument leaves both false.
    bool localCopy = false;
    bool persistent = false;
    bool secure = false;
};

// Reads the arguments from index first on. On a false answer some fields of out may already be
// filled, so callers must not use them.
bool ReadRemoteRequest(NativeCall* call, int32_t first, RemoteRequest* out) {
    CorePlayer* player = call->player;
    SecurityContext* context = player->currentContext;
    if (context == nullptr || call->argc <= first) return false;
    out->name = ArgumentText(call, first);
    out->remotePath = SharedObjectStore::StripServerPrefix(ArgumentText(call, first + 1));
    if (call->argc > first + 2) {
        ScriptValue persistence = call->args[first + 2].Resolved();
        // The string case is tested before the boolean one: a path converted to a boolean would
        // lose the request for a copy on disk.
        if (persistence.IsString()) {
            out->localCopy = out->persistent = true;
            out->localPath = ArgumentText(call, first + 2);
        } else if (!persistence.IsNullOrUndefined()) {
            out->persistent = player->ValueToBoolean(persistence) != 0;
        }
    }
    out->secure = call->argc > first + 3 && player->ValueToBoolean(call->args[first + 3]);
    const ParsedUrl& url = context->Url();
    if (out->secure && (url.Text() == nullptr || std::string(url.Text()).compare(0, 6, "https:") != 0)) return false;
    if (!SharedObjectStore::IsValidObjectName(out->name.c_str())) return false;
    std::string domain, folder;
    // The folder is worked out with an empty local path, so the identity does not depend on where
    // a copy is kept; requests that differ in that alone share one identity.
    if (!SharedObjectStore::DomainFolder(context, &domain) || !SharedObjectStore::ObjectFolderPath(url, "", &folder))
        return false;
    // Only A to Z are folded, and only in the identity: domain d, folder f and name Scores give
    // d/f/scores, the same as for scores, while out->name keeps its spelling.
    std::string lower = out->name;
    for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    out->identity = domain + "/" + folder + "/" + lower;
    return true;
}

void FindRemote(NativeCall* call) {
    CorePlayer* player = call->player;
    RemoteRequest request;
    if (player->sharedObjects == nullptr || !ReadRemoteRequest(call, 0, &request)) {
        call->result.ReplaceWithNull();
        return;
    }
    SharedObject* found =
        player->sharedObjects->FindRemote(request.identity, request.remotePath, request.persistent, request.secure);
    if (found == nullptr || found->Object() == nullptr) return;
    // The same object asked for with a different wish about the copy on disk: said, and given all the same.
    if (((found->flags & SharedObject::kStoredOnDisk) != 0) != request.localCopy)
        found->SendStatus("SharedObject.BadPersistence", "error", nullptr);
    call->result.ReplaceWithObject(found->Object());
}

// Second step of getRemote, with the same order of checks before creation as OpenLocal. A request
// without a copy on disk needs just the domain folder; its file path stays empty and Load is
// skipped.
void OpenRemote(NativeCall* call) {
    CorePlayer* player = call->player;
    call->result.ReplaceWithBool(0);
    ScriptObject* object = player->ValueToObject(call->thisValue);
    RemoteRequest request;
    if (object == nullptr || player->sharedObjects == nullptr || !ReadRemoteRequest(call, 0, &request)) {
        SendCreateFailure(player);
        return;
    }
    std::string path, domain;
    if (request.localCopy) {
        SecurityContext* context = player->currentContext;
        if (!SharedObjectStore::FilePathFor(context, context->Url(), request.name.c_str(), request.localPath.c_str(),
                                            request.secure, &path, &domain)) {
            SendCreateFailure(player);
            return;
        }
        // The copy of a remote object: ".sor" (".ssr" when secure) beside the ".sol" files.
        path.back() = 'r';
    } else if (!SharedObjectStore::DomainFolder(player->currentContext, &domain)) {
        SendCreateFailure(player);
        return;
    }
    SharedObject* record = player->sharedObjects->Create(object);
    record->name = request.name;
    record->identity = request.identity;
    record->remotePath = request.remotePath;
    record->filePath = path;
    record->domainFolder = domain;
    record->context = player->currentContext;
    record->flags = static_cast<uint16_t>((request.localCopy ? SharedObject::kStoredOnDisk : 0) |
                                          (request.persistent ? SharedObject::kPersistent : 0) |
                                          (request.secure ? SharedObject::kSecure : 0));
    // At first, unforced sends are held at least one frame period apart; SetFps can change this
    // later.
    record->minInterval = player->FramePeriod();
    record->CreateDataObject();
    if (request.localCopy) record->Load();
    call->result.ReplaceWithBool(1);
}

// Adds up what a domain keeps on disk, and with remove deletes it first. An unprivileged caller, a
// first argument that is not a string or a folder that cannot be worked out leaves the result
// untouched rather than 0.
void DomainUsage(NativeCall* call, bool remove) {
    CorePlayer* player = call->player;
    SecurityContext* context = player->currentContext;
    if (context == nullptr || !context->IsPrivileged() || call->argc < 1 || !call->args[0].IsString()) return;
    std::string folder, root;
    bool localFiles = false;
    if (!SharedObjectStore::DomainFolderForUrl(ArgumentText(call, 0).c_str(), &folder, &localFiles) ||
        !SharedObjectStore::RootPath(&root, false))
        return;
    std::string folders[2] = {root + "/" + folder, localFiles ? root + "/#localWithNet" : std::string()};
    int64_t usage = 0;
    for (const std::string& f : folders) {
        if (f.empty()) continue;
        if (remove) {
            // Open records are told of the deletion as well as the disk. The measurement below
            // comes after it, so deleteAll answers what is left, not what was removed.
            RemoveTree(f);
            if (player->sharedObjects != nullptr) player->sharedObjects->ForgetSavedImages(f);
        }
        int64_t used = 0;
        if (!SharedObjectStore::DomainUsage(f, player->securityManager.MakerWebAddress(), {}, &used))
            return;
        usage += used;
    }
    call->result.ReplaceWithNumber(static_cast<double>(usage), player);
}

}  // namespace

// Works in two stages. The first switch takes the calls that need no existing record; the rest
// leave it through its default and go on to the record lookup. A new method that acts on one
// object belongs in the second switch.
void NativeSharedObject(NativeCall* call) {
    CorePlayer* player = call->player;
    switch (call->methodIndex) {
        case kFindLocal: {
            std::string path, domain, name;
            bool secure = false;
            if (!LocalPath(call, &path, &domain, &name, &secure)) {
                call->result.ReplaceWithNull();
                return;
            }
            SharedObject* found = player->sharedObjects != nullptr ? player->sharedObjects->Find(path, secure) : nullptr;
            if (found != nullptr && found->Object() != nullptr) call->result.ReplaceWithObject(found->Object());
            return;
        }
        case kOpenLocal:
            OpenLocal(call);
            return;
        case kFindRemote:
            FindRemote(call);
            return;
        case kOpenRemote:
            OpenRemote(call);
            return;
        case kDeleteAll:
            DomainUsage(call, true);
            return;
        case kGetDiskUsage:
            DomainUsage(call, false);
            return;
        default:
            break;
    }
    SharedObject* record = RecordOf(call);
    if (record == nullptr) return;
    switch (call->methodIndex) {
        case kConnect:
            call->result.ReplaceWithBool(record->Connect(call));
            return;
        case kSend:
            record->Send(call);
            return;
        case kSetFps:
            if (record->IsRemote())
                record->SetFps(call->argc > 0 ? ScriptValue::ToNumber(call->args[0], 0, player) : 0);
            return;
        case kFlush: {
            if (!(record->flags & SharedObject::kStoredOnDisk)) return;
            double minimum = call->argc > 0 ? ScriptValue::ToNumber(call->args[0], 0, player) : 0;
            record->minimumSize = FlushMinimum(minimum);
            // A negative answer becomes the string pending; 0 and positive answers become false
            // and true.
            int32_t result = record->SaveLocal(true);
            if (result < 0)
                call->result.ReplaceWithString(player, "pending", player->CurrentVersion());
            else
                call->result.ReplaceWithBool(result);
            return;
        }
        case kClose:
            record->Close(false);
            return;
        case kGetSize:
            call->result.ReplaceWithNumber(record->ImageSize(), player);
            return;
        case kClear: {
            if (record->IsRemote()) {
                // The object's own close (a movie may have replaced it) detaches it first.
                ScriptObject* object = record->Object();
                ScriptValue method;
                player->InternName(&method, "close");
                if (object != nullptr) {
                    // The depth is noted before the call so that whatever a replaced close leaves
                    // on the operand stack is removed, be it no value or several.
                    const int base = player->OperandCount();
                    player->CallMethodAndRun(object, nullptr, method, 0, 0, nullptr, 0, 0);
                    while (player->OperandCount() > base) player->DropValue();
                }
                // The version goes into the head of each message, so a connect that follows the
                // clear names version 0.
                record->version = 0;
            }
            record->CreateDataObject();
            record->SaveLocal(false);
            return;
        }
        default:
            return;
    }
}

}  // namespace tvx
