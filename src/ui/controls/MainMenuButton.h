// The main menu's place in a window: a button in the title bar that drops the application's main menu
// down below itself (the same menu as a right click on the bar and the same items, key equivalents
// included), so that the menu is found without knowing about the right click.
#pragma once

#include "ui/kit/Geometry.h"

class TCImageButton;

inline constexpr const char* kMainMenuButtonName = "mainMenuButton";

// A button of frame (in its superview's coordinates) with the menu icon; the caller adds it to a bar.
TCImageButton* MakeMainMenuButton(const kit::Rect& frame);
