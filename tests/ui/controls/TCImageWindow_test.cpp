// The image window's layout numbers, its sheets, its bar controls following the window's state, and
// the drawn title bar.
#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <memory>
#include <vector>

#include "platform/foundation/UserDefaults.h"
#include "ui/controls/TCImageButton.h"
#include "ui/controls/TCImageWindow.h"
#include "ui/controls/TCWindowButton.h"
#include "ui/controls/WQTitlebarView.h"
#include "uisupport/UiTest.h"

namespace {

using kit::MakeRect;
using kit::Rect;

// Content size of every window built here; the layout numbers below are derived from it.
constexpr double kW = 600;
constexpr double kH = 400;

// A bar 50 high and buttons 8 from the left edge, the values each expected frame below is computed
// from.
std::unique_ptr<TCImageWindow> MainLikeWindow() {
    auto window = std::make_unique<TCImageWindow>(kit::MakeSize(kW, kH));
    window->setTitleBarHeight(50);
    window->setTrafficLightButtonsLeftMargin(8);
    return window;
}

TEST(TCImageWindow, RowLayoutPlacesTheCloseButtonByBarHeightAndMoveUp) {
    auto window = MainLikeWindow();
    TCWindowButton* close = window->standardWindowButton(TCImageWindow::kCloseButton);
    // Centred in the bar: T.y + 25 - 16 / 2, with T.y = 400 - 50.
    EXPECT_EQ(close->frame(), MakeRect(8, 367, 14, 16));

    window->setTopButtonMoveUp(5);
    // setTopButtonMoveUp only stores the offset; the frame changes at the next
    // layoutTrafficLightsAndContent.
    EXPECT_EQ(close->frame().y(), 367) << "the offset waits for the next layout";
    window->layoutTrafficLightsAndContent();
    // 367 + 5 = 372; frames grow upwards from the bottom, so moving up raises y.
    EXPECT_EQ(close->frame(), MakeRect(8, 372, 14, 16));
    // geometry() counts down from the top: 400 - (372 + 16) = 12.
    EXPECT_EQ(close->geometry(), QRect(8, 12, 14, 16));
    // Each button sits 6 to the right of the previous one: 8, 28, then 28 + 14 + 6 = 48.
    EXPECT_EQ(window->standardWindowButton(TCImageWindow::kMinimizeButton)->frame(), MakeRect(8 + 14 + 6, 372, 14, 16));
    EXPECT_EQ(window->standardWindowButton(TCImageWindow::kZoomButton)->frame(), MakeRect(48, 372, 14, 16));

    // The bar across the top, the content below it.
    EXPECT_EQ(window->titleBarContainer()->frame(), MakeRect(0, 350, kW, 50));
    // The bar view fills its container, so it starts at its container's origin.
    EXPECT_EQ(window->titleBarView()->frame(), MakeRect(0, 0, kW, 50));
    EXPECT_EQ(window->contentView()->frame(), MakeRect(0, 0, kW, 350));

    window->setCenterTrafficLightButtons(false);
    // Not centred, the button hangs 3 below the bar top: 400 - 16 - 3, plus the move-up of 5,
    // gives 386.
    EXPECT_EQ(close->frame().y(), 350 + 50 - 16 - 3 + 5);
}

TEST(TCImageWindow, ColumnLayoutStacksZoomMinimiseCloseWithTheSeparationLessTwo) {
    auto window = MainLikeWindow();
    window->setTopButtonMoveUp(5);  // not applied to a column
    window->setVerticalTrafficLightButtons(true);
    // Zoom is lowest, at 347, with minimise at 367 and close at 387 above it, since y grows
    // upwards.
    const Rect z = window->standardWindowButton(TCImageWindow::kZoomButton)->frame();
    const Rect m = window->standardWindowButton(TCImageWindow::kMinimizeButton)->frame();
    const Rect c = window->standardWindowButton(TCImageWindow::kCloseButton)->frame();
    // total = 3 x 16 + 2 x (6 - 2) = 56; y = rnd(350 + 25 - 28).
    EXPECT_EQ(z, MakeRect(8, 347, 14, 16));
    EXPECT_EQ(m.y() - z.maxY(), 4);
    EXPECT_EQ(c.y() - m.maxY(), 4);
    EXPECT_EQ(c.x(), 8);
    window->setTrafficLightSeparation(10);
    // A separation of 10 gives a gap of 10 - 2 = 8 between stacked buttons.
    EXPECT_EQ(window->standardWindowButton(TCImageWindow::kCloseButton)->frame().y() -
                  window->standardWindowButton(TCImageWindow::kMinimizeButton)->frame().maxY(),
              8);
}

TEST(TCImageWindow, ANewBarHeightMovesBarButtonsAndContentAtOnceAndTheSameHeightNothing) {
    auto window = MainLikeWindow();
    TCWindowButton* close = window->standardWindowButton(TCImageWindow::kCloseButton);
    close->setFrameOrigin(kit::MakePoint(100, 100));
    // The same height as before lays nothing out, so the hand-placed origin must stay.
    window->setTitleBarHeight(50);
    EXPECT_EQ(close->frame().origin, kit::MakePoint(100, 100)) << "the same height lays nothing out";
    window->setTitleBarHeight(36);
    EXPECT_EQ(window->cachedTitleBarHeight(), 36);
    // Content height 400 - 36 = 364; centred: 364 + 18 - 8 = 374.
    EXPECT_EQ(close->frame().origin, kit::MakePoint(8, 364 + 18 - 8));
    EXPECT_EQ(window->contentView()->frame(), MakeRect(0, 0, kW, 364));
    window->setContentSize(kit::MakeSize(700, 500));
    // The container follows the new size at once: 500 - 36 = 464.
    EXPECT_EQ(window->titleBarContainer()->frame(), MakeRect(0, 464, 700, 36));
    EXPECT_EQ(window->contentView()->frame(), MakeRect(0, 0, 700, 464));
    EXPECT_EQ(window->titleBarView()->frame().width(), 700);
}

TEST(TCImageWindow, ASheetHangsFromTheBottomOfTheBarWhateverTheDelegateSays) {
    struct Delegate : kit::WindowDelegate {
        int asked = 0;
        // Counts calls, so the test can show that the window places sheets without asking.
        Rect windowWillPositionSheet(kit::Window*, kit::Window*, Rect proposed) override {
            ++asked;
            return proposed;
        }
    } delegate;
    auto window = MainLikeWindow();
    window->setDelegate(&delegate);
    ASSERT_TRUE(uitest::ShowAndActivate(window.get()));
    // The proposed y of 999 is replaced by the bar's bottom edge, 400 - 50 = 350; x and size are
    // kept.
    EXPECT_EQ(window->positionSheet(nullptr, MakeRect(10, 999, 200, 100)), MakeRect(10, kH - 50, 200, 100));

    kit::Window sheet(kit::MakeSize(300, 120));
    int code = 0;
    window->beginSheet(&sheet, [&](int c) { code = c; });
    EXPECT_EQ(sheet.geometry().top() - window->geometry().top(), 50);
    // The 300-wide sheet is centred in the 600-wide window: (600 - 300) / 2 = 150.
    EXPECT_EQ(sheet.geometry().left() - window->geometry().left(), 150);
    EXPECT_EQ(delegate.asked, 0);
    window->endSheet(&sheet, 1);
    // endSheet passes its code to the handler given to beginSheet.
    EXPECT_EQ(code, 1);
}

TEST(TCImageWindow, BarControlsAreDisabledWhileTheWindowIsInactiveAndEnabledAgain) {
    auto window = MainLikeWindow();
    auto* barButton = new TCImageButton(MakeRect(500, 10, 30, 30));
    window->titleBarView()->addSubview(barButton);
    // The button inside this group is a grandchild of the bar, so the enabling switch does not
    // reach it.
    auto* group = new kit::View(MakeRect(300, 10, 100, 30));
    auto* nested = new TCImageButton(MakeRect(0, 0, 30, 30));
    group->addSubview(nested);
    window->titleBarView()->addSubview(group);
    auto* contentButton = new TCImageButton(MakeRect(10, 10, 30, 30));
    window->contentView()->addSubview(contentButton);

    ASSERT_TRUE(uitest::ShowAndActivate(window.get()));
    EXPECT_TRUE(window->isKeyWindow());
    EXPECT_TRUE(window->isMainWindow());
    EXPECT_TRUE(barButton->isEnabled());

    kit::Window other(kit::MakeSize(100, 100));
    // Activating another window takes main status away, which disables the direct bar controls.
    ASSERT_TRUE(uitest::ShowAndActivate(&other));
    EXPECT_FALSE(window->isMainWindow());
    EXPECT_FALSE(barButton->isEnabled());
    EXPECT_TRUE(group->isEnabled()) << "only controls directly in the bar are switched";
    EXPECT_TRUE(contentButton->isEnabled());
    // A disabled bar button shows its disable image.
    EXPECT_FALSE(barButton->isUsable());

    // Reactivation re-enables the bar controls.
    ASSERT_TRUE(uitest::ShowAndActivate(window.get()));
    EXPECT_TRUE(barButton->isEnabled());
}

TEST(TCImageWindow, ProvidedButtonsReplaceTheStandardOnes) {
    auto window = MainLikeWindow();
    auto* mine = new TCWindowButton(kit::MakeSize(20, 20), "test.provided");
    window->setCloseButton(mine);
    EXPECT_EQ(window->closeButton(), mine);
    // The provided button is moved into the frame view, where the standard buttons live.
    EXPECT_EQ(mine->parentWidget(), window->frameView());
    window->layoutTrafficLightsAndContent();
    EXPECT_TRUE(window->standardWindowButton(TCImageWindow::kCloseButton)->isHidden());
    // The 20-high button is centred: 350 + 25 - 10 = 365; x keeps the margin of 8.
    EXPECT_EQ(mine->frame(), MakeRect(8, 365, 20, 20));
    window->show();
    mine->click();
    EXPECT_FALSE(window->isVisible()) << "the provided close button closes the window";
}

// Pointing at one window's buttons lights that window's three buttons, and no other window's.
TEST(TCImageWindow, EachWindowsButtonsRollOverAsAGroupOfTheirOwn) {
    auto first = MainLikeWindow();
    auto second = MainLikeWindow();
    // The second window sits below the first so pointing at one cannot touch the other.
    second->move(first->geometry().bottomLeft() + QPoint(0, 40));
    ASSERT_TRUE(uitest::ShowAndActivate(second.get()));
    ASSERT_TRUE(uitest::ShowAndActivate(first.get()));
    auto buttons = [](TCImageWindow& window) {
        std::vector<TCWindowButton*> all;
        for (auto kind : {TCImageWindow::kCloseButton, TCImageWindow::kMinimizeButton, TCImageWindow::kZoomButton})
            all.push_back(window.standardWindowButton(kind));
        return all;
    };
    for (TCWindowButton* mine : buttons(*first)) {
        // All three buttons of a window share one group, and no group is shared with the other
        // window.
        EXPECT_EQ(mine->group(), buttons(*first)[0]->group());
        for (TCWindowButton* theirs : buttons(*second)) EXPECT_NE(mine->group(), theirs->group());
    }
    for (TCImageWindow* pointed : {first.get(), second.get()}) {
        TCImageWindow* other = pointed == first.get() ? second.get() : first.get();
        // Entering one close button must switch on rollover for all three buttons of that window.
        QTest::mouseMove(pointed->standardWindowButton(TCImageWindow::kCloseButton), QPoint(6, 6));
        for (TCWindowButton* button : buttons(*pointed))
            EXPECT_TRUE(button->group()->shouldDisplayRollOver() && button->image().name().endsWith("_rollover"))
                << button->image().name().toStdString();
        for (TCWindowButton* button : buttons(*other)) {
            // The other window's group has no capture, so none of its buttons show rollover.
            EXPECT_EQ(button->group()->numberOfCaptures(), 0);
            EXPECT_FALSE(button->image().name().endsWith("_rollover")) << button->image().name().toStdString();
        }
        // Moving to the middle of the frame view leaves the buttons, which must drop rollover.
        QTest::mouseMove(pointed->frameView(), QPoint(300, 200));
        for (TCWindowButton* button : buttons(*pointed)) EXPECT_FALSE(button->image().name().endsWith("_rollover"));
    }

    // A window's group goes with it: a later window starts with a group of its own, at no capture.
    const QString gone = buttons(*second)[0]->group()->identifier();
    second.reset();
    TCImageWindow later(kit::MakeSize(kW, kH));
    // A window built after one is destroyed gets a different group, starting with no capture.
    EXPECT_NE(later.standardWindowButton(TCImageWindow::kCloseButton)->group()->identifier(), gone);
    EXPECT_EQ(later.standardWindowButton(TCImageWindow::kCloseButton)->group()->numberOfCaptures(), 0);
}

TEST(TCImageWindow, TheFullScreenButtonKeepsItsMeasuredMarginAndAZeroMarginIsMeasuredAgain) {
    auto window = MainLikeWindow();
    auto* fullScreen = new TCWindowButton(kit::MakeSize(16, 16), "test.fullscreen");
    // Placed flush with the right edge, the measured margin is 0, which counts as no margin.
    fullScreen->setFrameOrigin(kit::MakePoint(kW - 16, 0));  // flush with the right edge: margin 0
    window->setFullScreenButton(fullScreen);
    window->layoutTrafficLightsAndContent();
    EXPECT_FALSE(window->hasFullScreenButtonRightMargin());
    // With no margin the x is kept; y hangs 3 below the bar top: 400 - 16 - 3 = 381.
    EXPECT_EQ(fullScreen->frame(), MakeRect(kW - 16, 350 + 50 - 16 - 3, 16, 16));
    window->setFullScreenButtonRightMargin(10);
    EXPECT_TRUE(window->hasFullScreenButtonRightMargin());
    // A set margin of 10 puts x at 600 - 16 - 10 = 574.
    EXPECT_EQ(fullScreen->frame().x(), kW - 16 - 10);
    window->setCenterFullScreenButton(true);
    // Centred in the bar: 350 + 25 - 8 = 367.
    EXPECT_EQ(fullScreen->frame().y(), 350 + 25 - 8);
}

// The darkest grey in the title's area of the bar.
int DarkestTitlePixel(const QImage& bar) {
    // Stays 255 if no fully opaque pixel is found.
    int darkest = 255;
    // Scans the top 20 rows of an 80-pixel band around the centre; partly transparent pixels are
    // skipped so edge anti-aliasing cannot count.
    for (int y = 0; y < 20; ++y) {
        for (int x = int(kW) / 2 - 40; x < int(kW) / 2 + 40; ++x) {
            if (qAlpha(bar.pixel(x, y)) == 255) darkest = std::min(darkest, qGray(bar.pixel(x, y)));
        }
    }
    return darkest;
}

TEST(WQTitlebarView, TheBarIsWhiteBelowItsTopRowAndTheTitleGreyHalfOpaqueWhenInactive) {
    auto window = MainLikeWindow();
    window->setBackgroundColor(QColor(10, 20, 30));
    window->setTitle("Brelvox");
    window->setShowsTitle(true);
    ASSERT_TRUE(uitest::ShowAndActivate(window.get()));
    const QImage active = uitest::Render(window->titleBarView());
    // Despite the dark window background, the bar below its top row is painted white.
    EXPECT_EQ(QColor(active.pixel(int(kW) - 60, 30)), QColor(Qt::white));
    EXPECT_EQ(QColor(active.pixel(int(kW) - 60, 49)), QColor(Qt::white)) << "the separator";
    EXPECT_EQ(qAlpha(active.pixel(int(kW) - 60, 0)), 0) << "the top row lies outside the clip";
    EXPECT_EQ(qAlpha(active.pixel(0, 1)), 0) << "a rounded corner";
    EXPECT_LE(DarkestTitlePixel(active), 70);  // 56 where the glyphs cover a pixel

    kit::Window other(kit::MakeSize(100, 100));
    ASSERT_TRUE(uitest::ShowAndActivate(&other));
    const QImage inactive = uitest::Render(window->titleBarView());
    const int grey = DarkestTitlePixel(inactive);
    // The inactive title is lighter because it is drawn at about half opacity over the white bar.
    EXPECT_GE(grey, 140);  // 56 at half opacity over white: about 156
    EXPECT_LE(grey, 170);
}

TEST(WQTitlebarView, TheTitleIsCentredTwoPointsBelowTheTopAndADrawingBlockReplacesTheFill) {
    auto window = MainLikeWindow();
    window->setTitle("A title");
    auto* bar = static_cast<WQTitlebarView*>(window->titleBarView());
    Rect frame;
    bar->getTitleFrame(&frame, nullptr, window.get());
    EXPECT_DOUBLE_EQ(frame.midX(), kW / 2);
    // In the bar's coordinates the title's top edge sits 2 below the bar's top at 50.
    EXPECT_DOUBLE_EQ(frame.maxY(), 50 - 2.0);

    Rect given;
    QRectF clipBounds;
    // Once set, the block paints in place of the default fill; it receives the bar bounds and the
    // clip path.
    window->setTitleBarDrawingBlock([&](QPainter& painter, bool, const Rect& bounds, const QPainterPath& clip) {
        given = bounds;
        clipBounds = clip.boundingRect();
        painter.fillRect(QRectF(0, 0, bounds.width(), bounds.height()), QColor(1, 2, 3));
    });
    const QImage shot = uitest::Render(bar);
    EXPECT_EQ(given, MakeRect(0, 0, kW, 50));
    EXPECT_EQ(clipBounds, QRectF(0, 0, kW, 50)) << "the path of the full bounds";
    // Pixel row 0 is transparent under the default fill but here carries the block's colour, so
    // the default clip is not used.
    EXPECT_EQ(QColor(shot.pixel(300, 0)), QColor(1, 2, 3));
}

TEST(WQTitlebarView, ADoubleClickMinimisesOnlyWhenTheUserDefaultSaysSo) {
    auto& defaults = brelvox::foundation::UserDefaults::Standard();
    auto window = MainLikeWindow();
    ASSERT_TRUE(uitest::ShowAndActivate(window.get()));
    QWidget* bar = window->titleBarView();
    const QPoint point(300, 25);
    // Press-release, then a double click and a release, the sequence that makes up a double click
    // on the bar.
    auto doubleClick = [&] {
        QTest::mouseClick(bar, Qt::LeftButton, {}, point);
        QTest::mouseDClick(bar, Qt::LeftButton, {}, point);
        QTest::mouseRelease(bar, Qt::LeftButton, {}, point);
    };

    // The key is cleared first and again at the end so the shared user defaults are left as they
    // were found.
    defaults.Remove("AppleMiniaturizeOnDoubleClick");
    doubleClick();
    EXPECT_FALSE(window->isMinimized()) << "absent counts as false";
    defaults.SetBool("AppleMiniaturizeOnDoubleClick", false);
    doubleClick();
    EXPECT_FALSE(window->isMinimized());
    defaults.SetBool("AppleMiniaturizeOnDoubleClick", true);
    QTest::mouseClick(bar, Qt::LeftButton, {}, point);
    EXPECT_FALSE(window->isMinimized()) << "a single click";
    // Only with the default set to true does a double click minimise the window.
    doubleClick();
    EXPECT_TRUE(window->isMinimized());
    defaults.Remove("AppleMiniaturizeOnDoubleClick");
}

}  // namespace
