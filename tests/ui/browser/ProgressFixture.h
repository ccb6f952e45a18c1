// The result window on the scriptable controller and the fake clock, for the tests of its scan
// controls and of its bar: starts a scan as the wizard does, publishes refreshes, clicks the bar's
// buttons and counts calls.
#pragma once

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "ResultTrees.h"
#include "bridge/Utilities/UINotifications.h"
#include "ui/browser/KXDeletailWindowController.h"
#include "ui/kit/Button.h"
#include "ui/kit/Scheduler.h"
#include "uisupport/UiTest.h"

namespace browsertest {

inline int CountOf(const std::vector<std::string>& lines, const std::string& line) {
    return int(std::count(lines.begin(), lines.end(), line));
}

// Index of the first line equal to line at or after from, -1 when none.
inline int IndexOf(const std::vector<std::string>& lines, const std::string& line, int from = 0) {
    for (int i = std::max(from, 0); i < int(lines.size()); ++i)
        if (lines[size_t(i)] == line) return i;
    return -1;
}

class ProgressWindowTest : public testing::Test {
protected:
    void SetUp() override {
        trees.Build();
        trees.ListFiles(fake);
        // Whole seconds start away from 0.
        clock.advance(100);
    }
    void TearDown() override { window.reset(); }

    // Makes the window for row (sdb1 of sdb) and starts the scan as the wizard does.
    void Start(int scanType = 1, int desktop = 0) {
        window = std::make_unique<KXDeletailWindowController>();
        window->setShowRootWindowHook([this] { ++homeShown; });
        window->startScan({VolumeRow("sdb1", 0), "/dev/sdb", scanType, desktop});
        clock.advance(0.3);
        uitest::ProcessEvents();
    }

    // The operations layer rebuilt the trees and posts the scan's refresh.
    void Publish() {
        trees.FillWindow(*window);
        fake.Post(ui_notification::kNormalScanValue);
        uitest::ProcessEvents();
    }

    // A scan that runs and has found files.
    void Running(double percent = 40, u64 files = 12, const std::string& remaining = "00:01:00") {
        fake.SetScanState(true, false);
        fake.SetProgress({percent, files, remaining});
    }

    // The scan has ended and its last refresh arrives.
    void End() {
        fake.SetScanState(false, false);
        Publish();
    }

    void Click(kit::Button* button) {
        ASSERT_TRUE(button);
        ASSERT_TRUE(button->isVisible()) << "a hidden button cannot be clicked";
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(5, 5));
        uitest::ProcessEvents();
    }

    std::vector<std::string> Calls() { return fake.Calls().Lines(); }

    kit::ScopedManualClock clock;
    ScopedMainThreadQueue queue;
    testsupport::FakeUIController fake;
    testsupport::ScopedUIController installed{&fake};
    uitest::ScriptedResponder responder;
    ResultTrees trees;
    std::unique_ptr<KXDeletailWindowController> window;
    int homeShown = 0;
};

}  // namespace browsertest
