#include "platform/process/standard_fds.h"

#include <fcntl.h>
#include <unistd.h>

#include <bitset>
#include <cerrno>

namespace tarnix {

namespace {
unsigned gClosed = 0;
constexpr int kNoted = 1024;
std::bitset<kNoted> gOpenAtStart;
bool gNoted = false;

bool OpenNow(int fd) { return ::fcntl(fd, F_GETFD) >= 0 || errno != EBADF; }
}  // namespace

void NoteOpenFdsAtStart() {
    if (gNoted) return;
    gNoted = true;
    for (int fd = 0; fd < kNoted; ++fd) gOpenAtStart[static_cast<size_t>(fd)] = OpenNow(fd);
}

bool FdOpenAtStart(int fd) {
    if (fd < 0) return false;
    if (!gNoted || fd >= kNoted) return OpenNow(fd);
    return gOpenAtStart[static_cast<size_t>(fd)];
}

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
