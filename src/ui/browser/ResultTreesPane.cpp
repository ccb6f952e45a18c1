/*
 * The result window's tree pane: tabs that draw a named image behind their title, blue markers,
 * and the four outline views fed from the pane's own root arrays. bind makes each tab call
 * selectTab and gives every tree one delegate; handOver lends m_roots to the operations layer and
 * loads each outline from them, and takeBack hands it an empty set. selectTab lights the chosen
 * tab, shows only its marker and outline, and tells the controller the view type. A tab's image
 * lives in a widget property, so TreeTab paints it, SetTabImage writes it and TabImage reads it.
 */
#include "ui/browser/ResultTreesPane.h"

#include <QPainter>

#include "bridge/Controller/KXUIController.h"
#include "ui/browser/CommOutlineView.h"
#include "ui/kit/Button.h"
#include "ui/kit/ControlNames.h"
#include "ui/kit/Image.h"
#include "ui/kit/View.h"

namespace {

// The property that carries a tab's image name; an empty string means the tab shows no image.
constexpr const char* kTabImageProperty = "kxImage";

// A button that paints its own face: the named image stretched over its whole rect, then its title
// centred, black when enabled and grey when disabled.
class TreeTab : public kit::Button {
public:
    using kit::Button::Button;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QString name = property(kTabImageProperty).toString();
        if (!name.isEmpty()) kit::Image::named(name).draw(painter, QRectF(rect()));
        painter.setPen(isEnabled() ? QColor(Qt::black) : QColor(150, 150, 150));
        painter.drawText(rect(), Qt::AlignCenter, text());
    }
};

void SetTabImage(kit::Button* tab, const char* name) {
    // The tab draws the image itself (TreeTab); the name is what it draws.
    if (*name) kit::Image::named(name);
    tab->setProperty(kTabImageProperty, QString(name));
    tab->update();
}

}  // namespace

// The property starts empty so that TabImage returns "" before any tab is chosen.
kit::Button* ResultTreesPane::MakeTab(kit::View* parent, const kit::Rect& frame, const char* outlet,
                                      const QString& title) {
    auto* tab = new TreeTab(frame);
    tab->setTitle(title);
    kit::NameControl(tab, QString::fromLatin1(outlet), title);
    tab->setBordered(false);
    tab->setProperty(kTabImageProperty, QString());
    parent->addSubview(tab);
    return tab;
}

kit::View* ResultTreesPane::MakeMarker(kit::View* parent, const kit::Rect& frame) {
    auto* marker = new kit::View(frame);
    marker->setBackgroundColor(QColor(53, 130, 248));
    marker->setHidden(true);
    parent->addSubview(marker);
    return marker;
}

QString ResultTreesPane::TabImage(const kit::Button* tab) {
    return tab ? tab->property(kTabImageProperty).toString() : QString();
}

// Clears the trees' delegate so they cannot call back into a delegate that goes with the window.
ResultTreesPane::~ResultTreesPane() { unbind(); }

void ResultTreesPane::bind(const Views& views, CommOutlineViewDelegate* delegate) {
    m_views = views;
    m_views.pathTab->setAction([this] { selectTab(kPathTree); });
    m_views.typeTab->setAction([this] { selectTab(kTypeTree); });
    // The date tab and its "created" choice both show the creation-date tree.
    m_views.timeTab->setAction([this] { selectTab(kCreateTree); });
    m_views.createdTab->setAction([this] { selectTab(kCreateTree); });
    m_views.modifiedTab->setAction([this] { selectTab(kModifyTree); });
    for (CommOutlineView* tree : m_views.trees) tree->setMDelegate(delegate);
}

void ResultTreesPane::unbind() {
    for (CommOutlineView*& tree : m_views.trees) {
        if (tree) tree->setMDelegate(nullptr);
        tree = nullptr;
    }
}

// The outlines are loaded from the arrays even when ui is null or refuses them; the result only
// reports whether they were taken.
bool ResultTreesPane::handOver(IUIController* ui) {
    const IUIController::TreeArrays arrays = {{KXUIController::kKeyNodePath, &m_roots[kPathTree]},
                                              {KXUIController::kKeyNodeType, &m_roots[kTypeTree]},
                                              {KXUIController::kKeyNodeCreateTime, &m_roots[kCreateTree]},
                                              {KXUIController::kKeyNodeModifyTime, &m_roots[kModifyTree]}};
    const bool taken = ui && ui->KXSetTreeNodeData(&arrays);
    for (long tree = 0; tree < kTreeCount; ++tree) outline(tree)->loadDataFormDetail(&m_roots[size_t(tree)], tree);
    return taken;
}

// An empty TreeArrays is handed over so the operations layer no longer holds the pane's arrays.
void ResultTreesPane::takeBack(IUIController* ui) {
    if (!ui) return;
    const IUIController::TreeArrays none;
    ui->KXSetTreeNodeData(&none);
}

