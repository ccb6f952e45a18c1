// The recovery's progress window ("ScanProgressWC"): run modal by the result window while the ticked
// files are copied out. It shows how far the copy has come and the file being copied, and has three
// faces: progress, the stop confirmation and out of space. It never talks to the recovery itself:
// the result window (its delegate) drives it and hears the user's choices as codes, 1 to make the
// recovery follow the face now shown (paused while the confirmation asks, running on the progress
// face) and 2 to stop it.
#pragma once

#include <functional>

#include "ui/kit/ProgressIndicator.h"
#include "ui/windows/FadingWindowController.h"

namespace kit {
class Button;
}

namespace windows {

inline constexpr const char* kScanProgressNibName = "ScanProgressWC";

namespace recovery_progress_layout {
inline constexpr double kWidth = 480;
inline constexpr double kHeight = 200;
inline constexpr double kBarHeight = 40;
}  // namespace recovery_progress_layout

class KXShowScanProgressWindowControllerDelegate {
public:
    // Codes the window sends.
    static constexpr int kFollowFace = 1;
    static constexpr int kStop = 2;

    virtual ~KXShowScanProgressWindowControllerDelegate() = default;
    virtual void stopButtonAction(int code) = 0;
};

class KXShowScanProgressWindowController : public FadingWindowController {
public:
    enum class Face { Progress, StopConfirmation, OutOfSpace };

    KXShowScanProgressWindowController();
    static void RegisterNib();

    void setDelegate(KXShowScanProgressWindowControllerDelegate* delegate) { m_delegate = delegate; }
    KXShowScanProgressWindowControllerDelegate* delegate() const { return m_delegate; }
    Face face() const { return m_face; }

    // The bar at value (0 to 100); a name given is shown, a missing one leaves the last name standing.
    void changeProgressValue(double value, const QString* scaningFileName);
    void changeProgressValue(double value, const QString& scaningFileName) { changeProgressValue(value, &scaningFileName); }
    // The out-of-space face.
    void setNoMemeryViewHidden();

    // Buttons.
    void stopProgressButtonAction();
    void noButtonAction();
    void yesButtonAction();
    void cancelButtonAction();
    void continueButtonAction();

    // A close asked of the window while the recovery runs asks whether to stop it, as the stop
    // button does: a window closed without an answer would leave the copy running unseen.
    bool windowShouldClose(kit::Window* window) override;
    void closeWindow() override;
    // The recovery's end: fades the window out and closes it, then done (which may delete this).
    void fadeOutAndClose(std::function<void()> done);

    // Outlets set by the nib's builder.
    kit::Label* scaningFileName = nullptr;
    kit::ProgressIndicator* progressBar = nullptr;
    kit::Label* headingLabel = nullptr;  // the progress face's heading (the bar's label is titleLabel)
    kit::Button* stopButton = nullptr;
    kit::View* recoveryProgressView = nullptr;
    kit::View* warningView = nullptr;
    kit::Label* warningTitle = nullptr;
    kit::Label* warningNode = nullptr;
    kit::Button* yesButton = nullptr;
    kit::Button* noButton = nullptr;
    kit::View* noMemeryView = nullptr;
    kit::Label* noMemeryTitle = nullptr;
    kit::Label* noMemeryNode = nullptr;
    kit::Button* noMemeryContinueButton = nullptr;
    kit::Button* noMemeryCancelButton = nullptr;

    void awakeFromNib() override;

protected:
    void windowDidLoad() override;

private:
    void showFace(Face face);
    void tellDelegate(int code);
    // Ends the modal run of this window (the stop's answers end it before the delegate hears them).
    void stopModal();

    KXShowScanProgressWindowControllerDelegate* m_delegate = nullptr;
    Face m_face = Face::Progress;
};

}  // namespace windows
