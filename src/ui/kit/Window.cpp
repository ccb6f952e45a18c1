/*
 * Implements a frameless QWidget with AppKit-style window behaviour. It converts between Qt's
 * top-down screen geometry and a y-up frame measured from the bottom of the primary screen. It
 * tracks key and main state from Qt's activation changes and reports each change to the delegate
 * and to the NotificationCenter. It keeps child windows and one attached sheet parented to the
 * window as Qt transients and moves them with it. It also sends Return and Escape to the default
 * and cancel buttons and passes close requests through the delegate. Links between sheets, parents
 * and children are plain pointers that nobody owns, so the destructor and the end and remove paths
 * clear both sides.
 */
#include "ui/kit/Window.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <algorithm>

#include "platform/foundation/NotificationCenter.h"
#include "ui/kit/Application.h"
#include "ui/kit/Button.h"
#include "ui/kit/Modal.h"
#include "ui/kit/Notifications.h"

namespace kit {

namespace {

// The window that became key last, which a window taking no key gives the activation back to.
QPointer<Window> g_keyWindow;

// When Qt reports no primary screen, a fixed rectangle still gives the frame conversions a
// reference.
QRect PrimaryScreenGeometry() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry() : QRect(0, 0, 1280, 800);
}

}  // namespace

Qt::WindowFlags Window::FlagsOf(WindowStyle style) {
    switch (style) {
        // Tool windows are frameless and never take focus.
        case WindowStyle::Tool: return Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus;
        case WindowStyle::Standard: break;
    }
    // Standard leaves the switch and gets the plain frameless top-level flags.
    return Qt::Window | Qt::FramelessWindowHint;
}

Window::Window(Size size, WindowStyle style) : QWidget(nullptr, FlagsOf(style)), m_style(style) {
    Application::shared();  // follows the application's activation for every window
    if (style == WindowStyle::Tool) {
        setAttribute(Qt::WA_TranslucentBackground);
        // Showing a tool window does not activate it, so the key window keeps the keys.
        setAttribute(Qt::WA_ShowWithoutActivating);
    }
    resize(int(size.width), int(size.height));
    // Both views start at the window's full size; the content view follows the frame view through
    // its autoresizing mask when resizeEvent resets the frame view.
    m_frameView = new View(MakeRect(0, 0, size.width, size.height));
    m_frameView->setParent(this);
    m_contentView = new View(MakeRect(0, 0, size.width, size.height));
    m_contentView->setAutoresizingMask(kViewWidthSizable | kViewHeightSizable);
    m_frameView->addSubview(m_contentView);
}

Window::~Window() {
    m_fade.reset();
    // A sheet, a child window or a parent may outlive this window: none deletes another.
    if (m_sheet) {
        // The sheet's back-pointer is cleared first, so no later path of the sheet reaches this
        // window while it is being destroyed.
        m_sheet->m_sheetParent = nullptr;
        m_sheet->hide();
        m_sheet->becomeTopLevel();
    }
    if (m_sheetParent) m_sheetParent->m_sheet = nullptr;
    // Iterates over a copy, because removeChildWindow erases from m_children.
    for (Window* child : std::vector<Window*>(m_children)) removeChildWindow(child);
    if (m_parentWindow) m_parentWindow->removeChildWindow(this);
    Application::shared().widgetDestroyed(this);
}

void Window::becomeTopLevel() {
    if (parentWidget()) setParent(nullptr, FlagsOf(m_style));
}

void Window::addChildWindow(Window* child) {
    // Ignores null, itself, a window that is already its child and a window serving as a sheet; a
    // child of another window is taken over from that window.
    if (!child || child == this || child->m_parentWindow == this || child->m_sheetParent) return;
    if (child->m_parentWindow) child->m_parentWindow->removeChildWindow(child);
    // A window with a parent widget is the parent's transient: the window system keeps it above.
    const QRect place = child->geometry();
    const bool visible = child->isVisible();
    // setParent hides the widget and changes its flags, so its geometry and visibility are saved
    // before the call and restored after it.
    child->setParent(this, FlagsOf(child->m_style));
    child->setGeometry(place);
    if (visible) child->orderFront();
    child->m_parentWindow = this;
    m_children.push_back(child);
    // Resets the base position, so moveChildWindows measures later moves from here.
    m_lastPosition = pos();
}

void Window::removeChildWindow(Window* child) {
    const auto it = std::find(m_children.begin(), m_children.end(), child);
    if (it == m_children.end()) return;
    m_children.erase(it);
    child->m_parentWindow = nullptr;
    const QRect place = child->geometry();
    const bool visible = child->isVisible();
    child->becomeTopLevel();
    child->setGeometry(place);
    if (visible) child->orderFront();
}

