// The Linux block-device layer: device node names, read-only opening and geometry queries.
#pragma once

#include <cstdint>
#include <string>

namespace platform::disks {

// The device node of a kernel block-device name ("sda" -> "/dev/sda").
std::string DevicePathForKernelName(const std::string& kernelName);

// Opens path for reading only (O_RDONLY | O_CLOEXEC), whatever the caller wants: devices are never
// opened for writing. Returns the descriptor, or -1 with errno set.
int OpenReadOnly(const char* path);

// True when an open failed because the system refused access. Linux answers EACCES for device nodes
// the user may not read, and EPERM where a security module refuses; both mean "not permitted".
bool IsPermissionRefusal(int error);

// The logical sector size of a block device (BLKSSZGET). False for anything else (regular files),
// so the caller falls back to 512.
bool QuerySectorSize(int fd, std::uint32_t* sectorSize);

// The size in bytes of a block device (BLKGETSIZE64) or of a regular file (its st_size).
bool QuerySizeBytes(int fd, std::uint64_t* sizeBytes);

// What tells the device or file behind a path from another that takes its name later (a card pulled
// and another put in, a loop device detached and attached again to another file): for a block device
// its device number, the kernel's disk sequence number (new for each medium attached, where the kernel
// tells it) and its size; for a file its file system, inode and birth time (an inode number is given
// again to the next file made after one is removed; where the file system keeps no birth time, the
// time of the last change of its bytes).
struct NodeIdentity {
    bool block = false;
    std::uint64_t device = 0;        // a block device's own number, a file's file system's
    std::uint64_t inode = 0;         // files
    std::int64_t bornNs = 0;         // files: birth (or last change) in nanoseconds
    std::uint64_t diskSequence = 0;  // block devices; 0 where the kernel does not tell it
    std::uint64_t sizeBytes = 0;     // block devices
};

// The identity of what fd reads; false for anything but a block device or a regular file.
bool QueryIdentity(int fd, NodeIdentity* identity);
// True when now is what was opened as before (an unknown disk sequence number on either side is not
// compared).
bool SameNode(const NodeIdentity& before, const NodeIdentity& now);

}  // namespace platform::disks
