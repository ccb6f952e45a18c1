// Saved scan results end to end, through the controller as the windows call it: real images as USB
// disks of a fake kernel tree, scanned, saved, loaded again and saved once more; the loaded trees, the
// re-saved records and a recovery from the loaded result are compared with what the scan gave.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "SaveRestoreTestSupport.h"
#include "bridge/Controller/KXUIController.h"
#include "bridge/Dispatch/Dispatch.h"
#include "bridge/Dispatch/WorkerRegistry.h"
#include "bridge/ResultTree/OpNodeData.h"
#include "bridge/SaveRestore/KXSaveAndRestoreNodeOperate.h"
#include "bridge/SaveRestore/LoadedVolumeCache.h"
#include "bridge/Scan/KXUIScan.h"
#include "bridge/Session/ScanSession.h"
#include "bridge/Utilities/UINotifications.h"
#include "engine/Common/FileSystemTraits.h"
#include "engine/DirectoryTreeBuilder/DirectoryTreeBuilder.h"
#include "engine/EXFatSearch/ExFatTestSupport.h"
#include "engine/FATLib/FatTestSupport.h"
#include "engine/HFSPlusLib/HFSPlusVolume.h"
#include "engine/NTFSSearch/NtfsTestSupport.h"
#include "engine/Utility/IFilesystemNode.h"
#include "engine/VolumeAnalyze/FileSystemType.h"
#include "support/CarvingManifest.h"
#include "support/CompressedNtfsFixture.h"
#include "support/FakeClock.h"
#include "support/FakeEnumDevice.h"
#include "support/FakeWindowSide.h"
#include "support/Fixtures.h"
#include "support/HfsPlusFixtures.h"
#include "support/Sha256.h"
#include "support/TempDir.h"
#include "support/UsbStick.h"

