// The result window's recovery on the scriptable controller, offscreen: the destination checks in
// their order (writable, not the scanned device, more than 105 % of the ticked bytes free) with their
// alerts, the sheet's frame kept between presses, the roots of the shown tree handed to the
// recovery, and the progress window driven by a scripted recovery through its faces to one end
// window, in one nested modal run.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFileDialog>
#include <QtTest/QTest>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "RecoveryScript.h"
#include "ResultTrees.h"
#include "bridge/Recovery/KXUIRecovery.h"
#include "bridge/Utilities/UINotifications.h"
#include "engine/DataRecovery/DataRecoveryCodes.h"
#include "support/TempDir.h"
#include "ui/browser/RecoveryFlow.h"
#include "ui/browser/ResultTreesPane.h"
#include "ui/kit/Button.h"
#include "ui/kit/Scheduler.h"
#include "ui/kit/Window.h"
#include "ui/windows/KXScanEndSaveWindowController.h"
#include "ui/windows/KXShowScanProgressWindowController.h"
#include "uisupport/UiTest.h"

namespace {

using browsertest::ModalScript;
using browsertest::ResultTrees;
using browsertest::VolumeRow;
using windows::KXShowScanProgressWindowController;
using testsupport::FakeUIController;
using Face = KXShowScanProgressWindowController::Face;
namespace notify = ui_notification;

// Counts the lines that begin with prefix: rfind starting at position 0 can only match at the very
// start. For example, "ui:DoRecovery" matches "ui:DoRecovery(/tmp/x)" but not "x ui:DoRecovery".
// An empty prefix counts every line.
int CountOf(const std::vector<std::string>& lines, const std::string& prefix) {
    return int(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}

// Each test starts from a window whose scan has ended, with the four trees filled, 2^40 bytes
// free, 1000 bytes ticked and an empty call log. The members are destroyed in reverse order, and
// TearDown drops the window first, so it goes while the fake is still installed.
class RecoveryStartTest : public testing::Test {
protected:
    // Build must come before ListFiles, because ListFiles keys the fake's file lists by the node
    // objects that Build creates.
    void SetUp() override {
        trees.Build();
        trees.ListFiles(fake);
        window = std::make_unique<KXDeletailWindowController>();
        window->startScan({VolumeRow("sdb1", 0), "/dev/sdb", 1, 0});
        clock.advance(0.3);
        uitest::ProcessEvents();
        fake.SetScanState(false, false);
        // The arrays are filled before the scan value is posted, so the window finds them ready
        // when it handles the notification, as it does in the application.
        trees.FillWindow(*window);
        fake.Post(notify::kNormalScanValue);
        uitest::ProcessEvents();
        // 2^40 free bytes is far above the 1050 that 1000 ticked bytes need, so the space check
        // passes unless a test lowers it.
        fake.SetFreeSpace(u64(1) << 40);
        fake.SetSelection(3, 1000);
        // Cleared last, so tests count only the calls they cause themselves.
        fake.Calls().Clear();
    }
    void TearDown() override { window.reset(); }

    // Presses the recovery button; the sheet answers with folder (Cancel when empty).
    void Press(const std::string& folder) {
        // The responder answers the next panel from its queue. Cancel with no paths stands for an
        // empty folder.
        if (folder.empty()) {
            responder.panelAnswers.push_back({kit::kPanelCancelButton, {}});
        } else {
            responder.panelAnswers.push_back({kit::kPanelOKButton, {QString::fromStdString(folder)}});
        }
        // Enabled first because an earlier press can leave the button disabled, and Qt delivers no
        // click to a disabled widget.
        window->layout().recoveryButton->setEnabled(true);
        QTest::mouseClick(window->layout().recoveryButton, Qt::LeftButton);
        // Lets queued work from the click, such as the sheet's answer and the checks, run before
        // the caller inspects the results.
        uitest::ProcessEvents();
    }

    // Lines look like "ui:DoRecovery(<folder>)", so callers count them by prefix.
    std::vector<std::string> Calls() { return fake.Calls().Lines(); }
    int Count(const std::string& prefix) { return CountOf(Calls(), prefix); }
    void SetRecovery(const FakeUIController::RecoveryState& state) { fake.SetRecoveryState(state); }
    // The fake answers the window's queries with whatever state SetRecovery stored last.
    void PostRecovery() {
        fake.Post(notify::kDoRecovery);
        uitest::ProcessEvents();
    }
    // Null whenever no progress window is open.
    KXShowScanProgressWindowController* progress() { return window->recoveryFlow().recoveryProgressWindow(); }
    // Presses the recovery button into the destination and delivers the recovery's first
    // notification, script driving the modal runs that follow until they have all ended.
    void RecoverWith(ModalScript& script) {
        // The script's first timer is queued before the click, so it is already pending when a
        // modal run starts and is served inside that run. Without it, control would not come back
        // to the test until the run ended.
        script.start();
        Press(destination.str());
        PostRecovery();
        script.finish();
        // Every modal run opened by the recovery must have been left.
        EXPECT_EQ(Depth(), 0u);
    }
    static size_t Depth() { return kit::Application::shared().modalDepth(); }

    kit::ScopedManualClock clock;
    browsertest::ScopedMainThreadQueue queue;
    FakeUIController fake;
    // Installs the fake as the controller for the fixture's lifetime. It is declared after fake,
    // so it is destroyed before fake.
    testsupport::ScopedUIController installed{&fake};
    uitest::ScriptedResponder responder;
    ResultTrees trees;
    testsupport::TempDir destination;
    std::unique_ptr<KXDeletailWindowController> window;
};

// --- The destination ---

TEST_F(RecoveryStartTest, TheDestinationChecksRunInOrderWithTheirAlerts) {
    // This path is never created, so the write check fails on it.
    const std::string missing = (destination / "not-there").string();
    const std::string readOnly = (destination / "read-only").string();
    ::mkdir(readOnly.c_str(), 0555);
    // free uses nullopt to stand for free space that cannot be read; alert holds the exact alert
    // text expected.
    struct Case {
        const char* what;
        std::string folder;
        bool sameDevice;
        u64 ticked;
        std::optional<u64> free;
        const char* alert;  // null: the recovery starts
    };
    // The need is ticked × 105 / 100 with integer division, and free space must be strictly
    // larger. For 1000 ticked, the need is 1050: 1050 is refused and 1051 starts. For 99 ticked,
    // 10395 / 100 = 103: 103 is refused and 104 starts. Zero ticked with zero free is still
    // refused. The all-ones case expects the alert, so a need that wrapped around in 64 bits would
    // show up as a started recovery.
    std::vector<Case> cases = {
        {"a folder that does not exist", missing, false, 1000, 1 << 20, "The folder cannot be written"},
        {"on the scanned device", destination.str(), true, 1000, 1 << 20, "The folder is on the scanned disk"},
        {"exactly 105 %", destination.str(), false, 1000, 1050, "Not enough free space"},
        {"one byte more", destination.str(), false, 1000, 1051, nullptr},
        {"105 % integer-divided (99 -> 103)", destination.str(), false, 99, 103, "Not enough free space"},
        {"one byte above the truncated need", destination.str(), false, 99, 104, nullptr},
        {"nothing ticked on a full volume", destination.str(), false, 0, 0, "Not enough free space"},
        {"free space unreadable", destination.str(), false, 0, std::nullopt, "Not enough free space"},
        {"the largest count does not overflow", destination.str(), false, ~u64(0), ~u64(0), "Not enough free space"},
    };
    // The write test is the kernel's: root writes into a read-only folder.
    if (::geteuid() != 0) cases.insert(cases.begin(), {"a read-only folder", readOnly, false, 1000, 1 << 20, "The folder cannot be written"});
    // All cases share one window, so the call log and the asked alerts are cleared for each case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake.Calls().Clear();
        responder.alertsAsked.clear();
        fake.SetSameDevice(c.sameDevice);
        fake.SetSelection(1, c.ticked);
        fake.SetFreeSpace(c.free);
        Press(c.folder);
        // DoRecovery is reached exactly once when every check passes, and never after an alert.
        EXPECT_EQ(Count("ui:DoRecovery"), c.alert ? 0 : 1);
        if (c.alert) {
            ASSERT_EQ(responder.alertsAsked.size(), 1u);
            EXPECT_EQ(responder.alertsAsked.front().toStdString(), c.alert);
        } else {
            EXPECT_TRUE(responder.alertsAsked.empty());
            // The call carries the folder that the sheet answered.
            EXPECT_EQ(fake.Calls().Calls("DoRecovery").front(), "ui:DoRecovery(" + c.folder + ")");
        }
        // The checks stop at the first that fails.
        const bool writable = ::access(c.folder.c_str(), W_OK) == 0;
        // Writability is read from the kernel rather than from the case, so the expected calls
        // also hold when root can write to the read-only folder.
        EXPECT_EQ(Count("ui:IsRecoveryToSameDevice"), writable ? 1 : 0);
        EXPECT_EQ(Count("ui:GetFreeSpace"), writable && !c.sameDevice ? 1 : 0);
        // The button comes back enabled whether the recovery started or was refused.
        EXPECT_TRUE(window->layout().recoveryButton->isEnabled());
        // The chosen path is stored even when a check refuses it.
        EXPECT_EQ(window->recoveryFlow().recoverySavePathStr(), c.folder);
    }
    ::chmod(readOnly.c_str(), 0755);
}

TEST_F(RecoveryStartTest, TheScannedDeviceIsRefusedAndTheSheetReopensHalfASecondLater) {
    fake.SetSameDevice(true);
    Press(destination.str());
    ASSERT_EQ(responder.alertsAsked.size(), 1u);
    EXPECT_EQ(responder.panelsAsked.size(), 1u);
    EXPECT_EQ(Count("ui:DoRecovery"), 0) << "the alert offers no way to recover there";
    // The reopen is timed on the manual clock. At 0.49 s the panel count is still 1, and at 0.50 s
    // it reaches 2, so the delay is exactly half a second.
    clock.advance(0.49);
    uitest::ProcessEvents();
    EXPECT_EQ(responder.panelsAsked.size(), 1u);
    // The reopened sheet is cancelled (the responder's empty queue).
    clock.advance(0.01);
    uitest::ProcessEvents();
    EXPECT_EQ(responder.panelsAsked.size(), 2u);
    EXPECT_EQ(Count("ui:DoRecovery"), 0);
    EXPECT_TRUE(window->layout().recoveryButton->isEnabled());
}

TEST_F(RecoveryStartTest, TheNoSpaceAlertStillOffersToStartAnyway) {
    fake.SetFreeSpace(10);
    // With 10 bytes free against a need of 1050, the default answer leaves the recovery unstarted.
    // The alternate answer, given on the second press, starts it anyway.
    responder.alertAnswers = {kit::kAlertDefaultReturn};
    Press(destination.str());
    EXPECT_EQ(Count("ui:DoRecovery"), 0);
    responder.alertAnswers = {kit::kAlertAlternateReturn};
    Press(destination.str());
    EXPECT_EQ(Count("ui:DoRecovery"), 1);
}

TEST_F(RecoveryStartTest, ACancelledSheetEnablesTheButtonAndItsFrameIsKept) {
    const kit::Rect frame = window->window()->frame();
    // A width of 0 means no frame is kept before the first sheet.
    EXPECT_EQ(window->recoveryFlow().recoverySheetFrame().size.width, 0);
    Press("");
    EXPECT_TRUE(window->layout().recoveryButton->isEnabled());
    // A cancelled sheet never asks for the size of the selection.
    EXPECT_EQ(Count("ui:GetSelectedFilesAmout"), 0);
    const kit::Rect kept = window->recoveryFlow().recoverySheetFrame();
    EXPECT_EQ(kept.origin.x, frame.origin.x);
    EXPECT_EQ(kept.origin.y, frame.origin.y);
    EXPECT_EQ(kept.size.width, frame.size.width);
    // The kept frame is the window's frame with 75 taken from its height.
    EXPECT_EQ(kept.size.height, frame.size.height - 75);
    // The window moves; the next sheet keeps the frame of the last.
    window->window()->setFrame(kit::MakeRect(frame.origin.x + 40, frame.origin.y, frame.size.width + 100, frame.size.height));
    Press("");
    // After the window is moved 40 to the right and widened by 100, the kept frame still holds, so
    // the next sheet ignores the window's new frame.
    EXPECT_EQ(window->recoveryFlow().recoverySheetFrame().size.width, kept.size.width);
    EXPECT_EQ(window->recoveryFlow().recoverySheetFrame().origin.x, kept.origin.x);
}

// The sheet itself (no responder): it opens at the kept frame, and the next one opens where the user
// left the last, moved and resized, whatever the answer.
TEST_F(RecoveryStartTest, TheSheetOpensWhereTheLastOneWasLeft) {
    // Without a responder the real QFileDialog shows. Restore's destructor puts the responder back
    // on every exit from the test body, including a failed ASSERT.
    kit::SetModalResponder(nullptr);
    struct Restore {
        uitest::ScriptedResponder* responder;
        ~Restore() { kit::SetModalResponder(responder); }
    } restore{&responder};
    // Returns the first visible file dialog among the window's children, or null when none is
    // shown.
    auto shownSheet = [&]() -> QFileDialog* {
        for (QFileDialog* dialog : window->window()->findChildren<QFileDialog*>())
            if (dialog->isVisible()) return dialog;
        return nullptr;
    };
    // Within the screen, where the platform puts a sheet where it is asked to.
    window->window()->setFrame(kit::MakeRect(60, 40, 720, 520));
    // The frame is read back after setFrame and is not taken from the requested rect.
    const kit::Rect frame = window->window()->frame();
    window->layout().recoveryButton->setEnabled(true);
    QTest::mouseClick(window->layout().recoveryButton, Qt::LeftButton);
    uitest::ProcessEvents();
    QFileDialog* sheet = shownSheet();
    ASSERT_NE(sheet, nullptr);
    // The button stays disabled while the sheet is open.
    EXPECT_FALSE(window->layout().recoveryButton->isEnabled());
    EXPECT_EQ(kit::Window::ScreenFrame(sheet->geometry()),
              kit::MakeRect(frame.x(), frame.y(), frame.width(), frame.height() - 75));

    // Moved 30 right and 20 down, and shrunk by 60 in width and 120 in height.
    const kit::Rect moved = kit::MakeRect(frame.x() + 30, frame.y() + 20, frame.width() - 60, frame.height() - 120);
    sheet->setGeometry(kit::Window::ScreenGeometry(moved));
    // Rejecting the dialog is the user's Cancel, so this checks that the frame is kept whatever
    // the answer.
    sheet->reject();
    uitest::ProcessEvents();
    EXPECT_TRUE(window->layout().recoveryButton->isEnabled());
    EXPECT_EQ(window->recoveryFlow().recoverySheetFrame(), moved);
    EXPECT_EQ(Count("ui:GetSelectedFilesAmout"), 0);

    // No setEnabled is needed here, because the rejected sheet has already re-enabled the button.
    QTest::mouseClick(window->layout().recoveryButton, Qt::LeftButton);
    uitest::ProcessEvents();
    sheet = shownSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(kit::Window::ScreenFrame(sheet->geometry()), moved);
    sheet->reject();
    uitest::ProcessEvents();
    EXPECT_EQ(window->recoveryFlow().recoverySheetFrame(), moved);
}

TEST_F(RecoveryStartTest, TheShownTreesRootsGoToTheRecovery) {
    struct Case {
        const char* what;
        std::function<void()> show;
        // A pointer to the window's own array, so the check below compares addresses and not
        // contents.
        IUIController::TreeArray* roots;
    };
    const Case cases[] = {
        {"type", [&] { window->trees().selectTab(ResultTreesPane::kTypeTree); },
         &window->trees().roots(ResultTreesPane::kTypeTree)},
        {"created", [&] { window->trees().selectTab(ResultTreesPane::kCreateTree); },
         &window->trees().roots(ResultTreesPane::kCreateTree)},
        {"modified", [&] { window->trees().selectTab(ResultTreesPane::kModifyTree); },
         &window->trees().roots(ResultTreesPane::kModifyTree)},
        {"path", [&] { window->trees().selectTab(ResultTreesPane::kPathTree); },
         &window->trees().roots(ResultTreesPane::kPathTree)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.show();
        // Set again on every pass, before the press. The failed start ends in an alert instead of
        // a progress window.
        fake.SetRecoveryAnswer(i64(KXUIRecovery::kRecoveryRunning));  // nothing starts: no progress
        Press(destination.str());
        // The recovery is handed the very array of the selected tab, not a copy of it.
        EXPECT_EQ(fake.LastRecoveryList(), static_cast<const void*>(c.roots));
        ASSERT_FALSE(responder.alertsAsked.empty());
        EXPECT_EQ(responder.alertsAsked.back().toStdString(), "The recovery could not be started.");
    }
}

// --- The progress window ---

TEST_F(RecoveryStartTest, WaitingForRoomShowsOutOfSpaceContinueResumesOnlyAPausedRecoveryAndTheEndShowsOnce) {
    // Progress is done over total as a percentage: 100 / 1000 gives the 10.0 checked below, and
    // 700 / 1000 later gives 70.0.
    SetRecovery({true, false, 1000, 100, 0, "DCIM/IMG_1.JPG"});
    ModalScript script;
    std::vector<size_t> depths;
    // Its ready condition makes this step run inside the progress window's own modal run, at depth
    // 1.
    script.add("progress shown in a modal run", [&] {
        depths.push_back(Depth());
        EXPECT_EQ(progress()->face(), Face::Progress);
        EXPECT_DOUBLE_EQ(progress()->progressBar->doubleValue(), 10.0);
        EXPECT_EQ(progress()->scaningFileName->stringValue(), "DCIM/IMG_1.JPG");
        // The copy waits for room: the recovery pauses itself.
        SetRecovery({true, true, 1000, 400, i64(recoverycode::kWriteWait), "DCIM/IMG_2.JPG"});
        PostRecovery();
        EXPECT_EQ(progress()->face(), Face::OutOfSpace);
        EXPECT_DOUBLE_EQ(progress()->progressBar->doubleValue(), 10.0) << "no progress update on that face";
        QTest::mouseClick(progress()->noMemeryContinueButton, Qt::LeftButton);
        // Continue on a paused copy resumes it with a single pause-or-resume call.
        EXPECT_EQ(Count("ui:PauseOrResumeRecovery"), 1);
        EXPECT_FALSE(fake.IsRecoveryPaused());
        EXPECT_EQ(progress()->face(), Face::Progress);
        // Waiting again, but not paused (the copy had resumed): Continue leaves it running.
        SetRecovery({true, false, 1000, 500, i64(recoverycode::kWriteWait), "DCIM/IMG_2.JPG"});
        PostRecovery();
        EXPECT_EQ(progress()->face(), Face::OutOfSpace);
        QTest::mouseClick(progress()->noMemeryContinueButton, Qt::LeftButton);
        // Still one call: Continue sends nothing when the copy is not paused.
        EXPECT_EQ(Count("ui:PauseOrResumeRecovery"), 1);
        EXPECT_EQ(progress()->face(), Face::Progress);
        // An ordinary failure while running is counted by the recovery, not shown as out of space.
        SetRecovery({true, false, 1000, 700, i64(recoverycode::kCannotOpenDestination), "Budget.doc"});
        PostRecovery();
        EXPECT_EQ(progress()->face(), Face::Progress);
        EXPECT_DOUBLE_EQ(progress()->progressBar->doubleValue(), 70.0);
        // The end.
        FakeUIController::RecoveryState end{false, false, 1000, 1000, 0, ""};
        // 16777217 is 2^24 + 1, the first integer a single-precision float cannot hold. The exact
        // label text therefore shows the count is not rounded on its way to the label.
        end.copied = 16777217;
        end.failed = 2;
        end.skipped = 1;
        SetRecovery(end);
        PostRecovery();
    }, [&] { return progress() && Depth() == 1; });
    script.add(
        "the end window",
        [&] {
            // Depth 2, against 1 in the first step: this step's turn was queued before the first
            // step ran, so the end window's run is entered while the progress run is still on the
            // stack.
            depths.push_back(Depth());
            EXPECT_EQ(progress(), nullptr);
            EXPECT_EQ(window->recoveryFlow().scanNotEndSaceWC(), nullptr);
            EXPECT_EQ(window->recoveryFlow().scanEndSaveWC()->countsLabel->stringValue(),
                      "16777217 recovered, 2 failed, 1 skipped.");
            EXPECT_EQ(window->recoveryFlow().scanEndSaveWC()->savePathLabel->stringValue().toStdString(),
                      destination.str());
            // A late notification changes nothing.
            PostRecovery();
            // OK ends the end window's run, which lets finish() see every step done.
            QTest::mouseClick(window->recoveryFlow().scanEndSaveWC()->okButton, Qt::LeftButton);
        },
        [&] {
            return window->recoveryFlow().scanEndSaveWC() &&
                   window->recoveryFlow().scanEndSaveWC()->window()->isVisible();
        });
    RecoverWith(script);
    // One entry per step, in order, shows that each step ran exactly once and at the depth
    // expected.
    EXPECT_EQ(depths, (std::vector<size_t>{1, 2}));
    EXPECT_EQ(Depth(), 0u);
    // After the end a late notification opens nothing.
    PostRecovery();
    EXPECT_EQ(progress(), nullptr);
    EXPECT_EQ(Depth(), 0u);
    EXPECT_EQ(Count("ui:DoRecovery"), 1);
    // A recovery that ends by itself never calls stop.
    EXPECT_EQ(Count("ui:StopRecvoery"), 0);
}

// The give-up code on the final state is counted as one failure. It does not switch the progress
// window to its out-of-space face.
TEST_F(RecoveryStartTest, ARecoveryThatGaveUpForRoomEndsWithOneFailedNotTheOutOfSpaceFace) {
    SetRecovery({true, false, 1000, 100, 0, "a"});
    ModalScript script;
    script.add("ended with the give-up code", [&] {
        FakeUIController::RecoveryState end{false, false, 1000, 100, i64(recoverycode::kWriteGaveUp), ""};
        end.copied = 0;
        end.failed = 1;
        end.firstFailure = recoverycode::kWriteGaveUp;
        SetRecovery(end);
        PostRecovery();
    }, [&] { return progress() && Depth() == 1; });
    script.add(
        "the end window with 1 failed",
        [&] {
            EXPECT_EQ(window->recoveryFlow().scanEndSaveWC()->countsLabel->stringValue(),
                      "0 recovered, 1 failed, 0 skipped.");
            QTest::mouseClick(window->recoveryFlow().scanEndSaveWC()->okButton, Qt::LeftButton);
        },
        [&] { return window->recoveryFlow().scanEndSaveWC() != nullptr && Depth() == 2; });
    RecoverWith(script);
}

TEST_F(RecoveryStartTest, StopAsksNoGoesOnYesStopsAndShowsOnlyTheNotFinishedWindow) {
    SetRecovery({true, false, 1000, 250, 0, "a"});
    ModalScript script;
    script.add("stop, no, stop, yes", [&] {
        QTest::mouseClick(progress()->stopButton, Qt::LeftButton);
        EXPECT_EQ(progress()->face(), Face::StopConfirmation);
        // Stop pauses the copy while the confirmation is shown, and No resumes it, which makes two
        // pause-or-resume calls.
        EXPECT_TRUE(fake.IsRecoveryPaused());
        QTest::mouseClick(progress()->noButton, Qt::LeftButton);
        EXPECT_EQ(progress()->face(), Face::Progress);
        EXPECT_FALSE(fake.IsRecoveryPaused());
        // 250 / 1000 gives 25.0, the bar unchanged by the confirmation.
        EXPECT_DOUBLE_EQ(progress()->progressBar->doubleValue(), 25.0) << "the bar where it was";
        EXPECT_EQ(Count("ui:PauseOrResumeRecovery"), 2);
        QTest::mouseClick(progress()->stopButton, Qt::LeftButton);
        // Set before Yes, so the not-finished window reads these counts when it opens.
        FakeUIController::RecoveryState stopped{true, true, 1000, 250, 0, "a"};
        stopped.copied = 16777217;
        stopped.skipped = 4;
        SetRecovery(stopped);
        QTest::mouseClick(progress()->yesButton, Qt::LeftButton);
        EXPECT_EQ(Count("ui:StopRecvoery"), 1);
        // Yes closes the progress window at once, before any final notification arrives.
        EXPECT_EQ(progress(), nullptr);
    }, [&] { return progress() && Depth() == 1; });
    script.add(
        "the not-finished window; the final notification arrives",
        [&] {
            auto* notEnd = window->recoveryFlow().scanNotEndSaceWC();
            EXPECT_EQ(notEnd->showRecoveryNoteLabel->stringValue(),
                      "The recovery was stopped. 16777217 files were recovered into this folder:");
            EXPECT_EQ(notEnd->countsLabel->stringValue(), "0 failed, 4 skipped.");
            // The final notification comes after the stop. It must open neither the end window nor
            // a new progress window.
            FakeUIController::RecoveryState ended{false, false, 1000, 300, 0, ""};
            ended.copied = 16777218;
            SetRecovery(ended);
            PostRecovery();
            EXPECT_EQ(window->recoveryFlow().scanEndSaveWC(), nullptr);
            EXPECT_EQ(progress(), nullptr);
            QTest::mouseClick(notEnd->okButton, Qt::LeftButton);
        },
        [&] {
            return window->recoveryFlow().scanNotEndSaceWC() &&
                   window->recoveryFlow().scanNotEndSaceWC()->window()->isVisible();
        });
    RecoverWith(script);
    EXPECT_EQ(window->recoveryFlow().scanEndSaveWC(), nullptr);
    // The Yes press adds a third pause-or-resume call to the two made by Stop and No.
    EXPECT_EQ(Count("ui:PauseOrResumeRecovery"), 3);
}

TEST_F(RecoveryStartTest, ARecoveryThatEndsBeforeItsFirstNotificationStillShowsTheEndWindow) {
    // The state already reads as ended when the first notification arrives, so the flow goes
    // straight to the end window.
    FakeUIController::RecoveryState ended{false, false, 10, 10, 0, ""};
    ended.copied = 1;
    SetRecovery(ended);
    ModalScript script;
    script.add(
        "the end window without a progress window",
        [&] {
            EXPECT_EQ(progress(), nullptr);
            // With no progress run in between, the end window's run is the only one, at depth 1.
            EXPECT_EQ(Depth(), 1u);
            EXPECT_EQ(window->recoveryFlow().scanEndSaveWC()->countsLabel->stringValue(),
                      "1 recovered, 0 failed, 0 skipped.");
            QTest::mouseClick(window->recoveryFlow().scanEndSaveWC()->okButton, Qt::LeftButton);
        },
        [&] {
            return window->recoveryFlow().scanEndSaveWC() &&
                   window->recoveryFlow().scanEndSaveWC()->window()->isVisible();
        });
    RecoverWith(script);
}

}  // namespace
