// NetConnection, native class 2100: the script object's record that connects a movie to a media server
// through a NetSession, sends the connect command and remote calls, and brings the server's answers,
// status events and calls back to scripts once per frame on the user-interface thread.
//
// Contracts a caller relies on:
// - Records are deleted only by the frame routine's end-of-session check and by CloseAll, never from
//   inside one of their own events; an object that goes away (its finalizer) or a close only detaches the
//   record, which the next frame then deletes.
// - Status events do not nest: ReportConnectResult, ReportClosed and SendStatus do nothing while a status
//   event of the same connection runs.
// - Only the first answer to transaction 1 is the connect answer; later commands with id 1 are ordinary.
// - A server's call by path is resolved from level 0 and refused (the "_error" answer) when the
//   connection's movie may not script the target.
// - A connect answer that has not come connectDeadlineMs after the transport opened fails the connection.
// - What waits to be sent on the session's channels stays below kMaxOutgoingBytes plus one message each:
//   past it a call is refused (false, and its responder's onStatus gets "NetConnection.Call.Failed" at
//   the next frame), an answer to the server is dropped; the connection stays open.
#pragma once
#include <cstdint>
#include <vector>

#include "core/CharBuffer.h"
#include "core/GarbageCollector.h"
#include "remote/CallResponder.h"
#include "script/ScriptValue.h"

namespace tvx {

class CorePlayer;
class MessageBuffer;
class NetSession;
class NetStream;
class ScriptObject;
struct NativeCall;

class NetConnection {
public:
    // The info object of a call that failed, as its responder or a server hears it: an Object whose code is
    // "NetConnection.Call.Failed" and level "error". Empty when no object could be made.
    static void MakeCallFailedInfo(CorePlayer* player, ScriptValue* info);
    static constexpr uint8_t kNativeKind = 15;
    static constexpr int32_t kCommandsPerFrame = 16;
    static constexpr int32_t kMaxCommandValues = 64;
    // Calls and answers waiting to be sent (the session's bound): a server that stops reading would
    // otherwise make the movie keep every call in memory. At the bound call() answers false and sends
    // nothing.
    static constexpr uint64_t kMaxOutgoingBytes = 8u << 20;
    // Milliseconds from the transport opening to the connect answer (tests shorten it).
    static uint32_t connectDeadlineMs;

    explicit NetConnection(CorePlayer* player = nullptr);
    virtual ~NetConnection();
    NetConnection(const NetConnection&) = delete;
    NetConnection& operator=(const NetConnection&) = delete;

    static NetConnection* OfObject(ScriptObject* object);
    static void Finalize(ScriptObject* object, uint32_t nativeData);
    // The natives of class 2100: 200 constructor, 0 connect, 1 close, 2 call, 3 addHeader.
    static void Native(NativeCall* call);

    // The service steps of one tick, in the order the frame routine calls them.
    virtual void HoldScriptObjects();
    virtual void HandleResponse();
    // Each stream's commands from the server and its due data messages.
    virtual void DrainStreams();
    // Up to kCommandsPerFrame received shared-object messages (type 19) to their objects.
    virtual void Service();
    // True when a stream did work (its video may have changed).
    virtual bool PumpStreams();
    virtual bool IsConnected() const { return connected_; }
    // "NetConnection.Connect.Success" or "NetConnection.Connect.Failed" to the script object.
    virtual void ReportConnectResult(bool succeeded);
    // "NetConnection.Connect.Closed" to the script object, which is then detached.
    virtual void ReportClosed();
    virtual void ReleaseHeldValues();

    // onStatus of the object (or, for an error without one, of _global.System) with an information object
    // {code, level}; with info given, that object is passed as it is.
    void SendStatus(const char* code, const char* level, ScriptValue info);
    // Lets go of the script object and closes the session; the next frame deletes the record.
    void Detach();
    // Queues a message of that type on stream 0 of the connection's channel (shared objects use 19).
    // Past the session's bound it is dropped unless forced: a shared object's own protocol messages go
    // one at a time (each waits for the server's answer), and dropping one would leave it waiting for good.
    void SendMessage(uint8_t type, const uint8_t* bytes, int32_t length, bool force = false);
    // Decodes up to kMaxCommandValues values; when the first is a string naming a method that is not among
    // the forbidden names (compared ignoring case), calls it on the target with the others. True when a
    // method was found and called.
    bool InvokeHandler(const uint8_t* bytes, uint32_t length, ScriptObject* target, const char* const* forbidden,
                       int32_t forbiddenCount);
    // An address completed as connect completes it (short forms against the object's movie); false when
    // it cannot be.
    static bool CompleteUrl(const char* text, ScriptObject* object, CharBuffer* out);
    CorePlayer* Player() const { return player_; }

    // The streams' side: responders of their commands, calls from the server on a stream (a method of
    // the target, or of the clip a /path names), and the list of streams.
    uint32_t RegisterResponder(ScriptObject* responder);
    // The caller releases the reference it gets; null when no responder has that id.
    ScriptObject* TakeResponder(uint32_t id);
    bool CallPathOn(ScriptObject* target, const char* name, const ScriptValue* args, int32_t count, ScriptValue* result);
    void AddStream(NetStream* stream);
    void RemoveStream(NetStream* stream);