void Window::moveChildWindows() {
    // Example: the window moves from (100, 100) to (130, 90), so the delta is (30, -10) and every
    // child moves by the same amount.
    const QPoint delta = pos() - m_lastPosition;
    m_lastPosition = pos();
    if (delta.isNull()) return;
    for (Window* child : m_children) child->move(child->pos() + delta);
}

void Window::raiseChildWindows() {
    for (Window* child : m_children) {
        if (child->isVisible()) child->raise();
    }
}

Rect Window::frame() const {
    return ScreenFrame(geometry());
}

Rect Window::ScreenFrame(const QRect& g) {
    const QRect screen = PrimaryScreenGeometry();
    // Flips y: on a screen at (0, 0, 1440, 900), a geometry with y 100 and height 200 gives a
    // frame y of 900 - 100 - 200 = 600.
    return MakeRect(g.x() - screen.x(), screen.y() + screen.height() - g.y() - g.height(), g.width(), g.height());
}

QRect Window::ScreenGeometry(const Rect& frame) {
    return QRect(ScreenTopLeft(frame), QSize(int(RoundHalfAway(frame.width())), int(RoundHalfAway(frame.height()))));
}

QPoint Window::ScreenTopLeft(const Rect& frame) {
    const QRect screen = PrimaryScreenGeometry();
    // The inverse: a frame with maxY 800 gets a Qt top of 900 - 800 = 100 on that screen.
    return QPoint(screen.x() + int(RoundHalfAway(frame.x())),
                  screen.y() + screen.height() - int(RoundHalfAway(frame.maxY())));
}

void Window::setFrame(const Rect& frame) {
    setGeometry(ScreenGeometry(frame));
    // setGeometry gives a hidden window no resize event, so sizeChanged lays it out now.
    sizeChanged();
    moveChildWindows();  // at once, also while hidden (Qt tells a hidden window of its move only when it shows)
}

void Window::setFrameOrigin(Point origin) {
    Rect r = frame();
    r.origin = origin;
    setFrame(r);
}

void Window::setContentSize(Size size) {
    resize(int(RoundHalfAway(size.width)), int(RoundHalfAway(size.height)));
    sizeChanged();
}

void Window::sizeChanged() {
    // Qt tells a hidden window of its new size only when it shows; AppKit lays out at once.
    if (isVisible() || m_frameView->frame().size == MakeSize(width(), height())) return;
    m_frameView->setFrame(MakeRect(0, 0, width(), height()));
    windowDidResize();
}

void Window::center() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : PrimaryScreenGeometry();
    // Centres in the screen's available geometry, using integer halves.
    move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
    moveChildWindows();
}

void Window::setContentView(View* view) {
    if (!view || view == m_contentView) return;
    // The new view takes the old one's frame and mask; the old content view is deleted, so no
    // caller may keep a pointer to it.
    view->setFrame(m_contentView->frame());
    view->setAutoresizingMask(m_contentView->autoresizingMask());
    delete m_contentView;
    m_contentView = view;
    m_frameView->addSubview(view);
}

void Window::setTitle(const QString& title) { setWindowTitle(title); }

void Window::setBackgroundColor(const QColor& color) { m_frameView->setBackgroundColor(color); }

// Being main is not enough; the application must also be active.
bool Window::drawsAsMain() const { return m_main && QGuiApplication::applicationState() == Qt::ApplicationActive; }

void Window::makeKeyAndOrderFront() {
    orderFront();
    // The window is ordered front in every case but only activated when it may become key, so a
    // tool window is shown without taking the keys.
    if (canBecomeKeyWindow()) activateWindow();
}

void Window::orderFront() {
    show();
    raise();
    raiseChildWindows();
}

void Window::orderOut() { hide(); }

void Window::performClose() {
    if (m_delegate && !m_delegate->windowShouldClose(this)) return;
    // m_closeAgreed tells closeEvent that the delegate has already agreed, so it is not asked
    // twice; the flag is reset after the close.
    m_closeAgreed = true;
    close();
    m_closeAgreed = false;
}

void Window::performMiniaturize() { showMinimized(); }

void Window::performZoom() {
    if (isMaximized()) {
        showNormal();
    } else {
        showMaximized();
    }
}

void Window::toggleFullScreen() {
    if (isFullScreen()) {
        // Leaving full screen posts the will and did notifications around showNormal; entering
        // posts only the will notification.
        windowWillExitFullScreen();
        showNormal();
        windowDidExitFullScreen();
    } else {
        windowWillEnterFullScreen();
        showFullScreen();
    }
}

