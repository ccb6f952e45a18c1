// Every call of the application's controller adapter reaches the operations layer: on a known state
// (the FAT16 stick of the fixtures enumerated as a USB disk and quick-scanned in this process), each
// call through the adapter gives what the operations layer gives when called directly, and each
// differs from what a call that reached nothing would give. One row per call; a second test fails for
// any call of the adapter without a row. docs/bridge-seam.md maps the windows' names to these calls.
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bridge/Controller/KXUIController.h"
#include "bridge/Device/KXUIDeviceData.h"
#include "bridge/Device/USBNotifier.h"
#include "bridge/Dispatch/WorkerRegistry.h"
#include "bridge/Filter/KXUIFilter.h"
#include "bridge/Recovery/KXUIRecovery.h"
#include "bridge/ResultTree/KXTimeMgr.h"
#include "bridge/ResultTree/KXTypeMgr.h"
#include "bridge/ResultTree/OpNodeData.h"
#include "bridge/SaveRestore/KXSaveAndRestoreNodeOperate.h"
#include "bridge/Scan/KXUIScan.h"
#include "bridge/Session/ScanSession.h"
#include "bridge/UIController/UIControllerAdapter.h"
#include "engine/RecoveryController/RecoveryControllerCodes.h"
#include "bridge/Utilities/UINotifications.h"
#include "bridge/Utilities/KXCPPPublic.h"
#include "bridge/Utilities/KXPublicUtilities.h"
#include "bridge/Utilities/KXUIPublic.h"
#include "engine/Common/FileTypeManager.h"
#include "engine/Common/IRecoveryFilter.h"
#include "engine/DeviceRecords/ImageInfoStructs.h"
#include "engine/FATLib/FatTestSupport.h"
#include "engine/Utility/IFileNode.h"
#include "platform/foundation/DescriptorWatcher.h"
#include "support/FakeBlockEventSource.h"
#include "support/FakeIconProvider.h"
#include "support/FakeWindowSide.h"
#include "support/Sha256.h"
#include "support/TempDir.h"
#include "support/UsbStick.h"

