// Drives windows that run modal: a list of steps, each run on its own turn of whichever event loop is
// running (nested modal runs included), each waiting until its condition holds. The next step is
// queued before a step runs, so a step that enters a modal run is followed inside that run.
#pragma once

#include <gtest/gtest.h>

#include <QTimer>
#include <functional>
#include <string>
#include <vector>

#include "ui/kit/Application.h"
#include "uisupport/UiTest.h"

namespace browsertest {

class ModalScript {
public:
    struct Step {
        std::string what;
        std::function<bool()> ready;  // none: at once
        std::function<void()> run;
    };

    void add(std::string what, std::function<void()> run, std::function<bool()> ready = {}) {
        m_steps.push_back({std::move(what), std::move(ready), std::move(run)});
    }
    void start() { schedule(); }
    bool done() const { return m_next >= m_steps.size(); }
    // Turns the event loop until every step has run (or one waited in vain).
    void finish() {
        for (int turn = 0; turn < 20000 && !done() && !m_failed; ++turn) uitest::ProcessEvents();
        EXPECT_TRUE(done()) << "the script stopped before: " << (done() ? std::string() : m_steps[m_next].what);
    }

private:
    void schedule() {
        QTimer::singleShot(0, [this] { turn(); });
    }
    void turn() {
        if (done() || m_failed) return;
        Step& step = m_steps[m_next];
        if (step.ready && !step.ready()) {
            if (++m_waits > 5000) {
                m_failed = true;
                ADD_FAILURE() << "waited in vain for: " << step.what;
                abortAll();
                return;
            }
            schedule();
            return;
        }
        m_waits = 0;
        ++m_next;
        schedule();
        SCOPED_TRACE(step.what);
        step.run();
    }

    // Leaves every modal run, the innermost first, so that the test ends.
    static void abortAll() {
        if (kit::Application::shared().modalDepth() == 0) return;
        kit::Application::shared().abortModal();
        QTimer::singleShot(0, [] { abortAll(); });
    }

    std::vector<Step> m_steps;
    size_t m_next = 0;
    int m_waits = 0;
    bool m_failed = false;
};

}  // namespace browsertest
