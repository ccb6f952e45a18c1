#include "engine/StorageDevice/KXReadAsyncData.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <vector>

namespace {

using platform::disks::ReadFunction;
using platform::disks::TimedReader;

// Everything below is guarded by SharedBufferLock(): the shared buffer (inside the reader), the seam and the
// time-out.
// A chunk is read in pieces so that copying one piece out overlaps the read of the next.
constexpr size_t kPieceSize = 256 * 1024;

// A direct chunk at least this long is read as two halves at once.
constexpr size_t kSplitDirectFrom = 512 * 1024;

// A source (by device and inode) whose file system refuses reads that may not wait (tmpfs, FUSE): the
// fast read is not asked of it again (each refusal was a system call, and every read then went to the
// worker anyway). A memory-backed one cannot hang on a device, and is read on the calling thread.
struct RefusedSource {
    dev_t device;
    ino_t inode;
    bool memory;
};
// The sources remembered at most (a scan reads one or two; an old one is let go).
constexpr size_t kMaxRefusedSources = 16;

struct ReadState {
    std::vector<RefusedSource> refused;
    TimedReader reader{kxread::kChunkSize};
    TimedReader second{0};  // the second half of a direct chunk; it has no buffer of its own
    ReadFunction chunkReader;
    std::chrono::milliseconds timeout = kxread::kDefaultChunkTimeout;
    // The chunk that has a time-out of its own, and that time-out.
    std::optional<i64> specialOffset;
    std::chrono::milliseconds specialTimeout{0};

