/*
 * Keeps the device model the windows show: Enumerate builds an engine enumeration of disks and
 * their volumes outside the lock, InitDeviceInfo swaps it in, and RebuildMapsLocked appends the
 * images opened from files after the enumerated disks. Lookups translate between devices and (disk
 * index, volume index) pairs under the shared lock, while enumeration, configuration and image
 * opening take it alone. Row builders find each device's engine record by dynamic_cast on its
 * private data and turn it into a _DiskVolumeData for the device page. A replaced enumeration
 * waits in the retired list until ReleaseRetired, so its devices outlive the swap.
 */
#include "bridge/Device/KXUIDeviceData.h"

#include <sys/sysmacros.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>

#include "engine/Common/ResultCode.h"
#include "engine/EnumDevice/EnumDeviceEx.h"
#include "engine/DeviceRecords/IDeviceData.h"
#include "engine/EnumDevice/ImageDeviceFactory.h"

namespace {

using Shared = std::shared_lock<std::shared_mutex>;
using Alone = std::unique_lock<std::shared_mutex>;

// The partition types that are no user volume: EFI System (C12A7328-F81F-11D2-BA4B-00A0C93EC93B) and
// Apple Boot (426F6F74-0000-11AA-AA11-00306543ECAC), in the GPT's on-disk byte order.
constexpr u8 kEfiSystemGuid[16] = {0x28, 0x73, 0x2A, 0xC1, 0x1F, 0xF8, 0xD2, 0x11,
                                   0xBA, 0x4B, 0x00, 0xA0, 0xC9, 0x3E, 0xC9, 0x3B};
constexpr u8 kAppleBootGuid[16] = {0x74, 0x6F, 0x6F, 0x42, 0x00, 0x00, 0xAA, 0x11,
                                   0xAA, 0x11, 0x00, 0x30, 0x65, 0x43, 0xEC, 0xAC};

// A text field of a fixed-size record, never read past the field.
template <size_t N>
std::string Field(const char (&text)[N]) {
    // strnlen stops at N, so a field that fills its whole array without a terminator yields N
    // characters, and a field starting with a terminator yields an empty string.
    return std::string(text, strnlen(text, N));
}

// Any non-positive size, or a product that overflows 64 bits, gives 0 rather than a wrapped value;
// 512-byte sectors times 2,000,000 sectors give 1,024,000,000 bytes.
u64 Capacity(i64 sectorSize, i64 totalSectors) {
    u64 bytes = 0;
    if (sectorSize <= 0 || totalSectors <= 0 || __builtin_mul_overflow(u64(sectorSize), u64(totalSectors), &bytes))
        return 0;
    return bytes;
}

// Two-call protocol: a null buffer asks for the count, then the second call fills a buffer of that
// size; failure of either call, or a count of zero, lists no disk.
std::vector<IStorageDevice*> ListDisks(IEnumDeviceEx& enumerator) {
    int count = 0;
    if (result::IsFailure(enumerator.EnumDiskDevice(nullptr, count)) || count <= 0) return {};
    std::vector<IStorageDevice*> disks(size_t(count), nullptr);
    if (result::IsFailure(enumerator.EnumDiskDevice(disks.data(), count))) return {};
    // The second call may rewrite count, so the clamp keeps resize within the buffer: with room
    // for 4, a count of 3 trims to 3 and a count of 6 stays at 4.
    disks.resize(size_t(std::clamp(count, 0, int(disks.size()))));
    std::erase(disks, nullptr);
    return disks;
}

// Nothing when the count cannot be had (the disk then gets no entry).
std::optional<std::vector<IStorageDevice*>> ListVolumes(IEnumDeviceEx& enumerator, IStorageDevice* disk) {
    int count = 0;
    if (result::IsFailure(enumerator.EnumVolumeDevice(disk, nullptr, count)) || count < 0) return std::nullopt;
    std::vector<IStorageDevice*> volumes(size_t(count), nullptr);
    if (count == 0) return volumes;
    if (result::IsFailure(enumerator.EnumVolumeDevice(disk, volumes.data(), count))) return std::vector<IStorageDevice*>{};
    volumes.resize(size_t(std::clamp(count, 0, int(volumes.size()))));
    std::erase(volumes, nullptr);
    return volumes;
}

// Each of these four helpers returns null for a null device or for private data that does not
// implement the wanted interface.
CCollectDiskDeviceInfoStruct* DiskRecordOf(IStorageDevice* device) {
    auto* data = device ? dynamic_cast<IDiskDeviceData*>(device->GetPrivateData()) : nullptr;
    return data ? data->GetDiskInfo() : nullptr;
}

CCollectedVolumeDeviceInfoStruct* VolumeRecordOf(IStorageDevice* device) {
    auto* data = device ? dynamic_cast<IVolumeDeviceData*>(device->GetPrivateData()) : nullptr;
    return data ? data->GetVolumeInfo() : nullptr;
}

CEDIDeviceInfoStruct* EdiBlockOf(IStorageDevice* device) {
    auto* data = device ? dynamic_cast<IEDIDeviceData*>(device->GetPrivateData()) : nullptr;
    return data ? data->GetEDIInfo() : nullptr;
}

CDMGDeviceInfoStruct* DmgRecordOf(IStorageDevice* device) {
    auto* data = device ? dynamic_cast<IDmgDeviceData*>(device->GetPrivateData()) : nullptr;
    return data ? data->GetDMGInfo() : nullptr;
}

// A row never shows an empty name: a disk or volume without one is named by its device path.
void NameByDevicePath(_DiskVolumeData& record) {
    // A present name is kept and an empty bsdName leaves the name empty; "disk2" becomes
    // "/dev/disk2", while an image path such as "/tmp/a.edi" is used as it stands.
    if (!record.name.empty() || record.bsdName.empty()) return;
    record.name = record.bsdName.front() == '/' ? record.bsdName : "/dev/" + record.bsdName;
}

}  // namespace

