/*
 * Lets movies in separate players call each other's methods through one shared block, which holds
 * a list of connected names and an area for one message at a time. Connect and the closing methods
 * keep this player's listener records and the shared name list in step, while QueueSend only
 * stores a message locally. DeliverPending moves everything: under the lock it takes a message
 * addressed to a listener here and puts the oldest queued one into the free area, then after
 * unlocking it runs Deliver and ReportStatus. The block is touched only between a successful Lock
 * and its Unlock. LocalConnectionShm supplies that lock and the block; without a block each Lock
 * returns 0 and the operations that need it give up.
 */
#include "net/LocalConnectionManager.h"

#include <cstring>

#include "core/CString.h"
#include "core/ValueArray.h"
#include "net/SecurityContext.h"
#include "net/SecurityScope.h"
#include "net/UrlHelpers.h"
#include "player/CorePlayer.h"
#include "remote/AmfCodec.h"
#include "script/ScriptObject.h"
#include "sys/SharedMailbox.h"
#include "sys/SystemClock.h"

namespace tvx {

namespace LocalConnectionBlock {

// Reads a 32-bit value lowest byte first, one byte at a time, so the offset needs no alignment.
// Bytes 0x10 0x27 0x00 0x00 give 0x2710, which is 10000.
uint32_t Word(const uint8_t* block, uint32_t at) {
    return block[at] | static_cast<uint32_t>(block[at + 1]) << 8 | static_cast<uint32_t>(block[at + 2]) << 16 |
           static_cast<uint32_t>(block[at + 3]) << 24;
}

// Writes the byte order that Word reads: 0x2710 is stored as 0x10, 0x27, 0, 0.
void SetWord(uint8_t* block, uint32_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) block[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Makes an empty block: the marker that LocalConnectionShm tests for, no message (length 0) and a
// name list that ends at its first byte. A block shorter than kSize is left untouched.
void Initialise(uint8_t* block, size_t size) {
    if (size < kSize) return;
    SetWord(block, kMarkerAt, 1);
    SetWord(block, kSecondWordAt, 1);
    SetWord(block, kTimeAt, 0);
    SetWord(block, kLengthAt, 0);
    block[kListAt] = 0;
}

namespace {

// The length of the string at `at` without its zero, or -1 when it runs to the block's end unended.
int32_t StringLength(const uint8_t* block, uint32_t at) {
    for (uint32_t i = at; i < kSize; ++i)
        if (block[i] == 0) return static_cast<int32_t>(i - at);
    return -1;
}

// The entry of a name: its offset, and the bytes it takes with its suffix string. False when absent.
bool FindEntry(const uint8_t* block, const char* name, uint32_t* at, uint32_t* span, int32_t* digit) {
    // The list is a run of zero-terminated strings closed by an empty one. A name may be followed
    // by a second string that starts with "::" and a digit, and names compare without regard to
    // case.
    uint32_t p = kListAt;
    while (p < kSize && block[p] != 0) {
        int32_t n = StringLength(block, p);
        // A string with no zero before the end of the block means the list is broken, so the
        // search stops instead of reading past it.
        if (n < 0) return false;
        const char* text = reinterpret_cast<const char*>(block + p);
        uint32_t next = p + static_cast<uint32_t>(n) + 1;
        if (EqualsIgnoreCase(text, name)) {
            *at = p;
            *span = static_cast<uint32_t>(n) + 1;
            *digit = 1;
            // With the entry "a" followed by "::3", n is 1 and the span starts at 2; the suffix
            // has m = 3 and adds 4, so the span is 6 and the digit 3. A name without a suffix
            // keeps digit 1.
            if (next + 1 < kSize && block[next] == ':' && block[next + 1] == ':') {
                int32_t m = StringLength(block, next);
                if (m < 0) return false;
                if (m >= 3 && block[next + 2] >= '0' && block[next + 2] <= '9') *digit = block[next + 2] - '0';
                *span += static_cast<uint32_t>(m) + 1;
            }
            return true;
        }
        // A suffix of a name that did not match is stepped over on the next round as a string of
        // its own.
        p = next;
    }
    return false;
}

// Where the list's terminating empty string stands; kSize when the list runs unended to the end.
uint32_t ListEnd(const uint8_t* block) {
    uint32_t p = kListAt;
    while (p < kSize && block[p] != 0) {
        int32_t n = StringLength(block, p);
        if (n < 0) return kSize;
        p += static_cast<uint32_t>(n) + 1;
    }
    return p;
}

}  // namespace

// Returns 0 for an absent name, otherwise the entry's digit. Callers use it both as a presence
// test and as the listener's version.
int32_t FindName(const uint8_t* block, const char* name) {
    uint32_t at, span;
    int32_t digit;
    return FindEntry(block, name, &at, &span, &digit) ? digit : 0;
}

// Appends without looking for duplicates, so the caller must have checked with FindName under the
// same lock. It changes nothing when the name is empty, the list is unended or the entry does not
// fit.
bool AddName(uint8_t* block, const char* name) {
    uint32_t end = ListEnd(block);
    size_t n = std::strlen(name);
    // The name, its zero, "::3", its zero, and the list's new terminator.
    if (end >= kSize || n == 0 || end + n + 1 + 4 + 1 > kSize) return false;
    // The name starts on the old terminator, so the list is whole again only once the new one is
    // written. A three-letter name takes 3 + 1 + 4 = 8 bytes plus the terminator, hence a check
    // for 9.
    std::memcpy(block + end, name, n + 1);
    std::memcpy(block + end + n + 1, "::3", 4);
    block[end + n + 1 + 4] = 0;
    return true;
}

// Removes the name together with its suffix by sliding the rest of the list down over it. Offsets
// of later entries change, so none may be kept across this call.
bool RemoveName(uint8_t* block, const char* name) {
    uint32_t at, span;
    int32_t digit;
    if (!FindEntry(block, name, &at, &span, &digit)) return false;
    uint32_t end = ListEnd(block);
    // The moved part includes the terminator, so a well-formed list stays closed. An unended list
    // is moved up to the block's end.
    uint32_t tail = end < kSize ? end + 1 : kSize;
    std::memmove(block + at, block + at + span, tail - (at + span));
    // The move leaves the last span bytes of an unended list as stale copies; a zero at their
    // start cuts them off and closes the list.
    if (end >= kSize) block[kSize - span] = 0;
    return true;
}

}  // namespace LocalConnectionBlock

namespace LB = LocalConnectionBlock;

namespace {

// Length 0 is what marks the area as free; the message bytes themselves stay and are overwritten
// by the next send.
void FreeArea(uint8_t* block) {
    LB::SetWord(block, LB::kTimeAt, 0);
    LB::SetWord(block, LB::kLengthAt, 0);
}

// The finalizer of an object that called connect: its names go from the list when it is collected.
void DropDeadListenersFinalizer(ScriptObject* object, uint32_t) {
    CorePlayer* player = PlayerOfObject(object);
    if (player != nullptr && player->localConnections != nullptr) player->localConnections->ForgetObject(object);
}

// The first value of a message, when it is a string: its target name.
bool ReadTarget(CorePlayer* player, const uint8_t* bytes, uint32_t length, CharBuffer* out) {
    AmfCodec reader;
    reader.InitReader(bytes, static_cast<int32_t>(length), player, false);
    AmfSlot slot;
    reader.Transfer(&slot, true);
    // A damaged message and one whose first value is not a string are treated alike: there is no
    // target, and out is left as it was.
    if (reader.buffer.error || !slot.value.IsString()) return false;
    char* text = slot.value.Resolved().CopyText();
    out->SetText(text != nullptr ? text : "");
    if (text != nullptr) FreeMemory(text);
    return true;
}

}  // namespace

// Frees local records only and leaves the shared name list alone, so names have to be withdrawn by
// CloseAll beforehand. Popping the sends also releases the references held on their senders.
LocalConnectionManager::~LocalConnectionManager() {
    while (sendHead_ != nullptr) PopSend();
    while (LocalConnectionListener* l = listeners_) {
        listeners_ = l->next;
        delete l;
    }
}

// Records whose object has already been cleared by ForgetObject are skipped, so a result always
// has an object to deliver to.
LocalConnectionListener* LocalConnectionManager::FindListener(const char* name) const {
    for (LocalConnectionListener* l = listeners_; l != nullptr; l = l->next)
        if (l->object != nullptr && EqualsIgnoreCase(l->name.Data() != nullptr ? l->name.Data() : "", name)) return l;
    return nullptr;
}

bool LocalConnectionManager::HasListener(ScriptObject* object) const {
    for (LocalConnectionListener* l = listeners_; l != nullptr; l = l->next)
        if (l->object == object) return true;
    return false;
}

int32_t LocalConnectionManager::QueuedSends() const {
    int32_t n = 0;
    for (LocalConnectionSend* s = sendHead_; s != nullptr; s = s->next) ++n;
    return n;
}

// Registers one name per object, and only if no player has it listed. The record here and the
// entry in the block are made under the same lock, so other players never see one being half
// added.
bool LocalConnectionManager::Connect(ScriptObject* object, const char* fullName) {
    object->SetNativeFinalizer(DropDeadListenersFinalizer);
    // HasListener is tested first, so an object that already listens returns without taking a lock
    // that would then need releasing.
    if (HasListener(object) || Lock() == 0) return false;
    bool ok = LB::FindName(view_, fullName) == 0 && LB::AddName(view_, fullName);
    if (!ok) {
        // Names of connections that died without closing go with their objects' finalizers.
        Unlock();
        // A taken name and a full list both lead here. Collecting runs the finalizers of dead
        // objects, which reach ForgetObject and take their names out of the block, so the second
        // attempt may succeed where the first failed.
        if (GarbageCollector* gc = player_->GetCollector()) gc->Collect();
        // The lock was given up in between, so the name is searched for again: another player may
        // have added it meanwhile.
        if (Lock() == 0) return false;
        ok = LB::FindName(view_, fullName) == 0 && LB::AddName(view_, fullName);
    }
    if (ok) {
        LocalConnectionListener* l = new LocalConnectionListener;
        l->object = object;
        l->name.SetText(fullName);
        l->next = listeners_;
        listeners_ = l;
    }
    Unlock();
    return ok;
}

// The local record goes in any case. The result is true only if the name was also found and
// removed in the shared list, so a failed lock gives false although the object no longer listens.
bool LocalConnectionManager::CloseListener(ScriptObject* object) {
    for (LocalConnectionListener** link = &listeners_; *link != nullptr; link = &(*link)->next) {
        LocalConnectionListener* l = *link;
        if (l->object != object) continue;
        *link = l->next;
        bool removed = false;
        if (Lock() != 0) {
            removed = LB::RemoveName(view_, l->name.Data());
            Unlock();
        }
        delete l;
        return removed;
    }
    return false;
}

// One lock covers the whole loop. If it cannot be had, the records are still freed and their names
// stay behind in the block.
void LocalConnectionManager::CloseAll() {
    bool locked = Lock() != 0;
    while (LocalConnectionListener* l = listeners_) {
        listeners_ = l->next;
        if (locked && l->name.Data() != nullptr) LB::RemoveName(view_, l->name.Data());
        delete l;
    }
    if (locked) Unlock();
}

void LocalConnectionManager::ForgetObject(ScriptObject* object) {
    // The object is going away, so its pointer is cleared before anything else can look it up;
    // DropDeadListeners then treats a null object as the sign of a dead record.
    for (LocalConnectionListener* l = listeners_; l != nullptr; l = l->next)
        if (l->object == object) l->object = nullptr;
    DropDeadListeners();
}

// Removes records with a null object and their names. The lock is taken only when the first dead
// record turns up, and may nest inside one the caller holds, as it does in DeliverPending.
void LocalConnectionManager::DropDeadListeners() {
    bool locked = false;
    for (LocalConnectionListener** link = &listeners_; *link != nullptr;) {
        LocalConnectionListener* l = *link;
        if (l->object != nullptr) {
            link = &l->next;
            continue;
        }
        if (!locked) locked = Lock() != 0;
        if (locked && l->name.Data() != nullptr) LB::RemoveName(view_, l->name.Data());
        *link = l->next;
        delete l;
    }
    if (locked) Unlock();
}

// Copies the bytes and holds a counted reference on the sender, so it is still there when its
// status is reported. The size limit checked here is what lets DeliverPending copy the message
// into the area without a test of its own.
bool LocalConnectionManager::QueueSend(ScriptObject* sender, const uint8_t* bytes, int32_t length) {
    if (length <= 0 || static_cast<uint32_t>(length) > LB::kMaxMessage || player_ == nullptr) return false;
    LocalConnectionSend* s = new LocalConnectionSend(player_->GetCollector());
    s->bytes.assign(bytes, bytes + length);
    AddObjectRef(sender);
    s->senderWord = PointerToWord(sender);
    if (sendTail_ != nullptr)
        sendTail_->next = s;
    else
        sendHead_ = s;
    sendTail_ = s;
    return true;
}

// Unlinks the oldest send and releases its sender reference. A caller that still needs the sender
// must take its own reference first.
void LocalConnectionManager::PopSend() {
    LocalConnectionSend* s = sendHead_;
    if (s == nullptr) return;
    sendHead_ = s->next;
    if (sendHead_ == nullptr) sendTail_ = nullptr;
    ScriptObject* sender = static_cast<ScriptObject*>(WordToPointer(s->senderWord));
    s->senderWord = 0;
    if (sender != nullptr) ReleaseObjectRef(sender);
    delete s;
}

// Returns the digit stored with the name, or 0 both when nobody listens and when the lock cannot
// be had.
int32_t LocalConnectionManager::ListenerVersion(const char* name) {
    if (Lock() == 0) return 0;
    int32_t digit = LB::FindName(view_, name);
    Unlock();
    return digit;
}

// Calls the sender's onStatus with an object whose level is "status" or "error". Status means the
// target name was listed when the message was placed, not that the receiver accepted or ran it.
void LocalConnectionManager::ReportStatus(ScriptObject* sender, bool listed) {
    if (sender == nullptr || player_->scriptAbort) return;
    SecurityScope scope;
    scope.EnterForObject(player_, sender);
    ScriptValue info;
    info.ReplaceWithNewObject(player_);
    ScriptObject* o = info.GetObjectPointer();
    if (o == nullptr) return;
    player_->AttachClassByName(o, "Object", false);
    ScriptValue level;
    level.SetString(player_, listed ? "status" : "error", player_->CurrentVersion());
    o->SetMemberByName("level", level, 0);
    if (player_->PushValue(info)) {
        ScriptValue name;
        player_->InternName(&name, "onStatus");
        player_->CallMethodAndRun(sender, nullptr, name, 1, 0, nullptr, 0, 0);
        // The handler's return value is not used, but has to leave the operand stack.
        if (player_->OperandCount() > 0) player_->DropValue();
    }
    info.Clear();
}

// Handles at most one incoming and one outgoing message per call. Receiving comes first, so taking
// a message can free the area for a send in the same pass, and a message to a listener in this
// same player waits for a later call.
void LocalConnectionManager::DeliverPending() {
    if (listeners_ == nullptr && sendHead_ == nullptr) return;
    if (Lock() == 0) return;
    DropDeadListeners();
    uint8_t* b = view_;
    uint32_t now = LockTime();
    uint32_t length = LB::Word(b, LB::kLengthAt);
    if (length > LB::kMaxMessage) {
        // Not a length any player writes: the area is corrupt.
        FreeArea(b);
        length = 0;
    }
    // Unsigned subtraction keeps the age right when the millisecond clock wraps: written at
    // 4294967290 and read at 5, the age is 11.
    if (length != 0 && now - LB::Word(b, LB::kTimeAt) > LB::kStaleMs) {
        // Nobody took it within 5 s: its listener is dead, and so is its name.
        CharBuffer target;
        if (ReadTarget(player_, b + LB::kMessageAt, length, &target) && target.Data() != nullptr)
            LB::RemoveName(b, target.Data());
        FreeArea(b);
        length = 0;
    }
    ScriptObject* receiver = nullptr;
    std::vector<uint8_t> incoming;
    if (length != 0 && listeners_ != nullptr) {
        CharBuffer target;
        if (ReadTarget(player_, b + LB::kMessageAt, length, &target) && target.Length() > 0) {
            // A message for somebody else is left in place, and its nonzero length then keeps this
            // player's own send queued.
            if (LocalConnectionListener* l = FindListener(target.Data())) {
                receiver = l->object;
                // The message is copied out because the area is freed at once and another player
                // may overwrite it after the unlock.
                incoming.assign(b + LB::kMessageAt, b + LB::kMessageAt + length);
                FreeArea(b);
                length = 0;
            }
        }
    }
    ScriptObject* sender = nullptr;
    bool listed = false;
    if (length == 0 && sendHead_ != nullptr) {
        LocalConnectionSend* s = sendHead_;
        LB::SetWord(b, LB::kTimeAt, now);
        LB::SetWord(b, LB::kLengthAt, static_cast<uint32_t>(s->bytes.size()));
        std::memcpy(b + LB::kMessageAt, s->bytes.data(), s->bytes.size());
        CharBuffer target;
        // The target is read back from the bytes just placed and looked up in the list. An
        // unlisted target frees the area at once, so it is not blocked until the message goes
        // stale.
        listed = ReadTarget(player_, b + LB::kMessageAt, static_cast<uint32_t>(s->bytes.size()), &target) &&
                 target.Data() != nullptr && LB::FindName(b, target.Data()) != 0;
        if (!listed) FreeArea(b);
        sender = static_cast<ScriptObject*>(WordToPointer(s->senderWord));
        // PopSend drops the queue's reference, so this one carries the sender through to
        // ReportStatus.
        if (sender != nullptr) AddObjectRef(sender);
        PopSend();
    }
    Unlock();
    // Script runs only now, with every other player free to go on.
    if (receiver != nullptr) {
        AddObjectRef(receiver);
        Deliver(receiver, incoming);
        ReleaseObjectRef(receiver);
    }
    if (sender != nullptr) {
        ReportStatus(sender, listed);
        ReleaseObjectRef(sender);
    }
}

// Gives the name by which an object's movie is known to the other side: "localhost" for a local
// file, an empty URL or no context, otherwise the URL's host in the exact or the broader form.
// Returns false when no host can be read.
bool LocalConnectionDomain(CorePlayer* player, ScriptObject* object, bool exact, CharBuffer* out) {
    SecurityContext* context = object != nullptr ? object->GetSecurityContext() : nullptr;
    if (context == nullptr) context = player->currentContext;
    const ParsedUrl* url = context != nullptr ? &context->Url() : nullptr;
    if (url == nullptr || url->IsLocalFile() || url->IsEmpty()) {
        out->SetText("localhost");
        return true;
    }
    UrlHostKey hosts;
    hosts.Set(url->Text());
    const CharBuffer& host = hosts.Host(exact);
    out->SetText(host.Data() != nullptr ? host.Data() : "");
    return out->Length() > 0;
}

namespace {

// The text of a string value, empty for anything else.
void TextOf(const ScriptValue& v, CharBuffer* out) {
    char* text = v.IsString() ? v.Resolved().CopyText() : nullptr;
    out->SetText(text != nullptr ? text : "");
    if (text != nullptr) FreeMemory(text);
}

// A missing URL counts as secure, so a receiver without a context is held to the stricter rule.
bool UrlIsSecure(const SecurityContext* context) {
    const char* url = context != nullptr ? context->Url().Text() : nullptr;
    return url == nullptr || StartsWithNoCase(url, "https:");
}

}  // namespace

// Reads the message header, decides whether the receiver accepts the sender, then reads the
// arguments and calls the method. It runs with the lock released, because both the permission
// handler and the method are script.
void LocalConnectionManager::Deliver(ScriptObject* receiver, const std::vector<uint8_t>& message) {
    AmfCodec reader;
    reader.InitReader(message.data(), static_cast<int32_t>(message.size()), player_, false);
    AmfSlot target, domainSlot, third;
    reader.Transfer(&target, true);
    reader.Transfer(&domainSlot, true);
    CharBuffer domain;
    TextOf(domainSlot.value, &domain);
    if (reader.buffer.error || domain.Length() == 0) return;
    int32_t version = 1;
    bool exactFlag = false, secureFlag = true;
    int32_t sandbox = -1, senderVersion = 0;
    CharBuffer senderPath;
    AmfSlot method;
    reader.Transfer(&third, true);
    // The header has three forms, told apart by where the method name, a string, appears. Target,
    // domain and method is version 1; two flags before the method make version 2; version 3 adds
    // the sandbox number, the movie version and, for a local-with-file sender, its path.
    if (third.value.IsString()) {
        method.value.InitCopy(third.value.Resolved());
    } else {
        exactFlag = player_->ValueToBoolean(third.value) != 0;
        AmfSlot secure, fifth;
        reader.Transfer(&secure, true);
        secureFlag = player_->ValueToBoolean(secure.value) != 0;
        reader.Transfer(&fifth, true);
        if (fifth.value.IsString()) {
            version = 2;
            method.value.InitCopy(fifth.value.Resolved());
        } else {
            version = 3;
            sandbox = ScriptValue::ToInteger(fifth.value);
            AmfSlot movieVersion;
            reader.Transfer(&movieVersion, true);
            senderVersion = ScriptValue::ToInteger(movieVersion.value);
            if (sandbox == SecurityContext::kLocalWithFile) {
                AmfSlot path;
                reader.Transfer(&path, true);
                TextOf(path.value, &senderPath);
            }
            reader.Transfer(&method, true);
        }
    }
    if (reader.buffer.error || !method.value.IsString()) return;

    SecurityContext* rc = receiver->GetSecurityContext();
    bool senderIsLocal = std::strcmp(domain.Data(), "localhost") == 0;
    // Exact comparison applies if either side asks for it, or if the receiver has no context. A
    // version 1 message carries no flag, so there only the receiver decides.
    bool exact = (version >= 2 && exactFlag) || rc == nullptr || rc->UsesExactDomain();
    if (!exact && version >= 2 && !senderIsLocal) {
        // The domain is wrapped in a URL so that UrlHostKey can reduce it to the same broader form
        // that LocalConnectionDomain gives for the receiver when exact is false.
        CharBuffer url("http://");
        url.AppendBuffer(domain);
        UrlHostKey hosts;
        hosts.Set(url.Data());
        domain.Assign(hosts.Host(false));
    }
    int32_t receiverVersion = rc != nullptr ? rc->Version() : 8;
    // A secure receiver facing a sender that did not set the secure flag. A "localhost" sender is
    // exempt while the receiver's version is 7 or lower: version 7 gives false, version 8 gives
    // true. Version 1 messages never count as insecure, since the flag starts out true.
    bool insecure = exact && UrlIsSecure(rc) && !secureFlag && (receiverVersion > 7 || !senderIsLocal);
    const char* handlerName =
        insecure && (rc == nullptr || rc->UsesExactDomain()) ? "allowInsecureDomain" : "allowDomain";

    SecurityScope scope;
    scope.EnterForObject(player_, receiver);
    int32_t receiverType = rc != nullptr ? rc->SandboxType() : SecurityContext::kLocalTrusted;
    bool deliver = false;
    ScriptValue handler;
    // A handler on the receiver replaces the default rules below. A false answer ends the
    // delivery, and a true one can still be overruled by the sandbox types of a version 3 message.
    if (player_->GetMemberByName(receiver, handlerName, &handler, 0, nullptr) && handler.Resolved().IsObject()) {
        ScriptValue d;
        d.SetString(player_, domain.Data(), player_->CurrentVersion());
        if (!player_->PushValue(d)) return;
        ScriptValue name;
        player_->InternName(&name, handlerName);
        player_->CallMethodAndRun(receiver, nullptr, name, 1, 0, nullptr, 0, 0);
        ScriptValue answer;
        if (player_->OperandCount() > 0) player_->PopValue(&answer);
        if (!player_->ValueToBoolean(answer)) return;
        deliver = true;
        if (version == 3) {
            if (sandbox == SecurityContext::kLocalWithFile &&
                (receiverType == SecurityContext::kLocalWithNetwork || receiverType == SecurityContext::kRemote))
                deliver = false;
            if (sandbox == SecurityContext::kLocalWithNetwork && receiverType == SecurityContext::kLocalWithFile)
                deliver = false;
            if (sandbox == SecurityContext::kRemote && receiverType == SecurityContext::kLocalWithFile) deliver = false;
            // A local movie that only reads files, talking with a remote one either way: its user may be
            // asked to trust it (the lock is no longer held here).
            if (sandbox == SecurityContext::kLocalWithFile && receiverType == SecurityContext::kRemote) {
                CharBuffer receiverDomain;
                LocalConnectionDomain(player_, receiver, true, &receiverDomain);
                player_->securityManager.RequestLocalTrust(senderPath.Data() != nullptr ? senderPath.Data() : "",
                                                           receiverDomain.Data() != nullptr ? receiverDomain.Data() : "",
                                                           false, senderVersion, receiverVersion);
            } else if (sandbox == SecurityContext::kRemote && receiverType == SecurityContext::kLocalWithFile) {
                // The receiver's context cannot be null here: without one its type was set to
                // local trusted, which does not match this branch.
                player_->securityManager.RequestLocalTrust(rc->Url().Text(), domain.Data(), false, receiverVersion,
                                                           senderVersion);
            }
        }
    } else {
        // Older messages do not tell their sandbox. A local sender is accepted at once, and any
        // other is treated as remote for the tests that follow.
        if (version < 3) {
            if (senderIsLocal) deliver = true;
            sandbox = SecurityContext::kRemote;
        }
        if (!deliver) {
            // The order matters: insecure and version 1 exact cases are refused first, then a
            // trusted local sender passes, then the sandbox types must be equal. Only two remote
            // movies get as far as comparing domains.
            if (insecure || (exact && version == 1)) {
                deliver = false;
            } else if (version == 3 && sandbox == SecurityContext::kLocalTrusted) {
                deliver = true;
            } else if (receiverType != sandbox) {
                deliver = false;
            } else if (sandbox != SecurityContext::kRemote) {
                deliver = true;
            } else {
                CharBuffer own;
                // The receiver's domain is taken with the same exact setting as the sender's, so
                // both are compared in the same form.
                deliver = LocalConnectionDomain(player_, receiver, exact, &own) &&
                          EqualsIgnoreCase(own.Data(), domain.Data());
            }
        }
    }
    // The permission handler may itself have caused script to be aborted, so this is checked again
    // before the method is called.
    if (!deliver || player_->scriptAbort) return;

    // Values read stay where the collector sees them until the call has taken them.
    ValueArray held(player_->GetCollector());
    // The slots are owned by this vector and deleted at the end, so no return may be added between
    // here and that loop.
    std::vector<AmfSlot*> arguments;
    while (!reader.buffer.error && reader.buffer.position < reader.buffer.limit && arguments.size() < 65536) {
        AmfSlot* a = new AmfSlot;
        reader.Transfer(a, false);
        arguments.push_back(a);
        if (!held.Push(a->value.Resolved())) break;
    }
    reader.ClearReferences();
    // All or nothing: after a read error or a failed Push, or with a slot missing from held, no
    // argument is pushed and the method is not called.
    bool complete = !reader.buffer.error && held.Count() == arguments.size();
    int32_t count = 0;
    for (AmfSlot* a : arguments) {
        if (complete && player_->PushValue(a->value.Resolved())) ++count;
    }
    if (complete) {
        CharBuffer methodText;
        TextOf(method.value, &methodText);
        ScriptValue name;
        player_->InternName(&name, methodText.Data());
        player_->CallMethodAndRun(receiver, nullptr, name, count, 0, nullptr, 0, 0);
        if (player_->OperandCount() > 0) player_->DropValue();
    }
    for (AmfSlot* a : arguments) delete a;
}

// The view is set only after the block has opened and its marker matched. Until then it is null,
// which makes Lock fail and turns connecting and delivering into no-ops.
LocalConnectionShm::LocalConnectionShm(CorePlayer* player) : LocalConnectionManager(player) {
    mailbox_ = new SharedMailbox;
    if (!mailbox_->Open("BrambletunFMDarav", "BrambletunMutexDarav", LB::kSize, LB::Initialise)) return;
    // A block some other format wrote is left alone, and this player goes without LocalConnection.
    if (LB::Word(mailbox_->Block(), LB::kMarkerAt) != 1) return;
    view_ = mailbox_->Block();
}

LocalConnectionShm::~LocalConnectionShm() {
    // Names are withdrawn here because the base destructor can no longer reach this class's Lock.
    // The view points into the mailbox's block, so it is cleared before the mailbox is deleted.
    if (view_ != nullptr) CloseAll();
    view_ = nullptr;
    delete mailbox_;
}

// Returns the nesting depth, or 0 when the lock was not obtained. Only the outermost call waits
// for the mailbox and records the time, so nested calls share one lock time.
int32_t LocalConnectionShm::Lock() {
    if (view_ == nullptr) return 0;
    if (nesting_ > 0) return ++nesting_;
    if (!mailbox_->Lock(kLockWaitMs)) {
        nesting_ = 0;
        return 0;
    }
    lockTime_ = MillisecondClock();
    nesting_ = 1;
    // The block may have changed hands since: a foreign marker now stops this player too.
    if (LB::Word(view_, LB::kMarkerAt) != 1) {
        mailbox_->Unlock();
        nesting_ = 0;
        return 0;
    }
    return 1;
}

// Returns the depth still held. The mailbox is released only when the depth drops from 1 to 0, and
// a call without a lock does nothing.
int32_t LocalConnectionShm::Unlock() {
    if (nesting_ < 2) {
        if (nesting_ == 1) mailbox_->Unlock();
        nesting_ = 0;
        return 0;
    }
    return --nesting_;
}

}  // namespace tvx
