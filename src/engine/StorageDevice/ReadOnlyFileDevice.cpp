#include "engine/StorageDevice/ReadOnlyFileDevice.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "engine/Common/DebugChannel.h"
#include "engine/StorageDevice/KXReadAsyncData.h"
#include "engine/StorageDevice/SectorMath.h"

CReadOnlyFileDevice::CReadOnlyFileDevice(const char* path, const storage_codes::DeviceCodes& codes)
    : m_codes(codes), m_path(path ? path : "") {}

CReadOnlyFileDevice::~CReadOnlyFileDevice() {
    Close();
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
    if (!buffer || firstSector < 0 || sectorCount <= 0 || !AcceptsRead(firstSector) ||
        !sector_math::ByteRange(firstSector, sectorCount, m_sectorSize, m_dataOffset, &offset, &length)) {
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
    i64 given = 0;
    const i64 read = kxread::ReadBufferedFd(buffer, fd, offset, length, &given);
    // A read that came back short is whole with zeros at the end of a source as it was opened (its last
    // sectors asked past its end), but failed where the source has shrunk since: those bytes are gone.
    const bool whole = read > 0 && given >= length;
    // (PastNewEnd is asked of every read that is not whole: it notes a new end even when nothing came.)
    const bool kept = whole || (!PastNewEnd(fd, offset + length) && read > 0);
    GiveDescriptorBack();
    if (kept) return 1;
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
