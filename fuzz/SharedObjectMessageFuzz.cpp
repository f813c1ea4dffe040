// A server's shared-object message (type 19) as a remote shared object applies it on the user-interface
// thread: header, then events of any type and any claimed length. Whatever the bytes, reading ends, no
// event is read past its body or the message, and since nothing was changed locally every member of data
// ends in step with the server (cell flags 0) and none is hidden as a deletion waiting for an answer. The object is attached to a connection
// whose session is never opened.
#include <cstddef>
#include <cstdint>

#include "AmfPlayer.h"
#include "FuzzCheck.h"
#include "remote/NetConnection.h"
#include "remote/NetSession.h"
#include "remote/SharedObjectList.h"
#include "script/ScriptObject.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0xFFFFFF) return 0;
    tvx::CorePlayer* player = fuzzing::AmfPlayer();
    if (player->sharedObjects == nullptr) return 0;
    // Made for each input, as a script would make them; kept reachable by the record (a collector root).
    tvx::ScriptValue object;
    object.ReplaceWithNewObject(player);
    tvx::ScriptValue ncObject;
    ncObject.ReplaceWithNewObject(player);
    auto* connection = new tvx::NetConnection(player);
    connection->scriptObject = ncObject.GetObjectPointer();
    tvx::NetSession session;
    connection->session = &session;
    tvx::SharedObject* record = player->sharedObjects->Create(object.GetObjectPointer());
    record->name = "chat";
    record->flags = 0;
    record->CreateDataObject();
    record->connection = connection;
    // The first synchronisation is over unless the first byte says otherwise, so every event is acted on.
    record->initial = size > 0 && (data[0] & 0x80) != 0 && (data[0] & 0x40) != 0;
    tvx::SharedObject::HandleMessage(player, connection, data, static_cast<uint32_t>(size));
    if (tvx::ScriptObject* d = record->CurrentData()) {
        tvx::PropertyIterator it;
        it.Start(d, false);
        while (tvx::ScriptProperty* p = it.Next()) {
            FUZZ_CHECK(p->GetCellFlags() == 0);
            FUZZ_CHECK(!((p->GetFlags() & tvx::kDontEnum) && p->value.IsUndefined()));
        }
    }
    // Whatever came, the object can still send and let go of its connection.
    record->remoteChanged = true;
    record->SendChanges(true);
    record->Close(false);
    FUZZ_CHECK(record->connection == nullptr);
    player->sharedObjects->DeleteAll();
    connection->session = nullptr;
    connection->scriptObject = nullptr;
    delete connection;
    object.Clear();
    ncObject.Clear();
    return 0;
}
