/*
 * Paints a cell as a hand-drawn bar: the style's item background (selection, alternation) without
 * text, then a grey frame, a fill proportional to a per-mille value read from the given role, and
 * the display text centred on top.
 */
#include "ui/progress_delegate.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>
#include <algorithm>

namespace cx {

ProgressDelegate::ProgressDelegate(int progress_role, QObject* parent)
    : QStyledItemDelegate(parent), progress_role_(progress_role) {}

void ProgressDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  // The selection and alternating background first, without the text.
  QStyleOptionViewItem base = option;
  initStyleOption(&base, index);
  base.text.clear();
  QStyle* style = option.widget ? option.widget->style() : QApplication::style();
  style->drawPrimitive(QStyle::PE_PanelItemViewItem, &base, painter, option.widget);

  // Out-of-range values draw as empty or full, so 1500 gives a full bar.
  const int permille = std::clamp(index.data(progress_role_).toInt(), 0, 1000);
  const QRect bar = option.rect.adjusted(2, 2, -2, -2);
  // Nothing is drawn when the cell is too small for the frame and an interior.
  if (bar.width() <= 2 || bar.height() <= 2) return;
  // Saved and restored so the pen, brush and font set here do not carry into later painting.
  painter->save();
  painter->setPen(QColor(120, 120, 120));
  painter->setBrush(QColor(250, 250, 250));
  painter->drawRect(bar.adjusted(0, 0, -1, -1));
  // 64-bit so that a wide cell cannot overflow the product.
  const int filled = static_cast<int>(static_cast<int64_t>(bar.width() - 2) * permille / 1000);
  // For example, a 102-pixel bar at 500 fills 100 * 500 / 1000 = 50 pixels inside the frame.
  if (filled > 0) {
    const QColor fill = permille >= 1000 ? QColor(150, 215, 150) : QColor(150, 195, 245);
    painter->fillRect(QRect(bar.left() + 1, bar.top() + 1, filled, bar.height() - 2), fill);
  }
  painter->setPen(QColor(0, 0, 0));
  painter->setFont(option.font);
  painter->drawText(bar, Qt::AlignCenter, index.data(Qt::DisplayRole).toString());
  painter->restore();
}

}  // namespace cx
