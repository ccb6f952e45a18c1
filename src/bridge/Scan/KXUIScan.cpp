#include "bridge/Scan/KXUIScan.h"

#include <algorithm>
#include <cstdio>

#include "bridge/Device/KXUIDeviceData.h"
#include "bridge/Filter/KXUIFilter.h"
#include "bridge/Scan/IScanResultsUsers.h"
#include "bridge/Utilities/Clock.h"
#include "bridge/Utilities/KXCPPPublic.h"
#include "engine/Common/CatchExeception.h"
#include "engine/Common/DebugChannel.h"
#include "engine/Common/FileSystemTraits.h"
#include "engine/Common/IRecoveryFilter.h"
#include "engine/Common/Locks.h"
#include "engine/Common/ResultTreeLock.h"
#include "engine/DataRecovery/DataRecovery.h"
#include "engine/DataRecovery/IDataRecovery.h"
#include "engine/DataRecovery/ListedSize.h"
#include "engine/DeviceRecords/IDeviceData.h"
#include "engine/RecoveryController/RecoveryControllerCodes.h"
#include "engine/StorageDevice/IStorageDevice.h"
#include "engine/StorageDevice/UnreadableSectors.h"
#include "engine/Utility/IFilesystemNode.h"
#include "engine/VolumeAnalyze/FileSystemType.h"

using Hold = std::lock_guard<std::recursive_mutex>;

namespace {

// While it lives, no other thread reads a found node: the scan frees the last results meanwhile.
class Freeing {
public:
    explicit Freeing(IScanResultsUsers* users) : m_users(users) {
        if (m_users) m_users->BeginFreeing();
    }
    ~Freeing() {
        if (m_users) m_users->EndFreeing();
    }
    Freeing(const Freeing&) = delete;
    Freeing& operator=(const Freeing&) = delete;

private:
    IScanResultsUsers* m_users;
};

}  // namespace

KXUIScan::KXUIScan(KXUIDeviceData& devices, KXUIFilter& filter)
    : m_devices(devices), m_filter(filter), m_controllerFactory(&CreateRecoveryController) {}

KXUIScan::~KXUIScan() {
    // The indexes point into the controller's trees: they go first.
    m_dataRecoveryMap.clear();
    if (m_recoveryController) m_recoveryController->Release();
    m_recoveryController = nullptr;
}

void KXUIScan::SetControllerFactory(ControllerFactory factory) {
    Hold hold(Mutex());
    m_controllerFactory = factory ? std::move(factory) : ControllerFactory(&CreateRecoveryController);
}

// --- The scan ---

void KXUIScan::EndEarly() {
    SetStatus(OP_IDLE);
    SetNeedUIUpdate(1);
    m_refresh.Notify(1);
}

