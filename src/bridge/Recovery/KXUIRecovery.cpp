#include "bridge/Recovery/KXUIRecovery.h"

#include <algorithm>

#include "bridge/Device/KXUIDeviceData.h"
#include "bridge/Device/ScannedDevice.h"
#include "bridge/Scan/KXUIScan.h"
#include "bridge/Utilities/KXCPPPublic.h"
#include "engine/Common/CatchExeception.h"
#include "engine/Common/FileSystemTraits.h"
#include "engine/DataRecovery/CopyOut.h"
#include "engine/DataRecovery/DataRecovery.h"
#include "engine/DataRecovery/IDataRecovery.h"
#include "engine/DataRecovery/SourceAnswers.h"
#include "engine/RecoveryController/IRecoveryController.h"
#include "engine/StorageDevice/IStorageDevice.h"
#include "engine/Utility/IFileNode.h"

namespace {

KXUIRecovery::RecoveryObject Shared(IDataRecovery* recovery) {
    if (!recovery) return nullptr;
    return KXUIRecovery::RecoveryObject(recovery, [](IDataRecovery* r) { r->Release(); });
}

}  // namespace

KXUIRecovery::KXUIRecovery(KXUIScan& scan, KXUIDeviceData& devices) : m_scan(scan), m_devices(devices) {
    ResetParam();
}

KXUIRecovery::~KXUIRecovery() = default;

// --- Table ---

void KXUIRecovery::ResetParam() {
    const u32 status = GetStatus();
    // A running or paused recovery reads the table and its totals: they stay as they are.
    if (status == OP_RUNNING || status == OP_PAUSED) return;
    m_currentNode.store(nullptr);
    {
        std::lock_guard<std::mutex> hold(m_tableMutex);
        m_controller = nullptr;
    }
    InitDataRecoveryController();
    m_totalSize.store(0);
    m_recoveredSize.store(0);
    m_totalFiles.store(0);
    SetNeedUIUpdate(0);
    SetProgressInfo(_PROGRESS_INFO{});
}

void KXUIRecovery::InitDataRecoveryController() {
    std::lock_guard<std::mutex> hold(m_tableMutex);
    if (!m_controller) m_controller = m_scan.GetRecoveryController();
    if (!m_controller) return;
    m_table.clear();
    m_deepTable = 0;
    // A quick scan copies through the objects of its partition roots: the table (one 4 MiB buffer per
    // object) is made for deep scans only.
    if (m_controller->thisType() == RECOVERY_CONTROLLER_DELETED) return;
    // A type copied by another type's searcher (raw by tag) gets an object of that searcher of its own.
    for (const FileSystemTraits* row : AllFileSystemTraits()) {
        if (RecoveryObject object = Shared(m_controller->GetDataRecovery(row->recoveredAs)))
            m_table[row->type] = object;
    }
    if (m_scan.IsDeepScan()) m_deepTable = 1;
}

void KXUIRecovery::ReleaseDataRecovery() {
    std::map<u32, RecoveryObject> released;
    {
        std::lock_guard<std::mutex> hold(m_tableMutex);
        released.swap(m_table);
        m_controller = nullptr;
        m_deepTable = 0;
    }
    // A running walk keeps the object it copies with until it is done with it.
}

bool KXUIRecovery::CheckWhetherNeedReset() {
    std::lock_guard<std::mutex> hold(m_tableMutex);
    return m_table.empty();
}

KXUIRecovery::RecoveryObject KXUIRecovery::GetDataRecoveryByType(u32 searcherType) {
    std::lock_guard<std::mutex> hold(m_tableMutex);
    const auto found = m_table.find(searcherType);
    return found == m_table.end() ? nullptr : found->second;
}

void KXUIRecovery::EnsureTable() {
    bool refill = false;
    {
        std::lock_guard<std::mutex> hold(m_tableMutex);
        const IRecoveryController* current = m_scan.GetRecoveryController();
        refill = !m_controller || m_controller != current || (m_scan.IsDeepScan() && m_deepTable == 0);
        if (refill) {
            m_controller = nullptr;
            m_table.clear();
        }
    }
    if (refill) InitDataRecoveryController();
}

