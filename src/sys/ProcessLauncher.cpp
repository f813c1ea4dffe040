/*
 * Finds the running executable's folder, checks that a file can be executed, and spawns a program
 * with a clean set of descriptors and signals. StartProgramInFolder repeats the executable check
 * itself, so callers need not make it first. The spawn attributes and file actions are destroyed
 * on each path once initialised.
 */
#include "sys/ProcessLauncher.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>

extern char** environ;

namespace tvx {

bool ExecutableFolder(char* out, size_t capacity) {
    if (out == nullptr || capacity < 2) return false;
    const ssize_t n = ::readlink("/proc/self/exe", out, capacity - 1);
    // readlink neither terminates the text nor reports truncation, so a full buffer counts as too
    // small: with capacity 16, 14 bytes pass and 15 are refused.
    if (n <= 0 || static_cast<size_t>(n) >= capacity - 1) return false;
    out[n] = 0;
    // "/opt/tvx/player" becomes "/opt/tvx"; "/player" keeps its slash and becomes "/".
    char* slash = std::strrchr(out, '/');
    if (slash == nullptr) return false;
    *(slash == out ? slash + 1 : slash) = 0;
    return true;
}

bool IsExecutableFile(const char* path) {
    struct stat st;
    if (path == nullptr || ::stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return ::access(path, X_OK) == 0;
}

bool StartProgramInFolder(const char* path, const char* folder) {
    if (!IsExecutableFile(path)) return false;
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return false;
    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return false;
    }
    // Actions run in this order in the child. The directory changes before the program is
    // executed, so a relative path would be checked from our directory but started from folder;
    // pass an absolute one.
    bool ok = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0 &&
              posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0) == 0 &&
              posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0) == 0 &&
              posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0 &&
              posix_spawn_file_actions_addchdir_np(&actions, folder) == 0;
    // The child starts with the default signal dispositions and mask, not ours.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    ok = ok && posix_spawnattr_setsigmask(&attributes, &none) == 0 &&
         posix_spawnattr_setsigdefault(&attributes, &all) == 0 &&
         posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
    pid_t child = -1;
    char* const argv[] = {const_cast<char*>(path), nullptr};
    if (ok) ok = ::posix_spawn(&child, path, &actions, &attributes, argv, environ) == 0;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (!ok) return false;
    // Reaped whenever it ends; the player does not wait for it.
    std::thread([child] {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

}  // namespace tvx
