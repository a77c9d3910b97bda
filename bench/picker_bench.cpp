// The piece picker on a 65,535-piece torrent (256 KiB pieces, 16 blocks
// each) with 50 connected peers: the cost of choosing requests, rarest
// first with pieces in progress, and of the availability updates that
// bitfield and have messages cause.
#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <vector>

#include "engine/piece_picker.h"
#include "foundation/random.h"

namespace {

constexpr uint32_t kPieces = 65535;
constexpr uint32_t kPieceLength = 256 * 1024;
constexpr int kPeers = 50;
constexpr int kSeeds = 10;

cx::Bitfield random_have(cx::Mt19937& rng, bool seed) {
  cx::Bitfield b(kPieces);
  for (uint32_t i = 0; i < kPieces; ++i) {
    if (seed || (rng.next() & 1)) b.set(i);
  }
  return b;
}

struct Swarm {
  std::vector<cx::Bitfield> peers;
  Swarm() {
    cx::Mt19937 rng;
    rng.init_genrand(42);
    for (int i = 0; i < kPeers; ++i) peers.push_back(random_have(rng, i < kSeeds));
  }
};

const Swarm& swarm() {
  static const Swarm s;
  return s;
}

// A torrent past its first pieces, so that availability orders the choice,
// with every peer's pieces counted and 64 pieces in progress whose blocks
// are all requested from connections that have not answered yet: the
// steady state of a download from 50 peers with full pipelines.
std::unique_ptr<cx::PiecePicker> downloading(bool few_pieces) {
  auto p = std::make_unique<cx::PiecePicker>(uint64_t{kPieces} * kPieceLength, kPieceLength);
  if (!few_pieces) {
    for (uint32_t i = 0; i < 64; ++i) p->mark_present(i * 1000, true);
  }
  for (const cx::Bitfield& b : swarm().peers) p->add_availability(b);
  std::array<cx::PickedBlock, 16> piece;
  for (int i = 0; i < 64; ++i) p->pick({swarm().peers[static_cast<size_t>(i % kPeers)], i}, piece);
  return p;
}

// Each round asks for up to `batch` requests for the next peer in turn and
// answers them at once: received, written and, for a piece's last block,
// passed. With 16-block pieces, rounds alternate between pieces in progress
// and the scan for a new piece; the pieces left hanging are skipped each
// time. When the torrent runs dry it is built again, off the clock.
void pick_requests(benchmark::State& state, bool few_pieces) {
  cx::seed_random_with(std::array<uint32_t, 1>{7});
  const size_t batch = static_cast<size_t>(state.range(0));
  std::vector<cx::PickedBlock> out(batch);
  std::unique_ptr<cx::PiecePicker> p = downloading(few_pieces);
  int64_t requests = 0;
  size_t peer = 0;
  for (auto _ : state) {
    const cx::PickerPeer view{swarm().peers[peer], static_cast<int32_t>(peer)};
    const size_t n = p->pick(view, out);
    for (size_t i = 0; i < n; ++i) {
      const cx::ReceivedBlock r = p->block_received(view, out[i].piece, out[i].offset, out[i].length);
      if (p->block_written(out[i].piece, r.block, true) == cx::WriteOutcome::kHashPiece) p->piece_passed(out[i].piece);
    }
    requests += static_cast<int64_t>(n);
    peer = (peer + 1) % kPeers;
    if (n == 0) {
      state.PauseTiming();
      p = downloading(few_pieces);
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(requests);
  // Shown as a time: the cost of one request from pick to piece passed.
  state.counters["per_request"] =
      benchmark::Counter(static_cast<double>(requests), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_PickRarestFirst(benchmark::State& state) { pick_requests(state, false); }
BENCHMARK(BM_PickRarestFirst)->Arg(1)->Arg(8)->Arg(16)->Arg(32)->Unit(benchmark::kNanosecond);

// A new torrent: every piece ties within its class, so each new piece is a
// uniform choice among tens of thousands.
void BM_PickFirstPieces(benchmark::State& state) { pick_requests(state, true); }
BENCHMARK(BM_PickFirstPieces)->Arg(16)->Unit(benchmark::kNanosecond);

// A bitfield arriving and its connection closing: +1 and -1 for each piece
// the peer has. Arg 0 is a seed, arg 1 a peer with half the pieces.
void BM_AvailabilityBitfield(benchmark::State& state) {
  auto p = downloading(false);
  const cx::Bitfield& b = swarm().peers[state.range(0) == 0 ? 0 : kSeeds];
  for (auto _ : state) {
    p->add_availability(b);
    p->remove_availability(b);
  }
  state.SetItemsProcessed(state.iterations() * 2);
  state.SetLabel("items = one add or one remove of a whole bitfield");
}
BENCHMARK(BM_AvailabilityBitfield)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_AvailabilityHave(benchmark::State& state) {
  auto p = downloading(false);
  uint32_t piece = 0;
  for (auto _ : state) {
    p->add_availability(piece);
    piece = (piece + 7919) % kPieces;
  }
  benchmark::DoNotOptimize(p->pick_key(0));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AvailabilityHave)->Unit(benchmark::kNanosecond);

}  // namespace

BENCHMARK_MAIN();
