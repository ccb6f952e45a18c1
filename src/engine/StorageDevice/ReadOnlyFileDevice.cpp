#include "engine/StorageDevice/ReadOnlyFileDevice.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "engine/StorageDevice/KXReadAsyncData.h"
#include "engine/StorageDevice/SectorMath.h"
#include "platform/disks/BlockDevice.h"

CReadOnlyFileDevice::CReadOnlyFileDevice(const char* path, const storage_codes::DeviceCodes& codes)
    : m_codes(codes), m_path(path ? path : "") {}

CReadOnlyFileDevice::~CReadOnlyFileDevice() {
    Close();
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
    u64 bytes = 0;
    m_openedBytes = platform::disks::QuerySizeBytes(m_fd, &bytes) ? i64(std::min<u64>(bytes, INT64_MAX)) : -1;
    m_sourceChangedSize = false;
    return 0;
}

bool CReadOnlyFileDevice::PastNewEnd(i64 endByte) {
    if (m_openedBytes < 0) return false;
    u64 bytes = 0;
    // A source that no longer tells its size (a disk pulled out) holds nothing any more.
    const i64 now = platform::disks::QuerySizeBytes(m_fd, &bytes) ? i64(std::min<u64>(bytes, INT64_MAX)) : 0;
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
    if (m_fd < 0) return 0;
    ::close(m_fd);
    m_fd = -1;
    return 1;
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
    // The descriptor is ours, opened by OpenReadOnly (never O_DIRECT).
    i64 given = 0;
    const i64 read = kxread::ReadBufferedFd(buffer, m_fd, offset, length, &given);
    // A read that came back short is whole with zeros at the end of a source as it was opened (its last
    // sectors asked past its end), but failed where the source has shrunk since: those bytes are gone.
    const bool whole = read > 0 && given >= length;
    if (whole || (!PastNewEnd(offset + length) && read > 0)) return 1;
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
