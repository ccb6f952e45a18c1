/*
 * Forwards each controller call to a part of the current session (the device model, scan, filter
 * or recovery) and starts scans and recoveries on workers. The scan and recovery workers sit in
 * one shared KXUIWorkers record, guarded by its mutex. A start waits briefly for a worker whose
 * operation has ended, refuses while either worker is alive, and joins the returned one. It then
 * empties the trees and managers, marks the status running and dispatches. Running queries read
 * the status values OP_RUNNING, OP_PAUSED and OP_STOP_REQUESTED, and scan progress becomes an
 * extrapolated remaining time.
 */
#include "bridge/Controller/KXUIController.h"
#include "bridge/Controller/KXUIControllerState.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "bridge/Device/DmgImage.h"
#include "bridge/Device/KXUIDeviceData.h"
#include "bridge/Dispatch/Dispatch.h"
#include "bridge/Dispatch/ResultTreeArrays.h"
#include "bridge/Filter/KXUIFilter.h"
#include "bridge/Notify/CProgressNotify.h"
#include "bridge/Recovery/KXUIRecovery.h"
#include "bridge/ResultTree/KXTimeMgr.h"
#include "bridge/ResultTree/KXTypeMgr.h"
#include "bridge/Scan/KXUIScan.h"
#include "bridge/Utilities/Clock.h"
#include "bridge/Utilities/KXUIPublic.h"
#include "engine/Common/CatchExeception.h"
#include "engine/Common/FileTypeManager.h"
#include "engine/Common/Locks.h"
#include "engine/Common/MessageCenter.h"
#include "engine/Common/ResultCode.h"
#include "engine/Common/ResultTreeLock.h"
#include "engine/Common/FileSystemTraits.h"
#include "engine/RecoveryController/RecoveryControllerCodes.h"
#include "engine/StorageDevice/UnreadableSectors.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Localization.h"
#include "engine/Utility/IFileNode.h"

namespace {

// How long a re-enumeration waits for a stopped scan's worker.
constexpr std::chrono::seconds kRefreshWait{30};
// How long a new scan waits for the worker of a scan that has ended to return.
constexpr std::chrono::seconds kUnwindWait{5};
// How long a recovery waits for the worker of a scan that has ended: it is only returning (its totals,
// its event delivery), and the window offers the recovery as soon as the scan says it ended.
constexpr std::chrono::seconds kEndedScanWait{10};

// The workers of the current session.
KXUIWorkers& Workers() {
    // The workers live in the controller's state, so the scan and recovery helpers below read and
    // replace the same two slots.
    return KXUIController::State().workers;
}

// A null slot, where no worker was ever started, counts as not alive; a worker that has returned
// but was not joined yet counts as not alive too.
bool IsAlive(const std::shared_ptr<Worker>& worker) {
    return worker && !worker->HasReturned();
}

// The pointer is copied under the mutex, so the caller can wait on the worker after the lock is
// released while its copy keeps the worker object alive.
std::shared_ptr<Worker> ScanWorker() {
    KXUIWorkers& workers = Workers();
    std::lock_guard<std::mutex> hold(workers.mutex);
    return workers.scan;
}

std::shared_ptr<Worker> RecoveryWorker() {
    KXUIWorkers& workers = Workers();
    std::lock_guard<std::mutex> hold(workers.mutex);
    return workers.recovery;
}

// The scan worker: the engine's event delivery runs around the scan, with one receiver turning bad
// sectors into notifications.
void DoScanFn(KXUIScan& scan, IStorageDevice* device) {
    // Delivery is started before the receiver exists and stopped before it is freed, so engine
    // events during the scan find it in place.
    CMessageCenter::Instance()->StartReceiveMessage();
    auto receiver = std::make_unique<CProgressNotify>();
    // Totals are recomputed on the worker after DoScan returns, which is why a scan can report its
    // end while its worker is still busy.
    scan.DoScan(device, nullptr);
    scan.ReCalTotalSize();
    // Delivery stops first: then no event is inside the receiver when it is freed.
    CMessageCenter::Instance()->StopReceiveMessage();
    receiver.reset();
}

// deep is 0 for a quick scan and 1 for a deep one; a null row answers false before the scan's mode
// is touched.
bool StartScanOfRow(const DiskVolumeNodeData* row, int deep, const std::string& postKey, void* target) {
    if (!row) return false;
    CurrentSession().scan.SetDeepScan(deep);
    return KXUIController::DoScanWithDiskIndex(row->diskIndex(), row->volumeIndex(), postKey, target);
}

}  // namespace

