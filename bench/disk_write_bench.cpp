// Writes of 16 KiB blocks in random order through the disk thread, with
// write coalescing on and off: MB/s and the number of write calls.
// Usage: disk_write_bench [MiB=1024] [DIR=/tmp]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "foundation/text_encoding.h"
#include "storage/disk_io.h"

namespace {

// Every write job covers exactly one 16 KiB block.
constexpr uint32_t kBlock = 16384;

void run(bool coalesce, uint64_t mib, const std::string& dir) {
  const uint64_t total = mib << 20;
  const std::string folder = dir + "/cx-write-bench";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  // The layout is a single file of the whole size, with 1 MiB pieces. For example, 1024 MiB gives
  // 1024 pieces.
  cx::FileLayout layout(cx::decode_utf8(folder), u"data.bin", false, {{0, total, u"data.bin"}}, 1 << 20,
                        static_cast<uint32_t>(total >> 20));
  cx::DiskSettings settings;
  settings.coalesce_writes = coalesce;
  settings.sleep_ms = 0;
  settings.write_queue_kib = 64 * 1024;  // batches of 64 MiB, sorted by position
  cx::DiskIo disk(settings);
  disk.start();

  // The offsets are every multiple of 16 KiB, shuffled with a fixed seed, so both runs write the
  // same order. For example, 1024 MiB gives 65,536 blocks.
  std::vector<uint64_t> blocks(total / kBlock);
  for (uint64_t i = 0; i < blocks.size(); ++i) blocks[i] = i * kBlock;
  std::shuffle(blocks.begin(), blocks.end(), std::mt19937_64(42));
  const std::string payload(kBlock, 'x');

  size_t done = 0;
  int failures = 0;
  const auto start = std::chrono::steady_clock::now();
  for (uint64_t offset : blocks) {
    // The callback counts every finished job and every job whose result is not zero.
    auto job = disk.create_job(cx::DiskJobType::kWrite, layout, [&](cx::DiskJob& j) {
      ++done;
      if (j.result != 0) ++failures;
    });
    job->offset = offset;
    job->length = kBlock;
    job->buffer = payload;
    disk.queue_job(std::move(job));
    // Completions are drained whenever done is a multiple of 1024, which includes the time while
    // it is still 0.
    if ((done & 1023) == 0) disk.run_completions();
  }
  disk.second_step(true);  // flush what is left
  // The loop sleeps 200 µs only when a pass finished nothing, and it waits until every queued
  // block has completed.
  while (done < blocks.size()) {
    if (disk.run_completions() == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The rate uses decimal megabytes, total / 1e6 / seconds. The write-call count next to the block
  // count shows how much merging happened.
  std::printf("coalesce %-3s: %llu MiB in %.2f s = %.0f MB/s, %llu write calls for %zu blocks%s\n",
              coalesce ? "on" : "off", static_cast<unsigned long long>(mib), seconds,
              static_cast<double>(total) / 1e6 / seconds, static_cast<unsigned long long>(disk.stats().range_writes),
              blocks.size(), failures ? " (FAILURES)" : "");
  disk.request_close(layout, -2);
  // The loop waits until the layout has no outstanding jobs before the folder is removed, and it
  // keeps running completions so they can finish.
  while (layout.outstanding_jobs.load() > 0) {
    disk.run_completions();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::filesystem::remove_all(folder);
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  std::string dir = argc > 2 ? argv[2] : "/tmp";
  // The coalescing-off run goes first, and both runs use the same size and folder.
  run(false, mib, dir);
  run(true, mib, dir);
}
