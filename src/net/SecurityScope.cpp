#include "net/SecurityScope.h"

#include "player/CorePlayer.h"
#include "script/ScriptObject.h"

namespace tvx {

void SecurityScope::Enter(CorePlayer* player, SecurityContext* context) {
    if (player == nullptr || context == nullptr || player->currentContext == context) return;
    Leave();
    player_ = player;
    saved_ = player->currentContext;
    savedSecond_ = player->currentSecondContext;
    player->currentContext = context;
    player->currentSecondContext = nullptr;
}

void SecurityScope::EnterForObject(CorePlayer* player, ScriptObject* object) {
    if (object != nullptr) Enter(player, object->GetSecurityContext());
}

void SecurityScope::Leave() {
    if (player_ == nullptr) return;
    player_->currentContext = saved_;
    player_->currentSecondContext = savedSecond_;
    player_ = nullptr;
}

}  // namespace tvx
