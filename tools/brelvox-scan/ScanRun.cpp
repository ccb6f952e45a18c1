#include "ScanRun.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <climits>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <optional>
#include <iostream>
#include <unordered_set>
#include <utility>
#include <vector>

#include "CopyNames.h"
#include "FailureText.h"
#include "FileTypeCatalogue.h"
#include "ListDevices.h"
#include "ListOrder.h"
#include "ListText.h"
#include "OutputFile.h"
#include "engine/Common/FileSystemTraits.h"
#include "engine/Common/HugePages.h"
#include "engine/Common/IRecoveryFilter.h"
#include "engine/Common/ResultCode.h"
#include "engine/Common/SafeName.h"
#include "engine/DataRecovery/CopyOut.h"
#include "engine/DataRecovery/DataRecovery.h"
#include "engine/DataRecovery/DataRecoveryCodes.h"
#include "engine/DataRecovery/IFileReader.h"
#include "engine/DataRecovery/SourceAnswers.h"
#include "engine/DeviceRecords/IDeviceData.h"
#include "engine/EnumDevice/IEnumDeviceEx.h"
#include "engine/FATLib/FATBootSector.h"
#include "engine/FATLib/FATLayout.h"
#include "engine/FATSearch/FATVolumeProbe.h"
#include "engine/NTFSSearch/NTFSQuickSearch.h"
#include "engine/RecoveryController/IRecoveryController.h"
#include "engine/RecoveryController/RecoveryControllerCodes.h"
#include "engine/StorageDevice/IStorageDevice.h"
#include "engine/StorageDevice/StorageDeviceFactory.h"
#include "engine/StorageDevice/UnreadableSectors.h"
#include "engine/Utility/FileNode.h"
#include "engine/Utility/SearchedPartitionInfo.h"
#include "engine/VolumeAnalyze/VolumeAnalyzeController.h"
#include "platform/disks/BlockDevice.h"

namespace scan {

namespace {

// The first stop signal received (0: none).
std::atomic<int> g_stopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "read and written in a signal handler");
// The file the copy-out is writing, for a second signal to take away.
copyout::FileInHand g_fileInHand{kStopSignals};

i64 UnixSeconds(_FILETIME t) { return t > 0 ? t / 10000000 - 11644473600LL : 0; }

std::string BaseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The decimal text of the numbers of one column, written line after line: a number equal to the
// last one is copied from its text, made once.
struct DecimalText {
    char text[20] = {};
    u8 size = 0;
    i64 value = 0;
    // Writes value at `at`, which must have room for the whole of text (its bytes past the number are
    // written over by what follows); returns the end of the number.
    char* Put(char* at, i64 number) {
        if (number != value || size == 0) {
            size = u8(std::to_chars(text, text + sizeof text, number).ptr - text);
            value = number;
        }
        std::memcpy(at, text, sizeof text);
        return at + size;
    }
};

// The copy-out's progress sink: a stop signal ends the copy in hand at its next chunk (the copy is
// then removed), so that one large file does not hold a stop back until its end.
class CopyStopSink final : public IProgress {
public:
    int UpdateProgress(_PROGRESS_INFO*) override { return 1; }
    int Continued() override { return StopSignal() ? 0 : 1; }
    int shouldBuild() override { return 1; }
};


}  // namespace

void OnStopSignal(int signal) {
    int none = 0;
    if (g_stopSignal.compare_exchange_strong(none, signal)) return;
    // A second signal: the file being written goes, then the signal ends the driver as it ends any
    // process (it is blocked in here, so it lands as this handler returns).
    g_fileInHand.Remove();
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    raise(signal);
}

int StopSignal() { return g_stopSignal.load(); }

ScanRun::ScanRun(Options options) : m_options(std::move(options)) {}

ScanRun::~ScanRun() {
    for (auto& entry : m_recoveries)
        if (entry.second) entry.second->Release();
    if (m_controller) m_controller->Release();
    if (m_enumerated) CreateEnumDeviceEx()->Uninit();
}

