// The result window's tree pane: the four trees (by path, file type, creation date, modification
// date), the tabs that choose the one shown and the markers under the tabs. The four root arrays are
// the pane's: the operations layer is handed the same arrays, rebuilds them on the main thread just
// before it posts, and the pane reads them only in the window's main-thread handlers.
#pragma once

#include <QString>
#include <array>

#include "bridge/UIController/IUIController.h"

class CommOutlineView;
class CommOutlineViewDelegate;
namespace kit {
class Button;
class View;
struct Rect;
}  // namespace kit

class ResultTreesPane {
public:
    // The trees in the order of their tabs (and of the operations layer's view types).
    enum : long { kPathTree = 0, kTypeTree = 1, kCreateTree = 2, kModifyTree = 3, kTreeCount = 4 };

    // What the pane drives, built by the window's layout.
    struct Views {
        std::array<CommOutlineView*, kTreeCount> trees{};
        kit::Button* pathTab = nullptr;
        kit::Button* typeTab = nullptr;
        // The date tab and, below it in the pane, its two choices.
        kit::Button* timeTab = nullptr;
        kit::Button* createdTab = nullptr;
        kit::Button* modifiedTab = nullptr;
        // The marker under each tab; the date tab's shows with either date tree.
        std::array<kit::View*, kTreeCount> markers{};
        kit::View* timeMarker = nullptr;
    };

    ResultTreesPane() = default;
    ~ResultTreesPane();
    ResultTreesPane(const ResultTreesPane&) = delete;
    ResultTreesPane& operator=(const ResultTreesPane&) = delete;

    // A tree tab titled title, its object name outlet: its image (none, "bg_tab" or "text_bg") fills it
    // behind its title, drawn in black.
    static kit::Button* MakeTab(kit::View* parent, const kit::Rect& frame, const char* outlet, const QString& title);
    // A tab's marker: a blue strip, hidden until its tab is chosen.
    static kit::View* MakeMarker(kit::View* parent, const kit::Rect& frame);
    // The image a tab shows ("" none).
    static QString TabImage(const kit::Button* tab);

    // Takes the views, makes the tabs choose their trees and delegate the trees' delegate.
    void bind(const Views& views, CommOutlineViewDelegate* delegate);
    // The trees go before the pane: they no longer call their delegate.
    void unbind();
    // Hands the four arrays to the operations layer: false when it did not take them.
    bool handOver(IUIController* ui);
    // The operations layer gives the arrays back (before they go).
    void takeBack(IUIController* ui);

    IUIController::TreeArray& roots(long tree) { return m_roots[size_t(tree)]; }
    const IUIController::TreeArray& roots(long tree) const { return m_roots[size_t(tree)]; }
    // The roots of the tree shown (null while none is).
    IUIController::TreeArray* shownRoots();
    CommOutlineView* outline(long tree) const;
    long shownTree() const { return m_shownTree; }
    int tabClickCount() const { return m_tabClickCount; }

    // Shows tree: its tab and marker, the tick states of a type or date tree refreshed while no scan adds
    // files, its first root selected. A tree already shown stays as it is.
    void selectTab(long tree);
    // The path tree shows first: chosen even when it was shown already.
    void showPathTree();
    // Back to the path tree without a reload (the window is going).
    void forgetShownTree() { m_shownTree = kPathTree; }
    // Shows the arrays again: all four, only the one shown, or the three others.
    void reload(bool currentOnly, bool othersOnly);
    // The trees show nothing (the operations layer rebuilds them for a search).
    void showNothing();
    // Empties the four arrays and shows them.
    void clear();
    void selectRootItem();
    // After a tick: the tick states of the tree shown (type or date; chosen is its chosen node).
    void refreshTickStates(OpNodeData* chosen);
    // After a tick: the tick states refreshed and the four trees shown again.
    void refreshAfterTick(OpNodeData* chosen);
    // Every tree's enabled tab (the Desktop pseudo-volume shows only its result).
    void setTabsEnabled(bool enabled);

private:
    Views m_views;
    std::array<IUIController::TreeArray, kTreeCount> m_roots;
    long m_shownTree = kPathTree;
    int m_tabClickCount = 0;
};