namespace {

namespace fs = std::filesystem;
using namespace saved_result;
using testsupport::FakeWindowSide;
using testsupport::TempDir;
using testsupport::UsbStick;
using ui_notification::kDoRecovery;
using ui_notification::kInitFinished;
using ui_notification::kNormalScanValue;
using ui_notification::kQueryProgressFinish;

constexpr const char* kQueryProgressInfo = "QueryProgressInfo";
const void* const kNodeList = &kNodeList;

// Per partition root (searcher type, volume name): the records of every node below it.
using TreeRecords = std::map<std::pair<int, std::string>, std::multiset<std::string>>;

// A node's record with the valid length of its data (the bytes past it read as zeros), or with its size
// in that place.
std::string NodeOf(IFileNode* node, bool sizeAsValid = false) {
    auto* file = dynamic_cast<CFileNode*>(node);
    const i64 valid = !file ? -1 : sizeAsValid ? file->GetFileSize() : file->GetValidDataSize();
    return RecordOf(node) + " valid " + std::to_string(valid);
}

void CollectRecords(IFileNode* folder, std::multiset<std::string>& out, bool sizeAsValid) {
    for (IFileNode* child = folder->GetFirstChild(); child; child = child->GetNextNode()) {
        out.insert(NodeOf(child, sizeAsValid));
        CollectRecords(child, out, sizeAsValid);
    }
}

// The scan's trees as records (sibling order does not count).
TreeRecords ScanTrees(bool sizeAsValid = false) {
    TreeRecords trees;
    for (IFilesystemNode* root : ScanSession::Current().Scan().GetFileSystemNode()) {
        const char* volume = root->GetVolumeName();
        CollectRecords(root, trees[{int(root->GetSearcheType()), volume ? volume : ""}], sizeAsValid);
    }
    return trees;
}

// A saved file's trees and partition records, as records, read back through the restore sink.
struct SavedRecords {
    std::string framesOneAndTwo;
    std::multiset<std::string> nodes;
    std::map<int, std::multiset<std::string>> partitions;
};

SavedRecords ReadSaved(const std::string& path) {
    SavedRecords out;
    auto loaded = Load(path);
    EXPECT_EQ(loaded->code, 0u) << loaded->field;
    if (loaded->code != 0) return out;
    const SavedDevice& d = loaded->device;
    const size_t frames = 2 * kRSFrameHeaderSize + 12 + 8 + 12 + 4 + d.name.size() + 8 +
                          (d.dmgInfo ? d.dmgInfo->size() : 0) + 8 + (d.ediInfo ? d.ediInfo->size() : 0);
    out.framesOneAndTwo = testsupport::ReadFile(path).substr(0, kRSHeaderSize + frames);
    for (const auto& [node, parent] : loaded->builder.accepted) out.nodes.insert(NodeOf(node));
    for (const auto& [type, id] : loaded->builder.roots)
        for (CSearchedPartitionInfo* record : loaded->sink->GetSearchedPartition(type))
            out.partitions[type].insert(PartitionRecordOf(*record));
    return out;
}

DiskVolumeNodeData::Rows Enumerate(FakeWindowSide& window) {
    window.Controller().NotifiyDeviceInfoAfterInit(kInitFinished);
    EXPECT_TRUE(window.RunUntil([&] { return window.Count(kInitFinished) == 1; }));
    DiskVolumeNodeData::Rows rows;
    window.Controller().GetDeviceInfoToArray(&rows);
    return rows;
}

// A save (true) or load of path through the controller, as the result and main windows start them;
// waits for the end and answers the operation's code.
u64 SaveOrLoad(FakeWindowSide& window, bool save, const std::string& path) {
    IUIController& ui = window.Controller();
    const size_t before = window.Count(kQueryProgressFinish);
    if (save) {
        ui.RestorPostUIUpdate(kQueryProgressInfo, 1);
        EXPECT_TRUE(ui.beginSaveOrRestoreNode(1, path, ""));
    } else {
        EXPECT_TRUE(ui.beginSaveOrRestoreNode(0, path, ""));
        // A small load may already be ending on its worker (it waits for nothing): then the worker goes.
        EXPECT_TRUE(ui.IsScanRunning() ||
                    window.RunUntil([] { return !KXUIController::IsSaveOrLoadWorkerAlive(); }))
            << "the load shows a running scan at once";
        ui.RestorPostUIUpdate(kNormalScanValue, 0);
    }
    EXPECT_TRUE(window.RunUntil([&] {
        return window.Count(kQueryProgressFinish) > before && !KXUIController::IsSaveOrLoadWorkerAlive() &&
               !ui.IsScanRunning();
    }));
    u64 total = 0, current = 0, code = 0;
    ui.GetSaveorRestoreProgress(&total, &current, &code, save);
    EXPECT_EQ(current, total) << "a finished operation reports its whole total";
    return code;
}

std::vector<IFileNode*> FoundFiles() {
    std::vector<IFileNode*> files;
    for (const auto& [category, nodes] : ScanSession::Current().Scan().GetTypeMap())
        files.insert(files.end(), nodes.begin(), nodes.end());
    return files;
}

// Ticks every found file and recovers them under dest: file path below dest -> (SHA-256, mtime).
std::map<std::string, std::pair<std::string, i64>> RecoverAll(FakeWindowSide& window, const fs::path& dest) {
    for (IFileNode* node : FoundFiles()) OpNodeData(node).setNodeState(CHECKED_ALL);
    int count = 0;
    u64 size = 0;
    window.Controller().GetSelectedFilesAmout(&count, &size);
    EXPECT_GT(count, 0);
    EXPECT_EQ(window.Controller().DoRecovery(kNodeList, dest.string(), kDoRecovery), 0);
    EXPECT_TRUE(window.RunUntilRecoveryEnds());
    EXPECT_EQ(window.Last(kDoRecovery).failed, 0u);
    std::map<std::string, std::pair<std::string, i64>> files;
    for (const auto& f : fs::recursive_directory_iterator(dest)) {
        if (!f.is_regular_file()) continue;
        struct stat st {};
        ::stat(f.path().c_str(), &st);
        // Below the numbered folder of this recovery.
        const fs::path below = fs::relative(f.path(), dest);
        files[below.lexically_relative(*below.begin()).string()] = {
            testsupport::Sha256Hex(testsupport::ReadFile(f.path())), i64(st.st_mtime)};
    }
    return files;
}

// Every folder's children, in sibling order, one line each: the folder's path, then each child's name with
// "/" after a folder's.
std::string SiblingOrder(IFileNode* folder, const std::string& path) {
    std::string line = path + ":";
    std::string below;
    for (IFileNode* child = folder->GetFirstChild(); child; child = child->GetNextNode()) {
        const std::string name = child->GetFileName() ? child->GetFileName() : "";
        line += " [" + name + (child->IsDirectory() ? "/]" : "]");
        if (child->IsDirectory()) below += SiblingOrder(child, path + "/" + name);
    }
    return line + "\n" + below;
}

std::string ScanSiblingOrder() {
    std::string out;
    for (IFilesystemNode* root : ScanSession::Current().Scan().GetFileSystemNode()) {
        const char* name = root->GetFileName();
        out += SiblingOrder(root, name ? name : "");
    }
    return out;
}

// Saves the scan's result, recovers it, loads the saved result, compares its trees with the scan's (every
// folder's children in the same order), recovers again and compares the copies, saves the loaded result
// again and compares the records.
// Answers the recovery from the loaded result.
std::map<std::string, std::pair<std::string, i64>> RoundTrip(FakeWindowSide& window, const fs::path& dir) {
    const TreeRecords scanned = ScanTrees();
    EXPECT_FALSE(scanned.empty());
    const std::string order = ScanSiblingOrder();
    const std::string first = (dir / "first.rsf").string(), second = (dir / "second.rsf").string();
    EXPECT_EQ(SaveOrLoad(window, true, first), 0u);
    const auto before = RecoverAll(window, dir / "before");

    EXPECT_EQ(SaveOrLoad(window, false, first), 0u);
    EXPECT_EQ(ScanTrees(), scanned) << "the loaded trees are the scanned ones, node for node";
    EXPECT_EQ(ScanSiblingOrder(), order) << "every folder's children in the scanned order";
    auto after = RecoverAll(window, dir / "after");
    // A file found without times (carved) is stamped with the time of its copy: no time to compare.
    const i64 started = i64(std::time(nullptr)) - 600;
    auto timesKnown = [&](std::map<std::string, std::pair<std::string, i64>> files) {
        for (auto& [path, file] : files)
            if (file.second >= started) file.second = 0;
        return files;
    };
    EXPECT_EQ(timesKnown(after), timesKnown(before)) << "the same bytes and times from the loaded result";

    EXPECT_EQ(SaveOrLoad(window, true, second), 0u);
    const SavedRecords a = ReadSaved(first), b = ReadSaved(second);
    EXPECT_TRUE(a.framesOneAndTwo == b.framesOneAndTwo) << "frames 1 and 2 byte for byte";
    EXPECT_EQ(a.nodes.size(), b.nodes.size());
    EXPECT_TRUE(a.nodes == b.nodes) << "the same node records";
    EXPECT_EQ(a.partitions, b.partitions) << "the same partition records";
    return after;
}

TEST(SaveLoadRoundTrip, AQuickScanOfTheFatVolume) {
    TempDir dir;
    UsbStick stick(dir / "kernel", fattest::Image("mbr-fat16"), UsbStick::Partition{.start = 2048, .sectors = 36864});
    FakeWindowSide window({.devices = stick.Devices()});
    const auto rows = Enumerate(window);
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_TRUE(rows[0]->children() && rows[0]->children()->size() == 1);
    window.Controller().initFileType();
    window.Controller().SetRecoveryType(127);
    ASSERT_TRUE(window.Controller().DoScanWithData(rows[0]->children()->front().get(), kNormalScanValue));
    ASSERT_TRUE(window.RunUntilScanEnds());
    ASSERT_FALSE(FoundFiles().empty());

    const auto recovered = RoundTrip(window, dir.path());
    // The loaded result's copies against The Sleuth Kit's bytes.
    std::map<std::string, std::string> sums;
    for (const auto& [path, sum] : fattest::IcatSums("mbr-fat16")) sums[fattest::Comparable(path)] = sum;
    ASSERT_FALSE(recovered.empty());
    for (const auto& [path, file] : recovered) {
        const std::string below = fs::path(path).lexically_relative(*fs::path(path).begin()).string();
        EXPECT_EQ(file.first, sums[fattest::Comparable(below)]) << path;
    }
}

// The program's standard output is the user's terminal: a scan, a save and a load print nothing there
// (what they have to say goes to the process log and the debug channel).
TEST(SaveLoadRoundTrip, AScanAndTheSaveAndLoadOfItsResultWriteNothingToStandardOutput) {
    TempDir dir;
    UsbStick stick(dir / "kernel", fattest::Image("mbr-fat16"), UsbStick::Partition{.start = 2048, .sectors = 36864});
    FakeWindowSide window({.devices = stick.Devices()});
    const auto rows = Enumerate(window);
    ASSERT_TRUE(rows.size() == 1 && rows[0]->children() && rows[0]->children()->size() == 1);
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    window.Controller().initFileType();
    window.Controller().SetRecoveryType(127);
    const bool started = window.Controller().DoScanWithData(rows[0]->children()->front().get(), kNormalScanValue);
    const bool ended = started && window.RunUntilScanEnds();
    const std::string path = (dir / "result.Brelvox").string();
    const u64 saved = ended ? SaveOrLoad(window, true, path) : 1;
    const u64 loaded = ended ? SaveOrLoad(window, false, path) : 1;
    std::fflush(stdout);
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ended);
    EXPECT_EQ(saved, 0u);
    EXPECT_EQ(loaded, 0u);
    EXPECT_FALSE(FoundFiles().empty());
    EXPECT_EQ(printed, "");
}

