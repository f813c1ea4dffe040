#include "net/SecurityScope.h"

#include "net/SecurityContext.h"
#include "player/CorePlayer.h"
#include "script/ScriptObject.h"

namespace tvx {

void SecurityScope::Enter(CorePlayer* player, SecurityContext* context) {
    if (player == nullptr) return;
    Leave();
    player_ = player;
    Switch(context);
    if (!entered_) player_ = nullptr;
}

void SecurityScope::Switch(SecurityContext* c) {
    SecurityContext* current = player_->currentContext;
    if (c == nullptr || (c->IsContent() && current != nullptr) || c == current) return;
    SecurityContext* second = c;
    if (c->IsCopy() && !player_->buildingGlobals && current != nullptr &&
        current->DomainRecord() == c->DomainRecord()) {
        if (current->Version() >= 7) return;
        second = current;
    }
    saved_ = current;
    savedSecond_ = player_->currentSecondContext;
    player_->SetSecurityContext(c);
    player_->SetSecondSecurityContext(second);
    entered_ = true;
}

void SecurityScope::EnterForObject(CorePlayer* player, ScriptObject* object) {
    if (object != nullptr) Enter(player, object->GetSecurityContext());
}

void SecurityScope::Leave() {
    if (player_ == nullptr || !entered_) return;
    player_->SetSecurityContext(saved_);
    player_->SetSecondSecurityContext(savedSecond_);
    entered_ = false;
    player_ = nullptr;
}

void ClearedSecurityScope::Enter(CorePlayer* player) {
    if (player == nullptr) return;
    Leave();
    player_ = player;
    saved_ = player->currentContext;
    savedSecond_ = player->currentSecondContext;
    player->SetSecurityContext(nullptr);
    player->SetSecondSecurityContext(nullptr);
}

void ClearedSecurityScope::Leave() {
    if (player_ == nullptr) return;
    player_->SetSecurityContext(saved_);
    player_->SetSecondSecurityContext(savedSecond_);
    player_ = nullptr;
}

void TrustPromptScope::Enter(CorePlayer* player, uint8_t value) {
    if (player == nullptr) return;
    Leave();
    player_ = player;
    saved_ = player->promptsAllowed;
    player->promptsAllowed = value;
}

void TrustPromptScope::Leave() {
    if (player_ == nullptr) return;
    player_->promptsAllowed = saved_;
    player_ = nullptr;
}

}  // namespace tvx
