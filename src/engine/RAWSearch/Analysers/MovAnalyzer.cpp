/*
 * Recognises ISO base media files by an "ftyp" box at a sector start and types them MOV, MP4,
 * TREC, M4A, M4V or 3GP from the major brand, the compatible brands and a "free" test.
 * MovRawFileInfo then sizes the file as sectors stream past, adding up top-level box sizes until a
 * box fails to parse, a second "ftyp" appears or a header leaves the window. On the way it reads
 * camera tags from an Exif block in "moov", reads the sample tables once "moov" is held whole and
 * checks each sample's first bytes as they pass. endSearch settles the size, type and make, and
 * WillBeRemove hands the file to the device analyser.
 */
#include "engine/RAWSearch/Analysers/MovAnalyzer.h"

#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include "engine/Common/ByteReader.h"
#include "engine/RAWSearch/Analysers/BoxLayout.h"
#include "engine/RAWSearch/Analysers/MediaTypes.h"
#include "engine/RAWSearch/Analysers/TiffLayout.h"
#include "engine/RAWSearch/Core/RawAnalyserFactories.h"
#include "engine/RAWSearch/Core/StreamWindow.h"

namespace {

constexpr RAW_FILE_TYPE kUndecided = 0;
constexpr RAW_FILE_TYPE kByMp4Rule = 0xFFFFFFFF;  // a table answer: the MP4 rule decides
// The compatible-brand rule is skipped, giving the row's default, when the box runs more than this
// many bytes past the compatible brands' start.
constexpr u32 kMaxCompatibleRuleLength = 319;

// One row of the major-brand table: the brand's first `length` bytes must match; a fourth byte is
// further limited to `fourth` when that is not null.
struct BrandRow {
    const char* brand;
    size_t length;
    // A zero fourth byte never matches. Example: with "CHMPS", "NDSC" matches and "NDSA" does not.
    const char* fourth;
    RAW_FILE_TYPE type;
};
// The compatible-brand rule decides these, with this default.
struct CompatibleRow {
    const char* brand;
    RAW_FILE_TYPE fallback;
};

// Rows are tried in order and the first match wins; kByMp4Rule rows go through Mp4OrTrec.
constexpr BrandRow kBrands[] = {
    {"3g2", 3, nullptr, RAW_TYPE_3GP},      {"3ge", 3, nullptr, RAW_TYPE_3GP},  {"3gp", 3, nullptr, RAW_TYPE_3GP},
    {"3gs", 3, nullptr, RAW_TYPE_3GP},      {"KDDI", 4, nullptr, RAW_TYPE_3GP}, {"F4A", 3, nullptr, kByMp4Rule},
    {"F4B", 3, nullptr, kByMp4Rule},        {"F4P", 3, nullptr, kByMp4Rule},    {"F4V", 3, nullptr, kByMp4Rule},
    {"MSNV", 4, nullptr, kByMp4Rule},       {"msnv", 4, nullptr, kByMp4Rule},   {"mmp4", 4, nullptr, kByMp4Rule},
    {"avc1", 4, nullptr, kByMp4Rule},       {"NDA", 3, nullptr, kByMp4Rule},    {"NDS", 3, "CHMPS", kByMp4Rule},
    {"NDX", 3, "CHMPS", kByMp4Rule},        {"M4A", 3, nullptr, RAW_TYPE_M4A},  {"M4V", 3, nullptr, RAW_TYPE_M4V},
    {"qt  ", 4, nullptr, RAW_TYPE_MOV},
};
constexpr CompatibleRow kCompatible[] = {
    {"iso2", RAW_TYPE_MOV},
    {"isom", RAW_TYPE_MOV},
};
constexpr char kMp4Brand[] = "mp4";

// Brands of MP4 and 3GP files that the MOV analyser leaves to the others.
constexpr const char* kNotMov[] = {"ftypisom", "ftyp3gp4", "ftyp3g2a", "ftypmmp4",
                                   "ftypM4A ", "ftypM4V ", "ftypmp41", "ftypmp42"};
// Compared case-insensitively from kType; "ftyp3gp" is seven bytes, so any fourth brand byte
// passes.
constexpr const char* k3gpStarts[] = {"ftyp3g2a", "ftyp3gp", "ftypmmp4"};

bool HasFtyp(const unsigned char* box) {
    using namespace box_layout;
    return ByteReader(box, kHeader).Equals(kType, "ftyp", 4);
}

bool StartsNoCase(const unsigned char* bytes, const char* text) {
    return strncasecmp(reinterpret_cast<const char*>(bytes), text, strlen(text)) == 0;
}

// The compatible brands as text (up to their first zero byte).
std::string_view CompatibleText(const unsigned char* box) {
    using namespace box_layout;
    // The text spans the box's size minus kCompatibleBrands, held between 0 and
    // kMaxCompatibleText; a box too small gives empty text.
    const i64 size = static_cast<i64>(ByteReader(box, kHeader).Be32(kSize).value_or(0));
    const i64 length = std::min<i64>(std::max<i64>(size - kCompatibleBrands, 0), kMaxCompatibleText);
    const char* text = reinterpret_cast<const char*>(box + kCompatibleBrands);
    const void* zero = memchr(text, 0, static_cast<size_t>(length));
    return {text, zero != nullptr ? static_cast<size_t>(static_cast<const char*>(zero) - text)
                                  : static_cast<size_t>(length)};
}

// True when every brand of the text is "mp41" (and there is one at least).
bool OnlyMp41(std::string_view text) {
    // A length not a multiple of four cannot be whole brands.
    if (text.empty() || text.size() % 4 != 0) return false;
    for (size_t i = 0; i < text.size(); i += 4) {
        if (text.substr(i, 4) != "mp41") return false;
    }
    return true;
}

RAW_FILE_TYPE ByCompatibleBrands(const unsigned char* box, RAW_FILE_TYPE fallback) {
    using namespace box_layout;
    const i64 size = static_cast<i64>(ByteReader(box, kHeader).Be32(kSize).value_or(0));
    if (size - kCompatibleBrands > kMaxCompatibleRuleLength) return fallback;
    const std::string_view text = CompatibleText(box);
    // Substrings are sought anywhere, in this order. Example: "isommp41" holds "mp41" but is not
    // only "mp41", so it goes to Mp4OrTrec; "mp41mp41" gives M4A.
    if (text.find("M4A") != std::string_view::npos) return RAW_TYPE_M4A;
    if (text.find("M4V") != std::string_view::npos) return RAW_TYPE_M4V;
    if (text.find("avc1") != std::string_view::npos) return Mp4OrTrec(box);
    if (text.find("mp41") != std::string_view::npos) return OnlyMp41(text) ? RAW_TYPE_M4A : Mp4OrTrec(box);
    return fallback;
}

}  // namespace