// A deep scan of the one disk, as the windows start it.
void DeepScanDisk(FakeWindowSide& window) {
    const auto rows = Enumerate(window);
    ASSERT_EQ(rows.size(), 1u);
    window.Controller().initFileType();
    window.Controller().SetRecoveryType(127);
    ASSERT_TRUE(window.Controller().DoDeepScanWithData(rows[0].get(), kNormalScanValue));
    ASSERT_TRUE(window.RunUntilScanEnds());
    ASSERT_FALSE(FoundFiles().empty());
}

TEST(SaveLoadRoundTrip, ADeepScanOfTheCarvingCorpusARawRootWithoutPartitions) {
    TempDir dir;
    UsbStick stick(dir / "kernel", testsupport::UnpackXz(testsupport::FixturePath("raw/carving.img.xz"), dir.path()),
                   std::nullopt, 8 * 1024 * 1024);
    FakeWindowSide window({.devices = stick.Devices()});
    DeepScanDisk(window);
    bool raw = false;
    for (IFilesystemNode* root : ScanSession::Current().Scan().GetFileSystemNode()) raw |= root->GetSearcheType() == SEARCHER_RAW;
    ASSERT_TRUE(raw);

    const auto recovered = RoundTrip(window, dir.path());
    EXPECT_TRUE(KXUIController::IsDeepScan());
    // Every planted JPEG of the corpus comes back from the loaded result.
    std::multiset<std::string> sums;
    for (const auto& [path, file] : recovered) sums.insert(file.first);
    const auto jpegs = testsupport::ExactCarvingJpegs();
    for (const auto& p : jpegs) EXPECT_TRUE(sums.count(p.sha256)) << p.name;
    EXPECT_FALSE(jpegs.empty());
}

// Volume images as the volumes of one USB disk of a fake enumeration.
KXUIDeviceData::Config VolumeDisk(const std::vector<std::tuple<std::string, u32, fs::path>>& volumes) {
    testsupport::FakeEnumDevice::Disk disk;
    disk.name = "Test Disk";
    disk.kernelName = "sdb";
    disk.sectors = 0;
    int n = 1;
    for (const auto& [name, fileSystem, image] : volumes) {
        const std::string bytes = testsupport::ReadFile(image);
        testsupport::FakeEnumDevice::Volume v;
        v.name = name;
        v.kernelName = "sdb" + std::to_string(n++);
        v.fileSystem = fileSystem;
        v.sectors = i64(bytes.size() / 512);
        v.bytes = std::make_shared<const std::vector<u8>>(bytes.begin(), bytes.end());
        disk.volumes.push_back(v);
        disk.sectors += v.sectors + 2048;
    }
    KXUIDeviceData::Config config;
    config.enumerator = testsupport::FakeEnumeratorFactory({disk});
    return config;
}

// A quick (or deep) scan of the row (the disk, or its first volume).
void QuickScanRow(FakeWindowSide& window, bool wholeDisk, bool deep = false) {
    const auto rows = Enumerate(window);
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_TRUE(rows[0]->children() && !rows[0]->children()->empty());
    window.Controller().initFileType();
    window.Controller().SetRecoveryType(127);
    const DiskVolumeNodeData* row = wholeDisk ? rows[0].get() : rows[0]->children()->front().get();
    if (deep) {
        ASSERT_TRUE(window.Controller().DoDeepScanWithData(row, kNormalScanValue));
    } else {
        ASSERT_TRUE(window.Controller().DoScanWithData(row, kNormalScanValue));
    }
    ASSERT_TRUE(window.RunUntilScanEnds());
    ASSERT_FALSE(FoundFiles().empty());
}

std::multiset<std::string> Sums(const std::map<std::string, std::pair<std::string, i64>>& recovered) {
    std::multiset<std::string> sums;
    for (const auto& [path, file] : recovered) sums.insert(file.first);
    return sums;
}

