// The controller of the application: every call goes to the operations layer (KXUIController, the
// scan and the shared utilities) of the scan session it holds.
#pragma once

#include "bridge/UIController/IUIController.h"

// A forward declaration is enough because the class only stores and returns a reference to the
// session.
class ScanSession;

// A single adapter object serves the whole interface, and each override below delegates without
// caching results. Repeated calls therefore reflect the backends' current state.
class UIControllerAdapter : public IUIController {
public:
    // Holds the process's session (ScanSession::Current()), which every adapter shares.
    UIControllerAdapter();
    // Gives callers the same session the adapter reads from, so work done through it stays
    // consistent with GetTypeMap and the other scan-backed queries.
    ScanSession& Session() { return m_session; }

    // Scan status queries. Progress and counts are written through the pointer arguments by
    // KXUIController.
    bool IsScanRunning() override;
    bool IsScanWorkerAlive() override;
    bool IsPause() override;
    std::string GetScanProgress(double* percent, u64* fileCount) override;
    int GetScanType() override;
    TypeMap GetTypeMap() override;
    TimeMap GetCreateTimeMap() override;
    TimeMap GetModifyTimeMap() override;
    TypeMap GetTypeMapFrom(const TypeResume& from) override;
    TimeMap GetCreateTimeMapFrom(const TimeResume& from) override;
    TimeMap GetModifyTimeMapFrom(const TimeResume& from) override;
    std::string GetNodeExt(IFileNode* node) override;
    i64 GetListedFileSize(IFileNode* node) override;
    std::string GetPathByFileNode(IFileNode* node) override;
    std::string FormatFileTimeToString(_FILETIME time) override;
    void GetYearMonthByFileTime(int* year, int* month, _FILETIME time) override;
    std::string FilterTypeToString(u32 bit) override;
    u32 StringToFilterType(const char* text) override;

    // Device listing, image opening and scan configuration. The Set calls configure KXUIController
    // before a scan is started with one of the Do calls.
    void NotifiyDeviceInfoAfterInit(const std::string& key) override;
    void GetDeviceInfoToArray(DiskVolumeNodeData::Rows* rows) override;
    bool RefreshDeviceInfo() override;
    bool USBNotifier_init(brelvox::foundation::IDescriptorWatcher& watcher) override;
    void USBNotifier_dealloc() override;
    bool KXOpenEdiFile(const std::string& path) override;
    bool KXOpenDmgFile(const std::string& path) override;
    void initFileType() override;
    void SetRecoveryType(u32 mask) override;
    void SetViewType(int viewType) override;
    void KXSetFlag(int flag) override;
    bool DoScanWithDiskIndex(int diskIndex, int volumeIndex, const std::string& postKey) override;
    bool DoScanWithData(const DiskVolumeNodeData* row, const std::string& postKey) override;
    bool DoDeepScanWithData(const DiskVolumeNodeData* row, const std::string& postKey) override;
    bool isEdiDoDeepScanWithData(const DiskVolumeNodeData* row, const std::string& postKey) override;
    bool DoDeepScan(const std::string& postKey) override;
    void PauseOrResumeScan() override;
    void StopScan(int flag) override;
    void ResetShouldBuild() override;
    bool IsDeepScan() override;
    // The failure text is obtained from KXUIController through a Take call, whose name suggests
    // reading consumes it.
    std::string TakeScanFailure() override;
    void GetScanFileSize(u64* size, u64* count) override;
    void UnselectedAllNodes() override;
    void ReleaseDataRecovery() override;
    void GetSelectedFilesAmout(int* count, u64* size) override;
    bool IsRecoveryToSameDevice(const std::string& path) override;
    // Returns an i64 status from KXUIController; the node list pointer is opaque to the adapter.
    i64 DoRecovery(const void* nodeList, const std::string& path, const std::string& postKey) override;
    bool IsRecoveryRunning() override;
    std::string GetRecoveryProgressTotal(u64* total, u64* current, i64* code) override;
    bool IsRecoveryPaused() override;
    void PauseOrResumeRecovery() override;
    bool IsRecoveryWorkerAlive() override;
    void StopRecvoery() override;
    u64 GetRecoveridedFiles() override;
    u64 GetRecoveryFailedFiles() override;
    u64 GetRecoverySkippedFiles() override;
    u64 GetRecoveryGuessedFiles() override;
    u64 GetRecoveryFirstFailure() override;
    std::string GetRecoverySourceStopped() override;
    // statvfs: the blocks free to unprivileged users times the fragment size.
    bool GetFreeSpace(const std::string& path, u64* bytes) override;
    // That product, at most the largest u64.
    static u64 FreeBytes(u64 availableBlocks, u64 fragmentSize);
    // Tree and table state kept by KXUIController. The Refresh calls update the state of the nodes
    // passed to them.
    bool KXSetTreeNodeData(const TreeArrays* arrays) override;
    void GetScanTreeNodeData(TreeArray* array, bool clear) override;
    bool GetFileNodeToArray(std::vector<IFileNode*>* out, OpNodeData* node) override;
    size_t GetNodeChildrenCnt(const OpNodeData* node) override;
    void RefreshTimeTreeState(const TreeArray& roots, int change) override;
    void RefreshTypeTreeState(OpNodeData* node) override;
    IconImage getImageForType(const std::string& extension) override;
    void KXTableViewCellCilck() override;
    void RefreshData() override;
    void KXCleanState() override;
    bool KXCleanOpNodeSate() override;
    void KXResetTreeNodeData() override;
    // Search runs in KXUIController; its results are copied into the vector given to
    // GetSearchResultToArr.
    bool DoSearchWithString(const std::string& key, const std::string& postKey) override;
    std::string GetSearchString() override;
    void StopSearch() override;
    void GetSearchResultToArr(std::vector<IFileNode*>* out) override;
    bool KXGetIsSearching() override;
    // The save flag chooses between saving and restoring, and progress for either comes from
    // GetSaveorRestoreProgress.
    bool beginSaveOrRestoreNode(int save, const std::string& path, const std::string& imagePath) override;
    void RestorPostUIUpdate(const std::string& key, int save) override;
    void GetSaveorRestoreProgress(u64* total, u64* current, u64* code, bool saver) override;
    bool SavePathToPList(const std::string& folder) override;
    std::optional<std::string> GetSavePath() override;
    std::string GetSaveFileName() override;
    bool IsEdiRsf() override;
    // The update timestamp, network availability and system version are answered by
    // KXPublicUtilities.
    std::optional<std::string> getUpDataTimeStr() override;
    bool writeUpDataTimeStr(const std::string& stamp) override;
    bool isCanBeUseNetWork() override;
    int getSystemVersion() override;
    bool IsAppRunning() override;
    bool CloseApp() override;
    IconImage GetNSImageByFildNode(IFileNode* node) override;
    IconImage GetNSImageByFildNodeNSNumber(std::uintptr_t address) override;
    // Default arguments on virtual functions are bound by the static type. A call through
    // IUIController uses that interface's default, not this one.
    IconImage GetNSImageByNode(const OpNodeData* node, int side = IImageDecoder::kThumbnailSide) override;
    IconImage getVideoThumbFromPath(const std::string& path) override;

private:
    // A reference, not owned. Because of it, the class gets no implicit copy assignment, and every
    // copy refers to the same session.
    ScanSession& m_session;
};
