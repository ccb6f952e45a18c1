// The program's composition: the real brelvox, offscreen under its test switch, names the type
// tree's roots in English with an icon each and closes with 0; in the process, the root installs the
// adapter, the kit's icon provider and decoder and the three hooks, and takes them out again.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTimer>

#include "RunBrelvox.h"
#include "bridge/Controller/KXUIController.h"
#include "bridge/Preview/IImageDecoder.h"
#include "bridge/UIController/UIControllerAdapter.h"
#include "platform/foundation/UserDefaults.h"
#include "program/TestSwitch.h"
#include "support/FakeUIController.h"
#include "ui/app/CompositionRoot.h"
#include "ui/kit/IconProvider.h"
#include "ui/kit/ImageDecoder.h"
#include "uisupport/UiTest.h"

namespace {

using brelvox::foundation::UserDefaults;
namespace defaults_key = brelvox::foundation::defaults_key;

using apptest::RunBrelvox;

// Runs the real program with the type-roots test setting, which writes one tab-separated line per
// type root to the report; the roots' numbers run 1, 2, 4 … 64, each a single bit, and each line
// carries the root's English name and its icon's type and 16x16 size.
TEST(CompositionRoot, TheProgramNamesTheSevenTypeRootsInEnglishWithAnIconEach) {
    QTemporaryDir dir;
    const QString report = dir.filePath("roots.txt");
    const uitest::ProgramRun run = RunBrelvox("type-roots=" + report);
    // The exit code is checked before the report is read, with the program's output attached so a
    // failed start shows its reason.
    ASSERT_EQ(run.exitCode, 0) << run.output.toStdString();
    QFile file(report);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "no report at " << report.toStdString();
    EXPECT_EQ(QString::fromUtf8(file.readAll()),
              "1\tDocuments\t2IconImage\t16x16\n"
              "2\tPictures\t3IconImage\t16x16\n"
              "4\tMovies\t4IconImage\t16x16\n"
              "8\tMusic\t5IconImage\t16x16\n"
              "16\tArchives\t6IconImage\t16x16\n"
              "32\tE-mail\t7IconImage\t16x16\n"
              "64\tOther\t8IconImage\t16x16\n");
}

TEST(CompositionRoot, AnUnknownTestSettingEndsTheProgramWithTwoAndSaysWhich) {
    // Settings are separated by ';'; the known type-roots setting does not save the run, since one
    // unknown name is enough to end it with 2.
    const uitest::ProgramRun run = RunBrelvox("type-roots=/dev/null;no-such-setting=1");
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(run.output.contains("unknown test setting \"no-such-setting\"")) << run.output.toStdString();
}

TEST(CompositionRoot, InstallsTheAdapterTheKitsServicesAndTheHooksAndTakesThemOutAgain) {
    testsupport::FakeUIController fake;
    // The fake is installed first so the test can check, once the root is gone, that the root puts
    // the previous controller back rather than leaving none.
    testsupport::ScopedUIController previous(&fake);
    std::vector<std::string> statistics;
    {
        // The root lives only until the closing brace, and the two lambdas are the hooks whose
        // installing and removal the test observes.
        app::CompositionRoot root({.statisticsEnd = [&] { statistics.push_back("end"); },
                                   .copyIconDataForPath = [](const std::string& path) -> std::optional<std::string> {
                                       return "icon of " + path;
                                   }});
        EXPECT_EQ(GetUIController(), &root.controller());
        EXPECT_NE(dynamic_cast<UIControllerAdapter*>(GetUIController()), nullptr);
        EXPECT_NE(dynamic_cast<kit::IconProvider*>(GetIconProvider()), nullptr);
        EXPECT_NE(dynamic_cast<kit::ImageDecoder*>(GetImageDecoder()), nullptr);
        EXPECT_EQ(volume_notifier::CopyIconDataForPath("/media/INSIDE"), "icon of /media/INSIDE");

        // The statistics end only when the user takes part.
        for (bool participate : {false, true}) {
            // SpyIDEnd is called once with participation off and once with it on, so exactly one
            // "end" shows the hook runs only for a participating user.
            ASSERT_TRUE(UserDefaults::Standard().SetBool(defaults_key::kParticipate, participate));
            KXUIController::SpyIDEnd();
        }
        // Removing the key keeps the defaults as they were before the test.
        UserDefaults::Standard().Remove(defaults_key::kParticipate);
        EXPECT_EQ(statistics, std::vector<std::string>{"end"});

        // The close leaves the event loop, a nested one included, once control is back in it.
        bool closed = false;
        int nestedEnded = -1;
        // The close is posted from inside a nested event loop, so CloseApp must end the nested
        // loop (returning 0) and then the outer one (also 0).
        QTimer::singleShot(0, [&] {
            QEventLoop nested;
            QTimer::singleShot(0, [&] { closed = root.controller().CloseApp(); });
            nestedEnded = nested.exec();
        });
        // A guard against a hang only: the close asks for code 0.
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        guard.start(60000);
        EXPECT_EQ(QApplication::exec(), 0);
        EXPECT_TRUE(closed);
        EXPECT_EQ(nestedEnded, 0);
    }
    // After the root's destruction, the previous controller is back and every service and hook it
    // installed is cleared.
    EXPECT_EQ(GetUIController(), &fake);
    EXPECT_EQ(volume_notifier::CopyIconDataForPath("/media/INSIDE"), std::nullopt);
    EXPECT_EQ(GetIconProvider(), nullptr);
    EXPECT_EQ(GetImageDecoder(), nullptr);
    // No hook is left behind: a close now calls nothing of the root's.
    ASSERT_TRUE(UserDefaults::Standard().SetBool(defaults_key::kParticipate, true));
    KXUIController::SpyIDEnd();
    UserDefaults::Standard().Remove(defaults_key::kParticipate);
    EXPECT_EQ(statistics, std::vector<std::string>{"end"});
}

TEST(TestSwitch, SettingsAreReadAndUnknownNamesRefused) {
    struct Case {
        std::string value;
        bool valid;
        std::optional<std::string> typeRoots;
    };
    // Parts are split at ';', spaces around names and values are trimmed, empty parts are skipped,
    // a bare name has an empty value, a later value replaces an earlier one, names are
    // case-sensitive, and any unknown or empty name refuses the whole value.
    const Case cases[] = {
        {"", true, std::nullopt},
        {" ; ;", true, std::nullopt},
        {"type-roots=/tmp/a b.txt", true, "/tmp/a b.txt"},
        {" type-roots = /tmp/r.txt ;", true, "/tmp/r.txt"},
        {"type-roots", true, ""},
        {"type-roots=/a;type-roots=/b", true, "/b"},
        {"kernel-roots=/k;watch-devices;script=/s", true, std::nullopt},
        {"type-roots=/a;quit-now", false, std::nullopt},
        {"=x", false, std::nullopt},
        {"TYPE-ROOTS=/a", false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        std::string error;
        const auto settings = testbuild::TestSwitch::Parse(c.value, &error);
        // On refusal Parse returns no settings and fills error, which is printed if validity
        // differs.
        ASSERT_EQ(settings.has_value(), c.valid) << error;
        if (!settings) {
            EXPECT_NE(error.find("unknown test setting"), std::string::npos);
            continue;
        }
        // value and has must agree: a case expecting no type-roots must see neither a value nor
        // the name.
        EXPECT_EQ(settings->value("type-roots"), c.typeRoots);
        EXPECT_EQ(settings->has("type-roots"), c.typeRoots.has_value());
    }
}

}  // namespace
