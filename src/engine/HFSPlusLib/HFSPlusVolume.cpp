/*
 * Implements the read-only HFS+ volume: Open reads and decodes the header, bounds the block count,
 * then builds the journal and the extents, attributes and catalog trees in that order, stopping at
 * the first failure. Read turns byte ranges into whole-sector device reads. Search and Traverse
 * hand work to the tree named by a special-file ID. WalkForkExtents follows a fork's own extents
 * and then its overflow records, and IsBelongToFile and GetNodeBelongToFile are built on it. The
 * journal fills the three deleted-record lists in QuickSearchFiles, and FindDelete* and
 * getAttribute fall back on those lists. m_status is overwritten by any failing read, so the
 * opening outcome is also kept in m_openStatus.
 */
#include "engine/HFSPlusLib/HFSPlusVolume.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "engine/Common/DebugChannel.h"
#include "engine/HFSPlusLib/FastUnicodeCompare.h"
#include "engine/HFSPlusLib/HFSPlusFileNode.h"
#include "engine/HFSPlusLib/HFSPlusJournal.h"
#include "engine/HFSPlusLib/HFSPlusQuickSearchProgress.h"
#include "engine/HFSPlusLib/HFSPlusRawfile.h"
#include "engine/HFSPlusLib/HFSPlusResult.h"
#include "engine/Common/IDirecotryTreeBuilder.h"
#include "engine/StorageDevice/IStorageDevice.h"

using namespace hfsplus;

// The catalog comparator captures this and reads m_keyCompareType each time it compares, so it
// uses the value Open sets from the catalog header; before that the value is 0.
CHFSPlusVolume::CHFSPlusVolume(IStorageDevice* device, bool withoutCatalog)
    : m_device(device),
      m_status(kNotReady),
      m_openStatus(kNotReady),
      m_deletedCatalog([this](const BTKey& a, const BTKey& b) { return CHFSPlusCatalog::CompareKey(a, b, m_keyCompareType); }),
      m_deletedExtents([](const BTKey& a, const BTKey& b) { return CHFSPlusExtents::CompareKey(a, b); }),
      m_deletedAttributes([](const BTKey& a, const BTKey& b) { return CHFSPlusAttribute::CompareKey(a, b); }) {
    m_status = Open(withoutCatalog);
    // Kept apart from m_status because a later failing Read overwrites m_status.
    m_openStatus = m_status;
}

// Each tree is dropped before the file it was built on (OpenTree hands the tree a raw pointer to
// its file), and the journal is dropped before all of them.
CHFSPlusVolume::~CHFSPlusVolume() {
    m_journal.reset();
    m_catalogTree.reset();
    m_catalogFile.reset();
    m_attributesTree.reset();
    m_attributesFile.reset();
    m_extentsTree.reset();
    m_extentsFile.reset();
    m_header.reset();
    m_deletedCatalog.Clear();
    m_deletedExtents.Clear();
    m_deletedAttributes.Clear();
}