bool ScanRun::OpenSource(std::string& reason) {
    const char* path = m_options.source.c_str();
    struct stat st {};
    if (::stat(path, &st) != 0) {
        reason = "cannot open " + m_options.source + ": " + std::strerror(errno);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        reason = m_options.source + " is a directory, not an image or a device";
        return false;
    }
    // Looked at through a non-blocking open before it is opened for reading: opening a pipe would
    // wait for a writer for ever, and a character device or socket holds no disk.
    const int probeFd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (probeFd < 0 && errno != ENXIO) {
        reason = "cannot open " + m_options.source + ": " + std::strerror(errno);
        return false;
    }
    const bool imageOrDisk = probeFd >= 0 && ::fstat(probeFd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode));
    if (probeFd >= 0) ::close(probeFd);
    if (!imageOrDisk) {
        reason = m_options.source + " is neither an image file nor a block device";
        return false;
    }
    // A deep scan takes a block device as the application does: as device enumeration presents it,
    // a disk with the records of its volumes, a partition as its volume with its record.
    if (!m_options.quick && S_ISBLK(st.st_mode)) {
        m_device = EnumeratedDevice(*CreateEnumDeviceEx(), st.st_rdev);
        m_enumerated = m_device != nullptr;
    }
    if (!m_device) {
        m_owned.reset(m_options.quick ? CreateVolumeDevice(path) : CreateDiskDevice(path));
        m_device = m_owned.get();
    }
    if (!m_device || (!m_enumerated && !m_device->Open(path))) {
        reason = "cannot open " + m_options.source + ": " + std::strerror(errno ? errno : EIO);
        return false;
    }
    if (m_device->GetTotalSectors() <= 0) {
        // A file of a few bytes is not empty: it is shorter than one sector, which no scan can read.
        const u32 sectorSize = m_device->GetSectorSize() ? m_device->GetSectorSize() : 512;
        reason = S_ISREG(st.st_mode) && st.st_size > 0
                     ? m_options.source + " holds " + std::to_string(st.st_size) + " bytes, less than one sector of " +
                           std::to_string(sectorSize)
                     : m_options.source + " is empty";
        return false;
    }
    std::string probe(m_device->GetSectorSize(), '\0');
    if (!m_device->ReadSector(probe.data(), 0, 1)) {
        reason = "cannot read " + m_options.source;
        return false;
    }
    if (!m_options.quick) return true;

    std::unique_ptr<CVolumeAnalyzeController> analyzers(CreateVolumeAnalyzeController(m_device, 0));
    IVolumeAnalyze* found = analyzers ? analyzers->GetVolumeAnzlyzer() : nullptr;
    // An image file has no sector size of its own: a volume made on a disk of larger sectors (4 KiB)
    // names its own in its boot sector, and each file system's reader takes its boot sector only at
    // that size. So the volume's size decides: the file is looked at again at each larger size.
    if (!found && S_ISREG(st.st_mode)) {
        const u64 bytes = u64(m_device->GetTotalSectors()) * m_device->GetSectorSize();
        const u32 original = m_device->GetSectorSize();
        for (const u32 size : {4096u, 2048u, 1024u}) {
            if (size == original || bytes / size == 0) continue;
            SetVolumeGeometry(size, bytes / size);
            analyzers.reset(CreateVolumeAnalyzeController(m_device, 0));
            found = analyzers ? analyzers->GetVolumeAnzlyzer() : nullptr;
            if (found) break;
        }
        if (!found) SetVolumeGeometry(original, bytes / original);
    }
    const bool backupBoot = !found && fat_probe::HasFat32BackupBoot(*m_device);
    if (!found && !backupBoot) {
        reason = fat_probe::HoldsFat12Volume(*m_device) ? "FAT12 is not supported"
                                                        : "unknown file system on " + m_options.source;
        return false;
    }
    // The record that device enumeration would attach to a volume.
    auto* record = new CCollectedVolumeDeviceInfoStruct{};
    if (found) {
        record->fileSystemType = found->GetFileSystemType();
        found->GetLabel(record->label, sizeof record->label);
        record->label[sizeof record->label - 1] = 0;
        m_volumeLabel = record->label;
    } else {
        record->fileSystemType = fat_probe::BackupBootVolumeType();
    }
    std::snprintf(record->volumeName, sizeof record->volumeName, "%s", BaseName(m_options.source).c_str());
    record->sectorSize = m_device->GetSectorSize();
    record->totalSectors = m_device->GetTotalSectors();
    record->partitionNumber = -1;
    m_device->SetPrivateData(CreateVolumeDeviceData(record));
    return true;
}

void ScanRun::SetVolumeGeometry(u32 sectorSize, u64 totalSectors) {
    auto* record = new CCollectedVolumeDeviceInfoStruct{};
    record->sectorSize = sectorSize;
    record->totalSectors = i64(totalSectors);
    record->partitionNumber = -1;
    m_device->SetPrivateData(CreateVolumeDeviceData(record));
}

