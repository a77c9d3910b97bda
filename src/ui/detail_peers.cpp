/*
 * Backs the Peers page. PeerListModel exposes one row per peer, with shown text, sort keys and a
 * flag decoration on the address column, and FlagIcons supplies those flags. PeersPage wires the
 * model, view and menu together and adds a note about peers that need encryption. Each refresh
 * goes through show_peers, which hands the peer rows to the model and updates the note. Menu
 * actions either send a command through the page's sink, as adding a peer does after
 * parse_peer_input checks the input, or emit signals for the owner to act on.
 */
#include "ui/detail_peers.h"

#include <QApplication>
#include <QClipboard>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QVBoxLayout>
#include <array>

#include "config/string_table.h"
#include "foundation/format.h"
#include "foundation/render.h"
#include "foundation/text_encoding.h"
#include "net/ipv4.h"
#include "ui/image_strip.h"
#include "ui/ui_text.h"

namespace cx {
namespace {

constexpr size_t kStrAddPeerMenu = 377, kStrCopyPeerlist = 378, kStrResolveIps = 379, kStrLogTraffic = 380,
                 kStrAddPeerTitle = 524, kStrAddPeerPrompt = 525, kStrNeedEncryption = 594;

// One entry per PeerColumn, in enum order, each beginning with the string-table index of its title
// and its default width.
constexpr std::array<ColumnDef, kPeerColumnCount> kColumns = {{
    {443, 130, false}, {447, 50, true},  {435, 120, false}, {440, 50, false}, {446, 50, false},
    {449, 65, true},   {439, 80, false}, {452, 80, false},  {450, 50, false}, {453, 60, true},
    {451, 80, false},  {438, 80, false}, {441, 50, true},   {437, 60, false}, {445, 50, true},
    {444, 50, true},   {448, 50, true},  {442, 55, true},   {436, 55, true},
}};

// Rates under 100 show as empty cells.
QString rate_text(uint32_t rate) { return rate < 100 ? QString() : qstr(format_rate(rate)); }
QString number_or_empty(uint64_t n) { return n == 0 ? QString() : QString::number(n); }

}  // namespace

std::span<const ColumnDef> peer_columns() { return kColumns; }

PeerListModel::PeerListModel(QObject* parent) : DetailTableModel(kColumns, parent) {}

void PeerListModel::set_peers(std::vector<PeerRow> peers) {
  // Rows are matched by address when the new list replaces the old one.
  replace_rows(peers_, std::move(peers), [](const PeerRow& p) { return p.address; });
}

void PeerListModel::set_lookup(bool resolve_ips, bool resolve_country) {
  resolve_ips_ = resolve_ips;
  resolve_country_ = resolve_country;
  // Only the address column depends on these settings, so only that column is marked changed.
  if (!peers_.empty()) emit dataChanged(index(0, kPeerIp), index(rowCount() - 1, kPeerIp));
}

// With resolution off there is never a flag. Otherwise the country number is used when that lookup
// is on and the number is known, then the host name, and -1 when neither applies.
int PeerListModel::flag_index(const PeerRow& p) const {
  if (!resolve_ips_) return -1;
  if (resolve_country_ && p.country >= 0) return countries_.index_of_number(p.country);
  if (p.host_name.empty()) return -1;
  return countries_.index_of_host(p.host_name);
}

int PeerListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(peers_.size());
}

QVariant PeerListModel::data(const QModelIndex& index, int role) const {
  // The decoration is offered on the address column only; with no flag source or no flag, the cell
  // has none.
  if (role == Qt::DecorationRole && index.isValid() && index.column() == kPeerIp && index.row() < rowCount()) {
    const int flag = flag_index(peers_[static_cast<size_t>(index.row())]);
    if (flag >= 0 && flag_) return flag_(flag);
    return {};
  }
  return DetailTableModel::data(index, role);
}

