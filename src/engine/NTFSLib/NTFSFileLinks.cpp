#include "engine/NTFSLib/NTFSFileLinks.h"

#include <array>

#include "engine/NTFSLib/NTFSFileRecord.h"
#include "engine/NTFSLib/NTFSLayout.h"
#include "engine/NTFSLib/NTFSMultiFileRecord.h"

using namespace ntfs;
using FileName = CNTFSFileRecordFileNameAttribute;

namespace {

bool SameName(const CNTFSFileLink& link, i64 parent, const ByteReader& name) {
    if (link.parent != parent) return false;
    const ByteReader other = FileName::GetFileName(link.attribute);
    return other.size() == name.size() && other.Equals(0, name.data(), name.size());
}

}  // namespace

void CNTFSFileLinks::Add(const ByteReader& attribute) {
    if (m_count == kMaxLinks) return;
    i64 parent = FileName::GetFileRecordNumberofParentDirectory(attribute);
    const ByteReader name = FileName::GetFileName(attribute);
    // The system's folders ($Extend and the records before the first user record, the root aside) hold
    // only names beginning with '$': another name there has a damaged parent reference, and places the
    // file in no folder.
    if (parent >= 0 && parent < kFirstUserRecord && parent != kRootRecord && name.Le16(0).value_or('$') != u16('$'))
        parent = -1;
    for (const CNTFSFileLink& link : *this)
        if (SameName(link, parent, name)) return;
    const u64 reference = attribute.Le64(filename::kParent).value_or(0);
    m_links[m_count++] = {attribute, parent, u16(reference >> record::kReferenceSequenceShift)};
}

template <class At>
CNTFSFileLinks CNTFSFileLinks::Collect(At&& at) {
    CNTFSFileLinks links;
    std::array<ByteReader, kMaxLinks> dos;
    u32 dosCount = 0;
    for (u32 n = 0; n < kMaxAttributes; ++n) {
        const ByteReader a = at(n);
        if (a.empty()) break;
        if (FileName::GetFileName(a).empty()) continue;
        if (FileName::GetFileNameNamespaceType(a) != filename::kDosNamespace) {
            links.Add(a);
        } else if (dosCount < dos.size()) {
            dos[dosCount++] = a;
        }
    }
    // The DOS names count only where no other name places the record in a folder (a record named in
    // namespace 2 alone, or whose long name's parent reference is damaged).
    if (links.Primary() && links.Primary()->parent >= kFirstFolderRecord) return links;
    for (u32 i = 0; i < dosCount; ++i) links.Add(dos[i]);
    return links;
}

CNTFSFileLinks CNTFSFileLinks::Of(CNTFSMultiFileRecord& multi) {
    return Collect([&](u32 n) { return multi.FindAttibute(attr::kFileName, n, nullptr, nullptr); });
}

CNTFSFileLinks CNTFSFileLinks::Of(const CNTFSFileRecord& record) {
    return Collect([&](u32 n) { return record.FindAttibute(attr::kFileName, n); });
}

const CNTFSFileLink* CNTFSFileLinks::Primary() const {
    for (const CNTFSFileLink& link : *this)
        if (link.parent >= kFirstFolderRecord) return &link;
    return empty() ? nullptr : &m_links[0];
}
