/*
 * Implements kit buttons and the focus rings the kit draws round focused controls. A FocusRing is
 * a transparent sibling of its control, sized a little larger and moved by an event filter on the
 * control. Button creates its ring on first focus. AttachFocusRing gives any other control a
 * FocusRingFollower that does the same on focus events. Button paints through the Qt style with
 * the focus state removed, then draws an attributed title itself. Space, Return and Enter press it
 * through pressByKey, which subclasses can gate with takesKeyPress.
 */
#include "ui/kit/Button.h"

#include <QEvent>
#include <QFocusEvent>
#include <QPainter>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QTextDocument>
#include <algorithm>

#include "ui/kit/Window.h"

namespace kit {

namespace {

// The ring round a focused button: a sibling just outside its frame (so that it shows on a button of
// any colour), above it, taking no mouse events; it follows the button's place and visibility.
class FocusRing : public QWidget {
public:
    // inside: over the control's own edge (a segment between others, which would cover a ring outside).
    explicit FocusRing(QWidget* button, bool inside = false)
        : QWidget(button->parentWidget()), m_button(button), m_inside(inside) {
        // Clicks pass through the ring to the control and its neighbours.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        setObjectName(QStringLiteral("focusRing"));
        // Watches the button's own events, so the ring follows moves, resizes, hides and
        // reparenting.
        button->installEventFilter(this);
    }
    void follow() {
        // Outside rings grow by gap plus width, 1 + 2 = 3 pixels a side, so a 100×20 button gets a
        // 106×26 ring.
        const int outset = m_inside ? 0 : int(kFocusRingGap + kFocusRingWidth);
        setGeometry(m_button->geometry().adjusted(-outset, -outset, outset, outset));
        // As a separate sibling, the ring would otherwise be covered by the button and by any
        // later siblings.
        raise();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != m_button) return false;
        switch (event->type()) {
            case QEvent::Move:
            case QEvent::Resize: follow(); break;
            // Only hidden here; the ring shows again on the next focus-in.
            case QEvent::Hide: hide(); break;
            case QEvent::ParentChange:
                // The ring must share the button's new parent to stay its sibling, and shows again
                // only if the button still has the focus there.
                setParent(m_button->parentWidget());
                if (m_button->hasFocus() && m_button->parentWidget()) {
                    follow();
                    show();
                }
                break;
            default: break;
        }
        // Never consumes the event, so the button handles it as usual.
        return false;
    }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(FocusRingColor(), kFocusRingWidth));
        painter.setBrush(Qt::NoBrush);
        // The pen is centred on the path, so insetting by half its width keeps the whole stroke
        // inside the widget.
        const double inset = kFocusRingWidth / 2;
        const QRectF ring = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
        // The radius is at most 5 and shrinks for thin rings: a 6-pixel-tall widget gives a
        // 4-pixel ring and a radius of 2.
        const double radius = std::min({5.0, ring.width() / 2, ring.height() / 2});
        painter.drawRoundedRect(ring, radius, radius);
    }

private:
    QWidget* m_button;
    bool m_inside;
};

// Shows a FocusRing round its control (its parent) while the control has the focus.
class FocusRingFollower : public QObject {
public:
    FocusRingFollower(QWidget* control, bool keyboardOnly, bool inside)
        : QObject(control), m_control(control), m_keyboardOnly(keyboardOnly), m_inside(inside) {
        // The follower is a QObject child of the control, so Qt deletes it with the control.
        control->installEventFilter(this);
    }
    // The ring is a sibling and Qt does not delete it with the control; the QPointer is null if it
    // is already gone.
    ~FocusRingFollower() override { delete m_ring.data(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != m_control) return false;
        if (event->type() == QEvent::FocusIn) {
            const auto reason = static_cast<QFocusEvent*>(event)->reason();
            // A top-level control has no parent to hold a sibling ring.
            if (!m_control->parentWidget()) return false;
            // With keyboardOnly, a mouse or program focus shows no ring unless Tab has already
            // marked the window.
            if (m_keyboardOnly && !IsKeyboardFocusReason(reason) &&
                !m_control->window()->testAttribute(Qt::WA_KeyboardFocusChange))
                return false;
            if (!m_ring) m_ring = new FocusRing(m_control, m_inside);
            static_cast<FocusRing*>(m_ring.data())->follow();
            m_ring->show();
        } else if (event->type() == QEvent::FocusOut) {
            if (m_ring) m_ring->hide();
        }
        return false;
    }

private:
    QWidget* m_control;
    bool m_keyboardOnly;
    bool m_inside;
    QPointer<QWidget> m_ring;
};

}  // namespace

void AttachFocusRing(QWidget* control, bool keyboardOnly, bool inside) {
    // The control's ownership of the follower keeps it alive; nothing else holds the pointer.
    if (control) new FocusRingFollower(control, keyboardOnly, inside);
}

bool IsKeyboardFocusReason(Qt::FocusReason reason) {
    return reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason;
}

bool ShowsKeyboardFocus(const QWidget& view, bool focusedByKeyboard) {
    if (!view.hasFocus()) return false;
    const QWidget* window = view.window();
    return focusedByKeyboard || (window && window->testAttribute(Qt::WA_KeyboardFocusChange));
}

bool IsPressKey(const QKeyEvent* event) {
    // Any modifier other than the keypad one rules the key out; the keypad Enter carries
    // KeypadModifier and still counts.
    if (event->modifiers() & ~Qt::KeypadModifier) return false;
    return event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
}