u64 CHFSPlusVolume::Open(bool withoutCatalog) {
    if (!m_device) return HFSPLUS_FAIL(kKindNullArgument);
    // A device reporting sector size 0 is read with 512, so Read never divides by zero; this must
    // come before the Read below.
    m_sectorSize = m_device->GetSectorSize() ? m_device->GetSectorSize() : 512;

    u8 bytes[kVolumeHeaderSize];
    const u64 got = Read(kVolumeHeaderOffset, bytes, sizeof bytes);
    if (got != sizeof bytes) return AtStep(kSiteVolumeHeader, HFSPLUS_FAIL(kKindShortRead));
    m_header.reset(new (std::nothrow) HFSPlusVolumeHeader);
    if (!m_header) return HFSPLUS_FAIL(kKindNoMemory);
    DecodeVolumeHeader(ByteReader(bytes, sizeof bytes), *m_header);
    // Start sector 0 means the volume begins at the device's first sector; findAlternate also
    // checks the alternate header copy.
    m_blockBound = BlockBound(m_device, 0, *m_header, true);

    // The journal keeps its own status: an unusable journal never stops the opening.
    m_journal.reset(new (std::nothrow) CHFSPlusJournal(this));
    if (!m_journal) return HFSPLUS_FAIL(kKindNoMemory);

    // WalkForkExtents looks overflow records up in m_extentsTree, so this tree exists before any
    // later special file is opened.
    if (const u64 code = OpenTree<CHFSPlusRawfile>(kExtentsFileID, m_header->extentsFile, m_extentsFile, m_extentsTree))
        return AtStep(kSiteExtentsFile, code);

    // A volume without an attributes file (formatters that never made one) opens without that tree.
    if (m_header->attributesFile.totalBlocks != 0) {
        // Held in memory like the catalog: every compressed file looks its decmpfs attribute up here.
        if (const u64 code = OpenTree<CHFSPlusFileCache>(kAttributesFileID, m_header->attributesFile, m_attributesFile,
                                                         m_attributesTree))
            return AtStep(kSiteAttributesFile, code);
    }

    // Without its catalog the volume serves byte reads and attribute lookups only; the opening still
    // ends with the null-argument code at the catalog step.
    m_servesReads = true;
    if (withoutCatalog) return HFSPLUS_FAIL(kKindNullArgument);
    if (const u64 code = OpenTree<CHFSPlusFileCache>(kCatalogFileID, m_header->catalogFile, m_catalogFile, m_catalogTree))
        return AtStep(kSiteCatalogFile, code);
    // The key compare type comes from the catalog's header record; without that record the catalog
    // counts as unreadable.
    const BTHeaderRec* header = m_catalogTree->GetHeaderRec();
    if (!header) return AtStep(kSiteCatalogFile, HFSPLUS_FAIL(kKindBadData));
    m_keyCompareType = header->keyCompareType;
    // Set only here, so IsOpen is true only when every step succeeded.
    m_catalogReady = true;
    return 0;
}

// The file is stored in its holder even when its status is a failure, so the caller keeps it until
// destruction; the tree is built only on a file that opened.
template <class File, class FileHolder, class Tree>
u64 CHFSPlusVolume::OpenTree(u32 fileID, const HFSPlusForkData& fork, std::unique_ptr<FileHolder>& file,
                             std::unique_ptr<Tree>& tree) {
    auto* opened = new (std::nothrow) File(this, fileID, fork);
    file.reset(opened);
    if (!opened) return HFSPLUS_FAIL(kKindNoMemory);
    if (result::IsFailure(opened->GetStatus())) return opened->GetStatus();
    tree.reset(new (std::nothrow) Tree(this, opened));
    if (!tree) return HFSPLUS_FAIL(kKindNoMemory);
    // A tree that was constructed but recorded an error still stays in `tree`, and its error is
    // returned.
    return result::IsFailure(tree->GetLastError()) ? tree->GetLastError() : 0;
}

