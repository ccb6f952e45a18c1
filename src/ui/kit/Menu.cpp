/*
 * Menu items here are QActions that carry a tag, a tick and a stored callback, and menus are
 * QMenus that add, find, remove and pop up those items by index, tag or title. Each item turns its
 * one-character key equivalent and modifier mask into a Qt shortcut. Menu::performKeyEquivalent
 * walks the visible, enabled items and their submenus in order and triggers the first item whose
 * matchesKey accepts the key. Triggering resets the tick from the item's state and then runs the
 * callback. Inserting an item reparents the item and its submenu to the menu, so deleting the menu
 * as a QObject deletes them too.
 */
#include "ui/kit/Menu.h"

#include "ui/kit/ViewBase.h"

namespace kit {

// ---- MenuItem

MenuItem::MenuItem(const QString& title, std::function<void()> action, const QString& keyEquivalent)
    : QAction(title), m_action(std::move(action)) {
    // Shortcuts belong to the menu while it shows; in windows the application dispatches them.
    setShortcutContext(Qt::WidgetShortcut);
    // The item itself is the connection's context, so the handler goes away when the item is
    // deleted.
    QObject::connect(this, &QAction::triggered, this, [this] {
        // Qt flips a checkable action's tick when it is chosen; here the tick changes only by setState.
        if (isCheckable()) setChecked(m_state != 0);
        // An empty function tests false, so a separator or an item without an action only emits
        // triggered.
        if (std::function<void()> run = m_action) run();  // a copy: the action may replace itself
    });
    // Runs after the members are initialised, so the first shortcut is built with the default
    // Control mask and no explicit mask.
    setKeyEquivalent(keyEquivalent);
}

// The separator has an empty title, no action and no key, and no parent until a menu's addItem or
// insertItem takes it.
MenuItem* MenuItem::separatorItem() {
    auto* item = new MenuItem(QString());
    item->setSeparator(true);
    return item;
}

void MenuItem::setKeyEquivalent(const QString& key) {
    // Only the first character is kept: "save" keeps "s". An empty string clears the shortcut
    // through updateShortcut.
    m_key = key.left(1);
    updateShortcut();
}

void MenuItem::setKeyEquivalentModifierMask(Qt::KeyboardModifiers modifiers) {
    m_modifiers = modifiers;
    // From now on an upper-case key no longer adds Shift by itself; the mask is used exactly as
    // given.
    m_maskSet = true;
    updateShortcut();
}

void MenuItem::updateShortcut() {
    if (m_key.isEmpty()) {
        setShortcut(QKeySequence());
        return;
    }
    const QChar c = m_key.front();
    Qt::KeyboardModifiers modifiers = m_modifiers;
    // Example: key "S" with the default mask gives Control+Shift+S and "s" gives Control+S. After
    // setKeyEquivalentModifierMask(Qt::ControlModifier), "S" gives Control+S.
    if (!m_maskSet && c.isLetter() && c.isUpper()) modifiers |= Qt::ShiftModifier;
    // The upper-cased character is parsed, so "s" and "S" name the same Qt key. When parsing
    // yields an empty sequence, the item is left without a shortcut.
    const QKeySequence bare(QString(c.toUpper()));
    if (bare.isEmpty()) {
        setShortcut(QKeySequence());
        return;
    }
    setShortcut(QKeySequence(QKeyCombination(modifiers, bare[0].key())));
}

void MenuItem::setState(int state) {
    // Any non-zero value becomes 1, so state() returns only 0 or 1. The first call also makes the
    // item checkable, and the trigger handler depends on that.
    m_state = state != 0 ? 1 : 0;
    setCheckable(true);
    setChecked(m_state != 0);
}

void MenuItem::setSubmenu(Menu* submenu) {
    m_submenu = submenu;
    setMenu(submenu);
    // When the item already sits in a menu, the submenu becomes that menu's child now and keeps
    // its window flags, so it still opens as its own popup. Otherwise Menu::insertItem does this
    // later.
    if (auto* menu = qobject_cast<QWidget*>(parent()); menu && submenu) submenu->setParent(menu, submenu->windowFlags());
}

bool MenuItem::matchesKey(QKeyCombination key) const {
    if (shortcut().isEmpty()) return false;
    const QKeyCombination mine = shortcut()[0];
    // The keypad flag is dropped, so a number-pad key matches the same shortcut. Every other
    // modifier must match exactly: Control+Shift+S does not trigger Control+S.
    const Qt::KeyboardModifiers modifiers = key.keyboardModifiers() & ~Qt::KeypadModifier;
    return mine.key() == key.key() && mine.keyboardModifiers() == modifiers;
}

// ---- Menu

Menu::Menu(const QString& title) : QMenu(title) {}

// Inserting at the current count goes past the last action, and insertItem turns that into an
// append.
MenuItem* Menu::addItem(MenuItem* item) { return insertItem(item, numberOfItems()); }

MenuItem* Menu::addItemWithTitle(const QString& title, std::function<void()> action, const QString& keyEquivalent) {
    return addItem(new MenuItem(title, std::move(action), keyEquivalent));
}

MenuItem* Menu::insertItem(MenuItem* item, int index) {
    if (!item) return nullptr;
    // The menu becomes the owner here, and removeItem later deletes the item.
    item->setParent(this);
    if (Menu* submenu = item->submenu()) submenu->setParent(this, submenu->windowFlags());
    const QList<QAction*> all = actions();
    // Any index out of range, such as -1 or the count, gives no "before" action, and the item is
    // appended.
    QAction* before = index >= 0 && index < all.size() ? all[index] : nullptr;
    insertAction(before, item);
    return item;
}

void Menu::removeItem(MenuItem* item) {
    // An item that is not in this menu is neither removed nor deleted.
    if (!item || indexOfItem(item) < 0) return;
    removeAction(item);
    delete item;
}

void Menu::removeAllItems() {
    while (numberOfItems() > 0) removeItem(itemAtIndex(0));
}

int Menu::numberOfItems() const { return int(actions().size()); }

MenuItem* Menu::itemAtIndex(int index) const {
    const QList<QAction*> all = actions();
    // dynamic_cast gives null for an action that is a plain QAction rather than a MenuItem.
    return index >= 0 && index < all.size() ? dynamic_cast<MenuItem*>(all[index]) : nullptr;
}

int Menu::indexOfItem(const MenuItem* item) const {
    const QList<QAction*> all = actions();
    for (int i = 0; i < all.size(); ++i) {
        if (all[i] == item) return i;
    }
    return -1;
}

MenuItem* Menu::itemWithTag(int tag) const { return itemAtIndex(indexOfItemWithTag(tag)); }

// The first item with the tag wins. -1 means none, and itemWithTag turns that into null through
// itemAtIndex's range check.
int Menu::indexOfItemWithTag(int tag) const {
    for (int i = 0; i < numberOfItems(); ++i) {
        const MenuItem* item = itemAtIndex(i);
        if (item && item->tag() == tag) return i;
    }
    return -1;
}

// The action text is compared exactly, so any mnemonic ampersand in the title has to be passed as
// well.
MenuItem* Menu::itemWithTitle(const QString& title) const {
    for (int i = 0; i < numberOfItems(); ++i) {
        MenuItem* item = itemAtIndex(i);
        if (item && item->text() == title) return item;
    }
    return nullptr;
}

void Menu::setSubmenu(Menu* submenu, MenuItem* item) {
    if (!item || indexOfItem(item) < 0) return;
    item->setSubmenu(submenu);
}

bool Menu::popUpMenuPositioningItem(MenuItem* item, Point location, QWidget* view) {
    QPoint global(int(RoundHalfAway(location.x)), int(RoundHalfAway(location.y)));
    if (view) {
        const ViewFrame* frame = AsView(view);
        // With a kit view, the point goes through the view's qtRect as a zero-size rect, which
        // converts kit coordinates into the widget's. Any other widget takes the point as its own
        // Qt coordinates.
        const QPointF local = frame ? frame->qtRect(MakeRect(location.x, location.y, 0, 0)).topLeft()
                                    : QPointF(location.x, location.y);
        global = view->mapToGlobal(local.toPoint());
    }
    return popUpAtScreenPoint(global, item);
}

// exec blocks in a nested event loop until an item is chosen or the menu closes. When item is
// given, it is placed at the point.
bool Menu::popUpAtScreenPoint(const QPoint& global, MenuItem* item) { return exec(global, item) != nullptr; }

// Items are tried in order, and a submenu is searched fully before the items after it. A hidden or
// disabled item with a submenu keeps the whole submenu out of the search.
bool Menu::performKeyEquivalent(QKeyCombination key, bool modal) {
    for (int i = 0; i < numberOfItems(); ++i) {
        MenuItem* item = itemAtIndex(i);
        if (!item || !item->isVisible() || !item->isEnabled()) continue;
        if (Menu* submenu = item->submenu()) {
            if (submenu->performKeyEquivalent(key, modal)) return true;
            continue;
        }
        if (item->matchesKey(key) && (!modal || item->worksWhenModal())) {
            item->trigger();
            return true;
        }
    }
    return false;
}

}  // namespace kit
