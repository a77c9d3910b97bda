// ByteQueue hot paths: appending, the contiguous peek the peer protocol uses
// for every message, line reads for HTTP, and heap allocations per megabyte
// of steady traffic (target 0). The reference is the simple buffer many
// programs use: one std::vector with a read offset, compacted when the
// unread part is small.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "alloc_counter.h"
#include "net/byte_queue.h"

namespace {

using cx::ByteQueue;
using cx::ChunkPool;

// Reference buffer: bytes are appended at the end of a vector, and reads move an offset forward.
// Pointers returned by a read stay valid only until the next append or compact, because either can
// move the storage.
class VectorBuffer {
 public:
  void append(const void* p, size_t n) {
    const char* c = static_cast<const char*>(p);
    data_.insert(data_.end(), c, c + n);
  }
  size_t size() const { return data_.size() - read_; }
  const char* peek_consume(size_t n) {
    // It returns null when fewer than n unread bytes remain. The offset does not move in that
    // case.
    if (n > size()) return nullptr;
    const char* p = data_.data() + read_;
    read_ += n;
    return p;
  }
  // Compaction between batches (what a real user of such a buffer does).
  void compact() {
    // The bytes already read are erased, so the unread tail moves to the front and the offset goes
    // back to zero.
    data_.erase(data_.begin(), data_.begin() + static_cast<std::ptrdiff_t>(read_));
    read_ = 0;
  }
  std::string_view read_line() {
    const char* b = data_.data() + read_;
    // It searches only the unread bytes. When there is no newline, it returns a default view whose
    // data() is null, and callers stop on that.
    const void* nl = std::memchr(b, '\n', size());
    if (nl == nullptr) return {};
    size_t len = static_cast<size_t>(static_cast<const char*>(nl) - b);
    // The offset moves past the newline before the carriage return is trimmed. For "ab\r\n", len
    // is 3, the offset moves by 4, and the view returned is "ab".
    read_ += len + 1;
    if (len > 0 && b[len - 1] == '\r') --len;
    return std::string_view(b, len);
  }

 private:
  std::vector<char> data_;
  size_t read_ = 0;
};

constexpr size_t kBatch = 64;

void BM_Append(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const std::string msg(n, 'm');
  ChunkPool pool;
  ByteQueue q(pool);
  for (auto _ : state) {
    for (size_t i = 0; i < kBatch; ++i) q.append(msg.data(), n);
    // Skipping everything empties the queue, so every batch starts from an empty queue.
    q.skip(q.size());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kBatch));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBatch * n));
}
BENCHMARK(BM_Append)->Arg(5)->Arg(17)->Arg(68)->Arg(1460)->Arg(16384 + 13);

void BM_AppendReference(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const std::string msg(n, 'm');
  VectorBuffer q;
  for (auto _ : state) {
    for (size_t i = 0; i < kBatch; ++i) q.append(msg.data(), n);
    q.peek_consume(q.size());
    // Without this compaction the vector would keep growing, because the read offset alone frees
    // nothing.
    q.compact();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kBatch));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBatch * n));
}
BENCHMARK(BM_AppendReference)->Arg(5)->Arg(17)->Arg(68)->Arg(1460)->Arg(16384 + 13);

// Peer messages as the protocol reads them: a 4-byte length, then the body
// in one contiguous run. Bodies: a have (5), a request (13), a piece (16,393).
template <typename Queue>
void peek_messages(benchmark::State& state, Queue& q, size_t body, bool compact) {
  std::string wire;
  for (size_t i = 0; i < kBatch; ++i) {
    uint32_t len = static_cast<uint32_t>(body);
    // The length is copied in native byte order, and it is read back with memcpy in the same
    // order, so no conversion is needed.
    wire.append(reinterpret_cast<const char*>(&len), 4);
    wire.append(body, 'b');
  }
  for (auto _ : state) {
    // The whole batch is appended before any read, so each peek of 4 and of len bytes always finds
    // enough data.
    q.append(wire.data(), wire.size());
    for (size_t i = 0; i < kBatch; ++i) {
      uint32_t len;
      std::memcpy(&len, q.peek_consume(4), 4);
      benchmark::DoNotOptimize(q.peek_consume(len));
    }
    // The requires check lets the template compile for queues that have no compact. ByteQueue is
    // always called here with the flag false.
    if constexpr (requires { q.compact(); }) {
      if (compact) q.compact();
    }
  }
  // Two items are counted per message: the length peek and the body peek.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kBatch * 2));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * wire.size()));
}

