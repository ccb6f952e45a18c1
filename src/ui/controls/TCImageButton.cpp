/*
 * TCImageButton paints one of four images. The choice comes from Qt's enabled flag, its own usable
 * flag m_isDisabled (true means usable), a pressed flag and a hover flag. With no normal image it
 * falls back to the style's painting. Press, release, enter and leave repaint at once so the look
 * follows the pointer, and presses on an unusable button are swallowed. KXHandButton only swaps
 * the cursor on enter and leave.
 */
#include "ui/controls/TCImageButton.h"

#include <QMouseEvent>
#include <QPainter>

using kit::MakeRect;

// Without a border, only the images show.
TCImageButton::TCImageButton(const kit::Rect& frame) : kit::Button(frame) { setBordered(false); }

void TCImageButton::setImageFromFileNormalName(const QString& normal, const QString& active, const QString& hover,
                                               const QString& disable) {
    m_normalImage = kit::Image::named(normal);
    m_activeImage = kit::Image::named(active);
    m_hoverImage = kit::Image::named(hover);
    m_disableImage = kit::Image::named(disable);
    const kit::Size size = m_normalImage.size();
    // Every state's image is drawn through these same two rectangles taken from the normal image.
    m_dstRect = MakeRect(0, 0, size.width, size.height);
    m_srcRect = m_dstRect;
    update();
}

void TCImageButton::setButtonEnabled(bool enabled) {
    m_isDisabled = enabled;
    // Tab passes a button that takes no clicks.
    setFocusPolicy(enabled ? Qt::TabFocus : Qt::NoFocus);
    // repaint draws the new look now rather than at the next update.
    repaint();
}

bool TCImageButton::takesKeyPress() const { return m_isDisabled && kit::Button::takesKeyPress(); }

void TCImageButton::pressFromKeyboard() {
    // The pressed image while the press is handled, as under the pointer.
    m_isTracking = true;
    repaint();
    m_isTracking = false;
    click();
    update();
}

void TCImageButton::setButtonClicked(bool clicked) {
    m_isTracking = clicked;
    repaint();
}

void TCImageButton::setTextWithName(const QString& text, const kit::Rect& frame) {
    // The image is narrowed by 4 points and scaled into that width. The label is made once, at the
    // bounds of that moment and 2 points up; later calls only change its text.
    m_dstRect = MakeRect(0, 0, frame.width() - 4.0, frame.height());
    if (!m_textField) {
        m_textField = new kit::Label(MakeRect(0, -2.0, bounds().width(), bounds().height()));
        m_textField->setTextAlignment(Qt::AlignHCenter);
        m_textField->setBackgroundColor(palette().color(QPalette::Button));
        m_textField->setAttribute(Qt::WA_TransparentForMouseEvents);
        addSubview(m_textField);
    }
    m_textField->setStringValue(text);
}

const kit::Image& TCImageButton::imageToDraw() const {
    // Precedence runs unusable, then pressed, then hover, then normal.
    if (!isUsable()) return m_disableImage;
    // Pressed: held by setButtonClicked, or down under the pointer or a key.
    if (m_isTracking || isDown()) return m_activeImage;
    if (m_isFocus) return m_hoverImage;
    return m_normalImage;
}

void TCImageButton::paintEvent(QPaintEvent* event) {
    // The label colour follows usability on every paint.
    if (m_textField) m_textField->setTextColor(isUsable() ? Qt::white : Qt::gray);
    if (m_normalImage.isNull()) {
        paintWithStyle();
        return;
    }
    const kit::Image& image = imageToDraw();
    // A missing image for the current state draws nothing, not even the normal image.
    if (image.isNull()) return;
    QPainter painter(this);
    image.draw(painter, qtRect(m_dstRect),
               QRectF(m_srcRect.x(), m_srcRect.y(), m_srcRect.width(), m_srcRect.height()));
}

void TCImageButton::mousePressEvent(QMouseEvent* event) {
    // The press is accepted here, so the base button never starts tracking or firing.
    if (!m_isDisabled) {
        event->accept();  // taken and dropped: no tracking, no action
        return;
    }
    if (isEnabled()) {
        // This shows the pressed look at once. After the flag clears, the base button's down state
        // keeps the pressed look until release.
        m_isTracking = true;
        repaint();
    }
    m_isTracking = false;
    kit::Button::mousePressEvent(event);
}

void TCImageButton::mouseReleaseEvent(QMouseEvent* event) {
    kit::Button::mouseReleaseEvent(event);
    // Repainting after the base handles release drops the pressed look.
    repaint();
}

void TCImageButton::enterEvent(QEnterEvent* event) {
    kit::Button::enterEvent(event);
    // Hover is shown only while Qt has the button enabled.
    if (!isEnabled()) return;
    m_isFocus = true;
    repaint();
}

void TCImageButton::leaveEvent(QEvent* event) {
    kit::Button::leaveEvent(event);
    // Leaving clears hover even on a disabled button.
    m_isFocus = false;
    repaint();
}

void KXHandButton::enterEvent(QEnterEvent* event) {
    kit::Button::enterEvent(event);
    // The hand cursor is set on entering and reset to the arrow on leaving.
    setCursor(Qt::PointingHandCursor);
}

void KXHandButton::leaveEvent(QEvent* event) {
    kit::Button::leaveEvent(event);
    setCursor(Qt::ArrowCursor);
}