bool ScanRun::Run(std::string& reason) {
    if (!OpenSource(reason)) return false;
    // The filter and the raw search class files by extension through the catalogue; without it every
    // file is "other", which only the full type set may accept.
    std::string catalogueReason;
    if (!LoadFileTypeCatalogue(catalogueReason) && m_options.types != 127) {
        reason = "--types " + std::to_string(m_options.types) + " needs the file-type catalogue: " + catalogueReason;
        return false;
    }
    m_filter = CreateFilter();
    m_filter->SetFilterTypes(m_options.types);
    m_filter->SetScanType(m_options.quick ? SCAN_QUICK : SCAN_DEEP);
    m_controller = CreateRecoveryController(m_options.quick ? RECOVERY_CONTROLLER_DELETED : RECOVERY_CONTROLLER_COMPLETE);
    if (!m_controller || !m_controller->Initialize(m_filter)) {
        reason = "cannot create the recovery controller";
        return false;
    }
    const u64 code = m_controller->StartDataRecovery(m_device, this, this);
    if (m_options.showProgress) std::fprintf(stderr, "\n");
    // A source that shrank during the scan ends it as a failure of its own: what was found before is
    // listed and copied all the same (main says the run is partial).
    m_sourceChangedSize = result::IsFailure(code) && result::KindOf(code) == controllercode::kSourceChangedSizeKind;
    if (result::IsFailure(code) && !m_sourceChangedSize) {
        reason = DescribeScanFailure(code);
        // A quick scan reads one volume, the source itself: one it failed to read is named by its place
        // and its label (a scan that could not start names none).
        const u32 kind = result::KindOf(code);
        if (m_options.quick && kind != result::kKindNoQuickSearcher && kind != result::kKindNoDeepSearcher &&
            kind != result::kKindWholeDiskForQuickScan)
            reason += " (the volume at sector 0 of " + m_options.source +
                      (m_volumeLabel.empty() ? std::string() : ", named \"" + m_volumeLabel + "\"") + ")";
        return false;
    }
    if (!m_options.quick && !StopSignal()) m_unsupportedFat12 = HoldsOnlyUnreadFat12();
    // (A volume found whose folders could not be read is said as such.)
    if (!m_options.quick && m_nodes.empty() && !m_sourceChangedSize && !StopSignal() && !m_unsupportedFat12 &&
        UnreadFolders().empty())
        std::fprintf(stderr, "brelvox-scan: the deep scan found no volume and no file on %s\n", m_options.source.c_str());
    return true;
}

bool ScanRun::HoldsOnlyUnreadFat12() {
    // A FAT volume found: the FAT12 question does not arise.
    for (IFileNode* node : m_nodes)
        if (fat_probe::IsFatSearcher(node->GetSearcheType())) return false;
    // A FAT12 boot sector at the source's start or at the start of one of its primary partitions.
    return fat_probe::HoldsFat12Volume(*m_device);
}