// Every non-null device gets one HoldOpen here and one ReleaseHold in the destructor; copying is
// deleted so the holds are never released twice.
HeldDevices::HeldDevices(std::vector<IStorageDevice*> devices) : m_devices(std::move(devices)) {
    for (IStorageDevice* device : m_devices)
        if (device) device->HoldOpen();
}

HeldDevices::~HeldDevices() {
    for (IStorageDevice* device : m_devices)
        if (device) device->ReleaseHold();
}

KXUIDeviceData& KXUIDeviceData::instance() {
    // A function-local static, built once with the default Config on first call.
    static KXUIDeviceData model;
    return model;
}

KXUIDeviceData::KXUIDeviceData(Config config) : m_config(std::move(config)) {}

KXUIDeviceData::~KXUIDeviceData() {
    Alone hold(m_lock);
    m_volumes.clear();
    m_disks.clear();
    m_loadedImages.clear();
}

// Pushing the current enumeration into m_retired and then clearing m_retired frees it at once
// together with all earlier retired ones, which is why this may run only while nothing reads the
// model; m_loadedImages is left as it is.
void KXUIDeviceData::Configure(Config config) {
    Alone hold(m_lock);
    m_config = std::move(config);
    if (m_enumeration) m_retired.push_back(std::move(m_enumeration));
    m_ediImages.clear();
    m_dmgImages.clear();
    m_disks.clear();
    m_volumes.clear();
    m_retired.clear();
    m_state = kNotInitialised;
}

// compare_exchange_weak reloads expected on any failure, spurious ones included, so the
// kInitialising check always tests the current value; the move succeeds from state 0 or 2.
bool KXUIDeviceData::BeginInit() {
    int expected = m_state.load();
    do {
        if (expected == kInitialising) return false;
    } while (!m_state.compare_exchange_weak(expected, kInitialising));
    return true;
}

