#include "sys/StandardDescriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tvx {

void OpenStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free number is this one, since those below it are open by now.
        int opened = open("/dev/null", O_RDWR | O_NOCTTY);
        // Without /dev/null (a bare chroot) a path-only descriptor still keeps the number taken: reads and
        // writes on it fail rather than reaching whatever would have opened there.
        if (opened < 0) opened = open("/", O_PATH | O_DIRECTORY);
        if (opened >= 0 && opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
}

}  // namespace tvx
