/*
 * A window with its own drawn title bar. A container strip along the frame view's maxY edge holds
 * a replaceable bar view. Close, minimize and zoom buttons of a button group private to this
 * window sit above it; a provided button can take each one's place, and an optional provided
 * full-screen button stands at the right. layoutTrafficLightsAndContent is the one layout pass: it
 * sizes the container, places the buttons in a row or column, places the full-screen button and
 * fits the content view under the bar. Setters change one value and rerun the pass; key, main,
 * resize, move, title and full-screen changes rerun it or redraw the bar.
 */
#include "ui/controls/TCImageWindow.h"

#include <QEvent>
#include <QPainter>

#include "platform/foundation/NotificationCenter.h"
#include "ui/controls/TCWindowButton.h"
#include "ui/controls/WQTitlebarView.h"
#include "ui/kit/Control.h"
#include "ui/kit/ControlNames.h"
#include "ui/kit/Localized.h"
#include "ui/kit/Notifications.h"

using kit::MakeRect;
using kit::Rect;
using kit::RoundHalfAway;
namespace metrics = image_window_metrics;

namespace {

void SetLooks(TCWindowButton* button, const kit::Image& active, const kit::Image& notKey, const kit::Image& disabled,
              const kit::Image& rollover, const kit::Image& pressed) {
    button->setActiveImage(active);
    button->setActiveNotKeyWindowImage(notKey);
    button->setInactiveImage(disabled);
    button->setRolloverImage(rollover);
    button->setPressedImage(pressed);
}

// The group of one window's buttons: its own, never shared with another window (a serial, never an
// address that a later window could take over).
QString NewButtonGroupIdentifier() {
    // The serial counts up across all windows, so the second window made gets group
    // "<default>.window2".
    static quint64 serial = 0;
    return QStringLiteral("%1.window%2").arg(QLatin1String(kTCWindowButtonGroupDefault)).arg(++serial);
}

TCWindowButton* MakeStandardButton(int kind, const QString& group) {
    using kit::Image;
    // Kind 0 is close, 1 is minimize, and any other kind is zoom; all three take the fixed metrics
    // size.
    auto* button = new TCWindowButton(kit::MakeSize(metrics::kWindowButtonWidth, metrics::kWindowButtonHeight), group);
    switch (kind) {
        case TCImageWindow::kCloseButton:
            kit::NameControl(button, QStringLiteral("closeButton"), kit::localizedString("WINDOW_CLOSE_BUTTON"));
            SetLooks(button, Image::named("window_close_active"), Image::named("window_close_notkey"),
                     Image::named("window_close_disabled"), Image::named("window_close_rollover"),
                     Image::named("window_close_pressed"));
            break;
        case TCImageWindow::kMinimizeButton:
            kit::NameControl(button, QStringLiteral("minimizeButton"), kit::localizedString("WINDOW_MINIMIZE_BUTTON"));
            SetLooks(button, Image::named("window_minimize_active"), Image::named("window_minimize_notkey"),
                     Image::named("window_minimize_disabled"), Image::named("window_minimize_rollover"),
                     Image::named("window_minimize_pressed"));
            break;
        default:
            kit::NameControl(button, QStringLiteral("zoomButton"), kit::localizedString("WINDOW_ZOOM_BUTTON"));
            SetLooks(button, Image::named("window_zoom_active"), Image::named("window_zoom_notkey"),
                     Image::named("window_zoom_disabled"), Image::named("window_zoom_rollover"),
                     Image::named("window_zoom_pressed"));
            break;
    }
    return button;
}

}  // namespace

