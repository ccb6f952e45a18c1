#include "engine/StorageDevice/KXReadAsyncData.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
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

// A source by device and inode.
struct SourceId {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const SourceId&) const = default;
};

// A source whose file system refuses reads that may not wait (tmpfs, FUSE): the fast read is not asked
// of it again (each refusal was a system call, and every read then went to the worker anyway). A
// memory-backed one cannot hang on a device, and is read on the calling thread.
struct RefusedSource {
    SourceId id;
    bool memory;
};

// Small reads that follow one another on a source read by the worker (FUSE) are read ahead: the worker
// reads a window of this size at the second of them, and the reads that fall inside it are copied from
// it on the calling thread. Each hand-off to the worker costs two thread wake-ups, dearer than the copy
// of a small read; a window makes one hand-off of many.
constexpr size_t kWindowBytes = 1024 * 1024;
// Only reads up to this size are read ahead (larger ones are few and read in pieces anyway).
constexpr i64 kWindowedReadMax = 256 * 1024;

// The window after the current one, read by a worker of its own while the reads use the current one,
// so that a scan reading on through the source finds it read. Its bytes are served only once its read
// was waited for and gave them: a read that fails, comes back short or times out serves none.
struct NextWindow {
    bool pending = false;  // started and not yet waited for
    bool usable = false;   // false once dropped: its bytes are served to no read
    SourceId source;
    i64 start = 0;
    i64 length = 0;  // the bytes its read gave, once waited for
    std::chrono::steady_clock::time_point deadline;
    // Only ever a buffer no stuck read holds: reset when its read is left to a worker.
    std::shared_ptr<u8[]> bytes;
};

// What the last window read holds: only bytes the source gave, from its start on. Dropped for a window
// read that times out (the stuck read keeps the old buffer alive and may still write it).
struct ReadWindow {
    std::shared_ptr<u8[]> bytes;
    bool valid = false;
    SourceId source;
    i64 start = 0;
    i64 length = 0;
    NextWindow next;
    // Where the last small read of a worker-read source ended, to tell reads that follow one another.
    bool haveLast = false;
    SourceId lastSource;
    i64 lastEnd = -1;
    // Sources whose window read timed out: read exactly from then on.
    std::vector<SourceId> stalled;
};
// The sources remembered at most (a scan reads one or two; an old one is let go).
constexpr size_t kMaxRefusedSources = 16;

struct ReadState {
    std::vector<RefusedSource> refused;
    ReadWindow window;
    kxread::ReadAhead readAhead = kxread::ReadAhead::kWorkerSources;
    size_t workerReads = 0;
    TimedReader reader{kxread::kChunkSize};
    TimedReader second{0};  // the second half of a direct chunk; it has no buffer of its own
    TimedReader ahead{0};   // the next window's read; it reads into the window's buffer
    // Next windows whose read a read waited for until its time-out (one no read wanted is let go
    // uncounted: it is no read that did not finish in time).
    size_t nextWindowTimeouts = 0;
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
    ++state.workerReads;
    if (!state.reader.Start(fd, 0, pieceSize, offset, read)) return -1;
    size_t copied = 0;
    for (size_t piece = 0;; piece += pieceSize) {
        const size_t length = std::min(pieceSize, chunk - piece);
        TimedReader::Outcome got = state.reader.Wait(deadline);
        if (got.status != TimedReader::Status::Done) return -1;
        const size_t bytes = std::min(length, static_cast<size_t>(got.bytes));
        const auto startRest = [&] {
            ++state.workerReads;
            return state.reader.Start(fd, piece + bytes, length - bytes, offset + static_cast<i64>(piece + bytes),
                                      read);
        };
        if (bytes < length && !EndsAtSource(state.reader, startRest, deadline)) return -1;
        const size_t next = piece + pieceSize;
        const bool more = bytes == length && next < chunk;
        if (more) ++state.workerReads;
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
        ++state.workerReads;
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
            ++state.workerReads;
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

// The source's device and inode as the kernel holds them: never asked of the file system, so a FUSE
// server that stopped answering cannot hold the calling thread here.
bool IdentityOf(int fd, SourceId& id, mode_t* mode = nullptr) {
    struct statx st {};
    if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_INO | STATX_TYPE, &st) != 0) return false;
    id.device = makedev(st.stx_dev_major, st.stx_dev_minor);
    id.inode = st.stx_ino;
    if (mode) *mode = st.stx_mode;
    return true;
}

// The path of fd's source; id gets its identity when it was looked up (haveId).
ReadPath PathOf(const ReadState& state, int fd, SourceId& id, bool& haveId) {
    haveId = false;
    // Most sources take the fast read: nothing to look up.
    if (state.refused.empty()) return ReadPath::kCachedFirst;
    if (!IdentityOf(fd, id)) return ReadPath::kCachedFirst;
    haveId = true;
    for (const RefusedSource& r : state.refused) {
        if (r.id == id) return r.memory ? ReadPath::kMemory : ReadPath::kWorker;
    }
    return ReadPath::kCachedFirst;
}