RAW_FILE_TYPE Mp4OrTrec(const unsigned char* box) {
    using namespace box_layout;
    // "free" at kTrecFree, in any case, marks TREC; otherwise MP4.
    return strncasecmp(reinterpret_cast<const char*>(box + kTrecFree), "free", 4) == 0 ? RAW_TYPE_TREC
                                                                                       : RAW_TYPE_MP4;
}

namespace BruteForce {

MovAnalyzer::MovAnalyzer() : MovAnalyzer(RAW_TYPE_MOV, nullptr) {}
MovAnalyzer::MovAnalyzer(RAW_FILE_TYPE type, IRawFileAnalyser* deviceAnalyser)
    : IRawFileAnalyser(static_cast<i32>(type)), m_type(type), m_deviceAnalyser(deviceAnalyser) {}

// Order: the kBrands rows, then the kCompatible brands, then any brand starting "mp4"; kUndecided
// when none matches.
RAW_FILE_TYPE MovAnalyzer::getTypeByMajorBrand(const unsigned char* box) {
    using namespace box_layout;
    const unsigned char* brand = box + kMajorBrand;
    for (const BrandRow& row : kBrands) {
        if (memcmp(brand, row.brand, row.length) != 0) continue;
        if (row.fourth != nullptr && (brand[3] == 0 || strchr(row.fourth, brand[3]) == nullptr)) continue;
        return row.type == kByMp4Rule ? Mp4OrTrec(box) : row.type;
    }
    for (const CompatibleRow& row : kCompatible) {
        if (memcmp(brand, row.brand, 4) == 0) return ByCompatibleBrands(box, row.fallback);
    }
    if (memcmp(brand, kMp4Brand, 3) == 0) return ByCompatibleBrands(box, Mp4OrTrec(box));
    return kUndecided;
}

int MovAnalyzer::AnalyseBuffer(unsigned char* sector, CRawFileInfo& info) {
    using namespace box_layout;
    if (sector == nullptr || !HasFtyp(sector)) return 0;
    const u32 size = ByteReader(sector, kHeader).Be32(kSize).value_or(0);
    // The box size must lie between kMovMinFtyp and kMovMaxFtyp.
    if (size < kMovMinFtyp || size > kMovMaxFtyp) return 0;
    RAW_FILE_TYPE type = getTypeByMajorBrand(sector);
    if (type == kUndecided) {
        // The eight bytes from kType, "ftyp" and the brand, are compared case-insensitively.
        for (const char* brand : kNotMov) {
            if (strncasecmp(reinterpret_cast<const char*>(sector + kType), brand, 8) == 0) return 0;
        }
        type = RAW_TYPE_MOV;
    }
    // Kept so the next CreateRawFileInfo builds its info with the type just found.
    m_type = type;
    info.m_type = type;
    return 1;
}

int MovAnalyzer::GetRequiredBits(RequiredBits* tests) const {
    using namespace box_layout;
    static_assert(kSize == 0 && kType == 4 && kMovMaxFtyp <= 0xFF, "an accepted size fits its lowest byte");
    // In the little-endian 64-bit word the mask frees only byte 3, the size's lowest byte; bytes 0
    // to 2 must be zero and bytes 4 to 7 "ftyp".
    tests[0] = {kSize, 0xFFFFFFFF00FFFFFF, ByteReader("\0\0\0\0ftyp", 8).Le64(0).value_or(0)};
    return 1;
}

C3GPAnalyser::C3GPAnalyser() : MovAnalyzer(RAW_TYPE_3GP, nullptr) {}

// Only the brand prefix is tested: no size bound applies here.
int C3GPAnalyser::AnalyseBuffer(unsigned char* sector, CRawFileInfo& info) {
    using namespace box_layout;
    if (sector == nullptr) return 0;
    for (const char* start : k3gpStarts) {
        if (StartsNoCase(sector + kType, start)) {
            info.m_type = RAW_TYPE_3GP;
            return 1;
        }
    }
    return 0;
}

}  // namespace BruteForce