namespace {

// The outline: a child as large as the window, raised above the rest whenever the window shows or
// changes size.
class WindowOutline : public QWidget {
public:
    WindowOutline(QWidget* window, const QColor& color) : QWidget(window), m_color(color) {
        setObjectName(QStringLiteral("windowOutline"));
        // The outline ignores the mouse, so clicks fall through to what lies beneath it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        // Filtering the window's events lets the outline follow the window's resizes and shows.
        window->installEventFilter(this);
        fit();
        show();
    }
    void setColor(const QColor& color) {
        m_color = color;
        update();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == parent() && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) fit();
        // Returning false lets the window still handle the event itself.
        return false;
    }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(QPen(m_color, 1));
        // The half-point inset puts the 1-point line inside the widget: a 100 x 50 widget draws
        // from 0.5 to 99.5 across.
        painter.drawRect(QRectF(0.5, 0.5, width() - 1, height() - 1));
    }

private:
    void fit() {
        setGeometry(parentWidget()->rect());
        raise();
    }
    QColor m_color;
};

}  // namespace

void TCImageWindow::setOutlineColor(const QColor& color) {
    // The first call creates the outline; later calls only recolour the same outline.
    if (auto* outline = dynamic_cast<WindowOutline*>(m_outline)) {
        outline->setColor(color);
        return;
    }
    m_outline = new WindowOutline(this, color);
}

TCImageWindow::TCImageWindow(kit::Size size)
    : kit::Window(size),
      m_cachedTitleBarHeight(metrics::kMinimumTitleBarHeight),
      m_titleBarHeight(metrics::kMinimumTitleBarHeight),
      m_leftMargin(metrics::kDefaultLeftMargin),
      m_topMargin(metrics::kDefaultTopMargin),
      m_fullScreenTopMargin(metrics::kDefaultTopMargin),
      m_separation(metrics::kDefaultSeparation),
      m_buttonGroup(NewButtonGroupIdentifier()) {
    // The content is relaid out when a sheet ends; the observer is removed in the destructor.
    brelvox::foundation::NotificationCenter::Default().AddObserver(
        this, kit::kWindowDidEndSheetNotification, this,
        [this](const brelvox::foundation::Notification&) { layoutTrafficLightsAndContent(); });

    // The bar lies behind the window buttons.
    m_container = new WQTitlebarContainer(MakeRect(0, 0, 0, 0));
    frameView()->addSubview(m_container);
    // Lowering the container keeps the bar behind the window buttons, which are raised below.
    m_container->lower();
    setTitleBarView(new WQTitlebarView(MakeRect(0, 0, 0, 0)));

    // Kinds 0 to 2 fill m_standard in close, minimize, zoom order.
    for (int kind = 0; kind < 3; ++kind) {
        TCWindowButton* button = MakeStandardButton(kind, m_buttonGroup);
        m_standard[kind] = button;
        frameView()->addSubview(button);
        button->raise();
    }
    m_standard[kCloseButton]->setAction([this] { performClose(); });
    m_standard[kMinimizeButton]->setAction([this] { performMiniaturize(); });
    m_standard[kZoomButton]->setAction([this] { performZoom(); });

    // The layout pass returns at once while m_settingUp is set. Clearing it here lets the first
    // pass run now that the container, the bar view and all three buttons exist.
    m_settingUp = false;
    layoutTrafficLightsAndContent();
    setupTrafficLightsTrackingArea();
}

TCImageWindow::~TCImageWindow() {
    brelvox::foundation::NotificationCenter::Default().RemoveObserver(this);
    // Removing the group keeps this window's identifier from outliving it.
    TCWindowButtonGroup::removeGroupWithIdentifier(m_buttonGroup);
}

// The slots are close 0, minimize 1, zoom 2 and full screen 3.
int TCImageWindow::slotOf(ButtonKind kind) { return kind == kFullScreenButton ? 3 : int(kind); }

void TCImageWindow::setTitleBarHeight(double height) {
    if (height == m_titleBarHeight) return;
    m_titleBarHeight = height;
    // The cached height follows, so leaving full screen restores the new height.
    m_cachedTitleBarHeight = height;
    layoutTrafficLightsAndContent();
    displayWindowAndTitlebar();
}

