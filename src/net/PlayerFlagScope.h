// Sets the player's access-check flag for a stretch of code and puts the old value back on leaving.
#pragma once
#include <cstdint>

#include "player/CorePlayer.h"

namespace tvx {

class PlayerFlagScope {
public:
    PlayerFlagScope() = default;
    ~PlayerFlagScope() { Leave(); }
    PlayerFlagScope(const PlayerFlagScope&) = delete;
    PlayerFlagScope& operator=(const PlayerFlagScope&) = delete;

    // Saves the flag on the first entry only, so that a scope may change the value again.
    void Enter(CorePlayer* player, uint8_t value) {
        if (player_ == nullptr) {
            player_ = player;
            saved_ = player->accessCheckFlag;
        }
        player->accessCheckFlag = value;
    }
    void Leave() {
        if (player_ == nullptr) return;
        player_->accessCheckFlag = saved_;
        player_ = nullptr;
    }

private:
    CorePlayer* player_ = nullptr;
    uint8_t saved_ = 1;
};

}  // namespace tvx
