/*
 * Turns the current scan session's type-tree roots into tab-separated lines, pairing each root by
 * position with a bit of KXTypeMgr::kRootBits and asking the installed icon provider, when there
 * is one, for its icon's size; the writer truncates the file and judges success by the stream's
 * state after closing.
 */
#include "program/TypeRootsReport.h"

#include <fstream>

#include "bridge/ResultTree/IIconProvider.h"
#include "bridge/ResultTree/KXTypeMgr.h"
#include "bridge/Session/ScanSession.h"
#include "platform/foundation/Format.h"

namespace testbuild {

std::string TypeRootsReport() {
    using brelvox::foundation::StringWithFormat;
    std::string report;
    const std::vector<OpNodeData::Ptr> roots = ScanSession::Current().Types().getRootNode();
    // Roots beyond the bit table are left out, as are bits beyond the roots.
    for (size_t i = 0; i < roots.size() && i < std::size(KXTypeMgr::kRootBits); ++i) {
        const std::string icon = StringWithFormat("%dIconImage", roots[i]->nodeType());
        IIconProvider* provider = GetIconProvider();
        const IconImage image = provider ? provider->ImageNamed(icon) : nullptr;
        const std::string size = image ? StringWithFormat("%dx%d", image->Width(), image->Height()) : "none";
        report += StringWithFormat("%u\t%@\t%@\t%@\n", KXTypeMgr::kRootBits[i], roots[i]->name(), icon, size);
    }
    return report;
}

bool WriteTypeRootsReport(const std::string& file) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << TypeRootsReport();
    out.close();
    return bool(out);
}

}  // namespace testbuild
