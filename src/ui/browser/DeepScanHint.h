// The deep-scan hint: after the first two quick scans (counted as "IsFristTime" in the per-user overlay
// of "PrivateData"), a pop-up beside the result window at (80, 400) of the window, below it and
// extending right, 10 points away, for 8 s or until its close button. It follows the window: made
// anew at the moved window's point on each resize while it shows.
#pragma once

#include <memory>

#include "ui/windows/KXDeepScanViewController.h"

class MAAttachedWindow;
namespace kit {
class View;
class ViewController;
class WindowController;
}  // namespace kit

class DeepScanHint : private windows::KXDeepScanViewControllerDelegate {
public:
    static constexpr double kHintSeconds = 8;
    // The hint's point in the owner's window (y up from its lower left corner).
    static constexpr double kHintX = 80, kHintY = 400;

    explicit DeepScanHint(kit::WindowController& owner);
    ~DeepScanHint() override;
    DeepScanHint(const DeepScanHint&) = delete;
    DeepScanHint& operator=(const DeepScanHint&) = delete;

    // Shows the hint unless it showed twice already (or once for this window).
    void offerDeepScanHint();
    void showPopoverWithViewController(kit::ViewController* controller);
    // The hint goes (its close button, its time, a deep scan, the way home).
    void popupViewHidden() override;
    // The window moved or changed its size: the hint is made anew at its point.
    void followWindow();
    // The pop-up leaves the window; keepView keeps its view for the next one.
    void takeDownHint(bool keepView);

    MAAttachedWindow* attachedWindow() const { return m_attachedWindow.get(); }
    int isClodePopView() const { return m_isClodePopView; }

private:
    void attachHint();

    kit::WindowController& m_owner;
    std::shared_ptr<windows::KXDeepScanViewController> m_deepScanVC;
    std::shared_ptr<MAAttachedWindow> m_attachedWindow;
    kit::View* m_popView = nullptr;
    int m_isClodePopView = 0;
};
