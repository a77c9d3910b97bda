/*
 * Builds and feeds the detail tab pages. The constructor creates the fixed pages and adds the
 * tracker page when the tab-name entry has enough names; apply can also add it later, once tracker
 * data arrives. apply stores the watched torrent's latest details, and refresh_page pushes them
 * into the visible page only. show_torrent clears the pages until details for the new torrent
 * arrive. Layout persistence walks every list view with its setting id, and save_layouts_on_change
 * keeps the Settings pointer so a late tracker page is followed too.
 */
#include "ui/detail_tabs.h"

#include <QTime>

#include "config/settings.h"
#include "ui/detail_files.h"
#include "ui/detail_general.h"
#include "ui/detail_logger.h"
#include "ui/detail_peers.h"
#include "ui/detail_pieces.h"
#include "ui/detail_speed.h"
#include "ui/detail_tracker.h"
#include "ui/ui_text.h"

namespace cx {
namespace {

// String-table ids: the tab names, and a single name for a tracker page added later.
constexpr size_t kStrTabs = 424, kStrTrackerTab = 261;

}  // namespace

DetailTabs::DetailTabs(CommandSink send, QWidget* parent)
    : QTabWidget(parent), send_(std::move(send)),
      ring_(std::make_unique<LogRing>(system_clock(), static_cast<uint32_t>(QTime::currentTime().msecsSinceStartOfDay()))) {
  general_ = new GeneralPage(this);
  peers_ = new PeersPage(send_, this);
  pieces_ = new PiecesPage(this);
  files_ = new FilesPage(send_, this);
  speed_ = new SpeedGraph(this);
  logger_ = new LoggerPage(*ring_, send_, this);
  // pages_ is ordered as the Page enumerators, so index_of can index it by Page.
  pages_ = {general_, peers_, pieces_, files_, speed_, logger_};
  std::vector<QString> names;
  // Empty names are skipped, so only the non-empty ones count toward the tracker check.
  for (const QString& n : ui_text_list(kStrTabs))
    if (!n.isEmpty()) names.push_back(n);
  // The tracker page is created only when a name exists for it, that is, when there are more than
  // kTracker names.
  if (names.size() > kTracker) {
    tracker_ = new TrackerPage(this);
    pages_.push_back(tracker_);
  }
  // A page without a name gets an empty tab title.
  for (size_t i = 0; i < pages_.size(); ++i) addTab(pages_[i], i < names.size() ? names[i] : QString());
  connect(peers_, &PeersPage::resolve_ips_toggled, this, &DetailTabs::resolve_ips_toggled);
  connect(peers_, &PeersPage::log_traffic_of, logger_, &LoggerPage::follow_peer);
  // A tab switch redraws the new page from latest_, without waiting for the next update.
  connect(this, &QTabWidget::currentChanged, this, [this] { refresh_page(); });
  // Lines come from any thread; the list is told once per burst, on this one.
  ring_->set_notify([this] {
    // Queued onto this object's thread. The logger is refreshed only while it is in view;
    // otherwise refresh_page catches it up when its tab is opened.
    QMetaObject::invokeMethod(this, [this] {
      if (currentWidget() == logger_) logger_->refresh();
    }, Qt::QueuedConnection);
  });
}

DetailTabs::~DetailTabs() {
  // A line added from another thread from now on notifies nobody.
  ring_->set_notify(nullptr);
}

int DetailTabs::index_of(Page page) const {
  // A Page beyond the pages present, such as an absent tracker page, gives -1, as does a page not
  // found in the tab bar.
  return static_cast<size_t>(page) < pages_.size() ? indexOf(pages_[static_cast<size_t>(page)]) : -1;
}

namespace {

// Each list page's view with its layout setting (the tracker page may be absent).
template <typename F>
void each_list(const DetailTabs& tabs, F f) {
  f(tabs.peers()->view(), SettingId::kLvPeers);
  f(tabs.pieces()->view(), SettingId::kLvPiece);
  f(tabs.files()->view(), SettingId::kLvFiles);
  if (tabs.tracker() != nullptr) f(tabs.tracker()->view(), SettingId::kLvTracker);
}

}  // namespace

void DetailTabs::restore_layouts(const Settings& settings) {
  // A layout that does not decode leaves that list with its defaults; the result is not used here.
  each_list(*this, [&settings](DetailListView* view, SettingId id) { view->restore_layout(settings.get_blob(id)); });
}

void DetailTabs::save_layouts(Settings& settings) const {
  each_list(*this, [&settings](DetailListView* view, SettingId id) { settings.set_blob(id, view->save_layout()); });
}

void DetailTabs::save_layouts_on_change(Settings& settings) {
  // The pointer is kept so a tracker page added later in apply can be followed as well.
  layout_settings_ = &settings;
  each_list(*this, [this](DetailListView* view, SettingId id) { follow_layout(view, id); });
}

void DetailTabs::follow_layout(DetailListView* view, SettingId id) {
  connect(view, &DetailListView::layout_changed, this,
          [settings = layout_settings_, view, id] { settings->set_blob(id, view->save_layout()); });
}

void DetailTabs::show_torrent(TorrentId id) {
  // Selecting the same torrent again clears nothing.
  if (id == torrent_) return;
  torrent_ = id;
  // Dropping the old details stops refresh_page from bringing back the previous torrent's data.
  latest_.reset();
  peers_->set_torrent(id);
  // Until the new torrent's details come, the pages show nothing of the old one.
  TorrentDetails empty;
  empty.id = id;
  general_->show_details(nullptr);
  peers_->show_peers(empty);
  pieces_->show_pieces(empty);
  files_->show_files(empty);
}

void DetailTabs::set_peer_lookup(bool resolve_ips, bool resolve_country) {
  peers_->model()->set_lookup(resolve_ips, resolve_country);
}

void DetailTabs::apply(const SessionUpdate& update) {
  if (update.speed) {
    speed_->set_history(*update.speed);
    // The limits are updated only together with a speed history.
    speed_->set_limits(update.totals.upload_limit, update.totals.download_limit);
  }
  if (update.tracker_torrents) {
    if (tracker_ == nullptr) {
      // The built-in tracker is on: its page joins, under the entry's
      // seventh name when there is one.
      tracker_ = new TrackerPage(this);
      pages_.push_back(tracker_);
      addTab(tracker_, ui_text(kStrTrackerTab));
      if (layout_settings_ != nullptr) follow_layout(tracker_->view(), SettingId::kLvTracker);
    }
    tracker_->set_torrents(*update.tracker_torrents);
  }
  // Details for any other torrent, or arriving while no torrent is watched, are ignored. Matching
  // details are copied into a shared const snapshot.
  if (update.details && update.details->id == torrent_ && torrent_ != TorrentId::kNone) {
    latest_ = std::make_shared<const TorrentDetails>(*update.details);
  }
  // Runs on every update, so a logger in view refreshes even when no details came.
  refresh_page();
}

void DetailTabs::refresh_page() {
  QWidget* page = currentWidget();
  if (page == logger_) {
    logger_->refresh();
    return;
  }
  // With no details yet, each page keeps what show_torrent put there.
  if (!latest_) return;
  if (page == general_) {
    general_->show_details(latest_.get());
  } else if (page == peers_) {
    peers_->show_peers(*latest_);
  } else if (page == pieces_) {
    pieces_->show_pieces(*latest_);
  } else if (page == files_) {
    // The speed and tracker pages are updated directly in apply, not here.
    files_->show_files(*latest_);
  }
}

}  // namespace cx
