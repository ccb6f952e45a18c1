/*
 * Stands in for the UI controller. Tests set its answers and state through Set calls, and the code
 * under test reads them back through the interface. Every interface call is appended to m_calls
 * with a "ui:" prefix, so a test can check which calls happened and in what order. All mutable
 * state sits behind m_mutex; hooks and preview functions are copied out under the lock and called
 * after it is released, so they may call back into this object without deadlocking on the
 * non-recursive mutex. Notifications go to the given or default notification centre on the main
 * thread, and PlayNextStep lets a test replay queued state changes and posts one step at a time.
 */
#include "support/FakeUIController.h"

#include <algorithm>
#include <utility>

#include "bridge/Utilities/KXCPPPublic.h"
#include "bridge/Utilities/KXUIPublic.h"
#include "engine/Utility/IFileNode.h"
#include "platform/foundation/NotificationCenter.h"

namespace testsupport {

// A null centre falls back to the process's default centre, so Post never needs a null check.
FakeUIController::FakeUIController(brelvox::foundation::NotificationCenter* centre)
    : m_centre(centre ? centre : &brelvox::foundation::NotificationCenter::Default()) {}

void FakeUIController::SetScanState(bool running, bool paused) {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_running = running;
    m_paused = paused;
}

void FakeUIController::SetProgress(const Progress& progress) {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_progress = progress;
}

void FakeUIController::SetScanType(int viewType) {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_viewType = viewType;
}

void FakeUIController::AddToTypeMap(u32 bit, IFileNode* node) {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_typeMap[bit].push_back(node);
}

void FakeUIController::AddToTimeMap(int keyType, int year, int month, IFileNode* node) {
    // Key type 3 fills the modification map and any other key fills the creation map; within a
    // map, months are grouped under their year.
    std::lock_guard<std::mutex> hold(m_mutex);
    (keyType == 3 ? m_modifyMap : m_createMap)[year][month].push_back(node);
}

// Files a found node under its type bit, then under the year and month of its creation time (key
// 2) and of its modification time (key 3), as the scan maps would hold it.
void FakeUIController::FileFound(IFileNode* node, u32 bit) {
    AddToTypeMap(bit, node);
    int year = 0, month = 0;
    KXCPPPublic::instance().GetYearMonthByFileTime(&year, &month, node->GetCreationTime());
    AddToTimeMap(2, year, month, node);
    KXCPPPublic::instance().GetYearMonthByFileTime(&year, &month, node->GetModificationTime());
    AddToTimeMap(3, year, month, node);
}

// Empties the type map and both time maps, which also resets what GetScanFileSize counts.
void FakeUIController::ClearMaps() {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_typeMap.clear();
    m_createMap.clear();
    m_modifyMap.clear();
}

// Steps wait in a queue until PlayNextStep takes them, first added, first played.
void FakeUIController::AddStep(Step step) {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_steps.push_back(std::move(step));
}

// Takes the oldest step and applies its state under the lock, then sends its posts and runs its
// action after releasing the lock, so observers of those posts already see the new state. An empty
// queue returns false with nothing done.
bool FakeUIController::PlayNextStep() {
    Step step;
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        if (m_steps.empty()) return false;
        step = std::move(m_steps.front());
        m_steps.pop_front();
        if (step.running) m_running = *step.running;
        if (step.paused) m_paused = *step.paused;
        if (step.progress) m_progress = *step.progress;
    }
    for (const std::string& name : step.posts) Post(name);
    if (step.action) step.action();
    return true;
}

void FakeUIController::Post(const std::string& name) {
    m_calls.Add("ui:post(" + name + ")");
    // The call is logged before the post, so the log shows the order in which notifications were
    // asked for.
    m_centre->PostOnMainThread(name, KXUIPublic::ClassObject());
}

// The query is logged before the lock is taken; the answer is whatever SetScanState or the last
// played step left.
bool FakeUIController::IsScanRunning() {
    m_calls.Add("ui:IsScanRunning");
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_running;
}

bool FakeUIController::IsPause() {
    m_calls.Add("ui:IsPause");
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_paused;
}

// Null outputs are skipped; the returned text is the remaining-time string of the last progress
// set.
std::string FakeUIController::GetScanProgress(double* percent, u64* fileCount) {
    m_calls.Add("ui:GetScanProgress");
    std::lock_guard<std::mutex> hold(m_mutex);
    if (percent) *percent = m_progress.percent;
    if (fileCount) *fileCount = m_progress.files;
    return m_progress.remaining;
}

