// Every test program runs in a home of its own: HOME, the XDG folders and the LocalConnection namespace
// point into a temporary folder made before main and removed at exit. Test programs run side by side
// (ctest at the machine's core count) and beside the person's own players; none of them may meet another's
// settings, stored objects, runtime files or shared memory. A test that needs other folders sets its own.
#include <cstdlib>
#include <string>

#include "support/ProgramRig.h"

namespace tvx::testing {
namespace {

struct PrivateEnvironment {
    PrivateEnvironment() {
        if (!home.Valid()) return;
        for (const std::string& entry : home.Env()) {
            const size_t eq = entry.find('=');
            setenv(entry.substr(0, eq).c_str(), entry.substr(eq + 1).c_str(), 1);
        }
    }
    PrivateHome home{"tvx-tests"};
};

PrivateEnvironment gPrivateEnvironment;

}  // namespace
}  // namespace tvx::testing
