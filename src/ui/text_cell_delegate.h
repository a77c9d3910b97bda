// Plain-text cells drawn directly: the style paints the cell's panel
// (selection, alternating colour, focus) and the text is elided and drawn
// with one call. The style's own path lays each cell's text out as a
// paragraph, which was most of the time a list update took to paint.
// Cells with an icon or a check box take the style's path.
#pragma once

#include <QStyledItemDelegate>

namespace cx {

class TextCellDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

}  // namespace cx
