#include "engine/NTFSLib/NTFSFilePropertiesBuilder.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "engine/Common/SafeName.h"
#include "engine/NTFSLib/NTFSDataRun.h"
#include "engine/NTFSLib/NTFSFileLinks.h"
#include "engine/NTFSLib/NTFSFileRecord.h"
#include "engine/NTFSLib/NTFSLayout.h"
#include "engine/NTFSLib/NTFSMultiFileRecord.h"
#include "engine/NTFSLib/NTFSRecordAnalyzer.h"

using namespace ntfs;
using Attribute = CNTFSFileRecordAttribute;
using FileName = CNTFSFileRecordFileNameAttribute;
using StdInfo = CNTFSFileRecordStandardInformationAttribute;

namespace {

// The longest name a conversion may produce (255 UTF-16 units need at most 765 bytes).
constexpr size_t kMaxNameBytes = 1024;

// The first record a user's file may take: those before are the file system's or reserved.
constexpr u32 kFirstUserRecord = 24;

}  // namespace

bool CNTFSFilePropertiesBuilder::IsFolderRecord(CNTFSMultiFileRecord& multi) {
    return CNTFSFileRecord::Flags(multi.GetMainRecord().data(), int(multi.GetMainRecord().size())) & record::kDirectory;
}

bool CNTFSFilePropertiesBuilder::BuildNamelessProperties(CNTFSMultiFileRecord& multi, CNTFSFilePropertiesStruct& out) {
    // A record without a usable name (its $FILE_NAME's type or length damaged) that holds its own
    // $STANDARD_INFORMATION and its data (or a folder's index) is a file all the same: listed as "record N",
    // in no folder. The reserved records below the first user record hold no name and are left out.
    const ByteReader main = multi.GetMainRecord();
    if (!CNTFSFileRecord::HasXPNumber(main.data(), int(main.size()))) return false;
    const u32 number = CNTFSFileRecord::XPNumber(main.data(), int(main.size()));
    if (number < kFirstUserRecord) return false;
    const ByteReader si = multi.FindAttibute(attr::kStandardInformation, 0, nullptr, nullptr);
    if (si.empty() || !StdInfo::IsValid(si, Attribute::GetLength(si))) return false;
    const bool folder = IsFolderRecord(multi);
    if (multi.FindAttibute(folder ? attr::kIndexRoot : attr::kData, 0, nullptr, nullptr).empty()) return false;
    if (folder) out.attribute |= ntfsattr::kDirectory;
    out.name = "record " + std::to_string(number);
    out.nameLength = u16(out.name.size());
    return true;
}

CNTFSName CNTFSFilePropertiesBuilder::NameOf(const ByteReader& fileName) {
    const ByteReader name = FileName::GetFileName(fileName);
    CNTFSName out;
    // An ASCII name (most are) goes straight into the name, up to its first 0.
    std::array<char, 256> ascii;
    if (name.size() / 2 <= ascii.size() && Utf16LeAsciiToChars(name.data(), name.size(), ascii.data())) {
        out.Assign(ascii.data(), strnlen(ascii.data(), name.size() / 2));
        return out;
    }
    std::string text;
    Utf16LeToUtf8(name.data(), name.size(), text);
    text.resize(std::strlen(text.c_str()));
    out = safename::CutAtUtf8Boundary(text, kMaxNameBytes);
    return out;
}

bool CNTFSFilePropertiesBuilder::BuildFilePropertiesFrom0x30(CNTFSMultiFileRecord& multi, CNTFSFilePropertiesStruct& out,
                                                              i64* parent, std::vector<CNTFSOtherName>* otherNames) {
    // The name and its parent from one attribute: the name the record is listed under first (see
    // CNTFSFileLinks).
    const CNTFSFileLinks links = CNTFSFileLinks::Of(multi);
    const CNTFSFileLink* primary = links.Primary();
    if (!primary) return false;
    const ByteReader& chosen = primary->attribute;
    if (primary->parent != -1 && parent) *parent = primary->parent;
    // The kind is the record header's: the flags in $FILE_NAME are a copy.
    const bool folder = IsFolderRecord(multi);
    if (folder) out.attribute |= ntfsattr::kDirectory;
    // A folder has one name (folders take no hard links); a name that places the file in no folder is
    // none to list it under.
    if (otherNames && links.size() > 1 && !folder) {
        for (const CNTFSFileLink& link : links) {
            if (&link == primary || link.parent < CNTFSFileLinks::kFirstFolderRecord) continue;
            otherNames->push_back({NameOf(link.attribute), link.parent, link.parentSequence});
        }
    }
    out.name = NameOf(chosen);
    out.nameLength = u16(out.name.size());
    out.creationTime = FileName::GetCreationFileTime(chosen);
    out.modificationTime = FileName::GetModificationFileTime(chosen);
    out.lastAccessTime = FileName::GetLastAccessFileTime(chosen);
    out.fileSize = FileName::GetFileRealSize(chosen);
    return true;
}