int FakeUIController::GetScanType() {
    m_calls.Add("ui:GetScanType");
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_viewType;
}

IUIController::TypeMap FakeUIController::GetTypeMap() {
    m_calls.Add("ui:GetTypeMap");
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_typeMap;
}

IUIController::TimeMap FakeUIController::GetCreateTimeMap() {
    m_calls.Add("ui:GetCreateTimeMap");
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_createMap;
}

IUIController::TimeMap FakeUIController::GetModifyTimeMap() {
    m_calls.Add("ui:GetModifyTimeMap");
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_modifyMap;
}

i64 FakeUIController::GetListedFileSize(IFileNode* node) {
    m_calls.Add("ui:GetListedFileSize");
    return node ? std::max<i64>(node->GetFileSize(), 0) : 0;
}

std::string FakeUIController::GetNodeExt(IFileNode* node) {
    m_calls.Add("ui:GetNodeExt");
    return KXCPPPublic::instance().GetNodeExt(node);
}

std::string FakeUIController::GetPathByFileNode(IFileNode* node) {
    m_calls.Add("ui:GetPathByFileNode");
    return KXUIPublic::GetPathByFileNode(node);
}

std::string FakeUIController::FormatFileTimeToString(_FILETIME time) {
    m_calls.Add("ui:FormatFileTimeToString");
    return KXUIPublic::FormatFileTimeToString(time);
}

void FakeUIController::GetYearMonthByFileTime(int* year, int* month, _FILETIME time) {
    m_calls.Add("ui:GetYearMonthByFileTime");
    KXCPPPublic::instance().GetYearMonthByFileTime(year, month, time);
}

std::string FakeUIController::FilterTypeToString(u32 bit) {
    m_calls.Add("ui:FilterTypeToString");
    return KXCPPPublic::instance().FilterTypeToString(bit);
}

u32 FakeUIController::StringToFilterType(const char* text) {
    m_calls.Add("ui:StringToFilterType");
    return KXCPPPublic::instance().StringToFilterType(text);
}

void FakeUIController::SetDeviceRows(DiskVolumeNodeData::Rows rows) {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_rows = std::move(rows);
}

void FakeUIController::SetStartAnswer(bool started) {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_startAnswer = started;
}

void FakeUIController::SetRecoveryAnswer(i64 code) {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_recoveryAnswer = code;
}

void FakeUIController::SetSameDevice(bool same) {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_sameDevice = same;
}

void FakeUIController::SetRecoveryState(const RecoveryState& state) {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_recovery = state;
}

void FakeUIController::SetSelection(int count, u64 size) {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_selectedCount = count;
    m_selectedSize = size;
}

// Shared body of the scan and save starters. It logs the call, returns the start answer, and
// records the deep flag only when the start is accepted and a flag is given. DoScanWithDiskIndex
// passes no flag and so leaves the deep flag as it was.
bool FakeUIController::Start(const std::string& call, std::optional<bool> deep) {
    m_calls.Add("ui:" + call);
    std::lock_guard<std::mutex> hold(m_mutex);
    if (m_startAnswer && deep) m_deep = *deep;
    return m_startAnswer;
}

void FakeUIController::SetDeepScan(bool deep) {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_deep = deep;
}

void FakeUIController::SetNodeFiles(const OpNodeData* node, std::vector<IFileNode*> files) {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_nodeFiles[node] = std::move(files);
}

void FakeUIController::NotifiyDeviceInfoAfterInit(const std::string& key) {
    m_calls.Add("ui:NotifiyDeviceInfoAfterInit(" + key + ")");
    // Posts the key itself as the notification name, straight away rather than through a queued
    // step.
    m_centre->PostOnMainThread(key, KXUIPublic::ClassObject());
}

void FakeUIController::GetDeviceInfoToArray(DiskVolumeNodeData::Rows* rows) {
    m_calls.Add("ui:GetDeviceInfoToArray");
    if (!rows) return;
    std::lock_guard<std::mutex> hold(m_mutex);
    // Appends to the caller's rows rather than replacing them.
    rows->insert(rows->end(), m_rows.begin(), m_rows.end());
}

