// The Pieces page: one row per piece in progress, with a bar of its blocks.
#pragma once

#include <QWidget>

#include "session/session_update.h"
#include "ui/detail_table.h"

namespace cx {

enum PieceColumn : int { kPieceNumber, kPieceSize, kPieceBlockCount, kPieceBlocks, kPieceCompleted, kPieceAvailability, kPieceColumnCount };

std::span<const ColumnDef> piece_columns();
// The colour of a block in the bar.
BarColour block_colour(BlockState s);

class PieceListModel : public DetailTableModel {
  Q_OBJECT
 public:
  explicit PieceListModel(QObject* parent = nullptr);
  void set_pieces(std::vector<PieceRow> pieces);
  const std::vector<PieceRow>& pieces() const { return pieces_; }

  int rowCount(const QModelIndex& parent = {}) const override;
  QString cell(int row, int column) const override;
  QVariant sort_key(int row, int column) const override;
  bool numeric(int column) const override;
  std::vector<BarColour> bar(int row, int column, uint32_t width) const override;

 private:
  std::vector<PieceRow> pieces_;
};

class PiecesPage : public QWidget {
  Q_OBJECT
 public:
  explicit PiecesPage(QWidget* parent = nullptr);
  void show_pieces(const TorrentDetails& d) { model_->set_pieces(d.pieces); }
  PieceListModel* model() const { return model_; }
  DetailListView* view() const { return view_; }

 private:
  PieceListModel* model_;
  DetailListView* view_;
};

}  // namespace cx