    std::chrono::steady_clock::time_point Deadline(i64 offset) const {
        return std::chrono::steady_clock::now() + (specialOffset == offset ? specialTimeout : timeout);
    }
};

std::mutex& SharedBufferLock() {
    static std::mutex lock;
    return lock;
}

ReadState& State() {
    static ReadState state;
    return state;
}

// Whether a read that came back short ends at the end of the source: the read of the rest then gives
// nothing. The system answers a read that meets a failing sector with the bytes before it, and the
// read of the rest then fails; a source that gives bytes there was not at its end either. Either way
// the chunk failed rather than being whole with zeros, so that its readable bytes can still be sought.
// timedOut tells when the read of the rest is still running.
bool EndsAtSource(TimedReader& reader, const std::function<bool()>& startRest,
                  std::chrono::steady_clock::time_point deadline, bool* timedOut = nullptr) {
    if (!startRest()) return false;
    const TimedReader::Outcome rest = reader.Wait(deadline);
    if (timedOut) *timedOut = rest.status == TimedReader::Status::TimedOut;
    return rest.status == TimedReader::Status::Done && rest.bytes == 0;
}

// Reads one chunk into the shared buffer piece by piece, copying each piece out while the next one is
// read. Returns the bytes of the chunk that were read, or -1 when the chunk failed (a failed or
// timed-out piece, a piece short of the source's end, or nothing read at all). Stops after a piece cut
// short by the end of the source: the rest of the chunk is zeros.
i64 ReadChunk(ReadState& state, const ReadFunction& read, u8* out, int fd, i64 offset, size_t chunk) {
    const auto deadline = state.Deadline(offset);
    const size_t pieceSize = std::min(chunk, kPieceSize);
    if (!state.reader.Start(fd, 0, pieceSize, offset, read)) return -1;
    size_t copied = 0;
    for (size_t piece = 0;; piece += pieceSize) {
        const size_t length = std::min(pieceSize, chunk - piece);
        TimedReader::Outcome got = state.reader.Wait(deadline);
        if (got.status != TimedReader::Status::Done) return -1;
        const size_t bytes = std::min(length, static_cast<size_t>(got.bytes));
        const auto startRest = [&] {
            return state.reader.Start(fd, piece + bytes, length - bytes, offset + static_cast<i64>(piece + bytes),
                                      read);
        };
        if (bytes < length && !EndsAtSource(state.reader, startRest, deadline)) return -1;
        const size_t next = piece + pieceSize;
        const bool more = bytes == length && next < chunk;
        if (more &&
            !state.reader.Start(fd, next, std::min(pieceSize, chunk - next), offset + static_cast<i64>(next), read))
            return -1;
        std::memcpy(out + piece, state.reader.Data() + piece, bytes);
        copied += bytes;
        if (!more) break;
    }
    return copied > 0 ? static_cast<i64>(copied) : -1;
}

// Reads one chunk straight into the caller's buffer, with nothing to copy: two workers read its two
// halves at once, so two copies out of the page cache overlap. The workers hold the buffer while they
// read. Zeros the chunk as ReadChunk's caller does, except a range whose read timed out: that range is
// marked abandoned and left alone, for the stuck read may still write there.
i64 ReadChunkDirect(ReadState& state, const ReadFunction& read, kxread::DirectTarget& target, u8* out, int fd,
                    i64 offset, size_t chunk) {
    const auto deadline = state.Deadline(offset);
    // The halves meet on a page boundary.
    const size_t firstLength = chunk >= kSplitDirectFrom ? (chunk / 2 + 4095) / 4096 * 4096 : chunk;
    TimedReader* readers[2] = {&state.reader, &state.second};
    const size_t starts[2] = {0, firstLength};
    const size_t lengths[2] = {firstLength, chunk - firstLength};
    bool started[2] = {false, false};
    for (int k = 0; k < 2; ++k) {
        if (lengths[k] == 0) continue;
        started[k] = readers[k]->StartInto(fd, target.Buffer(), out + starts[k], lengths[k],
                                           offset + static_cast<i64>(starts[k]), read);
        if (!started[k]) break;
    }
    bool failed = !started[0] || (lengths[1] > 0 && !started[1]);
    // Where each half's range left to a read that timed out begins (its end when none is).
    size_t abandonedFrom[2] = {starts[0] + lengths[0], starts[1] + lengths[1]};
    size_t bytes[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
        if (!started[k]) continue;
        const TimedReader::Outcome got = readers[k]->Wait(deadline);
        if (got.status == TimedReader::Status::TimedOut) {
            target.MarkAbandoned(out + starts[k], lengths[k]);
            abandonedFrom[k] = starts[k];
        }
        if (got.status != TimedReader::Status::Done) {
            failed = true;
            continue;
        }
        bytes[k] = std::min(lengths[k], static_cast<size_t>(got.bytes));
        if (bytes[k] == lengths[k]) continue;
        const size_t restAt = starts[k] + bytes[k];
        const auto startRest = [&] {
            return readers[k]->StartInto(fd, target.Buffer(), out + restAt, lengths[k] - bytes[k],
                                         offset + static_cast<i64>(restAt), read);
        };
        bool restTimedOut = false;
        if (!EndsAtSource(*readers[k], startRest, deadline, &restTimedOut)) failed = true;
        if (restTimedOut) {
            // The read of the rest may still write there: its range is left to it.
            target.MarkAbandoned(out + restAt, lengths[k] - bytes[k]);
            abandonedFrom[k] = restAt;
        }
    }
    // A short first half ends the chunk's bytes; a failed half fails the whole chunk.
    size_t kept = bytes[0] < lengths[0] ? bytes[0] : lengths[0] + bytes[1];
    if (failed) kept = 0;
    for (int k = 0; k < 2; ++k) {
        const size_t begin = std::max(starts[k], kept);
        const size_t end = abandonedFrom[k];
        if (begin < end) std::memset(out + begin, 0, end - begin);
    }
    return kept > 0 ? static_cast<i64>(kept) : -1;
}

enum class CachedRead { kWhole, kNotWhole, kRefused };

// kWhole when the whole of [offset, offset + length) was copied from the page cache on the calling
// thread. A read that may not start any device I/O (RWF_NOWAIT) cannot hang on a disk that no longer
// answers, so it needs neither the worker nor a time-out, and skips the two thread hand-offs of a
// worker's read: the ranges a search hinted ahead are mostly there by the time it reads them. Anything
// less than the whole range (bytes not cached, the end of the device, an error) answers kNotWhole, and
// a file system without such reads kRefused; the range is then read as before, by the worker.
CachedRead ReadCachedRange(int fd, bool buffered, u8* out, i64 offset, size_t length) {
    // Direct I/O has no page cache to take from: a non-blocking read would still wait for the device.
    // A descriptor known to be buffered is not asked (a system call per read).
    if (!buffered) {
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || (flags & O_DIRECT) != 0) return CachedRead::kNotWhole;
    }
    iovec piece{out, length};
    for (;;) {
        const ssize_t n = ::preadv2(fd, &piece, 1, static_cast<off_t>(offset), RWF_NOWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EOPNOTSUPP) return CachedRead::kRefused;
        return n >= 0 && static_cast<size_t>(n) == length ? CachedRead::kWhole : CachedRead::kNotWhole;
    }
}