// Remembers that fd's source refused the fast read; the path its reads take from now on.
ReadPath RememberRefused(ReadState& state, int fd) {
    SourceId id;
    mode_t mode = 0;
    if (!IdentityOf(fd, id, &mode)) return ReadPath::kWorker;
    struct statfs fs {};
    const bool memory = S_ISREG(mode) && ::fstatfs(fd, &fs) == 0 &&
                        (fs.f_type == TMPFS_MAGIC || fs.f_type == RAMFS_MAGIC);
    if (state.refused.size() >= kMaxRefusedSources) state.refused.erase(state.refused.begin());
    state.refused.push_back({id, memory});
    return memory ? ReadPath::kMemory : ReadPath::kWorker;
}

// Waits for the next window's read until its own deadline, if it is still under way. A read that
// timed out is left to its worker with the buffer; a read that failed gives no bytes. Answers whether
// the read timed out.
bool FinishNextWindow(ReadState& state, std::chrono::steady_clock::time_point deadline) {
    NextWindow& next = state.window.next;
    if (!next.pending) return false;
    next.pending = false;
    const TimedReader::Outcome got = state.ahead.Wait(deadline);
    if (got.status == TimedReader::Status::TimedOut) {
        next.bytes.reset();
        next.usable = false;
        return true;
    }
    next.length = got.status == TimedReader::Status::Done
                      ? static_cast<i64>(std::min<size_t>(static_cast<size_t>(got.bytes), kWindowBytes))
                      : 0;
    return false;
}

// Drops the windows' bytes: no read is served from them any more. A next window still being read is
// waited for when the next one starts.
void DropWindows(ReadWindow& w) {
    w.valid = false;
    w.next.usable = false;
}

// Starts the read of the window at start, after the current one, on the window worker. The read has
// a duplicate of fd of its own, closed when it returns: the caller may close fd meanwhile, and its
// number, reused, would name another file. A next window still under way that no read wanted is not
// waited for: it is left to its worker.
void StartNextWindow(ReadState& state, const ReadFunction& read, int fd, const SourceId& id, i64 start) {
    NextWindow& next = state.window.next;
    FinishNextWindow(state, std::chrono::steady_clock::now());
    next.usable = false;
    if (!next.bytes) next.bytes = std::shared_ptr<u8[]>(new (std::nothrow) u8[kWindowBytes]);
    if (!next.bytes) return;
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return;
    std::shared_ptr<void> keep;
    try {
        keep = std::shared_ptr<void>(next.bytes.get(), [bytes = next.bytes, own](void*) { ::close(own); });
    } catch (...) {
        ::close(own);
        return;
    }
    ++state.workerReads;
    next.deadline = state.Deadline(start);
    if (!state.ahead.StartInto(own, std::move(keep), next.bytes.get(), kWindowBytes, start, read)) return;
    next.pending = true;
    next.usable = true;
    next.source = id;
    next.start = start;
    next.length = 0;
}

// Takes a read that ends in the next window from it (and the part before it from the current window,
// which the next one follows), waiting for its read until its deadline. The next window then becomes
// the current one and the one after it is started. Nothing when it does not hold the read: the read
// is then read as any other. A next window whose read timed out turns read-ahead off for its source.
std::optional<i64> ReadFromNextWindow(ReadState& state, const ReadFunction& read, u8* out, int fd, const SourceId& id,
                                      i64 offset, i64 length) {
    ReadWindow& w = state.window;
    NextWindow& next = w.next;
    const i64 end = offset + length;
    if (!next.usable || next.source != id || end <= next.start || end > next.start + static_cast<i64>(kWindowBytes))
        return std::nullopt;
    const bool fromCurrent = offset < next.start;
    if (fromCurrent && !(w.valid && w.source == id && offset >= w.start && w.start + w.length == next.start))
        return std::nullopt;
    if (FinishNextWindow(state, next.deadline)) {
        ++state.nextWindowTimeouts;
        if (w.stalled.size() >= kMaxRefusedSources) w.stalled.erase(w.stalled.begin());
        w.stalled.push_back(id);
        w.valid = false;
        return std::nullopt;
    }
    if (end > next.start + next.length) {
        // Short or failed: a failing sector, the end of the source.
        next.usable = false;
        return std::nullopt;
    }
    const i64 before = fromCurrent ? next.start - offset : 0;
    if (before > 0) std::memcpy(out, w.bytes.get() + (offset - w.start), static_cast<size_t>(before));
    std::memcpy(out + before, next.bytes.get() + (offset + before - next.start), static_cast<size_t>(length - before));
    std::swap(w.bytes, next.bytes);
    w.valid = true;
    w.source = id;
    w.start = next.start;
    w.length = next.length;
    next.usable = false;
    if (w.length == static_cast<i64>(kWindowBytes)) StartNextWindow(state, read, fd, id, w.start + w.length);
    return length;
}

