// One of the result window's four trees (by path, file type, creation date, modification date): an
// outline of the bridge's tree nodes, read in place from the window's array. Only folders and groups
// are rows (files show in the file area); each row has a tick box, an icon and a label (with the count
// of files below it in the type and date trees). Only the up and down arrows select by key; a letter
// never moves the selection. Main thread only: the arrays change there, just before the window reloads.
#pragma once

#include <memory>
#include <optional>

#include "bridge/UIController/IUIController.h"
#include "ui/controls/NewButton.h"
#include "ui/kit/OutlineView.h"

class CommOutlineView;

// What the outline tells the result window (the window implements it).
class CommOutlineViewDelegate {
public:
    virtual ~CommOutlineViewDelegate() = default;
    // A row was selected (by click, arrow or selectRootItem) or a tick changed the counts (refresh YES).
    virtual void selectOutlineListWithOpNodeData(const OpNodeData::Ptr& node, bool refreshSizeAndCount) {}
    virtual void reLoadTableVolumnIndicatorImage() {}
    virtual void showRecoveryButton() {}
    // The file area's loaders (grid and cover flow), stopped before the selection changes.
    virtual int gridImageState() const { return -1; }
    virtual int nImageState() const { return -1; }
    virtual long selectSegmentCount() const { return 0; }
    virtual void stopGridImageLoading() {}
    virtual void stopImageLoading() {}
};

class CommOutlineView : public kit::OutlineView,
                        private kit::OutlineDataSource,
                        private kit::OutlineDelegate,
                        private NewButtonDelegate {
public:
    // The data types: the tree each view shows.
    enum : long { kPathTree = 0, kTypeTree = 1, kCreateTree = 2, kModifyTree = 3 };

    explicit CommOutlineView(const kit::Rect& frame = {});
    ~CommOutlineView() override;

    // Shows array (not copied; it must outlive the view or be replaced) as tree dataType, reloading
    // while keeping the open folders and the selected row.
    void loadDataFormDetail(const IUIController::TreeArray* array, long dataType);
    const IUIController::TreeArray* dataArr() const { return m_dataArr; }
    long dataType() const { return m_dataType; }

    CommOutlineViewDelegate* mDelegate() const { return m_mDelegate; }
    void setMDelegate(CommOutlineViewDelegate* delegate) { m_mDelegate = delegate; }

    // The selected node (the file area's folder or group); null before a selection.
    const OpNodeData::Ptr& opDataFile() const { return m_opDataFile; }

    // Selects the first root alone and tells the delegate (nothing for an empty array).
    void selectRootItem();
    // The tick box of a row was clicked.
    void clickButtonAction(NewButton* sender) override;
    // Ticks or unticks node as a click in its tick box does.
    void tickNode(const OpNodeData::Ptr& node);
    void stopLoadImageForGridOrCover();
    // The number of children of node that are rows (folders and groups).
    static int getNodeDataIsLeaf(const OpNodeData* node);
    // The rows of node, in their order in its child array.
    static std::vector<OpNodeData*> rowChildren(const OpNodeData* node);

    // What a row shows: the label and the image name (empty: the file-type icon of the row's name).
    QString labelFor(const OpNodeData* node) const;
    QString iconNameFor(const OpNodeData* node) const;

protected:
    void keyDown(QKeyEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    static OpNodeData* of(kit::Item item) { return static_cast<OpNodeData*>(item); }
    void reloadKeepingExpansion();
    void expandFromNodes(kit::Item under);

    int numberOfChildrenOfItem(kit::OutlineView* view, kit::Item item) override;
    // The data source's child() and objectValue() hide the outline's private ones of the same names (its
    // model's side), which nothing here calls: clang's warning of it says nothing useful.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Woverloaded-virtual"
#endif
    kit::Item child(kit::OutlineView* view, int index, kit::Item item) override;
    bool isItemExpandable(kit::OutlineView* view, kit::Item item) override;
    QVariant objectValue(kit::OutlineView* view, const kit::TableColumn& column, kit::Item item) override;
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
    void willDisplayCell(kit::OutlineView* view, kit::Cell& cell, const kit::TableColumn& column,
                         kit::Item item) override;
    bool shouldSelectItem(kit::OutlineView* view, kit::Item item) override;
    bool keyDown(kit::OutlineView* view, QKeyEvent* event) override;

    const IUIController::TreeArray* m_dataArr = nullptr;
    long m_dataType = kPathTree;
    OpNodeData::Ptr m_opDataFile;
    CommOutlineViewDelegate* m_mDelegate = nullptr;
    std::shared_ptr<NewButton> m_cell;
    // The key being handled (0: none), so that a selection by any other key than up or down is refused.
    int m_key = 0;
    // Where the mouse event being handled lies in the viewport, so that a press or release in a row's
    // tick box, which the box takes, does not also choose the row.
    std::optional<QPoint> m_pointer;
};
