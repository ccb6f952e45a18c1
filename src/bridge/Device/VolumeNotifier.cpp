/*
 * Turns changes of the mount table into attach and detach notifications, and keeps an eject cache
 * of volume records. Register watches the source's descriptor, then primes the tracker with the
 * current table so those mounts are never announced; OnReadable asks the tracker for the
 * difference and posts only mounts that IsBlockDeviceMount accepts. The eject cache maps a path to
 * its record and a deadline on the bridge clock; no timer runs, and FireDueTimers drops expired
 * entries at the start of each event and cache query. A single global instance is made and dropped
 * by VolumeNotifier_init and VolumeNotifier_dealloc.
 */
#include "bridge/Device/VolumeNotifier.h"

#include <filesystem>
#include <vector>

#include "bridge/Utilities/UINotifications.h"
#include "engine/Common/DebugChannel.h"
#include "platform/foundation/UserDefaults.h"

using brelvox::disks::MountEntry;

namespace volume_notifier {

namespace {

IconDataProvider& Provider() {
    // An empty std::function until a provider is installed, so CopyIconDataForPath answers none.
    static IconDataProvider provider;
    return provider;
}

}  // namespace

void SetIconDataProvider(IconDataProvider provider) { Provider() = std::move(provider); }

std::optional<std::string> CopyIconDataForPath(const std::string& path) {
    if (!Provider() || path.empty()) return std::nullopt;
    // An empty path gives no icon without asking the provider.
    return Provider()(path);
}

VolumeInfo::VolumeInfo(const std::string& path) : m_path(path) {
    // The last component, a trailing "/" ignored; the root keeps its path as its name.
    const std::filesystem::path normal = std::filesystem::path(path + "/").lexically_normal();
    m_name = normal.parent_path().filename().string();
    // For the root the filename comes out empty, so the name falls back to the path itself.
    if (m_name.empty()) m_name = path;
}

VolumeInfo VolumeInfo::volumeInfoForMountWithPath(const std::string& path) {
    VolumeInfo info(path);
    info.m_iconData = CopyIconDataForPath(path);
    return info;
}

VolumeInfo VolumeInfo::volumeInfoForUnmountWithPath(const std::string& path) {
    // The eject badge is drawn by the window kit over the volume's icon; the data handed on here is
    // the volume's own icon.
    VolumeInfo info(path);
    info.m_iconData = CopyIconDataForPath(path);
    return info;
}

std::string VolumeInfo::description() const {
    std::string text = "{name = " + m_name + "; path = " + m_path + ";";
    // Only the presence of icon data is shown, never its bytes.
    if (m_iconData) text += " iconData = <yes>;";
    return text + "}";
}

const void* Object() {
    // The address of this static is the sender identity; the value stored there is never read.
    static const char tag = 0;
    return &tag;
}

VolumeNotifier::VolumeNotifier(brelvox::disks::IMountSource& source, brelvox::foundation::IDescriptorWatcher& watcher,
                               brelvox::foundation::NotificationCenter& centre)
    : m_source(source), m_watcher(watcher), m_centre(centre) {}

VolumeNotifier::~VolumeNotifier() {
    if (m_watch != 0) m_watcher.Unwatch(m_watch);
}

bool VolumeNotifier::Register(std::vector<VolumeInfo>* existing) {
    // Registering again keeps an existing watch; the table is read after the watch starts, so a
    // change made in between still makes the descriptor readable later.
    if (m_watch == 0) m_watch = m_watcher.Watch(m_source.Descriptor(), [this] { OnReadable(); });
    if (m_watch == 0) return false;
    const auto table = m_source.Mounts();
    m_tracker.Prime(table);
    if (existing) {
        for (const MountEntry& entry : table) {
            if (brelvox::disks::IsBlockDeviceMount(entry)) {
                existing->push_back(VolumeInfo::volumeInfoForMountWithPath(entry.mountPoint));
            }
        }
    }
    return true;
}

void VolumeNotifier::OnReadable() {
    FireDueTimers();
    const auto changes = m_tracker.Take(m_source.Mounts());
    // Unmounts go out before mounts, so a volume unmounted and remounted within one read yields a
    // detach and then an attach.
    for (const MountEntry& entry : changes.unmounted) {
        if (brelvox::disks::IsBlockDeviceMount(entry)) volumeDidUnmount(entry.mountPoint);
    }
    for (const MountEntry& entry : changes.mounted) {
        if (brelvox::disks::IsBlockDeviceMount(entry)) volumeDidMount(entry.mountPoint);
    }
}

void VolumeNotifier::volumeDidMount(const std::string&) {
    m_centre.Post(ui_notification::kRefreshAttachDevice, Object());
}

void VolumeNotifier::volumeWillUnmount(const std::string& path) {
    // An empty path is never cached.
    if (path.empty()) return;
    FireDueTimers();
    // Storing under the path replaces an earlier entry together with its deadline.
    m_ejectCache.insert_or_assign(path, Cached{VolumeInfo::volumeInfoForUnmountWithPath(path),
                                               BridgeClock().Now() + kEjectCacheLifetime});
}

void VolumeNotifier::volumeDidUnmount(const std::string& path) {
    FireDueTimers();
    m_centre.Post(ui_notification::kRefreshDetachDevice, Object());
    // The cached record is forgotten once the unmount has been announced.
    m_ejectCache.erase(path);
}

void VolumeNotifier::staleEjectItemTimerFired(const std::string& path) { m_ejectCache.erase(path); }

void VolumeNotifier::FireDueTimers() {
    const auto now = BridgeClock().Now();
    // Paths are gathered first because erasing during the range loop would invalidate the loop's
    // iterator.
    std::vector<std::string> due;
    for (const auto& [path, cached] : m_ejectCache) {
        if (cached.deadline <= now) due.push_back(path);
    }
    for (const std::string& path : due) staleEjectItemTimerFired(path);
}

bool VolumeNotifier::IsInEjectCache(const std::string& path) {
    FireDueTimers();
    return m_ejectCache.count(path) != 0;
}

size_t VolumeNotifier::EjectCacheSize() {
    FireDueTimers();
    return m_ejectCache.size();
}

std::optional<VolumeInfo> VolumeNotifier::CachedVolumeInfo(const std::string& path) {
    FireDueTimers();
    const auto found = m_ejectCache.find(path);
    if (found == m_ejectCache.end()) return std::nullopt;
    // A copy of the record is returned, so it survives later purges.
    return found->second.info;
}

}  // namespace volume_notifier