// --- Settings ---

void KXUIRecovery::SetRecoveryPath(const char* path) {
    std::lock_guard<std::mutex> hold(m_pathMutex);
    m_recoveryPath = path ? path : "";
}

std::string KXUIRecovery::GetSourceStoppedReason() {
    std::lock_guard<std::mutex> hold(m_sourceMutex);
    return m_sourceStopped;
}

std::string KXUIRecovery::GetRecoveryPath() {
    std::lock_guard<std::mutex> hold(m_pathMutex);
    return m_recoveryPath;
}

bool KXUIRecovery::RecoveryPathIsSameDevice(const char* path) {
    if (!path) return false;
    return !ScannedDeviceProblem(m_scan.GetResultStorage(), path).empty();
}

// --- The walk ---

KXUIRecovery::RecoveryObject KXUIRecovery::ObjectFor(IFileNode* node) {
    IRecoveryController* controller = nullptr;
    {
        std::lock_guard<std::mutex> hold(m_tableMutex);
        controller = m_controller;
    }
    if (!controller) return nullptr;
    if (controller->thisType() != RECOVERY_CONTROLLER_DELETED)
        return GetDataRecoveryByType(KXCPPPublic::instance().GetNodeSearcheType(node));
    return m_scan.GetFileNodeDataRecover(node);
}

void KXUIRecovery::CountFailure(u64 code) {
    m_failedFiles.fetch_add(1);
    u64 none = 0;
    m_firstFailure.compare_exchange_strong(none, code ? code : kCannotMakeDestination);
}

KXUIRecovery::Outcome KXUIRecovery::RecoverNode(IFileNode* node, copyout::Writer& writer, u64& code) {
    RecoveryObject object = ObjectFor(node);
    if (!object) return Outcome::kSkipped;
    if (KXCPPPublic::instance().GetNodeSearcheType(node) == SEARCHER_NONE) return Outcome::kSkipped;
    const std::string destination = GetRecoveryPath();
    if (auto* concrete = dynamic_cast<CDataRecovery*>(object.get())) concrete->SetDestinationRoot(destination.c_str());
    const std::optional<RecoveryPlace> place = RecoveryPlaceOfNode(node, destination, m_folders);
    if (!place) {
        code = kCannotMakeDestination;
        return Outcome::kFailed;
    }
    m_currentNode.store(node);
    m_lastPosition.store(0);
    const copyout::Outcome copied = writer.Copy(place->folderFd(), place->parts(), node, *object, this);
    switch (copied.status) {
        case copyout::Status::kCopied:
        case copyout::Status::kCopiedUnreadable: return copied.guessed ? Outcome::kGuessed : Outcome::kCopied;
        case copyout::Status::kStopped: return Outcome::kStopped;
        case copyout::Status::kFailed: break;
    }
    // A deleted file whose clusters live files hold now has no bytes of its own left: it is not copied,
    // and that is no read failure.
    if (copied.failure == copyout::Failure::kClustersInUse) return Outcome::kSkipped;
    switch (copied.failure) {
        case copyout::Failure::kNoReader: code = kNoReader; break;
        case copyout::Failure::kUnreadable:
        case copyout::Failure::kNothingReadable: code = kUnreadableData; break;
        case copyout::Failure::kClose: code = kCannotCloseDestination; break;
        case copyout::Failure::kWrite:
        case copyout::Failure::kCopy: code = copied.code; break;
        default: code = kCannotMakeDestination; break;
    }
    return Outcome::kFailed;
}

