// The first-cluster revision of deleted FAT32 entries: the high word of a deleted entry's first cluster
// is often cleared, so the cluster is looked for 64 Ki clusters apart by what its content starts with
// (a known file type, or a folder's dot entries). Also the switch that turns it off.
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>
#include <unordered_set>

#include "engine/Common/ByteReader.h"
#include "engine/Common/CatchExeception.h"
#include "engine/FATLib/FATBuildDataRun.h"
#include "engine/FATLib/FATDirEntry.h"
#include "engine/FATLib/FATFileProperties.h"
#include "engine/FATLib/FATLayout.h"
#include "engine/FATLib/IniFile.h"
#include "engine/FATSearch/FATBuildChildren.h"
#include "engine/RAWSearch/Core/RawFileInfo.h"
#include "engine/StorageDevice/IStorageDevice.h"

namespace {

constexpr u64 kWindow = 0x10000;
constexpr u64 kHighMask = ~u64{0xFFFF};
// Probe buffers are larger than a sector so an analyser that looks past the first sector reads zeros.
constexpr size_t kProbeBytes = 65536;
// The most a probe that misses the block last read reads from its sector on.
constexpr u64 kProbeBlockBytes = 32768;
// Clusters whose probe answers are kept before the memo is emptied.
constexpr size_t kProbeMemoLimit = 1 << 16;

std::string ExtensionOf(const std::string& name) {
    if (name.size() <= 1) return {};
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) return {};
    return name.substr(dot + 1);
}

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

bool fat::SignatureMayConfirm(const std::string& extension) {
    // The extensions of the signature search's types, and the other names files of those types go by.
    static const std::unordered_set<std::string> known = [] {
        std::unordered_set<std::string> out;
        for (RAW_FILE_TYPE type = 1; type < kRawFileTypeFilled; ++type) out.insert(Lower(RawFileExtension(type)));
        for (const char* alias : {"jpeg", "jpe", "jfif", "tiff", "html", "shtml", "mpeg", "mpe", "aif", "midi"}) {
            out.insert(alias);
        }
        out.erase("");
        return out;
    }();
    return extension.empty() || known.count(Lower(extension)) != 0;
}

std::string fat::UIConfigPath() {
    return std::string(GetAppWorkPath()) + "/UIConfig.ini";
}

bool fat::ReadReviseSwitch(const std::string& iniPath) {
    CIniFile ini(iniPath);
    ini.Init();  // entries read before a fault still count
    std::string value;
    return !(ini.ReadItem("UserExperience", "bRevise", value) == 0 && value == "0");
}

// ---- first-cluster revision (FAT32) ---------------------------------------------------------------------

void CFATBuildChildren::ReverseDelFileFirstNum(const u8* e, u32& entryCluster, u32 folderStart, u64& nextCluster,
                                               CFATFileProperties* p, bool inLostFolder) {
    CTempFATDirEntry entry(e);
    u64 c = entryCluster;
    const u64 clusterBytes = u64{m_sectorSize} * m_ctx.sectorsPerCluster;
    const u64 size = entry.GetSize();
    const u64 k = clusterBytes == 0 ? 0 : size / clusterBytes + (size % clusterBytes != 0 ? 1 : 0);
    if (m_ctx.type == FILE_SYSTEM_FAT32) {
        const bool folder = entry.IsDirectory();
        const bool erased = entry.IsErased();
        bool found = false;
        if (erased && !folder && c < kWindow) {
            m_currentExt = ExtensionOf(p->m_name);
            m_currentExtMayConfirm = fat::SignatureMayConfirm(m_currentExt);
            // The entry's own cluster stands unless the table shows it wrong (another file's chain holds
            // it) and a cluster 64 Ki clusters apart is shown right: the start of a file of a known type,
            // or as many free clusters as the size needs. A file placed so is a guess, and says so; one
            // whose own cluster is held and no other is shown right keeps it (its bytes are gone).
            const u64 own = c;
            CFATBuildDataRun runs(m_ctx.table, m_sectorSize, m_ctx.sectorsPerCluster, m_ctx.totalSectors);
            if (m_ctx.table != nullptr && runs.HeldByOtherChain(own, size)) {
                u64 r = own;
                if ((nextCluster & kHighMask) != 0) r = TryGetRealFirstNum((nextCluster & kHighMask) + own, found, 10, false);
                if (!found) r = TryGetRealFirstNum(own + kWindow, found, 35, false);
                // A live file's start is no deleted file's.
                if (found && runs.HeldByOtherChain(r, size)) found = false;
                if (!found) {
                    for (const u64 window : {nextCluster & kHighMask, inLostFolder ? 0 : u64{folderStart} & kHighMask}) {
                        if (window == 0 || !runs.ClustersFreeFor(window + own, size)) continue;
                        r = window + own;
                        found = true;
                        break;
                    }
                }
                if (found) {
                    c = r;
                    p->m_guessed = true;
                }
            }
            entryCluster = static_cast<u32>(c);
        } else if (folder && !erased) {
            m_folderNames[c] = p->m_name;
        } else if (folder && erased) {
            u64& lastPlaced = m_state->preReadFileCluNum;
            if (bEffectiveDIRFDT(c)) {
                bInDelFileOrDIRMap(c, entryCluster, p, found, lastPlaced, true);
            } else {
                c = TryGetRealFirstNum(c, found, 50, true);
                if (found) {
                    bInDelFileOrDIRMap(c, entryCluster, p, found, lastPlaced, true);
                } else if (lastPlaced > 0x310000) {
                    u64 c2 = c + (lastPlaced & kHighMask);
                    c2 = TryGetRealFirstNum(c2, found, 50, true);
                    if (found) {
                        c = c2;
                        entryCluster = static_cast<u32>(c2);
                        lastPlaced = c2;
                    }
                }
            }
        }
        nextCluster = c + k;
        if (!folder && (found || c > 0x10000)) m_state->preReadFileCluNum = nextCluster;
        if (nextCluster < folderStart) nextCluster = folderStart;
    }
    p->m_firstCluster = c;
}