    // ---- the HTTP gateway ----
    // Makes the batch that collects the next calls (with copies of the current one's headers).
    CallResponder* MakeResponder(const char* url);
    // Whether a load's target object is this connection's (its replies come here).
    bool OwnsRequest(const ScriptObject* target) const;
    // The batch was posted: it waits for its reply and a successor collects (none once closed).
    void ResponderPosted(CallResponder* responder);
    // Reply bytes, end and failure of the load with that stream id.
    void OnReplyData(uint32_t streamId, const uint8_t* bytes, int32_t count);
    void OnReplyEnd(uint32_t streamId);
    void OnReplyFailed(uint32_t streamId, int32_t httpStatus);
    // The sandbox refused the oldest posted batch that has not started: its calls are prohibited.
    void OnCallProhibited();
    // The responder object of a pending call, taken out of the list with its count (the caller releases).
    ScriptObject* TakePendingResponder(uint32_t id);
    bool HasPostedBatches() const { return posted_ != nullptr; }
    // An HTTP-mode record whose object is gone and whose replies all came (the frame routine deletes it).
    bool GatewayFinished() const { return httpRemoting && !scriptObject && !pendingCalls && !posted_; }

    ScriptObject* scriptObject = nullptr;
    NetSession* session = nullptr;
    // Made for HTTP remote calls (an address that is not rtmp:, rtmpt: or rtmps:): no session to service.
    bool httpRemoting = false;
    // Connected with a null address: streams play local files without a server.
    bool nullAddress = false;
    // The first of the connection's NetStreams (linked through NetStream::nextOfConnection).
    NetStream* streams = nullptr;
    // Remote calls made since the last tick, sent as one request (HTTP mode).
    CallResponder* pendingCalls = nullptr;
    NetConnection* next = nullptr;
    // The completed address the session connects to.
    CharBuffer url;

private:
    struct PendingCall {
        ScriptObject* responder;  // holds a reference
        uint32_t id;
    };
    struct Address {
        CharBuffer host;
        int32_t port = -1;
        CharBuffer app;
    };
    static int32_t ProtocolOf(const char* text);
    // The address completed against the movie's own (a short form names the movie's host or localhost).
    static bool ResolveUrl(const char* text, ScriptObject* object, CharBuffer* out, Address* address);
    static bool Connect(NativeCall* call, ScriptObject* self);
    void Call(NativeCall* call);
    MessageBuffer* MakeConnectMessage(NativeCall* call, const Address& address, bool viaProxy);
    void ProcessCommand(const uint8_t* data, uint32_t length);
    // Calls the server's method on the connection object, or on the clip a path names; false when there
    // is no such method or the movie may not script its owner.
    bool CallPath(const char* name, const ScriptValue* args, int32_t count, ScriptValue* result);
    void DeliverResult(ScriptObject* responder, bool isResult, ScriptValue value);
    void Answer(uint32_t id, bool found, ScriptValue value);
    void SetConnectedMember(bool value);
    // False (nothing queued) past kMaxOutgoingBytes.
    bool Enqueue(const uint8_t* bytes, int32_t length);
    bool OutgoingFull();
    // A call refused at the bound: its responder (held until then) is answered at the next frame.
    void RefuseCall(ScriptObject* responder);
    void AnswerRefusedCalls();

    CorePlayer* player_;
    std::vector<PendingCall> pendingCalls_;
    // The responders above are often held by nothing else (a result object made for one call): the
    // collector finds them through this root over the list, kept in step by SyncPendingRoot.
    CollectorRoot pendingRoot_;
    void SyncPendingRoot();
    std::vector<ScriptObject*> refusedCalls_;
    CollectorRoot refusedRoot_;
    // Shared-object messages taken with the commands, waiting for Service (at most one frame's worth).
    std::vector<MessageBuffer*> sharedObjectMessages_;
    uint32_t transactionCounter_ = 1;
    bool connected_ = false;
    bool connectAnswered_ = false;
    bool inStatusEvent_ = false;
    // The movie connected the object again inside one of this record's status events.
    bool detachAfterStatus_ = false;
    // The session was made by connect (and goes to the player's closing list with the record).
    bool ownsSession_ = false;
    ScriptObject* held_ = nullptr;
    std::vector<ScriptObject*> heldStreams_;
    // Posted batches awaiting their replies, oldest first.
    CallResponder* posted_ = nullptr;
    // The object the gateway's loads target (kept while a batch holds it, after the record detached).
    ScriptObject* gatewayObject_ = nullptr;
    CallResponder* ResponderForStream(uint32_t streamId);
    void DropPosted(CallResponder* responder);
    void CallOverHttp(NativeCall* call);
    void AddHeaderOverHttp(NativeCall* call);
    void CloseGateway();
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
    // Detaches and deletes every connection (reset and destruction); their sessions go to the player's
    // list of closing sessions.
    void CloseAll();
};

}  // namespace tvx
