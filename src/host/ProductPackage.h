// The product download of other systems is verify-only here: a movie can never make the player fetch,
// write or start programs, but an administrator can check a signed package as the installer would
// (tvxplayer --verify-package FILE), against the root certificate of CodeSignRootCert.
#pragma once
#include <cstdint>

namespace tvx {

struct AdminSettings;

// The outcome of checking the package file (0 verified and unpacked, 3 implausible size or bad body, 4 no
// memory, 6 signature, chain or content refused; 6 too when the file or the root cannot be read). The
// check's message is appended to the administrator's CodeSignLogFile when one is named; nothing else is
// written.
int32_t VerifyProductPackageFile(const char* path, const AdminSettings& admin);

}  // namespace tvx
