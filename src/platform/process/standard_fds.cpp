#include "platform/process/standard_fds.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tarnix {

namespace {
unsigned gClosed = 0;
}  // namespace

unsigned ReopenClosedStandardFds() {
    unsigned closed = 0;
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        closed |= 1u << fd;
        // The lowest free number: fd itself, the lower ones being open now.
        int got = ::open("/dev/null", O_RDWR);
        if (got >= 0 && got != fd) {
            ::dup2(got, fd);
            ::close(got);
        }
    }
    gClosed |= closed;
    return closed;
}

unsigned StandardFdsClosedAtStart() { return gClosed; }

}  // namespace tarnix
