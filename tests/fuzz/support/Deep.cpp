/*
 * Drives a deep (complete) file-system searcher over a device, block by block, then collects and
 * frees the partition records it found. The first overload reads the device header, builds a
 * folding FuzzDevice with a disk record, and feeds only the input's own sectors.
 */
#include "fuzz/support/Deep.h"

#include <algorithm>
#include <memory>

#include "engine/Common/ICompleteFileSystemSearchController.h"
#include "engine/Utility/SearchedPartitionInfo.h"
#include "fuzz/support/FuzzDevice.h"
#include "fuzz/support/NodeSink.h"

namespace fuzz {

void DeepScan(const uint8_t* data, size_t size, ICompleteFileSystemSearchController* (*create)()) {
    DeviceInput in;
    if (!ReadDeviceHeader(data, size, in)) return;
    // Bits 1-2 of byte 0 give 8, 32, 128 or 512 sectors per block.
    const i64 blockSectors = i64{8} << (2 * ((data[0] >> 1) & 3));
    FuzzDevice device(in.image, in.imageSize, in.sectorSize, in.totalSectors, STORAGE_DEVICE_DISK);
    device.SetDiskRecord();
    // The input's sector count, rounded up, capped by the claimed size.
    const i64 inputSectors =
        std::min<i64>(device.GetTotalSectors(), static_cast<i64>((in.imageSize + in.sectorSize - 1) / in.sectorSize));
    DeepScan(device, inputSectors, blockSectors, create);
}

void DeepScan(IStorageDevice& device, i64 sectors, i64 blockSectors, ICompleteFileSystemSearchController* (*create)()) {
    NodeSink sink;
    std::unique_ptr<ICompleteFileSystemSearchController> owned(create());
    ICompleteFileSystemSearchController& searcher = *owned;
    searcher.SetDirecotryTreeBuilder(&sink);
    searcher.SetDevice(&device);
    searcher.SetBlockSize(static_cast<int>(blockSectors));
    if (searcher.PreparetoSearch() == 1) {
        // The last block holds only the remaining sectors: 100 sectors in blocks of 32 end with a
        // block of 4.
        for (i64 s = 0; s < sectors; s += blockSectors) searcher.AnalyzeBlock(s, std::min(blockSectors, sectors - s));
        searcher.EndSearch(1);
    }
    // A null array asks only for the count; the second call fills the array, and each record
    // handed back is deleted here.
    const int count = searcher.GetSearchedPartitionInfo(nullptr, 0);
    if (count > 0 && count < 4096) {
        std::unique_ptr<CSearchedPartitionInfo*[]> found(new CSearchedPartitionInfo*[count]());
        const int got = searcher.GetSearchedPartitionInfo(found.get(), count);
        for (int i = 0; i < std::max(0, std::min(got, count)); ++i) delete found[i];
    }
}

}  // namespace fuzz
