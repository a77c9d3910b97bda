/*
 * Paints a view cell's panel, focus frame and single elided line of text directly. Cells with a
 * decoration or a check indicator fall back to QStyledItemDelegate::paint. The focus frame's
 * colours and the text's colour group follow the cell's enabled, active and selected states.
 */
#include "ui/text_cell_delegate.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>

namespace cx {

void TextCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QStyleOptionViewItem opt = option;
  // Fills the text, font, alignment and features from the model's data for this index.
  initStyleOption(&opt, index);
  if (opt.features & (QStyleOptionViewItem::HasDecoration | QStyleOptionViewItem::HasCheckIndicator)) {
    // The untouched option is passed, since the base paint fills it from the index itself.
    QStyledItemDelegate::paint(painter, option, index);
    return;
  }
  const QWidget* widget = opt.widget;
  QStyle* style = widget ? widget->style() : QApplication::style();
  // The panel (background, selection) and, on the current cell, the focus
  // frame: what the style's item drawing does for a text-only cell.
  style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, widget);
  if (opt.state & QStyle::State_HasFocus) {
    QStyleOptionFocusRect focus;
    // Copies only the base QStyleOption part (rect, state, palette and so on) into the focus
    // option.
    focus.QStyleOption::operator=(opt);
    focus.state |= QStyle::State_KeyboardFocusChange;
    // The focus frame's background is the highlight colour on a selected cell and the window
    // colour otherwise, from the disabled group when the item is disabled.
    focus.backgroundColor = opt.palette.color(
        (opt.state & QStyle::State_Enabled) ? QPalette::Normal : QPalette::Disabled,
        (opt.state & QStyle::State_Selected) ? QPalette::Highlight : QPalette::Window);
    style->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, widget);
  }
  const QString& text = opt.text;
  if (text.isEmpty()) return;
  // The margins the style gives a text beside nothing else.
  const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
  const QRect r = opt.rect.adjusted(margin, 0, -margin, 0);
  // A column narrower than both margins draws no text.
  if (r.width() <= 0) return;
  // Disabled takes precedence over inactive; an enabled cell in an active window uses Normal.
  QPalette::ColorGroup group = QPalette::Normal;
  if (!(opt.state & QStyle::State_Enabled)) {
    group = QPalette::Disabled;
  } else if (!(opt.state & QStyle::State_Active)) {
    group = QPalette::Inactive;
  }
  const bool selected = (opt.state & QStyle::State_Selected) != 0;
  // Saving and restoring keeps this cell's pen and font from reaching later cells drawn with the
  // same painter.
  painter->save();
  painter->setPen(opt.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
  painter->setFont(opt.font);
  // The text is elided to the inner width and drawn as a single line.
  painter->drawText(r, static_cast<int>(opt.displayAlignment) | Qt::TextSingleLine,
                    opt.fontMetrics.elidedText(text, opt.textElideMode, r.width()));
  painter->restore();
}

}  // namespace cx
