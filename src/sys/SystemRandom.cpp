/*
 * Fills a buffer from the kernel's random source, continuing after short reads and signals; on
 * failure part of it may already be filled.
 */
#include "sys/SystemRandom.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>

namespace tvx {

bool SystemRandomBytes(void* buffer, size_t count) {
  uint8_t* p = static_cast<uint8_t*>(buffer);
  while (count > 0) {
    ssize_t n = getrandom(p, count, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    count -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace tvx