// The hook runs outside the lock and before the answer is read, so a hook may change the answer
// this same call returns.
bool FakeUIController::RefreshDeviceInfo() {
    m_calls.Add("ui:RefreshDeviceInfo");
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        hook = m_refreshDeviceHook;
    }
    if (hook) hook();
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_refreshDeviceAnswer;
}

void FakeUIController::SetRefreshDeviceAnswer(bool refreshed) {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_refreshDeviceAnswer = refreshed;
}

void FakeUIController::SetRefreshDeviceHook(std::function<void()> hook) {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_refreshDeviceHook = std::move(hook);
}

bool FakeUIController::USBNotifier_init(brelvox::foundation::IDescriptorWatcher&) {
    m_calls.Add("ui:USBNotifier_init");
    return true;
}

void FakeUIController::USBNotifier_dealloc() { m_calls.Add("ui:USBNotifier_dealloc"); }

bool FakeUIController::KXOpenEdiFile(const std::string& path) {
    m_calls.Add("ui:KXOpenEdiFile(" + path + ")");
    return true;
}

bool FakeUIController::KXOpenDmgFile(const std::string& path) {
    m_calls.Add("ui:KXOpenDmgFile(" + path + ")");
    return true;
}

void FakeUIController::initFileType() {
    m_calls.Add("ui:initFileType");
}

void FakeUIController::SetRecoveryType(u32 mask) {
    m_calls.Add("ui:SetRecoveryType(" + std::to_string(mask) + ")");
}

// Logged and stored, so a later GetScanType returns this value; SetScanType stores the same field
// without logging.
void FakeUIController::SetViewType(int viewType) {
    m_calls.Add("ui:SetViewType(" + std::to_string(viewType) + ")");
    std::lock_guard<std::mutex> hold(m_mutex);
    m_viewType = viewType;
}

void FakeUIController::KXSetFlag(int flag) {
    m_calls.Add("ui:KXSetFlag(" + std::to_string(flag) + ")");
}

bool FakeUIController::DoScanWithDiskIndex(int diskIndex, int volumeIndex, const std::string& postKey) {
    return Start("DoScanWithDiskIndex(" + std::to_string(diskIndex) + "," + std::to_string(volumeIndex) + ")");
}

bool FakeUIController::DoScanWithData(const DiskVolumeNodeData* row, const std::string& postKey) {
    // A null row returns false without logging anything.
    return row && Start("DoScanWithData", false);
}

bool FakeUIController::DoDeepScanWithData(const DiskVolumeNodeData* row, const std::string& postKey) {
    return row && Start("DoDeepScanWithData", true);
}

bool FakeUIController::isEdiDoDeepScanWithData(const DiskVolumeNodeData* row, const std::string& postKey) {
    return row && Start("isEdiDoDeepScanWithData", true);
}

bool FakeUIController::DoDeepScan(const std::string& postKey) {
    return Start("DoDeepScan", true);
}

void FakeUIController::PauseOrResumeScan() {
    m_calls.Add("ui:PauseOrResumeScan");
    std::lock_guard<std::mutex> hold(m_mutex);
    // Toggles only while a scan is running; a stopped scan stays as it was.
    if (m_running) m_paused = !m_paused;
}

void FakeUIController::StopScan(int flag) {
    m_calls.Add("ui:StopScan(" + std::to_string(flag) + ")");
}

void FakeUIController::ResetShouldBuild() {
    m_calls.Add("ui:ResetShouldBuild");
}

bool FakeUIController::IsDeepScan() {
    m_calls.Add("ui:IsDeepScan");
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_deep;
}

void FakeUIController::SetScanFailure(std::string key) {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_scanFailure = std::move(key);
}

std::string FakeUIController::TakeScanFailure() {
    m_calls.Add("ui:TakeScanFailure");
    std::lock_guard<std::mutex> hold(m_mutex);
    // Hands out the failure key once and clears it, so a second call returns an empty string until
    // a new failure is set.
    return std::exchange(m_scanFailure, std::string());
}

void FakeUIController::GetScanFileSize(u64* size, u64* count) {
    m_calls.Add("ui:GetScanFileSize");
    std::lock_guard<std::mutex> hold(m_mutex);
    u64 files = 0, bytes = 0;
    // Totals over the type map. A node filed under two bits is counted twice, and null nodes or
    // non-positive sizes add to the file count but not to the bytes.
    for (const auto& [bit, nodes] : m_typeMap) {
        for (IFileNode* node : nodes) {
            ++files;
            if (node && node->GetFileSize() > 0) bytes += u64(node->GetFileSize());
        }
    }
    if (size) *size = bytes;
    if (count) *count = files;
}

