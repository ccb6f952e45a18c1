#include "program/TestDriver.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractItemView>
#include <QApplication>
#include <QEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTableView>
#include <QTreeView>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>

#include "bridge/Device/USBNotifier.h"
#include "bridge/UIController/IUIController.h"
#include "platform/foundation/NotificationCenter.h"
#include "program/NamedWidgets.h"
#include "program/ReadHold.h"
#include "ui/browser/CoverFlowPane.h"
#include "ui/browser/CoverFlowView.h"
#include "ui/browser/Photo.h"
#include "ui/controls/CNGridView.h"
#include "ui/controls/CNGridViewItem.h"
#include "ui/controls/NewButton.h"
#include "ui/kit/Image.h"
#include "ui/kit/Application.h"
#include "ui/kit/ImageView.h"
#include "ui/kit/Menu.h"
#include "ui/kit/OutlineView.h"
#include "ui/kit/TextField.h"
#include "ui/kit/Window.h"

using brelvox::foundation::NotificationCenter;

namespace testbuild {

// The main thread's time an action takes: from the event that carries it until the event loop has
// handled everything the action posted (its repaint included) and finds nothing more to do.
struct BusyClock {
    QElapsedTimer wall;
    double cpuStart = 0;
    double busy = -1;  // seconds; -1 while the action is still being measured
    double cpu = -1;
    bool done() const { return busy >= 0; }
};

namespace {

// How often the driver looks at the program.
constexpr int kTickMs = 20;
// Where in a tree row the tick box is hit: inside the 15-point hit area at the row's left.
constexpr int kTickBoxX = 7;
// The largest icon an image view shows; anything larger is a picture.
constexpr int kLargestIcon = 128;
// Where a click in a tree row falls on the row's name, past its tick box and icon.
constexpr int kNameX = 45;

QString Cleaned(QString text) {
    text.replace('\t', ' ');
    text.replace('\n', ' ');
    return text;
}

// The row-th row shown by a tree view, counted from the top with every open row's children.
QModelIndex ShownRow(QTreeView* view, int row) {
    QModelIndex index = view->model() && view->model()->rowCount() > 0 ? view->model()->index(0, 0) : QModelIndex();
    for (int i = 0; i < row && index.isValid(); ++i) index = view->indexBelow(index);
    return index;
}

// The tick box of a row's first column: "0", "1" (partly) or "2", "-" without one.
std::string TickText(const QModelIndex& index) {
    const QVariant state = index.siblingAtColumn(0).data(Qt::CheckStateRole);
    if (!state.isValid()) return "-";
    const int value = state.toInt();
    return value == Qt::Checked ? "2" : value == Qt::PartiallyChecked ? "1" : "0";
}

// The text of every column of a model row, tab-separated.
std::string RowText(const QAbstractItemModel& model, const QModelIndex& index) {
    std::string line;
    for (int column = 0; column < model.columnCount(index.parent()); ++column) {
        if (column) line += '\t';
        line +=
            Cleaned(model.index(index.row(), column, index.parent()).data(Qt::DisplayRole).toString()).toStdString();
    }
    return line;
}

std::string HeaderText(const QAbstractItemModel& model) {
    std::string line;
    for (int column = 0; column < model.columnCount(); ++column) {
        if (column) line += '\t';
        line += Cleaned(model.headerData(column, Qt::Horizontal, Qt::DisplayRole).toString()).toStdString();
    }
    return line;
}

void Visit(const QAbstractItemModel& model, const QModelIndex& parent, int depth,
           const std::function<void(const QModelIndex&, int)>& visit) {
    for (int row = 0; row < model.rowCount(parent); ++row) {
        const QModelIndex index = model.index(row, 0, parent);
        visit(index, depth);
        Visit(model, index, depth + 1, visit);
    }
}

double ThreadProcessorSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// A gap this short between posting an event at the lowest priority and its delivery means that the
// event loop had nothing else to do.
constexpr qint64 kIdleGapNs = 2'000'000;
// An action the loop never becomes idle after is measured up to here.
constexpr qint64 kLongestBusyNs = 600'000'000'000;

// Posted at the lowest priority, behind everything the action posted (repaints are posted at that
// priority too); posted again until it arrives at once, which ends the measurement at its posting.
class IdleProbe : public QObject {
public:
    explicit IdleProbe(std::shared_ptr<BusyClock> clock) : m_clock(std::move(clock)) { post(); }

protected:
    void customEvent(QEvent*) override {
        const qint64 now = m_clock->wall.nsecsElapsed();
        if (now - m_postedNs < kIdleGapNs || now > kLongestBusyNs) {
            m_clock->busy = double(m_postedNs) * 1e-9;
            m_clock->cpu = m_postedCpu - m_clock->cpuStart;
            deleteLater();
            return;
        }
        post();
    }

private:
    void post() {
        m_postedNs = m_clock->wall.nsecsElapsed();
        m_postedCpu = ThreadProcessorSeconds();
        QCoreApplication::postEvent(this, new QEvent(QEvent::User), Qt::LowEventPriority);
    }

