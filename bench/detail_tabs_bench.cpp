// GUI-thread time per session update of the detail tabs, for a torrent with
// 200 connected peers and 65,535 pieces (400 of them in progress): the
// update applied to the tabs with the Peers or the Pieces page in view
// (models, sorting), and the same followed by painting the page. Each
// update changes every peer's rates and the blocks of the pieces in
// progress, as a busy download does. Runs on QT_QPA_PLATFORM=offscreen.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTreeView>

#include "ui/detail_peers.h"
#include "ui/detail_pieces.h"
#include "ui/detail_tabs.h"

namespace cx {
namespace {

constexpr uint32_t kPieces = 65535, kPeers = 200, kInProgress = 400, kBlocks = 16;

TorrentDetails big_details(uint32_t round) {
  TorrentDetails d;
  d.id = static_cast<TorrentId>(1);
  d.row.id = d.id;
  d.row.piece_count = kPieces;
  d.row.piece_size = 262144;
  d.have.resize(kPieces);
  d.availability.resize(kPieces);
  for (uint32_t p = 0; p < kPieces; ++p) {
    d.have[p] = (p * 7919u) % 3 == 0;
    d.availability[p] = static_cast<uint8_t>(1 + (p * 31u + round) % 40);
  }
  for (uint32_t i = 0; i < kPeers; ++i) {
    PeerRow p;
    p.ipv4 = 0x0A000000u + i;
    p.port = static_cast<uint16_t>(6881 + i);
    p.address = std::to_string(p.ipv4) + ":" + std::to_string(p.port);
    p.client = u"Client 1.2." + std::u16string(1, static_cast<char16_t>(u'0' + i % 10));
    p.flags = i % 3 ? "UD" : "d I";
    p.download_rate = (i * 977u + round * 131u) % 200000;
    p.upload_rate = (i * 541u + round * 71u) % 50000;
    p.downloaded = uint64_t{i} * 1000000 + round * 16384;
    p.uploaded = uint64_t{i} * 50000;
    p.progress_permille = (i * 13u) % 1001;
    p.requests_out = i % 50;
    p.requests_in = i % 7;
    d.peers.push_back(std::move(p));
  }
  for (uint32_t k = 0; k < kInProgress; ++k) {
    PieceRow r;
    r.piece = k * 160 + 3;
    r.size = 262144;
    r.availability = k % 40;
    r.blocks.resize(kBlocks);
    for (uint32_t b = 0; b < kBlocks; ++b) r.blocks[b] = static_cast<BlockState>((b + k + round) % 5);
    d.pieces.push_back(std::move(r));
  }
  return d;
}

void run(benchmark::State& state, DetailTabs::Page page, bool paint) {
  DetailTabs tabs([](Command) {});
  tabs.resize(1000, 300);
  tabs.show();
  tabs.setCurrentIndex(tabs.index_of(page));
  tabs.show_torrent(static_cast<TorrentId>(1));
  // Updates are made ahead: building them is the network thread's work.
  std::vector<SessionUpdate> updates(8);
  for (uint32_t i = 0; i < updates.size(); ++i) updates[i].details = big_details(i);
  QTreeView* view = page == DetailTabs::kPeers ? static_cast<QTreeView*>(tabs.peers()->view())
                                              : static_cast<QTreeView*>(tabs.pieces()->view());
  view->sortByColumn(page == DetailTabs::kPeers ? kPeerDownSpeed : kPieceNumber, Qt::DescendingOrder);
  size_t i = 0;
  for (auto _ : state) {
    tabs.apply(updates[i++ % updates.size()]);
    if (paint) {
      QPixmap shot = view->viewport()->grab();
      benchmark::DoNotOptimize(shot);
    }
  }
  state.counters["rows"] = view->model()->rowCount();
}

void BM_PeersPage(benchmark::State& s) { run(s, DetailTabs::kPeers, false); }
void BM_PeersPagePainted(benchmark::State& s) { run(s, DetailTabs::kPeers, true); }
void BM_PiecesPage(benchmark::State& s) { run(s, DetailTabs::kPieces, false); }
void BM_PiecesPagePainted(benchmark::State& s) { run(s, DetailTabs::kPieces, true); }
BENCHMARK(BM_PeersPage)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_PeersPagePainted)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_PiecesPage)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_PiecesPagePainted)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);

}  // namespace
}  // namespace cx

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
