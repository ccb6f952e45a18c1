// ZoomWindow and the ZoomAdditions operations on kit windows: a frameless, translucent window that
// shows a snapshot of another window, for zoom and fade animations of that window. Frame changes and
// fades run as kit animations on the kit's scheduler.
#pragma once

#include <memory>

#include "ui/kit/Geometry.h"
#include "ui/kit/Window.h"

class ZoomWindow : public kit::Window {
public:
    // The multiplier of a zoom window, and how much longer a resize takes while Shift is held.
    static constexpr double kDefaultAnimationTimeMultiplier = 0.3;
    static constexpr double kShiftSlowdown = 10.0;

    explicit ZoomWindow(kit::Size size);

    double animationTimeMultiplier() const { return m_animationTimeMultiplier; }
    void setAnimationTimeMultiplier(double multiplier) { m_animationTimeMultiplier = multiplier; }

    // How long a resize to newFrame takes: the platform's time (PlatformResizeTime) times the
    // multiplier (in single precision), and 10 times more while Shift is held.
    double animationResizeTime(const kit::Rect& newFrame) const;

    using kit::Window::setFrame;
    // Moves to frame; with animate, step by step over animationResizeTime(frame) on the kit's
    // scheduler (at once while animations are off). display is kept for AppKit's signature: the
    // window repaints as its frame changes either way.
    void setFrame(const kit::Rect& frame, bool display, bool animate);

private:
    double m_animationTimeMultiplier = kDefaultAnimationTimeMultiplier;
    std::shared_ptr<kit::Animation> m_resize;
};

// The platform's resize animation time: 0.2 s for each 150 points of the largest change of an edge.
double PlatformResizeTime(const kit::Rect& from, const kit::Rect& to);

namespace ZoomAdditions {

// How long fadeIn takes.
inline constexpr double kFadeInSeconds = 0.3;

// A new zoom window (the caller owns it) whose content rectangle is rect, showing a snapshot of
// source at source's frame size in an image view that fills its content view, scaled to fill on both axes and resizing with the window. The
// snapshot is taken with QWidget::grab, which also draws a window that has never been shown. The zoom
// window is a tool window (translucent, never key) at source's level, with a clear background.
std::unique_ptr<ZoomWindow> createZoomWindowWithRect(kit::Window& source, const kit::Rect& rect);
// Makes window transparent, brings it to the front and animates its alpha to 1 over 0.3 s.
void fadeIn(kit::Window& window);
// Sets window's alpha to 0 and nothing else; the flags take no part.
void zoomInWithOvershot(kit::Window& window, bool overshot, bool fade, bool makeKey);

}  // namespace ZoomAdditions
