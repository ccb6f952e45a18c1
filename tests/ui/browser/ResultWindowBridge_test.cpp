// The result window over the real operations layer, in process, offscreen, beside the window side in
// real-window mode: the FAT fixtures as a USB stick and a copy of the carving corpus as an opened image.
// At each scan refresh the window's four outlines show exactly the trees the layer has just rebuilt;
// at the end the path tree lists The Sleuth Kit's deleted files under their folders, each extension
// node the files of its extension, the date trees' months their files by fls's months, and the image
// runs deep with every planted JPEG under "jpg".
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "FatStick.h"
#include "bridge/Utilities/UINotifications.h"
#include "engine/Utility/IFileNode.h"
#include "platform/foundation/NotificationCenter.h"
#include "support/CarvingManifest.h"
#include "support/DiskReadHook.h"
#include "support/FakeEnumDevice.h"
#include "support/Fixtures.h"
#include "ui/browser/KXDeletailWindowController.h"
#include "ui/browser/ResultTreesPane.h"
#include "ui/kit/Button.h"
#include "uisupport/UiTest.h"

namespace {

namespace fs = std::filesystem;
using browsertest::DeletedFilesBySize;
using browsertest::DeletedRows;
using browsertest::Stick;
using brelvox::foundation::NotificationCenter;
using namespace std::chrono_literals;
namespace notify = ui_notification;

using browsertest::ScopedUtc;

// Every row an outline's model gives (all opened), as "depth label" lines.
void ModelRows(CommOutlineView* view, const QModelIndex& parent, int depth, std::vector<std::string>& out) {
    kit::ItemModelAdapter& model = view->adapter();
    for (int row = 0; row < model.rowCount(parent); ++row) {
        const QModelIndex index = model.index(row, 0, parent);
        const auto* node = static_cast<const OpNodeData*>(model.itemForIndex(index));
        out.push_back(std::to_string(depth) + " " + view->labelFor(node).toStdString());
        ModelRows(view, index, depth + 1, out);
    }
}

// The same walk over the layer's array itself.
void ArrayRows(CommOutlineView* view, const std::vector<OpNodeData*>& nodes, int depth, std::vector<std::string>& out) {
    for (const OpNodeData* node : nodes) {
        out.push_back(std::to_string(depth) + " " + view->labelFor(node).toStdString());
        ArrayRows(view, CommOutlineView::rowChildren(node), depth + 1, out);
    }
}

std::vector<std::string> Shown(CommOutlineView* view) {
    std::vector<std::string> out;
    ModelRows(view, {}, 0, out);
    return out;
}

std::vector<std::string> Built(CommOutlineView* view) {
    std::vector<OpNodeData*> roots;
    for (const auto& root : *view->dataArr()) roots.push_back(root.get());
    std::vector<std::string> out;
    ArrayRows(view, roots, 0, out);
    return out;
}

// The window on the stick's volume, its scan started as the wizard does and run to its end, checking
// at every refresh that the four outlines show what the layer built.
struct ScannedWindow {
    // switchTabs: the user goes to the next tab at every refresh while the scan adds nodes.
    ScannedWindow(Stick& t, const DiskVolumeNodeData::Ptr& row, int scanType, bool switchTabs = false) : t(t) {
        IUIController& controller = t.side.Controller();
        controller.initFileType();
        controller.SetRecoveryType(127);
        window.startScan({row, t.rows.empty() ? std::string() : t.rows[0]->diskPath(), scanType, 0});
        t.side.Advance(300ms);
        // Registered after the window's own observer, so it looks at what the window has just shown.
        NotificationCenter::Default().AddObserver(this, notify::kNormalScanValue, nullptr, [this, switchTabs](const auto&) {
            ++refreshes;
            if (switchTabs) {
                kit::Button* ResultWindowLayout::*tabs[] = {
                    &ResultWindowLayout::pathButton, &ResultWindowLayout::typeButton, &ResultWindowLayout::timeButton,
                    &ResultWindowLayout::modifyButton};
                (window.layout().*tabs[refreshes % 4])->click();
            }
            for (long tree = 0; tree < 4; ++tree) {
                CommOutlineView* view = window.trees().outline(tree);
                if (Shown(view) != Built(view)) ++mismatches;
                if (!view->dataArr()->empty()) ++nonEmpty;
            }
        });
        ended = t.side.RunUntilScanEnds();
        t.side.RunUntil([&] { return refreshes >= t.side.Count(notify::kNormalScanValue); });
    }
    ~ScannedWindow() { NotificationCenter::Default().RemoveObserver(this); }

