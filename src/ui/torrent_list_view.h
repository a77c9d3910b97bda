// The torrent list: the model and its sort proxy behind a tree view with a
// persistent column layout, two-key sorting by header clicks (Shift for the
// second key), the column chooser on the header, Ctrl+A, Ctrl+C, alternating
// rows and the drawn progress bars.
#pragma once

#include <QTreeView>
#include <string>
#include <string_view>
#include <vector>

#include "ui/list_layout.h"
#include "ui/torrent_list_model.h"

class QMenu;

namespace cx {

class TorrentListView : public QTreeView {
  Q_OBJECT
 public:
  explicit TorrentListView(QWidget* parent = nullptr);

  TorrentListModel* list_model() const { return model_; }
  TorrentSortProxy* sort_proxy() const { return proxy_; }

  // The selected torrents in display order.
  std::vector<TorrentId> selected_ids() const;
  std::vector<const TorrentRow*> selected_rows() const;

  ListLayout layout_state() const;
  void set_layout_state(const ListLayout& layout);
  std::string save_layout() const { return encode_layout(layout_state()); }
  // False (and the defaults in force) when the bytes are not a layout of
  // this list.
  bool restore_layout(std::string_view bytes);
  void reset_layout();

  // A header click: the column becomes the primary criterion or reverses it;
  // with `shift` the same for the secondary one.
  void click_column(int column, bool shift);
  void set_column_hidden(int column, bool hidden);

  // The visible columns' captions, then one line per selected row, cells
  // tab-separated, each line ended by "\r\n".
  QString selection_text() const;
  void copy_selection() const;

  void set_alternate_color(bool on);
  // The column chooser as it opens on a right click on the header.
  QMenu* build_column_menu(QWidget* parent);

 signals:
  void delete_pressed();
  // The user moved, resized, hid or showed a column, sorted by a header
  // click or reset the columns; a layout put in place from a setting is not
  // a change.
  void layout_changed();

 protected:
  // Changed rows repaint only where they are on screen. Qt's own handling
  // asks every cell of the range for its rectangle, and the sort proxy
  // reports the changed rows of one update as a single range from the first
  // to the last place they hold: with 10,000 rows that was most of the list.
  void dataChanged(const QModelIndex& top_left, const QModelIndex& bottom_right,
                   const QList<int>& roles = QList<int>()) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool viewportEvent(QEvent* event) override;

 private:
  void show_column_menu(const QPoint& pos);
  void show_sort_indicator();
  void note_layout_change();
  double width_scale() const;
  ListLayout scaled_defaults() const;

  TorrentListModel* model_;
  TorrentSortProxy* proxy_;
  std::vector<uint16_t> widths_;  // remembered also while a column is hidden
  bool applying_layout_ = false;
};

}  // namespace cx
