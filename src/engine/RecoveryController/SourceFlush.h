// Before a scan reads a device raw, the file systems mounted from it are flushed, so that what was
// written to them a moment ago is on the device. Image files and unmounted disks need nothing.
#pragma once

#include <functional>
#include <string>

class IProgress;
class IStorageDevice;

// The block device node a device reads through (a partition's or a cache's, its disk's); empty for a
// device that reads no node (EDI and UDIF images, devices in memory).
std::string SourceNodeOf(IStorageDevice* device);

// FlushMountedFileSystems' answer when the scan was stopped before the flush ended.
inline constexpr int kFlushGivenUp = -1;

// Flushes the file systems mounted from the device that device reads (see SourceNodeOf). Returns how
// many were flushed. With progress, the flush runs beside the caller, who waits for it only while
// progress->Continued() says the scan goes on: a file system with much unwritten data can take minutes,
// and a stop asked meanwhile must not wait for them. Then kFlushGivenUp comes back at once and the
// flush ends on its own.
int FlushMountedFileSystems(IStorageDevice* device, IProgress* progress = nullptr);

// Tests: the flush of a device node in place of the product's (brelvox::disks::FlushFileSystemsOn);
// an empty function restores it. The function must stay callable until every flush it started ended.
void SetFileSystemFlushForTests(std::function<int(const std::string& node)> flush);