u64 KXUIScan::DoScan(IStorageDevice* device, RestoreScanSink* sink) {
    CatchExeception::Instance()->WriteLog("%s:%d started!\r", "DoScan", 43);
    {
        Hold hold(Mutex());
        m_restoreSink = sink;
    }
    // A scan starts after a short pause; a saved result is replayed at once.
    if (!sink) BridgeClock().SleepFor(kStartPause);
    std::lock_guard<std::mutex> scanning(m_scanLock);
    if (m_users) m_users->LetGoOfResults();
    u64 code = kNothingScanned;
    auto finish = [&] {
        if (m_users) m_users->ScanEnded();
        Hold hold(Mutex());
        m_restoreSink = nullptr;
        CatchExeception::Instance()->WriteLog("%s:%d end!\r", "DoScan", 137);
        return code;
    };
    if (!device) {
        EndEarly();
        return finish();
    }
    SaveScanSorage(device);
    ResetScanFailure();
    // Open for the scan's length only; no other listed device is held.
    const HeldDevices held(m_devices.DevicesReadFor(device));
    SetNeedUIUpdate(0);
    const int type = GetScanControllerType(device);
    if (type == kNoScanController) {
        SetDeepScan(0);
        EndEarly();
        return finish();
    }
    const int deep = IsDeepScan();
    {
        // The last results go only once the previews still reading their nodes have ended.
        const Freeing freeing(m_users);
        // The indexes go before the controller: releasing it frees every node they point to.
        ClearData();
        ResetRecoveryController(type);
        {
            Hold hold(Mutex());
            m_resultStorage = device;
        }
        i64 sourceBytes = 0;
        if (device && __builtin_mul_overflow(device->GetTotalSectors(), i64(device->GetSectorSize()), &sourceBytes))
            sourceBytes = 0;
        m_sourceBytes.store(std::max<i64>(sourceBytes, 0));
        m_plainSizeBound.store(std::max<i64>(sourceBytes, 0));
        // Nothing reads the devices of replaced enumerations any more: the old results are gone.
        m_devices.ReleaseRetired();
    }
    SetSearchKey("");
    IRecoveryFilter* filter = m_filter.GetFilter();
    if (!filter) {
        EndEarly();
        return finish();
    }

    KXUIDeviceData& model = m_devices;
    bool ended = false;
    if (!deep && model.IsDiskStorage(device)) {
        // A quick scan of a whole disk scans its supported volumes one after the other.
        std::vector<IStorageDevice*> volumes;
        model.GetDiskVolumeStorage(device, volumes);
        m_remainingVolumes.store(i32(volumes.size()));
        for (IStorageDevice* volume : volumes) {
            if (m_remainingVolumes.load() <= 0) break;
            m_remainingVolumes.fetch_sub(1);
            if (model.IsVolumeStorageSupported(volume)) {
                filter->SetScanType(SCAN_QUICK);
                code = DoVolumeStorageScan(volume);
                if (result::IsFailure(code) && GetStatus() == OP_STOP_REQUESTED) {
                    ended = true;
                    break;
                }
            } else {
                if (const u64 unread = UnreadVolumeFailure(*volume)) NoteScanFailure(unread);
                if (m_remainingVolumes.load() <= 0) ended = true;
            }
        }
    } else {
        filter->SetScanType(deep ? SCAN_DEEP : SCAN_QUICK);
        code = DoVolumeStorageScan(device);
        ended = result::IsFailure(code);
    }
    // However the engine ended (a stop, a refusal without a finished record, the last volume
    // unsupported), the scan is over: left running, it would refuse every later start.
    if (ended || !IsOperationExit()) {
        m_remainingVolumes.store(0);
        EndEarly();
    }
    return finish();
}

u64 KXUIScan::DoVolumeStorageScan(IStorageDevice* device) {
    IRecoveryController* controller = GetRecoveryController();
    // Set in one step with the look at a stop: a stop or pause the user asked just now is not undone.
    if (!device || !controller || !Continued() || !EnterRunning()) return kVolumeNotScanned;
    controller->Initialize(m_filter.GetFilter());
    if (const CCollectedVolumeDeviceInfoStruct* info = GetStorageVolumeInfo(device)) {
        EngineDebug("=======scan volumes(%d):(%.*s)======", m_remainingVolumes.load(), int(sizeof info->volumeName),
                    info->volumeName);
    }
    {
        Hold hold(Mutex());
        m_scanningDevice = device;
    }
    // A source holding a volume no searcher reads (FAT12) ends the scan with that said (noted before
    // the engine's finished record, which the windows act on at once).
    if (const u64 unread = UnreadVolumeFailure(*device)) NoteScanFailure(unread);
    const u64 code = controller->StartDataRecovery(device, this, this);
    NoteScanFailure(code);
    Hold hold(Mutex());
    m_scanningDevice = nullptr;
    return code;
}

void KXUIScan::NoteScanFailure(u64 code) {
    Hold hold(Mutex());
    if (m_scanningDevice) {
        const i64 lost = SectorCount(m_scanningDevice->UnreadableSectorRanges());
        if (lost > 0) m_lostSectors[m_scanningDevice] = {lost, m_scanningDevice->GetSectorSize()};
    }
    // A stop is the user's end, not a failure, whatever the engine answers after it.
    if (GetStatus() == OP_STOP_REQUESTED) m_scanStopped = true;
    if (m_scanStopped) return;
    if (m_scanningDevice && m_scanningDevice->SourceChangedSize()) code = controllercode::kSourceChangedSize;
    if (!result::IsFailure(code) || code == m_failureNoted) return;
    // The first failure of a scan (of a whole disk's volumes) stays, unless the source changed size since.
    if (m_failureNoted != 0 && code != controllercode::kSourceChangedSize) return;
    m_failureNoted = code;
    m_scanFailure.store(code);
}

void KXUIScan::ResetScanFailure() {
    Hold hold(Mutex());
    m_scanFailure.store(0);
    m_failureNoted = 0;
    m_scanStopped = false;
    m_lostSectors.clear();
    m_lostSectorsTaken = false;
}

