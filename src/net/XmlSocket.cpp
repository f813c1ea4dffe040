/*
 * Connects a script object to a TCP server and passes zero-ended messages in both directions. The
 * native connect call drops any earlier socket, checks port and host, and then either opens a
 * socket at once or hands a request to LoadRequest::Authorize, whose answer comes to
 * ConnectDeferred. The script object holds the socket in its native data word and the socket
 * points back through object; Detach and Finalize cut that link before they release the socket.
 * Received bytes gather in message_ until a zero byte and then reach the script as onData.
 */
#include "net/XmlSocket.h"

#include <cstring>

#include "core/CharBuffer.h"
#include "core/MemoryHeap.h"
#include "core/TextEncoding.h"
#include "script/ScriptEvents.h"
#include "sys/SocketPoller.h"
#include "net/DeferredLoadRequest.h"
#include "net/ParsedUrl.h"
#include "net/SecurityContext.h"
#include "net/SecurityScope.h"
#include "net/UrlHelpers.h"
#include "player/CorePlayer.h"
#include "script/NativeBinding.h"
#include "script/ScriptObject.h"

namespace tvx {

namespace {

// A deferred connection: the object it is for (weakly: a collected object is connected no more) and
// the port.
class SocketConnectRequest : public DeferredLoadRequest {
public:
    // The port is kept apart from the url because ConnectDeferred cuts the url down to its host.
    SocketConnectRequest(CorePlayer* p, SecurityContext* c, const char* requester, const char* url, int32_t m,
                         ScriptObject* object, int32_t port)
        : DeferredLoadRequest(p, c, &XmlSocket::ConnectDeferred, requester, url, requester, url, m),
          target(p->GetCollector(), object),
          socketPort(port) {}
    CollectorWeakRef target;
    int32_t socketPort;
};

uint32_t ObjectWord(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// A movie host of this machine or its network may reach such hosts; any other may not, by name.
bool IsLocalHostText(const char* host) {
    uint32_t address = 0;
    // The prefix test alone would accept "localhost.example"; the zero at index 9, right after the
    // nine letters, leaves just the exact name.
    if (StartsWithNoCase(host, "localhost") && host[9] == 0) return true;
    // Other names are not resolved here, so apart from localhost only a dotted address can count
    // as local.
    return SocketPoller::ParseDottedAddress(host, &address) && SocketPoller::IsLocalNetworkAddress(address);
}

// The version of the object's own context comes first; the player's current one is used when there
// is no context or its version is not above 0.
int VersionOf(CorePlayer* player, ScriptObject* object) {
    SecurityContext* context = object != nullptr ? object->GetSecurityContext() : nullptr;
    return context != nullptr && context->Version() > 0 ? context->Version() : player->CurrentVersion();
}

// Its negation is the refuseLocal argument of Open. An object without a context or URL text counts
// as local.
bool MovieHostIsLocal(ScriptObject* object) {
    SecurityContext* context = object != nullptr ? object->GetSecurityContext() : nullptr;
    const char* url = context != nullptr ? context->Url().Text() : nullptr;
    if (url == nullptr) return true;
    CharBuffer host(url);
    ExtractUrlHost(SchemeList::Network(), &host, true);
    return IsLocalHostText(host.Data() != nullptr ? host.Data() : "");
}

}  // namespace

XmlSocket::XmlSocket(CorePlayer* player, ScriptObject* o) : AsyncSocket(player), object(o), player_(player) {}

XmlSocket::~XmlSocket() { FreeMemory(message_); }

// The kind is tested before the cast, since the word of an object of another kind is no XmlSocket.
// Detach leaves the kind in place and sets the word to 0, which stands for no socket.
XmlSocket* XmlSocket::OfObject(ScriptObject* object) {
    if (object == nullptr || object->nativeKind != kNativeKindXmlSocket) return nullptr;
    return static_cast<XmlSocket*>(WordToPointer(object->Extension()->nativeData.word));
}

bool XmlSocket::Open(CorePlayer* player, ScriptObject* object, const char* host, int32_t port, bool refuseLocal) {
    XmlSocket* socket = new XmlSocket(player, object);
    object->nativeKind = kNativeKindXmlSocket;
    object->SetNativeData(ObjectWord(socket));
    object->SetNativeFinalizer(&XmlSocket::Finalize);
    // The object is already bound at this point, so a failed start has to go through Detach, which
    // undoes the link and releases the socket.
    if (!socket->Connect(host, port, refuseLocal)) {
        socket->Detach();
        return false;
    }
    return true;
}

void XmlSocket::Detach() {
    // The word is cleared only if it still names this socket, so another socket bound to the
    // object since then keeps its place.
    if (object != nullptr && OfObject(object) == this) object->SetNativeData(0);
    object = nullptr;
    Release();
}

void XmlSocket::Finalize(ScriptObject*, uint32_t nativeData) {
    XmlSocket* socket = static_cast<XmlSocket*>(WordToPointer(nativeData));
    // Detach left a 0 here if it ran earlier, so a socket that was let go is not released a second
    // time.
    if (socket == nullptr) return;
    // The object is going: the socket closes without a word to it.
    socket->object = nullptr;
    socket->Release();
}

void XmlSocket::ConnectDeferred(DeferredLoadRequest* request, bool allowed) {
    SocketConnectRequest* r = static_cast<SocketConnectRequest*>(request);
    ScriptObject* object = static_cast<ScriptObject*>(r->target.Target());
    CorePlayer* player = r->player;
    // The decision may come after the object was collected or while the player is being destroyed;
    // no event is sent then.
    if (object == nullptr || player == nullptr || player->destroying) return;
    SecurityScope scope;
    scope.Enter(player, r->context);
    if (allowed) {
        CharBuffer host(r->url);
        ExtractUrlHost(SchemeList::Network(), &host, true);
        if (Open(player, object, host.Data() != nullptr ? host.Data() : "", r->socketPort, !MovieHostIsLocal(object)))
            return;
    }
    // Reached for a refusal as well as for a socket that could not be started, so the script
    // cannot tell them apart.
    ScriptValue no;
    no.SetBool(0);
    CallScriptEvent(player, object, "onConnect", &no, 1);
}

void XmlSocket::OnConnect(bool failed) {
    ScriptValue success;
    success.SetBool(!failed);
    CallScriptEvent(player_, object, "onConnect", &success, 1);
}

void XmlSocket::OnClose() { CallScriptEvent(player_, object, "onClose", nullptr, 0); }

// One block may hold several messages or part of one: the bytes a, 0, b deliver "a" and leave "b"
// in message_ for the next call.
void XmlSocket::OnReceive(bool error, const uint8_t* data, int32_t count) {
    if (error || object == nullptr || player_->destroying) return;
    for (int32_t i = 0; i < count; ++i) {
        if (data[i] == 0) {
            DeliverMessage();
            // The script may have closed the socket or let go of it.
            if (object == nullptr || closed || Released()) return;
            continue;
        }
        // Room for the byte and two zero bytes after the message: a UTF-16 message ends at a zero pair.
        if (length_ + 2 >= capacity_) {
            if (length_ + 2 >= kMaxMessage) {
                // A peer that never ends its message gets no more of the player's memory.
                length_ = 0;
                SetState(kClosed, false);
                return;
            }
            // Capacity starts at 1024 and doubles up to the limit. With 1024, a byte at length
            // 1021 still fits and the two zeros take 1022 and 1023; at length 1022 the buffer
            // grows to 2048 first.
            int32_t grown = capacity_ < 1024 ? 1024 : capacity_ * 2;
            if (grown > kMaxMessage) grown = kMaxMessage;
            uint8_t* bigger = static_cast<uint8_t*>(AllocateMemory(static_cast<size_t>(grown)));
            if (bigger == nullptr) {
                SetState(kClosed, false);
                return;
            }
            if (length_ > 0) std::memcpy(bigger, message_, static_cast<size_t>(length_));
            // The old buffer is given up only when the new one holds its bytes. After a failed
            // allocation it stays with the socket and the destructor frees it.
            FreeMemory(message_);
            message_ = bigger;
            capacity_ = grown;
        }
        message_[length_++] = data[i];
    }
}

void XmlSocket::DeliverMessage() {
    // No data byte has come yet, so there is no buffer: a zero byte at the very start is an empty
    // message.
    if (message_ == nullptr) {
        DeliverData("");
        return;
    }
    message_[length_] = 0;
    message_[length_ + 1] = 0;
    const char* bytes = reinterpret_cast<const char*>(message_);
    int version = VersionOf(player_, object);
    char* text = nullptr;
    // From version 6 on, a leading FE FF or FF FE chooses the UTF-16 byte order, and the + 2
    // leaves that mark out of the text.
    if (version >= 6 && length_ >= 2 && message_[0] == 0xFE && message_[1] == 0xFF) {
        text = ConvertToUtf8(bytes + 2, kEncodingUtf16BigEndian);
    } else if (version >= 6 && length_ >= 2 && message_[0] == 0xFF && message_[1] == 0xFE) {
        text = ConvertToUtf8(bytes + 2, kEncodingUtf16LittleEndian);
    } else if (version >= 6) {
        SecurityScope scope;
        scope.EnterForObject(player_, object);
        text = player_->ReadUseCodepage() ? ConvertToUtf8(bytes, kEncodingSystemCodePage) : nullptr;
    }
    // Reset before the handler runs, since the script may let go of the socket in it. The bytes
    // themselves stay in message_ for DeliverData.
    length_ = 0;
    DeliverData(text != nullptr ? text : bytes);
    FreeMemory(text);
}

void XmlSocket::DeliverData(const char* text) {
    ScriptValue value;
    value.SetString(player_, text, VersionOf(player_, object));
    CallScriptEvent(player_, object, "onData", &value, 1);
}

// ---- native class 400 ----

namespace {

// True means that the connection was started or awaits a decision; whether it succeeded is told
// later by onConnect.
bool Connect(NativeCall* call, ScriptObject* self) {
    CorePlayer* player = call->player;
    // The earlier socket goes first, so a call that then fails on its port or host has still ended
    // the old connection.
    if (XmlSocket* old = XmlSocket::OfObject(self)) old->Detach();
    double number = ScriptValue::ToNumber(call->args[1], 0, player);
    // The negated comparison also refuses NaN. 0 and 65535 pass, -1 and 65536 do not, and the cast
    // below then turns 80.5 into 80.
    if (!(number <= 65535.0) || number < 0) return false;
    int32_t port = static_cast<int32_t>(number);
    SecurityContext* context = self->GetSecurityContext();
    const char* movieUrl = context != nullptr ? context->Url().Text() : nullptr;
    if (movieUrl == nullptr || *movieUrl == 0) return false;
    CharBuffer host;
    bool given = !call->args[0].IsNullOrUndefined();
    if (given) {
        player->ValueToCharBuffer(call->args[0], &host);
        given = host.Length() > 0;
    }
    if (!given) {
        host.SetText(movieUrl);
        ExtractUrlHost(SchemeList::Network(), &host, true);
    }
    const char* hostText = host.Data() != nullptr ? host.Data() : "";
    // This address serves only for the check and is not opened here.
    CharBuffer checked("http://");
    checked.AppendText(hostText);
    if (!IsUrlAllowed(checked.Data(), context, player, nullptr)) return false;
    bool refuseLocal = !MovieHostIsLocal(self);
    // Only a host that was left out or empty takes the short way. The same host written out, or a
    // port such as 80, goes through Authorize.
    if (!given && port >= 1024) return XmlSocket::Open(player, self, hostText, port, refuseLocal);
    CharBuffer url("xmlsocket://");
    url.AppendText(hostText);
    url.AppendChar(':');
    url.AppendInteger(port, 10);
    int32_t mode = context->UsesExactDomain() ? DeferredLoadRequest::kExact : DeferredLoadRequest::kExactAskLegacy;
    LoadRequest::Authorize(new SocketConnectRequest(player, context, movieUrl, url.Data(), mode, self, port));
    return true;
}

// All arguments make up one message: "a" and "b" are queued as a, b and a single zero byte.
void Send(NativeCall* call, XmlSocket* socket, ScriptObject* self) {
    CorePlayer* player = call->player;
    int version = VersionOf(player, self);
    bool codepage = false;
    if (version >= 6) {
        SecurityScope scope;
        scope.EnterForObject(player, self);
        codepage = player->ReadUseCodepage();
    }
    for (int32_t i = 0; i < call->argc; ++i) {
        char* text = player->ValueToString(call->args[i]);
        if (text == nullptr) break;
        char* sent = codepage ? ConvertTextForVersion(text, 5) : nullptr;
        const char* bytes = sent != nullptr ? sent : text;
        // strlen leaves out the string's own zero, which would end the message between two
        // arguments. Both buffers are freed right after, so QueueBytes must be done with them when
        // it returns.
        socket->QueueBytes(reinterpret_cast<const uint8_t*>(bytes), std::strlen(bytes));
        FreeMemory(sent);
        FreeMemory(text);
    }
    socket->QueueByte(0);
    socket->Flush();
}

}  // namespace

// Method 0 connects, 1 sends and 2 closes; the last two do nothing without a bound socket. A
// connect with other than two arguments leaves the result as it was.
void NativeXmlSocket(NativeCall* call) {
    ScriptObject* self = call->thisValue.GetObjectPointer();
    if (self == nullptr) return;
    switch (call->methodIndex) {
        case 0:
            if (call->argc != 2) return;
            call->result.ReplaceWithBool(Connect(call, self));
            return;
        case 1:
            if (XmlSocket* socket = XmlSocket::OfObject(self)) Send(call, socket, self);
            return;
        case 2:
            if (XmlSocket* socket = XmlSocket::OfObject(self)) {
                // Quietly: an open connection closes without onClose, one being made fails with onConnect.
                socket->SetState(BufferedSocketJob::kClosed, true);
                socket->Detach();
            }
            return;
        default:
            return;
    }
}

}  // namespace tvx
