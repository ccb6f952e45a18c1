/*
 * Opens a second, O_DIRECT descriptor on a file that is already open, and reads through it into
 * page-aligned memory. Open accepts the new descriptor only if it names the same file as fd and a
 * probe read through it succeeds. Read allocates its own aligned buffer on each call and copies
 * into out only after the full length arrived.
 */
#include "engine/StorageDevice/UncachedRead.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/StorageDevice/KXReadAsyncData.h"

namespace uncached {

namespace {

// O_DIRECT takes memory aligned to the device's block; a page is that or more.
constexpr size_t kAlign = 4096;

// Shared with the read: one that times out keeps it alive.
std::shared_ptr<u8[]> AlignedBuffer(size_t length) {
    // Rounds up to whole pages because aligned_alloc wants a multiple of the alignment: a length
    // of 5000 gives 8192.
    const size_t size = (length + kAlign - 1) / kAlign * kAlign;
    return std::shared_ptr<u8[]>(static_cast<u8*>(std::aligned_alloc(kAlign, size)), [](u8* p) { std::free(p); });
}

}  // namespace

int Open(const std::string& path, int fd, i64 probeOffset, i64 probeLength) {
    int direct = -1;
    // Retries an open interrupted by a signal.
    do {
        direct = ::open(path.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
    } while (direct < 0 && errno == EINTR);
    if (direct < 0) return -1;
    // A probe length of zero or less gives an empty vector, which the check below makes a failure.
    std::vector<u8> probe(size_t(probeLength > 0 ? probeLength : 0));
    if (!SameFile(fd, direct) || probe.empty() || !Read(direct, probe.data(), probeOffset, probeLength)) {
        ::close(direct);
        return -1;
    }
    return direct;
}

bool SameFile(int a, int b) {
    struct stat first {}, second {};
    return ::fstat(a, &first) == 0 && ::fstat(b, &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

bool Read(int fd, void* out, i64 offset, i64 length) {
    if (length <= 0) return false;
    std::shared_ptr<u8[]> aligned = AlignedBuffer(size_t(length));
    if (!aligned) return false;
    const kxread::DirectTarget target(aligned, size_t(length));
    // A short read fails like an error.
    if (KXReadAsyncData(aligned.get(), fd, offset, length) != length || target.Abandoned()) return false;
    std::memcpy(out, aligned.get(), size_t(length));
    return true;
}

}  // namespace uncached
