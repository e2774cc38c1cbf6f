#include "platform/MediumOpen.h"

#include <fcntl.h>

#include <cerrno>

namespace keldrin {
namespace {

thread_local int tInsideMediumOpen = 0;

}  // namespace

int MediumOpenAllowedFlags() {
    return O_DIRECT | O_NONBLOCK | O_NOFOLLOW | O_NOATIME | O_LARGEFILE;
}

int OpenMediumReadOnly(const std::filesystem::path& path, int extraFlags) {
    // An allow-list rather than a mask of write flags: O_TRUNC or O_TMPFILE change a file even
    // beside O_RDONLY, and O_EXCL on a block device takes it away from the system.
    if ((extraFlags & ~MediumOpenAllowedFlags()) != 0) {
        errno = EINVAL;
        return -1;
    }
    ++tInsideMediumOpen;
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | extraFlags);
    } while (fd < 0 && errno == EINTR);
    const int saved = errno;
    --tInsideMediumOpen;
    errno = saved;
    return fd;
}

bool InsideMediumOpen() {
    return tInsideMediumOpen > 0;
}

}  // namespace keldrin
