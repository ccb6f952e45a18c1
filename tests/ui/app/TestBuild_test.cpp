// The program a user runs carries no test code: none of the test build's switches, messages or driver
// is in it, while its test build (the same program with tests/program linked in) has each of them, so
// the check finds what it looks for.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>

namespace {

QByteArray Bytes(const char* program) {
    QFile file(QString::fromUtf8(program));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << program;
    return file.readAll();
}

TEST(TestBuild, TheProgramAUserRunsHasNoneOfTheTestBuildsSwitchesMessagesOrDriver) {
    const QByteArray program = Bytes(BRELVOX_PROGRAM);
    const QByteArray testBuild = Bytes(BRELVOX_TEST_PROGRAM);
    ASSERT_FALSE(program.isEmpty());
    ASSERT_FALSE(testBuild.isEmpty());
    // The two switches, settings, a driver's message and its class.
    for (const char* mark : {"BRELVOX_TEST", "BRELVOX_SCREENSHOT", "kernel-roots", "menu-item", "test step",
                             "TestDriver", "ParseStepScript"}) {
        SCOPED_TRACE(mark);
        EXPECT_TRUE(testBuild.contains(mark)) << "the test build lacks it: the check would find nothing";
        EXPECT_FALSE(program.contains(mark)) << "the program a user runs carries it";
    }
}

}  // namespace