// --- Devices ---

void KXUIController::NotifiyDeviceInfoAfterInit(const std::string& key) {
    KXUIDeviceData& model = CurrentSession().devices;
    // Once enumerated, the key is posted at once and nothing is enumerated again.
    if (model.GetInitState() == KXUIDeviceData::kReady) {
        KXUIPublic::NotifyMainThread(key);
        return;
    }
    // One enumeration at a time: a request while one runs posts nothing.
    if (!model.BeginInit()) return;
    KXUIPublic::NotifyMainThreadByPostKey(key, [] { InitDeviceInfoInBgThread(); });
}

void KXUIController::InitDeviceInfoInBgThread() {
    CurrentSession().devices.InitDeviceInfo();
}

// A null output does nothing; child rows are attached only when a record has sub-volumes.
void KXUIController::GetDeviceInfoToArray(DiskVolumeNodeData::Rows* rows) {
    if (!rows) return;
    std::vector<_DiskVolumeData> records;
    CurrentSession().devices.GetAllDeviceInfo(records);
    for (const _DiskVolumeData& record : records) {
        auto row = std::make_shared<DiskVolumeNodeData>(&record);
        if (!record.subVolumes.empty()) {
            DiskVolumeNodeData::Rows volumes;
            for (const _DiskVolumeData& volume : record.subVolumes)
                volumes.push_back(std::make_shared<DiskVolumeNodeData>(&volume));
            row->setSubNode(std::move(volumes));
        }
        rows->push_back(std::move(row));
    }
}

bool KXUIController::RefreshDeviceInfo() {
    KXUISessionParts& session = CurrentSession();
    KXUIScan& scan = session.scan;
    // Flag 1 asks the scan to stop without building the result tree, and the request goes out
    // before the wait so the worker can wind down.
    scan.StopOperation(1);
    // The wait happens only for a live worker; on a timeout the device model stays untouched
    // because the scan may still be reading a device from it.
    if (auto worker = ScanWorker(); IsAlive(worker) && !worker->WaitForReturn(kRefreshWait, BridgeClock())) {
        CatchExeception::Instance()->WriteLog("RefreshDeviceInfo: the scan did not stop; the devices stay as they are\n");
        return false;
    }
    KXUIDeviceData& model = session.devices;
    // The model is emptied and enumerated again on the calling thread, not in the background.
    model.Clear();
    model.InitDeviceInfo();
    scan.SaveScanSorage(nullptr);
    return true;
}

bool KXUIController::KXOpenEdiFile(const std::string& path) {
    return CurrentSession().devices.KXOpenEdiFileImp(path.c_str());
}

bool KXUIController::KXOpenDmgFile(const std::string& path) {
    CDMGDeviceInfoStruct record;
    // Zeroing first leaves both strings NUL-terminated: the name copy stops one byte short of its
    // field, and the path check below does the same for the path.
    std::memset(&record, 0, sizeof record);
    // The record keeps the path whole or not at all: a cut path would open another file.
    if (path.empty() || path.size() > sizeof record.path - 1) {
        CatchExeception::Instance()->WriteLog("disk image refused: its path is empty or longer than %zu bytes\n",
                                              sizeof record.path - 1);
        return false;
    }
    // The record reaches ParseDmgFile with a 512-byte sector size, the file name and the full path
    // already set.
    record.sectorSize = 512;
    const size_t slash = path.find_last_of('/');
    // "/a/b.dmg" gives the name "b.dmg"; a path without a slash is its own name. A long name is
    // cut to its field, unlike the path.
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::memcpy(record.name, name.data(), std::min(name.size(), sizeof record.name - 1));
    std::memcpy(record.path, path.data(), path.size());
    // A parse failure refuses the image before the device model sees it.
    if (!ParseDmgFile(path.c_str(), &record)) return false;
    return CurrentSession().devices.KXOpenDmgFileImp(path.c_str(), record);
}

