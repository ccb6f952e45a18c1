// A disk image served by a FUSE file system of the test's own, whose chosen byte ranges fail to read
// with EIO, as the sectors of a failing disk do: a request that touches one fails whole, as a disk's
// command does (the kernel then gives a read of several requests the bytes of those before it). The
// file is read straight through (no page cache), so every read the kernel passes on arrives with its
// own offset and length. Mounting needs root and /dev/fuse: the object is empty without them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

struct fuse;

namespace testsupport {

class FailingFuseDisk {
public:
    // Mounts a new folder in dir holding the file "disk.img" with bytes.
    FailingFuseDisk(const std::filesystem::path& dir, std::vector<std::uint8_t> bytes);
    ~FailingFuseDisk();
    FailingFuseDisk(const FailingFuseDisk&) = delete;
    FailingFuseDisk& operator=(const FailingFuseDisk&) = delete;

    bool empty() const { return m_fuse == nullptr; }
    // Why it could not be mounted.
    const std::string& Reason() const { return m_reason; }
    std::filesystem::path Image() const { return m_mountPoint / "disk.img"; }
    // From now on these byte ranges (first, end) fail; the ones set before do not any more.
    void FailRanges(std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges);
    // From the read that touches the nth distinct one of ranges (first, end) on, every read of the file
    // fails, that one included, as a source that stopped answering: the files whose bytes the ranges
    // hold are read in turn, and the nth one is the first that cannot be.
    void FailAllFromTheNthOf(std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges, size_t n);
    // Reads asked of the file that failed, and all reads asked of it.
    size_t FailedReads();
    size_t Reads();

    // The file system's answer to one read (for its callback).
    int Read(char* out, size_t size, std::uint64_t offset);
    std::uint64_t Size() const { return m_bytes.size(); }

private:
    std::vector<std::uint8_t> m_bytes;
    std::filesystem::path m_mountPoint;
    struct fuse* m_fuse = nullptr;
    std::thread m_loop;
    std::string m_reason;
    std::mutex m_mutex;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> m_bad;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> m_watched;
    std::vector<bool> m_touched;
    size_t m_failAfter = 0;
    bool m_allFail = false;
    size_t m_failed = 0;
    size_t m_reads = 0;
};

}  // namespace testsupport
