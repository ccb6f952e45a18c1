/*
 * Pairs enumerated volumes with enumerated partitions by their collected records, and turns each
 * partition left without a volume into a virtual volume device. MergeAsVolume drives the pass: it
 * runs the two matching predicates over both lists, then hands every unmatched partition to
 * CVolumePartitionConverter. Each record is reached through the device's private data, so a device
 * whose data is of the other kind never matches.
 */
#include "engine/EnumDevice/MergeVolumeAndPartition.h"

#include <cstring>
#include <memory>
#include <new>

#include "engine/DeviceRecords/IDeviceData.h"
#include "engine/EnumDevice/EnumDeviceCodes.h"
#include "engine/StorageDevice/StorageDeviceFactory.h"

namespace {

// Sizes within this many bytes of each other are taken as the same device.
constexpr u64 kSameSizeTolerance = 10 * 1024 * 1024;

// Gives null for a null device or private data that is not volume data; the dynamic_cast tells the
// kinds apart, so a partition device gives null here.
CCollectedVolumeDeviceInfoStruct* VolumeRecordOf(IStorageDevice* device) {
    if (!device) return nullptr;
    auto* data = dynamic_cast<IVolumeDeviceData*>(device->GetPrivateData());
    return data ? data->GetVolumeInfo() : nullptr;
}

CCollectedPartitionDeviceInfoStruct* PartitionRecord(IStorageDevice* device) {
    if (!device) return nullptr;
    auto* data = dynamic_cast<IPartitionDeviceData*>(device->GetPrivateData());
    return data ? data->GetPartitionInfo() : nullptr;
}

// Negative sizes or a non-positive sector size never match. With 512-byte sectors the tolerance is
// 10 MiB / 512 = 20480 sectors, so 1,000,000 and 1,020,480 sectors match and 1,020,481 do not.
bool SizesMatch(i64 sectorSize, i64 a, i64 b) {
    if (sectorSize <= 0 || a < 0 || b < 0) return false;
    u64 difference = a > b ? static_cast<u64>(a - b) : static_cast<u64>(b - a);
    // Compared in sectors so that the product cannot overflow.
    return difference <= kSameSizeTolerance / static_cast<u64>(sectorSize);
}

}  // namespace

// Both records must exist and share a sector size; the start is not compared, so a volume of
// similar size anywhere matches.
bool CMergeVolumeAndPartition::IsSameDevice(IStorageDevice* volume, IStorageDevice* partition) {
    auto* v = VolumeRecordOf(volume);
    auto* p = PartitionRecord(partition);
    if (!v || !p || v->sectorSize != p->sectorSize) return false;
    return SizesMatch(v->sectorSize, v->totalSectors, p->sectorCount);
}

bool CMergeVolumeAndPartition::IsSameDeviceAndStart(IStorageDevice* volume, IStorageDevice* partition) {
    auto* v = VolumeRecordOf(volume);
    auto* p = PartitionRecord(partition);
    return v && p && v->startSector == p->startSector && IsSameDevice(volume, partition);
}

u64 CMergeVolumeAndPartition::MergeAsVolume(const DeviceList& volumes, const DeviceList& partitions, DeviceList& out,
                                            DeviceList& created) {
    out.insert(out.end(), volumes.begin(), volumes.end());
    // Each volume stands for at most one partition: first those that start where the partition
    // starts, then, for partitions still alone, a volume of about the same size.
    std::vector<bool> volumeTaken(volumes.size(), false);
    std::vector<bool> partitionMatched(partitions.size(), false);
    // Greedy: partitions in list order each take the first untaken volume the predicate accepts.
    // The start-and-size pass runs first so that a volume of similar size elsewhere cannot take a
    // partition whose own volume starts with it.
    auto pair = [&](auto&& matches) {
        for (size_t p = 0; p < partitions.size(); ++p) {
            if (partitionMatched[p]) continue;
            for (size_t v = 0; v < volumes.size(); ++v) {
                if (volumeTaken[v] || !matches(volumes[v], partitions[p])) continue;
                volumeTaken[v] = partitionMatched[p] = true;
                break;
            }
        }
    };
    pair(IsSameDeviceAndStart);
    pair(IsSameDevice);

    CVolumePartitionConverter converter;
    for (size_t p = 0; p < partitions.size(); ++p) {
        if (partitionMatched[p]) continue;
        IStorageDevice* volume = nullptr;
        u64 code = converter.ConvertPartition2Volume(partitions[p], &volume);
        // A failed conversion ends the merge at once; volumes converted before it stay in created
        // and out.
        if (result::IsFailure(code)) return code;
        created.push_back(volume);
        out.push_back(volume);
    }
    return result::kSuccess;
}

u64 CVolumePartitionConverter::ConvertPartition2Volume(IStorageDevice* partition, IStorageDevice** volume) {
    *volume = nullptr;
    if (!partition || partition->GetType() != STORAGE_DEVICE_PARTITION) return enum_codes::kConvertNotAPartition;
    IStorageDeviceData* data = partition->GetPrivateData();
    if (!data) return enum_codes::kConvertNoPrivateData;
    auto* partitionData = dynamic_cast<IPartitionDeviceData*>(data);
    if (!partitionData) return enum_codes::kConvertNotPartitionData;
    CCollectedPartitionDeviceInfoStruct* p = partitionData->GetPartitionInfo();
    if (!p) return enum_codes::kConvertNoPartitionRecord;

    // The unique_ptr owns the virtual device until the holder is attached, so each failure return
    // after this point releases it.
    std::unique_ptr<IStorageDevice> device(CreatePartitionVirtualVolumeDevice(partition));
    if (!device || !device->Open(nullptr)) return enum_codes::kConvertNoVirtualVolume;

    auto* v = new (std::nothrow) CCollectedVolumeDeviceInfoStruct{};
    if (!v) return enum_codes::kConvertNoVolumeRecord;
    v->kind = p->kind;
    v->reserved = p->reserved;
    v->fileSystemType = p->fileSystemType;
    // The terminator is forced after the copy so that a label filling the field still reads as a C
    // string; content below gets the same, and the static_assert ties its size to typeName so the
    // copy stays within both.
    std::memcpy(v->label, p->label, sizeof v->label);
    v->label[sizeof v->label - 1] = '\0';
    v->sectorSize = p->sectorSize;
    v->totalSectors = p->sectorCount;
    v->deviceNumber = p->deviceNumber;
    v->parentDisk = p->parentDisk;
    v->partitionNumber = p->partitionNumber;
    std::memcpy(v->typeGuid, p->typeGuid, sizeof v->typeGuid);
    std::memcpy(v->uniqueGuid, p->uniqueGuid, sizeof v->uniqueGuid);
    static_assert(sizeof v->content == sizeof p->typeName);
    std::memcpy(v->content, p->typeName, sizeof v->content);
    v->content[sizeof v->content - 1] = '\0';
    v->startSector = p->startSector;
    v->mounted = 0;

    IVolumeDeviceData* holder = CreateVolumeDeviceData(v);
    if (!holder) {
        delete v;
        return enum_codes::kConvertNoVolumeHolder;
    }
    device->SetPrivateData(holder);
    *volume = device.release();
    return result::kSuccess;
}
