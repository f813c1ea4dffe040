/*
 * Saves pieces of player state on entry and puts them back on leaving, so native code can run
 * script under another identity. SecurityScope swaps the current and second contexts when
 * WouldSwitch agrees, and ScriptCallScope adds a script frame to such a switch. The other scopes
 * clear the contexts or override one byte. Each restores exactly what it saved, so nested scopes
 * must be left in reverse order.
 */
#include "net/SecurityScope.h"

#include "net/SecurityContext.h"
#include "net/SecurityManager.h"
#include "player/CorePlayer.h"
#include "script/ScriptFrame.h"
#include "script/ScriptObject.h"

namespace tvx {

void SecurityScope::Enter(CorePlayer* player, SecurityContext* context) {
    if (player == nullptr) return;
    if (entered_) Leave();
    player_ = player;
    Switch(context);
    // When Switch declined, the player is dropped again, so Leave has nothing to restore.
    if (!entered_) player_ = nullptr;
}

// The player must not be null. A content context takes effect only when nothing is running. A copy
// is declined when the running context has the same domain record and version 7 or later, unless
// globals are being built.
bool SecurityScope::WouldSwitch(const CorePlayer* player, SecurityContext* c) {
    SecurityContext* current = player->currentContext;
    if (c == nullptr || (c->IsContent() && current != nullptr) || c == current) return false;
    return !(c->IsCopy() && !player->buildingGlobals && current != nullptr &&
             current->DomainRecord() == c->DomainRecord() && current->Version() >= 7);
}

// Example: version 6 code runs and a copy from its domain is entered. The copy becomes current,
// while the version 6 context becomes second.
void SecurityScope::Switch(SecurityContext* c) {
    if (!WouldSwitch(player_, c)) return;
    SecurityContext* current = player_->currentContext;
    SecurityContext* second = c;
    // Built-in code of the running domain under older code keeps that code's second context.
    if (c->IsCopy() && !player_->buildingGlobals && current != nullptr && current->DomainRecord() == c->DomainRecord())
        second = current;
    saved_ = current;
    savedSecond_ = player_->currentSecondContext;
    player_->SetSecurityContexts(c, second);
    entered_ = true;
}

void SecurityScope::EnterForObject(CorePlayer* player, ScriptObject* object) {
    if (object != nullptr) Enter(player, object->GetSecurityContext());
}

void SecurityScope::Leave() {
    if (player_ == nullptr || !entered_) return;
    player_->SetSecurityContexts(saved_, savedSecond_);
    entered_ = false;
    player_ = nullptr;
}

// player_ is set only after everything that can fail, so a failed Open leaves Close with nothing
// to undo.
bool ScriptCallScope::Open(CorePlayer* player) {
    if (player == nullptr) return false;
    Close();
    SecurityContext* settings = player->securityManager.PrivilegedContext();
    if (settings == nullptr) return false;
    ScriptFrame* frame = ScriptFrame::Create(player);
    if (frame == nullptr) return false;
    frame->UseOwnList();
    frame->version = static_cast<uint8_t>(settings->Version());
    player_ = player;
    frame_ = frame;
    scope_.Enter(player, settings);
    player->PushFrame(frame);
    player->SetCurrentVersion(frame->version);
    return true;
}

void ScriptCallScope::Close() {
    if (player_ == nullptr) return;
    // Frames that calls made inside the scope left above ours go with it.
    bool onStack = false;
    // Looks for our frame before popping: if it has already gone, the loop below would empty the
    // stack of frames belonging to others.
    for (ScriptFrame* f = player_->topFrame; f != nullptr && !onStack; f = f->next.get()) onStack = f == frame_;
    while (onStack && player_->topFrame != nullptr) {
        bool ours = player_->topFrame == frame_;
        player_->PopFrame();
        if (ours) break;
    }
    scope_.Leave();
    player_ = nullptr;
    frame_ = nullptr;
}

void ClearedSecurityScope::Enter(CorePlayer* player) {
    if (player == nullptr) return;
    // Leaving first matters on re-entry; otherwise the cleared contexts would be saved as the ones
    // to restore.
    Leave();
    player_ = player;
    saved_ = player->currentContext;
    savedSecond_ = player->currentSecondContext;
    player->SetSecurityContexts(nullptr, nullptr);
}

void ClearedSecurityScope::Leave() {
    if (player_ == nullptr) return;
    player_->SetSecurityContexts(saved_, savedSecond_);
    player_ = nullptr;
}

void PlayerByteScope::EnterByte(uint8_t* field, uint8_t value) {
    // Undoes an earlier entry first. With a byte of 1, entering 0 and then 2 still restores 1.
    Leave();
    field_ = field;
    saved_ = *field;
    *field = value;
}

void PlayerByteScope::Leave() {
    if (field_ == nullptr) return;
    *field_ = saved_;
    field_ = nullptr;
}

// A null player changes nothing and leaves an earlier entry in force.
void PlayerFlagScope::Enter(CorePlayer* player, uint8_t value) {
    if (player != nullptr) EnterByte(&player->accessCheckFlag, value);
}

void TrustPromptScope::Enter(CorePlayer* player, uint8_t value) {
    if (player != nullptr) EnterByte(&player->promptsAllowed, value);
}

}  // namespace tvx
