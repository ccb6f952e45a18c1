// The test build's driver (BRELVOX_TEST's "script=FILE"): runs a step script (StepScript.h) in the
// running program, on the main thread. It finds each step's target by its object names in the shown
// windows (NamedWidgets.h), and the main menu's items by theirs. It answers alerts, panels and sheets
// from what the script queued (an alert or panel nobody queued an answer for fails the run), acts by
// posting its clicks and keys to the event loop (so a click that opens a modal run does not stop the
// driver, whose timer turns inside that run too), and never sleeps: each wait is a condition looked at
// on a short timer until it holds or its bound runs out. It ends the program through the operations
// layer's close, after the last step or at the first failure, which it writes to standard error.
#pragma once

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "program/StepScript.h"
#include "ui/kit/Modal.h"

class IUIController;
class QWidget;

namespace testbuild {

struct BusyClock;

class TestDriver : public kit::ModalResponder {
public:
    // The exit code of a run whose step failed.
    static constexpr int kStepFailed = 3;

    // controller: the operations layer, which closes the program and says whether a scan runs.
    TestDriver(std::vector<Step> steps, IUIController& controller);
    ~TestDriver() override;
    TestDriver(const TestDriver&) = delete;
    TestDriver& operator=(const TestDriver&) = delete;

    // Starts the steps (call once the first window shows).
    void start();
    // 0 while every step so far went well, kStepFailed after a failure.
    int exitCode() const { return m_exitCode; }

    int answerAlert(const kit::Alert& alert) override;
    kit::PanelAnswer answerPanel(const kit::SavePanel& panel) override;
    std::optional<int> answerSheet(const kit::Window& sheet) override;

private:
    struct Place {
        QPointer<QWidget> widget;
        QPoint point;
        bool ready = false;  // shown, taking clicks, and the row exists
    };

    void tick();
    // Runs the current step once: true when it is done, false to look again on the next tick.
    bool attempt(const Step& step);
    void fail(const std::string& why);
    void finish();
    QWidget* widgetOf(const Target& target);
    Place placeOf(const Target& target);
    bool inState(const std::string& state, const Target& target);
    bool dumpView(QWidget* view, const std::string& file);
    bool dumpWindow(QWidget* window, const std::string& file);
    bool dumpFiles(QWidget* outline, QWidget* list, const std::string& file);
    // Listens for the notification a wait step names (and, with its device, only for that device's).
    void observe(const Step& step);
    void stopObserving();

    std::vector<Step> m_steps;
    IUIController& m_controller;
    QTimer m_timer;
    size_t m_next = 0;
    bool m_stepStarted = false;
    QElapsedTimer m_stepClock;
    std::deque<int> m_alertAnswers;
    std::deque<kit::PanelAnswer> m_panelAnswers;
    std::deque<int> m_sheetAnswers;
    std::shared_ptr<std::atomic<bool>> m_posted;  // the awaited notification came
    std::shared_ptr<BusyClock> m_busy;            // the main thread's time of the last action
    QElapsedTimer m_lap;                          // since the previous "time" step
    double m_lapCpu = 0;                          // the main thread's processor seconds then
    bool m_observing = false;
    int m_tabsPressed = 0;  // tab-to: the presses so far
    std::shared_ptr<bool> m_tabDelivered;  // tab-to: the last press has been delivered
    // tab-round: the control the round started from (null before it starts), the stops so far.
    QPointer<QWidget> m_roundStart;
    bool m_roundStarted = false;
    std::string m_roundStops;
    int m_roundStop = 0;
    bool roundStop(const Step& step);
    bool m_ended = false;
    int m_exitCode = 0;
};

}  // namespace testbuild
