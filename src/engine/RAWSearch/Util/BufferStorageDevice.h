// The last blocks of a deep scan kept in a ring in memory and read as a device, so that a file that
// began a few blocks back can be sized without reading the disk again. Reads outside the ring go to
// the real device.
//
// The ring is also the search's reading window: the next block is read straight into its slot
// (IncomingBlock), where the block added last lies just before it in memory and zero spare bytes just
// after it, so that a block is copied once, not into a window and then into the ring. The slots are
// the held blocks, the incoming one and free ones after it (whose first spare bytes are zeroed); one
// lead block before the first slot repeats the last slot whenever the incoming slot wraps to the first.
//
// The ring's memory is zeroed when it is taken (a full ring is mapped on huge pages, which come zeroed) and holds only the slots the device can fill (a device
// smaller than the ring, such as a small image, gets no more blocks than it has); should more blocks
// arrive than that, the ring grows to its full size before the incoming slot wraps.
//
// While no one will read the held blocks back (the search has no file waiting to be sized from them),
// the search lets them go from memory (DropHeldBlocks): the next block goes to the first slot again,
// so that a search that never needs them touches a few slots of memory, not the whole ring. The ring
// still spans the same sectors (its start and its held count, which pace the search, do not change);
// what is no longer in memory is read from the device.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>

#include "engine/Common/ZeroedBlocks.h"
#include "engine/StorageDevice/IStorageDevice.h"

class CBufferStorageDevice : public IStorageDevice {
public:
    // Zero bytes after the incoming block that a reader of its last sector may look at.
    static constexpr u32 kSpareBytes = 4096;

    CBufferStorageDevice() = default;
    ~CBufferStorageDevice() override = default;

    int Open(const char*) override { return 1; }
    int Close() override;
    // 1 when all sectors were read (from the ring or the device), else 0.
    int ReadSector(void* out, i64 sector, i64 count) override;
    u32 GetSectorSize() override { return m_sectorSize == 0 ? 512 : m_sectorSize; }
    // The number of sectors held in the ring (in memory or let go).
    i64 GetTotalSectors() override { return static_cast<i64>(m_held); }
    int IOCtl(u64, void*) override { return 0; }
    IStorageDeviceData* GetPrivateData() override { return nullptr; }
    void SetPrivateData(IStorageDeviceData* data) override { delete data; }
    u32 GetType() override { return STORAGE_DEVICE_CACHE; }
    bool TakesReadAheadHints() override { return false; }
    u64 GetLastError() override { return 0; }

    // Sets up a ring of sectorsPerBlock x blockCount sectors; false when the sizes are 0. The memory is
    // zeroed and sized to the device's sectors from startSector when they are fewer than the ring's.
    bool InitBufferDevice(IStorageDevice* device, unsigned long long startSector, unsigned sectorSize,
                          unsigned sectorsPerBlock, unsigned blockCount);
    bool IsInitialised() const { return m_initialised; }
    // Appends one block (sectors per block sectors); once the ring is full the oldest block goes.
    void AddBlockToBuffer(const char* block);
    // Where the next block is to be written (one block of bytes), null before initialisation. The
    // block added last (zeros before the first) lies just before it, kSpareBytes of zeros just after.
    // Not part of the ring until AddIncomingBlock.
    unsigned char* IncomingBlock() { return m_initialised ? SlotData(m_incoming) : nullptr; }
    // Appends the incoming block as AddBlockToBuffer would, without a copy.
    void AddIncomingBlock();
    // True while the incoming slot has never been handed out before, so all of it still holds zeros: a
    // block shorter than the slot then needs no clearing after its data.
    bool IncomingIsZero() const { return m_initialised && !m_wrapped; }
    bool IsFullBuffer() const { return m_initialised && m_held == m_capacity; }
    // Lets go of the held blocks' bytes but the last block's copy before the incoming slot, which goes
    // back to the first slot. Only once kKeptSlots slots were filled since the last time: the copy of
    // the last block costs a block's copy every kKeptSlots blocks.
    void DropHeldBlocks();
    static constexpr u32 kKeptSlots = 4;
    // The held sectors still in memory (the last ones held).
    u64 SectorsInMemory() const { return m_inMemory; }
    u64 GetDeviceStartSector() const { return m_startSector; }

private:
    size_t BlockBytes() const { return size_t{m_sectorsPerBlock} * m_sectorSize; }
    unsigned char* SlotData(u32 slot) { return m_ring.get() + BlockBytes() * (size_t{slot} + 1); }
    // The lead block, `slots` slots and the spare bytes, zeroed; false when the memory is not there.
    bool Allocate(u32 slots);
    // Zeros the spare bytes after the incoming slot (in the free slot after it, or the spare area).
    void ClearAfterIncoming();

    zeroedblocks::Bytes m_ring;  // lead block, m_allocated slots, spare bytes
    u64 m_startSector = 0;
    u64 m_held = 0;
    u64 m_inMemory = 0;  // the last of the held sectors whose bytes are in the slots
    u32 m_incoming = 0;  // slot of the next block; the held ones are the slots before it
    u32 m_slots = 0;
    u32 m_allocated = 0;  // slots in memory: m_slots, or fewer while the device cannot fill them
    bool m_wrapped = false;  // the incoming slot has wrapped to the first at least once
    u32 m_sectorsPerBlock = 0;
    u32 m_blockCount = 0;
    u32 m_capacity = 0;
    bool m_initialised = false;
    IStorageDevice* m_device = nullptr;
    u32 m_sectorSize = 512;
};
