// The result window's collection view: an item view of 120 x 100 (BVView) with a background, the
// file's picture, its name, a tick box and a deleted mark; the item (BVPrototype) that fills it from a
// row of the list; and the collection (BVCollectionView) that holds the rows and lays the items out
// in rows. The grid pane fills it through refreshGridViewByTimer, five items a call; nothing in the
// program schedules that timer, so this path is built as given and kept small.
#pragma once

#include <QImage>
#include <cstdint>
#include <memory>
#include <vector>

#include "ui/kit/View.h"

namespace kit {
class Button;
class ImageView;
class Label;
}  // namespace kit
class BVPrototype;
class ResultGridPane;

class BVView : public kit::View {
public:
    static constexpr double kWidth = 120;
    static constexpr double kHeight = 100;

    // Always 120 x 100 at origin's place.
    explicit BVView(const kit::Rect& frame = {});

    kit::ImageView* bgImageView = nullptr;
    kit::ImageView* imageView = nullptr;
    kit::Label* titleLabel = nullptr;
    kit::Button* button = nullptr;
    kit::ImageView* deleteIamgeView = nullptr;
    // The row's engine node (its address).
    uintptr_t listData = 0;
    BVPrototype* delegate = nullptr;

    // The tick box: refused while a scan runs (paused or not); else 0 becomes 2 and 1 or 2 become 0.
    void changeButtonState();
    // The image the tick box shows ("checkbox_yes" / "checkbox_no").
    QString buttonImage() const { return m_buttonImage; }
    void setButtonImage(const QString& name);
    QString backgroundImage() const { return m_background; }

protected:
    void mouseEntered(QEnterEvent* event) override;
    void mouseExited(QEvent* event) override;

private:
    void setBackgroundImage(const QString& name);
    QString m_buttonImage;
    QString m_background;
};

class BVCollectionView;

class BVPrototype {
public:
    BVPrototype(BVCollectionView& collection, ResultGridPane* delegate)
        : m_collection(collection), m_delegate(delegate) {}

    // The collection's shared view while the grid pane's count is 0, else a view of its own.
    void loadView();
    BVView* view() const { return m_view; }
    // The row (its engine node's address): hidden while the grid pane's count is 0; else the picture
    // (or "logo"), the name as title and tool tip, the tick box and the deleted mark.
    void setRepresentedObject(uintptr_t row);
    void reLoadItemData();
    ResultGridPane* delegate() const { return m_delegate; }
    void setDelegate(ResultGridPane* delegate) { m_delegate = delegate; }
    QImage image;
    QString titleStr;

private:
    BVCollectionView& m_collection;
    ResultGridPane* m_delegate;
    BVView* m_view = nullptr;
};

class BVCollectionView : public kit::View {
public:
    explicit BVCollectionView(const kit::Rect& frame = {});
    ~BVCollectionView() override;
    bool isFlipped() const override { return true; }

    // The rows: engine node addresses.
    void setContent(std::vector<uintptr_t> rows);
    const std::vector<uintptr_t>& content() const { return m_content; }
    // The item of index, made when first asked for; null past the content.
    BVPrototype* itemAtIndex(uint64_t index);
    // The one view the items share while nothing has been filled.
    BVView* sharedView();
    // Places view as item index of the flow of rows.
    void placeItemView(BVView* view, uint64_t index);

private:
    std::vector<uintptr_t> m_content;
    std::vector<std::unique_ptr<BVPrototype>> m_items;
    BVView* m_shared = nullptr;
};
