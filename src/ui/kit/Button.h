// kit::Button over QAbstractButton: a push button, a switch (check box) or a radio button drawn by
// the Qt style, sending its action when clicked; its title may be attributed text. Subclasses that
// paint themselves override paintEvent.
//
// Keyboard: a button takes the focus by Tab (not by a click, which leaves the focus where it was), shows
// a focus ring over whatever it draws while it has it, and Space or Return presses it as a click does.
// A window's Return and Escape press its default and cancel buttons (kit::Window).
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QKeyEvent>
#include <QPointer>

#include "ui/kit/AttributedString.h"
#include "ui/kit/Control.h"
#include "ui/kit/ViewBase.h"

namespace kit {

// The focus ring: a blue line this wide round the focused control, this far outside its frame.
inline constexpr double kFocusRingWidth = 2;
inline constexpr double kFocusRingGap = 1;
inline QColor FocusRingColor() { return QColor(53, 130, 248); }
// Whether a focus change is the keyboard's: Tab, Shift+Tab or a shortcut.
bool IsKeyboardFocusReason(Qt::FocusReason reason);
// Whether a list, tree or grid shows that it has the focus: it has it and the keyboard brought it
// there (its own last focus change, focusedByKeyboard, or one in its window: Qt marks the window once
// Tab moved the focus), as the desktop's style shows focus. A click or the program giving the focus
// shows none.
bool ShowsKeyboardFocus(const QWidget& view, bool focusedByKeyboard);
// Gives a control that is not a kit button (a segment, a text field) the buttons' focus ring while it
// has the focus: only a focus the keyboard brought with keyboardOnly (as ShowsKeyboardFocus), any
// focus without it (a text field shows where typing goes); inside, over the control's own edge (a
// segment among others), else just outside its frame.
void AttachFocusRing(QWidget* control, bool keyboardOnly, bool inside = false);

class Button : public ViewBase<QAbstractButton>, public Control {
public:
    enum class Type { MomentaryPush, Switch, Radio, Toggle };

    explicit Button(const Rect& frame = {});
    ~Button() override;

    void setButtonType(Type type);
    Type buttonType() const { return m_type; }
    QString titleText() const { return text(); }
    void setTitle(const QString& title);
    // A title with attributes (fonts, colours, underlines), drawn where the style puts the title.
    void setAttributedTitle(const AttributedString& title);
    const AttributedString& attributedTitle() const { return m_attributedTitle; }
    bool hasAttributedTitle() const { return m_hasAttributedTitle; }
    // 0 off, 1 on (switches, radio and toggle buttons).
    int state() const { return isChecked() ? 1 : 0; }
    void setState(int state) { setChecked(state != 0); }
    void setBordered(bool bordered);
    bool isBordered() const { return m_bordered; }

    // Whether a key may press the button now: a button that drops clicks in some state (switched off
    // by its own flag) says no then, and its keys do nothing.
    virtual bool takesKeyPress() const { return isEnabled() && isVisible(); }
    // What a key press does (Space or Return on the focused button, a window's Return or Escape): what
    // a click does.
    virtual void pressFromKeyboard() { click(); }
    // Presses the button from the keyboard where it takes key presses; whether it did.
    bool pressByKey();
    // The ring drawn while the button has the focus (null while it never had it).
    QWidget* focusRing() const { return m_focusRing; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    // The style's drawing of the button (the look of a button without images of its own).
    void paintWithStyle();

private:
    Type m_type = Type::MomentaryPush;
    bool m_bordered = true;
    AttributedString m_attributedTitle;
    bool m_hasAttributedTitle = false;
    // A sibling of the button (see focusInEvent), deleted with it.
    QPointer<QWidget> m_focusRing;
};

// Space, Return and Enter without modifiers: the keys that press a focused button.
bool IsPressKey(const QKeyEvent* event);

}  // namespace kit
