/*
 * Turns device enumeration into text and device numbers into devices. ListDevices writes one line
 * per disk, then indented lines for that disk's partitions and volumes, each with its size, file
 * system and quoted label. EnumeratedDevice finds the disk, or failing that the volume, whose
 * record carries a given device number. Both call Init first. ListDevices calls Uninit when it is
 * done, but EnumeratedDevice calls it only when it finds nothing, so a found device comes back
 * with enumeration still initialized.
 */
#include "ListDevices.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "ListText.h"
#include "engine/Common/FileSystemTraits.h"
#include "engine/DeviceRecords/IDeviceData.h"
#include "engine/EnumDevice/IEnumDeviceEx.h"
#include "engine/EnumDevice/RecordText.h"

namespace {

// Devices whose type has no name in the file-system table show "-", so the column is never empty.
std::string FileSystemName(u32 type) {
    const char* name = VolumeFileSystemName(type);
    return name ? name : "-";
}

std::string BusName(u32 bus) {
    // The index is the bus value itself, and 6 is the table's length; any larger value reads as
    // "unknown" rather than running past the table.
    static const char* names[] = {"unknown", "ATA", "SATA", "SCSI", "USB", "virtual"};
    return bus < 6 ? names[bus] : "unknown";
}

std::string SchemeName(u32 scheme) {
    static const char* names[] = {"none", "MBR", "GPT", "APM"};
    return scheme < 4 ? names[scheme] : "none";
}

// Decimal units divided by 1000 until the value drops below 1000 or reaches PB. For example,
// 3,000,000 sectors of 512 bytes are 1,536,000,000 bytes, printed as "1.5 GB". Plain bytes get no
// decimal, as in "512 B".
std::string Size(i64 sectors, i64 sectorSize) {
    double bytes = static_cast<double>(sectors) * static_cast<double>(sectorSize);
    const char* units[] = {"B", "KB", "MB", "GB", "TB", "PB"};
    int unit = 0;
    while (bytes >= 1000 && unit < 5) bytes /= 1000, ++unit;
    char text[32];
    std::snprintf(text, sizeof text, unit ? "%.1f %s" : "%.0f %s", bytes, units[unit]);
    return text;
}

// A name from a disk, escaped as the lists escape names: a label cannot add lines.
std::string Quoted(std::string_view text) {
    return "\"" + scan::Escaped(text) + "\"";
}

// Asks twice: first with a null buffer, only for the count, then to fill a list of that size. The
// second call may lower count, so the list is cut to it. An error or a count of zero or less gives
// an empty list.
std::vector<IStorageDevice*> List(IEnumDeviceEx& devices, IStorageDevice* disk, bool volumes) {
    int count = 0;
    u64 code =
        volumes ? devices.EnumVolumeDevice(disk, nullptr, count) : devices.EnumPartitionDevice(disk, nullptr, count);
    if (code != 0 || count <= 0) return {};
    std::vector<IStorageDevice*> list(count);
    code = volumes ? devices.EnumVolumeDevice(disk, list.data(), count)
                   : devices.EnumPartitionDevice(disk, list.data(), count);
    if (code != 0) return {};
    list.resize(count);
    return list;
}

// True only when the device's private data is a Data whose record, got through get, has the given
// deviceNumber taken as u32. A null device, data of another type, or a null record all give false.
template <class Data, class Record>
bool Numbered(IStorageDevice* device, Record* (Data::*get)(), dev_t number) {
    auto* data = device ? dynamic_cast<Data*>(device->GetPrivateData()) : nullptr;
    auto* record = data ? (data->*get)() : nullptr;
    return record && dev_t(u32(record->deviceNumber)) == number;
}

}  // namespace

IStorageDevice* EnumeratedDevice(IEnumDeviceEx& devices, dev_t number) {
    if (devices.Init() != 0) return nullptr;
    int count = 0;
    devices.EnumDiskDevice(nullptr, count);
    std::vector<IStorageDevice*> disks(size_t(std::max(count, 0)));
    if (count > 0 && devices.EnumDiskDevice(disks.data(), count) == 0) {
        disks.resize(size_t(count));
        // Disks are matched before any volume, so a number held by a disk returns the disk.
        for (IStorageDevice* disk : disks)
            if (Numbered(disk, &IDiskDeviceData::GetDiskInfo, number)) return disk;
        for (IStorageDevice* disk : disks)
            for (IStorageDevice* volume : List(devices, disk, true))
                if (Numbered(volume, &IVolumeDeviceData::GetVolumeInfo, number)) return volume;
    }
    devices.Uninit();
    return nullptr;
}

int ListDevices(IEnumDeviceEx& devices, std::ostream& out, std::ostream& err) {
    u64 code = devices.Init();
    if (code != 0) {
        err << "brelvox-scan: no disk can be listed (code 0x" << std::hex << code << std::dec << ")\n";
        return 1;
    }
    int count = 0;
    devices.EnumDiskDevice(nullptr, count);
    std::vector<IStorageDevice*> disks(count);
    devices.EnumDiskDevice(disks.data(), count);
    for (IStorageDevice* disk : disks) {
        auto* data = dynamic_cast<IDiskDeviceData*>(disk->GetPrivateData());
        const CCollectDiskDeviceInfoStruct* d = data ? data->GetDiskInfo() : nullptr;
        if (!d) continue;
        out << "disk " << RecordText(d->bsdName) << "  " << Size(d->totalSectors, d->sectorSize) << "  "
            << d->totalSectors << " sectors of " << d->sectorSize << "  " << BusName(d->busType) << "  "
            << SchemeName(d->partitionScheme) << "  " << Quoted(RecordText(d->name))
            << (disk->IsPermitted() ? "" : "  not permitted") << "\n";
        for (IStorageDevice* partition : List(devices, disk, false)) {
            auto* pdata = dynamic_cast<IPartitionDeviceData*>(partition->GetPrivateData());
            const CCollectedPartitionDeviceInfoStruct* p = pdata ? pdata->GetPartitionInfo() : nullptr;
            if (!p) continue;
            out << "  partition " << p->partitionNumber << "  start " << p->startSector << "  "
                << Size(p->sectorCount, p->sectorSize) << "  " << FileSystemName(p->fileSystemType) << "  "
                << Quoted(RecordText(p->label)) << "\n";
        }
        for (IStorageDevice* volume : List(devices, disk, true)) {
            auto* vdata = dynamic_cast<IVolumeDeviceData*>(volume->GetPrivateData());
            const CCollectedVolumeDeviceInfoStruct* v = vdata ? vdata->GetVolumeInfo() : nullptr;
            if (!v) continue;
            // A volume record with no node name is shown as "(partition)".
            std::string_view node = RecordText(v->bsdName);
            out << "  volume " << (node.empty() ? std::string_view("(partition)") : node) << "  number "
                << v->partitionNumber << "  start " << v->startSector << "  " << Size(v->totalSectors, v->sectorSize)
                << "  " << FileSystemName(v->fileSystemType) << "  " << Quoted(RecordText(v->label)) << "  name "
                << Quoted(RecordText(v->volumeName)) << (v->mounted ? "  mounted" : "")
                << (volume->IsPermitted() ? "" : "  not permitted") << "\n";
        }
    }
    devices.Uninit();
    return 0;
}