u64 CFATBuildChildren::TryGetRealFirstNum(u64 start, bool& found, int limit, bool isFolder) {
    found = false;
    // A file of a type no signature can confirm (plain text) would read every candidate for nothing:
    // only a signature of another type could answer there, and that is no start of this file.
    if (!isFolder && !m_currentExtMayConfirm) return start;
    try {
        for (int i = 0; i < limit - 1; ++i) {
            const u64 candidate = start + u64(i) * kWindow;
            const bool taken = isFolder ? bEffectiveDIRFDT(candidate) : !bReviseFAT32FileFirstClu(candidate, false);
            if (taken) {
                found = true;
                return candidate;
            }
        }
    } catch (...) {
        found = false;
    }
    return start;
}

void CFATBuildChildren::bInDelFileOrDIRMap(u64& cluster, u32& entryCluster, CFATFileProperties* p, bool& found,
                                           u64& lastEnd, bool isFolder) {
    std::map<u64, std::string>& names = isFolder ? m_folderNames : m_fileNames;
    bool valid = true;
    u64 candidate = cluster;
    for (int pass = 0; pass < 10; ++pass) {
        const auto it = names.find(candidate);
        if (it == names.end()) {
            if (valid) names[candidate] = p->m_name;
            break;
        }
        valid = false;
        if (it->second == p->m_name) break;
        candidate = TryGetRealFirstNum(candidate + kWindow, valid, isFolder ? 50 : 40, isFolder);
        if (valid) continue;
        if (candidate < lastEnd) {
            candidate = (lastEnd & kHighMask) + (candidate & 0xFFFF);
            continue;
        }
        break;
    }
    if (valid) {
        cluster = candidate;
        found = true;
        entryCluster = static_cast<u32>(candidate);
    }
}

