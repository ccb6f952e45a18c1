/*
 * Linux helpers that open files and disks read-only and ask for their sector size, byte size and
 * identity through fstat, statx and block-device ioctls. QueryIdentity records a NodeIdentity, and
 * SameNode later compares two of them. Regular files match by device, inode and birth time. Block
 * devices match by device number, size and, where the kernel reports it, disk sequence.
 */
#include "platform/disks/BlockDevice.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform::disks {

std::string DevicePathForKernelName(const std::string& kernelName) { return "/dev/" + kernelName; }

int OpenReadOnly(const char* path) {
    if (!path) {
        errno = EINVAL;
        return -1;
    }
    int fd;
    // Retries an open interrupted by a signal.
    do {
        fd = ::open(path, O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool IsPermissionRefusal(int error) { return error == EPERM || error == EACCES; }

static bool IsBlockDevice(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISBLK(st.st_mode);
}

bool QuerySectorSize(int fd, std::uint32_t* sectorSize) {
    if (fd < 0 || !sectorSize || !IsBlockDevice(fd)) return false;
    int size = 0;
    // Refuses a reported size of zero or less.
    if (ioctl(fd, BLKSSZGET, &size) != 0 || size <= 0) return false;
    *sectorSize = static_cast<std::uint32_t>(size);
    return true;
}

bool QuerySizeBytes(int fd, std::uint64_t* sizeBytes) {
    if (fd < 0 || !sizeBytes) return false;
    struct stat st {};
    if (fstat(fd, &st) != 0) return false;
    // A regular file reports its length in st_size. A block device needs BLKGETSIZE64, because its
    // st_size is 0.
    if (S_ISREG(st.st_mode)) {
        *sizeBytes = static_cast<std::uint64_t>(st.st_size);
        return true;
    }
    if (!S_ISBLK(st.st_mode)) return false;
    std::uint64_t bytes = 0;
    if (ioctl(fd, BLKGETSIZE64, &bytes) != 0) return false;
    *sizeBytes = bytes;
    return true;
}

namespace {

std::int64_t Nanoseconds(const struct statx_timestamp& stamp) {
    // tv_sec 2 and tv_nsec 5 give 2000000005.
    return std::int64_t(stamp.tv_sec) * 1000000000 + stamp.tv_nsec;
}

}  // namespace

bool QueryIdentity(int fd, NodeIdentity* identity) {
    struct stat st {};
    if (fd < 0 || !identity || fstat(fd, &st) != 0) return false;
    NodeIdentity made;
    if (S_ISREG(st.st_mode)) {
        made.device = static_cast<std::uint64_t>(st.st_dev);
        made.inode = static_cast<std::uint64_t>(st.st_ino);
        struct statx sx {};
        // Uses birth time when the file system reports it, otherwise modification time. If statx
        // fails, bornNs keeps its default.
        if (statx(fd, "", AT_EMPTY_PATH, STATX_BTIME | STATX_MTIME, &sx) == 0)
            made.bornNs = (sx.stx_mask & STATX_BTIME) ? Nanoseconds(sx.stx_btime) : Nanoseconds(sx.stx_mtime);
    } else if (S_ISBLK(st.st_mode)) {
        made.block = true;
        // st_rdev is the disk's own device number, not st_dev of the file system that holds the
        // node.
        made.device = static_cast<std::uint64_t>(st.st_rdev);
        if (!QuerySizeBytes(fd, &made.sizeBytes)) return false;
#ifdef BLKGETDISKSEQ
        std::uint64_t sequence = 0;
        // A failing ioctl leaves diskSequence at its default.
        if (ioctl(fd, BLKGETDISKSEQ, &sequence) == 0) made.diskSequence = sequence;
#endif
    } else {
        return false;
    }
    *identity = made;
    return true;
}

bool SameNode(const NodeIdentity& before, const NodeIdentity& now) {
    if (before.block != now.block || before.device != now.device) return false;
    if (!before.block) return before.inode == now.inode && before.bornNs == now.bornNs;
    if (before.sizeBytes != now.sizeBytes) return false;
    // A zero sequence on either side counts as unknown, so only device and size decide.
    return before.diskSequence == 0 || now.diskSequence == 0 || before.diskSequence == now.diskSequence;
}

}  // namespace platform::disks