    std::shared_ptr<BusyClock> m_clock;
    qint64 m_postedNs = 0;
    double m_postedCpu = 0;
};

// Runs action from the event loop, as an event from the user arrives, timing the main thread's work
// on it into clock.
void PostAction(const std::shared_ptr<BusyClock>& clock, std::function<void()> action) {
    QTimer::singleShot(0, qApp, [clock, action = std::move(action)] {
        clock->wall.start();
        clock->cpuStart = ThreadProcessorSeconds();
        action();
        new IdleProbe(clock);
    });
}

void PostMouseClick(const std::shared_ptr<BusyClock>& clock, QWidget* target, QPoint point) {
    QPointer<QWidget> widget(target);
    PostAction(clock, [widget, point] {
        if (!widget) return;
        const QPointF local(point);
        const QPointF global(widget->mapToGlobal(point));
        QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(widget, &press);
        if (!widget) return;
        QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(widget, &release);
    });
}

void PostKey(const std::shared_ptr<BusyClock>& clock, QWidget* target, int key, const QString& text,
             Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QPointer<QWidget> widget(target);
    PostAction(clock, [widget, key, text, modifiers] {
        if (!widget) return;
        QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
        QApplication::sendEvent(widget, &press);
        if (!widget) return;
        QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
        QApplication::sendEvent(widget, &release);
    });
}

// Where the keyboard's keys go: the control with the focus, else the active window. When the program
// has no active window (another program on the display took the focus), the window a user would click
// first is activated (the modal one, else a shown window of the program) and the keys wait for it.
QWidget* KeyboardTarget() {
    if (QWidget* focused = QApplication::focusWidget()) return focused;
    if (QWidget* active = QApplication::activeWindow()) return active;
    QWidget* wanted = kit::Application::shared().modalWindow();
    if (!wanted)
        for (QWidget* window : QApplication::topLevelWidgets())
            // Qt::Tool holds Qt::Window's bit: the window's type is compared, not its flags' bits.
            if (window->isVisible() && dynamic_cast<kit::Window*>(window) && window->windowType() != Qt::Tool)
                wanted = window;
    if (wanted) wanted->activateWindow();
    return nullptr;
}

int KeyCode(const std::string& name, QString* text, Qt::KeyboardModifiers* modifiers = nullptr) {
    if (name == "tab") {
        *text = QStringLiteral("\t");
        return Qt::Key_Tab;
    }
    if (name == "backtab") {
        if (modifiers) *modifiers = Qt::ShiftModifier;
        return Qt::Key_Backtab;
    }
    if (name == "ctrl+space") {
        if (modifiers) *modifiers = Qt::ControlModifier;
        *text = QStringLiteral(" ");
        return Qt::Key_Space;
    }
    if (name == "left") return Qt::Key_Left;
    if (name == "right") return Qt::Key_Right;
    if (name == "ctrl+q") {
        if (modifiers) *modifiers = Qt::ControlModifier;
        *text = QString(QChar(0x11));
        return Qt::Key_Q;
    }
    if (name == "space") {
        *text = QStringLiteral(" ");
        return Qt::Key_Space;
    }
    if (name == "return") {
        *text = QStringLiteral("\r");
        return Qt::Key_Return;
    }
    if (name == "escape") return Qt::Key_Escape;
    if (name == "up") return Qt::Key_Up;
    if (name == "pagedown") return Qt::Key_PageDown;
    return Qt::Key_Down;
}

bool Shown(const QWidget* widget) {
    return widget && widget->isVisible();
}

}  // namespace

TestDriver::TestDriver(std::vector<Step> steps, IUIController& controller)
    : m_steps(std::move(steps)), m_controller(controller) {
    kit::SetModalResponder(this);
    m_timer.setInterval(kTickMs);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
}

TestDriver::~TestDriver() {
    stopObserving();
    if (kit::CurrentModalResponder() == this) kit::SetModalResponder(nullptr);
}

void TestDriver::start() {
    m_lap.start();
    m_lapCpu = ThreadProcessorSeconds();
    m_timer.start();
}

void TestDriver::tick() {
    if (m_ended) return;
    if (m_next >= m_steps.size()) {
        finish();
        return;
    }
    const Step& step = m_steps[m_next];
    if (!m_stepStarted) {
        m_stepStarted = true;
        m_stepClock.start();
        // A wait right after another step already listens since that step acted.
        if (step.kind == StepKind::Wait && !m_observing) observe(step);
    }
    if (attempt(step)) {
        if (m_ended) return;
        stopObserving();
        m_stepStarted = false;
        ++m_next;
        // The step's click, key or menu choice is posted, not yet done: a wait that follows listens
        // from now on, so a notification that action causes at once is not missed.
        if (m_next < m_steps.size() && m_steps[m_next].kind == StepKind::Wait) observe(m_steps[m_next]);
        return;
    }
    if (m_ended) return;
    if (m_stepClock.elapsed() > qint64(step.seconds * 1000))
        fail("the wait ran out after " + std::to_string(step.seconds) + " s");
}

bool TestDriver::attempt(const Step& step) {
    switch (step.kind) {
        case StepKind::Click: {
            const Place place = placeOf(step.targets[0]);
            if (!place.ready) return false;
            m_busy = std::make_shared<BusyClock>();
            PostMouseClick(m_busy, place.widget, place.point);
            return true;
        }
        case StepKind::Key: {
            QWidget* widget = widgetOf(step.targets[0]);
            if (!Shown(widget)) return false;
            QString text;
            const int key = KeyCode(step.text, &text);
            m_busy = std::make_shared<BusyClock>();
            PostKey(m_busy, widget, key, text);
            return true;
        }
        case StepKind::Press: {
            QWidget* widget = KeyboardTarget();
            if (!Shown(widget)) return false;
            QString text;
            Qt::KeyboardModifiers modifiers = Qt::NoModifier;
            const int key = KeyCode(step.text, &text, &modifiers);
            m_busy = std::make_shared<BusyClock>();
            PostKey(m_busy, widget, key, text, modifiers);
            return true;
        }
        case StepKind::TabTo: {
            QWidget* wanted = widgetOf(step.targets[0]);
            if (Shown(wanted) && wanted->hasFocus()) {
                m_tabsPressed = 0;
                m_tabDelivered.reset();
                return true;
            }
            // The press before has not been delivered yet (it is posted, as a key from the keyboard is).
            if (m_tabDelivered && !*m_tabDelivered) return false;
            if (m_tabsPressed >= step.code) {
                m_tabsPressed = 0;
                m_tabDelivered.reset();
                QWidget* focused = QApplication::focusWidget();
                fail("Tab did not reach \"" + step.targets[0].name + "\" in " + std::to_string(step.code) +
                     " presses (the focus is on " +
                     (focused ? focused->metaObject()->className() + std::string(" \"") +
                                    focused->objectName().toStdString() + "\"" : std::string("nothing")) + ")");
                return false;
            }
            QWidget* widget = KeyboardTarget();
            if (!Shown(widget)) return false;
            ++m_tabsPressed;
            m_busy = std::make_shared<BusyClock>();
            PostKey(m_busy, widget, Qt::Key_Tab, QStringLiteral("\t"));
            // Delivered once the event loop has run the posted press (posted after it, so run after it).
            m_tabDelivered = std::make_shared<bool>(false);
            QTimer::singleShot(0, qApp, [delivered = m_tabDelivered] { *delivered = true; });
            return false;
        }
        case StepKind::TabRound: {
            if (m_tabDelivered && !*m_tabDelivered) return false;
            QWidget* window = widgetOf(step.targets[0]);
            QWidget* focused = QApplication::focusWidget();
            if (!m_roundStarted) {
                if (!Shown(window) || !focused || focused->window() != window) return false;
                m_roundStarted = true;
                m_roundStart = focused;
                m_roundStops.clear();
                m_roundStop = 0;
                m_tabsPressed = 0;
                m_tabDelivered.reset();
            }
            const bool back = m_tabsPressed > 0 && focused == m_roundStart;
            if (m_tabsPressed > 0 && !roundStop(step)) return false;
            if (back || m_tabsPressed >= step.code) {
                const bool wrote = bool(std::ofstream(step.text + ".txt", std::ios::binary | std::ios::trunc) << m_roundStops);
                m_roundStarted = false;
                m_tabDelivered.reset();
                const int presses = m_tabsPressed;
                m_tabsPressed = 0;
                if (!back) {
                    fail("Tab did not come back to where it started in " + std::to_string(presses) + " presses");
                    return false;
                }
                if (!wrote) fail("could not write " + step.text + ".txt");
                return true;
            }
            ++m_tabsPressed;
            m_busy = std::make_shared<BusyClock>();
            PostKey(m_busy, focused, Qt::Key_Tab, QStringLiteral("\t"));
            m_tabDelivered = std::make_shared<bool>(false);
            QTimer::singleShot(0, qApp, [delivered = m_tabDelivered] { *delivered = true; });
            return false;
        }
        case StepKind::Type: {
            auto* field = qobject_cast<QLineEdit*>(widgetOf(step.targets[0]));
            if (!Shown(field) || !field->isEnabled()) return false;
            field->setText(QString::fromStdString(step.text));
            m_busy = std::make_shared<BusyClock>();
            PostKey(m_busy, field, Qt::Key_Return, QStringLiteral("\r"));
            return true;
        }
        case StepKind::Menu: {
            kit::MenuItem* item = FindMenuItem(kit::Application::shared().mainMenu(), step.text);
            if (!item) {
                fail("the main menu has no item \"" + step.text + "\"");
                return false;
            }
            // Chosen from the event loop, as a click on it is: its action may run a modal alert.
            QPointer<kit::MenuItem> chosen(item);
            m_busy = std::make_shared<BusyClock>();
            PostAction(m_busy, [chosen] {
                if (chosen) chosen->trigger();
            });
            return true;
        }
        case StepKind::AnswerAlert:
            m_alertAnswers.push_back(step.code);
            return true;
        case StepKind::AnswerSheet:
            m_sheetAnswers.push_back(step.code);
            return true;
        case StepKind::AnswerPanel:
            if (step.cancel)
                m_panelAnswers.push_back({kit::kPanelCancelButton, {}});
            else
                m_panelAnswers.push_back({kit::kPanelOKButton, {QString::fromStdString(step.text)}});
            return true;
        case StepKind::Wait:
            return m_posted && m_posted->load();
        case StepKind::HoldReads:
            HoldReads();
            return true;
        case StepKind::ReleaseReads:
            ReleaseReads();
            return true;
        case StepKind::WaitFor:
            return inState(step.text, step.targets[0]);
        case StepKind::Grab: {
            QWidget* window = widgetOf(step.targets[0]);
            if (!Shown(window)) {
                fail("\"" + step.targets[0].name + "\" is not shown");
                return false;
            }
            if (!window->grab().save(QString::fromStdString(step.text), "PNG")) fail("could not save " + step.text);
            return true;
        }
        case StepKind::Dump: {
            QWidget* widget = widgetOf(step.targets[0]);
            if (!widget) {
                fail("\"" + step.targets[0].name + "\" does not exist");
                return false;
            }
            const bool written = step.targets[0].kind == TargetKind::Window ? dumpWindow(widget, step.text)
                                                                            : dumpView(widget, step.text);
            if (!written) fail("could not write " + step.text);
            return true;
        }
        case StepKind::DumpFiles: {
            QWidget* outline = widgetOf(step.targets[0]);
            QWidget* list = widgetOf(step.targets[1]);
            if (!outline || !list) {
                fail("the outline or the list does not exist");
                return false;
            }
            if (!dumpFiles(outline, list, step.text)) fail("could not write " + step.text);
            return true;
        }
        case StepKind::Time: {
            if (m_busy && !m_busy->done()) return false;
            const double lap = double(m_lap.nsecsElapsed()) * 1e-9;
            const double lapCpu = ThreadProcessorSeconds() - m_lapCpu;
            m_lap.start();
            m_lapCpu = ThreadProcessorSeconds();
            std::fprintf(stderr, "brelvox: time %s lap %.6f lap-cpu %.6f busy %.6f cpu %.6f\n", step.text.c_str(), lap,
                         lapCpu, m_busy ? m_busy->busy : -1.0, m_busy ? m_busy->cpu : -1.0);
            return true;
        }
        case StepKind::Quit:
            m_ended = true;
            m_timer.stop();
            m_controller.CloseApp();
            return true;
    }
    return false;
}

// One stop of a tab-round: the window's grab and the focused control's place.
bool TestDriver::roundStop(const Step& step) {
    QWidget* window = widgetOf(step.targets[0]);
    QWidget* focused = QApplication::focusWidget();
    if (!Shown(window) || !focused) {
        fail("the focus left \"" + step.targets[0].name + "\"");
        return false;
    }
    const std::string png = step.text + "-" + std::to_string(m_roundStop) + ".png";
    if (!window->grab().save(QString::fromStdString(png), "PNG")) {
        fail("could not save " + png);
        return false;
    }
    // A list draws its ring round its rows: the place is its viewport's.
    QWidget* drawn = focused;
    if (auto* area = qobject_cast<QAbstractScrollArea*>(focused)) drawn = area->viewport();
    const QPoint at = drawn->mapTo(window, QPoint(0, 0));
    m_roundStops += "stop\t" + std::to_string(m_roundStop) + '\t' + focused->objectName().toStdString() + '\t' +
                    focused->metaObject()->className() + '\t' + std::to_string(at.x()) + '\t' + std::to_string(at.y()) +
                    '\t' + std::to_string(drawn->width()) + '\t' + std::to_string(drawn->height()) + '\n';
    ++m_roundStop;
    return true;
}

void TestDriver::fail(const std::string& why) {
    if (m_ended) return;
    const Step* step = m_next < m_steps.size() ? &m_steps[m_next] : nullptr;
    std::fprintf(stderr, "brelvox: test step %zu (line %d) failed: %s\n", m_next + 1, step ? step->line : 0,
                 why.c_str());
    m_exitCode = kStepFailed;
    finish();
}

void TestDriver::finish() {
    if (m_ended) return;
    m_ended = true;
    m_timer.stop();
    stopObserving();
    m_controller.CloseApp();
}

namespace {

// Whether a posting's device records (an arrival's or a removal's) name node.
bool NamesDevice(const brelvox::foundation::Notification& note, const std::string& node) {
    if (const auto* removal = std::any_cast<usb_notifier::DetachRecord>(&note.userInfo))
        return removal->DevicePath == node;
    if (const auto* arrivals = std::any_cast<usb_notifier::AttachRecords>(&note.userInfo)) {
        for (const usb_notifier::AttachRecord& arrival : *arrivals)
            if (arrival.VolumePath == node) return true;
    }
    return false;
}

}  // namespace

void TestDriver::observe(const Step& step) {
    stopObserving();
    m_posted = std::make_shared<std::atomic<bool>>(false);
    // Posted from any thread: the handler only raises the flag the driver's timer reads.
    NotificationCenter::Default().AddObserver(
        this, step.text, nullptr, [flag = m_posted, device = step.device](const brelvox::foundation::Notification& note) {
            if (device.empty() || NamesDevice(note, device)) flag->store(true);
        });
    m_observing = true;
}

void TestDriver::stopObserving() {
    if (!m_observing) return;
    NotificationCenter::Default().RemoveObserver(this);
    m_observing = false;
}

// --- Alerts, panels and sheets ---

int TestDriver::answerAlert(const kit::Alert& alert) {
    const std::string text = alert.messageText().toStdString();
    if (m_alertAnswers.empty()) {
        fail("an alert no step answers: \"" + text + "\" (" + alert.informativeText().toStdString() + ")");
        return kit::kAlertDefaultReturn;
    }
    const int answer = m_alertAnswers.front();
    m_alertAnswers.pop_front();
    std::fprintf(stderr, "brelvox: alert \"%s\" answered %d\n", text.c_str(), answer);
    return answer;
}

kit::PanelAnswer TestDriver::answerPanel(const kit::SavePanel& panel) {
    if (m_panelAnswers.empty()) {
        fail("a panel no step answers: \"" + panel.title().toStdString() + "\"");
        return {kit::kPanelCancelButton, {}};
    }
    kit::PanelAnswer answer = m_panelAnswers.front();
    m_panelAnswers.pop_front();
    std::fprintf(stderr, "brelvox: panel \"%s\" answered %s\n", panel.title().toStdString().c_str(),
                 answer.code == kit::kPanelOKButton ? answer.paths.value(0).toStdString().c_str() : "cancel");
    return answer;
}

std::optional<int> TestDriver::answerSheet(const kit::Window&) {
    if (m_sheetAnswers.empty()) return std::nullopt;
    const int answer = m_sheetAnswers.front();
    m_sheetAnswers.pop_front();
    return answer;
}

// --- Targets ---

QWidget* TestDriver::widgetOf(const Target& target) {
    std::string ambiguity;
    QWidget* widget = FindNamed(target.path, &ambiguity);
    if (!ambiguity.empty()) fail("\"" + target.name + "\" is not one widget: " + ambiguity);
    return widget;
}

TestDriver::Place TestDriver::placeOf(const Target& target) {
    Place place;
    QWidget* widget = widgetOf(target);
    if (Shown(widget) && !widget->isEnabled() && QGuiApplication::applicationState() != Qt::ApplicationActive) {
        // A window's title bar controls are enabled only while the program is active, and another
        // program on the display may have taken the focus: a user's click activates the window first.
        widget->window()->activateWindow();
        return place;
    }
    if (!Shown(widget) || !widget->isEnabled()) return place;
    if (target.kind != TargetKind::Row) {
        place.widget = widget;
        place.point = widget->rect().center();
        place.ready = true;
        return place;
    }
    auto* view = qobject_cast<QAbstractItemView*>(widget);
    if (!view || !view->model()) return place;
    // A tree's tick boxes take no click for a moment after one: the next waits for them.
    if (target.tickBoxes && qobject_cast<QTreeView*>(view) && NewButton::clickLatched()) return place;
    if (target.click == RowClick::Header) {
        // A click in the middle of the column's header cell, by number or by title.
        auto* table = qobject_cast<QTableView*>(view);
        QHeaderView* header = table ? table->horizontalHeader() : nullptr;
        if (!header || !header->isVisible()) return place;
        int column = target.row;
        if (!target.rowText.empty()) {
            for (column = 0; column < view->model()->columnCount(); ++column)
                if (view->model()->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString() ==
                    QString::fromStdString(target.rowText))
                    break;
        }
        if (column < 0 || column >= view->model()->columnCount() || header->isSectionHidden(column)) return place;
        const int x = header->sectionViewportPosition(column) + header->sectionSize(column) / 2;
        place.point = QPoint(x, header->viewport()->height() / 2);
        if (!header->viewport()->rect().contains(place.point)) return place;
        place.widget = header->viewport();
        place.ready = true;
        return place;
    }
    QRect rect;
    // A click on the row's name chooses it; the others hit its tick box.
    const bool choose = target.click == RowClick::Choose;
    if (auto* tree = qobject_cast<QTreeView*>(view)) {
        const bool root = target.click == RowClick::RootTick;
        QModelIndex index = root ? tree->model()->index(target.row, 0) : ShownRow(tree, target.row);
        if (!target.rowText.empty()) {
            index = ShownRow(tree, 0);
            while (index.isValid() &&
                   !index.data(Qt::DisplayRole).toString().startsWith(QString::fromStdString(target.rowText)))
                index = tree->indexBelow(index);
        }
        if (!index.isValid()) return place;
        tree->scrollTo(index);
        rect = tree->visualRect(index);
        // A tick box sits at the row's left; a row is chosen by a click on its name.
        place.point = choose ? QPoint(rect.left() + kNameX, rect.center().y())
                             : QPoint(rect.left() + kTickBoxX, rect.center().y());
    } else {
        int row = target.row;
        if (!target.rowText.empty()) {
            const int name = view->model()->columnCount() > 1 ? 1 : 0;
            for (row = 0; row < view->model()->rowCount(); ++row)
                if (view->model()
                        ->index(row, name)
                        .data(Qt::DisplayRole)
                        .toString()
                        .startsWith(QString::fromStdString(target.rowText)))
                    break;
        }
        if (row < 0 || row >= view->model()->rowCount()) return place;
        // The list's tick box is its first column's cell; a row is chosen by a click on its name.
        const QModelIndex index = view->model()->index(row, choose && view->model()->columnCount() > 1 ? 1 : 0);
        view->scrollTo(index);
        rect = view->visualRect(index);
        place.point = rect.center();
    }
    if (!rect.isValid() || !view->viewport()->rect().contains(place.point)) {
        view->scrollTo(view->indexAt(place.point));
        return place;
    }
    place.widget = view->viewport();
    place.ready = true;
    return place;
}

bool TestDriver::inState(const std::string& state, const Target& target) {
    QWidget* widget = widgetOf(target);
    if (state == "scanning") return m_controller.IsScanRunning();
    if (state == "gone") return !Shown(widget);
    if (state == "hidden") return widget && !widget->isVisible();
    if (state == "enabled") return Shown(widget) && widget->isEnabled();
    if (state == "focused") return Shown(widget) && widget->hasFocus();
    if (state == "thumbnails") {
        // Every item the cover flow draws has its picture (or its type's icon) in place of the
        // placeholder.
        if (auto* flow = dynamic_cast<CoverFlowView*>(widget)) {
            CoverFlowDataSource* source = flow->dataSource();
            if (!Shown(flow) || !source || flow->itemsCount() == 0) return false;
            const uint64_t selected = flow->selectedIndex();
            const uint64_t reach = CoverFlowView::kNeighbours;
            const uint64_t first = selected > reach ? selected - reach : 0;
            const uint64_t end = std::min(flow->itemsCount(), selected + reach + 1);
            for (uint64_t index = first; index < end; ++index) {
                const Photo* photo = source->imageFlowItemAtIndex(flow, index);
                if (!photo || photo->imageUID() == QLatin1String(CoverFlowPane::kPlaceholderID) ||
                    photo->imageRepresentation().isNull())
                    return false;
            }
            return true;
        }
        // Every item the grid shows has its picture (or its type's icon) in place of "loading".
        auto* grid = dynamic_cast<CNGridView*>(widget);
        if (!Shown(grid) || grid->numberOfVisibleItems() == 0) return false;
        static const QImage loading = kit::Image::loadImage("loading");
        for (const int64_t index : grid->indexesForVisibleItems()) {
            auto* item = dynamic_cast<CNGridViewItem*>(grid->visibleItemAtIndex(index));
            if (!item || item->itemImage().isNull() || item->itemImage() == loading) return false;
        }
        return true;
    }
    if (state == "picture") {
        // Icons are at most 128 points a side; a decoded picture is larger.
        auto* view = dynamic_cast<kit::ImageView*>(widget);
        return Shown(view) && std::max(view->image().width(), view->image().height()) > kLargestIcon;
    }
    return Shown(widget);
}

// --- What views show, as text ---

bool TestDriver::dumpView(QWidget* widget, const std::string& file) {
    auto* view = qobject_cast<QAbstractItemView*>(widget);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    if (auto* grid = dynamic_cast<CNGridView*>(widget)) {
        // The items in all, then each one shown: its place, title and the size of its picture.
        out << "items\t" << grid->numberOfItems() << '\n';
        for (const int64_t index : grid->indexesForVisibleItems()) {
            auto* item = dynamic_cast<CNGridViewItem*>(grid->visibleItemAtIndex(index));
            if (!item) continue;
            out << "item\t" << index << '\t' << item->itemTitle().toStdString() << '\t' << item->itemImage().width()
                << 'x' << item->itemImage().height() << '\n';
        }
        for (const int64_t index : grid->selectedIndexes()) {
            auto* item = dynamic_cast<CNGridViewItem*>(grid->visibleItemAtIndex(index));
            out << "selected\t" << index << '\t' << (item ? item->itemTitle().toStdString() : std::string()) << '\n';
        }
        return bool(out);
    }
    if (!view || !view->model()) return bool(out);
    if (auto* tree = qobject_cast<QTreeView*>(view)) tree->expandAll();
    const QAbstractItemModel& model = *view->model();
    out << "columns\t" << HeaderText(model) << '\n';
    Visit(model, QModelIndex(), 0, [&](const QModelIndex& index, int depth) {
        out << "row\t" << depth << '\t' << TickText(index) << '\t' << RowText(model, index) << '\n';
    });
    return bool(out);
}

bool TestDriver::dumpWindow(QWidget* window, const std::string& file) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    for (QWidget* child : window->findChildren<QWidget*>()) {
        if (!child->isVisibleTo(window)) continue;
        if (auto* label = dynamic_cast<kit::Label*>(child)) {
            out << "label\t" << Cleaned(label->stringValue()).toStdString() << '\n';
        } else if (auto* plain = qobject_cast<QLabel*>(child)) {
            out << "label\t" << Cleaned(plain->text()).toStdString() << '\n';
        } else if (auto* button = qobject_cast<QAbstractButton*>(child); button && !button->text().isEmpty()) {
            out << "button\t" << Cleaned(button->text()).toStdString() << '\n';
        }
    }
    return bool(out);
}