// How the chunks of one source are read: from the page cache first, by the worker only, or on the
// calling thread (memory-backed).
enum class ReadPath { kCachedFirst, kWorker, kMemory };

bool IdentityOf(int fd, struct stat& st) {
    return ::fstat(fd, &st) == 0;
}

ReadPath PathOf(const ReadState& state, int fd) {
    // Most sources take the fast read: nothing to look up.
    if (state.refused.empty()) return ReadPath::kCachedFirst;
    struct stat st {};
    if (!IdentityOf(fd, st)) return ReadPath::kCachedFirst;
    for (const RefusedSource& r : state.refused) {
        if (r.device == st.st_dev && r.inode == st.st_ino) return r.memory ? ReadPath::kMemory : ReadPath::kWorker;
    }
    return ReadPath::kCachedFirst;
}

// Remembers that fd's source refused the fast read; the path its reads take from now on.
ReadPath RememberRefused(ReadState& state, int fd) {
    struct stat st {};
    if (!IdentityOf(fd, st)) return ReadPath::kWorker;
    struct statfs fs {};
    const bool memory = S_ISREG(st.st_mode) && ::fstatfs(fd, &fs) == 0 &&
                        (fs.f_type == TMPFS_MAGIC || fs.f_type == RAMFS_MAGIC);
    if (state.refused.size() >= kMaxRefusedSources) state.refused.erase(state.refused.begin());
    state.refused.push_back({st.st_dev, st.st_ino, memory});
    return memory ? ReadPath::kMemory : ReadPath::kWorker;
}

