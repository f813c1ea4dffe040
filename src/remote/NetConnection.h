// Stand-ins for NetConnection as the frame routine walks it: the per-tick service steps, the fields the
// walk reads, and the player's list of connections. The server-connection subsystem replaces them.
#pragma once

namespace tvx {

class NetSession;
class NetStream;
class ScriptObject;

// A batch of remote calls waiting to be sent as one request.
class CallResponder {
public:
    CallResponder() = default;
    virtual ~CallResponder() = default;
    CallResponder(const CallResponder&) = delete;
    CallResponder& operator=(const CallResponder&) = delete;

    virtual void SendRequest() {}
};

class NetConnection {
public:
    NetConnection() = default;
    virtual ~NetConnection() = default;
    NetConnection(const NetConnection&) = delete;
    NetConnection& operator=(const NetConnection&) = delete;

    // The service steps of one tick, in the order the frame routine calls them.
    virtual void HoldScriptObjects() {}
    virtual void HandleResponse() {}
    virtual void DrainStreams() {}
    virtual void Service() {}
    // True when a stream did work (its video may have changed).
    virtual bool PumpStreams() { return false; }
    virtual bool IsConnected() const { return false; }
    // "NetConnection.Connect.Failed" (false) to the script object.
    virtual void ReportConnectResult(bool /*succeeded*/) {}
    // "NetConnection.Connect.Closed" to the script object.
    virtual void ReportClosed() {}
    virtual void ReleaseHeldValues() {}

    ScriptObject* scriptObject = nullptr;
    NetSession* session = nullptr;
    // Made for HTTP remote calls (an address that is not rtmp:, rtmpt: or rtmps:): no session to service.
    bool httpRemoting = false;
    // Connected with a null address: streams play local files without a server.
    bool nullAddress = false;
    // The first of the connection's NetStreams (linked through NetStream::nextOfConnection).
    NetStream* streams = nullptr;
    // Remote calls made since the last tick, sent as one request.
    CallResponder* pendingCalls = nullptr;
    NetConnection* next = nullptr;
};

// The player's connections, newest last.
struct NetConnectionList {
    NetConnection* head = nullptr;

    void Append(NetConnection* connection) {
        NetConnection** link = &head;
        while (*link) link = &(*link)->next;
        connection->next = nullptr;
        *link = connection;
    }
    // Deletes every connection (reset and destruction).
    void CloseAll() {
        while (NetConnection* c = head) {
            head = c->next;
            delete c;
        }
    }
};

}  // namespace tvx
