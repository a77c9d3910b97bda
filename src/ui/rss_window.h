// The RSS window: feeds, filters ("favorites"), the download history and
// the items the feeds offer now. It edits the RSS manager's state in place
// on the GUI thread; feed rounds and downloads go on in the main tick while
// it is open, and the owner calls refresh_items() after each fetch.
// Titles and URLs come from feeds: they reach the widgets only through
// visible_text (plain text, control characters escaped, length bounded).
#pragma once

#include <QAbstractTableModel>
#include <QDialog>
#include <QStringList>
#include <string>
#include <vector>

#include "rss/rss_types.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QTabWidget;
class QTableView;
class QTimer;

namespace cx {

class AppCore;
class RssManager;
class Settings;

// The main menu's "&RSS...": the window over `parent`, modal, one at a
// time; rss.dat is written when it closes.
void open_rss_window(AppCore& core, QWidget* parent);

// The Releases page's rows: each feed's items with the feed they came from.
class RssItemModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  enum Column { kName, kEpisode, kFormat, kDate, kFeed, kFullName, kUrl, kColumnCount };
  struct Row {
    RssItem item;
    int64_t feed_ident = 0;
    std::u16string feed_text;  // the feed's whole text ("Name|URL")
  };

  using QAbstractTableModel::QAbstractTableModel;
  void set_rows(std::vector<Row> rows);
  const Row& row_at(int row) const { return rows_[static_cast<size_t>(row)]; }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  void sort(int column, Qt::SortOrder order) override;

  // The list's order: the column's comparison, the dates when it finds the
  // two equal; negative, 0 or positive.
  static int compare(const Row& a, const Row& b, int column);

 private:
  std::vector<Row> rows_;
  int sort_column_ = -1;
  Qt::SortOrder sort_order_ = Qt::AscendingOrder;
};

// The History page: one row per entry, remembering its place in the
// history so that a deletion names the right one whatever the order shown.
class RssHistoryModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  using QAbstractTableModel::QAbstractTableModel;
  void set_entries(const std::vector<RssHistoryEntry>& history);
  // The entry's index in the history for a row shown.
  size_t history_index(int row) const { return rows_[static_cast<size_t>(row)].second; }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  void sort(int column, Qt::SortOrder order) override;

 private:
  std::vector<std::pair<RssHistoryEntry, size_t>> rows_;
  int sort_column_ = -1;
  Qt::SortOrder sort_order_ = Qt::AscendingOrder;
};

// A pick in the quality menu: 0 is "ALL" (every quality), 1..7 toggles
// that quality, after "ALL" first became "none".
int32_t rss_quality_pick(int32_t choice, int quality);

class RssWindow : public QDialog {
  Q_OBJECT
 public:
  inline static constexpr int kMinWidth = 500;
  inline static constexpr int kMinHeight = 350;

  // `labels`: the label list offered for a filter's label.
  RssWindow(RssManager& rss, Settings& settings, QStringList labels, QWidget* parent = nullptr);
  ~RssWindow() override;

  // After a feed fetch: the Releases list for the feed chosen there.
  void refresh_items();
  void refresh_history();
  void refresh_status();

  // What the commands do once the user has answered their box (the boxes
  // themselves are not part of these).
  void add_feed(const QString& text);
  void delete_feed_row(int row);
  void add_filter();
  void delete_filter_row(int row);
  void delete_history_row(int row);
  void delete_all_history();
  void pick_quality(int quality);
  void download_selected();
  void add_selected_to_favorites();
  void choose_release_feed(int combo_index);

  QTabWidget* tabs() const { return tabs_; }
  QListWidget* feed_list() const { return feeds_; }
  QListWidget* filter_list() const { return filters_; }
  QLineEdit* directory_edit() const { return directory_; }
  QComboBox* filter_feed_combo() const { return filter_feed_; }
  QPushButton* quality_button() const { return quality_; }
  QCheckBox* episode_check() const { return episode_on_; }
  QLineEdit* episode_edit() const { return episode_; }
  QCheckBox* prefix_check() const { return prefix_; }
  QComboBox* label_combo() const { return label_; }
  QComboBox* release_feed_combo() const { return release_feed_; }
  QTableView* item_view() const { return items_; }
  QTableView* history_view() const { return history_; }
  RssItemModel* item_model() const { return item_model_; }
  RssHistoryModel* history_model() const { return history_model_; }
  QLabel* status_line() const { return status_; }
  bool episode_invalid() const { return episode_invalid_; }
  int current_filter() const { return current_; }

 protected:
  void done(int result) override;

 private:
  QWidget* build_feeds_page();
  QWidget* build_favorites_page();
  QWidget* build_history_page();
  QWidget* build_releases_page();
  void fill_feed_list();
  void fill_filter_list();
  void fill_feed_combo(QComboBox* combo);
  void show_filter();
  void write_back();
  void filter_selection_changed();
  void check_episode_text();
  void quality_menu();
  void pick_folder();
  void page_shown(int page);
  void item_menu(const QPoint& at);
  void confirm_then(const QString& text, std::function<void()> then);
  void restore_geometry();
  void store_geometry();

  RssManager& rss_;
  Settings& settings_;
  QStringList labels_;
  int current_ = -1;           // the filter shown, or -1
  int32_t quality_choice_ = kRssAllQualities;
  bool filling_ = false;       // writing into our own controls
  bool episode_invalid_ = false;

  QTabWidget* tabs_ = nullptr;
  QLabel* status_ = nullptr;
  QTimer* status_timer_ = nullptr;
  QListWidget* feeds_ = nullptr;
  QListWidget* filters_ = nullptr;
  QLineEdit* directory_ = nullptr;
  QComboBox* filter_feed_ = nullptr;
  QPushButton* quality_ = nullptr;
  QCheckBox* episode_on_ = nullptr;
  QLineEdit* episode_ = nullptr;
  QCheckBox* prefix_ = nullptr;
  QComboBox* label_ = nullptr;
  QTableView* history_ = nullptr;
  RssHistoryModel* history_model_ = nullptr;
  QComboBox* release_feed_ = nullptr;
  QTableView* items_ = nullptr;
  RssItemModel* item_model_ = nullptr;
};

}  // namespace cx
