// A server's command message on a stream as NetStream decodes it on the user-interface thread: answers to
// the stream's responders, status events (a bad name closes the stream) and calls of the stream object's
// methods, from arbitrary AMF0 bytes. Whatever the bytes, decoding ends and at most one answer goes back
// to the server on the stream.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "AmfPlayer.h"
#include "FuzzCheck.h"
#include "remote/MessageBuffer.h"
#include "remote/NetConnection.h"
#include "remote/NetSession.h"
#include "remote/NetStream.h"
#include "script/ScriptObject.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0xFFFFFF) return 0;
    tvx::CorePlayer* player = fuzzing::AmfPlayer();
    // Made for each input: objects kept in statics are no roots of the collector.
    tvx::ScriptValue connectionObject, streamObject;
    connectionObject.ReplaceWithNewObject(player);
    streamObject.ReplaceWithNewObject(player);
    tvx::NetSession session;  // never opened: its channels only queue
    auto* record = new tvx::NetConnection(player);
    record->scriptObject = connectionObject.GetObjectPointer();
    record->session = &session;
    tvx::ScriptObject* object = streamObject.GetObjectPointer();
    auto* stream = new tvx::NetStream(player, record, object);
    // The object names its stream, as the constructor leaves it (the stream clears it when it goes).
    object->nativeKind = tvx::NetStream::kNativeKind;
    object->SetNativeData(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(stream)));
    stream->SetStreamId(1);
    stream->HandleCommand(data, static_cast<uint32_t>(size));
    FUZZ_CHECK(stream->CommandChannel() == nullptr || stream->CommandChannel()->QueuedCount() <= 1);
    delete stream;
    record->session = nullptr;
    record->scriptObject = nullptr;
    delete record;
    return 0;
}
