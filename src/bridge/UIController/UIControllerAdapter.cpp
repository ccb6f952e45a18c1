/*
 * Implements the UI controller interface by forwarding every call to one of several backends: the
 * static functions of KXUIController (reached through the alias C), the scan of the ScanSession
 * bound at construction, the KXUIPublic, KXCPPPublic and KXPublicUtilities helpers, or the free
 * USB notifier functions. Scan, recovery, search, tree and save/restore state lives behind
 * KXUIController. Type maps, time maps, extensions, listed sizes and the scan type come from the
 * session's scan. The methods add almost no logic of their own. DoDeepScan supplies a null row,
 * IsEdiRsf turns a value into a bool, and GetFreeSpace queries statvfs itself and computes the
 * byte count with saturation.
 */
#include "bridge/UIController/UIControllerAdapter.h"

#include <sys/statvfs.h>

#include <limits>

#include "bridge/Controller/KXUIController.h"
#include "bridge/Device/USBNotifier.h"
#include "bridge/Scan/KXUIScan.h"
#include "bridge/Session/ScanSession.h"
#include "bridge/Utilities/KXCPPPublic.h"
#include "bridge/Utilities/KXPublicUtilities.h"
#include "bridge/Utilities/KXUIPublic.h"

using C = KXUIController;

// The reference is bound once, to whatever ScanSession::Current() returns at construction, and
// this adapter keeps using that session for its whole life.
UIControllerAdapter::UIControllerAdapter() : m_session(ScanSession::Current()) {}

bool UIControllerAdapter::IsScanRunning() { return C::IsScanRunning(); }
bool UIControllerAdapter::IsScanWorkerAlive() { return C::IsScanWorkerAlive(); }
bool UIControllerAdapter::IsPause() { return C::IsPause(); }
std::string UIControllerAdapter::GetScanProgress(double* percent, u64* fileCount) {
    return C::GetScanProgress(percent, fileCount);
}
int UIControllerAdapter::GetScanType() {
    // The scan type and the maps below come from the session's scan object, not from
    // KXUIController. They therefore reflect the scan this adapter's session holds.
    return m_session.Scan().GetScanType();
}
IUIController::TypeMap UIControllerAdapter::GetTypeMap() {
    return m_session.Scan().GetTypeMap();
}
IUIController::TimeMap UIControllerAdapter::GetCreateTimeMap() {
    return m_session.Scan().GetCreateTimeMap();
}
IUIController::TimeMap UIControllerAdapter::GetModifyTimeMap() {
    return m_session.Scan().GetModifyTimeMap();
}
// The resume argument is passed through unchanged, so the scan decides where building restarts.
IUIController::TypeMap UIControllerAdapter::GetTypeMapFrom(const TypeResume& from) {
    return m_session.Scan().GetTypeMapFrom(from);
}
IUIController::TimeMap UIControllerAdapter::GetCreateTimeMapFrom(const TimeResume& from) {
    return m_session.Scan().GetCreateTimeMapFrom(from);
}
IUIController::TimeMap UIControllerAdapter::GetModifyTimeMapFrom(const TimeResume& from) {
    return m_session.Scan().GetModifyTimeMapFrom(from);
}
// The size is whatever the session's scan lists for the node; the i64 result is passed back
// untouched.
i64 UIControllerAdapter::GetListedFileSize(IFileNode* node) { return m_session.Scan().ListedFileSize(node); }