void CNTFSFilePropertiesBuilder::BuildFilePropertiesFrom0x10(CNTFSMultiFileRecord& multi, CNTFSFilePropertiesStruct& out) {
    const ByteReader si = multi.FindAttibute(attr::kStandardInformation, 0, nullptr, nullptr);
    if (si.empty() || !StdInfo::IsValid(si, Attribute::GetLength(si))) return;
    out.creationTime = StdInfo::GetCreationFileTime(si);
    out.modificationTime = StdInfo::GetModificationFileTime(si);
    out.lastAccessTime = StdInfo::GetLastAccessFileTime(si);
    const u32 dos = StdInfo::GetDosFilePermission(si);
    out.attribute |= u16(dos & (ntfsattr::kReadOnly | ntfsattr::kHidden | ntfsattr::kSystem | ntfsattr::kArchive));
}

void CNTFSFilePropertiesBuilder::BuildFilePropertiesFrom0x80(CNTFSMultiFileRecord& multi, CNTFSFilePropertiesStruct& out,
                                                              i64 bytesPerCluster) {
    out.runs.reset();
    CNTFSDataRunList work;
    for (u32 n = 0;; ++n) {
        u32 offset = 0;
        i64 sector = 0;
        const ByteReader a = multi.FindAttibute(attr::kData, n, &offset, &sector);
        if (a.empty()) break;
        if (Attribute::IsNamed(a)) continue;
        if (Attribute::IsCompressed(a)) out.attribute |= ntfsattr::kCompressed;
        if (Attribute::IsEncrypted(a)) out.attribute |= ntfsattr::kEncrypted;
        if (Attribute::IsResident(a)) {
            out.fileSize = Attribute::GetLengthOfAttribute(a);
            out.runs = CCompressedDataRunList::Resident(sector, offset + Attribute::GetOffsetToAttribute(a));
            if ((out.attribute & ntfsattr::kCompressed) && (out.attribute & ntfsattr::kEncrypted))
                out.attribute &= u16(~ntfsattr::kCompressed);
            return;
        }
        i64 startVCN = 0;
        i64 realSize = 0;
        if (!CNTFSFileRecordAnalyzer::AddDataRunListfromNonResidentAttributeBuffer(a, &realSize, startVCN, work)) continue;
        // The first extent's real size is the file's: the size in $FILE_NAME is a copy that Windows
        // leaves stale when a file shrinks (a larger one would add the slack's older bytes).
        if (startVCN == 0) out.fileSize = realSize;
    }
    work.Sort();
    i64 clusters = 0;
    IDataRunList* list = BuildNonResidentDataRunListfromNTFSDataRunList(work, &clusters);
    if (out.fileSize < 0) {
        // A negative real size is a damaged one: the file is taken as long as its runs.
        out.fileSize = 0;
        out.state |= kNtfsRecordDamaged;
    }
    if (bytesPerCluster > 0 && bytesPerCluster % 512 == 0) {
        i64 allocated = 0;
        if (__builtin_mul_overflow(bytesPerCluster, clusters, &allocated)) allocated = INT64_MAX;
        if (out.fileSize == 0 && allocated != 0) {
            out.fileSize = allocated;
        } else {
            // A size past what the runs hold (a damaged size, or extents in records not found): the file is
            // what its runs hold, and its record counts as damaged, so a copy of it is not passed as whole.
            if (out.fileSize > allocated) out.state |= kNtfsRecordDamaged;
            out.fileSize = std::min(out.fileSize, allocated);
        }
    }
    if (list) {
        std::unique_ptr<CCompressedDataRunList> runs(CCompressedDataRunList::Compress(list));
        if (runs) out.runs = std::move(*runs);
        list->Release();
    }
    if ((out.attribute & ntfsattr::kCompressed) && (out.attribute & ntfsattr::kEncrypted))
        out.attribute &= u16(~ntfsattr::kCompressed);
}

CNTFSFileProperties* CNTFSFilePropertiesBuilder::BuildFileProperties(i64 recordSector, CNTFSMultiFileRecord& multi,
                                                                     i64 bytesPerCluster, i64* parent,
                                                                     std::vector<CNTFSOtherName>* otherNames) {
    if (!multi.IsValid()) return nullptr;
    CNTFSFilePropertiesStruct s;
    // (Only a caller placing the file in a tree, which takes a parent, gets a nameless record.)
    if (!BuildFilePropertiesFrom0x30(multi, s, parent, otherNames) && (!parent || !BuildNamelessProperties(multi, s)))
        return nullptr;
    BuildFilePropertiesFrom0x10(multi, s);
    s.recordSector = recordSector;
    if (!multi.IsinUse()) s.state |= 1;
    if (multi.IsTorn()) s.state |= kNtfsRecordDamaged;
    BuildFilePropertiesFrom0x80(multi, s, bytesPerCluster);
    s.baseRecordNumber = multi.GetMainFileRecordIndex();
    CNTFSFileProperties* properties = CNTFSFileProperties::Create();
    if (properties) properties->Init(s);
    return properties;
}

void CNTFSFilePropertiesBuilder::AdjustFileSizeAccordinttoDataRunsWhenFileSizeLessThanZero(CNTFSFileProperties* p,
                                                                                          u32 spc) {
    if (!p || p->GetFileSize() >= 0) return;
    IDataRunList* list = p->GetDataRunList();
    if (!list) return;
    if (list->GetOffset() == 0) {
        u64 clusters = 0;
        for (DataRun* run = list->GetFirst(); run; run = list->GetNext()) clusters += run->length;
        p->SetFileSize(i64(clusters * spc * 512));
    }
    list->Release();
}