namespace BruteForce {

namespace {

// The top-level boxes the walk follows; any other type ends the file.
constexpr const char* kWalkedBoxes[] = {"ftyp", "free", "skip", "wide", "pnot", "pdin", "uuid", "udta", "trak", "meta",
                                        "meco", "mfra", "moof", "moov", "mvex", "mvhd", "mdat", "MCST", "RCST"};
constexpr u32 kExifSearch = 1024;     // bytes of a "moov" searched for "Exif"
// A first IFD counting more entries than this is not read.
constexpr u32 kMaxIfdEntries = 512;
constexpr u32 kIfdSlack = 100;        // bytes the first IFD needs after its offset
constexpr size_t kMaxTagText = 63;
constexpr size_t kMaxMake = 30;
// A date text is taken only when its length lies from kMinDate to kMaxDate.
constexpr size_t kMinDate = 10;
constexpr size_t kMaxDate = 40;
constexpr i64 kTrexBefore = 16;       // "trex" is sought from 16 bytes before the current sector
constexpr u32 kTrexSpan = 512;
constexpr i64 kMakeBefore = 1298;     // and the make from 1298 bytes before it, over 1024 bytes
constexpr u32 kMakeSpan = 1024;
constexpr size_t kMakeText = 20;

// Upper-cased (a..z) and filtered; empty when a character other than a letter, digit, space, comma,
// hyphen, full stop, "@" or "_" remains.
std::string CameraText(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    // Lower-case letters are raised before CleanRawFileName runs, so the filter below sees only
    // upper case.
    text = CleanRawFileName(std::move(text));
    for (const char c : text) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == ',' || c == '-' ||
                        c == '.' || c == '@' || c == '_';
        if (!ok) return {};
    }
    return text;
}

// Text up to its first zero byte, at most limit bytes.
std::string BoxText(const ByteReader& bytes, size_t limit) {
    std::string text;
    for (size_t i = 0; i < bytes.size() && i < limit; ++i) {
        const u8 c = *bytes.U8(i);
        if (c == 0) break;
        text.push_back(static_cast<char>(c));
    }
    return text;
}

// The first offset of pattern in bytes, or -1.
i64 FindIn(const ByteReader& bytes, std::string_view pattern) {
    // A plain scan from each offset. Example: "trex" in "xxtrex" is found at 2.
    if (bytes.size() < pattern.size()) return -1;
    for (size_t i = 0; i + pattern.size() <= bytes.size(); ++i) {
        if (bytes.Equals(i, pattern)) return static_cast<i64>(i);
    }
    return -1;
}

// The boxes whose size field 1 announces a 64-bit size.
constexpr const char* kLargeBoxes[] = {"mdat", "MCST", "RCST"};

bool OneOf(const ByteReader& header, const char* const* types, size_t count) {
    using namespace box_layout;
    for (size_t i = 0; i < count; ++i) {
        if (header.Equals(kType, types[i], 4)) return true;
    }
    return false;
}

}  // namespace

