/*
 * Ignored signals stay ignored across exec, so the attributes set here must reset the same two
 * signals that the parent ignores.
 */
#include "sys/ProcessSignals.h"

#include <signal.h>

namespace tvx {

void IgnoreWriteSignals() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
    sigaction(SIGXFSZ, &ignore, nullptr);
}

bool DefaultWriteSignalsInChild(posix_spawnattr_t* attributes) {
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGXFSZ);
    // Setting the flags replaces earlier ones; callers adding others must include this one.
    return posix_spawnattr_setsigdefault(attributes, &defaults) == 0 &&
           posix_spawnattr_setflags(attributes, POSIX_SPAWN_SETSIGDEF) == 0;
}

}  // namespace tvx
