// A readable source of fixed-size sectors addressed from 0, always opened read only.
#pragma once

#include <vector>

#include "engine/Common/Types.h"
#include "engine/DeviceRecords/IStorageDeviceData.h"

// Device kinds returned by IStorageDevice::GetType.
enum STORAGE_DEVICE_TYPE : u32 {
    STORAGE_DEVICE_DISK = 0,
    STORAGE_DEVICE_PARTITION = 1,
    STORAGE_DEVICE_VOLUME = 2,  // also a partition shown as a volume
    STORAGE_DEVICE_CACHE = 3,
    STORAGE_DEVICE_EDI = 4,
    STORAGE_DEVICE_DMG = 5,
};

// Sectors from first on, count of them.
struct SectorRange {
    i64 first = 0;
    i64 count = 0;
};

class IStorageDevice {
public:
    virtual ~IStorageDevice() = default;
    // 1 on success, 0 on failure.
    virtual int Open(const char* path) = 0;
    virtual int Close() = 0;
    // Reads sectorCount sectors from firstSector into buffer (sectorCount x sector size bytes).
    virtual int ReadSector(void* buffer, i64 firstSector, i64 sectorCount) = 0;
    // The same read past the system's cache where the device can be read so. A cached read of a disk
    // takes whole blocks of pages, and one failing sector fails them all: a sector next to a failing
    // one still reads this way. Devices without such reads read as ReadSector does.
    virtual int ReadSectorUncached(void* buffer, i64 firstSector, i64 sectorCount) {
        return ReadSector(buffer, firstSector, sectorCount);
    }
    virtual u32 GetSectorSize() = 0;
    virtual i64 GetTotalSectors() = 0;
    virtual int IOCtl(u64 code, void* data) = 0;
    virtual IStorageDeviceData* GetPrivateData() = 0;
    // Deletes the previous private data and takes ownership of the new one.
    virtual void SetPrivateData(IStorageDeviceData* data) = 0;
    virtual u32 GetType() = 0;
    virtual u64 GetLastError() = 0;
    virtual u32 IsPermitted() { return 1; }
    // Asks the system to start reading these sectors into its cache and returns without waiting for the
    // bytes, so that a later ReadSector of them is served from memory. Nothing else changes (no error is
    // recorded); a range the device cannot read is ignored. It may block while the device's queue is
    // full, so callers hint from a thread of their own; it is safe beside ReadSector on another thread.
    // Devices without such a cache do nothing.
    virtual void ReadAhead(i64 /*firstSector*/, i64 /*sectorCount*/) {}
    // Whether a hint can make later reads faster: a disk, or a file read through the system's cache. A
    // device whose bytes are already in memory says no, and the searches start no thread to hint it.
    virtual bool TakesReadAheadHints() { return true; }
    virtual void SetApfsDevicePath(const char* /*path*/) {}

    // A device read through a descriptor keeps it from Open to Close, unless it is told to let it go:
    // CloseWhenIdle closes it as soon as no read uses it and no hold keeps it, and from then on each
    // read opens the same node or file again for its own length only (and fails when the path names
    // another device or file now). HoldOpen keeps a descriptor a read opened until the matching
    // ReleaseHold: a scan or a copy holds the device it reads for its whole length. So a device that
    // is listed but not read is not held open (a loop device detached meanwhile goes at once). Devices
    // without a descriptor of their own do nothing; windows over a disk pass them to the disk.
    virtual void CloseWhenIdle() {}
    virtual void HoldOpen() {}
    virtual void ReleaseHold() {}
    // True once a read found that the source holds less than when it was opened (an image file cut, a
    // loop device made smaller, a disk gone): what lay past its new end cannot be read any more. Reads
    // past the new end fail. *sectorsNow, when given, gets the sectors it held then (0 for a source
    // that no longer tells its size). Safe beside ReadSector on another thread.
    virtual bool SourceChangedSize(i64* /*sectorsNow*/ = nullptr) { return false; }
    // The sectors reads of this device have found unreadable since it was opened, as ordered ranges
    // that do not touch. A read of several sectors that fails is read again in smaller pieces down to
    // the sector (unless an exact read is asked, ExactReads.h): it then succeeds with zeros over the
    // sectors that failed, which are recorded here. Safe beside ReadSector on another thread.
    virtual std::vector<SectorRange> UnreadableSectorRanges() { return {}; }
};

