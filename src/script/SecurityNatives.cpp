// Native class 12: System.security.
#include <cstring>

#include "core/CharBuffer.h"
#include "core/MemoryHeap.h"
#include "net/PolicyFileList.h"
#include "player/CorePlayer.h"
#include "script/NativeBinding.h"

namespace tvx {

void NativeSystemSecurity(NativeCall* call) {
    CorePlayer* player = call->player;
    switch (call->methodIndex) {
        case 2: {  // loadPolicyFile
            if (call->argc < 1) {
                call->result.ReplaceWithBool(0);
                return;
            }
            CharBuffer url;
            player->ValueToCharBuffer(call->args[0], &url);
            const char* text = url.Data() != nullptr ? url.Data() : "";
            // A text without a scheme names an http location.
            if (std::strchr(text, ':') == nullptr) {
                CharBuffer withScheme("http://");
                withScheme.AppendText(text);
                url = withScheme;
            }
            PolicyFileManager::Load(player, url.Data(), player->currentSecondContext);
            call->result.ReplaceWithBool(1);
            return;
        }
        default:
            // Stand-in: allowDomain, allowInsecureDomain, chooseLocalTvxPath, escapeDomain and the
            // sandboxType getter come with the local-storage work; they answer undefined.
            return;
    }
}

}  // namespace tvx
