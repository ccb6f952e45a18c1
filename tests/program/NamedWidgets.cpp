/*
 * Resolves slash-separated object-name paths to live widgets, and finds menu items by object name.
 * FindNamed splits the path and picks a top-level window by the first name. It then narrows one
 * name at a time through the descendants of the widget found so far, and each step goes through
 * Choose to settle duplicates by visibility and then by active window. FindMenuItem walks a menu's
 * items in order and searches each item's submenu fully before moving to the next item.
 */
#include "program/NamedWidgets.h"

#include <QApplication>
#include <QWidget>
#include <vector>

#include "ui/kit/Menu.h"

namespace testbuild {

namespace {

// The candidate that counts: the only one, else the only one shown, else the only one shown in the
// active window. Several left: the name is not unique.
QWidget* Choose(const std::vector<QWidget*>& candidates, const QString& name, std::string* ambiguity) {
    if (candidates.size() <= 1) return candidates.empty() ? nullptr : candidates.front();
    std::vector<QWidget*> shown;
    for (QWidget* candidate : candidates)
        if (candidate->isVisible()) shown.push_back(candidate);
    // When several candidates exist but none is shown, the first in the list is taken rather than
    // reporting ambiguity.
    if (shown.empty()) return candidates.front();
    if (shown.size() == 1) return shown.front();
    std::vector<QWidget*> active;
    for (QWidget* candidate : shown)
        if (candidate->window() == QApplication::activeWindow()) active.push_back(candidate);
    // With two or more shown candidates, both zero and several in the active window fall through
    // to the ambiguity result.
    if (active.size() == 1) return active.front();
    if (ambiguity)
        *ambiguity = std::to_string(shown.size()) + " shown widgets are named \"" + name.toStdString() + "\"";
    return nullptr;
}

std::vector<QWidget*> WindowsNamed(const QString& name) {
    std::vector<QWidget*> windows;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->objectName() == name) windows.push_back(window);
    return windows;
}

std::vector<QWidget*> ChildrenNamed(const QWidget* parent, const QString& name) {
    // findChildren searches recursively by default, so a path name may skip intermediate widgets.
    const QList<QWidget*> found = parent->findChildren<QWidget*>(name);
    return std::vector<QWidget*>(found.begin(), found.end());
}

}  // namespace

QWidget* FindNamed(std::string_view path, std::string* ambiguity) {
    const QStringList names = QString::fromUtf8(path.data(), qsizetype(path.size())).split('/');
    // An empty path, or one starting with '/', gives null; for example, "/MainXib" splits into ""
    // and "MainXib".
    if (names.isEmpty() || names.front().isEmpty()) return nullptr;
    QWidget* found = Choose(WindowsNamed(names.front()), names.front(), ambiguity);
    for (qsizetype i = 1; found && i < names.size(); ++i)
        found = Choose(ChildrenNamed(found, names[i]), names[i], ambiguity);
    return found;
}

kit::MenuItem* FindMenuItem(const kit::Menu* menu, std::string_view name) {
    if (!menu) return nullptr;
    const QString wanted = QString::fromUtf8(name.data(), qsizetype(name.size()));
    for (int i = 0; i < menu->numberOfItems(); ++i) {
        kit::MenuItem* item = menu->itemAtIndex(i);
        if (!item) continue;
        if (item->objectName() == wanted) return item;
        if (kit::MenuItem* inside = FindMenuItem(item->submenu(), name)) return inside;
    }
    return nullptr;
}

}  // namespace testbuild