namespace {

namespace fs = std::filesystem;
using C = KXUIController;
using testsupport::FakeWindowSide;
using testsupport::TempDir;
using testsupport::UsbStick;

// The notification name passed to the calls that post. SetUp counts its deliveries in posts.
constexpr const char* kPostKey = "AdapterTableUpdate";
// Points at itself: a constant non-null address, passed as DoRecovery's node-list argument.
const void* const kNodeList = &kNodeList;

// B renders a bool as "true" or "false".
std::string B(bool value) { return value ? "true" : "false"; }
// A call's answer, then what it left behind (read after it).
std::string Then(bool answer, const std::function<std::string()>& after) {
    const std::string first = B(answer);
    return first + "|" + after() + "|";
}
// N renders an unsigned 64-bit number in decimal.
std::string N(u64 value) { return std::to_string(value); }
// Streams each part followed by "|", so Join(1, "a") gives "1|a|". Mixed types print through their
// operator<<.
template <typename... T>
std::string Join(const T&... parts) {
    std::ostringstream out;
    ((out << parts << '|'), ...);
    return out.str();
}

// A picture for each file the decoder is handed: as wide as its bytes, its first byte high.
class SizeDecoder : public IImageDecoder {
public:
    // No picture for null or empty bytes. Otherwise the icon's size depends on the byte count, the
    // first byte read as unsigned, and the requested side.
    IconImage DecodeBytes(const char* data, size_t size, int side) override {
        if (!data || size == 0) return nullptr;
        return std::make_shared<testsupport::FakeIcon>("bytes", int(size), int(u8(data[0])) + side);
    }
    // The error_code overload does not throw. A missing or empty file gives no picture.
    IconImage DecodeFile(const std::string& path, int side) override {
        std::error_code error;
        const auto size = fs::file_size(path, error);
        if (error || size == 0) return nullptr;
        return std::make_shared<testsupport::FakeIcon>("file", int(size), side);
    }
};

// Renders an image as "null", or as its source, then width x height. "?" stands in for the source
// when the icon is not a test FakeIcon.
std::string Image(const IconImage& image) {
    if (!image) return "null";
    const auto* fake = dynamic_cast<const testsupport::FakeIcon*>(image.get());
    return (fake ? fake->source : "?") + " " + std::to_string(image->Width()) + "x" + std::to_string(image->Height());
}

// Paths are sorted, so the result does not depend on the order a map or the scan kept the nodes
// in. Each path ends with ";".
std::string Paths(const std::vector<IFileNode*>& nodes) {
    std::vector<std::string> paths;
    for (IFileNode* node : nodes) paths.push_back(KXUIPublic::GetPathByFileNode(node));
    std::sort(paths.begin(), paths.end());
    std::string out;
    for (const std::string& path : paths) out += path + ";";
    return out;
}

// Renders a type map as "bit:paths " for each entry, in the map's own key order.
std::string Types(const IUIController::TypeMap& map) {
    std::string out;
    for (const auto& [bit, nodes] : map) out += N(bit) + ":" + Paths(nodes) + " ";
    return out;
}

// Renders a time map as "year-month:paths " for each month.
std::string Times(const IUIController::TimeMap& map) {
    std::string out;
    for (const auto& [year, months] : map)
        for (const auto& [month, nodes] : months) out += N(year) + "-" + N(month) + ":" + Paths(nodes) + " ";
    return out;
}

// A tree as its rows show it: name, tick state and children, engine children by name.
std::string Tree(const IUIController::TreeArray& array) {
    // The recursive lambda is held in a std::function so it can call itself. A row renders as
    // name(state), then children in brackets with a trailing comma each; file children render by
    // their file name. For example, a ticked group with no children gives "Group(2)".
    std::function<std::string(const OpNodeData&)> node = [&](const OpNodeData& row) {
        std::string out = row.name() + "(" + std::to_string(row.state()) + ")";
        if (row.children().empty()) return out;
        out += "[";
        for (const OpNodeData::Child& child : row.children()) {
            if (const auto* sub = std::get_if<OpNodeData::Ptr>(&child)) {
                out += *sub ? node(**sub) : "null";
            } else {
                const char* name = std::get<IFileNode*>(child)->GetFileName();
                out += name ? name : "";
            }
            out += ",";
        }
        return out + "]";
    };
    std::string out;
    // Each root is followed by a space. A null root prints "null" instead of being skipped.
    for (const OpNodeData::Ptr& root : array) out += (root ? node(*root) : "null") + " ";
    return out;
}

// Renders each device row as name, capacity and file-system code, followed by its volumes' names
// and codes in brackets.
std::string Devices() {
    DiskVolumeNodeData::Rows rows;
    C::GetDeviceInfoToArray(&rows);
    std::string out;
    for (const auto& row : rows) {
        out += row->name() + " " + N(row->capacity()) + " " + std::to_string(row->fileSystem()) + " [";
        if (row->children())
            for (const auto& child : *row->children()) out += child->name() + " " + std::to_string(child->fileSystem()) + ",";
        out += "] ";
    }
    return out;
}

// Both read optionals and render an absent value as "none", so an unset value and an empty one
// differ.
std::string SavePath() { return C::GetSavePath().value_or("none"); }
std::string UpdateStamp() { return KXPublicUtilities::getUpDataTimeStr().value_or("none"); }

// Gathers the found files from every type bit. A node under two bits would appear twice.
std::vector<IFileNode*> FoundFiles() {
    std::vector<IFileNode*> files;
    for (const auto& [bit, nodes] : ScanSession::Current().Scan().GetTypeMap()) files.insert(files.end(), nodes.begin(), nodes.end());
    return files;
}

// The first found file whose name matches exactly. Nodes with a null name are skipped, and no
// match gives nullptr.
IFileNode* Found(const std::string& name) {
    for (IFileNode* node : FoundFiles())
        if (node->GetFileName() && name == node->GetFileName()) return node;
    return nullptr;
}

// Only fully ticked files (CHECKED_ALL) count, not partly ticked ones.
std::string Ticked() {
    std::vector<IFileNode*> ticked;
    for (IFileNode* node : FoundFiles())
        if (node->GetCheckedStatus() == CHECKED_ALL) ticked.push_back(node);
    return Paths(ticked);
}

// The found files the scan's filter keeps.
std::string Kept() {
    std::vector<IFileNode*> kept;
    for (IFileNode* node : FoundFiles())
        if (ScanSession::Current().Filter().GetFilter()->IsFileNodeValid(node)) kept.push_back(node);
    return Paths(kept);
}

void TickAll() {
    // Ticks every found file through a temporary row wrapped around it.
    for (IFileNode* node : FoundFiles()) OpNodeData(node).setNodeState(CHECKED_ALL);
}

// Every file under dest: its path below dest, size and SHA-256.
std::string Files(const fs::path& dest) {
    // A std::map sorts entries by relative path, so two identical destinations render the same. A
    // missing destination renders empty.
    std::map<std::string, std::string> files;
    if (fs::exists(dest))
        for (const auto& entry : fs::recursive_directory_iterator(dest))
            if (entry.is_regular_file()) {
                const std::string bytes = testsupport::ReadFile(entry.path());
                files[fs::relative(entry.path(), dest).string()] = N(bytes.size()) + " " + testsupport::Sha256Hex(bytes);
            }
    std::string out;
    for (const auto& [path, sum] : files) out += path + " " + sum + ";";
    return out;
}

// An image file of the product's own format holding 64 zeroed sectors.
fs::path WriteEdi(const fs::path& path) {
    CEDIDeviceInfoStruct block{};
    block.sectorSize = 512;
    block.totalSectors = 64;
    // The data starts after 1536 bytes, so the file is 1536 + 64 × 512 = 34304 bytes long, and
    // resize pads everything past the block with zeros.
    block.dataOffset = 1536;
    block.fileSize = 1536 + 64 * 512;
    // The name is copied with one byte to spare, so the value-initialised block keeps a
    // terminating zero.
    std::strncpy(block.name, "Table image", sizeof block.name - 1);
    block.creationTime = 1700000000;
    std::string bytes("edi\0", 4);
    for (int i = 0; i < 4; ++i) bytes += char(kEdiInfoBlockSize >> (8 * i));
    bytes.append(reinterpret_cast<const char*>(&block), sizeof block);
    bytes.resize(block.fileSize, '\0');
    testsupport::WriteFile(path, bytes);
    return path;
}

// One call of the adapter. arrange sets the known state before each of the two calls; through calls
// the adapter, direct the operations layer, each answering what the call gave or left behind;
// unreached is what the same reading gives when the call reaches nothing (after arrange), when that
// can be told apart on this machine. A row marked clocked reads something that may change between
// the calls (the time, the process list): the direct answer must equal one of two adapter answers
// taken around it.
struct Row {
    // The adapter call name. EveryCallOfTheAdapterHasARow matches it against the header.
    std::string call;
    // May be null when the setup's quick scan is state enough.
    std::function<void()> arrange;
    std::function<std::string(IUIController&)> through;
    std::function<std::string()> direct;
    // Null when this machine cannot tell a call that reached nothing from one that did.
    std::function<std::string()> unreached;
    // Set only for rows whose answer can move between the two calls.
    bool clocked = false;
};

class AdapterTable : public testing::Test {
protected:
    // Time texts and year-month groups are computed in UTC for the whole suite, whatever TZ the
    // runner has.
    static void SetUpTestSuite() {
        // Time texts and year-month groups are local times.
        const char* tz = std::getenv("TZ");
        // Remembers whether TZ was set at all, so teardown can unset it rather than leave an empty
        // value behind.
        s_oldTz = tz ? std::optional<std::string>(tz) : std::nullopt;
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
    static void TearDownTestSuite() {
        if (s_oldTz) ::setenv("TZ", s_oldTz->c_str(), 1); else ::unsetenv("TZ");
        ::tzset();
    }

    // The providers and the quit hook are installed before anything can ask for an icon or call
    // CloseApp. The observers are added before init so no post is missed. Every test then starts
    // from an initialised window and a quick-scanned stick.
    void SetUp() override {
        SetIconProvider(&icons);
        SetImageDecoder(&decoder);
        C::SetQuitHook([this] { ++quits; });
        window.Centre().AddObserver(this, kPostKey, nullptr, [this](const auto&) { ++posts[kPostKey]; });
        window.Centre().AddObserver(this, ui_notification::kQueryProgressFinish, nullptr,
                                    [this](const auto&) { ++posts[ui_notification::kQueryProgressFinish]; });
        window.Centre().AddObserver(this, ui_notification::kDoSearchFinished, nullptr,
                                    [this](const auto&) { ++posts[ui_notification::kDoSearchFinished]; });
        window.Controller().NotifiyDeviceInfoAfterInit(ui_notification::kInitFinished);
        // Blocks until the window side has received exactly one init-finished notification.
        ASSERT_TRUE(window.RunUntil([&] { return window.Count(ui_notification::kInitFinished) == 1; }));
        QuickScan();
    }
    // Undoes SetUp in reverse: observers, device notifier, quit hook, decoder, icon provider.
    void TearDown() override {
        window.Centre().RemoveObserver(this);
        ::USBNotifier_dealloc();
        C::SetQuitHook(nullptr);
        SetImageDecoder(nullptr);
        SetIconProvider(nullptr);
    }

    // The volume row of the stick, as the device page holds it.
    DiskVolumeNodeData::Ptr Volume() {
        DiskVolumeNodeData::Rows rows;
        C::GetDeviceInfoToArray(&rows);
        if (rows.empty() || !rows[0]->children() || rows[0]->children()->empty()) return nullptr;
        return rows[0]->children()->front();
    }

    // The stick alone in the device list (opened images forgotten).
    void Reenumerate() {
        // The device list is reconfigured from the stick alone, so images opened by earlier rows
        // disappear, then refreshed from it.
        KXUIDeviceData::instance().Configure(stick.Devices());
        ASSERT_TRUE(C::RefreshDeviceInfo());
    }

    void QuickScan() {
        // File types are loaded and recovery type 127 is set before the scan, which starts on the
        // stick's volume and is waited out.
        C::initFileType();
        C::SetRecoveryType(127);
        const auto volume = Volume();
        ASSERT_NE(volume, nullptr);
        ASSERT_TRUE(C::DoScanWithData(volume.get(), kPostKey));
        ASSERT_TRUE(window.RunUntilScanEnds());
    }

    // After a scan start through either side: its end, and what it found (deep or not).
    std::string ScanOutcome(bool started) {
        // Renders the start answer, the deep flag, the file count and total size, then the found
        // files' paths.
        EXPECT_TRUE(window.RunUntilScanEnds());
        u64 size = 0, count = 0;
        C::GetScanFileSize(&size, &count);
        return Join(B(started), B(C::IsDeepScan()), N(count), N(size), Paths(FoundFiles()));
    }

    // Nothing found, no deep flag: what a scan start that reached nothing leaves.
    void Unscanned() {
        // Clears the tree data, the scan's found files and the deep flag, so the next scan start
        // has to produce all of them itself.
        C::KXResetTreeNodeData();
        ScanSession::Current().Scan().ClearData();
        ScanSession::Current().Scan().SetDeepScan(0);
    }

    // Puts the flags a row may have raised back, so the next row starts from the scanned stick.
    void Settle() {
        // Statuses go back to idle only when their worker has ended, so a live worker is never
        // marked idle under it. The other flags and the filter return to the values QuickScan
        // leaves.
        KXUIScan& scan = ScanSession::Current().Scan();
        if (!C::IsScanWorkerAlive()) scan.SetStatus(OP_IDLE);
        if (!C::IsRecoveryWorkerAlive()) ScanSession::Current().Recovery().SetStatus(OP_IDLE);
        scan.SetEdiRsf(0);
        scan.SetAddDataFlag(0);
        scan.SetScanType(0);
        scan.SetShouldBuildTree(1);
        ScanSession::Current().Filter().ResetFilter(127);
    }

    fs::path Fresh(const std::string& name) {
        // A running counter makes every name unique, e.g. "recovered1" then "recovered2", so the
        // two sides never write to the same path.
        const fs::path path = dir / (name + std::to_string(++fresh));
        return path;
    }

    // Waits for the search worker, then gives what it left and ends the search (all shown again).
    std::string SearchOutcome(bool started) {
        // The worker has to end before the results and the search key are read. The pump delivers
        // what it posted.
        EXPECT_TRUE(window.RunUntil([] { return !C::IsSearchWorkerAlive(); }));
        window.Pump();
        std::vector<IFileNode*> found;
        C::GetSearchResultToArr(&found);
        const std::string out = Join(B(started), C::GetSearchString(), Paths(found));
        EndSearch();
        return out;
    }
    void EndSearch() {
        // An empty-string search puts every file back on show. The stops before and after leave no
        // search running whichever way it went.
        C::StopSearch();
        if (C::DoSearchWithString("", kPostKey)) {
            EXPECT_TRUE(window.RunUntil([] { return !C::IsSearchWorkerAlive(); }));
            window.Pump();
        }
        C::StopSearch();
    }

    std::string SaveOutcome(bool started, const fs::path& file) {
        EXPECT_TRUE(window.RunUntil([] { return !C::IsSaveOrLoadWorkerAlive(); }));
        window.Pump();
        u64 total = 0, current = 0, code = 0;
        C::GetSaveorRestoreProgress(&total, &current, &code, true);
        // The progress is taken with its final flag set. current == total renders as 1 when the
        // job counted to its end.
        return Join(B(started), B(fs::exists(file)), N(fs::exists(file) ? fs::file_size(file) : 0), N(current == total),
                    N(code));
    }

    std::string RecoveryOutcome(i64 code, const fs::path& dest) {
        // A recovery worker runs only when the call returned 0. Any other code is rendered without
        // waiting.
        if (code == 0) {
            EXPECT_TRUE(window.RunUntilRecoveryEnds());
        }
        return Join(N(u64(code)), N(C::GetRecoveridedFiles()), N(C::GetRecoveryFailedFiles()), Files(dest));
    }

    std::vector<Row> Rows();

    TempDir dir;
    // The stick's image and partition live under the temporary directory, so each test's kernel
    // files are its own.
    UsbStick stick{dir / "kernel", fattest::Image("mbr-fat16"), UsbStick::Partition{.start = 2048, .sectors = 36864}};
    testsupport::FakeIconProvider icons;
    SizeDecoder decoder;
    // Deliveries counted per notification name.
    std::map<std::string, int> posts;
    int fresh = 0;
    int quits = 0;
    // The window's four arrays and another one (they outlive the window side, which forgets them).
    IUIController::TreeArray path, type, created, modified, other;
    IUIController::TreeArray shown;
    brelvox::foundation::PolledDescriptorWatcher watcher;
    // Members are built in declaration order. The window side is declared after the stick, so
    // stick.Devices() is ready when it is built.
    FakeWindowSide window{{.devices = stick.Devices()}};
    inline static std::optional<std::string> s_oldTz;
};

std::vector<Row> AdapterTable::Rows() {
    KXUIScan& scan = ScanSession::Current().Scan();
    KXUIRecovery& recovery = ScanSession::Current().Recovery();
    // Makes the four keyed arrays the controller takes: `first` fills the path slot, and the type,
    // created and modified slots always point at this fixture's members.
    auto arrays = [this](IUIController::TreeArray* first) {
        return IUIController::TreeArrays{{C::kKeyNodePath, first},
                                         {C::kKeyNodeType, &type},
                                         {C::kKeyNodeCreateTime, &created},
                                         {C::kKeyNodeModifyTime, &modified}};
    };
    // The window's arrays, each holding one ticked group.
    auto fillArrays = [this, arrays] {
        for (auto* array : {&path, &type, &created, &modified, &other}) {
            array->clear();
            OpNodeData::Ptr group = OpNodeData::NewGroup(OPNODE_TYPE_TREE, "Group", 1);
            group->setStateField(CHECKED_ALL);
            array->push_back(group);
        }
        const auto all = arrays(&path);
        C::KXSetTreeNodeData(&all);
    };
    // Renders the four window arrays in a fixed order: path, type, created, modified.
    auto arrayState = [this] { return Tree(path) + Tree(type) + Tree(created) + Tree(modified); };
    // The tree of a view, built by the operations layer into shown.
    auto showView = [this](int view) {
        return [this, view] {
            ScanSession::Current().Types().clear();
            ScanSession::Current().Times().clear();
            C::SetViewType(view);
            shown.clear();
            C::GetScanTreeNodeData(&shown, false);
        };
    };
    // Looked up afresh on each use, because a rescan makes new nodes.
    auto photo = [] { return Found("holiday photo.jpg"); };
    const _FILETIME when = 132592000000000000ULL;  // 2021-03-06 00:00:00 UTC

    // Reads how many times the quit hook has run.
    auto quitCount = [this] { return N(quits); };
    // Renders how many descriptors the watcher currently watches.
    auto usbRecords = [this] {
        return Join(N(watcher.WatchCount()));
    };

    // Every row compares the adapter's answer with the direct call's. Where given, unreached is
    // what the same reading shows after arrange alone, and it has to differ from the direct
    // answer.
    std::vector<Row> rows = {
        // --- Scan state and the scan's maps ---
        {"IsScanRunning", [&scan] { scan.SetStatus(OP_RUNNING); },
         [](IUIController& ui) { return B(ui.IsScanRunning()); }, [] { return B(C::IsScanRunning()); },
         [] { return B(false); }},
        // A scan marked running without a worker: the worker's own answer, not the running state that
        // the interface's fallback gives.
        {"IsScanWorkerAlive", [&scan] { scan.SetStatus(OP_RUNNING); },
         [](IUIController& ui) { return B(ui.IsScanWorkerAlive()); }, [] { return B(C::IsScanWorkerAlive()); },
         [] { return B(true); }},
        {"IsPause", [&scan] { scan.SetStatus(OP_PAUSED); }, [](IUIController& ui) { return B(ui.IsPause()); },
         [] { return B(C::IsPause()); }, [] { return B(false); }},
        {"GetScanProgress", nullptr,
         [](IUIController& ui) {
             // With no arrange, the progress is read after the setup's quick scan: the text comes
             // first, then the percent and the file count.
             double percent = 0;
             u64 files = 0;
             const std::string left = ui.GetScanProgress(&percent, &files);
             return Join(left, percent, files);
         },
         [] {
             double percent = 0;
             u64 files = 0;
             const std::string left = C::GetScanProgress(&percent, &files);
             return Join(left, percent, files);
         },
         [] { return Join("-:-:-", 0, 0); }},
        {"GetScanType", [&scan] { scan.SetScanType(2); }, [](IUIController& ui) { return N(ui.GetScanType()); },
         [&scan] { return N(scan.GetScanType()); }, [] { return N(0); }},
        {"GetTypeMap", nullptr, [](IUIController& ui) { return Types(ui.GetTypeMap()); },
         [&scan] { return Types(scan.GetTypeMap()); }, [] { return std::string(); }},
        {"GetCreateTimeMap", nullptr, [](IUIController& ui) { return Times(ui.GetCreateTimeMap()); },
         [&scan] { return Times(scan.GetCreateTimeMap()); }, [] { return std::string(); }},
        {"GetModifyTimeMap", nullptr, [](IUIController& ui) { return Times(ui.GetModifyTimeMap()); },
         [&scan] { return Times(scan.GetModifyTimeMap()); }, [] { return std::string(); }},
        {"GetTypeMapFrom", nullptr, [](IUIController& ui) { return Types(ui.GetTypeMapFrom({{1u, 1}})); },
         [&scan] { return Types(scan.GetTypeMapFrom({{1u, 1}})); }, [] { return std::string(); }},
        {"GetCreateTimeMapFrom", nullptr,
         [](IUIController& ui) { return Times(ui.GetCreateTimeMapFrom({{{2021, 3}, 1}})); },
         [&scan] { return Times(scan.GetCreateTimeMapFrom({{{2021, 3}, 1}})); }, [] { return std::string(); }},
        {"GetModifyTimeMapFrom", nullptr,
         [](IUIController& ui) { return Times(ui.GetModifyTimeMapFrom({{{2021, 3}, 1}})); },
         [&scan] { return Times(scan.GetModifyTimeMapFrom({{{2021, 3}, 1}})); }, [] { return std::string(); }},
        {"GetListedFileSize", nullptr, [photo](IUIController& ui) { return N(u64(ui.GetListedFileSize(photo()))); },
         [&scan, photo] { return N(u64(scan.ListedFileSize(photo()))); }, [] { return N(0); }},
        {"GetNodeExt", nullptr, [photo](IUIController& ui) { return ui.GetNodeExt(photo()); },
         [&scan, photo] { return scan.GetNodeExt(photo()); }, [] { return std::string(); }},
        {"GetPathByFileNode", nullptr, [photo](IUIController& ui) { return ui.GetPathByFileNode(photo()); },
         [photo] { return KXUIPublic::GetPathByFileNode(photo()); }, [] { return std::string(); }},
        {"FormatFileTimeToString", nullptr, [](IUIController& ui) { return ui.FormatFileTimeToString(when); },
         [] { return KXUIPublic::FormatFileTimeToString(when); }, [] { return std::string(); }},
        {"GetYearMonthByFileTime", nullptr,
         [](IUIController& ui) {
             // Zeroed outputs make the unreached answer "0|0|", which a real time converts to
             // other numbers.
             int year = 0, month = 0;
             ui.GetYearMonthByFileTime(&year, &month, when);
             return Join(year, month);
         },
         [] {
             int year = 0, month = 0;
             KXCPPPublic::instance().GetYearMonthByFileTime(&year, &month, when);
             return Join(year, month);
         },
         [] { return Join(0, 0); }},
        {"FilterTypeToString", nullptr, [](IUIController& ui) { return ui.FilterTypeToString(2); },
         [] { return KXCPPPublic::instance().FilterTypeToString(2); }, [] { return std::string(); }},
        {"StringToFilterType", nullptr,
         [](IUIController& ui) { return N(ui.StringToFilterType(KXCPPPublic::instance().FilterTypeToString(4).c_str())); },
         [] { return N(KXCPPPublic::instance().StringToFilterType(KXCPPPublic::instance().FilterTypeToString(4).c_str())); },
         [] { return N(0); }},

        // --- Devices ---
        {"NotifiyDeviceInfoAfterInit", [this] { posts[kPostKey] = 0; },
         [this](IUIController& ui) {
             // The pump delivers the posted notification before posts is read. Arrange set the
             // count to 0.
             ui.NotifiyDeviceInfoAfterInit(kPostKey);
             window.Pump();
             return N(posts[kPostKey]);
         },
         [this] {
             C::NotifiyDeviceInfoAfterInit(kPostKey);
             window.Pump();
             return N(posts[kPostKey]);
         },
         [] { return N(0); }},
        {"GetDeviceInfoToArray", nullptr,
         [](IUIController& ui) {
             // Only each row's name and capacity are compared.
             DiskVolumeNodeData::Rows rows;
             ui.GetDeviceInfoToArray(&rows);
             std::string out;
             for (const auto& row : rows) out += row->name() + " " + N(row->capacity()) + ";";
             return out;
         },
         [] {
             DiskVolumeNodeData::Rows rows;
             C::GetDeviceInfoToArray(&rows);
             std::string out;
             for (const auto& row : rows) out += row->name() + " " + N(row->capacity()) + ";";
             return out;
         },
         [] { return std::string(); }},
        {"RefreshDeviceInfo", [this] { C::KXOpenDmgFile(stick.tree.Node("sdb").string()); },
         [](IUIController& ui) { return Then(ui.RefreshDeviceInfo(), Devices); },
         [] { return Then(C::RefreshDeviceInfo(), Devices); }, [] { return Then(false, Devices); }},
        // Whether the system's device events can be watched depends on the machine: both sides must agree.
        {"USBNotifier_init", [] { ::USBNotifier_dealloc(); },
         [this, usbRecords](IUIController& ui) { return Then(ui.USBNotifier_init(watcher), usbRecords); },
         [this, usbRecords] { return Then(::USBNotifier_init(watcher), usbRecords); }, nullptr},
        {"USBNotifier_dealloc",
         [this] { ASSERT_TRUE(::USBNotifier_init(watcher, std::make_unique<testsupport::FakeBlockEventSource>())); },
         [usbRecords](IUIController& ui) {
             // Arrange started the notifier on a fake event source, so releasing it changes the
             // watch count.
             ui.USBNotifier_dealloc();
             return usbRecords();
         },
         [usbRecords] {
             ::USBNotifier_dealloc();
             return usbRecords();
         },
         usbRecords},
        {"KXOpenEdiFile", [this] { Reenumerate(); },
         [this](IUIController& ui) { return Then(ui.KXOpenEdiFile(WriteEdi(dir / "table.edi").string()), Devices); },
         [this] { return Then(C::KXOpenEdiFile(WriteEdi(dir / "table.edi").string()), Devices); },
         [] { return Then(false, Devices); }},
        {"KXOpenDmgFile", [this] { Reenumerate(); },
         [this](IUIController& ui) { return Then(ui.KXOpenDmgFile(stick.tree.Node("sdb").string()), Devices); },
         [this] { return Then(C::KXOpenDmgFile(stick.tree.Node("sdb").string()), Devices); },
         [] { return Then(false, Devices); }},

        // --- Set-up of a scan ---
        {"initFileType",
         [] {
             // The six static type lists are emptied, so only a call that runs initFileType
             // refills them. The unreached answer "|" is two empty lists joined.
             for (std::string* list : {&CFileTypeManager::strDocument, &CFileTypeManager::strPics, &CFileTypeManager::strMovies,
                                       &CFileTypeManager::strMusic, &CFileTypeManager::strArchives, &CFileTypeManager::strEmail})
                 list->clear();
         },
         [](IUIController& ui) {
             ui.initFileType();
             return CFileTypeManager::strPics + "|" + CFileTypeManager::strDocument;
         },
         [] {
             C::initFileType();
             return CFileTypeManager::strPics + "|" + CFileTypeManager::strDocument;
         },
         [] { return std::string("|"); }},
        {"SetRecoveryType", [] { ScanSession::Current().Filter().ResetFilter(127); },
         [](IUIController& ui) {
             // The filter starts from type 127. Narrowing it to type 2 changes which found files
             // Kept lists.
             ui.SetRecoveryType(2);
             return Kept();
         },
         [] {
             C::SetRecoveryType(2);
             return Kept();
         },
         [] { return Kept(); }},
        {"SetViewType", [&scan] { scan.SetScanType(0); },
         [&scan](IUIController& ui) {
             ui.SetViewType(3);
             return N(scan.GetScanType());
         },
         [&scan] {
             C::SetViewType(3);
             return N(scan.GetScanType());
         },
         [&scan] { return N(scan.GetScanType()); }},
        {"KXSetFlag", [&scan] { scan.SetAddDataFlag(0); },
         [&scan](IUIController& ui) {
             ui.KXSetFlag(1);
             return N(scan.GetAddDataFlag());
         },
         [&scan] {
             C::KXSetFlag(1);
             return N(scan.GetAddDataFlag());
         },
         [&scan] { return N(scan.GetAddDataFlag()); }},

        // --- Scan controls ---
        {"PauseOrResumeScan", [&scan] { scan.SetStatus(OP_RUNNING); },
         [&scan](IUIController& ui) {
             // From running, a single toggle moves the status. Unreached reads the unchanged
             // running status.
             ui.PauseOrResumeScan();
             return N(scan.GetStatus());
         },
         [&scan] {
             C::PauseOrResumeScan();
             return N(scan.GetStatus());
         },
         [&scan] { return N(scan.GetStatus()); }},
        {"StopScan",
         [&scan] {
             scan.SetStatus(OP_RUNNING);
             scan.SetShouldBuildTree(1);
         },
         [&scan](IUIController& ui) {
             // Arrange sets running with the build flag 1. The answer shows what StopScan(1) left
             // in both.
             ui.StopScan(1);
             return Join(scan.GetStatus(), scan.shouldBuild());
         },
         [&scan] {
             C::StopScan(1);
             return Join(scan.GetStatus(), scan.shouldBuild());
         },
         [&scan] { return Join(scan.GetStatus(), scan.shouldBuild()); }},
        {"ResetShouldBuild", [&scan] { scan.SetShouldBuildTree(0); },
         [&scan](IUIController& ui) {
             // Arrange sets 0, so the reached call must raise it.
             ui.ResetShouldBuild();
             return N(scan.shouldBuild());
         },
         [&scan] {
             C::ResetShouldBuild();
             return N(scan.shouldBuild());
         },
         [&scan] { return N(scan.shouldBuild()); }},
        {"IsDeepScan", [&scan] { scan.SetDeepScan(1); }, [](IUIController& ui) { return B(ui.IsDeepScan()); },
         [] { return B(C::IsDeepScan()); }, [] { return B(false); }},
        {"TakeScanFailure",
         [&scan] {
             // Exactly one failure is noted. Taking it gives its text, and unreached stays empty.
             scan.ResetScanFailure();
             scan.NoteScanFailure(controllercode::kSourceChangedSize);
         },
         [](IUIController& ui) { return ui.TakeScanFailure(); }, [] { return C::TakeScanFailure(); },
         [] { return std::string(); }},
        {"GetScanFileSize", nullptr,
         [](IUIController& ui) {
             u64 size = 0, count = 0;
             ui.GetScanFileSize(&size, &count);
             return Join(size, count);
         },
         [] {
             u64 size = 0, count = 0;
             C::GetScanFileSize(&size, &count);
             return Join(size, count);
         },
         [] { return Join(0, 0); }},
        {"UnselectedAllNodes", [] { TickAll(); },
         [](IUIController& ui) {
             // Every found file is ticked first. After a reached call Ticked lists none, while
             // unreached lists them all.
             ui.UnselectedAllNodes();
             return Ticked();
         },
         [] {
             C::UnselectedAllNodes();
             return Ticked();
         },
         [] { return Ticked(); }},
        // The scan's data-recovery objects are made when a scan shows its volume: scanned again before each.
        {"ReleaseDataRecovery", [this] { QuickScan(); },
         [&scan, photo](IUIController& ui) {
             // The scan in arrange remakes the data-recovery objects, so the lookup finds the
             // photo's object unless the call released it.
             ui.ReleaseDataRecovery();
             return B(scan.GetFileNodeDataRecover(photo()) != nullptr);
         },
         [&scan, photo] {
             C::ReleaseDataRecovery();
             return B(scan.GetFileNodeDataRecover(photo()) != nullptr);
         },
         [&scan, photo] { return B(scan.GetFileNodeDataRecover(photo()) != nullptr); }},

        // --- Recovery ---
        {"GetSelectedFilesAmout",
         [photo] {
             // Exactly the photo is ticked, so count and size describe that one file.
             C::UnselectedAllNodes();
             OpNodeData(photo()).setNodeState(CHECKED_ALL);
         },
         [&scan](IUIController& ui) {
             int count = 0;
             u64 size = 0;
             ui.GetSelectedFilesAmout(&count, &size);
             return Join(count, size, scan.GetSelectedFileCnt(), scan.GetSelectedFileSize());
         },
         [&scan] {
             int count = 0;
             u64 size = 0;
             C::GetSelectedFilesAmout(&count, &size);
             return Join(count, size, scan.GetSelectedFileCnt(), scan.GetSelectedFileSize());
         },
         [] { return Join(0, 0, 0, 0); }},
        // The stick's image file opened as an image and scanned: the file itself is no destination.
        {"IsRecoveryToSameDevice",
         [this] {
             // Opening the stick's image adds a second device row. The scan of that row makes the
             // image file the source being scanned.
             Reenumerate();
             ASSERT_TRUE(C::KXOpenDmgFile(stick.tree.Node("sdb").string()));
             DiskVolumeNodeData::Rows rows;
             C::GetDeviceInfoToArray(&rows);
             ASSERT_EQ(rows.size(), 2u);
             ASSERT_TRUE(C::DoScanWithData(rows[1].get(), kPostKey));
             ASSERT_TRUE(window.RunUntilScanEnds());
         },
         [this](IUIController& ui) { return B(ui.IsRecoveryToSameDevice(stick.tree.Node("sdb").string())); },
         [this] { return B(C::IsRecoveryToSameDevice(stick.tree.Node("sdb").string())); }, [] { return B(false); }},
        {"DoRecovery",
         [this] {
             // Every found file of a fresh quick scan is ticked. The selection amount is taken
             // before the recovery starts, and its outputs are discarded.
             Reenumerate();
             QuickScan();
             TickAll();
             int count = 0;
             u64 size = 0;
             C::GetSelectedFilesAmout(&count, &size);
         },
         [this](IUIController& ui) {
             // A fresh destination per side, so Files shows only what this call wrote.
             const fs::path dest = Fresh("recovered");
             return RecoveryOutcome(ui.DoRecovery(kNodeList, dest.string(), kPostKey), dest);
         },
         [this] {
             const fs::path dest = Fresh("recovered");
             return RecoveryOutcome(C::DoRecovery(kNodeList, dest.string(), kPostKey), dest);
         },
         [] { return Join(0, 0, 0, ""); }},
        // What the recovery above left.
        {"GetRecoveridedFiles", nullptr, [](IUIController& ui) { return N(ui.GetRecoveridedFiles()); },
         [] { return N(C::GetRecoveridedFiles()); }, [] { return N(0); }},
        {"GetRecoveryFailedFiles", nullptr, [](IUIController& ui) { return N(ui.GetRecoveryFailedFiles()); },
         [&recovery] { return N(recovery.GetFailedFilesCnt()); }, nullptr},
        {"GetRecoverySkippedFiles", nullptr, [](IUIController& ui) { return N(ui.GetRecoverySkippedFiles()); },
         [&recovery] { return N(recovery.GetSkippedFilesCnt()); }, nullptr},
        {"GetRecoveryGuessedFiles", nullptr, [](IUIController& ui) { return N(ui.GetRecoveryGuessedFiles()); },
         [&recovery] { return N(recovery.GetGuessedFilesCnt()); }, nullptr},
        {"GetRecoveryFirstFailure", nullptr, [](IUIController& ui) { return N(ui.GetRecoveryFirstFailure()); },
         [&recovery] { return N(recovery.GetFirstFailureCode()); }, nullptr},
        {"GetRecoverySourceStopped", nullptr, [](IUIController& ui) { return ui.GetRecoverySourceStopped(); },
         [&recovery] { return recovery.GetSourceStoppedReason(); }, nullptr},
        {"GetRecoveryProgressTotal",
         [&recovery] {
             // A known progress record, so the reached answer is 9000, 4000 and 3.
             _PROGRESS_INFO record{};
             record.total = 9000;
             record.current = 4000;
             record.errorCode = 3;
             recovery.SetProgressInfo(record);
         },
         [](IUIController& ui) {
             // The call returns a name, and the code comes back signed.
             u64 total = 0, current = 0;
             i64 code = 0;
             const std::string name = ui.GetRecoveryProgressTotal(&total, &current, &code);
             return Join(name, total, current, code);
         },
         [] {
             u64 total = 0, current = 0;
             i64 code = 0;
             const std::string name = C::GetRecoveryProgressTotal(&total, &current, &code);
             return Join(name, total, current, code);
         },
         [] { return Join("", 0, 0, 0); }},
        {"IsRecoveryRunning", [&recovery] { recovery.SetStatus(OP_PAUSED); },
         [](IUIController& ui) { return B(ui.IsRecoveryRunning()); }, [] { return B(C::IsRecoveryRunning()); },
         [] { return B(false); }},
        // A recovery marked running without a worker: the worker's own answer, not the running state that
        // the interface's fallback gives.
        {"IsRecoveryWorkerAlive", [&recovery] { recovery.SetStatus(OP_RUNNING); },
         [](IUIController& ui) { return B(ui.IsRecoveryWorkerAlive()); }, [] { return B(C::IsRecoveryWorkerAlive()); },
         [] { return B(true); }},
        {"IsRecoveryPaused", [&recovery] { recovery.SetStatus(OP_PAUSED); },
         [](IUIController& ui) { return B(ui.IsRecoveryPaused()); }, [] { return B(C::IsRecoveryPaused()); },
         [] { return B(false); }},
        {"PauseOrResumeRecovery", [&recovery] { recovery.SetStatus(OP_RUNNING); },
         [&recovery](IUIController& ui) {
             // Arrange sets running. The answer is the status one toggle leaves.
             ui.PauseOrResumeRecovery();
             return N(recovery.GetStatus());
         },
         [&recovery] {
             C::PauseOrResumeRecovery();
             return N(recovery.GetStatus());
         },
         [&recovery] { return N(recovery.GetStatus()); }},
        {"StopRecvoery", [&recovery] { recovery.SetStatus(OP_RUNNING); },
         [&recovery](IUIController& ui) {
             // Arrange sets running. The answer is the status StopRecvoery leaves.
             ui.StopRecvoery();
             return N(recovery.GetStatus());
         },
         [&recovery] {
             C::StopRecvoery();
             return N(recovery.GetStatus());
         },
         [&recovery] { return N(recovery.GetStatus()); }},
        // Answered by the adapter itself from the file system; free space moves with other writers, so
        // only its unit is compared.
        {"GetFreeSpace", nullptr,
         [this](IUIController& ui) {
             // The byte count has to be a whole number of the file system's fragments. Worked
             // example: 0 bytes is also a multiple, so unreached gives "false|true|" against the
             // direct "true|true|".
             u64 bytes = 0;
             const bool known = ui.GetFreeSpace(dir.str(), &bytes);
             struct statvfs info {};
             ::statvfs(dir.str().c_str(), &info);
             return Join(B(known), B(info.f_frsize && bytes % info.f_frsize == 0));
         },
         [] { return Join(B(true), B(true)); }, [] { return Join(B(false), B(true)); }},

        // --- Result trees ---
        {"KXSetTreeNodeData",
         [this, fillArrays, arrays] {
             // The controller is left holding `other` in the path slot, so only a call that took
             // path replaces it.
             fillArrays();
             const auto others = arrays(&other);
             C::KXSetTreeNodeData(&others);
         },
         [this, arrays, arrayState](IUIController& ui) {
             // The reset empties whatever arrays the controller holds. Reading afterwards shows
             // which path array it had: path reads empty only if the call registered it.
             const auto mine = arrays(&path);
             const bool set = ui.KXSetTreeNodeData(&mine);
             C::KXResetTreeNodeData();
             return Join(B(set), arrayState());
         },
         [this, arrays, arrayState] {
             const auto mine = arrays(&path);
             const bool set = C::KXSetTreeNodeData(&mine);
             C::KXResetTreeNodeData();
             return Join(B(set), arrayState());
         },
         [arrayState] {
             C::KXResetTreeNodeData();
             return Join(B(false), arrayState());
         }},
        {"GetScanTreeNodeData", [&scan] { scan.SetScanType(0); },
         [](IUIController& ui) {
             // A fresh array each time; scan type 0 builds the path view.
             IUIController::TreeArray array;
             ui.GetScanTreeNodeData(&array, false);
             return Tree(array);
         },
         [] {
             IUIController::TreeArray array;
             C::GetScanTreeNodeData(&array, false);
             return Tree(array);
         },
         [] { return std::string(); }},
        {"GetFileNodeToArray", showView(0),
         [this](IUIController& ui) {
             // Lists the files of the path view's first root. An empty view answers false.
             std::vector<IFileNode*> files;
             const bool listed = !shown.empty() && ui.GetFileNodeToArray(&files, shown.front().get());
             return Join(B(listed), Paths(files));
         },
         [this] {
             std::vector<IFileNode*> files;
             const bool listed = !shown.empty() && C::GetFileNodeToArray(&files, shown.front().get());
             return Join(B(listed), Paths(files));
         },
         [] { return Join(B(false), ""); }},
        {"GetNodeChildrenCnt", showView(1),
         [this](IUIController& ui) { return N(shown.empty() ? 0 : ui.GetNodeChildrenCnt(shown.front().get())); },
         [this] { return N(shown.empty() ? 0 : C::GetNodeChildrenCnt(shown.front().get())); }, [] { return N(0); }},
        {"RefreshTimeTreeState",
         [showView, photo] {
             // The created-time tree is built with only the photo ticked, so refreshing its states
             // changes the group ticks that Tree shows.
             showView(2)();
             C::UnselectedAllNodes();
             OpNodeData::setFileNode(photo(), CHECKED_ALL);
         },
         [this](IUIController& ui) {
             // Change 0 recomputes states without waiting for the need-refresh mark.
             ui.RefreshTimeTreeState(shown, 0);
             return Tree(shown);
         },
         [this] {
             C::RefreshTimeTreeState(shown, 0);
             return Tree(shown);
         },
         [this] { return Tree(shown); }},
        {"RefreshTypeTreeState",
         [showView, photo] {
             // The type tree is built with only the photo ticked, and the need-refresh mark
             // raised, so a refresh passed nullptr acts.
             showView(1)();
             C::UnselectedAllNodes();
             OpNodeData::setFileNode(photo(), CHECKED_ALL);
             ScanSession::Current().Types().KXSetNeedRefreshTree();
         },
         [this](IUIController& ui) {
             ui.RefreshTypeTreeState(nullptr);
             return Tree(shown);
         },
         [this] {
             C::RefreshTypeTreeState(nullptr);
             return Tree(shown);
         },
         [this] { return Tree(shown); }},
        // The type manager takes its icons once, from the provider of the process at its first use.
        {"getImageForType", nullptr, [](IUIController& ui) { return Image(ui.getImageForType("jpg")); },
         [] { return Image(C::getImageForType("jpg")); }, nullptr},
        {"KXTableViewCellCilck",
         [] {
             // Both need-refresh marks are lowered first, so the click has to raise them again.
             ScanSession::Current().Types().refreshTypeTreeState();
             ScanSession::Current().Times().KXResetNeedRefreshTree();
         },
         [](IUIController& ui) {
             ui.KXTableViewCellCilck();
             return Join(ScanSession::Current().Types().KXGetNeedRefreshTree(), B(ScanSession::Current().Times().KXGetNeedRefreshTree()));
         },
         [] {
             C::KXTableViewCellCilck();
             return Join(ScanSession::Current().Types().KXGetNeedRefreshTree(), B(ScanSession::Current().Times().KXGetNeedRefreshTree()));
         },
         [] { return Join(ScanSession::Current().Types().KXGetNeedRefreshTree(), B(ScanSession::Current().Times().KXGetNeedRefreshTree())); }},
        // It marks every folder for the next refresh again; nothing the windows read shows that mark,
        // so only the answers are compared.
        {"RefreshData", [&scan] { scan.KXGetNewPathNode(); },
         [&scan](IUIController& ui) {
             // Arrange has already taken the new path nodes once. The answer shows which folders
             // are offered again after the call.
             ui.RefreshData();
             return Paths(scan.KXGetNewPathNode());
         },
         [&scan] {
             C::RefreshData();
             return Paths(scan.KXGetNewPathNode());
         },
         nullptr},
        {"KXCleanState",
         [&scan] {
             // Every volume root is hidden and ticked, so cleaning shows in both readings.
             for (IFilesystemNode* root : scan.GetFileSystemNode()) {
                 root->ShowNode(0);
                 root->SetCheck(CHECKED_ALL);
             }
         },
         [&scan](IUIController& ui) {
             // Renders each root's shown flag and tick state after the call.
             ui.KXCleanState();
             std::string out;
             for (IFilesystemNode* root : scan.GetFileSystemNode()) out += Join(root->IsNodeShow(), int(root->GetCheckedStatus()));
             return out;
         },
         [&scan] {
             C::KXCleanState();
             std::string out;
             for (IFilesystemNode* root : scan.GetFileSystemNode()) out += Join(root->IsNodeShow(), int(root->GetCheckedStatus()));
             return out;
         },
         [&scan] {
             // Unreached reads the roots as arrange left them.
             std::string out;
             for (IFilesystemNode* root : scan.GetFileSystemNode()) out += Join(root->IsNodeShow(), int(root->GetCheckedStatus()));
             return out;
         }},
        {"KXCleanOpNodeSate", fillArrays,
         [arrayState](IUIController& ui) { return Then(ui.KXCleanOpNodeSate(), arrayState); },
         [arrayState] { return Then(C::KXCleanOpNodeSate(), arrayState); },
         [arrayState] { return Then(false, arrayState); }},
        {"KXResetTreeNodeData", fillArrays,
         [arrayState](IUIController& ui) {
             // The answer is the state of the four arrays after the reset.
             ui.KXResetTreeNodeData();
             return arrayState();
         },
         [arrayState] {
             C::KXResetTreeNodeData();
             return arrayState();
         },
         arrayState},

        // --- Search by name ---
        {"DoSearchWithString", [this] { EndSearch(); },
         [this](IUIController& ui) { return SearchOutcome(ui.DoSearchWithString("Report", kPostKey)); },
         [this] { return SearchOutcome(C::DoSearchWithString("Report", kPostKey)); },
         [] { return Join(B(false), "", ""); }},
        {"GetSearchString", [&scan] { scan.SetSearchKey("Report"); },
         [](IUIController& ui) { return ui.GetSearchString(); }, [] { return C::GetSearchString(); },
         [] { return std::string(); }},
        {"GetSearchResultToArr",
         [this] {
             // A finished "photo" search leaves results to read. EndSearch before and after keeps
             // the rows apart.
             EndSearch();
             ASSERT_TRUE(C::DoSearchWithString("photo", kPostKey));
             ASSERT_TRUE(window.RunUntil([] { return !C::IsSearchWorkerAlive(); }));
         },
         [this](IUIController& ui) {
             // The results are read first, then the search is ended, so the next row sees every
             // file shown.
             std::vector<IFileNode*> found;
             ui.GetSearchResultToArr(&found);
             EndSearch();
             return Paths(found);
         },
         [this] {
             std::vector<IFileNode*> found;
             C::GetSearchResultToArr(&found);
             EndSearch();
             return Paths(found);
         },
         [] { return std::string(); }},
        {"KXGetIsSearching", [&scan] { scan.SetSearching(1); }, [](IUIController& ui) { return B(ui.KXGetIsSearching()); },
         [] { return B(C::KXGetIsSearching()); }, [] { return B(false); }},
        {"StopSearch", [&scan] { scan.SetSearching(1); },
         [&scan](IUIController& ui) {
             // Arrange marks a search as running. The answer is the searching flag the stop
             // leaves.
             ui.StopSearch();
             return N(scan.IsSearching());
         },
         [&scan] {
             C::StopSearch();
             return N(scan.IsSearching());
         },
         [&scan] { return N(scan.IsSearching()); }},

        // --- Saved results, settings, start-up ---
        {"beginSaveOrRestoreNode", nullptr,
         [this](IUIController& ui) {
             // Each side saves to its own new file, so the existence and size checks see only its
             // write.
             const fs::path file = Fresh("saved");
             return SaveOutcome(ui.beginSaveOrRestoreNode(1, file.string(), ""), file);
         },
         [this] {
             const fs::path file = Fresh("saved");
             return SaveOutcome(C::beginSaveOrRestoreNode(1, file.string(), ""), file);
         },
         [] { return Join(B(false), B(false), 0, 1, 0); }},
        {"GetSaveorRestoreProgress", nullptr,
         [](IUIController& ui) {
             // Reads the progress the save in the row before left.
             u64 total = 0, current = 0, code = 0;
             ui.GetSaveorRestoreProgress(&total, &current, &code, true);
             return Join(total, current, code);
         },
         [] {
             u64 total = 0, current = 0, code = 0;
             C::GetSaveorRestoreProgress(&total, &current, &code, true);
             return Join(total, current, code);
         },
         [] { return Join(0, 0, 0); }},
        // The poll thread runs while the save operation is marked running, and ends with its finish.
        {"RestorPostUIUpdate", [this] { posts[ui_notification::kQueryProgressFinish] = 0; },
         [this](IUIController& ui) {
             // The status is read while the poll runs. Setting idle then ends it, and the finish
             // notification it posts is awaited.
             ui.RestorPostUIUpdate(kPostKey, 1);
             const u32 status = ScanSession::Current().SaveAndRestore().GetStatus();
             ScanSession::Current().SaveAndRestore().SetStatus(OP_IDLE);
             EXPECT_TRUE(window.RunUntil([this] { return posts[ui_notification::kQueryProgressFinish] > 0; }));
             return Join(status, posts[ui_notification::kQueryProgressFinish]);
         },
         [this] {
             C::RestorPostUIUpdate(kPostKey, 1);
             const u32 status = ScanSession::Current().SaveAndRestore().GetStatus();
             ScanSession::Current().SaveAndRestore().SetStatus(OP_IDLE);
             EXPECT_TRUE(window.RunUntil([this] { return posts[ui_notification::kQueryProgressFinish] > 0; }));
             return Join(status, posts[ui_notification::kQueryProgressFinish]);
         },
         [] { return Join(0, 0); }},
        {"SavePathToPList", [this] { C::SavePathToPList((dir / "before").string()); },
         [this](IUIController& ui) { return Then(ui.SavePathToPList((dir / "after").string()), SavePath); },
         [this] { return Then(C::SavePathToPList((dir / "after").string()), SavePath); },
         [] { return Then(false, SavePath); }},
        {"GetSavePath", [this] { C::SavePathToPList((dir / "saves").string()); },
         [](IUIController& ui) { return ui.GetSavePath().value_or("none"); },
         [] { return C::GetSavePath().value_or("none"); }, [] { return std::string("none"); }},
        {"GetSaveFileName", nullptr, [](IUIController& ui) { return ui.GetSaveFileName(); },
         [] { return C::GetSaveFileName(); }, [] { return std::string(); }, true},
        {"IsEdiRsf", [&scan] { scan.SetEdiRsf(1); }, [](IUIController& ui) { return B(ui.IsEdiRsf()); },
         [&scan] { return B(scan.IsEdiRsf() != 0); }, [] { return B(false); }},
        {"getUpDataTimeStr", [] { KXPublicUtilities::writeUpDataTimeStr("2024-05-06 07:08:09"); },
         [](IUIController& ui) { return ui.getUpDataTimeStr().value_or("none"); },
         [] { return KXPublicUtilities::getUpDataTimeStr().value_or("none"); }, [] { return std::string("none"); }},
        {"writeUpDataTimeStr", [] { KXPublicUtilities::writeUpDataTimeStr("2000-01-01 00:00:00"); },
         [](IUIController& ui) { return Then(ui.writeUpDataTimeStr("2024-05-06 07:08:09"), UpdateStamp); },
         [] { return Then(KXPublicUtilities::writeUpDataTimeStr("2024-05-06 07:08:09"), UpdateStamp); },
         [] { return Then(false, UpdateStamp); }},
        // Never the network on this platform: the same constant on both sides.
        {"isCanBeUseNetWork", nullptr, [](IUIController& ui) { return B(ui.isCanBeUseNetWork()); },
         [] { return B(KXPublicUtilities::isCanBeUseNetWork()); }, nullptr},
        {"getSystemVersion", nullptr, [](IUIController& ui) { return N(ui.getSystemVersion()); },
         [] { return N(KXPublicUtilities::getSystemVersion()); }, [] { return N(0); }},
        // Other copies of the program may start or end meanwhile on a shared machine.
        {"IsAppRunning", nullptr, [](IUIController& ui) { return B(ui.IsAppRunning()); },
         [] { return B(C::IsAppRunning()); }, nullptr, true},

        // --- Previews ---
        {"GetNSImageByFildNode", nullptr, [photo](IUIController& ui) { return Image(ui.GetNSImageByFildNode(photo())); },
         [photo] { return Image(C::GetNSImageByFildNode(photo())); }, [] { return Image(nullptr); }},
        {"GetNSImageByFildNodeNSNumber", nullptr,
         [photo](IUIController& ui) { return Image(ui.GetNSImageByFildNodeNSNumber(std::uintptr_t(photo()))); },
         [photo] { return Image(C::GetNSImageByFildNodeNSNumber(std::uintptr_t(photo()))); }, [] { return Image(nullptr); }},
        {"GetNSImageByNode", nullptr,
         [photo](IUIController& ui) {
             // A row wrapped around the photo node on the stack, asked for a preview at side 100.
             OpNodeData row(photo());
             return Image(ui.GetNSImageByNode(&row, 100));
         },
         [photo] {
             OpNodeData row(photo());
             return Image(C::GetNSImageByNode(&row, 100));
         },
         [] { return Image(nullptr); }},
        {"getVideoThumbFromPath", nullptr,
         [this](IUIController& ui) { return Image(ui.getVideoThumbFromPath(stick.tree.Node("sdb").string())); },
         [this] { return Image(C::getVideoThumbFromPath(stick.tree.Node("sdb").string())); },
         [] { return Image(nullptr); }},

        // --- Scan starts: each starts from nothing found and ends with what it found ---
        {"DoScanWithDiskIndex", [this] { Unscanned(); },
         [this](IUIController& ui) {
             // The scan is started by the volume's disk and volume indexes rather than by its row.
             const auto volume = Volume();
             return ScanOutcome(ui.DoScanWithDiskIndex(volume->diskIndex(), volume->volumeIndex(), kPostKey));
         },
         [this] {
             const auto volume = Volume();
             return ScanOutcome(C::DoScanWithDiskIndex(volume->diskIndex(), volume->volumeIndex(), kPostKey));
         },
         [] { return Join(B(false), B(false), 0, 0, ""); }},
        {"DoScanWithData", [this] { Unscanned(); },
         [this](IUIController& ui) { return ScanOutcome(ui.DoScanWithData(Volume().get(), kPostKey)); },
         [this] { return ScanOutcome(C::DoScanWithData(Volume().get(), kPostKey)); },
         [] { return Join(B(false), B(false), 0, 0, ""); }},
        {"DoDeepScanWithData", [this] { Unscanned(); },
         [this](IUIController& ui) { return ScanOutcome(ui.DoDeepScanWithData(Volume().get(), kPostKey)); },
         [this] { return ScanOutcome(C::DoDeepScanWithData(Volume().get(), kPostKey)); },
         [] { return Join(B(false), B(false), 0, 0, ""); }},
        {"isEdiDoDeepScanWithData", [this] { Unscanned(); },
         [this](IUIController& ui) { return ScanOutcome(ui.isEdiDoDeepScanWithData(Volume().get(), kPostKey)); },
         [this] { return ScanOutcome(C::isEdiDoDeepScanWithData(Volume().get(), kPostKey)); },
         [] { return Join(B(false), B(false), 0, 0, ""); }},
        // A deep scan of the device scanned last (the stick's volume, quickly scanned before).
        {"DoDeepScan",
         [this] {
             // The quick scan makes the stick's volume the device scanned last. Unscanned then
             // clears what it found, so the deep scan's result is its own.
             QuickScan();
             Unscanned();
         },
         [this](IUIController& ui) { return ScanOutcome(ui.DoDeepScan(kPostKey)); },
         [this] { return ScanOutcome(C::DoDeepScan(nullptr, kPostKey)); },
         [] { return Join(B(false), B(false), 0, 0, ""); }},
        // Loading a result saved from the quick scan gives the quick scan's files back.
        {"beginSaveOrRestoreNode",
         [this] {
             // The saved result is written only on the first arrange. Later arranges reuse the
             // file, then clear the found files so only loading brings them back.
             QuickScan();
             const fs::path file = dir / "load.result";
             if (!fs::exists(file)) {
                 ASSERT_TRUE(C::beginSaveOrRestoreNode(1, file.string(), ""));
                 ASSERT_TRUE(window.RunUntil([] { return !C::IsSaveOrLoadWorkerAlive(); }));
             }
             Unscanned();
         },
         [this](IUIController& ui) {
             // Mode 0 loads the file that mode 1 saved.
             return ScanOutcome(ui.beginSaveOrRestoreNode(0, (dir / "load.result").string(), ""));
         },
         [this] { return ScanOutcome(C::beginSaveOrRestoreNode(0, (dir / "load.result").string(), "")); },
         [] { return Join(B(false), B(false), 0, 0, ""); }},

        // --- Close: every worker joined, then the quit hook ---
        // The loads of the rows before have ended first: the close waits for running workers on the
        // side's clock, which nobody turns while it waits.
        {"CloseApp",
         [this] {
             // The quit count is reset, and arrange waits until no worker is still running.
             quits = 0;
             ASSERT_TRUE(window.RunUntil([] { return WorkerRegistry::Instance().RunningCount() == 0; }));
         },
         [quitCount](IUIController& ui) { return Then(ui.CloseApp(), quitCount); },
         [quitCount] { return Then(C::CloseApp(), quitCount); }, [quitCount] { return Then(false, quitCount); }},
    };
    // beginSaveOrRestoreNode has two rows, for saving and for loading.
    return rows;
}

TEST_F(AdapterTable, EveryCallGivesTheOperationsLayersAnswer) {
    IUIController& ui = window.Controller();
    // Each row runs: arrange, the unreached reading, the adapter call, Settle, arrange again, the
    // direct call, and a final Settle before the next row.
    for (const Row& row : Rows()) {
        SCOPED_TRACE(row.call);
        if (row.arrange) row.arrange();
        // Read after arrange but before any call, so it shows the state a call that reached
        // nothing would leave.
        const std::string none = row.unreached ? row.unreached() : std::string();
        const std::string through = row.through(ui);
        Settle();
        if (row.arrange) row.arrange();
        const std::string direct = row.direct();
        if (row.clocked) {
            // A second adapter reading after the direct one brackets it. The direct answer must
            // equal the reading before it or the one after it.
            const std::string again = row.through(ui);
            EXPECT_TRUE(direct == through || direct == again) << direct << " / " << through << " / " << again;
        } else {
            EXPECT_EQ(through, direct);
        }
        if (row.unreached) {
            // Compares against the direct answer, so a known state that the call cannot change
            // fails here.
            EXPECT_NE(direct, none) << "the known state does not tell this call from one that reaches nothing";
        }
        Settle();
    }
}

// The calls the adapter overrides, read from its header.
std::set<std::string> AdapterCalls() {
    // Keeps the name in front of "(" on each line ending "override;". For example, "    bool
    // IsPause() override;" yields "IsPause".
    std::ifstream header(std::string(BRELVOX_SOURCE_DIR) + "/src/bridge/UIController/UIControllerAdapter.h");
    std::set<std::string> calls;
    const std::regex declaration(R"(\s([A-Za-z_][A-Za-z_0-9]*)\(.*\)\s*override;)");
    std::string line;
    std::smatch match;
    while (std::getline(header, line))
        if (std::regex_search(line, match, declaration)) calls.insert(match[1]);
    return calls;
}

TEST_F(AdapterTable, EveryCallOfTheAdapterHasARow) {
    const std::set<std::string> calls = AdapterCalls();
    // An unreadable header yields no lines and an empty set. This floor of 78 names stops the
    // checks below from passing on nothing.
    ASSERT_GE(calls.size(), 78u) << "the adapter's header was not read";
    std::set<std::string> rows;
    // Collected into a set, so the two beginSaveOrRestoreNode rows count once.
    for (const Row& row : Rows()) rows.insert(row.call);
    // Both directions are checked: every adapter call needs a row, and every row has to name an
    // adapter call.
    for (const std::string& call : calls) EXPECT_TRUE(rows.count(call)) << call << " has no row";
    for (const std::string& row : rows) EXPECT_TRUE(calls.count(row)) << row << " is no call of the adapter";
}

}  // namespace
