/*
 * Probes whether a copy-out source still answers by opening the path anew and reading one sector
 * at its start, middle and end, stopping at the first full read; otherwise the last system error
 * becomes the reason.
 */
#include "engine/DataRecovery/SourceAnswers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace copyout {

bool SourceAnswers(const std::string& path, u32 sectorSize, i64 totalSectors, std::string& reason) {
    struct stat st {};
    const int fd = ::stat(path.c_str(), &st) == 0 ? ::open(path.c_str(), O_RDONLY | O_CLOEXEC) : -1;
    if (fd < 0) {
        reason = std::strerror(errno);
        return false;
    }
    // One sector of the largest size a device gives is enough; a larger recorded size is no sector's.
    const u32 size = sectorSize && sectorSize <= 65536 ? sectorSize : 512;
    const i64 sectors = std::max<i64>(totalSectors, 0);
    std::vector<char> sector(size);
    bool answered = false;
    int error = EIO;
    // With 1000 sectors of 512 bytes the probes read at 0, 256000 and 511488; with 0 sectors all
    // three read at 0.
    for (const i64 at : {i64(0), sectors / 2, std::max<i64>(sectors - 1, 0)}) {
        i64 offset = 0;
        if (__builtin_mul_overflow(at, i64(size), &offset)) continue;
        errno = 0;
        if (::pread(fd, sector.data(), size, offset) == ssize_t(size)) {
            answered = true;
            break;
        }
        // A short read leaves errno at 0, so EIO stays the reason.
        if (errno) error = errno;
    }
    ::close(fd);
    if (!answered) reason = std::strerror(error);
    return answered;
}

}  // namespace copyout
