#include "engine/RAWSearch/Analysers/SVGAnalyser.h"

#include <cstring>
#include <string_view>
#include <vector>

#include "engine/Common/ByteReader.h"
#include "engine/RAWSearch/Analysers/DrawingLayout.h"
#include "engine/RAWSearch/Analysers/DrawingTypes.h"
#include "engine/RAWSearch/Analysers/TextAnalysers.h"
#include "engine/RAWSearch/Core/NotifyCenter.h"
#include "engine/RAWSearch/Core/RawAnalyserFactories.h"
#include "engine/RAWSearch/Core/RawFileBuffer.h"
#include "engine/RAWSearch/Core/StreamWindow.h"
#include "engine/RAWSearch/Util/RawUtility.h"
#include "engine/StorageDevice/IStorageDevice.h"

namespace {

constexpr char kDeclaration[] = "<?xml version=\"";  // 15 bytes
// "<svg" and a blank (CR LF, as Windows tools write it, included), or closed and a blank.
constexpr char kSvgOpeners[][7] = {"<svg ", "<svg\n", "<svg\r", "<svg\t", "<svg> ", "<svg>\n", "<svg>\r"};

bool SpanHolds(const unsigned char* data, size_t length, const char* text) {
    return memmem(data, length, text, strlen(text)) != nullptr;
}

bool HasSvgOpener(const unsigned char* data, size_t length) {
    for (const char* opener : kSvgOpeners) {
        if (SpanHolds(data, length, opener)) return true;
    }
    return false;
}

// A drawing that begins with its root element (no XML declaration) and a blank after its name: a
// space, a line end (LF, or CR LF as Windows tools write it) or a tab.
bool StartsWithSvgOpener(const unsigned char* sector) {
    return memcmp(sector, "<svg", 4) == 0 && (sector[4] == ' ' || sector[4] == '\n' || sector[4] == '\r' || sector[4] == '\t');
}

bool IsXmlBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// True when the first element of the text, within its first `limit` bytes, is `<name` followed by a
// blank, ">" or "/" after a prolog: a byte-order mark, blanks, processing instructions (an XML declaration
// of any length, its attributes, quotes and line ends as the writer chose; a style sheet's), comments and
// a document type, of which one at least stands there (a text that begins with the element itself is left
// to the stricter rules).
bool RootAfterProlog(const unsigned char* text, size_t limit, const char* name) {
    const std::string_view data(reinterpret_cast<const char*>(text), limit);
    size_t at = data.starts_with("\xEF\xBB\xBF") ? svg_layout::kBomLength : 0;
    for (;;) {
        while (at < data.size() && IsXmlBlank(static_cast<unsigned char>(data[at]))) ++at;
        const std::string_view rest = data.substr(at);
        size_t close = std::string_view::npos;
        if (rest.starts_with("<?")) {
            close = data.find("?>", at + 2);
            if (close != std::string_view::npos) close += 2;
        } else if (rest.starts_with("<!--")) {
            close = data.find("-->", at + 4);
            if (close != std::string_view::npos) close += 3;
        } else if (rest.starts_with("<!DOCTYPE")) {
            // Its internal subset, when it has one, ends in "]>".
            const size_t bracket = data.find('[', at);
            const size_t end = data.find('>', at);
            close = bracket < end ? data.find("]>", bracket) : end;
            if (close != std::string_view::npos) close += bracket < end ? 2 : 1;
        } else {
            break;
        }
        if (close == std::string_view::npos) return false;
        at = close;
    }
    const size_t length = strlen(name);
    if (at == 0 || at + 1 + length >= data.size() || data[at] != '<' || data.compare(at + 1, length, name) != 0) return false;
    const unsigned char after = static_cast<unsigned char>(data[at + 1 + length]);
    return IsXmlBlank(after) || after == '>' || after == '/';
}

// The type the root element after a prolog names (RootAfterProlog): SVG, GPX or a property list, 0 for
// none of them.
RAW_FILE_TYPE PrologRoot(const unsigned char* text, size_t limit) {
    if (RootAfterProlog(text, limit, "svg")) return RAW_TYPE_SVG;
    if (RootAfterProlog(text, limit, "gpx")) return RAW_TYPE_GPX;
    if (RootAfterProlog(text, limit, "plist")) return RAW_TYPE_PLIST;
    return 0;
}

// A track that begins with its root element (no declaration): "<gpx" and a blank or ">".
bool StartsWithGpxRoot(const unsigned char* sector) {
    return memcmp(sector, "<gpx", 4) == 0 && (IsXmlBlank(sector[4]) || sector[4] == '>');
}

bool IsFamilyType(RAW_FILE_TYPE type) {
    return type == RAW_TYPE_SVG || type == RAW_TYPE_GPX || type == RAW_TYPE_PLIST || type == RAW_TYPE_CSL ||
           type == RAW_TYPE_ENEX;
}

// The length of the data before the zero bytes that end the sector.
u64 DataLength(const unsigned char* sector, u32 n) {
    while (n > 0 && sector[n - 1] == 0) --n;
    return n;
}

}  // namespace