TEST(SaveLoadRoundTrip, AQuickScanOfTheNtfsVolumeWithAFileInManyRunsAndACompressedFile) {
    TempDir dir;
    const fs::path image = testsupport::UnpackXz(testsupport::FixturePath("ntfs/ntfs512.img.xz"), dir.path());
    FakeWindowSide window({.devices = VolumeDisk({{"BRELVOX", FILE_SYSTEM_NTFS, image}})});
    QuickScanRow(window, false);
    const auto sums = Sums(RoundTrip(window, dir.path()));
    // The deleted file in many runs, against icat's bytes.
    EXPECT_TRUE(sums.count("06e1abad436075c9693ccd5101c582fd128cb5c6776a18fb2f9d262600e4de7c")) << "frag.bin";
}

TEST(SaveLoadRoundTrip, ADeepScanOfTheVolumeOfCompressedNtfsFiles) {
    TempDir dir;
    const auto fixture = testsupport::LoadCompressedNtfsFixture(dir.path());
    FakeWindowSide window({.devices = VolumeDisk({{"comp", FILE_SYSTEM_NTFS, fixture.image}})});
    QuickScanRow(window, false, true);
    const auto sums = Sums(RoundTrip(window, dir.path()));
    for (const auto& file : fixture.files) EXPECT_TRUE(sums.count(file.sha256)) << file.name;
}

// ntfs-reused: three deleted photos whose clusters later files took, and kept.bin, deleted with its
// clusters left free. None of the photos is copied from the scan or from its loaded result (each counted
// as skipped), nor from the result saved again after the load; kept.bin comes out with icat's bytes.
void HeldClustersSurviveTheSavedResult(bool deep) {
    TempDir dir;
    const fs::path image = testsupport::UnpackXz(testsupport::FixturePath("ntfs-reused/reused.img.xz"), dir.path());
    FakeWindowSide window({.devices = VolumeDisk({{"REUSED", FILE_SYSTEM_NTFS, image}})});
    QuickScanRow(window, false, deep);
    const auto icat = ntfstest::IcatSums("reused", "ntfs-reused");
    auto check = [&](const std::map<std::string, std::pair<std::string, i64>>& copies, const char* when) {
        SCOPED_TRACE(when);
        EXPECT_EQ(window.Last(kDoRecovery).skipped, 3u);
        bool kept = false;
        for (const auto& [path, file] : copies) {
            EXPECT_EQ(path.find("photo "), std::string::npos) << path << " copied with other files' bytes";
            if (path.ends_with("kept.bin")) kept = file.first == icat.at("kept.bin").sha256;
        }
        EXPECT_TRUE(kept) << "kept.bin with icat's bytes";
    };
    check(RecoverAll(window, dir / "scanned"), "from the scan");
    check(RoundTrip(window, dir.path()), "from the loaded result");
    EXPECT_EQ(SaveOrLoad(window, false, (dir / "second.rsf").string()), 0u);
    check(RecoverAll(window, dir / "again"), "from the result saved again after the load");
}

TEST(SaveLoadRoundTrip, AQuickScanOfNtfsFilesWhoseClustersOthersHoldKeepsThemUncopied) {
    HeldClustersSurviveTheSavedResult(false);
}

TEST(SaveLoadRoundTrip, ADeepScanOfNtfsFilesWhoseClustersOthersHoldKeepsThemUncopied) {
    HeldClustersSurviveTheSavedResult(true);
}

// The names of the found files whose copies their file system's row marks: as guesses of where their
// bytes lie (guessed) or as coming from a damaged record.
std::multiset<std::string> MarkedFiles(bool guessed) {
    std::multiset<std::string> names;
    for (IFileNode* node : FoundFiles()) {
        u32 type = node->GetSearcheType();
        for (IFileNode* at = node->GetParent(); type == SEARCHER_NONE && at != nullptr; at = at->GetParent())
            type = at->GetSearcheType();
        const FileSystemTraits* row = FindFileSystemTraits(type);
        const auto ask = row ? (guessed ? row->placementGuessed : row->recordDamaged) : nullptr;
        if (ask && ask(node)) names.insert(node->GetFileName() ? node->GetFileName() : "");
    }
    return names;
}

// exfat-damage with the first cluster of Docs/Nested/chain three.bin made its sibling's, both sets sound:
// the deep scan copies both files as guesses, and so do its loaded result and the result saved again
// after the load (before, the load copied them as whole files).
TEST(SaveLoadRoundTrip, ADeepScanOfExFatFilesWhosePlaceIsAGuessKeepsThemGuesses) {
    TempDir dir;
    const fs::path image = fattest::PatchedImage("nested-file-first-cluster-of-sibling-checksum-sound", dir.path(),
                                                 "exfat-damage", "bytes.tsv");
    UsbStick stick(dir / "kernel", image, std::nullopt);
    FakeWindowSide window({.devices = stick.Devices()});
    DeepScanDisk(window);
    const std::multiset<std::string> guesses{"chain four.txt", "chain three.bin"};
    ASSERT_EQ(MarkedFiles(true), guesses);
    RecoverAll(window, dir / "scanned");
    EXPECT_EQ(window.Last(kDoRecovery).guessed, 2u) << "from the scan";
    RoundTrip(window, dir.path());
    EXPECT_EQ(MarkedFiles(true), guesses) << "the loaded nodes";
    EXPECT_EQ(window.Last(kDoRecovery).guessed, 2u) << "from the loaded result";
    EXPECT_EQ(SaveOrLoad(window, false, (dir / "second.rsf").string()), 0u);
    EXPECT_EQ(MarkedFiles(true), guesses) << "the nodes loaded from the result saved again";
    RecoverAll(window, dir / "again");
    EXPECT_EQ(window.Last(kDoRecovery).guessed, 2u) << "from the result saved again after the load";
}

