// The program's test driver: its step scripts read and refused before anything runs, and the real
// brelvox offscreen with a kernel view of the test's own (a fixture image as a USB disk) driven
// through the wizard to the device page by a script; a script that cannot run ends the program with
// 2, a step that fails with 3 and says which.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>
#include <fstream>
#include <string>
#include <vector>

#include "RunBrelvox.h"
#include "engine/FATLib/FatTestSupport.h"
#include "platform/foundation/NotificationCenter.h"
#include "program/StepScript.h"
#include "program/TestDriver.h"
#include "support/FakeUIController.h"
#include "support/TempDir.h"
#include "support/UsbStick.h"
#include "ui/kit/Application.h"
#include "ui/kit/Menu.h"
#include "uisupport/UiTest.h"

namespace {

using testbuild::ParseStepScript;
using testbuild::Step;
using testbuild::StepKind;
using testbuild::TargetKind;

TEST(StepScript, ReadsEachStepWithItsTargetsTextsCodesAndBounds) {
    std::string error;
    const auto steps = ParseStepScript(
        "# a comment, then blank lines\n"
        "\n"
        "click disk.scan\n"
        "click result.path-tick:3 2.5\n"
        "key result.list space\n"
        "type result.search \"gone away\"\n"
        "answer-alert -1\n"
        "answer-panel \"/tmp/a folder\"\n"
        "answer-panel cancel\n"
        "answer-sheet 1\n"
        "wait NormalScranValue 120\n"
        "wait-for hidden result.stop 900\n"
        "grab result /tmp/r.png\n"
        "dump recovery-end /tmp/end.txt\n"
        "dump-files result.path-tree result.list /tmp/files.txt\n"
        "click \"result.type-row@jpg(\"\n"
        "time sort-name\n"
        "wait-for scanning result 60\n"
        "click result.list-header:2\n"
        "click result.list-header@Size\n"
        "quit\n",
        &error);
    ASSERT_TRUE(steps) << error;
    ASSERT_EQ(steps->size(), 19u);
    const std::vector<Step>& s = *steps;
    EXPECT_EQ(s[0].kind, StepKind::Click);
    EXPECT_EQ(s[0].line, 3);
    EXPECT_EQ(s[0].targets[0].name, "disk.scan");
    // "click disk.scan" has no bound word, so it keeps the default of 30 s.
    EXPECT_EQ(s[0].seconds, 30) << "a click waits 30 s for its control by default";
    EXPECT_EQ(s[1].targets[0].kind, TargetKind::Row);
    // The ":3" suffix makes the target a Row with index 3. The trailing "2.5" becomes the step's
    // bound in seconds, so fractional bounds are read.
    EXPECT_EQ(s[1].targets[0].row, 3);
    EXPECT_EQ(s[1].seconds, 2.5);
    EXPECT_EQ(s[2].text, "space");
    EXPECT_EQ(s[2].seconds, 30) << "a key waits for its view as a click does";
    // A quoted word keeps its inner space and loses its quotes.
    EXPECT_EQ(s[3].text, "gone away");
    EXPECT_EQ(s[4].code, -1);
    EXPECT_EQ(s[5].text, "/tmp/a folder");
    EXPECT_FALSE(s[5].cancel);
    EXPECT_TRUE(s[6].cancel);
    EXPECT_EQ(s[7].code, 1);
    // For a wait, the notification's name goes in text, not in targets. The second word is its
    // bound.
    EXPECT_EQ(s[8].text, "NormalScranValue");
    EXPECT_EQ(s[8].seconds, 120);
    EXPECT_EQ(s[9].text, "hidden");
    EXPECT_EQ(s[9].targets[0].name, "result.stop");
    EXPECT_EQ(s[9].seconds, 900);
    EXPECT_EQ(s[10].text, "/tmp/r.png");
    // A bare window name such as "recovery-end" parses to a Window target.
    EXPECT_EQ(s[11].targets[0].kind, TargetKind::Window);
    ASSERT_EQ(s[12].targets.size(), 2u);
    EXPECT_EQ(s[12].targets[1].name, "result.list");
    EXPECT_EQ(s[12].line, 15);
    EXPECT_EQ(s[13].targets[0].name, "result.type-row");
    // The "@" suffix picks a row by its text rather than by index, so row stays -1. Quoting lets
    // the text carry "(".
    EXPECT_EQ(s[13].targets[0].rowText, "jpg(");
    EXPECT_EQ(s[13].targets[0].row, -1);
    EXPECT_EQ(s[14].kind, StepKind::Time);
    EXPECT_EQ(s[14].text, "sort-name");
    EXPECT_GT(s[14].seconds, 0) << "it waits, bounded, for the main thread to be idle";
    EXPECT_EQ(s[15].text, "scanning");
    EXPECT_EQ(s[16].targets[0].kind, TargetKind::Row);
    EXPECT_EQ(s[16].targets[0].row, 2) << "the list's header cell by column";
    EXPECT_EQ(s[17].targets[0].rowText, "Size") << "or by title";
    EXPECT_EQ(s[18].kind, StepKind::Quit);
}

// A wait may name the device whose arrival or removal it waits for; reads are held and let go again.
TEST(StepScript, AWaitMayNameItsDeviceAndReadsAreHeldAndReleased) {
    std::string error;
    // The optional third word of a wait is the device node. When it is absent, device stays empty
    // and any device's notification matches.
    const auto steps = ParseStepScript("hold-reads\n"
                                       "wait RefreshDetachDevice 120 /dev/loop3\n"
                                       "wait RefreshDetachDevice 60\n"
                                       "release-reads\n",
                                       &error);
    ASSERT_TRUE(steps) << error;
    ASSERT_EQ(steps->size(), 4u);
    const std::vector<Step>& s = *steps;
    EXPECT_EQ(s[0].kind, StepKind::HoldReads);
    EXPECT_EQ(s[1].kind, StepKind::Wait);
    EXPECT_EQ(s[1].text, "RefreshDetachDevice");
    EXPECT_EQ(s[1].device, "/dev/loop3");
    EXPECT_EQ(s[1].seconds, 120);
    EXPECT_EQ(s[2].device, "") << "any device's";
    EXPECT_EQ(s[3].kind, StepKind::ReleaseReads);
}

// tab-round reads a window prefix, an absolute output path and an optional press count. With no
// count, as in the second step, the count is 40.
TEST(StepScript, ATabRoundNamesItsWindowPrefixAndMostPressesAndTheArrowsAndCtrlSpaceArePressed) {
    std::string error;
    const auto steps = ParseStepScript("tab-round main /tmp/stops 12\ntab-round result /tmp/r\npress ctrl+space\n"
                                       "press left\npress right\n",
                                       &error);
    ASSERT_TRUE(steps) << error;
    ASSERT_EQ(steps->size(), 5u);
    EXPECT_EQ((*steps)[0].kind, testbuild::StepKind::TabRound);
    EXPECT_EQ((*steps)[0].targets.at(0).name, "main");
    EXPECT_EQ((*steps)[0].text, "/tmp/stops");
    EXPECT_EQ((*steps)[0].code, 12);
    EXPECT_EQ((*steps)[1].code, 40) << "40 presses by default";
    for (size_t i = 2; i < 5; ++i) EXPECT_EQ((*steps)[i].kind, testbuild::StepKind::Press);
    EXPECT_EQ((*steps)[2].text, "ctrl+space");
}

TEST(StepScript, RefusesAScriptThatCannotRunAndNamesTheLine) {
    struct Case {
        const char* script;
        const char* error;
    };
    const Case cases[] = {
        {"", "no steps"},
        {"# only a comment\n", "no steps"},
        {"jump result\n", "line 1: unknown step \"jump\""},
        {"quit\nclick nowhere.button\n", "line 2: unknown target \"nowhere.button\""},
        {"click disk.scan 1 2\n", "\"click\" takes 1 to 2 word(s)"},
        {"quit now\n", "\"quit\" takes 0 word(s)"},
        {"time\n", "\"time\" takes 1 word(s)"},
        {"time a b\n", "\"time\" takes 1 word(s)"},
        {"click result.list-header\n", "needs a row"},
        {"menu\n", "\"menu\" takes 1 word(s)"},
        {"wait NormalScranValue\n", "\"wait\" takes 2 to 3 word(s)"},
        {"wait RefreshDetachDevice 5 loop3\n", "\"loop3\" is no device node"},
        {"wait RefreshDetachDevice 5 /dev/loop3 more\n", "\"wait\" takes 2 to 3 word(s)"},
        {"hold-reads now\n", "\"hold-reads\" takes 0 word(s)"},
        {"release-reads all\n", "\"release-reads\" takes 0 word(s)"},
        {"wait NormalScranValue 0\n", "\"0\" is no bound"},
        {"wait NormalScranValue -5\n", "is no bound"},
        {"wait NormalScranValue 3601\n", "is no bound"},
        {"wait NormalScranValue soon\n", "\"soon\" is no bound"},
        {"wait NormalScranValue 1e999\n", "is no bound"},
        {"wait-for shown result.stop nan\n", "is no bound"},
        {"wait-for open result 5\n", "unknown state \"open\""},
        {"click result.path-tick\n", "needs a row"},
        {"click result.path-tick:-1\n", "needs a row"},
        {"click result.path-tick:x\n", "needs a row"},
        {"click disk.scan:2\n", "has no rows"},
        {"click disk.scan@Scan\n", "has no rows"},
        {"click result.list-row@\n", "no row text follows"},
        {"click nowhere@x\n", "unknown target \"nowhere@x\""},
        {"click result\n", "\"result\" cannot be used here"},
        {"grab result.list /tmp/a.png\n", "cannot be used here"},
        {"grab result relative.png\n", "not an absolute path"},
        {"grab result /tmp/a.jpg\n", "saved as a .png"},
        {"dump result.list out.txt\n", "not an absolute path"},
        {"answer-panel folder\n", "not an absolute path"},
        {"answer-alert 2\n", "\"2\" is no answer code"},
        {"answer-alert yes\n", "no answer code"},
        {"key result.list f1\n", "unknown key \"f1\""},
        {"type result.search \"unclosed\n", "a quote is not closed"},
        {"dump-files result.list result.recover /tmp/f.txt\n", "cannot be used here"},
        {"tab-round result\n", "\"tab-round\" takes 2 to 3 word(s)"},
        {"tab-round result.list /tmp/stops\n", "cannot be used here"},
        {"tab-round result stops\n", "not an absolute path"},
        {"tab-round result /tmp/stops 0\n", "no answer code"},
        {"press shift+space\n", "unknown key \"shift+space\""},
    };
    // Only a substring of the error is checked, so a message may carry more text, such as the line
    // prefix, around it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        std::string error;
        EXPECT_FALSE(ParseStepScript(c.script, &error));
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

// This adapts the header's QString runner to the std::string settings built here. A settings
// string is one or more key=value pairs joined by ';'.
uitest::ProgramRun RunBrelvox(const std::string& settings) { return apptest::RunBrelvox(QString::fromStdString(settings)); }

TEST(TestDriver, AScriptThatCannotRunOrAKernelViewThatIsNoneEndsTheProgramWithTwo) {
    testsupport::TempDir dir;
    testsupport::WriteFile(dir / "bad.steps", "wait-for shown main 10\nclick disk.nothing\n");
    struct Case {
        std::string settings;
        std::string said;
    };
    const Case cases[] = {
        {"script=" + (dir / "bad.steps").string(), "line 2: unknown target \"disk.nothing\""},
        {"script=" + (dir / "missing.steps").string(), "cannot read the file"},
        {"kernel-roots=" + (dir / "no-kernel").string(), "holds no kernel view"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        const uitest::ProgramRun run = RunBrelvox(c.settings);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_TRUE(run.output.contains(QString::fromStdString(c.said))) << run.output.toStdString();
    }
}

TEST(TestDriver, AScriptDrivesTheWizardToTheDevicePageOfTheKernelViewsUsbDiskAndAFailedWaitEndsWithThree) {
    testsupport::TempDir dir;
    // The stick lays the mbr-fat16 fixture out under dir/kernel as a USB disk. Its one partition
    // starts at sector 2048 and spans 36864 sectors; the device page later lists this disk and its
    // volume.
    testsupport::UsbStick stick(dir / "kernel", fattest::Image("mbr-fat16"),
                                testsupport::UsbStick::Partition{.start = 2048, .sectors = 36864});
    const std::string devices = (dir / "devices.txt").string();
    const std::string shot = (dir / "devices.png").string();
    testsupport::WriteFile(dir / "road.steps", "wait-for shown main 60\n"
                                               "time shown\n"
                                               "click type.next\n"
                                               "time next\n"
                                               "wait-for shown disk.outline 60\n"
                                               "dump disk.outline " + devices + "\n"
                                               "grab main " + shot + "\n"
                                               "# nothing opens the end window here\n"
                                               "wait-for shown recovery-end 0.5\n"
                                               "quit\n");
    // Both settings go in one string joined by ';': the kernel view to use and the script to run.
    const uitest::ProgramRun run = RunBrelvox("kernel-roots=" + (dir / "kernel").string() +
                                              ";script=" + (dir / "road.steps").string());
    EXPECT_EQ(run.exitCode, 3) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains("test step 8 (line 9) failed: the wait ran out")) << run.output.toStdString();
    // The time steps: none before any action; after the click, how long it kept the main thread busy,
    // which lies within the lap it was taken in.
    EXPECT_TRUE(run.output.contains("brelvox: time shown lap ")) << run.output.toStdString();
    // "time shown" runs before any action, so its busy and cpu fields print -1.
    EXPECT_TRUE(run.output.contains(" busy -1.000000 cpu -1.000000")) << run.output.toStdString();
    const qsizetype at = run.output.indexOf("brelvox: time next ");
    ASSERT_GE(at, 0) << run.output.toStdString();
    // The "time next" line splits on spaces into 11 words. Words 4 and 6 are the lap's wall and
    // cpu times, and words 8 and 10 are the step's busy and cpu times.
    const QStringList words = run.output.mid(at).section('\n', 0, 0).split(' ');
    ASSERT_EQ(words.size(), 11) << words.join(' ').toStdString();
    EXPECT_EQ(words[3], "lap");
    EXPECT_EQ(words[7], "busy");
    const double lap = words[4].toDouble(), lapCpu = words[6].toDouble(), busy = words[8].toDouble(), cpu = words[10].toDouble();
    EXPECT_GE(busy, 0);
    EXPECT_GE(cpu, 0);
    // The time the click kept the main thread busy must fit inside the lap it was measured in,
    // both in wall time and in cpu time.
    EXPECT_LE(busy, lap);
    EXPECT_LE(cpu, lapCpu);
    // The steps before it ran: the device page listed the stick and its FAT16 volume.
    std::ifstream in(devices);
    std::vector<std::string> rows;
    // rfind with position 0 is a prefix test, so only lines that start with "row\t" are kept. The
    // other lines of the dump are ignored.
    for (std::string line; std::getline(in, line);)
        if (line.rfind("row\t", 0) == 0) rows.push_back(line);
    // Exactly two rows are expected: the disk, named by the stick's label, and then its FAT16
    // volume labelled INSIDE.
    ASSERT_EQ(rows.size(), 2u) << testsupport::ReadFile(devices);
    EXPECT_NE(rows[0].find("Brelvox Test Stick"), std::string::npos) << rows[0];
    EXPECT_NE(rows[1].find("INSIDE"), std::string::npos) << rows[1];
    EXPECT_NE(rows[1].find("FAT16"), std::string::npos) << rows[1];
    // QImage is null when the file is missing or cannot be read, so a non-null image shows the
    // grab wrote a readable PNG.
    EXPECT_FALSE(QImage(QString::fromStdString(shot)).isNull()) << "the grab was saved";
}

TEST(TestDriver, AMenuStepChoosesTheMainMenusItemAndAnItemThatIsNoneFailsTheRun) {
    testsupport::TempDir dir;
    // Quit through the menu: the program ends at once (no result to save), before the next wait runs out.
    testsupport::WriteFile(dir / "quit.steps", "wait-for shown main 60\nmenu exit\nwait-for shown recovery-end 600\n");
    // Choosing exit ends the program with 0 long before the 600 s wait could run out. No step is
    // reported as failed.
    const uitest::ProgramRun quit = RunBrelvox("script=" + (dir / "quit.steps").string());
    EXPECT_EQ(quit.exitCode, 0) << quit.output.toStdString();
    EXPECT_FALSE(quit.output.contains("failed")) << quit.output.toStdString();

    testsupport::WriteFile(dir / "none.steps", "wait-for shown main 60\nmenu no-such-item\n");
    const uitest::ProgramRun none = RunBrelvox("script=" + (dir / "none.steps").string());
    EXPECT_EQ(none.exitCode, 3);
    EXPECT_TRUE(none.output.contains("test step 2 (line 2) failed: the main menu has no item \"no-such-item\""))
        << none.output.toStdString();
}

// This runs in-process, with no separate program. The menu item posts its notification
// synchronously while the menu step acts, so the next wait must still catch a notification that
// arrived before it began.
TEST(TestDriver, AWaitRightAfterAStepHearsTheNotificationThatStepCausesAtOnce) {
    // The item posts its notification the moment it is chosen, before the driver looks again: a search
    // of a small result ends that fast. The driver finds it by its name in a submenu of the main menu.
    kit::Menu menu;
    auto* submenu = new kit::Menu(QStringLiteral("Actions"));
    menu.setSubmenu(submenu, menu.addItemWithTitle(QStringLiteral("Actions")));
    kit::MenuItem* item = submenu->addItemWithTitle(
        QStringLiteral("Post"), [] { brelvox::foundation::NotificationCenter::Default().Post("TestDriverPosted"); });
    // The driver looks items up by object name, so "post" is what the script names, not the title
    // "Post".
    item->setObjectName(QStringLiteral("post"));
    // The application's main menu points at this stack-local menu. It is cleared again before any
    // assertion that could return early.
    kit::Application::shared().setMainMenu(&menu);
    std::string error;
    auto steps = ParseStepScript("menu post\nwait TestDriverPosted 5\n", &error);
    ASSERT_TRUE(steps) << error;
    // The fake controller records each call. A CloseApp call marks that the driver has finished.
    testsupport::FakeUIController controller;
    testbuild::TestDriver driver(std::move(*steps), controller);
    driver.start();
    // The driver ends through CloseApp, after its last step or at a wait that ran out (5 s).
    QElapsedTimer clock;
    clock.start();
    // The loop pumps events in slices of up to 50 ms until CloseApp is seen. It gives up after 60
    // s, well beyond the script's 5 s wait.
    while (controller.Calls().Calls("CloseApp").empty() && clock.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    kit::Application::shared().setMainMenu(nullptr);
    ASSERT_FALSE(controller.Calls().Calls("CloseApp").empty()) << "the driver never ended";
    // Exit code 0 means the wait matched the notification posted during the menu step. A missed
    // notification would have run out the 5 s wait and set a failing code.
    EXPECT_EQ(driver.exitCode(), 0) << "the wait missed the notification posted as its step acted";
}

}  // namespace