FileSVGAnalyser::FileSVGAnalyser() : IRawFileAnalyser(RAW_TYPE_SVG) {}

int FileSVGAnalyser::AnalyseBuffer(unsigned char* sector, CRawFileInfo& info) {
    using namespace svg_layout;
    if (sector == nullptr) return 0;
    if (EqualsNoCase(sector, "<?xml", 5) && EqualsNoCase(sector + kGpxAt[0], "<gpx", 4)) {
        info.m_type = RAW_TYPE_GPX;
        return 1;
    }
    if (memcmp(sector + kPlistAt[0], "<!DOCTYPE plist", 15) == 0) {
        info.m_type = RAW_TYPE_PLIST;
        return 1;
    }
    if (memcmp(sector, kDeclaration, sizeof(kDeclaration) - 1) != 0 ||
        !HasSvgOpener(sector, kFallbackOpenerSearch)) {
        return 0;
    }
    info.m_type = RAW_TYPE_SVG;
    info.m_size = 0;
    return 1;
}

bool FileSVGAnalyser::GetRawFileSize(CRawFileInfo& info, IStorageDevice* device) {
    using namespace svg_layout;
    if (device == nullptr) return false;
    // Analysers outlive a search: the sector size is this device's, asked on every call.
    const u32 sectorSize = device->GetSectorSize();
    if (sectorSize < 2 || sectorSize > kRawMaxSectorSize) return false;
    const bool small = sectorSize <= kSmallSector;
    RawFileBuffer buffer(device, static_cast<unsigned long long>(info.m_startSector));
    std::vector<unsigned char> pair(2 * size_t{sectorSize});
    // One sector into the first or the second half of pair.
    auto read = [&](u64 index, size_t half) {
        const std::span<unsigned char> out = std::span(pair).subspan(half * sectorSize, sectorSize);
        if (!small) return buffer.CopyOut(index * sectorSize, out);
        // The buffered reader takes whole 512-byte sectors only: small sectors are read one by one.
        if (CNotifyCenter::Instance().isContinue() == 0) return false;
        return device->ReadSector(out.data(), info.m_startSector + static_cast<i64>(index), 1) != 0;
    };
    unsigned char* sector = pair.data();
    const RAW_FILE_TYPE type = IsFamilyType(info.m_type) ? info.m_type : RAW_TYPE_SVG;
    XmlRootWalk root(XmlRootName(type), kDeviceCap);
    for (u64 index = 0; index * sectorSize < kDeviceCap; ++index) {
        if (!read(index, 0)) {
            root.Finish();
            if (!root.Ended()) return false;
            info.m_type = type;
            info.m_size = root.End();
            return true;
        }
        root.Feed(sector, sectorSize);
        if (root.Ended()) {
            info.m_type = type;
            info.m_size = root.End();
            return true;
        }
        if (root.AwaitsLineEnd()) continue;
        if (sector[sectorSize - 1] != 0 || sector[sectorSize - 2] != 0) continue;
        u64 end = 0;
        if (!small) {
            // The file's bytes run to the sector's zero tail: none of them is left out.
            end = index * sectorSize + DataLength(sector, sectorSize);
        } else {
            static constexpr const char* kTags[] = {"\n</svg>", "</gpx>", "</plist>"};
            for (const char* tag : kTags) {
                const void* hit = memmem(sector, sectorSize, tag, strlen(tag));
                if (hit == nullptr) continue;
                end = index * sectorSize + static_cast<u64>(static_cast<const unsigned char*>(hit) - sector) +
                      kSmallSectorEndSlack;
                break;
            }
            if (end == 0) {
                // A tag across the sector's end: the 32 bytes from 16 before it.
                if (read(index + 1, 1)) {
                    const unsigned char* tail = pair.data() + sectorSize - kSmallSectorTail;
                    for (const char* tag : kTags) {
                        if (memmem(tail, 2 * kSmallSectorTail, tag, strlen(tag)) != nullptr) {
                            end = (index + 1) * sectorSize;
                            break;
                        }
                    }
                }
            }
            if (end == 0) continue;
        }
        if (end == 0) return false;
        info.m_type = type;
        info.m_size = end;
        return true;
    }
    return false;
}

