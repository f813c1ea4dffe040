/*
 * Swaps the player's lookup and code movies and writes the saved pair back on leaving, so nested
 * guards must be left in reverse order.
 */
#include "script/LookupVersionScope.h"

#include "player/CorePlayer.h"

namespace tvx {

void LookupVersionScope::Enter(CorePlayer* player, MovieStream* movie) {
    // Restoring first keeps a second Enter from saving this guard's own movies as the previous
    // pair.
    Leave();
    if (!player) return;
    player_ = player;
    previous_ = player->lookupMovie;
    previousCode_ = player->codeMovie;
    player->lookupMovie = movie;
    player->codeMovie = movie;
}

void LookupVersionScope::EnterForCode(CorePlayer* player, MovieStream* movie, const ActionBlock* block) {
    if (player_ || !player) return;
    player_ = player;
    previous_ = player->lookupMovie;
    previousCode_ = player->codeMovie;
    player->codeMovie = player->FindCodeMovie(block);
    player->lookupMovie = movie;
}

void LookupVersionScope::Leave() {
    // Null player_ means not entered, so the destructor after an explicit Leave changes nothing.
    if (!player_) return;
    player_->lookupMovie = previous_;
    player_->codeMovie = previousCode_;
    player_ = nullptr;
    previous_ = nullptr;
    previousCode_ = nullptr;
}

}  // namespace tvx