QString PeerListModel::cell(int row, int column) const {
  const PeerRow& p = peers_[static_cast<size_t>(row)];
  switch (column) {
    case kPeerIp:
      // When resolution is on, a resolved host name, cut to 255 characters, replaces the dotted
      // address.
      if (resolve_ips_ && !p.host_name.empty()) return visible_text(decode_utf8(p.host_name), 255);
      return QString::fromStdString(format_ipv4(p.ipv4));
    case kPeerPort: return QString::number(p.port);
    case kPeerClient: return visible_text(p.client, 64);
    case kPeerFlags: return QString::fromLatin1(p.flags);
    case kPeerPercent: return qstr(wformat(u"%:.1d", p.progress_permille));
    case kPeerRelevance: return qstr(wformat(u"%:.1d", p.relevance_permille));
    case kPeerDownSpeed: return rate_text(p.download_rate);
    case kPeerUpSpeed: return rate_text(p.upload_rate);
    case kPeerReqs:
      if (p.requests_out == 0 && p.requests_in == 0) return {};
      return qstr(wformat(u"%d | %d", p.requests_out, p.requests_in));
    case kPeerWaited: return p.waited_seconds < 0 ? QString() : QString::number(p.waited_seconds);
    case kPeerUploaded: return p.uploaded == 0 ? QString() : qstr(format_size(p.uploaded, true));
    case kPeerDownloaded: return p.downloaded == 0 ? QString() : qstr(format_size(p.downloaded, true));
    case kPeerHasherr: return number_or_empty(p.hash_failures);
    case kPeerPeerDl: return rate_text(p.peer_download_rate);
    case kPeerMaxUp: return number_or_empty(p.max_up);
    case kPeerMaxDown: return number_or_empty(p.max_down);
    case kPeerQueued: return number_or_empty(p.queued);
    // The value is clamped into the 32-bit range, so negative values show as zero time.
    case kPeerInactive: return qstr(format_duration(static_cast<uint32_t>(std::clamp<int64_t>(p.inactive_seconds, 0, UINT32_MAX))));
    case kPeerDebug: return qstr(wformat(u"%d|%d  %d", p.debug[0], p.debug[1], p.debug[2]));
    default: return {};
  }
}

// Numeric columns sort by their raw values rather than by the shown text, so empty or formatted
// cells still order correctly. Text columns sort by what they show.
QVariant PeerListModel::sort_key(int row, int column) const {
  const PeerRow& p = peers_[static_cast<size_t>(row)];
  const auto n = [](auto v) { return QVariant(static_cast<qlonglong>(v)); };
  switch (column) {
    case kPeerIp:
      if (resolve_ips_ && !p.host_name.empty()) return cell(row, column);
      return n(p.ipv4);
    case kPeerPort: return n(p.port);
    case kPeerClient: case kPeerFlags: case kPeerDebug: return cell(row, column);
    case kPeerPercent: return n(p.progress_permille);
    case kPeerRelevance: return n(p.relevance_permille);
    case kPeerDownSpeed: return n(p.download_rate);
    case kPeerUpSpeed: return n(p.upload_rate);
    // Outgoing requests go in the high half and incoming in the low, so rows sort by outgoing
    // first, then by incoming.
    case kPeerReqs: return n(uint64_t{p.requests_out} << 32 | p.requests_in);
    case kPeerWaited: return n(p.waited_seconds);
    case kPeerUploaded: return n(p.uploaded);
    case kPeerDownloaded: return n(p.downloaded);
    case kPeerHasherr: return n(p.hash_failures);
    case kPeerPeerDl: return n(p.peer_download_rate);
    case kPeerMaxUp: return n(p.max_up);
    case kPeerMaxDown: return n(p.max_down);
    case kPeerQueued: return n(p.queued);
    case kPeerInactive: return n(p.inactive_seconds);
    default: return {};
  }
}

// The address, client, flags and debug columns are text; every other column counts as numeric.
bool PeerListModel::numeric(int column) const {
  return column != kPeerIp && column != kPeerClient && column != kPeerFlags && column != kPeerDebug;
}

void FlagIcons::load(const QString& file, int width) {
  loaded_ = load_image_strip(file, width);
}

// Pictures from the loaded strip come first. Past the strip, plates are drawn once and kept in
// made_ by index.
QPixmap FlagIcons::icon(int index) {
  if (index >= 0 && static_cast<size_t>(index) < loaded_.size()) return loaded_[static_cast<size_t>(index)];
  if (auto it = made_.find(index); it != made_.end()) return it->second;
  // A negative index looks up code 0 but is cached under its own index.
  const std::string_view code = table_.code_at(static_cast<size_t>(std::max(index, 0)));
  QPixmap plate(16, 11);
  // A colour of its own per code, so that neighbours tell apart at a glance.
  const uint32_t h = code.size() == 2 ? (uint8_t(code[0]) * 131u + uint8_t(code[1]) * 31u) : 0;
  plate.fill(QColor::fromHsv(static_cast<int>(h % 360), 90, 235));
  QPainter p(&plate);
  p.setPen(QColor(60, 60, 60));
  // The frame of the 16x11 plate is drawn at 15x10 so its right and bottom edges stay inside.
  p.drawRect(0, 0, 15, 10);
  QFont f = p.font();
  f.setPixelSize(8);
  f.setBold(true);
  p.setFont(f);
  p.setPen(Qt::black);
  p.drawText(QRect(0, 0, 16, 11), Qt::AlignCenter, QString::fromLatin1(code.data(), static_cast<qsizetype>(code.size())).toUpper());
  // Painting is ended before the pixmap is copied into the cache.
  p.end();
  made_.emplace(index, plate);
  return plate;
}

