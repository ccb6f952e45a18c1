/*
 * Decides whether writing under a destination folder could land on what the last scan read, and
 * finds the file a scanned device reads. ScannedSources collects identities for the scanned
 * device: kernel block-device numbers of the device and, for a disk, of each of its volumes, plus
 * the stat identity of an opened image file. ScannedDeviceProblem passes the writer's own read
 * path first and then each of those identities to WriteProblem, with a BlockTopology built from
 * the configured sys and proc roots, and returns the first reason given. ScannedSourcePath walks
 * from a volume or partition to its parent disk until a device node or image path turns up.
 */
#include "bridge/Device/ScannedDevice.h"

#include <sys/stat.h>

#include <vector>

#include "bridge/Device/KXUIDeviceData.h"
#include "engine/DeviceRecords/IDeviceData.h"
#include "engine/StorageDevice/RawNodeDevice.h"
#include "platform/disks/DestinationCheck.h"

namespace {

using brelvox::disks::FileIdentity;

// A block device known by its kernel number (makedev(major, minor)).
FileIdentity BlockDevice(i32 number) {
    // Only mode and rdev are set, marking a block device so the check compares by device number;
    // the i32 is read as its unsigned 32 bits before widening to dev_t.
    FileIdentity identity;
    identity.mode = S_IFBLK;
    identity.rdev = dev_t(u32(number));
    return identity;
}

// What a scan of device reads, as identities the destination check compares: the device itself (a
// disk, a volume, or an image file), and every volume of a scanned disk.
std::vector<FileIdentity> ScannedSources(IStorageDevice* device) {
    std::vector<FileIdentity> sources;
    auto add = [&](IStorageDevice* d) {
        IStorageDeviceData* data = d ? d->GetPrivateData() : nullptr;
        // One data object may match several of these interfaces, and each match adds its own
        // identity; a device number of zero adds nothing.
        if (auto* disk = dynamic_cast<IDiskDeviceData*>(data);
            disk && disk->GetDiskInfo() && disk->GetDiskInfo()->deviceNumber)
            sources.push_back(BlockDevice(disk->GetDiskInfo()->deviceNumber));
        if (auto* volume = dynamic_cast<IVolumeDeviceData*>(data);
            volume && volume->GetVolumeInfo() && volume->GetVolumeInfo()->deviceNumber)
            sources.push_back(BlockDevice(volume->GetVolumeInfo()->deviceNumber));
        // When the data is both an EDI and a DMG image, the DMG path wins because it is assigned
        // last.
        const char* image = nullptr;
        if (auto* edi = dynamic_cast<IEDIDeviceData*>(data); edi && edi->GetEDIInfo()) image = edi->GetEDIInfo()->path;
        if (auto* dmg = dynamic_cast<IDmgDeviceData*>(data); dmg && dmg->GetDMGInfo()) image = dmg->GetDMGInfo()->path;
        struct stat st {};
        // An image file that cannot be stat'ed adds no identity.
        if (image && ::stat(image, &st) == 0) sources.push_back(FileIdentity::Of(st));
    };
    add(device);
    KXUIDeviceData& model = KXUIDeviceData::instance();
    // Only a disk's volumes are added; a scanned volume does not add its parent disk here.
    if (model.IsDiskStorage(device)) {
        std::vector<IStorageDevice*> volumes;
        model.GetDiskVolumeStorage(device, volumes);
        for (IStorageDevice* volume : volumes) add(volume);
    }
    return sources;
}

}  // namespace

std::string ScannedDeviceProblem(IStorageDevice* scanned, const std::string& path, const std::string& readPath) {
    if (!scanned) return {};
    const auto& roots = KXUIDeviceData::instance().GetConfig().roots;
    const brelvox::disks::BlockTopology topology(roots.sys, roots.proc);
    // The writer's read path is tested before the scanned sources, so its reason is the one
    // reported when both would refuse.
    if (!readPath.empty()) {
        std::string problem = brelvox::disks::WriteProblem(readPath, path, topology);
        if (!problem.empty()) return problem;
    }
    for (const FileIdentity& source : ScannedSources(scanned)) {
        std::string problem = brelvox::disks::WriteProblem(source, path, topology);
        if (!problem.empty()) return problem;
    }
    return {};
}

std::string ScannedSourcePath(IStorageDevice* scanned) {
    IStorageDevice* device = scanned;
    // A volume over a partition names its disk, which names no other: a few steps at most.
    for (int step = 0; device && step < 4; ++step) {
        // A device node path is preferred over an image path on the same device.
        if (auto* node = dynamic_cast<CRawNodeDevice*>(device); node && !node->GetDevicePath().empty())
            return node->GetDevicePath();
        IStorageDeviceData* data = device->GetPrivateData();
        // A path whose first character is the terminator counts as unknown and is skipped.
        if (auto* edi = dynamic_cast<IEDIDeviceData*>(data); edi && edi->GetEDIInfo() && edi->GetEDIInfo()->path[0])
            return edi->GetEDIInfo()->path;
        if (auto* dmg = dynamic_cast<IDmgDeviceData*>(data); dmg && dmg->GetDMGInfo() && dmg->GetDMGInfo()->path[0])
            return dmg->GetDMGInfo()->path;
        IStorageDevice* parent = nullptr;
        if (auto* volume = dynamic_cast<IVolumeDeviceData*>(data); volume && volume->GetVolumeInfo())
            parent = volume->GetVolumeInfo()->parentDisk;
        // When the data is both a volume and a partition, the partition's parent disk is the one
        // followed.
        if (auto* partition = dynamic_cast<IPartitionDeviceData*>(data); partition && partition->GetPartitionInfo())
            parent = partition->GetPartitionInfo()->parentDisk;
        // A device that names itself as parent ends the walk; the four-step bound ends any longer
        // cycle.
        device = parent == device ? nullptr : parent;
    }
    return {};
}