// The factory and roots are copied under the shared lock so the enumeration itself, which reads
// every device, can run with no lock held.
std::unique_ptr<KXUIDeviceData::Enumeration> KXUIDeviceData::Enumerate() {
    EnumeratorFactory factory;
    brelvox::disks::KernelRoots roots;
    {
        Shared hold(m_lock);
        factory = m_config.enumerator;
        roots = m_config.roots;
    }
    auto enumeration = std::make_unique<Enumeration>();
    // An empty factory falls back to the default enumerator over the configured roots.
    enumeration->enumerator = factory ? factory() : std::make_unique<CEnumDeviceEx>(roots);
    // A null enumerator or a failed Init gives no enumeration at all, which InitDeviceInfo turns
    // into state 0.
    if (!enumeration->enumerator || result::IsFailure(enumeration->enumerator->Init())) return nullptr;
    IEnumDeviceEx& enumerator = *enumeration->enumerator;
    enumeration->disks = ListDisks(enumerator);
    for (IStorageDevice* disk : enumeration->disks) {
        // A disk whose volume count cannot be read gets no map entry, so IsDiskStorage is false
        // for it and it shows no volume rows.
        if (auto volumes = ListVolumes(enumerator, disk)) enumeration->volumes[disk] = std::move(*volumes);
    }
    // Their facts are read: no device stays open until something reads it.
    for (IStorageDevice* disk : enumeration->disks) disk->CloseWhenIdle();
    for (auto& [disk, volumes] : enumeration->volumes)
        for (IStorageDevice* volume : volumes)
            if (volume) volume->CloseWhenIdle();
    return enumeration;
}

bool KXUIDeviceData::InitDeviceInfo() {
    // Set unconditionally, so a caller that skipped BeginInit still reports an enumeration under
    // way.
    m_state = kInitialising;
    // Enumerated apart (it reads every device): lookups go on meanwhile.
    std::unique_ptr<Enumeration> enumeration = Enumerate();
    Alone hold(m_lock);
    // The old enumeration is retired rather than freed, because results of a finished scan may
    // still read its devices.
    if (m_enumeration) m_retired.push_back(std::move(m_enumeration));
    m_enumeration = std::move(enumeration);
    // The rebuild runs even when the enumeration failed; then m_disks holds only images, so their
    // indices restart at 0: an EDI image at index 3 after three disks moves to index 0.
    RebuildMapsLocked();
    // A failed enumeration lists no disk, and the page must not wait for ever: back to state 0.
    const bool enumerated = m_enumeration != nullptr;
    m_state = enumerated ? kReady : kNotInitialised;
    return enumerated;
}

void KXUIDeviceData::Clear() {
    // The state is read before the lock is taken, and nothing is done outside state 2.
    if (m_state.load() != kReady) return;
    Alone hold(m_lock);
    if (m_enumeration) m_retired.push_back(std::move(m_enumeration));
    // m_disks is emptied entirely, so opened images stay owned by m_ediImages and m_dmgImages but
    // have no index until the next RebuildMapsLocked.
    m_disks.clear();
    m_volumes.clear();
}

int KXUIDeviceData::GetInitState() {
    return m_state.load();
}

void KXUIDeviceData::ReleaseRetired() {
    std::vector<std::unique_ptr<Enumeration>> retired;
    {
        Alone hold(m_lock);
        // Only the swap needs the lock; the retired enumerations are destroyed when the local
        // vector goes out of scope, after the lock is released.
        retired.swap(m_retired);
    }
    // Each enumeration frees its devices when it ends (outside the lock: closing devices takes time).
}

size_t KXUIDeviceData::RetiredCount() {
    Shared hold(m_lock);
    return m_retired.size();
}

// With two enumerated disks, EDI images A and B and an Apple image C, the indices are 0 and 1 for
// the disks, then 2 for A, 3 for B and 4 for C; images never get a volume entry.
void KXUIDeviceData::RebuildMapsLocked() {
    m_disks.clear();
    m_volumes.clear();
    if (m_enumeration) {
        m_disks = m_enumeration->disks;
        m_volumes = m_enumeration->volumes;
    }
    // Opened images are numbered after the enumerated disks, EDI images first, each in order of opening.
    for (auto& image : m_ediImages) m_disks.push_back(image.get());
    for (auto& image : m_dmgImages) m_disks.push_back(image.get());
}

// --- Lookups ---

