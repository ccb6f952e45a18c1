/*
 * Gives zoom windows timed frame changes and builds them for other kit windows. setFrame takes a
 * duration from PlatformResizeTime, the window's multiplier and the Shift key, then runs a kit
 * animation that interpolates each frame component linearly from the captured start frame.
 * createZoomWindowWithRect renders the source window into an image view inside a new tool window.
 * fadeIn and zoomInWithOvershot act directly on any kit window.
 */
#include "ui/controls/ZoomWindow.h"

#include <QGuiApplication>
#include <algorithm>
#include <cmath>

#include "ui/kit/ImageView.h"

namespace {

// Seconds for each 150 points of the largest edge move: a 300-point move takes 300 / 150 * 0.2 =
// 0.4 s.
constexpr double kPlatformSecondsPer150Points = 0.2;

// Progress 0 gives from and 1 gives to; from 100 to 200 at 0.25 gives 125.
double Lerp(double from, double to, double progress) { return from + (to - from) * progress; }

}  // namespace

double PlatformResizeTime(const kit::Rect& from, const kit::Rect& to) {
    // A pure move and a pure resize of equal distance take equal time. Moving x from 0 to 300 at a
    // fixed width shifts both minX and maxX by 300, which gives 0.4 s.
    const double change = std::max({std::fabs(to.minX() - from.minX()), std::fabs(to.maxX() - from.maxX()),
                                    std::fabs(to.minY() - from.minY()), std::fabs(to.maxY() - from.maxY())});
    return change / 150.0 * kPlatformSecondsPer150Points;
}

ZoomWindow::ZoomWindow(kit::Size size) : kit::Window(size, kit::WindowStyle::Tool) {}

double ZoomWindow::animationResizeTime(const kit::Rect& newFrame) const {
    // The multiplier is rounded to single precision first; with the default 0.3, a 0.4 s platform
    // time becomes about 0.12 s.
    double seconds = PlatformResizeTime(frame(), newFrame) * double(float(m_animationTimeMultiplier));
    // Shift is read once, as the resize starts, so pressing it later does not change a running
    // animation.
    if (QGuiApplication::keyboardModifiers() & Qt::ShiftModifier) seconds *= kShiftSlowdown;
    return seconds;
}

void ZoomWindow::setFrame(const kit::Rect& target, bool /*display*/, bool animate) {
    // Releases this window's handle on any earlier resize before the new frame is applied.
    m_resize.reset();
    if (!animate) {
        kit::Window::setFrame(target);
        return;
    }
    // Captured once, so every step interpolates from the same origin and not from a partly moved
    // frame.
    const kit::Rect from = frame();
    kit::Animation::run(m_resize, animationResizeTime(target), [this, from, target](double progress) {
        // Between widths 100 and 300, progress 0.5 sets a width of 200.
        kit::Window::setFrame(kit::MakeRect(Lerp(from.x(), target.x(), progress), Lerp(from.y(), target.y(), progress),
                                            Lerp(from.width(), target.width(), progress),
                                            Lerp(from.height(), target.height(), progress)));
    });
}

namespace ZoomAdditions {

std::unique_ptr<ZoomWindow> createZoomWindowWithRect(kit::Window& source, const kit::Rect& rect) {
    const kit::Rect sourceFrame = source.frame();
    // grab renders the window's widgets itself, so a window never shown draws as well.
    const QPixmap snapshot = source.grab(QRect(0, 0, int(std::lround(sourceFrame.width())),
                                               int(std::lround(sourceFrame.height()))));

    auto zoom = std::make_unique<ZoomWindow>(rect.size);
    zoom->setAnimationTimeMultiplier(ZoomWindow::kDefaultAnimationTimeMultiplier);
    zoom->setBackgroundColor(QColor(255, 255, 255, 0));
    // Only the stay-on-top flag is copied from the source.
    zoom->setWindowFlag(Qt::WindowStaysOnTopHint, source.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    // The qualified base call places the window at once, without an animation.
    zoom->kit::Window::setFrame(rect);

    auto* view = new kit::ImageView(kit::MakeRect(0, 0, rect.width(), rect.height()));
    // Each axis scales on its own, so the snapshot stretches to whatever aspect ratio the zoom
    // frame takes during the animation.
    view->setImageScaling(kit::ImageScaling::AxesIndependently);
    view->setImage(snapshot);
    // The kit's content view is a plain view: the image view fills it and resizes with it.
    zoom->contentView()->addSubview(view);
    view->setAutoresizingMask(kit::kViewWidthSizable | kit::kViewHeightSizable);
    return zoom;
}

void fadeIn(kit::Window& window) {
    window.fadeIn(kFadeInSeconds);
    window.raise();
}

void zoomInWithOvershot(kit::Window& window, bool, bool, bool) { window.setAlphaValue(0.0); }

}  // namespace ZoomAdditions
