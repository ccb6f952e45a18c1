// RAR 1.5 to 4: the archive is a chain of blocks after a 7-byte marker, each giving its own length; the
// standard 7-byte end block closes it. The guessing analyser follows the chain as its sectors pass, its
// fallback follows it on the device.
#pragma once

#include <memory>

#include "engine/Common/ByteReader.h"
#include "engine/RAWSearch/Analysers/StoreTypes.h"
#include "engine/RAWSearch/Core/RawFileInfo.h"

namespace rar_layout {
inline constexpr u64 kMarker = 7;
inline constexpr size_t kHeaderCrc = 0;
inline constexpr size_t kType = 2;
inline constexpr size_t kFlags = 3;
inline constexpr size_t kHeaderSize = 5;
inline constexpr size_t kAddSize = 7;   // packed size in file headers
inline constexpr size_t kUnpacked = 11;
inline constexpr size_t kSubZero = 13;
inline constexpr size_t kHost = 15;
inline constexpr size_t kBlockNeeds = 16;  // the bytes a block's rules read
inline constexpr size_t kFileCrc = 16;     // file headers: the CRC-32 of the unpacked data
inline constexpr size_t kMethod = 25;      // file headers: 0x30 for data stored as it is
inline constexpr size_t kFileHeadNeeds = 26;
inline constexpr u8 kStored = 0x30;
// File header flags under which the packed data is not the file's whole unpacked data (split before or
// after, encrypted) or its sizes take 64 bits.
inline constexpr u16 kNotWholeData = 0x0001 | 0x0002 | 0x0004 | 0x0100;
inline constexpr unsigned char kEndBlock[7] = {0xC4, 0x3D, 0x7B, 0x00, 0x40, 0x07, 0x00};
inline constexpr u64 kGuessCap = 0x40000000;
inline constexpr u64 kDeviceCap = 0xD000000;
}  // namespace rar_layout

namespace classRarSearch {
// The length of the block at block (available bytes readable there); false when it is no valid block.
bool GetBlockSize(const unsigned char* block, int available, unsigned int* sizeLow, unsigned int* sizeHigh);
// True when the 7 bytes are the standard end block.
bool IsEndBlock(const unsigned char* block, u64 available);
}  // namespace classRarSearch

class FileRARAnalyser : public IRawFileAnalyser {
public:
    FileRARAnalyser();
    bool GetRawFileSize(CRawFileInfo& info, IStorageDevice* device) override;
    int AnalyseBuffer(unsigned char* sector, CRawFileInfo& info) override;
};

namespace RawSpeed {

class RARAnalyser : public IRawFileAnalyser {
public:
    RARAnalyser();
    ~RARAnalyser() override;
    bool GetRawFileSize(CRawFileInfo&, IStorageDevice*) override { return false; }
    int AnalyseBuffer(unsigned char* sector, CRawFileInfo& info) override;
    CRawFileInfo* CreateRawFileInfo() override;

private:
    std::unique_ptr<FileRARAnalyser> m_fallback;
};

class RARRawFileInfo : public CRawFileInfo {
public:
    explicit RARRawFileInfo(IRawFileAnalyser* fallback);
    bool WhetherImplementGuess() override { return true; }
    void WillBeRemove(unsigned char*, long long) override { m_analyser = m_fallback; }
    int CalcRawSize(unsigned char* sector, int sectorSize, long long sectorNumber, SearchContext& ctx) override;
    // Inside a block whose header the chain has read (a member stored in the archive): the end block
    // decides whether it is a part of the archive.
    bool Encloses(long long sectorNumber) const override {
        return !m_ended && sectorNumber > m_startSector &&
               static_cast<u64>(sectorNumber - m_startSector) * m_sectorSize < m_nextBlock;
    }
    // Ended on the end block right after its last block: every block's length was confirmed by the
    // header after it. An archive written without its end block is whole too when its last block is a
    // member stored as it is whose data matches its CRC-32.
    bool FoundWhole() const override { return m_endFound && m_size != 0; }

private:
    // The CRC-32 of the last stored member read so far: from the header of the block at `at` (its data
    // from `dataStart` up to `end`), and the sector at file offset `sectorStart` folded in.
    void TrackMember(const ByteReader& header, u64 dataStart, u64 end);
    void FoldSector(const unsigned char* sector, u64 sectorStart, u64 sectorSize);
    bool LastMemberConfirmed() const {
        return m_tracking && m_crcAt == m_crcEnd && m_crcEnd == m_nextBlock && m_crc == m_crcWanted;
    }

    IRawFileAnalyser* m_fallback;
    u64 m_nextBlock = rar_layout::kMarker;
    u64 m_sectorSize = 512;
    bool m_blocksValid = true;
    bool m_ended = false;
    bool m_endFound = false;
    bool m_tracking = false;
    u64 m_crcAt = 0;   // the next data byte to fold in
    u64 m_crcEnd = 0;
    u32 m_crc = 0;
    u32 m_crcWanted = 0;
};

}  // namespace RawSpeed
