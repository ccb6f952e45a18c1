/*
 * Builds and drives the two end-of-recovery windows. BuildEndSave and BuildNotEndSave share
 * BuildEndWindow, which makes the window with the path label, counts label and OK button; each
 * then adds its own texts to the same content view. RecoveryEndWindowController::setUpEndWindow
 * sets up the bar, OK's action and the clickable path. The finished-recovery controller stores its
 * path, counts and stop reason, so values set before load are shown again in windowDidLoad. The
 * stopped-recovery controller is filled after load through changeRecoveryFilesPoint and
 * setFailedAndSkipped.
 */
#include "ui/windows/KXScanEndSaveWindowController.h"

#include "ui/controls/TCImageWindow.h"
#include "ui/kit/Button.h"
#include "ui/kit/ControlNames.h"
#include "ui/kit/Localized.h"
#include "ui/kit/UrlOpener.h"
#include "ui/windows/RecoveryWindowText.h"

using kit::MakeRect;

namespace windows {

namespace {

namespace layout = recovery_end_layout;

// The window with the parts both end windows have; answers its content view.
kit::View* BuildEndWindow(RecoveryEndWindowController& c) {
    // The window's size and bar height come from recovery_end_layout: 460 by 220, with a bar 40
    // high.
    auto* window = new TCImageWindow(kit::MakeSize(layout::kWidth, layout::kHeight));
    window->setOutlineColor(SmallWindowOutlineColor());
    window->setTitleBarHeight(layout::kBarHeight);
    window->setBackgroundColor(QColor(Qt::white));
    window->layoutTrafficLightsAndContent();
    kit::View* content = window->contentView();
    const double w = layout::kWidth;
    // Frames are x, y, width, height. With w = 460, each text row is 460 - 48 = 412 wide, which
    // leaves 24 on each side. The shared rows are the path at y 76, the counts at 50 and OK at 12.
    // Each subclass's texts sit at y 102 and above.
    c.savePathLabel = new kit::Label(MakeRect(24, 76, w - 48, 20));
    c.savePathLabel->setObjectName(QStringLiteral("savePathLabel"));
    content->addSubview(c.savePathLabel);
    c.countsLabel = MakeRecoveryText(content, MakeRect(24, 50, w - 48, 20), 12, false, true);
    c.countsLabel->setTextColor(QColor(126, 143, 164));
    // OK is 96 wide and ends 24 from the right edge: x = 460 - 24 - 96 = 340.
    c.okButton = new kit::Button(MakeRect(w - 24 - 96, 12, 96, 30));
    c.okButton->setTitle(kit::localizedString("DYD_FOUR_RECOVERY_STOP_BUTTON"));
    kit::NameControl(c.okButton, QStringLiteral("okButton"), c.okButton->titleText());
    content->addSubview(c.okButton);
    // Return and Escape both close it.
    window->setDefaultButton(c.okButton);
    window->setCancelButton(c.okButton);
    c.setWindow(window);
    // Returns the content view so that each builder adds its own texts to the same view as the
    // shared parts.
    return content;
}

// The cast is to a reference, so std::bad_cast is thrown if this builder is handed an owner of
// another class. The title (15 px, bold) at y 134 and the note (13 px) at y 102 both wrap, and
// both sit above the shared rows.
void BuildEndSave(kit::NibOwner& owner) {
    auto& c = dynamic_cast<KXScanEndSaveWindowController&>(owner);
    kit::View* content = BuildEndWindow(c);
    c.recoveryEndTitle = MakeRecoveryText(content, MakeRect(24, 134, layout::kWidth - 48, 24), 15, true, true);
    c.recoveryEndNode = MakeRecoveryText(content, MakeRect(24, 102, layout::kWidth - 48, 26), 13, false, true);
}

// The stopped window has one wrapping note, 56 high, at y 102. It fills the space that the
// finished window splits between a title and a note.
void BuildNotEndSave(kit::NibOwner& owner) {
    auto& c = dynamic_cast<KXScanNotEndSaveWindowController&>(owner);
    kit::View* content = BuildEndWindow(c);
    c.showRecoveryNoteLabel = MakeRecoveryText(content, MakeRect(24, 102, layout::kWidth - 48, 56), 13, false, true);
}

}  // namespace

QColor RecoveryPathLinkColour() { return QColor(24, 90, 166); }

// --- Shared ---

void RecoveryEndWindowController::setUpEndWindow(const std::string& path) {
    // This can run twice on the stopped window, first from windowDidLoad and then from
    // changeRecoveryFilesPoint. Each call sets OK's action, the link run, the tooltip, the
    // accessible name and the link handler again from path.
    setUpBar(MakeRect(80, 5, 300, 25), 14);
    imageWindow()->setTrafficLightButtonsLeftMargin(13);
    okButton->setAction([this] { okButtonAction(); });
    // m_linkedPath is what jumpToSavePath opens and what savePtahStr returns. The link handler
    // ignores the string it is given and reads this member instead.
    m_linkedPath = path;
    const QString text = QString::fromStdString(path);
    kit::TextRun run{text};
    run.color = RecoveryPathLinkColour();
    run.underline = true;
    // 12 points of the window's geometry (pixels here), as the other texts of the window are sized.
    QFont font = savePathLabel->font();
    font.setPixelSize(12);
    run.font = font;
    run.link = text;
    // The label holds a single run: the path, underlined and in the link colour. An empty path
    // gives an empty run.
    savePathLabel->setAttributedStringValue(kit::AttributedString().append(run));
    savePathLabel->setToolTip(text);
    savePathLabel->setAccessibleName(text);
    savePathLabel->setLinkHandler([this](const QString&) { jumpToSavePath(); });
}

void RecoveryEndWindowController::jumpToSavePath() {
    // An empty m_linkedPath opens nothing. The stopped window has one from its load until
    // changeRecoveryFilesPoint gives a path.
    if (!m_linkedPath.empty()) kit::UrlOpener::current().open(m_linkedPath);
}

// Calls the base class's closeWindow directly and skips this class's override. OK therefore does
// not go through performClose as the bar's close button does.
void RecoveryEndWindowController::okButtonAction() { FadingWindowController::closeWindow(); }

void RecoveryEndWindowController::closeWindow() {
    // performClose is asked only when window() gives a window.
    if (kit::Window* shown = window()) shown->performClose();
}

// --- The recovery ran to its end ---

KXScanEndSaveWindowController::KXScanEndSaveWindowController() : RecoveryEndWindowController(kEndSaveNibName) {}

void KXScanEndSaveWindowController::RegisterNib() {
    // The name check makes later calls do nothing, so the builder is registered once.
    if (!kit::IsNibRegistered(kEndSaveNibName)) kit::RegisterNib(kEndSaveNibName, BuildEndSave);
}

// Puts in the default texts. setSourceStopped, run from windowDidLoad, replaces them when a stop
// reason was stored.
void KXScanEndSaveWindowController::awakeFromNib() {
    recoveryEndTitle->setStringValue(kit::localizedString("DYD_FOUR_RECOVER_END_TITLE"));
    recoveryEndNode->setStringValue(kit::localizedString("DYD_FOUR_RECOVER_END_NODE"));
}

// The setters only store their values while the labels are null. Repeating them here, path first,
// then the counts, then the reason, puts values given before load on screen.
void KXScanEndSaveWindowController::windowDidLoad() {
    setUpEndWindow(m_savePathStr);
    setRecoveryCounts(m_recovered, m_failed, m_skipped, m_guessed);
    setSourceStopped(m_sourceStopped);
}

void KXScanEndSaveWindowController::setSourceStopped(const std::string& reason) {
    // The reason is stored before the null check so that windowDidLoad can apply it later.
    m_sourceStopped = reason;
    if (!recoveryEndTitle || !recoveryEndNode) return;
    // An empty reason puts the normal texts back, so a reason that is set and then cleared leaves
    // no stopped wording.
    if (reason.empty()) {
        recoveryEndTitle->setStringValue(kit::localizedString("DYD_FOUR_RECOVER_END_TITLE"));
        recoveryEndNode->setStringValue(kit::localizedString("DYD_FOUR_RECOVER_END_NODE"));
        return;
    }
    recoveryEndTitle->setStringValue(kit::localizedString("DYD_FOUR_RECOVER_SOURCE_STOPPED_TITLE"));
    // The system's words become the format's single argument.
    recoveryEndNode->setStringValue(kit::localizedFormat("DYD_FOUR_RECOVER_SOURCE_STOPPED_NODE", QString::fromStdString(reason)));
}

void KXScanEndSaveWindowController::setRecoveryCounts(u64 recovered, u64 failed, u64 skipped, u64 guessed) {
    // All four counts are stored even when the label does not exist yet; windowDidLoad shows them
    // later.
    m_recovered = recovered;
    m_failed = failed;
    m_skipped = skipped;
    m_guessed = guessed;
    if (!countsLabel) return;
    // Copies whose places were guessed are told apart: they may hold another file's bytes.
    if (guessed != 0) {
        // Example: recovered 10, guessed 2, failed 1 and skipped 0 pass 10, 2, 1, 0 in that order
        // to the guessed format. With guessed 0, the three-argument format below gets 10, 1, 0.
        countsLabel->setStringValue(kit::localizedFormat(
            "DYD_FOUR_RECOVER_END_COUNTS_GUESSED", static_cast<unsigned long long>(recovered),
            static_cast<unsigned long long>(guessed), static_cast<unsigned long long>(failed),
            static_cast<unsigned long long>(skipped)));
        return;
    }
    countsLabel->setStringValue(kit::localizedFormat("DYD_FOUR_RECOVER_END_COUNTS", static_cast<unsigned long long>(recovered),
                                                     static_cast<unsigned long long>(failed),
                                                     static_cast<unsigned long long>(skipped)));
}

// --- The user stopped the recovery ---

KXScanNotEndSaveWindowController::KXScanNotEndSaveWindowController()
    : RecoveryEndWindowController(kNotEndSaveNibName) {}

void KXScanNotEndSaveWindowController::RegisterNib() {
    if (!kit::IsNibRegistered(kNotEndSaveNibName)) kit::RegisterNib(kNotEndSaveNibName, BuildNotEndSave);
}

void KXScanNotEndSaveWindowController::awakeFromNib() {}

// No path is known at load, so the link starts empty until changeRecoveryFilesPoint supplies one.
void KXScanNotEndSaveWindowController::windowDidLoad() { setUpEndWindow({}); }

void KXScanNotEndSaveWindowController::changeRecoveryFilesPoint(u64 count, const std::string& savePath) {
    // window() is called only for its effect before the labels are used; its result is discarded.
    window();
    // Runs setup again with the real path, which rebuilds the link, the tooltip and OK's action.
    setUpEndWindow(savePath);
    showRecoveryNoteLabel->setStringValue(
        kit::localizedFormat("DYD_FOUR_RECOVER_NOTEND_NODE", static_cast<unsigned long long>(count)));
    showRecoveryNoteLabel->update();
}

void KXScanNotEndSaveWindowController::setFailedAndSkipped(u64 failed, u64 skipped) {
    window();
    // Unlike the finished window's counts, these values are not stored, so windowDidLoad cannot
    // show them again.
    countsLabel->setStringValue(kit::localizedFormat("DYD_FOUR_RECOVER_FAILED_SKIPPED", static_cast<unsigned long long>(failed),
                                                     static_cast<unsigned long long>(skipped)));
}

}  // namespace windows
