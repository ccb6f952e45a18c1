#include "engine/RAWSearch/Util/BufferStorageDevice.h"

#include <algorithm>
#include <cstring>

int CBufferStorageDevice::Close() {
    m_ring.reset();
    m_initialised = false;
    m_held = 0;
    m_inMemory = 0;
    m_allocated = 0;
    return 1;
}

bool CBufferStorageDevice::InitBufferDevice(IStorageDevice* device, unsigned long long startSector,
                                            unsigned sectorSize, unsigned sectorsPerBlock, unsigned blockCount) {
    m_initialised = false;
    m_ring.reset();
    if (sectorSize == 0 || sectorsPerBlock == 0 || blockCount == 0) return false;
    m_device = device;
    m_startSector = startSector;
    m_sectorSize = sectorSize;
    m_sectorsPerBlock = sectorsPerBlock;
    m_blockCount = blockCount;
    m_capacity = sectorsPerBlock * blockCount;
    // The held blocks, the incoming one and enough free ones after it for the spare bytes.
    m_slots = blockCount + 1 + static_cast<u32>((kSpareBytes + BlockBytes() - 1) / BlockBytes());
    m_held = 0;
    m_inMemory = 0;
    m_incoming = 0;
    m_wrapped = false;
    // A device of fewer blocks than the ring fills one slot per block and leaves the incoming slot after
    // its last: only those are allocated (the spare bytes after the last slot stand in for free slots).
    u32 slots = m_slots;
    const i64 total = device != nullptr ? device->GetTotalSectors() : 0;
    if (total > 0 && static_cast<u64>(total) > startSector) {
        const u64 blocks = (static_cast<u64>(total) - startSector + sectorsPerBlock - 1) / sectorsPerBlock;
        if (blocks + 1 < slots) slots = static_cast<u32>(blocks + 1);
    }
    if (!Allocate(slots)) return false;
    m_initialised = true;
    return true;
}

bool CBufferStorageDevice::Allocate(u32 slots) {
    // The lead block, the free slots and the spare bytes must read as zeros. A ring of a small device
    // comes from the block stock (the next search of a ring of this size reuses it); a full one is
    // mapped on huge pages, zero as it comes, so that no byte of it is cleared or faulted in before a
    // block is read into it.
    const size_t bytes = BlockBytes() * (size_t{slots} + 1) + kSpareBytes;
    zeroedblocks::Bytes memory = zeroedblocks::Take(bytes);
    if (memory == nullptr) return false;
    // Growing keeps the lead block and the slots filled so far (only before the first wrap, when the
    // slots in use are the first ones).
    const size_t kept = m_ring != nullptr ? BlockBytes() * (size_t{m_allocated} + 1) : 0;
    if (kept > 0) memcpy(memory.get(), m_ring.get(), kept);
    m_ring = std::move(memory);
    m_allocated = slots;
    return true;
}

void CBufferStorageDevice::AddBlockToBuffer(const char* block) {
    if (!m_initialised || block == nullptr) return;
    memcpy(IncomingBlock(), block, BlockBytes());
    AddIncomingBlock();
}

void CBufferStorageDevice::AddIncomingBlock() {
    if (!m_initialised) return;
    if (m_held < m_capacity) {
        m_held += m_sectorsPerBlock;
    } else {
        m_startSector += m_sectorsPerBlock;
    }
    m_inMemory = std::min<u64>(m_inMemory + m_sectorsPerBlock, m_held);
    const u32 added = m_incoming;
    m_incoming = (m_incoming + 1) % m_slots;
    if (m_incoming == 0) m_wrapped = true;
    // More blocks than the device was thought to hold: the ring takes its full size.
    if (m_incoming >= m_allocated && !Allocate(m_slots)) {
        Close();
        return;
    }
    // The incoming block's neighbours: the block just added before it, zeros after it (in the free
    // slots; past the last slot lies the spare area, which nothing writes). Before the first wrap the
    // free slots were never written.
    if (m_incoming == 0) memcpy(m_ring.get(), SlotData(added), BlockBytes());
    if (m_wrapped) ClearAfterIncoming();
}

void CBufferStorageDevice::ClearAfterIncoming() {
    const size_t freeBytes = BlockBytes() * (m_slots - 1 - m_incoming);
    memset(SlotData(m_incoming + 1), 0, std::min<size_t>(kSpareBytes, freeBytes));
}

void CBufferStorageDevice::DropHeldBlocks() {
    if (!m_initialised || m_incoming < kKeptSlots) return;
    // The incoming block's neighbours as after a wrap: the block added last before it, zeros after it.
    memcpy(m_ring.get(), SlotData(m_incoming - 1), BlockBytes());
    m_incoming = 0;
    m_wrapped = true;
    m_inMemory = 0;
    ClearAfterIncoming();
}

int CBufferStorageDevice::ReadSector(void* out, i64 sector, i64 count) {
    if (!m_initialised || out == nullptr || count < 0) return 0;
    if (count == 0) return 1;
    // The sectors in memory are the last held ones; they end just before the incoming slot.
    const i64 held = static_cast<i64>(m_inMemory);
    const i64 start = static_cast<i64>(m_startSector + m_held - m_inMemory);
    if (sector >= start && count <= held && sector - start <= held - count) {
        const u64 ringSectors = u64{m_slots} * m_sectorsPerBlock;
        const u64 oldest = (u64{m_incoming} * m_sectorsPerBlock + ringSectors - m_inMemory) % ringSectors;
        u64 slot = (oldest + static_cast<u64>(sector - start)) % ringSectors;
        auto* dst = static_cast<unsigned char*>(out);
        u64 left = static_cast<u64>(count);
        while (left > 0) {
            const u64 n = std::min<u64>(left, ringSectors - slot);
            memcpy(dst, SlotData(0) + slot * m_sectorSize, n * m_sectorSize);
            dst += n * m_sectorSize;
            left -= n;
            slot = 0;
        }
        return 1;
    }
    if (m_device == nullptr) return 0;
    return m_device->ReadSector(out, sector, count);
}
