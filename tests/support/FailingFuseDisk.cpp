// Serves the image as the single file /disk.img of a libfuse file system, mounted in a folder of
// the test's directory. The callbacks reach the object through the private data given to fuse_new,
// and fuse_loop runs on its own thread from construction until the destructor unmounts. Read runs
// on that loop thread, while the test thread replaces the failure settings, so both sides share
// them only under m_mutex. FUSE_USE_VERSION must be defined before fuse.h is included.
#define FUSE_USE_VERSION 35
#include "support/FailingFuseDisk.h"

#include <fcntl.h>
#include <fuse.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace testsupport {

namespace {

constexpr const char* kFileName = "/disk.img";

// private_data is the this pointer passed to fuse_new.
FailingFuseDisk* Disk() {
    return static_cast<FailingFuseDisk*>(fuse_get_context()->private_data);
}

int GetAttr(const char* path, struct stat* st, struct fuse_file_info*) {
    std::memset(st, 0, sizeof *st);
    if (std::strcmp(path, "/") == 0) {
        st->st_mode = S_IFDIR | 0555;
        st->st_nlink = 2;
        return 0;
    }
    if (std::strcmp(path, kFileName) != 0) return -ENOENT;
    st->st_mode = S_IFREG | 0444;
    st->st_nlink = 1;
    st->st_size = static_cast<off_t>(Disk()->Size());
    return 0;
}

int ReadDir(const char* path, void* entries, fuse_fill_dir_t fill, off_t, struct fuse_file_info*,
            enum fuse_readdir_flags) {
    if (std::strcmp(path, "/") != 0) return -ENOENT;
    const auto none = static_cast<fuse_fill_dir_flags>(0);
    fill(entries, ".", nullptr, 0, none);
    fill(entries, "..", nullptr, 0, none);
    // kFileName + 1 skips the leading slash, because a directory entry is a name and not a path.
    fill(entries, kFileName + 1, nullptr, 0, none);
    return 0;
}

int Open(const char* path, struct fuse_file_info* fi) {
    if (std::strcmp(path, kFileName) != 0) return -ENOENT;
    if ((fi->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
    // Straight through: the kernel keeps no pages of it, so each read reaches Read as it was asked.
    fi->direct_io = 1;
    return 0;
}

int ReadFile(const char* path, char* out, size_t size, off_t offset, struct fuse_file_info*) {
    if (std::strcmp(path, kFileName) != 0) return -ENOENT;
    return Disk()->Read(out, size, static_cast<std::uint64_t>(offset));
}

}  // namespace

FailingFuseDisk::FailingFuseDisk(const std::filesystem::path& dir, std::vector<std::uint8_t> bytes)
    : m_bytes(std::move(bytes)), m_mountPoint(dir / "fuse") {
    // Without root or /dev/fuse, m_fuse stays null, so empty() is true and Reason() says why.
    if (::geteuid() != 0 || ::access("/dev/fuse", R_OK | W_OK) != 0) {
        m_reason = "FUSE needs root and /dev/fuse";
        return;
    }
    std::filesystem::create_directories(m_mountPoint);
    // The operations table is built once and shared by every instance.
    static const fuse_operations operations = [] {
        fuse_operations ops{};
        ops.getattr = GetAttr;
        ops.readdir = ReadDir;
        ops.open = Open;
        ops.read = ReadFile;
        return ops;
    }();
    char name[] = "brelvox-failing-disk";
    char* argv[] = {name, nullptr};
    fuse_args args = FUSE_ARGS_INIT(1, argv);
    struct fuse* f = fuse_new(&args, &operations, sizeof operations, this);
    fuse_opt_free_args(&args);
    if (!f) {
        m_reason = "fuse_new failed";
        return;
    }
    if (fuse_mount(f, m_mountPoint.c_str()) != 0) {
        fuse_destroy(f);
        m_reason = "fuse_mount failed at " + m_mountPoint.string();
        return;
    }
    m_fuse = f;
    // The thread captures f by value and ends only when the unmount ends the connection.
    m_loop = std::thread([f] { fuse_loop(f); });
}

FailingFuseDisk::~FailingFuseDisk() {
    if (!m_fuse) return;
    // The kernel's unmount ends the connection, and with it the loop (its read of the connection gives
    // ENODEV); only then is the connection closed, which no read may meet. A file still held open (a
    // loop device the kernel has not let go yet) leaves the unmount to the last holder.
    if (::umount2(m_mountPoint.c_str(), 0) != 0) ::umount2(m_mountPoint.c_str(), MNT_DETACH);
    m_loop.join();
    fuse_unmount(m_fuse);
    fuse_destroy(m_fuse);
    std::error_code ignored;
    std::filesystem::remove(m_mountPoint, ignored);
}

void FailingFuseDisk::FailRanges(std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges) {
    std::sort(ranges.begin(), ranges.end());
    std::lock_guard<std::mutex> hold(m_mutex);
    m_bad = std::move(ranges);
}

// This also resets the touched flags. With n of 0 every read fails at once. For ranges A, B and C
// with n of 2, reads touching A still pass, and the first read touching B fails, as does every
// read after it. An n larger than the number of ranges never triggers.
void FailingFuseDisk::FailAllFromTheNthOf(std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges, size_t n) {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_touched.assign(ranges.size(), false);
    m_watched = std::move(ranges);
    m_failAfter = n;
    m_allFail = n == 0;
}

size_t FailingFuseDisk::FailedReads() {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_failed;
}

size_t FailingFuseDisk::Reads() {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_reads;
}

int FailingFuseDisk::Read(char* out, size_t size, std::uint64_t offset) {
    // A read at or past the end returns 0 (end of file) and is not counted in Reads.
    if (offset >= m_bytes.size()) return 0;
    // The end is clipped to the image, so 4096 bytes asked at 100 bytes before the end give 100
    // bytes.
    const std::uint64_t end = std::min<std::uint64_t>(offset + size, m_bytes.size());
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        ++m_reads;
        for (size_t i = 0; i < m_watched.size() && !m_allFail; ++i) {
            // This is a half-open overlap test: a range is skipped if it ends at or before offset
            // or starts at or after end.
            if (m_watched[i].second <= offset || m_watched[i].first >= end || m_touched[i]) continue;
            m_touched[i] = true;
            m_allFail = size_t(std::count(m_touched.begin(), m_touched.end(), true)) >= m_failAfter;
        }
        // Once set, the flag stays until FailAllFromTheNthOf resets it.
        if (m_allFail) {
            ++m_failed;
            return -EIO;
        }
        // Any overlap fails the whole request, and no partial bytes are returned.
        for (const auto& [first, last] : m_bad) {
            if (last <= offset || first >= end) continue;
            ++m_failed;
            return -EIO;
        }
    }
    std::memcpy(out, m_bytes.data() + offset, static_cast<size_t>(end - offset));
    return static_cast<int>(end - offset);
}

}  // namespace testsupport
