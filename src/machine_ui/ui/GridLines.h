#pragma once

#include <QStyledItemDelegate>

class QTableView;

namespace mx40d::ui {

// Grid lines of a given width between a table's cells, drawn by the cells themselves (Qt's
// own grid is one pixel): each cell draws the line along its right and bottom edges, in the
// style's grid colour. Install with install().
class GridLines final : public QStyledItemDelegate {
  public:
    // Gives `view` grid lines `width` pixels wide in place of its own.
    static void install(QTableView* view, int width);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

  private:
    GridLines(QTableView* view, int width);

    QTableView* view_;
    int width_;
};

}  // namespace mx40d::ui