// fat-damage's FAT32 with random bytes over the used parts of both tables: the deep scan reads its live
// files of more than one cluster straight on, as guesses, and the loaded result and the result saved
// again after the load keep exactly those marks (before, the load copied them as whole files, exit 0).
TEST(SaveLoadRoundTrip, ADeepScanOfFatFilesReadStraightOnKeepsThemGuesses) {
    TempDir dir;
    const fs::path image = fattest::PatchedImage("f32-both-copies-garbage", dir.path(), "fat-damage", "damage.tsv");
    UsbStick stick(dir / "kernel", image, std::nullopt);
    FakeWindowSide window({.devices = stick.Devices()});
    DeepScanDisk(window);
    const std::multiset<std::string> guesses = MarkedFiles(true);
    ASSERT_FALSE(guesses.empty());
    RecoverAll(window, dir / "scanned");
    const u64 guessed = window.Last(kDoRecovery).guessed;
    EXPECT_EQ(guessed, guesses.size()) << "from the scan";
    RoundTrip(window, dir.path());
    EXPECT_EQ(MarkedFiles(true), guesses) << "the loaded nodes";
    EXPECT_EQ(window.Last(kDoRecovery).guessed, guessed) << "from the loaded result";
    EXPECT_EQ(SaveOrLoad(window, false, (dir / "second.rsf").string()), 0u);
    EXPECT_EQ(MarkedFiles(true), guesses) << "the nodes loaded from the result saved again";
    RecoverAll(window, dir / "again");
    EXPECT_EQ(window.Last(kDoRecovery).guessed, guessed) << "from the result saved again after the load";
}

// ntfs-fields with the records of Docs/target file.txt (live) and Docs/gone file 1.txt (deleted) torn
// (their second stride's last word no longer the update sequence number): the scan marks the files it
// lists of them as coming from damaged records, and the loaded result and the result saved again after the
// load keep the marks on exactly the files it marked, so that their copies are counted damaged as the
// scan's are.
void DamagedRecordsSurviveTheSavedResult(bool deep) {
    TempDir dir;
    const fs::path image = dir / "torn.img";
    fs::copy_file(ntfstest::Image("fields", "ntfs-fields"), image);
    {
        std::fstream out(image, std::ios::in | std::ios::out | std::ios::binary);
        for (const u64 record : {u64{82944}, u64{86016}}) {
            out.seekp(std::streamoff(record + 1022));
            out.put('\x5a');
        }
    }
    FakeWindowSide window({.devices = VolumeDisk({{"FIELDS", FILE_SYSTEM_NTFS, image}})});
    QuickScanRow(window, false, deep);
    // The deep scan lists and marks both files. The quick scan lists deleted files only (as the driver's
    // does), so it marks the deleted one and offers the live one not at all: no copy of it passes as whole.
    const std::multiset<std::string> damaged = MarkedFiles(false);
    const std::multiset<std::string> expected = deep ? std::multiset<std::string>{"gone file 1.txt", "target file.txt"}
                                                     : std::multiset<std::string>{"gone file 1.txt"};
    EXPECT_EQ(damaged, expected);
    size_t listed = 0;
    for (IFileNode* node : FoundFiles()) {
        const char* name = node->GetFileName();
        listed += name && std::string(name) == "target file.txt" ? 1 : 0;
    }
    EXPECT_EQ(listed, deep ? 1u : 0u) << "the live file of the torn record";
    EXPECT_TRUE(MarkedFiles(true).empty());
    const auto copies = RoundTrip(window, dir.path());
    size_t copiedLive = 0;
    for (const auto& [path, file] : copies) copiedLive += path.ends_with("target file.txt") ? 1 : 0;
    EXPECT_EQ(copiedLive, deep ? 1u : 0u) << "copies of the live file of the torn record";
    EXPECT_EQ(MarkedFiles(false), damaged) << "the loaded nodes";
    EXPECT_EQ(SaveOrLoad(window, false, (dir / "second.rsf").string()), 0u);
    EXPECT_EQ(MarkedFiles(false), damaged) << "the nodes loaded from the result saved again";
    EXPECT_TRUE(MarkedFiles(true).empty());
}

TEST(SaveLoadRoundTrip, AQuickScanOfNtfsFilesOfDamagedRecordsKeepsThemDamaged) {
    DamagedRecordsSurviveTheSavedResult(false);
}

TEST(SaveLoadRoundTrip, ADeepScanOfNtfsFilesOfDamagedRecordsKeepsThemDamaged) {
    DamagedRecordsSurviveTheSavedResult(true);
}

// exfat-4k with every valid-length patch (a one-field patch of a stream entry each): three files whose
// valid data length is below their size, a deleted one among them.
fs::path ValidLengthImage(const fs::path& dir) {
    const fs::path image = dir / "valid-length.img";
    fs::copy_file(exfattest::Image("exfat-4k"), image);
    std::fstream out(image, std::ios::in | std::ios::out | std::ios::binary);
    for (const auto& [name, patches] : fattest::HostilePatches("exfat", "valid-length.tsv")) {
        for (const fattest::Patch& p : patches) {
            out.seekp(static_cast<std::streamoff>(p.offset));
            out.write(p.bytes.data(), static_cast<std::streamsize>(p.bytes.size()));
        }
    }
    return image;
}

// Live and deleted files whose valid length is below their size are copied from the loaded result as
// from the scan, with the bytes their clusters hold past the valid length (icat's); the loaded nodes keep
// the lengths, also when saved again.
TEST(SaveLoadRoundTrip, ADeepScanOfAnExFatDiskKeepsTheValidLengths) {
    TempDir dir;
    UsbStick stick(dir / "kernel", ValidLengthImage(dir.path()), std::nullopt);
    FakeWindowSide window({.devices = stick.Devices()});
    DeepScanDisk(window);
    const auto copies = exfattest::ValidLengthSums();
    ASSERT_EQ(copies.size(), 3u);
    const auto plain = exfattest::IcatSums("exfat-4k");
    const auto sums = Sums(RoundTrip(window, dir.path()));
    for (const exfattest::ValidLengthSum& c : copies) {
        ASSERT_NE(plain.at(c.path), c.sha256) << "the bytes past the valid length differ from zeros";
        EXPECT_EQ(sums.count(plain.at(c.path)), 1u) << c.path;
        EXPECT_EQ(sums.count(c.sha256), 0u) << c.path;
    }
}