IUIController::TreeArray* ResultTreesPane::shownRoots() {
    // m_shownTree is -1 between showPathTree and the selectTab it calls, and that case yields null
    // here.
    if (m_shownTree < 0 || m_shownTree >= kTreeCount) return nullptr;
    return &m_roots[size_t(m_shownTree)];
}

CommOutlineView* ResultTreesPane::outline(long tree) const {
    if (tree < 0 || tree >= kTreeCount) return nullptr;
    return m_views.trees[size_t(tree)];
}

void ResultTreesPane::showPathTree() {
    // With -1 stored, selectTab's early return for the tree already shown cannot fire.
    m_shownTree = -1;
    selectTab(kPathTree);
}

void ResultTreesPane::selectTab(long tree) {
    if (tree == m_shownTree) return;
    // Every switch counts except one to the modification-date tree.
    if (tree != kModifyTree) ++m_tabClickCount;
    SetTabImage(m_views.pathTab, tree == kPathTree ? "bg_tab" : "");
    SetTabImage(m_views.typeTab, tree == kTypeTree ? "bg_tab" : "");
    SetTabImage(m_views.createdTab, tree == kCreateTree ? "text_bg" : "");
    SetTabImage(m_views.modifiedTab, tree == kModifyTree ? "text_bg" : "");
    // kCreateTree is 2 and kModifyTree is 3, so the date tab stays lit with either date tree.
    SetTabImage(m_views.timeTab, tree >= kCreateTree ? "bg_tab" : "");
    m_shownTree = tree;
    IUIController* ui = GetUIController();
    if (ui) ui->SetViewType(int(tree));
    // The tick states of the type and date trees are refreshed only while no scan adds files.
    const bool adding = ui && ui->IsScanRunning() && !ui->IsPause();
    if (ui && !adding) {
        if (tree == kTypeTree) {
            ui->RefreshTypeTreeState(nullptr);
        } else if (tree == kCreateTree || tree == kModifyTree) {
            ui->RefreshTimeTreeState(m_roots[size_t(tree)], 1);
        }
        // Only the type and date trees are repainted here; the path tree has no tick refresh.
        if (tree != kPathTree) outline(tree)->viewport()->update();
    }
    for (long other = 0; other < kTreeCount; ++other) m_views.markers[size_t(other)]->setHidden(other != tree);
    m_views.timeMarker->setHidden(tree < kCreateTree);
    for (long other = 0; other < kTreeCount; ++other) outline(other)->setHidden(other != tree);
    // The first root is selected only when the outline already holds data.
    const IUIController::TreeArray* array = outline(tree)->dataArr();
    if (array && !array->empty()) outline(tree)->selectRootItem();
}

// Both flags false reloads all four trees, currentOnly reloads just the shown one, othersOnly the
// other three.
void ResultTreesPane::reload(bool currentOnly, bool othersOnly) {
    for (long tree = 0; tree < kTreeCount; ++tree) {
        const bool current = tree == m_shownTree;
        if ((currentOnly && !current) || (othersOnly && current)) continue;
        outline(tree)->loadDataFormDetail(&m_roots[size_t(tree)], tree);
    }
}

void ResultTreesPane::showNothing() {
    // A null array empties every outline while m_roots keeps its contents.
    for (long tree = 0; tree < kTreeCount; ++tree) outline(tree)->loadDataFormDetail(nullptr, tree);
}

void ResultTreesPane::clear() {
    for (IUIController::TreeArray& roots : m_roots) roots.clear();
    reload(false, false);
}

void ResultTreesPane::selectRootItem() {
    // Does nothing while no tree is shown, because outline returns null for -1.
    if (CommOutlineView* tree = outline(m_shownTree)) tree->selectRootItem();
}

void ResultTreesPane::refreshTickStates(OpNodeData* chosen) {
    IUIController* ui = GetUIController();
    if (!ui) return;
    // The path tree has no tick refresh, so any other value falls through to the default case.
    switch (m_shownTree) {
        case kModifyTree: ui->RefreshTimeTreeState(m_roots[kModifyTree], 0); break;
        case kCreateTree: ui->RefreshTimeTreeState(m_roots[kCreateTree], 0); break;
        case kTypeTree: ui->RefreshTypeTreeState(chosen); break;
        default: break;
    }
}

void ResultTreesPane::refreshAfterTick(OpNodeData* chosen) {
    refreshTickStates(chosen);
    reload(false, false);
}

void ResultTreesPane::setTabsEnabled(bool enabled) {
    // The created and modified choices are left untouched; only the three top tabs change.
    for (kit::Button* tab : {m_views.pathTab, m_views.typeTab, m_views.timeTab}) tab->setEnabled(enabled);
}