IStorageDevice* KXUIDeviceData::DiskByIndexLocked(i32 index) const {
    // A negative index or one past the end gives null.
    if (index < 0 || size_t(index) >= m_disks.size()) return nullptr;
    return m_disks[size_t(index)];
}

IStorageDevice* KXUIDeviceData::VolumeByIndexLocked(IStorageDevice* disk, i32 index) const {
    if (!disk || index < 0) return nullptr;
    const auto entry = m_volumes.find(disk);
    // A disk without a volume entry, such as any image, gives null for every volume index.
    if (entry == m_volumes.end() || size_t(index) >= entry->second.size()) return nullptr;
    return entry->second[size_t(index)];
}

i32 KXUIDeviceData::DiskIndexLocked(IStorageDevice* device) const {
    if (!device) return -1;
    const auto found = std::find(m_disks.begin(), m_disks.end(), device);
    // A linear search, so the index is the position in m_disks and -1 means not listed.
    return found == m_disks.end() ? -1 : i32(found - m_disks.begin());
}

IStorageDevice* KXUIDeviceData::DiskOfVolumeLocked(IStorageDevice* device) const {
    if (!device) return nullptr;
    // An image device is answered as its own disk whether or not it is listed; any other device is
    // looked for in each listed disk's volume list, the first hit winning.
    if (EdiBlockOf(device) || DmgRecordOf(device)) return device;
    for (IStorageDevice* disk : m_disks) {
        const auto entry = m_volumes.find(disk);
        if (entry == m_volumes.end()) continue;
        if (std::find(entry->second.begin(), entry->second.end(), device) != entry->second.end()) return disk;
    }
    return nullptr;
}

i32 KXUIDeviceData::VolumeIndexLocked(IStorageDevice* disk, IStorageDevice* device) const {
    if (!disk || !device) return -1;
    const auto entry = m_volumes.find(disk);
    if (entry == m_volumes.end()) return -1;
    const auto found = std::find(entry->second.begin(), entry->second.end(), device);
    return found == entry->second.end() ? -1 : i32(found - entry->second.begin());
}

bool KXUIDeviceData::IsDiskLocked(IStorageDevice* device) const {
    if (!device) return false;
    const u32 type = device->GetType();
    // Image types are rejected before the map lookup, so only an enumerated disk that has a volume
    // entry counts as a disk.
    if (type == STORAGE_DEVICE_EDI || type == STORAGE_DEVICE_DMG) return false;
    return m_volumes.count(device) != 0;
}

IStorageDevice* KXUIDeviceData::GetStorageByDiskVolumeIndex(i32 diskIndex, i32 volumeIndex) {
    Shared hold(m_lock);
    // Only -1 is tested here; any other negative disk or volume index reaches the Locked helpers,
    // which return null for it.
    if (diskIndex == -1) return nullptr;
    IStorageDevice* disk = DiskByIndexLocked(diskIndex);
    if (volumeIndex == -1) return disk;
    return VolumeByIndexLocked(disk, volumeIndex);
}

IStorageDevice* KXUIDeviceData::GetDiskStorageByIndex(i32 index) {
    Shared hold(m_lock);
    return DiskByIndexLocked(index);
}

IStorageDevice* KXUIDeviceData::GetVolumeStorageByIndex(IStorageDevice* disk, i32 index) {
    Shared hold(m_lock);
    return VolumeByIndexLocked(disk, index);
}

i32 KXUIDeviceData::GetDiskIndexByStorage(IStorageDevice* device) {
    Shared hold(m_lock);
    return DiskIndexLocked(device);
}

IStorageDevice* KXUIDeviceData::GetDiskStorageByVolumeStorage(IStorageDevice* device) {
    Shared hold(m_lock);
    return DiskOfVolumeLocked(device);
}

i32 KXUIDeviceData::GetVolumeIndexByStorage(IStorageDevice* disk, IStorageDevice* device) {
    Shared hold(m_lock);
    return VolumeIndexLocked(disk, device);
}