// The info takes the type of the last sector this analyser accepted.
CRawFileInfo* MovAnalyzer::CreateRawFileInfo() { return new MovRawFileInfo(m_type, m_deviceAnalyser); }
CRawFileInfo* C3GPAnalyser::CreateRawFileInfo() { return new MovRawFileInfo(RAW_TYPE_3GP, nullptr); }

MovRawFileInfo::MovRawFileInfo(RAW_FILE_TYPE type, IRawFileAnalyser* deviceAnalyser)
    : m_deviceAnalyser(deviceAnalyser) {
    m_type = type;
}

int MovRawFileInfo::CalcRawSize(unsigned char* sector, int n, long long s, SearchContext& ctx) {
    using namespace box_layout;
    if (m_ended) return RAW_SIZE_FINISHED;
    // A sector before the start ends the search once any box has been walked; before that it is
    // ignored.
    if (s < m_startSector) {
        if (m_boxCount == 0) return RAW_SIZE_CONTINUE;
        endSearch(nullptr);
        return RAW_SIZE_FINISHED;
    }
    if (sector == nullptr || n <= 0) return RAW_SIZE_CONTINUE;
    // Kept for Encloses and for FindMakeText's use of the last sector.
    m_sectorSize = n;
    const StreamWindow w(sector, n, s, m_startSector, ctx);
    // Samples whose bytes arrived with this sector are checked before the walk moves on.
    FollowIndex(w);
    if (m_walked >= w.SectorEnd()) return RAW_SIZE_CONTINUE;
    if (m_walked == 0) {
        const auto head = w.Bytes(0, kMajorBrand + 3);
        // A MOV whose major brand starts "iso" can become MP4 in endSearch.
        m_iso = head && head->Equals(kMajorBrand, "iso", 3);
    }
    // The boxes that start in this sector (or in an earlier one whose header the last call could not
    // read whole because it ran past the block).
    while (m_walked < w.SectorEnd()) {
        const auto header = w.Bytes(m_walked, kHeader);
        if (!header) {
            if (m_walked < w.Begin()) break;  // no longer held: the walk ends here
            return RAW_SIZE_CONTINUE;
        }
        // Read as signed, a size of zero or of 2^31 and more falls below kHeader and ends the
        // walk; 1 passes for the 64-bit size.
        const i64 field = static_cast<i32>(*header->Be32(kSize));
        if (field < kHeader && field != 1) break;
        if (!OneOf(*header, kWalkedBoxes, std::size(kWalkedBoxes))) break;
        i64 size = field;
        if (field == 1 && OneOf(*header, kLargeBoxes, std::size(kLargeBoxes))) {
            const auto large = w.Bytes(m_walked, kLargeHeader);
            if (!large) {
                if (m_walked < w.Begin()) break;
                return RAW_SIZE_CONTINUE;
            }
            const u64 value = *large->Be64(kLargeSize);
            // The 64-bit size must be at least 1 and small enough that m_walked plus it stays
            // within INT64_MAX.
            if (value < 1 || value > static_cast<u64>(INT64_MAX - m_walked)) break;
            size = static_cast<i64>(value);
        }
        if (header->Equals(kType, "ftyp", 4) && m_boxCount >= 1) break;  // the next file
        if (header->Equals(kType, "moov", 4)) {
            ++m_moovCount;
            // Tags are read only when kExifSearch bytes from the box start lie in the window.
            if (m_walked + static_cast<i64>(kExifSearch) <= w.End()) ReadCameraTags(w, m_walked);
            if (m_index == Index::None) {
                // Only the first "moov" is indexed: Waiting when its size is at most kMaxIndex,
                // else Refused.
                m_index = static_cast<u64>(size) <= MovRawFileInfo::kMaxIndex ? Index::Waiting : Index::Refused;
                m_moovAt = m_walked;
                m_moovSize = size;
            }
        }
        ++m_boxCount;
        // These last-box facts let endSearch test whether the file ends with the data its index
        // describes.
        m_lastIsData = header->Equals(kType, "mdat", 4);
        m_lastBoxAt = m_walked;
        m_lastHeader = field == 1 ? kLargeHeader : kHeader;
        m_walked += size;
        m_size = static_cast<u64>(m_walked);
    }
    // A "moov" found in this call may now be read, and samples held may be checked.
    FollowIndex(w);
    // Leaving the loop before the sector's end means a box did not parse.
    if (m_walked >= w.SectorEnd()) return RAW_SIZE_CONTINUE;
    endSearch(&w);
    return RAW_SIZE_FINISHED;
}

