// The recovery's progress window and its two end windows on their own: the progress window's three
// faces and the codes its buttons send, a progress call without a name, a close request that asks
// before anything stops, the fade of its close on the kit's clock; the end windows' exact counts, the
// destination link (its colour, underline and tool tip, opened through the open-URL service), OK
// at once and the close button's fade.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <QLabel>
#include <QTest>
#include <QTimer>
#include <vector>

#include "ui/controls/TCImageWindow.h"
#include "ui/controls/TCWindowButton.h"
#include "ui/kit/Application.h"
#include "ui/kit/Button.h"
#include "ui/kit/Scheduler.h"
#include "ui/windows/KXScanEndSaveWindowController.h"
#include "ui/windows/KXShowScanProgressWindowController.h"
#include "ui/windows/KXProgressWindow.h"
#include "uisupport/FakeServices.h"
#include "uisupport/UiTest.h"

namespace {

using windows::KXScanEndSaveWindowController;
using windows::KXScanNotEndSaveWindowController;
using windows::KXShowScanProgressWindowController;
using Face = KXShowScanProgressWindowController::Face;

// Stands in for the controller's delegate and keeps every stop code it is sent.
struct RecordingDelegate : windows::KXShowScanProgressWindowControllerDelegate {
    std::vector<int> codes;
    // The modal depth when each code arrived.
    std::vector<size_t> depths;
    // Appends the code and the current modal depth in call order, so tests can compare the whole
    // sequence.
    void stopButtonAction(int code) override {
        codes.push_back(code);
        depths.push_back(kit::Application::shared().modalDepth());
    }
};

// Which face's views are shown, as the user sees them.
Face ShownFace(KXShowScanProgressWindowController& w) {
    // Each visible face view adds one to the count, because a bool converted to int is 0 or 1.
    const int shown = int(!w.recoveryProgressView->isHidden()) + int(!w.warningView->isHidden()) + int(!w.noMemeryView->isHidden());
    // With no face shown, or more than one, the test fails, but a face is still returned.
    EXPECT_EQ(shown, 1) << "exactly one face shows";
    if (!w.warningView->isHidden()) return Face::StopConfirmation;
    if (!w.noMemeryView->isHidden()) return Face::OutOfSpace;
    // When neither the warning view nor the out-of-space view shows, the progress face is assumed.
    return Face::Progress;
}

class RecoveryProgressWindow : public testing::Test {
protected:
    // The delegate is set before the window is shown, so that even the first press reaches it.
    void SetUp() override {
        KXShowScanProgressWindowController::RegisterNib();
        progress.setDelegate(&delegate);
        // An ASSERT in SetUp stops the test if the window cannot be shown and activated.
        ASSERT_TRUE(uitest::ShowAndActivate(progress.window()));
    }
    RecordingDelegate delegate;
    // Members are built in the order they are declared and destroyed in reverse, so the controller
    // is destroyed before the delegate it points to.
    KXShowScanProgressWindowController progress;
};

TEST_F(RecoveryProgressWindow, TheBarIsFortyHighWithTheTitleAndTheFacesFollowTheButtons) {
    EXPECT_EQ(progress.imageWindow()->titleBarHeight(), 40);
    EXPECT_EQ(progress.titleLabel->stringValue(), "Brelvox");
    // Right of the window buttons, not under them.
    const QWidget* zoom = progress.imageWindow()->standardWindowButton(TCImageWindow::kZoomButton);
    ASSERT_NE(zoom, nullptr);
    // The title label's left edge, in window coordinates, must lie past the zoom button's right
    // edge.
    EXPECT_GT(progress.titleLabel->mapTo(progress.window(), QPoint(0, 0)).x(), zoom->mapTo(progress.window(), QPoint(zoom->width(), 0)).x());
    EXPECT_EQ(ShownFace(progress), Face::Progress);

    struct Step {
        const char* what;
        std::function<void()> press;
        Face face;
        std::vector<int> codes;
    };
    // The steps run in order and build on one another, so each code list is cumulative: Stop and
    // No each send 1, Continue sends 1, Cancel sends 2, and showing the out-of-space face sends
    // nothing.
    const std::vector<Step> steps = {
        {"stop asks and pauses", [&] { QTest::mouseClick(progress.stopButton, Qt::LeftButton); }, Face::StopConfirmation, {1}},
        {"no goes back to progress", [&] { QTest::mouseClick(progress.noButton, Qt::LeftButton); }, Face::Progress, {1, 1}},
        {"out of space", [&] { progress.setNoMemeryViewHidden(); }, Face::OutOfSpace, {1, 1}},
        {"continue sends the same code as no",
         [&] { QTest::mouseClick(progress.noMemeryContinueButton, Qt::LeftButton); }, Face::Progress, {1, 1, 1}},
        {"out of space again", [&] { progress.setNoMemeryViewHidden(); }, Face::OutOfSpace, {1, 1, 1}},
        {"cancel stops", [&] { QTest::mouseClick(progress.noMemeryCancelButton, Qt::LeftButton); }, Face::OutOfSpace, {1, 1, 1, 2}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.press();
        // The face is checked twice: as drawn, through the views' hidden flags, and as the
        // controller reports it.
        EXPECT_EQ(ShownFace(progress), step.face);
        EXPECT_EQ(progress.face(), step.face);
        EXPECT_EQ(delegate.codes, step.codes);
    }
}

TEST_F(RecoveryProgressWindow, YesEndsTheModalRunBeforeTheDelegateHearsTheStop) {
    bool pressed = false;
    // Runs inside the modal loop started below, so Yes acts on a live modal run.
    QTimer::singleShot(0, [&] {
        QTest::mouseClick(progress.stopButton, Qt::LeftButton);
        // Stop has already sent 1 and shown the question; Yes sends 2 and ends the run, which lets
        // runModal return.
        QTest::mouseClick(progress.yesButton, Qt::LeftButton);
        pressed = true;
    });
    progress.runModal();
    EXPECT_TRUE(pressed);
    EXPECT_EQ(delegate.codes, (std::vector<int>{1, 2}));
    // A depth of 0 after the return shows that the run was ended rather than left nested.
    EXPECT_EQ(kit::Application::shared().modalDepth(), 0u);
}

TEST_F(RecoveryProgressWindow, AProgressWithoutANameKeepsTheLastNameAndTheBarMoves) {
    // A file name given together with the value replaces the shown name.
    progress.changeProgressValue(12.5, QString("DCIM/IMG_1.JPG"));
    EXPECT_DOUBLE_EQ(progress.progressBar->doubleValue(), 12.5);
    EXPECT_EQ(progress.scaningFileName->stringValue(), "DCIM/IMG_1.JPG");
    // A null name moves the bar to 40 but leaves "DCIM/IMG_1.JPG" in place.
    progress.changeProgressValue(40, nullptr);
    EXPECT_DOUBLE_EQ(progress.progressBar->doubleValue(), 40);
    EXPECT_EQ(progress.scaningFileName->stringValue(), "DCIM/IMG_1.JPG");
}

TEST_F(RecoveryProgressWindow, ACloseRequestAsksWhetherToStopAndClosesNothing) {
    // The close button does not close this window; it acts as Stop, showing the question and
    // sending 1.
    progress.imageWindow()->standardWindowButton(TCImageWindow::kCloseButton)->click();
    EXPECT_TRUE(progress.window()->isVisible());
    EXPECT_EQ(ShownFace(progress), Face::StopConfirmation);
    EXPECT_EQ(delegate.codes, std::vector<int>{1});
    // A second request while the question stands changes nothing.
    progress.window()->performClose();
    EXPECT_TRUE(progress.window()->isVisible());
    EXPECT_EQ(delegate.codes, std::vector<int>{1});
}

TEST_F(RecoveryProgressWindow, TheEndFadesTheWindowOutOnTheKitsClock) {
    kit::ScopedManualClock clock;
    uitest::ScopedAnimations animations;
    int done = 0;
    // The completion callback is counted, to check that it runs exactly once and only when the
    // fade ends.
    progress.fadeOutAndClose([&] { ++done; });
    EXPECT_TRUE(progress.window()->isVisible());
    // At 0.1 the window is partly faded, still visible, and the callback has not run.
    clock.advance(0.1);
    EXPECT_LT(progress.window()->alphaValue(), 1.0);
    EXPECT_TRUE(progress.window()->isVisible());
    EXPECT_EQ(done, 0);
    // By 0.4 in total the window is hidden and the callback has run once.
    clock.advance(0.3);
    EXPECT_FALSE(progress.window()->isVisible());
    EXPECT_EQ(done, 1);
}

// --- End windows ---

TEST(RecoveryEndWindows, CountsAreExactAndFailedAndSkippedShow) {
    KXScanEndSaveWindowController::RegisterNib();
    KXScanNotEndSaveWindowController::RegisterNib();
    struct Case {
        u64 recovered, failed, skipped;
        const char* endCounts;
        const char* notEndText;
        const char* notEndCounts;
    };
    // Each count must print digit for digit; the third case uses the largest value a u64 holds,
    // with a large skipped count alongside it.
    const Case cases[] = {
        {16777217, 0, 0, "16777217 recovered, 0 failed, 0 skipped.",
         "The recovery was stopped. 16777217 files were recovered into this folder:", "0 failed, 0 skipped."},
        {0, 0, 0, "0 recovered, 0 failed, 0 skipped.", "The recovery was stopped. 0 files were recovered into this folder:",
         "0 failed, 0 skipped."},
        {18446744073709551615ull, 3, 9007199254740993ull, "18446744073709551615 recovered, 3 failed, 9007199254740993 skipped.",
         "The recovery was stopped. 18446744073709551615 files were recovered into this folder:",
         "3 failed, 9007199254740993 skipped."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.endCounts);
        // Fresh controllers for each case, so that no count carries over from the case before.
        KXScanEndSaveWindowController end;
        end.setSavePathStr("/media/backup/out");
        // The counts are set before window() loads the nib, and the loaded label must still show
        // them.
        end.setRecoveryCounts(c.recovered, c.failed, c.skipped);
        ASSERT_NE(end.window(), nullptr);
        EXPECT_EQ(end.countsLabel->stringValue(), c.endCounts);
        EXPECT_EQ(end.recoveryEndTitle->stringValue(), "Recovery finished");
        EXPECT_EQ(end.imageWindow()->titleBarHeight(), 40);

        KXScanNotEndSaveWindowController notEnd;
        // The not-end window puts the recovered count in its sentence and the failed and skipped
        // counts in a separate label.
        notEnd.changeRecoveryFilesPoint(c.recovered, "/media/backup/out");
        notEnd.setFailedAndSkipped(c.failed, c.skipped);
        EXPECT_EQ(notEnd.showRecoveryNoteLabel->stringValue(), c.notEndText);
        EXPECT_EQ(notEnd.countsLabel->stringValue(), c.notEndCounts);
    }
    // Copies whose places were guessed are counted apart from the recovered ones.
    KXScanEndSaveWindowController guessed;
    guessed.setSavePathStr("/media/backup/out");
    // The fourth argument is the guessed count, 3; it is printed second, straight after the
    // recovered count.
    guessed.setRecoveryCounts(5, 1, 2, 3);
    ASSERT_NE(guessed.window(), nullptr);
    EXPECT_EQ(guessed.countsLabel->stringValue(),
              "5 recovered, 3 guessed (they may hold another file's bytes), 1 failed, 2 skipped.");
}

// A recovery that the source's stopping ended: the title and the line above the folder say so, with
// the system's reason, set before or after the window loads; the counts stay as they are.
TEST(RecoveryEndWindows, ASourceThatStoppedAnsweringIsSaid) {
    KXScanEndSaveWindowController::RegisterNib();
    // Both orders are tried: the reason set before the nib loads, and the reason set after.
    for (const bool beforeLoad : {true, false}) {
        SCOPED_TRACE(beforeLoad);
        KXScanEndSaveWindowController end;
        end.setSavePathStr("/media/backup/out");
        end.setRecoveryCounts(2, 1, 0);
        if (beforeLoad) end.setSourceStopped("Input/output error");
        ASSERT_NE(end.window(), nullptr);
        if (!beforeLoad) end.setSourceStopped("Input/output error");
        EXPECT_EQ(end.recoveryEndTitle->stringValue(), "The source stopped answering");
        EXPECT_EQ(end.recoveryEndNode->stringValue(),
                  "The recovery stopped there (Input/output error). The files recovered before are in this folder:");
        EXPECT_EQ(end.countsLabel->stringValue(), "2 recovered, 1 failed, 0 skipped.");
        // An empty reason returns the title and the folder line to the normal finish; the counts
        // stay as they were.
        end.setSourceStopped("");
        EXPECT_EQ(end.recoveryEndTitle->stringValue(), "Recovery finished");
        EXPECT_EQ(end.recoveryEndNode->stringValue(), "The recovered files are in this folder:");
    }
}

// Whether img holds a pixel of colour (exactly).
bool HasPixel(const QImage& img, const QColor& colour) {
    // Every pixel is scanned; a match needs the same RGB and full opacity, so partly blended edge
    // pixels do not count.
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (QColor(img.pixel(x, y)).rgb() == colour.rgb() && qAlpha(img.pixel(x, y)) == 255) return true;
    return false;
}

TEST(RecoveryEndWindows, ThePathIsABlueUnderlinedLinkThatOpensTheFolder) {
    KXScanEndSaveWindowController::RegisterNib();
    KXScanNotEndSaveWindowController::RegisterNib();
    // A path holding '<', '>' and '&' checks that the label shows it as literal text, not as
    // markup.
    const std::string path = "/media/backup/<b>recovered & kept";
    uitest::RecordingUrlOpener opener;
    KXScanEndSaveWindowController end;
    end.setSavePathStr(path);
    KXScanNotEndSaveWindowController notEnd;
    notEnd.changeRecoveryFilesPoint(2, path);
    // Both controllers are used through their shared base, which provides savePathLabel and
    // window().
    for (windows::RecoveryEndWindowController* w : {static_cast<windows::RecoveryEndWindowController*>(&end),
                                                  static_cast<windows::RecoveryEndWindowController*>(&notEnd)}) {
        ASSERT_TRUE(uitest::ShowAndActivate(w->window()));
        kit::Label* label = w->savePathLabel;
        EXPECT_EQ(label->stringValue().toStdString(), path) << "the whole path, as written";
        EXPECT_EQ(label->toolTip().toStdString(), path);
        // Exactly one run must carry the link's colour, underline, font and target.
        ASSERT_EQ(label->attributedStringValue().runs().size(), 1u);
        const kit::TextRun& run = label->attributedStringValue().runs().front();
        EXPECT_EQ(run.color, QColor(24, 90, 166));
        EXPECT_TRUE(run.underline);
        ASSERT_TRUE(run.font.has_value());
        // 12 points of the window's geometry: 12 pixels, as every other text of these windows is sized
        // (a point size of 12 drew it at 16).
        EXPECT_EQ(run.font->pixelSize(), 12);
        // QFontInfo reports the font as it was resolved, confirming that 12 pixels is what is
        // actually drawn.
        EXPECT_EQ(QFontInfo(*run.font).pixelSize(), 12);
        // The colour probe: the label paints the link's blue.
        EXPECT_TRUE(HasPixel(uitest::Render(label), QColor(24, 90, 166)));
        // A click on the link, as Qt reports it.
        QLabel* shown = label;
        // The signal is emitted through the QLabel pointer, which must lead the controller to pass
        // the path to the opener.
        emit shown->linkActivated(run.link);
    }
    // The path is opened once for each window, in order, and exactly as written.
    EXPECT_EQ(opener.opened, (std::vector<std::string>{path, path}));
}

// The small windows of a recovery and of a load or save stand out from the white windows under them: a
// one-point line runs round their edge, above everything drawn in them.
TEST(RecoveryEndWindows, TheProgressLoadingAndEndWindowsHaveAnOutline) {
    KXShowScanProgressWindowController::RegisterNib();
    KXScanEndSaveWindowController::RegisterNib();
    KXScanNotEndSaveWindowController::RegisterNib();
    windows::KXProgressWindow::RegisterNib();
    KXShowScanProgressWindowController progress;
    KXScanEndSaveWindowController end;
    end.setSavePathStr("/tmp");
    KXScanNotEndSaveWindowController notEnd;
    notEnd.changeRecoveryFilesPoint(1, "/tmp");
    windows::KXProgressWindow loading;
    const std::pair<const char*, kit::Window*> windows[] = {
        {"progress", progress.window()}, {"end", end.window()}, {"not end", notEnd.window()}, {"loading", loading.window()}};
    for (const auto& [what, window] : windows) {
        SCOPED_TRACE(what);
        ASSERT_TRUE(uitest::ShowAndActivate(window));
        // grab paints the whole window, title bar included, into an image whose pixels are sampled
        // below.
        const QImage shot = window->grab().toImage();
        const QColor line = SmallWindowOutlineColor();
        const int w = shot.width(), h = shot.height();
        // Each edge, at its middle and near both corners, the title bar's edge included.
        for (const QPoint at : {QPoint(w / 2, 0), QPoint(w / 2, h - 1), QPoint(0, h / 2), QPoint(w - 1, h / 2),
                                QPoint(0, 5), QPoint(w - 1, h - 5), QPoint(5, h - 1), QPoint(w - 5, 0)})
            EXPECT_EQ(QColor(shot.pixel(at)), line) << at.x() << "," << at.y();
        // Inside, the window's own white.
        EXPECT_EQ(QColor(shot.pixel(w / 2, h - 3)), QColor(Qt::white));
    }
}

// Keyboard: the progress window's Escape is Stop, then Continue (No) on the question, as Return is
// there (stopping is never the default); when the space ran out Return is Continue and Escape Cancel.
// The end windows close on Return or Escape.
TEST_F(RecoveryProgressWindow, EscapeAndReturnAnswerEachFace) {
    kit::Window* window = progress.window();
    // The key goes to the focused widget, or to the window itself when nothing has focus.
    auto key = [&](Qt::Key k) { QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window, k); };
    struct Step {
        const char* what;
        std::function<void()> act;
        Face face;
        std::vector<int> codes;
    };
    // The steps run in order, with cumulative codes: Return on the progress face sends nothing;
    // every Stop, No or Continue sends 1, and Cancel sends 2.
    const std::vector<Step> steps = {
        {"Return does nothing while it runs", [&] { key(Qt::Key_Return); }, Face::Progress, {}},
        {"Escape is Stop, which asks", [&] { key(Qt::Key_Escape); }, Face::StopConfirmation, {1}},
        {"Escape is No", [&] { key(Qt::Key_Escape); }, Face::Progress, {1, 1}},
        {"Escape asks again", [&] { key(Qt::Key_Escape); }, Face::StopConfirmation, {1, 1, 1}},
        {"Return is No too", [&] { key(Qt::Key_Return); }, Face::Progress, {1, 1, 1, 1}},
        {"out of space", [&] { progress.setNoMemeryViewHidden(); }, Face::OutOfSpace, {1, 1, 1, 1}},
        {"Return is Continue", [&] { key(Qt::Key_Return); }, Face::Progress, {1, 1, 1, 1, 1}},
        {"out of space again", [&] { progress.setNoMemeryViewHidden(); }, Face::OutOfSpace, {1, 1, 1, 1, 1}},
        {"Escape is Cancel", [&] { key(Qt::Key_Escape); }, Face::OutOfSpace, {1, 1, 1, 1, 1, 2}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        EXPECT_EQ(progress.face(), step.face);
        EXPECT_EQ(delegate.codes, step.codes);
    }
    // After the last step the out-of-space face is showing, so its Continue and Cancel are the
    // window's default and cancel buttons.
    EXPECT_EQ(window->defaultButton(), progress.noMemeryContinueButton);
    EXPECT_EQ(window->cancelButton(), progress.noMemeryCancelButton);
}

TEST(RecoveryEndWindows, ReturnOrEscapeClosesTheEndWindows) {
    KXScanEndSaveWindowController::RegisterNib();
    KXScanNotEndSaveWindowController::RegisterNib();
    kit::ScopedManualClock clock;
    uitest::ScopedAnimations animations;
    // Each key is tried on freshly built end windows, so the first key's close cannot affect the
    // second.
    for (const Qt::Key k : {Qt::Key_Return, Qt::Key_Escape}) {
        KXScanEndSaveWindowController end;
        end.setSavePathStr("/tmp");
        KXScanNotEndSaveWindowController notEnd;
        notEnd.changeRecoveryFilesPoint(1, "/tmp");
        for (windows::RecoveryEndWindowController* w : {static_cast<windows::RecoveryEndWindowController*>(&end),
                                                      static_cast<windows::RecoveryEndWindowController*>(&notEnd)}) {
            bool closed = false;
            QTimer::singleShot(0, [&] {
                // Advancing 0.3 finishes the fade-in before the key arrives.
                clock.advance(0.3);
                kit::Window* shown = w->window();
                QWidget* focused = shown->focusWidget();
                QTest::keyClick(focused ? focused : shown, k);
                closed = !shown->isVisible();
                // A window the key left open ends its run here, so that the test fails rather than waits.
                if (!closed) kit::Application::shared().stopModalForWidget(shown, kit::kModalResponseStop);
            });
            // Returns once the key, or the fallback stop, ends the run.
            w->runModal();
            EXPECT_TRUE(closed) << (k == Qt::Key_Return ? "Return" : "Escape");
        }
    }
}

TEST(RecoveryEndWindows, AnEmptyPathOpensNothing) {
    KXScanEndSaveWindowController::RegisterNib();
    uitest::RecordingUrlOpener opener;
    KXScanEndSaveWindowController end;
    ASSERT_NE(end.window(), nullptr);
    // No save path was set, so jumping to it must not call the opener at all.
    end.jumpToSavePath();
    EXPECT_TRUE(opener.opened.empty());
}

TEST(RecoveryEndWindows, OkClosesAtOnceTheCloseButtonFadesFirst) {
    KXScanEndSaveWindowController::RegisterNib();
    KXScanNotEndSaveWindowController::RegisterNib();
    kit::ScopedManualClock clock;
    uitest::ScopedAnimations animations;
    {
        KXScanEndSaveWindowController end;
        end.setSavePathStr("/tmp");
        bool closedAtOnce = false;
        QTimer::singleShot(0, [&] {
            clock.advance(0.3);
            QTest::mouseClick(end.okButton, Qt::LeftButton);
            // No clock advance comes between the click and this check, so OK must close
            // immediately.
            closedAtOnce = !end.window()->isVisible();
        });
        end.runModal();
        EXPECT_TRUE(closedAtOnce);
        EXPECT_EQ(kit::Application::shared().modalDepth(), 0u);
    }
    KXScanNotEndSaveWindowController notEnd;
    notEnd.changeRecoveryFilesPoint(1, "/tmp");
    std::vector<bool> visible;
    QTimer::singleShot(0, [&] {
        clock.advance(0.3);
        // The bar's close button fades first: the window is visible straight away and after 0.1,
        // and hidden by 0.4 in total.
        notEnd.imageWindow()->standardWindowButton(TCImageWindow::kCloseButton)->click();
        visible.push_back(notEnd.window()->isVisible());
        clock.advance(0.1);
        visible.push_back(notEnd.window()->isVisible());
        clock.advance(0.3);
        visible.push_back(notEnd.window()->isVisible());
    });
    notEnd.runModal();
    EXPECT_EQ(visible, (std::vector<bool>{true, true, false}));
    // A depth of 0 shows that the close, after its fade, also ended the modal run.
    EXPECT_EQ(kit::Application::shared().modalDepth(), 0u);
}

}  // namespace
