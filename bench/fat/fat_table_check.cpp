// The check of a FAT32 table at its largest (128,000 sectors: 16,384,000 entries), the worst case
// for a chain check: one chain running down the whole table, last cluster first. Against
// `fsck.fat -n` on a volume of the same size whose two tables hold the same chain.
//
// Times, round after round, and reports the best of each:
//  - the engine's table check (read through the volume device, body and chain checks), in memory and
//    on the image file;
//  - fsck.fat -n on the image (when mkfs.fat and fsck.fat are installed; the image is sparse, about
//    130 MB on disk, made in the given folder for the run and removed after it).
// Usage: fat_table_check [folder for the image] [rounds] | fat_table_check --smoke
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/Common/ByteReader.h"
#include "engine/FATLib/FATTable.h"
#include "engine/StorageDevice/IStorageDevice.h"
#include "engine/StorageDevice/StorageDeviceFactory.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr u32 kSectorSize = 512;
constexpr u32 kEntriesPerSector = kSectorSize / 4;

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// A table of `sectors` sectors: the two reserved entries, then one chain from the last cluster down to
// cluster 2.
std::vector<u8> DownwardTable(u32 sectors) {
    std::vector<u8> bytes(u64{sectors} * kSectorSize, 0);
    ByteWriter out(bytes);
    const u32 n = sectors * kEntriesPerSector;
    out.Le32(0, 0x0FFFFFF8);
    out.Le32(4, 0x0FFFFFFF);
    out.Le32(8, 0x0FFFFFFF);
    for (u32 i = 3; i < n; ++i) out.Le32(u64{i} * 4, i - 1);
    return bytes;
}

// Sectors held in memory: the table alone, at sector 0.
class MemoryVolume : public IStorageDevice {
public:
    explicit MemoryVolume(std::vector<u8> bytes) : m_bytes(std::move(bytes)) {}
    int Open(const char*) override { return 1; }
    int Close() override { return 1; }
    int ReadSector(void* buffer, i64 first, i64 count) override {
        if (first < 0 || count < 0 || first + count > GetTotalSectors()) return 0;
        std::memcpy(buffer, m_bytes.data() + first * kSectorSize, static_cast<size_t>(count) * kSectorSize);
        return 1;
    }
    u32 GetSectorSize() override { return kSectorSize; }
    i64 GetTotalSectors() override { return static_cast<i64>(m_bytes.size() / kSectorSize); }
    int IOCtl(u64, void*) override { return 0; }
    IStorageDeviceData* GetPrivateData() override { return nullptr; }
    void SetPrivateData(IStorageDeviceData* data) override { delete data; }
    u32 GetType() override { return STORAGE_DEVICE_VOLUME; }
    u64 GetLastError() override { return 0; }

private:
    std::vector<u8> m_bytes;
};

// Seconds to build and check the table at `start` (negative when it is refused).
double CheckOnce(IStorageDevice* device, i64 start, u32 sectors) {
    const auto begin = Clock::now();
    std::unique_ptr<IRealFATTable> table(
        IFATTableFactory::CreateRealFATTable(device, FILE_SYSTEM_FAT32, start, sectors));
    // The gross-damage test, then the body and chain checks the pair of copies asks for.
    const bool sound = table && table->IsSound();
    const double s = Seconds(Clock::now() - begin);
    return sound ? s : -1;
}

double TimeCommand(const std::string& command) {
    const auto start = Clock::now();
    const int status = std::system(command.c_str());
    // fsck.fat answers 1 when it finds (and, with -n, leaves) errors: the lost chain is one.
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) > 1) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        return -1;
    }
    return Seconds(Clock::now() - start);
}

// The best of the rounds (the least disturbed by the rest of the machine); -1 when none succeeded.
double Best(const std::vector<double>& values) {
    double best = -1;
    for (double v : values) {
        if (v >= 0 && (best < 0 || v < best)) best = v;
    }
    return best;
}

