// The torrent list on the GUI thread with 10,000 torrents: the time from the
// first update to every row shown, then one-second updates in which 50
// running torrents change (rates, progress, peers), with the list sorted by
// a column those updates change (download speed) and, for comparison, by
// name. Each update is timed from apply() until the window has painted.
// Runs on Qt's offscreen platform unless a display is chosen.
//
//   QT_QPA_PLATFORM=offscreen build-bench/bench/ui_list_bench [updates]
#include <QApplication>
#include <QElapsedTimer>
#include <QMainWindow>
#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "ui/main_window.h"
#include "ui/torrent_columns.h"
#include "ui/torrent_list_view.h"

namespace {

constexpr uint32_t kTorrents = 10000;
constexpr uint32_t kActive = 50;

cx::TorrentRow make_row(uint32_t id, std::mt19937& rng) {
  cx::TorrentRow r;
  r.id = static_cast<cx::TorrentId>(id);
  r.name = u"Torrent number ";
  for (char c : std::to_string(rng())) r.name.push_back(static_cast<char16_t>(c));
  r.state = id <= kActive ? cx::TorrentState::kDownloading : cx::TorrentState::kSeeding;
  r.status_text = id <= kActive ? u"Downloading" : u"Seeding";
  r.total_size = r.wanted_size = 700ull * 1024 * 1024 + rng() % 1000000;
  r.progress_permille = id <= kActive ? rng() % 1000 : 1000;
  r.done_bytes = r.total_size * r.progress_permille / 1000;
  r.queue_position = id <= kActive ? static_cast<int32_t>(id) : -1;
  r.added_on = 1700000000 + id;
  r.eta_seconds = -1;
  return r;
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5))];
}

void run_updates(cx::MainWindow& w, std::vector<cx::TorrentRow>& rows, std::mt19937& rng, int updates,
                 const char* label) {
  std::vector<double> ms, apply_ms;
  for (int u = 0; u < updates; ++u) {
    cx::SessionUpdate update;
    update.sequence = static_cast<uint64_t>(u + 2);
    for (uint32_t i = 0; i < kActive; ++i) {
      cx::TorrentRow& r = rows[i];
      r.download_rate = rng() % 2000000;
      r.upload_rate = rng() % 200000;
      r.peers_connected = rng() % 50;
      r.progress_permille = std::min<uint32_t>(999, r.progress_permille + rng() % 3);
      r.done_bytes = r.total_size * r.progress_permille / 1000;
      r.eta_seconds = rng() % 100000;
      update.rows.push_back(r);
    }
    QElapsedTimer t;
    t.start();
    w.apply(update);
    apply_ms.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
    // The repaints the update asked for (the changed cells, the status bar).
    QApplication::processEvents();
    ms.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
  }
  std::printf("%-24s apply+paint median %6.2f ms  p90 %6.2f  worst %6.2f | apply alone median %6.2f  worst %6.2f\n",
              label, percentile(ms, 0.5), percentile(ms, 0.9), *std::max_element(ms.begin(), ms.end()),
              percentile(apply_ms, 0.5), *std::max_element(apply_ms.begin(), apply_ms.end()));
}

long rss_kib() {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return -1;
  char line[256];
  long kib = -1;
  while (std::fgets(line, sizeof line, f)) {
    if (std::sscanf(line, "VmRSS: %ld kB", &kib) == 1) break;
  }
  std::fclose(f);
  return kib;
}

}  // namespace

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  const int updates = argc > 1 ? std::max(10, std::atoi(argv[1])) : 200;
  QApplication app(argc, argv);
  std::mt19937 rng(42);
  std::vector<cx::TorrentRow> rows;
  for (uint32_t id = 1; id <= kTorrents; ++id) rows.push_back(make_row(id, rng));

  cx::MainWindow w([](cx::Command) {});
  w.resize(1200, 800);
  w.show();
  QApplication::processEvents();
  const long rss_before = rss_kib();
  {
    cx::SessionUpdate first;
    first.sequence = 1;
    first.rows = rows;
    QElapsedTimer t;
    t.start();
    w.apply(first);
    w.repaint();
    QApplication::processEvents();
    std::printf("first update, all %u rows shown: %.1f ms (RSS %ld -> %ld KiB)\n", kTorrents,
                static_cast<double>(t.nsecsElapsed()) / 1e6, rss_before, rss_kib());
  }
  cx::TorrentListView* list = w.torrent_list();
  list->click_column(cx::kColDownSpeed, false);
  list->click_column(cx::kColDownSpeed, false);  // descending: the active rows on top, in view
  QApplication::processEvents();
  run_updates(w, rows, rng, updates, "sorted by down speed:");
  list->click_column(cx::kColName, false);
  QApplication::processEvents();
  run_updates(w, rows, rng, updates, "sorted by name:");
  std::printf("RSS at the end: %ld KiB\n", rss_kib());
  return 0;
}