// Splits the range into a head inside one sector, whole sectors, and a tail. Example with 512-byte
// sectors, offset 1000, size 2000: the head reads sector 1 and copies 24 bytes from offset 488;
// the middle reads sectors 2 to 4 (1536 bytes) directly; the tail copies 440 bytes from sector 5,
// which makes 2000.
u64 CHFSPlusVolume::Read(u64 byteOffset, void* buffer, u64 size) {
    if (!m_device || !buffer) {
        // No bytes are read; the quiet code marks m_status without the failure macro.
        m_status = HFSPLUS_QUIET(kKindReadFailed);
        return 0;
    }
    const u64 sector = m_sectorSize;
    auto* out = static_cast<u8*>(buffer);
    u64 done = 0;
    std::vector<u8> scratch;
    // On failure, returns the bytes already copied (a short count) and logs where the read
    // stopped.
    auto fail = [&](u64 at) {
        EngineDebug("Location:0x%llx Size:0x%llx\n", static_cast<unsigned long long>(at),
                    static_cast<unsigned long long>(size - done));
        m_status = HFSPLUS_QUIET(kKindReadFailed);
        return done;
    };
    // The one-sector scratch buffer is allocated once and reused for head and tail; an allocation
    // failure counts as a failed read.
    auto readOne = [&](u64 first) -> bool {
        if (scratch.size() != sector) {
            try {
                scratch.assign(sector, 0);
            } catch (const std::bad_alloc&) {
                return false;
            }
        }
        // Sector numbers above INT64_MAX are refused because ReadSector takes signed values; a
        // return of 0 is treated as failure.
        return first <= u64(INT64_MAX) && m_device->ReadSector(scratch.data(), i64(first), 1) != 0;
    };
    // Head: the part of a sector that the offset falls into.
    if (size > 0 && byteOffset % sector != 0) {
        if (!readOne(byteOffset / sector)) return fail(byteOffset);
        const u64 within = byteOffset % sector;
        // Bounded by size, so a read that ends inside the first sector finishes here and the later
        // steps do nothing.
        const u64 take = std::min(sector - within, size);
        std::memcpy(out, scratch.data() + within, size_t(take));
        done += take;
    }
    // Middle: whole sectors straight into the caller's buffer.
    const u64 whole = (size - done) / sector;
    if (whole > 0) {
        const u64 first = (byteOffset + done) / sector;
        // Both the start sector and the count must fit the device's signed arguments.
        if (first > u64(INT64_MAX) || whole > u64(INT64_MAX) ||
            m_device->ReadSector(out + done, i64(first), i64(whole)) == 0)
            return fail(byteOffset + done);
        done += whole * sector;
    }
    // Tail: the start of one more sector.
    if (done < size) {
        // Fewer than one sector's bytes remain, taken from the start of the next sector.
        if (!readOne((byteOffset + done) / sector)) return fail(byteOffset + done);
        std::memcpy(out + done, scratch.data(), size_t(size - done));
        done = size;
    }
    return done;
}

u64 CHFSPlusVolume::Search(u32 fileID, const BTKey& key, HFSPlusSearchResult& result, BTRecordPtr* record) {
    if (!m_header) return HFSPLUS_FAIL(kKindNullArgument);
    CHFSPlusBTreeOptionBase* tree = nullptr;
    switch (fileID) {
        case kAttributesFileID: tree = m_attributesTree.get(); break;
        case kCatalogFileID: tree = m_catalogTree.get(); break;
        case kExtentsFileID: tree = m_extentsTree.get(); break;
        default: return HFSPLUS_FAIL(kKindUnsupported);
    }
    // A tree that was never built (no attributes file, or a volume opened without its catalog)
    // gives the quiet not-ready code instead of a failure.
    if (!tree) return HFSPLUS_QUIET(kKindNotReady);
    return tree->Search(key, result, record);
}

u64 CHFSPlusVolume::Traverse(u32 fileID, IDirecotryTreeBuilder* builder,
                             CHFSPlusQuickFileSystemSearchProgress* progress, std::vector<u32>* listedLeaves) {
    if (fileID != kCatalogFileID) return HFSPLUS_FAIL(kKindUnsupported);
    if (!m_catalogTree) return HFSPLUS_FAIL(kKindNotReady);
    return m_catalogTree->Traverse(builder, progress, listedLeaves);
}

bool CHFSPlusVolume::IsValidVolumeHeader(const u8* buffer, u16 length) {
    if (!buffer || length < kVolumeHeaderSize) return false;
    HFSPlusVolumeHeader h;
    if (!DecodeVolumeHeader(ByteReader(buffer, length), h)) return false;
    if (h.signature != kSignatureHFSPlus && h.signature != kSignatureHFSX) return false;
    if (h.blockSize % 512 != 0) return false;
    if (h.version > kMaxVersion) return false;
    if (h.freeBlocks > h.totalBlocks || h.journalInfoBlock > h.totalBlocks) return false;
    // Example: block size 4096 and 100 catalog blocks need a catalog logicalSize of exactly
    // 409600; the product is taken in 64 bits.
    return h.catalogFile.logicalSize == u64(h.blockSize) * h.catalogFile.totalBlocks;
}