u64 KXUIRecovery::DoRecovery() {
    m_recoveredSize.store(0);
    m_lastPosition.store(0);
    m_copiedFiles.store(0);
    m_failedFiles.store(0);
    m_skippedFiles.store(0);
    m_guessedFiles.store(0);
    m_firstFailure.store(0);
    {
        std::lock_guard<std::mutex> hold(m_sourceMutex);
        m_sourceStopped.clear();
    }
    KXUIScan& scan = m_scan;
    scan.SetCurrentScanRecoveryCnt(scan.GetCurrentScanRecoveryCnt() + 1);
    EnsureTable();
    // The scanned devices stay open for the copy's length, not a read at a time.
    const HeldDevices held(m_devices.DevicesReadFor(scan.GetResultStorage()));

    // What the scanned device reads, asked whether it still answers after a file it could not read.
    IStorageDevice* source = scan.GetResultStorage();
    const std::string sourcePath = ScannedSourcePath(source);
    const u32 sectorSize = source ? source->GetSectorSize() : 0;
    const i64 sectors = source ? source->GetTotalSectors() : 0;
    bool sourceGone = false;

    const KXUIScan::TypeMap types = scan.GetTypeMap();
    // Only whole copies stay: a file whose data could only partly be read counts as failed.
    copyout::Writer writer(copyout::PartlyRead::kRemove);
    for (const auto& [category, nodes] : types) {
        if (sourceGone || !Continued()) break;
        for (IFileNode* node : nodes) {
            if (!Continued()) break;
            if (!node || !node->IsNodeShow() || node->GetCheckedStatus() != CHECKED_ALL) continue;
            u64 code = result::kSuccess;
            switch (RecoverNode(node, writer, code)) {
                case Outcome::kCopied: m_copiedFiles.fetch_add(1); break;
                case Outcome::kGuessed: m_guessedFiles.fetch_add(1); break;
                case Outcome::kFailed: CountFailure(code); break;
                case Outcome::kSkipped: m_skippedFiles.fetch_add(1); break;
                case Outcome::kStopped: break;
            }
            // A file with bytes that could not be read: a bad sector, or a source that no longer
            // answers (a disk unplugged, a mount's server gone), after which every file would fail the
            // same way. Asked of the source itself; when it is gone the walk ends here.
            std::string reason;
            if (code == kUnreadableData && !sourcePath.empty() &&
                !copyout::SourceAnswers(sourcePath, sectorSize, sectors, reason)) {
                std::lock_guard<std::mutex> hold(m_sourceMutex);
                m_sourceStopped = reason.empty() ? "no answer" : reason;
                sourceGone = true;
                break;
            }
        }
    }
    if (sourceGone)
        CatchExeception::Instance()->WriteLog("========Recovery: the source stopped answering (%s)==========\n",
                                              GetSourceStoppedReason().c_str());
    m_currentNode.store(nullptr);
    StoreEndRecord();
    SetNeedUIUpdate(1);
    SetStatus(OP_IDLE);
    CatchExeception::Instance()->WriteLog("========Recovery finished!==========\n");
    return m_firstFailure.load();
}

void KXUIRecovery::StoreEndRecord() {
    _PROGRESS_INFO end{};
    end.status = PROGRESS_FINISHED;
    end.total = m_totalSize.load();
    end.current = m_recoveredSize.load();
    end.errorCode = i64(m_firstFailure.load());
    SetProgressInfo(end);
}

int KXUIRecovery::UpdateProgress(_PROGRESS_INFO* record) {
    if (!record) return 1;
    // A file's copy reports its own position: only what it moved forward counts.
    const u64 last = m_lastPosition.exchange(record->current);
    if (record->current > last) m_recoveredSize.fetch_add(record->current - last);
    _PROGRESS_INFO stored{};
    stored.status = record->status;
    stored.total = m_totalSize.load();
    stored.current = m_recoveredSize.load();
    stored.errorCode = record->errorCode;
    SetProgressInfo(stored);
    if ((u64(record->errorCode) & 0xFFFFFFFFu) == kWaitForUser) {
        // The copy waits inside Continued() until the user resumes or stops; a stop already asked
        // for stays a stop.
        std::lock_guard<std::recursive_mutex> hold(Mutex());
        if (GetStatus() == OP_RUNNING) SetStatus(OP_PAUSED);
    }
    SetNeedUIUpdate(1);
    return 0;
}
