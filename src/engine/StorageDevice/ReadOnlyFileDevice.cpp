#include "engine/StorageDevice/ReadOnlyFileDevice.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "engine/StorageDevice/KXReadAsyncData.h"
#include "engine/StorageDevice/SectorMath.h"
#include "engine/StorageDevice/UncachedRead.h"
#include "platform/disks/BlockDevice.h"

CReadOnlyFileDevice::CReadOnlyFileDevice(const char* path, const storage_codes::DeviceCodes& codes)
    : m_codes(codes), m_path(path ? path : "") {}

CReadOnlyFileDevice::~CReadOnlyFileDevice() {
    Close();
    CloseUncached();
    delete m_privateData;
}

int CReadOnlyFileDevice::OpenStoredPath() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    int fd = platform::disks::OpenReadOnly(m_path.c_str());
    if (fd < 0) {
        int error = errno;
        m_lastError = m_codes.open;
        return error;
    }
    m_fd = fd;
    return 0;
}

int CReadOnlyFileDevice::Close() {
    if (m_fd < 0) return 0;
    ::close(m_fd);
    m_fd = -1;
    CloseUncached();
    return 1;
}

int CReadOnlyFileDevice::ReadSector(void* buffer, i64 firstSector, i64 sectorCount) {
    m_lastError = 0;
    i64 offset = 0;
    i64 length = 0;
    if (!RequestBytes(buffer, firstSector, sectorCount, &offset, &length)) {
        m_lastError = m_codes.badArgument;
        return 0;
    }
    // The descriptor is ours, opened by OpenReadOnly (never O_DIRECT).
    if (kxread::ReadBufferedFd(buffer, m_fd, offset, length) > 0) return 1;
    m_lastError = m_codes.read;
    OnReadFailed();
    return 0;
}

int CReadOnlyFileDevice::UncachedFd() {
    std::lock_guard<std::mutex> hold(m_uncachedMutex);
    // A device opened again since, on another file, gets a new one.
    if (m_uncachedFd >= 0 && !uncached::SameFile(m_fd, m_uncachedFd)) CloseUncachedLocked();
    if (m_uncachedTried || m_fd < 0) return m_uncachedFd;
    m_uncachedTried = true;
    if (m_dataOffset % i64(m_sectorSize) == 0 && m_totalSectors > 0)
        m_uncachedFd = uncached::Open(m_path, m_fd, m_dataOffset, i64(m_sectorSize));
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
    const int fd = UncachedFd();
    if (fd < 0) return ReadSector(buffer, firstSector, sectorCount);
    m_lastError = 0;
    if (uncached::Read(fd, buffer, offset, length)) return 1;
    m_lastError = m_codes.read;
    OnReadFailed();
    return 0;
}

void CReadOnlyFileDevice::ReadAhead(i64 firstSector, i64 sectorCount) {
    // The descriptor and geometry are set before a scan and not changed during one; nothing here is
    // written, so another thread may read meanwhile.
    i64 offset = 0;
    i64 length = 0;
    if (m_fd < 0 || firstSector < 0 || sectorCount <= 0 || firstSector >= m_totalSectors || !AcceptsRead(firstSector))
        return;
    sectorCount = std::min(sectorCount, m_totalSectors - firstSector);
    if (!sector_math::ByteRange(firstSector, sectorCount, m_sectorSize, m_dataOffset, &offset, &length)) return;
    ::posix_fadvise(m_fd, offset, length, POSIX_FADV_WILLNEED);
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