std::string ScanRun::SourceChangeReport() const {
    const u64 opened = m_device ? u64(std::max<i64>(m_device->GetTotalSectors(), 0)) * m_device->GetSectorSize() : 0;
    std::string now = "it can no longer be read";
    const int fd = ::open(m_options.source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    u64 bytes = 0;
    if (fd >= 0 && platform::disks::QuerySizeBytes(fd, &bytes))
        now = "it holds " + std::to_string(bytes) + " bytes now";
    if (fd >= 0) ::close(fd);
    return m_options.source + " changed size during the scan (" + std::to_string(opened) + " bytes when it began, " +
           now + "): only what was found before its new end is kept";
}

std::vector<SectorRange> ScanRun::UnreadableSectors() const {
    return m_device ? m_device->UnreadableSectorRanges() : std::vector<SectorRange>{};
}

std::string ScanRun::UnreadableSectorsReport() const {
    const std::vector<SectorRange> ranges = UnreadableSectors();
    if (ranges.empty()) return {};
    // The first few ranges by their sectors: "sectors 4, 40-47 and 3 more ranges".
    constexpr size_t kNamed = 8;
    std::string where;
    for (size_t i = 0; i < ranges.size() && i < kNamed; ++i) {
        where += i ? ", " : "";
        where += std::to_string(ranges[i].first);
        if (ranges[i].count > 1) where += "-" + std::to_string(ranges[i].first + ranges[i].count - 1);
    }
    if (ranges.size() > kNamed) where += " and " + std::to_string(ranges.size() - kNamed) + " more ranges";
    return UnreadableSectorsText(SectorCount(ranges), m_device->GetSectorSize()) + " (" +
           (SectorCount(ranges) == 1 ? "sector " : "sectors ") + where +
           "): what they held is missing from what was found";
}

int ScanRun::UpdateProgress(_PROGRESS_INFO* record) {
    if (!m_options.showProgress || !record) return 1;
    const double share = record->total ? 100.0 * double(record->current) / double(record->total) : 0.0;
    std::fprintf(stderr, "\rscanning %5.1f%%  found %zu", share, m_nodes.size());
    return 1;
}

int ScanRun::Continued() { return StopSignal() ? 0 : 1; }

u64* ScanRun::NodeSet::PageOf(uintptr_t page) {
    std::unique_ptr<u64[]>& bits = m_pages[page];
    if (!bits) bits = std::make_unique<u64[]>(kPageWords);
    m_last = bits.get();
    m_lastPage = page;
    return m_last;
}

void ScanRun::ShowNodes(IFileNode** nodes, u32 count, int) {
    for (u32 i = 0; nodes && i < count; ++i) {
        if (nodes[i] && m_seen.Insert(nodes[i])) m_nodes.push_back(nodes[i]);
    }
}

void ScanRun::ShowFilesystemNode(IFilesystemNode*) {}

std::string_view ScanRun::ComponentOf(IFileNode* node, std::vector<std::unique_ptr<std::string>>& owned) {
    // A name that is not empty, not "." or "..", holds no "/" and fits is its own safe component
    // (a C string holds no NUL).
    const char* name = node->GetFileName();
    const std::string_view view(name ? name : "");
    const bool dots = view.size() <= 2 && (view == "." || view == "..");
    if (!view.empty() && !dots && view.size() <= safename::kMaxComponentBytes &&
        std::memchr(view.data(), '/', view.size()) == nullptr)
        return view;
    owned.push_back(std::make_unique<std::string>(safename::SafePathComponent(std::string(view))));
    return *owned.back();
}

u32 ScanRun::ChildFolder(u32 parent, std::string_view name) {
    std::string key(reinterpret_cast<const char*>(&parent), sizeof parent);
    key += name;
    const auto [at, added] = m_folders.byParentAndName.try_emplace(std::move(key), u32(m_folders.parent.size()));
    if (added) {
        m_folders.parent.push_back(parent);
        m_folders.depth.push_back(parent == kNoFolder ? 0 : m_folders.depth[parent] + 1);
        m_folders.name.push_back(name);
    }
    return at->second;
}

u32 ScanRun::FolderOfPath(IFileNode* node) {
    if (auto known = m_folderOf.find(node); known != m_folderOf.end()) return known->second;
    // Up to the first node whose folder is known, or the found root; a node met twice ends the walk.
    std::vector<IFileNode*> chain;
    std::unordered_set<IFileNode*> onChain;
    IFileNode* at = node;
    auto found = m_folderOf.end();
    while (at) {
        found = m_folderOf.find(at);
        if (found != m_folderOf.end() || !onChain.insert(at).second) break;
        chain.push_back(at);
        IFileNode* up = at->GetParent();
        at = up == at ? nullptr : up;
    }
    u32 folder = at && found != m_folderOf.end() ? found->second : kNoFolder;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        folder = ChildFolder(folder, ComponentOf(*it, m_ownedNames));
        m_folderOf.emplace(*it, folder);
    }
    return folder;
}

ListLine ScanRun::LineOf(IFileNode* node, LastParent& last) {
    // A folder met above others has its line in the tree already.
    auto own = [&]() -> std::optional<ListLine> {
        if (!node->IsDirectory()) return std::nullopt;
        auto known = m_folderOf.find(node);
        if (known == m_folderOf.end()) return std::nullopt;
        return ListLine{{}, m_folders.name[known->second], m_folders.parent[known->second]};
    };
    if (auto line = own()) return *line;
    IFileNode* parent = node->GetParent();
    if (!parent || parent == node) return {{}, ComponentOf(node, m_ownedNames), kNoFolder};
    if (parent != last.node) last = {parent, FolderOfPath(parent)};
    // The walk up may have met the node itself (a loop): its place is where the walk put it.
    if (auto line = own()) return *line;
    return {{}, ComponentOf(node, m_ownedNames), last.folder};
}