// --- Set-up ---

void KXUIController::initFileType() {
    std::map<int, std::string> lists;
    KXTypeMgr& types = CurrentSession().types();
    // Keys 1 to 32 are the six single bits; a category without a type string gets an empty list,
    // so the engine always receives six keys.
    for (u32 bit : {1u, 2u, 4u, 8u, 16u, 32u}) lists[int(bit)] = types.getTypeString(bit).value_or("");
    CFileTypeManager::Initialze(lists);
}

void KXUIController::SetRecoveryType(u32 mask) {
    CurrentSession().filter.ResetFilter(mask);
}

void KXUIController::SetViewType(int viewType) {
    CurrentSession().scan.SetScanType(viewType);
}

void KXUIController::KXSetFlag(int flag) {
    CurrentSession().scan.SetAddDataFlag(flag);
}

// --- Scans ---

bool KXUIController::DoScanWithDiskIndex(int diskIndex, int volumeIndex, const std::string& postKey, void* target) {
    KXUISessionParts& session = CurrentSession();
    KXUIScan& scan = session.scan;
    KXUIWorkers& workers = Workers();
    // A scan whose end has come may still be unwinding on its worker (its totals, its message centre),
    // and the windows offer the next scan as soon as the end arrives: the worker is given a moment to
    // return. Refused, the start left a window waiting for a scan that never began.
    if (std::shared_ptr<Worker> previous = ScanWorker(); IsAlive(previous) && scan.IsOperationExit()) {
        SystemClock clock;
        previous->WaitForReturn(kUnwindWait, clock);
    }
    // The lock is held from the check to storing the new worker, so two calls cannot both pass the
    // check and start.
    std::lock_guard<std::mutex> hold(workers.mutex);
    // Never two workers: a stopped scan starts again only once its worker has returned, and a running
    // recovery reads the results a new scan would free.
    if (IsAlive(workers.scan) || IsAlive(workers.recovery)) return false;
    // A stop request whose worker has returned is turned back to idle before the exit check.
    if (scan.GetStatus() == OP_STOP_REQUESTED) scan.SetStatus(OP_IDLE);
    if (!scan.IsOperationExit()) return false;
    IStorageDevice* device = session.devices.GetStorageByDiskVolumeIndex(diskIndex, volumeIndex);
    if (!device) return false;
    // A worker that has returned is still joined before its slot is replaced, and the registry
    // then joins any other returned workers.
    if (workers.scan) {
        workers.scan->Join();
        WorkerRegistry::Instance().JoinReturned();
    }

    // A search of the result that goes ends first (it marks the nodes the scan frees); then the trees
    // are emptied here, on the main thread, where they are read.
    EndSearchForNewResult();
    {
        // The trees are reset under g_lockerAddData, the lock a refresh holds while rebuilding
        // them.
        SimpleLock trees(&g_lockerAddData);
        session.rebuilt().Reset();
    }
    session.types().clear();
    session.times.clear();
    session.scan.Refresh().ResetClock();
    scan.ClearData();
    // The status turns to running before the dispatch, so IsScanRunning is true as soon as this
    // call returns. A failed dispatch puts it back to idle and answers false.
    scan.SetStatus(OP_RUNNING);
    workers.scan = dispatch::DoOperation([device, &scan] { DoScanFn(scan, device); }, &scan, postKey, false);
    if (!workers.scan) {
        scan.SetStatus(OP_IDLE);
        return false;
    }
    return true;
}

bool KXUIController::DoScanWithData(const DiskVolumeNodeData* row, const std::string& postKey, void* target) {
    return StartScanOfRow(row, 0, postKey, target);
}

bool KXUIController::DoDeepScanWithData(const DiskVolumeNodeData* row, const std::string& postKey, void* target) {
    return StartScanOfRow(row, 1, postKey, target);
}