bool TestDriver::dumpFiles(QWidget* outlineWidget, QWidget* listWidget, const std::string& file) {
    auto* outline = dynamic_cast<kit::OutlineView*>(outlineWidget);
    auto* list = qobject_cast<QAbstractItemView*>(listWidget);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!outline || !list || !out) return false;
    outline->expandAll();
    const QAbstractItemModel& folders = *outline->model();
    std::vector<QPersistentModelIndex> rows;
    Visit(folders, QModelIndex(), 0, [&](const QModelIndex& index, int) { rows.emplace_back(index); });
    bool header = false;
    for (const QPersistentModelIndex& index : rows) {
        if (!index.isValid()) continue;
        const int row = outline->rowForItem(outline->adapter().itemForIndex(index));
        if (row < 0) continue;
        // A click on the folder's name fills the list with its files.
        outline->scrollTo(index);
        const QRect rect = outline->visualRect(index);
        const QPointF at(rect.left() + kNameX, rect.center().y());
        QWidget* viewport = outline->viewport();
        QMouseEvent press(QEvent::MouseButtonPress, at, viewport->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(viewport, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, viewport->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(viewport, &release);
        const QAbstractItemModel& files = *list->model();
        if (!header) {
            out << "columns\t" << HeaderText(files) << '\n';
            header = true;
        }
        out << "folder\t" << RowText(folders, index) << '\n';
        for (int r = 0; r < files.rowCount(); ++r) {
            const QModelIndex file = files.index(r, 0);
            out << "file\t" << RowText(files, file) << '\n';
        }
    }
    return bool(out);
}

}  // namespace testbuild
