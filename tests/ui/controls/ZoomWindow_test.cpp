// The zoom window on the kit's clock: its snapshot (also of a window never shown), its default
// multiplier, a resize ten times slower with Shift held, the 0.3 s fade and the alpha-0 zoom.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QtTest/QTest>

#include "ui/controls/ZoomWindow.h"
#include "ui/kit/ImageView.h"
#include "ui/kit/Scheduler.h"
#include "ui/kit/View.h"
#include "uisupport/UiTest.h"

namespace {

using kit::MakeRect;
using kit::MakeSize;

// A window never shown, filled red with a blue square in its top-left quarter.
std::unique_ptr<kit::Window> PaintedSource() {
    auto source = std::make_unique<kit::Window>(MakeSize(200, 100));
    source->setFrame(MakeRect(100, 300, 200, 100));
    source->contentView()->setBackgroundColor(QColor(255, 0, 0));
    auto* square = new kit::View(MakeRect(0, 50, 100, 50));
    square->setBackgroundColor(QColor(0, 0, 255));
    source->contentView()->addSubview(square);
    return source;
}

// Holds Shift as the application sees it for the scope.
class ShiftHeld {
public:
    explicit ShiftHeld(QWidget* widget) : m_widget(widget) {
        QTest::keyPress(widget, Qt::Key_Shift, Qt::ShiftModifier);
    }
    ~ShiftHeld() { QTest::keyRelease(m_widget, Qt::Key_Shift, Qt::NoModifier); }

private:
    QWidget* m_widget;
};

TEST(ZoomWindow, ASourceNeverShownGivesASnapshotFilledIntoTheZoomWindow) {
    auto source = PaintedSource();
    ASSERT_FALSE(source->isVisible());
    auto zoom = ZoomAdditions::createZoomWindowWithRect(*source, MakeRect(50, 60, 100, 50));
    ASSERT_TRUE(zoom);
    EXPECT_EQ(zoom->style(), kit::WindowStyle::Tool) << "frameless, translucent, never key";
    EXPECT_EQ(zoom->frame(), MakeRect(50, 60, 100, 50));
    EXPECT_DOUBLE_EQ(zoom->animationTimeMultiplier(), 0.3);

    auto* view = zoom->contentView()->findChild<kit::ImageView*>();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->imageScaling(), kit::ImageScaling::AxesIndependently);
    EXPECT_EQ(view->autoresizingMask(), unsigned(kit::kViewWidthSizable | kit::kViewHeightSizable));
    ASSERT_TRUE(view->hasImage());
    EXPECT_EQ(view->image().size(), QSize(200, 100)) << "the source's frame size";
    const QImage snapshot = view->image().toImage();
    EXPECT_EQ(QColor(snapshot.pixel(20, 20)), QColor(0, 0, 255)) << "top-left quarter";
    EXPECT_EQ(QColor(snapshot.pixel(150, 70)), QColor(255, 0, 0));

    // Shown, the snapshot fills the zoom window on both axes: half size here.
    zoom->show();  // a tool window is never activated
    uitest::ProcessEvents();
    const QImage shown = uitest::Render(zoom.get());
    EXPECT_EQ(QColor(shown.pixel(10, 10)), QColor(0, 0, 255));
    EXPECT_EQ(QColor(shown.pixel(75, 40)), QColor(255, 0, 0));
    EXPECT_EQ(QColor(shown.pixel(60, 10)), QColor(255, 0, 0));

    // It resizes with the window.
    zoom->setFrame(MakeRect(50, 60, 300, 150));
    EXPECT_EQ(view->frame(), MakeRect(0, 0, 300, 150));
}

TEST(ZoomWindow, AResizeTakesTheMultiplierOfThePlatformsTimeAndTenTimesMoreWithShift) {
    auto source = PaintedSource();
    auto zoom = ZoomAdditions::createZoomWindowWithRect(*source, MakeRect(0, 0, 100, 100));
    zoom->show();  // a tool window is never activated
    uitest::ProcessEvents();
    const kit::Rect target = MakeRect(0, 0, 400, 100);  // 300 points wider
    const double platform = PlatformResizeTime(zoom->frame(), target);
    EXPECT_DOUBLE_EQ(platform, 0.4) << "0.2 s per 150 points";
    ASSERT_FALSE(QGuiApplication::keyboardModifiers() & Qt::ShiftModifier);
    EXPECT_NEAR(zoom->animationResizeTime(target), 0.3 * platform, 1e-6);
    {
        ShiftHeld shift(zoom.get());
        ASSERT_TRUE(QGuiApplication::keyboardModifiers() & Qt::ShiftModifier);
        EXPECT_NEAR(zoom->animationResizeTime(target), 10 * 0.3 * platform, 1e-6);
    }
    zoom->setAnimationTimeMultiplier(2);
    EXPECT_NEAR(zoom->animationResizeTime(target), 2 * platform, 1e-6);
    zoom->setAnimationTimeMultiplier(0.3);

    // Animated on the kit's clock: without Shift done after 0.12 s; with Shift a tenth of the way.
    uitest::ScopedAnimations animations;
    {
        kit::ScopedManualClock clock;
        zoom->setFrame(target, true, true);
        clock.advance(0.06);
        // Half way, give or take the last step (1/60 s of 0.12 s).
        EXPECT_NEAR(zoom->frame().width(), 250, 42) << "half way";
        EXPECT_LT(zoom->frame().width(), 400);
        clock.advance(0.061);  // the multiplier is taken in single precision: 0.12 and a little
        EXPECT_EQ(zoom->frame(), target);
    }
    zoom->setFrame(MakeRect(0, 0, 100, 100));
    {
        kit::ScopedManualClock clock;
        {
            ShiftHeld shift(zoom.get());
            zoom->setFrame(target, true, true);
        }
        clock.advance(0.121);
        EXPECT_NEAR(zoom->frame().width(), 130, 8) << "a tenth of the way after the time without Shift";
        clock.advance(1.08);
        EXPECT_EQ(zoom->frame(), target);
    }
}

TEST(ZoomWindow, FadeInReachesHalfAt015SecondsAndOneAt03AndTheZoomSetsAlphaZero) {
    uitest::ScopedAnimations animations;
    kit::ScopedManualClock clock;
    auto source = PaintedSource();
    auto zoom = ZoomAdditions::createZoomWindowWithRect(*source, MakeRect(0, 0, 100, 50));
    ZoomAdditions::fadeIn(*zoom);
    EXPECT_TRUE(zoom->isVisible());
    EXPECT_DOUBLE_EQ(zoom->alphaValue(), 0.0);
    clock.advance(0.15);
    EXPECT_NEAR(zoom->alphaValue(), 0.5, 0.06);
    clock.advance(0.15);
    EXPECT_DOUBLE_EQ(zoom->alphaValue(), 1.0);

    for (bool flag : {false, true}) {
        zoom->setAlphaValue(1.0);
        const kit::Rect before = zoom->frame();
        ZoomAdditions::zoomInWithOvershot(*zoom, flag, !flag, flag);
        EXPECT_DOUBLE_EQ(zoom->alphaValue(), 0.0);
        EXPECT_EQ(zoom->frame(), before) << "nothing else";
        EXPECT_TRUE(zoom->isVisible());
        EXPECT_EQ(clock.scheduler().pendingCount(), 0u) << "no animation";
    }
}

}  // namespace