void ScanRun::PathStack::MoveTo(u32 folder, const Folders& folders, std::span<const std::string_view> names) {
    // Up from the folder to the first folder already on the stack at its own depth.
    m_climb.clear();
    u32 at = folder;
    while (at != kNoFolder && !(folders.depth[at] < m_ids.size() && m_ids[folders.depth[at]] == at)) {
        m_climb.push_back(at);
        at = folders.parent[at];
    }
    const size_t keep = at == kNoFolder ? 0 : folders.depth[at] + 1;
    m_ids.resize(keep);
    m_ends.resize(keep);
    m_text.resize(keep ? m_ends.back() : 0);
    for (auto it = m_climb.rbegin(); it != m_climb.rend(); ++it) {
        m_ids.push_back(*it);
        m_text += names[*it];
        m_text += m_separator;
        m_ends.push_back(m_text.size());
    }
}

std::string_view ScanRun::PathStack::Name(size_t level) const {
    const size_t begin = level ? m_ends[level - 1] : 0;
    return std::string_view(m_text).substr(begin, m_ends[level] - begin - 1);
}

bool ScanRun::WriteList(std::string& reason) {
    // Lines sorted by path (nodes of one path keep their order). A line is its folder in the tree of
    // folders and its own name; no path is joined in memory but the one of the folder being written,
    // which changes only below the folder it shares with the last one. What a line shows of its node is
    // taken in the same pass, while the node is at hand.
    struct Facts {
        i64 size;
        i64 time;
        u32 type;
        bool deleted;
        bool directory;
    };
    // Large for a large scan: on huge pages (few page faults).
    std::vector<ListLine, hugepages::Allocator<ListLine>> lines(m_nodes.size());
    std::vector<Facts, hugepages::Allocator<Facts>> facts(m_nodes.size());
    LastParent last;
    const i64 sizeToCheck = SmallestVolumeBytes();
    for (size_t k = 0; k < m_nodes.size(); ++k) {
        IFileNode* node = m_nodes[k];
        lines[k] = LineOf(node, last);
        const i64 recorded = node->GetFileSize();
        facts[k] = {recorded > sizeToCheck ? CopiedSize(node) : recorded, UnixSeconds(node->GetModificationTime()),
                    u32(node->GetSearcheType()), node->IsDeleted() != 0, node->IsDirectory() != 0};
    }
    // FAT files listed under the names their copies get (files of the other file systems keep their
    // stored names in the listing).
    std::deque<std::string> copyNames;
    {
        const auto isFile = std::make_unique<bool[]>(m_nodes.size());
        for (size_t k = 0; k < m_nodes.size(); ++k) isFile[k] = !facts[k].directory && fat_probe::IsFatSearcher(facts[k].type);
        GiveCopyNames(lines, std::span<const bool>(isFile.get(), m_nodes.size()), copyNames);
    }
    // Names that hold control bytes are listed escaped, and ordered as they are listed.
    std::deque<std::string> escaped;
    std::vector<std::string_view> escapedFolders;
    std::span<const std::string_view> folderNames = m_folders.name;
    if (std::any_of(folderNames.begin(), folderNames.end(), NeedsEscape)) {
        escapedFolders.assign(folderNames.begin(), folderNames.end());
        for (std::string_view& name : escapedFolders)
            if (NeedsEscape(name)) name = escaped.emplace_back(Escaped(name));
        folderNames = escapedFolders;
    }
    for (ListLine& line : lines)
        if (NeedsEscape(line.name)) line.name = escaped.emplace_back(Escaped(line.name));
    const std::vector<u32> order = TreeOrder(lines, FolderTree{m_folders.parent, folderNames}, '/');
    PathStack heads('/');
    u32 headFolder = kNoFolder;
    OutputWriter out;
    if (!out.Open(m_options.listPath, m_options.standardOutputFd, m_options.source, "list", reason)) return false;
    // Written through one buffer, handed on whenever the next line might not fit: type, path, size,
    // deleted, folder and time (the three numbers take at most 20 bytes each, the rest 7), and room for
    // one number's whole text past the line. The buffer stays small enough to stay in the cache.
    constexpr size_t kLineBytes = 67 + sizeof(DecimalText::text);
    size_t capacity = size_t(256) << 10;
    std::unique_ptr<char[]> text = std::make_unique_for_overwrite<char[]>(capacity);
    char* at = text.get();
    // The numbers mostly repeat from one line to the next (one searcher; files written together).
    DecimalText type, size, time;
    for (const u32 index : order) {
        const ListLine& line = lines[index];
        const Facts& fact = facts[index];
        if (line.folder != headFolder) {
            heads.MoveTo(line.folder, m_folders, folderNames);
            headFolder = line.folder;
        }
        const std::string_view head = heads.Head();
        const size_t need = head.size() + line.name.size() + kLineBytes;
        if (size_t(at - text.get()) + need > capacity) {
            if (!out.Write(std::string_view(text.get(), size_t(at - text.get())), reason)) {
                out.Close(reason);
                return false;
            }
            if (need > capacity) {
                capacity = need;
                text = std::make_unique_for_overwrite<char[]>(capacity);
            }
            at = text.get();
        }
        at = type.Put(at, fact.type);
        *at++ = '\t';
        std::memcpy(at, head.data(), head.size());
        at += head.size();
        if (!line.name.empty()) std::memcpy(at, line.name.data(), line.name.size());
        at += line.name.size();
        *at++ = '\t';
        at = size.Put(at, fact.size);
        std::memcpy(at, fact.deleted ? "\t1\t" : "\t0\t", 3);
        at += 3;
        *at++ = fact.directory ? '1' : '0';
        *at++ = '\t';
        at = time.Put(at, fact.time);
        *at++ = '\n';
    }
    const bool written = out.Write(std::string_view(text.get(), size_t(at - text.get())), reason);
    return out.Close(reason) && written;
}