bool KXUIController::isEdiDoDeepScanWithData(const DiskVolumeNodeData* row, const std::string& postKey,
                                             void* target) {
    return StartScanOfRow(row, 1, postKey, target);
}

bool KXUIController::DoDeepScan(void* target, const std::string& postKey) {
    KXUISessionParts& session = CurrentSession();
    IStorageDevice* device = session.scan.GetSavedStorage();
    if (!device) return false;
    i32 disk = -1, volume = -1;
    // Index -1 means the saved device is no longer in the model.
    if (!session.devices.GetDiskVolumeIndexByStorage(device, &disk, &volume) || disk == -1) return false;
    session.scan.SetDeepScan(1);
    return DoScanWithDiskIndex(disk, volume, postKey, target);
}

void KXUIController::PauseOrResumeScan() {
    CurrentSession().scan.PauseOrResumeOperation();
}

void KXUIController::StopScan(int flag) {
    CurrentSession().scan.StopOperation(flag);
}

void KXUIController::ResetShouldBuild() {
    CurrentSession().scan.SetShouldBuildTree(1);
}

bool KXUIController::IsScanRunning() {
    // A requested stop still counts as running, because the worker may be winding down.
    const u32 status = CurrentSession().scan.GetStatus();
    return status == OP_RUNNING || status == OP_PAUSED || status == OP_STOP_REQUESTED;
}

bool KXUIController::IsPause() {
    return CurrentSession().scan.GetStatus() == OP_PAUSED;
}

bool KXUIController::IsDeepScan() {
    return CurrentSession().scan.IsDeepScan() != 0;
}

namespace {

// The key of the failure a scan ended with, or "".
std::string ScanFailureKey(u64 code) {
    // A success code gives an empty key and writes no log.
    if (!result::IsFailure(code)) return {};
    CatchExeception::Instance()->WriteLog("the scan ended with code 0x%016llx\n", static_cast<unsigned long long>(code));
    // The size-change kind is checked before any file system is asked for a description.
    if (result::KindOf(code) == controllercode::kSourceChangedSizeKind) return "SCAN_SOURCE_CHANGED_SIZE";
    // The file system whose module failed says which message fits, if any.
    if (FailureText text; DescribeFileSystemFailure(code, &text) && text.messageKey) return text.messageKey;
    return {};
}

}  // namespace

std::string KXUIController::TakeScanFailure() {
    KXUIScan& scan = CurrentSession().scan;
    // Both values are taken, so the failure and the lost sectors are reported once.
    const std::string key = ScanFailureKey(scan.TakeScanFailure());
    const KXUIScan::LostSectors lost = scan.TakeUnreadableSectors();
    // Without unreadable sectors only the key is answered, and it may be empty.
    if (lost.sectors <= 0) return key;
    // Sectors that could not be read: the text itself, with their count, after the failure's own.
    const std::string sectors = brelvox::foundation::StringWithFormat(
        brelvox::foundation::Localized("SCAN_SECTORS_UNREADABLE"), std::to_string(lost.sectors),
        UnreadableMebibytes(lost.sectors, lost.sectorSize));
    // The failure key is localized and separated from the sector text by a blank line.
    return key.empty() ? sectors : brelvox::foundation::Localized(key) + "\n\n" + sectors;
}