// A deep scan of a volume (here a partition row over the fixture disk's FAT16 and FAT32) that finds two FAT
// volumes in it: the saved result holds both roots, and loading it brings both back, node for node.
TEST(SaveLoadRoundTrip, ADeepScanOfAVolumeThatFindsTwoFatVolumesLoadsBoth) {
    TempDir dir;
    const auto image = testsupport::UnpackXz(testsupport::FixturePath("fat-disk/disk.img.xz"), dir.path());
    {
        // The image's own partition entries cleared: the stick's one partition is the kernel's.
        std::fstream disk(image, std::ios::in | std::ios::out | std::ios::binary);
        const std::string zeros(64, '\0');
        disk.seekp(446);
        disk.write(zeros.data(), 64);
    }
    UsbStick stick(dir / "kernel", image, UsbStick::Partition{.start = 2048, .sectors = 110592});
    FakeWindowSide window({.devices = stick.Devices()});
    const auto rows = Enumerate(window);
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_TRUE(rows[0]->children() != nullptr);
    ASSERT_EQ(rows[0]->children()->size(), 1u);
    window.Controller().initFileType();
    window.Controller().SetRecoveryType(127);
    ASSERT_TRUE(window.Controller().DoDeepScanWithData(rows[0]->children()->front().get(), kNormalScanValue));
    ASSERT_TRUE(window.RunUntilScanEnds());
    size_t fatRoots = 0;
    for (IFilesystemNode* root : ScanSession::Current().Scan().GetFileSystemNode())
        fatRoots += root->GetSearcheType() == SEARCHER_FAT ? 1 : 0;
    ASSERT_EQ(fatRoots, 2u);
    const TreeRecords scanned = ScanTrees();
    const std::string first = (dir / "first.rsf").string(), second = (dir / "second.rsf").string();
    ASSERT_EQ(SaveOrLoad(window, true, first), 0u);
    ASSERT_EQ(SaveOrLoad(window, false, first), 0u);
    EXPECT_EQ(ScanTrees(), scanned) << "the loaded trees are the scanned ones, node for node";
    // Saved again, the loaded result gives the same records (each type's partition records once).
    ASSERT_EQ(SaveOrLoad(window, true, second), 0u);
    const SavedRecords a = ReadSaved(first), b = ReadSaved(second);
    EXPECT_TRUE(a.nodes == b.nodes) << "the same node records";
    EXPECT_EQ(a.partitions, b.partitions) << "the same partition records";
    size_t loadedRoots = 0;
    for (IFilesystemNode* root : ScanSession::Current().Scan().GetFileSystemNode())
        loadedRoots += root->GetSearcheType() == SEARCHER_FAT ? 1 : 0;
    EXPECT_EQ(loadedRoots, 2u);
}

// The carved JPEG of that disk lost its end: the carving of the saved result's time ran it to its 20 MiB
// cap, today's ends it where its scan data ends. The saved result keeps it as it was found then.
constexpr const char* kCutJpegStart = "5448-";
constexpr const char* kCutJpegThen = "5448-46409000.JPG";
constexpr u64 kCutJpegSizeThen = 20971520;

bool IsCutJpeg(const std::string& name) {
    return name.find(kCutJpegStart) != std::string::npos && name.find(".JPG") != std::string::npos;
}

// The trees without the cut JPEG's record; removed, the records it had (one expected).
TreeRecords WithoutCutJpeg(TreeRecords trees, std::vector<std::string>* removed = nullptr) {
    for (auto& [root, records] : trees) {
        for (auto it = records.begin(); it != records.end();) {
            if (!IsCutJpeg(*it)) {
                ++it;
                continue;
            }
            if (removed) removed->push_back(*it);
            it = records.erase(it);
        }
    }
    return trees;
}

// The trees without the record of "reused old.txt"; removed, the records it had.
TreeRecords WithoutReusedOld(TreeRecords trees, std::vector<std::string>* removed) {
    for (auto& [root, records] : trees) {
        for (auto it = records.begin(); it != records.end();) {
            if (it->find("reused old.txt") == std::string::npos) {
                ++it;
                continue;
            }
            removed->push_back(*it);
            it = records.erase(it);
        }
    }
    return trees;
}

// The size of the found file named after the cut JPEG's start.
u64 CutJpegSize() {
    for (IFileNode* node : FoundFiles())
        if (node->GetFileName() && IsCutJpeg(node->GetFileName())) return u64(node->GetFileSize());
    ADD_FAILURE() << "no cut JPEG found";
    return 0;
}

