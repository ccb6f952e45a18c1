// The NTFS boot sector, and the NTFS member of the volume recognisers.
#pragma once

#include "engine/Common/Types.h"
#include "engine/VolumeAnalyze/IVolumeAnalyze.h"

class IStorageDevice;

class CNTFSDBR {
public:
    // Boot buffers are this large: devices with larger sectors are refused before anything is read.
    static constexpr u32 kMaxSectorSize = 4096;
    // File records outside this range are refused (a bogus byte 64 must not size a read).
    static constexpr u32 kMinRecordSize = 256;
    static constexpr u32 kMaxRecordSize = 4096;

    // Every rule of an NTFS boot sector holds (the sector is at least 512 bytes); false for null.
    static bool IsFullValidDBR(const u8* sector);
    // Only the OEM identifier is "NTFS    ".
    static bool IsValidDBR(const u8* sector);
    // Copies a fully valid sector; otherwise false and the old copy stays.
    bool InitFromBuffer(const u8* sector);
    // For a volume at startSector whose first sector fails a check: copies the backup boot sector at the
    // volume's last sector (the one the first sector's count names, or the device's last for a volume at
    // 0, or its last 4096-byte sector). The backup stands only where its own count names the sector it
    // lies in and the first sector is a damaged copy of it (the identifier kept, or at most
    // kMaxBackupDifferences bytes changed) or holds no boot sector (all zeros, or no end marker), so
    // the leftover backup of a volume another file system was made over is not taken. False, the old
    // copy kept, otherwise.
    bool InitFromBackup(IStorageDevice* device, i64 startSector);
    static constexpr u32 kMaxBackupDifferences = 16;

    i64 GetMFTStartCluster() const;
    i64 GetMFTMirrorStartCluster() const;
    i64 GetTotalSectors() const;
    i64 GetSerialNumber() const;
    u32 GetSectorsperCluster() const;
    // The boot sector counts in its own sectors: how many sectors of a device of deviceSectorSize-byte
    // sectors one of them spans (a volume of 4096-byte sectors in a 512-byte image: 8), else 1.
    u32 DeviceSectorsPerSector(u32 deviceSectorSize) const;
    // Sectors per cluster in the device's sectors (0 for a refused byte 13).
    u32 GetDeviceSectorsPerCluster(u32 deviceSectorSize) const;
    // Sectors per cluster of the boot sector's byte 13: 1..128 as they stand (a power of two), a byte
    // above 0x80 as 2 to the power of (256 - byte) when that is above 128 (clusters above 64 KiB on
    // 512-byte sectors), up to clusters of ntfs::boot::kMaxClusterBytes; 0 for any other byte.
    static u32 DecodeSectorsPerCluster(u8 byte, u16 bytesPerSector);
    // The byte that DecodeSectorsPerCluster(byte, 512) reads back as spc: 1..128 as they stand, a larger
    // power of two in the exponent form; 0 for any other count.
    static u8 EncodeSectorsPerCluster(u32 spc);
    u16 GetBytesPerSector() const;
    // Bytes of one file record: 256..4096, else 0 (refused).
    u32 GetFileRecordSizeByByte() const;
    // The raw size rule of byte 64 (0 when the product overflows): 0xF6 -> 1024, 0 -> 1024,
    // n -> n x spc x bytes per sector.
    static u64 RecordSizeRule(u8 byte64, u32 sectorsPerCluster, u16 bytesPerSector);
    // The 8 bytes of the identifier; false when the held copy is not NTFS.
    bool GetFileSystemID(u64* out) const;

private:
    u8 m_sector[512] = {};
};

class CNTFSVolumeAnalyer : public IVolumeAnalyze {
public:
    explicit CNTFSVolumeAnalyer(i64 totalSectors) : m_totalSectors(totalSectors) {}
    enumFILE_SYSTEM_TYPE GetFileSystemType() override { return FILE_SYSTEM_NTFS; }
    i64 GetTotalSector() override { return m_totalSectors; }
    // The label stays empty.
    void GetLabel(char* buffer, int length) override;

private:
    i64 m_totalSectors = 0;
};