namespace Brance {

SVGAnalyser::SVGAnalyser() : IRawFileAnalyser(RAW_TYPE_SVG) {}

int SVGAnalyser::AnalyseBuffer(unsigned char* sector, CRawFileInfo& info) {
    using namespace svg_layout;
    if (sector == nullptr) return 0;
    const bool xml = EqualsNoCase(sector, "<?xml", 5);
    if (!xml && EqualsNoCase(sector, "BCFZ", 4)) {
        info.m_type = RAW_TYPE_GPX;
        return 1;
    }
    if (xml) {
        for (size_t at : kGpxAt) {
            if (EqualsNoCase(sector + at, "<gpx", 4)) {
                info.m_type = RAW_TYPE_GPX;
                return 1;
            }
        }
        // A track whose declaration is not one of the fixed forms, before the rules below read its text.
        if (PrologRoot(sector, kOpenerSearch) == RAW_TYPE_GPX) {
            info.m_type = RAW_TYPE_GPX;
            return 1;
        }
        for (size_t at : kPlistAt) {
            if (EqualsNoCase(sector + at, "<!DOCTYPE plist", 15)) {
                info.m_type = RAW_TYPE_PLIST;
                return 1;
            }
        }
    }
    const size_t declaration = sizeof(kDeclaration) - 1;
    if (memcmp(sector, kDeclaration, declaration) == 0 || memcmp(sector + kBomLength, kDeclaration, declaration) == 0) {
        if (HasSvgOpener(sector, kOpenerSearch)) {
            info.m_type = RAW_TYPE_SVG;
            return 1;
        }
        if (SpanHolds(sector, kOpenerSearch, "=\"Evernote")) {
            info.m_type = RAW_TYPE_ENEX;
            return 1;
        }
        if (SpanHolds(sector, kOpenerSearch, "csl")) {
            info.m_type = RAW_TYPE_CSL;
            return 1;
        }
    }
    // A drawing whose declaration the fixed forms above miss (single quotes, other attributes), or that
    // begins with a comment; a track that begins with a comment.
    if (const RAW_FILE_TYPE root = PrologRoot(sector, kOpenerSearch); root != 0) {
        info.m_type = root;
        return 1;
    }
    if (StartsWithGpxRoot(sector)) {
        info.m_type = RAW_TYPE_GPX;
        return 1;
    }
    // Only text is taken: a sector that begins with a few bytes other than XML is no drawing.
    if (StartsWithSvgOpener(sector)) {
        info.m_type = RAW_TYPE_SVG;
        return 1;
    }
    return 0;
}

CRawFileInfo* SVGAnalyser::CreateRawFileInfo() { return new SVGRawFileInfo(&m_fallback); }

SVGRawFileInfo::SVGRawFileInfo(FileSVGAnalyser* fallback) : m_fallback(fallback) { m_type = RAW_TYPE_SVG; }

int SVGRawFileInfo::CalcRawSize(unsigned char* sector, int n, long long s, SearchContext& ctx) {
    if (sector == nullptr || n <= 0 || s < m_startSector) return RAW_SIZE_CONTINUE;
    const StreamWindow window(sector, n, s, m_startSector, ctx);
    if (m_firstCall) {
        m_firstCall = false;
        m_walk = XmlRootWalk(XmlRootName(m_type), svg_layout::kMaxCovered);
    }
    if (const int root = RootEnd(sector, n, s, window); root != 0) return root;
    if (m_type == RAW_TYPE_GPX || m_type == RAW_TYPE_PLIST) return ListSize(sector, n, window.SectorStart(), ctx);
    return TextSize(sector, n, s, window);
}

int SVGRawFileInfo::RootEnd(const unsigned char* sector, int n, long long s, const StreamWindow& window) {
    m_walk.FeedSectorAt(static_cast<u64>(window.SectorStart()), sector, static_cast<size_t>(n));
    if (m_walk.Ended()) {
        m_size = m_walk.End();
        // Lists are named by the tree, the other text types by their sectors.
        if (m_type != RAW_TYPE_GPX && m_type != RAW_TYPE_PLIST) SetRawFileName(SectorSpanName(m_startSector, s, "_"));
        return RAW_SIZE_FINISHED;
    }
    // Closed at the sector's last byte: the line end after it lies in the next one.
    if (m_walk.AwaitsLineEnd()) return RAW_SIZE_CONTINUE;
    return 0;
}

// A GPX track or property list ends where its text runs into zeros, in the first sector that does.
int SVGRawFileInfo::ListSize(const unsigned char* sector, int n, i64 covered, const SearchContext& ctx) {
    using namespace svg_layout;
    if (covered > kMaxCovered) {
        m_size = static_cast<u64>(covered);
        return RAW_SIZE_FINISHED;
    }
    if (ctx.trailingZeroBytes < kListZeroTail) return RAW_SIZE_CONTINUE;
    // XML holds no zero byte: the file is its text up to the zero padding (the closing tag and the line
    // end after it).
    m_size = static_cast<u64>(covered + BruteForce::RawUtility::Binary_Compare(sector, n));
    return RAW_SIZE_FINISHED;
}

// A text file ends in the first sector that runs into zeros and holds a closing "</" (or has one in
// the half sector before it).
int SVGRawFileInfo::TextSize(const unsigned char* sector, int n, long long s, const StreamWindow& window) {
    using namespace svg_layout;
    const i64 covered = window.SectorStart();
    if (covered >= kMaxCovered) {
        SetRawFileName(SectorSpanName(m_startSector, s, "_"));
        m_size = static_cast<u64>(kMaxCovered);
        return RAW_SIZE_FINISHED;
    }
    if (n < 2 || sector[n - 1] != 0 || sector[n - 2] != 0) return RAW_SIZE_CONTINUE;
    bool closing = memmem(sector, static_cast<size_t>(n), "</", 2) != nullptr;
    if (!closing) {
        const i64 half = n / 2;
        if (const auto around = window.Bytes(covered - half, static_cast<u64>(half + n))) {
            closing = memmem(around->data(), around->size(), "</", 2) != nullptr;
        }
    }
    if (!closing) return RAW_SIZE_CONTINUE;
    SetRawFileName(SectorSpanName(m_startSector, s, "_"));
    m_size = static_cast<u64>(covered + BruteForce::RawUtility::Binary_Compare(sector, n));
    return RAW_SIZE_FINISHED;
}

}  // namespace Brance

IRawFileAnalyser* CreateSVGAnalyser() { return new Brance::SVGAnalyser(); }
