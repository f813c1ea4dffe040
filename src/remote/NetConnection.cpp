/*
 * Ties a script's connection object to a server, in one of three modes that Connect picks from the
 * address: a null address, an HTTP gateway that collects calls into batches, or a session that
 * exchanges command messages. In session mode HandleResponse takes the received messages,
 * ProcessCommand routes a command to the connect answer, a waiting responder, a status event or a
 * script method, and Service handles shared object messages later. In HTTP mode calls gather in
 * one batch, which ResponderPosted moves to a list where replies find it by stream id. Responders
 * wait under transaction ids in both modes, with a reference and a collector root that must follow
 * the list. Script handlers can close or reconnect the object in the middle of this work, so lists
 * are copied or swapped first and statuses do not nest.
 */
#include "remote/NetConnection.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/CString.h"
#include "core/MemoryHeap.h"
#include "core/ValueArray.h"
#include "net/ParsedUrl.h"
#include "net/SecurityContext.h"
#include "net/SecurityScope.h"
#include "net/UrlHelpers.h"
#include "player/CorePlayer.h"
#include "player/Timeline.h"
#include "remote/AmfCodec.h"
#include "remote/MessageBuffer.h"
#include "remote/NetSession.h"
#include "remote/SharedObjectList.h"
#include "remote/NetStream.h"
#include "script/NativeBinding.h"
#include "script/NativeCall.h"
#include "script/ClipObject.h"
#include "script/ScriptEvents.h"
#include "script/ScriptObject.h"
#include "sys/SystemClock.h"