bool CHFSPlusVolume::IsValidVolumeHeader(const u8* buffer, u16 length, u64 blocks) {
    if (IsValidVolumeHeader(buffer, length)) return true;
    HFSPlusVolumeHeader h;
    if (!buffer || length < kVolumeHeaderSize || !DecodeVolumeHeader(ByteReader(buffer, length), h)) return false;
    // The retry happens only when PlausibleBlockCount rejects the header's count and `blocks` fits
    // the 32-bit field.
    if (PlausibleBlockCount(h) || blocks == 0 || blocks > UINT32_MAX) return false;
    u8 copy[kVolumeHeaderSize];
    std::memcpy(copy, buffer, sizeof copy);
    // Only a local copy is patched (big-endian, at the total-blocks field); the caller's buffer
    // stays as it was.
    ByteWriter(copy, sizeof copy).Be32(vh::kTotalBlocks, u32(blocks));
    return IsValidVolumeHeader(copy, u16(sizeof copy));
}

u64 CHFSPlusVolume::BlockBound(IStorageDevice* device, u64 startSector, const HFSPlusVolumeHeader& header,
                               bool findAlternate) {
    const u64 count = header.totalBlocks;
    const u64 blockSize = header.blockSize;
    const i64 total = device ? device->GetTotalSectors() : 0;
    // Without a device, block size or device size, or with a start past the device's end, the
    // header's count is taken as it stands.
    if (!device || blockSize == 0 || total <= 0 || u64(total) <= startSector) return count;
    const u64 sectorSize = device->GetSectorSize() ? device->GetSectorSize() : 512;
    // Example: 1,000,000 device sectors, start 2048, 512-byte sectors, 4096-byte blocks give
    // (997952 × 512) / 4096 = 124744 blocks.
    const u64 deviceBlocks = (u64(total) - startSector) * sectorSize / blockSize;
    if (!PlausibleBlockCount(header)) return deviceBlocks;
    // A volume longer than its device (a cut image) keeps its count: reads stop at the device's end.
    if (count > deviceBlocks || !findAlternate) return count;
    // The alternate copy lies 1024 bytes before the volume's end, in the block after the count's last
    // when the volume ends in part of a block; a damaged count puts that end where no copy lies.
    const u64 from = startSector * sectorSize + count * blockSize - kVolumeHeaderOffset;
    // The scan covers one block, at most 1 MiB, in 512-byte steps from `from`, so it also reaches
    // a copy in the partial block past the count's end.
    const u64 span = std::min<u64>(blockSize, u64(1) << 20);
    const u64 first = from / sectorSize;
    const u64 sectors = std::min<u64>((from % sectorSize + span + kVolumeHeaderSize + sectorSize - 1) / sectorSize,
                                      u64(total) - first);
    std::vector<u8> bytes;
    try {
        bytes.assign(size_t(sectors * sectorSize), 0);
    } catch (const std::bad_alloc&) {
        // When the scan buffer cannot be allocated, the count gets the benefit of the doubt.
        return count;
    }
    if (device->ReadSector(bytes.data(), i64(first), i64(sectors)) == 0) return deviceBlocks;
    for (u64 at = from % sectorSize; at + kVolumeHeaderSize <= bytes.size() && at < from % sectorSize + span; at += 512) {
        HFSPlusVolumeHeader copy;
        if (DecodeVolumeHeader(ByteReader(bytes.data() + at, kVolumeHeaderSize), copy) &&
            (copy.signature == kSignatureHFSPlus || copy.signature == kSignatureHFSX) &&
            copy.blockSize == header.blockSize && copy.totalBlocks == header.totalBlocks)
            return count;
    }
    // No copy where the count puts one: the count is treated as damaged and the device's extent is
    // used.
    return deviceBlocks;
}

