/*
 * Keeps the built-in tracker's rows for a DetailTableModel table and answers, per row and column,
 * the text shown and a separate key to sort by. TrackerPage wraps the model in a DetailListView
 * that fills the whole page. New rows go in through TrackerPage::set_torrents, which hands them to
 * set_rows, which passes them on to the base class.
 */
#include "ui/detail_tracker.h"

#include <QVBoxLayout>
#include <array>

namespace cx {
namespace {

// One entry per column in TrackerColumn order: string-table caption number, default width in
// pixels, and whether it starts hidden. Only the scrapes column starts hidden.
constexpr std::array<ColumnDef, kTrackColumnCount> kColumns = {{
    {534, 240, false}, {538, 60, false}, {537, 60, false}, {535, 60, false}, {532, 70, false}, {536, 60, true},
    {533, 70, false},
}};

}  // namespace

TrackerListModel::TrackerListModel(QObject* parent) : DetailTableModel(kColumns, parent) {}

void TrackerListModel::set_rows(std::vector<BuiltinTrackerRow> rows) {
  // The lambda gives the base class each row's hash_text as that row's key.
  replace_rows(rows_, std::move(rows), [](const BuiltinTrackerRow& r) { return r.hash_text; });
}

int TrackerListModel::rowCount(const QModelIndex& parent) const {
  // A flat list: only the invisible root has children.
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QString TrackerListModel::cell(int row, int column) const {
  const BuiltinTrackerRow& r = rows_[static_cast<size_t>(row)];
  switch (column) {
    case kTrackName: return QString::fromLatin1(r.hash_text);
    case kTrackSeeds: return QString::number(r.seeds);
    case kTrackPeers: return QString::number(r.peers);
    case kTrackAnnounces: return QString::number(r.announces);
    case kTrackScrapes: return QString::number(r.scrapes);
    case kTrackCompleted: return QString::number(r.completed);
    default: return {};
  }
}

// Counts sort as 64-bit numbers rather than as text, so 9 sorts before 10; every other column
// sorts by the hash text.
QVariant TrackerListModel::sort_key(int row, int column) const {
  const BuiltinTrackerRow& r = rows_[static_cast<size_t>(row)];
  switch (column) {
    case kTrackSeeds: return static_cast<qlonglong>(r.seeds);
    case kTrackPeers: return static_cast<qlonglong>(r.peers);
    case kTrackAnnounces: return static_cast<qlonglong>(r.announces);
    case kTrackScrapes: return static_cast<qlonglong>(r.scrapes);
    case kTrackCompleted: return static_cast<qlonglong>(r.completed);
    default: return QString::fromLatin1(r.hash_text);
  }
}

TrackerPage::TrackerPage(QWidget* parent)
    : QWidget(parent), model_(new TrackerListModel(this)), view_(new DetailListView(model_, this)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(view_);
}

}  // namespace cx
