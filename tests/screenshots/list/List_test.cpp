// Pictures of the result window's file list for review, kept as artefacts in
// build/artifacts/screenshots/list: the list sorted by each column, mixed ticks, and the Space preview.
// The window runs on the scriptable controller with a small fake folder.
#include <QImage>
#include <QPainter>

#include "../../ui/browser/ListSupport.h"
#include "ui/browser/SpacePreviewWindow.h"
#include "ui/kit/IconProvider.h"
#include "ui/kit/Window.h"
#include "uisupport/Screenshot.h"

namespace {

namespace list = result_list;

class ListScreenshots : public browsertest::ListTest {
protected:
    void SetUp() override {
        browsertest::ListTest::SetUp();
        ASSERT_TRUE(uitest::ShowAndActivate(window->window()));
        ShowGroup();
    }
    QImage Shot(QWidget* widget) {
        uitest::ProcessEvents();
        return widget->grab().toImage();
    }
    // Space on the row (its name clicked first): the preview, once its picture has landed.
    SpacePreviewWindow* OpenPreview(int row) {
        ClickCell(row, list::kName);
        QTest::keyClick(Table(), Qt::Key_Space);
        window->spacePreview().waitForPreviews();
        uitest::ProcessEvents();
        return window->spacePreview().spacePreviewWindow();
    }
    // The colour at a point of the table's viewport, in a grab of the viewport.
    static QColor At(const QImage& image, QPoint point) {
        const double ratio = image.devicePixelRatio();
        return QColor(image.pixel(int(point.x() * ratio), int(point.y() * ratio)));
    }
};

TEST_F(ListScreenshots, TheListSortedByEachColumn) {
    for (const char* column : {list::kName, list::kSize, list::kPath, list::kCreated}) {
        ShowGroup();  // a refill: the first click sorts descending
        ClickHeader(column);
        uitest::SaveScreenshot(Shot(window->window()), QString("sorted-by-%1").arg(QString(column).toLower()));
    }
    // The header draws the lists' flat cells: background (250,251,252) away from the titles.
    const QImage header = Shot(Table()->horizontalHeader());
    const int x = Table()->horizontalHeader()->sectionViewportPosition(Column(list::kSize)) +
                  Table()->horizontalHeader()->sectionSize(Column(list::kSize)) - 6;
    EXPECT_EQ(At(header, QPoint(x, header.height() / int(header.devicePixelRatio()) / 2)), QColor(250, 251, 252));
}

TEST_F(ListScreenshots, MixedTicks) {
    // What the operations layer counts once a.txt and c.jpg are ticked.
    fake.SetSelection(2, 400);
    ClickCell(1, list::kCheckBox);
    ClickCell(4, list::kCheckBox);
    Table()->selectRow(2);
    const QImage shot = Shot(window->window());
    uitest::SaveScreenshot(shot, "mixed-ticks");
    EXPECT_EQ(window->layout().listViewSelectAllButton->imageName(), "pf_checkbox_half");
    // The ticked row's box is filled blue, the unticked one's is not.
    const QImage viewport = Shot(Table()->viewport());
    EXPECT_EQ(At(viewport, CellPoint(1, list::kCheckBox)), QColor(59, 153, 252));
    EXPECT_NE(At(viewport, CellPoint(3, list::kCheckBox)), QColor(59, 153, 252));
}

TEST_F(ListScreenshots, ThePreviewWindow) {
    // A picture of four quadrants as the preview's decoder would give it.
    QImage picture(480, 360, QImage::Format_RGB32);
    picture.fill(Qt::white);
    QPainter painter(&picture);
    painter.fillRect(0, 0, 240, 180, QColor(208, 32, 32));
    painter.fillRect(240, 0, 240, 180, QColor(32, 176, 64));
    painter.fillRect(0, 180, 240, 180, QColor(32, 64, 208));
    painter.end();
    fake.SetPreviewImage(std::make_shared<kit::DecodedPicture>(picture));
    SpacePreviewWindow* preview = OpenPreview(4);
    ASSERT_NE(preview, nullptr);
    const QImage shot = Shot(preview->window());
    uitest::SaveScreenshot(shot, "preview");
    const kit::Rect shown = preview->imageView->imageRect();
    EXPECT_GT(shown.size.width, 192);
    EXPECT_EQ(preview->titleLabel->stringValue(), "c.jpg");
}

TEST_F(ListScreenshots, ThePreviewOfAFileThatIsNoPictureShowsItsTypesIconLarge) {
    // The windows' own icon provider: the desktop theme's icon of the type at the preview's size (the
    // kit's generic file icon where no theme has one).
    kit::IconProvider icons;
    SetIconProvider(&icons);
    SpacePreviewWindow* preview = OpenPreview(3);  // B.txt: the controller has no picture for it
    ASSERT_NE(preview, nullptr);
    const QImage shot = Shot(preview->window());
    uitest::SaveScreenshot(shot, "preview-icon");
    SetIconProvider(nullptr);
    const kit::Rect area = preview->imageView->bounds();
    const kit::Rect shown = preview->imageView->imageRect();
    EXPECT_EQ(std::max(shown.size.width, shown.size.height), std::min(area.size.width, area.size.height));
    EXPECT_EQ(preview->titleLabel->stringValue(), "B.txt");
}

}  // namespace
