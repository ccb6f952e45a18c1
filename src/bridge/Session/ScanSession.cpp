#include "bridge/Session/ScanSession.h"

#include <optional>

#include "bridge/Controller/KXUIController.h"
#include "bridge/Controller/KXUIControllerState.h"
#include "bridge/Device/KXUIDeviceData.h"
#include "bridge/Dispatch/Dispatch.h"
#include "bridge/Dispatch/ResultTreeArrays.h"
#include "bridge/Preview/NodeReaders.h"
#include "bridge/ResultTree/IIconProvider.h"
#include "bridge/ResultTree/KXTypeMgr.h"
#include "bridge/SaveRestore/LoadedVolumeCache.h"
#include "bridge/Scan/IScanResultsUsers.h"
#include "platform/foundation/FileTypeCatalogue.h"

// What the session's other parts keep of its scan's results.
class ScanSession::ResultsUsers : public IScanResultsUsers {
public:
    explicit ResultsUsers(ScanSession& session) : m_session(session) {}

    void LetGoOfResults() override { m_session.m_recovery.ReleaseDataRecovery(); }
    // The previews still reading nodes end first, and no read begins meanwhile.
    void BeginFreeing() override { m_freeing.emplace(); }
    void EndFreeing() override { m_freeing.reset(); }
    // The volumes that compressed files of a loaded result read through go with the result.
    void ResultsCleared() override { SaveRestoreResult::LoadedVolumeCache::Instance().Clear(); }
    void ScanEnded() override { m_session.m_recovery.ResetParam(); }

private:
    ScanSession& m_session;
    // Only the scan's worker, inside its scan, begins and ends the freeing.
    std::optional<preview::FreeingNodes> m_freeing;
};

ScanSession& ScanSession::Current() {
    // Ends after main returns, before the device model it reads: its scan releases the recovery
    // controller, whose read-ahead thread is joined then.
    static ScanSession session(KXUIDeviceData::instance());
    return session;
}

ScanSession::ScanSession(KXUIDeviceData& devices, KXUIFilter::Factory filters)
    : m_devices(devices),
      m_users(std::make_unique<ResultsUsers>(*this)),
      m_filter(std::move(filters)),
      m_scan(devices, m_filter),
      m_recovery(m_scan, devices),
      m_controllerState(std::make_unique<KXUIControllerState>(
          KXUISessionParts{devices, m_filter, m_scan, m_recovery, m_saveAndRestore, m_times,
                           [this]() -> KXTypeMgr& { return Types(); },
                           [this]() -> IResultTreeArrays& { return Arrays(); }})) {
    m_scan.SetResultsUsers(m_users.get());
    m_scan.Refresh().SetArrays([this] { return &Arrays(); });
}

ScanSession::~ScanSession() = default;

KXTypeMgr& ScanSession::Types() {
    std::call_once(m_typesMade, [this] {
        m_types = std::make_unique<KXTypeMgr>(nullptr, GetIconProvider(), brelvox::foundation::ReadFileTypeCatalogue());
    });
    return *m_types;
}

IResultTreeArrays& ScanSession::Arrays() {
    IResultTreeArrays* set = m_arrays.load(std::memory_order_acquire);
    return set ? *set : m_controllerState->arrays;
}

// The controller's calls act on the current session.
KXUIControllerState& KXUIController::State() {
    return ScanSession::Current().ControllerState();
}
