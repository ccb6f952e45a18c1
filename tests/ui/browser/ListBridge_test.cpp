// The result window's file list through the real operations layer, in-process and offscreen beside the
// fake window side in real-window mode: the quick scan of mbr-fat16 as a USB stick, each folder of the
// path tree listing that folder's deleted files of fls -r -p -l (names, sizes, the deleted mark, the
// creation time as the lists show it, TZ=UTC), two ticked files summed in the label. (The preview of
// the previews image is tests/ui/listpreview.)
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImageReader>
#include <QtTest/QTest>
#include <chrono>
#include <ctime>
#include <iomanip>
#include <fstream>
#include <map>
#include <sstream>

#include "ListBridgeSupport.h"
#include "bridge/Preview/IImageDecoder.h"
#include "bridge/Preview/Previews.h"
#include "bridge/Controller/KXUIController.h"
#include "bridge/ResultTree/IIconProvider.h"
#include "bridge/Utilities/KXPublicUtilities.h"
#include "engine/DataRecovery/IDataRecovery.h"
#include "engine/DataRecovery/IFileReader.h"
#include "engine/Utility/IFileNode.h"
#include "support/Sha256.h"
#include "ui/browser/KXDeletailWindowController.h"
#include "ui/browser/KXNSTableView.h"
#include "ui/browser/ResultFileList.h"
#include "ui/browser/ResultTreesPane.h"
#include "ui/browser/ScanProgressPane.h"
#include "ui/browser/SpacePreviewWindow.h"
#include "ui/kit/IconProvider.h"
#include "ui/kit/ImageDecoder.h"
#include "ui/kit/TextField.h"
#include "ui/kit/Window.h"
#include "uisupport/UiTest.h"

namespace {

using browsertest::DeletedRows;
using browsertest::Stick;
using browsertest::RunScan;
using browsertest::Folders;
using browsertest::Shown;
using namespace std::chrono_literals;
namespace list = result_list;

using browsertest::ScopedUtc;

// A node time from fls's "YYYY-MM-DD HH:MM:SS (UTC)".
_FILETIME FlsTime(const std::string& text) {
    std::tm tm{};
    std::istringstream in(text);
    in >> std::get_time(&tm, "%Y-%m-%d %H:%M:%S");
    return (_FILETIME(timegm(&tm)) + 11644473600LL) * 10000000LL;
}

TEST(ListBridge, EachFolderListsItsDeletedFilesAsFlsDoesAndTwoTicksSumTheirSizes) {
    ScopedUtc utc;
    Stick t;
    ASSERT_NE(t.volume(), nullptr);
    IUIController& controller = t.side.Controller();
    KXDeletailWindowController window;
    RunScan(t, window);
    ASSERT_EQ(window.trees().roots(ResultTreesPane::kPathTree).size(), 1u);

    // What each folder should list: fls's deleted files of size > 0 ("r/r * "), none named with a
    // leading "." (the scan never lists those), by folder.
    struct Want {
        std::string name;
        i64 size;
        std::string created;
    };
    std::map<std::string, std::map<std::string, Want>> want;  // folder -> comparable name -> file
    for (const auto& f : DeletedRows("fat/mbr-fat16.fls-l.txt")) {
        const i64 size = std::stoll(f[6]);
        const std::string& path = f[1];
        const size_t slash = path.rfind('/');
        const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
        const std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
        if (size <= 0 || name.front() == '.') continue;
        want[fattest::Comparable(folder)][fattest::Comparable(name)] =
            Want{name, size, controller.FormatFileTimeToString(FlsTime(f[5]))};
    }
    ASSERT_FALSE(want.empty());

    std::vector<std::pair<OpNodeData::Ptr, std::string>> folders;
    Folders(window.trees().roots(ResultTreesPane::kPathTree).front().get(), "", folders);
    KXNSTableView* table = window.layout().tableView;
    std::map<std::string, std::map<std::string, Want>> got;
    for (const auto& [folder, path] : folders) {
        window.selectOutlineListWithOpNodeData(folder, true);
        uitest::ProcessEvents();
        ASSERT_EQ(table->numberOfRows(), int(window.rows().files.size()));
        for (int row = 0; row < table->numberOfRows(); ++row) {
            IFileNode* file = window.rows().files[size_t(row)];
            if (file->IsDirectory() || !file->IsDeleted() || file->GetFileSize() <= 0) continue;
            const std::string name = Shown(table, row, list::kName);
            got[fattest::Comparable(path)][fattest::Comparable(name)] =
                Want{name, file->GetFileSize(), Shown(table, row, list::kCreated)};
            SCOPED_TRACE(path + name);
            EXPECT_EQ(Shown(table, row, list::kSize), list::SizeText(u64(file->GetFileSize())).toStdString());
            const std::string shownPath = fattest::Comparable(Shown(table, row, list::kPath));
            const std::string tail = "/" + fattest::Comparable(path + name);
            EXPECT_TRUE(shownPath.size() >= tail.size() && shownPath.compare(shownPath.size() - tail.size(), tail.size(), tail) == 0)
                << shownPath;
            const kit::Cell cell = table->adapter().cell(table->model()->index(row, table->columnWithIdentifier(list::kName)));
            EXPECT_FALSE(cell.image.isNull()) << "\"deletered\" on a deleted file";
        }
    }
    ASSERT_EQ(got.size(), want.size());
    for (const auto& [folder, files] : want) {
        SCOPED_TRACE(folder);
        ASSERT_EQ(got[folder].size(), files.size());
        for (const auto& [key, file] : files) {
            ASSERT_TRUE(got[folder].count(key)) << key;
            EXPECT_EQ(got[folder][key].size, file.size);
            EXPECT_EQ(got[folder][key].created, file.created);
            EXPECT_FALSE(file.created.empty());
        }
    }

    // Two files of the root ticked by clicks in their CheckBox cells: the label sums fls's sizes.
    window.selectOutlineListWithOpNodeData(window.trees().roots(ResultTreesPane::kPathTree).front(), true);
    uitest::ProcessEvents();
    const std::map<std::string, Want>& root = want[""];
    i64 sum = 0;
    int ticked = 0;
    for (int row = 0; row < table->numberOfRows() && ticked < 2; ++row) {
        const auto it = root.find(fattest::Comparable(Shown(table, row, list::kName)));
        if (it == root.end()) continue;
        const QRect cell = table->visualRect(table->model()->index(row, table->columnWithIdentifier(list::kCheckBox)));
        QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
        uitest::ProcessEvents();
        sum += it->second.size;
        ++ticked;
    }
    ASSERT_EQ(ticked, 2);
    EXPECT_EQ(window.progress().selectedFileSize(), u64(sum));
    EXPECT_EQ(window.layout().selectFilesLabel->stringValue().toStdString(),
              "You have selected " + KXPublicUtilities::longlongConvertVolSpace(sum) + " in 2 file(s).");
    EXPECT_TRUE(window.layout().recoveryButton->isEnabled());
}

}  // namespace
