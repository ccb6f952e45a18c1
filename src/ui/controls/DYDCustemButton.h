// DYDCustemButton: the large tile of one file category on the file-type page. A white plate with an
// icon, a title and a description line, the "hover_bg" background (400 x 72) while the pointer is
// over it, and a chosen state shown by the icon: the hover icon while chosen, the plain one while not.
// A press flips the choice before the action is sent; a tile switched off (setButtonEnabled NO)
// ignores presses.
#pragma once

#include "ui/kit/Button.h"
#include "ui/kit/Image.h"
#include "ui/kit/ImageView.h"
#include "ui/kit/TextField.h"

class DYDCustemButton : public kit::Button {
public:
    explicit DYDCustemButton(const kit::Rect& frame);

    // Title (Helvetica Light 16, grey 34) and description (12, grey 0.4); then the hover background.
    void setTitleStr(const QString& title, const QString& node);
    void setIconImage(const QString& icon, const QString& hoverIcon);
    void setHoverBgImage();
    // YES: the tile takes presses (the flag is named after the opposite, as the tiles' callers expect).
    void setButtonEnabled(bool enabled);
    bool isButtonEnabled() const { return m_isDisabled; }
    bool takesKeyPress() const override;
    void pressFromKeyboard() override;
    // Chooses (YES) or unchooses the tile and shows the matching icon.
    void changeButtonStart(bool selected);

    bool isFocus() const { return m_isFocus; }
    void setIsFocus(bool focus) { m_isFocus = focus; }
    bool isSelected() const { return m_isSelected; }
    void setIsSelected(bool selected) { m_isSelected = selected; }
    int buttonTag() const { return m_buttonTag; }
    void setButtonTag(int tag) { m_buttonTag = tag; }

    kit::ImageView* iconImageView() const { return m_iconImageView; }
    kit::Label* titleTextField() const { return m_titleTextField; }
    kit::Label* nodeTextField() const { return m_nodeTextField; }
    // The icon the tile shows now.
    const kit::Image& shownIcon() const { return m_isSelected ? m_iconHoverImage : m_iconImage; }
    // Whether the tile tracks the pointer (only once its texts are set).
    bool hasTrackingArea() const { return m_tracking; }

    bool isFlipped() const override { return true; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void showIcon();

    kit::Image m_normalImage;
    kit::Image m_hoverImage;
    kit::Image m_disableImage;
    kit::Image m_iconImage;
    kit::Image m_iconHoverImage;
    kit::ImageView* m_iconImageView = nullptr;
    kit::Label* m_titleTextField = nullptr;
    kit::Label* m_nodeTextField = nullptr;
    bool m_isFocus = false;
    bool m_isDisabled = true;
    bool m_isSelected = true;
    bool m_tracking = false;
    int m_buttonTag = 0;
    kit::Rect m_dstRect;
};