void TCImageWindow::setTrafficLightButtonsLeftMargin(double margin) {
    if (margin == m_leftMargin) return;
    m_leftMargin = margin;
    layoutTrafficLightsAndContent();
    displayWindowAndTitlebar();
    setupTrafficLightsTrackingArea();
}

void TCImageWindow::setFullScreenButtonRightMargin(double margin) {
    if (margin == m_fullScreenRightMargin) return;
    // The flag is set before relaying out, so the pass below does not measure the margin again.
    m_hasFullScreenRightMargin = true;
    m_fullScreenRightMargin = margin;
    layoutTrafficLightsAndContent();
    displayWindowAndTitlebar();
}

void TCImageWindow::setShowsTitle(bool on) {
    if (on == m_showsTitle) return;
    m_showsTitle = on;
    displayWindowAndTitlebar();
}

void TCImageWindow::setShowsBaselineSeparator(bool on) {
    if (on == m_showsBaselineSeparator) return;
    m_showsBaselineSeparator = on;
    // The baseline only needs the bar redrawn, not a new layout.
    m_titleBarView->setNeedsDisplay();
}

void TCImageWindow::setCenterFullScreenButton(bool on) {
    if (on == m_centerFullScreenButton) return;
    m_centerFullScreenButton = on;
    // Centring the full-screen button moves no standard button, so tracking is left alone.
    layoutTrafficLightsAndContent();
}

void TCImageWindow::setCenterTrafficLightButtons(bool on) {
    if (on == m_centerButtons) return;
    m_centerButtons = on;
    layoutTrafficLightsAndContent();
    setupTrafficLightsTrackingArea();
}

void TCImageWindow::setVerticalTrafficLightButtons(bool on) {
    if (on == m_verticalButtons) return;
    m_verticalButtons = on;
    layoutTrafficLightsAndContent();
    setupTrafficLightsTrackingArea();
}

void TCImageWindow::setTrafficLightSeparation(double separation) {
    if (separation == m_separation) return;
    m_separation = separation;
    layoutTrafficLightsAndContent();
    setupTrafficLightsTrackingArea();
}

void TCImageWindow::setTitleBarView(kit::View* view) {
    // A null view or the current one is ignored; an old view is removed and deleted.
    if (!view || view == m_titleBarView) return;
    if (m_titleBarView) {
        m_titleBarView->removeFromSuperview();
        delete m_titleBarView;
    }
    m_titleBarView = view;
    view->setFrame(m_container->bounds());
    // The bar view fills the container and resizes with it.
    view->setAutoresizingMask(kit::kViewWidthSizable | kit::kViewHeightSizable);
    m_container->addSubview(view);
}

TCWindowButton* TCImageWindow::standardWindowButton(ButtonKind kind) const {
    // There is no standard full-screen button.
    return kind == kFullScreenButton ? nullptr : m_standard[kind];
}

void TCImageWindow::setProvidedButton(ButtonKind kind, TCWindowButton* button) {
    // The slot is taken by reference so the assignment below stores into m_provided.
    TCWindowButton*& slot = m_provided[slotOf(kind)];
    if (button == slot) return;
    if (slot) {
        slot->removeFromSuperview();
        // The replaced button is detached and deleted later.
        slot->deleteLater();
    }
    slot = button;
    // A null button clears the slot, and the standard button reappears at the next layout pass.
    if (!button) return;
    switch (kind) {
        case kCloseButton: button->setAction([this] { performClose(); }); break;
        case kMinimizeButton: button->setAction([this] { performMiniaturize(); }); break;
        case kZoomButton: button->setAction([this] { performZoom(); }); break;
        case kFullScreenButton: button->setAction([this] { toggleFullScreen(); }); break;
    }
    // A replacement starts at the standard button's place; a full-screen button keeps its own
    // origin.
    if (TCWindowButton* standard = standardWindowButton(kind)) button->setFrameOrigin(standard->frame().origin);
    frameView()->addSubview(button);
    button->raise();
}

