/*
 * Button groups live in a process-wide registry keyed by identifier, with an empty identifier
 * mapped to the default key, and each button holds a shared pointer to its group. Entering and
 * leaving a button raise and lower its group's capture count. Each change of the count posts a
 * notification with the group as object, and every button of that group then picks its roll-over
 * image or its normal one. Once placed in a kit window, a button also follows that window's key
 * and full-screen notifications. It updates its image on key changes and hides while the window is
 * in full screen.
 */
#include "ui/controls/TCWindowButton.h"

#include <QHash>
#include <QPainter>
#include <memory>

#include "platform/foundation/NotificationCenter.h"
#include "ui/kit/Notifications.h"
#include "ui/kit/Window.h"

using brelvox::foundation::Notification;
using brelvox::foundation::NotificationCenter;

namespace {

// A function-local static, built on first use; the group pointers are shared, so a group removed
// here stays alive while any button still holds it.
QHash<QString, std::shared_ptr<TCWindowButtonGroup>>& Registry() {
    static QHash<QString, std::shared_ptr<TCWindowButtonGroup>> registry;
    return registry;
}

QString GroupKey(const QString& identifier) {
    return identifier.isEmpty() ? QString::fromLatin1(kTCWindowButtonGroupDefault) : identifier;
}

}  // namespace

std::shared_ptr<TCWindowButtonGroup> TCWindowButtonGroup::sharedGroupWithIdentifier(const QString& identifier) {
    const QString key = GroupKey(identifier);
    // For a new key, operator[] inserts a null pointer that the next line fills, so "" and the
    // default identifier both resolve to one group.
    auto& group = Registry()[key];
    if (!group) group = std::make_shared<TCWindowButtonGroup>(key);
    return group;
}

// The raw pointer stays valid only while the registry or some button still owns the group.
TCWindowButtonGroup* TCWindowButtonGroup::groupWithIdentifier(const QString& identifier) {
    return sharedGroupWithIdentifier(identifier).get();
}

void TCWindowButtonGroup::removeGroupWithIdentifier(const QString& identifier) {
    Registry().remove(GroupKey(identifier));
}

void TCWindowButtonGroup::setNumberOfCaptures(int64_t count) {
    // A negative count is dropped: after a reset to 0, a late leave would ask for -1 and change
    // nothing. An unchanged count posts nothing, so there is no needless repaint.
    if (count == m_captures || count < 0) return;
    m_captures = count;
    NotificationCenter::Default().Post(TCWindowButtonGroupDidUpdateRolloverStateNotification, this);
}

TCWindowButton::TCWindowButton(kit::Size size, const QString& groupIdentifier)
    : kit::Button(kit::MakeRect(0, 0, size.width, size.height)),
      m_groupIdentifier(groupIdentifier),
      m_group(TCWindowButtonGroup::sharedGroupWithIdentifier(groupIdentifier)) {
    setButtonType(Type::MomentaryPush);
    setBordered(false);
    setTitle(QString());
    // The group is the notification's object, so only buttons sharing this group react. The
    // observer key is this, which is separate from windowObservation(), so the two sets of
    // observations are removed independently.
    NotificationCenter::Default().AddObserver(this, TCWindowButtonGroupDidUpdateRolloverStateNotification,
                                              m_group.get(), [this](const Notification&) { updateRollOverImage(); });
}

TCWindowButton::~TCWindowButton() {
    NotificationCenter::Default().RemoveObserver(this);
    NotificationCenter::Default().RemoveObserver(windowObservation());
}

void TCWindowButton::observeWindow(QWidget* window) {
    NotificationCenter& centre = NotificationCenter::Default();
    // The previous window's observations go first, so moving the button to another window leaves
    // none behind.
    centre.RemoveObserver(windowObservation());
    m_observedWindow = window;
    // The kit window posts with itself as the object.
    const auto* kitWindow = dynamic_cast<const kit::Window*>(window);
    // A non-kit window is still recorded, but nothing is observed.
    if (!kitWindow) return;
    const void* object = kitWindow;
    auto focus = [this](const Notification&) { updateImage(); };
    centre.AddObserver(windowObservation(), kit::kWindowDidBecomeKeyNotification, object, focus);
    centre.AddObserver(windowObservation(), kit::kWindowDidResignKeyNotification, object, focus);
    centre.AddObserver(windowObservation(), kit::kWindowWillEnterFullScreenNotification, object,
                       [this](const Notification&) {
                           // A zero count makes every enabled button of the group drop its
                           // roll-over image while the buttons are hidden.
                           m_group->resetMouseCaptures();
                           hide();
                       });
    centre.AddObserver(windowObservation(), kit::kWindowWillExitFullScreenNotification, object,
                       [this](const Notification&) {
                           m_group->resetMouseCaptures();
                           show();
                       });
}

void TCWindowButton::viewDidMoveToWindow() {
    // A button with no parent is in no window; passing null only clears the observations.
    QWidget* top = parentWidget() ? window() : nullptr;
    observeWindow(top);
    if (top) updateImage();
}

void TCWindowButton::updateImage() {
    if (isEnabled()) {
        updateActiveImage();
    } else {
        m_image = m_inactiveImage;
        update();
    }
}

void TCWindowButton::updateActiveImage() {
    const auto* kitWindow = dynamic_cast<const kit::Window*>(window());
    // Enabled buttons show the key image only when their top-level kit window is key; in any other
    // case they show the not-key image.
    m_image = kitWindow && kitWindow->isKeyWindow() ? m_activeImage : m_activeNotKeyWindowImage;
    update();
}

void TCWindowButton::updateRollOverImage() {
    // Disabled buttons never show roll-over, even while the group has captures.
    if (m_group->shouldDisplayRollOver() && isEnabled()) {
        m_image = m_rolloverImage;
        update();
    } else {
        updateImage();
    }
}

void TCWindowButton::viewDidEndLiveResize() {
    m_group->resetMouseCaptures();
    // After this, the next enter counts again.
    m_inside = false;
}

void TCWindowButton::paintEvent(QPaintEvent*) {
    // The pressed image is used only while the button is down and only if one was set; otherwise
    // the current image is shown.
    const kit::Image& shown = isDown() && !m_pressedImage.isNull() ? m_pressedImage : m_image;
    if (shown.isNull()) return;
    QPainter painter(this);
    const kit::Size size = shown.size();
    // The image is centred: a 12×12 image in a 14×16 button is drawn at (1, 2).
    shown.draw(painter, QRectF((width() - size.width) / 2, (height() - size.height) / 2, size.width, size.height));
}

void TCWindowButton::enterEvent(QEnterEvent* event) {
    kit::Button::enterEvent(event);
    // Qt may repeat an enter without a leave between: the button counts once while inside.
    if (!m_inside) m_group->didCaptureMousePointer();
    m_inside = true;
    updateRollOverImage();
}

void TCWindowButton::leaveEvent(QEvent* event) {
    kit::Button::leaveEvent(event);
    // Only an enter that was counted is released, so the group's count cannot be lowered twice.
    if (m_inside) m_group->didReleaseMousePointer();
    m_inside = false;
    updateRollOverImage();
}

void TCWindowButton::changeEvent(QEvent* event) {
    kit::Button::changeEvent(event);
    if (event->type() != QEvent::EnabledChange) return;
    m_image = isEnabled() ? m_activeImage : m_inactiveImage;
    update();
}
