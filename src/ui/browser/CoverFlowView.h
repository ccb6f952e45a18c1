// The cover flow of the result window: a hand-painted kit view that shows its items' previews in a
// row, the selected one large in the middle and its neighbours smaller, turned away in perspective on
// either side, with the selected item's title below. Left and Right (Home, End) move the selection, a
// click on a neighbour selects it; each move is told to the delegate. The items come from the data
// source, which owns them; the view keeps pixmaps of the previews it drew in its cache, made on the
// main thread from the items' images and dropped by freeCache() or when an item's version changes.
#pragma once

#include <QPixmap>
#include <cstdint>
#include <map>
#include <vector>

#include "ui/kit/View.h"

class Photo;
class CoverFlowView;

class CoverFlowDataSource {
public:
    virtual ~CoverFlowDataSource() = default;
    virtual uint64_t numberOfItemsInImageFlow(CoverFlowView* view) = 0;
    // The item at index, or null (drawn as a placeholder).
    virtual Photo* imageFlowItemAtIndex(CoverFlowView* view, uint64_t index) = 0;
};

class CoverFlowDelegate {
public:
    virtual ~CoverFlowDelegate() = default;
    // The user moved the selection to index (keys or a click).
    virtual void imageFlowDidSelectItemAtIndex(CoverFlowView* view, uint64_t index) = 0;
};

// The view's pixmaps of drawn previews, by item index.
class CoverFlowCache {
public:
    // Drops every cached pixmap; the next drawing makes them again from the items.
    void freeCache() { m_pixmaps.clear(); }
    size_t count() const { return m_pixmaps.size(); }

private:
    friend class CoverFlowView;
    struct Entry {
        uint64_t version = 0;
        QString imageID;
        QPixmap pixmap;
    };
    std::map<uint64_t, Entry> m_pixmaps;
};

class CoverFlowView : public kit::View {
public:
    // How many neighbours are drawn on each side of the selected item.
    static constexpr int kNeighbours = 5;

    explicit CoverFlowView(const kit::Rect& frame = {});
    bool isFlipped() const override { return true; }

    void setDataSource(CoverFlowDataSource* source) { m_dataSource = source; }
    CoverFlowDataSource* dataSource() const { return m_dataSource; }
    void setDelegate(CoverFlowDelegate* delegate) { m_delegate = delegate; }

    uint64_t selectedIndex() const { return m_selectedIndex; }
    // Selects index (kept even beyond the items; drawn once it exists) and redraws; tells no one.
    void setSelectedIndex(uint64_t index);
    // Asks the data source for the count again and redraws.
    void reloadData();
    // Drops the cached picture of index so that it is drawn from the item again.
    void reloadCellDataAtIndex(uint64_t index);
    // The count the view last had from its data source.
    uint64_t itemsCount() const { return m_count; }
    void setNeedsDisplay(bool flag) {
        if (flag) update();
    }
    CoverFlowCache& cacheManager() { return m_cache; }

    // Where index is drawn (Qt coordinates of the view), empty when it is not drawn.
    QRectF frameOfItem(uint64_t index) const;
    // The drawn item under point, the selected one first; -1 when none.
    int64_t indexOfItemAtPoint(const QPointF& point) const;

protected:
    void drawRect(QPainter& painter, const kit::Rect& dirty) override;
    void mouseDown(QMouseEvent* event) override;
    void keyDown(QKeyEvent* event) override;

private:
    struct Placement {
        QRectF frame;   // the square the item is drawn into, before its turn
        double turn;    // degrees around the vertical axis: 0 for the selected item
        double shade;   // 0 (none) to 1: how much the item is darkened
    };
    // Where index would be drawn, when it is among the drawn ones.
    bool placement(uint64_t index, Placement* out) const;
    const QPixmap* pixmapOf(uint64_t index, Photo* item);
    void moveSelection(int64_t index);
    void drawItem(QPainter& painter, uint64_t index, const Placement& place);

    CoverFlowDataSource* m_dataSource = nullptr;
    CoverFlowDelegate* m_delegate = nullptr;
    uint64_t m_selectedIndex = 0;
    uint64_t m_count = 0;
    CoverFlowCache m_cache;
};