std::vector<std::string> ScanRun::UnreadFolders() {
    std::vector<std::string> out;
    if (!m_controller) return out;
    for (const FileSystemTraits* row : AllFileSystemTraits()) {
        auto* records = dynamic_cast<CDataRecovery*>(RecoveryFor(row->type));
        if (!records) continue;
        const auto& partitions = records->GetSearchedPartition();
        for (u32 i = 0; i < records->GetPartitionCount() && i < partitions.size(); ++i) {
            if (!partitions[i]) continue;
            const CSearchedPartitionInfo& partition = *partitions[i];
            for (const std::string& path : partition.m_unreadFolders) {
                if (!path.empty()) {
                    out.push_back(path);
                    continue;
                }
                // A root not read is a whole volume missing: it is named by where it lies, all that
                // is left of it to read.
                const i64 sector = partition.m_partitionStartSector;
                out.push_back("/ (the whole " + std::string(row->displayName) + " volume at sector " +
                              std::to_string(sector < 0 ? 0 : sector) + " of " + m_options.source + ")");
            }
        }
        // A quick scan runs one searcher, whose records every row's recovery holds: asked once.
        if (m_options.quick) break;
    }
    return out;
}

i64 ScanRun::SmallestVolumeBytes() {
    if (!m_device || !m_controller) return INT64_MAX;  // nothing scanned: nothing to copy
    const i64 deviceBytes = m_device->GetTotalSectors() * i64(m_device->GetSectorSize());
    i64 smallest = deviceBytes;
    for (const FileSystemTraits* row : AllFileSystemTraits()) {
        auto* records = dynamic_cast<CDataRecovery*>(RecoveryFor(row->type));
        if (!records) continue;
        const auto& partitions = records->GetSearchedPartition();
        for (u32 i = 0; i < records->GetPartitionCount() && i < partitions.size(); ++i) {
            const CSearchedPartitionInfo* p = partitions[i];
            i64 bytes = deviceBytes;
            if (p && p->m_totalSectors > 0 && __builtin_mul_overflow(p->m_totalSectors, i64(p->m_sectorSize), &bytes))
                bytes = deviceBytes;
            smallest = std::min(smallest, bytes);
        }
    }
    return std::max<i64>(smallest, 0);
}

i64 ScanRun::CopiedSize(IFileNode* node) {
    const i64 recorded = node->GetFileSize();
    IDataRecovery* recovery = node->IsDirectory() ? nullptr : RecoveryFor(node->GetSearcheType());
    IFileReader* reader = recovery ? recovery->SetRecoverNode(node) : nullptr;
    if (!reader) return recorded;
    const i64 readable = reader->GetReadableSize();
    reader->Release();
    return std::clamp<i64>(readable, 0, recorded);
}

