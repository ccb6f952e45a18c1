#include "engine/DataRecovery/FileReader.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "engine/DataRecovery/RecoveryLog.h"
#include "engine/StorageDevice/HeldReadFailures.h"
#include "engine/StorageDevice/IStorageDevice.h"
#include "engine/StorageDevice/KXReadAsyncData.h"
#include "engine/Utility/FileNode.h"
#include "engine/Utility/IDataRunList.h"
#include "engine/Utility/SearchedPartitionInfo.h"

namespace {

// The largest device read asked for at once (the reads' own chunk size).
constexpr size_t kDirectBytes = size_t(4) << 20;
// Resident data lives inside a file record; never fetch more than this, whatever the cluster size says.
constexpr u32 kResidentLimit = u32(1) << 20;

}  // namespace

int CFileReader::Open(IStorageDevice* device, CFileNode* node, CSearchedPartitionInfo* partition) {
    if (!device || !node || !partition) {
        RecoveryLog("%s %d\r\n", "Open", 1);
        return 0;
    }
    const u64 bytesPerCluster = u64(partition->m_sectorsPerCluster) * partition->m_sectorSize;
    if (bytesPerCluster == 0 || bytesPerCluster > UINT32_MAX) {
        RecoveryLog("%s %d\r\n", "Open", 2);
        return 0;
    }
    const i64 size = node->GetFileSize();
    if (size <= 0) {
        RecoveryLog("%s %d\r\n", "Open", 3);
        return 0;
    }
    if (!node->GetDataRunList()) {
        RecoveryLog("%s %d\r\n", "Open", 4);
        return 0;
    }
    m_runs = node->GetDataRunList();
    m_device = device;
    m_node = node;
    m_sectorsPerCluster = partition->m_sectorsPerCluster;
    m_bytesPerCluster = static_cast<u32>(bytesPerCluster);
    m_dataSize = size;
    m_cluster0Sector = partition->m_cluster0Sector;
    i64 sectors = partition->m_totalSectors > 0 ? partition->m_totalSectors : device->GetTotalSectors();
    const i64 sectorSize = partition->m_totalSectors > 0 ? i64(partition->m_sectorSize) : i64(DeviceSectorSize());
    if (sectors < 0 || __builtin_mul_overflow(sectors, sectorSize, &m_volumeBytes)) m_volumeBytes = INT64_MAX;
    m_runBytes = m_runs->IsResident() ? i64(kResidentLimit) : ReadableRunBytes();
    return 1;
}

i64 CFileReader::ReadableRunBytes() {
    // The runs are taken in file order up to the first one that leaves the device, or that would place
    // more bytes than the volume holds (a run length from a damaged record): the file's bytes end
    // there, cut at that bound, so that no copy reads past the device nor grows past its volume.
    i64 deviceBytes = INT64_MAX;
    const i64 deviceSectors = m_device ? m_device->GetTotalSectors() : 0;
    if (deviceSectors > 0 && __builtin_mul_overflow(deviceSectors, i64(DeviceSectorSize()), &deviceBytes))
        deviceBytes = INT64_MAX;
    i64 fileBytes = 0;
    i64 placed = 0;  // bytes of the runs that have a place on the device
    for (DataRun* run = m_runs->GetFirst(); run; run = m_runs->GetNext()) {
        const u64 maxClusters = u64(INT64_MAX - fileBytes) / m_bytesPerCluster;
        const i64 bytes = run->length > maxClusters ? INT64_MAX - fileBytes : i64(run->length * m_bytesPerCluster);
        if (run->start < 0) {
            fileBytes += bytes;  // sparse: zeros, no place on the device
        } else {
            i64 base = 0;
            if (!ClusterToDeviceByte(run->start, base) || base >= deviceBytes) return fileBytes;
            const i64 room = std::min(deviceBytes - base, std::max<i64>(m_volumeBytes - placed, 0));
            if (bytes > room) return fileBytes + room;
            fileBytes += bytes;
            placed += bytes;
        }
        if (fileBytes == INT64_MAX) break;
    }
    return fileBytes;
}

u32 CFileReader::DeviceSectorSize() const {
    const u32 size = m_device ? m_device->GetSectorSize() : 0;
    return size ? size : 512;
}

