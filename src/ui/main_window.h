// The main window: tool bar, torrent list, splitter over the detail area,
// six-part status bar, menu bar and the torrent context menu. It is one more
// front end of the session: it is fed SessionUpdate values on the GUI thread
// through apply() and sends Command values through the callback it was given.
// What needs the rest of the program (file pickers' results, dialogs, exit)
// leaves through signals.
#pragma once

#include <QMainWindow>
#include <QStringList>
#include <array>
#include <functional>
#include <vector>

#include "session/session_command.h"
#include "ui/status_texts.h"
#include "ui/torrent_actions.h"

class QAction;
class QLabel;
class QMenu;
class QSplitter;
class QTabWidget;
class QUrl;
class QToolBar;

namespace cx {

class SearchBox;
class DetailTabs;
class TorrentListView;

enum class MainMenuItem : uint8_t { kPreferences, kRss, kWebpage, kCheckForUpdates, kStatistics, kDebugInfo, kAbout };

// "Corvexia 0.1.0" (the build's version).
QString main_window_title();

class MainWindow : public QMainWindow {
  Q_OBJECT
 public:
  using CommandSink = std::function<void(Command)>;
  // Asked before a removal; true goes ahead. `warning`: the data is deleted.
  using Confirm = std::function<bool(const QString& text, bool warning)>;

  explicit MainWindow(CommandSink send, QWidget* parent = nullptr);

  // One session update, applied as it comes: changed rows, removed torrents,
  // the totals of the status bar.
  void apply(const SessionUpdate& update);

  TorrentListView* torrent_list() const { return list_; }
  SearchBox* search_box() const { return search_; }
  DetailTabs* detail_tabs() const { return details_; }
  // Runs an item of the torrent context menu (or its tool-bar button) on the
  // selected torrents.
  void run_action(TorrentAction action);
  // The items greyed for the current selection.
  ActionSet greyed_now() const;
  // The context menu for the current selection (greyed as the rule says).
  QMenu* build_context_menu(QWidget* parent);

  // What a drop on the window does: local files go out as torrent files,
  // http and https addresses as torrents to fetch, other schemes nowhere.
  void offer_dropped(const QList<QUrl>& urls);

  void set_confirm(Confirm confirm) { confirm_ = std::move(confirm); }
  // `confirm_when_deleting`: ask before "&Remove" and "&Delete .torrent".
  void set_confirm_when_deleting(bool on) { confirm_when_deleting_ = on; }
  // Labels kept in the settings, listed before those in use.
  void set_persistent_labels(QStringList labels) { persistent_labels_ = std::move(labels); }

  // `show_toolbar`, `show_details`, `show_status` (F4, F5, F6).
  struct Panes {
    bool toolbar = true, details = true, status = true;
    friend bool operator==(const Panes&, const Panes&) = default;
  };
  Panes panes() const;
  void set_panes(Panes panes);

  // The detail area's height (`mainwnd_split`).
  int detail_height() const;
  void set_detail_height(int height);
  const std::array<QLabel*, kStatusParts>& status_parts() const { return status_; }

 signals:
  void add_torrent_files(const QStringList& files, bool ask_location);
  void add_from_url_requested();
  // http and https addresses dropped on the window.
  void add_torrent_urls(const QStringList& urls);
  void create_torrent_requested();
  // File > Exit and closing the window: the window stays open; the owner
  // asks for confirmation and shuts down.
  void exit_requested();
  void properties_requested(cx::TorrentId id);
  void set_location_requested(const std::vector<cx::TorrentId>& ids);
  void main_menu_chosen(cx::MainMenuItem item);
  // A pane was shown or hidden from the menu or its key.
  void panes_changed(cx::MainWindow::Panes panes);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void build_actions();
  void build_menus();
  void build_tool_bar();
  void build_status_bar();
  void choose_torrent_files(bool ask_location);
  void send_all(std::vector<Command> commands);
  // The selected torrents' names, one a line, for a question about them.
  QString selected_names() const;
  void add_label_menu(QMenu* menu, const std::vector<const TorrentRow*>& rows);
  void open_containing_folder(const TorrentRow& row);
  void watch_current();
  QAction* torrent_action(TorrentAction a) const { return torrent_actions_[action_bit(a)]; }

  CommandSink send_;
  Confirm confirm_;
  bool confirm_when_deleting_ = true;
  QStringList persistent_labels_;

  TorrentListView* list_ = nullptr;
  SearchBox* search_ = nullptr;
  DetailTabs* details_ = nullptr;
  QSplitter* splitter_ = nullptr;
  QToolBar* tool_bar_ = nullptr;
  std::array<QLabel*, kStatusParts> status_{};
  std::array<QAction*, action_bit(TorrentAction::kCount)> torrent_actions_{};
  QAction* add_ = nullptr;
  QAction* add_ask_ = nullptr;
  QAction* add_url_ = nullptr;
  QAction* create_ = nullptr;
  QAction* show_toolbar_ = nullptr;
  QAction* show_details_ = nullptr;
  QAction* show_status_ = nullptr;
  TorrentId watched_ = TorrentId::kNone;
};

}  // namespace cx
