/*
 * Runs the deep scan. StartDataRecovery makes a tree builder and one searcher for each deep-scan
 * traits row whose factory gives one, flushes the device's mounted file systems, wraps the device
 * in a fresh read-ahead cache, and gives every searcher that cache, the block size, the builder
 * and one shared bitmap. SearchData then walks the device block by block and hands each block's
 * sector range to every searcher in table order. After the pass, each searcher's EndSearch builds
 * its results. With a restore sink set, the sink gets the builder and the device instead of the
 * pass. GetDataRecovery later opens recovery on the searcher of one type.
 */
#include "engine/RecoveryController/CompleteRecoveryController.h"

#include <algorithm>

#include "engine/Common/IDirecotryTreeBuilder.h"
#include "engine/Common/IProgress.h"
#include "engine/Common/RestoreScanSinkInterface.h"
#include "engine/DataRecovery/DataRecovery.h"
#include "engine/DeviceRecords/IDeviceData.h"
#include "engine/RecoveryController/DeletedRecoveryController.h"
#include "engine/RecoveryController/RecoveryControllerCodes.h"
#include "engine/RecoveryController/SearcherFactories.h"
#include "engine/RecoveryController/SourceFlush.h"
#include "engine/StorageDevice/StorageDeviceWithCache.h"
#include "engine/Utility/TBitmap.h"
#include "engine/VolumeAnalyze/FileSystemType.h"

namespace {

void Send(IProgress* progress, u32 status, u64 total, u64 current, u64 code = 0) {
    _PROGRESS_INFO record = MakeProgressInfo(status, total, current, i64(code));
    progress->UpdateProgress(&record);
}

// True when device is a volume of one of the file systems of the mask (bits 1 << enumFILE_SYSTEM_TYPE).
bool IsVolumeOf(IStorageDevice* device, u32 fileSystems) {
    if (device->GetType() != STORAGE_DEVICE_VOLUME) return false;
    auto* data = dynamic_cast<IVolumeDeviceData*>(device->GetPrivateData());
    const CCollectedVolumeDeviceInfoStruct* record = data ? data->GetVolumeInfo() : nullptr;
    return record && record->fileSystemType < 32 && (fileSystems & (1u << record->fileSystemType)) != 0;
}

}  // namespace

// Unknown types give null, and so does a failed allocation, because nothrow new returns null
// instead of throwing.
IRecoveryController* CreateRecoveryController(_RECOVERY_CONTROLLER_TYPE type) {
    switch (type) {
        case RECOVERY_CONTROLLER_DELETED: return new (std::nothrow) CDeletedRecoveryController;
        case RECOVERY_CONTROLLER_COMPLETE: return new (std::nothrow) CCompleteRecoveryController;
        case RECOVERY_CONTROLLER_PARTITION: return new (std::nothrow) CPartitionRecoveryController;
    }
    return nullptr;
}

// Searchers are deleted before the cache they read from. The cache is ended before it is deleted.
// The builder is released, not deleted.
CCompleteRecoveryController::~CCompleteRecoveryController() {
    DeleteSearchers();
    if (m_cache) {
        m_cache->EndCache();
        delete m_cache;
    }
    if (m_builder) m_builder->Release();
    m_fileSectorMap.clear();
    delete m_bitmap;
}

void CCompleteRecoveryController::DeleteSearchers() {
    for (_SEARCHER_INFO& info : m_searchers) delete info.searcher;
    m_searchers.clear();
}

int CCompleteRecoveryController::Initialize(IRecoveryFilter* filter) {
    if (!filter) return 0;
    m_filter = filter;
    return 1;
}

// With 512-byte sectors, 0x400000 / 512 = 8192 sectors per block; with 4096-byte sectors, 1024. A
// sector size above 4 MiB makes the quotient 0, which falls back to 8192.
i64 CCompleteRecoveryController::BlockSectors(u32 sectorSize) {
    const i64 block = kBlockBytes / (sectorSize ? sectorSize : 512);
    return block ? block : 8192;
}

