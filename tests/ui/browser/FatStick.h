// A FAT fixture's disk with one partition as a USB stick, the window side beside real windows, the
// devices enumerated; and the deleted files of a fixture's fls listing.
#pragma once

#include <time.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bridge/Controller/KXUIController.h"
#include "bridge/ResultTree/DiskVolumeNodeData.h"
#include "bridge/Utilities/UINotifications.h"
#include "engine/FATLib/FatTestSupport.h"
#include "support/FakeWindowSide.h"
#include "support/Fixtures.h"
#include "support/PutBytes.h"
#include "support/TempDir.h"
#include "support/UsbStick.h"
#include "uisupport/RealWindows.h"

namespace browsertest {

// Local times are read in UTC, as fls prints them, while it lives.
class ScopedUtc {
public:
    ScopedUtc() {
        if (const char* tz = std::getenv("TZ")) m_previous = tz;
        setenv("TZ", "UTC", 1);
        tzset();
    }
    ~ScopedUtc() {
        if (m_previous.empty()) unsetenv("TZ"); else setenv("TZ", m_previous.c_str(), 1);
        tzset();
    }

private:
    std::string m_previous;
};


// A disk image at disk holding the FAT volume of a committed .xz fixture (unpacked into dir) behind an
// MBR whose one partition (type 06) starts at sector start; answers the volume's sectors.
inline u64 WriteMbrDisk(const std::string& xzFixture, const std::filesystem::path& dir, const std::filesystem::path& disk,
                        u64 start = 2048) {
    const std::filesystem::path fat = testsupport::UnpackXz(testsupport::FixturePath(xzFixture), dir);
    const std::string volume = testsupport::ReadFile(fat);
    std::string bytes(start * 512, '\0');
    bytes[446 + 4] = char(0x06);
    testsupport::PutInto(bytes).Le32(446 + 8, u32(start));
    testsupport::PutInto(bytes).Le32(446 + 12, u32(volume.size() / 512));
    bytes[510] = char(0x55);
    bytes[511] = char(0xAA);
    testsupport::WriteFile(disk, bytes + volume);
    return volume.size() / 512;
}

struct Stick {
    // image: a whole disk whose partition starts at sector start (0: a bare volume image).
    explicit Stick(const char* image = "mbr-fat16", i64 sectors = 36864, const char* folder = "fat", u64 start = 2048)
        : Stick(fattest::Image(image, folder), start, u64(sectors)) {}
    // A disk image with one partition of sectors at start.
    Stick(const std::filesystem::path& disk, u64 start, u64 sectors)
        : Stick(disk, testsupport::UsbStick::Partition{.start = start, .sectors = sectors}) {}
    // A disk image with the partition given (its device numbers too).
    Stick(const std::filesystem::path& disk, const testsupport::UsbStick::Partition& partition)
        : stick(dir / "kernel", disk, partition) {
        side.Controller().NotifiyDeviceInfoAfterInit(ui_notification::kInitFinished);
        EXPECT_TRUE(side.RunUntil([&] { return side.Count(ui_notification::kInitFinished) == 1; }));
        side.Controller().GetDeviceInfoToArray(&rows);
    }
    ~Stick() {
        if (beforeTheSideEnds) beforeTheSideEnds();
    }
    Stick(const Stick&) = delete;
    Stick& operator=(const Stick&) = delete;
    const DiskVolumeNodeData* volume() const {
        if (rows.size() != 1 || !rows[0]->children() || rows[0]->children()->size() != 1) return nullptr;
        return rows[0]->children()->front().get();
    }

    // The file types' lists, set before the window side: the engine's filter reads them once, when the
    // first window side of the process makes it, and a side made before them would leave every later
    // test of the program without picture types (no thumbnails, icons instead).
    bool typesSet = (KXUIController::initFileType(), true);
    testsupport::TempDir dir;
    testsupport::UsbStick stick;
    uitest::RealWindows windows;
    testsupport::FakeWindowSide side{{.devices = stick.Devices(), .realWindows = windows.loop()}};
    DiskVolumeNodeData::Rows rows;
    // Runs first when the stick goes: a window kept elsewhere that still reads the scan's nodes (its
    // preview loaders) goes before the window side frees them, as the program stops its loaders first.
    std::function<void()> beforeTheSideEnds;
};

// The tab-separated fields of the deleted files' lines ("r/r * ") of a listing under the fixtures.
inline std::vector<std::vector<std::string>> DeletedRows(const std::string& listing) {
    std::vector<std::vector<std::string>> out;
    std::ifstream in(testsupport::FixturePath(listing));
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::stringstream split(line);
        for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
        if (fields.size() < 7 || fields[0].rfind("r/r * ", 0) != 0) continue;
        out.push_back(std::move(fields));
    }
    return out;
}

// The deleted files of the listing with their sizes (fls -l: the size is the seventh field), by path as
// the Sleuth Kit and the scan can both be compared.
inline std::map<std::string, i64> DeletedFilesBySize(const std::string& listing = "fat/mbr-fat16.fls-l.txt") {
    std::map<std::string, i64> out;
    for (const auto& fields : DeletedRows(listing)) out[fattest::Comparable(fields[1])] = std::stoll(fields[6]);
    return out;
}

}  // namespace browsertest