KXUIScan::LostSectors KXUIScan::TakeUnreadableSectors() {
    Hold hold(Mutex());
    LostSectors total;
    if (m_lostSectorsTaken) return total;
    for (const auto& [device, lost] : m_lostSectors) {
        total.sectors += lost.sectors;
        total.sectorSize = lost.sectorSize;
    }
    // Given once for the scan: the scan's own later look at its device adds nothing new.
    m_lostSectorsTaken = total.sectors > 0;
    return total;
}

int KXUIScan::GetScanControllerType(IStorageDevice* device) {
    if (!device) return kNoScanController;
    if (IsDeepScan()) return m_devices.IsDiskStorage(device) ? 2 : 1;
    return 0;
}

void KXUIScan::ResetRecoveryController(int type) {
    IRecoveryController* old = nullptr;
    {
        Hold hold(Mutex());
        old = m_recoveryController;
        m_recoveryController = nullptr;
    }
    // Released outside the mutex: releasing takes the result-tree lock, which comes before it.
    if (old) old->Release();
    ControllerFactory factory;
    RestoreScanSink* sink = nullptr;
    {
        Hold hold(Mutex());
        factory = m_controllerFactory;
        sink = m_restoreSink;
    }
    IRecoveryController* made = factory(static_cast<_RECOVERY_CONTROLLER_TYPE>(type));
    if (made && sink) made->SetRestoreSink(sink);
    Hold hold(Mutex());
    m_recoveryController = made;
}

void KXUIScan::SetDeepScan(int deep) {
    m_deepScan.store(deep ? 1 : 0);
}

int KXUIScan::IsDeepScan() {
    Hold hold(Mutex());
    if (m_deepScan.load() == 0 && !m_devices.IsDiskStorage(m_savedStorage)) {
        // A volume whose file system is unknown has nothing a quick scan could read.
        m_deepScan.store(IsStorageVolumeUnknow(m_savedStorage) ? 1 : 0);
    }
    return m_deepScan.load();
}

bool KXUIScan::IsStorageVolumeUnknow(IStorageDevice* device) {
    if (!device || m_devices.IsDiskStorage(device)) return false;
    const CCollectedVolumeDeviceInfoStruct* info = GetStorageVolumeInfo(device);
    return info && info->fileSystemType == FILE_SYSTEM_UNKNOWN;
}

CCollectedVolumeDeviceInfoStruct* KXUIScan::GetStorageVolumeInfo(IStorageDevice* device) {
    auto* data = device ? dynamic_cast<IVolumeDeviceData*>(device->GetPrivateData()) : nullptr;
    return data ? data->GetVolumeInfo() : nullptr;
}

bool KXUIScan::IsStorageMounted(IStorageDevice* device) {
    if (!device) return false;
    if (m_devices.IsDiskStorage(device)) return true;
    const CCollectedVolumeDeviceInfoStruct* info = GetStorageVolumeInfo(device);
    return info && info->mounted;
}

void KXUIScan::SaveScanSorage(IStorageDevice* device) {
    Hold hold(Mutex());
    m_savedStorage = device;
}

IStorageDevice* KXUIScan::GetSavedStorage() {
    Hold hold(Mutex());
    return m_savedStorage;
}

IStorageDevice* KXUIScan::GetResultStorage() {
    Hold hold(Mutex());
    return m_resultStorage;
}

IRecoveryController* KXUIScan::GetRecoveryController() {
    Hold hold(Mutex());
    return m_recoveryController;
}

void KXUIScan::ClearData() {
    m_remainingVolumes.store(0);
    const std::time_t now = BridgeClock().Time();
    SetStartTime(now);
    SetLastUpdateTime(now);
    m_selectedFileCnt.store(0);
    m_selectedFileSize.store(0);
    m_scanFileCnt.store(0);
    m_scanFileSize.store(0);
    m_sourceBytes.store(0);
    m_plainSizeBound.store(0);
    m_currentScanRecoveryCnt.store(0);
    Hold hold(Mutex());
    // Released here (each holds a 4 MiB buffer): merely forgotten, every scan would leak them.
    m_dataRecoveryMap.clear();
    m_listingVolumes.clear();
    m_resultStorage = nullptr;
    m_fileSystemNodes.clear();
    m_allDirectories.clear();
    m_refreshDirectories.clear();
    m_directoryMap.clear();
    m_typeMap.clear();
    m_typeNodes.clear();
    m_newPathNodes.clear();
    m_uiNodeMap.clear();
    m_createTimeMap.clear();
    m_modifyTimeMap.clear();
    m_accessTimeMap.clear();
    // What was kept for the nodes (the volumes a loaded result's compressed files read through) goes.
    if (m_users) m_users->ResultsCleared();
    SetProgressInfo(_PROGRESS_INFO{});
}

