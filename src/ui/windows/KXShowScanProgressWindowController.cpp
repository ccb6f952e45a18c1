/*
 * Builds the recovery progress window, with three full-size faces on top of one another, and
 * switches between them. BuildProgressWindow makes every face and button on one content view.
 * windowDidLoad connects each button to its action and starts on the progress face. showFace shows
 * one face and moves Return and Escape to that face's buttons. No button acts on the recovery
 * itself: each changes the face and sends a code to the delegate, and the two stop answers end the
 * modal run first. A close request while the recovery runs becomes the stop question.
 * fadeOutAndClose ends the window at the recovery's end.
 */
#include "ui/windows/KXShowScanProgressWindowController.h"

#include "ui/controls/TCImageWindow.h"
#include "ui/kit/Application.h"
#include "ui/kit/Button.h"
#include "ui/kit/ControlNames.h"
#include "ui/kit/Localized.h"
#include "ui/windows/RecoveryWindowText.h"

using kit::MakeRect;

namespace windows {

namespace {

namespace layout = recovery_progress_layout;
// Each face fills the window below the bar: 200 - 40 = 160 high.
constexpr double kContentHeight = layout::kHeight - layout::kBarHeight;

kit::Button* MakeButton(kit::View* parent, const kit::Rect& frame, const char* outlet, const QString& title) {
    // The button is titled and named before it is added to parent.
    auto* button = new kit::Button(frame);
    button->setTitle(title);
    kit::NameControl(button, QString::fromLatin1(outlet), title);
    parent->addSubview(button);
    return button;
}

// One face: a view filling the content.
kit::View* MakeFace(kit::View* content) {
    // All three faces share the frame (0, 0, 480, 160) and lie on top of one another; showFace
    // leaves only one visible.
    auto* face = new kit::View(MakeRect(0, 0, layout::kWidth, kContentHeight));
    face->setBackgroundColor(QColor(Qt::white));
    content->addSubview(face);
    return face;
}

void BuildProgressWindow(kit::NibOwner& owner) {
    auto& c = dynamic_cast<KXShowScanProgressWindowController&>(owner);
    auto* window = new TCImageWindow(kit::MakeSize(layout::kWidth, layout::kHeight));
    window->setOutlineColor(SmallWindowOutlineColor());
    window->setTitleBarHeight(layout::kBarHeight);
    window->setBackgroundColor(QColor(Qt::white));
    window->layoutTrafficLightsAndContent();
    kit::View* content = window->contentView();
    const double w = layout::kWidth;

    c.recoveryProgressView = MakeFace(content);
    c.headingLabel = MakeRecoveryText(c.recoveryProgressView, MakeRect(24, 112, w - 48, 24), 15, true, false);
    c.progressBar = new kit::ProgressIndicator(MakeRect(24, 78, w - 48, 16));
    // The range 0 to 100 matches the values that changeProgressValue passes on to the bar.
    c.progressBar->setMinValue(0);
    c.progressBar->setMaxValue(100);
    c.recoveryProgressView->addSubview(c.progressBar);
    c.scaningFileName = MakeRecoveryText(c.recoveryProgressView, MakeRect(24, 52, w - 48, 20), 12, false, false);
    c.scaningFileName->setTextColor(QColor(126, 143, 164));
    // A single button sits at the right: x = 480 - 24 - 96 = 360.
    c.stopButton = MakeButton(c.recoveryProgressView, MakeRect(w - 24 - 96, 12, 96, 30), "stopButton",
                              kit::localizedString("DYD_FOUR_RECOVER_PROGRESS_STOP_BUTTON"));

    c.warningView = MakeFace(content);
    c.warningTitle = MakeRecoveryText(c.warningView, MakeRect(24, 112, w - 48, 24), 15, true, false);
    c.warningNode = MakeRecoveryText(c.warningView, MakeRect(24, 56, w - 48, 50), 13, false, true);
    // On the question faces, the left button is at 480 - 24 - 96 - 12 - 96 = 252, which leaves a
    // gap of 12 before the right one at 360.
    c.noButton = MakeButton(c.warningView, MakeRect(w - 24 - 96 - 12 - 96, 12, 96, 30), "noButton",
                            kit::localizedString("DYD_FOUR_RECOVERY_STOP_NO_BUTTON"));
    c.yesButton = MakeButton(c.warningView, MakeRect(w - 24 - 96, 12, 96, 30), "yesButton",
                             kit::localizedString("DYD_FOUR_RECOVERY_STOP_YES_BUTTON"));

    c.noMemeryView = MakeFace(content);
    c.noMemeryTitle = MakeRecoveryText(c.noMemeryView, MakeRect(24, 112, w - 48, 24), 15, true, false);
    c.noMemeryNode = MakeRecoveryText(c.noMemeryView, MakeRect(24, 56, w - 48, 50), 13, false, true);
    // Cancel stands on the left and Continue on the right, in the places No and Yes take on the
    // stop face.
    c.noMemeryCancelButton =
        MakeButton(c.noMemeryView, MakeRect(w - 24 - 96 - 12 - 96, 12, 96, 30), "noMemeryCancelButton",
                   kit::localizedString("DYD_FOUR_RECOVERY_NO_SPACE_YES_BUTTON"));
    c.noMemeryContinueButton = MakeButton(c.noMemeryView, MakeRect(w - 24 - 96, 12, 96, 30), "noMemeryContinueButton",
                                          kit::localizedString("DYD_FOUR_RECOVERY_NO_SPACE_NO_BUTTON"));

    c.setWindow(window);
}

}  // namespace

KXShowScanProgressWindowController::KXShowScanProgressWindowController() : FadingWindowController(kScanProgressNibName) {}

void KXShowScanProgressWindowController::RegisterNib() {
    // The name check makes later calls do nothing, so the builder is registered once.
    if (!kit::IsNibRegistered(kScanProgressNibName)) kit::RegisterNib(kScanProgressNibName, BuildProgressWindow);
}

void KXShowScanProgressWindowController::awakeFromNib() {
    // Fills the fixed text of every face. The bar and the file name come later through
    // changeProgressValue.
    headingLabel->setStringValue(kit::localizedString("DYD_FOUR_RECOVER_PROGRESS_TITLE"));
    warningTitle->setStringValue(kit::localizedString("DYD_FOUR_RECOVERY_STOP_TITLE"));
    warningNode->setStringValue(kit::localizedString("DYD_FOUR_RECOVERY_STOP_NODE"));
    noMemeryTitle->setStringValue(kit::localizedString("DYD_FOUR_RECOVERY_NO_SPACE_TITLE"));
    noMemeryNode->setStringValue(kit::localizedString("DYD_FOUR_RECOVERY_NO_SPACE_NODE"));
}

void KXShowScanProgressWindowController::windowDidLoad() {
    // The title stands right of the window buttons (at 20 it would run under them).
    setUpBar(MakeRect(80, 5, 300, 25), 14);
    imageWindow()->setTrafficLightButtonsLeftMargin(13);
    // Each button calls back into this controller. The closing showFace sets the keys as well as
    // the visible face.
    stopButton->setAction([this] { stopProgressButtonAction(); });
    noButton->setAction([this] { noButtonAction(); });
    yesButton->setAction([this] { yesButtonAction(); });
    noMemeryContinueButton->setAction([this] { continueButtonAction(); });
    noMemeryCancelButton->setAction([this] { cancelButtonAction(); });
    showFace(Face::Progress);
}

void KXShowScanProgressWindowController::showFace(Face face) {
    // m_face is kept so that windowShouldClose can tell whether the progress face is showing.
    m_face = face;
    recoveryProgressView->setHidden(face != Face::Progress);
    warningView->setHidden(face != Face::StopConfirmation);
    noMemeryView->setHidden(face != Face::OutOfSpace);
    // Escape: Stop while it runs, Continue (No) when asked whether to stop, Cancel when the space ran
    // out. Return: Continue on both questions (stopping, which loses the files not copied yet, takes
    // Tab and Space).
    kit::Window* shown = window();
    switch (face) {
        case Face::Progress:
            // The progress face has no default button: Return does nothing there, and Escape
            // triggers Stop.
            shown->setDefaultButton(nullptr);
            shown->setCancelButton(stopButton);
            break;
        case Face::StopConfirmation:
            shown->setDefaultButton(noButton);
            shown->setCancelButton(noButton);
            break;
        case Face::OutOfSpace:
            shown->setDefaultButton(noMemeryContinueButton);
            shown->setCancelButton(noMemeryCancelButton);
            break;
    }
}

void KXShowScanProgressWindowController::tellDelegate(int code) {
    // With no delegate, the code is dropped, but the face has already changed.
    if (m_delegate) m_delegate->stopButtonAction(code);
}

void KXShowScanProgressWindowController::stopModal() {
    // Before the window is loaded, nothing happens. Otherwise the modal run ends with
    // kModalResponseStop.
    if (isWindowLoaded()) kit::Application::shared().stopModalForWidget(window(), kit::kModalResponseStop);
}

void KXShowScanProgressWindowController::changeProgressValue(double value, const QString* name) {
    // window() runs first, before the bar is used. Example: changeProgressValue(42.5, nullptr)
    // moves the bar and keeps the last file name. The reference overload always passes a name.
    window();
    progressBar->setDoubleValue(value);
    if (name) {
        scaningFileName->setStringValue(*name);
        scaningFileName->update();
    }
}

void KXShowScanProgressWindowController::setNoMemeryViewHidden() {
    // Shows the out-of-space face; window() runs first, as in changeProgressValue.
    window();
    showFace(Face::OutOfSpace);
}

void KXShowScanProgressWindowController::stopProgressButtonAction() {
    // The recovery waits while the user decides.
    showFace(Face::StopConfirmation);
    // Code 1 makes the recovery follow the face now shown, the confirmation, so it waits while the
    // user answers.
    tellDelegate(KXShowScanProgressWindowControllerDelegate::kFollowFace);
}

void KXShowScanProgressWindowController::noButtonAction() {
    // No goes back to the progress face, and code 1 lets the recovery run again.
    showFace(Face::Progress);
    tellDelegate(KXShowScanProgressWindowControllerDelegate::kFollowFace);
}

void KXShowScanProgressWindowController::yesButtonAction() {
    // The modal run is told to end before the delegate hears code 2.
    stopModal();
    tellDelegate(KXShowScanProgressWindowControllerDelegate::kStop);
}

void KXShowScanProgressWindowController::cancelButtonAction() {
    // Cancel on the out-of-space face stops the recovery the same way Yes does on the
    // confirmation.
    stopModal();
    tellDelegate(KXShowScanProgressWindowControllerDelegate::kStop);
}

void KXShowScanProgressWindowController::continueButtonAction() {
    // Continue goes back to the progress face and resumes the recovery with code 1.
    showFace(Face::Progress);
    tellDelegate(KXShowScanProgressWindowControllerDelegate::kFollowFace);
}

bool KXShowScanProgressWindowController::windowShouldClose(kit::Window*) {
    // Always returns false, so the window never closes by this path. On the progress face the
    // request becomes the stop question; on the other faces a question is already showing, so
    // nothing happens.
    if (m_face == Face::Progress) stopProgressButtonAction();
    return false;
}

void KXShowScanProgressWindowController::closeWindow() {
    // The bar's close button goes through the same check instead of closing.
    windowShouldClose(window());
}

void KXShowScanProgressWindowController::fadeOutAndClose(std::function<void()> done) {
    // A window that was never loaded or is hidden has nothing to fade. If it was loaded, it is
    // closed, and done runs at once.
    if (!isWindowLoaded() || !window()->isVisible()) {
        if (isWindowLoaded()) window()->close();
        if (done) done();
        return;
    }
    // The fade calls done itself. done may delete this, so nothing follows the hand-over.
    window()->fadeOut(std::move(done));
}

}  // namespace windows