std::optional<PeerInput> parse_peer_input(const QString& text) {
  const QString t = text.trimmed();
  const qsizetype colon = t.indexOf(QLatin1Char(':'));
  const QString host = colon < 0 ? t : t.left(colon);
  const std::optional<uint32_t> address = parse_ipv4(host.toStdString());
  if (!address || *address == 0) return std::nullopt;
  PeerInput in;
  in.ipv4 = *address;
  if (colon >= 0) {
    bool ok = false;
    const uint port = t.mid(colon + 1).toUInt(&ok);
    if (!ok || port > 65535) return std::nullopt;
    in.port = static_cast<uint16_t>(port);
  }
  return in;
}

// flags_ is declared after model_, so the model already exists when flags_ takes its country
// table. The flag source then routes the model's decoration requests to flags_.
PeersPage::PeersPage(CommandSink send, QWidget* parent)
    : QWidget(parent), send_(std::move(send)), model_(new PeerListModel(this)),
      view_(new DetailListView(model_, this)), encryption_note_(new QLabel(this)), flags_(model_->countries()) {
  model_->set_flag_source([this](int i) { return flags_.icon(i); });
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(view_);
  encryption_note_->setVisible(false);
  layout->addWidget(encryption_note_);
  connect(view_, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    QMenu* menu = build_menu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(view_->viewport()->mapToGlobal(pos));
  });
}

void PeersPage::show_peers(const TorrentDetails& d) {
  model_->set_peers(d.peers);
  // They never appear in the list (no plain connection comes up), so the
  // page says how many there are.
  const uint32_t refusing = d.row.peers_needing_encryption;
  // The text is set only when such peers exist; otherwise the label is just hidden.
  if (refusing > 0) encryption_note_->setText(qstr(wformat(text(kStrNeedEncryption), refusing)));
  encryption_note_->setVisible(refusing > 0);
}

QString PeersPage::encryption_note() const {
  // isVisibleTo asks about this page, so the note is reported even while the page itself is
  // hidden.
  return encryption_note_->isVisibleTo(this) ? encryption_note_->text() : QString();
}

// Always lists dotted addresses and ports, one per CR LF line, even when host names are shown.
QString PeersPage::peer_list_text() const {
  QString out;
  for (const PeerRow& p : model_->peers())
    out += QStringLiteral("%1:%2\r\n").arg(QString::fromStdString(format_ipv4(p.ipv4))).arg(p.port);
  return out;
}

QMenu* PeersPage::build_menu(QWidget* parent) {
  auto* menu = new QMenu(parent);
  QAction* add = menu->addAction(ui_text(kStrAddPeerMenu), this, &PeersPage::add_peer);
  // Adding a peer needs a torrent, and copying needs at least one peer.
  add->setEnabled(torrent_ != TorrentId::kNone);
  QAction* copy = menu->addAction(ui_text(kStrCopyPeerlist), this,
                                  [this] { QApplication::clipboard()->setText(peer_list_text()); });
  copy->setEnabled(!model_->peers().empty());
  QAction* resolve = menu->addAction(ui_text(kStrResolveIps));
  resolve->setCheckable(true);
  resolve->setChecked(model_->resolve_ips());
  // The toggle only emits a signal; the model's lookup changes only when its owner calls
  // set_lookup.
  connect(resolve, &QAction::toggled, this, [this](bool on) { emit resolve_ips_toggled(on); });
  menu->addAction(ui_text(kStrLogTraffic), this, [this] {
    const std::vector<int> rows = view_->selected_rows();
    // Follows the first selected row, or every peer (0) when nothing is selected.
    emit log_traffic_of(rows.empty() ? 0 : model_->peers()[static_cast<size_t>(rows.front())].ipv4);
  });
  return menu;
}

void PeersPage::add_peer() {
  if (torrent_ == TorrentId::kNone) return;
  auto* dialog = new QInputDialog(this);
  dialog->setWindowTitle(ui_text(kStrAddPeerTitle));
  dialog->setLabelText(ui_text(kStrAddPeerPrompt));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // The torrent is captured when the dialog opens, so a later set_torrent doesn't redirect the
  // peer.
  const TorrentId id = torrent_;
  connect(dialog, &QInputDialog::textValueSelected, this, [this, id](const QString& text) {
    // Input that fails parse_peer_input is dropped without any command.
    if (const std::optional<PeerInput> in = parse_peer_input(text)) send_(cmd::AddPeer{id, in->ipv4, in->port});
  });
  dialog->open();
}

}  // namespace cx