std::string UIControllerAdapter::GetNodeExt(IFileNode* node) {
    return m_session.Scan().GetNodeExt(node);
}
// Path lookup and time formatting use KXUIPublic directly and do not depend on the session.
std::string UIControllerAdapter::GetPathByFileNode(IFileNode* node) { return KXUIPublic::GetPathByFileNode(node); }
std::string UIControllerAdapter::FormatFileTimeToString(_FILETIME time) {
    return KXUIPublic::FormatFileTimeToString(time);
}
void UIControllerAdapter::GetYearMonthByFileTime(int* year, int* month, _FILETIME time) {
    // KXCPPPublic::instance() is a function-local static, so every call shares one helper. A null
    // year or month pointer is skipped, and both outputs become 0 when local time conversion
    // fails.
    KXCPPPublic::instance().GetYearMonthByFileTime(year, month, time);
}
// A bit that is not in the category table yields an empty string.
std::string UIControllerAdapter::FilterTypeToString(u32 bit) { return KXCPPPublic::instance().FilterTypeToString(bit); }
// A null string or one matching no localized category title yields FILTER_OTHER.
u32 UIControllerAdapter::StringToFilterType(const char* text) {
    return KXCPPPublic::instance().StringToFilterType(text);
}

void UIControllerAdapter::NotifiyDeviceInfoAfterInit(const std::string& key) { C::NotifiyDeviceInfoAfterInit(key); }
void UIControllerAdapter::GetDeviceInfoToArray(DiskVolumeNodeData::Rows* rows) { C::GetDeviceInfoToArray(rows); }
bool UIControllerAdapter::RefreshDeviceInfo() { return C::RefreshDeviceInfo(); }
// The leading :: selects the free function USBNotifier_init. Without it, the name would resolve to
// this member and the call would recurse.
bool UIControllerAdapter::USBNotifier_init(brelvox::foundation::IDescriptorWatcher& watcher) {
    return ::USBNotifier_init(watcher);
}
// Again :: picks the free function rather than this member of the same name.
void UIControllerAdapter::USBNotifier_dealloc() { ::USBNotifier_dealloc(); }
bool UIControllerAdapter::KXOpenEdiFile(const std::string& path) { return C::KXOpenEdiFile(path); }
bool UIControllerAdapter::KXOpenDmgFile(const std::string& path) { return C::KXOpenDmgFile(path); }
void UIControllerAdapter::initFileType() { C::initFileType(); }
void UIControllerAdapter::SetRecoveryType(u32 mask) { C::SetRecoveryType(mask); }
void UIControllerAdapter::SetViewType(int viewType) { C::SetViewType(viewType); }
void UIControllerAdapter::KXSetFlag(int flag) { C::KXSetFlag(flag); }
bool UIControllerAdapter::DoScanWithDiskIndex(int diskIndex, int volumeIndex, const std::string& postKey) {
    return C::DoScanWithDiskIndex(diskIndex, volumeIndex, postKey);
}
bool UIControllerAdapter::DoScanWithData(const DiskVolumeNodeData* row, const std::string& postKey) {
    return C::DoScanWithData(row, postKey);
}
bool UIControllerAdapter::DoDeepScanWithData(const DiskVolumeNodeData* row, const std::string& postKey) {
    return C::DoDeepScanWithData(row, postKey);
}
bool UIControllerAdapter::isEdiDoDeepScanWithData(const DiskVolumeNodeData* row, const std::string& postKey) {
    return C::isEdiDoDeepScanWithData(row, postKey);
}
// Unlike DoDeepScanWithData, no device row is given here; C::DoDeepScan receives a null row.
bool UIControllerAdapter::DoDeepScan(const std::string& postKey) { return C::DoDeepScan(nullptr, postKey); }
void UIControllerAdapter::PauseOrResumeScan() { C::PauseOrResumeScan(); }
void UIControllerAdapter::StopScan(int flag) { C::StopScan(flag); }
void UIControllerAdapter::ResetShouldBuild() { C::ResetShouldBuild(); }
bool UIControllerAdapter::IsDeepScan() { return C::IsDeepScan(); }
std::string UIControllerAdapter::TakeScanFailure() { return C::TakeScanFailure(); }
void UIControllerAdapter::GetScanFileSize(u64* size, u64* count) { C::GetScanFileSize(size, count); }
void UIControllerAdapter::UnselectedAllNodes() { C::UnselectedAllNodes(); }
void UIControllerAdapter::ReleaseDataRecovery() { C::ReleaseDataRecovery(); }
void UIControllerAdapter::GetSelectedFilesAmout(int* count, u64* size) { C::GetSelectedFilesAmout(count, size); }
bool UIControllerAdapter::IsRecoveryToSameDevice(const std::string& path) { return C::IsRecoveryToSameDevice(path); }
// The node list is an opaque pointer handed on as is; its layout is known only to KXUIController.
i64 UIControllerAdapter::DoRecovery(const void* nodeList, const std::string& path, const std::string& postKey) {
    return C::DoRecovery(nodeList, path, postKey);
}
bool UIControllerAdapter::IsRecoveryRunning() { return C::IsRecoveryRunning(); }
std::string UIControllerAdapter::GetRecoveryProgressTotal(u64* total, u64* current, i64* code) {
    return C::GetRecoveryProgressTotal(total, current, code);
}
bool UIControllerAdapter::IsRecoveryPaused() { return C::IsRecoveryPaused(); }
void UIControllerAdapter::PauseOrResumeRecovery() { C::PauseOrResumeRecovery(); }
void UIControllerAdapter::StopRecvoery() { C::StopRecvoery(); }
bool UIControllerAdapter::IsRecoveryWorkerAlive() { return C::IsRecoveryWorkerAlive(); }
u64 UIControllerAdapter::GetRecoveridedFiles() { return C::GetRecoveridedFiles(); }
u64 UIControllerAdapter::GetRecoveryFailedFiles() { return C::GetRecoveryFailedFiles(); }
u64 UIControllerAdapter::GetRecoverySkippedFiles() { return C::GetRecoverySkippedFiles(); }
u64 UIControllerAdapter::GetRecoveryGuessedFiles() { return C::GetRecoveryGuessedFiles(); }
std::string UIControllerAdapter::GetRecoverySourceStopped() { return C::GetRecoverySourceStopped(); }
u64 UIControllerAdapter::GetRecoveryFirstFailure() { return C::GetRecoveryFirstFailure(); }
// An empty path returns false without calling statvfs. On any failure, bytes is set to 0 when it
// is non-null, so callers can read it either way. A null bytes pointer still gets the true/false
// answer.
bool UIControllerAdapter::GetFreeSpace(const std::string& path, u64* bytes) {
    // Value-initialised so that no field is indeterminate before statvfs fills it.
    struct statvfs info {};
    const bool known = !path.empty() && ::statvfs(path.c_str(), &info) == 0;
    // Example: with 1,000,000 available blocks and a 4096-byte fragment size, the result is
    // 4,096,000,000 bytes.
    if (bytes) *bytes = known ? FreeBytes(info.f_bavail, info.f_frsize) : 0;
    return known;
}

