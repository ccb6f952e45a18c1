#include "ui/browser/KXNSTableView.h"

#include "bridge/UIController/UINotifications.h"
#include "platform/foundation/NotificationCenter.h"
#include "ui/controls/CustomHeaderCell.h"

KXNSTableView::KXNSTableView(const kit::Rect& frame) : kit::TableView(frame), m_header(new TableHeaderView(Qt::Horizontal)) {
    setHeaderView(m_header);
    m_header->setFixedHeight(kHeaderHeight);
}

void KXNSTableView::_setupHeaderCell() {
    m_header->setUpCustomHeaderCells();
    m_header->viewport()->update();
}

void KXNSTableView::keyDown(QKeyEvent* event) {
    if (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier) {
        event->accept();
        brelvox::foundation::NotificationCenter::Default().Post(ui_notification::kSpacePreviewFile);
        return;
    }
    kit::TableView::keyDown(event);
}
