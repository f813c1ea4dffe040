// Native class 2341: connections to TCP services of the local machine, reached with ASnative(2341, n).
#include "core/CharBuffer.h"
#include "core/FloatMath.h"
#include "core/MemoryHeap.h"
#include "net/LocalTcpClient.h"
#include "net/SecurityContext.h"
#include "player/CorePlayer.h"
#include "script/NativeBinding.h"

namespace tvx {

// The number in the first argument keys the connection in each method handled here; a call with no
// arguments returns before its result is touched.
void NativeLocalTcp(NativeCall* call) {
    if (call->argc < 1) return;
    CorePlayer* player = call->player;
    int32_t key = TruncateDoubleToInt(ScriptValue::ToNumber(call->args[0], 0, player));
    switch (call->methodIndex) {
        case 5: {
            // A movie from the network may not reach the services of the machine it plays on.
            SecurityContext* context = player->currentContext;
            // A missing context counts as remote, so opening is refused when the sandbox cannot be
            // told.
            bool remote = context == nullptr || context->SandboxType() == SecurityContext::kRemote;
            // For a remote movie the && stops before OpenLocalSocket, so not even the connection
            // table gets created.
            call->result.ReplaceWithBool(!remote && player->OpenLocalSocket(key));
            return;
        }
        case 1: {
            call->result.ReplaceWithBool(player->CloseLocalSocket(key));
            return;
        }
        case 19: {
            if (call->argc < 2) return;
            CharBuffer reply;
            // Read directly, not through LocalTcp(): a send before the first open creates no
            // table, skips the text conversion and answers from the untouched buffer.
            LocalTcpConnections* table = player->localTcp;
            char* text = table != nullptr ? player->ValueToString(call->args[1]) : nullptr;
            if (text != nullptr) {
                table->Send(key, text, &reply);
                FreeMemory(text);
            }
            call->result.ReplaceWithStringFromBuffer(player, reply, player->CurrentVersion());
            return;
        }
        default:
            return;
    }
}

bool CorePlayer::OpenLocalSocket(int32_t port) {
    LocalTcpConnections* table = LocalTcp();
    return table != nullptr && table->Open(port);
}

// With no table yet there is nothing to close: the answer is false and none is created.
bool CorePlayer::CloseLocalSocket(int32_t port) { return localTcp != nullptr && localTcp->Close(port); }

LocalTcpClient* CorePlayer::FindLocalSocket(int32_t port) {
    return localTcp != nullptr ? localTcp->Client(port) : nullptr;
}

// Creates the table on first use; only OpenLocalSocket comes this way here, the others take a null
// localTcp as no connections.
LocalTcpConnections* CorePlayer::LocalTcp() {
    if (localTcp == nullptr) localTcp = new LocalTcpConnections();
    return localTcp;
}

}  // namespace tvx
