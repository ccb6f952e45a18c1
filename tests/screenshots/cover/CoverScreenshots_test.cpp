// Pictures of the result window's grid and cover flow for review, kept as artefacts in
// build/artifacts/screenshots/cover: thumbnails beside a file without a preview (its placeholder) and
// a selection, on the scriptable controller with a fake decoder.
#include <gtest/gtest.h>

#include <QtTest/QTest>

#include "../../ui/browser/GalleryFixture.h"
#include "ui/browser/CoverFlowView.h"
#include "ui/controls/CNGridView.h"
#include "ui/kit/Window.h"
#include "uisupport/Screenshot.h"

namespace {

using gallerytest::ColourOf;
using gallerytest::FileName;
using gallerytest::Gallery;

QColor At(const QImage& image, QPointF point) {
    const double ratio = image.devicePixelRatio();
    return QColor(image.pixel(int(point.x() * ratio), int(point.y() * ratio)));
}

TEST(CoverScreenshots, GridWithThumbnailsAPlaceholderAndASelection) {
    Gallery g(14, 0);
    g.decoder.Without("A/" + FileName(2));
    ASSERT_TRUE(uitest::ShowAndActivate(g.window->window()));
    ASSERT_TRUE(g.ShowSettled(0, 1));
    g.window->layout().gridMainView->selectItemAtIndex(5, 0);
    uitest::ProcessEvents();
    const QImage shot = uitest::Render(g.window->window());
    uitest::SaveScreenshot(shot, "grid-thumbnails-placeholder-selection");
    EXPECT_FALSE(shot.isNull());
}

TEST(CoverScreenshots, CoverFlowWithPreviewsAPlaceholderAndASelection) {
    Gallery g(14, 0);
    g.decoder.Without("A/" + FileName(4));
    ASSERT_TRUE(uitest::ShowAndActivate(g.window->window()));
    ASSERT_TRUE(g.ShowSettled(0, 2));
    CoverFlowView* flow = g.window->layout().flowView;
    flow->setFocus();
    for (int step = 0; step < 3; ++step) QTest::keyClick(flow, Qt::Key_Right);
    ASSERT_TRUE(g.Settle());
    uitest::ProcessEvents();
    const QImage shot = uitest::Render(g.window->window());
    uitest::SaveScreenshot(shot, "coverflow-previews-placeholder-selection");
    // The selected item's preview is drawn in its own colour in the middle of the flow.
    const QPointF centre = flow->mapTo(g.window->window(), flow->frameOfItem(3).center().toPoint());
    EXPECT_EQ(At(shot, centre), ColourOf(0, 3));
    EXPECT_EQ(g.window->layout().coverFlowerTableView->selectedRow(), 3);
}

}  // namespace
