// What the disk, volume and image devices share: a device node or image file opened read only and read
// by sector, whose private-data record supplies the geometry.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "engine/StorageDevice/IStorageDevice.h"
#include "engine/StorageDevice/StorageDeviceCodes.h"
#include "engine/StorageDevice/UnreadableSectors.h"
#include "platform/disks/BlockDevice.h"

class CReadOnlyFileDevice : public IStorageDevice {
public:
    ~CReadOnlyFileDevice() override;
    CReadOnlyFileDevice(const CReadOnlyFileDevice&) = delete;
    CReadOnlyFileDevice& operator=(const CReadOnlyFileDevice&) = delete;

    int Close() override;
    // A read of several sectors that fails is read again in smaller pieces (64 KiB, 4 KiB, then each
    // sector past the system's cache), so that one failing sector costs that sector: the read then
    // succeeds with zeros over the sectors that fail, which are recorded (UnreadableSectorRanges) and
    // reported as a bad sector. A piece is read again in smaller ones only while the pieces beside it
    // read, so a region that fails whole costs a read per 64 KiB, not one per sector. Under ExactReads,
    // after a time-out and past a new end of the source, a failed read stays failed.
    int ReadSector(void* buffer, i64 firstSector, i64 sectorCount) override;
    // Through a second descriptor opened with O_DIRECT, into memory aligned for it; as ReadSector where
    // the file or node refuses such reads or the range is not aligned for them.
    int ReadSectorUncached(void* buffer, i64 firstSector, i64 sectorCount) override;
    // A hint to the system's cache of the file or node (posix_fadvise WILLNEED); none while the
    // descriptor is let go.
    void ReadAhead(i64 firstSector, i64 sectorCount) override;
    u32 GetSectorSize() override { return m_sectorSize; }
    i64 GetTotalSectors() override { return m_totalSectors; }
    int IOCtl(u64 code, void* data) override;
    IStorageDeviceData* GetPrivateData() override { return m_privateData; }
    // Takes ownership, then the geometry of the new record (see TakeRecord).
    void SetPrivateData(IStorageDeviceData* data) override;
    u64 GetLastError() override { return m_lastError; }
    void CloseWhenIdle() override;
    void HoldOpen() override;
    void ReleaseHold() override;
    bool SourceChangedSize(i64* sectorsNow = nullptr) override;
    std::vector<SectorRange> UnreadableSectorRanges() override { return m_unreadable.Ranges(); }

    // A descriptor is open now.
    bool IsOpen() const;

private:
    // The O_DIRECT descriptor of the file open at fd (the device's own, taken for a read), opened at the
    // first uncached read; -1 when the file cannot be read so. Closed with the device's own descriptor.
    int UncachedFd(int fd);
    void CloseUncached();
    void CloseUncachedLocked();
    // The pieces of a failed read of the sectors first..first+count-1 into out, read again (see
    // ReadSector); level is the first piece size to try. False when the device stopped answering
    // meanwhile (a read timed out, the source shrank): the read then fails.
    bool SalvagePieces(int fd, u8* out, i64 first, i64 count, size_t level, size_t abandonedBefore, i64* lost);
    // One piece of it, through the cache or past it; true when it read (zeros past the source's end).
    bool ReadPieceOf(int fd, u8* out, i64 first, i64 count, bool uncached);
    UnreadableSectors m_unreadable;
    // Guards the two below: copies and previews may read at once. Taken after m_fdLock, never before.
    std::mutex m_uncachedMutex;
    int m_uncachedFd = -1;
    bool m_uncachedTried = false;

protected:
    CReadOnlyFileDevice(const char* path, const storage_codes::DeviceCodes& codes);

    // Closes the open descriptor, if any, and opens the stored path read only. On failure the last error
    // becomes the class's open code and the system's error number is returned; 0 on success. The
    // descriptor is then kept until Close (or let go by CloseWhenIdle).
    int OpenStoredPath();
    // Takes the geometry from the record of a new private-data object.
    virtual void TakeRecord(IStorageDeviceData* data) = 0;
    // Whether a read may start at firstSector at all; a refused read fails as a bad argument.
    virtual bool AcceptsRead(i64 /*firstSector*/) { return true; }
    // The file's byte range of a read that is accepted; false for a refused one.
    bool RequestBytes(const void* buffer, i64 firstSector, i64 sectorCount, i64* offset, i64* length);
    virtual void OnReadFailed() {}

    const storage_codes::DeviceCodes& m_codes;
    u64 m_lastError = 0;
    // Set by Open and OpenStoredPath on the opening thread before any read; reads take it through
    // TakeDescriptor.
    int m_fd = -1;
    std::string m_path;
    u32 m_sectorSize = 512;
    i64 m_totalSectors = 0;
    IStorageDeviceData* m_privateData = nullptr;
    // Where sector 0 lies in the file.
    i64 m_dataOffset = 0;

private:
    // The descriptor for one read (opened again when it was let go), or -1; each success is paired with
    // GiveDescriptorBack. reopen false: a descriptor let go is not opened again (hints).
    int TakeDescriptor(bool reopen);
    void GiveDescriptorBack();
    void CloseIfIdleLocked();

    mutable std::mutex m_fdLock;
    int m_readers = 0;               // reads using m_fd now
    int m_holds = 0;                 // HoldOpen calls not yet released
    bool m_letGo = false;            // CloseWhenIdle: the descriptor is closed whenever it is idle
    bool m_haveIdentity = false;     // what was first opened, to know it again
    platform::disks::NodeIdentity m_identity;
    // Whether a read that came back short or failed lies past a new end of the source: its size now is
    // below its size at the open (or cannot be told any more), asked through fd, the read's descriptor.
    // Sets m_sourceChangedSize when it is.
    bool PastNewEnd(int fd, i64 endByte);

    i64 m_openedBytes = -1;  // the source's size when it was opened; -1 unknown
    std::atomic<bool> m_sourceChangedSize{false};
    std::atomic<i64> m_bytesNow{0};  // its size when that was found
};
