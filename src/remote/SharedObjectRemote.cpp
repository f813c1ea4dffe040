// The remote side of SharedObject: attaching to a server application through a NetConnection, sending
// the members marked changed, and applying what the server sends back (changes, confirmations, handler
// calls, status, clear, deletions, the end of the first synchronisation).
#include <climits>
#include <cmath>
#include <limits>
#include <string>

#include "core/CString.h"
#include "core/CharBuffer.h"
#include "core/MemoryHeap.h"
#include "net/SecurityScope.h"
#include "player/CorePlayer.h"
#include "remote/AmfCodec.h"
#include "remote/NetConnection.h"
#include "remote/SharedObjectData.h"
#include "remote/SharedObjectList.h"
#include "remote/SharedObjectStore.h"
#include "script/NativeCall.h"
#include "script/ScriptObject.h"
#include "sys/SystemClock.h"

namespace tvx {

namespace {

// Keeps a remote object's data in step with a server over a NetConnection. A member carries a
// mark: 1 for changed and not sent, 2 for sent and unanswered, 3 for changed again after sending,
// 0 for settled. Connect asks to use the object, and waiting then holds changes back until an
// answer comes; SendChanges puts the marked members in one message, and HandleMessage settles
// marks and ends the wait. Resetting the connection turns open marks back to 1, so unanswered
// changes can go out on the next one.
constexpr uint8_t kSharedObjectMessage = 19;

// Events of a shared-object message.
enum Event : uint32_t {
    kUse = 1,
    kRelease = 2,
    kChangeRequest = 3,
    kChange = 4,
    kSuccess = 5,
    kHandlerCall = 6,
    kStatus = 7,
    kClear = 8,
    kDelete = 9,
    kDeleteRequest = 10,
    kInitialDone = 11,
};

// Names a server's handler call may not reach: the object's own methods and events, and its data.
const char* const kForbiddenHandlers[] = {"connect", "send",    "flush",    "close",     "getSize",     "setFps",
                                          "onSync",  "onStatus", "data",    "deleteAll", "getDiskUsage"};

uint32_t Clock31() { return MillisecondClock() & 0x7FFFFFFF; }

std::string Text(CorePlayer* player, ScriptValue value) {
    CharBuffer text;
    player->ValueToCharBuffer(value.Resolved(), &text);
    return text.Data() ? std::string(text.Data()) : std::string();
}

// A read string as std::string (empty when the reader failed).
std::string ReadName(ByteBuffer& b) {
    char* text = b.ReadString(2);
    std::string out = text != nullptr && !b.error ? text : "";
    if (text != nullptr) FreeMemory(text);
    return out;
}

// A member deleted locally stays in the data object as a hidden, undefined property with a nonzero
// mark until the server answers. All three signs are needed, since a script may store undefined
// itself.
bool IsPendingDeletion(const ScriptProperty* p) {
    return (p->GetFlags() & kDontEnum) && p->value.IsUndefined() && p->GetCellFlags() != 0;
}

// An item of the onSync list: {code[, name][, oldValue]}.
void AddSyncItem(CorePlayer* player, ScriptObject* list, const char* code, const std::string* name,
                 const ScriptValue* oldValue) {
    ScriptValue item;
    item.ReplaceWithNewObject(player);
    ScriptObject* o = item.GetObjectPointer();
    if (o == nullptr) return;
    player->AttachClassByName(o, "Object", false);
    const int version = player->CurrentVersion();
    ScriptValue text;
    if (name != nullptr) {
        text.SetString(player, name->c_str(), version);
        o->SetMemberByName("name", text, 0);
        text.Clear();
    }
    text.SetString(player, code, version);
    o->SetMemberByName("code", text, 0);
    text.Clear();
    if (oldValue != nullptr) o->SetMemberByName("oldValue", *oldValue, 0);
    list->PushElement(item, 0);
    item.Clear();
}

}  // namespace

// ---- sending ----

namespace {

// The head of every message: name, version, flags, header word.
void WriteHead(ByteBuffer& b, const std::string& name, const SharedObject* so) {
    // HandleMessage reads these four fields in this same order, so the two must change together.
    // There the flags also help to pick the object a message is for.
    b.WriteString(name.c_str(), 2);
    b.WriteU32(so->version);
    b.WriteU32(so->flags);
    b.WriteU32(so->kept);
}

}  // namespace

// Detaches from any former connection first, so a failed connect leaves the object unattached. If
// the object has a remote path, the connection's address must match it, ignoring case and server
// prefix. On success waiting and initial are set: changes are held back, and events other than
// kInitialDone are ignored until that one arrives.
bool SharedObject::Connect(NativeCall* call) {
    Close(true);
    if (!IsRemote() || call->argc < 1) return false;
    ScriptObject* object = Object();
    ScriptObject* ncObject = player->ValueToObject(call->args[0]);
    NetConnection* nc = ncObject != nullptr ? NetConnection::OfObject(ncObject) : nullptr;
    if (object == nullptr || nc == nullptr || nc->httpRemoting || nc->nullAddress || nc->session == nullptr)
        return false;
    if (!remotePath.empty()) {
        // Both addresses completed as connect completes them; an address that cannot be completed is
        // compared as it stands.
        CharBuffer mine, theirs;
        std::string a = NetConnection::CompleteUrl(remotePath.c_str(), object, &mine) && mine.Data() ? mine.Data() : remotePath;
        const char* ncUrl = nc->url.Data() ? nc->url.Data() : "";
        std::string b = NetConnection::CompleteUrl(ncUrl, ncObject, &theirs) && theirs.Data() ? theirs.Data() : ncUrl;
        a = SharedObjectStore::StripServerPrefix(a);
        b = SharedObjectStore::StripServerPrefix(b);
        if (!EqualsIgnoreCase(a.c_str(), b.c_str())) {
            SendStatus("SharedObject.UriMismatch", "error", nullptr);
            return false;
        }
    }
    connection = nc;
    std::string useName = name;
    // An optional second argument travels behind a question mark in the name of this one message:
    // name scores and argument a=1 go out as scores?a=1. The object's own name stays as it is.
    if (call->argc > 1) useName += "?" + Text(player, call->args[1]);
    ByteBuffer b;
    WriteHead(b, useName, this);
    b.WriteU8(kUse);
    b.WriteU32(0);
    if (b.error) {
        connection = nullptr;
        return false;
    }
    connection->SendMessage(kSharedObjectMessage, b.data, b.position, true);
    waiting = true;
    initial = true;
    return true;
}

// Sends the marked members in one message and then waits for the answer. Even a forced call gives
// way to an outstanding answer: forced skips the interval test alone.
void SharedObject::SendChanges(bool forced) {
    if (!remoteChanged || connection == nullptr || waiting) return;
    if (!forced) {
        if (std::isinf(minInterval)) return;
        const uint32_t now = Clock31();
        // 31-bit clock: the difference is taken modulo 2^31.
        const uint32_t elapsed = (now - lastSend) & 0x7FFFFFFF;
        // With the last send at 0x7FFFFFFB and the clock now at 5, elapsed is 10 milliseconds
        // despite the wrap. A call that comes too early leaves remoteChanged set, so a later one
        // picks the changes up.
        if (static_cast<double>(elapsed) < minInterval) return;
        lastSend = now;
    }
    ScriptObject* data = CurrentData();
    AmfCodec codec;
    codec.InitWriter(player, false);
    WriteHead(codec.buffer, name, this);
    const bool any = codec.WriteSharedObjectChanges(data, true);
    remoteChanged = false;
    if (!any || codec.buffer.error) return;
    connection->SendMessage(kSharedObjectMessage, codec.buffer.data, codec.buffer.position, true);
    waiting = true;
}

// Writes all arguments in order as one handler call. Unlike SendChanges it neither tests nor sets
// waiting, so it can go out while a change is still unanswered.
void SharedObject::Send(NativeCall* call) {
    if (connection == nullptr || call->argc < 1) return;
    AmfCodec codec;
    codec.InitWriter(player, false);
    WriteHead(codec.buffer, name, this);
    codec.buffer.WriteU8(kHandlerCall);
    const int32_t at = codec.buffer.position;
    codec.buffer.WriteU32(0);
    for (int32_t i = 0; i < call->argc; ++i) {
        AmfSlot slot;
        slot.value.InitCopy(call->args[i].Resolved());
        codec.Transfer(&slot, false);
    }
    codec.ClearReferences();
    // The body length is known only once the arguments are written, so a zero holds its place
    // until it is patched here. With the length at offset 30 and the end at 50, the body is 50 -
    // 30 - 4 = 16 bytes.
    codec.buffer.PatchU32(at, static_cast<uint32_t>(codec.buffer.position - at - 4));
    if (!codec.buffer.error) connection->SendMessage(kSharedObjectMessage, codec.buffer.data, codec.buffer.position);
}

// Turns a rate into the least milliseconds between unforced sends: 25 gives 40, and a negative
// rate goes back to one frame period. Changes held back so far are sent at once, whatever the new
// interval, unless an answer is awaited.
void SharedObject::SetFps(double fps) {
    if (fps < 0) {
        minInterval = player->FramePeriod();
    } else if (fps > 0) {
        minInterval = 1000.0 / fps;
    } else {
        // 0 (and NaN): only forced sends.
        minInterval = std::numeric_limits<double>::infinity();
    }
    SendChanges(true);
}

void SharedObject::ResetConnection() {
    connection = nullptr;
    waiting = false;
    initial = false;
    ScriptObject* data = CurrentData();
    if (data == nullptr) return;
    PropertyIterator it;
    it.Start(data, false);
    while (ScriptProperty* p = it.Next()) {
        if (p->GetCellFlags() & 3) {
            // No answer is awaited for these members any more: a mark of 2 or 3 falls back to 1
            // and remoteChanged is raised, so SendChanges will offer them to the next connection.
            p->SetCellFlags(1);
            remoteChanged = true;
        }
    }
}

// The order matters: the copy on disk is saved first, then pending changes go out, then the
// release, and the connection is dropped last, since both sends need it. If an answer is still
// awaited, SendChanges sends nothing and the changes stay marked for the next connection.
void SharedObject::Close(bool ask) {
    if (flags & kStoredOnDisk) SaveLocal(ask);
    if (!IsRemote()) return;
    SendChanges(true);
    if (connection != nullptr) {
        ByteBuffer b;
        WriteHead(b, name, this);
        b.WriteU8(kRelease);
        b.WriteU32(0);
        if (!b.error) connection->SendMessage(kSharedObjectMessage, b.data, b.position, true);
    }
    ResetConnection();
}

// Calls a method of the script object and answers whether there was one to call. Arguments are
// pushed last to first, leaving the first on top of the stack; what the call leaves behind is
// dropped down to the depth noted before it.
bool SharedObject::CallHandler(const char* method, const ScriptValue* args, int32_t count) {
    ScriptObject* object = Object();
    if (object == nullptr || player->destroying || player->scriptAbort) return false;
    ScriptValue handler;
    if (!player->GetMemberByName(object, method, &handler, 0, nullptr)) return false;
    ScriptObject* f = handler.Resolved().GetObjectPointer();
    if (f == nullptr || !f->IsFunction()) return false;
    SecurityScope scope;
    scope.EnterForObject(player, object);
    const int base = player->OperandCount();
    for (int32_t i = count - 1; i >= 0; --i) player->PushPendingValue(args[i]);
    ScriptValue methodName;
    player->InternName(&methodName, method);
    player->CallMethodAndRun(object, nullptr, methodName, count, 0, nullptr, 0, 0);
    while (player->OperandCount() > base) player->DropValue();
    if (player->interpreterDepth == 0) player->RunActions(1);
    return true;
}

// ---- receiving ----

void SharedObject::HandleMessage(CorePlayer* player, NetConnection* connection, const uint8_t* bytes, uint32_t length) {
    if (player == nullptr || player->sharedObjects == nullptr || bytes == nullptr || length == 0 || length > INT32_MAX)
        return;
    ByteBuffer b;
    b.InitReader(bytes, static_cast<int32_t>(length));
    const std::string objectName = ReadName(b);
    const uint32_t version = b.ReadU32();
    const uint32_t flagsWord = b.ReadU32();
    const uint32_t headerWord = b.ReadU32();
    if (b.error) return;
    SharedObject* so = nullptr;
    for (SharedObject* s = player->sharedObjects->Head(); s != nullptr; s = s->next) {
        // The name alone does not identify an object: records of one name may differ in being
        // persistent or secure, so those flags must agree as well as the connection.
        if (s->IsRemote() && s->connection == connection && EqualsIgnoreCase(s->name.c_str(), objectName.c_str()) &&
            ((s->flags & kPersistent) != 0) == ((flagsWord & kPersistent) != 0) &&
            ((s->flags & kSecure) != 0) == ((flagsWord & kSecure) != 0)) {
            so = s;
            break;
        }
    }
    if (so == nullptr || so->Object() == nullptr) return;
    so->version = version;
    so->kept = headerWord;

    ScriptValue list;
    list.ReplaceWithNewArray(player);
    ScriptObject* items = list.GetObjectPointer();
    if (items == nullptr) return;
    bool clearWaiting = false;
    bool callSync = false;

    while (b.position < b.limit) {
        const uint32_t type = b.ReadU8();
        const uint32_t bodyLength = b.ReadU32();
        // A body must lie within the message; anything else ends it here.
        if (b.error || bodyLength > b.Remaining()) break;
        const uint8_t* body = bytes + b.position;
        // The body is stepped over at once and then parsed through a reader of its own, so an
        // event that is passed over or not read to its end does not shift the start of the next.
        b.Skip(bodyLength);
        // Until the first synchronisation is over, the server's copy is not ours to act on.
        if (so->initial && type != kInitialDone) continue;
        // A handler may have detached the object (close, connect elsewhere): the rest is not for it.
        if (so->connection != connection) break;
        // Fetched anew for each event, since kClear replaces the data object and a handler may run
        // between events.
        ScriptObject* data = so->Data();
        if (data == nullptr) break;
        AmfCodec codec;
        codec.InitReader(body, static_cast<int32_t>(bodyLength), player, false);
        ByteBuffer& e = codec.buffer;
        bool bad = false;
        switch (type) {
            case kChange: {
                const std::string member = ReadName(e);
                AmfSlot slot;
                codec.Transfer(&slot, false);
                codec.ClearReferences();
                if (e.error || member.empty()) {
                    bad = true;
                    break;
                }
                ScriptValue memberName;
                player->InternName(&memberName, member.c_str());
                ScriptProperty* p = data->FindPropertyByRule(memberName);
                if (p != nullptr) {
                    // A nonzero mark means a local change was still open, so script hears reject,
                    // with the local value as oldValue. If the mark includes 2, this is also taken
                    // as the server's answer to what was sent, and the wait ends.
                    const uint8_t marks = p->GetCellFlags();
                    ScriptValue old;
                    old.InitCopy(p->value.Resolved());
                    AddSyncItem(player, items, marks != 0 ? "reject" : "change", &member, &old);
                    old.Clear();
                    if (marks & 2) clearWaiting = true;
                } else {
                    AddSyncItem(player, items, "change", &member, nullptr);
                }
                {
                    SharedObjectData::Quiet quiet;
                    p = data->SetMember(memberName, slot.value, 0);
                }
                if (p != nullptr) {
                    // The server's value stands, even over a deletion of ours still waiting.
                    if (p->GetFlags() & kDontEnum && p->GetCellFlags() != 0) p->ClearFlags(kDontEnum);
                    p->SetCellFlags(0);
                }
                break;
            }
            case kSuccess: {
                while (!e.error && e.position < e.limit) {
                    const std::string member = ReadName(e);
                    if (e.error) break;
                    ScriptValue memberName;
                    player->InternName(&memberName, member.c_str());
                    ScriptProperty* p = data->FindPropertyByRule(memberName);
                    if (p == nullptr) continue;
                    // Trace of a member x: a change marks it 1, sending makes it 2, and success
                    // settles it at 0. If script changes it in between it stands at 3, and success
                    // takes it back to 1 without a sync item.
                    const uint8_t marks = p->GetCellFlags();
                    if (marks == 2) {
                        AddSyncItem(player, items, "success", &member, nullptr);
                        if (IsPendingDeletion(p)) {
                            SharedObjectData::Quiet quiet;
                            data->DeleteProperty(memberName);
                        } else {
                            p->SetCellFlags(0);
                        }
                    } else if (marks == 3) {
                        // Changed again since it was sent: it goes out once more.
                        p->SetCellFlags(1);
                        so->remoteChanged = true;
                    }
                }
                clearWaiting = true;
                callSync = true;
                break;
            }
            case kHandlerCall:
                connection->InvokeHandler(body, bodyLength, so->Object(), kForbiddenHandlers,
                                          static_cast<int32_t>(sizeof kForbiddenHandlers / sizeof *kForbiddenHandlers));
                break;
            case kStatus: {
                const std::string code = ReadName(e);
                const std::string level = ReadName(e);
                if (e.error) {
                    bad = true;
                    break;
                }
                so->SendStatus(code.c_str(), level.c_str(), nullptr);
                clearWaiting = true;
                break;
            }
            case kClear:
                so->CreateDataObject();
                AddSyncItem(player, items, "clear", nullptr, nullptr);
                clearWaiting = true;
                break;
            case kDelete: {
                const std::string member = ReadName(e);
                if (e.error) {
                    bad = true;
                    break;
                }
                ScriptValue memberName;
                player->InternName(&memberName, member.c_str());
                ScriptProperty* p = data->FindPropertyByRule(memberName);
                if (p == nullptr) break;
                // Read before the deletion, which takes the property and its mark away.
                const uint8_t marks = p->GetCellFlags();
                bool deleted;
                {
                    SharedObjectData::Quiet quiet;
                    deleted = data->DeleteProperty(memberName);
                }
                if (deleted) {
                    AddSyncItem(player, items, "delete", &member, nullptr);
                    if (marks & 2) clearWaiting = true;
                }
                break;
            }
            case kInitialDone:
                // Events later in this same message are applied, since the test at the head of the
                // loop then finds initial cleared.
                so->initial = false;
                callSync = true;
                clearWaiting = true;
                break;
            default:
                // Unknown events, and the ones only a client sends, are passed over.
                break;
        }
        if (bad) break;
    }
    // One onSync call carries the items of the whole message. A message with status alone makes
    // none, while a confirmation or a finished first synchronisation makes one even with an empty
    // list.
    if (items->GetLength() > 0 || callSync) so->CallHandler("onSync", &list, 1);
    // Unless a handler attached the object anew (whose own answer is then awaited).
    if (clearWaiting && so->connection == connection) so->waiting = false;
    list.Clear();
}

}  // namespace tvx
