/*
 * Types OLE compound files and measures them by their FAT. GetRawFileSize reads the header, counts
 * FAT sectors from the header and the DIFAT chain, and takes the length from how much of the last
 * FAT sector is used; it then reads the directory and lets CheckSectDirData choose the type from
 * entry names. OleRawFileInfo does the same work as the search streams sectors past it:
 * CalcRawSize is called per sector and keeps its progress in members. It finishes once both the
 * size and the directory are known, and gives up when a sector it needs has already gone by. It
 * also parses a property set, when one is found, for the name, time and tag.
 */
#include "engine/RAWSearch/Analysers/FileOLEAnalyser.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/RAWSearch/Core/RawAnalyserFactories.h"
#include "engine/RAWSearch/Core/RawFileBuffer.h"
#include "engine/RAWSearch/Core/StreamWindow.h"
#include "engine/RAWSearch/Util/IconvText.h"
#include "engine/StorageDevice/IStorageDevice.h"

namespace {

// A directory read from the device that cannot be read is tolerated for files up to this size (they
// are then typed MOF).
constexpr u64 kMaxSizeWithoutDirectory = 0xA00000;
// A property set larger than this is not looked at past it.
constexpr i64 kSummaryBytes = 4096;

// The entries of the first directory bytes, compared by name.
class Directory {
public:
    // A null pointer or a length of zero or less gives an empty reader, so every Is is false.
    Directory(const unsigned char* bytes, int length)
        : m_bytes(bytes, bytes != nullptr && length > 0 ? static_cast<size_t>(length) : 0) {}

    // True when entry k exists and its name, with its terminating zero, is `name`.
    bool Is(u32 k, const char* name) const {
        using namespace ole_layout;
        // Entries lie kEntrySize apart; an entry not wholly in the bytes does not match.
        const std::optional<ByteReader> entry = m_bytes.Sub(u64{k} * kEntrySize, kEntrySize);
        if (!entry) return false;
        const size_t n = strlen(name);
        // The name and its zero terminator must fit the UTF-16 name field.
        if ((n + 1) * 2 > kEntryNameBytes) return false;
        for (size_t i = 0; i < n; ++i) {
            // Each UTF-16LE code unit must equal the ASCII byte; a unit that cannot be read does
            // not match.
            if (entry->Le16(2 * i) != static_cast<unsigned char>(name[i])) return false;
        }
        return entry->Le16(2 * n) == 0;
    }
    // Both bounds are inclusive: AnyOf(1, 2, ...) tests entries 1 and 2.
    bool AnyOf(u32 first, u32 last, const char* name) const {
        for (u32 k = first; k <= last; ++k) {
            if (Is(k, name)) return true;
        }
        return false;
    }
    bool RootClassIdIsZero() const {
        using namespace ole_layout;
        const std::optional<ByteReader> id = m_bytes.Sub(kEntryClassId, kClassIdSize);
        // A class ID that cannot be read counts as zero.
        if (!id) return true;
        return std::all_of(id->data(), id->data() + kClassIdSize, [](u8 b) { return b == 0; });
    }

private:
    ByteReader m_bytes;
};

}  // namespace

u32 FileOLEAnalyser::OleSectorSize(const ByteReader& header) {
    using namespace ole_layout;
    // The large sector size applies only when both the version and the shift say so; anything else
    // is read as small sectors.
    return header.Le16(kMajorVersion) == kLargeVersion && header.Le16(kSectorShift) == kLargeShift ? kLargeSector
                                                                                                   : kSmallSector;
}

int FileOLEAnalyser::AnalyseBuffer(unsigned char* sector, CRawFileInfo& info) {
    using namespace ole_layout;
    assert(nullptr != sector && "NULL != pBuffer");
    if (sector == nullptr) return 0;
    // Only the second signature word is compared.
    if (ByteReader(sector, kHeaderSize).Le32(kSignatureSecondWord) != kSignatureSecondValue) return 0;
    info.m_type = RAW_TYPE_OLE;
    return 1;
}

// Gives the search the streaming record that sizes the file sector by sector.
CRawFileInfo* FileOLEAnalyser::CreateRawFileInfo() { return new OleRawFileInfo(); }

