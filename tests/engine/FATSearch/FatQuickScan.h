// The quick FAT search of one volume image with a recording tree builder, shared by the quick-search
// test programs.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "engine/FATLib/FatTestSupport.h"
#include "engine/FATSearch/FATQuickSearcher.h"
#include "support/RecordingProgress.h"

namespace fattest {

// Wraps one quick FAT search of an image: construct it, call Run, then Record for the partition
// found.
struct QuickScan {
    std::unique_ptr<FileDevice> device;
    RecordingTreeBuilder builder;
    testsupport::RecordingProgress progress;
    // Declared after builder and device, so it is destroyed first, while the builder it was given
    // still exists.
    std::unique_ptr<IQuickFileSystemSearchController> searcher{CreateFATQuickSearcher()};
    u64 result = 0;

    // first and sectors pass through to the device; the MBR image uses 2048 and 36864, and a
    // whole-image volume uses 0 and -1.
    QuickScan(const std::filesystem::path& image, u32 sectorSize, u32 type, i64 first = 0, i64 sectors = -1) {
        device = std::make_unique<FileDevice>(image, sectorSize, STORAGE_DEVICE_VOLUME, first, sectors);
        device->SetRecordedFileSystem(type);
        searcher->SetDirecotryTreeBuilder(&builder);
    }
    // Keeps the searcher's result code in result as well as returning it; 0 means success.
    u64 Run() { return result = searcher->QuickSearchFiles(device.get(), &progress); }
    std::map<std::string, RecordingTreeBuilder::Listed> ByPath() const { return builder.ByPath(fattest::Comparable); }
    // Any count other than one record gives null; a record returned is owned, and deleted, by the
    // caller's unique_ptr.
    std::unique_ptr<CSearchedPartitionInfo> Record() {
        CSearchedPartitionInfo* record = nullptr;
        if (searcher->GetSearchedPartitionInfo(&record, 1) != 1) return nullptr;
        return std::unique_ptr<CSearchedPartitionInfo>(record);
    }
};

}  // namespace fattest