// `remaining` counts down the fork's blocks and `placed` counts up. Every descriptor of a record
// is visited until one covers what remains, so `visit` can see zero-length descriptors. Example:
// totalBlocks 20 with eight extents of 2 blocks leaves 4, and the overflow key asks for startBlock
// 16.
u64 CHFSPlusVolume::WalkForkExtents(u32 fileID, u8 forkType, const HFSPlusForkData& fork, bool deletedToo,
                                    const std::function<bool(const HFSPlusExtentDescriptor&)>& visit) {
    u64 remaining = fork.totalBlocks;
    u64 placed = 0;
    HFSPlusExtentRecord extents = fork.extents;
    while (remaining > 0) {
        const u64 before = placed;
        for (const HFSPlusExtentDescriptor& e : extents) {
            if (!visit(e)) return 0;
            const bool last = e.blockCount >= remaining;
            const u64 take = std::min<u64>(e.blockCount, remaining);
            remaining -= take;
            placed += take;
            if (last) return 0;
        }
        // Eight extents and blocks left: the rest is in an overflow record.
        if (fileID == kExtentsFileID) return HFSPLUS_FAIL(kKindBadData);
        // A record that places no block would repeat the same lookup forever; the start block also
        // has to fit the key's 32-bit field.
        if (placed == before || placed > UINT32_MAX) return HFSPLUS_FAIL(kKindBadData);
        BTKey key;
        key.keyLength = extkey::kKeyLengthValue;
        key.forkType = forkType;
        key.fileID = fileID;
        key.startBlock = u32(placed);
        HFSPlusSearchResult found;
        BTRecordPtr record;
        if (m_extentsTree) m_extentsTree->Search(key, found, &record);
        // Deleted extent records are tried only when the live tree has no match and the caller
        // asked for them.
        if ((!found.found || !record) && deletedToo) FindDeleteExtent(key, found, &record);
        if (!found.found || !record) return HFSPLUS_FAIL(kKindBadData);
        extents = record->extents;
    }
    return 0;
}

bool CHFSPlusVolume::IsBelongToFile(u32 fileID, const HFSPlusForkData& fork, u64 byteOffset) {
    const u64 blockSize = GetBlockSize();
    if (blockSize == 0) return false;
    bool hit = false;
    // `hit` is recomputed for each extent, and returning false on a hit stops the walk, so its
    // last value is the answer. Example: 4096-byte blocks and an extent at block 10 of 3 blocks
    // cover bytes 40960 to 53247. Deleted extents are not consulted.
    WalkForkExtents(fileID, extkey::kDataFork, fork, false, [&](const HFSPlusExtentDescriptor& e) {
        const u64 start = u64(e.startBlock) * blockSize;
        const u64 end = (u64(e.startBlock) + e.blockCount) * blockSize;
        hit = start <= byteOffset && byteOffset < end;
        return !hit;
    });
    return hit;
}

u32 CHFSPlusVolume::GetNodeBelongToFile(u64 byteOffset) {
    if (!m_header) {
        m_status = HFSPLUS_QUIET(kKindNotReady);
        return 0;
    }
    // Checked in this order and the first owner wins; a file with zero totalBlocks never enters
    // the walk and never matches.
    const std::pair<u32, const HFSPlusForkData*> files[] = {
        {kCatalogFileID, &m_header->catalogFile},
        {kExtentsFileID, &m_header->extentsFile},
        {kAttributesFileID, &m_header->attributesFile},
        {kAllocationFileID, &m_header->allocationFile},
        {kStartupFileID, &m_header->startupFile},
    };
    for (const auto& [id, fork] : files) {
        if (IsBelongToFile(id, *fork, byteOffset)) return id;
    }
    return 0;
}

