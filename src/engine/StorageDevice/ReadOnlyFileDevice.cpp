#include "engine/StorageDevice/ReadOnlyFileDevice.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/Common/DebugChannel.h"
#include "engine/StorageDevice/ExactReads.h"
#include "engine/StorageDevice/KXReadAsyncData.h"
#include "engine/StorageDevice/SectorMath.h"
#include "engine/StorageDevice/UncachedRead.h"

CReadOnlyFileDevice::CReadOnlyFileDevice(const char* path, const storage_codes::DeviceCodes& codes)
    : m_codes(codes), m_path(path ? path : "") {}

CReadOnlyFileDevice::~CReadOnlyFileDevice() {
    Close();
    CloseUncached();
    delete m_privateData;
}

int CReadOnlyFileDevice::OpenStoredPath() {
    std::lock_guard<std::mutex> lock(m_fdLock);
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    m_letGo = false;
    int fd = platform::disks::OpenReadOnly(m_path.c_str());
    if (fd < 0) {
        int error = errno;
        m_lastError = m_codes.open;
        return error;
    }
    m_fd = fd;
    m_haveIdentity = platform::disks::QueryIdentity(fd, &m_identity);
    u64 bytes = 0;
    m_openedBytes = platform::disks::QuerySizeBytes(m_fd, &bytes) ? i64(std::min<u64>(bytes, INT64_MAX)) : -1;
    m_sourceChangedSize = false;
    return 0;
}

bool CReadOnlyFileDevice::PastNewEnd(int fd, i64 endByte) {
    if (m_openedBytes < 0) return false;
    u64 bytes = 0;
    // A source that no longer tells its size (a disk pulled out) holds nothing any more.
    const i64 now = platform::disks::QuerySizeBytes(fd, &bytes) ? i64(std::min<u64>(bytes, INT64_MAX)) : 0;
    if (now >= m_openedBytes) return false;
    m_bytesNow = now;
    m_sourceChangedSize = true;
    return endByte > now;
}

bool CReadOnlyFileDevice::SourceChangedSize(i64* sectorsNow) {
    if (!m_sourceChangedSize.load()) return false;
    if (sectorsNow) *sectorsNow = std::max<i64>(m_bytesNow.load() - m_dataOffset, 0) / std::max<u32>(m_sectorSize, 1);
    return true;
}

int CReadOnlyFileDevice::Close() {
    std::lock_guard<std::mutex> lock(m_fdLock);
    // Closed on purpose: reads fail from now on, nothing opens it again.
    m_letGo = false;
    if (m_fd < 0) return 0;
    ::close(m_fd);
    m_fd = -1;
    CloseUncached();
    return 1;
}

bool CReadOnlyFileDevice::IsOpen() const {
    std::lock_guard<std::mutex> lock(m_fdLock);
    return m_fd >= 0;
}

void CReadOnlyFileDevice::CloseWhenIdle() {
    std::lock_guard<std::mutex> lock(m_fdLock);
    // Only what was opened is opened again: a device that never opened stays unreadable.
    if (m_fd < 0 && !m_letGo) return;
    m_letGo = true;
    CloseIfIdleLocked();
}

void CReadOnlyFileDevice::HoldOpen() {
    std::lock_guard<std::mutex> lock(m_fdLock);
    ++m_holds;
}

void CReadOnlyFileDevice::ReleaseHold() {
    std::lock_guard<std::mutex> lock(m_fdLock);
    if (m_holds > 0) --m_holds;
    CloseIfIdleLocked();
}

void CReadOnlyFileDevice::CloseIfIdleLocked() {
    if (!m_letGo || m_readers > 0 || m_holds > 0 || m_fd < 0) return;
    ::close(m_fd);
    m_fd = -1;
    CloseUncached();
}

int CReadOnlyFileDevice::TakeDescriptor(bool reopen) {
    std::lock_guard<std::mutex> lock(m_fdLock);
    if (m_fd < 0 && m_letGo && reopen) {
        const int fd = platform::disks::OpenReadOnly(m_path.c_str());
        platform::disks::NodeIdentity now;
        // The path may name another medium or file by now: its bytes are not this device's.
        const bool same = fd >= 0 && (!m_haveIdentity || (platform::disks::QueryIdentity(fd, &now) &&
                                                          platform::disks::SameNode(m_identity, now)));
        if (!same) {
            if (fd >= 0) ::close(fd);
            EngineDebug("%s is no longer the device that was listed\n", m_path.c_str());
            return -1;
        }
        m_fd = fd;
    }
    if (m_fd < 0) return -1;
    ++m_readers;
    return m_fd;
}

