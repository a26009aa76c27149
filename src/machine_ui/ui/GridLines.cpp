/*
 * Draws each table cell as usual, then fills a band `width_` pixels wide along the cell's right
 * and bottom edges in the style's grid colour. Neighbouring cells' bands together form the grid.
 * install switches off the view's own grid and hands the view a delegate parented to it.
 */
#include "machine_ui/ui/GridLines.h"

#include <QPainter>
#include <QStyle>
#include <QTableView>

namespace mx40d::ui {

GridLines::GridLines(QTableView* view, int width)
    : QStyledItemDelegate(view), view_(view), width_(width) {}

void GridLines::install(QTableView* view, int width) {
    view->setShowGrid(false);
    view->setItemDelegate(new GridLines(view, width));
}

void GridLines::paint(QPainter* painter, const QStyleOptionViewItem& option,
                      const QModelIndex& index) const {
    QStyledItemDelegate::paint(painter, option, index);
    QStyleOptionViewItem o(option);
    const QColor colour = QColor::fromRgba(
        static_cast<QRgb>(view_->style()->styleHint(QStyle::SH_Table_GridLineColor, &o, view_)));
    const QRect r = option.rect;
    // With a width of 2 and a cell whose right edge is x = 99, the band covers x = 98 and 99; the
    // bottom band is placed the same way.
    painter->fillRect(QRect(r.right() - width_ + 1, r.top(), width_, r.height()), colour);
    painter->fillRect(QRect(r.left(), r.bottom() - width_ + 1, r.width(), width_), colour);
}

}  // namespace mx40d::ui