// --- KXUIOperation ---

int KXUIScan::UpdateProgress(_PROGRESS_INFO* record) {
    if (!TakeProgressRecord(record)) return 0;
    if (record->status == PROGRESS_FINISHED) {
        // Kept before the scan is seen ended: the windows ask for it as soon as it is.
        NoteScanFailure(u64(record->errorCode));
        {
            Hold hold(Mutex());
            // A finished record ends the scan unless volumes of a whole-disk quick scan remain.
            if (m_remainingVolumes.load() <= 0 || GetStatus() == OP_STOP_REQUESTED) {
                m_remainingVolumes.store(0);
                SetStatus(OP_IDLE);
            }
        }
        m_refresh.Notify(1);
        EngineDebug("=====Scan Progress finished!=====");
    }
    SetNeedUIUpdate(1);
    return 0;
}

int KXUIScan::IsOpTreeFinished() {
    return OpTreeFlag();
}

void KXUIScan::SetOpTreeFinished(int finished) {
    SetOpTreeFlag(finished);
    if (finished) m_refresh.DeliverPending();
}

// --- IDrirectoryTree ---

void KXUIScan::CreateTimeMapByFileNode(TimeMap& map, IFileNode* node, bool creation) {
    if (!node) return;
    const _FILETIME time = creation ? node->GetCreationTime() : node->GetModificationTime();
    if (time == 0) return;
    int year = 0, month = 0;
    KXCPPPublic::instance().GetYearMonthByFileTime(&year, &month, time);
    map[year][month].push_back(node);
}

void KXUIScan::FileNode(IFileNode* node) {
    // Per node, so that the windows are never locked out for a whole batch.
    Hold hold(Mutex());
    if (node->IsDirectory()) {
        m_refreshDirectories.push_back(node);
        m_allDirectories.push_back(node);
        m_newPathNodes.push_back(node);
        m_directoryMap[node] = 0;
        return;
    }
    CreateTimeMapByFileNode(m_createTimeMap, node, true);
    CreateTimeMapByFileNode(m_modifyTimeMap, node, false);
    if (IRecoveryFilter* filter = m_filter.GetFilter()) {
        const u32 category = filter->GetNodeFileType(node);
        m_typeMap[category].push_back(node);
        m_typeNodes.push_back(node);
    }
    const i64 size = ListedFileSize(node);
    if (size > 0) m_scanFileSize.fetch_add(u64(size));
}

void KXUIScan::ShowNodes(IFileNode** nodes, u32 count, int /*lost*/) {
    if (!nodes || count == 0) return;
    u64 files = 0;
    for (u32 i = 0; i < count; ++i) {
        if (!nodes[i]) continue;
        if (!nodes[i]->IsDirectory()) ++files;
        FileNode(nodes[i]);
    }
    m_scanFileCnt.fetch_add(files);
    SetNeedUIUpdate(1);
    m_refresh.Notify(0);
}

void KXUIScan::ShowFilesystemNode(IFilesystemNode* root) {
    if (!root) return;
    const char* name = root->GetFileName();
    EngineDebug("=====ShowFileSystemNodes:%s", name ? name : "");
    if (!root->IsDirectory()) return;
    {
        Hold hold(Mutex());
        if (m_recoveryController) {
            const bool quick = m_recoveryController->thisType() == RECOVERY_CONTROLLER_DELETED;
            // A quick scan copies through its root's object. A deep scan's object of the root's type
            // (renewed with each root, as its searcher finds more volumes) only tells listed files'
            // volumes.
            const FileSystemTraits* row = quick ? nullptr : FindFileSystemTraits(root->GetSearcheType());
            IDataRecovery* recovery = quick ? m_recoveryController->GetDataRecovery(root->GetSearcheType())
                                      : row ? m_recoveryController->GetDataRecovery(row->recoveredAs)
                                            : nullptr;
            RecoveryObject object =
                recovery ? RecoveryObject(recovery, [](IDataRecovery* r) { r->Release(); }) : nullptr;
            if (quick)
                m_dataRecoveryMap[root] = object;
            else
                m_listingVolumes[u32(root->GetSearcheType())] = object;
            // A file larger than the smallest volume is looked up by its volume when listed.
            if (auto* records = dynamic_cast<CDataRecovery*>(recovery)) {
                const i64 volume = quick ? records->VolumeBytesOf(root) : records->SmallestVolumeBytes();
                const i64 bound = m_plainSizeBound.load();
                if (volume > 0 && (bound <= 0 || volume < bound)) m_plainSizeBound.store(volume);
            }
        }
        m_fileSystemNodes.push_back(root);
        m_newPathNodes.push_back(root);
    }
    SetNeedUIUpdate(1);
}