Button::Button(const Rect& frame) : ViewBase<QAbstractButton>(frame) {
    // Reached by Tab; a click leaves the focus where it was (a list keeps its keys).
    setFocusPolicy(Qt::TabFocus);
    // Both mouse clicks and the click() from pressFromKeyboard emit clicked, so each press reaches
    // sendAction once.
    QObject::connect(this, &QAbstractButton::clicked, this, [this] { sendAction(); });
}

bool Button::pressByKey() {
    if (!takesKeyPress()) return false;
    pressFromKeyboard();
    return true;
}

void Button::keyPressEvent(QKeyEvent* event) {
    if (!IsPressKey(event)) {
        ViewBase<QAbstractButton>::keyPressEvent(event);
        return;
    }
    // Held down, the key presses once.
    if (!event->isAutoRepeat()) pressByKey();
    // Repeats are accepted too, so a held key never passes on to the parent widgets.
    event->accept();
}

void Button::keyReleaseEvent(QKeyEvent* event) {
    // The release is swallowed so the base class never sees half of a key press.
    if (IsPressKey(event)) {
        event->accept();
        return;
    }
    ViewBase<QAbstractButton>::keyReleaseEvent(event);
}

void Button::focusInEvent(QFocusEvent* event) {
    ViewBase<QAbstractButton>::focusInEvent(event);
    // A top-level button gets no ring, as in FocusRing's placement.
    if (!parentWidget()) return;
    if (!m_focusRing) m_focusRing = new FocusRing(this);
    static_cast<FocusRing*>(m_focusRing.data())->follow();
    m_focusRing->show();
}

void Button::focusOutEvent(QFocusEvent* event) {
    ViewBase<QAbstractButton>::focusOutEvent(event);
    if (m_focusRing) m_focusRing->hide();
}

// The ring is a sibling, not a child, so it must be deleted here.
Button::~Button() { delete m_focusRing.data(); }

void Button::setButtonType(Type type) {
    m_type = type;
    // Only a momentary push button is uncheckable; switches, radio and toggle buttons keep a
    // checked state.
    setCheckable(type != Type::MomentaryPush);
    // Radio buttons that share a parent then uncheck each other.
    setAutoExclusive(type == Type::Radio);
    update();
}

void Button::setTitle(const QString& title) {
    // Clears the attributed title, so paintWithStyle draws the plain text again.
    m_hasAttributedTitle = false;
    m_attributedTitle = {};
    setText(title);
}

void Button::setAttributedTitle(const AttributedString& title) {
    m_attributedTitle = title;
    m_hasAttributedTitle = true;
    // The plain text still backs titleText, while paintWithStyle draws the attributed version
    // instead.
    setText(title.string());
    update();
}

void Button::setBordered(bool bordered) {
    m_bordered = bordered;
    update();
}

void Button::paintEvent(QPaintEvent*) { paintWithStyle(); }

void Button::paintWithStyle() {
    QStylePainter painter(this);
    QStyleOptionButton option;
    option.initFrom(this);
    // Left empty so the style does not draw a plain title beneath the attributed one.
    option.text = m_hasAttributedTitle ? QString() : text();
    option.icon = icon();
    option.iconSize = iconSize();
    if (isDown()) option.state |= QStyle::State_Sunken;
    option.state |= isChecked() ? QStyle::State_On : QStyle::State_Off;
    // The kit's ring shows the focus (the style's own frame would be a second one).
    option.state &= ~QStyle::State_HasFocus;
    // The button Return presses looks it.
    if (const auto* shown = dynamic_cast<const Window*>(window()); shown && shown->defaultButton() == this)
        option.features |= QStyleOptionButton::DefaultButton;
    switch (m_type) {
        case Type::Switch: painter.drawControl(QStyle::CE_CheckBox, option); break;
        case Type::Radio: painter.drawControl(QStyle::CE_RadioButton, option); break;
        case Type::MomentaryPush:
        case Type::Toggle:
            // An unbordered push or toggle button is drawn flat.
            if (!m_bordered) option.features |= QStyleOptionButton::Flat;
            painter.drawControl(QStyle::CE_PushButton, option);
            break;
    }
    if (!m_hasAttributedTitle) return;
    // The attributed title where the style puts a title: centred in a push button, after the box
    // of a switch or radio button.
    const QStyle::SubElement element = m_type == Type::Switch  ? QStyle::SE_CheckBoxContents
                                       : m_type == Type::Radio ? QStyle::SE_RadioButtonContents
                                                               : QStyle::SE_PushButtonContents;
    const QRect contents = style()->subElementRect(element, &option, this);
    QTextDocument document;
    // The text takes the disabled button-text colour when the button is disabled.
    m_attributedTitle.layOut(document, font(), palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled,
                                                              QPalette::ButtonText));
    const QSizeF size = document.size();
    const bool centred = m_type == Type::MomentaryPush || m_type == Type::Toggle;
    // Centring example: contents 100 wide and text 60 wide give x = contents.x() + 20.
    const double x = centred ? contents.x() + (contents.width() - size.width()) / 2 : contents.x();
    const double y = contents.y() + (contents.height() - size.height()) / 2;
    // Saved and restored so the translation does not outlast the title.
    painter.save();
    painter.translate(x, y);
    document.drawContents(&painter);
    painter.restore();
}

}  // namespace kit