void FakeUIController::UnselectedAllNodes() {
    m_calls.Add("ui:UnselectedAllNodes");
}

void FakeUIController::ReleaseDataRecovery() {
    m_calls.Add("ui:ReleaseDataRecovery");
}

void FakeUIController::GetSelectedFilesAmout(int* count, u64* size) {
    m_calls.Add("ui:GetSelectedFilesAmout");
    std::lock_guard<std::mutex> hold(m_mutex);
    if (count) *count = m_selectedCount;
    if (size) *size = m_selectedSize;
}

bool FakeUIController::IsRecoveryToSameDevice(const std::string& path) {
    m_calls.Add("ui:IsRecoveryToSameDevice");
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_sameDevice;
}

i64 FakeUIController::DoRecovery(const void* nodeList, const std::string& path, const std::string& postKey) {
    m_calls.Add("ui:DoRecovery(" + path + ")");
    std::lock_guard<std::mutex> hold(m_mutex);
    // Keeps only the list pointer, not its contents, for LastRecoveryList.
    m_recoveryList = nodeList;
    return m_recoveryAnswer;
}

bool FakeUIController::IsRecoveryRunning() {
    m_calls.Add("ui:IsRecoveryRunning");
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_recovery.running;
}

// Fills the non-null outputs from the recovery state and returns that state's current file name.
std::string FakeUIController::GetRecoveryProgressTotal(u64* total, u64* current, i64* code) {
    m_calls.Add("ui:GetRecoveryProgressTotal");
    std::lock_guard<std::mutex> hold(m_mutex);
    if (total) *total = m_recovery.total;
    if (current) *current = m_recovery.current;
    if (code) *code = m_recovery.code;
    return m_recovery.fileName;
}

bool FakeUIController::IsRecoveryPaused() {
    m_calls.Add("ui:IsRecoveryPaused");
    std::lock_guard<std::mutex> hold(m_mutex);
    // The paused flag counts only while recovery runs.
    return m_recovery.running && m_recovery.paused;
}

void FakeUIController::PauseOrResumeRecovery() {
    m_calls.Add("ui:PauseOrResumeRecovery");
    std::lock_guard<std::mutex> hold(m_mutex);
    // Toggles only while recovery runs, as PauseOrResumeScan does for scans.
    if (m_recovery.running) m_recovery.paused = !m_recovery.paused;
}

bool FakeUIController::GetFreeSpace(const std::string& path, u64* bytes) {
    m_calls.Add("ui:GetFreeSpace(" + path + ")");
    std::lock_guard<std::mutex> hold(m_mutex);
    // With no free space set, bytes gets 0 and the call returns false.
    if (bytes) *bytes = m_freeSpace.value_or(0);
    return m_freeSpace.has_value();
}

// Read without logging, so checking it leaves the call log unchanged.
const void* FakeUIController::LastRecoveryList() {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_recoveryList;
}

void FakeUIController::SetFreeSpace(std::optional<u64> bytes) {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_freeSpace = bytes;
}

void FakeUIController::StopRecvoery() {
    m_calls.Add("ui:StopRecvoery");
}

u64 FakeUIController::GetRecoveridedFiles() {
    m_calls.Add("ui:GetRecoveridedFiles");
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_recovery.copied;
}

u64 FakeUIController::GetRecoveryFailedFiles() {
    m_calls.Add("ui:GetRecoveryFailedFiles");
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_recovery.failed;
}

u64 FakeUIController::GetRecoverySkippedFiles() {
    m_calls.Add("ui:GetRecoverySkippedFiles");
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_recovery.skipped;
}

u64 FakeUIController::GetRecoveryGuessedFiles() {
    m_calls.Add("ui:GetRecoveryGuessedFiles");
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_recovery.guessed;
}

std::string FakeUIController::GetRecoverySourceStopped() {
    m_calls.Add("ui:GetRecoverySourceStopped");
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_recovery.sourceStopped;
}

u64 FakeUIController::GetRecoveryFirstFailure() {
    m_calls.Add("ui:GetRecoveryFirstFailure");
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_recovery.firstFailure;
}