bool Have(const char* tool) {
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

struct Geometry {
    u32 reserved = 0;
    u32 fats = 0;
    u32 sectorsPerFat = 0;
};

// A FAT32 volume with one sector per cluster whose tables are as large as the reader accepts, with
// the downward chain written into both tables. Empty geometry when it could not be made.
Geometry MakeImage(const std::string& image, u32 sectors) {
    const u64 clusters = u64{sectors} * kEntriesPerSector - 16;
    const u64 kib = (32 + 2 * u64{sectors} + clusters) / 2;
    std::filesystem::remove(image);
    const std::string make = "mkfs.fat -C -F 32 -s 1 -n BENCH -i 1234ABCD --invariant '" + image + "' " +
                             std::to_string(kib) + " >/dev/null";
    if (std::system(make.c_str()) != 0) return {};
    Geometry g;
    const int fd = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return {};
    u8 boot[kSectorSize];
    if (::pread(fd, boot, sizeof boot, 0) != static_cast<ssize_t>(sizeof boot)) {
        ::close(fd);
        return {};
    }
    const ByteReader b(boot, sizeof boot);
    g.reserved = b.Le16(14).value_or(0);
    g.fats = b.U8(16).value_or(0);
    g.sectorsPerFat = b.Le32(36).value_or(0);
    if (g.sectorsPerFat > sectors || g.fats == 0) {
        std::fprintf(stderr, "mkfs.fat made %u sectors per table, more than %u\n", g.sectorsPerFat, sectors);
        ::close(fd);
        return {};
    }
    // Cluster 2 is the root folder: it ends its own chain, and the chain above it runs down to 3.
    std::vector<u8> table = DownwardTable(g.sectorsPerFat);
    ByteWriter(table).Le32(12, 0x0FFFFFFF);
    const u64 valid = clusters + 2;
    for (u64 i = valid; i < u64{g.sectorsPerFat} * kEntriesPerSector; ++i) ByteWriter(table).Le32(i * 4, 0);
    bool ok = true;
    for (u32 k = 0; k < g.fats; ++k) {
        const off_t at = (static_cast<off_t>(g.reserved) + static_cast<off_t>(k) * g.sectorsPerFat) * kSectorSize;
        ok = ok && ::pwrite(fd, table.data(), table.size(), at) == static_cast<ssize_t>(table.size());
    }
    ::close(fd);
    return ok ? g : Geometry{};
}

}  // namespace

int main(int argc, char** argv) {
    const bool smoke = argc > 1 && std::strcmp(argv[1], "--smoke") == 0;
    // 128,000 sectors is the longest FAT32 table the reader accepts with 512-byte sectors.
    const u32 sectors = smoke ? 256 : 128000;
    const u32 entries = sectors * kEntriesPerSector;
    const int rounds = smoke ? 1 : std::max(1, argc > 2 ? std::atoi(argv[2]) : 5);

    MemoryVolume memory(DownwardTable(sectors));
    std::vector<double> inMemory;
    for (int r = 0; r < rounds; ++r) inMemory.push_back(CheckOnce(&memory, 0, sectors));
    const double m = Best(inMemory);
    std::printf("table of %u entries, one chain running down it, best of %d rounds\n", entries, rounds);
    if (m < 0) {
        std::printf("the engine refused the table\n");
        return 1;
    }
    std::printf("engine table check, in memory:              %.3f s\n", m);
    if (smoke) return 0;

    const std::filesystem::path folder = argc > 1 ? argv[1] : std::filesystem::temp_directory_path();
    if (!Have("mkfs.fat") || !Have("fsck.fat")) {
        std::printf("fsck.fat: not installed (dosfstools), no peer\n");
        return 0;
    }
    const std::string image = (folder / "fat32-table-bench.img").string();
    std::printf("making %s...\n", image.c_str());
    const Geometry g = MakeImage(image, sectors);
    if (g.sectorsPerFat == 0) return 1;
    std::unique_ptr<IStorageDevice> device(CreateVolumeDevice(image.c_str()));
    if (!device || device->Open(image.c_str()) == 0) return 1;
    std::vector<double> onImage, fsck;
    for (int r = 0; r < rounds; ++r) {
        onImage.push_back(CheckOnce(device.get(), g.reserved, g.sectorsPerFat));
        fsck.push_back(TimeCommand("fsck.fat -n '" + image + "' >/dev/null 2>&1"));
    }
    const double i = Best(onImage), f = Best(fsck);
    std::printf("image: %u sectors per table (%u entries)\n", g.sectorsPerFat, g.sectorsPerFat * kEntriesPerSector);
    std::printf("engine table check, image file:             %.3f s\n", i);
    std::printf("fsck.fat -n, same image:                    %.3f s  (fsck.fat / engine = %.2f)\n", f, f / i);
    std::filesystem::remove(image);
    return 0;
}