    Stick& t;
    KXDeletailWindowController window;
    bool ended = false;
    size_t refreshes = 0;
    int mismatches = 0;
    int nonEmpty = 0;
};

// The files below the path tree's folders, by path below the volume's root.
std::map<std::string, IFileNode*> PathTreeFiles(KXDeletailWindowController& window, IUIController& controller) {
    std::map<std::string, IFileNode*> out;
    std::function<void(const OpNodeData*, const std::string&)> walk = [&](const OpNodeData* folder,
                                                                           const std::string& path) {
        std::vector<IFileNode*> files;
        controller.GetFileNodeToArray(&files, const_cast<OpNodeData*>(folder));
        for (IFileNode* file : files) {
            const std::string name = file->GetFileName();
            EXPECT_NE(name.front(), '.') << "a name beginning with \".\" is never listed: " << path << name;
            out[fattest::Comparable(path + name)] = file;
        }
        for (const OpNodeData* sub : CommOutlineView::rowChildren(folder)) walk(sub, path + sub->name() + "/");
    };
    for (const auto& root : window.trees().roots(ResultTreesPane::kPathTree)) walk(root.get(), "");
    return out;
}

TEST(ResultWindowBridge, AQuickScanShowsTheRebuiltTreesAtEachRefreshAndEndsWithTheDeletedFiles) {
    Stick t;
    ASSERT_NE(t.volume(), nullptr);
    IUIController& controller = t.side.Controller();
    const auto volume = t.rows[0]->children()->front();
    ScannedWindow scan(t, volume, 1);
    ASSERT_TRUE(scan.ended);
    EXPECT_FALSE(scan.window.state().isDeepScan);
    ASSERT_GE(scan.refreshes, 1u);
    EXPECT_EQ(scan.refreshes, t.side.Count(notify::kNormalScanValue)) << "each refresh the side saw reached the window";
    EXPECT_EQ(scan.mismatches, 0) << "an outline showed another tree than the one just built";
    EXPECT_GT(scan.nonEmpty, 0);

    // The end: the volume's root selected and open, the deleted files of size > 0 under their folders.
    ASSERT_EQ(scan.window.trees().roots(ResultTreesPane::kPathTree).size(), 1u);
    EXPECT_EQ(scan.window.rows().chosen, scan.window.trees().roots(ResultTreesPane::kPathTree).front());
    EXPECT_TRUE(scan.window.layout().pathOutlineView->isItemExpanded(
        scan.window.trees().roots(ResultTreesPane::kPathTree).front().get()));
    std::map<std::string, i64> got;
    for (const auto& [path, file] : PathTreeFiles(scan.window, controller)) got[path] = file->GetFileSize();
    std::map<std::string, i64> want;
    for (const auto& [path, size] : DeletedFilesBySize())
        if (size > 0) want[path] = size;
    EXPECT_EQ(got, want);

    // Each extension node lists the files of its extension; "Other" holds the files of unlisted extensions
    // itself. Together they are the path tree's files.
    std::set<IFileNode*> typed;
    for (const auto& category : scan.window.trees().roots(ResultTreesPane::kTypeTree)) {
        const std::vector<OpNodeData*> extensions = CommOutlineView::rowChildren(category.get());
        if (extensions.empty()) {
            std::vector<IFileNode*> files;
            controller.GetFileNodeToArray(&files, category.get());
            typed.insert(files.begin(), files.end());
        }
        for (const OpNodeData* extension : extensions) {
            std::vector<IFileNode*> files;
            controller.GetFileNodeToArray(&files, const_cast<OpNodeData*>(extension));
            for (IFileNode* file : files) {
                EXPECT_EQ(controller.GetNodeExt(file), extension->name()) << file->GetFileName();
                typed.insert(file);
            }
        }
    }
    std::set<IFileNode*> listed;
    for (const auto& [path, file] : PathTreeFiles(scan.window, controller)) listed.insert(file);
    EXPECT_EQ(typed, listed);
}

TEST(ResultWindowBridge, SwitchingTabsWhileTheScanAddsNodesShowsOnlyTreesTheLayerHasFinished) {
    // A deep scan with held reads delivers refreshes while it runs; the run under ThreadSanitizer checks
    // that the trees are read only where they are changed (the main thread).
    Stick t;
    ASSERT_NE(t.volume(), nullptr);
    testsupport::DiskReadHook reads(t.dir / "kernel", *t.side.Clock());
    reads.HoldReads(400ms);
    ScannedWindow scan(t, t.rows[0]->children()->front(), 2, true);
    ASSERT_TRUE(scan.ended);
    size_t whileRunning = 0;
    for (const auto& delivery : t.side.Deliveries(notify::kNormalScanValue)) whileRunning += delivery.scanRunning ? 1 : 0;
    EXPECT_GE(whileRunning, 1u) << "a refresh while the scan ran";
    EXPECT_EQ(scan.mismatches, 0);
    EXPECT_EQ(scan.refreshes, t.side.Count(notify::kNormalScanValue));
    EXPECT_EQ(scan.window.trees().outline(scan.window.trees().shownTree())->selectedRow(), 0)
        << "the end selects the root";
}

TEST(ResultWindowBridge, TheDateTreesMonthRowsCountTheDeletedFilesByFlsMonths) {
    ScopedUtc utc;
    Stick t("fat16-dates", 20480);
    ASSERT_NE(t.volume(), nullptr);
    ScannedWindow scan(t, t.rows[0]->children()->front(), 1);
    ASSERT_TRUE(scan.ended);
    EXPECT_EQ(scan.mismatches, 0);

    // fls -r -p -l: modification time in the third column, creation time in the sixth.
    std::map<std::string, int> modified, created;
    for (const auto& f : DeletedRows("fat/fat16-dates.fls-l.txt")) {
        if (std::stoll(f[6]) <= 0) continue;
        ++modified[f[2].substr(0, 4) + "/" + f[2].substr(5, 2)];
        ++created[f[5].substr(0, 4) + "/" + f[5].substr(5, 2)];
    }
    ASSERT_FALSE(modified.empty());
    const auto months = [](CommOutlineView* view) {
        std::map<std::string, std::string> out;
        for (const auto& root : *view->dataArr())
            for (const OpNodeData* year : CommOutlineView::rowChildren(root.get()))
                for (const OpNodeData* month : CommOutlineView::rowChildren(year))
                    out[year->name() + "/" + month->name()] = view->labelFor(month).toStdString();
        return out;
    };
    const auto labels = [](const std::map<std::string, int>& counts) {
        std::map<std::string, std::string> out;
        for (const auto& [month, count] : counts) out[month] = month.substr(5) + "(" + std::to_string(count) + ")";
        return out;
    };
    EXPECT_EQ(months(scan.window.layout().modifyTimeOutlineView), labels(modified));
    EXPECT_EQ(months(scan.window.layout().createTimeOutlineView), labels(created));
}

TEST(ResultWindowBridge, AnImageAskedForAQuickScanRunsDeepAndItsJpgNodeHoldsEveryPlantedJpeg) {
    testsupport::TempDir dir;
    const fs::path image = testsupport::UnpackXz(testsupport::FixturePath("raw/carving.img.xz"), dir.path());
    KXUIDeviceData::Config devices;
    devices.enumerator = testsupport::FakeEnumeratorFactory({}, 0);
    uitest::RealWindows windows;
    testsupport::FakeWindowSide side{{.devices = devices, .realWindows = windows.loop()}};
    ASSERT_TRUE(side.Controller().KXOpenDmgFile(image.string()));
    DiskVolumeNodeData::Rows rows;
    side.Controller().GetDeviceInfoToArray(&rows);
    ASSERT_EQ(rows.size(), 1u);

    KXDeletailWindowController window;
    side.Controller().initFileType();
    side.Controller().SetRecoveryType(127);
    window.startScan({rows[0], rows[0]->diskPath(), 1, 0});
    side.Advance(300ms);
    ASSERT_TRUE(side.RunUntilScanEnds(120s));
    EXPECT_TRUE(window.state().isDeepScan);
    EXPECT_TRUE(side.Controller().IsDeepScan());

    std::set<std::string> jpg;
    for (const auto& category : window.trees().roots(ResultTreesPane::kTypeTree)) {
        for (const OpNodeData* extension : CommOutlineView::rowChildren(category.get())) {
            if (extension->name() != "jpg") continue;
            std::vector<IFileNode*> files;
            side.Controller().GetFileNodeToArray(&files, const_cast<OpNodeData*>(extension));
            for (IFileNode* file : files) jpg.insert(file->GetFileName());
        }
    }
    size_t planted = 0;
    for (const auto& row : testsupport::ReadCarvingManifest(true)) {
        if (row.type != "JPG") continue;
        ++planted;
        EXPECT_TRUE(jpg.count(row.name)) << row.name;
    }
    EXPECT_GT(planted, 0u);
}

}  // namespace