void Window::fadeIn(double seconds) {
    m_fade.reset();
    // The opacity starts at 0 only when the fade will animate; otherwise the window shows fully
    // opaque at once.
    setWindowOpacity(AnimationsEnabled() && seconds > 0 ? 0.0 : 1.0);
    show();
    Animation::run(m_fade, seconds, [this](double progress) { setWindowOpacity(progress); });
}

void Window::fadeOut(std::function<void()> done, double seconds) {
    // The fade starts from the current opacity: a window half faded in at 0.6 goes from 0.6 to 0.
    const double from = windowOpacity();
    Animation::run(
        m_fade, seconds, [this, from](double progress) { setWindowOpacity(from * (1.0 - progress)); },
        [this, done = std::move(done)] {
            close();
            // The opacity is restored after closing, so the next show is not invisible.
            setWindowOpacity(1.0);
            if (done) done();  // may delete the window: the last thing done here
        });
}

Rect Window::positionSheet(Window* sheet, Rect proposed) {
    return m_delegate ? m_delegate->windowWillPositionSheet(this, sheet, proposed) : proposed;
}

void Window::beginSheet(Window* sheet, std::function<void(int)> completion) {
    // Only one sheet at a time; a second beginSheet while a sheet is attached does nothing.
    if (!sheet || m_sheet || sheet == this) return;
    m_sheet = sheet;
    sheet->m_sheetParent = this;
    m_sheetCompletion = std::move(completion);

    // The proposed place: centred, its top at the top of the window.
    const Rect proposed = MakeRect((width() - sheet->width()) / 2.0, height(), sheet->width(), sheet->height());
    const Rect place = positionSheet(sheet, proposed);
    sheet->setParent(this, Qt::Dialog | Qt::FramelessWindowHint);
    sheet->setWindowModality(Qt::WindowModal);
    const QPoint topLeft = geometry().topLeft() +
                           QPoint(int(RoundHalfAway(place.x())), int(RoundHalfAway(height() - place.y())));
    sheet->move(topLeft);

    // A modal responder may answer the sheet without showing it; endSheet is queued for a later
    // event-loop turn, so beginSheet returns before the completion runs.
    if (ModalResponder* responder = CurrentModalResponder()) {
        if (auto answer = responder->answerSheet(*sheet)) {
            const int code = *answer;
            QTimer::singleShot(0, this, [this, sheet, code] { endSheet(sheet, code); });
            return;
        }
    }
    sheet->show();
    sheet->raise();
    sheet->activateWindow();
}

void Window::endSheet(Window* sheet, int code) {
    // Only the attached sheet can end, so a second endSheet for the same sheet does nothing.
    if (!sheet || sheet != m_sheet) return;
    m_sheet = nullptr;
    sheet->m_sheetParent = nullptr;
    sheet->hide();
    sheet->setWindowModality(Qt::NonModal);
    sheet->becomeTopLevel();
    // The completion is moved out and the sheet state cleared before it runs, so the completion
    // may begin another sheet.
    auto completion = std::move(m_sheetCompletion);
    m_sheetCompletion = nullptr;
    post(kWindowDidEndSheetNotification);
    if (completion) completion(code);
}

void Window::post(const char* name) { brelvox::foundation::NotificationCenter::Default().Post(name, this); }

void Window::becomeKeyWindow() {
    if (m_delegate) m_delegate->windowDidBecomeKey(this);
    post(kWindowDidBecomeKeyNotification);
}

void Window::resignKeyWindow() {
    if (m_delegate) m_delegate->windowDidResignKey(this);
    post(kWindowDidResignKeyNotification);
}

void Window::becomeMainWindow() {
    if (m_delegate) m_delegate->windowDidBecomeMain(this);
    post(kWindowDidBecomeMainNotification);
}

void Window::resignMainWindow() {
    if (m_delegate) m_delegate->windowDidResignMain(this);
    post(kWindowDidResignMainNotification);
}

void Window::windowWillEnterFullScreen() { post(kWindowWillEnterFullScreenNotification); }
void Window::windowWillExitFullScreen() { post(kWindowWillExitFullScreenNotification); }
void Window::windowDidExitFullScreen() { post(kWindowDidExitFullScreenNotification); }

void Window::windowDidResize() {
    if (m_delegate) m_delegate->windowDidResize(this);
    post(kWindowDidResizeNotification);
}

void Window::windowDidMove() { post(kWindowDidMoveNotification); }

