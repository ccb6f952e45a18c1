// Uncached reads (a sector next to a failing one, read past the system's cache): the same bytes as a
// cached read, through an O_DIRECT descriptor of the same file, through a partition's window too, and
// the cached read where the file refuses O_DIRECT reads.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "engine/StorageDevice/DeviceTestSupport.h"
#include "engine/StorageDevice/KXReadAsyncData.h"
#include "engine/StorageDevice/StorageDeviceFactory.h"
#include "support/TempDir.h"

namespace uncached_read_test {
namespace {

using Device = std::unique_ptr<IStorageDevice>;
constexpr u64 kImageSize = 1024 * 1024;

class UncachedRead : public ::testing::Test {
protected:
    void SetUp() override {
        image = dir / "disk.img";
        devtest::WritePatternFile(image, kImageSize);
        // Counts the reads made through an O_DIRECT descriptor; refuses them when asked.
        kxread::SetChunkReader([this](int fd, void* b, size_t n, std::int64_t off) -> ssize_t {
            if ((::fcntl(fd, F_GETFL) & O_DIRECT) != 0) {
                ++directReads;
                if (refuseDirect) {
                    errno = EINVAL;
                    return -1;
                }
            }
            return platform::disks::ReadOnce(fd, b, n, off);
        });
    }
    void TearDown() override { kxread::SetChunkReader({}); }

    testsupport::TempDir dir;
    std::filesystem::path image;
    std::atomic<int> directReads{0};
    std::atomic<bool> refuseDirect{false};
};

TEST_F(UncachedRead, GivesTheCachedReadsBytesPastTheCache) {
    Device disk(CreateDiskDevice(image.c_str()));
    ASSERT_TRUE(disk->Open(nullptr));
    disk->SetPrivateData(devtest::DiskData(512, kImageSize / 512));
    Device partition(CreatePartitionDevice(disk.get(), 100, 1000));
    ASSERT_TRUE(partition->Open(nullptr));
    partition->SetPrivateData(devtest::PartitionData(disk.get(), 512, 100, 1000));
    struct Read {
        IStorageDevice* device;
        i64 first;
        i64 count;
        u64 byte;  // where the bytes lie in the image
    } reads[] = {{disk.get(), 0, 1, 0},
                 {disk.get(), 7, 3, 7 * 512},
                 {disk.get(), 2047, 1, 2047 * 512},
                 {partition.get(), 0, 1, 100 * 512},
                 {partition.get(), 999, 1, 1099 * 512}};
    for (const Read& r : reads) {
        SCOPED_TRACE(r.byte);
        const int before = directReads.load();
        std::vector<u8> buffer(size_t(r.count) * 512, 0xCC);
        ASSERT_EQ(r.device->ReadSectorUncached(buffer.data(), r.first, r.count), 1);
        EXPECT_EQ(buffer, devtest::DdRange(image, r.byte, buffer.size()));
        EXPECT_GE(directReads.load(), before + 1) << "read through an O_DIRECT descriptor";
    }
    // Past the end it fails, as a cached read does.
    u8 sector[512];
    EXPECT_EQ(disk->ReadSectorUncached(sector, 2048, 1), 0);
    EXPECT_EQ(partition->ReadSectorUncached(sector, 1000, 1), 0);
}

TEST_F(UncachedRead, AFileThatRefusesDirectReadsIsReadThroughTheCache) {
    refuseDirect = true;
    Device volume(CreateVolumeDevice(image.c_str()));
    ASSERT_TRUE(volume->Open(nullptr));
    std::vector<u8> buffer(1024, 0xCC);
    ASSERT_EQ(volume->ReadSectorUncached(buffer.data(), 5, 2), 1);
    EXPECT_EQ(buffer, devtest::DdRange(image, 5 * 512, 1024));
    const int tried = directReads.load();
    EXPECT_GE(tried, 1) << "the probe";
    ASSERT_EQ(volume->ReadSectorUncached(buffer.data(), 9, 2), 1);
    EXPECT_EQ(directReads.load(), tried) << "not tried again";
    EXPECT_EQ(buffer, devtest::DdRange(image, 9 * 512, 1024));
}

}  // namespace
}  // namespace uncached_read_test
