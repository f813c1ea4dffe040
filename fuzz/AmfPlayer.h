// A player whose running context has a booted _global, shared by the AMF0 and shared-object fuzz targets:
// reading builds Objects, Arrays and Dates of the real classes. Built once per process.
#pragma once
#include "FuzzCheck.h"
#include "core/GarbageCollector.h"
#include "net/SecurityContext.h"
#include "player/CorePlayer.h"

namespace fuzzing {

inline tvx::CorePlayer* AmfPlayer() {
    static tvx::CorePlayer* player = [] {
        auto* p = new tvx::CorePlayer;
        auto* context = new tvx::SecurityContext(tvx::SecurityContext::kLocalTrusted);
        p->currentContext = context;
        p->GetGlobalObject(true);
        return p;
    }();
    return player;
}

// What the player does between runs of script when no frame is left: objects whose counts fell to zero
// are destroyed. A reader's objects die here, as in the player, rather than piling up in the zero-count
// table until it overflows into a full collection of the whole player. Reading leaves no operand behind.
inline void SafePoint(tvx::CorePlayer* player) {
    FUZZ_CHECK(player->OperandCount() == 0);
    player->GetCollector()->ReapZeroCountTable();
}

}  // namespace fuzzing
