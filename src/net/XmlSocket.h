// The native side of XMLSocket: a TCP connection exchanging messages ended by a zero byte, in both
// directions, whose events reach the script object on the user-interface thread.
//
// An XMLSocket object has at most one XmlSocket (native kind 1, the socket as native data, a finalizer
// that aborts it). Connections to the movie's own host on ports from 1024 up start at once; every other
// one is first decided by the sandbox and the socket policy files. A message may hold at most 16 MB: a
// peer that never sends the zero byte is closed past that, with onClose. A host name that resolves to an
// address of this machine or its network is refused unless the movie itself came from such a host, so
// that a name server cannot turn a movie against the network it plays in.
#pragma once
#include <cstdint>

#include "host/AsyncSocket.h"

namespace tvx {

class CorePlayer;
class DeferredLoadRequest;
class ScriptObject;

constexpr uint8_t kNativeKindXmlSocket = 1;

class XmlSocket : public AsyncSocket {
public:
    static constexpr int32_t kMaxMessage = 16 << 20;

    XmlSocket(CorePlayer* player, ScriptObject* object);
    ~XmlSocket() override;

    // Binds a new socket to the object and starts its connection; false (nothing bound) when none
    // could be started.
    static bool Open(CorePlayer* player, ScriptObject* object, const char* host, int32_t port, bool refuseLocal);
    // The socket bound to an object, or null.
    static XmlSocket* OfObject(ScriptObject* object);
    // The object lets go of the socket, which closes without events and is deleted.
    void Detach();
    // Callback of a deferred connection.
    static void ConnectDeferred(DeferredLoadRequest* request, bool allowed);
    static void Finalize(ScriptObject* object, uint32_t nativeData);

    void OnClose() override;
    // The movie that opened the socket is gone: it closes without events, as when collected.
    void OnOwnerReset() override { Detach(); }
    void OnConnect(bool failed) override;
    void OnReceive(bool error, const uint8_t* data, int32_t count) override;

    ScriptObject* object;

private:
    void DeliverMessage();
    void DeliverData(const char* text);

    CorePlayer* player_;
    uint8_t* message_ = nullptr;
    int32_t length_ = 0;
    int32_t capacity_ = 0;
};

}  // namespace tvx