bool KXUIDeviceData::GetDiskVolumeIndexByStorage(IStorageDevice* device, i32* diskIndex, i32* volumeIndex) {
    i32 disk = -1, volume = -1;
    bool found = false;
    {
        Shared hold(m_lock);
        // The disk test comes first, so an image, found directly in m_disks, reports its own index
        // with volume -1.
        if (const i32 index = DiskIndexLocked(device); index != -1) {
            disk = index;
            found = true;
        } else if (IStorageDevice* owner = DiskOfVolumeLocked(device)) {
            disk = DiskIndexLocked(owner);
            volume = VolumeIndexLocked(owner, device);
            found = true;
        }
    }
    // Both outputs are written after the lock is released, as -1 when nothing was found; null
    // output pointers are skipped.
    if (diskIndex) *diskIndex = disk;
    if (volumeIndex) *volumeIndex = volume;
    return found;
}

bool KXUIDeviceData::IsDiskStorage(IStorageDevice* device) {
    Shared hold(m_lock);
    return IsDiskLocked(device);
}

void KXUIDeviceData::GetDiskVolumeStorage(IStorageDevice* disk, std::vector<IStorageDevice*>& list) {
    Shared hold(m_lock);
    const auto entry = m_volumes.find(disk);
    // When the disk has no entry, list keeps whatever it held before.
    if (entry != m_volumes.end()) list = entry->second;
}

CCollectedVolumeDeviceInfoStruct* KXUIDeviceData::GetVolumeInfo(IStorageDevice* device) {
    if (!device) return nullptr;
    {
        Shared hold(m_lock);
        // The lock covers only the disk test; the volume record is read from the device's private
        // data without it.
        if (IsDiskLocked(device)) return nullptr;
    }
    return VolumeRecordOf(device);
}

std::vector<IStorageDevice*> KXUIDeviceData::DevicesReadFor(IStorageDevice* device) {
    if (!device) return {};
    std::vector<IStorageDevice*> devices{device};
    Shared hold(m_lock);
    if (!IsDiskLocked(device)) return devices;
    const auto entry = m_volumes.find(device);
    // The device comes first, then its volumes in map order; an image or a volume yields only
    // itself.
    if (entry != m_volumes.end()) devices.insert(devices.end(), entry->second.begin(), entry->second.end());
    return devices;
}

bool KXUIDeviceData::IsVolumeStorageSupported(IStorageDevice* device) {
    // A null device, a disk or an image gives a null record, which IsSupportVolume turns into
    // false.
    return device && IsSupportVolume(GetVolumeInfo(device));
}

size_t KXUIDeviceData::DiskCount() {
    Shared hold(m_lock);
    return m_disks.size();
}

// --- Rows ---

void KXUIDeviceData::GetAllDeviceInfo(std::vector<_DiskVolumeData>& list) {
    Shared hold(m_lock);
    for (IStorageDevice* disk : m_disks) {
        _DiskVolumeData record;
        // A device whose record cannot be built is skipped entirely, volumes included.
        if (!DiskRecordLocked(disk, record)) continue;
        // USB disks and opened images only: internal disks and loop devices are not offered.
        if (!record.isUSB && !record.isEdi && !record.isAppleDmg) continue;
        // Only enumerated disks have a volume entry, so image rows never get children.
        VolumeRecordsLocked(disk, record.subVolumes);
        list.push_back(std::move(record));
    }
}

bool KXUIDeviceData::GetDiskDataByStorage(IStorageDevice* device, _DiskVolumeData& record) {
    Shared hold(m_lock);
    return DiskRecordLocked(device, record);
}

void KXUIDeviceData::GetDiskVolumeInfo(IStorageDevice* disk, std::vector<_DiskVolumeData>& list) {
    Shared hold(m_lock);
    VolumeRecordsLocked(disk, list);
}

bool KXUIDeviceData::GetVolumeDataByStorage(IStorageDevice* device, _DiskVolumeData& record) {
    Shared hold(m_lock);
    return VolumeRecordLocked(device, record);
}