void FileOLEAnalyser::CheckSectDirData(const unsigned char* directory, int length, CRawFileInfo* info) {
    using namespace ole_layout;
    if (info == nullptr) return;
    // Only the first kClassifiedBytes are classified; with no rule matching, the type stays MOF.
    const Directory d(directory, std::min<int>(length, kClassifiedBytes));
    RAW_FILE_TYPE type = RAW_TYPE_MOF;
    // Each later rule that matches overrides the earlier ones.
    if (d.AnyOf(0, 7, "WordDocument") || d.AnyOf(0, 7, "ObjectPool")) type = RAW_TYPE_DOC;
    if (d.AnyOf(1, 2, "Book") || d.AnyOf(1, 2, "Workbook")) type = RAW_TYPE_XLS;
    // "PowerPoint Document" is looked for among all eight entries: writers other than the one the
    // rule was made from put it after their other streams, and such files would not be told apart.
    if (d.Is(1, "PP40") || d.Is(1, "Pictures") || d.AnyOf(1, 7, "PowerPoint Document")) type = RAW_TYPE_PPT;
    if (d.AnyOf(1, 2, "Scene")) type = RAW_TYPE_MAX;
    if (d.Is(1, "VisioDocument")) type = RAW_TYPE_VSD;
    if (d.Is(1, "PerfectOffice_MAIN") && d.Is(2, "PerfectOffice_OBJECTS")) {
        if (d.Is(3, "\x05SummaryInformation")) {
            type = RAW_TYPE_SHW;
        } else {
            // A zero root class ID picks WPG, any other WPD.
            type = d.RootClassIdIsZero() ? RAW_FILE_TYPE{RAW_TYPE_WPG} : RAW_FILE_TYPE{RAW_TYPE_WPD};
        }
    }
    if (d.Is(1, "RSeStorage") && (d.Is(2, "RSeEmbeddings") || d.Is(3, "RSeEmbeddings"))) type = RAW_TYPE_IPT;
    if (d.Is(1, "Objects") && d.Is(2, "Quill") && (d.Is(3, "Escher") || d.Is(3, "QuillSub"))) type = RAW_TYPE_PUB;
    if (d.Is(1, "NativeContent_MAIN")) type = RAW_TYPE_QPW;
    if (d.Is(1, "properties")) type = RAW_TYPE_AAF;
    // The literal is split so that the hex escape does not take the 'C' of "CompObj" as a further
    // hex digit.
    if (d.Is(1, "\x01" "CompObj") &&
        ((d.Is(2, "   19") && d.Is(3, "   29")) || (d.Is(2, "   112") && d.Is(3, "   212")))) {
        type = RAW_TYPE_MPP;
    }
    if ((d.Is(1, "PropData") && d.Is(2, "Forms") && d.Is(3, "Reports")) ||
        (d.Is(1, "VBA") && d.Is(2, "VBAProject") && d.Is(3, "VBA"))) {
        type = RAW_TYPE_ADP;
    }
    info->m_type = type;
}

bool FileOLEAnalyser::Simulate512ReadSector(std::span<unsigned char> buffer, RawFileBuffer& file, u64 unit, u32 oleSectorSize,
                                            u64 count) {
    // Header bytes come before OLE sector 0, so callers pass a sector number plus one: sector 0 of
    // 512-byte sectors is read at byte 512.
    return file.CopyOut(unit * oleSectorSize, buffer, count * 512);
}