void MovRawFileInfo::SetMake(const std::string& make) {
    m_cameraMake = make;
    // The make is also set as the RAW_TAG_MOVIE tag value.
    SetRawFileTagAndValue(RAW_TAG_MOVIE, make);
}

void MovRawFileInfo::ReadCameraTags(const StreamWindow& w, i64 offset) {
    const auto moov = w.Bytes(offset, kExifSearch);
    if (!moov) return;
    const i64 exif = FindIn(*moov, "Exif");
    if (exif < 0) return;
    // The TIFF header follows "Exif" (and the two zero bytes that usually pad it).
    i64 tiffAt = offset + exif + 4;
    if (const auto pad = w.Bytes(tiffAt, 2); pad && *pad->U8(0) == 0 && *pad->U8(1) == 0) tiffAt += 2;
    const ByteReader tiff = w.From(tiffAt);
    ByteOrder order;
    if (tiff.Equals(0, "II")) {
        order = ByteOrder::Little;
    } else if (tiff.Equals(0, "MM")) {
        order = ByteOrder::Big;
    } else {
        return;
    }
    const auto first = tiff.U32(4, order);
    // The first IFD needs kIfdSlack bytes held after its offset.
    if (!first || !tiff.Has64(*first, kIfdSlack)) return;
    const u32 count = tiff.U16(*first, order).value_or(0);
    // Each entry is 12 bytes after a two-byte count. Example: with the IFD at 8, entry 3 starts at
    // 8 + 2 + 36 = 46.
    if (count < 1 || count > kMaxIfdEntries || !tiff.Has64(u64{*first} + 2, u64{count} * 12)) return;
    std::string make;
    std::string model;
    for (u32 i = 0; i < count; ++i) {
        const u64 entry = u64{*first} + 2 + u64{i} * 12;
        const u16 tag = *tiff.U16(entry, order);
        if (tag != tiff_layout::kTagMake && tag != tiff_layout::kTagModel && tag != tiff_layout::kTagDateTime) continue;
        const u32 length = *tiff.U32(entry + 4, order);
        // A value of four bytes or fewer sits in the entry itself; a longer one is at the offset
        // held there.
        const u64 at = length <= 4 ? entry + 8 : u64{*tiff.U32(entry + 8, order)};
        if (!tiff.Has64(at, length)) continue;
        const std::string text = BoxText(*tiff.Sub(at, length), kMaxTagText);
        if (tag == tiff_layout::kTagMake) make = CameraText(text);
        if (tag == tiff_layout::kTagModel) model = CameraText(text);
        if (tag == tiff_layout::kTagDateTime && text.size() >= kMinDate && text.size() <= kMaxDate) {
            SetRawFileTime(text);
        }
    }
    // A make of more than kMaxMake characters is dropped.
    if (!make.empty() && make.size() <= kMaxMake) SetMake(make);
    // The model becomes the make when none is set, else the tag name that endSearch turns into the
    // file name.
    if (!model.empty()) {
        if (m_cameraMake.empty()) {
            SetMake(model);
        } else {
            m_tagName = model;
        }
    }
}

