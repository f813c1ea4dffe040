// Remote calls over HTTP: a NetConnection connected to an http: address is a gateway. `call` and
// `addHeader` collect into a batch (a CallResponder) that the frame routine posts once per frame as one
// AMF packet (version, headers, bodies) with the content type application/x-amf; the reply packet comes
// back through the player's stream code and each of its headers and bodies reaches the object it names:
// the responder of a call (by "/id/onResult", "/id/onStatus"), a clip path, or the connection.
//
// Contracts a caller relies on:
// - A posted batch's reply is buffered up to kMaxReply bytes; past it the reply is dropped and the call
//   fails ("HTTP: Failed"), as a broken reply does.
// - Reading a reply stops at the first fault of its bytes (a cut value, counts larger than the data):
//   what was read before is delivered, nothing after.
// - A reply's target path is resolved from the connection object in the sandbox of the connection's
//   movie; a clip that movie may not script gets nothing.
#pragma once
#include <cstdint>
#include <vector>

#include "core/CharBuffer.h"
#include "script/ScriptValue.h"

namespace tvx {

class CorePlayer;
class NetConnection;
class ScriptObject;

class CallResponder {
public:
    // How a delivered value came.
    enum Kind : int32_t { kHeader = 0, kBody = 1 };
    static constexpr int32_t kMaxReply = 16 << 20;

    CallResponder(CorePlayer* player = nullptr, ScriptObject* object = nullptr, NetConnection* owner = nullptr,
                  const char* url = nullptr);
    virtual ~CallResponder();
    CallResponder(const CallResponder&) = delete;
    CallResponder& operator=(const CallResponder&) = delete;

    // One call: the target (method name), the response URI ("/" or "/id") and the value's AMF bytes.
    void AddCallMessage(const char* target, const char* responseUri, const uint8_t* value, uint32_t length);
    // Adds or replaces (same name, ignoring case) a header; without value bytes removes it.
    void AddHeader(const char* name, bool mustUnderstand, const uint8_t* value, uint32_t length);
    // Posts the batch when it holds calls (called once per frame); once queued, a successor collects.
    virtual void SendRequest();
    // Reply bytes of the posted request; false once the reply passed its bound.
    bool AppendReply(const uint8_t* bytes, int32_t count);
    // Reads the buffered reply (or reports its failure) and frees it.
    void DeliverReply();
    // Reads one reply packet and delivers its headers and bodies.
    void ReadReply(const uint8_t* data, int32_t length);
    // Flushes and closes (the connection's close): no more calls are taken.
    void Finish();

    virtual void ReportStatus(const char* level, const char* code, const char* description, const char* details);
    virtual bool DeliverToTarget(const char* target, ScriptValue value, int32_t kind);

    int32_t BodyCount() const { return bodyCount_; }
    // The packet as it would be posted now (for tests and the post itself).
    void BuildPacket(std::vector<uint8_t>* out) const;
    // The loader stream whose reply this batch receives (0 until its first bytes or end).
    uint32_t streamId = 0;
    // Batches posted whose replies are awaited (0 or 1).
    int32_t postedBatches = 0;
    bool closed = false;
    CallResponder* next = nullptr;

private:
    struct Header {
        CharBuffer name;
        std::vector<uint8_t> record;  // must-understand byte, u32 length, value
    };
    CorePlayer* player_;
    ScriptObject* object_;  // the connection's object, counted
    NetConnection* owner_;
    CharBuffer url_;
    int32_t bodyCount_ = 0;
    std::vector<uint8_t> bodies_;
    std::vector<Header> headers_;
    std::vector<uint8_t> reply_;
    bool replyTooLong_ = false;

    friend class NetConnection;
};

}  // namespace tvx