u32 CHFSPlusVolume::getAttribute(u32 fileID, const char* name, std::vector<u8>& data) {
    data.clear();
    if (!m_header || !name) return 0;
    if (!m_attributesTree) return 0;
    BTKey key;
    key.fileID = fileID;
    key.startBlock = 0;
    const size_t length = std::min<size_t>(std::strlen(name), key.name.size());
    // Each char is widened to one UTF-16 unit, and the name is cut at 255 units.
    for (size_t i = 0; i < length; ++i) key.name[i] = static_cast<u8>(name[i]);
    key.nameLength = u16(length);
    // Example: a 13-char name gives kMinKeyLength + 26.
    key.keyLength = u16(attrkey::kMinKeyLength + 2 * length);

    HFSPlusSearchResult found;
    BTRecordPtr record;
    m_attributesTree->Search(key, found, &record);
    if (!found.found || !record) FindDeleteAttribute(key, found, &record);
    if (!found.found || !record) return 0;
    // Fork-data and extent attribute records are logged and give 0; only inline data is returned.
    if (record->attribute.recordType != attrrec::kInlineData) {
        EngineDebug("unsupported attribute node format\n");
        return 0;
    }
    // Moves the bytes out of this call's own record copy.
    data = std::move(record->attribute.data);
    return u32(data.size());
}

u64 CHFSPlusVolume::FindDelete(CDeletedRecordList& list, const BTKey& key, HFSPlusSearchResult& result, BTRecordPtr* record) {
    // Cleared first, so a miss leaves found at 0 whatever the caller passed in.
    result.found = 0;
    CDeletedRecordList::Entry* entry = list.FindNewest(key);
    if (!entry) return 0;
    if (record) {
        *record = BTRecordPtr(new (std::nothrow) BTRecord(*entry->record));
        if (!*record) return HFSPLUS_FAIL(kKindNoMemory);
    }
    result.found = 1;
    return 0;
}

u64 CHFSPlusVolume::FindDeleteCatalog(const BTKey& key, HFSPlusSearchResult& result, BTRecordPtr* record) {
    return FindDelete(m_deletedCatalog, key, result, record);
}

u64 CHFSPlusVolume::FindDeleteExtent(const BTKey& key, HFSPlusSearchResult& result, BTRecordPtr* record) {
    return FindDelete(m_deletedExtents, key, result, record);
}

u64 CHFSPlusVolume::FindDeleteAttribute(const BTKey& key, HFSPlusSearchResult& result, BTRecordPtr* record) {
    return FindDelete(m_deletedAttributes, key, result, record);
}

u64 CHFSPlusVolume::QuickSearchFiles(IDirecotryTreeBuilder* builder, CHFSPlusQuickFileSystemSearchProgress* progress,
                                     std::vector<u32>* listedLeaves) {
    if (!m_journal) return HFSPLUS_FAIL(kKindNotReady);
    if (progress && m_header)
        progress->SetTotal(m_deletedCatalog.Size() + u64(m_header->fileCount) + m_header->folderCount + 1);
    m_journal->GetDeleteRecord(progress, m_deletedCatalog, m_deletedExtents, m_deletedAttributes);
    if (progress && m_header)
        progress->SetTotal(m_deletedCatalog.Size() + u64(m_header->fileCount) + m_header->folderCount + 1);
    const bool going = !progress || progress->Continued();

    // The most recently found deleted record first; the list is emptied either way.
    std::vector<CDeletedRecordList::Entry> deleted = m_deletedCatalog.TakeAll();
    if (going) {
        for (CDeletedRecordList::Entry& entry : deleted) {
            if (progress && !progress->Continued()) break;
            // The node's constructor is the last user of the entry's key and catalog record,
            // because both are freed right after it.
            auto* node = new (std::nothrow) CHFSPlusFileNode(this, entry.key.get(), &entry.record->catalog, 1);
            entry.key.reset();
            entry.record.reset();
            if (!node) continue;
            // A node whose ID is -1, or one built without a builder, is discarded.
            if (node->GetCurrentNodeID() == -1 || !builder) {
                delete node;
                continue;
            }
            // When AddNode accepts the node it is not deleted here, and only added nodes advance
            // the progress.
            if (builder->AddNode(node, SEARCHER_HFSPLUS)) {
                if (progress) progress->UpdateProgress();
            } else {
                delete node;
            }
        }
    }
    // Also frees entries left unprocessed when progress stopped the loop.
    deleted.clear();
    // The live catalog walk runs even when the deleted pass was skipped; the progress object
    // passed to it can still stop it.
    return Traverse(kCatalogFileID, builder, progress, listedLeaves);
}
