/*
 * Drives the offscreen Qt application for the ui suites: it shows windows and pumps queued events,
 * absorbs a pending application quit so later loops still run, renders widgets to images, answers
 * the kit's modal questions from queues, and runs child programs away from the session bus under a
 * time limit.
 */
#include "uisupport/UiTest.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QProcess>
#include <QtTest/QTest>

namespace uitest {

bool ShowAndActivate(QWidget* window) {
    window->show();
    window->raise();
    window->activateWindow();
    // False when Qt has not reported the window active within 2000 ms.
    return QTest::qWaitForWindowActive(window, 2000);
}

void ProcessEvents() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

bool TakeQuit() {
    QCoreApplication::sendPostedEvents();
    // A loop returns -1 at once when the application was told to exit outside QCoreApplication::exec,
    // the exit's code when told during it, and 1 when only the timer ends it.
    QEventLoop probe;
    QTimer end;
    end.setSingleShot(true);
    // The 0-ms timer ends the probe with 1 only if no pending exit made exec return first.
    QObject::connect(&end, &QTimer::timeout, &probe, [&probe] { probe.exit(1); });
    end.start(0);
    if (probe.exec() == 1) return false;
    // The application's own loop clears the exit when it starts and when it returns.
    QTimer leave;
    leave.setSingleShot(true);
    // This queued exit ends the exec below right after it starts, so the call returns with no exit
    // still pending.
    QObject::connect(&leave, &QTimer::timeout, [] { QCoreApplication::exit(0); });
    leave.start(0);
    QCoreApplication::exec();
    return true;
}

QImage Render(QWidget* widget) {
    // Without the window background that grab() would put under a child widget.
    QImage image(widget->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    // Converting out of the premultiplied format lets pixel reads give straight colour values
    // where alpha is partial.
    return image.convertToFormat(QImage::Format_ARGB32);
}

std::string Rgb(const QColor& color) {
    return "(" + std::to_string(color.red()) + "," + std::to_string(color.green()) + "," +
           std::to_string(color.blue()) + " a" + std::to_string(color.alpha()) + ")";
}

int ScriptedResponder::answerAlert(const kit::Alert& alert) {
    // The question is recorded before answering, so a defaulted answer still shows in the record.
    alertsAsked.push_back(alert.messageText());
    alertDetails.push_back(alert.informativeText());
    if (alertAnswers.empty()) return kit::kAlertDefaultReturn;
    const int answer = alertAnswers.front();
    alertAnswers.pop_front();
    return answer;
}

kit::PanelAnswer ScriptedResponder::answerPanel(const kit::SavePanel& panel) {
    panelsAsked.push_back(panel.title());
    if (panelAnswers.empty()) return {};
    kit::PanelAnswer answer = panelAnswers.front();
    panelAnswers.pop_front();
    return answer;
}

std::optional<int> ScriptedResponder::answerSheet(const kit::Window&) {
    // Sheets are not recorded; nullopt leaves the sheet shown.
    if (sheetAnswers.empty()) return std::nullopt;
    const int answer = sheetAnswers.front();
    sheetAnswers.pop_front();
    return answer;
}

ProgramRun RunProgram(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment) {
    // The copy leaves the caller's environment as it was while the bus address is overridden.
    QProcessEnvironment isolated = environment;
    isolated.insert("DBUS_SESSION_BUS_ADDRESS", kNoSessionBus);
    QProcess process;
    process.setProcessEnvironment(isolated);
    // Merged channels make readAll return standard output and error together in one stream.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    ProgramRun run;
    // On timeout the process is killed and reaped, and the run keeps exitCode -1 and empty output.
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        ADD_FAILURE() << program.toStdString() << " did not end";
        return run;
    }
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    run.exitCode = process.exitCode();
    run.output = QString::fromLocal8Bit(process.readAll());
    return run;
}

}  // namespace uitest