void Window::updateKeyAndMainState() {
    const QWidget* active = QApplication::activeWindow();
    // A window that takes no key leaves the key where it was (some platforms activate it anyway).
    if (const auto* window = dynamic_cast<const Window*>(active); window && !window->canBecomeKeyWindow()) return;
    const bool key = active == this;
    // The window is main while it is key or while its attached sheet has the activation.
    const bool main = key || (m_sheet && active == m_sheet);
    if (key != m_key) {
        m_key = key;
        if (key) {
            // Recorded so that an activated tool window can hand the activation back to this
            // window.
            g_keyWindow = this;
            becomeKeyWindow();
        } else {
            resignKeyWindow();
        }
    }
    if (main != m_main) {
        m_main = main;
        if (main) {
            becomeMainWindow();
        } else {
            resignMainWindow();
        }
    }
}

void Window::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The frame view follows every resize; the content view follows the frame view through its
    // mask.
    m_frameView->setFrame(MakeRect(0, 0, width(), height()));
    windowDidResize();
}

void Window::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    moveChildWindows();
    windowDidMove();
}

namespace {

// The control a window activated without a focus gives it: the first in the focus chain that Tab
// reaches and is not a button (a list, a field), as before buttons took the focus, so that keys go
// where they went (Space to a list, not to the first button). None: the window itself takes the keys
// (Return and Escape for its default and cancel buttons), and Tab starts the chain.
QWidget* FirstFocusThatIsNoButton(QWidget* window) {
    // Walks the focus chain once around, stopping when the chain comes back to the window.
    for (QWidget* next = window->nextInFocusChain(); next && next != window; next = next->nextInFocusChain()) {
        if (!(next->focusPolicy() & Qt::TabFocus) || !next->isVisibleTo(window) || !next->isEnabled()) continue;
        // Skips widgets in other windows, buttons and widgets that hand their focus to a proxy.
        if (next->window() != window || dynamic_cast<Button*>(next) || next->focusProxy()) continue;
        return next;
    }
    return nullptr;
}

}  // namespace

void Window::setDefaultButton(Button* button) {
    QPointer<QWidget> old = m_defaultButton;
    m_defaultButton = button;
    // Drawn as the default (or no longer).
    if (old) old->update();
    if (button) button->update();
}
void Window::setCancelButton(Button* button) { m_cancelButton = button; }
Button* Window::defaultButton() const { return dynamic_cast<Button*>(m_defaultButton.data()); }
Button* Window::cancelButton() const { return dynamic_cast<Button*>(m_cancelButton.data()); }

void Window::keyPressEvent(QKeyEvent* event) {
    // Only unmodified keys count; the keypad modifier is allowed, so Enter on the keypad also
    // presses the default button.
    const bool plain = !(event->modifiers() & ~Qt::KeypadModifier);
    Button* button = nullptr;
    if (plain && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) button = defaultButton();
    if (plain && event->key() == Qt::Key_Escape) button = cancelButton();
    // With no button, a button of another window or an auto-repeated key, the key goes to
    // QWidget's handling, so holding Return presses the button only once.
    if (!button || button->window() != this || event->isAutoRepeat()) {
        QWidget::keyPressEvent(event);
        return;
    }
    button->pressByKey();
    event->accept();
}

void Window::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() != QEvent::ActivationChange) return;
    // Only a window activated without a focus widget gets one, so a window keeps the focus it had.
    if (isActiveWindow() && !focusWidget()) {
        // Not Qt's choice, the first control Tab reaches (a window button, which Space would press).
        QWidget* first = FirstFocusThatIsNoButton(this);
        (first ? first : this)->setFocus(Qt::ActiveWindowFocusReason);
    }
    // A tool window that was activated anyway gives the activation back to the last key window and
    // leaves the key and main states unchanged.
    if (!canBecomeKeyWindow() && isActiveWindow() && g_keyWindow && g_keyWindow != this) {
        g_keyWindow->activateWindow();  // keys go on to the key window
        return;
    }
    updateKeyAndMainState();
    // The sheet parent's main state depends on whether its sheet is active, so it is updated too.
    if (m_sheetParent) m_sheetParent->updateKeyAndMainState();
}

void Window::contextMenuEvent(QContextMenuEvent* event) {
    Application& app = Application::shared();
    // Without a main menu the event is ignored.
    if (!app.mainMenu()) {
        event->ignore();
        return;
    }
    app.popUpMainMenu(event->globalPos());
    event->accept();
}

void Window::closeEvent(QCloseEvent* event) {
    // A close asked by the window system goes through the delegate as the close button does.
    if (event->spontaneous() && !m_closeAgreed && m_delegate && !m_delegate->windowShouldClose(this)) {
        event->ignore();
        return;
    }
    if (m_delegate) m_delegate->windowWillClose(this);
    post(kWindowWillCloseNotification);
    event->accept();
}

}  // namespace kit
