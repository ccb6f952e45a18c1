// The scan session: the controller's calls and every controller adapter reach the process's session,
// and a session made apart has parts of its own, which its controller state is given. Two sessions deep-scan two disks holding the
// carving corpus at the same time: each finds, names and copies out exactly what one session finds
// alone, and neither scan touches the process's session (the ThreadSanitizer run of this suite also
// sees every write the two scans share). A preview and a save of one session read its own result while
// another session holds a result of another disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bridge/Controller/KXUIController.h"
#include "bridge/Controller/KXUIControllerState.h"
#include "bridge/Device/KXUIDeviceData.h"
#include "bridge/Dispatch/ResultTreeArrays.h"
#include "bridge/ResultTree/KXTimeMgr.h"
#include "bridge/Dispatch/WorkerRegistry.h"
#include "bridge/Preview/Previews.h"
#include "bridge/ResultTree/KXTypeMgr.h"
#include "bridge/SaveRestore/SaveRestoreThreads.h"
#include "bridge/Session/ScanSession.h"
#include "bridge/UIController/UIControllerAdapter.h"
#include "bridge/Utilities/KXUIPublic.h"
#include "engine/DataRecovery/IDataRecovery.h"
#include "engine/DataRecovery/IFileReader.h"
#include "engine/RecoveryFilter/RecoveryFilter.h"
#include "engine/Utility/FileNode.h"
#include "platform/foundation/MainThreadQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "support/CarvingManifest.h"
#include "support/Fixtures.h"
#include "support/Sha256.h"
#include "support/TempDir.h"
#include "support/UsbStick.h"

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;
using testsupport::UsbStick;

const void* Address(IResultTreeArrays& arrays) {
    return &arrays;
}

// The parts a controller state was given, as addresses, by name.
std::map<std::string, const void*> PartsOf(KXUIControllerState& state) {
    KXUISessionParts& parts = state.session;
    return {{"devices", &parts.devices},
            {"filter", &parts.filter},
            {"scan", &parts.scan},
            {"recovery", &parts.recovery},
            {"save", &parts.saveAndRestore},
            {"dates", &parts.times},
            {"types", &parts.types()},
            {"rebuilt", Address(parts.rebuilt())}};
}

// The same parts of a session.
std::map<std::string, const void*> PartsOf(ScanSession& session) {
    return {{"devices", &session.Devices()},
            {"filter", &session.Filter()},
            {"scan", &session.Scan()},
            {"recovery", &session.Recovery()},
            {"save", &session.SaveAndRestore()},
            {"dates", &session.Times()},
            {"types", &session.Types()},
            {"rebuilt", Address(session.Arrays())}};
}

TEST(ScanSession, TheControllersCallsAndEveryAdapterReachTheProcessSession) {
    ScanSession& session = ScanSession::Current();
    ASSERT_EQ(&ScanSession::Current(), &session);
    EXPECT_EQ(&KXUIController::State(), &session.ControllerState());
    EXPECT_EQ(&CurrentSession(), &session.ControllerState().session);
    EXPECT_EQ(Address(KXUIController::Trees()), Address(session.ControllerState().arrays));
    EXPECT_EQ(PartsOf(KXUIController::State()), PartsOf(session)) << "the controller acts on the session's parts";
    EXPECT_EQ(Address(session.Arrays()), Address(session.ControllerState().arrays));

    UIControllerAdapter first;
    UIControllerAdapter second;
    EXPECT_EQ(&first.Session(), &session);
    EXPECT_EQ(&second.Session(), &session) << "the program's adapter and a test's window side see one scan";

    // Arrays a test sets stand in for the controller's until it takes them out again.
    struct NoArrays : IResultTreeArrays {
        void RebuildForRefresh(int) override {}
        void Reset() override {}
    } none;
    session.SetArrays(&none);
    EXPECT_EQ(Address(session.Arrays()), Address(none));
    EXPECT_EQ(Address(CurrentSession().rebuilt()), Address(none)) << "the controller's refreshes rebuild them";
    session.SetArrays(nullptr);
    EXPECT_EQ(Address(session.Arrays()), Address(session.ControllerState().arrays));
    EXPECT_EQ(Address(CurrentSession().rebuilt()), Address(session.ControllerState().arrays));

    KXUIDeviceData devices;
    ScanSession apart(devices);
    EXPECT_EQ(&apart.Devices(), &devices);
    const struct {
        const char* name;
        const void* own;
        const void* process;
    } parts[] = {
        {"scan", &apart.Scan(), &session.Scan()},
        {"recovery", &apart.Recovery(), &session.Recovery()},
        {"filter", &apart.Filter(), &session.Filter()},
        {"save", &apart.SaveAndRestore(), &session.SaveAndRestore()},
        {"types", &apart.Types(), &session.Types()},
        {"dates", &apart.Times(), &session.Times()},
        {"controller state", &apart.ControllerState(), &session.ControllerState()},
        {"arrays", Address(apart.Arrays()), Address(session.Arrays())},
    };
    for (const auto& p : parts) EXPECT_NE(p.own, p.process) << p.name;
    EXPECT_EQ(PartsOf(apart.ControllerState()), PartsOf(apart)) << "its controller state holds its own parts";
}

