// Pictures of the kit's periphery for review, kept as artefacts in
// build/artifacts/screenshots/periphery: a table whose rows are drawn by the image-and-text cells
// (the desktop's folder and file icons from copyIconDataForPath, a large image, no image, the detail
// cell), and a zoom window showing a snapshot of a window never shown. Each picture is probed where
// its colours are known.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QPixmap>
#include <QTemporaryDir>
#include <memory>
#include <vector>

#include "ui/controls/CFGrowlAdditions.h"
#include "ui/controls/ImageAndTextCell.h"
#include "ui/controls/ZoomWindow.h"
#include "ui/kit/ImageView.h"
#include "ui/kit/OutlineView.h"
#include "ui/kit/Window.h"
#include "uisupport/UiTest.h"

namespace {

using kit::MakeRect;
using kit::MakeSize;

// Creates the folder first, so a fresh build tree needs no setup. Failures count as non-fatal
// expectations, and the path comes back either way. The ".png" added to the name lets QImage::save
// pick the format from the suffix.
QString Save(const QImage& image, const QString& name) {
    const QString folder = QStringLiteral(BRELVOX_SCREENSHOT_DIR);
    EXPECT_TRUE(QDir().mkpath(folder));
    const QString path = folder + "/" + name + ".png";
    EXPECT_TRUE(image.save(path)) << path.toStdString();
    return path;
}

// Asks copyIconDataForPath for the icon's encoded bytes and decodes them. If it gives nothing, or
// bytes that don't decode, the pixmap stays null, the same as the "No image" row.
QPixmap IconOf(const std::string& path) {
    QPixmap pixmap;
    if (auto bytes = CFGrowlAdditions::copyIconDataForPath(path)) pixmap.loadFromData(QByteArray::fromStdString(*bytes));
    return pixmap;
}

// One object acts as both data source and delegate. The row count comes from names alone, and
// images is indexed by the same row, so the two vectors must stay the same length.
class Rows : public kit::TableDataSource, public kit::TableDelegate {
public:
    int numberOfRows(kit::TableView*) override { return int(names.size()); }
    QVariant objectValue(kit::TableView*, const kit::TableColumn&, int row) override { return names[size_t(row)]; }
    void willDisplayCell(kit::TableView*, kit::Cell& cell, const kit::TableColumn&, int row) override {
        // Sets the image just before each cell is drawn. Row 3's null pixmap tests the cell with
        // no image.
        cell.image = images[size_t(row)];
    }
    std::vector<QString> names;
    std::vector<QPixmap> images;
};

TEST(Periphery, TheImageAndTextCellsInATable) {
    // The temporary directory gives a real folder for the folder icon. The running executable
    // gives a real file for the file icon.
    QTemporaryDir dir;
    QPixmap big(32, 32);
    big.fill(QColor(255, 0, 0));
    Rows rows;
    rows.names = {"A folder", "a file.txt", "A 32 x 32 image", "No image"};
    // The order matters: the probes below read row 2, the red 32 x 32 square.
    rows.images = {IconOf(dir.path().toStdString()), IconOf(QCoreApplication::applicationFilePath().toStdString()),
                   big, QPixmap()};
    kit::Window window(MakeSize(420, 120));
    window.contentView()->setBackgroundColor(Qt::white);
    auto* view = new kit::TableView(MakeRect(0, 0, 420, 120));
    // The same four rows are drawn twice, side by side: once by each kind of cell.
    view->addTableColumn({"image", "ImageAndTextCell", 200, 10, 100000, false, std::make_shared<ImageAndTextCell>()});
    view->addTableColumn({"detail", "DetailTextAndImageCell", 200, 10, 100000, false,
                          std::make_shared<DetailTextAndImageCell>()});
    view->setDataSource(&rows);
    view->setDelegate(&rows);
    view->setRowHeight(20);
    window.contentView()->addSubview(view);
    view->reloadData();
    ASSERT_TRUE(uitest::ShowAndActivate(&window));
    // Clears the current index so that no row is drawn as current over the probed pixels.
    view->selectionModel()->clearCurrentIndex();
    const QImage shot = window.grab().toImage();
    Save(shot, "image-and-text-cells");
    // Row 2's rectangle is in viewport coordinates. It is mapped into the window and then scaled
    // by the grab's device pixel ratio. At ratio 2, origin (0, 40) + (12, 11) reads pixel (24,
    // 102).
    const QRect third = view->visualRect(view->adapter().index(2, 0));
    const QPoint origin = view->viewport()->mapTo(&window, third.topLeft());
    const double ratio = shot.devicePixelRatio();
    EXPECT_EQ(QColor(shot.pixel(int((origin.x() + 12) * ratio), int((origin.y() + 11) * ratio))), QColor(255, 0, 0))
        << "the large image at 18 x 18, 2 below the row's top";
    // 22 to the right is past the image's shrunken width, so the red must stop there.
    EXPECT_NE(QColor(shot.pixel(int((origin.x() + 22) * ratio), int((origin.y() + 11) * ratio))), QColor(255, 0, 0));
}

TEST(Periphery, AZoomWindowOfAWindowNeverShown) {
    kit::Window source(MakeSize(300, 200));
    source.contentView()->setBackgroundColor(QColor(53, 130, 248));
    auto* band = new kit::View(MakeRect(0, 150, 300, 50));
    band->setBackgroundColor(Qt::white);
    source.contentView()->addSubview(band);
    // The source is never shown, so the zoom must draw it off-screen. The rectangle takes 150 x
    // 100 from (100, 100), which covers both the blue and part of the white band.
    auto zoom = ZoomAdditions::createZoomWindowWithRect(source, MakeRect(100, 100, 150, 100));
    zoom->show();
    uitest::ProcessEvents();
    const QImage shot = uitest::Render(zoom.get());
    Save(shot, "zoom-window");
    // These probes read raw image coordinates, with no device pixel ratio scaling.
    EXPECT_EQ(QColor(shot.pixel(75, 10)), QColor(Qt::white)) << "the band, half size";
    EXPECT_EQ(QColor(shot.pixel(75, 70)), QColor(53, 130, 248));
}

}  // namespace