// A result saved before the valid lengths were kept (frames 1 to 3 only), written by the saver of that
// time from the deep scan of the same disk: it loads with the scan's trees and totals, and every file is
// read up to its size as it was then (the three files' copies hold the bytes on the disk past their valid
// length, icat's bytes). The cut JPEG alone differs from today's scan: it loads as it was found then.
TEST(SaveLoadRoundTrip, AResultSavedWithoutValidLengthsLoadsAsBefore) {
    TempDir dir;
    UsbStick stick(dir / "kernel", ValidLengthImage(dir.path()), std::nullopt);
    FakeWindowSide window({.devices = stick.Devices()});
    DeepScanDisk(window);
    const TreeRecords scanned = ScanTrees(true);
    const u64 count = ScanSession::Current().Scan().GetScanFileCnt(), bytes = ScanSession::Current().Scan().GetScanFileSize();
    const u64 cutJpegNow = CutJpegSize();
    ASSERT_LT(cutJpegNow, kCutJpegSizeThen);
    const auto fresh = RecoverAll(window, dir / "fresh");

    const fs::path old =
        testsupport::UnpackXz(testsupport::FixturePath("saved-result/exfat-valid-length-before.rsf.xz"), dir.path());
    EXPECT_EQ(testsupport::ReadFile(old).find(
                  std::string(reinterpret_cast<const char*>(kValidLengthFrame.bytes), sizeof kValidLengthFrame.bytes)),
              std::string::npos);
    ASSERT_EQ(SaveOrLoad(window, false, old.string()), 0u);
    std::vector<std::string> cutThen, cutNow;
    // The deleted file whose cluster a later file took kept its run then; today's scan gives it none.
    std::vector<std::string> heldThen, heldNow;
    EXPECT_EQ(WithoutReusedOld(WithoutCutJpeg(ScanTrees(true), &cutThen), &heldThen),
              WithoutReusedOld(WithoutCutJpeg(scanned, &cutNow), &heldNow))
        << "the scan's trees, node for node";
    ASSERT_EQ(heldThen.size(), 1u);
    ASSERT_EQ(heldNow.size(), 1u);
    ASSERT_EQ(cutThen.size(), 1u);
    ASSERT_EQ(cutNow.size(), 1u);
    EXPECT_NE(cutThen[0].find(kCutJpegThen), std::string::npos);
    EXPECT_TRUE(cutThen[0].ends_with(" valid " + std::to_string(kCutJpegSizeThen))) << "its size as it was found then";
    EXPECT_EQ(ScanTrees(false), ScanTrees(true)) << "every file is valid up to its size";
    EXPECT_EQ(ScanSession::Current().Scan().GetScanFileCnt(), count);
    EXPECT_EQ(ScanSession::Current().Scan().GetScanFileSize(), bytes - cutJpegNow + kCutJpegSizeThen);

    const auto loaded = RecoverAll(window, dir / "loaded");
    const auto plain = exfattest::IcatSums("exfat-4k");
    // The deleted file whose cluster a later file took: today's scan gives it no runs and does not copy
    // it; the result of that time kept its runs, and its copy holds what they hold.
    size_t copiedThen = 0;
    for (const auto& [path, file] : loaded)
        if (!fresh.count(path) && path.ends_with("/reused old.txt")) ++copiedThen;
    EXPECT_EQ(copiedThen, 1u);
    EXPECT_EQ(loaded.size(), fresh.size() + copiedThen);
    size_t stale = 0;
    for (const auto& [path, file] : fresh) {
        SCOPED_TRACE(path);
        if (IsCutJpeg(path)) {
            const std::string then = path.substr(0, path.rfind('/') + 1) + kCutJpegThen;
            EXPECT_TRUE(loaded.count(then)) << then;
            continue;
        }
        ASSERT_TRUE(loaded.count(path));
        std::string expected = file.first;
        for (const exfattest::ValidLengthSum& c : exfattest::ValidLengthSums()) {
            if (path.ends_with("/" + c.path)) {
                EXPECT_EQ(file.first, plain.at(c.path)) << "the scan copies the clusters past the valid length";
                expected = plain.at(c.path);
                ++stale;
            }
        }
        EXPECT_EQ(loaded.at(path).first, expected);
    }
    EXPECT_EQ(stale, 3u);
}

TEST(SaveLoadRoundTrip, QuickScansOfHfsPlusVolumesReadCompressedFilesThroughTheirOwnVolume) {
    const auto planted = testsupport::hfs::FixturePlanted("journaled");
    const fs::path image = testsupport::hfs::FixtureImage("journaled");
    for (size_t copies : {1u, 2u}) {
        SCOPED_TRACE(copies);
        TempDir dir;
        std::vector<std::tuple<std::string, u32, fs::path>> volumes(copies, {"JOURNALED", FILE_SYSTEM_HFSPLUS, image});
        FakeWindowSide window({.devices = VolumeDisk(volumes)});
        // Two volumes: the whole disk, scanned volume by volume.
        QuickScanRow(window, copies == 2);
        ASSERT_EQ(ScanSession::Current().Scan().GetFileSystemNode().size(), copies);
        const auto sums = Sums(RoundTrip(window, dir.path()));
        size_t compressed = 0;
        for (const auto& p : planted) {
            if (!p.deleted || p.size == 0) continue;
            compressed += p.compression != 0;
            EXPECT_GE(sums.count(p.sha256), copies) << p.path;
        }
        EXPECT_GE(compressed, 4u);
        // Each loaded root reads through a volume of its own partition.
        auto& cache = SaveRestoreResult::LoadedVolumeCache::Instance();
        EXPECT_EQ(cache.Size(), copies);
        std::set<IStorageDevice*> devices;
        for (IFilesystemNode* root : ScanSession::Current().Scan().GetFileSystemNode()) {
            auto* volume = dynamic_cast<CHFSPlusVolume*>(cache.Find(root));
            ASSERT_NE(volume, nullptr);
            devices.insert(volume->GetDevice());
        }
        EXPECT_EQ(devices.size(), copies);
        for (size_t i = 0; i < copies; ++i)
            EXPECT_TRUE(devices.count(KXUIDeviceData::instance().GetStorageByDiskVolumeIndex(0, int(i))));
    }
}

