// The Peers page: one row per connected peer of the watched torrent, the
// country flags before the addresses, and the peers menu.
#pragma once

#include <QPixmap>
#include <QWidget>
#include <functional>
#include <vector>

#include "engine/country_table.h"
#include "session/session_command.h"
#include "ui/detail_table.h"

class QAction;
class QLabel;
class QMenu;

namespace cx {

enum PeerColumn : int {
  kPeerIp, kPeerPort, kPeerClient, kPeerFlags, kPeerPercent, kPeerRelevance, kPeerDownSpeed, kPeerUpSpeed,
  kPeerReqs, kPeerWaited, kPeerUploaded, kPeerDownloaded, kPeerHasherr, kPeerPeerDl, kPeerMaxUp, kPeerMaxDown,
  kPeerQueued, kPeerInactive, kPeerDebug, kPeerColumnCount
};

std::span<const ColumnDef> peer_columns();

class PeerListModel : public DetailTableModel {
  Q_OBJECT
 public:
  explicit PeerListModel(QObject* parent = nullptr);

  void set_peers(std::vector<PeerRow> peers);
  const std::vector<PeerRow>& peers() const { return peers_; }
  // resolve_peerips and peer.resolve_country.
  void set_lookup(bool resolve_ips, bool resolve_country);
  bool resolve_ips() const { return resolve_ips_; }
  // The flag of a country, by the country table's index.
  void set_flag_source(std::function<QPixmap(int)> flag) { flag_ = std::move(flag); }
  CountryTable& countries() { return countries_; }
  // The flag index shown before the peer's address, or -1.
  int flag_index(const PeerRow& p) const;

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QString cell(int row, int column) const override;
  QVariant sort_key(int row, int column) const override;
  bool numeric(int column) const override;

 private:
  std::vector<PeerRow> peers_;
  bool resolve_ips_ = false, resolve_country_ = false;
  CountryTable countries_;
  std::function<QPixmap(int)> flag_;
};

// A flag picture for the table's index: from flags.bmp when given, else a
// small plate with the country's two letters.
class FlagIcons {
 public:
  explicit FlagIcons(const CountryTable& table) : table_(table) {}
  // The strip of flags.bmp (each image `width` pixels wide).
  void load(const QString& file, int width);
  QPixmap icon(int index);

 private:
  const CountryTable& table_;
  std::vector<QPixmap> loaded_;
  std::unordered_map<int, QPixmap> made_;
};

// "1.2.3.4:6881" or "1.2.3.4" (port 0); nullopt when it is not an IPv4
// address with an optional port.
struct PeerInput {
  uint32_t ipv4 = 0;
  uint16_t port = 0;
};
std::optional<PeerInput> parse_peer_input(const QString& text);

class PeersPage : public QWidget {
  Q_OBJECT
 public:
  using CommandSink = std::function<void(Command)>;
  PeersPage(CommandSink send, QWidget* parent = nullptr);

  void set_torrent(TorrentId id) { torrent_ = id; }
  void show_peers(const TorrentDetails& d);
  PeerListModel* model() const { return model_; }
  DetailListView* view() const { return view_; }
  // The menu for the current selection.
  QMenu* build_menu(QWidget* parent);
  // What Copy Peerlist puts on the clipboard.
  QString peer_list_text() const;
  // The line under the list about peers that want encryption; empty while
  // it is hidden.
  QString encryption_note() const;

 signals:
  void resolve_ips_toggled(bool on);
  // "Log traffic to logging window": the address to follow (0: everybody).
  void log_traffic_of(uint32_t ipv4);

 private:
  void add_peer();
  CommandSink send_;
  TorrentId torrent_ = TorrentId::kNone;
  PeerListModel* model_;
  DetailListView* view_;
  QLabel* encryption_note_;
  FlagIcons flags_;
};

}  // namespace cx
