/*
 * Batches remote calls into one binary packet, posts it, and turns the reply into calls on script
 * objects. AddHeader and AddCallMessage collect encoded records, and SendRequest joins them
 * through BuildPacket and queues a POST. The reply gathers in AppendReply until DeliverReply hands
 * it to ReadReply, which decodes headers, then bodies, and passes each value to DeliverToTarget.
 * That method picks the receiver from the target text; ReportStatus uses the same route for local
 * failures. postedBatches tracks posts whose reply has not been handled yet.
 */
#include "remote/CallResponder.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/CString.h"
#include "core/MemoryHeap.h"
#include "core/ValueArray.h"
#include "net/SecurityScope.h"
#include "player/CorePlayer.h"
#include "player/UrlRequest.h"
#include "remote/AmfCodec.h"
#include "remote/NetConnection.h"
#include "script/ScriptEvents.h"
#include "script/ScriptObject.h"

namespace tvx {

namespace {

void PutU16(std::vector<uint8_t>* out, uint32_t v) {
    out->push_back(static_cast<uint8_t>(v >> 8));
    out->push_back(static_cast<uint8_t>(v));
}

void PutU32(std::vector<uint8_t>* out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<uint8_t>(v >> shift));
}

// A u16-length text; longer texts are cut at 65535 bytes.
void PutText(std::vector<uint8_t>* out, const char* text) {
    size_t n = text ? std::strlen(text) : 0;
    if (n > 0xFFFF) n = 0xFFFF;
    PutU16(out, static_cast<uint32_t>(n));
    out->insert(out->end(), text, text + n);
}

// Folds only ASCII letters; other bytes must match exactly. The final comparison is true only when
// both texts end together, so a prefix does not match.
bool EqualNoCase(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b) {
        char x = *a, y = *b;
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return *a == *b;
}

// Reads a u16-length text into *out; false past the end.
bool ReadText(ByteBuffer* buffer, std::string* out) {
    uint32_t n = buffer->ReadU16();
    if (buffer->error || buffer->Remaining() < n) {
        buffer->error = true;
        return false;
    }
    out->assign(reinterpret_cast<const char*>(buffer->data + buffer->position), n);
    buffer->Skip(n);
    return !buffer->error;
}

}  // namespace

// Takes a reference on object only, released in the destructor; player and owner are stored as
// plain pointers.
CallResponder::CallResponder(CorePlayer* player, ScriptObject* object, NetConnection* owner, const char* url)
    : player_(player), object_(object), owner_(owner) {
    if (object_) AddObjectRef(object_);
    url_.SetText(url ? url : "");
}

CallResponder::~CallResponder() {
    if (object_) ReleaseObjectRef(object_);
    object_ = nullptr;
}

// Appends one finished body record: target, response address ("/" when none is given), u32 length
// and the encoded value. The body count is sent as a u16, so calls beyond 65535 in a batch are
// ignored.
void CallResponder::AddCallMessage(const char* target, const char* responseUri, const uint8_t* value, uint32_t length) {
    if (!target || bodyCount_ >= 0xFFFF) return;
    PutText(&bodies_, target);
    PutText(&bodies_, responseUri ? responseUri : "/");
    PutU32(&bodies_, length);
    if (length) bodies_.insert(bodies_.end(), value, value + length);
    ++bodyCount_;
}

