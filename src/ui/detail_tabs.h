// The detail area below the torrent list: one page per name of the tab
// names' string-table entry (General, Peers, Pieces, Files, Speed, Logger,
// and the built-in tracker's torrents when the entry has a seventh name).
// It is fed the session's updates on the GUI thread; the latest details of
// the watched torrent are kept so that switching pages needs no new update,
// and only the page in view is refreshed.
#pragma once

#include <QTabWidget>
#include <functional>
#include <memory>

#include "session/log_ring.h"
#include "session/session_command.h"

namespace cx {

class Settings;
enum class SettingId : uint16_t;
class DetailListView;
class FilesPage;
class GeneralPage;
class LoggerPage;
class PeersPage;
class PiecesPage;
class SpeedGraph;
class TrackerPage;

class DetailTabs : public QTabWidget {
  Q_OBJECT
 public:
  using CommandSink = std::function<void(Command)>;
  enum Page : int { kGeneral, kPeers, kPieces, kFiles, kSpeed, kLogger, kTracker };

  DetailTabs(CommandSink send, QWidget* parent = nullptr);
  ~DetailTabs() override;

  // The torrent whose details the pages show (kNone: none).
  void show_torrent(TorrentId id);
  TorrentId torrent() const { return torrent_; }
  void apply(const SessionUpdate& update);
  // Brings the page in view up to date.
  void refresh_page();
  // The application log; any thread may add to it. The session's messages
  // reach it through the host's log, with every other line of the program.
  LogRing& log_ring() { return *ring_; }
  // resolve_peerips and peer.resolve_country, for the peers list.
  void set_peer_lookup(bool resolve_ips, bool resolve_country);

  GeneralPage* general() const { return general_; }
  PeersPage* peers() const { return peers_; }
  PiecesPage* pieces() const { return pieces_; }
  FilesPage* files() const { return files_; }
  SpeedGraph* speed() const { return speed_; }
  LoggerPage* logger() const { return logger_; }
  TrackerPage* tracker() const { return tracker_; }
  // The index of a page in the tab bar, -1 when it is not there.
  int index_of(Page page) const;

  // The list pages' column layouts, from and into their settings (lv_peers,
  // lv_piece, lv_files, lv_tracker). A stored layout that does not fit its
  // list leaves that list with its defaults.
  void restore_layouts(const Settings& settings);
  void save_layouts(Settings& settings) const;
  // From now on each list writes its setting when the user changes its
  // layout (the tracker page's too, once it joins). `settings` outlives the tabs.
  void save_layouts_on_change(Settings& settings);

 signals:
  void resolve_ips_toggled(bool on);

 private:
  void follow_layout(DetailListView* view, SettingId id);

  CommandSink send_;
  TorrentId torrent_ = TorrentId::kNone;
  std::shared_ptr<const TorrentDetails> latest_;
  std::unique_ptr<LogRing> ring_;
  GeneralPage* general_ = nullptr;
  PeersPage* peers_ = nullptr;
  PiecesPage* pieces_ = nullptr;
  FilesPage* files_ = nullptr;
  SpeedGraph* speed_ = nullptr;
  LoggerPage* logger_ = nullptr;
  TrackerPage* tracker_ = nullptr;
  std::vector<QWidget*> pages_;  // by Page
  Settings* layout_settings_ = nullptr;  // see save_layouts_on_change
};

}  // namespace cx
