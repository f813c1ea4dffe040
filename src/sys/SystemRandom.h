// Cryptographic random bytes from the operating system.
#pragma once
#include <cstddef>

namespace tvx {

// False when the source is unavailable or failed; the buffer is then untouched
// unless a later read failed part-way through.
bool SystemRandomBytes(void* buffer, size_t count);

}  // namespace tvx
