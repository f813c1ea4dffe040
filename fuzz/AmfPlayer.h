// A player whose running context has a booted _global, shared by the AMF0 and shared-object fuzz targets:
// reading builds Objects, Arrays and Dates of the real classes. Built once per process.
#pragma once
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

}  // namespace fuzzing