namespace {

struct Running {
    std::unique_ptr<brelvox::disks::IMountSource> source;
    std::unique_ptr<volume_notifier::VolumeNotifier> notifier;
};
// Main thread only.
Running g_volumes;

}  // namespace

bool VolumeNotifier_init(brelvox::foundation::IDescriptorWatcher& watcher,
                         std::unique_ptr<brelvox::disks::IMountSource> source,
                         brelvox::foundation::NotificationCenter* centre) {
    // Any earlier notifier is dropped first; when this call fails, none is left running.
    VolumeNotifier_dealloc();
    if (!source) {
        std::string error;
        source = brelvox::disks::CreateMountInfoSource(error);
        if (!source) {
            EngineDebug("volume notifications unavailable: %s", error.c_str());
            return false;
        }
    }
    auto notifier = std::make_unique<volume_notifier::VolumeNotifier>(
        *source, watcher, centre ? *centre : brelvox::foundation::NotificationCenter::Default());
    std::vector<volume_notifier::VolumeInfo> existing;
    if (!notifier->Register(&existing)) {
        EngineDebug("volume notifications unavailable: the mount table cannot be watched");
        return false;
    }
    if (brelvox::foundation::UserDefaults::Standard().GetBool(brelvox::foundation::defaults_key::kShowExisting,
                                                              false)) {
        for (const auto& info : existing) EngineDebug("----%s", info.description().c_str());
    }
    // The notifier refers to *source, and moving the unique_ptr leaves that object where it is, so
    // the reference stays valid.
    g_volumes.source = std::move(source);
    g_volumes.notifier = std::move(notifier);
    return true;
}

volume_notifier::VolumeNotifier* RunningVolumeNotifier() { return g_volumes.notifier.get(); }

void VolumeNotifier_dealloc() {
    // The notifier holds a reference to the source, so it is dropped first and never outlives it.
    g_volumes.notifier.reset();
    g_volumes.source.reset();
}