// A filter of the session's own: the engine's CreateFilter gives one filter to the whole process.
class OwnFilter : public CRecoveryFilter {
public:
    void Release() override { delete this; }
};

// Arrays that count the refreshes delivered to them (on the test's main thread).
class CountingArrays : public IResultTreeArrays {
public:
    void RebuildForRefresh(int) override { ++rebuilds; }
    void Reset() override {}
    int rebuilds = 0;
};

// A disk image (the carving corpus, a partitioned FAT disk) as a USB disk of a kernel view of its own
// (padded: the enumeration lists disks of 8 MiB and more), listed by a device model of its own.
struct CorpusDisk {
    CorpusDisk(const fs::path& root, const fs::path& image)
        : stick(root, image, std::nullopt, 8 * 1024 * 1024), devices(stick.Devices()) {
        EXPECT_TRUE(devices.InitDeviceInfo());
    }
    IStorageDevice* Disk() { return devices.GetStorageByDiskVolumeIndex(0, -1); }

    UsbStick stick;
    KXUIDeviceData devices;
};

// A session set for a deep scan of every category, its refreshes counted.
struct DeepSession {
    explicit DeepSession(CorpusDisk& disk) : disk(disk), session(disk.devices, [] { return new OwnFilter; }) {
        session.SetArrays(&arrays);
        session.Filter().ResetFilter(127);
        session.Scan().SetDeepScan(1);
    }
    // The whole scan, on the calling thread, as the controller's worker runs it.
    void Scan() {
        session.Scan().SetStatus(OP_RUNNING);
        session.Scan().DoScan(disk.Disk(), nullptr);
    }

    CorpusDisk& disk;
    CountingArrays arrays;
    ScanSession session;
};

std::string PathOf(IFileNode* node) {
    std::string path;
    for (IFileNode* at = node; at; at = at->GetParent()) {
        const char* name = at->GetFileName();
        path = std::string(name ? name : "") + (path.empty() ? "" : "/") + path;
    }
    return path;
}