std::string KXUIController::RemainingTimeText(i64 elapsed, u64 total, u64 current) {
    // A total of 0 is treated as 1, so the division never divides by zero.
    const double percent = double(current) * 100.0 / double(total ? total : 1);
    if (elapsed < 1 || current == 0 || percent < 1) return "-:-:-";
    // 128-bit arithmetic keeps elapsed times remaining bytes from overflowing for any u64 sizes.
    const __int128 left = total > current ? __int128(total - current) : 0;
    // Example: elapsed 100, total 1000, current 200 gives 100*800/200 = 400. Since 200 is below a
    // quarter (250), the time is halved to 200, shown as "00:03:20".
    __int128 remaining = __int128(elapsed) * left / __int128(current);
    __int128 corrected = remaining;
    if (current < total / 4)
        corrected = __int128(double(remaining) * 0.5);
    else if (current < total / 2)
        corrected = __int128(double(remaining) * 0.7);
    // When scaling rounds a small estimate down to 0, as 1 halved does, the unscaled value is
    // kept.
    if (corrected > 0) remaining = corrected;
    // 101 hours is 363600 s; estimates at or above it show as unknown, which also keeps the int
    // conversion in range.
    constexpr __int128 kLimit = 101 * 3600;
    if (remaining >= kLimit) return "-:-:-";
    const int seconds = int(remaining);
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", seconds / 3600, seconds % 3600 / 60, seconds % 60);
    return text;
}

std::string KXUIController::GetScanProgress(double* percent, u64* fileCount) {
    KXUIScan& scan = CurrentSession().scan;
    const _PROGRESS_INFO record = scan.GetProgressInfo();
    if (fileCount) *fileCount = scan.GetScanFileCnt();
    // This uses the same percentage formula as RemainingTimeText, with the same guard for a total
    // of 0.
    if (percent) *percent = double(record.current) * 100.0 / double(record.total ? record.total : 1);
    return RemainingTimeText(scan.GetScanElapseTime(), record.total, record.current);
}

void KXUIController::GetScanFileSize(u64* size, u64* count) {
    KXUISessionParts& session = CurrentSession();
    if (size) *size = session.scan.GetScanFileSize();
    if (count) *count = session.scan.GetScanFileCnt();
}

void KXUIController::UnselectedAllNodes() {
    CurrentSession().scan.UnselectAllNodes();
}

bool KXUIController::IsScanWorkerAlive() {
    return IsAlive(ScanWorker());
}

// --- Recovery ---

std::vector<IFileNode*> KXUIController::GetSelectedFilesAndSize(u64* size) {
    std::vector<IFileNode*> selected;
    // Only shown nodes that are fully checked are taken, and partly checked ones are skipped.
    // *size is added to, not reset, and non-positive sizes add nothing.
    for (const auto& [category, nodes] : CurrentSession().scan.GetTypeMap()) {
        for (IFileNode* node : nodes) {
            if (!node || !node->IsNodeShow() || node->GetCheckedStatus() != CHECKED_ALL) continue;
            selected.push_back(node);
            const i64 bytes = CurrentSession().scan.ListedFileSize(node);
            if (size && bytes > 0) *size += u64(bytes);
        }
    }
    return selected;
}

void KXUIController::GetSelectedFilesAmout(int* count, u64* size) {
    KXUISessionParts& session = CurrentSession();
    u64 bytes = 0;
    const size_t files = GetSelectedFilesAndSize(&bytes).size();
    if (count) *count = int(files);
    if (size) *size = bytes;
    // The recovery's totals are stored here, so this runs before a recovery for its progress to
    // have totals.
    session.recovery.SetRecoveryTotalSize(bytes);
    session.recovery.SetRecoveryTotalFilesCnt(files);
}

bool KXUIController::IsRecoveryToSameDevice(const std::string& path) {
    return CurrentSession().recovery.RecoveryPathIsSameDevice(path.c_str());
}

