/*
 * Implements the shared kit application. It tracks whether the Qt application is active and passes
 * each change to kit windows and the notification center. It routes modified key presses in kit
 * windows to the main menu through an application-wide event filter. It also runs nested modal
 * sessions: each run pushes a ModalLevel onto m_levels and spins its own QEventLoop. A run ends
 * through stop, stopModalWithCode, stopModalForWidget or the destruction of its widget. ModalScope
 * pushes a level that has no loop.
 */
#include "ui/kit/Application.h"

#include <QApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <algorithm>

#include "ui/kit/Menu.h"

#include "platform/foundation/NotificationCenter.h"
#include "ui/kit/Notifications.h"
#include "ui/kit/Window.h"

namespace kit {

namespace {

// Gives a key press in a kit window to the main menu first, as AppKit's key equivalents go to the
// main menu wherever the key window is.
class KeyEquivalentFilter : public QObject {
public:
    using QObject::QObject;

protected:
    // Returning true swallows the key press; every other path lets it reach its widget.
    bool eventFilter(QObject* receiver, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        auto* widget = qobject_cast<QWidget*>(receiver);
        // Key presses in widgets outside kit windows go straight to their widget.
        if (!widget || !dynamic_cast<Window*>(widget->window())) return false;
        Application& app = Application::shared();
        Menu* menu = app.mainMenu();
        if (!menu) return false;
        auto* key = static_cast<QKeyEvent*>(event);
        // Auto-repeats and presses without Control or Alt are ordinary typing, not menu shortcuts.
        if (key->isAutoRepeat() || !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) return false;
        // In a modal window only the items that work there (Quit during a recovery).
        return menu->performKeyEquivalent(key->keyCombination(), app.modalDepth() > 0);
    }
};

}  // namespace

Application& Application::shared() {
    // Created on the first call and kept until the program exits.
    static Application application;
    return application;
}

Application::Application() {
    // Seeds the last known state, so a state signal that repeats it is ignored by activeChanged.
    m_wasActive = isActive();
    QObject::connect(qApp, &QGuiApplication::applicationStateChanged, m_queue.receiver(),
                     [this](Qt::ApplicationState state) { activeChanged(state == Qt::ApplicationActive); });
}

void Application::installMainThreadQueue() {
    brelvox::foundation::NotificationCenter::Default().SetMainThreadQueue(&m_queue);
}

void Application::setMainMenu(Menu* menu) {
    m_mainMenu = menu;
    if (!m_keyEquivalents) {
        // The filter is installed once, on the first call; later calls only swap the menu it
        // reads.
        m_keyEquivalents = new KeyEquivalentFilter(m_queue.receiver());
        qApp->installEventFilter(m_keyEquivalents);
    }
}

void Application::popUpMainMenu(const QPoint& global) {
    if (m_mainMenu) m_mainMenu->popup(global);
}

bool Application::isActive() const { return QGuiApplication::applicationState() == Qt::ApplicationActive; }

void Application::activeChanged(bool active) {
    // Qt can report the same state more than once; only real changes reach windows and observers.
    if (active == m_wasActive) return;
    m_wasActive = active;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* window = dynamic_cast<Window*>(widget)) window->applicationDidChangeActive(active);
    }
    brelvox::foundation::NotificationCenter::Default().Post(
        active ? kApplicationDidBecomeActiveNotification : kApplicationDidResignActiveNotification);
}

int Application::runModalForWindow(Window* window) {
    // A null window ends at once with the abort code and shows nothing.
    if (!window) return kModalResponseAbort;
    return runModal(window, window);
}

int Application::runModalForWidget(QWidget* widget) {
    if (!widget) return kModalResponseAbort;
    // A plain widget gets a null Window, so runModal shows it through Qt instead of
    // makeKeyAndOrderFront.
    return runModal(widget, dynamic_cast<Window*>(widget));
}

int Application::runModal(QWidget* widget, Window* window) {
    QEventLoop loop;
    // The level lives on this stack frame; its address stays in m_levels only while the run lasts.
    ModalLevel level;
    level.widget = widget;
    level.window = window;
    level.loop = &loop;
    level.code = kModalResponseStop;
    m_levels.push_back(&level);
    // Whatever deletes the widget during its run ends the run.
    QObject::connect(widget, &QObject::destroyed, &loop, [this, widget] { widgetDestroyed(widget); });

    const Qt::WindowModality oldModality = widget->windowModality();
    const bool wasVisible = widget->isVisible();
    if (wasVisible) widget->hide();  // modality changes only take effect on a hidden window
    widget->setWindowModality(Qt::ApplicationModal);
    if (window) {
        window->makeKeyAndOrderFront();
    } else {
        widget->show();
        widget->raise();
        widget->activateWindow();
    }
    // A stop asked while the window was being shown ends the run before it starts.
    if (!level.stopped) loop.exec(QEventLoop::DialogExec);

    // Found by address rather than popped, since a ModalScope may sit above it in m_levels.
    m_levels.erase(std::find(m_levels.begin(), m_levels.end(), &level));
    // Null when the widget was destroyed during the run, and restoring its modality would then
    // touch a deleted object.
    if (level.widget) {
        const bool visible = widget->isVisible();
        widget->hide();
        widget->setWindowModality(oldModality);
        if (visible) widget->show();
    }
    return level.code;
}

void Application::stop(ModalLevel& level, int code) {
    // Only the first stop counts, so a later call cannot replace the code.
    if (level.stopped) return;
    level.stopped = true;
    level.code = code;
    // ModalScope levels have no loop; for those, stop only records the code.
    if (level.loop) level.loop->exit(0);
}

void Application::stopModalWithCode(int code) {
    // Only the innermost level ends.
    if (!m_levels.empty()) stop(*m_levels.back(), code);
}

void Application::stopModalForWidget(const QWidget* widget, int code) {
    for (ModalLevel* level : m_levels) {
        // Every level showing this widget ends, including nested runs of the same widget.
        if (widget && level->widget == widget) stop(*level, code);
    }
}

Window* Application::modalWindow() const { return m_levels.empty() ? nullptr : m_levels.back()->window; }

QWidget* Application::modalWidget() const { return m_levels.empty() ? nullptr : m_levels.back()->widget; }

void Application::widgetDestroyed(const QWidget* widget) {
    // A modal window destroyed during its run ends the run.
    for (ModalLevel* level : m_levels) {
        if (!widget || level->widget != widget) continue;
        level->widget = nullptr;
        level->window = nullptr;
        stop(*level, kModalResponseAbort);
    }
}

// This level has no loop: it sits in m_levels until the scope ends, and stop only marks it.
Application::ModalScope::ModalScope() : m_level(new ModalLevel) { Application::shared().m_levels.push_back(m_level); }

Application::ModalScope::~ModalScope() {
    auto& levels = Application::shared().m_levels;
    levels.erase(std::find(levels.begin(), levels.end(), m_level));
    delete m_level;
}

}  // namespace kit