// --- Indexes ---

KXUIScan::TypeMap KXUIScan::GetTypeMap() {
    Hold hold(Mutex());
    return m_typeMap;
}

KXUIScan::TimeMap KXUIScan::GetCreateTimeMap() {
    Hold hold(Mutex());
    return m_createTimeMap;
}

KXUIScan::TimeMap KXUIScan::GetModifyTimeMap() {
    Hold hold(Mutex());
    return m_modifyTimeMap;
}

KXUIScan::TimeMap KXUIScan::GetAccessTimeMap() {
    Hold hold(Mutex());
    return m_accessTimeMap;
}

KXUIScan::TypeMap KXUIScan::GetTypeMapFrom(const IScanResults::TypeResume& from) {
    Hold hold(Mutex());
    return IScanResults::TypeTails(m_typeMap, from);
}

KXUIScan::TimeMap KXUIScan::GetCreateTimeMapFrom(const IScanResults::TimeResume& from) {
    Hold hold(Mutex());
    return IScanResults::TimeTails(m_createTimeMap, from);
}

KXUIScan::TimeMap KXUIScan::GetModifyTimeMapFrom(const IScanResults::TimeResume& from) {
    Hold hold(Mutex());
    return IScanResults::TimeTails(m_modifyTimeMap, from);
}

std::vector<IFileNode*> KXUIScan::GetTypeNode() {
    Hold hold(Mutex());
    std::vector<IFileNode*> nodes;
    nodes.swap(m_typeNodes);
    return nodes;
}

std::vector<IFileNode*> KXUIScan::KXGetNewPathNode() {
    Hold hold(Mutex());
    std::vector<IFileNode*> nodes;
    nodes.swap(m_newPathNodes);
    return nodes;
}

std::vector<IFileNode*> KXUIScan::KXGetAllPathNode() {
    Hold hold(Mutex());
    std::vector<IFileNode*> nodes(m_fileSystemNodes.begin(), m_fileSystemNodes.end());
    nodes.insert(nodes.end(), m_allDirectories.begin(), m_allDirectories.end());
    return nodes;
}

std::vector<IFilesystemNode*> KXUIScan::GetFileSystemNode() {
    Hold hold(Mutex());
    return m_fileSystemNodes;
}

void KXUIScan::RefreshAllData() {
    Hold hold(Mutex());
    m_refreshDirectories = m_allDirectories;
    for (IFileNode* folder : m_allDirectories) m_directoryMap[folder] = 0;
}

bool KXUIScan::FindRemoveData(IFileNode* node) {
    if (!node) return false;
    if (node->IsDirectory()) return true;
    Hold hold(Mutex());
    return m_directoryMap.erase(node) != 0;
}

void* KXUIScan::KXGetFileNode(IFileNode* node) {
    Hold hold(Mutex());
    const auto found = m_uiNodeMap.find(node);
    return found == m_uiNodeMap.end() ? nullptr : found->second;
}

void KXUIScan::KXSetFileNode(IFileNode* node, void* treeNode) {
    if (!node || !treeNode) return;
    Hold hold(Mutex());
    m_uiNodeMap[node] = treeNode;
}

void KXUIScan::KXResetFileNode() {
    Hold hold(Mutex());
    m_uiNodeMap.clear();
}

i64 KXUIScan::ListedFileSize(IFileNode* node) {
    if (!node) return 0;
    const i64 recorded = node->GetFileSize();
    const i64 plain = m_plainSizeBound.load();
    if (recorded <= 0 || plain <= 0 || recorded <= plain) return copyout::ListedFileSize(recorded, 0);
    // Past the smallest volume: bounded by the node's own volume where its root's object knows it,
    // by the source in any case.
    i64 holding = m_sourceBytes.load();
    if (RecoveryObject object = ListingVolumesOf(node)) {
        if (auto* records = dynamic_cast<CDataRecovery*>(object.get())) {
            const i64 volume = records->VolumeBytesOf(node);
            if (volume > 0 && (holding <= 0 || volume < holding)) holding = volume;
        }
    }
    return copyout::ListedFileSize(recorded, holding);
}