// A row is skipped when it has no deep factory or its factory returns null. prepareDeep gets the
// progress, the sector map that all searchers share, and whether the device is a volume of that
// row's file systems.
void CCompleteRecoveryController::CreateSearchers(IStorageDevice* device, IProgress* progress) {
    const SearcherFactories& table = Searchers();
    for (const FileSystemTraits* row : DeepScanTraits()) {
        const DeepSearcherFactory create = table.Deep(row->type);
        ICompleteFileSystemSearchController* searcher = create ? create() : nullptr;
        if (!searcher) continue;
        if (row->prepareDeep) {
            const DeepScanSetUp setUp{.progress = progress,
                                      .sectorMap = &m_fileSectorMap,
                                      .deviceIsOwnVolume = IsVolumeOf(device, row->volumeFileSystems)};
            row->prepareDeep(searcher, setUp);
        }
        m_searchers.push_back({u32(row->type), searcher, row->deepRunsEndStepAfterStop});
    }
}

u64 CCompleteRecoveryController::StartDataRecovery(IStorageDevice* device, IProgress* progress, IDrirectoryTree* tree) {
    if (!device || !progress || !tree) return controllercode::kDeepBadArguments;
    // Each run starts with a new, empty bitmap that all of its searchers share.
    delete m_bitmap;
    m_bitmap = new TBitmap;
    Send(progress, PROGRESS_RUNNING, 1, 0);
    if (m_builder) m_builder->Release();
    m_builder = CreateTreeBuilder(m_restoreSink != nullptr);
    if (!m_builder) return controllercode::kDeepNoBuilder;
    if (!m_builder->Initialize(GetDeviceDescription(device).c_str(), tree, m_filter))
        return controllercode::kDeepBuilderRefused;

    // Searchers from an earlier run are deleted before the new ones are made, so the list holds
    // only this run's searchers.
    DeleteSearchers();
    CreateSearchers(device, progress);
    if (m_searchers.empty()) return controllercode::kDeepNoSearcher;

    // A stop asked while the flush runs is seen by the pass's first look.
    FlushMountedFileSystems(device, progress);
    m_device = device;
    const i64 block = BlockSectors(device->GetSectorSize());
    if (m_cache) {
        m_cache->EndCache();
        delete m_cache;
    }
    // The cache from an earlier run is ended and deleted; each run reads through a new cache over
    // this device.
    m_cache = new CStorageDeviceWithCache(device);
    m_cache->SetBlockSize(u32(block));
    m_cache->BeginCache();
    for (_SEARCHER_INFO& info : m_searchers) {
        info.searcher->SetDevice(m_cache);
        info.searcher->SetBlockSize(int(block));
        info.searcher->SetDirecotryTreeBuilder(m_builder);
        info.searcher->SetBitmap(m_bitmap);
        // PreparetoSearch runs only when this controller runs the pass itself, that is, when no
        // sink takes over.
        if (!m_restoreSink) info.searcher->PreparetoSearch();
    }

    u64 code = result::kSuccess;
    if (m_restoreSink)
        m_restoreSink->SetDirecotryTreeBuilder(m_builder, progress, device);
    else
        code = SearchData(0, device->GetTotalSectors() - 1, progress);

    // A user stop skips the end of a searcher that files its nodes from what the pass saw (raw).
    const bool stopped = !progress->Continued();
    const int build = progress->shouldBuild();
    // EndSearch runs even when the pass returned a failure code. After a user stop, it runs only
    // for searchers marked endsAfterStop.
    for (_SEARCHER_INFO& info : m_searchers) {
        if (stopped && !info.endsAfterStop) continue;
        info.searcher->EndSearch(build);
    }
    // What was found before the source shrank is kept (the trees above); the scan says it is partial.
    if (!result::IsFailure(code) && device->SourceChangedSize()) code = controllercode::kSourceChangedSize;
    // The FINISHED record carries the code only when it is a failure; otherwise it carries 0.
    Send(progress, PROGRESS_FINISHED, 1, 1, result::IsFailure(code) ? code : 0);
    return code;
}

