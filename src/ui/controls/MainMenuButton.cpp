/*
 * Builds the title bar's menu button. It shows icon_menu at rest and when disabled, and
 * icon_menu_hover when pressed or hovered. Its action pops the main menu up with the menu's
 * top-left corner at the button's bottom-left corner, mapped to global coordinates.
 */
#include "ui/controls/MainMenuButton.h"

#include "ui/controls/TCImageButton.h"
#include "ui/kit/Application.h"
#include "ui/kit/ControlNames.h"
#include "ui/kit/Localized.h"

TCImageButton* MakeMainMenuButton(const kit::Rect& frame) {
    auto* button = new TCImageButton(frame);
    kit::NameControl(button, QString::fromLatin1(kMainMenuButtonName), kit::localizedString("MENU_BUTTON_TIP"));
    button->setImageFromFileNormalName("icon_menu", "icon_menu_hover", "icon_menu_hover", "icon_menu");
    button->setToolTip(kit::localizedString("MENU_BUTTON_TIP"));
    button->setAction([button] {
        // Below the button, its left edges on the button's.
        kit::Application::shared().popUpMainMenu(button->mapToGlobal(QPoint(0, button->height())));
    });
    return button;
}