bool FileOLEAnalyser::GetRawFileSize(CRawFileInfo& info, IStorageDevice* device) {
    using namespace ole_layout;
    assert(nullptr != device && "NULL != pDevice");
    info.m_size = 0;
    if (device == nullptr) return false;
    RawFileBuffer file(device, static_cast<unsigned long long>(info.m_startSector));
    unsigned char headerBytes[kHeaderSize];
    if (!file.CopyOut(0, headerBytes, sizeof(headerBytes))) return false;
    const ByteReader header(headerBytes, sizeof(headerBytes));
    const u32 s = OleSectorSize(header);
    const u32 deviceSector = file.GetSectorSize();
    // The count of device sectors per large OLE sector; 1 for small sectors or devices with large
    // sectors.
    m_oleSectorScale = s == kLargeSector && deviceSector != 0 && deviceSector < kLargeSector ? kLargeSector / deviceSector : 1;
    // Each FAT entry is a 4-byte sector number.
    const u32 perFatSector = s / 4;

    u64 fatCount = 0;
    u32 lastFat = 0;
    // Free slots are skipped; the last non-free entry is the last FAT sector, which sets the
    // length.
    for (u32 k = 0; k < kHeaderDifatCount; ++k) {
        const u32 entry = *header.Le32(kHeaderDifat + 4 * k);
        if (entry == kFreeSector) continue;
        ++fatCount;
        lastFat = entry;
    }
    // The DIFAT chain goes forward only (so it cannot loop) and is no longer than the DIFAT sectors that
    // 32-bit sector numbers could need.
    const u64 maxDifatSectors = (u64{1} << 32) / perFatSector / (perFatSector - 1) + 1;
    std::vector<unsigned char> sectorBytes(s);
    u32 difat = *header.Le32(kFirstDifatSector);
    for (u64 steps = 0; difat != kEndOfChain && difat != kFreeSector && steps < maxDifatSectors; ++steps) {
        if (!Simulate512ReadSector(sectorBytes, file, u64{difat} + 1, s, s / 512)) return false;
        const ByteReader entries(sectorBytes.data(), s);
        // The last 4 bytes of each DIFAT sector link to the next DIFAT sector, so they are not FAT
        // entries.
        for (u32 k = 0; k + 1 < perFatSector; ++k) {
            const u32 entry = *entries.Le32(4 * k);
            if (entry == kFreeSector) continue;
            ++fatCount;
            lastFat = entry;
        }
        const u32 next = *entries.Le32(4 * (perFatSector - 1));
        // A link that does not go forward ends the chain, which keeps the walk bounded.
        if (next == kEndOfChain || next <= difat || next == kFreeSector) break;
        difat = next;
    }
    if (fatCount == 0) return false;

    if (!Simulate512ReadSector(sectorBytes, file, u64{lastFat} + 1, s, s / 512)) return false;
    const ByteReader fat(sectorBytes.data(), s);
    u32 used = 0;
    // Scans backward for the last used entry; used is its index plus one, and 0 if all are free.
    for (u32 k = perFatSector; k-- > 0;) {
        if (*fat.Le32(4 * k) != kFreeSector) {
            used = k + 1;
            break;
        }
    }
    // Header sector, full FAT sectors before the last one, and the last one's used entries: with
    // 512-byte sectors, 2 FAT sectors and 40 used entries give (1 + 128 + 40) * 512 = 86528.
    const u64 size = (1 + (fatCount - 1) * perFatSector + used) * u64{s};

    unsigned char directory[kClassifiedBytes];
    const u32 directorySector = *header.Le32(kFirstDirectorySector);
    if (Simulate512ReadSector(directory, file, u64{directorySector} + 1, s, kClassifiedBytes / 512)) {
        CheckSectDirData(directory, sizeof(directory), &info);
    } else {
        // Without a directory, only files up to kMaxSizeWithoutDirectory are kept, typed MOF.
        if (size > kMaxSizeWithoutDirectory) return false;
        info.m_type = RAW_TYPE_MOF;
    }
    info.m_size = size;
    return true;
}

// The guessing record.

FileOLEAnalyser::OleRawFileInfo::Place FileOLEAnalyser::OleRawFileInfo::Where(const StreamWindow& window,
                                                                               i64 offset, u64 length) {
    // Met when the search reaches the sector of its last byte (the bytes before lie in its buffer).
    if (offset + static_cast<i64>(length) > window.SectorEnd()) return Place::Later;
    // Held when the window still has all length bytes; Passed when some have already gone by.
    return window.Holds(offset, length) ? Place::Held : Place::Passed;
}

