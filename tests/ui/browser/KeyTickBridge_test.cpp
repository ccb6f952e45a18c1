// Ticking by key over the real operations layer, in process, offscreen: the FAT16 volume of
// mbr-fat16 as a USB stick scanned in a real result window. In the path tree, Return on the current
// row ticks it as a click in its tick box does (every file under it counted), Control+Space unticks
// it; in the list, Return ticks the current file alone and Control+Space unticks it, while Space
// alone previews and ticks nothing. The tick boxes' tip names the two keys.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QtTest/QTest>

#include "FatStick.h"
#include "StickWindowTest.h"
#include "bridge/Utilities/UINotifications.h"
#include "engine/Utility/IFileNode.h"
#include "platform/foundation/NotificationCenter.h"
#include "support/FakeUIController.h"
#include "ui/app/CompositionRoot.h"
#include "ui/browser/KXDeletailWindowController.h"
#include "ui/browser/KXNSTableView.h"
#include "ui/browser/ResultFileList.h"
#include "ui/browser/ResultTreesPane.h"
#include "ui/kit/Button.h"
#include "ui/kit/OutlineView.h"
#include "ui/kit/Window.h"
#include "uisupport/UiTest.h"

namespace {

using browsertest::Stick;

// The focus ring: both side edges of the rows' area in the ring's colour.
bool ResultViewShowsFocusRing(QAbstractItemView& view) {
    uitest::ProcessEvents();
    const QImage shot = view.viewport()->grab().toImage();
    const QColor ring = kit::FocusRingColor();
    const int y = shot.height() / 2;
    return shot.pixelColor(0, y) == ring && shot.pixelColor(shot.width() - 1, y) == ring;
}

// Counts the windows shown (a widget shown without a parent is one).
struct WindowShows : QObject {
    int count = 0;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show)
            if (auto* widget = qobject_cast<QWidget*>(watched); widget && widget->isWindow()) ++count;
        return false;
    }
};

class KeyTickBridge : public browsertest::StickWindowTest {
protected:
    // Files ticked and their bytes, as the recovery would copy them.
    std::pair<int, u64> Ticked() {
        int count = 0;
        u64 size = 0;
        t->side.Controller().GetSelectedFilesAmout(&count, &size);
        return {count, size};
    }
};

TEST_F(KeyTickBridge, ReturnAndControlSpaceTickTheCurrentRowOfTheTreeAndOfTheListAndSpacePreviews) {
    Stick stick;
    ASSERT_NE(stick.volume(), nullptr);
    app::CompositionRoot composition;
    testsupport::ScopedUIController scope{&stick.side.Controller()};
    Open(stick);
    ASSERT_TRUE(UntilEnded());
    ASSERT_TRUE(uitest::ShowAndActivate(window->window()));
    u64 allSize = 0, allCount = 0;
    stick.side.Controller().GetScanFileSize(&allSize, &allCount);
    ASSERT_GT(allCount, 1u);

    // The path tree: its root is the current row.
    window->trees().selectTab(ResultTreesPane::kPathTree);
    CommOutlineView* tree = window->layout().pathOutlineView;
    OpNodeData* root = window->trees().roots(ResultTreesPane::kPathTree).front().get();
    // Given the focus by a click it shows no ring (the selection looks as ever); by Tab it does.
    tree->setFocus(Qt::MouseFocusReason);
    EXPECT_FALSE(ResultViewShowsFocusRing(*tree)) << "a click's focus draws no ring";
    tree->clearFocus();
    tree->setFocus(Qt::TabFocusReason);
    tree->setCurrentIndex(tree->adapter().indexForItem(root));
    ASSERT_EQ(Ticked().first, 0);
    EXPECT_TRUE(ResultViewShowsFocusRing(*tree)) << "the focused tree shows it";
    // The tick box's tip names the keys that tick.
    const QString tip = tree->adapter().indexForItem(root).data(Qt::ToolTipRole).toString();
    EXPECT_TRUE(tip.contains(QStringLiteral("Return")) && tip.contains(QStringLiteral("Ctrl+Space")))
        << tip.toStdString();
    // Down shows the next folder (whose own files are none: the empty folder's note shows in the list)
    // and Up the root again; the window keeps its activation and the tree the focus all the while.
    WindowShows shows;
    qApp->installEventFilter(&shows);
    for (Qt::Key key : {Qt::Key_Down, Qt::Key_Up}) {
        QTest::keyClick(tree, key);
        uitest::ProcessEvents();
        EXPECT_EQ(QApplication::activeWindow(), window->window()) << key;
        EXPECT_EQ(QApplication::focusWidget(), tree) << key;
    }
    qApp->removeEventFilter(&shows);
    EXPECT_EQ(shows.count, 0) << "no window of its own flashed up";
    ASSERT_EQ(tree->adapter().itemForIndex(tree->currentIndex()), root);
    QTest::keyClick(tree, Qt::Key_Return);
    uitest::ProcessEvents();
    EXPECT_EQ(root->state(), 2);
    EXPECT_EQ(Ticked(), (std::pair<int, u64>{int(allCount), allSize})) << "every file under the root";
    EXPECT_TRUE(window->layout().recoveryButton->isEnabled());
    QTest::keyClick(tree, Qt::Key_Space, Qt::ControlModifier);
    uitest::ProcessEvents();
    EXPECT_EQ(root->state(), 0);
    EXPECT_EQ(Ticked().first, 0);

    // The list of the root's folder: the first file that is a file.
    window->selectOutlineListWithOpNodeData(root->shared_from_this(), true);
    uitest::ProcessEvents();
    KXNSTableView* list = window->layout().tableView;
    int row = -1;
    for (size_t i = 0; i < window->rows().files.size(); ++i)
        if (!window->rows().files[i]->IsDirectory() && window->rows().files[i]->GetFileSize() > 0) {
            row = int(i);
            break;
        }
    ASSERT_GE(row, 0);
    IFileNode* file = window->rows().files[size_t(row)];
    EXPECT_EQ(list->model()->index(row, list->columnWithIdentifier(result_list::kCheckBox)).data(Qt::ToolTipRole),
              tip);
    list->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(ResultViewShowsFocusRing(*list)) << "the focused list shows it";
    EXPECT_FALSE(ResultViewShowsFocusRing(*tree)) << "the tree lost the focus and its ring";
    list->setCurrentIndex(list->model()->index(row, list->columnWithIdentifier(result_list::kName)));
    int previews = 0;
    brelvox::foundation::NotificationCenter::Default().AddObserver(
        this, ui_notification::kSpacePreviewFile, nullptr, [&](const auto&) { ++previews; });
    QTest::keyClick(list, Qt::Key_Space);
    EXPECT_EQ(Ticked().first, 0) << "Space previews, it does not tick";
    EXPECT_EQ(previews, 1);
    brelvox::foundation::NotificationCenter::Default().RemoveObserver(this);
    QTest::keyClick(list, Qt::Key_Return);
    uitest::ProcessEvents();
    EXPECT_EQ(Ticked(), (std::pair<int, u64>{1, u64(file->GetFileSize())})) << "that file alone";
    EXPECT_STREQ(result_list::CheckImageOf(file), "pf_checkbox_yes");
    QTest::keyClick(list, Qt::Key_Space, Qt::ControlModifier);
    uitest::ProcessEvents();
    EXPECT_EQ(Ticked().first, 0);
    EXPECT_STREQ(result_list::CheckImageOf(file), "pf_checkbox_no");
}

}  // namespace
