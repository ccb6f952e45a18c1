// A test with a result window over the real operations layer on a FAT fixture's stick (FatStick.h):
// the window started on the stick's one volume as the wizard starts it, run to its scan's end, and a
// search typed into its field.
#pragma once

#include <gtest/gtest.h>

#include <QTimer>
#include <QtTest/QTest>
#include <chrono>
#include <memory>

#include "FatStick.h"
#include "bridge/Utilities/UINotifications.h"
#include "support/DiskReadHook.h"
#include "ui/browser/KXDeletailWindowController.h"
#include "ui/kit/Application.h"
#include "ui/kit/SearchField.h"
#include "ui/kit/Window.h"
#include "uisupport/UiTest.h"

namespace browsertest {

class StickWindowTest : public testing::Test {
protected:
    // The window on the stick's volume, its scan (1 quick, 2 deep) started; the stick is the test's
    // own: the window goes before it.
    void Open(Stick& stick, int scanType = 1) {
        using namespace std::chrono_literals;
        t = &stick;
        stick.beforeTheSideEnds = [this] { window.reset(); };
        IUIController& controller = t->side.Controller();
        controller.initFileType();
        controller.SetRecoveryType(127);
        window = std::make_unique<KXDeletailWindowController>();
        window->startScan({t->rows[0]->children()->front(), t->rows[0]->diskPath(), scanType, 0});
        t->side.Advance(300ms);
    }
    // A deep scan of the stick whose every read is held until the clock has moved 3 s past it: on that
    // clock its tree builder publishes the files its block pass found while later reads are still held,
    // and it cannot end between two turns.
    void OpenHeldDeepScan(Stick& stick, testsupport::DiskReadHook& reads) {
        using namespace std::chrono_literals;
        stick.side.BuildersOnTheFakeClock();
        reads.HoldReads(3s);
        Open(stick, 2);
    }
    bool UntilEnded() {
        return t->side.RunUntilScanEnds() && t->side.RunUntil([&] { return window->layout().search->isEnabled(); });
    }
    // Types text and presses Return: the search starts; nothing of it is delivered yet.
    void TypeSearch(const QString& text) {
        window->layout().search->setStringValue(QString());
        QTest::keyClicks(window->layout().search, text);
        QTest::keyClick(window->layout().search, Qt::Key_Return);
    }
    // Types text, presses Return and turns until the search has ended and the window has shown it.
    bool Search(const QString& text) {
        const size_t finished = t->side.Count(ui_notification::kDoSearchFinished);
        TypeSearch(text);
        return t->side.RunUntil([&] {
            return t->side.Count(ui_notification::kDoSearchFinished) > finished &&
                   !t->side.Controller().KXGetIsSearching();
        });
    }

    // Runs the modal progress window of a save or a load with the window side turning until it ends.
    void TurnWhileModal() {
        QTimer::singleShot(0, [this] {
            modalSeen = kit::Application::shared().modalDepth() >= 1;
            t->side.RunUntil([] {
                return !kit::Application::shared().modalWindow() || !kit::Application::shared().modalWindow()->isVisible();
            });
        });
    }

    ScopedUtc utc;
    uitest::ScriptedResponder responder;
    Stick* t = nullptr;
    std::unique_ptr<KXDeletailWindowController> window;
    bool modalSeen = false;
};

}  // namespace browsertest