// Runs only when "trex" lies near the current sector: kTrexSpan bytes from 16 before its start, or
// the last sector when no window is given. The wider area before the sector is searched when held;
// the first device name found ends the search, even if its text filters to nothing.
void MovRawFileInfo::FindMakeText(const StreamWindow* w) {
    ByteReader near;
    ByteReader wide;
    if (w != nullptr) {
        const i64 from = std::max(w->SectorStart() - kTrexBefore, w->Begin());
        near = w->Bytes(from, kTrexSpan).value_or(w->From(from));
        if (const auto before = w->Bytes(w->SectorStart() - kMakeBefore, kMakeSpan)) wide = *before;
    } else if (m_lastSector != nullptr) {
        near = ByteReader(m_lastSector, static_cast<size_t>(m_sectorSize));
    }
    if (FindIn(near, "trex") < 0) return;
    const ByteReader& area = wide.empty() ? near : wide;
    for (const char* device : {"iPhone ", "iPad "}) {
        const i64 at = FindIn(area, device);
        if (at < 0) continue;
        const std::string make = CameraText(BoxText(area.From(static_cast<size_t>(at)), kMakeText));
        if (!make.empty()) SetMake(make);
        return;
    }
}

// Example: start 100, 512-byte sectors, 5000 bytes walked: sector 109 at 4608 is enclosed, sector
// 110 at 5120 is not.
bool MovRawFileInfo::Encloses(long long sectorNumber) const {
    return !m_ended && m_boxCount >= 1 && sectorNumber > m_startSector &&
           (sectorNumber - m_startSector) * m_sectorSize < m_walked;
}

void MovRawFileInfo::WillBeRemove(unsigned char* sector, long long) {
    // m_lastSector is set only while endSearch runs, so FindMakeText can read this sector.
    m_lastSector = sector;
    if (!m_ended) endSearch(nullptr);
    m_lastSector = nullptr;
    m_analyser = m_deviceAnalyser;
}

void MovRawFileInfo::FollowIndex(const StreamWindow& w) {
    if (m_index == Index::Waiting) {
        // The sample tables are read only once the whole "moov" is held.
        if (const auto moov = w.Bytes(m_moovAt, static_cast<u64>(m_moovSize))) {
            m_index = ReadSampleTables(*moov, m_samples, m_samplesBegin, m_samplesEnd) ? Index::Read : Index::Refused;
            u32 tracks = 0;
            // The track count is one more than the highest track number read.
            for (const Sample& c : m_samples) tracks = std::max(tracks, c.track + 1);
            m_trackIsJpeg.assign(tracks, 0);
        } else if (m_moovAt < w.Begin()) {
            m_index = Index::Refused;  // it left the window before it was held whole
        }
    }
    if (m_index != Index::Read) return;
    // Samples are checked in offset order, since ReadSampleTables sorts them.
    while (m_samplesChecked < m_samples.size()) {
        const Sample& sample = m_samples[m_samplesChecked];
        // Offsets past INT64_MAX cannot be addressed in the window.
        if (sample.offset > static_cast<u64>(INT64_MAX)) {
            m_index = Index::Refused;
            return;
        }
        const auto head = w.Bytes(static_cast<i64>(sample.offset), 3);
        if (!head) {
            // Not held yet; one that has passed unread cannot be vouched for.
            if (static_cast<i64>(sample.offset) < w.Begin()) m_index = Index::Refused;
            return;
        }
        const bool jpeg = head->Equals(0, "\xFF\xD8\xFF", 3);
        u8& kind = m_trackIsJpeg[sample.track];
        // A track's first sample fixes its kind: 1 for JPEG, 2 for other; only a JPEG track is
        // refused for a later non-JPEG sample.
        if (kind == 0) {
            kind = jpeg ? 1 : 2;
        } else if (kind == 1 && !jpeg) {
            m_index = Index::Refused;
            return;
        }
        ++m_samplesChecked;
    }
}

