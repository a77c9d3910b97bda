// corvexia-ui-demo: the main window fed once a second by made-up session
// updates, for looking at the window without an engine. Commands the window
// sends are printed to standard output.
#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <ctime>
#include <variant>

#include "foundation/format.h"
#include "ui/main_window.h"
#include "ui/toolkit_style.h"
#include "ui/torrent_list_view.h"

namespace {

using namespace cx;

// One made-up torrent: its size in bytes, its progress in thousandths, and the rates added once
// per tick. The label may be empty.
struct Fake {
  const char16_t* name;
  TorrentState state;
  uint64_t size;
  uint32_t permille;
  uint32_t down, up;
  const char16_t* label;
};

// The rows cover every state named in status_for. The last name holds a tab and a newline.
const Fake kFakes[] = {
    {u"debian-12.5.0-amd64-netinst.iso", TorrentState::kDownloading, 659554304, 412, 1843200, 81920, u"linux"},
    {u"Big Buck Bunny (1080p)", TorrentState::kSeeding, 928670754, 1000, 0, 356352, u"video"},
    {u"Sintel.2010.Open.Movie", TorrentState::kDownloading, 1284505600, 73, 512000, 10240, u"video"},
    {u"ubuntu-24.04-desktop-amd64.iso", TorrentState::kQueued, 6114656256, 0, 0, 0, u"linux"},
    {u"Field recordings \u2013 spring 2021 (FLAC)", TorrentState::kPaused, 2147483648, 655, 0, 0, u""},
    {u"archlinux-2024.06.01-x86_64.iso", TorrentState::kChecking, 1181663232, 453, 0, 0, u"linux"},
    {u"public-domain-books-collection", TorrentState::kFinished, 314572800, 1000, 0, 0, u""},
    {u"name with a\ttab and a new\nline", TorrentState::kError, 52428800, 120, 0, 0, u""},
};

std::u16string status_for(const TorrentRow& r) {
  switch (r.state) {
    case TorrentState::kDownloading: return u"Downloading";
    case TorrentState::kSeeding: return u"Seeding";
    case TorrentState::kQueued: return u"Queued";
    case TorrentState::kPaused: return u"Paused";
    case TorrentState::kChecking: return wformat(u"Checked %:.1d%%", r.progress_permille);
    case TorrentState::kFinished: return u"Finished";
    case TorrentState::kError: return wformat(u"Error: %s", r.error);
    default: return u"Stopped";
  }
}

class Feeder {
 public:
  explicit Feeder(MainWindow* window) : window_(window) {
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    uint32_t n = 1;
    int32_t queue = 1;
    for (const Fake& f : kFakes) {
      TorrentRow r;
      r.id = static_cast<TorrentId>(n++);
      r.name = f.name;
      r.state = f.state;
      r.total_size = r.wanted_size = f.size;
      r.progress_permille = f.permille;
      // The size is cut to whole thousandths first: 659554304 / 1000 * 412 = 271736248 bytes.
      r.done_bytes = f.size / 1000 * f.permille;
      r.downloaded = r.done_bytes;
      r.download_rate = f.down;
      r.upload_rate = f.up;
      r.uploaded = r.downloaded / 3;
      // uploaded is a third of downloaded, so the ratio comes out near 333. A row with nothing
      // downloaded gets 0 rather than a division by zero.
      r.ratio_permille = r.downloaded ? static_cast<uint32_t>(r.uploaded * 1000 / r.downloaded) : 0;
      r.complete = f.permille == 1000;
      // Complete rows are out of the queue (-1); the others are numbered from 1 in table order.
      r.queue_position = r.complete ? -1 : queue++;
      r.peers_connected = f.down ? 12 : 0;
      r.peers_in_swarm = 140;
      r.seeds_connected = f.down ? 5 : 0;
      r.seeds_in_swarm = 61;
      r.label = f.label;
      // n has already been stepped past this row's id, so the first row is dated two days back,
      // the next three days, and so on.
      r.added_on = now - 86400 * static_cast<int64_t>(n);
      if (r.state == TorrentState::kError) r.error = u"Disk full";
      // Seeding shows no ETA (-1). Other rows start at 0 until a tick computes one.
      r.eta_seconds = r.state == TorrentState::kSeeding ? -1 : 0;
      r.status_text = status_for(r);
      rows_.push_back(r);
    }
  }

  // Advances only the downloading rows, by one tick of their rate, and sends just those rows. The
  // first update sends every row instead, so the window learns the whole list. Totals are summed
  // over all rows each time.
  void tick() {
    SessionUpdate u;
    u.sequence = ++sequence_;
    for (TorrentRow& r : rows_) {
      if (r.state != TorrentState::kDownloading) continue;
      // Clamped so the row stops at its total size. It stays in the downloading state at 1000
      // thousandths.
      r.done_bytes = std::min(r.total_size, r.done_bytes + r.download_rate);
      r.progress_permille = static_cast<uint32_t>(r.done_bytes * 1000 / r.total_size);
      r.downloaded += r.download_rate;
      r.uploaded += r.upload_rate;
      r.ratio_permille = static_cast<uint32_t>(r.uploaded * 1000 / r.downloaded);
      // Remaining bytes divided by the per-tick rate, in whole ticks rounded down.
      r.eta_seconds = r.download_rate ? static_cast<int64_t>((r.total_size - r.done_bytes) / r.download_rate) : -1;
      r.status_text = status_for(r);
      u.rows.push_back(r);
    }
    if (sequence_ == 1) u.rows = rows_;
    for (const TorrentRow& r : rows_) {
      u.totals.download_rate += r.download_rate;
      u.totals.upload_rate += r.upload_rate;
      u.totals.downloaded += r.downloaded;
      u.totals.uploaded += r.uploaded;
    }
    u.totals.torrents = static_cast<uint32_t>(rows_.size());
    u.totals.dht_on = true;
    u.totals.dht_nodes = 212;
    u.totals.dht_boot_state = -2;
    u.totals.listening = true;
    u.totals.listen_port = 6881;
    u.totals.incoming_seen = true;
    window_->apply(u);
  }

 private:
  MainWindow* window_;
  std::vector<TorrentRow> rows_;
  uint64_t sequence_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  apply_toolkit_style(app);
  // Each command prints as its variant index. The flush makes the output appear at once even when
  // stdout is piped.
  MainWindow window([](Command c) { std::printf("command %zu\n", c.index()); std::fflush(stdout); });
  QObject::connect(&window, &MainWindow::exit_requested, &app, &QApplication::quit);
  Feeder feeder(&window);
  feeder.tick();
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] { feeder.tick(); });
  timer.start(1000);
  window.show();
  // Selects row 0 of the view's model as a whole row once the window is shown.
  window.torrent_list()->selectionModel()->select(
      window.torrent_list()->model()->index(0, 0),
      QItemSelectionModel::Select | QItemSelectionModel::Rows);
  return app.exec();
}