TCWindowButton* TCImageWindow::buttonToLayout(ButtonKind kind) {
    TCWindowButton* standard = standardWindowButton(kind);
    TCWindowButton* provided = m_provided[slotOf(kind)];
    // The pass shows or hides the standard button each time, following whether a provided one
    // exists.
    if (provided) {
        if (standard) standard->hide();
        return provided;
    }
    if (standard) standard->show();
    return standard;
}

void TCImageWindow::recalculateFrameForTitleBarContainer() {
    const Rect frame = frameView()->bounds();
    // With a frame view 600 high and a bar 22 high, the container spans y 578 to 600 at full
    // width.
    m_container->setFrame(MakeRect(0, frame.maxY() - m_titleBarHeight, frame.width(), m_titleBarHeight));
}

void TCImageWindow::layoutTrafficLightsAndContent() {
    if (m_settingUp) return;
    recalculateFrameForTitleBarContainer();
    const Rect t = m_container->frame();

    TCWindowButton* close = buttonToLayout(kCloseButton);
    TCWindowButton* minimize = buttonToLayout(kMinimizeButton);
    TCWindowButton* zoom = buttonToLayout(kZoomButton);
    // Only the frames' origins change; their sizes come from the buttons.
    Rect c = close->frame();
    Rect m = minimize->frame();
    Rect z = zoom->frame();

    if (!m_verticalButtons) {
        // With t at y 0 and 22 high and buttons 14 high, centring gives 4. Otherwise, with a top
        // margin of 3, y is 22 - 14 - 3 = 5.
        double y = m_centerButtons ? RoundHalfAway(t.y() + t.height() * 0.5 - c.height() * 0.5)
                                   : t.y() + t.height() - c.height() - m_topMargin;
        y += m_topButtonMoveUp;
        c.origin = {m_leftMargin, y};
        // Each button starts its width plus m_separation after the one before it.
        m.origin = {c.x() + c.width() + m_separation, y};
        z.origin = {m.x() + m.width() + m_separation, y};
    } else {
        // In a column, zoom is at the lowest y and close at the highest. Buttons 14 high with a
        // separation of 8 give a gap of 6 and a total of 54.
        const double gap = m_separation - 2;
        const double total = c.height() + m.height() + z.height() + 2 * gap;
        const double y = m_centerButtons ? RoundHalfAway(t.y() + t.height() * 0.5 - total / 2)
                                         : t.y() + t.height() - total - m_topMargin;
        z.origin = {m_leftMargin, y};
        m.origin = {m_leftMargin, z.y() + z.height() + gap};
        c.origin = {m_leftMargin, m.y() + m.height() + gap};
    }
    close->setFrame(c);
    minimize->setFrame(m);
    zoom->setFrame(z);

    // A full-screen button is placed only when one was provided.
    if (TCWindowButton* fullScreen = buttonToLayout(kFullScreenButton)) {
        Rect f = fullScreen->frame();
        if (!m_hasFullScreenRightMargin) {
            // Measured where the button stands now; a margin of 0 is measured again next time.
            setFullScreenButtonRightMargin(t.width() - (f.x() + f.width()));
        }
        // The x is measured from the container's right: a width of 800, a button 20 wide and a
        // margin of 10 give 770.
        f.origin.x = t.width() - f.width() - m_fullScreenRightMargin;
        f.origin.y = m_centerFullScreenButton ? RoundHalfAway(t.y() + t.height() * 0.5 - f.height() * 0.5)
                                              : t.y() + t.height() - f.height() - m_fullScreenTopMargin;
        fullScreen->setFrame(f);
    }
    // The content is fitted last, after m_titleBarHeight has set the container.
    repositionContentView();
}

void TCImageWindow::repositionContentView() {
    kit::View* content = contentView();
    const Rect old = content->frame();
    // Origin and width stay the same. A 600-high window with a 22-high bar gives 578; in full
    // screen with the bar hidden the height is 600.
    const Rect wanted = MakeRect(old.x(), old.y(), old.width(), frame().height() - m_titleBarHeight);
    // An unchanged frame skips the redraw.
    if (wanted == old) return;
    content->setFrame(wanted);
    content->setNeedsDisplay();
}