bool CFileReader::ClusterToDeviceByte(i64 lcn, i64& byte) const {
    i64 sector = 0;
    if (lcn < 0 || __builtin_mul_overflow(lcn, i64(m_sectorsPerCluster), &sector)) return false;
    if (__builtin_add_overflow(sector, m_cluster0Sector, &sector) || sector < 0) return false;
    return !__builtin_mul_overflow(sector, i64(DeviceSectorSize()), &byte);
}

int CFileReader::ReadSectors(void* out, i64 firstSector, i64 count) {
    return m_uncached ? m_device->ReadSectorUncached(out, firstSector, count)
                      : m_device->ReadSector(out, firstSector, count);
}

bool CFileReader::ReadDeviceBytes(i64 deviceByte, u8* out, size_t length) {
    const size_t sectorSize = DeviceSectorSize();
    std::vector<u8> bounce;
    // A sector only partly asked for (at either end of the range) goes through a bounce buffer.
    auto readPart = [&](i64 sector, size_t skip, u8* to, size_t bytes) {
        bounce.resize(sectorSize);
        if (!ReadSectors(bounce.data(), sector, 1)) return false;
        std::memcpy(to, bounce.data() + skip, bytes);
        return true;
    };
    const size_t skip = size_t(deviceByte % i64(sectorSize));
    i64 sector = deviceByte / i64(sectorSize);
    if (skip != 0 && length > 0) {
        const size_t head = std::min(length, sectorSize - skip);
        if (!readPart(sector, skip, out, head)) return false;
        out += head;
        length -= head;
        ++sector;
    }
    // Whole sectors are read straight into the caller's memory, in slices that bound one request; a
    // last partial sector too when the caller's spare room takes the rest of it.
    const size_t tail = length % sectorSize;
    const bool tailInPlace = tail != 0 && sectorSize - tail <= m_spareBytes;
    size_t direct = length - tail + (tailInPlace ? sectorSize : 0);
    while (direct > 0) {
        const size_t sectors = std::max<size_t>(1, std::min(direct, kDirectBytes) / sectorSize);
        if (!ReadSectors(out, sector, i64(sectors))) return false;
        out += sectors * sectorSize;
        direct -= sectors * sectorSize;
        sector += i64(sectors);
    }
    return tail == 0 || tailInPlace || readPart(sector, 0, out, tail);
}

size_t CFileReader::ReadDeviceBytesBySector(i64 deviceByte, u8* out, size_t length) {
    // A range whose end has no byte offset is unreadable as a whole (no sum below may overflow).
    if (deviceByte < 0 || length > size_t(INT64_MAX) || deviceByte > INT64_MAX - i64(length)) {
        std::memset(out, 0, length);
        return length;
    }
    const size_t abandonedBefore = kxread::AbandonedBufferCount();
    {
        // The bad-sector report of the whole read is left to the sectors read one by one.
        HeldReadFailures held;
        if (ReadDeviceBytes(deviceByte, out, length)) return 0;
        if (kxread::AbandonedBufferCount() == abandonedBefore) held.Drop();
    }
    size_t unreadable = 0;
    const size_t sectorSize = DeviceSectorSize();
    const bool wasUncached = std::exchange(m_uncached, true);
    for (size_t done = 0; done < length;) {
        const size_t take = std::min(length - done, sectorSize - size_t((deviceByte + i64(done)) % i64(sectorSize)));
        if (kxread::AbandonedBufferCount() != abandonedBefore ||
            !ReadDeviceBytes(deviceByte + i64(done), out + done, take)) {
            std::memset(out + done, 0, take);
            unreadable += take;
        }
        done += take;
    }
    m_uncached = wasUncached;
    return unreadable;
}

