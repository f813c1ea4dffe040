// The dispositions of signals the program sets for itself as it starts.
//
// A write that cannot be done ends no program here: SIGPIPE (standard output or error piped to a reader
// that left, as `| head` does) and SIGXFSZ (a file-size limit reached) are ignored, so that the write
// fails (EPIPE, EFBIG), the output or the save that made it is given up and told where it can be, and the
// program goes on to its ordinary ending, where what the movies stored is written. Programs the player
// starts are given both at their defaults again.
#pragma once
#include <spawn.h>

namespace tvx {

void IgnoreWriteSignals();
// Sets up spawn attributes (initialised by the caller) that give a child both signals at their defaults.
bool DefaultWriteSignalsInChild(posix_spawnattr_t* attributes);

}  // namespace tvx