void TCImageWindow::updateTitlebarView() {
    m_titleBarView->setNeedsDisplay();
    // The bar's controls are enabled only while the window draws as main.
    const bool enabled = drawsAsMain();
    for (QObject* child : m_titleBarView->children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        // Only direct children that are kit::Control are switched.
        if (widget && dynamic_cast<kit::Control*>(widget)) widget->setEnabled(enabled);
    }
}

void TCImageWindow::displayWindowAndTitlebar() { m_titleBarView->setNeedsDisplay(); }

void TCImageWindow::setupTrafficLightsTrackingArea() {
    // The buttons' roll-over tracking starts afresh at their new places.
    for (TCWindowButton* button : m_standard) {
        // Every existing button, standard or provided, restarts its tracking.
        if (button) button->viewDidEndLiveResize();
    }
    for (TCWindowButton* button : m_provided) {
        if (button) button->viewDidEndLiveResize();
    }
}

void TCImageWindow::hideTitleBarView(bool hide) { m_titleBarView->setHidden(hide); }

void TCImageWindow::setTitle(const QString& title) {
    kit::Window::setTitle(title);
    layoutTrafficLightsAndContent();
    displayWindowAndTitlebar();
}

void TCImageWindow::setContentView(kit::View* view) {
    kit::Window::setContentView(view);
    repositionContentView();
}

Rect TCImageWindow::positionSheet(kit::Window*, Rect proposed) {
    // The sheet opens just under the bar; its x and size stay as proposed.
    proposed.origin.y = frame().height() - m_titleBarHeight;
    return proposed;
}

void TCImageWindow::becomeKeyWindow() {
    kit::Window::becomeKeyWindow();
    updateTitlebarView();
    layoutTrafficLightsAndContent();
    // Becoming key also restarts roll-over tracking; resigning key does not.
    setupTrafficLightsTrackingArea();
}

void TCImageWindow::resignKeyWindow() {
    kit::Window::resignKeyWindow();
    updateTitlebarView();
    layoutTrafficLightsAndContent();
}

void TCImageWindow::becomeMainWindow() {
    kit::Window::becomeMainWindow();
    updateTitlebarView();
}

void TCImageWindow::resignMainWindow() {
    kit::Window::resignMainWindow();
    updateTitlebarView();
}

void TCImageWindow::applicationDidChangeActive(bool) { updateTitlebarView(); }

void TCImageWindow::windowWillEnterFullScreen() {
    kit::Window::windowWillEnterFullScreen();
    // Nothing changes unless the window hides its bar in full screen.
    if (!m_hideTitleBarInFullScreen) return;
    m_titleBarHeight = 0;  // the cached height stays
    layoutTrafficLightsAndContent();
    displayWindowAndTitlebar();
    // The bar view is hidden after the layout pass has set its height to 0.
    hideTitleBarView(true);
}

void TCImageWindow::windowWillExitFullScreen() {
    kit::Window::windowWillExitFullScreen();
    if (!m_hideTitleBarInFullScreen) return;
    // The height saved before entering full screen is restored.
    m_titleBarHeight = m_cachedTitleBarHeight;
    layoutTrafficLightsAndContent();
    displayWindowAndTitlebar();
    hideTitleBarView(false);
}

void TCImageWindow::windowDidExitFullScreen() {
    kit::Window::windowDidExitFullScreen();
    // Tracking restarts once the window has left full screen.
    setupTrafficLightsTrackingArea();
}

void TCImageWindow::windowDidResize() {
    kit::Window::windowDidResize();
    // Every resize reruns the layout pass.
    layoutTrafficLightsAndContent();
}

void TCImageWindow::windowDidMove() {
    kit::Window::windowDidMove();
    // Every move also reruns the layout pass.
    layoutTrafficLightsAndContent();
}
