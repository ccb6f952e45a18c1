/*
 * Decodes the big-endian on-disk structures of HFS+ (volume header, B-tree node descriptors and
 * header records, catalog, extent and attribute keys and records) and the little-endian journal
 * header into host structs through ByteReader. Each decoder first checks that the bytes hold the
 * structure's fixed part, then reads fields through Or0, so false means the bytes were too short
 * or of an unknown type. Names go through DecodeName, which caps them at 255 units and maps '/' to
 * ':'. PlausibleBlockCount checks a decoded volume header against itself.
 */
#include "engine/HFSPlusLib/HFSPlusStructs.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <optional>

// Folders and files carry their own ID; threads and unknown types answer 0.
u32 HFSPlusCatalogRecord::CatalogNodeID() const {
    if (recordType == hfsplus::catrec::kFolder) return folder.folderID;
    if (recordType == hfsplus::catrec::kFile) return file.fileID;
    return 0;
}

namespace hfsplus {

namespace {

// Reads a field that the caller has already bounded; a missing value reads as 0.
template <typename T>
T Or0(std::optional<T> value) {
    return value.value_or(T{0});
}

bool DecodeBSDInfo(ByteReader b, size_t at, HFSPlusBSDInfo& out) {
    // Sixteen bytes are needed; when they are not all there out is left as it was.
    if (!b.Has(at, 16)) return false;
    out.ownerID = Or0(b.Be32(at + bsd::kOwnerID));
    out.groupID = Or0(b.Be32(at + bsd::kGroupID));
    out.adminFlags = Or0(b.U8(at + bsd::kAdminFlags));
    out.ownerFlags = Or0(b.U8(at + bsd::kOwnerFlags));
    out.fileMode = Or0(b.Be16(at + bsd::kFileMode));
    out.special = Or0(b.Be32(at + bsd::kSpecial));
    return true;
}

// The units of a name that the bytes hold whole; absent when they do not.
std::optional<u16> NameUnits(ByteReader b, size_t lengthAt, size_t unitsAt) {
    // Absent when the length field itself lies outside the bytes.
    const auto count = b.Be16(lengthAt);
    if (!count) return std::nullopt;
    // A length of 300 is taken as 255, and then only 510 bytes of units must be present.
    const u16 units = std::min<u16>(*count, catkey::kMaxNameUnits);
    if (!b.Has(unitsAt, size_t(units) * 2)) return std::nullopt;
    return units;
}

// UTF-16 units of a name (big-endian on disk), '/' kept as ':'. A length above 255 is taken as 255; the
// units must lie inside the bytes given. On success every unit of the array is written (zeros past the
// name).
bool DecodeName(ByteReader b, size_t lengthAt, size_t unitsAt, u16& length, std::array<u16, 255>& name) {
    const auto units = NameUnits(b, lengthAt, unitsAt);
    if (!units) return false;
    length = *units;
    // Eight units at a time while they last (names run to tens of units and every record has one):
    // '/' (0x2F) becomes ':' (0x3A) lane by lane.
    u16 i = 0;
    // The view of the units is always there after NameUnits, so the lane loop runs on it.
    if (const auto bytes = b.Bytes(unitsAt, size_t(length) * 2)) {
        for (; i + 8 <= length; i += 8) {
            // The offset is relative to the view of the units, so unit i sits at byte 2i.
            EightUnits v = ByteReader(*bytes).Be16x8(2 * size_t(i)).value_or(EightUnits{});
            // The comparison gives all-ones in lanes equal to '/', masked to ':' minus '/' (0x0B),
            // so only those lanes move from 0x2F to 0x3A.
            v += EightUnits(v == u16('/')) & u16(':' - '/');
            std::memcpy(name.data() + i, &v, sizeof v);
        }
    }
    // The tail goes one unit at a time (for a 21-unit name, units 16 to 20) through
    // StoredNameUnit.
    for (; i < length; ++i) name[i] = StoredNameUnit(Or0(b.Be16(unitsAt + 2 * size_t(i))));
    // Zeros past the name, so an array reused across records keeps no units of a longer earlier
    // name.
    std::fill(name.begin() + length, name.end(), u16{0});
    return true;
}

}  // namespace

namespace {

// The eight extents from a view of exactly their bytes (its size known here, the reads need no check).
void DecodeExtents(const u8 (&bytes)[extent::kRecordSize], HFSPlusExtentRecord& out) {
    const ByteReader r(bytes, sizeof bytes);
    // Each descriptor is a start block then a block count, both big-endian 32-bit, at i times the
    // descriptor size.
    for (size_t i = 0; i < extent::kPerRecord; ++i) {
        const size_t e = i * extent::kSize;
        out[i].startBlock = Or0(r.Be32(e + extent::kStartBlock));
        out[i].blockCount = Or0(r.Be32(e + extent::kBlockCount));
    }
}

}  // namespace

bool DecodeExtentRecord(ByteReader b, size_t at, HFSPlusExtentRecord& out) {
    // Copied out whole (every file record holds two of these): the fields are then read without a
    // bounds check each.
    u8 bytes[extent::kRecordSize];
    // CopyTo fails when the record's bytes are not all present from at; out is then left
    // untouched.
    if (!b.CopyTo(at, bytes, sizeof bytes)) return false;
    DecodeExtents(bytes, out);
    return true;
}

bool DecodeForkData(ByteReader b, size_t at, HFSPlusForkData& out) {
    u8 bytes[fork::kSize];
    if (!b.CopyTo(at, bytes, sizeof bytes)) return false;
    const ByteReader r(bytes, sizeof bytes);
    out.logicalSize = Or0(r.Be64(fork::kLogicalSize));
    out.clumpSize = Or0(r.Be32(fork::kClumpSize));
    out.totalBlocks = Or0(r.Be32(fork::kTotalBlocks));
    // The extents end the fork record, so the copy of them below stays inside bytes.
    static_assert(fork::kExtents + extent::kRecordSize == fork::kSize);
    u8 extents[extent::kRecordSize];
    // Copied into an array of the exact extent-record size, the only type DecodeExtents takes.
    std::memcpy(extents, bytes + fork::kExtents, sizeof extents);
    DecodeExtents(extents, out.extents);
    return true;
}

bool DecodeVolumeHeader(ByteReader b, HFSPlusVolumeHeader& out) {
    // The header's full size must be present; the fork records are then read within it, and the
    // chain below stops at the first that fails, leaving later forks unwritten.
    if (!b.Has(0, kVolumeHeaderSize)) return false;
    out.signature = Or0(b.Be16(vh::kSignature));
    out.version = Or0(b.Be16(vh::kVersion));
    out.attributes = Or0(b.Be32(vh::kAttributes));
    out.lastMountedVersion = Or0(b.Be32(vh::kLastMountedVersion));
    out.journalInfoBlock = Or0(b.Be32(vh::kJournalInfoBlock));
    out.createDate = Or0(b.Be32(vh::kCreateDate));
    out.modifyDate = Or0(b.Be32(vh::kModifyDate));
    out.backupDate = Or0(b.Be32(vh::kBackupDate));
    out.checkedDate = Or0(b.Be32(vh::kCheckedDate));
    out.fileCount = Or0(b.Be32(vh::kFileCount));
    out.folderCount = Or0(b.Be32(vh::kFolderCount));
    out.blockSize = Or0(b.Be32(vh::kBlockSize));
    out.totalBlocks = Or0(b.Be32(vh::kTotalBlocks));
    out.freeBlocks = Or0(b.Be32(vh::kFreeBlocks));
    out.nextAllocation = Or0(b.Be32(vh::kNextAllocation));
    out.rsrcClumpSize = Or0(b.Be32(vh::kRsrcClumpSize));
    out.dataClumpSize = Or0(b.Be32(vh::kDataClumpSize));
    out.nextCatalogID = Or0(b.Be32(vh::kNextCatalogID));
    out.writeCount = Or0(b.Be32(vh::kWriteCount));
    out.encodingsBitmap = Or0(b.Be64(vh::kEncodingsBitmap));
    // Finder info is read as consecutive 32-bit words, four bytes apart.
    for (size_t i = 0; i < out.finderInfo.size(); ++i) out.finderInfo[i] = Or0(b.Be32(vh::kFinderInfo + 4 * i));
    return DecodeForkData(b, vh::kAllocationFile, out.allocationFile) &&
           DecodeForkData(b, vh::kExtentsFile, out.extentsFile) &&
           DecodeForkData(b, vh::kCatalogFile, out.catalogFile) &&
           DecodeForkData(b, vh::kAttributesFile, out.attributesFile) &&
           DecodeForkData(b, vh::kStartupFile, out.startupFile);
}

bool DecodeNodeDescriptor(ByteReader b, BTNodeDescriptor& out) {
    if (!b.Has(0, node::kDescriptorSize)) return false;
    out.fLink = Or0(b.Be32(node::kFLink));
    out.bLink = Or0(b.Be32(node::kBLink));
    // The kind is stored as a signed byte, so values from 0x80 up read as negative.
    out.kind = static_cast<i8>(Or0(b.U8(node::kKind)));
    out.height = Or0(b.U8(node::kHeight));
    out.numRecords = Or0(b.Be16(node::kNumRecords));
    return true;
}

bool DecodeHeaderRec(ByteReader b, BTHeaderRec& out) {
    if (!b.Has(0, header::kSize)) return false;
    out.treeDepth = Or0(b.Be16(header::kTreeDepth));
    out.rootNode = Or0(b.Be32(header::kRootNode));
    out.leafRecords = Or0(b.Be32(header::kLeafRecords));
    out.firstLeafNode = Or0(b.Be32(header::kFirstLeafNode));
    out.lastLeafNode = Or0(b.Be32(header::kLastLeafNode));
    out.nodeSize = Or0(b.Be16(header::kNodeSize));
    out.maxKeyLength = Or0(b.Be16(header::kMaxKeyLength));
    out.totalNodes = Or0(b.Be32(header::kTotalNodes));
    out.freeNodes = Or0(b.Be32(header::kFreeNodes));
    out.clumpSize = Or0(b.Be32(header::kClumpSize));
    out.btreeType = Or0(b.U8(header::kBtreeType));
    out.keyCompareType = Or0(b.U8(header::kKeyCompareType));
    out.attributes = Or0(b.Be32(header::kAttributes));
    return true;
}

bool DecodeCatalogKey(ByteReader b, BTKey& out) {
    const auto length = b.Be16(catkey::kKeyLength);
    // The key spans its length plus the two bytes of the length field; one shorter than the
    // minimum or longer than the bytes is refused.
    if (!length || *length < catkey::kMinKeyLength || !b.Has(0, size_t(*length) + 2)) return false;
    // The name never reaches past the key.
    const auto key = *b.Sub(0, size_t(*length) + 2);
    // Each field is written (the name whole by DecodeName): no reset of the whole key first, as every
    // record of a walk has its key decoded.
    out.keyLength = *length;
    out.parentID = Or0(key.Be32(catkey::kParentID));
    // Fork type, file ID and start block belong to other key types, so a catalog key sets them to
    // zero.
    out.forkType = 0;
    out.fileID = 0;
    out.startBlock = 0;
    if (DecodeName(key, catkey::kNameLength, catkey::kName, out.nameLength, out.name)) return true;
    // When the name does not decode, the key is reset so no units of an earlier record remain, but
    // its length and parent stay for the caller; the answer is still false.
    out = BTKey{};
    out.keyLength = *length;
    out.parentID = Or0(key.Be32(catkey::kParentID));
    return false;
}

bool DecodeExtentKey(ByteReader b, BTKey& out) {
    if (!b.Has(0, extkey::kSize)) return false;
    // Extent keys have a fixed size, so their length field is only recorded, not used to bound the
    // reads.
    out = BTKey{};
    out.keyLength = Or0(b.Be16(extkey::kKeyLength));
    out.forkType = Or0(b.U8(extkey::kForkType));
    out.fileID = Or0(b.Be32(extkey::kFileID));
    out.startBlock = Or0(b.Be32(extkey::kStartBlock));
    return true;
}

bool DecodeAttributeKey(ByteReader b, BTKey& out) {
    const auto length = b.Be16(attrkey::kKeyLength);
    if (!length || *length < attrkey::kMinKeyLength || !b.Has(0, size_t(*length) + 2)) return false;
    const auto key = *b.Sub(0, size_t(*length) + 2);
    out = BTKey{};
    out.keyLength = *length;
    out.fileID = Or0(key.Be32(attrkey::kFileID));
    out.startBlock = Or0(key.Be32(attrkey::kStartBlock));
    // The name's units must lie within the key, not merely within the record.
    return DecodeName(key, attrkey::kNameLength, attrkey::kName, out.nameLength, out.name);
}

bool DecodeCatalogThread(ByteReader b, HFSPlusCatalogThread& out) {
    if (!b.Has(0, thread::kMinSize)) return false;
    out.parentID = Or0(b.Be32(thread::kParentID));
    return DecodeName(b, thread::kNameLength, thread::kName, out.nameLength, out.name);
}

// Answers what DecodeCatalogThread would, without writing a name.
bool CatalogThreadDecodes(ByteReader b) {
    return b.Has(0, thread::kMinSize) && NameUnits(b, thread::kNameLength, thread::kName).has_value();
}

bool DecodeCatalogRecord(ByteReader b, HFSPlusCatalogRecord& out) {
    const auto type = b.Be16(catrec::kRecordType);
    if (!type) return false;
    // The type is stored even when the record then fails, so a caller must check the answer before
    // reading out.
    out.recordType = *type;
    switch (*type) {
        case catrec::kFolder: {
            // Each record type must be present at its full size before any of its fields is read.
            if (!b.Has(0, folder::kSize)) return false;
            HFSPlusCatalogFolder& f = out.folder;
            f.flags = Or0(b.Be16(folder::kFlags));
            f.valence = Or0(b.Be32(folder::kValence));
            f.folderID = Or0(b.Be32(folder::kFolderID));
            f.createDate = Or0(b.Be32(folder::kCreateDate));
            f.contentModDate = Or0(b.Be32(folder::kContentModDate));
            f.attributeModDate = Or0(b.Be32(folder::kAttributeModDate));
            f.accessDate = Or0(b.Be32(folder::kAccessDate));
            f.backupDate = Or0(b.Be32(folder::kBackupDate));
            f.textEncoding = Or0(b.Be32(folder::kTextEncoding));
            return DecodeBSDInfo(b, folder::kPermissions, f.permissions);
        }
        case catrec::kFile: {
            if (!b.Has(0, file::kSize)) return false;
            HFSPlusCatalogFile& f = out.file;
            f.flags = Or0(b.Be16(file::kFlags));
            f.fileID = Or0(b.Be32(file::kFileID));
            f.createDate = Or0(b.Be32(file::kCreateDate));
            f.contentModDate = Or0(b.Be32(file::kContentModDate));
            f.attributeModDate = Or0(b.Be32(file::kAttributeModDate));
            f.accessDate = Or0(b.Be32(file::kAccessDate));
            f.backupDate = Or0(b.Be32(file::kBackupDate));
            f.fileType = Or0(b.Be32(file::kFileType));
            f.fileCreator = Or0(b.Be32(file::kFileCreator));
            f.finderFlags = Or0(b.Be16(file::kFinderFlags));
            f.textEncoding = Or0(b.Be32(file::kTextEncoding));
            // The permissions, data fork and resource fork follow in order; the chain stops at the
            // first that does not fit.
            return DecodeBSDInfo(b, file::kPermissions, f.permissions) &&
                   DecodeForkData(b, file::kDataFork, f.dataFork) &&
                   DecodeForkData(b, file::kResourceFork, f.resourceFork);
        }
        // Both thread types share one layout and decode into out.thread.
        case catrec::kFolderThread:
        case catrec::kFileThread:
            return DecodeCatalogThread(b, out.thread);
        default:
            return false;
    }
}

bool DecodeAttributeRecord(ByteReader b, HFSPlusAttrRecord& out) {
    const auto type = b.Be32(attrrec::kRecordType);
    if (!type) return false;
    // Reset first, so data from an earlier inline record does not survive into a fork or extents
    // record.
    out = HFSPlusAttrRecord{};
    out.recordType = *type;
    switch (*type) {
        case attrrec::kInlineData: {
            const auto size = b.Be32(attrrec::kAttrSize);
            // The size comes from disk, so the data must lie within the bytes: a size of 100 needs
            // 100 bytes from the data offset.
            if (!size || !b.Has(attrrec::kData, *size)) return false;
            out.attrSize = *size;
            // The view is always there, as Has checked the same range.
            const auto bytes = b.Bytes(attrrec::kData, *size);
            out.data.assign(bytes->begin(), bytes->end());
            return true;
        }
        case attrrec::kForkData:
            // Fork and extents records are checked at their full record size before their fields
            // are read.
            return b.Has(0, attrrec::kForkRecordSize) && DecodeForkData(b, attrrec::kFork, out.fork);
        case attrrec::kExtents:
            return b.Has(0, attrrec::kExtentsRecordSize) && DecodeExtentRecord(b, attrrec::kExtentRecord, out.extents);
        default:
            return false;
    }
}

bool DecodeJournalInfoBlock(ByteReader b, JournalInfoBlock& out) {
    if (!b.Has(0, jib::kRecordSize)) return false;
    out.flags = Or0(b.Be32(jib::kFlags));
    out.offset = Or0(b.Be64(jib::kOffset));
    out.size = Or0(b.Be64(jib::kSize));
    return true;
}

bool DecodeJournalHeader(ByteReader b, JournalHeader& out) {
    if (!b.Has(0, jhdr::kRecordSize)) return false;
    // The journal header is read little-endian, unlike the big-endian structures above.
    out.magic = Or0(b.Le32(jhdr::kMagic));
    out.endian = Or0(b.Le32(jhdr::kEndian));
    out.start = Or0(b.Le64(jhdr::kStart));
    out.end = Or0(b.Le64(jhdr::kEnd));
    out.size = Or0(b.Le64(jhdr::kSize));
    out.blhdrSize = Or0(b.Le32(jhdr::kBlhdrSize));
    out.checksum = Or0(b.Le32(jhdr::kChecksum));
    out.jhdrSize = Or0(b.Le32(jhdr::kJhdrSize));
    return true;
}

// Refuses a volume header whose block counts cannot hold together.
bool PlausibleBlockCount(const HFSPlusVolumeHeader& header) {
    const u64 total = header.totalBlocks;
    // Zero blocks, or more free than total, is refused.
    if (total == 0 || header.freeBlocks > total) return false;
    // The allocation bitmap needs one bit per block, rounded up to bytes: 1000 blocks need 125
    // bytes, 1001 need 126.
    if (header.allocationFile.logicalSize < (total + 7) / 8) return false;
    for (const HFSPlusForkData* fork : {&header.allocationFile, &header.extentsFile, &header.catalogFile,
                                        &header.attributesFile, &header.startupFile}) {
        // Every special-file extent must end at or before the last block; both fields are 32-bit,
        // so their sum in 64 bits cannot wrap.
        for (const auto& extent : fork->extents)
            if (extent.blockCount != 0 && u64(extent.startBlock) + extent.blockCount > total) return false;
    }
    return true;
}

}  // namespace hfsplus