bool KXUIDeviceData::DiskRecordLocked(IStorageDevice* device, _DiskVolumeData& record) const {
    if (!device || !device->GetPrivateData()) return false;
    bool built = false;
    // Interfaces are tried in order: enumerated disk first, then EDI, then Apple image; only an
    // enumerated disk gets beCanOpen set here.
    if (auto* disk = dynamic_cast<IDiskDeviceData*>(device->GetPrivateData())) {
        built = GetDiskDataByDiskInfo(disk->GetDiskInfo(), record);
        record.beCanOpen = device->IsPermitted() ? 1 : 0;
    } else if (CEDIDeviceInfoStruct* block = EdiBlockOf(device)) {
        built = GetDiskDataByEdiInfo(block, record);
    } else if (CDMGDeviceInfoStruct* info = DmgRecordOf(device)) {
        built = GetDiskDataByDmgInfo(info, record);
    } else {
        return false;
    }
    // diskIndex is set even when the builder failed, and is -1 for a device not listed.
    record.diskIndex = DiskIndexLocked(device);
    return built;
}

void KXUIDeviceData::VolumeRecordsLocked(IStorageDevice* disk, std::vector<_DiskVolumeData>& list) const {
    if (!disk) return;
    const auto entry = m_volumes.find(disk);
    if (entry == m_volumes.end()) return;
    for (IStorageDevice* volume : entry->second) {
        _DiskVolumeData record;
        // beCanOpen is filled before the builder runs; a volume the builder rejects (kind not 0,
        // or unsupported) adds no row, so child rows can skip positions, while each row still
        // carries its map position as volumeIndex.
        record.beCanOpen = volume && volume->IsPermitted() ? 1 : 0;
        if (VolumeRecordLocked(volume, record)) list.push_back(std::move(record));
    }
}

bool KXUIDeviceData::VolumeRecordLocked(IStorageDevice* device, _DiskVolumeData& record) const {
    if (!device || !device->GetPrivateData()) return false;
    if (CCollectedVolumeDeviceInfoStruct* info = VolumeRecordOf(device)) {
        if (!GetVolumeDataByVolumeInfo(info, record)) return false;
        // A volume that no listed disk contains gets disk index -1 and, as VolumeIndexLocked then
        // sees a null disk, volume index -1.
        IStorageDevice* disk = DiskOfVolumeLocked(device);
        record.diskIndex = DiskIndexLocked(disk);
        record.volumeIndex = VolumeIndexLocked(disk, device);
        // bsdName must be filled before NameByDevicePath, which falls back to it when the volume
        // has no name.
        record.bsdName = Field(info->bsdName);
        NameByDevicePath(record);
        record.isSystemVolume = IsSystemVolume(*info) ? 1 : 0;
        return true;
    }
    // An image asked for as a volume answers with its disk row, marked as no volume by volumeIndex
    // -1.
    bool built = false;
    if (CEDIDeviceInfoStruct* block = EdiBlockOf(device))
        built = GetDiskDataByEdiInfo(block, record);
    else if (CDMGDeviceInfoStruct* info = DmgRecordOf(device))
        built = GetDiskDataByDmgInfo(info, record);
    else
        return false;
    if (built) {
        record.diskIndex = DiskIndexLocked(device);
        record.volumeIndex = -1;
    }
    return built;
}

bool KXUIDeviceData::IsSystemVolume(const CCollectedVolumeDeviceInfoStruct& info) const {
    if (!info.mounted) return false;
    // The device number goes through u32 before splitting into major and minor numbers with the
    // sysmacros helpers.
    const dev_t number = dev_t(u32(info.deviceNumber));
    // A KernelDisks view is built over the configured roots on each call; the volume counts as
    // system only when mounted exactly at "/".
    return brelvox::disks::KernelDisks(m_config.roots).MountPoint(major(number), minor(number)) == "/";
}

bool KXUIDeviceData::GetVolumeDataByVolumeInfo(const CCollectedVolumeDeviceInfoStruct* info, _DiskVolumeData& record) {
    // Rejects a record of another kind or an unsupported partition; used is always reported as 0.
    if (!info || info->kind != 0 || !IsSupportVolume(info)) return false;
    record.name = Field(info->volumeName);
    record.capacity = Capacity(info->sectorSize, info->totalSectors);
    record.used = 0;
    record.fileSystem = i32(info->fileSystemType);
    return true;
}