void CReadOnlyFileDevice::GiveDescriptorBack() {
    std::lock_guard<std::mutex> lock(m_fdLock);
    if (m_readers > 0) --m_readers;
    CloseIfIdleLocked();
}

int CReadOnlyFileDevice::ReadSector(void* buffer, i64 firstSector, i64 sectorCount) {
    m_lastError = 0;
    i64 offset = 0;
    i64 length = 0;
    if (!RequestBytes(buffer, firstSector, sectorCount, &offset, &length)) {
        m_lastError = m_codes.badArgument;
        return 0;
    }
    const int fd = TakeDescriptor(true);
    if (fd < 0) {
        m_lastError = m_codes.open;
        OnReadFailed();
        return 0;
    }
    // The descriptor is ours, opened by OpenReadOnly (never O_DIRECT).
    const size_t abandonedBefore = kxread::AbandonedBufferCount();
    i64 given = 0;
    const i64 read = kxread::ReadBufferedFd(buffer, fd, offset, length, &given);
    // A read that came back short is whole with zeros at the end of a source as it was opened (its last
    // sectors asked past its end), but failed where the source has shrunk since: those bytes are gone.
    const bool whole = read > 0 && given >= length;
    // (PastNewEnd is asked of every read that is not whole: it notes a new end even when nothing came.)
    bool kept = whole || (!PastNewEnd(fd, offset + length) && read > 0);
    i64 lost = 0;
    // A device that timed out or shrank is not asked again piece by piece; nor is one whose caller
    // reads the range again itself.
    // (A read wholly past the source's end has nothing to read again.)
    const bool salvage = !kept && !ExactReads::Active() && !m_sourceChangedSize.load() &&
                         kxread::AbandonedBufferCount() == abandonedBefore &&
                         (m_openedBytes < 0 || offset < m_openedBytes);
    if (salvage && sectorCount > 1) {
        kept = SalvagePieces(fd, static_cast<u8*>(buffer), firstSector, sectorCount, 0, abandonedBefore, &lost);
    } else if (salvage) {
        // A single sector that fails stays a failed read, and is one the scan could not read.
        m_unreadable.Add(firstSector, 1);
    }
    GiveDescriptorBack();
    if (kept && lost > 0) OnReadFailed();
    if (kept) return 1;
    m_lastError = m_codes.read;
    OnReadFailed();
    return 0;
}

namespace {

// The piece sizes a failed read is read again in, largest first; the last pieces are single sectors.
constexpr i64 kSalvageBytes[] = {64 * 1024, 4 * 1024};
constexpr size_t kSalvageLevels = sizeof kSalvageBytes / sizeof kSalvageBytes[0];
// A level of at least this many pieces none of which read is taken as failing whole: its pieces are
// not read again in smaller ones.
constexpr size_t kDeadLevelPieces = 8;

}  // namespace

bool CReadOnlyFileDevice::SalvagePieces(int fd, u8* out, i64 first, i64 count, size_t level, size_t abandonedBefore,
                                        i64* lost) {
    // The first piece size below the range's own, in whole sectors; single sectors at the end.
    i64 piece = 1;
    while (level < kSalvageLevels) {
        const i64 sectors = kSalvageBytes[level] / i64(m_sectorSize);
        if (sectors > 1 && sectors < count) {
            piece = sectors;
            break;
        }
        ++level;
    }
    const bool sectorsAlone = piece == 1;
    const size_t sectorBytes = m_sectorSize;
    const auto stopped = [&] { return m_sourceChangedSize.load() || kxread::AbandonedBufferCount() != abandonedBefore; };
    std::vector<SectorRange> failed;
    size_t pieces = 0;
    for (i64 at = first; at < first + count; ++pieces) {
        // Pieces lie on multiples of their size, so that a piece is a run of whole pages of the source.
        const i64 end = std::min(first + count, (at / piece + 1) * piece);
        if (!ReadPieceOf(fd, out + size_t(at - first) * sectorBytes, at, end - at, sectorsAlone))
            failed.push_back({at, end - at});
        if (stopped()) return false;
        at = end;
    }
    const bool dead = failed.size() == pieces && pieces >= kDeadLevelPieces;
    for (const SectorRange& f : failed) {
        u8* const at = out + size_t(f.first - first) * sectorBytes;
        if (sectorsAlone || dead) {
            std::memset(at, 0, size_t(f.count) * sectorBytes);
            m_unreadable.Add(f.first, f.count);
            *lost += f.count;
        } else if (!SalvagePieces(fd, at, f.first, f.count, level + 1, abandonedBefore, lost)) {
            return false;
        }
    }
    return true;
}