// The whole range read on the calling thread (a memory-backed file); false when it is not all there
// (the end of the file, an error): the worker's read then decides.
bool ReadMemoryRange(int fd, u8* out, i64 offset, size_t length) {
    size_t done = 0;
    while (done < length) {
        const ssize_t n = ::pread(fd, out + done, length - done, static_cast<off_t>(offset + static_cast<i64>(done)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

i64 ReadChunks(ReadState& state, u8* out, int fd, bool buffered, i64 byteOffset, i64 byteLength, i64* given) {
    const ReadFunction& read = state.chunkReader ? state.chunkReader : ReadFunction(platform::disks::ReadOnce);
    // The test seam's reads (failures, holds) always go through the worker, as a device's do.
    const bool plainRead = !state.chunkReader;
    kxread::DirectTarget* direct = kxread::DirectTarget::ForRange(out, byteLength);
    bool failed = false;
    ReadPath path = plainRead ? PathOf(state, fd) : ReadPath::kWorker;
    for (i64 done = 0; done < byteLength;) {
        const size_t chunk = static_cast<size_t>(std::min<i64>(kxread::kChunkSize, byteLength - done));
        bool whole = false;
        if (path == ReadPath::kCachedFirst) {
            const CachedRead cached = ReadCachedRange(fd, buffered, out + done, byteOffset + done, chunk);
            whole = cached == CachedRead::kWhole;
            if (cached == CachedRead::kRefused) path = RememberRefused(state, fd);
        }
        if (!whole && path == ReadPath::kMemory) whole = ReadMemoryRange(fd, out + done, byteOffset + done, chunk);
        if (whole) {
            if (given) *given += static_cast<i64>(chunk);
            done += static_cast<i64>(chunk);
            continue;
        }
        if (direct) {
            // Zeroed by the direct read itself, which knows what it may touch.
            const i64 got = ReadChunkDirect(state, read, *direct, out + done, fd, byteOffset + done, chunk);
            if (got <= 0) failed = true;
            if (given && got > 0) *given += got;
            done += static_cast<i64>(chunk);
            continue;
        }
        const i64 got = ReadChunk(state, read, out + done, fd, byteOffset + done, chunk);
        const size_t kept = got > 0 ? static_cast<size_t>(got) : 0;
        if (got <= 0) failed = true;
        if (given) *given += static_cast<i64>(kept);
        // A short chunk has zeros after its bytes; a failed chunk is all zeros.
        std::memset(out + done + kept, 0, chunk - kept);
        done += static_cast<i64>(chunk);
    }
    return failed ? 0 : byteLength;
}

thread_local kxread::DirectTarget* t_directTarget = nullptr;

}  // namespace

i64 KXReadAsyncData(void* buffer, int fd, i64 byteOffset, i64 byteLength) {
    return KXReadAsyncData(buffer, fd, byteOffset, byteLength, nullptr);
}

namespace {

i64 KXReadRange(void* buffer, int fd, bool buffered, i64 byteOffset, i64 byteLength, i64* bytesGiven) {
    if (bytesGiven) *bytesGiven = 0;
    if (!buffer || fd < 0 || byteLength < 0 || byteOffset < 0) return 0;
    // The last byte's offset must be representable.
    if (byteLength > std::numeric_limits<i64>::max() - byteOffset) return 0;
    std::lock_guard<std::mutex> hold(SharedBufferLock());
    if (byteLength == 0) return 0;
    return ReadChunks(State(), static_cast<u8*>(buffer), fd, buffered, byteOffset, byteLength, bytesGiven);
}

}  // namespace

i64 KXReadAsyncData(void* buffer, int fd, i64 byteOffset, i64 byteLength, i64* bytesGiven) {
    return KXReadRange(buffer, fd, false, byteOffset, byteLength, bytesGiven);
}

namespace kxread {

i64 ReadBufferedFd(void* buffer, int fd, i64 byteOffset, i64 byteLength, i64* bytesGiven) {
    return KXReadRange(buffer, fd, true, byteOffset, byteLength, bytesGiven);
}

void SetChunkReader(platform::disks::ReadFunction reader) {
    std::lock_guard<std::mutex> hold(SharedBufferLock());
    State().chunkReader = std::move(reader);
}

void SetChunkTimeout(std::chrono::milliseconds timeout, std::optional<i64> onlyAtOffset) {
    std::lock_guard<std::mutex> hold(SharedBufferLock());
    State().timeout = onlyAtOffset ? kDefaultChunkTimeout : timeout;
    State().specialOffset = onlyAtOffset;
    State().specialTimeout = timeout;
}

size_t AbandonedBufferCount() {
    std::lock_guard<std::mutex> hold(SharedBufferLock());
    return State().reader.AbandonedCount() + State().second.AbandonedCount();
}

DirectTarget::DirectTarget(std::shared_ptr<u8[]> buffer, size_t size)
    : m_buffer(std::move(buffer)), m_size(m_buffer ? size : 0), m_previous(t_directTarget) {
    t_directTarget = this;
}

DirectTarget::~DirectTarget() {
    t_directTarget = m_previous;
}

DirectTarget* DirectTarget::ForRange(const u8* data, i64 length) {
    DirectTarget* target = t_directTarget;
    if (!target || !target->m_buffer || !data || length <= 0) return nullptr;
    const auto begin = reinterpret_cast<std::uintptr_t>(target->m_buffer.get());
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    if (start < begin || start - begin > target->m_size) return nullptr;
    if (static_cast<u64>(length) > target->m_size - (start - begin)) return nullptr;
    return target;
}

void DirectTarget::MarkAbandoned(const u8* data, size_t length) {
    m_abandoned.emplace_back(static_cast<size_t>(data - m_buffer.get()), length);
}

void DirectTarget::CopyUsable(u8* out) const {
    if (!m_buffer) return;
    std::vector<std::pair<size_t, size_t>> holes = m_abandoned;
    std::sort(holes.begin(), holes.end());
    size_t at = 0;
    for (const auto& [offset, length] : holes) {
        if (offset > at) {
            std::memcpy(out + at, m_buffer.get() + at, offset - at);
            at = offset;
        }
        const size_t end = std::min(m_size, std::max(at, offset + length));
        std::memset(out + at, 0, end - at);
        at = end;
    }
    if (at < m_size) std::memcpy(out + at, m_buffer.get() + at, m_size - at);
}

}  // namespace kxread