// A small read of a source the worker reads, through the read-ahead windows: copied from the current
// window when it lies inside it, or from the next window (read while the reads used the current one)
// when it ends in it; else, when it follows the source's last small read, the worker reads a new window
// starting at it (one hand-off, the same time-out) and it is copied from there. A whole window starts
// the read of the one after it. Answers the read's result, or nothing when the read is to be read
// exactly as any other: it neither lies in a window nor follows the last, read-ahead is off for the
// source, or the window read did not give every byte of it (a failing or slow sector in it or after
// it, the end of the source). So a window only ever holds bytes the source gave, and a read that
// fails, comes back short or times out is read again exactly, to fail, salvage or time out as it would
// have alone. A window read that timed out turns read-ahead off for its source: a source that stopped
// answering costs that one extra time-out.
std::optional<i64> ReadThroughWindow(ReadState& state, const ReadFunction& read, u8* out, int fd,
                                     const SourceId& id, i64 offset, i64 length, i64* given) {
    ReadWindow& w = state.window;
    const i64 end = offset + length;
    const bool follows = w.haveLast && w.lastSource == id && w.lastEnd == offset;
    w.haveLast = true;
    w.lastSource = id;
    w.lastEnd = end;
    if (w.valid && w.source == id && offset >= w.start && end <= w.start + w.length) {
        std::memcpy(out, w.bytes.get() + (offset - w.start), static_cast<size_t>(length));
        if (given) *given += length;
        return length;
    }
    const auto stalled = [&] { return std::find(w.stalled.begin(), w.stalled.end(), id) != w.stalled.end(); };
    if (stalled()) return std::nullopt;
    if (const std::optional<i64> got = ReadFromNextWindow(state, read, out, fd, id, offset, length)) {
        if (given) *given += *got;
        return got;
    }
    // The next window's read may have timed out just now.
    if (!follows || stalled()) return std::nullopt;
    w.valid = false;
    if (!w.bytes) w.bytes = std::shared_ptr<u8[]>(new (std::nothrow) u8[kWindowBytes]);
    if (!w.bytes) return std::nullopt;
    ++state.workerReads;
    if (!state.reader.StartInto(fd, w.bytes, w.bytes.get(), kWindowBytes, offset, read)) return std::nullopt;
    const TimedReader::Outcome got = state.reader.Wait(state.Deadline(offset));
    if (got.status == TimedReader::Status::TimedOut) {
        // The stuck read keeps the buffer; the next window gets a new one.
        w.bytes.reset();
        if (w.stalled.size() >= kMaxRefusedSources) w.stalled.erase(w.stalled.begin());
        w.stalled.push_back(id);
        return std::nullopt;
    }
    if (got.status != TimedReader::Status::Done || got.bytes < length) return std::nullopt;
    w.valid = true;
    w.source = id;
    w.start = offset;
    w.length = static_cast<i64>(std::min<size_t>(static_cast<size_t>(got.bytes), kWindowBytes));
    std::memcpy(out, w.bytes.get(), static_cast<size_t>(length));
    if (given) *given += length;
    if (w.length == static_cast<i64>(kWindowBytes)) StartNextWindow(state, read, fd, id, w.start + w.length);
    return length;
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
    SourceId id;
    bool haveId = false;
    ReadPath path = plainRead ? PathOf(state, fd, id, haveId) : ReadPath::kWorker;
    const bool readAhead = state.readAhead == kxread::ReadAhead::kAlsoTestReader ||
                           (plainRead && state.readAhead == kxread::ReadAhead::kWorkerSources);
    if (path == ReadPath::kWorker && !direct && byteLength <= kWindowedReadMax && readAhead) {
        if (!haveId) haveId = IdentityOf(fd, id);
        if (haveId) {
            if (const std::optional<i64> got = ReadThroughWindow(state, read, out, fd, id, byteOffset, byteLength, given))
                return *got;
        }
    }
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
    // A read that failed serves no later read from bytes read before it.
    if (failed) DropWindows(state.window);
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
    // The next window's read may be using the reader being replaced.
    FinishNextWindow(State(), State().window.next.deadline);
    State().chunkReader = std::move(reader);
}

void SetChunkTimeout(std::chrono::milliseconds timeout, std::optional<i64> onlyAtOffset) {
    std::lock_guard<std::mutex> hold(SharedBufferLock());
    State().timeout = onlyAtOffset ? kDefaultChunkTimeout : timeout;
    State().specialOffset = onlyAtOffset;
    State().specialTimeout = timeout;
}

void SetReadAhead(ReadAhead mode) {
    std::lock_guard<std::mutex> hold(SharedBufferLock());
    State().readAhead = mode;
    FinishNextWindow(State(), State().window.next.deadline);
    State().window = ReadWindow{};
}

size_t WorkerReadCount() {
    std::lock_guard<std::mutex> hold(SharedBufferLock());
    return State().workerReads;
}

size_t AbandonedBufferCount() {
    std::lock_guard<std::mutex> hold(SharedBufferLock());
    return State().reader.AbandonedCount() + State().second.AbandonedCount() + State().nextWindowTimeouts;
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