bool CReadOnlyFileDevice::ReadPieceOf(int fd, u8* out, i64 first, i64 count, bool uncached) {
    i64 offset = 0;
    i64 length = 0;
    if (!sector_math::ByteRange(first, count, m_sectorSize, m_dataOffset, &offset, &length)) return false;
    // Past the end of the source as it was opened there is nothing to read: zeros, as a read there gives.
    if (m_openedBytes >= 0 && offset >= m_openedBytes) {
        std::memset(out, 0, size_t(length));
        return true;
    }
    // A sector alone is read past the cache, which would fail the whole page around a failing sector.
    const int direct = uncached ? UncachedFd(fd) : -1;
    if (direct >= 0) return uncached::Read(direct, out, offset, length);
    i64 given = 0;
    const i64 read = kxread::ReadBufferedFd(out, fd, offset, length, &given);
    if (read > 0 && given >= length) return true;
    return !PastNewEnd(fd, offset + length) && read > 0;
}

int CReadOnlyFileDevice::UncachedFd(int fd) {
    std::lock_guard<std::mutex> hold(m_uncachedMutex);
    // A device opened again since, on another file, gets a new one.
    if (m_uncachedFd >= 0 && !uncached::SameFile(fd, m_uncachedFd)) CloseUncachedLocked();
    if (m_uncachedTried) return m_uncachedFd;
    m_uncachedTried = true;
    if (m_dataOffset % i64(m_sectorSize) == 0 && m_totalSectors > 0)
        m_uncachedFd = uncached::Open(m_path, fd, m_dataOffset, i64(m_sectorSize));
    return m_uncachedFd;
}

void CReadOnlyFileDevice::CloseUncached() {
    std::lock_guard<std::mutex> hold(m_uncachedMutex);
    CloseUncachedLocked();
}

void CReadOnlyFileDevice::CloseUncachedLocked() {
    if (m_uncachedFd >= 0) ::close(m_uncachedFd);
    m_uncachedFd = -1;
    m_uncachedTried = false;
}

bool CReadOnlyFileDevice::RequestBytes(const void* buffer, i64 firstSector, i64 sectorCount, i64* offset, i64* length) {
    return buffer && firstSector >= 0 && sectorCount > 0 && AcceptsRead(firstSector) &&
           sector_math::ByteRange(firstSector, sectorCount, m_sectorSize, m_dataOffset, offset, length);
}

int CReadOnlyFileDevice::ReadSectorUncached(void* buffer, i64 firstSector, i64 sectorCount) {
    i64 offset = 0;
    i64 length = 0;
    // A refused read fails as ReadSector's does, without a look at the descriptor.
    if (!RequestBytes(buffer, firstSector, sectorCount, &offset, &length))
        return ReadSector(buffer, firstSector, sectorCount);
    // The device's own descriptor is taken for the read's length, so a device let go when idle closes
    // its uncached descriptor too, never under a read.
    const int fd = TakeDescriptor(true);
    const int direct = fd >= 0 ? UncachedFd(fd) : -1;
    if (direct < 0) {
        if (fd >= 0) GiveDescriptorBack();
        return ReadSector(buffer, firstSector, sectorCount);
    }
    m_lastError = 0;
    const bool read = uncached::Read(direct, buffer, offset, length);
    GiveDescriptorBack();
    if (read) return 1;
    m_lastError = m_codes.read;
    OnReadFailed();
    return 0;
}

void CReadOnlyFileDevice::ReadAhead(i64 firstSector, i64 sectorCount) {
    // The geometry is set before a scan and not changed during one; nothing here is written, so another
    // thread may read meanwhile.
    i64 offset = 0;
    i64 length = 0;
    if (firstSector < 0 || sectorCount <= 0 || firstSector >= m_totalSectors || !AcceptsRead(firstSector)) return;
    sectorCount = std::min(sectorCount, m_totalSectors - firstSector);
    if (!sector_math::ByteRange(firstSector, sectorCount, m_sectorSize, m_dataOffset, &offset, &length)) return;
    const int fd = TakeDescriptor(false);
    if (fd < 0) return;
    ::posix_fadvise(fd, offset, length, POSIX_FADV_WILLNEED);
    GiveDescriptorBack();
}

int CReadOnlyFileDevice::IOCtl(u64 /*code*/, void* /*data*/) {
    m_lastError = m_codes.ioctl;
    return 0;
}

void CReadOnlyFileDevice::SetPrivateData(IStorageDeviceData* data) {
    if (data != m_privateData) delete m_privateData;
    m_privateData = data;
    TakeRecord(data);
}
