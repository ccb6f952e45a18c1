// The About window: the product's name and version, a link only where an address is configured;
// its bar's close button closes at once and ends the modal run, a close request fades on the kit's
// clock first.
#include <gtest/gtest.h>

#include <QTest>
#include <QTimer>

#include "ui/controls/TCImageWindow.h"
#include "ui/controls/TCWindowButton.h"
#include "ui/kit/Application.h"
#include "ui/kit/Scheduler.h"
#include "ui/shell/ShellSandbox.h"
#include "ui/windows/KXAboutWindowController.h"
#include "uisupport/FakeServices.h"
#include "uisupport/UiTest.h"

namespace {

using windows::KXAboutWindowController;

// RegisterNib runs once before either controller below is built, so both the unconfigured and the
// configured window load from it.
TEST(AboutWindow, ShowsTheNameTheVersionAndALinkOnlyWhereAnAddressIsConfigured) {
    KXAboutWindowController::RegisterNib();
    {
        // This sandbox configures no AboutURL, so the link and the line drawn under it must both
        // stay hidden.
        shelltest::ShellSandbox sandbox;
        // The inner scope ends this controller and its sandbox before the second, configured
        // sandbox is made.
        KXAboutWindowController about;
        ASSERT_NE(about.window(), nullptr);
        EXPECT_EQ(about.nameLabel->stringValue(), "Brelvox");
        EXPECT_EQ(about.versionLabel->stringValue(), "Version 0.1.0");
        EXPECT_EQ(about.titleLabel->stringValue(), "Brelvox");
        EXPECT_TRUE(about.aboutlink->isHidden());
        EXPECT_TRUE(about.aboutlinkLine->isHidden());
    }
    // The second sandbox gives an AboutURL among the "en" strings, which is what makes the link
    // show.
    shelltest::ShellSandbox sandbox({{"en", {{"AboutURL", "https://brelvox.invalid/about"}}}});
    // The recording opener collects each address it is asked to open, so the link's action can be
    // checked without opening anything.
    uitest::RecordingUrlOpener opener;
    KXAboutWindowController about;
    // The window is shown and activated so that the link and its line have laid-out frames to
    // compare.
    ASSERT_TRUE(uitest::ShowAndActivate(about.window()));
    EXPECT_FALSE(about.aboutlink->isHidden());
    EXPECT_EQ(about.aboutlink->stringValue(), "Visit the Brelvox web site");
    // The line lies under the link's text, as wide as it.
    EXPECT_EQ(about.aboutlinkLine->frame().y(), about.aboutlink->frame().y() - 1);
    // Wider than 50 but narrower than the link's frame: the line follows the text's own width, not
    // the label's.
    EXPECT_GT(about.aboutlinkLine->frame().width(), 50);
    EXPECT_LT(about.aboutlinkLine->frame().width(), about.aboutlink->frame().width());
    // Calling the action directly must pass the configured address to the opener exactly once.
    about.linkButtonAction();
    EXPECT_EQ(opener.opened, std::vector<std::string>{"https://brelvox.invalid/about"});
}

TEST(AboutWindow, TheBarsCloseButtonClosesAtOnceAndEndsTheModalRun) {
    shelltest::ShellSandbox sandbox;
    KXAboutWindowController::RegisterNib();
    KXAboutWindowController about;
    // With the manual clock and scoped animations, time moves only when the test advances it, so
    // "at once" means with no advance at all.
    kit::ScopedManualClock clock;
    uitest::ScopedAnimations animations;
    bool visibleInRun = false;
    bool closedAtOnce = false;
    // A zero-delay timer fires inside the event loop that runModal starts, so these checks run
    // during the modal run.
    QTimer::singleShot(0, [&] {
        visibleInRun = about.window()->isVisible();
        about.imageWindow()->standardWindowButton(TCImageWindow::kCloseButton)->click();
        // No clock advance comes between the click and this check, so the window must already be
        // hidden.
        closedAtOnce = !about.window()->isVisible();
    });
    // runModal returns only when the window's close ends the run; if the run were never ended, the
    // test would wait here.
    about.runModal();
    EXPECT_TRUE(visibleInRun);
    EXPECT_TRUE(closedAtOnce);
    EXPECT_EQ(kit::Application::shared().modalDepth(), 0u);
}

TEST(AboutWindow, ACloseRequestFadesOnTheKitsClockThenClosesAndEndsTheRun) {
    shelltest::ShellSandbox sandbox;
    KXAboutWindowController::RegisterNib();
    KXAboutWindowController about;
    kit::ScopedManualClock clock;
    uitest::ScopedAnimations animations;
    std::vector<double> alphas;
    std::vector<bool> visible;
    QTimer::singleShot(0, [&] {
        // Advancing 0.3 lets the fade-in finish, so the first sampled alpha is a full 1.0.
        clock.advance(0.3);  // the fade in
        about.window()->performClose();
        // Samples alpha and visibility at 0, 0.1 and 0.2 after the request, then visibility once
        // more at 0.3.
        for (int step = 0; step < 3; ++step) {
            alphas.push_back(about.window()->alphaValue());
            visible.push_back(about.window()->isVisible());
            clock.advance(0.1);
        }
        visible.push_back(about.window()->isVisible());
    });
    about.runModal();
    ASSERT_EQ(alphas.size(), 3u);
    EXPECT_DOUBLE_EQ(alphas[0], 1.0);
    // After 0.1 of clock time, the fade is partway: alpha lies between 0.4 and 0.8, then drops
    // further by 0.2.
    EXPECT_GT(alphas[1], 0.4);
    EXPECT_LT(alphas[1], 0.8);
    EXPECT_LT(alphas[2], alphas[1]);
    // The window is still visible at 0, 0.1 and 0.2 and hidden by 0.3, so the close waits for the
    // fade.
    EXPECT_EQ(visible, (std::vector<bool>{true, true, true, false}));
    EXPECT_EQ(kit::Application::shared().modalDepth(), 0u);
}

}  // namespace