namespace {

// The payload of the first box of `type` among the boxes that fill `data`; none when it is missing or a
// header before it does not parse.
std::optional<ByteReader> ChildBox(const ByteReader& data, const char* type) {
    using namespace box_layout;
    // Siblings are walked from offset 0; size 1 reads a 64-bit size, size 0 runs to the parent's
    // end. Example: boxes of 16 and 24 bytes put the third at 40.
    u64 at = 0;
    while (at + kHeader <= data.size()) {
        u64 size = *data.Be32(at + kSize);
        u64 header = kHeader;
        if (size == 1) {
            const auto large = data.Be64(at + kLargeSize);
            if (!large) return std::nullopt;
            size = *large;
            header = kLargeHeader;
        } else if (size == 0) {
            size = data.size() - at;  // to the end of the parent
        }
        if (size < header || size > data.size() - at) return std::nullopt;
        if (data.Equals(at + kType, type, 4)) return data.Sub(at + header, size - header);
        at += size;
    }
    return std::nullopt;
}

// A full box's entry count (after its version and flags) and the entries that follow, of `width` bytes
// each; none when the box does not hold them all.
std::optional<std::pair<u32, ByteReader>> Entries(const ByteReader& box, size_t countAt, u64 width) {
    // Example: an "stco" full box has its count at 4, after version and flags, then count entries
    // of 4 bytes each.
    const auto count = box.Be32(countAt);
    if (!count || !box.Has64(countAt + 4, u64{*count} * width)) return std::nullopt;
    return std::pair<u32, ByteReader>{*count, box.From(countAt + 4)};
}

}  // namespace

