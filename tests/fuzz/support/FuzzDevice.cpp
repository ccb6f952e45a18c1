/*
 * Builds the fuzz storage devices: shared read checks and device records in InputDevice, with
 * sector bytes from FuzzDevice (folded onto the input) or PiecesDevice (pieces laid at byte
 * offsets over zeros). ReadDeviceHeader turns the two leading input bytes into the sector size and
 * claimed size.
 */
#include "fuzz/support/FuzzDevice.h"

#include <algorithm>
#include <cstring>

#include "engine/Common/ResultCode.h"
#include "engine/DeviceRecords/IDeviceData.h"

namespace fuzz {

namespace {

// Makes a volume record for the given file-system type and geometry, wrapped by
// CreateVolumeDeviceData.
IStorageDeviceData* VolumeRecord(u32 fileSystemType, u32 sectorSize, i64 totalSectors) {
    auto* record = new CCollectedVolumeDeviceInfoStruct{};
    record->fileSystemType = fileSystemType;
    record->sectorSize = sectorSize;
    record->totalSectors = totalSectors;
    return CreateVolumeDeviceData(record);
}

}  // namespace

InputDevice::~InputDevice() { delete m_data; }

// Setting the record the device already holds returns early, so that record is not freed while it
// is still kept.
void InputDevice::SetPrivateData(IStorageDeviceData* data) {
    if (data == m_data) return;
    delete m_data;
    m_data = data;
}

int InputDevice::ReadSector(void* buffer, i64 firstSector, i64 sectorCount) {
    m_lastError = 0;
    // The bound is written as firstSector > total - count so that firstSector + count cannot
    // overflow. With 8 sectors, a 4-sector read at sector 5 is refused because 5 > 4.
    if (buffer == nullptr || firstSector < 0 || sectorCount <= 0 || firstSector > m_totalSectors - sectorCount) {
        m_lastError = result::Make(result::kModuleStorage, 1, result::kKindBadArgument);
        return 0;
    }
    FillSectors(static_cast<u8*>(buffer), firstSector, sectorCount);
    return 1;
}

void InputDevice::SetVolumeRecord(u32 fileSystemType) {
    SetPrivateData(VolumeRecord(fileSystemType, m_sectorSize, m_totalSectors));
}

void InputDevice::SetDiskRecord() {
    auto* record = new CCollectDiskDeviceInfoStruct{};
    record->sectorSize = m_sectorSize;
    record->totalSectors = m_totalSectors;
    SetPrivateData(CreateDiskDeviceData(record));
}

FuzzDevice::FuzzDevice(const uint8_t* image, size_t size, u32 sectorSize, i64 totalSectors, u32 type)
    : InputDevice(sectorSize, totalSectors, type),
      m_image(image),
      m_size(image != nullptr ? size : 0),
      m_imageSectors((m_size + sectorSize - 1) / sectorSize) {
    // The claimed size is raised to cover every sector of the input.
    m_totalSectors = std::max<i64>(totalSectors, static_cast<i64>(m_imageSectors));
}

// Sector s reads input sector s mod n. With a 1000-byte input of 512-byte sectors, n is 2. A
// 3-sector read from sector 3 first copies input sector 1 (488 bytes, then 24 zeros), then sectors
// 0-1 (1000 bytes, then 24 zeros).
void FuzzDevice::FillSectors(u8* out, i64 firstSector, i64 sectorCount) {
    // Runs of whole input sectors are copied at once; only the bytes the input does not hold are cleared.
    i64 k = 0;
    while (k < sectorCount) {
        // With no input bytes at all, every sector reads as zeros.
        if (m_imageSectors == 0) {
            std::memset(out, 0, static_cast<size_t>(sectorCount - k) * m_sectorSize);
            return;
        }
        const size_t first = static_cast<size_t>(static_cast<u64>(firstSector + k) % m_imageSectors);
        // Each pass copies up to the end of the input, then wraps back to its sector 0.
        const size_t sectors = std::min<size_t>(static_cast<size_t>(sectorCount - k), m_imageSectors - first);
        const size_t at = first * m_sectorSize;
        const size_t want = sectors * m_sectorSize;
        const size_t have = std::min(want, m_size - at);
        std::memcpy(out, m_image + at, have);
        std::memset(out + have, 0, want - have);
        out += want;
        k += static_cast<i64>(sectors);
    }
}

PiecesDevice::PiecesDevice(std::vector<Piece> pieces, u32 sectorSize, i64 totalSectors, u32 type)
    : InputDevice(sectorSize, totalSectors, type), m_pieces(std::move(pieces)) {}

// Reads byte range [from, from + length). The first pass clears gaps, jumping over covered spans
// and zeroing up to the next piece's start. The second pass copies each piece's overlap with the
// range.
void PiecesDevice::FillSectors(u8* out, i64 firstSector, i64 sectorCount) {
    const u64 from = static_cast<u64>(firstSector) * m_sectorSize;
    const u64 length = static_cast<u64>(sectorCount) * m_sectorSize;
    // The parts of the read no piece covers are cleared, and only those (a read inside the input, the
    // common case, clears nothing); then the pieces are copied in order, a later one over an earlier one.
    u64 at = from;  // absolute; the bytes before it are covered or cleared
    const u64 last = from + length;
    while (at < last) {
        u64 coveredTo = at;      // the end of the pieces holding `at`
        u64 nextStart = last;    // the nearest piece starting after `at`
        for (const Piece& p : m_pieces) {
            if (p.offset <= at && at < p.offset + p.size) coveredTo = std::max(coveredTo, p.offset + p.size);
            if (p.offset > at) nextStart = std::min(nextStart, p.offset);
        }
        if (coveredTo > at) {
            at = std::min(coveredTo, last);
        } else {
            // No piece holds `at`, so every byte up to the next piece's start (or the read's end)
            // is a gap.
            std::memset(out + (at - from), 0, nextStart - at);
            at = nextStart;
        }
    }
    for (const Piece& p : m_pieces) {
        const u64 begin = std::max(from, p.offset);
        const u64 end = std::min(from + length, p.offset + p.size);
        if (begin < end) std::memcpy(out + (begin - from), p.data + (begin - p.offset), end - begin);
    }
}

bool ReadDeviceHeader(const uint8_t* data, size_t size, DeviceInput& out) {
    if (size < kDeviceHeaderBytes) return false;
    out.sectorSize = (data[0] & 1) != 0 ? 4096 : 512;
    // byte 1 = 25 claims 2^(25 % 21) = 16 sectors; FuzzDevice raises this to the input's sector
    // count when the input is longer.
    out.totalSectors = i64{1} << (data[1] % 21);
    out.image = data + kDeviceHeaderBytes;
    out.imageSize = size - kDeviceHeaderBytes;
    return true;
}

}  // namespace fuzz