void BM_PeekConsume(benchmark::State& state) {
  ChunkPool pool;
  ByteQueue q(pool);
  peek_messages(state, q, static_cast<size_t>(state.range(0)), false);
}
BENCHMARK(BM_PeekConsume)->Arg(5)->Arg(13)->Arg(16384 + 9);

void BM_PeekConsumeReference(benchmark::State& state) {
  VectorBuffer q;
  peek_messages(state, q, static_cast<size_t>(state.range(0)), true);
}
BENCHMARK(BM_PeekConsumeReference)->Arg(5)->Arg(13)->Arg(16384 + 9);

std::string header_block() {
  std::string s = "HTTP/1.1 200 OK\r\n";
  const char* lines[] = {"Content-Type: text/plain", "Content-Length: 1234", "Connection: close",
                         "Server: tracker/1.0", "Cache-Control: no-cache",
                         "Date: Sat, 12 Dec 2026 10:00:00 GMT"};
  // Whole rounds of the six lines are appended until the block reaches at least 4000 bytes. The
  // block ends with a CRLF and has no blank line at the end.
  while (s.size() < 4000) {
    for (const char* l : lines) {
      s += l;
      s += "\r\n";
    }
  }
  return s;
}

void BM_ReadLine(benchmark::State& state) {
  const std::string block = header_block();
  size_t lines = 0;
  ChunkPool pool;
  ByteQueue q(pool);
  for (auto _ : state) {
    q.append(block);
    for (;;) {
      cx::LineRead r = q.read_line();
      // Reading stops at the first result that is not a full line. Because the block ends with
      // CRLF, that happens once the appended block has been read out.
      if (r.status != cx::LineRead::Status::kLine) break;
      benchmark::DoNotOptimize(r.text.data());
      ++lines;
    }
  }
  // lines sums over every iteration, so the items figure is the total number of lines read.
  state.SetItemsProcessed(static_cast<int64_t>(lines));
}
BENCHMARK(BM_ReadLine);

void BM_ReadLineReference(benchmark::State& state) {
  const std::string block = header_block();
  size_t lines = 0;
  VectorBuffer q;
  for (auto _ : state) {
    q.append(block.data(), block.size());
    for (;;) {
      std::string_view l = q.read_line();
      // A null data pointer means no newline is left in the unread bytes.
      if (l.data() == nullptr) break;
      benchmark::DoNotOptimize(l.data());
      ++lines;
    }
    // The buffer is compacted after each block, so the vector does not keep every block read so
    // far.
    q.compact();
  }
  state.SetItemsProcessed(static_cast<int64_t>(lines));
}
BENCHMARK(BM_ReadLineReference);

// Mixed traffic through a send and a receive queue sharing one pool:
// messages appended, piece blocks linked, everything peeked out again.
void BM_SteadyStateAllocations(benchmark::State& state) {
  ChunkPool pool;
  ByteQueue send(pool), recv(pool);
  const std::string small(13, 's');
  const std::string piece(16384, 'p');
  auto round = [&] {
    for (int i = 0; i < 16; ++i) {
      send.append(small);
      send.append(piece);
      // Only the first 4000 bytes of the piece string go into the receive queue.
      recv.append(piece.data(), 4000);
    }
    while (!send.empty()) send.peek_consume(std::min<size_t>(send.size(), 16397));
    while (!recv.empty()) recv.peek_consume(std::min<size_t>(recv.size(), 4000));
  };
  // Ten untimed rounds come first, so the pool already holds the chunks a round needs before
  // allocations are counted.
  for (int i = 0; i < 10; ++i) round();  // warm the pool
  // The counter covers the whole process, so any allocation made between the two reads counts,
  // including any made by the benchmark library.
  const uint64_t before = cx::bench::heap_allocations();
  uint64_t bytes = 0;
  for (auto _ : state) {
    round();
    // Each round moves 16 * (13 + 16384 + 4000) = 326,352 bytes, which is counted in the
    // per-megabyte figure.
    bytes += 16 * (13 + 16384 + 4000);
  }
  const uint64_t allocations = cx::bench::heap_allocations() - before;
  // The count is divided by the bytes in decimal megabytes. For example, 3 allocations over
  // 1,000,000 bytes gives 3 per MB.
  state.counters["allocs_per_MB"] = static_cast<double>(allocations) / (static_cast<double>(bytes) / 1e6);
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_SteadyStateAllocations);

}  // namespace

BENCHMARK_MAIN();