// Every file the scan filed, as category, path from its root and size, in order.
std::vector<std::string> Listing(ScanSession& session) {
    std::vector<std::string> lines;
    for (const auto& [category, nodes] : session.Scan().GetTypeMap())
        for (IFileNode* node : nodes)
            lines.push_back(std::to_string(category) + " " + PathOf(node) + " " + std::to_string(node->GetFileSize()));
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Ticks every file the scan filed (before any copy starts).
void TickAll(ScanSession& session) {
    for (const auto& [category, nodes] : session.Scan().GetTypeMap())
        for (IFileNode* node : nodes) node->SetCheck(CHECKED_ALL);
}

// Copies the ticked files under dest through the session's recovery: each copy's path below dest and
// the SHA-256 of its bytes.
std::map<std::string, std::string> Recover(ScanSession& session, const fs::path& dest) {
    fs::create_directories(dest);
    KXUIRecovery& recovery = session.Recovery();
    recovery.SetRecoveryPath((dest.string() + "/").c_str());
    recovery.ClearCreateDirIndex();
    recovery.SetStatus(OP_RUNNING);
    EXPECT_EQ(recovery.DoRecovery(), 0u);
    EXPECT_EQ(recovery.GetFailedFilesCnt(), 0u);
    std::map<std::string, std::string> copies;
    for (const auto& f : fs::recursive_directory_iterator(dest))
        if (f.is_regular_file())
            copies[fs::relative(f.path(), dest).string()] = testsupport::Sha256Hex(testsupport::ReadFile(f.path()));
    return copies;
}

// The refreshes go to a main-thread queue of the test's, which the test runs when it wants them; the
// notification centre is the test's until the test ends, also when an assertion ends it early.
struct TestNotifications {
    TestNotifications() {
        centre.SetMainThreadQueue(&queue);
        KXUIPublic::SetNotificationCenter(&centre);
        KXUIController::initFileType();
    }
    ~TestNotifications() { KXUIPublic::SetNotificationCenter(nullptr); }
    brelvox::foundation::PumpedMainThreadQueue queue;
    brelvox::foundation::NotificationCenter centre;
};

TEST(ScanSession, TwoSessionsDeepScanAtOnceAndEachFindsNamesAndCopiesWhatOneFindsAlone) {
    TestNotifications notifications;

    TempDir dir;
    const fs::path image = testsupport::UnpackXz(testsupport::FixturePath("raw/carving.img.xz"), dir.path());
    CorpusDisk diskA(dir / "kernel-a", image);
    CorpusDisk diskB(dir / "kernel-b", image);
    ASSERT_NE(diskA.Disk(), nullptr);
    ASSERT_NE(diskB.Disk(), nullptr);

    std::vector<std::string> alone;
    std::map<std::string, std::string> aloneCopies;
    {
        DeepSession one(diskA);
        one.Scan();
        alone = Listing(one.session);
        TickAll(one.session);
        aloneCopies = Recover(one.session, dir / "alone");
    }
    // The one session alone gives back every planted JPEG that the carving copies exactly.
    std::set<std::string> sums;
    for (const auto& [path, sum] : aloneCopies) sums.insert(sum);
    const auto jpegs = testsupport::ExactCarvingJpegs();
    for (const auto& p : jpegs) EXPECT_TRUE(sums.count(p.sha256)) << p.name;
    ASSERT_FALSE(jpegs.empty());
    ASSERT_EQ(aloneCopies.size(), alone.size());

    const u64 processFiles = ScanSession::Current().Scan().GetScanFileCnt();
    const size_t processTypes = ScanSession::Current().Scan().GetTypeMap().size();
    DeepSession a(diskA);
    DeepSession b(diskB);
    std::thread scanA([&] { a.Scan(); });
    std::thread scanB([&] { b.Scan(); });
    scanA.join();
    scanB.join();
    EXPECT_EQ(Listing(a.session), alone);
    EXPECT_EQ(Listing(b.session), alone);

    TickAll(a.session);
    TickAll(b.session);
    std::map<std::string, std::string> copiesA;
    std::map<std::string, std::string> copiesB;
    std::thread copyA([&] { copiesA = Recover(a.session, dir / "a"); });
    std::thread copyB([&] { copiesB = Recover(b.session, dir / "b"); });
    copyA.join();
    copyB.join();
    EXPECT_EQ(copiesA, aloneCopies);
    EXPECT_EQ(copiesB, aloneCopies);

    EXPECT_EQ(ScanSession::Current().Scan().GetScanFileCnt(), processFiles);
    EXPECT_EQ(ScanSession::Current().Scan().GetTypeMap().size(), processTypes);
    // Each scan's refreshes rebuilt its own session's arrays.
    notifications.queue.Pump();
    EXPECT_GT(a.arrays.rebuilds, 0);
    EXPECT_GT(b.arrays.rebuilds, 0);
}

// The SHA-256 of each found file's bytes as a preview of the given session reads them (files it
// cannot read left out).
std::multiset<std::string> PreviewSums(const preview::Source& source, ScanSession& found) {
    std::multiset<std::string> sums;
    for (const auto& [category, nodes] : found.Scan().GetTypeMap()) {
        for (IFileNode* node : nodes) {
            preview::RecoveryObject object = preview::NewRecoveryObject(source, node);
            IFileReader* reader = object ? object->SetRecoverNode(node) : nullptr;
            if (!reader) continue;
            std::string bytes(size_t(std::max<i64>(node->GetFileSize(), 0)), '\0');
            bytes.resize(reader->ReadData(0, bytes.data(), u32(bytes.size()), nullptr));
            reader->Release();
            sums.insert(testsupport::Sha256Hex(bytes));
        }
    }
    return sums;
}

// Saves the session's result to path, as the controller starts a save; the save's code.
i64 Save(ScanSession& session, const fs::path& path) {
    std::shared_ptr<Worker> worker;
    KXSaveAndRestoreNodeOperate& operation = session.SaveAndRestore();
    operation.SetStatus(OP_RUNNING);
    EXPECT_EQ(SaveRestoreResult::DoSaveScanResult(path.c_str(), &operation, session.Scan(), session.Recovery(),
                                                  session.Devices(), &worker),
              0);
    if (!worker) return -1;
    worker->Join();
    return operation.GetProgressInfo().errorCode;
}

// Loads path into the session, as the controller starts a load; the load's code.
i64 Load(ScanSession& session, const fs::path& path) {
    std::shared_ptr<Worker> worker;
    session.Scan().SetStatus(OP_RUNNING);
    EXPECT_EQ(SaveRestoreResult::DoRestoreScanResult(path.c_str(), &session.Scan(), "", session.Scan(),
                                                     session.Devices(), &worker),
              0);
    if (!worker) return -1;
    worker->Join();
    return session.Scan().GetProgressInfo().errorCode;
}

TEST(ScanSession, APreviewAndASaveOfOneSessionReadItsOwnResultWhileAnotherHoldsOne) {
    TestNotifications notifications;

    TempDir dir;
    CorpusDisk fatDisk(dir / "kernel-fat",
                       testsupport::UnpackXz(testsupport::FixturePath("fat/mbr-fat16.img.xz"), dir.path()));
    CorpusDisk corpusDisk(dir / "kernel-corpus",
                          testsupport::UnpackXz(testsupport::FixturePath("raw/carving.img.xz"), dir.path()));
    ASSERT_NE(fatDisk.Disk(), nullptr);
    ASSERT_NE(corpusDisk.Disk(), nullptr);
    const u64 processFiles = ScanSession::Current().Scan().GetScanFileCnt();

    // Session a holds the FAT disk's result, session b the corpus's.
    DeepSession a(fatDisk);
    DeepSession b(corpusDisk);
    a.Scan();
    b.Scan();
    const std::vector<std::string> listingA = Listing(a.session);
    const std::vector<std::string> listingB = Listing(b.session);
    ASSERT_FALSE(listingA.empty());
    ASSERT_FALSE(listingB.empty());
    ASSERT_NE(listingA, listingB);

    // A preview of b's files reads the corpus through b: every planted JPEG that the carving finds
    // whole. The same files read through a's scan are other bytes (the FAT disk's), so a preview that
    // read the other session would show here.
    const auto jpegs = testsupport::ExactCarvingJpegs();
    ASSERT_FALSE(jpegs.empty());
    const std::multiset<std::string> throughB = PreviewSums(b.session.PreviewSource(), b.session);
    const std::multiset<std::string> throughA = PreviewSums(a.session.PreviewSource(), b.session);
    for (const auto& p : jpegs) {
        EXPECT_TRUE(throughB.count(p.sha256)) << p.name;
        EXPECT_FALSE(throughA.count(p.sha256)) << p.name << ": the other session's disk holds it too";
    }

    // A save of each session describes its own disk and result: loaded into a new session over that
    // disk, each lists what its session found.
    EXPECT_EQ(Save(b.session, dir / "b.rsf"), 0);
    EXPECT_EQ(Save(a.session, dir / "a.rsf"), 0);
    DeepSession loadedB(corpusDisk);
    EXPECT_EQ(Load(loadedB.session, dir / "b.rsf"), 0);
    EXPECT_EQ(Listing(loadedB.session), listingB);
    DeepSession loadedA(fatDisk);
    EXPECT_EQ(Load(loadedA.session, dir / "a.rsf"), 0);
    EXPECT_EQ(Listing(loadedA.session), listingA);

    EXPECT_EQ(Listing(a.session), listingA) << "the saves and loads left the sessions' results as they were";
    EXPECT_EQ(Listing(b.session), listingB);
    EXPECT_EQ(ScanSession::Current().Scan().GetScanFileCnt(), processFiles);
    notifications.queue.Pump();
}

}  // namespace
