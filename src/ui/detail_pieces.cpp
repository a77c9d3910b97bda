/*
 * Feeds the Pieces page. PieceListModel keeps one PieceRow per piece and answers
 * DetailTableModel's questions about each column: its text, its sort key, its alignment and, for
 * the blocks column, a bar. set_pieces matches rows by piece number, so a piece still in progress
 * keeps its row and the view keeps its selection. PiecesPage puts the model behind a
 * DetailListView and gives the blocks column a BarDelegate, which asks bar() for one colour per
 * pixel.
 */
#include "ui/detail_pieces.h"

#include <QVBoxLayout>
#include <array>

#include "foundation/render.h"
#include "ui/ui_text.h"

namespace cx {
namespace {

// Caption string ids, default widths in pixels, and whether each column starts hidden. The order
// must follow PieceColumn, because cell() and sort_key() switch on those values.
constexpr std::array<ColumnDef, kPieceColumnCount> kColumns = {{
    {458, 40, false}, {459, 60, false}, {457, 75, false}, {455, 200, false}, {456, 80, false}, {454, 80, false},
}};

}  // namespace

std::span<const ColumnDef> piece_columns() { return kColumns; }

// Colours are 0xRRGGBB; paint_bar adds the opaque alpha byte when it draws them.
BarColour block_colour(BlockState s) {
  switch (s) {
    case BlockState::kFree: return 0xFFFFFF;
    case BlockState::kRequested: return 0xC0C0FF;
    case BlockState::kEndGame: return 0xC0FFC0;
    case BlockState::kReceived: return 0x6060FF;
    case BlockState::kWritten: return 0x0000FF;
  }
  // Reached only for a value outside the enumerators, which is drawn like a free block.
  return 0xFFFFFF;
}

PieceListModel::PieceListModel(QObject* parent) : DetailTableModel(kColumns, parent) {}

void PieceListModel::set_pieces(std::vector<PieceRow> pieces) {
  // The piece number is the key. Rows whose piece is still present are updated in place, rows for
  // vanished pieces are removed, and new pieces are appended at the end.
  replace_rows(pieces_, std::move(pieces), [](const PieceRow& p) { return p.piece; });
}

int PieceListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(pieces_.size());
}

QString PieceListModel::cell(int row, int column) const {
  // The row index is in range because data() checks it against rowCount() before calling here.
  const PieceRow& p = pieces_[static_cast<size_t>(row)];
  switch (column) {
    case kPieceNumber: return QString::number(p.piece);
    case kPieceSize: return qstr(format_size(p.size, true));
    case kPieceBlockCount: return QString::number(p.blocks.size());
    case kPieceCompleted: return QString::number(p.completed);
    case kPieceAvailability: return QString::number(p.availability);
    default: return {};
  }
}

QVariant PieceListModel::sort_key(int row, int column) const {
  const PieceRow& p = pieces_[static_cast<size_t>(row)];
  switch (column) {
    case kPieceBlockCount: return static_cast<qlonglong>(p.blocks.size());
    case kPieceCompleted: return static_cast<qlonglong>(p.completed);
    case kPieceAvailability: return static_cast<qlonglong>(p.availability);
    default: return static_cast<qlonglong>(p.piece);  // "#", and every other column by piece number
  }
}

// The bar column is the only left-aligned one; every text column holds a number.
bool PieceListModel::numeric(int column) const { return column != kPieceBlocks; }

std::vector<BarColour> PieceListModel::bar(int row, int column, uint32_t width) const {
  if (column != kPieceBlocks) return {};
  const PieceRow& p = pieces_[static_cast<size_t>(row)];
  // render_bar spreads the piece's blocks over `width` pixels and asks for each block's colour by
  // its index.
  return render_bar(width, p.blocks.size(), [&p](uint64_t b) { return block_colour(p.blocks[b]); });
}

PiecesPage::PiecesPage(QWidget* parent)
    : QWidget(parent), model_(new PieceListModel(this)), view_(new DetailListView(model_, this)) {
  // The view owns the delegate. It draws only the blocks column; the other columns keep the
  // default painting.
  view_->setItemDelegateForColumn(kPieceBlocks, new BarDelegate(view_, view_));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(view_);
}

}  // namespace cx