void FileOLEAnalyser::OleRawFileInfo::CheckStorageHeader(const ByteReader& header) {
    using namespace ole_layout;
    // Same header reading as GetRawFileSize, with reads that cannot fail; the list is complete at
    // once when no DIFAT chain starts.
    m_oleSectorSize = OleSectorSize(header);
    for (u32 k = 0; k < kHeaderDifatCount; ++k) {
        const std::optional<u32> entry = header.Le32(kHeaderDifat + 4 * k);
        if (!entry || *entry == kFreeSector) continue;
        ++m_fatCount;
        m_lastFat = *entry;
    }
    const u32 difat = header.Le32(kFirstDifatSector).value_or(kEndOfChain);
    m_fatListComplete = difat == kEndOfChain || difat == kFreeSector;
    m_nextDifat = difat;
    // A directory sector that cannot be read defaults to sector 0.
    m_directory = header.Le32(kFirstDirectorySector).value_or(0);
}

bool FileOLEAnalyser::OleRawFileInfo::CheckSectDifStart(const ByteReader& difat) {
    using namespace ole_layout;
    const u32 perSector = m_oleSectorSize / 4;
    for (u32 k = 0; k + 1 < perSector; ++k) {
        const u32 entry = difat.Le32(4 * k).value_or(kFreeSector);
        // Entries at or above kEndOfChain are not counted as FAT sectors.
        if (entry >= kEndOfChain) continue;
        ++m_fatCount;
        m_lastFat = entry;
    }
    ++m_difatSectors;
    const u32 next = difat.Le32(4 * (perSector - 1)).value_or(kEndOfChain);
    if (next >= kEndOfChain) {
        m_fatListComplete = true;
        return true;
    }
    // A link that does not go forward makes the caller give up.
    if (next <= m_nextDifat) return false;
    m_nextDifat = next;
    return true;
}

void FileOLEAnalyser::OleRawFileInfo::LookForSummary(const StreamWindow& window) {
    using namespace ole_layout;
    // A property set stream starts a sector, or a 64-byte mini sector when it is short.
    const ByteReader sector = window.Sector();
    // Property sets are looked for at every mini-sector step; the first one that parses wins, read
    // from there onward up to kSummaryBytes.
    for (u64 at = 0; at + kSetHeaderSize <= sector.size(); at += kMiniSectorSize) {
        if (sector.Le32(at) != kPropertySetStart) continue;
        const ByteReader stream = window.From(window.SectorStart() + static_cast<i64>(at));
        const int length = static_cast<int>(std::min<u64>(stream.size(), kSummaryBytes));
        if (m_summary.GetFileInformation(stream.data(), m_properties, length)) {
            m_summaryFound = true;
            return;
        }
    }
}

int FileOLEAnalyser::OleRawFileInfo::GiveUp() {
    // Size 0 with FINISHED tells the search that this record has no result.
    m_finished = true;
    m_size = 0;
    return RAW_SIZE_FINISHED;
}