int CFileReader::Read(i64 offset, u8* buffer, int length, int& got, int* error) {
    got = 0;
    if (!buffer || length < 0 || offset < 0 || offset >= m_dataSize) {
        RecoveryLog("%s %d\r\n", "Read", 1);
        return 0;
    }
    if (!m_runs || !m_device) {
        RecoveryLog("%s %d\r\n", "Read", 2);
        return 0;
    }
    const i64 want = std::min<i64>(length, m_dataSize - offset);
    if (m_runs->IsResident()) return ReadResidentData(offset, buffer, u32(want), got);

    // Every byte to the data size is read from the clusters, a valid data length below it (exFAT) or
    // not: a damaged one must not turn the bytes on the disk into zeros.
    const i64 end = offset + want;
    i64 runStart = 0;  // file byte at which the current run begins
    // Past the bytes the runs can hold on the device and in the volume the reader has nothing.
    const i64 placedEnd = std::min(end, std::max(offset, m_runBytes));
    for (DataRun* run = m_runs->GetFirst(); run && offset + got < placedEnd; run = m_runs->GetNext()) {
        // A run length from disk may be absurd: cap its byte span at what an i64 can hold.
        const u64 maxClusters = u64(INT64_MAX - runStart) / m_bytesPerCluster;
        const i64 runBytes = run->length > maxClusters ? INT64_MAX - runStart : i64(run->length * m_bytesPerCluster);
        const i64 runEnd = runStart + runBytes;
        const i64 pos = offset + got;
        if (pos >= runStart && pos < runEnd) {
            const i64 take = std::min(runEnd, placedEnd) - pos;
            const i64 within = pos - runStart;
            i64 base = 0;
            if (run->start < 0) {
                std::memset(buffer + got, 0, size_t(take));  // no place on the device: zeros
            } else if (!ClusterToDeviceByte(run->start, base) || base > INT64_MAX - within ||
                       !ReadDeviceBytes(base + within, buffer + got, size_t(take))) {
                RecoveryLog("%s %d\r\n", "Read", 3);
                if (error) *error = -1;
                got = 0;
                return 0;
            }
            got += int(take);
        }
        if (runEnd == INT64_MAX) break;
        runStart = runEnd;
    }
    if (offset + got == end && got < want) {
        std::memset(buffer + got, 0, size_t(want - got));
        got = int(want);
    }
    return 1;
}

int CFileReader::FetchResidentStream(u8* buffer, u32 capacity, i64* length) {
    if (!m_node || !m_device || !buffer || !length) return 0;
    return m_node->ReadResidentData(*m_device, buffer, capacity, length);
}

int CFileReader::ReadResidentData(i64 offset, u8* buffer, u32 length, int& got) {
    got = 0;
    if (!buffer || offset < 0) return 0;
    const u32 capacity = u32(std::min<u64>(u64(m_bytesPerCluster) * 8, kResidentLimit));
    std::vector<u8> stream(capacity ? capacity : 1);
    i64 streamLength = 0;
    if (!FetchResidentStream(stream.data(), capacity, &streamLength)) return 0;
    streamLength = std::min<i64>(streamLength, capacity);
    if (streamLength <= offset) return 0;
    const i64 take = std::min<i64>(streamLength - offset, std::min<u64>(length, INT_MAX));
    std::memcpy(buffer, stream.data() + offset, size_t(take));
    got = int(take);
    return 1;
}

u32 CFileReader::ReadPiece(i64 offset, char* buffer, u32 length) {
    const bool wasUncached = std::exchange(m_uncached, true);
    const u32 got = ReadData(offset, buffer, length, nullptr);
    m_uncached = wasUncached;
    return got;
}

u32 CFileReader::ReadData(i64 offset, char* buffer, u32 length, int* error) {
    int got = 0;
    const int asked = int(std::min<u32>(length, INT_MAX));
    if (!Read(offset, reinterpret_cast<u8*>(buffer), asked, got, error)) return 0;
    return u32(got);
}

void CFileReader::CopyFieldsFrom(const CFileReader& other) {
    m_runs = other.m_runs;
    m_device = other.m_device;
    m_node = other.m_node;
    m_bytesPerCluster = other.m_bytesPerCluster;
    m_sectorsPerCluster = other.m_sectorsPerCluster;
    m_dataSize = other.m_dataSize;
    m_cluster0Sector = other.m_cluster0Sector;
    m_runBytes = other.m_runBytes;
    m_volumeBytes = other.m_volumeBytes;
}

IFileReader* CFileReader::Clone() {
    auto* copy = new (std::nothrow) CFileReader;
    if (copy) copy->CopyFieldsFrom(*this);
    return copy;
}

i64 CFileReader::GetDataSize() const { return m_node ? m_node->GetFileSize() : 0; }

i64 CFileReader::GetReadableSize() const {
    const i64 size = GetDataSize();
    return size > m_runBytes && size > m_volumeBytes ? m_runBytes : size;
}

u32 CFileReader::IsCompressFile() { return m_node ? m_node->IsCompressed() : 0; }

void CFileReader::Close() {
    m_device = nullptr;
    m_node = nullptr;
}