u8* CFATBuildChildren::SectorBuffer() {
    if (m_sectorBuffer.empty()) {
        try {
            m_sectorBuffer.assign(std::max<size_t>(kProbeBytes, u64{m_sectorSize} + 1), 0);
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }
    std::memset(m_sectorBuffer.data(), 0, m_sectorBuffer.size());
    return m_sectorBuffer.data();
}

bool CFATBuildChildren::IniRawDllValue() {
    if (m_analysersLoaded) return true;
    CRawFileAnalyserListSingle* tables = CRawFileAnalyserListSingle::CreateInstance();
    if (m_analyserList.empty()) m_analyserList = tables->GetAnalyserList(1);
    if (m_analyserMap.empty()) m_analyserMap = tables->GetAnalyserMap(1);
    if (m_analyserMultimap.empty()) m_analyserMultimap = tables->GetAnalyserMultimap(1);
    m_analysersLoaded = true;
    return true;
}

u8& CFATBuildChildren::ProbeMemo(u64 cluster) {
    if (m_probeMemo.size() >= kProbeMemoLimit && m_probeMemo.find(cluster) == m_probeMemo.end()) m_probeMemo.clear();
    return m_probeMemo[cluster];
}

bool CFATBuildChildren::ReadProbeSector(u8* probe, u64 sector) {
    const u64 deviceSectors = static_cast<u64>(m_ctx.device->GetTotalSectors());
    if (sector >= deviceSectors) return false;
    if (sector < m_probeBlockStart || sector >= m_probeBlockStart + m_probeBlockSectors) {
        // The block stays inside the device and the volume; a block that cannot be read whole falls
        // back to the sector alone, so a bad sector near the probe never fails it.
        const u64 volumeEnd = std::min(deviceSectors, m_ctx.volumeStart + m_ctx.totalSectors);
        const u64 room = volumeEnd > sector ? volumeEnd - sector : 1;
        // A probe needs its sector alone; probes that go on from the end of the block last read (the
        // deleted entries of a folder lying one after the other) read twice as much each time, up to a
        // block, so a run of them costs few reads and a scattered one no more than its sectors.
        const bool onward = m_probeBlockSectors != 0 && sector == m_probeBlockStart + m_probeBlockSectors;
        const u64 wanted = onward ? 2 * m_probeBlockSectors : 1;
        u64 count = std::clamp<u64>(std::min<u64>(wanted, kProbeBlockBytes / m_sectorSize), 1, room);
        m_probeBlockSectors = 0;
        try {
            if (m_probeBlock.size() < count * m_sectorSize) m_probeBlock.resize(count * m_sectorSize);
        } catch (const std::bad_alloc&) {
            return false;
        }
        if (count > 1 && m_ctx.device->ReadSector(m_probeBlock.data(), static_cast<i64>(sector), static_cast<i64>(count)) == 0)
            count = 1;
        if (count == 1 && m_ctx.device->ReadSector(m_probeBlock.data(), static_cast<i64>(sector), 1) == 0) return false;
        m_probeBlockStart = sector;
        m_probeBlockSectors = count;
    }
    std::memcpy(probe, m_probeBlock.data() + (sector - m_probeBlockStart) * m_sectorSize, m_sectorSize);
    return true;
}

bool CFATBuildChildren::bReviseFAT32FileFirstClu(u64 cluster, bool flag) {
    IniRawDllValue();
    if (flag && cluster > kWindow) return false;
    if (m_quickScan) {
        if (m_fileSectorMap == nullptr || m_fileSectorMap->empty() || m_currentExt.empty()) return true;
        const auto it = m_fileSectorMap->find(static_cast<i64>(ConvertClusterNumToSector(cluster)));
        if (it == m_fileSectorMap->end()) return true;
        return strcasecmp(RawFileExtension(it->second).c_str(), m_currentExt.c_str()) != 0;
    }
    if (m_sectorBuffer.empty() && SectorBuffer() == nullptr) return false;
    if (m_ctx.device == nullptr) return true;
    const u64 s = ConvertClusterNumToSector(cluster);
    if (s == 0 || m_ctx.totalSectors < 10 || s > m_ctx.volumeStart + m_ctx.totalSectors - 10) return true;
    if (s >= static_cast<u64>(m_ctx.device->GetTotalSectors())) return true;
    u8& memo = ProbeMemo(cluster);
    if (memo & kFileKnown) return (memo & kFileFree) != 0;
    u8* sector = SectorBuffer();
    bool read = false;
    try {
        read = ReadProbeSector(sector, s);
    } catch (...) {
        read = false;
    }
    bool free = true;
    if (read) {
        try {
            // The keys of the signature tables: the first four and the first two bytes, little-endian.
            const ByteReader head(sector, m_sectorSize);
            free = !(bInAnalyzeMap(head.Le32(0).value_or(0)) || bInAnalyzeMultimap(head.Le16(0).value_or(0), sector) ||
                     bInAnalyzeList(sector) || bWindowsPEFiles(sector, u64{m_sectorSize} + 1));
        } catch (...) {
            return false;  // an analyser that throws counts as a match, unremembered
        }
    }
    memo |= kFileKnown | (free ? kFileFree : 0);
    return free;
}

bool CFATBuildChildren::bEffectiveDIRFDT(u64 cluster) {
    if ((m_sectorBuffer.empty() && SectorBuffer() == nullptr) || m_ctx.device == nullptr) return false;
    const u64 s = ConvertClusterNumToSector(cluster);
    if (s == 0 || m_ctx.totalSectors < 10 || s > m_ctx.volumeStart + m_ctx.totalSectors - 10) return false;
    if (s >= static_cast<u64>(m_ctx.device->GetTotalSectors())) return false;
    u8& memo = ProbeMemo(cluster);
    if (memo & kFolderKnown) return (memo & kFolderFound) != 0;
    u8* sector = SectorBuffer();
    if (sector == nullptr) return false;
    const bool found = ReadProbeSector(sector, s) && IsCurDirFileName(sector) &&
                       IsParentDirFileName(sector + fat_dir_entry_layout::kSize);
    memo |= kFolderKnown | (found ? kFolderFound : 0);
    return found;
}

bool CFATBuildChildren::bInAnalyzeMap(u32 key) const {
    return m_analyserMap.count(key) != 0;
}

bool CFATBuildChildren::bInAnalyzeMultimap(u16 key, u8* sector) const {
    const auto range = m_analyserMultimap.equal_range(key);
    for (auto it = range.first; it != range.second; ++it) {
        CRawFileInfo info;
        if (it->second != nullptr && it->second->AnalyseBuffer(sector, info) != 0) return true;
    }
    return false;
}

bool CFATBuildChildren::bInAnalyzeList(u8* sector) const {
    for (IRawFileAnalyser* analyser : m_analyserList) {
        CRawFileInfo info;
        if (analyser != nullptr && analyser->AnalyseBuffer(sector, info) != 0) return true;
    }
    return false;
}

bool CFATBuildChildren::bWindowsPEFiles(const u8* sector, u64 length) {
    // "MZ", the offset of the PE header at 60, and "PE" there (with room for the byte after it).
    const ByteReader bytes(sector, static_cast<size_t>(length));
    if (length < 64 || !bytes.Equals(0, "MZ")) return false;
    const u64 e = bytes.Le32(60).value_or(0);
    if (e + 3 > length) return false;
    return bytes.Equals(static_cast<size_t>(e), "PE");
}