bool KXUIDeviceData::GetDiskDataByDiskInfo(const CCollectDiskDeviceInfoStruct* info, _DiskVolumeData& record) {
    if (!info || info->kind != 0) return false;
    record.name = Field(info->name);
    record.capacity = Capacity(info->sectorSize, info->totalSectors);
    record.used = 0;
    record.bsdName = Field(info->bsdName);
    // The bus type sets the flags: a virtual bus marks the row isDmg and a USB bus marks it isUSB,
    // which GetAllDeviceInfo requires of enumerated disks.
    record.isDmg = info->busType == DISK_BUS_VIRTUAL ? 1 : 0;
    record.isUSB = info->busType == DISK_BUS_USB ? 1 : 0;
    // A case-sensitive substring test on the disk name: "Samsung SSD" is marked, "ssd" is not.
    record.isSSD = record.name.find("SSD") != std::string::npos ? 1 : 0;
    NameByDevicePath(record);
    return true;
}

bool KXUIDeviceData::GetDiskDataByEdiInfo(const CEDIDeviceInfoStruct* block, _DiskVolumeData& record) {
    if (!block) return false;
    record.name = Field(block->name);
    record.bsdName = Field(block->path);
    record.capacity = Capacity(i64(block->sectorSize), i64(block->totalSectors));
    record.used = 0;
    record.isDmg = 0;
    record.isAppleDmg = 0;
    record.isSSD = 0;
    record.isEdi = 1;
    // The row points at the device's own block rather than a copy, so it is good only while the
    // device lives.
    record.ediInfo = block;
    record.ediInfoSize = kEdiInfoBlockSize;
    NameByDevicePath(record);
    return true;
}

bool KXUIDeviceData::GetDiskDataByDmgInfo(const CDMGDeviceInfoStruct* info, _DiskVolumeData& record) {
    if (!info) return false;
    record.name = Field(info->name);
    record.bsdName = Field(info->path);
    // An image whose sectors claim more than the file holds shows what the file holds.
    record.capacity = std::min<u64>(Capacity(i64(info->sectorSize), i64(info->totalSectors)), info->fileLength);
    record.used = 0;
    record.isDmg = 0;
    record.isAppleDmg = 1;
    record.isSSD = 0;
    record.isEdi = 0;
    // As with EDI rows, the pointer is the device's own record.
    record.dmgInfo = info;
    record.dmgInfoSize = kDmgInfoSize;
    NameByDevicePath(record);
    return true;
}

bool KXUIDeviceData::IsSupportVolume(const CCollectedVolumeDeviceInfoStruct* info) {
    if (!info) return false;
    const CCollectDiskDeviceInfoStruct* disk = DiskRecordOf(info->parentDisk);
    // A volume whose parent has no disk record, a null parent included, counts as supported, as do
    // MBR disks and schemes not named below.
    if (!disk) return true;
    switch (disk->partitionScheme) {
        case brelvox::disks::kSchemeMBR:
            return true;
        case brelvox::disks::kSchemeAPM: {
            const std::string content = Field(info->content);
            // Exact string matches on the partition content text; any other content is supported.
            return content != "Apple_partition_map" && content != "Apple_Free";
        }
        case brelvox::disks::kSchemeGPT:
            // The type GUID is compared byte for byte against both tables, in the same on-disk
            // order.
            return std::memcmp(info->typeGuid, kEfiSystemGuid, 16) != 0 &&
                   std::memcmp(info->typeGuid, kAppleBootGuid, 16) != 0;
        default:
            return true;
    }
}

// --- Images ---

IStorageDevice* KXUIDeviceData::SameImageLocked(const std::function<bool(IStorageDevice*)>& same,
                                                bool loaded) const {
    // Listed disks are searched first and, only when loaded is set, the kept images after them;
    // the first match wins.
    for (IStorageDevice* disk : m_disks)
        if (same(disk)) return disk;
    if (loaded)
        for (const auto& kept : m_loadedImages)
            if (same(kept.get())) return kept.get();
    return nullptr;
}