u64 UIControllerAdapter::FreeBytes(u64 availableBlocks, u64 fragmentSize) {
    // Both factors are widened to 128 bits before multiplying, so the product cannot wrap. For
    // instance, 2^40 blocks of 2^30 bytes is 2^70, which exceeds u64 and comes back as the largest
    // u64.
    const unsigned __int128 product = static_cast<unsigned __int128>(availableBlocks) * fragmentSize;
    return product > std::numeric_limits<u64>::max() ? std::numeric_limits<u64>::max() : u64(product);
}
bool UIControllerAdapter::KXSetTreeNodeData(const TreeArrays* arrays) { return C::KXSetTreeNodeData(arrays); }
// The clear flag goes straight to KXUIController, which decides whether the array is emptied
// first.
void UIControllerAdapter::GetScanTreeNodeData(TreeArray* array, bool clear) { C::GetScanTreeNodeData(array, clear); }
bool UIControllerAdapter::GetFileNodeToArray(std::vector<IFileNode*>* out, OpNodeData* node) {
    return C::GetFileNodeToArray(out, node);
}
size_t UIControllerAdapter::GetNodeChildrenCnt(const OpNodeData* node) { return C::GetNodeChildrenCnt(node); }
void UIControllerAdapter::RefreshTimeTreeState(const TreeArray& roots, int change) {
    C::RefreshTimeTreeState(roots, change);
}
void UIControllerAdapter::RefreshTypeTreeState(OpNodeData* node) { C::RefreshTypeTreeState(node); }
IconImage UIControllerAdapter::getImageForType(const std::string& extension) { return C::getImageForType(extension); }
void UIControllerAdapter::KXTableViewCellCilck() { C::KXTableViewCellCilck(); }
void UIControllerAdapter::RefreshData() { C::RefreshData(); }
void UIControllerAdapter::KXCleanState() { C::KXCleanState(); }
bool UIControllerAdapter::KXCleanOpNodeSate() { return C::KXCleanOpNodeSate(); }
void UIControllerAdapter::KXResetTreeNodeData() { C::KXResetTreeNodeData(); }
bool UIControllerAdapter::DoSearchWithString(const std::string& key, const std::string& postKey) {
    return C::DoSearchWithString(key, postKey);
}
std::string UIControllerAdapter::GetSearchString() { return C::GetSearchString(); }
void UIControllerAdapter::StopSearch() { C::StopSearch(); }
void UIControllerAdapter::GetSearchResultToArr(std::vector<IFileNode*>* out) { C::GetSearchResultToArr(out); }
bool UIControllerAdapter::KXGetIsSearching() { return C::KXGetIsSearching(); }
bool UIControllerAdapter::beginSaveOrRestoreNode(int save, const std::string& path, const std::string& imagePath) {
    return C::beginSaveOrRestoreNode(save, path, imagePath);
}
void UIControllerAdapter::RestorPostUIUpdate(const std::string& key, int save) { C::RestorPostUIUpdate(key, save); }
void UIControllerAdapter::GetSaveorRestoreProgress(u64* total, u64* current, u64* code, bool saver) {
    C::GetSaveorRestoreProgress(total, current, code, saver);
}
bool UIControllerAdapter::SavePathToPList(const std::string& folder) { return C::SavePathToPList(folder); }
std::optional<std::string> UIControllerAdapter::GetSavePath() { return C::GetSavePath(); }
std::string UIControllerAdapter::GetSaveFileName() { return C::GetSaveFileName(); }
bool UIControllerAdapter::IsEdiRsf() {
    // Any nonzero value from the scan counts as true.
    return m_session.Scan().IsEdiRsf() != 0;
}
// The update-time string, network check and system version come from KXPublicUtilities,
// independent of the session.
std::optional<std::string> UIControllerAdapter::getUpDataTimeStr() { return KXPublicUtilities::getUpDataTimeStr(); }
bool UIControllerAdapter::writeUpDataTimeStr(const std::string& stamp) {
    return KXPublicUtilities::writeUpDataTimeStr(stamp);
}
bool UIControllerAdapter::isCanBeUseNetWork() { return KXPublicUtilities::isCanBeUseNetWork(); }
int UIControllerAdapter::getSystemVersion() { return KXPublicUtilities::getSystemVersion(); }
bool UIControllerAdapter::IsAppRunning() { return C::IsAppRunning(); }
bool UIControllerAdapter::CloseApp() { return C::CloseApp(); }
IconImage UIControllerAdapter::GetNSImageByFildNode(IFileNode* node) { return C::GetNSImageByFildNode(node); }
// The node arrives as an integer address and is passed on without conversion.
IconImage UIControllerAdapter::GetNSImageByFildNodeNSNumber(std::uintptr_t address) {
    return C::GetNSImageByFildNodeNSNumber(address);
}
// The side argument's default lives in the declaration; here it is simply forwarded.
IconImage UIControllerAdapter::GetNSImageByNode(const OpNodeData* node, int side) { return C::GetNSImageByNode(node, side); }
IconImage UIControllerAdapter::getVideoThumbFromPath(const std::string& path) { return C::getVideoThumbFromPath(path); }