i64 KXUIController::DoRecovery(const void* nodeList, const std::string& path, const std::string& postKey,
                               const void* /*object*/) {
    // Results are recovery codes as i64; 0 means started.
    if (!nodeList || path.empty()) return i64(KXUIRecovery::kBadArguments);
    KXUISessionParts& session = CurrentSession();
    KXUIRecovery& recovery = session.recovery;
    // Whatever the window checked, nothing is ever written onto the scanned device.
    if (recovery.RecoveryPathIsSameDevice(path.c_str())) return i64(KXUIRecovery::kDestinationOnScannedDevice);
    KXUIWorkers& workers = Workers();
    // The lock is held for the whole start, including up to 10 s of waiting for an ended scan.
    std::lock_guard<std::mutex> hold(workers.mutex);
    if (IsAlive(workers.scan) && session.scan.IsOperationExit())
        workers.scan->WaitForReturn(kEndedScanWait, BridgeClock());
    if (IsAlive(workers.recovery) || IsAlive(workers.scan) || !recovery.IsOperationExit())
        return i64(KXUIRecovery::kRecoveryRunning);
    if (workers.recovery) {
        workers.recovery->Join();
        WorkerRegistry::Instance().JoinReturned();
    }
    // A trailing slash is added when missing, so "/out" becomes "/out/".
    recovery.SetRecoveryPath((path.back() == '/' ? path : path + "/").c_str());
    recovery.ClearCreateDirIndex();
    recovery.SetStatus(OP_RUNNING);
    // The nodeList argument is only checked for null above and is not passed to the worker.
    workers.recovery = dispatch::DoOperation([&recovery] { recovery.DoRecovery(); }, &recovery, postKey, true);
    if (!workers.recovery) {
        recovery.SetStatus(OP_IDLE);
        return i64(KXUIRecovery::kRecoveryRunning);
    }
    return 0;
}

bool KXUIController::IsRecoveryRunning() {
    const u32 status = CurrentSession().recovery.GetStatus();
    // Unlike the scan, a requested stop does not count as running here.
    return status == OP_RUNNING || status == OP_PAUSED;
}

std::string KXUIController::GetRecoveryProgressTotal(u64* total, u64* current, i64* code) {
    KXUISessionParts& session = CurrentSession();
    const _PROGRESS_INFO record = session.recovery.GetProgressInfo();
    if (total) *total = record.total;
    if (current) *current = record.current;
    if (code) *code = record.errorCode;
    IFileNode* node = session.recovery.GetCurrentRecoveryNode();
    // A missing node or name gives "".
    const char* name = node ? node->GetFileName() : nullptr;
    return name ? name : "";
}

bool KXUIController::IsRecoveryPaused() {
    return CurrentSession().recovery.GetStatus() == OP_PAUSED;
}

void KXUIController::PauseOrResumeRecovery() {
    CurrentSession().recovery.PauseOrResumeOperation();
}

void KXUIController::StopRecvoery() {
    CurrentSession().recovery.StopOperation(1);
}

u64 KXUIController::GetRecoveridedSize() {
    return CurrentSession().recovery.GetRecoveriedFileSize();
}

u64 KXUIController::GetRecoveridedFiles() {
    return CurrentSession().recovery.GetRecoveriedFilesCnt();
}

u64 KXUIController::GetRecoveryFailedFiles() {
    return CurrentSession().recovery.GetFailedFilesCnt();
}

u64 KXUIController::GetRecoverySkippedFiles() {
    return CurrentSession().recovery.GetSkippedFilesCnt();
}

u64 KXUIController::GetRecoveryGuessedFiles() {
    return CurrentSession().recovery.GetGuessedFilesCnt();
}

u64 KXUIController::GetRecoveryFirstFailure() {
    return CurrentSession().recovery.GetFirstFailureCode();
}

std::string KXUIController::GetRecoverySourceStopped() {
    return CurrentSession().recovery.GetSourceStoppedReason();
}

int KXUIController::GetCurrentScanRecoveryCnt() {
    return int(CurrentSession().scan.GetCurrentScanRecoveryCnt());
}

void KXUIController::ReleaseDataRecovery() {
    KXUISessionParts& session = CurrentSession();
    // The results are released from both the scan and the recovery side.
    session.scan.ReleaseDataRecovery();
    session.recovery.ReleaseDataRecovery();
}

bool KXUIController::IsRecoveryWorkerAlive() {
    return IsAlive(RecoveryWorker());
}

void KXUIController::JoinWorkers() {
    // The registry's workers are joined first, then background work posted through KXUIPublic is
    // waited for.
    WorkerRegistry::Instance().JoinAll();
    KXUIPublic::WaitForBackgroundWork();
}

// The parts of the current session, which the controller's calls act on.
KXUISessionParts& CurrentSession() {
    // The session sits in the same controller state as the workers, so both reach one session.
    return KXUIController::State().session;
}