int FileOLEAnalyser::OleRawFileInfo::CalcRawSize(unsigned char* sector, int sectorSize, long long sectorNumber,
                                                  SearchContext& ctx) {
    using namespace ole_layout;
    if (m_finished) return RAW_SIZE_FINISHED;
    // Sectors before the file, or empty buffers, just keep the record waiting.
    if (sector == nullptr || sectorSize <= 0 || sectorNumber < m_startSector) return RAW_SIZE_CONTINUE;
    const StreamWindow window(sector, sectorSize, sectorNumber, m_startSector, ctx);
    // The file's first sector holds the header; no FAT sector in it ends the record.
    if (window.SectorStart() == 0) {
        CheckStorageHeader(window.Sector());
        if (m_fatCount == 0) return GiveUp();
    }
    // Once the size is known, sectors past the file's end are not searched for properties.
    if (!m_summaryFound && !(m_sizeKnown && static_cast<u64>(window.SectorStart()) >= m_size)) LookForSummary(window);

    // The DIFAT chain, sector by sector as the search meets them.
    while (!m_fatListComplete) {
        const i64 at = static_cast<i64>(SectorOffset(m_nextDifat));
        const Place place = Where(window, at, m_oleSectorSize);
        if (place == Place::Later) break;
        if (place == Place::Passed) return GiveUp();
        // Held guarantees the bytes, so the dereference reads them.
        if (!CheckSectDifStart(*window.Bytes(at, m_oleSectorSize))) return GiveUp();
    }
    // The last FAT sector gives the length: the FAT sectors before it are full, it covers what it uses.
    if (m_fatListComplete && !m_sizeKnown) {
        const i64 at = static_cast<i64>(SectorOffset(m_lastFat));
        const Place place = Where(window, at, m_oleSectorSize);
        if (place == Place::Passed) return GiveUp();
        if (place == Place::Held) {
            const ByteReader fat = *window.Bytes(at, m_oleSectorSize);
            const u32 perSector = m_oleSectorSize / 4;
            u32 used = 0;
            for (u32 k = perSector; k-- > 0;) {
                if (fat.Le32(4 * k) != kFreeSector) {
                    used = k + 1;
                    break;
                }
            }
            // Same length formula as GetRawFileSize.
            m_size = (1 + (m_fatCount - 1) * perSector + used) * u64{m_oleSectorSize};
            m_sizeKnown = true;
        }
    }
    if (!m_directoryHandled) {
        const i64 at = static_cast<i64>(SectorOffset(m_directory));
        // Classifying waits until the window holds the first kClassifiedBytes of the directory.
        const Place place = Where(window, at, kClassifiedBytes);
        if (place == Place::Held) {
            FileOLEAnalyser::CheckSectDirData(window.Bytes(at, kClassifiedBytes)->data(), kClassifiedBytes, this);
            m_directoryHandled = true;
        } else if (place == Place::Passed || (m_sizeKnown && static_cast<u64>(at) >= m_size)) {
            // A directory outside the file: the device decides.
            return GiveUp();
        }
    }
    // Both the length and the type are needed before the record can finish.
    if (!m_sizeKnown || !m_directoryHandled) return RAW_SIZE_CONTINUE;

    m_finished = true;
    // The name is the sector span, using whole sectors: 86528 bytes in 512-byte sectors span 169.
    SetRawFileName(
        SectorSpanName(m_startSector, m_startSector + static_cast<long long>(m_size / static_cast<u64>(sectorSize)), " "));
    // Properties, when found, replace the sector-span name.
    if (m_summaryFound) SetFileName(m_properties);
    return RAW_SIZE_FINISHED;
}

void FileOLEAnalyser::OleRawFileInfo::SetFileName(const FileProperty& p) {
    // Example: title "Report" with modified time T names the file "Report_T ". With no time,
    // author, last author and title are tried in turn, each followed by a space.
    const std::string& time = !p.modified.empty() ? p.modified : p.created;
    if (!time.empty()) {
        const std::string& first = !p.title.empty() ? p.title : !p.lastAuthor.empty() ? p.lastAuthor : p.author;
        SetRawFileName(first.empty() ? time + " " : first + "_" + time + " ");
    } else if (!p.author.empty()) {
        SetRawFileName(p.author + " ");
    } else if (!p.lastAuthor.empty()) {
        SetRawFileName(p.lastAuthor + " ");
    } else if (!p.title.empty()) {
        SetRawFileName(p.title + " ");
    }
    if (!p.created.empty()) SetRawFileTime(p.created);
    // The tag prefers the last author, then the author, and uses "unKnown" only when other
    // properties exist.
    if (!p.lastAuthor.empty()) {
        SetFileTag(p.lastAuthor);
    } else if (!p.author.empty()) {
        SetFileTag(p.author);
    } else if (!p.created.empty() || !p.title.empty() || !p.modified.empty()) {
        SetFileTag("unKnown");
    }
}

void FileOLEAnalyser::OleRawFileInfo::SetFileTag(const std::string& text) {
    // Only DOC, PPT and XLS records get an office tag.
    if (m_type != RAW_TYPE_DOC && m_type != RAW_TYPE_PPT && m_type != RAW_TYPE_XLS) return;
    SetRawFileTagAndValue(RAW_TAG_OFFICE, text);
    if (!GetRawFileName().empty()) {
        // The tag is put before the current name, with the whole cut by CutUtf8 to 2047.
        SetRawFileName(CutUtf8(text + "_" + GetRawFileName(), 2047));
    }
}

IRawFileAnalyser* CreateFileOLEAnalyser() { return new FileOLEAnalyser(); }