KXUIScan::RecoveryObject KXUIScan::GetFileNodeDataRecover(IFileNode* node) {
    IFilesystemNode* root = KXCPPPublic::instance().GetFileSystemNode(node);
    if (!root) return nullptr;
    Hold hold(Mutex());
    const auto found = m_dataRecoveryMap.find(root);
    return found == m_dataRecoveryMap.end() ? nullptr : found->second;
}

KXUIScan::RecoveryObject KXUIScan::ListingVolumesOf(IFileNode* node) {
    IFilesystemNode* root = KXCPPPublic::instance().GetFileSystemNode(node);
    if (!root) return nullptr;
    Hold hold(Mutex());
    const auto found = m_dataRecoveryMap.find(root);
    if (found != m_dataRecoveryMap.end()) return found->second;
    const auto volumes = m_listingVolumes.find(u32(root->GetSearcheType()));
    return volumes == m_listingVolumes.end() ? nullptr : volumes->second;
}

void KXUIScan::ReleaseDataRecovery() {
    Hold hold(Mutex());
    m_dataRecoveryMap.clear();
    m_listingVolumes.clear();
}

void KXUIScan::UnselectAllNodes() {
    // Ticks are node bits that the scan's end (ReCalTotalSize) and a search read and write under the
    // result-tree lock: a search typed as the scan ends clears them here while that worker still reads.
    SimpleLock trees(&g_lockerAddData);
    for (IFilesystemNode* root : GetFileSystemNode()) root->SetCheck(CHECKED_NONE);
}

void KXUIScan::ReCalTotalSize() {
    // A search marks nodes shown or hidden under the result-tree lock: read them under it too.
    SimpleLock trees(&g_lockerAddData);
    u64 total = 0;
    for (const auto& [category, nodes] : GetTypeMap()) {
        for (IFileNode* node : nodes) {
            if (!node || !node->IsNodeShow()) continue;
            const i64 size = ListedFileSize(node);
            if (size > 0) total += u64(size);
        }
    }
    m_scanFileSize.store(total);
}

std::string KXUIScan::GetNodeExt(IFileNode* node) {
    return KXCPPPublic::instance().GetNodeExt(node);
}

// --- Search by name ---

void KXUIScan::SetSearchKey(const char* key) {
    if (!key) return;
    Hold hold(Mutex());
    if (*key)
        m_searchKey = key;
    else
        m_searchKey.reset();
}

std::optional<std::string> KXUIScan::GetSearchKey() {
    Hold hold(Mutex());
    return m_searchKey;
}

void KXUIScan::SetSearching(int searching) {
    m_searching.store(searching);
}

int KXUIScan::IsSearching() {
    return m_searching.load();
}

bool KXUIScan::DoSearch(std::vector<IFileNode*>& found, const std::function<bool()>& stopped) {
    RefreshAllData();
    found.clear();
    const TypeMap types = GetTypeMap();
    const std::optional<std::string> key = GetSearchKey();
    for (const auto& [category, nodes] : types) {
        // A stop (a new scan is about to free these nodes, or the program ends) ends the walk.
        if (stopped && stopped()) return false;
        for (IFileNode* node : nodes) {
            if (!node) continue;
            const bool match = !key || KXCPPPublic::instance().IsStringInFileNode(key->c_str(), node);
            node->ShowNode(match ? 1 : 0);
            if (match && !node->IsDirectory()) found.push_back(node);
        }
    }
    return !(stopped && stopped());
}

// --- Plain values ---

void KXUIScan::SetScanType(int viewType) {
    m_scanType.store(viewType);
}

int KXUIScan::GetScanType() {
    return m_scanType.load();
}

int KXUIScan::IsEdiRsf() {
    return m_ediRsf.load();
}

void KXUIScan::SetEdiRsf(int flag) {
    Hold hold(Mutex());
    m_ediRsf.store(flag);
}

int KXUIScan::IsDmgRsf() {
    return m_dmgRsf.load();
}

void KXUIScan::SetDmgRsf(int flag) {
    Hold hold(Mutex());
    m_dmgRsf.store(flag);
}