bool FakeUIController::KXSetTreeNodeData(const TreeArrays* arrays) {
    m_calls.Add("ui:KXSetTreeNodeData");
    if (!arrays) return false;
    std::lock_guard<std::mutex> hold(m_mutex);
    // Stores a copy of the arrays, readable later through Arrays.
    m_arrays = *arrays;
    return true;
}

IUIController::TreeArrays FakeUIController::Arrays() const {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_arrays;
}

void FakeUIController::GetScanTreeNodeData(TreeArray*, bool clear) {
    // Logs only whether the caller asked to clear; the array passed in is left untouched.
    m_calls.Add(std::string("ui:GetScanTreeNodeData(") + (clear ? "clear" : "keep") + ")");
}

bool FakeUIController::GetFileNodeToArray(std::vector<IFileNode*>* out, OpNodeData* node) {
    m_calls.Add("ui:GetFileNodeToArray");
    if (!out) return false;
    std::lock_guard<std::mutex> hold(m_mutex);
    const auto it = m_nodeFiles.find(node);
    *out = it == m_nodeFiles.end() ? std::vector<IFileNode*>() : it->second;
    return it != m_nodeFiles.end();
}

size_t FakeUIController::GetNodeChildrenCnt(const OpNodeData* node) {
    m_calls.Add("ui:GetNodeChildrenCnt");
    return node ? node->children().size() : 0;
}

void FakeUIController::RefreshTimeTreeState(const TreeArray&, int change) {
    m_calls.Add("ui:RefreshTimeTreeState(" + std::to_string(change) + ")");
}

void FakeUIController::RefreshTypeTreeState(OpNodeData*) {
    m_calls.Add("ui:RefreshTypeTreeState");
}

IconImage FakeUIController::getImageForType(const std::string& extension) {
    m_calls.Add("ui:getImageForType(" + extension + ")");
    return nullptr;
}

void FakeUIController::KXTableViewCellCilck() {
    m_calls.Add("ui:KXTableViewCellCilck");
}

void FakeUIController::RefreshData() {
    m_calls.Add("ui:RefreshData");
}

void FakeUIController::KXCleanState() {
    m_calls.Add("ui:KXCleanState");
}

bool FakeUIController::KXCleanOpNodeSate() {
    m_calls.Add("ui:KXCleanOpNodeSate");
    return true;
}

void FakeUIController::KXResetTreeNodeData() {
    m_calls.Add("ui:KXResetTreeNodeData");
}

bool FakeUIController::DoSearchWithString(const std::string& key, const std::string& postKey) {
    m_calls.Add("ui:DoSearchWithString(" + key + ")");
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        // A second search while one is marked running is refused without any post; StopSearch
        // clears the mark.
        if (m_searching) return false;
        m_searching = true;
        m_searchKey = key;
    }
    // Both notifications go out from inside this call, the caller's key first and then the finish
    // notice.
    Post(postKey);
    Post("DoSearchFinished");
    return true;
}

std::string FakeUIController::GetSearchString() {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_searchKey;
}

void FakeUIController::StopSearch() {
    m_calls.Add("ui:StopSearch");
    std::lock_guard<std::mutex> hold(m_mutex);
    m_searching = false;
}

void FakeUIController::GetSearchResultToArr(std::vector<IFileNode*>* out) {
    m_calls.Add("ui:GetSearchResultToArr");
    std::lock_guard<std::mutex> hold(m_mutex);
    // Appends the set results, and only once a search has stored a non-empty key.
    if (out && !m_searchKey.empty()) out->insert(out->end(), m_searchResult.begin(), m_searchResult.end());
}

void FakeUIController::SetSearchResult(std::vector<IFileNode*> files) {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_searchResult = std::move(files);
}

bool FakeUIController::KXGetIsSearching() {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_searching;
}

bool FakeUIController::beginSaveOrRestoreNode(int save, const std::string& path, const std::string& imagePath) {
    const bool started = Start("beginSaveOrRestoreNode(" + std::to_string(save) + "," + path + "," + imagePath + ")");
    std::function<void(int, const std::string&)> hook;
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        hook = m_saveStartedHook;
    }
    // The hook runs only for an accepted start, and outside the lock.
    if (started && hook) hook(save, path);
    return started;
}

void FakeUIController::SetSaveStartedHook(std::function<void(int save, const std::string& path)> hook) {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_saveStartedHook = std::move(hook);
}