IDataRecovery* ScanRun::RecoveryFor(_tagSearcherType type) {
    if (!m_controller) return nullptr;
    auto found = m_recoveries.find(type);
    if (found != m_recoveries.end()) return found->second;
    IDataRecovery* recovery = m_controller->GetDataRecovery(type);
    if (auto* concrete = dynamic_cast<CDataRecovery*>(recovery)) {
        concrete->SetDestinationRoot(m_options.recoverDir.c_str());
        // The driver has no one to pause for: a copy that cannot be written fails.
        concrete->SetWriteFailuresGiveUp(true);
    }
    m_recoveries[type] = recovery;
    return recovery;
}

bool ScanRun::Recover(RecoverCounts& counts, std::string& reason) {
    counts = {};
    const int rootFd = copyout::OpenDestinationRoot(m_options.recoverDir);
    if (rootFd < 0) {
        reason = "cannot create " + m_options.recoverDir + ": " + std::strerror(errno);
        return false;
    }
    // Files in the order of their paths taken name by name; the names of a file's path are those of
    // its folder, kept from one file to the next, and its own.
    std::vector<IFileNode*> files;
    std::vector<ListLine> lines;
    LastParent parent;
    for (IFileNode* node : m_nodes) {
        if (node->IsDirectory()) continue;
        files.push_back(node);
        lines.push_back(LineOf(node, parent));
    }
    const std::vector<u32> order = TreeOrder(lines, FolderTree{m_folders.parent, m_folders.name}, '\0');
    // A partly readable file is kept with its unreadable ranges as zeros: its readable bytes are never lost.
    copyout::Writer writer(copyout::PartlyRead::kKeep);
    writer.TrackFileInHand(&g_fileInHand);
    PathStack folder('\0');
    u32 partsFolder = kNoFolder - 1;  // none yet
    std::vector<std::string> parts;
    CopyStopSink stopSink;
    for (const u32 index : order) {
        if (StopSignal()) {
            counts.interrupted = true;
            break;
        }
        const ListLine& line = lines[index];
        if (line.folder != partsFolder) {
            folder.MoveTo(line.folder, m_folders, m_folders.name);
            partsFolder = line.folder;
            parts.resize(folder.Depth() + 1);
            for (size_t level = 0; level < folder.Depth(); ++level) parts[level].assign(folder.Name(level));
        }
        parts.back().assign(line.name);
        IFileNode* node = files[index];
        IDataRecovery* recovery = RecoveryFor(node->GetSearcheType());
        copyout::Outcome outcome;
        outcome.failure = copyout::Failure::kNoReader;
        if (recovery) outcome = writer.Copy(rootFd, parts, node, *recovery, &stopSink);
        // A file with bytes that could not be read: a bad sector, or a source that no longer answers
        // (then every file after it would fail the same way): asked once, and the copy-out ends there.
        const bool readFailed = outcome.status == copyout::Status::kCopiedUnreadable ||
                                outcome.failure == copyout::Failure::kNothingReadable ||
                                outcome.failure == copyout::Failure::kUnreadable;
        if (readFailed && !counts.sourceGone && !SourceAnswers(counts.sourceGoneReason)) counts.sourceGone = true;
        switch (outcome.status) {
            case copyout::Status::kCopiedUnreadable: ++counts.unreadable; [[fallthrough]];
            case copyout::Status::kCopied:
                ++(outcome.guessed ? counts.guessed : counts.copied);
                if (outcome.damaged) ++counts.damaged;
                break;
            case copyout::Status::kFailed:
                if (outcome.failure == copyout::Failure::kClustersInUse) {
                    ++counts.inUse;
                    break;
                }
                [[fallthrough]];
            case copyout::Status::kStopped:
                // Stopped by a signal inside the file: its copy is gone, and no other file is tried.
                if (StopSignal()) {
                    counts.interrupted = true;
                    break;
                }
                if (counts.failed++ == 0)
                    counts.firstFailure = JoinedForText(parts) + ": " + copyout::Describe(outcome);
                break;
        }
        if (counts.sourceGone) break;
    }
    ::close(rootFd);
    return true;
}

bool ScanRun::SourceAnswers(std::string& reason) const {
    const u32 sectorSize = m_device ? m_device->GetSectorSize() : 0;
    const i64 sectors = m_device ? m_device->GetTotalSectors() : 0;
    return copyout::SourceAnswers(m_options.source, sectorSize, sectors, reason);
}

}  // namespace scan