// A header replaces an earlier one whose name differs at most in case, and takes its place at the
// end of the list. A null value only removes the old header. The flag, length and value are
// encoded here once, while the name stays apart so that it can be compared.
void CallResponder::AddHeader(const char* name, bool mustUnderstand, const uint8_t* value, uint32_t length) {
    if (!name) return;
    for (size_t i = 0; i < headers_.size(); ++i) {
        if (EqualNoCase(headers_[i].name.Data() ? headers_[i].name.Data() : "", name)) {
            headers_.erase(headers_.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
    }
    if (!value) return;
    Header h;
    h.name.SetText(name);
    h.record.push_back(mustUnderstand ? 1 : 0);
    PutU32(&h.record, length);
    h.record.insert(h.record.end(), value, value + length);
    if (headers_.size() < 0xFFFF) headers_.push_back(std::move(h));
}

// The layout is a u16 version of 0, a u16 header count, the headers, a u16 body count and the
// bodies. ReadReply expects the same order in the answer.
void CallResponder::BuildPacket(std::vector<uint8_t>* out) const {
    out->clear();
    PutU16(out, 0);
    PutU16(out, static_cast<uint32_t>(headers_.size()));
    for (const Header& h : headers_) {
        PutText(out, h.name.Data());
        out->insert(out->end(), h.record.begin(), h.record.end());
    }
    PutU16(out, static_cast<uint32_t>(bodyCount_));
    out->insert(out->end(), bodies_.begin(), bodies_.end());
}

void CallResponder::SendRequest() {
    if (bodyCount_ == 0 || !object_ || !player_) return;
    std::vector<uint8_t> packet;
    BuildPacket(&packet);
    // The packet now holds the calls, so calls added from here on start a new batch. headers_ is
    // not cleared and goes out again with later batches.
    bodies_.clear();
    bodyCount_ = 0;
    auto* request = new UrlRequest(player_);
    if (!request) return;
    request->postData = static_cast<uint8_t*>(AllocateMemory(packet.size()));
    if (!request->postData || !request->SetUrl(url_.Data() ? url_.Data() : "")) {
        delete request;
        return;
    }
    std::memcpy(request->postData, packet.data(), packet.size());
    request->postLength = static_cast<uint32_t>(packet.size());
    // A POST whose reply returns here, not into a clip.
    request->kind = UrlRequest::kRemoteCall | UrlRequest::kVariables | 2;
    request->SetTargetClip(object_);
    request->securityContext = object_->GetSecurityContext();
    // Counted before the hand-over, so the batch is already included should its reply be handled
    // inside EnqueueUrlRequest. A refused request is taken off again.
    ++postedBatches;
    if (!player_->EnqueueUrlRequest(request)) {
        --postedBatches;
        return;
    }
    if (owner_) owner_->ResponderPosted(this);
}

bool CallResponder::AppendReply(const uint8_t* bytes, int32_t count) {
    if (replyTooLong_ || count <= 0) return !replyTooLong_;
    // Summed in 64 bits so that the check cannot overflow. Once the bound is passed, this and
    // later pieces are refused.
    if (static_cast<int64_t>(reply_.size()) + count > kMaxReply) {
        // A reply past the bound is not read at all: the call fails as a broken reply does.
        replyTooLong_ = true;
        // Swapping with an empty vector gives the memory back, which clear() need not do.
        std::vector<uint8_t>().swap(reply_);
        return false;
    }
    reply_.insert(reply_.end(), bytes, bytes + count);
    return true;
}

void CallResponder::DeliverReply() {
    std::vector<uint8_t> reply;
    // The bytes move to a local before any script runs, so reply_ is empty if a handler leads to
    // more data being appended.
    reply.swap(reply_);
    if (replyTooLong_) {
        const char* uri = url_.Data() ? url_.Data() : "";
        ReportStatus("error", "NetConnection.Call.Failed", "HTTP: Failed", uri);
        if (postedBatches > 0) --postedBatches;
        return;
    }
    ReadReply(reply.data(), static_cast<int32_t>(reply.size()));
}

void CallResponder::ReadReply(const uint8_t* data, int32_t length) {
    if (length < 7) return;
    if (postedBatches > 0) --postedBatches;
    if (!player_ || player_->scriptAbort || !object_) return;
    SecurityScope scope;
    // Handlers called below run in the security context entered for object_, not in whatever
    // context was current when the reply arrived.
    scope.EnterForObject(player_, object_);
    AmfCodec codec;
    codec.InitReader(data, length, player_, true);
    ByteBuffer& b = codec.buffer;
    uint32_t version = b.ReadU16();
    if (version > 0) {
        ReportStatus("error", "NetConnection.Call.BadVersion", "", "");
        return;
    }
    // The values stay where the collector sees them until every delivery is done.
    ValueArray held(player_->GetCollector());
    uint32_t headerCount = b.ReadU16();
    // The count comes from the server, so the loop also stops at the first read past the end.
    for (uint32_t i = 0; i < headerCount && !b.error; ++i) {
        std::string name;
        if (!ReadText(&b, &name)) break;
        uint32_t mustUnderstand = b.ReadU8();
        b.ReadU32();  // the value's length: the value is read as it comes
        AmfSlot slot;
        player_->InternName(&slot.name, "$");
        codec.Transfer(&slot, false);
        if (b.error) break;
        if (!held.Push(slot.value.Resolved())) break;
        // A header is delivered like a call: its name is the target, and without a slash it names
        // a method of object_ itself.
        bool handled = DeliverToTarget(name.c_str(), slot.value.Resolved(), kHeader);
        // Headers are handled before any body is read, so a required header that nobody takes
        // stops the reply with no body delivered.
        if (!handled && mustUnderstand == 1) {
            ReportStatus("error", "Client.Header.MustUnderstand", name.c_str(), "");
            return;
        }
    }
    if (b.error) return;
    uint32_t bodyCount = b.ReadU16();
    for (uint32_t i = 0; i < bodyCount && !b.error; ++i) {
        std::string target, responseUri;
        if (!ReadText(&b, &target) || !ReadText(&b, &responseUri)) break;
        b.ReadU32();
        AmfSlot slot;
        codec.Transfer(&slot, false);
        if (b.error) break;
        if (!held.Push(slot.value.Resolved())) break;
        DeliverToTarget(target.c_str(), slot.value.Resolved(), kBody);
        // A handler may have caused a script abort; the remaining bodies are then left
        // undelivered.
        if (player_->scriptAbort) break;
    }
    codec.ClearReferences();
}

bool CallResponder::DeliverToTarget(const char* target, ScriptValue value, int32_t) {
    if (!target || !object_ || !owner_) return false;
    std::string text(target);
    std::string path, method = text;
    // "/1/onResult" splits into path "/1" and method "onResult", and "/onStatus" into "/" and
    // "onStatus". Without a slash the path is empty and object_ receives the call.
    size_t slash = text.rfind('/');
    if (slash != std::string::npos) {
        // The path keeps at least its first character ("/1" of "/1/onResult").
        path = text.substr(0, slash > 0 ? slash : 1);
        method = text.substr(slash + 1);
    }
    enum { kResult, kStatus, kError, kCall } delivery = kCall;
    if (method == "onResult") {
        delivery = kResult;
    } else if (method == "onStatus") {
        delivery = kStatus;
        // A status whose level member is "error" counts as an error. The receiver's onStatus is
        // still tried first; the difference is that an unhandled one goes on to the connection.
        if (ScriptObject* o = value.GetObjectPointer()) {
            ScriptValue level;
            CharBuffer levelText;
            if (player_->GetMemberByName(o, "level", &level, 0, nullptr)) player_->ValueToCharBuffer(level.Resolved(), &levelText);
            if (levelText.Data() && std::strcmp(levelText.Data(), "error") == 0) delivery = kError;
        }
    } else if (method == "onError") {
        delivery = kError;
    }
    if (method.empty()) return false;

    ScriptObject* receiver = object_;
    ScriptObject* pendingResponder = nullptr;
    if (!path.empty()) {
        receiver = player_->ResolveTarget(object_, path.c_str(), 0);
        // The server speaks for this connection's movie only: no clip that movie may not script.
        if (receiver && !player_->CanAccessObject(receiver, 0)) return false;
        if (!receiver) {
            // A path that resolves to no object is taken as the number of a waiting call: "/1"
            // asks the owner for responder 1. Zero, trailing characters after the digits and
            // values beyond 32 bits are turned down.
            const char* last = std::strrchr(path.c_str(), '/');
            const char* digits = last ? last + 1 : path.c_str();
            char* end = nullptr;
            unsigned long id = std::strtoul(digits, &end, 10);
            if (!*digits || (end && *end) || id == 0 || id > 0xFFFFFFFFul) return false;
            pendingResponder = owner_->TakePendingResponder(static_cast<uint32_t>(id));
            if (!pendingResponder) return false;
            receiver = pendingResponder;
        }
    }
    std::vector<ScriptValue> args;
    ValueArray elements(player_->GetCollector());
    // Results, statuses and errors pass the value whole as the single argument. For other methods
    // the value is read as an array whose elements become the arguments, so [3, "a"] calls the
    // method with two; a value that is not an object gives none.
    if (delivery != kCall) {
        args.push_back(value);
    } else if (ScriptObject* array = value.GetObjectPointer()) {
        int32_t n = array->GetLength();
        for (int32_t i = 0; i < n && i < 0xFFFF; ++i) {
            ScriptValue item;
            player_->GetMemberByName(array, std::to_string(i).c_str(), &item, 0, nullptr);
            // args is a plain vector, so elements holds the values where the collector sees them
            // until the call returns.
            if (!elements.Push(item.Resolved())) break;
            args.push_back(item.Resolved());
        }
    }
    bool handled = false;
    if (HasScriptMethod(player_, receiver, method.c_str())) {
        CallScriptEvent(player_, receiver, method.c_str(), args.data(), static_cast<int32_t>(args.size()));
        handled = true;
    } else if (delivery == kError) {
        // An error nobody took goes to the connection's onStatus, then to System's.
        owner_->SendStatus(nullptr, nullptr, value);
        handled = true;
    }
    // TakePendingResponder passed its reference on to this method, so a return added between there
    // and here would have to release it too.
    if (pendingResponder) ReleaseObjectRef(pendingResponder);
    return handled;
}

// Builds a status object and delivers it as if the server had sent it. With no path in "onStatus"
// it goes to object_, and a level of "error" that finds no handler goes on to the connection.
// Nothing is reported while the player is being destroyed.
void CallResponder::ReportStatus(const char* level, const char* code, const char* description, const char* details) {
    if (!player_ || !object_ || !owner_ || player_->destroying) return;
    ScriptValue info;
    info.ReplaceWithNewObject(player_);
    ScriptObject* o = info.GetObjectPointer();
    if (!o) return;
    player_->AttachClassByName(o, "Object", false);
    SetTextMember(player_, o, "level", level ? level : "status");
    SetTextMember(player_, o, "code", code ? code : "");
    SetTextMember(player_, o, "description", description ? description : "");
    SetTextMember(player_, o, "details", details ? details : "");
    DeliverToTarget("onStatus", info, kBody);
    info.Clear();
}

void CallResponder::Finish() {
    closed = true;
    // Sends the calls still queued, if there are any, before the closing status with its empty
    // code is reported.
    SendRequest();
    ReportStatus("status", "", "", "");
}

}  // namespace tvx