IStorageDevice* KXUIDeviceData::EdiImageOpenLocked(IStorageDevice* device, bool loaded) const {
    const CEDIDeviceInfoStruct* block = EdiBlockOf(device);
    if (!block) return nullptr;
    // Two EDI devices are the same image when file size, geometry, data offset, creation time and
    // name all match; the path is not compared.
    const auto same = [&](IStorageDevice* disk) {
        const CEDIDeviceInfoStruct* other = EdiBlockOf(disk);
        return other && other->fileSize == block->fileSize && other->sectorSize == block->sectorSize &&
               other->totalSectors == block->totalSectors && other->dataOffset == block->dataOffset &&
               other->creationTime == block->creationTime && Field(other->name) == Field(block->name);
    };
    return SameImageLocked(same, loaded);
}

IStorageDevice* KXUIDeviceData::DmgImageOpenLocked(IStorageDevice* device, bool loaded) const {
    const CDMGDeviceInfoStruct* info = DmgRecordOf(device);
    if (!info) return nullptr;
    // Two Apple image devices are the same image when their path text matches exactly.
    const auto same = [&](IStorageDevice* disk) {
        const CDMGDeviceInfoStruct* other = DmgRecordOf(disk);
        return other && Field(other->path) == Field(info->path);
    };
    return SameImageLocked(same, loaded);
}

bool KXUIDeviceData::KXOpenEdiFileImp(const char* path) {
    if (!path) return false;
    // The device is created and set to close when idle before the lock is taken, so opening the
    // file never blocks lookups.
    std::unique_ptr<IStorageDevice> device(CreateEdiDevice(path));
    if (!device) return false;
    device->CloseWhenIdle();
    Alone hold(m_lock);
    // On a duplicate, the new device is destroyed when the unique_ptr goes out of scope.
    if (EdiImageOpenLocked(device.get())) return true;  // the same image: its one entry stays
    m_ediImages.push_back(std::move(device));
    RebuildMapsLocked();
    return true;
}

bool KXUIDeviceData::KXOpenDmgFileImp(const char* path, const CDMGDeviceInfoStruct& info) {
    if (!path) return false;
    // The device is made from a local copy, so the caller's record is not handed over.
    CDMGDeviceInfoStruct copy = info;
    std::unique_ptr<IStorageDevice> device(CreateDmgDevice(path, &copy));
    if (!device) return false;
    device->CloseWhenIdle();
    Alone hold(m_lock);
    if (DmgImageOpenLocked(device.get())) return true;
    m_dmgImages.push_back(std::move(device));
    RebuildMapsLocked();
    return true;
}

IStorageDevice* KXUIDeviceData::KeepLoadedImage(std::unique_ptr<IStorageDevice> device, bool edi) {
    if (!device) return nullptr;
    Alone hold(m_lock);
    // Both listed and kept images are searched; on a match the existing device is returned and the
    // new one is destroyed on return.
    if (IStorageDevice* open = edi ? EdiImageOpenLocked(device.get(), true) : DmgImageOpenLocked(device.get(), true))
        return open;
    device->CloseWhenIdle();
    // A kept image is never added to m_disks, so it has no index and stays until the model is
    // destroyed.
    m_loadedImages.push_back(std::move(device));
    return m_loadedImages.back().get();
}

IStorageDevice* KXUIDeviceData::GetStorageByEdiInfo(void* block, int size, const char* path) {
    // Each load opened its image anew and nothing released it: a device and its file's handle lost per load.
    return KeepLoadedImage(std::unique_ptr<IStorageDevice>(CreateEdiDeviceByEdiInfo(block, size, path)), true);
}

IStorageDevice* KXUIDeviceData::GetStorageByDmgInfo(void* info, int size, const char* path) {
    // The same as GetStorageByEdiInfo, for an Apple image record.
    return KeepLoadedImage(std::unique_ptr<IStorageDevice>(CreateDmgDeviceByDmgInfo(info, size, path)), false);
}
