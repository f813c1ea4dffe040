// One player kept across the inputs of a movie target. Building a player and booting its `_global` costs
// hundreds of inputs' time, so a target takes the kept player, reset as when it opens the next movie
// (levels, timers, queues, focus and connections go; level 0 keeps its object and takes the next
// movie), and replaces it every `replaceEvery` inputs so that what one input leaves behind (interned
// names, members of `_global`, the collector's pages) reaches a bounded number of successors. An input
// found that way still fails on its own once run after the same predecessors (the replay test runs
// them in order).
#pragma once
#include <cstdint>
#include <vector>

#include "player/CorePlayer.h"
#include "player/DisplayObject.h"
#include "player/DisplayRoot.h"
#include "player/MovieStream.h"
#include "player/PlacementRecord.h"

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

// A kept player that keeps its movie as well while consecutive inputs ask for the same one (the same key):
// opening a movie boots a new `_global` and builds its frame, which costs more than most inputs' own
// work, and consecutive inputs mostly share the bytes that choose the movie. Another key resets the player
// and loads that movie; the player is still replaced every `replaceEvery` inputs. The caller gives each
// input fresh instances of what it changes (ReplaceInstance). reused says whether the movie was kept.
template <class Player>
Player& KeptPlayerWithMovie(int replaceEvery, int key, const std::vector<uint8_t>& movie, bool* reused) {
    static Player* player = nullptr;
    static tvx::MovieStream* level0 = nullptr;
    static int inputs = 0;
    static int loadedKey = -1;
    if (player == nullptr || ++inputs % replaceEvery == 0) {
        delete player;
        player = new Player;
        level0 = player->rootLevel;
        loadedKey = -1;
    }
    *reused = key == loadedKey && player->rootLevel == level0;
    if (!*reused) {
        player->rootLevel = level0;
        player->Reset();
        player->rootLevel->PushData(movie.data(), int32_t(movie.size()));
        player->rootLevel->Finish();
        loadedKey = key;
    }
    return *player;
}

// Removes the instance at a depth of level 0 and places its character there again, with its name and
// matrix, as the movie's remove and place tags would: the new instance starts from its definition.
inline tvx::DisplayObject* ReplaceInstance(tvx::CorePlayer& player, int32_t depth) {
    tvx::MovieStream* level = player.rootLevel;
    tvx::DisplayObject* root = level ? level->owner : nullptr;
    if (root == nullptr || player.display == nullptr) return nullptr;
    tvx::DisplayObject* old = root->firstChild;
    while (old != nullptr && old->depth != depth) old = old->nextSibling;
    if (old == nullptr || old->character == nullptr) return nullptr;
    tvx::PlacementRecord request;
    request.Init();
    request.flags = tvx::PlacementRecord::kHasCharacter | tvx::PlacementRecord::kHasMatrix;
    request.character = old->character;
    request.timeline = level;
    request.depth = depth;
    request.matrix = old->matrix;
    if (old->name.Tag() == tvx::ScriptValue::kTagName) {
        request.name = old->name;
        request.flags |= tvx::PlacementRecord::kHasName;
    }
    request.version = level->GetRootVersion();
    player.display->RemoveCharacter(root, depth);
    tvx::DisplayObject* placed = player.display->PlaceCharacter(root, request);
    player.RunActions(1);
    return placed;
}

// What the input drew into goes with it; the kept player must not hold the target for the next one.
inline void ReleaseTarget(tvx::CorePlayer& player) {
    if (player.display) player.display->AttachScreenBuffer(nullptr);
}

}  // namespace fuzzing
