/*
 * Keeps a process-wide registry from nib names to builder functions and loads controllers lazily
 * on top of it. A controller's first call to window() or view() runs loadNib once. It finds the
 * builder and runs it with the controller, which lets the builder call setWindow or setView and
 * set outlets; awakeFromNib and then the did-load hook follow. Controllers hold their window or
 * view through QPointer, so an object deleted elsewhere leaves null rather than a dangling
 * pointer.
 */
#include "ui/kit/WindowController.h"

#include <QHash>

namespace kit {

namespace {

QHash<QString, NibBuilder>& Registry() {
    // A function-local static is built on first use, so registrations made during static
    // initialisation in other files do not depend on initialisation order.
    static QHash<QString, NibBuilder> registry;
    return registry;
}

// A window or view loaded from a nib is known by the nib's name unless its builder named it.
void NameAfterNib(QWidget* loaded, const QString& nibName) {
    if (loaded && loaded->objectName().isEmpty()) loaded->setObjectName(nibName);
}

}  // namespace

void RegisterNib(const QString& name, NibBuilder builder) { Registry().insert(name, std::move(builder)); }

bool IsNibRegistered(const QString& name) { return Registry().contains(name); }

QStringList RegisteredNibNames() {
    QStringList names = Registry().keys();
    // A QHash's key order is arbitrary; sorting makes the list stable.
    names.sort();
    return names;
}

bool NibOwner::loadNib() {
    if (m_loaded) return true;
    const auto it = Registry().constFind(m_nibName);
    // A name registered with an empty builder counts as missing.
    if (it == Registry().constEnd() || !*it) {
        qWarning("kit: no nib named \"%s\"", qPrintable(m_nibName));
        return false;
    }
    // Marked loaded before the builder runs, so a nested loadNib from within the builder returns
    // true without running it again.
    m_loaded = true;
    // The builder is copied out of the registry, so a RegisterNib of the same name during the
    // build does not destroy the function that is running.
    const NibBuilder builder = *it;
    builder(*this);
    awakeFromNib();
    return true;
}

// The QPointer is null if the window was already deleted, and deleting null does nothing.
WindowController::~WindowController() { delete m_window.data(); }

Window* WindowController::window() {
    // m_triedLoad means a failed load is not retried; window() keeps returning null.
    if (!m_window && !m_triedLoad) {
        m_triedLoad = true;
        windowWillLoad();
        // windowDidLoad runs only when the builder handed over a window.
        if (loadNib() && m_window) {
            NameAfterNib(m_window, nibName());
            windowDidLoad();
        }
    }
    return m_window;
}

void WindowController::setWindow(Window* window) {
    if (window == m_window) return;
    // Handing over a different window deletes the previous one.
    delete m_window.data();
    m_window = window;
}

void WindowController::showWindow() {
    if (Window* w = window()) w->makeKeyAndOrderFront();
}

void WindowController::close() {
    if (m_window) m_window->close();
}

ViewController::~ViewController() { delete m_view.data(); }

View* ViewController::view() {
    if (!m_view && !m_triedLoad) {
        m_triedLoad = true;
        if (loadNib() && m_view) {
            NameAfterNib(m_view, nibName());
            viewDidLoad();
        }
    }
    return m_view;
}

void ViewController::setView(View* view) {
    if (view == m_view) return;
    // Handing over a different view deletes the previous one.
    delete m_view.data();
    m_view = view;
}

}  // namespace kit