namespace tvx {

// HandleResponse closes a session whose connect is still unanswered once more than this has passed
// since the transport opened: opened at 5000, a frame at 35000 still waits and one at 35001
// closes.
uint32_t NetConnection::connectDeadlineMs = 30000;
// OutgoingFull measures the session's bytes against this class's constant, so with two different
// bounds a call would be refused at another fill than the session's own.
static_assert(NetConnection::kMaxOutgoingBytes == NetSession::kMaxOutgoingBytes, "one bound for a connection");

namespace {

// The values of a command or handler message, at most NetConnection::kMaxCommandValues; reading stops at
// the first broken value. They stay where the collector sees them until the handlers are done.
class HeldValues {
public:
    // Decodes until the data ends, a value is broken or the limit is reached. The slot that met
    // the error is deleted and the ones before it stay, so a message whose fourth value is broken
    // still yields three, enough for ProcessCommand to act on.
    HeldValues(CorePlayer* player, const uint8_t* data, uint32_t length) : held_(player->GetCollector()) {
        AmfCodec reader;
        reader.InitReader(data, static_cast<int32_t>(length), player, false);
        while (!reader.buffer.error && reader.buffer.position < reader.buffer.limit &&
               static_cast<int32_t>(slots_.size()) < NetConnection::kMaxCommandValues) {
            auto* slot = new AmfSlot;
            reader.Transfer(slot, false);
            if (reader.buffer.error) {
                delete slot;
                break;
            }
            slots_.push_back(slot);
            // The slot is listed before the push, so the destructor frees it even when a failed
            // push ends the reading.
            if (!held_.Push(slot->value.Resolved())) break;
        }
        reader.ClearReferences();
    }
    ~HeldValues() {
        for (AmfSlot* s : slots_) delete s;
    }
    // A copy would delete the same slots a second time.
    HeldValues(const HeldValues&) = delete;
    HeldValues& operator=(const HeldValues&) = delete;
    size_t size() const { return slots_.size(); }
    // Gives the value as it was decoded; callers resolve it where they need the plain value. The
    // index must be below size().
    const ScriptValue& operator[](size_t i) const { return slots_[i]->value; }

private:
    ValueArray held_;
    // Owned here and deleted in the destructor; held_ just keeps their values visible to the
    // collector.
    std::vector<AmfSlot*> slots_;
};

// HandleResponse sorts received messages by these two types and deletes the others unread. The
// first is also the type CommandMessage gives when its caller names none.
constexpr uint8_t kCommandMessage = 20;
constexpr uint8_t kSharedObjectMessage = 19;

// Counterpart of WordToPointer: Connect stores the record as the object's native data in this
// form, and OfObject and Finalize turn it back. Zero, which Detach writes, stands for no record.
uint32_t PointerWord(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// Transfer works on slots in both directions: HeldValues reads with it, and after InitWriter the
// same call writes. A plain C++ value therefore goes through a temporary slot first.
void WriteText(AmfCodec* codec, CorePlayer* player, const char* text) {
    AmfSlot slot;
    slot.value.SetString(player, text, player->CurrentVersion());
    codec->Transfer(&slot, false);
}

void WriteNumber(AmfCodec* codec, CorePlayer* player, double n) {
    AmfSlot slot;
    slot.value.SetNumber(n, player);
    codec->Transfer(&slot, false);
}

// Writes the value behind any reference, from a copy in the slot, so the caller's own value is not
// handed to the codec.
void WriteValue(AmfCodec* codec, ScriptValue value) {
    AmfSlot slot;
    slot.value.InitCopy(value.Resolved());
    codec->Transfer(&slot, false);
}

// Copies the bytes into a new message on stream 0, so the caller's codec buffer may go afterwards.
// Returns null when the message got no storage; otherwise the caller owns it.
MessageBuffer* CommandMessage(const uint8_t* bytes, int32_t length, uint8_t type = kCommandMessage) {
    auto* m = new MessageBuffer(static_cast<uint32_t>(length));
    if (!m || !m->Data()) {
        delete m;
        return nullptr;
    }
    // Passing a null source to memcpy is undefined even for zero bytes, so an empty message skips
    // the copy.
    if (length) std::memcpy(m->Data(), bytes, static_cast<size_t>(length));
    m->SetType(type);
    m->SetLength(static_cast<uint32_t>(length));
    m->SetStreamId(0);
    // Keeps the low 31 bits, so the stamp stays non-negative when read as signed: 0x80000005
    // becomes 5.
    m->SetTimestamp(MillisecondClock() & 0x7FFFFFFF);
    return m;
}

}  // namespace

// Both roots start with an empty range; SyncPendingRoot and RefuseCall give them one when there is
// something to cover. A record without a player gets no collector.
NetConnection::NetConnection(CorePlayer* player)
    : player_(player),
      pendingRoot_(player ? player->GetCollector() : nullptr, nullptr, 0),
      refusedRoot_(player ? player->GetCollector() : nullptr, nullptr, 0) {}

// Has to follow every change of pendingCalls_: growth may move the vector's storage and an erase
// shortens it, which would leave the collector with an old range. Three waiting calls make a range
// of 3 x sizeof(PendingCall) bytes from data().
void NetConnection::SyncPendingRoot() {
    pendingRoot_.SetRange(pendingCalls_.data(), pendingCalls_.size() * sizeof(PendingCall));
}

NetConnection::~NetConnection() {
    // The streams stay with their objects, without a connection from now on.
    while (NetStream* stream = streams) {
        // The stream is unlinked before Destroy, so if it removes itself from this connection
        // there, RemoveStream finds nothing and the loop goes on from the new head.
        streams = stream->nextOfConnection;
        stream->nextOfConnection = nullptr;
        stream->Destroy();
    }
    // Clears the object's native data first, so script no longer reaches this record through
    // OfObject while the rest is taken down. It also closes an owned session, which the end of
    // this destructor relies on.
    Detach();
    // Shared objects attached here keep their changes for their next connection.
    if (player_ && player_->sharedObjects) player_->sharedObjects->ForgetConnection(this);
    for (MessageBuffer* m : sharedObjectMessages_) delete m;
    sharedObjectMessages_.clear();
    // Not to be confused with pendingCalls_: this one is the HTTP batch still collecting calls,
    // the other is the list of responders waiting for an answer. Batches already posted are in
    // posted_ and go next.
    delete pendingCalls;
    pendingCalls = nullptr;
    while (CallResponder* r = posted_) {
        posted_ = r->next;
        delete r;
    }
    // Each entry holds one reference on its responder. The references are dropped without calling
    // the responders.
    for (PendingCall& p : pendingCalls_)
        if (p.responder) ReleaseObjectRef(p.responder);
    pendingCalls_.clear();
    SyncPendingRoot();
    for (ScriptObject* r : refusedCalls_) ReleaseObjectRef(r);
    refusedCalls_.clear();
    refusedRoot_.SetRange(nullptr, 0);
    if (held_) ReleaseObjectRef(held_);
    held_ = nullptr;
    // Detach has already closed the session. It is handed to the player's session list where there
    // is one, and deleted at once otherwise.
    if (session && ownsSession_) {
        if (player_ && player_->netSessions) {
            player_->netSessions->Add(session);
        } else {
            delete session;
        }
    }
    session = nullptr;
}

// The way from a script object to its record. Null for an object of another kind, for one without
// an extension, and after Detach, when the stored word is 0.
NetConnection* NetConnection::OfObject(ScriptObject* object) {
    if (object == nullptr || object->nativeKind != kNativeKind || !object->HasPrivateExtension()) return nullptr;
    return static_cast<NetConnection*>(WordToPointer(object->Extension()->nativeData.word));
}

// Connect registers this as the object's finalizer. The record is in the player's list by then, so
// it is cut off from the object here and not deleted.
void NetConnection::Finalize(ScriptObject*, uint32_t nativeData) {
    auto* record = static_cast<NetConnection*>(WordToPointer(nativeData));
    if (record == nullptr) return;
    // The object is going: the connection ends without a word to it.
    record->scriptObject = nullptr;
    if (record->session && record->ownsSession_) record->session->Close();
    record->nullAddress = false;
}

void NetConnection::Detach() {
    // The native data is cleared just when it still names this record. After a reconnect from
    // onStatus the object already belongs to the newer record, and clearing it would cut that one
    // off.
    if (scriptObject != nullptr && OfObject(scriptObject) == this) scriptObject->SetNativeData(0);
    scriptObject = nullptr;
    if (session && ownsSession_) session->Close();
    // A null-mode record has no session to end: without its object it goes at the next frame.
    nullAddress = false;
}

// Takes references on the connection's object and on its streams' objects; ReleaseHeldValues gives
// them back. What is held already is not taken again, so a repeated call needs no second release,
// and a stream added later waits for the next round if others are held.
void NetConnection::HoldScriptObjects() {
    if (scriptObject && !held_) {
        AddObjectRef(scriptObject);
        held_ = scriptObject;
    }
    // A stream's object is not collected while its service runs.
    if (heldStreams_.empty()) {
        for (NetStream* s = streams; s; s = s->nextOfConnection) {
            if (ScriptObject* o = s->Object()) {
                AddObjectRef(o);
                heldStreams_.push_back(o);
            }
        }
    }
}

// The members are emptied before the references go, so code that a release sets off finds nothing
// left to release twice.
void NetConnection::ReleaseHeldValues() {
    ScriptObject* held = held_;
    held_ = nullptr;
    if (held) ReleaseObjectRef(held);
    std::vector<ScriptObject*> streamsHeld;
    streamsHeld.swap(heldStreams_);
    for (ScriptObject* o : streamsHeld) ReleaseObjectRef(o);
}

// Appends at the end, so streams are held and serviced in the order they were added. The link is
// overwritten, so the stream must not be in another connection's list at that moment.
void NetConnection::AddStream(NetStream* stream) {
    NetStream** link = &streams;
    while (*link) link = &(*link)->nextOfConnection;
    stream->nextOfConnection = nullptr;
    *link = stream;
}

// Walks the links themselves, so the head needs no special case. A stream that is not in the list
// is ignored.
void NetConnection::RemoveStream(NetStream* stream) {
    for (NetStream** link = &streams; *link; link = &(*link)->nextOfConnection) {
        if (*link == stream) {
            *link = stream->nextOfConnection;
            stream->nextOfConnection = nullptr;
            return;
        }
    }
}

// The streams held for this frame, looked up again before each: a handler may close or detach one.
void NetConnection::DrainStreams() {
    // The walk uses a copy, so a handler may change heldStreams_ meanwhile. The objects stay alive
    // through the references from HoldScriptObjects, which must have run before; without it there
    // is nothing to drain.
    const std::vector<ScriptObject*> held = heldStreams_;
    for (ScriptObject* o : held) {
        NetStream* s = NetStream::OfObject(o);
        if (!s || s->Connection() != this) continue;
        s->HandleCommands(kCommandsPerFrame);
        for (int32_t i = 0; i < NetStream::kDataPerTick; ++i) {
            // HandleCommands or the previous ServiceData may have run script, so the earlier
            // pointer is no longer relied on. The break ends this stream's turn, and the next
            // stream still gets its own.
            s = NetStream::OfObject(o);
            if (!s || s->Connection() != this || !s->ServiceData()) break;
        }
    }
}

// Gives each held stream that is still on this connection one turn of video work, also after
// another has reported some, and returns whether any did. It depends on HoldScriptObjects as
// DrainStreams does.
bool NetConnection::PumpStreams() {
    bool worked = false;
    const std::vector<ScriptObject*> held = heldStreams_;
    for (ScriptObject* o : held) {
        NetStream* s = NetStream::OfObject(o);
        if (s && s->Connection() == this && s->ServiceVideo()) worked = true;
    }
    return worked;
}

// Returns 0 without a responder, the id that asks for no answer. Otherwise the entry takes a
// reference, which passes on to whoever takes the responder out again.
uint32_t NetConnection::RegisterResponder(ScriptObject* responder) {
    if (!responder) return 0;
    const uint32_t id = transactionCounter_++;
    AddObjectRef(responder);
    pendingCalls_.push_back({responder, id});
    SyncPendingRoot();
    return id;
}

// The entry's reference passes to the caller, who must release it. Null for an unknown id, and so
// also for a second answer to the same call.
ScriptObject* NetConnection::TakeResponder(uint32_t id) {
    for (size_t i = 0; i < pendingCalls_.size(); ++i) {
        if (pendingCalls_[i].id != id) continue;
        ScriptObject* responder = pendingCalls_[i].responder;
        pendingCalls_.erase(pendingCalls_.begin() + static_cast<long>(i));
        SyncPendingRoot();
        return responder;
    }
    return nullptr;
}

void NetConnection::SetConnectedMember(bool value) {
    if (!scriptObject) return;
    ScriptValue v;
    v.SetBool(value);
    // The class hides and locks its members; the connection's own state is still written.
    scriptObject->SetMemberByName("isConnected", v, kAssignReadOnly);
}

// Raises onStatus on the connection's object. An info that is an object is passed as it is;
// otherwise one is made from code and level, with "" and "status" for nulls. A status raised while
// another is being handled is dropped, so handlers cannot recurse through here.
void NetConnection::SendStatus(const char* code, const char* level, ScriptValue info) {
    if (inStatusEvent_ || scriptObject == nullptr || player_->destroying) return;
    inStatusEvent_ = true;
    ScriptValue event;
    if (info.Resolved().IsObject()) {
        event.InitCopy(info.Resolved());
    } else {
        event.ReplaceWithNewObject(player_);
        ScriptObject* o = event.GetObjectPointer();
        if (o) {
            player_->AttachClassByName(o, "Object", false);
            SetTextMember(player_, o, "code", code ? code : "");
            SetTextMember(player_, o, "level", level ? level : "status");
        }
    }
    // Read from the event and not from the parameter, because the info may be an object the server
    // sent with its own level.
    std::string levelText;
    if (ScriptObject* o = event.Resolved().GetObjectPointer()) {
        ScriptValue l;
        if (player_->GetMemberByName(o, "level", &l, 0, nullptr)) levelText = ScriptValueText(player_, l);
    }
    ScriptObject* self = scriptObject;
    if (HasScriptMethod(player_, self, "onStatus")) {
        CallScriptEvent(player_, self, "onStatus", &event, 1);
    } else if (levelText == "error") {
        // An error nobody listens to on the connection goes to System.onStatus.
        ScriptObject* global = player_->GetGlobalObject();
        ScriptValue system;
        if (global && player_->GetMemberByName(global, "System", &system, 0, nullptr)) {
            if (ScriptObject* target = system.Resolved().GetObjectPointer()) CallScriptEvent(player_, target, "onStatus", &event, 1);
        }
    }
    event.Clear();
    inStatusEvent_ = false;
    // Set by Connect when the handler connected again. The object may then belong to the new
    // record, which Detach recognises through OfObject and leaves attached. The flag is cleared
    // first so that it counts for one event.
    if (detachAfterStatus_) {
        detachAfterStatus_ = false;
        Detach();
    }
}

// The state and isConnected are set before the event, so an onStatus handler already reads the new
// value. During another status nothing changes at all, which keeps the state and the reported
// events in step.
void NetConnection::ReportConnectResult(bool succeeded) {
    if (inStatusEvent_ || scriptObject == nullptr) return;
    connected_ = succeeded;
    SetConnectedMember(succeeded);
    ScriptValue none;
    SendStatus(succeeded ? "NetConnection.Connect.Success" : "NetConnection.Connect.Failed",
               succeeded ? "status" : "error", none);
}

// The detach comes last because SendStatus needs the object. Afterwards the record has no object
// and its owned session is closed.
void NetConnection::ReportClosed() {
    if (inStatusEvent_ || scriptObject == nullptr) return;
    connected_ = false;
    SetConnectedMember(false);
    ScriptValue none;
    SendStatus("NetConnection.Connect.Closed", "status", none);
    Detach();
}

// ---- addresses ----

int32_t NetConnection::ProtocolOf(const char* text) {
    // The colon in the prefix keeps the schemes apart: "RTMPT:" does not match "rtmp:", since its
    // fifth character is T. Text that matches none of the three, a relative path included, counts
    // as HTTP.
    if (SkipPrefixIgnoreCase(text, "rtmp:")) return NetSession::kRtmp;
    if (SkipPrefixIgnoreCase(text, "rtmpt:")) return NetSession::kRtmpt;
    if (SkipPrefixIgnoreCase(text, "rtmps:")) return NetSession::kRtmps;
    return NetSession::kHttp;
}

// Completes an address and splits it into host, port and application path. With "rtmp::1935/app"
// the text after the prefix is ":1935/app", so the host comes from the movie, the port is 1935 and
// the application is "app".
bool NetConnection::ResolveUrl(const char* text, ScriptObject* object, CharBuffer* out, Address* address) {
    static const char* const kPrefixes[] = {"rtmp:", "rtmpt:", "rtmps:"};
    const char* prefix = nullptr;
    const char* rest = nullptr;
    for (const char* p : kPrefixes) {
        if ((rest = SkipPrefixIgnoreCase(text, p)) != nullptr) {
            prefix = p;
            break;
        }
    }
    // Other schemes end here too, as does a bare prefix with nothing behind it.
    if (!prefix || !*rest) return false;
    std::string full;
    if (rest[0] == '/' && rest[1] == '/') {
        full = std::string(prefix) + rest;
    } else {
        // A short form: an optional ":port", then the path on the movie's host (localhost for a file).
        std::string port;
        if (*rest == ':') {
            // A colon without digits leaves the port text empty, and the address is then built as
            // if no port had been given.
            const char* digits = rest + 1;
            while (*digits >= '0' && *digits <= '9') port += *digits++;
            rest = digits;
        }
        SecurityContext* context = object ? object->GetSecurityContext() : nullptr;
        const ParsedUrl* movie = context ? &context->Url() : nullptr;
        const bool fromFile = movie == nullptr || movie->IsLocalFile() || movie->host.Length() == 0;
        // Without a movie host, "rtmp:app" is refused while "rtmp:/app" goes to localhost. A movie
        // loaded from a host may use both.
        if (*rest != '/' && fromFile) return false;
        std::string host = fromFile ? "localhost" : movie->host.Data();
        // One slash is written here and a leading one in the path is skipped, so "app" and "/app"
        // give the same address.
        full = std::string(prefix) + "//" + host + (port.empty() ? "" : ":" + port) + "/" + (*rest == '/' ? rest + 1 : rest);
    }
    // Take the address apart: host, port, application path.
    const char* authority = full.c_str() + std::strlen(prefix) + 2;
    // Both forms pass through this split. The application is everything behind the first slash:
    // "host/a/b" gives "a/b", and an address without a slash gives an empty application.
    const char* slash = std::strchr(authority, '/');
    std::string hostPort = slash ? std::string(authority, slash) : std::string(authority);
    std::string app = slash ? std::string(slash + 1) : std::string();
    // Stays -1 when the address names no port, and is passed on to the session's Open like that.
    int32_t port = -1;
    const size_t colon = hostPort.find(':');
    if (colon != std::string::npos) {
        const std::string digits = hostPort.substr(colon + 1);
        // At most five digits keep atoi within its range; the check below then refuses what is
        // still too large, such as 65536 or 99999, and also 0.
        if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
        port = std::atoi(digits.c_str());
        if (port < 1 || port > 65535) return false;
        hostPort.resize(colon);
    }
    if (hostPort.empty()) return false;
    // The outputs are written after the last check, so a false return leaves them as they were.
    out->SetText(full.c_str());
    address->host.SetText(hostPort.c_str());
    address->port = port;
    address->app.SetText(app.c_str());
    return true;
}

// ---- the connect command ----

MessageBuffer* NetConnection::MakeConnectMessage(NativeCall* call, const Address& address, bool viaProxy) {
    // Builds the connect command: the name, transaction 1, an object describing the movie, then
    // the script's further arguments. The caller gets a new message, or null when the object, the
    // encoding or the message failed.
    AmfCodec codec;
    codec.InitWriter(player_, false);
    WriteText(&codec, player_, "connect");
    // ProcessCommand knows the connect answer by this id, which is why Connect starts the calls'
    // ids at 2.
    WriteNumber(&codec, player_, 1);
    ScriptValue info;
    info.ReplaceWithNewObject(player_);
    ScriptObject* o = info.GetObjectPointer();
    if (!o) return nullptr;
    player_->AttachClassByName(o, "Object", false);
    SetTextMember(player_, o, "app", address.app.Data() ? address.app.Data() : "");
    char* version = player_->GetVariableText(nullptr, "$version");
    SetTextMember(player_, o, "tavroVer", version ? version : CorePlayer::kVersionString);
    FreeMemory(version);
    SecurityContext* context = scriptObject ? scriptObject->GetSecurityContext() : nullptr;
    const char* movieUrl = context ? context->Url().Text() : nullptr;
    SetTextMember(player_, o, "tvxUrl", movieUrl ? movieUrl : "");
    SetTextMember(player_, o, "tcUrl", url.Data() ? url.Data() : "");
    ScriptValue v;
    v.SetBool(viaProxy);
    o->SetMemberByName("kpad", v, 0);
    v.SetNumber(615, player_);
    o->SetMemberByName("audioCodecs", v, 0);
    v.Clear();
    v.SetNumber(76, player_);
    o->SetMemberByName("videoCodecs", v, 0);
    v.Clear();
    bool noPage = true;
    SecurityContext* page = nullptr;
    player_->GetUrlSecurityContext(&noPage, &page, false);
    const char* pageUrl = !noPage && page ? page->Url().Text() : nullptr;
    if (pageUrl) {
        SetTextMember(player_, o, "pageUrl", pageUrl);
    } else {
        // The member is set to undefined when no page address is known, so the object has the key
        // in both cases.
        v.SetUndefined();
        o->SetMemberByName("pageUrl", v, 0);
    }
    WriteValue(&codec, info);
    // Starts at 1 because args[0] is the address, which has already gone into tcUrl.
    for (int32_t i = 1; i < call->argc; ++i) WriteValue(&codec, call->args[i]);
    codec.ClearReferences();
    info.Clear();
    if (codec.buffer.error) return nullptr;
    return CommandMessage(codec.buffer.data, codec.buffer.position);
}

// Replaces any earlier record of the object with a new one. Returns true when the attempt is under
// way, not when the server has accepted: in session mode that comes later through onStatus.
bool NetConnection::Connect(NativeCall* call, ScriptObject* self) {
    CorePlayer* player = call->player;
    if (NetConnection* existing = OfObject(self)) {
        if (existing->inStatusEvent_) {
            // Connecting again from the connection's own onStatus (back after the server went, a failed
            // connect tried again): the running event keeps its record, which lets go of the object once
            // the event has run; the new connection takes the object now.
            existing->detachAfterStatus_ = true;
        } else {
            // ReportClosed detaches by itself; the Detach below serves a record that was not
            // connected yet, which goes without a Closed event.
            if (existing->connected_) existing->ReportClosed();
            existing->Detach();
        }
    }
    ScriptValue uri;
    if (call->argc > 0) uri.InitCopy(call->args[0].Resolved());
    self->SetMemberByName("uri", uri, kAssignReadOnly);
    // A call without arguments is not the null mode: the text stays empty and the connect fails,
    // while an explicit null or undefined selects the null mode.
    const bool nullMode = call->argc > 0 && call->args[0].IsNullOrUndefined();
    const std::string text = call->argc > 0 && !nullMode ? ScriptValueText(player, call->args[0]) : std::string();
    uri.Clear();

    auto* record = new NetConnection(player);
    record->scriptObject = self;
    // For failures before the record is attached to the object and put in the player's list, so it
    // can be deleted here. Its scriptObject is cleared first, so the destructor leaves the object
    // alone.
    auto fail = [&]() {
        ScriptValue none;
        record->SendStatus("NetConnection.Connect.Failed", "error", none);
        record->scriptObject = nullptr;
        delete record;
        return false;
    };
    if (!nullMode && text.empty()) return fail();
    const int32_t protocol = nullMode ? NetSession::kHttp : ProtocolOf(text.c_str());
    Address address;
    if (!nullMode && protocol != NetSession::kHttp) {
        if (!ResolveUrl(text.c_str(), self, &record->url, &address)) return fail();
        SecurityContext* context = self->GetSecurityContext();
        // The completed address is checked, so a short form is judged by the host and port it
        // resolves to.
        if (!IsUrlAllowed(record->url.Data(), context ? context : player->currentContext, player, nullptr)) return fail();
    }
    record->nullAddress = nullMode;
    record->httpRemoting = !nullMode && protocol == NetSession::kHttp;
    self->nativeKind = kNativeKind;
    self->SetNativeData(PointerWord(record));
    self->SetNativeFinalizer(&NetConnection::Finalize);
    // From here on the player's list has the record, so a later failure detaches it and does not
    // delete it.
    player->netConnections.Append(record);
    if (nullMode) {
        record->ReportConnectResult(true);
        return true;
    }
    if (record->httpRemoting) {
        record->url.SetText(text.c_str());
        // Detach clears scriptObject but not this pointer, so OwnsRequest can still match requests
        // after a close. It is compared and not followed, and takes no reference.
        record->gatewayObject_ = self;
        // No request goes out and no status is sent yet; the batch waits for calls.
        record->pendingCalls = record->MakeResponder(record->url.Data());
        return true;
    }
    MessageBuffer* message = record->MakeConnectMessage(call, address, false);
    // Id 1 belongs to the connect command, so the first call with a responder gets 2.
    record->transactionCounter_ = 2;
    ScriptValue option;
    bool combine = false;
    if (player->GetMemberByName(self, "combinePackets", &option, 0, nullptr)) combine = player->ValueToBoolean(option.Resolved()) != 0;
    record->session = new NetSession;
    record->ownsSession_ = true;
    // Proxy discovery, when the movie asked for it with a discovery port.
    auto whole = [&](ScriptValue v) {
        const double d = player->ValueToNumber(v.Resolved(), 0);
        // Converting a double outside the integer range is undefined, so such values become 0; NaN
        // fails both comparisons and does too. 99.9 gives 99 and 3000000000 gives 0.
        return d >= -2147483648.0 && d <= 2147483647.0 ? static_cast<int32_t>(d) : 0;
    };
    if (player->GetMemberByName(self, "kpadPort", &option, 0, nullptr) && option.Resolved().IsNumber()) {
        const int32_t kpadPort = whole(option);
        int32_t zone = 0;
        bool only = false;
        std::string uriOption;
        if (player->GetMemberByName(self, "kpadZone", &option, 0, nullptr) && option.Resolved().IsNumber())
            zone = whole(option);
        if (player->GetMemberByName(self, "uri", &option, 0, nullptr) && option.Resolved().IsString())
            uriOption = ScriptValueText(player, option.Resolved());
        if (player->GetMemberByName(self, "kpadOnly", &option, 0, nullptr))
            only = player->ValueToBoolean(option.Resolved()) != 0;
        // The default wait is longer when kpadOnly is set; a numeric kpadWait replaces either
        // default.
        int32_t wait = only ? 250 : 100;
        if (player->GetMemberByName(self, "kpadWait", &option, 0, nullptr) && option.Resolved().IsNumber())
            wait = whole(option);
        // A port outside 1 to 65535 skips discovery without an error, and the connect goes on
        // directly. Otherwise the session also gets a second connect message, the same but with
        // kpad true.
        if (kpadPort > 0 && kpadPort <= 65535) {
            record->session->SetDiscovery(kpadPort, zone, uriOption.c_str(), only, wait,
                                          record->MakeConnectMessage(call, address, true));
        }
    }
    // The tunnel's requests carry the movie's content type (one that would add header lines is dropped).
    if (player->GetMemberByName(self, "contentType", &option, 0, nullptr) && option.Resolved().IsString()) {
        record->session->SetContentType(ScriptValueText(player, option.Resolved()).c_str());
    }
    if (!message || !record->session->Open(address.host.Data(), address.port, protocol, combine, message)) {
        // Open was not reached when the message could not be built, so the session is closed by
        // hand.
        if (!message) record->session->Close();
        ScriptValue none;
        record->SendStatus("NetConnection.Connect.Failed", "error", none);
        record->Detach();
        return false;
    }
    return true;
}

// ---- calls ----

bool NetConnection::OutgoingFull() { return session && session->OutgoingBytes() >= kMaxOutgoingBytes; }

// The bytes are copied, so the caller's codec may go. False means nothing was queued: no session,
// the bound reached, no memory, or the channel's own refusal.
bool NetConnection::Enqueue(const uint8_t* bytes, int32_t length) {
    if (!session || OutgoingFull()) return false;
    MessageBuffer* m = CommandMessage(bytes, length);
    return m && session->Channel()->Enqueue(m);
}

// Takes a reference of its own and sets the root again, since the push may have moved the vector.
// The list keeps both until AnswerRefusedCalls.
void NetConnection::RefuseCall(ScriptObject* responder) {
    if (!responder) return;
    AddObjectRef(responder);
    refusedCalls_.push_back(responder);
    refusedRoot_.SetRange(refusedCalls_.data(), refusedCalls_.size() * sizeof(ScriptObject*));
}

// The value may end up without an object when none could be made; AnswerRefusedCalls tests for
// that before it delivers.
void NetConnection::MakeCallFailedInfo(CorePlayer* player, ScriptValue* info) {
    info->ReplaceWithNewObject(player);
    if (ScriptObject* o = info->GetObjectPointer()) {
        player->AttachClassByName(o, "Object", false);
        SetTextMember(player, o, "code", "NetConnection.Call.Failed");
        SetTextMember(player, o, "level", "error");
    }
}

void NetConnection::AnswerRefusedCalls() {
    if (refusedCalls_.empty()) return;
    std::vector<ScriptObject*> refused;
    // Swapped out first, so a handler that calls again and is refused once more adds to a fresh
    // list, answered in the next round. Until then the references keep these responders alive, as
    // the root no longer covers them.
    refused.swap(refusedCalls_);
    refusedRoot_.SetRange(nullptr, 0);
    for (ScriptObject* responder : refused) {
        // While the player is being destroyed no script runs; the references are still released.
        if (!player_->destroying) {
            ScriptValue info;
            MakeCallFailedInfo(player_, &info);
            if (info.IsObject()) DeliverResult(responder, false, info);
            info.Clear();
        }
        ReleaseObjectRef(responder);
    }
}

void NetConnection::Call(NativeCall* call) {
    if (httpRemoting) {
        CallOverHttp(call);
        return;
    }
    if (nullAddress || !session || call->argc < 1) return;
    ScriptObject* responder = call->argc > 1 && call->args[1].Resolved().IsObject()
                                  ? call->args[1].Resolved().GetObjectPointer()
                                  : nullptr;
    // Past the bound the call is not sent and takes no transaction id; its responder hears so at the
    // next frame, as it would hear a server's error.
    if (OutgoingFull()) {
        RefuseCall(responder);
        call->result.ReplaceWithBool(0);
        return;
    }
    // The command is the method name, the id, a null and the arguments: call("sum", r, 2, 3) sends
    // "sum", the id, null, 2, 3. Without a responder the id is 0, which asks for no answer.
    AmfCodec codec;
    codec.InitWriter(player_, false);
    WriteValue(&codec, call->args[0]);
    uint32_t id = 0;
    if (responder) {
        id = transactionCounter_++;
        AddObjectRef(responder);
        pendingCalls_.push_back({responder, id});
        SyncPendingRoot();
    }
    WriteNumber(&codec, player_, id);
    AmfSlot null;
    null.value.SetNull();
    codec.Transfer(&null, false);
    for (int32_t i = 2; i < call->argc; ++i) WriteValue(&codec, call->args[i]);
    codec.ClearReferences();
    if (codec.buffer.error) return;
    const bool queued = Enqueue(codec.buffer.data, codec.buffer.position);
    if (!queued && id != 0) {
        // Refused after all (another thread filled the queue meanwhile, or no memory).
        if (ScriptObject* kept = TakeResponder(id)) {
            // RefuseCall takes its own reference before the one from TakeResponder is released;
            // the other way round the responder could be freed in between.
            RefuseCall(kept);
            ReleaseObjectRef(kept);
        }
    }
    call->result.ReplaceWithBool(queued ? 1 : 0);
}

// Replies to a method the server called: "_result" with the value, or "_error" with the
// call-failed object when no method ran. The reply is dropped when it cannot be encoded or queued.
void NetConnection::Answer(uint32_t id, bool found, ScriptValue value) {
    AmfCodec codec;
    codec.InitWriter(player_, false);
    WriteText(&codec, player_, found ? "_result" : "_error");
    WriteNumber(&codec, player_, id);
    AmfSlot null;
    null.value.SetNull();
    codec.Transfer(&null, false);
    if (found) {
        WriteValue(&codec, value);
    } else {
        ScriptValue info;
        MakeCallFailedInfo(player_, &info);
        WriteValue(&codec, info);
        info.Clear();
    }
    codec.ClearReferences();
    if (!codec.buffer.error) Enqueue(codec.buffer.data, codec.buffer.position);
}

bool NetConnection::CallPath(const char* name, const ScriptValue* args, int32_t count, ScriptValue* result) {
    return CallPathOn(scriptObject, name, args, count, result);
}

// Calls a method the server named. "/menu/item/show" splits into the clip "/menu/item" and the
// method "show"; "/show" leaves an empty path, which becomes "/". A name without a slash is looked
// up on the target itself.
bool NetConnection::CallPathOn(ScriptObject* target, const char* name, const ScriptValue* args, int32_t count,
                               ScriptValue* result) {
    if (!target) return false;
    std::string method = name;
    const char* last = std::strrchr(name, '/');
    if (last) {
        // A path from level 0: its clips up to the last segment, which names the method.
        std::string path(name, last);
        method = last + 1;
        if (path.empty()) path = "/";
        Timeline* clip = player_->FindTarget(nullptr, path.c_str());
        target = clip ? clip->GetRootObject() : nullptr;
        // The server speaks for this connection's movie only: no clip that movie may not script.
        if (!target || !player_->CanAccessObject(target, 0)) return false;
    }
    // A name that ends in a slash has no method part and is refused here.
    if (method.empty() || !HasScriptMethod(player_, target, method.c_str())) return false;
    // Stopped scripts run no method: the server hears the call failed, not an undefined result.
    if (player_->scriptAbort) return false;
    // True tells that the method was called, even when it returned nothing; the server then gets a
    // result and not an error.
    CallScriptEvent(player_, target, method.c_str(), args, count, result);
    return true;
}

// Results go to onResult. Errors go to the responder's onStatus, or without such a method to the
// connection's own status event. The caller keeps its reference on the responder through the call.
void NetConnection::DeliverResult(ScriptObject* responder, bool isResult, ScriptValue value) {
    if (isResult) {
        CallScriptEvent(player_, responder, "onResult", &value, 1);
        return;
    }
    if (HasScriptMethod(player_, responder, "onStatus")) {
        CallScriptEvent(player_, responder, "onStatus", &value, 1);
    } else {
        SendStatus(nullptr, nullptr, value);
    }
}

// Expects the name, the id, a command object and then the arguments. The third value is not read,
// and a message with fewer than three is dropped.
void NetConnection::ProcessCommand(const uint8_t* data, uint32_t length) {
    const HeldValues values(player_, data, length);
    if (values.size() < 3 || !values[0].IsString()) return;
    const std::string name = ScriptValueText(player_, values[0]);
    const ScriptValue idValue = values[1].Resolved();
    double idNumber = idValue.IsObject() ? 0 : player_->ValueToNumber(idValue, 0);
    // The test is written so that NaN fails it as well. Negative or too large numbers, strings and
    // null all become 0, so an id sent as the text "7" gets no answer.
    if (!(idNumber >= 0 && idNumber <= 4294967295.0) || idValue.IsString() || idValue.IsNullOrUndefined()) idNumber = 0;
    const uint32_t id = static_cast<uint32_t>(idNumber);
    ScriptValue info;
    if (values.size() > 3) info = values[3].Resolved();

    if (id == 1 && !connectAnswered_) {
        // The first message with id 1 is the connect answer whatever its name, and just "_error"
        // makes it a failure. A later message with id 1 is handled by its name. The flag also ends
        // the deadline in HandleResponse.
        connectAnswered_ = true;
        connected_ = !EqualsIgnoreCase(name.c_str(), "_error");
        SetConnectedMember(connected_);
        ProxyReply proxy;
        if (connected_ && scriptObject && session && session->ViaProxy(&proxy)) {
            // The proxy the connection went through, with every other key of its reply.
            ScriptValue info;
            // Set before the status event below, so the onStatus handler can already read
            // kpadInfo.
            info.ReplaceWithNewObject(player_);
            if (ScriptObject* o = info.GetObjectPointer()) {
                player_->AttachClassByName(o, "Object", false);
                SetTextMember(player_, o, "ip", proxy.host.c_str());
                o->SetNumberMember("port", proxy.port);
                for (const auto& [key, value] : proxy.others) SetTextMember(player_, o, key.c_str(), value.c_str());
                scriptObject->SetMemberByName("kpadInfo", info, 0);
            }
            info.Clear();
        }
        if (session) session->Channel()->ConnectAnswered();
        // The server's info object becomes the event itself. If it sent none, the event carries an
        // empty code and the level "status".
        SendStatus(nullptr, nullptr, info);
    } else if (EqualsIgnoreCase(name.c_str(), "_result") || EqualsIgnoreCase(name.c_str(), "_error")) {
        const bool isResult = EqualsIgnoreCase(name.c_str(), "_result");
        for (size_t i = 0; i < pendingCalls_.size(); ++i) {
            if (pendingCalls_[i].id != id) continue;
            ScriptObject* responder = pendingCalls_[i].responder;
            // The entry goes before the handler runs, because a handler that calls again appends
            // to this vector. Its reference is released after delivery, and an id that matches no
            // entry is ignored.
            pendingCalls_.erase(pendingCalls_.begin() + static_cast<long>(i));
        SyncPendingRoot();
            if (responder) {
                DeliverResult(responder, isResult, info);
                ReleaseObjectRef(responder);
            }
            break;
        }
    } else if (name == "onStatus") {
        // This name is compared with its case, unlike "_result" and "_error"; another spelling is
        // treated as a method call.
        SendStatus(nullptr, nullptr, info);
    } else {
        // Any other name is a script method the server calls, with the arguments from the fourth
        // value on. It is answered when the id is not 0.
        std::vector<ScriptValue> args;
        for (size_t i = 3; i < values.size(); ++i) args.push_back(values[i].Resolved());
        ScriptValue result;
        const bool found = CallPath(name.c_str(), args.data(), static_cast<int32_t>(args.size()), &result);
        if (id != 0) Answer(id, found, result);
        result.Clear();
    }
}

// Once per frame: refused calls are answered first, which needs no session, then the connect
// deadline is checked, then at most kCommandsPerFrame messages are taken. Shared object messages
// count toward that number, and the rest waits for the next frame.
void NetConnection::HandleResponse() {
    AnswerRefusedCalls();
    if (!session) return;
    // A server that accepts and never answers the connect (or trickles it) fails the connection.
    if (!connectAnswered_ && session->TransportOpen() &&
        MillisecondClock() - session->TransportOpenedAt() > connectDeadlineMs) {
        session->Close();
        return;
    }
    for (int32_t i = 0; i < kCommandsPerFrame; ++i) {
        // A message taken from the channel belongs to this loop, which deletes it unless it moves
        // to sharedObjectMessages_, whose messages Service deletes. An empty shared object message
        // is simply deleted.
        MessageBuffer* m = session ? session->Channel()->TakeReceived() : nullptr;
        if (!m) break;
        if (m->Type() == kSharedObjectMessage && m->Length() > 0) {
            // Handled after the commands of the frame, in Service.
            sharedObjectMessages_.push_back(m);
            continue;
        }
        if (m->Type() == kCommandMessage) ProcessCommand(m->Data(), m->Length());
        delete m;
    }
}

void NetConnection::Service() {
    // Taken first: a handler that closes the connection must not find the list half walked.
    std::vector<MessageBuffer*> messages;
    messages.swap(sharedObjectMessages_);
    for (MessageBuffer* m : messages) {
        // Tested for every message, since handling one may detach the connection; the remaining
        // ones are then freed without being handled.
        if (scriptObject != nullptr) SharedObject::HandleMessage(player_, this, m->Data(), m->Length());
        delete m;
    }
}

// Sends in session mode and does nothing in the other two. Unlike Enqueue it makes no OutgoingFull
// test of its own, and leaves the choice to the channel through force.
void NetConnection::SendMessage(uint8_t type, const uint8_t* bytes, int32_t length, bool force) {
    if (!session || nullAddress || httpRemoting) return;
    if (MessageBuffer* m = CommandMessage(bytes, length, type)) session->Channel()->Enqueue(m, force);
}

// Wants the full text alone and drops the separate host, port and path. False for null and for
// addresses outside the three schemes ResolveUrl knows.
bool NetConnection::CompleteUrl(const char* text, ScriptObject* object, CharBuffer* out) {
    Address address;
    return text != nullptr && ResolveUrl(text, object, out, &address);
}

// Here the arguments follow the name directly, without the id and command object that
// ProcessCommand expects. Returns whether a method was called; names on the forbidden list are
// compared without regard to case.
bool NetConnection::InvokeHandler(const uint8_t* bytes, uint32_t length, ScriptObject* target,
                                  const char* const* forbidden, int32_t forbiddenCount) {
    if (target == nullptr || player_ == nullptr) return false;
    const HeldValues values(player_, bytes, length);
    bool called = false;
    if (values.size() > 0 && values[0].IsString()) {
        const std::string name = ScriptValueText(player_, values[0]);
        bool refused = name.empty();
        for (int32_t i = 0; i < forbiddenCount && !refused; ++i) refused = EqualsIgnoreCase(name.c_str(), forbidden[i]);
        if (!refused && HasScriptMethod(player_, target, name.c_str())) {
            std::vector<ScriptValue> args;
            for (size_t i = 1; i < values.size(); ++i) args.push_back(values[i].Resolved());
            CallScriptEvent(player_, target, name.c_str(), args.data(), static_cast<int>(args.size()));
            called = true;
        }
    }
    return called;
}

// ---- natives ----

void NetConnection::Native(NativeCall* call) {
    CorePlayer* player = call->player;
    ScriptObject* self = player->ValueToObject(call->thisValue);
    if (self == nullptr) return;
    // Has to run on the object first: it sets the kind that the other methods require. The
    // contentType it stores is the one Connect later gives to the session, unless the movie
    // changes it.
    if (call->methodIndex == 200) {
        self->nativeKind = kNativeKind;
        SetTextMember(player, self, "contentType", "application/x-ulk");
        return;
    }
    if (self->nativeKind != kNativeKind) return;
    NetConnection* record = OfObject(self);
    switch (call->methodIndex) {
        case 0: {
            call->result.ReplaceWithBool(Connect(call, self));
            return;
        }
        case 1:
            // A close from the connection's own onStatus does nothing. Otherwise the Closed event
            // comes first, while the object is attached, then the gateway's batches are ended, and
            // Detach is last.
            if (record && !record->inStatusEvent_) {
                ScriptValue none;
                self->SetMemberByName("uri", none, kAssignReadOnly);
                if (record->connected_) record->ReportClosed();
                if (record->httpRemoting) record->CloseGateway();
                record->Detach();
            }
            return;
        case 2:
            if (record) record->Call(call);
            return;
        case 3:
            if (record && record->httpRemoting) record->AddHeaderOverHttp(call);
            return;
        default:
            return;
    }
}

// ---- the HTTP gateway ----

CallResponder* NetConnection::MakeResponder(const char* address) {
    return new CallResponder(player_, scriptObject, this, address);
}

bool NetConnection::OwnsRequest(const ScriptObject* target) const {
    return httpRemoting && target && target == gatewayObject_;
}

// Called when a batch has been sent. It goes to the end of posted_, as ResponderForStream relies
// on the posting order. After a closed batch there is no successor, so pendingCalls stays null and
// later calls are ignored.
void NetConnection::ResponderPosted(CallResponder* responder) {
    if (responder != pendingCalls) return;
    responder->next = nullptr;
    CallResponder** link = &posted_;
    while (*link) link = &(*link)->next;
    *link = responder;
    pendingCalls = nullptr;
    if (responder->closed) return;
    // The successor collects the next calls and keeps sending the headers.
    pendingCalls = MakeResponder(url.Data());
    if (pendingCalls) pendingCalls->headers_ = responder->headers_;
}

CallResponder* NetConnection::ResponderForStream(uint32_t streamId) {
    // A stream id of 0 marks a batch whose request has not started. With A and B posted, the first
    // event of stream 7 gives 7 to A and the first of stream 8 gives 8 to B; later events match in
    // this loop.
    for (CallResponder* r = posted_; r; r = r->next)
        if (r->streamId == streamId) return r;
    // Requests start in the order they were posted: the oldest batch without a load is this one's.
    for (CallResponder* r = posted_; r; r = r->next) {
        if (r->streamId == 0) {
            r->streamId = streamId;
            return r;
        }
    }
    return nullptr;
}

// Unlinks and frees a batch. The pointer is compared and not followed, so one that is no longer in
// the list does no harm.
void NetConnection::DropPosted(CallResponder* responder) {
    for (CallResponder** link = &posted_; *link; link = &(*link)->next) {
        if (*link == responder) {
            *link = responder->next;
            delete responder;
            return;
        }
    }
}

void NetConnection::OnReplyData(uint32_t streamId, const uint8_t* bytes, int32_t count) {
    if (CallResponder* r = ResponderForStream(streamId)) r->AppendReply(bytes, count);
}

void NetConnection::OnReplyEnd(uint32_t streamId) {
    CallResponder* r = ResponderForStream(streamId);
    if (!r) return;
    // The batch stays in the list while its reply is delivered and is freed after that.
    r->DeliverReply();
    DropPosted(r);
}

void NetConnection::OnReplyFailed(uint32_t streamId, int32_t httpStatus) {
    CallResponder* r = ResponderForStream(streamId);
    if (!r) return;
    // A status of 404 gives "HTTP: Status 404"; zero or less, when there was no HTTP answer, gives
    // "HTTP: Failed". The uri the script connected to goes along as details.
    std::string description = httpStatus > 0 ? "HTTP: Status " + std::to_string(httpStatus) : "HTTP: Failed";
    std::string details;
    if (scriptObject) {
        ScriptValue uri;
        if (player_->GetMemberByName(scriptObject, "uri", &uri, 0, nullptr) && !uri.Resolved().IsUndefined())
            details = ScriptValueText(player_, uri);
    }
    r->ReportStatus("error", "NetConnection.Call.Failed", description.c_str(), details.c_str());
    DropPosted(r);
}

void NetConnection::OnCallProhibited() {
    CallResponder* r = nullptr;
    // A refused request has no stream id, so the oldest batch without one is taken as the refused
    // one.
    for (CallResponder* p = posted_; p && !r; p = p->next)
        if (p->streamId == 0) r = p;
    if (!r) return;
    r->ReportStatus("error", "NetConnection.Call.Prohibited", "", "");
    // No reply will come for it.
    DropPosted(r);
}

// For HTTP replies, with the same terms as TakeResponder: the reference passes to the caller, and
// an unknown id gives null.
ScriptObject* NetConnection::TakePendingResponder(uint32_t id) {
    for (size_t i = 0; i < pendingCalls_.size(); ++i) {
        if (pendingCalls_[i].id != id) continue;
        ScriptObject* responder = pendingCalls_[i].responder;
        pendingCalls_.erase(pendingCalls_.begin() + static_cast<long>(i));
        SyncPendingRoot();
        return responder;
    }
    return nullptr;
}

// Adds a call to the collecting batch; true means it was added, not that it was sent. Without a
// batch, or with a closed one, the call is ignored.
void NetConnection::CallOverHttp(NativeCall* call) {
    if (!pendingCalls || pendingCalls->closed || call->argc < 1) return;
    // The arguments from the third on travel as one strict array.
    AmfCodec codec;
    codec.InitWriter(player_, true);
    ScriptValue array;
    array.ReplaceWithNewArray(player_);
    ScriptObject* a = array.GetObjectPointer();
    if (!a) return;
    for (int32_t i = 2; i < call->argc; ++i) a->PushElement(call->args[i].Resolved(), 0);
    WriteValue(&codec, array);
    codec.ClearReferences();
    array.Clear();
    // Tested before the responder is registered, so a call that cannot be encoded leaves no entry
    // waiting.
    if (codec.buffer.error) return;
    std::string responseUri = "/";
    if (call->argc > 1 && call->args[1].Resolved().IsObject()) {
        ScriptObject* responder = call->args[1].Resolved().GetObjectPointer();
        const uint32_t id = transactionCounter_++;
        AddObjectRef(responder);
        pendingCalls_.push_back({responder, id});
        SyncPendingRoot();
        // The id travels in the response address: id 3 gives "/3". A call without a responder
        // keeps the bare "/".
        responseUri += std::to_string(id);
    }
    const std::string target = ScriptValueText(player_, call->args[0]);
    pendingCalls->AddCallMessage(target.c_str(), responseUri.c_str(), codec.buffer.data,
                                 static_cast<uint32_t>(codec.buffer.position));
    call->result.ReplaceWithBool(1);
}

// Sets a header on the collecting batch from a name, a must-understand flag and a value.
// ResponderPosted copies the headers to the following batches, so one call lasts until the header
// is replaced or removed.
void NetConnection::AddHeaderOverHttp(NativeCall* call) {
    if (!pendingCalls || call->argc < 1 || !call->args[0].Resolved().IsString()) return;
    const std::string name = ScriptValueText(player_, call->args[0]);
    const bool mustUnderstand = call->argc > 1 && player_->ValueToBoolean(call->args[1].Resolved()) != 0;
    if (call->argc < 3) {
        // The name alone takes the header away.
        pendingCalls->AddHeader(name.c_str(), mustUnderstand, nullptr, 0);
        return;
    }
    AmfCodec codec;
    codec.InitWriter(player_, true);
    WriteValue(&codec, call->args[2]);
    codec.ClearReferences();
    if (codec.buffer.error) return;
    pendingCalls->AddHeader(name.c_str(), mustUnderstand, codec.buffer.data, static_cast<uint32_t>(codec.buffer.position));
}

void NetConnection::CloseGateway() {
    // Marking the posted batches closed does not drop them; they stay listed until a reply, a
    // failure or the destructor removes them.
    for (CallResponder* r = posted_; r; r = r->next) r->closed = true;
    if (CallResponder* collecting = pendingCalls) {
        // Finish may lead to ResponderPosted, which moves the batch to posted_ and changes
        // pendingCalls. The comparison afterwards therefore tells whether the batch is still here
        // to delete.
        collecting->Finish();
        // Nothing was posted: the batch has no reply to wait for.
        if (pendingCalls == collecting) {
            pendingCalls = nullptr;
            delete collecting;
        }
    }
}

// The head moves on before the delete, so the list does not point at a record being destroyed. The
// destructor sends no status, and it hands owned sessions to the player's session list if that
// still exists.
void NetConnectionList::CloseAll() {
    while (NetConnection* c = head) {
        head = c->next;
        delete c;
    }
}

}  // namespace tvx
