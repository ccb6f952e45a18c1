// The test build of the brelvox program, run offscreen as the launcher starts it, with the test
// switch set to settings, in a fresh settings folder.
#pragma once

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include "program/TestSwitch.h"
#include "uisupport/UiTest.h"

namespace apptest {

inline uitest::ProgramRun RunBrelvox(const QString& settings) {
    const QString program = QStringLiteral(BRELVOX_TEST_PROGRAM);
    EXPECT_TRUE(QFileInfo(program).isExecutable()) << program.toStdString();
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_CONFIG_HOME", home.path());
    env.insert("XDG_RUNTIME_DIR", home.path());
    env.insert(testbuild::TestSwitch::kVariable, settings);
    return uitest::RunProgram(program, {"en*loaderflag*"}, env);
}

}  // namespace apptest
