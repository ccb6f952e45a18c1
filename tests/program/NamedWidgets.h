// Finds the program's widgets and menu items by their object names (kit/ControlNames.h), as the test
// build's driver does: a path "MainXib/TypeXib/nextButton" names a window (a top-level widget), then a
// widget inside it, then one inside that, down to the target.
#pragma once

#include <string>
#include <string_view>

class QWidget;
namespace kit {
class Menu;
class MenuItem;
}  // namespace kit

namespace testbuild {

// The widget at path, or null while there is none. Of several windows of the first name the shown one
// counts (the active one of several shown), else any; of several widgets of a name inside the one
// found before, the one shown. Where that still leaves several, the result is null and ambiguity (when
// given) says which name is not unique.
QWidget* FindNamed(std::string_view path, std::string* ambiguity = nullptr);

// The item of that object name in menu or its submenus, or null.
kit::MenuItem* FindMenuItem(const kit::Menu* menu, std::string_view name);

}  // namespace testbuild