void FakeUIController::RestorPostUIUpdate(const std::string& key, int save) {
    m_calls.Add("ui:RestorPostUIUpdate(" + key + "," + std::to_string(save) + ")");
}

// Not logged; answers whatever SetSaveProgress stored.
void FakeUIController::GetSaveorRestoreProgress(u64* total, u64* current, u64* code, bool /*saver*/) {
    std::lock_guard<std::mutex> hold(m_mutex);
    if (total) *total = m_saveProgress.total;
    if (current) *current = m_saveProgress.current;
    if (code) *code = m_saveProgress.code;
}

bool FakeUIController::SavePathToPList(const std::string& folder) {
    m_calls.Add("ui:SavePathToPList(" + folder + ")");
    std::lock_guard<std::mutex> hold(m_mutex);
    // The stored folder is what GetSavePath returns afterwards.
    m_savePath = folder;
    return true;
}

std::optional<std::string> FakeUIController::GetSavePath() {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_savePath;
}

std::string FakeUIController::GetSaveFileName() {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_saveFileName;
}

bool FakeUIController::IsEdiRsf() {
    m_calls.Add("ui:IsEdiRsf");
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_ediRsf;
}

void FakeUIController::SetEdiRsf(bool edi) {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_ediRsf = edi;
}

// Always false, and not logged.
bool FakeUIController::IsAppRunning() {
    return false;
}

bool FakeUIController::CloseApp() {
    m_calls.Add("ui:CloseApp");
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_closeAnswer;
}

std::optional<std::string> FakeUIController::getUpDataTimeStr() {
    m_calls.Add("ui:getUpDataTimeStr");
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_updateStamp;
}

bool FakeUIController::writeUpDataTimeStr(const std::string& stamp) {
    m_calls.Add("ui:writeUpDataTimeStr(" + stamp + ")");
    std::lock_guard<std::mutex> hold(m_mutex);
    // Stores the stamp, so a later getUpDataTimeStr returns it.
    m_updateStamp = stamp;
    return true;
}

bool FakeUIController::isCanBeUseNetWork() {
    m_calls.Add("ui:isCanBeUseNetWork");
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_networkAnswer;
}

int FakeUIController::getSystemVersion() {
    m_calls.Add("ui:getSystemVersion");
    // A fixed value, logged like the other queries.
    return 1015;
}

void FakeUIController::SetCloseAnswer(bool joined) {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_closeAnswer = joined;
}

void FakeUIController::SetNetworkAnswer(bool usable) {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_networkAnswer = usable;
}

void FakeUIController::SetUpdateStamp(std::optional<std::string> stamp) {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_updateStamp = std::move(stamp);
}

void FakeUIController::SetSaveProgress(const SaveProgress& progress) {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_saveProgress = progress;
}

void FakeUIController::SetSaveFileName(const std::string& name) {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_saveFileName = name;
}

void FakeUIController::SetPreviewImage(IconImage image) {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_previewImage = std::move(image);
}

IconImage FakeUIController::GetNSImageByFildNode(IFileNode*) {
    m_calls.Add("ui:GetNSImageByFildNode");
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_previewImage;
}

IconImage FakeUIController::GetNSImageByFildNodeNSNumber(std::uintptr_t) {
    m_calls.Add("ui:GetNSImageByFildNodeNSNumber");
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_previewImage;
}

IconImage FakeUIController::GetNSImageByNode(const OpNodeData* node, int side) {
    // A request at the default thumbnail side is logged without a size; any other side is logged
    // with its value.
    m_calls.Add(side == IImageDecoder::kThumbnailSide ? "ui:GetNSImageByNode"
                                                      : "ui:GetNSImageByNode(" + std::to_string(side) + ")");
    std::function<IconImage(const OpNodeData*)> preview;
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        // Without a preview function, every node gets the single preview image.
        if (!m_previewFunction) return m_previewImage;
        preview = m_previewFunction;
    }
    // Called outside the lock, so the function may call back into the controller.
    return preview(node);
}

void FakeUIController::SetPreviewFunction(std::function<IconImage(const OpNodeData*)> preview) {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_previewFunction = std::move(preview);
}

IconImage FakeUIController::getVideoThumbFromPath(const std::string& path) {
    m_calls.Add("ui:getVideoThumbFromPath(" + path + ")");
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_previewImage;
}

}  // namespace testsupport
