// One player kept across the inputs of a movie target. Building a player and booting its `_global` costs
// hundreds of inputs' time, so a target takes the kept player, reset as when it opens the next movie
// (levels, timers, queues, focus and connections go; level 0 keeps its object and takes the next
// movie), and replaces it every `replaceEvery` inputs so that what one input leaves behind (interned
// names, members of `_global`, the collector's pages) reaches a bounded number of successors. An input
// found that way still fails on its own once run after the same predecessors (the replay test runs
// them in order).
#pragma once
#include "player/CorePlayer.h"
#include "player/DisplayRoot.h"
#include "player/MovieStream.h"

namespace fuzzing {

template <class Player>
Player& KeptPlayer(int replaceEvery) {
    static Player* player = nullptr;
    static tvx::MovieStream* level0 = nullptr;
    static int inputs = 0;
    if (player == nullptr || ++inputs % replaceEvery == 0) {
        delete player;
        player = new Player;
        level0 = player->rootLevel;
    }
    player->rootLevel = level0;
    player->Reset();
    return *player;
}

// What the input drew into goes with it; the kept player must not hold the target for the next one.
inline void ReleaseTarget(tvx::CorePlayer& player) {
    if (player.display) player.display->AttachScreenBuffer(nullptr);
}

}  // namespace fuzzing
