/*
 * Runs the quick scan of one intact volume. It picks the quick searcher of the volume's file
 * system, gives it a new tree builder, flushes the file systems mounted from the volume, and lets
 * the searcher read the volume. When StartDataRecovery is called again, the earlier builder and
 * searcher are moved into lists and kept alive; the destructor frees them. GetDataRecovery opens
 * recovery on the searcher of the latest run.
 */
#include "engine/RecoveryController/DeletedRecoveryController.h"

#include "engine/Common/IDirecotryTreeBuilder.h"
#include "engine/Common/IProgress.h"
#include "engine/Common/IQuickFileSystemSearchController.h"
#include "engine/Common/RestoreScanSinkInterface.h"
#include "engine/DataRecovery/DataRecovery.h"
#include "engine/DeviceRecords/IDeviceData.h"
#include "engine/RecoveryController/RecoveryControllerCodes.h"
#include "engine/RecoveryController/SearcherFactories.h"
#include "engine/RecoveryController/SourceFlush.h"
#include "engine/StorageDevice/IStorageDevice.h"
#include "engine/VolumeAnalyze/FileSystemType.h"

namespace {

void SendQuickProgress(IProgress* progress, u32 status, u64 total, u64 current) {
    _PROGRESS_INFO record = MakeProgressInfo(status, total, current);
    progress->UpdateProgress(&record);
}

// Reads the type from the device's volume data; a device without volume data, or with no volume
// info, gives FILE_SYSTEM_UNKNOWN.
u32 VolumeFileSystem(IStorageDevice* device) {
    auto* data = dynamic_cast<IVolumeDeviceData*>(device->GetPrivateData());
    const CCollectedVolumeDeviceInfoStruct* record = data ? data->GetVolumeInfo() : nullptr;
    return record ? record->fileSystemType : FILE_SYSTEM_UNKNOWN;
}

}  // namespace

CDeletedRecoveryController::~CDeletedRecoveryController() {
    delete m_searcher;
    if (m_builder) m_builder->Release();
    for (IQuickFileSystemSearchController* searcher : m_earlierSearchers) delete searcher;
    for (IDirecotryTreeBuilder* builder : m_earlierBuilders) builder->Release();
}

int CDeletedRecoveryController::Initialize(IRecoveryFilter* filter) {
    if (!filter) return 0;
    m_filter = filter;
    return 1;
}

IQuickFileSystemSearchController* CDeletedRecoveryController::CreateQuickSearcher(u32 fileSystemType) {
    const FileSystemTraits* row = QuickScanTraits(fileSystemType);
    QuickSearcherFactory create = row ? Searchers().Quick(row->type) : nullptr;
    return create ? create() : nullptr;
}

u64 CDeletedRecoveryController::StartDataRecovery(IStorageDevice* device, IProgress* progress, IDrirectoryTree* tree) {
    if (!device || !progress || !tree) return controllercode::kQuickBadArguments;
    SendQuickProgress(progress, PROGRESS_RUNNING, 1, 0);
    // A whole disk is refused before m_device, the builder or the searcher change, so the state of
    // the previous run stays as it was.
    if (device->GetType() == STORAGE_DEVICE_DISK) return controllercode::kQuickWholeDisk;
    m_device = device;
    // The earlier builder is not released here; it waits in m_earlierBuilders until the
    // destructor.
    if (m_builder) m_earlierBuilders.push_back(m_builder);
    m_builder = CreateTreeBuilder(false);
    if (!m_builder) return controllercode::kQuickNoBuilder;
    if (!m_builder->Initialize(GetDeviceDescription(device).c_str(), tree, m_filter))
        return controllercode::kQuickBuilderRefused;

    if (m_searcher) m_earlierSearchers.push_back(m_searcher);
    // When no quick searcher exists for the type, m_searcher becomes null and a FINISHED record is
    // sent before the error.
    m_searcher = CreateQuickSearcher(VolumeFileSystem(device));
    if (!m_searcher) {
        SendQuickProgress(progress, PROGRESS_FINISHED, 1, 1);
        return controllercode::kQuickNoSearcher;
    }
    m_searcher->SetDirecotryTreeBuilder(m_builder);
    // With a restore sink, the sink's code is returned, and neither the flush nor the search runs.
    if (m_restoreSink) return m_restoreSink->SetDirecotryTreeBuilder(m_builder, progress, device);
    // A stop asked while the flush runs ends the scan before any sector is read.
    if (FlushMountedFileSystems(device, progress) == kFlushGivenUp) {
        SendQuickProgress(progress, PROGRESS_FINISHED, 1, 1);
        return controllercode::kQuickStopped;
    }
    const u64 code = m_searcher->QuickSearchFiles(device, progress);
    // Reads past a new end of the source failed: what the searcher made of the rest is partial (an
    // error it reports may be that very loss).
    return device->SourceChangedSize() ? controllercode::kSourceChangedSize : code;
}

// The type argument matters only with a restore sink. Without one, recovery opens on the searcher
// of the last run, whatever the type. On failure, the object is released and null comes back.
IDataRecovery* CDeletedRecoveryController::GetDataRecovery(_tagSearcherType type) {
    auto* recovery = new (std::nothrow) CDataRecovery;
    if (!recovery) return nullptr;
    const u64 code = m_restoreSink ? recovery->Initialize(m_restoreSink->GetSearchedPartition(type), m_device)
                                   : recovery->Initialize(m_searcher, m_device);
    if (result::IsFailure(code)) {
        recovery->Release();
        return nullptr;
    }
    return recovery;
}
