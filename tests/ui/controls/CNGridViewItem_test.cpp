// The grid item: where the thumbnail is drawn, the tile and ring, the check box refused while a scan
// runs unpaused, the grid-wide deselect-all, and thumbnails handed in from loader threads (applied
// on the main thread, never to an item that shows another node by then).
#include <gtest/gtest.h>

#include <QPainter>
#include <QPainterPath>
#include <QPaintEvent>
#include <QTest>
#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

#include "GridTestSupport.h"
#include "bridge/ResultTree/OpNodeData.h"
#include "platform/foundation/NotificationCenter.h"
#include "support/FakeFileTree.h"
#include "support/FakeUIController.h"
#include "ui/kit/Image.h"
#include "ui/kit/ImageView.h"
#include "ui/kit/Scheduler.h"

namespace {

using kit::MakeRect;
using kit::MakeSize;

QImage Filled(int width, int height, QColor colour) {
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

TEST(CNGridViewItem, TheImageFitsIn90By90KeepingItsProportionsAndIsCentredInTheTile) {
    struct Case {
        int width, height;
        kit::Rect drawn;
    };
    // A larger image is scaled down as a whole (never one side alone), a smaller one is drawn at its
    // own size; either is centred in the 140 x 140 tile (x + 5, y - 5).
    const Case cases[] = {
        {300, 200, MakeRect(30, 35, 90, 60)},      {40, 30, MakeRect(55, 50, 40, 30)},
        {90, 90, MakeRect(30, 20, 90, 90)},        {200, 40, MakeRect(30, 56, 90, 18)},
        {20, 360, MakeRect(72.5, 20, 5, 90)},      {1, 1, MakeRect(74.5, 64.5, 1, 1)},
        {4000, 2500, MakeRect(30, 36.875, 90, 56.25)}, {192, 120, MakeRect(30, 36.875, 90, 56.25)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        EXPECT_EQ(CNGridViewItem::imageRectForSize(MakeSize(c.width, c.height)), c.drawn);
    }
    // Drawn where computed: red inside the rectangle, the tile's grey just outside it.
    for (const Case& c : {cases[0], cases[1]}) {
        SCOPED_TRACE(testing::Message() << "drawn " << c.width << " x " << c.height);
        CNGridViewItem item;
        item.refImageWithImage(Filled(c.width, c.height, Qt::red));
        const QImage shot = uitest::Render(&item);
        const int left = int(c.drawn.x()), top = int(c.drawn.y());
        const int right = int(c.drawn.x() + c.drawn.width()) - 1, bottom = int(c.drawn.y() + c.drawn.height()) - 1;
        EXPECT_EQ(QColor(shot.pixel(left, top)), QColor(Qt::red));
        EXPECT_EQ(QColor(shot.pixel(right, bottom)), QColor(Qt::red));
        EXPECT_NE(QColor(shot.pixel(left - 1, top + 5)), QColor(Qt::red));
        EXPECT_NE(QColor(shot.pixel(right + 1, bottom)), QColor(Qt::red));
        EXPECT_NE(QColor(shot.pixel(left + 5, top - 1)), QColor(Qt::red));
        EXPECT_NE(QColor(shot.pixel(left + 5, bottom + 1)), QColor(Qt::red));
    }
}

// A photograph-like picture with hard edges and gradients, so that a scaling or placing fault shows.
QImage Photo(int width, int height) {
    QImage image(width, height, QImage::Format_RGBA8888);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixelColor(x, y, QColor((x * 255) / std::max(1, width - 1), (y * 255) / std::max(1, height - 1),
                                             (x / 7 + y / 5) % 2 ? 220 : 30, 255 - (x % 3) * 40));
    return image;
}

// The item drawn at a pixel ratio onto the grid's background, without its title and check box, moved
// by a fraction of a pixel when shift is not null.
QImage OnBackground(CNGridViewItem& item, qreal ratio, QPointF shift = {}) {
    QImage image(QSize(150, 150) * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(QColor(236, 236, 236));
    QPainter painter(&image);
    painter.translate(shift);
    item.render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// The tile as it was drawn before pictures were kept scaled: the rounded frame filled, the ring, and
// the image scaled into its rectangle while painting.
QImage DrawnInPlace(const QImage& source, bool hovered, bool selected, qreal ratio, QPointF shift = {}) {
    QImage image(QSize(150, 150) * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(QColor(236, 236, 236));
    QPainter painter(&image);
    painter.translate(shift);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(5, 5, 140, 140), 10, 10);
    painter.fillPath(path, hovered ? CNGridViewPalette::itemBackgroundHoverColor()
                                   : CNGridViewPalette::itemBackgroundColor());
    if (selected) {
        painter.setPen(QPen(CNGridViewPalette::itemSelectionRingColor(), 3.0));
        painter.drawPath(path);
    }
    const kit::Rect r = CNGridViewItem::imageRectForSize(MakeSize(source.width(), source.height()));
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(r.x(), r.y(), r.width(), r.height()), source);
    return image;
}

// The largest difference of one channel between two pictures of the same size.
int LargestDifference(const QImage& a, const QImage& b) {
    const QImage x = a.convertToFormat(QImage::Format_ARGB32), y = b.convertToFormat(QImage::Format_ARGB32);
    if (x.size() != y.size()) return 256;
    int largest = 0;
    for (int row = 0; row < x.height(); ++row)
        for (int column = 0; column < x.width(); ++column) {
            const QRgb p = x.pixel(column, row), q = y.pixel(column, row);
            largest = std::max({largest, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
        }
    return largest;
}

TEST(CNGridViewItem, APictureIsScaledOnceAndDrawsWhatTheImageScaledInPlaceDrew) {
    struct Case {
        int width, height;
        bool hovered, selected;
    };
    // Posters wider and taller than the tile's 90 x 90, one smaller, and sizes whose rectangle falls
    // on a fraction of a pixel; plain, hovered and selected tiles.
    const Case cases[] = {
        {192, 108, false, false}, {108, 192, true, false}, {40, 30, false, true},  {300, 200, false, false},
        {192, 120, false, true},  {20, 360, true, false},  {90, 90, false, false}, {1, 1, false, false},
    };
    for (const qreal ratio : {1.0, 2.0}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << (c.hovered ? " hovered" : "")
                                            << (c.selected ? " selected" : "") << " at ratio " << ratio);
            CNGridViewItem item;
            item.titleLabel()->hide();
            item.itemButton()->hide();
            item.setHovered(c.hovered);
            item.setSelected(c.selected);
            // Drawn once at the ratio: the item scales what it is given next for it.
            OnBackground(item, ratio);
            const QImage source = Photo(c.width, c.height);
            item.refImageWithImage(source);
            const CNGridViewItemPicture& picture = item.itemPicture();
            const kit::Rect r = CNGridViewItem::imageRectForSize(MakeSize(c.width, c.height));
            const QRect covered = QRectF(r.x(), r.y(), r.width(), r.height()).toAlignedRect();
            EXPECT_EQ(picture.source, source);
            EXPECT_EQ(picture.origin, covered.topLeft());
            EXPECT_EQ(picture.rect(), covered);
            EXPECT_EQ(picture.drawn.size(), covered.size() * ratio);
            EXPECT_EQ(picture.drawn.devicePixelRatio(), ratio);
            EXPECT_EQ(picture.drawn.format(), QImage::Format_ARGB32_Premultiplied);
            // What the tile shows: at most a step of rounding on an edge's blended pixels.
            EXPECT_LE(LargestDifference(OnBackground(item, ratio), DrawnInPlace(source, c.hovered, c.selected, ratio)),
                      1);
            // Drawn between whole pixels, where a copy made ahead would land half a pixel off: as before.
            const QPointF shift(0.5, 0.25);
            EXPECT_LE(LargestDifference(OnBackground(item, ratio, shift),
                                        DrawnInPlace(source, c.hovered, c.selected, ratio, shift)),
                      1);
        }
    }
}

TEST(CNGridViewItem, AnImageWithoutWidthOrHeightIsNotApplied) {
    CNGridViewItem item;
    item.refImageWithImage(Filled(40, 30, Qt::blue));
    for (const QImage& empty : {QImage(), QImage(0, 10, QImage::Format_ARGB32), QImage(10, 0, QImage::Format_ARGB32)}) {
        item.refImageWithImage(empty);
        EXPECT_EQ(item.itemImage().size(), QSize(40, 30));
    }
    item.prepareForReuse();
    EXPECT_TRUE(item.itemImage().isNull());
    EXPECT_TRUE(item.itemTitle().isEmpty());
}

// A deleted file's tile carries the list's red "deletered" mark in its top right corner, clear of
// the largest picture; a live file's tile does not, and an item handed out again loses the mark.
TEST(CNGridViewItem, ADeletedFilesTileDrawsTheDeletedMarkAndALiveFilesDoesNot) {
    const auto isMarkRed = [](QColor c) { return c.red() > 180 && c.green() < 110 && c.blue() < 110; };
    for (const bool deleted : {true, false}) {
        SCOPED_TRACE(deleted ? "deleted" : "live");
        CNGridViewItem item;
        item.refImageWithImage(Filled(90, 90, Qt::blue));
        item.setDeleted(deleted);
        EXPECT_EQ(item.deleted(), deleted);
        EXPECT_EQ(item.deleteImageView()->frame(), MakeRect(124, 10, 16, 16));
        EXPECT_EQ(item.deleteImageView()->image().toImage(), kit::Image::named("deletered").pixmap().toImage());
        const QImage shot = uitest::Render(&item);
        // The mark's red ring above its white cross, and the picture untouched beside it.
        const QColor mark = shot.pixel(132, 13);
        EXPECT_EQ(isMarkRed(mark), deleted) << uitest::Rgb(mark);
        EXPECT_EQ(QColor(shot.pixel(119, 21)), QColor(Qt::blue));
        item.prepareForReuse();
        EXPECT_FALSE(item.deleted());
        EXPECT_FALSE(isMarkRed(QColor(uitest::Render(&item).pixel(132, 13))));
    }
}

TEST(CNGridViewItem, TheTileIsInsetAndRoundedAndHoverAndSelectionShow) {
    CNGridViewItem item;
    item.titleLabel()->hide();
    item.itemButton()->hide();
    const QImage plain = uitest::Render(&item);
    // Inset 5: nothing at 2, the tile at 7; the corner radius 10 leaves the corner at (6, 6) empty.
    EXPECT_EQ(qAlpha(plain.pixel(2, 75)), 0);
    EXPECT_GT(qAlpha(plain.pixel(7, 75)), 0);
    EXPECT_EQ(qAlpha(plain.pixel(6, 6)), 0);
    EXPECT_GT(qAlpha(plain.pixel(16, 16)), 0);
    item.setHovered(true);
    const QImage hovered = uitest::Render(&item);
    EXPECT_GT(qAlpha(hovered.pixel(75, 75)), qAlpha(plain.pixel(75, 75)));
    item.setHovered(false);
    item.setSelected(true);
    const QImage selected = uitest::Render(&item);
    // The ring in the default layout's colour along the tile's edge.
    EXPECT_EQ(QColor(selected.pixel(5, 75)), CNGridViewPalette::itemSelectionRingColor());
    EXPECT_EQ(item.itemButton()->frame(), MakeRect(16, 121, 13, 13));
    EXPECT_EQ(item.titleLabel()->frame(), MakeRect(30, 120, 120, 25));
    EXPECT_EQ(item.itemButton()->geometry(), QRect(16, 121, 13, 13));
}

// Counts the paint events a widget gets and the region they cover.
class PaintCounter : public QObject {
public:
    int paints = 0;
    QRegion painted;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++paints;
            painted += static_cast<QPaintEvent*>(event)->region();
        }
        return false;
    }
};

TEST(CNGridViewItem, ANewPictureRedrawsOnlyWhatTheOldAndTheNewCover) {
    CNGridViewItem item;
    item.titleLabel()->setStringValue(QStringLiteral("movie-0001.mp4"));
    item.itemButton()->setImage(kit::Image::named("checkbox_no"));
    item.refImageWithImage(Filled(90, 90, Qt::gray));
    ASSERT_TRUE(uitest::ShowAndActivate(&item));
    uitest::ProcessEvents();
    PaintCounter onItem, onTitle, onBox;
    item.installEventFilter(&onItem);
    item.titleLabel()->installEventFilter(&onTitle);
    item.itemButton()->installEventFilter(&onBox);
    struct Step {
        QImage image;
        QRect redrawn;  // the old picture's rectangle and the new one's
    };
    const Step steps[] = {
        {Filled(192, 108, Qt::blue), QRect(30, 20, 90, 90)},  // the placeholder's square holds the poster
        {Filled(40, 30, Qt::red), QRect(30, 39, 90, 52)},      // 90 x 50.625 at y 39.69, and 40 x 30 inside it
    };
    for (const Step& step : steps) {
        onItem.painted = QRegion();
        item.refImageWithImage(step.image);
        uitest::ProcessEvents();
        EXPECT_GT(onItem.paints, 0);
        EXPECT_EQ(onItem.painted.boundingRect(), step.redrawn);
    }
    // The title and the check box lie outside every picture: never redrawn for one.
    EXPECT_EQ(onTitle.paints, 0);
    EXPECT_EQ(onBox.paints, 0);
    // A hover redraws the whole tile.
    onItem.painted = QRegion();
    item.setHovered(true);
    uitest::ProcessEvents();
    EXPECT_EQ(onItem.painted.boundingRect(), item.rect());
}

TEST(CNGridViewItem, EveryItemOfEveryGridClearsItsSelectionOnTheGridWideDeselectAll) {
    gridtest::Harness first(600, 300, 4), second(600, 300, 4);
    first.reload();
    second.reload();
    first.grid->selectItemAtIndex(1, 0);
    second.grid->selectItemAtIndex(2, 0);
    CNGridViewItem loose;
    loose.setSelected(true);
    first.grid->deselectAllItems();
    EXPECT_FALSE(first.grid->visibleItemAtIndex(1)->selected());
    EXPECT_FALSE(second.grid->visibleItemAtIndex(2)->selected());
    EXPECT_FALSE(loose.selected());
    // The other grid's table is its own; only the items' flags followed.
    EXPECT_EQ(second.grid->selectedIndexes(), CNIndexSet{2});
    brelvox::foundation::NotificationCenter::Default().Post(CNGridViewSelectAllItemsNotification, nullptr);
    EXPECT_TRUE(loose.selected());
}

class RecordingItemDelegate : public CNGridViewItemDelegate {
public:
    std::vector<int64_t> selected;
    void doSelectItem(int64_t index) override { selected.push_back(index); }
};

struct ScanFixture {
    testsupport::FakeFileTree tree{"Stick", SEARCHER_FAT, {{"DCIM/A.JPG", 100}, {"DCIM/B.JPG", 200, 0, 0, testsupport::kFakeTicked}}};
    testsupport::FakeUIController controller;
    OpNodeData a{tree.Node("DCIM/A.JPG")};
    OpNodeData b{tree.Node("DCIM/B.JPG")};
    IUIController* previous = GetUIController();
    ScanFixture() { SetUIController(&controller); }
    ~ScanFixture() { SetUIController(previous); }
};

TEST(CNGridViewItem, TheCheckBoxIsRefusedWhileAScanRunsUnpausedAndShowsTheComingState) {
    struct Case {
        const char* name;
        bool running, paused;
        bool ticked;
        bool accepted;
        const char* image;
    };
    const Case cases[] = {
        {"running unpaused", true, false, false, false, ""},
        {"running paused, unticked", true, true, false, true, "checkbox_yes"},
        {"running paused, ticked", true, true, true, true, "checkbox_no"},
        {"no scan, unticked", false, false, false, true, "checkbox_yes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScanFixture scan;
        scan.controller.SetScanState(c.running, c.paused);
        CNGridViewItem item;
        RecordingItemDelegate delegate;
        item.setDelegate(&delegate);
        item.setIndex(4);
        item.setNode(c.ticked ? &scan.b : &scan.a);
        item.show();
        QTest::mouseClick(item.itemButton(), Qt::LeftButton, {}, QPoint(6, 6));
        EXPECT_EQ(delegate.selected, c.accepted ? std::vector<int64_t>{4} : std::vector<int64_t>{});
        EXPECT_EQ(item.itemButton()->image().name(), QString(c.image));
        // The item only shows the state; ticking is the delegate's.
        EXPECT_TRUE(scan.tree.SetChecks().empty());
    }
}

TEST(CNGridViewItem, AThumbnailFromALoaderThreadArrivesOnTheMainThreadOnlyForTheSameNode) {
    kit::ScopedManualClock clock;
    ScanFixture scan;
    CNGridViewItem item;
    item.setNode(&scan.a);
    std::thread loader([&] {
        item.updateImageViewWithImage(Filled(40, 30, Qt::green), &scan.a);
        item.updateImageViewWithImage(Filled(50, 50, Qt::red), &scan.b);  // not the item's node
    });
    loader.join();
    EXPECT_TRUE(item.itemImage().isNull());
    uitest::ProcessEvents();
    // On the main thread now, applied after the pause.
    EXPECT_TRUE(item.itemImage().isNull());
    clock.advance(0.01);
    EXPECT_EQ(item.itemImage().size(), QSize(40, 30));
    // It came scaled to its rectangle, ready to be copied.
    EXPECT_EQ(item.itemPicture().rect(), QRect(55, 50, 40, 30));
    EXPECT_EQ(item.itemPicture().drawn.format(), QImage::Format_ARGB32_Premultiplied);

    // Shown another node before the image arrives: ignored.
    std::thread late([&] { item.updateImageViewWithImage(Filled(60, 60, Qt::red), &scan.a); });
    late.join();
    item.setNode(&scan.b);
    uitest::ProcessEvents();
    clock.advance(0.01);
    EXPECT_EQ(item.itemImage().size(), QSize(40, 30));

    // An item that ended before the image arrived: the mailbox keeps the hand-off harmless.
    std::shared_ptr<CNGridViewItemMailbox> box;
    {
        CNGridViewItem gone;
        gone.setNode(&scan.a);
        box = gone.mailbox();
        std::thread t([&] { box->updateImageViewWithImage(Filled(10, 10, Qt::red), &scan.a); });
        t.join();
    }
    uitest::ProcessEvents();
    clock.advance(0.01);
}

// The result window's way, under ThreadSanitizer in the sanitizer run: four loader threads hand images
// to the items the grid shows while the grid scrolls and reloads on the main thread.
TEST(CNGridViewItem, FourLoadersHandImagesWhileTheGridScrollsAndReloads) {
    kit::ScopedManualClock clock;
    std::vector<testsupport::FakeFileRow> rows;
    for (int i = 0; i < 64; ++i) rows.push_back({"DCIM/IMG_" + std::to_string(i) + ".JPG", 100 + i});
    testsupport::FakeFileTree tree("Stick", SEARCHER_FAT, rows);
    std::vector<std::unique_ptr<OpNodeData>> nodes;
    for (auto* file : tree.Files()) nodes.push_back(std::make_unique<OpNodeData>(file));

    struct Job {
        std::shared_ptr<CNGridViewItemMailbox> box;
        const OpNodeData* node;
        int width;
    };
    std::mutex mutex;
    std::deque<Job> jobs;
    std::atomic<bool> done{false};

    struct Source : gridtest::CountingDataSource {
        std::vector<std::unique_ptr<OpNodeData>>* nodes;
        std::function<void(CNGridViewItem*, const OpNodeData*)> fetched;
        CNGridViewItemBase* gridViewItemAtIndex(CNGridView* grid, int64_t index, int64_t section) override {
            auto* item = static_cast<CNGridViewItem*>(CountingDataSource::gridViewItemAtIndex(grid, index, section));
            const OpNodeData* node = (*nodes)[size_t(index)].get();
            item->setNode(node);
            fetched(item, node);
            return item;
        }
    } source;
    source.count = nodes.size();
    source.nodes = &nodes;
    source.fetched = [&](CNGridViewItem* item, const OpNodeData* node) {
        std::lock_guard<std::mutex> lock(mutex);
        const int width = 10 + int(std::find_if(nodes.begin(), nodes.end(), [&](auto& n) { return n.get() == node; }) -
                                   nodes.begin());
        jobs.push_back({item->mailbox(), node, width});
    };

    CNGridScrollView scroll(MakeRect(0, 0, 600, 300));
    scroll.setHasVerticalScroller(false);
    auto* grid = new CNGridView(MakeRect(0, 0, 600, 0));
    grid->setDataSource(&source);
    scroll.setDocumentView(grid);
    scroll.show();

    std::vector<std::thread> loaders;
    for (int t = 0; t < 4; ++t) {
        loaders.emplace_back([&] {
            while (!done.load()) {
                std::optional<Job> job;
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    if (!jobs.empty()) {
                        job = jobs.front();
                        jobs.pop_front();
                    }
                }
                if (!job) {
                    std::this_thread::yield();
                    continue;
                }
                // The width names the node, so the main thread can tell whose image an item shows.
                job->box->updateImageViewWithImage(Filled(job->width, 20, Qt::darkCyan), job->node);
            }
        });
    }
    for (int round = 0; round < 40; ++round) {
        if (round % 10 == 0) grid->reloadData();
        scroll.scrollToY((round * 97) % 2100);
        uitest::ProcessEvents();
        clock.advance(0.01);
        for (const int64_t index : grid->indexesForVisibleItems()) {
            auto* item = static_cast<CNGridViewItem*>(grid->visibleItemAtIndex(index));
            if (item->itemImage().isNull()) continue;
            // Whatever image an item shows is its own node's.
            EXPECT_EQ(item->itemImage().width(), 10 + index) << "item " << index;
        }
    }
    // Once the loaders have handed over everything, every item shown has its own node's image.
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (jobs.empty()) break;
        }
        std::this_thread::yield();
    }
    done = true;
    for (auto& t : loaders) t.join();
    uitest::ProcessEvents();
    clock.advance(0.01);
    ASSERT_GT(grid->numberOfVisibleItems(), 0u);
    for (const int64_t index : grid->indexesForVisibleItems()) {
        auto* item = static_cast<CNGridViewItem*>(grid->visibleItemAtIndex(index));
        EXPECT_EQ(item->itemImage().width(), 10 + index) << "item " << index;
    }
}

}  // namespace
