/*
 * Builds one category tile and keeps its pieces in step. The constructor adds only the icon view;
 * the two labels appear on the first setTitleStr, which also turns on the hover background and
 * pointer tracking. Entering and leaving set m_isFocus, which paintEvent reads to pick the hover
 * or plain background. Pointer and keyboard presses flip m_isSelected and swap the icon before the
 * base button sends the action. m_isDisabled being true means the tile takes presses.
 */
#include "ui/controls/DYDCustemButton.h"

#include <QMouseEvent>
#include <QPainter>

using kit::MakeRect;

namespace {

// Left-aligned label in the given pixel size and colour. It lets mouse events pass through, so a
// press on the text still lands on the tile beneath it.
kit::Label* MakeTileLabel(const kit::Rect& frame, const QString& text, int pixelSize, const QColor& colour) {
    auto* label = new kit::Label(frame, text);
    QFont font(QStringLiteral("Helvetica Light"));
    font.setPixelSize(pixelSize);
    label->setFont(font);
    label->setTextColor(colour);
    label->setTextAlignment(Qt::AlignLeft);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

}  // namespace

// With no border and a one-space title the base button draws none of its own text. The icon view
// ignores the mouse, so presses over the icon go to the tile.
DYDCustemButton::DYDCustemButton(const kit::Rect& frame) : kit::Button(frame) {
    setBordered(false);
    setTitle(QStringLiteral(" "));
    m_iconImageView = new kit::ImageView(MakeRect(10, 10, 350, 50));
    m_iconImageView->setAttribute(Qt::WA_TransparentForMouseEvents);
    addSubview(m_iconImageView);
}

// The labels are made on the first call only; later calls just replace their texts, so repeated
// calls never stack extra subviews.
void DYDCustemButton::setTitleStr(const QString& title, const QString& node) {
    if (!m_titleTextField) {
        m_titleTextField = MakeTileLabel(MakeRect(52, 10, 338, 20), title, 16, QColor(34, 34, 34));
        addSubview(m_titleTextField);
        m_nodeTextField = MakeTileLabel(MakeRect(52, 34, 338, 30), node, 12, QColor(102, 102, 102));
        m_nodeTextField->setWraps(true);
        addSubview(m_nodeTextField);
    } else {
        m_titleTextField->setStringValue(title);
        m_nodeTextField->setStringValue(node);
    }
    setHoverBgImage();
}

// An empty normal image leaves only the white plate when the pointer is away. Setting m_tracking
// is what lets enterEvent turn hover on.
void DYDCustemButton::setHoverBgImage() {
    m_normalImage = kit::Image();
    m_hoverImage = kit::Image::named("hover_bg");
    m_dstRect = MakeRect(0, 0, 400, 72);
    m_tracking = true;
    update();
}

void DYDCustemButton::setIconImage(const QString& icon, const QString& hoverIcon) {
    m_iconImage = kit::Image::named(icon);
    m_iconHoverImage = kit::Image::named(hoverIcon);
    // The tile starts chosen.
    m_iconImageView->setImage(m_iconHoverImage);
}

// Repaints at once, because paintEvent's choice between the backgrounds and the disabled image
// depends on this flag.
void DYDCustemButton::setButtonEnabled(bool enabled) {
    m_isDisabled = enabled;
    // Tab passes a tile that takes no presses.
    setFocusPolicy(enabled ? Qt::TabFocus : Qt::NoFocus);
    repaint();
}

// A key press is taken only when the tile takes presses and the base button agrees.
bool DYDCustemButton::takesKeyPress() const { return m_isDisabled && kit::Button::takesKeyPress(); }

void DYDCustemButton::pressFromKeyboard() {
    // As a press of the pointer: the choice flips before the action is sent.
    m_isSelected = !m_isSelected;
    showIcon();
    click();
    update();
}

void DYDCustemButton::changeButtonStart(bool selected) {
    m_isSelected = selected;
    showIcon();
    update();
}

void DYDCustemButton::showIcon() {
    m_iconImageView->setImage(m_isSelected ? m_iconHoverImage : m_iconImage);
}

void DYDCustemButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    const kit::Image* image = nullptr;
    // The hover background shows only while the tile is enabled, takes presses and has the pointer
    // over it. Otherwise the plain image shows, or the disabled image when the tile takes no
    // presses.
    if (isEnabled() && m_isDisabled)
        image = m_isFocus ? &m_hoverImage : &m_normalImage;
    else
        image = &m_disableImage;
    if (image && !image->isNull())
        image->draw(painter, qtRect(m_dstRect),
                    QRectF(0, 0, m_dstRect.width(), m_dstRect.height()));
}

void DYDCustemButton::mousePressEvent(QMouseEvent* event) {
    if (!m_isDisabled) {
        // Accepting the event keeps it from reaching the parent, and skipping the base call means
        // no click is sent.
        event->accept();  // taken and dropped: no choice, no action
        return;
    }
    // The choice flips and the icon swaps before the base handles the press, so the action's
    // receiver already sees the new state.
    m_isSelected = !m_isSelected;
    showIcon();
    kit::Button::mousePressEvent(event);
    update();
}

void DYDCustemButton::enterEvent(QEnterEvent* event) {
    kit::Button::enterEvent(event);
    // Enter on a disabled tile, or before its texts are set (m_tracking false), leaves hover off.
    if (!isEnabled() || !m_tracking) return;
    m_isFocus = true;
    update();
}

void DYDCustemButton::leaveEvent(QEvent* event) {
    // Leave always clears hover, even when enter did not set it.
    kit::Button::leaveEvent(event);
    m_isFocus = false;
    update();
}
