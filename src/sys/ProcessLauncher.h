// Starting a helper program installed beside the player: no shell, no search path, no arguments, no
// descriptors of ours (input from /dev/null), its folder as the current directory; the child is reaped
// by a thread of its own, so that no zombie is left and the caller never waits.
#pragma once
#include <cstddef>

namespace tvx {

// The folder of the running executable (from /proc/self/exe), without a trailing slash; false when it
// cannot be read or does not fit.
bool ExecutableFolder(char* out, size_t capacity);
// Whether the path names a regular file the user may execute.
bool IsExecutableFile(const char* path);
// Starts the program at path with folder as its current directory; false when it could not start.
bool StartProgramInFolder(const char* path, const char* folder);

}  // namespace tvx