// A FAT volume with two deleted files of one name and other bytes in one folder: the loaded result's
// recovery writes each path with the same bytes as the scan's (the first of the pair under the plain
// name, the second under the next free one), as it keeps the folder's order.
TEST(SaveLoadRoundTrip, SameNamedFilesOfALoadedResultComeOutUnderTheNamesTheyHadBefore) {
    TempDir dir;
    const fs::path image = fattest::Image("siblings", "fat-siblings");
    FakeWindowSide window({.devices = VolumeDisk({{"SIBLINGS", FILE_SYSTEM_FAT16, image}})});
    QuickScanRow(window, false);
    const std::string scanned = ScanSiblingOrder();
    const size_t pair = scanned.find("[same name.txt]");
    ASSERT_NE(pair, std::string::npos) << scanned;
    ASSERT_NE(scanned.find("[same name.txt]", pair + 1), std::string::npos) << scanned;

    const auto recovered = RoundTrip(window, dir.path());
    // Both same-named files came out, each with its own bytes: icat's of the two entries.
    std::multiset<std::string> pairSums, icat;
    for (const auto& [path, file] : recovered)
        if (path.find("/Beta/same name") != std::string::npos) pairSums.insert(file.first);
    std::istringstream listing(testsupport::ReadFile(testsupport::FixturePath("fat-siblings/siblings.icat.txt")));
    for (std::string line; std::getline(listing, line);) {
        const size_t tab = line.find('\t');
        if (tab != std::string::npos && line.ends_with("\tBeta/same name.txt")) icat.insert(line.substr(tab + 1, 64));
    }
    ASSERT_EQ(icat.size(), 2u);
    EXPECT_NE(*icat.begin(), *icat.rbegin());
    EXPECT_EQ(pairSums, icat);
}

}  // namespace

namespace {

// The window side's clock, counting the sleeps taken on it.
class CountingClock : public IClock {
public:
    explicit CountingClock(testsupport::FakeClock& clock) : m_clock(clock) {}
    TimePoint Now() override { return m_clock.Now(); }
    std::time_t Time() override { return m_clock.Time(); }
    void SleepFor(std::chrono::milliseconds duration) override {
        ++asleep;
        ++sleeps;
        m_clock.SleepFor(duration);
        --asleep;
    }
    std::atomic<int> sleeps{0};  // sleeps begun
    std::atomic<int> asleep{0};  // threads in a sleep now

private:
    testsupport::FakeClock& m_clock;
};

// A small saved result loads without a fixed wait: the load's worker ends while the bridge's clock
// stands still (a pause on it would hold the load for good), its tree builders never rest after
// publishing their first root, and the finish is posted within one poll period of the progress thread
// once the worker has ended. Quick and deep results.
TEST(SaveLoadRoundTrip, ASmallResultLoadsWithoutAFixedWait) {
    for (const bool deep : {false, true}) {
        SCOPED_TRACE(deep ? "deep" : "quick");
        TempDir dir;
        UsbStick stick(dir / "kernel", fattest::Image("mbr-fat16"),
                       UsbStick::Partition{.start = 2048, .sectors = 36864});
        FakeWindowSide window({.devices = stick.Devices()});
        QuickScanRow(window, false, deep);
        u64 savedSize = 0, savedCount = 0;
        window.Controller().GetScanFileSize(&savedSize, &savedCount);
        ASSERT_GT(savedCount, 0u);
        const std::string saved = (dir / "small.Brelvox").string();
        ASSERT_EQ(SaveOrLoad(window, true, saved), 0u);
        ASSERT_TRUE(window.RunUntil([] { return WorkerRegistry::Instance().RunningCount() == 0; }));

        auto rests = std::make_shared<std::atomic<int>>(0);
        CDirectoryTreeBuilder::SetDefaultClock(nullptr, [rests](int) { ++*rests; });
        testsupport::FakeClock& clock = *window.Clock();
        CountingClock counting(clock);
        SetBridgeClock(&counting);
        // The window side's clock and rest again, however the test leaves.
        struct Restore {
            ~Restore() {
                SetBridgeClock(clock);
                CDirectoryTreeBuilder::SetDefaultClock(nullptr, nullptr);
            }
            IClock* clock;
        } restore{&clock};
        IUIController& ui = window.Controller();
        const size_t finishes = window.Count(kQueryProgressFinish);
        const auto start = clock.Elapsed();
        ASSERT_TRUE(ui.beginSaveOrRestoreNode(0, saved, ""));
        ui.RestorPostUIUpdate(kNormalScanValue, 0);
        // The clock stands still until the load's worker has ended.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (KXUIController::IsSaveOrLoadWorkerAlive() && std::chrono::steady_clock::now() < limit) {
            window.Pump();
            std::this_thread::yield();
        }
        const bool ended = !KXUIController::IsSaveOrLoadWorkerAlive();
        EXPECT_TRUE(ended) << "the load waited on the clock";
        EXPECT_EQ(clock.Elapsed(), start);
        // Then the progress thread posts the finish at its next look: the clock moves one poll period at
        // a time, each time once the thread sleeps on it (it may still be between a look and its sleep
        // when the worker ends; a look after the end posts at once, with no period).
        const auto finished = [&] { return window.Count(kQueryProgressFinish) > finishes; };
        const auto pumpUntil = [&](const std::function<bool()>& done) {
            while (!done() && std::chrono::steady_clock::now() < limit) {
                window.Pump();
                std::this_thread::yield();
            }
        };
        int periods = 0;
        pumpUntil([&] { return finished() || counting.asleep.load() > 0; });
        while (ended && !finished() && std::chrono::steady_clock::now() < limit) {
            const int slept = counting.sleeps.load();
            window.Advance(dispatch::kPollPeriod);
            ++periods;
            pumpUntil([&] { return finished() || (counting.sleeps.load() != slept && counting.asleep.load() > 0); });
        }
        ASSERT_TRUE(ended);
        ASSERT_GT(window.Count(kQueryProgressFinish), finishes);
        EXPECT_EQ(rests->load(), 0) << "a tree builder rested during the load";
        EXPECT_LE(periods, 1) << "poll periods between the load's end and its finish";
        ASSERT_TRUE(window.RunUntil([&] { return !KXUIController::IsSaveOrLoadWorkerAlive() && !ui.IsScanRunning(); }));
        u64 total = 0, current = 0, code = 0;
        ui.GetSaveorRestoreProgress(&total, &current, &code, false);
        EXPECT_EQ(code, 0u);
        u64 loadedSize = 0, loadedCount = 0;
        ui.GetScanFileSize(&loadedSize, &loadedCount);
        EXPECT_EQ(loadedCount, savedCount);
        EXPECT_EQ(loadedSize, savedSize);
    }
}

}  // namespace
