/*
 * Gives tests a storage device held in a byte vector, plus a one-slot pool that passes the buffer
 * of a destroyed device on to the next one built. The destructor offers its vector to the pool,
 * TakeBuffer and CopyInBuffer take it back out under the pool's mutex, and ReadSector serves reads
 * from the vector after checking the range, the failing sectors and the fail hook, in that order.
 */
#include "support/MemoryDevice.h"

#include <cstring>
#include <stdexcept>

#include "engine/Common/ResultCode.h"
#include "support/Fixtures.h"

namespace testsupport {

namespace {

// The bytes of the last device destroyed, kept for the next one (the largest seen).
struct SpareDeviceBytes {
    std::mutex mutex;
    std::vector<u8> bytes;
};

// A function-local static, so one pool is shared by every thread and every device.
SpareDeviceBytes& SpareDeviceBuffer() {
    static SpareDeviceBytes spare;
    return spare;
}

}  // namespace

MemoryDevice::MemoryDevice(std::vector<u8> bytes, u32 sectorSize, u32 type)
    : m_bytes(std::move(bytes)), m_sectorSize(sectorSize ? sectorSize : 512), m_type(type) {
    SpareDeviceBuffer();  // made before any device, so it outlives a device kept in a static
}

MemoryDevice::MemoryDevice(i64 sectors, u32 sectorSize, u32 type)
    : MemoryDevice(std::vector<u8>(static_cast<size_t>(sectors) * (sectorSize ? sectorSize : 512)), sectorSize, type) {}

std::unique_ptr<MemoryDevice> MemoryDevice::FromFile(const std::filesystem::path& path, u32 sectorSize, u32 type) {
    return std::make_unique<MemoryDevice>(ReadFileBytes(path), sectorSize, type);
}

MemoryDevice::~MemoryDevice() {
    // The device owns whatever private data was set on it.
    delete m_data;
    SpareDeviceBytes& spare = SpareDeviceBuffer();
    std::lock_guard<std::mutex> hold(spare.mutex);
    // Only a larger buffer replaces the spare: after devices of 300 MiB and then 100 MiB are
    // destroyed, the 300 MiB one is kept.
    if (m_bytes.capacity() > spare.bytes.capacity()) spare.bytes = std::move(m_bytes);
}

std::vector<u8> MemoryDevice::TakeBuffer(size_t size, bool zeroed) {
    std::vector<u8> bytes;
    {
        SpareDeviceBytes& spare = SpareDeviceBuffer();
        std::lock_guard<std::mutex> hold(spare.mutex);
        // Swapping leaves the pool empty, so one buffer serves only one taker; a spare too small
        // for the request stays in the pool.
        if (spare.bytes.capacity() >= size) bytes.swap(spare.bytes);
    }
    if (bytes.capacity() < size) return std::vector<u8>(size);  // a fresh buffer is zeroed already
    // Resizing keeps the old device's bytes in place, so they are cleared only when the caller
    // asks.
    bytes.resize(size);
    if (zeroed) std::memset(bytes.data(), 0, size);
    return bytes;
}

std::vector<u8> MemoryDevice::CopyInBuffer(const std::vector<u8>& bytes) {
    // Not zeroed, since the copy below overwrites every byte.
    std::vector<u8> copy = TakeBuffer(bytes.size(), false);
    if (!bytes.empty()) std::memcpy(copy.data(), bytes.data(), bytes.size());
    return copy;
}

void MemoryDevice::SetPrivateData(IStorageDeviceData* data) {
    // Setting the held pointer again must not delete it.
    if (data == m_data) return;
    delete m_data;
    m_data = data;
}

void MemoryDevice::SetFailHook(std::function<bool(i64, i64)> hook) {
    std::lock_guard<std::mutex> hold(m_hookMutex);
    m_failHook = std::move(hook);
}

int MemoryDevice::ReadSector(void* buffer, i64 firstSector, i64 sectorCount) {
    ++m_reads;
    m_lastError = 0;
    // The end is checked as firstSector > total - sectorCount so no sum can overflow; a refused
    // read still counts in ReadCount.
    if (!buffer || firstSector < 0 || sectorCount <= 0 || firstSector > GetTotalSectors() - sectorCount) {
        m_lastError = result::Make(result::kModuleStorage, 1, result::kKindBadArgument);
        return 0;
    }
    if (!m_failing.empty()) {
        for (i64 s = firstSector; s < firstSector + sectorCount; ++s) {
            if (m_failing.count(s)) {
                // Each failure path has its own code (1 for arguments, 2 for a marked sector, 3
                // for the hook), so a test can tell which one refused.
                m_lastError = result::Make(result::kModuleStorage, 2, result::kKindSystemRefused);
                return 0;
            }
        }
    }
    {
        // Held while the hook runs, so SetFailHook cannot replace it in the middle of a call.
        std::lock_guard<std::mutex> hold(m_hookMutex);
        if (m_failHook && m_failHook(firstSector, sectorCount)) {
            m_lastError = result::Make(result::kModuleStorage, 3, result::kKindSystemRefused);
            return 0;
        }
    }
    std::memcpy(buffer, m_bytes.data() + firstSector * m_sectorSize, static_cast<size_t>(sectorCount) * m_sectorSize);
    return 1;
}

void MemoryDevice::Put(u64 offset, const void* data, size_t length) {
    // Checked as length > size - offset so offset + length cannot wrap.
    if (offset > m_bytes.size() || length > m_bytes.size() - offset) throw std::out_of_range("MemoryDevice::Put");
    std::memcpy(m_bytes.data() + offset, data, length);
}

}  // namespace testsupport
