#include "sys/UserHome.h"

#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "sys/StateFile.h"

namespace tvx {

namespace {

// The home of the password entry of the user the program runs as; "" when there is no entry.
std::string PasswordEntryHome() {
    const long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(hint > 0 ? size_t(hint) : size_t(16384));
    passwd entry{};
    passwd* found = nullptr;
    int rc;
    while ((rc = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
           buffer.size() < (size_t(1) << 20))
        buffer.resize(buffer.size() * 2);
    return rc == 0 && found != nullptr && found->pw_dir != nullptr ? std::string(found->pw_dir) : std::string();
}

}  // namespace

bool UserHomeFolder(std::string* folder) {
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') {
        *folder = home;
        return true;
    }
    // The entry does not change while the program runs.
    static const std::string entryHome = PasswordEntryHome();
    if (entryHome.empty() || entryHome[0] != '/') return false;
    *folder = entryHome;
    return true;
}

void ReportNoHomeFolder() {
    static std::atomic<bool> told{false};
    if (told.exchange(true)) return;
    ReportSaveFailure("anything",
                      "no home folder (HOME is not an absolute path, and the user's password entry names none)");
}

}  // namespace tvx