// Any malformed or oversized table fails the whole read. begin and end span the bytes of all
// samples, and track numbers count only "trak" boxes.
bool MovRawFileInfo::ReadSampleTables(const ByteReader& moov, std::vector<Sample>& samples, u64& begin, u64& end) {
    using namespace box_layout;
    samples.clear();
    begin = UINT64_MAX;
    end = 0;
    u32 track = 0;
    const ByteReader payload = moov.From(kHeader);  // the boxes of the "moov" box
    for (u64 offset = 0; offset + kHeader <= payload.size();) {
        const u64 size = *payload.Be32(offset + kSize);
        // Children of "moov" are read with 32-bit sizes only; sizes 0 and 1 fail here.
        if (size < kHeader || size > payload.size() - offset) return false;
        const bool trak = payload.Equals(offset + kType, "trak", 4);
        const ByteReader box = *payload.Sub(offset + kHeader, size - kHeader);
        offset += size;
        if (!trak) continue;
        std::optional<ByteReader> stbl = ChildBox(box, "mdia");
        if (stbl) stbl = ChildBox(*stbl, "minf");
        if (stbl) stbl = ChildBox(*stbl, "stbl");
        if (!stbl) return false;
        const std::optional<ByteReader> stco = ChildBox(*stbl, "stco");
        // "co64" is sought only when there is no "stco".
        const std::optional<ByteReader> co64 = stco ? std::optional<ByteReader>() : ChildBox(*stbl, "co64");
        const auto stsz = ChildBox(*stbl, "stsz");
        const auto stsc = ChildBox(*stbl, "stsc");
        if ((!stco && !co64) || !stsz || !stsc) return false;
        const auto offsets = stco ? Entries(*stco, 4, 4) : Entries(*co64, 4, 8);
        const auto samplesPerChunk = Entries(*stsc, 4, 12);
        const auto fixedSize = stsz->Be32(4);
        if (!offsets || !samplesPerChunk || !fixedSize || samplesPerChunk->first == 0) return false;
        // A per-sample size table is read only when the fixed size is zero.
        const auto sizes = *fixedSize == 0 ? Entries(*stsz, 8, 4) : std::optional<std::pair<u32, ByteReader>>();
        const auto sampleCount = stsz->Be32(8);
        if (!sampleCount || (*fixedSize == 0 && !sizes)) return false;
        // The sample-to-chunk entries name their first chunks from 1 on, rising.
        for (u32 k = 0; k < samplesPerChunk->first; ++k) {
            const u32 firstChunk = *samplesPerChunk->second.Be32(u64{k} * 12);
            if (k == 0 ? firstChunk != 1 : firstChunk <= *samplesPerChunk->second.Be32(u64{k - 1} * 12)) return false;
        }
        if (samples.size() + offsets->first > kMaxSamples) return false;
        u64 sample = 0;
        u32 rule = 0;  // the stsc entry that covers the chunk
        for (u32 c = 0; c < offsets->first; ++c) {
            // Example: stsc entries (1, 5) and (3, 2) give chunks 1 and 2 five samples each and
            // chunk 3 onward two.
            while (rule + 1 < samplesPerChunk->first &&
                   *samplesPerChunk->second.Be32(u64{rule + 1} * 12) <= c + 1) {
                ++rule;
            }
            const u64 count = *samplesPerChunk->second.Be32(u64{rule} * 12 + 4);
            // A chunk may not claim more samples than stsz has left.
            if (count > *sampleCount - std::min<u64>(sample, *sampleCount)) return false;
            if (samples.size() + count > kMaxSamples) return false;
            // Each sample of the chunk, one after the other from the chunk's offset.
            const u64 first = stco ? u64{*offsets->second.Be32(u64{c} * 4)} : *offsets->second.Be64(u64{c} * 8);
            u64 at = first;
            for (u64 k = 0; k < count; ++k) {
                const u64 bytes = *fixedSize != 0 ? *fixedSize : *sizes->second.Be32((sample + k) * 4);
                if (bytes > UINT64_MAX - at) return false;
                samples.push_back({at, track});
                at += bytes;
            }
            sample += count;
            begin = std::min(begin, first);
            end = std::max(end, at);
        }
        ++track;
    }
    if (samples.empty()) return false;
    // Sorted by offset so FollowIndex can check them in the order their bytes arrive.
    std::sort(samples.begin(), samples.end(), [](const Sample& a, const Sample& b) { return a.offset < b.offset; });
    return true;
}

void MovRawFileInfo::endSearch(const StreamWindow* w) {
    m_ended = true;
    // Confirmed only when the file ends with an "mdat" after "moov", every sample was checked, and
    // the samples fill exactly from the data's payload to the end walked.
    m_dataConfirmed = m_lastIsData && m_index == Index::Read && m_samplesChecked == m_samples.size() &&
                      m_moovAt < m_lastBoxAt && m_samplesBegin >= static_cast<u64>(m_lastBoxAt + m_lastHeader) &&
                      m_samplesEnd == static_cast<u64>(m_walked);
    // The tables are no longer needed, so their memory is released.
    m_samples = {};
    m_trackIsJpeg = {};
    // Fewer than kMinBoxes boxes make no file: size 0.
    if (m_boxCount < kMinBoxes) {
        m_size = 0;
        return;
    }
    // A MOV with exactly one "moov" and an "iso" major brand becomes MP4; make text is sought only
    // when not.
    if (m_type == RAW_TYPE_MOV && m_moovCount == 1 && m_iso) {
        m_type = RAW_TYPE_MP4;
    } else if (m_cameraMake.empty()) {
        FindMakeText(w);
    }
    if (!m_tagName.empty()) SetRawFileName(m_tagName);
    if (m_cameraMake.empty()) m_tagKind = RAW_TAG_NONE;
    m_size = static_cast<u64>(m_walked);
}

}  // namespace BruteForce

// Neither factory gives its analyser a device analyser.
IRawFileAnalyser* CreateMovAnalyzer() { return new BruteForce::MovAnalyzer(); }
IRawFileAnalyser* CreateC3GPAnalyser() { return new BruteForce::C3GPAnalyser(); }
