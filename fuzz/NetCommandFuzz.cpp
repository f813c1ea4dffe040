// A server's command message as NetConnection decodes it on the user-interface thread: the connect
// answer, results and errors for pending calls, status events and calls of the movie's methods, from
// arbitrary AMF0 bytes. Whatever the bytes, decoding ends, at most one answer is queued for the server,
// and both messages are taken (a second answer with id 1 is handled as an ordinary command).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "AmfPlayer.h"
#include "FuzzCheck.h"
#include "remote/MessageBuffer.h"
#include "remote/NetConnection.h"
#include "remote/NetSession.h"
#include "script/ScriptObject.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0xFFFFFF) return 0;
    tvx::CorePlayer* player = fuzzing::AmfPlayer();
    // The connection's object is made for each input: one kept in a static is no root of the collector, so
    // a later input's collection could free it under the connection.
    tvx::ScriptValue object;
    object.ReplaceWithNewObject(player);
    auto* record = new tvx::NetConnection(player);
    record->scriptObject = object.GetObjectPointer();
    tvx::NetSession session;  // never opened: its channel only queues
    record->session = &session;
    // The input twice: a first answer to id 1 is the connect answer, a second is not.
    for (int i = 0; i < 2; ++i) {
        auto* m = new tvx::MessageBuffer(static_cast<uint32_t>(size));
        if (size) std::memcpy(m->Data(), data, size);
        m->SetType(20);
        m->SetLength(static_cast<uint32_t>(size));
        session.Channel()->PushReceived(m);
    }
    record->HandleResponse();
    FUZZ_CHECK(session.Channel()->TakeReceived() == nullptr);
    FUZZ_CHECK(session.Channel()->QueuedCount() <= 2);
    record->session = nullptr;
    record->scriptObject = nullptr;
    delete record;
    return 0;
}