// The range is clamped to the device. For example, with 8192-sector blocks, first 0 and last 20000
// give blocks 0, 1 and 2, with counts 8192, 8192 and 20000 - 16384 + 1 = 3617. A range wholly past
// the end returns success without any reads.
u64 CCompleteRecoveryController::SearchData(i64 first, i64 last, IProgress* progress) {
    if (!progress || !m_cache) return controllercode::kPassBadArguments;
    if (first > last) return controllercode::kPassFirstAfterLast;
    const i64 block = BlockSectors(m_cache->GetSectorSize());
    const i64 total = m_cache->GetTotalSectors();
    first = std::clamp<i64>(first, 0, std::max<i64>(total, 0));
    if (last >= total) last = total - 1;
    if (first > last) return result::kSuccess;  // nothing of the range lies on the device
    const i64 firstBlock = first / block;
    const i64 endBlock = last / block + 1;

    // The reported total is the number of blocks plus one.
    _PROGRESS_INFO record = MakeProgressInfo(PROGRESS_FIRST_BLOCK, u64(endBlock - firstBlock + 1), 0);
    progress->UpdateProgress(&record);
    record.status = PROGRESS_RUNNING;
    u64 done = 0;
    for (i64 b = firstBlock; b < endBlock; ++b) {
        // A stop returns kSuccess, so the caller has to ask progress->Continued() to tell a stop
        // from a finished pass, as StartDataRecovery does.
        if (!progress->Continued()) return result::kSuccess;
        // The cache is told the current block before any searcher reads from it.
        m_cache->SetCurCacheBlock(b);
        const i64 start = b * block;
        const i64 count = std::min(block, last - start + 1);
        // A block wholly past the source's new end (its read met the cut, however far ahead the cache had
        // read before it) holds none of the source's bytes: the pass ends before it.
        i64 sectorsNow = 0;
        if (m_cache->SourceChangedSize(&sectorsNow) && start >= sectorsNow) return controllercode::kSourceChangedSize;
        for (_SEARCHER_INFO& info : m_searchers) info.searcher->AnalyzeBlock(start, count);
        // Files found blocks ago reach the windows even when the blocks since held none.
        if (m_builder) m_builder->BuildIfDue();
        ++done;
        _PROGRESS_INFO copy = record;
        // current is 0.8 times the blocks done, rounded down. For example, after 3 of 3 blocks the
        // record shows 2 of a total of 4.
        copy.current = u64(0.8 * double(done));
        progress->UpdateProgress(&copy);
        // Every block past the source's new end would fail to read: the pass ends before the first.
        if (m_cache->SourceChangedSize(&sectorsNow) && start + count >= sectorsNow)
            return controllercode::kSourceChangedSize;
    }
    return result::kSuccess;
}

// The bitmap is set to null after it is deleted, so the destructor's later delete of it does
// nothing.
void CCompleteRecoveryController::EndSearch(std::vector<_SEARCHER_INFO>& list, int build) {
    for (_SEARCHER_INFO& info : list) info.searcher->EndSearch(build);
    delete m_bitmap;
    m_bitmap = nullptr;
}

// The first searcher of that type in the list decides. With a sink, recovery opens the sink's
// partition for the type instead, but a searcher of the type must still be in the list. On a
// failed Initialize, the object is released and null comes back.
IDataRecovery* CCompleteRecoveryController::GetDataRecovery(_tagSearcherType type) {
    auto found = std::find_if(m_searchers.begin(), m_searchers.end(),
                              [type](const _SEARCHER_INFO& info) { return info.type == u32(type); });
    if (found == m_searchers.end() || !found->searcher) return nullptr;
    auto* recovery = new (std::nothrow) CDataRecovery;
    if (!recovery) return nullptr;
    const u64 code = m_restoreSink ? recovery->Initialize(m_restoreSink->GetSearchedPartition(type), m_device)
                                   : recovery->Initialize(found->searcher, m_device);
    if (result::IsFailure(code)) {
        recovery->Release();
        return nullptr;
    }
    return recovery;
}
