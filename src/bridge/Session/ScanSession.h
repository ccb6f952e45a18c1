// One scan session of the operations layer: everything of the scan the windows show, in one object
// whose parts are given each other instead of reaching for the process's singletons: the file-type
// filter, the scan operation (its recovery controller and the indexes of what it found, by category
// and by year and month of creation and modification), the recovery operation (its table of
// data-recovery objects), the save and load operation, the type and date trees, and what the
// controller keeps (the result window's four arrays and the workers). It reads the devices of a device
// model, which lists the machine's devices for every session.
//
// The application's controller adapter holds the session of the process (Current()), made by the
// first adapter or by the first call of the controller (KXUIController), whose calls act on it through
// the parts it gives the controller's state; every adapter of a process holds that one, so the windows
// and a test's window side see one scan. It ends with the process, after main returns. The previews
// and the save and load read the parts of the session they are handed. A session made apart shares
// with it only the device model and the filter factory it is given, the notification centre its
// refreshes are posted on, the gate of the preview readers, the cache of the volumes that loaded HFS+
// results read through (which every scan's start empties) and the engine's process-wide tables.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "bridge/Filter/KXUIFilter.h"
#include "bridge/Preview/Previews.h"
#include "bridge/Recovery/KXUIRecovery.h"
#include "bridge/ResultTree/KXTimeMgr.h"
#include "bridge/SaveRestore/KXSaveAndRestoreNodeOperate.h"
#include "bridge/Scan/KXUIScan.h"

class IResultTreeArrays;
class KXTypeMgr;
class KXUIDeviceData;
struct KXUIControllerState;

class ScanSession {
public:
    // The session of the process; made on first use.
    static ScanSession& Current();

    // A session over the devices of a device model (which must outlive it), keeping the categories
    // through the filters of a factory (null: the engine's CreateFilter, whose filter is one for the
    // whole process).
    explicit ScanSession(KXUIDeviceData& devices, KXUIFilter::Factory filters = nullptr);
    // Only once its workers have returned. A refresh it queued and the main thread has not run yet
    // then rebuilds nothing.
    ~ScanSession();
    ScanSession(const ScanSession&) = delete;
    ScanSession& operator=(const ScanSession&) = delete;

    KXUIDeviceData& Devices() { return m_devices; }
    KXUIFilter& Filter() { return m_filter; }
    KXUIScan& Scan() { return m_scan; }
    KXUIRecovery& Recovery() { return m_recovery; }
    KXSaveAndRestoreNodeOperate& SaveAndRestore() { return m_saveAndRestore; }
    // Made on first use: its roots take the category titles of the process's controller, and it keeps
    // the icon provider, set by then.
    KXTypeMgr& Types();
    KXTimeMgr& Times() { return m_times; }
    KXUIControllerState& ControllerState() { return *m_controllerState; }
    // What a preview of this session's found files reads.
    preview::Source PreviewSource() { return {m_scan, m_filter, m_devices}; }
    // What a refresh of the scan rebuilds: the arrays a test set, else the controller's.
    IResultTreeArrays& Arrays();
    // Null restores the controller's arrays.
    void SetArrays(IResultTreeArrays* arrays) { m_arrays.store(arrays, std::memory_order_release); }

private:
    class ResultsUsers;

    KXUIDeviceData& m_devices;
    std::unique_ptr<ResultsUsers> m_users;
    KXUIFilter m_filter;
    KXUIScan m_scan;
    KXUIRecovery m_recovery;
    KXSaveAndRestoreNodeOperate m_saveAndRestore;
    KXTimeMgr m_times;
    std::once_flag m_typesMade;
    std::unique_ptr<KXTypeMgr> m_types;
    // After the scan: its tree nodes go before the scan frees the engine nodes they wrap.
    std::unique_ptr<KXUIControllerState> m_controllerState;
    std::atomic<IResultTreeArrays*> m_arrays{nullptr};
};
