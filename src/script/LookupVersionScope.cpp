#include "script/LookupVersionScope.h"

#include "player/CorePlayer.h"

namespace tvx {

void LookupVersionScope::Enter(CorePlayer* player, MovieStream* movie) {
    Leave();
    if (!player) return;
    player_ = player;
    previous_ = player->lookupMovie;
    player->lookupMovie = movie;
}

void LookupVersionScope::Leave() {
    if (!player_) return;
    player_->lookupMovie = previous_;
    player_ = nullptr;
    previous_ = nullptr;
}

}  // namespace tvx
