// Paints the "Done" cell as a bar: the done share filled, the per cent text
// over it. Drawn by hand so that it looks the same under every style.
#pragma once

#include <QStyledItemDelegate>

namespace cx {

class ProgressDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  explicit ProgressDelegate(int progress_role, QObject* parent = nullptr);
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  int progress_role_;
};

}  // namespace cx
