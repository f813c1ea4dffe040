// A remote-call gateway's reply packet as CallResponder reads it: headers and bodies of arbitrary bytes,
// delivered to the connection object, to responders by transaction id, or to target paths. Whatever the
// bytes, reading ends (counts are never believed past the data), the batch's count of awaited replies
// never goes below zero, and the pending call the reply may answer is taken at most once.
#include <cstddef>
#include <cstdint>

#include "AmfPlayer.h"
#include "FuzzCheck.h"
#include "remote/CallResponder.h"
#include "remote/NetConnection.h"
#include "script/ScriptObject.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    tvx::CorePlayer* player = fuzzing::AmfPlayer();
    // Made for each input: an object kept in a static is no root of the collector.
    tvx::ScriptValue object;
    object.ReplaceWithNewObject(player);
    auto* record = new tvx::NetConnection(player);
    record->scriptObject = object.GetObjectPointer();
    record->httpRemoting = true;
    auto* batch = record->MakeResponder("http://127.0.0.1/gateway");
    batch->postedBatches = 1;
    batch->ReadReply(data, static_cast<int32_t>(size));
    FUZZ_CHECK(batch->postedBatches >= 0 && batch->postedBatches <= 1);
    // The same bytes through the buffered path end the same way.
    batch->postedBatches = 1;
    batch->AppendReply(data, static_cast<int32_t>(size));
    batch->DeliverReply();
    FUZZ_CHECK(batch->postedBatches >= 0 && batch->postedBatches <= 1);
    delete batch;
    record->scriptObject = nullptr;
    delete record;
    return 0;
}
